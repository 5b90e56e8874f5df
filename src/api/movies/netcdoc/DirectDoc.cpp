// DirectDoc: a direct peer stream between two players, every event traced.
#include <sstream>
#include <string>
#include <vector>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/DirectDoc.bodies.h"
#include "netcdoc/tq/netcdoc/DirectDoc.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::DirectDoc;

namespace {

String* directText(pc::Frame& f, const std::string& s) { return f.core()->newStringUTF8(s.data(), int32_t(s.size())); }

std::string directTextOf(pc::Frame& f, pc::Value v) { return tq::utf8Text(f.toString(v)); }

// Any role other than the exact word "publisher", including an empty one, takes the playing side
// in the handlers below.
bool isPublisher(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self) { return tq::utf8Text(_role(self)) == "publisher"; }

}  // namespace

// Settings arrive as one line of words split on whitespace. A publisher line is role, connect
// target, stream name, count, refuse flag; the other side's is role, connect target, peer ID,
// stream name. So "publisher X s 3 refuse" publishes s, sends 3 items and turns subscribers down.
void DirectDoc_ctor(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  const std::string line = directTextOf(f, f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n)));
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  // Pads to five entries and never shrinks, so the fixed indexes below stay in range. A missing
  // word reads as an empty string.
  words.resize(std::max<size_t>(words.size(), 5));
  set__role(self, directText(f, words[0]));
  if (words[0] == "publisher") {
    set__name(self, directText(f, words[2]));
    // A missing or non-numeric count gives 0, in which case the publisher sends onEnd(0) with no
    // data before it.
    set__count(self, std::atoi(words[3].c_str()));
    set__refuse(self, words[4] == "refuse");
  } else {
    set__peer(self, directText(f, words[2]));
    set__name(self, directText(f, words[3]));
  }
  NN<NetConnection> nc = f.construct<NetConnection>();
  // The rendezvous test server speaks AMF0 only.
  f.set(nc, "objectEncoding"_n, int32_t(0));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onStatus"_n));
  // The listener and _nc are both in place before connect, because onStatus reads _nc when the
  // result arrives.
  set__nc(self, nc);
  f.call(nc, "connect"_n, directText(f, words[1]));
}

// Handles connection-level events. A successful connect creates the streams, and later events are
// told apart by the stream they carry.
void DirectDoc_onStatus(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  const std::string code = directTextOf(f, f.get(info, "code"_n));
  NetConnection nc = _nc(self);
  pc::Value about = f.get(info, "stream"_n);
  // Which of this player's streams an event names.
  const char* which = about.isNullOrUndefined() ? "-"
                      : f.strictEquals(about, pc::Value::ofObject(_ns(self).p))  ? "main"
                      : f.strictEquals(about, pc::Value::ofObject(_bad(self).p)) ? "bad"
                                                                                 : "peer";
  imports::trace(f, "nc"_s, f.get(info, "code"_n), f.get(info, "level"_n), directText(f, which));
  if (code == "NetConnection.Connect.Success") {
    if (isPublisher(f, self)) {
      NN<NetStream> ns = f.construct<NetStream>(nc, f.get(f.getDefinition("glint.net::NetStream"_n), "DIRECT_CONNECTIONS"_n));
      // Making this object the client routes onPeerConnect, onData and onEnd to the methods below,
      // so it is set before publish or play.
      f.set(ns, "client"_n, pc::Value::ofObject(self.p));
      f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
      set__ns(self, ns);
      f.call(ns, "publish"_n, _name(self));
      imports::trace(f, "near"_s, f.get(nc, "nearID"_n));
    } else {
      NN<NetStream> ns = f.construct<NetStream>(nc, _peer(self));
      f.set(ns, "client"_n, pc::Value::ofObject(self.p));
      f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
      set__ns(self, ns);
      imports::trace(f, "far"_s, f.strictEquals(f.get(ns, "farID"_n), pc::Value::of(_peer(self))));
      f.call(ns, "play"_n, _name(self));
      // A second stream aimed at the malformed peer ID "abc" exercises the failure path. It is
      // stored before play so that its events are traced as "bad" and not as "peer".
      NN<NetStream> bad = f.construct<NetStream>(nc, "abc"_s);
      set__bad(self, bad);
      f.call(bad, "play"_n, _name(self));
    }
  } else if (code == "NetStream.Connect.Success" && isPublisher(f, self) && !about.isNullOrUndefined()) {
    imports::trace(f, "peer stream"_s, f.get(f.get(about, "farID"_n), "length"_n),
                   f.get(f.get(nc, "unconnectedPeerStreams"_n), "length"_n));
  } else if (code == "NetStream.Connect.Closed" && !isPublisher(f, self) && std::string(which) == "main") {
    imports::trace(f, "done"_s);
  }
}

// Handles events of the main stream on both sides. On the publisher, a subscriber starting to play
// triggers the whole burst of data.
void DirectDoc_onStreamStatus(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  imports::trace(f, "ns"_s, f.get(info, "code"_n), f.get(info, "description"_n));
  const std::string code = directTextOf(f, f.get(info, "code"_n));
  if (code == "NetStream.Play.Start" && isPublisher(f, self)) {
    NetStream ns = _ns(self);
    imports::trace(f, "playing"_s, f.get(f.get(ns, "peerStreams"_n), "length"_n),
                   f.get(f.get(_nc(self), "unconnectedPeerStreams"_n), "length"_n));
    // With a count of 3 this sends 0, 1, 2 and then onEnd(3), so the end value equals the index
    // the receiver expects next.
    for (int32_t i = 0; i < _count(self); ++i) f.call(ns, "send"_n, "onData"_s, i);
    f.call(ns, "send"_n, "onEnd"_s, _count(self));
    // Arms onFrame, which checks on every frame whether the subscriber has gone.
    set__joined(self, true);
    f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  }
}

// The publisher closes once its peer stopped playing from it.
void DirectDoc_onFrame(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, Event) {
  if (!_joined(self)) return;
  NetStream ns = _ns(self);
  if (f.toInt32(f.get(f.get(ns, "peerStreams"_n), "length"_n)) != 0) return;
  // Disarmed before closing, so the shutdown and its "done" trace run once per arming.
  set__joined(self, false);
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  imports::trace(f, "left"_s, f.get(f.get(_nc(self), "unconnectedPeerStreams"_n), "length"_n));
  f.call(ns, "close"_n);
  f.call(_nc(self), "close"_n);
  imports::trace(f, "done"_s);
}

// Called on the publisher's client object when a subscriber asks for the stream; returning false
// rejects it.
bool DirectDoc_onPeerConnect(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, NetStream subscriber) {
  imports::trace(f, "asked"_s, f.get(f.get(pc::Value::ofObject(subscriber.p), "farID"_n), "length"_n),
                 !_refuse(self));
  return !_refuse(self);
}

void DirectDoc_onData(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, int32_t i) {
  if (i != _next(self)) imports::trace(f, "out of order"_s, i, _next(self));
  // Resynchronises on the received index, so one gap is reported once. If 2 is expected and 4
  // arrives, it traces 4 and 2, then expects 5.
  set__next(self, i + 1);
}

void DirectDoc_onEnd(pc::FrameOf<DirectDoc>& f, NN<DirectDoc> self, int32_t n) {
  // The two numbers match when the last item arrived, but an earlier gap shows up only in the "out
  // of order" traces.
  imports::trace(f, "end"_s, n, _next(self));
  // Closing here is what lets the publisher's peerStreams drop to zero and onFrame finish.
  f.call(_ns(self), "close"_n);
}

}  // namespace netcdoc::impl
