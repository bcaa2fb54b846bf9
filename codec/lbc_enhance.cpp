// SPDX-License-Identifier: BSD-2-Clause
// The enhancer objects of the public interface around the enhancement state.
#include <tq8/lbc.h>

#include "codec/base/memory.h"
#include "synthesis/enhance.h"

// lbc_enhancer_create stamps magic before it resets state, and the other calls check it through
// live() first, so the samples and settings in state are reached only through a stamped object.
struct LbcEnhancer {
  uint32_t magic;  // LBC_MAGIC while the enhancer lives
  EnhanceState state;
};

namespace {

bool live(const LbcEnhancer *e) { return e != nullptr && e->magic == LBC_MAGIC; }

}  // namespace

extern "C" {

LbcStatus lbc_enhancer_create(LbcEnhancer **ref) {
  if (!ref) return LBC_E_NULL_ARGUMENT;
  LbcEnhancer *e = static_cast<LbcEnhancer *>(codec_alloc(sizeof(LbcEnhancer)));
  *ref = e;
  // The caller's pointer is already null here, so a failed create leaves nothing stale behind.
  if (!e) return LBC_E_NO_MEMORY;
  e->magic = LBC_MAGIC;
  enhance_reset(&e->state, enhance_default_settings());
  return LBC_OK;
}

LbcStatus lbc_enhancer_destroy(LbcEnhancer **ref) {
  if (!ref) return LBC_E_NULL_ARGUMENT;
  if (!live(*ref)) return LBC_E_BAD_HANDLE;
  (*ref)->magic = 0;
  codec_free(*ref);
  *ref = nullptr;
  return LBC_OK;
}

LbcStatus lbc_enhance(LbcEnhancer *enhancer, int16_t *pcm, uint32_t count) {
  if (!live(enhancer)) return LBC_E_BAD_HANDLE;
  // A null pcm passes when count is 0, so an empty block gives LBC_OK.
  if (!pcm && count > 0) return LBC_E_NULL_ARGUMENT;
  enhance_samples(&enhancer->state, pcm, count);
  return LBC_OK;
}

LbcStatus lbc_enhancer_reset(LbcEnhancer *enhancer) {
  if (!live(enhancer)) return LBC_E_BAD_HANDLE;
  // Hands the enhancer's present settings back in, where create hands in the defaults.
  enhance_reset(&enhancer->state, enhancer->state.settings);
  return LBC_OK;
}

}  // extern "C"
