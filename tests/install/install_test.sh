#!/bin/sh
# Installs the current build into a scratch prefix and builds the consumer
# program against that prefix alone, once through the CMake package and once
# through the pkg-config file, as a user outside the project would.
#
# usage:
#   install_test.sh stage        CMAKE BUILD_DIR PREFIX
#   install_test.sh documents    PREFIX MANDIR DOCDIR SOURCE_DIR
#   install_test.sh find_package CMAKE PREFIX WORK CONSUMER_DIR CC CFLAGS LDFLAGS PYTHON
#   install_test.sh pkg_config   PKG_CONFIG PREFIX LIBDIR WORK CONSUMER_DIR CC CFLAGS LDFLAGS PYTHON
#
# CFLAGS and LDFLAGS are single arguments, split at blanks.
set -eu

# The consumer's picture, decoded by Pillow, which shares no code with the
# writer: 8 x 4 pixels of (x + y) % 4 over a black, red, green, blue table.
check_decodes() {
    "$1" - "$2" <<'EOF'
import sys
from PIL import Image

im = Image.open(sys.argv[1])
want = [(x + y) % 4 for y in range(4) for x in range(8)]
got = (im.format, im.mode, im.size, list(im.getdata()), im.getpalette()[:12])
expected = ("GIF", "P", (8, 4), want,
            [0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
if got != expected:
    sys.exit("FAIL decoded %r\n  expected %r" % (got, expected))
EOF
}

mode=$1
shift
case $mode in
stage)
    cmake=$1 build=$2 prefix=$3
    rm -rf "$prefix"
    "$cmake" --install "$build" --prefix "$prefix"
    ;;
documents)
    # The manual page and the licence, as they stand in the sources.
    prefix=$1 mandir=$2 docdir=$3 source=$4
    cmp "$source/docs/mad2gif.1" "$prefix/$mandir/man1/mad2gif.1"
    cmp "$source/LICENSE" "$prefix/$docdir/LICENSE"
    ;;
find_package)
    cmake=$1 prefix=$2 work=$3 consumer=$4 cc=$5 cflags=$6 ldflags=$7 python=$8
    rm -rf "$work"
    # The package registry is switched off so that only the prefix can
    # provide the package; the cache then shows which one was used.
    "$cmake" -S "$consumer" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
    found=$(sed -n 's/^GifWriter_DIR:PATH=//p' "$work/CMakeCache.txt")
    case $found in
    "$prefix"/*) ;;
    *) echo "FAIL GifWriter found in '$found', not under $prefix"; exit 1 ;;
    esac
    "$cmake" --build "$work"
    "$work/consumer" "$work/consumer.gif"
    check_decodes "$python" "$work/consumer.gif"
    ;;
pkg_config)
    pkgconfig=$1 prefix=$2 libdir=$3 work=$4 consumer=$5 cc=$6 cflags=$7 ldflags=$8 python=$9
    rm -rf "$work"
    mkdir -p "$work"
    PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    export PKG_CONFIG_PATH
    # The file must lead to the prefix it was installed into, not to the
    # prefix the build was configured with.
    includedir=$(cd "$("$pkgconfig" --variable=includedir gifwriter)" && pwd -P)
    if [ "$includedir" != "$(cd "$prefix/include" && pwd -P)" ]; then
        echo "FAIL gifwriter.pc names $includedir as include directory"
        exit 1
    fi
    # shellcheck disable=SC2086 # the flag lists are meant to be split
    "$cc" -std=c99 $cflags "$consumer/consumer.c" -o "$work/consumer" \
        $ldflags $("$pkgconfig" --cflags --libs gifwriter)
    "$work/consumer" "$work/consumer.gif"
    check_decodes "$python" "$work/consumer.gif"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
