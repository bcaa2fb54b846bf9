#include "time_scaling.h"

// Until time scaling exists no call is dropped and the warp is applied as is.
uint16_t warp_step(float warp, float *effectiveWarp, int16_t *dropCounter) {
  *effectiveWarp = warp;
  *dropCounter = 0;
  return 0;
}
