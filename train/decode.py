"""Pre-processing and box decoding of the plate network, in numpy.

This is the reference the C++ detector follows: the golden file and the evaluation both go
through these functions, never through torch. The numbers both sides must agree on are the
constants below; export.py writes them into the model file (CONTRACT), where the C++ reads them.
"""
import math

import cv2
import numpy as np

MAX_SIDE = 960  # a photograph's longer side is scaled down to at most this
MIN_SIDE = 544  # and up to at least this: small plates of small photographs grow with them
# The smaller side limit of training (its crops' scales and its mining of hard negatives): the
# committed network was trained at 640, before the second look let the detector go down to 544.
TRAIN_MIN_SIDE = 640
PAD = 32  # input height and width are multiples of this
STRIDE = 8  # input pixels per output cell
PEAK_WINDOW = 3  # a peak is at least each score of the PEAK_WINDOW x PEAK_WINDOW cells around it
NMS_IOU = 0.4  # a box overlapping a kept one by more than this is dropped
MAX_BOXES = 50
SCORE_FLOOR = 0.05  # the lowest score callers look at (the batch's rejected boxes, by_min_score)
DEFAULT_MIN_SCORE = 0.55  # the threshold chosen on validation (models/MODEL.md)
ROUNDING = "half_up"  # every rounding of a size or a box side: floor(value + 0.5)

# The second look: a box scored in [LOOK_LOW, LOOK_HIGH) is seen again through a window of
# LOOK_WIDTH x LOOK_HEIGHT input pixels centred on it, at the scale that makes it
# LOOK_PLATE_WIDTH pixels wide (but between LOOK_MIN_ZOOM and LOOK_MAX_ZOOM times the first
# look's scale). Its box becomes the window's best box overlapping it by at least
# LOOK_MATCH_IOU, its score the mean of both looks' (the second 0 when none matches). At most
# LOOK_COUNT boxes a photograph, best first, so the cost stays a fraction of the first look's.
LOOK_LOW = 0.4
LOOK_HIGH = 0.8
LOOK_COUNT = 3
LOOK_WIDTH = 192
LOOK_HEIGHT = 96
LOOK_PLATE_WIDTH = 112
LOOK_MIN_ZOOM = 1.0
LOOK_MAX_ZOOM = 4.0
LOOK_MATCH_IOU = 0.5


def contract():
    """The detector's numbers as the model file carries them: name -> text."""
    return {"input_max_side": str(MAX_SIDE), "input_min_side": str(MIN_SIDE),
            "input_multiple": str(PAD),
            "output_stride": str(STRIDE), "peak_window": str(PEAK_WINDOW),
            "overlap_iou": repr(NMS_IOU), "max_detections": str(MAX_BOXES),
            "score_floor": repr(SCORE_FLOOR), "default_min_score": repr(DEFAULT_MIN_SCORE),
            "rounding": ROUNDING,
            "look_low": repr(LOOK_LOW), "look_high": repr(LOOK_HIGH),
            "look_count": str(LOOK_COUNT), "look_width": str(LOOK_WIDTH),
            "look_height": str(LOOK_HEIGHT), "look_plate_width": str(LOOK_PLATE_WIDTH),
            "look_min_zoom": repr(LOOK_MIN_ZOOM), "look_max_zoom": repr(LOOK_MAX_ZOOM),
            "look_match_iou": repr(LOOK_MATCH_IOU)}


LOOK_KEYS = {"look_low": "LOOK_LOW", "look_high": "LOOK_HIGH", "look_count": "LOOK_COUNT",
             "look_width": "LOOK_WIDTH", "look_height": "LOOK_HEIGHT",
             "look_plate_width": "LOOK_PLATE_WIDTH", "look_min_zoom": "LOOK_MIN_ZOOM",
             "look_max_zoom": "LOOK_MAX_ZOOM", "look_match_iou": "LOOK_MATCH_IOU"}


def follow(metadata):
    """Takes the input sides and the second look from a model's metadata (name -> text), as
    the C++ detector does: a model without the look_ keys gets no second look."""
    global MAX_SIDE, MIN_SIDE, LOOK_COUNT
    MAX_SIDE = int(metadata.get("input_max_side", MAX_SIDE))
    MIN_SIDE = int(metadata.get("input_min_side", MIN_SIDE))
    if "look_count" not in metadata:
        LOOK_COUNT = 0
        return
    for key, name in LOOK_KEYS.items():
        kind = int if isinstance(globals()[name], int) else float
        globals()[name] = kind(metadata[key])


def round_half_up(value):
    return int(math.floor(value + 0.5))


