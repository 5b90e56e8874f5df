// The script-2 NetConnection and NetStream classes (native classes 2100 and
// 2101) over a real player's script-2 runtime and its stream host: a
// stream on a connection made with null plays a KDV file (the codecs
// folder's Sorenson pictures, with an onMetaData message) as the player's
// frames step, its events reaching the object's onStatus from the frame's
// service; the connection class's shape; a missing file, a constructor
// without a connection, a closed connection, closes from inside handlers
// and a collected stream object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>

#include "api/library/net/net_stream_host.h"
#include "gc/collector/test_support.h"
#include "media/stream/script2_net_stream.h"
#include "player/script2/video_natives.h"
#include "media/stream/script_streams.h"
#include "net/netconnection/script2_net_connection.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/player_net_service.h"
#include "player/core/player/player_test_support.h"
#include "player/script/player_script_core.h"
#include "script2/core/lookup.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace tq::stream {
namespace {

namespace fs = std::filesystem;
using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// What the handlers heard, in order: "<who>:<code>/<level>/<description>"
// for a status, "<who>:onMetaData <width>" for the metadata.
std::vector<std::string>* heard = nullptr;
// What the next handler does after recording (empty: nothing).
std::function<void()>* onHeard = nullptr;

// A member that is missing reads as "", the same as one holding an empty string, so a typing slip
// in `name` shows up as an empty field in the recorded text and not as an error. The converted
// text belongs to the caller, hence the copy into a string before the free.
std::string memberText(Script2Runtime& rt, Script2Object* o, const char* name) {
  script2::Script2Member* m = o->findMemberByCString(name);
  if (!m) return "";
  char* t = script2::toCString(rt, Script2Value::fromWord(m->value.word()));
  std::string s = t ? t : "";
  std::free(t);
  return s;
}

// Peer 1: the stream's onStatus, 2: the connection's, 3: the stream's
// onMetaData.
void recordHandler(NativeCallRecord* r) {
  // Indexed by the number given to `handler()`, which arrives here as the record's method. Entry 0
  // is only there to make the peers count from 1; 1 and 3 share "ns" because both sit on the
  // stream object.
  static const char* who[] = {"", "ns", "nc", "ns"};
  // TearDown clears the pointer first, so a handler that still runs during shutdown records
  // nothing.
  if (!heard) return;
  Script2Object* info = r->arg(0).isObject() ? r->arg(0).object() : nullptr;
  if (!info) return heard->push_back(std::string(who[r->method]) + ":?");
  // Metadata returns here, before the hook at the end. A test that closes from its hook is
  // therefore triggered by status events alone, never by onMetaData.
  if (r->method == 3) return heard->push_back("ns:onMetaData " + memberText(*r->rt, info, "width"));
  heard->push_back(std::string(who[r->method]) + ":" + memberText(*r->rt, info, "code") + "/" +
                   memberText(*r->rt, info, "level") + "/" +
                   memberText(*r->rt, info, "description"));
  // Runs after the entry is recorded, so the hook can look at the last entry to learn which event
  // it is reacting to.
  if (onHeard && *onHeard) (*onHeard)();
}

// A KDV file of the codecs folder's 30 Sorenson pictures, 40 ms apart,
// with an onMetaData {width: 64} message first.
std::vector<uint8_t> sorensonFile() {
  std::ifstream in(std::string(TQ_CODECS_TESTDATA) + "/sorenson_64x48.bin", std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> frames((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  std::vector<uint8_t> file = {'K', 'D', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  // Writes the lowest `bytes` bytes of `v`, highest first: put(300, 3) shifts by 16, 8 and 0 and
  // appends 0, 1, 44.
  auto put = [&](uint32_t v, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8) file.push_back(uint8_t(v >> s));
  };
  // Each message gets 11 bytes in front (1 + 3 + 3 + 1 + 3) and a four-byte trailer holding 11
  // plus the message size. Change the leading fields and the trailer's 11 must change with them.
  // The time has three bytes, ample for the last picture's 1160 ms.
  auto tag = [&](uint8_t type, uint32_t time, const std::vector<uint8_t>& m) {
    file.push_back(type);
    put(uint32_t(m.size()), 3);
    put(time, 3);
    file.push_back(0);
    put(0, 3);
    file.insert(file.end(), m.begin(), m.end());
    put(uint32_t(11 + m.size()), 4);
  };
  // The playback tests expect to hear "ns:onMetaData 64", so the width carried in this message and
  // that text have to change together.
  std::vector<uint8_t> meta = {2, 0, 10};
  for (char c : std::string("onMetaData")) meta.push_back(uint8_t(c));
  meta.insert(meta.end(),
              {3, 0, 5, 'w', 'i', 'd', 't', 'h', 0, 0x40, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 9});
  tag(18, 0, meta);
  uint32_t t = 0;
  // The source is a run of records, each a four-byte big-endian length and then that many bytes.
  // The time goes up in the loop header, after the tag is written, so picture k is stamped 40 * k:
  // 0 for the first and 1160 for the thirtieth.
  for (size_t p = 0; p + 4 <= frames.size(); t += 40) {
    // The bytes are widened before shifting, since a top byte of 128 or more shifted by 24 would
    // not fit an int.
    const size_t n = size_t(frames[p]) << 24 | size_t(frames[p + 1]) << 16 |
                     size_t(frames[p + 2]) << 8 | frames[p + 3];
    // Only the first record gets 0x10, recognised by `p` still being 0, so this byte has to be
    // built before `p` moves on.
    std::vector<uint8_t> m = {uint8_t((p == 0 ? 0x10 : 0x20) | 2)};
    m.insert(m.end(), frames.begin() + long(p + 4), frames.begin() + long(p + 4 + n));
    p += 4 + n;
    tag(9, t, m);
  }
  return file;
}

// Each test gets a full player on a clock that moves only when `frames()` moves it, so the timings
// are repeatable. Objects made through `keep()` are rooted in `held_` in the order they are made,
// and the tests rely on that: with one connection and one stream, index 0 is the connection and
// index 1 the stream. An extra `keep()` before either would shift what `held_[0]` and
// `keepFirstStream()` return.
class Script2NetStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tq::testing::ensureHeap();
    // The process id keeps test processes running side by side from writing to, or removing, one
    // another's folder.
    dir_ = fs::temp_directory_path() / ("s2stream_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::vector<uint8_t> file = sorensonFile();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any test opens it.
    std::ofstream(dir_ / "clip.kdv", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    clock_ = std::make_unique<VirtualClock>(1'000'000);
    platform_ = std::make_unique<tq::testing::SteppingPlatform>(*clock_);
    globals_ = std::make_unique<CoreGlobals>();
    player_ = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    ASSERT_NE(player_, nullptr);
    // Twenty-five frames a second is one frame every 40 ms, the step `frames()` takes and the
    // spacing of the pictures in the clip.
    const std::vector<uint8_t> movie = tq::testing::oneFrameMovie(25 << 8, 10);
    ASSERT_EQ(player_->loadRootMovie(movie.data(), movie.size()), 0);
    // The first function gives the streams their time in milliseconds from the same virtual clock:
    // the starting 1,000,000 microseconds read as 1000. All stream timing thus follows `frames()`
    // and never the real time.
    streams_ = std::make_unique<ScriptStreams>(
        [this] { return uint32_t(clock_->monotonicMicroseconds() / 1000); },
        [this](const std::string& name, const std::string&) {
          // Any name with a slash is refused with -1, which the stream treats like a file that is
          // not there. A descriptor that is returned belongs to the stream, which wraps it in a
          // FILE or closes it if that fails.
          return name.find('/') == std::string::npos ? ::open((dir_ / name).c_str(), O_RDONLY) : -1;
        });
    // The cast holds because the player was created with `makePlayerScriptCore`. The same
    // ScriptStreams is given out twice: here as the host that script's stream objects open links
    // on, and below through the service that steps them each frame.
    static_cast<PlayerScriptCore*>(player_->scriptCore())->setNetStreamHost(streams_.get());
    service_.streams = streams_.get();
    player_->setNetService(&service_);
    installScript2NetStreams();
    // The handlers are plain functions with no fixture to refer to, so they reach this test's
    // records through the two file-wide pointers.
    heard = &heard_;
    onHeard = &onHeard_;
  }
  void TearDown() override {
    heard = nullptr;
    onHeard = nullptr;
    // The roots are registered with the player's collector, so they have to go before the player
    // is deleted.
    held_.clear();
    if (player_) {
      // Detaches every stream while the player still exists. A detached stream has a null owner,
      // so if its script object is finalised later, during the player's deletion, its destructor
      // does not call back into the ScriptStreams.
      streams_->shutdown();
      player_->setNetService(nullptr);
      static_cast<PlayerScriptCore*>(player_->scriptCore())->setNetStreamHost(nullptr);
      delete player_;
    }
    // Goes after the player, which was holding plain pointers to it. Its destructor calls
    // `shutdown()` again, by then over an empty stream list.
    streams_.reset();
    globals_->destroy();
    fs::remove_all(dir_);
  }

  Script2Runtime& rt() { return player_->script2(); }
  // The first stream object made (after its connection).
  Script2Object* keepFirstStream() { return held_[1]->get(); }
  // Runs inside the player's entry, as script would.
  template <class Fn>
  void inPlayer(Fn&& fn) {
    playerEntry(player_, kCallbackEntry, fn);
  }
  Script2Object* keep(Script2Object* o) {
    held_.push_back(std::make_unique<GCRootRC<Script2Object>>(player_->collector(), o));
    return o;
  }
  // The function object is not rooted here; it lives by being stored as a member of a kept object
  // straight afterwards. `peer` is the number `recordHandler` uses to tell who was called.
  Script2Object* handler(uintptr_t peer) {
    Script2Object* f = Script2Object::create(rt());
    f->setNativeDispatcher(&recordHandler);
    f->setNativePeer(peer);
    return f;
  }
  // ASnative(classId, method) called on self with the arguments.
  Script2Value call(uint32_t classId, uint32_t method, Script2Object* self,
                    std::vector<Script2Value> args, bool construct = false) {
    // Goes through class and method numbers as script's ASnative does, without needing any class
    // to be defined. A null `self` is passed as undefined, the form used for methods 200 and 202,
    // which take the stream object as their first argument.
    Script2Value fn;
    script2::makeNativeFunction(rt(), classId, method, false, &fn);
    return script2::callNativeFunction(rt(), fn.object(),
                                       self ? Script2Value::fromObject(rt(), self) : Script2Value(),
                                       args.data(), int32_t(args.size()), construct);
  }
  Script2Value text(const char* t) { return Script2Value::fromCString(rt(), t, 10); }
  Script2Value object(Script2Object* o) { return Script2Value::fromObject(rt(), o); }
  // A connection object (its class's constructor run), hearing its status.
  Script2Object* connection(bool connect, bool listens = true) {
    Script2Object* nc = keep(Script2Object::create(rt()));
    call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcConstruct, nc, {},
         true);
    // Set before connecting, because the success status is delivered inside the connect call; a
    // handler added afterwards would miss it.
    if (listens) nc->setMemberByName("onStatus", object(handler(2)));
    if (connect)
      call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcConnect, nc,
           {Script2Value::null()});
    return nc;
  }
  // A stream object with a prototype of its own (for the number
  // properties), constructed on `nc`.
  Script2Object* stream(Script2Object* nc, bool listens = true) {
    // Kept before the prototype and handlers are allocated, so the object is rooted while they are
    // being made. It also takes the next place in `held_`, after its connection.
    Script2Object* ns = keep(Script2Object::create(rt()));
    Script2Object* proto = Script2Object::create(rt());
    ns->setMemberByName("__proto__", object(proto));
    if (listens) {
      ns->setMemberByName("onStatus", object(handler(1)));
      ns->setMemberByName("onMetaData", object(handler(3)));
    }
    // A null `nc` is passed as undefined, which is how a test asks for a stream constructed
    // without a connection.
    call(kScript2NetStreamClass, 200, nullptr, {object(ns), nc ? object(nc) : Script2Value()});
    return ns;
  }
  Script2Value play(Script2Object* ns, Script2Value name) {
    // The arguments are the stream, the command's name, a null, and then the command's own
    // arguments. Other commands in these tests use the same layout, so theirs also start at the
    // fourth place.
    return call(kScript2NetStreamClass, 202, nullptr,
                {object(ns), text("play"), Script2Value::null(), name});
  }
  // Undefined becomes -1, so a property that is missing altogether can't pass for one that reads
  // 0.
  double number(Script2Value v) { return v.isUndefined() ? -1 : script2::script2ToNumber(rt(), v); }
  double property(Script2Object* o, const char* name) {
    Script2Value v;
    Script2Object* owner = nullptr;
    script2::getMemberByName(rt(), o, name, &v, 0, &owner);
    return number(v);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      // The clock moves first and then the frame runs, so the whole frame sees one time. Each step
      // is 40 ms: frames(10) is 400 ms and frames(60) is 2.4 s, twice the clip's length.
      clock_->advanceMicroseconds(40'000);
      player_->DoPlay(true);
    }
  }
  // Answers npos when the text is not found, and also when `from` is npos, since the loop then
  // never starts. Chained searches can pass one result to the next and check only the last: a miss
  // anywhere carries through.
  size_t find(const std::string& s, size_t from = 0) {
    for (size_t i = from; i < heard_.size(); ++i)
      if (heard_[i] == s) return i;
    return std::string::npos;
  }

  // The player's link to the streams: its frame service calls `serviceFrame()`, which steps every
  // stream and then delivers what they queued. Without it installed, play would be accepted but
  // nothing would decode and no stream status would arrive.
  struct Service final : PlayerNetService {
    ScriptStreams* streams = nullptr;
    void serviceFrame() override { streams->serviceFrame(); }
    void shutdown() override { streams->shutdown(); }
  } service_;
  fs::path dir_;
  std::unique_ptr<VirtualClock> clock_;
  std::unique_ptr<tq::testing::SteppingPlatform> platform_;
  std::unique_ptr<CoreGlobals> globals_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<ScriptStreams> streams_;
  std::vector<std::unique_ptr<GCRootRC<Script2Object>>> held_;
  std::vector<std::string> heard_;
  std::function<void()> onHeard_;
};

TEST_F(Script2NetStreamTest, PlaysAFileOnTheNullConnectionAsFramesStep) {
  inPlayer([&] {
    Script2Object* nc = connection(false);
    EXPECT_EQ(memberText(rt(), nc, "contentType"), "application/x-gcs");
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "false");
    EXPECT_EQ(call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcConnect, nc,
                   {Script2Value::null()})
                  .word(),
              Script2Value::fromBoolean(true).word());
    // The connection's success comes at once.
    EXPECT_EQ(heard_, std::vector<std::string>{"nc:NetConnection.Connect.Success/status/"});
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "true");
    Script2Object* ns = stream(nc);
    ASSERT_EQ(ns->kind(), kScript2NetStreamKind);
    // bufferTime: at least two seconds on the local connection.
    for (const auto& [set, read] :
         {std::pair{1.0, 2.0}, std::pair{5.0, 5.0}, std::pair{-3.0, 2.0}}) {
      // The stream keeps the larger of the value and 2000 ms: 1.0 is raised to 2.0, 5.0 stays, and
      // a negative value also ends at the minimum.
      call(kScript2NetStreamClass, 4, ns, {Script2Value::fromNumber(rt(), set)});
      EXPECT_EQ(property(ns, "bufferTime"), read) << set;
    }
    call(kScript2NetStreamClass, 6, ns, {Script2Value::fromBoolean(true)});
    EXPECT_EQ(call(kScript2NetStreamClass, 5, ns, {}).word(),
              Script2Value::fromBoolean(true).word());
    // A stream's events are put in a queue and go out in the next frame service, so the
    // connection's success is still the only entry after this call.
    EXPECT_EQ(play(ns, text("clip.kdv")).word(), Script2Value::fromBoolean(true).word());
    // Nothing inside the call that caused it.
    EXPECT_EQ(heard_.size(), 1u);
    EXPECT_EQ(property(ns, "time"), 0);
  });
  double last = 0;
  bool advanced = false;
  // The bound of 150 frames is 6 s, well past the clip's 1.2 s, so a stream that never stops fails
  // the assertion below instead of hanging the test.
  for (int i = 0; i < 150 && find("ns:NetStream.Play.Stop/status/") == std::string::npos; ++i) {
    frames(1);
    inPlayer([&] {
      const double t = property(keepFirstStream(), "time");
      EXPECT_GE(t, last);
      advanced = advanced || t > last;
      last = t;
    });
  }
  EXPECT_TRUE(advanced);
  const size_t start = find("ns:NetStream.Play.Start/status/");
  const size_t full = find("ns:NetStream.Buffer.Full/status/");
  const size_t meta = find("ns:onMetaData 64");
  const size_t stop = find("ns:NetStream.Play.Stop/status/");
  ASSERT_NE(stop, std::string::npos) << ::testing::PrintToString(heard_);
  // npos is larger than any index, so these two comparisons also fail when the start or the full
  // event is missing.
  EXPECT_LT(start, full);
  EXPECT_LT(full, stop);
  EXPECT_NE(meta, std::string::npos);
  inPlayer([&] {
    Script2Object* ns = keepFirstStream();
    // The last picture is stamped 29 * 40 = 1160 ms, so the time read just before the stop should
    // have passed 1.1 s.
    EXPECT_GE(last, 1.1);
    EXPECT_EQ(property(ns, "decodedFrames"), 30);
    EXPECT_EQ(property(ns, "videocodec"), 2);
    EXPECT_GT(property(ns, "bytesLoaded"), 0);
    Script2Value info = call(kScript2NetStreamClass, 343, ns, {});
    ASSERT_TRUE(info.isObject());
    EXPECT_GT(number(Script2Value::fromWord(
                  info.object()->findMemberByCString("videoByteCount")->value.word())),
              0);
    call(kScript2NetStreamClass, 0, ns, {});
    // The length is 0 whenever the stream is not playing, whatever its buffer still holds;
    // delivering the stop event already ended playing.
    EXPECT_EQ(property(ns, "bufferLength"), 0);
  });
}

