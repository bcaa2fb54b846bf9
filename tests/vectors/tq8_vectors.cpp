// tq8-vectors: makes and decodes the Ogg TQ8 test vectors with the
// container library and the codec core alone, independently of the tools.
//
//   tq8-vectors wrap [--packet N] [--page N] [--short K] IN.tqs OUT.tq8
//       The slots of IN.tqs as an Ogg TQ8 stream, N frames a packet and a
//       page closed at N frames (the writer's defaults otherwise). The
//       stated length is every decoded sample after the pre-skip, less K
//       (0..179) so that the stream ends inside its last frame.
//   tq8-vectors decode IN.tq8 OUT.raw
//       Decodes as a player does: every frame handed out by the reader, a
//       slot made by lbc_conceal_slot for each lost one, the first pre-skip
//       samples dropped and the output cut at the stated length (all of it
//       when a truncated stream states none). 16-bit little-endian samples.
//       What the reader counted goes to standard error.
//   tq8-vectors classes IN.tqs
//       Frames of each class and the range of gain indices.
//
// Exit status 0, 1 on failure, 2 for a wrong command line.
#include <tq8/lbc.h>
#include <tq8container/ogg_tq8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool read_file(const char *name, std::vector<uint8_t> *bytes) {
  FILE *f = std::fopen(name, "rb");
  if (!f) {
    std::fprintf(stderr, "tq8-vectors: cannot open %s\n", name);
    return false;
  }
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0)
    bytes->insert(bytes->end(), block, block + got);
  std::fclose(f);
  return true;
}

bool write_file(const char *name, const void *data, size_t size) {
  FILE *f = std::fopen(name, "wb");
  if (!f) {
    std::fprintf(stderr, "tq8-vectors: cannot write %s\n", name);
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "tq8-vectors: cannot write %s\n", name);
  return ok;
}

int append(void *user, const uint8_t *data, size_t size) {
  static_cast<std::vector<uint8_t> *>(user)->insert(
      static_cast<std::vector<uint8_t> *>(user)->end(), data, data + size);
  return 0;
}

bool parse_count(const char *text, uint32_t low, uint32_t high, uint32_t *value) {
  char *end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

int wrap(int argc, char **argv) {
  Tq8OggWriterOptions options;
  tq8_ogg_writer_options_default(&options);
  uint32_t shortBy = 0;
  int i = 0;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    bool ok = false;
    if (std::strcmp(argv[i], "--packet") == 0)
      ok = parse_count(argv[i + 1], 1, TQ8_OGG_MAX_FRAMES_PER_PACKET, &options.framesPerPacket);
    else if (std::strcmp(argv[i], "--page") == 0)
      ok = parse_count(argv[i + 1], 1, UINT32_MAX, &options.framesPerPage);
    else if (std::strcmp(argv[i], "--short") == 0)
      ok = parse_count(argv[i + 1], 0, LBC_FRAME_SAMPLES - 1, &shortBy);
    if (!ok) return 2;
  }
  if (argc - i != 2) return 2;
  std::vector<uint8_t> slots, out;
  if (!read_file(argv[i], &slots)) return 1;
  size_t frames = slots.size() / LBC_SLOT_BYTES;
  Tq8OggWriter *writer = nullptr;
  Tq8cStatus s = tq8_ogg_writer_create(&writer, &options, append, &out);
  if (s == TQ8C_OK) s = tq8_ogg_writer_write(writer, slots.data(), frames);
  uint64_t decoded = static_cast<uint64_t>(frames) * LBC_FRAME_SAMPLES;
  if (s == TQ8C_OK) s = tq8_ogg_writer_finish(writer, decoded - options.preSkip - shortBy);
  tq8_ogg_writer_destroy(&writer);
  if (s != TQ8C_OK) {
    std::fprintf(stderr, "tq8-vectors: %s: %s\n", argv[i], tq8c_status_text(s));
    return 1;
  }
  return write_file(argv[i + 1], out.data(), out.size()) ? 0 : 1;
}

// Runs one slot through the decoder, with the calls before it that take no
// input (none at warp 1, which the vectors use).
bool decode_one(LbcHandle *decoder, const uint8_t *slot, std::vector<int16_t> *pcm) {
  for (;;) {
    int16_t frame[LBC_FRAME_SAMPLES];
    uint16_t count = 0;
    uint8_t consumed = 0;
    if (lbc_decode_slot(decoder, slot, frame, &count, &consumed) != LBC_OK) return false;
    pcm->insert(pcm->end(), frame, frame + count);
    if (consumed) return true;
  }
}

// The calls after the last slot that take no input: the rest of its stretch.
void play_out(LbcHandle *decoder, std::vector<int16_t> *pcm) {
  uint8_t need = 1;
  while (lbc_needs_input(decoder, &need) == LBC_OK && !need) {
    int16_t frame[LBC_FRAME_SAMPLES];
    uint16_t count = 0;
    uint8_t consumed = 0;
    if (lbc_decode_slot(decoder, nullptr, frame, &count, &consumed) != LBC_OK) return;
    pcm->insert(pcm->end(), frame, frame + count);
  }
}

