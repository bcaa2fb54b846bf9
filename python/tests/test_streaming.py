# SPDX-License-Identifier: BSD-2-Clause
"""Streaming objects against one-shot calls, and coding from threads."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import tq8


def chunks(x, size):
    return [x[i:i + size] for i in range(0, len(x), size)]


@pytest.mark.parametrize("size", [1, 7, 179, 180, 181, 1000, None])
def test_encoder_pieces_equal_one_call(speech_8k, size):
    x = speech_8k[:4001]  # ends in a partial frame
    e = tq8.Encoder()
    out = b"".join(e.feed(c) for c in chunks(x, size or len(x))) + e.flush()
    assert out == tq8.encode(x)


@pytest.mark.parametrize("n", [0, 1, 179, 180, 181, 359, 360, 361, 180 * 256, 180 * 256 + 1])
def test_encoder_keeps_the_last_partial_frame(speech_8k, n):
    x = np.resize(speech_8k, n).astype(np.int16)
    e = tq8.Encoder()
    out = e.feed(x) + e.flush()
    assert len(out) == -(-n // 180) * 6
    assert out == tq8.encode(x)
    assert e.flush() == b""


def test_encoder_starts_over_after_flush(speech_8k):
    a, b = speech_8k[:1000], speech_8k[1000:3000]
    e = tq8.Encoder()
    first = e.feed(a) + e.flush()
    second = e.feed(b) + e.flush()
    assert (first, second) == (tq8.encode(a), tq8.encode(b))


@pytest.mark.parametrize("warp", [0.5, 1.0, 2.0])
@pytest.mark.parametrize("size", [1, 5, 6, 7, 600, None])
def test_decoder_pieces_equal_one_call(slots, warp, size):
    data = slots + b"\x03\x00"  # a partial slot at the end is never decoded
    d = tq8.Decoder(warp=warp)
    out = np.concatenate([d.feed(c) for c in chunks(data, size or len(data))])
    np.testing.assert_array_equal(out, tq8.decode(data, warp=warp))


def test_decoder_comfort_noise_and_warp_changes(slots):
    d = tq8.Decoder()
    d.comfort_noise(4)
    out = np.concatenate([d.feed(c) for c in chunks(slots, 17)])
    np.testing.assert_array_equal(out, tq8.decode(slots, comfort_noise=4))
    # A warp change applies from the next slot on: the first half at 1.0,
    # the second at 2.0 makes output between the two lengths.
    d = tq8.Decoder()
    half = len(slots) // 12 * 6
    first = d.feed(slots[:half])
    d.set_warp(2.0)
    second = d.feed(slots[half:])
    np.testing.assert_array_equal(first, tq8.decode(slots[:half])[:len(first)])
    assert len(tq8.decode(slots)) < len(first) + len(second) < len(tq8.decode(slots, warp=2.0))


def test_comfort_noise_beyond_what_one_run_holds(slots):
    # 6,000,000 frames are 2.16e9 bytes of samples, more than the memory
    # stream's 2**31-byte output queue holds at once.
    frames = 6_000_000
    d = tq8.Decoder()
    d.comfort_noise(frames)
    assert len(d.feed(b"")) == frames * 180
    np.testing.assert_array_equal(d.feed(slots)[-180:], tq8.decode(slots)[-180:])
    assert len(tq8.decode(b"", comfort_noise=frames)) == frames * 180


def test_threads_give_the_same_bytes(speech_8k, slots):
    inputs = [np.roll(speech_8k, 97 * i) for i in range(8)]
    want = [tq8.encode(x) for x in inputs]
    decoded = tq8.decode(slots, warp=1.3)
    with ThreadPoolExecutor(4) as pool:
        assert list(pool.map(tq8.encode, inputs)) == want
        for got in pool.map(lambda _: tq8.decode(slots, warp=1.3), range(8)):
            np.testing.assert_array_equal(got, decoded)
