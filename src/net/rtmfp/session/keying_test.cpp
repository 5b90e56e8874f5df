// Keying: certificates and discriminators, the negotiation of HMACs and
// sequence numbers against each policy, group choice, the known-answer
// derivation (keying_vectors.py computes the expected values with hashlib,
// hmac and pow), and the static-key binding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/rtmfp/session/crypto_adapter.h"
#include "net/rtmfp/support/big_number.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

#include "net/rtmfp/session/keying_vectors.inc"

// Runs keying between two CryptoAdapter objects in one process and checks what both ends derive
// and negotiate. Keying carries the exchange through its three steps: the initiator's component,
// the responder's component with its keys, and the initiator's finish. passes() then shows whether
// the resulting keys fit, by protecting a packet with one end's SessionKeys and opening it with
// the other's. The table tests skip the adapters and call the negotiation, component, certificate
// and discriminator functions directly. Counter-based random bytes and fixed private keys make the
// runs repeatable, which the comparison with stored vectors needs.
const uint8_t kDefaultKey[16] = {'k', 'e', 'y', 'i', 'n', 'g', '-', 't', 'e', 's', 't', '-', 'k', 'e', 'y', '.'};

// Hands out consecutive byte values instead of random ones. The known-answer test compares whole
// components, so the code under test has to get the same bytes on every run.
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(uint8_t seed) : next_(seed) {}
  bool fill(void* bytes, size_t n) override {
    auto* p = static_cast<uint8_t*>(bytes);
    for (size_t i = 0; i < n; ++i) p[i] = next_++;
    return true;
  }
  bool isOpen() const override { return true; }

 private:
  // Carries on across fill() calls and wraps from 255 to 0. With seed 1, a 3-byte fill gives 1, 2,
  // 3 and the next fill starts at 4, so the order and size of the draws decide which bytes a value
  // gets.
  uint8_t next_;
};

// A send mode is 0 for "when asked", 1 for "always" and 2 for "never". A receive policy is 0 for
// "not asked", 1 for "asked" and 2 for "required". The member order matters, because tests fill
// this by position.
struct Settings {
  int32_t sendHmacMode = 0, recvHmacPolicy = 0, sendSequenceMode = 0, recvSequencePolicy = 0;
};

// The caller gets one reference and has to release it. When create() refuses the options the
// result is null, and the settings are skipped.
CryptoAdapter* makeKeyingAdapter(bool ephemeral, uint8_t seed, const uint8_t* staticKey = nullptr,
                           Settings settings = {}) {
  CryptoAdapterOptions options;
  options.defaultPacketKey = kDefaultKey;
  options.ephemeral = ephemeral;
  options.staticPrivateKey = staticKey;
  auto* random = new SecureRandom(new SeededRandom(seed));
  options.random = random;
  CryptoAdapter* adapter = CryptoAdapter::create(options, nullptr);
  // Gives up the reference from the creation above, also when create() returned null, so no path
  // here leaves it held.
  RefObject::release(random);
  if (adapter) {
    // Set before any keying call, because the session keys made later start from the adapter's
    // modes and policies.
    adapter->sendHmacMode = settings.sendHmacMode;
    adapter->recvHmacPolicy = settings.recvHmacPolicy;
    adapter->sendSequenceMode = settings.sendSequenceMode;
    adapter->recvSequencePolicy = settings.recvSequencePolicy;
  }
  return adapter;
}

