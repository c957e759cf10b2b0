#!/usr/bin/python3
"""Round-trip checker: reads the GIF files that roundtrip_generate wrote and
checks them against their manifests through independent decoders.

    check.py DIR --decoder {structure,pillow,imagemagick,gifsicle,all}

structure    a block parser and LZW decoder written here from the GIF format:
             exact bytes of every descriptor, colour table and extension,
             sub-block sizes, code size byte, clear codes (the codes must run
             out as often as the case says), no code 4095, end code at the
             very end, decoded indices; byte-identical files within a group.
pillow       Pillow's GIF decoder, raw palette indices of every frame (see
             check_pillow for how frames after the first are read), and
             Pillow's public frame API with two of its loading strategies.
imagemagick  /usr/bin/identify and /usr/bin/convert: number of frames,
             geometry, page offsets, interlace, colour map of every frame,
             delay and disposal, the RGB pixels of every frame.
gifsicle     gifsicle --info --cinfo --xinfo: images, positions and sizes,
             local colour tables and their colours, interlace flags,
             comments, extensions, disposal and delay; a full read and
             rewrite by gifsicle must raise no complaint, and the rewritten
             file must still show the expected colours.

Pillow, ImageMagick and gifsicle also get the files listed in rejected.json,
which the writer made before it refused the calls that made them, and must
refuse each or show it otherwise than the file made without that call.

Standard library and Pillow only. Ends with a line "N passed, N failed".
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

IDENTIFY = "/usr/bin/identify"
CONVERT = "/usr/bin/convert"  # /usr/local/bin/convert may be a stand-in


# ----------------------------------------------------------------- manifest

class Case:
    def __init__(self, directory, name):
        self.dir = directory
        self.name = name
        with open(os.path.join(directory, name + ".json"), encoding="ascii") as f:
            self.m = json.load(f)
        self.path = os.path.join(directory, self.m["file"])
        with open(self.path, "rb") as f:
            self.data = f.read()
        self.screen = self.m["screen"]
        self.blocks = self.m["blocks"]
        self.images = [b for b in self.blocks if b["type"] == "image"]
        for im in self.images:
            with open(os.path.join(directory, im["expected"]), "rb") as f:
                im["pixels"] = f.read()
            if len(im["pixels"]) != im["width"] * im["height"]:
                raise ValueError("%s: expected file of the wrong size" % im["expected"])
        self.errors = []

    def table(self, im):
        """The colour table that applies to an image, or None."""
        return im["local_table"] if im["local_table"] is not None else self.screen["global_table"]

    def out_of_table(self, im):
        t = self.table(im)
        n = len(t) if t is not None else 0
        return any(v >= n for v in set(im["pixels"]))

    def comments_before(self):
        """For each image, the comments between the previous image and it;
        then the comments after the last image."""
        groups, cur = [], []
        for b in self.blocks:
            if b["type"] == "comment":
                cur.append(b["text"])
            elif b["type"] == "image":
                groups.append(cur)
                cur = []
        return groups, cur

    def gce_for(self):
        """For each image, the graphic control extension data in front of it
        (the last one since the previous image), or None."""
        out, cur = [], None
        for b in self.blocks:
            if b["type"] == "extension" and b["label"] == 0xF9:
                cur = bytes.fromhex(b["data_hex"])
            elif b["type"] == "image":
                out.append(cur)
                cur = None
        return out

    def fail(self, msg):
        self.errors.append(msg)

    def expect(self, cond, msg):
        if not cond:
            self.fail(msg)
        return cond


def first_difference(got, want, width):
    n = min(len(got), len(want))
    for i in range(n):
        if got[i] != want[i]:
            return "first difference at x=%d y=%d: got %d, expected %d" % (
                i % width, i // width, got[i], want[i])
    return "lengths %d and %d" % (len(got), len(want))


def interlace_rows(height):
    rows = []
    for start, step in ((0, 8), (4, 8), (2, 4), (1, 2)):
        rows.extend(range(start, height, step))
    return rows


def expected_rgb(table, pixels, beyond):
    """RGB bytes of the expected indices through a colour table. beyond(i)
    gives the colour a decoder shows for an index outside the table; None
    for pixels that all lie inside it."""
    n = len(table) if table is not None else 0
    lut = [bytes(table[i]) if i < n else bytes(beyond(i)) if beyond else None for i in range(256)]
    return b"".join(lut[v] for v in pixels)


def compare_rgb(case, what, got, want, pixels, width):
    if got == want:
        return
    for k in range(min(len(got), len(want)) // 3):
        if got[3 * k:3 * k + 3] != want[3 * k:3 * k + 3]:
            case.fail("%s: colours differ; first at x=%d y=%d (index %d): got %s, expected %s" % (
                what, k % width, k // width, pixels[k], tuple(got[3 * k:3 * k + 3]),
                tuple(want[3 * k:3 * k + 3])))
            return
    case.fail("%s: %d RGB bytes, expected %d" % (what, len(got), len(want)))


# ---------------------------------------------------------------- structure

class Malformed(Exception):
    pass


def parse_gif(data):
    """Parses the whole block structure. Returns a dict; raises Malformed."""
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise Malformed("file ends inside a block at offset %d" % pos)
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    def sub_blocks():
        blocks = []
        while True:
            n = take(1)[0]
            if n == 0:
                return blocks
            blocks.append(take(n))

    def table(packed):
        if not packed & 0x80:
            return None
        raw = take(3 << ((packed & 7) + 1))
        return [list(raw[i:i + 3]) for i in range(0, len(raw), 3)]

    g = {"signature": take(6)}
    lsd = take(7)
    g["width"] = lsd[0] | lsd[1] << 8
    g["height"] = lsd[2] | lsd[3] << 8
    g["packed"], g["background"], g["aspect"] = lsd[4], lsd[5], lsd[6]
    g["global_table"] = table(g["packed"])
    g["blocks"] = []
    while True:
        intro = take(1)[0]
        if intro == 0x3B:
            break
        if intro == 0x21:
            label = take(1)[0]
            g["blocks"].append({"type": "extension", "label": label, "sub_blocks": sub_blocks()})
        elif intro == 0x2C:
            d = take(9)
            im = {"type": "image", "left": d[0] | d[1] << 8, "top": d[2] | d[3] << 8,
                  "width": d[4] | d[5] << 8, "height": d[6] | d[7] << 8, "packed": d[8]}
            im["local_table"] = table(d[8])
            im["code_size"] = take(1)[0]
            im["sub_blocks"] = sub_blocks()
            g["blocks"].append(im)
        else:
            raise Malformed("unknown block introducer 0x%02X at offset %d" % (intro, pos - 1))
    g["trailing"] = len(data) - pos
    return g


def lzw_decode(code_size, stream, npixels):
    """Decodes a GIF LZW code stream. Returns (pixels, stats); raises
    Malformed on anything a strict decoder refuses."""
    if not 2 <= code_size <= 8:
        raise Malformed("code size %d" % code_size)
    clear, eoi = 1 << code_size, (1 << code_size) + 1
    bitpos, nbits = 0, len(stream) * 8
    value = int.from_bytes(stream, "little")
    width, nxt, prev = code_size + 1, eoi + 1, None
    table = [bytes([i]) for i in range(clear)] + [b"", b""]
    out = bytearray()
    stats = {"clears": 0, "codes": 0, "max_width": width}
    first = True
    while True:
        if bitpos + width > nbits:
            raise Malformed("code stream ends without the end code")
        code = (value >> bitpos) & ((1 << width) - 1)
        bitpos += width
        stats["codes"] += 1
        stats["max_width"] = max(stats["max_width"], width)
        if first:
            if code != clear:
                raise Malformed("first code %d is not the clear code" % code)
            first = False
        if code == 4095:
            raise Malformed("code 4095 in the stream")
        if code == clear:
            stats["clears"] += 1
            width, nxt, prev = code_size + 1, eoi + 1, None
            del table[eoi + 1:]
            continue
        if code == eoi:
            break
        if prev is None:
            if code >= clear:
                raise Malformed("first code after a clear is %d, not a pixel" % code)
            entry = table[code]
        else:
            if code < len(table) and code != clear and code != eoi:
                entry = table[code]
                new = table[prev] + entry[:1]
            elif code == nxt:
                entry = table[prev] + table[prev][:1]
                new = entry
            else:
                raise Malformed("code %d beyond the next free code %d" % (code, nxt))
            if nxt < 4096:
                table.append(new)
                nxt += 1
                if nxt == 1 << width and width < 12:
                    width += 1
        out += entry
        prev = code
        if len(out) > npixels:
            raise Malformed("more than %d pixels before the end code" % npixels)
    stats["bits_after_end"] = nbits - bitpos
    stats["padding_zero"] = (value >> bitpos) == 0
    return bytes(out), stats


def check_structure(case, groups):
    try:
        g = parse_gif(case.data)
    except Malformed as e:
        case.fail("structure: %s" % e)
        return
    s = case.screen
    case.expect(g["signature"] == b"GIF" + case.m["version"].encode(),
                "signature %r, expected GIF%s" % (g["signature"], case.m["version"]))
    case.expect((g["width"], g["height"]) == (s["width"], s["height"]),
                "screen %dx%d, expected %dx%d" % (g["width"], g["height"], s["width"], s["height"]))
    packed = (0x80 if s["global_table"] is not None else 0) | (s["color_res"] - 1) << 4 | (s["bits"] - 1)
    case.expect(g["packed"] == packed, "screen packed byte 0x%02X, expected 0x%02X" % (g["packed"], packed))
    case.expect(g["background"] == s["background"] & 0xFF, "background %d" % g["background"])
    case.expect(g["aspect"] == 0, "aspect byte %d" % g["aspect"])
    case.expect(g["global_table"] == s["global_table"], "global colour table differs")
    case.expect(g["trailing"] == 0, "%d bytes after the trailer" % g["trailing"])
    if not case.expect(len(g["blocks"]) == len(case.blocks),
                       "%d blocks, expected %d" % (len(g["blocks"]), len(case.blocks))):
        return
    for k, (got, want) in enumerate(zip(g["blocks"], case.blocks)):
        where = "block %d" % k
        if want["type"] in ("comment", "extension"):
            label = 0xFE if want["type"] == "comment" else want["label"]
            data = want["text"].encode("latin-1") if want["type"] == "comment" else bytes.fromhex(want["data_hex"])
            case.expect(got["type"] == "extension" and got["label"] == label and got["sub_blocks"] == [data],
                        "%s: expected extension 0x%02X with one sub-block %r, got %r" % (
                            where, label, data[:20], {x: got.get(x) for x in ("type", "label")}))
            continue
        if not case.expect(got["type"] == "image", "%s: expected an image" % where):
            continue
        where = "image %d" % want["index"]
        for f in ("left", "top", "width", "height", "code_size"):
            case.expect(got[f] == want[f], "%s: %s %d, expected %d" % (where, f, got[f], want[f]))
        packed = (0x80 if want["local_table"] is not None else 0) | (0x40 if want["interlace"] else 0) | (want["bits"] - 1)
        case.expect(got["packed"] == packed, "%s: packed byte 0x%02X, expected 0x%02X" % (where, got["packed"], packed))
        case.expect(got["local_table"] == want["local_table"], "%s: local colour table differs" % where)
        sizes = [len(b) for b in got["sub_blocks"]]
        case.expect(sizes and all(n == 255 for n in sizes[:-1]),
                    "%s: sub-blocks other than the last are not all 255 bytes: %s" % (where, sizes[:8]))
        try:
            pixels, st = lzw_decode(got["code_size"], b"".join(got["sub_blocks"]), want["width"] * want["height"])
        except Malformed as e:
            case.fail("%s: LZW: %s" % (where, e))
            continue
        case.expect(st["bits_after_end"] < 8 and st["padding_zero"],
                    "%s: %d bits after the end code (non-zero: %s)" % (where, st["bits_after_end"], not st["padding_zero"]))
        case.expect(st["max_width"] <= 12, "%s: code width %d" % (where, st["max_width"]))
        case.expect(st["clears"] - 1 >= want["min_clears"],
                    "%s: the codes ran out %d times, the case needs at least %d" % (where, st["clears"] - 1, want["min_clears"]))
        want_px = want["pixels"]
        if len(pixels) != len(want_px):
            case.fail("%s: %d pixels decoded, expected %d" % (where, len(pixels), len(want_px)))
            continue
        if want["interlace"]:
            w = want["width"]
            rows = interlace_rows(want["height"])
            d = bytearray(len(pixels))
            for k2, y in enumerate(rows):
                d[y * w:(y + 1) * w] = pixels[k2 * w:(k2 + 1) * w]
            pixels = bytes(d)
        case.expect(pixels == want_px, "%s: decoded indices differ, %s" % (
            where, first_difference(pixels, want_px, want["width"])))
        case.info = getattr(case, "info", []) + ["%s: %d codes, codes ran out %d times" % (where, st["codes"], st["clears"] - 1)]
    grp = case.m["same_bytes_group"]
    if grp:
        first = groups.setdefault(grp, (case.name, case.data))
        case.expect(first[1] == case.data, "bytes differ from %s (same pixels, other split)" % first[0])


# ------------------------------------------------------------------- pillow

def check_pillow(case):
    from PIL import Image, GifImagePlugin

    # 1. Raw indices of every frame. Pillow's public API composites every
    # frame after the first onto the frames before it and, depending on its
    # loading strategy, converts it to RGB, so its pixels are not the frame's
    # indices. After seek(), before load(), im.tile describes the frame's
    # LZW data (extent, offset of the data, code size, interlace); we run
    # Pillow's own GIF decoder on exactly that data into a fresh P image of
    # the frame's size. Transparency is passed as -1 so that no index is
    # skipped.
    with Image.open(case.path) as im:
        case.expect(im.format == "GIF", "pillow: format %s" % im.format)
        case.expect(im.size == (case.screen["width"], case.screen["height"]),
                    "pillow: size %s" % (im.size,))
        case.expect(im.info.get("version") == b"GIF" + case.m["version"].encode(),
                    "pillow: version %r" % im.info.get("version"))
        n = getattr(im, "n_frames", 1)
        if not case.expect(n == len(case.images), "pillow: %d frames, expected %d" % (n, len(case.images))):
            return
        tiles = []
        for i in range(n):
            im.seek(i)
            if not case.expect(len(im.tile) == 1, "pillow: frame %d has %d tiles" % (i, len(im.tile))):
                return
            tiles.append(tuple(im.tile[0]))
    for i, (tile, want) in enumerate(zip(tiles, case.images)):
        name, extent, offset, args = tile[0], tuple(tile[1]), tile[2], tuple(tile[3])
        where = "pillow raw frame %d" % i
        ext_want = (want["left"], want["top"], want["left"] + want["width"], want["top"] + want["height"])
        case.expect(extent == ext_want, "%s: extent %s, expected %s" % (where, extent, ext_want))
        case.expect(args[0] == want["code_size"], "%s: code size %d" % (where, args[0]))
        case.expect(bool(args[1]) == want["interlace"], "%s: interlace %s" % (where, args[1]))
        if len(args) >= 3:
            args = args[:2] + (-1,) + args[3:]
        w, h = want["width"], want["height"]
        out = Image.new("P", (w, h))
        dec = Image._getdecoder("P", name, args)
        dec.setimage(out.im, (0, 0, w, h))
        consumed, err = dec.decode(case.data[offset:])
        dec.cleanup()
        case.expect(err >= 0, "%s: decoder error %d" % (where, err))
        got = out.tobytes()
        case.expect(got == want["pixels"], "%s: indices differ, %s" % (where, first_difference(got, want["pixels"], w)))

    # 2. The public API, with two loading strategies.
    #    RGB_AFTER_DIFFERENT_PALETTE_ONLY: frames stay mode P (their region
    #    then holds the frame's raw indices) until a frame brings a local
    #    colour table; from then on every frame is RGB.
    #    RGB_AFTER_FIRST (the default): every frame after the first is RGB.
    #    For an RGB frame the region must show the frame's colour table at
    #    the expected indices. An index beyond the table (or any index when
    #    no table applies) shows one colour of Pillow's choosing throughout
    #    the frame: Pillow 9.4 (Debian 12) shows index i as grey (i, i, i).
    saved = GifImagePlugin.LOADING_STRATEGY
    try:
        for strategy in (GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY,
                         GifImagePlugin.LoadingStrategy.RGB_AFTER_FIRST):
            GifImagePlugin.LOADING_STRATEGY = strategy
            comments, _ = case.comments_before()
            gces = case.gce_for()
            with Image.open(case.path) as im:
                for i, want in enumerate(case.images):
                    where = "pillow %s frame %d" % (strategy.name, i)
                    im.seek(i)
                    extent = tuple(im.tile[0][1])
                    im.load()
                    region = im.crop(extent)
                    if im.mode in ("P", "L"):
                        got = region.tobytes()
                        case.expect(got == want["pixels"], "%s (mode %s): indices differ, %s" % (
                            where, im.mode, first_difference(got, want["pixels"], want["width"])))
                        if i == 0 and im.mode == "P":
                            t = case.table(want)
                            case.expect(im.getpalette()[:3 * len(t)] == sum(t, []),
                                        "%s: palette differs from the colour table" % where)
                    elif im.mode == "RGB" and case.out_of_table(want):
                        compare_rgb_replaced(case, where, region.tobytes(), case.table(want),
                                             want["pixels"], want["width"])
                    elif im.mode == "RGB":
                        compare_rgb(case, where, region.tobytes(),
                                    expected_rgb(case.table(want), want["pixels"], None),
                                    want["pixels"], want["width"])
                    else:
                        case.fail("%s: mode %s" % (where, im.mode))
                    # Comments in front of the frame (Pillow joins several
                    # with a line feed). A frame without comments keeps the
                    # previous frame's in im.info, so only frames with
                    # comments are checked.
                    if comments[i]:
                        text = "\n".join(comments[i]).encode("latin-1")
                        case.expect(im.info.get("comment") == text,
                                    "%s: comment %r, expected %r" % (where, im.info.get("comment"), text))
                    if gces[i] is not None:
                        delay = gces[i][1] | gces[i][2] << 8
                        case.expect(im.info.get("duration") == delay * 10,
                                    "%s: duration %r, expected %d" % (where, im.info.get("duration"), delay * 10))
                    else:
                        case.expect("duration" not in im.info, "%s: duration without a graphic control extension" % where)
                    if i == 0 and case.screen["global_table"] is not None:
                        case.expect(im.info.get("background") == case.screen["background"],
                                    "%s: background %r" % (where, im.info.get("background")))
                    elif i == 0:  # Pillow reads the background index only with a global table
                        case.expect("background" not in im.info, "%s: background without a global table" % where)
                        apps = [b for b in case.blocks[:case.blocks.index(case.images[0])]
                                if b["type"] == "extension" and b["label"] == 0xFF]
                        if apps:
                            ext = im.info.get("extension")
                            case.expect(ext is not None and ext[0] == bytes.fromhex(apps[-1]["data_hex"]),
                                        "%s: application extension %r" % (where, ext))
    finally:
        GifImagePlugin.LOADING_STRATEGY = saved


# -------------------------------------------------------------- imagemagick

def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


IM_INVALID_INDEX = "invalid colormap index"
IM_DISPOSE = {0: "Undefined", 1: "None", 2: "Background", 3: "Previous"}


def refused(rc, out, err):
    """A sound reader refuses a file by ending normally with a failure
    status and a message, having shown nothing of it. A crash (a signal,
    which subprocess gives as a negative status) is never a refusal."""
    return 0 < rc < 128 and err.strip() != "" and not out.strip()


def compare_rgb_replaced(case, what, got, table, pixels, width):
    """A frame holding indices beyond its colour table: every index inside
    the table shows its colour exactly, and each index beyond it shows one
    colour of the reader's choosing throughout the frame."""
    if not case.expect(len(got) == 3 * len(pixels), "%s: %d RGB bytes, expected %d" % (what, len(got), 3 * len(pixels))):
        return
    n = len(table) if table is not None else 0
    shown = {}
    for k, v in enumerate(pixels):
        c = got[3 * k:3 * k + 3]
        want = bytes(table[v]) if v < n else shown.setdefault(v, c)
        if c != want:
            case.fail("%s: colours differ; first at x=%d y=%d (index %d%s): got %s, expected %s" % (
                what, k % width, k // width, v, "" if v < n else ", beyond the table", tuple(c), tuple(want)))
            return


def check_imagemagick(case):
    # ImageMagick's reader and a file with indices beyond a frame's colour
    # table, which is outside what every reader must accept. Two sound
    # outcomes are accepted, for every command alike:
    # - the frames read, each such index replaced by a colour of its own and
    #   a message ("invalid colormap index") on stderr with exit status 1 or
    #   none: Debian 12's 6.9.11.60 before its security update deb12u17
    #   replaced them by index 0 and said so once per command, status 1;
    # - the file refused with a message and nothing printed:
    #   6.9.11.60+dfsg-1.6+deb12u17, Debian 12's security update, does that.
    # Files inside the format are held exactly: status 0, nothing on stderr,
    # every frame's geometry, colour map and pixels. A frame to which no
    # colour table applies has no colour map to compare. Of several comments
    # in front of a frame only the last shows.
    any_beyond = any(case.out_of_table(im) for im in case.images)
    commands = {
        "identify": [IDENTIFY, "-format", "%s|%w|%h|%W|%H|%X|%Y|%[interlace]|%T|%D|%c\x1f", case.path],
        "identify -verbose": [IDENTIFY, "-verbose", case.path],
        "convert": [CONVERT, case.path, "-depth", "8", "rgb:-"],
    }
    results = {what: run(cmd) for what, cmd in commands.items()}
    if any_beyond and all(refused(*r) for r in results.values()):
        case.info = getattr(case, "info", []) + ["imagemagick: refused, indices beyond the colour table"]
        return
    for what, (rc, out, err) in results.items():
        if not case.expect(rc == 0 or (rc == 1 and any_beyond and IM_INVALID_INDEX in err),
                           "%s: exit %d: %s" % (what, rc, err[:300])):
            return
        lines = [l for l in err.splitlines() if l.strip()]
        allowed = [l for l in lines if any_beyond and IM_INVALID_INDEX in l]
        case.expect(lines == allowed, "%s: stderr %r" % (what, err[:300]))

    _, out, _ = results["identify"]
    recs = [r for r in out.decode("latin-1").split("\x1f") if r.strip()]
    if not case.expect(len(recs) == len(case.images), "identify: %d frames, expected %d" % (len(recs), len(case.images))):
        return
    comments, _ = case.comments_before()
    gces = case.gce_for()
    for i, (rec, want) in enumerate(zip(recs, case.images)):
        f = rec.split("|", 10)
        where = "identify frame %d" % i
        got = (int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4]), int(f[5]), int(f[6]))
        exp = (i, want["width"], want["height"], case.screen["width"], case.screen["height"], want["left"], want["top"])
        case.expect(got == exp, "%s: scene, size, page size, offset %s, expected %s" % (where, got, exp))
        case.expect(f[7] == ("GIF" if want["interlace"] else "None"), "%s: interlace %s" % (where, f[7]))
        delay = gces[i][1] | gces[i][2] << 8 if gces[i] else 0
        dispose = IM_DISPOSE[(gces[i][0] >> 2) & 7] if gces[i] else "Undefined"
        case.expect(int(f[8]) == delay and f[9] == dispose,
                    "%s: delay %s dispose %s, expected %d %s" % (where, f[8], f[9], delay, dispose))
        want_c = comments[i][-1] if comments[i] else ""
        case.expect(f[10] == want_c, "%s: comment %r, expected %r" % (where, f[10][:60], want_c[:60]))

    # Colour maps, from the verbose listing: one "Image:" section per frame.
    _, out, _ = results["identify -verbose"]
    sections = re.split(r"^Image:", out.decode("latin-1"), flags=re.M)[1:]
    case.expect(len(sections) == len(case.images), "identify -verbose: %d sections" % len(sections))
    for i, (sec, want) in enumerate(zip(sections, case.images)):
        where = "identify -verbose frame %d" % i
        t = case.table(want)
        if t is None:
            continue
        m = re.search(r"^  Colormap entries: (\d+)$", sec, re.M)
        if not case.expect(m is not None, "%s: no colour map" % where):
            continue
        case.expect(int(m.group(1)) == len(t), "%s: %s colour map entries, expected %d" % (where, m.group(1), len(t)))
        body = sec[m.end():].split("\n  Colormap:\n", 1)
        entries = re.findall(r"^    (\d+): \((\d+),(\d+),(\d+)\)", body[1] if len(body) > 1 else "", re.M)
        got = [[int(r), int(g_), int(b)] for _, r, g_, b in entries]
        idx = [int(e[0]) for e in entries]
        case.expect(idx == list(range(len(t))) and got == t,
                    "%s: colour map differs from the colour table" % where)

    # Pixels: every frame as RGB, frames one after another at their own size.
    _, out, _ = results["convert"]
    pos = 0
    for i, want in enumerate(case.images):
        t = case.table(want)
        size = 3 * want["width"] * want["height"]
        where = "convert frame %d" % i
        if case.out_of_table(want):
            compare_rgb_replaced(case, where, out[pos:pos + size], t, want["pixels"], want["width"])
        else:
            compare_rgb(case, where, out[pos:pos + size], expected_rgb(t, want["pixels"], None),
                        want["pixels"], want["width"])
        pos += size
    case.expect(pos == len(out), "convert: %d RGB bytes, expected %d" % (len(out), pos))


