// The package natives' logic: the clock on the player's clock, trace lines,
// the escape tables, definition lookup over the builtin domain (with the
// bounded vector nesting), random bytes and the System and Security checks.
#include "player/script/package_natives.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "netbase/security/access.h"
#include "player/core/player/core_player.h"
#include "player/core/player/url_requests.h"
#include "platform/port/port.h"
#include "player/script/fs_command.h"
#include "player/script/native_checks.h"
#include "player/script/url_variables.h"
#include "player/script/test_support.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/method_env.h"

namespace tq {
namespace {

class PackageNativesTest : public testing::NativeTest {
 protected:
  DomainEnv* builtinDomain() { return top()->builtinEnv()->domainEnv(); }
  std::string lookupText(const char* name) {
    return utf8Text(core()->atomToString(getDefinitionInDomain(top(), builtinDomain(), str(name))));
  }
  ScriptObject* argsArray(std::initializer_list<Atom> values) {
    Atom argv[1] = {kNullObjectAtom};
    auto* a = static_cast<ScriptObject*>(
        atomPointer(top()->builtinClass(builtin_classes::kArray)->construct(0, argv)));
    uint32_t i = 0;
    for (Atom v : values) a->setUintProperty(i++, v);
    return a;
  }
};

// The clock is the player's: a headless player on a virtual clock repeats,
// and a wall-clock step changes nothing.
// Each toplevel counts from its own creation.
TEST_F(PackageNativesTest, GetTimerCountsThePlayerClockSinceTheToplevelWasMade) {
  int32_t start = getTimerNative(top());
  clock_->advanceMilliseconds(1234);
  EXPECT_EQ(getTimerNative(top()) - start, 1234);
  EXPECT_EQ(getTimerNative(top()), playerUptimeMilliseconds(top()));
  EXPECT_EQ(getTimerNative(top()), player_->currentTime() - core()->toplevelCreationTime(top()));
  GCRoot<Toplevel> later(player_->collector(), core()->createPlayerToplevel());
  clock_->advanceMilliseconds(40);
  EXPECT_EQ(getTimerNative(later.get()), 40);
  EXPECT_EQ(getTimerNative(top()) - start, 1274);
  // The virtual clock does not move by itself.
  EXPECT_EQ(getTimerNative(top()), getTimerNative(top()));
}

// With jitter the call lasts the whole interval and reads the same clock.
TEST_F(PackageNativesTest, GetTimerWithJitterSpendsTheIntervalAroundTheReading) {
  clock_->advanceMilliseconds(50);
  core()->config().timerJitterMicros = 3000;
  uint64_t start = platformGetTicks();
  EXPECT_EQ(getTimerNative(top()), playerUptimeMilliseconds(top()));
  EXPECT_GE(platformGetTicks() - start, platformTicksPerSecond() * 3 / 1000);
  core()->config().timerJitterMicros = 0;
}

TEST_F(PackageNativesTest, TraceJoinsTheValuesBySpacesOnOneLine) {
  traceNative(top(), argsArray({str("a")->toAtom(), atomFromInt32(1), kNullObjectAtom}));
  traceNative(top(), argsArray({}));
  ASSERT_EQ(trace_.size(), 2u);
  EXPECT_EQ(trace_[0], "a 1 null");
  EXPECT_EQ(trace_[1], "");
}

TEST_F(PackageNativesTest, EscapesKeepLettersAndDigitsAndDecodeRuns) {
  struct Case {
    std::string in, escaped;
  };
  const Case escapes[] = {
      {"a b/c", "a%20b%2Fc"}, {"AZaz09", "AZaz09"}, {"\xC3\xA9", "%C3%A9"}, {"", ""}, {"-_.!~*", "%2D%5F%2E%21%7E%2A"},
  };
  for (const Case& c : escapes) {
    EXPECT_EQ(escapeMultiByteBytes(c.in), c.escaped) << c.in;
    EXPECT_EQ(unescapeMultiByteBytes(c.escaped), c.in) << c.escaped;
  }
  struct Decode {
    const char* in;
    const char* out;
  };
  const Decode decodes[] = {
      {"%41%42c", "ABc"}, {"x%4", "x"},       {"x%", "x"},     {"%G1d", "1d"},  {"%4Gd", "d"},
      {"%%41", "41"},    {"%61%6", "a"},     {"plain", "plain"}, {"%e9", "\xE9"}, {"%41%4G%42", "AB"},
  };
  for (const Decode& d : decodes) EXPECT_EQ(unescapeMultiByteBytes(d.in), d.out) << d.in;
  // The natives: 8-bit and 16-bit Strings escape their UTF-8 bytes alike.
  for (String* s : {core()->newStringLatin1("caf\xE9 /x~"), core()->newStringUTF16(u"\u20AC\u00E9 a", 4),
                    core()->newStringUTF16(u"\U0001F600", 2)})
    EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), s)), escapeMultiByteBytes(utf8Text(s))) << utf8Text(s);
  EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), core()->newStringLatin1("\xE9"))), "%C3%A9");
  // The natives: null is the text "null"; the result is read as UTF-8.
  EXPECT_EQ(utf8Text(escapeMultiByteNative(top(), nullptr)), "null");
  EXPECT_EQ(utf8Text(unescapeMultiByteNative(top(), str("%C3%A9t%C3%A9"))), "\xC3\xA9t\xC3\xA9");
}

