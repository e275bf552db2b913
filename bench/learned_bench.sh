#!/usr/bin/env bash
# The learned detector against OpenCV's cascade classifier (Debian's
# haarcascade_russian_plate_number.xml, scale factor 1.1, 3 neighbours) and the edge method, on
# the photographs of ../shared/data/photos, one thread each: median time per photograph per set,
# the ratios, recall and precision at IoU 0.5, then each method's peak memory in a run of its
# own.
#
#   bench/learned_bench.sh [OPTION]...   (passed to platelocate_learned_bench: --model FILE,
#                                         --repeat N, --min-score S)
#
# Builds a Release tree in build-bench/ (PLATELOCATE_BENCH_BUILD overrides) through
# tools/setup.sh first. Without a model in the repository, give one with --model or
# PLATELOCATE_MODEL.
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
bench=$build/bench/platelocate_learned_bench

cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "Learned detector, cascade and edge method: $(nproc) cores, $cpu"
"$bench" "$@" "$photos"

echo
echo "Peak memory (max RSS) of a run with one method alone, one run over every photograph:"
for method in learned cascade edges; do
    printf '%-8s ' "$method"
    "$bench" "$@" --methods "$method" --repeat 1 "$photos" | awk -F': ' '/^Peak memory/ { print $2 }'
done
