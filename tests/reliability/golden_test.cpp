// SPDX-License-Identifier: BSD-2-Clause
// Fingerprints of the codec's output for a fixed input, through the
// plug-in's streams: the ".TQS" bytes of eight seconds of the speech-like
// signal, and the PCM decoded from them at three warp factors. Any change
// of output must be deliberate. The Windows build runs this test with the
// same table: both builds must give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sha256.h"
#include "stream_runs.h"

namespace {

// SHA-256 of each output. To accept a deliberate change (new codebook
// tables, say), run the test, paste the table it prints in place of this
// one, and say in the commit why the output changed. The first entry is the
// test's own input: if it changes, the signal generator changed, not the
// codec.
struct Golden {
  const char *what;
  const char *sha256;
};
const Golden kGolden[] = {
    {"input PCM", "eee0321460d71e28ab206ef693696f7a49391fdd8de33b0d9fe7e50302c3fa92"},
    {".TQS", "0978ba02738b0fb1ba0ad5c1cc7b1fb65f6a4e776192d5097cb570f76d0299e6"},
    {"PCM warp 0.5", "eca664b6ae3d60bbd1596271f725d8e78d92c1cec0653c3a246ecce475c488a1"},
    {"PCM warp 1.0", "2d881b66afc47b1e8b12df17ba6a9403a31bc5e47396148f4ea0ce8b20dd5510"},
    {"PCM warp 1.5", "707e738028d79bfbc53a46ae70efeda326a2a6a6194c1e4d2f3d27886b8eadea"},
};
const int kGoldenCount = sizeof kGolden / sizeof kGolden[0];
const float kWarps[] = {0.5f, 1.0f, 1.5f};

const uint32_t kSeed = 3;
const int32_t kFrames = 360;  // 8.1 s

TEST(Sha256, KnownAnswers) {
  const struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const auto &c : cases) EXPECT_EQ(sha256_hex(c.message.data(), c.message.size()), c.digest);

  // A million 'a' in uneven pieces: block boundaries inside and between updates.
  std::string a(1000000, 'a');
  Sha256 hash;
  sha256_init(&hash);
  for (size_t done = 0, piece = 1; done < a.size(); done += piece, piece = piece * 3 % 1000 + 1) {
    if (piece > a.size() - done) piece = a.size() - done;
    sha256_update(&hash, a.data() + done, piece);
  }
  EXPECT_EQ(sha256_hex_final(&hash),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Golden, EncodedAndDecodedBytesAreUnchanged) {
  PluginHost host;
  std::string error;
  ASSERT_TRUE(plugin_host_load(&host, TQ8_PLUGIN_PATH, &error)) << error;

  std::vector<uint8_t> input = pcm_bytes(speech_samples(kSeed, kFrames));
  std::vector<uint8_t> slots;
  ASSERT_TRUE(stream_encode(host.encoder, input, &slots));
  ASSERT_EQ(slots.size(), static_cast<size_t>(kFrames) * 6);
  std::string actual[kGoldenCount] = {sha256_hex(input.data(), input.size()),
                                      sha256_hex(slots.data(), slots.size())};
  for (int w = 0; w < 3; ++w) {
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(stream_decode(host.decoder, slots, kWarps[w], &pcm));
    EXPECT_GT(pcm.size(), 0u);
    actual[2 + w] = sha256_hex(pcm.data(), pcm.size());
  }
  plugin_host_unload(&host);

  // The input is worth its fingerprint only if it reaches every frame class.
  int classes[4] = {};
  for (size_t i = 0; i < slots.size(); i += 6) classes[slots[i] & 3] += 1;
  for (int c = 0; c < 4; ++c) EXPECT_GT(classes[c], 0) << "no frame of class " << c;

  bool same = true;
  std::string table;
  for (int i = 0; i < kGoldenCount; ++i) {
    EXPECT_EQ(actual[i], kGolden[i].sha256) << kGolden[i].what;
    same &= actual[i] == kGolden[i].sha256;
    table += std::string("    {\"") + kGolden[i].what + "\", \"" + actual[i] + "\"},\n";
  }
  if (!same) ADD_FAILURE() << "the output changed; if on purpose, the new table is:\n" << table;
}

}  // namespace
