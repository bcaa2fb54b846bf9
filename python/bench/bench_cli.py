# SPDX-License-Identifier: BSD-2-Clause
"""Encode and decode throughput from Python against the tq8 command on the
same input (a long 8000 Hz raw file, so that the command's start-up is a
small part of its time). Prints seconds of speech coded per second and the
binding's overhead: Python's time over the command's, minus one.

    python3 python/bench/bench_cli.py [SECONDS] [--tq8 PATH]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tq8  # noqa: E402
from speech import spoken  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("seconds", nargs="?", type=float, default=300.0)
    parser.add_argument("--tq8", default=os.environ.get("TQ8_BIN", str(REPO / "build/release/tools/tq8/tq8")))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    pcm = spoken(args.seconds)
    with tempfile.TemporaryDirectory() as d:
        raw, tqs, out = (os.path.join(d, n) for n in ("in.raw", "in.tqs", "out.raw"))
        pcm.astype("<i2").tofile(raw)

        def run(*cmd):
            subprocess.run([args.tq8, *cmd], check=True, capture_output=True)

        run("encode", raw, tqs)
        data = Path(tqs).read_bytes()
        assert tq8.encode(pcm) == data, "the binding and the command disagree"
        rows = [
            ("encode", best_of(args.repeats, lambda: run("encode", raw, tqs)),
             best_of(args.repeats, lambda: tq8.encode(pcm)),
             best_of(args.repeats, lambda: tq8.encode_file(raw, tqs))),
            ("decode", best_of(args.repeats, lambda: run("decode", tqs, out)),
             best_of(args.repeats, lambda: tq8.decode(data)),
             best_of(args.repeats, lambda: np.asarray(tq8.decode(Path(tqs).read_bytes()), "<i2").tofile(out))),
        ]
    print(f"{args.seconds:.0f} s of speech, best of {args.repeats}; speed as seconds of speech per second")
    print(f"{'':8}{'tq8 command':>14}{'Python':>12}{'overhead':>10}{'Python+files':>14}{'overhead':>10}")
    for name, cli, py, py_files in rows:
        print(f"{name:8}{args.seconds / cli:13.0f}x{args.seconds / py:11.0f}x{py / cli - 1:+9.1%}"
              f"{args.seconds / py_files:13.0f}x{py_files / cli - 1:+9.1%}")


if __name__ == "__main__":
    main()
