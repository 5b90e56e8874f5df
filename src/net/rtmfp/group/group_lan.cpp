// A group's announcements on the local network over IP multicast: members
// announce their peer ids (quickly twice after joining, with a request for
// answers, then every 25-30 s), hear each other's and add them as known
// peers; stream parameters and fragments may arrive the same way.
#include <cstring>

#include "net/rtmfp/group/group_wire.h"
#include "net/rtmfp/group/multicast_stream.h"
#include "net/rtmfp/group/net_group_manager.h"
#include "net/rtmfp/support/crypto.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {

// Derives both keys from the group's text: the leading bytes of its SHA-256 become the AES key,
// and the text itself keys the HMAC. If the digest fails, earlier keys stay as they were. Until a
// first success, seal() returns nothing and open() refuses everything.
bool LanKeys::set(const std::string& canonicalText) {
  uint8_t k[kSha256Size];
  Sha256 digest;
  if (!digest.update(canonicalText.data(), canonicalText.size()) || !digest.finish(k)) return false;
  std::memcpy(aesKey_, k, sizeof aesKey_);
  wipeSecret(k, sizeof k);
  hmacKey_ = canonicalText;
  set_ = true;
  return true;
}

Bytes LanKeys::seal(const Bytes& options) {
  // Rounds up to whole AES blocks: 34 bytes become 48, and 0 stays 0, which the next line refuses.
  // The added bytes are zero, which the receiver reads as markers between option lists.
  const size_t padded = (options.size() + AesCipher::kBlock - 1) / AesCipher::kBlock * AesCipher::kBlock;
  if (!set_ || padded == 0 || padded + kTag > kMaxDatagram) return {};
  Bytes out(padded + kTag, 0);
  std::memcpy(out.data(), options.data(), options.size());
  AesCipher cipher;
  uint8_t iv[AesCipher::kBlock] = {};
  uint8_t tag[kSha256Size];
  if (!cipher.setKey(aesKey_, 0, false) || !cipher.encryptCbc(iv, out.data(), padded / AesCipher::kBlock, out.data()) ||
      !hmacSha256(hmacKey_.data(), hmacKey_.size(), out.data(), padded, tag))
    return {};
  // The tag covers the encrypted bytes, not the plain ones, so open() can check it before
  // decrypting. Just the first kTag bytes of the HMAC are sent.
  std::memcpy(out.data() + padded, tag, kTag);
  return out;
}

// Refuses what is too short, too long or not whole blocks, then checks the tag, and decrypts last.
// A datagram of just a tag is valid and gives empty options. When the result is false, `options`
// may hold undecrypted bytes and must not be used.
bool LanKeys::open(const uint8_t* datagram, size_t length, Bytes* options) {
  if (!set_ || length < kTag || length > kMaxDatagram || (length - kTag) % AesCipher::kBlock) return false;
  const size_t n = length - kTag;
  uint8_t tag[kSha256Size];
  if (!hmacSha256(hmacKey_.data(), hmacKey_.size(), datagram, n, tag) ||
      !constantTimeEquals(tag, datagram + n, kTag))
    return false;
  options->assign(datagram, datagram + n);
  if (n == 0) return true;
  AesCipher cipher;
  uint8_t iv[AesCipher::kBlock] = {};
  return cipher.setKey(aesKey_, 0, true) && cipher.decryptCbc(iv, options->data(), n / AesCipher::kBlock, options->data());
}

