# SPDX-License-Identifier: BSD-2-Clause
"""The installed package as its users meet it: python -m tq8, and its types
under mypy --strict."""

import importlib.util
import json
import subprocess
import sys
import textwrap

import pytest

from conftest import run_tq8


def run_module(cwd, *args):
    # From a folder of its own, so that the installed package is the one run.
    return subprocess.run([sys.executable, "-m", "tq8", *args], cwd=cwd, capture_output=True, text=True)


def test_main_codes_as_the_command(speech_dir, tmp_path):
    src = str(speech_dir / "s0_44k.wav")
    for name in ("py.tq8", "py.tqs"):
        assert run_module(tmp_path, "encode", src, name).returncode == 0
        run_tq8("encode", src, str(tmp_path / ("cli" + name[2:])))
        assert (tmp_path / name).read_bytes() == (tmp_path / ("cli" + name[2:])).read_bytes(), name

    assert run_module(tmp_path, "decode", "py.tq8", "py.wav", "--warp", "1.5").returncode == 0
    run_tq8("decode", "--warp", "1.5", str(tmp_path / "cli.tq8"), str(tmp_path / "cli.wav"))
    assert (tmp_path / "py.wav").read_bytes() == (tmp_path / "cli.wav").read_bytes()
    assert run_module(tmp_path, "decode", "py.tq8", "py-enhanced.wav", "--enhance").returncode == 0
    run_tq8("decode", "--enhance", str(tmp_path / "cli.tq8"), str(tmp_path / "cli-enhanced.wav"))
    enhanced = (tmp_path / "py-enhanced.wav").read_bytes()
    assert enhanced == (tmp_path / "cli-enhanced.wav").read_bytes()
    assert run_module(tmp_path, "decode", "py.tq8", "py-plain.wav").returncode == 0
    assert enhanced != (tmp_path / "py-plain.wav").read_bytes()

    shown = run_module(tmp_path, "info", "py.tq8", "py.tqs")
    assert shown.returncode == 0
    got = [json.loads(line) for line in shown.stdout.splitlines()]
    want = [json.loads(run_tq8("info", "--json", name).stdout) for name in (str(tmp_path / "py.tq8"),
                                                                             str(tmp_path / "py.tqs"))]
    assert [g["file"] for g in got] == ["py.tq8", "py.tqs"]
    for g, w in zip(got, want):
        assert set(g) == set(w)
        for key in set(w) - {"file"}:
            assert g[key] == pytest.approx(w[key], abs=1e-3), key

    tagged = run_module(tmp_path, "encode", src, "tagged.tq8", "--tag", "TITLE=A b=c")
    assert tagged.returncode == 0
    assert json.loads(run_module(tmp_path, "info", "tagged.tq8").stdout)["tags"] == ["TITLE=A b=c"]


@pytest.mark.parametrize("args, status, message", [
    (["encode", "missing.wav", "x.tq8"], 1, "cannot open 'missing.wav': No such file"),
    (["decode", "missing.tq8", "x.wav"], 1, "cannot open 'missing.tq8': No such file"),
    (["info", "missing.tq8"], 1, "cannot open 'missing.tq8': No such file"),
    (["decode", "{speech}", "x.wav"], 1, "holds WAV"),
    (["decode", "{coded}", "x.mp3"], 1, "give an output ending in .wav or .raw"),
    (["decode", "{coded}", "x.wav", "--warp", "9"], 1, "warp"),
    (["encode", "{speech}", "x.tq8", "--tag", "NOEQUALS"], 1, "NAME=VALUE"),
    (["encode", "{speech}", "x.tqs", "--tag", "A=b"], 1, "tags need container='ogg'"),
    ([], 2, "required: COMMAND"),
    (["play", "x.tq8"], 2, "invalid choice"),
    (["decode", "{coded}", "x.wav", "--warp", "fast"], 2, "invalid float value"),
])
def test_main_refuses_bad_input(speech_dir, slots, tmp_path, args, status, message):
    coded = tmp_path / "coded.tqs"
    coded.write_bytes(slots)
    names = {"speech": str(speech_dir / "s0_8k.wav"), "coded": str(coded)}
    result = run_module(tmp_path, *[a.format(**names) for a in args])
    assert result.returncode == status
    assert message in result.stderr
    assert result.stdout == ""
    assert not (tmp_path / "x.wav").exists() and not (tmp_path / "x.tq8").exists()


def test_main_version(tmp_path):
    result = run_module(tmp_path, "--version")
    assert result.returncode == 0
    assert result.stdout.strip() == run_tq8("--version").stdout.decode().splitlines()[0]


CONSUMER = """
    from typing import Dict, Optional, Tuple

    import numpy as np
    import numpy.typing as npt

    import tq8


    def round_trip(path: str) -> Tuple[bytes, npt.NDArray[np.int16]]:
        samples, rate = tq8.read_audio(path)
        data: bytes = tq8.encode(samples, rate, container="ogg", tags={"TITLE": "t"})
        encoder = tq8.Encoder()
        slots = encoder.feed(samples) + encoder.flush()
        decoder = tq8.Decoder(1.5, enhance=True, loss=2.0, seed=7)
        speech: npt.NDArray[np.int16] = np.concatenate([decoder.feed(slots), decoder.flush()])
        counts: Dict[str, int] = decoder.channel_counts
        frames: int = tq8.info(data)["frames"] + counts["lost"] + tq8.SAMPLE_RATE
        version: str = tq8.__version__
        try:
            tq8.decode(data, warp=2.0, comfort_noise=frames, enhance=False)
        except tq8.CodecError as e:
            status: Optional[int] = e.status
            print(version, status)
        return data, speech


    class ReadError(tq8.CodecError):  # a consumer's own error over the package's
        pass
"""


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_types_check_under_mypy_strict(tmp_path):
    # The installed package checks clean, its annotations against the
    # extension's stubs; a consumer of the public interface passes and one
    # that misuses it fails, so the types are seen (not taken as Any: the
    # consumer's error class and the misused status need the stubs).
    def mypy(*args):
        return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                               *args], cwd=tmp_path, capture_output=True, text=True)

    package = mypy("-p", "tq8")
    assert package.returncode == 0, package.stdout + package.stderr
    (tmp_path / "good.py").write_text(textwrap.dedent(CONSUMER))
    good = mypy("good.py")
    assert good.returncode == 0, good.stdout + good.stderr
    (tmp_path / "bad.py").write_text("import tq8\n\nn: int = tq8.encode([0] * 180)\ntq8.decode(b'', warp='fast')\n"
                                     "s: str = tq8.CodecError('x').status\ntq8.Decoder(enhance='yes')\n")
    bad = mypy("bad.py")
    assert bad.returncode == 1
    for line, error in [(3, 'Incompatible types in assignment (expression has type "bytes"'),
                        (4, 'Argument "warp" to "decode" has incompatible type "str"'),
                        (5, 'Incompatible types in assignment (expression has type "int | None"'),
                        (6, 'Argument "enhance" to "Decoder" has incompatible type "str"')]:
        assert f"bad.py:{line}: error: {error}" in bad.stdout, bad.stdout
