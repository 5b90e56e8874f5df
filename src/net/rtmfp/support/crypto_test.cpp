// Hashing, MACs, ciphers, the checksum, big numbers and key agreement:
// published vectors, differentials against independent implementations
// (nettle, GMP) and the secret-handling faults.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "platform/crypto/secure_random.h"

#if TQ_HAVE_CRYPTO_PEERS
#include <gmp.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>
#endif

namespace tq::rtmfp {
namespace {

// libcrypto's memory goes through these hooks in this program, so a test can
// look at every block libcrypto frees (installed before its first use).
struct CryptoFreeWatch {
  // The eight bytes to look for in freed blocks, as one native 64-bit word. While it is set, frees
  // counts the blocks scanned and hits those that held it.
  static std::atomic<uint64_t> pattern;  // 0: not watching
  static std::atomic<int> frees;
  static std::atomic<int> hits;
  // The requested size is kept in front of the block, because the free hook is not told it and
  // scan must know where the block ends. The header takes 16 bytes rather than sizeof(size_t) so
  // that the pointer handed out keeps a 16-byte alignment from malloc.
  static void* allocate(size_t n, const char*, int) {
    auto* p = static_cast<size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    p[0] = n;
    return reinterpret_cast<char*>(p) + 16;
  }
  // Slides over the block one byte at a time, so the pattern is found at any offset. It stops at
  // the first match: hits counts blocks, not occurrences. A block shorter than 8 bytes never
  // enters the loop.
  static void scan(void* block) {
    const uint64_t want = pattern.load();
    if (!want) return;
    ++frees;
    const size_t n = *reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i + 8 <= n; ++i) {
      uint64_t v;
      std::memcpy(&v, bytes + i, 8);
      if (v == want) {
        ++hits;
        return;
      }
    }
  }
  // The scan has to come before the free, while the bytes may still be read. The address given to
  // free is the one malloc returned, 16 bytes before the block.
  static void release(void* block, const char*, int) {
    if (!block) return;
    scan(block);
    std::free(static_cast<char*>(block) - 16);
  }
  // Built from allocate, copy and release instead of realloc, which could give up the old block
  // without a scan. If the allocation fails the old block stays as it was, and only the shorter of
  // the two sizes is copied.
  static void* resize(void* block, size_t n, const char* f, int l) {
    if (!block) return allocate(n, f, l);
    const size_t old = *reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    void* grown = allocate(n, f, l);
    if (!grown) return nullptr;
    std::memcpy(grown, block, old < n ? old : n);
    release(block, f, l);
    return grown;
  }
  static bool installed;
};
std::atomic<uint64_t> CryptoFreeWatch::pattern{0};
std::atomic<int> CryptoFreeWatch::frees{0};
std::atomic<int> CryptoFreeWatch::hits{0};
// libcrypto takes such hooks only before its first allocation, hence the call during static
// initialisation. The answer is kept so that a test relying on the hooks can skip itself.
bool CryptoFreeWatch::installed = CRYPTO_set_mem_functions(&CryptoFreeWatch::allocate,
                                                           &CryptoFreeWatch::resize,
                                                           &CryptoFreeWatch::release) == 1;

// A malformed vector shows up here as a failure that prints its text, not later as a puzzling
// mismatch.
std::vector<uint8_t> hex(const std::string& text) {
  ByteBuffer b;
  EXPECT_TRUE(b.appendHex(text.c_str())) << text;
  return {b.data(), b.data() + b.length()};
}

// Comparing hex text instead of raw bytes lets a failed check print both values.
std::string hexOf(const uint8_t* bytes, size_t n) {
  ByteBuffer b;
  b.appendHexDump(bytes, uint32_t(n));
  return {reinterpret_cast<const char*>(b.data()), b.length()};
}

// The one-shot function is checked against the vectors. The streaming class then goes through its
// whole life: uneven updates, a repeated finish, corruption by late data and recovery through
// reset.
TEST(Sha256Test, PublishedExamples) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    ASSERT_TRUE(sha256(c.message.data(), c.message.size(), out));
    EXPECT_EQ(hexOf(out, 32), c.digest);
  }
  // A million "a" in uneven pieces.
  Sha256 h;
  const std::string a(1000, 'a');
  size_t left = 1000000, piece = 1;
  // The pieces run 1, 8, 57, 400, 807 and so on, so updates begin and end inside the 64-byte hash
  // block. The step keeps a piece between 1 and 997: never 0, so the loop ends, and never more
  // than the 1000 letters at hand.
  while (left) {
    const size_t n = piece < left ? (piece < a.size() ? piece : a.size()) : left;
    ASSERT_TRUE(h.update(a.data(), n));
    left -= n;
    piece = piece * 7 % 997 + 1;
  }
  uint8_t first[32], second[32];
  ASSERT_TRUE(h.finish(first));
  EXPECT_EQ(hexOf(first, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  ASSERT_TRUE(h.finish(second));
  EXPECT_EQ(std::memcmp(first, second, 32), 0);
  // Late data is not just refused: it makes the next finish fail, although the digest had already
  // been handed out twice.
  EXPECT_FALSE(h.update("x", 1));
  std::memset(second, 0x5a, 32);
  EXPECT_FALSE(h.finish(second));
  EXPECT_EQ(second[0], 0x5a);  // nothing written once corrupted
  EXPECT_TRUE(h.isCorrupted());
  // reset lifts the corruption. Null is then fine for zero bytes but not for one.
  h.reset();
  EXPECT_TRUE(h.update(nullptr, 0));
  EXPECT_FALSE(h.update(nullptr, 1));
  EXPECT_FALSE(h.finish(nullptr));
}

// The short keys take the zero-padding branch of setKey and the 131-byte keys the hashing branch.
TEST(HmacSha256Test, Rfc4231Cases) {
  const std::string longKey(131, '\xaa');
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14"
                   "\x15\x16\x17\x18\x19"),
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {longKey, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {longKey,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    uint8_t out[32];
    ASSERT_TRUE(hmacSha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out));
    // One expected value is cut to 16 bytes, so only as many digits are compared as the vector
    // has.
    const std::string want = c.mac;
    EXPECT_EQ(hexOf(out, 32).substr(0, want.size()), want);
  }
  // Case 6 equals the same MAC under the digest of the long key.
  uint8_t keyDigest[32], a[32], b[32];
  // A 131-byte key is longer than the 64-byte block, so HMAC replaces it by its SHA-256 digest.
  // Passing that digest as a 32-byte key must therefore give the same MAC.
  sha256(longKey.data(), longKey.size(), keyDigest);
  const std::string data = cases[5].data;
  hmacSha256(longKey.data(), longKey.size(), data.data(), data.size(), a);
  hmacSha256(keyDigest, 32, data.data(), data.size(), b);
  EXPECT_TRUE(constantTimeEquals(a, b, 32));
  // reset starts a new message under the same key; finish twice agrees.
  HmacSha256 mac;
  ASSERT_TRUE(mac.setKey("Jefe", 4));
  // The junk must leave no trace, because reset copies the primed inner state over the working
  // one.
  mac.update("junk", 4);
  mac.reset();
  mac.update(cases[1].data.data(), cases[1].data.size());
  ASSERT_TRUE(mac.finish(a));
  ASSERT_TRUE(mac.finish(b));
  EXPECT_EQ(hexOf(a, 32), cases[1].mac);
  EXPECT_TRUE(constantTimeEquals(a, b, 32));
  EXPECT_FALSE(mac.setKey(nullptr, 3));
  // Flips one bit of the last byte, which a comparison that stopped short would miss.
  b[31] ^= 1;
  EXPECT_FALSE(constantTimeEquals(a, b, 32));
}

