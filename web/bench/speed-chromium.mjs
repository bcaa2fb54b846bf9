// SPDX-License-Identifier: BSD-2-Clause
// Encode and decode speed of the module in headless Chromium (Debian's,
// or CHROMIUM), on the input of speed.mjs: every recorded prompt of the
// folder given joined into one. The built site is served locally; the page
// imports tq8.js, and the samples are fetched as raw 16-bit PCM. Prints the
// best of RUNS (default 3) of each, elapsed in the page, and checks the
// outputs against the module in Node.js. The native figures are speed.mjs's.
//   node web/bench/speed-chromium.mjs [FOLDER]

import { chromium } from 'playwright-core';

import { loadModule, promptsDir } from '../tests/support.mjs';
import { joinedPrompts, openBenchPage } from './bench_support.mjs';

const folder = process.argv[2] || promptsDir;
const runs = Number(process.env.RUNS || 3);
const samples = joinedPrompts(folder);
const audioSeconds = samples.length / 8000;

// FNV-1a over the bytes of a typed array: the outputs are compared by it,
// as handing 10 million samples out of the page would take a minute.
function hash(array) {
  const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return `${bytes.length}:${h}`;
}

const { page, close } = await openBenchPage(chromium, samples);
try {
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
  await close();
}
