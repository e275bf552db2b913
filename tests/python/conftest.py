"""Shared fixtures: the photographs beside the checkout, and platelocate-batch."""

import json
import os
import subprocess
from pathlib import Path

import cv2
import numpy as np
import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
SAMPLE = SOURCE_DIR / "examples" / "sample.jpg"


def batch_binary() -> Path:
    return Path(os.environ.get("PLATELOCATE_BATCH", SOURCE_DIR / "build" / "platelocate-batch"))


@pytest.fixture(scope="session")
def batch():
    """Runs platelocate-batch and gives its lines as dicts."""
    binary = batch_binary()
    if not binary.exists():
        pytest.skip(f"{binary} is not built")

    def run(*args):
        done = subprocess.run([str(binary), *map(str, args)], capture_output=True, check=False)
        assert done.returncode in (0, 1), done.stderr.decode()
        return [json.loads(line) for line in done.stdout.splitlines()]

    return run


@pytest.fixture(scope="session")
def photos() -> Path:
    """The shared photographs (eu, us, br), read in place."""
    folder = SOURCE_DIR.parent / "shared" / "data" / "photos"
    if not folder.is_dir():
        pytest.skip(f"{folder} is absent")
    return folder


def without(record: dict, *keys: str) -> dict:
    return {key: value for key, value in record.items() if key not in keys}


@pytest.fixture(scope="session")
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
