// SPDX-License-Identifier: BSD-2-Clause
// A TypeScript user of the installed package: every public function, checked
// by tsc --strict against the package's types. Run after compiling, it also
// checks that each record the module returns has exactly the fields its type
// declares, so that the types follow the module. It needs no lib but ES's.
import createTq8 from 'tq8';
import type {
  ChannelCounts, CodedBytes, ConcealMode, Decoder, DecoderOptions, Encoder, FrameClassName, Info,
  MemoryInUse, OggInfo, OggStreamFacts, Samples, StreamFacts, Tags, TqsInfo, TraceRecord, Tq8
} from 'tq8';

function check(condition: boolean, what: string): void {
  if (!condition) throw new Error(`consumer: ${what}`);
}

// Every field of a record type, once: the compiler refuses a list that
// misses one or names one the type lacks.
type Fields<T> = { readonly [K in keyof T]-?: true };

function checkFields(what: string, record: object, fields: object, pattern?: RegExp): void {
  const actual = Object.keys(record).filter((k) => !pattern || !pattern.test(k)).sort();
  const declared = Object.keys(fields).sort();
  check(actual.join() === declared.join(), `${what} has ${actual.join()}, its type ${declared.join()}`);
}

const tqsInfoFields: Fields<TqsInfo> = {
  container: true, frames: true, seconds: true, classes: true, frame_bits: true, bit_rate: true,
  disk_bit_rate: true, trailing_bytes: true, nonzero_padding_slots: true
};
const oggInfoFields: Fields<OggInfo> = {
  container: true, frames: true, seconds: true, samples: true, classes: true, frame_bits: true,
  bit_rate: true, file_bit_rate: true, bytes: true, pre_skip: true, input_rate: true, lost_frames: true,
  damaged_pages: true, truncated: true, vendor: true, tags: true, codec_version: true,
  bytes_skipped: true, packets_garbled: true, damaged_regions: true, disk_bit_rate: true
};
const oggStreamFields: Fields<OggStreamFacts> = {
  container: true, samples: true, seconds: true, pre_skip: true, input_rate: true, codec_version: true,
  vendor: true, tags: true, lost_frames: true, damaged_regions: true, bytes_skipped: true,
  packets_garbled: true, truncated: true
};
// The named columns; the lpc1... columns are checked apart.
const traceFields: Fields<Omit<TraceRecord, `lpc${number}`>> = {
  frame: true, time: true, class: true, class_name: true, pitch: true, pitch_hz: true, pv: true,
  res_energy: true, energy: true, level: true
};
const countFields: Fields<ChannelCounts> = { slots: true, lost: true, flippedBits: true, guarded: true, concealed: true };
const memoryFields: Fields<MemoryInUse> = { hostBlocks: true, heapBytes: true, memoryBytes: true };
// What typeof gives for each member of the module's object.
const memberTypes: { readonly [K in keyof Tq8]-?: 'string' | 'number' | 'object' | 'function' } = {
  version: 'string', sampleRate: 'number', frameSamples: 'number', slotBytes: 'number', minWarp: 'number',
  maxWarp: 'number', preSkip: 'number', classNames: 'object', Encoder: 'function', Decoder: 'function',
  encode: 'function', decode: 'function', info: 'function', trace: 'function', convert: 'function',
  isOggTq8: 'function', memoryInUse: 'function'
};

const tq8: Tq8 = await createTq8({ locateFile: (path: string, directory: string) => directory + path });
for (const [name, type] of Object.entries(memberTypes)) {
  check(typeof tq8[name as keyof Tq8] === type, `tq8.${name} is a ${typeof tq8[name as keyof Tq8]}`);
}
check(/^\d+\.\d+\.\d+$/.test(tq8.version), 'version');
const classNames: FrameClassName[] = tq8.classNames;
check(classNames.length === 4, 'classNames');

// Two seconds and a partial frame of a tone that glides, under silence.
const samples: Samples = Int16Array.from({ length: 2 * tq8.sampleRate + 7 }, (_, i) =>
  Math.round(8000 * Math.sin(2 * Math.PI * (120 + i / 100) * i / tq8.sampleRate) * (i % 4000 < 3000 ? 1 : 0)));

