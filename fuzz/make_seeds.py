#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the seed corpora of the fuzz harnesses into fuzz/corpus/<harness>/.

Each seed follows its harness's input layout (see the comment at the top of
each harness source): a flags byte, the length of the operation list, the
operations, then the harness's data (".TQS" slots, ring bytes, a PCM
description or PCM). Run again after changing a layout; the files are small and
committed.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


# ---------------------------------------------------------------- frame bits

def pack_frame(cls, voicing=0, pitch=0, lsf=(0, 0, 0, 0, 0, 0), gain=0):
    """One frame in a 6-byte slot, least significant bit first."""
    fields = [(cls, 2)]
    if cls == 2:
        fields += [(lsf[0], 4), (lsf[1], 4), (gain, 5)]
    elif cls in (0, 1):
        if cls == 1:
            fields.append((voicing, 3))
        fields.append((pitch, 7))
        fields += [(v, 4) for v in lsf]
        fields.append((gain, 5))
    value, width = 0, 0
    for v, w in fields:
        value |= (v & ((1 << w) - 1)) << width
        width += w
    return value.to_bytes(6, "little")


def lcg_bytes(n, seed):
    out = bytearray()
    for _ in range(n):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(seed >> 24)
    return bytes(out)


def speech_like_slots(count, seed=1):
    """A plausible frame sequence: silence, an onset, voiced runs, unvoiced."""
    slots = []
    r = lcg_bytes(count * 8, seed)
    for i in range(count):
        phase = (i // 6) % 4
        b = r[i * 8:(i + 1) * 8]
        if phase == 0:
            slots.append(pack_frame(3))
        elif phase == 1:
            slots.append(pack_frame(2, lsf=(b[0] % 16, b[1] % 16), gain=b[2] % 32))
        elif phase == 2:
            slots.append(pack_frame(0, pitch=40 + b[0] % 60, lsf=tuple(x % 16 for x in b[1:7]),
                                    gain=10 + b[7] % 20))
        else:
            slots.append(pack_frame(1, voicing=b[0] % 8, pitch=b[1] % 128,
                                    lsf=tuple(x % 16 for x in b[2:8]), gain=b[0] % 32))
    return b"".join(slots)


def seed(flags, ops, data=b""):
    ops = bytes(ops)
    return bytes([flags]) + struct.pack("<H", len(ops)) + ops + bytes(data)


def u16(v):
    return list(struct.pack("<H", v & 0xFFFF))


def u32(v):
    return list(struct.pack("<I", v & 0xFFFFFFFF))


# ------------------------------------------------------ decoder stream seeds
# Operations (op % 10): 0 piece 1+b, 1 piece u16, 2 special piece, 3 warp
# from u32 bits, 4 warp from the interesting list, 5 comfort frames, 6 seek,
# 7 attribute b-4, 8 preference, 9 drain in frames of 360*(1+b%4).
W_02, W_BELOW_02, W_5, W_ABOVE_5, W_1, W_05 = 0, 1, 2, 3, 4, 5
W_15, W_2, W_INF, W_QNAN, W_SNAN, W_03, W_07 = 13, 14, 24, 26, 28, 8, 10


def piece(n):
    return [0, n - 1] if 1 <= n <= 256 else [1] + u16(n)


def warp(i):
    return [4, i]


def warp_bits(bits):
    return [3] + u32(bits)


def attrs(*numbers):
    out = []
    for n in numbers:
        out += [7, n + 4]
    return out


def decoder_seeds():
    speech = speech_like_slots(40)
    rnd = lcg_bytes(6 * 30, 7)
    yield "drain_warp1", seed(0, [9, 0], speech)
    yield "pieces_1_7_100", seed(0, piece(1) + piece(7) + piece(100) + piece(252) + [9, 1], speech)
    yield "warp_02", seed(0, warp(W_02) + [9, 3], speech)
    yield "warp_5_big_pieces", seed(0, warp(W_5) + [1] + u16(4096) + [1] + u16(8192), speech)
    yield "warp_out_of_range", seed(0, warp(W_BELOW_02) + piece(360) + warp(W_ABOVE_5) +
                                    piece(360) + warp(W_15) + [9, 0], speech)
    yield "warp_nan_inf", seed(0, warp(W_QNAN) + piece(720) + warp(W_SNAN) + piece(360) +
                               warp(W_INF) + piece(360) + warp_bits(0xFFC00001) + [9, 0], speech)
    yield "warp_changes", seed(0, warp(W_03) + piece(360) * 3 + warp(W_2) + piece(100) * 5 +
                               warp(W_07) + piece(360) * 3 + warp(W_05) + [9, 2], speech)
    yield "comfort_2", seed(0, piece(360) * 4 + [5, 2] + piece(360) * 6 + [9, 0], speech)
    yield "comfort_warp2", seed(0, warp(W_2) + piece(360) * 3 + [5, 3] + piece(200) * 8 + [9, 0],
                                speech)
    yield "comfort_before_decode", seed(0, [5, 4] + piece(360) * 5 + [9, 0], speech[:60])
    yield "comfort_negative", seed(0, [5, 200] + piece(360) * 2 + [5, 202] + piece(360), speech)
    yield "seek_600", seed(0, piece(100) + [6, 2, 100] + piece(360) + attrs(14, 15), speech)
    yield "seek_cancel", seed(0, piece(100) + [6, 2, 100, 6, 0] + piece(300) + attrs(14), speech)
    yield "seek_raw_negative", seed(0, piece(50) + [6, 1] + u32(0xFFFFFFF0) + piece(360) +
                                    attrs(14, 15), speech)
    yield "attributes", seed(0, attrs(*range(-4, 30)) + piece(360) + attrs(14, 15, 21, 22), speech)
    yield "preferences", seed(0, [8, 0] + u32(44100) + [8, 2] + u32(8) + [8, 4] + u32(2) +
                              [8, 1] + u32(5) + [8, 3] + u32(7) + attrs(18, 19, 20), speech[:60])
    yield "random_slots", seed(0, piece(7) * 10 + warp(W_15) + piece(1000) + [9, 0], rnd)
    yield "partial_slot_13", seed(0, piece(360) * 4 + attrs(14), speech[:13])
    yield "empty_input", seed(0, piece(10) + [2, 0, 2, 1] + attrs(14, 15), b"")
    yield "total_size_zero", seed(1 << 3, piece(360) + attrs(15), speech[:120])
    yield "total_size_word", seed(2 << 3, u32(240) + piece(360) * 3 + attrs(15), speech[:240])
    yield "second_stream", seed(0x20, piece(360) * 20 + warp(W_15) + piece(360) * 20, speech)
    yield "open_failures", seed(1, piece(360), speech[:30])
    yield "open_failure_in", seed(3, piece(360), speech[:30])
    yield "unusual_pieces", seed(0, sum([[2, i] for i in range(27)], []), speech)


# ---------------------------------------------------------- core decode seeds
# Operations (op % 12): 0 new ring (size selector, u16 start), 1 read
# position (u16, u8), 2 write position (u16, u8), 3/4 decode, 5 count (op
# bit 7: encoder handle), 6 skip (b < 200: b % 8, else u16), 7 warp (b odd:
# u32 bits, else interesting b >> 1), 8 comfort request, 9 poke a ring byte
# (u16 index, u8 value), 10 bad arguments (case b % 16), 11 stream-like
# decodes (1 + b % 8).

def ring(size_selector, *args, start=0):
    return [0, size_selector] + list(args) + u16(start)


def core_seeds():
    frames = b"".join([pack_frame(0, pitch=60, lsf=(1, 2, 3, 4, 5, 6), gain=20),
                       pack_frame(1, voicing=5, pitch=90, lsf=(7, 8, 9, 10, 11, 12), gain=25),
                       pack_frame(2, lsf=(5, 10), gain=17), pack_frame(3)])
    speech = speech_like_slots(24, 3)
    yield "stream_like_speech", seed(0, [11, 7] * 6, speech)
    yield "slot_each_class", seed(0, ring(0, 23) + [1] + u16(0) + [0, 2] + u16(23) + [7] +
                                  [3] * 4 + [5, 0x85] + [6, 2] + [6, 7], frames)
    # A ring of 24 bytes read across its end: the read position near the end,
    # the write position past the start.
    yield "wrapping_ring", seed(0, ring(0, 23, start=3) + [1] + u16(20) + [5, 2] + u16(10) +
                                [3] + [5] + [6, 3] + [3, 3, 3], frames)
    yield "size_zero", seed(0, ring(6) + [3, 5, 6, 1, 11, 0], frames)
    yield "size_one", seed(0, ring(0, 0) + [1] + u16(0) + [0, 2] + u16(0) + [7, 5, 6, 1, 3, 3],
                           b"\x03")
    yield "size_one_full_span", seed(0, ring(0, 0) + [1] + u16(0) + [1, 2] + u16(0) + [0, 5, 6, 3],
                                     b"\xff")
    yield "big_ring_zeros", seed(0, ring(5, *u16(8192)) + [2] + u16(8191) + [7, 5, 6, 250] +
                                 u16(1000) + [3], b"")
    yield "big_ring_silent", seed(0, ring(5, *u16(20000)) + [2] + u16(19999) + [7, 5, 3],
                                  b"\xff")
    yield "bad_positions", seed(0, [1] + u16(6) + [0, 3, 1] + u16(0) + [9, 3, 2] + u16(7) +
                                [0, 3, 2] + u16(1) + [250, 5, 6, 1], frames)
    yield "bad_arguments", seed(0, sum([[10, i] for i in range(32)], []), frames)
    yield "warp_sweep", seed(0, sum([[7, 2 * i, 11, 4] for i in range(31)], []), speech)
    yield "warp_raw_nan", seed(0, [7, 1] + u32(0x7FC00000) + [11, 3, 7, 1] + u32(0xFF800001) +
                               [11, 3, 7, 1] + u32(0x3F000000) + [11, 3], speech)
    yield "comfort", seed(0, [11, 3, 8, 11, 1, 8, 7, 28, 11, 7], speech)
    yield "comfort_warp5", seed(0, [7, 4, 11, 2, 8, 11, 7], speech)
    yield "poke_ring", seed(0, [9] + u16(0) + [0xff, 11, 2, 9] + u16(1) + [0x55, 11, 2], speech)
    for k in (0, 3, 9, 20, 40):
        yield f"create_failure_{k}", seed(0x80 | k, [11, 1], speech)


# ------------------------------------------------------- encoder stream seeds
# Operations (op % 6): 0 piece 1+b, 1 special piece, 2 attribute b-3, 3
# preference, 4 piece 6*(1+b%8), 5 repeated small pieces (1+b%13, 1+b%16
# calls). Description segments: kind, length (16 samples a unit), params:
# 0 raw, 1 silence, 2 DC, 3 square, 4 clicks, 5 sine, 6 noise, 7
# alternating, 8 ramp, 9 chirp, 10 overdriven sine, 11 repeat.
FULL_POS, FULL_NEG = 0, 1


def segment(kind, units, *params):
    return bytes([kind, units - 1] + list(params))


def encoder_seeds():
    six = [4, 0] * 4
    yield "silence", seed(0, six, segment(1, 200))
    yield "dc_full_positive", seed(0, six, segment(2, 200, FULL_POS))
    yield "dc_full_negative", seed(0, six, segment(2, 200, FULL_NEG))
    yield "square_full_scale_100hz", seed(0, six, segment(3, 200, 78, 40, FULL_POS))
    yield "square_full_scale_2khz", seed(0, six, segment(3, 200, 2, 1, FULL_NEG))
    yield "square_slow", seed(0, six, segment(3, 200, 255, 128, FULL_POS))
    yield "clicks", seed(0, six, segment(4, 200, 20, FULL_POS, 0))
    yield "clicks_negative_floor", seed(0, six, segment(4, 200, 2, FULL_NEG, 200))
    yield "sine_200hz", seed(0, six, segment(5, 200, 12, 120))
    yield "sine_full_scale", seed(0, six, segment(5, 200, 25, 255))
    yield "noise", seed(0, six, segment(6, 200, 5, 0, 2))
    yield "noise_full_scale", seed(0, six, segment(6, 200, 9, 0, 0))
    yield "alternating_full_scale", seed(0, six, segment(7, 200, FULL_POS))
    yield "ramp", seed(0, six, segment(8, 200, 0x20, 0x01))
    yield "chirp", seed(0, six, segment(9, 200, 5, 200, 100))
    yield "overdriven_sine", seed(0, six, segment(10, 200, 18, 40))
    yield "speech_like_mix", seed(0, six + [2, 20, 2, 17], segment(1, 30) + segment(9, 40, 7, 15, 60) +
                                  segment(11, 60, 80) + segment(6, 20, 1, 0, 4) + segment(1, 20) +
                                  segment(3, 30, 64, 32, FULL_POS) + segment(4, 20, 50, FULL_NEG, 0))
    yield "dc_then_silence", seed(0, six, segment(2, 100, FULL_POS) + segment(1, 100))
    yield "raw_pcm", seed(0x10, six, lcg_bytes(180 * 2 * 12, 5))
    yield "raw_pcm_odd_length", seed(0x30, [5, 5, 15] * 3, lcg_bytes(823, 9))
    yield "raw_820_bytes", seed(0x10, [4, 0] * 3, lcg_bytes(820, 11))
    yield "exactly_360", seed(0x10, [4, 1], lcg_bytes(360, 13))
    yield "pieces_and_attributes", seed(0, [0, 0, 2, 20, 1, 3, 2, 17, 1, 13, 2, 18, 3, 0] +
                                        u32(16000) + [2, 21, 3, 1] + u32(1),
                                        segment(5, 100, 30, 100))
    yield "total_size_zero", seed(1 << 2, six + [2, 18], segment(5, 50, 30, 100))
    yield "total_size_word", seed(2 << 2, u32(1640) + six + [2, 18], segment(5, 50, 30, 100))
    yield "open_failure", seed(2, six, segment(1, 20))
    yield "empty", seed(0, [1, 7, 2, 20, 2, 17], b"")


# -------------------------------------------------------- memory stream seeds
# Settings first: warp pick (odd: u32 bits follow, else interesting >> 1),
# comfort frames pick, request size pick (>= 36: u16 follows), total size
# pick, repeats, failing allocation. Operations (op % 8): 0 append 1+b, 1
# append u16, 2 append to a boundary -1/0/+1, 3 append nothing, 4 append
# 1+b%8 units, 5 run, 6 take, 7 run twice; bit 7: no run after an append.
MS_DECODER, MS_WARP, MS_COMFORT, MS_REPEAT, MS_OPEN_FAILURE = 1, 2, 4, 8, 16
NO_RUN = 0x80


MS_PIECES = [1, 2, 3, 5, 6, 7, 11, 12, 13, 179, 180, 359, 360, 361, 719, 720, 1536, 5760]
MS_COMFORT_FRAMES = [0, 1, 2, 3, 4, 7, 16, 40, -1, -2**31]


def ms_settings(warp=W_1, comfort=0, piece=1, total=0, repeats=1, fail=0):
    out = [warp << 1, MS_COMFORT_FRAMES.index(comfort)]
    out += [MS_PIECES.index(piece)] if piece in MS_PIECES else [2 * len(MS_PIECES)] + u16(piece - 1)
    return out + [total, repeats - 1, fail]


def ms_pcm(blocks, seed=1):
    """Speech-like PCM: a vowel-like buzz with a slow envelope, and noise."""
    import math
    r = lcg_bytes(blocks * 180, seed)
    out = bytearray()
    for i in range(blocks * 180):
        env = 0.5 + 0.5 * math.sin(2 * math.pi * i / 3000)
        v = env * (6000 * math.sin(2 * math.pi * 140 * i / 8000) +
                   2500 * math.sin(2 * math.pi * 420 * i / 8000)) + (r[i] - 128) * 8
        out += struct.pack("<h", max(-32768, min(32767, int(v))))
    return bytes(out)


def memory_stream_seeds():
    pcm = ms_pcm(12) + b"\x11\x22\x33"  # a partial block at the end
    slots = speech_like_slots(60) + b"\x01\x02\x03"  # and a partial slot
    # Encoder.
    yield "enc_one_piece", seed(0, ms_settings(piece=5760), pcm)
    yield "enc_bytes", seed(0, ms_settings(piece=1) + [0, 0] * 20 + [0, 200, 1] + u16(1000), pcm)
    yield "enc_boundaries", seed(0, ms_settings(piece=6) + [2, 0, 2, 1, 2, 2, 2, 0, 2, 2, 4, 1], pcm)
    yield "enc_no_runs_then_take", seed(0, ms_settings(piece=7) + [0x80, 100, 0x81] + u16(700) +
                                        [5, 6, 3, 7, 6, 0x84, 3, 5], pcm)
    yield "enc_piece_5000", seed(0, ms_settings(piece=5000) + [1] + u16(1080) + [6, 1] + u16(1), pcm)
    yield "enc_repeated", seed(MS_REPEAT, ms_settings(piece=13, repeats=5) + [4, 3, 6, 4, 7], pcm)
    yield "enc_empty", seed(0, ms_settings(piece=2) + [3, 5, 6], b"")
    yield "enc_open_failure", seed(MS_OPEN_FAILURE, ms_settings(fail=1) + [0, 50], pcm[:1000])
    # Decoder.
    yield "dec_one_piece", seed(MS_DECODER, ms_settings(piece=5760), slots)
    yield "dec_slot_pieces", seed(MS_DECODER, ms_settings(piece=1) + [0, 2, 0, 5, 0, 0, 3, 6] * 4,
                                  slots)
    yield "dec_boundaries", seed(MS_DECODER, ms_settings(piece=12) + [2, 0, 2, 1, 2, 2] * 5, slots)
    yield "dec_warp_02", seed(MS_DECODER | MS_WARP, ms_settings(warp=W_02, piece=7) + [4, 7] * 6,
                              slots)
    yield "dec_warp_5", seed(MS_DECODER | MS_WARP, ms_settings(warp=W_5, piece=359) + [0, 17] * 6,
                             slots)
    yield "dec_warp_nan", seed(MS_DECODER | MS_WARP, ms_settings(warp=W_QNAN) + [0, 40, 6], slots)
    yield "dec_comfort", seed(MS_DECODER | MS_COMFORT, ms_settings(comfort=3, piece=180) +
                              [3, 6, 0, 30, 6], slots)
    yield "dec_comfort_warp", seed(MS_DECODER | MS_WARP | MS_COMFORT,
                                   ms_settings(warp=W_15, comfort=7, piece=361) + [0x84, 2, 7, 0, 1],
                                   slots)
    yield "dec_comfort_no_input", seed(MS_DECODER | MS_COMFORT, ms_settings(comfort=16, piece=5) +
                                       [5, 6], b"")
    yield "dec_open_failure", seed(MS_DECODER | MS_OPEN_FAILURE, ms_settings(fail=2) + [0, 11],
                                   slots[:60])


# -------------------------------------------------------------- channel seeds
# Options first: loss pick, burst pick (>= 128: u16 follows), a binary
# pattern when flag bit 0 is set (u16 count, 8 entries a byte, a byte >= 240
# with u16 position for a bad entry), bit error pick (>= 128: u16 follows,
# odd scale 100 %, even 2 %), u32 seed, concealment pick. With flag bit 1
# the loss and pattern come as text (u8 length and characters, u16 length
# and characters) and the concealment's pick names it (0 "none", 1
# "repeat", 2 and up refused or odd names). Events (op % 4): 0 pass 1+b one by one, 1 pass 1+b in
# one call, 2 report 1+b%4 missing, 3 pass the rest.
CH_PATTERN, CH_TEXT, CH_CLEAN, CH_DECODE, CH_GUARD, CH_ODD, CH_NONE = 1, 2, 4, 8, 16, 32, 64
D_0, D_HALF, D_1, D_2, D_5, D_10, D_50, D_99, D_BELOW_100, D_100, D_ABOVE_100 = \
    0, 6, 7, 10, 11, 12, 14, 17, 19, 20, 21
D_ABOVE_1E6, D_INF, D_NAN, D_MINUS_1 = 23, 25, 27, 29


def spread(fraction):
    """A pick of the spread values: fraction of the scale."""
    return [128] + u16(round(fraction * 65535))


def ch_options(loss=[D_0], burst=[D_1], pattern=None, ber=[D_0], rng=1, conceal=0):
    out = list(loss) + list(burst)
    if pattern is not None:
        bits = bytearray((len(pattern) + 7) // 8)
        for k, v in enumerate(pattern):
            if v:
                bits[k // 8] |= 1 << (k % 8)
        out += u16(len(pattern)) + list(bits) + [0]
    return out + list(ber) + u32(rng) + [conceal]


def ch_text(loss, pattern=None):
    chars = "0123456789.:"
    out = [len(loss)] + [chars.index(c) for c in loss]
    if pattern is not None:
        code = {"0": 0, "1": 1, " ": 4, "\n": 5, "\t": 6, "\r": 7}
        out += u16(len(pattern)) + [code[c] if c in code else 224 + ord(c) % 32 for c in pattern]
    return out


def ber_pick(percent, full=False):
    return [129 if full else 128] + u16(round(percent / (100 if full else 2) * 65535))


def ch_tail(ber=[D_0], rng=1, conceal=0):
    return list(ber) + u32(rng) + [conceal]


def quiet_then_loud(quiet, loud):
    """Voiced slots at gain 0, then loud ones: the guard's case."""
    return (pack_frame(0, pitch=50, lsf=(1, 2, 3, 4, 5, 6), gain=0) * quiet +
            pack_frame(0, pitch=50, lsf=(1, 2, 3, 4, 5, 6), gain=31) * loud +
            pack_frame(1, voicing=3, pitch=60, lsf=(2, 2, 2, 2, 2, 2), gain=1) * 20)


def channel_seeds():
    speech = speech_like_slots(80, 5)
    rnd = lcg_bytes(6 * 60 + 4, 3)
    burst_pattern = [0] * 5 + [1] * 9 + [0] * 4 + [1] + [0] + [1] * 3 + [0] * 10
    yield "clear", seed(0, ch_options(), speech)
    yield "clear_random_padding", seed(0, ch_options() + [0, 30, 1, 20, 3], rnd)
    yield "loss_10_burst_3", seed(0, ch_options(loss=spread(0.1), burst=[128] + u16(2 * 65535 // 64)),
                                  speech)
    yield "loss_50_burst_1", seed(0, ch_options(loss=[D_50], burst=[D_1]), speech)
    yield "loss_99_burst_65", seed(0, ch_options(loss=[D_99], burst=[128] + u16(65535)), speech)
    yield "loss_with_missing", seed(0, ch_options(loss=spread(0.2), burst=[D_2]) +
                                    [0, 9, 2, 2, 1, 20, 2, 0, 0, 3, 3], speech)
    yield "ber_1_guard", seed(CH_GUARD, ch_options(ber=ber_pick(1)), speech)
    yield "ber_100", seed(0, ch_options(ber=[D_100]), speech)
    yield "ber_and_loss_clean", seed(CH_CLEAN | CH_GUARD, ch_options(loss=spread(0.05), burst=[D_5],
                                                                     ber=ber_pick(0.5)), rnd)
    yield "pattern_runs_repeat", seed(CH_PATTERN, ch_options(pattern=burst_pattern), speech)
    yield "pattern_runs_none", seed(CH_PATTERN | CH_NONE, ch_options(pattern=burst_pattern), speech)
    yield "pattern_short", seed(CH_PATTERN, ch_options(pattern=[1, 1, 0, 1]), speech)
    yield "pattern_empty", seed(CH_PATTERN, ch_options(loss=[D_50], pattern=[]), speech)
    yield "pattern_bad_entry", seed(CH_PATTERN, [D_0, D_1] + u16(3) + [0b010, 250] + u16(1) + ch_tail(),
                                    speech)
    yield "pattern_ignores_loss_limit", seed(CH_PATTERN, ch_options(loss=[D_99], burst=[D_1],
                                                                    pattern=[0, 1] * 10), speech)
    yield "guard_fires", seed(CH_GUARD | CH_PATTERN, ch_options(pattern=[0] * 330 + [1] + [0] * 3),
                              quiet_then_loud(320, 4))
    yield "guard_fires_decode", seed(CH_GUARD | CH_DECODE, ch_options(), quiet_then_loud(250, 3))
    yield "decode_concealed", seed(CH_DECODE | CH_PATTERN, ch_options(pattern=burst_pattern), speech)
    yield "text_loss", seed(CH_TEXT, ch_text("12.5:3") + ch_tail(conceal=1), speech)
    yield "text_conceal_none", seed(CH_TEXT, ch_text("30") + ch_tail(conceal=0), speech)
    yield "text_conceal_bad", seed(CH_TEXT, ch_text("30") + ch_tail(conceal=2), speech)
    yield "text_loss_bad", seed(CH_TEXT, ch_text("1..2:3") + ch_tail(), speech)
    yield "text_loss_two_colons", seed(CH_TEXT, ch_text("1:2:3") + ch_tail(), speech)
    yield "text_pattern", seed(CH_TEXT | CH_PATTERN, ch_text("0", "0 1 1\n0\t0\r\n1 1 1 1 1 1 1 1 0") +
                               ch_tail(conceal=1), speech)
    yield "text_pattern_bad", seed(CH_TEXT | CH_PATTERN, ch_text("5", "0 1 x") + ch_tail(), speech)
    yield "loss_100", seed(0, ch_options(loss=[D_100]), speech[:60])
    yield "loss_below_100", seed(0, ch_options(loss=[D_BELOW_100], burst=[D_ABOVE_1E6]), speech[:60])
    yield "loss_nan", seed(0, ch_options(loss=[D_NAN]), speech[:60])
    yield "burst_half", seed(0, ch_options(burst=[D_HALF]), speech[:60])
    yield "burst_inf", seed(0, ch_options(loss=[D_10], burst=[D_INF]), speech[:60])
    yield "ber_above_100", seed(0, ch_options(ber=[D_ABOVE_100]), speech[:60])
    yield "ber_negative", seed(0, ch_options(ber=[D_MINUS_1]), speech[:60])
    yield "conceal_odd", seed(CH_ODD, ch_options(conceal=0), speech[:60])


# ------------------------------------------------------------ ogg reader seeds
# Flag bit 0: the payload is slots for the writer; then the operations are
# frames per packet, frames per page, a length choice, the damage count and
# the damages (u16 offset, xor byte), then piece sizes. Otherwise the
# payload is the stream's bytes and the operations are piece sizes.

def ogg_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def ogg_page(packets, serial=5, sequence=0, granule=0, flags=0):
    """One page holding whole packets."""
    lacing = bytearray()
    for p in packets:
        lacing += bytes([255] * (len(p) // 255) + [len(p) % 255])
    header = bytearray(b"OggS" + bytes([0, flags]) + struct.pack("<qIII", granule, serial, sequence, 0)
                       + bytes([len(lacing)]) + lacing)
    page = header + b"".join(packets)
    page[22:26] = struct.pack("<I", ogg_crc(page))
    return bytes(page)


def packed(slots):
    """Slots packed bit-tight, least significant bit first."""
    bits = {0: 38, 1: 41, 2: 15, 3: 2}
    value, width = 0, 0
    for i in range(0, len(slots), 6):
        v = int.from_bytes(slots[i:i + 6], "little")
        value |= (v & ((1 << bits[v & 3]) - 1)) << width
        width += bits[v & 3]
    return value.to_bytes((width + 7) // 8, "little")


def tq8_stream(slots, per_page=40, pre_skip=270, header=None, tags=None):
    id_header = header or (b"TQ8Head" + bytes([1, 1, 0]) + struct.pack("<HIHHIII", pre_skip, 8000, 180, 0, 0,
                                                                       0x1000012, 0))
    tags = tags or (b"TQ8Tags\0" + struct.pack("<I", 9) + b"tq8 0.1.0" + struct.pack("<I", 1)
                    + struct.pack("<I", 7) + b"TITLE=x")
    pages = [ogg_page([id_header], flags=2), ogg_page([tags], sequence=1)]
    frames = len(slots) // 6
    seq, done = 2, 0
    while done < frames or done == 0:
        n = min(per_page, frames - done)
        packets = [packed(slots[(done + k) * 6:(done + min(k + 10, n)) * 6]) for k in range(0, n, 10)] or [b""]
        done += n
        last = done >= frames
        pages.append(ogg_page(packets, sequence=seq, granule=done * 180, flags=4 if last else 0))
        seq += 1
        if last:
            break
    return b"".join(pages)


def ogg_reader_seeds():
    speech = speech_like_slots(200, seed=3)
    stream = tq8_stream(speech)
    yield "stream", seed(0, [3], stream)
    yield "stream_bytewise", seed(0, [0] * 64 + [1, 200, 2] + u16(3000), stream)
    damaged = bytearray(stream)
    damaged[len(damaged) // 2] ^= 0x10
    yield "stream_damaged", seed(0, [1, 100, 3], bytes(damaged))
    yield "stream_truncated", seed(0, [2] + u16(500) + [3], stream[:len(stream) * 2 // 3])
    yield "stream_headers_only", seed(0, [3], stream[:140])
    yield "opus", seed(0, [3], ogg_page([b"OpusHead" + bytes([1, 1, 0, 0]) + bytes(11)], flags=2))
    yield "version_2", seed(0, [3], tq8_stream(speech[:60], header=b"TQ8Head" + bytes([0x20]) + bytes(24)))
    yield "many_tags", seed(0, [3], tq8_stream(speech[:60], tags=b"TQ8Tags\0" + struct.pack("<II", 0, 0x7FFFFFFF)))
    yield "tqs", seed(0, [3], speech)
    yield "writer", seed(1, [19, 99, 0, 0, 3], speech)
    yield "writer_exact_length", seed(1, [9, 43, 1, 0, 1, 50, 3], speech)
    yield "writer_short_length", seed(1, [0, 0, 2, 0, 3], speech[:120])
    yield "writer_damaged", seed(1, [19, 20, 0, 2] + u16(400) + [0x20] + u16(90) + [1] + [1, 30, 3], speech)
    yield "writer_cut_header", seed(1, [4, 4, 0, 1] + u16(30) + [0xFF, 3], speech[:60])


# ----------------------------------------------------------- coded reader seeds
# Flag bit 0: the payload is slots for the coded writer, bit 1 it writes
# Ogg TQ8 (else .TQS), bit 2 the reader takes any bytes for slots. With bit
# 0 the operations begin with frames per packet, frames per page, the tags
# (count, then each value's length and bytes), a length choice, the damage
# count and the damages (u16 offset, xor byte); then always the trim's warp
# and lead (u16), the piece sizes and the trim's step sizes.
CODED_WRITER, CODED_OGG, CODED_ANY_SLOTS = 1, 2, 4


def wav_header(samples, rate=8000):
    data = 2 * samples
    return (b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) + b"data" +
            struct.pack("<I", data))


def ogg_pages(data):
    """The pages of an Ogg stream, as bytes."""
    pages, at = [], 0
    while at + 27 <= len(data):
        segments = data[at + 26]
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        pages.append(data[at:at + size])
        at += size
    return pages


def forged_granules(pages=40):
    """Valid pages whose granules each claim a gap as large as the largest
    page: one page of 4000 silent frames, then pages of one frame."""
    out = b"".join(ogg_pages(tq8_stream(pack_frame(3)))[:2])
    frames = 4000
    out += ogg_page([b"\xff" * 1000], sequence=2, granule=frames * 180)
    for k in range(pages):
        frames += 4001
        out += ogg_page([b"\x03"], sequence=3 + k, granule=frames * 180,
                        flags=4 if k == pages - 1 else 0)
    return out


def coded_reader_seeds():
    speech = speech_like_slots(120, seed=5)
    tags = (b"TQ8Tags\0" + struct.pack("<I", 9) + b"tq8 0.1.0" + struct.pack("<I", 2)
            + struct.pack("<I", 11) + b"TITLE=hello" + struct.pack("<I", 10) + b"ARTIST=\xc3\xa9x")
    stream = tq8_stream(speech, per_page=30, tags=tags)
    trim = [1] + u16(40)  # warp 0.5, lead 40 samples
    yield "tqs", seed(0, [4, 0, 0, 1, 5, 2] + u16(300) + [3], speech)
    # Longer than the reader's first buffer, fed in pieces that make it
    # move what it holds and grow.
    yield "tqs_long", seed(0, [0, 0, 0, 2] + u16(3000) + [1, 5, 2] + u16(2500) + [3],
                           speech_like_slots(900, seed=6))
    yield "tqs_trailing", seed(0, [0, 0, 0, 0, 3], speech[:100])
    yield "tq8_tags", seed(0, trim + [1, 100, 0, 2] + u16(700) + [3, 1, 99, 3], stream)
    damaged = bytearray(stream)
    damaged[len(damaged) // 2] ^= 0x40
    yield "tq8_damaged", seed(0, [2, 0, 0, 1, 30, 3], bytes(damaged))
    yield "tq8_forged_granules", seed(0, [0, 0, 0, 2] + u16(900) + [3], forged_granules())
    yield "tq8_cut", seed(0, [0, 0, 0, 3], stream[:len(stream) - 17])
    yield "tq8_header_cut", seed(0, [0, 0, 0, 0, 0, 0, 0, 3], stream[:33])
    yield "wav", seed(0, [0, 0, 0, 3], wav_header(400) + lcg_bytes(800, 9))
    text = (b"root:x:0:0:root:/root:/bin/bash\n"
            b"daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n")
    yield "text", seed(0, [0, 0, 0, 0, 3], text)
    yield "text_any_slots", seed(CODED_ANY_SLOTS, [0, 0, 0, 1, 10, 3], text)
    yield "opus", seed(0, [0, 0, 0, 3], ogg_page([b"OpusHead" + bytes([1, 1, 0, 0]) + bytes(11)], flags=2))
    yield "empty", seed(0, [0, 0, 0])
    yield "writer_ogg", seed(CODED_WRITER | CODED_OGG,
                             [10, 40, 2, 5] + list(b"hello") + [3] + list(b"abc") + [1, 0] + trim
                             + [1, 50, 3], speech)
    yield "writer_ogg_damaged", seed(CODED_WRITER | CODED_OGG,
                                     [7, 21, 0, 0, 2] + u16(300) + [0x08] + u16(150) + [0x80]
                                     + trim + [2] + u16(200) + [3], speech)
    yield "writer_tqs", seed(CODED_WRITER, [0, 0, 0, 0, 0, 2, 0, 0, 1, 7, 3], speech)


def write(name, seeds):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    count = 0
    for label, data in seeds:
        with open(os.path.join(folder, label), "wb") as f:
            f.write(data)
        count += 1
    print(f"{name}: {count} seeds")


def main():
    write("decoder_stream", decoder_seeds())
    write("core_decode", core_seeds())
    write("encoder_stream", encoder_seeds())
    write("memory_stream", memory_stream_seeds())
    write("channel", channel_seeds())
    write("ogg_reader", ogg_reader_seeds())
    write("coded_reader", coded_reader_seeds())
    return 0


if __name__ == "__main__":
    sys.exit(main())
