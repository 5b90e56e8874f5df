// Doc: Loader through tq-play, every loader-info event traced in order.
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/URLRequest.h"
#include "loaderdoc/tq/loaderdoc/Child.h"
#include "loaderdoc/tq/loaderdoc/ChildBytes.h"
#include "loaderdoc/tq/loaderdoc/Doc.h"
#include "vm/core/pool/abc_names.h"

namespace loaderdoc::impl {

using tq_loaderdoc::Child;
using tq_loaderdoc::Doc;
using api::glint_display::Graphics;
using api::glint_display::Loader;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_net::URLRequest;

namespace {

template <class F>
void tracedLoad(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// A new Loader whose loader info reports to the document.
NN<Loader> listenedLoader(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "httpStatus"_s, "init"_s, "complete"_s, "ioError"_s, "unload"_s})
    f.call(info, "addEventListener"_n, type, listener);
  set__loader(self, l);
  set__progress(self, 0);
  return l;
}

void loadUrl(pc::FrameOf<Doc>& f, NN<Doc> self, pc::StrLit url) {
  NN<Loader> l = listenedLoader(f, self);
  imports::trace(f, "load"_s, url);
  f.call(l, "load"_n, f.construct<URLRequest>(url));
  // Nothing is heard inside the call.
  imports::trace(f, "started"_s, f.get(l, "content"_n), f.get(f.get(l, "contentLoaderInfo"_n), "bytesTotal"_n));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<Sprite>(self);
  // An idle Loader's refusals and empty description.
  NN<Loader> idle = f.construct<Loader>();
  pc::Value info = f.get(idle, "contentLoaderInfo"_n);
  imports::trace(f, "idle"_s, f.get(idle, "content"_n), f.get(info, "url"_n), f.get(info, "contentType"_n),
                 f.get(info, "bytesLoaded"_n), f.strictEquals(f.get(info, "loader"_n), pc::Value::ofObject(idle.p)),
                 f.strictEquals(info, f.get(idle, "contentLoaderInfo"_n)));
  tracedLoad(f, "idle width"_s, [&] { f.get(info, "width"_n); });
  tracedLoad(f, "idle close"_s, [&] { f.call(idle, "close"_n); });
  tracedLoad(f, "add child"_s, [&] { f.call(idle, "addChild"_n, pc::Value::null()); });
  tracedLoad(f, "remove child at"_s, [&] { f.call(idle, "removeChildAt"_n, int32_t(0)); });
  tracedLoad(f, "null request"_s, [&] { f.call(idle, "load"_n, pc::Value::null()); });
  tracedLoad(f, "null bytes"_s, [&] { f.call(idle, "loadBytes"_n, pc::Value::null()); });
  tracedLoad(f, "empty bytes"_s, [&] { f.call(idle, "loadBytes"_n, f.construct(f.getDefinition("glint.utils::ByteArray"_n))); });
  // The context's checks: bytes with a policy-file check, an unknown
  // decoding policy.
  pc::Value policyCheck = f.construct(f.getDefinition("glint.system::LoaderContext"_n), true);
  tracedLoad(f, "bytes policy"_s, [&] { f.call(idle, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>(), policyCheck); });
  pc::Value decoding = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
  f.set(decoding, "imageDecodingPolicy"_n, "sometimes"_s);
  tracedLoad(f, "decoding policy"_s, [&] { f.call(idle, "load"_n, f.construct<URLRequest>("pic.png"_s), decoding); });
  imports::trace(f, "still idle"_s, f.get(idle, "content"_n), f.get(info, "url"_n));
  self.next();
}

void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  if (step == 0) {
    loadUrl(f, self, "child.qpv"_s);
    self.addChild(_loader(self));
  } else if (step == 1) {
    loadUrl(f, self, "pic.png"_s);
    f.set(_loader(self), "x"_n, 60.0);
    self.addChild(_loader(self));
  } else if (step == 2) {
    loadUrl(f, self, "missing.png"_s);
  } else if (step == 3) {
    loadUrl(f, self, "notes.txt"_s);
  } else if (step == 4) {
    loadUrl(f, self, "cut.qpv"_s);
  } else if (step == 5) {
    // The same movie from bytes at hand.
    NN<Loader> l = listenedLoader(f, self);
    imports::trace(f, "load bytes"_s);
    f.call(l, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>());
    imports::trace(f, "started"_s, f.get(l, "content"_n));
  } else if (step == 6) {
    // A thousand loads in one call: each replaces the one before; only
    // the last is heard.
    NN<Loader> l = listenedLoader(f, self);
    for (int32_t i = 0; i < 1000; ++i) f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
    imports::trace(f, "many loads"_s, f.get(l, "content"_n));
  } else if (step == 7) {
    // Closed before its start ran: nothing is heard at all.
    NN<Loader> l = listenedLoader(f, self);
    f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
    f.call(l, "close"_n);
    tracedLoad(f, "closed twice"_s, [&] { f.call(l, "close"_n); });
    self.next();
  } else {
    imports::trace(f, "done"_s);
  }
}

