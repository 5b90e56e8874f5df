// NetConnection's native half: the script object that owns its link to
// the player's connections (net_connection_host.h), turns status codes into
// "netStatus" events and server calls into calls on its client.
//
// While a server connection exists the object holds itself through a
// collector root: a connecting or connected NetConnection still has events
// due when script keeps no reference to it. The local connection (a null
// URI) has none, so it lives only as long as script holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "gc/lists/managed_lists.h"
#include "net_bridge.h"
#include "net_connection_host.h"
#include "netbase/security/context_table.h"
#include "vm/core/model/class_closure.h"

namespace tq {
class LoadedMovie;
class PlayerScriptCore;
}  // namespace tq

namespace api::natives {

// The live instances of one net class, held weakly by its class object (in
// creation order): what an unloading movie closes, what a monitor lists and
// tells.
class NetInstanceList {
 public:
  explicit NetInstanceList(tq::Collector* c) : list_(c) {}
  void add(void* object) {
    if (list_.length() >= 64 && list_.length() == list_.capacity()) list_.removeCollected();
    list_.add(object);
  }
  void remove(void* object) {
    const uint32_t i = list_.indexOf(object);
    if (i != 0xFFFFFFFFu) list_.removeAt(i);
  }
  // The live ones, held by the copy. Held from marking only, not by count,
  // and that is enough: every instance is an event dispatcher, which its
  // constructor makes sticky (its record's untyped peer member), so the
  // zero-count reap never frees one while script run over the copy drops it.
  void copy(tq::PointerList<void>& out) const {
    for (uint32_t i = 0; i < list_.length(); ++i)
      if (void* o = list_.get(i)) out.add(o);
  }
  void trace(tq::Collector* c) const { list_.trace(c); }

 private:
  tq::WeakPointerList<> list_;
};

// A net class whose class object keeps the player's live instances. Every
// movie has a toplevel of its own: the root movie's class object keeps them
// for the whole player.
class NetInstanceClass : public tq::ClassClosure {
 public:
  NetInstanceClass(tq::DispatchTable* table, tq::ScriptObject* delegate)
      : ClassClosure(table, delegate), instances_(tq::Collector::collectorOf(this)) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;
  NetInstanceList& instances() { return instances_; }

 private:
  NetInstanceList instances_;
};

// The player's list of a net class's instances (null when `make` is false
// and none was made yet, or without the class).
NetInstanceList* netInstances(tq::Toplevel* toplevel, uint32_t classNumber, bool make);

// Its command numbers (what `invoke` takes): the script class's kConnect,
// kClose, kCall, kAddHeader, kGetConnectedProxyType, kGetUsingTLS,
// kGetProtocol, kGetNearID, kGetFarID, kGetNearNonce, kGetFarNonce.
enum NetConnectionCommand : uint32_t {
  kNetConnect = 0,
  kNetClose = 1,
  kNetCall = 2,
  kNetAddHeader = 3,
  kNetGetConnectedProxyType = 4,
  kNetGetUsingTLS = 5,
  kNetGetProtocol = 6,
  kNetGetNearID = 7,
  kNetGetFarID = 8,
  kNetGetNearNonce = 9,
  kNetGetFarNonce = 10,
};

class NetConnectionObject : public NetBridgeObject, public tq::NetConnectionPeer {
 public:
  NetConnectionObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~NetConnectionObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void connect(tq::String* command, int32_t count, const uint64_t* args);
  void keepAliveForFrame(tq::NetKeepAlive& window) override;
  // The connection's work by command number (the methods below run the
  // same commands). Connect answers true or false (never throws for a
  // refused URI), undefined inside a status handler of this connection;
  // the getters answer null (proxy type, TLS) or undefined (protocol)
  // when not connected.
  tq::pc::Value invoke(uint32_t command, int32_t count, const uint64_t* args);
  tq::pc::Value invokeWithArgsArray(uint32_t command, builtin::Array args);
  void call(tq::String* command, api::glint_net::Responder responder, int32_t count, const uint64_t* args);
  void close();
  void addHeader(tq::String* operation, bool mustUnderstand, tq::pc::Value param);
  tq::pc::Value get_client();
  void set_client(tq::pc::Value value);
  bool get_connected();
  tq::String* get_uri();
  uint32_t get_objectEncoding() { return objectEncoding_; }
  void set_objectEncoding(uint32_t value);
  tq::String* get_proxyType();
  void set_proxyType(tq::String* value);
  tq::String* get_connectedProxyType();
  bool get_usingTLS();
  tq::String* get_protocol();
  uint32_t get_maxPeerConnections() { return maxPeerConnections_; }
  void set_maxPeerConnections(uint32_t value) { maxPeerConnections_ = value; }
  // The peer ids and the server session's nonces of an "rtmfp:"
  // connection; other connections read "".
  tq::String* get_nearID() { return peerText(kNetGetNearID); }
  tq::String* get_farID() { return peerText(kNetGetFarID); }
  tq::String* get_nearNonce() { return peerText(kNetGetNearNonce); }
  tq::String* get_farNonce() { return peerText(kNetGetFarNonce); }
  // No peer streams exist without peer-to-peer connections: a new empty
  // Array once connected.
  builtin::Array get_unconnectedPeerStreams();
  double get_httpIdleTimeout() { return httpIdleTimeout_; }
  void set_httpIdleTimeout(double value);

