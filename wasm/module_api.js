// SPDX-License-Identifier: BSD-2-Clause
// The module's JavaScript interface: encode, decode, info and trace on
// whole inputs, and the streaming Encoder and Decoder. Coded speech is a
// .TQS slot file or an Ogg TQ8 stream (.tq8); readers tell them apart by
// their content. This file runs
// inside the module's factory (emcc --post-js), beside the compiled
// functions (_tq8_*) and the heap views, which are read anew after every
// call because the heap may grow.

var tq8StatusText = {
  1: 'out of memory in the codec module',
  2: 'the codec module could not open a stream',
  3: 'warp factor out of range',
  4: 'bad argument',
  5: 'the stream failed'
};
// A coded file refused: an invalid Ogg TQ8 stream, or input of no kind
// the reader takes.
var TQ8_E_CONTAINER = 6, TQ8_E_REFUSED = 7;

// The kinds of coded file (tq8_coded_facts).
var TQ8_KIND_TQS = 1, TQ8_KIND_OGG = 2;

// Input is handed to a stream in pieces of about this many frames of
// output: a stream's queues keep their largest size until it is closed, so
// they stay a few kilobytes whatever the length of the input.
var TQ8_PIECE_FRAMES = 16;

// The most comfort-noise frames or concealed slots one call asks for, as
// tq8 decode --comfort-noise takes them.
var TQ8_MAX_FRAME_COUNT = 1000000;

function tq8Fail(what, message) {
  throw new Error('tq8: ' + what + ': ' + message);
}

function tq8Check(status, what) {
  if (status !== 0) tq8Fail(what, tq8StatusText[status] || 'status ' + status);
}

// Sixteen words of module memory for results handed back through pointers.
var tq8ScratchWords = 0;
function tq8Scratch() {
  if (!tq8ScratchWords) {
    tq8ScratchWords = _malloc(64);
    if (!tq8ScratchWords) tq8Fail('start', tq8StatusText[1]);
  }
  return tq8ScratchWords;
}

// The shortest decimal that rounds to the same single-precision value: the
// number as the C source writes it (0.2f is 0.2, not 0.20000000298023224).
function tq8ShortestFloat(value) {
  for (var digits = 1; digits < 9; ++digits) {
    var shortest = Number(value.toPrecision(digits));
    if (Math.fround(shortest) === value) return shortest;
  }
  return value;
}

// A factor in a message, with its decimal point as users write it (5.0).
function tq8FactorText(value) {
  return Number.isInteger(value) ? value.toFixed(1) : String(value);
}

var tq8Facts = null;
function tq8Format() {
  if (!tq8Facts) {
    var p = tq8Scratch();
    _tq8_format(p, p + 16);
    tq8Facts = {
      sampleRate: HEAP32[p >> 2],
      frameSamples: HEAP32[(p >> 2) + 1],
      slotBytes: HEAP32[(p >> 2) + 2],
      analysisDelay: HEAP32[(p >> 2) + 3],
      // The warp range as written (0.2, 5); the codec compares in single
      // precision.
      minWarp: tq8ShortestFloat(HEAPF32[(p + 16) >> 2]),
      maxWarp: tq8ShortestFloat(HEAPF32[(p + 20) >> 2]),
      // Frame classes by number, as the first two bits of a slot give them.
      classNames: [0, 1, 2, 3].map(function (c) { return UTF8ToString(_tq8_class_name(c)); }),
      // The samples an Ogg TQ8 writer asks players to drop from the start
      // of the decoded output.
      preSkip: _tq8_coded_default_pre_skip(),
      // The most bytes of coded input handed to a reader at once.
      readPieceBytes: _tq8_coded_piece_bytes(),
      // The number of a coded-file reader's figures (tq8_coded_facts).
      factCount: _tq8_coded_fact_count()
    };
  }
  return tq8Facts;
}

// The layout of the C trace rows: the size of a row and the byte offset of
// each member, as tq8_trace_row_layout writes them, and the number of LPC
// coefficients a row holds.
var tq8RowLayout = null;
function tq8TraceRowLayout() {
  if (!tq8RowLayout) {
    var p = tq8Scratch();
    _tq8_trace_row_layout(p);
    var word = function (i) { return HEAP32[(p >> 2) + i]; };
    tq8RowLayout = {
      rowBytes: word(0), frameClass: word(1), level: word(2), pitch: word(3), pv: word(4),
      resEnergy: word(5), energy: word(6), lpc: word(7), lpcCount: word(8)
    };
  }
  return tq8RowLayout;
}

// The bytes of 16-bit samples: an Int16Array, or its bytes (an even count).
function tq8PcmBytes(samples, what) {
  if (samples instanceof Int16Array) {
    return new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  }
  if (samples instanceof ArrayBuffer) samples = new Uint8Array(samples);
  if (samples instanceof Uint8Array) {
    if (samples.length % 2 !== 0) {
      tq8Fail(what, 'odd number of bytes (' + samples.length + '): a sample takes two bytes');
    }
    return samples;
  }
  throw new TypeError('tq8: ' + what + ': give an Int16Array of 8000 Hz samples');
}