// The global class: a constructor whose prototype carries "proxyType" and
// the natives 0 to 10 by name; an object it constructs connects through
// the prototype's "connect".
TEST_F(Script2NetStreamTest, TheConnectionClassShape) {
  inPlayer([&] {
    // The class is defined on an empty object made for this test, so whatever is found on it was
    // put there by the call below.
    Script2Object* global = keep(Script2Object::create(rt()));
    netconnection::defineScript2NetConnectionClass(rt(), global);
    Script2Value ctor;
    Script2Object* owner = nullptr;
    ASSERT_TRUE(script2::getMemberByName(rt(), global, "NetConnection", &ctor, 0, &owner));
    ASSERT_TRUE(ctor.isObject() && ctor.object()->isFunction());
    Script2Value proto;
    ASSERT_TRUE(script2::getMemberByName(rt(), ctor.object(), "prototype", &proto, 0, &owner));
    EXPECT_EQ(memberText(rt(), proto.object(), "proxyType"), "none");
    const char* names[] = {"connect",  "close",    "call",   "addHeader", "connectedProxyType",
                           "usingTLS", "protocol", "nearID", "farID",     "nearNonce",
                           "farNonce"};
    for (uint32_t i = 0; i < 11; ++i) {
      Script2Value fn;
      ASSERT_TRUE(script2::getMemberByName(rt(), proto.object(), names[i], &fn, 0, &owner))
          << names[i];
      // The position in `names` is the method number, so the order of the list matters. It also
      // explains the direct calls further down: 4 is connectedProxyType, 5 is usingTLS and 6 is
      // protocol.
      EXPECT_EQ(fn.object()->extras()->nativePeer, i) << names[i];
    }
    Script2Object* nc = keep(Script2Object::create(rt()));
    // Does by hand what `new` would: link the prototype, then run the constructor with the
    // construct flag on that object.
    nc->setMemberByName("__proto__", proto);
    script2::callNativeFunction(rt(), ctor.object(), object(nc), nullptr, 0, true);
    EXPECT_EQ(nc->kind(), netconnection::kScript2NetConnectionKind);
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "false");
    // Not connected: no proxy type, no TLS answer.
    EXPECT_EQ(call(netconnection::kScript2NetConnectionClass, 4, nc, {}).word(),
              Script2Value::null().word());
    Script2Value connect;
    script2::getMemberByName(rt(), nc, "connect", &connect, 0, &owner);
    Script2Value null = Script2Value::null();
    script2::callNativeFunction(rt(), connect.object(), object(nc), &null, 1, false);
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "true");
    EXPECT_EQ(memberText(rt(), nc, "uri"), "null");
    EXPECT_EQ(memberText(rt(), nc, "contentType"), "application/x-gcs");
    char* proxy =
        script2::toCString(rt(), call(netconnection::kScript2NetConnectionClass, 4, nc, {}));
    EXPECT_STREQ(proxy, "none");
    std::free(proxy);
    EXPECT_EQ(call(netconnection::kScript2NetConnectionClass, 5, nc, {}).word(),
              Script2Value::fromBoolean(false).word());
    EXPECT_TRUE(call(netconnection::kScript2NetConnectionClass, 6, nc, {}).isUndefined());
  });
}

