/*
 * Runs a script connection from connect to teardown, and the list that services all connections
 * frame by frame. The URI selects a null connection, remoting over HTTP batches, a serverless peer
 * connection or a connect to a server. Deferred events, status codes and incoming peers wait in
 * queues under their own mutexes until serviceAll drains them on the player thread. Script may run
 * inside many of these steps and close, tear down or add things, so the loops walk copies, call
 * out without holding locks and test tornDown_ between steps.
 */
#include "net/netconnection/net_connection_core.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "api/library/net/net_keep_alive.h"
#include "net/amf/amf_stream.h"
#include "net/netconnection/server_stream.h"
#include "netbase/url/parsed_url.h"
#include "platform/crypto/digest.h"

namespace tq::netconnection {

namespace {

using rtmp::ConnectSlot;
using rtmp::MediaMessage;

// The order matters: normalizeUri counts index 2 and above as streaming schemes, so the two HTTP
// ones must stay in front. The colon is part of each entry, which keeps "rtmp:" from matching the
// start of "rtmpt:".
constexpr const char* kSchemes[] = {"http:", "https:", "rtmp:", "rtmpt:", "rtmps:", "rtmfp:"};
// How long a closed connection may take to send what script queued.
constexpr uint32_t kCloseDrainMs = 1000;

// The text after leading white space when it starts with prefix (any case).
const char* afterPrefix(const char* text, const char* prefix) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  // strncasecmp stops at the end of a shorter text, so a text such as "rt" simply fails to match.
  // The returned pointer lies inside the caller's text and lives only as long as that does.
  const size_t n = std::strlen(prefix);
  return strncasecmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// Whatever matches none of the four streaming schemes counts as remoting: HTTP addresses, relative
// paths, and also the text "null" that the list passes for a null URI. connect() therefore tests
// nullUri as well before it turns on remoting mode.
int protocolOf(const std::string& uri) {
  if (afterPrefix(uri.c_str(), "rtmp:")) return rtmp::kProtocolRtmp;
  if (afterPrefix(uri.c_str(), "rtmfp:")) return rtmp::kProtocolRtmfp;
  if (afterPrefix(uri.c_str(), "rtmpt:")) return rtmp::kProtocolRtmpt;
  if (afterPrefix(uri.c_str(), "rtmps:")) return rtmp::kProtocolRtmps;
  return rtmp::kProtocolRemoting;
}

bool startsWithFile(const std::string& url) { return strncasecmp(url.c_str(), "file:", 5) == 0; }

// Whether the authority of "scheme://authority/..." carries ":port".
bool namesPort(const std::string& uri) {
  const size_t start = uri.find("//");
  if (start == std::string::npos) return false;
  // When no delimiter follows, find_first_of gives npos; the count is still huge after the
  // subtraction, and substr cuts it off at the end of the text.
  std::string authority = uri.substr(start + 2, uri.find_first_of("/?#", start + 2) - (start + 2));
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  return colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
         colon + 1 < authority.size();
}

}  // namespace

bool isAllowedRtmpScheme(const char* text) {
  return !afterPrefix(text, "rtmpe:") && !afterPrefix(text, "rtmpte:");
}

bool normalizeUri(ParsedUrl& url, const ParsedUrl& base) {
  std::string text = url.url.text() ? url.url.text() : "";
  const char* scheme = nullptr;
  const char* rest = nullptr;
  bool streaming = false;
  for (size_t i = 0; i < std::size(kSchemes) && !scheme; ++i)
    if ((rest = afterPrefix(text.c_str(), kSchemes[i]))) {
      scheme = kSchemes[i];
      streaming = i >= 2;
    }
  if (!scheme) {
    // No scheme: read as a path under http.
    const std::string again = "http:" + text;
    ParsedUrl reparsed(again.c_str(), nullptr, true);
    const char* t = reparsed.url.text() ? reparsed.url.text() : "";
    if (strncasecmp(t, "http:", 5) != 0) return false;
    url = reparsed;
    text = t;
    scheme = "http:";
    // rest points into text's buffer, so it has to be taken again after text was assigned; the
    // pointer from the loop above is null here anyway.
    rest = afterPrefix(text.c_str(), scheme);
  }
  std::string r = rest;
  if (r.empty()) return false;
  if (r.rfind("//", 0) == 0) return true;
  std::string out = std::string(scheme) + "//";
  std::string portText;
  if (r.size() > 1 && r[0] == ':' && std::isdigit(static_cast<unsigned char>(r[1]))) {
    size_t k = 1;
    while (k < r.size() && std::isdigit(static_cast<unsigned char>(r[k]))) ++k;
    // The colon stays in portText, so ":1935" can be appended straight behind the host. A colon
    // without a digit after it is left in r and handled as part of the path.
    portText = r.substr(0, k);
    r = r.substr(k);
  }
  const bool fileBase = base.kind == kUrlFile;
  if (!r.empty() && r[0] == '/') {
    out += fileBase ? std::string("localhost") : std::string(base.host.text() ? base.host.text() : "");
  } else {
    if (streaming || fileBase) return false;
    const std::string b = base.url.text() ? base.url.text() : "";
    const size_t slash = b.rfind('/');
    if (slash == std::string::npos) return false;
    out = b.substr(0, slash);
  }
  out += portText;
  if (r.empty() || r[0] != '/') out += "/";
  out += r;
  url.parse(out.c_str(), nullptr, true);
  return true;
}

// --- the core ---

NetConnectionCore::NetConnectionCore(NetConnectionList& list, NetConnectionClient* client,
                                     const ConnectOptions& options)
    : list_(list), client_(client), options_(options) {
  // The transport calls back into this core as its owner, and the channel for stream 0 is built on
  // the transport. This order is undone in teardown, where the channel's chunk stream leaves the
  // writer before the transport is given away.
  connection_ = std::make_unique<rtmp::RtmpConnection>(this, options.transportFactory);
  channel_ = std::make_unique<rtmp::RtmpStream>(connection_.get(), 0);
  // The connection's messages (stream id 0) are read only as commands and
  // shared object messages (and their AMF3 forms); sound, pictures or data
  // a server sends there have no stream to play them, and kept they would
  // pile up until the channel's bound closed the connection.
  channel_->setIncomingTypes(1ull << 16 | 1ull << 17 | 1ull << 19 | 1ull << 20);
  connection_->writer().addStream(channel_->chunkStream(), 10, 2);
  proxyType_ = rtmp::proxyTypeCode(options.proxyType.c_str());
}

// teardown() returns at once if it already ran. What is left to free here is a connect message
// that no one took out of its slot, under the same lock takeConnectMessage uses.
NetConnectionCore::~NetConnectionCore() {
  teardown();
  std::lock_guard<std::mutex> l(connectMutex_);
  MediaMessage::safeRelease(connectMessage_);
}

void NetConnectionCore::teardown() {
  if (tornDown_) return;
  // Set before anything else, so a group or stream that calls back while it ends finds call(),
  // close() and a second teardown() already refusing. Responders still waiting are dropped without
  // being told.
  tornDown_ = true;
  responders_.clear();
  // The groups leave through the transport before it goes (a copy: a
  // group's leaving takes the group lock).
  std::vector<NetGroupTarget*> groups;
  {
    std::lock_guard<std::mutex> l(groupsMutex_);
    groups = groups_;
  }
  for (NetGroupTarget* g : groups) g->connectionClosing();
  // The streams stop sending before their channels' chunk streams go with
  // the writer.
  deleteStreams();
  if (connection_) {
    // Over "rtmfp:" the last commands (the streams' deleteStream among
    // them) leave, then the command flow ends in order.
    connection_->peerCloseCommandFlow();
    // The writer frees the channel's chunk stream; after this it never
    // asks the channel again, so the channel may go before the threads.
    connection_->writer().closeStream(channel_->chunkStream());
    // The transport lives on in the list's closing_ after this core may be gone, so its link to
    // the owner is cut first. The move leaves connection_ null, which is why the other methods
    // test it before use.
    connection_->detachOwner();
    list_.closing_.retire(std::move(connection_));
  }
}

// True means that the attempt has begun, not that it succeeded; the outcome comes later as a
// status. On the paths that return false, a failed connect status has already been offered to the
// client, so the caller need not raise another.
bool NetConnectionCore::connect(const std::string& uriText, const std::vector<CommandValue>& args, bool nullUri) {
  const bool serverless = strcasecmp(uriText.c_str(), "rtmfp:") == 0;
  const int protocol = protocolOf(uriText);
  nullConnection_ = nullUri;
  remotingMode_ = protocol == rtmp::kProtocolRemoting && !nullUri;
  uriText_ = uriText;
  connectArgs_ = args;
  if (nullUri) {
    notifyConnectResult(true);
    return true;
  }
  if (options_.apiVersion >= 8 && !isAllowedRtmpScheme(uriText.c_str())) {
    notifyConnectResult(false);
    return false;
  }
  ParsedUrl url(uriText.c_str(), nullptr, true);
  ParsedUrl base(options_.securityUrl.c_str(), nullptr, true);
  // A serverless URI has nothing after its scheme, so normalizeUri refuses it; it is let through
  // here because it needs no host.
  if (!normalizeUri(url, base) && !serverless) {
    notifyConnectResult(false);
    return false;
  }
  normalizedUri_ = url.url.text() ? url.url.text() : "";
  // The check sees the normalized address, so a relative one is judged by where it leads rather
  // than by what script wrote. Without a urlAllowed callback only the "asfunction:" test applies.
  if (afterPrefix(normalizedUri_.c_str(), "asfunction:") ||
      (options_.urlAllowed && !options_.urlAllowed(normalizedUri_))) {
    notifyConnectResult(false);
    return false;
  }
  // An object encoding of 3 or more gives a version 3 batch, any lower or unset one version 0. No
  // connect status is raised on this path, and the return comes before the transaction counter
  // moves.
  if (remotingMode_) {
    // No network activity until the first call; numbering starts at 1.
    batch_ = std::make_unique<RemotingBatch>(options_.objectEncoding >= 3 ? 3 : 0);
    return true;
  }
  std::string path = url.path.text() ? url.path.text() : "";
  // "/live/show" is sent as the app "live/show".
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  app_ = path;
  if (protocol == rtmp::kProtocolRtmfp && serverless) {
    // No server: the transport only opens its sockets and says when it is
    // up. The peer transport is made on the connect thread; without one
    // (or without its key) the connect fails there.
    connection_->setPeerUri(uriText);
    if (!connection_->startConnect("", 0, protocol)) {
      notifyConnectResult(false);
      return false;
    }
    return true;
  }
  // Both forms are built before the counter moves, so they carry the same transaction number and
  // differ only in the gpad field. The transport gets the pair; if either could not be encoded,
  // both are released here instead.
  MediaMessage* gpad = buildConnectMessage(true);
  MediaMessage* plain = buildConnectMessage(false);
  // Calls must not reuse the connect's number, because handleCommand takes anything with
  // transaction 1 for the connect reply.
  ++transactionCounter_;  // the connect used number 1
  if (!gpad || !plain) {
    MediaMessage::safeRelease(gpad);
    MediaMessage::safeRelease(plain);
    notifyConnectResult(false);
    return false;
  }
  connection_->setConnectMessages(gpad, plain);
  connection_->setRootMovieVersion(options_.rootMovieVersion);
  connection_->setDiscovery(options_.discovery);
  connection_->setTunnelContentType(options_.contentType);
  connection_->setCombinePackets(options_.combinePackets);
  if (protocol == rtmp::kProtocolRtmfp) connection_->setPeerUri(uriText);
  const std::string host = url.host.text() && *url.host.text() ? url.host.text() : normalizedUri_;
  // The port only when the URI names one: the connect order differs.
  const int port = namesPort(normalizedUri_) ? url.port : -1;
  if (!connection_->startConnect(host, port, protocol)) {
    notifyConnectResult(false);
    return false;
  }
  return true;
}

// Returns a copy of the encoded body, since the message's own buffer must not be used after
// release(). The result is empty when the values cannot be encoded.
std::vector<uint8_t> NetConnectionCore::connectCommandBytes(bool gpad) {
  MediaMessage* m = buildConnectMessage(gpad);
  if (!m) return {};
  std::vector<uint8_t> bytes(m->data(), m->data() + m->length());
  m->release();
  return bytes;
}

// The caller owns the returned message and must release it or hand it on; null means that a value
// could not be encoded. The fields come from app_, uriText_ and connectArgs_, so connect() has to
// set those first. tcUrl carries the URI as script gave it, not the normalized one.
MediaMessage* NetConnectionCore::buildConnectMessage(bool gpad) {
  CommandValue info = CommandValue::object();
  info.set("app", CommandValue::of(app_));
  info.set("glintVer", CommandValue::of(options_.versionText));
  // A "file:" address or an empty one goes out as undefined, so a local path is not sent to the
  // server. pageUrl below follows the same rule.
  info.set("qpvUrl", startsWithFile(options_.securityUrl) || options_.securityUrl.empty()
                         ? CommandValue::undefined()
                         : CommandValue::of(options_.securityUrl));
  info.set("tcUrl", CommandValue::of(uriText_));
  info.set("gpad", CommandValue::of(gpad));
  info.set("capabilities", CommandValue::of(232));
  info.set("audioCodecs", CommandValue::of(2551));
  info.set("videoCodecs", CommandValue::of(124));
  info.set("videoFunction", CommandValue::of(1));
  info.set("pageUrl", options_.pageUrl.empty() || startsWithFile(options_.pageUrl)
                          ? CommandValue::undefined()
                          : CommandValue::of(options_.pageUrl));
  // A negative encoding means unset, and the field is then left out altogether. handleConnectReply
  // counts unset as 0 when it compares with the server's answer.
  if (options_.objectEncoding >= 0) info.set("objectEncoding", CommandValue::of(options_.objectEncoding));
  amf::AmfStream out;
  writeAmf0(out, CommandValue::of("connect"));
  writeAmf0(out, CommandValue::of(transactionCounter_));
  writeAmf0(out, info);
  // Further connect arguments are always AMF0.
  for (const CommandValue& a : connectArgs_) writeAmf0(out, a);
  if (out.error()) return nullptr;
  return channel_->createMessage(20, out.buffer(), uint32_t(out.position()), rtmp::connectionTimeMs());
}

// From encoding 3 on the message has type 17 and starts with a zero byte, yet the values behind it
// are still AMF0; handleCommand reads the same layout. A value that cannot be written returns
// false before anything is sent.
bool NetConnectionCore::sendCommand(const std::vector<CommandValue>& values) {
  amf::AmfStream out;
  const bool amf3 = options_.objectEncoding >= 3;
  if (amf3) out.writeU8(0);
  for (const CommandValue& v : values)
    if (!writeAmf0(out, v)) return false;
  return channel_->sendMessage(amf3 ? 17 : 20, out.buffer(), uint32_t(out.position()), rtmp::connectionTimeMs());
}

// There is no test for connected_ here: whether a message can leave yet is the channel's matter.
// The return value tells only whether the call was handed on.
bool NetConnectionCore::call(const std::string& method, std::shared_ptr<CallResponder> responder,
                             const std::vector<CommandValue>& args) {
  if (tornDown_ || nullConnection_) return false;
  if (remotingMode_) return remotingCall(method, std::move(responder), args);
  std::vector<CommandValue> values;
  values.reserve(args.size() + 3);
  values.push_back(CommandValue::of(method));
  // Zero tells the far end that no answer is wanted. With the counter at 2, a call with a
  // responder sends 2, one without sends 0, and the next with a responder sends 3.
  int32_t tx = 0;
  if (responder) tx = transactionCounter_;
  values.push_back(CommandValue::of(tx));
  values.push_back(CommandValue::null());
  values.insert(values.end(), args.begin(), args.end());
  // A name or argument the encoding cannot carry sends nothing.
  if (!sendCommand(values)) return false;
  // Registered only after the send worked, so a failed call uses up no number and leaves no
  // responder behind. The reply cannot be missed in between, as it waits in the channel until
  // receiveCommands takes it.
  if (responder) {
    ++transactionCounter_;
    responders_.emplace_back(tx, std::move(responder));
  }
  return true;
}

void NetConnectionCore::close() {
  // Ignored while a status handler runs, after teardown, and on a second call. closedByScript_ is
  // set before anything is raised on either path, so a handler that calls close() again changes
  // nothing.
  if (inStatusDispatch_ || tornDown_ || closedByScript_) return;
  if (remotingMode_) {
    closedByScript_ = true;
    // The calls gathered so far still go out, and this must come before remotingClosing_ is set,
    // from when on new calls are refused. It goes through the list because the list holds the
    // shared pointer from which the reply callback makes its weak one. The core stays listed until
    // its replies are in.
    list_.flushOne(this);
    remotingClosing_ = true;
    CommandValue info = CommandValue::status("", "status");
    info.set("description", CommandValue::of(""));
    info.set("details", CommandValue::of(""));
    raiseStatus(info);
    return;
  }
  // Kept aside because notifyClosed() clears connected_, while the choice below depends on it: a
  // connection that was up gets time to send its queue, one still connecting is closed directly.
  const bool wasConnected = connected_;
  closedByScript_ = true;
  // Tells serviceAll that the end has been announced, so it does not raise a second status once it
  // sees the transport closed.
  closeNotified_ = true;
  notifyClosed();
  // What script sent just before (a shared object's release, a last
  // call) still goes; the core leaves the list once the transport closed.
  if (connection_) {
    if (wasConnected) connection_->closeWhenSent(kCloseDrainMs);
    else connection_->close(1);
  }
}

// Like peerId, peerNonce and connectedProxyType, this gives empty text until the connection is up,
// and for a null connection. connectedProxyType answers "none" only for a live connection that
// uses neither a tunnel nor a proxy.
std::string NetConnectionCore::protocol() {
  if (!connected_ || !connection_ || nullConnection_) return std::string();
  return connection_->protocolName();
}

std::string NetConnectionCore::peerId(bool near) {
  if (!connected_ || !connection_ || nullConnection_) return std::string();
  return near ? connection_->peerNearId() : connection_->peerFarId();
}

std::string NetConnectionCore::peerNonce(bool near) {
  if (!connected_ || !connection_ || nullConnection_) return std::string();
  return connection_->peerNonce(near);
}

std::string NetConnectionCore::connectedProxyType() {
  if (!connected_ || !connection_ || nullConnection_) return std::string();
  switch (connection_->transportKind()) {
    case rtmp::kTransportTunnel:
      return "HTTP";
    case rtmp::kTransportSecureTunnel:
      return "HTTPS";
    case rtmp::kTransportProxySocket:
      return "CONNECT";
    default:
      return "none";
  }
}

// Statuses do not nest. One raised while a handler is running is dropped, not queued, and the
// result is false, just as when the client is gone. Code that needs a status to survive this posts
// a deferred event instead.
bool NetConnectionCore::raiseStatus(const CommandValue& info, ServerStream* about) {
  if (inStatusDispatch_ || !clientAlive()) return false;
  inStatusDispatch_ = true;
  const bool handled = about ? client_->onStatusAboutStream(info, *about) : client_->onStatus(info);
  inStatusDispatch_ = false;
  return handled;
}

void NetConnectionCore::notifyConnectResult(bool success) {
  if (!clientAlive()) return;
  // Both flags are set before the status goes out, so the handler already sees the new state and
  // can make calls from inside it.
  connected_ = success;
  connectAnswered_ = true;
  raiseStatus(success ? CommandValue::status("NetConnection.Connect.Success", "status")
                      : CommandValue::status("NetConnection.Connect.Failed", "error"));
}

void NetConnectionCore::notifyClosed() {
  // Cleared even when the client has gone, so alive() turns false in either case.
  connected_ = false;
  if (!clientAlive()) return;
  raiseStatus(CommandValue::status("NetConnection.Connect.Closed", "status"));
}

// Only stores the code; raisePendingStatusCodes raises it on the player thread when serviceAll
// gets there.
void NetConnectionCore::queueStatusCode(const char* code) {
  std::lock_guard<std::mutex> l(statusMutex_);
  pendingStatusCodes_.emplace_back(code);
}

bool NetConnectionCore::hasPendingStatusCodes() {
  std::lock_guard<std::mutex> hold(statusMutex_);
  // A serverless connection's success waits to be raised like a code.
  return !pendingStatusCodes_.empty() || serverlessUp_.load();
}

void NetConnectionCore::raisePendingStatusCodes() {
  std::vector<std::string> codes;
  {
    std::lock_guard<std::mutex> l(statusMutex_);
    // The swap lets the handlers run without the mutex held. A code queued by one of them goes to
    // the emptied list and waits for the next frame.
    codes.swap(pendingStatusCodes_);
  }
  for (const std::string& c : codes) raiseStatus(CommandValue::status(c, "status"));
}

// Takes over the caller's reference and releases a message still in the slot. Null empties the
// slot, which lets the other channels send. The transport is woken so that it looks at the slot
// again.
void NetConnectionCore::setConnectMessage(MediaMessage* message) {
  std::lock_guard<std::mutex> l(connectMutex_);
  MediaMessage::safeRelease(connectMessage_);
  connectMessage_ = message;
  connectSlot_ = message ? ConnectSlot::kMessage : ConnectSlot::kNone;
  if (connection_) connection_->wake();
}

// The slot moves from kMessage to kAwaiting when the message is taken, and to kNone once the
// connect has been answered. The message is handed out once, and its reference goes with it, so
// the taker has to release it; later callers get only the state.
ConnectSlot NetConnectionCore::takeConnectMessage(MediaMessage** message) {
  std::lock_guard<std::mutex> l(connectMutex_);
  if (connectSlot_ == ConnectSlot::kMessage) {
    *message = connectMessage_;
    connectMessage_ = nullptr;
    connectSlot_ = ConnectSlot::kAwaiting;
    return ConnectSlot::kMessage;
  }
  return connectSlot_;
}

// The stream is called with streamsMutex_ held, so removeStream and deleteStreams cannot unlink it
// in the middle. Streams whose id is 0 or less have none assigned yet and do not match. What no
// stream takes is offered to the router, and false means that nobody wanted it.
bool NetConnectionCore::routeStreamMessage(MediaMessage* message, rtmp::StreamFlow* flow,
                                           int32_t boundStreamId) {
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    // The stream a peer flow is bound to, else the first with the
    // message's id.
    const uint32_t id = boundStreamId > 0 ? uint32_t(boundStreamId) : message->streamId();
    for (ServerStream* s : streams_)
      if (s->id() > 0 && uint32_t(s->id()) == id) {
        s->route(message, flow);
        return true;
      }
  }
  std::lock_guard<std::mutex> l(routerMutex_);
  return router_ && router_->take(message);
}

