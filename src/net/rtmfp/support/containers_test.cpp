// Counted objects, the object list, byte buffers, bit sets, VLUs and option
// lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/rtmfp/support/byte_buffer.h"
#include "net/rtmfp/support/ref_object.h"
#include "net/rtmfp/support/small_block_allocator.h"
#include "net/rtmfp/support/vlu.h"

namespace tq::rtmfp {
namespace {

// Counts the Tracked objects alive, so that a test can tell whether a destructor really ran. It is
// shared by the whole program, so the tests that read it set it to 0 first.
int liveTracked = 0;

struct Tracked : RefObject {
  explicit Tracked(int s = 0) : size(s) { ++liveTracked; }
  ~Tracked() override { --liveTracked; }
  int size;
};

std::vector<uint8_t> bytesOf(const ByteBuffer& b) { return {b.data(), b.data() + b.length()}; }

// A new object starts with one reference. After one retain, the first release answers the object
// itself, and the second destroys it and answers null.
TEST(RefObjectTest, ReleaseDestroysAtZeroAndSurvivesAbove) {
  liveTracked = 0;
  auto* t = new Tracked();
  RefObject::retain(t);
  EXPECT_EQ(RefObject::release(t), t);
  EXPECT_EQ(t->refCount(), 1);
  EXPECT_EQ(RefObject::release(t), nullptr);
  EXPECT_EQ(liveTracked, 0);
  EXPECT_EQ(RefObject::releaseIfAny(nullptr), nullptr);
  EXPECT_EQ(RefObject::retainIfAny(nullptr), nullptr);
}

TEST(RefObjectTest, ReleasePoolGivesBackTheLastReference) {
  liveTracked = 0;
  {
    // The pool sits in an inner scope because its destructor is what gives the reference back. The
    // null it was handed must not disturb that.
    ReleasePool pool;
    pool.hold(new Tracked());
    pool.hold(nullptr);
    EXPECT_EQ(liveTracked, 1);
  }
  EXPECT_EQ(liveTracked, 0);
}

// Position 0 is the ring's own node. In an empty list it is its own next and previous but holds no
// item, so a walk ends on 0.
TEST(ObjectListTest, NewListIsEmpty) {
  ObjectList list;
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.first(), nullptr);
  EXPECT_EQ(list.next(0), 0);
  EXPECT_EQ(list.previous(0), 0);
  EXPECT_EQ(list.itemAt(0), nullptr);
}

// Positions 0 and 1 belong to the list itself, so the first item lands on 2 and a capacity of 4 is
// full after two items. The third forces the step to 16.
TEST(ObjectListTest, PositionsAndCapacityGrowth) {
  Tracked items[70];
  ObjectList list;
  EXPECT_EQ(list.append(&items[0]), 2);
  EXPECT_EQ(list.append(&items[1]), 3);
  EXPECT_EQ(list.capacity(), 4u);
  EXPECT_EQ(list.append(&items[2]), 4);
  EXPECT_EQ(list.capacity(), 16u);
  // The capacity runs 4, 16, 26, 41, 63; positions never move.
  std::vector<uint32_t> capacities{16};
  for (int i = 3; i < 70; ++i) {
    ASSERT_EQ(list.append(&items[i]), i + 2);
    if (list.capacity() != capacities.back()) capacities.push_back(list.capacity());
  }
  // Past 16 each step fits c + c / 2 + 2 in whole numbers: 41 + 20 + 2 is 63, and 63 + 31 + 2 is
  // 96. The last step is needed because 63 nodes hold only 61 items.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{16, 26, 41, 63, 96}));
  for (int i = 0; i < 70; ++i) EXPECT_EQ(list.itemAt(i + 2), &items[i]);
}

// Three items take positions 2 to 4. Removing position 2 queues it behind 5 to 15, so the next
// append gets 5 and a stale position is not handed out again at once.
TEST(ObjectListTest, FreedPositionsAreReusedFirstInFirstOut) {
  Tracked items[4];
  ObjectList list;
  for (int i = 0; i < 3; ++i) list.append(&items[i]);  // free now 5..15
  ASSERT_TRUE(list.removeAt(2));
  EXPECT_EQ(list.append(&items[3]), 5);
  EXPECT_EQ(list.find(&items[3]), 5);
  EXPECT_EQ(list.find(&items[0]), -1);
}

// Position 0 is treated differently by each call: removeAt refuses it, because the ring's node is
// no item, while rotateToBack accepts it and answers true.
TEST(ObjectListTest, BadPositionsAreRefused) {
  Tracked a;
  ObjectList list;
  EXPECT_EQ(list.insert(&a, 1, true), -1);  // the free sentinel
  EXPECT_EQ(list.insert(&a, 2, true), -1);  // a free node
  EXPECT_EQ(list.insert(&a, 99, false), -1);
  EXPECT_EQ(list.insert(&a, -1, false), -1);
  EXPECT_FALSE(list.removeAt(0));
  EXPECT_FALSE(list.removeAt(1));
  EXPECT_FALSE(list.removeAt(3));
  EXPECT_EQ(list.next(3), -1);
  EXPECT_FALSE(list.moveToBack(7));
  EXPECT_TRUE(list.rotateToBack(0));
  EXPECT_FALSE(list.appendAll(nullptr));
}

// Collects the items front to back and checks that the previous links agree with the next links.
// Both loops stop at any position not above 0, which covers the ring's node as well as the -1 of a
// bad position.
std::vector<RefObject*> order(const ObjectList& list) {
  std::vector<RefObject*> out;
  for (int32_t p = list.firstPosition(); p > 0; p = list.next(p)) out.push_back(list.itemAt(p));
  // The backward walk must agree.
  std::vector<RefObject*> back;
  for (int32_t p = list.lastPosition(); p > 0; p = list.previous(p)) back.insert(back.begin(), list.itemAt(p));
  EXPECT_EQ(out, back);
  return out;
}

// Moving relinks a node without changing its position, so pa, pb and pc stay usable through the
// whole sequence.
TEST(ObjectListTest, InsertMoveAndRotateKeepTheRing) {
  Tracked a, b, c, d;
  ObjectList list;
  const int32_t pa = list.append(&a);
  const int32_t pb = list.append(&b);
  const int32_t pc = list.append(&c);
  ASSERT_TRUE(list.rotateToBack(pa));
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&b, &c, &a}));
  ASSERT_TRUE(list.moveToFront(pa));
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&a, &b, &c}));
  ASSERT_TRUE(list.moveToBack(pb));
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&a, &c, &b}));
  EXPECT_GT(list.insertBefore(&d, pc), 0);
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&a, &d, &c, &b}));
  // The list now reads d a d c b, and removeLast takes b. The same object may be listed twice, and
  // find answers the occurrence nearest the front.
  EXPECT_GT(list.prepend(&d), 0);
  EXPECT_TRUE(list.removeLast());
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&d, &a, &d, &c}));
  EXPECT_EQ(list.find(&d), list.firstPosition());
}

