"""The exceptions of platelocate, which the compiled module raises."""

import builtins
import errno
from typing import Optional


class Error(ValueError):
    """A photograph, an array, an argument or a setting that platelocate cannot use."""

    __module__ = "platelocate"


class FileError(OSError, Error):
    """A file that cannot be used: missing, unreadable, damaged, too large, an unsupported
    format, or its ground truth; an Error and an OSError.

    str() is the reason, as the batch's "error" field gives it (also in strerror); filename names
    the file, and errno is the system's error number when the file could not be opened (None
    otherwise), with the OSError subclass of that number: FileNotFoundError for a missing file,
    NotADirectoryError, IsADirectoryError, PermissionError.
    """

    __module__ = "platelocate"

    def __str__(self) -> str:
        return self.strerror if self.strerror is not None else super().__str__()


class FileNotFoundError(FileError, builtins.FileNotFoundError):
    """A file that does not exist: a FileError and a FileNotFoundError."""

    __module__ = "platelocate"


class NotADirectoryError(FileError, builtins.NotADirectoryError):
    """A path through a file that is not a folder: a FileError and a NotADirectoryError."""

    __module__ = "platelocate"


class IsADirectoryError(FileError, builtins.IsADirectoryError):
    """A folder given as a file: a FileError and an IsADirectoryError."""

    __module__ = "platelocate"


class PermissionError(FileError, builtins.PermissionError):
    """A file that may not be read: a FileError and a PermissionError."""

    __module__ = "platelocate"


_BY_ERRNO = {
    errno.ENOENT: FileNotFoundError,
    errno.ENOTDIR: NotADirectoryError,
    errno.EISDIR: IsADirectoryError,
    errno.EACCES: PermissionError,
    errno.EPERM: PermissionError,
}


def file_error(code: int, reason: str, filename: Optional[str]) -> FileError:
    """The FileError of a file, of the subclass that the system's error number names (code 0:
    none)."""
    return _BY_ERRNO.get(code, FileError)(code or None, reason, filename)