void NetConnectionCore::onStreamControl(int type, uint32_t streamId, const MediaMessage& message) {
  std::lock_guard<std::mutex> l(streamsMutex_);
  for (ServerStream* s : streams_)
    if (s->id() > 0 && uint32_t(s->id()) == streamId) {
      s->control(type, message);
      return;
    }
}

void NetConnectionCore::setReceptionActive(bool active) {
  std::lock_guard<std::mutex> l(streamsMutex_);
  for (ServerStream* s : streams_) s->setReceptionActive(active);
}

void NetConnectionCore::stopRequestedStreams() {
  // Gathered under the lock but told after its release, because hasStream takes the same mutex for
  // each of them.
  std::vector<ServerStream*> streams;
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    for (ServerStream* s : streams_)
      if (s->stopPending()) streams.push_back(s);
  }
  // A listener told of its stop may let another stream go: each is
  // looked up again before it is told.
  for (ServerStream* s : streams)
    if (hasStream(s)) s->stopIfRequested();
}

void NetConnectionCore::deleteStreams() {
  for (;;) {
    // The list is read afresh on each round instead of being walked, as the end of one stream may
    // change it. Streams go newest first, and end() runs with no lock held.
    ServerStream* newest;
    {
      // Held for the unlinking only: a stream's end may take this
      // connection's locks, and a walker under the lock sees each stream
      // whole or not at all.
      std::lock_guard<std::mutex> l(streamsMutex_);
      if (streams_.empty()) return;
      newest = streams_.back();
      streams_.pop_back();
    }
    {
      // Its queued events go with it, as when it leaves by itself.
      std::lock_guard<std::mutex> l(deferredMutex_);
      deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                     [newest](const DeferredNetEvent& e) { return e.stream == newest; }),
                      deferred_.end());
    }
    newest->end();
  }
}

