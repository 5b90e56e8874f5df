// Packet protection: layout, padding, checksum and HMAC trailers, the replay
// window, the workspace bound, session id scrambling, and the adapter slots
// around them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/session/group_callbacks.h"
#include "net/rtmfp/session/session_keys.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

// Checks how SessionKeys turns a plaintext into a packet body and back, and which bodies it
// refuses. Pair keys a sender and a receiver by hand, without any negotiation, so a test can
// choose the HMAC length and sequence numbers directly. protect() and unprotect() then carry
// bodies between the two, and rawDecrypt() looks inside one without the receiver's checks. The
// later tests cover session id scrambling, the CryptoAdapter calls that lend or hand out objects,
// and the defaults of GroupCallbacks.
const uint8_t kKey[16] = {'t', 'e', 's', 't', '-', 'p', 'a', 'c', 'k', 'e', 't', '-', 'k', 'e', 'y', '!'};
const uint8_t kHmacKey[32] = {7, 7, 7};

// One direction only: the sender's send side and the receiver's receive side. Nothing negotiates
// here, so the constructor has to set both ends to matching values itself.
struct Pair {
  SessionKeys* sender = new SessionKeys();
  SessionKeys* receiver = new SessionKeys();
  Pair(int hmacLength, bool sequences) {
    sender->setCipherKeys(kKey, 0);
    receiver->setCipherKeys(kKey, 0);
    if (hmacLength > 0) {
      sender->sendHmacLength = hmacLength;
      // The HMAC object has to be made before sendHmac() can be dereferenced to set its key. The
      // receiver repeats the steps with the same length and key.
      sender->makeSendHmac();
      sender->sendHmac()->setKey(kHmacKey, sizeof kHmacKey);
      receiver->recvHmacLength = hmacLength;
      receiver->makeRecvHmac();
      receiver->recvHmac()->setKey(kHmacKey, sizeof kHmacKey);
    }
    if (sequences) {
      // The number and the window belong together. Without the window the receiver would take the
      // number for the start of the checksum or the data.
      sender->sendSequenceMode = 1;
      receiver->makeReplayWindow();
    }
  }
  ~Pair() {
    RefObject::release(sender);
    RefObject::release(receiver);
  }
  std::vector<uint8_t> protect(std::vector<uint8_t> plaintext) const {
    // Adds room for padding behind the data. The call below subtracts it again, so the real length
    // is what gets protected.
    plaintext.resize(plaintext.size() + SessionKeys::kPaddingRoom);
    std::vector<uint8_t> out(plaintext.size() + 64);
    size_t n = 0;
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(sender->encryptPacket(plaintext.data(), plaintext.size() - SessionKeys::kPaddingRoom,
                                      out.data(), &n));
    out.resize(n);
    return out;
  }
  bool unprotect(const std::vector<uint8_t>& body, std::vector<uint8_t>* plaintext = nullptr) const {
    std::vector<uint8_t> out(SessionKeys::kWorkspace + 64);  // slack shows any overrun
    size_t n = 0;
    if (!receiver->decryptPacket(body.data(), body.size(), out.data(), &n)) return false;
    // Cut to the length reported by decryptPacket, which still counts the padding. After a refusal
    // the caller's vector is left as it was.
    out.resize(n);
    if (plaintext) *plaintext = out;
    return true;
  }
};

