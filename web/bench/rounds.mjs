// SPDX-License-Identifier: BSD-2-Clause
// Alternating rounds of the module against the native tq8 on the input of
// speed.mjs (every recorded prompt of the folder given, joined): each round
// encodes and decodes it with the native tq8 (CPU time, user + system, of
// the process), with the module in this Node.js process (elapsed and the
// thread's CPU time) and with the module in one headless Chromium page
// (elapsed). Prints the median and quartiles of each and the ratios of the
// medians; Node.js's outputs are checked against the native ones
// (speed-chromium.mjs checks Chromium's).
//   node web/bench/rounds.mjs [ROUNDS [FOLDER]]
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { chromium } from 'playwright-core';

import { loadModule, nativeTq8, promptsDir, withTempDir } from '../tests/support.mjs';
import { joinedPrompts, openBenchPage } from './bench_support.mjs';

const rounds = Number(process.argv[2] || 9);
const folder = process.argv[3] || promptsDir;
const samples = joinedPrompts(folder);
const audioSeconds = samples.length / 8000;

const { browser, page, close } = await openBenchPage(chromium, samples);
await page.evaluate(async () => {
  const { default: createTq8 } = await import('/tq8.js');
  window.tq8 = await createTq8();
  window.samples = new Int16Array(await (await fetch('/samples.raw')).arrayBuffer());
  window.tq8.decode(window.tq8.encode(window.samples));  // compiled and warm
});
const chromiumVersion = await browser.version();

const tq8 = await loadModule();
const times = { native: { encode: [], decode: [] }, node: { encode: [], decode: [] },
                'node CPU': { encode: [], decode: [] },
                chromium: { encode: [], decode: [] } };
let same = true;
const bytes = (a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength);
try {
  await withTempDir(async (dir) => {
    const raw = join(dir, 'in.raw'), tqs = join(dir, 'in.tqs'), out = join(dir, 'out.raw');
    const usage = join(dir, 'time.txt');
    writeFileSync(raw, bytes(samples));
    const cpu = (args) => {
      execFileSync('/usr/bin/time', ['-f', '%U %S', '-o', usage, nativeTq8, ...args, '--quiet']);
      const [user, system] = readFileSync(usage, 'utf8').trim().split(/\s+/).map(Number);
      return user + system;
    };
    // The elapsed time and, on Linux, this thread's CPU time (clock ticks
    // of /proc, 10 ms): the machine's other load stretches the first only.
    const threadCpu = () => {
      const stat = `/proc/${process.pid}/task/${process.pid}/stat`;
      if (!existsSync(stat)) return NaN;
      const fields = readFileSync(stat, 'utf8').split(') ')[1].split(' ');
      return (Number(fields[11]) + Number(fields[12])) / 100;
    };
    const elapsed = (body) => {
      const start = performance.now(), cpuStart = threadCpu();
      const result = body();
      return { seconds: (performance.now() - start) / 1000, cpu: threadCpu() - cpuStart, result };
    };
    tq8.decode(tq8.encode(samples));  // compiled and warm before the first round
    for (let r = 0; r < rounds; ++r) {
      times.native.encode.push(cpu(['encode', raw, tqs]));
      times.native.decode.push(cpu(['decode', tqs, out]));
      const encode = elapsed(() => tq8.encode(samples));
      const decode = elapsed(() => tq8.decode(encode.result));
      times.node.encode.push(encode.seconds);
      times.node.decode.push(decode.seconds);
      times['node CPU'].encode.push(encode.cpu);
      times['node CPU'].decode.push(decode.cpu);
      same = same && Buffer.compare(readFileSync(tqs), bytes(encode.result)) === 0 &&
             Buffer.compare(readFileSync(out), bytes(decode.result)) === 0;
      const t = await page.evaluate(() => {
        let start = performance.now();
        window.slots = window.tq8.encode(window.samples);
        const encode = (performance.now() - start) / 1000;
        start = performance.now();
        window.tq8.decode(window.slots);
        return { encode, decode: (performance.now() - start) / 1000 };
      });
      times.chromium.encode.push(t.encode);
      times.chromium.decode.push(t.decode);
    }
  });
} finally {
  await close();
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round(q * (sorted.length - 1)))];
};
console.log(`${(audioSeconds / 60).toFixed(1)} min of speech, ${rounds} rounds, Node ${process.version}, ` +
            `${chromiumVersion} headless`);
for (const what of ['encode', 'decode']) {
  const native = quantile(times.native[what], 0.5);
  for (const who of ['native', 'node', 'node CPU', 'chromium']) {
    const v = times[who][what];
    const median = quantile(v, 0.5);
    console.log(`${what} ${who}: ${median.toFixed(3)} s (${quantile(v, 0.25).toFixed(3)}-` +
                `${quantile(v, 0.75).toFixed(3)})` +
                (who === 'native' ? '' : `, ${(median / native).toFixed(2)} x native`));
  }
}
console.log(same ? 'Node.js outputs identical to native' : 'OUTPUTS DIFFER');
process.exitCode = same ? 0 : 1;
