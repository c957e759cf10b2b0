#!/bin/sh
# Runs the animation example and checks its file with decoders that share no
# code with the writer: ImageMagick for the frames, their geometry, delays
# and colours, gifsicle for the comment and for complaints about the block
# layout (a sub-block outside any block, bytes behind the trailer).
#
# usage: check_animation.sh EXAMPLE OUTPUT.gif IDENTIFY CONVERT GIFSICLE
set -u
example=$1 out=$2 identify=$3 convert=$4 gifsicle=$5
status=0

expect() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
        status=1
    fi
}

rm -f "$out"
"$example" "$out" || { echo "FAIL example exited with status $?"; exit 1; }

expect signature GIF89a "$(head -c 6 "$out")"

# One line per frame: screen size, frame size, frame offset, delay.
expect frames "32 16 32 16 +0 +0 50
32 16 16 16 +16 +0 100" \
    "$("$identify" -format '%W %H %w %h %X %Y %T\n' "$out")"

# The first frame's square and line come from the global table, the second
# frame's square and ground from its local table.
expect "frame 0 colours" "FF0000 0000FF" \
    "$("$convert" "$out[0]" -format '%[hex:p{8,8}] %[hex:p{0,0}]' info:)"
expect "frame 1 colours" "FFFF00 006000" \
    "$("$convert" "$out[1]" -format '%[hex:p{8,8}] %[hex:p{0,0}]' info:)"

info=$("$gifsicle" --info "$out" 2>"$out.gifsicle-errors")
expect "gifsicle complaints" "" "$(cat "$out.gifsicle-errors")"
expect "gifsicle comment" "    comment gifwriter example: two frames" \
    "$(printf '%s\n' "$info" | grep comment)"
expect "gifsicle local table" "    local color table [2]" \
    "$(printf '%s\n' "$info" | grep 'local color table')"

exit $status
