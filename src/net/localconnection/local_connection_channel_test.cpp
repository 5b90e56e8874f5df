// The local connection channel: the user hash and the channels' names,
// segments shared by key until the last user goes, the semaphore's kept
// permissions, the listener table's visibility rules, the message slot
// (busy, expiry, target names) and corrupt regions that must not be read
// past.
#include "net/localconnection/local_connection_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace tq::localconnection {
namespace {

// A channel of its own (a key and semaphore no other test uses), on a
// clock the test sets.
struct Fixture {
  uint32_t now = 1000;
  LocalConnectionChannel::Parameters p;
  explicit Fixture(uint32_t key) {
    p.semaphoreName = "test-channel-" + std::to_string(key);
    p.key = key;
    p.uid = 77;
  }
  std::unique_ptr<LocalConnectionChannel> open() {
    return std::make_unique<LocalConnectionChannel>(p, [this] { return now; });
  }
};

std::vector<uint8_t> message(const std::string& target, size_t padTo = 0) {
  std::vector<uint8_t> m = {2, uint8_t(target.size() >> 8), uint8_t(target.size())};
  m.insert(m.end(), target.begin(), target.end());
  if (m.size() < padTo) m.resize(padTo, 5);
  return m;
}

TEST(LocalConnectionChannel, UserHashAndChannelNames) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0u, 3071522579u}, {1u, 3536271680u}, {501u, 59918130u}, {1000u, 3418588408u}, {0xFFFFFFFFu, 467316864u}};
  for (const auto& [uid, hash] : table) EXPECT_EQ(userHash(uid), hash) << uid;
  const auto perUser = LocalConnectionChannel::parametersFor(true, 501);
  EXPECT_EQ(perUser.semaphoreName, "59918130");
  EXPECT_EQ(perUser.key, 59918130u);
  EXPECT_EQ(perUser.permissions, 0600u);
  const auto global = LocalConnectionChannel::parametersFor(false, 501);
  EXPECT_EQ(global.semaphoreName, "TessaramicSemaphoreDig");
  EXPECT_EQ(global.key, 0x53414E44u);
  EXPECT_EQ(global.permissions, 0666u);
}

TEST(LocalConnectionChannel, SegmentsLiveWhileAttached) {
  const size_t before = segments::count();
  Fixture f(0x1001);
  {
    auto a = f.open();
    auto b = f.open();
    ASSERT_TRUE(a->hasRegion());
    ASSERT_TRUE(b->hasRegion());
    EXPECT_EQ(a->region(), b->region());  // one segment per key
    EXPECT_EQ(segments::count(), before + 1);
    ASSERT_TRUE(a->registerName("_x", 3, 3, '3'));
    b.reset();
    EXPECT_EQ(a->receiverVersion("_x", 3), 3);  // still there
  }
  EXPECT_EQ(segments::count(), before);  // the last user removed it
  // A fresh segment starts initialised and empty.
  auto c = f.open();
  EXPECT_EQ(c->receiverVersion("_x", 3), 0);
  int32_t attached = -1;
  EXPECT_EQ(segments::segmentControl(-5, 2, &attached), -1);
  EXPECT_EQ(segments::segmentControl(segments::segmentGet(0x1001, 64528), 1, &attached), -1);  // IPC_SET
  EXPECT_EQ(segments::segmentGet(0x1002, -1), -1);
}

TEST(LocalConnectionChannel, TheSemaphoresPermissionsAreKept) {
  // Another user's 0600 semaphore: no region, and nothing works.
  ASSERT_NE(openSemaphore("test-owned-by-500", 0600, 500), nullptr);
  LocalConnectionChannel::Parameters p;
  p.semaphoreName = "test-owned-by-500";
  p.key = 0x1010;
  p.uid = 77;
  LocalConnectionChannel refused(p, {});
  EXPECT_FALSE(refused.hasRegion());
  EXPECT_FALSE(refused.lock());
  EXPECT_FALSE(refused.registerName("_x", 3, 3, '3'));
  EXPECT_EQ(refused.postMessage(nullptr, 0, 10, 3, 3), 0);
  // Its owner, and anybody for a 0666 one.
  p.uid = 500;
  EXPECT_TRUE(LocalConnectionChannel(p, {}).hasRegion());
  ASSERT_NE(openSemaphore("test-shared", 0666, 500), nullptr);
  EXPECT_NE(openSemaphore("test-shared", 0600, 77), nullptr);
}

