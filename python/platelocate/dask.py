"""Runs of platelocate over many photographs and videos on a Dask cluster.

    from distributed import Client, progress
    import platelocate.dask

    if __name__ == "__main__":  # a LocalCluster's workers import the main script again
        with Client("tcp://scheduler:8786") as client:
            futures = platelocate.dask.submit_files(client, "/srv/photos", truth=True)
            progress(futures)  # a bar on the terminal as the work is done
            results = list(platelocate.dask.lines(futures))
            print(platelocate.dask.summary(results))

Every worker must have platelocate installed and see the files under the same paths as the
client, which lists the folders.
"""

from __future__ import annotations

import json
import sys
from collections import deque
from typing import Any, Iterable, Iterator, Optional, Sequence

from . import Error, Method, PathLike, Setting, _platelocate

_library_threads_set = False


def _one_library_thread() -> None:
    # A worker runs one photograph per thread, as the batch's workers do: the image library
    # must not start threads of its own inside each.
    global _library_threads_set
    if not _library_threads_set:
        _platelocate._set_library_threads(1)
        _library_threads_set = True


def _photo_lines(path: bytes, input_error: str, method: str, truth: bool, settings: dict,
                 model: Optional[PathLike], min_score: Optional[Setting]) -> list[dict[str, Any]]:
    _one_library_thread()
    line = _platelocate._photo_line(path, input_error, method, truth, settings, model, min_score)
    return [json.loads(line)]


def _video_lines(path: bytes, input_error: str, method: str, settings: dict,
                 model: Optional[PathLike], min_score: Optional[Setting], every: int,
                 start: float, duration: Optional[float]) -> list[dict[str, Any]]:
    _one_library_thread()
    return [json.loads(line) for line in _platelocate._video_lines(
        path, input_error, method, settings, model, min_score, every, start, duration)]


def _inputs(paths: PathLike | Iterable[PathLike]) -> list[tuple[bytes, str, bool]]:
    if isinstance(paths, (str, bytes)) or hasattr(paths, "__fspath__"):
        paths = [paths]
    names = [_platelocate._path_bytes(path) for path in paths]
    if b"-" in names:
        raise Error("give the paths themselves, not '-' (a list on standard input)")
    return _platelocate._expand_inputs(names)


def submit_files(client: Any, paths: PathLike | Iterable[PathLike], method: Method = "edges", *,
                 truth: bool = False, every: int = 1, start: float = 0.0,
                 duration: Optional[float] = None, retries: int = 3,
                 model: Optional[PathLike] = None, min_score: Optional[Setting] = None,
                 **settings: Setting) -> list[Any]:
    """Submits the photographs and videos of paths to the cluster of a distributed.Client and
    returns their futures, one per photograph or video in the order of the input.

    paths is a file, a folder (searched with its subfolders for image and video files in sorted
    byte order, as platelocate-batch searches one) or a list of them. Each future gives a list
    of the dicts platelocate-batch writes: one for a photograph (a photograph that cannot be
    used gives {"file": ..., "error": ...}), one per analysed frame for a video (every, start
    and duration select them, as --every, --start and --duration do; a video that fails ends
    with its error). truth=True compares photographs with their ground truth, as --truth does.
    method, model and min_score are those of platelocate.locate (method="learned": each worker
    process loads the model once, from the path it is given or its own default). A task whose
    worker dies is run again on another; one that raises is retried `retries` times. A bad
    method, option or selection raises platelocate.Error before anything is submitted.

    distributed.progress(futures) shows the work as it is done; lines(futures) gives the dicts
    in order.
    """
    _platelocate._check_options(method, settings, model, min_score, every, start, duration)
    items = _inputs(paths)
    photos = client.map(_photo_lines, [path for path, _, video in items if not video],
                        [error for _, error, video in items if not video], method=method,
                        truth=truth, settings=settings, model=model, min_score=min_score,
                        retries=retries, pure=False)
    videos = client.map(_video_lines, [path for path, _, video in items if video],
                        [error for _, error, video in items if video], method=method,
                        settings=settings, model=model, min_score=min_score, every=every,
                        start=start, duration=duration, retries=retries, pure=False)
    photos, videos = iter(photos), iter(videos)
    return [next(videos if video else photos) for _, _, video in items]


def lines(futures: Iterable[Any]) -> Iterator[dict[str, Any]]:
    """The dicts of the futures of submit_files, in their order, each as soon as it and those
    before it are done."""
    waiting = deque(futures)
    while waiting:
        yield from waiting.popleft().result()


def locate_files(client: Any, paths: PathLike | Iterable[PathLike], method: Method = "edges", *,
                 truth: bool = False, every: int = 1, start: float = 0.0,
                 duration: Optional[float] = None, retries: int = 3,
                 model: Optional[PathLike] = None, min_score: Optional[Setting] = None,
                 **settings: Setting) -> Iterator[dict[str, Any]]:
    """lines(submit_files(client, paths, ...)): the dicts of platelocate-batch for the
    photographs and videos of paths, in the order of the input, located on the cluster. Raises
    platelocate.Error at the call for a bad method, option or selection."""
    return lines(submit_files(client, paths, method, truth=truth, every=every, start=start,
                              duration=duration, retries=retries, model=model,
                              min_score=min_score, **settings))


def summary(results: Iterable[dict[str, Any]], method: Method = "edges", *,
            model: Optional[PathLike] = None, min_score: Optional[Setting] = None,
            command_line: Optional[Sequence[str]] = None,
            **settings: Setting) -> dict[str, Any]:
    """The summary of a run with truth=True, with the keys and values of --summary-json.

    Give it the method, model, min_score and settings the run was made with, as given to
    locate_files: they are part of the summary, as the batch's summary records its own (a
    model left at None is named as this process finds the default one); for the learned
    method it holds the score curve too. command_line holds the words that made the run, the
    program's name first; by default the words of this Python program (sys.argv), since a
    Dask run has no command line of platelocate-batch. Photographs that failed are not counted
    in it, and video frames are counted apart (video_frames), as in the batch; counts are
    added in 64 bits.
    """
    words = list(sys.argv if command_line is None else command_line)
    return json.loads(_platelocate._summary_json(list(results), method, settings, words, model,
                                                 min_score))
