# SPDX-License-Identifier: BSD-2-Clause
"""Ogg TQ8 in the package: the command's bytes and samples, either kind
told by content, tags and length in info, damage warned of."""
import json
import warnings

import numpy as np
import pytest

import tq8
from conftest import run_tq8


def test_encode_file_equals_tq8_encode(speech_dir, tmp_path):
    src = speech_dir / "s1_44k.wav"
    want = tmp_path / "cli.tq8"
    run_tq8("encode", "--tag", "TITLE=One", "--tag", "ARTIST=\u00e9", str(src), str(want))
    got = tmp_path / "py.tq8"
    shown = tq8.encode_file(src, got, tags={"TITLE": "One", "ARTIST": "\u00e9"})
    assert got.read_bytes() == want.read_bytes()
    assert shown["container"] == "ogg" and shown["tags"] == ["TITLE=One", "ARTIST=\u00e9"]
    # By name, .tqs stays the slot file; container= overrides the name.
    tq8.encode_file(src, tmp_path / "py.tqs")
    run_tq8("encode", str(src), str(tmp_path / "cli.tqs"))
    assert (tmp_path / "py.tqs").read_bytes() == (tmp_path / "cli.tqs").read_bytes()
    tq8.encode_file(src, tmp_path / "forced.bin", container="ogg")
    assert (tmp_path / "forced.bin").read_bytes()[:4] == b"OggS"


def test_decode_and_info_equal_the_command(speech_dir, speech_8k, tmp_path):
    data = tq8.encode(speech_8k, container="ogg", tags={"COMMENT": "x = y"})
    path = tmp_path / "x.tq8"
    path.write_bytes(data)
    raw = tmp_path / "x.raw"
    run_tq8("decode", "--quiet", str(path), str(raw))
    want = np.frombuffer(raw.read_bytes(), "<i2")
    got = tq8.decode(data)
    np.testing.assert_array_equal(got, want)
    assert len(got) == len(speech_8k)
    # The same frames as .TQS decode to the same samples, trimmed as stated.
    run_tq8("convert", str(path), str(tmp_path / "x.tqs"))
    whole = tq8.decode((tmp_path / "x.tqs").read_bytes())
    np.testing.assert_array_equal(got, whole[tq8._tq8.ANALYSIS_DELAY:][:len(got)])
    # A Decoder fed in pieces, and decode_file, give the same samples.
    d = tq8.Decoder()
    pieces = [d.feed(data[k:k + 97]) for k in range(0, len(data), 97)] + [d.flush()]
    np.testing.assert_array_equal(np.concatenate(pieces), want)
    assert tq8.decode_file(path, tmp_path / "y.raw") == len(want)
    assert (tmp_path / "y.raw").read_bytes() == raw.read_bytes()
    # info: the keys and figures of tq8 info --json.
    cli = json.loads(run_tq8("info", "--json", str(path)).stdout)
    del cli["file"]
    got_info = tq8.info(data)
    assert set(got_info) == set(cli)
    for key, value in cli.items():
        assert got_info[key] == (pytest.approx(value, abs=1e-3) if isinstance(value, float) else value), key
    assert got_info["samples"] == len(speech_8k) and got_info["tags"] == ["COMMENT=x = y"]


def _pages(data: bytes):
    starts, at = [], 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        starts.append(at)
        n = data[at + 26]
        at += 27 + n + sum(data[at + 27:at + 27 + n])
    return starts


def test_damaged_and_cut_files_warn(speech_8k):
    data = tq8.encode(np.tile(speech_8k, 4), container="ogg")
    pages = _pages(data)
    assert len(pages) >= 5
    damaged = bytearray(data)
    damaged[pages[3] + 50] ^= 0x21
    with pytest.warns(RuntimeWarning, match="frames lost in 1 damaged page,"):
        out = tq8.decode(bytes(damaged))
    assert len(out) == len(speech_8k) * 4
    assert tq8.info(bytes(damaged))["damaged_pages"] == 1
    cut = data[:(pages[-1] + len(data)) // 2]
    with pytest.warns(RuntimeWarning, match="cut short"):
        short = tq8.decode(cut)
    assert 0 < len(short) < len(out)
    d = tq8.Decoder()
    with pytest.warns(RuntimeWarning, match="cut short"):
        streamed = np.concatenate([d.feed(cut), d.flush()])
    np.testing.assert_array_equal(streamed, short)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tq8.decode(data)  # a whole file warns of nothing


def test_refusals(speech_8k):
    data = tq8.encode(speech_8k[:8000], container="ogg")
    bad = bytearray(data)
    bad[28 + 8] = 2  # two channels in the identification header
    for call in (lambda: tq8.decode(bytes(bad)), lambda: tq8.info(bytes(bad)),
                 lambda: tq8.Decoder().feed(bytes(bad))):
        with pytest.raises(ValueError, match="identification header"):
            call()
    with pytest.raises(ValueError, match="container must be 'ogg' or 'tqs'"):
        tq8.encode(speech_8k[:800], container="wav")
    with pytest.raises(ValueError, match="tag is not NAME=VALUE"):
        tq8.encode(speech_8k[:800], container="ogg", tags={"A~B": "x"})
    with pytest.raises(ValueError, match="tags need container='ogg'"):
        tq8.encode(speech_8k[:800], tags={"TITLE": "x"})