# ----------------------------------------------------------------- gifsicle

GIFSICLE_UNDEFINED = "warning: some colors undefined by colormap"
GIFSICLE_MERGE = "warning: too many colors, using local colormaps"
GIFSICLE_DISPOSAL = {0: None, 1: "asis", 2: "background", 3: "previous"}


def gifsicle_text(s):
    return s.replace("\\", "\\\\")


def parse_color_dump(lines, k):
    """Reads the '|   0: #RRGGBB ...' lines from lines[k]; returns (table, k)."""
    entries = {}
    while k < len(lines) and lines[k].lstrip().startswith("|"):
        for idx, rgb in re.findall(r"(\d+): #([0-9A-Fa-f]{6})", lines[k]):
            entries[int(idx)] = [int(rgb[0:2], 16), int(rgb[2:4], 16), int(rgb[4:6], 16)]
        k += 1
    return [entries.get(i) for i in range(len(entries))], k


def check_gifsicle(case, gifsicle):
    rc, out, err = run([gifsicle, "--info", "--cinfo", "--xinfo", case.path])
    if not case.expect(rc == 0, "gifsicle --info: exit %d: %s" % (rc, err[:300])):
        return
    case.expect(not err.strip(), "gifsicle --info: stderr %r" % err[:300])
    lines = out.decode("latin-1").split("\n")
    s = case.screen
    n = len(case.images)
    m = re.match(r"^\* .* (\d+) images?$", lines[0])
    if not case.expect(m and int(m.group(1)) == n, "gifsicle: header %r, expected %d images" % (lines[0], n)):
        return
    # Header part: everything before the first "+ image".
    header, k = [], 1
    while k < len(lines) and not lines[k].startswith("  + image"):
        header.append(lines[k])
        k += 1
    case.expect("  logical screen %dx%d" % (s["width"], s["height"]) in header, "gifsicle: logical screen")
    gt = None
    for j, line in enumerate(header):
        mm = re.match(r"^  global color table \[(\d+)\]$", line)
        if mm:
            gt, _ = parse_color_dump(header, j + 1)
            case.expect(int(mm.group(1)) == len(gt), "gifsicle: global table size")
    case.expect(gt == s["global_table"], "gifsicle: global colour table %s" % ("missing" if gt is None else "differs"))
    if s["global_table"] is not None:
        case.expect("  background %d" % s["background"] in header, "gifsicle: background")
    _, trailing_comments = case.comments_before()
    got_end = [l[len("  end comment "):] for l in header if l.startswith("  end comment ")]
    case.expect(got_end == [gifsicle_text(c) for c in trailing_comments],
                "gifsicle: comments after the last image %r" % got_end)

    # Extensions other than comments, graphic control and application
    # extensions: "extension N: 0xLL before #I packetized" and a hex dump of
    # the sub-blocks with their count bytes. Application extensions are
    # listed as "app 'ID'" only when they carry data sub-blocks after the
    # identifier; the writer's gifWriteExtension writes none, and gifsicle
    # then does not list them at all (so they are not looked for here).
    want_ext = []
    img_no = 0
    for b in case.blocks:
        if b["type"] == "image":
            img_no += 1
        elif b["type"] == "extension" and b["label"] not in (0xF9, 0xFE, 0xFF):
            d = bytes.fromhex(b["data_hex"])
            want_ext.append((b["label"], img_no, bytes([len(d)]) + d))
    got_ext = []
    for j, line in enumerate(header):
        mm = re.match(r"^  extension \d+: 0x([0-9A-Fa-f]{2}) (?:before #(\d+)|at end)(?: packetized)?$", line)
        if mm:
            dump = b""
            j2 = j + 1
            while j2 < len(header) and re.match(r"^    [0-9a-f]{8}: ", header[j2]):
                hexpart = header[j2][14:14 + 40]
                dump += bytes.fromhex(hexpart.replace(" ", ""))
                j2 += 1
            before = int(mm.group(2)) if mm.group(2) is not None else n
            got_ext.append((int(mm.group(1), 16), before, dump))
    case.expect(got_ext == want_ext, "gifsicle: extensions %r, expected %r" % (got_ext, want_ext))

    # One section per image.
    comments, _ = case.comments_before()
    gces = case.gce_for()
    sections = []
    while k < len(lines):
        if lines[k].startswith("  + image"):
            sections.append([lines[k]])
        elif lines[k].strip():
            sections[-1].append(lines[k])
        k += 1
    if not case.expect(len(sections) == n, "gifsicle: %d image sections" % len(sections)):
        return
    for i, (sec, want) in enumerate(zip(sections, case.images)):
        where = "gifsicle image %d" % i
        title = "  + image #%d %dx%d" % (i, want["width"], want["height"])
        if want["left"] or want["top"]:
            title += " at %d,%d" % (want["left"], want["top"])
        if want["interlace"]:
            title += " interlaced"
        case.expect(sec[0] == title, "%s: %r, expected %r" % (where, sec[0], title))
        lt = None
        for j, line in enumerate(sec):
            mm = re.match(r"^    local color table \[(\d+)\]$", line)
            if mm:
                lt, _ = parse_color_dump(sec, j + 1)
                case.expect(int(mm.group(1)) == len(lt), "%s: local table size" % where)
        case.expect(lt == want["local_table"], "%s: local colour table %s" % (
            where, "present" if want["local_table"] is None else "differs or missing"))
        got_c = [l[len("    comment "):] for l in sec if l.startswith("    comment ")]
        case.expect(got_c == [gifsicle_text(c) for c in comments[i]], "%s: comments %r" % (where, got_c))
        disp = [l.strip() for l in sec if l.strip().startswith("disposal") or l.strip().startswith("delay")]
        if gces[i] is not None:
            parts = []
            d = GIFSICLE_DISPOSAL[(gces[i][0] >> 2) & 7]
            if d:
                parts.append("disposal " + d)
            delay = gces[i][1] | gces[i][2] << 8
            if delay:
                parts.append("delay %d.%02ds" % (delay // 100, delay % 100))
            case.expect(disp == ([" ".join(parts)] if parts else []), "%s: %r, expected %r" % (where, disp, parts))
        else:
            case.expect(disp == [], "%s: %r without a graphic control extension" % (where, disp))

    # A full read (every image decompressed) and rewrite by gifsicle. Its
    # only allowed complaint is about indices beyond the colour table.
    any_beyond = any(case.out_of_table(im) for im in case.images)
    with tempfile.TemporaryDirectory() as tmp:
        rewritten = os.path.join(tmp, "re.gif")
        rc, out, err = run([gifsicle, case.path, "-o", rewritten])
        # A file with indices beyond its table may be refused; gifsicle
        # 1.93 (Debian 12) reads it with the one warning below.
        if any_beyond and refused(rc, out, err):
            return
        if not case.expect(rc == 0, "gifsicle rewrite: exit %d: %s" % (rc, err[:300])):
            return
        # When the colour tables cannot be merged into one, gifsicle says so
        # while writing; that is about its output, not about reading ours.
        lines = [l for l in err.splitlines() if l.strip()]
        for j, l in enumerate(lines):
            if l.endswith(GIFSICLE_MERGE):
                del lines[j:j + 2]  # the message and its hint line
                break
        allowed = [l for l in lines if any_beyond and l.endswith(GIFSICLE_UNDEFINED)]
        case.expect(lines == allowed, "gifsicle rewrite: stderr %r" % err[:300])
        check_rewritten(case, rewritten)


def check_rewritten(case, path):
    """The file gifsicle wrote (it may merge colour tables and renumber
    indices) must show the expected colours. Indices beyond the colour table
    have no colour; gifsicle gives all of them one colour, which is checked
    to be the same for all such pixels of a frame."""
    from PIL import Image, GifImagePlugin
    saved = GifImagePlugin.LOADING_STRATEGY
    GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_ALWAYS
    try:
        with Image.open(path) as im:
            n = getattr(im, "n_frames", 1)
            if not case.expect(n == len(case.images), "gifsicle rewrite: %d frames" % n):
                return
            for i, want in enumerate(case.images):
                im.seek(i)
                extent = tuple(im.tile[0][1])
                ext_want = (want["left"], want["top"], want["left"] + want["width"], want["top"] + want["height"])
                if not case.expect(extent == ext_want, "gifsicle rewrite frame %d: extent %s" % (i, extent)):
                    continue
                im.load()
                got = im.crop(extent).convert("RGB").tobytes()
                t = case.table(want) or []
                undefined = set()
                for k, v in enumerate(want["pixels"]):
                    c = got[3 * k:3 * k + 3]
                    if v < len(t):
                        if c != bytes(t[v]):
                            case.fail("gifsicle rewrite frame %d: x=%d y=%d index %d shows %s, expected %s" % (
                                i, k % want["width"], k // want["width"], v, tuple(c), tuple(t[v])))
                            break
                    else:
                        undefined.add(c)
                case.expect(len(undefined) <= 1, "gifsicle rewrite frame %d: undefined indices show %d colours" % (i, len(undefined)))
    finally:
        GifImagePlugin.LOADING_STRATEGY = saved


# ------------------------------------------------- files decoders reject

def decoded_by(decoder, path, gifsicle):
    """What a decoder makes of a file: None when it refuses it or complains,
    else what it shows (screen, frames, pixels) in a form to compare."""
    if decoder == "pillow":
        from PIL import Image
        try:
            with Image.open(path) as im:
                frames = []
                for k in range(getattr(im, "n_frames", 1)):
                    im.seek(k)
                    frames.append(im.convert("RGB").tobytes())
                return im.size, frames
        except Exception:  # any refusal, a decompression bomb among them
            return None
    if decoder == "imagemagick":
        rc, out, err = run([IDENTIFY, "-format", "%W %H %w %h %X %Y\n", path])
        rc2, pixels, err2 = run([CONVERT, path, "rgba:-"])
        if rc or rc2 or err.strip() or err2.strip():
            return None
        return out, pixels
    rc, out, err = run([gifsicle, "--info", path])
    if rc or err.strip():
        return None
    return out.replace(os.fsencode(path), b"FILE")


def check_rejected(directory, decoder, gifsicle):
    """The files that the writer made before it refused a call: each must be
    refused by the decoder, or shown otherwise than the file made of the
    calls after the refusal, which the case checks show to be right.
    Returns (passed, failed)."""
    with open(os.path.join(directory, "rejected.json"), encoding="ascii") as f:
        entries = json.load(f)
    passed = failed = 0
    for e in entries:
        if decoder in e["read_by"]:
            continue
        meant = decoded_by(decoder, os.path.join(directory, e["case"] + ".gif"), gifsicle)
        got = decoded_by(decoder, os.path.join(directory, e["file"]), gifsicle)
        if meant is None or got == meant:
            failed += 1
            print("FAIL %s: %s" % (e["file"], "the file of the case does not decode" if meant is None
                                   else "read as the file of the case"))
        else:
            passed += 1
            print("ok   %s rejected" % e["file"])
    return passed, failed


# ------------------------------------------- the checks against faults

def check_one(case, decoder, gifsicle):
    try:
        {"pillow": lambda: check_pillow(case),
         "imagemagick": lambda: check_imagemagick(case),
         "gifsicle": lambda: check_gifsicle(case, gifsicle)}[decoder]()
    except Exception as e:  # a decoder that throws is a failure of the case
        case.fail("%s: %s: %s" % (decoder, type(e).__name__, e))


def other_colour(table, v):
    """An index of the table whose colour differs from index v's."""
    return next(i for i in range(len(table)) if table[i] != table[v])


def check_faults(directory, decoder, gifsicle):
    """The decoder's check must still see a wrong picture: in a copy of the
    files, one pixel of a file inside the format made another colour, the
    same file cut in half (a refusal of a file every reader must accept),
    and one pixel inside the table of a file holding indices beyond it made
    another colour, which only a reader that refuses that file may miss.
    Returns (passed, failed)."""
    with open(os.path.join(directory, "cases.json"), encoding="ascii") as f:
        cases = [Case(directory, name) for name in json.load(f)]
    single = [c for c in cases if len(c.images) == 1 and c.table(c.images[0]) is not None]
    inside = next(c for c in single if not c.out_of_table(c.images[0]) and len(c.images[0]["pixels"]) > 1000)
    beyond = next(c for c in single if c.out_of_table(c.images[0]))
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "files")
        shutil.copytree(directory, copy)

        def wrong_pixel(case):
            im = case.images[0]
            t = case.table(im)
            k = next(k for k, v in enumerate(im["pixels"]) if v < len(t))
            with open(os.path.join(copy, im["expected"]), "r+b") as f:
                f.seek(k)
                f.write(bytes([other_colour(t, im["pixels"][k])]))

        def cut(case):
            with open(os.path.join(copy, case.m["file"]), "r+b") as f:
                f.truncate(len(case.data) // 2)

        for what, case, fault, may_refuse in (("a wrong pixel", inside, wrong_pixel, False),
                                              ("the file cut in half", inside, cut, False),
                                              ("a wrong pixel beyond the format", beyond, wrong_pixel, True)):
            shutil.copy(os.path.join(directory, case.images[0]["expected"]), os.path.join(copy, case.images[0]["expected"]))
            shutil.copy(case.path, os.path.join(copy, case.m["file"]))
            fault(case)
            faulty = Case(copy, case.name)
            check_one(faulty, decoder, gifsicle)
            refusal = any("refused" in line for line in getattr(faulty, "info", []))
            if faulty.errors or (may_refuse and refusal):
                passed += 1
                print("ok   %s: %s %s" % (case.name, what, "refused" if not faulty.errors else "seen"))
            else:
                failed += 1
                print("FAIL %s: %s not seen" % (case.name, what))
    return passed, failed


# --------------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--decoder", default="all",
                    choices=["structure", "pillow", "imagemagick", "gifsicle", "all"])
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--faults", action="store_true",
                    help="check instead that the decoder's check sees wrong pictures")
    a = ap.parse_args()
    decoders = ["structure", "pillow", "imagemagick", "gifsicle"] if a.decoder == "all" else [a.decoder]

    gifsicle = shutil.which("gifsicle") or "/usr/bin/gifsicle"
    missing = []
    if "pillow" in decoders or "gifsicle" in decoders:
        try:
            import PIL  # noqa: F401
        except ImportError:
            missing.append("Pillow for %s (Debian package python3-pil)" % sys.executable)
    if "imagemagick" in decoders:
        missing += ["%s (Debian package imagemagick)" % p for p in (IDENTIFY, CONVERT) if not os.access(p, os.X_OK)]
    if "gifsicle" in decoders and not os.access(gifsicle, os.X_OK):
        missing.append("gifsicle (Debian package gifsicle)")
    if missing:
        print("missing: " + "; ".join(missing))
        print("0 passed, 1 failed")
        return 1

    def over_readers(check):
        """check(decoder) summed over the outside readers: (passed, failed)."""
        counts = [check(d) for d in decoders if d != "structure"]
        return sum(p for p, _ in counts), sum(f for _, f in counts)

    if a.faults:
        passed, failed = over_readers(lambda d: check_faults(a.dir, d, gifsicle))
        print("%s faults: %d passed, %d failed" % (a.decoder, passed, failed))
        return 0 if failed == 0 and passed > 0 else 1

    with open(os.path.join(a.dir, "cases.json"), encoding="ascii") as f:
        names = json.load(f)
    passed = failed = 0
    groups = {}
    for name in names:
        try:
            case = Case(a.dir, name)
        except (OSError, ValueError) as e:
            print("FAIL %s: cannot read the case: %s" % (name, e))
            failed += 1
            continue
        for d in decoders:
            if d == "structure":
                try:
                    check_structure(case, groups)
                except Exception as e:
                    case.fail("structure: %s: %s" % (type(e).__name__, e))
            else:
                check_one(case, d, gifsicle)
        if case.errors:
            failed += 1
            print("FAIL %s" % name)
            for e in case.errors[:20]:
                print("    " + e)
        else:
            passed += 1
            print("ok   %s" % name)
        if a.verbose:
            for line in getattr(case, "info", []):
                print("    " + line)
    p, f = over_readers(lambda d: check_rejected(a.dir, d, gifsicle))
    passed += p
    failed += f
    print("%s: %d passed, %d failed" % (a.decoder, passed, failed))
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
