"""locate_video: one Result per analysed frame, equal to platelocate-batch's lines."""

import cv2
import numpy as np
import pytest

import platelocate
from conftest import SAMPLE, without


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    """Ten frames at 10 per second: the sample, a blank picture for frames 3 to 5."""
    path = tmp_path_factory.mktemp("video") / "clip.mkv"
    sample = cv2.imread(str(SAMPLE))
    blank = np.full_like(sample, 128)
    writer = cv2.VideoWriter(str(path), cv2.CAP_FFMPEG, cv2.VideoWriter_fourcc(*"FFV1"), 10,
                             (sample.shape[1], sample.shape[0]))
    if not writer.isOpened():
        pytest.skip("no lossless video writer in this build of OpenCV")
    for frame in range(10):
        writer.write(blank if 3 <= frame < 6 else sample)
    writer.release()
    return path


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
    ("missing.mp4", {}, platelocate.FileError),
    (SAMPLE, {"every": 0}, platelocate.Error),
    (SAMPLE, {"duration": 0}, platelocate.Error),
    (SAMPLE, {"method": "other"}, platelocate.Error),
])
def test_bad_sources_and_options_raise(tmp_path, source, kwargs, error):
    with pytest.raises(error):
        list(platelocate.locate_video(tmp_path / source if source == "missing.mp4" else source,
                                      **kwargs))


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
