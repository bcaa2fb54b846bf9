// SPDX-License-Identifier: BSD-2-Clause
// Encode and decode speed of the module in Node.js against the native tq8
// on the same samples: every recorded prompt of the folder given (default
// /usr/share/asterisk/sounds/en) joined into one input. Prints seconds,
// times real time and the ratio; also checks that the outputs are equal.
//   node web/bench/speed.mjs [FOLDER]
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { loadModule, nativeTq8, promptsDir, withTempDir } from '../tests/support.mjs';
import { joinedPrompts } from './bench_support.mjs';

const folder = process.argv[2] || promptsDir;
const samples = joinedPrompts(folder);
const audioSeconds = samples.length / 8000;

function best(runs, body) {
  let fastest = Infinity, result;
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    result = body();
    fastest = Math.min(fastest, (performance.now() - start) / 1000);
  }
  return { seconds: fastest, result };
}

const tq8 = await loadModule();
const wasmEncode = best(3, () => tq8.encode(samples));
const wasmDecode = best(3, () => tq8.decode(wasmEncode.result));

const nativeTimes = withTempDir((dir) => {
  const raw = join(dir, 'in.raw'), tqs = join(dir, 'in.tqs'), out = join(dir, 'out.raw');
  writeFileSync(raw, Buffer.from(samples.buffer));
  const encode = best(3, () => execFileSync(nativeTq8, ['encode', raw, tqs]));
  const decode = best(3, () => execFileSync(nativeTq8, ['decode', tqs, out]));
  const same = Buffer.compare(readFileSync(tqs), Buffer.from(wasmEncode.result)) === 0 &&
               Buffer.compare(readFileSync(out), Buffer.from(wasmDecode.result.buffer)) === 0;
  return { encode: encode.seconds, decode: decode.seconds, same };
});

const line = (what, wasm, nativeSeconds) =>
  console.log(`${what}: module ${wasm.toFixed(2)} s (${(audioSeconds / wasm).toFixed(0)}x real time), ` +
              `native ${nativeSeconds.toFixed(2)} s (${(audioSeconds / nativeSeconds).toFixed(0)}x), ` +
              `module/native ${(wasm / nativeSeconds).toFixed(2)}`);
console.log(`${(audioSeconds / 60).toFixed(1)} min of speech (${samples.length} samples), best of 3, Node ${process.version}`);
line('encode', wasmEncode.seconds, nativeTimes.encode);
line('decode', wasmDecode.seconds, nativeTimes.decode);
console.log(nativeTimes.same ? 'outputs identical' : 'OUTPUTS DIFFER');