def to_bgr8(image):
    """Any 8- or 16-bit photograph with 1, 3 or 4 channels as 8-bit 3-channel BGR."""
    if image is None or image.size == 0:
        raise ValueError("empty photograph")
    if image.dtype == np.uint16:
        image = np.rint(image.astype(np.float64) / 257.0).astype(np.uint8)
    elif image.dtype != np.uint8:
        raise ValueError(f"unsupported pixel type {image.dtype}")
    if image.ndim == 2 or image.shape[2] == 1:
        return cv2.cvtColor(image.reshape(image.shape[:2]), cv2.COLOR_GRAY2BGR)
    if image.shape[2] == 4:
        return cv2.cvtColor(image, cv2.COLOR_BGRA2BGR)
    if image.shape[2] == 3:
        return image
    raise ValueError(f"unsupported channel count {image.shape[2]}")


def scale_for(width, height, min_side=None):
    """A longer side above MAX_SIDE is scaled down to it, one below min_side (MIN_SIDE unless
    given) up to it."""
    min_side = MIN_SIDE if min_side is None else min_side
    longer = max(width, height)
    if longer > MAX_SIDE:
        return MAX_SIDE / longer
    if longer < min_side:
        return min_side / longer
    return 1.0


def resize_to_input(bgr, min_side=None):
    """The photograph scaled as scale_for says, and the scale used."""
    height, width = bgr.shape[:2]
    s = scale_for(width, height, min_side)
    size = (max(1, round_half_up(width * s)), max(1, round_half_up(height * s)))
    if size == (width, height):
        return bgr, s
    interpolation = cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR
    return cv2.resize(bgr, size, interpolation=interpolation), s


