// The player's remote shared objects and the collector: an object bound to
// a connection lives while it is bound, one that is not goes once nobody
// holds its SharedObject (and getRemote of its identity makes a new one).
#include "net/netconnection/remote_shared_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "net/netconnection/script_connections.h"
#include "net/rtmp/rtmp_test_peer.h"
#include "script2/objects/test_host.h"
#include "vm/builtins/array/test_support.h"

namespace tq::netconnection {
namespace {

struct SilentEvents final : RemoteSharedObjectEvents {
  void sync(ScriptObject*, ArrayObject*) override { ++syncs; }
  void status(ScriptObject*, const std::string& code, const std::string&) override { codes.push_back(code); }
  void message(ScriptObject*, String*, ArrayObject*) override {
    ++messages;
    if (onMessage) onMessage();
  }
  std::function<void()> onMessage;
  int syncs = 0, messages = 0;
  std::vector<std::string> codes;
};

struct NoPeer final : NetConnectionPeer {
  bool netStatus(const std::string&) override {
    ++statuses;
    return true;
  }
  bool clientCall(const std::string&, const std::string&, std::string*) override { return false; }
  void connectionEnded() override {}
  int statuses = 0;
};

class RemoteObjectsLifetimeTest : public ::testing::Test, public tq::testing::ArrayWorld {
 protected:
  void SetUp() override {
    setUpArrays();
    host_ = std::make_unique<script2::testing::TestHost>();
    runtime_ = std::make_unique<script2::Script2Runtime>(c(), host_.get());
    host_->rt = runtime_.get();
    objects_ = std::make_unique<RemoteSharedObjects>(c(), *runtime_, connections_, [this] { return now_; });
  }
  void TearDown() override {
    objects_.reset();
    connections_.shutdown();
    runtime_.reset();
    host_.reset();
    c()->collect(true, false);
    tearDownArrays();
  }
  ScriptObject* newObject() {
    ClassClosure* oc = top()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  // A new object of that identity whose owner only the returned cell sees.
  __attribute__((noinline)) int32_t make(const std::string& name, GCWeakRef** cell, bool* existing) {
    RemoteSharedObjectRequest r;
    r.name = name;
    ScriptObject* owner = newObject();
    *cell = gcGetWeakRef(owner);
    return objects_->create(top(), owner, newObject(), r, &events_, existing);
  }
  bool connectTo(rtmp::testing::RtmpPeer& server, NetConnectionLink& link) {
    if (server.port() <= 0) return false;
    NetConnectRequest request;
    request.uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
    request.securityUrl = "app:/m.qpv";
    request.objectEncoding = 0;
    if (connections_.connect(link, request) != NetConnectRefusal::kNone) return false;
    return frames([&] { return link.connected(); });
  }
  template <class F>
  bool frames(F done) {
    for (int i = 0; i < 1500; ++i) {
      connections_.serviceFrame();
      if (done()) return true;
      TSafeThread::sleep(5);
    }
    return false;
  }
  // What the test server has noted so far.
  static std::string heardLog(const std::string& log) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void collectTwice() {
    volatile char wipe[16384];
    for (auto& x : wipe) x = 0;
    // Twice: a mark already under way keeps what was allocated during it.
    c()->collect(false);
    c()->collect(false);
  }

  std::unique_ptr<script2::testing::TestHost> host_;
  std::unique_ptr<script2::Script2Runtime> runtime_;
  ScriptConnections connections_;
  std::unique_ptr<RemoteSharedObjects> objects_;
  SilentEvents events_;
  double now_ = 0;
};

TEST_F(RemoteObjectsLifetimeTest, AnUnboundObjectNobodyHoldsIsCollectedAndItsIdentityMadeAnew) {
  GCWeakRef* cell = nullptr;
  bool existing = true;
  const int32_t id = make("progress", &cell, &existing);
  EXPECT_FALSE(existing);
  GCRoot<GCWeakRef> keepCell(c(), cell);
  collectTwice();
  EXPECT_EQ(cell->peek(), nullptr);
  EXPECT_EQ(objects_->owner(id), nullptr);
  objects_->service();  // the dead entry goes; nothing is sent or raised
  GCWeakRef* again = nullptr;
  const int32_t next = make("progress", &again, &existing);
  EXPECT_FALSE(existing);
  EXPECT_NE(next, id);
  EXPECT_NE(objects_->owner(next), nullptr);
  EXPECT_EQ(events_.codes.size(), 0u);
}

// Bound to a live connection the object is the server's to change: it
// stays without any script reference, and goes once closed.
TEST_F(RemoteObjectsLifetimeTest, ABoundObjectLivesUntilClosed) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  rtmp::testing::RtmpPeer server("so");
  NoPeer peer;
  std::unique_ptr<NetConnectionLink> link = connections_.open(&peer);
  ASSERT_TRUE(connectTo(server, *link));