// Copies into a vector so that gtest compares and prints the contents. Comparing the raw pointers
// would compare addresses.
std::vector<uint8_t> vec(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
// Takes the length from the array type, so a vector of expected bytes can't be paired with a wrong
// size. A pointer doesn't match this form and needs the one with an explicit length.
template <size_t N>
std::vector<uint8_t> vec(const uint8_t (&a)[N]) {
  return std::vector<uint8_t>(a, a + N);
}

// One keying between two adapters; keys of both ends (null when it failed).
struct Keying {
  // Set by the first step, so it can be non-null while ok is false, for example when the responder
  // refused. Test ok before using either pointer.
  SessionKeys* initiator = nullptr;
  SessionKeys* responder = nullptr;
  std::vector<uint8_t> initiatorComponent, responderComponent;
  bool ok = false;
  // Each end is given the other's certificate, and each step feeds the next. A failing step falls
  // through to the clean-up with ok still false, since a constructor has no result to return.
  Keying(CryptoAdapter* a, CryptoAdapter* b) {
    Certificate* certA = a->cloneCertificate(a->ownCertificateObject());
    Certificate* certB = b->cloneCertificate(b->ownCertificateObject());
    uint8_t* component = nullptr;
    uint32_t length = 0;
    // The component comes back as a block the caller owns. It is copied and freed at once, because
    // the same pointer variable receives the responder's component in the next step.
    if (a->makeInitiatorComponent(certB, &initiator, &component, &length)) {
      initiatorComponent = vec(component, length);
      SmallBlockAllocator::free(component);
      if (b->makeResponderComponent(certA, initiatorComponent.data(), uint32_t(initiatorComponent.size()),
                                    &responder, &component, &length)) {
        responderComponent = vec(component, length);
        SmallBlockAllocator::free(component);
        // The initiator can derive only now that it has both components. This last step alone sets
        // ok, so ok means that both ends hold finished keys.
        ok = a->finishInitiatorKeys(initiator, responderComponent.data(), uint32_t(responderComponent.size()),
                                    certB);
      }
    }
    a->releaseCertificate(certA);
    b->releaseCertificate(certB);
  }
  // Either pointer may still be null after a failed step, hence releaseIfAny. Don't copy a Keying:
  // both copies would release the same keys.
  ~Keying() {
    RefObject::releaseIfAny(initiator);
    RefObject::releaseIfAny(responder);
  }
};

// A packet from one end's keys to the other's, and back.
bool passes(SessionKeys* from, SessionKeys* to) {
  // The 15 bytes past the 100 are room for padding up to a whole 16-byte block. The length passed
  // on stays 100.
  uint8_t plaintext[100 + 15];
  for (int i = 0; i < 100; ++i) plaintext[i] = uint8_t(i);
  uint8_t body[200];
  size_t n = 0;
  if (!from->encryptPacket(plaintext, 100, body, &n)) return false;
  uint8_t out[SessionKeys::kWorkspace];
  size_t m = 0;
  // The result still includes the padding, so m may exceed 100: with a checksum, 100 + 2 bytes
  // fill a 112-byte body and 110 come back. One call covers one direction; callers swap the
  // arguments for the other.
  return to->decryptPacket(body, n, out, &m) && m >= 100 && std::memcmp(out, plaintext, 100) == 0;
}

// Works from the outside in: certificates, components, shared secret, derived keys, then live
// packets. The first failing comparison therefore points at the stage that changed.
TEST(Keying, KnownAnswerDerivation) {
  // By position, the settings are send HMACs always, don't ask for them, send sequence numbers
  // always, don't ask for them. The responder keeps the defaults, which makes the two directions
  // differ.
  CryptoAdapter* a = makeKeyingAdapter(false, kKatInitiatorSeed, kKatInitiatorPrivate, {1, 0, 1, 0});
  CryptoAdapter* b = makeKeyingAdapter(false, kKatResponderSeed, kKatResponderPrivate);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(vec(a->ownCertificateObject()->bytes().data(), a->ownCertificateObject()->bytes().length()),
            vec(kKatInitiatorCertificate));
  EXPECT_EQ(vec(b->ownCertificateObject()->bytes().data(), b->ownCertificateObject()->bytes().length()),
            vec(kKatResponderCertificate));
  EXPECT_EQ(vec(a->ownCertificateObject()->peerId(), 32), vec(kKatInitiatorPeerId));
  Keying k(a, b);
  ASSERT_TRUE(k.ok);
  EXPECT_EQ(k.initiatorComponent, vec(kKatInitiatorComponent));
  EXPECT_EQ(k.responderComponent, vec(kKatResponderComponent));
  // The shared secret from the fixed private keys.
  DhKeyAgreement dh;
  size_t primeSize = 0;
  const uint8_t* prime = modpGroupPrime(2, &primeSize);
  // Repeats the agreement outside the adapters, from the initiator's private key and the
  // responder's public key in its certificate, so the secret can be checked by itself.
  ASSERT_TRUE(dh.setGenerator(2) && dh.setPrime(prime, primeSize) &&
              dh.setPrivateKey(kKatInitiatorPrivate, sizeof kKatInitiatorPrivate));
  uint32_t publicLength = 0;
  const uint8_t* responderPublic = b->ownCertificateObject()->staticKey(2, &publicLength);
  ASSERT_TRUE(dh.computeSharedSecret(responderPublic, publicLength));
  size_t secretLength = 0;
  const uint8_t* secret = dh.sharedSecret(&secretLength);
  // Fatal on a mismatch, because the derivations below start from this secret and would all fail
  // with it.
  ASSERT_EQ(vec(secret, secretLength), vec(kKatSharedSecret));
  // Every derived value, each end taking its own component as the near one.
  ByteBuffer ci(kKatInitiatorComponent, sizeof kKatInitiatorComponent);
  ByteBuffer cr(kKatResponderComponent, sizeof kKatResponderComponent);
  SessionSecrets initiator, responder;
  // Both calls use the same secret and the same two components; only their order differs. That
  // order is what makes one end's keys the mirror of the other's.
  ASSERT_TRUE(computeSessionSecrets(secret, secretLength, ci, cr, &initiator));
  ASSERT_TRUE(computeSessionSecrets(secret, secretLength, cr, ci, &responder));
  EXPECT_EQ(vec(initiator.encryptKey, 32), vec(kKatInitiatorEncrypt));
  EXPECT_EQ(vec(initiator.decryptKey, 32), vec(kKatInitiatorDecrypt));
  EXPECT_EQ(vec(initiator.sendHmacKey, 32), vec(kKatInitiatorSendHmac));
  EXPECT_EQ(vec(initiator.recvHmacKey, 32), vec(kKatInitiatorRecvHmac));
  EXPECT_EQ(vec(initiator.nearNonce, 32), vec(kKatInitiatorNearNonce));
  EXPECT_EQ(vec(initiator.farNonce, 32), vec(kKatInitiatorFarNonce));
  EXPECT_EQ(vec(responder.encryptKey, 32), vec(kKatResponderEncrypt));
  EXPECT_EQ(vec(responder.nearNonce, 32), vec(kKatResponderNearNonce));
  EXPECT_EQ(vec(initiator.encryptKey, 32), vec(responder.decryptKey, 32)) << "the initiator's E is the responder's D";
  EXPECT_EQ(vec(initiator.decryptKey, 32), vec(responder.encryptKey, 32));
  // The sessions' own nonces are the same values.
  uint8_t nonce[32];
  ASSERT_EQ(a->nearNonceOf(nonce, 32, k.initiator), 32u);
  EXPECT_EQ(vec(nonce, 32), vec(kKatInitiatorNearNonce));
  // The responder's far nonce is the initiator's near nonce, so the initiator's vector is the
  // expected value. The return value is the number of bytes delivered, here limited by the 16-byte
  // output.
  ASSERT_EQ(b->farNonceOf(nonce, 16, k.responder), 16u) << "a short output takes the first bytes";
  EXPECT_EQ(vec(nonce, 16), vec(kKatInitiatorNearNonce, 16));
  // The negotiated protection: the initiator sends HMACs and sequence
  // numbers, the responder checksums; both directions pass.
  EXPECT_EQ(k.initiator->sendHmacLength, 10);
  // The responder's policy is 0, yet it has to expect HMACs because the initiator sends them
  // regardless. Otherwise it would look for a checksum that isn't in the packet.
  EXPECT_EQ(k.responder->recvHmacLength, 10);
  EXPECT_EQ(k.initiator->sendSequenceMode, 1);
  EXPECT_NE(k.responder->replayWindow(), nullptr);
  // The responder sends only when asked and the initiator doesn't ask, so this direction falls
  // back to the checksum.
  EXPECT_EQ(k.responder->sendHmacLength, 0);
  EXPECT_TRUE(passes(k.initiator, k.responder));
  EXPECT_TRUE(passes(k.responder, k.initiator));
  EXPECT_EQ(k.initiator->dh, nullptr) << "the agreement is released after deriving";
  // The adapters go before k, whose destructor runs at the end of the scope. Session keys
  // therefore have to remain destructible after their adapter is gone.
  RefObject::release(a);
  RefObject::release(b);
}

TEST(Keying, AnEndWithoutTheStaticKeyCannotDerive) {
  // An impersonator presents the responder's certificate but lacks its
  // static private key: the initiator derives from the certificate's key,
  // so nothing the impersonator protects decrypts, and the other way round.
  const uint8_t otherKey[16] = {0x55, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  CryptoAdapter* a = makeKeyingAdapter(false, 1, kKatInitiatorPrivate);
  CryptoAdapter* b = makeKeyingAdapter(false, 2, kKatResponderPrivate);
  // The impostor has a valid key of its own, so it takes part in the exchange normally and differs
  // only in the secret it reaches.
  CryptoAdapter* impostor = makeKeyingAdapter(false, 3, otherKey);
  Certificate* certA = a->cloneCertificate(a->ownCertificateObject());
  Certificate* certB = b->cloneCertificate(b->ownCertificateObject());
  SessionKeys *ka = nullptr, *ki = nullptr;
  uint8_t* component = nullptr;
  uint32_t length = 0;
  // The steps are written out because Keying would pair each adapter with its own certificate.
  // Here the initiator is given certB while another adapter answers.
  ASSERT_TRUE(a->makeInitiatorComponent(certB, &ka, &component, &length));
  std::vector<uint8_t> ci = vec(component, length);
  SmallBlockAllocator::free(component);
  ASSERT_TRUE(impostor->makeResponderComponent(certA, ci.data(), uint32_t(ci.size()), &ki, &component, &length));
  std::vector<uint8_t> cr = vec(component, length);
  SmallBlockAllocator::free(component);
  // Keying completes on both sides even though the secrets differ, since the components don't
  // reveal the mismatch. It shows only when a packet fails to open, so a finished exchange is no
  // proof of who answered.
  ASSERT_TRUE(a->finishInitiatorKeys(ka, cr.data(), uint32_t(cr.size()), certB));
  EXPECT_FALSE(passes(ka, ki));
  EXPECT_FALSE(passes(ki, ka));
  // The discriminator check the initiator makes: the asked peer id names
  // the certificate, and no other.
  uint8_t* id = nullptr;
  ASSERT_TRUE(b->peerIdOf(certB, &id, &length));
  EXPECT_TRUE(a->endpointMatches(id, length, certB));
  EXPECT_FALSE(a->endpointMatches(id, length, impostor->ownCertificateObject()));
  SmallBlockAllocator::free(id);
  RefObject::release(ka);
  RefObject::release(ki);
  a->releaseCertificate(certA);
  // certB was cloned through b and is released through a: the release isn't tied to the adapter
  // that made the clone.
  a->releaseCertificate(certB);
  for (CryptoAdapter* x : {a, b, impostor}) RefObject::release(x);
}

// Each pass tries 3 x 3 x 3 x 3 = 81 combinations, first for HMACs and then for sequence numbers.
// The expected outcome is worked out from the settings alone and compared with what the adapters
// negotiated.
TEST(Keying, EveryPolicyPairAgreesOrRefuses) {
  // Across every mode and policy of both ends: keying either fails, or the
  // two ends agree on what is sent (lengths, sequence numbers) and packets
  // pass both ways. Required protection that the other end refuses fails.
  struct Tally {
    // Shows that the sweep reached the different outcomes. In one pass 9 + 9 - 1 = 17 combinations
    // are refused. Of the other 64 in the HMAC pass, 25 send both ways and 9 send neither way.
    int refused = 0, hmacBoth = 0, hmacNone = 0, sequences = 0;
  } tally;
  for (int which = 0; which < 2; ++which) {
    for (int im = 0; im < 3; ++im)
      for (int ip = 0; ip < 3; ++ip)
        for (int rm = 0; rm < 3; ++rm)
          for (int rp = 0; rp < 3; ++rp) {
            // The kind not under test keeps its defaults, so a failure can be put down to one
            // negotiation.
            Settings si, sr;
            if (which == 0) {
              si.sendHmacMode = im, si.recvHmacPolicy = ip, sr.sendHmacMode = rm, sr.recvHmacPolicy = rp;
            } else {
              si.sendSequenceMode = im, si.recvSequencePolicy = ip, sr.sendSequenceMode = rm,
              sr.recvSequencePolicy = rp;
            }
            SCOPED_TRACE(testing::Message() << (which ? "sequence" : "hmac") << " initiator " << im << "/" << ip
                                            << " responder " << rm << "/" << rp);
            CryptoAdapter* a = makeKeyingAdapter(false, 9, kKatInitiatorPrivate, si);
            CryptoAdapter* b = makeKeyingAdapter(false, 10, kKatResponderPrivate, sr);
            Keying k(a, b);
            // Which ends would send: "always" sends; "when asked" sends when
            // the other asks or requires; "never" does not.
            const bool iSends = im == 1 || (im == 0 && rp >= 1);
            // Example: mode 0 against policy 1 sends because the other end asks. Mode 2 against
            // policy 1 doesn't send, and keying still succeeds, as asking is only a wish.
            const bool rSends = rm == 1 || (rm == 0 && ip >= 1);
            // Only "required" against "never" refuses. In the first half the responder turns down
            // the offer; in the second the initiator turns down the answer, as the rows in
            // NegotiationSteps show.
            const bool refused = (rp == 2 && im == 2) || (ip == 2 && rm == 2);
            if (refused) {
              EXPECT_FALSE(k.ok);
              ++tally.refused;
            } else {
              // Fatal because the checks below dereference both key pointers, which may be null
              // after a failed keying.
              ASSERT_TRUE(k.ok);
              if (which == 0) {
                EXPECT_EQ(k.initiator->sendHmacLength > 0, iSends);
                EXPECT_EQ(k.responder->sendHmacLength > 0, rSends);
                // The trailer is cut off by the receiver's length, so a length that differs
                // between the ends would put the boundary between body and HMAC in the wrong
                // place.
                EXPECT_EQ(k.initiator->sendHmacLength, k.responder->recvHmacLength);
                EXPECT_EQ(k.responder->sendHmacLength, k.initiator->recvHmacLength);
                if (iSends && rSends) ++tally.hmacBoth;
                if (!iSends && !rSends) ++tally.hmacNone;
              } else {
                EXPECT_EQ(k.initiator->sendSequenceMode == 1, iSends);
                EXPECT_EQ(k.responder->sendSequenceMode == 1, rSends);
                // The receiver needs the window exactly when numbers are sent. With only one of
                // the two, the start of the packet would be misread.
                EXPECT_EQ(k.initiator->sendSequenceMode == 1, k.responder->replayWindow() != nullptr);
                EXPECT_EQ(k.responder->sendSequenceMode == 1, k.initiator->replayWindow() != nullptr);
                if (iSends || rSends) ++tally.sequences;
              }
              EXPECT_TRUE(passes(k.initiator, k.responder));
              EXPECT_TRUE(passes(k.responder, k.initiator));
            }
            RefObject::release(a);
            RefObject::release(b);
          }
  }
  EXPECT_GT(tally.refused, 0);
  EXPECT_GT(tally.hmacBoth, 0);
  EXPECT_GT(tally.hmacNone, 0);
}

// Runs the negotiation functions on bare SessionKeys, without components or adapters, so each row
// fixes the state one end starts from and the flags it is told.
TEST(Keying, NegotiationSteps) {
  // The responder's answer to an HMAC offer and the initiator's reading of
  // the answer, step by step.
  struct Offer {
    const char* what;
    // Inputs: this end's receive policy, send mode and the HMAC length it would send. The peer's
    // own flags and length follow, and the values after ok are the expected state.
    int32_t policy, sendMode, sendLength;
    // Bit 0x01 means the peer wants to receive HMACs, 0x02 that it sends them when asked, 0x04
    // that it always sends them. So 0x05 is a peer that always sends and wants them back.
    uint8_t flags;
    uint32_t length;
    bool ok;
    // Negotiation settles the open settings. In the row with flags 0x05 and length 8, mode 0
    // becomes 1 and policy 0 becomes 2. This end then receives 8 bytes and sends its own 10, as
    // the two directions have separate lengths.
    int32_t recvLength, sendLengthAfter, sendModeAfter, policyAfter;
  } offers[] = {
      {"required but not offered", 2, 0, 10, 0x01, 0, false, 0, 0, 0, 0},
      {"offered when asked, not asked", 0, 0, 10, 0x02, 10, true, 0, 0, 2, 0},
      {"offered when asked, asked", 1, 0, 10, 0x02, 10, true, 10, 0, 2, 2},
      {"always sent, not asked: still expected", 0, 0, 10, 0x04, 8, true, 8, 0, 2, 2},
      {"peer wants them: sent back", 0, 0, 10, 0x05, 8, true, 8, 10, 1, 2},
      {"peer wants them, never sending", 0, 2, 0, 0x01, 0, true, 0, 0, 2, 0},
      {"always sending without being asked", 0, 1, 10, 0x00, 0, true, 0, 10, 1, 0},
  };
  for (const Offer& o : offers) {
    SCOPED_TRACE(o.what);
    SessionKeys keys;
    keys.recvHmacPolicy = o.policy, keys.sendHmacMode = o.sendMode, keys.sendHmacLength = o.sendLength;
    ASSERT_EQ(answerHmacOffer(&keys, o.flags, o.length), o.ok);
    // After a refusal the keys aren't used, so their fields aren't checked and the row's remaining
    // values are just fillers.
    if (!o.ok) continue;
    EXPECT_EQ(keys.recvHmacLength, o.recvLength);
    EXPECT_EQ(keys.sendHmacLength, o.sendLengthAfter);
    EXPECT_EQ(keys.sendHmacMode, o.sendModeAfter);
    EXPECT_EQ(keys.recvHmacPolicy, o.policyAfter);
    // The HMAC object has to exist exactly when the length is above zero, since the two together
    // describe one direction.
    EXPECT_EQ(keys.recvHmac() != nullptr, o.recvLength > 0);
    EXPECT_EQ(keys.sendHmac() != nullptr, o.sendLengthAfter > 0);
  }
  struct Answer {
    const char* what;
    int32_t policy, sendMode, sendLength;
    uint8_t flags;
    uint32_t length;
    bool ok;
    // In the row "not asked", the prepared length 10 drops to 0: the initiator had offered HMACs,
    // and the answer decides whether they are used. In the last row the receive length 12 comes
    // from the answer.
    int32_t recvLength, sendLengthAfter;
  } answers[] = {
      {"required, answered without", 2, 0, 10, 0x01, 0, false, 0, 0},
      {"asked for ours", 0, 0, 10, 0x01, 0, true, 0, 10},
      {"not asked", 0, 0, 10, 0x00, 0, true, 0, 0},
      {"they send 12", 1, 2, 0, 0x04, 12, true, 12, 0},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.what);
    SessionKeys keys;
    keys.recvHmacPolicy = a.policy, keys.sendHmacMode = a.sendMode, keys.sendHmacLength = a.sendLength;
    ASSERT_EQ(takeHmacAnswer(&keys, a.flags, a.length), a.ok);
    if (!a.ok) continue;
    EXPECT_EQ(keys.recvHmacLength, a.recvLength);
    EXPECT_EQ(keys.sendHmacLength, a.sendLengthAfter);
  }
  struct Sequence {
    const char* what;
    // Chooses the function: true runs the responder's answer to an offer, false the initiator's
    // reading of an answer.
    bool responder;
    int32_t policy, sendMode;
    uint8_t flags;
    bool ok, window;
    // A send mode of 0 never survives a success: it ends as 1 when the peer asks and as 2 when it
    // doesn't. Packet code therefore has only "sends" or "doesn't send" to deal with.
    int32_t sendModeAfter;
  } sequences[] = {
      {"responder: required, peer never sends", true, 2, 0, 0x01, false, false, 0},
      {"responder: peer always sends", true, 0, 0, 0x04, true, true, 2},
      {"responder: peer sends when asked, not asked", true, 0, 0, 0x02, true, false, 2},
      {"responder: peer asks", true, 0, 0, 0x01, true, false, 1},
      {"responder: peer asks, never sending", true, 0, 2, 0x01, true, false, 2},
      {"initiator: they send and ask, we never send", false, 0, 2, 0x05, false, false, 0},
      {"initiator: required, they do not send", false, 2, 0, 0x00, false, false, 0},
      {"initiator: they send and ask", false, 0, 0, 0x05, true, true, 1},
      {"initiator: nothing either way", false, 0, 0, 0x00, true, false, 2},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.what);
    SessionKeys keys;
    keys.recvSequencePolicy = s.policy, keys.sendSequenceMode = s.sendMode;
    // The two sides treat "never sending" differently. A responder asked for numbers still
    // succeeds and keeps mode 2, but an initiator in that position refuses an answer with flags
    // 0x05.
    ASSERT_EQ(s.responder ? answerSequenceOffer(&keys, s.flags) : takeSequenceAnswer(&keys, s.flags), s.ok);
    if (!s.ok) continue;
    EXPECT_EQ(keys.replayWindow() != nullptr, s.window);
    EXPECT_EQ(keys.sendSequenceMode, s.sendModeAfter);
  }
}

