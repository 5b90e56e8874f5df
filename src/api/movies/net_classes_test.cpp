// The URL request classes and URL-encoded variables run in a movie's
// toplevel: request defaults and method tokens, header filtering and the
// application-only settings by the sandbox of the running code, the
// defaults copied when a request is made, and URLVariables' decode and
// encode tables with their hostile sizes. Beside them the small classes:
// zip entries, FSCommand, SecurityDomain and the product manager's stubs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "api/library/display/display_natives.h"
#include "api/library/media/Media.native.h"
#include "api/library/net/NetConnection.native.h"
#include "api/library/net/NetStream.native.h"
#include "api/library/net/net_connection_host.h"
#include "api/library/net/net_keep_alive.h"
#include "api/library/utils/Utils.native.h"
#include "api/library/files/zip_entry_services.h"
#include "player/core/player/host_services.h"
#include "player/script/queued_work.h"
#include "player/script/zip_entries.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "test_support.h"
#include "netbase/security/context_table.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "render/shapes/shape_test_host.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/pc/record.h"

using tq::testing::RootedAtoms;

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

constexpr uint32_t kUrlRequestHeader = 470;
constexpr uint32_t kUrlRequestDefaults = 472;
constexpr uint32_t kUrlRequest = 473;
constexpr uint32_t kUrlVariables = 474;
constexpr uint32_t kFsCommand = 475;
constexpr uint32_t kZipEntry = 476;
constexpr uint32_t kProductManager = 477;
constexpr uint32_t kSecurityDomain = 73;
constexpr uint32_t kVideoOutput = 480;

class NetSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "file:///opt/App/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char*) override { return false; }
  int32_t localSecurityLevel() const override { return 0; }
};

class NetClassesTest : public testing::MovieToplevelTest {
 protected:
  void SetUp() override {
    startMovie(testdoc::gen::kRecord, "tq.testdoc.Doc");
    if (HasFatalFailure()) return;
    table_ = std::make_unique<SecurityContextTable>(player_->collector(), &config_);
  }
  void TearDown() override {
    if (player_) core()->setMovieSecurityContext(movie_, nullptr);
    table_.reset();
    MovieToplevelTest::TearDown();
  }
  // A display list's nodes go with the player's collector: the list after.
  void afterPlayerDeleted() override { list_.reset(); }
  Atom defaults() { return core()->apiClass(top(), kUrlRequestDefaults)->toAtom(); }
  // Runs fn as the movie's code under a context made for the URL.
  template <class F>
  void asContentOf(const char* url, F&& fn) {
    SecurityContext* context = table_->getContextForUrl(ParsedUrl(url, nullptr, false), 14, false, 1);
    core()->setMovieSecurityContext(movie_, context);
    asMovieCode(fn);
  }

  NetSecurityConfiguration config_;
  std::unique_ptr<SecurityContextTable> table_;
  TestShapeHost shapeHost_;
  std::unique_ptr<DisplayList> list_;
};

TEST_F(NetClassesTest, ANewRequestAndItsMethodTokens) {
  Atom r = make(kUrlRequest);
  EXPECT_EQ(text(get(r, "method")), "GET");
  EXPECT_TRUE(atomIsNull(get(r, "url")));
  EXPECT_TRUE(atomIsNull(get(r, "data")));
  EXPECT_EQ(arrayLength(get(r, "requestHeaders")), 0u);
  EXPECT_TRUE(atomIsNull(get(make(kUrlRequest, {kNullObjectAtom}), "url")));
  EXPECT_EQ(text(get(make(kUrlRequest, {str("http://a/b")}), "url")), "http://a/b");

  const struct {
    const char* method;
    int32_t error;
  } cases[] = {{"get", 0},         {"POST", 0},        {"PATCH", 0},   {"x!#$%&*+-.^_`|", 2004},
               {"GET ", 2004},     {"A|B", 2004},      {"", 2004},     {"it's", 2004},
               {"~", 2004},        {"M-SEARCH", 0},    {"a^_`z09", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Atom req = make(kUrlRequest);
    EXPECT_EQ(raised([&] { set(req, "method", str(c.method)); }), c.error);
    if (!c.error) {
      EXPECT_EQ(text(get(req, "method")), c.method);
    }
  }
  EXPECT_EQ(raised([&] { set(r, "method", kNullObjectAtom); }), 2007);
  // A 1 MB token is one linear pass.
  std::string big(1 << 20, 'A');
  EXPECT_EQ(raised([&] { set(r, "method", str(big)); }), 0);
  big.back() = ' ';
  EXPECT_EQ(raised([&] { set(r, "method", str(big)); }), 2004);
  EXPECT_EQ(raised([&] { set(r, "idleTimeout", atomFromInt32(-1)); }), 2006);
  EXPECT_EQ(raised([&] { set(r, "idleTimeout", atomFromInt32(0)); }), 0);
  EXPECT_EQ(raised([&] { set(r, "digest", str("abc")); }), 2034);
  for (const std::string& bad : {std::string(63, 'f'), std::string(65, 'f'), std::string(63, 'f') + "g"})
    EXPECT_EQ(raised([&] { set(r, "digest", str(bad)); }), 2034) << bad;
  // Either case is taken and read back in upper case; null clears it.
  EXPECT_EQ(raised([&] { set(r, "digest", str(std::string(64, 'f'))); }), 0);
  EXPECT_EQ(text(get(r, "digest")), std::string(64, 'F'));
  EXPECT_EQ(raised([&] { set(r, "digest", kNullObjectAtom); }), 0);
  EXPECT_EQ(text(get(r, "digest")), "<null>");
}

// Other content may set GET and POST only, may not touch the transfer
// settings, and keeps its User-Agent header; application content may.
TEST_F(NetClassesTest, TheSandboxDecidesMethodsSettingsAndHeaders) {
  auto headers = [&] {
    ArrayObject* list = newArrayOf(top(), 2);
    Atom h[2] = {make(kUrlRequestHeader, {str("User-Agent"), str("UA/1")}),
                 make(kUrlRequestHeader, {str("X-Other"), str("1")})};
    list->push(2, h);
    return list->toAtom();
  };
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom r = make(kUrlRequest);
    EXPECT_EQ(raised([&] { set(r, "method", str("PATCH")); }), 2008);
    EXPECT_EQ(raised([&] { set(r, "method", str("post")); }), 0);
    for (const char* setting : {"followRedirects", "manageCookies", "authenticate", "useCache", "cacheResponse",
                                "idleTimeout", "userAgent"}) {
      SCOPED_TRACE(setting);
      EXPECT_EQ(raised([&] { get(r, setting); }), 3205);
      EXPECT_EQ(raised([&] { get(defaults(), setting); }), 3205);
    }
    Atom list = headers();
    set(r, "requestHeaders", list);
    EXPECT_EQ(arrayLength(get(r, "requestHeaders")), 2u);
    EXPECT_NE(get(r, "requestHeaders"), list);  // a new Array
  });
  asContentOf("app:/m.qpv", [&] {
    Atom r = make(kUrlRequest);
    EXPECT_EQ(raised([&] { set(r, "method", str("PATCH")); }), 0);
    Atom list = headers();
    set(r, "requestHeaders", list);
    Atom kept = get(r, "requestHeaders");
    ASSERT_EQ(arrayLength(kept), 1u);
    EXPECT_EQ(text(get(static_cast<ScriptObject*>(atomPointer(kept))->getUintProperty(0), "name")), "X-Other");
    EXPECT_EQ(text(get(r, "userAgent")), "UA/1");
    EXPECT_EQ(arrayLength(list), 2u);  // the argument is left alone
  });
  // A header whose name is null stays; null headers stay null.
  Atom r = make(kUrlRequest);
  ArrayObject* odd = newArrayOf(top(), 2);
  Atom items[2] = {make(kUrlRequestHeader, {kNullObjectAtom, str("v")}), str("not a header")};
  odd->push(2, items);
  set(r, "requestHeaders", odd->toAtom());
  EXPECT_EQ(arrayLength(get(r, "requestHeaders")), 2u);
  set(r, "requestHeaders", kNullObjectAtom);
  EXPECT_TRUE(atomIsNull(get(r, "requestHeaders")));
}

TEST_F(NetClassesTest, DefaultsAreCopiedWhenARequestIsMade) {
  Atom d = defaults();
  for (const char* setting : {"followRedirects", "manageCookies", "authenticate", "useCache", "cacheResponse"})
    EXPECT_EQ(get(d, setting), kTrueAtom) << setting;
  EXPECT_EQ(text(get(d, "idleTimeout")), "0");
  std::string ua = text(get(d, "userAgent"));
  EXPECT_EQ(ua.rfind("Mozilla/5.0 (iOS; U; ", 0), 0u) << ua;
  EXPECT_NE(ua.find(") AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1"), std::string::npos) << ua;

  Atom before = make(kUrlRequest);
  set(d, "useCache", kFalseAtom);
  Atom after = make(kUrlRequest);
  EXPECT_EQ(get(before, "useCache"), kTrueAtom);
  EXPECT_EQ(get(after, "useCache"), kFalseAtom);
  EXPECT_EQ(text(get(before, "userAgent")), ua);

  set(d, "userAgent", str(""));
  EXPECT_EQ(text(get(d, "userAgent")), ua);  // empty: the default again
  EXPECT_EQ(text(get(make(kUrlRequest), "userAgent")), "");  // an empty field is copied
  set(d, "userAgent", str("X"));
  EXPECT_EQ(text(get(d, "userAgent")), "X");
  EXPECT_EQ(raised([&] { set(d, "idleTimeout", atomFromInt32(-1)); }), 2006);

  EXPECT_EQ(call(d, "setLoginCredentialsForHost", {str("h:80"), str("u1"), str("p1")}), kUndefinedAtom);
  EXPECT_EQ(call(d, "setLoginCredentialsForHost", {str("h:80"), str("u2"), str("p2")}), kUndefinedAtom);
}

