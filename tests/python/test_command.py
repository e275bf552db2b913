"""python3 -m platelocate prints the lines of platelocate-batch, with its exit statuses."""

import json
import os
import subprocess
import sys

import pytest

from conftest import SAMPLE, SOURCE_DIR, batch_binary, without

MODEL = SOURCE_DIR / "models" / "plates.onnx"


def _run(command, *args):
    done = subprocess.run([*command, *map(str, args)], capture_output=True, text=True,
                          check=False)
    lines = [without(json.loads(line), "ms") for line in done.stdout.splitlines()]
    return done.returncode, lines, done.stderr


def _module(*args):
    return _run([sys.executable, "-m", "platelocate", "-j", "2"], *args)


# the inputs and options of each run, for the batch and the module alike
RUNS = {
    "a_photo_and_a_missing_one": lambda clip, tmp: [SAMPLE, tmp / "missing.jpg"],
    "settings_and_truth": lambda clip, tmp: ["--set", "roughCannyLow=120", "--truth", SAMPLE],
    "learned": lambda clip, tmp: ["--method", "learned", "--model", MODEL, "--min-score", "0.3",
                                  SAMPLE],
    "a_folder_with_a_video": lambda clip, tmp: ["--every", "4", "--start", "0.1", clip.parent],
}


@pytest.mark.parametrize("run", RUNS)
def test_lines_and_status_are_the_batch(run, clip, tmp_path):
    if not batch_binary().exists():
        pytest.skip(f"{batch_binary()} is not built")
    if run == "learned" and not MODEL.exists():
        pytest.skip(f"{MODEL} is absent")
    args = RUNS[run](clip, tmp_path)
    status, lines, _ = _run([batch_binary()], *args)
    assert lines, "the run must give lines"
    assert _module(*args)[:2] == (status, lines)


@pytest.mark.parametrize("args, status, message", [
    (["--set", "nothing=1", SAMPLE], 2,
     "unknown setting 'nothing' (platelocate-batch --help lists them)"),
    (["--set", "roughCannyLow", SAMPLE], 2, "--set wants NAME=VALUE, not 'roughCannyLow'"),
    (["--set", "roughCannyLow=1.5", SAMPLE], 2,
     "setting roughCannyLow is a whole number, not '1.5'"),
    (["--method", "magic", SAMPLE], 2, "--method wants edges or learned, not 'magic'"),
    (["--every", "0", SAMPLE], 2, "--every wants a whole number of at least 1, not '0'"),
    (["--min-score", "0.3", SAMPLE], 2, "--min-score goes with --method learned"),
    (["--method", "learned", "--model", "missing.onnx", SAMPLE], 2,
     "cannot load the model missing.onnx: no such file"),
    (["-"], 2, "give the paths themselves, not '-' (platelocate-batch reads a list on "
               "standard input)"),
    (["EMPTY"], 1, "no photographs"),
])
def test_bad_arguments_give_the_batch_message_and_status(tmp_path, args, status, message):
    (tmp_path / "empty").mkdir()
    args = [tmp_path / "empty" if arg == "EMPTY" else arg for arg in args]
    assert _module(*args) == (status, [], f"python3 -m platelocate: {message}\n")


def test_an_output_that_cannot_be_written_is_said_once():
    reader, writer = os.pipe()
    os.close(reader)
    done = subprocess.run([sys.executable, "-m", "platelocate", SAMPLE, SAMPLE], stdout=writer,
                          stderr=subprocess.PIPE, text=True, check=False)
    os.close(writer)
    assert (done.returncode, done.stderr) == (
        1, "python3 -m platelocate: could not write the results to standard output\n")
