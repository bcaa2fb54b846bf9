// SPDX-License-Identifier: BSD-2-Clause
// The demo page: speech in, coded, shown with its measured bit rates and
// played back; or coded speech in (a .tq8 or .tqs file), shown and played.
// window.tq8Page holds what the page has, for tests and for the curious:
// the samples (null for a coded file), the slots, the .tq8 stream and the
// decoded samples.
import createTq8 from './tq8.js';
import { samplesOfFile, startRecording } from './audio-input.js';
import { CLASS_COLOURS, tracePicture } from './picture.js';
import { writeWav16 } from './wav.js';

const $ = (id) => document.getElementById(id);
const state = { tq8: null, original: null, slots: null, stream: null, coded: null, info: null, rows: null,
                decoded: null, decodes: 0, urls: {} };
window.tq8Page = state;

function setState(name) { document.body.dataset.state = name; }

function say(text, isError = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', isError);
  status.setAttribute('role', isError ? 'alert' : 'status');
  if (isError) setState('error');
}

function seconds(samples) { return samples / state.tq8.sampleRate; }

function setUrl(key, element, attribute, bytes, type) {
  if (state.urls[key]) URL.revokeObjectURL(state.urls[key]);
  state.urls[key] = URL.createObjectURL(new Blob([bytes], { type }));
  element[attribute] = state.urls[key];
}

function clearUrl(key, element, attribute) {
  if (state.urls[key]) URL.revokeObjectURL(state.urls[key]);
  delete state.urls[key];
  if (attribute === 'src') {
    element.removeAttribute('src');
    element.load();
  } else {
    element.setAttribute(attribute, '#');
  }
}

function clearDecoded() {
  state.decoded = null;
  clearUrl('decoded', $('decoded-audio'), 'src');
  clearUrl('wav', $('download-wav'), 'href');
  $('decoded-summary').textContent = '';
}

// A new run starts, or one failed: nothing of an earlier file stays shown.
function clearResults() {
  clearDecoded();
  state.original = state.slots = state.stream = state.coded = state.info = state.rows = null;
  clearUrl('original', $('original-audio'), 'src');
  clearUrl('tqs', $('download-tqs'), 'href');
  clearUrl('tq8', $('download-tq8'), 'href');
  $('summary').replaceChildren();
  $('classes').tBodies[0].replaceChildren();
  $('picture').replaceChildren();
  $('decoded-label').textContent = 'Decoded';
  $('coded').hidden = true;
  $('listen').hidden = true;
}

function fail(text) {
  clearResults();
  say(text, true);
}

// The tags of a .tq8 as text: NAME=VALUE, separated by semicolons.
function tagsText(tags) {
  return Object.entries(tags).flatMap(([name, value]) => [].concat(value).map((v) => `${name}=${v}`)).join('; ');
}

function showSummary(name) {
  const info = state.info, coded = state.coded.length;
  const file = info.container === 'ogg' ? '.tq8 (Ogg TQ8)' : '.tqs';
  const rows = [['source', name]];
  if (state.original) {
    // 16 bits a sample at the codec's rate, in groups of three digits: 128 000.
    const pcmBitRate = String(16 * state.tq8.sampleRate).replace(/\B(?=(\d{3})+$)/g, ' ');
    const streamInfo = state.tq8.info(state.stream);
    rows.push(
      ['duration', `${info.seconds.toFixed(2)} s (${state.original.length} samples)`],
      ['original', `${(state.original.length * 2 / 1024).toFixed(1)} KiB of 16-bit PCM, ${pcmBitRate} bit/s`],
      ['coded', `${coded} bytes in ${info.frames} slots of ${state.tq8.slotBytes} bytes`],
      ['bit rate', `${info.bit_rate.toFixed(1)} bit/s coded (${info.frame_bits.toFixed(2)} bits per frame)`],
      ['file rate', `${info.disk_bit_rate.toFixed(1)} bit/s on disk (${state.tq8.slotBytes}-byte slots)`],
      ['.tq8 file', `${state.stream.length} bytes, ${streamInfo.disk_bit_rate.toFixed(1)} bit/s on disk`]);
  } else {
    rows.push(
      ['file', file],
      ['duration', info.seconds === null ? 'unknown' : `${info.seconds.toFixed(2)} s` +
        (info.samples === undefined ? '' : ` (${info.samples} samples)`)],
      ['coded', `${coded} bytes, ${info.frames} frames`],
      ['bit rate', `${info.bit_rate.toFixed(1)} bit/s coded (${info.frame_bits.toFixed(2)} bits per frame)`],
      ['file rate', `${info.disk_bit_rate.toFixed(1)} bit/s on disk`]);
  }
  // The tags of an opened .tq8, or of the one the page made.
  if (info.container === 'ogg' || state.original) {
    const tags = info.container === 'ogg' ? info.tags : state.tq8.info(state.stream).tags;
    if (Object.keys(tags).length) rows.push(['tags', tagsText(tags)]);
  }
  if (info.lost_frames || info.truncated) {
    rows.push(['damage', [info.lost_frames ? `${info.lost_frames} frames lost (concealed)` : '',
                          info.truncated ? 'the file is cut short' : ''].filter(Boolean).join('; ')]);
  }
  const list = $('summary');
  list.replaceChildren();
  for (const [term, value] of rows) {
    const dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = term;
    dd.textContent = value;
    list.append(dt, dd);
  }
  const body = $('classes').tBodies[0];
  body.replaceChildren();
  const bits = frameBitsByClass();
  state.tq8.classNames.forEach((className, c) => {
    const tr = body.insertRow();
    const swatch = `<span class="swatch" style="background:${CLASS_COLOURS[c]}" aria-hidden="true"></span>`;
    tr.insertCell().innerHTML = swatch + className;
    tr.insertCell().textContent = info.classes[c];
    tr.insertCell().textContent = `${(100 * info.classes[c] / Math.max(1, info.frames)).toFixed(1)} %`;
    tr.insertCell().textContent = bits[c];
  });
}

