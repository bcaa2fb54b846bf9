# SPDX-License-Identifier: BSD-2-Clause
"""Trains the enhancer's learned band gains and writes their tables to
synthesis/learned_filter_tables.cpp (and the test fixture to
tests/codec/learned_filter_fixture.h).

    scripts/build release
    build/quality-venv/bin/python bench/quality/train_enhancer.py [--jobs 4]

Training material: the recorded prompts of asterisk-core-sounds-en/es/fr-wav
that the codebook training does NOT hold out. The held-out prompts (FNV-1a
of language/prompt is 0 modulo 10) are the quality benchmark's evaluation
set (bench/quality/measure.py) and are never read here.

Each language's prompts are joined into chunks of about 60 s, coded and
decoded with build/release's tq8 (plain), and a copy 12 dB quieter is coded
too. Every hop of 80 samples the enhancer takes the log energies of 16
bands of the latest 128 decoded samples (Hann window, 128-point DFT); the
network sees them, those of the previous hop and their slow average, and
predicts per band the level (dB) by which the next hop's decoded band
energies differ from the input's (aligned by the decoder's delay of 275
samples), clamped to -12..+12 dB. The gains (by a fixed matrix to the
cepstrum) and a postfilter made from the cepstrum of the decoded log
spectrum become a 16-tap minimum-phase FIR (cepstral recursion), to which
the filter moves from the previous hop's in steps of 8 samples.
`enhance()` below is the C++ code's arithmetic (synthesis/learned_filter.cpp)
in float64; the fixture checks that the two agree.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal as sps

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import LANGUAGES, REPO, SOUNDS, is_held_out, prompt_keys, read_wav, write_wav  # noqa: E402

HOP = int(os.environ.get("TQ8_LEARN_HOP", 120))
WINDOW = 128
BINS = WINDOW // 2 + 1
EDGES = [0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 65]
BANDS = len(EDGES) - 1
TAPS = int(os.environ.get("TQ8_LEARN_TAPS", 16))  # the environment's values: for searches
STEP = int(os.environ.get("TQ8_LEARN_STEP", 8))  # samples per step of the crossfade
SLOW_INPUTS = os.environ.get("TQ8_LEARN_SLOW", "1") == "1"  # the slow average as inputs
HIDDEN = 16
LIMIT_DB = 12.0
FLOOR = 100.0  # band energy floor (16-bit units squared): about -80 dB of full scale
SLOW = 0.125   # smoothing of the slow feature average per hop
DELAY = 275
# The postfilter on the envelope: its cepstrum is the decoded spectrum's
# (below LEARNED_TAPS) weighted by G2^n - G1^n (the cepstrum of
# A(z/G1)/A(z/G2) for an all-pole envelope), the first coefficient (the
# tilt) by 1 - PF_TILT; its power gain on the band energies is undone.
PF_G1, PF_G2, PF_TILT = 0.6, 0.7, 0.5
BIN_FLOOR = 10.0  # floor of the per-bin power for the envelope's cepstrum
WEIGHTING = "ramp"
OVERSHOOT = 1.0  # weight of errors that make the output louder than the input
DB_PER_LOG2 = 10.0 * np.log10(2.0)

HANN = (0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(WINDOW) + 0.5) / WINDOW)).astype(np.float32)


def cepstrum_matrix():
    """Band gains (dB, amplitude) to the minimum-phase cepstrum: row 0 is
    c_0, row k the k * c_k the cepstral recursion uses (k = 1..TAPS-1). The
    log gains are interpolated linearly between the band centres over the
    DFT bins; their real cepstrum is folded for minimum phase."""
    interp = interpolation()
    full = np.concatenate([interp, interp[-2:0:-1]])  # symmetric over WINDOW bins
    n = np.arange(TAPS)
    cos = np.cos(2 * np.pi * np.outer(n, np.arange(WINDOW)) / WINDOW)
    c = cos @ full / WINDOW * (np.log(10.0) / 20.0)  # natural log of amplitude
    c[1:] *= 2.0 * n[1:, None]
    return c.astype(np.float32)


CEPSTRUM = cepstrum_matrix()


def log2_fit():
    """Coefficients (highest first) of log2(m) on [1, 2) in m - 1.5."""
    m = np.cos(np.pi * (np.arange(200) + 0.5) / 200) * 0.5 + 1.5
    return np.polyfit(m - 1.5, np.log2(m), 5).astype(np.float32)


LOG2 = log2_fit()
_F = np.cos(np.pi * (np.arange(200) + 0.5) / 200) * 0.5 + 0.5
EXP2 = np.polyfit(_F, 2.0 ** _F, 6).astype(np.float32)  # 2^f on [0, 1), highest power first


def fast_log2(v):
    """log2 as the C++ code computes it: the float's exponent, a polynomial
    of its mantissa in float32."""
    v = np.asarray(v, dtype=np.float32)
    bits = v.view(np.uint32)
    e = ((bits >> 23) & 255).astype(np.int32) - 127
    m = ((bits & 0x7FFFFF) | 0x3F800000).view(np.float32) - np.float32(1.5)
    p = np.full(m.shape, LOG2[0], dtype=np.float32)
    for c in LOG2[1:]:
        p = p * m + c
    return e.astype(np.float32) + p


def spectra_of(x):
    """Power spectra (float32, BINS per row) of the latest WINDOW samples at
    every hop end: row t belongs to the boundary after (t+1)*HOP samples."""
    n = len(x) // HOP
    padded = np.concatenate([np.zeros(WINDOW), x[: n * HOP]])
    idx = (np.arange(n)[:, None] + 1) * HOP + np.arange(WINDOW)[None, :]
    spectrum = np.fft.rfft(padded[idx] * HANN.astype(np.float64), axis=1)
    return (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)


def band_sums(p):
    return np.stack([p[:, EDGES[b] : EDGES[b + 1]].sum(axis=1) for b in range(BANDS)], axis=1)


def features_of(x):
    """Band log energies (dB) at every hop end."""
    e = band_sums(spectra_of(x)).astype(np.float64)
    return DB_PER_LOG2 * fast_log2(e + FLOOR).astype(np.float64)


def envelope_matrix():
    """Per-bin log2 power to the postfilter's cepstrum (c_0 = 0, then k c_k)."""
    n = np.arange(TAPS)
    cos = np.cos(2 * np.pi * np.outer(np.arange(BINS), n) / WINDOW)  # bins x taps
    weight = np.full(BINS, 2.0)
    weight[0] = weight[-1] = 1.0  # bins 0 and WINDOW/2 appear once in the full circle
    m = cos * weight[:, None] / WINDOW
    m *= DB_PER_LOG2 * np.log(10.0) / 20.0  # log2 power to natural log amplitude
    lift = PF_G2 ** n - PF_G1 ** n
    lift[0] = 0.0
    lift[1] *= 1.0 - PF_TILT
    m *= (2.0 * n * lift)[None, :]
    return m.astype(np.float32)


