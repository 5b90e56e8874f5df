#pragma once
// The owner side of peer groups: what a script NetGroup joins. The manager
// (one per peer-to-peer connection) parses a group specifier, derives the
// group id and the key members prove in their hello, decides the publish
// and posting rights from the passwords, and finds or creates the `Group`
// of that id over the overlay manager. Every join returns its own
// `NetGroupHandle`; handles of one id share the group, which is left when
// its last handle closes. The manager is the listener of its overlays and
// fans each event out to the group's open handles, which relay it to the
// player's `GroupCallbacks`.
//
// Groups with IP multicast addresses also announce themselves on the local
// network (group_lan.cpp) through the glue's sockets.
//
// Not built here yet: the group control flow to the server (option 0x0c is
// parsed and noted, no flow opens), and a handle's multicast stream
// (publish and play answer false).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "net/rtmfp/group/group_overlay_manager.h"
#include "net/rtmfp/group/group_specifier.h"
#include "net/rtmfp/session/group_callbacks.h"

namespace tq::rtmfp {

class Group;
class NetGroupManager;

// The glue's IP multicast sockets. Join answers a socket id (negative:
// failed); datagrams received on it come back through the manager's
// `onLanDatagram` with the binding index given here.
class GroupMulticastService {
 public:
  virtual ~GroupMulticastService() = default;
  virtual int join(NetGroupManager& manager, const MulticastAddressRecord& group, size_t binding) = 0;
  virtual void leave(NetGroupManager& manager, int socket) = 0;
  virtual void send(NetGroupManager& manager, const uint8_t* datagram, size_t length, int socket) {
    (void)manager, (void)datagram, (void)length, (void)socket;
  }
};

// The group's datagrams on the local network: an option list padded with
// zero bytes to whole blocks, AES-128-CBC with a zero IV under the first 16
// bytes of the canonical text's SHA-256, then the first 8 bytes of
// HMAC-SHA-256 keyed with the canonical text over the ciphertext. Only
// holders of the specifier can make or read one.
class LanKeys {
 public:
  static constexpr size_t kTag = 8, kMaxDatagram = 8192;
  enum Option : uint64_t {
    kStreamKey = 0x01,
    kStreamFragment = 0x0d,
    kMemberAnnouncement = 0x1a,
    kMemberHint = 0x1b,
    kStreamParameters = 0x21,
    kAnnouncementRequest = 0x2a,
  };
  bool set(const std::string& canonicalText);
  // Empty when the options do not fit.
  Bytes seal(const Bytes& options);
  // The padded plain options, or false: a length outside 8..8192 or not 8
  // past whole blocks (refused before any computation), or a tag that
  // does not match (compared in constant time).
  bool open(const uint8_t* datagram, size_t length, Bytes* options);

 private:
  std::string hmacKey_;
  uint8_t aesKey_[16] = {};
  bool set_ = false;
};

class NetGroupHandle : public RefObject {
 public:
  enum Flags : uint8_t {
    kOpen = 0x01,
    kStarted = 0x02,
    kStreamChanged = 0x04,
    kMayPublish = 0x08,
    kMayPost = 0x10,
    kRouting = 0x20,
    kReplication = 0x40,
  };
  static constexpr int kRouteRefused = -2;

  NetGroupHandle(Group* group, void* userData, GroupCallbacks* callbacks, uint8_t rights);
  ~NetGroupHandle() override;

  bool isOpen() const { return flags_ & kOpen; }
  bool isStarted() const { return flags_ & kStarted; }
  uint8_t flags() const { return flags_; }
  void close();

  bool post(const uint8_t* message, size_t length);
  // Address texts: hexadecimal digits filling 32 bytes from the first; a
  // shorter text leaves the rest 0 and past the 64th digit is ignored. The
  // range's two ends come together or not at all (the whole ring).
  int sendToNearest(const uint8_t* message, size_t length, const std::string& address,
                    const std::string* rangeStart = nullptr, const std::string* rangeEnd = nullptr);
  int sendToNeighbor(const uint8_t* message, size_t length, int mode);
  bool haveObjects(uint64_t first, uint64_t last, bool add);
  bool wantObjects(uint64_t first, uint64_t last, bool add);
  bool writeRequestedObject(uint64_t requestId, const uint8_t* data, size_t length);
  bool denyRequestedObject(uint64_t requestId);
  // The overlay's kinds: 0 connect, 1 explicit neighbour, 2 member hint;
  // reached through the server's session when the group knows one. The id
  // text must be even-length hex.
  bool addPeerById(const std::string& peerIdText, int kind);
  // The ring address of a peer id given as hex text; empty when invalid.
  Bytes groupAddressOfPeer(const std::string& peerIdText) const;
  std::string localCoverageFrom() const;
  std::string localCoverageTo() const;
  GroupOverlay* overlay() const;
  NetGroupManager* manager() const;
  Group* group() const { return group_; }

