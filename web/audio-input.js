// SPDX-License-Identifier: BSD-2-Clause
// Speech for the codec from what the user gives: a file of any format the
// browser decodes, or the microphone; both end as 16-bit mono at the
// codec's rate, which the caller passes from the loaded module.
import { readWav16 } from './wav.js';

function toInt16(floats) {
  const out = new Int16Array(floats.length);
  for (let i = 0; i < floats.length; ++i) {
    const x = Math.max(-1, Math.min(1, floats[i]));
    out[i] = Math.round(x * 32767);
  }
  return out;
}

function mixDown(buffer) {
  const mono = new Float32Array(buffer.length);
  for (let c = 0; c < buffer.numberOfChannels; ++c) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < data.length; ++i) mono[i] += data[i] / buffer.numberOfChannels;
  }
  return mono;
}

// A 16-bit mono WAV file at codecRate is taken sample for sample; anything
// else is decoded by the browser at codecRate and mixed down.
export async function samplesOfFile(file, codecRate) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const wav = readWav16(bytes);
  if (wav && wav.sampleRate === codecRate && wav.channels === 1) return wav.samples;
  const context = new OfflineAudioContext(1, 1, codecRate);
  let buffer;
  try {
    buffer = await context.decodeAudioData(bytes.buffer.slice(0));
  } catch (error) {
    throw new Error(`${file.name} is not audio this browser can decode`);
  }
  return toInt16(mixDown(buffer));
}

// Samples at any rate resampled to codecRate by the browser.
async function resample(floats, rate, codecRate) {
  if (floats.length === 0) return new Int16Array(0);
  const length = Math.max(1, Math.ceil(floats.length * codecRate / rate));
  const context = new OfflineAudioContext(1, length, codecRate);
  const buffer = context.createBuffer(1, floats.length, rate);
  buffer.copyToChannel(floats, 0);
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  source.start();
  const rendered = await context.startRendering();
  return toInt16(rendered.getChannelData(0));
}

// Records from the microphone until stop() is called, which resolves to the
// recording at codecRate. onProgress receives the seconds recorded so far.
export async function startRecording(codecRate, onProgress) {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: false, noiseSuppression: false, autoGainControl: false }
  });
  const context = new AudioContext();
  try {
    await context.audioWorklet.addModule(new URL('capture-worklet.js', import.meta.url));
  } catch (error) {
    stream.getTracks().forEach((track) => track.stop());
    await context.close();
    throw error;
  }
  const source = context.createMediaStreamSource(stream);
  const capture = new AudioWorkletNode(context, 'capture', { numberOfOutputs: 0 });
  const blocks = [];
  let count = 0;
  capture.port.onmessage = (event) => {
    blocks.push(event.data);
    count += event.data.length;
    if (onProgress) onProgress(count / context.sampleRate);
  };
  source.connect(capture);
  await context.resume();
  return {
    async stop() {
      source.disconnect();
      stream.getTracks().forEach((track) => track.stop());
      const rate = context.sampleRate;
      await context.close();
      const floats = new Float32Array(count);
      let at = 0;
      for (const block of blocks) {
        floats.set(block, at);
        at += block.length;
      }
      return resample(floats, rate, codecRate);
    }
  };
}
