# SPDX-License-Identifier: BSD-2-Clause
"""encode_corpus on a LocalCluster of two worker processes."""

import csv

import pytest

pytest.importorskip("dask.distributed")

from dask.distributed import Client, LocalCluster  # noqa: E402

import tq8.dask  # noqa: E402
from conftest import run_tq8  # noqa: E402


def test_encode_corpus_on_two_workers(speech_dir, tmp_path):
    paths = sorted(speech_dir.glob("*.wav"))
    out = tmp_path / "coded"
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        rows = tq8.dask.encode_corpus(paths, out, client)
        workers = set(client.run(lambda: 1))
    assert len(workers) == 2
    assert [r["source"] for r in rows] == [str(p) for p in paths]
    for path, row in zip(paths, rows):
        cli = tmp_path / "cli.tqs"
        run_tq8("encode", str(path), str(cli))
        data = (out / (path.stem + ".tqs")).read_bytes()
        assert data == cli.read_bytes(), path.name
        assert row["frames"] == len(data) // 6
        assert row["voiced"] + row["mixed"] + row["unvoiced"] + row["silent"] == row["frames"]
        assert 0 < row["speech_seconds"] <= row["seconds"]
    with open(out / "summary.csv") as f:
        table = list(csv.DictReader(f))
    assert [int(r["frames"]) for r in table] == [r["frames"] for r in rows]
    assert list(table[0]) == tq8.dask.SUMMARY_COLUMNS


def test_colliding_names_are_refused(tmp_path):
    with pytest.raises(ValueError, match="same name"):
        tq8.dask.encode_corpus([tmp_path / "a/x.wav", tmp_path / "b/x.flac"], tmp_path, client=None)