std::vector<uint8_t> option(uint8_t type, std::vector<uint8_t> value) {
  std::vector<uint8_t> out;
  // The length counts the type byte as well as the value: option(0x1d, {2}) gives 2, 0x1d, 2. It
  // is written as a single byte, so this helper is for short values; the longest here has 32
  // bytes.
  out.push_back(uint8_t(value.size() + 1));
  out.push_back(type);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// A part written as {0} adds a single zero byte. That is an option of length zero, which the
// parsers treat as a marker.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Keying, ComponentsAreRead) {
  // A complete key agreement choice, a static reference to group 2, put into the rows so that they
  // fail or pass for the reason they name.
  const std::vector<uint8_t> key = option(0x1d, {2});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The HMAC rows fix the bounds: 3 and 33 bytes are refused. So is a length of 10 with flag
    // 0x01 alone, as a length belongs with 0x02 or 0x04. The cut list promises 5 bytes and holds
    // 1.
    bool ok;
  } cases[] = {
      {"static reference and wishes", concat({key, option(0x1a, {0x02, 10}), option(0x1e, {0x02})}), true},
      {"HMAC length 3 with always", concat({key, option(0x1a, {0x04, 3})}), false},
      {"HMAC length 33", concat({key, option(0x1a, {0x02, 33})}), false},
      {"HMAC length 10 without sending", concat({key, option(0x1a, {0x01, 10})}), false},
      {"HMAC option without flags", concat({key, option(0x1a, {})}), false},
      {"sequence option without flags", concat({key, option(0x1e, {})}), false},
      {"unknown group", option(0x0d, {3, 1, 2, 3}), false},
      {"two key agreement options", concat({key, option(0x0d, {2, 9})}), false},
      {"markers and unknown types skipped", concat({{0}, option(0x33, {1}), {0}, key}), true},
      {"cut list", {5, 0x1d}, false},
  };
  for (const Case& c : cases) {
    // A new view for each row, so nothing read from one list can influence the next.
    ComponentView view;
    EXPECT_EQ(parseComponent(c.bytes.data(), uint32_t(c.bytes.size()), &view), c.ok) << c.what;
  }
}

