"""ONNX export of the plate reader with its numbers in the file's metadata, its check under
OpenCV's dnn, and the golden file of the C++ reader's test."""
import os

import cv2
import numpy as np
import onnx
import torch

import read_decode
from export import OPSET, REPOSITORY, SAMPLE, inline_identities

# The sample photograph's plate (as the edge method finds it), then plates of the training
# photographs spread over its folders, in each region's reading.
SAMPLE_BOX = (341, 442, 116, 26)
GOLDEN_TRAIN = 6
GOLDEN_MARGIN = 0.02  # the first two readings of a golden plate are at least this far apart
REGIONS = ("any", "us", "eu", "br")


def export_onnx(net, path):
    net.eval()
    dummy = torch.zeros(1, read_decode.INPUT_CHANNELS, read_decode.INPUT_HEIGHT,
                        read_decode.INPUT_WIDTH)
    torch.onnx.export(net, dummy, path, opset_version=OPSET, input_names=["image"],
                      output_names=["out"], do_constant_folding=True)
    model = inline_identities(onnx.load(path))
    onnx.helper.set_model_props(model, read_decode.contract())
    onnx.checker.check_model(model)
    onnx.save(model, path)
    net.train()


def dnn_scores(dnn, crops):
    """classes x columns scores of each crop, through OpenCV's dnn one crop at a time."""
    out = []
    for crop in crops:
        dnn.setInput(read_decode.make_blob(crop), "image")
        out.append(dnn.forward("out")[0, :, 0, :].copy())
    return out


def check_against_torch(net, path, blobs):
    """Largest difference between torch's and OpenCV's log-probabilities on these inputs."""
    dnn = cv2.dnn.readNetFromONNX(path)
    net.eval()
    worst = 0.0
    with torch.no_grad():
        reference = net(torch.from_numpy(blobs)).squeeze(2).log_softmax(1).numpy()
    for blob, want in zip(blobs, reference):
        dnn.setInput(blob[None], "image")
        got = dnn.forward("out")[0, :, 0, :]
        got = got - np.log(np.exp(got - got.max(0)).sum(0)) - got.max(0)
        worst = max(worst, float(np.abs(got - want).max()))
    net.train()
    return worst


def region_patterns():
    with open(os.path.join(REPOSITORY, "src", "read", "RegionPatterns.cpp")) as f:
        return read_decode.region_patterns(f.read())


def golden_candidates(data_root):
    """(photograph, its name in the golden file, box): the sample's plate, then one plate of
    every few training photographs of each folder in turn."""
    from data import list_photos, read_truth
    yield os.path.join(REPOSITORY, SAMPLE), SAMPLE, SAMPLE_BOX
    parent = os.path.dirname(os.path.abspath(data_root))
    by_folder = {}
    for path, folder in list_photos(data_root):
        by_folder.setdefault(folder, []).append(path)
    spread = [paths[::max(1, len(paths) // 20)] for _, paths in sorted(by_folder.items())]
    for group in zip(*spread):
        for path in group:
            boxes = read_truth(os.path.splitext(path)[0] + ".txt")
            if len(boxes) and boxes[0][2] >= 30:
                x, y, w, h = (int(round(v)) for v in boxes[0])
                yield path, os.path.relpath(path, parent), (x, y, w, h)


def write_golden(onnx_path, golden_path, data_root):
    """For each golden plate and region: the text, score, pattern and whether the pattern
    chose it, and the alternatives, as read_decode reads OpenCV's dnn output."""
    dnn = cv2.dnn.readNetFromONNX(onnx_path)
    patterns = region_patterns()
    lines, chosen = [], 0
    for path, name, box in golden_candidates(data_root):
        if name != SAMPLE and chosen == GOLDEN_TRAIN:
            break
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        log_probs = read_decode.log_softmax_columns(
            dnn_scores(dnn, [read_decode.crop_plate(image, box)])[0])
        readings = [read_decode.read_scores(log_probs, patterns.get(r)) for r in REGIONS]
        first = [p for _, p in read_decode.decode_texts(log_probs, 2)]
        if name != SAMPLE and len(first) == 2 and first[0] - first[1] < GOLDEN_MARGIN:
            continue  # the first two readings could change places between two builds
        if name != SAMPLE:
            chosen += 1
        for region, (text, score, alternatives, pattern, by_pattern) in zip(REGIONS, readings):
            others = "\t".join(f"{t}\t{p:.6f}" for t, p in alternatives)
            lines.append("\t".join([name, *map(str, box), region, text or "-", f"{score:.6f}",
                                    pattern or "-", str(int(by_pattern))]) +
                         (f"\t{others}" if others else ""))
    with open(golden_path, "w") as f:
        f.write("# reader.onnx through OpenCV dnn and train/read_decode.py: PATH x y w h REGION "
                "TEXT SCORE PATTERN BY_PATTERN [ALTERNATIVE SCORE]...; train/ paths are under "
                "the shared data folder\n")
        f.write("\n".join(lines) + "\n")
