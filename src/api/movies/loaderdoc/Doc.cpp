// Doc: Loader through tq-play, every loader-info event traced in order.
#include <algorithm>
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/utils/Timer.h"
#include "loaderdoc/tq/loaderdoc/ChainLeaf.h"
#include "loaderdoc/tq/loaderdoc/ChainMiddle.h"
#include "loaderdoc/tq/loaderdoc/ChainRoot.h"
#include "loaderdoc/tq/loaderdoc/Child.h"
#include "loaderdoc/tq/loaderdoc/ChildBytes.h"
#include "loaderdoc/tq/loaderdoc/ContextDoc.h"
#include "loaderdoc/tq/loaderdoc/Courier.h"
#include "loaderdoc/tq/loaderdoc/DomainEvent.h"
#include "loaderdoc/tq/loaderdoc/Greeter.h"
#include "loaderdoc/tq/loaderdoc/Doc.h"
#include "loaderdoc/tq/loaderdoc/DomainDoc.h"
#include "loaderdoc/tq/loaderdoc/FieldsDoc.h"
#include "loaderdoc/tq/loaderdoc/FullHolder.h"
#include "loaderdoc/tq/loaderdoc/HostileDoc.h"
#include "loaderdoc/tq/loaderdoc/InfoDoc.h"
#include "loaderdoc/tq/loaderdoc/LyingStream.h"
#include "loaderdoc/tq/loaderdoc/NamedDoc.h"
#include "loaderdoc/tq/loaderdoc/BytesImageDoc.h"
#include "loaderdoc/tq/loaderdoc/PromiseDoc.h"
#include "loaderdoc/tq/loaderdoc/PromiseDomainDoc.h"
#include "loaderdoc/tq/loaderdoc/TestPromise.h"
#include "loaderdoc/tq/loaderdoc/RedirectDoc.h"
#include "loaderdoc/tq/loaderdoc/ReloadDoc.h"
#include "loaderdoc/tq/loaderdoc/SecurityDoc.h"
#include "loaderdoc/tq/loaderdoc/StopChild.h"
#include "loaderdoc/tq/loaderdoc/StopDoc.h"
#include "loaderdoc/tq/loaderdoc/Thrower.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace loaderdoc::impl {

using tq_loaderdoc::ChainLeaf;
using tq_loaderdoc::ChainMiddle;
using tq_loaderdoc::ChainRoot;
using tq_loaderdoc::Child;
using tq_loaderdoc::ContextDoc;
using tq_loaderdoc::Doc;
using tq_loaderdoc::DomainDoc;
using tq_loaderdoc::FieldsDoc;
using tq_loaderdoc::FullHolder;
using tq_loaderdoc::HostileDoc;
using tq_loaderdoc::InfoDoc;
using tq_loaderdoc::NamedDoc;
using tq_loaderdoc::BytesImageDoc;
using tq_loaderdoc::PromiseDoc;
using tq_loaderdoc::PromiseDomainDoc;
using tq_loaderdoc::TestPromise;
using tq_loaderdoc::RedirectDoc;
using tq_loaderdoc::ReloadDoc;
using tq_loaderdoc::SecurityDoc;
using tq_loaderdoc::StopChild;
using tq_loaderdoc::StopDoc;
using tq_loaderdoc::Courier;
using tq_loaderdoc::DomainEvent;
using tq_loaderdoc::Greeter;
using tq_loaderdoc::Thrower;
using api::glint_display::Graphics;
using api::glint_display::Loader;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_net::URLRequest;
using api::glint_utils::Timer;

namespace {

// Runs the body and turns a thrown builtin::Error into a trace line of what, "caught" and the
// error's text, so the next probe still runs. A body that throws nothing leaves no line of its own
// here, so its silence in the trace means the call went through. Something thrown that is not an
// Error passes on to the caller.
template <class F>
void tracedLoad(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// A new Loader whose loader info reports to the document (the first one
// made before the document's own construction).
NN<Loader> listenedLoader(pc::FrameOf<Doc>& f, NN<Doc> self) {
  // Doc_next raises _step before it starts a load, so 1 here means step 0 is running: that step
  // takes the Loader Doc_ctor made before the base constructor. From the second step on a fresh
  // Loader is made, so no listener is added twice to the same loader info.
  NN<Loader> l(_step(self) == 1 ? _loader(self).p : f.construct<Loader>().p);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  pc::Value listener = f.get(self, "onEvent"_n);
  // The nine types share one listener, which tells them apart by the event's type. A type left out
  // here would be missing from the trace without any other sign.
  for (pc::StrLit type : {"open"_s, "progress"_s, "httpStatus"_s, "init"_s, "complete"_s, "ioError"_s, "unload"_s,
                          "asyncError"_s, "securityError"_s})
    f.call(info, "addEventListener"_n, type, listener);
  // The field must name this Loader before load is called: Doc_onEvent compares parents with
  // _loader and reads content, close and unload through it.
  set__loader(self, l);
  // The count starts again for this load, as "complete" traces whether any progress was heard
  // since the Loader was taken.
  set__progress(self, 0);
  return l;
}

// Starts one load by URL and traces the state straight after the call. With a null parent the
// Loader is given no context at all; otherwise a LoaderContext carries the object the content
// should be put under. The Loader stays in _loader, where the caller finds it to add it to the
// document.
void loadUrl(pc::FrameOf<Doc>& f, NN<Doc> self, pc::StrLit url, pc::Value parent = pc::Value::null()) {
  NN<Loader> l = listenedLoader(f, self);
  imports::trace(f, "load"_s, url);
  if (parent.isNull()) {
    f.call(l, "load"_n, f.construct<URLRequest>(url));
  } else {
    // The context class is looked up by name and filled through its property, so the parent can be
    // any script object, also one whose addChild refuses the content, as in step 11.
    pc::Value context = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
    f.set(context, "requestedContentParent"_n, parent);
    f.call(l, "load"_n, f.construct<URLRequest>(url), context);
  }
  // Nothing is heard inside the call.
  imports::trace(f, "started"_s, f.get(l, "content"_n), f.get(f.get(l, "contentLoaderInfo"_n), "bytesTotal"_n));
}

}  // namespace

// Builds the document, then tries a second, idle Loader with calls and contexts it should answer
// without a load, each in its own tracedLoad. The chain of real loads begins with the call of next
// at the end, so the idle lines stand before those of the first load.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  // Made before the base constructor, as a field's initialiser is: the
  // root's node still waits for the document, which must get it.
  set__loader(self, f.construct<Loader>());
  f.superConstruct<Sprite>(self);
  imports::trace(f, "document"_s, f.get(self, "name"_n), f.strictEquals(f.get(self, "stage"_n), pc::Value::null()),
                 f.get(_loader(self), "parent"_n));
  // An idle Loader's refusals and empty description.
  NN<Loader> idle = f.construct<Loader>();
  // This one loader info is read through all the probes below and once more at "still idle", where
  // a null content and url show that no probe left anything behind.
  pc::Value info = f.get(idle, "contentLoaderInfo"_n);
  imports::trace(f, "idle"_s, f.get(idle, "content"_n), f.get(info, "url"_n), f.get(info, "contentType"_n),
                 f.get(info, "bytesLoaded"_n), f.strictEquals(f.get(info, "loader"_n), pc::Value::ofObject(idle.p)),
                 f.strictEquals(info, f.get(idle, "contentLoaderInfo"_n)));
  // From here each probe is one tracedLoad: if two calls shared one, an error from the first would
  // keep the second from running.
  tracedLoad(f, "idle width"_s, [&] { f.get(info, "width"_n); });
  tracedLoad(f, "idle close"_s, [&] { f.call(idle, "close"_n); });
  tracedLoad(f, "add child"_s, [&] { f.call(idle, "addChild"_n, pc::Value::null()); });
  tracedLoad(f, "remove child at"_s, [&] { f.call(idle, "removeChildAt"_n, int32_t(0)); });
  tracedLoad(f, "null request"_s, [&] { f.call(idle, "load"_n, pc::Value::null()); });
  // The request is made and its digest set inside the body, so an error from setting the property
  // is traced the same way as one from load.
  tracedLoad(f, "digest"_s, [&] {
    NN<URLRequest> signed_ = f.construct<URLRequest>("child.qpv"_s);
    f.set(signed_, "digest"_n, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s);
    f.call(idle, "load"_n, signed_);
  });
  // Null and an empty ByteArray are two cases with two lines: no object at all, and an object with
  // nothing to load.
  tracedLoad(f, "null bytes"_s, [&] { f.call(idle, "loadBytes"_n, pc::Value::null()); });
  tracedLoad(f, "empty bytes"_s, [&] { f.call(idle, "loadBytes"_n, f.construct(f.getDefinition("glint.utils::ByteArray"_n))); });
  // The context's checks: bytes with a policy-file check, an unknown
  // decoding policy.
  pc::Value policyCheck = f.construct(f.getDefinition("glint.system::LoaderContext"_n), true);
  tracedLoad(f, "bytes policy"_s, [&] { f.call(idle, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>(), policyCheck); });
  pc::Value decoding = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
  f.set(decoding, "imageDecodingPolicy"_n, "sometimes"_s);
  tracedLoad(f, "decoding policy"_s, [&] { f.call(idle, "load"_n, f.construct<URLRequest>("pic.png"_s), decoding); });
  // A policy set to null: refused before the request is looked at.
  f.set(decoding, "imageDecodingPolicy"_n, pc::Value::null());
  // The request is null as well, so the error traced tells which of the two is checked first.
  tracedLoad(f, "null decoding policy"_s, [&] { f.call(idle, "load"_n, pc::Value::null(), decoding); });
  // Another Loader cannot be the content's parent, by URL or by bytes.
  pc::Value toLoader = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
  // The parent is a new Loader that is neither the idle one nor on the stage, so the outcome
  // depends on its class and not on where it stands.
  f.set(toLoader, "requestedContentParent"_n, pc::Value::ofObject(f.construct<Loader>().p));
  tracedLoad(f, "loader as parent"_s, [&] { f.call(idle, "load"_n, f.construct<URLRequest>("pic.png"_s), toLoader); });
  tracedLoad(f, "loader as parent of bytes"_s,
             [&] { f.call(idle, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>(), toLoader); });
  imports::trace(f, "still idle"_s, f.get(idle, "content"_n), f.get(info, "url"_n));
  // Starts step 0. From here on the steps are driven by Doc_onEvent, except step 7, which moves on
  // by itself.
  self.next();
}

