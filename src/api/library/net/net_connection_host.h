// The seam between the script NetConnection class and the connections the
// network layer runs: the class hands its connects, calls and closes to the
// player's host, and the host calls back with status events, server calls
// on the client and the answers of calls. The network layer fills it
// (net/netconnection/script_connections.h); a player without one fails
// every connect (IOError 2129).
//
// Values cross as AMF0 bytes (the script side writes and reads them with
// the player's AMF0 codec), so neither side sees the other's value model.
// Everything here runs on the player thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tq {

class NetKeepAlive;
class NetStreamPeer;
class NetGroupPeer;

// What the script object offers its connection.
class NetConnectionPeer {
 public:
  virtual ~NetConnectionPeer() = default;
  // A "netStatus" event whose info object is the one AMF0 value; true when
  // a listener heard it.
  virtual bool netStatus(const std::string& amf0Info) = 0;
  // A "netStatus" event about one of the connection's streams: the info's
  // "stream" (its id in the AMF0 value) becomes that stream's script
  // object. False, and nothing raised, when the peer is not a stream of
  // this player's script classes.
  virtual bool netStatusAboutStream(const std::string& amf0Info, NetStreamPeer* stream) {
    (void)stream;
    return netStatus(amf0Info);
  }
  // The server calls a method of the client: the arguments are AMF0 values
  // one after the other. True when a method ran; *amf0Result its value.
  virtual bool clientCall(const std::string& name, const std::string& amf0Args, std::string* amf0Result) = 0;
  // The connection is over (closed, failed or dropped, and reported):
  // nothing more arrives through this link.
  virtual void connectionEnded() = 0;
  // The idle time-out (milliseconds, 0 for none) each remote call's HTTP
  // request carries, read as the request is sent.
  virtual double httpIdleTimeoutMs() { return 0; }
  // The frame's service starts: the script objects that hear this
  // connection join its keep-alive window (net_keep_alive.h).
  virtual void keepAliveForFrame(NetKeepAlive&) {}
  // The most incoming peer connections the object allows.
  virtual int32_t maxPeerConnections() { return 8; }
  // A peer reached the connection: the script object makes a NetStream
  // for it (with the peer id "LocalPublisher", script running). False
  // when a script error ended it (no stream was made).
  virtual bool makePeerStream() { return true; }
  // A "netStatus" event about one of the connection's groups: the info's
  // "group" (its id) becomes that group's script object. False, and
  // nothing raised, when the peer is not a group of this player's classes.
  virtual bool netStatusAboutGroup(const std::string& amf0Info, NetGroupPeer* group) {
    (void)group;
    return netStatus(amf0Info);
  }
};

// What a script NetGroup offers its group.
class NetGroupPeer {
 public:
  virtual ~NetGroupPeer() = default;
  // A "netStatus" event on the group whose info object is the one AMF0
  // value; true when a listener heard it.
  virtual bool netStatus(const std::string& amf0Info) = 0;
};

// One group of a connection, joined (or not: a group made without a
// specifier, or while peer-to-peer is disabled, never joins) for a script
// NetGroup. Messages and objects cross as the bytes the connection's
// serializer writes (AMF3 on a connection of object encoding 3, else
// AMF0). Every operation of a group that is closed, never joined, or whose
// connection no longer runs answers its empty value: nullopt, "", 0 or
// false. Destroying the link leaves the group without events.
class NetGroupLink {
 public:
  virtual ~NetGroupLink() = default;
  // Script's close: "NetGroup.Connect.Closed" on the connection, then the
  // group is left. Deferred past a status event of the group being
  // delivered (to the next frame's service).
  virtual void close() = 0;
  // The group's connection is connected.
  virtual bool connected() = 0;
  // The posting's id (the hex SHA-256 of the bytes) when it was posted.
  virtual std::optional<std::string> post(const std::string& message) = 0;
  // "sent", "no route" or "error".
  virtual std::optional<std::string> sendToNearest(const std::string& message, const std::string& address) = 0;
  // `mode` null: none given ("error").
  virtual std::optional<std::string> sendToNeighbor(const std::string& message, const std::string* mode) = 0;
  virtual std::optional<std::string> receiveMode() = 0;
  virtual void setReceiveMode(const std::string& mode) = 0;
  virtual double estimatedMemberCount() = 0;
  virtual double neighborCount() = 0;
  virtual std::string localCoverage(bool from) = 0;
  virtual std::string replicationStrategy() = 0;
  virtual void setReplicationStrategy(const std::string& strategy) = 0;
  // The have (or want) set gains (or loses) the indices first..last.
  virtual void changeObjects(bool have, bool add, double first, double last) = 0;
  virtual void writeRequestedObject(uint32_t requestId, const std::string& object) = 0;
  virtual void denyRequestedObject(uint32_t requestId) = 0;
  // An explicit neighbour to connect to, or (`hint`) a member to know of.
  virtual bool addPeer(const std::string& peerId, bool hint) = 0;
  // 64 lower-case digits, "" when the id does not convert or no group.
  virtual std::string groupAddressOf(const std::string& peerId) = 0;
  // The eight rates of NetGroupInfo, in its order (0 without a group).
  virtual void statistics(double out[8]) = 0;
};

