// SPDX-License-Identifier: BSD-2-Clause
// The module's Ogg TQ8 files (.tq8): the same speech as the .TQS of the
// same frames, trimmed to the stream's length; tags and length in info;
// damaged and cut streams; refused headers; the same bytes and info as the
// native tq8.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';

import { loadModule, nativeTq8, readPrompt, speechLike, withTempDir } from './support.mjs';

let tq8;
before(async () => {
  tq8 = await loadModule();
});

function assertSamplesEqual(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  const at = actual.findIndex((v, i) => v !== expected[i]);
  assert.equal(at, -1, `${what}: first difference at ${at}`);
}

// The .TQS of the frames a .tq8 of samples holds: the input followed by
// zeros until its frames cover the pre-skip and every sample.
function framesOf(samples) {
  const frames = Math.ceil((samples.length + tq8.preSkip) / tq8.frameSamples);
  const padded = new Int16Array(frames * tq8.frameSamples);
  padded.set(samples);
  return tq8.encode(padded);
}

// The Ogg pages of a stream: offset, size and granule position of each.
function pagesOf(bytes) {
  const pages = [], view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 0; at < bytes.length;) {
    const segments = bytes[at + 26];
    let size = 27 + segments;
    for (let i = 0; i < segments; ++i) size += bytes[at + 27 + i];
    pages.push({ at, size, granule: Number(view.getBigInt64(at + 6, true)) });
    at += size;
  }
  return pages;
}

// The Ogg CRC of a page (polynomial 0x04C11DB7, no reflection), written
// into the page so that an edited page is still a valid one.
function resealPage(bytes, page) {
  bytes.fill(0, page.at + 22, page.at + 26);
  let crc = 0;
  for (let i = page.at; i < page.at + page.size; ++i) {
    crc ^= bytes[i] << 24;
    for (let k = 0; k < 8; ++k) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1;
  }
  new DataView(bytes.buffer, bytes.byteOffset).setUint32(page.at + 22, crc >>> 0, true);
}

// A copy of stream whose identification header (on the first page) has
// edit applied, its page sealed again.
function withHeader(stream, edit) {
  const bytes = stream.slice(), first = pagesOf(bytes)[0];
  edit(bytes.subarray(first.at + 27 + bytes[26]));
  resealPage(bytes, first);
  return bytes;
}

describe('a .tq8 decodes as the .TQS of its frames, trimmed to its length', () => {
  const signals = [
    ['speech-like, 6.1 s', () => speechLike(48841, 1)],
    ['speech-like, one sample', () => speechLike(1, 5)],
    ['speech-like, a whole number of frames', () => speechLike(180 * 40, 6)],
    ['recorded prompt vm-intro', () => readPrompt('vm-intro.wav')]
  ];
  for (const [name, make] of signals) {
    test(name, () => {
      const samples = make();
      const stream = tq8.encode(samples, { container: 'ogg' });
      const expected = tq8.decode(framesOf(samples)).subarray(tq8.preSkip, tq8.preSkip + samples.length);
      assertSamplesEqual(tq8.decode(stream), expected, 'decode');
      const info = tq8.info(stream);
      assert.equal(info.container, 'ogg');
      assert.equal(info.samples, samples.length);
      assert.equal(info.seconds, samples.length / tq8.sampleRate);
      assert.equal(info.frames, framesOf(samples).length / tq8.slotBytes);
      assert.equal(info.pre_skip, tq8.preSkip);
    });
  }

  test('the default container is still the .TQS file', () => {
    const samples = speechLike(3000, 3);
    assert.deepEqual(tq8.encode(samples), tq8.encode(samples, { container: 'tqs' }));
    assert.equal(tq8.info(tq8.encode(samples)).container, 'tqs');
  });

  test('Decoder fed in pieces equals decode, at each warp', () => {
    const stream = tq8.encode(speechLike(30113, 11), { container: 'ogg' });
    for (const warp of [0.5, 1.0, 2.0]) {
      const expected = tq8.decode(stream, { warp });
      for (const size of [1, 37, 100000]) {
        const decoder = new tq8.Decoder({ warp });
        const out = [];
        for (let at = 0; at < stream.length; at += size) out.push(...decoder.feed(stream.subarray(at, at + size)));
        out.push(...decoder.flush());
        assertSamplesEqual(Int16Array.from(out), expected, `warp ${warp} in pieces of ${size}`);
      }
    }
  });

  test('comfort noise comes before the trimmed speech, untrimmed', () => {
    const samples = speechLike(9000, 14), noise = 4 * tq8.frameSamples;
    const stream = tq8.encode(samples, { container: 'ogg' });
    const tqs = tq8.decode(framesOf(samples), { comfortNoise: 4 });
    const expected = Int16Array.from([...tqs.subarray(0, noise),
      ...tqs.subarray(noise + tq8.preSkip, noise + tq8.preSkip + samples.length)]);
    assertSamplesEqual(tq8.decode(stream, { comfortNoise: 4 }), expected, 'decode');
  });

  test('the trimming scales with the warp', () => {
    const samples = speechLike(18000, 12);
    for (const warp of [0.5, 2.0]) {
      const length = tq8.decode(tq8.encode(samples, { container: 'ogg' }), { warp }).length;
      assert.ok(Math.abs(length - samples.length * warp) <= tq8.frameSamples, `warp ${warp}: ${length}`);
    }
  });
});