// Runs one step of the list and returns while its load is still under way; the "complete" or
// "ioError" of that load calls it again. Steps 0 to 15 each start a load, and the call after them
// traces "done" and starts nothing.
void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const int32_t step = _step(self);
  // Raised before the branch runs, so while a step's load is under way _step is one more than the
  // number tested here. Doc_onEvent depends on that: the bytes of step 5 are known by _step 6, the
  // query of step 15 by _step 16. A step put in between shifts those tests too.
  set__step(self, step + 1);
  if (step == 0) {
    loadUrl(f, self, "child.qpv"_s);
    // Only the Loaders of the first two steps are added to the document. The later ones load off
    // the stage, so for them the traced test of the Loader's parent against the document gives
    // false.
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
    // The bytes go in without a context, as a URL load without a parent does. When this load
    // completes, Doc_onEvent unloads the content again, which it does for no other step.
    f.call(l, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>());
    imports::trace(f, "started"_s, f.get(l, "content"_n));
  } else if (step == 6) {
    // A thousand loads in one call: each replaces the one before; only
    // the last is heard.
    NN<Loader> l = listenedLoader(f, self);
    // One Loader takes all the calls, so its listeners, added once, would show up every load that
    // reported. The trace should hold the events of a single load, and next is then called once,
    // not a thousand times.
    for (int32_t i = 0; i < 1000; ++i) f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
    imports::trace(f, "many loads"_s, f.get(l, "content"_n));
  } else if (step == 7) {
    // Closed before its start ran: nothing is heard at all.
    NN<Loader> l = listenedLoader(f, self);
    f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
    f.call(l, "close"_n);
    // The second close finds nothing open; its error, if it throws one, is traced and the step
    // goes on.
    tracedLoad(f, "closed twice"_s, [&] { f.call(l, "close"_n); });
    // No event will come to move the list on, so the step does it itself. Step 8 thus starts
    // inside this call, with _step going from 8 to 9.
    self.next();
  } else if (step == 8) {
    // A KTF texture container loads as an image of its texture's size.
    loadUrl(f, self, "tex.ktf"_s);
  } else if (step == 9) {
    // The image goes to the requested parent, not the Loader.
    NN<Sprite> holder = f.construct<Sprite>();
    f.set(holder, "x"_n, 120.0);
    f.set(holder, "y"_n, 60.0);
    self.addChild(holder);
    // The holder is kept in a field for two uses: "init" compares the content's parent with it,
    // and step 10 offers the same holder to the next content.
    set__holder(self, holder);
    loadUrl(f, self, "pic.png"_s, pc::Value::ofObject(holder.p));
  } else if (step == 10) {
    // Script-2 content may not move: it stays with the Loader (2180).
    loadUrl(f, self, "old.qpv"_s, pc::Value::ofObject(_holder(self).p));
  } else if (step == 11) {
    // A parent whose addChild throws: the content stays with the Loader.
    NN<FullHolder> full = f.construct<FullHolder>();
    // From here _holder names this object, which is not on the stage. It stays there for the later
    // steps, whose "init" lines still compare the content's parent with it.
    set__holder(self, full);
    loadUrl(f, self, "child.qpv"_s, pc::Value::ofObject(full.p));
  } else if (step == 12) {
    // A collection first: the images shown so far keep their movies.
    f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
    // A PNG whose header reads but whose pixels are cut short.
    loadUrl(f, self, "cutpic.png"_s);
  } else if (step == 13) {
    // A JPEG XR file loads as an image.
    loadUrl(f, self, "pic.jxr"_s);
  } else if (step == 14) {
    // A script-3 movie importing from a script-2 one: its loader info
    // hears the refusal, and the movie loads without the import.
    loadUrl(f, self, "rsl.qpv"_s);
  } else if (step == 15) {
    // A movie URL's query: its variables are the content's parameters.
    loadUrl(f, self, "child.qpv?a=1&b=two+words&c&=x&resourceModuleURLs=r#d=4"_s);
  } else {
    // Reached with step 16, after the last load has ended. No load is started, so nothing calls
    // next again.
    imports::trace(f, "done"_s);
  }
}

// The one listener for all loads of the document. It traces each event by type and moves the list
// on at "complete" and "ioError" alone; "open", "httpStatus", "init", "unload" and the two error
// kinds only leave lines. The branches that read _loader do so before next is called, since next
// may put another Loader there.
void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value type = f.get(event, "type"_n);
  pc::Value info = f.get(event, "target"_n);
  const std::string t = tq::utf8Text(f.toString(type));
  if (t == "progress") {
    // Progress is counted and not traced, because how many such events come depends on how the
    // data arrives. "complete" traces whether there was one, which does not vary that way.
    set__progress(self, _progress(self) + 1);
    return;
  }
  if (t == "open") {
    imports::trace(f, "open"_s, f.get(info, "url"_n));
  } else if (t == "httpStatus") {
    imports::trace(f, "httpStatus"_s, f.get(event, "status"_n), f.get(event, "redirected"_n));
  } else if (t == "init") {
    // The content is read from the event's loader info, while the tests below compare with _loader
    // and _holder, so the lines also show that the event belongs to the Loader in use.
    pc::Value content = f.get(info, "content"_n);
    imports::trace(f, "init"_s, f.get(info, "contentType"_n), f.get(info, "width"_n), f.get(info, "height"_n),
                   content, f.strictEquals(f.get(info, "loader"_n), pc::Value::ofObject(_loader(self).p)));
    // The content sits under its Loader, the Loader under the document
    // (which took the root's node).
    imports::trace(f, "parent"_s, f.strictEquals(f.get(content, "parent"_n), pc::Value::ofObject(_loader(self).p)),
                   f.get(_loader(self), "numChildren"_n),
                   f.strictEquals(f.get(_loader(self), "parent"_n), pc::Value::ofObject(self.p)),
                   f.strictEquals(f.get(content, "parent"_n), pc::Value::ofObject(_holder(self).p)));
    // _step 16 means step 15 is loading, the URL with a query. The names read are "a", "b", "c",
    // "d" and "resourceModuleURLs"; "d" stands behind the # in that URL, so its value shows
    // whether the fragment is taken as part of the query.
    if (_step(self) == 16) {
      pc::Value p = f.get(info, "parameters"_n);
      imports::trace(f, "parameters"_s, f.get(p, "a"_n), f.get(p, "b"_n), f.get(p, "c"_n), f.get(p, "d"_n),
                     f.get(p, "resourceModuleURLs"_n));
    }
    // Converted to a std::string for the prefix test below, where rfind with start 0 can match at
    // the very beginning only: "image/png" gives 0, a type with "image/" further in gives npos.
    const std::string kind = tq::utf8Text(f.toString(f.get(info, "contentType"_n)));
    if (f.is<Child>(content)) {
      // The last value reads sharedEvents twice and compares, which is true only if the loader
      // info hands out the same dispatcher each time.
      imports::trace(f, "movie"_s, f.get(info, "qpvVersion"_n), f.get(info, "scriptVersion"_n),
                     f.get(info, "frameRate"_n),
                     f.strictEquals(f.get(info, "sharedEvents"_n), f.get(info, "sharedEvents"_n)));
      // The loaded root has a perspective of its own, centred on its frame.
      pc::Value pp = f.get(f.get(content, "transform"_n), "perspectiveProjection"_n);
      imports::trace(f, "perspective"_s, f.get(pp, "fieldOfView"_n), f.get(pp, "projectionCenter"_n));
    } else if (kind.rfind("image/", 0) == 0) {
      // The movie version is asked of an image, so an error here is an expected line and must not
      // end the listener before the bitmap is traced.
      tracedLoad(f, "image version"_s, [&] { f.get(info, "qpvVersion"_n); });
      // An image's content is a Bitmap at the Loader's origin whose
      // BitmapData holds the image's pixels.
      pc::Value data = f.get(content, "bitmapData"_n);
      // Without BitmapData there are no sizes or pixels to ask for, so the null itself is traced.
      // With it, the pixel read is inside tracedLoad, and an error there still lets the listener
      // return and the list go on.
      if (data.isNull())
        imports::trace(f, "bitmap"_s, f.get(content, "x"_n), f.get(content, "width"_n), data);
      else
        tracedLoad(f, "bitmap pixels"_s, [&] {
          imports::trace(f, "bitmap"_s, f.get(content, "x"_n), f.get(content, "width"_n), f.get(data, "width"_n),
                         f.get(data, "height"_n), f.call(data, "getPixel32"_n, int32_t(3), int32_t(3)));
        });
    }
  } else if (t == "complete") {
    // The url is traced once more at the end, next to both byte counts, so a line for "complete"
    // can be matched to its load by itself.
    imports::trace(f, "complete"_s, f.get(info, "bytesLoaded"_n), f.get(info, "bytesTotal"_n),
                   _progress(self) > 0, f.get(info, "url"_n));
    // Nothing is left to close at this point; the line, if there is one, shows what close says
    // after a finished load.
    tracedLoad(f, "close after"_s, [&] { f.call(_loader(self), "close"_n); });
    // _step 6 means step 5, the load from bytes. The unload must come before next, which puts a
    // new Loader into _loader.
    if (_step(self) == 6) {
      // The bytes' movie leaves again.
      f.call(_loader(self), "unload"_n);
      imports::trace(f, "unloaded"_s, f.get(_loader(self), "content"_n), f.get(info, "contentType"_n));
    }
    // Starts the next load while this event is still being handled. It stands last in the branch
    // because _loader, _progress and _step all change in it.
    self.next();
  } else if (t == "ioError") {
    imports::trace(f, "ioError"_s, f.get(event, "errorID"_n), f.get(event, "text"_n),
                   f.get(_loader(self), "content"_n));
    // A failed load moves the list on as a finished one does, so the steps with missing, cut or
    // unknown files do not stop it.
    self.next();
  } else if (t == "unload") {
    imports::trace(f, "unload"_s);
  } else if (t == "asyncError" || t == "securityError") {
    // The "error" property is read for "asyncError" alone; for "securityError" null takes its
    // place, so both kinds fill the same columns of the line.
    pc::Value error = t == "asyncError" ? f.get(event, "error"_n) : pc::Value::null();
    // Content may not be there yet (an error heard before "init").
    pc::Value content = f.get(_loader(self), "content"_n);
    // The null test comes first and cuts the comparison off, since a null content has no parent to
    // read. The last value is therefore false both for no content and for content that sits
    // elsewhere.
    imports::trace(f, t == "asyncError" ? "asyncError"_s : "securityError"_s, f.get(event, "errorID"_n), f.get(event, "text"_n), error,
                   !content.isNull() && f.strictEquals(f.get(content, "parent"_n), pc::Value::ofObject(_loader(self).p)));
  }
}

// The content of child.qpv: a red square of 40 by 40 and one line traced while it is being
// constructed. Its loader info and the Loader are read here already, so the Loader's numChildren
// shows whether the content counts as its child before its constructor has ended. This line comes
// before the "init" line of the same load.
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

void FullHolder_ctor(pc::FrameOf<FullHolder>& f, NN<FullHolder> self) { f.superConstruct<Sprite>(self); }

// Refuses every child by throwing, so there is no return statement: control does not reach the
// end. It gives step 11 of Doc a requested parent that is a proper container by class and still
// fails when the content is handed to it.
api::glint_display::DisplayObject FullHolder_addChild(pc::FrameOf<FullHolder>& f, NN<FullHolder>,
                                                      api::glint_display::DisplayObject) {
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("no room"_s)).p));
}

// --- InfoDoc and Thrower ------------------------------------------------------------

namespace {

// A plain object of string properties.
pc::Value stringParameters(pc::Frame& f, pc::StrLit a, pc::StrLit b) {
  // Both values are string literals by type, which keeps this object apart from the one with a
  // number that InfoDoc_onFrame tries first.
  pc::Value o = f.construct(f.getDefinition("Object"_n));
  f.set(o, "a"_n, a);
  f.set(o, "b"_n, b);
  return o;
}

// The loader info's counts, as each event's line starts.
void traceCounts(pc::Frame& f, pc::StrLit what, pc::Value info) {
  // Both counts go on each line, so "open", "progress", "init" and "complete" can be read as one
  // row of growing numbers.
  imports::trace(f, what, f.get(info, "bytesLoaded"_n), f.get(info, "bytesTotal"_n));
}

}  // namespace

