// SPDX-License-Identifier: BSD-2-Clause
// The recorded English prompts (Debian's asterisk-core-sounds-en-wav), which
// the corpus tests code when the package is installed.
#ifndef TQ8_TESTS_RECORDED_PROMPTS_H
#define TQ8_TESTS_RECORDED_PROMPTS_H

#include <string>
#include <vector>

// The folder the package installs its prompts into.
extern const char kRecordedPromptDir[];

// The full paths of the folder's .wav files in name order; empty when the
// package is not installed.
std::vector<std::string> recorded_prompt_paths();

#endif