test('convert: .TQS to .tq8 and back gives the same slots; the .tq8 plays them after the pre-skip', () => {
  for (const length of [180, 48841]) {
    const slots = tq8.encode(speechLike(length, 4));
    const stream = tq8.convert(slots, { tags: { TITLE: 'x' } });
    assert.deepEqual(tq8.convert(stream, { container: 'tqs' }), slots);
    assert.deepEqual(tq8.info(stream).tags, { TITLE: 'x' });
    assertSamplesEqual(tq8.decode(stream), tq8.decode(slots).subarray(tq8.preSkip), `${length} samples`);
  }
  // The frames of an encoded .tq8 are those of its padded input.
  const samples = speechLike(5000, 5);
  assert.deepEqual(tq8.convert(tq8.encode(samples, { container: 'ogg' }), { container: 'tqs' }), framesOf(samples));
});

test('tags, vendor and input rate come back in info and Decoder.stream()', () => {
  const tags = { TITLE: 'Grüße aus Köln', ARTIST: ['one', 'two'], comment: 'a=b' };
  const stream = tq8.encode(speechLike(4000, 8), { container: 'ogg', tags, inputRate: 44100 });
  const info = tq8.info(stream);
  assert.deepEqual(info.tags, tags);
  assert.equal(info.input_rate, 44100);
  assert.equal(info.vendor, `tq8 ${tq8.version}`);
  assert.ok(Number.isInteger(info.codec_version) && info.codec_version > 0, `codec version ${info.codec_version}`);
  const decoder = new tq8.Decoder();
  decoder.feed(stream.subarray(0, 200));
  assert.deepEqual(decoder.stream().tags, tags);
  assert.equal(decoder.stream().codec_version, info.codec_version);
  assert.equal(decoder.stream().samples, null, 'length unknown before the last page');
  decoder.feed(stream.subarray(200));
  assert.equal(decoder.stream().samples, 4000);
  decoder.close();
});

