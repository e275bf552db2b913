#!/usr/bin/env bash
# Live sources (here pipes that a camera-like writer fills with JPEG frames): Ctrl-C ends the run
# cleanly whether frames flow, no writer ever comes or the writer stalls, and a decoder that
# dies mid-way gives the video an error line while the run goes on.
#   live_video_test.sh PLATELOCATE_BATCH SAMPLE_JPEG
set -u
batch=$1
sample=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
status=none
fail() {
    echo "FAIL: $*"
    echo "-- status $status, standard output:"
    cat "$work/out"
    echo "-- standard error:"
    cat "$work/err"
    exit 1
}

# Starts the batch on the pipe $work/live (and any further arguments), in the background.
start_batch() {
    rm -f "$work/out" "$work/err"
    "$batch" --no-progress --summary-json "$work/summary.json" --video "$work/live" "$@" \
        >"$work/out" 2>"$work/err" &
    run=$!
    pids+=("$run")
}
# Waits until standard output has $1 lines.
wait_lines() {
    for _ in $(seq 1 600); do
        [ "$(wc -l <"$work/out")" -ge "$1" ] && return 0
        kill -0 "$run" 2>/dev/null || fail "the run ended before $1 lines"
        sleep 0.1
    done
    fail "no $1 lines in 60 s"
}
# Waits for the run to end by itself; a run that does not end within 30 s has hung.
wait_end() {
    for _ in $(seq 1 300); do
        if ! kill -0 "$run" 2>/dev/null; then
            wait "$run"
            status=$?
            return 0
        fi
        sleep 0.1
    done
    fail "$1"
}
# Waits until the process $1 has ended (gone, or a zombie its parent has yet to reap): a
# decoder ends when its lifeline closes, a moment after the run.
wait_gone() {
    for _ in $(seq 1 100); do
        [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || echo Z)" = Z ] && return 0
        sleep 0.1
    done
    fail "the decoder $1 outlived the run"
}
check_whole_lines() {
    [ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "the last line is cut"
    grep -vc '^{"file":"[^"]*live","frame":[0-9]*,"time_ms":[0-9.]*,"width":800,"height":600,.*}$' \
        "$work/out" >"$work/bad" && fail "lines that are not whole frame lines: $(cat "$work/bad")"
}
# The decoder of the video (forked by the decoder server the run started), once it waits for
# the pipe in system call $1: openat (257) for a writer to come, read (0) for the writer to send.
waiting_decoder() {
    local server decoder
    for _ in $(seq 1 300); do
        server=$(pgrep -P "$run" -f platelocate-video-decoder | head -n 1)
        decoder=${server:+$(pgrep -P "$server" | head -n 1)}
        if [ -n "$decoder" ] && [ "$(cut -d ' ' -f 1 "/proc/$decoder/syscall" 2>/dev/null)" = "$1" ]; then
            echo "$decoder"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Frames flow until Ctrl-C: status 0, every line whole, the summary of the frames done.
mkfifo "$work/live"
(for _ in $(seq 1 1200); do cat "$sample" 2>/dev/null || exit 0; sleep 0.05; done) \
    >"$work/live" 2>/dev/null &
pids+=("$!")
start_batch
wait_lines 1
kill -INT "$run"
wait_end "the run did not end after Ctrl-C"
[ "$status" = 0 ] || fail "the run did not end cleanly"
lines=$(wc -l <"$work/out")
check_whole_lines
grep -q "\"video_frames\":$lines," "$work/summary.json" ||
    fail "the summary does not count the $lines frames written: $(cat "$work/summary.json")"
echo "ok: $lines frames, then a clean end"
kill "${pids[0]}" 2>/dev/null
rm -f "$work/live"

# No writer ever opens the pipe: Ctrl-C ends the wait.
mkfifo "$work/live"
start_batch
decoder=$(waiting_decoder 257) || fail "no decoder waits for a writer"
kill -INT "$run"
wait_end "the run did not end after Ctrl-C while waiting for a writer"
[ "$status" = 0 ] && [ ! -s "$work/out" ] || fail "a wait for a writer did not end cleanly"
wait_gone "$decoder"
echo "ok: Ctrl-C ends the wait for a writer"
rm -f "$work/live"

# The writer sends a burst of frames and stalls. The video library reads 5 MB of a pipe before
# it opens it, and a frame's end only when the next one begins: 130 frames of the sample give
# 129 lines.
burst() {
    (for _ in $(seq 1 130); do cat "$sample"; done; sleep 600) >"$work/live" 2>/dev/null &
    pids+=("$!")
    writer=$!
}

# Ctrl-C ends a stalled source with the lines of its frames.
mkfifo "$work/live"
burst
start_batch
wait_lines 129
decoder=$(waiting_decoder 0) || fail "no decoder waits for the next frame"
kill -INT "$run"
wait_end "the run did not end after Ctrl-C while the source stalled"
[ "$status" = 0 ] && [ "$(wc -l <"$work/out")" = 129 ] || fail "a stalled source did not end cleanly"
check_whole_lines
wait_gone "$decoder"
echo "ok: Ctrl-C ends a stalled source"
kill "$writer" 2>/dev/null
rm -f "$work/live"

# The decoder dies while it waits for the next frame: that video's error line, then the
# photograph after it, and status 1.
mkfifo "$work/live"
burst
start_batch "$sample"
wait_lines 129
decoder=$(waiting_decoder 0) || fail "no decoder waits for the next frame"
kill -SEGV "$decoder"
wait_end "the run did not go on after its decoder crashed"
[ "$status" = 1 ] || fail "a crashed decoder did not fail its video"
sed -n 130p "$work/out" | grep -qx '{"file":"[^"]*live","frame":129,"time_ms":[0-9.]*,"error":"the video decoder crashed (Segmentation fault) at frame 129"}' ||
    fail "no error line for the crash"
sed -n 131p "$work/out" | grep -q '"plates":\[{"group":1' || fail "the photograph after it was not located"
echo "ok: a decoder's crash fails its video, and the run goes on"
kill "$writer" 2>/dev/null
