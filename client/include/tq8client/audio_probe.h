// SPDX-License-Identifier: BSD-2-Clause
// Telling audio files from headerless bytes (raw samples, .TQS slots) by
// their first bytes, as libsndfile reads them: every format libsndfile
// opens from those bytes counts, not only those with a well-known magic.
// The tq8 command and the Python package share it, so that both take the
// same input for audio.
#ifndef TQ8_CLIENT_AUDIO_PROBE_H
#define TQ8_CLIENT_AUDIO_PROBE_H

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes libsndfile guesses a format from; when they show none, no
// more need to be read (a live pipe is not held up).
constexpr size_t kAudioGuessBytes = 12;
// The most bytes the probe looks at: room for the longest header libsndfile
// parses before the samples of any of its formats.
constexpr size_t kAudioProbeBytes = 65536;

// What the first bytes of an input show: the libsndfile major format
// (SF_FORMAT_WAV, ...) of the audio file they begin, 0 when they are not
// audio, or -1 when more bytes are needed to tell. whole: the bytes are all
// there is, so that the answer is never -1; so are kAudioProbeBytes, and no
// more of them are looked at.
//
// A format counts when its magic is that of a common container (RIFF,
// FORM, fLaC, OggS, ID3, .snd, caff), told at once, or when libsndfile
// opens the bytes as it, which needs them whole. An MPEG frame sync, which raw samples can start
// with, counts only when two more frames follow where its header says (or it is all there is); it
// is checked here, since libsndfile's MPEG decoder prints its complaints about a false or short
// stream to standard error.
int audio_format_of(const uint8_t *bytes, size_t size, bool whole);

// Whether libsndfile may know a format by the first kAudioGuessBytes bytes
// at b: false only when none of the marks its guess looks for is there, so
// that slots and raw samples are told from audio without loading it
// (audio_format_of asks libsndfile only when this is true).
bool sndfile_may_know_format(const uint8_t *b);

// libsndfile's name of a major format: "WAV (Microsoft)".
std::string audio_format_name(int format);

// True when the path's extension names an audio format (.wav, .flac,
// .mp3, .raw, ... as libsndfile names them, and a few it does not read);
// *extension is then that extension as given.
bool audio_format_extension(const std::string &path, std::string *extension);

#endif
