"""The detector's pre-processing and decoding on hand-made photographs and output tensors."""
import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cv2")

import decode  # noqa: E402
from evaluate import match  # noqa: E402


def output(rows, cols, cells):
    """A 5 x rows x cols output; cells maps (row, col) to (score, dx, dy, w, h)."""
    out = np.zeros((5, rows, cols), np.float32)
    out[3:] = 1.0
    for (r, c), values in cells.items():
        out[:, r, c] = values
    return out


def test_box_from_peak_cell_offset_size_and_scale():
    out = output(8, 8, {(2, 3): (0.9, 0.5, 0.25, 16, 8)})
    # cx = 3.5 * 8 = 28, cy = 2.25 * 8 = 18; at s = 0.5 the box doubles
    assert decode.decode(out, 0.5, 200, 200, 0.5) == [(40, 28, 32, 16, pytest.approx(0.9))]
    assert decode.decode(out[None], 0.5, 200, 200, 0.5)[0][:4] == (40, 28, 32, 16)


def test_min_score_is_inclusive_and_neighbours_suppress_lower_cells():
    out = output(6, 6, {(1, 1): (0.5, 0.5, 0.5, 4, 4), (1, 2): (0.4, 0.5, 0.5, 4, 4),
                        (4, 4): (0.3, 0.5, 0.5, 4, 4)})
    found = decode.decode(out, 1.0, 48, 48, 0.3)
    assert [b[:4] for b in found] == [(10, 10, 4, 4), (34, 34, 4, 4)]
    assert len(decode.decode(out, 1.0, 48, 48, 0.31)) == 1


def test_boxes_that_round_to_one_pixel_are_given_once():
    # the 64 input pixels are one photograph pixel, as in the C++ decoding's test
    out = output(8, 8, {(0, 0): (0.9, 0.5, 0.5, 4, 4), (3, 3): (0.8, 0.5, 0.5, 4, 4),
                        (6, 6): (0.7, 0.5, 0.5, 4, 4)})
    assert decode.decode(out, 64.0, 1, 1, 0.1) == [(0, 0, 1, 1, pytest.approx(0.9))]


def test_ties_are_peaks_and_the_earlier_cell_wins_suppression():
    # Two equal neighbours are both peaks; their boxes overlap, so the lower row, then the
    # lower column, is kept.
    for a, b in [((2, 3), (2, 2)), ((3, 2), (2, 2))]:
        out = output(6, 6, {a: (0.7, 0.5, 0.5, 40, 20), b: (0.7, 0.5, 0.5, 40, 20)})
        assert decode.peaks(out[0], 0.5)[0].size == 2
        (found,) = decode.decode(out, 1.0, 48, 48, 0.5)
        cx, cy = (b[1] + 0.5) * 8, (b[0] + 0.5) * 8
        assert found[:2] == (int(cx - 20), int(cy - 10))


