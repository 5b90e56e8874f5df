// The script class's connections: links, adapters and the frame service.
#include "net/netconnection/script_connections.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "net/amf/amf_stream.h"
#include "net/netconnection/remote_shared_objects.h"
#include "net/netconnection/group_event_queue.h"
#include "net/netconnection/script2_net_connection.h"
#include "net/netconnection/script_groups.h"
#include "net/netconnection/server_stream.h"
#include "netbase/url/parsed_url.h"
#include "standin/host/host_clock.h"

namespace tq::netconnection {

// An empty list and a value that cannot be encoded both give the empty string, so a caller cannot
// tell the two apart from the result alone.
std::string amf0Bytes(const std::vector<CommandValue>& values) {
  amf::AmfStream out;
  for (const CommandValue& v : values)
    if (!writeAmf0(out, v)) return std::string();
  return std::string(reinterpret_cast<const char*>(out.buffer()), size_t(out.position()));
}

// The script's own values (arguments it sends, answers it gives the
// server): bounded like a remoting answer, not like a server's command.
bool amf0Values(const std::string& bytes, uint32_t limit, std::vector<CommandValue>* values) {
  return readAmf0Values(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), limit, values,
                        kMaxRemotingMemory);
}

// Named (not file-local): the records below hold them.
namespace script_links {

class ScriptLink;

// What the core calls: the script object's peer while it lives.
class PeerClient final : public NetConnectionClient {
 public:
  // The peer is held as a raw pointer and is cleared through forget. From then on the callbacks
  // answer as if nobody listens: statuses and client calls false, the idle timeout 0.
  explicit PeerClient(NetConnectionPeer* peer) : peer_(peer) {}
  bool onStatus(const CommandValue& info) override { return peer_ && peer_->netStatus(amf0Bytes({info})); }
  // Named by its script object; a stream without one is gone for script.
  bool onStatusAboutStream(const CommandValue& info, ServerStream& stream) override {
    NetStreamPeer* streamPeer = stream.scriptPeer();
    return peer_ && streamPeer && peer_->netStatusAboutStream(amf0Bytes({info}), streamPeer);
  }
  // Named by its script object; a group without one is gone for script.
  bool onStatusAboutGroup(const CommandValue& info, NetGroupTarget& group) override {
    NetGroupPeer* groupPeer = scriptPeerOf(group);
    return peer_ && groupPeer && peer_->netStatusAboutGroup(amf0Bytes({info}), groupPeer);
  }
  double httpIdleTimeoutMs() override { return peer_ ? peer_->httpIdleTimeoutMs() : 0; }
  int32_t maxPeerConnections() override { return peer_ ? peer_->maxPeerConnections() : 8; }
  // The stream the script object makes tells the core itself that it is
  // the one (ServerStream's peer subscriber role).
  PeerStreamMade makePeerStream(ServerStream** stream) override {
    *stream = nullptr;
    // A lost script object and a makePeerStream that answers false are reported as different
    // outcomes. The out parameter stays null in both, and on success too.
    if (!peer_) return PeerStreamMade::kNoScriptObject;
    return peer_->makePeerStream() ? PeerStreamMade::kMade : PeerStreamMade::kThrew;
  }
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args,
                          CommandValue* result) override {
    if (!peer_) return false;
    std::string answer;
    // False means only that there was no peer or that clientCall answered false.
    if (!peer_->clientCall(name, amf0Bytes(args), &answer)) return false;
    std::vector<CommandValue> values;
    // The result is written only when the answer decodes to a value. Otherwise the caller's result
    // keeps what it held, and the call still counts as taken.
    if (result && amf0Values(answer, 1, &values) && !values.empty()) *result = std::move(values[0]);
    return true;
  }
  bool alive() override { return peer_ != nullptr; }
  void keepAliveForFrame(NetKeepAlive& window) override {
    if (peer_) peer_->keepAliveForFrame(window);
  }
  void onSharedObjectMessage(uint8_t type, const uint8_t* bytes, uint32_t length) override {
    // ScriptConnections::open installs this hook; while it is empty the message is dropped.
    if (sharedObjectMessages) sharedObjectMessages(type, bytes, length);
  }
  NetConnectionPeer* peer() const { return peer_; }
  // Where the server's shared-object messages go (set by the owner).
  std::function<void(uint8_t, const uint8_t*, uint32_t)> sharedObjectMessages;
  // Called from the link's destructor. The core may go on calling this client afterwards, so the
  // object itself has to stay alive; the record owns it.
  void forget() { peer_ = nullptr; }

