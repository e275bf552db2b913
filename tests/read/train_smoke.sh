#!/usr/bin/env bash
# A few training iterations of the plate reader on a few photographs, then the C++ reader loads
# the exported model and reads the sample's plate. Exits 77 (skipped) without
# train/read_train.py, without Debian's torch or without ../shared/data/train.
#
#   tests/read/train_smoke.sh SOURCE_DIR READ_TESTS_BINARY
set -euo pipefail
source_dir=$1
tests=$2
python=/usr/bin/python3
data=$source_dir/../shared/data/train

if [ ! -f "$source_dir/train/read_train.py" ]; then
    echo "skipped: no train/read_train.py in this checkout"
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

work=$(mktemp -d "${TMPDIR:-/tmp}/platelocate-reader-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$source_dir"
"$python" train/read_train.py --data "$data" --out "$work" --iterations 2 --self-iterations 1 \
    --limit-photos 8 --threads 2 --workers 1 --batch 8
[ -f "$work/reader.onnx" ] || { echo "training wrote no $work/reader.onnx" >&2; exit 1; }
output=$(PLATELOCATE_SMOKE_READER=$work/reader.onnx "$tests" --gtest_filter='TrainedReaderSmoke.*')
echo "$output"
# the test skips itself without the model; here it must have run
grep -q '^\[  PASSED  \] 1 test' <<<"$output"