describe('damage', () => {
  // 20 s: several audio pages.
  const samples = speechLike(160000, 13);
  const stream = () => tq8.encode(samples, { container: 'ogg' });

  test('a page whose CRC fails is concealed, the rest decodes as before', () => {
    const good = stream(), pages = pagesOf(good);
    assert.ok(pages.length >= 5, `${pages.length} pages`);
    const lost = pages[3];
    const bad = good.slice();
    bad[lost.at + lost.size - 5] ^= 0x5a;
    const info = tq8.info(bad);
    const lostFrames = (lost.granule - pages[2].granule) / tq8.frameSamples;
    assert.equal(info.lost_frames, lostFrames);
    assert.equal(info.damaged_regions, 1);
    assert.equal(info.bytes_skipped, lost.size);
    assert.equal(info.packets_garbled, 0);
    assert.equal(info.samples, samples.length);
    assert.equal(info.truncated, false);

    const clean = tq8.decode(good), damaged = tq8.decode(bad);
    assert.equal(damaged.length, clean.length);
    // Up to the lost page the output is the same; over it the concealment
    // is no louder than the speech around it.
    const start = pages[2].granule - tq8.preSkip, end = lost.granule - tq8.preSkip;
    assertSamplesEqual(damaged.subarray(0, start), clean.subarray(0, start), 'before the lost page');
    const peak = (a) => a.reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    assert.ok(peak(damaged.subarray(start, end)) <= peak(clean), 'concealment louder than the speech');
    assert.notDeepEqual(damaged.subarray(start, end), clean.subarray(start, end));
  });

  test('a cut stream plays its whole frames and says it was cut', () => {
    const good = stream(), pages = pagesOf(good);
    const cut = good.subarray(0, pages[pages.length - 2].at + 40);
    const info = tq8.info(cut);
    assert.equal(info.truncated, true);
    const clean = tq8.decode(good), decoded = tq8.decode(cut);
    assert.ok(decoded.length > 0 && decoded.length < clean.length);
    assertSamplesEqual(decoded, clean.subarray(0, decoded.length), 'the frames before the cut');
  });

  // Each as an Error whose message says why.
  const refused = [
    ['another codec in Ogg', (s) => withHeader(s, (h) => h.set([0x4f, 0x70, 0x75, 0x73], 0)), /another codec/],
    ['a major version this reader cannot read', (s) => withHeader(s, (h) => { h[7] = 0x11; }), /version/],
    ['a sample rate other than 8000', (s) => withHeader(s, (h) => { h[13] = 0x3e; }), /header/],
    ['a header page that fails its CRC', (s) => { s = s.slice(); s[40] ^= 1; return s; }, /not a valid \.tq8/],
    ['a stream cut inside its headers', (s) => s.subarray(0, 70), /not a valid \.tq8/],
    ['OggS and nothing more', () => new TextEncoder().encode('OggS'), /not a valid \.tq8/]
  ];
  for (const [name, make, message] of refused) {
    test(`refused: ${name}`, () => {
      const bytes = make(tq8.encode(speechLike(1800, 2), { container: 'ogg' }));
      assert.throws(() => tq8.decode(bytes), message, 'decode');
      assert.throws(() => tq8.info(bytes), message, 'info');
      const decoder = new tq8.Decoder();
      assert.throws(() => { decoder.feed(bytes); decoder.flush(); }, message, 'Decoder');
    });
  }
});

test('isOggTq8 tells a .tq8 by its first page', () => {
  const stream = tq8.encode(speechLike(1800, 2), { container: 'ogg' });
  const cases = [
    ['a whole .tq8', stream, true],
    ['its first 36 bytes', stream.subarray(0, 36), true],
    ['a header page that fails its CRC', (() => { const s = stream.slice(); s[40] ^= 1; return s; })(), true],
    ['a .TQS file', tq8.encode(speechLike(1800, 2)), false],
    ['another codec in Ogg', withHeader(stream, (h) => h.set([0x4f, 0x70, 0x75, 0x73], 0)), false],
    ['nothing', new Uint8Array(0), false]
  ];
  for (const [name, bytes, expected] of cases) assert.equal(tq8.isOggTq8(bytes), expected, name);
});

test('bad encode options give an Error', () => {
  const samples = speechLike(1800, 2);
  const cases = [
    ['an unknown container', { container: 'wav' }, RangeError],
    ['tags that are not an object', { container: 'ogg', tags: ['TITLE=x'] }, TypeError],
    ['a tag value that is not text', { container: 'ogg', tags: { TITLE: 3 } }, TypeError],
    ['a tag name with =', { container: 'ogg', tags: { 'A=B': 'x' } }, /tag/],
    ['an empty tag name', { container: 'ogg', tags: { '': 'x' } }, /tag/],
    ['an input rate that is not whole', { container: 'ogg', inputRate: 44.1 }, RangeError],
    ['tags for a .TQS file, which cannot keep them', { tags: { TITLE: 'x' } }, RangeError]
  ];
  for (const [name, options, error] of cases) assert.throws(() => tq8.encode(samples, options), error, name);
});

test('memory does not grow over 300 .tq8 encode, decode and info calls', () => {
  const samples = speechLike(3600, 9);
  const cycle = () => {
    const stream = tq8.encode(samples, { container: 'ogg', tags: { TITLE: 't' } });
    tq8.decode(stream, { warp: 1.5 });
    tq8.info(stream);
    assert.throws(() => tq8.decode(stream.subarray(0, 70)));
  };
  for (let i = 0; i < 10; ++i) cycle();
  const start = tq8.memoryInUse();
  for (let i = 0; i < 300; ++i) cycle();
  assert.deepEqual(tq8.memoryInUse(), start);
});

