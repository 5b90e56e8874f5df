// The remote shared-object protocol over a recording connection: the
// messages sent, the change flags through an exchange, rejected changes,
// the send throttle and the events the server sends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/amf/amf_test_host.h"
#include "net/amf/remote_shared_object.h"
#include "script2/objects/test_host.h"
#include "vm/builtins/array/test_support.h"

namespace tq::amf {
namespace {

using namespace tq::script2;
using Bytes = std::vector<uint8_t>;

class RemoteTracker final : public PropertyTracker {
 public:
  String* names[4] = {};
  uint8_t flags[4] = {};
  uint32_t count = 0;
  uint32_t size() override { return count; }
  String* nameAt(uint32_t i) override { return names[i]; }
  uint8_t flagsAt(uint32_t i) override { return flags[i]; }
  void setFlagsAt(uint32_t i, uint8_t f) override { flags[i] = f; }
};

class RemoteSoTest : public ::testing::Test, public tq::testing::ArrayWorld {
 protected:
  void SetUp() override {
    setUpArrays();
    host_ = std::make_unique<script2::testing::TestHost>();
    runtime_ = std::make_unique<Script2Runtime>(c(), host_.get());
    host_->rt = runtime_.get();
    amfHost_.rt = runtime_.get();
  }
  void TearDown() override {
    runtime_.reset();
    host_.reset();
    c()->collect(true, false);
    tearDownArrays();
  }
  ScriptObject* newObject() {
    ClassClosure* oc = top()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  // A server message for an AMF3 object: 0, name "so", version 1, flags,
  // stamp, then the events given.
  static Bytes serverMessage(std::initializer_list<Bytes> events) {
    Bytes b{0, 0, 2, 's', 'o', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Bytes& e : events) b.insert(b.end(), e.begin(), e.end());
    return b;
  }
  static Bytes event(uint8_t type, const Bytes& payload) {
    Bytes e{type, 0, 0, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    e.insert(e.end(), payload.begin(), payload.end());
    return e;
  }
  std::string codes(ArrayObject* list) {
    std::string r;
    for (uint32_t k = 0; k < list->getLengthProperty(); ++k) {
      Atom e = list->getUintProperty(k);
      if (!r.empty()) r += ",";
      r += text(static_cast<ScriptObject*>(atomPointer(e))->getAtomProperty(str("code")));
    }
    return r;
  }

  std::unique_ptr<script2::testing::TestHost> host_;
  std::unique_ptr<Script2Runtime> runtime_;
  testing::TestAmfHost amfHost_;
};

TEST_F(RemoteSoTest, ExchangeOfAChangeWithFlagsOneTwoThree) {
  ScriptObject* data = newObject();
  RemoteTracker t;
  RecordingSharedObjectConnection conn;
  RemoteSharedObject so(top(), *runtime_, amfHost_, newObject(), data, t, "so", 0, 3);
  std::vector<std::string> syncs;
  so.onSync = [&](ArrayObject* list) { syncs.push_back(codes(list)); };
  ASSERT_TRUE(so.connect(&conn, nullptr));
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0].first, 16);
  EXPECT_EQ(conn.sent[0].second, (Bytes{0, 0, 2, 's', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  // Events before the use success are ignored; the use success delivers.
  Bytes early = serverMessage({event(kSoChange, {0, 1, 'z', 0x11, 0x04, 0x02}), event(kSoUseSuccess, {})});
  so.handleMessage(16, early.data(), uint32_t(early.size()));
  EXPECT_FALSE(data->hasAtomProperty(str("z")));
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0], "");
  // A tracked change goes at the next frame; a second waits for the answer.
  data->setAtomProperty(str("a"), i(1));
  t.names[0] = name("a");
  t.flags[0] = kFlagChanged;
  t.count = 1;
  so.changed();
  so.sendChanges(1000, false);
  ASSERT_EQ(conn.sent.size(), 2u);
  EXPECT_EQ(t.flags[0], kFlagSent);
  t.flags[0] = kFlagChanged | kFlagSent;  // changed again while waiting
  so.changed();
  so.sendChanges(2000, false);
  EXPECT_EQ(conn.sent.size(), 2u);
  // The success turns 3 into 1 without an entry; then it is sent again.
  Bytes ok = serverMessage({event(kSoSuccess, {0, 1, 'a'})});
  so.handleMessage(16, ok.data(), uint32_t(ok.size()));
  EXPECT_EQ(t.flags[0], kFlagChanged);
  EXPECT_EQ(syncs.size(), 1u);
  so.sendChanges(3000, false);
  EXPECT_EQ(conn.sent.size(), 3u);
  so.handleMessage(16, ok.data(), uint32_t(ok.size()));
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[1], "success");
  EXPECT_EQ(t.flags[0], 0);
  // A server change to a property waiting for its answer is a reject with
  // the old value; a clear alone still delivers one entry.
  t.flags[0] = kFlagSent;
  Bytes over = serverMessage({event(kSoChange, {0, 1, 'a', 0x11, 0x04, 0x09})});
  so.handleMessage(16, over.data(), uint32_t(over.size()));
  ASSERT_EQ(syncs.size(), 3u);
  EXPECT_EQ(syncs[2], "reject");
  EXPECT_EQ(data->getAtomProperty(str("a")), i(9));
  Bytes clear = serverMessage({event(kSoClear, {})});
  so.handleMessage(16, clear.data(), uint32_t(clear.size()));
  ASSERT_EQ(syncs.size(), 4u);
  EXPECT_EQ(syncs[3], "clear");
  EXPECT_FALSE(data->hasAtomProperty(str("a")));
  // Damaged: an event reaching past the message, a wrong first byte.
  Bytes cut = serverMessage({Bytes{kSoRemove, 0, 0, 0, 50, 0, 1}});
  so.handleMessage(16, cut.data(), uint32_t(cut.size()));
  Bytes wrong = clear;
  wrong[0] = 1;
  so.handleMessage(16, wrong.data(), uint32_t(wrong.size()));
  EXPECT_EQ(syncs.size(), 4u);
  so.close(5000);
  ASSERT_FALSE(conn.sent.empty());
  EXPECT_EQ(conn.sent.back().second[17], kSoRelease);
  EXPECT_FALSE(so.connected());
}

TEST_F(RemoteSoTest, SendThrottle) {
  struct Case {
    double fps;
    std::vector<double> times;
    size_t sends;  // change messages sent
  } cases[] = {
      {0, {0, 1000, 100000}, 0},      // never
      {-1, {0, 10, 50, 100}, 3},      // the 40 ms frame period: 0, 50, 100
      {4, {0, 100, 249, 250, 499, 500}, 3},  // at most every 250 ms
  };
  for (const Case& k : cases) {
    ScriptObject* data = newObject();
    data->setAtomProperty(str("a"), i(1));
    RemoteTracker t;
    t.names[0] = name("a");
    t.count = 1;
    RecordingSharedObjectConnection conn;
    RemoteSharedObject so(top(), *runtime_, amfHost_, newObject(), data, t, "so", 0, 3);
    ASSERT_TRUE(so.connect(&conn, nullptr));
    Bytes use = serverMessage({event(kSoUseSuccess, {})});
    so.handleMessage(16, use.data(), uint32_t(use.size()));
    Bytes ok = serverMessage({event(kSoSuccess, {0, 1, 'a'})});
    so.setFps(k.fps, 40, -1e9);
    size_t before = conn.sent.size();
    for (double now : k.times) {
      t.flags[0] = kFlagChanged;
      so.changed();
      so.sendChanges(now, false);
      so.handleMessage(16, ok.data(), uint32_t(ok.size()));  // answered at once
    }
    EXPECT_EQ(conn.sent.size() - before, k.sends) << k.fps;
  }
}

// An object made for one application never attaches to another: the
// paths of both URIs, resolved against the content's root URL, must agree
// (ASCII case-insensitive).
TEST_F(RemoteSoTest, ConnectRefusesAConnectionToAnotherUri) {
  struct Case {
    const char* mine;
    const char* theirs;
    bool connects;
  };
  const Case cases[] = {
      {"rtmp://host.example/app/room", "rtmp://host.example/app/room", true},
      {"rtmp://host.example/app/room", "RTMP://HOST.EXAMPLE/App/Room", true},
      {"rtmp://host.example/app/room", "rtmp://host.example/app/other", false},
      {"rtmp://host.example/app/room", "rtmp://host.example/app/room/deeper", false},
      {"rtmp://host.example/app/room", "", false},
      {"/app/room", "rtmp://host.example/app/room", true},
      {"", "rtmp://anywhere.example/x", true},  // no persistence URI: no check
  };
  for (const Case& c : cases) {
    RemoteTracker t;
    RecordingSharedObjectConnection conn;
    conn.connectionUri = c.theirs;
    RemoteSharedObject so(top(), *runtime_, amfHost_, newObject(), newObject(), t, "so", 0, 3);
    so.setPersistenceUri(c.mine, "rtmp://host.example/movie.qpv");
    std::vector<std::string> statuses;
    so.onStatus = [&](const std::string& code, const std::string& level) { statuses.push_back(code + " " + level); };
    EXPECT_EQ(so.connect(&conn, nullptr), c.connects) << c.mine << " / " << c.theirs;
    EXPECT_EQ(so.connected(), c.connects);
    EXPECT_EQ(conn.sent.size(), c.connects ? 1u : 0u);
    EXPECT_EQ(statuses, c.connects ? std::vector<std::string>{}
                                   : std::vector<std::string>{"SharedObject.UriMismatch error"});
  }
}

}  // namespace
}  // namespace tq::amf
