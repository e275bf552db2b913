#!/usr/bin/env bash
# Speed and memory of platelocate, measured side by side in one run and printed as one table:
#   - whole headless runs of platelocate against platelocate_library_calls (the same library
#     calls and nothing else): median wall time of interleaved runs, and peak memory;
#   - the project's analysis against the library's smoothing and edge passes, in memory
#     (platelocate_analysis_bench, Google Benchmark);
#   - the photograph of the shared set with the most character-shaped components.
# Photographs: about 450 x 390, 1280 x 720 and 1280 x 1280 from ../shared/data/photos (skipped
# with a message when that folder is absent) and a 6000 x 4000 one made here. Every run happens
# in a temporary directory and reaches its photograph through a link there, because a run
# writes files beside its photograph.
#
#   bench/run_bench.sh [RUNS [LARGE_RUNS]]   (defaults: 15 runs each, 5 on 6000 x 4000)
#
# Builds a Release tree in build-bench/ (PLATELOCATE_BENCH_BUILD overrides) through
# tools/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-15}
large_runs=${2:-5}
build=${PLATELOCATE_BENCH_BUILD:-build-bench}
photos=$root/../shared/data/photos

# the tests are not needed here, and a tree without them builds faster
tools/setup.sh "$build" -DCMAKE_BUILD_TYPE=Release -DPLATELOCATE_BENCH=ON -DPLATELOCATE_TESTS=OFF \
    >/dev/null
build=$(cd "$build" && pwd)
program=$build/platelocate
calls=$build/bench/platelocate_library_calls
photo_tool=$build/bench/platelocate_bench_photo
analysis_bench=$build/bench/platelocate_analysis_bench
[ -x "$analysis_bench" ] || analysis_bench=

