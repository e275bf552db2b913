"""The reader's reference crop and decoding on hand-made arrays, and its export under OpenCV."""
import math
import os

import pytest

np = pytest.importorskip("numpy")
cv2 = pytest.importorskip("cv2")

import read_decode  # noqa: E402
from read_decode import CLASSES, TextFilter, decode_texts, read_scores  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def columns(probabilities):
    """Log-probabilities of columns that give some characters' probabilities; the blank has
    what they leave and nothing else has any."""
    out = np.full((len(probabilities), len(CLASSES)), -np.inf, np.float32)
    for t, column in enumerate(probabilities):
        for char, p in column.items():
            out[t, CLASSES.index(char)] = math.log(p)
        left = 1 - sum(column.values())
        out[t, read_decode.BLANK] = math.log(left) if left > 0 else -np.inf
    return out


def test_decoding_sums_every_path_of_a_text():
    found = decode_texts(columns([{"A": 0.6}, {"A": 0.6}]), 3)
    assert [t for t, _ in found] == ["A", ""]
    assert found[0][1] == pytest.approx(0.36 + 2 * 0.24)
    assert decode_texts(columns([{"A": 1}, {}, {"A": 1}]), 2) == [("AA", pytest.approx(1))]


def test_a_filter_keeps_the_texts_of_its_patterns():
    log_probs = columns([{"8": 0.7, "B": 0.3}, {}, {"0": 0.6, "O": 0.4}, {}, {"1": 0.9}])
    assert decode_texts(log_probs, 2, TextFilter(["LLD"])) == [("BO1", pytest.approx(0.108))]
    assert decode_texts(log_probs, 2, TextFilter(["LLLL"])) == []


def test_the_region_chooses_a_reading_that_fits_when_it_is_probable_enough():
    def brazilian(zero):
        return columns([{"A": 1}, {"B": 1}, {"C": 1}, {"0": zero, "O": 1 - zero}, {"1": 1},
                        {"2": 1}, {"3": 1}])
    patterns = ["LLLDDDD", "LLLDLDD"]
    text, score, alternatives, pattern, by_pattern = read_scores(brazilian(0.3), patterns)
    assert (text, pattern, by_pattern) == ("ABC0123", "LLLDDDD", True)
    assert score == pytest.approx(0.3)
    assert [t for t, _ in alternatives] == ["ABCO123"]
    below = read_decode.MIN_PATTERN_RATIO * 0.9
    assert read_scores(brazilian(below), patterns)[0] == "ABCO123"
    assert read_scores(brazilian(0.3))[0] == "ABCO123"  # no region: the network's first


def test_the_patterns_are_those_of_the_cpp_reader():
    with open(os.path.join(REPOSITORY, "src", "read", "RegionPatterns.cpp")) as f:
        patterns = read_decode.region_patterns(f.read())
    assert patterns["br"] == ["LLLDDDD", "LLLDLDD"]
    assert "LLDDDLL" in patterns["eu"] and patterns["us"] == ["XXXXX", "XXXXXX", "XXXXXXX"]


def test_a_box_of_the_input_size_without_margins_is_its_pixels(monkeypatch):
    monkeypatch.setattr(read_decode, "MARGIN_X", 0.0)
    monkeypatch.setattr(read_decode, "MARGIN_Y", 0.0)
    rng = np.random.default_rng(1)
    photo = rng.integers(0, 256, (80, 300, 3), dtype=np.uint8)
    box = (20, 30, read_decode.INPUT_WIDTH, read_decode.INPUT_HEIGHT)
    crop = read_decode.crop_plate(photo, box)
    assert np.array_equal(crop, photo[30:30 + read_decode.INPUT_HEIGHT, 20:20 + read_decode.INPUT_WIDTH])


def test_the_windows_pixels_alone_give_the_same_crop():
    rng = np.random.default_rng(2)
    photo = rng.integers(0, 256, (300, 900, 3), dtype=np.uint8)
    for box in [(100, 100, 40, 12), (0, 0, 900, 300), (899, 299, 1, 1), (5, 250, 600, 50)]:
        x, y, w, h = read_decode.crop_window(box, 900, 300)
        part = photo[y:y + h, x:x + w].copy()
        moved = (box[0] - x, box[1] - y, box[2], box[3])
        assert np.array_equal(read_decode.crop_plate(photo, box), read_decode.crop_plate(part, moved))


def test_the_export_carries_the_contract_and_runs_under_opencv(tmp_path):
    torch = pytest.importorskip("torch")
    onnx = pytest.importorskip("onnx")
    import read_export
    from read_model import ReaderNet
    torch.manual_seed(0)
    net = ReaderNet(len(CLASSES))
    path = str(tmp_path / "reader.onnx")
    read_export.export_onnx(net, path)
    metadata = {p.key: p.value for p in onnx.load(path).metadata_props}
    assert metadata == read_decode.contract()
    blobs = read_decode.make_blob(np.random.default_rng(3).integers(
        0, 256, (3, read_decode.INPUT_HEIGHT, read_decode.INPUT_WIDTH, 3), dtype=np.uint8))
    assert read_export.check_against_torch(net, path, blobs) < 1e-4