function tq8Bytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('tq8: ' + what + ': give a Uint8Array of a .tq8 or .TQS file');
}

// The refusal of a coded file as an Error: status from a tq8_coded_*
// call, its text at fault.
function tq8CodedCheck(status, fault, what) {
  if (status === TQ8_E_CONTAINER) tq8Fail(what, 'not a valid .tq8 file: ' + tq8Text(fault));
  if (status === TQ8_E_REFUSED) tq8Fail(what, tq8Text(fault));
  tq8Check(status, what);
}

// A coded-file reader in module memory, whose output is decoded at warp
// after lead samples of comfort noise: run() feeds it bytes and returns
// the slots to decode, facts() what it has found.
function tq8CodedOpen(warp, lead, what) {
  var p = tq8Scratch();
  tq8Check(_tq8_coded_open(warp, lead, p), what);
  return HEAP32[p >> 2];
}

// The reader's figures as tq8_coded_facts gives them.
function tq8FactsRecord(f) {
  return {
    kind: f[0], headers: f[1] === 1, preSkip: f[2], lengthKnown: f[3] === 1, length: f[4],
    inputRate: f[5], codecVersion: f[6], frames: f[7], framesLost: f[8], damagedRegions: f[9],
    bytesSkipped: f[10], packetsGarbled: f[11], framesUnchecked: f[12], truncated: f[13] === 1
  };
}

function tq8CodedFacts(reader) {
  var p = _malloc(tq8Format().factCount * 8);
  if (!p) tq8Fail('start', tq8StatusText[1]);
  try {
    _tq8_coded_facts(reader, p);
    return tq8FactsRecord(HEAPF64.slice(p >> 3, (p >> 3) + tq8Format().factCount));
  } finally {
    _free(p);
  }
}

// Feeds bytes (the last if ended) and returns the slots read, through
// channel (0: a clear one).
function tq8CodedRun(reader, channel, bytes, ended, what) {
  var input = tq8CopyIn(bytes, what), p = tq8Scratch();
  try {
    tq8CodedCheck(_tq8_coded_run(reader, channel, input, bytes.length, ended ? 1 : 0, p), HEAP32[p >> 2], what);
  } finally {
    _free(input);
  }
  _tq8_coded_output(reader, p, p + 4);
  var data = HEAP32[p >> 2], size = HEAP32[(p >> 2) + 1];
  var slots = HEAPU8.slice(data, data + size);
  _tq8_coded_take(reader);
  return slots;
}

// Decoded samples trimmed to what the file plays.
function tq8CodedTrim(reader, samples, what) {
  if (samples.length === 0) return samples;
  var bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  var input = tq8CopyIn(bytes, what);
  try {
    var kept = _tq8_coded_trim(reader, input, samples.length);
    return tq8Samples(HEAPU8.slice(input, input + 2 * kept));
  } finally {
    _free(input);
  }
}

// Tags as "NAME=VALUE" texts, as {NAME: VALUE}: a list of the values where
// a name comes more than once.
function tq8TagRecord(texts) {
  var tags = {};
  texts.forEach(function (tag) {
    var at = tag.indexOf('='), name = tag.slice(0, at), value = tag.slice(at + 1);
    if (!Object.prototype.hasOwnProperty.call(tags, name)) tags[name] = value;
    else tags[name] = [].concat(tags[name], value);
  });
  return tags;
}

// The vendor string and the tags (tq8TagRecord) of a reader.
function tq8CodedTags(reader) {
  var texts = [], count = _tq8_coded_tag_count(reader);
  for (var i = 0; i < count; ++i) texts.push(tq8Text(_tq8_coded_tag(reader, i)));
  return { vendor: tq8Text(_tq8_coded_vendor(reader)), tags: tq8TagRecord(texts) };
}

// The tags of encode's options as "NAME=VALUE" texts: {NAME: VALUE or a
// list of values}.
function tq8TagTexts(tags, what) {
  if (tags === undefined || tags === null) return [];
  if (typeof tags !== 'object' || Array.isArray(tags)) {
    throw new TypeError('tq8: ' + what + ': tags must be an object of NAME: VALUE');
  }
  var texts = [];
  Object.keys(tags).forEach(function (name) {
    // The writer checks the names; one holding '=' would read as another
    // name and value.
    if (name.indexOf('=') >= 0) {
      throw new RangeError('tq8: ' + what + ': tag name ' + JSON.stringify(name) + ' holds =');
    }
    [].concat(tags[name]).forEach(function (value) {
      if (typeof value !== 'string') {
        throw new TypeError('tq8: ' + what + ': the value of tag ' + name + ' must be text');
      }
      texts.push(name + '=' + value);
    });
  });
  return texts;
}

function tq8Concat(pieces, total) {
  if (pieces.length === 1) return pieces[0];
  var out = new Uint8Array(total), at = 0;
  for (var i = 0; i < pieces.length; ++i) {
    out.set(pieces[i], at);
    at += pieces[i].length;
  }
  return out;
}