TEST_F(NetClassesTest, VariablesDecodeTable) {
  const struct {
    const char* source;
    const char* name;
    const char* value;  // a list as "a|b"
  } cases[] = {
      {"a=1&b=2&a=3", "a", "1|3"}, {"a=1&b=2&a=3", "b", "2"},     {"x=a+b%20c", "x", "a b c"},
      {"k=v=w", "k", "v=w"},       {"p%2Bq=%2B", "p+q", "+"},       {"e=%41%42c", "e", "ABc"},
      {"t=x%4", "t", "x"},         {"u=%G1z", "u", "1z"},           {"v=%4Gz", "v", "z"},
      {"w=", "w", ""},             {"=v", "", "v"},                 {"c=caf%C3%A9", "c", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Atom v = make(kUrlVariables, {str(c.source)});
    Atom got = get(v, c.name);
    std::string value = text(got);
    if (atomIsObject(got) && static_cast<ScriptObject*>(atomPointer(got))->toArrayObject()) {
      value.clear();
      for (uint32_t i = 0; i < arrayLength(got); ++i)
        value += (i ? "|" : "") + text(static_cast<ScriptObject*>(atomPointer(got))->getUintProperty(i));
    }
    EXPECT_EQ(value, c.value);
  }
  Atom v = make(kUrlVariables);
  EXPECT_EQ(raised([&] { call(v, "decode", {str("")}); }), 2101);
  EXPECT_EQ(raised([&] { call(v, "decode", {str("a=1&")}); }), 2101);
  EXPECT_EQ(text(get(v, "a")), "1");  // the pairs before stay
  EXPECT_EQ(raised([&] { call(v, "decode", {kNullObjectAtom}); }), 1009);
  EXPECT_EQ(raised([&] { call(v, "_unescape", {kNullObjectAtom}); }), 1009);
  set(v, "n", kNullObjectAtom);
  call(v, "decode", {str("n=s")});
  EXPECT_EQ(text(get(v, "n")), "s");  // a null property takes the value
}

TEST_F(NetClassesTest, VariablesEncodeTable) {
  Atom v = make(kUrlVariables);
  EXPECT_EQ(text(call(v, "toString")), "");
  ArrayObject* list = newArrayOf(top(), 2);
  Atom items[2] = {str("1"), str("2")};
  list->push(2, items);
  set(v, "p", list->toAtom());
  EXPECT_EQ(text(call(v, "toString")), "p=1&p=2");
  Atom w = make(kUrlVariables);
  set(w, "q", kNullObjectAtom);
  set(w, "a b/c", str("caf\xC3\xA9 +"));
  set(w, "e", newArrayOf(top(), 0)->toAtom());
  set(w, "u", kUndefinedAtom);
  EXPECT_EQ(text(call(w, "toString")), "q=null&a%20b%2Fc=caf%C3%A9%20%2B&u=undefined");
  // A round trip.
  Atom back = make(kUrlVariables, {call(w, "toString")});
  EXPECT_EQ(text(get(back, "a b/c")), "caf\xC3\xA9 +");
}

// 10^6 pairs of one name append to one Array (linear), and 10 MB decode.
TEST_F(NetClassesTest, VariablesHostileSizes) {
  std::string many;
  many.reserve(4'000'000);
  for (int i = 0; i < 1'000'000; ++i) many += i ? "&a=" : "a=";
  Atom v = make(kUrlVariables, {str(many)});
  EXPECT_EQ(arrayLength(get(v, "a")), 1'000'000u);
  std::string big = "k=" + std::string(10 << 20, 'x');
  Atom w = make(kUrlVariables, {str(big)});
  EXPECT_EQ(core()->atomToString(get(w, "k"))->length(), 10 << 20);
}

TEST_F(NetClassesTest, ZipEntryDataIsMadeOnceAndCloneIsNull) {
  Atom z = make(kZipEntry, {str("a.txt")});
  EXPECT_EQ(text(get(z, "name")), "a.txt");
  EXPECT_EQ(get(z, "compress"), kTrueAtom);
  EXPECT_EQ(text(get(z, "flags")), std::to_string(0x81A40000u));
  EXPECT_EQ(get(make(kZipEntry, {str("b.txt"), kFalseAtom}), "compress"), kFalseAtom);
  EXPECT_EQ(text(get(core()->apiClass(top(), kZipEntry)->toAtom(), "OTHER_EXECUTE")), std::to_string(0x00010000u));
  Atom data = get(z, "data");
  ASSERT_TRUE(atomIsObject(data));
  EXPECT_EQ(text(get(data, "length")), "0");
  EXPECT_EQ(get(z, "data"), data);  // the same afterwards
  EXPECT_TRUE(atomIsNull(call(z, "clone")));
  EXPECT_TRUE(atomIsNull(get(z, "modified")));
  set(z, "name", kNullObjectAtom);
  EXPECT_TRUE(atomIsNull(get(z, "name")));
  set(z, "flags", atomFromInt32(0x81A40000 >> 4));
  EXPECT_EQ(text(get(z, "flags")), std::to_string(0x81A40000u >> 4));
  // The zip archive's services: the DOS date as a Date, the data's CRC-32.
  auto* entry = static_cast<ScriptObject*>(atomPointer(z));
  api_library::setZipEntryModifiedFromDos(top(), entry, 0, 0);
  auto* date = dynamic_cast<DateObject*>(static_cast<ScriptObject*>(atomPointer(get(z, "modified"))));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->time(), dosDateTimeToTime(0, 0));
  EXPECT_EQ(api_library::zipEntryDataCrc32(top(), entry), 0u);  // empty data
  static_cast<ByteArrayObject*>(atomPointer(data))->bytes().write("123456789", 9);
  EXPECT_EQ(api_library::zipEntryDataCrc32(top(), entry), 0xCBF43926u);
}

// The five exempt names pass from any content (exact case); any other
// command needs content trusted to script the host; queued commands are
// dropped when processed and the headless platform records them.
TEST_F(NetClassesTest, FsCommandsAreCheckedQueuedAndDropped) {
  Atom fs = core()->apiClass(top(), kFsCommand)->toAtom();
  EXPECT_EQ(raised([&] { call(fs, "_fscommand", {kNullObjectAtom, kNullObjectAtom}); }), 2007);
  asContentOf("http://www.example.org/m.qpv", [&] {
    EXPECT_EQ(raised([&] { call(fs, "_fscommand", {str("quit"), kNullObjectAtom}); }), 0);
    EXPECT_EQ(raised([&] { call(fs, "_fscommand", {str("Quit"), kNullObjectAtom}); }), 2149);
    EXPECT_EQ(raised([&] { call(fs, "_fscommand", {str("show"), str("x")}); }), 2149);
  });
  asContentOf("app:/m.qpv", [&] {
    EXPECT_EQ(raised([&] { call(fs, "_fscommand", {str("show"), str("x")}); }), 0);
  });
  EXPECT_EQ(player_->urlRequests().size(), 2u);
  player_->processUrlRequests(false);
  EXPECT_TRUE(player_->urlRequests().empty());
  std::vector<std::string> commands;
  for (const std::string& line : platform_->log())
    if (line.rfind("script command ", 0) == 0) commands.push_back(line);
  EXPECT_EQ(commands, (std::vector<std::string>{"script command FSCommand:quit ", "script command FSCommand:show x"}));
  EXPECT_EQ(platform_->quitCount(), 0);  // a command from script quits nothing
}

TEST_F(NetClassesTest, OneSecurityDomainPerSandboxAndNoneFromScript) {
  Atom cls = core()->apiClass(top(), kSecurityDomain)->toAtom();
  EXPECT_TRUE(atomIsNull(get(cls, "currentDomain")));  // no movie code runs
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom first = get(cls, "currentDomain");
    ASSERT_TRUE(atomIsObject(first));
    EXPECT_EQ(get(cls, "currentDomain"), first);
    EXPECT_TRUE(atomIsNull(get(first, "domainID")));
    EXPECT_EQ(raised([&] { make(kSecurityDomain); }), 2012);
  });
  EXPECT_EQ(raised([&] { make(kSecurityDomain); }), 2012);
}

TEST_F(NetClassesTest, TheProductManagerIsAllowedButDoesNothing) {
  Atom cls = core()->apiClass(top(), kProductManager)->toAtom();
  EXPECT_EQ(get(cls, "isAllowed"), kTrueAtom);
  Atom pm = make(kProductManager, {str("name"), kTrueAtom});
  EXPECT_EQ(get(pm, "running"), kFalseAtom);
  EXPECT_EQ(get(pm, "installed"), kFalseAtom);
  EXPECT_TRUE(atomIsNull(get(pm, "installedVersion")));
  for (Atom arg : {kNullObjectAtom, str(""), str("-x")}) EXPECT_EQ(call(pm, "launch", {arg}), kFalseAtom);
  EXPECT_EQ(call(pm, "doDownload", {str("c"), str("f")}), kFalseAtom);
  EXPECT_EQ(call(pm, "doSelfUpgrade", {str("ios")}), kFalseAtom);
}

// A stand-in platform video output: takes `room` buffers, then refuses;
// logs what it took and its finish.
class RecordingVideoOutput final : public PlatformVideoOutput {
 public:
  RecordingVideoOutput(std::string* log, int room) : log_(log), room_(room) {}
  bool offer(void* buffer) override {
    if (room_ == 0) return false;
    --room_;
    *log_ += "took " + std::to_string(reinterpret_cast<uintptr_t>(buffer)) + ";";
    return true;
  }
  void finishAndRelease() override { *log_ += "finished;"; }

 private:
  std::string* log_;
  int room_;
};

api::natives::VideoOutputObject* videoOutputOf(Atom a) {
  return dynamic_cast<api::natives::VideoOutputObject*>(static_cast<ScriptObject*>(atomPointer(a)));
}

