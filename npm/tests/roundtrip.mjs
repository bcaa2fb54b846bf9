// SPDX-License-Identifier: BSD-2-Clause
// A user's script of the installed package: node roundtrip.mjs IN.wav OUT
// codes a 16-bit 8000 Hz mono WAV file to OUT.tqs and OUT.tq8 and decodes
// each to raw samples, OUT-tqs.raw and OUT-tq8.raw.
import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

import createTq8 from 'tq8';

// The samples of the WAV file's data chunk, after checking its format
// chunk: 16-bit PCM, one channel at the codec's rate.
function wavSamples(bytes, sampleRate) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (text(0) !== 'RIFF' || text(8) !== 'WAVE') throw new Error('not a WAV file');
  let format = null;
  for (let at = 12; at + 8 <= bytes.length; at += 8 + view.getUint32(at + 4, true) + (view.getUint32(at + 4, true) & 1)) {
    const size = view.getUint32(at + 4, true);
    if (text(at) === 'fmt ') {
      format = { tag: view.getUint16(at + 8, true), channels: view.getUint16(at + 10, true),
                 rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true) };
    } else if (text(at) === 'data') {
      if (!format || format.tag !== 1 || format.channels !== 1 || format.rate !== sampleRate || format.bits !== 16) {
        throw new Error(`give a 16-bit ${sampleRate} Hz mono WAV file`);
      }
      return new Int16Array(bytes.slice(at + 8, at + 8 + size).buffer);
    }
  }
  throw new Error('the WAV file has no data');
}

const [input, output] = process.argv.slice(2);
const tq8 = await createTq8();
// The package's manifest is one of its exports.
const manifest = createRequire(import.meta.url)('tq8/package.json');
if (manifest.version !== tq8.version) throw new Error(`package ${manifest.version}, module ${tq8.version}`);

const samples = wavSamples(new Uint8Array(await readFile(input)), tq8.sampleRate);
const slots = tq8.encode(samples);
const stream = tq8.encode(samples, { container: 'ogg' });
await writeFile(`${output}.tqs`, slots);
await writeFile(`${output}.tq8`, stream);
for (const [name, coded] of [['tqs', slots], ['tq8', stream]]) {
  const pcm = tq8.decode(coded);
  await writeFile(`${output}-${name}.raw`, new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength));
}