// Traces the document's own loader info, which no Loader made, then sets up the listeners for
// uncaught errors. The load itself waits for the first frame event. Values that differ with the
// file, such as its length, are compared with one another and traced as true or false.
void InfoDoc_ctor(pc::FrameOf<InfoDoc>& f, NN<InfoDoc> self) {
  f.superConstruct<Sprite>(self);
  // The root movie's own loader info: no Loader, the whole file held.
  pc::Value root = f.get(self, "loaderInfo"_n);
  pc::Value loaderInfoClass = f.getDefinition("glint.display::LoaderInfo"_n);
  imports::trace(f, "root"_s, f.get(root, "url"_n), f.get(root, "loader"_n), f.get(root, "contentType"_n),
                 f.get(root, "qpvVersion"_n), f.get(root, "width"_n), f.get(root, "height"_n),
                 f.strictEquals(f.get(root, "bytesLoaded"_n), f.get(root, "bytesTotal"_n)),
                 f.strictEquals(f.get(root, "bytesTotal"_n), f.get(f.get(root, "bytes"_n), "length"_n)),
                 f.strictEquals(root, f.get(self, "loaderInfo"_n)));
  imports::trace(f, "root relations"_s, f.get(root, "sameDomain"_n), f.get(root, "childAllowsParent"_n),
                 f.get(root, "isURLInaccessible"_n),
                 f.strictEquals(f.get(root, "uncaughtErrorEvents"_n), f.get(root, "uncaughtErrorEvents"_n)),
                 f.call(loaderInfoClass, "getLoaderInfoByDefinition"_n, self),
                 f.call(f.get(root, "applicationDomain"_n), "hasDefinition"_n, "tq.loaderdoc::InfoDoc"_s));
  // Sending an event by hand through the root's loader info may be refused, so it is tried inside
  // tracedLoad and the constructor goes on either way.
  tracedLoad(f, "root dispatch"_s, [&] { f.call(root, "dispatchEvent"_n, f.construct<Event>("complete"_s)); });
  // The same function is added twice, once for the capture phase and once without it. The two
  // count as separate registrations, and InfoDoc_onUncaught tells their calls apart by the traced
  // eventPhase.
  pc::Value listener = f.get(self, "onUncaught"_n);
  f.call(f.get(root, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, listener);
  // A capture listener on the outermost hears the content's errors first.
  f.call(f.get(root, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, listener, true);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
}

// Runs once, on the first frame: makes the Loader, tries a row of loads that test domains and
// parameters, and ends with the one whose events are wanted. All go through the same Loader, so a
// probe that does start is replaced by the load after it. The last load must stay last for the
// event lines to be those of thrower.qpv with parameters.
void InfoDoc_onFrame(pc::FrameOf<InfoDoc>& f, NN<InfoDoc> self, Event) {
  // Taken off first, so the probes cannot run again on the next frame, whatever happens further
  // down.
  f.call(self, "removeEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  pc::Value root = f.get(self, "loaderInfo"_n);
  pc::Value listener = f.get(self, "onUncaught"_n);
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  pc::Value onEvent = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "init"_s, "complete"_s, "ioError"_s})
    f.call(info, "addEventListener"_n, type, onEvent);
  // The Loader has its own uncaughtErrorEvents, besides that of the root's loader info. With both
  // heard, an error from the content is traced at each level it passes.
  f.call(f.get(l, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, listener);
  imports::trace(f, "idle relations"_s, f.get(info, "applicationDomain"_n), f.get(info, "bytes"_n),
                 f.get(info, "isURLInaccessible"_n));
  tracedLoad(f, "idle same domain"_s, [&] { f.get(info, "sameDomain"_n); });
  // Domains: a handle from a parent walk carries no sandbox domain (2112);
  // this system keeps one domain per application, so under a root movie
  // of version 19 or above a movie loads only into the caller's own
  // (3747, the extension in any case, bytes too).
  pc::Value contextClass = f.getDefinition("glint.system::LoaderContext"_n);
  pc::Value domainClass = f.getDefinition("glint.system::ApplicationDomain"_n);
  pc::Value current = f.get(domainClass, "currentDomain"_n);
  // A domain below the current one. Reading its parentDomain back gives a second way to reach a
  // domain, which the first probe passes on in place of current.
  pc::Value child = f.construct(domainClass, current);
  tracedLoad(f, "parent walk domain"_s, [&] {
    f.call(l, "load"_n, f.construct<URLRequest>("thrower.qpv"_s), f.construct(contextClass, false, f.get(child, "parentDomain"_n)));
  });
  // The file name is in capitals on purpose: the check on the extension must treat it like the
  // small one, so this line should read like that of a plain thrower.qpv.
  tracedLoad(f, "child domain"_s, [&] {
    f.call(l, "load"_n, f.construct<URLRequest>("THROWER.QPV"_s), f.construct(contextClass, false, child));
  });
  // Content from no server cannot load into its own security domain.
  tracedLoad(f, "local security domain"_s, [&] {
    f.call(l, "load"_n, f.construct<URLRequest>("thrower.qpv"_s),
           f.construct(contextClass, false, current,
                       f.get(f.getDefinition("glint.system::SecurityDomain"_n), "currentDomain"_n)));
  });
  tracedLoad(f, "no domain"_s, [&] { f.call(l, "load"_n, f.construct<URLRequest>("thrower.qpv"_s)); });
  // The root movie's own bytes serve as the data, so the domain check for loadBytes is tried with
  // a real movie and not with bytes that could fail for another reason.
  tracedLoad(f, "child domain bytes"_s, [&] {
    f.call(l, "loadBytes"_n, f.get(root, "bytes"_n), f.construct(contextClass, false, child));
  });
  // Parameters must be strings.
  pc::Value context = f.construct(contextClass, false, current);
  // The value 3 is a number and not the string "3", which is the one thing wrong with this object;
  // the rest of the context is the same one the good load uses below.
  pc::Value numbers = f.construct(f.getDefinition("Object"_n));
  f.set(numbers, "n"_n, 3);
  f.set(context, "parameters"_n, numbers);
  tracedLoad(f, "number parameter"_s, [&] { f.call(l, "load"_n, f.construct<URLRequest>("thrower.qpv"_s), context); });
  pc::Value given = stringParameters(f, "1"_s, "two"_s);
  f.set(context, "parameters"_n, given);
  // The load that counts. It is not wrapped, so an error here would leave the method and would not
  // pass for one more refused probe.
  f.call(l, "load"_n, f.construct<URLRequest>("thrower.qpv"_s), context);
  // The context now holds a copy: the caller's own object reaches no load.
  pc::Value copied = f.get(context, "parameters"_n);
  f.set(given, "a"_n, "later"_s);
  imports::trace(f, "context parameters"_s, f.strictEquals(copied, given), f.get(copied, "a"_n), f.get(copied, "b"_n));
  self.addChild(l);
}

// Traces the byte counts at each stage of the load, and at "init" what the loader info says of
// domains, parameters and bytes. At "complete" it makes two errors nobody handles, to see which
// uncaught-error listeners they reach.
void InfoDoc_onEvent(pc::FrameOf<InfoDoc>& f, NN<InfoDoc> self, Event event) {
  pc::Value info = f.get(event, "target"_n);
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "progress") {
    // The first progress only (the count is the data's).
    if (_progress(self) == 0) traceCounts(f, "progress"_s, info);
    set__progress(self, _progress(self) + 1);
  } else if (t == "open") {
    traceCounts(f, "open"_s, info);
  } else if (t == "init") {
    traceCounts(f, "init"_s, info);
    imports::trace(f, "relations"_s, f.get(info, "sameDomain"_n), f.get(info, "childAllowsParent"_n),
                   f.get(info, "parentAllowsChild"_n), f.get(info, "isURLInaccessible"_n));
    pc::Value parameters = f.get(info, "parameters"_n);
    // Writes to the object just read, then reads "a" through it and again through the loader info.
    // "changed" in both places means one shared object; "1" in the second means each read gives a
    // copy of what the load was given.
    f.set(parameters, "a"_n, "changed"_s);
    imports::trace(f, "parameters"_s, f.get(parameters, "a"_n), f.get(f.get(info, "parameters"_n), "a"_n),
                   f.get(f.get(info, "parameters"_n), "b"_n));
    pc::Value domain = f.get(info, "applicationDomain"_n);
    pc::Value content = f.get(info, "content"_n);
    // The content's domain sees the library's classes (over it), not
    // names nobody defined; its parent is the system's (not shown).
    imports::trace(f, "domain"_s, content,
                   f.strictEquals(f.call(domain, "getDefinition"_n, "glint.display::Sprite"_s), pc::Value::null()),
                   f.call(domain, "hasDefinition"_n, "tq.loaderdoc::Nope"_s), f.get(domain, "parentDomain"_n),
                   f.strictEquals(domain, f.get(info, "applicationDomain"_n)));
    // The bytes are read twice as well, and the comparison shows whether the loader info gives out
    // one array or a new one each time.
    pc::Value bytes = f.get(info, "bytes"_n);
    imports::trace(f, "bytes"_s, f.get(bytes, "length"_n), f.strictEquals(bytes, f.get(info, "bytes"_n)));
  } else if (t == "complete") {
    // The order matters here: the dispatch comes before the throw, because the throw ends the
    // method. The two take different ways, one as an error event sent on the content, the other as
    // an Error leaving a listener of this document.
    traceCounts(f, "complete"_s, info);
    // An error event nobody hears, sent by this code on the content the
    // loaded movie made: it travels the content's chain, not this one's.
    f.call(f.get(info, "content"_n), "dispatchEvent"_n,
           f.construct<api::glint_events::ErrorEvent>("error"_s, false, false, "sent by the root"_s));
    // Nobody prevents this one: it is reported.
    f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("unhandled"_s)).p));
  } else if (t == "ioError") {
    imports::trace(f, "ioError"_s, f.get(event, "errorID"_n));
  }
}

namespace {

// An uncaught error's message, or the text of an error event nobody heard.
pc::Value uncaughtText(pc::Frame& f, Event event) {
  // The event's "error" can be either kind. An ErrorEvent keeps its words in "text", an Error in
  // "message", so the class is tested before either is read.
  pc::Value error = f.get(event, "error"_n);
  if (f.is<api::glint_events::ErrorEvent>(error)) return f.get(error, "text"_n);
  return f.get(error, "message"_n);
}

}  // namespace

// One listener for three registrations: capture and plain on the root's loader info, and one on
// the Loader. The level is found by comparing currentTarget, and anything else would be traced as
// "other". Each call leaves a line with the phase and the message.
void InfoDoc_onUncaught(pc::FrameOf<InfoDoc>& f, NN<InfoDoc> self, Event event) {
  pc::Value current = f.get(event, "currentTarget"_n);
  pc::Value root = f.get(self, "loaderInfo"_n);
  pc::StrLit where = f.strictEquals(current, root)                       ? "root"_s
                     : f.strictEquals(current, pc::Value::ofObject(_loader(self).p)) ? "loader"_s
                                                                                    : "other"_s;
  pc::Value message = uncaughtText(f, event);
  imports::trace(f, "uncaught at"_s, where, f.get(event, "eventPhase"_n), message,
                 f.strictEquals(f.get(event, "target"_n), root));
  // Only the error whose message is exactly "handled", the one Thrower_onComplete throws, is
  // prevented, and only at the root, the outermost level. "unhandled" from InfoDoc_onEvent does
  // not match and keeps its default action. Changing the word in one place needs the same change
  // in the other.
  if (f.strictEquals(current, root) && tq::utf8Text(f.toString(message)) == "handled")
    f.call(event, "preventDefault"_n);
}

// The content of thrower.qpv. It listens to its own loader info, for "complete" to throw from and
// for uncaught errors to see its own level of the chain. The last traced value tells whether the
// loader info still has no content while the constructor runs.
void Thrower_ctor(pc::FrameOf<Thrower>& f, NN<Thrower> self) {
  f.superConstruct<Sprite>(self);
  NN<Graphics> g(self.graphics().p);
  g.beginFill(0x20A020u, 1.0);
  g.drawRect(0.0, 0.0, 30.0, 30.0);
  g.endFill();
  pc::Value info = f.get(self, "loaderInfo"_n);
  f.call(info, "addEventListener"_n, "complete"_s, f.get(self, "onComplete"_n));
  f.call(f.get(info, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, f.get(self, "onUncaught"_n));
  imports::trace(f, "thrower constructed"_s, f.get(info, "url"_n),
                 f.strictEquals(f.get(info, "content"_n), pc::Value::null()));
}

// Throws out of an event listener with no catch around it, which makes the error an uncaught one
// of this movie. The text is what InfoDoc_onUncaught looks for.
void Thrower_onComplete(pc::FrameOf<Thrower>& f, NN<Thrower> self, Event event) {
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("handled"_s)).p));
}

// The innermost listener of the three levels. It does not prevent the error, so the levels outside
// decide what becomes of it.
void Thrower_onUncaught(pc::FrameOf<Thrower>& f, NN<Thrower> self, Event event) {
  imports::trace(f, "thrower heard"_s, f.get(event, "eventPhase"_n), uncaughtText(f, event),
                 f.strictEquals(f.get(event, "currentTarget"_n), f.get(self, "loaderInfo"_n)));
}

// --- DomainDoc -------------------------------------------------------------------

void DomainDoc_ctor(pc::FrameOf<DomainDoc>& f, NN<DomainDoc> self) {
  f.superConstruct<Sprite>(self);
  self.next();
}

