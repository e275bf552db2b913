import os

import pytest

pytest.importorskip("numpy")
pytest.importorskip("cv2")

import read_evaluate  # noqa: E402

MODEL = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "models", "reader.onnx")


@pytest.mark.parametrize("folders", [[], ["eu"], ["eu", "us", "br"]])
def test_a_folder_without_truth_plates_is_refused_in_one_line(tmp_path, monkeypatch, folders):
    for name in folders:
        (tmp_path / name).mkdir()
    monkeypatch.setattr("sys.argv", ["read_evaluate.py", "--model", MODEL, "--photos",
                                     str(tmp_path)])
    with pytest.raises(SystemExit) as ended:
        read_evaluate.main()
    assert str(ended.value) == ("read_evaluate.py: no ground-truth plates in an eu, us or br "
                                f"folder of {tmp_path}")
