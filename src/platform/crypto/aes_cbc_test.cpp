/*
 * Checks the cipher against published vectors and then its argument rules. Each vector is
 * encrypted into a second buffer, decrypted back and finally encrypted in place, so both
 * directions and both buffer arrangements are covered for the three key lengths.
 */
#include "platform/crypto/aes_cbc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Reads two digits per byte, so "2b7e" gives 0x2b and 0x7e; an odd last digit would be dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// NIST SP 800-38A, F.2: the CBC examples for the three key sizes.
TEST(AesCbc, NistVectorsBothWays) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Decoded anew for each case, because the in-place step at the end overwrites p.
    auto key = fromHex(c.key), v = fromHex(iv), p = fromHex(plain), expected = fromHex(c.cipher);
    std::vector<uint8_t> out(p.size());
    ASSERT_TRUE(aesCbcTransform(true, key.data(), key.size(), v.data(), p.data(), p.size(), out.data()));
    EXPECT_EQ(out, expected);
    std::vector<uint8_t> back(out.size());
    // Decryption takes the same IV as encryption; another one would garble the first block.
    ASSERT_TRUE(aesCbcTransform(false, key.data(), key.size(), v.data(), out.data(), out.size(), back.data()));
    EXPECT_EQ(back, p);
    // In place gives the same.
    ASSERT_TRUE(aesCbcTransform(true, key.data(), key.size(), v.data(), p.data(), p.size(), p.data()));
    // p now holds the ciphertext, so it is compared with expected and no longer with the plain
    // text.
    EXPECT_EQ(p, expected);
  }
}

TEST(AesCbc, RefusesBadLengthsAndAcceptsEmptyData) {
  std::vector<uint8_t> key(32, 7), iv(16, 1), data(48, 3), out(48);
  // The key buffer has 32 bytes, so 33 and 64 also rely on the length being refused before the key
  // is read.
  for (size_t k : {0, 8, 15, 17, 20, 31, 33, 64}) {
    EXPECT_FALSE(isAesKeyLength(k));
    EXPECT_FALSE(aesCbcTransform(true, key.data(), k, iv.data(), data.data(), 16, out.data())) << k;
  }
  // Lengths just beside a block boundary, all within the 48-byte buffers; no partial block is
  // padded or cut.
  for (size_t n : {1, 15, 17, 47}) EXPECT_FALSE(aesCbcTransform(true, key.data(), 16, iv.data(), data.data(), n, out.data())) << n;
  EXPECT_FALSE(aesCbcTransform(true, key.data(), 16, nullptr, data.data(), 16, out.data()));
  EXPECT_FALSE(aesCbcTransform(true, nullptr, 16, iv.data(), data.data(), 16, out.data()));
  // Empty data succeeds without either data pointer being needed.
  EXPECT_TRUE(aesCbcTransform(true, key.data(), 16, iv.data(), nullptr, 0, nullptr));
}

}  // namespace
}  // namespace tq
