// SPDX-License-Identifier: BSD-2-Clause
// The WebAssembly module in Node.js: the same bytes as the native tq8,
// streaming equal to whole-input coding, errors for bad input, and memory
// that does not grow with use.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { before, describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import { loadModule, native, nativeDecode, promptsDir, readPrompt, speechLike } from './support.mjs';

let tq8;
before(async () => {
  tq8 = await loadModule();
});

function assertBytesEqual(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  const at = actual.findIndex((v, i) => v !== expected[i]);
  assert.equal(at, -1, `${what}: first difference at ${at}`);
}

// Half a unit of the last digit printed in a CSV field.
function printedTolerance(text) {
  const [mantissa, exponent] = text.toLowerCase().split('e');
  const point = mantissa.indexOf('.');
  const decimals = point < 0 ? 0 : mantissa.length - point - 1;
  return 0.5 * Math.pow(10, -decimals + Number(exponent || 0)) * (1 + 1e-9);
}

// Every column the native CSV has, checked against the module's records to
// the printed precision. The time column is compared when the native trace
// already has the class names beside it (the corrected times came with them).
function assertTraceMatches(records, csv) {
  const lines = csv.trim().split('\n');
  const header = lines[0].split(',');
  const compareTime = header.includes('class_name');
  assert.equal(records.length, lines.length - 1, 'trace rows');
  for (let k = 0; k < records.length; ++k) {
    const fields = lines[k + 1].split(',');
    header.forEach((name, c) => {
      if (name === 'time' && !compareTime) return;
      const value = records[k][name];
      assert.notEqual(value, undefined, `trace has no column ${name}`);
      if (name === 'class_name') {
        assert.equal(value, fields[c]);
        return;
      }
      const expected = Number(fields[c]);
      assert.ok(Math.abs(value - expected) <= printedTolerance(fields[c]),
                `frame ${k} ${name}: ${value} printed natively as ${fields[c]}`);
    });
  }
}

const signals = [
  ['speech-like, 6.1 s', () => speechLike(48841, 1)],
  ['speech-like with a partial last frame', () => speechLike(24001, 7)],
  ['recorded prompt vm-intro', () => readPrompt('vm-intro.wav')],
  ['recorded prompt demo-congrats', () => readPrompt('demo-congrats.wav')]
];

