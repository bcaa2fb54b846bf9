#include "trace_rows.h"

#include <emscripten/emscripten.h>

#include <cstring>

#include "lbc.h"

namespace {

// What the hook needs: the registry's operations, the value nodes and the
// row being filled.
struct TraceContext {
  const RegistryOps *ops;
  ListNode *pitch, *pv, *resEnergy, *energy, *lpc;
  TraceRow row;
};

void read_parameters(intptr_t user, ListNode *) {
  TraceContext *t = reinterpret_cast<TraceContext *>(user);
  t->ops->value_read(t->pitch, &t->row.pitch);
  t->ops->value_read(t->pv, &t->row.pv);
  t->ops->value_read(t->resEnergy, &t->row.resEnergy);
  t->ops->value_read(t->energy, &t->row.energy);
  t->ops->value_read(t->lpc, t->row.lpc);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE WasmStatus tq8_trace(const int16_t *pcm, int32_t samples, TraceRow *rows,
                                          int32_t capacity) {
  if (samples < 0 || capacity < (samples + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES)
    return WASM_E_ARGUMENT;
  LbcHandle *encoder = nullptr;
  ProbeRegistry *registry = nullptr;
  if (lbc_encoder_create(&encoder) != LBC_OK) return WASM_E_NO_MEMORY;
  if (lbc_get_registry(encoder, &registry) != LBC_OK) {
    lbc_encoder_destroy(&encoder);
    return WASM_E_NO_STREAM;
  }
  TraceContext t{};
  t.ops = lbc_registry_operations(registry);
  t.pitch = t.ops->value_find(registry, "pitch");
  t.pv = t.ops->value_find(registry, "pv");
  t.resEnergy = t.ops->value_find(registry, "resEnergy");
  t.energy = t.ops->value_find(registry, "energy");
  t.lpc = t.ops->value_find(registry, "lpc");
  ListNode *probe = t.ops->probe_find(registry, "post encode");
  ListNode *hook = t.ops->hook_register(registry, "trace", read_parameters, nullptr,
                                        reinterpret_cast<intptr_t>(&t));
  if (!t.pitch || !t.pv || !t.resEnergy || !t.energy || !t.lpc || !probe || !hook ||
      t.ops->hook_attach(probe, hook, 0) != 0) {
    lbc_encoder_destroy(&encoder);
    return WASM_E_NO_STREAM;
  }
  int16_t block[LBC_FRAME_SAMPLES];
  uint8_t slot[LBC_SLOT_BYTES];
  int32_t frames = 0;
  for (int32_t start = 0; start < samples; start += LBC_FRAME_SAMPLES) {
    int32_t n = samples - start < LBC_FRAME_SAMPLES ? samples - start : LBC_FRAME_SAMPLES;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, pcm + start, static_cast<size_t>(n) * sizeof(int16_t));
    std::memset(slot, 0, sizeof slot);
    FrameBuffer frame{};
    frame.pcm = block;
    frame.bits = slot;
    frame.size = sizeof slot;
    lbc_encode_frame(encoder, &frame);
    t.row.frameClass = slot[0] & 3;
    int16_t level = 0;
    lbc_get_level(encoder, &level);
    t.row.level = level;
    rows[frames++] = t.row;
  }
  lbc_encoder_destroy(&encoder);
  return WASM_OK;
}

}  // extern "C"
