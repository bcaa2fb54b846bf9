// SPDX-License-Identifier: BSD-2-Clause
/* Encodes one second of a generated tone into ".TQS" slots and decodes the
 * slots again, at the natural speed and stretched by 1.5, through the lbc_
 * interface alone. Prints what it did; exits 0 when every call succeeded and
 * the decoded output carries the tone.
 *
 * Build against an installed package:  cc encode_decode.c $(pkg-config --cflags --libs tq8) */
#include <math.h>
#include <stdio.h>
#include <tq8/lbc.h>

#define FRAMES 45 /* 45 x 22.5 ms: about one second */

static int fail(const char *what, LbcStatus status) {
  fprintf(stderr, "%s: %s (%d)\n", what, lbc_status_text(status), status);
  return 1;
}

/* One frame per 6-byte slot. */
static int encode(uint8_t slots[FRAMES][LBC_SLOT_BYTES]) {
  LbcHandle *encoder = NULL;
  LbcStatus status = lbc_encoder_create(&encoder);
  if (status != LBC_OK) return fail("lbc_encoder_create", status);
  int classes[4] = {0, 0, 0, 0};
  for (int f = 0; f < FRAMES; ++f) {
    int16_t pcm[LBC_FRAME_SAMPLES];
    for (int i = 0; i < LBC_FRAME_SAMPLES; ++i) {
      /* A 150 Hz tone with two overtones, like a steady vowel. */
      double t = (double)(f * LBC_FRAME_SAMPLES + i) / LBC_SAMPLE_RATE;
      double w = 2.0 * 3.14159265358979 * 150.0 * t;
      pcm[i] = (int16_t)(6000.0 * sin(w) + 3000.0 * sin(2.0 * w) + 1500.0 * sin(3.0 * w));
    }
    status = lbc_encode_slot(encoder, pcm, slots[f]);
    if (status != LBC_OK) return fail("lbc_encode_slot", status);
    classes[lbc_frame_class(slots[f])] += 1;
  }
  lbc_encoder_destroy(&encoder);
  printf("encoded %d frames:", FRAMES);
  for (int c = 0; c < 4; ++c) printf(" %d %s", classes[c], lbc_class_name(c));
  printf("\n");
  return 0;
}

/* The decode loop: the next slot goes in until the decoder takes it, and
 * after the last slot the calls that need no input play out its stretch;
 * samples only from calls that deliver them. */
static int decode(uint8_t slots[FRAMES][LBC_SLOT_BYTES], float warp, long *samples, double *rms) {
  LbcHandle *decoder = NULL;
  LbcStatus status = lbc_decoder_create(&decoder);
  if (status != LBC_OK) return fail("lbc_decoder_create", status);
  status = lbc_set_warp(decoder, warp);
  if (status != LBC_OK) return fail("lbc_set_warp", status);
  int16_t pcm[LBC_FRAME_SAMPLES];
  int next = 0;
  double energy = 0.0;
  *samples = 0;
  for (;;) {
    if (next == FRAMES) {
      uint8_t needsInput = 0;
      status = lbc_needs_input(decoder, &needsInput);
      if (status != LBC_OK) return fail("lbc_needs_input", status);
      if (needsInput) break; /* the input has ended */
    }
    uint16_t count = 0;
    uint8_t consumed = 0;
    status = lbc_decode_slot(decoder, next < FRAMES ? slots[next] : NULL, pcm, &count, &consumed);
    if (status != LBC_OK) return fail("lbc_decode_slot", status);
    next += consumed;
    for (int i = 0; i < count; ++i) energy += (double)pcm[i] * pcm[i];
    *samples += count;
  }
  lbc_decoder_destroy(&decoder);
  *rms = *samples > 0 ? sqrt(energy / (double)*samples) : 0.0;
  return 0;
}

int main(void) {
  uint8_t slots[FRAMES][LBC_SLOT_BYTES];
  if (encode(slots) != 0) return 1;
  const float warps[] = {1.0f, 1.5f};
  for (int k = 0; k < 2; ++k) {
    long samples = 0;
    double rms = 0.0;
    if (decode(slots, warps[k], &samples, &rms) != 0) return 1;
    printf("decoded at warp %.1f: %ld samples, rms %.0f\n", warps[k], samples, rms);
    if (samples < (long)(warps[k] * (FRAMES - 4) * LBC_FRAME_SAMPLES) || rms < 100.0) return 1;
  }
  return 0;
}