uint32_t Group::random() {
  uint8_t b[4] = {};
  manager_.instance().crypto().randomBytes(b, sizeof b);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Keeps at most one announcement pending: a new delay replaces the old one, be it sooner or later.
// The timer holds the group by plain pointer without retaining it, so it must be cancelled before
// the group goes.
void Group::scheduleAnnouncement(uint32_t delay) {
  if (isClosing()) return;
  if (announceTimer_) announceTimer_->cancel();
  RefObject* self = this;
  announceTimer_ = manager_.instance().startTimer(delay, 0, [self](uint64_t) {
    static_cast<Group*>(self)->announce();
    return false;
  });
}

int64_t Group::nextAnnouncementIn() const {
  if (!announceTimer_ || announceTimer_->cancelled) return -1;
  // Subtracted as signed values, so that an overdue timer gives a negative number and does not
  // wrap.
  return int64_t(announceTimer_->due) - int64_t(manager_.instance().now());
}

void Group::announce() {
  if (isClosing()) return;
  Bytes options;
  putOption(options, LanKeys::kMemberAnnouncement, manager_.ownPeerId().data(), manager_.ownPeerId().size());
  if (quickAnnouncements_ > 0) {
    putOption(options, LanKeys::kAnnouncementRequest, nullptr, 0);
    --quickAnnouncements_;
  }
  const Bytes datagram = lan_.seal(options);
  if (!datagram.empty()) {
    GroupMulticastService* service = manager_.multicast();
    // The address and socket lists run in parallel, so one index serves both. Entries with a
    // source address or without an open socket are skipped.
    for (size_t i = 0; service && i < multicastAddresses_.size(); ++i)
      if (multicastAddresses_[i].source.empty() && multicastSockets_[i] >= 0)
        service->send(manager_, datagram.data(), datagram.size(), multicastSockets_[i]);
    announceSuppression_ = 0;
  }
  // Starting with two quick announcements, the first is followed by another after 1000 ms and the
  // second by one after 25000 to 29999 ms. The next one is scheduled even if sealing failed, so
  // the cycle goes on.
  scheduleAnnouncement(quickAnnouncements_ > 0 ? 1000 : 25000 + random() % 5000);
}

// Reads the options of one datagram, acting on members and streams as they come, while a request,
// a stream key and fragments are gathered and handled after the whole datagram is read. The key
// may therefore come after its fragments. The fragment pointers refer into `plain`, which must
// outlive them.
void Group::onLanDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& source) {
  Bytes plain;
  if (isClosing() || !lan_.open(bytes, length, &plain)) {
    ++lanDropped;
    return;
  }
  bool own = false, request = false;
  Bytes streamKey;
  std::vector<std::pair<const uint8_t*, uint32_t>> fragments;
  const uint8_t* position = plain.data();
  const uint8_t* const end = plain.data() + plain.size();
  while (position < end) {
    OptionListReader reader(position, end);
    OptionView o;
    OptionListReader::Step step;
    while ((step = reader.next(o)) == OptionListReader::kOption) {
      switch (o.type) {
        case LanKeys::kMemberAnnouncement: {
          if (!(flags_ & kMemberUpdates) || o.length == 0) break;
          uint8_t ring[32];
          if (!manager_.instance().crypto().ringAddressOf(o.value, o.length, ring)) break;
          RingAddress address;
          address.fromBytes(ring);
          if (RingAddress::equals(address, manager_.overlays().getOwnAddress())) {
            own = true;  // looped back by the network
            break;
          }
          // The first ten peers added this way get kind 0, later ones kind 2. An announcement that
          // adds nobody does not use up one of the ten.
          const int kind = lanPeersAdded_ < 10 ? 0 : 2;
          if (overlay_->addPeer(Bytes(o.value, o.value + o.length), {PeerAddress{source, 1}}, kind) && kind == 0)
            ++lanPeersAdded_;
          // Hearing another member normally puts our own announcement off by 15000 to 29999 ms.
          // After a request sets the count to 5, the next five heard only lower it; otherwise the
          // other members' answers would keep postponing ours.
          if (announceSuppression_ > 0) --announceSuppression_;
          else if (quickAnnouncements_ == 0) scheduleAnnouncement(15000 + random() % 15000);
          break;
        }
        case LanKeys::kMemberHint: {
          const tq::SocketAddress* server = manager_.serverAddress();
          // The hint brings an id but no address of the member, so the server's address is stored
          // with origin 3, which a neighbour tries later than direct ones.
          if ((flags_ & kMemberUpdates) && server && o.length)
            overlay_->addPeer(Bytes(o.value, o.value + o.length), {PeerAddress{*server, 3}}, 2);
          break;
        }
        case LanKeys::kStreamParameters:
          if ((flags_ & kMulticast) && overlay_->streamCount() < 16) overlay_->onStreamAnnouncement(o.value, o.length);
          break;
        case LanKeys::kStreamKey: streamKey.assign(o.value, o.value + o.length); break;
        case LanKeys::kStreamFragment: fragments.emplace_back(o.value, o.length); break;
        case LanKeys::kAnnouncementRequest: request = true; break;
        default: break;
      }
      // The handlers above call into the overlay, which may have started closing the group.
      if (isClosing()) return;
    }
    if (step != OptionListReader::kMarker) break;  // the padding's zero bytes are markers
    position = reader.position();
  }
  if (request && !own && announceTimer_ && quickAnnouncements_ == 0) {
    // Answers come after 125 to 499 ms, at random, so that members hearing the same request do not
    // all send at once. Our own looped-back request is not answered, nor one that arrives while
    // quick announcements are still due.
    scheduleAnnouncement(125 + random() % 375);
    announceSuppression_ = 5;
  }
  if (!fragments.empty() && !streamKey.empty()) {
    if (MulticastStream* stream = overlay_->findStream(streamKey)) {
      // Fragments matter to a subscriber alone; a stream of another kind under the same key leaves
      // them unused.
      if (auto* subscriber = dynamic_cast<MulticastSubscriber*>(stream)) {
        for (const auto& [p, n] : fragments) {
          uint64_t number = 0;
          subscriber->receiveLocalFragment(p, n, &number);
        }
      }
    }
  }
}

}  // namespace tq::rtmfp