  // Multicast streams are not built on handles yet.
  bool publish(const std::string&) { return false; }
  bool play(const std::string*) { return false; }

  // Relays from the group (only while open; the first one that needs the
  // start runs it instead).
  void start();
  void relayNeighbourConnect(const std::string& address, const std::string& peerId);
  void relayNeighbourDisconnect(const std::string& address, const std::string& peerId);
  void relayCoverageChange();
  void relaySendTo(const std::string& from, bool fromLocal, const uint8_t* message, size_t length);
  void relayFetchSend(uint64_t index);
  void relayFetchFailed(uint64_t index);
  void relayObjectRequest(uint64_t index, uint64_t requestId);
  void relayFetchResult(uint64_t index, const uint8_t* data, size_t length);
  void relayPost(const uint8_t* message, size_t length);

 private:
  friend class NetGroupManager;
  bool has(uint8_t right) const { return (flags_ & kOpen) && (flags_ & right) == right; }
  Group* group_;  // retained
  void* userData_;
  GroupCallbacks* callbacks_;  // retained
  uint8_t flags_;
  TimerHandle startTimer_;  // the first run, cancelled when the handle closes
};

struct GroupNeighbourRecord {
  std::string address;  // 64 lowercase digits of its ring address
  std::string peerId;   // its peer id in hex
};

class Group : public RefObject {
 public:
  enum Flags : uint8_t {
    kClosing = 0x01,
    kRouting = 0x02,
    kMulticast = 0x04,
    kReplication = 0x08,
    kPosting = 0x10,
    kMemberUpdates = 0x20,
  };

  Group(NetGroupManager& manager, GroupOverlay* overlay, const GroupSpecifier& specifier, const Bytes& groupId);
  ~Group() override;

  NetGroupManager& manager() const { return manager_; }
  GroupOverlay* overlay() const { return overlay_; }
  const std::string& groupIdText() const { return groupIdText_; }
  const std::string& specText() const { return specText_; }
  uint32_t version() const { return version_; }
  uint8_t groupFlags() const { return flags_; }
  bool isClosing() const { return flags_ & kClosing; }
  const std::set<NetGroupHandle*>& handles() const { return handles_; }
  const std::vector<GroupNeighbourRecord>& neighbours() const { return neighbours_; }
  const std::vector<MulticastAddressRecord>& multicastAddresses() const { return multicastAddresses_; }
  const std::string& localCoverageFrom() const { return coverageFrom_; }
  const std::string& localCoverageTo() const { return coverageTo_; }

  // Datagrams of the local network (the group's multicast bindings).
  void onLanDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& source);
  // Delay of the next own announcement (ms from now), -1 when none is due.
  int64_t nextAnnouncementIn() const;
  uint32_t lanPeersAdded() const { return lanPeersAdded_; }
  uint32_t announceSuppression() const { return announceSuppression_; }
  uint64_t lanDropped = 0;  // datagrams refused (length, tag, closing)
  LanKeys& lanKeys() { return lan_; }

  bool addHandle(NetGroupHandle* handle);
  // The group is left once its last handle goes.
  void removeHandle(NetGroupHandle* handle);
  void joinAddress(const MulticastAddressRecord& record);
  void leave();

 private:
  friend class NetGroupManager;
  NetGroupManager& manager_;
  GroupOverlay* overlay_;  // retained
  std::string groupIdText_, specText_;
  Bytes groupId_;
  uint32_t version_;
  uint8_t flags_ = 0;
  std::set<NetGroupHandle*> handles_;  // retained
  std::vector<GroupNeighbourRecord> neighbours_;
  std::vector<MulticastAddressRecord> multicastAddresses_;
  std::vector<int> multicastSockets_;
  std::vector<size_t> multicastBindings_;
  std::string coverageFrom_, coverageTo_;

