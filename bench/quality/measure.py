# SPDX-License-Identifier: BSD-2-Clause
"""The quality benchmark: TQ8 against its peers on ~10 s segments of recorded
prompts, scored with PESQ-NB (MOS-LQO), STOI and ViSQOL (speech mode).

Run bench/quality/setup first; then
    build/quality-venv/bin/python bench/quality/measure.py [--jobs 4] [--no-visqol]
        [--variants FILE] [--out DIR]
The tq8 command and tq8_enhance_tune come from build/release. The tables go
to standard output (markdown), the per-segment scores to DIR/scores.json.
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import wave
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from scipy import signal as sps
from scipy import stats

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOUNDS = "/usr/share/asterisk/sounds"
# Language, recorded prompt directory (the codebook training's corpus).
LANGUAGES = [("es", "es_MX_f_Allison"), ("fr", "fr_CA_f_June"), ("en", "en_US_f_Allison")]
LEFT_OUT = {"beep", "beeperr", "ascending-2tone", "descending-2tone"}
RATE = 8000
SEGMENT_SECONDS = 10.0


def fnv1a(text):
    h = 2166136261
    for c in text.encode():
        h ^= c
        h = (h * 16777619) & 0xFFFFFFFF
    return h


def is_held_out(key):
    """The codebook training's hold-out rule: FNV-1a of language/prompt is 0 mod 10."""
    return fnv1a(key) % 10 == 0


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE and w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes())


def prompt_keys(root):
    """The prompts under root as keys (path without .wav), leaving out the
    silences and the tones of LEFT_OUT."""
    keys = []
    for dirpath, _, files in os.walk(root, followlinks=True):
        for f in files:
            if not f.endswith(".wav"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, f), root)[:-4]
            if rel.startswith("silence/") or rel in LEFT_OUT:
                continue
            keys.append(rel)
    return keys


def segments():
    """The held-out prompts of each language in key order, one after the
    other, cut into segments of about SEGMENT_SECONDS at the quietest 20 ms
    within 1.5 s of each mark (a rest under half a segment joins the last)."""
    out = []
    for lang, folder in LANGUAGES:
        root = os.path.join(SOUNDS, folder)
        held = sorted(k for k in prompt_keys(root) if is_held_out(lang + "/" + k))
        x = np.concatenate([read_wav(os.path.join(root, k + ".wav")) for k in held])
        step, search, frame = int(SEGMENT_SECONDS * RATE), int(1.5 * RATE), 160
        cuts, at = [0], 0
        while len(x) - at > 1.5 * step:
            lo = at + step - search
            e = np.convolve(x[lo : lo + 2 * search] ** 2, np.ones(frame), mode="valid")
            at = lo + int(np.argmin(e)) + frame // 2
            cuts.append(at)
        cuts.append(len(x))
        for i in range(len(cuts) - 1):
            out.append({"lang": lang, "name": "%s-%02d" % (lang, i), "pcm": x[cuts[i] : cuts[i + 1]]})
        out[-1]["prompts"] = held
    return out


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def tq8_plain(tmp, wav, bindir):
    run([os.path.join(bindir, "tools/tq8/tq8"), "encode", "-q", wav, tmp + "/c.tqs"])
    run([os.path.join(bindir, "tools/tq8/tq8"), "decode", "-q", tmp + "/c.tqs", tmp + "/d.wav"])
    return read_wav(tmp + "/d.wav")


def codec2(mode):
    def f(tmp, wav, bindir):
        run(["sox", wav, "-t", "raw", "-e", "signed", "-b", "16", tmp + "/in.raw"])
        run(["c2enc", mode, tmp + "/in.raw", tmp + "/c.bit"])
        run(["c2dec", mode, tmp + "/c.bit", tmp + "/d.raw"])
        return read_raw(tmp + "/d.raw")
    return f


def speex(quality):
    def f(tmp, wav, bindir):
        run(["speexenc", "-n", "--quality", str(quality), wav, tmp + "/c.spx"])
        run(["speexdec", tmp + "/c.spx", tmp + "/d.wav"])
        return read_wav(tmp + "/d.wav")
    return f


def opus(kbps):
    def f(tmp, wav, bindir):
        run(["opusenc", "--quiet", "--bitrate", str(kbps), wav, tmp + "/c.opus"])
        run(["opusdec", "--quiet", "--rate", str(RATE), tmp + "/c.opus", tmp + "/d.wav"])
        return read_wav(tmp + "/d.wav")
    return f