// Gives the pattern 1, 8, 15 and so on. It repeats only after 256 bytes, so a shifted or swapped
// block shows up in a comparison.
std::vector<uint8_t> bytesUpTo(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

// Decrypts with the bare cipher, a zero IV and no checks, so the layout can be inspected
// independently of decryptPacket. Pass the body without its trailer: whole blocks are decrypted
// and a remainder is dropped.
std::vector<uint8_t> rawDecrypt(const std::vector<uint8_t>& body) {
  AesCipher cipher;
  cipher.setKey(kKey, 0, true);
  uint8_t iv[16] = {};
  std::vector<uint8_t> out(body.size() / 16 * 16);
  cipher.decryptCbc(iv, body.data(), body.size() / 16, out.data());
  return out;
}

TEST(PacketProtection, LayoutOfBodiesByPrefixAndLength) {
  struct Case {
    const char* what;
    int hmac;
    bool sequences;
    // The body is the prefix plus this length, rounded up to 16. With 15 bytes, one byte of
    // sequence number and 2 of checksum make 18, so the body has 32 bytes, 14 of them padding.
    size_t length;
    size_t body;  // encrypted bytes, trailer excluded
  } cases[] = {
      {"13 bytes + checksum: one block, one 0xFF", 0, false, 13, 16},
      {"14 bytes + checksum: exactly a block, no padding", 0, false, 14, 16},
      {"16 bytes with HMAC: no prefix, no padding", 10, false, 16, 16},
      {"15 bytes, sequence 0 and checksum: two blocks", 0, true, 15, 32},
      {"1,200 bytes, HMAC and sequence", 10, true, 1200, 1216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new pair per row, so that numbering starts again at 0.
    Pair pair(c.hmac, c.sequences);
    const std::vector<uint8_t> plaintext = bytesUpTo(c.length);
    const std::vector<uint8_t> body = pair.protect(plaintext);
    ASSERT_EQ(body.size(), c.body + size_t(c.hmac));
    const std::vector<uint8_t> clear = rawDecrypt(std::vector<uint8_t>(body.begin(), body.begin() + c.body));
    size_t o = 0;
    if (c.sequences) {
      // Starts at a value other than the expected 0, so a decoder that leaves it unwritten is
      // noticed.
      uint64_t s = 99;
      ASSERT_EQ(decodeVlu(clear.data(), &s, clear.data() + 14), 1);
      EXPECT_EQ(s, 0u) << "the first sequence number sent is 0";
      o = 1;
    }
    if (c.hmac == 0) {
      const uint16_t sum = uint16_t(clear[o] << 8 | clear[o + 1]);
      // The sum covers everything behind itself, padding included, but not the sequence number in
      // front of it.
      EXPECT_EQ(sum, internetChecksum(clear.data() + o + 2, clear.size() - o - 2));
      o += 2;
    }
    EXPECT_EQ(std::vector<uint8_t>(clear.begin() + long(o), clear.begin() + long(o + c.length)), plaintext);
    for (size_t i = o + c.length; i < clear.size(); ++i) EXPECT_EQ(clear[i], 0xFF);
    std::vector<uint8_t> back;
    ASSERT_TRUE(pair.unprotect(body, &back));
    // The receiver can't tell padding from data, so it returns both. In the first row 16 - 2 = 14
    // bytes come back for 13 sent, and the reader of the plaintext has to cope with trailing 0xFF.
    ASSERT_EQ(back.size(), c.body - o);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + long(c.length)), plaintext);
  }
  // 0x01 is added as 0x0001, whose complement is 0xFFFE. Added as a high byte it would give
  // 0xFEFF.
  EXPECT_EQ(internetChecksum("\x01", 1), 0xFFFE) << "an odd last byte is added unshifted";
}

TEST(PacketProtection, DamagedBodiesAreDropped) {
  for (int h : {0, 4, 10, 32}) {
    SCOPED_TRACE(h);
    // Without a replay window, so a changed copy is refused for its damage and not because the
    // good packet arrived first.
    Pair pair(h, false);
    // 13 bytes fill one block with either kind of protection: 13 + 2 with the checksum, 13 alone
    // with an HMAC, both padded to 16.
    const std::vector<uint8_t> good = pair.protect(bytesUpTo(13));
    ASSERT_EQ(good.size(), 16u + size_t(h));
    ASSERT_TRUE(pair.unprotect(good));
    for (size_t i = 0; i < good.size(); ++i) {
      std::vector<uint8_t> bad = good;
      // Flips one bit at a time. CBC garbles the whole block when one of its ciphertext bits
      // changes, and the checksum or HMAC has to notice.
      bad[i] ^= 0x01;
      EXPECT_FALSE(pair.unprotect(bad)) << "byte " << i << (i >= 16 ? " of the trailer" : " of the body");
    }
    std::vector<uint8_t> shorter(good.begin() + 1, good.end());  // 15 + h
    EXPECT_FALSE(pair.unprotect(shorter));
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(pair.unprotect(longer)) << "not a whole number of blocks";
    // An empty body is shorter than the trailer. The size has to be tested before the trailer
    // length is subtracted, as an unsigned size would wrap.
    EXPECT_FALSE(pair.unprotect({}));
  }
}

