# Types of the compiled module; the package platelocate re-exports its public names.
import os
from typing import Any, Iterable, Iterator, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Setting = Union[bool, int, float, str]

__version__: str

class Error(ValueError):
    """A photograph, an array or a setting that platelocate cannot use."""

class FileError(Error, OSError):
    """A file that cannot be used; str(error) is the batch's "error" text."""

class Plate:
    """A plate found in the photograph; rows are counted from the top row."""
    @property
    def group(self) -> int:
        """0 for the learned method."""
    @property
    def members(self) -> int:
        """0 for the learned method."""
    @property
    def left(self) -> int: ...
    @property
    def right(self) -> int: ...
    @property
    def top(self) -> int:
        """The larger row index."""
    @property
    def bottom(self) -> int:
        """The smaller row index."""
    @property
    def ratio(self) -> float: ...
    @property
    def x(self) -> int: ...
    @property
    def y(self) -> int: ...
    @property
    def w(self) -> int: ...
    @property
    def h(self) -> int: ...
    @property
    def score(self) -> Optional[float]:
        """The learned method's score from 0 to 1; None for the edge method."""

class Rejected:
    """A candidate that was turned down."""
    @property
    def group(self) -> int: ...
    @property
    def members(self) -> int: ...
    @property
    def stage(self) -> str:
        """'grouping' or 'refinement'."""
    @property
    def reason(self) -> str: ...
    @property
    def box(self) -> Optional[tuple[int, int, int, int]]:
        """(x, y, w, h) after grouping; None for a group without members."""

class Result:
    """The plates of one photograph."""
    @property
    def file(self) -> Optional[str]: ...
    @property
    def frame(self) -> Optional[int]:
        """The frame's index for locate_video; None for a photograph."""
    @property
    def time_ms(self) -> Optional[float]:
        """The frame's time in milliseconds for locate_video; None for a photograph."""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def rough_candidates(self) -> int: ...
    @property
    def plates(self) -> list[Plate]: ...
    @property
    def rejected(self) -> list[Union[Rejected, Plate]]:
        """Rejected candidates; for a method that scores its boxes, the boxes below the minimum
        score over a ground-truth plate, as Plate."""
    def to_dict(self) -> dict[str, Any]:
        """The JSON object platelocate-batch writes for the photograph."""

class VideoFrames(Iterator[Result]):
    """The analysed frames of a video, one Result each, in frame order."""
    def __iter__(self) -> "VideoFrames": ...
    def __next__(self) -> Result: ...

class Locator:
    """Finds the plates of photographs with one method, made once for many of them. method is
    "edges" (settings by their --set names) or "learned" (model and min_score as --model and
    --min-score); the model is loaded when the locator is made."""
    def __init__(self, method: str = "edges", *, model: Optional[_Path] = None,
                 min_score: Optional[float] = None, **settings: _Setting) -> None: ...
    @property
    def method(self) -> str: ...
    @property
    def model(self) -> Optional[str]:
        """The model file it loaded; None for a method without one."""
    def locate(self, image: npt.NDArray[Union[np.uint8, np.uint16]]) -> Result:
        """Finds the plates in a photograph held in a NumPy array (uint8 or uint16; H x W,
        H x W x 1, x 3 BGR or x 4 BGRA; any strides)."""
    def locate_file(self, path: _Path, *, truth: bool = False) -> Result:
        """Reads a photograph as platelocate-batch does and finds its plates."""
    def redact(self, image: npt.NDArray[Union[np.uint8, np.uint16]], *, style: str = "blur",
               margin: float = 0.15) -> npt.NDArray[Union[np.uint8, np.uint16]]:
        """A new array of the photograph with every plate this locator finds covered: each box
        widened by margin (0 to 1) of its size on every side, then blurred, pixelated or filled
        ("blur", "pixelate", "fill"); shaped and typed as the photograph, alpha kept."""
    def locate_video(self, source: _Path, every: int = 1, *, start: float = 0.0,
                     duration: Optional[float] = None) -> VideoFrames:
        """Reads a video (a file, a device, a stream URL) and yields one Result per analysed
        frame: every Nth frame from start seconds on, for duration seconds. Raises FileError
        when the source cannot be opened or fails part-way."""

def locate(image: npt.NDArray[Union[np.uint8, np.uint16]], method: str = "edges", *,
           model: Optional[_Path] = None, min_score: Optional[float] = None,
           **settings: _Setting) -> Result:
    """Locator(method, model=model, min_score=min_score, **settings).locate(image), the
    locator of these options made once per process."""

def locate_file(path: _Path, method: str = "edges", *, truth: bool = False,
                model: Optional[_Path] = None, min_score: Optional[float] = None,
                **settings: _Setting) -> Result:
    """Locator(method, ...).locate_file(path, truth=truth), the locator shared as for
    locate()."""

def locate_video(source: _Path, every: int = 1, method: str = "edges", *, start: float = 0.0,
                 duration: Optional[float] = None, model: Optional[_Path] = None,
                 min_score: Optional[float] = None, **settings: _Setting) -> VideoFrames:
    """Locator(method, ...).locate_video(source, every, start=start, duration=duration),
    the locator shared as for locate()."""

def _photo_line(path: bytes, input_error: str, method: str, truth: bool,
                settings: dict[str, _Setting], model: Optional[_Path] = None,
                min_score: Optional[float] = None) -> str: ...
def _check_options(method: str, settings: dict[str, _Setting], model: Optional[_Path] = None,
                   min_score: Optional[float] = None) -> None: ...
def _expand_inputs(paths: list[bytes]) -> list[tuple[bytes, str]]: ...
def _summary_json(photos: Iterable[dict[str, Any]], method: str, settings: dict[str, _Setting],
                  command_line: list[str], model: Optional[_Path] = None,
                  min_score: Optional[float] = None) -> str: ...
def _set_library_threads(threads: int) -> None: ...

def redact(image: npt.NDArray[Union[np.uint8, np.uint16]], method: str = "learned", *,
           style: str = "blur", margin: float = 0.15, model: Optional[_Path] = None,
           min_score: Optional[float] = None,
           **settings: _Setting) -> npt.NDArray[Union[np.uint8, np.uint16]]:
    """Locator(method, model=model, min_score=min_score, **settings).redact(image, style=style,
    margin=margin), the locator made once per process; the learned method's minimum score is
    0.25 unless min_score is given."""
