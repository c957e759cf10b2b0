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
#   install_test.sh own_names    PKG_CONFIG PREFIX LIBDIR WORK CONSUMER_DIR CXX CFLAGS LDFLAGS PYTHON
#   install_test.sh examples     CMAKE PKG_CONFIG PREFIX LIBDIR DOCDIR WORK CC CFLAGS LDFLAGS PYTHON
#   install_test.sh manuals      PREFIX MANDIR INCLUDEDIR SOURCE_DIR VERSION
#   install_test.sh exports      PREFIX LIBDIR INCLUDEDIR SOVERSION
#   install_test.sh archive_names ARCHIVE HEADER
#   install_test.sh standalone   CMAKE SOURCE_DIR WORK CC CXX LIBDIR INCLUDEDIR MANDIR DOCDIR PYTHON
#
# CFLAGS and LDFLAGS are single arguments, split at blanks. Nothing here
# runs with LD_LIBRARY_PATH but what the README says needs it: a program
# built through CMake, or linked with the run-time path that the README
# gives for pkg-config, finds the shared library by itself.
set -eu
unset LD_LIBRARY_PATH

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

# The consumer's line of versions: the installed header's and the installed
# library's, each the version that the package's files give.
check_versions() {
    said=$1 version=$2
    if [ "$said" != "gifwriter $version, library $version" ]; then
        echo "FAIL the consumer says '$said', the package is version $version"
        exit 1
    fi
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

# Configures, builds and runs the consumer against the CMake package in
# PREFIX alone.
consumer_from_package() {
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
    version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
        "$prefix/$libdir/cmake/GifWriter/GifWriterConfigVersion.cmake")
    check_loads_from "$work/consumer" "$prefix/$libdir"
    check_versions "$("$work/consumer" "$work/consumer.gif")" "$version"
    check_decodes "$python" "$work/consumer.gif"
}

# Every relative link of the README installed in a directory leads to a
# file installed beside it.
check_links() {
    linkdir=$1
    links=$(grep -o '](\([^)#]*\))' "$linkdir/README.md" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:' || true)
    [ -n "$links" ] || { echo "FAIL no links found in $linkdir/README.md"; exit 1; }
    for link in $links; do
        [ -f "$linkdir/$link" ] || { echo "FAIL the README links $link, not installed in $linkdir"; exit 1; }
    done
}

# The names of the header's declarations marked for export.
declared_names() {
    sed -n 's/^GIFWRITER_API .*[ *]\([A-Za-z0-9_]*\)[[(;].*/\1/p' "$1" | sort
}

# The files below PREFIX, one a line, against the list expected.
check_files() {
    prefix=$1 expected=$2
    got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
    if [ "$got" != "$(printf '%s\n' "$expected" | sort)" ]; then
        echo "FAIL installed below $prefix:"
        echo "$got"
        echo "expected:"
        echo "$expected"
        exit 1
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
    cmp "$source/NEWS" "$prefix/$docdir/NEWS"
    # The installed README's links lead to what they name.
    grep -q '](docs/writer-choices.md)' "$prefix/$docdir/README.md"
    cmp "$source/docs/writer-choices.md" "$prefix/$docdir/docs/writer-choices.md"
    check_links "$prefix/$docdir"
    check_links "$prefix/$docdir/examples"
    for example in animation.c memory_sink.c CMakeLists.txt README.md images/animation.gif \
        images/memory_sink.gif; do
        cmp "$source/examples/$example" "$prefix/$docdir/examples/$example"
    done
    ;;
find_package)
    consumer_from_package "$@"
    ;;
pkg_config | own_tables | own_names)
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
    # library must not read. own_names: a C++ program with functions named
    # as the writer's internal ones, which must link with the static library
    # and never be called by it.
    case $mode in
    pkg_config) source=$consumer/consumer.c std=-std=c99 ;;
    own_tables) source=$consumer/own_tables.c std=-std=c99 ;;
    own_names) source=$consumer/own_names.cpp std=-std=c++17 ;;
    esac
    # pkg-config names no run-time path: the program is linked with one, as
    # the README says, for a library outside the system's directories.
    # shellcheck disable=SC2086 # the flag lists are meant to be split
    "$cc" $std $cflags "$source" -o "$work/consumer" $ldflags \
        $("$pkgconfig" --cflags --libs gifwriter) -Wl,-rpath,"$("$pkgconfig" --variable=libdir gifwriter)"
    check_loads_from "$work/consumer" "$prefix/$libdir"
    said=$("$work/consumer" "$work/consumer.gif")
    if [ "$mode" = pkg_config ]; then
        check_versions "$said" "$("$pkgconfig" --modversion gifwriter)"
    fi
    check_decodes "$python" "$work/consumer.gif"
    ;;