TEST(PacketProtection, ReplayWindow) {
  // Each packet once; then the 32-below rule once the window has a gap.
  struct Case {
    const char* what;
    uint64_t lastBefore;  // packets 0..lastBefore arrive, 5 missing
    bool fiveAccepted;
  } cases[] = {{"5 after 40: 40 - 32 = 8 covers it", 40, false}, {"5 after 30: still open", 30, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair(10, true);
    std::vector<std::vector<uint8_t>> sent;
    // Each call takes the next sequence number, so the index in this list is also the packet's
    // number.
    for (uint64_t s = 0; s <= c.lastBefore; ++s) sent.push_back(pair.protect(bytesUpTo(20)));
    for (uint64_t s = 0; s <= c.lastBefore; ++s)
      if (s != 5) {
        EXPECT_TRUE(pair.unprotect(sent[s])) << s;
      }
    EXPECT_FALSE(pair.unprotect(sent[3])) << "a repeated packet is refused";
    // With 40 as the highest number, those below 40 - 32 = 8 are closed even if they never
    // arrived, so 5 is refused. With 30 there is nothing that far back and 5 still gets in.
    EXPECT_EQ(pair.unprotect(sent[5]), c.fiveAccepted);
    EXPECT_FALSE(pair.unprotect(sent[5])) << "never twice";
  }
}

TEST(PacketProtection, RefusedPacketLeavesWindowUnchanged) {
  Pair pair(0, true);
  std::vector<uint8_t> first = pair.protect(bytesUpTo(30));
  std::vector<uint8_t> damaged = first;
  damaged.back() ^= 0x80;  // the checksum fails after the number was read
  EXPECT_FALSE(pair.unprotect(damaged));
  // The number may be recorded only after the checksum has passed. If it were recorded while being
  // read, a damaged copy would block the good packet behind it.
  EXPECT_TRUE(pair.unprotect(first));
}

TEST(PacketProtection, BoundedByTheWorkspace) {
  Pair pair(0, false);
  // The largest body a sender writes passes; a plaintext whose body would
  // pass the datagram buffer is refused, as is a received body beyond the
  // work buffer (before any decryption: it is never keyed differently).
  std::vector<uint8_t> big = pair.protect(bytesUpTo(8174));
  // 8174 bytes and the 2-byte checksum make 8176, exactly 511 blocks. One byte more needs 8192,
  // which is over the limit and is refused below.
  EXPECT_EQ(big.size(), 8176u) << "the largest whole number of blocks within the buffer";
  EXPECT_TRUE(pair.unprotect(big));
  std::vector<uint8_t> plaintext = bytesUpTo(SessionKeys::kMaxSentBody + SessionKeys::kPaddingRoom);
  std::vector<uint8_t> out(plaintext.size() + 64);
  size_t n = 0;
  EXPECT_FALSE(pair.sender->encryptPacket(plaintext.data(), 8175, out.data(), &n));
  // A well-formed body one block past the work buffer (checksum right):
  // refused whole, nothing written.
  std::vector<uint8_t> clear(SessionKeys::kWorkspace + 16, 0x5a);
  // Encrypted by hand, since the sender would refuse this size. The checksum is made correct so
  // that the size is the one reason left for refusing the body.
  const uint16_t sum = internetChecksum(clear.data() + 2, clear.size() - 2);
  clear[0] = uint8_t(sum >> 8), clear[1] = uint8_t(sum);
  AesCipher cipher;
  ASSERT_TRUE(cipher.setKey(kKey, 0, false));
  uint8_t iv[16] = {};
  std::vector<uint8_t> huge(clear.size());
  ASSERT_TRUE(cipher.encryptCbc(iv, clear.data(), clear.size() / 16, huge.data()));
  EXPECT_FALSE(pair.unprotect(huge));
  SessionKeys unkeyed;
  // Without cipher keys the call has to fail instead of producing a body nobody protected.
  EXPECT_FALSE(unkeyed.encryptPacket(plaintext.data(), 13, out.data(), &n));
}

TEST(PacketProtection, SessionIdScrambling) {
  const uint8_t id[4] = {0x11, 0x22, 0x33, 0x44};
  // The lengths cover a bare id, one whole word behind it with a byte left over, exactly two
  // words, and a longer datagram.
  for (size_t length : {size_t(4), size_t(9), size_t(12), size_t(36)}) {
    std::vector<uint8_t> datagram(length);
    for (size_t i = 4; i < length; ++i) datagram[i] = uint8_t(i * 31);
    // The id is mixed with bytes that follow it, so these have to be final before scrambling. A
    // later change to them would make the receiver recover another id.
    scrambleSessionId(datagram.data(), length, id);
    uint8_t back[4];
    unscrambleSessionId(datagram.data(), length, back);
    EXPECT_EQ(std::memcmp(back, id, 4), 0) << length;
    if (length >= 12) {
      // Worked through: byte 4 is 4 * 31 = 0x7C and byte 8 is 8 * 31 = 0xF8, so 0x11 ^ 0x7C ^ 0xF8
      // gives 0x95.
      EXPECT_EQ(datagram[0], uint8_t(0x11 ^ datagram[4] ^ datagram[8]));
    }
  }
}

// A byte counter that can also be told to fail, so that adapter creation can be tested without
// random bytes.
class CountingRandom : public RandomSource {
 public:
  explicit CountingRandom(uint8_t seed, bool fails = false) : next_(seed), fails_(fails) {}
  bool fill(void* bytes, size_t n) override {
    if (fails_) return false;
    auto* p = static_cast<uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) p[i] = next_++;
    return true;
  }
  bool isOpen() const override { return !fails_; }

 private:
  uint8_t next_;
  bool fails_;
};

