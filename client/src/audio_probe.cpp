// SPDX-License-Identifier: BSD-2-Clause
#include <tq8client/audio_probe.h>

#include <algorithm>
#include <cstring>

#include <tq8client/audio_libraries.h>

namespace {

// The probed bytes as a whole file, to libsndfile's virtual I/O: its length
// is what there is, so that no format reads or seeks past it.
struct ProbeBytes {
  const uint8_t *bytes;
  sf_count_t size, pos;
};

sf_count_t probe_length(void *user) { return static_cast<ProbeBytes *>(user)->size; }
sf_count_t probe_tell(void *user) { return static_cast<ProbeBytes *>(user)->pos; }

sf_count_t probe_read(void *destination, sf_count_t count, void *user) {
  ProbeBytes *p = static_cast<ProbeBytes *>(user);
  sf_count_t n = p->pos >= p->size || count <= 0 ? 0 : std::min(count, p->size - p->pos);
  if (n > 0) std::memcpy(destination, p->bytes + p->pos, static_cast<size_t>(n));
  p->pos += n;
  return n;
}

sf_count_t probe_seek(sf_count_t offset, int whence, void *user) {
  ProbeBytes *p = static_cast<ProbeBytes *>(user);
  sf_count_t target = whence == SEEK_SET   ? offset
                      : whence == SEEK_CUR ? p->pos + offset
                                           : p->size + offset;
  if (target < 0) return -1;
  p->pos = target;
  return target;
}

// Opens the bytes with libsndfile: the major format, or 0 with
// *unrecognised telling whether libsndfile knew no format at all (as when
// it cannot be loaded).
int probe_open(const uint8_t *bytes, size_t size, bool *unrecognised) {
  const SndfileFunctions *sf = sndfile_functions(nullptr);
  *unrecognised = !sf;
  if (!sf) return 0;
  ProbeBytes p{bytes, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{probe_length, probe_seek, probe_read, nullptr, probe_tell};
  SF_INFO info{};
  SNDFILE *file = sf->open_virtual(&io, SFM_READ, &info, &p);
  *unrecognised = !file && sf->error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
  if (!file) return 0;
  sf->close(file);
  return info.format & SF_FORMAT_TYPEMASK;
}

// The common containers by their magic, and for an IFF file its kind at
// byte 8.
int format_by_magic(const uint8_t *bytes, size_t size) {
  static const struct {
    const char *magic, *kind;
    int format;
  } kMagic[] = {{"RIFF", nullptr, SF_FORMAT_WAV},  {"RIFX", nullptr, SF_FORMAT_WAV},
                {"RF64", nullptr, SF_FORMAT_RF64}, {"FORM", "AIF", SF_FORMAT_AIFF},
                {"FORM", "8SVX", SF_FORMAT_SVX},   {"FORM", "16SV", SF_FORMAT_SVX},
                {"fLaC", nullptr, SF_FORMAT_FLAC}, {"OggS", nullptr, SF_FORMAT_OGG},
                {"ID3", nullptr, SF_FORMAT_MPEG},  {".snd", nullptr, SF_FORMAT_AU},
                {"caff", nullptr, SF_FORMAT_CAF}};
  for (const auto &m : kMagic) {
    size_t n = std::strlen(m.magic), k = m.kind ? std::strlen(m.kind) : 0;
    if (size >= n && std::memcmp(bytes, m.magic, n) == 0 &&
        (!m.kind || (size >= 8 + k && std::memcmp(bytes + 8, m.kind, k) == 0)))
      return m.format;
  }
  return 0;
}

// An MPEG audio frame header at p (4 bytes): the frame's length in bytes,
// or 0 when it is not a valid header. *kind receives its version, layer
// and sample rate, which the frames of one stream share.
size_t mpeg_frame_length(const uint8_t *p, int *kind) {
  // Kilobits per second by bitrate index 1..14: MPEG-1 layers I, II, III,
  // then MPEG-2 and 2.5 layer I, and layers II and III.
  static const int kBitrates[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static const int kRates[3] = {44100, 48000, 32000};  // MPEG-1; halved for 2, quartered for 2.5
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  int version = (p[1] >> 3) & 3;      // 0: 2.5, 1: reserved, 2: 2, 3: 1
  int layer = 4 - ((p[1] >> 1) & 3);  // 4: reserved
  int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3, padding = (p[2] >> 1) & 1;
  // Free format (index 0) has no length in its header; it is left to the
  // magic-less guess below.
  if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  bool mpeg1 = version == 3;
  int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  long bitrate = 1000L * kBitrates[table][bitrateIndex - 1];
  long rate = kRates[rateIndex] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  *kind = (p[1] & 0x1E) << 2 | rateIndex;
  if (layer == 1) return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
  long perFrame = layer == 3 && !mpeg1 ? 72 : 144;
  return static_cast<size_t>(perFrame * bitrate / rate + padding);
}

// MPEG audio: 1 when bytes begin three frames of one stream, one after the
// other (or frames up to their end when that is all there is), 0 when they
// do not, -1 when more bytes are needed.
int mpeg_frames(const uint8_t *bytes, size_t size, bool whole) {
  size_t at = 0;
  int frames = 0, first = -1;
  while (frames < 3 && at + 4 <= size) {
    int kind = 0;
    size_t length = mpeg_frame_length(bytes + at, &kind);
    if (length == 0 || (first >= 0 && kind != first)) return 0;
    first = kind;
    at += length;
    ++frames;
  }
  if (frames == 3) return 1;
  if (!whole) return -1;
  // A short input: its frames end where it does, or at an ID3v1 tag.
  bool ends = at == size || (at + 128 == size && std::memcmp(bytes + at, "TAG", 3) == 0);
  return frames > 0 && ends ? 1 : 0;
}

bool same_text_folded(const std::string &a, const char *b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

bool mpeg_sync(const uint8_t *bytes, size_t size) {
  return size >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

}  // namespace

// libsndfile's marks are four-character codes at the start, as text
// ("RIFF", "NIST", "caff", ...) or partly so ("ID3\3", "53\0\0"), and a
// few binary headers. Any input whose first three bytes are printable
// counts, so that a mark this list lacks (of a newer libsndfile) is still
// taken to it.
bool sndfile_may_know_format(const uint8_t *b) {
  auto printable = [](uint8_t c) { return c >= 0x20 && c <= 0x7E; };
  if (printable(b[0]) && printable(b[1]) && printable(b[2])) return true;
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
  };
  uint32_t first = word(0), second = word(4), third = word(8);
  return (first & 0xFFFFF8FFu) == 0x64A30000u ||   // IRCAM, big-endian
         (first & 0xFFF8FFFFu) == 0x0000A364u ||   // IRCAM, little-endian
         (first == 0x000003E8u && second == 1) ||  // MAT4, big-endian
         (first == 0 && second == 0x01000000u) ||  // MAT4, little-endian
         (first & 0xFFFF80FFu) == 0xF07E0001u ||   // MIDI sample dump
         (first & 0xFFFF0000u) == 0x01040000u ||   // MPC 2000
         third == 0x00020000u ||                   // HTK
         first == 0x3026B275u ||                   // ASF (WMA)
         (b[0] == '5' && b[1] == '3');             // TX16W
}

int audio_format_of(const uint8_t *bytes, size_t size, bool whole) {
  if (size >= kAudioProbeBytes) {
    size = kAudioProbeBytes;
    whole = true;
  }
  if (size < kAudioGuessBytes && !whole) return -1;
  if (mpeg_sync(bytes, size)) {
    int found = mpeg_frames(bytes, size, whole);
    return found < 0 ? -1 : found ? SF_FORMAT_MPEG : 0;
  }
  if (int format = format_by_magic(bytes, size)) return format;
  // Fewer bytes than libsndfile's guess reads are no file it opens.
  if (size < kAudioGuessBytes || !sndfile_may_know_format(bytes)) return 0;
  bool unrecognised = false;
  if (probe_open(bytes, std::min(size, kAudioGuessBytes), &unrecognised) == 0 && unrecognised)
    return 0;
  // Opened once, on all the bytes it may take: some of libsndfile's parsers
  // print their complaints about a header cut short to standard output.
  if (!whole) return -1;
  return probe_open(bytes, size, &unrecognised);
}

std::string audio_format_name(int format) {
  const SndfileFunctions *sf = sndfile_functions(nullptr);
  SF_FORMAT_INFO info{};
  info.format = format;
  if (!sf || sf->command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
    return "unknown";
  return info.name;
}

bool audio_format_extension(const std::string &path, std::string *extension) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // Audio formats libsndfile does not list, or lists under another name.
  static const char *const kOthers[] = {"mp3", "ogg", "opus", "aif", "aifc",
                                        "snd", "m4a", "aac",  "wma", "vox"};
  // The coded files' own names are no audio format's.
  if (same_text_folded(ext, "tqs") || same_text_folded(ext, "tq8")) return false;
  bool audio = false;
  for (const char *other : kOthers) audio = audio || same_text_folded(ext, other);
  const SndfileFunctions *sf = audio ? nullptr : sndfile_functions(nullptr);
  for (int command : {SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_SIMPLE_FORMAT_COUNT}) {
    int count = 0;
    if (sf) sf->command(nullptr, command, &count, sizeof count);
    for (int i = 0; i < count && !audio; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      sf->command(
          nullptr,
          command == SFC_GET_FORMAT_MAJOR_COUNT ? SFC_GET_FORMAT_MAJOR : SFC_GET_SIMPLE_FORMAT,
          &info, sizeof info);
      audio = info.extension && same_text_folded(ext, info.extension);
    }
  }
  if (audio) *extension = path.substr(dot);
  return audio;
}