struct AesVector {
  const char* key;
  int sizeCode;
};

// Each key goes into two ciphers, because a cipher works in the one direction it was keyed for and
// refuses the other. The size codes 0, 1 and 2 give 10, 12 and 14 rounds.
TEST(AesCipherTest, Fips197Blocks) {
  const auto plain = hex("00112233445566778899aabbccddeeff");
  struct Case {
    std::string key;
    int code;
    const char* cipher;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", 0, "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", 1, "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 2,
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    const auto key = hex(c.key);
    AesCipher enc, dec;
    ASSERT_TRUE(enc.setKey(key.data(), c.code, false));
    ASSERT_TRUE(dec.setKey(key.data(), c.code, true));
    EXPECT_EQ(enc.rounds(), 10 + 2 * c.code);
    uint8_t out[16], back[16];
    ASSERT_TRUE(enc.encryptBlock(plain.data(), out));
    EXPECT_EQ(hexOf(out, 16), c.cipher);
    ASSERT_TRUE(dec.decryptBlock(out, back));
    EXPECT_EQ(std::memcmp(back, plain.data(), 16), 0);
    EXPECT_FALSE(enc.decryptBlock(out, back));
    EXPECT_FALSE(dec.encryptBlock(out, back));
    EXPECT_FALSE(enc.isDecryptMode());
    EXPECT_TRUE(dec.isDecryptMode());
  }
  // Before any key is set a cipher reports decrypt mode and does no work. A size code of 3 and a
  // null key are both refused.
  AesCipher none;
  uint8_t block[16] = {};
  EXPECT_TRUE(none.isDecryptMode());
  EXPECT_FALSE(none.encryptBlock(block, block));
  EXPECT_FALSE(none.setKey(block, 3, false));
  EXPECT_FALSE(none.setKey(nullptr, 0, false));
}

