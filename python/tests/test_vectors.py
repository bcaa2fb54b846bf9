# SPDX-License-Identifier: BSD-2-Clause
"""The test vectors (tests/vectors/vectors.txt) decoded by tq8.decode and
judged by tq8-compare, as scripts/run-vectors judges any decoder."""

import os
import subprocess

import numpy as np
import pytest

import tq8
from conftest import REPO

VECTORS = REPO / "tests" / "vectors"


def _vectors():
    rows = []
    for line in (VECTORS / "vectors.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, coded, warp, cn, expected = line.split()[:5]
            rows.append(pytest.param(coded, float(warp), int(cn), expected, id=name))
    return rows


@pytest.fixture(scope="session")
def compare_bin() -> str:
    path = os.environ.get("TQ8_COMPARE") or str(REPO / "build" / "release" / "tools" / "compare" / "tq8-compare")
    if not os.access(path, os.X_OK):
        pytest.skip(f"tq8-compare is not built ({path}); set TQ8_COMPARE")
    return path


@pytest.mark.parametrize("coded,warp,comfort,expected", _vectors())
def test_vector_conforms(compare_bin, tmp_path, coded, warp, comfort, expected):
    data = (VECTORS / coded).read_bytes()
    if "damaged" in coded or "truncated" in coded:
        # Damage is concealed or cut, and said.
        with pytest.warns(RuntimeWarning):
            pcm = tq8.decode(data, warp, comfort)
    else:
        pcm = tq8.decode(data, warp, comfort)
    out = tmp_path / "out.raw"
    np.asarray(pcm, dtype="<i2").tofile(out)
    verdict = subprocess.run([compare_bin, str(VECTORS / expected), str(out)], capture_output=True, text=True)
    assert verdict.returncode == 0, verdict.stdout + verdict.stderr
