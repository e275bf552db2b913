#!/usr/bin/env bash
# Two training iterations on four photographs, then the C++ detector loads the exported model
# and runs on the sample photograph. Exits 77 (skipped) without train/train.py, without
# Debian's torch or without ../shared/data/train.
#
#   tests/learned/train_smoke.sh SOURCE_DIR LEARNED_TESTS_BINARY
set -euo pipefail
source_dir=$1
tests=$2
python=/usr/bin/python3
data=$source_dir/../shared/data/train

if [ ! -f "$source_dir/train/train.py" ]; then
    echo "skipped: no train/train.py in this checkout"
    exit 77
fi
if ! "$python" -c "import torch" 2>/dev/null; then
    echo "skipped: $python cannot import torch (Debian's python3-torch)"
    exit 77
fi
if [ ! -d "$data" ]; then
    echo "skipped: no ../shared/data/train beside the checkout"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/platelocate-train-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$source_dir"
OMP_NUM_THREADS=2 "$python" train/train.py --data "$data" --out "$work" --iterations 2 \
    --limit-photos 4 --bank 4 --threads 2
[ -f "$work/plates.onnx" ] || { echo "training wrote no $work/plates.onnx" >&2; exit 1; }
output=$(PLATELOCATE_SMOKE_MODEL=$work/plates.onnx "$tests" --gtest_filter='TrainedModelSmoke.*')
echo "$output"
# the test skips itself without the model; here it must have run
grep -q '^\[  PASSED  \] 1 test' <<<"$output"