def pad_to_multiple(bgr):
    height, width = bgr.shape[:2]
    padded_h = -(-height // PAD) * PAD
    padded_w = -(-width // PAD) * PAD
    return cv2.copyMakeBorder(bgr, 0, padded_h - height, 0, padded_w - width,
                              cv2.BORDER_CONSTANT, value=(0, 0, 0))


def to_blob(bgr):
    """HxWx3 uint8 -> 1x3xHxW float32 in [0, 1]."""
    return (bgr.astype(np.float32) / 255.0).transpose(2, 0, 1)[None].copy()


def preprocess(image, min_side=None):
    """The network's input for one photograph, and the scale from photograph to input."""
    resized, s = resize_to_input(to_bgr8(image), min_side)
    return to_blob(pad_to_multiple(resized)), s


def peaks(score, min_score):
    """Cells whose score is at least min_score and at least each neighbour's (ties kept)."""
    padded = np.pad(score, PEAK_WINDOW // 2, mode="constant", constant_values=-np.inf)
    rows, cols = score.shape
    neighbourhood = np.max([padded[dr:dr + rows, dc:dc + cols]
                            for dr in range(PEAK_WINDOW) for dc in range(PEAK_WINDOW)], axis=0)
    return np.nonzero((score >= min_score) & (score >= neighbourhood))


def iou(a, b):
    """IoU of two float boxes (x0, y0, x1, y1)."""
    ix = min(a[2], b[2]) - max(a[0], b[0])
    iy = min(a[3], b[3]) - max(a[1], b[1])
    if ix <= 0 or iy <= 0:
        return 0.0
    inter = ix * iy
    union = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / union


def integer_box(box, width, height):
    """(x, y, w, h) of a float box, rounded, never empty, inside the photograph."""
    left, top = round_half_up(box[0]), round_half_up(box[1])
    right, bottom = round_half_up(box[2]), round_half_up(box[3])
    if right <= left:
        right, left = (left + 1, left) if left < width else (left, left - 1)
    if bottom <= top:
        bottom, top = (top + 1, top) if top < height else (top, top - 1)
    return left, top, right - left, bottom - top


def decode(out, s, width, height, min_score):
    """Plates of one output tensor (1x5xHxW or 5xHxW), best first.

    Returns a list of (x, y, w, h, score) with integer boxes in photograph pixels.
    """
    return [integer_box(box, width, height) + (score,)
            for box, score in suppress_rounded(decode_float(out, s, width, height, min_score),
                                               width, height)]


def suppress_rounded(boxes, width, height):
    """Boxes apart as floats can round to the same pixels: suppressed again, as integers."""
    kept = []
    for box, score in boxes:
        x, y, w, h = integer_box(box, width, height)
        if all(iou((x, y, x + w, y + h), (o[0], o[1], o[0] + o[2], o[1] + o[3])) <= NMS_IOU
               for o, _ in kept):
            kept.append(((x, y, w, h), (box, score)))
    return [float_box for _, float_box in kept]


def cell_boxes(out, min_score, to_photo, width, height):
    """(score, row, col, box) of every peak, box = to_photo(input box) clipped to the photograph,
    empty boxes left out, in row-major order of the cells."""
    out = np.asarray(out, dtype=np.float32).reshape(5, *np.shape(out)[-2:])
    score = out[0]
    candidates = []
    for r, c in zip(*peaks(score, min_score)):
        cx = (c + out[1, r, c]) * STRIDE
        cy = (r + out[2, r, c]) * STRIDE
        w, h = out[3, r, c], out[4, r, c]
        x0, y0, x1, y1 = to_photo(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)
        box = (min(max(x0, 0.0), width), min(max(y0, 0.0), height),
               min(max(x1, 0.0), width), min(max(y1, 0.0), height))
        if box[2] > box[0] and box[3] > box[1]:
            candidates.append((float(score[r, c]), int(r), int(c), box))
    return candidates


def suppress(boxes):
    """Greedy suppression of ((x0, y0, x1, y1), score) boxes given best first: at most
    MAX_BOXES, none overlapping a better kept one by more than NMS_IOU."""
    kept = []
    for box, score in boxes:
        if all(iou(box, other) <= NMS_IOU for other, _ in kept):
            kept.append((box, score))
            if len(kept) == MAX_BOXES:
                break
    return kept


def decode_float(out, s, width, height, min_score):
    """The boxes of decode before rounding: ((x0, y0, x1, y1), score), best first."""
    candidates = cell_boxes(out, min_score, lambda *sides: tuple(v / s for v in sides),
                            width, height)
    candidates.sort(key=lambda k: (-k[0], k[1], k[2]))
    return suppress([(box, sc) for sc, _, _, box in candidates])


def look_window(box, s):
    """(zoom, x, y): the second look at a float box sees the photograph scaled by zoom, from
    the photograph point (x, y) at the window's top left corner."""
    zoom = LOOK_PLATE_WIDTH / (box[2] - box[0])
    zoom = min(max(zoom, s * LOOK_MIN_ZOOM), s * LOOK_MAX_ZOOM)
    return (zoom, (box[0] + box[2]) / 2 - LOOK_WIDTH / (2 * zoom),
            (box[1] + box[3]) / 2 - LOOK_HEIGHT / (2 * zoom))


def look_input(bgr, window):
    """The network's input for a second look: the window of the 8-bit BGR photograph, bilinear,
    black outside the photograph."""
    zoom, x, y = window
    # pixel centres: window pixel u sees photograph point x + (u + 0.5) / zoom - 0.5
    matrix = np.float64([[zoom, 0, zoom * (0.5 - x) - 0.5], [0, zoom, zoom * (0.5 - y) - 0.5]])
    view = cv2.warpAffine(bgr, matrix, (LOOK_WIDTH, LOOK_HEIGHT), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0))
    return to_blob(view)


def look_match(out, window, box, width, height):
    """The second look's (box, score) for a float box: its best box overlapping the first by
    at least LOOK_MATCH_IOU (ties: the first in row-major order), or None."""
    zoom, x, y = window
    to_photo = lambda x0, y0, x1, y1: (x + x0 / zoom, y + y0 / zoom, x + x1 / zoom, y + y1 / zoom)
    best = None
    for score, _, _, found in cell_boxes(out, 0.0, to_photo, width, height):
        if iou(found, box) >= LOOK_MATCH_IOU and (best is None or score > best[1]):
            best = (found, score)
    return best


def second_look(boxes, run, bgr, s, min_score):
    """The boxes of decode_float (at most min(min_score, LOOK_LOW)) after the second look:
    ((x0, y0, x1, y1), score) at least min_score, best first. run(blob) is the network."""
    height, width = bgr.shape[:2]
    looked, count = [], 0
    for box, score in boxes:
        if LOOK_LOW <= score < LOOK_HIGH and count < LOOK_COUNT:
            count += 1
            window = look_window(box, s)
            match = look_match(run(look_input(bgr, window)), window, box, width, height)
            box, second = match if match is not None else (box, 0.0)
            score = (score + second) / 2
        looked.append((box, score))
    # stable: equal scores keep the first look's order
    looked.sort(key=lambda b: -b[1])
    return suppress([b for b in looked if b[1] >= min_score])


def detect_float(image, run, min_score):
    """The boxes of detect before rounding: ((x0, y0, x1, y1), score), best first, after the
    rounded suppression."""
    bgr = to_bgr8(image)
    height, width = bgr.shape[:2]
    blob, s = preprocess(bgr)
    first = min(min_score, LOOK_LOW) if LOOK_COUNT else min_score
    boxes = decode_float(run(blob), s, width, height, first)
    if LOOK_COUNT:
        boxes = second_look(boxes, run, bgr, s, min_score)
    return suppress_rounded(boxes, width, height)


def detect(image, run, min_score):
    """Plates of one photograph, best first, as decode gives them, after the second look when
    LOOK_COUNT is above 0: (x, y, w, h, score). run(blob) is the network."""
    height, width = image.shape[:2]
    return [integer_box(box, width, height) + (score,)
            for box, score in detect_float(image, run, min_score)]
