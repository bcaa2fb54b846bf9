// SPDX-License-Identifier: BSD-2-Clause
// Uses of the package that its types must refuse: each line marked with an
// error code must fail to compile with that error, and no other line may
// fail, so that the types are neither missing nor any.
import createTq8 from 'tq8';
import type { Decoder, TqsInfo } from 'tq8';

const tq8 = await createTq8();
const samples = new Int16Array(400);
const slots = tq8.encode(samples);

await createTq8({ wasmBinary: 'tq8.wasm' }); // error TS2322
tq8.encdoe(samples); // error TS2551
tq8.encode(new Float32Array(400)); // error TS2345
tq8.encode([1, 2, 3]); // error TS2345
tq8.encode(samples, { container: 'wav' }); // error TS2322
tq8.encode(samples, { tags: { TITLE: 'x' } }); // error TS2345
tq8.encode(samples, { container: 'ogg', tags: { TITLE: 7 } }); // error TS2322
tq8.decode(slots, { warp: '2' }); // error TS2322
tq8.decode(slots, { wrap: 2 }); // error TS2353
tq8.decode(slots, { conceal: 'silence' }); // error TS2322
tq8.decode(slots, { enhance: 'on' }); // error TS2322
tq8.decode('slots.tqs'); // error TS2345
const length: number = tq8.decode(slots); // error TS2322
tq8.info(slots).tags; // error TS2339
const tqs: TqsInfo = tq8.info(slots); // error TS2322
tq8.version = '9.9.9'; // error TS2540
tq8.trace(samples)[0].class_name === 'loud'; // error TS2367
tq8.trace(samples)[0].lpc; // error TS2339
const decoder: Decoder = tq8.Decoder(); // error TS2348
// Accepted: any typed array's bytes are coded bytes, and Uint8Array bytes are samples.
new tq8.Decoder().feed(samples).byteLength.toFixed();
new tq8.Encoder().feed(slots).buffer;
new tq8.Encoder().flush(samples); // error TS2554
new tq8.Decoder().conceal(); // error TS2554
new tq8.Decoder().stream().vendor; // error TS2339
new tq8.Decoder().channelCounts().lostSlots; // error TS2339
tq8.memoryInUse().heapBytes.length; // error TS2339