CryptoAdapter* makeAdapter(bool ephemeral, const uint8_t* key = kKey, bool failingRandom = false,
                           const char** reason = nullptr) {
  CryptoAdapterOptions options;
  options.defaultPacketKey = key;
  options.ephemeral = ephemeral;
  auto* random = new SecureRandom(new CountingRandom(0x33, failingRandom));
  options.random = random;
  CryptoAdapter* adapter = CryptoAdapter::create(options, reason);
  RefObject::release(random);
  return adapter;
}

TEST(CryptoAdapterSlots, CreationNeedsAKeyAndRandomBytes) {
  const char* reason = nullptr;
  EXPECT_EQ(makeAdapter(false, nullptr, false, &reason), nullptr);
  ASSERT_NE(reason, nullptr);
  EXPECT_NE(std::strstr(reason, "key"), nullptr);
  for (bool ephemeral : {false, true}) {
    // Cleared for each kind, so a message left from the previous attempt can't satisfy the checks
    // below.
    reason = nullptr;
    EXPECT_EQ(makeAdapter(ephemeral, kKey, true, &reason), nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::strstr(reason, "random"), nullptr);
  }
}

TEST(CryptoAdapterSlots, DefaultKeysAndBorrowedObjects) {
  for (bool ephemeral : {false, true}) {
    SCOPED_TRACE(ephemeral ? "ephemeral" : "static-key");
    CryptoAdapter* a = makeAdapter(ephemeral);
    // b is the other kind, so each round mixes both. The random sources start at the same value,
    // and two adapters of one kind could end up with the same identity.
    CryptoAdapter* b = makeAdapter(!ephemeral);
    ASSERT_TRUE(a && b);
    // Without keys the default keys are used (made on first use); a peer
    // with the same default key reads the packet.
    uint8_t plaintext[13 + 15] = {0x0b, 1, 2, 3};
    uint8_t body[64];
    size_t n = 0;
    ASSERT_TRUE(a->encryptPacket(nullptr, plaintext, 13, body, &n));
    uint8_t out[SessionKeys::kWorkspace];
    size_t m = 0;
    ASSERT_TRUE(b->decryptPacket(nullptr, body, n, out, &m));
    EXPECT_EQ(std::memcmp(out, plaintext, 13), 0);
    SessionKeys* keys = a->defaultKeys();
    // Read before the release, since the test is that releaseKeys() recognises the default keys
    // and leaves their count alone.
    const int32_t count = keys->refCount();
    a->releaseKeys(keys);
    EXPECT_EQ(keys->refCount(), count) << "the default keys stay";
    EXPECT_EQ(a->defaultKeys(), keys);
    // Own certificate: never released by the slot; copies and comparisons.
    Certificate* own = const_cast<Certificate*>(a->ownCertificateObject());
    a->releaseCertificate(own);
    EXPECT_EQ(own->refCount(), 1);
    Certificate* clone = a->cloneCertificate(own);
    EXPECT_TRUE(a->sameCertificate(own, clone));
    EXPECT_FALSE(a->sameCertificate(own, nullptr));
    EXPECT_EQ(a->compareWithOwnCertificate(clone), 0);
    EXPECT_EQ(a->compareWithOwnCertificate(nullptr), -1);
    EXPECT_NE(a->compareWithOwnCertificate(b->ownCertificateObject()), 0);
    // Seen from the two ends, the comparison has to give opposite signs, so that both put the same
    // pair of certificates in the same order.
    EXPECT_EQ(a->compareWithOwnCertificate(b->ownCertificateObject()),
              -b->compareWithOwnCertificate(a->ownCertificateObject()));
    a->releaseCertificate(clone);
    // Identity slots.
    uint8_t* id = nullptr;
    uint32_t idLength = 0;
    ASSERT_TRUE(a->peerIdOf(own, &id, &idLength));
    // 34 bytes are the length byte 0x21 (33), the type 0x0f and the 32-byte peer id. The id itself
    // therefore starts at id[2], which the hex check below uses.
    ASSERT_EQ(idLength, 34u);
    EXPECT_EQ(id[0], 0x21);
    EXPECT_EQ(id[1], 0x0f);
    EXPECT_TRUE(a->endpointAddressesMe(id, idLength));
    EXPECT_FALSE(b->endpointAddressesMe(id, idLength));
    EXPECT_TRUE(b->endpointMatches(id, idLength, own));
    RingAddress ring = a->ringAddressOf(id, idLength);
    EXPECT_TRUE(RingAddress::equals(ring, a->ownRingAddress()));
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", id[2]);
    EXPECT_EQ(std::strncmp(a->ownPeerIdHex(), hex, 2), 0);
    EXPECT_EQ(std::strlen(a->ownPeerIdHex()), 64u);
    SmallBlockAllocator::free(id);
    uint8_t* signature = nullptr;
    uint32_t signatureLength = 0;
    ASSERT_TRUE(a->sign(plaintext, 4, &signature, &signatureLength));
    ASSERT_EQ(signatureLength, 1u);
    EXPECT_EQ(signature[0], 0x58);
    SmallBlockAllocator::free(signature);
    EXPECT_TRUE(a->verifySignature(plaintext, 4, plaintext, 1, own));
    EXPECT_EQ(a->fixedLength32(), 32);
    EXPECT_EQ(a->hashLength(), 32);
    // Nonces: no output answers 32, no keys 0.
    EXPECT_EQ(a->nearNonceOf(nullptr, 0, nullptr), 32u);
    uint8_t nonce[16];
    EXPECT_EQ(a->farNonceOf(nonce, sizeof nonce, nullptr), 0u);
    SessionKeys* fresh = a->createSessionKeys();
    EXPECT_EQ(fresh->dhGroupId, -1);
    EXPECT_EQ(fresh->sendHmacLength + fresh->recvHmacLength + fresh->sendSequenceMode, 0);
    // Keys made by createSessionKeys() belong to the caller and are given back here, unlike the
    // default keys.
    a->releaseKeys(fresh);
    RefObject::release(a);
    RefObject::release(b);
  }
}

TEST(GroupCallbacksBase, UnoverriddenSlotsDoNothing) {
  // Overrides a single callback, so the other calls below reach the base class. Null arguments
  // suit them only because the base versions do nothing.
  struct PostingsOnly : GroupCallbacks {
    int postings = 0;
    void onPostingReceived(RefObject*, void*, const uint8_t*, size_t length) override {
      // Adds up bytes, not calls, which is why one posting of 3 bytes leaves 3.
      postings += int(length);
    }
  };
  auto* callbacks = new PostingsOnly();
  GroupCallbacks* base = callbacks;
  const uint8_t bytes[3] = {1, 2, 3};
  base->onNeighborConnect(nullptr, nullptr, "a", "b");
  base->onStreamMessage(nullptr, nullptr, bytes, 3, 0, 1);
  base->onObjectReceived(nullptr, nullptr, 4, bytes, 3);
  base->onPostingReceived(nullptr, nullptr, bytes, 3);
  EXPECT_EQ(callbacks->postings, 3);
  RefObject::release(callbacks);
}

}  // namespace
}  // namespace tq::rtmfp
