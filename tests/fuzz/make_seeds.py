#!/usr/bin/python3
"""Writes the hand-made seed inputs of the writer fuzzer into corpus/.

Each seed is a readable program in the harness's input language (see the
comment at the top of writer_fuzz.cpp); inputs that the fuzzer found go into
corpus/ beside them under their own names.

    make_seeds.py [DIR]     (default: corpus/ beside this script)
"""

import os
import struct
import sys

# Opcodes: the harness's operation table, in order.
CREATE, SD, ID, PIXELS, CONST_PIXELS, PIXEL, COMMENT, EXTENSION, DATA, CLOSE, VERSION, GETERROR, \
    EXTENSION_BLOCKS, LOOP, CONTROL, REPEAT = range(16)

# Pattern kinds for pixel runs, texts and data.
CONST, NOISE, RAMP, MOTIF = range(4)


def number(v):
    if 0 <= v < 128:
        return [v]
    if 128 <= v < 384:
        return [0x80, v - 128]
    return [0xC0] + list(struct.pack("<h", v))


def wide(v):
    if -32768 <= v < 32768:
        return [0] + number(v)
    if 65528 <= v < 65544:
        return [0xE0 + v - 65528]
    return [0xF0] + list(struct.pack("<i", v))


def bits(v):
    return [v - 1] if 1 <= v <= 8 else [0xF0] + number(v)


def pattern(kind=NOISE, seed=1, motif=()):
    if kind != MOTIF:
        return [kind, seed]
    assert len(motif) == 1 + seed % 8
    return [kind, seed] + list(motif)


def op(code, *args, slot=0):
    out = [code | (0x80 if slot else 0)]
    for a in args:
        out += a
    return out


def create(how=0, slot=0):
    """how: 0 new name, 1 name of the last closed file, 2 descriptor, 3 write
    function; plus 8 * (exclusive for names; for descriptors 0 writable,
    1 read-only, 2 none; for write functions 1 none)."""
    return op(CREATE, [how], slot=slot)


def screen(w, h, b=8, cr=None, bg=0, palette=True, seed=3, slot=0):
    flag = (seed << 1 | 1) & 0xFF if palette else 0
    return op(SD, number(w), number(h), bits(cr or b), number(bg), bits(b), [flag], slot=slot)


def image(w, h, b=8, left=0, top=0, interlace=False, palette=False, seed=5, slot=0):
    flag = (seed << 1 | 1) & 0xFF if palette else 0
    return op(ID, number(left), number(top), number(w), number(h), [0x41 if interlace else 0],
              bits(b), [flag], slot=slot)


def rest(kind=NOISE, seed=1, motif=(), slot=0):
    """Pixels up to the end of the current image, in one call."""
    return op(PIXELS, [0], pattern(kind, seed, motif), slot=slot)


def row(kind=NOISE, seed=1, motif=(), slot=0):
    """A count of 0: one image width."""
    return op(PIXELS, [1], pattern(kind, seed, motif), slot=slot)


def run(count, kind=NOISE, seed=1, motif=(), slot=0, no_buffer=False, constant=False):
    how = 0xFF if no_buffer else 3
    return op(CONST_PIXELS if constant else PIXELS, [how], wide(count), pattern(kind, seed, motif),
              slot=slot)


def pixel(v, slot=0):
    return op(PIXEL, number(v), slot=slot)


def comment(length, kind=RAMP, seed=65, slot=0):
    return op(COMMENT, [length], pattern(kind, seed), slot=slot)


def extension(label, length, kind=NOISE, seed=9, slot=0, no_data=False):
    return op(EXTENSION, number(label), number(length), [0xFF if no_data else 0],
              pattern(kind, seed), slot=slot)


def extension_blocks(label, blocks, count=None, no_list=False, slot=0):
    """blocks: (length, seed) pairs, repeated up to count; a
    length of 0, 256 or None (no data) is a flaw the writer must refuse."""
    count = len(blocks) if count is None else count
    head = [0xFF] + number(count) if no_list else [count] if 0 <= count < 16 else [0xF0] + number(count)
    out = op(EXTENSION_BLOCKS, number(label), head, slot=slot)
    # The harness takes eight distinct blocks at most and repeats them.
    for i in range(max(0, min(count, 8))):
        length, seed = blocks[i % len(blocks)]
        flaw = {0: [0, 0], 256: [0, 1], None: [0, 2]}
        out += flaw.get(length, [length]) + pattern(NOISE, seed)
    return out


def loop(count, slot=0):
    return op(LOOP, wide(count), slot=slot)


def control(delay, disposal=1, transparent=-1, slot=0):
    how = disposal if 0 <= disposal < 4 else 0xF4 + disposal
    return op(CONTROL, wide(delay), [how], number(transparent + 1), slot=slot)


def data_block(n, terminator=False, slot=0):
    return op(DATA, [n], pattern(NOISE, 7), [1 if terminator else 0], [0x34, 0x12], slot=slot)