// Copies bytes into a block of module memory the caller frees.
function tq8CopyIn(bytes, what) {
  var p = _malloc(Math.max(bytes.length, 1));
  if (!p) tq8Fail(what, tq8StatusText[1]);
  HEAPU8.set(bytes, p);
  return p;
}

function tq8Open(kind, what) {
  var p = tq8Scratch();
  tq8Check(_tq8_session_open(kind, p), what);
  return HEAP32[p >> 2];
}

// Feeds size bytes of input to a session in pieces of at most chunkBytes,
// runs it after each (to its end if ended) and returns what it delivered.
// fill(destination, at, n) writes input bytes at to at + n into module
// memory at destination.
function tq8Code(session, size, fill, ended, what, chunkBytes) {
  var pieces = [], total = 0, p = tq8Scratch();
  function take() {
    _tq8_session_output(session, p, p + 4);
    var data = HEAP32[p >> 2], count = HEAP32[(p >> 2) + 1];
    if (count > 0) {
      pieces.push(HEAPU8.slice(data, data + count));
      total += count;
    }
    _tq8_session_take(session);
  }
  for (var at = 0; at < size; at += chunkBytes) {
    var n = Math.min(size - at, chunkBytes);
    tq8Check(_tq8_session_append(session, n, p), what);
    fill(HEAP32[p >> 2], at, n);
    tq8Check(_tq8_session_run(session, 0), what);
    take();
  }
  if (ended) {
    tq8Check(_tq8_session_run(session, 1), what);
    take();
  }
  return pieces.length ? tq8Concat(pieces, total) : new Uint8Array(0);
}

// A fill for tq8Code that copies from bytes.
function tq8CopyFrom(bytes) {
  return function (destination, at, n) { HEAPU8.set(bytes.subarray(at, at + n), destination); };
}

function tq8Samples(bytes) {
  var copy = bytes.byteOffset % 2 === 0 ? bytes : bytes.slice();
  return new Int16Array(copy.buffer, copy.byteOffset, copy.length >> 1);
}

// What an Encoder or Decoder holds in module memory: its stream session
// and (a Decoder) its channel, 0 once closed; and a Decoder's partial slot
// and piece size. The records are kept by object, out of the objects' own
// properties, so that no copy of an object reaches them and nothing is
// closed twice.
var tq8HandlesOf = new WeakMap();

function tq8NewHandles(object) {
  var handles = { session: 0, channel: 0, pieceBytes: 0, reader: 0 };
  tq8HandlesOf.set(object, handles);
  return handles;
}

function tq8HandlesOfThis(object, what) {
  var handles = tq8HandlesOf.get(object);
  if (!handles) throw new TypeError('tq8: ' + what + ': called on an object that is not an Encoder or Decoder of this module');
  return handles;
}

function tq8CloseHandles(handles) {
  if (handles.session) _tq8_session_close(handles.session);
  if (handles.channel) _tq8_channel_close(handles.channel);
  if (handles.reader) _tq8_coded_close(handles.reader);
  handles.session = handles.channel = handles.reader = 0;
}

// An Encoder or Decoder dropped without close() is closed when the engine
// collects it, which may be long after: close() frees at once.
var tq8Collected = typeof FinalizationRegistry !== 'undefined'
  ? new FinalizationRegistry(tq8CloseHandles) : null;

function tq8Track(object, handles) {
  if (tq8Collected) tq8Collected.register(object, handles, object);
}

function tq8Close(object, handles) {
  if (tq8Collected) tq8Collected.unregister(object);
  tq8CloseHandles(handles);
}

// The session of a stream that is still open.
function tq8Live(handles, what, kind) {
  if (!handles.session) tq8Fail(what, 'the ' + kind + ' is closed');
  return handles.session;
}

function tq8DecoderSettings(options, what) {
  options = options || {};
  var facts = tq8Format();
  var warp = options.warp === undefined ? 1.0 : options.warp;
  // Compared as the codec compares it, in single precision.
  if (typeof warp !== 'number' || !(Math.fround(warp) >= Math.fround(facts.minWarp) &&
                                    Math.fround(warp) <= Math.fround(facts.maxWarp))) {
    throw new RangeError('tq8: ' + what + ': warp factor ' + String(warp) + ' is out of range: give ' +
                         tq8FactorText(facts.minWarp) + ' to ' + tq8FactorText(facts.maxWarp));
  }
  var comfortNoise = options.comfortNoise === undefined ? 0 : options.comfortNoise;
  if (!Number.isInteger(comfortNoise) || comfortNoise < 0 || comfortNoise > TQ8_MAX_FRAME_COUNT) {
    throw new RangeError('tq8: ' + what + ': comfort-noise frames ' + String(comfortNoise) +
                         ' is not a whole number from 0 to ' + TQ8_MAX_FRAME_COUNT);
  }
  // Off unless asked: the decoder's exact output is the default.
  var enhance = options.enhance === undefined ? false : options.enhance;
  if (typeof enhance !== 'boolean') {
    throw new TypeError('tq8: ' + what + ': enhance must be true or false, not ' + String(enhance));
  }
  return { warp: warp, comfortNoise: comfortNoise, enhance: enhance };
}