// Two items use up the four nodes, so the third append has to allocate, and failAfter(0) makes
// that allocation fail. The check before failAfter(-1) is an EXPECT, which carries on after a
// failure, so the hook is switched off again for later tests.
TEST(ObjectListTest, GrowthFailureLeavesTheListAsItWas) {
  Tracked a, b, c;
  ObjectList list;
  list.append(&a);
  list.append(&b);
  SmallBlockTestHooks::failAfter(0);
  EXPECT_EQ(list.append(&c), -1);
  SmallBlockTestHooks::failAfter(-1);
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(list.capacity(), 4u);
  EXPECT_EQ(order(list), (std::vector<RefObject*>{&a, &b}));
  EXPECT_EQ(list.append(&c), 4);
}

// The count runs 1 from new, 3 after two appends, 2 once the test gives up its own reference, 1
// after removeFirst and 0 when the list is destroyed.
TEST(ObjectListTest, HooksHoldOneReferencePerItem) {
  liveTracked = 0;
  {
    ObjectList list(&RefObject::retainHook, &RefObject::releaseHook);
    auto* t = new Tracked();
    list.append(t);
    list.append(t);
    RefObject::release(t);
    EXPECT_EQ(t->refCount(), 2);
    list.removeFirst();
    EXPECT_EQ(liveTracked, 1);
  }
  EXPECT_EQ(liveTracked, 0);
}

// 5 + 7 + 11 is 23, and taking out the 5 leaves 18. Removing the same position again must fail
// without subtracting, or the total would drift away from the items.
TEST(ObjectListTest, SizedListKeepsItsTotal) {
  Tracked a(5), b(7), c(11);
  SizedObjectList list([](const RefObject* item) { return static_cast<const Tracked*>(item)->size; });
  const int32_t pa = list.append(&a);
  list.append(&b);
  list.prepend(&c);
  EXPECT_EQ(list.total(), 23);
  list.removeAt(pa);
  EXPECT_EQ(list.total(), 18);
  EXPECT_FALSE(list.removeAt(pa));
  EXPECT_EQ(list.total(), 18);
  list.clear();
  EXPECT_EQ(list.total(), 0);
}

