"""Synthetic licence plates of US, EU and Brazilian designs, with their exact geometry.

    plate = render(np.random.default_rng(7), "eu")
    plate.image    # H x W x 4 uint8 RGBA: the plate (and its frame, if any); alpha 0 elsewhere
    plate.text     # "B123ABC": the registration as ground truth writes it (A-Z, 0-9 only)
    plate.corners  # 4 x 2 float32: top-left, top-right, bottom-right, bottom-left of the plate
    plate.box      # x0, y0, x1, y1 of the plate
    plate.chars    # len(text) x 4: x0, y0, x1, y1 of each character of text, in its order

Coordinates are continuous image coordinates: pixel (i, j) covers [j, j + 1) x [i, i + 1), so a
plate filling a W x H image has corners (0, 0), (W, 0), (W, H), (0, H). `warp` moves a plate to
four corners of another image and carries its geometry along; `composite` lays it on a picture.

Every plate is a pure function of the generator's state: the same seed gives the same pixels.
Characters are font glyphs (Debian's free fonts, see FONTS) cropped to their ink and fitted to
plate-like cells, or glyphs drawn here as plates draw them (the squarish O of Mercosur plates,
narrow stadium-shaped zeros, two-ring eights); small lettering, bands, emblems, stickers,
screws, frames and dirt are drawn around them and are never part of the text.
"""
import dataclasses
import functools
import os

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

REGIONS = ("us", "eu", "br")
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
FONT_ROOT = "/usr/share/fonts/truetype"
# name -> (file under FONT_ROOT, Debian package)
FONTS = {
    "roadgeek-b": ("roadgeek/RG2014B.ttf", "fonts-roadgeek"),
    "roadgeek-c": ("roadgeek/RG2014C.ttf", "fonts-roadgeek"),
    "roadgeek-d": ("roadgeek/RG2014D.ttf", "fonts-roadgeek"),
    "roadgeek-e": ("roadgeek/RG2014E.ttf", "fonts-roadgeek"),
    "roadgeek-em": ("roadgeek/RG2014EM.ttf", "fonts-roadgeek"),
    "din": ("opendin/OSP-DIN.ttf", "fonts-opendin"),
    "gothic": ("routed-gothic/routed-gothic.ttf", "fonts-routed-gothic"),
    "gothic-narrow": ("routed-gothic/routed-gothic-narrow.ttf", "fonts-routed-gothic"),
    "gothic-wide": ("routed-gothic/routed-gothic-wide.ttf", "fonts-routed-gothic"),
    "dejavu": ("dejavu/DejaVuSans.ttf", "fonts-dejavu-core"),
    "dejavu-bold": ("dejavu/DejaVuSans-Bold.ttf", "fonts-dejavu-core"),
    "dejavu-mono-bold": ("dejavu/DejaVuSansMono-Bold.ttf", "fonts-dejavu-core"),
    "dejavu-serif-bold": ("dejavu/DejaVuSerif-Bold.ttf", "fonts-dejavu-core"),
}
# Fonts for lettering beside the characters (and for lettering that is no plate at all).
FONTS_FOR_WORDS = ("dejavu", "dejavu-bold", "dejavu-serif-bold", "din", "roadgeek-d", "gothic-wide")
GLYPH_SIZE = 128  # glyphs are rasterised once at this height and scaled to their cells
# Single-stroke fonts are drawn thin; their glyphs are thickened to a plate's stroke.
THIN_FONTS = ("gothic", "gothic-narrow", "gothic-wide")

US_STATES = [
    "ALABAMA", "ALASKA", "ARIZONA", "ARKANSAS", "CALIFORNIA", "COLORADO", "CONNECTICUT",
    "DELAWARE", "FLORIDA", "GEORGIA", "HAWAII", "IDAHO", "ILLINOIS", "INDIANA", "IOWA", "KANSAS",
    "KENTUCKY", "LOUISIANA", "MAINE", "MARYLAND", "MASSACHUSETTS", "MICHIGAN", "MINNESOTA",
    "MISSISSIPPI", "MISSOURI", "MONTANA", "NEBRASKA", "NEVADA", "NEW HAMPSHIRE", "NEW JERSEY",
    "NEW MEXICO", "NEW YORK", "NORTH CAROLINA", "NORTH DAKOTA", "OHIO", "OKLAHOMA", "OREGON",
    "PENNSYLVANIA", "RHODE ISLAND", "SOUTH CAROLINA", "SOUTH DAKOTA", "TENNESSEE", "TEXAS",
    "UTAH", "VERMONT", "VIRGINIA", "WASHINGTON", "WEST VIRGINIA", "WISCONSIN", "WYOMING"]
US_LINES = [
    "LAND OF LINCOLN", "SUNSHINE STATE", "THE LONE STAR STATE", "GARDEN STATE", "EMPIRE STATE",
    "GRAND CANYON STATE", "FIRST IN FLIGHT", "LIVE FREE OR DIE", "GREAT LAKES", "PURE MICHIGAN",
    "BIG SKY COUNTRY", "SPORTSMAN'S PARADISE", "THE OCEAN STATE", "EXPLORE MINNESOTA",
    "FAMOUS POTATOES", "WILD WONDERFUL", "DMV.CA.GOV", "VISIT OUR PARKS", "IN GOD WE TRUST",
    "COUNTY OF ORANGE", "DADE COUNTY", "KING COUNTY", "COOK COUNTY", "HARRIS COUNTY",
    "MARICOPA", "JEFFERSON", "MONTGOMERY", "FRANKLIN", "FEB 2024", "EXP 06 25", "VETERAN",
    "DEALER", "APPORTIONED", "PASSENGER", "TRUCK", "TRAILER", "SAMPLE ROAD CO."]
BR_CITIES = [
    "SAO PAULO", "RIO DE JANEIRO", "BELO HORIZONTE", "CURITIBA", "PORTO ALEGRE", "SALVADOR",
    "RECIFE", "FORTALEZA", "BRASILIA", "CAMPINAS", "GOIANIA", "MANAUS", "BELEM", "SANTOS",
    "LONDRINA", "JOINVILLE", "NITEROI", "SOROCABA", "OSASCO", "GUARULHOS"]
BR_STATES = ["SP", "RJ", "MG", "PR", "RS", "BA", "PE", "CE", "DF", "GO", "AM", "PA", "SC", "ES"]
RO_COUNTIES = [
    "AB", "AG", "AR", "BC", "BH", "BN", "BR", "BT", "BV", "BZ", "CJ", "CL", "CS", "CT", "CV",
    "DB", "DJ", "GJ", "GL", "GR", "HD", "HR", "IF", "IL", "IS", "MH", "MM", "MS", "NT", "OT",
    "PH", "SB", "SJ", "SM", "SV", "TL", "TM", "TR", "VL", "VN", "VS"]
DEALERS = ["AUTO SALES", "MOTORS", "CAR CENTER", "AUTOHAUS", "DRIVE", "GARAGE", "FORD", "AUTO"]


@dataclasses.dataclass
class Plate:
    image: np.ndarray  # H x W x 4 uint8, RGBA
    text: str
    corners: np.ndarray  # 4 x 2 float32: top-left, top-right, bottom-right, bottom-left
    box: np.ndarray  # 4 float32: x0, y0, x1, y1 (the bounds of the corners)
    chars: np.ndarray  # len(text) x 4 float32: x0, y0, x1, y1
    region: str  # "us", "eu" or "br"
    design: str  # the layout drawn, such as "eu-ro" or "br-mercosur"


def font_path(name):
    relative, package = FONTS[name]
    path = os.path.join(FONT_ROOT, relative)
    if not os.path.exists(path):
        raise FileNotFoundError(f"{path} is missing: install the Debian package {package}")
    return path


@functools.lru_cache(maxsize=None)
def font(name, size):
    return ImageFont.truetype(font_path(name), size)


