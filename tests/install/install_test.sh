#!/bin/sh
# Installs the current build into a scratch prefix and builds the consumer
# program against that prefix alone, once through the CMake package and once
# through the pkg-config file, as a user outside the project would.
#
# usage:
#   install_test.sh stage        CMAKE BUILD_DIR PREFIX
#   install_test.sh documents    PREFIX MANDIR DOCDIR SOURCE_DIR
#   install_test.sh find_package CMAKE PREFIX LIBDIR WORK CONSUMER_DIR CC CFLAGS LDFLAGS PYTHON
#   install_test.sh pkg_config   PKG_CONFIG PREFIX LIBDIR WORK CONSUMER_DIR CC CFLAGS LDFLAGS PYTHON
#   install_test.sh own_tables   PKG_CONFIG PREFIX LIBDIR WORK CONSUMER_DIR CC CFLAGS LDFLAGS PYTHON
#   install_test.sh exports      PREFIX LIBDIR INCLUDEDIR SOVERSION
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

# A consumer linked with the shared library must load the installed one,
# not one that happens to be found elsewhere.
check_loads_from() {
    consumer=$1 libdir=$2
    if [ -e "$libdir/libgifwriter.so" ]; then
        loaded=$(ldd "$consumer" | sed -n 's/^[[:space:]]*libgifwriter\.so[^ ]* => \([^ ]*\).*/\1/p')
        case $loaded in
        "$libdir"/*) ;;
        *) echo "FAIL consumer loads libgifwriter from '$loaded', not from $libdir"; exit 1 ;;
        esac
    fi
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
    cmake=$1 prefix=$2 libdir=$3 work=$4 consumer=$5 cc=$6 cflags=$7 ldflags=$8 python=$9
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
    check_loads_from "$work/consumer" "$prefix/$libdir"
    "$work/consumer" "$work/consumer.gif"
    check_decodes "$python" "$work/consumer.gif"
    ;;
pkg_config | own_tables)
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
    # own_tables: a program with a pixelMask of its own, which the shared
    # library must not read.
    program=consumer
    [ "$mode" = own_tables ] && program=own_tables
    # shellcheck disable=SC2086 # the flag lists are meant to be split
    "$cc" -std=c99 $cflags "$consumer/$program.c" -o "$work/consumer" \
        $ldflags $("$pkgconfig" --cflags --libs gifwriter)
    # pkg-config names no run-time path: the loader is told, as a user would
    # tell it for a library outside the system's directories.
    LD_LIBRARY_PATH="$prefix/$libdir"
    export LD_LIBRARY_PATH
    check_loads_from "$work/consumer" "$prefix/$libdir"
    "$work/consumer" "$work/consumer.gif"
    check_decodes "$python" "$work/consumer.gif"
    ;;
exports)
    # The shared library is known to others by its SONAME, and shows them the
    # names the header declares for export and no other.
    prefix=$1 libdir=$2 includedir=$3 soversion=$4
    library=$prefix/$libdir/libgifwriter.so
    soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    if [ "$soname" != "libgifwriter.so.$soversion" ] || [ ! -e "$prefix/$libdir/$soname" ]; then
        echo "FAIL SONAME '$soname', expected libgifwriter.so.$soversion installed beside $library"
        exit 1
    fi
    declared=$(sed -n 's/^GIFWRITER_API .*[ *]\([A-Za-z0-9_]*\)[[(;].*/\1/p' \
        "$prefix/$includedir/gifwriter.h" | sort)
    # The sanitizers' runtimes add names of their own to an instrumented
    # library; they belong to the build, not to the interface.
    exported=$(nm -D --defined-only "$library" | awk '{print $3}' |
        grep -v -E '^(_init|_fini|__(asan|odr_asan|ubsan|sanitizer)_.*)$' | sort)
    if [ -z "$declared" ] || [ "$declared" != "$exported" ]; then
        echo "FAIL exported names differ from the header's (< header, > library):"
        printf '%s\n' "$declared" >"$prefix/declared.txt"
        printf '%s\n' "$exported" >"$prefix/exported.txt"
        diff "$prefix/declared.txt" "$prefix/exported.txt"
        exit 1
    fi
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
