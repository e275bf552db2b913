"""Training samples of the plate reader: rendered plates made to look like a detector's crops
of real photographs, and real plates of the training photographs with the texts read from them.

Every sample is a pure function of (seed, sample number), so the same command draws the same
samples whatever the number of loader processes.
"""
import math

import cv2
import numpy as np

import read_decode
import render
from data import list_photos, read_truth

REGION_SHARES = {"us": 0.36, "eu": 0.36, "br": 0.28}
PATCH = 160  # background patches cut from the training photographs, PATCH x PATCH pixels
PATCHES_PER_PHOTO = 3
MIN_PLATE_WIDTH, MAX_PLATE_WIDTH = 34, 320  # plate widths in photograph pixels (log-uniform)
EASY_PLATE_WIDTH = 100  # the smallest plate at the start of training, when samples are easiest
RAMP = 0.25  # the share of the rendered iterations over which samples grow to full hardness
PLATE_REUSE = 4  # samples made of each rendered plate, each in its own scene
REAL_SHARE = 0.35  # of the samples once self-training starts, the photographs' plates
SELF_MIN_SCORE = 0.8  # a plate of the photographs is kept when read at least this surely
SELF_MIN_WIDTH = 30  # at every one of these boxes, with the same text, which fits a region
SELF_BOXES = ((0, 0, 0, 0), (-0.03, -0.08, 0.03, 0.08), (0.03, 0.06, -0.02, -0.06))


def rng_for(seed, number, stream=0):
    return np.random.default_rng([seed, stream, number])


