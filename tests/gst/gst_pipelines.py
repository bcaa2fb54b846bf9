#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The GStreamer elements in gst-launch-1.0 pipelines, against the tq8
command built in the same tree.

usage: gst_pipelines.py CASE --tq8 PATH --plugins DIR --vectors DIR

Each case exits 0 when it passes, 1 when it fails and 77 (skipped) when
GStreamer's tools or the elements it needs are missing. GST_PLUGIN_PATH
names the build's plug-in folder and GST_REGISTRY a registry file of the
run's own, so the user's registry is never touched.
"""

import argparse
import array
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave

SKIP = 77
FRAME = 180  # samples per frame
SLOT = 6  # bytes per slot
SPEECH = "/usr/share/asterisk/sounds/en/agent-alreadyon.wav"
RTP_CAPS = "application/x-rtp,media=audio,encoding-name=TQ8,clock-rate=8000,payload=96"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Run:
    def __init__(self, args, work):
        self.tq8 = args.tq8
        self.vectors = args.vectors
        self.work = work
        self.env = dict(os.environ)
        self.env["GST_PLUGIN_PATH"] = args.plugins
        self.env["GST_REGISTRY"] = os.path.join(work, "registry.bin")
        self.env.pop("GST_PLUGIN_SYSTEM_PATH", None)

    def path(self, name):
        return os.path.join(self.work, name)

    def launch(self, pipeline, timeout=60, expect_ok=True, extra=()):
        """Runs gst-launch-1.0 over the pipeline (a string); its output."""
        command = ["gst-launch-1.0", *extra] + pipeline.split()
        # gst-launch-1.0 itself now and then hangs going to NULL after an
        # error during preroll on a loaded machine (GStreamer's own oggdemux
        # does it too): a pipeline expected to fail gets a second run.
        for attempt in range(1 if expect_ok else 2):
            try:
                p = subprocess.run(command, env=self.env, capture_output=True, text=True,
                                   timeout=timeout if expect_ok else 20)
                break
            except subprocess.TimeoutExpired:
                if expect_ok or attempt == 1:
                    raise Failure(f"the pipeline did not end in time: {pipeline}")
        check(p.returncode >= 0, f"gst-launch-1.0 died by signal {-p.returncode}: {pipeline}\n{p.stderr}")
        if expect_ok:
            check(p.returncode == 0, f"pipeline failed ({p.returncode}): {pipeline}\n{p.stdout}{p.stderr}")
        return p

    def tq8_run(self, *args):
        p = subprocess.run([self.tq8, *args], capture_output=True, text=True)
        check(p.returncode == 0, f"tq8 {' '.join(args)} failed: {p.stderr}")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def wav_samples(path):
    with wave.open(path) as w:
        check(w.getframerate() == 8000 and w.getnchannels() == 1 and w.getsampwidth() == 2,
              f"{path} is not 16-bit mono 8000 Hz")
        a = array.array("h")
        a.frombytes(w.readframes(w.getnframes()))
    return a


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(array.array("h", samples).tobytes())


def peak(samples):
    return max((abs(s) for s in samples), default=0)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- Cases ----


def case_encode(run):
    """decodebin ! audioconvert ! audioresample ! tq8enc writes the .tqs of tq8 encode."""
    speech = wav_samples(SPEECH)
    odd = run.path("odd.wav")  # a last partial frame, padded by both
    write_wav(odd, speech[: 20 * FRAME + 37])
    inputs = [SPEECH, odd, os.path.join(run.vectors, "prompt.flac")]
    for i, source in enumerate(inputs):
        expected, got = run.path(f"ref{i}.tqs"), run.path(f"gst{i}.tqs")
        run.tq8_run("encode", "-q", source, expected)
        run.launch(f"filesrc location={source} ! decodebin ! audioconvert ! audioresample ! "
                   f"tq8enc ! filesink location={got}")
        check(read_bytes(got) == read_bytes(expected), f"tq8enc differs from tq8 encode on {source}")


def case_decode(run):
    """tq8parse ! tq8dec ! wavenc writes the WAV of tq8 decode, at each warp and comfort noise,
    plain by default and as tq8 decode --enhance with enhance=true; tq8oggdemux ! tq8dec
    enhance=true, whose output the demuxer trims, as tq8 decode --enhance of the .tq8."""
    source = os.path.join(run.vectors, "thank-you.tqs")
    for warp in ("0.5", "1.0", "2.0"):
        for comfort in ("0", "8"):
            outputs = {}
            for enhance in (False, True):
                name = f"{warp}-{comfort}-{enhance}"
                expected, got = run.path(f"ref-{name}.wav"), run.path(f"gst-{name}.wav")
                run.tq8_run("decode", "-q", *(["--enhance"] if enhance else []), "--warp", warp,
                            "--comfort-noise", comfort, source, expected)
                run.launch(f"filesrc location={source} ! tq8parse ! tq8dec warp={warp} "
                           f"comfort-noise={comfort}{' enhance=true' if enhance else ''} ! wavenc ! "
                           f"filesink location={got}")
                # wavenc's header matches tq8 decode's: the whole files are compared.
                check(read_bytes(got) == read_bytes(expected),
                      f"tq8dec differs from tq8 decode at warp {warp}, comfort noise {comfort}, "
                      f"enhance {enhance}")
                outputs[enhance] = wav_samples(got)
            check(len(outputs[True]) == len(outputs[False]) and outputs[True] != outputs[False],
                  f"enhance=true does not change the samples alone at warp {warp}, comfort noise {comfort}")
    source = os.path.join(run.vectors, "low-male.tq8")
    expected, got = run.path("ref-ogg-enhanced.wav"), run.path("gst-ogg-enhanced.wav")
    run.tq8_run("decode", "-q", "--enhance", source, expected)
    run.launch(f"filesrc location={source} ! tq8oggdemux ! tq8dec enhance=true ! wavenc ! "
               f"filesink location={got}")
    check(wav_samples(got) == wav_samples(expected), "tq8oggdemux ! tq8dec enhance=true differs from "
                                                     "tq8 decode --enhance")


def case_oggmux(run):
    """wavparse ! tq8enc ! tq8oggmux writes the .tq8 of tq8 encode, tags included."""
    speech = wav_samples(SPEECH)
    # The padding ends inside a frame, on a frame's end, and after one sample.
    inputs = {"odd": speech[: 20 * FRAME + 37], "whole": speech[: 100 * FRAME], "one": speech[:1]}
    inject = "taginject tags=title=Greeting,artist=Ann ! "
    for name, samples in inputs.items():
        source = run.path(name + ".wav")
        write_wav(source, samples)
        for i, given in enumerate([[], ["TITLE=Greeting", "ARTIST=Ann"]]):
            expected, got = run.path(f"ref-{name}-{i}.tq8"), run.path(f"gst-{name}-{i}.tq8")
            run.tq8_run("encode", "-q", *[a for t in given for a in ("--tag", t)], source, expected)
            run.launch(f"filesrc location={source} ! wavparse ! {inject if given else ''}"
                       f"tq8enc ! tq8oggmux ! filesink location={got}")
            check(read_bytes(got) == read_bytes(expected),
                  f"tq8oggmux differs from tq8 encode on {name} with tags {given}")
    # Slots from a .tqs: the .tq8 of tq8 convert (no stated length, no input rate).
    source = os.path.join(run.vectors, "thank-you.tqs")
    expected, got_tqs = run.path("ref-convert.tq8"), run.path("gst-convert.tq8")
    run.tq8_run("convert", source, expected)
    run.launch(f"filesrc location={source} ! tq8parse ! tq8oggmux ! filesink location={got_tqs}")
    check(read_bytes(got_tqs) == read_bytes(expected), "tq8parse ! tq8oggmux differs from tq8 convert")
    # And back: the demuxer gives the stored tags as GStreamer's.
    p = run.launch(f"filesrc location={got} ! tq8oggdemux ! fakesink", extra=("-t",))
    check(re.search(r"title: Greeting", p.stdout) and re.search(r"artist: Ann", p.stdout),
          f"tq8oggdemux does not give the tags:\n{p.stdout}")


def flac_samples(run, name):
    out = run.path(name + ".expected.wav")
    run.launch(f"filesrc location={os.path.join(run.vectors, name)}.flac ! flacparse ! flacdec ! "
               f"wavenc ! filesink location={out}")
    return wav_samples(out)


def case_ogg(run):
    """decodebin and playbin play .tq8 files: the vectors' expected output, loss and cuts included."""
    vectors = [("low-male.tq8", "low-male-ogg"), ("levels-pages.tq8", "levels-pages"),
               ("levels-damaged.tq8", "levels-damaged"), ("levels-truncated.tq8", "levels-truncated")]
    for coded, expected in vectors:
        got = run.path(coded + ".wav")
        p = run.launch(f"filesrc location={os.path.join(run.vectors, coded)} ! decodebin ! "
                       f"wavenc ! filesink location={got}")
        check(wav_samples(got) == flac_samples(run, expected), f"{coded} decodes wrongly")
        if "truncated" in coded:
            check("cut short" in p.stdout + p.stderr, "no warning for a cut stream")
    uri = "file://" + os.path.join(run.vectors, "low-male.tq8")
    p = run.launch(f"playbin uri={uri} audio-sink=fakesink")
    check("Got EOS" in p.stdout, "playbin did not play the .tq8 to its end")


