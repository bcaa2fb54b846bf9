// Time scaling: which decode calls synthesize, and the per-call parameters.
#ifndef TQ8_SYNTHESIS_TIME_SCALING_H
#define TQ8_SYNTHESIS_TIME_SCALING_H

#include <cstdint>

// Decides at the start of a decode call whether it is dropped (1) or
// synthesizes (0), updating the effective warp and the drop counter.
uint16_t warp_step(float warp, float *effectiveWarp, int16_t *dropCounter);

#endif
