// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/coded_info.h>

#include <cstdio>

#include <tq8/lbc.h>

namespace {

// Reads what the reader has; CODED_OK when it wants more bytes or ended.
CodedStatus drain(CodedInfoReader *r) {
  CodedInfo &info = r->info;
  for (;;) {
    // The chunk's slots belong to the reader, so they are added to the totals before the next
    // read.
    CodedChunk chunk;
    CodedStatus s = coded_reader_read(&r->reader, &chunk);
    if (s == CODED_NEED_DATA) return CODED_OK;
    if (s == CODED_END) {
      // The leftover bytes of a partial last slot were not handed out as a chunk. They are taken
      // from the reader's buffer, so that the slot totals cover the whole file.
      if (r->reader.kind == CODED_KIND_TQS && r->reader.counts.trailingBytes > 0)
        tqs_info_add(&info.slots, r->reader.held + r->reader.heldRead,
                     static_cast<size_t>(r->reader.counts.trailingBytes));
      return CODED_OK;
    }
    if (s == CODED_HEADERS) {
      info.kind = r->reader.kind;
      // False for a slot file, whose vendor and tags therefore stay empty.
      if (coded_reader_ogg_info(&r->reader, &info.ogg)) {
        const char *vendor = coded_reader_vendor(&r->reader);
        info.vendor = vendor ? vendor : "";
        for (size_t t = 0; t < coded_reader_tag_count(&r->reader); ++t)
          info.tags.push_back(coded_reader_tag(&r->reader, t));
      }
      continue;
    }
    if (s != CODED_OK) return s;
    // Frames lost before the chunk add nothing here; they reach the report through the reader's
    // counters.
    tqs_info_add(&info.slots, chunk.slots, chunk.count * LBC_SLOT_BYTES);
  }
}

// The pattern must take exactly one double. Text beyond 63 characters would be cut.
std::string number(const char *pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string count(uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); }

}  // namespace

CodedStatus coded_info_open(CodedInfoReader *r) {
  r->info = CodedInfo{};
  return coded_reader_open(&r->reader);
}

// Drains after every feed, so the file can be given in pieces of any size and little of it is held
// at a time.
CodedStatus coded_info_add(CodedInfoReader *r, const uint8_t *bytes, size_t size) {
  CodedStatus s = coded_reader_feed(&r->reader, bytes, size);
  return s != CODED_OK ? s : drain(r);
}

// The totals are final only after the last drain, which may also be what first tells the kind of a
// very short file. On a failure the fields below are not filled in.
CodedStatus coded_info_end(CodedInfoReader *r) {
  coded_reader_end_input(&r->reader);
  CodedStatus s = drain(r);
  if (s != CODED_OK) return s;
  CodedInfo &info = r->info;
  info.kind = r->reader.kind;
  info.counts = r->reader.counts;
  // TQ8_OGG_LENGTH_ALL states no definite number of samples, so it is treated as an unknown
  // length.
  info.lengthKnown = r->reader.lengthKnown && r->reader.length != TQ8_OGG_LENGTH_ALL;
  info.length = info.lengthKnown ? r->reader.length : 0;
  if (info.kind == CODED_KIND_OGG) {
    // The slot bytes a .TQS file of these frames would hold, so that the
    // averages and rates come out as for slots; the file's own size is
    // counted apart.
    info.slots.bytes = static_cast<int64_t>(info.slots.frames) * LBC_SLOT_BYTES;
  }
  // Comes after the slot bytes are set above, because the averages are worked out from them.
  tqs_info_end(&info.slots);
  // A stated length gives the exact time, such as 16000 samples at 8000 Hz for 2 s; without one
  // the time follows from the frames.
  info.seconds =
      info.lengthKnown ? static_cast<double>(info.length) / LBC_SAMPLE_RATE : info.slots.seconds;
  // An empty stream would divide by zero. The rate covers the whole file with its container, so
  // 3000 bytes in 2 s give 12000 bit/s.
  if (info.seconds > 0)
    info.fileBitRate = static_cast<double>(info.counts.bytes) * 8.0 / info.seconds;
  return CODED_OK;
}

void coded_info_close(CodedInfoReader *r) { coded_reader_close(&r->reader); }