def response_matrix():
    """The postfilter's cepstrum (k c_k) to its log amplitude at the band centres."""
    n = np.arange(TAPS)
    centres = np.array([(EDGES[b] + EDGES[b + 1] - 1) / 2.0 for b in range(BANDS)])
    r = np.cos(2 * np.pi * np.outer(centres, n) / WINDOW)
    r[:, 0] = 0.0
    r[:, 1:] /= n[None, 1:]
    return r.astype(np.float32)  # bands x taps


def interpolation():
    """Bins x bands: linear interpolation between the band centres."""
    centres = np.array([(EDGES[b] + EDGES[b + 1] - 1) / 2.0 for b in range(BANDS)])
    interp = np.zeros((BINS, BANDS))
    for k in range(BINS):
        if k <= centres[0]:
            interp[k, 0] = 1.0
        elif k >= centres[-1]:
            interp[k, -1] = 1.0
        else:
            b = np.searchsorted(centres, k) - 1
            t = (k - centres[b]) / (centres[b + 1] - centres[b])
            interp[k, b] = 1 - t
            interp[k, b + 1] = t
    return interp


ENVELOPE = envelope_matrix()
RESPONSE = response_matrix()
# The postfilter from the band log energies instead of the bins: the log
# spectral density interpolated between the band centres.
ENVELOPE_BANDS = (interpolation().T @ ENVELOPE.astype(np.float64)).astype(np.float32)  # bands x taps
ENVELOPE_OFFSET = (-np.log2(np.diff(np.array(EDGES, dtype=float))) @ ENVELOPE_BANDS.astype(np.float64)).astype(np.float32)
PF_FROM_BANDS = True