# Name, how it is made, nominal bit rate (kbit/s).
PEERS = [
    ("codec2 700C", codec2("700C"), 0.7),
    ("codec2 1200", codec2("1200"), 1.2),
    ("codec2 1600", codec2("1600"), 1.6),
    ("codec2 2400", codec2("2400"), 2.4),
    ("codec2 3200", codec2("3200"), 3.2),
    ("Speex nb q0", speex(0), 2.15),
    ("Speex nb q1", speex(1), 3.95),
    ("Opus 6k", opus(6), 6.0),
]


def delay_of(ref, deg, max_lag=2000):
    """The lag of deg behind ref (samples) at the cross-correlation peak."""
    n = len(ref)
    corr = sps.correlate(deg[: n + max_lag], ref, mode="full", method="fft")
    zero = n - 1
    lo, hi = zero - 200, zero + max_lag
    return int(np.argmax(corr[lo:hi]) - (zero - lo))


def align(ref, deg, lag):
    if lag >= 0:
        d = deg[lag:]
    else:
        d = np.concatenate([np.zeros(-lag), deg])
    d = d[: len(ref)]
    if len(d) < len(ref):
        d = np.concatenate([d, np.zeros(len(ref) - len(d))])
    return d


def band_ratio_db(x):
    """Energy above 2.5 kHz over that of 0.1-1 kHz, in dB (Welch spectrum)."""
    f, p = sps.welch(x, RATE, nperseg=512)
    hi = p[(f >= 2500) & (f <= 4000)].sum()
    lo = p[(f >= 100) & (f <= 1000)].sum()
    return 10 * math.log10((hi + 1e-20) / (lo + 1e-20))


_VISQOL = None


def visqol_score(ref, deg):
    global _VISQOL
    from visqol import VisqolApi
    if _VISQOL is None:
        _VISQOL = VisqolApi()
        _VISQOL.create(mode="speech", use_lattice_model=True)
    r = sps.resample_poly(ref, 2, 1) / 32768.0
    d = sps.resample_poly(deg, 2, 1) / 32768.0
    return float(_VISQOL.measure_from_arrays(r, d, 16000).moslqo)


def score(ref, deg, with_visqol):
    from pesq import pesq
    from pystoi import stoi
    s = {
        "pesq": float(pesq(RATE, ref.astype(np.int16), deg.astype(np.int16), "nb")),
        "stoi": float(stoi(ref, deg, RATE, extended=False)),
        "level_db": 10 * math.log10((np.sum(deg ** 2) + 1e-9) / (np.sum(ref ** 2) + 1e-9)),
        "band_db": band_ratio_db(deg),
    }
    if with_visqol:
        s["visqol"] = visqol_score(ref, deg)
    return s


def work(task):
    seg, variants, bindir, with_visqol, fixed_lags = task
    variant_names = {v[0] for v in variants}
    result = {}
    ref = seg["pcm"]
    with tempfile.TemporaryDirectory() as tmp:
        wav = tmp + "/in.wav"
        write_wav(wav, ref)
        decoded = {"input": ref}
        plain = tq8_plain(tmp, wav, bindir)
        decoded["TQ8"] = plain
        # Enhanced variants: settings tried on the plain decoder's output
        # (tq8_enhance_tune), or without settings tq8 decode --enhance.
        write_wav(tmp + "/p.wav", plain)
        run(["sox", tmp + "/p.wav", "-t", "raw", tmp + "/p.raw"])
        for name, args in variants:
            if args:
                run([os.path.join(bindir, "bench/tq8_enhance_tune"), tmp + "/p.raw", tmp + "/e.raw"] + args)
                decoded[name] = read_raw(tmp + "/e.raw")
            else:
                # The product itself: tq8 decode --enhance.
                run([os.path.join(bindir, "tools/tq8/tq8"), "decode", "-q", "--enhance", tmp + "/c.tqs", tmp + "/e.wav"])
                decoded[name] = read_wav(tmp + "/e.wav")
        for name, make, _ in PEERS:
            if name in seg.get("skip", ()):
                continue
            decoded[name] = make(tmp, wav, bindir)
        for name, deg in decoded.items():
            # A codec's delay is a constant: the one given for it (the
            # median of the per-segment peaks of an earlier run), else this
            # segment's cross-correlation peak. The enhanced variants have
            # the plain decoder's.
            found = delay_of(ref, deg)
            lag = fixed_lags.get("TQ8" if name in variant_names else name, found)
            s = score(ref, align(ref, deg, lag), with_visqol and name != "input")
            s["lag"] = found
            result[name] = s
    return seg["name"], seg["lang"], result


