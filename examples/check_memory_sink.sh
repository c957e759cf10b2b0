#!/bin/sh
# Runs the memory example and checks the file it saved from its buffer with
# decoders that share no code with the writer: ImageMagick for the geometry
# and every pixel, gifsicle for complaints about the block layout. The byte
# count the example prints must be the file's size, and the file the
# picture that the examples' README shows.
#
# usage: check_memory_sink.sh EXAMPLE OUTPUT.gif IDENTIFY CONVERT GIFSICLE PICTURE
set -u
example=$1 out=$2 identify=$3 convert=$4 gifsicle=$5 picture=$6
. "$(dirname "$0")/expect.sh"

rm -f "$out"
said=$("$example" "$out") || { echo "FAIL example exited with status $?"; exit 1; }
cmp "$picture" "$out" || { echo "FAIL $out is not $picture"; status=1; }

expect "byte count" "memory_sink: $(wc -c <"$out") bytes" "$said"
expect signature GIF87a "$(head -c 6 "$out")"
expect geometry "256 64 1" "$("$identify" -format '%w %h %n\n' "$out")"

# Every pixel, one row per line: the grey level is the column, except in
# the black band of rows 28 to 35.
rows=$("$convert" "$out" -depth 8 gray:- | od -An -v -tu1 -w256 |
    awk '{ for (x = 1; x <= NF; x++) {
               want = (NR > 28 && NR <= 36) ? 0 : x - 1
               if ($x != want) { printf "row %d column %d: %d\n", NR - 1, x - 1, $x; exit } }
           n++ }
         END { print n " rows" }')
expect pixels "64 rows" "$rows"

"$gifsicle" --info "$out" >/dev/null 2>"$out.gifsicle-errors"
expect "gifsicle complaints" "" "$(cat "$out.gifsicle-errors")"

exit $status
