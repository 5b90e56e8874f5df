// GroupDoc: a peer group member over "rtmfp:", every status event traced.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bodies/GroupDoc.bodies.h"
#include "api/glint/net/GroupSpecifier.h"
#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetGroup.h"
#include "netcdoc/tq/netcdoc/GroupDoc.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_net::GroupSpecifier;
using api::glint_net::NetConnection;
using api::glint_net::NetGroup;
using tq_netcdoc::GroupDoc;

namespace {

String* text(pc::Frame& f, const std::string& s) { return f.core()->newStringUTF8(s.data(), int32_t(s.size())); }

template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.get(e, "errorID"_n), f.toString(e));
             }));
}

// The main player cannot end itself: "done" tells whoever runs it that the
// member has seen what it came for.
void leave(pc::Frame& f) { imports::trace(f, "done"_s); }

// This member's own group address, as its neighbours see it.
pc::Value ownAddress(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self) {
  return f.call(_group(self), "convertPeerIDToGroupAddress"_n, f.get(_nc(self), "nearID"_n));
}

// The router's sends, once both neighbours are there: to itself (taken
// locally), to each neighbour's address (that member alone hears it), to an
// address nobody owns while every member takes only its own (no route), and
// to a damaged address (refused).
void route(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self) {
  NetGroup g = _group(self);
  pc::Value own = ownAddress(f, self);
  imports::trace(f, "route"_s, own, _first(self), _second(self));
  imports::trace(f, "routed"_s, f.call(g, "sendToNearest"_n, "self"_s, own),
                 f.call(g, "sendToNearest"_n, "to-first"_s, _first(self)),
                 f.call(g, "sendToNearest"_n, "to-second"_s, _second(self)),
                 f.call(g, "sendToNearest"_n, "x"_s, text(f, std::string(64, '0'))),
                 f.call(g, "sendToNearest"_n, "x"_s, "g0"_s));
}

// An address one step from the given one (its last digit's low bit
// flipped): owned by nobody, nearest to the given one's owner.
String* beside(pc::Frame& f, const std::string& address) {
  std::string a = address;
  if (!a.empty()) a.back() = "1032547698badcfe"[std::stoi(a.substr(a.size() - 1), nullptr, 16)];
  return text(f, a);
}

// A "nearest" router sends once its neighbour's mode has narrowed its
// coverage: while no neighbour takes nearby addresses, a member covers the
// whole ring, starting half the ring from its own address.
void routeNearby(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self) {
  if (_first(self) == nullptr || _want(self) < 0) return;
  NetGroup g = _group(self);
  const std::string own = tq::utf8Text(f.toString(ownAddress(f, self)));
  std::string half = own;
  half[0] = "89abcdef01234567"[std::stoi(own.substr(0, 1), nullptr, 16)];
  if (tq::utf8Text(f.toString(f.get(g, "localCoverageFrom"_n))) == half) return;
  set__want(self, -_want(self));
  imports::trace(f, "route"_s, text(f, own), _first(self));
  imports::trace(f, "routed"_s, f.call(g, "sendToNearest"_n, "to-near-self"_s, beside(f, own)),
                 f.call(g, "sendToNearest"_n, "to-near-first"_s, beside(f, tq::utf8Text(_first(self)))));
}

void join(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self) {
  traced(f, "join"_s, [&] {
    NN<NetGroup> g = f.construct<NetGroup>(_nc(self), _spec(self));
    f.call(g, "addEventListener"_n, "netStatus"_s, f.get(self, "onGroupStatus"_n));
    set__group(self, g);
  });
}

}  // namespace

void GroupDoc_ctor(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  const std::string line = tq::utf8Text(f.toString(f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n))));
  const size_t space = line.find(' ');
  const std::string role = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  set__role(self, text(f, role));
  // Serverless by default ("rtmfp:"); an address that is a server's URI
  // connects there instead, and the members find each other through the
  // server's channel and a bootstrap peer (the line's fifth word) rather
  // than by IP multicast.
  std::string uri = "rtmfp:";
  if (role == "raw") {
    set__spec(self, text(f, rest));
  } else {
    std::vector<std::string> words;
    std::istringstream in(rest);
    for (std::string w; in >> w;) words.push_back(w);
    words.resize(std::max<size_t>(words.size(), 4));
    set__want(self, words[2].empty() ? 1 : std::atoi(words[2].c_str()));
    NN<GroupSpecifier> spec = f.construct<GroupSpecifier>(text(f, words[0]));
    f.set(spec, "postingEnabled"_n, true);
    f.set(spec, "routingEnabled"_n, true);
    if (role == "holder" || role == "fetcher") f.set(spec, "objectReplicationEnabled"_n, true);
    if (words[1].rfind("rtmfp://", 0) == 0) {
      uri = words[1];
      f.set(spec, "serverChannelEnabled"_n, true);
      if (!words[3].empty()) f.call(spec, "addBootstrapPeer"_n, text(f, words[3]));
    } else {
      f.set(spec, "ipMulticastMemberUpdatesEnabled"_n, true);
      f.call(spec, "addIPMulticastAddress"_n, text(f, words[1]));
    }
    set__spec(self, f.toString(f.call(spec, "groupspecWithAuthorizations"_n)));
  }
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  set__nc(self, nc);
  // The rendezvous test server answers with AMF0 as its encoding.
  if (uri != "rtmfp:") f.set(nc, "objectEncoding"_n, int32_t(0));
  traced(f, "null connection"_s, [&] { f.construct<NetGroup>(pc::Value::null(), _spec(self)); });
  traced(f, "unconnected"_s, [&] { f.construct<NetGroup>(nc, _spec(self)); });
  f.call(nc, "connect"_n, text(f, uri));
}