TEST(LocalConnectionChannel, RegistrationsAndTheirVisibility) {
  Fixture f(0x1020);
  auto c = f.open();
  // Sandboxes: 0 remote, 1 local-with-file, 2 local-with-network, 3 trusted.
  EXPECT_TRUE(c->registerName("_n", 1, 1, '3'));   // from a local-with-file movie
  EXPECT_TRUE(c->registerName("_n", 0, 0, '3'));   // a remote one does not see it
  EXPECT_FALSE(c->registerName("_n", 1, 1, '3'));  // another local-with-file one does
  EXPECT_FALSE(c->registerName("_N", 3, 3, '3'));  // names compare without case
  EXPECT_EQ(c->receiverVersion("_n", 2), 3);       // the remote one's
  EXPECT_EQ(c->listNames("_", "").size(), 2u);
  EXPECT_TRUE(c->unregisterName("_n", 3));         // the first found
  EXPECT_FALSE(c->registerName("_n", 2, 2, '3'));  // the remote one is left, visible to 2
  EXPECT_TRUE(c->unregisterName("_n", 3));
  EXPECT_FALSE(c->unregisterName("_n", 3));
  EXPECT_EQ(c->receiverVersion("_n", 3), 0);
  // An older writer's name without suffixes: version 1, visible to all.
  uint8_t* table = c->region() + LocalConnectionChannel::kTableOffset;
  std::memcpy(table, "old\0\0", 5);
  EXPECT_EQ(c->receiverVersion("OLD", 1), 1);
  EXPECT_TRUE(c->registerName("new", 3, 3, '3'));
  EXPECT_EQ(c->listNames("", "w"), (std::vector<std::string>{"new"}));
  EXPECT_TRUE(c->unregisterName("old", 0));
  EXPECT_EQ(c->listNames("", ""), (std::vector<std::string>{"new"}));
  // A name of 1,024 characters registers; the table fills and then refuses.
  const std::string longName(1024, 'n');
  EXPECT_TRUE(c->registerName(longName, 3, 3, '3'));
  int added = 0;
  while (c->registerName("_fill" + std::to_string(added), 3, 3, '3')) ++added;
  EXPECT_GT(added, 100);
  EXPECT_EQ(c->receiverVersion(longName, 3), 3);
}

TEST(LocalConnectionChannel, ATableWithoutItsEndIsFullAndNeverReadPast) {
  Fixture f(0x1030);
  auto c = f.open();
  uint8_t* table = c->region() + LocalConnectionChannel::kTableOffset;
  std::memset(table, 'a', LocalConnectionChannel::kTableSize);  // no NUL anywhere
  EXPECT_FALSE(c->registerName("_x", 3, 3, '3'));
  EXPECT_EQ(c->receiverVersion("_x", 3), 0);
  EXPECT_FALSE(c->unregisterName("_x", 3));
  EXPECT_TRUE(c->listNames("", "").empty());
  // One NUL at the very end ends a name but no table.
  table[LocalConnectionChannel::kTableSize - 1] = 0;
  EXPECT_FALSE(c->registerName("_x", 3, 3, '3'));
  std::memset(table, 0, 2);
  EXPECT_TRUE(c->registerName("_x", 3, 3, '3'));
}

TEST(LocalConnectionChannel, TheMessageSlot) {
  Fixture f(0x1040);
  auto c = f.open();
  ASSERT_TRUE(c->registerName("_r", 3, 3, '3'));
  const std::vector<uint8_t> m = message("_r", 40);
  ASSERT_TRUE(c->lock());
  EXPECT_EQ(c->postMessage(m.data(), uint32_t(m.size()), 10, 3, 3), 1);
  // Busy: a second post leaves the slot as it is.
  const std::vector<uint8_t> other = message("_other");
  EXPECT_EQ(c->postMessage(other.data(), uint32_t(other.size()), 10, 3, 3), 0);
  c->unlock();
  EXPECT_EQ(c->messageLength(), m.size());
  std::string target;
  EXPECT_TRUE(c->readTargetName(&target, 1024));
  EXPECT_EQ(target, "_r");
  // Nobody registered: the slot is cleared, result 2.
  c->clearMessage();
  EXPECT_EQ(c->postMessage(other.data(), uint32_t(other.size()), 10, 3, 3), 2);
  EXPECT_EQ(c->messageLength(), 0u);
  // Another registration version: 2; kept below movie version 11.
  EXPECT_EQ(c->postMessage(m.data(), uint32_t(m.size()), 10, 2, 3), 2);
  EXPECT_EQ(c->messageLength(), m.size());
  c->clearMessage();
  EXPECT_EQ(c->postMessage(m.data(), uint32_t(m.size()), 11, 2, 3), 2);
  EXPECT_EQ(c->messageLength(), 0u);
  EXPECT_EQ(c->postMessage(m.data(), uint32_t(m.size()), 8, 2, 3), 1);  // before 9 not checked
  c->clearMessage();
}

