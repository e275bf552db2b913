"""sys.exit while daemon threads are inside the module ends the process as asked, whatever
they are doing."""

import subprocess
import sys

import pytest

from conftest import SAMPLE, SOURCE_DIR

MODEL = SOURCE_DIR / "models" / "plates.onnx"

# Four daemon threads do the work over and over; the main thread exits once they are inside it.
SCRIPT = """
import sys, threading, time
import cv2, platelocate

work, path = sys.argv[1], sys.argv[2]
large = None if "video" in work else cv2.resize(cv2.imread(path), (3200, 2400))
shared = platelocate.locate_video(path) if work == "shared_video" else None
calls = {
    "locate": lambda: platelocate.locate(large),
    "learned": lambda: platelocate.locate(large, method="learned", model=sys.argv[3]),
    "locate_file": lambda: platelocate.locate_file(path),
    "video": lambda: list(platelocate.locate_video(path)),
    "shared_video": lambda: next(shared, None),
}
started = threading.Semaphore(0)

def run():
    started.release()
    while True:
        calls[work]()

for _ in range(4):
    threading.Thread(target=run, daemon=True).start()
for _ in range(4):
    started.acquire()
time.sleep(0.3)
sys.exit(3)
"""


@pytest.mark.parametrize("work", ["locate", "learned", "locate_file", "video", "shared_video"])
def test_exit_with_daemon_threads_at_work_is_clean(work, clip):
    if work == "learned" and not MODEL.exists():
        pytest.skip(f"{MODEL} is absent")
    path = clip if "video" in work else SAMPLE
    done = subprocess.run([sys.executable, "-c", SCRIPT, work, str(path), str(MODEL)],
                          capture_output=True, text=True, timeout=120, check=False)
    assert (done.returncode, done.stderr) == (3, "")