manuals)
    # The manual pages in section 3 as they stand in the sources, each of
    # this version, clean under mandoc's lint at every level; every name
    # that the header exports shows a page whose NAME section gives it, as
    # man(1) finds it in the prefix.
    prefix=$1 mandir=$2 includedir=$3 source=$4 version=$5
    man3=$prefix/$mandir/man3
    for page in "$source"/docs/man3/*.3; do
        cmp "$page" "$man3/$(basename "$page")"
        if [ "$(sed -n '1s/^\.TH [^ ]* 3 [^ ]* "\([^"]*\)".*/\1/p' "$page")" != "gifwriter $version" ]; then
            echo "FAIL $page: $(head -1 "$page"), not of gifwriter $version"
            exit 1
        fi
    done
    (cd "$prefix/$mandir" && mandoc -T lint -W all man3/*.3)
    names=$(declared_names "$prefix/$includedir/gifwriter.h")
    [ -n "$names" ] || { echo "FAIL no names declared in the installed header"; exit 1; }
    for name in $names; do
        found=$(MANPATH= man -M "$prefix/$mandir" -w 3 "$name") ||
            { echo "FAIL man 3 $name finds no page in $man3"; exit 1; }
        case $found in
        "$man3"/*) ;;
        *) echo "FAIL man 3 $name finds '$found', not a page in $man3"; exit 1 ;;
        esac
        # Without the overstrikes of bold, on one line.
        shown=$(mandoc -T ascii -O width=1000 "$found" | sed "s/.$(printf '\b')//g" | sed -n '/^NAME/{n;p;q;}')
        case ", $(printf '%s' "$shown" | sed 's/^ *//; s/ - .*//')," in
        *", $name,"*) ;;
        *) echo "FAIL man 3 $name shows the page of '$shown'"; exit 1 ;;
        esac
    done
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
    declared=$(declared_names "$prefix/$includedir/gifwriter.h")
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
archive_names)
    # The archive defines no global name but the header's, and internal
    # ones in the writer's namespace: a program's own functions of the same
    # names would otherwise clash with them or, worse, take their place.
    # Weak definitions (inline functions the compiler kept) are merged
    # rather than clashing; the sanitizers' names belong to the build.
    archive=$1 header=$2
    declared=$(declared_names "$header")
    defined=$(nm --defined-only --extern-only "$archive" | awk 'NF == 3 && $2 !~ /^[VWvw]$/ {print $3}' |
        grep -v -E '^_*(asan|odr_asan|ubsan|sanitizer|sancov)' | sort -u)
    outside=$(printf '%s\n' "$defined" | grep -v -x -F "$declared" |
        c++filt | grep -v '^gifwriter_internal::' || true)
    if [ -z "$defined" ] || [ -n "$outside" ]; then
        echo "FAIL $archive defines global names outside the header and the writer's namespace:"
        printf '%s\n' "$outside"
        exit 1
    fi
    missing=$(printf '%s\n' "$declared" | grep -v -x -F "$defined" || true)
    if [ -n "$missing" ]; then
        echo "FAIL $archive lacks names that the header declares: $missing"
        exit 1
    fi
    ;;
examples)
    # The installed examples, built from the installed copy as the README
    # says: with CMake against the prefix (and installed, keeping the
    # library's directory as their run-time path), and with pkg-config and a
    # run-time path. Pillow decodes what they write.
    cmake=$1 pkgconfig=$2 prefix=$3 libdir=$4 docdir=$5 work=$6 cc=$7 cflags=$8 ldflags=$9
    shift 9
    python=$1
    examples=$prefix/$docdir/examples
    rm -rf "$work"
    "$cmake" -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
        -DCMAKE_INSTALL_RPATH_USE_LINK_PATH=ON
    "$cmake" --build "$work/cmake"
    "$cmake" --install "$work/cmake" --prefix "$work/installed"
    PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    export PKG_CONFIG_PATH
    # shellcheck disable=SC2086 # the flag lists are meant to be split
    "$cc" -std=c99 $cflags "$examples/memory_sink.c" -o "$work/memory_sink" $ldflags \
        $("$pkgconfig" --cflags --libs gifwriter) -Wl,-rpath,"$("$pkgconfig" --variable=libdir gifwriter)"
    # Each writes the picture that the installed README shows.
    for run in "cmake/gif_animation animation 32x16 2 animation" \
        "cmake/gif_memory_sink memory_sink 256x64 1 memory_sink" \
        "installed/bin/gif_animation animation_installed 32x16 2 animation" \
        "memory_sink memory_sink_pc 256x64 1 memory_sink"; do
        # shellcheck disable=SC2086 # the fields are meant to be split
        set -- $run
        check_loads_from "$work/$1" "$prefix/$libdir"
        "$work/$1" "$work/$2.gif" >/dev/null
        cmp "$examples/images/$5.gif" "$work/$2.gif"
        "$python" - "$work/$2.gif" "$3" "$4" <<'EOF'
