"""Pre-processing and box decoding of the plate network, in numpy.

This is the reference the C++ detector follows: the golden file and the evaluation both go
through these functions, never through torch. The numbers both sides must agree on are the
constants below; export.py writes them into the model file (CONTRACT), where the C++ reads them.
"""
import math

import cv2
import numpy as np

MAX_SIDE = 960  # a photograph's longer side is scaled down to at most this
MIN_SIDE = 640  # and up to at least this: small plates of small photographs grow with them
PAD = 32  # input height and width are multiples of this
STRIDE = 8  # input pixels per output cell
PEAK_WINDOW = 3  # a peak is at least each score of the PEAK_WINDOW x PEAK_WINDOW cells around it
NMS_IOU = 0.4  # a box overlapping a kept one by more than this is dropped
MAX_BOXES = 50
SCORE_FLOOR = 0.05  # the lowest score callers look at (the batch's rejected boxes, by_min_score)
DEFAULT_MIN_SCORE = 0.55  # the threshold chosen on validation (models/MODEL.md)
ROUNDING = "half_up"  # every rounding of a size or a box side: floor(value + 0.5)


def contract():
    """The detector's numbers as the model file carries them: name -> text."""
    return {"input_max_side": str(MAX_SIDE), "input_min_side": str(MIN_SIDE),
            "input_multiple": str(PAD),
            "output_stride": str(STRIDE), "peak_window": str(PEAK_WINDOW),
            "overlap_iou": repr(NMS_IOU), "max_detections": str(MAX_BOXES),
            "score_floor": repr(SCORE_FLOOR), "default_min_score": repr(DEFAULT_MIN_SCORE),
            "rounding": ROUNDING}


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


def scale_for(width, height):
    """A longer side above MAX_SIDE is scaled down to it, one below MIN_SIDE up to it."""
    longer = max(width, height)
    if longer > MAX_SIDE:
        return MAX_SIDE / longer
    if longer < MIN_SIDE:
        return MIN_SIDE / longer
    return 1.0


def resize_to_input(bgr):
    """The photograph scaled as scale_for says, and the scale used."""
    height, width = bgr.shape[:2]
    s = scale_for(width, height)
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


def preprocess(image):
    """The network's input for one photograph, and the scale from photograph to input."""
    resized, s = resize_to_input(to_bgr8(image))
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


def decode_float(out, s, width, height, min_score):
    """The boxes of decode before rounding: ((x0, y0, x1, y1), score), best first."""
    out = np.asarray(out, dtype=np.float32).reshape(5, *np.shape(out)[-2:])
    score = out[0]
    candidates = []
    for r, c in zip(*peaks(score, min_score)):
        cx = (c + out[1, r, c]) * STRIDE
        cy = (r + out[2, r, c]) * STRIDE
        w, h = out[3, r, c], out[4, r, c]
        box = (min(max((cx - w / 2) / s, 0.0), width), min(max((cy - h / 2) / s, 0.0), height),
               min(max((cx + w / 2) / s, 0.0), width), min(max((cy + h / 2) / s, 0.0), height))
        if box[2] > box[0] and box[3] > box[1]:
            candidates.append((float(score[r, c]), int(r), int(c), box))
    candidates.sort(key=lambda k: (-k[0], k[1], k[2]))
    kept = []
    for candidate in candidates:
        if all(iou(candidate[3], other[3]) <= NMS_IOU for other in kept):
            kept.append(candidate)
            if len(kept) == MAX_BOXES:
                break
    return [(box, sc) for sc, _, _, box in kept]