void NetConnectionCore::addStream(ServerStream* stream) {
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    streams_.push_back(stream);
  }
  // Made inside the frame's service: kept like the others until its end.
  if (list_.keepAlive_) stream->keepAliveForFrame(*list_.keepAlive_);
}

void NetConnectionCore::keepAliveForFrame(NetKeepAlive& window) {
  if (client_) client_->keepAliveForFrame(window);
  std::vector<ServerStream*> streams;
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    // Copied so that the streams are called without the lock, which their own work may need.
    streams = streams_;
  }
  for (ServerStream* s : streams) s->keepAliveForFrame(window);
}

void NetConnectionCore::removeStream(ServerStream* stream) {
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
  }
  // Its events still queued go with it (another stream may come to live
  // at the same address).
  std::lock_guard<std::mutex> l(deferredMutex_);
  deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                 [stream](const DeferredNetEvent& e) { return e.stream == stream; }),
                  deferred_.end());
}

size_t NetConnectionCore::streamCount() {
  std::lock_guard<std::mutex> l(streamsMutex_);
  return streams_.size();
}

size_t NetConnectionCore::streamStatusesDue() {
  std::lock_guard<std::mutex> l(streamsMutex_);
  size_t n = 0;
  for (ServerStream* s : streams_) n += size_t(s->awaitingStatus());
  return n;
}

