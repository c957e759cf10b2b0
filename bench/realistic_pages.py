"""Makes page files whose pages look like real ones: a red headline, rules,
body text in columns, anti-aliased, in two fonts and three sizes, and a
greyscale photograph, all rendered by ImageMagick and mapped onto the
converter's palette (paper greys, the grey ramp, red).

    realistic_pages.py OUT.mad SEED MAKE_PAGES

Writes six pages into OUT.mad through `MAKE_PAGES planar`. Needs
ImageMagick's convert and the DejaVu fonts (Debian: imagemagick,
fonts-dejavu-core).
"""
import random
import subprocess
import sys
from pathlib import Path

from PIL import Image, ImageChops

from pillow_convert import HEIGHT, PAGES, WIDTH, fixed_palette

WORDS = ("der die das und in zu den von mit sich des auf für ist im dem nicht ein "
         "eine als auch es an werden aus er hat dass sie nach wird bei einer um am "
         "sind noch wie einem über einen so zum war haben nur oder aber vor zur "
         "bis mehr durch man sein wurde sei Stadt Rat Woche Zeitung Bürger Markt "
         "Schule Verkehr Wetter Sonntag Regierung Hafen Brücke Verein Kirche "
         "Ausstellung Gemeinde Bahnhof Sitzung Haushalt Bauarbeiten").split()
PHOTOS = ("wizard:", "logo:", "netscape:", "rose:", "granite:")
RED = (255, 36, 0)


def paragraph(rng, characters_per_line, lines):
    out, line = [], ""
    while len(out) < lines:
        word = rng.choice(WORDS)
        if len(line) + len(word) + 1 > characters_per_line:
            out.append(line)
            line = word
        else:
            line = f"{line} {word}".strip()
    return "\\n".join(out)


def render(rng):
    """One page as RGB bytes, drawn by convert."""
    photo = rng.choice(PHOTOS)
    photo_height = rng.randrange(120, 200)
    photo_x = rng.choice((10, 214))
    text_x = 214 if photo_x == 10 else 10
    args = ["convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:white", "-antialias",
            "-font", "DejaVu-Serif-Bold", "-pointsize", str(rng.randrange(24, 32)),
            "-fill", "rgb(%d,%d,%d)" % RED, "-annotate", "+10+34",
            " ".join(rng.choice(WORDS).capitalize() for _ in range(3)),
            "-fill", "none", "-stroke", "black", "-strokewidth", "1",
            "-draw", "line 8,46 408,46", "-draw", f"line 207,54 207,{HEIGHT - 10}",
            "-stroke", "none", "-fill", "black",
            "(", photo, "-colorspace", "Gray", "-resize", f"192x{photo_height}!", ")",
            "-geometry", f"+{photo_x}+56", "-composite",
            "-font", "DejaVu-Sans-Bold", "-pointsize", "12",
            "-annotate", f"+{photo_x}+{74 + photo_height}", paragraph(rng, 26, 1),
            "-font", "DejaVu-Serif", "-pointsize", "11", "-interline-spacing", "1",
            "-annotate", f"+{text_x}+68", paragraph(rng, 29, 12),
            "-font", "DejaVu-Sans", "-pointsize", "9", "-interline-spacing", "0",
            "-annotate", f"+{photo_x}+{92 + photo_height}",
            paragraph(rng, 35, (HEIGHT - 110 - photo_height) // 11),
            "-annotate", f"+{text_x}+{84 + 12 * 14}", paragraph(rng, 35, (HEIGHT - 270) // 11),
            "-depth", "8", "rgb:-"]
    return subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout


def grey_indices():
    """For every grey level, the palette index of the nearest grey, paper
    greys first on a tie, so that white paper is index 5."""
    palette = fixed_palette()
    greys = [2, 3, 4, 5] + list(range(32, 96))
    return [min(greys, key=lambda i: abs(palette[3 * i] - level)) for level in range(256)]


def to_palette(rgb):
    image = Image.frombytes("RGB", (WIDTH, HEIGHT), rgb)
    red, green, _ = image.split()
    page = image.convert("L").point(grey_indices())
    # Red where red clearly outweighs green: the headline and its edges.
    page.paste(208, mask=ImageChops.subtract(red, green).point(lambda v: 255 if v > 90 else 0))
    return page.tobytes()


def main():
    out, seed, make_pages = Path(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    raw = out.with_suffix(".raw")
    raw.write_bytes(b"".join(to_palette(render(rng)) for _ in range(PAGES)))
    subprocess.run([make_pages, "planar", str(raw), str(out)], check=True)
    raw.unlink()


if __name__ == "__main__":
    main()
