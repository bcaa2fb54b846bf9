// SPDX-License-Identifier: BSD-2-Clause
// The demo page in Debian's Chromium, headless: a WAV file through the file
// input decodes to the native tq8's samples, the warp slider re-decodes,
// the level box (on by default) toggles enhancement, the fields show what
// is used, the coded speech is offered as .tq8 and
// .tqs and both open again, a failed file leaves no results of the one
// before, the fake microphone records, the layout fits a phone, and
// nothing is logged as an error.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { loadModule, native, promptsDir, readPrompt, siteDir, speechLike, withTempDir } from './support.mjs';

const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';
const prompt = 'vm-intro.wav';
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm' };

let server, browser, page, origin;
// The module in Node.js, for the files the page is given and offers.
const tq8 = await loadModule();
const problems = [];

function serve(dir) {
  return new Promise((resolve) => {
    const s = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
      const file = join(dir, path === '/' ? 'index.html' : path);
      if (!file.startsWith(dir) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
      response.end(readFileSync(file));
    });
    s.listen(0, '127.0.0.1', () => resolve(s));
  });
}

before(async () => {
  server = await serve(siteDir);
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    // Chromium's sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
           `--use-file-for-fake-audio-capture=${join(promptsDir, prompt)}`,
           '--autoplay-policy=no-user-gesture-required']
  });
  page = await browser.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page: ${error.message}`));
  await page.goto(origin);
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// Waits for the page to finish its decode number `count`.
async function decoded(count) {
  await page.waitForFunction((n) => document.body.dataset.state === 'done' &&
                                    window.tq8Page.decodes >= n, count);
  return page.evaluate(() => ({
    slots: Array.from(window.tq8Page.slots),
    decoded: Array.from(window.tq8Page.decoded),
    warp: window.tq8Page.warp,
    enhance: window.tq8Page.enhance,
    summary: document.getElementById('decoded-summary').textContent
  }));
}

// The page restores the level unless told not to, so it decodes as tq8
// decode --enhance.
test('a WAV file decodes to the native tq8 samples; the warp slider re-decodes', async () => {
  const samples = readPrompt(prompt);
  const expected = native(samples, { warps: [1.0, 2.0], enhance: true });

  assert.equal(await page.isChecked('#enhance'), true);
  await page.setInputFiles('#file-input', join(promptsDir, prompt));
  let result = await decoded(1);
  assert.deepEqual(result.slots, Array.from(expected.tqs));
  assert.equal(result.enhance, true);
  assert.deepEqual(result.decoded, Array.from(expected.pcm[1.0]));

  // Twenty steps of 0.05 with the keyboard: warp 2.0.
  await page.focus('#warp');
  for (let i = 0; i < 20; ++i) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => window.tq8Page.warp === 2 && document.body.dataset.state === 'done');
  result = await decoded(2);
  assert.equal(result.warp, 2);
  assert.deepEqual(result.decoded, Array.from(expected.pcm[2.0]));
  const seconds = (expected.pcm[2.0].length / 8000).toFixed(2);
  assert.match(result.summary, new RegExp(`warp 2\\.00.*: ${seconds.replace('.', '\\.')} s`));
  assert.ok(Math.abs(expected.pcm[2.0].length / samples.length - 2) < 0.05);
});

test('unticking "Enhance for listening" decodes the plain samples; ticking it again, the enhanced', async () => {
  const samples = readPrompt(prompt);
  const warp = await page.evaluate(() => window.tq8Page.warp);
  const plain = native(samples, { warps: [warp] }).pcm[warp];
  const enhanced = native(samples, { warps: [warp], enhance: true }).pcm[warp];
  assert.equal(plain.length, enhanced.length);
  assert.notDeepEqual(Array.from(plain), Array.from(enhanced));
  for (const [on, expected] of [[false, plain], [true, enhanced]]) {
    const count = await page.evaluate(() => window.tq8Page.decodes);
    await page.setChecked('#enhance', on);
    const result = await decoded(count + 1);
    assert.equal(result.enhance, on);
    assert.deepEqual(result.decoded, Array.from(expected), `level restored: ${on}`);
    assert.equal(/level restored/.test(result.summary), on, result.summary);
  }
});

// The rates are the file's own, as tq8 info prints them; no fixed figure.
test('the page states the coded and the on-disk bit rate of the file', async () => {
  const { info } = native(readPrompt(prompt), { warps: [] });
  const text = await page.evaluate(() => ({
    summary: document.getElementById('summary').textContent,
    decodedLabel: document.getElementById('decoded-label').textContent,
    all: document.body.innerText
  }));
  const coded = `${info.bit_rate.toFixed(1)} bit/s coded`, disk = `${info.disk_bit_rate.toFixed(1)} bit/s on disk`;
  assert.ok(text.summary.includes(coded), `${coded} in ${text.summary}`);
  assert.ok(text.summary.includes(disk), `${disk} in ${text.summary}`);
  assert.ok(text.decodedLabel.includes(`${info.bit_rate.toFixed(1)} bit/s`), text.decodedLabel);
  assert.doesNotMatch(text.all, /1200 bit\/s/);
  const diskRate = await page.evaluate(() => document.getElementById('disk-rate').textContent);
  assert.equal(diskRate, info.disk_bit_rate.toFixed(0));
});

// What the field shows after typing is what the decode used.
test('the comfort-noise field shows the frames used', async () => {
  const samples = readPrompt(prompt);
  const max = Number(await page.getAttribute('#comfort-noise', 'max'));
  const cases = [['12', 12], [String(max + 100), max], ['-3', 0], ['7.4', 7], [String(max), max], ['0', 0]];
  for (const [typed, used] of cases) {
    const count = await page.evaluate(() => window.tq8Page.decodes);
    await page.fill('#comfort-noise', typed);
    const result = await decoded(count + 1);
    assert.equal(await page.inputValue('#comfort-noise'), String(used), `typed ${typed}`);
    assert.equal(await page.evaluate(() => window.tq8Page.comfortNoise), used, `typed ${typed}`);
    if (used) assert.match(result.summary, new RegExp(`after ${used} comfort-noise frames`));
    const expected = native(samples, { warps: [result.warp], comfortNoise: used }).pcm[result.warp];
    assert.equal(result.decoded.length, expected.length, `typed ${typed}`);
  }
});

// The prompt at 16000 Hz in two channels, each sample held twice.
function stereo16k(samples) {
  const bytes = new Uint8Array(44 + samples.length * 8);
  const view = new DataView(bytes.buffer);
  [...'RIFF'].forEach((c, i) => view.setUint8(i, c.charCodeAt(0)));
  view.setUint32(4, bytes.length - 8, true);
  [...'WAVEfmt '].forEach((c, i) => view.setUint8(8 + i, c.charCodeAt(0)));
  [16, 1, 2, 16000, 64000, 4, 16].forEach((v, i) => {
    const at = [16, 20, 22, 24, 28, 32, 34][i];
    if (i === 0 || i === 3 || i === 4) view.setUint32(at, v, true); else view.setUint16(at, v, true);
  });
  [...'data'].forEach((c, i) => view.setUint8(36 + i, c.charCodeAt(0)));
  view.setUint32(40, samples.length * 8, true);
  for (let i = 0; i < samples.length * 4; ++i) view.setInt16(44 + 2 * i, samples[i >> 2], true);
  return bytes;
}

test('a 16000 Hz stereo file is mixed down and resampled to 8000 Hz', async () => {
  const samples = readPrompt(prompt);
  const before = await page.evaluate(() => window.tq8Page.decodes);
  await withTempDir(async (dir) => {
    const file = join(dir, 'stereo-16k.wav');
    writeFileSync(file, stereo16k(samples));
    await page.setInputFiles('#file-input', file);
    await decoded(before + 1);
  });
  const original = await page.evaluate(() => Array.from(window.tq8Page.original));
  const slots = await page.evaluate(() => window.tq8Page.slots.length);
  assert.ok(Math.abs(original.length - samples.length) <= 2, `${original.length} samples`);
  assert.equal(slots, Math.ceil(original.length / 180) * 6);
  let dot = 0, a = 0, b = 0;
  for (let i = 0; i < samples.length && i < original.length; ++i) {
    dot += samples[i] * original[i];
    a += samples[i] * samples[i];
    b += original[i] * original[i];
  }
  assert.ok(dot / Math.sqrt(a * b) > 0.9, `correlation ${dot / Math.sqrt(a * b)}`);
});

test('a dropped file is coded as a chosen one', async () => {
  const before = await page.evaluate(() => window.tq8Page.decodes);
  const bytes = Array.from(readFileSync(join(promptsDir, 'demo-congrats.wav')));
  const transfer = await page.evaluateHandle((data) => {
    const t = new DataTransfer();
    t.items.add(new File([new Uint8Array(data)], 'demo-congrats.wav', { type: 'audio/wav' }));
    return t;
  }, bytes);
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
  const result = await decoded(before + 1);
  assert.deepEqual(result.slots, Array.from(native(readPrompt('demo-congrats.wav'), { warps: [] }).tqs));
});

// The bytes and file name a download link of the page offers.
function offered(id) {
  return page.evaluate(async (linkId) => {
    const link = document.getElementById(linkId);
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    return { name: link.download, bytes: Array.from(bytes), hidden: link.hidden };
  }, id);
}

test('the coded speech is offered as a .tq8 file, titled, and as a .tqs file', async () => {
  const before = await page.evaluate(() => window.tq8Page.decodes);
  await page.setInputFiles('#file-input', join(promptsDir, prompt));
  await decoded(before + 1);
  const samples = readPrompt(prompt);
  const tq8File = await offered('download-tq8'), tqsFile = await offered('download-tqs');
  assert.equal(tq8File.name, 'vm-intro.tq8');
  assert.deepEqual(tq8File.bytes, Array.from(tq8.encode(samples, { container: 'ogg', tags: { TITLE: 'vm-intro' } })));
  assert.equal(tqsFile.name, 'vm-intro.tqs');
  assert.deepEqual(tqsFile.bytes, Array.from(native(samples, { warps: [] }).tqs));
  const summary = await page.evaluate(() => document.getElementById('summary').textContent);
  assert.match(summary, /tagsTITLE=vm-intro/);
});

describe('a coded file opens and decodes as it is', () => {
  const samples = speechLike(160000, 21);
  const stream = tq8.encode(samples, { container: 'ogg', tags: { TITLE: 'Grüße', ARTIST: 'me' } });
  const damaged = stream.slice();
  damaged[Math.floor(stream.length / 2)] ^= 0x5a;
  const cases = [
    ['a .tq8 file', 'speech.tq8', stream, /duration20\.00 s \(160000 samples\).*tagsTITLE=Grüße; ARTIST=me/],
    ['a .tq8 file with a damaged page', 'damaged.tq8', damaged, /damage\d+ frames lost \(concealed\)/],
    ['a .tqs file', 'speech.tqs', tq8.convert(stream, { container: 'tqs' }), /file\.tqs.*duration20\.05 s/]
  ];
  for (const [name, fileName, bytes, summaryText] of cases) {
    test(name, async () => {
      const before = await page.evaluate(() => window.tq8Page.decodes);
      await withTempDir(async (dir) => {
        writeFileSync(join(dir, fileName), bytes);
        await page.setInputFiles('#file-input', join(dir, fileName));
        await decoded(before + 1);
      });
      const shown = await page.evaluate(() => ({
        decoded: Array.from(window.tq8Page.decoded),
        options: { warp: window.tq8Page.warp, comfortNoise: window.tq8Page.comfortNoise,
                   enhance: window.tq8Page.enhance },
        original: window.tq8Page.original,
        originalShown: !document.getElementById('original-figure').hidden,
        summary: document.getElementById('summary').textContent
      }));
      // At the settings the earlier tests left.
      assert.deepEqual(shown.decoded, Array.from(tq8.decode(bytes, shown.options)));
      assert.equal(shown.original, null);
      assert.equal(shown.originalShown, false);
      assert.match(shown.summary, summaryText);
      // Offered in both forms again, the same frames.
      const tqsFile = await offered('download-tqs'), tq8File = await offered('download-tq8');
      assert.deepEqual(tqsFile.bytes, Array.from(tq8.convert(bytes, { container: 'tqs' })));
      assert.deepEqual(tq8.convert(new Uint8Array(tq8File.bytes), { container: 'tqs' }), tq8.convert(bytes, { container: 'tqs' }));
    });
  }
});

// Nothing of an earlier file may stay beside the error of the next one.
function leftovers() {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const left = [];
    for (const id of ['coded', 'listen']) if (!$(id).hidden) left.push(`#${id} shown`);
    for (const key of ['original', 'slots', 'decoded', 'info']) if (window.tq8Page[key]) left.push(key);
    for (const id of ['original-audio', 'decoded-audio']) if ($(id).getAttribute('src')) left.push(`#${id} src`);
    for (const id of ['download-tq8', 'download-tqs', 'download-wav']) {
      if ($(id).href.startsWith('blob:')) left.push(`#${id} href`);
    }
    for (const id of ['summary', 'picture', 'decoded-summary']) if ($(id).textContent) left.push(`#${id} text`);
    return left;
  });
}