// A NUL-terminated text in module memory.
function tq8Text(pointer) {
  if (!pointer) return '';
  return new TextDecoder().decode(HEAPU8.slice(pointer, HEAPU8.indexOf(0, pointer)));
}

// The concealment modes by number, as the module names them.
var tq8ConcealNames = null;
function tq8ConcealModes() {
  if (!tq8ConcealNames) {
    tq8ConcealNames = [];
    for (var m = 0; _tq8_conceal_mode_name(m); ++m) tq8ConcealNames.push(tq8Text(_tq8_conceal_mode_name(m)));
  }
  return tq8ConcealNames;
}

// A loss pattern as bytes of 0 and 1: from an array or typed array of
// numbers or booleans, or from text (one 0 or 1 per slot, as a
// --loss-pattern file holds).
function tq8LossPattern(pattern, what) {
  if (typeof pattern === 'string') {
    var text = new TextEncoder().encode(pattern), p = tq8Scratch();
    var input = tq8CopyIn(text, what), out = _malloc(Math.max(text.length, 1));
    try {
      if (!out) tq8Fail(what, tq8StatusText[1]);
      if (_tq8_loss_pattern_parse(input, text.length, out, p, p + 4) !== 0) {
        throw new RangeError('tq8: ' + what + ': ' + tq8Text(HEAP32[(p + 4) >> 2]));
      }
      return HEAPU8.slice(out, out + HEAP32[p >> 2]);
    } finally {
      _free(out);
      _free(input);
    }
  }
  if (pattern === null || typeof pattern !== 'object' || typeof pattern.length !== 'number') {
    throw new TypeError('tq8: ' + what + ': lossPattern must be an array of 0 and 1 or their text');
  }
  var bytes = new Uint8Array(pattern.length);
  for (var i = 0; i < pattern.length; ++i) {
    var v = pattern[i];
    if (v === true || v === 1) bytes[i] = 1;
    else if (v !== false && v !== 0) {
      throw new RangeError('tq8: ' + what + ': a loss pattern holds only 0 and 1, not ' + String(v));
    }
  }
  return bytes;
}

function tq8Number(options, name, fallback, what) {
  var v = options[name] === undefined ? fallback : options[name];
  if (typeof v !== 'number' || Number.isNaN(v)) {
    throw new TypeError('tq8: ' + what + ': ' + name + ' must be a number, not ' + String(v));
  }
  return v;
}

// The channel of a Decoder: {loss, burst, seed, lossPattern, ber, conceal,
// guard} (as tq8 decode --loss P:B --seed N --loss-pattern FILE --ber P
// --conceal none|repeat; the guard is on by default when ber is above 0).
// Opens it and returns its pointer.
function tq8OpenChannel(options, what) {
  options = options || {};
  var loss = tq8Number(options, 'loss', 0, what);
  var burst = tq8Number(options, 'burst', 1, what);
  var ber = tq8Number(options, 'ber', 0, what);
  var seed = tq8Number(options, 'seed', _tq8_channel_default_seed() >>> 0, what);
  if (!Number.isInteger(seed) || seed < 0 || seed > 0xFFFFFFFF) {
    throw new RangeError('tq8: ' + what + ': seed must be a whole number from 0 to 2^32 - 1');
  }
  var conceal = options.conceal === undefined ? 'repeat' : options.conceal;
  var mode = tq8ConcealModes().indexOf(conceal);
  if (mode < 0) {
    throw new RangeError('tq8: ' + what + ': conceal must be one of ' + tq8ConcealModes().join(', ') +
                         ', not ' + String(conceal));
  }
  // -1 leaves the guard to the module's rule (on when ber is above 0).
  var guard = options.guard === undefined ? -1 : (options.guard ? 1 : 0);
  var pattern = options.lossPattern === undefined || options.lossPattern === null
    ? null : tq8LossPattern(options.lossPattern, what);
  var patternIn = pattern ? tq8CopyIn(pattern, what) : 0, p = tq8Scratch();
  try {
    var status = _tq8_channel_open(loss, burst, seed >>> 0, ber, mode, guard, patternIn,
                                   pattern ? pattern.length : -1, p, p + 4);
    if (status === 4) throw new RangeError('tq8: ' + what + ': ' + tq8Text(HEAP32[(p + 4) >> 2]));
    tq8Check(status, what);
    return HEAP32[p >> 2];
  } finally {
    if (patternIn) _free(patternIn);
  }
}

