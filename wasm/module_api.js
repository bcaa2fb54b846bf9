// The module's JavaScript interface: encode, decode, info and trace on
// whole inputs, and the streaming Encoder and Decoder. This file runs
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

// Input is handed to the streams in pieces, so that the module's heap does
// not grow with the length of the input: a megabyte of PCM gives 17 KB of
// slots, and 1024 slots give at most 1.8 MB of PCM (at warp 5).
var TQ8_ENCODER_CHUNK_BYTES = 1 << 20;
var TQ8_DECODER_CHUNK_BYTES = 1024 * 6;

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
      minWarp: HEAPF32[(p + 16) >> 2],
      maxWarp: HEAPF32[(p + 20) >> 2],
      // Frame classes by number, as the first two bits of a slot give them.
      classNames: [0, 1, 2, 3].map(function (c) { return UTF8ToString(_tq8_class_name(c)); })
    };
  }
  return tq8Facts;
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
  throw new TypeError('tq8: ' + what + ': give a Uint8Array of .TQS slots');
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

// Feeds bytes to a session piece by piece, runs it (to its end if ended)
// and returns what it delivered.
function tq8Code(session, bytes, ended, what, chunkBytes) {
  var pieces = [], total = 0, p = tq8Scratch();
  function take() {
    _tq8_session_output(session, p, p + 4);
    var data = HEAP32[p >> 2], size = HEAP32[(p >> 2) + 1];
    if (size > 0) {
      pieces.push(HEAPU8.slice(data, data + size));
      total += size;
    }
    _tq8_session_take(session);
  }
  for (var at = 0; at < bytes.length; at += chunkBytes) {
    var piece = bytes.subarray(at, Math.min(bytes.length, at + chunkBytes));
    tq8Check(_tq8_session_append(session, piece.length, p), what);
    HEAPU8.set(piece, HEAP32[p >> 2]);
    tq8Check(_tq8_session_run(session, 0), what);
    take();
  }
  if (ended) {
    tq8Check(_tq8_session_run(session, 1), what);
    take();
  }
  return pieces.length ? tq8Concat(pieces, total) : new Uint8Array(0);
}

function tq8Samples(bytes) {
  var copy = bytes.byteOffset % 2 === 0 ? bytes : bytes.slice();
  return new Int16Array(copy.buffer, copy.byteOffset, copy.length >> 1);
}

// Sessions a garbage-collected Encoder or Decoder left open are closed.
var tq8Sessions = typeof FinalizationRegistry !== 'undefined'
  ? new FinalizationRegistry(function (session) { _tq8_session_close(session); })
  : null;

function tq8Attach(object, session) {
  object.session = session;
  if (tq8Sessions) tq8Sessions.register(object, session, object);
}

function tq8Release(object) {
  if (!object.session) return;
  if (tq8Sessions) tq8Sessions.unregister(object);
  _tq8_session_close(object.session);
  object.session = 0;
}

function tq8DecoderSettings(options, what) {
  options = options || {};
  var facts = tq8Format();
  var warp = options.warp === undefined ? 1.0 : options.warp;
  // Compared as the codec compares it, in single precision.
  if (typeof warp !== 'number' || !(Math.fround(warp) >= facts.minWarp &&
                                    Math.fround(warp) <= facts.maxWarp)) {
    throw new RangeError('tq8: ' + what + ': warp factor ' + String(warp) +
                         ' is out of range: give ' + facts.minWarp + ' to ' + facts.maxWarp);
  }
  var comfortNoise = options.comfortNoise === undefined ? 0 : options.comfortNoise;
  if (!Number.isInteger(comfortNoise) || comfortNoise < 0 || comfortNoise > 1000000) {
    throw new RangeError('tq8: ' + what + ': comfort-noise frames ' + String(comfortNoise) +
                         ' is not a whole number from 0 to 1000000');
  }
  return { warp: warp, comfortNoise: comfortNoise };
}

// new Encoder(): feed(samples) returns the slots of the whole frames fed so
// far, flush() the rest, the last partial frame padded with zeros; then
// the encoder is closed. close() abandons it.
class Tq8Encoder {
  constructor() {
    tq8Attach(this, tq8Open(0, 'Encoder'));
  }
  feed(samples) {
    var bytes = tq8PcmBytes(samples, 'Encoder.feed');
    if (!this.session) tq8Fail('Encoder.feed', 'the encoder is closed');
    return tq8Code(this.session, bytes, false, 'Encoder.feed', TQ8_ENCODER_CHUNK_BYTES);
  }
  flush() {
    if (!this.session) tq8Fail('Encoder.flush', 'the encoder is closed');
    try {
      return tq8Code(this.session, new Uint8Array(0), true, 'Encoder.flush', 1);
    } finally {
      tq8Release(this);
    }
  }
  close() {
    tq8Release(this);
  }
}

