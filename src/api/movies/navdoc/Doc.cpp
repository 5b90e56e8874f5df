// Doc: navigation, sends and downloads against the test's HTTP servers;
// every event and error traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/net/FileReference.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLRequestDefaults.h"
#include "api/glint/net/URLStream.h"
#include "navdoc/tq/navdoc/Doc.h"
#include "navdoc/tq/navdoc/LoginDoc.h"
#include "navdoc/tq/navdoc/UrlList.h"

namespace navdoc::impl {

using api::glint_net::FileReference;
using api::glint_net::URLRequest;
using api::glint_net::URLStream;
using tq_navdoc::Doc;
using tq_navdoc::LoginDoc;

namespace {

// Runs body and traces a builtin Error it throws as what, "caught" and the error's text, so a
// refused navigation or download doesn't stop the steps after it. Success adds no line.
template <class F>
void tracedNav(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Strict equality on strings compares their text, so an event's type can be tested against a
// literal.
bool isType(pc::Frame& f, pc::Value type, pc::StrLit name) {
  return f.strictEquals(type, pc::Value::of(f.str(name)));
}

// Converts the value to text first, so list entries and the results of concat can be passed as
// they are.
pc::Value requestFor(pc::Frame& f, pc::Value url) {
  return pc::Value::ofObject(f.construct<URLRequest>(f.toString(url)).p);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_navdoc::UrlList> list = f.construct<tq_navdoc::UrlList>();
  pc::Value text = f.call(list, "readUTFBytes"_n, f.get(list, "length"_n));
  // Entry 0 is the base address and the others are downloads. The split keeps empty pieces: a list
  // ending in a newline gets an empty last entry, which next() would join to the base and
  // download.
  set__urls(self, f.as<builtin::Array>(f.call(text, "split"_n, "\n"_s)));
  const pc::Value base = f.getIndex(pc::Value::ofObject(_urls(self).p), 0);
  auto at = [&](pc::StrLit path) { return f.call(base, "concat"_n, path); };
  // Windows outside the player: one asked for without a user's action,
  // the movie's own, a print URL; then a send nobody reads.
  // Not a user's action: refused where the request is carried out.
  tracedNav(f, "navigate unasked"_s,
            [&] { imports::glint_net::navigateToURL(f, requestFor(f, at("unasked.html"_s)), f.str("_blank"_s)); });
  tracedNav(f, "navigate self"_s,
            [&] { imports::glint_net::navigateToURL(f, requestFor(f, at("self.html"_s)), f.str("_self"_s)); });
  // The URL is passed without the base, and the window argument is null.
  tracedNav(f, "navigate print"_s,
            [&] { imports::glint_net::navigateToURL(f, requestFor(f, pc::Value::of(f.str("print:1"_s))), nullptr); });
  tracedNav(f, "send"_s, [&] { imports::glint_net::sendToURL(f, requestFor(f, at("sent.txt?n=1"_s))); });
  // Download refusals, before anything starts: no request, and no user's
  // action for content that is not the application's.
  NN<FileReference> idle = f.construct<FileReference>();
  // idle serves only these two refusals; next() makes a new FileReference for each real download.
  tracedNav(f, "download null"_s, [&] { f.call(pc::Value::ofObject(idle.p), "download"_n, pc::Value::null()); });
  tracedNav(f, "download unasked"_s,
            [&] { f.call(pc::Value::ofObject(idle.p), "download"_n, requestFor(f, at("a"_s))); });
  // Starts past entry 0, the base. onPress also takes the value 1 to mean that no download has
  // been tried yet.
  set__index(self, 1);
  // Presses anywhere reach the stage (the document is on it from the start).
  f.call(f.get(pc::Value::ofObject(self.p), "stage"_n), "addEventListener"_n, "mouseDown"_s,
         f.get(pc::Value::ofObject(self.p), "onPress"_n));
}

void Doc_onPress(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event) {
  if (_busy(self)) return;
  // Set before next() runs, because next() clears it again when a download fails to start. While
  // it is set, further presses are dropped, so one download runs at a time.
  set__busy(self, true);
  // next() moves the index on, so this block runs for one press only. Errors are traced, and the
  // download below is still reached.
  if (_index(self) == 1) {
    // The first press also opens two windows: its own action allows them.
    const pc::Value base = f.getIndex(pc::Value::ofObject(_urls(self).p), 0);
    tracedNav(f, "navigate blank"_s, [&] {
      imports::glint_net::navigateToURL(f, requestFor(f, f.call(base, "concat"_n, "page.html"_s)), f.str("_blank"_s));
    });
    tracedNav(f, "navigate named"_s, [&] {
      imports::glint_net::navigateToURL(f, requestFor(f, f.call(base, "concat"_n, "other.html"_s)),
                                        f.str("results"_s));
    });
  }
  f.call(self, "next"_n);
}

void Doc_next(pc::FrameOf<Doc>& f, NN<Doc> self) {
  const pc::Value urls = pc::Value::ofObject(_urls(self).p);
  const int32_t index = _index(self);
  // With a base and two downloads the length is 3: two presses download entries 1 and 2, and the
  // third traces "done". _busy is not cleared on this path, so onPress drops what comes later.
  if (index >= f.toInt32(f.get(urls, "length"_n))) {
    if (index == f.toInt32(f.get(urls, "length"_n))) imports::trace(f, "done"_s);
    set__index(self, index + 1);
    return;  // later presses find nothing to do
  }
  // Moved on before the attempt, so an entry that fails is not tried again; the next press takes
  // the one after it.
  set__index(self, index + 1);
  const pc::Value base = f.getIndex(urls, 0);
  pc::Value entry = f.getIndex(urls, uint32_t(index));
  // A line without a scheme is a path on the first server.
  if (f.toInt32(f.call(entry, "indexOf"_n, "://"_s)) < 0) entry = f.call(base, "concat"_n, entry);
  imports::trace(f, "download"_s, entry);
  NN<FileReference> ref = f.construct<FileReference>();
  // Keeps the reference reachable from the document after this method returns, while the download
  // goes on.
  set__ref(self, ref);
  // All seven types share onEvent, which tells them apart by name. They are added before
  // download() so that no event is missed.
  for (pc::StrLit type : {"select"_s, "cancel"_s, "open"_s, "progress"_s, "complete"_s, "ioError"_s, "securityError"_s})
    f.call(pc::Value::ofObject(ref.p), "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onEvent"_n));
  bool started = true;
  f.tryCatch([&] { f.call(pc::Value::ofObject(ref.p), "download"_n, requestFor(f, entry)); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, "download"_s, "caught"_s, f.toString(e));
               started = false;
             }));
  // When download() throws, this path doesn't wait for a closing event to clear _busy. It is
  // cleared here, or the next press would be ignored.
  if (!started) {
    set__busy(self, false);
    return;
  }
  // Asks the same reference again while its first download is under way. An error is only traced
  // and _busy stays set, because the first download still has to end.
  tracedNav(f, "second download"_s,
            [&] { f.call(pc::Value::ofObject(ref.p), "download"_n, requestFor(f, entry), "x.bin"_s); });
}