  // The connection's link (null before a connect), for its streams.
  tq::NetConnectionLink* link() const { return link_.get(); }

  // tq::NetConnectionPeer.
  bool netStatus(const std::string& amf0Info) override;
  bool netStatusAboutStream(const std::string& amf0Info, tq::NetStreamPeer* stream) override;
  bool netStatusAboutGroup(const std::string& amf0Info, tq::NetGroupPeer* group) override;
  bool clientCall(const std::string& name, const std::string& amf0Args, std::string* amf0Result) override;
  void connectionEnded() override;
  double httpIdleTimeoutMs() override { return httpIdleTimeout_; }
  bool makePeerStream() override;
  int32_t maxPeerConnections() override {
    return maxPeerConnections_ > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(maxPeerConnections_);
  }

 private:
  // The link of a connected object, or ArgumentError 2126.
  tq::NetConnectionLink& connectedLink();
  tq::String* peerText(int32_t command);
  // A status event whose info's `field` (an id) becomes `target`; false
  // when there is no target or nobody listens.
  bool netStatusAbout(const std::string& amf0Info, const char* field, tq::ScriptObject* target);
  tq::Atom runCommand(uint32_t command, int32_t count, const tq::Atom* args) override;
  tq::ScriptObject* callbackTarget() override;
  // A client without the method still lets the server close.
  bool unansweredCallback(const std::string& name, tq::ScriptObject* target) override;
  // Starts the connection (the checks and the host's own); what refused it.
  tq::NetConnectRefusal startConnect(tq::String* command, int32_t count, const tq::Atom* args,
                                     tq::NetConnectRequest* request);
  void sendCall(tq::String* command, tq::ScriptObject* responder, int32_t count, const tq::Atom* args);

  struct KeepAlive {
    KeepAlive(tq::Collector* c, NetConnectionObject* s) : self(c, s) {}
    tq::GCRootRC<NetConnectionObject> self;
  };
  std::unique_ptr<tq::NetConnectionLink> link_;
  std::unique_ptr<KeepAlive> keep_;
  tq::GCMemberRC<tq::ScriptObject> client_;
  std::string proxyType_ = "none";
  uint32_t objectEncoding_ = 3;
  uint32_t maxPeerConnections_ = 8;
  double httpIdleTimeout_ = 0;
  int32_t statusDepth_ = 0;
};

// A movie that unloads closes what its code connected: each NetConnection
// its code made closes as script's close would ("NetConnection.Connect.
// Closed", delivered while the movie is still there), and the streams on
// it close first.
void closeNetConnectionsOfMovie(tq::Toplevel* toplevel, tq::LoadedMovie* movie);

class NetConnectionClass : public NetInstanceClass {
 public:
  NetConnectionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : NetInstanceClass(table, delegate) {}
  // Read and written without a check; new objects start with it.
  uint32_t get_defaultObjectEncoding() { return defaultObjectEncoding_; }
  void set_defaultObjectEncoding(uint32_t value) { defaultObjectEncoding_ = value; }

