#!/usr/bin/env bash
# The goldens of the shared photographs: runs the program headless on every photograph of each
# set (eu, us, br) and writes OUT/<set>.txt with, per photograph, its exit status, its console
# output and a digest of every file the run wrote. Review the difference when they change:
#   tools/make_goldens.sh build/platelocate ../shared/data/photos tests/goldens
# With --check, writes them into a scratch folder and compares with OUT instead; exits 77 (a
# skipped test) when the photographs are absent.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
if [ $# -ne 3 ]; then
    echo "usage: $0 [--check] PROGRAM PHOTOS OUT" >&2
    exit 2
fi
program=$(realpath "$1")
if [ ! -d "$2" ]; then
    echo "no photographs at $2: skipped"
    exit 77
fi
photos=$(realpath "$2")
out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
target=$out
[ $check = 1 ] && target=$work/goldens
mkdir -p "$target"
export program work

for set in eu us br; do
    [ -d "$photos/$set" ] || continue
    find "$photos/$set" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.png' \) | LC_ALL=C sort |
        xargs -P 5 -I{} bash -c '
            photo=$1
            name=$(basename "$photo")
            dir=$(mktemp -d -p "$work")
            cd "$dir"
            # the run writes beside its photograph: reach it through a link in the scratch folder
            ln -s "$photo" "photo.${photo##*.}"
            status=0
            env -u DISPLAY "$program" "photo.${photo##*.}" out.jpg >../"$name.stdout" 2>../"$name.stderr" || status=$?
            {
                echo "== $name status $status"
                sed "s/^/out: /" ../"$name.stdout"
                sed "s/^/err: /" ../"$name.stderr"
                find . -type f ! -name "photo.*" | LC_ALL=C sort | while read -r file; do
                    echo "file ${file#./} $(md5sum <"$file" | cut -c1-32)"
                done
            } >../"$name.golden"
            rm -rf "$dir" ../"$name.stdout" ../"$name.stderr"
        ' _ {}
    find "$work" -maxdepth 1 -name '*.golden' -print0 | LC_ALL=C sort -z | xargs -0 -r cat \
        >"$target/$set.txt"
    find "$work" -maxdepth 1 -name '*.golden' -delete
done

if [ $check = 1 ]; then
    diff -ru "$out" "$target"
fi
