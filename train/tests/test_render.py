"""Rendered plates: their text, their geometry and the glyphs in their character boxes."""
import re

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cv2")
pytest.importorskip("PIL")

import render  # noqa: E402

# What each design's registration looks like, as ground truth writes it (no spaces or dashes).
PATTERNS = {
    "us": r"[A-Z0-9]{5,9}",  # 5 to 7, and up to two stacked small letters
    "eu-ro": r"(B[0-9]{2,3}|[A-Z]{2}[0-9]{2})[A-Z]{3}",
    "eu-de": r"[A-Z]{2,5}[0-9]{0,4}",
    "eu-fr": r"[A-Z]{2}[0-9]{3}[A-Z]{2}",
    "eu-it": r"[A-Z]{2}[0-9]{3}[A-Z]{2}",
    "eu-nl": r"[A-Z0-9]{6}",
    "eu-pl": r"[A-Z]{2,3}[0-9]{2,5}[A-Z]{0,2}",
    "eu-es": r"[0-9]{4}[A-Z]{3}",
    "eu-hr": r"[A-Z]{2}[0-9]{3,4}[A-Z]{1,2}",
    "eu-gb": r"[A-Z]{2}[0-9]{2}[A-Z]{3}",
    "eu-eu": r"[A-Z0-9]{5,8}",
    "eu-sk": r"[A-Z]{2}[0-9]{3}[A-Z]{2}",
    "eu-cz": r"[0-9][A-Z][A-Z0-9][0-9]{4}",
    "br-old": r"[A-Z]{3}[0-9]{4}",
    "br-mercosur": r"[A-Z]{3}[0-9][A-Z][0-9]{2}",
}
# The reader's Romanian plates may draw their county code like any other letters.
READER_RO = r"([A-Z][0-9]{2,3}|[A-Z]{2}[0-9]{2})[A-Z]{3}"


@pytest.fixture(scope="module", params=["detector", "reader"])
def plates(request):
    """The detector's plates, and the reader's: with the Czech and Slovak designs and the glyphs
    and marks of real plates."""
    rng = np.random.default_rng(11)
    reader = request.param == "reader"
    return [render.render(rng, region, stickers=reader, real_glyphs=reader)
            for region in render.REGIONS for _ in range(50)]


def test_czech_and_slovak_plates_come_only_with_their_stickers():
    rng = np.random.default_rng(12)
    with_stickers = [render.render(rng, "eu", stickers=True) for _ in range(60)]
    assert {"eu-sk", "eu-cz"} <= {p.design for p in with_stickers}
    for p in with_stickers:
        assert re.fullmatch(PATTERNS[p.design], p.text), (p.design, p.text)
    without = {render.render(rng, "eu").design for _ in range(150)}
    assert not without & {"eu-sk", "eu-cz"}


def test_a_seed_gives_the_same_plate_and_another_seed_another(plates):
    for region in render.REGIONS:
        a, b = (render.render(np.random.default_rng(5), region) for _ in range(2))
        c = render.render(np.random.default_rng(6), region)
        assert a.image.tobytes() == b.image.tobytes() and a.text == b.text
        assert np.array_equal(a.chars, b.chars) and np.array_equal(a.corners, b.corners)
        assert a.image.tobytes() != c.image.tobytes()


def test_texts_follow_their_designs(plates):
    designs = {p.design for p in plates}
    assert {"us", "eu-ro", "br-old", "br-mercosur"} <= designs
    for p in plates:
        assert re.fullmatch(PATTERNS[p.design], p.text) or (
            p.design == "eu-ro" and re.fullmatch(READER_RO, p.text)), (p.design, p.text)
        assert p.design.split("-")[0] == p.region
        assert len(p.chars) == len(p.text)
    lengths = {len(p.text) for p in plates if p.region == "eu"}
    assert min(lengths) <= 6 and max(lengths) >= 7


def test_characters_lie_in_reading_order_inside_the_plate(plates):
    for p in plates:
        x0, y0, x1, y1 = p.box
        assert np.array_equal(p.box, [p.corners[0, 0], p.corners[0, 1], p.corners[2, 0],
                                      p.corners[2, 1]])
        assert (p.chars[:, 0] >= x0).all() and (p.chars[:, 2] <= x1).all()
        assert (p.chars[:, 1] >= y0).all() and (p.chars[:, 3] <= y1).all()
        assert (p.chars[:, 2] > p.chars[:, 0]).all() and (p.chars[:, 3] > p.chars[:, 1]).all()
        # Each next character starts right of the last one, or (stacked) below it.
        for a, b in zip(p.chars, p.chars[1:]):
            assert b[0] >= a[2] - 1e-3 or (b[1] >= a[3] - 1e-3 and b[0] < a[2]), (p.text, a, b)


