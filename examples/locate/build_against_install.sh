#!/usr/bin/env bash
# Installs a build of platelocate under a fresh prefix, builds this example against it, once
# through find_package(platelocate) and once through pkg-config, and runs both on the sample.
#
#   examples/locate/build_against_install.sh BUILD_DIR [CXX_FLAGS]
#
# CXX_FLAGS go to the compiler and the linker alike (a sanitizer build needs its flags here).
set -euo pipefail
build=$(cd "$1" && pwd)
flags=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in include/platelocate/platelocate.hpp include/platelocate/detector.hpp \
    include/platelocate/locator.hpp; do
    [ -f "$work/prefix/$file" ] || { echo "not installed: $file" >&2; exit 1; }
done

expected=$'sample.jpg: 800 x 600, 1 plate\n Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600'

# The learned detector with a given model (the tiny untrained one of the tests: its boxes mean
# nothing) links OpenCV's dnn through the package; with the installed default model, when the
# repository has one, a program under PREFIX/bin finds it in PREFIX/share/platelocate.
check_learned() {
    local program=$1 out
    shift
    out=$(cd "$here/.." && "$@" "$program" --learned \
        --model "$here/../../tests/learned/data/tiny_plates.onnx" sample.jpg)
    case $out in
    "sample.jpg: 800 x 600, "*) ;;
    *) printf '%s --learned printed:\n%s\n' "$program" "$out" >&2; return 1 ;;
    esac
    if [ -f "$work/prefix/share/platelocate/plates.onnx" ]; then
        cp "$program" "$work/prefix/bin/locate-learned"
        out=$(cd "$here/.." &&
            env -u PLATELOCATE_MODEL "$@" "$work/prefix/bin/locate-learned" --learned sample.jpg)
        case $out in
        "sample.jpg: 800 x 600, "*) ;;
        *)
            printf 'with the installed model, %s printed:\n%s\n' "$program" "$out" >&2
            return 1
            ;;
        esac
    fi
}

# CMake, with the warnings a careful user turns on: the public header must stay clean
cmake -S "$here" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null
actual=$(cd "$here/.." && "$work/cmake/locate" sample.jpg)
if [ "$actual" != "$expected" ]; then
    printf 'find_package build printed:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
    exit 1
fi
check_learned "$work/cmake/locate"

# pkg-config
pc=$(find "$work/prefix" -name platelocate.pc)
[ -n "$pc" ] || { echo "no platelocate.pc installed" >&2; exit 1; }
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 $flags "$here/locate.cpp" -o "$work/locate-pc" \
    $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs platelocate)
# a shared build is found at run time through the library path, as pkg-config sets no rpath
libdir=$(dirname "$(dirname "$pc")")
actual=$(cd "$here/.." && LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$work/locate-pc" sample.jpg)
if [ "$actual" != "$expected" ]; then
    printf 'pkg-config build printed:\n%s\nexpected:\n%s\n' "$actual" "$expected" >&2
    exit 1
fi
check_learned "$work/locate-pc" env LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
echo "installed package: find_package and pkg-config builds print the sample's plate"