// One load per step, each into another kind of domain: 0 a child of the document's own, 1 a new
// one given no parent, 2 the document's own, 3 a new one again but with child.qpv. The call after
// these makes an object of the class step 2 left behind, and ends.
void DomainDoc_next(pc::FrameOf<DomainDoc>& f, NN<DomainDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  pc::Value domainClass = f.getDefinition("glint.system::ApplicationDomain"_n);
  pc::Value current = f.get(domainClass, "currentDomain"_n);
  pc::Value domain;
  pc::StrLit url = "peer.qpv"_s;
  if (step == 0) {
    domain = f.construct(domainClass, current);
  } else if (step == 1) {
    domain = f.construct(domainClass);
  } else if (step == 2) {
    domain = current;
  } else if (step == 3) {
    domain = f.construct(domainClass);
    url = "child.qpv"_s;
  } else {
    // The unloaded content's class stays in the document's domain and
    // still makes working objects: its code runs, its drawing shows.
    f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
    // The class is asked for with a dot before its name here and with "::" in the line below; both
    // mean the same class. It can be found because step 2 loaded peer.qpv into the document's own
    // domain, so that step must have run before.
    pc::Value peer = imports::glint_utils::getDefinitionByName(f, f.str("tq.loaderpeer.Peer"_s));
    pc::Value made = f.construct(peer);
    f.call(self, "addChild"_n, made);
    imports::trace(f, "peer after unload"_s, f.call(current, "hasDefinition"_n, "tq.loaderpeer::Peer"_s),
                   f.strictEquals(f.get(made, "constructor"_n), peer), f.get(made, "width"_n),
                   f.strictEquals(f.get(made, "stage"_n), f.get(self, "stage"_n)));
    imports::trace(f, "domains done"_s);
    return;
  }
  // Kept before the load starts, as "init" compares the content's domain with it.
  set__domain(self, domain);
  // A collection between the loads: the domains chosen and loaded into
  // stay with their movies.
  f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"init"_s, "complete"_s, "ioError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  imports::trace(f, "load into"_s, url, step);
  // The Loader is held in a local only until it is added to the document below; a collection runs
  // in between, while its load is under way.
  f.call(l, "load"_n, f.construct<URLRequest>(url),
         f.construct(f.getDefinition("glint.system::LoaderContext"_n), false, domain));
  f.call(f.getDefinition("glint.system::System"_n), "gc"_n);
  // Each content gets its own place: steps 0 to 3 stand at x 0, 30, 60 and 90.
  f.set(l, "x"_n, 30.0 * step);
  self.addChild(l);
}

// "init" describes the domain the content got; "complete" unloads where needed and starts the next
// step. Any other event is traced with its error number and does not move the steps on.
void DomainDoc_onEvent(pc::FrameOf<DomainDoc>& f, NN<DomainDoc> self, Event event) {
  namespace utils = imports::glint_utils;
  pc::Value info = f.get(event, "target"_n);
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "complete") {
    // _step is one ahead of the running step, so 3 means step 2, the load into the document's own
    // domain. The unload goes before next, and next runs a collection, so the class has to outlive
    // both the content and that collection.
    if (_step(self) == 3) {
      // What went into the document's own domain leaves for good; its
      // classes stay there.
      f.call(f.get(info, "loader"_n), "unloadAndStop"_n);
      imports::trace(f, "unloaded"_s, f.get(info, "content"_n),
                     f.call(f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n),
                            "hasDefinition"_n, "tq.loaderpeer::Peer"_s));
    }
    self.next();
    return;
  }
  if (t != "init") {
    imports::trace(f, "domains"_s, f.get(event, "type"_n), f.get(event, "errorID"_n));
    return;
  }
  pc::Value current = f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n);
  pc::Value domain = f.get(info, "applicationDomain"_n);
  pc::Value content = f.get(info, "content"_n);
  pc::Value made = f.get(content, "constructor"_n);
  // The class to look for is chosen by what the domain defines and not by the URL. A domain that
  // has Peer belongs to a peer.qpv load; otherwise Child is looked for, as in step 3, whose new
  // domain does not take in what the document's own holds.
  const bool peer = f.toBoolean(f.call(domain, "hasDefinition"_n, "tq.loaderpeer::Peer"_s));
  pc::StrLit own = peer ? "tq.loaderpeer::Peer"_s : "tq.loaderdoc::Child"_s;
  // The content's domain: the one given, defining the content's class
  // (the class its content was made from) among its names, and whether it
  // lists as many names as the document's own domain.
  pc::Value names = f.call(domain, "getQualifiedDefinitionNames"_n);
  pc::Value ownNames = f.call(current, "getQualifiedDefinitionNames"_n);
  imports::trace(f, "domain of content"_s, f.strictEquals(domain, _domain(self)),
                 f.call(domain, "hasDefinition"_n, own), f.strictEquals(f.call(domain, "getDefinition"_n, own), made),
                 f.toNumber(f.call(names, "indexOf"_n, own)) >= 0,
                 f.strictEquals(f.get(names, "length"_n), f.get(ownNames, "length"_n)));
  // The document's own domain: whether it now defines the content's
  // class, and whether its lookup by name finds the content's own.
  pc::Value found = f.tryCatch([&] { return utils::getDefinitionByName(f, f.str(own)); },
                               pc::on<builtin::Error>([&](NN<builtin::Error>) { return pc::Value::null(); }));
  imports::trace(f, "own domain"_s, f.call(current, "hasDefinition"_n, "tq.loaderpeer::Peer"_s),
                 f.strictEquals(found, made));
}

// --- ContextDoc ------------------------------------------------------------------

void ContextDoc_ctor(pc::FrameOf<ContextDoc>& f, NN<ContextDoc> self) {
  f.superConstruct<Sprite>(self);
  self.next();
}

// Two loads, each with a context that sets one thing. Step 0 gives parameters of its own to a URL
// that also has a query, with "p" in the object and "q" in the URL, so the trace shows which of
// them the content gets. Step 1 asks for an image to be decoded on load.
void ContextDoc_next(pc::FrameOf<ContextDoc>& f, NN<ContextDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  if (step > 1) {
    imports::trace(f, "contexts done"_s);
    return;
  }
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"open"_s, "init"_s, "complete"_s, "ioError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  pc::Value context = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
  if (step == 0) {
    pc::Value given = f.construct(f.getDefinition("Object"_n));
    f.set(given, "p"_n, "given"_s);
    f.set(context, "parameters"_n, given);
    // Both sources use different names, so neither can hide the other: a missing "q" means that
    // the query was dropped, not overwritten.
    f.call(l, "load"_n, f.construct<URLRequest>("child.qpv?q=url"_s), context);
  } else {
    f.set(context, "imageDecodingPolicy"_n, "onLoad"_s);
    f.call(l, "load"_n, f.construct<URLRequest>("pic.png"_s), context);
  }
  self.addChild(l);
}

// Each event is traced with the Loader's content at that moment, so the lines show at which event
// the content first appears. _step 1 at "init" is the movie of step 0; the other "init" is the
// image.
void ContextDoc_onEvent(pc::FrameOf<ContextDoc>& f, NN<ContextDoc> self, Event event) {
  pc::Value info = f.get(event, "target"_n);
  pc::Value type = f.get(event, "type"_n);
  pc::Value content = f.get(_loader(self), "content"_n);
  imports::trace(f, type, content);
  const std::string t = tq::utf8Text(f.toString(type));
  if (t == "init" && _step(self) == 1) {
    pc::Value p = f.get(info, "parameters"_n);
    imports::trace(f, "parameters"_s, f.get(p, "p"_n), f.get(p, "q"_n));
  } else if (t == "init") {
    // Decoded before "init": the Bitmap's pixels are there.
    pc::Value data = f.get(content, "bitmapData"_n);
    // The size and a pixel are read at once, in the "init" listener itself. Waiting for "complete"
    // would not show whether the pixels were there in time.
    imports::trace(f, "decoded"_s, f.get(data, "width"_n), f.call(data, "getPixel32"_n, int32_t(3), int32_t(3)));
  } else if (t == "complete" || t == "ioError") {
    self.next();
  }
}

// --- ReloadDoc -------------------------------------------------------------------

void ReloadDoc_ctor(pc::FrameOf<ReloadDoc>& f, NN<ReloadDoc> self) {
  f.superConstruct<Sprite>(self);
  self.next();
}

// Loads one file twice in a row and then another twice: steps 0 and 1 take once.qpv, 2 and 3
// twice.qpv. All four go into the document's own domain, so the second load of a pair meets
// whatever names the first one defined there.
void ReloadDoc_next(pc::FrameOf<ReloadDoc>& f, NN<ReloadDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  if (step >= 4) {
    imports::trace(f, "reloads done"_s);
    return;
  }
  const pc::StrLit url = step < 2 ? "once.qpv"_s : "twice.qpv"_s;
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"init"_s, "complete"_s, "ioError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  imports::trace(f, "reload"_s, url);
  pc::Value current = f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n);
  // The context names the current domain outright, because the test is about loading again into a
  // domain already in use.
  f.call(l, "load"_n, f.construct<URLRequest>(url),
         f.construct(f.getDefinition("glint.system::LoaderContext"_n), false, current));
}

// "init" is traced and does not advance. "complete" and "ioError" both do, so a second load that
// fails is followed by the next pair all the same.
void ReloadDoc_onEvent(pc::FrameOf<ReloadDoc>& f, NN<ReloadDoc> self, Event event) {
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "init") {
    imports::trace(f, "init"_s);
    return;
  }
  if (t == "ioError") imports::trace(f, "ioError"_s, f.get(event, "errorID"_n), f.get(event, "text"_n));
  else imports::trace(f, "complete"_s);
  self.next();
}

// --- NamedDoc ---------------------------------------------------------------------

void NamedDoc_ctor(pc::FrameOf<NamedDoc>& f, NN<NamedDoc> self) {
  f.superConstruct<Sprite>(self);
  self.next();
}

// Three files one after the other, each in a new Loader on the stage. _loader is set before the
// load, since the listener reads the content through it and not through the event.
void NamedDoc_next(pc::FrameOf<NamedDoc>& f, NN<NamedDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  if (step >= 3) {
    imports::trace(f, "named done"_s);
    return;
  }
  const pc::StrLit url = step == 0 ? "named.qpv"_s : step == 1 ? "namedcut.qpv"_s : "clash.qpv"_s;
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  self.addChild(l);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"complete"_s, "ioError"_s}) f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  imports::trace(f, "load"_s, url);
  f.call(l, "load"_n, f.construct<URLRequest>(url));
}

// The content's named children as its properties: each the child of
// that name, the one content object the Loader hands out.
void NamedDoc_onEvent(pc::FrameOf<NamedDoc>& f, NN<NamedDoc> self, Event event) {
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "ioError") {
    imports::trace(f, "ioError"_s, f.get(event, "errorID"_n));
  } else {
    pc::Value content = f.get(_loader(self), "content"_n);
    // Named children are read as plain properties of the content and compared with what
    // getChildByName gives. Both ways must lead to the same object, not to two objects for one
    // child.
    pc::Value box = f.get(content, "box"_n);
    pc::Value holder = f.get(content, "holder"_n);
    imports::trace(f, "content"_s, content, f.strictEquals(content, f.get(_loader(self), "content"_n)), box,
                   f.strictEquals(box, f.call(content, "getChildByName"_n, "box"_s)), holder,
                   f.strictEquals(holder, f.call(content, "getChildByName"_n, "holder"_s)));
    // Only content that has a child named "holder" gets this line; reading "inner" from null or
    // undefined would throw and keep next from being called.
    if (!holder.isNullOrUndefined())
      imports::trace(f, "holder"_s, f.get(holder, "inner"_n),
                     f.strictEquals(f.get(holder, "inner"_n), f.call(holder, "getChildByName"_n, "inner"_s)));
    // A child may carry the name of a property the content already has. For one named "parent",
    // the property must still give the Loader, while the child is found by getChildByName.
    pc::Value clash = f.call(content, "getChildByName"_n, "parent"_s);
    if (!clash.isNullOrUndefined())
      imports::trace(f, "clash"_s, clash, f.strictEquals(f.get(content, "parent"_n), pc::Value::ofObject(_loader(self).p)));
  }
  self.next();
}

// --- RedirectDoc -----------------------------------------------------------------

void RedirectDoc_ctor(pc::FrameOf<RedirectDoc>& f, NN<RedirectDoc> self) {
  f.superConstruct<Sprite>(self);
  self.next();
}

