"""The exported network under OpenCV's dnn, and the training command end to end."""
import os
import subprocess
import sys

import pytest

torch = pytest.importorskip("torch")
onnx = pytest.importorskip("onnx")
cv2 = pytest.importorskip("cv2")
np = pytest.importorskip("numpy")

import export  # noqa: E402
from model import LOG_SIZE_LIMIT, Exported, PlateNet  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TRAIN_DATA = os.path.join(HERE, "..", "..", "..", "shared", "data", "train")


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    torch.manual_seed(0)
    net = PlateNet()
    # Push one box size far past the clamp to check the clamp survives the export.
    with torch.no_grad():
        net.size.bias[0] = 40.0
    path = str(tmp_path_factory.mktemp("model") / "plates.onnx")
    export.export_onnx(net, path)
    return net.eval(), path


@pytest.mark.parametrize("height, width", [(384, 640), (640, 32), (32, 32)])
def test_opencv_dnn_matches_torch_at_any_padded_size(exported, height, width):
    net, path = exported
    blob = np.random.default_rng(height + width).random((1, 3, height, width), np.float32)
    dnn = cv2.dnn.readNetFromONNX(path)
    dnn.setInput(blob)
    out = dnn.forward()
    with torch.no_grad():
        reference = Exported(net)(torch.from_numpy(blob)).numpy()
    assert out.shape == (1, 5, height // 8, width // 8)
    assert np.allclose(out, reference, rtol=1e-4, atol=1e-4)
    assert ((out[0, :3] >= 0) & (out[0, :3] <= 1)).all()
    assert np.allclose(out[0, 3], np.exp(LOG_SIZE_LIMIT), rtol=1e-4)  # clamped, not exp(40)
    assert (out[0, 4] > 0).all()


def test_the_file_carries_the_detectors_numbers(exported):
    _, path = exported
    metadata = {p.key: p.value for p in onnx.load(path).metadata_props}
    assert metadata == export.decode.contract()


@pytest.mark.skipif(not os.path.isdir(TRAIN_DATA), reason="no shared training photographs")
def test_two_iterations_on_four_photographs_export_a_loadable_model(tmp_path):
    command = [sys.executable, os.path.join(HERE, "..", "train.py"), "--data", TRAIN_DATA,
               "--out", str(tmp_path), "--iterations", "2", "--limit-photos", "4", "--bank", "4",
               "--threads", "2", "--workers", "1"]
    subprocess.run(command, check=True, capture_output=True, timeout=120)
    cv2.dnn.readNetFromONNX(str(tmp_path / "plates.onnx"))
    lines = (tmp_path / "plates.golden.txt").read_text().splitlines()
    assert lines[0].startswith("#")
    assert lines[1].startswith("examples/sample.jpg\t")
    for line in lines[1:]:
        fields = line.split("\t")
        assert fields[1] == "none" or (len(fields) == 10 and 0.1 <= float(fields[5]) <= 1)