TEST(Keying, GroupChoice) {
  // Ephemeral ends agree on the preferred group, else the first of 14, 5, 2
  // both support; static-key ends always take 2 and send no public value.
  CryptoAdapter* e = makeKeyingAdapter(true, 1);
  CryptoAdapter* f = makeKeyingAdapter(true, 2);
  CryptoAdapter* s = makeKeyingAdapter(false, 3);
  CryptoAdapter* t = makeKeyingAdapter(false, 4);
  {
    // The inner scopes release each pair of session keys before the next pairing starts. The
    // adapters are used again and released at the end.
    Keying k(e, f);
    ASSERT_TRUE(k.ok);
    // The expected id is 2. The -1 in the sum is also the value that fresh session keys hold
    // before a group is chosen.
    EXPECT_EQ(k.initiator->dhGroupId, -1 + 3) << "preferred group 2";
    EXPECT_TRUE(passes(k.initiator, k.responder));
  }
  {
    Keying k(s, t);
    ASSERT_TRUE(k.ok);
    ComponentView view;
    ASSERT_TRUE(parseComponent(k.initiatorComponent.data(), uint32_t(k.initiatorComponent.size()), &view));
    EXPECT_EQ(view.group, 2);
    // No public value is needed here: the peer already has it from the certificate, and the
    // component only refers to it.
    EXPECT_EQ(view.publicKey, nullptr);
    EXPECT_TRUE(view.staticReference);
    ASSERT_TRUE(parseComponent(k.responderComponent.data(), uint32_t(k.responderComponent.size()), &view));
    EXPECT_EQ(view.publicKey, nullptr);
    EXPECT_TRUE(passes(k.initiator, k.responder) && passes(k.responder, k.initiator));
  }
  {
    // One end brings a fresh public value and the other the key in its certificate. Both have to
    // reach the same secret, though they get the peer's value from different places.
    Keying mixed(e, s);  // ephemeral initiator, static-key responder
    ASSERT_TRUE(mixed.ok);
    EXPECT_TRUE(passes(mixed.initiator, mixed.responder) && passes(mixed.responder, mixed.initiator));
  }
  // A far end supporting only 5 and 14.
  const std::vector<uint8_t> only = concat({option(0x15, {5}), option(0x15, {14})});
  Certificate* narrow = e->parseCertificate(only.data(), uint32_t(only.size()));
  ASSERT_NE(narrow, nullptr);
  SessionKeys* keys = nullptr;
  uint8_t* component = nullptr;
  uint32_t length = 0;
  // The preferred group 2 isn't in this certificate, so the choice goes down the order 14, 5, 2
  // and stops at 14, although the certificate lists 5 first.
  ASSERT_TRUE(e->makeInitiatorComponent(narrow, &keys, &component, &length));
  EXPECT_EQ(keys->dhGroupId, 14);
  SmallBlockAllocator::free(component);
  e->releaseKeys(keys);
  // Nothing is freed after this call, so a refusal must not leave keys or a component for the
  // caller to release.
  EXPECT_FALSE(s->makeInitiatorComponent(narrow, &keys, &component, &length)) << "static-key needs group 2";
  e->releaseCertificate(narrow);
  // With all defaults on both ends neither HMACs nor sequence numbers.
  Keying plain(s, t);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.initiator->sendHmacLength + plain.responder->sendHmacLength, 0);
  EXPECT_EQ(plain.initiator->replayWindow(), nullptr);
  EXPECT_EQ(plain.responder->replayWindow(), nullptr);
  for (CryptoAdapter* x : {e, f, s, t}) RefObject::release(x);
}