// Six requests, most of them sent through the server's jump address, which is given the real
// target in its query. The targets lie on another host, in a local file or on the same host; step
// 4 asks for a path under tls directly. Each ends in one event that calls next.
void RedirectDoc_next(pc::FrameOf<RedirectDoc>& f, NN<RedirectDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  if (step >= 6) {
    imports::trace(f, "redirects done"_s);
    return;
  }
  // Its own URL is http://127.0.0.1:PORT/redirect.qpv.
  const std::string own = tq::utf8Text(f.toString(f.get(f.get(self, "loaderInfo"_n), "url"_n)));
  // Cuts behind the last slash and keeps it: a URL ending in "/redirect.qpv" becomes one ending in
  // "/", so names can be added directly.
  const std::string base = own.substr(0, own.rfind('/') + 1);
  std::string other = base;
  // The document has to be served from the very address searched for. If it is not found, find
  // gives npos and replace throws std::out_of_range. The port behind the address is left as it is,
  // so both hosts mean the same server.
  other.replace(other.find("127.0.0.1"), 9, "127.0.0.2");
  // Indexed by step, so the order is that of the steps. The fifth entry is not used, since step 4
  // builds its URL another way, but it keeps the last one at index 5.
  const std::string targets[] = {other + "plain.qpv", "file:///etc/hostname", base + "child.qpv", other + "plain.qpv",
                                 "", other + "pic.png"};
  // The header goes with two of the jumps, step 0 to the other host and step 2 to the same one, so
  // that a header's effect on a redirect can be compared between the two.
  const bool withHeader = step == 0 || step == 2;
  const std::string url = step == 4 ? base + "tls/child.qpv" : base + "jump?to=" + targets[step];
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"httpStatus"_s, "complete"_s, "ioError"_s, "securityError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  NN<URLRequest> request = f.construct<URLRequest>(f.core()->newStringUTF8(url.c_str()));
  if (withHeader) {
    NN<builtin::Array> headers = f.construct<builtin::Array>();
    f.call(headers, "push"_n, f.construct(f.getDefinition("glint.net::URLRequestHeader"_n), "X-Tq-Test"_s, "1"_s));
    f.set(request, "requestHeaders"_n, headers);
  }
  imports::trace(f, "redirect"_s, step, withHeader);
  f.call(l, "load"_n, request);
}

// "httpStatus" and the certificate's security error leave a line and return. All other events end
// the step and call next, so a step must bring exactly one of them.
void RedirectDoc_onEvent(pc::FrameOf<RedirectDoc>& f, NN<RedirectDoc> self, Event event) {
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "httpStatus") {
    imports::trace(f, "httpStatus"_s, f.get(event, "status"_n), f.get(event, "redirected"_n));
    return;
  }
  if (t == "securityError" && f.toNumber(f.get(event, "errorID"_n)) == 2128) {
    // The load's own failure follows.
    imports::trace(f, "certificate"_s, f.get(event, "errorID"_n), f.get(event, "text"_n), f.get(event, "cancelable"_n));
    return;
  }
  if (t == "complete") {
    pc::Value info = f.get(event, "target"_n);
    imports::trace(f, "complete"_s, f.get(info, "url"_n), f.get(info, "isURLInaccessible"_n));
    // Another domain's image its own URL redirected to: not the loading
    // code's to read.
    if (_step(self) == 6) tracedLoad(f, "redirected picture"_s, [&] { f.get(f.get(info, "loader"_n), "content"_n); });
  } else {
    imports::trace(f, f.get(event, "type"_n), f.get(event, "errorID"_n), f.get(event, "text"_n));
  }
  // A refused load's transfer fails later: no second event may follow
  // the next load's start.
  self.next();
}

// --- SecurityDoc and Courier ---------------------------------------------------------

String* Greeter_greet(pc::FrameOf<Greeter>& f, NN<Greeter> self, String* who) {
  const std::string text = "hello " + tq::utf8Text(who) + " from " + tq::utf8Text(self.name());
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

// Describes the object as it arrives on this side, then changes it and gives the same one back.
// With n 1 sent, the line shows 1 and the caller gets 99 in what comes back; its own object shows
// whether the change went through to it.
pc::Value Greeter_echo(pc::FrameOf<Greeter>& f, NN<Greeter> self, pc::Value value) {
  // A cycle arrives as a cycle of copies.
  pc::Value list = f.get(value, "list"_n);
  imports::trace(f, "echo"_s, self.name(), f.get(value, "n"_n), f.get(list, "length"_n),
                 f.strictEquals(f.get(value, "self"_n), value), f.strictEquals(f.get(list, "2"_n), value));
  f.set(value, "n"_n, 99);
  return value;
}

// Throws an Error with an additional "code" property, so the other side can show that more than
// the message came across.
void Greeter_fail(pc::FrameOf<Greeter>& f, NN<Greeter> self) {
  NN<builtin::Error> e = f.construct<builtin::Error>(f.str("refused"_s));
  f.set(e, "code"_n, "G1"_s);
  f.throwValue(pc::Value::ofObject(e.p));
}

// A getter that throws by way of fail. The return after it is there for the return type and is not
// reached.
pc::Value Greeter_get_broken(pc::FrameOf<Greeter>& f, NN<Greeter> self) {
  self.fail();
  return pc::Value::null();
}

namespace {

// Makes a bridge object with a name, by which a trace line tells whose bridge was read.
NN<Greeter> greeter(pc::Frame& f, pc::StrLit name) {
  NN<Greeter> g = f.construct<Greeter>();
  g.set_name(f.str(name));
  return g;
}

// What one side sees of the other's bridge: its name, a greeting, a write
// and a delete that change nothing.
void traceBridge(pc::Frame& f, pc::StrLit what, pc::Value bridge, pc::StrLit who) {
  // All of it is one body, so the first refusal ends this side's check with a single "caught"
  // line. The name and greeting are fetched before the write, and the name is read again after the
  // write and the delete: the same name twice means neither had an effect.
  tracedLoad(f, what, [&] {
    pc::Value name = f.get(bridge, "name"_n);
    pc::Value greeting = f.call(bridge, "greet"_n, who);
    f.set(bridge, "name"_n, "changed"_s);
    const bool deleted = f.deleteProperty(bridge, pc::Value::of(f.str("name"_s)));
    imports::trace(f, what, name, greeting, f.get(bridge, "name"_n), deleted);
    // A method read crosses as a bridge function of the reader's own.
    pc::Value method = f.get(bridge, "greet"_n);
    // Called with null as its this, the method still has to greet in the bridge's name. The
    // comparison reads it a second time, to see whether each read gives the same function.
    imports::trace(f, what, "method"_s, f.call(method, "call"_n, pc::Value::null(), who),
                   f.strictEquals(method, f.get(bridge, "greet"_n)));
  });
}

}  // namespace

// The content of courier.qpv, and the child's half of the bridge test. Everything happens during
// construction, so the parent's bridge must be in place before the load starts, which
// SecurityDoc_ctor sees to. The parent looks at the bridge set here later, at "complete".
void Courier_ctor(pc::FrameOf<Courier>& f, NN<Courier> self) {
  f.superConstruct<Sprite>(self);
  pc::Value info = f.get(self, "loaderInfo"_n);
  tracedLoad(f, "courier loader"_s, [&] { imports::trace(f, "courier loader"_s, f.get(info, "loader"_n)); });
  // Its own bridge it reads as it is; the parent's through a stand-in.
  f.set(info, "childSandboxBridge"_n, greeter(f, "courier"_s));
  imports::trace(f, "courier own bridge"_s, f.get(f.get(info, "childSandboxBridge"_n), "name"_n));
  traceBridge(f, "courier sees parent"_s, f.get(info, "parentSandboxBridge"_n), "courier"_s);
  // The parent's bridge is the parent's to set. Trying it from this side is traced, and it comes
  // after the bridge was read, so it cannot disturb that check.
  tracedLoad(f, "courier sets parent"_s, [&] { f.set(info, "parentSandboxBridge"_n, greeter(f, "nobody"_s)); });
  // What crosses is a copy: the parent's change stays on its side, and
  // its error arrives as an Error of the courier's with its code.
  tracedLoad(f, "courier copies"_s, [&] {
    pc::Value bridge = f.get(info, "parentSandboxBridge"_n);
    // Built up to n 1 and a list of three: 1, 2 and the object itself, which is also its own
    // "self". Index 2 of the list and "self" must both lead back to the object after the crossing,
    // which a copy that does not keep track of what it has met could not do.
    pc::Value sent = f.construct(f.getDefinition("Object"_n));
    f.set(sent, "n"_n, 1);
    NN<builtin::Array> list = f.construct<builtin::Array>();
    f.call(list, "push"_n, 1);
    f.call(list, "push"_n, 2);
    f.set(sent, "list"_n, list);
    // Cycles through a property and through an array.
    f.set(sent, "self"_n, sent);
    f.call(list, "push"_n, sent);
    pc::Value back = f.call(bridge, "echo"_n, sent);
    pc::Value backList = f.get(back, "list"_n);
    // Compares what came back with what was sent: n should still be 1 in the sent object and 99 in
    // the other, with the cycles closed inside the copy and not leading to the original.
    imports::trace(f, "courier copies"_s, f.strictEquals(back, sent), f.get(sent, "n"_n), f.get(back, "n"_n),
                   f.get(backList, "length"_n), f.strictEquals(f.get(back, "self"_n), back),
                   f.strictEquals(f.get(backList, "2"_n), back));
    // Each failing call has a handler of its own, inside the outer one, so the getter is still
    // tried after the method has thrown.
    f.tryCatch([&] { f.call(bridge, "fail"_n); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) {
                 imports::trace(f, "courier caught"_s, f.get(e, "code"_n));
               }));
    f.tryCatch([&] { f.get(bridge, "broken"_n); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) {
                 imports::trace(f, "courier caught getter"_s, f.get(e, "code"_n));
               }));
  });
  // The event goes through sharedEvents, which both sides can reach, and carries this movie's
  // security domain. SecurityDoc_onCourier hears it under the type "courier" and tries to load
  // with that domain.
  NN<DomainEvent> e = f.construct<DomainEvent>("courier"_s);
  f.set(e, "domain"_n, f.get(f.getDefinition("glint.system::SecurityDomain"_n), "currentDomain"_n));
  f.call(f.get(info, "sharedEvents"_n), "dispatchEvent"_n, e);
}

// The parent's half: sets its bridge and its listeners first and loads the courier last. A bridge
// set after the load could be missed by the courier's constructor, and so could the event it
// sends.
void SecurityDoc_ctor(pc::FrameOf<SecurityDoc>& f, NN<SecurityDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  f.set(info, "parentSandboxBridge"_n, greeter(f, "parent"_s));
  f.call(f.get(info, "sharedEvents"_n), "addEventListener"_n, "courier"_s, f.get(self, "onCourier"_n));
  f.call(info, "addEventListener"_n, "complete"_s, f.get(self, "onEvent"_n));
  // The same server under another address: another domain.
  pc::Value own = f.get(f.get(self, "loaderInfo"_n), "url"_n);
  // Made from the document's own URL by two replacements, the host and then the file name. It
  // relies on the document being named sec.qpv; SecurityDoc_loadPicture makes its URL the same
  // way.
  pc::Value other = f.call(f.call(own, "replace"_n, "127.0.0.1"_s, "127.0.0.2"_s), "replace"_n, "sec.qpv"_s,
                           "courier.qpv"_s);
  f.call(l, "load"_n, f.construct<URLRequest>(f.toString(other)));
  self.addChild(l);
}

// Gets the courier's security domain from the event and compares it with its own. Then twin.qpv is
// loaded twice through one Loader, first with the foreign domain and then with its own, each
// attempt in its own tracedLoad so a refusal of the first leaves the second to run.
void SecurityDoc_onCourier(pc::FrameOf<SecurityDoc>& f, NN<SecurityDoc> self, Event event) {
  pc::Value foreign = f.get(event, "domain"_n);
  pc::Value own = f.get(f.getDefinition("glint.system::SecurityDomain"_n), "currentDomain"_n);
  imports::trace(f, "courier"_s, f.strictEquals(foreign, own), f.strictEquals(foreign, pc::Value::null()));
  NN<Loader> l = f.construct<Loader>();
  f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onEvent"_n));
  pc::Value contextClass = f.getDefinition("glint.system::LoaderContext"_n);
  pc::Value current = f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n);
  tracedLoad(f, "foreign security domain"_s, [&] {
    f.call(l, "load"_n, f.construct<URLRequest>("twin.qpv"_s), f.construct(contextClass, false, current, foreign));
  });
  tracedLoad(f, "own security domain"_s, [&] {
    f.call(l, "load"_n, f.construct<URLRequest>("twin.qpv"_s), f.construct(contextClass, false, current, own));
    // Stands after the load in the same body, so the line "started" appears only if the call did
    // not throw.
    imports::trace(f, "own security domain"_s, "started"_s);
  });
}