test('a file that is not audio is reported, no earlier results stay, and the page goes on', async () => {
  assert.ok((await leftovers()).length > 0, 'results of the earlier file');
  await withTempDir(async (dir) => {
    const file = join(dir, 'notes.wav');
    writeFileSync(file, 'these are not the samples you are looking for');
    await page.setInputFiles('#file-input', file);
    await page.waitForFunction(() => document.body.dataset.state === 'error');
  });
  const status = await page.evaluate(() => document.getElementById('status').textContent);
  assert.match(status, /notes\.wav is not audio/);
  assert.deepEqual(await leftovers(), []);
  // The next file is coded as ever.
  const count = await page.evaluate(() => window.tq8Page.decodes);
  await page.setInputFiles('#file-input', join(promptsDir, prompt));
  await decoded(count + 1);
});

test('recording from the fake microphone gives slots', async () => {
  const before = await page.evaluate(() => window.tq8Page.decodes);
  await page.click('#record-button');
  await page.waitForFunction(() => Number.parseFloat(document.getElementById('record-time').textContent) >= 2);
  assert.deepEqual(await leftovers(), [], 'results of the file before, while recording');
  await page.click('#record-button');
  const result = await decoded(before + 1);
  const info = await page.evaluate(() => window.tq8Page.info);
  assert.ok(result.slots.length >= 6 * 80, `${result.slots.length} bytes`);
  assert.equal(result.slots.length % 6, 0);
  assert.ok(info.frames - info.classes[3] > 10, `frames by class ${info.classes}`);
});

