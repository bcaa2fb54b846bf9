# SPDX-License-Identifier: BSD-2-Clause
"""Byte identity with the tq8 command: encode, decode, info and trace."""

import csv
import importlib.metadata
import io
import json
import re

import struct
import subprocess

import numpy as np
import pytest

import tq8
from conftest import REPO, run_tq8, tq8_command


def test_version_is_the_projects_and_the_commands():
    # The extension's, the installed package's metadata and the command's.
    cmake = re.search(r"^project\(tq8 VERSION ([0-9.]+)", (REPO / "CMakeLists.txt").read_text(), re.M)
    assert tq8.__version__ == cmake.group(1)
    assert importlib.metadata.version("tq8") == tq8.__version__
    assert run_tq8("--version").stdout.decode().splitlines()[0] == "tq8 " + tq8.__version__


@pytest.mark.parametrize("name", ["s0_8k.wav", "s1_8k.wav", "s0_44k.wav", "s1_44k.wav",
                                  "s2_44k.wav", "s0_44k.flac", "s0_22k.wav", "s0_8k.raw"])
def test_encode_equals_tq8_encode(speech_dir, tmp_path, name):
    src = speech_dir / name
    expected = tmp_path / "cli.tqs"
    run_tq8("encode", str(src), str(expected))
    want = expected.read_bytes()
    assert tq8.encode(*tq8.read_audio(src)) == want
    out = tmp_path / "py.tqs"
    summary = tq8.encode_file(src, out)
    assert out.read_bytes() == want
    assert summary["frames"] == len(want) // 6


def test_array_forms_give_the_same_bytes(speech_dir):
    # int16, float -1..1, float64 and identical channels are one signal.
    samples, rate = tq8.read_audio(speech_dir / "s0_44k.wav")
    left = samples[:, 0]
    want = tq8.encode(np.stack([left, left], axis=1), rate)
    assert tq8.encode(left, rate) == want
    assert tq8.encode(left.astype(np.float64), rate) == want
    floats, _ = tq8.read_audio(speech_dir / "s0_8k.wav")
    pcm = tq8.to_pcm8k(floats)
    assert tq8.encode(floats) == tq8.encode(pcm)
    assert tq8.encode(pcm.astype(np.float32) / 32768) == tq8.encode(pcm)
    assert tq8.encode(np.stack([pcm, pcm], axis=1)) == tq8.encode(pcm)
    # Big-endian int16 and a plain list of whole numbers are the same 16-bit
    # samples.
    assert tq8.encode(pcm.astype(">i2")) == tq8.encode(pcm)
    assert tq8.encode(np.stack([pcm, pcm], axis=1).astype(">i2"), 16000) == tq8.encode(pcm, 16000)
    assert tq8.encode(pcm.tolist()) == tq8.encode(pcm)


@pytest.mark.parametrize("name", ["s1_8k.wav", "s1_44k.wav"])
@pytest.mark.parametrize("warp,comfort", [(0.5, 0), (1.0, 0), (2.0, 0), (1.0, 3), (0.7, 2)])
def test_decode_equals_tq8_decode(speech_dir, tmp_path, name, warp, comfort):
    tqs = tmp_path / "in.tqs"
    run_tq8("encode", str(speech_dir / name), str(tqs))
    raw = tmp_path / "out.raw"
    run_tq8("decode", str(tqs), str(raw), "--warp", str(warp), "--comfort-noise", str(comfort))
    want = np.frombuffer(raw.read_bytes(), dtype="<i2")
    got = tq8.decode(tqs.read_bytes(), warp=warp, comfort_noise=comfort)
    assert got.dtype == np.int16
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("container", ["tqs", "tq8"])
@pytest.mark.parametrize("warp,comfort", [(1.0, 0), (1.5, 3), (0.6, 0)])
def test_enhance_equals_tq8_decode_enhance(speech_dir, tmp_path, container, warp, comfort):
    # Both settings against the command, for either container; the
    # streaming Decoder fed in pieces gives the same samples.
    coded = tmp_path / f"in.{container}"
    run_tq8("encode", str(speech_dir / "s1_44k.wav"), str(coded))
    data = coded.read_bytes()
    got = {}
    for enhance in (False, True):
        raw = tmp_path / f"out-{enhance}.raw"
        run_tq8("decode", *(["--enhance"] if enhance else []), str(coded), str(raw), "--warp", str(warp),
                "--comfort-noise", str(comfort))
        want = np.frombuffer(raw.read_bytes(), dtype="<i2")
        got[enhance] = tq8.decode(data, warp=warp, comfort_noise=comfort, enhance=enhance)
        np.testing.assert_array_equal(got[enhance], want, err_msg=f"enhance={enhance}")
        if comfort == 0:
            d = tq8.Decoder(warp, enhance=enhance)
            pieces = [d.feed(data[i:i + 611]) for i in range(0, len(data), 611)] + [d.flush()]
            np.testing.assert_array_equal(np.concatenate(pieces), want, err_msg=f"Decoder, enhance={enhance}")
    assert len(got[True]) == len(got[False])
    assert not np.array_equal(got[True], got[False])
    np.testing.assert_array_equal(tq8.decode(data, warp=warp, comfort_noise=comfort), got[False])


