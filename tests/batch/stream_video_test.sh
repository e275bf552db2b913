#!/usr/bin/env bash
# Stream URLs are read through the network protocols alone: a clip and an HLS playlist of it
# served over HTTP (by Python's http.server) give their frames. Exit 77 tells CTest the test
# was skipped.
#   stream_video_test.sh PLATELOCATE_BATCH SAMPLE_JPEG PYTHON
set -u
batch=$1
sample=$2
python=$3
"$python" -c "import cv2" 2>/dev/null || { echo "skipped: no OpenCV for $python"; exit 77; }
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    cat "$work/out" "$work/err"
    exit 1
}

# five frames of the sample at 25 per second, in MPEG-TS, and a playlist of that one segment
"$python" - "$sample" "$work/clip.ts" 2>/dev/null <<'PYTHON' || fail "cannot write the clip"
import sys, cv2
sample = cv2.imread(sys.argv[1])
writer = cv2.VideoWriter(sys.argv[2], cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"mpg2"), 25,
                         (sample.shape[1], sample.shape[0]))
for _ in range(5):
    writer.write(sample)
writer.release()
PYTHON
printf '#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.2,\nclip.ts\n#EXT-X-ENDLIST\n' >"$work/clip.m3u8"

"$python" -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 1 100); do
    port=$(grep -o 'port [0-9]*' "$work/server.log" | cut -d ' ' -f 2)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the HTTP server did not start: $(cat "$work/server.log")"

for name in clip.ts clip.m3u8; do
    url=http://127.0.0.1:$port/$name
    "$batch" --no-progress --video "$url" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 0 ] || fail "$url: status $status"
    frames=$(grep -c "^{\"file\":\"$url\",\"frame\":[0-4],\"time_ms\":[0-9.]*,\"width\":800," "$work/out")
    [ "$frames" = 5 ] || fail "$url: $frames frame lines, not 5"
    echo "ok: $url"
done