// The frame length of each class, from the info of one slot of that class.
function frameBitsByClass() {
  return state.tq8.classNames.map((_, c) => {
    const slot = new Uint8Array(state.tq8.slotBytes);
    slot[0] = c;
    return state.tq8.info(slot).frame_bits;
  });
}

// The comfort-noise frames asked for, a whole number within the field's
// own min and max; a value outside them or not whole is replaced in the
// field by the one used. An empty field (while typing) asks for none.
function comfortFrames() {
  const field = $('comfort-noise');
  if (field.value === '') return 0;
  const asked = Math.round(Number(field.value));
  const used = Number.isFinite(asked) ? Math.max(Number(field.min), Math.min(Number(field.max), asked)) : 0;
  if (String(used) !== field.value) field.value = String(used);
  return used;
}

function decodeOptions() {
  return {
    warp: Number($('warp').value),
    comfortNoise: comfortFrames(),
    enhance: $('enhance').checked,
    loss: Number($('loss').value),
    burst: 2,
    conceal: $('conceal').value
  };
}

function decodeNow() {
  if (!state.coded) return;
  const options = decodeOptions();
  $('warp-value').textContent = options.warp.toFixed(2);
  try {
    state.decoded = state.tq8.decode(state.coded, options);
  } catch (error) {
    clearDecoded();
    say(error.message, true);
    return;
  }
  state.warp = options.warp;
  state.comfortNoise = options.comfortNoise;
  state.enhance = options.enhance;
  state.decodes += 1;
  const wav = writeWav16(state.decoded, state.tq8.sampleRate);
  setUrl('decoded', $('decoded-audio'), 'src', wav, 'audio/wav');
  setUrl('wav', $('download-wav'), 'href', wav, 'audio/wav');
  $('decoded-summary').textContent = `Decoded at warp ${options.warp.toFixed(2)}` +
    (options.comfortNoise ? ` after ${options.comfortNoise} comfort-noise frames` : '') +
    (options.loss ? ` with ${options.loss} % of the slots lost (${options.conceal === 'none' ? 'silence' : 'concealed'})` : '') +
    (options.enhance ? ', enhanced (level restored)' : '') +
    `: ${seconds(state.decoded.length).toFixed(2)} s.`;
  setState('done');
}

// Re-decoding follows the controls; while a decode runs, only the newest
// setting waits.
let decodePending = false;
function scheduleDecode() {
  $('warp-value').textContent = Number($('warp').value).toFixed(2);
  if (decodePending) return;
  decodePending = true;
  setState('busy');
  setTimeout(() => {
    decodePending = false;
    decodeNow();
  }, 0);
}

// The picture, drawn for the width it is shown at.
function drawPicture() {
  const picture = $('picture');
  if (!state.rows || !picture.clientWidth) return;
  picture.dataset.width = picture.clientWidth;
  picture.innerHTML = tracePicture(state.rows, state.original, state.tq8.sampleRate,
                                   state.tq8.classNames, picture.clientWidth);
}

// The name of a file without its extension, for the files offered.
function baseName(name) { return name.replace(/\.[^.]*$/, '') || 'speech'; }

// Offers the coded speech as a .tqs and a .tq8 file.
function offerDownloads(name) {
  setUrl('tqs', $('download-tqs'), 'href', state.slots, 'application/octet-stream');
  $('download-tqs').download = `${baseName(name)}.tqs`;
  $('download-tq8').hidden = !state.stream;
  if (!state.stream) return;
  setUrl('tq8', $('download-tq8'), 'href', state.stream, 'audio/ogg');
  $('download-tq8').download = `${baseName(name)}.tq8`;
}

// Shows what was coded or opened and decodes it.
function showCoded(name, start) {
  offerDownloads(name);
  showSummary(name);
  $('decoded-label').textContent = `Decoded from ${state.info.bit_rate.toFixed(1)} bit/s`;
  $('original-figure').hidden = !state.original;
  $('picture-figure').hidden = !state.rows;
  $('coded').hidden = false;
  $('listen').hidden = false;
  drawPicture();
  say(`${state.original ? 'Coded' : 'Opened'} ${name}: ${state.info.frames} frames in ` +
      `${(performance.now() - start).toFixed(0)} ms.`);
  decodeNow();
}

