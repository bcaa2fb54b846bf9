// SPDX-License-Identifier: BSD-2-Clause
// The lbc_ operations: info block, argument checks in their order, decoder
// controls, level meter and frame counting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include <tq8/lbc.h>
#include "codec/base/memory.h"
#include "codec/base/probe_registry.h"
#include "codec/lbc_handle.h"

namespace {

// Exercises the public codec calls on real encoder and decoder handles. The fixture gives each of
// its tests a fresh handle of both kinds plus a zeroed slot and sample buffer, and a frame
// descriptor ties the two buffers to read and write positions. Encoding moves the write position
// and decoding the read position, so tests reset the descriptor between calls. Later tests attach
// hooks to named probes in a handle's registry and code frames to make them fire. The last ones
// cover extension tables, status texts and the frame class helpers.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lbc_encoder_create(&enc_), LBC_OK);
    ASSERT_EQ(lbc_decoder_create(&dec_), LBC_OK);
    // The arrays have no initializers, and several tests depend on the bits after a frame being
    // zero, so both are cleared before each test.
    std::memset(slot_, 0, sizeof slot_);
    std::memset(pcm_, 0, sizeof pcm_);
  }
  void TearDown() override {
    lbc_encoder_destroy(&enc_);
    lbc_decoder_destroy(&dec_);
  }
  // The descriptor a decoder stream passes: one 6-byte slot, read (0, 0),
  // write (5, 7).
  LbcFrameBuffer slot_buffer() {
    LbcFrameBuffer f{};
    f.pcm = pcm_;
    f.bits = slot_;
    f.size = 6;
    // Position (5, 7) leaves 47 of the 48 bits in use. One bit more would wrap the write position
    // to (0, 0), equal to the read position, and the slot would count as empty.
    f.writeByte = 5;
    f.writeBit = 7;
    return f;
  }
  LbcHandle *enc_ = nullptr, *dec_ = nullptr;
  uint8_t slot_[6];
  int16_t pcm_[180];
};

TEST(LbcInfoBlock, FixedValues) {
  EXPECT_EQ(lbc_get_info(nullptr), LBC_E_NULL_ARGUMENT);
  LbcInfo info;
  ASSERT_EQ(lbc_get_info(&info), LBC_OK);
  EXPECT_EQ(info.reserved0, 4);
  EXPECT_STREQ(info.versionText, "RT.03.01.00");
  EXPECT_EQ(info.version, 0x1000012u);
  EXPECT_EQ(info.revision, 0x1000020u);
  EXPECT_EQ(info.sampleRate, 8000);
  EXPECT_EQ(info.bitsPerSample, 16);
  EXPECT_EQ(info.samplesPerFrame, 180);
  EXPECT_EQ(info.reserved1, 1);
  EXPECT_EQ(info.reserved2, 1);
  // At 8000 samples a second and 180 samples a frame, 1260 bits a second comes to 28.35 bits a
  // frame; the average below is the whole number 28. The largest and smallest sizes are those of
  // mixed and silent frames, class bits included.
  EXPECT_EQ(info.bitRate, 1260u);
  EXPECT_EQ(info.reserved3, 2u);
  EXPECT_EQ(info.averageFrameBits, 28u);
  EXPECT_EQ(info.maxFrameBits, 41u);
  EXPECT_EQ(info.minFrameBits, 2);
  EXPECT_EQ(info.maxHarmonics, 90);
}

TEST(LbcInfoBlock, CapabilitiesAndVersionQuery) {
  EXPECT_EQ(lbc_get_capabilities(nullptr), LBC_E_NULL_ARGUMENT);
  LbcCapabilities caps;
  ASSERT_EQ(lbc_get_capabilities(&caps), LBC_OK);
  EXPECT_EQ(caps.flags, 0x3B);
  // Exact comparison works because both sides are floats. These are the same limits that
  // lbc_set_warp enforces.
  EXPECT_EQ(caps.minWarp, 0.2f);
  EXPECT_EQ(caps.maxWarp, 5.0f);

  LbcQueryVersionFn fn = nullptr;
  EXPECT_EQ(lbc_get_query_version(nullptr), LBC_E_NULL_ARGUMENT);
  ASSERT_EQ(lbc_get_query_version(&fn), LBC_OK);
  EXPECT_EQ(fn, &lbc_query_version);
  // The return value depends on the selector, 20 for 1, 2 and 4 and 0 for the others tried, but
  // the version is written in every row. A caller therefore cannot take a nonzero result to mean
  // that no version was delivered.
  const struct {
    uint16_t selector;
    LbcStatus result;
  } cases[] = {{0, 0}, {1, 20}, {2, 20}, {3, 0}, {4, 20}, {5, 0}, {65535, 0}};
  for (const auto &c : cases) {
    uint32_t version = 0;
    EXPECT_EQ(fn(c.selector, &version), c.result) << c.selector;
    EXPECT_EQ(version, 0x1000012u);
  }
  EXPECT_EQ(lbc_query_version(1, nullptr), LBC_E_NULL_ARGUMENT);
}

