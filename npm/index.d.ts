// SPDX-License-Identifier: BSD-2-Clause
// Types of the tq8 module (tq8.js and tq8.wasm): the default export starts
// the module; the object it resolves to codes whole inputs and makes
// streaming encoders and decoders.
//
// Every failure throws: a TypeError for an argument of the wrong type, a
// RangeError for a value out of range or an unknown option value, and an
// Error for input the codec refuses (an odd number of PCM bytes, no
// samples, an empty or invalid coded file) or a closed stream. Messages
// start with "tq8: " and the name of the call.

/** Options of createTq8: both are for bundlers and unusual hosts. */
export interface ModuleOptions {
  /**
   * The bytes of tq8.wasm. Node.js reads them from beside tq8.js unless
   * given; browsers fetch the file.
   */
  wasmBinary?: ArrayBuffer | Uint8Array;
  /**
   * The URL of one of the module's files ('tq8.wasm') given its name and
   * the folder of tq8.js. By default the file beside tq8.js.
   */
  locateFile?: (path: string, scriptDirectory: string) => string;
}

/**
 * Loads and starts the module.
 * @throws when tq8.wasm cannot be read, fetched or compiled (the promise
 * rejects).
 */
export default function createTq8(options?: ModuleOptions): Promise<Tq8>;

/**
 * 16-bit samples at the codec's rate (8000 Hz), mono: an Int16Array, or
 * their bytes, little-endian, an even count.
 */
export type Samples = Int16Array | Uint8Array | ArrayBuffer;

/** The bytes of a .tqs file or an Ogg TQ8 stream (.tq8). */
export type CodedBytes = ArrayBuffer | ArrayBufferView;

/** 'tqs': bare 6-byte slots (.tqs); 'ogg': an Ogg TQ8 stream (.tq8). */
export type Container = 'tqs' | 'ogg';

/** What replaces a lost slot: 'repeat' the last good frame, fading; 'none' the silent slot. */
export type ConcealMode = 'none' | 'repeat';

/** A frame's class by number, as the first two bits of its slot give it. */
export type FrameClass = 0 | 1 | 2 | 3;
/** The name of a frame class, by number in Tq8.classNames. */
export type FrameClassName = 'voiced' | 'mixed' | 'unvoiced' | 'silent';

/** Tags to write, as tq8 encode --tag NAME=VALUE takes them: a list of values repeats the name. */
export type TagsInput = Readonly<Record<string, string | readonly string[]>>;
/** Tags read from a stream: a list where a name comes more than once. */
export type Tags = Record<string, string | string[]>;

/** encode() to a .tqs file: the slots alone, with nowhere to keep tags. */
export interface TqsEncodeOptions {
  container?: 'tqs';
  tags?: never;
  inputRate?: never;
}

/** encode() to an Ogg TQ8 stream (.tq8). */
export interface OggEncodeOptions {
  container: 'ogg';
  /** The stream's tags; names hold no '='. */
  tags?: TagsInput;
  /** The rate of the original input in Hz, for information: 8000 unless given, 0 for unknown. */
  inputRate?: number;
}

export type EncodeOptions = TqsEncodeOptions | OggEncodeOptions;

export interface ConvertOptions {
  /** The container to write: 'ogg' (the default) or 'tqs'. */
  container?: Container;
  /** The tags of an Ogg TQ8 stream written. */
  tags?: TagsInput;
}

/**
 * How a Decoder (and decode) decodes: the warp and comfort noise of
 * tq8 decode, and the lossy channel every slot goes through, which by
 * default passes it unchanged.
 */
export interface DecoderOptions {
  /** Time warp, Tq8.minWarp to Tq8.maxWarp (0.2 to 5); 1 by default. The output lasts warp times as long. */
  warp?: number;
  /** Frames of comfort noise decoded before the input, 0 to 1 000 000. */
  comfortNoise?: number;
  /**
   * Enhance the decoded speech for listening, as tq8 decode --enhance does:
   * restores the level the decoder loses (1 to 2 dB). The length and timing
   * stay; the samples are no longer the decoder's exact output, which is
   * what you get by default (false).
   */
  enhance?: boolean;
  /** Per cent of slots lost by the channel's loss model, 0 <= loss < 100 (tq8 decode --loss P:B). */
  loss?: number;
  /** Mean length in slots of a run of lost slots, 1 to 1e6 (the B of --loss P:B). */
  burst?: number;
  /** Seed of the loss and bit-error draws, 0 to 2^32 - 1 (--seed). */
  seed?: number;
  /**
   * Slots to lose instead of the loss model: slot k is lost where entry k
   * is 1 or true; or the text of a --loss-pattern file (one 0 or 1 a slot).
   */
  lossPattern?: string | ArrayLike<number | boolean> | null;
  /** Per cent chance of each coded bit to flip, 0 to 100 (--ber). */
  ber?: number;
  /** How lost slots and lost frames of a damaged stream are replaced; 'repeat' by default (--conceal). */
  conceal?: ConcealMode;
  /** The gain guard, which takes a slot whose gain jumps implausibly for lost; on by default when ber > 0. */
  guard?: boolean;
}

