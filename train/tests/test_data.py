"""Training samples: a function of the seed and the sample's number, with exact plate boxes."""
import pytest

np = pytest.importorskip("numpy")
cv2 = pytest.importorskip("cv2")
pytest.importorskip("torch")

import data  # noqa: E402


@pytest.fixture()
def photos(tmp_path):
    """Four photographs of grey noise with one bright box each, in a tight and a loose folder."""
    rng = np.random.default_rng(0)
    for folder in ("romania", "kaggle"):
        (tmp_path / folder).mkdir()
        for k in range(2):
            image = rng.integers(40, 90, (300, 400, 3), dtype=np.uint8)
            image[120:150, 100:220] = 230
            cv2.imwrite(str(tmp_path / folder / f"p{k}.jpg"), image)
            (tmp_path / folder / f"p{k}.txt").write_text(f"p{k}.jpg\t100\t120\t120\t30\t-\n")
    data._BANKS.clear()
    yield lambda mix=None: data.Photos(str(tmp_path), mix=mix, seed=3, bank=5)
    data._BANKS.clear()


def test_a_sample_does_not_depend_on_which_process_rendered_the_plates(photos):
    lazily = [data.sample(photos(), i, 3) for i in range(12)]
    data._BANKS.clear()
    filled = photos()
    data.fill_bank(filled, 2)
    for i, (crop, boxes, weights) in enumerate(lazily):
        again, again_boxes, again_weights = data.sample(filled, i, 3)
        assert np.array_equal(crop, again) and np.array_equal(boxes, again_boxes)
        assert np.array_equal(weights, again_weights)


def test_covered_and_pasted_plates_have_exact_boxes_and_loose_ones_count_less(photos):
    every = photos({"cover": 1.0, "paste": 3.0, "paste_real": 0.0, "hard": 0.0})
    none = photos({"cover": 0.0, "paste": 0.0, "hard": 0.0})
    exact, plain_weights = 0, set()
    for i in range(30):
        _, boxes, weights = data.sample(every, i, 3)
        assert len(boxes) == len(weights)
        exact += int((weights == 1.0).sum())
        _, plain, weights = data.sample(none, i, 3)
        assert len(plain) == 1
        plain_weights.add(float(weights[0]))
    assert exact > 30  # besides the covered plates, pasted ones
    assert sorted(plain_weights) == pytest.approx([data.LOOSE_WEIGHT, 1.0])


@pytest.mark.parametrize("mix", [{"distract": 4.0, "lamps": 0.0}, {"distract": 4.0, "lamps": 1.0},
                                 {"blown_up": 1.0}])
def test_lettering_lamps_and_blown_up_crops_add_no_plates(photos, mix):
    every = photos(dict(mix, cover=0.0, paste=0.0, hard=0.0))
    for i in range(20):
        crop, boxes, _ = data.sample(every, i, 3)
        assert crop.shape == (data.CROP, data.CROP, 3) and len(boxes) == 1