// Hears "complete" for both the courier and the twin and tells them apart by the file name in the
// URL. The courier's end checks the bridge from the parent's side; the twin's end starts the
// pictures.
void SecurityDoc_onEvent(pc::FrameOf<SecurityDoc>& f, NN<SecurityDoc> self, Event event) {
  pc::Value info = f.get(event, "target"_n);
  pc::Value url = f.get(info, "url"_n);
  imports::trace(f, "event"_s, f.get(event, "type"_n), url);
  if (tq::utf8Text(f.toString(url)).find("courier.qpv") != std::string::npos) {
    traceBridge(f, "parent sees courier"_s, f.get(info, "childSandboxBridge"_n), "parent"_s);
    imports::trace(f, "parent own bridge"_s, f.get(f.get(info, "parentSandboxBridge"_n), "name"_n));
    tracedLoad(f, "parent sets child"_s, [&] { f.set(info, "childSandboxBridge"_n, greeter(f, "nobody"_s)); });
  }
  // After the twin, the pictures.
  if (tq::utf8Text(f.toString(url)).find("twin.qpv") != std::string::npos) self.loadPicture();
}

// Loads the same picture from the other host twice: first with the context's policy check off (n
// 0), then with it on (n 1). The third call ends the list. The count goes up before the load, so
// SecurityDoc_onPicture sees 1 for the plain picture and 2 for the checked one.
void SecurityDoc_loadPicture(pc::FrameOf<SecurityDoc>& f, NN<SecurityDoc> self) {
  const int32_t n = _pictures(self);
  set__pictures(self, n + 1);
  if (n >= 2) {
    imports::trace(f, "pictures done"_s);
    return;
  }
  NN<Loader> l = f.construct<Loader>();
  f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onPicture"_n));
  pc::Value own = f.get(f.get(self, "loaderInfo"_n), "url"_n);
  pc::Value other = f.call(f.call(own, "replace"_n, "127.0.0.1"_s, "127.0.0.2"_s), "replace"_n, "sec.qpv"_s, "pic.png"_s);
  f.call(l, "load"_n, f.construct<URLRequest>(f.toString(other)),
         f.construct(f.getDefinition("glint.system::LoaderContext"_n), n == 1));
}

// Tries three ways to the picture's data: the content, drawing the Loader into a bitmap, and the
// loader info's bytes. Content and drawing each have their own tracedLoad, so a refusal of one
// does not hide the answer of the other.
void SecurityDoc_onPicture(pc::FrameOf<SecurityDoc>& f, NN<SecurityDoc> self, Event event) {
  pc::Value info = f.get(event, "target"_n);
  pc::StrLit what = _pictures(self) == 1 ? "plain picture"_s : "checked picture"_s;
  tracedLoad(f, what, [&] { imports::trace(f, what, f.get(f.get(info, "loader"_n), "content"_n)); });
  pc::Value into = f.construct(f.getDefinition("glint.display::BitmapData"_n), int32_t(4), int32_t(4));
  tracedLoad(f, what, [&] {
    f.call(into, "draw"_n, f.get(info, "loader"_n));
    // The pixel is written in base 16, so its alpha and colour parts can be read from the line.
    imports::trace(f, what, "drawn"_s, f.call(f.call(into, "getPixel32"_n, int32_t(1), int32_t(1)), "toString"_n, int32_t(16)));
  });
  // Drawn off the stage above; now shown at the stage's origin.
  if (_pictures(self) == 2) self.addChild(f.coerce<Loader>(f.get(info, "loader"_n)));
  pc::Value bytes = f.get(info, "bytes"_n);
  // Null is traced as it is, since it has no length. Otherwise only the fact that there are bytes
  // is traced and not their number.
  if (f.strictEquals(bytes, pc::Value::null()))
    imports::trace(f, what, "bytes"_s, bytes);
  else
    imports::trace(f, what, "bytes"_s, f.toNumber(f.get(bytes, "length"_n)) > 0);
  // Last, because the count this listener reads to name the picture changes in it.
  self.loadPicture();
}

// --- FieldsDoc ---------------------------------------------------------------------

void FieldsDoc_ctor(pc::FrameOf<FieldsDoc>& f, NN<FieldsDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  f.set(l, "y"_n, int32_t(50));
  self.addChild(l);
  f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onComplete"_n));
  f.call(l, "load"_n, f.construct<URLRequest>("fields.qpv"_s));
}

void FieldsDoc_onComplete(pc::FrameOf<FieldsDoc>& f, NN<FieldsDoc> self, Event) {
  pc::Value content = f.get(_loader(self), "content"_n);
  imports::trace(f, "content"_s, content, f.get(content, "numChildren"_n));
  // Relies on the order of the children in fields.qpv: a text field at 0 and a sprite at 1, whose
  // own child 0 is a field again. It shows that text is found at the top level and one level down.
  pc::Value field = f.call(content, "getChildAt"_n, int32_t(0));
  imports::trace(f, "root field"_s, field, f.get(field, "text"_n));
  pc::Value sprite = f.call(content, "getChildAt"_n, int32_t(1));
  pc::Value inner = f.call(sprite, "getChildAt"_n, int32_t(0));
  imports::trace(f, "sprite field"_s, sprite, inner, f.get(inner, "text"_n));
}

// --- StopDoc and StopChild ------------------------------------------------------------

void StopChild_ctor(pc::FrameOf<StopChild>& f, NN<StopChild> self) {
  f.superConstruct<Sprite>(self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  // On the stage already when the content is built under a shown Loader.
  if (pc::Value stage = f.get(self, "stage"_n); !stage.isNull())
    f.call(stage, "addEventListener"_n, "enterFrame"_s, f.get(self, "onStageFrame"_n));
  else
    self.addEventListener(f.str("addedToStage"_s), pc::ObjectHandle{f.get(self, "onAdded"_n).object()});
  NN<Timer> timer = f.construct<Timer>(10.0);
  timer.addEventListener(f.str("timer"_s), pc::ObjectHandle{f.get(self, "onTick"_n).object()});
  timer.start();
  // Timer and sound are kept in fields, so they stay reachable for as long as the content does.
  set__timer(self, pc::Value::ofObject(timer.p));
  pc::Value sound = f.construct(f.getDefinition("glint.media::Sound"_n));
  f.call(sound, "addEventListener"_n, "sampleData"_s, f.get(self, "onSampleData"_n));
  f.call(sound, "play"_n);
  set__sound(self, sound);
}

// Counts the request and answers it with 2 * 2048 = 4096 zeros, a block of silence.
void StopChild_onSampleData(pc::FrameOf<StopChild>& f, NN<StopChild> self, Event event) {
  set__samples(self, _samples(self) + 1);
  pc::Value data = f.get(event, "data"_n);
  for (int32_t i = 0; i < 2 * 2048; ++i) f.call(data, "writeFloat"_n, 0.0);
}

void StopChild_onFrame(pc::FrameOf<StopChild>&, NN<StopChild> self, Event) { set__frames(self, _frames(self) + 1); }

// The stage can be read now that the object has been added. The listener goes on the stage and not
// on this object, so its count can differ from that of the object's own frames.
void StopChild_onAdded(pc::FrameOf<StopChild>& f, NN<StopChild> self, Event) {
  f.call(f.get(self, "stage"_n), "addEventListener"_n, "enterFrame"_s, f.get(self, "onStageFrame"_n));
}

void StopChild_onStageFrame(pc::FrameOf<StopChild>&, NN<StopChild> self, Event) {
  set__stageFrames(self, _stageFrames(self) + 1);
}

void StopChild_onTick(pc::FrameOf<StopChild>&, NN<StopChild> self, Event) { set__ticks(self, _ticks(self) + 1); }

// The document's frame listener is added before the load, so it comes ahead of any listener the
// content adds later. The counts it reads are then those from before the content's turn in the
// same frame.
void StopDoc_ctor(pc::FrameOf<StopDoc>& f, NN<StopDoc> self) {
  f.superConstruct<Sprite>(self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  self.load();
}

// Runs once per round with a new Loader: round 0 ends in unload, round 1 in unloadAndStop. The
// content gets in by way of StopDoc_onComplete.
void StopDoc_load(pc::FrameOf<StopDoc>& f, NN<StopDoc> self) {
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  self.addChild(l);
  f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onComplete"_n));
  f.call(l, "load"_n, f.construct<URLRequest>("stopchild.qpv"_s));
}

void StopDoc_onComplete(pc::FrameOf<StopDoc>& f, NN<StopDoc> self, Event) {
  // This reference keeps the content's object at hand after it has been unloaded, which the later
  // reading of its counters needs. It also tells StopDoc_onFrame to begin.
  set__child(self, f.get(_loader(self), "content"_n));
  set__wait(self, 3);
  // Aliases on this side: one for the class the content binds to its
  // binary-data character, one for a class it binds nothing to.
  pc::Value domain = f.get(f.get(_loader(self), "contentLoaderInfo"_n), "applicationDomain"_n);
  // Both aliases are registered on the document's side. The first names a class taken from the
  // content's domain, the second one of the document's own, so the later reads show what an unload
  // does to each.
  const pc::Value alias = f.getDefinition("glint.net::registerClassAlias"_n);
  f.callValue(alias, pc::Value::null(), "stop.bytes"_s, f.call(domain, "getDefinition"_n, "tq.loaderdoc.ChildBytes"_s));
  f.callValue(alias, pc::Value::null(), "stop.plain"_s, f.getDefinition("tq.loaderdoc::Greeter"_n));
}

// Three frames after "complete" the content is unloaded from this
// listener, which the frame broadcast reaches before the content's own:
// the counts it reached then are kept, and four frames later what it
// counted since is traced (stopped content hears not even the rest of
// the broadcast that stopped it).
void StopDoc_onFrame(pc::FrameOf<StopDoc>& f, NN<StopDoc> self, Event) {
  pc::Value child = _child(self);
  // No content yet, or the round is over and the next load is still under way: the frames pass
  // without counting.
  if (child.isNull() || child.isUndefined()) return;
  // The count runs on below zero. From 3 it reaches 0 on the third frame, where the content is
  // unloaded, and -5 on the fifth frame after that, where the counters are compared. The frames
  // between return early.
  set__wait(self, _wait(self) - 1);
  if (_wait(self) > 0) return;
  const bool stopping = _step(self) == 1;
  // Read on this side through the kept object, before the unload in the same frame, so what is
  // stored below is the state just before it.
  const int32_t frames = int32_t(f.toNumber(f.get(child, "frames"_n)));
  const int32_t stageFrames = int32_t(f.toNumber(f.get(child, "stageFrames"_n)));
  const int32_t ticks = int32_t(f.toNumber(f.get(child, "ticks"_n)));
  const int32_t samples = int32_t(f.toNumber(f.get(child, "samples"_n)));
  if (_wait(self) == 0) {
    // True or false in place of the numbers, which vary from run to run. All four true means that
    // each source was really running, without which the later comparison would say nothing.
    imports::trace(f, "running"_s, frames > 0, stageFrames > 0, ticks > 0, samples > 0);
    f.call(_loader(self), stopping ? "unloadAndStop"_n : "unload"_n);
    set__frames(self, frames);
    set__stageFrames(self, stageFrames);
    set__ticks(self, ticks);
    set__samples(self, samples);
    return;
  }
  if (_wait(self) > -5) return;
  // A counter higher than the one kept has gone on since the unload. The traced values are those
  // four comparisons, in the order frames, stage frames, ticks and samples.
  imports::trace(f, stopping ? "after unloadAndStop"_s : "after unload"_s, frames > _frames(self),
                 stageFrames > _stageFrames(self), ticks > _ticks(self), samples > _samples(self));
  // What reading a serialized object of each alias makes (an Object when
  // the alias names no class).
  for (pc::StrLit name : {"stop.bytes"_s, "stop.plain"_s}) {
    pc::Value amf = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    // An object with its traits inline, no members, its class by alias.
    f.call(amf, "writeByte"_n, 0x0A);
    f.call(amf, "writeByte"_n, 0x03);
    // In this format the length is doubled and the low bit set, which marks a name written out in
    // place: "stop.bytes" has 10 characters and gives 21. One byte is enough up to 127, so a name
    // may have at most 63 characters here.
    f.call(amf, "writeByte"_n, int32_t(f.str(name)->length()) * 2 + 1);
    f.call(amf, "writeUTFBytes"_n, name);
    // Back to the start, as writing has left the position at the end and readObject reads from
    // where it stands.
    f.set(amf, "position"_n, 0);
    tracedLoad(f, "alias"_s, [&] {
      imports::trace(f, "alias"_s, name,
                     f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                 f.call(amf, "readObject"_n)));
    });
    // The class the alias names, asked for by name (1014 when none).
    tracedLoad(f, "by alias"_s, [&] {
      imports::trace(f, "by alias"_s, name,
                     f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                 f.callValue(f.getDefinition("glint.net::getClassByAlias"_n), pc::Value::null(), name)));
    });
  }
  // Ends the round: without the reference, the frame listener goes quiet until the next "complete"
  // sets a new one.
  set__child(self, pc::Value::null());
  set__step(self, _step(self) + 1);
  // After round 0 _step is 1 and the content is loaded again for unloadAndStop; after round 1 it
  // is 2 and the test ends.
  if (_step(self) < 2) self.load();
  else imports::trace(f, "stops done"_s);
}

