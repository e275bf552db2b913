"""cmake --install puts a package that Debian's interpreter finds, which imports from the prefix
and finds the model installed beside it; pip installs it into a virtual environment; a copy
outside any installation finds no model of the source tree."""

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


def _cached(build: Path, name: str) -> str:
    cache = (build / "CMakeCache.txt").read_text()
    return re.search(rf"^{name}:[A-Z]+=(.*)$", cache, re.MULTILINE).group(1)


def _configured_model(build: Path) -> Path:
    """The model in the data folder of the prefix the build was configured for."""
    return Path(_cached(build, "CMAKE_INSTALL_PREFIX")) / "share" / "platelocate" / "plates.onnx"


def test_the_default_install_directory_is_on_debians_path(tmp_path):
    # a tree configured afresh, so that a value cached by an earlier version does not count
    build = tmp_path / "build"
    subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-DPLATELOCATE_TESTS=OFF",
                    "-DPLATELOCATE_BENCH=OFF", "-DPLATELOCATE_PREVIEWS=OFF"], check=True,
                   capture_output=True)
    directory = _cached(build, "PLATELOCATE_PYTHON_INSTALL_DIR")
    path = subprocess.run(["/usr/bin/python3", "-I", "-c", "import sys; print(*sys.path)"],
                          capture_output=True, text=True, check=True).stdout.split()
    for prefix in ("/usr/local", "/usr"):
        assert f"{prefix}/{directory}" in path


def test_the_installed_package_imports_locates_and_finds_its_model(tmp_path):
    build = _build()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   capture_output=True)
    package = prefix / _cached(build, "PLATELOCATE_PYTHON_INSTALL_DIR") / "platelocate"
    assert {"__init__.py", "__main__.py", "dask.py", "_platelocate.pyi", "py.typed"} <= {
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


def test_pip_installs_the_module_into_a_virtual_environment(tmp_path):
    build = _build()
    environment = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", environment],
                   check=True, capture_output=True)
    python = environment / "bin" / "python"
    # offline, from the tree the tests run in: nothing is downloaded, nothing built again
    done = subprocess.run([python, "-m", "pip", "install", "--no-index", "--config-settings",
                           f"build-dir={build}", SOURCE_DIR], capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stdout + done.stderr
    code = ("import platelocate, sys; print(platelocate.__file__); "
            "print(platelocate.locate_file(sys.argv[1]).plates[0].box); "
            "print(platelocate.Locator('learned').model if sys.argv[2] == 'True' else '')")
    model = (SOURCE_DIR / "models" / "plates.onnx").exists()
    environment_variables = {key: value for key, value in os.environ.items()
                             if key not in ("PYTHONPATH", "PLATELOCATE_MODEL")}
    done = subprocess.run([python, "-c", code, SAMPLE, str(model)], capture_output=True,
                          text=True, check=False, cwd=tmp_path, env=environment_variables)
    assert done.returncode == 0, done.stderr
    site = environment / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}"
    assert done.stdout.splitlines() == [
        str(site / "site-packages" / "platelocate" / "__init__.py"), "(341, 442, 116, 26)",
        str(environment / "share" / "platelocate" / "plates.onnx") if model else ""]
    done = subprocess.run([python, "-m", "platelocate", SAMPLE], capture_output=True, text=True,
                          check=False, cwd=tmp_path, env=environment_variables)
    assert done.returncode == 0 and len(done.stdout.splitlines()) == 1
    for name in ("reader.onnx", "READER.md"):
        assert (environment / "share" / "platelocate" / name).exists() == \
            (SOURCE_DIR / "models" / name).exists(), name
    subprocess.run([python, "-m", "pip", "uninstall", "--yes", "platelocate"], check=True,
                   capture_output=True)
    assert not (site / "site-packages" / "platelocate").exists()
    assert not (environment / "share" / "platelocate").exists()
