/*
 * Carries group calls over to the network thread and group notifications back to an event sink.
 * Each call on a handle or the manager is wrapped in a task for run_; the tasks write their
 * results into locals of the caller, so run_ must have finished the task when it returns true, and
 * false means it did not run. In the other direction the on... methods build a GroupEvent for the
 * target given at joinGroup, and queue passes it to the sink. A handle from joinGroup is used
 * until leaveGroup gives it up, and the glue itself must outlive the network thread.
 */
#include "net/rtmfp/glue/net_group_glue.h"

#include <cmath>

#include "net/rtmfp/support/crypto.h"

namespace tq::rtmfp {
namespace {

// Whole indices of the replication sets: 0 to 2^64 - 1.
bool toIndex(double v, uint64_t* out) {
  // Written as a negated comparison so that NaN is refused together with negative numbers. From
  // 2^64 upwards the conversion would be undefined; below it a fraction is cut off, so 7.9 becomes
  // 7.
  if (!(v >= 0) || v >= 18446744073709551616.0) return false;
  *out = uint64_t(v);
  return true;
}

GroupEvent eventOf(int32_t kind, void* target, const char* code) {
  GroupEvent e;
  e.kind = kind;
  e.target = target;
  e.code = code;
  return e;
}

// Both 0 and 1 count as sent, and any result other than these and -1 reads as an error.
std::string routeText(int result) {
  if (result == 0 || result == 1) return "sent";
  if (result == -1) return "no route";
  return "error";
}

}  // namespace

NetGroupGlue::NetGroupGlue(NetworkRunner run, GroupEventSink* sink) : run_(std::move(run)), sink_(sink) {}

NetGroupGlue::~NetGroupGlue() {
  // Each orphan still carries the reference that leaveGroup could not release on the network
  // thread.
  for (NetGroupHandle* h : orphans_) RefObject::release(h);
  RefObject::releaseIfAny(manager_);
}

void NetGroupGlue::setManager(NetGroupManager* manager) {
  // The new manager is retained before the old one is released, so setting the same one again
  // cannot destroy it in between. Null just clears it.
  if (manager) RefObject::retain(manager);
  RefObject::releaseIfAny(manager_);
  manager_ = manager;
}

// The glue registers itself as the receiver of the group's notifications, with target telling the
// groups apart. The result is null without a manager, when the task did not run, or when the
// manager refused to join.
NetGroupHandle* NetGroupGlue::joinGroup(const std::string& specifier, void* target) {
  NetGroupHandle* handle = nullptr;
  run_([&] {
    if (manager_) handle = manager_->join(specifier, target, this);
  });
  // Called outside the task and before the caller has the handle, so the callback learns only the
  // target and whether joining worked.
  if (onConnectResult) onConnectResult(target, handle != nullptr);
  return handle;
}

// Takes the caller's pointer by reference and clears it, so leaving a second time does nothing.
void NetGroupGlue::leaveGroup(NetGroupHandle*& handle, void* target) {
  if (!handle) return;
  NetGroupHandle* h = handle;
  // Closed and let go on the network thread. A connection that no longer
  // runs may still be tearing its groups down there, so the reference is
  // kept until the glue goes (after the network thread has ended).
  if (!run_([&] {
        h->close();
        RefObject::release(h);
      }))
    orphans_.push_back(h);
  handle = nullptr;
  // Comes after the close, so that events raised by closing are covered too and do not reach a
  // target that has left.
  if (sink_) sink_->dropGroupEvents(target);
}

// False covers a null handle, a task that did not run and a posting the handle turned down.
bool NetGroupGlue::post(NetGroupHandle* handle, const Bytes& serialized) {
  bool posted = false;
  if (handle) run_([&] { posted = handle->post(serialized.data(), serialized.size()); });
  return posted;
}

// The id is the SHA-256 of the serialized bytes as 64 lowercase hex digits, so equal bytes give
// equal ids. It needs no group and is computed on the calling thread; a failing digest gives an
// empty string.
std::string NetGroupGlue::messageIdOf(const Bytes& serialized) {
  Sha256 digest;
  uint8_t out[kSha256Size];
  if (!digest.update(serialized.data(), serialized.size()) || !digest.finish(out)) return {};
  return hexLower(out, sizeof out);
}

// Callers must tell three answers apart: no value for a null handle, an empty string when the task
// did not run, and otherwise the text from routeText.
std::optional<std::string> NetGroupGlue::sendToNearest(NetGroupHandle* handle, const Bytes& message,
                                                       const std::string& address, const std::string* from,
                                                       const std::string* to) {
  if (!handle) return std::nullopt;
  int result = NetGroupHandle::kRouteRefused;
  if (!run_([&] { result = handle->sendToNearest(message.data(), message.size(), address, from, to); }))
    return std::string();
  return routeText(result);
}

std::optional<std::string> NetGroupGlue::sendToNeighbor(NetGroupHandle* handle, const Bytes& message,
                                                        const std::string* mode) {
  if (!handle) return std::nullopt;
  // Stays -1 for a missing or unknown mode, which is answered with "error" without going to the
  // network thread. A null handle is tested earlier and gives no value, whatever the mode.
  int direction = -1;
  if (mode && *mode == "nextIncreasing") direction = 0;
  else if (mode && *mode == "nextDecreasing") direction = 1;
  else if (mode && *mode == "allNeighbors") direction = 2;
  if (direction < 0) return std::string("error");
  int result = NetGroupHandle::kRouteRefused;
  if (!run_([&] { result = handle->sendToNeighbor(message.data(), message.size(), direction); }))
    return std::string();
  return routeText(result);
}

std::optional<std::string> NetGroupGlue::getReceiveMode(NetGroupHandle* handle) {
  if (!handle) return std::nullopt;
  std::string mode;
  // Any setting other than kReceiveNearest reads as "exact". If the task does not run, the text
  // stays empty.
  run_([&] { mode = handle->overlay()->getReceiveMode() == GroupOverlay::kReceiveNearest ? "nearest" : "exact"; });
  return mode;
}

void NetGroupGlue::setReceiveMode(NetGroupHandle* handle, const std::string& mode) {
  if (!handle || (mode != "exact" && mode != "nearest")) return;
  const int value = mode == "nearest" ? GroupOverlay::kReceiveNearest : GroupOverlay::kReceiveExact;
  run_([&] {
    // Asked inside the task because leaveGroup closes handles on that thread too; a test made
    // before the switch could be outdated by the time the mode is set.
    if (handle->isOpen()) handle->overlay()->setReceiveMode(value);
  });
}

// Zero also stands for a null handle or a task that did not run, so it does not prove that the
// group is empty.
double NetGroupGlue::getEstimatedMemberCount(NetGroupHandle* handle) {
  double count = 0;
  if (handle) run_([&] { count = handle->overlay()->estimatedMemberCount(); });
  return count;
}

double NetGroupGlue::getNeighborCount(NetGroupHandle* handle) {
  double count = 0;
  if (handle) run_([&] { count = double(handle->overlay()->neighbourCount()); });
  return count;
}

std::string NetGroupGlue::getLocalCoverageFrom(NetGroupHandle* handle) {
  std::string text;
  if (handle) run_([&] { text = handle->localCoverageFrom(); });
  return text;
}

std::string NetGroupGlue::getLocalCoverageTo(NetGroupHandle* handle) {
  std::string text;
  if (handle) run_([&] { text = handle->localCoverageTo(); });
  return text;
}

std::string NetGroupGlue::getReplicationStrategy(NetGroupHandle* handle) {
  // This preset is what the caller gets when the task does not run, unlike getReceiveMode, which
  // then answers an empty string. A null handle gives "error", as does a strategy value that is
  // neither of the two known ones.
  std::string text = "lowestFirst";
  if (!handle) return "error";
  run_([&] {
    const uint32_t s = handle->overlay()->getReplicationStrategy();
    text = s == GroupOverlay::kLowestFirst ? "lowestFirst" : s == GroupOverlay::kRarestFirst ? "rarestFirst" : "error";
  });
  return text;
}

void NetGroupGlue::setReplicationStrategy(NetGroupHandle* handle, const std::string& strategy) {
  uint32_t value;
  if (strategy == "lowestFirst") value = GroupOverlay::kLowestFirst;
  else if (strategy == "rarestFirst") value = GroupOverlay::kRarestFirst;
  else return;
  if (handle)
    run_([&] {
      if (handle->isOpen()) handle->overlay()->setReplicationStrategy(value);
    });
}

void NetGroupGlue::changeObjects(NetGroupHandle* handle, double first, double last, bool add, bool have) {
  uint64_t from, to;
  if (!handle || !toIndex(first, &from) || !toIndex(last, &to)) return;
  run_([&] { have ? handle->haveObjects(from, to, add) : handle->wantObjects(from, to, add); });
}

void NetGroupGlue::changeHaveObjects(NetGroupHandle* handle, double first, double last, bool add) {
  changeObjects(handle, first, last, add, true);
}

void NetGroupGlue::changeWantObjects(NetGroupHandle* handle, double first, double last, bool add) {
  changeObjects(handle, first, last, add, false);
}

// The requestId is the number that an onObjectRequested event carried; it ties this answer to the
// request.
void NetGroupGlue::writeRequestedObject(NetGroupHandle* handle, uint32_t requestId, const Bytes& serialized) {
  if (handle) run_([&] { handle->writeRequestedObject(requestId, serialized.data(), serialized.size()); });
}

void NetGroupGlue::denyRequestedObject(NetGroupHandle* handle, uint32_t requestId) {
  if (handle) run_([&] { handle->denyRequestedObject(requestId); });
}

// The kind is passed through to the handle: addNeighbor uses 0 and addMemberHint uses 2. False
// also covers a null handle and a task that did not run.
bool NetGroupGlue::addPeer(NetGroupHandle* handle, const std::string& peerId, int kind) {
  bool added = false;
  if (handle) run_([&] { added = handle->addPeerById(peerId, kind); });
  return added;
}

bool NetGroupGlue::addNeighbor(NetGroupHandle* handle, const std::string& peerId) { return addPeer(handle, peerId, 0); }

bool NetGroupGlue::addMemberHint(NetGroupHandle* handle, const std::string& peerId) {
  return addPeer(handle, peerId, 2);
}

std::optional<std::string> NetGroupGlue::convertPeerIdToGroupAddress(NetGroupHandle* handle,
                                                                     const std::string& peerId) {
  if (!handle) return std::nullopt;
  Bytes address;
  // Only the lookup runs on the network thread; the hex text is made from the local copy
  // afterwards. If the task did not run, the copy is empty and so is the text.
  run_([&] { address = handle->groupAddressOfPeer(peerId); });
  return hexLower(address.data(), address.size());
}

bool NetGroupGlue::getStatistics(NetGroupHandle* handle, double out[8]) {
  if (!handle) return false;
  // The rates go through a local array so that out is left untouched unless they were really read.
  double rates[8];
  bool read = false;
  run_([&] {
    handle->overlay()->rates(rates);
    read = true;
  });
  if (read)
    for (int i = 0; i < 8; ++i) out[i] = rates[i];
  return read;
}

// Common exit of all the notifications. An event without a target has nobody to go to and is
// dropped, as is every event when there is no sink.
void NetGroupGlue::queue(GroupEvent&& event) {
  if (event.target && sink_) sink_->onGroupEvent(std::move(event));
}

void NetGroupGlue::onNeighborConnect(RefObject*, void* target, const char* address, const char* peerId) {
  GroupEvent e = eventOf(GroupEvent::kNeighbor, target, "NetGroup.Neighbor.Connect");
  e.neighbor = address;
  e.text1 = peerId;
  queue(std::move(e));
}

void NetGroupGlue::onNeighborDisconnect(RefObject*, void* target, const char* address, const char* peerId) {
  GroupEvent e = eventOf(GroupEvent::kNeighbor, target, "NetGroup.Neighbor.Disconnect");
  e.neighbor = address;
  e.text1 = peerId;
  queue(std::move(e));
}

void NetGroupGlue::onLocalCoverageChanged(RefObject*, void* target) {
  queue(eventOf(GroupEvent::kPlain, target, "NetGroup.LocalCoverage.Notify"));
}

void NetGroupGlue::onMulticastStreamPublished(RefObject*, void* target, const char* name) {
  // Stream notices are the only ones held to this flag; those arriving while it is false are
  // dropped, not kept for later.
  if (!groupsReady_) return;
  GroupEvent e = eventOf(GroupEvent::kName, target, "NetGroup.MulticastStream.PublishNotify");
  e.name = name;
  queue(std::move(e));
}

void NetGroupGlue::onMulticastStreamUnpublished(RefObject*, void* target, const char* name) {
  if (!groupsReady_) return;
  GroupEvent e = eventOf(GroupEvent::kName, target, "NetGroup.MulticastStream.UnpublishNotify");
  e.name = name;
  queue(std::move(e));
}

void NetGroupGlue::onPostingReceived(RefObject*, void* target, const uint8_t* bytes, size_t length) {
  GroupEvent e = eventOf(GroupEvent::kPosting, target, "NetGroup.Posting.Notify");
  // The bytes are copied into the event, so it no longer depends on the caller's buffer once this
  // method returns.
  e.data.assign(bytes, bytes + length);
  queue(std::move(e));
}

void NetGroupGlue::onDirectedMessage(RefObject*, void* target, const char* from, bool fromLocal,
                                     const uint8_t* bytes, size_t length) {
  GroupEvent e = eventOf(GroupEvent::kMessage, target, "NetGroup.SendTo.Notify");
  e.text1 = from;
  e.fromLocal = fromLocal;
  e.data.assign(bytes, bytes + length);
  queue(std::move(e));
}

void NetGroupGlue::onFetchRequestSent(RefObject*, void* target, uint64_t index) {
  GroupEvent e = eventOf(GroupEvent::kIndex, target, "NetGroup.Replication.Fetch.SendNotify");
  // A double holds whole numbers exactly up to 2^53; above that the index is rounded, so
  // 9007199254740993 arrives as 9007199254740992.
  e.index = double(index);
  queue(std::move(e));
}

void NetGroupGlue::onFetchFailed(RefObject*, void* target, uint64_t index) {
  GroupEvent e = eventOf(GroupEvent::kIndex, target, "NetGroup.Replication.Fetch.Failed");
  e.index = double(index);
  queue(std::move(e));
}

void NetGroupGlue::onObjectRequested(RefObject*, void* target, uint64_t index, uint32_t requestId) {
  GroupEvent e = eventOf(GroupEvent::kRequest, target, "NetGroup.Replication.Request");
  e.index = double(index);
  // Kept as an integer beside the converted index, so the answer through writeRequestedObject or
  // denyRequestedObject names exactly this request.
  e.requestId = requestId;
  queue(std::move(e));
}

// Carries the index along with its own copy of the object's bytes, so the receiver can match the
// object to the range it asked for.
void NetGroupGlue::onObjectReceived(RefObject*, void* target, uint64_t index, const uint8_t* bytes, size_t length) {
  GroupEvent e = eventOf(GroupEvent::kObject, target, "NetGroup.Replication.Fetch.Result");
  e.index = double(index);
  e.data.assign(bytes, bytes + length);
  queue(std::move(e));
}

}  // namespace tq::rtmfp
