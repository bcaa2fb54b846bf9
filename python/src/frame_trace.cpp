#include "frame_trace.h"

#include <cstring>

#include "lbc.h"

namespace {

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

int trace_speech(const int16_t *pcm, size_t count, std::vector<TraceRow> *rows, std::string *error) {
  LbcHandle *encoder = nullptr;
  ProbeRegistry *registry = nullptr;
  LbcStatus status = lbc_encoder_create(&encoder);
  if (status == LBC_OK) status = lbc_get_registry(encoder, &registry);
  if (status != LBC_OK) {
    lbc_encoder_destroy(&encoder);
    *error = "cannot create an encoder";
    return status;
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
    *error = "the encoder does not offer the parameters to trace";
    return -1;
  }
  rows->reserve((count + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES);
  int16_t block[LBC_FRAME_SAMPLES];
  uint8_t slot[LBC_SLOT_BYTES];
  for (size_t start = 0; start < count; start += LBC_FRAME_SAMPLES) {
    size_t n = count - start < LBC_FRAME_SAMPLES ? count - start : LBC_FRAME_SAMPLES;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, pcm + start, n * sizeof(int16_t));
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
    rows->push_back(t.row);
  }
  lbc_encoder_destroy(&encoder);
  return LBC_OK;
}