@pytest.mark.parametrize("shift, kept", [(10, 1), (24, 2)])
def test_suppression_drops_boxes_overlapping_more_than_0_4(shift, kept):
    # Two 40 x 16 boxes on cells at least two apart, centres shift pixels apart:
    # IoU 0.6 or 0.25.
    second = (2 + 0.9) * 8 + shift
    c, dx = int(second // 8), second / 8 - int(second // 8)
    out = output(10, 10, {(4, 2): (0.9, 0.9, 0.0, 40, 16), (4, c): (0.8, dx, 0.0, 40, 16)})
    assert len(decode.peaks(out[0], 0.5)[0]) == 2
    assert len(decode.decode(out, 1.0, 80, 80, 0.5)) == kept


def test_boxes_are_clipped_to_the_photograph_and_empty_ones_dropped():
    out = output(4, 4, {(0, 0): (0.9, 0.0, 0.0, 20, 10), (3, 3): (0.8, 0.9, 0.9, 4, 4)})
    # The first reaches past the top-left corner; the second lies right of a 25-pixel-wide
    # photograph and vanishes.
    assert [b[:4] for b in decode.decode(out, 1.0, 25, 30, 0.5)] == [(0, 0, 10, 5)]


def test_rounding_takes_halves_up():
    # the same table as tests/learned/NetworkInputTest.cpp
    cases = [(0.5, 1), (1.5, 2), (2.5, 3), (500.5, 501), (-0.5, 0), (-1.5, -1), (2.4999, 2),
             (2.5001, 3), (7.0, 7), (-2.6, -3), (1e15 + 0.5, 1e15 + 1)]
    assert [decode.round_half_up(v) for v, _ in cases] == [w for _, w in cases]


@pytest.mark.parametrize("x0, x1, width, expected", [
    (10.5, 20.5, 100, (11, 10)),  # halves round up
    (10.4, 10.6, 100, (10, 1)),  # empty after rounding: one pixel wide
    (99.6, 99.9, 100, (99, 1)),  # ... and still inside the photograph at its right edge
])
def test_integer_boxes_round_half_up_and_never_empty(x0, x1, width, expected):
    left, top, w, h = decode.integer_box((x0, 5.0, x1, 9.0), width, 10)
    assert (left, w) == expected and (top, h) == (5, 4)


def test_at_most_50_boxes_best_first():
    out = np.zeros((5, 20, 20), np.float32)
    out[3:] = 2.0
    out[0, ::2, ::2] = np.linspace(0.2, 0.9, 100).reshape(10, 10)
    found = decode.decode(out, 1.0, 160, 160, 0.1)
    scores = [b[4] for b in found]
    assert len(found) == 50 and scores == sorted(scores, reverse=True)
    assert scores[0] == pytest.approx(0.9)


@pytest.mark.parametrize("shape, dtype, blob_shape, scale", [
    ((500, 1000, 3), np.uint8, (1, 3, 320, 640), 0.64),  # down, exact multiple of 32
    ((30, 100), np.uint8, (1, 3, 96, 320), 3.2),  # gray, small: enlarged to 320 x 96
    ((640, 100), np.uint8, (1, 3, 640, 128), 1.0),  # at the upper limit: kept
    ((200, 400), np.uint8, (1, 3, 224, 416), 1.0),  # between the limits: kept, padded
    ((1000, 700, 4), np.uint16, (1, 3, 640, 448), 0.64),  # 448 = 32 * 14
    ((1280, 1001, 3), np.uint8, (1, 3, 640, 512), 0.5),  # 500.5 rounds up to 501
    ((7, 3000, 1), np.uint8, (1, 3, 32, 640), 640 / 3000),  # one row at the input, padded
])
def test_preprocess_shapes_scale_and_padding(monkeypatch, shape, dtype, blob_shape, scale):
    monkeypatch.setattr(decode, "MAX_SIDE", 640)
    monkeypatch.setattr(decode, "MIN_SIDE", 320)
    blob, s = decode.preprocess(np.full(shape, 200 if dtype == np.uint8 else 51400, dtype))
    assert blob.shape == blob_shape and blob.dtype == np.float32
    assert s == pytest.approx(scale)
    resized_h = max(1, decode.round_half_up(shape[0] * s))
    resized_w = max(1, decode.round_half_up(shape[1] * s))
    assert np.allclose(blob[0, :, :resized_h, :resized_w], 200 / 255)
    assert not blob[0, :, resized_h:, :].any() and not blob[0, :, :, resized_w:].any()


def test_sixteen_bit_photographs_divide_by_257_and_alpha_is_dropped():
    image = np.array([[[257 * 10, 257 * 20 + 128, 65535, 0]]], np.uint16)
    assert decode.to_bgr8(image).tolist() == [[[10, 20, 255]]]
    with pytest.raises(ValueError):
        decode.to_bgr8(np.zeros((4, 4, 3), np.float32))


def test_matching_is_one_to_one_highest_iou_first():
    truth = [(0, 0, 10, 10), (4, 0, 10, 10)]
    # The first box overlaps both plates equally (IoU 0.67); the second is exactly the second
    # plate, so pairing the highest IoU first leaves the first plate to the first box.
    assert match([(2, 0, 10, 10), (4, 0, 10, 10)], truth) == 2
    assert match([(2, 0, 10, 10)], truth) == 1
    assert match([(0, 0, 10, 21)], truth[:1]) == 0  # IoU 0.476


@pytest.fixture
def look(monkeypatch):
    """The second look of tests/learned/SecondLookTest.cpp: a 64 x 32 window showing a box 32
    pixels wide, zoom 1 to 4, two looks at boxes scored 0.4 to 0.8."""
    for name, value in (("LOOK_LOW", 0.4), ("LOOK_HIGH", 0.8), ("LOOK_COUNT", 2),
                        ("LOOK_WIDTH", 64), ("LOOK_HEIGHT", 32), ("LOOK_PLATE_WIDTH", 32),
                        ("LOOK_MIN_ZOOM", 1.0), ("LOOK_MAX_ZOOM", 4.0), ("LOOK_MATCH_IOU", 0.5)):
        monkeypatch.setattr(decode, name, value)


def test_second_look_takes_the_windows_best_overlapping_box_and_the_mean_score(look):
    first = [((10, 10, 42, 26), 0.9), ((200, 100, 232, 116), 0.5), ((100, 50, 132, 66), 0.42),
             ((20, 150, 52, 166), 0.41), ((250, 10, 282, 26), 0.3)]
    windows = []

    def run(blob):
        assert blob.shape == (1, 3, 32, 64)
        windows.append(blob)
        if len(windows) == 2:  # (100, 50, 132, 66): the cell (2, 4) overlaps it, (0, 0) not
            return output(4, 8, {(2, 4): (0.8, 0.25, 0, 32, 16), (0, 0): (0.95, 0.5, 0.5, 4, 4)})
        return output(4, 8, {(0, 0): (0.9, 0.5, 0.5, 4, 4)})

    found = decode.second_look(first, run, np.full((200, 300, 3), 128, np.uint8), 1.0, 0.4)
    assert len(windows) == 2
    assert found == [((10, 10, 42, 26), 0.9),
                     ((102, 50, 134, 66), pytest.approx(0.61)),
                     ((20, 150, 52, 166), 0.41)]


def test_look_window_is_the_photograph_shifted_and_black_outside(look):
    photo = np.zeros((40, 80, 3), np.uint8)
    photo[..., 0] = np.arange(80)[None]
    photo[..., 1] = np.arange(40)[:, None]
    window = decode.look_window((70, 28, 102, 44), 1.0)  # 32 wide: zoom 1, from (54, 20)
    assert window == (1.0, 54.0, 20.0)
    blob = decode.look_input(photo, window)
    assert np.array_equal(blob[0, 0, :20, :26] * 255, np.tile(np.arange(54, 80), (20, 1)))
    assert not blob[0, :, 20:].any() and not blob[0, :, :, 26:].any()


def test_detecting_at_the_floor_then_cutting_equals_detecting_at_each_score(look):
    # evaluate.py and the batch's rejected boxes rely on it
    rng = np.random.default_rng(3)
    image = rng.integers(0, 255, (120, 200, 3), np.uint8)
    outputs = {}

    def run(blob):
        key = blob.shape[2:] + (float(blob.sum()),)
        if key not in outputs:
            rows, cols = blob.shape[2] // 8, blob.shape[3] // 8
            out = np.zeros((5, rows, cols), np.float32)
            out[0] = rng.uniform(0, 1, (rows, cols))
            out[1:3] = rng.uniform(0, 1, (2, rows, cols))
            out[3:] = rng.uniform(4, 60, (2, rows, cols))
            outputs[key] = out
        return outputs[key]

    floor = decode.detect(image, run, decode.SCORE_FLOOR)
    for threshold in (0.1, 0.3, 0.45, 0.6, 0.85):
        assert decode.detect(image, run, threshold) == [b for b in floor if b[4] >= threshold]


def test_a_model_without_the_look_keys_gets_no_second_look(monkeypatch):
    for name in ("MAX_SIDE", "MIN_SIDE", "LOOK_COUNT", "LOOK_LOW"):
        monkeypatch.setattr(decode, name, getattr(decode, name))
    decode.follow({"input_max_side": "800", "input_min_side": "400"})
    assert (decode.MAX_SIDE, decode.MIN_SIDE, decode.LOOK_COUNT) == (800, 400, 0)
    decode.follow(dict(decode.contract(), look_count="5", look_low="0.3"))
    assert (decode.LOOK_COUNT, decode.LOOK_LOW) == (5, 0.3)