/** decode() takes the options of a Decoder. */
export type DecodeOptions = DecoderOptions;

/** What tq8 info --json gives for a .tqs file. */
export interface TqsInfo {
  container: 'tqs';
  frames: number;
  seconds: number;
  /** Frames of each class, by class number. */
  classes: [number, number, number, number];
  /** Coded bits a frame, on average. */
  frame_bits: number;
  /** Bits a second of the coded frames. */
  bit_rate: number;
  /** Bits a second on disk (whole slots). */
  disk_bit_rate: number;
  /** Bytes after the last whole slot. */
  trailing_bytes: number;
  /** Slots with bits set after their frame's bits. */
  nonzero_padding_slots: number;
}

/** What tq8 info --json gives for an Ogg TQ8 stream, with the module's additions. */
export interface OggInfo {
  container: 'ogg';
  frames: number;
  /** The length played; the frames' duration when the stream states none. */
  seconds: number;
  /** The samples played after the pre-skip; null when the stream states no length. */
  samples: number | null;
  classes: [number, number, number, number];
  frame_bits: number;
  bit_rate: number;
  /** Bits a second over the file's bytes. */
  file_bit_rate: number;
  bytes: number;
  pre_skip: number;
  /** The rate of the original input in Hz; 0 for unknown. */
  input_rate: number;
  /** Frames lost in damaged pages (concealed when decoded). */
  lost_frames: number;
  damaged_pages: number;
  /** The file ends inside the stream. */
  truncated: boolean;
  vendor: string;
  tags: Tags;
  codec_version: number;
  bytes_skipped: number;
  packets_garbled: number;
  /** damaged_pages under the name the module gave it first. */
  damaged_regions: number;
  /** file_bit_rate under the name the module gave it first. */
  disk_bit_rate: number;
}

export type Info = TqsInfo | OggInfo;

/** Decoder.stream() before its first bytes tell the container. */
export interface UnknownStreamFacts {
  container: null;
}
export interface TqsStreamFacts {
  container: 'tqs';
}
/**
 * Decoder.stream() of an Ogg TQ8 stream: the damage so far, and the fields
 * from samples to tags once its headers are read.
 */
export interface OggStreamFacts {
  container: 'ogg';
  /** null until the end of the stream is read. */
  samples?: number | null;
  seconds?: number | null;
  pre_skip?: number;
  input_rate?: number;
  codec_version?: number;
  vendor?: string;
  tags?: Tags;
  lost_frames: number;
  damaged_regions: number;
  bytes_skipped: number;
  packets_garbled: number;
  truncated: boolean;
}
export type StreamFacts = UnknownStreamFacts | TqsStreamFacts | OggStreamFacts;

/** One frame of trace(): the columns of tq8 trace --csv. */
export interface TraceRecord {
  frame: number;
  /** Seconds at the centre of the frame's analysis. */
  time: number;
  class: FrameClass;
  class_name: FrameClassName;
  /** Pitch period in samples. */
  pitch: number;
  pitch_hz: number;
  /** Voicing strength. */
  pv: number;
  res_energy: number;
  energy: number;
  /** Gain index. */
  level: number;
  /** The predictor coefficients, lpc1 to lpc10. */
  [coefficient: `lpc${number}`]: number;
}

/** The counts of a Decoder's channel. */
export interface ChannelCounts {
  slots: number;
  lost: number;
  flippedBits: number;
  guarded: number;
  concealed: number;
}

export interface MemoryInUse {
  /** Blocks the plug-in holds. */
  hostBlocks: number;
  /** Bytes of the module's heap in use. */
  heapBytes: number;
  /** The size of the module's memory, which does not shrink once grown. */
  memoryBytes: number;
}

/**
 * A streaming encoder. It holds module memory until flush() or close(); one
 * dropped without either is freed only when the engine collects it. Calls
 * after flush() or close() throw "the encoder is closed"; close() again does
 * nothing.
 */
