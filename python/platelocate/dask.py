"""Runs of platelocate.locate_file over many photographs on a Dask cluster.

    from distributed import Client
    import platelocate.dask

    client = Client("tcp://scheduler:8786")
    results = list(platelocate.dask.locate_files(client, "/srv/photos", truth=True))
    print(platelocate.dask.summary(results))

Every worker must have platelocate installed and see the photographs under the same paths as
the client, which lists the folders.
"""

from __future__ import annotations

import json
import os
import sys
from collections import deque
from typing import Any, Iterable, Iterator, Optional, Sequence, Union

from . import Error, _platelocate

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_library_threads_set = False


def _photo_line(path: bytes, input_error: str, method: str, truth: bool,
                settings: dict, model: Optional[PathLike], min_score: Optional[float]) -> str:
    # A worker runs one photograph per thread, as the batch's workers do: the image library
    # must not start threads of its own inside each.
    global _library_threads_set
    if not _library_threads_set:
        _platelocate._set_library_threads(1)
        _library_threads_set = True
    return _platelocate._photo_line(path, input_error, method, truth, settings, model, min_score)


def _inputs(paths: PathLike | Iterable[PathLike]) -> list[tuple[bytes, str]]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    names = [os.fsencode(path) for path in paths]
    if b"-" in names:
        raise Error("give the paths themselves, not '-' (a list on standard input)")
    return _platelocate._expand_inputs(names)


def _in_order(futures: deque) -> Iterator[dict[str, Any]]:
    while futures:
        yield json.loads(futures.popleft().result())


def locate_files(client: Any, paths: PathLike | Iterable[PathLike], method: str = "edges", *,
                 truth: bool = False, retries: int = 3, model: Optional[PathLike] = None,
                 min_score: Optional[float] = None,
                 **settings: Any) -> Iterator[dict[str, Any]]:
    """Runs locate_file over photographs on the cluster of a distributed.Client.

    paths is a file, a folder (searched with its subfolders for image files in sorted byte
    order, as platelocate-batch searches one) or a list of them. Yields, in the order of the
    input, one dict per photograph equal to the JSON object platelocate-batch writes for it:
    a photograph that cannot be used gives {"file": ..., "error": ...}. truth=True compares
    with the ground truth, as --truth does. method, model and min_score are those of
    platelocate.locate (method="learned": each worker process loads the model once, from
    the path it is given or its own default). A task whose worker dies is run again on
    another; one that raises is retried `retries` times. A bad method or setting raises
    platelocate.Error before anything is submitted.
    """
    _platelocate._check_options(method, settings, model, min_score)
    items = _inputs(paths)
    futures = client.map(_photo_line, [path for path, _ in items],
                         [error for _, error in items], method=method, truth=truth,
                         settings=settings, model=model, min_score=min_score, retries=retries,
                         pure=False)
    return _in_order(deque(futures))


def summary(results: Iterable[dict[str, Any]], method: str = "edges", *,
            model: Optional[PathLike] = None, min_score: Optional[float] = None,
            command_line: Optional[Sequence[str]] = None,
            **settings: Any) -> dict[str, Any]:
    """The summary of a run with truth=True, with the keys and values of --summary-json.

    Give it the method, model, min_score and settings the run was made with, as given to
    locate_files: they are part of the summary, as the batch's summary records its own (a
    model left at None is named as this process finds the default one); for the learned
    method it holds the score curve too. command_line holds the
    words that made the run, the program's name first; by default the words of this Python
    program (sys.argv), since a Dask run has no command line of platelocate-batch. Photographs
    that failed are not counted in it, as in the batch.
    """
    words = list(sys.argv if command_line is None else command_line)
    return json.loads(_platelocate._summary_json(list(results), method, settings, words, model,
                                                 min_score))