// Under the use-code-page setting older movies decode each run of escapes
// on its own (the text between stays UTF-8); newer ones the whole output.
TEST_F(PackageNativesTest, UnescapeUnderTheCodePageByMovieVersion) {
  String* in = str("\xC3\xA9-%E9%41");
  EXPECT_EQ(utf8Text(unescapeMultiByteForVersion(top(), in, 9)), "\xC3\xA9-\xC3\xA9" "A");
  player_->setUseCodePage(true);
  const int32_t page = core()->systemCodePageNumber();
  auto decoded = [&](const char* bytes) {
    return utf8Text(core()->decodeBytes(page, reinterpret_cast<const uint8_t*>(bytes), uint32_t(std::strlen(bytes))));
  };
  EXPECT_EQ(utf8Text(unescapeMultiByteForVersion(top(), in, 9)), "\xC3\xA9-" + decoded("\xE9\x41"));
  EXPECT_EQ(utf8Text(unescapeMultiByteForVersion(top(), in, 10)), decoded("\xC3\xA9-\xE9\x41"));
  // A run the end cuts short keeps what it decoded.
  EXPECT_EQ(utf8Text(unescapeMultiByteForVersion(top(), str("x%41%4"), 9)), "x" + decoded("A"));
  player_->setUseCodePage(false);
}

// URLVariables follow the same setting: their pairs are the natives' forms.
TEST_F(PackageNativesTest, UrlVariablesUnderTheCodePage) {
  Atom argv[1] = {kNullObjectAtom};
  auto* vars = static_cast<ScriptObject*>(atomPointer(top()->objectClass()->construct(0, argv)));
  player_->setUseCodePage(true);
  decodeUrlVariables(top(), vars, str("n%E9=%E9+x"));
  String* expected = unescapeMultiByteNative(top(), str("%E9 x"));
  String* name = core()->internString(unescapeMultiByteNative(top(), str("n%E9")));
  EXPECT_EQ(utf8Text(core()->atomToString(vars->getAtomProperty(name->toAtom()))), utf8Text(expected));
  EXPECT_EQ(utf8Text(unescapeUrlVariable(top(), str("%E9+x"))), utf8Text(expected));
  auto* out = static_cast<ScriptObject*>(atomPointer(top()->objectClass()->construct(0, argv)));
  out->setAtomProperty(core()->internString(str("v"))->toAtom(), str("\xC3\xA9 a")->toAtom());
  EXPECT_EQ(utf8Text(encodeUrlVariables(top(), out)), "v=" + utf8Text(escapeMultiByteNative(top(), str("\xC3\xA9 a"))));
  player_->setUseCodePage(false);
  EXPECT_EQ(utf8Text(encodeUrlVariables(top(), out)), "v=%C3%A9%20a");
}

TEST_F(PackageNativesTest, HostileEscapesStayLinear) {
  // 16 MB of every truncated form: one pass each way.
  std::string big;
  big.reserve(16u << 20);
  while (big.size() < (16u << 20)) big += "%4%%G%41x%";
  std::string out = unescapeMultiByteBytes(big);
  EXPECT_LT(out.size(), big.size());
  std::string escaped = escapeMultiByteBytes(big);
  EXPECT_EQ(unescapeMultiByteBytes(escaped), big);
}