// Speech samples: coded as .tqs slots, which the page decodes, and as a
// .tq8 stream of the same speech (its frames cover the pre-skip too),
// titled with the file's name.
function code(samples, name, title) {
  clearResults();
  if (samples.length === 0) {
    fail(`${name} holds no samples.`);
    return;
  }
  setState('busy');
  const start = performance.now();
  try {
    const slots = state.tq8.encode(samples);
    const stream = state.tq8.encode(samples, { container: 'ogg', tags: title ? { TITLE: title } : {} });
    const info = state.tq8.info(slots);
    const rows = state.tq8.trace(samples);
    Object.assign(state, { original: samples, slots, stream, coded: slots, info, rows });
  } catch (error) {
    fail(error.message);
    return;
  }
  const original = writeWav16(samples, state.tq8.sampleRate);
  setUrl('original', $('original-audio'), 'src', original, 'audio/wav');
  showCoded(name, start);
}

// A coded file (.tq8 or .tqs): decoded as it is, and offered in both
// forms. There are no original samples, so no picture.
function open(bytes, name) {
  clearResults();
  setState('busy');
  const start = performance.now();
  try {
    const info = state.tq8.info(bytes);
    const ogg = info.container === 'ogg';
    if (info.frames === 0 && !ogg) throw new Error('it holds no complete frame');
    const slots = ogg ? state.tq8.convert(bytes, { container: 'tqs' }) : bytes;
    Object.assign(state, { slots, stream: ogg ? bytes : tqsAsTq8(bytes, name), coded: bytes, info });
  } catch (error) {
    fail(`${name}: ${error.message}`);
    return;
  }
  showCoded(name, start);
}

// A .tqs file's frames as a .tq8, or null for slots that are not a
// coder's (bits after the frame), which have no packed form.
function tqsAsTq8(bytes, name) {
  try {
    return state.tq8.convert(bytes, { tags: { TITLE: baseName(name) } });
  } catch (error) {
    return null;
  }
}

// Coded speech is told by its content (a .tq8 starts with an Ogg page) or,
// for a .tqs file, which has no signature, by its name; anything else is
// audio for the browser to decode.
async function takeFile(file) {
  if (!file) return;
  clearResults();
  setState('busy');
  say(`Reading ${file.name}…`);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (/\.tqs$/i.test(file.name) || state.tq8.isOggTq8(bytes)) {
      open(bytes, file.name);
      return;
    }
    code(await samplesOfFile(file, state.tq8.sampleRate), file.name, baseName(file.name));
  } catch (error) {
    fail(error.message);
  }
}

let recording = null;
async function toggleRecording() {
  const button = $('record-button');
  if (recording) {
    const take = recording;
    recording = null;
    button.setAttribute('aria-pressed', 'false');
    button.textContent = 'Record from the microphone';
    say('Finishing the recording…');
    try {
      code(await take.stop(), 'the recording');
    } catch (error) {
      fail(error.message);
    }
    return;
  }
  clearResults();
  try {
    setState('recording');
    recording = await startRecording(state.tq8.sampleRate, (s) => {
      $('record-time').textContent = `${s.toFixed(1)} s`;
    });
    button.setAttribute('aria-pressed', 'true');
    button.textContent = 'Stop recording';
    say('Recording: speak, then press Stop recording.');
  } catch (error) {
    recording = null;
    fail(`The microphone cannot be used: ${error.message}`);
  }
}

function wireDropZone() {
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    takeFile(event.dataTransfer.files[0]);
  });
}

async function start() {
  try {
    state.tq8 = await createTq8();
  } catch (error) {
    say(`The codec could not be loaded: ${error.message}`, true);
    return;
  }
  // The warp range and the rate on disk, as the codec defines them.
  const warp = $('warp');
  warp.min = state.tq8.minWarp;
  warp.max = state.tq8.maxWarp;
  const oneSlot = state.tq8.info(new Uint8Array(state.tq8.slotBytes));
  $('disk-rate').textContent = oneSlot.disk_bit_rate.toFixed(0);
  $('slot-bytes').textContent = state.tq8.slotBytes;
  $('rates').hidden = false;
  // Redrawn when its width changes (a phone turned, a window resized).
  new ResizeObserver(() => {
    if (state.rows && Number($('picture').dataset.width) !== $('picture').clientWidth) drawPicture();
  }).observe($('picture'));
  $('file-input').addEventListener('change', (event) => takeFile(event.target.files[0]));
  wireDropZone();
  const button = $('record-button');
  button.disabled = !(navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  button.addEventListener('click', toggleRecording);
  $('warp').addEventListener('input', scheduleDecode);
  $('comfort-noise').addEventListener('input', () => {
    comfortFrames();
    scheduleDecode();
  });
  // Left empty, the field shows the none it asks for.
  $('comfort-noise').addEventListener('change', (event) => {
    if (event.target.value === '') event.target.value = '0';
  });
  $('loss').addEventListener('change', scheduleDecode);
  $('conceal').addEventListener('change', scheduleDecode);
  $('enhance').addEventListener('change', scheduleDecode);
  say('Ready: choose or drop an audio file, or record.');
  setState('ready');
}

start();
