// SPDX-License-Identifier: BSD-2-Clause
// tq8: encode, decode and inspect TQ8 speech files through the plug-in.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_text.h"
#include "codec_client.h"
#include "command_line.h"
#include "commands.h"
#include "input_file.h"
#include "output_file.h"
#include "platform.h"
#include "tq8/version.h"

#include <tq8/lbc.h>
#include <tq8client/channel_setup.h>
#include <tq8client/coded_info.h>

namespace {

// A bound of the warp range as the user types it: 0.2, 5.0.
std::string warp_text(float bound) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bound));
  return text;
}

// --format, --tag, --frames-per-packet and --page-seconds of a command
// that writes a coded file; 0 or a usage error's status.
int parse_coded_output_options(const char *command, const Parsed &p, CodedOutputOptions *coded) {
  // Options apply in the order given: a later one replaces an earlier one, except that tags add
  // up. Names not handled here are passed over for the command's own code.
  for (const auto &o : p.options) {
    const char *v = o.second.c_str();
    if (o.first == "--format") {
      coded->format = coded_kind_parse(v);
      // The word tq8 is refused here whatever coded_kind_parse makes of it, so that only ogg and
      // tqs remain.
      if (coded->format == CODED_KIND_UNKNOWN || o.second == "tq8")
        return usage_error(command, "format '" + o.second + "' is not ogg or tqs");
    } else if (o.first == "--tag") {
      if (const char *fault = tag_fault(o.second))
        return usage_error(command, "tag '" + o.second + "': " + fault);
      coded->tags.push_back(o.second);
    } else if (o.first == "--frames-per-packet") {
      int32_t n = 0;
      if (!parse_int(v, 1, TQ8_OGG_MAX_FRAMES_PER_PACKET, &n))
        return usage_error(command, "frames per packet '" + o.second +
                                        "' is not a whole number from 1 to " +
                                        std::to_string(TQ8_OGG_MAX_FRAMES_PER_PACKET));
      coded->framesPerPacket = static_cast<uint32_t>(n);
    } else if (o.first == "--page-seconds") {
      float seconds = 0;
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!parse_float(v, &seconds) || !(seconds > 0 && seconds <= 3600))
        return usage_error(command,
                           "page seconds '" + o.second + "' is not a number above 0 up to 3600");
      // Seconds become whole frames. With 8000 samples a second and, say, 200 to a frame, 1.5 s
      // would give 60.
      double frames =
          std::round(static_cast<double>(seconds) * LBC_SAMPLE_RATE / LBC_FRAME_SAMPLES);
      // A duration that rounds to no frames still gets one per page.
      coded->framesPerPage = static_cast<uint32_t>(std::max(frames, 1.0));
    }
  }
  // Catches only an explicit --format tqs. A kind that follows from the output's name is checked
  // by the callers, which know the operand.
  bool tqs = coded->format == CODED_KIND_TQS;
  if (tqs && !coded->tags.empty())
    return usage_error(command, "--tag needs an Ogg TQ8 output: a .TQS file has no tags");
  return 0;
}

int cmd_encode(const std::vector<std::string> &args, const char *argv0) {
  Parsed p;
  if (int status = parse("encode", args, &p)) return status;
  // Help is answered before the option values are examined below.
  if (p.help) return help_of("encode");
  EncodeOptions options;
  if (int status = parse_speech_options("encode", p, &options.raw, &options.quiet)) return status;
  if (int status = parse_coded_output_options("encode", p, &options.coded)) return status;
  if (p.operands.size() != 2) return usage_error("encode", "encode takes INPUT and OUTPUT");
  // Settled before any file is opened. An output such as talk.tqs, or standard output without
  // --format ogg, comes out as .TQS and cannot carry the tags.
  if (!options.coded.tags.empty() &&
      coded_output_kind(p.operands[1], options.coded) != CODED_KIND_OGG)
    return usage_error("encode", "--tag needs an Ogg TQ8 output (.tq8, or --format ogg)");
  RunSummary summary;
  std::string error;
  if (!encode_file(argv0, p.operands[0], p.operands[1], options, &summary, &error))
    return fail(error);
  return 0;
}

