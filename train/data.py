"""Training photographs, their plates, augmentation and the network's targets.

Every sample is a pure function of (seed, sample number): the same command draws the same
photographs, crops and colours whatever the number of loader processes.
"""
import math
import os

import cv2
import numpy as np
import torch

from decode import INPUT_SIZE, STRIDE

CROP = 320  # training crops are CROP x CROP input pixels
HARD_SHARE = 0.25  # once mined, this share of crops is centred on a false plate
HARD_SCORE = 0.3  # mined false plates score at least this
MIN_PLATE = 6  # plates narrower than this at the input are neither plates nor background
# How often a folder's photographs are drawn, how much its boxes teach the box size, and how
# much its boxes shrink (width, height) about their centres when tightened. The romania frames
# come from a few videos (many near-copies); the openimages and kaggle boxes are loose (they
# take in the plate's holder or frame), so their sizes count for less.
SOURCES = {
    "romania": {"draw": 0.6, "size": 1.0, "shrink": (1.0, 1.0)},
    "openimages": {"draw": 1.3, "size": 0.35, "shrink": (0.9, 0.8)},
    "kaggle": {"draw": 1.3, "size": 0.35, "shrink": (0.9, 0.8)},
}
DEFAULT_SOURCE = {"draw": 1.0, "size": 1.0, "shrink": (1.0, 1.0)}


def read_truth(path):
    """Boxes (x, y, w, h) of a NAME.txt truth file; a missing file means no plates."""
    boxes = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 5:
                    boxes.append([float(v) for v in fields[1:5]])
    return np.array(boxes, dtype=np.float32).reshape(-1, 4)


def list_photos(root):
    """(path, folder) of every photograph under root, sorted."""
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if name.lower().endswith((".jpg", ".jpeg", ".png")):
                found.append(os.path.join(folder, name))
    found.sort()
    return [(p, os.path.basename(os.path.dirname(p))) for p in found]


class Photos:
    """The training photographs decoded once, with their boxes and drawing weights."""

    def __init__(self, root, limit=None, tighten=False):
        listed = list_photos(root)
        if limit:
            step = max(1, len(listed) // limit)
            listed = listed[::step][:limit]
        if not listed:
            raise SystemExit(f"no photographs under {root}")
        self.images, self.boxes, self.size_weights, draw = [], [], [], []
        for path, folder in listed:
            image = cv2.imread(path, cv2.IMREAD_COLOR)
            if image is None:
                raise SystemExit(f"cannot read {path}")
            source = SOURCES.get(folder, DEFAULT_SOURCE)
            boxes = read_truth(os.path.splitext(path)[0] + ".txt")
            if tighten:
                boxes = shrink(boxes, *source["shrink"])
            self.images.append(image)
            self.boxes.append(boxes)
            self.size_weights.append(source["size"])
            draw.append(source["draw"])
        self.draw = np.array(draw) / np.sum(draw)
        self.paths = [p for p, _ in listed]
        self.hard = []  # (photograph, x0, y0, x1, y1) of false plates found by mining


def shrink(boxes, width_factor, height_factor):
    """(x, y, w, h) boxes scaled about their centres."""
    w, h = boxes[:, 2] * width_factor, boxes[:, 3] * height_factor
    cx, cy = boxes[:, 0] + boxes[:, 2] / 2, boxes[:, 1] + boxes[:, 3] / 2
    return np.stack([cx - w / 2, cy - h / 2, w, h], 1).astype(np.float32).reshape(-1, 4)


def hard_negatives(photos, detect, min_score=HARD_SCORE):
    """Boxes that detect(image) -> [(x, y, w, h, score)] finds away from every true plate."""
    found = []
    for k, image in enumerate(photos.images):
        truth = photos.boxes[k]
        for x, y, w, h, score in detect(image, min_score):
            overlaps = [overlap((x, y, w, h), t) for t in truth]
            if max(overlaps, default=0.0) < 0.1:
                found.append((k, x, y, x + w, y + h))
    return found


def overlap(a, b):
    """IoU of two (x, y, w, h) boxes."""
    ix = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    iy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if ix <= 0 or iy <= 0:
        return 0.0
    return ix * iy / (a[2] * a[3] + b[2] * b[3] - ix * iy)


def colour_jitter(image, rng):
    image = image.astype(np.float32)
    if rng.random() < 0.1:
        image[:] = image.mean(axis=2, keepdims=True)
    else:
        gray = image.mean(axis=2, keepdims=True)
        image = gray + (image - gray) * rng.uniform(0.5, 1.5)  # saturation
        image *= rng.uniform(0.85, 1.15, size=3).astype(np.float32)  # white balance
    image = (image - 128) * rng.uniform(0.6, 1.4) + 128 + rng.uniform(-40, 40)
    image = np.clip(image, 0, 255)
    if rng.random() < 0.3:
        image = 255 * (image / 255) ** rng.uniform(0.6, 1.6)
    return image


def degrade(image, rng):
    """Blur, noise and JPEG artefacts, each now and then."""
    if rng.random() < 0.25:
        sigma = rng.uniform(0.4, 1.6)
        image = cv2.GaussianBlur(image, (0, 0), sigma)
    if rng.random() < 0.2:
        image = image + rng.normal(0, rng.uniform(2, 12), image.shape).astype(np.float32)
    image = np.clip(image, 0, 255).astype(np.uint8)
    if rng.random() < 0.3:
        ok, encoded = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 90))])
        image = cv2.imdecode(encoded, cv2.IMREAD_COLOR)
    return image