TEST(Certificates, SignedPartAndFlags) {
  const std::vector<uint8_t> key = option(0x1d, {2, 0xAA, 0xBB});
  // The marker is a length byte of 0. The hostname after it has type 0 but length 2, so the two
  // are told apart by the length and not by the type.
  const std::vector<uint8_t> marked = concat({key, {0}, option(0x00, {'h'})});
  Certificate c;
  ASSERT_TRUE(c.parse(marked.data(), uint32_t(marked.size())));
  // The key option takes 5 of the 9 bytes, so the signed length is 5: neither the marker nor what
  // follows it counts.
  EXPECT_EQ(c.signedLength(), key.size());
  uint8_t digest[32];
  sha256(key.data(), key.size(), digest);
  EXPECT_EQ(std::memcmp(c.peerId(), digest, 32), 0) << "the peer id covers the signed part alone";
  EXPECT_EQ(c.hostname(), nullptr) << "options after the marker are skipped";
  EXPECT_TRUE(c.supportsGroup(2));
  EXPECT_FALSE(c.supportsGroup(5));
  uint32_t length = 0;
  ASSERT_NE(c.staticKey(2, &length), nullptr);
  // The option's value has three bytes, but the first one names the group and isn't part of the
  // key.
  EXPECT_EQ(length, 2u);
  // A static key of another group marks static keys but supports nothing.
  const std::vector<uint8_t> odd = concat({option(0x1d, {7, 1}), option(0x15, {5})});
  // Parses into the object used above, so parse() has to replace the earlier certificate's results
  // instead of adding to them.
  ASSERT_TRUE(c.parse(odd.data(), uint32_t(odd.size())));
  EXPECT_TRUE(c.flags() & Certificate::kHasStaticKey);
  // Group 5 is listed as supported, yet the static key for group 7 takes precedence. A certificate
  // with static keys can only be used with the groups of those keys.
  EXPECT_FALSE(c.supportsGroup(5)) << "with static keys only they count";
  const std::vector<uint8_t> cut = {9, 0x00, 'x'};
  // The length byte promises 9 bytes and 2 follow, so parsing has to stop at the end of the input
  // and report failure.
  EXPECT_FALSE(c.parse(cut.data(), uint32_t(cut.size())));
}