bool NetConnectionCore::streamDataArrived() {
  std::lock_guard<std::mutex> l(streamsMutex_);
  for (ServerStream* s : streams_)
    if (s->channel(2)->incomingCount() > 0) return true;
  return false;
}

void NetConnectionCore::receiveStreamData() {
  // No script runs from here (the streams' listeners queue what they
  // hear), so the list stays as it is while it is walked; the lock keeps
  // the receive thread's lookups out.
  std::vector<ServerStream*> streams;
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    streams = streams_;
  }
  for (ServerStream* s : streams) s->receiveData();
}

bool NetConnectionCore::receiveStreamMedia() {
  std::vector<ServerStream*> streams;
  {
    std::lock_guard<std::mutex> l(streamsMutex_);
    streams = streams_;
  }
  bool any = false;
  // The call stands on the left on purpose: with any first, || would skip the remaining streams as
  // soon as one had received something.
  for (ServerStream* s : streams) any = s->receiveMedia() || any;
  return any;
}

void NetConnectionCore::setStreamRouter(StreamRouter* router) {
  std::lock_guard<std::mutex> l(routerMutex_);
  router_ = router;
}

// Gates sendMessage. Script's close makes this false at once, although the transport may stay open
// for a while to send what is queued.
bool NetConnectionCore::alive() {
  return !tornDown_ && !closedByScript_ && connected_ && !nullConnection_ && !remotingMode_ && connection_ &&
         connection_->isOpen();
}

void NetConnectionCore::sendMessage(uint8_t type, const std::vector<uint8_t>& body) {
  if (!alive() || (type != 16 && type != 19)) return;
  channel_->sendMessage(type, body.data(), uint32_t(body.size()), rtmp::connectionTimeMs());
}

// Takes a limited number per call and leaves the rest in the channel for the next frame. The
// message's own type is passed on, since the channel also lets in type 16. Each message is
// released before tornDown_ is tested, so leaving early leaks nothing.
void NetConnectionCore::receiveSharedObjectMessages() {
  for (int i = 0; i < kSharedObjectMessagesPerFrame; ++i) {
    MediaMessage* m = channel_->takeReceived(19);
    if (!m) return;
    if (clientAlive()) client_->onSharedObjectMessage(m->type(), m->data(), m->length());
    m->release();
    if (tornDown_) return;
  }
}

// Deferred events go first, so what was posted since the last frame is raised before new commands
// are read. If the client has gone, commands are still taken and released, which keeps them from
// piling up in the channel.
void NetConnectionCore::receiveCommands() {
  dispatchDeferredEvents();
  if (tornDown_) return;
  for (int i = 0; i < kCommandsPerFrame; ++i) {
    MediaMessage* m = channel_->takeReceived(20);
    if (!m) return;
    if (!clientAlive()) {
      m->release();
      continue;
    }
    const bool ok = handleCommand(m);
    m->release();
    // A malformed message ends this frame's commands.
    if (!ok || tornDown_) return;
  }
}

// False means malformed and ends the frame's commands; a reply nobody waits for still gives true.
// A command needs at least a name, a transaction number and a command object, hence three values,
// and its first real argument is values[3].
bool NetConnectionCore::handleCommand(MediaMessage* m) {
  const uint8_t* data = m->data();
  uint32_t length = m->length();
  if (m->type() == 17) {
    // The AMF3 form: a selector byte 0, then AMF0 values.
    if (length == 0 || data[0] != 0) return false;
    ++data;
    --length;
  }
  std::vector<CommandValue> values;
  readAmf0Values(data, length, kMaxCommandValues, &values);
  if (values.size() < 3 || !values[0].isString()) return false;
  const std::string& name = values[0].text;
  // Stays 0, meaning that no answer is wanted, for a value that is no number, is negative, or is
  // 2^32 or more. The range test comes before the cast because converting such a double to
  // uint32_t is undefined.
  uint32_t t = 0;
  if (values[1].kind == CommandValue::kNumber && values[1].number >= 0 && values[1].number < 4294967296.0)
    t = uint32_t(values[1].number);
  // The values are used where they lie (or moved), never copied: one
  // message may hold tens of megabytes of them.
  const CommandValue none;
  const CommandValue& arg3 = values.size() > 3 ? values[3] : none;
  // Tested before the name, so any command with the connect's number is its reply.
  if (t == 1) {
    handleConnectReply(name, values);
    return true;
  }
  if (name == "_result" || name == "_error") {
    auto it = std::find_if(responders_.begin(), responders_.end(),
                           [t](const auto& r) { return uint32_t(r.first) == t; });
    if (it == responders_.end()) return true;  // nobody asked: ignored
    // Taken out of the list before it is called: the responder may run script that makes new
    // calls, and the growing vector would invalidate the iterator. An error the responder does not
    // handle goes on to the connection's own status handler.
    std::shared_ptr<CallResponder> responder = std::move(it->second);
    responders_.erase(it);
    if (responder) {
      const bool isResult = name == "_result";
      const bool handled = isResult ? responder->onResult(arg3) : responder->onStatus(arg3);
      if (!handled && !isResult) raiseStatus(arg3);
    }
    return true;
  }
  if (name == "onStatus") {
    if (!arg3.isObject()) return false;
    // Over peer flows the far ends of the open sessions must hear of it.
    if (connection_ && arg3.memberText("code") == "NetConnection.AddressChange.Notify")
      connection_->peerPingSessions();
    raiseStatus(arg3);
    return true;
  }
  // The server calls a method of the client.
  const std::string method = std::move(values[0].text);
  // name refers to values[0].text, which has just been moved from, so only method may be used from
  // here on. With exactly three values the range is empty and the method gets no arguments.
  std::vector<CommandValue> args(std::make_move_iterator(values.begin() + 3), std::make_move_iterator(values.end()));
  values.clear();
  CommandValue result;
  const bool called = client_->invokeClientMethod(method, args, &result);
  // The method may have torn the connection down, so that is tested before answering. A call
  // numbered 5 is answered with "_result", 5, null and the value, or with "_error", 5, null and a
  // failure status when the client has no such method to call.
  if (t != 0 && !tornDown_) {
    if (called) {
      std::vector<CommandValue> answer{CommandValue::of("_result"), CommandValue::of(double(t)), CommandValue::null()};
      answer.push_back(std::move(result));
      sendCommand(answer);
    } else {
      sendCommand({CommandValue::of("_error"), CommandValue::of(double(t)), CommandValue::null(),
                   CommandValue::status("NetConnection.Call.Failed", "error")});
    }
  }
  return true;
}

// Any name but "_error" counts as success. The connected state and the connect slot are updated
// before the checks on the info object, so a reply without one still opens the connection but
// raises no status.
void NetConnectionCore::handleConnectReply(const std::string& name, const std::vector<CommandValue>& values) {
  const bool success = name != "_error";
  if (success) {
    connected_ = true;
    rtmp::ProxyRecord proxy;
    if (connection_ && connection_->discoveredProxy(&proxy) && clientAlive()) client_->showDiscoveredProxy(proxy);
    setConnectMessage(nullptr);  // the other channels may send now
    if (connection_) connection_->peerConnectAnswered(options_.objectEncoding);
  }
  if (inStatusDispatch_) return;
  const CommandValue none;
  const CommandValue& info = values.size() > 3 ? values[3] : none;
  if (!info.isObject()) return;
  if (success) {
    const CommandValue* enc = info.member("objectEncoding");
    // A missing or non-numeric objectEncoding counts as 0, as does our own when unset. If we asked
    // for 3 and the server names none, 0 differs from 3 and the connection is refused.
    const int server = enc && enc->kind == CommandValue::kNumber ? int(enc->number) : 0;
    const int ours = std::max(options_.objectEncoding, 0);
    if (server != ours) {
      CommandValue failed = CommandValue::status("NetConnection.Connect.Failed", "error");
      failed.set("description", CommandValue::of("objectEncoding error"));
      raiseStatus(failed);
      // With the flag forced on, notifyClosed() clears connected_ but its status is held back by
      // raiseStatus, so script hears only the failure. closeNotified_ does the same for the close
      // that serviceAll would announce later.
      inStatusDispatch_ = true;
      notifyClosed();
      inStatusDispatch_ = false;
      connection_->close(1);
      closeNotified_ = true;
      return;
    }
  }
  if (values[2].isObject())
    if (const CommandValue* caps = values[2].member("capabilities"))
      if (caps->kind == CommandValue::kNumber) capabilities_ = int32_t(caps->number);
  raiseStatus(info);
}