// Each row damages a valid descriptor and names the status both frame calls must return. Rows with
// two faults fix the order: bits before samples, byte positions before bit positions, and read bit
// before write bit. Reordering the checks in the codec would change which status a caller sees.
TEST_F(Handles, FrameChecksComeInTheirOrder) {
  struct Case {
    const char *what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*spoil)(LbcFrameBuffer *);
    LbcStatus status;
  };
  const Case cases[] = {
      {"valid", [](LbcFrameBuffer *) {}, LBC_OK},
      {"no bits", [](LbcFrameBuffer *f) { f->bits = nullptr; }, LBC_E_NO_BITS},
      {"no pcm", [](LbcFrameBuffer *f) { f->pcm = nullptr; }, LBC_E_NO_PCM},
      {"neither: bits first",
       [](LbcFrameBuffer *f) {
         f->pcm = nullptr;
         f->bits = nullptr;
       },
       LBC_E_NO_BITS},
      {"read byte = size", [](LbcFrameBuffer *f) { f->readByte = 6; }, LBC_E_READ_BYTE},
      {"write byte = size", [](LbcFrameBuffer *f) { f->writeByte = 6; }, LBC_E_WRITE_BYTE},
      {"read bit 8", [](LbcFrameBuffer *f) { f->readBit = 8; }, LBC_E_READ_BIT},
      {"write bit 8", [](LbcFrameBuffer *f) { f->writeBit = 8; }, LBC_E_WRITE_BIT},
      {"bytes before bits",
       [](LbcFrameBuffer *f) {
         f->readByte = 6;
         f->writeBit = 9;
       },
       LBC_E_READ_BYTE},
      {"read bit before write bit",
       [](LbcFrameBuffer *f) {
         f->readBit = 9;
         f->writeBit = 9;
       },
       LBC_E_READ_BIT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LbcFrameBuffer f = slot_buffer();
    c.spoil(&f);
    EXPECT_EQ(lbc_decode_frame(dec_, &f), c.status);
    // Rebuilt and spoiled again because a successful decode moves the read position.
    f = slot_buffer();
    c.spoil(&f);
    // The encoder needs an empty slot, so a valid write position goes back to (0, 0), while a
    // spoiled one is kept so that its row still tests it. Byte 5 becomes 0 but 6 stays 6; bit 7
    // becomes 0 but 8 and 9 stay.
    f.writeByte = f.writeByte == 6 ? 6 : 0;
    f.writeBit = f.writeBit > 7 ? f.writeBit : 0;
    std::memset(slot_, 0, sizeof slot_);
    EXPECT_EQ(lbc_encode_frame(enc_, &f), c.status);
  }
  LbcFrameBuffer f = slot_buffer();
  EXPECT_EQ(lbc_decode_frame(nullptr, &f), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_encode_frame(nullptr, &f), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_decode_frame(enc_, nullptr), LBC_E_NOT_DECODER);  // kind before the buffer
  EXPECT_EQ(lbc_encode_frame(dec_, nullptr), LBC_E_NOT_ENCODER);
  EXPECT_EQ(lbc_decode_frame(dec_, nullptr), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_encode_frame(enc_, nullptr), LBC_E_NULL_ARGUMENT);

  // A live-looking record with the wrong magic is refused.
  LbcHandle fake = *dec_;
  // The copy shares the registry pointer of dec_, so it is used for this one call and not passed
  // to destroy.
  fake.magic = 0xFACF;
  EXPECT_EQ(lbc_decode_frame(&fake, &f), LBC_E_BAD_HANDLE);
}

