"""Training photographs, rendered plates, augmentation and the network's targets.

A sample is a CROP x CROP crop of a training photograph at a scale near the detector's own.
Some of its plates are covered by rendered plates fitted to their boxes, more plates (rendered,
or cut from the training photographs) are pasted elsewhere at many sizes, and some crops are
centred on false plates that the network in training found (hard negatives). A rendered plate's
box is exact, where many of the photographs' own boxes are loose.

Every sample is a pure function of (seed, sample number): the same command draws the same
photographs, crops, plates and colours whatever the number of loader processes.
"""
import math
import os

import cv2
import numpy as np
import torch

import render
from decode import STRIDE, TRAIN_MIN_SIDE, scale_for

CROP = 320  # training crops are CROP x CROP input pixels
HARD_SCORE = 0.2  # mined false plates score at least this
HARD_PER_PHOTO = 8  # and are at most this many per photograph, the best scored
MIN_PLATE = 6  # plates narrower than this at the input are neither plates nor background
LOOSE_WEIGHT = 0.35  # how much a loose box teaches the box size, against 1 for an exact one
# How often a folder's photographs are drawn, whether its boxes are loose and how they shrink
# (width, height) about their centres to come nearer the plate. The romania frames come from a
# few videos (many near-copies) and their boxes are a little tall; the openimages and kaggle
# boxes take in the plate's holder or frame.
SOURCES = {
    "romania": {"draw": 0.6, "loose": False, "shrink": (1.0, 0.92)},
    "openimages": {"draw": 1.3, "loose": True, "shrink": (0.9, 0.8)},
    "kaggle": {"draw": 1.3, "loose": True, "shrink": (0.9, 0.8)},
}
DEFAULT_SOURCE = {"draw": 1.0, "loose": False, "shrink": (1.0, 1.0)}
# The mix of a training run (models/MODEL.md gives the validation that chose it).
MIX = {
    "hard": 0.25,  # share of crops centred on a mined false plate, once some are mined
    "cover": 0.7,  # chance that a plate of a crop is covered by a rendered one
    "paste": 0.8,  # mean number of plates pasted at other places of a crop
    "paste_real": 0.3,  # share of the pasted plates cut from the photographs, not rendered
    "distract": 1.0,  # mean number of pieces of lettering or lamps that are no plate on a crop
    "lamps": 0.35,  # share of those that are lamps and reflectors
    "blown_up": 0.15,  # share of crops that look like a small photograph enlarged to the input
    "regions": {"us": 0.4, "br": 0.3, "eu": 0.3},  # designs of the rendered plates
}
BANK = 1500  # rendered plates of each region a run draws from (each rendered once)
BANK_SCALE = 0.5  # rendered plates are kept at half their drawn size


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
    """The training photographs decoded once, with their boxes, drawing weights and the plate
    crops that may be pasted elsewhere."""

    def __init__(self, root, limit=None, tighten=True, mix=None, seed=1, bank=None):
        listed = list_photos(root)
        if limit:
            step = max(1, len(listed) // limit)
            listed = listed[::step][:limit]
        if not listed:
            raise SystemExit(f"no photographs under {root}")
        self.mix = dict(MIX, **(mix or {}))
        self.seed = seed
        self.bank = bank or BANK  # rendered plates per region
        self.images, self.boxes, self.loose, draw = [], [], [], []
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
            self.loose.append(source["loose"])
            draw.append(source["draw"])
        self.draw = np.array(draw) / np.sum(draw)
        self.paths = [p for p, _ in listed]
        # Plates to paste: those of the tight folders, large enough to be read as plates.
        self.cuts = [(k, b) for k, boxes in enumerate(self.boxes) if not self.loose[k]
                     for b in boxes if b[2] >= 24 and b[3] >= 8]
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
        false = [(x, y, w, h) for x, y, w, h, _ in detect(image, min_score)
                 if max([overlap((x, y, w, h), t) for t in truth], default=0.0) < 0.1]
        found.extend((k, x, y, x + w, y + h) for x, y, w, h in false[:HARD_PER_PHOTO])
    return found


def overlap(a, b):
    """IoU of two (x, y, w, h) boxes."""
    ix = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    iy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if ix <= 0 or iy <= 0:
        return 0.0
    return ix * iy / (a[2] * a[3] + b[2] * b[3] - ix * iy)


_BANKS = {}  # (seed, region) -> {k: plate} of a run, filled by fill_bank


def render_banked(seed, region, k):
    """Rendered plate k of a region in a run, at BANK_SCALE, as BGR with alpha: a function of
    (seed, region, k) alone."""
    rng = np.random.default_rng([seed, 7, render.REGIONS.index(region), k])
    plate = render.render(rng, region)
    h, w = plate.image.shape[:2]
    size = (max(1, round(w * BANK_SCALE)), max(1, round(h * BANK_SCALE)))
    small = cv2.resize(plate.image, size, interpolation=cv2.INTER_AREA)
    small[..., :3] = small[..., 2::-1]  # RGB to BGR, as the photographs are
    sx, sy = size[0] / w, size[1] / h
    return render.Plate(image=small, text=plate.text, corners=np.float32(plate.corners * [sx, sy]),
                        box=np.float32(plate.box * [sx, sy, sx, sy]),
                        chars=np.float32(plate.chars * [sx, sy, sx, sy]), region=plate.region,
                        design=plate.design)


def _render_chunk(job):
    seed, region, ks = job
    return [render_banked(seed, region, k) for k in ks]


def fill_bank(photos, processes):
    """Renders every plate of the run's banks once, in `processes` processes, before the
    loaders start (they inherit the banks); a loader renders any plate still missing itself."""
    import multiprocessing
    jobs = [(photos.seed, region, [int(k) for k in chunk]) for region in render.REGIONS
            for chunk in np.array_split(np.arange(photos.bank), max(1, processes) * 4)]
    with multiprocessing.get_context("fork").Pool(max(1, processes)) as pool:
        done = pool.map(_render_chunk, jobs)
    for (seed, region, ks), plates in zip(jobs, done):
        _BANKS.setdefault((seed, region), {}).update(zip(ks, plates))


def banked_plate(seed, region, k):
    bank = _BANKS.setdefault((seed, region), {})
    if k not in bank:
        bank[k] = render_banked(seed, region, k)
    return bank[k]


# The designs that cover a real plate of a given box shape (width / height): two-to-one boxes
# get US plates, long ones European (or old Brazilian), those between Brazilian or US ones.
SHAPE_LIMITS = (2.3, 3.2)
SHAPE_REGIONS = ({"us": 1.0}, {"br": 0.6, "us": 0.4}, {"eu": 0.7, "br": 0.3})


def plate_for(photos, rng, aspect=None):
    """A rendered plate from the run's banks: of the run's mix of designs, or of designs near
    `aspect` (width / height) when one is given."""
    weights = photos.mix["regions"]
    if aspect is not None:
        shape = SHAPE_REGIONS[int(np.searchsorted(SHAPE_LIMITS, aspect))]
        weights = {r: w for r, w in shape.items() if weights.get(r, 0) > 0} or shape
    names = sorted(weights)
    p = np.array([weights[n] for n in names], np.float64)
    region = names[rng.choice(len(names), p=p / p.sum())]
    return banked_plate(photos.seed, region, int(rng.integers(photos.bank)))


def plate_corners(rng, box, tilt):
    """Four corners near the box (x0, y0, x1, y1): perspective and a small rotation."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    corners = np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])
    corners += rng.uniform(-tilt, tilt, (4, 2)).astype(np.float32) * [w, h]
    angle = math.radians(rng.uniform(-5, 5)) if rng.random() < 0.4 else 0.0
    centre = corners.mean(0)
    c, s = math.cos(angle), math.sin(angle)
    return (corners - centre) @ np.float32([[c, s], [-s, c]]) + centre


def lay_plate(crop, plate, corners, rng, light=None):
    """Warps a plate onto corners of the crop, matched to the scene's light; returns its box."""
    x0, y0 = np.floor(corners.min(0)).astype(int) - 2
    x1, y1 = np.ceil(corners.max(0)).astype(int) + 2
    cx0, cy0 = max(x0, 0), max(y0, 0)
    cx1, cy1 = min(x1, CROP), min(y1, CROP)
    box = np.float32([*corners.min(0), *corners.max(0)])
    if cx1 <= cx0 or cy1 <= cy0:
        return box
    # Shrink the plate first so that the perspective map does not alias it.
    target_w = np.linalg.norm(corners[1] - corners[0])
    factor = target_w / max(1.0, plate.corners[1, 0] - plate.corners[0, 0])
    if factor < 0.7:
        h, w = plate.image.shape[:2]
        size = (max(2, round(w * factor * 1.4)), max(2, round(h * factor * 1.4)))
        sx, sy = size[0] / w, size[1] / h
        plate = render.Plate(image=cv2.resize(plate.image, size, interpolation=cv2.INTER_AREA),
                             text=plate.text, corners=plate.corners * [sx, sy],
                             box=plate.box * [sx, sy, sx, sy],
                             chars=plate.chars * [sx, sy, sx, sy], region=plate.region,
                             design=plate.design)
    placed = render.warp(plate, corners - [cx0, cy0], (cx1 - cx0, cy1 - cy0))
    image = placed.image.astype(np.float32)
    rgb, alpha = image[..., :3], image[..., 3:] / 255
    if light is not None:
        bright, cast = light
        opaque = alpha[..., 0] > 0.5
        if opaque.any():
            level = np.percentile(rgb[opaque].mean(1), 90)
            rgb *= np.clip(bright / max(level, 1.0), 0.12, 1.4) * cast
    else:
        rgb *= rng.uniform(0.35, 1.1) * rng.uniform(0.9, 1.1, 3).astype(np.float32)
    sigma = rng.uniform(0, 0.5 + 0.5 * (factor < 0.3))
    if sigma > 0.2:
        rgb = cv2.GaussianBlur(rgb, (0, 0), sigma)
        alpha = cv2.GaussianBlur(alpha, (0, 0), sigma)[..., None]
    part = crop[cy0:cy1, cx0:cx1].astype(np.float32)
    crop[cy0:cy1, cx0:cx1] = np.clip(part * (1 - alpha) + rgb * alpha, 0, 255).astype(np.uint8)
    return box


def scene_light(crop, box):
    """The brightness (90th percentile of gray) and the colour cast of a region of the crop."""
    x0, y0, x1, y1 = (int(round(v)) for v in box)
    region = crop[max(y0, 0):max(y1, 1), max(x0, 0):max(x1, 1)].reshape(-1, 3).astype(np.float32)
    if len(region) < 4:
        return None
    gray = region.mean(1)
    bright = np.percentile(gray, 90)
    cast = np.clip(region.mean(0) / max(gray.mean(), 1.0), 0.8, 1.25).astype(np.float32)
    return bright, cast


def cover(crop, box, plate, rng):
    """Covers a real plate's box with a rendered plate in a holder; returns the new plate box."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    light = scene_light(crop, box)
    # The holder: the colour of the box's rim, filled over the whole box.
    ix0, iy0 = int(max(np.floor(x0), 0)), int(max(np.floor(y0), 0))
    ix1, iy1 = int(min(np.ceil(x1), CROP)), int(min(np.ceil(y1), CROP))
    if ix1 - ix0 < 2 or iy1 - iy0 < 2 or light is None:
        return None
    rim = np.concatenate([crop[iy0, ix0:ix1], crop[iy1 - 1, ix0:ix1], crop[iy0:iy1, ix0],
                          crop[iy0:iy1, ix1 - 1]]).astype(np.float32)
    holder = np.median(rim, 0) * rng.uniform(0.6, 1.05)
    crop[iy0:iy1, ix0:ix1] = np.clip(holder + rng.normal(0, 4, (iy1 - iy0, ix1 - ix0, 3)), 0,
                                     255).astype(np.uint8)
    # The plate, as wide as the box allows at its own proportions.
    aspect = (plate.corners[1, 0] - plate.corners[0, 0]) / (plate.corners[3, 1] - plate.corners[0, 1])
    pw = min(w, h * aspect) * rng.uniform(0.92, 1.0)
    ph = pw / aspect * rng.uniform(0.9, 1.1)
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    inner = (cx - pw / 2, cy - ph / 2, cx + pw / 2, cy + ph / 2)
    return lay_plate(crop, plate, plate_corners(rng, inner, 0.03), rng, light)


def cut_plate(photos, rng):
    """A plate cut from a training photograph (tight folders only), as a BGRA Plate."""
    k, (x, y, w, h) = photos.cuts[rng.integers(len(photos.cuts))]
    image = photos.images[k]
    x0, y0 = int(round(x)), int(round(y))
    x1, y1 = int(round(x + w)), int(round(y + h))
    x0, y0 = max(x0, 0), max(y0, 0)
    x1, y1 = min(x1, image.shape[1]), min(y1, image.shape[0])
    piece = np.dstack([image[y0:y1, x0:x1], np.full((y1 - y0, x1 - x0), 255, np.uint8)])
    pw, ph = x1 - x0, y1 - y0
    corners = np.float32([[0, 0], [pw, 0], [pw, ph], [0, ph]])
    return render.Plate(image=piece, text="", corners=corners, box=np.float32([0, 0, pw, ph]),
                        chars=np.zeros((0, 4), np.float32), region="", design="cut")


def paste(photos, crop, boxes, rng):
    """Pastes a plate at a free place of the crop, 5 to 90 pixels high; returns its box."""
    real = photos.cuts and rng.random() < photos.mix["paste_real"]
    plate = cut_plate(photos, rng) if real else plate_for(photos, rng)
    aspect = (plate.corners[1, 0] - plate.corners[0, 0]) / (plate.corners[3, 1] - plate.corners[0, 1])
    for _ in range(6):
        ph = math.exp(rng.uniform(math.log(5), math.log(90)))
        pw = min(ph * aspect * rng.uniform(0.85, 1.15), CROP * 0.8)
        ph = pw / aspect
        x0, y0 = rng.uniform(-0.1 * pw, CROP - 0.9 * pw), rng.uniform(-0.1 * ph, CROP - 0.9 * ph)
        candidate = (x0, y0, x0 + pw, y0 + ph)
        if all(overlap((x0 - 4, y0 - 4, pw + 8, ph + 8), (b[0], b[1], b[2] - b[0], b[3] - b[1]))
               == 0 for b in boxes):
            return lay_plate(crop, plate, plate_corners(rng, candidate, 0.05), rng)
    return None


WORDS = ["PUNTO", "GOLF", "TURBO", "DIESEL", "SPORT", "HYBRID", "QUATTRO", "LIMITED", "TDI",
         "CIVIC", "FOCUS", "CORSA", "CLIO", "ASTRA", "PASSAT", "OCTAVIA", "LOGAN", "DUSTER",
         "V6", "4X4", "GT", "AUTO", "TAXI", "POLICE", "PIZZA", "HOTEL", "PARKING", "BAR",
         "FARMACIE", "STOP", "BUS", "SERVICE", "EXPRESS", "MARKET", "BANK", "OPEN", "SALE"]


def distractor(rng):
    """Lettering that is no plate, as a BGRA image: a car's model name in chrome or paint, a
    round badge, or a sign of two lines."""
    kind = rng.integers(3)
    word = WORDS[rng.integers(len(WORDS))]
    face = render.FONTS_FOR_WORDS[rng.integers(len(render.FONTS_FOR_WORDS))]
    height = 40
    text = [word] if kind != 2 else [word, WORDS[rng.integers(len(WORDS))]]
    width = int(max(render.font(face, height).getlength(t) for t in text)) + 20
    shape = (height * len(text) + 20, width)
    if kind == 1:  # a badge: lettering on an oval
        shape = (int(height * 1.8), int(width * 1.15))
    image = np.zeros(shape + (3,), np.float32)
    alpha = np.zeros(shape, np.float32)
    ink = render.jitter(rng, [(200, 200, 205), (20, 20, 20), (240, 240, 240), (30, 40, 160),
                              (180, 30, 30)][rng.integers(5)], 15)
    if kind == 1:
        cv2.ellipse(alpha, (shape[1] // 2, shape[0] // 2), (shape[1] // 2 - 1, shape[0] // 2 - 1),
                    0, 0, 360, 1.0, -1, cv2.LINE_AA)
        image[:] = render.jitter(rng, [(20, 30, 90), (15, 15, 15), (190, 190, 195)][rng.integers(3)])
    elif kind == 2:  # a sign: a plain board behind the lines
        alpha[:] = 1.0
        image[:] = render.jitter(rng, [(240, 240, 240), (30, 90, 40), (250, 200, 30),
                                       (200, 40, 40)][rng.integers(4)], 15)
    for line, t in enumerate(text):
        centre = (shape[1] / 2, shape[0] / 2 + (line - (len(text) - 1) / 2) * height)
        mask = render.text_mask(shape, t, face, height * 0.7, centre, shape[1] - 8)
        render.blend(image, mask, ink)
        alpha = np.maximum(alpha, mask)
    bgra = np.dstack([image[..., ::-1], alpha * 255]).clip(0, 255).astype(np.uint8)
    h, w = shape
    corners = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    return render.Plate(image=bgra, text="", corners=corners, box=np.float32([0, 0, w, h]),
                        chars=np.zeros((0, 4), np.float32), region="", design="distractor")


def lamp(rng):
    """A lamp or reflector, as a BGRA image: a red or amber reflector strip with its prism
    pattern, or a headlamp or fog lamp (a bright core fading to a grey rim, a ring around it)."""
    reflector = rng.random() < 0.5
    h = 40
    w = int(h * (rng.uniform(1.5, 5.0) if reflector else rng.uniform(1.0, 2.8)))
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    u, v = (xs + 0.5) / w * 2 - 1, (ys + 0.5) / h * 2 - 1  # -1..1 across the lamp
    if reflector or rng.random() < 0.5:  # a rounded rectangle
        radius = rng.uniform(0.1, 0.5)
        qx = np.maximum(np.abs(u) * w / h - (w / h - radius), 0)
        qy = np.maximum(np.abs(v) - (1 - radius), 0)
        inside = 1 - np.clip((np.hypot(qx, qy) - radius) * h / 2 + 0.5, 0, 1)
    else:  # an ellipse
        inside = 1 - np.clip((np.hypot(u, v) - 1) * h / 2 + 0.5, 0, 1)
    if reflector:
        colour = render.jitter(rng, [(200, 30, 25), (235, 140, 20), (230, 230, 225)][
            rng.choice(3, p=[0.55, 0.35, 0.1])], 20)
        period = rng.uniform(3, 7)
        prisms = np.abs(np.sin(np.pi * xs / period) * np.sin(np.pi * ys / period))
        image = colour[None, None] * (0.55 + 0.45 * prisms[..., None])
    else:
        core = np.exp(-(u ** 2 + v ** 2) / (2 * rng.uniform(0.15, 0.5) ** 2))[..., None]
        rim = render.jitter(rng, np.full(3, rng.uniform(60, 180)), 8)
        light = render.jitter(rng, [(255, 250, 240), (250, 230, 150), (240, 245, 255)][
            rng.integers(3)], 10)
        image = rim[None, None] * (1 - core) + light[None, None] * core
        ring = np.abs(np.hypot(u, v) - rng.uniform(0.5, 0.8)) < 0.06
        image[ring] *= rng.uniform(0.5, 0.8)
    bgra = np.dstack([image[..., ::-1], inside * 255]).clip(0, 255).astype(np.uint8)
    corners = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    return render.Plate(image=bgra, text="", corners=corners, box=np.float32([0, 0, w, h]),
                        chars=np.zeros((0, 4), np.float32), region="", design="lamp")


def distract(crop, boxes, rng, lamps=0.0):
    """Pastes lettering that is no plate (a lamp or reflector with chance `lamps`) at a free
    place of the crop (no box comes of it)."""
    piece = lamp(rng) if rng.random() < lamps else distractor(rng)
    aspect = piece.corners[1, 0] / piece.corners[3, 1]
    for _ in range(4):
        ph = math.exp(rng.uniform(math.log(6), math.log(60)))
        pw = min(ph * aspect, CROP * 0.9)
        ph = pw / aspect
        x0, y0 = rng.uniform(-0.1 * pw, CROP - 0.9 * pw), rng.uniform(-0.1 * ph, CROP - 0.9 * ph)
        if all(overlap((x0 - 4, y0 - 4, pw + 8, ph + 8), (b[0], b[1], b[2] - b[0], b[3] - b[1]))
               == 0 for b in boxes):
            lay_plate(crop, piece, plate_corners(rng, (x0, y0, x0 + pw, y0 + ph), 0.05), rng)
            return


BLOWN_UP_PLATE = 12  # a blown-up crop keeps its narrowest plate at least this wide before


def blow_up(crop, boxes, rng):
    """The crop as a small photograph enlarged to the detector's input looks: shrunk 2 to 6
    times (INTER_AREA; less when a plate would fall under BLOWN_UP_PLATE pixels), then enlarged
    back (INTER_LINEAR), as the detector enlarges it."""
    factor = math.exp(rng.uniform(math.log(2), math.log(6)))
    if len(boxes):
        factor = min(factor, float((boxes[:, 2] - boxes[:, 0]).min()) / BLOWN_UP_PLATE)
    if factor < 1.5:
        return crop
    side = max(8, int(round(CROP / factor)))
    small = cv2.resize(crop, (side, side), interpolation=cv2.INTER_AREA)
    return cv2.resize(small, (CROP, CROP), interpolation=cv2.INTER_LINEAR)


def colour_jitter(image, rng):
    """Saturation or gray, then white balance, contrast, brightness and gamma through one
    table per channel; now and then a night look (dark, strong gamma)."""
    gray_only = rng.random() < 0.1
    if gray_only:
        image = cv2.cvtColor(cv2.cvtColor(image, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
        balance = np.ones(3)
    else:
        factor = rng.uniform(0.5, 1.5)
        gray = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)[..., None].astype(np.float32)
        image = np.clip(gray + (image - gray) * factor, 0, 255).astype(np.uint8)  # saturation
        balance = rng.uniform(0.85, 1.15, size=3)
    levels = np.arange(256, dtype=np.float64)[:, None] * balance  # 256 x 3
    levels = np.clip((levels - 128) * rng.uniform(0.6, 1.4) + 128 + rng.uniform(-40, 40), 0, 255)
    if rng.random() < 0.3:
        levels = 255 * (levels / 255) ** rng.uniform(0.6, 1.6)
    if rng.random() < 0.1:
        levels = 255 * (levels / 255) ** rng.uniform(1.6, 2.6) * rng.uniform(0.5, 0.9)
    table = np.clip(levels + 0.5, 0, 255).astype(np.uint8).reshape(256, 1, 3)
    return cv2.LUT(image, table)


def degrade(image, rng):
    """Blur (round or along a line), noise and JPEG artefacts, each now and then."""
    if rng.random() < 0.25:
        sigma = rng.uniform(0.4, 1.6)
        image = cv2.GaussianBlur(image, (0, 0), sigma)
    elif rng.random() < 0.1:
        length = int(rng.integers(3, 8))
        kernel = np.zeros((length, length), np.float32)
        kernel[length // 2] = 1 / length
        rotation = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5),
                                           rng.uniform(0, 180), 1.0)
        kernel = cv2.warpAffine(kernel, rotation, (length, length))
        image = cv2.filter2D(image, -1, kernel / max(kernel.sum(), 1e-6))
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
    """One augmented CROP x CROP crop, its boxes (x0, y0, x1, y1) in crop pixels and how much
    each box teaches the box size."""
    rng = np.random.default_rng([seed, index])
    mix = photos.mix
    hard = None
    if photos.hard and rng.random() < mix["hard"]:
        k, *hard = photos.hard[rng.integers(len(photos.hard))]
    else:
        k = int(rng.choice(len(photos.images), p=photos.draw))
    image, boxes = photos.images[k], photos.boxes[k].copy()
    height, width = image.shape[:2]
    s = scale_for(width, height, TRAIN_MIN_SIDE) * math.exp(rng.uniform(math.log(0.3),
                                                                          math.log(2.0)))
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
    boxes = (boxes - np.array([left, top, left, top], np.float32)).reshape(-1, 4)
    weights = np.full(len(boxes), LOOSE_WEIGHT if photos.loose[k] else 1.0, np.float32)
    # Rendered plates over real ones (fully inside the crop and wide enough to be drawn), then
    # pasted ones.
    for i, b in enumerate(boxes):
        inside = b[0] >= 0 and b[1] >= 0 and b[2] <= CROP and b[3] <= CROP
        if inside and b[2] - b[0] >= 10 and rng.random() < mix["cover"]:
            new = cover(crop, b, plate_for(photos, rng, (b[2] - b[0]) / max(b[3] - b[1], 1)), rng)
            if new is not None:
                boxes[i], weights[i] = new, 1.0
    extra = []
    for _ in range(rng.poisson(mix["paste"]) if mix["paste"] > 0 else 0):
        new = paste(photos, crop, list(boxes) + extra, rng)
        if new is not None:
            extra.append(new)
    for _ in range(rng.poisson(mix["distract"]) if mix["distract"] > 0 else 0):
        distract(crop, list(boxes) + extra, rng, mix["lamps"])
    if extra:
        boxes = np.concatenate([boxes, np.float32(extra)])
        weights = np.concatenate([weights, np.ones(len(extra), np.float32)])
    if rng.random() < 0.5:
        crop = crop[:, ::-1].copy()
        boxes = np.stack([CROP - boxes[:, 2], boxes[:, 1], CROP - boxes[:, 0], boxes[:, 3]], 1)
    if rng.random() < 0.3:
        crop, boxes = rotate(crop, boxes, rng)
    if rng.random() < mix["blown_up"]:
        crop = blow_up(crop, boxes, rng)
    crop = degrade(colour_jitter(crop, rng), rng)
    return crop, boxes.reshape(-1, 4).astype(np.float32), weights


def gaussian(shape, cx, cy, sigma_x, sigma_y):
    ys, xs = np.ogrid[:shape[0], :shape[1]]
    return np.exp(-((xs - cx) ** 2) / (2 * sigma_x ** 2) - ((ys - cy) ** 2) / (2 * sigma_y ** 2))


def small_plate_weight(width):
    """Plates under 80 input pixels wide are the ones a detector scores too low."""
    return 1.0 + 2.0 * float(np.clip((80.0 - width) / 50.0, 0.0, 1.0))


def targets(boxes, size_weights, cells=CROP // STRIDE):
    """Heat map, ignore mask and per-cell box targets for one crop.

    Returns heat (cells x cells), mask (1 where background counts), and the list of positive
    cells as rows of (row, col, dx, dy, log w, log h, score weight, size weight).
    """
    heat = np.zeros((cells, cells), np.float32)
    mask = np.ones((cells, cells), np.float32)
    positives = []
    for (x0, y0, x1, y1), size_weight in zip(boxes, size_weights):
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
        crop, boxes, size_weights = sample(self.photos, self.first + index, self.seed)
        heat, mask, positives = targets(boxes, size_weights)
        image = torch.from_numpy(crop.transpose(2, 0, 1).astype(np.float32) / 255.0)
        positives = torch.tensor(positives, dtype=torch.float32).reshape(-1, 8)
        return image, torch.from_numpy(heat), torch.from_numpy(mask), positives


def collate(batch):
    images, heats, masks, positives = zip(*batch)
    indexed = [torch.cat([torch.full((len(p), 1), float(i)), p], 1) for i, p in enumerate(positives)]
    return torch.stack(images), torch.stack(heats), torch.stack(masks), torch.cat(indexed, 0)