TEST(AesCipherTest, Sp80038aCbcWholeSplitAndInPlace) {
  const auto plain = hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Case {
    const char* key;
    int code;
    const char* cipher;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 0,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 1,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 2,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  const auto iv0 = hex("000102030405060708090a0b0c0d0e0f");
  for (const auto& c : cases) {
    const auto key = hex(c.key);
    AesCipher enc, dec;
    ASSERT_TRUE(enc.setKey(key.data(), c.code, false));
    ASSERT_TRUE(dec.setKey(key.data(), c.code, true));
    uint8_t iv[16], out[64];
    // encryptCbc overwrites the iv it is given, so each run below starts from a fresh copy of iv0.
    std::memcpy(iv, iv0.data(), 16);
    ASSERT_TRUE(enc.encryptCbc(iv, plain.data(), 4, out));
    EXPECT_EQ(hexOf(out, 64), c.cipher);
    // Four blocks make 64 bytes, so the last ciphertext block starts at 48, and that is what iv
    // must hold now.
    EXPECT_EQ(std::memcmp(iv, out + 48, 16), 0);
    // Split across calls, the caller's iv chaining them; in place.
    uint8_t inPlace[64];
    std::memcpy(inPlace, plain.data(), 64);
    std::memcpy(iv, iv0.data(), 16);
    // This call leaves the first ciphertext block in iv, and the next one needs it there to go on
    // with the other three.
    ASSERT_TRUE(enc.encryptCbc(iv, inPlace, 1, inPlace));
    ASSERT_TRUE(enc.encryptCbc(iv, inPlace + 16, 3, inPlace + 16));
    EXPECT_EQ(hexOf(inPlace, 64), c.cipher);
    // Decryption, also split.
    uint8_t back[64];
    std::memcpy(iv, iv0.data(), 16);
    // Decryption chains on ciphertext as well: after two blocks iv must hold bytes 16 to 31 of
    // out, or the third block would come back wrong.
    ASSERT_TRUE(dec.decryptCbc(iv, out, 2, back));
    ASSERT_TRUE(dec.decryptCbc(iv, out + 32, 2, back + 32));
    EXPECT_EQ(std::memcmp(back, plain.data(), 64), 0);
    // Zero blocks succeed without touching anything, while the wrong direction or a missing iv
    // fails.
    EXPECT_TRUE(enc.encryptCbc(iv, out, 0, out));
    EXPECT_FALSE(dec.encryptCbc(iv, out, 1, out));
    EXPECT_FALSE(enc.encryptCbc(nullptr, out, 1, out));
  }
}

// 0x0102 plus the odd byte 0x03 is 0x0105, whose complement is 0xfefa. An empty input sums to 0
// and gives 0xffff, and its null pointer is never read.
TEST(ChecksumTest, OnesComplementSum) {
  const uint8_t odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(internetChecksum(odd, 3), 0xfefa);
  const uint8_t one[] = {0x00, 0x01};
  EXPECT_EQ(internetChecksum(one, 2), 0xfffe);
  EXPECT_EQ(internetChecksum(nullptr, 0), 0xffff);
  // End-around carry: 0xffff + 0x0002 folds to 0x0002.
  const uint8_t carry[] = {0xff, 0xff, 0x00, 0x02};
  EXPECT_EQ(internetChecksum(carry, 4), uint16_t(~0x0002));
}

// The first toBytes call has no room and only reports the size needed; the second writes the
// bytes. Zero needs none and gives an empty vector.
std::vector<uint8_t> bytesOf(const BigNumber& n) {
  size_t size = 0;
  n.toBytes(nullptr, &size);
  std::vector<uint8_t> out(size);
  n.toBytes(out.data(), &size);
  return out;
}

TEST(BigNumberTest, ResultCodesAndByteForms) {
  BigNumber base, exponent, modulus, result;
  base.setInt(2);
  exponent.setInt(10);
  // An even, a zero and a negative modulus are each refused.
  for (int m : {8, 0, -7}) {
    modulus.setInt(m);
    EXPECT_EQ(BigNumber::modularExponentiation(result, base, exponent, modulus), BigNumber::kBadModulus);
  }
  // Everything is 0 modulo 1, so the old 77 must give way to a number with no bits.
  modulus.setInt(1);
  result.setInt(77);
  EXPECT_EQ(BigNumber::modularExponentiation(result, base, exponent, modulus), BigNumber::kOk);
  EXPECT_EQ(result.bitLength(), 0);
  modulus.setInt(1000003);
  ASSERT_EQ(BigNumber::modularExponentiation(result, base, exponent, modulus), BigNumber::kOk);
  BigNumber want;
  want.setInt(1024);
  EXPECT_EQ(BigNumber::compareSigned(result, want), 0);

  BigNumber v;
  // 65536 is 0x010000 and needs three bytes, which is the size reported when there is no room. A
  // larger buffer is filled with zeros from the left, giving 0 0 1 0 0, and the size stays at 5.
  v.setInt(65536);
  size_t size = 0;
  EXPECT_EQ(v.toBytes(nullptr, &size), BigNumber::kTooSmall);
  EXPECT_EQ(size, 3u);
  uint8_t five[5];
  size = 5;
  ASSERT_EQ(v.toBytes(five, &size), BigNumber::kOk);
  EXPECT_EQ(std::vector<uint8_t>(five, five + 5), (std::vector<uint8_t>{0, 0, 1, 0, 0}));
  EXPECT_EQ(size, 5u);
  BigNumber zero;
  size = 0;
  EXPECT_EQ(zero.toBytes(nullptr, &size), BigNumber::kOk);

  BigNumber a, b, r;
  // With 3 and -5 the magnitude calls ignore the sign: 3 - 5 would fall below zero and is refused,
  // and 3 + 5 is 8. The signed add gives -2. The order flips too, since 3 is smaller in magnitude
  // but larger as a signed number.
  a.setInt(3);
  b.setInt(-5);
  EXPECT_EQ(BigNumber::subtractMagnitudes(r, a, b), BigNumber::kNegativeResult);
  EXPECT_EQ(BigNumber::addMagnitudes(r, a, b), BigNumber::kOk);
  EXPECT_EQ(bytesOf(r), (std::vector<uint8_t>{8}));
  EXPECT_EQ(BigNumber::add(r, a, b), BigNumber::kOk);
  EXPECT_TRUE(r.isNegative());
  EXPECT_EQ(BigNumber::compareMagnitude(a, b), -1);
  EXPECT_EQ(BigNumber::compareSigned(a, b), 1);
  EXPECT_EQ(BigNumber::remainder(r, a, zero), BigNumber::kDivisionByZero);
  BigNumber seven;
  seven.setInt(7);
  ASSERT_EQ(BigNumber::remainder(r, b, seven), BigNumber::kOk);  // -5 mod 7 = 2
  EXPECT_EQ(bytesOf(r), (std::vector<uint8_t>{2}));
}

// A system random source with a switch: while failing is set, fill answers kSystemFailure, and
// otherwise the base class does the work.
class CountingSource : public SecureRandomSource {
 public:
  int fill(void* buffer, size_t count) override {
    return failing ? kSystemFailure : SecureRandomSource::fill(buffer, count);
  }
  bool failing = false;
};

// A failed fill must leave no key behind, so there is no public key to send. Once the source works
// again, the same object generates a key without being given its prime and generator anew.
TEST(DhKeyAgreementTest, FailingRandomSourceMakesKeyGenerationFail) {
  auto* platform = new CountingSource();
  platform->failing = true;
  auto* device = new DeviceRandom(platform);
  SecureRandom random(device);
  DhKeyAgreement dh;
  size_t n = 0;
  const uint8_t* prime = modpGroupPrime(2, &n);
  ASSERT_TRUE(dh.setPrime(prime, n));
  ASSERT_TRUE(dh.setGenerator(2));
  EXPECT_FALSE(dh.generatePrivateKey(128, &random));
  EXPECT_EQ(dh.publicKey(&n), nullptr);
  platform->failing = false;
  EXPECT_TRUE(dh.generatePrivateKey(128, &random));
  EXPECT_NE(dh.publicKey(&n), nullptr);
  EXPECT_FALSE(dh.generatePrivateKey(0, &random));
  EXPECT_FALSE(dh.generatePrivateKey(16, nullptr));
}

// The peer keys 0, 1 and p-1 would pin the secret to 0, 1 or p-1 whatever the private key is, and
// p is 0 again. Keys are judged as numbers: 00 00 01 is 1, and p-2 behind four zero bytes is
// accepted although it is longer than the prime.
TEST(DhKeyAgreementTest, HostilePeerKeysAreRefusedBeforeArithmetic) {
  size_t n = 0;
  const uint8_t* prime = modpGroupPrime(14, &n);
  DhKeyAgreement dh;
  dh.setPrime(prime, n);
  dh.setGenerator(2);
  std::vector<uint8_t> priv(32, 0x5c);
  dh.setPrivateKey(priv.data(), priv.size());
  std::vector<uint8_t> p(prime, prime + n), pMinus1 = p, pMinus2 = p, longer(n + 1, 0x11);
  // The low 64 bits of this prime are all ones, so taking 1 or 2 from the last byte needs no
  // borrow.
  pMinus1.back() -= 1;
  pMinus2.back() -= 2;
  std::vector<uint8_t> allOnes(64, 0xff), zeroPadded(n + 4, 0);
  std::copy(pMinus2.begin(), pMinus2.end(), zeroPadded.begin() + 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> key;
    bool accepted;
  } cases[] = {
      {"0", {0}, false},
      {"1", {0, 0, 1}, false},
      {"p-1", pMinus1, false},
      {"p", p, false},
      {"longer than p", longer, false},
      {"all ones", allOnes, false},
      {"few zeros", {0x01, 0xff, 0xff, 0xfe, 0x00}, false},
      {"p-2", pMinus2, true},
      {"p-2 with leading zeros", zeroPadded, true},
  };
  for (const auto& c : cases) {
    // A heap copy of exactly the key's bytes: reading past it is an ASan fault.
    std::vector<uint8_t> key(c.key);
    // The 64-byte and 5-byte keys lie between 1 and p-1 and are still refused, so the range is not
    // the only condition. A refusal must also leave no shared secret to read.
    EXPECT_EQ(dh.computeSharedSecret(key.data(), key.size()), c.accepted) << c.name;
    EXPECT_EQ(dh.sharedSecret(nullptr) != nullptr, c.accepted) << c.name;
  }
  EXPECT_FALSE(dh.computeSharedSecret(nullptr, 0));
  EXPECT_FALSE(dh.computeSharedSecret(pMinus2.data(), 0));
}

TEST(DhKeyAgreementTest, NewPrivateKeyGivesANewPublicKey) {
  size_t n = 0;
  const uint8_t* prime = modpGroupPrime(2, &n);
  DhKeyAgreement dh;
  EXPECT_FALSE(dh.setGenerator(1));
  EXPECT_FALSE(dh.setPrime(prime, 0));
  dh.setPrime(prime, n);
  dh.setGenerator(2);
  EXPECT_EQ(dh.publicKey(&n), nullptr);
  const uint8_t one[] = {0x01};
  // With generator 2 the public key is 2 to the power of the private key: 1 gives 2, and the 10
  // below gives 1024, the bytes 04 00. The second result shows that the public key follows a
  // change of private key.
  dh.setPrivateKey(one, 1);
  size_t size = 0;
  const uint8_t* key = dh.publicKey(&size);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(key, key + size), (std::vector<uint8_t>{2}));
  const uint8_t ten[] = {0x0a};
  dh.setPrivateKey(ten, 1);
  key = dh.publicKey(&size);
  EXPECT_EQ(std::vector<uint8_t>(key, key + size), (std::vector<uint8_t>{0x04, 0x00}));
}

