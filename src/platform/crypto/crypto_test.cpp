/*
 * Tests the digests by known vectors and exact names, and the random source by its results.
 * Digests go through hexDigest, which joins the name lookup and the computation and returns
 * readable text for comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/secure_random.h"

namespace tq {
namespace {

std::string hexDigest(const char* alg, const std::string& input) {
  const DigestAlgorithm* a = findDigestAlgorithm(alg);
  // This word and the one for a failed computation can't equal an expected hex string, so either
  // shows up as a mismatch.
  if (!a) return "missing";
  std::vector<uint8_t> out(a->digestBytes);
  // Empty input goes in as a null pointer, which covers the null data case of computeDigest.
  if (!computeDigest(*a, input.empty() ? nullptr : input.data(), input.size(), out.data()))
    return "failed";
  std::string hex;
  for (uint8_t b : out) {
    static const char* d = "0123456789abcdef";
    // High half first: 0xe3 becomes "e3".
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  return hex;
}

TEST(Digest, KnownVectors) {
  struct Case {
    const char* alg;
    // A std::string with its own length, because one input begins with a zero byte that would end
    // a C string.
    std::string input;
    const char* hex;
  } cases[] = {
      {"SHA-256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"MD5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"SHA-1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA-256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"MD5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA-1", std::string("\0\x01\xff", 3), "c63e8274458bc7501e7c981f6394ced6d4490fda"},
  };
  for (const Case& c : cases) EXPECT_EQ(hexDigest(c.alg, c.input), c.hex) << c.alg;
}

TEST(Digest, NamesMatchExactly) {
  EXPECT_EQ(checkDigestAlgorithmName("SHA-1"), 0);
  EXPECT_EQ(checkDigestAlgorithmName(nullptr), kDigestNullAlgorithmError);
  // Near misses in case, hyphen and trailing space, plus a name that is not in the table.
  for (const char* bad : {"sha-1", "SHA1", "SHA-256 ", "", "md5", "SHA-384"}) {
    EXPECT_EQ(findDigestAlgorithm(bad), nullptr) << bad;
    EXPECT_EQ(checkDigestAlgorithmName(bad), kDigestInvalidAlgorithmError) << bad;
  }
}

TEST(SecureRandom, FillsAndRejectsNullBuffer) {
  SecureRandomSource* source = createSecureRandomSource();
  EXPECT_EQ(source->fill(nullptr, 16), SecureRandomSource::kNullBuffer);
  // The null check comes before the count, so even a request for no bytes is refused.
  EXPECT_EQ(source->fill(nullptr, 0), SecureRandomSource::kNullBuffer);
  std::vector<uint8_t> a(1 << 20), b(1 << 20);  // larger than one getrandom piece
  ASSERT_EQ(source->fill(a.data(), a.size()), SecureRandomSource::kOk);
  ASSERT_EQ(source->fill(b.data(), b.size()), SecureRandomSource::kOk);
  // Two equal fills of 2^20 random bytes are too unlikely to matter, so equality would mean the
  // buffers were not filled randomly.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(a.size(), 0));
  // Deletes the source, which must not be used afterwards.
  source->release();
}

}  // namespace
}  // namespace tq
