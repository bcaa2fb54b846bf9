// SPDX-License-Identifier: BSD-2-Clause
// The words of the tq8 command: one table of commands, their options and
// descriptions, from which both the --help texts and the manual page
// (tq8.1, written at build time) are made, so the two cannot drift apart.
#ifndef TQ8_TOOL_CLI_TEXT_H
#define TQ8_TOOL_CLI_TEXT_H

#include <cstdio>
#include <string>

struct OptionText {
  const char *name;         // "--warp"
  const char *shortName;    // "-q", or null
  const char *value;        // "F", or null for a flag
  const char *description;  // one paragraph
};

// The option every command has: its help.
extern const char kHelpOption[];

struct CommandText {
  const char *name;      // "encode"
  const char *operands;  // "INPUT OUTPUT.tqs"
  const char *description;
  const OptionText *options;
  size_t optionCount;
};

// The text of the command of that name, or null when there is none.
const CommandText *find_command_text(const char *name);
// The names of the commands other than help: "encode, decode, ...".
std::string command_names();

// The full help (every command, option, environment variable and exit
// status), one command's help, and the one-line usage of a command (or of
// tq8 for null) with a pointer to its help. Each returns false when the
// text could not be written.
bool print_help(FILE *out);
bool print_command_help(FILE *out, const CommandText &command);
bool print_usage(FILE *out, const CommandText *command);

// The manual page in man(7) format.
bool print_man_page(FILE *out, const char *version);

#endif
