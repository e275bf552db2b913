"""cmake --install puts a package that imports from the prefix and finds the model installed
beside it; a copy outside any installation finds no model of the source tree."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SAMPLE, SOURCE_DIR, batch_binary


def _build() -> Path:
    build = os.environ.get("PLATELOCATE_BUILD_DIR")
    if not build:
        pytest.skip("PLATELOCATE_BUILD_DIR names no build")
    return Path(build)


def _run_python(code: str, package: Path, cwd: Path, *args) -> subprocess.CompletedProcess:
    environment = {key: value for key, value in os.environ.items() if key != "PLATELOCATE_MODEL"}
    environment["PYTHONPATH"] = str(package.parent)
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], env=environment,
                          capture_output=True, text=True, check=False, cwd=cwd)


def _configured_model(build: Path) -> Path:
    """The model in the data folder of the prefix the build was configured for."""
    cache = (build / "CMakeCache.txt").read_text()
    prefix = re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", cache, re.MULTILINE).group(1)
    return Path(prefix) / "share" / "platelocate" / "plates.onnx"


def test_the_installed_package_imports_locates_and_finds_its_model(tmp_path):
    build = _build()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    (package,) = prefix.glob("lib/python3*/*-packages/platelocate")
    assert {"__init__.py", "dask.py", "_platelocate.pyi", "py.typed"} <= {
        path.name for path in package.iterdir()}
    code = ("import platelocate, platelocate.dask, sys; "
            "print(platelocate.__file__); "
            "print(len(platelocate.locate_file(sys.argv[1]).plates)); "
            "print(platelocate.Locator('learned').model)")
    done = _run_python(code, package, tmp_path, SAMPLE)
    assert done.returncode == 0, done.stderr
    expected = [str(package / "__init__.py"), "1"]
    if (SOURCE_DIR / "models" / "plates.onnx").exists():
        expected.append(str(prefix / "share" / "platelocate" / "plates.onnx"))
    else:
        expected = expected[:2]
    assert done.stdout.splitlines()[:len(expected)] == expected


def test_a_copy_outside_an_installation_has_no_default_model(tmp_path):
    build = _build()
    if not batch_binary().exists():
        pytest.skip(f"{batch_binary()} is not built")
    if _configured_model(build).exists():
        pytest.skip(f"{_configured_model(build)} is installed")
    package = tmp_path / "lib" / "platelocate"
    shutil.copytree(build / "python" / "platelocate", package)
    done = _run_python("import platelocate; platelocate.Locator('learned')", package, tmp_path)
    assert done.returncode == 1
    assert done.stderr.splitlines()[-1] == (
        "platelocate.FileError: no model for method='learned': give model=FILE or set "
        "PLATELOCATE_MODEL")
    program = tmp_path / "bin" / "platelocate-batch"
    program.parent.mkdir()
    shutil.copy(batch_binary(), program)
    environment = {key: value for key, value in os.environ.items() if key != "PLATELOCATE_MODEL"}
    done = subprocess.run([program, "--method", "learned", SAMPLE], env=environment,
                          capture_output=True, text=True, check=False)
    assert (done.returncode, done.stdout, done.stderr) == (
        2, "", "platelocate-batch: no model for --method learned: give --model FILE or set "
               "PLATELOCATE_MODEL\n")