def case_broken(run):
    """Broken input gives concealment or an error message, never a crash."""
    rng = random.Random(26)
    # Random bytes over slots 20..59 of a stream: the damaged slots are
    # dropped as lost and concealed, so the output keeps its length, is
    # untouched before the damage and no louder than the speech inside it.
    source = os.path.join(run.vectors, "thank-you.tqs")
    reference = run.path("thank-you.wav")
    run.tq8_run("decode", "-q", source, reference)
    expected = wav_samples(reference)
    data = bytearray(read_bytes(source))
    data[20 * SLOT:60 * SLOT] = bytes(rng.randrange(256) for _ in range(40 * SLOT))
    damaged, out = run.path("damaged.tqs"), run.path("damaged.wav")
    with open(damaged, "wb") as f:
        f.write(data + b"\x01\x02\x03")  # and a cut slot at the end
    p = run.launch(f"filesrc location={damaged} ! tq8parse ! tq8dec ! wavenc ! filesink location={out}")
    check("Damaged TQ8 slots" in p.stdout + p.stderr, "no warning about damaged slots")
    got = wav_samples(out)
    check(len(got) == len(expected), f"{len(got)} samples after damage, {len(expected)} expected")
    check(got[:20 * FRAME] == expected[:20 * FRAME], "the output before the damage differs")
    check(peak(got[20 * FRAME:60 * FRAME]) <= peak(expected), "the concealed stretch is too loud")

    # Nothing but random bytes: nothing to play, said as an error.
    noise = run.path("random.tqs")
    with open(noise, "wb") as f:
        f.write(bytes(rng.randrange(256) for _ in range(300 * SLOT + 5)))
    p = run.launch(f"filesrc location={noise} ! tq8parse ! tq8dec ! fakesink", expect_ok=False)
    check(p.returncode == 0 or "ERROR" in p.stdout + p.stderr, "random bytes failed without a message")

    # Ogg TQ8 cut inside its headers, and an Ogg file of garbage after a valid first page.
    data = read_bytes(os.path.join(run.vectors, "low-male.tq8"))
    cases = {"headers-cut.tq8": data[:60],
             "garbage.tq8": data[:40] + bytes(rng.randrange(256) for _ in range(4000))}
    for name, content in cases.items():
        path = run.path(name)
        with open(path, "wb") as f:
            f.write(content)
        p = run.launch(f"filesrc location={path} ! tq8oggdemux ! tq8dec ! fakesink", expect_ok=False)
        text = p.stdout + p.stderr
        check(p.returncode == 0 or "ERROR" in text, f"{name}: failed without an error message")

    # 16 kHz into tq8enc without a resampler: wavparse learns the rate while
    # playing, so the negotiation fails then, and is reported.
    wide = run.path("16k.wav")
    with wave.open(wide, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(bytes(3200))
    p = run.launch(f"filesrc location={wide} ! wavparse ! tq8enc ! fakesink", expect_ok=False)
    text = p.stdout + p.stderr
    check(p.returncode != 0 and "ERROR" in text and "not-negotiated" in text,
          f"no negotiation error for 16 kHz input:\n{text}")


class Receiver:
    """udpsrc ! rtpjitterbuffer ! rtptq8depay ! tq8dec ! wavenc, ended by EOS (SIGINT with -e)."""

    def __init__(self, run, port, out, depay_caps=RTP_CAPS, jitter_buffer=True):
        self.run = run
        jitter = "rtpjitterbuffer latency=200 ! " if jitter_buffer else ""
        pipeline = (f"udpsrc address=127.0.0.1 port={port} caps={depay_caps} ! {jitter}"
                    f"rtptq8depay ! tq8dec ! wavenc ! filesink location={out}")
        self.log = open(out + ".log", "w+")
        self.p = subprocess.Popen(["gst-launch-1.0", "-e"] + pipeline.split(), env=run.env,
                                  stdout=self.log, stderr=subprocess.STDOUT)
        self.wait_playing()

    def wait_playing(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            self.log.seek(0)
            if "PLAYING" in self.log.read():
                return
            check(self.p.poll() is None, "the receiver stopped before it played")
            time.sleep(0.05)
        raise Failure("the receiver did not start")

    def finish(self):
        time.sleep(0.6)  # past the jitter buffer's latency
        self.p.send_signal(signal.SIGINT)
        try:
            self.p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.p.kill()
            raise Failure("the receiver did not end at EOS")
        self.log.seek(0)
        text = self.log.read()
        self.log.close()
        check(self.p.returncode == 0, f"the receiver failed ({self.p.returncode}):\n{text}")
        return text


def dropped_packets(text, frames_per_packet):
    """The packets identity dropped, by their index, from its last-message lines."""
    found = set()
    for m in re.finditer(r"dropping.*?pts: (\d+):(\d+):(\d+)\.(\d+)", text):
        ns = ((int(m[1]) * 60 + int(m[2])) * 60 + int(m[3])) * 10**9 + int(m[4])
        found.add(round(ns / 22_500_000) // frames_per_packet)
    return sorted(found)


def rtp_case(run, frames_per_packet):
    """Speech over RTP on 127.0.0.1 at 0, 5 and 20 % packet loss."""
    coded, reference = run.path("speech.tqs"), run.path("speech.wav")
    run.tq8_run("encode", "-q", SPEECH, coded)
    run.tq8_run("decode", "-q", coded, reference)
    expected = wav_samples(reference)
    frames = len(expected) // FRAME
    packets = (frames + frames_per_packet - 1) // frames_per_packet
    speech_peak = peak(expected)
    for loss in (0, 5, 20):
        port = free_udp_port()
        out = run.path(f"rtp-{frames_per_packet}-{loss}.wav")
        receiver = Receiver(run, port, out)
        drop = f"! identity silent=false drop-probability={loss / 100} " if loss else ""
        sent = run.launch(f"filesrc location={SPEECH} ! wavparse ! tq8enc ! "
                          f"rtptq8pay frames-per-packet={frames_per_packet} {drop}! "
                          # 2 ms between packets: faster than real time, yet no
                          # burst for the receiving socket's buffer to overflow.
                          f"identity sleep-time=2000 ! "
                          f"udpsink host=127.0.0.1 port={port} sync=false", extra=("-v",))
        receiver.finish()
        got = wav_samples(out)
        if loss == 0:
            check(got == expected, f"{frames_per_packet} frames a packet: RTP output differs from tq8 decode")
            continue
        lost = dropped_packets(sent.stdout, frames_per_packet)
        # Packets lost at the very end leave nothing after them to show it.
        tail = 0
        while lost and lost[-1] == packets - 1 - tail:
            lost.pop()
            tail += 1
        kept = min(frames, (packets - tail) * frames_per_packet)
        check(len(got) == kept * FRAME,
              f"{frames_per_packet}/{loss} %: {len(got)} samples, {kept * FRAME} expected")
        if lost:
            first = lost[0] * frames_per_packet * FRAME
            check(got[:first] == expected[:first], "the output before the first loss differs")
        for index in lost:
            start = index * frames_per_packet * FRAME
            stretch = got[start:start + frames_per_packet * FRAME]
            check(peak(stretch) <= speech_peak,
                  f"concealed packet {index} peaks at {peak(stretch)}, above the speech's {speech_peak}")
        print(f"{frames_per_packet} frames a packet, {loss} %: {len(lost) + tail} of {packets} packets dropped")


def rtp_packet(sequence, timestamp, payload, ssrc=0x1234):
    return struct.pack("!BBHII", 0x80, 96, sequence, timestamp, ssrc) + payload


def case_rtp_malformed(run):
    """A payload that does not unpack is dropped with a warning and its frames concealed."""
    good = bytes([0xFF])  # 4 silent frames (class 3, 2 bits each)
    silent = bytes([0x03])  # 1 silent frame and 6 bits of padding
    bad = bytes([0xFF, 0x80])  # a frame begun 8 bits before the end that does not fit
    port = free_udp_port()
    out = run.path("malformed.wav")
    receiver = Receiver(run, port, out, RTP_CAPS + ",frames=(string)4")
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for seq, payload in enumerate([good, good, bad, b"", good, good]):
            s.sendto(rtp_packet(seq, seq * 4 * FRAME, payload), ("127.0.0.1", port))
            time.sleep(0.01)
        s.sendto(rtp_packet(6, 6 * 4 * FRAME, silent), ("127.0.0.1", port))
        time.sleep(0.01)
        # Packet 7 lost, and packet 8's timestamp 4.56 frames on: not a whole
        # number, so the loss is one packet of the session's 4 frames.
        s.sendto(rtp_packet(8, 6 * 4 * FRAME + FRAME + 4 * FRAME + 100, good), ("127.0.0.1", port))
    text = receiver.finish()
    check("Malformed TQ8 RTP payload" in text, "no warning for the malformed payloads")
    # 4 + 4 frames, 2 packets of 4 concealed, 4 + 4, 1 silent frame, 4
    # concealed and 4.
    check(len(wav_samples(out)) == 33 * FRAME, f"{len(wav_samples(out))} samples, {33 * FRAME} expected")


def case_rtp_random(run):
    """Random packets (payloads, sequence numbers, timestamps) never crash the receiver."""
    rng = random.Random(2626)
    port = free_udp_port()
    out = run.path("random-rtp.wav")
    # Straight into the depayloader: the jitter buffer would hold packets
    # stamped far ahead until their time.
    receiver = Receiver(run, port, out, jitter_buffer=False)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        sequence, timestamp = 0, 0
        for _ in range(300):
            sequence = (sequence + rng.choice([1, 1, 1, 2, 0, -1, 5000])) & 0xFFFF
            timestamp = (timestamp + rng.choice([FRAME, 4 * FRAME, 7, 10**9])) & 0xFFFFFFFF
            payload = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 5, 30, 300])))
            s.sendto(rtp_packet(sequence, timestamp, payload), ("127.0.0.1", port))
            time.sleep(0.001)
    receiver.finish()
    check(len(wav_samples(out)) % FRAME == 0, "the output is not whole frames")