int cmd_decode(const std::vector<std::string> &args, const char *argv0) {
  Parsed p;
  if (int status = parse("decode", args, &p)) return status;
  if (p.help) return help_of("decode");
  DecodeOptions options;
  // Held apart from the channel options until the loop is done, because the default depends on a
  // bit error rate that may come later on the command line.
  GuardSetting guard = GUARD_DEFAULT;  // --guard
  for (const auto &o : p.options) {
    const char *v = o.second.c_str();
    if (o.first == "--warp") {
      if (!parse_float(v, &options.decoder.warp))
        return usage_error("decode", "warp factor '" + o.second + "' is not a number");
      // The negated range also refuses NaN.
      if (!(options.decoder.warp >= LBC_MIN_WARP && options.decoder.warp <= LBC_MAX_WARP))
        return usage_error("decode", "warp factor '" + o.second + "' is out of range: give " +
                                         warp_text(LBC_MIN_WARP) + " to " +
                                         warp_text(LBC_MAX_WARP));
    } else if (o.first == "--comfort-noise") {
      if (!parse_int(v, 0, 1000000, &options.decoder.comfortFrames))
        return usage_error("decode", "comfort-noise frames '" + o.second +
                                         "' is not a whole number from 0 to 1000000");
    } else if (o.first == "--enhance") {
      options.decoder.enhance = true;
    } else if (o.first == "--quiet") {
      options.quiet = true;
    } else if (o.first == "--loss") {
      if (const char *fault = loss_option_parse(v, &options.channel))
        return usage_error("decode", "loss '" + o.second + "': " + fault);
      options.simulate = true;
    } else if (o.first == "--seed") {
      char *end = nullptr;
      // strtoull reports overflow through errno and leaves it alone on success, so an old value
      // must be cleared first.
      errno = 0;
      unsigned long long seed = std::strtoull(v, &end, 10);
      // end == v catches text without digits, and *end catches trailing text. The minus needs its
      // own test because strtoull negates in unsigned arithmetic: -18446744073709551615 would come
      // back as 1.
      if (errno != 0 || end == v || *end != '\0' || v[0] == '-' || seed > 0xFFFFFFFFull)
        return usage_error("decode",
                           "seed '" + o.second + "' is not a whole number from 0 to 4294967295");
      // A seed alone does not switch the channel on, nor does --conceal; one of --loss,
      // --loss-pattern, --ber or --guard must do that.
      options.channel.seed = static_cast<uint32_t>(seed);
    } else if (o.first == "--loss-pattern") {
      // Only the name is kept here; the pattern is left to decode_file.
      options.lossPattern = o.second;
      options.simulate = true;
    } else if (o.first == "--ber") {
      char *end = nullptr;
      double ber = std::strtod(v, &end);
      if (end == v || *end != '\0' || !(ber >= 0 && ber <= 100))
        return usage_error("decode",
                           "bit error rate '" + o.second + "' is not a number from 0 to 100");
      // Kept in percent, so 1 means one bit in a hundred. Giving 0 still sends the slots through
      // the channel.
      options.channel.bitErrorPercent = ber;
      options.simulate = true;
    } else if (o.first == "--conceal") {
      if (!conceal_mode_parse(v, &options.channel.conceal))
        return usage_error("decode", "concealment '" + o.second + "' is not none or repeat");
    } else if (o.first == "--guard") {
      if (o.second != "on" && o.second != "off")
        return usage_error("decode", "guard '" + o.second + "' is not on or off");
      guard = o.second == "on" ? GUARD_ON : GUARD_OFF;
      options.simulate = true;
    }
  }
  // Goes by the options' names and not by their values, so their order does not matter and an
  // empty pattern name still counts as given.
  bool loss = false, pattern = false;
  for (const auto &o : p.options) {
    loss = loss || o.first == "--loss";
    pattern = pattern || o.first == "--loss-pattern";
  }
  if (loss && pattern)
    return usage_error(
        "decode",
        "--loss and --loss-pattern cannot be given together: a pattern replaces the loss model");
  // Needs both the final bit error rate and the --guard setting, and must come before the check
  // below, which sees the finished options.
  options.channel.guard = channel_guard_on(options.channel.bitErrorPercent, guard) ? 1 : 0;
  if (const char *fault = channel_check_options(&options.channel))
    return usage_error("decode", fault);
  if (p.operands.size() != 2) return usage_error("decode", "decode takes INPUT.tqs and OUTPUT");
  std::string error;
  RunSummary summary;
  if (!decode_file(argv0, p.operands[0], p.operands[1], options, &summary, &error))
    return fail(error);
  return 0;
}

int cmd_convert(const std::vector<std::string> &args, const char *) {
  Parsed p;
  if (int status = parse("convert", args, &p)) return status;
  if (p.help) return help_of("convert");
  ConvertOptions options;
  if (int status = parse_coded_output_options("convert", p, &options.coded)) return status;
  for (const auto &o : p.options) {
    // The coded output options were dealt with above, so only this switch is left to look for.
    options.allowLoss = options.allowLoss || o.first == "--allow-loss";
  }
  if (p.operands.size() != 2) return usage_error("convert", "convert takes INPUT and OUTPUT");
  if (!options.coded.tags.empty() &&
      coded_output_kind(p.operands[1], options.coded) != CODED_KIND_OGG)
    return usage_error("convert", "--tag needs an Ogg TQ8 output (.tq8, or --format ogg)");
  std::string error;
  if (!convert_coded_file(p.operands[0], p.operands[1], options, &error)) return fail(error);
  return 0;
}

