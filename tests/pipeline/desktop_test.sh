#!/usr/bin/env bash
# The real program under a virtual X display with every preview on: waits for each window by
# its title, in the order the run shows them, answers it with a key, and checks the exit status
# and the files left behind. Exit 77 tells CTest the test was skipped.
#   desktop_test.sh PROGRAM SOURCE_DIR PREVIEWS   (PREVIEWS: 1 when the program shows previews)
set -u
program=$(realpath "$1")
source_dir=$2
[ "${3:-1}" = 1 ] || { echo "skipped: the program was built without previews"; exit 77; }
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=
run_pid=
cleanup() {
    [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor. Without
# -noreset it resets whenever its last client leaves (each xdotool call below, each run) and
# refuses connections for a moment: a run starting then finds no display and ends without a
# window.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# On failure: what the run said, how it ended, and what the X server logged.
fail() {
    echo "FAIL: $*"
    if [ -n "$run_pid" ] && ! kill -0 "$run_pid" 2>/dev/null; then
        wait "$run_pid"
        echo "the run's exit status: $?"
        run_pid=
    fi
    echo "--- the run's standard error:"
    cat "$work/stderr" 2>/dev/null
    echo "--- the run's standard output:"
    cat "$work/stdout" 2>/dev/null
    echo "--- the X server's log:"
    cat "$work/xvfb.log"
    exit 1
}

# Waits until the one visible window has the given title, then presses Return in it.
answer() {
    local title=$1 id name
    for _ in $(seq 600); do
        kill -0 "$run_pid" 2>/dev/null || fail "the run ended before window '$title'"
        id=$(xdotool search --onlyvisible --name '.+' 2>/dev/null | tail -n 1)
        if [ -n "$id" ]; then
            name=$(xdotool getwindowname "$id" 2>/dev/null)
            if [ "$name" = "$title" ]; then
                # a moment for the window to take keyboard input after it maps
                sleep 0.3
                # where it lies on the screen and its size: "X Y WIDTH HEIGHT TITLE"
                xwininfo -id "$id" | awk -v title="$title" '
                    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                    /Width:/ { w = $NF } /Height:/ { h = $NF }
                    END { print x, y, w, h, title }' >>"$work/windows"
                xdotool windowfocus --sync "$id" key Return 2>/dev/null
                # wait until it is gone, so the next search finds the next window
                for _ in $(seq 100); do
                    xdotool search --onlyvisible --name "^$(printf '%s' "$title" | sed 's/[].[*^$\\]/\\&/g')\$" >/dev/null 2>&1 || break
                    sleep 0.1
                    xdotool windowfocus --sync "$id" key Return 2>/dev/null
                done
                echo "answered: $title"
                return 0
            elif [ -n "$name" ]; then
                fail "expected window '$title', found '$name'"
            fi
        fi
        sleep 0.1
    done
    fail "window '$title' did not appear"
}

# Runs the program on a photograph and answers the given titles in order.
check_run() {
    local photo=$1 expected_status=$2
    shift 2
    rm -f "$work/windows"
    (cd "$work" && exec "$program" "$photo" out.jpg >"$work/stdout" 2>"$work/stderr") &
    run_pid=$!
    for title in "$@"; do
        answer "$title"
    done
    wait "$run_pid"
    local status=$?
    run_pid=
    [ "$status" -eq "$expected_status" ] || fail "exit status $status, expected $expected_status: $(cat "$work/stderr")"
}

# Every preview of the last run but the message box is the picture of WIDTH x HEIGHT pixels
# whole, without a toolbar or a margin: at its own size at (250, 250) where the 1600 x 1200
# screen holds it there, else scaled down to fit on it with its ratio kept.
check_windows() {
    local width=$1 height=$2
    grep -v ' Attention$' "$work/windows" | while read -r x y w h title; do
        if [ "$width" -le 1200 ] && [ "$height" -le 900 ]; then
            [ "$x $y $w $h" = "250 250 $width $height" ] ||
                fail "window '$title' at $x, $y is $w x $h, not the $width x $height picture at 250, 250"
        else
            [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1600 ] && [ $((y + h)) -le 1200 ] ||
                fail "window '$title' at $x, $y of $w x $h leaves the screen"
            [ $((w * height - h * width)) -le "$width" ] && [ $((h * width - w * height)) -le "$width" ] ||
                fail "window '$title' of $w x $h does not keep the ratio of $width x $height"
        fi
    done || exit 1
}

# A photograph without any plate: the four stage windows, then the message box.
make_sample=$(dirname "$program")/make_sample
"$make_sample" --flat "$work/flat.png" || fail "could not draw the flat photograph"
check_run "$work/flat.png" 0 "Original image" "Graying" "out_HistogramEqualization.bmp" \
    "out_GaussianSmooth.bmp" "Canny" "Attention"
for f in out_Graying.bmp out_HistogramEqualization.bmp out_GaussianSmooth.bmp out_Canny.bmp; do
    [ -f "$work/$f" ] || fail "missing $f"
done
[ ! -e "$work/out_RoughLocation.bmp" ] || fail "a plate-less run wrote out_RoughLocation.bmp"
[ ! -s "$work/stderr" ] || fail "unexpected standard error: $(cat "$work/stderr")"
check_windows 320 240
rm -f "$work"/out_*

# A photograph larger than the screen: its previews are scaled down to fit on it.
{ printf 'P5\n2400 1800\n255\n'; head -c $((2400 * 1800)) /dev/zero | tr '\0' '\200'; } \
    >"$work/large.pgm"
check_run "$work/large.pgm" 0 "Original image" "Graying" "out_HistogramEqualization.bmp" \
    "out_GaussianSmooth.bmp" "Canny" "Attention"
check_windows 2400 1800
rm -f "$work"/out_* "$work"/large_*

# The sample photograph: every window of a complete run.
# reached through a link, so the photograph's own stage files stay out of the source tree
sample=$source_dir/examples/sample.jpg
if [ -f "$sample" ]; then
    ln -s "$sample" "$work/sample.jpg"
    check_run sample.jpg 0 "Original image" "Graying" "out_HistogramEqualization.bmp" \
        "out_GaussianSmooth.bmp" "Canny" "rough location" "Display" "Accurate Extraction" "Display"
    grep -q ' Group \$' "$work/stdout" || fail "no plate line in: $(cat "$work/stdout")"
    check_windows 800 600
    for f in out_RoughLocation.bmp sample_display.jpg sample_AccurateExtraction.jpg temp_Binary.jpg; do
        [ -f "$work/$f" ] || fail "missing $f"
    done
fi
echo "desktop run passed"
