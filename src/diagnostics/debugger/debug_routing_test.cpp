// One connection shared by sessions: type 54 switches the routing before it
// is queued; a sender other than the previous one is announced by type 62.
#include "diagnostics/debugger/debug_routing.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

std::vector<uint8_t> message(uint32_t type, std::initializer_list<uint32_t> words) {
  DebugMessageWriter w;
  w.begin(type);
  for (uint32_t v : words) w.u32(v);
  return w.finish();
}

std::vector<uint32_t> typesIn(DebugMessageQueue& q) {
  std::vector<uint32_t> out;
  while (auto item = q.pop()) out.push_back(item->type);
  return out;
}

TEST(DebugRouting, ActivationSwitchesBeforeItsMessageIsQueued) {
  DebugRouting routing;
  DebugMessageQueue primordial, worker;
  EXPECT_EQ(routing.registerSession(&primordial), 1u);
  EXPECT_EQ(routing.registerSession(&worker), 2u);
  EXPECT_EQ(routing.activeSession(), 1u);
  std::vector<uint8_t> bytes;
  for (const auto& m : {message(23, {}), message(54, {2}), message(17, {5}), message(54, {9}), message(18, {})})
    bytes.insert(bytes.end(), m.begin(), m.end());
  ASSERT_TRUE(routing.receive(bytes.data(), bytes.size()));
  EXPECT_EQ(typesIn(primordial), (std::vector<uint32_t>{23}));
  // An unknown id keeps the routing where it was.
  EXPECT_EQ(typesIn(worker), (std::vector<uint32_t>{54, 17, 54, 18}));
  EXPECT_EQ(routing.activeSession(), 2u);
  // A session that leaves takes its routing with it: messages are dropped.
  routing.unregisterSession(2);
  std::vector<uint8_t> late = message(19, {});
  EXPECT_TRUE(routing.receive(late.data(), late.size()));
  EXPECT_TRUE(primordial.empty());
  EXPECT_TRUE(worker.empty());
}

TEST(DebugRouting, ASenderOtherThanThePreviousOneIsAnnounced) {
  DebugRouting routing;
  DebugMessageQueue a, b;
  uint32_t one = routing.registerSession(&a), two = routing.registerSession(&b);
  std::vector<uint8_t> out;
  std::vector<uint8_t> m = message(30, {7});
  routing.frameOutgoing(one, m, &out);
  routing.frameOutgoing(two, m, &out);
  routing.frameOutgoing(two, m, &out);
  routing.frameOutgoing(0, m, &out);  // no session: never announced
  std::vector<uint8_t> want;
  auto add = [&](const std::vector<uint8_t>& v) { want.insert(want.end(), v.begin(), v.end()); };
  add(debugSessionSwitchMessage(one));
  add(m);
  add(debugSessionSwitchMessage(two));
  add(m);
  add(m);
  add(m);
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace tq