TEST_F(Script2NetStreamTest, AMissingFileIsNotFoundAndAnUnheardErrorGoesToTheConnection) {
  inPlayer([&] {
    Script2Object* nc = connection(true);
    Script2Object* ns = stream(nc);
    // With no onStatus of its own, this stream's error is expected at the connection's handler,
    // recorded as "nc:".
    Script2Object* deaf = stream(nc, false);
    play(ns, text("none.kdv"));
    play(deaf, text("none.kdv"));
    // A name outside the stream's folder opens nothing either.
    play(ns, text("../clip.kdv"));
  });
  frames(3);
  // The order is by stream, not by call. Each stream's queue is emptied before the next is
  // visited, so both errors of `ns` come first although `deaf` played between them. The second
  // play does not drop the error the first one queued.
  EXPECT_EQ(heard_, (std::vector<std::string>{"nc:NetConnection.Connect.Success/status/",
                                              "ns:NetStream.Play.StreamNotFound/error/",
                                              "ns:NetStream.Play.StreamNotFound/error/",
                                              "nc:NetStream.Play.StreamNotFound/error/"}));
}

TEST_F(Script2NetStreamTest, WithoutACoreMethodsDoNothingAndGettersAnswerTheirDefaults) {
  inPlayer([&] {
    Script2Object* idle = connection(false);
    Script2Object* plain = keep(Script2Object::create(rt()));
    // Three ways to have no usable connection: one never connected, an object that is no
    // connection at all, and none given. In each case the constructor must leave the object plain.
    for (Script2Object* nc : {idle, plain, static_cast<Script2Object*>(nullptr)}) {
      Script2Object* ns = stream(nc);
      EXPECT_EQ(ns->kind(), script2::kObjectPlain);
      EXPECT_TRUE(play(ns, text("clip.kdv")).isUndefined());
      call(kScript2NetStreamClass, 4, ns, {Script2Value::fromNumber(rt(), 5)});
      EXPECT_TRUE(call(kScript2NetStreamClass, 302, ns, {}).isUndefined());
      EXPECT_TRUE(call(kScript2NetStreamClass, 303, ns, {}).isUndefined());
      EXPECT_EQ(number(call(kScript2NetStreamClass, 300, ns, {})), 0);
      EXPECT_EQ(number(call(kScript2NetStreamClass, 307, ns, {})), 0);
      Script2Value info = call(kScript2NetStreamClass, 343, ns, {});
      ASSERT_TRUE(info.isObject());
      EXPECT_EQ(memberText(rt(), info.object(), "byteCount"), "0");
    }
    // A connection to a server is not made here: it fails.
    Script2Object* remote = connection(false);
    EXPECT_EQ(call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcConnect,
                   remote, {text("rtmp://localhost/app")})
                  .word(),
              Script2Value::fromBoolean(false).word());
    EXPECT_EQ(memberText(rt(), remote, "uri"), "rtmp://localhost/app");
    EXPECT_TRUE(stream(remote)->kind() == script2::kObjectPlain);
    // A stream object is constructed once.
    Script2Object* nc = connection(true);
    Script2Object* ns = stream(nc);
    // The peer identifies the core attached to the object. If it is the same after a second
    // construction, the first core was neither replaced nor leaked behind a new one.
    const uintptr_t peer = ns->extras()->nativePeer;
    call(kScript2NetStreamClass, 200, nullptr, {object(ns), object(nc)});
    EXPECT_EQ(ns->extras()->nativePeer, peer);
  });
  // Gives any queued event a chance to come out, so the list below also shows that the plays on
  // plain objects queued nothing.
  frames(2);
  EXPECT_EQ(heard_, (std::vector<std::string>{"nc:NetConnection.Connect.Failed/error/",
                                              "nc:NetConnection.Connect.Success/status/"}));
}