// The video output is a media element over the event dispatcher's native
// object: its state word, its typed vectors, a listener like any
// dispatcher's; initVideo clears the platform output and fails each time.
TEST_F(NetClassesTest, TheVideoOutputIsAMediaElementThatNeverInitialises) {
  Atom out = make(kVideoOutput);
  api::natives::VideoOutputObject* native = videoOutputOf(out);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(get(out, "state"), atomFromInt32(0));
  set(out, "state", atomFromInt32(32));
  EXPECT_EQ(get(out, "state"), atomFromInt32(32));
  for (const char* types : {"inputTypes", "outputTypes"}) {
    Atom v = get(out, types);
    ASSERT_TRUE(atomIsObject(v)) << types;
    EXPECT_EQ(arrayLength(v), 0u) << types;
    auto* vector = dynamic_cast<VectorInstanceBase*>(static_cast<ScriptObject*>(atomPointer(v)));
    ASSERT_NE(vector, nullptr) << types;
    EXPECT_NE(vector->vectorClass()->elementTraits(), nullptr) << types;  // typed: Vector.<String>
  }
  EXPECT_EQ(native->inputQueue()->length(), 0u);
  EXPECT_EQ(call(out, "hasEventListener", {str("stateChange")}), kFalseAtom);
  std::string log;
  native->video().setPlatformOutput(std::make_unique<RecordingVideoOutput>(&log, 1));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(raised([&] { call(out, "initVideo"); }), 5000) << i;
  EXPECT_FALSE(native->video().hasPlatformOutput());
  EXPECT_EQ(get(out, "isStageVideo"), kFalseAtom);
}

// Formats join the typed vectors in order, each with its own connection
// vector; a null format is ArgumentError 1507 and adds nothing.
TEST_F(NetClassesTest, AMediaElementListsItsFormatsInOrder) {
  Atom out = make(kVideoOutput);
  api::natives::VideoOutputObject* native = videoOutputOf(out);
  native->_addInputType(core()->internStringUTF8("raw/url"));
  native->_addInputType(core()->internStringUTF8("any/any"));
  native->_addOutputType(core()->internStringUTF8("raw/unknown"));
  EXPECT_EQ(raised([&] { native->_addInputType(nullptr); }), 1507);
  Atom in = get(out, "inputTypes");
  ASSERT_EQ(arrayLength(in), 2u);
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(in))->getUintProperty(0)), "raw/url");
  EXPECT_EQ(text(static_cast<ScriptObject*>(atomPointer(in))->getUintProperty(1)), "any/any");
  EXPECT_EQ(arrayLength(get(out, "outputTypes")), 1u);
  ASSERT_EQ(native->inputConnections()->length(), 2u);
  EXPECT_TRUE(atomIsObject(native->inputConnections()->elementAtom(1)));
}

// Buffers of the input queue go to the platform output in order until it
// refuses one; without an output nothing moves. Bound to a pipeline, the
// element's thread runs under its class's name; the release finishes the
// output before the thread stops.
TEST_F(NetClassesTest, TheVideoOutputFeedsItsPlatformOutputInOrder) {
  Atom out = make(kVideoOutput);
  api::natives::VideoOutputObject* native = videoOutputOf(out);
  RootedAtoms buffers;
  for (int i = 0; i < 3; ++i) {
    buffers.push_back(make(kZipEntry));  // any object stands for a buffer
    native->inputQueue()->push(1, &buffers.back());
  }
  EXPECT_EQ(native->processInput(), 0u);  // this platform: no output
  EXPECT_EQ(native->inputQueue()->length(), 3u);
  std::string log;
  native->video().setPlatformOutput(std::make_unique<RecordingVideoOutput>(&log, 2));
  EXPECT_EQ(native->processInput(), 2u);
  ASSERT_EQ(native->inputQueue()->length(), 1u);
  EXPECT_EQ(native->inputQueue()->elementAtom(0), buffers[2]);
  EXPECT_EQ(log, "took " + std::to_string(reinterpret_cast<uintptr_t>(atomPointer(buffers[0]))) + ";took " +
                     std::to_string(reinterpret_cast<uintptr_t>(atomPointer(buffers[1]))) + ";");
  // The body registered for the class's display name runs, not the
  // default one.
  static std::atomic<bool> ran;
  ran = false;
  auto* elements = static_cast<api::natives::MediaElementClass*>(core()->apiClass(top(), 479));
  elements->threadBodies().add("zoa.media::VideoOutput", [](MediaElementCore* e) {
    ran = true;
    while (!e->stopRequested()) e->waitForWake(0xFFFFFFFFu);
  });
  Atom pipeline = make(kZipEntry);  // stands for the pipeline until it exists
  ASSERT_TRUE(native->bindToPipeline(static_cast<ScriptObject*>(atomPointer(pipeline))));
  EXPECT_TRUE(native->element().threadRunning());
  EXPECT_STREQ(native->element().threadName(), "zoa.media::VideoOutput");
  EXPECT_EQ(native->pipeline(), atomPointer(pipeline));
  EXPECT_FALSE(native->bindToPipeline(static_cast<ScriptObject*>(atomPointer(pipeline))));  // once
  log.clear();
  native->release();
  EXPECT_EQ(log, "finished;");
  EXPECT_FALSE(native->element().threadRunning());
  EXPECT_TRUE(ran);
  EXPECT_EQ(native->processInput(), 0u);  // released: no output left
}

// A bound element nobody holds is collected like any object: its output
// finishes and its thread stops on the way out.
TEST_F(NetClassesTest, ACollectedVideoOutputFinishesItsOutputAndStopsItsThread) {
  static std::atomic<int> stops;
  stops = 0;
  auto* elements = static_cast<api::natives::MediaElementClass*>(core()->apiClass(top(), 479));
  elements->threadBodies().add("zoa.media::VideoOutput", [](MediaElementCore* e) {
    while (!e->stopRequested()) e->waitForWake(0xFFFFFFFFu);
    ++stops;
  });
  std::string log;
  [&] {
    api::natives::VideoOutputObject* native = videoOutputOf(make(kVideoOutput));
    native->video().setPlatformOutput(std::make_unique<RecordingVideoOutput>(&log, 0));
    ASSERT_TRUE(native->bindToPipeline(nullptr));
  }();
  for (int i = 0; i < 4 && stops == 0; ++i) player_->collector()->collect(false);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(log, "finished;");
}

TEST_F(NetClassesTest, AShapeKeepsOneGraphics) {
  Atom shape = make(502);
  Atom g = get(shape, "graphics");
  ASSERT_TRUE(atomIsObject(g));
  EXPECT_EQ(get(shape, "graphics"), g);
  EXPECT_NE(get(make(502), "graphics"), g);  // one per shape
}

// readGraphicsData with recursion reads a child's drawing only when the
// parent's maker may reach the child's: one of another domain is left out
// with its subtree (a grandchild of the reader's own domain too), without
// an error; one of the same domain or of no known maker is read. Invisible
// nodes are left out the same way.
// With telemetry on, reading graphics data is a span over the call.
TEST_F(NetClassesTest, ReadingGraphicsDataIsATelemetrySpan) {
  constexpr uint32_t kSprite = 533;
  player_->setScreen(std::make_unique<PlayerStage>(*player_, ""));
  testing::TelemetrySpanRecorder spans;
  Atom g = get(make(kSprite), "graphics");
  call(g, "readGraphicsData", {kTrueAtom});
  EXPECT_TRUE(spans.events().empty());
  spans.on(core());
  call(g, "readGraphicsData", {kTrueAtom});
  spans.off(core());
  EXPECT_EQ(spans.events(), (std::vector<std::string>{"+.as.readGraphicsData", "-.as.readGraphicsData"}));
}

TEST_F(NetClassesTest, GraphicsDataLeavesOutChildrenTheParentMayNotReach) {
  constexpr uint32_t kSprite = 533;
  player_->setScreen(std::make_unique<PlayerStage>(*player_, ""));  // script nodes live on a stage
  Atom parent = kNullObjectAtom, own = kNullObjectAtom, foreign = kNullObjectAtom, grand = kNullObjectAtom;
  asContentOf("http://a.example/game.qpv", [&] {
    parent = make(kSprite);
    own = make(kSprite);
    grand = make(kSprite);
  });
  asContentOf("http://b.example/ads.qpv", [&] { foreign = make(kSprite); });
  // Each one draws a square at its own x (10, 30, 50 pixels).
  auto square = [&](Atom o, int32_t x) {
    Atom g = get(o, "graphics");
    call(g, "beginFill", {atomFromInt32(0xff0000)});
    call(g, "drawRect", {atomFromInt32(x), atomFromInt32(0), atomFromInt32(5), atomFromInt32(5)});
    call(g, "endFill");
  };
  square(own, 10);
  square(foreign, 30);
  square(grand, 50);
  call(parent, "addChild", {own});
  call(parent, "addChild", {foreign});
  call(foreign, "addChild", {grand});
  // The x of every path's first point, in order.
  auto pathStarts = [&] {
    std::vector<int> xs;
    EXPECT_EQ(raised([&] {
                Atom data = call(get(parent, "graphics"), "readGraphicsData", {kTrueAtom});
                for (uint32_t i = 0; i < arrayLength(data); ++i) {
                  Atom e = get(data, std::to_string(i).c_str());
                  if (text(e).ends_with("::GraphicsPath]")) xs.push_back(int(atomToNumber(get(get(e, "data"), "0"))));
                }
              }),
              0);
    return xs;
  };
  asContentOf("http://a.example/game.qpv", [&] { EXPECT_EQ(pathStarts(), (std::vector<int>{10})); });
  auto* foreignObject = dynamic_cast<api::natives::DisplayObjectObject*>(static_cast<ScriptObject*>(atomPointer(foreign)));
  ASSERT_NE(foreignObject, nullptr);
  foreignObject->setCreatorContext(nullptr);
  EXPECT_EQ(pathStarts(), (std::vector<int>{10, 30, 50}));
  foreignObject->setCreatorContext(
      table_->getContextForUrl(ParsedUrl("http://a.example/more.qpv", nullptr, false), 14, false, 1));
  EXPECT_EQ(pathStarts(), (std::vector<int>{10, 30, 50}));
  // An invisible node is left out with its subtree; the owner too.
  set(foreign, "visible", kFalseAtom);
  EXPECT_EQ(pathStarts(), (std::vector<int>{10}));
  set(parent, "visible", kFalseAtom);
  EXPECT_EQ(pathStarts(), (std::vector<int>{}));
}