// --- remoting over HTTP ---

bool NetConnectionCore::remotingCall(const std::string& method, std::shared_ptr<CallResponder> responder,
                                     const std::vector<CommandValue>& args) {
  // Nothing is sent from here: the call joins the batch and leaves when the list flushes it. Once
  // closing has begun, further calls are refused.
  if (!batch_ || remotingClosing_) return false;
  const int32_t tx = responder ? transactionCounter_ : 0;
  if (!batch_->addCall(method, remotingResponseName(tx), args)) {
    // Cutting the name would call another method: nothing is sent.
    postStatusEvent("NetConnection.Call.Failed", "error", std::string(), uriText_);
    return false;
  }
  if (responder) {
    ++transactionCounter_;
    responders_.emplace_back(tx, std::move(responder));
    // Remembers which responders belong to the request being gathered, so they can be dropped if
    // it fails.
    batchTransactions_.push_back(tx);
  }
  return true;
}

// A header that does not fit is reported through a deferred event, so script hears of it in a
// later dispatch and not inside its own call.
void NetConnectionCore::addHeader(const std::string& name, bool mustUnderstand, const CommandValue* value) {
  if (!batch_ || remotingClosing_ || name.empty()) return;
  if (!batch_->addHeader(name, mustUnderstand, value))
    postStatusEvent("NetConnection.Call.Failed", "error", std::string(), uriText_);
}

void NetConnectionCore::raiseCallFailed(const std::string& description) {
  CommandValue info = CommandValue::status("NetConnection.Call.Failed", "error");
  info.set("description", CommandValue::of(description));
  info.set("details", CommandValue::of(uriText_));
  raiseStatus(info);
}

// self must be the shared pointer that owns this core, as the reply callback keeps a weak one made
// from it. A batch that holds only headers is not sent; the headers wait for the first call.
void NetConnectionCore::flushRemoting(const std::shared_ptr<NetConnectionCore>& self) {
  if (!batch_ || batch_->bodyCount() == 0 || tornDown_) return;
  std::vector<uint8_t> request = batch_->takeRequest();
  std::vector<int32_t> transactions;
  // The numbers go with this request, and calls made afterwards start an empty list for the next
  // one.
  transactions.swap(batchTransactions_);
  std::weak_ptr<NetConnectionCore> weak = self;
  RemotingPoster* poster = list_.remotingPoster;
  // Players above API version 10 give each request the connection's idle
  // time-out; older ones the loader's default.
  const double idleMs = options_.apiVersion > 10 && clientAlive() ? client_->httpIdleTimeoutMs() : 0;
  // A missing poster counts as a failed start. A reply that comes after the core has gone finds
  // the weak pointer empty and is dropped.
  const bool started =
      poster && poster->post(normalizedUri_, std::move(request), idleMs, [weak, transactions](const RemotingReply& r) {
        if (auto core = weak.lock()) core->deliverRemotingReply(r, transactions);
      });
  if (started) {
    // Counts requests without a reply; remotingFinished holds a closed connection in the list
    // until this is back at zero.
    ++inFlight_;
    return;
  }
  // The calls it carried are lost; the batch goes on with its headers, so
  // later calls are sent.
  for (int32_t tx : transactions)
    responders_.erase(std::remove_if(responders_.begin(), responders_.end(),
                                     [tx](const auto& r) { return r.first == tx; }),
                      responders_.end());
  raiseCallFailed("HTTP: Failed");
}

void NetConnectionCore::deliverRemotingReply(const RemotingReply& reply, const std::vector<int32_t>& transactions) {
  // Counted down before the early returns, so a reply that cannot be used still lets a closing
  // connection finish.
  if (inFlight_ > 0) --inFlight_;
  if (tornDown_ || !clientAlive()) return;
  auto dropUnanswered = [&] {
    for (int32_t tx : transactions)
      responders_.erase(std::remove_if(responders_.begin(), responders_.end(),
                                       [tx](const auto& r) { return r.first == tx; }),
                        responders_.end());
  };
  if (!reply.transferred || reply.tooLong || reply.status >= 400) {
    // Nothing will answer the calls this request carried.
    dropUnanswered();
    // A status of 404 gives "HTTP: Status 404". A reply that was too long, or that has no status,
    // gives "HTTP: Failed".
    raiseCallFailed(reply.status > 0 && !reply.tooLong ? "HTTP: Status " + std::to_string(reply.status)
                                                       : std::string("HTTP: Failed"));
    return;
  }
  const RemotingAnswer answer = readRemotingAnswer(reinterpret_cast<const uint8_t*>(reply.bytes.data()),
                                                   reply.bytes.size(), batch_ ? batch_->version() : 0);
  if (answer.failure == RemotingAnswer::kTooShort) return;
  if (answer.failure == RemotingAnswer::kBadVersion) {
    raiseStatus(CommandValue::status("NetConnection.Call.BadVersion", "error"));
    return;
  }
  // Responders are erased only after all entries were delivered, so a second entry for the same
  // transaction still finds its responder.
  std::vector<int32_t> answered;
  for (const RemotingEntry& h : answer.headers) {
    deliverRemotingEntry(h, &answered);
    if (tornDown_) return;
  }
  // Headers that could be read have been delivered by now. If one was unreadable, the start of the
  // bodies is unknown and they are passed over. On an underflow, the bodies read before it are
  // delivered first and the error status follows.
  if (answer.failure != RemotingAnswer::kHeaderUnreadable) {
    for (const RemotingEntry& b : answer.bodies) {
      deliverRemotingEntry(b, &answered);
      if (tornDown_) return;
    }
    if (answer.failure == RemotingAnswer::kUnderFlow)
      raiseStatus(CommandValue::status("Client.Data.UnderFlow", "error"));
  }
  for (int32_t tx : answered)
    responders_.erase(std::remove_if(responders_.begin(), responders_.end(),
                                     [tx](const auto& r) { return r.first == tx; }),
                      responders_.end());
}

void NetConnectionCore::deliverRemotingEntry(const RemotingEntry& entry, std::vector<int32_t>* answered) {
  if (!clientAlive()) return;
  if (entry.name.find('/') == std::string::npos) {
    // A method of the client (called only when the client has it).
    CommandValue ignored;
    client_->invokeClientMethod(entry.name, {entry.value}, &ignored);
    return;
  }
  std::string method;
  const int32_t tx = remotingTransaction(entry.name, &method);
  // Zero stands for a call made without a responder, so there is no one to tell.
  if (tx == 0) return;
  answered->push_back(tx);
  auto it = std::find_if(responders_.begin(), responders_.end(), [tx](const auto& r) { return r.first == tx; });
  if (it == responders_.end() || !it->second) return;
  // A copy of the shared pointer keeps the responder alive through the call, even if script
  // changes responders_ meanwhile.
  std::shared_ptr<CallResponder> responder = it->second;
  if (method == "onResult")
    responder->onResult(entry.value);
  else if (method == "onStatus")
    responder->onStatus(entry.value);
}

// A closed remoting connection stays listed while requests are out, so that its last calls still
// reach their responders. It may leave when script has closed it or its client is gone.
bool NetConnectionCore::remotingFinished() {
  if (!remotingMode_ || inFlight_ > 0) return false;
  return remotingClosing_ || !clientAlive();
}

// --- deferred events ---

PeerStreamMade NetConnectionClient::makePeerStream(ServerStream** stream) {
  *stream = nullptr;
  // A client that does not override this makes no stream, and answerIncomingPeers then goes on to
  // the next peer.
  return PeerStreamMade::kNoScriptObject;
}

void NetConnectionCore::postDeferredEvent(DeferredNetEvent event) {
  // Only the first three extra fields are kept. For connection events the first one names the
  // subject, so its place matters.
  if (event.extras.size() > 3) event.extras.erase(event.extras.begin() + 3, event.extras.end());
  std::lock_guard<std::mutex> l(deferredMutex_);
  deferred_.push_back(std::move(event));
}