TEST_F(Handles, EncodeAppendsOneFrameAtTheWritePosition) {
  LbcFrameBuffer f = slot_buffer();
  f.writeByte = 0;
  f.writeBit = 0;
  ASSERT_EQ(lbc_encode_frame(enc_, &f), LBC_OK);
  // The frame starts at (0, 0), so the end position is its length. The longest frame has 41 bits
  // and cannot wrap in a 48-bit slot, and the length must be that of one of the four classes.
  int bits = f.writeByte * 8 + f.writeBit;
  EXPECT_TRUE(bits == 2 || bits == 15 || bits == 38 || bits == 41) << bits;
  EXPECT_EQ(f.readByte, 0);
  EXPECT_EQ(f.readBit, 0);
}

TEST_F(Handles, DecodeWithoutACompleteFrameChangesNothing) {
  LbcFrameBuffer f = slot_buffer();
  f.writeByte = 0;
  // One bit cannot hold the two class bits, so there is not even a frame header to read.
  f.writeBit = 1;  // a span of one bit
  EXPECT_EQ(lbc_decode_frame(dec_, &f), LBC_E_NO_FRAMES);
  EXPECT_EQ(f.readByte, 0);
  EXPECT_EQ(f.readBit, 0);
  uint8_t needs = 0;
  ASSERT_EQ(lbc_needs_input(dec_, &needs), LBC_OK);
  EXPECT_EQ(needs, 1);

  f = slot_buffer();
  slot_[0] = 0x03;  // a silent frame
  ASSERT_EQ(lbc_decode_frame(dec_, &f), LBC_OK);
  // One call consumes one frame: the read position stops at bit 2 although the zero bits that
  // follow would pass for a complete voiced frame.
  EXPECT_EQ(f.readByte, 0);
  EXPECT_EQ(f.readBit, 2);
}

// The nextafter rows are the closest floats outside each limit, so they catch a bound that is off
// by one step. NaN compares false with everything, so a check that merely looks for values below
// the minimum or above the maximum would let it through.
TEST_F(Handles, WarpBoundsAreInclusiveFloats) {
  const struct {
    float factor;
    LbcStatus status;
  } cases[] = {
      {0.2f, LBC_OK},
      {5.0f, LBC_OK},
      {1.0f, LBC_OK},
      {std::nextafter(0.2f, 0.0f), LBC_E_WARP_RANGE},
      {std::nextafter(5.0f, 10.0f), LBC_E_WARP_RANGE},
      {std::numeric_limits<float>::quiet_NaN(), LBC_E_WARP_RANGE},
      {-1.0f, LBC_E_WARP_RANGE},
      {std::numeric_limits<float>::infinity(), LBC_E_WARP_RANGE},
  };
  float warp = 0;
  ASSERT_EQ(lbc_get_warp(dec_, &warp), LBC_OK);
  EXPECT_EQ(warp, 1.0f);  // fresh decoder
  // Follows the last accepted factor. The accepted rows end with 1.0, so after each refused row
  // the decoder must still report 1.0.
  float expected = 1.0f;
  for (const auto &c : cases) {
    EXPECT_EQ(lbc_set_warp(dec_, c.factor), c.status) << c.factor;
    if (c.status == LBC_OK) expected = c.factor;
    ASSERT_EQ(lbc_get_warp(dec_, &warp), LBC_OK);
    EXPECT_EQ(warp, expected);  // a refused factor keeps the last one
  }
  EXPECT_EQ(lbc_set_warp(enc_, 1.0f), LBC_E_NOT_DECODER);
  EXPECT_EQ(lbc_set_warp(nullptr, 1.0f), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_get_warp(dec_, nullptr), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_needs_input(dec_, nullptr), LBC_E_NULL_ARGUMENT);
  // The handle kind is checked before the output pointer, as in the frame calls.
  EXPECT_EQ(lbc_needs_input(enc_, nullptr), LBC_E_NOT_DECODER);
  EXPECT_EQ(lbc_request_comfort_noise(enc_), LBC_E_NOT_DECODER);
  EXPECT_EQ(lbc_request_comfort_noise(dec_), LBC_OK);
}

