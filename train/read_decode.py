"""The plate reader's crop and decoding, in numpy: the reference the C++ reader follows.

Training crops its samples with `crop_plate`, and the evaluation and the golden file read
plates through these functions and OpenCV's dnn, never through torch. The numbers the two
sides share are written into the model (CONTRACT) and read back by the C++.
"""
import math
import re

import cv2
import numpy as np

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
BLANK = 0  # the blank's class; the characters follow in ALPHABET's order
CLASSES = ALPHABET[:BLANK] + "_" + ALPHABET[BLANK:]
INPUT_WIDTH = 128
INPUT_HEIGHT = 32
INPUT_CHANNELS = 3  # B, G, R
PIXEL_SCALE = 1 / 127.5  # the network sees pixel * scale + offset, in [-1, 1]
PIXEL_OFFSET = -1.0
MARGIN_X = 0.1  # the box is widened on each side by these fractions of its width and height
MARGIN_Y = 0.2
BEAM_WIDTH = 16
MIN_CLASS_PROB = 1e-3
MIN_PATTERN_RATIO = 0.01
MAX_ALTERNATIVES = 4


def contract():
    """The model's metadata: what the C++ reader reads back (src/read/ReaderContract.cpp)."""
    return {"input_width": str(INPUT_WIDTH), "input_height": str(INPUT_HEIGHT),
            "input_channels": str(INPUT_CHANNELS), "pixel_scale": repr(PIXEL_SCALE),
            "pixel_offset": repr(PIXEL_OFFSET), "margin_x": repr(MARGIN_X),
            "margin_y": repr(MARGIN_Y), "alphabet": ALPHABET, "blank": str(BLANK)}


def crop_window(box, width, height):
    """The pixels crop_plate reads for box (x, y, w, h) of a width x height photograph."""
    x, y, w, h = box
    x0, x1 = x - MARGIN_X * w, x + w + MARGIN_X * w
    y0, y1 = y - MARGIN_Y * h, y + h + MARGIN_Y * h
    left = max(0, int(math.floor(x0)) - 1)
    top = max(0, int(math.floor(y0)) - 1)
    right = min(width, int(math.ceil(x1)) + 1)
    bottom = min(height, int(math.ceil(y1)) + 1)
    return left, top, right - left, bottom - top