void NetConnectionCore::postStatusEvent(const std::string& code, const std::string& level,
                                        const std::string& description, const std::string& details) {
  DeferredNetEvent e;
  e.code = code;
  e.level = level;
  e.description = description;
  e.details = details;
  postDeferredEvent(std::move(e));
}

// This kind goes to the stream's own raiseStatus on dispatch, with the extra fields copied into
// the info. The connection's status handler does not see it.
void NetConnectionCore::postStreamStatus(ServerStream* stream, const std::string& code, const std::string& level,
                                         std::vector<std::pair<std::string, CommandValue>> extras) {
  if (!stream) return;
  DeferredNetEvent e;
  e.kind = DeferredNetEvent::kStream;
  e.stream = stream;
  e.code = code;
  e.level = level;
  e.extras = std::move(extras);
  postDeferredEvent(std::move(e));
}

void NetConnectionCore::postStatusEvent(const std::string& code, const std::string& level, ServerStream* about) {
  if (!about) return;
  // The start of the code picks the field name: "NetStream.Connect.Success" is stored with
  // "stream", any other code with "group". dispatchDeferred reads that name to find out whom the
  // event is about.
  const bool streamCode = strncasecmp(code.c_str(), "NetStream", 9) == 0;
  DeferredNetEvent e;
  e.code = code;
  e.level = level;
  // The stream itself is kept, so the event finds it even when the
  // server gives its id only after the post (a stream that goes takes the
  // event along); the id is read as it is raised.
  if (streamCode) e.stream = about;
  e.extras.emplace_back(streamCode ? "stream" : "group", CommandValue::of(double(about->id())));
  postDeferredEvent(std::move(e));
}

void NetConnectionCore::postStatusEvent(const std::string& code, const std::string& level, NetGroupTarget* about) {
  if (!about) return;
  const bool streamCode = strncasecmp(code.c_str(), "NetStream", 9) == 0;
  DeferredNetEvent e;
  e.code = code;
  e.level = level;
  if (!streamCode) e.group = about;
  e.extras.emplace_back(streamCode ? "stream" : "group", CommandValue::of(double(about->groupId())));
  postDeferredEvent(std::move(e));
}

bool NetConnectionCore::hasStream(ServerStream* stream) {
  std::lock_guard<std::mutex> l(streamsMutex_);
  return std::find(streams_.begin(), streams_.end(), stream) != streams_.end();
}

// The comparison is made in double, so a fractional, negative or oversized number simply matches
// nothing and needs no cast. Streams without an id yet are not found.
ServerStream* NetConnectionCore::streamWithId(double id) {
  std::lock_guard<std::mutex> l(streamsMutex_);
  for (ServerStream* s : streams_)
    if (s->id() > 0 && double(s->id()) == id) return s;
  return nullptr;
}

void NetConnectionCore::addGroup(NetGroupTarget* group) {
  std::lock_guard<std::mutex> l(groupsMutex_);
  // Adding a group twice keeps one entry, so teardown tells it of the closing once.
  if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
}

void NetConnectionCore::removeGroup(NetGroupTarget* group) {
  {
    std::lock_guard<std::mutex> l(groupsMutex_);
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
  }
  // Another group may come to live at the same address.
  dropGroupEvents(group);
}

// group must not be null: records that belong to no group would match a null pointer and be erased
// as well. CoreGroupEvents tests its target before it calls this.
void NetConnectionCore::dropGroupEvents(NetGroupTarget* group) {
  std::lock_guard<std::mutex> l(deferredMutex_);
  deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(),
                                 [group](const DeferredNetEvent& e) { return e.group == group; }),
                  deferred_.end());
}

