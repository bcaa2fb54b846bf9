# SPDX-License-Identifier: BSD-2-Clause
"""Thread scaling: a corpus encoded (and decoded) with a ThreadPoolExecutor
of 1, 2, 4 and 8 threads. The binding releases the GIL while it codes, so
the speed-up should be close to the thread count on an idle machine with
that many cores.

    python3 python/bench/bench_threads.py [FILES] [SECONDS_PER_FILE]
"""

import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tq8  # noqa: E402
from speech import spoken  # noqa: E402


def timed(threads, fn, items, repeats=3):
    """Best of `repeats` runs of fn over all items on a pool of threads."""
    best = float("inf")
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(fn, items[:threads]))  # start the threads
        for _ in range(repeats):
            start = time.perf_counter()
            list(pool.map(fn, items))
            best = min(best, time.perf_counter() - start)
    return best


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
    base = spoken(seconds)
    corpus = [np.roll(base, 331 * i) for i in range(files)]
    coded = [tq8.encode(x) for x in corpus]
    total = files * seconds
    print(f"{files} files of {seconds:.0f} s; {os.cpu_count()} CPUs; speed as seconds of speech per second")
    print(f"{'threads':>7}{'encode':>10}{'speed-up':>10}{'decode':>10}{'speed-up':>10}")
    first = None
    for threads in (1, 2, 4, 8):
        enc = timed(threads, tq8.encode, corpus)
        dec = timed(threads, tq8.decode, coded * 4) / 4  # decoding is faster: more of it
        first = first or (enc, dec)
        print(f"{threads:7}{total / enc:9.0f}x{first[0] / enc:9.2f}x{total / dec:9.0f}x{first[1] / dec:9.2f}x")


if __name__ == "__main__":
    main()