void GroupDoc_onStatus(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string c = tq::utf8Text(f.toString(code));
  const bool aboutGroup = c.rfind("NetGroup.", 0) == 0;
  if (aboutGroup) {
    const bool ours = f.strictEquals(f.get(info, "group"_n), pc::Value::ofObject(_group(self).p));
    imports::trace(f, "nc"_s, code, f.get(info, "level"_n), ours);
  } else {
    imports::trace(f, "nc"_s, code, f.get(info, "level"_n));
  }
  if (c == "NetConnection.Connect.Success") {
    imports::trace(f, "near"_s, f.get(_nc(self), "nearID"_n));
    join(f, self);
  }
  const std::string role = tq::utf8Text(_role(self));
  if ((role == "owner" || role == "nearowner") && c == "NetGroup.Connect.Success")
    imports::trace(f, "own"_s, ownAddress(f, self));
  if ((role == "nearrouter" || role == "nearowner") && c == "NetGroup.Connect.Success")
    f.set(_group(self), "receiveMode"_n, "nearest"_s);
  // Objects 0-99: the holder has them from the start, each fetcher wants
  // them all.
  if (role == "holder" && c == "NetGroup.Connect.Success")
    traced(f, "have"_s, [&] { f.call(_group(self), "addHaveObjects"_n, 0, 99); });
  if (role == "fetcher" && c == "NetGroup.Connect.Success")
    traced(f, "want"_s, [&] { f.call(_group(self), "addWantObjects"_n, 0, 99); });
  // The poster's connection closes after its group: its sessions end, and
  // the other members hear it go.
  const bool leaves = role == "poster" || role == "router" || role == "nearrouter" || role == "fetcher";
  if (leaves && c == "NetGroup.Connect.Closed") f.call(_nc(self), "close"_n);
  if (leaves && c == "NetConnection.Connect.Closed") leave(f);
  if (role == "raw" && (c == "NetGroup.Connect.Failed" || c == "NetGroup.Connect.Success")) {
    NetGroup g = _group(self);
    imports::trace(f, "failed group"_s, f.call(g, "post"_n, "hi"_s), f.get(g, "neighborCount"_n),
                   f.call(f.get(g, "info"_n), "toString"_n));
    // The index ranges are checked before anything reaches the group.
    traced(f, "have 0 2^53"_s, [&] { f.call(g, "addHaveObjects"_n, 0, 9007199254740992.0); });
    traced(f, "have -1 5"_s, [&] { f.call(g, "addHaveObjects"_n, -1, 5); });
    traced(f, "want 0 2^53+2"_s, [&] { f.call(g, "addWantObjects"_n, 0, 9007199254740994.0); });
    traced(f, "want 10 5"_s, [&] { f.call(g, "removeWantObjects"_n, 10, 5); });
    pc::Value rates = f.construct(f.getDefinition("glint.net::NetGroupInfo"_n), 1, 2, 3, 4, 5, 6, 7, 8.5);
    imports::trace(f, "info"_s, f.get(rates, "postingSendDataBytesPerSecond"_n),
                   f.get(rates, "objectReplicationReceiveBytesPerSecond"_n), f.get(g, "replicationStrategy"_n),
                   f.get(g, "receiveMode"_n), f.call(g, "sendToNeighbor"_n, "x"_s, pc::Value::null()));
    f.call(g, "close"_n);
    traced(f, "closed"_s, [&] { imports::trace(f, "closed"_s, f.call(g, "post"_n, "again"_s)); });
    leave(f);
  }
}