 private:
  NetConnectionPeer* peer_;
};

// A call's answer, as the script side's Responder.
class AnswerResponder final : public CallResponder {
 public:
  explicit AnswerResponder(std::shared_ptr<NetCallAnswer> answer) : answer_(std::move(answer)) {}
  bool onResult(const CommandValue& value) override { return answer_->result(amf0Bytes({value})); }
  bool onStatus(const CommandValue& info) override { return answer_->status(amf0Bytes({info})); }

 private:
  std::shared_ptr<NetCallAnswer> answer_;
};

}  // namespace script_links

using script_links::AnswerResponder;

using script_links::PeerClient;
using script_links::ScriptLink;

// One connection as the script sees it. Record and link point at each other without owning, and
// whichever goes first clears the other's pointer: the link's destructor nulls link, and detach
// nulls the link's record. The vector holds records by unique_ptr, so these raw pointers stay
// valid when it grows.
struct ScriptConnections::Record {
  explicit Record(NetConnectionPeer* peer) : client(peer) {}
  PeerClient client;
  std::shared_ptr<NetConnectionCore> core;
  // Where the core's group events go (made with its first group).
  std::shared_ptr<CoreGroupEvents> groupEvents;
  ScriptLink* link = nullptr;
  // True while list_.connect runs. Status handlers can run inside that call, and sweep keeps a
  // record with this flag set even though its core may not be in the list yet.
  bool connecting = false;
  // What the connection waits for (connected, calls due) and since when.
  std::pair<bool, size_t> waitKey{false, 0};
  // The default value, the clock's epoch, means that no wait has begun.
  std::chrono::steady_clock::time_point waitStart{};
};

namespace script_links {

// The script object's handle on its connection. It finds the core through the record at each call,
// so it works before connect, after a new connect and after detach; without a core it answers
// false, an empty string or null.
class ScriptLink final : public NetConnectionLink {
 public:
  explicit ScriptLink(ScriptConnections::Record* record) : record_(record) { record_->link = this; }
  ~ScriptLink() override {
    if (!record_) return;
    // The record is not erased here. With link null, sweep drops it once its core has left the
    // list, or at once if it never had a core.
    record_->link = nullptr;
    record_->client.forget();
    // Without its script object nothing hears the close.
    if (record_->core) record_->core->close();
  }
  bool call(const std::string& method, std::shared_ptr<NetCallAnswer> answer, const std::string& amf0Args) override {
    NetConnectionCore* c = core();
    if (!c) return false;
    std::vector<CommandValue> args;
    // Arguments that cannot be decoded make the call fail before anything reaches the core.
    if (!amf0Values(amf0Args, NetConnectionCore::kMaxCommandValues, &args)) return false;
    std::shared_ptr<CallResponder> responder;
    // A call made without an answer object goes out with a null responder.
    if (answer) responder = std::make_shared<AnswerResponder>(std::move(answer));
    return c->call(method, std::move(responder), args);
  }
  void addHeader(const std::string& name, bool mustUnderstand, const std::string& amf0Value) override {
    NetConnectionCore* c = core();
    if (!c) return;
    std::vector<CommandValue> value;
    if (!amf0Values(amf0Value, 1, &value) || value.size() != 1) return;
    // An undefined value is passed as a null pointer, which keeps it distinct from a header whose
    // value is a script null.
    c->addHeader(name, mustUnderstand, value[0].kind == CommandValue::kUndefined ? nullptr : &value[0]);
  }
  void close() override {
    if (NetConnectionCore* c = core()) c->close();
  }
  bool connected() override {
    NetConnectionCore* c = core();
    return c && c->isConnected();
  }
  // Kept in the link and not read from the core, so it still answers after a refused connect or
  // once the connection has ended.
  std::string uri() override { return uri_; }
  std::string protocol() override {
    NetConnectionCore* c = core();
    return c ? c->protocol() : std::string();
  }
  std::string connectedProxyType() override {
    NetConnectionCore* c = core();
    return c ? c->connectedProxyType() : std::string();
  }
  std::string peerId(bool near) override {
    NetConnectionCore* c = core();
    return c ? c->peerId(near) : std::string();
  }
  std::string peerNonce(bool near) override {
    NetConnectionCore* c = core();
    return c ? c->peerNonce(near) : std::string();
  }