TEST(Certificates, EndpointMatching) {
  // This certificate has a hostname and accepts ancillary data. The one below has neither and
  // serves as the control for matches that come too easily.
  const std::vector<uint8_t> bytes = concat({option(0x0a, {}), option(0x00, {'s', 'r', 'v'})});
  Certificate server;
  ASSERT_TRUE(server.parse(bytes.data(), uint32_t(bytes.size())));
  Certificate plain;
  const std::vector<uint8_t> plainBytes = option(0x15, {2});
  ASSERT_TRUE(plain.parse(plainBytes.data(), uint32_t(plainBytes.size())));
  std::vector<uint8_t> id = {0};
  id.insert(id.end(), server.peerId(), server.peerId() + 32);
  struct Case {
    const char* what;
    std::vector<uint8_t> discriminator;
    bool matchesServer, matchesPlain;
  } cases[] = {
      {"its peer id", option(0x0f, std::vector<uint8_t>(server.peerId(), server.peerId() + 32)), true, false},
      {"a peer id wins over a hostname",
       concat({option(0x0f, std::vector<uint8_t>(32, 1)), option(0x00, {'s', 'r', 'v'})}), false, false},
      {"hostname alone", option(0x00, {'s', 'r', 'v'}), true, false},
      {"other hostname", option(0x00, {'s', 'r', 'x'}), false, false},
      {"hostname and ancillary data", concat({option(0x00, {'s', 'r', 'v'}), option(0x0a, {1})}), true, false},
      {"ancillary data alone", option(0x0a, {}), true, false},
      {"nothing", {}, false, false},
      {"malformed", {7, 0x0f}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A peer id, when present, decides alone: 32 bytes of 1 fail even beside the right hostname.
    // Without one, the hostname and ancillary data are checked. An empty or malformed
    // discriminator matches nothing.
    EXPECT_EQ(endpointMatches(c.discriminator.data(), uint32_t(c.discriminator.size()), server), c.matchesServer);
    EXPECT_EQ(endpointMatches(c.discriminator.data(), uint32_t(c.discriminator.size()), plain), c.matchesPlain);
  }
  // Wire form round trip, and the text form of an id.
  EndpointDiscriminator d;
  ASSERT_TRUE(d.fromCertificate(server));
  ByteBuffer wire;
  // The buffer is emptied first, and the && keeps encode() from running if that fails.
  ASSERT_TRUE(wire.setLength(0) && d.encode(&wire));
  EXPECT_TRUE(endpointMatches(wire.data(), wire.length(), server));
  EndpointDiscriminator back;
  // Reading the bytes into a second object shows that the hostname and the ancillary data survive
  // the wire form, not just that the first object remembers them.
  ASSERT_TRUE(back.parse(wire.data(), wire.length()));
  EXPECT_STREQ(back.requiredHostname(), "srv");
  EXPECT_TRUE(back.hasAncillaryData());
  // An odd number of digits can't form whole bytes, and "zz" has the right count but isn't hex.
  // Both are refused.
  EXPECT_FALSE(d.setPeerIdHex("abc"));
  EXPECT_FALSE(d.setPeerIdHex("zz"));
  // An id shorter than 32 bytes is accepted here. The text is produced from the bytes, so
  // upper-case input comes back in lower case.
  ASSERT_TRUE(d.setPeerIdHex("AB01"));
  EXPECT_STREQ(d.peerIdHex(), "ab01");
}

}  // namespace
}  // namespace tq::rtmfp