def test_character_boxes_hold_ink_and_the_plate_is_opaque(plates):
    for p in plates:
        alpha = p.image[..., 3]
        x0, y0, x1, y1 = p.box.astype(int)
        centre = alpha[(y0 + y1) // 2, x0 + 5:x1 - 5]
        assert (centre == 255).all()
        gray = p.image[..., :3].mean(axis=2)
        for cx0, cy0, cx1, cy1 in p.chars.astype(int):
            # the cell and a rim around it: ink against the plate (a bar such as I fills its cell)
            cell = gray[cy0 - 2:cy1 + 3, cx0 - 2:cx1 + 3]
            assert cell.max() - cell.min() > 60, (p.design, p.text)


@pytest.mark.parametrize("font", ["roadgeek-c", "din", "gothic", "dejavu-mono-bold"])
@pytest.mark.parametrize("char", ["W", "I", "0", "O", "8"])
@pytest.mark.parametrize("variants", [{}, {"O": "square-o", "0": "slashed-0", "8": "ring-8"},
                                      {"O": "round-o", "0": "stadium-0", "I": "serif-i"},
                                      {"O": "narrow-o"}])
def test_a_glyph_fills_its_cell_exactly(font, char, variants):
    style = render.Style(font=font, aspect=1.0, max_aspect=0.6, weight=0, variants=variants)
    ink = np.zeros((60, 60), np.float32)
    width = render.char_width(style, char, 40)
    assert 0.1 * 40 <= width <= 0.6 * 40 + 1e-6  # W is narrowed to the cap
    render.draw_glyph(ink, style, char, 10.5, 7.25, width, 40)
    rows, cols = np.nonzero(ink > 0.5)
    assert abs(rows.min() - 7.25) <= 1 and abs(rows.max() + 1 - 47.25) <= 1
    assert abs(cols.min() - 10.5) <= 1 and abs(cols.max() + 1 - (10.5 + width)) <= 1


def test_a_wide_character_keeps_the_width_its_font_gives_it():
    style = render.Style(font="din", aspect=1.0, max_aspect=0.5, weight=0, variants={},
                         wide={"W": 1.0})
    natural = render.font_glyph("din", "W").shape[1] / render.font_glyph("din", "W").shape[0]
    assert render.char_width(style, "W", 40) == pytest.approx(natural * 40)
    assert render.char_width(style, "M", 40) == pytest.approx(0.5 * 40)  # others keep the cap


@pytest.mark.parametrize("groups, separators", [
    (["AB", "12345"], ["emblem"]),           # Slovak: the stickers stay after the district
    (["ZG", "1234", "A"], ["emblem", "-"]),
    (["ABCDEF"], []),
])
def test_a_dash_inside_a_group_keeps_the_text_and_the_other_gaps(groups, separators):
    rng = np.random.default_rng(0)
    for _ in range(20):
        split, between = render.dash_inside(rng, groups, separators, 1.0)
        assert "".join(split) == "".join(groups) and len(between) == len(split) - 1
        assert all(split) and between.count("-") == separators.count("-") + 1
        # every other gap still follows the same characters
        ends = lambda gs, ss: {(len("".join(gs[:k + 1])), s) for k, s in enumerate(ss) if s != "-"}
        assert ends(split, between) == ends(groups, separators)


def test_warp_moves_pixels_and_geometry_together():
    plate = render.render(np.random.default_rng(3), "eu")
    h, w = plate.image.shape[:2]
    # A whole-pixel shift moves every pixel unchanged.
    moved = render.warp(plate, plate.corners + [7, 4], (w + 10, h + 10))
    assert np.array_equal(moved.image[4:4 + h, 7:7 + w], plate.image)
    assert np.allclose(moved.chars, plate.chars + [7, 4, 7, 4], atol=1e-3)
    # Halving the size halves the boxes; the opaque plate lands inside its new corners.
    half = render.warp(plate, plate.corners / 2, (w // 2 + 1, h // 2 + 1))
    assert np.allclose(half.chars, plate.chars / 2, atol=1e-3)
    assert np.allclose(half.box, plate.box / 2, atol=1e-3)
    ys, xs = np.nonzero(half.image[..., 3] > 128)
    x0, y0, x1, y1 = half.box
    assert xs.min() >= x0 - 1 and xs.max() < x1 + 1 and ys.min() >= y0 - 1 and ys.max() < y1 + 1
    assert half.text == plate.text


def test_composite_follows_alpha():
    plate = render.render(np.random.default_rng(4), "us")
    background = np.full(plate.image.shape[:2] + (3,), 77, np.uint8)
    out = render.composite(background, plate)
    opaque, clear = plate.image[..., 3] == 255, plate.image[..., 3] == 0
    assert np.array_equal(out[opaque], plate.image[..., :3][opaque])
    assert (out[clear] == 77).all()


def test_unknown_regions_and_missing_fonts_are_errors(monkeypatch):
    with pytest.raises(ValueError, match="unknown region"):
        render.render(np.random.default_rng(0), "uk")
    monkeypatch.setattr(render, "FONT_ROOT", "/nonexistent")
    with pytest.raises(FileNotFoundError, match="fonts-opendin"):
        render.font_path("din")
