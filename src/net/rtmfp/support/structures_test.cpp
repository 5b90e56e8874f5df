// Ordered sets and maps, range sets, timers, ring addresses, socket
// addresses and random sources.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/ordered_set.h"
#include "net/rtmfp/support/random_source.h"
#include "net/rtmfp/support/range_set.h"
#include "net/rtmfp/support/ring_address.h"
#include "net/rtmfp/support/socket_address.h"
#include "net/rtmfp/support/timer_list.h"
#include "platform/net/socket_address.h"

namespace tq::rtmfp {
namespace {

// `live` counts the objects that exist, so a test can tell a leaked item from one that was
// destroyed.
struct Keyed : RefObject {
  Keyed(int k, int t) : key(k), tag(t) { ++live; }
  ~Keyed() override { --live; }
  int key;
  int tag;
  static int live;
};
int Keyed::live = 0;

// Items ordered by key / 10, equal when keys are equal: a run of equal order
// holds different keys.
class KeyedSet : public OrderedSet {
 public:
  // The hooks give the set a reference of its own on each item, so a test may release its own
  // right after adding.
  explicit KeyedSet(bool unique)
      : OrderedSet(&lessByTens, &equalKeys, unique, &RefObject::retainHook, &RefObject::releaseHook) {}
  // Returns an address inside the item, not a copy. `removeItem` relies on this to tell an item
  // from another with the same key value.
  const void* keyOf(const RefObject* item) const override { return &static_cast<const Keyed*>(item)->key; }
  // 11 and 19 are not less than each other, so they share one order position and only `equalKeys`
  // tells them apart.
  static bool lessByTens(const void* a, const void* b) {
    return *static_cast<const int*>(a) / 10 < *static_cast<const int*>(b) / 10;
  }
  static bool equalKeys(const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
  }
};

// Collects tags in walk order. The visitor has no captures, so the vector travels through the
// context pointer; returning true keeps the walk going.
std::vector<int> tagsOf(const OrderedSet& set) {
  std::vector<int> out;
  set.forEach([](RefObject* item, void* c) {
    static_cast<std::vector<int>*>(c)->push_back(static_cast<Keyed*>(item)->tag);
    return true;
  }, &out);
  return out;
}

TEST(OrderedSetTest, UniqueReplacesAndMultiKeepsBoth) {
  Keyed::live = 0;
  {
    KeyedSet unique(true), multi(false);
    for (auto* set : {&unique, &multi}) {
      auto* a = new Keyed(5, 1);
      auto* b = new Keyed(5, 2);
      set->add(a);
      set->add(b);
      // From here the sets own the items alone, so an item that was replaced in the unique set is
      // destroyed at once.
      RefObject::release(a);
      RefObject::release(b);
    }
    EXPECT_EQ(unique.count(), 1);
    EXPECT_EQ(tagsOf(unique), (std::vector<int>{2}));
    EXPECT_EQ(multi.count(), 2);
    const int five = 5;
    // Among equal keys `find` must answer the one the walk meets first.
    EXPECT_EQ(static_cast<Keyed*>(multi.find(&five))->tag, tagsOf(multi)[0]);
    // One item left in the unique set and two in the other; the replaced one is already gone.
    EXPECT_EQ(Keyed::live, 3);
  }
  EXPECT_EQ(Keyed::live, 0);
}

TEST(OrderedSetTest, RemovalInsideEqualOrderRunsKeepsEveryLevelLinked) {
  // Many keys of equal order (same tens) next to others, removed by key and
  // by identity in scrambled order; the set must stay ordered and complete.
  KeyedSet set(false);
  std::vector<Keyed*> items;
  for (int i = 0; i < 300; ++i) {
    // 37 and 300 share no factor, so the keys are 0 to 299, each once, in scrambled order: i = 1
    // gives 37, i = 9 gives 33.
    items.push_back(new Keyed((i * 37) % 300, i));
    ASSERT_TRUE(set.add(items.back()));
  }
  for (int i = 0; i < 300; i += 3) {
    // Each round removes one item by the address of its key and the next by a copied value, 200 in
    // all. The test keeps its own references, so the removed items can still be read.
    ASSERT_TRUE(set.removeItem(&items[i]->key)) << i;
    const int key = items[i + 1]->key;
    ASSERT_TRUE(set.remove(&key)) << i;
  }
  EXPECT_EQ(set.count(), 100);
  int previous = -1, seen = 0;
  std::pair<int*, int*> walk(&previous, &seen);
  set.forEach([](RefObject* item, void* c) {
    auto* state = static_cast<std::pair<int*, int*>*>(c);
    const int k = static_cast<Keyed*>(item)->key;
    // Only the tens are compared, because items within one run of equal order may stand in any
    // sequence. The start value -1 divides to 0, so a first key below 10 passes.
    EXPECT_LE(*state->first / 10, k / 10);
    *state->first = k;
    ++*state->second;
    return true;
  }, &walk);
  EXPECT_EQ(seen, 100);
  // The indexes that leave remainder 2 were in neither kind of removal and must all be found.
  for (int i = 2; i < 300; i += 3) EXPECT_TRUE(set.contains(&items[i]->key));
  while (set.removeFirst()) {
  }
  // An empty set must have dropped all its upper levels, not only its items.
  EXPECT_EQ(set.topLevel(), 0);
  for (auto* item : items) RefObject::release(item);
}

TEST(OrderedSetTest, RemoveItemNeedsTheIdenticalKey) {
  KeyedSet set(true);
  auto* a = new Keyed(7, 1);
  set.add(a);
  const int seven = 7;
  // The value matches but the address is not that of the stored item's key, so nothing may be
  // removed.
  EXPECT_FALSE(set.removeItem(&seven));
  EXPECT_TRUE(set.removeItem(&a->key));
  RefObject::release(a);
}

TEST(OrderedSetTest, ForEachSafeVisitsItemsTheVisitorRemoves) {
  KeyedSet set(true);
  for (int k : {10, 20, 30}) {
    auto* item = new Keyed(k, k);
    set.add(item);
    RefObject::release(item);
  }
  std::vector<int> visited;
  struct Context {
    KeyedSet* set;
    std::vector<int>* visited;
  } context{&set, &visited};
  // The visitor at 10 removes 20, and the one at 20 removes 30, yet both are still visited. The
  // test has given up its references, so the walk itself has to keep removed items alive until
  // their turn.
  set.forEachSafe([](RefObject* item, void* c) {
    auto* ctx = static_cast<Context*>(c);
    const int k = static_cast<Keyed*>(item)->key;
    ctx->visited->push_back(k);
    const int nextKey = k + 10;
    ctx->set->remove(&nextKey);
    return true;
  }, &context);
  EXPECT_EQ(visited, (std::vector<int>{10, 20, 30}));
  // Only 10 is left, since no visitor asked for its removal; the last one asks for 40, which does
  // not exist.
  EXPECT_EQ(set.count(), 1);
}

TEST(OrderedSetTest, TopLevelFallsWhenTheSetEmpties) {
  KeyedSet set(true);
  std::vector<Keyed*> items;
  // Adds items until the set has grown to level 5; the bound of 2000 ends the loop if that never
  // happens, and the assertion after it then fails.
  for (int i = 0; i < 2000 && set.topLevel() < 5; ++i) {
    items.push_back(new Keyed(i * 10, i));
    set.add(items.back());
  }
  ASSERT_GE(set.topLevel(), 5);
  set.clear();
  EXPECT_EQ(set.topLevel(), 0);
  auto* only = new Keyed(1, 1);
  set.add(only);
  // The same must hold for removal by key. The test's own reference keeps `only` readable while
  // the set drops it.
  set.remove(&only->key);
  EXPECT_EQ(set.topLevel(), 0);
  RefObject::release(only);
  for (auto* item : items) RefObject::release(item);
}

TEST(ObjectMapTest, ByteBufferKeysFindByContent) {
  ObjectMap map(&byteBufferLess, &byteBufferEqual);
  auto* key = new ByteBuffer("abc", 3);
  auto* value = new ByteBuffer("v", 1);
  map.set(key, value);
  ByteBuffer probe("abc", 3);
  EXPECT_EQ(map.get(&probe), value);
  // Two keys of one hash but different bytes: 0x00 0x00 0x01 and 0x00 0x01 -65587+... use
  // a computed collision: "\x01\x00" hashes to 65587, "\x00\x00\x33..." differs; build one.
  const uint8_t a[] = {0x01, 0x00};               // 65587
  // This key and the next differ in length but share the hash 0, so the map has to compare the
  // bytes to keep them apart.
  const uint8_t b[] = {0x00, 0x00, 0x00, 0x00};   // 0
  const uint8_t c[] = {0x00};                     // 0 too
  auto* kb = new ByteBuffer(b, 4);
  auto* kc = new ByteBuffer(c, 1);
  auto* ka = new ByteBuffer(a, 2);
  map.set(kb, kb);
  map.set(kc, kc);
  map.set(ka, ka);
  EXPECT_EQ(map.count(), 4);
  // Fresh buffers with the same content, so a lookup by pointer would find nothing.
  ByteBuffer pb(b, 4), pc(c, 1);
  EXPECT_EQ(map.get(&pb), kb);
  EXPECT_EQ(map.get(&pc), kc);
  EXPECT_TRUE(map.remove(&pb));
  // Removing one of two keys with the same hash must leave the other reachable.
  EXPECT_EQ(map.get(&pc), kc);
  for (auto* o : {key, value, static_cast<ByteBuffer*>(kb), kc, ka}) RefObject::release(o);
}

TEST(ObjectMapTest, IntMapSetReplaceAndWalk) {
  IntMap map;
  auto* v1 = new ByteBuffer("1", 1);
  auto* v2 = new ByteBuffer("2", 1);
  map.set(5, v1);
  map.set(1, v2);
  // Replaces the value under 5 and adds no entry: the count stays 2, and the map gives back its
  // reference to `v1`.
  map.set(5, v2);
  EXPECT_EQ(map.count(), 2);
  EXPECT_EQ(map.get(5), v2);
  EXPECT_EQ(v1->refCount(), 1);
  std::vector<uint64_t> keys;
  map.forEach([](uint64_t k, RefObject*, void* c) {
    static_cast<std::vector<uint64_t>*>(c)->push_back(k);
    return true;
  }, &keys);
  // The walk goes by ascending key, although 5 was set before 1.
  EXPECT_EQ(keys, (std::vector<uint64_t>{1, 5}));
  EXPECT_TRUE(map.remove(1));
  EXPECT_EQ(map.get(1), nullptr);
  RefObject::release(v1);
  RefObject::release(v2);
}

// Both ends of a pair belong to the range: {5, 7} stands for 5, 6 and 7.
std::vector<std::pair<uint64_t, uint64_t>> rangesOf(const RangeSet& set) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  set.forEachRange([](uint64_t s, uint64_t e, void* c) {
    static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(c)->push_back({s, e});
    return true;
  }, &out);
  return out;
}

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(RangeSetTest, AddAndRemove) {
  RangeSet s;
  s.add(5);
  s.add(7);
  // 6 closes the gap between two single values, and all three become one range. 9 stays apart
  // later because 8 is missing.
  s.add(6);
  EXPECT_EQ(rangesOf(s), (Ranges{{5, 7}}));
  s.add(9);
  EXPECT_EQ(rangesOf(s), (Ranges{{5, 7}, {9, 9}}));
  // A range whose end lies below its start is empty, and both calls must ignore it.
  s.addRange(5, 4);
  s.removeRange(5, 4);
  EXPECT_EQ(rangesOf(s), (Ranges{{5, 7}, {9, 9}}));

  RangeSet t;
  t.addRange(2, 3);
  t.addRange(20, 30);
  t.addRange(5, 6);
  // Swallows 2-3 and 5-6, which lie inside it, and leaves 20-30 alone.
  t.addRange(0, 10);
  EXPECT_EQ(rangesOf(t), (Ranges{{0, 10}, {20, 30}}));
  // Cuts the middle out of 0-10, so one range becomes two.
  t.removeRange(4, 5);
  EXPECT_EQ(rangesOf(t), (Ranges{{0, 3}, {6, 10}, {20, 30}}));
  t.removeRange(0, 100);
  EXPECT_TRUE(t.isEmpty());
  // An empty set answers 0 for both ends, the same as a set holding only 0; `isEmpty` tells them
  // apart.
  EXPECT_EQ(t.lowest(), 0u);
  EXPECT_EQ(t.highest(), 0u);
}

TEST(RangeSetTest, ComplementIntersectionAndTheTopOfTheRange) {
  RangeSet empty, all;
  all.addComplementOf(&empty);
  EXPECT_EQ(rangesOf(all), (Ranges{{0, UINT64_MAX}}));
  // The full range holds 2^64 values, one more than the type can express, so the size stops at the
  // maximum.
  EXPECT_EQ(all.size(), UINT64_MAX);
  RangeSet some;
  some.addRange(10, 20);
  some.addRange(UINT64_MAX - 1, UINT64_MAX);
  RangeSet other;
  other.addRange(15, 30);
  other.add(UINT64_MAX);
  some.intersectWith(&other);
  // 15 to 20 gives six values and the top value is the seventh.
  EXPECT_EQ(rangesOf(some), (Ranges{{15, 20}, {UINT64_MAX, UINT64_MAX}}));
  EXPECT_EQ(some.size(), 7u);
  EXPECT_TRUE(some.contains(UINT64_MAX));
  std::vector<uint64_t> values;
  // The last range ends at the largest 64-bit number, where a loop that counts past its end would
  // wrap to 0 and never finish.
  some.forEachValue([](uint64_t n, void* c) {
    static_cast<std::vector<uint64_t>*>(c)->push_back(n);
    return true;
  }, &values);
  EXPECT_EQ(values.size(), 7u);
  EXPECT_EQ(values.back(), UINT64_MAX);
  // The argument is the set being changed, so the call must cope with ranges that vanish while it
  // reads them.
  some.removeAll(&some);
  EXPECT_TRUE(some.isEmpty());
}

Ranges countedOf(const ObjectList& list, std::vector<int32_t>* coverage) {
  Ranges out;
  // `next` answers 0 behind the last item and `firstPosition` is 0 for an empty list, so one
  // condition ends both cases.
  for (int32_t p = list.firstPosition(); p > 0; p = list.next(p)) {
    auto* r = static_cast<const CountedRange*>(list.itemAt(p));
    out.push_back({r->start, r->end});
    coverage->push_back(r->coverage);
  }
  return out;
}

TEST(CountedRangeSetTest, CountsOverlapsAndAnswersCoverage) {
  CountedRangeSet counted;
  counted.addRange(0, 9);
  counted.addRange(5, 14);
  std::vector<int32_t> cov;
  // The overlap 5-9 becomes a piece of its own with count 2, and the parts on either side keep
  // count 1.
  EXPECT_EQ(countedOf(counted.ranges(), &cov), (Ranges{{0, 4}, {5, 9}, {10, 14}}));
  EXPECT_EQ(cov, (std::vector<int32_t>{1, 2, 1}));

  // The answer covers exactly the queried ranges, cut wherever the count changes, with 0 for
  // uncovered parts. In the first row 8-15 splits at 10, where two equal ranges begin. The last
  // row ends at the largest value, where end + 1 would wrap.
  struct Case {
    Ranges counted;  // each added as a range
    Ranges query;
    Ranges pieces;
    std::vector<int32_t> coverage;
  } cases[] = {
      {{{10, 20}, {10, 20}}, {{0, 5}, {8, 15}}, {{0, 5}, {8, 9}, {10, 15}}, {0, 0, 2}},
      {{{0, 100}}, {{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}, {1, 1}},
      {{{5, 5}}, {{0, 10}}, {{0, 4}, {5, 5}, {6, 10}}, {0, 1, 0}},
      {{{0, UINT64_MAX}}, {{7, UINT64_MAX}}, {{7, UINT64_MAX}}, {1}},
  };
  for (const auto& c : cases) {
    CountedRangeSet set;
    for (auto [s, e] : c.counted) set.addRange(s, e);
    RangeSet query;
    for (auto [s, e] : c.query) query.addRange(s, e);
    // The hooks let the list own the pieces it is given and release them at the end of each round.
    ObjectList out(&RefObject::retainHook, &RefObject::releaseHook);
    set.coverageOver(&query, &out);
    std::vector<int32_t> got;
    EXPECT_EQ(countedOf(out, &got), c.pieces);
    EXPECT_EQ(got, c.coverage);
  }
}

// Sets the top and the bottom word only; the six between stay zero.
RingAddress ringOf(uint32_t top, uint32_t low) {
  RingAddress r;
  r.setWord(0, top);
  r.setWord(7, low);
  return r;
}

TEST(RingAddressTest, ArithmeticAndArcs) {
  RingAddress zero, one, max, half, out;
  one.setOne();
  max.setMax();
  half.setHalf();
  // 0 - 1 wraps to the largest number, and adding 1 brings it back to 0.
  RingAddress::subtract(zero, one, out);
  EXPECT_TRUE(RingAddress::equals(out, max));
  RingAddress::add(max, one, out);
  EXPECT_TRUE(RingAddress::isZero(out));
  // 1 and the largest number lie on either side of zero, 2 apart by the short way.
  RingAddress::ringDistance(one, max, out);
  EXPECT_TRUE(RingAddress::equals(out, ringOf(0, 2)));
  RingAddress::ringDistance(zero, half, out);
  EXPECT_TRUE(RingAddress::equals(out, half));
  const RingAddress five = ringOf(0, 5);
  // This arc runs through zero. The reversed one from 5 up to the largest number stops just before
  // it, and an arc with equal ends holds that one point.
  EXPECT_TRUE(RingAddress::isWithinArc(max, five, zero));
  EXPECT_FALSE(RingAddress::isWithinArc(five, max, zero));
  EXPECT_TRUE(RingAddress::isWithinArc(five, five, five));
  EXPECT_DOUBLE_EQ(RingAddress::toFraction(half), 0.5);
  // 0.5 and 0.25 are powers of two and exact in a double, so the results can be compared bit for
  // bit.
  RingAddress::fromFraction(0.5, out);
  EXPECT_TRUE(RingAddress::equals(out, half));
  RingAddress::fromFraction(0.25, out);
  EXPECT_TRUE(RingAddress::equals(out, ringOf(0x40000000u, 0)));
  // Fractions of 1 and above are held at the largest address and do not wrap.
  RingAddress::fromFraction(2, out);
  EXPECT_TRUE(RingAddress::equals(out, max));
  RingAddress::halve(one, out);
  EXPECT_TRUE(RingAddress::isZero(out));
  RingAddress::halve(ringOf(0x80000000u, 2), out);
  EXPECT_TRUE(RingAddress::equals(out, ringOf(0x40000000u, 1)));
  uint8_t bytes[32];
  ringOf(0x01020304u, 0x0a0b0c0du).toBytes(bytes);
  // Byte 0 is the top byte of the first word and byte 31 the low byte of the last, so the order is
  // big-endian throughout.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[31], 0x0d);
  RingAddress back;
  back.fromBytes(bytes);
  EXPECT_TRUE(RingAddress::equals(back, ringOf(0x01020304u, 0x0a0b0c0du)));
}

// The caller owns the one reference of the result and has to release it. `text` must be a numeric
// address, not a host name.
SocketAddress* v4(const char* text, uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  inet_pton(AF_INET, text, &sin.sin_addr);
  auto* a = new SocketAddress();
  a->setFromPlatform(reinterpret_cast<sockaddr*>(&sin));
  return a;
}

SocketAddress* v6(const char* text, uint16_t port, uint32_t scope = 0) {
  sockaddr_in6 sin{};
  sin.sin6_family = AF_INET6;
  sin.sin6_port = htons(port);
  sin.sin6_scope_id = scope;
  inet_pton(AF_INET6, text, &sin.sin6_addr);
  auto* a = new SocketAddress();
  a->setFromPlatform(reinterpret_cast<sockaddr*>(&sin));
  return a;
}

std::string textOf(const SocketAddress* a, bool omitPort = false) {
  char out[SocketAddress::kTextRoom];
  const size_t n = a->formatText(out, omitPort);
  // Checks that the terminating zero stands exactly at the returned length.
  EXPECT_EQ(std::strlen(out), n);
  return out;
}

TEST(SocketAddressTest, TextForms) {
  // The rows cover the rules for "::": the first of two equal runs is shortened, a longer later
  // run wins over it, and a single zero group is written out. The mapped and the ::a.b.c.d rows
  // end in dotted form, while :: and ::1 do not.
  struct Case {
    const char* address;
    uint16_t port;
    const char* text;
  } cases[] = {
      {"192.0.2.1", 1935, "192.0.2.1:1935"},
      {"2001:db8:0:0:1:0:0:1", 80, "[2001:db8::1:0:0:1]:80"},
      {"::", 0, "[::]:0"},
      {"::1", 9, "[::1]:9"},
      {"::ffff:192.0.2.1", 7, "[::ffff:192.0.2.1]:7"},
      {"::192.0.2.1", 7, "[::192.0.2.1]:7"},
      {"2001:db8:0:1:1:1:1:1", 1, "[2001:db8:0:1:1:1:1:1]:1"},
      {"fe80::abcd:0:0:0", 2, "[fe80::abcd:0:0:0]:2"},
      {"1:0:0:2:0:0:0:3", 3, "[1:0:0:2::3]:3"},
  };
  for (const auto& c : cases) {
    // A colon in the text marks an IPv6 case.
    SocketAddress* a = std::strchr(c.address, ':') ? v6(c.address, c.port) : v4(c.address, c.port);
    EXPECT_EQ(textOf(a), c.text);
    RefObject::release(a);
  }
  SocketAddress* a = v4("192.0.2.1", 1935);
  EXPECT_EQ(textOf(a, true), "192.0.2.1");
  RefObject::release(a);
  SocketAddress none;
  char out[SocketAddress::kTextRoom];
  EXPECT_EQ(none.formatText(out, false), 0u);
}

TEST(SocketAddressTest, CompactFormCutAtEveryByte) {
  SocketAddress* a = v6("2001:db8::7", 4242);
  a->setOrigin(2);
  uint8_t wire[SocketAddress::kCompactIpv6];
  ASSERT_EQ(a->encodeCompact(wire), 19);
  // 0x80 for IPv6 plus origin 2.
  EXPECT_EQ(wire[0], 0x82);
  for (int cut = 0; cut < 19; ++cut) {
    // A copy of exactly `cut` bytes on the heap: reading past it is an ASan fault.
    std::vector<uint8_t> bytes(wire, wire + cut);
    SocketAddress b;
    EXPECT_EQ(b.decodeCompact(bytes.data(), bytes.data() + cut), 0) << cut;
  }
  SocketAddress b;
  ASSERT_EQ(b.decodeCompact(wire, wire + 19), 19);
  // Checked apart from the address because `equals` does not look at the origin.
  EXPECT_EQ(b.origin(), 2);
  EXPECT_TRUE(b.equals(a));
  SocketAddress* c = v4("192.0.2.1", 5);
  uint8_t small[7];
  ASSERT_EQ(c->encodeCompact(small), 7);
  SocketAddress d;
  EXPECT_EQ(d.decodeCompact(small, small + 7), 7);
  EXPECT_EQ(textOf(&d), "192.0.2.1:5");
  EXPECT_EQ(SocketAddress().encodeCompact(small), 7);
  EXPECT_EQ(small[0], 0);
  RefObject::release(a);
  RefObject::release(c);
}

TEST(SocketAddressTest, FamilyConversionEqualityAndHash) {
  SocketAddress* a = v4("192.0.2.1", 5);
  // To the mapped form and back: the text must come out unchanged, port included.
  ASSERT_TRUE(a->convertTo(AF_INET6, true));
  EXPECT_EQ(textOf(a), "[::ffff:192.0.2.1]:5");
  ASSERT_TRUE(a->convertTo(AF_INET, true));
  EXPECT_EQ(textOf(a), "192.0.2.1:5");
  SocketAddress* b = v6("2001:db8::1", 5);
  EXPECT_FALSE(b->canConvertTo(AF_INET));
  // 2001:db8::1 has no mapped prefix, so keeping the address is impossible. The next call gives
  // the address up and keeps only the port.
  EXPECT_FALSE(b->convertTo(AF_INET, true));
  EXPECT_TRUE(b->convertTo(AF_INET, false));
  EXPECT_EQ(textOf(b), "0.0.0.0:5");
  // The same address and port with scopes 1 and 2, which must count as one map key.
  SocketAddress* s1 = v6("fe80::1", 9, 1);
  SocketAddress* s2 = v6("fe80::1", 9, 2);
  EXPECT_TRUE(s1->equals(s2));
  EXPECT_EQ(s1->addressHash(), s2->addressHash());
  // `a` is back to IPv4 by now, so the families already differ.
  EXPECT_FALSE(s1->equals(a));
  EXPECT_TRUE(SocketAddress::equal(nullptr, nullptr));
  EXPECT_FALSE(SocketAddress::equal(a, nullptr));
  // Through the platform's own address and back.
  tq::SocketAddress platform;
  ASSERT_TRUE(s1->toPlatformAddress(platform));
  EXPECT_EQ(platform.family(), AF_INET6);
  SocketAddress back;
  ASSERT_TRUE(back.setFromPlatformAddress(platform));
  EXPECT_TRUE(back.equals(s1));
  size_t size = 0;
  // A null buffer only asks for the size, 16 bytes for IPv4; the 8-byte buffer below is then
  // refused.
  EXPECT_TRUE(a->toPlatform(nullptr, &size));
  EXPECT_EQ(size, 16u);
  uint8_t room[8];
  size = sizeof room;
  EXPECT_FALSE(a->toPlatform(room, &size));
  // Neither entry may produce an address. The second is rejected on its family before a whole
  // record would be copied, so 8 bytes are enough behind it.
  const sockaddr* list[] = {nullptr, reinterpret_cast<const sockaddr*>(&room)};
  std::memset(room, 0, sizeof room);  // family 0: skipped
  ObjectList* addresses = SocketAddress::listFromPlatform(list, 2);
  EXPECT_EQ(addresses->count(), 0u);
  RefObject::release(addresses);
  // A null array that claims an entry gives null, not an empty list.
  EXPECT_EQ(SocketAddress::listFromPlatform(nullptr, 1), nullptr);
  for (auto* o : {a, b, s1, s2}) RefObject::release(o);
}

// Time moves only when a test sets it, so due times can be checked exactly and without waiting.
struct TestClock : TimerList {
  uint64_t time = 0;
  int changes = 0;
  uint64_t now() override { return time; }
  void changed() override { ++changes; }
};

struct Log {
  std::vector<std::string> fired;
};

struct NamedTimer : Timer {
  NamedTimer(Log* log, std::string name) : log(log), name(std::move(name)) {}
  // Writes the log before running the action, so a timer is recorded even when its action cancels
  // or moves something.
  void onFire(uint64_t now) override {
    log->fired.push_back(name);
    if (action) action(this, now);
  }
  Log* log;
  std::string name;
  // A plain function pointer that cannot capture; what an action needs, such as `victim`, is kept
  // on the timer.
  void (*action)(NamedTimer*, uint64_t) = nullptr;
  Timer* victim = nullptr;
};

TEST(TimerListTest, DueTimesPeriodsAndRescheduling) {
  TestClock clock;
  Log log;
  auto* once = new NamedTimer(&log, "once");
  auto* periodic = new NamedTimer(&log, "periodic");
  auto* moved = new NamedTimer(&log, "moved");
  // Moving a repeating timer from within its own callback must win over its period: due at 2300,
  // not 7000.
  moved->action = [](NamedTimer* t, uint64_t) { t->rescheduleAfter(300); };
  ASSERT_TRUE(clock.schedule(once, 0));
  ASSERT_TRUE(clock.scheduleRepeating(periodic, 1000, 5000));
  ASSERT_TRUE(clock.scheduleRepeating(moved, 2000, 5000));
  EXPECT_EQ(clock.fireDue(), 1);
  // A one-shot timer has left its list once it has fired.
  EXPECT_EQ(once->queue(), nullptr);
  clock.time = 2000;
  EXPECT_EQ(clock.fireDue(), 2);
  EXPECT_EQ(moved->dueTime(), 2300u);
  // 12 s late: fires once, the phase is kept.
  clock.time = 1000 + 12000;
  log.fired.clear();
  EXPECT_EQ(clock.fireDue(), 2);
  // The periodic timer was due at 6000 and 11000. It fires once for both at 13000, and its next
  // time is 16000, still 1000 past a multiple of 5000.
  EXPECT_EQ(periodic->dueTime(), 1000u + 15000u);
  EXPECT_EQ(clock.count(), 2);
  // `once` is free to be scheduled again, so the refusal comes from the negative period.
  EXPECT_FALSE(clock.scheduleRepeating(once, 0, -1));
  TestClock other;
  // A timer that is queued in one list cannot be put into another.
  EXPECT_FALSE(other.schedule(periodic, 5));
  periodic->cancel();
  // Cancelling is final: neither a new schedule nor a new due time is accepted afterwards.
  EXPECT_FALSE(clock.schedule(periodic, 5));
  EXPECT_FALSE(periodic->setDueTime(0));
  for (auto* t : {once, periodic, moved}) RefObject::release(t);
}

TEST(TimerListTest, WrapAroundOfTheClock) {
  TestClock clock;
  Log log;
  // The clock starts 256 before 2^32 and the timer is due 16 after it. Cut to 32 bits the due time
  // would be 16, which looks long past, and the timer would fire at once.
  clock.time = 0x100000000ull - 256;
  auto* t = new NamedTimer(&log, "t");
  ASSERT_TRUE(clock.schedule(t, 256 + 16));
  EXPECT_EQ(clock.fireDue(), 0);
  EXPECT_EQ(clock.timeUntilNext(5000), 272);
  clock.time = 0x100000000ull + 32;
  EXPECT_EQ(clock.fireDue(), 1);
  RefObject::release(t);
}

TEST(TimerListTest, SameDueTimeFiresInInsertionOrderAndCancelStops) {
  // Whatever their addresses, timers of one due time fire in the order queued.
  for (int flip = 0; flip < 2; ++flip) {
    TestClock clock;
    Log log;
    auto* first = new NamedTimer(&log, flip ? "b" : "a");
    auto* second = new NamedTimer(&log, flip ? "a" : "b");
    // Finds out which timer has the lower address, because an order by address would hide behind a
    // lucky allocation.
    NamedTimer* early = first < second ? first : second;
    NamedTimer* late = first < second ? second : first;
    // Queue the higher address first.
    clock.schedule(late, 10);
    clock.schedule(early, 10);
    clock.time = 10;
    clock.fireDue();
    EXPECT_EQ(log.fired, (std::vector<std::string>{late->name, early->name}));
    RefObject::release(first);
    RefObject::release(second);
  }
  TestClock clock;
  Log log;
  auto* killer = new NamedTimer(&log, "killer");
  auto* victim = new NamedTimer(&log, "victim");
  killer->victim = victim;
  // Both timers are due in the same pass, and the first cancels the second before its turn. The
  // pass must then count one firing and leave the list empty.
  killer->action = [](NamedTimer* t, uint64_t) { t->victim->cancel(); };
  clock.schedule(killer, 10);
  clock.schedule(victim, 10);
  clock.time = 10;
  EXPECT_EQ(clock.fireDue(), 1);
  EXPECT_EQ(log.fired, (std::vector<std::string>{"killer"}));
  EXPECT_EQ(clock.count(), 0);
  RefObject::release(killer);
  RefObject::release(victim);
}

TEST(TimerListTest, TimeUntilNextAndCallbackTimers) {
  TestClock clock;
  // The argument is an upper limit: it is the answer for an empty list and for a timer due in
  // 7000, while a due or late timer gives 0.
  EXPECT_EQ(clock.timeUntilNext(5000), 5000);
  uint64_t due = 0;
  EXPECT_FALSE(clock.nextDueTime(&due));
  auto* context = new ByteBuffer("c", 1);
  // Static, so that the callback can reach it without a capture.
  static int calls = 0;
  auto* t = new CallbackTimer([](CallbackTimer*, uint64_t, RefObject*) { ++calls; }, context, true);
  // One reference is the test's and one the timer's; the second goes when the timer is destroyed,
  // which the count of 1 near the end confirms.
  EXPECT_EQ(context->refCount(), 2);
  clock.schedule(t, 7000);
  EXPECT_EQ(clock.timeUntilNext(5000), 5000);
  t->rescheduleAfter(100);
  EXPECT_EQ(clock.timeUntilNext(5000), 100);
  EXPECT_TRUE(clock.nextDueTime(&due));
  EXPECT_EQ(due, 100u);
  clock.time = 100;
  EXPECT_EQ(clock.timeUntilNext(5000), 0);
  clock.fireDue();
  EXPECT_EQ(calls, 1);
  RefObject::release(t);
  EXPECT_EQ(context->refCount(), 1);
  RefObject::release(context);
}

TEST(RandomTest, ParkMillerSequence) {
  ParkMillerRandom r(1);
  // The multiplier is 16807 and the modulus 2^31 - 1, so seed 1 gives 16807, then its square, then
  // the cube reduced by the modulus.
  EXPECT_EQ(r.next(), 16807u);
  EXPECT_EQ(r.next(), 282475249u);
  EXPECT_EQ(r.next(), 1622650073u);
  FallbackRandom f(1);
  uint8_t bytes[3];
  ASSERT_TRUE(f.fill(bytes, 3));
  // Each byte is the low byte of one step in the sequence above: 16807 is 0x41a7, which gives
  // 0xa7.
  EXPECT_EQ(bytes[0], 0xa7);
  EXPECT_EQ(bytes[1], 0xf1);
  EXPECT_EQ(bytes[2], 0xd9);
  // Per-object seeds differ.
  ParkMillerRandom a, b;
  EXPECT_NE(a.state(), b.state());
}

TEST(RandomTest, DeviceSourceOpenAndClosed) {
  DeviceRandom closed(nullptr);
  uint8_t bytes[16] = {};
  EXPECT_FALSE(closed.isOpen());
  // A source without a device must report failure, so that callers do not take the untouched
  // buffer for random bytes.
  EXPECT_FALSE(closed.fill(bytes, sizeof bytes));
  SecureRandom secure;
  uint8_t a[64] = {}, b[64] = {};
  ASSERT_TRUE(secure.fill(a, sizeof a));
  ASSERT_TRUE(secure.fill(b, sizeof b));
  // Two draws of 64 bytes agree by chance about once in 2^512, so equal buffers mean that the
  // source repeats itself.
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  SecureRandom none(nullptr);
  EXPECT_FALSE(none.fill(a, 1));
}

}  // namespace
}  // namespace tq::rtmfp
