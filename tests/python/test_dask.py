"""Runs on a local Dask cluster of two worker processes equal the batch's, a worker lost or not."""

import json
import logging
import os
import signal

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
