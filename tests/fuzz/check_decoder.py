#!/usr/bin/python3
"""Holds the test decoder (tests/support/gif_decode), which the writer's fuzz
harness relies on, against Pillow: runs decoder_corpus to write a corpus of
writer-made files with the decoder's indices beside them, and compares those
with the palette indices that Pillow reads from every image of every file.

    check_decoder.py DECODER_CORPUS_PROGRAM

Ends with a line "N passed, N failed".
"""

import os
import subprocess
import sys
import tempfile

from PIL import GifImagePlugin, Image

# Frames after the first stay palette images as long as they use the same
# palette, so that their indices can be read.
GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY


def deinterlace(stream, width, height):
    """Rows in stream order (passes of every 8th row from 0, every 8th from
    4, every 4th from 2, every 2nd from 1) put back in image order."""
    order = [y for start, step in ((0, 8), (4, 8), (2, 4), (1, 2))
             for y in range(start, height, step)]
    rows = [None] * height
    for i, y in enumerate(order):
        rows[y] = stream[i * width:(i + 1) * width]
    return b"".join(rows)


def check(directory, name, images):
    with open(os.path.join(directory, name + ".idx"), "rb") as f:
        decoded = f.read()
    problems = []
    with Image.open(os.path.join(directory, name + ".gif")) as im:
        if im.n_frames != len(images):
            return ["Pillow sees %d frames, the decoder %d images" % (im.n_frames, len(images))]
        at = 0
        for i, (left, top, width, height, interlaced) in enumerate(images):
            mine = decoded[at:at + width * height]
            at += width * height
            if interlaced:
                mine = deinterlace(mine, width, height)
            im.seek(i)
            im.load()
            if im.mode != "P":
                problems.append("frame %d: Pillow gives mode %s" % (i, im.mode))
                continue
            pillow = im.crop((left, top, left + width, top + height)).tobytes()
            if pillow != mine:
                first = next((j for j in range(min(len(pillow), len(mine)))
                              if pillow[j] != mine[j]), min(len(pillow), len(mine)))
                problems.append("image %d: indices differ from Pillow's at %d (%d and %d bytes)"
                                % (i, first, len(mine), len(pillow)))
        if at != len(decoded):
            problems.append("the decoder gave %d indices, the images hold %d" % (len(decoded), at))
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="decoder-corpus-") as directory:
        subprocess.run([sys.argv[1], directory], check=True)
        with open(os.path.join(directory, "manifest.txt"), encoding="ascii") as f:
            lines = [line.split() for line in f if line.strip()]
        for name, *fields in lines:
            images = [tuple(int(v) for v in field.split(",")) for field in fields]
            problems = check(directory, name, images)
            if problems:
                failed += 1
                for p in problems:
                    print("FAIL %s: %s" % (name, p))
            else:
                passed += 1
    if passed == 0:
        failed += 1
        print("FAIL: no file was checked")
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
