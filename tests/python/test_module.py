"""The module against the batch library: arrays of every layout, settings, errors, threads,
copies and signatures."""

import copy
import errno
import inspect
import os
import pickle
import pydoc
import re
import typing
from concurrent.futures import ThreadPoolExecutor
from fractions import Fraction

import cv2
import numpy as np
import pytest

import platelocate
import platelocate.dask
from conftest import SAMPLE, SOURCE_DIR, without


@pytest.fixture(scope="module")
def sample():
    photo = cv2.imread(str(SAMPLE), cv2.IMREAD_UNCHANGED)
    assert photo is not None and photo.shape == (600, 800, 3)
    return photo


def _padded(photo):
    # rows longer than the pixels they hold, as a region of a larger picture has
    frame = np.zeros((photo.shape[0] + 4, photo.shape[1] + 7, 3), np.uint8)
    frame[2:-2, 3:-4] = photo
    return frame[2:-2, 3:-4]


def _unaligned16(photo):
    # uint16 pixels one byte off their alignment
    wide = photo.astype(np.uint16) * 257
    raw = np.zeros(wide.nbytes + 1, np.uint8)
    view = np.ndarray(wide.shape, np.uint16, raw.data, 1)
    view[...] = wide
    assert not view.flags.aligned
    return view


# Each layout against a packed copy of the same pixels.
LAYOUTS = {
    "packed": lambda p: p,
    "padded_rows": _padded,
    "fortran_order": np.asfortranarray,
    "channels_reversed": lambda p: p[:, :, ::-1],
    "upside_down": lambda p: p[::-1],
    "every_other_column": lambda p: np.repeat(p, 2, axis=1)[:, ::2],
    "channels_apart": lambda p: np.moveaxis(np.ascontiguousarray(np.moveaxis(p, 2, 0)), 0, 2),
    "read_only": lambda p: np.frombuffer(p.tobytes(), np.uint8).reshape(p.shape),
    "sixteen_bits": lambda p: p.astype(np.uint16) * 257,
    "sixteen_bits_unaligned": _unaligned16,
    "bgra": lambda p: cv2.cvtColor(p, cv2.COLOR_BGR2BGRA),
    "one_row": lambda p: p[300:301],
    "one_column": lambda p: p[:, 400:401],
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_layout_gives_the_packed_arrays_plates(sample, layout):
    array = LAYOUTS[layout](sample)
    expected = platelocate.locate(np.ascontiguousarray(array)).to_dict()
    if layout not in ("one_row", "one_column"):
        assert expected["plates"], "the sample has a plate"
    assert without(platelocate.locate(array).to_dict(), "ms") == without(expected, "ms")


def test_gray_forms_agree(sample):
    gray = cv2.cvtColor(sample, cv2.COLOR_BGR2GRAY)
    flat = without(platelocate.locate(gray).to_dict(), "ms")
    assert without(platelocate.locate(gray[:, :, np.newaxis]).to_dict(), "ms") == flat
    # every other column of a picture twice as wide: the same pixels two bytes apart
    assert without(platelocate.locate(np.repeat(gray, 2, axis=1)[:, ::2]).to_dict(), "ms") == flat


def test_array_and_file_give_the_batch_object(sample, batch):
    (line,) = batch(SAMPLE)
    from_file = platelocate.locate_file(SAMPLE).to_dict()
    assert without(from_file, "ms") == without(line, "ms")
    assert without(platelocate.locate(sample).to_dict(), "ms") == without(line, "ms", "file")


def test_result_attributes_match_its_dict(sample):
    result = platelocate.locate_file(SAMPLE)
    record = result.to_dict()
    assert (result.file, result.width, result.height, result.rough_candidates) == (
        str(SAMPLE), record["width"], record["height"], record["rough_candidates"])
    plates = [{"group": p.group, "members": p.members, "left": p.left, "right": p.right,
               "top": p.top, "bottom": p.bottom, "ratio": round(p.ratio, 3), "x": p.x,
               "y": p.y, "width": p.width, "height": p.height} for p in result.plates]
    assert plates == record["plates"]
    assert all(plate.score is None for plate in result.plates)
    assert platelocate.locate(sample).file is None


def test_boxes_come_in_every_form(sample, model):
    for result in (platelocate.locate(sample),
                   platelocate.locate(sample, method="learned", model=model, min_score=0.05)):
        plates = result.plates
        assert plates, "the sample has a plate"
        assert [(p.w, p.h) for p in plates] == [(p.width, p.height) for p in plates]
        assert [p.box for p in plates] == [(p.x, p.y, p.width, p.height) for p in plates]
        assert [p.xyxy for p in plates] == [(p.x, p.y, p.x + p.width, p.y + p.height)
                                            for p in plates]
        for name, form in (("boxes", "box"), ("xyxy", "xyxy")):
            array = getattr(result, name)
            assert array.dtype == np.int32 and array.shape == (len(plates), 4)
            assert array.tolist() == [list(getattr(p, form)) for p in plates]
        x0, y0, x1, y1 = plates[0].xyxy
        assert sample[y0:y1, x0:x1].shape == (plates[0].height, plates[0].width, 3)
    assert platelocate.locate(np.zeros((40, 60), np.uint8)).boxes.shape == (0, 4)


def test_rejected_candidates_match_the_batch(tmp_path, sample, batch):
    # the plate's rows alone: what refinement leaves of it is not plate-shaped
    strip = tmp_path / "strip.png"
    assert cv2.imwrite(str(strip), sample[400:500])
    (line,) = batch(strip)
    result = platelocate.locate(sample[400:500])
    assert line["rejected"], "the fixture must reject something"
    assert [{"group": r.group, "members": r.members, "stage": r.stage, "reason": r.reason,
             "box": r.box and dict(zip(("x", "y", "width", "height"), r.box))}
            for r in result.rejected] == line["rejected"]


def test_settings_take_the_batch_names_and_values(sample, batch):
    (line,) = batch("--set", "roughCannyLow=120", "--set", "charRatioMax2=3.5", SAMPLE)
    for settings in ({"roughCannyLow": 120, "charRatioMax2": 3.5},
                     {"roughCannyLow": "120", "charRatioMax2": "3.5"},
                     {"roughCannyLow": np.int32(120), "charRatioMax2": np.float64(3.5)},
                     {"roughCannyLow": np.uint8(120), "charRatioMax2": np.float32(3.5)},
                     {"roughCannyLow": 120, "charRatioMax2": Fraction(7, 2)}):
        result = platelocate.locate_file(SAMPLE, **settings)
        assert without(result.to_dict(), "ms") == without(line, "ms")


ARRAY_ERRORS = {
    "float32": (np.zeros((20, 30, 3), np.float32), "want an array of uint8 or uint16, not float32"),
    "float64_strided": (np.zeros((20, 60, 3))[:, ::2], "not float64"),
    "int16": (np.zeros((20, 30), np.int16), "not int16"),
    "big_endian16": (np.zeros((20, 30), ">u2"), "not >u2"),
    "bool": (np.zeros((20, 30), bool), "not bool"),
    "object": (np.zeros((20, 30), object), "not object"),
    "two_channels": (np.zeros((20, 30, 2), np.uint8), "channels (gray, BGR or BGRA), not 2"),
    "five_channels": (np.zeros((20, 30, 5), np.uint16), "not 5"),
    "no_channels": (np.zeros((20, 30, 0), np.uint8), "not 0"),
    "one_dimension": (np.zeros(30, np.uint8), "not 1 dimensions"),
    "four_dimensions": (np.zeros((2, 20, 30, 3), np.uint8), "not 4 dimensions"),
    "no_rows": (np.zeros((0, 30, 3), np.uint8), "empty image: 30 x 0 pixels"),
    "no_columns": (np.zeros((20, 0), np.uint8), "empty image: 0 x 20 pixels"),
    "too_large": (np.broadcast_to(np.uint8(0), (20000, 8000)),
                  "image too large: 8000 x 20000 pixels, at most 150000000"),
    "one_huge_row": (np.broadcast_to(np.uint8(0), (1, 2**40)), "image too large"),
    "list": ([[0, 1], [2, 3]], "want a NumPy array, not list"),
    "none": (None, "want a NumPy array, not NoneType"),
}


@pytest.mark.parametrize("case", ARRAY_ERRORS)
def test_arrays_it_cannot_use_raise_error(case):
    array, message = ARRAY_ERRORS[case]
    with pytest.raises(platelocate.Error, match=message.replace("(", r"\(").replace(")", r"\)")):
        platelocate.locate(array)


SETTING_ERRORS = {
    "unknown_method": ({"method": "magic"}, "method wants 'edges' or 'learned', not 'magic'"),
    "settings_with_learned": ({"method": "learned", "roughCannyLow": 120},
                              "roughCannyLow changes the edge method's settings; "
                              "method='learned' takes none"),
    "min_score_with_edges": ({"min_score": 0.3}, "min_score goes with method='learned'"),
    "model_with_edges": ({"model": "m.onnx"}, "model goes with method='learned'"),
    "min_score_above_one": ({"method": "learned", "min_score": 1.5},
                            "min_score wants a number from 0 to 1, not '1.5'"),
    "min_score_word": ({"method": "learned", "min_score": "high"}, "not 'high'"),
    "min_score_nan": ({"method": "learned", "min_score": float("nan")}, "not 'nan'"),
    "min_score_flag": ({"method": "learned", "min_score": True},
                       "min_score takes a number or a text, not bool"),
    "unknown_setting": ({"cannyLow": 3}, "unknown setting 'cannyLow'"),
    "fraction_for_whole": ({"roughCannyLow": 1.5}, "roughCannyLow is a whole number, not '1.5'"),
    "word_for_whole": ({"roughCannyLow": "many"}, "not 'many'"),
    "infinite": ({"charRatioMax2": float("inf")}, "finite decimal number, not 'inf'"),
    "flag_for_number": ({"roughCannyLow": True}, "takes a number or a text, not bool"),
    "numpy_flag_for_number": ({"fineCannyLow": np.bool_(True)}, "not bool"),
    "list_value": ({"roughCannyLow": [1]}, "takes a number or a text, not list"),
    "region_without_reading": ({"region": "eu"}, "region goes with read=True"),
    "reader_model_without_reading": ({"reader_model": "r.onnx"},
                                     "reader_model goes with read=True"),
    "reading_as_a_number": ({"read": 1}, "read is True or False, not int"),
    "unknown_region": ({"read": True, "region": "uk"},
                       "region wants 'any', 'us', 'eu' or 'br', not 'uk'"),
    "complex_value": ({"charRatioMax2": 3.5j}, "takes a number or a text, not complex"),
    "text_not_utf8": ({"roughCannyLow": os.fsdecode(b"\xff")},
                      r"setting roughCannyLow is a whole number, not '\xff'"),
    "method_not_a_name": ({"method": 1}, "method wants 'edges' or 'learned', not '1'"),
    "model_empty": ({"method": "learned", "model": ""}, "model needs a file name"),
    "model_not_a_name": ({"method": "learned", "model": 5},
                         "model wants a file name (str, bytes or os.PathLike), not int"),
    "model_with_nul": ({"method": "learned", "model": "plates\0.onnx"},
                       "model holds a NUL byte, which no file name can"),
}


@pytest.mark.parametrize("case", SETTING_ERRORS)
def test_bad_methods_and_settings_raise_error(sample, case):
    keywords, message = SETTING_ERRORS[case]
    for call in (lambda: platelocate.locate(sample, **keywords),
                 lambda: platelocate.locate_file(SAMPLE, **keywords),
                 lambda: platelocate.Locator(**keywords)):
        with pytest.raises(platelocate.Error, match=re.escape(message)) as caught:
            call()
        assert not isinstance(caught.value, OSError)


@pytest.fixture(scope="module")
def model():
    path = SOURCE_DIR / "models" / "plates.onnx"
    if not path.exists():
        pytest.skip(f"{path} is absent")
    return path


def test_learned_plates_carry_their_score_and_both_box_forms(sample, model, batch):
    (line,) = batch("--method", "learned", "--model", model, "--min-score", "0.3", SAMPLE)
    result = platelocate.locate_file(SAMPLE, method="learned", model=model, min_score=0.3)
    assert without(result.to_dict(), "ms") == without(line, "ms")
    assert result.plates and all(0.3 <= plate.score <= 1 for plate in result.plates)
    assert [{"left": p.x, "right": p.x + p.w - 1, "top": p.y + p.h - 1, "bottom": p.y,
             "x": p.x, "y": p.y, "width": p.w, "height": p.h, "score": round(p.score, 4)}
            for p in result.plates] == line["plates"]
    # all plates of a lower minimum score that reach this one are this one's plates
    low = platelocate.locate(sample, method="learned", model=model, min_score=0.1).plates
    assert [(p.x, p.y, p.w, p.h, p.score) for p in low if p.score >= 0.3] == \
        [(p.x, p.y, p.w, p.h, p.score) for p in result.plates]


def test_a_locator_gives_the_batch_object_with_its_options(sample, model, batch):
    edges = platelocate.Locator(roughCannyLow=120)
    assert (edges.method, edges.model) == ("edges", None)
    (line,) = batch("--set", "roughCannyLow=120", SAMPLE)
    assert without(edges.locate_file(SAMPLE).to_dict(), "ms") == without(line, "ms")
    assert without(edges.locate(sample).to_dict(), "ms") == without(line, "ms", "file")
    learned = platelocate.Locator("learned", model=model, min_score=0.3)
    assert (learned.method, learned.model) == ("learned", str(model))
    (line,) = batch("--method", "learned", "--model", model, "--min-score", "0.3", "--truth",
                    SAMPLE)
    assert without(learned.locate_file(SAMPLE, truth=True).to_dict(), "ms") == \
        without(line, "ms")
    with ThreadPoolExecutor(max_workers=3) as pool:
        together = list(pool.map(lambda a: without(learned.locate(a).to_dict(), "ms"),
                                 [sample] * 6))
    assert together == [without(learned.locate(sample).to_dict(), "ms")] * 6


TINY_READER = SOURCE_DIR / "tests" / "read" / "data" / "tiny_reader.onnx"


def test_read_plates_carry_their_text_as_the_batch_writes_it(sample, batch):
    (line,) = batch("--read", "--reader-model", TINY_READER, "--region", "br", SAMPLE)
    result = platelocate.locate_file(SAMPLE, read=True, reader_model=TINY_READER, region="br")
    assert without(result.to_dict(), "ms") == without(line, "ms")
    (plate,) = result.plates
    (written,) = line["plates"]
    assert (plate.text, round(plate.text_score, 4), plate.pattern) == \
        (written["text"], written["text_score"], written["pattern"])
    assert [(t, round(p, 4)) for t, p in plate.alternatives] == \
        [(a["text"], a["score"]) for a in written["alternatives"]]
    locator = platelocate.Locator(read=True, reader_model=TINY_READER, region="br")
    assert without(locator.locate(sample).to_dict(), "ms") == without(line, "ms", "file")
    unread = platelocate.locate(sample).plates[0]
    assert (unread.text, unread.text_score, unread.alternatives, unread.pattern) == \
        (None, None, [], None)
    # the reading travels with a result or a plate copied, pickled or compared
    assert unread != plate
    for again in (pickle.loads(pickle.dumps(result)), copy.deepcopy(result)):
        assert again == result and again.to_dict() == result.to_dict()
        assert (again.plates[0].text, again.plates[0].alternatives) == \
            (plate.text, plate.alternatives)


def _check_file_error(error, reason, filename, kind, code):
    assert isinstance(error, kind) and isinstance(error, platelocate.FileError)
    assert isinstance(error, OSError) and isinstance(error, ValueError)
    assert (str(error), error.strerror, error.filename, error.errno) == (
        reason, reason, str(filename), code)
    # as a Dask task or a process pool hands it back
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.filename, again.errno) == (
        type(error), reason, str(filename), code)


