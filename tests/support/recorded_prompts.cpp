// SPDX-License-Identifier: BSD-2-Clause
#include "recorded_prompts.h"

#include <dirent.h>

#include <algorithm>

// Scans the folder afresh on each call, filtering and sorting bare names before prefixing the
// folder.
const char kRecordedPromptDir[] = "/usr/share/asterisk/sounds/en";

std::vector<std::string> recorded_prompt_paths() {
  std::vector<std::string> names;
  if (DIR *d = opendir(kRecordedPromptDir)) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // Without the size test, a name such as "." would wrap the start position and make compare
      // throw.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  for (std::string &n : names) n = std::string(kRecordedPromptDir) + "/" + n;
  return names;
}