CASES = {
    "encode": case_encode,
    "decode": case_decode,
    "ogg": case_ogg,
    "oggmux": case_oggmux,
    "broken": case_broken,
    "rtp1": lambda run: rtp_case(run, 1),
    "rtp4": lambda run: rtp_case(run, 4),
    "rtp8": lambda run: rtp_case(run, 8),
    "rtp-malformed": case_rtp_malformed,
    "rtp-random": case_rtp_random,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--tq8", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--vectors", required=True)
    args = parser.parse_args()
    if not shutil.which("gst-launch-1.0") or not shutil.which("gst-inspect-1.0"):
        print("skipped: gst-launch-1.0 and gst-inspect-1.0 (gstreamer1.0-tools) are not installed")
        return SKIP
    if not os.path.exists(SPEECH):
        print(f"skipped: {SPEECH} (asterisk-core-sounds-en-wav) is missing")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="tq8-gst-") as work:
        run = Run(args, work)
        needed = ["tq8enc", "wavparse", "wavenc", "flacdec", "rtpjitterbuffer", "udpsrc", "identity"]
        for element in needed:
            p = subprocess.run(["gst-inspect-1.0", element], env=run.env, capture_output=True)
            if p.returncode != 0:
                print(f"skipped: GStreamer element {element} not found (gstreamer1.0-plugins-good, -base)")
                return SKIP
        try:
            CASES[args.case](run)
        except Failure as e:
            print(f"FAILED: {e}")
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
