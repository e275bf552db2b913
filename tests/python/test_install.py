"""cmake --install puts a package that imports from the prefix."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SAMPLE


def test_the_installed_package_imports_and_locates(tmp_path):
    build = os.environ.get("PLATELOCATE_BUILD_DIR")
    if not build:
        pytest.skip("PLATELOCATE_BUILD_DIR names no build")
    subprocess.run(["cmake", "--install", build, "--prefix", tmp_path], check=True,
                   capture_output=True)
    (package,) = tmp_path.glob("lib/python3*/*-packages/platelocate")
    assert {"__init__.py", "dask.py", "_platelocate.pyi", "py.typed"} <= {
        path.name for path in package.iterdir()}
    code = ("import platelocate, platelocate.dask, sys; "
            "print(platelocate.__file__); "
            "print(len(platelocate.locate_file(sys.argv[1]).plates))")
    environment = {**os.environ, "PYTHONPATH": str(package.parent)}
    done = subprocess.run([sys.executable, "-c", code, SAMPLE], env=environment,
                          capture_output=True, text=True, check=True, cwd=tmp_path)
    assert done.stdout.splitlines() == [str(package / "__init__.py"), "1"]