TEST(SecretWipingTest, GivenBackBlocksAreZero) {
  // The counters are static so that the observer, a lambda without captures, can reach them. A
  // block counts as dirty once, however many of its bytes are not zero.
  static std::atomic<int> dirty{0};
  static std::atomic<int> seen{0};
  SmallBlockTestHooks::setReleaseObserver([](const void* block, size_t size) {
    ++seen;
    const auto* b = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) {
      if (b[i]) {
        ++dirty;
        return;
      }
    }
  });
  {
    // These objects live in an inner scope so that their destructors give the blocks back while
    // the observer is still set.
    SecureRandom random;
    DhKeyAgreement dh;
    size_t n = 0;
    const uint8_t* prime = modpGroupPrime(5, &n);
    dh.setPrime(prime, n);
    dh.setGenerator(2);
    ASSERT_TRUE(dh.generatePrivateKey(64, &random));
    ASSERT_NE(dh.publicKey(&n), nullptr);
    ByteBuffer secret("secret", 6);
    secret.appendBytes(std::string(3000, 's').data(), 3000);  // moves to a large block
  }
  SmallBlockTestHooks::setReleaseObserver(nullptr);
  // Without this check the test would also pass if the observer were never called.
  EXPECT_GT(seen.load(), 3);
  EXPECT_EQ(dirty.load(), 0);
}