  bool peerReady() override { return peerTransportReady(core()); }
  std::unique_ptr<NetGroupLink> openGroup(NetGroupPeer* peer, const std::string* specifier, bool join) override {
    if (!record_ || !record_->core) return nullptr;
    // The record's groupEvents pointer is passed by address, so that the first group can create it
    // and later groups of this connection share it.
    return openScriptGroup(record_->core, &record_->groupEvents, peer, specifier, join);
  }

  ScriptConnections::Record* record() const { return record_; }
  // Cuts the link off before its record is erased. The destructor then returns early and touches
  // neither the record nor the core.
  void detach() { record_ = nullptr; }
  void setUri(std::string uri) { uri_ = std::move(uri); }

 private:
  NetConnectionCore* core() const { return record_ ? record_->core.get() : nullptr; }
  ScriptConnections::Record* record_;
  std::string uri_;
};

}  // namespace script_links

namespace {

bool startsAsfunction(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // The prefix is 11 characters long with its colon, and case does not matter. For "
  // ASFunction:foo", 16 characters, i stops at 2, 14 remain and the prefix matches; "asfunction"
  // without the colon has only 10 and does not.
  return text.size() - i >= 11 && strncasecmp(text.c_str() + i, "asfunction:", 11) == 0;
}

}  // namespace

ScriptConnections::ScriptConnections() = default;