// new Decoder({warp, comfortNoise}): feed(bytes) returns the samples decoded
// from the whole slots fed so far, flush() the rest; then the decoder is
// closed. close() abandons it.
class Tq8Decoder {
  constructor(options) {
    var settings = tq8DecoderSettings(options, 'Decoder');
    tq8Attach(this, tq8Open(1, 'Decoder'));
    try {
      tq8Check(_tq8_session_set_warp(this.session, settings.warp), 'Decoder');
      if (settings.comfortNoise > 0) {
        tq8Check(_tq8_session_set_comfort_noise(this.session, settings.comfortNoise), 'Decoder');
      }
    } catch (error) {
      tq8Release(this);
      throw error;
    }
  }
  feed(data) {
    var bytes = tq8Bytes(data, 'Decoder.feed');
    if (!this.session) tq8Fail('Decoder.feed', 'the decoder is closed');
    return tq8Samples(tq8Code(this.session, bytes, false, 'Decoder.feed', TQ8_DECODER_CHUNK_BYTES));
  }
  flush() {
    if (!this.session) tq8Fail('Decoder.flush', 'the decoder is closed');
    try {
      return tq8Samples(tq8Code(this.session, new Uint8Array(0), true, 'Decoder.flush', 1));
    } finally {
      tq8Release(this);
    }
  }
  close() {
    tq8Release(this);
  }
}

Module['Encoder'] = Tq8Encoder;
Module['Decoder'] = Tq8Decoder;
['sampleRate', 'frameSamples', 'slotBytes', 'minWarp', 'maxWarp'].forEach(function (name) {
  Object.defineProperty(Module, name, { get: function () { return tq8Format()[name]; } });
});
Object.defineProperty(Module, 'classNames', { get: function () { return tq8Format().classNames.slice(); } });

// encode(Int16Array of 8000 Hz samples) -> Uint8Array of .TQS slots, one per
// started frame of 180 samples.
Module['encode'] = function (samples) {
  var bytes = tq8PcmBytes(samples, 'encode');
  if (bytes.length === 0) tq8Fail('encode', 'no samples to encode');
  var encoder = new Tq8Encoder();
  try {
    var head = encoder.feed(bytes);
    var tail = encoder.flush();
    return tq8Concat([head, tail], head.length + tail.length);
  } finally {
    encoder.close();
  }
};

// decode(Uint8Array of .TQS slots, {warp, comfortNoise}) -> Int16Array of
// 8000 Hz samples. Bytes after the last whole slot are not decoded.
Module['decode'] = function (data, options) {
  var bytes = tq8Bytes(data, 'decode');
  var slotBytes = tq8Format().slotBytes;
  if (bytes.length < slotBytes) {
    tq8Fail('decode', bytes.length === 0 ? 'the input is empty' : 'it holds no complete frame');
  }
  var decoder = new Tq8Decoder(options);
  try {
    var head = decoder.feed(bytes);
    var tail = decoder.flush();
    var out = new Int16Array(head.length + tail.length);
    out.set(head);
    out.set(tail, head.length);
    return out;
  } finally {
    decoder.close();
  }
};

// info(Uint8Array) -> the record of tq8 info --json, without the file name
// the command adds.
Module['info'] = function (data) {
  var bytes = tq8Bytes(data, 'info');
  if (bytes.length === 0) tq8Fail('info', 'the input is empty');
  var input = tq8CopyIn(bytes, 'info'), capacity = 1024, text = _malloc(capacity);
  try {
    if (!text) tq8Fail('info', tq8StatusText[1]);
    tq8Check(_tq8_info_json(input, bytes.length, text, capacity), 'info');
    var end = HEAPU8.indexOf(0, text);
    var record = JSON.parse(new TextDecoder().decode(HEAPU8.slice(text, end)));
    delete record.file;
    return record;
  } finally {
    _free(text);
    _free(input);
  }
};

// trace(Int16Array) -> a record per frame with the columns of
// tq8 trace --csv.
Module['trace'] = function (samples) {
  var bytes = tq8PcmBytes(samples, 'trace');
  if (bytes.length === 0) tq8Fail('trace', 'no samples to trace');
  var facts = tq8Format();
  var count = Math.ceil(bytes.length / 2 / facts.frameSamples);
  var rowWords = 16;
  var input = tq8CopyIn(bytes, 'trace'), rows = _malloc(count * rowWords * 4);
  try {
    if (!rows) tq8Fail('trace', tq8StatusText[1]);
    tq8Check(_tq8_trace(input, bytes.length >> 1, rows, count), 'trace');
    var records = new Array(count);
    for (var k = 0; k < count; ++k) {
      var w = (rows >> 2) + k * rowWords;
      var frameClass = HEAP32[w];
      var record = {
        frame: k,
        // The analysis of frame k is centred analysisDelay samples before
        // its newest input sample.
        time: (facts.frameSamples * k + facts.frameSamples - 1 - facts.analysisDelay) / facts.sampleRate,
        class: frameClass,
        class_name: facts.classNames[frameClass],
        pitch: HEAPF32[w + 2],
        pitch_hz: facts.sampleRate / HEAPF32[w + 2],
        pv: HEAPF32[w + 3],
        res_energy: HEAPF32[w + 4],
        energy: HEAPF32[w + 5],
        level: HEAP32[w + 1]
      };
      for (var i = 0; i < 10; ++i) record['lpc' + (i + 1)] = HEAPF32[w + 6 + i];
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