int decode(int argc, char **argv) {
  if (argc != 2) return 2;
  std::vector<uint8_t> file;
  if (!read_file(argv[0], &file)) return 1;
  Tq8OggReader *reader = nullptr;
  LbcHandle *decoder = nullptr;
  if (tq8_ogg_reader_create(&reader) != TQ8C_OK || lbc_decoder_create(&decoder) != LBC_OK) {
    std::fprintf(stderr, "tq8-vectors: out of memory\n");
    return 1;
  }
  tq8_ogg_reader_feed(reader, file.data(), file.size());
  tq8_ogg_reader_end_input(reader);

  // The last good slot, from which lost ones are concealed; silence before
  // the first.
  uint8_t previous[LBC_SLOT_BYTES] = {LBC_CLASS_SILENT};
  std::vector<int16_t> pcm;
  Tq8OggChunk chunk;
  Tq8cStatus s;
  bool ok = true;
  while (ok && ((s = tq8_ogg_reader_read(reader, &chunk)) == TQ8C_OK || s == TQ8C_HEADERS)) {
    if (s == TQ8C_HEADERS) continue;
    for (uint64_t k = 1; ok && k <= chunk.lostBefore; ++k) {
      uint8_t concealed[LBC_SLOT_BYTES];
      lbc_conceal_slot(previous, static_cast<uint32_t>(k), concealed);
      ok = decode_one(decoder, concealed, &pcm);
    }
    for (size_t j = 0; ok && j < chunk.count; ++j) {
      const uint8_t *slot = chunk.slots + j * LBC_SLOT_BYTES;
      ok = decode_one(decoder, slot, &pcm);
      std::memcpy(previous, slot, LBC_SLOT_BYTES);
    }
  }
  Tq8OggInfo info{};
  Tq8OggCounters counters{};
  uint64_t length = 0;
  if (ok && (s == TQ8C_END || s == TQ8C_W_TRUNCATED)) {
    play_out(decoder, &pcm);
    tq8_ogg_reader_info(reader, &info);
    tq8_ogg_reader_counters(reader, &counters);
    size_t skip = info.preSkip < pcm.size() ? info.preSkip : pcm.size();
    length = pcm.size() - skip;
    uint64_t stated = 0;
    if (s == TQ8C_END && tq8_ogg_reader_length(reader, &stated) == TQ8C_OK && stated < length)
      length = stated;
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(skip));
    pcm.resize(static_cast<size_t>(length));
  } else if (ok) {
    std::fprintf(stderr, "tq8-vectors: %s: %s\n", argv[0], tq8c_status_text(s));
    ok = false;
  }
  tq8_ogg_reader_destroy(&reader);
  lbc_decoder_destroy(&decoder);
  if (!ok) return 1;
  std::fprintf(stderr,
               "%s: %s, %llu frames read, %llu lost, %llu damaged regions, %llu samples after "
               "pre-skip %u\n",
               argv[0], s == TQ8C_END ? "complete" : "truncated",
               static_cast<unsigned long long>(counters.framesRead),
               static_cast<unsigned long long>(counters.framesLost),
               static_cast<unsigned long long>(counters.damagedRegions),
               static_cast<unsigned long long>(length), info.preSkip);
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t k = 0; k < pcm.size(); ++k) {
    bytes[2 * k] = static_cast<uint8_t>(pcm[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<uint8_t>((static_cast<uint16_t>(pcm[k]) >> 8) & 0xFF);
  }
  return write_file(argv[1], bytes.data(), bytes.size()) ? 0 : 1;
}

int classes(int argc, char **argv) {
  if (argc != 1) return 2;
  std::vector<uint8_t> slots;
  if (!read_file(argv[0], &slots)) return 1;
  size_t count[4] = {0, 0, 0, 0};
  int lowGain = 99, highGain = -1;
  for (size_t k = 0; k + LBC_SLOT_BYTES <= slots.size(); k += LBC_SLOT_BYTES) {
    ++count[lbc_frame_class(&slots[k])];
    int16_t gain = -1;
    lbc_frame_gain_index(&slots[k], &gain);
    if (gain < 0) continue;
    if (gain < lowGain) lowGain = gain;
    if (gain > highGain) highGain = gain;
  }
  for (int c = 0; c < 4; ++c) std::printf("%s %zu ", lbc_class_name(c), count[c]);
  if (highGain < 0)
    std::printf("gain none\n");
  else
    std::printf("gain %d..%d\n", lowGain, highGain);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int status = 2;
  if (argc >= 2 && std::strcmp(argv[1], "wrap") == 0) status = wrap(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "decode") == 0) status = decode(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "classes") == 0) status = classes(argc - 2, argv + 2);
  if (status == 2)
    std::fprintf(stderr,
                 "usage: tq8-vectors wrap [--packet N] [--page N] [--short K] IN.tqs OUT.tq8\n"
                 "       tq8-vectors decode IN.tq8 OUT.raw\n"
                 "       tq8-vectors classes IN.tqs\n");
  return status;
}
