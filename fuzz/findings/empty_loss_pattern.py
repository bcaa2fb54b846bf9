#!/usr/bin/env python3
"""An empty loss pattern switches the channel to its loss model.

ChannelOptions.lossPattern selects the pattern by being non-null, and the
Python extension passes std::vector::data() of the pattern's bytes, which is
null for an empty vector. So tq8.decode(slots, loss=50, loss_pattern=[])
loses half the slots by the two-state model, while loss_pattern=[0] (one
entry more, also losing nothing) ignores loss=50 and loses none. Both calls
succeed (the WebAssembly module copies the pattern to a block of its own,
so there an empty pattern loses nothing); the command refuses --loss
together with --loss-pattern. Expected: a pattern of no entries loses
nothing, as a pattern of zeros does (or loss with a pattern is refused).

Run with the package installed: python3 fuzz/findings/empty_loss_pattern.py
"""
import sys

import numpy as np
import tq8

t = np.arange(16000)
slots = tq8.encode((8000 * np.sin(2 * np.pi * 150 * t / 8000)).astype(np.int16))
plain = tq8.decode(slots).tobytes()
empty = tq8.decode(slots, loss=50, loss_pattern=[]).tobytes()
zeros = tq8.decode(slots, loss=50, loss_pattern=[0]).tobytes()
print("empty pattern decodes as plain:", empty == plain)
print("pattern [0] decodes as plain:", zeros == plain)
sys.exit(0 if empty == plain == zeros else 1)
