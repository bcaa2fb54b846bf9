// SPDX-License-Identifier: BSD-2-Clause
// The names and tokens a client finds the TQ8 plug-in by: its interfaces,
// their functions, and the attributes and preferences its providers
// register. The plug-in keeps its own registration tables; clients take
// every name from here instead of retyping it.
#ifndef TQ8_CLIENT_PLUGIN_NAMES_H
#define TQ8_CLIENT_PLUGIN_NAMES_H

#include <cstdint>

namespace plugin_name {

// Interfaces every provider registers.
inline constexpr char kCodecInterface[] = "ZUB codec";
inline constexpr char kStreamInterface[] = "ZUB stream";

// Functions of "ZUB codec".
inline constexpr char kQueryAttribute[] = "PROVIDER_query_attribute";
inline constexpr char kStartup[] = "ZUB_startup";
inline constexpr char kShutdown[] = "ZUB_shutdown";
inline constexpr char kError[] = "ZUB_error";

// Functions of "ZUB stream".
inline constexpr char kStreamOpen[] = "ZUB_stream_open";
inline constexpr char kStreamProcess[] = "ZUB_stream_process";
inline constexpr char kStreamAttribute[] = "ZUB_stream_attribute";
inline constexpr char kStreamSetPreference[] = "ZUB_stream_set_preference";
inline constexpr char kStreamSeek[] = "ZUB_stream_seek";
inline constexpr char kStreamClose[] = "ZUB_stream_close";

// Attributes of "ZUB codec".
inline constexpr char kName[] = "Name";
inline constexpr char kVersion[] = "Version";
inline constexpr char kInputFileTypes[] = "Input file types";
inline constexpr char kOutputFileTypes[] = "Output file types";
inline constexpr char kMaximumFrameSize[] = "Maximum frame size";

// Attributes of "ZUB stream" (both providers unless marked).
inline constexpr char kInputBitRate[] = "Input bit rate";
inline constexpr char kInputSampleRate[] = "Input sample rate";
inline constexpr char kInputSampleWidth[] = "Input sample width";
inline constexpr char kInputChannels[] = "Input channels";
inline constexpr char kOutputBitRate[] = "Output bit rate";
inline constexpr char kOutputSampleRate[] = "Output sample rate";
inline constexpr char kOutputSampleWidth[] = "Output sample width";
inline constexpr char kOutputChannels[] = "Output channels";
inline constexpr char kPosition[] = "Position";
inline constexpr char kPercentDone[] = "Percent done";
inline constexpr char kMinimumInputBlock[] = "Minimum input block size";
inline constexpr char kBitsLastFrame[] = "Actual bits encoded last frame";  // encoder

// Preferences of "ZUB stream".
inline constexpr char kRequestedSampleRate[] = "Requested sample rate";
inline constexpr char kRequestedBitWidth[] = "Requested bit width";
inline constexpr char kRequestedChannels[] = "Requested # of channels";
inline constexpr char kWarpFactor[] = "Warp factor";                   // decoder; also an attribute
inline constexpr char kComfortNoiseFrames[] = "Comfort noise frames";  // decoder

}  // namespace plugin_name

// The token each provider registers for "Input file types": the decoder
// takes the compressed list, the encoder the raw one. It is how a client
// tells the two providers apart.
enum ProviderKind : int32_t {
  PROVIDER_DECODER = 0,
  PROVIDER_ENCODER = 2,
};

#endif