TEST_F(PackageNativesTest, DefinitionsAreFoundByDotOrDoubleColonAndVectorNames) {
  EXPECT_EQ(lookupText("glint.utils.ByteArray"), "[class ByteArray]");
  Atom dotted = getDefinitionInDomain(top(), builtinDomain(), str("glint.utils.ByteArray"));
  EXPECT_EQ(getDefinitionInDomain(top(), builtinDomain(), str("glint.utils::ByteArray")), dotted);
  EXPECT_EQ(lookupText("Vector.<String>"), "[class Vector.<String>]");
  // A vector of vectors: the element type is itself applied.
  EXPECT_EQ(lookupText("Vector.<Vector.<int>>").rfind("[class Vector.<", 0), 0u);
  EXPECT_NE(lookupText("Vector.<Vector.<int>>"), lookupText("Vector.<int>"));
  EXPECT_TRUE(hasDefinitionInDomain(top(), builtinDomain(), str("Object")));
  EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), str("no.Such")));
  EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), nullptr));
  struct Case {
    const char* name;  // null: a null name
    const char* error;
    int32_t id;
  };
  const Case cases[] = {
      {"no.such.Thing", "ReferenceError", 1065},
      {"Vector.<no.Such>", "ReferenceError", 1065},
      {nullptr, "ArgumentError", 1507},
  };
  for (const Case& c : cases) {
    testing::RaisedError r =
        raised([&] { getDefinitionInDomain(top(), builtinDomain(), c.name ? str(c.name) : nullptr); });
    EXPECT_EQ(r.name, c.error) << (c.name ? c.name : "null");
    EXPECT_EQ(r.id, c.id) << r.message;
  }
  EXPECT_EQ(raised([&] { getDefinitionInDomain(top(), builtinDomain(), nullptr); }).message,
            "Error #1507: Argument name cannot be null.");
  // getDefinitionByName with no script code running: null.
  EXPECT_EQ(getDefinitionByNameNative(top(), str("Object")), kNullObjectAtom);
}

// A name nesting "Vector.<" far deeper than any type ends in 2131 at a
// fixed depth, instead of one C++ frame (and one copy of the name) per level.
TEST_F(PackageNativesTest, DeepVectorNamesEndAtTheNestingBound) {
  for (int32_t depth : {kMaxVectorNesting + 1, 100000}) {
    std::string name;
    for (int32_t i = 0; i < depth; ++i) name += "Vector.<";
    name += "int";
    name.append(size_t(depth), '>');
    testing::RaisedError r = raised([&] { getDefinitionInDomain(top(), builtinDomain(), str(name.c_str())); });
    EXPECT_EQ(r.name, "ReferenceError") << depth;
    EXPECT_EQ(r.id, 2131) << depth;
    EXPECT_FALSE(hasDefinitionInDomain(top(), builtinDomain(), str(name.c_str())));
  }
  // 1 MB names of separators only are plain unknown names.
  for (const char* unit : {"::", ".", "a."}) {
    std::string name;
    while (name.size() < (1u << 20)) name += unit;
    EXPECT_EQ(raised([&] { getDefinitionInDomain(top(), builtinDomain(), str(name.c_str())); }).id, 1065) << unit;
  }
}

TEST_F(PackageNativesTest, RandomBytesAreBoundedAndFilled) {
  EXPECT_EQ(generateRandomBytesNative(top(), 0), kNullObjectAtom);
  Atom bytes = generateRandomBytesNative(top(), 1024);
  ByteArrayObject* b = ByteArrayObject::asByteArray(bytes);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->bytes().length(), 1024u);
  int zeros = 0;
  for (uint32_t i = 0; i < 1024; ++i) zeros += b->bytes().readableData()[i] == 0;
  EXPECT_LT(zeros, 64);  // filled, not left zero
  for (uint32_t length : {1025u, 0xFFFFFFFFu}) {
    testing::RaisedError r = raised([&] { generateRandomBytesNative(top(), length); });
    EXPECT_EQ(r.name, "Error");
    EXPECT_EQ(r.id, 2004);
  }
}

TEST_F(PackageNativesTest, NavigationChecksItsRequestNetworkingAndScheme) {
  EXPECT_EQ(raised([&] { navigateToURLNative(top(), kNullObjectAtom, nullptr); }).id, 2000);
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  testing::RaisedError r = raised([&] { navigateToURLNative(top(), kNullObjectAtom, nullptr); });
  EXPECT_EQ(r.id, 2007);
  EXPECT_EQ(r.message, "Error #2007: Parameter request must be non-null.");
  Atom argv[1] = {kNullObjectAtom};
  Atom request = top()->objectClass()->construct(0, argv);
  top()->setPublicProperty(request, "url", str("  ASFunction:f")->toAtom());
  r = raised([&] { navigateToURLNative(top(), request, nullptr); });
  EXPECT_EQ(r.name, "SecurityError");
  EXPECT_EQ(r.id, 2157);
  top()->setPublicProperty(request, "url", str("http://www.example.org/next")->toAtom());
  EXPECT_FALSE(raised([&] { navigateToURLNative(top(), request, nullptr); }).raised);
  core()->setNetworkingMode(2);
  r = raised([&] { navigateToURLNative(top(), request, nullptr); });
  EXPECT_EQ(r.id, 2146);
  EXPECT_NE(r.message.find("allowNetworking has the value none"), std::string::npos) << r.message;
}