def mean_ci(values):
    v = np.asarray(values, dtype=float)
    m = float(v.mean())
    if len(v) < 2:
        return m, float("nan")
    half = float(stats.t.ppf(0.975, len(v) - 1) * v.std(ddof=1) / math.sqrt(len(v)))
    return m, half


def report(scores, codecs, metrics, groups):
    lines = []
    for metric in metrics:
        lines.append("\n### %s\n" % metric)
        head = "| codec |" + "".join(" %s mean | %s diff to TQ8 (95 %%) | %s TQ8 better |" % (g, g, g) for g in groups)
        lines.append(head)
        lines.append("|---|" + "---|---|---|" * len(groups))
        for c in codecs:
            row = "| %s |" % c
            for g in groups:
                segs = [s for s in scores if s["lang"] in g.split("+")]
                have = [s for s in segs if c in s["r"] and metric in s["r"][c]]
                if not have:
                    row += " | | |"
                    continue
                vals = [s["r"][c][metric] for s in have]
                base = [s["r"]["TQ8"][metric] for s in have]
                m, _ = mean_ci(vals)
                d, h = mean_ci(np.array(vals) - np.array(base))
                better = sum(1 for a, b in zip(vals, base) if b > a)
                if c == "TQ8":
                    row += " %.2f | | |" % m
                elif metric in ("level_db", "band_db"):
                    row += " %.2f | %+.2f ± %.2f | |" % (m, d, h)
                else:
                    row += " %.2f | %+.2f ± %.2f | %d/%d |" % (m, d, h, better, len(vals))
            lines.append(row)
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--no-visqol", action="store_true")
    ap.add_argument("--bindir", default=os.path.join(REPO, "build/release"))
    ap.add_argument("--variants", help="file of 'name<TAB>G1 G2 TILT LEVEL_DB' lines")
    ap.add_argument("--tq8-only", action="store_true", help="TQ8 and its variants only")
    ap.add_argument("--out", default=os.path.join(REPO, "build/quality"))
    ap.add_argument("--langs", default="es,fr,en")
    ap.add_argument("--lags", help="fixed delays: 'NAME=SAMPLES,...' (else per segment)")
    args = ap.parse_args()
    variants = []
    if args.variants:
        for line in open(args.variants):
            line = line.strip()
            if line and not line.startswith("#"):
                name, settings = line.split("\t")
                variants.append((name, settings.split()))
    else:
        variants.append(("TQ8 enhanced", []))
    segs = [s for s in segments() if s["lang"] in args.langs.split(",")]
    if args.tq8_only:
        for s in segs:
            s["skip"] = {p[0] for p in PEERS}
    os.makedirs(args.out, exist_ok=True)
    fixed_lags = {}
    for item in args.lags.split(",") if args.lags else []:
        name, lag = item.rsplit("=", 1)
        fixed_lags[name] = int(lag)
    tasks = [(s, variants, args.bindir, not args.no_visqol, fixed_lags) for s in segs]
    scores = []
    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        for name, lang, r in pool.map(work, tasks):
            scores.append({"name": name, "lang": lang, "r": r})
            print("done", name, file=sys.stderr)
    json.dump({"segments": [{"name": s["name"], "seconds": len(s["pcm"]) / RATE} for s in segs],
               "scores": scores}, open(os.path.join(args.out, "scores.json"), "w"), indent=1)
    codecs = ["input", "TQ8"] + [v[0] for v in variants] + ([] if args.tq8_only else [p[0] for p in PEERS])
    metrics = ["pesq", "stoi"] + ([] if args.no_visqol else ["visqol"]) + ["level_db", "band_db"]
    groups = [g for g in ["es", "fr", "es+fr", "en"] if all(x in args.langs.split(",") for x in g.split("+"))]
    print("segments: " + ", ".join("%s %d" % (g, sum(1 for s in segs if s["lang"] == g)) for g in args.langs.split(",")))
    lags = {c: [s["r"][c]["lag"] for s in scores if c in s["r"]] for c in codecs}
    print("cross-correlation peaks (median, range): " + "; ".join(
        "%s %d (%d..%d)" % (c, int(np.median(l)), min(l), max(l)) for c, l in lags.items()))
    print("delays used: " + (", ".join("%s %d" % kv for kv in fixed_lags.items()) or "per segment"))
    print(report(scores, codecs, metrics, groups))


if __name__ == "__main__":
    main()
