"""Runs on a local Dask cluster of two worker processes equal the batch's, a worker lost or not;
the README's snippet runs as a script."""

import json
import logging
import os
import re
import shutil
import signal
import subprocess
import sys

import pytest

import platelocate.dask
from conftest import SAMPLE, SOURCE_DIR, without

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None,
                                       scheduler_port=0, silence_logs=logging.CRITICAL)
    with cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def eu_run(photos, batch, tmp_path_factory):
    summary = tmp_path_factory.mktemp("summary") / "summary.json"
    lines = batch("--summary-json", summary, photos / "eu")
    return lines, summary.read_text()


def test_lines_and_summary_equal_the_batch(client, photos, eu_run):
    lines, summary = eu_run
    results = list(platelocate.dask.locate_files(client, photos / "eu", truth=True))
    assert [without(r, "ms") for r in results] == [without(line, "ms") for line in lines]
    expected = json.loads(summary)
    assert expected["truth_file_mismatches"] == 0 and expected["settings"] == {}
    assert platelocate.dask.summary(results, command_line=expected["command_line"]) == expected


def test_learned_lines_and_summary_equal_the_batch(client, photos, batch, tmp_path):
    model = SOURCE_DIR / "models" / "plates.onnx"
    if not model.exists():
        pytest.skip(f"{model} is absent")
    summary_file = tmp_path / "summary.json"
    keywords = {"method": "learned", "model": str(model), "min_score": 0.4}
    lines = batch("--method", "learned", "--model", model, "--min-score", "0.4",
                  "--summary-json", summary_file, photos / "us")
    results = list(platelocate.dask.locate_files(client, photos / "us", truth=True, **keywords))
    assert [without(r, "ms") for r in results] == [without(line, "ms") for line in lines]
    expected = json.loads(summary_file.read_text())
    assert len(expected["score_curve"]) == 9 and expected["min_score"] == 0.4
    assert platelocate.dask.summary(results, command_line=expected["command_line"],
                                    **keywords) == expected


def test_reading_lines_and_summary_equal_the_batch(client, photos, batch, tmp_path):
    reader = SOURCE_DIR / "tests" / "read" / "data" / "tiny_reader.onnx"
    summary_file = tmp_path / "summary.json"
    keywords = {"read": True, "reader_model": str(reader), "region": "br"}
    lines = batch("--read", "--reader-model", reader, "--region", "br", "--summary-json",
                  summary_file, photos / "br")
    results = list(platelocate.dask.locate_files(client, photos / "br", truth=True, **keywords))
    assert [without(r, "ms") for r in results] == [without(line, "ms") for line in lines]
    expected = json.loads(summary_file.read_text())
    assert "read_exactly_end_to_end" in expected and expected["region"] == "br"
    assert platelocate.dask.summary(results, command_line=expected["command_line"],
                                    **keywords) == expected


def test_failures_are_lines_and_bad_settings_raise_at_once(client, tmp_path):
    lines = list(platelocate.dask.locate_files(client, [tmp_path / "missing.jpg"]))
    assert lines == [{"file": str(tmp_path / "missing.jpg"), "error": "no such file"}]
    with pytest.raises(platelocate.Error, match="unknown setting 'nothing'"):
        platelocate.dask.locate_files(client, tmp_path, nothing=1)
    with pytest.raises(platelocate.Error, match="without ground truth"):
        platelocate.dask.summary([{"file": "a.jpg", "width": 1, "height": 1, "plates": []}])


def test_summary_counts_photographs_without_ground_truth(batch, tmp_path):
    (tmp_path / "lone.jpg").write_bytes(SAMPLE.read_bytes())
    summary_file = tmp_path / "summary.json"
    lines = batch("--summary-json", summary_file, tmp_path / "lone.jpg")
    expected = json.loads(summary_file.read_text())
    assert expected["truth_files_missing"] == 1 and expected["method"] == "edges"
    assert platelocate.dask.summary(lines, command_line=expected["command_line"]) == expected


def test_a_worker_killed_mid_run_loses_no_photograph(client, photos, eu_run):
    lines, _ = eu_run
    paths = [line["file"] for line in lines] * 3
    workers = client.run(os.getpid)
    results = platelocate.dask.locate_files(client, paths, truth=True)
    received = [next(results) for _ in range(5)]
    # the photographs not yet received are being located, or wait on a worker to be fetched
    victim = max(workers, key=lambda w: len(client.processing()[w]) + len(client.has_what()[w]))
    assert client.processing()[victim] or client.has_what()[victim]
    os.kill(workers[victim], signal.SIGKILL)
    received += list(results)
    assert [without(r, "ms") for r in received] == [without(line, "ms") for line in lines] * 3


