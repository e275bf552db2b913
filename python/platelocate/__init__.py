"""Finds vehicle licence plates in photographs.

    import cv2, platelocate
    locator = platelocate.Locator("learned", min_score=0.5)  # or "edges", roughCannyLow=120
    photo = cv2.imread("car.jpg", cv2.IMREAD_UNCHANGED)
    for plate in locator.locate(photo).plates:
        print(plate.x, plate.y, plate.w, plate.h, plate.score)

A Locator finds the plates with one method: locate() takes a NumPy array, locate_file() a file
read as platelocate-batch reads it; both give a Result whose to_dict() is the batch's JSON
object for the photograph; locate_video() yields one Result per analysed frame of a video. The
module's functions of the same names are shorthands that make the Locator of their options
once per process. redact() gives a copy of a photograph with every plate covered (the learned
method at its recall-first minimum score, 0.25, unless told otherwise), Locator.redact() the
same with a locator's own method and options. platelocate.dask runs locate_file over many photographs on a Dask cluster.
"""

from ._platelocate import (
    Error,
    FileError,
    Locator,
    Plate,
    Rejected,
    Result,
    __version__,
    locate,
    locate_file,
    locate_video,
    redact,
)

__all__ = [
    "Error",
    "FileError",
    "Locator",
    "Plate",
    "Rejected",
    "Result",
    "__version__",
    "locate",
    "locate_file",
    "locate_video",
    "redact",
]