TEST(LocalConnectionChannel, MessagesExpireAfter300Milliseconds) {
  for (const auto& [age, expires] : std::vector<std::pair<uint32_t, bool>>{{300, false}, {301, true}}) {
    Fixture f(0x1050 + age);
    auto c = f.open();
    ASSERT_TRUE(c->registerName("_r", 1, 1, '3'));
    ASSERT_TRUE(c->registerName("_r", 0, 0, '3'));
    const std::vector<uint8_t> m = message("_r", 20);
    ASSERT_EQ(c->postMessage(m.data(), uint32_t(m.size()), 10, 3, 3), 1);
    f.now += age;
    ASSERT_TRUE(c->lock());  // the idle pass's lock reads the clock
    EXPECT_EQ(c->expireMessage(), expires) << age;
    c->unlock();
    // Every registration of the target goes with an expired message.
    EXPECT_EQ(c->listNames("_r", "").size(), expires ? 0u : 2u) << age;
    EXPECT_EQ(c->messageLength() == 0, expires) << age;
  }
}

TEST(LocalConnectionChannel, TargetNames) {
  Fixture f(0x1060);
  auto c = f.open();
  struct Row {
    const char* what;
    std::vector<uint8_t> bytes;
    bool reads;
  };
  std::vector<uint8_t> exact = message(std::string(1024, 't'));
  std::vector<uint8_t> under = message(std::string(1023, 't'));
  std::vector<uint8_t> longForm = {12, 0, 0, 0, 2, 'a', 'b'};
  std::vector<uint8_t> pastEnd = {2, 0, 9, 'a'};
  std::vector<uint8_t> number = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Row rows[] = {{"1024 into 1024", exact, false}, {"1023", under, true}, {"long string", longForm, true},
                      {"past the end", pastEnd, false}, {"a number", number, false}, {"one byte", {2}, false}};
  for (const Row& r : rows) {
    c->clearMessage();
    uint8_t* region = c->region();
    const auto n = uint32_t(r.bytes.size());
    std::memcpy(region + 12, &n, 4);
    std::memcpy(region + 16, r.bytes.data(), r.bytes.size());
    std::string name;
    EXPECT_EQ(c->readTargetName(&name, 1024), r.reads) << r.what;
  }
  // A length field past the slot is never read as a message.
  const uint32_t huge = 40961;
  std::memcpy(c->region() + 12, &huge, 4);
  std::string name;
  EXPECT_FALSE(c->readTargetName(&name, 1024));
  c->clearMessage();
}

// Two threads (two players' channels on one region) register, post, take
// and unregister at once: the semaphore serialises them, and the region
// ends as it began.
TEST(LocalConnectionChannel, TwoThreadsShareTheRegion) {
  Fixture f(0x1070);
  auto keep = f.open();  // the region outlives the threads' channels
  auto work = [&](const std::string& name) {
    auto c = f.open();
    const std::vector<uint8_t> m = message(name, 64);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(c->lock());
      ASSERT_TRUE(c->registerName(name, 3, 3, '3'));
      if (c->postMessage(m.data(), uint32_t(m.size()), 10, 3, 3) == 1) {
        std::string target;
        ASSERT_TRUE(c->readTargetName(&target, 1024));
        ASSERT_EQ(target, name);
        c->clearMessage();
      }
      ASSERT_TRUE(c->unregisterName(name, 3));
      c->unlock();
    }
  };
  std::thread a(work, "_a");
  std::thread b(work, "_b");
  a.join();
  b.join();
  EXPECT_TRUE(keep->listNames("", "").empty());
  EXPECT_EQ(keep->messageLength(), 0u);
}

}  // namespace
}  // namespace tq::localconnection