def test_a_folder_with_a_video_gives_its_frames_as_the_batch_does(client, clip, batch, tmp_path):
    folder = tmp_path / "inputs"
    folder.mkdir()
    shutil.copy(SAMPLE, folder / "a.jpg")
    shutil.copy(clip, folder / "b.mkv")
    shutil.copy(SAMPLE, folder / "c.jpg")
    summary_file = tmp_path / "summary.json"
    lines = batch("--every", "3", "--summary-json", summary_file, folder)
    assert [line.get("frame") for line in lines] == [None, 0, 3, 6, 9, None]
    futures = platelocate.dask.submit_files(client, folder, truth=True, every=3)
    assert len(futures) == 3 and all(isinstance(f, distributed.Future) for f in futures)
    results = list(platelocate.dask.lines(futures))
    assert [without(r, "ms") for r in results] == [without(line, "ms") for line in lines]
    expected = json.loads(summary_file.read_text())
    assert expected["video_frames"] == 4
    assert platelocate.dask.summary(results, command_line=expected["command_line"]) == expected


def test_dask_progress_follows_the_futures(client, capsys):
    futures = platelocate.dask.submit_files(client, [SAMPLE] * 4)
    distributed.progress(futures, notebook=False)
    assert re.search(r"100% Completed", capsys.readouterr().out)
    assert [len(future.result()) for future in futures] == [1] * 4


def test_results_come_back_from_a_task(client):
    here = platelocate.locate_file(SAMPLE, truth=True)
    there = client.submit(platelocate.locate_file, SAMPLE, truth=True, pure=False).result()
    assert there == here and without(there.to_dict(), "ms") == without(here.to_dict(), "ms")
    with pytest.raises(FileNotFoundError) as caught:
        client.submit(platelocate.locate_file, SAMPLE.parent / "missing.jpg", pure=False).result()
    assert isinstance(caught.value, platelocate.FileError)
    assert caught.value.filename == str(SAMPLE.parent / "missing.jpg")


def _learned_line(found, matched):
    return {"file": "a.jpg", "method": "learned", "width": 10, "height": 10, "plates": [],
            "rejected": [], "truth": [], "by_min_score": {"found": [found] * 9,
                                                          "matched_iou50": [matched] * 9}}


@pytest.mark.parametrize("found, matched, error", [
    (2**31, 2**31 - 1, None),
    (2**61, 2**60, None),
    (2**62, 0, "the lines' counts add up to more than 64 bits hold"),
    (2**63, 0, "a count 9223372036854775808 is out of range"),
    (-1, 0, "a count -1 is out of range"),
    (True, 0, "a count is no whole number"),
])
def test_summary_adds_the_lines_counts_in_64_bits(found, matched, error):
    lines = [_learned_line(found, matched), _learned_line(found, matched)]
    if error:
        with pytest.raises(platelocate.Error, match=re.escape(error)):
            platelocate.dask.summary(lines, method="learned", model="plates.onnx")
        return
    summary = platelocate.dask.summary(lines, method="learned", model="plates.onnx")
    assert [point["found_plates"] for point in summary["score_curve"]] == [2 * found] * 9
    assert summary["score_curve"][0]["precision_iou50"] == pytest.approx(matched / found)


def _readme_snippet() -> str:
    readme = (SOURCE_DIR / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", readme, re.DOTALL)
    (snippet,) = [block for block in blocks if "platelocate.dask.locate_files" in block]
    return snippet


def test_the_readme_snippet_runs_as_a_script_on_a_local_cluster(tmp_path, photos, batch):
    lines = batch(photos / "eu")
    script = tmp_path / "locate_all.py"
    script.write_text(_readme_snippet())
    # two worker processes: the cluster takes one per core it may use
    cores = sorted(os.sched_getaffinity(0))[:2]
    done = subprocess.run([sys.executable, script, "local", photos / "eu"], capture_output=True,
                          text=True, timeout=120, check=False, cwd=tmp_path,
                          preexec_fn=lambda: os.sched_setaffinity(0, cores))
    assert done.returncode == 0, done.stderr[-2000:]
    assert [without(json.loads(line), "ms") for line in done.stdout.splitlines()] == \
        [without(line, "ms") for line in lines]
