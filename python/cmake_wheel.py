"""The build backend of pyproject.toml: `pip install .` builds the Python module with the
project's own CMake (Debian packages no CMake backend for pip) and installs a wheel of it.

The wheel holds the package platelocate as the build assembles it and, under the
environment's prefix, share/platelocate/plates.onnx and reader.onnx with their cards, where the
module looks for its default models. Nothing is downloaded. Settings (pip's --config-settings, -C):
  build-dir=DIR  build in DIR and keep it (a tree configured before is built as it is), in
                 place of a temporary folder; CMAKE_BUILD_PARALLEL_LEVEL sets the jobs.
"""

from __future__ import annotations

import base64
import hashlib
import importlib.machinery
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import tomllib
import zipfile
from pathlib import Path
from typing import Optional

SOURCE = Path(__file__).resolve().parent.parent
# the default models and their cards, installed beside the package's prefix
MODEL_FILES = ("plates.onnx", "MODEL.md", "reader.onnx", "READER.md")


def _project() -> dict:
    with open(SOURCE / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]


def _version() -> str:
    """The version of CMake's project(), the one place that holds it."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(platelocate VERSION ([0-9.]+)", text).group(1)


def _metadata() -> str:
    project = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {_version()}",
             f"Summary: {project['description']}",
             f"Requires-Python: {project['requires-python']}"]
    lines += [f"Requires-Dist: {requirement}" for requirement in project["dependencies"]]
    for extra, requirements in project["optional-dependencies"].items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"'
                  for requirement in requirements]
    return "\n".join(lines) + "\n"


def _tag() -> str:
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _build(build: Path) -> Path:
    """Configures (unless configured before) and builds the module in `build`; gives the
    folder of the assembled package."""
    if not (build / "CMakeCache.txt").exists():
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", SOURCE, "-B", build, *generator,
                        "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_INSTALL_PREFIX={sys.prefix}",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DPLATELOCATE_PYTHON=ON",
                        "-DPLATELOCATE_PREVIEWS=OFF", "-DPLATELOCATE_TESTS=OFF",
                        "-DPLATELOCATE_BENCH=OFF"], check=True)
    subprocess.run(["cmake", "--build", build, "--target", "platelocate_python"], check=True)
    package = build / "python" / "platelocate"
    # a tree configured for another interpreter holds a module this one cannot import
    if not any(package.glob(f"_platelocate{suffix}")
               for suffix in importlib.machinery.EXTENSION_SUFFIXES):
        raise RuntimeError(f"{build} holds no module for {sys.executable}")
    return package


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: Path, package: Path) -> str:
    name = f"platelocate-{_version()}"
    wheel = f"{name}-{_tag()}.whl"
    files = {f"platelocate/{path.name}": path.read_bytes()
             for path in sorted(package.iterdir()) if path.is_file()}
    for model in MODEL_FILES:
        if (SOURCE / "models" / model).exists():
            files[f"{name}.data/data/share/platelocate/{model}"] = \
                (SOURCE / "models" / model).read_bytes()
    info = f"{name}.dist-info"
    files[f"{info}/METADATA"] = _metadata().encode()
    files[f"{info}/WHEEL"] = ("Wheel-Version: 1.0\nGenerator: cmake_wheel\n"
                              f"Root-Is-Purelib: false\nTag: {_tag()}\n").encode()
    record = [_record_line(path, data) for path, data in files.items()]
    files[f"{info}/RECORD"] = ("\n".join(record + [f"{info}/RECORD,,"]) + "\n").encode()
    with zipfile.ZipFile(directory / wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in files.items():
            archive.writestr(path, data)
    return wheel


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> list[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    build_dir = (config_settings or {}).get("build-dir")
    with tempfile.TemporaryDirectory(prefix="platelocate-wheel-") as scratch:
        build = Path(build_dir).resolve() if build_dir else Path(scratch)
        return _write_wheel(Path(wheel_directory), _build(build))


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    """The files git tracks, with the metadata."""
    name = f"platelocate-{_version()}"
    tracked = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z"], capture_output=True,
                             check=True).stdout.split(b"\0")
    sdist = f"{name}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist, "w:gz") as archive:
        for path in filter(None, tracked):
            archive.add(SOURCE / os.fsdecode(path), f"{name}/{os.fsdecode(path)}",
                        recursive=False)
        info = tarfile.TarInfo(f"{name}/PKG-INFO")
        data = _metadata().encode()
        info.size = len(data)
        with tempfile.TemporaryFile() as file:
            file.write(data)
            file.seek(0)
            archive.addfile(info, file)
    return sdist