// The answer of one call (a Responder's functions).
class NetCallAnswer {
 public:
  virtual ~NetCallAnswer() = default;
  virtual bool result(const std::string& amf0Value) = 0;
  virtual bool status(const std::string& amf0Info) = 0;
};

// One connection of a script object. Destroying it forgets the peer and
// closes the connection without events.
class NetConnectionLink {
 public:
  virtual ~NetConnectionLink() = default;
  // False when nothing was sent (not connected, or a local connection).
  virtual bool call(const std::string& method, std::shared_ptr<NetCallAnswer> answer, const std::string& amf0Args) = 0;
  // A header of every later remote call over HTTP; `amf0Value` is one AMF0
  // value, undefined removing the header. Other connections ignore it.
  virtual void addHeader(const std::string& name, bool mustUnderstand, const std::string& amf0Value) = 0;
  // Script's close: "NetConnection.Connect.Closed" (unless a status event
  // of this connection is being delivered).
  virtual void close() = 0;
  virtual bool connected() = 0;
  // The URI as script passed it ("null" for the local connection).
  virtual std::string uri() = 0;
  // "rtmp", "rtmpt", "rtmps"; "" when not connected.
  virtual std::string protocol() = 0;
  // "none", "HTTP", "HTTPS" or "CONNECT"; "" when not connected.
  virtual std::string connectedProxyType() = 0;
  // An "rtmfp:" connection's near or far peer id (64 hex digits); "" when
  // not connected or not such a connection.
  virtual std::string peerId(bool near) {
    (void)near;
    return std::string();
  }
  // Its server session's near or far nonce (lower-case hex), else "".
  virtual std::string peerNonce(bool near) {
    (void)near;
    return std::string();
  }
  // A peer-to-peer connection that runs and can join groups.
  virtual bool peerReady() { return false; }
  // A group of this connection for the script object (null when this
  // connection can carry none). `specifier` null: none was given; with
  // `join` false (peer-to-peer disabled) the group never joins either.
  // A join answers "NetGroup.Connect.Success" or "NetGroup.Connect.Failed"
  // on the connection at the next frame; a specifier not of the "G:" form
  // answers the failure without a join.
  virtual std::unique_ptr<NetGroupLink> openGroup(NetGroupPeer* peer, const std::string* specifier, bool join) {
    (void)peer, (void)specifier, (void)join;
    return nullptr;
  }
};

struct NetConnectRequest {
  std::string uri;
  bool nullUri = false;
  std::string amf0Args;     // the further arguments of connect
  std::string securityUrl;  // the URL of the connecting movie
  uint32_t objectEncoding = 3;
  std::string proxyType = "none";
  // The file version of the movie that governs the player (0: unknown).
  int rootMovieVersion = 0;
  // The player's API version (0: unknown).
  int apiVersion = 0;
  // Whether the connecting content may reach the normalised URI (unset
  // allows).
  std::function<bool(const std::string& url)> accessAllowed;
};

enum class NetConnectRefusal { kNone, kAsfunction, kBadUri, kAccessRefused, kNotStarted };

class NetConnectionHost {
 public:
  virtual ~NetConnectionHost() = default;
  // Starts a connection for the peer. The link is made first (so status
  // handlers that run inside connect see it); on a refusal it is inert:
  // kNotStarted comes after the peer heard "NetConnection.Connect.Failed",
  // kAsfunction, kBadUri and kAccessRefused without any event.
  virtual std::unique_ptr<NetConnectionLink> open(NetConnectionPeer* peer) = 0;
  virtual NetConnectRefusal connect(NetConnectionLink& link, const NetConnectRequest& request) = 0;
};

}  // namespace tq
