"""Scores of a reader model on the ground-truth plates of a folder of photographs.

    /usr/bin/python3 train/read_evaluate.py --model models/reader.onnx --photos ../shared/data/photos

Each plate of NAME.txt is cropped at its ground-truth box and read through OpenCV's dnn and
read_decode, as the C++ reader reads it, with the pattern step of the set's region (the folder
name: us, eu or br) and without it. A plate is read exactly when the text equals the ground
truth's; "O as 0" also counts a text that has a zero where the ground truth writes the letter O
(some labels do, for plates that show a zero). --transform reads harder copies of the
photographs, made in memory: half their size, darkened or blurred.
"""
import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import read_decode  # noqa: E402
import read_export  # noqa: E402

CONFIDENT = 0.9
# Harder copies of the photographs, made in memory (the files are only read): the photograph
# and its boxes at half size, darkened to a night's exposure, or blurred.
TRANSFORMS = {
    "half": lambda image: cv2.resize(image, None, fx=0.5, fy=0.5, interpolation=cv2.INTER_AREA),
    "dark": lambda image: np.clip((image / 255.0) ** 1.5 * 255 * 0.35 + 0.5, 0, 255).astype(np.uint8),
    "blur": lambda image: cv2.GaussianBlur(image, (0, 0), 1.5),
}


def truth_plates(folder):
    """(photograph, (x, y, w, h), text) of every ground-truth line under folder."""
    plates = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        stem = os.path.join(folder, name[:-4])
        photo = next((stem + e for e in (".jpg", ".png", ".jpeg") if os.path.exists(stem + e)),
                     None)
        if photo is None:
            continue
        with open(stem + ".txt") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) < 6:
                    fields = line.split()
                if len(fields) >= 6:
                    plates.append((photo, tuple(int(v) for v in fields[1:5]), fields[5]))
    return plates


def o_as_zero(text, truth):
    return len(text) == len(truth) and all(
        a == b or (a == "0" and b == "O") for a, b in zip(text, truth))


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (ca != cb))
    return row[len(b)]


def to_bgr(image):
    if image.ndim == 2:
        return cv2.cvtColor(image, cv2.COLOR_GRAY2BGR)
    if image.shape[2] == 4:
        return cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)
    return image


def evaluate(model, photos, regions, transform=None):
    dnn = cv2.dnn.readNetFromONNX(model)
    patterns = read_export.region_patterns()
    results = {}
    for region in regions:
        folder = os.path.join(photos, region)
        if not os.path.isdir(folder):
            continue
        rows = []
        for photo, box, truth in truth_plates(folder):
            image = to_bgr(cv2.imread(photo, cv2.IMREAD_UNCHANGED))
            if transform == "half":
                box = tuple(max(1, v // 2) if k >= 2 else v // 2 for k, v in enumerate(box))
            if transform:
                image = TRANSFORMS[transform](image)
            scores = read_export.dnn_scores(dnn, [read_decode.crop_plate(image, box)])[0]
            log_probs = read_decode.log_softmax_columns(scores)
            plain = read_decode.read_scores(log_probs)
            fitted = read_decode.read_scores(log_probs, patterns[region])
            rows.append((os.path.basename(photo), truth, plain, fitted))
        if rows:
            results[region] = rows
    return results


def summary(rows):
    n = len(rows)
    out = {"plates": n}
    for key, index in (("network", 2), ("pattern", 3)):
        texts = [r[index][0] for r in rows]
        scores = [r[index][1] for r in rows]
        truths = [r[1] for r in rows]
        exact = sum(t == g for t, g in zip(texts, truths))
        folded = sum(o_as_zero(t, g) for t, g in zip(texts, truths))
        errors = sum(edit_distance(t, g) for t, g in zip(texts, truths))
        confident = [(t == g) for t, g, s in zip(texts, truths, scores) if s >= CONFIDENT]
        out[key] = {"exact": exact / n, "exact_o_as_0": folded / n,
                    "cer": errors / max(1, sum(len(g) for g in truths)),
                    "confident": len(confident),
                    "confident_right": sum(confident) / len(confident) if confident else 1.0}
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--model", required=True)
    parser.add_argument("--photos", required=True)
    parser.add_argument("--errors", action="store_true", help="list every plate read wrong")
    parser.add_argument("--transform", choices=sorted(TRANSFORMS),
                        help="read harder copies of the photographs: half size, dark or blurred")
    args = parser.parse_args()
    cv2.setNumThreads(1)
    results = evaluate(args.model, args.photos, ("eu", "us", "br"), args.transform)
    if not results:
        sys.exit(f"read_evaluate.py: no ground-truth plates in an eu, us or br folder of "
                 f"{args.photos}")
    print("| set | plates | exact | O as 0 | CER | exact with the pattern | O as 0 | CER | "
          "read at >= 0.9 | of them right |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    everything = []
    for region, rows in results.items():
        everything += rows
        s = summary(rows)
        net, pat = s["network"], s["pattern"]
        print(f"| {region} | {s['plates']} | {net['exact']:.3f} | {net['exact_o_as_0']:.3f} | "
              f"{net['cer']:.3f} | {pat['exact']:.3f} | {pat['exact_o_as_0']:.3f} | "
              f"{pat['cer']:.3f} | {pat['confident']} | {pat['confident_right']:.3f} |")
    s = summary(everything)
    net, pat = s["network"], s["pattern"]
    print(f"| all | {s['plates']} | {net['exact']:.3f} | {net['exact_o_as_0']:.3f} | "
          f"{net['cer']:.3f} | {pat['exact']:.3f} | {pat['exact_o_as_0']:.3f} | {pat['cer']:.3f} "
          f"| {pat['confident']} | {pat['confident_right']:.3f} |")
    if args.errors:
        for region, rows in results.items():
            for name, truth, plain, fitted in rows:
                if fitted[0] != truth:
                    print(f"{region} {name}: truth {truth}, read {fitted[0]} ({fitted[1]:.3f}), "
                          f"network {plain[0]} ({plain[1]:.3f}), then "
                          f"{', '.join(f'{t} {p:.3f}' for t, p in plain[2][:3])}")


if __name__ == "__main__":
    main()
