"""Harder copies of photographs with ground truth, for validation beyond them.

    /usr/bin/python3 bench/transform_photos.py ../shared/data/photos /tmp/platelocate-validation

For every photograph SET/NAME under the source (with its SET/NAME.txt) it writes, under the
destination, KIND/SET/NAME in the photograph's own format with the boxes of NAME.txt moved to
match, for each KIND:

- scaled: half the size (area averaging), so that plates are half as large;
- dark: a night picture, value v becoming 255 * 0.6 * (v / 255) ** 2, with sensor noise
  (Gaussian, spread 4, a fixed seed per photograph);
- blurred: out of focus, a Gaussian blur of spread 2 pixels.

The destination must not lie inside the source. Nothing is written into the source.
"""
import argparse
import os
import sys
import zlib

import cv2
import numpy as np

SCALE = 0.5
DARK_GAIN = 0.6
DARK_GAMMA = 2.0
DARK_NOISE = 4.0
BLUR_SIGMA = 2.0
KINDS = ("scaled", "dark", "blurred")
EXTENSIONS = (".jpg", ".jpeg", ".png")


def read_truth(path):
    """The lines of a NAME.txt as lists of fields; none for a missing file."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def transformed(kind, image, seed):
    """The picture made harder, and the factor its boxes are scaled by."""
    if kind == "scaled":
        height, width = image.shape[:2]
        size = (max(1, round(width * SCALE)), max(1, round(height * SCALE)))
        return cv2.resize(image, size, interpolation=cv2.INTER_AREA), SCALE
    if kind == "dark":
        colours = (slice(None),) if image.ndim == 2 else (..., slice(0, 3))  # alpha kept
        dark = 255.0 * DARK_GAIN * (image[colours].astype(np.float64) / 255.0) ** DARK_GAMMA
        dark += np.random.default_rng(seed).normal(0.0, DARK_NOISE, dark.shape)
        out = image.copy()
        out[colours] = np.clip(np.rint(dark), 0, 255).astype(np.uint8)
        return out, 1.0
    return cv2.GaussianBlur(image, (0, 0), BLUR_SIGMA), 1.0


def scaled_line(fields, factor):
    """A truth line with its box scaled: the corners rounded outwards."""
    if factor == 1.0 or len(fields) < 5:
        return fields
    x, y, w, h = (float(v) for v in fields[1:5])
    x0, y0 = int(np.floor(x * factor)), int(np.floor(y * factor))
    x1, y1 = int(np.ceil((x + w) * factor)), int(np.ceil((y + h) * factor))
    return [fields[0], str(x0), str(y0), str(max(1, x1 - x0)), str(max(1, y1 - y0))] + fields[5:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source")
    parser.add_argument("destination")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    destination = os.path.realpath(args.destination)
    if destination == source or destination.startswith(source + os.sep):
        sys.exit("the destination lies inside the source")
    written = 0
    for folder, _, files in sorted(os.walk(source)):
        for name in sorted(files):
            stem, extension = os.path.splitext(name)
            if extension.lower() not in EXTENSIONS:
                continue
            path = os.path.join(folder, name)
            image = cv2.imread(path, cv2.IMREAD_UNCHANGED)
            if image is None or image.dtype != np.uint8:
                continue
            truth = read_truth(os.path.join(folder, stem + ".txt"))
            relative = os.path.relpath(folder, source)
            seed = zlib.crc32(os.path.join(relative, name).encode())
            for kind in KINDS:
                out_folder = os.path.join(destination, kind, relative)
                os.makedirs(out_folder, exist_ok=True)
                picture, factor = transformed(kind, image, seed)
                cv2.imwrite(os.path.join(out_folder, name), picture,
                            [cv2.IMWRITE_JPEG_QUALITY, 95])
                with open(os.path.join(out_folder, stem + ".txt"), "w", encoding="utf-8") as f:
                    for fields in truth:
                        f.write("\t".join(scaled_line(fields, factor)) + "\n")
                written += 1
    print(f"{written} photographs written under {destination}")


if __name__ == "__main__":
    main()