bool NetConnectionCore::hasGroup(NetGroupTarget* group) {
  std::lock_guard<std::mutex> l(groupsMutex_);
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

NetGroupTarget* NetConnectionCore::findGroup(int32_t id) {
  std::lock_guard<std::mutex> l(groupsMutex_);
  for (NetGroupTarget* g : groups_)
    if (g->groupId() == id) return g;
  return nullptr;
}

void NetConnectionCore::queueIncomingPeer(std::shared_ptr<IncomingPeer> peer) {
  if (!peer) return;
  std::lock_guard<std::mutex> l(peersMutex_);
  incomingPeers_.push_back(std::move(peer));
}

size_t NetConnectionCore::incomingPeerCount() {
  std::lock_guard<std::mutex> l(peersMutex_);
  return incomingPeers_.size();
}

void NetConnectionCore::dropIncomingPeer(const IncomingPeer* peer) {
  std::lock_guard<std::mutex> l(peersMutex_);
  incomingPeers_.erase(std::remove_if(incomingPeers_.begin(), incomingPeers_.end(),
                                      [peer](const std::shared_ptr<IncomingPeer>& p) { return p.get() == peer; }),
                       incomingPeers_.end());
}

CommandValue NetConnectionCore::decodeEventData(const std::vector<uint8_t>& data) {
  // The value as the connection's serializer wrote it: AMF3 on a connection
  // of object encoding 3 (read after the switch marker), else AMF0. A value
  // cut short or malformed is what was read of it (often undefined): the
  // event is raised all the same.
  std::vector<uint8_t> bytes;
  // On encoding 3, data that starts with 0x06 is read as 0x11, 0x06 and so on; data that already
  // begins with 0x11 does not get a second marker. At most one value is read, and bytes behind it
  // are ignored.
  if (objectEncoding() == 3 && (data.empty() || data[0] != 0x11)) bytes.push_back(0x11);
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::vector<CommandValue> values;
  readAmf0Values(bytes.data(), uint32_t(bytes.size()), 1, &values);
  return values.empty() ? CommandValue() : std::move(values[0]);
}

namespace {

// The lower-case hex SHA-256 of a posting's encoded bytes: its message id.
std::string postingId(const std::vector<uint8_t>& data) {
  static const char kHex[] = "0123456789abcdef";
  // The id is taken from the bytes as sent, not from the decoded value, so equal bytes give equal
  // ids. A byte 0x2f becomes "2f": the high half indexes the table first, then the low half.
  // Without the algorithm, or if hashing fails, the id is empty.
  const DigestAlgorithm* sha = findDigestAlgorithm("SHA-256");
  uint8_t digest[32] = {};
  if (!sha || !computeDigest(*sha, data.data(), data.size(), digest)) return std::string();
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace

void NetConnectionCore::dispatchGroupEvent(DeferredNetEvent& e) {
  // A group event needs the group and its script object still there.
  if (!e.group || !hasGroup(e.group) || !e.group->alive()) return;
  CommandValue info = CommandValue::status(e.code, "status");
  // Each kind fills only the fields listed for it. A kind without a case of its own is still
  // raised, with just its code and level.
  switch (e.kind) {
    case DeferredNetEvent::kGroupIndex:
      info.set("index", CommandValue::of(e.index));
      break;
    case DeferredNetEvent::kGroupRequest:
      info.set("index", CommandValue::of(e.index));
      info.set("requestID", CommandValue::of(double(e.requestId)));
      break;
    case DeferredNetEvent::kGroupObject:
      info.set("index", CommandValue::of(e.index));
      info.set("object", decodeEventData(e.data));
      break;
    case DeferredNetEvent::kGroupPosting:
      info.set("message", decodeEventData(e.data));
      info.set("messageID", CommandValue::of(postingId(e.data)));
      break;
    case DeferredNetEvent::kGroupMessage:
      info.set("message", decodeEventData(e.data));
      info.set("from", CommandValue::of(e.text1));
      info.set("fromLocal", CommandValue::of(e.fromLocal));
      break;
    case DeferredNetEvent::kGroupName:
      info.set("name", CommandValue::of(e.name));
      break;
    case DeferredNetEvent::kGroupNeighbor:
      info.set("neighbor", CommandValue::of(e.neighbor));
      info.set("peerID", CommandValue::of(e.text1));
      break;
    default:
      break;
  }
  e.group->raiseStatus(info);
}

void NetConnectionCore::dispatchDeferred(DeferredNetEvent& e) {
  // Stream kinds go to the stream, connection events leave the switch and are handled below, and
  // kinds without a case are taken for group events. The event is consumed, as its extra values
  // are moved into the info.
  switch (e.kind) {
    case DeferredNetEvent::kMulticastReset:
    case DeferredNetEvent::kStreamError:
    case DeferredNetEvent::kStream: {
      // The stream's listener queues it: no script runs here.
      if (!e.stream || !hasStream(e.stream)) return;
      CommandValue info = e.kind == DeferredNetEvent::kMulticastReset
                              ? CommandValue::status("NetStream.MulticastStream.Reset", "status")
                              : CommandValue::status(e.code, e.kind == DeferredNetEvent::kStreamError ? "error" : e.level);
      if (e.kind == DeferredNetEvent::kStream)
        for (auto& [name, value] : e.extras) info.set(name, std::move(value));
      e.stream->raiseStatus(info);
      if (e.kind == DeferredNetEvent::kMulticastReset) e.stream->resetMulticast();
      return;
    }
    case DeferredNetEvent::kSendPeerInfo:
      if (glue_) glue_->sendPeerInfo();
      return;
    case DeferredNetEvent::kConnection:
      break;
    default:
      dispatchGroupEvent(e);
      return;
  }
  if (!clientAlive()) return;
  // Connected even when the event itself is not raised (an extra field of
  // no known kind).
  if (strcasecmp(e.code.c_str(), "NetConnection.Connect.Success") == 0) {
    connected_ = true;
    connectAnswered_ = true;
  }
  CommandValue info = CommandValue::status(e.code, e.level);
  // An event about a stream or a group needs it still there; any other
  // first field names nothing this connection has.
  ServerStream* aboutStream = nullptr;
  NetGroupTarget* aboutGroup = nullptr;
  if (!e.extras.empty()) {
    const std::string& first = e.extras[0].first;
    const double id = e.extras[0].second.number;
    if (first == "stream") {
      aboutStream = e.stream ? (hasStream(e.stream) ? e.stream : nullptr) : streamWithId(id);
      if (!aboutStream) return;
      // The id is read again here. A stream posted about while its id was 0, and given 5 by the
      // server since, is reported with 5.
      e.extras[0].second = CommandValue::of(double(aboutStream->id()));
    } else if (first == "group") {
      // The stored pointer is only compared with the current groups, so one that has left is not
      // touched. Without a pointer the id is looked up, after a range test, as casting a larger
      // double to int32_t would be undefined; NaN fails the test too.
      if (e.group)
        aboutGroup = hasGroup(e.group) ? e.group : nullptr;
      else if (id >= INT32_MIN && id <= INT32_MAX)
        aboutGroup = findGroup(int32_t(id));
      if (!aboutGroup || !aboutGroup->alive()) return;
    } else {
      return;
    }
    for (auto& [name, value] : e.extras) info.set(name, std::move(value));
  }
  if (!e.description.empty()) info.set("description", CommandValue::of(e.description));
  if (!e.details.empty()) info.set("details", CommandValue::of(e.details));
  if (aboutGroup) {
    // This status does not pass through raiseStatus, so the same guard against nested handlers is
    // kept here by hand.
    if (inStatusDispatch_) return;
    inStatusDispatch_ = true;
    client_->onStatusAboutGroup(info, *aboutGroup);
    inStatusDispatch_ = false;
    return;
  }
  raiseStatus(info, aboutStream);
}

void NetConnectionCore::handlePeerConnectFailed() {
  if (clientAlive()) {
    // Three cases: a connect already answered with a failure repeats that status; a connection
    // whose groups are ready closes its transport through the glue; otherwise the connect has
    // failed now, and the flags are set after the status. The streams are then stopped in all
    // three, unless a handler tore the core down.
    if (connectAnswered_ && !connected_) {
      raiseStatus(CommandValue::status("NetConnection.Connect.Failed", "error"));
    } else if (glue_ && glue_->groupsReady()) {
      glue_->closeTransport(1);
    } else {
      raiseStatus(CommandValue::status("NetConnection.Connect.Failed", "error"));
      connected_ = false;
      connectAnswered_ = true;
    }
    if (tornDown_) return;
    std::vector<ServerStream*> streams;
    {
      std::lock_guard<std::mutex> l(streamsMutex_);
      streams = streams_;
    }
    for (ServerStream* s : streams) {
      // Stopping an earlier stream may have let this one go, and its pointer in the copy would
      // then be stale.
      if (!hasStream(s)) continue;
      s->requestStop();
      s->stopIfRequested();
    }
  }
  // The commands still waiting came over the connection that ended.
  if (channel_)
    while (MediaMessage* m = channel_->takeReceived(20)) m->release();
}

// The peers of an "rtmfp:" transport, answered through the connection.
class NetConnectionCore::TransportPeers final : public PeerGlue {
 public:
  explicit TransportPeers(NetConnectionCore& core) : core_(core) {}
  bool groupsReady() override { return false; }
  void sendPeerInfo() override {}
  int32_t acceptedPeerStreams() override {
    rtmp::RtmpConnection* t = core_.transport();
    return t ? t->peerAcceptedStreams() : 0;
  }
  void reject(IncomingPeer& peer) override {
    if (rtmp::RtmpConnection* t = core_.transport()) t->peerRefuse(peer.token);
    core_.dropIncomingPeer(&peer);
  }
  // Needs a transport and a stream that already has an id. The record leaves the queue whether or
  // not the transport took the peer; the reference stays valid because answerIncomingPeers holds a
  // shared pointer to it.
  bool accept(IncomingPeer& peer, ServerStream& stream) override {
    rtmp::RtmpConnection* t = core_.transport();
    const bool took = t && stream.id() > 0 && t->peerAccept(peer.token, uint32_t(stream.id()));
    core_.dropIncomingPeer(&peer);
    return took;
  }
  void closeTransport(int) override {}

 private:
  NetConnectionCore& core_;
};

// Only queues the peer, to be answered with the next deferred dispatch. The token is kept because
// the transport needs it when the peer is accepted or refused.
bool NetConnectionCore::onIncomingPeer(uint64_t token, const std::string& peerId) {
  if (nullConnection_) return false;
  auto peer = std::make_shared<IncomingPeer>();
  peer->peerId = peerId;
  peer->token = token;
  queueIncomingPeer(std::move(peer));
  return true;
}

// A record already marked handled is left alone: accept or reject will take it out.
void NetConnectionCore::onIncomingPeerGone(uint64_t token) {
  std::lock_guard<std::mutex> l(peersMutex_);
  incomingPeers_.erase(std::remove_if(incomingPeers_.begin(), incomingPeers_.end(),
                                      [token](const std::shared_ptr<IncomingPeer>& p) {
                                        return p->token == token && !p->handled;
                                      }),
                       incomingPeers_.end());
}

// The status is posted and not raised, so script hears it on the player thread. Any state other
// than up or failed is reported as closed.
void NetConnectionCore::onPeerStreamState(uint32_t streamId, int state) {
  ServerStream* stream = streamWithId(double(streamId));
  if (!stream) return;
  if (state == rtmp::kPeerStreamUp)
    postStatusEvent("NetStream.Connect.Success", "status", stream);
  else
    postStatusEvent(state == rtmp::kPeerStreamFailed ? "NetStream.Connect.Failed" : "NetStream.Connect.Closed",
                    state == rtmp::kPeerStreamFailed ? "error" : "status", stream);
}

int32_t NetConnectionCore::takePeerStreamId() {
  // Past the largest id a stream may have, the numbers start again.
  int32_t id = nextPeerStreamId_.fetch_add(1);
  // 16777215 itself is still handed out. The next fetch gives 16777216; that caller gets
  // kFirstPeerStreamId instead, and the counter is set one past it.
  if (id > 16777215) {
    nextPeerStreamId_.store(kFirstPeerStreamId + 1);
    id = kFirstPeerStreamId;
  }
  return id;
}

void NetConnectionCore::answerIncomingPeers() {
  // The walk releases the peer lock while it handles a record: script runs
  // (the NetStream constructor) and may queue or drop peers.
  for (;;) {
    std::shared_ptr<IncomingPeer> peer;
    {
      std::lock_guard<std::mutex> l(peersMutex_);
      for (const auto& p : incomingPeers_)
        if (!p->handled) {
          peer = p;
          break;
        }
      if (!peer) return;
      // Marked under the lock before any script runs, so each record is tried once and the loop
      // moves on even when its peer stays in the queue.
      peer->handled = true;
    }
    const int32_t limit = clientAlive() ? client_->maxPeerConnections() : 8;
    if (!glue_ && connection_ && connection_->hasPeerTransport()) {
      if (!transportPeers_) transportPeers_ = std::make_unique<TransportPeers>(*this);
    }
    PeerGlue* glue = glue_ ? glue_ : transportPeers_.get();
    if (glue) {
      // At the limit this peer is refused and the walk ends; those behind it keep their place
      // until the next dispatch.
      if (glue->acceptedPeerStreams() >= limit) {
        glue->reject(*peer);
        return;
      }
    } else if (limit < 1) {
      return;
    }
    if (!clientAlive()) continue;
    ServerStream* stream = nullptr;
    madePeerStream_ = nullptr;
    incomingPeerId_ = peer->peerId;
    // The new stream may come back through the argument or through madePeerStream_. The member is
    // cleared before and after the call, so a stream from an earlier peer cannot be taken for this
    // one. incomingPeerId_ is set only while the call runs.
    const PeerStreamMade made = client_->makePeerStream(&stream);
    if (!stream) stream = madePeerStream_;
    madePeerStream_ = nullptr;
    incomingPeerId_.clear();
    if (made == PeerStreamMade::kThrew) return;
    if (tornDown_) return;
    // Script may have closed the new stream already, so it must still be in this connection's list
    // before the peer is joined to it.
    if (made != PeerStreamMade::kMade || !stream || !hasStream(stream) || !glue) continue;
    if (glue->accept(*peer, *stream)) {
      client_->addUnconnectedPeerStream(*stream);
      postStatusEvent("NetStream.Connect.Success", "status", stream);
    }
  }
}

void NetConnectionCore::dispatchDeferredEvents() {
  std::vector<DeferredNetEvent> events;
  {
    std::lock_guard<std::mutex> l(deferredMutex_);
    // Events posted while these are raised go to the emptied queue and wait for the next dispatch,
    // so a handler that posts again cannot keep this loop running. If a handler tears the core
    // down, the remaining events are dropped.
    events.swap(deferred_);
  }
  for (DeferredNetEvent& e : events) {
    if (tornDown_) return;
    dispatchDeferred(e);
  }
  if (tornDown_) return;
  // exchange reads and clears the flag in one step, so a failure reported by another thread
  // meanwhile is kept for the next dispatch.
  if (peerConnectFailed_.exchange(false)) handlePeerConnectFailed();
  if (tornDown_) return;
  if (peerInfoChanged_.exchange(false) && glue_) glue_->sendPeerInfo();
  answerIncomingPeers();
}

// --- the list ---

NetConnectionList::~NetConnectionList() { closeAllAtShutdown(); }

std::shared_ptr<NetConnectionCore> NetConnectionList::connect(NetConnectionClient* client, const std::string& uri,
                                                              bool nullUri, const std::vector<CommandValue>& args,
                                                              const ConnectOptions& options, bool* result,
                                                              const std::function<void(const std::shared_ptr<NetConnectionCore>&)>& made) {
  auto core = std::make_shared<NetConnectionCore>(*this, client, options);
  // Called before connect(), which may raise statuses at once; the caller can so hold the core by
  // the time its handler runs. A core whose connect fails is torn down and does not enter the
  // list.
  if (made) made(core);
  const bool ok = core->connect(nullUri ? std::string("null") : uri, args, nullUri);
  if (result) *result = ok;
  if (!ok) {
    core->teardown();
    return nullptr;
  }
  // New cores go in front, so the newest connection is serviced first.
  cores_.insert(cores_.begin(), core);
  return core;
}

void NetConnectionList::flushOne(NetConnectionCore* core) {
  for (const auto& c : cores_)
    if (c.get() == core) c->flushRemoting(c);
}

void NetConnectionList::flushRemoting() {
  std::vector<std::shared_ptr<NetConnectionCore>> cores = cores_;
  for (const auto& c : cores)
    if (c->remotingMode_ && !c->tornDown_) c->flushRemoting(c);
}

// Erasing may drop the last reference, so the caller must hold one of its own if it goes on using
// the core. serviceAll does so through its copied vector.
void NetConnectionList::remove(NetConnectionCore* core) {
  core->teardown();
  cores_.erase(std::remove_if(cores_.begin(), cores_.end(), [core](const auto& c) { return c.get() == core; }),
               cores_.end());
}

void NetConnectionList::serviceAll() {
  // Script runs from here (handlers, answers, client calls) and may drop
  // the last reference to an object whose events are being delivered: the
  // script objects of every connection and stream stay until the end.
  NetKeepAliveWindow window;
  keepAlive_ = &window;
  // Clears keepAlive_ on every way out, even an exception. closeWindow is declared after window
  // and is therefore destroyed first, so addStream cannot find a pointer to a window that has
  // ended.
  struct Close {
    NetKeepAlive*& slot;
    ~Close() { slot = nullptr; }
  } closeWindow{keepAlive_};
  for (const auto& core : cores_) core->keepAliveForFrame(window);
  // Script run from here may connect or close: walk a copy.
  std::vector<std::shared_ptr<NetConnectionCore>> cores = cores_;
  for (const auto& core : cores) {
    NetConnectionCore& c = *core;
    if (c.tornDown_) {
      remove(&c);
      continue;
    }
    if (c.remotingMode_) {
      // Its answers come with the URL loading's callbacks.
      c.dispatchDeferredEvents();
      if (c.remotingFinished()) remove(&c);
      continue;
    }
    // Closed by script, it only finishes sending: nothing more is heard.
    if (!c.closedByScript_) {
      {
        PlayerTelemetrySpan span(telemetry, ".network.receive.command");
        c.receiveCommands();
      }
      // tornDown_ is tested again before each step, as the one before may have run script that
      // ended the core and left connection_ null.
      if (!c.tornDown_) {
        PlayerTelemetrySpan span(telemetry, ".network.receive.data");
        c.receiveStreamData();
      }
      if (!c.tornDown_) {
        PlayerTelemetrySpan span(telemetry, ".network.recieve.container");
        c.receiveSharedObjectMessages();
      }
      if (!c.tornDown_) c.raisePendingStatusCodes();
      // The flag is consumed only when the core is still up. If the transport has closed in the
      // meantime, success is not reported and the close handling below takes over.
      if (!c.tornDown_ && c.serverlessUp_.exchange(false) && c.connection_ && c.connection_->isOpen())
        c.notifyConnectResult(true);
      if (!c.tornDown_) {
        PlayerTelemetrySpan span(telemetry, ".network.receive.media");
        c.receiveStreamMedia();
      }
    }
    // A null connection returned from connect() before its transport was started, so the test for
    // an open transport below does not apply to it. It stays until script closes it or its client
    // goes.
    if (c.nullConnection_) {
      if (!c.clientAlive() || c.closedByScript_) remove(&c);
      continue;
    }
    if (!c.connection_ || !c.connection_->isOpen()) {
      const bool outlives = c.outlivesTransport();
      if (!c.closeNotified_) {
        // Set before the handlers run, so the end is announced once. A connection that was up
        // hears that it closed, one that was still connecting hears that the connect failed.
        c.closeNotified_ = true;
        if (c.clientAlive()) {
          if (c.connected_)
            c.notifyClosed();
          else
            c.notifyConnectResult(false);
        }
        if (c.connection_) c.connection_->writer().clearQueues();
      }
      // A connection that outlives its transport stays while it has
      // streams and script has not closed it.
      if (!outlives || c.closedByScript_ || c.streamCount() == 0) remove(&c);
    }
    // Streams asked to stop (from any thread) close here, on the player
    // thread, after the frame's messages.
    if (!c.tornDown_) c.stopRequestedStreams();
  }
  closing_.reapClosed(false);
}

bool NetConnectionList::closeAllAtShutdown(uint32_t perCoreMs) {
  std::vector<std::shared_ptr<NetConnectionCore>> cores;
  // Emptied first, so the list holds none of these cores any more; the local vector keeps them
  // alive until the waiting is over.
  cores.swap(cores_);
  // Connections script closed finish sending what it queued first.
  for (uint32_t waited = 0; waited < kCloseDrainMs; waited += 5) {
    bool sending = false;
    for (const auto& c : cores)
      if (c->closedByScript_ && !c->tornDown_ && c->connection_ && c->connection_->isOpen()) sending = true;
    if (!sending) break;
    TSafeThread::sleep(5);
  }
  for (const auto& c : cores) c->teardown();
  // teardown has just moved the transports into closing_, so its size sets the wait. With
  // perCoreMs at 500 and three transports the budget is 1500 ms, polled in steps of 20; an empty
  // closing_ counts as one. The result tells whether all of them have ended in that time.
  const uint64_t budget = uint64_t(perCoreMs) * std::max<size_t>(closing_.size(), 1);
  uint64_t waited = 0;
  while (!closing_.reapClosed(false) && waited < budget) {
    TSafeThread::sleep(20);
    waited += 20;
  }
  return closing_.size() == 0;
}

}  // namespace tq::netconnection
