"""Recall and precision of an exported model on folders of photographs.

    /usr/bin/python3 train/evaluate.py --model models/plates.onnx --photos ../shared/data/photos

Runs the ONNX file through OpenCV's dnn with the detector's pre-processing and decoding, matches
found boxes to true ones one-to-one (greedy, highest IoU first, IoU at least 0.5) and prints,
per set and score threshold, recall and precision, then the one threshold for all sets that
leaves the worst set furthest above (or least below) the targets, and at that threshold each
set's recall at IoU 0.7, its recall by plate width and the network's GFLOP per photograph.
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
TIGHT_IOU = 0.7
TARGET_RECALL = 0.96
TARGET_PRECISION = 0.90
THRESHOLDS = [round(0.05 * i, 2) for i in range(2, 19)]  # 0.1, 0.15, ..., 0.9
WIDTH_BINS = [(0, 30), (30, 60), (60, float("inf"))]  # plate widths in photograph pixels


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
    return len(matched_truth(found, truth, min_iou))


def matched_truth(found, truth, min_iou=MATCH_IOU):
    """Indices of the true boxes matched one-to-one, pairing the highest IoU first."""
    pairs = sorted(((box_iou(f, t), i, j) for i, f in enumerate(found) for j, t in enumerate(truth)),
                   reverse=True)
    used_f, used_t = set(), set()
    for value, i, j in pairs:
        if value < min_iou:
            break
        if i not in used_f and j not in used_t:
            used_f.add(i)
            used_t.add(j)
    return used_t


def network_gflop(net, shape):
    """Multiply-adds of the network's convolutions, times two, for one input shape, in 1e9.
    (OpenCV's own getFLOPS counts a depthwise convolution as a full one.)"""
    ids, _, outs = net.getLayersShapes(list(shape))
    total = 0
    for layer_id, out in zip(ids, outs):
        layer = net.getLayer(int(layer_id))
        if layer.type == "Convolution":
            total += int(np.prod(out[0])) * int(np.prod(layer.blobs[0].shape[1:]))
    return 2 * total / 1e9


def detect_folder(net, folder):
    """(name, found boxes with scores down to the score floor, true boxes, GFLOP of every
    look) for every photograph in folder."""
    results, gflop, spent = [], {}, [0.0]

    def run(blob):
        if blob.shape not in gflop:
            gflop[blob.shape] = network_gflop(net, blob.shape)
        spent[0] += gflop[blob.shape]
        net.setInput(blob)
        return net.forward()

    for name in sorted(os.listdir(folder)):
        if not name.lower().endswith((".jpg", ".jpeg", ".png")):
            continue
        image = cv2.imread(os.path.join(folder, name), cv2.IMREAD_UNCHANGED)
        spent[0] = 0.0
        # at the floor, then cut at each threshold: the same boxes as at that threshold
        found = decode.detect(image, run, decode.SCORE_FLOOR)
        truth = read_truth(os.path.join(folder, os.path.splitext(name)[0] + ".txt"))
        results.append((name, found, [tuple(t) for t in truth], spent[0]))
    return results


def scores_at(results, threshold, min_iou=MATCH_IOU):
    """(recall, precision, matched, true, found) of one set at one threshold."""
    matched = true = found = 0
    for _, boxes, truth, _ in results:
        kept = [b[:4] for b in boxes if b[4] >= threshold]
        matched += match(kept, truth, min_iou)
        true += len(truth)
        found += len(kept)
    # nothing to divide by counts as 0, as platelocate-batch's summary counts it
    recall = matched / true if true else 0.0
    precision = matched / found if found else 0.0
    return recall, precision, matched, true, found


def recall_by_width(results, threshold, low, high):
    """(matched, true) at IoU 0.5 for the true plates low <= width < high."""
    matched = true = 0
    for _, boxes, truth, _ in results:
        kept = [b[:4] for b in boxes if b[4] >= threshold]
        hits = matched_truth(kept, truth)
        for j, t in enumerate(truth):
            if low <= t[2] < high:
                true += 1
                matched += j in hits
    return matched, true


def margin(per_set, threshold):
    """How far the worst set is above the targets at this threshold (negative: below)."""
    return min(min(r - TARGET_RECALL, p - TARGET_PRECISION)
               for r, p, *_ in (scores_at(res, threshold) for res in per_set.values()))


def choose(per_set):
    return max(THRESHOLDS, key=lambda t: (margin(per_set, t), -abs(t - 0.5)))


def fraction(matched, true):
    return f"{matched / true:.3f} ({matched}/{true})" if true else "-"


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
    print(f"\nChosen minimum score for all sets: {choose(per_set):.2f}")


def print_summary(per_set, threshold, markdown):
    bins = [f"{lo}-{hi}" if hi != float("inf") else f"{lo}+" for lo, hi in WIDTH_BINS]
    header = (["set", "photos", "recall", "precision", "recall IoU 0.7"] +
              [f"recall {b} px" for b in bins] + ["GFLOP median", "GFLOP max"])
    rows = []
    for name, results in per_set.items():
        r, p, m, t, f = scores_at(results, threshold)
        _, _, m7, _, _ = scores_at(results, threshold, TIGHT_IOU)
        widths = [fraction(*recall_by_width(results, threshold, lo, hi)) for lo, hi in WIDTH_BINS]
        flops = [g for *_, g in results]
        rows.append([name, str(len(results)), fraction(m, t), fraction(m, f), fraction(m7, t)] +
                    widths + [f"{np.median(flops):.2f}", f"{max(flops):.2f}"])
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        print("  ".join(header))
        for row in rows:
            print("  ".join(row))


def model_contract(path):
    """The key/value pairs of an ONNX file's metadata_props."""
    import onnx
    return {p.key: p.value for p in onnx.load(path).metadata_props}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--model", default="models/plates.onnx")
    parser.add_argument("--photos", default="../shared/data/photos")
    parser.add_argument("--sets", default="eu,us,br",
                        help="folders under --photos, comma-separated")
    parser.add_argument("--choose-on", default="",
                        help="the sets that choose the threshold (default: every set)")
    parser.add_argument("--min-score", type=float, default=None,
                        help="report at this threshold instead of the chosen one")
    parser.add_argument("--max-side", type=int, default=None,
                        help="scale photographs down to this longer side (default: the model's)")
    parser.add_argument("--no-look", action="store_true",
                        help="no second look, whatever the model's metadata says")
    parser.add_argument("--threads", type=int, default=6)
    parser.add_argument("--misses", action="store_true",
                        help="list missed plates and false boxes at the chosen threshold")
    parser.add_argument("--markdown", action="store_true",
                        help="print Markdown tables of every set's recall and precision")
    args = parser.parse_args(argv)
    cv2.setNumThreads(args.threads)
    # the photographs are scaled as the model's metadata says, as the C++ detector scales them
    decode.follow(model_contract(args.model))
    decode.MAX_SIDE = args.max_side or decode.MAX_SIDE
    if args.no_look:
        decode.LOOK_COUNT = 0
    net = cv2.dnn.readNetFromONNX(args.model)
    per_set = {name: detect_folder(net, os.path.join(args.photos, name))
               for name in args.sets.split(",")}
    choosing = {n: per_set[n] for n in args.choose_on.split(",")} if args.choose_on else per_set
    chosen = choose(choosing) if args.min_score is None else args.min_score

    if args.markdown:
        print_markdown(per_set)
    else:
        print("set  score  recall  precision  matched/true  found")
        for name, results in per_set.items():
            for threshold in THRESHOLDS:
                r, p, m, t, f = scores_at(results, threshold)
                print(f"{name:4} {threshold:5.2f}  {r:6.3f}  {p:9.3f}  {m:5}/{t:<6} {f:5}")
    print(f"\nthreshold for all sets: {chosen:.2f} "
          f"(worst margin to recall {TARGET_RECALL} / precision {TARGET_PRECISION} on "
          f"{', '.join(choosing)}: {margin(choosing, chosen):+.3f})\n")
    print_summary(per_set, chosen, args.markdown)
    if args.misses:
        for name, results in per_set.items():
            for photo, boxes, truth, _ in results:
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
