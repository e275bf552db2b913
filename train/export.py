"""ONNX export of the trained network, its check under OpenCV's dnn, and the golden file.

    /usr/bin/python3 train/export.py --rewrite-metadata models/plates.onnx

rewrites the metadata of an exported model from train/decode.py's numbers, the network left as
it is: a number chosen after training (such as DEFAULT_MIN_SCORE, chosen on validation) needs
no new training, and the file is then the one the training command writes with that number.
"""
import os

import cv2
import numpy as np
import onnx
import torch
from onnx import numpy_helper

import decode
from model import Exported

OPSET = 11
GOLDEN_SCORE = 0.1  # the golden file lists every box at or above this score
GOLDEN_TRAIN = 4  # training photographs in the golden file, beside the repository's sample
GOLDEN_PER_FOLDER = 2  # so that photographs of several sizes are in the golden file
GOLDEN_MARGIN = 0.01  # golden photographs have no peak this close to GOLDEN_SCORE
REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = "examples/sample.jpg"
SPREAD = 40  # golden candidates per training folder


def inline_identities(model):
    """Replace Identity nodes on initializers by copies: OpenCV 4.6's importer rejects them.

    The exporter shares equal constant tensors (for instance, folded batch-norm biases that
    are all zero) through Identity nodes.
    """
    initializers = {i.name: i for i in model.graph.initializer}
    kept = []
    for node in model.graph.node:
        if node.op_type == "Identity" and node.input[0] in initializers:
            copy = numpy_helper.from_array(numpy_helper.to_array(initializers[node.input[0]]),
                                           node.output[0])
            model.graph.initializer.append(copy)
        else:
            kept.append(node)
    del model.graph.node[:]
    model.graph.node.extend(kept)
    return model


def export_onnx(net, path):
    """The network as an ONNX file that also carries the detector's numbers (decode.contract())
    in its metadata_props, so that the file alone is the whole model."""
    net.eval()
    wrapped = Exported(net)
    dummy = torch.zeros(1, 3, 384, 640)
    torch.onnx.export(wrapped, dummy, path, opset_version=OPSET, input_names=["image"],
                      output_names=["out"], do_constant_folding=True,
                      dynamic_axes={"image": {2: "height", 3: "width"},
                                    "out": {2: "rows", 3: "cols"}})
    save_with_contract(inline_identities(onnx.load(path)), path)


def save_with_contract(model, path):
    """Saves an ONNX model with decode.contract() as its only metadata_props."""
    del model.metadata_props[:]
    for key, value in decode.contract().items():
        model.metadata_props.add(key=key, value=value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def run_dnn(net, image):
    """Network output and scale for one photograph, through OpenCV's dnn."""
    blob, s = decode.preprocess(image)
    net.setInput(blob)
    return net.forward(), s


def check_against_torch(net, path, images):
    """Largest difference between torch's and OpenCV's outputs on these photographs."""
    dnn = cv2.dnn.readNetFromONNX(path)
    wrapped = Exported(net).eval()
    worst = 0.0
    for image in images:
        out, _ = run_dnn(dnn, image)
        blob, _ = decode.preprocess(image)
        with torch.no_grad():
            reference = wrapped(torch.from_numpy(blob)).numpy()
        if out.shape != reference.shape:
            raise SystemExit(f"OpenCV output {out.shape} differs from torch {reference.shape}")
        # Scores and offsets are in [0, 1]; sizes are compared relative to their value.
        diff = np.abs(out - reference) / np.maximum(1.0, np.abs(reference))
        worst = max(worst, float(diff.max()))
    return worst


def golden_candidates(data_root):
    """The sample photograph, then training photographs spread over every folder."""
    from data import list_photos
    listed = [(os.path.join(REPOSITORY, SAMPLE), SAMPLE)]
    photos = list_photos(data_root)
    parent = os.path.dirname(os.path.abspath(data_root))
    by_folder = {}
    for path, folder in photos:
        by_folder.setdefault(folder, []).append(path)
    spread = []
    for folder in sorted(by_folder):
        paths = by_folder[folder]
        spread.extend(paths[i] for i in np.linspace(0, len(paths) - 1, SPREAD).astype(int))
    # Interleave the folders so the first few candidates come from different ones.
    per_folder = [spread[i::SPREAD] for i in range(SPREAD)]
    for group in per_folder:
        for path in group:
            listed.append((path, os.path.relpath(path, parent)))
    return listed


def write_golden(onnx_path, golden_path, data_root):
    dnn = cv2.dnn.readNetFromONNX(onnx_path)

    def run(blob):
        dnn.setInput(blob)
        return dnn.forward()

    lines, chosen_train, per_folder = [], 0, {}
    for path, name in golden_candidates(data_root):
        if name != SAMPLE and chosen_train == GOLDEN_TRAIN:
            break
        folder = os.path.dirname(name)
        if name != SAMPLE and per_folder.get(folder, 0) == GOLDEN_PER_FOLDER:
            continue
        image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
        out, s = run_dnn(dnn, image)
        height, width = image.shape[:2]
        first = decode.decode(out, s, width, height, GOLDEN_SCORE - GOLDEN_MARGIN)
        loose = decode.detect(image, run, GOLDEN_SCORE - GOLDEN_MARGIN)
        edges = [GOLDEN_SCORE] + ([decode.LOOK_LOW, decode.LOOK_HIGH] if decode.LOOK_COUNT else [])
        if name != SAMPLE and (any(abs(b[4] - GOLDEN_SCORE) < GOLDEN_MARGIN for b in loose) or
                               any(abs(b[4] - e) < GOLDEN_MARGIN for b in first for e in edges)):
            continue  # a box this close to a threshold could come and go between builds
        plates = decode.detect_float(image, run, GOLDEN_SCORE)
        if name != SAMPLE:
            chosen_train += 1
            per_folder[folder] = per_folder.get(folder, 0) + 1
        if not plates:
            lines.append(f"{name}\tnone")
        for box, score in plates:
            x, y, w, h = decode.integer_box(box, width, height)
            sides = "\t".join(f"{v:.3f}" for v in box)
            lines.append(f"{name}\t{x}\t{y}\t{w}\t{h}\t{score:.5f}\t{sides}")
    with open(golden_path, "w") as f:
        f.write(f"# plates.onnx through OpenCV dnn and train/decode.py (second look included) at "
                f"minimum score {GOLDEN_SCORE}: x y w h score, then the box's sides x0 y0 x1 y1 "
                f"before rounding; train/ paths are under the shared data folder\n")
        f.write("\n".join(lines) + "\n")


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description="Rewrite an exported model's metadata.")
    parser.add_argument("--rewrite-metadata", required=True, metavar="MODEL",
                        help="the ONNX file whose metadata_props become decode.contract()")
    args = parser.parse_args(argv)
    save_with_contract(onnx.load(args.rewrite_metadata), args.rewrite_metadata)


if __name__ == "__main__":
    import sys
    main(sys.argv[1:])