TEST_F(Handles, LevelMeter) {
  int16_t level = 99;
  EXPECT_EQ(lbc_get_level(nullptr, &level), LBC_E_BAD_HANDLE);
  EXPECT_EQ(level, -1);  // set before the checks
  EXPECT_EQ(lbc_get_level(enc_, nullptr), LBC_E_NULL_ARGUMENT);
  ASSERT_EQ(lbc_get_level(dec_, &level), LBC_OK);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(lbc_get_level(enc_, &level), LBC_OK);
  EXPECT_EQ(level, 0);

  // Writing the encoder's registered energy value directly lets the meter be tested without sound.
  LbcListNode *energy = value_find(enc_->registry, "energy");
  ASSERT_NE(energy, nullptr);
  // The levels agree with log10(energy + 1) * 255 / 9, cut to a whole number. For 999999 the
  // logarithm is 6, giving 170; for 8 it is about 0.954, giving 27. Adding 1 keeps zero energy at
  // level 0 instead of taking the logarithm of zero.
  const struct {
    float energy;
    int16_t level;
  } cases[] = {{999999.0f, 170}, {32768.0f * 32768.0f, 255}, {8.0f, 27}, {0.0f, 0}};
  for (const auto &c : cases) {
    ASSERT_EQ(value_write(energy, &c.energy), 0);
    ASSERT_EQ(lbc_get_level(enc_, &level), LBC_OK);
    EXPECT_EQ(level, c.level) << c.energy;
  }
}

// The encoder's level passes 255 for loud input with steep steps: the input's
// DC filter lifts full-scale square waves above full-scale power. It stays
// within the bound the largest filter output (65535) gives.
TEST_F(Handles, EncoderLevelOfFullScaleSquareWaves) {
  const float scale = 255.0f / 9.0f;
  // Works out to about 9.633 * 28.33 = 272.9, so the limit is 272.
  EXPECT_EQ(LBC_MAX_ENCODER_LEVEL,
            static_cast<int>(std::log10(65535.0 * 65535.0 + 1.0) * static_cast<double>(scale)));
  for (int halfPeriod : {62, 200, 400}) {  // 64.5, 20 and 10 Hz
    // A new encoder for each wave keeps earlier input from affecting the result. It is outside the
    // fixture, so the loop has to destroy it.
    LbcHandle *enc = nullptr;
    ASSERT_EQ(lbc_encoder_create(&enc), LBC_OK);
    int16_t pcm[LBC_FRAME_SAMPLES];
    int highest = 0;
    for (int frame = 0, n = 0; frame < 30; ++frame) {
      // The sample counter n runs on across frames, so the wave has no break at frame edges. The
      // longest half period, 400 samples, spans more than two frames, and 30 frames hold 13.5 of
      // them.
      for (int16_t &sample : pcm) sample = (n++ / halfPeriod) % 2 ? INT16_MIN : INT16_MAX;
      LbcFrameBuffer f = slot_buffer();
      f.pcm = pcm;
      f.writeByte = 0;
      f.writeBit = 0;
      ASSERT_EQ(lbc_encode_frame(enc, &f), LBC_OK);
      int16_t level = -1;
      ASSERT_EQ(lbc_get_level(enc, &level), LBC_OK);
      EXPECT_GE(level, 0);
      EXPECT_LE(level, LBC_MAX_ENCODER_LEVEL);
      if (level > highest) highest = level;
    }
    // Shows that the level is not clipped at 255, so callers must not store it in 8 bits.
    EXPECT_GT(highest, 255) << "half period " << halfPeriod;
    lbc_encoder_destroy(&enc);
  }
}

