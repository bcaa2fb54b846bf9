// SPDX-License-Identifier: BSD-2-Clause
// tq8's input reader linked in: small reads of a file cost one system read
// per buffer, a pipe hands over what has arrived without waiting for the
// buffer to fill, the output is sent on before a read that may wait, and
// seeks within and past the buffer land on the right byte.
#include "input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class ByteInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tq8-input-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // A file of n bytes, byte i being i * 7 mod 251.
  std::string write_file(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    std::string path = dir_ + "/in.bin";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static uint8_t byte_at(long long i) { return static_cast<uint8_t>(i * 7 % 251); }

  std::string dir_;
};

void count_wait(void *user) { ++*static_cast<int *>(user); }

TEST_F(ByteInputTest, SmallReadsOfAFileAreBuffered) {
  const size_t size = 300000;
  std::string path = write_file(size);
  // The pieces the commands ask for: a slot, a block of raw samples, a
  // buffer's worth and more.
  for (size_t piece : {size_t{6}, size_t{2000}, kInputBufferBytes, 3 * kInputBufferBytes / 2}) {
    SCOPED_TRACE(piece);
    ByteInput in;
    std::string error;
    ASSERT_TRUE(byte_input_open(path, &in, &error)) << error;
    int waits = 0;
    in.beforeWait = count_wait;
    in.beforeWaitUser = &waits;
    std::vector<uint8_t> got;
    std::vector<uint8_t> block(piece);
    for (size_t n = 1; n > 0;) {
      ASSERT_TRUE(byte_input_read(&in, block.data(), piece, &n, &error)) << error;
      got.insert(got.end(), block.begin(), block.begin() + static_cast<long>(n));
    }
    byte_input_close(&in);
    ASSERT_EQ(got.size(), size);
    for (size_t i = 0; i < size; i += 997) ASSERT_EQ(got[i], byte_at(static_cast<long long>(i)));
    // The head, about one read per buffer, and the read that meets the end.
    EXPECT_LE(in.reads, static_cast<long long>(size / kInputBufferBytes + 4));
    EXPECT_EQ(waits, 0);  // a regular file never waits
  }
}

TEST_F(ByteInputTest, APipeHandsOverWhatHasArrived) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  std::string first(20, 'a');
  ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ByteInput in;
  std::string error;
  ASSERT_TRUE(byte_input_open("-", &in, &error)) << error;  // reads its 16-byte head
  int waits = 0;
  in.beforeWait = count_wait;
  in.beforeWaitUser = &waits;
  int before = waits;
  uint8_t buffer[4096];
  size_t n = 0;
  ASSERT_TRUE(byte_input_read_some(&in, buffer, sizeof buffer, &n, &error)) << error;
  EXPECT_EQ(n, 16u);  // the head
  // The rest of what has arrived, though far less than asked for: the
  // writer still holds the pipe open, so a reader that waited for more
  // would hang here.
  ASSERT_TRUE(byte_input_read_some(&in, buffer, sizeof buffer, &n, &error)) << error;
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(waits, before);  // they were at hand
  // The next bytes come later: the output is sent on before the read
  // waits for them, and they are handed out in small pieces from one read.
  std::string second(100, 'b');
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(fds[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(fds[1]);
  });
  size_t total = 0;
  long long reads = in.reads;
  ASSERT_TRUE(byte_input_read_some(&in, buffer, 6, &n, &error)) << error;
  EXPECT_EQ(waits, before + 1);
  writer.join();
  for (total = n; n > 0; total += n)
    ASSERT_TRUE(byte_input_read_some(&in, buffer, 6, &n, &error)) << error;
  EXPECT_EQ(total, second.size());
  EXPECT_EQ(in.reads, reads + 2);  // the bytes, then the end
  byte_input_close(&in);
  dup2(saved, 0);
  close(saved);
}

TEST_F(ByteInputTest, SeeksLandOnTheirByte) {
  const size_t size = 4 * kInputBufferBytes;
  std::string path = write_file(size);
  ByteInput in;
  std::string error;
  ASSERT_TRUE(byte_input_open(path, &in, &error)) << error;
  // From the head on, within the buffer (back and forth), past it, back
  // to the start, and to the end.
  const long long kTargets[] = {0,
                                10,
                                70000,
                                69990,
                                70100,
                                200000,
                                5,
                                static_cast<long long>(size) - 3,
                                static_cast<long long>(size)};
  for (long long target : kTargets) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(byte_input_seek(&in, target));
    EXPECT_EQ(in.position, target);
    uint8_t b[8];
    size_t n = 0;
    ASSERT_TRUE(byte_input_read(&in, b, sizeof b, &n, &error)) << error;
    ASSERT_EQ(n, std::min<size_t>(8, size - static_cast<size_t>(target)));
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(b[i], byte_at(target + static_cast<long long>(i)));
  }
  long long reads = in.reads;
  ASSERT_TRUE(byte_input_seek(&in, 20));
  ASSERT_TRUE(byte_input_seek(&in, 100));
  uint8_t b[4];
  size_t n = 0;
  ASSERT_TRUE(byte_input_read(&in, b, sizeof b, &n, &error)) << error;
  EXPECT_EQ(b[0], byte_at(100));
  EXPECT_EQ(in.reads, reads + 1);  // seeking itself reads nothing
  byte_input_close(&in);
}

}  // namespace