TEST(SecretWipingTest, FreedBigNumbersHoldNoPrivateKey) {
  if (!CryptoFreeWatch::installed) GTEST_SKIP() << "libcrypto allocated before the hooks";
  std::vector<uint8_t> priv(128);
  SecureRandom random;
  ASSERT_TRUE(random.fill(priv.data(), priv.size()));
  // A 64-bit limb of the key as libcrypto stores it (least significant first).
  uint64_t limb = 0;
  // Bytes 64 to 71 of the 128-byte big-endian key form one whole limb: byte 71 lies 56 bytes, or
  // seven limbs, before the last byte. A run that straddled two limbs would not appear in memory
  // as one word.
  for (int i = 0; i < 8; ++i) limb = limb << 8 | priv[64 + i];
  CryptoFreeWatch::frees = 0;
  CryptoFreeWatch::hits = 0;
  // Set after the counters are cleared, because storing the pattern is what starts the watch.
  CryptoFreeWatch::pattern = limb;
  {
    DhKeyAgreement a, b;
    size_t n = 0;
    const uint8_t* prime = modpGroupPrime(2, &n);
    for (auto* dh : {&a, &b}) {
      dh->setPrime(prime, n);
      dh->setGenerator(2);
    }
    // a holds the watched key and uses it in both exponentiations below, for the shared secret and
    // for its own public key, so temporaries of each are scanned when freed.
    a.setPrivateKey(priv.data(), priv.size());
    ASSERT_TRUE(b.generatePrivateKey(128, &random));
    size_t size = 0;
    const uint8_t* pub = b.publicKey(&size);
    ASSERT_TRUE(a.computeSharedSecret(pub, size));
    a.publicKey(&size);
  }
  // The watch ends only after a and b are gone, because their destructors free numbers too. The
  // count of frees shows that the hooks were really at work.
  CryptoFreeWatch::pattern = 0;
  EXPECT_GT(CryptoFreeWatch::frees.load(), 0);
  EXPECT_EQ(CryptoFreeWatch::hits.load(), 0);
}

#if TQ_HAVE_CRYPTO_PEERS