// setKind refuses 1 even on a fresh signature; here kind 1 comes from the two-argument
// constructor, together with a value. A group signature carries a flow id but no value, and
// groupFlowId takes a null output from a caller that only asks whether it is a group.
TEST(FlowSignatureTest, KindIsSetOnceAndNeverToOne) {
  FlowSignature empty;
  EXPECT_FALSE(empty.setKind(1));
  EXPECT_TRUE(empty.setKind(3));
  EXPECT_FALSE(empty.setKind(4));
  FlowSignature tc(2, 99);
  EXPECT_EQ(tc.kind(), 1);
  EXPECT_TRUE(tc.hasValue());
  FlowSignatureCodec codec;
  FlowSignature* group = nullptr;
  EXPECT_FALSE(codec.makeGroupSignature(5, nullptr));
  ASSERT_TRUE(codec.makeGroupSignature(5, &group));
  uint64_t id = 0;
  EXPECT_TRUE(codec.groupFlowId(group, nullptr));
  EXPECT_TRUE(codec.groupFlowId(group, &id));
  EXPECT_EQ(id, 5u);
  EXPECT_FALSE(group->hasValue());
  EXPECT_FALSE(codec.groupFlowId(&tc, &id));
  EXPECT_FALSE(codec.groupFlowId(nullptr, &id));
  codec.releaseSignature(group);
}

// Each case starts with the byte 01 in the buffer, so a failed parse must leave exactly that. "0g"
// begins with a good digit and must still add nothing.
TEST(ByteBufferTest, HexParsingAndDumping) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"0aFF", true, {0x0a, 0xff}}, {"0g", false, {}}, {"abc", false, {}},
      {"", true, {}},               {nullptr, true, {}}, {"zz00", false, {}},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    b.appendBytes("\x01", 1);
    EXPECT_EQ(b.appendHex(c.text), c.ok) << (c.text ? c.text : "null");
    std::vector<uint8_t> want{1};
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(bytesOf(b), want) << (c.text ? c.text : "null");
  }
  ByteBuffer dump;
  const uint8_t two[] = {0x00, 0xab};
  ASSERT_TRUE(dump.appendHexDump(two, 2));
  ASSERT_TRUE(dump.appendHexDump(nullptr, 1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dump.data()), dump.length()), "00ab00");
  EXPECT_FALSE(dump.appendHexOfBuffer(nullptr));
}

// A prefix sorts before the longer run, so {1, 2} is below {1, 2, 3} and above {1}. Its hash is 1
// * 65587 + 2 = 65589. The byte 0x80 counts as -128, which is 0xffffff80 modulo 2^32.
TEST(ByteBufferTest, ComparisonAndHash) {
  const uint8_t one2[] = {1, 2}, one23[] = {1, 2, 3}, one[] = {1};
  ByteBuffer b(one2, 2);
  EXPECT_EQ(b.compareBytes(one23, 3), -1);
  EXPECT_EQ(b.compareBytes(one, 1), 1);
  EXPECT_EQ(b.compareBytes(one2, 2), 0);
  EXPECT_EQ(b.compareBytes(nullptr, 2), 1);
  EXPECT_EQ(b.compareBuffer(nullptr), -1);
  EXPECT_FALSE(b.equalsBuffer(nullptr));
  EXPECT_EQ(b.hash(), 65589u);
  const uint8_t high[] = {0x80};
  EXPECT_EQ(ByteBuffer(high, 1).hash(), 0xffffff80u);
  EXPECT_EQ(ByteBuffer().hash(), 0u);
}

// A view may shrink and grow back, up to the ten bytes it was made with. Growing from 4 to 10 must
// not zero-fill as an owned buffer does, because the bytes belong to someone else.
TEST(ByteBufferTest, ViewsStayWithinTheirBytes) {
  uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ByteBuffer view(bytes, 10, ByteBuffer::kView);
  EXPECT_FALSE(view.setLength(11));
  EXPECT_TRUE(view.setLength(4));
  EXPECT_TRUE(view.setLength(10));
  EXPECT_EQ(view.data(), bytes);
  EXPECT_EQ(bytes[9], 10);  // a view never writes the bytes it shows
  EXPECT_FALSE(view.appendBytes("x", 1));
  EXPECT_FALSE(view.init(bytes, 2, 0));
  ByteBuffer bad;
  EXPECT_FALSE(bad.init(nullptr, 3, ByteBuffer::kView));
}