// A chain of 131,072 sprites reads back through the node links (no
// recursion to overflow): the deepest one's square alone, moved by the x
// of every level below the reader.
TEST_F(NetClassesTest, GraphicsDataOfAVeryDeepChainIsTheDeepestSquare) {
  constexpr uint32_t kSprite = 533;
  player_->setScreen(std::make_unique<PlayerStage>(*player_, ""));
  // Chains of 2^k sprites (each at x 1) joined in halves: adding a child
  // walks its subtree and the new parent's ancestors, so a chain grown one
  // sprite at a time would take quadratic time.
  struct Chain {
    Atom top, bottom;
  };
  auto chain = [&](auto& self, int k) -> Chain {
    if (k == 0) {
      Atom s = make(kSprite);
      set(s, "x", atomFromInt32(1));
      return {s, s};
    }
    const Chain upper = self(self, k - 1);
    const Chain lower = self(self, k - 1);
    call(upper.bottom, "addChild", {lower.top});
    return {upper.top, lower.bottom};
  };
  const Chain c = chain(chain, 17);
  Atom g = get(c.bottom, "graphics");
  call(g, "beginFill", {atomFromInt32(0x00ff00)});
  call(g, "drawRect", {atomFromInt32(0), atomFromInt32(0), atomFromInt32(5), atomFromInt32(5)});
  call(g, "endFill");
  Atom data = kNullObjectAtom;
  EXPECT_EQ(raised([&] { data = call(get(c.top, "graphics"), "readGraphicsData", {kTrueAtom}); }), 0);
  ASSERT_EQ(arrayLength(data), 3u);
  EXPECT_TRUE(text(get(data, "0")).ends_with("::GraphicsSolidFill]")) << text(get(data, "0"));
  EXPECT_TRUE(text(get(data, "2")).ends_with("::GraphicsEndFill]")) << text(get(data, "2"));
  EXPECT_EQ(text(call(get(get(data, "1"), "data"), "join", {str(" ")})),
            "131071 0 131076 0 131076 5 131071 5 131071 0");
}

// --- definition domains, bridges, responders, drop actions, shapes ---------------

constexpr uint32_t kApplicationDomain = 30;
constexpr uint32_t kSecurity = 98;
constexpr uint32_t kResponder = 478;
constexpr uint32_t kNetConnection = 453;
constexpr uint32_t kNativeDragActions = 481;
constexpr uint32_t kShape = 502;

// Handles of the running movie's domain: new on every read, no parent,
// lookups in the movie's definitions and the library's below; a child
// handle shows its parent but owns no content (empty lookups); a domain
// without a parent sits on the system domain alone.
TEST_F(NetClassesTest, ApplicationDomainHandlesLookupsAndParents) {
  Atom cls = core()->apiClass(top(), kApplicationDomain)->toAtom();
  EXPECT_EQ(text(get(cls, "MIN_DOMAIN_MEMORY_LENGTH")), "1024");
  EXPECT_EQ(raised([&] { get(cls, "currentDomain"); }), 2000);  // no movie code runs
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom current = get(cls, "currentDomain");
    ASSERT_TRUE(atomIsObject(current));
    EXPECT_NE(get(cls, "currentDomain"), current);  // handles are not unique
    EXPECT_TRUE(atomIsNull(get(current, "parentDomain")));
    EXPECT_EQ(text(call(current, "getDefinition", {str("glint.system.Security")})), "[class Security]");
    EXPECT_EQ(text(call(current, "getDefinition", {str("tq.testdoc::Doc")})), "[class Doc]");
    EXPECT_EQ(text(call(current, "getDefinition", {str("Vector.<tq.testdoc.Doc>")})), "[class Vector.<tq.testdoc::Doc>]");
    EXPECT_EQ(raised([&] { call(current, "getDefinition", {kNullObjectAtom}); }), 2007);
    EXPECT_EQ(raised([&] { call(current, "getDefinition", {str("tq.nowhere.Thing")}); }), 1065);
    EXPECT_EQ(call(current, "hasDefinition", {str("tq.testdoc.Doc")}), kTrueAtom);
    EXPECT_EQ(call(current, "hasDefinition", {str("tq.nowhere.Thing")}), kFalseAtom);
    EXPECT_EQ(call(current, "hasDefinition", {kNullObjectAtom}), kFalseAtom);
    // The movie's own definitions only: nothing of the library's.
    std::string names = text(call(current, "getQualifiedDefinitionNames"));
    EXPECT_NE(names.find("tq.testdoc::Doc"), std::string::npos) << names;
    EXPECT_EQ(names.find("Security"), std::string::npos) << names;

    Atom child = make(kApplicationDomain, {current});
    Atom parent = get(child, "parentDomain");
    ASSERT_TRUE(atomIsObject(parent));
    EXPECT_TRUE(atomIsNull(get(parent, "parentDomain")));  // the movie's domain again
    EXPECT_TRUE(atomIsNull(call(child, "getDefinition", {str("tq.testdoc.Doc")})));
    EXPECT_EQ(call(child, "hasDefinition", {str("tq.testdoc.Doc")}), kFalseAtom);
    EXPECT_TRUE(atomIsNull(call(child, "getQualifiedDefinitionNames")));
    Atom orphan = make(kApplicationDomain);
    EXPECT_TRUE(atomIsNull(get(orphan, "parentDomain")));
    EXPECT_TRUE(atomIsNull(call(orphan, "getDefinition", {str("glint.system.Security")})));

    // Domain memory: 1024 bytes at least; null gives the scratch back.
    auto bytes = [&](uint32_t n) {
      Atom argv[1] = {kNullObjectAtom};
      Atom b = top()->builtinClass(ByteArrayObject::kClassNumber)->construct(0, argv);
      ByteArrayObject::asByteArray(b)->bytes().setLength(n);
      return b;
    };
    EXPECT_TRUE(atomIsNull(get(current, "domainMemory")));
    EXPECT_EQ(raised([&] { set(current, "domainMemory", bytes(1023)); }), 1504);
    Atom memory = bytes(1024);
    EXPECT_EQ(raised([&] { set(current, "domainMemory", memory); }), 0);
    EXPECT_EQ(get(get(cls, "currentDomain"), "domainMemory"), memory);  // the environment's, not the handle's
    set(current, "domainMemory", kNullObjectAtom);
    EXPECT_TRUE(atomIsNull(get(current, "domainMemory")));
  });
}

// A handle read by code of another sandbox: the guarded lookups raise 2047
// naming the operation and both URLs; hasDefinition answers false.
TEST_F(NetClassesTest, ApplicationDomainLookupsNeedTheSandbox) {
  Atom cls = core()->apiClass(top(), kApplicationDomain)->toAtom();
  Atom foreign = kNullObjectAtom;
  asContentOf("http://a.example.org/m.qpv", [&] { foreign = get(cls, "currentDomain"); });
  ASSERT_TRUE(atomIsObject(foreign));
  asContentOf("http://b.example.org/m.qpv", [&] {
    // Made on the stack the collector scans: the vector's block is not.
    const Atom docName = str("tq.testdoc.Doc");
    for (const char* op : {"getDefinition", "getQualifiedDefinitionNames"}) {
      RootedAtoms args;
      if (std::string(op) == "getDefinition") args.push_back(docName);
      EXPECT_EQ(raised([&] { call(foreign, op, args); }), 2047) << op;
    }
    EXPECT_EQ(raised([&] { get(foreign, "domainMemory"); }), 2047);
    EXPECT_EQ(call(foreign, "hasDefinition", {str("tq.testdoc.Doc")}), kFalseAtom);
  });
  // The message names what was refused (the debugger's texts).
  core()->setDebuggerAttachedForTest(true);
  asContentOf("http://b.example.org/m.qpv", [&] {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      call(foreign, "getQualifiedDefinitionNames");
      ADD_FAILURE() << "no error";
    } catch (const ScriptException& x) {
      frame.beginCatch();
      EXPECT_EQ(text(get(x.exception->value(), "message")),
                "Error #2047: Security sandbox violation: getQualifidDefinitionNames: http://b.example.org/m.qpv "
                "cannot access http://a.example.org/m.qpv.");
      core()->setCurrentException(nullptr);
    }
    frame.endTry();
  });
}

// The proxy of a bridged function: arguments copied in, the function
// applied with the receiver, the result copied out; a null function is
// refused at the call (1009), not when the proxy is made.
TEST_F(NetClassesTest, BridgeProxyFunctionsCallThroughTheCopies) {
  Atom security = core()->apiClass(top(), kSecurity)->toAtom();
  Atom math = top()->builtinClass(builtin_classes::kMath)->toAtom();
  Atom global = math;  // any object stands for a domain: one player's toplevels share values
  Atom proxy = call(security, "createSandboxBridgeProxyFunction", {get(math, "max"), kNullObjectAtom, global, global});
  auto invoke = [&](Atom fn, RootedAtoms args) {
    args.insert(args.begin(), kNullObjectAtom);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  };
  EXPECT_EQ(text(invoke(proxy, {atomFromInt32(1), atomFromInt32(5), atomFromInt32(3)})), "5");
  EXPECT_EQ(text(invoke(proxy, {})), "-Infinity");
  // The receiver reaches the function: Array's join on an Array.
  ArrayObject* list = newArrayOf(top(), 2);
  Atom items[2] = {str("a"), str("b")};
  list->push(2, items);
  Atom join = get(top()->builtinClass(builtin_classes::kArray)->prototype()->toAtom(), "join");
  Atom joined = call(security, "createSandboxBridgeProxyFunction", {join, list->toAtom(), global, global});
  EXPECT_EQ(text(invoke(joined, {str("+")})), "a+b");
  Atom broken = kNullObjectAtom;
  EXPECT_EQ(raised([&] {
              broken = call(security, "createSandboxBridgeProxyFunction",
                            {kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, kNullObjectAtom});
            }),
            0);
  EXPECT_EQ(raised([&] { invoke(broken, {atomFromInt32(1)}); }), 1009);
}

