# SPDX-License-Identifier: BSD-2-Clause
"""Corpus-scale encoding on a dask.distributed cluster.

    from dask.distributed import Client, LocalCluster
    import tq8.dask

    with LocalCluster(n_workers=4) as cluster, Client(cluster) as client:
        table = tq8.dask.encode_corpus(paths, "coded/", client)

Each file is one task: a worker reads it, encodes it as ``tq8 encode`` does
and writes ``<stem>.tqs`` into the output folder, which every worker must
reach (a shared file system on a real cluster). The summary table comes
back to the caller and is also written as ``summary.csv`` beside the files.
"""

from __future__ import annotations

import csv
import os
from typing import Any, Dict, Iterable, List, Union

import tq8

PathLike = Union[str, "os.PathLike[str]"]

#: Columns of the summary table, in order.
SUMMARY_COLUMNS = ["source", "output", "frames", "seconds", "speech_seconds", "voiced", "mixed",
                   "unvoiced", "silent", "frame_bits", "bit_rate"]


def encode_one(src: str, dst: str) -> Dict[str, Any]:
    """Encodes one file (the task run on a worker); returns its summary row.

    ``speech_seconds`` counts the frames that are not silent.
    """
    summary = tq8.encode_file(src, dst)
    voiced, mixed, unvoiced, silent = summary["classes"]
    return {
        "source": src,
        "output": dst,
        "frames": summary["frames"],
        "seconds": summary["seconds"],
        "speech_seconds": (voiced + mixed + unvoiced) * tq8.FRAME_SAMPLES / tq8.SAMPLE_RATE,
        "voiced": voiced,
        "mixed": mixed,
        "unvoiced": unvoiced,
        "silent": silent,
        "frame_bits": summary["frame_bits"],
        "bit_rate": summary["bit_rate"],
    }


def encode_corpus(paths: Iterable[PathLike], out_dir: PathLike, client: Any,
                  summary_name: str = "summary.csv") -> List[Dict[str, Any]]:
    """Encodes every file of ``paths`` on the cluster behind ``client``.

    Writes ``out_dir/<stem>.tqs`` for each input (byte-identical to
    ``tq8 encode``) and ``out_dir/summary_name``, a CSV table with the
    columns of :data:`SUMMARY_COLUMNS`. Returns the table as a list of
    dicts in the order of ``paths``. Raises ValueError when two inputs
    would write the same output; a failing file raises its error here.
    """
    sources = [os.path.abspath(os.fspath(p)) for p in paths]
    out = os.path.abspath(os.fspath(out_dir))
    os.makedirs(out, exist_ok=True)
    outputs = [os.path.join(out, os.path.splitext(os.path.basename(s))[0] + ".tqs") for s in sources]
    if len(set(outputs)) != len(outputs):
        raise ValueError("two inputs have the same name; their outputs would collide")
    futures = client.map(encode_one, sources, outputs, pure=False)
    rows: List[Dict[str, Any]] = client.gather(futures)
    with open(os.path.join(out, summary_name), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=SUMMARY_COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    return rows
