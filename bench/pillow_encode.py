"""In-process timing of Pillow's GIF encoder on the pages of page files.

    pillow_encode.py [--fastest] ROUNDS FILE.mad...

Builds one palette image per page (untimed), then saves every page as a
GIF into memory (with --fastest, with optimize=False: no pass over the
palette, the same work as mad2gif's encoder), ROUNDS times over after one round that is not counted.
Prints the same line as page_bench: pages=N rounds=R median_us=M min_us=m,
the time per page of the median and of the fastest round.
"""
import io
import sys
import time

from PIL import Image

from pillow_convert import HEIGHT, PAGE, PAGES, WIDTH, fixed_palette, unplane


def main():
    args = sys.argv[1:]
    options = {"optimize": False} if args[:1] == ["--fastest"] else {}
    args = args[len(options):]
    rounds = max(1, int(args[0]))
    palette = fixed_palette()
    images = []
    for path in args[1:]:
        with open(path, "rb") as f:
            data = f.read()
        for p in range(PAGES):
            image = Image.frombytes("P", (WIDTH, HEIGHT), unplane(data[p * PAGE:(p + 1) * PAGE]))
            image.putpalette(palette)
            images.append(image)
    per_page = []
    # The first round, which loads the encoder's plugin, is not counted.
    for _ in range(rounds + 1):
        start = time.perf_counter()
        for image in images:
            image.save(io.BytesIO(), "GIF", **options)
        per_page.append((time.perf_counter() - start) * 1e6 / len(images))
    per_page = sorted(per_page[1:])
    print(f"pages={len(images)} rounds={rounds} median_us={per_page[len(per_page) // 2]:.2f} "
          f"min_us={per_page[0]:.2f}")


if __name__ == "__main__":
    main()