// What a navigation or a send carries, and the checks between the request
// and the queue: digest, headers, the caller's sandbox, scripting URLs and
// the movie's own windows.
TEST_F(PackageNativesTest, NavigationsAndSendsCarryTheirRequestPastEveryCheck) {
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  Atom argv[1] = {kNullObjectAtom};
  auto makeRequest = [&](const char* url) {
    Atom request = top()->objectClass()->construct(0, argv);
    top()->setPublicProperty(request, "url", str(url)->toAtom());
    return request;
  };
  auto header = [&](const char* name, const char* value) {
    Atom h = top()->objectClass()->construct(0, argv);
    top()->setPublicProperty(h, "name", str(name)->toAtom());
    top()->setPublicProperty(h, "value", str(value)->toAtom());
    return h;
  };
  const UrlRequestList& queue = player_->urlRequests();

  // A POST with simple headers: body, method, header text and window.
  Atom post = makeRequest("http://www.example.org/form");
  top()->setPublicProperty(post, "method", str("POST")->toAtom());
  top()->setPublicProperty(post, "data", str("a=1&b=2")->toAtom());
  top()->setPublicProperty(
      post, "requestHeaders",
      argsArray({header("Accept", "text/html"), header("content-type", "text/plain; charset=utf-8")})->toAtom());
  ASSERT_FALSE(raised([&] { navigateToURLNative(top(), post, str("frame")); }).raised);
  const PlayerUrlRequest* r = queue.last();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->url, "http://www.example.org/form");
  EXPECT_EQ(r->target, "frame");
  EXPECT_EQ(r->method, 2);
  EXPECT_EQ(std::string(r->postData.begin(), r->postData.end()), "a=1&b=2");
  EXPECT_EQ(r->contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(r->headerText, "Accept: text/html\r\ncontent-type: text/plain; charset=utf-8");
  EXPECT_FALSE(r->discardResponse);
  EXPECT_FALSE(r->userInitiated);  // remote code, no user input

  // A GET puts its data in the query; a send discards its response.
  Atom get = makeRequest("http://www.example.org/q?x=1");
  top()->setPublicProperty(get, "data", str("y=2")->toAtom());
  ASSERT_FALSE(raised([&] { sendToURLNative(top(), get); }).raised);
  EXPECT_EQ(queue.last()->url, "http://www.example.org/q?x=1&y=2");
  EXPECT_EQ(queue.last()->method, 1);
  EXPECT_TRUE(queue.last()->discardResponse);
  EXPECT_FALSE(queue.last()->hasTarget);
  const size_t queued = queue.size();

  struct Refusal {
    const char* url;
    const char* window;
    const char* headerName;
    const char* headerValue;
    const char* digest;
    const char* name;
    int32_t id;
  };
  const Refusal refusals[] = {
      {"http://www.example.org/d", nullptr, nullptr, nullptr, "ab", "IOError", 2042},
      {"http://www.example.org/h", nullptr, "X-Custom", "1", nullptr, "SecurityError", 3769},
      {"http://www.example.org/h", nullptr, "Content-Type", "application/json", nullptr, "SecurityError", 3769},
      {"file:///etc/passwd", nullptr, nullptr, nullptr, nullptr, "SecurityError", 2193},
      {"javascript:alert(1)", nullptr, nullptr, nullptr, nullptr, "SecurityError", 2051},
      {"feed:VBScript:x", nullptr, nullptr, nullptr, nullptr, "SecurityError", 2051},
      {"http://www.example.org/w", "_self", nullptr, nullptr, nullptr, "SecurityError", 2137},
      {"http://www.example.org/w", "", nullptr, nullptr, nullptr, "SecurityError", 2137},
      {"http://www.example.org/w", "_top", nullptr, nullptr, nullptr, "SecurityError", 2137},
  };
  for (const Refusal& c : refusals) {
    Atom request = makeRequest(c.url);
    if (c.headerName)
      top()->setPublicProperty(request, "requestHeaders", argsArray({header(c.headerName, c.headerValue)})->toAtom());
    if (c.digest) top()->setPublicProperty(request, "digest", str(c.digest)->toAtom());
    testing::RaisedError e = raised([&] { navigateToURLNative(top(), request, c.window ? str(c.window) : nullptr); });
    // (The builtin IOError names itself "Error"; the movie test shows its class.)
    if (std::string(c.name) != "IOError") {
      EXPECT_EQ(e.name, c.name) << c.url;
    }
    EXPECT_EQ(e.id, c.id) << c.url;
    if (c.id == 2137) {
      EXPECT_NE(e.message.find("cannot navigate window " + std::string(c.window) + " within <unknown>"),
                std::string::npos)
          << e.message;
    }
    // A send checks the same request but knows no windows or script rule.
    if (c.id == 2042 || c.id == 3769 || c.id == 2193) {
      EXPECT_EQ(raised([&] { sendToURLNative(top(), request); }).id, c.id);
    }
  }
  EXPECT_EQ(queue.size(), queued);
  EXPECT_EQ(raised([&] { sendToURLNative(top(), kNullObjectAtom); }).id, 2007);

  // A link clicked in a text field: the same checks, answered, not raised.
  SecurityContext* movie = contextFor("http://www.example.org/m.qpv");
  const std::pair<const char*, uint32_t> links[] = {
      {"file:///etc/passwd", 2193}, {"javascript:alert(1)", 2051}, {"asfunction:f", 2157},
      {"http://www.example.org/w", 2137}};
  for (const auto& [url, id] : links) EXPECT_EQ(navigateFromLink(core(), movie, url, "_self"), id) << url;
  EXPECT_EQ(queue.size(), queued);
  EXPECT_EQ(navigateFromLink(core(), movie, "http://www.example.org/w", "frame"), 0u);
  ASSERT_EQ(queue.size(), queued + 1);
  EXPECT_EQ(queue.last()->url, "http://www.example.org/w");
  EXPECT_EQ(queue.last()->target, "frame");
  EXPECT_EQ(queue.last()->context, movie);
}

