#!/usr/bin/env bash
# Every test: builds platelocate twice (a normal build, and one with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors in both) and runs the whole suite on each.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# the project's own sources keep the project's clang-format style: checked first, as it is quick
echo "== format"
git ls-files -z '*.cpp' '*.h' '*.hpp' | grep -zv -e '^tests/fuzz/corpus/' -e '^tests/fuzz/regressions/' |
    xargs -0 clang-format --dry-run --Werror
tools/setup.sh build -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
tools/setup.sh build-asan -DPLATELOCATE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
for dir in build build-asan; do
    echo "== tests in $dir"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 900 || status=1
done
# every fuzz target for a bounded time, seeded from the kept corpus, after replaying every kept
# regression input
if [ "${FUZZ_SECONDS:-60}" != 0 ]; then
    echo "== fuzzing"
    FUZZ_SECONDS=${FUZZ_SECONDS:-60} tools/fuzz.sh || status=1
fi
exit $status
