#!/bin/sh
# Runs the animation example and checks its file with decoders that share no
# code with the writer: ImageMagick for the frames, their geometry, delays,
# disposal, loop count and colours, transparency among them, gifsicle for the
# comment, the loop, the transparent indices and for complaints about the
# block layout (a sub-block outside any block, bytes behind the trailer).
# The file must be the picture that the examples' README shows, and a
# failure's message must follow the locale.
#
# usage: check_animation.sh EXAMPLE OUTPUT.gif IDENTIFY CONVERT GIFSICLE PICTURE
set -u
example=$1 out=$2 identify=$3 convert=$4 gifsicle=$5 picture=$6
. "$(dirname "$0")/expect.sh"

rm -f "$out"
"$example" "$out" || { echo "FAIL example exited with status $?"; exit 1; }
cmp "$picture" "$out" || { echo "FAIL $out is not $picture"; status=1; }

# The message of a failed create, in UTF-8 under a UTF-8 locale: the
# example takes its user's locale. Under C it is code page 437 (o umlaut
# 0x94).
missing=$(dirname "$out")/missing/x.gif
expect "message in UTF-8" "animation: gifCreate failed
GIF-Fehler: Konnte Datei nicht $(printf '\303\266')ffnen." \
    "$(LC_ALL=C.UTF-8 "$example" "$missing" 2>&1)"
expect "message in code page 437" "animation: gifCreate failed
GIF-Fehler: Konnte Datei nicht $(printf '\224')ffnen." \
    "$(LC_ALL=C "$example" "$missing" 2>&1)"

expect signature GIF89a "$(head -c 6 "$out")"

# One line per frame: screen size, frame size, frame offset, delay, disposal
# (ImageMagick calls keeping a frame "None") and whether it has an alpha
# channel, which the transparent index gives it.
expect frames "32 16 32 16 +0 +0 50 None True
32 16 16 16 +16 +0 100 Background True" \
    "$("$identify" -format '%W %H %w %h %X %Y %T %D %A\n' "$out")"

# 0 iterations: without end.
expect "loop count" "  Iterations: 0" \
    "$("$identify" -verbose "$out[0]" | grep Iterations:)"

# Colours with their alpha. The first frame's square and line come from the
# global table and its ground is transparent; the second frame's square
# comes from its local table, the rest of it is transparent.
expect "frame 0 colours" "FF0000FF 0000FFFF 00000000" \
    "$("$convert" "$out[0]" -format '%[hex:p{8,8}] %[hex:p{0,0}] %[hex:p{1,1}]' info:)"
expect "frame 1 colours" "FFFF00FF 00000000" \
    "$("$convert" "$out[1]" -format '%[hex:p{4,4}] %[hex:p{0,0}]' info:)"
# The screen as shown with the second frame: the first frame's square, and
# its line and ground through the second frame's transparent pixels.
expect "second screen" "FF0000FF 0000FFFF FFFF00FF 00000000" \
    "$("$convert" "$out" -coalesce -delete 0 \
        -format '%[hex:p{8,8}] %[hex:p{16,0}] %[hex:p{24,8}] %[hex:p{17,1}]' info:)"

info=$("$gifsicle" --info "$out" 2>"$out.gifsicle-errors")
expect "gifsicle complaints" "" "$(cat "$out.gifsicle-errors")"
expect "gifsicle loop" "  loop forever" "$(printf '%s\n' "$info" | grep '^  loop')"
expect "gifsicle comment" "    comment gifwriter example: two frames, looping" \
    "$(printf '%s\n' "$info" | grep comment)"
expect "gifsicle frames" "  + image #0 32x16 transparent 0
    disposal asis delay 0.50s
  + image #1 16x16 at 16,0 transparent 0
    local color table [2]
    disposal background delay 1.00s" \
    "$(printf '%s\n' "$info" | grep -E 'image #|local color table|disposal')"

exit $status
