# SPDX-License-Identifier: BSD-2-Clause
"""python smoke_installed.py [--bundled]: a short check of an installed tq8
package, run from a folder with no build tree (scripts/test-python runs it
on the wheel installed alone and on the offline build): a tone encoded and
decoded, the version, and python -m tq8 encode, decode and info.

--bundled: the package is a repaired wheel, so the audio libraries loaded
must be its own copies (tq8.libs/) and the plug-in the one in the package,
not the build machine's."""

import importlib.metadata
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

import tq8

# Libraries the repaired wheel carries; the system's copies must stay unused.
BUNDLED = ("libsndfile", "libsoxr", "libogg", "libFLAC", "libvorbis", "libopus", "libmpg123", "libmp3lame",
           "libgomp")


def loaded_objects():
    with open("/proc/self/maps", encoding="utf-8") as f:
        return {line.split()[-1] for line in f if ".so" in line}


def main() -> None:
    package = os.path.dirname(tq8.__file__)
    assert tq8.__version__ == importlib.metadata.version("tq8"), tq8.__version__

    t = np.arange(8000) / 8000
    tone = (8000 * np.sin(2 * np.pi * 220 * t) * (0.5 + 0.5 * np.sin(2 * np.pi * 3 * t))).astype(np.int16)
    data = tq8.encode(tone)
    assert len(data) == -(-len(tone) // tq8.FRAME_SAMPLES) * tq8.SLOT_BYTES
    speech = tq8.decode(data)
    assert len(speech) == len(data) // tq8.SLOT_BYTES * tq8.FRAME_SAMPLES and np.abs(speech).max() > 1000
    ogg = tq8.encode(tone.astype(np.float32) / 32768, 8000, container="ogg")
    assert len(tq8.decode(ogg)) == len(tone)

    with tempfile.TemporaryDirectory() as d:
        src = os.path.join(d, "tone.wav")
        with wave.open(src, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(8000)
            w.writeframes(tone.astype("<i2").tobytes())
        for args in (["encode", src, "tone.tq8"], ["decode", "tone.tq8", "back.wav"]):
            subprocess.run([sys.executable, "-m", "tq8", *args], cwd=d, check=True)
        shown = subprocess.run([sys.executable, "-m", "tq8", "info", "tone.tq8"], cwd=d, check=True,
                               capture_output=True, text=True)
        assert json.loads(shown.stdout)["samples"] == len(tone), shown.stdout
        assert os.path.getsize(os.path.join(d, "back.wav")) == 44 + 2 * len(tone)
        refused = subprocess.run([sys.executable, "-m", "tq8", "decode", src, "x.wav"], cwd=d,
                                 capture_output=True, text=True)
        assert refused.returncode == 1 and "holds WAV" in refused.stderr, refused.stderr

    objects = loaded_objects()
    assert os.path.join(package, "tq8codec.so") in objects, "the plug-in is not the package's"
    if "--bundled" in sys.argv[1:]:
        foreign = sorted(o for o in objects if os.path.basename(o).startswith(BUNDLED)
                         and not o.startswith(os.path.dirname(package) + os.sep))
        assert not foreign, f"system libraries loaded instead of the wheel's: {foreign}"
    print(f"tq8 {tq8.__version__} from {package}: works")


if __name__ == "__main__":
    main()