// new Encoder(): feed(samples) returns the slots of the whole frames fed so
// far, flush() the rest, the last partial frame padded with zeros; then
// the encoder is closed. close() abandons it and frees its memory at once;
// one dropped without either is freed only when the engine collects it.
// Calls after flush() or close() throw; close() again does nothing.
class Tq8Encoder {
  constructor() {
    var handles = tq8NewHandles(this);
    handles.session = tq8Open(0, 'Encoder');
    tq8Track(this, handles);
  }
  feed(samples) {
    var bytes = tq8PcmBytes(samples, 'Encoder.feed');
    var session = tq8Live(tq8HandlesOfThis(this, 'Encoder.feed'), 'Encoder.feed', 'encoder');
    return tq8Code(session, bytes.length, tq8CopyFrom(bytes), false, 'Encoder.feed',
                   TQ8_PIECE_FRAMES * tq8Format().frameSamples * 2);
  }
  flush() {
    var session = tq8Live(tq8HandlesOfThis(this, 'Encoder.flush'), 'Encoder.flush', 'encoder');
    try {
      return tq8Code(session, 0, null, true, 'Encoder.flush', 1);
    } finally {
      this.close();
    }
  }
  close() {
    tq8Close(this, tq8HandlesOfThis(this, 'Encoder.close'));
  }
}

// new Decoder({warp, comfortNoise, enhance, loss, burst, seed, lossPattern,
// ber, conceal, guard}): feed(bytes) returns the samples decoded from what was
// fed so far, conceal(n) the samples of n slots known to be missing,
// flush() the rest; then the decoder is closed. The bytes are a .TQS file
// or an Ogg TQ8 stream, told apart by their first bytes. A .TQS file's
// whole slots are decoded as they come; an Ogg TQ8 stream's frames too,
// each lost frame (a damaged page) concealed as the conceal option says
// (as tq8 decode --conceal does), and its output trimmed as the stream
// says: the first pre-skip samples dropped and no more than its length
// played (both in proportion at a warp other than 1). Every slot goes through the channel the options describe, which by
// default passes it unchanged. close() abandons the decoder and frees its
// memory at once; one dropped without either is freed only when the engine
// collects it. Calls after flush() or close() throw; close() again does
// nothing. channelCounts() gives the channel's counts, stream() what the
// container holds (see info()). enhance: true enhances every decoded sample
// for listening, as tq8 decode --enhance does (level and balance restored).
class Tq8Decoder {
  constructor(options) {
    var settings = tq8DecoderSettings(options, 'Decoder');
    var handles = tq8NewHandles(this);
    handles.channel = tq8OpenChannel(options, 'Decoder');
    tq8Track(this, handles);
    // Slots of about TQ8_PIECE_FRAMES frames of output at this warp.
    handles.pieceBytes = Math.max(1, Math.floor(TQ8_PIECE_FRAMES / settings.warp)) * tq8Format().slotBytes;
    try {
      // The comfort noise comes first, 180 samples a frame at any warp, and
      // is not the file's to trim.
      handles.reader = tq8CodedOpen(settings.warp, settings.comfortNoise * tq8Format().frameSamples, 'Decoder');
      handles.session = tq8Open(1, 'Decoder');
      tq8Check(_tq8_session_set_warp(handles.session, settings.warp), 'Decoder');
      if (settings.enhance) tq8Check(_tq8_session_set_enhance(handles.session, 1), 'Decoder');
      if (settings.comfortNoise > 0) {
        tq8Check(_tq8_session_set_comfort_noise(handles.session, settings.comfortNoise), 'Decoder');
      }
    } catch (error) {
      this.close();
      throw error;
    }
  }
  feed(data) {
    var bytes = tq8Bytes(data, 'Decoder.feed');
    var handles = tq8HandlesOfThis(this, 'Decoder.feed');
    tq8Live(handles, 'Decoder.feed', 'decoder');
    return tq8DecoderTake(handles, bytes, false, 'Decoder.feed');
  }
  conceal(n) {
    if (!Number.isInteger(n) || n < 0 || n > TQ8_MAX_FRAME_COUNT) {
      throw new RangeError('tq8: Decoder.conceal: ' + String(n) +
                           ' is not a whole number of slots from 0 to ' + TQ8_MAX_FRAME_COUNT);
    }
    var handles = tq8HandlesOfThis(this, 'Decoder.conceal');
    var session = tq8Live(handles, 'Decoder.conceal', 'decoder');
    var channel = handles.channel, slotBytes = tq8Format().slotBytes;
    function fill(destination, at, size) {
      tq8Check(_tq8_channel_conceal(channel, size / slotBytes, destination), 'Decoder.conceal');
    }
    return tq8Samples(tq8Code(session, n * slotBytes, fill, false, 'Decoder.conceal', handles.pieceBytes));
  }
  channelCounts() {
    var handles = tq8HandlesOfThis(this, 'Decoder.channelCounts');
    tq8Live(handles, 'Decoder.channelCounts', 'decoder');
    var p = _malloc(40);
    if (!p) tq8Fail('Decoder.channelCounts', tq8StatusText[1]);
    try {
      _tq8_channel_counts(handles.channel, p);
      var c = HEAPF64.slice(p >> 3, (p >> 3) + 5);
      return { slots: c[0], lost: c[1], flippedBits: c[2], guarded: c[3], concealed: c[4] };
    } finally {
      _free(p);
    }
  }
  // The container ('tqs', 'ogg', or null before the first bytes tell) and,
  // for an Ogg TQ8 stream once its headers are read, the fields of info()
  // that need no decoding: pre_skip, samples and seconds (null until the
  // end is read), tags, vendor, input_rate, codec_version and the damage
  // counts so far.
  stream() {
    var handles = tq8HandlesOfThis(this, 'Decoder.stream');
    tq8Live(handles, 'Decoder.stream', 'decoder');
    return tq8StreamRecord(handles.reader, tq8CodedFacts(handles.reader));
  }
  flush() {
    var handles = tq8HandlesOfThis(this, 'Decoder.flush');
    tq8Live(handles, 'Decoder.flush', 'decoder');
    try {
      return tq8DecoderTake(handles, new Uint8Array(0), true, 'Decoder.flush');
    } finally {
      this.close();
    }
  }
  close() {
    tq8Close(this, tq8HandlesOfThis(this, 'Decoder.close'));
  }
}

