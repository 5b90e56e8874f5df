// PublishDoc: the camera published to a media server, each event traced.
#include <string>

#include "api/glint/net/NetConnection.h"
#include "api/glint/net/NetStream.h"
#include "bodies/PublishDoc.bodies.h"
#include "netcdoc/tq/netcdoc/Ports.h"
#include "netcdoc/tq/netcdoc/PublishDoc.h"
#include "vm/core/pool/abc_names.h"

namespace netcdoc::impl {

using api::glint_events::Event;
using api::glint_net::NetConnection;
using api::glint_net::NetStream;
using tq_netcdoc::PublishDoc;

namespace {

pc::Value port(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, uint32_t i) {
  return f.getIndex(pc::Value::ofObject(_ports(self).p), i);
}

bool watching(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self) {
  const pc::Value w = port(f, self, 6);
  return !w.isUndefined() && tq::utf8Text(f.toString(w)) == "watch";
}

pc::Value serverUrl(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self) {
  return f.add(f.add(f.add(pc::Value::of(f.str("rtmp://127.0.0.1:"_s)), port(f, self, 0)), pc::Value::of(f.str("/"_s))),
               port(f, self, 4));
}

void connectPublisher(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self) {
  NN<NetConnection> nc = f.construct<NetConnection>();
  // The object encoding: the sixth argument when given, else 0.
  const pc::Value encoding = port(f, self, 5);
  f.set(nc, "objectEncoding"_n, encoding.isUndefined() ? int32_t(0) : f.toInt32(encoding));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onConnection"_n));
  set__nc(self, nc);
  f.call(nc, "connect"_n, serverUrl(f, self));
}

// The connection closes; a publish and a send after it do nothing.
void finish(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self) {
  NetStream ns = _ns(self);
  f.call(_nc(self), "close"_n);
  // The connection is gone: publishing again sends nothing and tells
  // nothing.
  f.call(ns, "publish"_n, port(f, self, 1), port(f, self, 2));
  f.call(ns, "send"_n, "onCue"_s, "late"_s);
  imports::trace(f, "done"_s, f.get(ns, "time"_n));
}

}  // namespace

void PublishDoc_ctor(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netcdoc::Ports> ports = f.construct<tq_netcdoc::Ports>();
  pc::Value text = f.call(ports, "readUTFBytes"_n, f.get(ports, "length"_n));
  set__ports(self, f.as<builtin::Array>(f.call(text, "split"_n, " "_s)));
  // A stream of a connection that is not connected cannot publish.
  NN<NetConnection> idle = f.construct<NetConnection>();
  f.tryCatch([&] { f.construct<NetStream>(idle); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "idle stream caught"_s, f.get(e, "errorID"_n));
             }));
  const pc::Value camera = f.call(f.getDefinition("glint.media::Camera"_n), "getCamera"_n);
  if (camera.isNullOrUndefined()) {
    imports::trace(f, "no camera"_s);
    return;
  }
  set__camera(self, camera);
  f.call(camera, "addEventListener"_n, "permissionStatus"_s, f.get(self, "onPermission"_n));
  f.call(camera, "requestPermission"_n);
}

void PublishDoc_onPermission(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  imports::trace(f, "permission"_s, f.get(pc::Value::ofObject(event.p), "status"_n));
  const pc::Value camera = _camera(self);
  f.call(camera, "setMode"_n, 320, 240, 15.0);
  f.call(camera, "setQuality"_n, 0, 80);
  f.call(camera, "setKeyFrameInterval"_n, 15);
  if (!watching(f, self)) {
    connectPublisher(f, self);
    return;
  }
  // The watcher plays the name first (the server holds it until the name
  // is published, and then starts it at the first key picture); the
  // publisher connects once it has started. (A server may give every
  // stream of one connection the same id: the watcher has a connection of
  // its own.)
  NN<NetConnection> nc = f.construct<NetConnection>();
  f.set(nc, "objectEncoding"_n, int32_t(0));
  f.call(nc, "addEventListener"_n, "netStatus"_s, f.get(self, "onWatchConnection"_n));
  set__watchNc(self, nc);
  f.call(nc, "connect"_n, serverUrl(f, self));
}

void PublishDoc_onConnection(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "connection"_s, code);
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> ns = f.construct<NetStream>(_nc(self));
  f.call(ns, "addEventListener"_n, "netStatus"_s, f.get(self, "onStreamStatus"_n));
  set__ns(self, ns);
  // A buffer time: the pictures leave through the publish queue.
  f.set(ns, "bufferTime"_n, 1);
  // The eighth argument, when given: a snapshot of that many milliseconds.
  const pc::Value snapshot = port(f, self, 7);
  if (snapshot.isUndefined())
    f.call(ns, "attachCamera"_n, _camera(self));
  else
    f.call(ns, "attachCamera"_n, _camera(self), f.toInt32(snapshot));
  f.call(ns, "publish"_n, port(f, self, 1), port(f, self, 2));
  imports::trace(f, "publishing"_s, f.get(ns, "time"_n));
}

void PublishDoc_onStreamStatus(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  imports::trace(f, "stream"_s, code, f.get(info, "level"_n));
  const std::string text = tq::utf8Text(f.toString(code));
  if (text == "NetStream.Publish.BadName") {
    // The server keeps the name for another publisher: the stream stopped
    // publishing; it publishes again under a name of its own.
    imports::trace(f, "refused"_s, f.get(_ns(self), "time"_n));
    f.call(_ns(self), "publish"_n, "cam"_s, port(f, self, 2));
    return;
  }
  if (text != "NetStream.Publish.Start") return;
  f.call(_ns(self), "send"_n, "onCue"_s, "hello"_s, 7);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

void PublishDoc_onFrame(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  if (f.toNumber(pc::Value::of(_frames(self))) < f.toNumber(port(f, self, 3))) return;
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  NetStream ns = _ns(self);
  imports::trace(f, "published"_s, f.toNumber(f.get(ns, "time"_n)) > 0);
  f.call(ns, "close"_n);
  // A watching stream hears of the end from the server once everything
  // published before it has reached it.
  if (!watching(f, self)) finish(f, self);
}

void PublishDoc_onWatchConnection(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  pc::Value code = f.get(f.get(pc::Value::ofObject(event.p), "info"_n), "code"_n);
  imports::trace(f, "watch"_s, code);
  if (tq::utf8Text(f.toString(code)) != "NetConnection.Connect.Success") return;
  NN<NetStream> watch = f.construct<NetStream>(_watchNc(self));
  f.call(watch, "addEventListener"_n, "netStatus"_s, f.get(self, "onWatchStatus"_n));
  f.set(watch, "bufferTime"_n, 0);
  set__watch(self, watch);
  f.call(watch, "play"_n, port(f, self, 1));
}

void PublishDoc_onWatchStatus(pc::FrameOf<PublishDoc>& f, NN<PublishDoc> self, Event event) {
  pc::Value info = f.get(pc::Value::ofObject(event.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  if (text.rfind("NetStream.Buffer.", 0) == 0 || text == "NetStream.Video.DimensionChange") return;
  imports::trace(f, "watch"_s, code, f.get(info, "level"_n));
  // (The watcher plays out what it has to the end of the run.)
  if (text == "NetStream.Play.UnpublishNotify") {
    imports::trace(f, "watch loaded"_s, f.toNumber(f.get(_watch(self), "bytesLoaded"_n)) > 1000);
    finish(f, self);
  }
  if (text == "NetStream.Play.Start" && !_nc(self).p) connectPublisher(f, self);
}

}  // namespace netcdoc::impl