TEST(ByteBufferTest, GrowthZeroFillsAndFailureKeepsTheBuffer) {
  ByteBuffer b;
  ASSERT_TRUE(b.setLength(3));
  EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0, 0, 0}));
  ASSERT_TRUE(b.appendBytes("abc", 3));
  ASSERT_TRUE(b.setLength(1));
  // Byte 3 held the 'a' of the append before the buffer shrank, so growing must clear it.
  ASSERT_TRUE(b.setLength(4));
  EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0, 0, 0, 0}));  // stale bytes are not shown again
  std::vector<uint8_t> big(5000, 7);
  SmallBlockTestHooks::failAfter(0);
  EXPECT_FALSE(b.appendBytes(big.data(), uint32_t(big.size())));
  SmallBlockTestHooks::failAfter(-1);
  EXPECT_EQ(b.length(), 4u);
  // 4 + UINT32_MAX wraps to 3 in 32 bits, so an unchecked sum would pass for a short, valid
  // length.
  EXPECT_FALSE(b.appendZeros(UINT32_MAX));
  ASSERT_TRUE(b.appendBuffer(&b));
  EXPECT_EQ(b.length(), 8u);
  ByteBuffer bounded;
  ASSERT_TRUE(bounded.init(nullptr, 4, ByteBuffer::kBounded));
  EXPECT_FALSE(bounded.setLength(5));
}

// Bit 0 is the low-order bit of byte 0: keeping 3 of the 10 set bits leaves 0x07, and 0x81 has
// bits 0 and 7 set but not 6. An index equal to the bit count is already out of range.
TEST(BitSetTest, ResizeMasksAndZeroes) {
  BitSet bits(10);
  for (int i = 0; i < 10; ++i) bits.setBit(true, uint64_t(i));
  ASSERT_TRUE(bits.resize(3));
  EXPECT_EQ(bits.bitData()[0], 0x07);
  ASSERT_TRUE(bits.resize(10));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bits.testBit(uint64_t(i)), i < 3) << i;
  EXPECT_FALSE(bits.setBit(true, 10));
  EXPECT_FALSE(bits.testBit(1000));
  const uint8_t bytes[] = {0x81, 0xff};
  ASSERT_TRUE(bits.setFromBytes(bytes, 2));
  EXPECT_EQ(bits.bitCount(), 16u);
  EXPECT_TRUE(bits.testBit(7));
  EXPECT_FALSE(bits.testBit(6));
  EXPECT_FALSE(bits.setFromBytes(nullptr, 1));
  ASSERT_TRUE(bits.resize(0));
  EXPECT_EQ(bits.byteLength(), 0u);
}

// Each byte carries seven bits, highest group first, with the top bit set on all but the last. So
// 128 becomes 0x81 0x00, and 64 bits need ten bytes, the first holding a single bit. A null output
// only measures.
TEST(VluTest, Encodings) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7f}},
      {128, {0x81, 0x00}},
      {16384, {0x81, 0x80, 0x00}},
      {UINT64_MAX, {0x81, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}},
  };
  for (const auto& c : cases) {
    uint8_t out[10];
    const int n = encodeVlu(c.value, out);
    EXPECT_EQ(n, encodeVlu(c.value, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.value;
    // Starts at 1 so that decoding 0 is seen to write its result.
    uint64_t back = 1;
    EXPECT_EQ(decodeVlu(c.bytes.data(), &back, c.bytes.data() + c.bytes.size()), n);
    EXPECT_EQ(back, c.value);
  }
}

// Leading zero groups are accepted and count as consumed. A number that is too big still consumes
// all its bytes, so a reader stays in step, while one that is cut off answers 0 and leaves the
// output alone.
TEST(VluTest, DecodingLimits) {
  const uint8_t padded[] = {0x80, 0x80, 0x01};
  uint64_t v = 0;
  EXPECT_EQ(decodeVlu(padded, &v, padded + 3), 3);
  EXPECT_EQ(v, 1u);
  // Eleven 0xff and a final 0x7f: too big for 64 bits, all ones.
  uint8_t longest[12];
  std::memset(longest, 0xff, 11);
  longest[11] = 0x7f;
  EXPECT_EQ(decodeVlu(longest, &v, longest + 12), 12);
  EXPECT_EQ(v, UINT64_MAX);
  v = 5;
  EXPECT_EQ(decodeVlu64(longest, &v, longest + 11), 0);  // cut before its last byte
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(decodeVlu(nullptr, &v, longest), 0);
  EXPECT_EQ(decodeVlu(longest, &v, longest), 0);
  EXPECT_EQ(decodeVlu(longest, &v, nullptr), 0);

  const uint8_t three[] = {0x03, 0xaa, 0xbb}, two[] = {0x02, 0xaa, 0xbb};
  uint32_t length = 0;
  // A length is accepted only when that many bytes follow it: 3 with two bytes left fails, and 2
  // with two left answers 1, the size of the length field itself.
  EXPECT_EQ(decodeVluLength(three, &length, three + 3), 0);
  EXPECT_EQ(decodeVluLength(two, &length, two + 3), 1);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(decodeVluLength(two, &length, two - 1), 0);
}

TEST(VluTest, DecodersStopAtTheCut) {
  // Hostile bytes cut at every length, each cut a heap block of exactly that
  // size: a read past the end is an ASan fault, and no decoder may consume
  // more than it was given.
  const std::vector<uint8_t> stream{0x81, 0x80, 0x80, 0x05, 0xff, 0xff, 0x03, 0xaa, 0xbb, 0xcc,
                                    0x04, 0x81, 0x48, 0x01, 0x02, 0x00, 0x7f};
  // Decoding starts at every offset of every cut, so the decoders also meet numbers entered in the
  // middle.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    std::vector<uint8_t> bytes(stream.begin(), stream.begin() + ptrdiff_t(cut));
    const uint8_t* start = bytes.data();
    const uint8_t* end = start + cut;
    for (const uint8_t* p = start; p < end; ++p) {
      uint64_t v;
      uint32_t length;
      EXPECT_LE(decodeVlu(p, &v, end), end - p);
      const int n = decodeVluLength(p, &length, end);
      if (n) {
        EXPECT_LE(size_t(n) + length, size_t(end - p));
      }
    }
    OptionListReader reader(start, end);
    OptionView o;
    while (reader.next(o) == OptionListReader::kOption) EXPECT_LE(o.value + o.length, end);
    EXPECT_LE(reader.position(), end);
  }
}

