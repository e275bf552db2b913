#!/usr/bin/env bash
# Runs the program headless on every photograph of a folder and prints, per photograph, a
# digest of its console output, exit status and every file it wrote. Two snapshots taken
# before and after a change must be identical:
#   tools/snapshot_runs.sh build/platelocate ../shared/data/photos > before.txt
set -euo pipefail
program=$(realpath "$1")
photos=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export program work
find "$photos" -type f \( -name '*.jpg' -o -name '*.png' \) | sort |
    xargs -P "$(nproc)" -I{} bash -c '
        photo=$1
        dir=$(mktemp -d -p "$work")
        cd "$dir"
        ln -s "$photo" "photo.${photo##*.}"   # stage files of the photograph land here
        env -u DISPLAY "$program" "photo.${photo##*.}" out.jpg >stdout 2>stderr
        echo "status $?" >>stdout
        sum=$(find . -type f -newer "photo.${photo##*.}" -o -type f -name "std*" | sort | xargs md5sum | md5sum | cut -c1-32)
        echo "$(basename "$photo") $sum $(grep -c "Group" stdout || true)"
        rm -rf "$dir"
    ' _ {} | sort