void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value type = f.get(event, "type"_n);
  pc::Value info = f.get(event, "target"_n);
  const std::string t = tq::utf8Text(f.toString(type));
  if (t == "progress") {
    set__progress(self, _progress(self) + 1);
    return;
  }
  if (t == "open") {
    imports::trace(f, "open"_s, f.get(info, "url"_n));
  } else if (t == "httpStatus") {
    imports::trace(f, "httpStatus"_s, f.get(event, "status"_n));
  } else if (t == "init") {
    pc::Value content = f.get(info, "content"_n);
    imports::trace(f, "init"_s, f.get(info, "contentType"_n), f.get(info, "width"_n), f.get(info, "height"_n),
                   content, f.strictEquals(f.get(info, "loader"_n), pc::Value::ofObject(_loader(self).p)));
    if (f.is<Child>(content)) {
      imports::trace(f, "movie"_s, f.get(info, "qpvVersion"_n), f.get(info, "scriptVersion"_n),
                     f.get(info, "frameRate"_n),
                     f.strictEquals(f.get(info, "sharedEvents"_n), f.get(info, "sharedEvents"_n)));
    } else {
      tracedLoad(f, "image version"_s, [&] { f.get(info, "qpvVersion"_n); });
    }
  } else if (t == "complete") {
    imports::trace(f, "complete"_s, f.get(info, "bytesLoaded"_n), f.get(info, "bytesTotal"_n),
                   _progress(self) > 0, f.get(info, "url"_n));
    tracedLoad(f, "close after"_s, [&] { f.call(_loader(self), "close"_n); });
    if (_step(self) == 6) {
      // The bytes' movie leaves again.
      f.call(_loader(self), "unload"_n);
      imports::trace(f, "unloaded"_s, f.get(_loader(self), "content"_n), f.get(info, "contentType"_n));
    }
    self.next();
  } else if (t == "ioError") {
    imports::trace(f, "ioError"_s, f.get(event, "errorID"_n), f.get(event, "text"_n),
                   f.get(_loader(self), "content"_n));
    self.next();
  } else if (t == "unload") {
    imports::trace(f, "unload"_s);
  }
}

void Child_ctor(pc::FrameOf<Child>& f, NN<Child> self) {
  f.superConstruct<Sprite>(self);
  NN<Graphics> g(self.graphics().p);
  g.beginFill(0xE02020u, 1.0);
  g.drawRect(0.0, 0.0, 40.0, 40.0);
  g.endFill();
  pc::Value info = f.get(self, "loaderInfo"_n);
  imports::trace(f, "child constructed"_s, f.get(self, "numChildren"_n), f.get(info, "url"_n),
                 f.get(f.get(info, "loader"_n), "numChildren"_n));
}

}  // namespace loaderdoc::impl