def crop_plate(bgr, box):
    """The network's picture of box (x, y, w, h: integers, at least 1 x 1, overlapping the
    photograph) of an 8-bit BGR photograph, as src/read/CropPlate.cpp makes it."""
    x, y, w, h = (int(v) for v in box)
    x0, x1 = x - MARGIN_X * w, x + w + MARGIN_X * w
    y0, y1 = y - MARGIN_Y * h, y + h + MARGIN_Y * h
    scale_x, scale_y = INPUT_WIDTH / (x1 - x0), INPUT_HEIGHT / (y1 - y0)
    left, top, cols, rows = crop_window((x, y, w, h), bgr.shape[1], bgr.shape[0])
    source = bgr[top:top + rows, left:left + cols]
    factor_x = max(1, int((x1 - x0) / INPUT_WIDTH))
    factor_y = max(1, int((y1 - y0) / INPUT_HEIGHT))
    source_x = source_y = 1.0
    if factor_x >= 2 or factor_y >= 2:
        small = cv2.resize(source, (max(1, cols // factor_x), max(1, rows // factor_y)),
                           interpolation=cv2.INTER_AREA)
        source_x, source_y = small.shape[1] / cols, small.shape[0] / rows
        source = small
    matrix = np.float64([
        [source_x / scale_x, 0, (x0 + 0.5 / scale_x - left) * source_x - 0.5],
        [0, source_y / scale_y, (y0 + 0.5 / scale_y - top) * source_y - 0.5]])
    crop = cv2.warpAffine(source, matrix, (INPUT_WIDTH, INPUT_HEIGHT),
                          flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                          borderMode=cv2.BORDER_REPLICATE)
    if INPUT_CHANNELS == 1:
        crop = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
    return crop


def make_blob(crops):
    """N crops (H x W x 3 uint8) as the network's N x 3 x H x W float32 input."""
    crops = np.asarray(crops, np.float32)
    if crops.ndim == 3:
        crops = crops[None]
    return np.ascontiguousarray(crops.transpose(0, 3, 1, 2) * np.float32(PIXEL_SCALE) +
                                np.float32(PIXEL_OFFSET))


def log_softmax_columns(scores):
    """classes x columns scores to columns x classes log-probabilities."""
    scores = np.asarray(scores, np.float64).T
    high = scores.max(1, keepdims=True)
    return scores - (high + np.log(np.exp(scores - high).sum(1, keepdims=True)))


def _follows(text, pattern):
    if len(text) > len(pattern):
        return False
    for c, kind in zip(text, pattern):
        letter, digit = c.isalpha(), c.isdigit()
        if not (letter if kind == "L" else digit if kind == "D" else letter or digit):
            return False
    return True


class TextFilter:
    def __init__(self, patterns=()):
        self.patterns = list(patterns)

    def allows_prefix(self, prefix):
        return not self.patterns or any(_follows(prefix, p) for p in self.patterns)

    def pattern_of(self, text):
        for p in self.patterns:
            if len(p) == len(text) and _follows(text, p):
                return p
        return None


def region_patterns(source):
    """The patterns of each region, read from the C++ source (src/read/RegionPatterns.cpp),
    which is where they are defined."""
    patterns = {}
    for name in ("US", "EU", "BR"):
        block = re.search(name + r"_PATTERNS = \{(.*?)\};", source, re.S).group(1)
        patterns[name.lower()] = re.findall(r'"([LDX]+)"', block)
    return patterns


def _log_add(a, b):
    if a == -math.inf:
        return b
    if b == -math.inf:
        return a
    high = max(a, b)
    return high + math.log1p(math.exp(min(a, b) - high))


def decode_texts(log_probs, count, text_filter=None):
    """CTC prefix beam search: [(text, probability)], best first, as src/read/DecodeTexts.cpp."""
    text_filter = text_filter or TextFilter()
    minimum = math.log(MIN_CLASS_PROB)
    beams = {"": (0.0, -math.inf)}  # prefix -> (ends in a blank, ends in its last character)
    for column in np.asarray(log_probs, np.float32):
        column = column.astype(np.float64)
        following = {}

        def add(prefix, blank=-math.inf, character=-math.inf):
            b, c = following.get(prefix, (-math.inf, -math.inf))
            following[prefix] = (_log_add(b, blank), _log_add(c, character))

        for prefix, (blank, character) in beams.items():
            total = _log_add(blank, character)
            add(prefix, blank=total + column[BLANK])
            for c in np.nonzero(column >= minimum)[0]:
                if c == BLANK:
                    continue
                char = CLASSES[c]
                repeated = prefix.endswith(char)
                if repeated:
                    add(prefix, character=character + column[c])
                before = blank if repeated else total
                if before == -math.inf:
                    continue
                if text_filter.allows_prefix(prefix + char):
                    add(prefix + char, character=before + column[c])
        ranked = sorted(((_log_add(*v), p) for p, v in following.items()),
                        key=lambda item: (-item[0], item[1]))
        ranked = [item for item in ranked if item[0] != -math.inf][:BEAM_WIDTH]
        beams = {p: following[p] for _, p in ranked}
    texts = []
    for prefix, value in sorted(beams.items(), key=lambda kv: (-_log_add(*kv[1]), kv[0])):
        if len(texts) == count:
            break
        if text_filter.patterns and text_filter.pattern_of(prefix) is None:
            continue
        texts.append((prefix, math.exp(_log_add(*value))))
    return texts


def read_scores(log_probs, patterns=None):
    """(text, score, alternatives, pattern, by_pattern) as src/read/DecodeTexts.cpp reads them;
    `patterns` is the region's list (None or empty for any region)."""
    texts = decode_texts(log_probs, 1 + MAX_ALTERNATIVES)
    text_filter = TextFilter(patterns or ())
    chosen, by_pattern = 0, False
    if text_filter.patterns and text_filter.pattern_of(texts[0][0]) is None:
        fitting = decode_texts(log_probs, 1, text_filter)
        if fitting and fitting[0][1] >= MIN_PATTERN_RATIO * texts[0][1]:
            names = [t for t, _ in texts]
            if fitting[0][0] in names:
                chosen = names.index(fitting[0][0])
            else:
                texts.insert(1, fitting[0])
                chosen = 1
            by_pattern = True
    text, score = texts[chosen]
    alternatives = [t for i, t in enumerate(texts) if i != chosen][:MAX_ALTERNATIVES]
    return text, score, alternatives, text_filter.pattern_of(text) or "", by_pattern
