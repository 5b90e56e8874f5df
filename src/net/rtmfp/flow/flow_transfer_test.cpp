// Transfers between two instances over UDP on 127.0.0.1 through the lossy
// relay (seeded loss, reordering, duplicates, corruption): ordered messages
// arrive once and in order, messages with time limits at most once, the
// window shrinks under loss, and the session rides out a silent relay.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "net/rtmfp/flow/testing/flow_pair.h"

namespace tq::rtmfp {
namespace {

constexpr size_t kHeader = 5;  // index (4 bytes) and whether it had limits

Bytes messageBytes(uint32_t index, bool limited, size_t size) {
  Bytes b(size);
  std::memcpy(b.data(), &index, 4);
  b[4] = limited ? 1 : 0;
  for (size_t i = kHeader; i < size; ++i) b[i] = uint8_t(index * 31 + i * 7);
  return b;
}

// What one receiving end saw.
struct Seen {
  std::vector<uint32_t> indices;
  size_t corrupt = 0, outOfOrder = 0;
  void take(const uint8_t* data, size_t length, size_t size) {
    if (length != size) {
      ++corrupt;
      return;
    }
    uint32_t index;
    std::memcpy(&index, data, 4);
    if (Bytes(data, data + length) != messageBytes(index, data[4] != 0, size)) ++corrupt;
    if (!indices.empty() && index <= indices.back()) ++outOfOrder;
    indices.push_back(index);
  }
};

// One direction's plan: `count` messages of `size` bytes, a share of them
// with time limits, written while the flow holds less than `queueCap` bytes.
struct Sender {
  SendFlow* flow = nullptr;
  uint32_t next = 0, count = 0;
  size_t size = 0, queueCap = 256 * 1024;
  std::vector<bool> limited;
  void plan(uint32_t n, size_t bytes, double share, uint32_t seed) {
    count = n;
    size = bytes;
    std::mt19937 random(seed);
    limited.resize(n);
    for (uint32_t i = 0; i < n; ++i) limited[i] = std::uniform_real_distribution<double>(0, 1)(random) < share;
  }
  void feed() {
    while (flow && next < count && flow->queuedBytes() < queueCap) {
      Bytes m = messageBytes(next, limited[next], size);
      MessageLimits limits{3000, 3000};
      ASSERT_TRUE(flow->write(m.data(), m.size(), limited[next] ? &limits : nullptr));
      ++next;
    }
  }
  bool done() const { return flow && next == count && flow->queuedFragments() == 0; }
};

template <typename Pair>
struct Transfer {
  Pair pair;
  Sender ab, ba;
  Seen atB, atA;
  uint64_t minCwnd = UINT64_MAX, maxCwnd = 0;
  Transfer() = default;
  explicit Transfer(const RelaySettings* relay) : pair(relay) {}

