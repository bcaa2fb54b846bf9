// SPDX-License-Identifier: BSD-2-Clause
// The probe's first look, which spares tq8 loading libsndfile for slots
// and raw samples: whatever libsndfile's own guess takes for a format
// from the first 12 bytes, the look takes to it too (for every format it
// writes, the marks of those it only reads, and random bytes), and it lets
// most slot-like bytes pass without it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <tq8client/audio_probe.h>

namespace {

struct Bytes {
  const uint8_t *data;
  sf_count_t size, pos;
};

// A file libsndfile writes into memory.
struct Memory {
  std::string bytes;
  sf_count_t pos = 0;
};

sf_count_t memory_length(void *u) {
  return static_cast<sf_count_t>(static_cast<Memory *>(u)->bytes.size());
}
sf_count_t memory_tell(void *u) { return static_cast<Memory *>(u)->pos; }
sf_count_t memory_read(void *d, sf_count_t n, void *u) {
  Memory *m = static_cast<Memory *>(u);
  sf_count_t k = std::max<sf_count_t>(0, std::min(n, memory_length(u) - m->pos));
  std::memcpy(d, m->bytes.data() + m->pos, static_cast<size_t>(k));
  m->pos += k;
  return k;
}
sf_count_t memory_write(const void *d, sf_count_t n, void *u) {
  Memory *m = static_cast<Memory *>(u);
  size_t end = static_cast<size_t>(m->pos + n);
  if (m->bytes.size() < end) m->bytes.resize(end);
  std::memcpy(&m->bytes[static_cast<size_t>(m->pos)], d, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t memory_seek(sf_count_t offset, int whence, void *u) {
  Memory *m = static_cast<Memory *>(u);
  m->pos = whence == SEEK_SET   ? offset
           : whence == SEEK_CUR ? m->pos + offset
                                : memory_length(u) + offset;
  return m->pos;
}

sf_count_t bytes_length(void *u) { return static_cast<Bytes *>(u)->size; }
sf_count_t bytes_tell(void *u) { return static_cast<Bytes *>(u)->pos; }
sf_count_t bytes_read(void *d, sf_count_t n, void *u) {
  Bytes *b = static_cast<Bytes *>(u);
  sf_count_t m = std::max<sf_count_t>(0, std::min(n, b->size - b->pos));
  std::memcpy(d, b->data + b->pos, static_cast<size_t>(m));
  b->pos += m;
  return m;
}
sf_count_t bytes_seek(sf_count_t offset, int whence, void *u) {
  Bytes *b = static_cast<Bytes *>(u);
  b->pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? b->pos + offset : b->size + offset;
  return b->pos;
}

// Whether libsndfile's guess takes the 12 bytes for some format (opening
// them then fails otherwise than as unrecognised, or succeeds).
bool guessed(const uint8_t *first) {
  Bytes b{first, static_cast<sf_count_t>(kAudioGuessBytes), 0};
  SF_VIRTUAL_IO io{bytes_length, bytes_seek, bytes_read, nullptr, bytes_tell};
  SF_INFO info{};
  SNDFILE *f = sf_open_virtual(&io, SFM_READ, &info, &b);
  if (f) sf_close(f);
  return f || sf_error(nullptr) != SF_ERR_UNRECOGNISED_FORMAT;
}

TEST(AudioProbe, EveryFormatLibsndfileWritesPassesTheFirstLook) {
  const int kSubtypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8,
                           SF_FORMAT_FLOAT,  SF_FORMAT_ULAW,   SF_FORMAT_ALAW,
                           SF_FORMAT_GSM610, SF_FORMAT_VORBIS, SF_FORMAT_DWVW_16};
  int majors = 0, written = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  for (int m = 0; m < majors; ++m) {
    SF_FORMAT_INFO major{};
    major.format = m;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    // SD2 keeps its header in a resource fork, a file of its own beside.
    if ((major.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) continue;
    for (int subtype : kSubtypes) {
      SF_INFO info{};
      info.samplerate = 8000;
      info.channels = 1;
      info.format = major.format | subtype;
      if (!sf_format_check(&info)) continue;
      Memory file;
      SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
      SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &file);
      if (!f) continue;
      std::vector<short> samples(800);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 37);
      sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
      sf_close(f);
      const std::string &bytes = file.bytes;
      ASSERT_GE(bytes.size(), kAudioGuessBytes) << major.name;
      const uint8_t *first = reinterpret_cast<const uint8_t *>(bytes.data());
      // (Some, raw among them, are not told from their bytes.)
      if (guessed(first)) {
        EXPECT_TRUE(sndfile_may_know_format(first)) << major.name;
        ++written;
      }
      break;
    }
  }
  EXPECT_GT(written, 10);  // the formats told by their bytes
}

TEST(AudioProbe, MarksOfFormatsLibsndfileOnlyReadsPassTheFirstLook) {
  // As their headers begin (12 bytes each, a NUL after them).
  const char *const kMarks[] = {
      "LM8953\0\0\0\0\0\0",                                // TX16W
      "53\0\0\0\0\0\0\0\0\0\0",                            // TX16W
      "DiamondWare ",                                      // DWD
      "CAT \0\0\0\0REX2",                                  // REX2
      "\xF0\x7E\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00",  // MIDI sample dump
      "\x01\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",  // MPC 2000
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00",  // HTK
      "\x00\x00\x03\xE8\x00\x00\x00\x01\x00\x00\x00\x01",  // MAT4
      "\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00",  // MAT4
      "\x64\xA3\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00",  // IRCAM
      "\x00\x02\xA3\x64\x00\x00\x00\x00\x00\x00\x00\x00",  // IRCAM
      "\x30\x26\xB2\x75\x8E\x66\xCF\x11\x00\x00\x00\x00",  // ASF
      "Creative Voi",
      "Extended Ins",
      "ALawSoundFil",
      "PVF1\n1 8000",
      "2BIT\0\0\0\0\0\0\0\0",
      "SOUND SAMPLE",
      "SY80\0\0\0\0\0\0\0\0",
      "ajkg\0\0\0\0\0\0\0\0"};
  int told = 0;
  for (const char *mark : kMarks) {
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(mark);
    if (!guessed(bytes)) continue;  // not by this libsndfile, or not from 12 bytes
    EXPECT_TRUE(sndfile_may_know_format(bytes)) << std::string(mark, 4);
    ++told;
  }
  EXPECT_GT(told, 10);
}

TEST(AudioProbe, RandomBytesLibsndfileGuessesPassTheFirstLook) {
  std::mt19937 random(29);
  int passed = 0;
  const int kTries = 50000;
  for (int t = 0; t < kTries; ++t) {
    uint8_t b[kAudioGuessBytes];
    for (uint8_t &v : b) v = static_cast<uint8_t>(random());
    // Every third with a common start: zero bytes, or text.
    if (t % 3 == 1) std::memset(b, 0, 4 + static_cast<size_t>(t) % 8);
    if (t % 3 == 2)
      for (size_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(0x20 + random() % 95);
    // An MPEG frame sync is told before the first look (and by libsndfile
    // as MPEG audio).
    if (b[0] == 0xFF && (b[1] & 0xE0) == 0xE0) continue;
    bool maybe = sndfile_may_know_format(b);
    if (!maybe) {
      EXPECT_FALSE(guessed(b)) << t;
    }
    passed += !maybe;
  }
  // Bytes that do not start as text or a header are told at once.
  EXPECT_GT(passed, kTries / 2);
}

}  // namespace