// The fixed seed makes a failure repeatable. The first three rounds use messages of 0, 1 and 2
// bytes, the later ones up to 10000.
TEST(CryptoDifferentialTest, HashesMacsAndCbcAgreeWithNettle) {
  std::mt19937_64 rng(79);
  for (int round = 0; round < 60; ++round) {
    const size_t n = round < 3 ? size_t(round) : size_t(rng() % 10001);
    std::vector<uint8_t> data(n + 1);  // never a null pointer, even for n = 0
    for (auto& b : data) b = uint8_t(rng());
    uint8_t ours[32], theirs[32];
    ASSERT_TRUE(sha256(data.data(), n, ours));
    sha256_ctx sc;
    sha256_init(&sc);
    sha256_update(&sc, n, data.data());
    sha256_digest(&sc, 32, theirs);
    ASSERT_EQ(hexOf(ours, 32), hexOf(theirs, 32)) << n;

    // Key lengths run from 0 to 199 and so fall on both sides of the 64-byte block.
    std::vector<uint8_t> key(rng() % 200);
    for (auto& b : key) b = uint8_t(rng());
    ASSERT_TRUE(hmacSha256(key.data(), key.size(), data.data(), n, ours));
    hmac_sha256_ctx hc;
    hmac_sha256_set_key(&hc, key.size(), key.data());
    hmac_sha256_update(&hc, n, data.data());
    hmac_sha256_digest(&hc, 32, theirs);
    ASSERT_EQ(hexOf(ours, 32), hexOf(theirs, 32)) << n << " key " << key.size();

    const int code = int(rng() % 3);
    std::vector<uint8_t> aesKey(16 + 8 * size_t(code));
    for (auto& b : aesKey) b = uint8_t(rng());
    // Only whole blocks are encrypted; up to 15 bytes at the end of data are left out. The extra
    // byte in each output keeps its pointer non-null when there are no blocks, and as whole
    // vectors are compared, it must stay 0.
    const size_t blocks = n / 16;
    uint8_t iv[16], iv2[16];
    for (auto& b : iv) b = uint8_t(rng());
    std::memcpy(iv2, iv, 16);
    std::vector<uint8_t> mine(blocks * 16 + 1), peer(blocks * 16 + 1);
    AesCipher enc;
    ASSERT_TRUE(enc.setKey(aesKey.data(), code, false));
    ASSERT_TRUE(enc.encryptCbc(iv, data.data(), blocks, mine.data()));
    // nettle's AES-CBC, key schedule of the same size.
    aes128_ctx k128;
    aes192_ctx k192;
    aes256_ctx k256;
    void* schedule = nullptr;
    nettle_cipher_func* encrypt = nullptr;
    if (code == 0) {
      aes128_set_encrypt_key(&k128, aesKey.data());
      schedule = &k128;
      encrypt = reinterpret_cast<nettle_cipher_func*>(&aes128_encrypt);
    } else if (code == 1) {
      aes192_set_encrypt_key(&k192, aesKey.data());
      schedule = &k192;
      encrypt = reinterpret_cast<nettle_cipher_func*>(&aes192_encrypt);
    } else {
      aes256_set_encrypt_key(&k256, aesKey.data());
      schedule = &k256;
      encrypt = reinterpret_cast<nettle_cipher_func*>(&aes256_encrypt);
    }
    // cbc_encrypt overwrites iv2, so the starting value is kept for the decryption below.
    uint8_t ivStart[16];
    std::memcpy(ivStart, iv2, 16);
    cbc_encrypt(schedule, encrypt, 16, iv2, blocks * 16, peer.data(), data.data());
    ASSERT_EQ(mine, peer) << n << " code " << code;
    ASSERT_EQ(std::memcmp(iv, iv2, 16), 0);
    // Our decryption of nettle's ciphertext gives the message back.
    AesCipher dec;
    ASSERT_TRUE(dec.setKey(aesKey.data(), code, true));
    std::vector<uint8_t> back(blocks * 16 + 1);
    ASSERT_TRUE(dec.decryptCbc(ivStart, peer.data(), blocks, back.data()));
    ASSERT_EQ(std::memcmp(back.data(), data.data(), blocks * 16), 0);
  }
}

// Frees the GMP number on every way out of a test, including the early return of a failed ASSERT.
struct Mpz {
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  mpz_t v;
};

// The byte form carries no sign, so the magnitude is imported, most significant byte first, and
// negated afterwards if needed. The spare byte keeps data() non-null when the number is zero.
void toMpz(const BigNumber& n, Mpz& out) {
  size_t size = 0;
  n.toBytes(nullptr, &size);
  std::vector<uint8_t> bytes(size + 1);
  n.toBytes(bytes.data(), &size);
  mpz_import(out.v, size, 1, 1, 1, 0, bytes.data());
  if (n.isNegative()) mpz_neg(out.v, out.v);
}

// Gives both libraries the same number from the same bytes. When bits is no multiple of 8 the top
// byte is masked: 65 bits take nine bytes, and the first keeps one bit. The top bit is not forced,
// so the number may be shorter.
void randomNumber(std::mt19937_64& rng, int bits, BigNumber& n, Mpz& m) {
  std::vector<uint8_t> bytes(size_t(bits + 7) / 8);
  for (auto& b : bytes) b = uint8_t(rng());
  if (bits % 8) bytes[0] &= uint8_t((1u << (bits % 8)) - 1);
  n.fromBytes(bytes.data(), bytes.size());
  mpz_import(m.v, bytes.size(), 1, 1, 1, 0, bytes.data());
}