// The Decoder's step over more input (the end of it if ended): the slots
// the reader hands out, decoded and trimmed as the file says. The input
// goes to the reader in pieces, so that its buffers stay the size of a
// piece whatever the size of the input.
function tq8DecoderTake(handles, bytes, ended, what) {
  var pieces = [], at = 0;
  do {
    var part = bytes.subarray(at, at + tq8Format().readPieceBytes);
    at += part.length;
    var last = ended && at >= bytes.length;
    var slots = tq8CodedRun(handles.reader, handles.channel, part, last, what);
    var samples = tq8Samples(tq8Code(handles.session, slots.length, tq8CopyFrom(slots), last, what,
                                     handles.pieceBytes));
    pieces.push(tq8CodedTrim(handles.reader, samples, what));
  } while (at < bytes.length);
  return pieces.length === 1 ? pieces[0] : tq8JoinSamples.apply(null, pieces);
}

function tq8JoinSamples() {
  var total = 0, at = 0;
  for (var i = 0; i < arguments.length; ++i) total += arguments[i].length;
  var out = new Int16Array(total);
  for (var k = 0; k < arguments.length; ++k) {
    out.set(arguments[k], at);
    at += arguments[k].length;
  }
  return out;
}

// The container ('tqs', 'ogg', or null before the first bytes tell) and
// what an Ogg TQ8 file's reader has found so far, as Decoder.stream()
// reports it.
function tq8StreamRecord(reader, facts) {
  if (facts.kind !== TQ8_KIND_OGG) return { container: facts.kind === TQ8_KIND_TQS ? 'tqs' : null };
  var record = { container: 'ogg' };
  if (facts.headers) {
    var named = tq8CodedTags(reader);
    var samples = facts.lengthKnown ? facts.length : null;
    Object.assign(record, {
      samples: samples, seconds: samples === null ? null : samples / tq8Format().sampleRate,
      pre_skip: facts.preSkip, input_rate: facts.inputRate, codec_version: facts.codecVersion,
      vendor: named.vendor, tags: named.tags
    });
  }
  return Object.assign(record, {
    lost_frames: facts.framesLost, damaged_regions: facts.damagedRegions,
    bytes_skipped: facts.bytesSkipped, packets_garbled: facts.packetsGarbled,
    truncated: facts.truncated
  });
}

// The project's version, "major.minor.patch".
Module['version'] = tq8Version;
Module['Encoder'] = Tq8Encoder;
Module['Decoder'] = Tq8Decoder;
['sampleRate', 'frameSamples', 'slotBytes', 'minWarp', 'maxWarp', 'preSkip'].forEach(function (name) {
  Object.defineProperty(Module, name, { get: function () { return tq8Format()[name]; } });
});
Object.defineProperty(Module, 'classNames', { get: function () { return tq8Format().classNames.slice(); } });

