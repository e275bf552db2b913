"""Finds vehicle licence plates in photographs.

    import cv2, platelocate
    photo = cv2.imread("car.jpg", cv2.IMREAD_UNCHANGED)
    for plate in platelocate.locate(photo).plates:
        print(plate.x, plate.y, plate.w, plate.h)

locate() takes a NumPy array, locate_file() a file read as platelocate-batch reads it; both
give a Result whose to_dict() is the batch's JSON object for the photograph; locate_video()
yields one Result per analysed frame of a video. platelocate.dask runs locate_file over many
photographs on a Dask cluster.
"""

from ._platelocate import (
    Error,
    FileError,
    Plate,
    Rejected,
    Result,
    __version__,
    locate,
    locate_file,
    locate_video,
)

__all__ = [
    "Error",
    "FileError",
    "Plate",
    "Rejected",
    "Result",
    "__version__",
    "locate",
    "locate_file",
    "locate_video",
]
