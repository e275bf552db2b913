#!/usr/bin/env bash
# A live source (here a pipe that a camera-like writer fills with JPEG frames) is read until
# Ctrl-C, which ends the run cleanly: status 0, every line whole, the summary of the frames done.
#   live_video_test.sh PLATELOCATE_BATCH SAMPLE_JPEG
set -u
batch=$1
sample=$2
work=$(mktemp -d)
feeder=
cleanup() {
    [ -n "$feeder" ] && kill "$feeder" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "-- status $status, standard error:"
    cat "$work/err"
    exit 1
}

mkfifo "$work/live"
(for _ in $(seq 1 1200); do cat "$sample" 2>/dev/null || exit 0; sleep 0.05; done) \
    >"$work/live" 2>/dev/null &
feeder=$!
"$batch" --no-progress --summary-json "$work/summary.json" --video "$work/live" \
    >"$work/out" 2>"$work/err" &
pid=$!
status=none
for _ in $(seq 1 600); do
    [ -s "$work/out" ] && break
    sleep 0.1
done
[ -s "$work/out" ] || { kill "$pid"; fail "no frame was analysed in 60 s"; }
kill -INT "$pid"
wait "$pid"
status=$?

[ "$status" = 0 ] || fail "the run did not end cleanly"
lines=$(wc -l <"$work/out")
[ "$lines" -ge 1 ] || fail "no lines"
[ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "the last line is cut"
grep -vc '^{"file":"[^"]*live","frame":[0-9]*,"time_ms":[0-9.]*,"width":800,"height":600,.*}$' \
    "$work/out" >"$work/bad" && fail "lines that are not whole frame lines: $(cat "$work/bad")"
grep -q "\"video_frames\":$lines," "$work/summary.json" ||
    fail "the summary does not count the $lines frames written: $(cat "$work/summary.json")"
echo "ok: $lines frames, then a clean end"