void GroupDoc_onGroupStatus(pc::FrameOf<GroupDoc>& f, NN<GroupDoc> self, api::glint_events::Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string c = tq::utf8Text(f.toString(code));
  const std::string role = tq::utf8Text(_role(self));
  NetGroup g = _group(self);
  if (c == "NetGroup.Neighbor.Connect" || c == "NetGroup.Neighbor.Disconnect") {
    pc::Value peer = f.get(info, "peerID"_n);
    imports::trace(f, "group"_s, code, f.get(f.get(info, "neighbor"_n), "length"_n), f.get(g, "neighborCount"_n),
                   peer);
    // The neighbour's id is one the group takes back, and its address is
    // the neighbour's.
    const bool listens = role == "listener" || role == "owner" || role == "nearowner" || role == "holder";
    if (c == "NetGroup.Neighbor.Connect" && role == "nearrouter") {
      if (_first(self) == nullptr) set__first(self, f.toString(f.get(info, "neighbor"_n)));
      routeNearby(f, self);
    }
    if (c == "NetGroup.Neighbor.Connect" && role == "router" && _want(self) > 0) {
      if (_first(self) == nullptr)
        set__first(self, f.toString(f.get(info, "neighbor"_n)));
      else
        set__second(self, f.toString(f.get(info, "neighbor"_n)));
      // The count is read when the event is delivered, and both neighbours
      // may be there by the first one's event: the router goes by the
      // addresses its events brought.
      if (_second(self) != nullptr) {
        set__want(self, -_want(self));
        route(f, self);
      }
    }
    if (c == "NetGroup.Neighbor.Connect" && listens)
      imports::trace(f, "again"_s, f.call(g, "addNeighbor"_n, peer),
                     f.strictEquals(f.call(g, "convertPeerIDToGroupAddress"_n, peer), f.get(info, "neighbor"_n)));
    if (c == "NetGroup.Neighbor.Connect" && role == "poster" &&
        f.toNumber(f.get(g, "neighborCount"_n)) == double(_want(self))) {
      pc::Value message = f.construct(f.getDefinition("Object"_n));
      f.set(message, "text"_n, "hello"_s);
      imports::trace(f, "posted"_s, f.call(g, "post"_n, message));
      // Once only: the count stays at its goal for later neighbours' events.
      set__want(self, -_want(self));
    }
    if (c == "NetGroup.Neighbor.Disconnect" && listens) leave(f);
  } else if (c == "NetGroup.Posting.Notify") {
    imports::trace(f, "group"_s, code, f.get(f.get(info, "message"_n), "text"_n), f.get(info, "messageID"_n));
    if (role == "listener")
      imports::trace(f, "answered"_s, f.call(g, "sendToAllNeighbors"_n, "ack"_s),
                     f.call(g, "sendToNeighbor"_n, "x"_s, pc::Value::null()), f.get(g, "receiveMode"_n));
  } else if (c == "NetGroup.LocalCoverage.Notify" && role == "nearrouter") {
    routeNearby(f, self);
  } else if (c == "NetGroup.SendTo.Notify" && (role == "router" || role == "owner" || role == "nearrouter" ||
                                                role == "nearowner")) {
    pc::Value message = f.get(info, "message"_n), from = f.get(info, "from"_n);
    imports::trace(f, "routed-in"_s, message, f.get(info, "fromLocal"_n), from);
    const std::string m = tq::utf8Text(f.toString(message));
    if ((role == "owner" || role == "nearowner") && m.rfind("to-", 0) == 0)
      imports::trace(f, "answered"_s, f.call(g, "sendToNearest"_n, "back"_s, from));
    // A router leaves once every answer is back and its message to itself
    // has come in too: that one is taken locally, and the answers over the
    // network may come first.
    const bool toItself = (role == "router" && m == "self") || (role == "nearrouter" && m == "to-near-self");
    if ((role == "router" || role == "nearrouter") && (m == "back" || toItself)) {
      set__acks(self, _acks(self) + 1);
      if (_acks(self) == -_want(self) + 1) f.call(g, "close"_n);
    }
  } else if (c == "NetGroup.Replication.Request") {
    pc::Value index = f.get(info, "index"_n);
    imports::trace(f, "request"_s, index);
    traced(f, "write"_s, [&] {
      f.call(g, "writeRequestedObject"_n, f.get(info, "requestID"_n),
             text(f, "object " + tq::utf8Text(f.toString(index))));
    });
  } else if (c == "NetGroup.Replication.Fetch.Result") {
    imports::trace(f, "fetched"_s, f.get(info, "index"_n), f.get(info, "object"_n));
    // The last of the hundred closes the group, then the connection.
    set__acks(self, _acks(self) + 1);
    if (_acks(self) == 100) f.call(g, "close"_n);
  } else if (c == "NetGroup.SendTo.Notify") {
    imports::trace(f, "group"_s, code, f.get(info, "message"_n), f.get(info, "fromLocal"_n));
    // Leaving closes the group first: the connection hears it, then the
    // movie ends.
    if (role == "poster") {
      set__acks(self, _acks(self) + 1);
      if (_acks(self) == -_want(self)) f.call(g, "close"_n);
    }
  } else {
    imports::trace(f, "group"_s, code, f.get(info, "level"_n));
  }
}

}  // namespace netcdoc::impl