TEST_F(Handles, CountAndSkipFrames) {
  uint16_t count = 0, byteIndex = 77;
  uint8_t bitIndex = 77;
  LbcFrameBuffer f = slot_buffer();
  slot_[0] = 0x03;  // silent frame, then zero bits read as a voiced frame that fits
  ASSERT_EQ(lbc_count_frames(dec_, &f, &count, &byteIndex, &bitIndex), LBC_OK);
  EXPECT_EQ(count, 2);
  // The position returned is the end of the last whole frame: 2 silent bits plus 38 voiced bits.
  // The descriptor keeps its own read position, which is why the skip further down still starts at
  // bit 0.
  EXPECT_EQ(byteIndex * 8 + bitIndex, 40);
  ASSERT_EQ(lbc_count_frames(enc_, &f, &count, &byteIndex, &bitIndex), LBC_OK);  // either kind
  EXPECT_EQ(lbc_count_frames(dec_, &f, nullptr, &byteIndex, &bitIndex), LBC_E_NULL_ARGUMENT);
  EXPECT_EQ(lbc_count_frames(nullptr, &f, &count, &byteIndex, &bitIndex), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_count_frames(dec_, nullptr, &count, &byteIndex, &bitIndex), LBC_E_NULL_ARGUMENT);

  ASSERT_EQ(lbc_skip_frames(dec_, &f, 1, &byteIndex, &bitIndex), LBC_OK);
  EXPECT_EQ(byteIndex, 0);
  EXPECT_EQ(bitIndex, 2);
  byteIndex = 77;
  bitIndex = 77;
  // Only two whole frames lie in the span, so asking for three fails as a whole instead of
  // skipping the two that are there.
  EXPECT_EQ(lbc_skip_frames(dec_, &f, 3, &byteIndex, &bitIndex), LBC_E_NO_FRAMES);
  EXPECT_EQ(byteIndex, 77);  // outs left unset
  EXPECT_EQ(bitIndex, 77);
  EXPECT_EQ(lbc_skip_frames(dec_, &f, 1, nullptr, &bitIndex), LBC_E_NULL_ARGUMENT);
  f.readBit = 8;
  EXPECT_EQ(lbc_skip_frames(dec_, &f, 1, &byteIndex, &bitIndex), LBC_E_READ_BIT);
}

}  // namespace

