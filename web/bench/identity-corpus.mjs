// SPDX-License-Identifier: BSD-2-Clause
// Codes every recorded prompt of /usr/share/asterisk/sounds/en (or the WAV
// files of the folder given) with the module and with the native tq8 and
// reports any file whose .TQS or PCM (warps 0.5, 1.0, 2.0) differ.
//   node web/bench/identity-corpus.mjs [FOLDER]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { readWav16 } from '../wav.js';
import { loadModule, native, promptsDir } from '../tests/support.mjs';

const folder = process.argv[2] || promptsDir;
const tq8 = await loadModule();
const warps = [0.5, 1.0, 2.0];
let files = 0, frames = 0;
const differing = [];
const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
for (const name of readdirSync(folder).filter((n) => n.endsWith('.wav')).sort()) {
  const wav = readWav16(new Uint8Array(readFileSync(join(folder, name))));
  if (!wav || wav.sampleRate !== 8000 || wav.channels !== 1 || wav.samples.length === 0) continue;
  const expected = native(wav.samples, { warps });
  const slots = tq8.encode(wav.samples);
  const bad = [];
  if (!same(slots, expected.tqs)) bad.push('tqs');
  for (const warp of warps) {
    if (!same(tq8.decode(expected.tqs, { warp }), expected.pcm[warp])) bad.push(`pcm@${warp}`);
  }
  if (bad.length) differing.push(`${name}: ${bad.join(' ')}`);
  files += 1;
  frames += slots.length / 6;
}
console.log(`${files} files, ${frames} frames, ${differing.length} differing`);
for (const line of differing) console.log(`  ${line}`);
process.exitCode = differing.length ? 1 : 0;
