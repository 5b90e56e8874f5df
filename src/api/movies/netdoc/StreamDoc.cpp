// StreamDoc: URLStream loads one after the other, each event traced; the
// data of a completed load is traced as text.
#include <filesystem>
#include <string>
#include <system_error>

#include "bodies/StreamDoc.bodies.h"
#include "api/glint/net/URLLoader.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLRequestHeader.h"
#include "api/glint/net/URLStream.h"
#include "api/library/net/Net.native.h"
#include "netdoc/tq/netdoc/StreamDoc.h"
#include "netdoc/tq/netdoc/UrlList.h"
#include "vm/core/pool/abc_names.h"

namespace netdoc::impl {

using tq_netdoc::StreamDoc;
using api::glint_net::URLLoader;
using api::glint_net::URLRequest;
using api::glint_net::URLStream;

namespace {

// True when `body` threw (the error is traced).
template <class F>
bool tracedStream(pc::Frame& f, pc::StrLit what, F body) {
  bool caught = false;
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               caught = true;
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
  return caught;
}

void startEntry(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self, pc::Value url);

}  // namespace

void StreamDoc_ctor(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_netdoc::UrlList> list = f.construct<tq_netdoc::UrlList>();
  pc::Value text = f.call(list, "readUTFBytes"_n, f.get(list, "length"_n));
  set__urls(self, f.as<builtin::Array>(f.call(text, "split"_n, "\n"_s)));
  // A stream without a load has nothing to read or close.
  NN<URLStream> idle = f.construct<URLStream>();
  imports::trace(f, "idle"_s, f.get(idle, "connected"_n), f.get(idle, "bytesAvailable"_n), f.get(idle, "endian"_n),
                 f.get(idle, "diskCacheEnabled"_n));
  tracedStream(f, "idle read"_s, [&] { f.call(idle, "readByte"_n); });
  tracedStream(f, "idle close"_s, [&] { f.call(idle, "close"_n); });
  tracedStream(f, "null request"_s, [&] { f.call(idle, "load"_n, pc::Value::null()); });
  self.next();
}

void StreamDoc_next(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self) {
  builtin::Array urls = _urls(self);
  const int32_t n = f.toInt32(f.get(pc::Value::ofObject(urls.p), "length"_n));
  if (_index(self) >= n) {
    set__formats(self, f.as<builtin::Array>(f.call(pc::Value::of(f.str("variables Binary binary"_s)), "split"_n, " "_s)));
    self.nextLoader();
    return;
  }
  pc::Value url = f.getIndex(pc::Value::ofObject(urls.p), uint32_t(_index(self)));
  set__index(self, _index(self) + 1);
  if (tq::utf8Text(f.toString(url)).rfind("W ", 0) == 0) {
    set__pressed(self, f.toString(f.call(url, "substr"_n, int32_t(2))));
    imports::trace(f, "waiting for a press"_s);
    f.call(f.get(self, "stage"_n), "addEventListener"_n, "mouseDown"_s, f.get(self, "onPress"_n));
    return;
  }
  startEntry(f, self, url);
}

void StreamDoc_onPress(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self, api::glint_events::Event event) {
  f.call(f.get(self, "stage"_n), "removeEventListener"_n, "mouseDown"_s, f.get(self, "onPress"_n));
  imports::trace(f, "pressed"_s);
  startEntry(f, self, pc::Value::of(_pressed(self)));
}

namespace {

// One entry of the list: its stream made, listened to and loaded.
void startEntry(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self, pc::Value url) {
  set__progress(self, 0);
  NN<URLStream> stream = f.construct<URLStream>();
  set__stream(self, stream);
  pc::Value listener = f.get(self, "onEvent"_n);
  for (pc::StrLit type : {"open"_s, "progress"_s, "httpStatus"_s, "complete"_s, "ioError"_s, "securityError"_s})
    f.call(stream, "addEventListener"_n, type, listener);
  imports::trace(f, "load"_s, url);
  // "H url": the request carries a header of its own.
  const std::string text = tq::utf8Text(f.toString(url));
  const bool withHeader = text.rfind("H ", 0) == 0;
  // "T url": the request names a content type and carries no data.
  const bool withType = text.rfind("T ", 0) == 0;
  // "E url": the request names a condition of its own (If-None-Match).
  const bool withCondition = text.rfind("E ", 0) == 0;
  // "U url": the request asks not to use the cache.
  const bool withoutCache = text.rfind("U ", 0) == 0;
  // "P url": the request posts a file part outside any user action.
  const bool withUpload = text.rfind("P ", 0) == 0;
  // "S url": the request is synchronous; "K url": the stream keeps its
  // bytes on disk. No script can ask for either: the runtime's own
  // callers set them, as this test does.
  const bool synchronous = text.rfind("S ", 0) == 0;
  const bool onDisk = text.rfind("K ", 0) == 0;
  set__closeInProgress(self, text.rfind("C ", 0) == 0);
  // "D <64 hex digits> url": the request names a signed component.
  const bool withDigest = text.rfind("D ", 0) == 0 && text.size() > 67;
  pc::Value digest = pc::Value::null();
  if (withDigest) {
    digest = f.call(url, "substr"_n, int32_t(2), int32_t(64));
    url = f.call(url, "substr"_n, int32_t(67));
  }
  if (withHeader || withType || withCondition || withoutCache || withUpload || synchronous || onDisk ||
      _closeInProgress(self))
    url = f.call(url, "substr"_n, int32_t(2));
  const bool redirected = text.rfind("R ", 0) == 0, whole = text.rfind("RW ", 0) == 0,
             unloaded = text.rfind("R0 ", 0) == 0, replaced = text.rfind("RX ", 0) == 0;
  if (redirected) url = f.call(url, "substr"_n, int32_t(2));
  if (whole || unloaded || replaced) url = f.call(url, "substr"_n, int32_t(3));
  NN<URLRequest> request = f.construct<URLRequest>(f.toString(url));
  if (withDigest) f.set(request, "digest"_n, digest);
  if (redirected || whole || unloaded || replaced) {
    pc::Value source = unloaded ? pc::Value::ofObject(f.construct<URLRequest>(f.toString(url)).p) : _lastRequest(self);
    if (tracedStream(f, "redirect"_s, [&] {
          if (replaced)
            f.call(request, "useRedirectedURL"_n, source, false, "other"_s, "more"_s);
          else
            f.call(request, "useRedirectedURL"_n, source, whole);
        })) {
      self.next();
      return;
    }
  }
  set__lastRequest(self, pc::Value::ofObject(request.p));
  if (withType) f.set(request, "contentType"_n, "text/plain"_s);
  if (withHeader || withCondition) {
    pc::Value headers = f.get(request, "requestHeaders"_n);
    if (withHeader)
      f.call(headers, "push"_n, f.construct<api::glint_net::URLRequestHeader>(f.str("X-Custom"_s), f.str("1"_s)));
    else
      f.call(headers, "push"_n,
             f.construct<api::glint_net::URLRequestHeader>(f.str("If-None-Match"_s), f.str("\"t1\""_s)));
    f.set(request, "requestHeaders"_n, headers);
  }
  // Only application content may change it.
  if (withoutCache) tracedStream(f, "useCache"_s, [&] { f.set(request, "useCache"_n, false); });
  if (withUpload) {
    f.set(request, "method"_n, "POST"_s);
    f.set(request, "contentType"_n, "multipart/form-data; boundary=b"_s);
    f.set(request, "data"_n,
          "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nx\r\n--b--\r\n"_s);
  }
  if (synchronous) api::natives::setRequestSynchronous(request.p, true);
  auto* native = static_cast<api::natives::URLStreamObject*>(stream.p);
  native->setDiskCacheEnabled(onDisk);
  // A load refused at once has no events: the list goes on.
  if (tracedStream(f, "load"_s, [&] { f.call(stream, "load"_n, request); })) {
    self.next();
    return;
  }
  // What the load call left readable: a synchronous load's whole body.
  if (synchronous) imports::trace(f, "after load"_s, f.get(stream, "bytesAvailable"_n));
  if (onDisk) imports::trace(f, "disk"_s, f.get(stream, "diskCacheEnabled"_n));
}

// The file of a disk-backed stream's buffer ("" when none was made).
std::string bufferFile(pc::Value stream) {
  const auto* native = static_cast<api::natives::URLStreamObject*>(stream.object());
  return native && native->buffer() ? native->buffer()->path() : std::string();
}

}  // namespace

void StreamDoc_onEvent(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  const std::string type = tq::utf8Text(f.toString(f.get(e, "type"_n)));
  pc::Value stream = f.get(e, "target"_n);
  if (type == "progress") {
    // How the bytes arrive in blocks is the network's: only counted.
    set__progress(self, _progress(self) + 1);
    if (_closeInProgress(self)) {
      set__closeInProgress(self, false);
      f.call(stream, "close"_n);
      imports::trace(f, "closed in progress"_s, f.get(stream, "connected"_n), f.get(stream, "bytesAvailable"_n));
      self.next();
    }
    return;
  }
  if (type == "open") {
    imports::trace(f, "open"_s, f.get(stream, "connected"_n));
  } else if (type == "httpStatus") {
    imports::trace(f, "httpStatus"_s, f.get(e, "status"_n), f.get(e, "redirected"_n), f.get(e, "responseURL"_n));
  } else if (type == "complete" &&
             tq::utf8Text(f.toString(f.getIndex(pc::Value::ofObject(_urls(self).p), uint32_t(_index(self) - 1)))) ==
                 "amf.bin") {
    // Two AMF3 strings, the second cut short: the first is read, the
    // second fails and its bytes stay.
    pc::Value first = f.call(stream, "readObject"_n);
    imports::trace(f, "amf"_s, first, f.get(stream, "bytesAvailable"_n));
    tracedStream(f, "amf cut"_s, [&] { f.call(stream, "readObject"_n); });
    imports::trace(f, "amf left"_s, f.get(stream, "bytesAvailable"_n));
    self.next();
  } else if (type == "complete" &&
             tq::utf8Text(f.toString(f.getIndex(pc::Value::ofObject(_urls(self).p), uint32_t(_index(self) - 1))))
                     .rfind("K ", 0) == 0) {
    // The bytes wait in the file, as many as arrived, and read back as
    // they came; the file goes with the close.
    const std::string file = bufferFile(stream);
    std::error_code error;
    const bool there = !file.empty() && std::filesystem::exists(file, error);
    const double size = there ? double(std::filesystem::file_size(file, error)) : -1;
    pc::Value available = f.get(stream, "bytesAvailable"_n);
    imports::trace(f, "spooled"_s, f.core()->newStringUTF8(file.c_str()), there, size == f.toNumber(available));
    pc::Value text = f.call(stream, "readUTFBytes"_n, available);
    imports::trace(f, "complete"_s, available, _progress(self) > 0, text);
    f.call(stream, "close"_n);
    imports::trace(f, "closed"_s, f.get(stream, "connected"_n), !file.empty() && std::filesystem::exists(file, error));
    self.next();
  } else if (type == "complete") {
    pc::Value available = f.get(stream, "bytesAvailable"_n);
    pc::Value text = f.call(stream, "readUTFBytes"_n, available);
    imports::trace(f, "complete"_s, available, _progress(self) > 0, text);
    if (_index(self) == 1) {
      tracedStream(f, "past end"_s, [&] { f.call(stream, "readInt"_n); });
      tracedStream(f, "endian"_s, [&] { f.set(stream, "endian"_n, "middle"_s); });
      imports::trace(f, "endian kept"_s, f.get(stream, "endian"_n));
      f.call(stream, "close"_n);
      imports::trace(f, "closed"_s, f.get(stream, "connected"_n));
      tracedStream(f, "close again"_s, [&] { f.call(stream, "close"_n); });
    }
    self.next();
  } else {
    imports::trace(f, type.c_str()[0] == 'i' ? "ioError"_s : "securityError"_s, f.get(e, "errorID"_n),
                   f.get(e, "text"_n));
    self.next();
  }
}

void StreamDoc_nextLoader(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self) {
  pc::Value formats = pc::Value::ofObject(_formats(self).p);
  if (f.toInt32(f.get(formats, "length"_n)) == 0) {
    imports::trace(f, "done"_s);
    return;
  }
  pc::Value format = f.call(formats, "shift"_n);
  NN<URLLoader> loader = f.construct<URLLoader>();
  set__loader(self, loader);
  f.set(loader, "dataFormat"_n, format);
  pc::Value listener = f.get(self, "onLoaderEvent"_n);
  for (pc::StrLit type : {"complete"_s, "ioError"_s, "securityError"_s})
    f.call(loader, "addEventListener"_n, type, listener);
  imports::trace(f, "loader"_s, format);
  f.call(loader, "load"_n, f.construct<URLRequest>(f.str("vars.txt"_s)));
}

void StreamDoc_onLoaderEvent(pc::FrameOf<StreamDoc>& f, NN<StreamDoc> self, api::glint_events::Event event) {
  pc::Value e = pc::Value::ofObject(event.p);
  pc::Value loader = f.get(e, "currentTarget"_n);
  pc::Value data = f.get(loader, "data"_n);
  const std::string format = tq::utf8Text(f.toString(f.get(loader, "dataFormat"_n)));
  if (format == "variables")
    imports::trace(f, f.get(e, "type"_n), f.get(data, "a"_n), f.get(data, "b"_n), f.get(loader, "bytesLoaded"_n),
                   f.get(loader, "bytesTotal"_n));
  else if (format == "binary")
    imports::trace(f, f.get(e, "type"_n), f.get(data, "length"_n), f.call(data, "readUTFBytes"_n, 3));
  else
    imports::trace(f, f.get(e, "type"_n), data);
  self.nextLoader();
}

}  // namespace netdoc::impl