  // The specifier's multicast streams, registered on the first tick.
  void registerStreams(const std::vector<Bytes>& streams);
  TimerHandle streamTimer_;
  void scheduleAnnouncement(uint32_t delay);
  void announce();
  uint32_t random();
  LanKeys lan_;
  TimerHandle announceTimer_;
  uint32_t quickAnnouncements_ = 0, announceSuppression_ = 0, lanPeersAdded_ = 0;
};

class NetGroupManager : public RefObject, public GroupListener {
 public:
  static constexpr uint32_t kPeerLifetime = 360000;
  static constexpr size_t kBootstrapNeighbours = 10;

  // The overlay manager must outlive this manager's groups (`close` first).
  NetGroupManager(GroupOverlayManager& overlays, GroupMulticastService* multicast);
  ~NetGroupManager() override;

  // The address of the connection's server (none: no server flow), through
  // which bootstrap peers and peers added by id are reached.
  void setServerAddress(const tq::SocketAddress* address);
  const tq::SocketAddress* serverAddress() const { return hasServer_ ? &server_ : nullptr; }

  // Null for an invalid specifier, without callbacks, or when the group
  // cannot be made. The handle's reference goes to the caller.
  NetGroupHandle* join(const std::string& specifier, void* userData, GroupCallbacks* callbacks);
  Group* findGroup(const std::string& groupIdText) const;
  size_t groupCount() const { return groups_.size(); }
  void close();

  GroupOverlayManager& overlays() const { return overlays_; }
  RtmfpInstance& instance() const { return overlays_.instance(); }
  const Bytes& ownPeerId() const { return ownPeerId_; }
  // A new binding index (from 1) for the group's joined address.
  size_t addBinding(Group* group);
  void freeBinding(size_t index);
  // A datagram received on a binding: to the group that joined it.
  void onLanDatagram(const uint8_t* bytes, size_t length, const tq::SocketAddress& source, size_t binding);
  GroupMulticastService* multicast() const { return multicast_; }
  void forget(Group* group);

  // GroupListener: the overlays' events, fanned out to the handles.
  void onNeighbourConnect(GroupOverlay* overlay, uint64_t context, const RingAddress& address,
                          Certificate* identity) override;
  void onNeighbourDisconnect(GroupOverlay* overlay, uint64_t context, const RingAddress& address,
                             Certificate* identity) override;
  void onLocalCoverageChange(GroupOverlay* overlay, uint64_t context) override;
  void onSendToReceived(GroupOverlay* overlay, uint64_t context, const RingAddress& from, bool fromLocal,
                        const uint8_t* message, size_t length) override;
  bool onPostReceived(GroupOverlay* overlay, uint64_t context, const uint8_t* message, size_t length) override;
  bool onFetchSend(GroupOverlay* overlay, uint64_t context, uint64_t index) override;
  void onObjectRequest(GroupOverlay* overlay, uint64_t context, uint64_t index, uint64_t requestId) override;
  bool onFetchResult(GroupOverlay* overlay, uint64_t context, uint64_t index, const uint8_t* data,
                     size_t length) override;
  void onFetchFailed(GroupOverlay* overlay, uint64_t context, uint64_t index) override;

 private:
  Group* groupOf(uint64_t context) const;
  // Every open handle of the group, each kept alive while it is told.
  template <typename F>
  void fanOut(Group* group, F&& relay);

  GroupOverlayManager& overlays_;
  GroupMulticastService* multicast_;
  Bytes ownPeerId_;
  tq::SocketAddress server_;
  bool hasServer_ = false;
  std::map<std::string, Group*> groups_;  // retained, by group id text
  std::map<uint64_t, Group*> byContext_;
  uint64_t nextContext_ = 1;
  std::vector<Group*> bindings_;  // by index - 1; null when free
};

std::string ringAddressText(const RingAddress& address);
// 32 bytes from the hex text's first digit on; false on a character that is
// not a digit before the 64th.
bool ringAddressFromText(const std::string& text, RingAddress* out);

}  // namespace tq::rtmfp