// A responder keeps the context of the code that made it: a remote call's
// answer runs its callbacks with the creator's rights.
TEST_F(NetClassesTest, AResponderKeepsItsCreatorsSecurityContext) {
  SecurityContext* creator = nullptr;
  Atom made = kNullObjectAtom;
  asContentOf("http://www.example.org/m.qpv", [&] {
    creator = core()->securityContextOfCode(core()->movieCodeContext(movie_));
    made = make(kResponder, {kNullObjectAtom, kNullObjectAtom});
  });
  ASSERT_NE(creator, nullptr);
  auto* responder = static_cast<api::ResponderObject*>(atomPointer(made));
  EXPECT_EQ(responder->creatorContext(), creator);
  // Another sandbox running later changes nothing; outside movie code none.
  asContentOf("http://other.example.org/m.qpv", [&] { EXPECT_EQ(responder->creatorContext(), creator); });
  auto* outside = static_cast<api::ResponderObject*>(atomPointer(make(kResponder, {kNullObjectAtom})));
  EXPECT_EQ(outside->creatorContext(), nullptr);
}

// A host that opens links which take every call and keep its answer.
class AnsweringNetLink final : public NetConnectionLink {
 public:
  bool call(const std::string& m, std::shared_ptr<NetCallAnswer> a, const std::string& args) override {
    method = m;
    arguments = args;
    answer = std::move(a);
    ++calls;
    return true;
  }
  void addHeader(const std::string& name, bool must, const std::string&) override {
    header = name;
    mustUnderstand = must;
  }
  void close() override {
    ++closes;
    isConnected = false;
  }
  bool connected() override { return isConnected; }
  std::string uri() override { return linkUri; }
  std::string protocol() override { return "rtmp"; }
  std::string connectedProxyType() override { return "none"; }
  std::shared_ptr<NetCallAnswer> answer;
  std::string method, arguments, header;
  bool mustUnderstand = false;
  bool isConnected = true;
  int calls = 0, closes = 0;
  std::string linkUri = "rtmp://www.example.org/app";
};

class AnsweringNetHost final : public NetConnectionHost {
 public:
  std::unique_ptr<NetConnectionLink> open(NetConnectionPeer* p) override {
    peer = p;
    auto made = std::make_unique<AnsweringNetLink>();
    link = made.get();
    return made;
  }
  NetConnectRefusal connect(NetConnectionLink&, const NetConnectRequest& request) override {
    uri = request.uri;
    return refusal;
  }
  NetConnectRefusal refusal = NetConnectRefusal::kNone;
  std::string uri;
  NetConnectionPeer* peer = nullptr;
  AnsweringNetLink* link = nullptr;
};

// What a connection delivers (a responder's answer, a server's call on the
// client, a status event) comes from the player's frame service, where no
// script code runs; it runs as the code that made the connection. A native
// as the callback shows the sandbox it sees: Security.allowDomain works
// for remote content, is refused in the application sandbox (3207), and
// without any movie code raises 2000 (what every delivery raised before).
TEST_F(NetClassesTest, DeliveriesRunAsTheCodeThatMadeTheConnection) {
  AnsweringNetHost host;
  core()->setNetConnectionHost(&host);
  std::vector<std::string> lines;
  core()->setTraceSink([&](std::string_view line) { lines.emplace_back(line); });
  Atom security = core()->apiClass(top(), kSecurity)->toAtom();
  Atom allowDomain = get(security, "allowDomain");
  // No values (this player has no AMF0 codec): the native gets undefined.
  const std::string none;
  struct Case {
    const char* creator;  // the movie's sandbox when it made the connection; null: no movie code
    const char* raised;   // the error each delivery reports; null: none
  } cases[] = {
      {"http://www.example.org/m.qpv", nullptr},
      {"file:///opt/App/m.qpv", "#3207"},
      {nullptr, "#2000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.creator ? c.creator : "outside movie code");
    // Connected and called by remote content; made by the case's creator.
    Atom nc = kNullObjectAtom;
    if (c.creator) asContentOf(c.creator, [&] { nc = make(kNetConnection); });
    else nc = make(kNetConnection);
    asContentOf(c.creator ? c.creator : "http://www.example.org/m.qpv", [&] {
      call(nc, "connect", {str("rtmp://www.example.org/app")});
      call(nc, "call", {str("echo"), make(kResponder, {allowDomain})});
      set(nc, "client", security);
      call(nc, "addEventListener", {str("netStatus"), allowDomain});
      call(nc, "addEventListener", {str("asyncError"), allowDomain});
    });
    ASSERT_NE(host.link, nullptr);
    ASSERT_NE(host.link->answer, nullptr);
    const char* names[] = {"result", "client call", "status"};
    for (int path = 0; path < 3; ++path) {
      SCOPED_TRACE(names[path]);
      lines.clear();
      const uint64_t before = core()->caughtErrorCount();
      if (path == 0) {
        EXPECT_TRUE(host.link->answer->result(none));
      }
      // Called with no domain the method always throws (too few arguments
      // at best); the "asyncError" that says so reaches the same native.
      if (path == 1) {
        EXPECT_FALSE(host.peer->clientCall("allowDomain", none, nullptr));
      }
      if (path == 2) {
        // An info object (a status without one dispatches nothing): one
        // byte that this codec reads as a new Object.
        static const Amf0ObjectCodec kObjectCodec{[](Toplevel* t, ScriptObject* in) {
                                                    auto& b = static_cast<ByteArrayObject*>(in)->bytes();
                                                    b.setPosition(b.position() + 1);
                                                    return t->objectClass()->constructNoArgsChecked()->toAtom();
                                                  },
                                                  nullptr};
        registerAmf0ObjectCodec(&kObjectCodec);
        EXPECT_TRUE(host.peer->netStatus("o"));
        registerAmf0ObjectCodec(nullptr);
      }
      std::string all;
      for (const std::string& l : lines) all += l + "\n";
      if (!c.raised) {
        EXPECT_EQ(core()->caughtErrorCount(), before) << all;
        EXPECT_EQ(all.find("Error #"), std::string::npos) << all;
      } else {
        EXPECT_NE(all.find(c.raised), std::string::npos) << all;
      }
      // Nothing of the creator's code is left running afterwards.
      EXPECT_EQ(core()->currentCodeContext(), nullptr);
    }
    host.link->answer.reset();
    host.link = nullptr;
  }
  core()->setTraceSink(nullptr);
  core()->setNetConnectionHost(nullptr);
}

// The network service's keep-alive window: a connection adds its
// NetConnection and client object, once each; what the window keeps lives
// through collections while it is open (an object beside it that nothing
// holds goes) and goes once it closes.
TEST_F(NetClassesTest, TheKeepAliveWindowHoldsWhatItKeepsUntilItCloses) {
  AnsweringNetHost host;
  core()->setNetConnectionHost(&host);
  auto window = std::make_unique<NetKeepAliveWindow>();
  GCWeakRef* cells[3] = {};  // kept, kept, not kept
  [&]() __attribute__((noinline)) {
    Atom nc = kNullObjectAtom, client = kNullObjectAtom;
    asContentOf("http://www.example.org/m.qpv", [&] {
      nc = make(kNetConnection);
      client = top()->objectClass()->constructNoArgsChecked()->toAtom();
      set(nc, "client", client);
      call(nc, "connect", {kNullObjectAtom});
    });
    ASSERT_NE(host.peer, nullptr);
    host.peer->keepAliveForFrame(*window);
    host.peer->keepAliveForFrame(*window);
    EXPECT_EQ(window->size(), 2u);
    EXPECT_TRUE(window->holds(static_cast<ScriptObject*>(atomPointer(nc))));
    EXPECT_TRUE(window->holds(static_cast<ScriptObject*>(atomPointer(client))));
    for (int i = 0; i < 3; ++i) {
      ScriptObject* o = top()->objectClass()->constructNoArgsChecked();
      if (i < 2) window->keep(o);
      cells[i] = gcGetWeakRef(o);
    }
  }();
  ASSERT_TRUE(cells[0] && cells[1] && cells[2]);
  GCRoot<GCWeakRef> keep0(player_->collector(), cells[0]), keep1(player_->collector(), cells[1]),
      keep2(player_->collector(), cells[2]);
  auto collect = [&]() __attribute__((noinline)) {
    volatile char wipe[16384];
    for (auto& x : wipe) x = 0;
    // Twice: a mark already under way keeps what was allocated during it.
    player_->collector()->collect(false);
    player_->collector()->collect(false);
  };
  collect();
  EXPECT_NE(cells[0]->peek(), nullptr);
  EXPECT_NE(cells[1]->peek(), nullptr);
  EXPECT_EQ(cells[2]->peek(), nullptr);
  window.reset();
  collect();
  EXPECT_EQ(cells[0]->peek(), nullptr);
  EXPECT_EQ(cells[1]->peek(), nullptr);
  host.link = nullptr;
  core()->setNetConnectionHost(nullptr);
}

// Every operation of a NetConnection is a command by number (what its
// methods and getters run, and what `invoke` reaches): arguments pass
// through in order, an Array's elements past 500 through the collector's
// temporaries, and the getters answer null or undefined when not connected
// where the methods throw.
TEST_F(NetClassesTest, ConnectionCommandsRunByNumber) {
  AnsweringNetHost host;
  core()->setNetConnectionHost(&host);
  // A codec that writes each value as one byte (its integer's low byte).
  static const Amf0ObjectCodec kCountingCodec{
      nullptr, [](Toplevel*, ScriptObject* out, Atom v) {
        const uint8_t b = atomIsInteger(v) ? uint8_t(atomGetInt(v)) : 0xEE;
        static_cast<ByteArrayObject*>(out)->bytes().write(&b, 1);
      }};
  registerAmf0ObjectCodec(&kCountingCodec);
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom nc = make(kNetConnection);
    auto* object = static_cast<api::natives::NetConnectionObject*>(atomPointer(nc));
    auto invoke = [&](uint32_t n, RootedAtoms args) {
      return withArgs(kNullObjectAtom, args, [&](int32_t argc, Atom* argv) {
        return Atom(object->invoke(n, argc, argv + 1).word());
      });
    };
    // Not connected: the getters' commands answer null or undefined (the
    // getters themselves throw 2126), unknown numbers undefined.
    EXPECT_EQ(invoke(4, {}), kNullObjectAtom);
    EXPECT_EQ(invoke(5, {}), kNullObjectAtom);
    EXPECT_EQ(invoke(6, {}), kUndefinedAtom);
    EXPECT_EQ(invoke(99, {}), kUndefinedAtom);
    EXPECT_EQ(raised([&] { get(nc, "protocol"); }), 2126);
    // Connect by number answers instead of throwing.
    host.refusal = NetConnectRefusal::kBadUri;
    EXPECT_EQ(invoke(0, {str("nowhere")}), kFalseAtom);
    EXPECT_EQ(raised([&] { call(nc, "connect", {str("nowhere")}); }), 2004);
    host.refusal = NetConnectRefusal::kNone;
    EXPECT_EQ(invoke(0, {str("rtmp://www.example.org/app")}), kTrueAtom);
    EXPECT_EQ(host.uri, "rtmp://www.example.org/app");
    ASSERT_NE(host.link, nullptr);
    EXPECT_EQ(text(invoke(4, {})), "none");
    EXPECT_EQ(invoke(5, {}), kFalseAtom);
    EXPECT_EQ(text(invoke(6, {})), "rtmp");
    EXPECT_EQ(text(invoke(7, {})), "");
    // A call: the name, the responder, then the arguments in order.
    Atom responder = make(kResponder, {kNullObjectAtom});
    invoke(2, {str("echo"), kNullObjectAtom, atomFromInt32(5), str("x")});
    EXPECT_EQ(host.link->method, "echo");
    EXPECT_EQ(host.link->answer, nullptr);
    EXPECT_EQ(host.link->arguments, std::string("\x05\xEE", 2));
    // A second argument that is no Responder is no responder.
    invoke(2, {str("echo"), str("not a responder")});
    EXPECT_EQ(host.link->answer, nullptr);
    invoke(2, {str("echo"), responder});
    EXPECT_NE(host.link->answer, nullptr);
    // The method runs the same command.
    call(nc, "call", {str("add"), responder, atomFromInt32(1), atomFromInt32(2)});
    EXPECT_EQ(host.link->method, "add");
    EXPECT_EQ(host.link->arguments, std::string("\x01\x02", 2));
    // An Array's elements, on the machine stack up to 500, past that in the
    // collector's temporaries: the same call either way.
    for (uint32_t size : {500u, 501u, 5000u}) {
      SCOPED_TRACE(size);
      ArrayObject* list = newArrayOf(top());
      Atom keep = list->toAtom();
      list->setUintProperty(0, str("many"));
      list->setUintProperty(1, responder);
      std::string expected;
      for (uint32_t i = 2; i < size; ++i) {
        list->setUintProperty(i, atomFromInt32(int32_t(i)));
        expected += char(uint8_t(i));
      }
      host.link->answer.reset();
      object->invokeWithArgsArray(2, pc::handleOf<::builtin::Array>(list));
      EXPECT_EQ(host.link->method, "many");
      EXPECT_NE(host.link->answer, nullptr);
      EXPECT_EQ(host.link->arguments, expected);
      EXPECT_EQ(keep, list->toAtom());
    }
    invoke(3, {str("credentials"), kTrueAtom, atomFromInt32(7)});
    EXPECT_EQ(host.link->header, "credentials");
    EXPECT_TRUE(host.link->mustUnderstand);
    const int calls = host.link->calls;
    EXPECT_EQ(raised([&] { invoke(2, {kNullObjectAtom}); }), 2007);
    EXPECT_EQ(host.link->calls, calls);
    // Close by number; the getters' commands then answer as before connect.
    invoke(1, {});
    EXPECT_EQ(host.link->closes, 1);
    EXPECT_EQ(invoke(4, {}), kNullObjectAtom);
    EXPECT_EQ(invoke(6, {}), kUndefinedAtom);
  });
  registerAmf0ObjectCodec(nullptr);
  core()->setNetConnectionHost(nullptr);
}