void Doc_onEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  const pc::Value event = pc::Value::ofObject(e.p);
  const pc::Value type = f.get(event, "type"_n);
  if (isType(f, type, "progress"_s)) {
    // Progress is only stored, not traced, so the log doesn't depend on how many progress events
    // arrive.
    set__loaded(self, f.toNumber(f.get(event, "bytesLoaded"_n)));
    set__total(self, f.toNumber(f.get(event, "bytesTotal"_n)));
    return;
  }
  if (isType(f, type, "select"_s)) {
    imports::trace(f, "select"_s, f.get(f.get(event, "target"_n), "name"_n));
    return;
  }
  // A negative _loaded means no progress since the last reset. After 500 of 1000 and then 1000 of
  // 1000, "complete" is preceded by one line with 1000 1000. Progress of 0 bytes counts too.
  if (!isType(f, type, "open"_s) && _loaded(self) >= 0)
    imports::trace(f, "last progress"_s, _loaded(self), _total(self));
  if (isType(f, type, "ioError"_s) || isType(f, type, "securityError"_s)) {
    imports::trace(f, type, f.get(event, "errorID"_n), f.get(event, "text"_n));
  } else {
    imports::trace(f, "event"_s, type);
  }
  // "open" is not an end, so _busy stays set. The types that get past here are cancel, complete,
  // ioError and securityError.
  if (isType(f, type, "open"_s)) return;
  set__loaded(self, -1.0);
  set__total(self, -1.0);
  set__busy(self, false);  // the next press downloads the next URL
}