export interface Encoder {
  /**
   * @param samples the next samples, any number.
   * @returns the slots of the whole frames fed so far not yet returned.
   */
  feed(samples: Samples): Uint8Array;
  /** The rest: the last partial frame padded with zeros. Closes the encoder. */
  flush(): Uint8Array;
  /** Abandons the encoder and frees its memory at once. */
  close(): void;
}

/**
 * A streaming decoder of a .tqs file or an Ogg TQ8 stream, told apart by
 * their first bytes. It holds module memory until flush() or close(), as
 * an Encoder does.
 */
export interface Decoder {
  /**
   * @param data the next bytes of the file, any number.
   * @returns the samples decoded from what was fed so far not yet returned.
   */
  feed(data: CodedBytes): Int16Array;
  /**
   * @param n slots known to be missing, 0 to 1 000 000 (a RangeError else).
   * @returns their samples, concealed as the conceal option says.
   */
  conceal(n: number): Int16Array;
  channelCounts(): ChannelCounts;
  /** What the container holds so far (see info()). */
  stream(): StreamFacts;
  /** The rest of the samples. Closes the decoder. */
  flush(): Int16Array;
  /** Abandons the decoder and frees its memory at once. */
  close(): void;
}

/** The started module. */
export interface Tq8 {
  /** The project's version, "major.minor.patch". */
  readonly version: string;
  /** Samples a second: 8000. */
  readonly sampleRate: number;
  /** Samples a frame: 180. */
  readonly frameSamples: number;
  /** Bytes a slot (one frame) of a .tqs file: 6. */
  readonly slotBytes: number;
  /** The warp range of DecoderOptions.warp: 0.2 to 5. */
  readonly minWarp: number;
  readonly maxWarp: number;
  /** Samples an Ogg TQ8 stream drops from the start of its decoded output: 270. */
  readonly preSkip: number;
  /** The frame classes' names by number (a copy). */
  readonly classNames: FrameClassName[];

  readonly Encoder: new () => Encoder;
  /** @throws {RangeError} for options out of range or in conflict (a loss pattern with a loss percent). */
  readonly Decoder: new (options?: DecoderOptions) => Decoder;

  /**
   * Codes samples as tq8 encode does, to the same bytes: a .tqs of one slot
   * per started frame (the last padded with zeros), or an Ogg TQ8 stream
   * that plays back the input's length.
   * @param samples the speech, at least one sample.
   * @param options the container ('tqs' by default) and, for 'ogg', tags and inputRate.
   * @returns the bytes of the .tqs or .tq8 file.
   * @throws {Error} for no samples or an odd number of bytes.
   * @throws {RangeError} for a bad container, a tag name holding '=', or an inputRate that is no whole number.
   */
  encode(samples: Samples, options?: EncodeOptions): Uint8Array;

  /**
   * Decodes either kind of file to 8000 Hz samples, as tq8 decode does.
   * Bytes after a .tqs file's last whole slot are not decoded; an Ogg TQ8
   * stream's damaged pages are concealed, its output trimmed to its length.
   * @param data the bytes of the whole file.
   * @param options warp, comfort noise and the lossy channel.
   * @returns the decoded samples at 8000 Hz.
   * @throws {Error} for empty input, a .tqs with no whole slot, an Ogg stream of another codec or a bad TQ8 header.
   * @throws {RangeError} for options out of range.
   */
  decode(data: CodedBytes, options?: DecodeOptions): Int16Array;

  /**
   * @param data the bytes of the whole file.
   * @returns the record of tq8 info --json (without the file name), told apart by its container.
   * @throws {Error} as decode does.
   */
  info(data: CodedBytes): Info;

  /**
   * @param samples the speech, at least one sample.
   * @returns the analysis of every started frame, as tq8 trace --csv gives it.
   * @throws {Error} for no samples.
   */
  trace(samples: Samples): TraceRecord[];

  /**
   * The same frames in the other container (or the same one, with new
   * tags): a lost frame of a damaged stream becomes its concealment slot.
   * @param data the bytes of a whole .tqs or .tq8 file.
   * @param options the container to write ('ogg' by default) and its tags.
   * @returns the bytes of the file written.
   * @throws {Error} for empty or invalid input.
   */
  convert(data: CodedBytes, options?: ConvertOptions): Uint8Array;

  /** Whether the bytes start as an Ogg TQ8 stream does (36 bytes suffice). A .tqs has no signature. */
  isOggTq8(data: CodedBytes): boolean;

  memoryInUse(): MemoryInUse;
}
