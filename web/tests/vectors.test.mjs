// SPDX-License-Identifier: BSD-2-Clause
// The test vectors (tests/vectors/vectors.txt) decoded by the WebAssembly
// module and judged by the native tq8-compare, as scripts/run-vectors
// judges any decoder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';

import { loadModule, root, withTempDir } from './support.mjs';

const vectorsDir = join(root, 'tests/vectors');
const compare = process.env.TQ8_COMPARE || join(root, 'build/release/tools/compare/tq8-compare');

const vectors = readFileSync(join(vectorsDir, 'vectors.txt'), 'utf8')
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => {
    const [name, coded, warp, cn, expected] = line.trim().split(/\s+/);
    return { name, coded, warp: Number(warp), comfortNoise: Number(cn), expected };
  });

// Whether the output conforms: tq8-compare's exit status and report.
function conforms(samples, expected) {
  return withTempDir((dir) => {
    const out = join(dir, 'out.raw');
    writeFileSync(out, Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength));
    try {
      return { ok: true, report: execFileSync(compare, [join(vectorsDir, expected), out], { encoding: 'utf8' }) };
    } catch (error) {
      return { ok: false, report: `${error.stdout}${error.stderr}` };
    }
  });
}

let tq8;
before(async () => {
  tq8 = await loadModule();
});

describe('test vectors', { skip: existsSync(compare) ? false : `tq8-compare is not built (${compare})` }, () => {
  for (const v of vectors) {
    test(v.name, (t) => {
      const data = new Uint8Array(readFileSync(join(vectorsDir, v.coded)));
      const samples = tq8.decode(data, { warp: v.warp, comfortNoise: v.comfortNoise });
      const verdict = conforms(samples, v.expected);
      assert.ok(verdict.ok, verdict.report);
    });
  }
});