test('version is the project\'s', () => {
  const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
  assert.equal(tq8.version, cmake.match(/^project\(tq8 VERSION ([0-9.]+)/m)[1]);
});

describe('identical to the native tq8', () => {
  for (const [name, make] of signals) {
    test(name, () => {
      const samples = make();
      const warps = [0.5, 1.0, 2.0];
      const expected = native(samples, { warps, trace: true });
      const slots = tq8.encode(samples);
      assertBytesEqual(slots, expected.tqs, 'TQS');
      for (const warp of warps) {
        assertBytesEqual(tq8.decode(slots, { warp }), expected.pcm[warp], `PCM at warp ${warp}`);
      }
      // The container is the module's addition to the command's record.
      const { container, ...info } = tq8.info(slots);
      const { container: _, ...nativeInfo } = expected.info;
      assert.equal(container, 'tqs');
      assert.deepEqual(info, nativeInfo);
      assertTraceMatches(tq8.trace(samples), expected.csv);
    });
  }

  // The WebAssembly C library's cos, sin, acos, log10 and log2 differ from
  // glibc's in the last bit for a few per cent of arguments; the codec
  // rounds their results to float or to a quantizer level, so no output may
  // differ. A wide sample of real speech checks it.
  test('every eighth recorded prompt', () => {
    const names = readdirSync(promptsDir).filter((n) => n.endsWith('.wav')).sort()
      .filter((_, i) => i % 8 === 0);
    const differing = [];
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    for (const name of names) {
      const samples = readPrompt(name);
      const warps = [0.5, 1.0, 2.0];
      const expected = native(samples, { warps });
      const slots = tq8.encode(samples);
      if (!same(slots, expected.tqs)) differing.push(`${name} TQS`);
      for (const warp of warps) {
        if (!same(tq8.decode(slots, { warp }), expected.pcm[warp])) differing.push(`${name} PCM ${warp}`);
      }
    }
    assert.ok(names.length > 40);
    assert.deepEqual(differing, []);
  });

  test('comfort noise at the start', () => {
    const samples = speechLike(16000, 3);
    const expected = native(samples, { warps: [1.0, 1.5], comfortNoise: 12 });
    const slots = tq8.encode(samples);
    for (const warp of [1.0, 1.5]) {
      assertBytesEqual(tq8.decode(slots, { warp, comfortNoise: 12 }), expected.pcm[warp],
                       `PCM at warp ${warp}`);
    }
  });
});

// Enhancement is the module's as the command's, for either container, at
// a warp and with comfort noise; off, the plain decode's.
test('enhance: true decodes as tq8 decode --enhance, and is off by default', () => {
  const samples = readPrompt('vm-intro.wav');
  for (const container of ['tqs', 'ogg']) {
    const coded = tq8.encode(samples, { container });
    for (const [warp, comfortNoise] of [[1.0, 0], [1.5, 4], [0.6, 0]]) {
      const what = `${container} at warp ${warp}, ${comfortNoise} comfort-noise frames`;
      const args = ['--warp', String(warp), '--comfort-noise', String(comfortNoise)];
      const enhanced = tq8.decode(coded, { warp, comfortNoise, enhance: true });
      assertBytesEqual(enhanced, nativeDecode(coded, ['--enhance', ...args]), `enhanced ${what}`);
      const plain = nativeDecode(coded, args);
      assertBytesEqual(tq8.decode(coded, { warp, comfortNoise }), plain, `default ${what}`);
      assertBytesEqual(tq8.decode(coded, { warp, comfortNoise, enhance: false }), plain, `plain ${what}`);
      assert.equal(enhanced.length, plain.length);
      assert.ok(enhanced.some((v, i) => v !== plain[i]), `enhancement changes ${what}`);
    }
  }
});

describe('frames', () => {
  test('every started frame gives a slot, the last one padded with zeros', () => {
    const slotBytes = tq8.slotBytes, frame = tq8.frameSamples;
    for (const length of [1, frame - 1, frame, frame + 1, 256 * frame, 256 * frame + 1, 1000]) {
      const samples = speechLike(length, length);
      const slots = tq8.encode(samples);
      assert.equal(slots.length, Math.ceil(length / frame) * slotBytes, `${length} samples`);
      const padded = new Int16Array(Math.ceil(length / frame) * frame);
      padded.set(samples);
      assertBytesEqual(slots, tq8.encode(padded), `${length} samples against zero padding`);
    }
  });

  test('trace time and class name of each frame', () => {
    const rows = tq8.trace(speechLike(900, 5));
    assert.equal(rows.length, 5);
    rows.forEach((row, k) => {
      assert.equal(row.time, (180 * k + 179 - 270) / 8000);
      assert.equal(row.class_name, tq8.classNames[row.class]);
    });
  });
});

// Splits bytes into pieces of the given sizes, repeated.
function pieces(bytes, sizes) {
  const out = [];
  for (let at = 0, i = 0; at < bytes.length; ++i) {
    const n = Math.min(sizes[i % sizes.length], bytes.length - at);
    out.push(bytes.subarray(at, at + n));
    at += n;
  }
  return out;
}

describe('streaming equals whole-input coding', () => {
  const samples = speechLike(30113, 11);

  test('Encoder fed in pieces', () => {
    for (const sizes of [[1], [179, 1, 360], [4000, 7, 181], [30113]]) {
      const encoder = new tq8.Encoder();
      const out = [];
      for (const piece of pieces(samples, sizes)) out.push(...encoder.feed(piece));
      out.push(...encoder.flush());
      assertBytesEqual(Uint8Array.from(out), tq8.encode(samples), `pieces of ${sizes}`);
    }
  });

  test('Decoder fed in pieces, with warp, comfort noise and enhancement', () => {
    const slots = tq8.encode(samples);
    for (const options of [{ warp: 1.0 }, { warp: 0.5 }, { warp: 2.0, comfortNoise: 3 },
                           { warp: 1.5, comfortNoise: 2, enhance: true }]) {
      const expected = tq8.decode(slots, options);
      for (const sizes of [[1], [5, 7, 6], [6000]]) {
        const decoder = new tq8.Decoder(options);
        const out = [];
        for (const piece of pieces(slots, sizes)) out.push(...decoder.feed(piece));
        out.push(...decoder.flush());
        assertBytesEqual(Int16Array.from(out), expected, `${JSON.stringify(options)} in ${sizes}`);
      }
    }
  });
});

describe('bad input gives an Error', () => {
  const slots = () => tq8.encode(speechLike(1800, 2));
  const cases = [
    ['encode of no samples', () => tq8.encode(new Int16Array(0))],
    ['encode of an odd number of bytes', () => tq8.encode(new Uint8Array(361))],
    ['encode of a string', () => tq8.encode('speech')],
    ['decode of nothing', () => tq8.decode(new Uint8Array(0))],
    ['decode of less than a slot', () => tq8.decode(new Uint8Array(5))],
    ['decode of a number', () => tq8.decode(42)],
    ['warp below the range', () => tq8.decode(slots(), { warp: 0.1 })],
    ['warp above the range', () => tq8.decode(slots(), { warp: 5.01 })],
    ['warp not a number', () => tq8.decode(slots(), { warp: NaN })],
    ['warp as text', () => tq8.decode(slots(), { warp: '1.0' })],
    ['comfort noise not whole', () => tq8.decode(slots(), { comfortNoise: 1.5 })],
    ['comfort noise negative', () => new tq8.Decoder({ comfortNoise: -1 })],
    ['enhance not true or false', () => tq8.decode(slots(), { enhance: 1 })],
    ['enhance as text', () => new tq8.Decoder({ enhance: 'true' })],
    ['info of nothing', () => tq8.info(new Uint8Array(0))],
    ['trace of no samples', () => tq8.trace(new Int16Array(0))]
  ];
  for (const [name, run] of cases) {
    test(name, () => assert.throws(run, Error));
  }

  test('the warp range is given as the codec defines it, 0.2 to 5.0', () => {
    assert.equal(tq8.minWarp, 0.2);
    assert.equal(tq8.maxWarp, 5);
    const refused = (error) => error instanceof RangeError && / give 0\.2 to 5\.0$/.test(error.message);
    for (const warp of [0.1, 0.19999999, 5.000001, 6, -1, NaN, Infinity]) {
      assert.throws(() => tq8.decode(slots(), { warp }), refused, `decode at warp ${warp}`);
      assert.throws(() => new tq8.Decoder({ warp }), refused, `Decoder at warp ${warp}`);
    }
  });

  test('the edges of the warp range are accepted', () => {
    assert.ok(tq8.decode(slots(), { warp: 0.2 }).length > 0);
    assert.ok(tq8.decode(slots(), { warp: 5.0 }).length > 0);
  });

  test('random bytes decode without harm', () => {
    let s = 12345;
    const bytes = new Uint8Array(6 * 500).map(() => (s = (s * 1103515245 + 12345) >>> 0) >>> 24);
    assert.ok(tq8.decode(bytes, { warp: 0.7 }).length > 0);
    assert.equal(tq8.info(bytes).frames, 500);
  });
});

describe('closed streams', () => {
  const samples = speechLike(1800, 4);
  const slots = () => tq8.encode(samples);
  // Each way of ending a stream, then each call on it.
  const ends = [['close', (o) => o.close()], ['flush', (o) => o.flush()],
                ['close twice', (o) => { o.close(); o.close(); }]];
  const calls = [
    ['Encoder', () => new tq8.Encoder(), [['feed', (e) => e.feed(samples)], ['flush', (e) => e.flush()]]],
    ['Decoder', () => new tq8.Decoder({ loss: 5 }),
     [['feed', (d) => d.feed(slots())], ['conceal', (d) => d.conceal(2)], ['flush', (d) => d.flush()],
      ['channelCounts', (d) => d.channelCounts()]]]
  ];
  for (const [kind, open, methods] of calls) {
    test(`${kind}: every call after the end says it is closed`, () => {
      const start = tq8.memoryInUse().hostBlocks;
      for (const [endName, end] of ends) {
        for (const [name, call] of methods) {
          const stream = open();
          end(stream);
          assert.throws(() => call(stream), /tq8: \w+\.\w+: the \w+ is closed$/, `${name} after ${endName}`);
        }
      }
      assert.equal(tq8.memoryInUse().hostBlocks, start);
    });
  }

  // A copy of an object's own properties must not reach its stream: two
  // objects closing one stream would free it twice.
  test('a copy of an Encoder or Decoder holds no stream', () => {
    const start = tq8.memoryInUse();
    for (const [kind, open] of calls) {
      const original = open();
      const copy = Object.assign(Object.create(tq8[kind].prototype), original);
      assert.throws(() => copy.close(), TypeError, kind);
      assert.throws(() => copy.flush(), TypeError, kind);
      if (kind === 'Encoder') assertBytesEqual(original.feed(samples), tq8.encode(samples.subarray(0, 1800)), kind);
      original.close();
    }
    assert.deepEqual(tq8.memoryInUse(), start);
  });
});

// Module memory an open stream holds between calls: the same after a
// minute of input in one call as after ten seconds.
describe('an open stream holds memory of its own size, not of its input', () => {
  const seconds = speechLike(10 * 8000, 21), minute = speechLike(60 * 8000, 22);
  const held = (open, input) => {
    const before = tq8.memoryInUse().heapBytes;
    const stream = open();
    stream.feed(input);
    const bytes = tq8.memoryInUse().heapBytes - before;
    stream.close();
    return bytes;
  };
  test('Encoder', () => {
    const open = () => new tq8.Encoder();
    assert.equal(held(open, minute), held(open, seconds));
  });
  for (const warp of [0.2, 1, 5]) {
    test(`Decoder at warp ${warp}`, () => {
      const open = () => new tq8.Decoder({ warp, loss: 1 });
      assert.equal(held(open, tq8.encode(minute)), held(open, tq8.encode(seconds)));
    });
  }
});

// Streams dropped without close() are closed when the engine collects
// them. A module of its own, so that its memory is this test's alone.
test('dropped streams are freed when collected', async () => {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const module = await loadModule();
  const samples = speechLike(8000, 23);
  const slots = module.encode(samples);
  const drop = () => {
    for (let i = 0; i < 100; ++i) {
      new module.Encoder().feed(samples);
      new module.Decoder({ warp: 2, lossPattern: '0 1 0' }).feed(slots);
      new module.Decoder().conceal(3);
    }
  };
  // The registry's callbacks run in later tasks: collected until the
  // memory in use stays the same.
  const collect = async () => {
    let last = null;
    for (let i = 0; i < 20; ++i) {
      gc();
      await new Promise((resolve) => setImmediate(resolve));
      const now = module.memoryInUse();
      if (last && now.heapBytes === last.heapBytes && now.hostBlocks === 0) break;
      last = now;
    }
  };
  drop();
  await collect();
  const settled = module.memoryInUse();
  assert.equal(settled.hostBlocks, 0);
  for (let round = 0; round < 3; ++round) {
    drop();
    assert.ok(module.memoryInUse().hostBlocks > 0, 'no stream was collected before gc');
    await collect();
    assert.deepEqual(module.memoryInUse(), settled, `round ${round}`);
  }
});

test('memory does not grow over 1000 encode and decode calls', () => {
  const samples = speechLike(3600, 9);
  const cycle = () => {
    const slots = tq8.encode(samples);
    tq8.decode(slots, { warp: 1.5 });
  };
  for (let i = 0; i < 10; ++i) cycle();
  tq8.info(tq8.encode(samples));
  tq8.trace(samples);
  const start = tq8.memoryInUse();
  for (let i = 0; i < 1000; ++i) cycle();
  for (let i = 0; i < 20; ++i) {
    new tq8.Encoder().close();
    tq8.trace(samples);
  }
  assert.deepEqual(tq8.memoryInUse(), start);
  assert.equal(start.hostBlocks, 0);
});
