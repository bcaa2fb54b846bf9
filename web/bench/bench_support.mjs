// SPDX-License-Identifier: BSD-2-Clause
// What the module's benchmarks share: their input (every 8000 Hz mono
// recorded prompt of a folder, joined in name order) and a headless
// Chromium page served the built site and that input.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { readWav16 } from '../wav.js';
import { siteDir } from '../tests/support.mjs';

// The prompts of folder as one Int16Array; other WAV layouts are skipped.
export function joinedPrompts(folder) {
  const parts = [];
  for (const name of readdirSync(folder).filter((n) => n.endsWith('.wav')).sort()) {
    const wav = readWav16(new Uint8Array(readFileSync(join(folder, name))));
    if (wav && wav.sampleRate === 8000 && wav.channels === 1) parts.push(wav.samples);
  }
  const samples = new Int16Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (samples.set(p, at), at + p.length), 0);
  return samples;
}

// Serves the built site, /samples.raw (samples as 16-bit PCM) and an empty
// /bench.html, launches headless Chromium (Debian's, or CHROMIUM) and opens
// the page. Returns { browser, page, close }; close() ends the browser and
// the server.
export async function openBenchPage(chromium, samples) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = await new Promise((resolve) => {
    const s = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
      if (path === '/samples.raw') {
        response.writeHead(200, { 'content-type': 'application/octet-stream' });
        response.end(Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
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
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/bench.html`);
  return {
    browser,
    page,
    close: async () => {
      await browser.close();
      server.close();
    }
  };
}