// At a phone's width (390 CSS pixels) nothing reaches past the screen's
// edge, and the picture's text is drawn at a readable size without
// overlapping. A long file name without spaces must wrap too.
test('the page fits a phone', async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 3,
                                             isMobile: true, hasTouch: true });
  const phone = await context.newPage();
  phone.on('pageerror', (error) => problems.push(`phone page: ${error.message}`));
  try {
    await phone.goto(origin);
    await phone.waitForFunction(() => document.body.dataset.state === 'ready');
    await withTempDir(async (dir) => {
      const file = join(dir, 'a_recording_with_a_long_name_from_a_phone_20240101_123456.wav');
      writeFileSync(file, readFileSync(join(promptsDir, prompt)));
      await phone.setInputFiles('#file-input', file);
      await phone.waitForFunction(() => document.body.dataset.state === 'done');
    });
    const layout = await phone.evaluate(() => {
      const width = document.documentElement.clientWidth;
      const box = (e) => e.getBoundingClientRect();
      const name = (e) => e.tagName.toLowerCase() + (e.id ? `#${e.id}` : '');
      const visible = (e) => box(e).width > 0 && getComputedStyle(e).visibility !== 'hidden';
      const wide = [...document.body.querySelectorAll('*')].filter((e) => visible(e) && box(e).right > width + 0.5)
        .map((e) => `${name(e)} to ${box(e).right.toFixed(0)}`);
      const small = [...document.body.querySelectorAll('body *:not(svg *)')]
        .filter((e) => visible(e) && [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
        .filter((e) => parseFloat(getComputedStyle(e).fontSize) < 12).map(name);
      const svg = document.querySelector('#picture svg');
      const frame = box(svg);
      const texts = [...svg.querySelectorAll('text')].map((t) => ({
        text: t.textContent, r: box(t), px: parseFloat(getComputedStyle(t).fontSize) * t.getScreenCTM().a
      }));
      const overlapping = [];
      texts.forEach((a, i) => texts.slice(i + 1).forEach((b) => {
        if (a.r.left < b.r.right && b.r.left < a.r.right && a.r.top < b.r.bottom && b.r.top < a.r.bottom) {
          overlapping.push(`${a.text} / ${b.text}`);
        }
      }));
      return {
        width, scrollWidth: document.documentElement.scrollWidth, wide, small,
        pictureWidth: frame.width, overlapping,
        smallestPictureText: Math.min(...texts.map((t) => t.px)),
        outside: texts.filter((t) => t.r.left < frame.left - 0.5 || t.r.right > frame.right + 0.5).map((t) => t.text)
      };
    });
    assert.equal(layout.width, 390);
    assert.deepEqual(layout.wide, []);
    assert.ok(layout.scrollWidth <= layout.width, `page ${layout.scrollWidth} px wide`);
    assert.deepEqual(layout.small, []);
    assert.ok(layout.pictureWidth <= layout.width, `picture ${layout.pictureWidth} px wide`);
    assert.ok(layout.smallestPictureText >= 11, `picture text ${layout.smallestPictureText.toFixed(1)} px`);
    assert.deepEqual(layout.overlapping, []);
    assert.deepEqual(layout.outside, []);
  } finally {
    await context.close();
  }
});

