#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Measures the GStreamer elements (bench/README.md, "GStreamer"): the bit
rate of TQ8 over RTP on the wire per frames-per-packet setting, the CPU
time per second of speech of tq8enc and tq8dec in a pipeline against the
tq8 command, and the end-to-end latency of the RTP path at 1 frame a
packet.

usage: bench/gst/measure.py BUILD_DIR   (a release build with the plug-in)
"""

import glob
import os
import re
import resource
import subprocess
import sys
import tempfile
import wave

PROMPTS = sorted(glob.glob("/usr/share/asterisk/sounds/en/*.wav"))
HEADERS = 20 + 8 + 12  # IPv4, UDP and RTP headers of one packet
FRAME_NS = 22_500_000


def cpu_of(command, env):
    """User + system CPU seconds of a child command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release")
    tq8 = os.path.join(build, "tools/tq8/tq8")
    work = tempfile.mkdtemp(prefix="tq8-gst-bench-")
    env = dict(os.environ, GST_PLUGIN_PATH=os.path.join(build, "gst"),
               GST_REGISTRY=os.path.join(work, "registry.bin"))

    # The speech: asterisk's 8 kHz prompts, joined into one file.
    speech = os.path.join(work, "speech.wav")
    samples = b""
    for p in PROMPTS[:200]:
        with wave.open(p) as w:
            if w.getframerate() == 8000 and w.getnchannels() == 1 and w.getsampwidth() == 2:
                samples += w.readframes(w.getnframes())
    with wave.open(speech, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(samples)
    seconds = len(samples) / 2 / 8000
    print(f"speech: {len(PROMPTS[:200])} prompts, {seconds:.1f} s")

    # Bit rate on the wire: the payloader's packets, counted by fakesink.
    print("\n| frames per packet | packets/s | payload bytes (mean) | bit/s on the wire (IP+UDP+RTP) |")
    print("|---|---|---|---|")
    for n in (1, 2, 4, 8, 20, 50):
        p = subprocess.run(["gst-launch-1.0", "-v", "filesrc", f"location={speech}", "!", "wavparse", "!",
                            "tq8enc", "!", "rtptq8pay", f"frames-per-packet={n}", "!", "fakesink",
                            "silent=false"], env=env, capture_output=True, text=True, check=True)
        sizes = [int(m) for m in re.findall(r"chain   \*+ \(fakesink0:sink\) \((\d+) bytes", p.stdout)]
        packets = len(sizes)
        wire = sum(sizes) + packets * (HEADERS - 12)
        print(f"| {n} | {packets / seconds:.1f} | {sum(sizes) / packets - 12:.1f} | "
              f"{wire * 8 / seconds:.0f} |")

    # CPU per second of speech: the pipelines against the tq8 command.
    coded = os.path.join(work, "speech.tqs")
    subprocess.run([tq8, "encode", "-q", speech, coded], check=True)
    runs = {
        "tq8 encode": [tq8, "encode", "-q", speech, os.path.join(work, "a.tqs")],
        "gst tq8enc": ["gst-launch-1.0", "-q", "filesrc", f"location={speech}", "!", "wavparse", "!",
                       "tq8enc", "!", "filesink", f"location={os.path.join(work, 'b.tqs')}"],
        "tq8 decode": [tq8, "decode", "-q", coded, os.path.join(work, "a.wav")],
        "gst tq8dec": ["gst-launch-1.0", "-q", "filesrc", f"location={coded}", "!", "tq8parse", "!",
                       "tq8dec", "!", "wavenc", "!", "filesink", f"location={os.path.join(work, 'b.wav')}"],
        "gst startup (fakesrc)": ["gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "fakesink"],
    }
    cpu_of(runs["gst startup (fakesrc)"], env)  # the registry is built once, before the timing
    print("\n| run | CPU ms per s of speech (best of 5) |")
    print("|---|---|")
    for name, command in runs.items():
        best = min(cpu_of(command, env) for _ in range(5))
        print(f"| {name} | {best * 1000 / seconds:.2f} |")

    # Latency at 1 frame a packet: both ends in one process (one log clock),
    # a live source paced by the clock. tq8enc logs when each block reaches
    # the codec, tq8dec when it pushes samples.
    print("\n| jitter buffer latency (ms) | first frame in to first samples out (ms) | + one frame gathered (ms) |")
    print("|---|---|---|")
    for jitter in (0, 20, 50, 200):
        caps = "application/x-rtp,media=audio,encoding-name=TQ8,clock-rate=8000,payload=96"
        port = 15000 + jitter
        pipeline = (f"audiotestsrc is-live=true wave=sine num-buffers=40 samplesperbuffer=180 ! "
                    f"audio/x-raw,rate=8000,channels=1,format=S16LE ! tq8enc ! rtptq8pay frames-per-packet=1 ! "
                    f"udpsink host=127.0.0.1 port={port} sync=false async=false "
                    f"udpsrc address=127.0.0.1 port={port} caps={caps} timeout=1000000000 ! "
                    f"rtpjitterbuffer latency={jitter} ! rtptq8depay ! tq8dec ! fakesink sync=false async=false")
        env_log = dict(env, GST_DEBUG="tq8:6", GST_DEBUG_NO_COLOR="1")
        p = subprocess.Popen(["gst-launch-1.0"] + pipeline.split(), env=env_log, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        first_in = first_out = None
        for line in p.stderr:
            m = re.match(r"(\d+):(\d+):(\d+)\.(\d+)", line)
            if not m:
                continue
            t = (int(m[1]) * 3600 + int(m[2]) * 60 + int(m[3])) + int(m[4]) / 1e9
            if first_in is None and "samples in" in line:
                first_in = t
            if first_out is None and "samples out" in line:
                first_out = t
                break
        p.kill()
        p.wait()
        d = (first_out - first_in) * 1000
        print(f"| {jitter} | {d:.1f} | {d + 22.5:.1f} |")


if __name__ == "__main__":
    main()