def rotate(image, boxes, rng):
    """A small rotation about the crop's centre; boxes become the bounds of their corners."""
    angle = rng.uniform(-6, 6)
    matrix = cv2.getRotationMatrix2D((CROP / 2, CROP / 2), angle, 1.0)
    image = cv2.warpAffine(image, matrix, (CROP, CROP), flags=cv2.INTER_LINEAR,
                           borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0))
    if len(boxes):
        x0, y0, x1, y1 = boxes.T
        corners = np.stack([np.stack([x0, y0]), np.stack([x1, y0]),
                            np.stack([x0, y1]), np.stack([x1, y1])], 0)  # 4 x 2 x n
        xs = matrix[0, 0] * corners[:, 0] + matrix[0, 1] * corners[:, 1] + matrix[0, 2]
        ys = matrix[1, 0] * corners[:, 0] + matrix[1, 1] * corners[:, 1] + matrix[1, 2]
        # The bounds of a rotated plate are looser than the plate: shrink them half-way back.
        cx, cy = xs.mean(0), ys.mean(0)
        w = (xs.max(0) - xs.min(0) + (x1 - x0)) / 2
        h = (ys.max(0) - ys.min(0) + (y1 - y0)) / 2
        boxes = np.stack([cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2], 1)
    return image, boxes


def sample(photos, index, seed):
    """One augmented CROP x CROP crop and its boxes (x0, y0, x1, y1) in crop pixels."""
    rng = np.random.default_rng([seed, index])
    hard = None
    if photos.hard and rng.random() < HARD_SHARE:
        k, *hard = photos.hard[rng.integers(len(photos.hard))]
    else:
        k = int(rng.choice(len(photos.images), p=photos.draw))
    image, boxes = photos.images[k], photos.boxes[k].copy()
    height, width = image.shape[:2]
    s = INPUT_SIZE / max(width, height) * math.exp(rng.uniform(math.log(0.35), math.log(1.7)))
    aspect = math.exp(rng.uniform(-0.15, 0.15))
    sx, sy = s * aspect, s / aspect
    new_w, new_h = max(1, round(width * sx)), max(1, round(height * sy))
    interpolation = cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR
    scaled = cv2.resize(image, (new_w, new_h), interpolation=interpolation)
    boxes = np.stack([boxes[:, 0] * sx, boxes[:, 1] * sy,
                      (boxes[:, 0] + boxes[:, 2]) * sx, (boxes[:, 1] + boxes[:, 3]) * sy], 1)
    # Crop origin: around a false plate if one was drawn; else most crops hold a plate
    # somewhere inside, the rest are anywhere.
    if hard is not None or (len(boxes) and rng.random() < 0.75):
        b = boxes[rng.integers(len(boxes))] if hard is None else np.array(hard) * [sx, sy, sx, sy]
        cx, cy = (b[0] + b[2]) / 2, (b[1] + b[3]) / 2
        left = cx - rng.uniform(0.1, 0.9) * CROP
        top = cy - rng.uniform(0.1, 0.9) * CROP
    else:
        left = rng.uniform(min(0, new_w - CROP), max(0, new_w - CROP))
        top = rng.uniform(min(0, new_h - CROP), max(0, new_h - CROP))
    left, top = int(round(left)), int(round(top))
    crop = np.zeros((CROP, CROP, 3), np.uint8)
    sx0, sy0 = max(left, 0), max(top, 0)
    sx1, sy1 = min(left + CROP, new_w), min(top + CROP, new_h)
    if sx1 > sx0 and sy1 > sy0:
        crop[sy0 - top:sy1 - top, sx0 - left:sx1 - left] = scaled[sy0:sy1, sx0:sx1]
    boxes = boxes - np.array([left, top, left, top], np.float32)
    if rng.random() < 0.5:
        crop = crop[:, ::-1].copy()
        boxes = np.stack([CROP - boxes[:, 2], boxes[:, 1], CROP - boxes[:, 0], boxes[:, 3]], 1)
    if rng.random() < 0.3:
        crop, boxes = rotate(crop, boxes, rng)
    crop = degrade(colour_jitter(crop, rng), rng)
    return crop, boxes.reshape(-1, 4).astype(np.float32), photos.size_weights[k]


