// URL requests and their variables. The request's state lives in its
// private slots; the seven transfer settings are copied from
// URLRequestDefaults when the request is made, and only content that may
// use every HTTP feature (application content) may read or change them or
// set a method other than GET and POST. URLVariables' decode and encode
// run on the object's dynamic properties below the library
// (player/script/url_variables.h).
#include <string>
#include <utility>

#include "bodies/Net.bodies.h"
#include "Net.native.h"
#include "api/glint/net/URLRequest.h"
#include "api/glint/net/URLLoader.h"
#include "api/glint/net/URLLoaderDataFormat.h"
#include "api/glint/net/URLStream.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/ProgressEvent.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/net/URLRequestDefaults.h"
#include "api/glint/net/URLRequestHeader.h"
#include "api/glint/net/URLVariables.h"
#include "netbase/loader/regex_pieces.h"
#include "netbase/loader/request_headers.h"
#include "netbase/loader/script_request.h"
#include "netbase/url/parsed_url.h"
#include "player/core/security/url_access.h"
#include "platform/crypto/digest.h"
#include "platform/text/languages.h"
#include "player/core/runtime/app_runtime.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "player/script/url_variables.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_net::URLRequest;
using api::glint_net::URLRequestDefaults;
using api::glint_net::URLRequestHeader;
using api::glint_net::URLLoader;
using api::glint_net::URLStream;
using api::glint_net::URLVariables;

