"""Validation sets made by transforming photographs with ground truth, boxes carried along.

    /usr/bin/python3 train/make_validation.py --photos ../shared/data/photos --out /tmp/validation

For every set (eu, us, br) it writes, under --out, the folders
- small-SET: each photograph scaled down so that its widest plate is 15 to 40 pixels wide;
- mosaic-SET: the photographs in grids (3 x 3 for sets of photographs under 1000 pixels wide,
  2 x 2 for larger ones), each cell the photograph scaled to fit, so that the plates are small
  in a photograph of the usual size;
- night-SET: darkened (gamma 2.2, three fifths of the light), with sensor noise;
- blur-SET: blurred (Gaussian, sigma 1.5 photograph pixels) and saved as a poor JPEG (quality 30).
Each photograph keeps a NAME.txt beside it, in the layout of the originals. The transforms are
fixed by a seed; the originals are only read.
"""
import argparse
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from data import read_truth  # noqa: E402

SETS = ("eu", "us", "br")


def originals(folder):
    for name in sorted(os.listdir(folder)):
        if name.lower().endswith((".jpg", ".jpeg", ".png")):
            stem = os.path.splitext(name)[0]
            image = cv2.imread(os.path.join(folder, name), cv2.IMREAD_COLOR)
            yield stem, image, read_truth(os.path.join(folder, stem + ".txt"))


def write(folder, stem, image, boxes, quality=92):
    os.makedirs(folder, exist_ok=True)
    name = stem + ".jpg"
    cv2.imwrite(os.path.join(folder, name), image, [cv2.IMWRITE_JPEG_QUALITY, quality])
    with open(os.path.join(folder, stem + ".txt"), "w") as f:
        for x, y, w, h in boxes:
            f.write(f"{name}\t{int(round(x))}\t{int(round(y))}\t{max(1, int(round(w)))}\t"
                    f"{max(1, int(round(h)))}\t-\n")


def small(rng, image, boxes):
    widest = boxes[:, 2].max() if len(boxes) else 100.0
    factor = min(1.0, rng.uniform(15, 40) / widest)
    h, w = image.shape[:2]
    size = (max(8, int(round(w * factor))), max(8, int(round(h * factor))))
    fx, fy = size[0] / w, size[1] / h
    return cv2.resize(image, size, interpolation=cv2.INTER_AREA), boxes * [fx, fy, fx, fy]


def night(rng, image, boxes):
    dark = 255 * (image.astype(np.float32) / 255) ** 2.2 * 0.6
    dark += rng.normal(0, 3, dark.shape)
    return np.clip(dark, 0, 255).astype(np.uint8), boxes


def blur(rng, image, boxes):
    return cv2.GaussianBlur(image, (0, 0), 1.5), boxes


def mosaics(photos, grid):
    """Photographs in grid x grid mosaics the size of the first of each group."""
    for start in range(0, len(photos), grid * grid):
        group = photos[start:start + grid * grid]
        height, width = group[0][1].shape[:2]
        canvas = np.zeros((height, width, 3), np.uint8)
        cell_w, cell_h = width // grid, height // grid
        boxes = []
        for k, (_, image, truth) in enumerate(group):
            h, w = image.shape[:2]
            factor = min(cell_w / w, cell_h / h)
            size = (max(1, int(w * factor)), max(1, int(h * factor)))
            x0, y0 = (k % grid) * cell_w, (k // grid) * cell_h
            canvas[y0:y0 + size[1], x0:x0 + size[0]] = cv2.resize(image, size,
                                                                  interpolation=cv2.INTER_AREA)
            fx, fy = size[0] / w, size[1] / h
            boxes.extend((x * fx + x0, y * fy + y0, bw * fx, bh * fy) for x, y, bw, bh in truth)
        yield f"mosaic_{start // (grid * grid):03d}", canvas, np.float32(boxes).reshape(-1, 4)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--photos", default="../shared/data/photos")
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    if os.path.abspath(args.out).startswith(os.path.abspath(args.photos) + os.sep):
        raise SystemExit("--out must not lie inside --photos")
    for index, name in enumerate(SETS):
        folder = os.path.join(args.photos, name)
        if not os.path.isdir(folder):
            continue
        photos = list(originals(folder))
        rng = np.random.default_rng([args.seed, index])
        for transform, apply in (("small", small), ("night", night), ("blur", blur)):
            for stem, image, boxes in photos:
                out, moved = apply(rng, image, boxes)
                write(os.path.join(args.out, f"{transform}-{name}"), stem, out, moved,
                      30 if transform == "blur" else 92)
        grid = 3 if np.median([im.shape[1] for _, im, _ in photos]) < 1000 else 2
        for stem, image, boxes in mosaics(photos, grid):
            write(os.path.join(args.out, f"mosaic-{name}"), stem, image, boxes)


if __name__ == "__main__":
    main(sys.argv[1:])
