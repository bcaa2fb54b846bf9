// SPDX-License-Identifier: BSD-2-Clause
// The microphone's samples, block by block, to the page (first channel).
class Capture extends AudioWorkletProcessor {
  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && channel.length) this.port.postMessage(channel.slice(0));
    return true;
  }
}

registerProcessor('capture', Capture);
