# SPDX-License-Identifier: BSD-2-Clause
"""The lossy-channel options of decode and Decoder, and Decoder.conceal."""

import numpy as np
import pytest

import tq8
from conftest import run_tq8

FRAME = tq8.FRAME_SAMPLES
SLOT = tq8.SLOT_BYTES


@pytest.mark.parametrize("options", [
    {}, {"loss": 0}, {"ber": 0}, {"loss": 0, "ber": 0, "seed": 5}, {"conceal": "none"},
    {"guard": True},  # clean speech never trips the guard
    {"loss_pattern": [0] * 40},
])
def test_clear_channel_is_a_plain_decode(slots, options):
    assert tq8.decode(slots, **options).tobytes() == tq8.decode(slots).tobytes()


def test_a_seed_repeats_its_run(slots):
    a = tq8.decode(slots, loss=10, burst=3, ber=1, seed=7)
    assert a.tobytes() == tq8.decode(slots, loss=10, burst=3, ber=1, seed=7).tobytes()
    assert a.tobytes() != tq8.decode(slots, loss=10, burst=3, ber=1, seed=8).tobytes()
    assert a.tobytes() != tq8.decode(slots).tobytes()
    assert len(a) == len(tq8.decode(slots))  # a lost slot still takes a frame


def test_pattern_conceal_and_streaming_agree(slots, tmp_path):
    n = len(slots) // SLOT
    pattern = np.zeros(n, dtype=np.uint8)
    pattern[20:23] = 1
    pattern[60] = 1
    whole = tq8.decode(slots, loss_pattern=pattern)
    # The same pattern from a file, one 0 or 1 per line.
    path = tmp_path / "pattern.txt"
    path.write_text("\n".join(str(int(v)) for v in pattern) + "\n")
    assert tq8.decode(slots, loss_pattern=path).tobytes() == whole.tobytes()
    # A Decoder told of the missing slots gives the same samples.
    d = tq8.Decoder()
    parts = [d.feed(slots[:20 * SLOT]), d.conceal(3), d.feed(slots[23 * SLOT:60 * SLOT]),
             d.conceal(1), d.feed(slots[61 * SLOT:])]
    assert np.concatenate(parts).tobytes() == whole.tobytes()
    assert d.channel_counts["concealed"] == 4
    # Silence substitution differs from repetition only around the gaps.
    silent = tq8.decode(slots, loss_pattern=pattern, conceal="none")
    clean = tq8.decode(slots)
    assert silent[:20 * FRAME].tobytes() == clean[:20 * FRAME].tobytes()
    assert silent[20 * FRAME:23 * FRAME].tobytes() != whole[20 * FRAME:23 * FRAME].tobytes()


@pytest.mark.parametrize("size", [1, 5, 6, 7, 1000])
def test_decoder_pieces_with_a_channel_equal_one_call(slots, size):
    options = {"loss": 5, "burst": 2, "ber": 0.5, "seed": 3}
    d = tq8.Decoder(**options)
    out = np.concatenate([d.feed(slots[i:i + size]) for i in range(0, len(slots), size)])
    assert out.tobytes() == tq8.decode(slots, **options).tobytes()
    counts = d.channel_counts
    assert counts["slots"] == len(slots) // SLOT
    assert counts["concealed"] == counts["lost"] + counts["guarded"]


def test_conceal_before_any_slot_and_after_speech(slots):
    d = tq8.Decoder()
    first = d.conceal(2)  # no good slot yet: silent slots
    assert len(first) == 2 * FRAME
    d.feed(slots[:30 * SLOT])
    faded = d.conceal(10)
    assert len(faded) == 10 * FRAME
    level = [float(np.mean(faded[k * FRAME:(k + 1) * FRAME].astype(float) ** 2)) for k in range(10)]
    assert level[7] < level[0] / 30  # faded by some 15 dB, then the silent slot
    assert len(d.conceal(0)) == 0


@pytest.mark.parametrize("options", [
    {"loss": 100}, {"loss": -1}, {"loss": 60}, {"loss": 5, "burst": 0.5}, {"ber": 101},
    {"conceal": "silence"}, {"conceal": 1}, {"seed": -1}, {"seed": 2 ** 32}, {"seed": 1.5},
    {"seed": 2 ** 64}, {"seed": -2 ** 64},
    {"loss_pattern": [0, 2]}, {"loss_pattern": [[0, 1]]}, {"loss": "x"},
    {"loss": 50, "loss_pattern": []}, {"loss": 5, "loss_pattern": [0, 1]},
])
def test_bad_channel_options(slots, options):
    with pytest.raises(ValueError):
        tq8.decode(slots, **options)
    with pytest.raises(ValueError):
        tq8.Decoder(**options)


def test_a_pattern_of_no_entries_loses_nothing(slots):
    assert tq8.decode(slots, loss_pattern=[]).tobytes() == tq8.decode(slots).tobytes()


def test_bad_pattern_file_and_conceal_count(tmp_path):
    bad = tmp_path / "bad.txt"
    bad.write_text("0 1 x\n")
    with pytest.raises(ValueError):
        tq8.decode(b"", loss_pattern=bad)
    with pytest.raises(ValueError):
        tq8.decode(b"", loss_pattern=tmp_path / "missing.txt")
    empty = tmp_path / "empty.txt"
    empty.write_text(" \n")
    with pytest.raises(ValueError, match="holds no slot"):
        tq8.decode(b"", loss_pattern=empty)
    with pytest.raises(ValueError):
        tq8.Decoder().conceal(-1)
    with pytest.raises(ValueError):
        tq8.Decoder().conceal(1.0)


@pytest.mark.parametrize("args, options", [
    (["--loss", "5:2", "--seed", "3"], {"loss": 5, "burst": 2, "seed": 3}),
    (["--ber", "1"], {"ber": 1}),
    (["--loss", "5", "--seed", "4294967295"], {"loss": 5, "seed": 2 ** 32 - 1}),
    (["--ber", "0.5", "--guard", "off", "--conceal", "none", "--loss", "10"],
     {"ber": 0.5, "guard": False, "conceal": "none", "loss": 10}),
])
def test_channel_equals_tq8_decode(slots, tmp_path, args, options):
    tqs, raw = tmp_path / "in.tqs", tmp_path / "out.raw"
    tqs.write_bytes(slots)
    run_tq8("decode", str(tqs), str(raw), "--quiet", *args)
    assert tq8.decode(slots, **options).tobytes() == raw.read_bytes()