// A bundler copies the file a module names by new URL('...', import.meta.url)
// under a name of its own and rewrites that URL: the module then fetches
// the copy, with no tq8.wasm beside it.
test('a bundled module fetches tq8.wasm under the name its bundler gave it', () => withTempDir(async (dir) => {
  const named = "new URL('tq8.wasm', import.meta.url)";
  const source = readFileSync(join(siteDir, 'tq8.js'), 'utf8');
  assert.equal(source.split(named).length, 2, 'the module names tq8.wasm once');
  writeFileSync(join(dir, 'tq8.js'), source.replace(named, "new URL('tq8-5b1e.wasm', import.meta.url)"));
  copyFileSync(join(siteDir, 'tq8.wasm'), join(dir, 'tq8-5b1e.wasm'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><title>bundled</title>');
  const bundled = await serve(dir), other = await browser.newPage();
  try {
    const site = `http://127.0.0.1:${bundled.address().port}`;
    await other.goto(site);
    const slots = await other.evaluate(async (url) => {
      const { default: createTq8 } = await import(url);
      const module = await createTq8();
      return module.encode(new Int16Array(module.frameSamples)).length;
    }, `${site}/tq8.js`);
    assert.equal(slots, tq8.slotBytes);
  } finally {
    await other.close();
    bundled.close();
  }
}));

test('no errors in the console', () => {
  assert.deepEqual(problems, []);
});