// Loads broken, oversized and interrupted content one step at a time. The steps are driven by a
// countdown in HostileDoc_onFrame and not by the events themselves, so a load that reports nothing
// cannot hold up the list.
void HostileDoc_ctor(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  f.superConstruct<Sprite>(self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  self.next();
}

namespace {

// A new Loader on the stage, every event of its loader info heard.
NN<Loader> hostileLoader(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "httpStatus"_s, "init"_s, "complete"_s, "ioError"_s, "unload"_s,
                          "asyncError"_s, "securityError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  self.addChild(l);
  // From here this is the Loader in use; events of any earlier one are traced as "stray" by
  // HostileDoc_onEvent.
  set__loader(self, l);
  set__progress(self, 0);
  // The longest wait without a closing event: twelve frames, then the next step starts anyway.
  // "complete", "ioError" and "unload" shorten it to two.
  set__wait(self, 12);
  return l;
}

}  // namespace

// Clears away the step before and starts the next. Steps 0 to 2 load files, 3 and 4 altered bytes,
// 5 a flood of loads, and 6 to 10 loads that are unloaded from within one of their own events. The
// countdown is set by hostileLoader after the old content is unloaded, so an event from that
// unload cannot shorten the new step.
void HostileDoc_next(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  const int32_t step = _step(self);
  set__step(self, step + 1);
  set__unloadAt(self, f.str(""_s));
  // The content of the step before leaves the stage.
  if (_loader(self).p) f.call(_loader(self), "unload"_n);
  const pc::StrLit unloadAt[] = {"open"_s, "progress"_s, "init"_s, "complete"_s};
  if (step <= 2) {
    const pc::StrLit files[] = {"huge.png"_s, "huge.gif"_s, "noise.mp3"_s};
    NN<Loader> l = hostileLoader(f, self);
    imports::trace(f, "load"_s, files[step]);
    f.call(l, "load"_n, f.construct<URLRequest>(files[step]));
  } else if (step == 3 || step == 4) {
    pc::Value bytes = f.construct<tq_loaderdoc::ChildBytes>();
    if (step == 3) {
      // Cuts the movie down to its first byte, too little for a header.
      f.set(bytes, "length"_n, 1);
    } else {
      // The movie's header tells the grown length (bytes 4 to 7, low first).
      f.set(bytes, "length"_n, 1 << 24);
      f.set(bytes, "endian"_n, "littleEndian"_s);
      f.set(bytes, "position"_n, 4);
      f.call(bytes, "writeUnsignedInt"_n, 1 << 24);
    }
    NN<Loader> l = hostileLoader(f, self);
    imports::trace(f, "load bytes"_s, f.get(bytes, "length"_n));
    f.call(l, "loadBytes"_n, bytes);
  } else if (step == 5) {
    NN<Loader> l = hostileLoader(f, self);
    // The calls share one Loader whose listeners were added once, and next is not called from
    // events here, so even many reports could not start more than one following step.
    for (int32_t i = 0; i < 10000; ++i) f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
    imports::trace(f, "ten thousand loads"_s, f.get(l, "content"_n));
  } else if (step <= 9) {
    // Steps 6 to 9 take "open", "progress", "init" and "complete" in turn: step 8 gives index 2,
    // "init". The name must be set before the load, as the events are compared with it.
    set__unloadAt(self, f.str(unloadAt[step - 6]));
    NN<Loader> l = hostileLoader(f, self);
    imports::trace(f, "load unloading at"_s, _unloadAt(self));
    f.call(l, "load"_n, f.construct<URLRequest>("child.qpv"_s));
  } else if (step == 10) {
    set__unloadAt(self, f.str("ioError"_s));
    NN<Loader> l = hostileLoader(f, self);
    imports::trace(f, "load unloading at"_s, _unloadAt(self));
    f.call(l, "load"_n, f.construct<URLRequest>("missing.png"_s));
  } else {
    // With 0 the frame listener returns at once from now on, and the list has ended.
    set__wait(self, 0);
    imports::trace(f, "hostile done"_s);
  }
}

// Traces the event, sets the countdown and, if the event is the one this step names, unloads the
// Loader from inside its own event.
void HostileDoc_onEvent(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event event) {
  pc::Value info = f.get(event, "target"_n);
  // An event of a Loader an earlier step left is no concern of this one.
  if (!f.strictEquals(f.get(info, "loader"_n), pc::Value::ofObject(_loader(self).p))) {
    imports::trace(f, "stray"_s, f.get(event, "type"_n));
    return;
  }
  const std::string t = tq::utf8Text(f.toString(f.get(event, "type"_n)));
  if (t == "progress") {
    set__progress(self, _progress(self) + 1);
    // Later progress events stop here, so they add no lines, and a step that unloads at "progress"
    // does it at the first one only.
    if (_progress(self) > 1) return;
  }
  if (t == "ioError" || t == "asyncError" || t == "securityError")
    imports::trace(f, f.get(event, "type"_n), f.get(event, "errorID"_n), f.get(event, "text"_n));
  else if (t == "complete" || t == "init")
    imports::trace(f, f.get(event, "type"_n), f.get(info, "bytesLoaded"_n), f.get(info, "bytesTotal"_n),
                   f.get(info, "contentType"_n));
  else
    imports::trace(f, f.get(event, "type"_n));
  // The load has ended one way or another, so two more frames are enough to catch anything that
  // still follows.
  if (t == "complete" || t == "ioError" || t == "unload") set__wait(self, 2);
  if (tq::utf8Text(_unloadAt(self)) == t) {
    f.call(_loader(self), "unload"_n);
    imports::trace(f, "unloaded"_s, f.get(_loader(self), "content"_n), f.get(info, "bytesLoaded"_n));
    // Set after the unload, so it replaces the 2 from above. The full twelve frames leave time to
    // see whether the unloaded load still reports something.
    set__wait(self, 12);
  }
}

// Counts down one per frame and starts the next step when it gets to 0. The step thus begins
// outside of any loader event, even when an event set the countdown.
void HostileDoc_onFrame(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self, Event) {
  if (_wait(self) <= 0) return;
  set__wait(self, _wait(self) - 1);
  if (_wait(self) == 0) self.next();
}

// --- TestPromise -----------------------------------------------------------------

void TestPromise_ctor(pc::FrameOf<TestPromise>& f, NN<TestPromise> self, bool async, bool none) {
  f.superConstruct<api::glint_events::EventDispatcher>(self);
  set__async(self, async);
  set__none(self, none);
  set__data(self, pc::ObjectHandle{f.construct<tq_loaderdoc::ChildBytes>().p});
  set__stream(self, pc::ObjectHandle{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))});
  // Comes last because deliver reads _async, _data and _stream. As _async is false here, no event
  // is sent from the constructor.
  if (!async) self.deliver(f.toInt32(f.get(pc::Value::ofObject(_data(self).p), "length"_n)));
}

String* TestPromise_get_relativePath(pc::FrameOf<TestPromise>& f, NN<TestPromise>) { return f.str("child.qpv"_s); }

bool TestPromise_get_isAsync(pc::FrameOf<TestPromise>&, NN<TestPromise> self) { return _async(self); }

pc::ObjectHandle TestPromise_open(pc::FrameOf<TestPromise>& f, NN<TestPromise> self) {
  imports::trace(f, "promise open"_s);
  // The same stream object is handed out that deliver writes to, so bytes added later reach a
  // reader that already holds it.
  return _none(self) ? pc::ObjectHandle{} : _stream(self);
}

void TestPromise_close(pc::FrameOf<TestPromise>& f, NN<TestPromise>) { imports::trace(f, "promise closed"_s); }

void TestPromise_reportError(pc::FrameOf<TestPromise>&, NN<TestPromise>, api::glint_events::ErrorEvent) {}

// Appends the next bytes behind what the reader has not read yet; an
// asynchronous promise then tells it.
void TestPromise_deliver(pc::FrameOf<TestPromise>& f, NN<TestPromise> self, int32_t count) {
  const pc::Value data = pc::Value::ofObject(_data(self).p), stream = pc::Value::ofObject(_stream(self).p);
  const int32_t n = std::min(count, f.toInt32(f.get(data, "length"_n)) - _given(self));
  // Reading and writing share the stream's one position. It is remembered, moved to the end for
  // the write and put back, or the reader would go on behind the new bytes and miss them.
  const pc::Value read = f.get(stream, "position"_n);
  f.set(stream, "position"_n, f.get(stream, "length"_n));
  f.call(stream, "writeBytes"_n, data, uint32_t(_given(self)), uint32_t(n));
  f.set(stream, "position"_n, read);
  // Raised before the event is sent, so a listener that leads to another deliver would go on from
  // the right place.
  set__given(self, _given(self) + n);
  if (_async(self))
    f.call(self, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::ProgressEvent"_n), "progress"_s));
}

// Sends the end by itself, without looking at whether all bytes were given; the caller has to
// deliver them first.
void TestPromise_finish(pc::FrameOf<TestPromise>& f, NN<TestPromise> self) {
  f.call(self, "dispatchEvent"_n, f.construct<Event>("complete"_s));
}

void TestPromise_fail(pc::FrameOf<TestPromise>& f, NN<TestPromise> self) {
  f.call(self, "dispatchEvent"_n,
         f.construct(f.getDefinition("glint.events::IOErrorEvent"_n), "ioError"_s, false, false, "gone"_s, int32_t(2038)));
}

// Swaps the stream for one that claims bytes it does not give. It has to be called before the
// promise is opened, since open hands out whatever stream is set at that time.
void TestPromise_lie(pc::FrameOf<TestPromise>& f, NN<TestPromise> self) {
  set__stream(self, pc::ObjectHandle{f.construct<tq_loaderdoc::LyingStream>().p});
}

// --- LyingStream -----------------------------------------------------------------

uint32_t LyingStream_get_bytesAvailable(pc::FrameOf<tq_loaderdoc::LyingStream>&, NN<tq_loaderdoc::LyingStream>) {
  return 300000;
}

void LyingStream_readBytes(pc::FrameOf<tq_loaderdoc::LyingStream>&, NN<tq_loaderdoc::LyingStream>, pc::ObjectHandle,
                           uint32_t, uint32_t) {}

// --- PromiseDoc ------------------------------------------------------------------

void PromiseDoc_ctor(pc::FrameOf<PromiseDoc>& f, NN<PromiseDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<Loader> l = f.construct<Loader>();
  self.set__loader(l);
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "init"_s, "complete"_s, "ioError"_s, "unload"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  self.addChild(l);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.get(self, "onFrame"_n));
  self.next();
}

// Step 0 is a synchronous promise, 1 one whose open gives nothing, 2 to 4 are asynchronous and fed
// by PromiseDoc_onFrame, 5 has the lying stream, and 6 passes null and ends the list. Further
// calls do nothing but count.
void PromiseDoc_next(pc::FrameOf<PromiseDoc>& f, NN<PromiseDoc> self) {
  const int32_t step = self._step();
  self.set__step(step + 1);
  // Starts the step's frame count. It must be set before the load, as an event heard during the
  // call may set it to -1 to ask for the next step.
  self.set__tick(0);
  NN<Loader> l = f.deref(self._loader());
  if (step == 6) {
    tracedLoad(f, "null promise"_s, [&] { f.call(l, "loadFilePromise"_n, pc::Value::null()); });
    imports::trace(f, "promises done"_s);
    return;
  }
  if (step > 6) return;
  const bool async = step >= 2 && step <= 4;
  imports::trace(f, "promise step"_s, step);
  self.set__promise(f.construct<TestPromise>(async, step == 1));
  // Before loadFilePromise, so the stream the Loader opens is already the false one.
  if (step == 5) f.deref(self._promise()).lie();
  tracedLoad(f, "promise load"_s, [&] { f.call(l, "loadFilePromise"_n, self._promise()); });
  imports::trace(f, "returned"_s);
}