// A client without the called method is no call and no event; a client
// method that throws is one "asyncError" and no call.
TEST_F(NetClassesTest, ClientCallbacksAnswerWhetherAMethodRan) {
  AnsweringNetHost host;
  core()->setNetConnectionHost(&host);
  std::vector<std::string> lines;
  core()->setTraceSink([&](std::string_view line) { lines.emplace_back(line); });
  Atom nc = kNullObjectAtom;
  asContentOf("http://www.example.org/m.qpv", [&] {
    nc = make(kNetConnection);
    call(nc, "connect", {str("rtmp://www.example.org/app")});
  });
  ASSERT_NE(host.peer, nullptr);
  EXPECT_FALSE(host.peer->clientCall("noSuchMethod", "", nullptr));
  EXPECT_TRUE(lines.empty());
  // A property that is no function: TypeError 1006, reported as the
  // callback's error (no listener: traced).
  Atom client = top()->objectClass()->constructNoArgsChecked()->toAtom();
  set(client, "notAFunction", atomFromInt32(3));
  set(nc, "client", client);
  EXPECT_FALSE(host.peer->clientCall("notAFunction", "", nullptr));
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find("2095"), std::string::npos) << all;
  EXPECT_NE(all.find("glint.net::NetConnection"), std::string::npos) << all;
  EXPECT_NE(all.find("notAFunction"), std::string::npos) << all;
  core()->setTraceSink(nullptr);
  core()->setNetConnectionHost(nullptr);
}

// Each stream takes the next number of the process-wide count, which
// restarts at 0 past the largest integer a Number holds exactly.
// A stream host whose links write what they were asked, a line each.
class RecordingStreamLink final : public NetStreamLink {
 public:
  explicit RecordingStreamLink(std::vector<std::string>* log) : log_(log) {}
  bool play(const NetStreamPlayRequest& r) override {
    std::ostringstream line;
    line << "play " << (r.appendedBytes ? "<bytes>" : r.name) << " " << r.startMs << " " << r.lengthMs;
    log_->push_back(line.str());
    return true;
  }
  bool preload(const NetStreamPlayRequest& r) override {
    log_->push_back("preload " + r.name);
    return true;
  }
  void pause() override { log_->push_back("pause"); }
  void resume() override { log_->push_back("resume"); }
  void togglePause() override { log_->push_back("toggle"); }
  void seek(double seconds) override {
    std::ostringstream line;
    line << "seek " << seconds;
    log_->push_back(line.str());
  }
  void close() override { log_->push_back("close"); }
  bool playing() override { return false; }
  bool eventsPending() override { return false; }
  bool appendMode() override { return false; }
  void appendBytes(const uint8_t*, size_t) override {}
  void appendBytesAction(AppendBytesAction) override {}
  double time() override { return 3.25; }
  double currentFps() override { return 29.5; }
  double bufferLength() override { return 1.5; }
  void setBufferTime(uint32_t ms) override { log_->push_back("buffer " + std::to_string(ms)); }
  double bytesLoaded() override { return 1000.75; }
  // Past 4 GiB: the uint getter wraps as script's conversion does.
  double bytesTotal() override { return 4294967296.0 + 5000; }
  uint32_t decodedFrames() override { return 42; }
  uint32_t videoCodec() override { return 2; }
  void attachVideo(std::weak_ptr<NetStreamVideoSink>) override {}

 private:
  std::vector<std::string>* log_;
};

class RecordingStreamHost final : public NetStreamHost {
 public:
  std::unique_ptr<NetStreamLink> open(NetStreamPeer*, NetConnectionLink&, bool isLocal) override {
    ++opened;
    local = isLocal;
    return std::make_unique<RecordingStreamLink>(&log);
  }
  std::vector<std::string> log;
  int opened = 0;
  bool local = false;
};