// Headers, and bodies a form does not send, need a permission: privileged
// content and the caller's own origin have it; another origin would grant
// it by a policy file, none is fetched, so the request is dropped with a
// console line and nothing is raised (the answer would come later).
TEST_F(PackageNativesTest, HeadersAndUnsafeBodiesNeedThePermissionCheck) {
  struct Case {
    const char* caller;
    const char* url;
    const char* header;  // an Accept header with this value
    const char* contentType;  // with a POST body of `data`
    const char* data;
    bool queued;
  };
  const char* remote = "http://www.example.org/m.qpv";
  const Case cases[] = {
      {remote, "http://www.example.org/x", "text/html", nullptr, nullptr, true},  // its own origin
      {remote, "HTTP://WWW.Example.org:80/x", "text/html", nullptr, nullptr, true},  // case, default port
      {remote, "http://other.example.org/x", "text/html", nullptr, nullptr, false},
      {remote, "https://www.example.org/x", "text/html", nullptr, nullptr, false},  // another scheme
      {remote, "http://www.example.org:8080/x", "text/html", nullptr, nullptr, false},  // another port
      {remote, "http://other.example.org/x", nullptr, nullptr, nullptr, true},  // nothing to permit
      {remote, "http://other.example.org/x", nullptr, "application/x-www-form-urlencoded", "a=1", true},
      {remote, "http://other.example.org/x", nullptr, "text/plain", "a", true},
      {remote, "http://other.example.org/x", nullptr, "application/json", "{}", false},
      // A multipart body without its boundary may pass for a file upload.
      {remote, "http://other.example.org/x", nullptr, "multipart/form-data", "--x\r\n", false},
      {remote, "http://www.example.org/x", nullptr, "application/json", "{}", true},
      {"app:/m.qpv", "http://other.example.org/x", "text/html", "application/json", "{}", true},  // privileged
  };
  Atom argv[1] = {kNullObjectAtom};
  const UrlRequestList& queue = player_->urlRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.caller) + " -> " + c.url);
    Running running(this, contextFor(c.caller));
    for (bool send : {false, true}) {
      Atom request = top()->objectClass()->construct(0, argv);
      top()->setPublicProperty(request, "url", str(c.url)->toAtom());
      if (c.header) {
        Atom h = top()->objectClass()->construct(0, argv);
        top()->setPublicProperty(h, "name", str("Accept")->toAtom());
        top()->setPublicProperty(h, "value", str(c.header)->toAtom());
        top()->setPublicProperty(request, "requestHeaders", argsArray({h})->toAtom());
      }
      if (c.contentType) {
        top()->setPublicProperty(request, "method", str("POST")->toAtom());
        top()->setPublicProperty(request, "contentType", str(c.contentType)->toAtom());
        top()->setPublicProperty(request, "data", str(c.data)->toAtom());
      }
      const size_t before = queue.size();
      trace_.clear();
      EXPECT_FALSE(raised([&] {
                     if (send)
                       sendToURLNative(top(), request);
                     else
                       navigateToURLNative(top(), request, str("w"));
                   }).raised);
      EXPECT_EQ(queue.size(), before + (c.queued ? 1 : 0)) << (send ? "send" : "navigate");
      if (c.queued) {
        EXPECT_TRUE(trace_.empty());
      } else {
        ASSERT_EQ(trace_.size(), 1u);
        EXPECT_NE(trace_[0].find(std::string(send ? "sendToURL" : "navigateToURL") +
                                 ": http://www.example.org/m.qpv may not send custom headers or this body to " + c.url),
                  std::string::npos)
            << trace_[0];
      }
    }
  }
  EXPECT_FALSE(requestPermitted(nullptr, "http://www.example.org/x"));
}