TEST_F(Script2NetStreamTest, ClosingTheConnectionEndsItsStreams) {
  Script2Object* ns = nullptr;
  inPlayer([&] {
    Script2Object* nc = connection(true);
    ns = stream(nc);
    play(ns, text("clip.kdv"));
  });
  frames(10);
  inPlayer([&] {
    EXPECT_GT(property(ns, "time"), 0);
    Script2Object* nc = held_[0]->get();
    call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcClose, nc, {});
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "false");
    EXPECT_EQ(heard_.back(), "nc:NetConnection.Connect.Closed/status/");
    // The stream has no core now: nothing plays, time reads 0.
    EXPECT_EQ(play(ns, text("clip.kdv")).word(), Script2Value().word());
    EXPECT_EQ(property(ns, "time"), 0);
  });
  // Ten more frames must add nothing: events still waiting in the closed stream are dropped with
  // it, and no Play.Stop is sent for a clip cut short.
  const size_t before = heard_.size();
  frames(10);
  EXPECT_EQ(heard_.size(), before) << heard_.back();
}

TEST_F(Script2NetStreamTest, PauseAndSeekByNameAndTheTimeSetters) {
  inPlayer([&] {
    Script2Object* ns = stream(connection(true));
    play(ns, text("clip.kdv"));
  });
  frames(12);
  double paused = 0;
  inPlayer([&] {
    Script2Object* ns = keepFirstStream();
    auto command = [&](const char* name, std::vector<Script2Value> more) {
      std::vector<Script2Value> args = {object(ns), text(name), Script2Value::null()};
      args.insert(args.end(), more.begin(), more.end());
      call(kScript2NetStreamClass, 202, nullptr, args);
    };
    command("pause", {Script2Value::fromBoolean(true)});
    // Pausing a paused stream changes nothing.
    command("pause", {Script2Value::fromBoolean(true)});
    paused = property(ns, "time");
    EXPECT_GT(paused, 0);
    // A file stream keeps its own pace: no most for its buffer.
    call(kScript2NetStreamClass, 411, ns, {Script2Value::fromNumber(rt(), 3)});
    EXPECT_EQ(number(call(kScript2NetStreamClass, 410, ns, {})), 0);
    // The seconds setters store milliseconds, negative as 0.
    for (const auto& [get, set] : {std::pair{400u, 401u}, std::pair{450u, 451u}}) {
      // 1.5 is kept as 1500 ms and reads back as 1.5, so the round trip through milliseconds loses
      // nothing here; -2 must come back as 0.
      call(kScript2NetStreamClass, set, ns, {Script2Value::fromNumber(rt(), 1.5)});
      EXPECT_EQ(number(call(kScript2NetStreamClass, get, ns, {})), 1.5) << get;
      call(kScript2NetStreamClass, set, ns, {Script2Value::fromNumber(rt(), -2)});
      EXPECT_EQ(number(call(kScript2NetStreamClass, get, ns, {})), 0) << get;
    }
    // In-buffer seeking is never in force on the local connection.
    call(kScript2NetStreamClass, 455, ns, {Script2Value::fromBoolean(true)});
    EXPECT_EQ(call(kScript2NetStreamClass, 454, ns, {}).word(),
              Script2Value::fromBoolean(false).word());
  });
  frames(5);
  inPlayer([&] {
    Script2Object* ns = keepFirstStream();
    // Five frames, 200 ms, have passed on the clock, yet the time must be exactly the same and not
    // merely close.
    EXPECT_EQ(property(ns, "time"), paused);
    // Sent without a flag, the command switches the current state, so this one resumes the stream,
    // as the Unpause.Notify searched for below confirms.
    call(kScript2NetStreamClass, 202, nullptr, {object(ns), text("pause"), Script2Value::null()});
    call(kScript2NetStreamClass, 202, nullptr,
         {object(ns), text("seek"), Script2Value::null(), Script2Value::fromNumber(rt(), 0)});
  });
  // After going back to 0 the whole 1.2 s clip plays again, and 60 frames leave room for that and
  // for buffering.
  frames(60);
  const size_t pause = find("ns:NetStream.Pause.Notify/status/");
  const size_t unpause = find("ns:NetStream.Unpause.Notify/status/", pause);
  const size_t seek = find("ns:NetStream.Seek.Notify/status/", unpause);
  ASSERT_NE(seek, std::string::npos) << ::testing::PrintToString(heard_);
  // The second pause(true) must not have been announced; searching from just after the first
  // notice would find it.
  EXPECT_EQ(find("ns:NetStream.Pause.Notify/status/", pause + 1), std::string::npos);
  EXPECT_NE(find("ns:NetStream.Play.Stop/status/", seek), std::string::npos);
}