import sys
from PIL import Image

im = Image.open(sys.argv[1])
got = ("%dx%d" % im.size, getattr(im, "n_frames", 1))
if got != (sys.argv[2], int(sys.argv[3])):
    sys.exit("FAIL %s: %r, expected %s in %s frames" % (sys.argv[1], got, sys.argv[2], sys.argv[3]))
EOF
    done
    ;;
standalone)
    # A library user's machine: a compiler and CMake, no GoogleTest. Every
    # prefix that could hold it is hidden from the configure, which then
    # builds no test and says so; nothing the build compiles or links may
    # name GoogleTest. Asked for, the tests make the configure fail.
    cmake=$1 source=$2 work=$3 cc=$4 cxx=$5 libdir=$6 includedir=$7 mandir=$8 docdir=$9
    shift 9
    python=$1
    rm -rf "$work"
    mkdir -p "$work"
    build=$work/build
    hidden="/usr;/usr/local;/"
    configure() {
        dir=$1
        shift
        "$cmake" -S "$source" -B "$dir" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
            -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_IGNORE_PREFIX_PATH="$hidden" "$@"
    }
    configure "$build" >"$work/configure.log"
    if [ "$(grep -c 'tests are not built' "$work/configure.log")" != 1 ] ||
        ! grep -q 'GoogleTest not found' "$work/configure.log"; then
        echo "FAIL the configure did not say once that it skips the tests for want of GoogleTest:"
        cat "$work/configure.log"
        exit 1
    fi
    if configure "$work/insisting" -DMAD2GIF_TESTS=ON >"$work/insisting.log" 2>&1 ||
        ! grep -q 'Could NOT find GTest' "$work/insisting.log"; then
        echo "FAIL -DMAD2GIF_TESTS=ON configured without GoogleTest:"
        cat "$work/insisting.log"
        exit 1
    fi
    # The README's library-only configure leaves the tests out without
    # looking for GoogleTest, which this machine may well have.
    "$cmake" -S "$source" -B "$work/library_only" -DCMAKE_BUILD_TYPE=Release -DMAD2GIF_TESTS=OFF \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$work/library_only.log"
    if ! grep -q 'tests are not built: MAD2GIF_TESTS is OFF' "$work/library_only.log" ||
        grep -q -i gtest "$work/library_only/CMakeCache.txt"; then
        echo "FAIL -DMAD2GIF_TESTS=OFF did not leave the tests out:"
        cat "$work/library_only.log"
        exit 1
    fi
    "$cmake" --build "$build" --parallel 4
    # The compile and link lines of every target (the configure itself has
    # looked for GoogleTest, and its cache and inputs say so).
    named=$(find "$build" -path '*.dir/*' \( -name flags.make -o -name link.txt -o -name build.make \) \
        -exec grep -li gtest {} + || true)
    if [ -n "$named" ]; then
        echo "FAIL the build names GoogleTest in: $named"
        exit 1
    fi

    library=$work/library converter=$work/converter
    "$cmake" --install "$build" --component library --prefix "$library"
    "$cmake" --install "$build" --component converter --prefix "$converter"
    docs="$docdir/LICENSE
$docdir/NEWS
$docdir/README.md
$docdir/docs/writer-choices.md
$docdir/docs/performance.md
$docdir/docs/images/sample-page.png"
    check_files "$library" "$includedir/gifwriter.h
$libdir/libgifwriter.a
$libdir/cmake/GifWriter/GifWriterConfig.cmake
$libdir/cmake/GifWriter/GifWriterConfigVersion.cmake
$libdir/cmake/GifWriter/GifWriterTargets.cmake
$libdir/cmake/GifWriter/GifWriterTargets-release.cmake
$libdir/pkgconfig/gifwriter.pc
$mandir/man3/gifwriter.3
$mandir/man3/gifCreate.3
$mandir/man3/gifScreenDescriptor.3
$mandir/man3/gifWritePixels.3
$mandir/man3/gifWriteExtension.3
$mandir/man3/gifGetError.3
$docdir/examples/CMakeLists.txt
$docdir/examples/README.md
$docdir/examples/animation.c
$docdir/examples/memory_sink.c
$docdir/examples/images/animation.gif
$docdir/examples/images/memory_sink.gif
$docs"
    check_files "$converter" "bin/mad2gif
$mandir/man1/mad2gif.1
$docs"
    check_links "$library/$docdir"
    check_links "$converter/$docdir"
    consumer_from_package "$cmake" "$library" "$libdir" "$work/consumer" \
        "$source/tests/install/consumer" "$cc" "" "" "$python"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
