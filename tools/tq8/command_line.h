// SPDX-License-Identifier: BSD-2-Clause
// Reading a tq8 command line against the table of its commands and
// options, and the messages of a wrong one.
#ifndef TQ8_TOOL_COMMAND_LINE_H
#define TQ8_TOOL_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "speech_input.h"

// The operands and options (with their values) of one command.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::pair<std::string, std::string>> options;
  bool help = false;
};

// Reads args against the command's options. Returns 0, or the exit status
// of a usage error it has reported.
int parse(const char *command, const std::vector<std::string> &args, Parsed *p);
// The raw layout of encode and trace, and --quiet; 0 or a usage error's status.
int parse_speech_options(const char *command, const Parsed &p, RawLayout *raw, bool *quiet);

bool parse_float(const char *text, float *value);
bool parse_int(const char *text, long low, long high, int32_t *value);

// Status 2: the message, then the command's usage line (tq8's for null).
int usage_error(const char *command, const std::string &message);
// Status 1: the message.
int fail(const std::string &message);
// Prints the help of a command (all of it for null): status 0, or 1 when
// standard output cannot take it.
int help_of(const char *command);

#endif
