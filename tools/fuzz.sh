#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer, UndefinedBehaviorSanitizer,
# warnings as errors), replays every kept regression input, then runs all targets side by side
# for FUZZ_SECONDS each (default 60), seeded from a copy of tests/fuzz/corpus so the repository
# is left as it is. Exits non-zero when any target fails and names the input that made it fail.
#
#   tools/fuzz.sh                      # about a minute
#   FUZZ_SECONDS=600 tools/fuzz.sh     # longer
#   FUZZ_TARGETS="fuzz_names" tools/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-fuzz_analysis fuzz_names fuzz_loading fuzz_model_contract})
build=build-fuzz

CC=clang CXX=clang++ tools/setup.sh "$build" -DPLATELOCATE_FUZZ=ON -DPLATELOCATE_SANITIZE=ON \
    -DPLATELOCATE_TESTS=OFF -DPLATELOCATE_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1:allocator_may_return_null=0
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Per target: the longest input, and the memory a run may take. A photograph that declares
# more than the size limit must be refused before it is allocated, so the loading target runs
# with a malloc limit below the smallest such image.
options() {
    case $1 in
    fuzz_analysis) echo "-max_len=16384 -rss_limit_mb=2048" ;;
    fuzz_names) echo "-max_len=512 -rss_limit_mb=2048" ;;
    fuzz_loading) echo "-max_len=65536 -rss_limit_mb=2048 -malloc_limit_mb=128" ;;
    fuzz_model_contract) echo "-max_len=16384 -rss_limit_mb=2048" ;;
    esac
}

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/platelocate-fuzz.XXXXXX")
# the image library decodes some formats from memory through a temporary file, and leaves it
# behind when the decode fails: keep those with the run's other work files
mkdir -p "$run_dir/opencv-temp"
export OPENCV_TEMP_PATH=$run_dir/opencv-temp
status=0

echo "== replaying kept regression inputs"
for target in "${targets[@]}"; do
    for input in tests/fuzz/regressions/"$target"/*; do
        [ -e "$input" ] || continue
        log=$run_dir/replay-$target-$(basename "$input").log
        # shellcheck disable=SC2046
        if ! "$build/tests/fuzz/$target" $(options "$target") "$input" >"$log" 2>&1; then
            echo "FAIL $target: $input fails again (log: $log)"
            grep -E 'ERROR|property failed|runtime error|Assertion' "$log" | head -n 3
            status=1
        fi
    done
done

echo "== fuzzing ${targets[*]} for ${seconds}s each (work files in $run_dir)"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$run_dir/$target/corpus" "$run_dir/$target/artifacts"
    cp -r tests/fuzz/corpus/"$target"/. "$run_dir/$target/corpus/"
    # shellcheck disable=SC2046
    "$build/tests/fuzz/$target" $(options "$target") -max_total_time="$seconds" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$run_dir/$target/artifacts/" \
        "$run_dir/$target/corpus" >"$run_dir/$target.log" 2>&1 &
    pids+=($!)
done

for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_dir/$target.log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run_dir/$target.log")
        echo "ok   $target: ${runs:-?} runs, ${speed:-?} exec/s"
        continue
    fi
    status=1
    echo "FAIL $target (log: $run_dir/$target.log)"
    grep -E 'ERROR|property failed|runtime error|^    #[0-9]' "$run_dir/$target.log" | head -n 40
    for artifact in "$run_dir/$target/artifacts"/*; do
        [ -e "$artifact" ] || continue
        echo "reproducer: $artifact"
        echo "  replay:   $build/tests/fuzz/$target $artifact"
        echo "  keep it:  cp $artifact tests/fuzz/regressions/$target/"
    done
done

if [ $status -eq 0 ]; then
    rm -rf "$run_dir"
fi
exit $status
