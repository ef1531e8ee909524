#!/bin/sh
# A user's C program against the library as a plain `cmake --install` leaves it in a prefix of
# its own: built with pkg-config (shared, then --static into a program that needs no library
# at run time) and with find_package(vorkal) from a project that knows only C (vorkal::vorkal
# and vorkal::vorkal_static); each program round-trips a file.
# consumer-test.sh BUILD SOURCE LIBDIR CMAKE GENERATOR CC
set -eu
build="$1" source="$2" libdir="$3" cmake="$4" generator="$5" cc="$6"
if ! command -v pkg-config >/dev/null; then
    echo "skipped: no pkg-config"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
[ -f "$prefix/$libdir/pkgconfig/vorkal.pc" ] || fail "no $libdir/pkgconfig/vorkal.pc in the prefix"
seq 1 3000 >"$work/input.txt"
roundtrip() { # program: the container and the restored file go into the work folder
    "$@" -2 "$work/input.txt" "$work/out.vkl" "$work/back.txt" >/dev/null || fail "$*"
    cmp -s "$work/input.txt" "$work/back.txt" || fail "$*: restored bytes differ"
    rm "$work/out.vkl" "$work/back.txt"
}

# Only this prefix's vorkal.pc, whatever the system has.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
cflags="$(pkg-config --cflags vorkal | xargs)" # pkgconf ends it with a space
[ "$cflags" = "-I$prefix/include" ] || fail "pkg-config --cflags vorkal: '$cflags', not -I$prefix/include"
"$cc" -std=c99 -Wall -Werror "$source/examples/roundtrip.c" $(pkg-config --cflags --libs vorkal) \
    -o "$work/shared" || fail "cc with pkg-config --libs vorkal"
LD_LIBRARY_PATH="$prefix/$libdir" roundtrip "$work/shared"
"$cc" -std=c99 -Wall -Werror -static "$source/examples/roundtrip.c" $(pkg-config --static --cflags --libs vorkal) \
    -o "$work/static" || fail "cc -static with pkg-config --static --libs vorkal"
roundtrip "$work/static"
echo "ok: pkg-config vorkal, shared and --static"

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C)
find_package(vorkal 0 REQUIRED)
foreach(Target vorkal vorkal_static)
    add_executable(roundtrip_${Target} ${VORKAL_SOURCE}/examples/roundtrip.c)
    target_link_libraries(roundtrip_${Target} PRIVATE vorkal::${Target})
endforeach()
CMAKE
"$cmake" -S "$work/project" -B "$work/project/build" -G "$generator" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" -DVORKAL_SOURCE="$source" ||
    fail "configure a C project with find_package(vorkal)"
"$cmake" --build "$work/project/build" || fail "build a C project with vorkal::vorkal and vorkal::vorkal_static"
roundtrip "$work/project/build/roundtrip_vorkal" # the imported target brings the library's path
roundtrip "$work/project/build/roundtrip_vorkal_static"
echo "ok: find_package(vorkal) from a C project, vorkal::vorkal and vorkal::vorkal_static"