namespace {

// throwError picks the class to throw by this number, so a renumbering of the builtin library has
// to be repeated here.
constexpr uint32_t kSecurityErrorClass = 24;  // the builtin library's number

// Only a PlayerScriptCore can answer no. Any other kind of core counts as application content, so
// the rights checks built on this let it pass.
bool applicationContent(pc::Frame& f) {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  return !core || core->isApplicationContent();
}

[[noreturn]] void raiseApplicationOnly(pc::Frame& f) {
  f.toplevel()->throwError(kSecurityErrorClass, 3205);
}

void requireApplication(pc::Frame& f) {
  if (!applicationContent(f)) raiseApplicationOnly(f);
}

// Looks at the right recorded when the request was built, not at the content calling now. A
// request made by application content therefore keeps its full settings wherever it is handed on,
// unlike URLRequestDefaults, which asks afresh at each access.
void requireHttpAll(pc::Frame& f, NN<URLRequest> self) {
  if (!_httpAll(self)) raiseApplicationOnly(f);
}

// One or more characters of "!", "#" to "&", "*", "+", "-", ".", the
// digits, the capital letters and "^" to "z": an HTTP method token.
bool isMethodToken(String* s) {
  int32_t n = s->length();
  if (n == 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    // "M-SEARCH" passes, its '-' being 0x2D; "GET /" stops at the space, 0x20, which is below the
    // first allowed code.
    uint32_t c = s->charCodeAt(i);
    bool ok = c == 0x21 || (c >= 0x23 && c <= 0x26) || c == 0x2A || c == 0x2B || c == 0x2D || c == 0x2E ||
              (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x5E && c <= 0x7A);
    if (!ok) return false;
  }
  return true;
}

// Takes exactly 64 hex digits, the text of 32 bytes, in either case. The length test comes first,
// which is what lets the loop run to a fixed 64.
bool isDigest(String* s) {
  if (s->length() != 64) return false;
  for (int32_t i = 0; i < 64; ++i) {
    uint32_t c = s->charCodeAt(i);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

String* defaultUserAgent(pc::Frame& f) {
  std::string languages = tq::systemLanguages().text();
  // When there is no ';', find returns npos and substr takes the whole text. So "fr;de" gives
  // "fr", "fr" gives "fr", and an empty list falls to "en" on the next line.
  std::string first = languages.substr(0, languages.find(';'));
  if (first.empty()) first = "en";
  std::string ua = "Mozilla/5.0 (iOS; U; " + first + ") AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1";
  return f.core()->newStringUTF8(ua.data(), int32_t(ua.size()));
}

// Builds the text on first use and keeps it on the class, so the language it names is the one in
// force at that moment; a later change of the system languages does not alter it.
String* defaultsUserAgentField(pc::Frame& f, NN<URLRequestDefaults::Class> cls) {
  if (!_defaultUserAgent(cls)) set__defaultUserAgent(cls, defaultUserAgent(f));
  return _defaultUserAgent(cls);
}

// The methods open to a request without full rights, listed in all-lower and all-upper spelling.
// The entry with the null name ends the table, so additions go before it.
constexpr tq::EnumEntry kPlainMethods[] = {{"get", 0}, {"GET", 1}, {"post", 2}, {"POST", 3}, {nullptr, 0}};

}  // namespace

// --- URLRequestDefaults --------------------------------------------------------

bool URLRequestDefaults_static_get_followRedirects(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  // In each of these accessors the rights check comes before the slot is touched, so a refused
  // setter changes nothing. URLRequest's constructor reads the slots directly and not through
  // these getters; otherwise content without the right could not even create a request.
  requireApplication(f);
  return _followRedirects(self);
}
void URLRequestDefaults_static_set_followRedirects(pc::Frame& f, NN<URLRequestDefaults::Class> self, bool value) {
  requireApplication(f);
  set__followRedirects(self, value);
}
bool URLRequestDefaults_static_get_manageCookies(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  return _manageCookies(self);
}
void URLRequestDefaults_static_set_manageCookies(pc::Frame& f, NN<URLRequestDefaults::Class> self, bool value) {
  requireApplication(f);
  set__manageCookies(self, value);
}
bool URLRequestDefaults_static_get_authenticate(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  return _authenticate(self);
}
void URLRequestDefaults_static_set_authenticate(pc::Frame& f, NN<URLRequestDefaults::Class> self, bool value) {
  requireApplication(f);
  set__authenticate(self, value);
}
bool URLRequestDefaults_static_get_useCache(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  return _useCache(self);
}
void URLRequestDefaults_static_set_useCache(pc::Frame& f, NN<URLRequestDefaults::Class> self, bool value) {
  requireApplication(f);
  set__useCache(self, value);
}
bool URLRequestDefaults_static_get_cacheResponse(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  return _cacheResponse(self);
}
void URLRequestDefaults_static_set_cacheResponse(pc::Frame& f, NN<URLRequestDefaults::Class> self, bool value) {
  requireApplication(f);
  set__cacheResponse(self, value);
}
double URLRequestDefaults_static_get_idleTimeout(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  return _idleTimeout(self);
}
void URLRequestDefaults_static_set_idleTimeout(pc::Frame& f, NN<URLRequestDefaults::Class> self, double value) {
  requireApplication(f);
  // Rights are tested first here, so content without them gets the security error even for a
  // negative timeout. URLRequest's own setter has the two tests the other way round.
  if (value < 0) f.toplevel()->throwRangeError(2006);
  set__idleTimeout(self, value);
}
String* URLRequestDefaults_static_get_userAgent(pc::Frame& f, NN<URLRequestDefaults::Class> self) {
  requireApplication(f);
  String* ua = _userAgent(self);
  // Neither null nor empty, else the default.
  return ua && ua->length() > 0 ? ua : defaultsUserAgentField(f, self);
}
void URLRequestDefaults_static_set_userAgent(pc::Frame& f, NN<URLRequestDefaults::Class> self, String* value) {
  requireApplication(f);
  // Null or "" makes the getter fall back to the built text. The two still differ for new
  // requests: a null is replaced by the default there, while "" is copied as it is.
  set__userAgent(self, value);
}
pc::Value URLRequestDefaults_static_setLoginCredentialsForHost(pc::Frame& f, NN<URLRequestDefaults::Class> self,
                                                                String* hostname, String* user, String* password) {
  requireApplication(f);
  // The player's table, made on first use.
  if (_loginCredentials(self).isNull()) set__loginCredentials(self, f.construct(f.getDefinition("Object"_n)));
  // The keys "user" and "pw" are the ones lookupHostCredentials reads back; renaming one here
  // without the other would lose the login silently, since a value that is not a string is just
  // skipped there.
  pc::Value entry = f.construct(f.getDefinition("Object"_n));
  f.set(entry, "user"_n, pc::Value::of(user));
  f.set(entry, "pw"_n, pc::Value::of(password));
  tq::ScriptObject* table = f.derefObject(_loginCredentials(self));
  // The host text is the key exactly as given, so "h:8080" and "h" are two entries. It is interned
  // because the look-up asks for an interned name as well. A null host is filed under the word
  // "null".
  String* key = f.core()->internString(hostname ? hostname : f.core()->newStringLatin1("null"));
  table->setAtomProperty(key->toAtom(), tq::Atom(entry.word()));  // replaces an earlier entry
  return pc::Value::undefined();
}

// --- URLRequest --------------------------------------------------------------------

void URLRequest_ctor(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* url) {
  f.superConstruct<URLRequest::Base>(self);
  set__method(self, f.str("GET"_s));
  set__data(self, pc::Value::null());
  // The transfer settings as the defaults stand now; later changes of the
  // defaults leave this request alone.
  NN<URLRequestDefaults::Class> d = f.classOf<URLRequestDefaults>();
  // Fixes the request's rights for its lifetime. The transfer accessors, setMethod and the choice
  // of sending a body all go by this slot and do not ask about the content again.
  set__httpAll(self, applicationContent(f));
  set__followRedirects(self, _followRedirects(d));
  set__manageCookies(self, _manageCookies(d));
  set__authenticate(self, _authenticate(d));
  set__useCache(self, _useCache(d));
  set__cacheResponse(self, _cacheResponse(d));
  set__idleTimeout(self, _idleTimeout(d));
  // An empty field is copied unchanged; only null takes the default.
  set__userAgent(self, _userAgent(d) ? _userAgent(d) : defaultsUserAgentField(f, d));
  // A null url leaves the slot unset without an error; the complaint comes later, from
  // gatherLoadRequest or useRedirectedURL.
  if (url) set__url(self, url);
  // Each request gets an array of its own, so pushing a header onto one does not show in another.
  set__requestHeaders(self, f.construct<builtin::Array>());
}

// Stores the value without a check. A non-empty URL that useRedirectedURL stored earlier is left
// in place, and gatherLoadRequest prefers it to this one.
void URLRequest_set_url(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) { set__url(self, value); }
// The value is held unconverted until a load gathers it, so changes made to the object between
// this call and the load are sent.
void URLRequest_set_data(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, pc::Value value) { set__data(self, value); }
void URLRequest_set_contentType(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) {
  set__contentType(self, value);
}

void URLRequest_set_method(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) {
  // Null skips the token test on purpose of the next call: setMethod refuses it with an error that
  // names "method" in place of 2004.
  if (value && !isMethodToken(value)) f.toplevel()->throwArgumentError(2004);
  self.setMethod(value);
}

void URLRequest_setMethod(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) {
  tq::throwIfNull(f.toplevel(), value, "method");
  // With full rights any token goes, "PUT" for instance; other requests are held to the GET and
  // POST spellings of kPlainMethods. Both tests come before the slot is written, so a refused
  // method leaves the previous one standing.
  if (!_httpAll(self)) tq::checkEnumArgument(f.toplevel(), kPlainMethods, "method", value);
  set__method(self, value);
}

void URLRequest_set_digest(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) {
  // Null clears it; the digits are kept in upper case.
  if (!value) return set__digest(self, nullptr);
  // Tested before the slot is written, so refused text leaves the earlier digest in force.
  if (!isDigest(value)) f.toplevel()->throwArgumentError(2034);
  set__digest(self, f.toString(f.call(pc::Value::of(value), "toUpperCase"_n)));
}

namespace {

// "scheme://authority" of a URL text (the text itself when it has no
// "://"), and what follows it (the path with query and fragment).
size_t originLength(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url.size();
  const size_t end = url.find_first_of("/?#", scheme + 3);
  return end == std::string::npos ? url.size() : end;
}

}  // namespace

// Builds a URL for this request from where an earlier request ended up, and stores it beside the
// url, which stays unchanged. The source must have a final URL, recorded by setRequestFinalUrl, or
// IllegalOperationError 2037 is thrown. A null source clears the stored result, so the next load
// goes to the plain url again.
void URLRequest_useRedirectedURL(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, URLRequest sourceRequest,
                                 bool wholeURL, pc::Value pattern, pc::Value replace) {
  // Comes before the null-source case, so even clearing the redirected URL needs a url to be set.
  tq::throwIfNull(f.toplevel(), _url(self), "url");
  if (!sourceRequest.p) return set__redirectedUrl(self, nullptr);
  String* sourceFinal = _finalUrl(f.deref(sourceRequest));
  if (!sourceFinal || sourceFinal->length() == 0) f.toplevel()->throwIllegalOperationError(2037);
  tq::SecurityContext* context = tq::currentSecurityContext(f.toplevel());
  const std::string final = tq::resolveScriptRequestUrl(tq::utf8Text(sourceFinal).c_str(), context);
  const std::string own = tq::utf8Text(_url(self));
  std::string text;
  if (wholeURL) {
    // The source's folder (its last '/' before any query or fragment),
    // then this URL from its last '/' on.
    const size_t end = final.find_first_of("?#");
    const size_t slash = final.rfind('/', end == std::string::npos ? std::string::npos : end);
    const size_t ownSlash = own.rfind('/');
    text = final.substr(0, slash == std::string::npos ? final.size() : slash) +
           (ownSlash == std::string::npos ? "/" + own : own.substr(ownSlash));
  } else {
    const std::string resolved = tq::resolveScriptRequestUrl(own.c_str(), context);
    auto isHttp = [](const std::string& u) { return u.rfind("http://", 0) == 0; };
    // Takes the server from the source and the path from this request. If the source ended on
    // HTTPS at host b and this request is plain HTTP for host a with path "/p", the origin becomes
    // plain HTTP at host b and "/p" is appended.
    std::string origin = final.substr(0, originLength(final));
    // Only one of them plain HTTP: this request's scheme is kept.
    if (isHttp(resolved) != isHttp(final) && resolved.find("://") != std::string::npos &&
        origin.find("://") != std::string::npos)
      origin = resolved.substr(0, resolved.find("://")) + origin.substr(origin.find("://"));
    // An origin can end in '/' when the source URL has no "://" and is taken whole; the slash goes
    // because the path appended next starts with its own.
    if (!origin.empty() && origin.back() == '/') origin.pop_back();
    text = origin + resolved.substr(originLength(resolved));
  }
  pc::Value result = pc::Value::of(f.core()->newStringUTF8(text.data(), int32_t(text.size())));
  // Runs over the finished text of either branch, and only when both arguments are given. It is
  // the script's own String replace, so the pattern follows that method's rules.
  if (!pattern.isNullOrUndefined() && !replace.isNullOrUndefined())
    result = f.call(result, "replace"_n, pattern, replace);
  set__redirectedUrl(self, f.toString(result));
}

void URLRequest_set_requestHeaders(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, builtin::Array value) {
  // A null array is stored as null, with nothing to filter; gatherLoadRequest tests for that and
  // sends no script headers.
  if (!value.p) return self.setRequestHeaders(value);
  // A new Array of the elements the filter keeps; the argument stays.
  NN<builtin::Array> kept = f.construct<builtin::Array>();
  // The length is read once, before the filter runs, so elements added to the argument while the
  // loop runs are not visited.
  uint32_t n = f.toUint32(f.get(pc::Value::ofObject(value.p), "length"_n));
  for (uint32_t i : f.loop(n)) {
    pc::Value item = f.getIndex(pc::Value::ofObject(value.p), i);
    // The filter does more than answer: for a user agent header it moves the value into the
    // request's userAgent. The remaining elements keep their order in the new array.
    if (self.filterRequestHeaders(item, int32_t(i), value))
      f.call(pc::Value::ofObject(kept.p), "push"_n, item);
  }
  // The new list replaces the old one after the whole loop, so an error on the way leaves the
  // earlier headers in place.
  self.setRequestHeaders(kept);
}

void URLRequest_setRequestHeaders(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, builtin::Array value) {
  set__requestHeaders(self, value);
}

// True keeps the element and false drops it. Elements that are not URLRequestHeader and headers
// without a name are kept; a user agent header is dropped once its value has been stored through
// set_userAgent. The index and the array are not read.
bool URLRequest_filterRequestHeaders(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, pc::Value item, int32_t index,
                                     builtin::Array array) {
  // Any error keeps the element (content that may not set the user agent
  // keeps its User-Agent header).
  return f.tryCatch(
      [&]() -> bool {
        if (!f.is<URLRequestHeader>(item)) return true;
        auto header = f.as<URLRequestHeader>(item);
        String* name = header.p ? f.deref(header).name() : nullptr;
        if (!name) return true;
        // Lowers A to Z by hand, so "USER-AGENT" and "User-Agent" match alike and the process
        // locale has no say.
        std::string lower = tq::utf8Text(name);
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (lower != "user-agent") return true;
        self.set_userAgent(f.toString(pc::Value::of(f.deref(header).value())));
        return false;
      },
      pc::onAny([&](pc::Value) { return true; }));
}

// Answers no for each name without reading it. Names that may not be sent are dropped later, when
// gatherLoadRequest builds the header text.
bool URLRequest_shouldFilterHTTPHeader(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* header) {
  return false;
}

bool URLRequest_get_followRedirects(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  // These accessors need the full right the constructor recorded. gatherLoadRequest reads the
  // slots directly, so the settings copied from the defaults still go out with a request whose own
  // script may not look at them.
  requireHttpAll(f, self);
  return _followRedirects(self);
}
void URLRequest_set_followRedirects(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, bool value) {
  requireHttpAll(f, self);
  set__followRedirects(self, value);
}
bool URLRequest_get_manageCookies(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  return _manageCookies(self);
}
void URLRequest_set_manageCookies(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, bool value) {
  requireHttpAll(f, self);
  set__manageCookies(self, value);
}
bool URLRequest_get_authenticate(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  return _authenticate(self);
}
void URLRequest_set_authenticate(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, bool value) {
  requireHttpAll(f, self);
  set__authenticate(self, value);
}
bool URLRequest_get_useCache(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  return _useCache(self);
}
void URLRequest_set_useCache(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, bool value) {
  requireHttpAll(f, self);
  set__useCache(self, value);
}
bool URLRequest_get_cacheResponse(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  return _cacheResponse(self);
}
void URLRequest_set_cacheResponse(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, bool value) {
  requireHttpAll(f, self);
  set__cacheResponse(self, value);
}
double URLRequest_get_idleTimeout(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  return _idleTimeout(self);
}
void URLRequest_set_idleTimeout(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, double value) {
  // The range is tested before the rights, so -1 gives RangeError 2006 even on a request that may
  // not set the timeout at all. Swapping the two lines would change which error such content sees.
  if (value < 0) f.toplevel()->throwRangeError(2006);
  requireHttpAll(f, self);
  set__idleTimeout(self, value);
}
String* URLRequest_get_userAgent(pc::FrameOf<URLRequest>& f, NN<URLRequest> self) {
  requireHttpAll(f, self);
  // Returns the slot as it is. Unlike the getter of URLRequestDefaults, it does not replace an
  // empty text by the default.
  return _userAgent(self);
}
void URLRequest_set_userAgent(pc::FrameOf<URLRequest>& f, NN<URLRequest> self, String* value) {
  requireHttpAll(f, self);
  set__userAgent(self, value);
}

// --- URLStream ----------------------------------------------------------------------

}  // namespace api::impl

namespace api::natives {

using api::glint_net::URLRequest;
using api::glint_net::URLRequestDefaults;
using api::glint_net::URLRequestHeader;
using api::impl::_contentType;
using api::impl::_loginCredentials;
using api::impl::_data;
using api::impl::_httpAll;
using api::impl::_method;
using api::impl::_requestHeaders;
using api::impl::_url;
using api::impl::_userAgent;
using api::impl::_authenticate;
using api::impl::_cacheResponse;
using api::impl::_followRedirects;
using api::impl::_idleTimeout;
using api::impl::_manageCookies;
using api::impl::_useCache;
using api::impl::_synchronous;
using namespace api::lit;

// The request turned into what the load sends: GET data joins the URL (no
// '&' is put between an existing query and it), a POST (or any method of
// content with every HTTP right) sends it as the body: a byte array's
// bytes, anything else as UTF-8 text. Header pairs go through the shared
// header rules (refused names dropped); a text of 8192 characters or more
// is ArgumentError 2145.
// The login setLoginCredentialsForHost stored for the URL (resolved
// against the calling content): the entry for "host:port", else, on the
// default ports 80 and 443, the one for the bare host. False without one.
static bool lookupHostCredentials(tq::pc::Frame& f, const std::string& url, tq::SecretText* user,
                           tq::SecretText* password) {
  NN<URLRequestDefaults::Class> defaults = f.classOf<URLRequestDefaults>();
  const pc::Value table = _loginCredentials(defaults);
  // The table is made by the first setLoginCredentialsForHost, so until then there is nothing to
  // resolve or parse.
  if (table.isNullOrUndefined()) return false;
  const std::string resolved = tq::resolveScriptRequestUrl(url.c_str(), tq::currentSecurityContext(f.toplevel()));
  const tq::ParsedUrl parsed(resolved.c_str(), nullptr, false);
  const char* host = parsed.hostName().text();
  // A URL without a host cannot have an entry, and the test also keeps a null pointer out of the
  // std::string built for the key.
  if (!host || !*host) return false;
  const int32_t port = parsed.port;
  tq::ScriptObject* entries = f.derefObject(table);
  auto entryFor = [&](const std::string& key) -> tq::ScriptObject* {
    tq::String* name = f.core()->internStringUTF8(key.c_str());
    const tq::Atom entry = entries->getAtomProperty(name->toAtom());
    return tq::atomIsObject(entry) ? static_cast<tq::ScriptObject*>(tq::atomPointer(entry)) : nullptr;
  };
  // For host h, port 443 tries "h:443" and then "h", while port 8080 tries "h:8080" alone: a login
  // stored for the bare host is not used on that port.
  tq::ScriptObject* entry = entryFor(std::string(host) + ":" + std::to_string(port));
  if (!entry && (port == 80 || port == 443)) entry = entryFor(host);
  if (!entry) return false;
  auto secret = [&](const char* field, tq::SecretText* out) {
    const tq::Atom value = entry->getAtomProperty(f.core()->internStringUTF8(field)->toAtom());
    // A field that is not a string leaves its output untouched, and the function still returns
    // true because the entry itself was found.
    if (!tq::atomIsString(value)) return;
    std::string text = tq::utf8Text(f.core()->atomToString(value));
    *out = tq::SecretText(text);
    // Overwrites the plain copy before its memory is released. This has to come after SecretText
    // was made from it, or the secret would be taken from wiped bytes.
    tq::wipeMemory(text.data(), text.size());
  };
  secret("user", user);
  secret("pw", password);
  return true;
}

// The standard Base64 text of the SHA-256 digest of the application's
// identifier in UTF-8 (a worker's core has an identifier of its own).
static std::string applicationDigestText(tq::pc::Frame& f) {
  auto* own = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  const std::string& id =
      own && !own->applicationId().empty() ? own->applicationId() : tq::getAppRuntime()->application().id;
  uint8_t digest[32];
  // The buffer is the 32 bytes of a SHA-256 digest, which Base64 turns into 44 characters, so the
  // header value has a fixed length whatever the identifier's.
  tq::computeDigest(*tq::findDigestAlgorithm("SHA-256"), id.data(), id.size(), digest);
  return tq::base64Encode(digest, sizeof digest);
}

// Turns the script object into plain C++ values, so what is sent no longer depends on later
// changes to the request. Converting the data can run script code and can throw; no stream has
// been started by then, so a failure here leaves no load half begun.
ScriptLoadRequest gatherLoadRequest(tq::pc::Frame& f, URLRequest request) {
  tq::throwIfNull(f.toplevel(), request.p, "request");
  NN<URLRequest> r = f.deref(request);
  String* url = _url(r);
  tq::throwIfNull(f.toplevel(), url, "url");
  // An empty redirected text is treated like none. The url must be set in both cases, since it was
  // checked on the line before.
  if (String* redirected = api::impl::_redirectedUrl(r); redirected && redirected->length() > 0) url = redirected;
  const std::string method = _method(r) ? tq::utf8Text(_method(r)) : "GET";
  pc::Value data = _data(r);
  std::string loadUrl = tq::utf8Text(url);
  std::string body;
  bool hasBody = false;
  if (!data.isNullOrUndefined()) {
    // Data of a GET becomes part of the URL and hasBody stays false. The comparison takes the two
    // spellings kPlainMethods allows.
    if (method == "GET" || method == "get") {
      const std::string dataText = tq::utf8Text(f.toString(data));
      loadUrl = tq::requestLoadUrl(loadUrl, "", dataText.c_str(), method.c_str());
    } else if (_httpAll(r) || tq::isPostMethod(method.c_str())) {
      // A byte array is copied by length, so zero bytes survive, where the text branch would first
      // turn the object into a string.
      if (auto* bytes = tq::ByteArrayObject::asByteArray(tq::Atom(data.word()))) {
        const tq::ByteArray& b = bytes->bytes();
        body.assign(reinterpret_cast<const char*>(b.readableData()), b.length());
      } else {
        body = tq::utf8Text(f.toString(data));
      }
      // Recorded apart from the body's size: data that convert to nothing, such as an empty byte
      // array, still make a request with a body of length 0.
      hasBody = true;
    }
  }
  // The header pairs: URLRequestHeader elements only, an empty value sent
  // as two double quotes.
  std::vector<std::string> texts;
  builtin::Array headers = _requestHeaders(r);
  if (headers.p) {
    uint32_t n = f.toUint32(f.get(pc::Value::ofObject(headers.p), "length"_n));
    for (uint32_t i : f.loop(n)) {
      pc::Value item = f.getIndex(pc::Value::ofObject(headers.p), i);
      // The filter in set_requestHeaders keeps foreign elements and the script can push more onto
      // the array at any time, so the type is tested here again.
      if (!f.is<URLRequestHeader>(item)) continue;
      NN<URLRequestHeader> h = f.deref(f.as<URLRequestHeader>(item));
      std::string name = h.name() ? tq::utf8Text(h.name()) : "";
      std::string value = h.value() ? tq::utf8Text(h.value()) : "";
      if (value.empty() && !name.empty()) value = "\"\"";
      // Names and values go in alternately, name first; the loop that forms the pairs relies on an
      // even count and on this order.
      texts.push_back(std::move(name));
      texts.push_back(std::move(value));
    }
  }
  // Every request names its application by digest; a script header of
  // that name keeps its place and takes the digest.
  texts.push_back("x-zoa-appid");
  texts.push_back(applicationDigestText(f));
  // The pairs hold pointers into texts, so they are formed after its last push_back: growth moves
  // the strings, and the pointers of short ones would no longer hold.
  std::vector<tq::RequestHeaderPair> pairs;
  for (size_t i = 0; i + 1 < texts.size(); i += 2) pairs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
  const std::string contentType = _contentType(r) ? tq::utf8Text(_contentType(r)) : "";
  tq::RequestHeaderText headerText =
      tq::buildRequestHeaderText(contentType.empty() ? nullptr : contentType.c_str(), pairs, false, nullptr);
  // The limit is measured on the finished text and not on the script's list, so headers dropped by
  // the header rules do not count: 8191 characters pass and 8192 throw.
  if (headerText.text.size() > 8191) f.toplevel()->throwArgumentError(2145);
  const std::string userAgent = _userAgent(r) ? tq::utf8Text(_userAgent(r)) : "";
  ScriptLoadRequest out;
  // Must stay ahead of the move on the next line, which empties loadUrl. The result is ignored
  // because a missing login simply leaves user and password empty.
  lookupHostCredentials(f, loadUrl, &out.user, &out.password);
  out.url = std::move(loadUrl);
  out.method = method;
  out.body = std::move(body);
  out.hasBody = hasBody;
  out.headerText = std::move(headerText.text);
  out.contentTypeSet = headerText.contentTypeSet;
  out.userAgent = userAgent;
  tq::RequestOptions options;
  options.manageCookies = _manageCookies(r);
  out.manageCookies = options.manageCookies;
  options.followRedirects = _followRedirects(r);
  options.useCache = _useCache(r);
  options.cacheResponse = _cacheResponse(r);
  options.authenticate = _authenticate(r);
  options.fullHeaderRights = _httpAll(r);
  options.synchronous = _synchronous(r);
  const std::array<uint8_t, 8> packed = tq::packRequestOptions(options);
  out.flagWord = 0;
  // Byte 0 goes to bits 0 to 7 and byte 7 to bits 56 to 63, whatever the machine's byte order: 01
  // 02 followed by zeros gives 0x0201. The cast comes before the shift because a promoted int
  // could not be shifted by 56.
  for (size_t i = 0; i < packed.size(); ++i) out.flagWord |= uint64_t(packed[i]) << (8 * i);
  out.idleTimeoutMs = _idleTimeout(r);
  // Without a digest the field stays empty text; the digits arrive in upper case, as set_digest
  // stored them.
  if (String* digest = api::impl::_digest(r)) out.digest = tq::utf8Text(digest);
  // Only a POST that names its content type is looked at (a conversion
  // that failed above has thrown already).
  if (hasBody && tq::isPostMethod(method.c_str()) && !contentType.empty())
    out.uploadBody = tq::isUnsafeUploadBody(contentType.c_str(), out.body.data(), out.body.size());
  return out;
}

// Records where a load ended on the script's own request, which is what useRedirectedURL reads
// when that request is given as its source. A null request is ignored; any other object must be a
// URLRequest, for the NN wrapper is built without a test.
void setRequestFinalUrl(tq::ScriptObject* request, const std::string& url) {
  if (!request) return;
  api::impl::set__finalUrl(NN<URLRequest>(request), request->core()->newStringUTF8(url.data(), int32_t(url.size())));
}

// gatherLoadRequest copies this flag into the options, so it has to be set before the load is
// gathered to have an effect.
void setRequestSynchronous(tq::ScriptObject* request, bool on) {
  if (request) api::impl::set__synchronous(NN<URLRequest>(request), on);
}

// Fills o with pointers into the request's strings, not copies, so the request must outlive the
// use of o and stay unchanged meanwhile. The url, login, digest and uploadBody are not passed on
// here; the caller deals with them.
void fillConsumerLoad(const ScriptLoadRequest& request, tq::LoaderUrlRequestHandler::ConsumerLoad& o) {
  // A null body means none was given. An empty one that was given has a non-null pointer and
  // length 0, so the two remain distinct.
  o.body = request.hasBody ? request.body.data() : nullptr;
  o.bodyLength = request.hasBody ? int32_t(request.body.size()) : 0;
  o.headerText = request.headerText.empty() ? nullptr : request.headerText.c_str();
  o.contentTypeSet = request.contentTypeSet;
  o.userAgent = request.userAgent.c_str();
  o.method = request.method.empty() ? nullptr : request.method.c_str();
  o.flagWord = request.flagWord;
  o.idleTimeoutMs = request.idleTimeoutMs;
}

}  // namespace api::natives

namespace api::impl {

void URLStream_load(pc::FrameOf<URLStream>& f, NN<URLStream> self, URLRequest request) {
  // Everything that can fail on the script's side is done first, so a refused request leaves the
  // stream's login, transfer settings and digest as they were.
  natives::ScriptLoadRequest load = natives::gatherLoadRequest(f, request);
  // The login, the transfer settings and the digest are not among start's arguments, so they have
  // to be in place before it is called.
  static_cast<natives::URLStreamObject*>(self.p)->setLogin(load.user, load.password);
  static_cast<natives::URLStreamObject*>(self.p)->setTransfer(load.flagWord, load.idleTimeoutMs, load.uploadBody);
  static_cast<natives::URLStreamObject*>(self.p)->setDigest(load.digest);
  static_cast<natives::URLStreamObject*>(self.p)->start(load.url, load.method, load.body, load.hasBody,
                                                        load.headerText, load.contentTypeSet, load.userAgent,
                                                        request.p);
}

// Decodes from a copy of the unread bytes and then consumes as many as the decoder used. With 100
// bytes unread and an object of 30, the copy's position ends at 30 and 70 stay unread. If the
// decoding throws, consume is not reached and the stream loses nothing.
pc::Value URLStream_readObject(pc::FrameOf<URLStream>& f, NN<URLStream> self) {
  auto* stream = static_cast<natives::URLStreamObject*>(self.p);
  pc::Value copy = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  tq::ByteArrayObject* bytes = tq::ByteArrayObject::asByteArray(tq::Atom(copy.word()));
  stream->copyUnreadInto(bytes->bytes());
  // Lowers the nesting count on each way out, an exception included. The destructor only
  // subtracts, so the increment has to follow directly with nothing between that could leave
  // early.
  struct Nesting {
    natives::URLStreamObject* s;
    ~Nesting() { --s->readNesting; }
  } nesting{stream};
  ++stream->readNesting;
  pc::Value value = f.call(copy, "readObject"_n);
  stream->consume(bytes->bytes().position());
  return value;
}

namespace {

// Blanks and tabs around a header value go.
String* trimmedHeaderValue(pc::Frame& f, String* value) {
  const int32_t length = value->length();
  auto blank = [&](int32_t i) {
    const uint32_t c = value->charCodeAt(i);
    return c == ' ' || c == '\t';
  };
  // The second loop stops at start, so a value of blanks alone gives start equal to end and an
  // empty text, not a negative range. For " a" followed by a tab, the length is 3, start is 1, end
  // is 2 and "a" remains.
  int32_t start = 0, end = length;
  while (start < end && blank(start)) ++start;
  while (end > start && blank(end - 1)) --end;
  return f.toString(f.call(pc::Value::of(value), "substring"_n, start, end));
}

}  // namespace

// Builds the status event from the raw header text and dispatches it from the stream. Null headers
// leave the event's header list as its constructor made it.
void URLStream_dispatchStatusEvent(pc::FrameOf<URLStream>& f, NN<URLStream> self, int32_t status,
                                   String* responseURL, String* headers) {
  NN<api::glint_events::HTTPStatusEvent> event = f.construct<api::glint_events::HTTPStatusEvent>(
      f.classOf<api::glint_events::HTTPStatusEvent>().HTTP_STATUS(), false, false, status, false);
  event.set_responseURL(responseURL);
  if (headers) {
    // "Name: value" lines; a line without ':' is skipped.
    pc::Value lines = f.call(pc::Value::of(headers), "split"_n, "\r\n"_s);
    const uint32_t n = f.toUint32(f.get(lines, "length"_n));
    for (uint32_t i : f.loop(n)) {
      pc::Value line = f.getIndex(lines, i);
      // The first colon divides the line, so the value keeps later ones: "X: a:b" gives the name
      // "X" and the value "a:b". The empty piece that split leaves after a final line break has no
      // colon and drops out too.
      const int32_t colon = f.toInt32(f.call(line, "indexOf"_n, ":"_s));
      if (colon < 0) continue;
      String* name = f.toString(f.call(line, "slice"_n, int32_t(0), colon));
      String* value = trimmedHeaderValue(f, f.toString(f.call(line, "slice"_n, int32_t(colon + 1))));
      // Entries are pushed onto the array the event already holds, in the order of the lines, so a
      // name sent twice gives two entries.
      NN<builtin::Array> list = f.deref(event.responseHeaders());
      f.call(pc::Value::ofObject(list.p), "push"_n, f.construct<URLRequestHeader>(name, value));
    }
  }
  // Comes last because listeners run inside this call and read the header list.
  self.dispatchEvent(event);
}

// --- URLLoader ----------------------------------------------------------------------

namespace {

// Reading a method from an object gives a closure bound to it, so a listener made here runs on the
// loader even though the stream calls it.
pc::ObjectHandle loaderMethod(pc::Frame& f, NN<URLLoader> self, pc::NameLit name) {
  return {f.get(self, name).object()};
}

}  // namespace

// The loader transfers nothing itself: it makes one URLStream, used by each later load, and
// listens to it. Plain events are passed on by redirectEvent, progress also updates the byte
// counts, and both "complete" and "ioError" go to onComplete, since a failed load may have left
// data to keep.
void URLLoader_ctor(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, URLRequest request) {
  self.set_data(pc::Value::undefined());
  self.set_dataFormat(f.str("text"_s));
  f.superConstruct<URLLoader::Base>(self);
  NN<URLStream> made = f.construct<URLStream>();
  set_stream(self, made);
  made.addEventListener(f.str("open"_s), loaderMethod(f, self, "redirectEvent"_n));
  made.addEventListener(f.str("ioError"_s), loaderMethod(f, self, "onComplete"_n));
  made.addEventListener(f.str("securityError"_s), loaderMethod(f, self, "redirectEvent"_n));
  made.addEventListener(f.str("httpStatus"_s), loaderMethod(f, self, "redirectEvent"_n));
  made.addEventListener(f.str("progress"_s), loaderMethod(f, self, "onProgress"_n));
  made.addEventListener(f.str("complete"_s), loaderMethod(f, self, "onComplete"_n));
  // Comes after the listeners are in place, so nothing the stream dispatches from here on is
  // missed.
  if (request.p) self.load(request);
}

void URLLoader_addEventListener(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, String* type, pc::ObjectHandle listener,
                                bool useCapture, int32_t priority, bool useWeakReference) {
  const std::string t = type ? tq::utf8Text(type) : "";
  // These listeners go to the stream alone. The event reaches them straight from there, and the
  // loader neither records the listener nor relays the event.
  if (t == "certificateError") {
    f.deref(stream(self)).addEventListener(type, listener, useCapture, priority, useWeakReference);
    return;
  }
  f.super_<URLLoader::Base>(self).addEventListener(type, listener, useCapture, priority, useWeakReference);
  // The constructor does not relay this type, so the relay is added when someone listens for it.
  // Without it the stream's event would never arrive at the loader's listener.
  if (t == "httpResponseStatus")
    f.deref(stream(self)).addEventListener(type, loaderMethod(f, self, "redirectEvent"_n));
}

// Hands the request on unchecked; a null one is refused by gatherLoadRequest inside the stream's
// load.
void URLLoader_load(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, URLRequest request) {
  f.deref(stream(self)).load(request);
}

void URLLoader_close(pc::FrameOf<URLLoader>& f, NN<URLLoader> self) { f.deref(stream(self)).close(); }

// Passes on the stream's event object itself, for the types that need no change to the loader's
// own state.
void URLLoader_redirectEvent(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, api::glint_events::Event event) {
  self.dispatchEvent(event);
}

void URLLoader_onProgress(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, api::glint_events::ProgressEvent event) {
  NN<api::glint_events::ProgressEvent> e = f.deref(event);
  // The counts are stored before the dispatch, so a listener that reads them from the loader sees
  // the figures of the event it was given.
  self.set_bytesLoaded(uint32_t(tq::doubleToInt32(e.bytesLoaded())));
  self.set_bytesTotal(uint32_t(tq::doubleToInt32(e.bytesTotal())));
  self.dispatchEvent(event);
}

// The stream's end ("complete", or "ioError" with what arrived): all its
// bytes become the data, then the event goes on from the loader. A stream
// that is no longer connected (closed) passes nothing on.
void URLLoader_onComplete(pc::FrameOf<URLLoader>& f, NN<URLLoader> self, api::glint_events::Event event) {
  NN<URLStream> source = f.deref(stream(self));
  if (!source.connected()) return;
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // A length of 0 asks for everything that is left, not for nothing.
  source.readBytes(pc::ObjectHandle{bytes.object()}, 0u, 0u);
  // The format is read at the end of the load, so a change made while it runs still counts. The
  // match is exact: null, "text" or a spelling such as "Binary" all end in the text branch.
  const std::string format = self.dataFormat() ? tq::utf8Text(self.dataFormat()) : "";
  if (format == "binary") {
    self.set_data(bytes);
  } else if (format == "variables") {
    String* text = f.toString(bytes);
    // An empty body under "variables" gives an empty string as the data and no URLVariables
    // object, so a listener cannot count on the object's type there.
    if (f.toUint32(f.get(bytes, "length"_n)) != 0)
      self.set_data(pc::Value::ofObject(f.construct<URLVariables>(text).p));
    else
      self.set_data(pc::Value::of(text));
  } else {
    self.set_data(pc::Value::of(f.toString(bytes)));
  }
  // The data are stored by now; listeners read them from the loader during this call.
  self.dispatchEvent(event);
}

// --- URLVariables --------------------------------------------------------------------

void URLVariables_ctor(pc::FrameOf<URLVariables>& f, NN<URLVariables> self, String* source) {
  f.superConstruct<URLVariables::Base>(self);
  // The test makes the source optional here: null leaves an object without variables.
  // URLVariables_decode has no such test and passes null on to the decoder.
  if (source) tq::decodeUrlVariables(f.toplevel(), self.p, source);
}

void URLVariables_decode(pc::FrameOf<URLVariables>& f, NN<URLVariables> self, String* source) {
  tq::decodeUrlVariables(f.toplevel(), self.p, source);
}

String* URLVariables_toString(pc::FrameOf<URLVariables>& f, NN<URLVariables> self) {
  return tq::encodeUrlVariables(f.toplevel(), self.p);
}

String* URLVariables__unescape(pc::FrameOf<URLVariables>& f, NN<URLVariables> self, String* value) {
  return tq::unescapeUrlVariable(f.toplevel(), value);
}

}  // namespace api::impl

namespace api::natives {

// Lets native code call the script-visible status method. The array holds the receiver and then
// the arguments in the order URLStream_dispatchStatusEvent declares them; the count of 3 leaves
// the receiver out. A changed signature there has to be repeated here, since the packed words
// carry no types.
void callUrlStreamStatusEvent(tq::ScriptObject* stream, int32_t status, String* responseUrl, String* headers) {
  namespace ln = api::glint_net::link;
  uint64_t a[4] = {pc::toBits(stream), pc::toBits(status), pc::toBits(responseUrl), pc::toBits(headers)};
  pc::callDispatch(stream, pc::cellValue(ln::glint_net_URLStream[ln::glint_net_URLStream_at::L_dispatchStatusEvent]), 3,
                   a);
}

}  // namespace api::natives

// ---------------------------------------------------------------------------
// Local shared objects. The data object is written as a file body by the
// host's body codec (the network layer's dual-mode serializers: the object
// encoding word, then per enumerable property, functions skipped, the name
// and the value in the object's encoding and a state byte). A value that
// cannot be written (a throwing getter, too deep, a name of 65,536 bytes
// or more) fails the whole body: nothing of it is stored. Reading is all
// or nothing as well: a body that does not decode to its last byte leaves
// the object with a new, empty data object.
#include "api/library/api_library.h"
#include "api/library/net/remote_shared_object_host.h"
#include "netbase/security/context_table.h"
#include "netbase/security/url_check.h"
#include "NetConnection.native.h"
#include "player/core/player/core_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/shared_object_host.h"
#include "vm/builtins/array/array_object.h"

namespace api::impl {

using api::glint_net::SharedObject;

// This and the next function are defined further down but used before that, by getRemote's release
// hook and by setProperty.
void closeLiveSharedObjectsOf(tq::SharedObjectHost& host, tq::RemoteSharedObjectHost* copiesOf);
void SharedObject_setDirty(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, String* propertyName);

namespace {

constexpr uint32_t kErrorClass = 19;

// Null when the core is not the player's, or when the player has no host. Each caller tests for
// it, and most treat it like an object that has no stored file.
tq::SharedObjectHost* sharedObjectHost(pc::Frame& f) {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  return core ? core->sharedObjectHost() : nullptr;
}

// Produces the bytes to store, in one of three ways: the remote host encodes its local copy, an
// object without data gives a bare header, and the codec does the rest. False means out must not
// be stored, and error then says why. wroteAny is reset first, so the early exits leave it false.
bool encodeSharedObjectData(pc::Frame& f, tq::SharedObjectHost* host, tq::ScriptObject* owner, pc::Value data,
                            uint32_t encoding, std::string& out, bool& wroteAny, std::string& error) {
  wroteAny = false;
  // A remote object's local copy keeps the change flags of its entries.
  if (const int32_t id = _remote(NN<SharedObject>(owner)); id >= 0 && host->remoteHost())
    return host->remoteHost()->encodeLocalCopy(id, f.toplevel(), encoding, out, &wroteAny, &error);
  tq::SharedObjectBodyCodec* codec = host->bodyCodec();
  if (!codec) {
    error = "no body codec";
    return false;
  }
  tq::ScriptObject* source = data.object();
  if (!source) {
    // The encoding word with the low byte last and no properties after it: for encoding 3 the body
    // is 00 00 00 03. One byte is enough because the setters accept just 0 and 3.
    out.assign(4, '\0');
    out[3] = char(encoding);
    return true;
  }
  return codec->encode(f.toplevel(), owner, source, encoding, out, &wroteAny, &error);
}

// Decodes straight into the existing data object. A failure can come after some properties were
// set, so the caller replaces that object and does not go on with it.
bool decodeSharedObjectData(pc::Frame& f, tq::SharedObjectHost* host, tq::ScriptObject* owner,
                            const std::string& body, pc::Value data, uint32_t& encoding, std::string& error) {
  tq::SharedObjectBodyCodec* codec = host->bodyCodec();
  if (!codec || !data.object()) {
    error = "no body codec";
    return false;
  }
  return codec->decode(f.toplevel(), owner, body, data.object(), &encoding, &error);
}

constexpr uint32_t kNetConnectionClassNumber = 453;

tq::RemoteSharedObjectHost* remoteHost(pc::Frame& f) {
  tq::SharedObjectHost* host = sharedObjectHost(f);
  return host ? host->remoteHost() : nullptr;
}

tq::RemoteSharedObjectEvents& remoteEvents() { return api::natives::remoteSharedObjectEvents(); }

// Content whose networking the container switched off ("none") may not
// open shared objects: SecurityError 2146 naming the method. Application
// content keeps its local objects.
void requireNetworking(pc::Frame& f, tq::PlayerScriptCore* core, const char* method, bool local) {
  // A missing core passes here; getLocal and getRemote refuse it themselves right after, with
  // Error 2134.
  if (!core || core->networkingMode() != tq::kNetworkingNone) return;
  if (local && core->isApplicationContent()) return;
  tq::SecurityContext* context = tq::currentSecurityContext(f.toplevel());
  const char* url = context && context->rootUrl().url.text() ? context->rootUrl().url.text() : "";
  tq::throwSecurityViolation(f.toplevel(), tq::ViolationKind::kNetworkingMode, method, url, nullptr);
}

// An object the paths or access rules refuse: the script-2 System hears
// "SharedObject.Failed", then Error 2134.
[[noreturn]] void refuseCreation(pc::Frame& f, tq::PlayerScriptCore* core) {
  if (tq::CorePlayer* player = core ? core->player() : nullptr) tq::reportSharedObjectFailed(*player);
  f.toplevel()->throwError(kErrorClass, 2134);
}

// The backup mark is the content's from compatibility level 29 on; older
// content reads false and its setting marks no folder.
constexpr int kBackupMarkLevel = 29;

// The level comes from the root movie's version, so movies loaded into it follow the root and not
// their own version. Without a player the answer is false.
bool backupMarkApplies(pc::Frame& f) {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  tq::CorePlayer* player = core ? core->player() : nullptr;
  return player && tq::LoadedMovie::compatibilityLevel(player->getRootMovieVersion()) >= kBackupMarkLevel;
}

bool preventBackupOf(pc::Frame& f, tq::SharedObjectHost* host) {
  return host && backupMarkApplies(f) && host->preventBackup();
}

}  // namespace

void SharedObject_ctor(pc::FrameOf<SharedObject>& f, NN<SharedObject> self) {
  f.superConstruct<SharedObject::Base>(self);
  // -1 means no stored file. flush, size, clear and close all test for a handle of 0 or more, so
  // an object that was merely constructed never reaches the host's storage.
  set__handle(self, -1);
  set__data(self, pc::Value::ofObject(f.construct<builtin::Object>().p));
  // Copies the default as it stands now; changing it later does not reach objects already made.
  set__objectEncoding(self, _defaultObjectEncoding(f.classOf<SharedObject>()));
}

SharedObject SharedObject_static_getLocal(pc::Frame& f, NN<SharedObject::Class> cls, String* name,
                                          String* localPath, bool secure) {
  tq::throwIfNull(f.toplevel(), name, "name");
  tq::SharedObjectHost* host = sharedObjectHost(f);
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  requireNetworking(f, core, "SharedObject.getLocal", true);
  // Asked for after the networking check, so content with networking off gets SecurityError 2146
  // even where there is no host to store anything.
  if (!host || !core || !host->bodyCodec()) f.toplevel()->throwError(kErrorClass, 2134);
  std::string local = localPath ? tq::utf8Text(localPath) : std::string();
  tq::SharedObjectHost::Opened opened =
      host->open(core->currentContentUrl(), core->isApplicationContent(), tq::utf8Text(name),
                 localPath ? &local : nullptr, secure);
  if (opened.handle < 0) refuseCreation(f, core);
  // The table from handle to object lives on the class and is made on first use.
  if (_live(cls).isNullOrUndefined()) set__live(cls, pc::Value::ofObject(f.construct<builtin::Object>().p));
  pc::Value live = _live(cls);
  pc::Value key = pc::Value::of(opened.handle);
  // Opening the same store again gives back the very object handed out before, so both holders see
  // one data object and one does not overwrite the other's changes. If the table has no object for
  // the handle, a new one is made.
  if (opened.existing) {
    pc::Value known = f.getByValue(live, key);
    if (known.isObject()) return f.coerce<SharedObject>(known);
  }
  NN<SharedObject> so = f.construct<SharedObject>();
  set__handle(so, opened.handle);
  if (!opened.body.empty()) {
    uint32_t encoding = 3;
    std::string error;
    // The file's encoding is taken over only when the whole body decoded; otherwise the object
    // keeps the default from its constructor, and the half-filled data object is replaced by a new
    // one.
    if (decodeSharedObjectData(f, host, so.p, opened.body, _data(so), encoding, error)) {
      set__objectEncoding(so, encoding);
    } else {
      set__data(so, pc::Value::ofObject(f.construct<builtin::Object>().p));
      host->refuseBody(opened.handle, error);
    }
  }
  // The object is registered twice for different readers: this table serves a repeated getLocal,
  // and the host's live list is what closeLiveSharedObjectsOf walks to write the data at the end.
  live.object()->setAtomProperty(key.word(), pc::Value::ofObject(so.p).word());
  host->keepLive(f.core()->collector(), opened.handle, so.p);
  return f.coerce<SharedObject>(pc::Value::ofObject(so.p));
}

namespace {

// The connection URI a remote path names: from its first "rtmp" up to the
// next "?", or the RTMP URL the query after that "?" holds; "" for none.
std::string rtmpUriOf(const std::string& path) {
  // "rtmp:/a?x=1" gives "rtmp:/a", since no second "rtmp" follows the '?'. "rtmpt:/p?rtmp:/a"
  // gives "rtmp:/a", the inner address.
  size_t at = path.find("rtmp");
  if (at == std::string::npos) return std::string();
  size_t query = path.find('?', at);
  if (query != std::string::npos) {
    size_t inner = path.find("rtmp", query);
    if (inner != std::string::npos) return path.substr(inner);
  }
  return path.substr(at, query == std::string::npos ? std::string::npos : query - at);
}

}  // namespace

SharedObject SharedObject_static_getRemote(pc::Frame& f, NN<SharedObject::Class> cls, String* name,
                                           String* remotePath, pc::Value persistence, bool secure) {
  tq::Toplevel* top = f.toplevel();
  tq::throwIfNull(top, name, "name");
  // The type of the persistence argument chooses the mode: a string is a local path and asks for a
  // copy on this device, a Boolean says whether the object is persistent, and anything else, null
  // included, is a type error.
  const bool localCopy = persistence.isString();
  if (!localCopy && !persistence.isBoolean())
    tq::throwIncorrectType(top, "2", "String or Boolean");
  tq::SharedObjectHost* host = sharedObjectHost(f);
  tq::RemoteSharedObjectHost* remote = remoteHost(f);
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  requireNetworking(f, core, "SharedObject.getRemote", false);
  if (!host || !remote || !core) top->throwError(kErrorClass, 2134);
  tq::RemoteSharedObjectRequest request;
  request.name = tq::utf8Text(name);
  // The stored name keeps no leading "/".
  if (!request.name.empty() && request.name[0] == '/') request.name.erase(0, 1);
  request.remotePath = remotePath ? rtmpUriOf(tq::utf8Text(remotePath)) : std::string();
  const std::string contentUrl = core->currentContentUrl();
  // A remote object needs a server to name, and a secure one content that
  // came over HTTPS.
  if (request.name.empty() || request.remotePath.empty() || (secure && contentUrl.rfind("https:", 0) != 0))
    refuseCreation(f, core);
  tq::SecurityContext* context = tq::currentSecurityContext(top);
  if (context && context->rootUrl().url.text()) request.rootUrl = context->rootUrl().url.text();
  const bool persistent = localCopy || f.toBoolean(persistence);
  // Bit 8 stands for secure, bit 2 for persistent and bit 1 for a local copy, which implies bit 2.
  // So true without secure gives 2, a path string gives 3, and a path string with secure gives 11.
  // The low bit is tested again below when an object already exists.
  request.flags = (secure ? 8u : 0u) | (localCopy ? 3u : 0u) | (persistent && !localCopy ? 2u : 0u);
  if (tq::CorePlayer* player = core->player()) request.framePeriodMs = player->framePeriod();
  // Until connected the object takes the connections' default encoding.
  uint32_t encoding = 3;
  // The cast gives null when the class is not there or is of another type, and the encoding then
  // stays 3.
  if (auto* nc = dynamic_cast<api::natives::NetConnectionClass*>(core->apiClass(top, kNetConnectionClassNumber)))
    encoding = nc->get_defaultObjectEncoding();
  request.objectEncoding = encoding;
  // Made before the outcome is known, because create needs an owner and its data object. If create
  // refuses, or finds an object already open, this one is simply not handed out.
  NN<SharedObject> so = f.construct<SharedObject>();
  set__objectEncoding(so, encoding);
  bool existing = false;
  const int32_t id = remote->create(top, so.p, _data(so).object(), request, &remoteEvents(), &existing);
  if (id < 0) refuseCreation(f, core);
  // As with getLocal, the first object is returned again. A different persistence is reported to
  // it as a status event, but the call still succeeds with the object as it was opened.
  if (existing) {
    tq::ScriptObject* known = remote->owner(id);
    NN<SharedObject> old(known);
    // The same name and path asked with another persistence.
    if (((_remoteFlags(old) & 1u) != 0) != localCopy) remoteEvents().status(known, "SharedObject.BadPersistence", "error");
    return f.coerce<SharedObject>(pc::Value::ofObject(known));
  }
  set__remote(so, id);
  set__remoteFlags(so, int32_t(request.flags));
  // A persistence string is the local path of a copy kept on this device,
  // named by the connection URI too; it lives until the content closes,
  // which writes it once more.
  if (localCopy) {
    const std::string localPath = tq::utf8Text(f.toString(persistence));
    tq::SharedObjectHost::Opened opened = host->open(contentUrl, core->isApplicationContent(), tq::utf8Text(name),
                                                     &localPath, secure, &request.remotePath);
    if (opened.handle < 0) refuseCreation(f, core);
    set__handle(so, opened.handle);
    std::string error;
    // An empty body means a new file and nothing to decode.
    if (!opened.body.empty() && !remote->decodeLocalCopy(id, top, opened.body, &error)) {
      set__data(so, pc::Value::ofObject(f.construct<builtin::Object>().p));
      // The remote host was given the first data object in create; without this call it would go
      // on working with the one just replaced.
      remote->replaceData(id, _data(so).object());
      host->refuseBody(opened.handle, error);
    }
    host->keepLive(f.core()->collector(), opened.handle, so.p);
    // The copies are written before the remote objects go, whichever of
    // the two a close releases first.
    remote->setBeforeRelease([host, remote] { closeLiveSharedObjectsOf(*host, remote); });
  }
  return f.coerce<SharedObject>(pc::Value::ofObject(so.p));
}

void SharedObject_connect(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, api::glint_net::NetConnection myConnection,
                          String* params) {
  tq::RemoteSharedObjectHost* remote = remoteHost(f);
  // The cast also covers a null connection: nc is then null, the block below is skipped and Error
  // 2139 follows, the same answer as for a local object, a connection without a link or a refused
  // connect.
  auto* nc = dynamic_cast<api::natives::NetConnectionObject*>(static_cast<tq::ScriptObject*>(myConnection.p));
  bool started = false;
  if (remote && _remote(self) >= 0 && nc && nc->link()) {
    std::string parameters = params ? tq::utf8Text(params) : std::string();
    // Null parameters are passed as a null pointer, so they differ from an empty string.
    started = remote->connect(_remote(self), nc->link(), params ? &parameters : nullptr);
    // The connection's encoding is taken over only after the connect was accepted, so a failed
    // attempt leaves the object as it was.
    if (started) set__objectEncoding(self, nc->get_objectEncoding());
  }
  if (!started) f.toplevel()->throwError(kErrorClass, 2139);
}

// The first element of args is the handler's name and the rest are its arguments. A local object
// or an empty list makes the call return without an error.
void SharedObject_send(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, NN<builtin::Array> args) {
  tq::RemoteSharedObjectHost* remote = remoteHost(f);
  auto* list = static_cast<tq::ArrayObject*>(static_cast<tq::ScriptObject*>(args.p));
  const uint32_t n = list->getLengthProperty();
  if (!remote || _remote(self) < 0 || n == 0) return;
  pc::Value handler = pc::Value::fromWord(list->getUintProperty(0));
  constexpr uint32_t kMaxArguments = 64;
  // At most 64 arguments are sent, the size of the array below: a list of 70 elements has 69
  // arguments and the last five are dropped. The unsigned n - 1 relies on n == 0 having returned
  // above, as it would wrap to a huge count.
  const uint32_t argc = std::min(n - 1, kMaxArguments);
  tq::Atom argv[kMaxArguments];
  for (uint32_t i = 0; i < argc; ++i) argv[i] = list->getUintProperty(i + 1);
  remote->send(_remote(self), f.toString(handler), argv, argc);
}

// Has no effect on a local object; no error is raised for it.
void SharedObject_set_fps(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, double updatesPerSecond) {
  if (tq::RemoteSharedObjectHost* remote = remoteHost(f); remote && _remote(self) >= 0)
    remote->setFps(_remote(self), updatesPerSecond);
}

int32_t SharedObject_static_deleteAll(pc::Frame& f, NN<SharedObject::Class> cls, String* url) {
  tq::throwIfNull(f.toplevel(), url, "url");
  tq::SharedObjectHost* host = sharedObjectHost(f);
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  // -1 stands for a missing host or core as well as for a negative answer from the host, so both
  // end in IllegalOperationError 2014. Zero is a valid result.
  int32_t left = host && core ? host->deleteAll(tq::utf8Text(url), core->isApplicationContent()) : -1;
  if (left < 0) f.toplevel()->throwIllegalOperationError(2014);
  return left;
}

int32_t SharedObject_static_getDiskUsage(pc::Frame& f, NN<SharedObject::Class> cls, String* url) {
  tq::throwIfNull(f.toplevel(), url, "url");
  tq::SharedObjectHost* host = sharedObjectHost(f);
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  // Uses the same convention as deleteAll: a negative number is a failure, and 0 is a usage like
  // any other.
  int32_t used = host && core ? host->diskUsage(tq::utf8Text(url), core->isApplicationContent()) : -1;
  if (used < 0) f.toplevel()->throwIllegalOperationError(2014);
  return used;
}

bool SharedObject_static_get_preventBackup(pc::Frame& f, NN<SharedObject::Class> cls) {
  return preventBackupOf(f, sharedObjectHost(f));
}

void SharedObject_static_set_preventBackup(pc::Frame& f, NN<SharedObject::Class> cls, bool value) {
  // The second argument tells the host whether the mark counts for this content. For older content
  // it is false, and the getter keeps answering false as well.
  if (tq::SharedObjectHost* host = sharedObjectHost(f)) host->setPreventBackup(value, backupMarkApplies(f));
}

uint32_t SharedObject_static_get_defaultObjectEncoding(pc::Frame& f, NN<SharedObject::Class> cls) {
  return _defaultObjectEncoding(cls);
}

void SharedObject_static_set_defaultObjectEncoding(pc::Frame& f, NN<SharedObject::Class> cls, uint32_t value) {
  // Just 0 and 3 are accepted, which the one-byte encoding in hand-built body headers depends on.
  tq::throwIfNotEither(f.toplevel(), value, 0, 3, "defaultObjectEncoding");
  set__defaultObjectEncoding(cls, value);
}

void SharedObject_set_objectEncoding(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, uint32_t value) {
  // Checked before the remote case, so a value other than 0 or 3 gives its own error even on a
  // remote object, where a valid one gives ReferenceError 1074.
  tq::throwIfNotEither(f.toplevel(), value, 0, 3, "objectEncoding");
  // A remote object takes its connection's encoding.
  if (_remote(self) >= 0)
    f.toplevel()->throwError(tq::builtin_classes::kReferenceError, 1074,
                             {f.str("objectEncoding"_s), f.str("glint.net::SharedObject"_s)});
  set__objectEncoding(self, value);
}

// Succeeds only by returning "flushed"; a missing host, an object without a handle, data that
// cannot be encoded and any host result other than 1 all fall through to Error 2130. minDiskSpace
// is not read.
String* SharedObject_flush(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, int32_t minDiskSpace) {
  tq::SharedObjectHost* host = sharedObjectHost(f);
  int32_t handle = _handle(self);
  if (host && handle >= 0) {
    std::string body, error;
    bool wroteAny = false;
    if (!encodeSharedObjectData(f, host, self.p, _data(self), _objectEncoding(self), body, wroteAny, error)) {
      host->encodingFailed(handle, error);
    } else {
      // A folder the write made takes the backup mark set before it existed.
      const bool preventBackup = preventBackupOf(f, host);
      if (host->flush(handle, std::move(body), wroteAny) == 1) {
        if (preventBackupOf(f, host) != preventBackup) host->setPreventBackup(preventBackup, true);
        return f.str("flushed"_s);
      }
    }
  }
  f.toplevel()->throwError(kErrorClass, 2130);
}

// Encodes the data as a flush would and has the host measure the result, so asking for the size
// costs a full encoding and can run getters on the data. 0 also stands for an object without a
// handle and for data that cannot be encoded.
uint32_t SharedObject_get_size(pc::FrameOf<SharedObject>& f, NN<SharedObject> self) {
  tq::SharedObjectHost* host = sharedObjectHost(f);
  int32_t handle = _handle(self);
  std::string body, error;
  bool wroteAny = false;
  if (!host || handle < 0 || !encodeSharedObjectData(f, host, self.p, _data(self), _objectEncoding(self), body, wroteAny, error))
    return 0;
  return uint32_t(host->size(handle, std::move(body), wroteAny));
}

void SharedObject_clear(pc::FrameOf<SharedObject>& f, NN<SharedObject> self) {
  // A remote object lets go of the server first: its data are then its own.
  tq::RemoteSharedObjectHost* remote = remoteHost(f);
  if (remote && _remote(self) >= 0) remote->close(_remote(self));
  set__data(self, pc::Value::ofObject(f.construct<builtin::Object>().p));
  // Tells the remote host about the new object, which would otherwise keep using the old one.
  if (remote && _remote(self) >= 0) remote->replaceData(_remote(self), _data(self).object());
  tq::SharedObjectHost* host = sharedObjectHost(f);
  int32_t handle = _handle(self);
  if (!host || handle < 0) return;
  // The same bare header that encodeSharedObjectData writes for missing data, built by hand
  // because nothing needs encoding.
  std::string body(4, '\0');
  body[3] = char(_objectEncoding(self));
  // Emptying the data is itself a change, so the store is marked before the flush, whose false
  // says that the body holds no property.
  host->markDirty(handle);
  host->flush(handle, std::move(body), false);
}

// Disconnects a remote object and then writes the stored file, if there is one. Unlike flush, it
// raises no error of its own when the encoding fails or the write is refused; an encoding failure
// is reported to the host. The handle is kept, so the object can be flushed again later.
void SharedObject_close(pc::FrameOf<SharedObject>& f, NN<SharedObject> self) {
  if (tq::RemoteSharedObjectHost* remote = remoteHost(f); remote && _remote(self) >= 0) remote->close(_remote(self));
  tq::SharedObjectHost* host = sharedObjectHost(f);
  int32_t handle = _handle(self);
  if (!host || handle < 0) return;
  std::string body, error;
  bool wroteAny = false;
  if (!encodeSharedObjectData(f, host, self.p, _data(self), _objectEncoding(self), body, wroteAny, error)) {
    host->encodingFailed(handle, error);
    return;
  }
  host->flush(handle, std::move(body), wroteAny);
}

void SharedObject_setProperty(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, String* propertyName,
                              pc::Value value) {
  pc::Value data = _data(self);
  if (data.isNullOrUndefined() || !data.object()) f.toplevel()->throwTypeError(1009);
  tq::throwIfNull(f.toplevel(), propertyName, "propertyName");
  tq::ScriptCore* core = f.core();
  String* key = core->internString(propertyName);
  pc::Value old = pc::Value::fromWord(data.object()->getAtomProperty(pc::Value::of(key).word()));
  // An equal value is neither written nor marked. Passing the same object after changing its
  // contents counts as equal, so such a change needs a call to setDirty.
  if (f.equals(old, value)) return;
  data.object()->setAtomProperty(pc::Value::of(key).word(), value.word());
  // Marks the change only after the value is stored, so what the hosts are told of is already in
  // the data object.
  SharedObject_setDirty(f, self, propertyName);
}

pc::Value SharedObject_get_client(pc::FrameOf<SharedObject>& f, NN<SharedObject> self) {
  pc::Value c = _client(self);
  // An empty slot stands for the object itself, which is the client until another is set.
  return c.isNullOrUndefined() ? pc::Value::ofObject(self.p) : c;
}

void SharedObject_set_client(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, pc::Value value) {
  if (value.isNullOrUndefined() || !value.object()) f.toplevel()->throwTypeError(2004);
  // Setting the object as its own client stores the empty value again, so that state has one form
  // and the getter turns it back into the object.
  set__client(self, value.object() == self.p ? pc::Value() : value);
}

// Marks the change in both places an object can live: the stored file, as a whole, and the remote
// object, by property name. An object with a local copy has both. The value is not read here, so
// the property has to be changed separately.
void SharedObject_setDirty(pc::FrameOf<SharedObject>& f, NN<SharedObject> self, String* propertyName) {
  tq::throwIfNull(f.toplevel(), propertyName, "propertyName");
  tq::SharedObjectHost* host = sharedObjectHost(f);
  if (host && _handle(self) >= 0) host->markDirty(_handle(self));
  // A remote object sends the named property at its next send.
  if (tq::RemoteSharedObjectHost* remote = remoteHost(f); remote && _remote(self) >= 0)
    remote->changed(_remote(self), propertyName);
}

// With copiesOf: only the local copies, encoded by that remote host (the
// one about to release its objects).
void closeLiveSharedObjectsOf(tq::SharedObjectHost& host, tq::RemoteSharedObjectHost* copiesOf) {
  tq::SharedObjectBodyCodec* codec = host.bodyCodec();
  // Without a codec the loop does not run at all. liveCount is asked again on each round, since
  // encoding can run script getters.
  for (int32_t i = 0; codec && i < host.liveCount(); ++i) {
    NN<SharedObject> so(host.liveObject(i));
    const int32_t handle = host.liveHandle(i);
    // Passes over objects whose handle no longer matches their place in the live list and, when
    // only the copies are wanted, those without a remote side.
    if (_handle(so) != handle || (copiesOf && _remote(so) < 0)) continue;
    tq::ScriptObject* data = _data(so).object();
    if (!data) continue;
    std::string body, error;
    bool wroteAny = false;
    // A local copy whose remote object is gone keeps the body last encoded
    // (its change flags went with the remote object).
    tq::RemoteSharedObjectHost* remote = copiesOf ? copiesOf : host.remoteHost();
    if (_remote(so) >= 0 && !remote) continue;
    // A local copy is encoded by the remote host, which has its change flags, and a plain object
    // by the codec. The encoding word is the object's own in both cases. A failure is reported for
    // that object and the loop goes on to the next, so one bad object does not keep the others
    // from being written.
    const bool encoded =
        _remote(so) >= 0
            ? remote->encodeLocalCopy(_remote(so), so.p->toplevel(), _objectEncoding(so), body, &wroteAny, &error)
            : codec->encode(so.p->toplevel(), so.p, data, _objectEncoding(so), body, &wroteAny, &error);
    if (!encoded)
      host.encodingFailed(handle, error);
    else
      host.flush(handle, std::move(body), wroteAny);
  }
}

}  // namespace api::impl

// The null asks for all live objects and not just the copies of remote ones; any copies among them
// are then encoded through the host's own remote host.
void tq::api_library::closeLiveSharedObjects(SharedObjectHost& host) {
  api::impl::closeLiveSharedObjectsOf(host, nullptr);
}
