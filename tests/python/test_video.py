"""locate_video: one Result per analysed frame, equal to platelocate-batch's lines."""

import os
import signal
import threading

import pytest

import platelocate
from conftest import SAMPLE, without


def test_frames_equal_the_batch_lines(clip, batch):
    frames = list(platelocate.locate_video(clip, every=2, start=0.2, duration=0.7))
    assert [result.frame for result in frames] == [2, 4, 6, 8]
    assert [result.time_ms for result in frames] == pytest.approx([200, 400, 600, 800], abs=1)
    assert [bool(result.plates) for result in frames] == [True, False, True, True]
    lines = batch("--every", "2", "--start", "0.2", "--duration", "0.7", clip)
    assert [without(r.to_dict(), "ms") for r in frames] == [without(l, "ms") for l in lines]
    by_locator = platelocate.Locator().locate_video(clip, 2, start=0.2, duration=0.7)
    assert [without(r.to_dict(), "ms") for r in by_locator] == [without(l, "ms") for l in lines]


@pytest.mark.parametrize("source, kwargs, error", [
    ("missing.mp4", {}, FileNotFoundError),
    (SAMPLE, {"every": 0}, "every wants a whole number of at least 1, not '0'"),
    (SAMPLE, {"every": True}, "every takes a number or a text, not bool"),
    (SAMPLE, {"every": 2.5}, "every wants a whole number of at least 1, not '2.5'"),
    (SAMPLE, {"duration": 0}, "duration wants seconds, more than 0, not '0'"),
    (SAMPLE, {"duration": float("inf")}, "duration wants seconds, more than 0, not 'inf'"),
    (SAMPLE, {"duration": "forever"}, "duration wants seconds, more than 0, not 'forever'"),
    (SAMPLE, {"start": float("inf")}, "start wants seconds, 0 or more, not 'inf'"),
    (SAMPLE, {"start": -1}, "start wants seconds, 0 or more, not '-1'"),
    (SAMPLE, {"method": "other"}, "method wants 'edges' or 'learned', not 'other'"),
])
def test_bad_sources_and_options_raise(tmp_path, source, kwargs, error):
    path = tmp_path / source if source == "missing.mp4" else source
    if isinstance(error, str):
        with pytest.raises(platelocate.Error, match=f"^{error}$") as caught:
            platelocate.locate_video(path, **kwargs)
        assert not isinstance(caught.value, OSError)
    else:
        with pytest.raises(error) as caught:
            platelocate.locate_video(path, **kwargs)
        assert caught.value.filename == str(path)


def test_numbers_may_come_as_their_text(clip):
    frames = [r.frame for r in platelocate.locate_video(clip, "4", start="0.1", duration="0.6")]
    assert frames == [1, 5]


def test_threads_that_share_the_frames_get_one_each(clip):
    alone = {r.frame: r for r in platelocate.locate_video(clip)}
    frames = platelocate.locate_video(clip)
    got, errors = [], []
    start = threading.Barrier(4)

    def take():
        start.wait()
        try:
            got.extend(frames)
        except Exception as error:  # reported below, as a thread's exception is not
            errors.append(error)

    threads = [threading.Thread(target=take) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert sorted(r.frame for r in got) == sorted(alone) == list(range(10))
    assert all(r == alone[r.frame] for r in got)


def test_a_truncated_video_raises_after_its_frames(clip, tmp_path):
    cut = tmp_path / "cut.mkv"
    cut.write_bytes(clip.read_bytes()[: clip.stat().st_size // 2])
    seen = []
    try:
        for result in platelocate.locate_video(cut):
            seen.append(result.frame)
    except platelocate.FileError:
        pass
    assert seen == list(range(len(seen))) and len(seen) < 10


@pytest.mark.parametrize("writer", ["none", "silent"])
def test_ctrl_c_ends_a_wait_for_a_live_source(tmp_path, writer):
    # A pipe without a writer, and one whose writer never writes: Ctrl-C raises
    # KeyboardInterrupt while the source still waits. The watchdog ends the wait if it does not.
    pipe = tmp_path / "live"
    os.mkfifo(pipe)
    held = []
    if writer == "silent":
        opener = threading.Thread(target=lambda: held.append(open(pipe, "wb")))
        opener.start()
    watchdog_fired = threading.Event()

    def watchdog():
        watchdog_fired.set()
        for handle in held:
            handle.close()
        try:
            os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass

    interrupt = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    rescue = threading.Timer(30, watchdog)
    interrupt.start()
    rescue.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            for _ in platelocate.locate_video(pipe):
                pass
    finally:
        rescue.cancel()
        interrupt.cancel()
        if writer == "silent":
            os.close(os.open(pipe, os.O_RDONLY | os.O_NONBLOCK))  # frees a writer still opening
            opener.join()
        for handle in held:
            handle.close()
    assert not watchdog_fired.is_set()