def repeat(times, operation):
    """The operation, with its arguments, 2 to 64 times."""
    return [REPEAT, times - 2] + operation


def close(slot=0):
    return op(CLOSE, slot=slot)


def version(text):
    if text is None:
        return op(VERSION, [0xFF])
    return op(VERSION, [len(text)], list(text.encode("latin-1")))


def fault(k=0, persistent=False, partial=False, offset=0):
    """The k-th write (from 0) fails; with persistent every later one too."""
    return [k | (0x40 if persistent else 0) | (0x80 if partial else 0)] + list(
        struct.pack("<H", offset))


def program(*parts, fault_at=None):
    out = list(fault_at or fault())
    for p in parts:
        out += p
    return bytes(out)


SEEDS = {
    "basic_8bit": program(create(), screen(16, 16), image(16, 16), rest(), close()),
    "rows_count_zero": program(create(), screen(40, 10, b=4), image(40, 10, b=4),
                               *[row(RAMP, y) for y in range(10)], close()),
    "single_pixels_2bit": program(create(), screen(3, 2, b=2), image(3, 2, b=2),
                                  *[pixel(v) for v in (7, 3, 300, -1, 2, 1)], close()),
    "one_bit_masked_to_two": program(create(), screen(8, 8, b=1), image(8, 8, b=1),
                                     rest(MOTIF, 3, (1, 2, 3, 0xFF)), close()),
    "width_grows_with_last_code": program(create(), screen(6, 1, b=2), image(6, 1, b=2),
                                          rest(CONST, 3), close()),
    "codes_run_out_8bit": program(create(), screen(120, 60), image(120, 60), rest(NOISE, 77),
                                  close()),
    "codes_run_out_2bit": program(create(), screen(300, 60, b=2), image(300, 60, b=2),
                                  rest(NOISE, 5), close()),
    # Runs from a constant buffer whose pixels carry bits above the code size.
    "const_pixels_3bit": program(create(), screen(200, 30, b=3), image(200, 30, b=3),
                                 run(2000, MOTIF, 3, motif=(0x41, 0x41, 0xC1, 0x09), constant=True),
                                 run(4000, NOISE, 6, constant=True), close()),
    "big_file_second_write_fails": program(
        create(), screen(200, 200), image(200, 200), rest(NOISE, 11), rest(NOISE, 12), close(),
        fault_at=fault(1)),
    "big_file_partial_write": program(
        create(), screen(200, 200), image(200, 200), rest(NOISE, 13), rest(NOISE, 14), close(),
        fault_at=fault(2, partial=True, offset=5000)),
    "big_file_disk_full": program(
        create(), screen(200, 200), image(200, 200), rest(NOISE, 15), rest(NOISE, 16), close(),
        fault_at=fault(1, persistent=True, partial=True, offset=300)),
    # The buffer fills up inside a comment, whose writes are not checked:
    # only the stream's error indicator tells the close about the lost bytes.
    "comments_cross_buffer": program(
        create(), screen(8, 8), image(8, 8), rest(), repeat(64, comment(0xF5, CONST, 120)),
        repeat(2, comment(0xF5, CONST, 120)), close()),
    "local_tables": program(
        create(), screen(20, 20, b=2), image(10, 10, b=5, palette=True), rest(RAMP, 1),
        image(10, 10, b=3, left=10, top=10), rest(NOISE, 2),
        image(4, 4, b=7, palette=True, seed=9), rest(NOISE, 3), close()),
    "no_global_table": program(
        create(), screen(8, 8, palette=False), image(8, 8, b=3, palette=True), rest(), close()),
    "no_table_at_all": program(
        create(), screen(8, 8, palette=False), image(8, 8), rest(), image(8, 8, palette=True),
        rest(), close()),
    "blocks_before_screen": program(
        create(), comment(3), image(4, 4, b=2, palette=True), rest(), screen(4, 4), close()),
    "comments_and_extensions": program(
        create(), screen(8, 8), comment(5), comment(1), extension(0xF9, 4),
        image(8, 8), rest(), comment(239), extension(0x01, 255), extension(256, 4),
        extension(-1, 4), extension(7, 0), extension(7, 256), extension(7, 3, no_data=True),
        comment(0), comment(0xF5, CONST, 33), comment(0xF6, CONST, 34), comment(0xFF), close()),
    "extension_inside_image": program(
        create(), screen(8, 8), image(8, 8), run(10), comment(3), rest(), close()),
    "caller_data_blocks": program(
        create(), screen(4, 4), image(4, 4), data_block(255), data_block(0), data_block(3),
        data_block(0, terminator=True), image(4, 4), rest(), close()),
    "overruns": program(
        create(), screen(5, 5), image(5, 5), run(30), image(5, 5), run(-3), run(5, no_buffer=True),
        pixel(1), close(), create(), screen(5, 5), image(5, 5), rest(), run(1), pixel(2),
        image(5, 5), run(0), close()),
    "refused_arguments": program(
        create(), screen(-1, 4), screen(4, 4, b=9), screen(4, 4, b=0), screen(4, 4, cr=-7, b=3),
        screen(4, 4, b=3), screen(4, 4), image(0, 4), image(4, -2), image(4, 4, b=9, palette=True),
        image(30000, 30000, b=3), run(-3), run(5, no_buffer=True), run(200), close()),
    "null_handle_calls": program(
        screen(4, 4), image(4, 4), run(3), pixel(1), comment(3), extension(1, 1), data_block(2),
        data_block(0, terminator=True), close(), op(GETERROR), create(), screen(2, 2),
        image(2, 2), rest(), close(), run(1), close()),
    "descriptors": program(
        create(how=2), screen(4, 4), image(4, 4), rest(), close(),
        create(how=2 + 8), screen(4, 4), create(how=2 + 16), close()),
    "exclusive_create": program(
        create(how=8), screen(2, 2), image(2, 2), rest(), close(), create(how=1 + 8),
        create(how=1), screen(3, 3), image(3, 3), rest(), close()),
    "reuse_names_two_handles": program(
        create(), close(), create(how=1), screen(2, 2), create(how=1, slot=1),
        screen(2, 2, slot=1), close(slot=1), close(), create(how=1 + 8, slot=1), close(slot=1)),
    "versions": program(
        version("89a"), create(), screen(2, 2), image(2, 2), rest(), close(), version("8"),
        create(), screen(2, 2), image(2, 2), rest(), close(), version(None), version(""),
        create(), screen(2, 2), image(2, 2), rest(), close(), version("\xa7Q"), create(),
        screen(2, 2), image(2, 2), rest(), close(), version("89"), version("xyz"), version("87a"),
        create(), screen(2, 2), image(2, 2), rest(), close()),
    # The first write fails inside the local table of the first image (at
    # byte 16384), so in run 2 that image never starts and the second one,
    # refused in run 1, does: a count of 0 then stands for another width.
    "table_write_fails": program(
        create(), screen(8, 8), repeat(58, comment(0xF5, CONST, 120)),
        image(2, 2, palette=True), image(50, 2), row(), close()),
    "two_handles": program(
        create(), create(slot=1), screen(10, 10), screen(10, 10, b=3, slot=1),
        image(10, 10), image(10, 10, b=3, slot=1), run(37), run(51, slot=1), rest(),
        comment(4, slot=0), rest(slot=1), close(slot=1), image(2, 2), rest(), close()),
    "unfinished_image_closed": program(
        create(), screen(50, 50), image(50, 50), run(700), close(), create(how=1), screen(1, 1),
        image(1, 1), pixel(9), close()),
    "interlace_and_positions": program(
        create(), screen(300, 200, b=6, bg=300), image(16, 16, b=6, left=-5, top=280,
                                                      interlace=True),
        rest(RAMP, 9), close()),
    # A looping animation through a write function: whole frames of more
    # than 16 bits of pixels in one call, the second write failing.
    "sink_animation": program(
        version("89a"), create(how=3), screen(300, 300), loop(300), control(50, 1, 0),
        image(300, 300), rest(NOISE, 21), control(100, 2, -1), image(100, 100, left=20),
        rest(RAMP, 3), close(), fault_at=fault(1)),
    "sink_disk_full": program(
        create(how=3), screen(200, 200), image(200, 200), rest(NOISE, 23), close(),
        create(how=3 + 8), fault_at=fault(1, persistent=True, partial=True, offset=700)),
    "extension_blocks": program(
        create(), screen(8, 8), extension_blocks(1, []),
        extension_blocks(0xFF, [(11, 1), (3, 2)]), extension_blocks(7, [(255, 3), (1, 4)], count=600),
        extension_blocks(7, [(4, 5), (0, 6)]), extension_blocks(7, [(256, 7)]),
        extension_blocks(7, [(9, 8), (None, 9)]), extension_blocks(7, [(2, 1)], count=3, no_list=True),
        extension_blocks(256, [(2, 1)]), extension_blocks(7, [], count=-1),
        loop(65535), loop(65536), loop(-1), control(65535, 3, 255), control(65536),
        control(5, 4), control(5, -1), control(5, 0, 256), control(5, 0, -2),
        image(8, 8), rest(), close(), create(), screen(8, 8), image(8, 8), run(5),
        extension_blocks(9, [(2, 1)]), rest(), close(), extension_blocks(9, [(2, 1)]), loop(0),
        control(1)),
    "whole_frame_counts": program(
        create(), screen(300, 300, b=5), image(300, 300, b=5), run(65537), run(30000),
        run(24463), close(), create(), screen(300, 200, b=5), image(300, 200, b=5),
        run(65537), run(0x7FFFFFFF), close()),
    "error_word": program(
        create(), screen(4, 4), screen(4, 4), op(GETERROR), op(GETERROR), image(4, 4),
        run(17), image(4, 4), op(GETERROR), close()),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print("%d seeds written to %s" % (len(SEEDS), out))


if __name__ == "__main__":
    main()