def postfilter_of(p):
    """The postfilter's cepstrum per hop (hops x TAPS, d format) from the
    power spectra, its power gain on the band energies undone in c_0."""
    if PF_FROM_BANDS:
        lb = fast_log2(band_sums(p).astype(np.float64) + FLOOR).astype(np.float64)
        e = lb @ ENVELOPE_BANDS.astype(np.float64) + ENVELOPE_OFFSET.astype(np.float64)
    else:
        e = fast_log2(p + np.float32(BIN_FLOOR)).astype(np.float64) @ ENVELOPE.astype(np.float64)
    log_a = e @ RESPONSE.astype(np.float64).T  # log amplitude per band
    bands = band_sums(p).astype(np.float64) + FLOOR
    gain = np.sum(bands * np.exp(2 * log_a), axis=1) / np.sum(bands, axis=1)
    e[:, 0] = -0.5 * np.log(gain)
    return e


def inputs_of(f):
    """The network's inputs per hop: the features, the previous hop's, the
    slow average (all start at the floor's level)."""
    start = DB_PER_LOG2 * np.log2(FLOOR)
    prev = np.vstack([np.full((1, BANDS), start), f[:-1]])
    slow = np.empty_like(f)
    s = np.full(BANDS, start)
    # s += SLOW * (f - s), float32 as the C++ state keeps it
    for t in range(len(f)):
        s = np.float32(s + SLOW * (f[t] - s)).astype(np.float64)
        slow[t] = s
    return np.hstack([f, prev, slow]) if SLOW_INPUTS else np.hstack([f, prev])


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def code(task):
    x, tq8 = task
    with tempfile.TemporaryDirectory() as tmp:
        write_wav(tmp + "/in.wav", x)
        run([tq8, "encode", "-q", tmp + "/in.wav", tmp + "/c.tqs"])
        run([tq8, "decode", "-q", tmp + "/c.tqs", tmp + "/d.wav"])
        return read_wav(tmp + "/d.wav")


def training_chunks():
    """Non-held-out prompts per language joined into chunks of ~60 s."""
    chunks = []
    for lang, folder in LANGUAGES:
        root = os.path.join(SOUNDS, folder)
        # The held-out prompts are the evaluation set: never trained on.
        keys = [k for k in prompt_keys(root) if not is_held_out(lang + "/" + k)]
        cur, size = [], 0
        for k in sorted(keys):
            x = read_wav(os.path.join(root, k + ".wav"))
            cur.append(x)
            size += len(x)
            if size > 60 * 8000:
                chunks.append(np.concatenate(cur))
                cur, size = [], 0
        if cur:
            chunks.append(np.concatenate(cur))
    return chunks


def network(inp, weights):
    w1, b1, w2, b2, w3, b3 = [a.astype(np.float64) for a in weights]
    h1 = np.maximum(inp @ w1 + b1, 0)
    h2 = np.maximum(h1 @ w2 + b2, 0)
    return np.clip(h2 @ w3 + b3, -LIMIT_DB, LIMIT_DB)


def filters_of(x, weights, postfilter=True):
    """The FIR of every hop (row 0: the first hop's, flat) and the gains
    predicted at each boundary."""
    p = spectra_of(x)
    f = DB_PER_LOG2 * fast_log2(band_sums(p).astype(np.float64) + FLOOR).astype(np.float64)
    gains = network(inputs_of(f), weights)
    d = gains @ CEPSTRUM.astype(np.float64).T
    if postfilter:
        d = d + postfilter_of(p)
    # The first hop's filter is the prediction from silence.
    start = np.full((1, BANDS), DB_PER_LOG2 * fast_log2(np.float32(FLOOR)).astype(np.float64))
    silent = np.hstack([start] * (3 if SLOW_INPUTS else 2))
    d0 = network(silent, weights) @ CEPSTRUM.astype(np.float64).T
    if postfilter:
        d0 = d0 + postfilter_of(np.zeros((1, BINS), dtype=np.float32))
    d = np.vstack([d0, d])
    hops = (len(x) + HOP - 1) // HOP
    filt = np.zeros((hops, TAPS))
    for t in range(hops):
        dt = d[t]
        h = np.zeros(TAPS)
        h[0] = np.exp(dt[0])
        for m in range(1, TAPS):
            h[m] = np.dot(dt[1 : m + 1], h[m - 1 :: -1][:m]) / m
        filt[t] = h.astype(np.float32)
    return filt, gains