def test_models_it_cannot_load_raise_file_error(tmp_path):
    (tmp_path / "text.onnx").write_text("this is not a network\n")
    for name, reason, kind, code in (
            ("missing.onnx", "no such file", FileNotFoundError, errno.ENOENT),
            ("text.onnx", "not an ONNX model that OpenCV's dnn module can read",
             platelocate.FileError, None)):
        for call in (lambda: platelocate.locate_file(SAMPLE, method="learned",
                                                     model=tmp_path / name),
                     lambda: platelocate.Locator("learned", model=tmp_path / name)):
            with pytest.raises(platelocate.FileError) as caught:
                call()
            _check_file_error(caught.value, f"cannot load the model {tmp_path / name}: {reason}",
                              tmp_path / name, kind, code)


def test_file_errors_carry_the_batch_texts_and_the_system_error(tmp_path, batch):
    (tmp_path / "text.jpg").write_text("not a picture")
    os.mkfifo(tmp_path / "fifo.jpg")
    (tmp_path / "damaged.png").write_bytes(SAMPLE.read_bytes()[:10])
    # a PNG header that declares 40000 x 40000 pixels
    header = bytes.fromhex("89504e470d0a1a0a0000000d49484452") + (40000).to_bytes(4, "big") * 2
    (tmp_path / "big.png").write_bytes(header + bytes.fromhex("0802000000") + bytes(4))
    # the exception's class and errno for each file: the system's where it cannot be opened
    cases = {
        "missing.jpg": (FileNotFoundError, errno.ENOENT),
        "text.jpg/inside.jpg": (NotADirectoryError, errno.ENOTDIR),
        "text.jpg": (platelocate.FileError, None),
        "fifo.jpg": (platelocate.FileError, None),
        "damaged.png": (platelocate.FileError, None),
        "big.png": (platelocate.FileError, None),
    }
    paths = [tmp_path / name for name in cases]
    lines = batch(*paths)
    assert len(lines) == len(cases) and all("error" in line for line in lines)
    for path, line, (kind, code) in zip(paths, lines, cases.values()):
        with pytest.raises(platelocate.FileError) as caught:
            platelocate.locate_file(path)
        _check_file_error(caught.value, line["error"], path, kind, code)
    # a folder is searched by the batch; named as a photograph, it is none
    with pytest.raises(platelocate.FileError) as caught:
        platelocate.locate_file(tmp_path)
    _check_file_error(caught.value, "not a regular file", tmp_path, IsADirectoryError,
                      errno.EISDIR)