// Commands carry whether privileged code sent them.
TEST_F(PackageNativesTest, FsCommandsCarryTheCallersPrivilege) {
  const UrlRequestList& queue = player_->urlRequests();
  {
    Running running(this, contextFor("http://www.example.org/m.qpv"));
    sendFsCommand(top(), str("quit"), nullptr);
    ASSERT_NE(queue.last(), nullptr);
    EXPECT_EQ(queue.last()->url, "FSCommand:quit");
    EXPECT_FALSE(queue.last()->userInitiated);
  }
  Running running(this, contextFor("app:/m.qpv"));
  sendFsCommand(top(), str("show"), str("x"));
  EXPECT_EQ(queue.last()->url, "FSCommand:show");
  EXPECT_TRUE(queue.last()->userInitiated);
}

TEST_F(PackageNativesTest, SimpleHeaders) {
  struct HeaderCase {
    const char* name;
    const char* value;
    bool simple;
  };
  const HeaderCase headers[] = {
      {"Accept", "*/*", true},         {"ACCEPT-LANGUAGE", "fr", true},
      {"Content-Language", "de", true}, {"Content-Type", "multipart/form-data; boundary=x", true},
      {"Content-Type", "text/xml", false}, {"Cookie", "a=b", false},
      {"Accept-Encoding", "gzip", false}, {"", "", false},
  };
  for (const HeaderCase& h : headers) EXPECT_EQ(isSimpleRequestHeader(h.name, h.value), h.simple) << h.name;
}

// allowDomain grows the caller's allow list: another domain's content may
// reach it only afterwards.
TEST_F(PackageNativesTest, AllowDomainLetsTheNamedDomainIn) {
  SecurityContext* mine = contextFor("http://www.example.org/m.qpv");
  SecurityContext* other = contextFor("http://www.other.net/o.qpv");
  EXPECT_FALSE(sandboxAccessCheck(other, mine, false));
  {
    Running running(this, mine);
    ASSERT_FALSE(raised([&] { securityAllowDomain(top(), argsArray({str("www.other.net")->toAtom()}), false); }).raised);
    EXPECT_EQ(raised([&] { securityLoadPolicyFile(top(), nullptr); }).id, 2007);
    EXPECT_FALSE(raised([&] { securityLoadPolicyFile(top(), str("http://www.example.org/p.xml")); }).raised);
    // No page hosts this player.
    EXPECT_EQ(securityPageDomain(top()), nullptr);
  }
  EXPECT_TRUE(sandboxAccessCheck(other, mine, false));
}