@functools.lru_cache(maxsize=None)
def font_glyph(name, char):
    """The ink of one character of a font as a float32 mask in [0, 1], cropped to its bounds."""
    face = font(name, GLYPH_SIZE)
    canvas = Image.new("L", (GLYPH_SIZE * 2, GLYPH_SIZE * 2), 0)
    ImageDraw.Draw(canvas).text((GLYPH_SIZE // 2, GLYPH_SIZE // 4), char, font=face, fill=255)
    mask = np.asarray(canvas, np.float32) / 255
    if name in THIN_FONTS:
        mask = cv2.dilate(mask, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (9, 9)))
    rows, cols = np.nonzero(mask > 0.05)
    return mask[rows.min():rows.max() + 1, cols.min():cols.max() + 1].copy()


def _ring(sdf, stroke):
    """Anti-aliased ink of the band |sdf| <= stroke / 2 around a shape's outline."""
    return np.clip(stroke / 2 + 0.5 - np.abs(sdf), 0, 1)


def _rounded_box_sdf(xs, ys, half_w, half_h, radius):
    qx = np.abs(xs) - half_w + radius
    qy = np.abs(ys) - half_h + radius
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    return outside + np.minimum(np.maximum(qx, qy), 0) - radius


@functools.lru_cache(maxsize=None)
def drawn_glyph(kind):
    """Glyphs drawn as plates draw them, as masks GLYPH_SIZE high.

    square-o: a rounded rectangle (Mercosur's O, easily read as D); narrow-o: a narrower one
    with tighter corners (older Brazilian plates); round-o: a wide oval, the letter beside a
    narrow zero; stadium-0: a narrow zero with straight sides; slashed-0: the same with a slash;
    ring-8: two stacked rings; serif-i: a bar with serifs at both ends.
    """
    h = GLYPH_SIZE
    stroke = 0.15 * h
    width = {"square-o": 0.68, "narrow-o": 0.55, "round-o": 0.7, "stadium-0": 0.52,
             "slashed-0": 0.52, "ring-8": 0.56, "serif-i": 0.42}[kind] * h
    w = int(round(width))
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    xs, ys = xs + 0.5 - w / 2, ys + 0.5 - h / 2
    inner_w, inner_h = w / 2 - stroke / 2, h / 2 - stroke / 2
    if kind == "square-o":
        mask = _ring(_rounded_box_sdf(xs, ys, inner_w, inner_h, 0.22 * h), stroke)
    elif kind == "narrow-o":
        mask = _ring(_rounded_box_sdf(xs, ys, inner_w, inner_h, 0.16 * h), stroke)
    elif kind == "round-o":
        mask = _ring(np.hypot(xs / inner_w, ys / inner_h) * min(inner_w, inner_h) -
                     min(inner_w, inner_h), stroke)
    elif kind == "serif-i":
        bar = np.maximum(np.abs(xs) - stroke / 2, np.abs(ys) - h / 2)
        serifs = np.maximum(np.abs(xs) - w / 2, np.abs(np.abs(ys) - (h - stroke) / 2) - stroke / 2)
        mask = np.clip(0.5 - np.minimum(bar, serifs), 0, 1)
    elif kind in ("stadium-0", "slashed-0"):
        mask = _ring(_rounded_box_sdf(xs, ys, inner_w, inner_h, inner_w * 0.98), stroke)
        if kind == "slashed-0":
            # a segment from lower left to upper right, inside the ring
            ax, ay, bx, by = -inner_w * 0.6, inner_h * 0.55, inner_w * 0.6, -inner_h * 0.55
            t = np.clip(((xs - ax) * (bx - ax) + (ys - ay) * (by - ay)) /
                        ((bx - ax) ** 2 + (by - ay) ** 2), 0, 1)
            distance = np.hypot(xs - ax - t * (bx - ax), ys - ay - t * (by - ay))
            mask = np.maximum(mask, np.clip(stroke * 0.4 + 0.5 - distance, 0, 1))
    else:
        top_h = 0.46 * (h - stroke)
        bottom_h = h - stroke - top_h
        top = _rounded_box_sdf(xs * 1.08, ys + (h - stroke) / 2 - top_h / 2, inner_w, top_h / 2,
                               top_h / 2)
        bottom = _rounded_box_sdf(xs, ys - (h - stroke) / 2 + bottom_h / 2, inner_w, bottom_h / 2,
                                  bottom_h / 2)
        mask = np.maximum(_ring(top, stroke), _ring(bottom, stroke))
    return mask.astype(np.float32)


@dataclasses.dataclass
class Style:
    """How one plate draws its characters."""
    font: str
    aspect: float  # cell width / height for a character of the font's own proportions
    max_aspect: float  # no cell is wider than this times its height (narrow W, M)
    weight: int  # pixels of stroke added (positive) or taken away (negative) at the cell's size
    variants: dict  # character -> drawn glyph kind
    wide: dict = dataclasses.field(default_factory=dict)  # character -> its own max_aspect


def glyph(style, char):
    kind = style.variants.get(char)
    return drawn_glyph(kind) if kind else font_glyph(style.font, char)


def char_width(style, char, height):
    mask = glyph(style, char)
    natural = mask.shape[1] / mask.shape[0]
    if char == "1" or char == "I":
        natural = max(natural, 0.16)  # a bar keeps a little width
    # Fonts differ in proportion; a plate's cells are narrower than a sign's.
    return height * min(natural * style.aspect, style.wide.get(char, style.max_aspect))


def draw_glyph(ink, style, char, x0, y0, width, height):
    """Adds one glyph's ink, scaled to the cell (x0, y0, width, height), to the ink layer."""
    mask = glyph(style, char)
    x1, y1 = x0 + width, y0 + height
    ix0, iy0 = int(np.floor(x0)), int(np.floor(y0))
    ix1, iy1 = int(np.ceil(x1)), int(np.ceil(y1))
    if ix1 <= ix0 or iy1 <= iy0:
        return
    # Map the mask onto the cell with its sub-pixel origin: an affine warp into the pixel box.
    sx, sy = width / mask.shape[1], height / mask.shape[0]
    matrix = np.float32([[sx, 0, x0 - ix0], [0, sy, y0 - iy0]])
    interpolation = cv2.INTER_AREA if sx < 1 and sy < 1 else cv2.INTER_LINEAR
    if interpolation == cv2.INTER_AREA:
        small = cv2.resize(mask, (max(1, round(width)), max(1, round(height))),
                           interpolation=cv2.INTER_AREA)
        matrix = np.float32([[width / small.shape[1], 0, x0 - ix0],
                             [0, height / small.shape[0], y0 - iy0]])
        mask = small
    cell = cv2.warpAffine(mask, matrix, (ix1 - ix0, iy1 - iy0), flags=cv2.INTER_LINEAR,
                          borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    if style.weight:
        size = abs(style.weight) * 2 + 1
        kernel = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (size, size))
        cell = cv2.dilate(cell, kernel) if style.weight > 0 else cv2.erode(cell, kernel)
    h, w = ink.shape
    cx0, cy0, cx1, cy1 = max(ix0, 0), max(iy0, 0), min(ix1, w), min(iy1, h)
    if cx1 > cx0 and cy1 > cy0:
        region = ink[cy0:cy1, cx0:cx1]
        np.maximum(region, cell[cy0 - iy0:cy1 - iy0, cx0 - ix0:cx1 - ix0], out=region)


def pattern_text(rng, pattern):
    """L: a letter, D: a digit, X: either; other characters are kept."""
    out = []
    for p in pattern:
        if p == "L":
            out.append(LETTERS[rng.integers(26)])
        elif p == "D":
            out.append(DIGITS[rng.integers(10)])
        elif p == "X":
            out.append((LETTERS + DIGITS)[rng.integers(36)])
        else:
            out.append(p)
    return "".join(out)


def choice(rng, items, weights=None):
    if weights is None:
        return items[rng.integers(len(items))]
    weights = np.asarray(weights, np.float64)
    return items[rng.choice(len(items), p=weights / weights.sum())]


# ---- backgrounds and small drawing helpers (RGB float32 images) ----

def fill_gradient(image, top, bottom, horizontal=False):
    h, w = image.shape[:2]
    t = np.linspace(0, 1, w if horizontal else h, dtype=np.float32)
    t = t[None, :, None] if horizontal else t[:, None, None]
    image[:] = np.float32(top) * (1 - t) + np.float32(bottom) * t


def blend(image, mask, colour):
    """image = image * (1 - mask) + colour * mask, in place; mask H x W in [0, 1]."""
    rows = np.flatnonzero(mask.any(1))
    if not rows.size:
        return
    r0, r1 = rows[0], rows[-1] + 1
    cols = np.flatnonzero(mask[r0:r1].any(0))
    c0, c1 = cols[0], cols[-1] + 1
    m = mask[r0:r1, c0:c1, None]
    part = image[r0:r1, c0:c1]
    part *= 1 - m
    part += m * np.float32(colour)


def shape_mask(shape, draw):
    """A float mask of a cv2 drawing (draw(canvas) paints 255 on a uint8 canvas)."""
    canvas = np.zeros(shape, np.uint8)
    draw(canvas)
    return canvas.astype(np.float32) / 255


def text_mask(shape, text, font_name, height, centre, max_width, anchor="mm"):
    """The ink of a line of small lettering, its capitals `height` pixels high, fitted to
    max_width, centred (anchor "mm") or placed by another PIL anchor at `centre`."""
    size = max(4, int(round(height / 0.73)))  # cap height is about 0.73 of the font size
    face = font(font_name, size)
    length = face.getlength(text)
    if length > max_width > 0:
        size = max(4, int(size * max_width / length))
        face = font(font_name, size)
    canvas = Image.new("L", (shape[1], shape[0]), 0)
    ImageDraw.Draw(canvas).text(centre, text, font=face, fill=255, anchor=anchor)
    return np.asarray(canvas, np.float32) / 255


def picture(rng, image, tint, strength):
    """A simple picture behind the characters: hills, a sun, waves or stripes."""
    h, w = image.shape[:2]
    kind = rng.integers(4)
    if kind == 0:  # hills or mountains along the bottom
        xs = np.linspace(0, w, 7)
        ys = h * rng.uniform(0.45, 0.85, 7)
        points = np.int32(np.concatenate([[[0, h]], np.stack([xs, ys], 1), [[w, h]]]))
        mask = shape_mask((h, w), lambda c: cv2.fillPoly(c, [points], 255, cv2.LINE_AA))
    elif kind == 1:  # a large faint disc
        centre = (int(rng.uniform(0.1, 0.9) * w), int(rng.uniform(0.2, 0.8) * h))
        radius = int(rng.uniform(0.2, 0.5) * h)
        mask = shape_mask((h, w), lambda c: cv2.circle(c, centre, radius, 255, -1, cv2.LINE_AA))
    elif kind == 2:  # waves
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        period = rng.uniform(0.3, 1.0) * w
        mask = (np.sin(xs / period * 2 * np.pi + ys / h * rng.uniform(2, 8)) > 0.3).astype(
            np.float32)
        mask = cv2.GaussianBlur(mask, (0, 0), 2)
    else:  # diagonal or horizontal stripes
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        slope = rng.uniform(-1, 1) if rng.random() < 0.5 else 0
        mask = ((((ys + slope * xs) / (h * rng.uniform(0.1, 0.3))) % 2) < 1).astype(np.float32)
        mask = cv2.GaussianBlur(mask, (0, 0), 1.5)
    blend(image, mask * strength, tint)


def jitter(rng, colour, amount=18):
    return np.clip(np.float32(colour) + rng.uniform(-amount, amount, 3), 0, 255)


# ---- characters laid out in groups ----

@dataclasses.dataclass
class Layout:
    """Groups of characters (each a string) and what separates them ("", " ", "-", "emblem")."""
    groups: list
    separators: list
    stacked: tuple = ()  # indices of groups drawn as two stacked small characters


def lay_out(ink, layout, style, area, height, spacing):
    """Draws the characters of a layout centred in area (x0, y0, x1, y1) at character height
    `height`; returns their boxes in reading order and the boxes of the emblem gaps."""
    x0, y0, x1, y1 = area
    gap = spacing * height
    separator_width = {"": 0.0, " ": 0.45 * height, "-": 0.55 * height, "dot": 0.4 * height,
                       "emblem": 0.75 * height}
    small = 0.46  # a stacked character's height, relative to the main characters

    def widths(scale):
        parts = []
        for g, group in enumerate(layout.groups):
            if g in layout.stacked:
                parts.append([max(char_width(style, c, height * small) for c in group) * scale])
            else:
                parts.append([char_width(style, c, height) * scale for c in group])
        return parts

    parts = widths(1.0)
    fixed = sum(separator_width[s] for s in layout.separators)

    def total(ps):
        return sum(sum(p) + gap * (len(p) - 1) for p in ps) + fixed + gap * (len(ps) - 1)

    available = x1 - x0
    if total(parts) > available:  # condense the characters, then the gaps, to fit
        content = sum(sum(p) for p in parts)
        scale = max(0.45, (available - (total(parts) - content)) / content)
        parts = widths(scale)
        if total(parts) > available:
            gap *= max(0.0, 1 - (total(parts) - available) / max(gap * sum(len(p) for p in parts), 1))
    x = x0 + (available - total(parts)) / 2
    top = y0 + (y1 - y0 - height) / 2
    boxes, emblems = [], []
    for g, group in enumerate(layout.groups):
        if g in layout.stacked:
            w = parts[g][0]
            h = height * small
            between = height - 2 * h
            for k, c in enumerate(group):
                cy = top + k * (h + between)
                cw = min(w, char_width(style, c, h))
                cx = x + (w - cw) / 2
                draw_glyph(ink, style, c, cx, cy, cw, h)
                boxes.append((cx, cy, cx + cw, cy + h))
            x += w + gap
        else:
            for k, c in enumerate(group):
                w = parts[g][k]
                draw_glyph(ink, style, c, x, top, w, height)
                boxes.append((x, top, x + w, top + height))
                x += w + gap
        if g < len(layout.separators):
            sep = layout.separators[g]
            width = separator_width[sep]
            if sep == "-":
                bar_h = max(1.0, 0.1 * height)
                bx0, bx1 = x + width * 0.15, x + width * 0.85 - gap
                by = top + height * 0.5 - bar_h / 2
                ink[int(by):int(np.ceil(by + bar_h)), int(bx0):int(np.ceil(bx1))] = 1.0
            elif sep == "dot":
                side = max(1.0, 0.12 * height)
                bx = x + (width - gap - side) / 2
                by = top + (height - side) / 2
                ink[int(by):int(np.ceil(by + side)), int(bx):int(np.ceil(bx + side))] = 1.0
            elif sep == "emblem":
                emblems.append((x, top, x + width - gap, top + height))
            x += width
    return boxes, emblems


# ---- extras drawn on and around the plate ----

def draw_emblem(rng, image, box, colours):
    """A small seal, heart, flag or coat of arms in an emblem gap."""
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    r = max(2.0, min(x1 - x0, y1 - y0) / 2 * rng.uniform(0.6, 0.95))
    h, w = image.shape[:2]
    kind = rng.integers(3)
    if kind == 0:  # round seal(s), one above the other as on German plates
        for k, dy in enumerate((-0.5, 0.5) if rng.random() < 0.5 else (0,)):
            centre = (int(cx), int(cy + dy * r * 1.1))
            radius = int(r * (0.5 if dy else 1.0))
            mask = shape_mask((h, w), lambda c: cv2.circle(c, centre, radius, 255, -1, cv2.LINE_AA))
            blend(image, mask, colours[k % len(colours)])
    elif kind == 1:  # a shield
        points = np.int32([[cx - r * 0.7, cy - r], [cx + r * 0.7, cy - r], [cx + r * 0.7, cy],
                           [cx, cy + r], [cx - r * 0.7, cy]])
        mask = shape_mask((h, w), lambda c: cv2.fillPoly(c, [points], 255, cv2.LINE_AA))
        blend(image, mask, colours[0])
        checks = shape_mask((h, w), lambda c: cv2.rectangle(
            c, (int(cx - r * 0.35), int(cy - r * 0.6)), (int(cx + r * 0.35), int(cy)), 255, -1))
        blend(image, checks * mask, colours[-1])
    else:  # a small outline of a state or a heart
        points = np.int32(np.stack([cx + r * rng.uniform(0.5, 1, 7) * np.cos(np.arange(7) * 0.9),
                                    cy + r * rng.uniform(0.5, 1, 7) * np.sin(np.arange(7) * 0.9)],
                                   1))
        mask = shape_mask((h, w), lambda c: cv2.fillPoly(c, [points], 255, cv2.LINE_AA))
        blend(image, mask, colours[0])


def draw_screws(rng, image, plate_rect, height):
    x0, y0, x1, y1 = plate_rect
    r = max(1.5, height * rng.uniform(0.035, 0.055))
    span = (x1 - x0) * rng.uniform(0.2, 0.32)
    cx = (x0 + x1) / 2
    rows = [y0 + height * rng.uniform(0.07, 0.13)]
    if rng.random() < 0.4:
        rows.append(y1 - height * rng.uniform(0.07, 0.13))
    metal = rng.random() < 0.7
    colour = jitter(rng, (175, 175, 170) if metal else choice(rng, [(30, 30, 30), (200, 200, 200)]))
    h, w = image.shape[:2]
    for y in rows:
        for x in (cx - span, cx + span):
            centre = (int(round(x)), int(round(y)))
            mask = shape_mask((h, w), lambda c: cv2.circle(c, centre, int(round(r)), 255, -1,
                                                          cv2.LINE_AA))
            blend(image, mask, colour)
            if metal:  # a slot, and a shadow below
                slot = shape_mask((h, w), lambda c: cv2.line(
                    c, (int(x - r * 0.7), int(y)), (int(x + r * 0.7), int(y)), 255,
                    max(1, int(r * 0.3))))
                blend(image, slot * 0.7, colour * 0.4)


def draw_sticker(rng, image, rect):
    x0, y0, x1, y1 = (int(round(v)) for v in rect)
    if x1 <= x0 or y1 <= y0:
        return
    colour = choice(rng, [(220, 40, 40), (40, 120, 220), (240, 200, 30), (40, 170, 80),
                          (240, 240, 240), (250, 120, 30)])
    image[y0:y1, x0:x1] = jitter(rng, colour, 10)
    if y1 - y0 >= 6:
        small = text_mask(image.shape[:2], pattern_text(rng, "DD"), "dejavu-bold",
                          (y1 - y0) * 0.5, ((x0 + x1) / 2, (y0 + y1) / 2), x1 - x0)
        blend(image, small, (20, 20, 20))


def add_dirt(rng, image, strength):
    """Low-frequency grime and a few specks, multiplied into the plate."""
    h, w = image.shape[:2]
    coarse = rng.random((max(2, h // 24), max(2, w // 24))).astype(np.float32)
    grime = cv2.resize(coarse, (w, h), interpolation=cv2.INTER_CUBIC)
    grime = np.clip(grime, 0, 1) * strength
    image *= (1 - grime[..., None] * np.float32([0.55, 0.6, 0.7]))
    specks = int(rng.integers(0, 30))
    for _ in range(specks):
        x, y = int(rng.integers(w)), int(rng.integers(h))
        r = int(rng.integers(1, 3))
        cv2.circle(image, (x, y), r, tuple(float(v) for v in jitter(rng, (90, 80, 60), 30)), -1)


def emboss(rng, ink, image, colour):
    """Characters pressed into metal: a dark edge on one side, a light one on the other."""
    shift = max(1, int(round(ink.shape[0] * 0.01)))
    shadow = np.roll(np.roll(ink, shift, 0), shift, 1)
    light = np.roll(np.roll(ink, -shift, 0), -shift, 1)
    blend(image, np.clip(light - ink, 0, 1) * 0.5, (255, 255, 255))
    blend(image, np.clip(shadow - ink, 0, 1) * 0.6, np.float32(colour) * 0.3)


# ---- the glyphs and marks of real plates, for the reader (see render's real_glyphs) ----

# Characters that real plates draw in shapes fonts rarely give them, and that a reader most often
# takes for one another; real_glyph_text draws them more often than their share.
CONFUSED_LETTERS = "WMHNOIDQCGB"
CONFUSED_DIGITS = "01859"
CONFUSED_SHARE = 0.15


def real_glyph_text(rng, text):
    """text with some letters and digits replaced by others of their kind that are easily taken
    for one another, so that the plate's pattern holds."""
    out = []
    for c in text:
        if rng.random() < CONFUSED_SHARE and c.isalpha():
            c = CONFUSED_LETTERS[rng.integers(len(CONFUSED_LETTERS))]
        elif rng.random() < CONFUSED_SHARE and c.isdigit():
            c = CONFUSED_DIGITS[rng.integers(len(CONFUSED_DIGITS))]
        out.append(c)
    return "".join(out)


def real_glyph_style(rng, style, design):
    """Gives the style glyph shapes real plates of `design` use: the W (and M) as wide as the
    font draws it where a plate's cells would narrow it; a narrow zero beside a round or squarish
    O; a bar I with serifs on US plates, and their O drawn like their zero now and then."""
    if rng.random() < {"us": 0.5, "br-mercosur": 0.6, "br-old": 0.6}.get(design, 0.8):
        style.wide["W"] = rng.uniform(0.78, 1.0)
        style.wide["M"] = max(style.max_aspect, rng.uniform(0.62, 0.78))
    if design == "us":
        if rng.random() < 0.3:
            style.variants["I"] = "serif-i"
        if "0" in style.variants and rng.random() < 0.3:
            style.variants["O"] = style.variants["0"]  # some states draw both alike
    elif design == "br-old":
        if rng.random() < 0.5:
            style.variants["O"] = "narrow-o"
        if rng.random() < 0.4:
            style.variants["0"] = "stadium-0"
    elif design.startswith("eu"):
        if rng.random() < 0.5:
            style.variants["0"] = "stadium-0"
        if rng.random() < 0.5:
            style.variants["O"] = "round-o"


def dash_inside(rng, groups, separators, share):
    """Splits, on `share` of the plates, a group of four or more characters in two with a dash,
    as some plates write their number (55-79); the text stays the same."""
    long = [k for k, g in enumerate(groups) if len(g) >= 4]
    if not long or rng.random() >= share:
        return groups, separators
    k = long[int(rng.integers(len(long)))]
    cut = int(rng.integers(2, len(groups[k]) - 1))
    return (groups[:k] + [groups[k][:cut], groups[k][cut:]] + groups[k + 1:],
            separators[:k] + ["-"] + separators[k:])


def draw_mark_beside(rng, image, boxes, plate_rect):
    """A mark that is no character just before the first or after the last one: the edge of a
    sticker, a clip of the holder, a bolt; shorter than the characters."""
    if not boxes:
        return
    char_h = boxes[0][3] - boxes[0][1]
    mark_w = char_h * rng.uniform(0.08, 0.25)
    mark_h = char_h * rng.uniform(0.25, 0.65)
    space = char_h * rng.uniform(0.06, 0.2)
    if rng.random() < 0.5:
        left = boxes[0][0] - space - mark_w
    else:
        left = boxes[-1][2] + space
    if left < plate_rect[0] + 1 or left + mark_w > plate_rect[2] - 1:
        return
    centre = (boxes[0][1] + boxes[0][3]) / 2 + char_h * rng.uniform(-0.3, 0.3)
    colour = choice(rng, [(220, 40, 40), (40, 120, 220), (240, 200, 30), (40, 170, 80),
                          (90, 90, 90), (200, 200, 200), (30, 30, 30)])
    y0, y1 = centre - mark_h / 2, centre + mark_h / 2
    image[int(y0):int(np.ceil(y1)), int(left):int(np.ceil(left + mark_w))] = jitter(rng, colour)


# ---- the designs ----

def us_layout(rng):
    """Groups of 5 to 7 characters as US states issue them."""
    pattern = choice(rng, ["DLLLDDD", "LLLDDDD", "LLLDDD", "DDDLLL", "LLDDDDD", "DLLDDD",
                           "DDDDLL", "LLLDDL", "DLDDDD", "XXXXXX", "XXXXX", "XXXXXXX",
                           "LLDDLL", "DDLLLD", "LDDLLL"],
                   [3, 3, 3, 2, 1.5, 1.5, 1, 1, 1, 2, 1, 1.5, 1, 1, 1])
    text = pattern_text(rng, pattern)
    n = len(text)
    split = choice(rng, [0, n // 2, n // 2 + (n % 2), 3 if n > 4 else 2, 1],
                   [1, 2, 1, 1.5, 0.5])
    groups = [text] if split == 0 else [text[:split], text[split:]]
    separators = [choice(rng, ["", " ", "-", "emblem"], [1, 2, 1, 1])] if split else []
    stacked = ()
    if rng.random() < 0.12 and n <= 6:  # two small letters stacked beside the number
        pair = pattern_text(rng, "LL")
        if rng.random() < 0.5:
            groups, separators = [pair] + groups, [""] + separators
            stacked = (0,)
        else:
            groups, separators = groups + [pair], separators + [""]
            stacked = (len(groups) - 1,)
    return Layout(groups, separators, stacked)


def render_us(rng, canvas, rect, real_glyphs=False):
    x0, y0, x1, y1 = rect
    w, h = x1 - x0, y1 - y0
    image = canvas["image"]
    dark = rng.random() < 0.12
    if dark:
        base = choice(rng, [(20, 30, 70), (15, 15, 15), (20, 60, 35), (90, 20, 25)])
        ink_colour = choice(rng, [(240, 240, 235), (245, 210, 60)])
    else:
        base = choice(rng, [(245, 245, 242), (235, 240, 250), (250, 245, 215), (225, 235, 245),
                            (250, 235, 200), (230, 245, 230), (245, 225, 225)],
                      [5, 2, 2, 1.5, 1, 1, 0.7])
        ink_colour = choice(rng, [(20, 35, 110), (15, 15, 15), (130, 20, 30), (20, 80, 40),
                                  (60, 20, 90)], [4, 3, 1.5, 1, 0.5])
    base = jitter(rng, base, 10)
    plate = image[int(y0):int(y1), int(x0):int(x1)]
    if rng.random() < 0.45:
        other = jitter(rng, choice(rng, [(170, 200, 240), (250, 200, 120), (255, 255, 255),
                                         (200, 230, 200), (240, 170, 170)]), 10)
        fill_gradient(plate, base, other if not dark else base * 0.6, horizontal=rng.random() < 0.3)
    else:
        plate[:] = base
    if not dark and rng.random() < 0.45:
        picture(rng, plate, jitter(rng, choice(rng, [(120, 170, 230), (240, 170, 80),
                                                     (120, 190, 120), (200, 120, 160)])),
                rng.uniform(0.15, 0.5))
    ink = np.zeros(image.shape[:2], np.float32)
    band_top = rng.random() < 0.8
    band_h = h * rng.uniform(0.17, 0.25)
    side = w * rng.uniform(0.04, 0.09)
    text_area = [x0 + side, y0 + h * 0.08, x1 - side, y1 - h * 0.08]
    if band_top:
        text_area[1] = y0 + band_h
    else:
        text_area[3] = y1 - band_h
    state = choice(rng, US_STATES)
    band_colour = jitter(rng, choice(rng, [(180, 20, 30), (20, 40, 130), ink_colour, (20, 90, 40),
                                           (15, 15, 15)]), 12)
    band_y = (y0 + band_h * 0.55) if band_top else (y1 - band_h * 0.55)
    if rng.random() < 0.3:  # a filled band with light lettering
        by0, by1 = (y0, y0 + band_h) if band_top else (y1 - band_h, y1)
        image[int(by0):int(np.ceil(by1)), int(x0):int(np.ceil(x1))] = band_colour
        lettering = jitter(rng, (245, 245, 240), 10)
    else:
        lettering = band_colour
    state_font = choice(rng, ["dejavu-serif-bold", "dejavu-bold", "roadgeek-d", "gothic-wide",
                              "din"])
    state_text = state if rng.random() < 0.85 else state.title()
    blend(image, text_mask(image.shape[:2], state_text, state_font, band_h * rng.uniform(0.45, 0.7),
                           ((x0 + x1) / 2, band_y), w * 0.85), lettering)
    # small text on the other side, sometimes both
    other_y = (y1 - h * 0.09) if band_top else (y0 + h * 0.1)
    if rng.random() < 0.75:
        blend(image, text_mask(image.shape[:2], choice(rng, US_LINES),
                               choice(rng, ["dejavu-bold", "dejavu", "gothic", "roadgeek-c"]),
                               h * rng.uniform(0.06, 0.1), ((x0 + x1) / 2, other_y), w * 0.7),
              jitter(rng, ink_colour, 20))
    style = Style(font=choice(rng, ["roadgeek-c", "roadgeek-d", "roadgeek-b", "din", "gothic",
                                    "gothic-narrow", "dejavu-bold", "dejavu-mono-bold"],
                              [3, 2, 1, 1.5, 1, 1, 1, 0.5]),
                  aspect=rng.uniform(0.75, 1.0), max_aspect=rng.uniform(0.5, 0.62),
                  weight=int(rng.integers(-1, 3)),
                  variants={"0": "stadium-0"} if rng.random() < 0.5 else (
                      {"0": "slashed-0"} if rng.random() < 0.1 else {}))
    if rng.random() < 0.3:
        style.variants["8"] = "ring-8"
    layout = us_layout(rng)
    if real_glyphs:
        real_glyph_style(rng, style, "us")
        layout.groups = [g if k in layout.stacked else real_glyph_text(rng, g)
                         for k, g in enumerate(layout.groups)]
        # a sticker between the groups, as some states place the registration's
        layout.separators = ["emblem" if s in ("", " ", "-") and k not in layout.stacked and
                             k + 1 not in layout.stacked and rng.random() < 0.45 else s
                             for k, s in enumerate(layout.separators)]
    char_h = min(h * rng.uniform(0.42, 0.58), text_area[3] - text_area[1])
    boxes, emblems = lay_out(ink, layout, style, text_area, char_h, rng.uniform(0.05, 0.14))
    for e in emblems:
        if real_glyphs and rng.random() < 0.7:
            ex0, ey0, ex1, ey1 = e
            if rng.random() < 0.4:  # over the dash that still shows beside it
                bar_h = max(1.0, 0.1 * (ey1 - ey0))
                by = (ey0 + ey1) / 2 - bar_h / 2
                ink[int(by):int(np.ceil(by + bar_h)), int(ex0):int(np.ceil(ex1))] = 1.0
            eh = (ey1 - ey0) * rng.uniform(0.3, 0.7)
            ey = ey0 + (ey1 - ey0 - eh) * rng.uniform(0.2, 0.8)
            inset = (ex1 - ex0) * 0.1
            draw_sticker(rng, image, (ex0 + inset, ey, ex1 - inset, ey + eh))
        else:
            draw_emblem(rng, image, e, [jitter(rng, (200, 40, 40)), ink_colour])
    if real_glyphs and rng.random() < 0.25:
        draw_mark_beside(rng, image, boxes, rect)
    if rng.random() < 0.5:
        emboss(rng, ink, image, ink_colour)
    blend(image, ink, ink_colour)
    if rng.random() < 0.55:  # registration stickers in the upper corners
        sw, sh = w * rng.uniform(0.1, 0.16), h * rng.uniform(0.12, 0.18)
        sy = y0 + h * 0.03
        for side in ([0, 1] if rng.random() < 0.3 else [int(rng.integers(2))]):
            sx = x0 + w * 0.03 if side == 0 else x1 - w * 0.03 - sw
            draw_sticker(rng, image, (sx, sy, sx + sw, sy + sh))
    return "".join(layout.groups), boxes, ink_colour, "us"


EU_COUNTRIES = ["RO", "D", "F", "I", "NL", "PL", "CZ", "SK", "H", "HR", "SLO", "A", "B", "E",
                "P", "BG", "LT", "LV", "EST", "GB", "IRL", "L", "S", "FIN", "DK", "GR"]


# With the inspection stickers, these share of European plates are Czech or Slovak ones.
STICKER_PLATES = 0.18
# With the glyphs of real plates, this share of European plates has light characters on a dark
# plate.
DARK_EU_PLATES = 0.08


def eu_layout(rng, stickers=False):
    """(design, groups, separators) of European registrations, Romanian ones most often; with
    `stickers`, Czech and Slovak ones as well, which carry two round inspection stickers between
    the district and the number."""
    if stickers and rng.random() < STICKER_PLATES:
        if rng.random() < 0.5:
            return "sk", [pattern_text(rng, "LL"), pattern_text(rng, "DDDLL")], ["emblem"]
        return "cz", [pattern_text(rng, choice(rng, ["DLD", "DLL"])), pattern_text(rng, "DDDD")], \
            ["emblem"]
    kind = choice(rng, ["ro-b", "ro", "de", "fr", "it", "nl", "pl", "es", "hr", "gb", "generic"],
                  [2, 4, 1.5, 1, 1, 1, 1, 1, 1.5, 0.7, 2])
    if kind == "ro-b":
        return "ro", ["B", pattern_text(rng, choice(rng, ["DDD", "DD"])), pattern_text(rng, "LLL")], \
            [" ", " "]
    if kind == "ro":
        return "ro", [choice(rng, RO_COUNTIES), pattern_text(rng, "DD"), pattern_text(rng, "LLL")], \
            [" ", " "]
    if kind == "de":
        city = pattern_text(rng, choice(rng, ["L", "LL", "LLL"]))
        rest = pattern_text(rng, choice(rng, ["L", "LL"]))
        digits = pattern_text(rng, "D" * int(rng.integers(1, 5)))
        while len(city + rest + digits) > 8:
            digits = digits[:-1]
        return "de", [city, rest, digits], [choice(rng, ["emblem", "-"], [3, 1]), " "]
    if kind == "fr":
        return "fr", [pattern_text(rng, "LL"), pattern_text(rng, "DDD"), pattern_text(rng, "LL")], \
            ["-", "-"]
    if kind == "it":
        return "it", [pattern_text(rng, "LL"), pattern_text(rng, "DDDLL")], [" "]
    if kind == "nl":
        shape = choice(rng, [("DD", "LLL", "D"), ("LL", "DDD", "L"), ("D", "LLL", "DD"),
                             ("LL", "DD", "LL")])
        return "nl", [pattern_text(rng, s) for s in shape], ["-", "-"]
    if kind == "pl":
        return "pl", [pattern_text(rng, choice(rng, ["LL", "LLL"])),
                      pattern_text(rng, choice(rng, ["DDDDD", "DDDL", "DDLL", "DDDLL"]))], [" "]
    if kind == "es":
        return "es", [pattern_text(rng, "DDDD"), pattern_text(rng, "LLL")], [" "]
    if kind == "hr":
        return "hr", [pattern_text(rng, "LL"), pattern_text(rng, choice(rng, ["DDD", "DDDD"])),
                      pattern_text(rng, choice(rng, ["L", "LL"]))], \
            [choice(rng, ["emblem", " "], [2, 1]), "-"]
    if kind == "gb":
        return "gb", [pattern_text(rng, "LLDD"), pattern_text(rng, "LLL")], [" "]
    n = int(rng.integers(5, 9))
    text = pattern_text(rng, "X" * n)
    split = int(rng.integers(1, n))
    return "eu", [text[:split], text[split:]], [choice(rng, [" ", "-", "emblem"])]


def draw_stickers(rng, image, box):
    """Two round inspection stickers, one above the other, in an emblem gap: a reddish one on
    top and a green one below, each with a light rim (Czech and Slovak plates)."""
    x0, y0, x1, y1 = box
    h, w = image.shape[:2]
    r = max(1.5, min((x1 - x0) * 0.45, (y1 - y0) * 0.24) * rng.uniform(0.8, 1.0))
    cx = (x0 + x1) / 2
    colours = [jitter(rng, choice(rng, [(220, 70, 40), (230, 140, 30), (200, 40, 60)])),
               jitter(rng, (40, 150, 70))]
    for k, cy in enumerate(((y0 + y1) / 2 - r * 1.15, (y0 + y1) / 2 + r * 1.15)):
        centre = (int(cx), int(cy))
        rim = shape_mask((h, w), lambda c: cv2.circle(c, centre, int(r), 255, -1, cv2.LINE_AA))
        blend(image, rim, (235, 235, 230))
        inner = shape_mask((h, w), lambda c: cv2.circle(c, centre, max(1, int(r * 0.72)), 255, -1,
                                                        cv2.LINE_AA))
        blend(image, inner, colours[k])


def draw_slovak_band(rng, image, x0, y0, band_w, h):
    """The white band of older Slovak plates: a red shield with a white cross over blue hills,
    and SK below it."""
    cx, top = x0 + band_w / 2, y0 + h * 0.12
    sw, sh = band_w * 0.62, h * 0.42
    points = np.int32([[cx - sw / 2, top], [cx + sw / 2, top], [cx + sw / 2, top + sh * 0.6],
                       [cx, top + sh], [cx - sw / 2, top + sh * 0.6]])
    shield = shape_mask(image.shape[:2], lambda c: cv2.fillPoly(c, [points], 255, cv2.LINE_AA))
    blend(image, shield, jitter(rng, (210, 30, 40)))
    hills = shape_mask(image.shape[:2], lambda c: cv2.ellipse(
        c, (int(cx), int(top + sh * 0.8)), (int(sw * 0.4), int(sh * 0.18)), 0, 180, 360, 255, -1,
        cv2.LINE_AA))
    blend(image, hills * shield, jitter(rng, (30, 60, 170)))
    cross = shape_mask(image.shape[:2], lambda c: cv2.line(
        c, (int(cx), int(top + sh * 0.15)), (int(cx), int(top + sh * 0.65)), 255,
        max(1, int(sw * 0.12))))
    blend(image, cross * shield, (245, 245, 245))
    blend(image, text_mask(image.shape[:2], "SK", choice(rng, ["din", "dejavu-bold"]), h * 0.22,
                           (cx, y0 + h * 0.76), band_w * 0.85), jitter(rng, (20, 20, 20)))


def render_eu(rng, canvas, rect, stickers=False, real_glyphs=False):
    x0, y0, x1, y1 = rect
    w, h = x1 - x0, y1 - y0
    image = canvas["image"]
    design, groups, separators = eu_layout(rng, stickers)
    yellow = design in ("nl", "gb") and rng.random() < 0.7 or rng.random() < 0.06
    base = jitter(rng, (250, 205, 20) if yellow else (248, 248, 245), 8)
    plate = image[int(y0):int(y1), int(x0):int(x1)]
    if rng.random() < 0.3:
        fill_gradient(plate, base, base * rng.uniform(0.85, 1.0), horizontal=rng.random() < 0.5)
    else:
        plate[:] = base
    band = not (design == "gb" and rng.random() < 0.3)
    band_w = w * rng.uniform(0.075, 0.095) if band else 0.0
    border = rng.random() < 0.7
    ink_colour = jitter(rng, (15, 15, 15), 10)
    if real_glyphs and rng.random() < DARK_EU_PLATES:  # diplomatic and other special series
        plate[:] = jitter(rng, choice(rng, [(20, 45, 140), (20, 80, 45), (20, 20, 22),
                                            (150, 25, 30)]), 10)
        ink_colour = jitter(rng, choice(rng, [(245, 245, 240), (245, 205, 40)], [3, 1]), 8)
    if design == "sk" and rng.random() < 0.5:
        draw_slovak_band(rng, image, x0, y0, band_w, h)
    elif band:
        blue = jitter(rng, (0, 51, 153), 15)
        bands = [(x0, x0 + band_w)] + ([(x1 - band_w, x1)] if design == "fr" else [])
        for bx0, bx1 in bands:
            image[int(y0):int(np.ceil(y1)), int(bx0):int(np.ceil(bx1))] = blue
        # twelve stars in a ring and the country code below
        star_r = band_w * 0.3
        cx, cy = x0 + band_w / 2, y0 + h * 0.32
        stars = shape_mask(image.shape[:2], lambda c: [
            cv2.circle(c, (int(cx + star_r * np.cos(a)), int(cy + star_r * np.sin(a))),
                       max(1, int(band_w * 0.045)), 255, -1, cv2.LINE_AA)
            for a in np.arange(12) * np.pi / 6])
        blend(image, stars, (250, 210, 0))
        code = {"ro": "RO", "sk": "SK", "cz": "CZ"}.get(design) or choice(rng, EU_COUNTRIES)
        blend(image, text_mask(image.shape[:2], code, choice(rng, ["din", "dejavu-bold"]),
                               h * 0.24, (cx, y0 + h * 0.74), band_w * 0.85), (245, 245, 245))
    if border:
        thickness = max(1, int(round(h * rng.uniform(0.015, 0.04))))
        cv2.rectangle(image, (int(x0 + thickness / 2), int(y0 + thickness / 2)),
                      (int(x1 - thickness / 2 - 1), int(y1 - thickness / 2 - 1)),
                      tuple(float(v) for v in ink_colour), thickness, cv2.LINE_AA)
    style = Style(font=choice(rng, ["din", "roadgeek-d", "roadgeek-e", "dejavu-bold", "gothic",
                                    "dejavu-mono-bold"], [5, 1.5, 1, 1.5, 0.5, 0.5]),
                  aspect=rng.uniform(0.8, 1.0), max_aspect=rng.uniform(0.55, 0.68),
                  weight=int(rng.integers(-1, 2)),
                  variants={"0": "stadium-0"} if rng.random() < 0.3 else {})
    if real_glyphs:
        real_glyph_style(rng, style, "eu-" + design)
        # half the Romanian plates keep their county code as the list has it
        if design != "ro" or rng.random() < 0.5:
            groups = [real_glyph_text(rng, g) for g in groups]
        groups, separators = dash_inside(rng, groups, separators, 0.2)
    ink = np.zeros(image.shape[:2], np.float32)
    right = x1 - (band_w if design == "fr" else 0) - w * 0.02
    area = (x0 + band_w + w * 0.02, y0 + h * 0.08, right, y1 - h * 0.08)
    char_h = (area[3] - area[1]) * rng.uniform(0.78, 0.92)
    boxes, emblems = lay_out(ink, Layout(groups, separators), style, area, char_h,
                             rng.uniform(0.06, 0.14))
    for e in emblems:
        if design in ("sk", "cz"):
            draw_stickers(rng, image, e)
        else:
            draw_emblem(rng, image, e, [jitter(rng, (60, 120, 200)), jitter(rng, (220, 60, 40)),
                                        jitter(rng, (40, 160, 70))])
    if real_glyphs and rng.random() < 0.15:
        draw_mark_beside(rng, image, boxes, (x0 + band_w, y0, right, y1))
    blend(image, ink, ink_colour)
    return "".join(groups), boxes, ink_colour, "eu-" + design


def render_br(rng, canvas, rect, real_glyphs=False):
    x0, y0, x1, y1 = rect
    w, h = x1 - x0, y1 - y0
    image = canvas["image"]
    mercosur = rng.random() < 0.55
    plate = image[int(y0):int(y1), int(x0):int(x1)]
    ink = np.zeros(image.shape[:2], np.float32)
    if mercosur:
        plate[:] = jitter(rng, (246, 246, 244), 8)
        band_h = h * rng.uniform(0.2, 0.25)
        blue = jitter(rng, (0, 50, 160), 15)
        image[int(y0):int(np.ceil(y0 + band_h)), int(x0):int(np.ceil(x1))] = blue
        blend(image, text_mask(image.shape[:2], "BRASIL", choice(rng, ["din", "dejavu-bold"]),
                               band_h * 0.55, ((x0 + x1) / 2, y0 + band_h / 2), w * 0.4),
              (250, 250, 250))
        # the flag at the right of the band, the Mercosur mark at its left
        fx0, fy0 = x1 - w * 0.12, y0 + band_h * 0.2
        image[int(fy0):int(fy0 + band_h * 0.6), int(fx0):int(fx0 + w * 0.07)] = (30, 150, 60)
        blend(image, shape_mask(image.shape[:2], lambda c: cv2.circle(
            c, (int(fx0 + w * 0.035), int(fy0 + band_h * 0.3)), max(1, int(band_h * 0.18)), 255,
            -1, cv2.LINE_AA)), (240, 210, 30))
        blend(image, shape_mask(image.shape[:2], lambda c: cv2.circle(
            c, (int(x0 + w * 0.07), int(y0 + band_h / 2)), max(1, int(band_h * 0.3)), 255, -1,
            cv2.LINE_AA)), (230, 230, 230))
        # "BR" and a small square code at the left below the band
        blend(image, text_mask(image.shape[:2], "BR", "din", h * 0.1,
                               (x0 + w * 0.045, y0 + band_h + h * 0.13), w * 0.06), (20, 20, 20))
        qx, qy, qs = x0 + w * 0.02, y0 + h * 0.62, max(2, int(h * 0.18))
        code = (rng.random((5, 5)) < 0.5).astype(np.float32)
        code = cv2.resize(code, (qs, qs), interpolation=cv2.INTER_NEAREST)
        region = ink[int(qy):int(qy) + qs, int(qx):int(qx) + qs]
        region[:] = np.maximum(region, code[:region.shape[0], :region.shape[1]])
        text = pattern_text(rng, "LLLDLDD")
        layout = Layout([text], [])
        area = (x0 + w * 0.09, y0 + band_h + h * 0.03, x1 - w * 0.03, y1 - h * 0.05)
        style = Style(font=choice(rng, ["din", "roadgeek-d", "dejavu-bold"], [5, 1, 1]),
                      aspect=rng.uniform(0.85, 1.0), max_aspect=rng.uniform(0.6, 0.7),
                      weight=int(rng.integers(0, 2)),
                      variants={"O": "square-o", "0": "stadium-0"})
        ink_colour = jitter(rng, choice(rng, [(15, 15, 15), (170, 20, 25), (20, 40, 130),
                                              (20, 100, 40)], [8, 1, 0.5, 0.5]), 8)
        design = "br-mercosur"
    else:
        grey = rng.uniform(150, 200)
        plate[:] = jitter(rng, (grey, grey, grey * 1.02), 6)
        # a red plate (commercial vehicles) now and then, with white characters
        red = rng.random() < 0.12
        if red:
            plate[:] = jitter(rng, (170, 30, 30), 10)
        ink_colour = jitter(rng, (240, 240, 240) if red else (20, 20, 22), 8)
        top_h = h * rng.uniform(0.2, 0.26)
        city = f"{choice(rng, BR_CITIES)} - {choice(rng, BR_STATES)}"
        blend(image, text_mask(image.shape[:2], city, choice(rng, ["din", "dejavu-bold"]),
                               top_h * 0.6, ((x0 + x1) / 2, y0 + top_h * 0.55), w * 0.7),
              ink_colour)
        thickness = max(1, int(round(h * 0.03)))
        cv2.rectangle(image, (int(x0 + thickness), int(y0 + thickness)),
                      (int(x1 - thickness - 1), int(y1 - thickness - 1)),
                      tuple(float(v) for v in ink_colour), thickness, cv2.LINE_AA)
        text = pattern_text(rng, "LLLDDDD")
        layout = Layout([text[:3], text[3:]], ["-"])
        area = (x0 + w * 0.04, y0 + top_h, x1 - w * 0.04, y1 - h * 0.05)
        style = Style(font=choice(rng, ["din", "roadgeek-d", "roadgeek-c", "dejavu-bold"],
                                  [4, 1.5, 1, 1]),
                      aspect=rng.uniform(0.8, 1.0), max_aspect=rng.uniform(0.55, 0.68),
                      weight=int(rng.integers(0, 3)),
                      variants={"O": "square-o"} if rng.random() < 0.4 else {})
        design = "br-old"
    if real_glyphs:
        real_glyph_style(rng, style, design)
        text = real_glyph_text(rng, text)
        if design == "br-old":
            layout = Layout([text[:3], text[3:]], ["dot" if rng.random() < 0.5 else "-"])
        else:
            layout = Layout([text], [])
    char_h = (area[3] - area[1]) * rng.uniform(0.82, 0.95)
    boxes, _ = lay_out(ink, layout, style, area, char_h, rng.uniform(0.05, 0.12))
    if real_glyphs and rng.random() < 0.15:
        draw_mark_beside(rng, image, boxes, rect)
    if design == "br-old" and rng.random() < 0.5:
        emboss(rng, ink, image, ink_colour)
    blend(image, ink, ink_colour)
    return text, boxes, ink_colour, design


SIZES = {"us": (305, 152), "eu": (520, 110), "br": (400, 130)}  # millimetres, drawn 1 mm a pixel
RENDERERS = {"us": render_us, "eu": render_eu, "br": render_br}


def draw_frame(rng, image, alpha, rect, margin):
    """A holder or dealer frame around the plate, overlapping its edge by a few pixels."""
    x0, y0, x1, y1 = rect
    h, w = image.shape[:2]
    overlap = rng.uniform(0, 4)
    bottom_extra = rng.uniform(0, 1) * margin
    outer = np.zeros((h, w), np.float32)
    cv2.rectangle(outer, (0, 0), (w - 1, h - 1), 1.0, -1)
    inner_rect = (int(x0 + overlap), int(y0 + overlap), int(np.ceil(x1 - overlap)) - 1,
                  int(np.ceil(y1 - overlap - bottom_extra * 0.25)) - 1)
    hole = np.zeros((h, w), np.float32)
    cv2.rectangle(hole, inner_rect[:2], inner_rect[2:], 1.0, -1)
    frame = outer * (1 - hole)
    chrome = rng.random() < 0.4
    colour = jitter(rng, (190, 190, 195) if chrome else choice(rng, [(20, 20, 20), (40, 40, 45),
                                                                     (120, 20, 20)]), 10)
    layer = np.empty_like(image)
    if chrome:
        fill_gradient(layer, colour, colour * 0.5)
    else:
        layer[:] = colour
    image[:] = image * (1 - frame[..., None]) + layer * frame[..., None]
    if bottom_extra > 6 and rng.random() < 0.6:
        blend(image, text_mask((h, w), choice(rng, DEALERS), "dejavu-bold", bottom_extra * 0.5,
                               (w / 2, y1 + (h - y1) / 2), (x1 - x0) * 0.6) * frame,
              (235, 235, 235) if not chrome else (30, 30, 30))
    np.maximum(alpha, frame, out=alpha)


def rounded_alpha(shape, rect, radius):
    """1 inside the plate's rectangle (integer sides) with rounded corners, 0 outside."""
    alpha = np.zeros(shape, np.float32)
    x0, y0, x1, y1 = (int(v) for v in rect)
    alpha[y0:y1, x0:x1] = 1
    r = int(np.ceil(radius))
    if r < 1:
        return alpha
    ys, xs = np.mgrid[0:r, 0:r].astype(np.float32) + 0.5
    corner = np.clip(0.5 - (np.hypot(r - xs, r - ys) - radius), 0, 1)  # the top-left one
    alpha[y0:y0 + r, x0:x0 + r] = corner
    alpha[y0:y0 + r, x1 - r:x1] = corner[:, ::-1]
    alpha[y1 - r:y1, x0:x0 + r] = corner[::-1]
    alpha[y1 - r:y1, x1 - r:x1] = corner[::-1, ::-1]
    return alpha


def render(rng, region=None, stickers=False, real_glyphs=False):
    """One plate of `region` ("us", "eu", "br"; None: any, in equal shares) drawn from rng.
    With `stickers`, European plates include the Czech and Slovak designs (see eu_layout);
    with `real_glyphs`, characters take the shapes real plates give them more often (wide W,
    narrow zeros, round or squarish O's, serif I), the letters and digits most often confused
    come up more often, marks that are no characters sit between or beside them (stickers over
    a dash as well), some groups carry a dash inside them and some European plates are dark
    with light characters. Without either, every plate is what it was before they were added."""
    if region is None:
        region = REGIONS[rng.integers(len(REGIONS))]
    if region not in RENDERERS:
        raise ValueError(f"unknown region {region!r}: want one of {', '.join(REGIONS)}")
    width, height = SIZES[region]
    # Sizes vary a little from plate to plate, as their proportions do in photographs.
    width = int(round(width * rng.uniform(0.96, 1.04)))
    height = int(round(height * rng.uniform(0.96, 1.04)))
    framed = rng.random() < 0.3
    margin = int(rng.integers(4, 16)) if framed else 0
    bottom = margin + (int(rng.integers(0, 14)) if framed else 0)
    shape = (height + margin + bottom, width + 2 * margin)
    rect = (float(margin), float(margin), float(margin + width), float(margin + height))
    canvas = {"image": np.zeros(shape + (3,), np.float32)}
    text, boxes, ink_colour, design = (
        render_eu(rng, canvas, rect, stickers, real_glyphs) if region == "eu"
        else RENDERERS[region](rng, canvas, rect, real_glyphs))
    image = canvas["image"]
    if rng.random() < 0.35:
        draw_screws(rng, image, rect, height)
    if rng.random() < 0.4:
        plate = image[margin:margin + height, margin:margin + width]
        add_dirt(rng, plate, rng.uniform(0.1, 0.5))
    if rng.random() < 0.3:  # faded by the sun
        plate = image[margin:margin + height, margin:margin + width]
        plate[:] = plate * (1 - 0.3 * rng.random()) + 255 * 0.3 * rng.random()
    alpha = rounded_alpha(shape, rect, rng.uniform(0, 0.08) * height)
    if framed:
        draw_frame(rng, image, alpha, rect, max(margin, bottom))
    rgba = np.empty(shape + (4,), np.uint8)
    np.clip(image, 0, 255, out=image)
    rgba[..., :3] = image + 0.5
    rgba[..., 3] = np.clip(alpha * 255 + 0.5, 0, 255)
    rgba[..., :3][rgba[..., 3] == 0] = 0
    corners = np.float32([[rect[0], rect[1]], [rect[2], rect[1]], [rect[2], rect[3]],
                          [rect[0], rect[3]]])
    return Plate(image=rgba, text=text, corners=corners, box=np.float32(rect),
                 chars=np.float32(boxes).reshape(-1, 4), region=region, design=design)


def warp(plate, corners, size):
    """The plate moved onto `corners` (4 x 2: where its top-left, top-right, bottom-right and
    bottom-left corners go) of an image of `size` (width, height), by one perspective map.

    Returns a Plate of that size; a character's and the plate's boxes become the bounds of
    their mapped corners.
    """
    corners = np.float32(corners).reshape(4, 2)
    matrix = cv2.getPerspectiveTransform(np.float32(plate.corners), corners)
    # warpPerspective samples pixel centres; shift by half a pixel on both sides so that
    # continuous coordinates map exactly.
    half = np.float64([[1, 0, 0.5], [0, 1, 0.5], [0, 0, 1]])
    back = np.float64([[1, 0, -0.5], [0, 1, -0.5], [0, 0, 1]])
    pixel_matrix = back @ matrix @ half
    image = cv2.warpPerspective(plate.image, pixel_matrix, tuple(size), flags=cv2.INTER_LINEAR,
                                borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0, 0))

    def bounds(boxes):
        boxes = np.float32(boxes).reshape(-1, 4)
        points = np.stack([boxes[:, [0, 1]], boxes[:, [2, 1]], boxes[:, [2, 3]],
                           boxes[:, [0, 3]]], 1).reshape(-1, 1, 2)
        mapped = cv2.perspectiveTransform(points, matrix).reshape(-1, 4, 2)
        return np.concatenate([mapped.min(1), mapped.max(1)], 1).astype(np.float32)

    box = np.float32([corners[:, 0].min(), corners[:, 1].min(), corners[:, 0].max(),
                      corners[:, 1].max()])
    return Plate(image=image, text=plate.text, corners=corners, box=box,
                 chars=bounds(plate.chars) if len(plate.chars) else plate.chars.copy(),
                 region=plate.region, design=plate.design)


def composite(background, plate):
    """The plate's RGBA image laid over an RGB (or BGR, with the plate in BGR order) uint8
    picture of the same size by its alpha; returns a new uint8 picture."""
    alpha = plate.image[..., 3:4].astype(np.float32) / 255
    out = background.astype(np.float32) * (1 - alpha) + plate.image[..., :3] * alpha
    return np.clip(out + 0.5, 0, 255).astype(np.uint8)