def test_paths_that_name_no_file_raise_error(tmp_path, sample):
    locator = platelocate.Locator()
    for path, message in ((f"{SAMPLE}\0.png", "path holds a NUL byte, which no file name can"),
                          (os.fsencode(SAMPLE) + b"\0", "path holds a NUL byte"),
                          (3, "path wants a file name (str, bytes or os.PathLike), not int")):
        for call in (lambda: platelocate.locate_file(path), lambda: locator.locate_file(path),
                     lambda: platelocate.locate_video(path)):
            with pytest.raises(platelocate.Error, match=re.escape(message.replace("path", ""))):
                call()


def test_a_model_name_that_is_not_utf8_is_shown_in_the_message(tmp_path):
    name = os.fsencode(tmp_path) + b"/plates-\xff.onnx"
    with pytest.raises(FileNotFoundError) as caught:
        platelocate.Locator("learned", model=name)
    assert str(caught.value) == (f"cannot load the model {tmp_path}/plates-\\xff.onnx: "
                                 "no such file")
    assert os.fsencode(caught.value.filename) == name


def test_names_that_are_not_utf8_reach_the_file(tmp_path, batch):
    name = os.fsencode(tmp_path) + b"/plate-\xff.jpg"
    with open(name, "wb") as copy:
        copy.write(SAMPLE.read_bytes())
    (line,) = batch(os.fsdecode(name))
    result = platelocate.locate_file(name)
    assert without(result.to_dict(), "ms") == without(line, "ms")
    assert os.fsencode(result.file) == name
    assert without(platelocate.locate_file(os.fsdecode(name)).to_dict(), "ms") == \
        without(line, "ms")