def gaussian(shape, cx, cy, sigma_x, sigma_y):
    ys, xs = np.ogrid[:shape[0], :shape[1]]
    return np.exp(-((xs - cx) ** 2) / (2 * sigma_x ** 2) - ((ys - cy) ** 2) / (2 * sigma_y ** 2))


def small_plate_weight(width):
    """Plates 30 to 60 input pixels wide are the ones a detector scores too low."""
    return 1.0 + 2.0 * float(np.clip((80.0 - width) / 50.0, 0.0, 1.0))


def targets(boxes, size_weight, cells=CROP // STRIDE):
    """Heat map, ignore mask and per-cell box targets for one crop.

    Returns heat (cells x cells), mask (1 where background counts), and the list of positive
    cells as rows of (row, col, dx, dy, log w, log h, score weight, size weight).
    """
    heat = np.zeros((cells, cells), np.float32)
    mask = np.ones((cells, cells), np.float32)
    positives = []
    for x0, y0, x1, y1 in boxes:
        w, h = x1 - x0, y1 - y0
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        vx0, vy0 = max(x0, 0), max(y0, 0)
        vx1, vy1 = min(x1, CROP), min(y1, CROP)
        visible = max(vx1 - vx0, 0) * max(vy1 - vy0, 0) / max(w * h, 1e-6)
        inside = 0 <= cx < CROP and 0 <= cy < CROP
        if w < MIN_PLATE or h < 2 or not inside or visible < 0.6:
            if vx1 > vx0 and vy1 > vy0:
                c0, r0 = int(vx0 // STRIDE), int(vy0 // STRIDE)
                c1, r1 = int(math.ceil(vx1 / STRIDE)), int(math.ceil(vy1 / STRIDE))
                mask[r0:r1, c0:c1] = 0
            continue
        col, row = int(cx // STRIDE), int(cy // STRIDE)
        sigma_x = max(0.5, w / STRIDE / 6)
        sigma_y = max(0.5, h / STRIDE / 6)
        heat = np.maximum(heat, gaussian(heat.shape, col, row, sigma_x, sigma_y))
        positives.append((row, col, cx / STRIDE - col, cy / STRIDE - row, math.log(w), math.log(h),
                          small_plate_weight(w), size_weight))
    for row, col, *_ in positives:
        heat[row, col] = 1.0
    return heat, mask, positives


class Samples(torch.utils.data.Dataset):
    """Samples first, first + 1, ... of a run: crops as 3 x CROP x CROP tensors, targets."""

    def __init__(self, photos, first, count, seed):
        self.photos, self.first, self.count, self.seed = photos, first, count, seed

    def __len__(self):
        return self.count

    def __getitem__(self, index):
        crop, boxes, size_weight = sample(self.photos, self.first + index, self.seed)
        heat, mask, positives = targets(boxes, size_weight)
        image = torch.from_numpy(crop.transpose(2, 0, 1).astype(np.float32) / 255.0)
        positives = torch.tensor(positives, dtype=torch.float32).reshape(-1, 8)
        return image, torch.from_numpy(heat), torch.from_numpy(mask), positives


def collate(batch):
    images, heats, masks, positives = zip(*batch)
    indexed = [torch.cat([torch.full((len(p), 1), float(i)), p], 1) for i, p in enumerate(positives)]
    return torch.stack(images), torch.stack(heats), torch.stack(masks), torch.cat(indexed, 0)