work=$(mktemp -d "${TMPDIR:-/tmp}/platelocate-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY # headless runs

# Runs a program on the photograph linked as $dir/$name; prints nothing, fails on nothing.
run_in() {
    local dir=$1 name=$2
    shift 2
    cd "$dir"
    "$@" "$name" out >/dev/null 2>&1 || true
    cd "$work"
}

# Links photograph $1 as $2 into a fresh directory $3.
link_photo() {
    rm -rf "$3"
    mkdir -p "$3"
    ln -s "$1" "$3/$2"
}

# True when platelocate completes on the photograph: rough location left a candidate, so it
# made the refinement's file (the library-calls program always makes every call).
completes() {
    link_photo "$1" "photo.${1##*.}" "$work/try"
    run_in "$work/try" "photo.${1##*.}" "$program"
    [ -e "$work/try/photo_AccurateExtraction.jpg" ]
}

median() {
    sort -g | awk '{ v[NR] = $1 }
                   END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

labels=()   # "450x390", ...
sources=()  # what the photograph is
files=()    # its path

if [ -d "$photos" ]; then
    shopt -s nullglob
    shared=("$photos"/*/*.jpg "$photos"/*/*.png)
    shopt -u nullglob
    "$photo_tool" size "${shared[@]}" >"$work/sizes"
    for wanted in "450 390" "1280 720" "1280 1280"; do
        read -r w h <<<"$wanted"
        picked=
        # nearest size first, then by name; the first on which a run completes
        while read -r _ file; do
            if completes "$file"; then
                picked=$file
                break
            fi
        done < <(awk -v w="$w" -v h="$h" '{ d = ($1 - w) ^ 2 + ($2 - h) ^ 2; print d, $3 }' \
                     "$work/sizes" | sort -k1,1g -k2,2 | head -n 10)
        if [ -z "$picked" ]; then
            echo "No photograph near $w x $h on which a run completes; skipped."
            continue
        fi
        size=$(awk -v f="$picked" '$3 == f { print $1 "x" $2 }' "$work/sizes")
        labels+=("$size")
        sources+=("${picked#"$photos"/}")
        files+=("$picked")
    done
else
    echo "No ../shared/data/photos: the real photographs are skipped."
fi

"$build/make_sample" "$work/sample.jpg"
"$photo_tool" enlarge "$work/sample.jpg" "$work/6000x4000.jpg" 6000 4000
labels+=("6000x4000")
sources+=("synthetic (sample scene enlarged)")
files+=("$work/6000x4000.jpg")

# The worst photograph of the shared set for the filters over the component list: the most
# components after the shape test, as a run prints them ("count = N").
worst_file=
worst_count=-1
if [ -d "$photos" ]; then
    echo "Counting components on ${#shared[@]} shared photographs ..."
    for file in "${shared[@]}"; do
        link_photo "$file" "photo.${file##*.}" "$work/scan"
        cd "$work/scan"
        count=$("$program" "photo.${file##*.}" out 2>/dev/null |
                    awk '/^count = / { print $3 }' || true)
        cd "$work"
        if [ -n "$count" ] && [ "$count" -gt "$worst_count" ]; then
            worst_count=$count
            worst_file=$file
        fi
    done
fi

# In memory: each photograph under its label, the worst one as "worst".
analysis_summary=
if [ -n "$analysis_bench" ]; then
    mkdir -p "$work/memory"
    bench_args=()
    for i in "${!files[@]}"; do
        ln -s "${files[$i]}" "$work/memory/${labels[$i]}.${files[$i]##*.}"
        bench_args+=("$work/memory/${labels[$i]}.${files[$i]##*.}")
    done
    if [ -n "$worst_file" ]; then
        ln -s "$worst_file" "$work/memory/worst.${worst_file##*.}"
        bench_args+=("$work/memory/worst.${worst_file##*.}")
    fi
    echo "Timing the analysis in memory ..."
    if "$analysis_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.2 "${bench_args[@]}" >"$work/analysis.txt" 2>&1; then
        analysis_summary=$(sed -n '/^In memory/,$p' "$work/analysis.txt")
    else
        analysis_summary="The in-memory benchmark failed:
$(tail -n 5 "$work/analysis.txt")"
    fi
fi

# Whole runs, interleaved and alternating in order, after one warm-up run of each.
echo "Timing whole runs ..."
declare -A run_median=() run_min=() rss_median=()
for i in "${!files[@]}"; do
    label=${labels[$i]}
    name="$label.${files[$i]##*.}"
    link_photo "${files[$i]}" "$name" "$work/real"
    link_photo "${files[$i]}" "$name" "$work/calls"
    n=$runs
    [ "$label" = 6000x4000 ] && n=$large_runs
    run_in "$work/real" "$name" "$program"
    run_in "$work/calls" "$name" "$calls"
    : >"$work/t_real"
    : >"$work/t_calls"
    for ((k = 0; k < n; ++k)); do
        order=(real calls)
        ((k % 2)) && order=(calls real)
        for which in "${order[@]}"; do
            exe=$program
            [ "$which" = calls ] && exe=$calls
            start=$EPOCHREALTIME
            run_in "$work/$which" "$name" "$exe"
            end=$EPOCHREALTIME
            echo "$start $end" | awk '{ printf "%.6f\n", ($2 - $1) * 1000 }' >>"$work/t_$which"
        done
    done
    run_median[$label,real]=$(median <"$work/t_real")
    run_median[$label,calls]=$(median <"$work/t_calls")
    run_min[$label,real]=$(sort -g "$work/t_real" | head -n 1)
    run_min[$label,calls]=$(sort -g "$work/t_calls" | head -n 1)

    # peak memory: median of five interleaved runs each (it varies by tens of MB from run to
    # run on large photographs, with the allocator's arenas)
    [ -x /usr/bin/time ] || continue
    : >"$work/m_real"
    : >"$work/m_calls"
    for ((k = 0; k < 5; ++k)); do
        for which in real calls; do
            exe=$program
            [ "$which" = calls ] && exe=$calls
            cd "$work/$which"
            /usr/bin/time -f %M -o "$work/rss" "$exe" "$name" out >/dev/null 2>&1 || true
            cd "$work"
            tail -n 1 "$work/rss" >>"$work/m_$which"
        done
    done
    rss_median[$label,real]=$(median <"$work/m_real")
    rss_median[$label,calls]=$(median <"$work/m_calls")
done

echo
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo "platelocate benchmark: $(nproc) cores, $cpu"
echo "Whole headless run: median wall time (ms) of $runs interleaved runs each" \
    "($large_runs on 6000 x 4000);"
echo "min ratio compares the fastest runs, the cost with the least interference from other load:"
printf '%-10s %-42s %11s %13s %7s %7s %8s\n' photograph source platelocate "library calls" \
    ratio target "min ratio"
for i in "${!labels[@]}"; do
    label=${labels[$i]}
    awk -v l="$label" -v s="${sources[$i]}" -v a="${run_median[$label,real]}" \
        -v b="${run_median[$label,calls]}" -v ma="${run_min[$label,real]}" \
        -v mb="${run_min[$label,calls]}" \
        'BEGIN { r = a / b; printf "%-10s %-42s %11.1f %13.1f %7.3f %7s %8.3f\n", l, s, a, b, r,
                 r <= 1.10 ? "ok" : "MISSED", ma / mb }'
done
echo
if [ -x /usr/bin/time ]; then
    echo "Peak memory (max RSS, median of 5 runs), MB:"
    printf '%-10s %11s %13s %7s %7s\n' photograph platelocate "library calls" ratio target
    for label in "${labels[@]}"; do
        awk -v l="$label" -v a="${rss_median[$label,real]}" -v b="${rss_median[$label,calls]}" \
            'BEGIN { r = a / b; t = l == "1280x1280" ? (r <= 1.2 ? "ok" : "MISSED") : "-";
                     printf "%-10s %11.1f %13.1f %7.3f %7s\n", l, a / 1024, b / 1024, r, t }'
    done
else
    echo "No /usr/bin/time (Debian package time): peak memory is not measured."
fi
echo
if [ -n "$analysis_summary" ]; then
    echo "$analysis_summary"
    if [ -n "$worst_file" ]; then
        rough=$(awk '/^RoughLocation\/worst\/real_time_median/ { print $2, $3 }' \
                    "$work/analysis.txt")
        echo
        echo "Most components after the shape test: ${worst_file#"$photos"/}," \
            "count = $worst_count; its rough location takes $rough (median)."
    fi
else
    echo "Google Benchmark is not installed: the in-memory comparison is skipped."
    if [ -n "$worst_file" ]; then
        echo "Most components after the shape test: ${worst_file#"$photos"/}," \
            "count = $worst_count."
    fi
fi
