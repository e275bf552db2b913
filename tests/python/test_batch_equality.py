"""The module gives the batch's object for every shared photograph, from a file and an array."""

import cv2

import platelocate
from conftest import without


def test_every_shared_photograph_gives_the_batch_object(photos, batch):
    lines = batch(photos)
    truth_lines = batch("--truth", photos)
    assert len(lines) == len(truth_lines) > 100
    for line, truth_line in zip(lines, truth_lines):
        path = line["file"]
        assert "error" not in line, line
        assert without(platelocate.locate_file(path).to_dict(), "ms") == without(line, "ms")
        assert without(platelocate.locate_file(path, truth=True).to_dict(), "ms") == \
            without(truth_line, "ms")
        photo = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        assert without(platelocate.locate(photo).to_dict(), "ms") == without(line, "ms", "file")