// play(null): the appended-bytes mode (content of version 10 on), whose
// pace is not a file's: bufferTimeMax is taken.
TEST_F(Script2NetStreamTest, PlayWithNullIsTheAppendedBytesMode) {
  inPlayer([&] {
    Script2Object* ns = stream(connection(true));
    EXPECT_EQ(play(ns, Script2Value::null()).word(), Script2Value::fromBoolean(true).word());
    call(kScript2NetStreamClass, 411, ns, {Script2Value::fromNumber(rt(), 3)});
    EXPECT_EQ(number(call(kScript2NetStreamClass, 410, ns, {})), 3);
    // play2 with an options object's name plays that file instead.
    Script2Object* options = Script2Object::create(rt());
    options->setMemberByName("streamName", text("clip.kdv"));
    // The new play ends the appended-bytes playback on the same link before opening the file, so a
    // single stream object goes through both modes.
    EXPECT_EQ(call(kScript2NetStreamClass, 202, nullptr,
                   {object(ns), text("play2"), Script2Value::null(), object(options)})
                  .word(),
              Script2Value::fromBoolean(true).word());
  });
  frames(60);
  EXPECT_NE(find("ns:NetStream.Play.Stop/status/"), std::string::npos)
      << ::testing::PrintToString(heard_);
}