 private:
  uint32_t defaultObjectEncoding_ = 3;
};

// NetGroup's command numbers (what its script half hands `invoke`).
enum NetGroupCommand : uint32_t {
  kGroupClose = 0,
  kGroupPost = 344,
  kGroupSendToNearest = 345,
  kGroupSendToNeighbor = 346,
  kGroupGetReceiveMode = 347,
  kGroupSetReceiveMode = 348,
  kGroupGetEstimatedMemberCount = 349,
  kGroupGetNeighborCount = 350,
  kGroupGetLocalCoverageFrom = 353,
  kGroupGetLocalCoverageTo = 354,
  kGroupGetReplicationStrategy = 355,
  kGroupSetReplicationStrategy = 356,
  kGroupUpdateHaveBlocks = 357,
  kGroupUpdateWantBlocks = 358,
  kGroupWriteRequestedBlock = 359,
  kGroupDenyRequestedBlock = 360,
  kGroupAddNeighbor = 361,
  kGroupAddMemberHint = 362,
};

// NetGroup's native half: the group link its connection's host made
// (net_connection_host.h), the commands by number, and the group's
// "netStatus" events. Messages and objects are serialized in the
// connection's object encoding.
class NetGroupObject : public NetBridgeObject, public tq::NetGroupPeer {
 public:
  NetGroupObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~NetGroupObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  // TypeError 2007 for a null connection, ArgumentError 2126 when it is
  // not connected, 2129 (naming the specifier) when it is no peer-to-peer
  // connection that runs; then the group joins (not with the
  // configuration's RTMFPP2PDisable, nor without a specifier).
  void ctor(api::glint_net::NetConnection connection, tq::String* groupspec);
  tq::pc::Value invoke(uint32_t command, int32_t count, const uint64_t* args);
  api::glint_net::NetGroupInfo get_info();
  tq::String* convertPeerIDToGroupAddress(tq::String* peerID);
  tq::String* get_localCoverageFrom();
  tq::String* get_localCoverageTo();

  // tq::NetGroupPeer.
  bool netStatus(const std::string& amf0Info) override;

 private:
  tq::Atom runCommand(uint32_t command, int32_t count, const tq::Atom* args) override;
  // The link of a group whose connection is connected, or ArgumentError
  // 2126 (Error 2154 when the group was never made).
  tq::NetGroupLink& connectedLink();
  // The value as the connection's serializer writes it.
  std::string serialize(tq::Atom value);

  std::unique_ptr<tq::NetGroupLink> link_;
  tq::GCMemberRC<tq::ScriptObject> connection_;
  uint32_t objectEncoding_ = 3;
};

class NetGroupClass : public tq::ClassClosure {
 public:
  NetGroupClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// A record several holders share (system memory): its first word links it
// to its current holder; the last holder to let go frees it. Only the
// owning player's thread touches it.
struct SharedHandle {
  void* holder = nullptr;
  int32_t holders = 0;
  // Clears the link, counts one holder less, frees the record once none
  // is left.
  static void release(SharedHandle* handle);
};

// LocalConnection's native half. The script half is a stub that keeps its
// public state in its one slot (stubProperties) and calls nothing native:
// this object only starts its fields and lets go of what they hold. It
// holds one reference count on itself for its whole life, so it is
// reclaimed only when a tracing collection finds it unreachable.
class LocalConnectionObject : public EventDispatcherObject {
 public:
  LocalConnectionObject(tq::DispatchTable* table, tq::ScriptObject* delegate);
  ~LocalConnectionObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  tq::AllowList& allowDomainList() { return allowDomainList_; }
  SharedHandle* sharedHandle() const { return sharedHandle_; }
  // Tests: takes one hold on a shared handle.
  void holdSharedHandle(SharedHandle* handle);
  tq::ScriptObject* selfReference() const { return selfReference_.get(); }

 private:
  tq::GCMemberRC<tq::ScriptObject> selfReference_;
  tq::AllowList allowDomainList_;
  SharedHandle* sharedHandle_ = nullptr;
};

class LocalConnectionClass : public tq::ClassClosure {
 public:
  LocalConnectionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