// NetStream's work by number: the members run the same commands as
// `invoke`, a command by name carries the stream first, numbers of what
// this system has no part for do nothing, and a long argument Array gives
// the same command as a short one.
TEST_F(NetClassesTest, StreamCommandsRunByNumber) {
  AnsweringNetHost connections;
  RecordingStreamHost streams;
  core()->setNetConnectionHost(&connections);
  core()->setNetStreamHost(&streams);
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom nc = make(kNetConnection);
    call(nc, "connect", {str("rtmp://www.example.org/app")});
    ASSERT_NE(connections.link, nullptr);
    connections.link->linkUri = "null";
    Atom ns = make(api::natives::kNetStreamClassNumber, {nc});
    auto* object = static_cast<api::natives::NetStreamObject*>(atomPointer(ns));
    EXPECT_EQ(streams.opened, 1);
    EXPECT_TRUE(streams.local);
    auto invoke = [&](uint32_t n, RootedAtoms args) {
      return withArgs(kNullObjectAtom, args, [&](int32_t argc, Atom* argv) {
        return Atom(object->invoke(n, argc, argv + 1).word());
      });
    };
    auto num = [&](double v) { return atomFromDouble(core()->collector(), v); };
    auto last = [&] { return streams.log.empty() ? std::string() : streams.log.back(); };
    // Opened once: a second open command does nothing.
    invoke(203, {ns, nc});
    EXPECT_EQ(streams.opened, 1);
    // Each member beside the command it runs: the same line.
    struct Case {
      const char* what;
      std::function<void()> member, command;
      const char* line;
    } cases[] = {
        {"play", [&] { call(ns, "play", {str("a.kdv"), num(1.5), num(2)}); },
         [&] { invoke(202, {ns, str("PLAY"), kNullObjectAtom, str("a.kdv"), num(1500), num(2000)}); },
         "play a.kdv 1500 2000"},
        {"play null", [&] { call(ns, "play", {kNullObjectAtom}); },
         [&] { invoke(202, {ns, str("play"), kNullObjectAtom, kNullObjectAtom}); }, "play <bytes> -2 -1"},
        {"pause", [&] { call(ns, "pause"); }, [&] { invoke(202, {ns, str("pause"), kNullObjectAtom, kTrueAtom}); },
         "pause"},
        {"resume", [&] { call(ns, "resume"); },
         [&] { invoke(202, {ns, str("pause"), kNullObjectAtom, kFalseAtom, num(0)}); }, "resume"},
        {"toggle", [&] { call(ns, "togglePause"); }, [&] { invoke(202, {ns, str("pause"), kNullObjectAtom}); },
         "toggle"},
        {"seek", [&] { call(ns, "seek", {num(1.1)}); },
         [&] { invoke(202, {ns, str("seek"), kNullObjectAtom, num(1100)}); }, "seek 1.1"},
        {"close", [&] { call(ns, "close"); }, [&] { invoke(0, {}); }, "close"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      streams.log.clear();
      c.member();
      c.command();
      ASSERT_EQ(streams.log.size(), 2u);
      EXPECT_EQ(streams.log[0], c.line);
      EXPECT_EQ(streams.log[1], c.line);
    }
    // play2 and the preload take an options object.
    Atom options = make(703);
    set(options, "streamName", str("b.kdv"));
    set(options, "start", num(2));
    invoke(202, {ns, str("play2"), kNullObjectAtom, options});
    EXPECT_EQ(last(), "play b.kdv 2000 -1");
    invoke(202, {ns, str("loadMetadata"), kNullObjectAtom, options});
    EXPECT_EQ(last(), "preload b.kdv");
    // What is for no stream of this system, or for another object, does
    // nothing and answers undefined.
    streams.log.clear();
    Atom other = make(api::natives::kNetStreamClassNumber, {nc});
    for (const RootedAtoms& args :
         std::vector<RootedAtoms>{{other, str("play"), kNullObjectAtom, str("c.kdv")},
                                        {ns, atomFromInt32(5), kNullObjectAtom, str("c.kdv")},
                                        {ns, str("publish"), kNullObjectAtom, str("c")},
                                        {ns, str("seek"), kNullObjectAtom, str("later")},
                                        {}})
      EXPECT_EQ(invoke(202, args), kUndefinedAtom);
    for (uint32_t n : {1u, 2u, 3u, 201u, 308u, 309u, 310u, 312u, 344u, 345u, 999u})
      EXPECT_EQ(invoke(n, {ns, num(1)}), kUndefinedAtom) << n;
    EXPECT_TRUE(streams.log.empty()) << streams.log.front();
    // The buffer time in seconds, at least two on a local stream.
    invoke(4, {num(1)});
    EXPECT_EQ(atomToNumber(invoke(302, {})), 2.0);
    set(ns, "bufferTime", num(5));
    EXPECT_EQ(atomToNumber(invoke(302, {})), 5.0);
    EXPECT_EQ(last(), "buffer 5000");
    invoke(6, {kTrueAtom});
    EXPECT_EQ(get(ns, "checkPolicyFile"), kTrueAtom);
    EXPECT_EQ(invoke(5, {}), kTrueAtom);
    // The buffer's other times in seconds (a negative one stores 0); the
    // catch-up bound is not taken once the stream played a file; nothing
    // is kept behind or waits unbuffered, and seeks never stay in the
    // buffer here.
    const struct {
      uint32_t get, set;
      double before, given, after;
    } times[] = {{400, 401, 600, -2, 0}, {450, 451, 3, 0.25, 0.25}, {410, 411, 0, 7, 0}};
    for (const auto& c : times) {
      EXPECT_EQ(atomToNumber(invoke(c.get, {})), c.before) << c.get;
      invoke(c.set, {num(c.given)});
      EXPECT_EQ(atomToNumber(invoke(c.get, {})), c.after) << c.get;
    }
    invoke(455, {kTrueAtom});
    EXPECT_EQ(invoke(454, {}), kFalseAtom);
    for (uint32_t n : {304u, 313u, 452u}) EXPECT_EQ(atomToNumber(invoke(n, {})), 0.0) << n;
    // The getters' numbers answer what the members read.
    const struct {
      uint32_t command;
      const char* member;
      double answered, read;
    } getters[] = {{300, "time", 3.25, 3.25},
                   {301, "currentFPS", 29.5, 29.5},
                   {303, "bufferLength", 1.5, 1.5},
                   {305, "bytesLoaded", 1000, 1000},
                   {306, "bytesTotal", 4294967296.0 + 5000, 5000},
                   {307, "decodedFrames", 42, 42},
                   {311, "videoCodec", 2, 2}};
    for (const auto& g : getters) {
      SCOPED_TRACE(g.member);
      EXPECT_EQ(atomToNumber(invoke(g.command, {})), g.answered);
      EXPECT_EQ(atomToNumber(get(ns, g.member)), g.read);
    }
    for (uint32_t n : {340u, 341u, 342u}) EXPECT_EQ(text(invoke(n, {})), "") << n;
    Atom info = invoke(343, {});
    EXPECT_TRUE(core()->apiClass(top(), 702)->isType(info));
    EXPECT_EQ(atomToNumber(get(info, "byteCount")), 1000.75);
    // An Array's elements, on the machine stack up to 500, past that in the
    // collector's temporaries: the same command either way (what follows
    // the arguments play reads is not read).
    for (uint32_t size : {7u, 500u, 501u, 5000u}) {
      SCOPED_TRACE(size);
      ArrayObject* list = newArrayOf(top());
      Atom keep = list->toAtom();
      const Atom head[] = {ns, str("play"), kNullObjectAtom, str("big.kdv"), num(250), num(500), kFalseAtom};
      for (uint32_t i = 0; i < size; ++i) list->setUintProperty(i, i < 7 ? head[i] : atomFromInt32(int32_t(i)));
      streams.log.clear();
      object->invokeWithArgsArray(202, pc::handleOf<::builtin::Array>(list));
      ASSERT_EQ(streams.log.size(), 1u);
      EXPECT_EQ(streams.log[0], "play big.kdv 250 500");
      EXPECT_EQ(keep, list->toAtom());
    }
  });
  core()->setNetStreamHost(nullptr);
  core()->setNetConnectionHost(nullptr);
}

// A connection's event about one of its streams names the stream's script
// object in its info ("stream" held the id), in the same place; a peer that
// is not one of the script class's streams raises nothing.
TEST_F(NetClassesTest, AnEventAboutAStreamNamesItsScriptObject) {
  AnsweringNetHost connections;
  RecordingStreamHost streams;
  core()->setNetConnectionHost(&connections);
  core()->setNetStreamHost(&streams);
  NetKeepAliveWindow window;
  static NetKeepAliveWindow* keep;
  static ScriptObject* decoded;
  keep = &window;
  decoded = nullptr;
  // The info as an AMF0 decoder would give it: code, level, the id.
  static const Amf0ObjectCodec kInfoCodec{[](Toplevel* t, ScriptObject* in) {
                                            auto& b = static_cast<ByteArrayObject*>(in)->bytes();
                                            b.setPosition(b.length());
                                            ScriptObject* info = t->objectClass()->constructNoArgsChecked();
                                            const Atom o = info->toAtom();
                                            auto* c = t->core();
                                            t->setPublicProperty(o, "code", c->internStringUTF8("NetStream.Connect.Success")->toAtom());
                                            t->setPublicProperty(o, "level", c->internStringUTF8("status")->toAtom());
                                            t->setPublicProperty(o, "stream", atomFromInt32(1));
                                            t->setPublicProperty(o, "after", kTrueAtom);
                                            keep->keep(info);
                                            decoded = info;
                                            return o;
                                          },
                                          nullptr};
  Atom security = core()->apiClass(top(), kSecurity)->toAtom();
  Atom allowDomain = get(security, "allowDomain");
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom nc = make(kNetConnection);
    call(nc, "connect", {str("rtmp://www.example.org/app")});
    ASSERT_NE(connections.peer, nullptr);
    Atom ns = make(api::natives::kNetStreamClassNumber, {nc});
    auto* stream = static_cast<api::natives::NetStreamObject*>(atomPointer(ns));
    registerAmf0ObjectCodec(&kInfoCodec);
    // Nobody listening: nothing decoded, not handled.
    EXPECT_FALSE(connections.peer->netStatusAboutStream("o", stream));
    EXPECT_EQ(decoded, nullptr);
    call(nc, "addEventListener", {str("netStatus"), allowDomain});
    struct OtherPeer final : NetStreamPeer {
      void netStatus(const std::string&, const std::string&, const std::string&) override {}
    } other;
    EXPECT_FALSE(connections.peer->netStatusAboutStream("o", &other));
    EXPECT_FALSE(connections.peer->netStatusAboutStream("o", nullptr));
    EXPECT_EQ(decoded, nullptr);
    EXPECT_TRUE(connections.peer->netStatusAboutStream("o", stream));
    registerAmf0ObjectCodec(nullptr);
    ASSERT_NE(decoded, nullptr);
    const Atom info = decoded->toAtom();
    EXPECT_EQ(get(info, "stream"), ns);
    EXPECT_EQ(text(get(info, "code")), "NetStream.Connect.Success");
    // The fields keep their order: the stream is still third.
    std::vector<std::string> names;
    for (int32_t i = decoded->nextNameIndex(0); i > 0; i = decoded->nextNameIndex(i))
      names.push_back(text(decoded->nextName(i)));
    EXPECT_EQ(names, (std::vector<std::string>{"code", "level", "stream", "after"}));
  });
  registerAmf0ObjectCodec(nullptr);
  core()->setNetStreamHost(nullptr);
  core()->setNetConnectionHost(nullptr);
}

