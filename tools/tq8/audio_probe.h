// Telling audio files from headerless bytes (raw samples, .TQS slots) by
// their first bytes, as libsndfile reads them: every format libsndfile
// opens from those bytes counts, not only those with a well-known magic.
// The tq8 command and the Python package share it, so that both take the
// same input for audio.
#ifndef TQ8_TOOL_AUDIO_PROBE_H
#define TQ8_TOOL_AUDIO_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes libsndfile guesses a format from; when they show none, no
// more need to be read (a live pipe is not held up).
constexpr size_t kAudioGuessBytes = 12;
// The bytes the probe reads at most: room for the longest header libsndfile
// parses before the samples of any of its formats.
constexpr size_t kAudioProbeBytes = 65536;
// Room for three MPEG audio frames of the largest size (2881 bytes).
constexpr size_t kMpegProbeBytes = 12288;

// How many of an input's first bytes audio_format_of needs, told from its
// first kAudioGuessBytes (bytes, size): 0 when they show no format
// libsndfile knows, else kMpegProbeBytes or kAudioProbeBytes.
size_t audio_probe_size(const uint8_t *bytes, size_t size);

// The libsndfile major format (SF_FORMAT_WAV, ...) of the audio file that
// bytes begin, or 0 when they are not audio. bytes are the first bytes of
// an input, as many as audio_probe_size asks for (all of it when shorter).
// A format counts when libsndfile opens the bytes as it, or when they
// start with the magic of a common container (RIFF, FORM, fLaC, OggS, ID3,
// .snd, caff) whose header libsndfile cannot take from these bytes alone.
// An MPEG frame sync, which raw samples can start with, counts only when
// two more frames follow it where its header says (or it is all there is).
int audio_format_of(const uint8_t *bytes, size_t size);

// libsndfile's name of a major format: "WAV (Microsoft)".
std::string audio_format_name(int format);

// True when the path's extension names an audio format (.wav, .flac,
// .mp3, .raw, ... as libsndfile names them, and a few it does not read);
// *extension is then that extension as given.
bool audio_format_extension(const std::string &path, std::string *extension);

#endif