namespace {

// The user value given at registration carries a pointer to the counter, which must stay alive for
// as long as frames can fire the hook.
void count_call(intptr_t user, LbcListNode *) { *reinterpret_cast<int *>(user) += 1; }

// Instrumenting a handle through the public interface alone.
TEST_F(Handles, RegistryReachedThroughThePublicOperationTable) {
  LbcProbeRegistry *registry = nullptr;
  EXPECT_EQ(lbc_get_registry(nullptr, &registry), LBC_E_BAD_HANDLE);
  EXPECT_EQ(lbc_get_registry(enc_, nullptr), LBC_E_NULL_ARGUMENT);
  ASSERT_EQ(lbc_get_registry(enc_, &registry), LBC_OK);
  const LbcRegistryOps *ops = lbc_registry_operations(registry);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(lbc_registry_operations(nullptr), nullptr);

  int calls = 0;
  // Registering a hook does not by itself connect it to anything; the attach call below ties it to
  // the probe, which fires once for each encoded frame.
  LbcListNode *hook = ops->hook_register(registry, "count", count_call, nullptr,
                                         reinterpret_cast<intptr_t>(&calls));
  LbcListNode *probe = ops->probe_find(registry, "post encode");
  ASSERT_NE(hook, nullptr);
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(ops->hook_attach(probe, hook, 1), 0);
  LbcFrameBuffer f = slot_buffer();
  f.writeByte = 0;
  f.writeBit = 0;
  for (int i = 0; i < 3; ++i) {
    f.writeByte = 0;
    f.writeBit = 0;
    ASSERT_EQ(lbc_encode_frame(enc_, &f), LBC_OK);
  }
  EXPECT_EQ(calls, 3);
  float pitch = 0;
  ASSERT_EQ(ops->value_read(ops->value_find(registry, "pitch"), &pitch), 0);
  EXPECT_EQ(pitch, 125.0f);  // silence: unvoiced
}

// What a hook does to the handle's registry the first time it is called.
enum class OnFirstCall { Nothing, RemoveProbe, RemoveOwnHook, DetachOwnHook };

// State shared between a test and its hook. The test owns it, so it remains valid after the hook
// has removed itself from the registry.
struct Instrument {
  const LbcRegistryOps *ops;
  LbcProbeRegistry *registry;
  LbcListNode *hook;
  OnFirstCall action;
  int calls;
};

void act_on_first_call(intptr_t user, LbcListNode *probeNode) {
  Instrument *in = reinterpret_cast<Instrument *>(user);
  // The call is counted before anything else, so the one that removes or detaches the hook is
  // included. Later calls are counted too but do nothing more.
  if (++in->calls > 1) return;
  switch (in->action) {
    case OnFirstCall::Nothing: break;
    case OnFirstCall::RemoveProbe: in->ops->probe_remove(in->registry, probeNode); break;
    case OnFirstCall::RemoveOwnHook: in->ops->hook_remove(in->registry, in->hook); break;
    case OnFirstCall::DetachOwnHook: in->ops->hook_detach(probeNode, in->hook); break;
  }
}

// Three frame calls on a fresh handle of the kind: silence for an encoder,
// silent frames for a decoder.
void run_frames(LbcHandle *h) {
  int16_t pcm[LBC_FRAME_SAMPLES] = {};
  uint8_t slot[LBC_SLOT_BYTES] = {};
  for (int i = 0; i < 3; ++i) {
    LbcFrameBuffer f{};
    f.pcm = pcm;
    f.bits = slot;
    f.size = LBC_SLOT_BYTES;
    if (h->kind == LBC_KIND_ENCODER) {
      ASSERT_EQ(lbc_encode_frame(h, &f), LBC_OK);
    } else {
      // Silent is class 3, which sets the two lowest bits of the slot. The write position then
      // covers the slot so that the decoder finds a whole frame.
      slot[0] = LBC_CLASS_SILENT;
      f.writeByte = LBC_SLOT_BYTES - 1;
      f.writeBit = 7;
      ASSERT_EQ(lbc_decode_frame(h, &f), LBC_OK);
    }
  }
}

// The probes the codec fires stay registered: probe_remove leaves them (and
// their hooks) in place, from a hook while the probe fires or at any other
// time, so the next frame never fires a freed probe (ASan). A hook may still
// remove or detach itself while it fires: it is then not called again.
TEST(LbcRegistry, CodecProbesOutliveRemovalAndHooksMayLeaveWhileFiring) {
  const struct {
    bool decoder;
    const char *probe;
  } fired[] = {{false, "post encode"},
               {false, "post quan"},
               {true, "post unquan"},
               {true, "pre decode"},
               {true, "post decode"}};
  const OnFirstCall actions[] = {OnFirstCall::RemoveProbe, OnFirstCall::RemoveOwnHook,
                                 OnFirstCall::DetachOwnHook};
  for (const auto &row : fired) {
    // Filled by the first action in the loop, Nothing, which must therefore stay first; the
    // RemoveProbe run compares its own count with it.
    int fullRun = 0;  // calls of a hook that does nothing
    for (OnFirstCall action : {OnFirstCall::Nothing, actions[0], actions[1], actions[2]}) {
      SCOPED_TRACE(testing::Message() << row.probe << " action " << static_cast<int>(action));
      LbcHandle *h = nullptr;
      // Each action gets a new handle, so a hook removed or detached in one run cannot affect the
      // next.
      ASSERT_EQ(row.decoder ? lbc_decoder_create(&h) : lbc_encoder_create(&h), LBC_OK);
      Instrument in{};
      ASSERT_EQ(lbc_get_registry(h, &in.registry), LBC_OK);
      in.ops = lbc_registry_operations(in.registry);
      in.action = action;
      in.hook = in.ops->hook_register(in.registry, "act", act_on_first_call, nullptr,
                                      reinterpret_cast<intptr_t>(&in));
      LbcListNode *probe = in.ops->probe_find(in.registry, row.probe);
      ASSERT_NE(probe, nullptr);
      ASSERT_EQ(in.ops->hook_attach(probe, in.hook, 1), 0);
      run_frames(h);
      if (action == OnFirstCall::Nothing) {
        fullRun = in.calls;
        // More than one call is needed for the comparison to mean anything; otherwise a hook that
        // left after its first call would look the same as one that stayed.
        EXPECT_GT(fullRun, 1);
      } else if (action == OnFirstCall::RemoveProbe) {
        EXPECT_EQ(in.calls, fullRun);
        // Comparing node pointers shows that the original probe is still there, not a new one
        // under the same name.
        EXPECT_EQ(in.ops->probe_find(in.registry, row.probe), probe);
      } else {
        EXPECT_EQ(in.calls, 1);
      }
      EXPECT_EQ(row.decoder ? lbc_decoder_destroy(&h) : lbc_encoder_destroy(&h), LBC_OK);
    }
  }

  // Removed outside a fire, every probe of either kind (those never fired
  // included) stays.
  for (bool decoder : {false, true}) {
    LbcHandle *h = nullptr;
    ASSERT_EQ(decoder ? lbc_decoder_create(&h) : lbc_encoder_create(&h), LBC_OK);
    LbcProbeRegistry *registry = nullptr;
    ASSERT_EQ(lbc_get_registry(h, &registry), LBC_OK);
    const LbcRegistryOps *ops = lbc_registry_operations(registry);
    for (const char *name : {"post encode", "post calc res amps rt", "post quan", "post unquan",
                             "pre decode", "post decode"}) {
      LbcListNode *probe = ops->probe_find(registry, name);
      ops->probe_remove(registry, probe);
      EXPECT_EQ(ops->probe_find(registry, name), probe) << name;
    }
    run_frames(h);
    EXPECT_EQ(decoder ? lbc_decoder_destroy(&h) : lbc_encoder_destroy(&h), LBC_OK);
  }
}

}  // namespace

