// MD5 against the RFC 1321 test suite and against feeds split at every block boundary.
#include "core/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Finishing closes the context, so a caller must run md5_init again before feeding it more data.
std::string hex_of(Md5Context *ctx) {
  uint8_t digest[16];
  // 16 digest bytes give 32 hex digits, plus one byte for the terminator that the conversion to
  // std::string relies on.
  char hex[33];
  md5_finish(ctx, digest);
  md5_to_hex(digest, hex);
  return hex;
}

std::string md5_of(const void *data, size_t n) {
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, data, n);
  return hex_of(&ctx);
}

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char *message;
    const char *digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // strlen leaves the terminator out of the hash, so the first case feeds 0 bytes.
  for (const Case &c : cases)
    EXPECT_EQ(md5_of(c.message, std::strlen(c.message)), c.digest) << '"' << c.message << '"';
}

// Since 7 is odd, the bytes repeat only after 256 positions. Neighbouring 64-byte blocks therefore
// differ: block 0 starts with 3, block 1 with 195 (64 * 7 + 3 = 451, less 256). A block hashed
// twice or out of order changes the digest.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST(Md5, MessagesAroundTheBlockSize) {
  struct Case {
    size_t length;
    const char *digest;
  };
  // MD5 padding needs a 0x80 byte and an 8-byte length. After 63 bytes only the 0x80 fits, so the
  // length goes into a second block; 64 bytes leave all padding to a second block; 65 carry one
  // data byte into it.
  const Case cases[] = {{1, "8666683506aacd900bbd5a74ac4edf68"},
                        {63, "a62f6d59e837867693f042f5b8f5a236"},
                        {64, "7160b8fb5e9e4023d549c3971fbaeead"},
                        {65, "70bd662e7aefbda85a0f7244167b7897"}};
  for (const Case &c : cases) {
    std::vector<uint8_t> b = pattern(c.length);
    EXPECT_EQ(md5_of(b.data(), b.size()), c.digest) << c.length << " bytes";
  }
}

TEST(Md5, ChunkedFeedsGiveTheSameDigest) {
  std::vector<uint8_t> b = pattern(1000);
  // Size 1 fills a block bytewise, 63 and 65 drift across block edges, and 64 stays aligned. The
  // last piece is shorter for 63, 64 and 65: 55, 40 and 25 bytes.
  for (size_t chunk : {1, 63, 64, 65}) {
    Md5Context ctx;
    md5_init(&ctx);
    for (size_t i = 0; i < b.size(); i += chunk)
      md5_update_nonempty(&ctx, b.data() + i, std::min(chunk, b.size() - i));
    // An empty feed with a null pointer must leave the digest unchanged.
    md5_update_nonempty(&ctx, nullptr, 0);
    EXPECT_EQ(hex_of(&ctx), "10046f077f2082ac19676b8079f1cb1a") << "chunks of " << chunk;
  }
}

TEST(Md5, U32IsFedLeastSignificantByteFirst) {
  Md5Context ctx;
  md5_init(&ctx);
  // The bytes hashed are 78 56 34 12.
  md5_update_u32(&ctx, 0x12345678);
  EXPECT_EQ(hex_of(&ctx), "f6532621685700b88aecbf202dc8f9d2");
}

TEST(Md5, OneMegabyteOfZeros) {
  std::vector<uint8_t> zeros(1048576, 0);
  EXPECT_EQ(md5_of(zeros.data(), zeros.size()), "b6d81b360a5672d80c27430f39153e2c");
}

}  // namespace