// Whole inputs: .tqs and .tq8, their records narrowed by container.
const slots: Uint8Array = tq8.encode(samples);
check(slots.length % tq8.slotBytes === 0, 'whole slots');
const stream: CodedBytes = tq8.encode(samples, { container: 'ogg', tags: { TITLE: 'tone', ARTIST: ['a', 'b'] }, inputRate: 44100 });
check(tq8.isOggTq8(stream) && !tq8.isOggTq8(slots), 'isOggTq8');
const slotsInfo: Info = tq8.info(slots);
if (slotsInfo.container !== 'tqs') throw new Error('consumer: a .tqs file');
checkFields('info of a .tqs', slotsInfo, tqsInfoFields);
const streamInfo = tq8.info(stream);
if (streamInfo.container !== 'ogg') throw new Error('consumer: an Ogg TQ8 stream');
checkFields('info of a .tq8', streamInfo, oggInfoFields);
const tags: Tags = streamInfo.tags;
check(tags.TITLE === 'tone' && streamInfo.samples === 2 * tq8.sampleRate + 7 && streamInfo.input_rate === 44100, 'info of a .tq8');

const decoded: Int16Array = tq8.decode(stream, { warp: 1, comfortNoise: 0 });
check(tq8.decode(slots, { warp: tq8.minWarp }).length < tq8.decode(slots, { warp: tq8.maxWarp }).length, 'warp range');
check(decoded.length === streamInfo.samples, 'decode plays the stream\'s length');
const enhanced: Int16Array = tq8.decode(stream, { enhance: true });
check(enhanced.length === decoded.length && enhanced.some((v, i) => v !== decoded[i]), 'enhance restores the level');
const converted: Uint8Array = tq8.convert(stream, { container: 'tqs' });
check(converted.length === streamInfo.frames * tq8.slotBytes, 'convert to .tqs');
check(tq8.isOggTq8(tq8.convert(slots, { tags: { TITLE: 'again' } })), 'convert to .tq8');

const rows: TraceRecord[] = tq8.trace(samples);
check(rows.length === slotsInfo.frames, 'a trace row a frame');
for (const row of rows) {
  checkFields('a trace row', row, traceFields, /^lpc\d+$/);
  check(row.class_name === tq8.classNames[row.class] && typeof row.lpc1 === 'number', 'trace row');
}

// Streams: an Encoder fed in pieces gives the slots of encode().
const encoder: Encoder = new tq8.Encoder();
const head = encoder.feed(samples.subarray(0, 1000)), tail = encoder.feed(samples.subarray(1000));
const rest = encoder.flush();
check(head.length + tail.length + rest.length === slots.length, 'Encoder');
new tq8.Encoder().close();

const conceal: ConcealMode = 'repeat';
const options: DecoderOptions = { warp: 2, enhance: true, loss: 10, burst: 2, seed: 7, ber: 0.01, conceal, guard: true };
const decoder: Decoder = new tq8.Decoder(options);
const first: Int16Array = decoder.feed(stream);
const facts: StreamFacts = decoder.stream();
if (facts.container !== 'ogg') throw new Error('consumer: Decoder.stream of a .tq8');
checkFields('Decoder.stream', facts, oggStreamFields);
const counts: ChannelCounts = decoder.channelCounts();
checkFields('Decoder.channelCounts', counts, countFields);
check(counts.slots > 0, 'the channel saw the slots');
decoder.flush();
check(first.length > decoded.length, 'a warp of 2 plays longer');

const patterned = new tq8.Decoder({ lossPattern: '0101', conceal: 'none' });
const missing: Int16Array = patterned.conceal(3);
check(missing.length === 3 * tq8.frameSamples, 'Decoder.conceal');
patterned.close();
const lossy = tq8.decode(slots, { lossPattern: [0, 1, true, false] });
check(lossy.length === tq8.decode(slots).length, 'lost slots are concealed');

// The errors the types document.
function throws(body: () => unknown, kind: ErrorConstructor | RangeErrorConstructor | TypeErrorConstructor): boolean {
  try {
    body();
  } catch (error) {
    return error instanceof kind && (error as Error).message.startsWith('tq8: ');
  }
  return false;
}
check(throws(() => tq8.decode(new Uint8Array(0)), Error), 'empty input');
check(throws(() => tq8.decode(slots, { warp: 9 }), RangeError), 'warp out of range');
check(throws(() => tq8.encode(new Uint8Array(3)), Error), 'odd bytes');
check(throws(() => encoder.feed(samples), Error), 'a flushed encoder');

const memory: MemoryInUse = tq8.memoryInUse();
checkFields('memoryInUse', memory, memoryFields);
check(memory.memoryBytes >= memory.heapBytes, 'memoryInUse');
