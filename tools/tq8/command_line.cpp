// SPDX-License-Identifier: BSD-2-Clause
#include "command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_text.h"

namespace {

// Sorts a command's arguments into operands and options by the command table, converts option
// values, and reports what is wrong as an exit status. parse fills a Parsed with long option names
// and text values; parse_speech_options then reads the raw-layout ones from it through parse_int.
// A nonzero result means the message is already printed and the caller just returns it: 2 from
// usage_error, 1 from fail. A lone "-" is an operand, because is_option wants more than one
// character.
bool is_option(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

// Status 2: the command line is wrong. The message, then the command's
// usage line.
int usage_error(const char *command, const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n", message.c_str());
  print_usage(stderr, command ? find_command_text(command) : nullptr);
  return 2;
}

int fail(const std::string &message) {
  std::fprintf(stderr, "tq8: %s\n", message.c_str());
  return 1;
}

int help_of(const char *command) {
  const CommandText *c = command ? find_command_text(command) : nullptr;
  if (!(c ? print_command_help(stdout, *c) : print_help(stdout)))
    return fail(std::string("cannot write standard output: ") +
                (errno ? std::strerror(errno) : "write error"));
  return 0;
}

bool parse_float(const char *text, float *value) {
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  // The whole text must be a number: an empty text, "1.5x", "inf" and "nan" are refused, and
  // *value then keeps its old content.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
  *value = static_cast<float>(v);
  return true;
}

bool parse_int(const char *text, long low, long high, int32_t *value) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  // Base 10 reads "010" as ten and stops at the x of "0x10", which is refused. The bounds are
  // inclusive and have to fit in 32 bits, since the result is narrowed after this test.
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

int parse(const char *command, const std::vector<std::string> &args, Parsed *p) {
  const CommandText *text = find_command_text(command);
  bool operandsOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (operandsOnly || !is_option(a)) {
      p->operands.push_back(a);
      continue;
    }
    // Tested before the table lookup, because "--" itself passes is_option.
    if (a == "--") {
      operandsOnly = true;
      continue;
    }
    // --name=value gives the value in the same argument.
    size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    // For "--warp=1.2" equals is 6 and name is "--warp"; without a split, npos makes name the
    // whole argument. Short options are not split, so "-q=1" is looked up as it stands.
    std::string name = a.substr(0, equals);
    const OptionText *option = nullptr;
    // An unknown command has no table, so its options all end up as unknown.
    for (size_t k = 0; text && k < text->optionCount; ++k) {
      const OptionText &o = text->options[k];
      if (name == o.name || (o.shortName && name == o.shortName)) option = &o;
    }
    if (!option) return usage_error(command, "unknown option " + name + " for " + command);
    std::string value;
    if (!option->value && equals != std::string::npos)
      return usage_error(command, name + " takes no value");
    if (option->value && equals != std::string::npos) {
      // "--name=" gives an empty value, which counts as given.
      value = a.substr(equals + 1);
    } else if (option->value) {
      if (i + 1 >= args.size())
        return usage_error(command, name + " needs a value (" + option->value + ")");
      // Takes the next argument whatever it looks like, so a value may start with a dash, as in
      // "--warp -1".
      value = args[++i];
    }
    // Options are handed on by their long names, whichever form was given.
    if (option->name == std::string(kHelpOption))
      p->help = true;
    else
      p->options.push_back({option->name, value});
  }
  return 0;
}

// Options it does not know are passed over for the caller to handle. When one is repeated the last
// wins, and layout fields without an option keep the values they came with.
int parse_speech_options(const char *command, const Parsed &p, RawLayout *raw, bool *quiet) {
  for (const auto &o : p.options) {
    const char *v = o.second.c_str();
    if (o.first == "--raw-rate") {
      if (!parse_int(v, kMinInputRate, kMaxInputRate, &raw->rate))
        return usage_error(
            command, "raw rate '" + o.second + "' is not a whole number of Hz from " +
                         std::to_string(kMinInputRate) + " to " + std::to_string(kMaxInputRate));
      // One raw option is enough to set the flag, whichever of the three it is.
      raw->forced = true;
    } else if (o.first == "--raw-channels") {
      if (!parse_int(v, 1, 256, &raw->channels))
        return usage_error(command,
                           "raw channels '" + o.second + "' is not a whole number from 1 to 256");
      raw->forced = true;
    } else if (o.first == "--raw-format") {
      if (!parse_raw_format(v, &raw->format))
        return usage_error(command, "raw format '" + o.second +
                                        "' is not s16le, s16be, s24le, s32le, u8 or f32le");
      raw->forced = true;
    } else if (o.first == "--quiet" && quiet) {
      *quiet = true;
    }
  }
  return 0;
}
