# SPDX-License-Identifier: BSD-2-Clause
"""Fixtures: the tq8 command to compare with, and speech files made at test
time with espeak-ng and sox (none are kept in the repository)."""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]

SENTENCES = [
    "The quick brown fox jumps over the lazy dog, and then it rests.",
    "Speech coding at twelve hundred bits per second keeps the voice intelligible.",
    "Seven silent frames, then a sudden shout!",
]


def tq8_command() -> str:
    path = os.environ.get("TQ8_BIN") or str(REPO / "build" / "release" / "tools" / "tq8" / "tq8")
    if not os.access(path, os.X_OK):
        pytest.skip(f"the tq8 command is not built ({path}); set TQ8_BIN")
    return path


@pytest.fixture(scope="session")
def tq8_bin() -> str:
    return tq8_command()


def run_tq8(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([tq8_command(), *args], check=True, capture_output=True)


def _make(cmd):
    subprocess.run(cmd, check=True, capture_output=True)


@pytest.fixture(scope="session")
def speech_dir(tmp_path_factory) -> Path:
    """Speech files: for each sentence an 8000 Hz mono and a 44100 Hz
    stereo WAV (the right channel delayed and quieter, so that the mixdown
    matters); one 44100 Hz FLAC, one 22050 Hz WAV as espeak-ng speaks it and
    one 8000 Hz .raw file."""
    for tool in ("espeak-ng", "sox"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed")
    d = tmp_path_factory.mktemp("speech")
    for i, text in enumerate(SENTENCES):
        voice = d / f"voice{i}.wav"
        _make(["espeak-ng", "-v", "en", "-s", str(150 + 20 * i), "-w", str(voice), text])
        _make(["sox", str(voice), "-r", "8000", "-c", "1", "-b", "16", str(d / f"s{i}_8k.wav")])
        right = d / f"right{i}.wav"
        _make(["sox", str(voice), str(right), "vol", "0.5", "pad", "0.013"])
        _make(["sox", "-M", str(voice), str(right), "-r", "44100", "-b", "16", str(d / f"s{i}_44k.wav")])
        voice.unlink()
        right.unlink()
    _make(["sox", str(d / "s0_44k.wav"), str(d / "s0_44k.flac")])
    _make(["espeak-ng", "-v", "en", "-w", str(d / "s0_22k.wav"), SENTENCES[0]])
    _make(["sox", str(d / "s0_8k.wav"), "-t", "raw", "-e", "signed", "-b", "16", "-L",
           str(d / "s0_8k.raw")])
    return d


@pytest.fixture(scope="session")
def speech_8k(speech_dir) -> np.ndarray:
    import tq8

    samples, rate = tq8.read_audio(speech_dir / "s0_8k.wav")
    assert rate == 8000
    return tq8.to_pcm8k(samples)


@pytest.fixture(scope="session")
def slots(speech_8k) -> bytes:
    import tq8

    return tq8.encode(speech_8k)
