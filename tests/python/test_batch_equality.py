"""The module gives the batch's object for every shared photograph, from a file and an array,
with every method."""

from concurrent.futures import ThreadPoolExecutor

import cv2
import pytest

import platelocate
from conftest import SOURCE_DIR, without

MODEL = SOURCE_DIR / "models" / "plates.onnx"
# the options of each method, for the batch and for the module
METHODS = {
    "edges": ([], {}),
    "learned": (["--method", "learned", "--model", MODEL], {"method": "learned", "model": MODEL}),
}


@pytest.fixture
def one_library_thread():
    # the threads of the test are the parallelism, as the batch's workers are; one thread
    # inside each also gives the network the batch's order of sums
    threads = cv2.getNumThreads()
    cv2.setNumThreads(1)
    yield
    cv2.setNumThreads(threads)


@pytest.mark.parametrize("method", METHODS)
def test_every_shared_photograph_gives_the_batch_object(photos, batch, method,
                                                        one_library_thread):
    args, keywords = METHODS[method]
    if method == "learned" and not MODEL.exists():
        pytest.skip(f"{MODEL} is absent")
    lines = batch(*args, photos)
    truth_lines = batch(*args, "--truth", photos)
    assert len(lines) == len(truth_lines) > 100

    def check(pair):
        line, truth_line = pair
        path = line["file"]
        assert "error" not in line, line
        assert without(platelocate.locate_file(path, **keywords).to_dict(), "ms") == \
            without(line, "ms")
        assert without(platelocate.locate_file(path, truth=True, **keywords).to_dict(), "ms") == \
            without(truth_line, "ms")
        photo = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        assert without(platelocate.locate(photo, **keywords).to_dict(), "ms") == \
            without(line, "ms", "file")

    with ThreadPoolExecutor(max_workers=6) as pool:
        list(pool.map(check, zip(lines, truth_lines)))
