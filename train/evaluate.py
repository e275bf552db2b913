"""Recall and precision at IoU 0.5 of an exported model on folders of photographs.

    /usr/bin/python3 train/evaluate.py --model models/plates.onnx --photos ../shared/data/photos

Runs the ONNX file through OpenCV's dnn with the detector's pre-processing and decoding, matches
found boxes to true ones one-to-one (greedy, highest IoU first, IoU at least 0.5) and prints,
per set and score threshold, recall and precision, then the one threshold for all sets that
leaves the worst set furthest above (or least below) the targets.
"""
import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode  # noqa: E402
from data import read_truth  # noqa: E402

MATCH_IOU = 0.5
TARGET_RECALL = 0.96
TARGET_PRECISION = 0.90
THRESHOLDS = [round(0.05 * i, 2) for i in range(2, 19)]  # 0.1, 0.15, ..., 0.9
LOWEST = 0.05


def box_iou(a, b):
    """IoU of two (x, y, w, h) boxes."""
    ix = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    iy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if ix <= 0 or iy <= 0:
        return 0.0
    inter = ix * iy
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


def match(found, truth, min_iou=MATCH_IOU):
    """Number of one-to-one matches, pairing the highest IoU first."""
    pairs = sorted(((box_iou(f, t), i, j) for i, f in enumerate(found) for j, t in enumerate(truth)),
                   reverse=True)
    used_f, used_t, matched = set(), set(), 0
    for value, i, j in pairs:
        if value < min_iou:
            break
        if i not in used_f and j not in used_t:
            used_f.add(i)
            used_t.add(j)
            matched += 1
    return matched


def detect_folder(net, folder):
    """(name, found boxes with scores at LOWEST, true boxes) for every photograph in folder."""
    results = []
    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith((".jpg", ".jpeg", ".png")):
            continue
        image = cv2.imread(os.path.join(folder, name), cv2.IMREAD_UNCHANGED)
        blob, s = decode.preprocess(image)
        net.setInput(blob)
        height, width = image.shape[:2]
        found = decode.decode(net.forward(), s, width, height, LOWEST)
        truth = read_truth(os.path.join(folder, os.path.splitext(name)[0] + ".txt"))
        results.append((name, found, [tuple(t) for t in truth]))
    return results


def scores_at(results, threshold):
    """(recall, precision, matched, true, found) of one set at one threshold."""
    matched = true = found = 0
    for _, boxes, truth in results:
        kept = [b[:4] for b in boxes if b[4] >= threshold]
        matched += match(kept, truth)
        true += len(truth)
        found += len(kept)
    # nothing to divide by counts as 0, as platelocate-batch's summary counts it
    recall = matched / true if true else 0.0
    precision = matched / found if found else 0.0
    return recall, precision, matched, true, found


def margin(per_set, threshold):
    """How far the worst set is above the targets at this threshold (negative: below)."""
    return min(min(r - TARGET_RECALL, p - TARGET_PRECISION)
               for r, p, *_ in (scores_at(res, threshold) for res in per_set.values()))


def print_markdown(per_set):
    names = list(per_set)
    print("| score | " + " | ".join(f"{n} recall | {n} precision" for n in names) + " |")
    print("|---|" + "---|---|" * len(names))
    for threshold in THRESHOLDS:
        cells = []
        for name in names:
            r, p, m, t, f = scores_at(per_set[name], threshold)
            cells += [f"{r:.3f} ({m}/{t})", f"{p:.3f} ({m}/{f})"]
        print(f"| {threshold:.2f} | " + " | ".join(cells) + " |")
    chosen = max(THRESHOLDS, key=lambda t: (margin(per_set, t), -abs(t - 0.5)))
    print(f"\nChosen minimum score for all sets: {chosen:.2f}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--model", default="models/plates.onnx")
    parser.add_argument("--photos", default="../shared/data/photos")
    parser.add_argument("--sets", default="eu,us,br")
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--misses", action="store_true",
                        help="list missed plates and false boxes at the chosen threshold")
    parser.add_argument("--markdown", action="store_true",
                        help="print one table of every set's recall and precision instead")
    args = parser.parse_args(argv)
    cv2.setNumThreads(args.threads)
    net = cv2.dnn.readNetFromONNX(args.model)
    per_set = {name: detect_folder(net, os.path.join(args.photos, name))
               for name in args.sets.split(",")}

    if args.markdown:
        print_markdown(per_set)
        return
    print("set  score  recall  precision  matched/true  found")
    for name, results in per_set.items():
        for threshold in THRESHOLDS:
            r, p, m, t, f = scores_at(results, threshold)
            print(f"{name:4} {threshold:5.2f}  {r:6.3f}  {p:9.3f}  {m:5}/{t:<6} {f:5}")
    chosen = max(THRESHOLDS, key=lambda t: (margin(per_set, t), -abs(t - 0.5)))
    print(f"\nchosen threshold for all sets: {chosen:.2f} "
          f"(worst margin to recall {TARGET_RECALL} / precision {TARGET_PRECISION}: "
          f"{margin(per_set, chosen):+.3f})")
    for name, results in per_set.items():
        r, p, m, t, f = scores_at(results, chosen)
        print(f"  {name}: recall {r:.3f} ({m}/{t}), precision {p:.3f} ({m}/{f})")
    if args.misses:
        for name, results in per_set.items():
            for photo, boxes, truth in results:
                kept = [b for b in boxes if b[4] >= chosen]
                for t in truth:
                    best = max([(box_iou(b, t), b) for b in boxes], default=(0.0, None))
                    if best[0] < MATCH_IOU or best[1][4] < chosen:
                        print(f"miss {name}/{photo} truth {tuple(int(v) for v in t)} "
                              f"best {best[1]} iou {best[0]:.2f}")
                for b in kept:
                    if max([box_iou(b, t) for t in truth], default=0.0) < MATCH_IOU:
                        print(f"false {name}/{photo} {b}")


if __name__ == "__main__":
    main(sys.argv[1:])
