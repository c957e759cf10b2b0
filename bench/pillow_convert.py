"""The conversion as a user would script it with Pillow: every page of
paper/news1.mad .. paper/news99.mad becomes paper/newsN_P.gif with the
converter's fixed palette, and each page file is deleted afterwards. With
--fastest the pages are saved with optimize=False, Pillow's fastest GIF
save. With --sync each page file is deleted only once its six outputs and
the directory are on the disk (an fsync of each, then of paper/), as
durable as mad2gif's deletions."""
import argparse
import os

from PIL import Image

WIDTH, HEIGHT, PAGES = 416, 598, 6
PLANE = WIDTH // 4 * HEIGHT
PAGE = 4 * PLANE


def fixed_palette():
    rgb = [(0, 0, 0)] * 256
    for i, level in enumerate((130, 196, 230, 255)):
        rgb[2 + i] = (level, level, level)
    for i in range(32, 96):
        rgb[i] = (4 * i - 125,) * 3
    rgb[208] = (255, 36, 0)
    return [c for entry in rgb for c in entry]


def unplane(page):
    # Plane k holds columns k, k + 4, ... of each row, the rows one after
    # another: every fourth byte of the row-major page, from byte k on.
    pixels = bytearray(PAGE)
    for k in range(4):
        pixels[k::4] = page[k * PLANE:(k + 1) * PLANE]
    return bytes(pixels)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fastest", action="store_true", help="save with optimize=False")
    parser.add_argument("--sync", action="store_true", help="sync the outputs before each deletion")
    args = parser.parse_args()
    options = {"optimize": False} if args.fastest else {}
    palette = fixed_palette()
    for n in range(1, 100):
        name = f"paper/news{n}.mad"
        try:
            with open(name, "rb") as f:
                data = f.read()
        except OSError:
            continue
        for p in range(PAGES):
            image = Image.frombytes("P", (WIDTH, HEIGHT), unplane(data[p * PAGE:(p + 1) * PAGE]))
            image.putpalette(palette)
            with open(f"paper/news{n}_{p + 1}.gif", "wb") as out:
                image.save(out, "GIF", **options)
                if args.sync:
                    out.flush()
                    os.fsync(out.fileno())
        if args.sync:
            directory = os.open("paper", os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(directory)
            finally:
                os.close(directory)
        os.remove(name)


if __name__ == "__main__":
    main()