TEST(CryptoDifferentialTest, BigNumberArithmeticAgreesWithGmp) {
  std::mt19937_64 rng(2048);
  for (int round = 0; round < 40; ++round) {
    BigNumber a, b, m, r;
    Mpz ma, mb, mm, want, got;
    // Each size is drawn on its own from 64 to 2048 bits, so operands of unequal length meet.
    randomNumber(rng, 64 + int(rng() % 1985), a, ma);
    randomNumber(rng, 64 + int(rng() % 1985), b, mb);
    randomNumber(rng, 64 + int(rng() % 1985), m, mm);
    ASSERT_EQ(BigNumber::add(r, a, b), 0);
    mpz_add(want.v, ma.v, mb.v);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    // The result is negative when b is the larger, so this also checks the sign that toMpz carries
    // over.
    ASSERT_EQ(BigNumber::subtract(r, a, b), 0);
    mpz_sub(want.v, ma.v, mb.v);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    const uint64_t w = rng();
    ASSERT_EQ(BigNumber::multiplyByWord(r, a, w), 0);
    mpz_mul_ui(want.v, ma.v, w);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    ASSERT_EQ(BigNumber::remainder(r, a, m), 0);
    mpz_mod(want.v, ma.v, mm.v);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    BigNumber::copy(r, a);
    const int shift = int(rng() % 300);
    r.shiftLeft(shift);
    mpz_mul_2exp(want.v, ma.v, mp_bitcnt_t(shift));
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    // Undoes the left shift and drops five bits more, so the result must be a / 32 rounded down.
    r.shiftRight(shift + 5);
    mpz_fdiv_q_2exp(want.v, ma.v, 5);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0);
    // mpz_cmpabs promises only the sign of its answer, so it is brought to -1, 0 or 1 before
    // comparing.
    EXPECT_EQ(BigNumber::compareMagnitude(a, b), mpz_cmpabs(ma.v, mb.v) < 0 ? -1 : mpz_cmpabs(ma.v, mb.v) > 0 ? 1 : 0);
    // Exponentiation against mpz_powm with an odd modulus.
    mpz_setbit(mm.v, 0);
    BigNumber::copy(r, m);
    BigNumber one;
    one.setInt(1);
    BigNumber odd;
    toMpz(m, got);
    // modularExponentiation refuses even moduli, so an even m goes up by one. GMP's modulus is
    // then read back from odd, so that both sides reduce by the same number.
    if (mpz_even_p(got.v)) {
      ASSERT_EQ(BigNumber::add(odd, m, one), 0);
    } else {
      BigNumber::copy(odd, m);
    }
    Mpz modOdd;
    toMpz(odd, modOdd);
    ASSERT_EQ(BigNumber::modularExponentiation(r, a, b, odd), 0);
    mpz_powm(want.v, ma.v, mb.v, modOdd.v);
    toMpz(r, got);
    ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << round;
  }
  // 3^(2^100) mod a 1024-bit prime.
  size_t n = 0;
  const uint8_t* prime = modpGroupPrime(2, &n);
  BigNumber p, three, e, r;
  p.fromBytes(prime, n);
  three.setInt(3);
  e.setInt(1);
  // The exponent becomes 2^100, 101 bits with only the top one set, so the result is 3 squared a
  // hundred times over.
  e.shiftLeft(100);
  ASSERT_EQ(BigNumber::modularExponentiation(r, three, e, p), 0);
  Mpz mp, want, got, base, exp;
  mpz_import(mp.v, n, 1, 1, 1, 0, prime);
  mpz_set_ui(base.v, 3);
  mpz_set_ui(exp.v, 1);
  mpz_mul_2exp(exp.v, exp.v, 100);
  mpz_powm(want.v, base.v, exp.v, mp.v);
  toMpz(r, got);
  EXPECT_EQ(mpz_cmp(got.v, want.v), 0);
}

// pi * 2^bits, truncated, by Machin's formula in fixed point.
void piScaled(Mpz& out, unsigned long bits) {
  // Sums arctan(1/x) = 1/x - 1/(3x^3) + 1/(5x^5) and so on, with every value scaled by
  // 2^precision. The term shrinks by x^2 each round, and the series ends once it is truncated to
  // zero.
  auto arctanInverse = [](Mpz& sum, unsigned long x, unsigned long precision) {
    Mpz term, t;
    mpz_set_ui(term.v, 1);
    mpz_mul_2exp(term.v, term.v, precision);
    mpz_tdiv_q_ui(term.v, term.v, x);
    mpz_set(sum.v, term.v);
    const unsigned long x2 = x * x;
    for (unsigned long k = 1; mpz_sgn(term.v) != 0; ++k) {
      mpz_tdiv_q_ui(term.v, term.v, x2);
      mpz_tdiv_q_ui(t.v, term.v, 2 * k + 1);
      if (k % 2) mpz_sub(sum.v, sum.v, t.v); else mpz_add(sum.v, sum.v, t.v);
    }
  };
  // Each truncating division loses less than one unit in the last place. The 64 extra low bits
  // take up those losses and are shifted off at the end.
  const unsigned long guard = 64;
  Mpz a, b;
  arctanInverse(a, 5, bits + guard);
  arctanInverse(b, 239, bits + guard);
  // Machin's formula: pi = 16 arctan(1/5) - 4 arctan(1/239).
  mpz_mul_ui(a.v, a.v, 16);
  mpz_mul_ui(b.v, b.v, 4);
  mpz_sub(out.v, a.v, b.v);
  mpz_fdiv_q_2exp(out.v, out.v, guard);
}