// A handle destroyed while its extension table exists releases the table.
TEST(LbcExtensions, DestroyReleasesATableStillPresent) {
  // The live allocation count is taken before a handle exists and compared after each destroy, so
  // allocations held elsewhere do not matter. Each kind is checked separately because encoder and
  // decoder have their own destroy calls.
  long live = codec_alloc_live();
  for (int kind = 0; kind < 2; ++kind) {
    LbcHandle *h = nullptr;
    ASSERT_EQ(kind ? lbc_decoder_create(&h) : lbc_encoder_create(&h), LBC_OK);
    ASSERT_EQ(lbc_extensions_create(h), LBC_OK);
    ASSERT_NE(lbc_extension_table(h), nullptr);
    EXPECT_EQ(kind ? lbc_decoder_destroy(&h) : lbc_encoder_destroy(&h), LBC_OK);
    EXPECT_EQ(codec_alloc_live(), live);
  }
}

TEST(LbcFormat, StatusTextsAndFrameClasses) {
  const LbcStatus codes[] = {
      LBC_E_NO_MEMORY, LBC_E_BAD_HANDLE, LBC_E_NOT_ENCODER,  LBC_E_NOT_DECODER, LBC_E_NO_PCM,
      LBC_E_NO_BITS,   LBC_E_READ_BIT,   LBC_E_WRITE_BIT,    LBC_E_READ_BYTE,   LBC_E_WRITE_BYTE,
      LBC_E_NO_FRAMES, LBC_E_WARP_RANGE, LBC_E_NULL_ARGUMENT};
  std::set<std::string> texts;
  // A set drops duplicates, so two codes sharing one text would make it smaller than the code
  // list.
  for (LbcStatus code : codes) texts.insert(lbc_status_text(code));
  EXPECT_EQ(texts.size(), sizeof codes / sizeof codes[0]);
  EXPECT_EQ(texts.count("unknown status"), 0u);
  EXPECT_STREQ(lbc_status_text(LBC_OK), "ok");
  EXPECT_STREQ(lbc_status_text(1), "unknown status");

  // Whole frame lengths, class bits included, so each is two more than the payload size: 36 + 2 =
  // 38 for voiced.
  const int bits[] = {38, 41, 15, 2};
  const char *names[] = {"voiced", "mixed", "unvoiced", "silent"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(lbc_class_bits(c), bits[c]);
    EXPECT_STREQ(lbc_class_name(c), names[c]);
    // The upper six bits are set so that the class must be masked out of the byte: 0xFC | 2 is
    // 0xFE and must still read as 2. One byte is enough to tell the class.
    const uint8_t slot[1] = {static_cast<uint8_t>(0xFC | c)};
    EXPECT_EQ(lbc_frame_class(slot), c);
  }
  // Classes outside 0 to 3 give a length of 0, and class 4 has a null name, so callers must check
  // the name before printing it.
  EXPECT_EQ(lbc_class_bits(4), 0);
  EXPECT_EQ(lbc_class_bits(-1), 0);
  EXPECT_EQ(lbc_class_name(4), nullptr);
  EXPECT_EQ(LBC_SLOT_BYTES, 6);
  // Equals one frame of 180 samples at 2 bytes each.
  EXPECT_EQ(LBC_BLOCK_BYTES, 360);
}