// encode(Int16Array of 8000 Hz samples, {container, tags, inputRate}) ->
// Uint8Array of coded speech. container 'tqs' (the default) gives .TQS
// slots, one per started frame of 180 samples; 'ogg' an Ogg TQ8 stream
// (.tq8) with the tags ({NAME: VALUE or a list of values}) and the rate of
// the original input (for information: 8000 unless given, 0 for unknown),
// the same bytes as tq8 encode writes for these samples: its frames cover
// the pre-skip and every input sample (the input is followed by zeros to
// the end of the last frame) and its length is the input's.
Module['encode'] = function (samples, options) {
  options = options || {};
  var bytes = tq8PcmBytes(samples, 'encode');
  if (bytes.length === 0) tq8Fail('encode', 'no samples to encode');
  var container = options.container === undefined ? 'tqs' : options.container;
  if (container !== 'tqs' && container !== 'ogg') {
    throw new RangeError("tq8: encode: container must be 'tqs' or 'ogg', not " + String(container));
  }
  var tags = tq8TagTexts(options.tags, 'encode');
  // The samples given are at the codec's rate unless the caller names the
  // rate they were converted from.
  var inputRate = options.inputRate === undefined ? tq8Format().sampleRate : options.inputRate;
  // A .TQS file has nowhere to keep them.
  if (container === 'tqs' && (tags.length || options.inputRate)) {
    throw new RangeError("tq8: encode: tags and inputRate need container 'ogg'");
  }
  if (!Number.isInteger(inputRate) || inputRate < 0 || inputRate > 0x7FFFFFFF) {
    throw new RangeError('tq8: encode: inputRate must be a whole number of Hz, 0 if unknown');
  }
  var count = bytes.length >> 1;
  if (container === 'ogg') {
    var padded = new Uint8Array(bytes.length + 2 * _tq8_coded_encoder_padding(1));
    padded.set(bytes);
    bytes = padded;
  }
  var encoder = new Tq8Encoder();
  var slots;
  try {
    var head = encoder.feed(bytes);
    var tail = encoder.flush();
    slots = tq8Concat([head, tail], head.length + tail.length);
  } finally {
    encoder.close();
  }
  return container === 'ogg' ? tq8CodedWrite(slots, count, tags, inputRate, 'encode') : slots;
};

// The Ogg TQ8 stream of slots whose length after the pre-skip is samples.
function tq8CodedWrite(slots, samples, tags, inputRate, what) {
  var text = new TextEncoder().encode(tags.map(function (t) { return t + '\0'; }).join(''));
  var input = tq8CopyIn(slots, what), tagIn = tq8CopyIn(text, what), p = tq8Scratch();
  try {
    var status = _tq8_coded_write(input, slots.length / tq8Format().slotBytes, samples, tagIn,
                                  tags.length, inputRate, p, p + 4, p + 8);
    if (status === TQ8_E_CONTAINER) tq8Fail(what, tq8Text(HEAP32[(p >> 2) + 2]));
    tq8Check(status, what);
    var data = HEAP32[p >> 2], size = HEAP32[(p >> 2) + 1];
    try {
      return HEAPU8.slice(data, data + size);
    } finally {
      _free(data);
    }
  } finally {
    _free(tagIn);
    _free(input);
  }
}

// isOggTq8(Uint8Array) -> true when the bytes start as an Ogg TQ8 stream
// (a .tq8 file) does; 36 bytes suffice. A .TQS file has no signature.
Module['isOggTq8'] = function (data) {
  var bytes = tq8Bytes(data, 'isOggTq8'), reader = tq8CodedOpen(1.0, 0, 'isOggTq8');
  try {
    // The kind is told before the headers are read: a damaged header is
    // refused, but the bytes still start as an Ogg TQ8 stream does.
    try {
      tq8CodedRun(reader, 0, bytes, false, 'isOggTq8');
    } catch (refused) {
      if (!(refused instanceof Error) || /out of memory/.test(refused.message)) throw refused;
    }
    return tq8CodedFacts(reader).kind === TQ8_KIND_OGG;
  } finally {
    _tq8_coded_close(reader);
  }
};

// convert(Uint8Array of a .TQS file or an Ogg TQ8 stream, {container,
// tags}) -> the same frames in the container asked for: 'ogg' (the
// default) a stream that plays every frame after the pre-skip, with the
// tags as encode takes them; 'tqs' the slots, a lost frame of a damaged
// stream as its concealment slot. Bytes after a .TQS file's last whole
// slot are left out.
Module['convert'] = function (data, options) {
  options = options || {};
  var bytes = tq8Bytes(data, 'convert');
  if (bytes.length === 0) tq8Fail('convert', 'the input is empty');
  var container = options.container === undefined ? 'ogg' : options.container;
  if (container !== 'tqs' && container !== 'ogg') {
    throw new RangeError("tq8: convert: container must be 'tqs' or 'ogg', not " + String(container));
  }
  var tags = tq8TagTexts(options.tags, 'convert');
  var reader = tq8CodedOpen(1.0, 0, 'convert'), slots;
  try {
    slots = tq8CodedRun(reader, 0, bytes, true, 'convert');
  } finally {
    _tq8_coded_close(reader);
  }
  return container === 'ogg' ? tq8CodedWrite(slots, -1, tags, 0, 'convert') : slots;
};

// decode(Uint8Array of a .TQS file or an Ogg TQ8 stream, {warp,
// comfortNoise, enhance} and the channel options of Decoder) -> Int16Array of 8000
// Hz samples. Bytes after a .TQS file's last whole slot are not decoded;
// an Ogg TQ8 stream is decoded as Decoder decodes it.
Module['decode'] = function (data, options) {
  var bytes = tq8Bytes(data, 'decode');
  if (bytes.length === 0) tq8Fail('decode', 'the input is empty');
  var decoder = new Tq8Decoder(options), handles = tq8HandlesOfThis(decoder, 'decode');
  try {
    var head = tq8DecoderTake(handles, bytes, false, 'decode');
    var tail = tq8DecoderTake(handles, new Uint8Array(0), true, 'decode');
    var facts = tq8CodedFacts(handles.reader);
    if (facts.kind === TQ8_KIND_TQS && facts.frames === 0) tq8Fail('decode', 'it holds no complete frame');
    return tq8JoinSamples(head, tail);
  } finally {
    decoder.close();
  }
};

