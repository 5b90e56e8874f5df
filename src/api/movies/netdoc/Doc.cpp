// Doc: traces what the URL request classes and URL-encoded variables
// answer, one line per check, and catches each error it provokes.
#include "bodies/Doc.bodies.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLRequestDefaults.h"
#include "api/glint/net/URLRequestHeader.h"
#include "api/glint/net/URLVariables.h"
#include "api/glint/system/FSCommand.h"
#include "api/glint/system/SecurityDomain.h"
#include "api/kelvo/utils/ProductManager.h"
#include "api/zoa/media/VideoOutput.h"
#include "api/zoa/utils/ZipEntry.h"
#include "netdoc/tq/netdoc/Doc.h"

namespace netdoc::impl {

using tq_netdoc::Doc;
using api::glint_net::URLRequest;
using api::glint_net::URLRequestDefaults;
using api::glint_net::URLRequestHeader;
using api::glint_net::URLVariables;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Variables: a repeated name becomes an Array, "+" and %20 are spaces,
  // a value keeps its further "=".
  NN<URLVariables> v = f.construct<URLVariables>(f.str("a=1&b=2&a=3&x=a+b%20c&k=v=w"_s));
  imports::trace(f, "decoded"_s, f.get(v, "a"_n), f.get(f.get(v, "a"_n), "length"_n), f.get(v, "b"_n),
                 f.get(v, "x"_n), f.get(v, "k"_n));
  imports::trace(f, "encoded"_s, v.toString());
  NN<URLVariables> back = f.construct<URLVariables>(v.toString());
  imports::trace(f, "round trip"_s, back.toString());
  // Damaged texts: cut escapes are dropped, a part without "=" is 2101
  // (the pairs before it stay).
  NN<URLVariables> cut = f.construct<URLVariables>(f.str("t=x%4&u=%G1z&w=%4Gz"_s));
  imports::trace(f, "cut escapes"_s, f.get(cut, "t"_n), f.get(cut, "u"_n), f.get(cut, "w"_n));
  traced(f, "decode empty"_s, [&] { cut.decode(f.str(""_s)); });
  traced(f, "decode trailing"_s, [&] { cut.decode(f.str("z=9&"_s)); });
  imports::trace(f, "kept"_s, f.get(cut, "z"_n));
  // Requests.
  NN<URLRequest> r = f.construct<URLRequest>(f.str("http://example.org/a"_s));
  imports::trace(f, "request"_s, r.url(), r.method(), r.data(), f.get(r.requestHeaders(), "length"_n));
  traced(f, "method space"_s, [&] { r.set_method(f.str("GET "_s)); });
  traced(f, "method bar"_s, [&] { r.set_method(f.str("A|B"_s)); });
  r.set_method(f.str("PATCH"_s));
  imports::trace(f, "method"_s, r.method());
  // A User-Agent header becomes the request's user agent.
  NN<builtin::Array> headers = f.construct<builtin::Array>();
  f.call(headers, "push"_n, f.construct<URLRequestHeader>(f.str("User-Agent"_s), f.str("UA/1"_s)),
         f.construct<URLRequestHeader>(f.str("X-Other"_s), f.str("1"_s)));
  r.set_requestHeaders(headers);
  imports::trace(f, "headers"_s, f.get(r.requestHeaders(), "length"_n), r.userAgent());
  traced(f, "idleTimeout"_s, [&] { r.set_idleTimeout(-1); });
  traced(f, "digest"_s, [&] { r.set_digest(f.str("abc"_s)); });
  // Defaults are copied when a request is made.
  NN<URLRequestDefaults::Class> defaults = f.classOf<URLRequestDefaults>();
  NN<URLRequest> before = f.construct<URLRequest>();
  defaults.set_useCache(false);
  NN<URLRequest> after = f.construct<URLRequest>();
  imports::trace(f, "useCache"_s, before.useCache(), after.useCache());
  defaults.set_useCache(true);
  // The small classes.
  NN<api::zoa_utils::ZipEntry> zip = f.construct<api::zoa_utils::ZipEntry>(f.str("a.txt"_s));
  imports::trace(f, "zip"_s, zip.name(), f.get(zip.data(), "length"_n), zip.data().p == zip.data().p,
                 zip.clone());
  traced(f, "fscommand null"_s, [&] { f.classOf<api::glint_system::FSCommand>()._fscommand(nullptr, nullptr); });
  f.classOf<api::glint_system::FSCommand>()._fscommand(f.str("quit"_s), nullptr);
  auto domains = f.classOf<api::glint_system::SecurityDomain>();
  imports::trace(f, "securityDomain"_s, domains.currentDomain().p == domains.currentDomain().p);
  traced(f, "new SecurityDomain"_s, [&] { f.construct<api::glint_system::SecurityDomain>(); });
  NN<api::kelvo_utils::ProductManager> pm = f.construct<api::kelvo_utils::ProductManager>(f.str("p"_s));
  imports::trace(f, "productManager"_s, f.classOf<api::kelvo_utils::ProductManager>().isAllowed(),
                 pm.launch(), pm.installed());
  traced(f, "initVideo"_s, [&] { f.construct<api::zoa_media::VideoOutput>().initVideo(); });
  // A video output is a media element: a state word and no formats yet.
  NN<api::zoa_media::VideoOutput> video = f.construct<api::zoa_media::VideoOutput>();
  video.set_state(32);
  imports::trace(f, "videoOutput"_s, video.state(), f.get(video.inputTypes(), "length"_n),
                 f.get(video.outputTypes(), "length"_n), video.isStageVideo());
  // Objects in AMF0 (object encoding 0): a round trip through a byte
  // array, then damaged bytes.
  pc::Value bytesClass = f.getDefinition("glint.utils::ByteArray"_n);
  pc::Value bytes = f.construct(bytesClass);
  f.set(bytes, "objectEncoding"_n, int32_t(0));
  NN<builtin::Object> value = f.construct<builtin::Object>();
  f.set(value, "a"_n, "x"_s);
  f.set(value, "n"_n, int32_t(7));
  f.call(bytes, "writeObject"_n, value);
  imports::trace(f, "amf0 length"_s, f.get(bytes, "length"_n));
  f.set(bytes, "position"_n, int32_t(0));
  pc::Value decoded = f.call(bytes, "readObject"_n);
  imports::trace(f, "amf0 read"_s, f.get(decoded, "a"_n), f.get(decoded, "n"_n));
  pc::Value damaged = f.construct(bytesClass);
  f.set(damaged, "objectEncoding"_n, int32_t(0));
  f.call(damaged, "writeByte"_n, int32_t(4));
  f.set(damaged, "position"_n, int32_t(0));
  traced(f, "amf0 damaged"_s, [&] { f.call(damaged, "readObject"_n); });
  imports::trace(f, "done"_s);
}

}  // namespace netdoc::impl
