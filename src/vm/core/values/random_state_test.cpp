/*
 * Checks the generator against a second computation of its noise function and against twins given
 * the same seed, then uses such a twin to predict which item a bounded chain evicts. The twin
 * comparisons hold only while both generators have drawn equally often, so an extra or missing
 * draw shows up as a mismatch. The chain tests own their nodes and declare them before the chain,
 * so the nodes outlive it.
 */
#include "vm/core/values/random_state.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "vm/core/values/bounded_chain.h"

namespace tq {
namespace {

// Straightforward restatement of the noise scramble in signed arithmetic
// done in 64 bits and reduced, as an independent check of the wrapping and
// arithmetic shifts.
int32_t referenceScramble(uint32_t v) {
  // Keeps the low 32 bits and reads them as signed: 2^31 becomes -2^31, the same bits next() holds
  // in an unsigned word.
  auto wrap = [](int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); };
  int32_t a = wrap(int64_t{static_cast<int32_t>(v)} * 71);
  int32_t b = wrap(int64_t{wrap(int64_t{a} ^ (int64_t{a} << 13))} - (a >> 21));
  // Each product is reduced before the next factor: b * b can reach 2^62, and 15731 times that
  // would overflow 64 bits.
  int32_t c = wrap((int64_t{wrap(int64_t{wrap(int64_t{b} * b)} * 15731)} + 789221));
  c = wrap(int64_t{wrap(int64_t{c} * b)} + 1376312589) & 0x7FFFFFFF;
  int32_t d = wrap(int64_t{c} + b);
  return wrap(int64_t{wrap(int64_t{d} ^ (int64_t{d} << 13))} - (d >> 21)) & 0x7FFFFFFF;
}

TEST(RandomState, ShiftRegisterSteps) {
  RandomState r;
  r.seedWith(1);
  EXPECT_EQ(r.feedback, 0x48000000u);
  int32_t first = r.next();
  EXPECT_EQ(r.current, 0x48000000u);  // bit 0 was set: feedback applied
  EXPECT_EQ(first, referenceScramble(0x48000000u));
  r.seedWith(2);
  r.next();
  // Bit 0 of 2 is clear, so the step is a plain shift: 2 >> 1 = 1.
  EXPECT_EQ(r.current, 1u);
}

TEST(RandomState, SequenceIsFixedBySeedAndInRange) {
  RandomState a, b;
  a.seedWith(0xC0FFEE);
  b.seedWith(0xC0FFEE);
  std::set<uint32_t> registers;
  for (int i = 0; i < 5000; ++i) {
    int32_t x = a.next();
    ASSERT_EQ(x, b.next());
    ASSERT_GE(x, 0);
    // next() scrambles the register after stepping it, so current is the input here, but only
    // until nextDouble() below steps it again.
    ASSERT_EQ(x, referenceScramble(a.current));
    registers.insert(a.current);
    double d = a.nextDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    // Matches the step nextDouble() took in a, keeping both in lockstep.
    b.next();
  }
  EXPECT_EQ(registers.size(), 5000u);  // the register does not cycle early
}

TEST(RandomState, SeedsItselfAndNeverSticksAtZero) {
  RandomState r;
  r.next();
  EXPECT_NE(r.current, 0u);
  // feedback starts at 0 and only seeding sets it, so this shows that next() seeded first.
  EXPECT_EQ(r.feedback, 0x48000000u);
  r.seedWith(0);
  EXPECT_NE(r.current, 0u);
}

TEST(RandomState, NextBelow) {
  RandomState r;
  r.seedWith(7);
  uint32_t before = r.current;
  EXPECT_EQ(r.nextBelow(0), 0);
  EXPECT_EQ(r.nextBelow(-5), 0);
  EXPECT_EQ(r.current, before);  // not advanced
  RandomState twin;
  twin.seedWith(7);
  for (int i = 0; i < 200; ++i) {
    int32_t v = r.nextBelow(10);
    EXPECT_EQ(v, twin.next() % 10);
  }
}

struct Node {
  Node* link = nullptr;
  int id = 0;
};

struct PlainLinks {
  int headStores = 0;
  Node* next(const Node* n) const { return n->link; }
  void setNext(Node* n, Node* next) { n->link = next; }
  void setHead(Node** slot, Node* n) {
    ++headStores;
    *slot = n;
  }
};

using Chain = BoundedChain<Node, PlainLinks>;

// Follows link directly rather than through the policy, so it sees what is really stored in the
// nodes.
std::vector<int> ids(const Chain& chain) {
  std::vector<int> out;
  for (Node* n = chain.head(); n; n = n->link) out.push_back(n->id);
  return out;
}

TEST(BoundedChain, CapacityOneReplaces) {
  Node a{nullptr, 1}, b{nullptr, 2};
  Chain chain(1);
  EXPECT_EQ(chain.add(&a), nullptr);
  EXPECT_EQ(chain.add(&b), &a);
  EXPECT_EQ(a.link, nullptr);
  EXPECT_EQ(ids(chain), std::vector<int>{2});
  EXPECT_EQ(chain.count(), 1u);
}

TEST(BoundedChain, ZeroCapacityNeverEvicts) {
  std::vector<Node> nodes(500);
  Chain chain(0);
  for (auto& n : nodes) EXPECT_EQ(chain.add(&n), nullptr);
  EXPECT_EQ(chain.count(), 500u);
  EXPECT_EQ(chain.capacity(), Chain::kUnlimited);
}

// The evicted item is the one at the position the generator picks, newest
// first, and the chain stays intact around it.
TEST(BoundedChain, EvictsTheRandomlyChosenPosition) {
  std::vector<Node> nodes(40);
  for (int i = 0; i < 40; ++i) nodes[i].id = i;
  Chain chain(8);
  chain.random().seedWith(12345);
  RandomState twin;
  twin.seedWith(12345);
  std::vector<int> model;  // newest first
  for (int i = 0; i < 40; ++i) {
    Node* evicted = chain.add(&nodes[i]);
    if (model.size() == 8) {
      // The twin draws only once the model is full, so the chain must not draw while filling. The
      // position counts the eight items present before the new one goes in: at i = 8 the model is
      // 7 down to 0, and position 2 means id 5.
      int position = twin.nextBelow(8);
      ASSERT_NE(evicted, nullptr);
      EXPECT_EQ(evicted->id, model[position]);
      EXPECT_EQ(evicted->link, nullptr);
      model.erase(model.begin() + position);
    } else {
      EXPECT_EQ(evicted, nullptr);
    }
    model.insert(model.begin(), i);
    ASSERT_EQ(ids(chain), model);
  }
}

TEST(BoundedChain, ResizeAndClearUnlinkEverything) {
  std::vector<Node> nodes(5);
  Chain chain(10);
  for (auto& n : nodes) chain.add(&n);
  chain.resize(3);  // empties rather than trims
  EXPECT_EQ(chain.count(), 0u);
  EXPECT_EQ(chain.head(), nullptr);
  EXPECT_EQ(chain.capacity(), 3u);
  for (auto& n : nodes) EXPECT_EQ(n.link, nullptr);
  chain.add(&nodes[0]);
  chain.add(&nodes[1]);
  chain.clear();
  EXPECT_EQ(chain.capacity(), 3u);
  // nodes[1] was the newer item and linked to nodes[0], whose own link was null anyway, so this is
  // the link that shows the unlinking.
  EXPECT_EQ(nodes[1].link, nullptr);
  EXPECT_EQ(chain.count(), 0u);
  EXPECT_GT(chain.links().headStores, 0);  // the head goes through the policy
}

}  // namespace
}  // namespace tq
