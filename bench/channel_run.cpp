// tq8_channel_run IN.tqs OUT.tqs [--loss P[:B]] [--seed N] [--loss-pattern FILE]
//             [--ber P] [--conceal none|repeat] [--guard on|off]
// Passes the slots of a ".TQS" file through the lossy-channel simulator and
// the receiver's guard and concealment, and writes the slots to decode; the
// counts go to standard error. The guard is on by default when --ber is
// given, as in tq8 decode. For the loss measurement (bench/loss).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "channel.h"

namespace {

int fail(const char *message) {
  std::fprintf(stderr, "tq8_channel_run: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return fail("usage: tq8_channel_run IN.tqs OUT.tqs [--loss P[:B]] [--seed N] [--loss-pattern FILE] [--ber P] [--conceal none|repeat] [--guard on|off]");
  ChannelOptions options = channel_default_options();
  std::vector<uint8_t> pattern;
  int guard = -1;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return fail("an option without its value");
    std::string name = argv[i];
    const char *value = argv[i + 1];
    const char *error = nullptr;
    if (name == "--loss") {
      error = loss_spec_parse(value, &options);
    } else if (name == "--seed") {
      options.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (name == "--loss-pattern") {
      if (!loss_pattern_read(value, &pattern, &error)) return fail(error);
      options.lossPattern = pattern.data();
      options.patternCount = pattern.size();
    } else if (name == "--ber") {
      options.bitErrorPercent = std::strtod(value, nullptr);
    } else if (name == "--conceal") {
      if (!conceal_mode_parse(value, &options.conceal)) error = "--conceal takes none or repeat";
    } else if (name == "--guard") {
      guard = std::strcmp(value, "on") == 0 ? 1 : 0;
    } else {
      return fail("unknown option");
    }
    if (error != nullptr) return fail(error);
  }
  options.guard = guard >= 0 ? guard : (options.bitErrorPercent > 0 ? 1 : 0);
  SlotChannel channel;
  if (!channel_start(&channel, &options)) return fail(channel_check_options(&options));
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return fail("cannot read the input");
  std::vector<uint8_t> tqs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> out;
  channel_pass_all(&channel, tqs.data(), tqs.size(), &out);
  std::ofstream file(argv[2], std::ios::binary);
  file.write(reinterpret_cast<const char *>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) return fail("cannot write the output");
  const ChannelCounts &c = channel.counts;
  std::fprintf(stderr, "slots %llu lost %llu flipped %llu guarded %llu concealed %llu\n",
               static_cast<unsigned long long>(c.slots), static_cast<unsigned long long>(c.lost),
               static_cast<unsigned long long>(c.flippedBits),
               static_cast<unsigned long long>(c.guarded),
               static_cast<unsigned long long>(c.concealed));
  return 0;
}