// The native tq8 on the same input: the .tq8 of tq8 encode x.raw y.tq8
// --tag ..., and tq8 info --json of a .tq8.
function nativeEncode(samples, tags) {
  return withTempDir((dir) => {
    const raw = join(dir, 'x.raw'), out = join(dir, 'y.tq8');
    writeFileSync(raw, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
    execFileSync(nativeTq8, ['encode', raw, out, '--quiet', ...tags.flatMap((t) => ['--tag', t])]);
    return new Uint8Array(readFileSync(out));
  });
}

function nativeInfo(bytes) {
  return withTempDir((dir) => {
    const file = join(dir, 'y.tq8');
    writeFileSync(file, bytes);
    const record = JSON.parse(execFileSync(nativeTq8, ['info', file, '--json'], { encoding: 'utf8' }));
    delete record.file;
    return record;
  });
}

// The module's info where the native record has a field: tags as the list
// of NAME=VALUE texts, seconds to the printed precision.
function asNative(info, fields) {
  const record = { ...info, tags: tq8TagList(info.tags), seconds: Number(info.seconds.toFixed(4)) };
  return Object.fromEntries(fields.map((name) => [name, record[name]]));
}

describe('identical to the native tq8', () => {
  const signals = [
    ['speech-like, 6.1 s, no tags', () => speechLike(48841, 1), {}],
    ['speech-like, one frame, tags in UTF-8 and a repeated name', () => speechLike(180, 3),
      { TITLE: 'Grüße aus Köln', ARTIST: ['one', 'two'] }],
    ['recorded prompt vm-intro', () => readPrompt('vm-intro.wav'), { TITLE: 'vm-intro' }]
  ];
  for (const [name, make, tags] of signals) {
    test(`encode: ${name}`, () => {
      const samples = make();
      const stream = tq8.encode(samples, { container: 'ogg', tags });
      const expected = nativeEncode(samples, tq8TagList(tags));
      assert.equal(stream.length, expected.length, 'length');
      assert.ok(Buffer.from(stream).equals(Buffer.from(expected)), 'bytes differ');
    });
  }

  // info of whole, damaged and cut streams: every field tq8 info --json has.
  const streams = [
    ['a whole stream', (s) => s],
    ['a page that fails its CRC', (s) => { const pages = pagesOf(s), bad = s.slice(); bad[pages[3].at + pages[3].size - 5] ^= 0x5a; return bad; }],
    ['a cut stream', (s) => { const pages = pagesOf(s); return s.subarray(0, pages[pages.length - 2].at + 40); }],
    ['a converted .TQS, which states no length', () => tq8.convert(tq8.encode(speechLike(9000, 7)))]
  ];
  for (const [name, make] of streams) {
    test(`info: ${name}`, () => {
      const bytes = make(tq8.encode(speechLike(160000, 13), { container: 'ogg', tags: { TITLE: 't' } }));
      const expected = nativeInfo(bytes);
      assert.deepEqual(asNative(tq8.info(bytes), Object.keys(expected)), expected);
    });
  }
});

// A damaged stream decoded by tq8 decode with the same options: the lost
// frames concealed as the channel's conceal mode says.
test('a damaged stream decodes as tq8 decode decodes it, in either conceal mode', () => {
  const good = tq8.encode(speechLike(160000, 13), { container: 'ogg' }), pages = pagesOf(good);
  const bad = good.slice();
  bad[pages[3].at + pages[3].size - 5] ^= 0x5a;
  assert.ok(tq8.info(bad).lost_frames > 0);
  // The two modes differ over this page, so that each is checked.
  assert.notDeepEqual(tq8.decode(bad, { conceal: 'none' }), tq8.decode(bad));
  withTempDir((dir) => {
    const file = join(dir, 'bad.tq8'), out = join(dir, 'out.raw');
    writeFileSync(file, bad);
    for (const [conceal, warp] of [['repeat', 1.0], ['none', 1.0], ['none', 2.0]]) {
      execFileSync(nativeTq8, ['decode', file, out, '--quiet', '--conceal', conceal, '--warp', String(warp)]);
      const bytes = readFileSync(out);
      const expected = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
      assertSamplesEqual(tq8.decode(bad, { conceal, warp }), expected, `conceal ${conceal}, warp ${warp}`);
    }
  });
});

// Tags as tq8 encode --tag takes them.
function tq8TagList(tags) {
  return Object.entries(tags).flatMap(([name, value]) => [].concat(value).map((v) => `${name}=${v}`));
}
