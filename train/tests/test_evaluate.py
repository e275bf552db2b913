"""Recall and precision of a set as the batch's summary counts them."""
import pytest

pytest.importorskip("numpy")
pytest.importorskip("cv2")

from evaluate import scores_at  # noqa: E402

TRUTH = [(10, 10, 40, 20)]


# results: (photograph, found boxes, true boxes, GFLOP) as detect_folder gives them
@pytest.mark.parametrize("results, threshold, expected", [
    # nothing found and nothing to find: 0 and 0, not a perfect score
    ([("a.jpg", [], [], 0.0)], 0.5, (0.0, 0.0, 0, 0, 0)),
    # a plate missed: recall 0, and precision 0 of no box found
    ([("a.jpg", [(10, 10, 40, 20, 0.4)], TRUTH, 0.0)], 0.5, (0.0, 0.0, 0, 1, 0)),
    ([("a.jpg", [(10, 10, 40, 20, 0.4)], TRUTH, 0.0)], 0.4, (1.0, 1.0, 1, 1, 1)),
    # a false box on a photograph without plates
    ([("a.jpg", [(0, 0, 5, 5, 0.9)], [], 0.0)], 0.5, (0.0, 0.0, 0, 0, 1)),
])
def test_nothing_to_divide_by_counts_as_zero(results, threshold, expected):
    assert scores_at(results, threshold) == expected