int cmd_info(const std::vector<std::string> &args, const char *) {
  Parsed p;
  if (int status = parse("info", args, &p)) return status;
  if (p.help) return help_of("info");
  bool json = false;
  for (const auto &o : p.options) json = json || o.first == "--json";
  if (p.operands.empty()) return usage_error("info", "info takes one or more INPUT.tqs");
  // A bad input does not stop the rest: the others are still shown, and the failure is kept as the
  // status of the whole run.
  int status = 0;
  for (const std::string &name : p.operands) {
    ByteInput in;
    std::string error;
    CodedInfoReader reader;
    bool ok = coded_input_open(name, "inspect", &in, &error);
    // Tells whether the reader has to be closed, which ok cannot do once a later step has cleared
    // it.
    bool opened = ok && coded_info_open(&reader) == CODED_OK;
    if (ok && !opened) error = "out of memory";
    ok = opened;
    uint8_t buffer[65536];
    // n starts at 1 only to enter the loop. A file of 100000 bytes is read as 65536, 34464 and 0:
    // two calls of coded_info_add, then coded_info_end on the empty read, which also ends the
    // loop.
    for (size_t n = 1; ok && n > 0;) {
      ok = byte_input_read(&in, buffer, sizeof buffer, &n, &error);
      // After a failed read the reader is not called, and CODED_OK keeps the read's own message
      // from being replaced below.
      CodedStatus s = !ok     ? CODED_OK
                      : n > 0 ? coded_info_add(&reader, buffer, n)
                              : coded_info_end(&reader);
      if (ok && s != CODED_OK) {
        error = "cannot inspect " + in.name + ": " + coded_reader_error_text(&reader.reader);
        ok = false;
      }
    }
    // Reached after a failed open as well; byte_input_close passes over a descriptor below 0.
    byte_input_close(&in);
    if (ok) {
      std::string shown = name == "-" ? "standard input" : name;
      ok = write_stdout_text(
          json ? coded_info_json(reader.info, shown) : coded_info_text(reader.info, shown), &error);
      if (!ok) {
        // When standard output fails, later reports could not be shown either, so the command ends
        // here. The return skips the close below, hence this one.
        coded_info_close(&reader);
        return fail(error);
      }
    }
    // Comes after the report, which still reads reader.info.
    if (opened) coded_info_close(&reader);
    if (!ok) status = fail(error);
  }
  return status;
}

int cmd_version(const char *argv0) {
  CodecClient client;
  std::string error;
  std::string text = std::string("tq8 ") + TQ8_VERSION_STRING + "\n";
  // A plug-in that is not found is part of the answer and not a failure: the reason is printed and
  // the status stays 0.
  bool found = codec_client_open(&client, argv0, &error);
  text += found ? "plug-in " + client.path + "\n" : "plug-in not found: " + error + "\n";
  if (found) codec_client_close(&client);
  if (!write_stdout_text(text, &error)) return fail(error);
  return 0;
}

int cmd_help(const std::vector<std::string> &args, const char *) {
  if (args.empty()) return help_of(nullptr);
  // The count is tested first, so the lookup sees exactly one name.
  if (args.size() > 1 || !find_command_text(args[0].c_str()))
    return usage_error("help", "help takes one COMMAND, one of " + command_names());
  return help_of(args[0].c_str());
}

// The commands by the names their texts (cli_text.cpp) give them.
const struct {
  const char *name;
  // One signature for all rows lets main call any of them alike; commands with no use for argv0
  // leave it unnamed.
  int (*run)(const std::vector<std::string> &args, const char *argv0);
} kCommandRuns[] = {
    {"encode", cmd_encode}, {"decode", cmd_decode}, {"convert", cmd_convert}, {"info", cmd_info},
    {"trace", cmd_trace},   {"demo", cmd_demo},     {"help", cmd_help},
};

}  // namespace

int main(int argc, char **argv) {
  set_up_standard_streams();
  std::vector<std::string> arguments;
  std::string error;
  if (!program_arguments(argc, argv, &arguments, &error)) return usage_error(nullptr, error);
  // Guards the accesses below: with exactly two arguments, begin() + 2 equals end() and args is
  // empty.
  if (arguments.size() < 2) return usage_error(nullptr, "no command given");
  std::string command = arguments[1];
  std::vector<std::string> args(arguments.begin() + 2, arguments.end());
  // These two options count only as the first word; after a command they go to that command with
  // its other arguments.
  if (command == "--help" || command == "-h") return help_of(nullptr);
  if (command == "--version") return cmd_version(argv[0]);
  // A new command needs only a row in kCommandRuns to be found here, though its help also needs a
  // text that find_command_text knows.
  for (const auto &c : kCommandRuns)
    if (command == c.name) return c.run(args, argv[0]);
  return usage_error(nullptr, "unknown command '" + command + "'");
}