def enhance(x, weights, postfilter=True):
    """The enhancer's output on the samples x (float64 model)."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    filt, gains = filters_of(x, weights, postfilter)
    prev = np.vstack([filt[:1], filt[:-1]])
    pad = np.concatenate([np.zeros(TAPS - 1), x])
    X = np.lib.stride_tricks.sliding_window_view(pad, TAPS)[:, ::-1][:n]
    hop = np.arange(n) // HOP
    # The filter moves from the previous hop's to the new one in steps.
    a = ((np.arange(n) % HOP) // STEP + 1) * (float(STEP) / HOP)
    y = np.sum(X * (prev[hop] + a[:, None] * (filt[hop] - prev[hop])), 1)
    y = np.clip(y, -32768, 32767)
    return np.where(y >= 0, np.floor(y + 0.5), np.ceil(y - 0.5)), gains


def dataset(chunks, decoded):
    xs, ys, ws = [], [], []
    for x, d in zip(chunks, decoded):
        clean = np.concatenate([np.zeros(DELAY), x])[: len(d)]
        clean = np.concatenate([clean, np.zeros(len(d) - len(clean))])
        fd = features_of(d)
        fc = features_of(clean)
        inp = inputs_of(fd)
        # The prediction at boundary t applies to the next hop, whose
        # energies are row t+1.
        target = np.clip(fc[1:] - fd[1:], -LIMIT_DB, LIMIT_DB)
        level = DB_PER_LOG2 * np.log2(np.sum(np.power(10.0, fd[1:] / 10.0), axis=1))
        loud = level.max()
        if WEIGHTING == "amplitude":
            w = np.clip(10.0 ** ((level - loud) / 20.0), 0.02, 1.0)
        else:
            w = np.clip((level - (loud - 50.0)) / 30.0, 0.02, 1.0)
        xs.append(inp[:-1])
        ys.append(target)
        ws.append(w)
    return np.vstack(xs), np.vstack(ys), np.concatenate(ws)


class Mlp:
    def __init__(self, n_in, rng):
        def layer(a, b):
            return rng.normal(0, np.sqrt(2.0 / a), (a, b)), np.zeros(b)
        self.p = [*layer(n_in, HIDDEN), *layer(HIDDEN, HIDDEN), *layer(HIDDEN, BANDS)]
        self.p[4] *= 0.1

    def forward(self, x):
        w1, b1, w2, b2, w3, b3 = self.p
        h1 = np.maximum(x @ w1 + b1, 0)
        h2 = np.maximum(h1 @ w2 + b2, 0)
        return h1, h2, h2 @ w3 + b3

    def grads(self, x, y, w):
        w1, b1, w2, b2, w3, b3 = self.p
        h1, h2, out = self.forward(x)
        err = out - y
        # Weighted squared error, an output louder than the input's costing
        # OVERSHOOT times as much, plus a penalty on predictions beyond the
        # limit.
        ew = w[:, None] * np.where(err > 0, OVERSHOOT, 1.0)
        over = np.maximum(np.abs(out) - LIMIT_DB, 0) * np.sign(out)
        g = (2 * err * ew + 2 * over) / len(x)
        loss = float(np.sum(err ** 2 * ew) / len(x))
        gw3 = h2.T @ g
        gb3 = g.sum(0)
        g2 = (g @ w3.T) * (h2 > 0)
        gw2 = h1.T @ g2
        gb2 = g2.sum(0)
        g1 = (g2 @ w2.T) * (h1 > 0)
        gw1 = x.T @ g1
        gb1 = g1.sum(0)
        return loss, [gw1, gb1, gw2, gb2, gw3, gb3]


def train(x, y, w, xv, yv, wv, epochs, seed=1):
    rng = np.random.default_rng(seed)
    mean, std = x.mean(0), x.std(0) + 1e-3
    xn, xvn = (x - mean) / std, (xv - mean) / std
    net = Mlp(x.shape[1], rng)
    m = [np.zeros_like(p) for p in net.p]
    v = [np.zeros_like(p) for p in net.p]
    step, batch = 0, 512
    for epoch in range(epochs):
        lr = 2e-3 * (0.5 ** (epoch / max(1, epochs / 4)))
        order = rng.permutation(len(xn))
        total = 0.0
        for at in range(0, len(order), batch):
            i = order[at : at + batch]
            loss, g = net.grads(xn[i], y[i], w[i])
            total += loss * len(i)
            step += 1
            for k in range(6):
                m[k] = 0.9 * m[k] + 0.1 * g[k]
                v[k] = 0.999 * v[k] + 0.001 * g[k] ** 2
                mh = m[k] / (1 - 0.9 ** step)
                vh = v[k] / (1 - 0.999 ** step)
                net.p[k] -= lr * mh / (np.sqrt(vh) + 1e-8)
        out = np.clip(net.forward(xvn)[2], -LIMIT_DB, LIMIT_DB)
        val = float(np.sum((out - yv) ** 2 * wv[:, None]) / np.sum(wv) / BANDS)
        base = float(np.sum(yv ** 2 * wv[:, None]) / np.sum(wv) / BANDS)
        print("epoch %d: train %.3f, validation %.3f dB^2 per band (no gain: %.3f)" %
              (epoch, total / len(xn) / BANDS, val, base), flush=True)
    # Fold the input normalisation into the first layer; store in float32.
    w1, b1, w2, b2, w3, b3 = net.p
    fw1 = w1 / std[:, None]
    fb1 = b1 - (mean / std) @ w1
    return [a.astype(np.float32) for a in (fw1, fb1, w2, b2, w3, b3)]


# ---- The C++ arithmetic in float64 ----

def hexf(v):
    h = float(np.float32(v)).hex()
    mantissa, exponent = h.split("p")
    if "." in mantissa:
        mantissa = mantissa.rstrip("0").rstrip(".")
    return mantissa + "p" + exponent


def c_array(name, a, per_line=4):
    flat = np.asarray(a, dtype=np.float32).ravel()
    body = ",\n".join("    " + ", ".join("%sf" % hexf(v) for v in flat[i : i + per_line])
                      for i in range(0, len(flat), per_line))
    return "const float %s[%d] = {\n%s};\n" % (name, len(flat), body)


def write_tables(path, weights, note):
    w1, b1, w2, b2, w3, b3 = weights
    n_in = w1.shape[0]
    text = ["// SPDX-License-Identifier: BSD-2-Clause",
            "// The learned filter's tables, written by bench/quality/train_enhancer.py",
            "// (%s). Do not edit: retrain." % note,
            "#include \"synthesis/learned_filter.h\"", "",
            "static_assert(LEARNED_INPUTS == %d && LEARNED_HIDDEN == %d && LEARNED_BANDS == %d &&"
            % (n_in, HIDDEN, BANDS),
            "              LEARNED_TAPS == %d && LEARNED_WINDOW == %d, \"retrain the tables\");"
            % (TAPS, WINDOW), "",
            "// Analysis window.", c_array("kLearnedWindow", HANN),
            "// cos and sin of 2 pi k / %d." % WINDOW,
            c_array("kLearnedCos", np.cos(2 * np.pi * np.arange(BINS) / WINDOW)),
            c_array("kLearnedSin", np.sin(2 * np.pi * np.arange(BINS) / WINDOW)),
            "// Band gains (dB) to the minimum-phase cepstrum (c_0, then k c_k), a row per band.",
            c_array("kLearnedCepstrum", CEPSTRUM.T),
            "// log2(m) on [1, 2): a polynomial in m - 1.5, highest power first.",
            c_array("kLearnedLog2", LOG2),
            "// 2^f on [0, 1): a polynomial in f, highest power first.",
            c_array("kLearnedExp2", EXP2),
            "// Band log2 energies to the postfilter's cepstrum (k c_k), a row per band, and its",
            "// constant part (the bands' widths).",
            c_array("kLearnedEnvelope", ENVELOPE_BANDS),
            c_array("kLearnedEnvelopeOffset", ENVELOPE_OFFSET),
            "// The postfilter's cepstrum (k c_k) to its log amplitude at the band centres, a row per k.",
            c_array("kLearnedResponse", RESPONSE.T),
            "// The network: inputs x hidden, hidden x hidden, hidden x bands, row-major.",
            c_array("kLearnedW1", w1), c_array("kLearnedB1", b1),
            c_array("kLearnedW2", w2), c_array("kLearnedB2", b2),
            c_array("kLearnedW3", w3), c_array("kLearnedB3", b3)]
    with open(path, "w") as f:
        f.write("\n".join(text))


def write_fixture(path, pcm, out, gains):
    lines = ["// SPDX-License-Identifier: BSD-2-Clause",
             "// Written by bench/quality/train_enhancer.py: decoded speech, and the",
             "// trainer's float64 model of the learned filter on it (gains per hop",
             "// boundary, output samples).",
             "#ifndef TQ8_TESTS_CODEC_LEARNED_FILTER_FIXTURE_H",
             "#define TQ8_TESTS_CODEC_LEARNED_FILTER_FIXTURE_H", "",
             "#include <cstdint>", "",
             "const int16_t kFixtureInput[%d] = {" % len(pcm)]
    for i in range(0, len(pcm), 12):
        lines.append("    " + ", ".join(str(int(v)) for v in pcm[i : i + 12]) + ",")
    lines.append("};")
    lines.append("const int16_t kFixtureOutput[%d] = {" % len(out))
    for i in range(0, len(out), 12):
        lines.append("    " + ", ".join(str(int(v)) for v in out[i : i + 12]) + ",")
    lines.append("};")
    lines.append("const double kFixtureGains[%d][%d] = {" % gains.shape)
    for g in gains:
        lines.append("    {" + ", ".join("%.9g" % v for v in g) + "},")
    lines.append("};")
    lines.append("")
    lines.append("#endif")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    global OVERSHOOT, HIDDEN, WEIGHTING
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--overshoot", type=float, default=1.0)
    ap.add_argument("--hidden", type=int, default=HIDDEN)
    ap.add_argument("--weighting", default=WEIGHTING)
    ap.add_argument("--bindir", default=os.path.join(REPO, "build/release"))
    ap.add_argument("--cache", default=os.path.join(REPO, "build/enhancer-train"))
    ap.add_argument("--tables", default=os.path.join(REPO, "synthesis/learned_filter_tables.cpp"))
    ap.add_argument("--fixture", default=os.path.join(REPO, "tests/codec/learned_filter_fixture.h"))
    args = ap.parse_args()
    OVERSHOOT = args.overshoot
    HIDDEN = args.hidden
    WEIGHTING = args.weighting
    os.makedirs(args.cache, exist_ok=True)
    cache = os.path.join(args.cache, "coded.npz")
    if os.path.exists(cache):
        z = np.load(cache, allow_pickle=True)
        chunks, decoded = list(z["chunks"]), list(z["decoded"])
    else:
        chunks = training_chunks()
        chunks = chunks + [c * 0.25 for c in chunks]  # the same 12 dB quieter
        tq8 = os.path.join(args.bindir, "tools/tq8/tq8")
        with ProcessPoolExecutor(args.jobs) as pool:
            decoded = list(pool.map(code, [(c, tq8) for c in chunks]))
        np.savez(cache, chunks=np.array(chunks, dtype=object), decoded=np.array(decoded, dtype=object))
    print("%d chunks, %.0f s" % (len(chunks), sum(len(c) for c in chunks) / 8000.0), flush=True)
    # Every tenth chunk checks the training (not the benchmark's held-out set).
    val = set(range(5, len(chunks), 10))
    tr = [i for i in range(len(chunks)) if i not in val]
    x, y, w = dataset([chunks[i] for i in tr], [decoded[i] for i in tr])
    xv, yv, wv = dataset([chunks[i] for i in sorted(val)], [decoded[i] for i in sorted(val)])
    print("%d training hops, %d validation hops" % (len(x), len(xv)), flush=True)
    weights = train(x, y, w, xv, yv, wv, args.epochs)
    write_tables(args.tables, weights, "%d epochs on %d hops" % (args.epochs, len(x)))
    d = decoded[sorted(val)[0]]
    pcm = np.clip(np.round(d[8000 : 8000 + 8 * HOP + 37]), -32768, 32767).astype(np.int16)
    out, gains = enhance(pcm, weights)
    out = out.astype(np.int16)
    write_fixture(args.fixture, pcm, out, gains)
    print("wrote", args.tables, args.fixture)


if __name__ == "__main__":
    main()