def _write_float_wav(path, samples, rate):
    """A 32-bit float WAV, which holds NaN and infinities as they are."""
    data = np.ascontiguousarray(samples, "<f4").tobytes()
    channels = samples.shape[1]
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * 4 * channels, 4 * channels, 32)
    path.write_bytes(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE"
                     + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


@pytest.mark.parametrize("rate, channels", [(8000, 1), (44100, 2)])
def test_nan_and_infinity_are_read_as_the_command_reads_them(speech_dir, tmp_path, rate, channels):
    # NaN as 0 and infinities as full scale, with a warning that counts them.
    samples, _ = tq8.read_audio(speech_dir / "s0_44k.wav")
    x = samples[:20000, :channels].copy()
    x[[100, 5000, 5001], 0] = [np.nan, np.inf, -np.inf]
    src = tmp_path / "x.wav"
    _write_float_wav(src, x, rate)
    cli = subprocess.run([tq8_command(), "encode", str(src), str(tmp_path / "x.tqs")], capture_output=True,
                         text=True, check=True)
    assert "held 3 samples that are not numbers" in cli.stderr
    with pytest.warns(RuntimeWarning, match="held 3 samples that are not numbers"):
        assert tq8.encode(*tq8.read_audio(src)) == (tmp_path / "x.tqs").read_bytes()


def _cut(src, dst, share=0.5):
    data = src.read_bytes()
    dst.write_bytes(data[:int(len(data) * share)])


@pytest.fixture(scope="session")
def odd_files(speech_dir, tmp_path_factory):
    """Inputs the command reads or refuses: cut FLAC, Ogg and WAV files,
    rates at and beyond its range, an empty file, a WAV without samples and
    one that is not audio."""
    d = tmp_path_factory.mktemp("odd")
    make = lambda *args: subprocess.run(["sox", *map(str, args)], check=True, capture_output=True)
    speech = speech_dir / "s0_44k.wav"
    make(speech, d / "whole.ogg")
    _cut(speech_dir / "s0_44k.flac", d / "cut.flac")
    _cut(d / "whole.ogg", d / "cut.ogg")
    _cut(speech, d / "cut.wav", 0.7)
    for rate in (999, 1000, 384000, 384001):
        make(speech, "-r", rate, d / f"{rate}hz.wav")
    make("-n", "-r", 8000, "-c", 1, "-b", 16, d / "no_samples.wav", "trim", 0, 0)
    (d / "empty.wav").write_bytes(b"")
    (d / "junk.wav").write_bytes(b"not audio at all" * 10)
    return d


@pytest.mark.parametrize("name", ["cut.flac", "cut.ogg", "cut.wav", "999hz.wav", "1000hz.wav", "384000hz.wav",
                                  "384001hz.wav", "no_samples.wav", "empty.wav", "junk.wav"])
def test_files_give_the_commands_result_or_error(odd_files, tmp_path, name):
    src = str(odd_files / name)
    expected = tmp_path / "cli.tqs"
    cli = subprocess.run([tq8_command(), "encode", "--quiet", src, str(expected)], capture_output=True, text=True)
    if cli.returncode == 0:
        assert tq8.encode(*tq8.read_audio(src)) == expected.read_bytes()
        tq8.encode_file(src, tmp_path / "py.tqs")
        assert (tmp_path / "py.tqs").read_bytes() == expected.read_bytes()
    else:
        message = cli.stderr.strip().splitlines()[-1]
        with pytest.raises(ValueError) as e:
            tq8.encode_file(src, tmp_path / "py.tqs")
        assert "tq8: " + str(e.value) == message
        assert not (tmp_path / "py.tqs").exists()


@pytest.fixture(scope="session")
def containers(speech_dir, tmp_path_factory):
    """Short speech in audio containers, each a file sox writes."""
    d = tmp_path_factory.mktemp("containers")
    for ext in ("wav", "flac", "aiff", "au", "ogg", "caf", "w64"):
        subprocess.run(["sox", str(speech_dir / "s0_8k.wav"), str(d / f"x.{ext}"), "trim", "0", "0.5"],
                       check=True, capture_output=True)
    return d


@pytest.mark.parametrize("ext", ["wav", "flac", "aiff", "au", "ogg", "caf", "w64"])
def test_audio_files_decode_as_the_command_decodes_them(containers, tmp_path, ext):
    # The command refuses an input that starts with an audio container's
    # header; decode, a Decoder fed byte by byte, and info refuse the same.
    src = containers / f"x.{ext}"
    data = src.read_bytes()
    raw = tmp_path / "out.raw"
    cli = subprocess.run([tq8_command(), "decode", "--quiet", str(src), str(raw)], capture_output=True, text=True)
    if cli.returncode == 0:
        np.testing.assert_array_equal(tq8.decode(data), np.frombuffer(raw.read_bytes(), "<i2"))
        return
    reason = cli.stderr.strip().split(": ")[-1]
    assert "audio, not .TQS slots" in reason
    d = tq8.Decoder()
    for call in (lambda: tq8.decode(data), lambda: [d.feed(data[k:k + 1]) for k in range(len(data))] + [d.flush()],
                 lambda: d.feed(data), lambda: tq8.info(data)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value).endswith(": " + reason)


def test_info_equals_tq8_info_json(tmp_path, slots):
    path = tmp_path / "x.tqs"
    damaged = slots + b"\xff\xff\xff\xff\xff\xff" + b"\x01\x02"  # bad padding, trailing bytes
    path.write_bytes(damaged)
    want = json.loads(run_tq8("info", str(path), "--json").stdout)
    got = tq8.info(damaged)
    del want["file"]  # the command names the file it read; bytes have no name
    assert set(got) == set(want)
    for key, value in want.items():
        assert got[key] == pytest.approx(value, abs=1e-3), key
    assert got["nonzero_padding_slots"] == 1 and got["trailing_bytes"] == 2


def test_trace_equals_tq8_trace_csv(speech_dir, tmp_path):
    src = speech_dir / "s2_44k.wav"
    out = tmp_path / "t.csv"
    run_tq8("trace", str(src), "--csv", str(out))
    rows = list(csv.DictReader(io.StringIO(out.read_text())))
    got = tq8.trace(*tq8.read_audio(src))
    assert len(got) == len(rows) == len(tq8.encode(*tq8.read_audio(src))) // 6
    k = np.arange(len(got))
    np.testing.assert_allclose(got["time"], (180 * k + 179 - 270) / 8000)
    # Every column but time, printed as tq8 prints it.
    formats = {"pitch": "%.4f", "pitch_hz": "%.2f", "pv": "%.4f", "res_energy": "%.6g",
               "energy": "%.6g", **{f"lpc{i}": "%.6f" for i in range(1, 11)}}
    columns = [c for c in rows[0] if c != "time"]
    assert set(columns) <= set(got.dtype.names)
    for c in columns:
        fmt = formats.get(c, "%s")
        printed = [fmt % (float(v) if fmt != "%s" else v) for v in got[c]]
        assert printed == [r[c] for r in rows], c
    assert set(got["class_name"]) <= set(tq8.CLASS_NAMES)


def test_encode_keeps_the_last_slot_after_256_whole_blocks(tmp_path, speech_8k):
    # A partial block right after 256 whole ones is where a driver that stops
    # at the encoder stream's first empty call loses the last slot.
    x = np.resize(speech_8k, 180 * 256 + 1).astype("<i2")
    src = tmp_path / "x.raw"
    x.tofile(src)
    run_tq8("encode", str(src), str(tmp_path / "x.tqs"))
    want = (tmp_path / "x.tqs").read_bytes()
    got = tq8.encode(x)
    assert len(got) == 257 * 6
    assert got == want
