// SPDX-License-Identifier: BSD-2-Clause
// The npm package as a user gets it: the tarball of scripts/pack-npm
// installed into an empty folder with npm install, offline; there it codes
// WAV files to the same bytes as the native tq8, and its types let an
// example consumer compile under tsc --strict (and run) while refusing a
// wrong one.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { nativeTq8, promptsDir, root, speechLike } from '../../web/tests/support.mjs';
import { writeWav16 } from '../../web/wav.js';

const here = fileURLToPath(new URL('.', import.meta.url));
const version = readFileSync(join(root, 'CMakeLists.txt'), 'utf8').match(/^project\(tq8 VERSION ([0-9.]+)/m)[1];
const tarballName = `tq8-${version}.tgz`;
const tarball = process.env.TQ8_NPM_TARBALL || join(root, 'build/npm', tarballName);
const tsc = join(here, 'node_modules/.bin/tsc');

// The folder the package is installed into, with the test's scripts copied
// beside it so that they import 'tq8' as a user's would.
let dir;
before(() => {
  assert.ok(existsSync(tarball), `${tarball} is missing: run scripts/pack-npm`);
  assert.ok(existsSync(tsc), `no TypeScript in ${here}: run npm ci there`);
  dir = mkdtempSync(join(tmpdir(), 'tq8-npm-'));
  copyFileSync(tarball, join(dir, tarballName));
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', `./${tarballName}`], { cwd: dir, stdio: 'pipe' });
  for (const name of ['roundtrip.mjs', 'consumer.mts', 'wrong.mts']) copyFileSync(join(here, name), join(dir, name));
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the tarball holds the module, its types and the licence files, and needs no other package', () => {
  const listed = execFileSync('tar', ['tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
  assert.deepEqual(listed, ['LICENSE', 'NOTICE', 'README.md', 'index.d.ts', 'package.json', 'tq8.js', 'tq8.wasm']
    .map((name) => `package/${name}`));
  const manifest = JSON.parse(readFileSync(join(dir, 'node_modules/tq8/package.json'), 'utf8'));
  assert.equal(manifest.version, version);
  assert.equal(manifest.license, 'BSD-2-Clause');
  for (const kind of ['dependencies', 'optionalDependencies', 'peerDependencies', 'bundleDependencies']) {
    assert.equal(manifest[kind], undefined, kind);
  }
  assert.deepEqual(readdirSync(join(dir, 'node_modules')).filter((name) => !name.startsWith('.')), ['tq8']);
});

describe('installed, it codes a WAV file to the bytes of the native tq8', () => {
  const inputs = [
    ['recorded prompt vm-intro', () => readFileSync(join(promptsDir, 'vm-intro.wav'))],
    ['speech-like with a partial last frame', () => writeWav16(speechLike(24001, 7), 8000)]
  ];
  for (const [name, make] of inputs) {
    test(name, () => {
      const wav = join(dir, 'in.wav');
      writeFileSync(wav, make());
      execFileSync(process.execPath, ['roundtrip.mjs', 'in.wav', 'module'], { cwd: dir });
      for (const container of ['tqs', 'tq8']) {
        const coded = join(dir, `native.${container}`), pcm = join(dir, `native-${container}.raw`);
        execFileSync(nativeTq8, ['encode', wav, coded, '--quiet']);
        execFileSync(nativeTq8, ['decode', coded, pcm, '--quiet']);
        for (const [mine, theirs] of [[`module.${container}`, coded], [`module-${container}.raw`, pcm]]) {
          const actual = readFileSync(join(dir, mine)), expected = readFileSync(theirs);
          assert.ok(expected.length > 0 && actual.equals(expected), `${mine} differs from tq8's`);
        }
      }
    });
  }
});

// tsc on a file of the install folder, ES's lib alone: its status and
// output.
function compile(file, options) {
  const args = ['--strict', '--pretty', 'false', '--target', 'es2022', '--lib', 'es2022', ...options, file];
  const run = spawnSync(tsc, args, { cwd: dir, encoding: 'utf8' });
  return { status: run.status, output: run.stdout + run.stderr };
}

describe('types', () => {
  // As Node.js resolves the package, and as bundlers do.
  const resolutions = [['nodenext', ['--module', 'nodenext']], ['bundler', ['--module', 'esnext', '--moduleResolution', 'bundler']]];
  for (const [name, options] of resolutions) {
    test(`an example consumer compiles with tsc --strict, resolving as ${name}`, () => {
      const result = compile('consumer.mts', ['--noEmit', ...options]);
      assert.equal(result.status, 0, result.output);
    });
  }

  test('the compiled consumer runs: every record has the fields its type declares', () => {
    const result = compile('consumer.mts', ['--module', 'nodenext']);
    assert.equal(result.status, 0, result.output);
    execFileSync(process.execPath, ['consumer.mjs'], { cwd: dir, stdio: 'pipe' });
  });

  test('a wrong consumer fails with the errors marked on its lines, and no others', () => {
    const lines = readFileSync(join(dir, 'wrong.mts'), 'utf8').split('\n');
    const marked = lines.flatMap((line, i) => {
      const mark = line.match(/\/\/ error (TS\d+)$/);
      return mark ? [`${i + 1} ${mark[1]}`] : [];
    });
    const result = compile('wrong.mts', ['--noEmit', '--module', 'nodenext']);
    assert.notEqual(result.status, 0);
    const found = [...result.output.matchAll(/^wrong\.mts\((\d+),\d+\): error (TS\d+)/gm)].map((m) => `${m[1]} ${m[2]}`);
    assert.deepEqual(found, marked, result.output);
  });
});