// info(Uint8Array) -> the record of tq8 info --json, without the file
// name the command adds. For a .TQS file, container 'tqs'. For an Ogg TQ8
// stream (container 'ogg'): the same figures over its frames, samples and
// seconds the exact length it plays after the pre-skip (null and the
// frames' duration when the file states none), bytes and file_bit_rate
// over the file's bytes, pre_skip, input_rate, vendor, tags as
// {NAME: VALUE, a list where a name repeats}, and the damage: lost_frames
// (concealed when decoded), damaged_pages and truncated (the file ends
// inside the stream). Beside them: codec_version, bytes_skipped,
// packets_garbled, and damaged_regions and disk_bit_rate, the names the
// module gave damaged_pages and file_bit_rate first.
Module['info'] = function (data) {
  var bytes = tq8Bytes(data, 'info');
  if (bytes.length === 0) tq8Fail('info', 'the input is empty');
  var input = tq8CopyIn(bytes, 'info'), p = _malloc(16 + tq8Format().factCount * 8), json = 0;
  try {
    if (!p) tq8Fail('info', tq8StatusText[1]);
    var facts = p + 16;  // the doubles 8-byte aligned, after the three words
    tq8CodedCheck(_tq8_coded_info(input, bytes.length, p, p + 4, facts, p + 8), HEAP32[(p >> 2) + 2], 'info');
    json = HEAP32[p >> 2];
    var record = JSON.parse(tq8Text(json));
    delete record.file;
    if (record.container === undefined) return Object.assign({ container: 'tqs' }, record);
    var found = tq8FactsRecord(HEAPF64.slice(facts >> 3, (facts >> 3) + tq8Format().factCount));
    return Object.assign(record, {
      // The length in seconds as exact as the samples give it.
      seconds: record.samples === null ? record.seconds : record.samples / tq8Format().sampleRate,
      tags: tq8TagRecord(record.tags), codec_version: found.codecVersion, bytes_skipped: found.bytesSkipped,
      packets_garbled: found.packetsGarbled, damaged_regions: record.damaged_pages,
      disk_bit_rate: record.file_bit_rate
    });
  } finally {
    if (json) _free(json);
    if (p) _free(p);
    _free(input);
  }
};

// trace(Int16Array) -> a record per frame with the columns of
// tq8 trace --csv.
Module['trace'] = function (samples) {
  var bytes = tq8PcmBytes(samples, 'trace');
  if (bytes.length === 0) tq8Fail('trace', 'no samples to trace');
  var facts = tq8Format(), layout = tq8TraceRowLayout();
  var count = Math.ceil(bytes.length / 2 / facts.frameSamples);
  var input = tq8CopyIn(bytes, 'trace'), rows = _malloc(count * layout.rowBytes);
  try {
    if (!rows) tq8Fail('trace', tq8StatusText[1]);
    tq8Check(_tq8_trace(input, bytes.length >> 1, rows, count), 'trace');
    var records = new Array(count);
    for (var k = 0; k < count; ++k) {
      var row = rows + k * layout.rowBytes;
      var frameClass = HEAP32[(row + layout.frameClass) >> 2];
      var pitch = HEAPF32[(row + layout.pitch) >> 2];
      var record = {
        frame: k,
        // The analysis of frame k is centred analysisDelay samples before
        // its newest input sample.
        time: (facts.frameSamples * k + facts.frameSamples - 1 - facts.analysisDelay) / facts.sampleRate,
        class: frameClass,
        class_name: facts.classNames[frameClass],
        pitch: pitch,
        pitch_hz: facts.sampleRate / pitch,
        pv: HEAPF32[(row + layout.pv) >> 2],
        res_energy: HEAPF32[(row + layout.resEnergy) >> 2],
        energy: HEAPF32[(row + layout.energy) >> 2],
        level: HEAP32[(row + layout.level) >> 2]
      };
      for (var i = 0; i < layout.lpcCount; ++i) {
        record['lpc' + (i + 1)] = HEAPF32[((row + layout.lpc) >> 2) + i];
      }
      records[k] = record;
    }
    return records;
  } finally {
    _free(rows);
    _free(input);
  }
};

// Memory in use: blocks the plug-in holds, bytes of the module's heap in
// use, and the size of the module's memory.
Module['memoryInUse'] = function () {
  var p = tq8Scratch();
  _tq8_memory_in_use(p, p + 4);
  return { hostBlocks: HEAP32[p >> 2], heapBytes: HEAP32[(p >> 2) + 1],
           memoryBytes: HEAPU8.buffer.byteLength };
};
