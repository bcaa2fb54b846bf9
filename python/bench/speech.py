# SPDX-License-Identifier: BSD-2-Clause
"""Speech for the benchmarks: sentences spoken by espeak-ng at 8000 Hz."""

import os
import subprocess
import tempfile

import numpy as np

import tq8

TEXT = ("Low bit rate speech coding keeps a voice intelligible at twelve hundred bits "
        "per second. The encoder estimates pitch, voicing and a spectral envelope for "
        "every frame, and the decoder resynthesizes harmonics and shaped noise.")


def spoken(seconds: float, voice_speed: int = 160) -> np.ndarray:
    """About `seconds` of int16 speech at 8000 Hz (one sentence repeated)."""
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, "s.wav")
        subprocess.run(["espeak-ng", "-s", str(voice_speed), "-w", wav, TEXT], check=True,
                       capture_output=True)
        pcm = tq8.to_pcm8k(*tq8.read_audio(wav))
    reps = int(np.ceil(seconds * tq8.SAMPLE_RATE / len(pcm)))
    return np.tile(pcm, reps)[: int(seconds * tq8.SAMPLE_RATE)]
