// Reading speech from audio files into 8000 Hz 16-bit mono, and writing
// results so that a failed run never leaves a partial or clobbered file.
#ifndef TQ8_TOOL_AUDIO_FILES_H
#define TQ8_TOOL_AUDIO_FILES_H

#include <cstdint>
#include <string>
#include <vector>

// True when the path ends in the extension (case-insensitive, with the dot).
bool has_extension(const std::string &path, const char *extension);

// Reads any file libsndfile reads, mixing channels down and converting the
// rate to 8000 Hz, or a headerless .raw file of 16-bit little-endian mono
// 8000 Hz samples. On failure returns false with a message naming the file.
bool read_speech(const std::string &path, std::vector<int16_t> *pcm, std::string *error);

// Reads a whole file's bytes.
bool read_bytes(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

// Writes bytes, or 16-bit 8000 Hz mono samples as WAV, to a temporary file
// beside path and renames it over path only when complete.
bool write_bytes_atomically(const std::string &path, const std::vector<uint8_t> &bytes,
                            std::string *error);
bool write_wav_atomically(const std::string &path, const std::vector<int16_t> &pcm,
                          std::string *error);

// 16-bit little-endian byte order, both ways.
std::vector<uint8_t> pcm_to_bytes(const std::vector<int16_t> &pcm);
std::vector<int16_t> bytes_to_pcm(const std::vector<uint8_t> &bytes);

#endif
