// SPDX-License-Identifier: BSD-2-Clause
// The module's default export (emcc --extern-post-js):
//   import createTq8 from './tq8.js'; const tq8 = await createTq8();
// tq8.wasm is found beside this file. In Node.js it is read from disk, as
// this build's loader would fetch() it, which does not read file paths.
// Bundlers copy a file named by a literal new URL('...', import.meta.url) and
// rewrite the URL, so tq8.wasm is named so once; they leave the Node.js
// import alone as its comments ask.
export default async function createTq8(options) {
  var settings = Object.assign({}, options);
  var wasmUrl = new URL('tq8.wasm', import.meta.url);
  if (!settings.wasmBinary && typeof process === 'object' && process.versions &&
      process.versions.node) {
    var fs = await import(/* webpackIgnore: true */ /* @vite-ignore */ 'node:fs/promises');
    settings.wasmBinary = await fs.readFile(wasmUrl);
  }
  if (!settings.locateFile) {
    settings.locateFile = function (path, directory) {
      return path === 'tq8.wasm' ? wasmUrl.href : directory + path;
    };
  }
  return createTq8Module(settings);
}
