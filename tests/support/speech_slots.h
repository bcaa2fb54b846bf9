// SPDX-License-Identifier: BSD-2-Clause
// The ".TQS" slots of the speech-like test signal, coded by the core's
// encoder frame by frame.
#ifndef TQ8_TESTS_SPEECH_SLOTS_H
#define TQ8_TESTS_SPEECH_SLOTS_H

#include <cstdint>
#include <vector>

// frames slots of the signal of the seed (speech_signal.h).
std::vector<uint8_t> speech_slots(uint32_t seed, int frames);

#endif
