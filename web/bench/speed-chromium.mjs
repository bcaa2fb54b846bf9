// SPDX-License-Identifier: BSD-2-Clause
// Encode and decode speed of the module in headless Chromium (Debian's,
// or CHROMIUM), on the input of speed.mjs: every recorded prompt of the
// folder given joined into one. The built site is served locally; the page
// imports tq8.js, and the samples are fetched as raw 16-bit PCM. Prints the
// best of RUNS (default 3) of each, elapsed in the page, and checks the
// outputs against the module in Node.js. The native figures are speed.mjs's.
//   node web/bench/speed-chromium.mjs [FOLDER]
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { chromium } from 'playwright-core';

import { readWav16 } from '../wav.js';
import { loadModule, promptsDir, siteDir } from '../tests/support.mjs';

const folder = process.argv[2] || promptsDir;
const runs = Number(process.env.RUNS || 3);
const parts = [];
for (const name of readdirSync(folder).filter((n) => n.endsWith('.wav')).sort()) {
  const wav = readWav16(new Uint8Array(readFileSync(join(folder, name))));
  if (wav && wav.sampleRate === 8000 && wav.channels === 1) parts.push(wav.samples);
}
const samples = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
parts.reduce((at, p) => (samples.set(p, at), at + p.length), 0);
const audioSeconds = samples.length / 8000;

// FNV-1a over the bytes of a typed array: the outputs are compared by it,
// as handing 10 million samples out of the page would take a minute.
function hash(array) {
  const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return `${bytes.length}:${h}`;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
const server = await new Promise((resolve) => {
  const s = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (path === '/samples.raw') {
      response.writeHead(200, { 'content-type': 'application/octet-stream' });
      response.end(Buffer.from(samples.buffer));
      return;
    }
    if (path === '/bench.html') {
      response.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>bench</title>');
      return;
    }
    const file = join(siteDir, path);
    if (!file.startsWith(siteDir) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  s.listen(0, '127.0.0.1', () => resolve(s));
});

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  chromiumSandbox: process.getuid() !== 0
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/bench.html`);
  const result = await page.evaluate(async ({ runs, hashSource }) => {
    const { default: createTq8 } = await import('/tq8.js');
    const tq8 = await createTq8();
    const samples = new Int16Array(await (await fetch('/samples.raw')).arrayBuffer());
    const best = (body) => {
      let fastest = Infinity, output;
      for (let i = 0; i < runs; ++i) {
        const start = performance.now();
        output = body();
        fastest = Math.min(fastest, (performance.now() - start) / 1000);
      }
      return { seconds: fastest, output };
    };
    const encode = best(() => tq8.encode(samples));
    const decode = best(() => tq8.decode(encode.output));
    const hash = new Function(`return ${hashSource}`)();
    return { encode: encode.seconds, decode: decode.seconds, slots: hash(encode.output),
             pcm: hash(decode.output), version: navigator.userAgent };
  }, { runs, hashSource: hash.toString() });
  const node = await loadModule();
  const slots = node.encode(samples), pcm = node.decode(slots);
  const version = (result.version.match(/Chrome\/[0-9.]+/) || ['Chromium'])[0];
  console.log(`${(audioSeconds / 60).toFixed(1)} min of speech, best of ${runs}, ${version} headless`);
  for (const what of ['encode', 'decode']) {
    console.log(`${what}: module ${result[what].toFixed(2)} s (${(audioSeconds / result[what]).toFixed(0)}x real time)`);
  }
  console.log(result.slots === hash(slots) && result.pcm === hash(pcm) ? 'outputs identical to Node.js'
                                                                 : 'OUTPUTS DIFFER FROM NODE.JS');
} finally {
  await browser.close();
  server.close();
}
