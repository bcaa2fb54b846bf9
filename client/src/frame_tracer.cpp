// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/frame_tracer.h>

#include <cstring>

namespace {

// Frames traced between two stop checks.
const size_t kPieceFrames = 1024;

// Hook callback that receives the tracer's own address in user, as registered by
// frame_tracer_open. It copies the encoder's values into t->frame; frame_tracer_code adds the
// other fields but not these, so it relies on the hook running during lbc_encode_slot.
void read_parameters(intptr_t user, LbcListNode *) {
  FrameTracer *t = reinterpret_cast<FrameTracer *>(user);
  t->ops->value_read(t->pitch, &t->frame.pitch);
  t->ops->value_read(t->pv, &t->frame.pv);
  t->ops->value_read(t->resEnergy, &t->frame.resEnergy);
  t->ops->value_read(t->energy, &t->frame.energy);
  t->ops->value_read(t->lpc, t->frame.lpc);
}

}  // namespace

// Returns LBC_OK, the library's own status, or FRAME_TRACER_NO_PARAMETERS when a value, the probe
// or the hook is not to be had. Both failure paths destroy the encoder, so the caller closes only
// a tracer that opened.
int frame_tracer_open(FrameTracer *t) {
  std::memset(t, 0, sizeof *t);
  LbcProbeRegistry *registry = nullptr;
  LbcStatus status = lbc_encoder_create(&t->encoder);
  if (status == LBC_OK) status = lbc_get_registry(t->encoder, &registry);
  if (status != LBC_OK) {
    lbc_encoder_destroy(&t->encoder);
    return status;
  }
  t->ops = lbc_registry_operations(registry);
  t->pitch = t->ops->value_find(registry, "pitch");
  t->pv = t->ops->value_find(registry, "pv");
  t->resEnergy = t->ops->value_find(registry, "resEnergy");
  t->energy = t->ops->value_find(registry, "energy");
  t->lpc = t->ops->value_find(registry, "lpc");
  LbcListNode *probe = t->ops->probe_find(registry, "post encode");
  // The hook keeps the address of t, so the tracer must stay where it is while the encoder exists.
  LbcListNode *hook = t->ops->hook_register(registry, "trace", read_parameters, nullptr,
                                            reinterpret_cast<intptr_t>(t));
  // Short-circuit order matters: hook_attach runs only once probe and hook are known not to be
  // null.
  if (!t->pitch || !t->pv || !t->resEnergy || !t->energy || !t->lpc || !probe || !hook ||
      t->ops->hook_attach(probe, hook, 0) != 0) {
    lbc_encoder_destroy(&t->encoder);
    return FRAME_TRACER_NO_PARAMETERS;
  }
  return LBC_OK;
}

LbcStatus frame_tracer_code(FrameTracer *t, int16_t *block, uint8_t *slot) {
  uint8_t own[LBC_SLOT_BYTES];
  // The class is read from the coded bytes, so a caller that passes no slot still needs a buffer
  // here.
  if (!slot) slot = own;
  int16_t level = 0;
  LbcStatus status = lbc_encode_slot(t->encoder, block, slot);
  if (status == LBC_OK) status = lbc_get_level(t->encoder, &level);
  if (status != LBC_OK) return status;
  // The counter moves only after both library calls succeeded, so a failed frame takes no index.
  t->frame.index = t->frames++;
  t->frame.centre = frame_centre(t->frame.index);
  t->frame.frameClass = lbc_frame_class(slot);
  t->frame.level = level;
  return LBC_OK;
}

void frame_tracer_close(FrameTracer *t) { lbc_encoder_destroy(&t->encoder); }

int frame_trace_speech(const int16_t *pcm, size_t count, std::vector<TraceFrame> *rows,
                       const StopCheck *check, std::string *error) {
  FrameTracer t;
  int status = frame_tracer_open(&t);
  if (status != LBC_OK) {
    *error = status == FRAME_TRACER_NO_PARAMETERS
                 ? "the encoder does not offer the parameters to trace"
                 : "cannot create an encoder";
    return status;
  }
  // Rounds up, because a last partial frame gets a row too: one sample more than a full frame
  // makes two rows.
  rows->reserve((count + LBC_FRAME_SAMPLES - 1) / LBC_FRAME_SAMPLES);
  int16_t block[LBC_FRAME_SAMPLES];
  for (size_t start = 0; start < count; start += LBC_FRAME_SAMPLES) {
    // A stop leaves status at LBC_OK and keeps the rows made so far; the caller has to ask the
    // check itself whether they are complete.
    if (start > 0 && start % (kPieceFrames * LBC_FRAME_SAMPLES) == 0 && stop_requested(check))
      break;
    size_t n = count - start < LBC_FRAME_SAMPLES ? count - start : LBC_FRAME_SAMPLES;
    // Clearing first pads a short last frame with silence instead of samples left from the frame
    // before.
    std::memset(block, 0, sizeof block);
    std::memcpy(block, pcm + start, n * sizeof(int16_t));
    status = frame_tracer_code(&t, block, nullptr);
    if (status != LBC_OK) {
      *error = "the encoder failed";
      break;
    }
    rows->push_back(t.frame);
  }
  frame_tracer_close(&t);
  return status;
}