// Handlers that close: the connection from its own status handler (nothing
// happens), then from a stream's (the stream that is delivering loses its
// core under it, its other events are not heard).
TEST_F(Script2NetStreamTest, ClosesFromInsideHandlers) {
  inPlayer([&] {
    Script2Object* nc = connection(false);
    onHeard_ = [&] {
      call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcClose,
           held_[0]->get(), {});
    };
    call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcConnect, nc,
         {Script2Value::null()});
    // Cleared so that the close attempted during the connect call is not repeated by later events.
    // The connection staying connected, with no Closed entry in the final list, shows that attempt
    // had no effect.
    onHeard_ = nullptr;
    EXPECT_EQ(memberText(rt(), nc, "isConnected"), "true");
    Script2Object* ns = stream(nc);
    play(ns, text("clip.kdv"));
    onHeard_ = [&] {
      // Only the stream's events may trigger the close. Closing reports
      // "nc:NetConnection.Connect.Closed", which comes back through this same hook and must not
      // start another close.
      if (heard_.back().rfind("ns:", 0) == 0)
        call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcClose,
             held_[0]->get(), {});
    };
  });
  frames(20);
  // The metadata entry comes first and does not close anything, since the hook is not run for it.
  // Play.Start then closes the connection, so Buffer.Full and Play.Stop never appear.
  EXPECT_EQ(heard_, (std::vector<std::string>{"nc:NetConnection.Connect.Success/status/",
                                              "ns:onMetaData 64", "ns:NetStream.Play.Start/status/",
                                              "nc:NetConnection.Connect.Closed/status/"}));
}

