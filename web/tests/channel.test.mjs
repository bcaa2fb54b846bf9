// SPDX-License-Identifier: BSD-2-Clause
// The Decoder's channel options and conceal(n) in the module: a clear
// channel is a plain decode, a seed repeats its run, streaming and
// conceal(n) agree with whole-input decoding, and the result is the native
// tq8 decode's with the same options byte for byte.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';

import { loadModule, nativeTq8, readPrompt, withTempDir } from './support.mjs';

let tq8, slots;
before(async () => {
  tq8 = await loadModule();
  slots = tq8.encode(readPrompt('vm-intro.wav'));
});

function same(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

describe('channel options', () => {
  test('a clear channel decodes as a plain decode', () => {
    const plain = tq8.decode(slots);
    for (const options of [{ loss: 0 }, { ber: 0 }, { conceal: 'none' }, { guard: true },
                           { lossPattern: [0, 0, 0] }, { lossPattern: '0\n0\n' }]) {
      assert.ok(same(tq8.decode(slots, options), plain), JSON.stringify(options));
    }
  });

  test('a seed repeats its run; another seed gives another', () => {
    const options = { loss: 10, burst: 3, ber: 1, seed: 7 };
    const a = tq8.decode(slots, options);
    assert.ok(same(a, tq8.decode(slots, options)));
    assert.ok(!same(a, tq8.decode(slots, { ...options, seed: 8 })));
    assert.equal(a.length, tq8.decode(slots).length);
  });

  test('pieces, conceal(n) and lossPattern agree', () => {
    const n = slots.length / tq8.slotBytes;
    const pattern = new Uint8Array(n);
    pattern.fill(1, 20, 23);
    pattern[60] = 1;
    const whole = tq8.decode(slots, { lossPattern: pattern });
    const text = Array.from(pattern).join('\n') + '\n';
    assert.ok(same(tq8.decode(slots, { lossPattern: text }), whole));
    const d = new tq8.Decoder();
    const s = tq8.slotBytes;
    const parts = [d.feed(slots.subarray(0, 20 * s)), d.conceal(3), d.feed(slots.subarray(23 * s, 60 * s)),
                   d.conceal(1), d.feed(slots.subarray(61 * s))];
    assert.equal(d.channelCounts().concealed, 4);
    parts.push(d.flush());
    const joined = new Int16Array(parts.reduce((t, p) => t + p.length, 0));
    let at = 0;
    for (const p of parts) {
      joined.set(p, at);
      at += p.length;
    }
    assert.ok(same(joined, whole));
    for (const size of [1, 5, 7, 1000]) {
      const options = { loss: 5, burst: 2, ber: 0.5, seed: 3 };
      const dec = new tq8.Decoder(options);
      const out = [];
      for (let i = 0; i < slots.length; i += size) out.push(...dec.feed(slots.subarray(i, i + size)));
      out.push(...dec.flush());
      assert.ok(same(Int16Array.from(out), tq8.decode(slots, options)), `pieces of ${size}`);
    }
  });

  test('the native tq8 decode gives the same samples', () => {
    withTempDir((dir) => {
      const tqs = join(dir, 'in.tqs'), out = join(dir, 'out.raw');
      writeFileSync(tqs, slots);
      for (const [args, options] of [
        [['--loss', '5:2', '--seed', '3'], { loss: 5, burst: 2, seed: 3 }],
        [['--ber', '1', '--seed', '4'], { ber: 1, seed: 4 }],
        [['--loss', '10', '--ber', '2', '--conceal', 'none', '--guard', 'off'],
         { loss: 10, ber: 2, conceal: 'none', guard: false }]
      ]) {
        execFileSync(nativeTq8, ['decode', tqs, out, '--quiet', ...args]);
        const bytes = readFileSync(out);
        const expected = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
        assert.ok(same(tq8.decode(slots, options), expected), args.join(' '));
      }
    });
  });

  test('bad options are refused', () => {
    for (const options of [{ loss: 100 }, { loss: 60 }, { loss: 5, burst: 0.5 }, { ber: 101 },
                           { conceal: 'silence' }, { seed: -1 }, { seed: 1.5 }, { loss: 'x' },
                           { lossPattern: [0, 2] }, { lossPattern: '0 x' }, { lossPattern: 5 },
                           { loss: 5, lossPattern: [0, 1] }]) {
      assert.throws(() => tq8.decode(slots, options), /tq8: /, JSON.stringify(options));
    }
    const d = new tq8.Decoder();
    assert.throws(() => d.conceal(-1), RangeError);
    assert.throws(() => d.conceal(1.5), RangeError);
    assert.equal(d.conceal(0).length, 0);
    assert.equal(d.conceal(2).length, 2 * tq8.frameSamples);
    d.close();
    assert.throws(() => d.conceal(1), /closed/);
  });
});