// --- LoginDoc --------------------------------------------------------------------

void LoginDoc_ctor(pc::FrameOf<LoginDoc>& f, NN<LoginDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_navdoc::UrlList> list = f.construct<tq_navdoc::UrlList>();
  pc::Value text = f.call(list, "readUTFBytes"_n, f.get(list, "length"_n));
  set__urls(self, f.as<builtin::Array>(f.call(text, "split"_n, "\n"_s)));
  const pc::Value urls = pc::Value::ofObject(_urls(self).p);
  // Line 0: "host:port user password"; line 1: "host user password".
  pc::Value defaults = pc::Value::ofObject(f.classOf<api::glint_net::URLRequestDefaults>().p);
  // The credentials are set before the first load so that it can use them. Each line is cut at
  // single spaces into host, user and password; a password containing a space would lose
  // everything after it.
  for (uint32_t i = 0; i < 2; ++i) {
    pc::Value words = f.call(f.getIndex(urls, i), "split"_n, " "_s);
    f.call(defaults, "setLoginCredentialsForHost"_n, f.getIndex(words, 0), f.getIndex(words, 1), f.getIndex(words, 2));
  }
  // Entries 0 and 1 held credentials, so the URLs start at 2. No press is needed: each finished
  // load starts the next.
  set__index(self, 2);
  f.call(self, "next"_n);
}

void LoginDoc_next(pc::FrameOf<LoginDoc>& f, NN<LoginDoc> self) {
  const pc::Value urls = pc::Value::ofObject(_urls(self).p);
  const int32_t index = _index(self);
  if (index >= f.toInt32(f.get(urls, "length"_n))) {
    imports::trace(f, "done"_s);
    return;
  }
  set__index(self, index + 1);
  // Used as it stands, with no base put in front, so each line must be a complete URL.
  const pc::Value url = f.getIndex(urls, uint32_t(index));
  imports::trace(f, "load"_s, url);
  NN<URLStream> stream = f.construct<URLStream>();
  set__stream(self, stream);
  for (pc::StrLit type : {"httpStatus"_s, "complete"_s, "ioError"_s, "securityError"_s})
    f.call(pc::Value::ofObject(stream.p), "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onEvent"_n));
  f.call(pc::Value::ofObject(stream.p), "load"_n, requestFor(f, url));
}

void LoginDoc_onEvent(pc::FrameOf<LoginDoc>& f, NN<LoginDoc> self, api::glint_events::Event e) {
  const pc::Value event = pc::Value::ofObject(e.p);
  const pc::Value type = f.get(event, "type"_n);
  if (isType(f, type, "httpStatus"_s)) {
    imports::trace(f, "status"_s, f.get(event, "status"_n));
    return;
  }
  // Must not call next(): the ioError that follows does so. If both did, two entries would load at
  // once and _stream would keep only the later stream.
  if (isType(f, type, "securityError"_s)) {  // the stream error follows
    imports::trace(f, "securityError"_s, f.get(event, "errorID"_n), f.get(event, "text"_n));
    return;
  }
  if (isType(f, type, "complete"_s)) {
    // The body is read from the stream that sent the event, before next() puts a new one in
    // _stream.
    pc::Value stream = f.get(event, "target"_n);
    imports::trace(f, "complete"_s, f.call(stream, "readUTFBytes"_n, f.get(stream, "bytesAvailable"_n)));
  } else {
    imports::trace(f, "ioError"_s, f.get(event, "errorID"_n));
  }
  // Reached on complete and on ioError, so a failed load doesn't end the run.
  f.call(self, "next"_n);
}

}  // namespace navdoc::impl