TEST_F(PackageNativesTest, PageDomainIsThePagesOriginUnlessTheSchemesDiffer) {
  struct Case {
    const char* page;
    const char* caller;
    const char* domain;  // null: no answer
  };
  const Case cases[] = {
      {"http://www.example.org/a/page.html?q", "http://cdn.example.net/m.qpv", "http://www.example.org/"},
      {"https://www.example.org/page.html", "  HTTPS://cdn.example.net/m.qpv", "https://www.example.org/"},
      {"https://www.example.org/page.html", "http://cdn.example.net/m.qpv", nullptr},
      {"http://www.example.org/page.html", "https://cdn.example.net/m.qpv", nullptr},
      {nullptr, "http://cdn.example.net/m.qpv", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> d = pageDomainFor(c.page, c.caller);
    if (c.domain) {
      ASSERT_TRUE(d.has_value()) << c.page;
      EXPECT_EQ(*d, c.domain);
    } else {
      EXPECT_FALSE(d.has_value()) << (c.page ? c.page : "(no page)");
    }
  }
}

TEST_F(PackageNativesTest, DisableScript2LoadingNeedsTheRootsScript3Content) {
  EXPECT_EQ(raised([&] { securityDisableScript2Loading(top()); }).raised, false);
  Running running(this, contextFor("http://www.example.org/m.qpv"));
  // This fixture's player binds no root context: the setter is refused.
  testing::RaisedError r = raised([&] { securitySetDisableScript2Loading(top(), true); });
  EXPECT_EQ(r.name, "SecurityError");
  EXPECT_EQ(r.id, 2110);
  EXPECT_FALSE(securityDisableScript2Loading(top()));
}

// An instance and its class both answer the class's alias.
TEST_F(PackageNativesTest, AliasNamesOfValuesAndTheirClasses) {
  ClassClosure* array = top()->builtinClass(builtin_classes::kArray);
  ScriptObject* instance = argsArray({});
  EXPECT_EQ(getAliasNameNative(top(), instance->toAtom()), nullptr);
  EXPECT_EQ(getAliasNameNative(top(), kNullObjectAtom), nullptr);
  EXPECT_EQ(getAliasNameNative(top(), kUndefinedAtom), nullptr);
  top()->registerClassAlias(str("tq.list"), array);
  EXPECT_EQ(utf8Text(getAliasNameNative(top(), instance->toAtom())), "tq.list");
  EXPECT_EQ(utf8Text(getAliasNameNative(top(), array->toAtom())), "tq.list");
  EXPECT_EQ(getAliasNameNative(top(), atomFromInt32(3)), nullptr);
}

TEST_F(PackageNativesTest, SecurityAnswersForTheCallersSandbox) {
  EXPECT_EQ(raised([&] { securitySandboxType(top()); }).id, 2000);
  {
    Running running(this, contextFor("http://www.example.org/m.qpv"));
    EXPECT_EQ(utf8Text(securitySandboxType(top())), "remote");
    testing::RaisedError r = raised([&] { securityAllowDomain(top(), argsArray({}), false); });
    EXPECT_EQ(r.id, 2001);
    EXPECT_EQ(r.message, "Error #2001: Too few arguments were specified; got 0, 1 expected.");
    // A text with a NUL is refused by allowDomain only.
    String* withNul = core()->newStringUTF16(u"a\0b", 3);
    EXPECT_EQ(raised([&] { securityAllowDomain(top(), argsArray({withNul->toAtom()}), false); }).id, 2052);
    EXPECT_FALSE(raised([&] { securityAllowDomain(top(), argsArray({withNul->toAtom()}), true); }).raised);
    // 10^5 arguments: one pass.
    ScriptObject* many = argsArray({});
    for (uint32_t i = 0; i < 100000; ++i) many->setUintProperty(i, str("www.example.org")->toAtom());
    EXPECT_FALSE(raised([&] { securityAllowDomain(top(), many, false); }).raised);
  }
  Running running(this, contextFor("app:/m.qpv"));
  EXPECT_EQ(utf8Text(securitySandboxType(top())), "application");
  // Application content is refused before the arguments are counted.
  EXPECT_EQ(raised([&] { securityAllowDomain(top(), argsArray({}), false); }).id, 3207);
}

// exit never ends the process from inside the native: without the switch
// it raises 2018; with it the runtime is asked for its orderly shutdown.
TEST_F(PackageNativesTest, ExitRaisesOrAsksTheRuntime) {
  ::unsetenv("GLINT_ENABLE_EXIT");
  EXPECT_EQ(raised([&] { systemExit(top(), 4); }).id, 2018);
  // Set (even empty): nothing is raised and the process goes on; this
  // player has no runtime to ask (tq-play's test sees the shutdown).
  ::setenv("GLINT_ENABLE_EXIT", "", 1);
  EXPECT_FALSE(raised([&] { systemExit(top(), 4); }).raised);
  ::unsetenv("GLINT_ENABLE_EXIT");
}

// The process figures: private pages from /proc/self, CPU time only for
// hosts under the configured suffix (none by default); pausing needs a
// debugger.
TEST_F(PackageNativesTest, ProcessFiguresAndPausing) {
  EXPECT_GT(systemPrivateMemory(top()), 0.0);
  EXPECT_EQ(std::fmod(systemPrivateMemory(top()), 4096.0), 0.0);
  EXPECT_EQ(systemProcessCpuUsage(top()), 0.0);  // no root context here
  EXPECT_TRUE(player_->globals()->config().cpuUsageHostSuffix.empty());  // no default
  struct Host {
    const char* host;
    const char* suffix;
    bool allowed;
  };
  const Host hosts[] = {{"www.example.net", ".example.net", true},  {"A.EXAMPLE.NET", ".Example.net", true},
                        {"example.net", ".example.net", false},     {"evilexample.net", ".example.net", false},
                        {"www.example.net.evil.org", ".example.net", false},
                        {nullptr, ".example.net", false},           {"www.example.net", "", false},
                        {"", "", false}};
  for (const Host& h : hosts)
    EXPECT_EQ(cpuUsageHostAllowed(h.host, h.suffix), h.allowed)
        << (h.host ? h.host : "(none)") << " / " << h.suffix;
  core()->setDebuggerAttachedForTest(false);
  systemPause(top());
  EXPECT_FALSE(player_->isPaused());
  core()->setDebuggerAttachedForTest(true);
  systemPause(top());
  EXPECT_TRUE(player_->isPaused());
  systemResume(top());
  EXPECT_FALSE(player_->isPaused());
}

TEST_F(PackageNativesTest, MemoryFiguresAreTheCollectorHeapsPages) {
  double total = systemTotalMemoryNumber(top());
  EXPECT_GT(total, 0.0);
  EXPECT_EQ(std::fmod(total, 4096.0), 0.0);
  EXPECT_GE(systemFreeMemory(top()), 0.0);
  EXPECT_EQ(double(systemTotalMemory(top())), total);  // well below 4 GiB here
}

TEST_F(PackageNativesTest, ToolHooksKeepTheOutlineAndRefuseAuthoringCommands) {
  showRedrawRegionsNative(top(), true, 0x0000FF00u);
  EXPECT_TRUE(core()->redrawRegionsShown());
  EXPECT_EQ(core()->redrawRegionColor(), 0xFF00FF00u);  // alpha forced
  testing::RaisedError r = raised([&] { authoringCommandNative(top()); });
  EXPECT_EQ(r.name, "Error");  // IllegalOperationError's name, as the builtin class gives it
  EXPECT_EQ(r.id, 2013);
  EXPECT_FALSE(watsonNative(top(), 1));
  EXPECT_FALSE(watsonNative(top(), kWatsonCode));  // no script code runs
  Running running(this, contextFor("app:/m.qpv"));
  EXPECT_TRUE(watsonNative(top(), kWatsonCode));
  EXPECT_FALSE(watsonNative(top(), 0));
}

TEST_F(PackageNativesTest, CapabilitiesReadTheSeededMembers) {
  EXPECT_EQ(raised([&] { capabilityBoolean(top(), "hasAudio"); }).id, 2000);
  Running running(this, contextFor("app:/m.qpv"));
  CapabilityMembers& m = core()->capabilities();
  m.set("hasAudio", CapabilityValue::of(true));
  m.set("hasTLS", CapabilityValue::of(std::string("true")));  // a text is no boolean
  m.set("screenDPI", CapabilityValue::integer(326));
  m.set("os", CapabilityValue::of(std::string("iPhone OS 17.0")));
  m.set("languages",
        CapabilityValue::list({CapabilityValue::of(std::string("fr")), CapabilityValue::of(2.0),
                               CapabilityValue::of(std::string("en"))}));
  EXPECT_TRUE(capabilityBoolean(top(), "hasAudio"));
  EXPECT_FALSE(capabilityBoolean(top(), "hasTLS"));
  EXPECT_FALSE(capabilityBoolean(top(), "isDebugger"));
  EXPECT_EQ(capabilityNumber(top(), "screenDPI"), 326.0);
  EXPECT_EQ(capabilityNumber(top(), "os"), 0.0);
  EXPECT_EQ(utf8Text(capabilityText(top(), "os")), "iPhone OS 17.0");
  EXPECT_EQ(capabilityText(top(), "screenDPI"), nullptr);
  ScriptObject* languages = capabilityLanguages(top());
  ASSERT_NE(languages, nullptr);
  ASSERT_EQ(languages->getLengthProperty(), 2u);
  EXPECT_EQ(utf8Text(core()->atomToString(languages->getUintProperty(1))), "en");
  EXPECT_EQ(defaultUserAgent(top()),
            "Mozilla/5.0 (iOS; U; fr) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1");
  m.set("languages", CapabilityValue::list({}));
  EXPECT_EQ(defaultUserAgent(top()), "Mozilla/5.0 (iOS; U; ) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1");
  m.set("languages", CapabilityValue::of(std::string("fr")));
  EXPECT_EQ(capabilityLanguages(top()), nullptr);
  EXPECT_EQ(utf8Text(capabilityTouchscreenType(top())), "finger");
}

}  // namespace
}  // namespace tq