  GCWeakRef* cell = nullptr;
  bool existing = false;
  const int32_t id = make("room", &cell, &existing);
  GCRoot<GCWeakRef> keepCell(c(), cell);
  ASSERT_TRUE(objects_->connect(id, link.get(), nullptr));
  collectTwice();
  EXPECT_NE(cell->peek(), nullptr);
  // The server's first change list reaches it.
  EXPECT_TRUE(frames([&] { return events_.syncs == 1; }));
  collectTwice();
  ASSERT_NE(cell->peek(), nullptr);
  objects_->close(id);
  collectTwice();
  EXPECT_EQ(cell->peek(), nullptr);
  EXPECT_EQ(objects_->owner(id), nullptr);
  objects_->service();
}

// A close asked for while a send handler of the object runs waits for the
// service pass after the frame's messages: the object stays bound and
// refuses sends until then; then the server hears the release.
TEST_F(RemoteObjectsLifetimeTest, ACloseInsideASendHandlerRunsAtTheNextServicePass) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  const std::string log = ::testing::TempDir() + "rso-deferred-close.log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  NoPeer peer;
  std::unique_ptr<NetConnectionLink> link = connections_.open(&peer);
  ASSERT_TRUE(connectTo(server, *link));
  GCWeakRef* cell = nullptr;
  bool existing = false;
  const int32_t id = make("room", &cell, &existing);
  GCRoot<GCWeakRef> keepCell(c(), cell);
  ASSERT_TRUE(objects_->connect(id, link.get(), nullptr));
  ASSERT_TRUE(frames([&] { return events_.syncs == 1; }));
  String* handler = static_cast<String*>(atomPointer(str("greet")));
  Atom args[1] = {atomFromInt32(1)};
  bool sentInHandler = true, boundInHandler = false;
  events_.onMessage = [&] {
    objects_->close(id);
    boundInHandler = objects_->connected(id);
    sentInHandler = objects_->send(id, handler, args, 1);
  };
  ASSERT_TRUE(objects_->send(id, handler, args, 1));  // the server relays it back
  ASSERT_TRUE(frames([&] { return events_.messages == 1; }));
  EXPECT_TRUE(boundInHandler);
  EXPECT_FALSE(sentInHandler);
  // The frame's service pass, after the messages, ran the close.
  EXPECT_FALSE(objects_->connected(id));
  auto heard = [&] { return heardLog(log); };
  EXPECT_TRUE(frames([&] { return heard().find("so room event 2 \n") != std::string::npos; })) << heard();
  // Outside any handler a close is at once.
  GCWeakRef* other = nullptr;
  const int32_t second = make("hall", &other, &existing);
  GCRoot<GCWeakRef> keepOther(c(), other);
  ASSERT_TRUE(objects_->connect(second, link.get(), nullptr));
  objects_->close(second);
  EXPECT_FALSE(objects_->connected(second));
  EXPECT_EQ(events_.messages, 1);
}

// A local copy read back: the properties stored with change flags go to
// the server after the next connect, the others do not; a body cut short
// is refused and tracks nothing.
TEST_F(RemoteObjectsLifetimeTest, ALocalCopyReadBackSendsItsFlaggedPropertiesOnConnect) {
  if (!rtmp::testing::havePython()) GTEST_SKIP() << "python3 missing";
  // Encoding 0: "score" = 1 changed and not yet sent, "plain" = 2 as the
  // server has it.
  const std::string score("\0\5score\0\x3F\xF0\0\0\0\0\0\0", 16), plain("\0\5plain\0\x40\0\0\0\0\0\0\0", 16);
  const std::string body = std::string(4, '\0') + score + '\1' + plain + '\0';
  auto fresh = [&](const char* name, GCRootRC<ScriptObject>& owner, GCRootRC<ScriptObject>& data) {
    owner = newObject();
    data = newObject();
    RemoteSharedObjectRequest r;
    r.name = name;
    bool existing = true;
    const int32_t id = objects_->create(top(), owner.get(), data.get(), r, &events_, &existing);
    EXPECT_FALSE(existing);
    return id;
  };
  GCRootRC<ScriptObject> cutOwner(c()), cutData(c()), owner(c()), data(c());
  std::string error, out;
  bool wroteAny = false;
  const int32_t cut = fresh("hall", cutOwner, cutData);
  EXPECT_FALSE(objects_->decodeLocalCopy(cut, top(), body.substr(0, body.size() - 1), &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(objects_->encodeLocalCopy(cut, top(), 0, out, &wroteAny, &error));
  EXPECT_NE(out.find(score + '\0'), std::string::npos);

  const int32_t id = fresh("room", owner, data);
  ASSERT_TRUE(objects_->decodeLocalCopy(id, top(), body, &error)) << error;
  ASSERT_TRUE(objects_->encodeLocalCopy(id, top(), 0, out, &wroteAny, &error));
  EXPECT_NE(out.find(score + '\1'), std::string::npos);
  EXPECT_NE(out.find(plain + '\0'), std::string::npos);
  EXPECT_EQ(out.size(), body.size());
  EXPECT_TRUE(wroteAny);

  const std::string log = ::testing::TempDir() + "rso-local-copy.log";
  std::remove(log.c_str());
  rtmp::testing::RtmpPeer server("so", log);
  NoPeer peer;
  std::unique_ptr<NetConnectionLink> link = connections_.open(&peer);
  ASSERT_TRUE(connectTo(server, *link));
  ASSERT_TRUE(objects_->connect(id, link.get(), nullptr));
  auto heard = [&] { return heardLog(log); };
  EXPECT_TRUE(frames([&] { return heard().find("so room event 3 000573636f7265") != std::string::npos; })) << heard();
  EXPECT_EQ(heard().find("event 3 0005706c61696e"), std::string::npos) << heard();
  objects_->close(id);
}

// Releasing the objects runs the release step first, once, while the
// copies' change flags still exist: a close that releases the remote
// objects before it closes the content still writes each copy with its
// flags. The destructor (outside the player's scope) runs no step.
TEST_F(RemoteObjectsLifetimeTest, ReleasingTheObjectsWritesTheLocalCopiesFirst) {
  const std::string score("\0\5score\0\x3F\xF0\0\0\0\0\0\0", 16);
  const std::string body = std::string(4, '\0') + score + '\1';
  GCRootRC<ScriptObject> owner(c(), newObject()), data(c(), newObject());
  RemoteSharedObjectRequest r;
  r.name = "room";
  bool existing = true;
  const int32_t id = objects_->create(top(), owner.get(), data.get(), r, &events_, &existing);
  std::string error;
  ASSERT_TRUE(objects_->decodeLocalCopy(id, top(), body, &error)) << error;
  int steps = 0;
  std::string written;
  objects_->setBeforeRelease([&] {
    ++steps;
    bool wroteAny = false;
    EXPECT_TRUE(objects_->encodeLocalCopy(id, top(), 0, written, &wroteAny, &error)) << error;
  });
  objects_->releaseAll();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(written, body);
  std::string after;
  EXPECT_FALSE(objects_->encodeLocalCopy(id, top(), 0, after, nullptr, &error));
  objects_->releaseAll();
  EXPECT_EQ(steps, 1);

  objects_->setBeforeRelease([&] { ++steps; });
  objects_.reset();
  EXPECT_EQ(steps, 1);
}

}  // namespace
}  // namespace tq::netconnection
