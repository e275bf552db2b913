#!/usr/bin/env bash
# The memory an input costs platelocate-batch: the peak resident memory (/usr/bin/time -v) of a
# run over one missing path, and over COUNT of them on standard input, as paths in one folder
# (photo_1.jpg, photo_2.jpg, ...) and as names that share nothing (32 random hex digits); then the
# bytes per input above the run of one. Missing files cost no decoding, so what is measured is
# the list held, the workers and the lines written.
#
#   bench/inputs_memory.sh [BATCH [COUNT]]   (default build/platelocate-batch, 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
batch=${1:-build/platelocate-batch}
count=${2:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peak_kb() { # the peak resident memory in KB of the batch over the list in $1
    # every path is missing: the batch exits with 1, as it should
    /usr/bin/time -v -o "$work/time" "$batch" --no-progress - <"$1" >/dev/null 2>&1 || true
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time"
}

echo "$work/missing/photo_0.jpg" >"$work/one"
seq "$count" | sed "s|^|$work/missing/photo_|; s|\$|.jpg|" >"$work/folder"
od -An -vtx1 -N $((count * 16)) /dev/urandom | tr -d ' \n' | fold -w 32 |
    sed 's|$|.jpg|' >"$work/random"
base=$(peak_kb "$work/one")
printf '%-34s %10s %16s\n' "List" "Peak (MB)" "Bytes per input"
printf '%-34s %10.1f %16s\n' "1 missing path" "$(echo "$base / 1024" | bc -l)" "-"
for list in folder random; do
    kb=$(peak_kb "$work/$list")
    name="$count paths, $( [ $list = folder ] && echo 'one folder' || echo 'random names')"
    printf '%-34s %10.1f %16.1f\n' "$name ($(($(wc -c <"$work/$list") / count)) B a line)" \
        "$(echo "$kb / 1024" | bc -l)" "$(echo "($kb - $base) * 1024 / $count" | bc -l)"
done
