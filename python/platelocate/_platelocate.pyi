# Types of the compiled module; the package platelocate gives its public names, with the
# signatures of its functions and of Locator's methods.
import os
from typing import Any, Iterable, Iterator, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Method = Literal["edges", "learned"]
_Setting = Union[int, float, str]
_Image = npt.NDArray[Union[np.uint8, np.uint16]]
_RedactStyle = Literal["blur", "pixelate", "fill"]

__version__: str
METHODS: tuple[str, ...]

class Plate:
    """A plate found in the photograph; rows are counted from the top row. Pickles and copies;
    equal to another when their fields are."""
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
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def w(self) -> int:
        """width"""
    @property
    def h(self) -> int:
        """height"""
    @property
    def box(self) -> tuple[int, int, int, int]:
        """(x, y, width, height) within the photograph."""
    @property
    def xyxy(self) -> tuple[int, int, int, int]:
        """(x0, y0, x1, y1): x1 = x + width, y1 = y + height."""
    @property
    def score(self) -> Optional[float]:
        """The learned method's score from 0 to 1; None for the edge method."""
    @property
    def text(self) -> Optional[str]:
        """The plate's text (A-Z, 0-9) when the locator reads plates (read=True); else None."""
    @property
    def text_score(self) -> Optional[float]:
        """The reader's probability of the text, from 0 to 1; None when not read."""
    @property
    def alternatives(self) -> list[tuple[str, float]]:
        """The next readings after the text, best first; empty when not read."""
    @property
    def pattern(self) -> Optional[str]:
        """The region's layout the text follows ('LLLDLDD'); None when none does or not read."""
    def __eq__(self, other: object) -> bool: ...

class Rejected:
    """A candidate that was turned down. Pickles and copies; equal to another when their fields
    are."""
    @property
    def group(self) -> int: ...
    @property
    def members(self) -> int: ...
    @property
    def stage(self) -> Literal["grouping", "refinement"]: ...
    @property
    def reason(self) -> str: ...
    @property
    def box(self) -> Optional[tuple[int, int, int, int]]:
        """(x, y, width, height) after grouping; None for a group without members."""
    def __eq__(self, other: object) -> bool: ...

class Result:
    """The plates of one photograph. Pickles and copies; equal to another when everything but
    the time of the call is."""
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
    def boxes(self) -> npt.NDArray[np.int32]:
        """N x 4: (x, y, width, height) per plate."""
    @property
    def xyxy(self) -> npt.NDArray[np.int32]:
        """N x 4: (x0, y0, x1, y1) per plate."""
    @property
    def rejected(self) -> list[Union[Rejected, Plate]]:
        """Rejected candidates; for a method that scores its boxes, the boxes below the minimum
        score over a ground-truth plate, as Plate."""
    def to_dict(self) -> dict[str, Any]:
        """The JSON object platelocate-batch writes for the photograph."""
    def __eq__(self, other: object) -> bool: ...

class VideoFrames(Iterator[Result]):
    """The analysed frames of a video, one Result each, in frame order."""
    def __iter__(self) -> "VideoFrames": ...
    def __next__(self) -> Result: ...

class Locator:
    def __init__(self, method: _Method = "edges", **options: Optional[_Setting]) -> None: ...
    @property
    def method(self) -> _Method: ...
    @property
    def model(self) -> Optional[str]:
        """The model file it loaded; None for a method without one."""
    def locate(self, image: _Image) -> Result: ...
    def locate_file(self, path: _Path, *, truth: bool = False) -> Result: ...
    def redact(self, image: _Image, *, style: _RedactStyle = "blur",
               margin: float = 0.15) -> _Image: ...
    def locate_video(self, source: _Path, every: int = 1, *, start: float = 0.0,
                     duration: Optional[float] = None) -> VideoFrames: ...

def locate(image: _Image, method: _Method = "edges", *, model: Optional[_Path] = None,
           min_score: Optional[_Setting] = None, **settings: _Setting) -> Result: ...
def locate_file(path: _Path, method: _Method = "edges", *, truth: bool = False,
                model: Optional[_Path] = None, min_score: Optional[_Setting] = None,
                **settings: _Setting) -> Result: ...
def locate_video(source: _Path, every: int = 1, method: _Method = "edges", *, start: float = 0.0,
                 duration: Optional[float] = None, model: Optional[_Path] = None,
                 min_score: Optional[_Setting] = None, **settings: _Setting) -> VideoFrames: ...

def redact(image: _Image, method: _Method = "learned", *, style: _RedactStyle = "blur",
           margin: float = 0.15, model: Optional[_Path] = None,
           min_score: Optional[_Setting] = None, **settings: _Setting) -> _Image: ...
def _photo_line(path: bytes, input_error: str, method: str, truth: bool,
                settings: dict[str, _Setting], model: Optional[_Path] = None,
                min_score: Optional[_Setting] = None) -> str: ...
def _video_lines(path: bytes, input_error: str, method: str, settings: dict[str, _Setting],
                 model: Optional[_Path] = None, min_score: Optional[_Setting] = None,
                 every: Optional[_Setting] = None, start: Optional[_Setting] = None,
                 duration: Optional[_Setting] = None) -> list[str]: ...
def _check_options(method: str, settings: dict[str, _Setting], model: Optional[_Path] = None,
                   min_score: Optional[_Setting] = None, every: Optional[_Setting] = None,
                   start: Optional[_Setting] = None, duration: Optional[_Setting] = None, *,
                   load: bool = False, command_line: bool = False) -> None: ...
def _expand_inputs(paths: list[bytes]) -> list[tuple[bytes, str, bool]]: ...
def _path_bytes(path: _Path, name: str = "path") -> bytes: ...
def _summary_json(photos: Iterable[dict[str, Any]], method: str, settings: dict[str, _Setting],
                  command_line: list[str], model: Optional[_Path] = None,
                  min_score: Optional[_Setting] = None) -> str: ...
def _set_library_threads(threads: int) -> None: ...
