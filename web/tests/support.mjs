// SPDX-License-Identifier: BSD-2-Clause
// Shared by the module and page tests: where the built module and the
// native tq8 are, running tq8 on samples, the test signals.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { readWav16 } from '../wav.js';

export const root = fileURLToPath(new URL('../..', import.meta.url));
// The site scripts/build wasm makes: the page with tq8.js and tq8.wasm.
export const siteDir = process.env.TQ8_WEB_SITE || join(root, 'build/wasm/web');
export const nativeTq8 = process.env.TQ8_NATIVE || join(root, 'build/release/tools/tq8/tq8');
export const promptsDir = '/usr/share/asterisk/sounds/en';

export async function loadModule() {
  const { default: createTq8 } = await import(join(siteDir, 'tq8.js'));
  return createTq8();
}

// Runs body in a new temporary folder, removed when body (or the promise
// it returns) is done.
export function withTempDir(body) {
  const dir = mkdtempSync(join(tmpdir(), 'tq8-web-'));
  const remove = () => rmSync(dir, { recursive: true, force: true });
  let result;
  try {
    result = body(dir);
  } catch (error) {
    remove();
    throw error;
  }
  if (result instanceof Promise) return result.finally(remove);
  remove();
  return result;
}

function bytesOf(samples) {
  return Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
}

// The native tq8 on the same samples: the .TQS of encode, the PCM of decode
// at each warp (with comfort-noise frames if given, enhanced if asked), the
// info --json record and the trace --csv text.
export function native(samples, { warps = [1.0], comfortNoise = 0, enhance = false, trace = false } = {}) {
  return withTempDir((dir) => {
    const raw = join(dir, 'in.raw'), tqs = join(dir, 'in.tqs');
    writeFileSync(raw, bytesOf(samples));
    execFileSync(nativeTq8, ['encode', raw, tqs]);
    const result = { tqs: new Uint8Array(readFileSync(tqs)), pcm: {} };
    for (const warp of warps) {
      const out = join(dir, `out-${warp}.raw`);
      const args = ['decode', tqs, out, '--warp', String(warp)];
      if (comfortNoise) args.push('--comfort-noise', String(comfortNoise));
      if (enhance) args.push('--enhance');
      execFileSync(nativeTq8, args);
      const bytes = readFileSync(out);
      result.pcm[warp] = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
    }
    result.info = JSON.parse(execFileSync(nativeTq8, ['info', tqs, '--json'], { encoding: 'utf8' }));
    delete result.info.file;  // the command names the file it read
    if (trace) result.csv = execFileSync(nativeTq8, ['trace', raw, '--csv', '-'], { encoding: 'utf8' });
    return result;
  });
}

// The native tq8 decode of coded bytes (.TQS or Ogg TQ8) with the given
// options: its samples.
export function nativeDecode(coded, options = []) {
  return withTempDir((dir) => {
    const ogg = coded.length >= 4 && String.fromCharCode(...coded.subarray(0, 4)) === 'OggS';
    const input = join(dir, ogg ? 'in.tq8' : 'in.tqs'), out = join(dir, 'out.raw');
    writeFileSync(input, coded);
    execFileSync(nativeTq8, ['decode', '--quiet', input, out, ...options]);
    const bytes = readFileSync(out);
    return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  });
}

export function readPrompt(name) {
  const wav = readWav16(new Uint8Array(readFileSync(join(promptsDir, name))));
  if (!wav || wav.sampleRate !== 8000 || wav.channels !== 1) throw new Error(`${name}: not 8000 Hz mono`);
  return wav.samples;
}

// A deterministic generator, so that every run codes the same signals.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

// Speech-like test signal: voiced stretches (harmonics of a gliding pitch
// under a moving formant), noise bursts like fricatives, and pauses with a
// little background noise. length in samples.
export function speechLike(length, seed) {
  const next = random(seed);
  const out = new Int16Array(length);
  let phase = 0, i = 0;
  while (i < length) {
    const kind = Math.floor(next() * 3);
    const span = Math.min(length - i, 400 + Math.floor(next() * 2400));
    const f0 = 90 + next() * 180, glide = (next() - 0.5) * 60;
    const formant = 400 + next() * 2000, level = 2000 + next() * 9000;
    for (let n = 0; n < span; ++n, ++i) {
      const t = n / span;
      const envelope = Math.sin(Math.PI * t);
      let x = 0;
      if (kind === 0) {
        phase += 2 * Math.PI * (f0 + glide * t) / 8000;
        for (let h = 1; h * (f0 + glide * t) < 3800; ++h) {
          const f = h * (f0 + glide * t);
          x += Math.cos(h * phase) / (1 + Math.pow((f - formant) / 300, 2));
        }
        x *= level * envelope;
      } else if (kind === 1) {
        x = (next() * 2 - 1) * level * 0.5 * envelope;
      } else {
        x = (next() * 2 - 1) * 30;
      }
      out[i] = Math.max(-32768, Math.min(32767, Math.round(x)));
    }
  }
  return out;
}