std::string coded_info_text(const CodedInfo &info, const std::string &name) {
  if (info.kind != CODED_KIND_OGG) return tqs_info_text(info.slots, name);
  const TqsInfo &t = info.slots;
  std::string out = name + ": Ogg TQ8, " + count(static_cast<uint64_t>(t.frames)) + " frames, " +
                    number("%.3f s", info.seconds);
  out += info.lengthKnown ? " (" + count(info.length) + " samples at 8000 Hz)\n"
                          : " (no stated length)\n";
  out += "  vendor: " + info.vendor + "\n";
  for (const std::string &tag : info.tags) out += "  tag: " + tag + "\n";
  for (int c = 0; c < 4; ++c) {
    // 25 of 200 frames show as 12.5 %; with no frames each class shows 0.
    double share =
        t.frames ? 100.0 * static_cast<double>(t.classes[c]) / static_cast<double>(t.frames) : 0;
    char line[96];
    std::snprintf(line, sizeof line, "  %-8s %8lld  (%5.1f %%)\n", lbc_class_name(c),
                  static_cast<long long>(t.classes[c]), share);
    out += line;
  }
  out += number("  average %.2f bits per frame", t.averageFrameBits) +
         number(", %.1f bit/s coded", t.bitRate) +
         number("; %.1f bit/s in the file", info.fileBitRate) + " (" + count(info.counts.bytes) +
         " bytes)\n";
  out += "  pre-skip " + count(info.ogg.preSkip) + " samples, input rate " +
         (info.ogg.inputRate ? count(info.ogg.inputRate) + " Hz" : std::string("unknown")) +
         ", mapping version " + count(info.ogg.version) + "\n";
  if (info.counts.damagedRegions || info.counts.lost || info.counts.garbledPackets)
    out += "  warning: " + count(info.counts.damagedRegions) +
           (info.counts.damagedRegions == 1 ? " damaged page" : " damaged pages") + " skipped, " +
           count(info.counts.lost) + " frames lost (concealed when decoded)\n";
  if (info.counts.truncated)
    out += "  warning: the file is cut short (" + count(info.counts.unchecked) +
           " frames of its last page unchecked)\n";
  return out;
}

// Slot files go to tqs_info_json, so the two kinds do not share one set of keys.
std::string coded_info_json(const CodedInfo &info, const std::string &name) {
  if (info.kind != CODED_KIND_OGG) return tqs_info_json(info.slots, name);
  const TqsInfo &t = info.slots;
  std::string tags;
  for (const std::string &tag : info.tags) tags += (tags.empty() ? "" : ", ") + json_string(tag);
  // Only numbers and fixed words go into this buffer. The name, vendor and tags can be of any
  // length and need escaping, so they pass through json_string and are joined on outside it.
  char text[640];
  std::snprintf(text, sizeof text,
                "\"container\": \"ogg\", \"frames\": %lld, \"seconds\": %.4f, \"samples\": %s, "
                "\"classes\": [%lld, %lld, %lld, %lld], \"frame_bits\": %.4f, \"bit_rate\": %.3f, "
                "\"file_bit_rate\": %.3f, \"bytes\": %llu, \"pre_skip\": %u, \"input_rate\": %u, "
                "\"lost_frames\": %llu, \"damaged_pages\": %llu, \"truncated\": %s, ",
                static_cast<long long>(t.frames), info.seconds,
                info.lengthKnown ? count(info.length).c_str() : "null",
                static_cast<long long>(t.classes[0]), static_cast<long long>(t.classes[1]),
                static_cast<long long>(t.classes[2]), static_cast<long long>(t.classes[3]),
                t.averageFrameBits, t.bitRate, info.fileBitRate,
                static_cast<unsigned long long>(info.counts.bytes), info.ogg.preSkip,
                info.ogg.inputRate, static_cast<unsigned long long>(info.counts.lost),
                static_cast<unsigned long long>(info.counts.damagedRegions),
                info.counts.truncated ? "true" : "false");
  return "{\"file\": " + json_string(name) + ", " + text +
         "\"vendor\": " + json_string(info.vendor) + ", \"tags\": [" + tags + "]}\n";
}

// An empty result means there is nothing to warn of, so callers can test for that. Lost frames
// decide: damaged pages without any give no warning here.
std::string coded_loss_warning(const CodedCounters &c) {
  if (c.lost == 0) return "";
  return std::to_string(c.lost) + (c.lost == 1 ? " frame" : " frames") + " lost in " +
         std::to_string(c.damagedRegions) +
         (c.damagedRegions == 1 ? " damaged page" : " damaged pages") + ", concealed";
}

// Like coded_loss_warning, gives an empty string when there is nothing to report.
std::string coded_cut_warning(const CodedCounters &c) {
  if (!c.truncated) return "";
  return "cut short: read up to its last whole frame (" + std::to_string(c.unchecked) +
         " frames of its last page unchecked)";
}