// With telemetry on, a responder's answer and a call of the client's
// method are each a span over the call; without it none is opened.
TEST_F(NetClassesTest, AnswersAndClientCallsAreTelemetrySpans) {
  testing::TelemetrySpanRecorder spans;
  AnsweringNetHost host;
  core()->setNetConnectionHost(&host);
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom nc = make(kNetConnection);
    call(nc, "connect", {str("rtmp://www.example.org/app")});
    ASSERT_NE(host.link, nullptr);
    Atom client = top()->objectClass()->constructNoArgsChecked()->toAtom();
    // Functions that take what they are given: the client's own method
    // (no argument), and a closure over the connection (the answer).
    set(client, "onServer", get(client, "hasOwnProperty"));
    set(nc, "client", client);
    call(nc, "call", {str("echo"), make(kResponder, {get(nc, "hasEventListener")})});
    ASSERT_NE(host.link->answer, nullptr);
    EXPECT_TRUE(host.peer->clientCall("onServer", "", nullptr));
    EXPECT_TRUE(spans.events().empty());
    spans.on(core());
    EXPECT_TRUE(host.link->answer->result(""));
    EXPECT_TRUE(host.peer->clientCall("onServer", "", nullptr));
    // No method: nothing is called and nothing is timed.
    EXPECT_FALSE(host.peer->clientCall("noSuchMethod", "", nullptr));
    spans.off(core());
  });
  core()->setNetConnectionHost(nullptr);
  const std::vector<std::string> expected = {"+.as.respondercall", "-.as.respondercall", "+.as.avmbridgecallback",
                                             "-.as.avmbridgecallback"};
  EXPECT_EQ(spans.events(), expected);
}

TEST_F(NetClassesTest, StreamsAreNumberedInCreationOrder) {
  EXPECT_EQ(api::natives::followingNetStreamSerial(0), 1u);
  EXPECT_EQ(api::natives::followingNetStreamSerial(41), 42u);
  EXPECT_EQ(api::natives::followingNetStreamSerial((uint64_t(1) << 53) - 2), (uint64_t(1) << 53) - 1);
  EXPECT_EQ(api::natives::followingNetStreamSerial((uint64_t(1) << 53) - 1), 0u);
  // The number is the native instance's own: made without the script
  // constructor (which would need a connection).
  asContentOf("http://www.example.org/m.qpv", [&] {
    ClassClosure* cls = core()->apiClass(top(), 700);
    auto* a = static_cast<api::natives::NetStreamObject*>(cls->instanceCreator()(cls));
    auto* b = static_cast<api::natives::NetStreamObject*>(cls->instanceCreator()(cls));
    EXPECT_GE(a->serialNumber(), 1u);
    EXPECT_EQ(b->serialNumber(), a->serialNumber() + 1);
  });
}

// The options record of play2: null names, the three numbers unset, and
// dynamic (a script may add its own fields).
TEST_F(NetClassesTest, PlayOptionsStartUnset) {
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom o = make(703);
    EXPECT_TRUE(atomIsNull(get(o, "streamName")));
    EXPECT_TRUE(atomIsNull(get(o, "oldStreamName")));
    EXPECT_TRUE(atomIsNull(get(o, "transition")));
    EXPECT_EQ(atomToNumber(get(o, "start")), -2.0);
    EXPECT_EQ(atomToNumber(get(o, "len")), -1.0);
    EXPECT_EQ(atomToNumber(get(o, "offset")), -1.0);
    set(o, "extra", atomFromInt32(7));
    EXPECT_EQ(get(o, "extra"), atomFromInt32(7));
    EXPECT_EQ(call(o, "hasEventListener", {str("x")}), kFalseAtom);
  });
}

// The drag manager's answers are the script class's own constants.
TEST_F(NetClassesTest, DropActionsAreTheScriptClassConstants) {
  Atom cls = core()->apiClass(top(), kNativeDragActions)->toAtom();
  const struct {
    uint32_t bits;
    const char* constant;
    const char* text;
  } cases[] = {{0, "NONE", "none"}, {1, "COPY", "copy"}, {7, "COPY", "copy"}, {2, "MOVE", "move"},
               {6, "MOVE", "move"}, {4, "LINK", "link"}, {8, "NONE", "none"}};
  for (const auto& c : cases) {
    String* s = core()->nativeDragActionConstant(top(), c.bits);
    ASSERT_NE(s, nullptr) << c.bits;
    EXPECT_EQ(utf8Text(s), c.text);
    EXPECT_EQ(s->toAtom(), get(cls, c.constant)) << c.bits;
  }
  // The platform's manager: "none" even after "copy" was asked for.
  std::unique_ptr<NativeDragManager> manager = core()->createNativeDragManager(top());
  ASSERT_NE(manager, nullptr);
  manager->setDropAction("copy");
  EXPECT_EQ(core()->dropActionOf(top(), manager.get())->toAtom(), get(cls, "NONE"));
}

// A shape made by script stands on the reserved empty-shape character of
// the running movie (defined once, on first use) and the display host binds
// it; a movie that took the id for another kind is invalid data: the
// player aborts and InvalidQPVError 2136 is raised.
TEST_F(NetClassesTest, AShapeMadeByScriptStandsOnTheReservedCharacter) {
  struct Binder final : DisplayScriptHost {
    // Placed objects: an instance of the placed class.
    void constructScriptObject(PlayerScriptCore&, CoreDisplayObject* node) override {
      Atom argv[1] = {kNullObjectAtom};
      node->setScriptPeer(static_cast<ScriptObject*>(atomPointer(placedClass->construct(0, argv))));
    }
    bool hasFrameScript(CoreDisplayObject*) override { return false; }
    void runFrameScript(CoreDisplayObject*) override {}
    void createCoreDisplayObject(void* object, const CharacterDef* character) override {
      bound.push_back(object);
      characters.push_back(character);
    }
    std::vector<void*> bound;
    std::vector<const CharacterDef*> characters;
    ClassClosure* placedClass = nullptr;
  } binder;
  core()->setDisplayScriptHost(&binder);
  const uint16_t id = PlayerScriptCore::kEmptyShapeCharacterId;
  EXPECT_EQ(movie_->findCharacterById(id), nullptr);
  make(kShape);  // outside movie code: no character, nothing bound
  EXPECT_TRUE(binder.bound.empty());
  asContentOf("http://www.example.org/m.qpv", [&] {
    Atom a = make(kShape), b = make(kShape);
    const CharacterDef* def = movie_->findCharacterById(id);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, kCharShape);
    EXPECT_EQ(def->bodyLength, 7);
    EXPECT_EQ(def->body[0] | def->body[1] << 8, id);
    ASSERT_EQ(binder.bound.size(), 2u);
    EXPECT_EQ(binder.bound[0], atomPointer(a));
    EXPECT_EQ(binder.bound[1], atomPointer(b));
    EXPECT_EQ(binder.characters[0], def);
    EXPECT_EQ(binder.characters[1], def);
  });
  // A shape the timeline placed already has its node: no second one.
  asContentOf("http://www.example.org/m.qpv", [&] {
    static DisplayCharacterDef placedShape;  // outlives the node
    list_ = std::make_unique<DisplayList>(player_->collector(), &shapeHost_);
    GCRoot<CoreDisplayObject> node(player_->collector(), CoreDisplayObject::create(*list_));
    node->setCharacter(&placedShape);
    GCRootRC<ClassClosure> shapeClass(player_->collector(), core()->apiClass(top(), kShape));
    binder.placedClass = shapeClass.get();
    core()->enqueueConstruction(node.get());
    core()->executeQueuedActions();
    EXPECT_NE(displayScriptObject(node.get()), nullptr);
    EXPECT_EQ(binder.bound.size(), 2u);
  });
  EXPECT_EQ(player_->abortState(), 0);

  movie_->freeCharacter(id, true);
  movie_->defineCharacter(id)->kind = kCharSprite;
  asContentOf("http://www.example.org/m.qpv", [&] { EXPECT_EQ(raised([&] { make(kShape); }), 2136); });
  EXPECT_NE(player_->abortState(), 0);
  // The error is the library's InvalidQPVError naming the caller's URL.
  core()->setDebuggerAttachedForTest(true);
  asContentOf("http://www.example.org/m.qpv", [&] {
    TryFrame frame;
    frame.beginTry(core());
    frame.setCatchAction(TryFrame::kCatchAllHost);
    try {
      make(kShape);
      ADD_FAILURE() << "no error";
    } catch (const ScriptException& x) {
      frame.beginCatch();
      Atom e = x.exception->value();
      EXPECT_TRUE(core()->apiClass(top(), 3)->toAtom() == get(e, "constructor"));
      EXPECT_EQ(text(get(e, "message")), "Error #2136: The QPV file http://www.example.org/m.qpv contains invalid data.");
      core()->setCurrentException(nullptr);
    }
    frame.endTry();
  });
  EXPECT_EQ(binder.bound.size(), 2u);
  core()->setDisplayScriptHost(nullptr);
}

}  // namespace
}  // namespace tq
