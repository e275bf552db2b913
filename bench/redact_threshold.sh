#!/usr/bin/env bash
# The learned method's minimum score for redaction: per set of ../shared/data/photos and of its
# harder copies (half size, dark, blurred; bench/transform_photos.py writes them in a scratch
# folder), the share of the plates covered and of the picture covered at every candidate score,
# and the score chosen (see bench/redact_threshold.cpp). Rerun it on every new model.
#
#   bench/redact_threshold.sh [OPTION]...   (passed on: --model FILE, --margin M, --share S,
#                                            --jobs N)
#
# Builds a Release tree in build-bench/ (PLATELOCATE_BENCH_BUILD overrides) through
# tools/setup.sh first; PLATELOCATE_VALIDATION names the scratch folder (default
# /tmp/platelocate-validation, made anew).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${PLATELOCATE_BENCH_BUILD:-build-bench}
photos=$PWD/../shared/data/photos
scratch=${PLATELOCATE_VALIDATION:-/tmp/platelocate-validation}
if [ ! -d "$photos" ]; then
    echo "No ../shared/data/photos: nothing to measure."
    exit 0
fi

tools/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DPLATELOCATE_BENCH=ON -DPLATELOCATE_TESTS=OFF \
    >/dev/null
rm -rf "$scratch"
/usr/bin/python3 bench/transform_photos.py "$photos" "$scratch"
"$build/bench/platelocate_redact_threshold" "$@" "$photos" "$scratch"
