#!/usr/bin/env bash
# How fast platelocate-batch writes a redacted 1280 x 720 video against how fast it analyses
# every frame of it: a 900-frame clip at 30 frames a second, panning over the sample photograph
# enlarged (or over the 1280 x 720 br/AYO9034.jpg of ../shared/data/photos when it is there),
# made in a scratch folder; for each method the median of three runs of
#   platelocate-batch --method M --video clip.mp4                 (analysis only)
#   platelocate-batch --method M --redact DIR --video clip.mp4    (analysis and copy)
# in frames a second, and their ratio.
#
#   bench/redact_video.sh [BUILD]   (default build-bench, made as a Release tree first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ "$#" -eq 0 ]; then
    tools/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DPLATELOCATE_BENCH=ON \
        -DPLATELOCATE_TESTS=OFF >/dev/null
fi
batch=$PWD/$build/platelocate-batch
scratch=$(mktemp -d /tmp/platelocate-redact-video.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
source=examples/sample.jpg
[ -f ../shared/data/photos/br/AYO9034.jpg ] && source=../shared/data/photos/br/AYO9034.jpg
/usr/bin/python3 - "$source" "$scratch/clip.mp4" <<'PY'
import sys
import cv2
import numpy as np
picture = cv2.resize(cv2.imread(sys.argv[1], cv2.IMREAD_COLOR), (1600, 900),
                     interpolation=cv2.INTER_CUBIC)
writer = cv2.VideoWriter(sys.argv[2], cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"mp4v"), 30.0,
                         (1280, 720))
for i in range(900):
    x = int(160 + 150 * np.sin(i / 40.0))
    y = int(90 + 80 * np.cos(i / 55.0))
    writer.write(np.ascontiguousarray(picture[y:y + 720, x:x + 1280]))
writer.release()
PY

seconds() { # the median wall time of three runs of the command
    for _ in 1 2 3; do
        rm -rf "$scratch/out"
        /usr/bin/time -f %e "$@" >/dev/null 2>>"$scratch/times" || true
        tail -1 "$scratch/times"
    done | sort -n | sed -n 2p
}
echo "900 frames of 1280 x 720, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
printf '%-8s %22s %22s %7s\n' method "analysis (frames/s)" "with copy (frames/s)" ratio
for method in edges learned; do
    plain=$(seconds "$batch" --no-progress --method "$method" --video "$scratch/clip.mp4")
    copy=$(seconds "$batch" --no-progress --method "$method" --redact "$scratch/out" \
        --video "$scratch/clip.mp4")
    awk -v m="$method" -v a="$plain" -v b="$copy" \
        'BEGIN { printf "%-8s %14.1f (%5.2f s) %14.1f (%5.2f s) %7.2f\n", m, 900 / a, a, 900 / b, b, a / b }'
done
