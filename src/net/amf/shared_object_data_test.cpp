// Shared-object data bodies and change events of script-2 data objects:
// their bytes, the state bytes both ways, references back to the data
// object, and refusal of every damaged body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/amf/amf_test_host.h"
#include "net/amf/shared_object_data.h"

namespace tq::amf {
namespace {

using namespace tq::script2;
using Bytes = std::vector<uint8_t>;

class SharedObjectBodyTest : public testing::AmfTest {
 protected:
  Bytes body(const Script2Value& data, bool local, bool* any = nullptr) {
    AmfSerializer s(rt(), amfHost, false);
    bool wrote = writeSharedObjectData(s, data, 0, local, true);
    if (any) *any = wrote;
    return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
  }
  Bytes events(const Script2Value& data) {
    AmfSerializer s(rt(), amfHost, false);
    writeChangedMembers(s, data, true);
    return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
  }
  SharedObjectDataRead load(const Bytes& b, const Script2Value& into, bool local) {
    AmfSerializer s(b.data(), uint32_t(b.size()), rt(), amfHost, false);
    return readSharedObjectData(s, into, int32_t(b.size()), local, true);
  }
  Script2Member* at(const Script2Value& o, const char* n) { return o.object()->findMemberCurrent(name(n)); }
};

TEST_F(SharedObjectBodyTest, BodyBytesAndStateBytes) {
  Script2Value data = newObject();
  data.object()->setMember(name("a"), num(1));
  EXPECT_EQ(body(data, true), (Bytes{0, 0, 0, 0, 0, 1, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00}));
  // A remote object's copy keeps the flags; reading back, a member sent and
  // not confirmed (2) becomes changed (1) and asks for a sync.
  data.object()->setSyncState(at(data, "a"), kFlagSent);
  Bytes remote = body(data, false);
  EXPECT_EQ(remote.back(), kFlagSent);
  Script2Value back = newObject();
  SharedObjectDataRead r = load(remote, back, false);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.needsSync);
  ASSERT_NE(at(back, "a"), nullptr);
  EXPECT_EQ(at(back, "a")->syncState(), kFlagChanged);
  remote.back() = kFlagChanged;
  EXPECT_TRUE(load(remote, newObject(), false).needsSync);
  EXPECT_FALSE(load(remote, newObject(), true).needsSync);
  // Not an object: nothing written.
  bool any = true;
  EXPECT_TRUE(body(num(3), true, &any).empty());
  EXPECT_FALSE(any);
}

TEST_F(SharedObjectBodyTest, SelfReferenceIsTheDataObject) {
  Script2Value data = newObject();
  data.object()->setMember(name("self"), data);
  Bytes b = body(data, true);
  EXPECT_EQ(b, (Bytes{0, 0, 0, 0, 0, 4, 's', 'e', 'l', 'f', 0x07, 0, 0, 0x00}));
  Script2Value back = newObject();
  ASSERT_TRUE(load(b, back, true).ok);
  ASSERT_NE(at(back, "self"), nullptr);
  EXPECT_EQ(Script2Value::fromWord(at(back, "self")->value.word()).object(), back.object());
  data.object()->deleteMember(name("self"));  // no cycle left behind
}

TEST_F(SharedObjectBodyTest, EveryCutOfABodyIsRefused) {
  Script2Value data = newObject();
  data.object()->setMember(name("a"), num(1));
  data.object()->setMember(name("s"), str("text"));
  Script2Value inner = newObject();
  inner.object()->setMember(name("x"), num(2));
  data.object()->setMember(name("o"), inner);
  Bytes b = body(data, true);
  ASSERT_TRUE(load(b, newObject(), true).ok);
  // A body has no terminator: a cut between members is a shorter good body
  // (the file record's length catches that); every other cut is refused.
  int accepted = 0;
  for (size_t cut = 0; cut < b.size(); ++cut)
    accepted += load(Bytes(b.begin(), b.begin() + long(cut)), newObject(), true).ok;
  EXPECT_EQ(accepted, 3);  // after the encoding, after "a", after "s"
  // A member where the object end belongs, and bytes past the limit.
  EXPECT_FALSE(load(Bytes{0, 0, 0, 0, 0, 0, 0x09, 0}, newObject(), true).ok);
  {
    AmfSerializer s(b.data(), uint32_t(b.size()), rt(), amfHost, false);
    EXPECT_FALSE(readSharedObjectData(s, newObject(), int32_t(b.size()) - 3, true, true).ok);
  }
}

TEST_F(SharedObjectBodyTest, ChangeEvents) {
  Script2Value data = newObject();
  data.object()->setMember(name("a"), num(1));
  data.object()->setMember(name("gone"), Script2Value(), kAttrDontEnum);  // deleted, to send
  data.object()->setMember(name("quiet"), num(5));                        // unchanged
  data.object()->setMember(name("sent"), num(6));
  data.object()->setSyncState(at(data, "a"), kFlagChanged);
  data.object()->setSyncState(at(data, "gone"), kFlagChanged);
  data.object()->setSyncState(at(data, "sent"), kFlagSent);
  EXPECT_EQ(events(data), (Bytes{3, 0, 0, 0, 12, 0, 1, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,  //
                                 10, 0, 0, 0, 6, 0, 4, 'g', 'o', 'n', 'e'}));
  EXPECT_EQ(at(data, "a")->syncState(), kFlagSent);
  EXPECT_TRUE(events(data).empty());  // nothing until changed again
  // A 70,000-byte string: the length covers name, marker, u32 length, text.
  std::string big(70000, 'z');
  Script2Value d2 = newObject();
  d2.object()->setMember(name("big"), str(big.c_str()));
  d2.object()->setSyncState(at(d2, "big"), kFlagChanged);
  Bytes e = events(d2);
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(loadU32BE(e.data() + 1), 70007u + 3u);
  EXPECT_EQ(e.size(), 5u + 70010u);
}

}  // namespace
}  // namespace tq::amf