TEST(CryptoDifferentialTest, GroupPrimesAndAgreementAgreeWithGmp) {
  struct Group {
    int id;
    unsigned long bits;
    unsigned long k;
  } groups[] = {{2, 1024, 129093}, {5, 1536, 741804}, {14, 2048, 124476}};
  SecureRandom random;
  for (const auto& g : groups) {
    // The prime from its definition: 2^n - 2^(n-64) - 1 + 2^64 ([2^(n-130) pi] + k).
    Mpz p, pi, t;
    // The bracket with pi and k is built first and moved up by 64 bits, then the powers of two are
    // added and taken off. For the 1024-bit group this needs pi to 894 binary places.
    piScaled(pi, g.bits - 130);
    mpz_add_ui(pi.v, pi.v, g.k);
    mpz_mul_2exp(p.v, pi.v, 64);
    mpz_set_ui(t.v, 1);
    mpz_mul_2exp(t.v, t.v, g.bits);
    mpz_add(p.v, p.v, t.v);
    mpz_set_ui(t.v, 1);
    mpz_mul_2exp(t.v, t.v, g.bits - 64);
    mpz_sub(p.v, p.v, t.v);
    mpz_sub_ui(p.v, p.v, 1);
    size_t n = 0;
    const uint8_t* prime = modpGroupPrime(g.id, &n);
    ASSERT_EQ(n * 8, g.bits);
    Mpz ours;
    mpz_import(ours.v, n, 1, 1, 1, 0, prime);
    ASSERT_EQ(mpz_cmp(ours.v, p.v), 0) << "group " << g.id;

    DhKeyAgreement a, b;
    // Each side raises the other's public key to its own private key. Both reach 2^(ab) mod p, so
    // the two secrets must match in length and bytes.
    for (auto* dh : {&a, &b}) {
      dh->setPrime(prime, n);
      dh->setGenerator(2);
      ASSERT_TRUE(dh->generatePrivateKey(n, &random));
    }
    size_t an = 0, bn = 0;
    const uint8_t* aPub = a.publicKey(&an);
    const uint8_t* bPub = b.publicKey(&bn);
    ASSERT_TRUE(a.computeSharedSecret(bPub, bn));
    ASSERT_TRUE(b.computeSharedSecret(aPub, an));
    size_t as = 0, bs = 0;
    const uint8_t* aSecret = a.sharedSecret(&as);
    const uint8_t* bSecret = b.sharedSecret(&bs);
    ASSERT_EQ(as, bs);
    EXPECT_TRUE(constantTimeEquals(aSecret, bSecret, as));
    // GMP: the secret is bPub^aPriv mod p, and aPub = 2^aPriv mod p.
    // The private key is recovered from a copy set through setPrivateKey.
    std::vector<uint8_t> priv(n);
    // GMP needs the same exponent as c, so the private key is made here, where its bytes are
    // known.
    ASSERT_TRUE(random.fill(priv.data(), n));
    DhKeyAgreement c;
    c.setPrime(prime, n);
    c.setGenerator(2);
    c.setPrivateKey(priv.data(), n);
    ASSERT_TRUE(c.computeSharedSecret(bPub, bn));
    size_t cs = 0;
    const uint8_t* cSecret = c.sharedSecret(&cs);
    Mpz x, y, want, got, two, pub;
    mpz_import(x.v, n, 1, 1, 1, 0, priv.data());
    mpz_import(y.v, bn, 1, 1, 1, 0, bPub);
    mpz_powm(want.v, y.v, x.v, p.v);
    mpz_import(got.v, cs, 1, 1, 1, 0, cSecret);
    EXPECT_EQ(mpz_cmp(got.v, want.v), 0) << "group " << g.id;
    // The group's prime given with a leading zero byte is the same number
    // (and shares the group's precomputed Montgomery form): the same secret.
    std::vector<uint8_t> padded(n + 1, 0);
    std::memcpy(padded.data() + 1, prime, n);
    DhKeyAgreement d;
    d.setPrime(padded.data(), padded.size());
    d.setGenerator(2);
    d.setPrivateKey(priv.data(), n);
    ASSERT_TRUE(d.computeSharedSecret(bPub, bn));
    size_t ds = 0;
    const uint8_t* dSecret = d.sharedSecret(&ds);
    ASSERT_EQ(ds, cs);
    EXPECT_TRUE(constantTimeEquals(dSecret, cSecret, cs));
    // An odd modulus of the same length that is not the group's: computed
    // without the group's form.
    std::vector<uint8_t> other(prime, prime + n);
    // The prime ends in 0xff, so the last byte becomes 0xfd: no borrow, still odd and of the same
    // length, but a different modulus.
    other[n - 1] = uint8_t(other[n - 1] - 2);
    DhKeyAgreement e;
    e.setPrime(other.data(), n);
    e.setGenerator(2);
    e.setPrivateKey(priv.data(), n);
    ASSERT_TRUE(e.computeSharedSecret(bPub, bn));
    size_t es = 0;
    const uint8_t* eSecret = e.sharedSecret(&es);
    Mpz m, otherWant, otherGot;
    mpz_import(m.v, n, 1, 1, 1, 0, other.data());
    mpz_powm(otherWant.v, y.v, x.v, m.v);
    mpz_import(otherGot.v, es, 1, 1, 1, 0, eSecret);
    EXPECT_EQ(mpz_cmp(otherGot.v, otherWant.v), 0) << "group " << g.id;
    size_t cn = 0;
    const uint8_t* cPub = c.publicKey(&cn);
    mpz_set_ui(two.v, 2);
    mpz_powm(want.v, two.v, x.v, p.v);
    mpz_import(pub.v, cn, 1, 1, 1, 0, cPub);
    EXPECT_EQ(mpz_cmp(pub.v, want.v), 0);
    EXPECT_NE(cPub[0], 0);  // minimal encoding
  }
}

#endif  // TQ_HAVE_CRYPTO_PEERS

}  // namespace
}  // namespace tq::rtmfp
