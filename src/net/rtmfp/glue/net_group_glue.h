#pragma once
// The player's side of the peer groups: the group operations a NetGroup's
// natives call on the player thread, each run as a marshalled call on the
// network thread (through the connection's `runOnNetworkThread`, or what a
// test gives instead), and the group callbacks that turn every group event
// into one record for the connection's deferred event queue.
//
// Every operation carries all of its own arguments into its marshalled
// call; nothing is shared between calls, so no call reads what an earlier
// one left behind. Each answers its empty value when the call did not run
// (the connection is not running) and when there is no handle: an empty
// or missing text, 0, false.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/rtmfp/group/net_group_manager.h"

namespace tq::rtmfp {

// Runs the call on the network thread and waits; false when it did not run.
using NetworkRunner = std::function<bool(const std::function<void()>&)>;

// One group event for the player thread. The kinds and fields are the
// connection's deferred event kinds: 0 index, 1 request, 2 object,
// 4 posting, 5 routed message, 7 stream name, 8 plain, 9 neighbour.
struct GroupEvent {
  enum Kind : int32_t {
    kIndex = 0,
    kRequest = 1,
    kObject = 2,
    kPosting = 4,
    kMessage = 5,
    kName = 7,
    kPlain = 8,
    kNeighbor = 9,
  };
  int32_t kind = kPlain;
  void* target = nullptr;  // the NetGroup the handle was joined for
  std::string code, name, neighbor, text1;
  bool fromLocal = false;
  uint32_t requestId = 0;
  double index = 0;
  Bytes data;  // an owned copy of the library's bytes
};

// Where the records go (any thread; the queue takes its own lock).
class GroupEventSink {
 public:
  virtual ~GroupEventSink() = default;
  virtual void onGroupEvent(GroupEvent&& event) = 0;
  // Records still queued for that target are dropped (its group was left).
  virtual void dropGroupEvents(void* target) = 0;
};

class NetGroupGlue : public GroupCallbacks {
 public:
  NetGroupGlue(NetworkRunner run, GroupEventSink* sink);
  // After the connection's network thread has ended.
  ~NetGroupGlue() override;

  // Network thread: the connection's manager (retained; null: none).
  void setManager(NetGroupManager* manager);
  NetGroupManager* manager() const { return manager_; }
  // Stream name events are queued only while the connection runs with its
  // groups ready.
  void setGroupsReady(bool ready) { groupsReady_ = ready; }

  // The handle (the caller's reference) or null. Queues
  // "NetGroup.Connect.Success" or, at level "error", "NetGroup.Connect.Failed"
  // through `onConnectResult`.
  NetGroupHandle* joinGroup(const std::string& specifier, void* target);
  std::function<void(void* target, bool joined)> onConnectResult;
  // Closes the handle, clears it and drops what is still queued for the target.
  void leaveGroup(NetGroupHandle*& handle, void* target);

  bool post(NetGroupHandle* handle, const Bytes& serialized);
  // The posting's id: the hex SHA-256 of its serialized bytes (what the
  // receivers' "messageID" shows).
  static std::string messageIdOf(const Bytes& serialized);
  // "sent", "no route" or "error"; nullopt without a handle.
  std::optional<std::string> sendToNearest(NetGroupHandle* handle, const Bytes& message, const std::string& address,
                                           const std::string* from = nullptr, const std::string* to = nullptr);
  // Mode "nextIncreasing", "nextDecreasing" or "allNeighbors"; any other
  // (or none) is "error" without a call.
  std::optional<std::string> sendToNeighbor(NetGroupHandle* handle, const Bytes& message, const std::string* mode);
  std::optional<std::string> getReceiveMode(NetGroupHandle* handle);
  void setReceiveMode(NetGroupHandle* handle, const std::string& mode);
  double getEstimatedMemberCount(NetGroupHandle* handle);
  double getNeighborCount(NetGroupHandle* handle);
  std::string getLocalCoverageFrom(NetGroupHandle* handle);
  std::string getLocalCoverageTo(NetGroupHandle* handle);
  // "lowestFirst", "rarestFirst", or "error" (another value, or no handle).
  std::string getReplicationStrategy(NetGroupHandle* handle);
  void setReplicationStrategy(NetGroupHandle* handle, const std::string& strategy);
  // Indices are whole numbers from 0 to 2^64 - 1 (the natives range-check
  // them first); others do nothing.
  void changeHaveObjects(NetGroupHandle* handle, double first, double last, bool add);
  void changeWantObjects(NetGroupHandle* handle, double first, double last, bool add);
  void writeRequestedObject(NetGroupHandle* handle, uint32_t requestId, const Bytes& serialized);
  void denyRequestedObject(NetGroupHandle* handle, uint32_t requestId);
  bool addNeighbor(NetGroupHandle* handle, const std::string& peerId);
  // A member hint: the peer is known to the group, not connected to now.
  bool addMemberHint(NetGroupHandle* handle, const std::string& peerId);
  // 64 lowercase digits, empty when the peer id does not convert; nullopt
  // without a handle.
  std::optional<std::string> convertPeerIdToGroupAddress(NetGroupHandle* handle, const std::string& peerId);
  // The eight rate sums in the order of NetGroupInfo; false (out as it
  // was) without a handle.
  bool getStatistics(NetGroupHandle* handle, double out[8]);

  // GroupCallbacks (network thread).
  void onNeighborConnect(RefObject* handle, void* target, const char* address, const char* peerId) override;
  void onNeighborDisconnect(RefObject* handle, void* target, const char* address, const char* peerId) override;
  void onLocalCoverageChanged(RefObject* handle, void* target) override;
  void onMulticastStreamPublished(RefObject* handle, void* target, const char* name) override;
  void onMulticastStreamUnpublished(RefObject* handle, void* target, const char* name) override;
  void onPostingReceived(RefObject* handle, void* target, const uint8_t* bytes, size_t length) override;
  void onDirectedMessage(RefObject* handle, void* target, const char* from, bool fromLocal, const uint8_t* bytes,
                         size_t length) override;
  void onFetchRequestSent(RefObject* handle, void* target, uint64_t index) override;
  void onFetchFailed(RefObject* handle, void* target, uint64_t index) override;
  void onObjectRequested(RefObject* handle, void* target, uint64_t index, uint32_t requestId) override;
  void onObjectReceived(RefObject* handle, void* target, uint64_t index, const uint8_t* bytes,
                        size_t length) override;

 private:
  void queue(GroupEvent&& event);
  void changeObjects(NetGroupHandle* handle, double first, double last, bool add, bool have);
  bool addPeer(NetGroupHandle* handle, const std::string& peerId, int kind);

  NetworkRunner run_;
  GroupEventSink* sink_;
  NetGroupManager* manager_ = nullptr;
  bool groupsReady_ = false;
  std::vector<NetGroupHandle*> orphans_;  // left while the connection was not running
};

}  // namespace tq::rtmfp