  bool start(size_t size) {
    pair.b.listener.keepData = pair.a.listener.keepData = false;
    pair.b.listener.capacity = pair.a.listener.capacity = 0xfffc00;
    pair.b.listener.onMessage = [this, size](Flow*, const uint8_t* d, size_t n) { atB.take(d, n, size); };
    pair.a.listener.onMessage = [this, size](Flow*, const uint8_t* d, size_t n) { atA.take(d, n, size); };
    ab.flow = pair.a.engine.openFlow(pair.b.peerId(), {pair.bAddressForA}, testSignature(), 1u << 30, 2, 1);
    if (!ab.flow) return false;
    Bytes hello = messageBytes(0xffffffff, false, size);
    if (!pair.runUntil([&] { return ab.flow->isBound(); }, 20000)) return false;
    ab.flow->write(hello.data(), hello.size());
    if (!pair.runUntil([&] { return !pair.b.listener.incoming.empty(); }, 20000)) return false;
    if (!pair.runUntil([&] { return !atB.indices.empty(); }, 20000)) return false;
    ba.flow = pair.b.engine.openFlowBeside(pair.b.listener.incoming[0], testSignature(), 1u << 30, 2, 2);
    atB.indices.clear();
    return ba.flow != nullptr;
  }
  bool run(uint64_t limitMs, const std::function<void()>& each = {}) {
    return pair.runUntil(
        [&] {
          ab.feed();
          ba.feed();
          if (auto s = pair.a.instance->findSessionForPeer(pair.b.peerId())) {
            minCwnd = std::min(minCwnd, s->cwnd);
            maxCwnd = std::max(maxCwnd, s->cwnd);
          }
          if (each) each();
          return ab.done() && ba.done();
        },
        limitMs);
  }
  std::shared_ptr<Session> sessionA() { return pair.a.instance->findSessionForPeer(pair.b.peerId()); }
  ~Transfer() {
    RefObject::releaseIfAny(ab.flow);
    RefObject::releaseIfAny(ba.flow);
  }
};

void expectDelivered(const Sender& sender, const Seen& seen) {
  EXPECT_EQ(seen.corrupt, 0u);
  EXPECT_EQ(seen.outOfOrder, 0u);  // once each and in order
  std::vector<bool> got(sender.count);
  for (uint32_t i : seen.indices)
    if (i < sender.count) got[i] = true;
  size_t reliableMissing = 0, limitedDelivered = 0;
  for (uint32_t i = 0; i < sender.count; ++i) {
    if (!sender.limited[i] && !got[i]) ++reliableMissing;
    if (sender.limited[i] && got[i]) ++limitedDelivered;
  }
  EXPECT_EQ(reliableMissing, 0u);
  (void)limitedDelivered;
}

RelaySettings lossy(uint32_t seed, double drop) {
  RelaySettings settings;
  settings.seed = seed;
  settings.drop = drop;
  settings.reorderWindow = 8;
  settings.duplicate = 0.02;
  settings.corrupt = 0.01;
  return settings;
}

// The relay's rules on the virtual clock: 10 MB in 1,000 messages each way,
// a fifth of them with time limits.
TEST(RtmfpFlowTransfer, TenMegabytesEachWayThroughALossyLink) {
  Transfer<VirtualFlowPair> t;
  VirtualRelay relay(t.pair, lossy(166, 0.10));
  ASSERT_TRUE(t.start(10000));
  t.ab.plan(1000, 10000, 0.2, 1);
  t.ba.plan(1000, 10000, 0.2, 2);
  ASSERT_TRUE(t.run(3600000)) << t.ab.next << " " << t.ba.next;
  expectDelivered(t.ab, t.atB);
  expectDelivered(t.ba, t.atA);
  auto s = t.sessionA();
  ASSERT_TRUE(s);
  EXPECT_LT(s->ssthresh, 0x3fffffffu);  // losses cut the window
  EXPECT_GT(s->lossesDetected, 0u);
  EXPECT_LT(t.minCwnd, t.maxCwnd);
  EXPECT_GT(relay.dropped, 0u);
  EXPECT_GT(relay.corrupted, 0u);
}

// The same over UDP through the relay itself, a megabyte each way.
TEST(RtmfpFlowTransfer, AMegabyteEachWayThroughTheLossyRelay) {
  RelaySettings settings = lossy(167, 0.10);
  Transfer<UdpFlowPair> t(&settings);
  ASSERT_TRUE(t.pair.ok);
  ASSERT_TRUE(t.start(10000));
  t.ab.plan(100, 10000, 0.2, 3);
  t.ba.plan(100, 10000, 0.2, 4);
  ASSERT_TRUE(t.run(240000)) << t.ab.next << " " << t.ba.next;
  expectDelivered(t.ab, t.atB);
  expectDelivered(t.ba, t.atA);
  EXPECT_GT(t.pair.relay->dropped, 0u);
}

TEST(RtmfpFlowTransfer, LossInOneDirectionOnly) {
  for (int towardsNear = 0; towardsNear < 2; ++towardsNear) {
    RelaySettings settings;
    settings.seed = 7 + uint32_t(towardsNear);
    settings.drop = towardsNear ? 0.0 : 0.15;
    settings.dropFarToNear = towardsNear ? 0.15 : 0.0;
    Transfer<VirtualFlowPair> t;
    VirtualRelay relay(t.pair, settings);
    ASSERT_TRUE(t.start(3000));
    t.ab.plan(300, 3000, 0.0, 3);
    t.ba.plan(300, 3000, 0.0, 4);
    ASSERT_TRUE(t.run(600000)) << towardsNear;
    expectDelivered(t.ab, t.atB);
    expectDelivered(t.ba, t.atA);
    EXPECT_GT(relay.dropped, 0u);
  }
}

TEST(RtmfpFlowTransfer, ASilentLinkForThirtySecondsThenBack) {
  Transfer<VirtualFlowPair> t;
  VirtualRelay relay(t.pair, lossy(9, 0.0));
  ASSERT_TRUE(t.start(2000));
  t.ab.plan(200, 2000, 0.0, 5);
  t.ba.plan(200, 2000, 0.0, 6);
  const uint64_t start = t.pair.a.host.getCurrentTime();
  ASSERT_TRUE(t.run(600000, [&] { relay.settings.silent = t.pair.a.host.getCurrentTime() - start < 30000; }));
  EXPECT_GE(t.pair.a.host.getCurrentTime() - start, 30000u);
  expectDelivered(t.ab, t.atB);
  expectDelivered(t.ba, t.atA);
  auto s = t.sessionA();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, SessionState::Open);
  EXPECT_GT(s->retransmitTimeouts, 0u);
}

}  // namespace
}  // namespace tq::rtmfp
