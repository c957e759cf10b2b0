"""Makes page files whose pages look like real ones, rendered by ImageMagick,
anti-aliased, and mapped onto the converter's palette (paper greys, the
grey ramp, red). Two families:

- text (the default): a red headline, rules, body text in columns in two
  fonts and three sizes, and a greyscale photograph;
- grain: photographs with film grain over much of the page, and text at
  several sizes, some of it over the photographs.

    realistic_pages.py OUT.mad SEED MAKE_PAGES [text|grain]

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


def render_grain(rng):
    """One page of the grain family as RGB bytes: two photographs with film
    grain, a headline and text at four sizes, some over a photograph."""
    top = rng.randrange(50, 70)
    first = rng.randrange(50, 70)
    second_x = rng.choice((10, 214))
    text_x = 214 if second_x == 10 else 10
    second_y = top + first + 40

    def photo(name, width, height):
        return ["(", name, "-colorspace", "Gray", "-resize", f"{width}x{height}!",
                "-attenuate", "0.1", "+noise", "Gaussian", ")"]

    args = ["convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:white", "-antialias",
            *photo(rng.choice(PHOTOS), 300, first), "-geometry", f"+58+{top}", "-composite",
            *photo(rng.choice(PHOTOS), 150, 90), "-geometry", f"+{second_x}+{second_y}",
            "-composite",
            "-font", "DejaVu-Serif-Bold", "-pointsize", str(rng.randrange(22, 30)),
            "-fill", "black", "-annotate", "+10+36",
            " ".join(rng.choice(WORDS).capitalize() for _ in range(3)),
            "-font", "DejaVu-Sans-Bold", "-pointsize", "16", "-fill", "white",
            "-annotate", f"+20+{top + first - 12}", paragraph(rng, 30, 1),
            "-fill", "black", "-font", "DejaVu-Serif", "-pointsize", "13",
            "-annotate", f"+10+{top + first + 24}", paragraph(rng, 50, 1),
            "-font", "DejaVu-Sans", "-pointsize", "10", "-interline-spacing", "4",
            "-annotate", f"+{text_x}+{second_y + 10}", paragraph(rng, 32, 9),
            "-font", "DejaVu-Serif", "-pointsize", "9",
            "-annotate", f"+10+{second_y + 132}", paragraph(rng, 80, (HEIGHT - second_y - 140) // 15),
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
    draw = render_grain if sys.argv[4:] == ["grain"] else render
    rng = random.Random(seed)
    raw = out.with_suffix(".raw")
    raw.write_bytes(b"".join(to_palette(draw(rng)) for _ in range(PAGES)))
    subprocess.run([make_pages, "planar", str(raw), str(out)], check=True)
    raw.unlink()


if __name__ == "__main__":
    main()
