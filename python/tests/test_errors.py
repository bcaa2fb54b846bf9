# SPDX-License-Identifier: BSD-2-Clause
"""Bad arguments raise ValueError, codec failures tq8.CodecError; no input
crashes."""

import ctypes
import os

import numpy as np
import pytest

import tq8


@pytest.mark.parametrize("warp", [0.1999, 5.001, -1.0, float("nan"), float("inf"), "fast", None])
def test_warp_outside_the_range(slots, warp):
    for call in (lambda: tq8.decode(slots, warp=warp), lambda: tq8.Decoder(warp=warp),
                 lambda: tq8.Decoder().set_warp(warp)):
        with pytest.raises(ValueError) as e:
            call()
        assert not isinstance(e.value, tq8.CodecError)
    if isinstance(warp, float) and warp == warp and abs(warp) != float("inf") and warp > 0:
        assert "0.2 .. 5.0" in str(e.value)


def test_warp_bounds_are_inclusive(slots):
    assert len(tq8.decode(slots, warp=0.2)) < len(tq8.decode(slots, warp=5.0))


@pytest.mark.parametrize("frames", [-1, 2.5, "3", 2**31, True])
def test_bad_comfort_noise(slots, frames):
    with pytest.raises(ValueError):
        tq8.decode(slots, comfort_noise=frames)
    with pytest.raises(ValueError):
        tq8.Decoder().comfort_noise(frames)


@pytest.mark.parametrize("enhance", [1, 0, "yes", None])
def test_enhance_takes_only_true_or_false(slots, enhance):
    for call in (lambda: tq8.decode(slots, enhance=enhance), lambda: tq8.Decoder(enhance=enhance)):
        with pytest.raises(ValueError, match="enhance must be True or False"):
            call()


@pytest.mark.parametrize("samples", [
    np.zeros(10, np.int32), np.zeros(10, np.uint8), np.zeros(10, np.complex64),
    np.array(["a", "b"]), np.array([object(), 1], dtype=object), np.zeros((4, 3, 2), np.int16),
    np.zeros((10, 0), np.int16), "speech", [[1, 2], [3]], [0, 32768], [-32769, 0], [True, False],
])
def test_bad_samples(samples):
    for call in (tq8.encode, tq8.trace, lambda s: tq8.Encoder().feed(s)):
        with pytest.raises(ValueError):
            call(samples)


@pytest.mark.parametrize("rate", [0, -8000, float("nan"), float("inf"), "fast", 1e-300, 1, 999.9, 384000.5,
                                  5e13, True])
def test_rates_outside_the_commands_range(rate):
    for samples in (np.zeros(1000, np.float32), np.zeros((1000, 2), np.int16)):
        with pytest.raises(ValueError, match="rate"):
            tq8.encode(samples, rate)


@pytest.mark.parametrize("shape, refused", [
    ((2, 8000), True), ((2, 2), True), ((1, 2), True),
    ((3, 2), False), ((8000, 2), False), ((0, 2), False), ((1, 1), False),
])
def test_channels_first_arrays_are_refused(shape, refused):
    # (n, channels) is the form; an array with no more frames than channels
    # is most likely (channels, n) and would be mixed down across time.
    samples = np.zeros(shape, np.int16)
    if refused:
        with pytest.raises(ValueError, match=r"\(channels, n\)"):
            tq8.encode(samples)
    else:
        assert len(tq8.encode(samples)) == -(-shape[0] // 180) * 6


def test_enormous_arrays_are_refused_without_copying():
    huge = np.broadcast_to(np.int16(0), (2**31,))
    with pytest.raises(ValueError, match="at most"):
        tq8.encode(huge)


def test_empty_inputs():
    assert tq8.encode(np.zeros(0, np.int16)) == b""
    assert tq8.encode(np.zeros((0, 2), np.float32), 44100) == b""
    assert len(tq8.trace(np.zeros(0, np.int16))) == 0
    assert tq8.decode(b"").shape == (0,)
    assert tq8.info(b"")["frames"] == 0
    e = tq8.Encoder()
    assert e.feed(np.zeros(0, np.int16)) == b"" and e.flush() == b""
    assert len(tq8.Decoder().feed(b"")) == 0


def test_views_and_layouts(speech_8k):
    x = speech_8k[:5000]
    assert tq8.encode(x[::-1]) == tq8.encode(x[::-1].copy())
    stereo = np.asfortranarray(np.stack([x, x[::-1]], axis=1))
    assert tq8.encode(stereo) == tq8.encode(np.ascontiguousarray(stereo))
    assert tq8.encode(list(x[:400])) == tq8.encode(x[:400])
    data = tq8.encode(x)
    np.testing.assert_array_equal(tq8.decode(bytearray(data)), tq8.decode(data))
    np.testing.assert_array_equal(tq8.decode(np.frombuffer(data, np.uint8)), tq8.decode(data))
    with pytest.raises(ValueError):
        tq8.decode(np.zeros(6, np.int16))


def test_random_slots_decode_without_crashing():
    rng = np.random.default_rng(5)
    for size in (1, 6, 601, 6000):
        data = rng.integers(0, 256, size, dtype=np.uint8).tobytes()
        for warp in (0.2, 1.0, 5.0):
            out = tq8.decode(data, warp=warp, comfort_noise=2)
            assert out.dtype == np.int16 and len(out) % 180 == 0
        tq8.info(data)


def test_loud_and_clipped_input():
    x = np.linspace(-4.0, 4.0, 3600, dtype=np.float32)
    assert tq8.encode(x) == tq8.encode(np.clip(x, -1.0, 32767 / 32768))


def test_unreadable_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        tq8.read_audio(tmp_path / "missing.wav")
    junk = tmp_path / "junk.wav"
    junk.write_bytes(b"not audio at all" * 10)
    with pytest.raises(ValueError, match="not a supported audio file"):
        tq8.encode_file(junk, tmp_path / "out.tqs")
    assert not (tmp_path / "out.tqs").exists()


def test_unwritable_output_is_named(tmp_path, speech_8k):
    # The message names the file asked for, not the temporary one beside it.
    src = tmp_path / "in.raw"
    np.asarray(speech_8k[:1800], np.int16).tofile(src)
    coded = tmp_path / "in.tqs"
    tq8.encode_file(src, coded)
    missing = tmp_path / "no such folder"
    for write in (lambda: tq8.encode_file(src, missing / "out.tqs"),
                  lambda: tq8.decode_file(coded, missing / "out.wav")):
        with pytest.raises(FileNotFoundError) as e:
            write()
        assert str(missing) in str(e.value) and ".tq8-" not in str(e.value)
    assert not missing.exists()


def test_codec_error_when_a_stream_cannot_open(speech_8k):
    # The host stand-in's allocator can be made to fail: the stream's open
    # then reports "Out of memory" through the provider's error text.
    host = ctypes.CDLL(os.path.join(os.path.dirname(tq8.__file__), "libplinth32.so"))
    host.plinth_mem_fail_after.argtypes = [ctypes.c_long]
    host.plinth_mem_fail_after(0)
    try:
        with pytest.raises(tq8.CodecError, match="Out of memory") as e:
            tq8.encode(speech_8k[:1000])
    finally:
        host.plinth_mem_fail_after(-1)
    assert isinstance(e.value, ValueError) and e.value.status == 6000
    assert tq8.encode(speech_8k[:1000])  # and it works again