// The stream object goes while it plays: its finaliser disposes of the
// core (its playback and decoding), the connection goes on.
TEST_F(Script2NetStreamTest, ACollectedStreamObjectDisposesOfItsCore) {
  inPlayer([&] {
    Script2Object* nc = connection(true);
    Script2Object* ns = stream(nc);
    play(ns, text("clip.kdv"));
  });
  frames(5);
  ASSERT_NE(find("ns:NetStream.Play.Start/status/"), std::string::npos);
  // The weak reference is itself rooted, so the collection below can clear what it points to
  // without taking the reference away.
  GCRoot<GCWeakRef> weak(player_->collector(), gcGetWeakRef(held_[1]->get()));
  // The stream was kept last, so this drops its root and leaves the connection's. That the weak
  // reference then empties proves neither the connection nor the playing core holds the object
  // alive.
  held_.pop_back();
  player_->collector()->collect(false);
  EXPECT_EQ(weak.get()->get(), nullptr);
  const size_t before = heard_.size();
  // 40 frames are 1.6 s, long enough for the clip to end; a core still alive would have reported
  // its stop by then.
  frames(40);
  EXPECT_EQ(heard_.size(), before);
  // The connection still makes streams.
  inPlayer([&] {
    Script2Object* ns = stream(held_[0]->get());
    EXPECT_EQ(ns->kind(), kScript2NetStreamKind);
  });
}