// Progress is traced with the event's own counts, errors with their number and the rest with the
// Loader's content. Both endings only leave a mark for the next frame.
void PromiseDoc_onEvent(pc::FrameOf<PromiseDoc>& f, NN<PromiseDoc> self, Event event) {
  pc::Value type = f.get(event, "type"_n);
  const std::string t = tq::utf8Text(f.toString(type));
  if (t == "progress")
    imports::trace(f, type, f.get(event, "bytesLoaded"_n), f.get(event, "bytesTotal"_n));
  else if (t == "ioError")
    imports::trace(f, type, f.get(event, "errorID"_n));
  else
    imports::trace(f, type, f.get(self._loader(), "content"_n));
  // The next step starts on the next frame, outside this load's calls.
  if (t == "complete" || t == "ioError") self.set__tick(-1);
}

// A negative tick means the step is over and the next may start. Otherwise it counts the frames of
// the step and feeds the asynchronous promises, one action per frame.
void PromiseDoc_onFrame(pc::FrameOf<PromiseDoc>& f, NN<PromiseDoc> self, Event) {
  if (self._tick() < 0) {
    self.next();
    return;
  }
  const int32_t step = self._step() - 1, tick = self._tick() + 1;
  // Stored before the promise is touched: finish and fail send events that may set the tick to -1,
  // and a later store would wipe that out and leave the list standing.
  self.set__tick(tick);
  if (!self._promise().p || step < 2 || step > 4) return;
  NN<TestPromise> promise = f.deref(self._promise());
  if (step == 2) {
    // The data comes in two parts, 200000 bytes and then the rest, with the end told on a frame of
    // its own, so the Loader sees bytes, more bytes and the end apart from each other.
    if (tick == 1) promise.deliver(200000);
    if (tick == 2) promise.deliver(1 << 30);
    if (tick == 3) promise.finish();
  } else if (step == 3) {
    if (tick == 1) promise.deliver(1000);
    // The load is broken off with 1000 bytes given and no end told. Neither ending event can be
    // counted on after that, so the step asks for the next one itself.
    if (tick == 2) {
      imports::trace(f, "unload"_s);
      f.call(self._loader(), "unload"_n);
      tracedLoad(f, "close"_s, [&] { f.call(self._loader(), "close"_n); });
      self.set__tick(-1);
    }
  } else if (tick == 1) {
    // Step 4: the promise fails on the first frame, before any byte was delivered.
    promise.fail();
  }
}

// --- PromiseDomainDoc ------------------------------------------------------------

void PromiseDomainDoc_ctor(pc::FrameOf<PromiseDomainDoc>& f, NN<PromiseDomainDoc> self) {
  f.superConstruct<PromiseDoc>(self);
}

// Replaces the steps of PromiseDoc by three that test the domain: 0 a synchronous promise and 1 an
// asynchronous one, both without a context, and 2 a synchronous one with the document's own
// domain. The base class view gives access to the fields kept there.
void PromiseDomainDoc_next(pc::FrameOf<PromiseDomainDoc>& f, NN<PromiseDomainDoc> domainDoc) {
  NN<PromiseDoc> self(domainDoc.p);
  const int32_t step = self._step();
  self.set__step(step + 1);
  self.set__tick(0);
  // The line comes once, at step 3, while the test below stops that call and any later one before
  // a new promise is made.
  if (step == 3) imports::trace(f, "domain promises done"_s);
  if (step > 2) return;
  NN<Loader> l = f.deref(self._loader());
  imports::trace(f, "domain promise step"_s, step);
  self.set__promise(f.construct<TestPromise>(step == 1, false));
  pc::Value context = pc::Value::null();
  if (step == 2)
    context = f.construct(f.getDefinition("glint.system::LoaderContext"_n), false,
                          f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n));
  tracedLoad(f, "domain promise load"_s, [&] { f.call(l, "loadFilePromise"_n, self._promise(), context); });
  imports::trace(f, "returned"_s);
  // Step 0 goes on at the next frame whether or not its load brings an event.
  if (step == 0) self.set__tick(-1);
}

// Works like the base class's frame listener but feeds step 1 only: two bytes on the first frame,
// the rest on the second, and the next step asked for on the third.
void PromiseDomainDoc_onFrame(pc::FrameOf<PromiseDomainDoc>& f, NN<PromiseDomainDoc> domainDoc, Event) {
  NN<PromiseDoc> self(domainDoc.p);
  if (self._tick() < 0) {
    domainDoc.next();
    return;
  }
  const int32_t step = self._step() - 1, tick = self._tick() + 1;
  self.set__tick(tick);
  if (step != 1 || !self._promise().p) return;
  NN<TestPromise> promise = f.deref(self._promise());
  if (tick == 1) promise.deliver(2);
  // Delivering sends a progress event to the Loader, and an error coming back out of that is
  // traced here, so the third frame is still reached.
  if (tick == 2) tracedLoad(f, "deliver"_s, [&] { promise.deliver(1 << 30); });
  if (tick == 3) self.set__tick(-1);
}

// --- BytesImageDoc ---------------------------------------------------------------

void BytesImageDoc_ctor(pc::FrameOf<BytesImageDoc>& f, NN<BytesImageDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<Loader> l = f.construct<Loader>();
  pc::Value info = f.get(l, "contentLoaderInfo"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "init"_s, "complete"_s, "ioError"_s})
    f.call(info, "addEventListener"_n, type, f.get(self, "onEvent"_n));
  self.addChild(l);
  f.call(l, "loadBytes"_n, f.construct<tq_loaderdoc::ChildBytes>());
}

// Needs no field of the document: the loader info comes with the event, and each line gives the
// bytes loaded, the type and the content at that point.
void BytesImageDoc_onEvent(pc::FrameOf<BytesImageDoc>& f, NN<BytesImageDoc>, Event event) {
  pc::Value info = f.get(event, "target"_n);
  imports::trace(f, f.get(event, "type"_n), f.get(info, "bytesLoaded"_n), f.get(info, "contentType"_n),
                 f.get(info, "content"_n));
}

// --- ChainRoot, ChainMiddle and ChainLeaf -------------------------------------------

namespace {

// This movie's URL with its address and file replaced.
pc::Value siblingUrl(pc::Frame& f, pc::Value self, pc::StrLit from, pc::StrLit to, pc::StrLit ownFile,
                     pc::StrLit file) {
  pc::Value own = f.get(f.get(self, "loaderInfo"_n), "url"_n);
  return f.call(f.call(own, "replace"_n, from, to), "replace"_n, ownFile, file);
}

void allowDomain(pc::Frame& f, pc::StrLit domain) {
  f.call(f.getDefinition("glint.system::Security"_n), "allowDomain"_n, domain);
}

// Reads "message", so it is meant for Errors, which is what the leaf throws. The phase tells
// whether a level hears the error on its way in, at its target or on its way out.
void traceHeard(pc::Frame& f, pc::StrLit who, Event event) {
  imports::trace(f, who, f.get(event, "eventPhase"_n), f.get(f.get(event, "error"_n), "message"_n));
}

}  // namespace

// The outermost of three movies, each from its own host. It opens itself to every domain before
// loading, as the middle movie later puts its own Loader into this one's content. Errors are heard
// at two places, its loader info and its Loader.
void ChainRoot_ctor(pc::FrameOf<ChainRoot>& f, NN<ChainRoot> self) {
  f.superConstruct<Sprite>(self);
  allowDomain(f, "*"_s);
  f.call(f.get(f.get(self, "loaderInfo"_n), "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s,
         f.get(self, "onUncaught"_n));
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  f.call(f.get(l, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, f.get(self, "onUncaught"_n));
  f.call(l, "load"_n,
         f.construct<URLRequest>(
             f.toString(siblingUrl(f, self, "127.0.0.1"_s, "127.0.0.2"_s, "chain.qpv"_s, "chain-middle.qpv"_s))));
  self.addChild(l);
}

// One listener for both places. The Loader is recognised by currentTarget; what does not match is
// taken as the loader info, so a third registration would need a test of its own.
void ChainRoot_onUncaught(pc::FrameOf<ChainRoot>& f, NN<ChainRoot> self, Event event) {
  const bool atLoader = f.strictEquals(f.get(event, "currentTarget"_n), pc::Value::ofObject(_loader(self).p));
  traceHeard(f, atLoader ? "root's loader heard"_s : "root's loader info heard"_s, event);
}

void ChainMiddle_ctor(pc::FrameOf<ChainMiddle>& f, NN<ChainMiddle> self) {
  f.superConstruct<Sprite>(self);
  f.call(f.get(f.get(self, "loaderInfo"_n), "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s,
         f.get(self, "onUncaught"_n));
  // The next Loader is made on the first frame event and not here, because it is to be added to
  // the root, which the constructor cannot count on reaching yet.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onAdded"_n).object()});
}

// Runs once: it takes itself off before anything else, so a later error cannot make it load the
// leaf a second time.
void ChainMiddle_onAdded(pc::FrameOf<ChainMiddle>& f, NN<ChainMiddle> self, Event) {
  self.removeEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onAdded"_n).object()});
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  // The middle listens on this Loader although it will stand in the root's content, so the trace
  // can show which movie's listeners an error of the leaf passes.
  f.call(f.get(l, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, f.get(self, "onUncaught"_n));
  f.call(l, "load"_n,
         f.construct<URLRequest>(f.toString(
             siblingUrl(f, self, "127.0.0.2"_s, "127.0.0.3"_s, "chain-middle.qpv"_s, "chain-leaf.qpv"_s))));
  // Into the root's content: the next level of the leaf's chain is the
  // root's, not this movie's.
  f.call(f.get(self, "root"_n), "addChild"_n, l);
  imports::trace(f, "middle placed its loader"_s);
}

void ChainMiddle_onUncaught(pc::FrameOf<ChainMiddle>& f, NN<ChainMiddle> self, Event event) {
  const bool atLoader = f.strictEquals(f.get(event, "currentTarget"_n), pc::Value::ofObject(_loader(self).p));
  traceHeard(f, atLoader ? "middle's loader heard"_s : "middle's loader info heard"_s, event);
}

// The innermost movie. At first it admits only the middle's host; the root's is added later,
// between its two errors.
void ChainLeaf_ctor(pc::FrameOf<ChainLeaf>& f, NN<ChainLeaf> self) {
  f.superConstruct<Sprite>(self);
  allowDomain(f, "127.0.0.2"_s);
  pc::Value info = f.get(self, "loaderInfo"_n);
  f.call(f.get(info, "uncaughtErrorEvents"_n), "addEventListener"_n, "uncaughtError"_s, f.get(self, "onUncaught"_n));
  f.call(info, "addEventListener"_n, "complete"_s, f.get(self, "onComplete"_n));
}

void ChainLeaf_onComplete(pc::FrameOf<ChainLeaf>& f, NN<ChainLeaf> self, Event) {
  // The listener must be added before the throw, which ends the method; without it the second
  // error would not come.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("first"_s)).p));
}

// The listener stays on, so _step lets just the first frame through. It is set before the throw
// for the same reason: afterwards it would not be reached, and the error would come again on each
// frame.
void ChainLeaf_onFrame(pc::FrameOf<ChainLeaf>& f, NN<ChainLeaf> self, Event) {
  if (_step(self) != 0) return;
  set__step(self, 1);
  // The root's host is admitted after "first" and before "second". The two errors take the same
  // way, so a difference between their lines comes from this permission.
  allowDomain(f, "127.0.0.1"_s);
  f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("second"_s)).p));
}

void ChainLeaf_onUncaught(pc::FrameOf<ChainLeaf>& f, NN<ChainLeaf>, Event event) {
  traceHeard(f, "leaf's loader info heard"_s, event);
}

}  // namespace loaderdoc::impl
