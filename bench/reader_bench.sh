#!/usr/bin/env bash
# The plate reader against Tesseract (Debian's tesseract-ocr: one line of text, --psm 7, only
# A-Z and 0-9 allowed) on the ground-truth plates of ../shared/data/photos: plates read exactly
# per set, and the time per plate on one thread.
#
#   bench/reader_bench.sh [OPTION]...   (passed to platelocate_reader_bench: --model FILE,
#                                        --repeat N)
#
# Builds a Release tree in build-bench/ (PLATELOCATE_BENCH_BUILD overrides) through
# tools/setup.sh first, which also installs Tesseract: the comparison only, nothing else uses
# it. It reads the same plates from pictures the benchmark writes (gray, 48 pixels high, the
# box widened as the reader widens it), all of a set in one process, so that its start-up is
# shared.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLATELOCATE_BENCH_BUILD:-build-bench}
photos=$PWD/../shared/data/photos
if [ ! -d "$photos" ]; then
    echo "No ../shared/data/photos: nothing to measure."
    exit 0
fi

tools/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DPLATELOCATE_BENCH=ON -DPLATELOCATE_TESTS=OFF \
    >/dev/null
crops=$(mktemp -d "${TMPDIR:-/tmp}/platelocate-reader-bench.XXXXXX")
trap 'rm -rf "$crops"' EXIT

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "Plate reader: $(nproc) cores, $cpu"
"$build/bench/platelocate_reader_bench" "$@" --crops "$crops" "$photos"

echo
if ! command -v tesseract >/dev/null; then
    echo "No tesseract: install Debian's tesseract-ocr to compare."
    exit 0
fi
echo "Tesseract $(tesseract --version 2>&1 | head -1 | cut -d' ' -f2), --psm 7, A-Z and 0-9," \
     "one process per set, one thread:"
echo
echo "| Set | Plates | Exact | O as 0 | ms per plate |"
echo "|---|---|---|---|---|"
for set_dir in "$crops"/*/; do
    set=$(basename "$set_dir")
    awk '{ print dir $1 }' dir="$set_dir" "$set_dir/truth.txt" >"$set_dir/list.txt"
    start=$(date +%s%N)
    OMP_THREAD_LIMIT=1 tesseract "$set_dir/list.txt" stdout --psm 7 \
        -c tessedit_char_whitelist=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \
        >"$set_dir/read.txt" 2>/dev/null
    end=$(date +%s%N)
    /usr/bin/python3 bench/tesseract_score.py "$set" "$set_dir/truth.txt" "$set_dir/read.txt" \
        "$(( (end - start) / 1000 ))"
done
