# SPDX-License-Identifier: BSD-2-Clause
"""Long calls in a whole program: one that exits while a daemon thread is
coding, and Ctrl-C during a call."""

import ast
import signal
import subprocess
import sys
import time

import pytest

# Calls that run for many seconds unless stopped, on inputs that take little
# memory (zeros from np.zeros are pages the system has not yet handed out).
LONG_CALLS = {
    "encode": ("encode_speech", "tq8.encode(np.zeros(2**27, np.int16))"),
    "decode": ("decode_slots", "tq8.decode(bytes(6 * 500_000))"),
}


def python(code: str, cwd, **kwargs):
    """A Popen of this Python running code, away from the package's source
    folder (which has no extension to import)."""
    return subprocess.Popen([sys.executable, "-c", code], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kwargs)


@pytest.mark.parametrize("call", ["encode", "decode", "stream"])
def test_exit_with_a_daemon_thread_inside_a_call(call, tmp_path):
    # The plug-in must stay where the thread's call runs it until the
    # process has ended.
    work = {
        "encode": "tq8.encode(x)",
        "decode": "tq8.decode(bytes(6 * 20_000), warp=5)",
        "stream": "tq8.Encoder().feed(x)",
    }[call]
    code = f"""
import threading, time
import numpy as np
import tq8
x = (np.random.default_rng(1).standard_normal(8000 * 600) * 3000).astype(np.int16)
started = threading.Event()
def run():
    started.set()
    while True:
        {work}
threading.Thread(target=run, daemon=True).start()
started.wait()
time.sleep(0.05)
"""
    for _ in range(6):
        child = python(code, tmp_path)
        _, err = child.communicate(timeout=300)
        assert (child.returncode, err) == (0, "")


@pytest.mark.parametrize("call", sorted(LONG_CALLS))
def test_ctrl_c_stops_a_long_call(call, tmp_path):
    # The profiler tells when the extension's call begins, and whether it
    # raised the KeyboardInterrupt itself or returned first and Python
    # raised it after.
    name, work = LONG_CALLS[call]
    code = f"""
import sys
import numpy as np
import tq8
events = []
def profile(frame, event, arg):
    if getattr(arg, "__name__", "") != "{name}":
        return
    if event == "c_call":
        print("ready", flush=True)
    else:
        events.append(event)
sys.setprofile(profile)
try:
    {work}
except KeyboardInterrupt:
    events.append("KeyboardInterrupt")
sys.setprofile(None)
print(events)
"""
    child = python(code, tmp_path)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.2)  # well into the call
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert err == ""
    assert ast.literal_eval(out) == ["c_exception", "KeyboardInterrupt"]