// The length in front counts the type's own bytes: type 0x15 with three value bytes gives 4. Type
// 200 is 0x81 0x48, so even an empty value gives 2.
TEST(OptionTest, AppendingOptions) {
  struct Case {
    uint64_t type;
    std::vector<uint8_t> value;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0x15, {1, 2, 3}, {0x04, 0x15, 1, 2, 3}},
      {3, {9, 8}, {0x03, 0x03, 9, 8}},
      {200, {}, {0x02, 0x81, 0x48}},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_TRUE(appendOption(c.type, c.value.data(), uint32_t(c.value.size()), &b));
    EXPECT_EQ(bytesOf(b), c.bytes);
  }
  ByteBuffer b;
  b.appendBytes("\x09", 1);
  SmallBlockTestHooks::failAfter(0);  // length and type fit, the value cannot
  std::vector<uint8_t> value(3000, 1);
  EXPECT_FALSE(appendOption(7, value.data(), uint32_t(value.size()), &b));
  SmallBlockTestHooks::failAfter(-1);
  // The failed append must take back the length and type too, since a half-written option would
  // spoil the list.
  EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0x09}));
  EXPECT_FALSE(appendOption(1, nullptr, 0, nullptr));
}

// A zero length is the marker that ends a list. The reader stops just behind it, so the 0x05 stays
// unread for whatever parses on from there.
TEST(OptionTest, ReadingLists) {
  using R = OptionListReader;
  const uint8_t list[] = {0x02, 0x0f, 0x01, 0x00, 0x05};
  R reader(list, list + sizeof list);
  OptionView o;
  ASSERT_EQ(reader.next(o), R::kOption);
  EXPECT_EQ(o.type, 15u);
  EXPECT_EQ(o.length, 1u);
  EXPECT_EQ(o.value[0], 0x01);
  EXPECT_EQ(reader.next(o), R::kMarker);
  EXPECT_EQ(reader.position(), list + 4);
  EXPECT_EQ(reader.next(o), R::kMarker);  // stays ended

  struct Case {
    std::vector<uint8_t> bytes;
    R::Step last;
    int options;
  } cases[] = {
      {{0x02, 0x0f, 0x01}, R::kEnd, 1},               // no marker: complete
      {{0x05, 0x0f, 0x01}, R::kMalformed, 0},         // length past the end
      {{0x01, 0x81}, R::kMalformed, 0},               // type does not fit
      {{}, R::kEnd, 0},
      {{0x02, 0x01, 0xaa, 0x01, 0x02, 0x00}, R::kMarker, 2},
  };
  // The last case counts two options: type 1 with the value 0xaa, then type 2 with no value.
  for (const auto& c : cases) {
    R r(c.bytes.data(), c.bytes.data() + c.bytes.size());
    int n = 0;
    R::Step s;
    while ((s = r.next(o)) == R::kOption) ++n;
    EXPECT_EQ(s, c.last);
    EXPECT_EQ(n, c.options);
  }
}

}  // namespace
}  // namespace tq::rtmfp
