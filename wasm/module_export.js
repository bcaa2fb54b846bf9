// SPDX-License-Identifier: BSD-2-Clause
// The module's default export (emcc --extern-post-js):
//   import createTq8 from './tq8.js'; const tq8 = await createTq8();
// tq8.wasm is found beside this file. In Node.js it is read from disk, as
// this build's loader would fetch() it, which does not read file paths.
export default async function createTq8(options) {
  var settings = Object.assign({}, options);
  if (!settings.wasmBinary && typeof process === 'object' && process.versions &&
      process.versions.node) {
    var fs = await import('node:fs/promises');
    settings.wasmBinary = await fs.readFile(new URL('tq8.wasm', import.meta.url));
  }
  if (!settings.locateFile) {
    settings.locateFile = function (path) { return new URL(path, import.meta.url).href; };
  }
  return createTq8Module(settings);
}
