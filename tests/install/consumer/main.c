/* Encodes and decodes a second of a tone with the installed codec core,
 * from C. Exits 0 when every call succeeds. */
#include <tq8/lbc.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  LbcInfo info;
  LbcHandle *encoder = NULL, *decoder = NULL;
  if (lbc_get_info(&info) != LBC_OK || strcmp(info.versionText, "RT.03.01.00") != 0) return 1;
  if (lbc_encoder_create(&encoder) != LBC_OK || lbc_decoder_create(&decoder) != LBC_OK) return 2;
  int delivered = 0;
  for (int f = 0; f < 44; ++f) {
    int16_t pcm[180], out[180];
    uint8_t slot[6] = {0};
    for (int i = 0; i < 180; ++i) pcm[i] = (int16_t)(8000.0 * sin(0.1 * (f * 180 + i)));
    FrameBuffer e = {pcm, 180, slot, 6, 0, 0, 0, 0};
    if (lbc_encode_frame(encoder, &e) != LBC_OK) return 3;
    FrameBuffer d = {out, 0, slot, 6, 0, 0, 5, 7};
    if (lbc_decode_frame(decoder, &d) != LBC_OK) return 4;
    delivered += d.sampleCount;
  }
  lbc_encoder_destroy(&encoder);
  lbc_decoder_destroy(&decoder);
  printf("decoded %d samples\n", delivered);
  return delivered > 0 ? 0 : 5;
}