ScriptConnections::~ScriptConnections() {
  // Shutdown empties the watch list but leaves the thread running. The end flag is then set under
  // the mutex, so the watcher cannot miss the wake between testing the flag and going to sleep,
  // and the join comes before the members it reads are destroyed.
  shutdown();
  {
    std::lock_guard<std::mutex> hold(watchMutex_);
    watcherEnds_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool ScriptConnections::holdingClock() {
  // The watcher thread also lets go of hold_, so even this test needs the lock.
  std::lock_guard<std::mutex> hold(watchMutex_);
  return hold_ != nullptr;
}

// Named (not file-local): ScriptConnections holds them.
struct ScriptConnections::KeptRecord {
  // The connection list is given only the raw pointer, so this shared reference keeps the client
  // alive for as long as the record exists.
  std::shared_ptr<KeptConnectionClient> client;
  std::shared_ptr<NetConnectionCore> core;
  bool connecting = false;
  std::pair<bool, size_t> waitKey{false, 0};
  std::chrono::steady_clock::time_point waitStart{};
};

// Holds the host clock while a connection waits for its server, so that frame time does not run
// ahead of the answer. Each waiting connection becomes a watch with a deadline, and a single busy
// token covers them all until the watcher or stopWatch releases it.
void ScriptConnections::startWatch() {
  std::vector<Watch> watches;
  const auto now = std::chrono::steady_clock::now();
  auto consider = [&](NetConnectionCore* c, bool alive, std::pair<bool, size_t>& waitKey,
                      std::chrono::steady_clock::time_point& waitStart) {
    // Connections that are null, in remoting mode or without a living script side are not waited
    // for.
    if (!c || c->nullConnection() || c->remotingMode() || !alive) return;
    rtmp::RtmpConnection* t = c->transport();
    rtmp::RtmpStream* channel = c->commandChannel();
    if (!t || !channel || !t->isOpen()) return;
    // Remote shared objects waiting for the server's answer count as calls.
    const size_t objects = (remoteObjects_ ? remoteObjects_->awaiting(c) : 0) +
                           (script2Objects_ ? script2Objects_->remoteAwaiting(c) : 0);
    // So do a stream's commands whose status is due (its play's first).
    const std::pair<bool, size_t> key{c->isConnected(),
                                      c->pendingResponderCount() + objects + c->streamStatusesDue()};
    // A connected core with nothing due has nothing to wait for. One that is not connected yet is
    // watched even with a count of 0, because the connect itself is outstanding.
    if (key.first && key.second == 0) return;
    // Any change of the key counts as progress and restarts the time limit. Going from connected
    // with 3 answers due to connected with 2 starts a new wait, while an unchanged key keeps its
    // start over many frames.
    if (key != waitKey || waitStart == std::chrono::steady_clock::time_point{}) {
      waitKey = key;
      waitStart = now;
    }
    const auto deadline = waitStart + std::chrono::milliseconds(waitLimitMs);
    // Once the limit has passed, this wait no longer holds the clock until its key changes, so a
    // silent server cannot stall the content for good.
    if (now >= deadline) return;
    watches.push_back({c, t, channel, deadline});
  };
  for (const auto& r : records_) consider(r->core.get(), r->client.alive(), r->waitKey, r->waitStart);
  for (const auto& r : kept_) consider(r->core.get(), r->client->alive(), r->waitKey, r->waitStart);
  // With nothing to wait for, no token is taken and the thread is not started.
  if (watches.empty()) return;
  {
    std::lock_guard<std::mutex> hold(watchMutex_);
    watches_ = std::move(watches);
    hold_ = std::make_shared<standin::host::BusyToken>(standin::host::hostClock().busy());
    // The thread is made at the first real wait and then reused; between waits it sleeps on the
    // condition variable.
    if (!watcher_.joinable()) watcher_ = std::thread([this] { watchLoop(); });
  }
  watchWake_.notify_all();
}

void ScriptConnections::stopWatch() {
  // Declared outside the locked block so that the token is destroyed after the mutex is released,
  // and no clock code runs under it.
  std::shared_ptr<void> released;
  {
    std::lock_guard<std::mutex> hold(watchMutex_);
    watches_.clear();
    released = std::move(hold_);
  }
}

// The watcher thread's body. It only reads the watched objects, under watchMutex_, and never
// delivers anything; its one effect is to release the clock so that the next frame service can
// run.
void ScriptConnections::watchLoop() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  while (!watcherEnds_) {
    if (watches_.empty()) {
      watchWake_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    bool arrived = false;
    // One event is enough: an arrived message, a closed transport, a pending status, stream data
    // or a passed deadline on any watch ends the hold for all of them.
    for (const Watch& w : watches_)
      if (arrived || now >= w.deadline || w.channel->incomingCount() > 0 || !w.transport->isOpen() ||
          w.core->hasPendingStatusCodes() || w.core->streamDataArrived())
        arrived = true;
    if (arrived) {
      // The list is emptied before the lock is dropped, so the loop goes back to sleep and the raw
      // pointers in it are not read again.
      watches_.clear();
      std::shared_ptr<void> released = std::move(hold_);
      lock.unlock();
      released.reset();  // the clock moves on
      lock.lock();
      // The lock was released in between, so the end flag and the watch list have to be tested
      // again.
      continue;
    }
    // The watched conditions are polled, at intervals of about 2 ms. The wait gives up the mutex,
    // which lets stopWatch and startWatch in between polls.
    watchWake_.wait_for(lock, std::chrono::milliseconds(2));
  }
}

std::unique_ptr<NetConnectionLink> ScriptConnections::open(NetConnectionPeer* peer) {
  records_.push_back(std::make_unique<Record>(peer));
  Record* r = records_.back().get();
  // The callback captures the record by raw pointer. That holds because it is stored in the
  // record's own client and dies with it.
  r->client.sharedObjectMessages = [this, r](uint8_t type, const uint8_t* bytes, uint32_t length) {
    if (remoteObjects_ && r->core) remoteObjects_->dispatch(r->core.get(), type, bytes, length);
  };
  return std::make_unique<ScriptLink>(r);
}

// Null both for a link that is not in the records and for one that has no core yet.
std::shared_ptr<NetConnectionCore> ScriptConnections::coreOf(NetConnectionLink* link) const {
  for (const auto& r : records_)
    if (r->link == link) return r->core;
  return nullptr;
}

NetConnectRefusal ScriptConnections::connect(NetConnectionLink& link, const NetConnectRequest& request) {
  auto& scriptLink = static_cast<ScriptLink&>(link);
  Record* record = scriptLink.record();
  // A link whose record was swept or shut down cannot connect again.
  if (!record) return NetConnectRefusal::kNotStarted;
  // Stored before the checks, so uri() gives the attempted address even when the connect is
  // refused.
  scriptLink.setUri(request.nullUri ? std::string("null") : request.uri);
  if (!request.nullUri) {
    if (startsAsfunction(request.uri)) return NetConnectRefusal::kAsfunction;
    // Script errors for a URI that cannot name a server; the core raises
    // "NetConnection.Connect.Failed" for the rest.
    ParsedUrl url(request.uri.c_str(), nullptr, true);
    ParsedUrl base(request.securityUrl.c_str(), nullptr, true);
    const bool normal = normalizeUri(url, base);
    // The bare text "rtmfp:" names no server and cannot be normalized, yet it is let through; any
    // other such URI is refused here.
    if (!normal && strcasecmp(request.uri.c_str(), "rtmfp:") != 0) return NetConnectRefusal::kBadUri;
    if (normal && request.accessAllowed && !request.accessAllowed(url.url.text() ? url.url.text() : ""))
      return NetConnectRefusal::kAccessRefused;
  }
  std::vector<CommandValue> args;
  // Unlike call, which fails on arguments it cannot decode, connect goes ahead with none.
  if (!amf0Values(request.amf0Args, NetConnectionCore::kMaxCommandValues, &args)) args.clear();
  ConnectOptions options;
  options.securityUrl = request.securityUrl;
  options.objectEncoding = int(request.objectEncoding);
  options.proxyType = request.proxyType;
  // The connection's "uri" option is the text connect was given (its
  // auto-discovery settings have no other source, so it never asks).
  options.discovery.uri = request.nullUri ? std::string("null") : request.uri;
  // A positive version in the request wins; 0 or less falls back to the version set on this
  // object.
  options.apiVersion = request.apiVersion > 0 ? request.apiVersion : apiVersion;
  options.rootMovieVersion = request.rootMovieVersion;
  options.urlAllowed = urlAllowed;
  options.transportFactory = transportFactory;
  bool started = false;
  record->connecting = true;
  // The record holds the core before it connects, so a status handler run
  // inside connect (the local connection's success) sees it connected.
  std::shared_ptr<NetConnectionCore> core =
      list_.connect(&record->client, request.uri, request.nullUri, args, options, &started,
                    [record](const std::shared_ptr<NetConnectionCore>& made) { record->core = made; });
  record->connecting = false;
  // The record may have lost its link inside a status handler.
  if (scriptLink.record() != record) return started ? NetConnectRefusal::kNone : NetConnectRefusal::kNotStarted;
  record->core = std::move(core);
  // Success needs both the started flag and a core. After a failure without a core, the record
  // stays as long as its link does, so the script object can try again.
  return started && record->core ? NetConnectRefusal::kNone : NetConnectRefusal::kNotStarted;
}

std::shared_ptr<NetConnectionCore> ScriptConnections::connectClient(
    std::shared_ptr<KeptConnectionClient> client, const std::string& uri, const std::vector<CommandValue>& args,
    ConnectOptions options, bool* started,
    const std::function<void(const std::shared_ptr<NetConnectionCore>&)>& made) {
  // Settings the caller left empty take this object's defaults; those it filled in are kept. The
  // discovery addresses work the other way round: when set here they replace the caller's.
  if (!options.urlAllowed) options.urlAllowed = urlAllowed;
  if (!options.transportFactory) options.transportFactory = transportFactory;
  if (options.apiVersion <= 0) options.apiVersion = apiVersion;
  if (!discoveryBroadcast.empty()) options.discovery.broadcastAddress = discoveryBroadcast;
  if (!discoveryMulticast.empty()) options.discovery.multicastAddress = discoveryMulticast;
  // The record is listed before the connect, so a handler that runs inside it finds the record in
  // place. The pointer taken next survives further additions because the vector holds unique_ptrs.
  kept_.push_back(std::make_unique<KeptRecord>());
  KeptRecord* record = kept_.back().get();
  record->client = std::move(client);
  record->connecting = true;
  std::shared_ptr<NetConnectionCore> core =
      list_.connect(record->client.get(), uri, false, args, options, started,
                    [&](const std::shared_ptr<NetConnectionCore>& c) {
                      // The record gets its core before the caller's callback runs, so code
                      // reached from there already finds the connection complete.
                      record->core = c;
                      if (made) made(c);
                    });
  record->connecting = false;
  // A core that did not start may still be listed until the next sweep;
  // the record keeps its client that long.
  if (core) record->core = core;
  return core;
}

void ScriptConnections::serviceFrame() {
  // The order matters. The watcher reads raw core and transport pointers, so it is stopped before
  // servicing and sweeping can drop them. Shared objects run after the sweep, when ended
  // connections have been taken out, and the watch restarts last so that it counts the answers
  // their sends now wait for.
  stopWatch();
  list_.serviceAll();
  sweep();
  if (remoteObjects_) remoteObjects_->service();
  if (script2Objects_) script2Objects_->serviceRemote();
  startWatch();
}

void ScriptConnections::afterFrameScripts() { list_.flushRemoting(); }

void ScriptConnections::sweep() {
  // A peer's connectionEnded may release its script object, whose link
  // then forgets its record: detach first, then tell.
  std::vector<NetConnectionPeer*> ended;
  for (auto it = records_.begin(); it != records_.end();) {
    Record& r = **it;
    const bool inList = r.core && std::any_of(list_.cores().begin(), list_.cores().end(),
                                              [&](const auto& c) { return c.get() == r.core.get(); });
    // A record stays while the list still holds its core or while its connect is running.
    if (inList || r.connecting) {
      ++it;
      continue;
    }
    // Opened but never connected, or its core left the list.
    if (!r.core && r.link) {
      ++it;
      continue;
    }
    if (r.link) static_cast<ScriptLink*>(r.link)->detach();
    if (NetConnectionPeer* p = r.client.peer()) ended.push_back(p);
    // Told before the erase, since the record may hold the last reference to the core and the
    // pointer has to be valid during the call.
    if (remoteObjects_ && r.core) remoteObjects_->connectionEnded(r.core.get());
    it = records_.erase(it);
  }
  std::vector<std::unique_ptr<KeptRecord>> keptEnded;
  for (auto it = kept_.begin(); it != kept_.end();) {
    KeptRecord& r = **it;
    const bool inList = r.core && std::any_of(list_.cores().begin(), list_.cores().end(),
                                              [&](const auto& c) { return c.get() == r.core.get(); });
    if (inList || r.connecting) {
      ++it;
      continue;
    }
    if (remoteObjects_ && r.core) remoteObjects_->connectionEnded(r.core.get());
    if (script2Objects_ && r.core) script2Objects_->remoteConnectionEnded(r.core.get());
    // Moved out and not destroyed, because the client must live until its connectionEnded call
    // below.
    keptEnded.push_back(std::move(*it));
    it = kept_.erase(it);
  }
  // The callbacks run only after both loops are done. They may open or connect again, which adds
  // to the vectors and would invalidate the iterators.
  for (NetConnectionPeer* p : ended) p->connectionEnded();
  for (auto& r : keptEnded) r->client->connectionEnded();
}

void ScriptConnections::defineScript2Classes(script2::Script2Runtime& rt, script2::Script2Object* global) {
  // The class's natives are bound when its functions are made, so the
  // entry is served first.
  installScript2NetConnection();
  defineScript2NetConnectionClass(rt, global);
}

void ScriptConnections::shutdown() {
  stopWatch();
  // Closing comes first, while clients still have their peers, and only then are links detached
  // and records dropped. A second run, such as the destructor's after an explicit shutdown, finds
  // both lists empty.
  list_.closeAllAtShutdown();
  std::vector<NetConnectionPeer*> ended;
  for (auto& r : records_) {
    if (r->link) static_cast<ScriptLink*>(r->link)->detach();
    if (NetConnectionPeer* p = r->client.peer()) ended.push_back(p);
    if (remoteObjects_ && r->core) remoteObjects_->connectionEnded(r->core.get());
  }
  records_.clear();
  // The kept records move to a local vector, so their clients live until they are told, and a
  // connectClient made from one of those calls does not alter the vector being walked.
  std::vector<std::unique_ptr<KeptRecord>> kept = std::move(kept_);
  kept_.clear();
  for (auto& r : kept) {
    if (remoteObjects_ && r->core) remoteObjects_->connectionEnded(r->core.get());
    if (script2Objects_ && r->core) script2Objects_->remoteConnectionEnded(r->core.get());
  }
  // By now the links are detached and the records gone, so a peer that destroys its link in this
  // call touches no freed record.
  for (NetConnectionPeer* p : ended) p->connectionEnded();
  for (auto& r : kept) r->client->connectionEnded();
}

}  // namespace tq::netconnection
