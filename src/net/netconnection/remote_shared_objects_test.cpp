// The player's remote shared objects and the collector: an object bound to
// a connection lives while it is bound, one that is not goes once nobody
// holds its SharedObject (and getRemote of its identity makes a new one).
#include "net/netconnection/remote_shared_objects.h"

#include <gtest/gtest.h>

#include <memory>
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
  void message(ScriptObject*, String*, ArrayObject*) override {}
  int syncs = 0;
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
  ASSERT_GT(server.port(), 0);
  NoPeer peer;
  std::unique_ptr<NetConnectionLink> link = connections_.open(&peer);
  NetConnectRequest request;
  request.uri = "rtmp://127.0.0.1:" + std::to_string(server.port()) + "/live";
  request.securityUrl = "app:/m.qpv";
  request.objectEncoding = 0;
  ASSERT_EQ(connections_.connect(*link, request), NetConnectRefusal::kNone);
  for (int i = 0; i < 1500 && !link->connected(); ++i) {
    connections_.serviceFrame();
    TSafeThread::sleep(5);
  }
  ASSERT_TRUE(link->connected());

  GCWeakRef* cell = nullptr;
  bool existing = false;
  const int32_t id = make("room", &cell, &existing);
  GCRoot<GCWeakRef> keepCell(c(), cell);
  ASSERT_TRUE(objects_->connect(id, link.get(), nullptr));
  collectTwice();
  EXPECT_NE(cell->peek(), nullptr);
  // The server's first change list reaches it.
  for (int i = 0; i < 1500 && events_.syncs == 0; ++i) {
    connections_.serviceFrame();
    TSafeThread::sleep(5);
  }
  EXPECT_EQ(events_.syncs, 1);
  collectTwice();
  ASSERT_NE(cell->peek(), nullptr);
  objects_->close(id);
  collectTwice();
  EXPECT_EQ(cell->peek(), nullptr);
  EXPECT_EQ(objects_->owner(id), nullptr);
  objects_->service();
}

}  // namespace
}  // namespace tq::netconnection