// A script-2 Video (one made by `new`, standing for no node) on a playing
// stream: it answers the decoded size while the stream plays and 0 once
// its connection closed (attaching that stream again shows nothing); the
// stream object collected while attached, and then the video, leave
// frames stepping without a fault.
TEST_F(Script2NetStreamTest, AVideoShowsTheStreamUntilEitherGoes) {
  installScript2VideoNatives();
  Script2Object* video = nullptr;
  inPlayer([&] {
    Script2Object* nc = connection(true);
    Script2Object* ns = stream(nc);
    // Kept third, at index 2, after the connection and the stream; the erase further down counts
    // on that.
    video = keep(Script2Object::create(rt()));
    call(kScript2VideoClass, 0, video, {}, true);
    ASSERT_EQ(video->kind(), kScript2VideoKind);
    call(kScript2VideoClass, 1, video, {object(ns)});
    play(ns, text("clip.kdv"));
  });
  double playingWidth = 0;
  // The size is 0 until a picture has been shown, and the stream buffers first, so the test waits
  // for up to 40 frames rather than for a fixed one.
  for (int i = 0; i < 40 && playingWidth == 0; ++i) {
    frames(1);
    inPlayer([&] { playingWidth = number(call(kScript2VideoClass, 32, video, {})); });
  }
  EXPECT_EQ(playingWidth, 64);
  inPlayer([&] {
    EXPECT_EQ(number(call(kScript2VideoClass, 34, video, {})), 48);
    // The connection closes: the stream plays no more, and attaching it
    // again (a stream without a link) shows nothing.
    call(netconnection::kScript2NetConnectionClass, netconnection::kScript2NcClose, held_[0]->get(), {});
    EXPECT_EQ(number(call(kScript2VideoClass, 32, video, {})), 0);
    // Detaching first makes the next call a fresh attachment of a stream whose link is gone,
    // rather than a repeat of the source the video already has.
    call(kScript2VideoClass, 1, video, {Script2Value::null()});
    call(kScript2VideoClass, 1, video, {object(held_[1]->get())});
    EXPECT_EQ(number(call(kScript2VideoClass, 32, video, {})), 0);
  });
  frames(3);
  // The stream object goes while the video holds it as its source.
  GCRoot<GCWeakRef> weak(player_->collector(), gcGetWeakRef(held_[1]->get()));
  // Removes the stream's root only; the video moves down from index 2 to 1 and stays alive, still
  // attached to the object being collected.
  held_.erase(held_.begin() + 1);
  player_->collector()->collect(false);
  EXPECT_EQ(weak.get()->get(), nullptr);
  frames(5);
  inPlayer([&] { EXPECT_EQ(number(call(kScript2VideoClass, 32, video, {})), 0); });
  // Now the video and the connection go too, and the last frames run with every script object of
  // the test released.
  held_.clear();
  player_->collector()->collect(false);
  frames(5);
}

}  // namespace
}  // namespace tq::stream