def test_threads_share_nothing(sample):
    # photographs of different sizes in turn, so each thread's working memory changes size
    arrays = [sample, sample[:300, :500], cv2.cvtColor(sample, cv2.COLOR_BGR2GRAY),
              sample[100:, 200:]] * 8
    alone = [without(platelocate.locate(a).to_dict(), "ms") for a in arrays]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda a: without(platelocate.locate(a).to_dict(), "ms"),
                                 arrays))
    assert together == alone


# What help() and inspect.signature show of the public functions and methods, annotations
# aside.
SIGNATURES = {
    "locate": (platelocate.locate,
               "(image, method='edges', *, model=None, min_score=None, **settings)"),
    "locate_file": (platelocate.locate_file, "(path, method='edges', *, truth=False, model=None, "
                                             "min_score=None, **settings)"),
    "locate_video": (platelocate.locate_video,
                     "(source, every=1, method='edges', *, start=0.0, duration=None, model=None, "
                     "min_score=None, **settings)"),
    "Locator": (platelocate.Locator, "(method='edges', **options)"),
    "Locator.locate": (platelocate.Locator.locate, "(self, image)"),
    "Locator.locate_file": (platelocate.Locator.locate_file, "(self, path, *, truth=False)"),
    "Locator.locate_video": (platelocate.Locator.locate_video,
                             "(self, source, every=1, *, start=0.0, duration=None)"),
    "bound_locate": (platelocate.Locator().locate, "(image)"),
    "dask.submit_files": (platelocate.dask.submit_files,
                          "(client, paths, method='edges', *, truth=False, every=1, start=0.0, "
                          "duration=None, retries=3, model=None, min_score=None, **settings)"),
    "dask.lines": (platelocate.dask.lines, "(futures)"),
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_functions_and_methods_have_their_signatures(name):
    function, expected = SIGNATURES[name]
    signature = inspect.signature(function)
    bare = signature.replace(
        parameters=[p.replace(annotation=inspect.Parameter.empty)
                    for p in signature.parameters.values()],
        return_annotation=inspect.Signature.empty)
    assert str(bare) == expected
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert "PyCapsule" not in text and f"{function.__name__}(" in text


def test_the_methods_literal_names_every_method():
    assert typing.get_args(platelocate.Method) == platelocate._platelocate.METHODS
    assert "roughCannyLow=" in platelocate.Locator.__doc__
    assert issubclass(platelocate.FileError, platelocate.Error)
    assert issubclass(platelocate.Error, ValueError) and issubclass(platelocate.FileError, OSError)


def test_results_pickle_copy_and_compare(sample, model):
    results = {
        "file_with_truth": platelocate.locate_file(SAMPLE, truth=True),
        "rejected_candidates": platelocate.locate(sample[400:500]),
        "learned": platelocate.locate(sample, method="learned", model=model),
        "frame": next(iter(platelocate.Locator().locate_video(SAMPLE))),
    }
    for name, result in results.items():
        for again in (pickle.loads(pickle.dumps(result)), copy.copy(result),
                      copy.deepcopy(result)):
            assert type(again) is platelocate.Result, name
            assert again == result and again.to_dict() == result.to_dict(), name
            assert again.plates == result.plates and again.rejected == result.rejected, name
            assert (again.file, again.frame, again.time_ms) == \
                (result.file, result.frame, result.time_ms)
    assert results["rejected_candidates"].rejected, "the fixture must reject something"
    # equal when everything but the time is, whatever the call
    assert platelocate.locate(sample) == platelocate.locate(sample[:, :])
    assert platelocate.locate(sample) != platelocate.locate(sample[400:500])
    assert platelocate.locate(sample) != platelocate.locate_file(SAMPLE)
    plate = results["learned"].plates[0]
    assert plate == copy.copy(plate) and plate != results["file_with_truth"].plates[0]
    assert (plate == "plate") is False


# The widened box of the sample's plate, as the edge method finds it.
SAMPLE_REGION = (slice(438, 472), slice(323, 475))


@pytest.mark.parametrize("layout", ["packed", "padded_rows", "sixteen_bits", "bgra"])
def test_redact_gives_a_new_array_with_only_the_plate_changed(sample, layout):
    photo = LAYOUTS[layout](sample)
    before = photo.copy()
    redacted = platelocate.Locator("edges").redact(photo)
    assert redacted.shape == photo.shape and redacted.dtype == photo.dtype
    assert np.array_equal(photo, before)
    changed = np.any(redacted != photo, axis=2)
    assert changed[SAMPLE_REGION].any()
    changed[SAMPLE_REGION] = False
    assert not changed.any()
    if layout == "bgra":
        assert np.array_equal(redacted[..., 3], photo[..., 3])
    filled = platelocate.Locator("edges").redact(photo, style="fill", margin=0)
    assert not filled[442:468, 341:457, :3].any()


def test_redact_keeps_a_gray_arrays_shape(sample):
    gray = cv2.cvtColor(sample, cv2.COLOR_BGR2GRAY)
    assert platelocate.Locator("edges").redact(gray).shape == gray.shape
    assert platelocate.redact(gray[..., None], "edges").shape == gray.shape + (1,)


@pytest.mark.parametrize("options, message", [
    ({"style": "blurry"}, "style wants 'blur', 'pixelate' or 'fill', not 'blurry'"),
    ({"margin": 1.5}, "margin wants a number from 0 to 1, not 1.5"),
    ({"margin": "wide"}, "margin wants a number from 0 to 1, not wide"),
    ({"margin": True}, "margin takes a number or a text, not bool"),
    ({"style": 2}, "style wants 'blur', 'pixelate' or 'fill', not '2'"),
])
def test_redact_refuses_what_it_cannot_use(sample, options, message):
    with pytest.raises(platelocate.Error, match=message):
        platelocate.Locator("edges").redact(sample, **options)


def test_redact_takes_the_learned_method_at_its_own_score(sample):
    if not (SOURCE_DIR / "models" / "plates.onnx").exists():
        pytest.skip("no models/plates.onnx in this checkout")
    expected = platelocate.Locator("learned", min_score=0.25).redact(sample)
    assert np.array_equal(platelocate.redact(sample), expected)
    assert not np.array_equal(expected, sample)