class Backgrounds:
    """Patches of the training photographs away from their plates: what lies around a plate in
    a photograph (car bodies, bumpers, roads), for the rendered plates to be laid on."""

    def __init__(self, root, seed, limit=None):
        rng = np.random.default_rng([seed, 99])
        listed = list_photos(root)
        if limit:
            listed = listed[::max(1, len(listed) // limit)][:limit]
        self.patches = []
        for path, _ in listed:
            image = cv2.imread(path, cv2.IMREAD_COLOR)
            if image is None or min(image.shape[:2]) < PATCH:
                continue
            boxes = read_truth(path.rsplit(".", 1)[0] + ".txt")
            height, width = image.shape[:2]
            kept = 0
            for _ in range(PATCHES_PER_PHOTO * 4):  # a few tries, away from the plates
                x = int(rng.integers(0, width - PATCH + 1))
                y = int(rng.integers(0, height - PATCH + 1))
                if any(x < bx + bw and bx < x + PATCH and y < by + bh and by < y + PATCH
                       for bx, by, bw, bh in boxes):
                    continue
                self.patches.append(image[y:y + PATCH, x:x + PATCH].copy())
                kept += 1
                if kept == PATCHES_PER_PHOTO:
                    break
        if not self.patches:
            raise SystemExit(f"no background patches from the photographs under {root}")

    def draw(self, rng, size):
        """A background of size (width, height): a patch, scaled and flipped, or a plain one."""
        width, height = size
        if rng.random() < 0.12:
            colour = rng.uniform(0, 255, 3)
            background = np.empty((height, width, 3), np.uint8)
            background[:] = colour
            return add_noise(rng, background, 6)
        patch = self.patches[int(rng.integers(len(self.patches)))]
        if rng.random() < 0.5:
            patch = patch[:, ::-1]
        # a part of the patch, as large as the scene's aspect allows
        side = rng.uniform(0.4, 1.0) * PATCH
        pw = min(PATCH, side * max(1.0, width / height))
        ph = min(PATCH, side * max(1.0, height / width))
        px, py = rng.uniform(0, PATCH - pw), rng.uniform(0, PATCH - ph)
        part = patch[int(py):int(py + ph), int(px):int(px + pw)]
        return cv2.resize(part, (width, height), interpolation=cv2.INTER_LINEAR)


def add_noise(rng, image, sigma):
    """Gaussian noise of `sigma` levels on a uint8 picture, drawn by OpenCV from a seed of rng
    (much faster than numpy's, and as reproducible)."""
    cv2.setRNGSeed(int(rng.integers(1 << 31)))
    noise = np.empty(image.shape, np.float32)
    cv2.randn(noise, 0, sigma)
    return np.clip(image + noise + 0.5, 0, 255).astype(np.uint8)


def plate_corners(rng, plate, width):
    """Where the plate's corners land in the scene: its width in pixels, turned, tilted."""
    pw = plate.corners[1, 0] - plate.corners[0, 0]
    ph = plate.corners[3, 1] - plate.corners[0, 1]
    height = width * ph / pw * rng.uniform(0.88, 1.12)
    x = np.float32([-0.5, 0.5, 0.5, -0.5]) * width
    y = np.float32([-0.5, -0.5, 0.5, 0.5]) * height
    # the plate turned away: one side shorter (yaw), the top or the bottom narrower (pitch)
    yaw = rng.uniform(-0.2, 0.2) if rng.random() < 0.6 else 0.0
    y = y * np.float32([1 - yaw, 1 + yaw, 1 + yaw, 1 - yaw])
    pitch = rng.uniform(-0.12, 0.12) if rng.random() < 0.4 else 0.0
    x = x * np.float32([1 - pitch, 1 - pitch, 1 + pitch, 1 + pitch])
    x = x + y * (rng.uniform(-0.15, 0.15) if rng.random() < 0.3 else 0.0)  # shear
    angle = math.radians(rng.normal(0, 2.5) if rng.random() < 0.7 else rng.uniform(-9, 9))
    cos, sin = math.cos(angle), math.sin(angle)
    return np.stack([x * cos - y * sin, x * sin + y * cos], 1).astype(np.float32)


def detector_box(rng, box, scene_size, hardness=1.0):
    """The plate's box (x0, y0, x1, y1) as a detector might give it: shifted, loose or tight
    (further off the harder), in whole pixels inside the scene, as (x, y, w, h)."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    if rng.random() < 0.2 * hardness:  # loose, as boxes that take in the plate's holder
        grow_x, grow_y = rng.uniform(1.05, 1.35), rng.uniform(1.1, 1.7)
    else:
        grow_x, grow_y = rng.uniform(0.94, 1.1), rng.uniform(0.9, 1.25)
    cx = (x0 + x1) / 2 + rng.normal(0, 0.035 * hardness) * w
    cy = (y0 + y1) / 2 + rng.normal(0, 0.07 * hardness) * h
    w, h = w * grow_x, h * grow_y
    left = int(np.clip(round(cx - w / 2), 0, scene_size[0] - 1))
    top = int(np.clip(round(cy - h / 2), 0, scene_size[1] - 1))
    right = int(np.clip(round(cx + w / 2), left + 1, scene_size[0]))
    bottom = int(np.clip(round(cy + h / 2), top + 1, scene_size[1]))
    return left, top, right - left, bottom - top


def light(rng, image, hardness=1.0):
    """Exposure, contrast, gamma and colour cast (one table per channel), a shadow across the
    scene now and then, night now and then (more often the harder); uint8 in and out."""
    night = rng.random() < 0.15 * hardness  # dark, with a tint from street lights
    exposure = rng.uniform(0.15, 0.5) if night else rng.uniform(0.6, 1.3)
    cast = rng.uniform(0.8, 1.2, 3) if night else rng.uniform(0.88, 1.12, 3)
    contrast, gamma = rng.uniform(0.6, 1.3), rng.uniform(0.7, 1.4)
    levels = np.arange(256, dtype=np.float64) / 255
    tables = [np.clip((levels * exposure * c - 0.5) * contrast + 0.5, 0, 1) ** gamma
              for c in cast]
    if rng.random() < 0.08:  # a gray camera
        tables = [np.mean(tables, 0)] * 3
    lut = np.clip(np.stack(tables, 1) * 255 + 0.5, 0, 255).astype(np.uint8)
    image = cv2.LUT(image, lut.reshape(256, 1, 3))
    if rng.random() < 0.08:
        image = cv2.cvtColor(cv2.cvtColor(image, cv2.COLOR_BGR2GRAY), cv2.COLOR_GRAY2BGR)
    if rng.random() < 0.25 * hardness:  # a shadow or a glare edge across the plate
        height, width = image.shape[:2]
        angle = rng.uniform(0, math.pi)
        ys, xs = np.mgrid[0:height, 0:width].astype(np.float32)
        side = (xs - width * rng.uniform(0.2, 0.8)) * math.cos(angle) + \
            (ys - height * rng.uniform(0.2, 0.8)) * math.sin(angle)
        soft = max(1.0, width * rng.uniform(0.01, 0.1))
        mask = 1 / (1 + np.exp(-np.clip(side / soft, -30, 30)))
        factor = rng.uniform(0.35, 0.75) if rng.random() < 0.75 else rng.uniform(1.3, 1.8)
        image = np.clip(image * (1 + (factor - 1) * mask[..., None]) + 0.5, 0, 255).astype(np.uint8)
    return image


def degrade(rng, image, plate_width, hardness=1.0):
    """Blur, lost resolution, noise and JPEG as a camera and a compressor leave them (more often
    the harder); at most two of blur, motion and lost resolution at once. uint8 in and out."""
    kinds = [k for k, share in (("blur", 0.45), ("motion", 0.12), ("resolution", 0.15))
             if rng.random() < share * hardness]
    if len(kinds) > 2:
        kinds.pop(int(rng.integers(3)))
    if "blur" in kinds:
        image = cv2.GaussianBlur(image, (0, 0), rng.uniform(0.3, 1.0) * max(1.0, plate_width / 120))
    if "motion" in kinds:
        length = int(rng.integers(3, 7))
        kernel = np.zeros((length, length), np.float32)
        kernel[length // 2, :] = 1 / length
        rotation = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5),
                                           rng.uniform(0, 180), 1)
        image = cv2.filter2D(image, -1, cv2.warpAffine(kernel, rotation, (length, length)))
    if "resolution" in kinds:  # a camera of less resolution, or a plate further away
        height, width = image.shape[:2]
        factor = rng.uniform(0.45, 0.8)
        small = cv2.resize(image, (max(1, int(width * factor)), max(1, int(height * factor))),
                           interpolation=cv2.INTER_AREA)
        image = cv2.resize(small, (width, height), interpolation=cv2.INTER_LINEAR)
    if rng.random() < 0.6 * hardness:
        image = add_noise(rng, image, rng.uniform(1, 8))
    if rng.random() < 0.7:
        quality = int(rng.integers(25, 95))
        _, data = cv2.imencode(".jpg", image, [cv2.IMWRITE_JPEG_QUALITY, quality])
        image = cv2.imdecode(data, cv2.IMREAD_COLOR)
    return image


def draw_plate(rng):
    region = rng.choice(list(REGION_SHARES), p=list(REGION_SHARES.values()))
    return render.render(rng, region, stickers=True, real_glyphs=True)


def rendered_sample(rng, backgrounds, plate, hardness=1.0):
    """(crop, text): the rendered plate in a scene, cropped at a detector-like box. Below a
    hardness of 1 plates are larger, and light, degradation and boxes kinder."""
    smallest = math.log(MIN_PLATE_WIDTH) + (1 - hardness) * math.log(EASY_PLATE_WIDTH / MIN_PLATE_WIDTH)
    width = math.exp(rng.uniform(smallest, math.log(MAX_PLATE_WIDTH)))
    corners = plate_corners(rng, plate, width)
    # the scene: the plate with room around it for loose boxes and margins
    span = corners.max(0) - corners.min(0)
    scene_w = int(math.ceil(span[0] * 1.8)) + 8
    scene_h = int(math.ceil(span[1] * 2.6)) + 8
    corners = corners - corners.min(0) + np.float32([(scene_w - span[0]) / 2,
                                                       (scene_h - span[1]) / 2])
    # drawn larger and shrunk by area, so that a small plate loses its detail as in a photograph
    supersample = max(1, min(3, int(300 / max(scene_w, scene_h))))
    big = (scene_w * supersample, scene_h * supersample)
    placed = render.warp(plate, corners * supersample, big)
    scene = render.composite(backgrounds.draw(rng, big), placed)
    if supersample > 1:
        scene = cv2.resize(scene, (scene_w, scene_h), interpolation=cv2.INTER_AREA)
    bgr = degrade(rng, light(rng, cv2.cvtColor(scene, cv2.COLOR_RGB2BGR), hardness), width,
                  hardness)
    box = corners.min(0).tolist() + corners.max(0).tolist()
    crop = read_decode.crop_plate(bgr, detector_box(rng, box, (scene_w, scene_h), hardness))
    return crop, plate.text


class RealPlates:
    """Plates of the training photographs with the texts the reader gave them: (photograph,
    box, text). Each sample is the photograph around one of them (each text as often as
    another), lit and degraded anew half the time, at a box moved as a detector's would be."""

    def __init__(self, readings):
        images, by_text = {}, {}
        for path, box, text in readings:
            if path not in images:
                images[path] = cv2.imread(path, cv2.IMREAD_COLOR)
            by_text.setdefault(text, []).append((images[path], box, text))
        # one plate filmed in many frames is one plate: every text is drawn as often
        self.texts = [by_text[t] for t in sorted(by_text)]

    def sample(self, rng):
        seen = self.texts[int(rng.integers(len(self.texts)))]
        image, (x, y, w, h), text = seen[int(rng.integers(len(seen)))]
        # the plate with room around it, as the rendered scenes have
        x0, y0 = max(0, int(x - w * 0.6)), max(0, int(y - h * 1.0))
        x1 = min(image.shape[1], int(math.ceil(x + w * 1.6)))
        y1 = min(image.shape[0], int(math.ceil(y + h * 2.0)))
        scene = image[y0:y1, x0:x1]
        if rng.random() < 0.5:
            scene = degrade(rng, light(rng, scene), w)
        box = (x - x0, y - y0, x - x0 + w, y - y0 + h)
        crop = read_decode.crop_plate(scene, detector_box(rng, box, (x1 - x0, y1 - y0)))
        return crop, text


def confident_readings(net, root, patterns, limit=None):
    """(path, box, text) of the plates of the training photographs that `net` reads with a
    score of at least SELF_MIN_SCORE, the same text at each of SELF_BOXES (the box moved by
    those fractions of its width and height), a text that fits one of `patterns`, and the
    number of plates looked at."""
    import torch
    fits = read_decode.TextFilter(patterns)
    listed = list_photos(root)
    if limit:
        listed = listed[::max(1, len(listed) // limit)][:limit]
    kept, seen = [], 0
    net.eval()
    for path, _ in listed:
        boxes = read_truth(path.rsplit(".", 1)[0] + ".txt")
        boxes = [b for b in boxes if b[2] >= SELF_MIN_WIDTH]
        if not boxes:
            continue
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        for x, y, w, h in boxes:
            seen += 1
            box = (int(round(x)), int(round(y)), max(1, int(round(w))), max(1, int(round(h))))
            crops = [read_decode.crop_plate(image, moved(box, shift, image.shape))
                     for shift in SELF_BOXES]
            with torch.no_grad():
                scores = net(torch.from_numpy(read_decode.make_blob(crops))).squeeze(2).numpy()
            readings = [read_decode.read_scores(read_decode.log_softmax_columns(s))
                        for s in scores]
            texts = {r[0] for r in readings}
            if len(texts) == 1 and min(r[1] for r in readings) >= SELF_MIN_SCORE and \
                    fits.pattern_of(readings[0][0]) is not None:
                kept.append((path, box, readings[0][0]))
    net.train()
    return kept, seen


def moved(box, shift, shape):
    """The box (x, y, w, h) with its sides moved by fractions (left, top, right, bottom) of its
    size, in whole pixels inside the photograph."""
    x, y, w, h = box
    left = int(np.clip(round(x + shift[0] * w), 0, shape[1] - 1))
    top = int(np.clip(round(y + shift[1] * h), 0, shape[0] - 1))
    right = int(np.clip(round(x + w + shift[2] * w), left + 1, shape[1]))
    bottom = int(np.clip(round(y + h + shift[3] * h), top + 1, shape[0]))
    return left, top, right - left, bottom - top


class Batches:
    """Batch k of a run: its samples are numbers k * size to (k + 1) * size - 1. Without real
    plates every sample is rendered; with them, a share REAL_SHARE of them is real. Rendered
    samples grow from easy to hard over the first `ramp` batches."""

    def __init__(self, backgrounds, real, seed, size, stream=0, ramp=0):
        self.backgrounds, self.real, self.seed, self.size, self.stream, self.ramp = \
            backgrounds, real, seed, size, stream, ramp
        self.plate_number, self.plate = None, None

    def plate_for(self, number):
        """The rendered plate of sample `number`, shared by PLATE_REUSE samples in a row."""
        wanted = number // PLATE_REUSE
        if wanted != self.plate_number:
            self.plate_number = wanted
            self.plate = draw_plate(rng_for(self.seed, wanted, self.stream + 1))
        return self.plate

    def __getitem__(self, k):
        crops, texts = [], []
        hardness = min(1.0, (k + 1) / self.ramp) if self.ramp else 1.0
        for number in range(k * self.size, (k + 1) * self.size):
            rng = rng_for(self.seed, number, self.stream)
            if self.real is not None and rng.random() < REAL_SHARE:
                crop, text = self.real.sample(rng)
            else:
                crop, text = rendered_sample(rng, self.backgrounds, self.plate_for(number),
                                             hardness)
            crops.append(crop)
            texts.append(text)
        return read_decode.make_blob(crops), texts


class BatchRange:
    """Batches first to end - 1, as a dataset of whole batches."""

    def __init__(self, batches, first, end):
        self.batches, self.first, self.end = batches, first, end

    def __len__(self):
        return self.end - self.first

    def __getitem__(self, k):
        return self.batches[self.first + k]
