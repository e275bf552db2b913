"""Finds vehicle licence plates in photographs.

    import cv2, platelocate
    locator = platelocate.Locator("learned", min_score=0.5)  # or "edges", roughCannyLow=120
    photo = cv2.imread("car.jpg", cv2.IMREAD_UNCHANGED)
    for plate in locator.locate(photo).plates:
        print(plate.x, plate.y, plate.width, plate.height, plate.score)

A Locator finds the plates with one method: locate() takes a NumPy array, locate_file() a file
read as platelocate-batch reads it; both give a Result whose to_dict() is the batch's JSON
object for the photograph; locate_video() yields one Result per analysed frame of a video. The
module's functions of the same names are shorthands that make the Locator of their options
once per process. redact() gives a copy of a photograph with every plate covered (the learned
method at its recall-first minimum score, 0.25, unless told otherwise), Locator.redact() the
same with a locator's own method and options. platelocate.dask runs locate_file over many
photographs on a Dask cluster, and `python3 -m platelocate PATH...` prints the batch's lines
for files and folders.
"""

from __future__ import annotations

import os
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _platelocate
from ._errors import (
    Error,
    FileError,
    FileNotFoundError,
    IsADirectoryError,
    NotADirectoryError,
    PermissionError,
)
from ._platelocate import Plate, Rejected, Result, VideoFrames, __version__

# The methods, as platelocate-batch --method names them.
Method = Literal["edges", "learned"]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# An option's value: a number, or its text as the batch's command line takes it.
Setting = Union[int, float, str]
Image = npt.NDArray[Union[np.uint8, np.uint16]]
# How redact() covers a plate.
RedactStyle = Literal["blur", "pixelate", "fill"]


class Locator(_platelocate.Locator):
    __doc__ = _platelocate.Locator.__doc__

    def __init__(self, method: Method = "edges", **options: Optional[Setting]) -> None:
        super().__init__(method, **options)

    def locate(self, image: Image) -> Result:
        """Finds the plates in a photograph held in a NumPy array, as cv2.imread(path,
        cv2.IMREAD_UNCHANGED) gives it: uint8 or uint16, H x W, H x W x 1, H x W x 3 (BGR) or
        H x W x 4 (BGRA), with any strides. The GIL is released while the analysis runs. Raises
        platelocate.Error for an array it cannot use."""
        return super().locate(image)

    def locate_file(self, path: PathLike, *, truth: bool = False) -> Result:
        """Reads a photograph as platelocate-batch does (the same header checks and size limit)
        and finds its plates. With truth=True, to_dict() carries the comparison with the ground
        truth NAME.txt beside it, as with --truth. Raises platelocate.FileError, with the text
        of the batch's "error" field, for a file it cannot use (a FileNotFoundError for a
        missing one)."""
        return super().locate_file(path, truth=truth)

    def locate_video(self, source: PathLike, every: int = 1, *, start: float = 0.0,
                     duration: Optional[float] = None) -> VideoFrames:
        """Reads a video (a file, a device such as /dev/video0, or a stream URL that OpenCV's
        video reader takes) and yields one Result per analysed frame, in frame order: every Nth
        frame, from start seconds on, for duration seconds (None: to the end). Each Result has
        frame and time_ms, and to_dict() is the batch's line for the frame. Threads that share
        the iterator get one frame each. Raises platelocate.FileError when the source cannot be
        opened, and when it fails part-way (after the frames before)."""
        return super().locate_video(source, every, start=start, duration=duration)

    def redact(self, image: Image, *, style: RedactStyle = "blur", margin: float = 0.15) -> Image:
        """A new array of the photograph (as locate() takes it) with every plate this locator
        finds covered, shaped and typed as the photograph: each box widened by margin (0 to 1)
        of its size on every side, then blurred so that no character survives, pixelated or
        filled with black (style "blur", "pixelate", "fill"); the alpha of a BGRA photograph is
        kept. The photograph itself is only read. Raises platelocate.Error for an array, a style
        or a margin it cannot use."""
        return super().redact(image, style=style, margin=margin)


def locate(image: Image, method: Method = "edges", *, model: Optional[PathLike] = None,
           min_score: Optional[Setting] = None, **settings: Setting) -> Result:
    """Locator(method, model=model, min_score=min_score, **settings).locate(image), with the
    locator of these options made once per process and shared by every thread and call after
    it."""
    return _platelocate.locate(image, method, model=model, min_score=min_score, **settings)


def locate_file(path: PathLike, method: Method = "edges", *, truth: bool = False,
                model: Optional[PathLike] = None, min_score: Optional[Setting] = None,
                **settings: Setting) -> Result:
    """Locator(method, model=model, min_score=min_score, **settings).locate_file(path,
    truth=truth), with the locator shared as for locate()."""
    return _platelocate.locate_file(path, method, truth=truth, model=model, min_score=min_score,
                                    **settings)


def locate_video(source: PathLike, every: int = 1, method: Method = "edges", *,
                 start: float = 0.0, duration: Optional[float] = None,
                 model: Optional[PathLike] = None, min_score: Optional[Setting] = None,
                 **settings: Setting) -> VideoFrames:
    """Locator(method, model=model, min_score=min_score, **settings).locate_video(source,
    every, start=start, duration=duration), with the locator shared as for locate()."""
    return _platelocate.locate_video(source, every, method, start=start, duration=duration,
                                     model=model, min_score=min_score, **settings)


def redact(image: Image, method: Method = "learned", *, style: RedactStyle = "blur",
           margin: float = 0.15, model: Optional[PathLike] = None,
           min_score: Optional[Setting] = None, **settings: Setting) -> Image:
    """Locator(method, model=model, min_score=min_score, **settings).redact(image, style=style,
    margin=margin), the locator shared as for locate(). The learned method's minimum score is
    0.25 unless min_score is given: a missed plate is the failure that matters, a false patch
    costs little."""
    return _platelocate.redact(image, method, style=style, margin=margin, model=model,
                               min_score=min_score, **settings)


__all__ = [
    "Error",
    "FileError",
    "Locator",
    "Method",
    "Plate",
    "RedactStyle",
    "Rejected",
    "Result",
    "VideoFrames",
    "__version__",
    "locate",
    "locate_file",
    "locate_video",
    "redact",
]
