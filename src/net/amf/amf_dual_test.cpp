// The AMF0 encoder/decoder of script-3 values over a serializer's stream and
// the dual-mode serializers: bytes, round trips in both object encodings,
// containment of encoding errors, the handle's choice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/amf/amf0_values.h"
#include "net/amf/amf_dual.h"
#include "net/amf/amf_test_host.h"
#include "net/amf/shared_object_data.h"
#include "net/amf/shared_object_body_codec.h"
#include "script2/objects/object.h"
#include "script2/objects/test_host.h"
#include "vm/builtins/array/test_support.h"

namespace tq::amf {
namespace {

using namespace tq::script2;
using Bytes = std::vector<uint8_t>;

class DualTest : public ::testing::Test, public tq::testing::ArrayWorld {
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
  Script2Runtime& rt() { return *runtime_; }
  ScriptObject* newObject() {
    ClassClosure* oc = top()->objectClass();
    return ScriptObject::create(oc->instanceVTable(), oc->prototype());
  }
  static ScriptObject* obj(Atom a) { return atomIsObject(a) ? static_cast<ScriptObject*>(atomPointer(a)) : nullptr; }
  Script2Value wrapper(Atom v) {
    Script2Value w = Script2Value::fromObject(rt(), Script2Object::create(rt(), 4, kObjectScript3Wrapper));
    w.object()->setAs3Peer(v);
    return w;
  }
  Atom prop(Atom o, const char* n) { return obj(o) ? obj(o)->getAtomProperty(str(n)) : kUndefinedAtom; }
  static Atom unwrap(const Script2Value& v) {
    Script2Object* o = v.object();
    if (!o || o->kind() != kObjectScript3Wrapper || !o->extras()) return kUndefinedAtom;
    return Atom(o->extras()->as3Peer);
  }
  // One script-3 value through a dual writer of the given encoding.
  Bytes written(Atom v, int32_t encoding, bool* error = nullptr) {
    AmfDualWriter w(rt(), amfHost_, top(), newObject(), encoding, false);
    Script2Value wrapped = wrapper(v);
    w.serialize(wrapped, true);
    if (error) *error = w.stream().error();
    return {w.stream().buffer(), w.stream().buffer() + w.stream().position()};
  }
  Script2Value readBack(const Bytes& b, bool* error = nullptr) {
    AmfDualReader r(b.data(), uint32_t(b.size()), rt(), amfHost_, top(), newObject(), false);
    Script2Value v;
    r.serialize(v, true);
    if (error) *error = r.stream().error();
    return v;
  }

  std::unique_ptr<script2::testing::TestHost> host_;
  std::unique_ptr<Script2Runtime> runtime_;
  testing::TestAmfHost amfHost_;
};

TEST_F(DualTest, Amf0BytesOfScript3Values) {
  struct Case {
    Atom value;
    Bytes bytes;
  };
  ScriptObject* o = newObject();
  o->setAtomProperty(str("a"), i(1));
  const Case cases[] = {
      {kTrueAtom, {0x01, 0x01}},
      {i(5), {0x00, 0x40, 0x14, 0, 0, 0, 0, 0, 0}},
      {kNullObjectAtom, {0x05}},
      {kUndefinedAtom, {0x06}},
      {o->toAtom(), {0x03, 0, 1, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}},
  };
  for (const Case& k : cases) {
    AmfStream out;
    Amf0ValueWriter w(top(), out);
    w.writeValueAmf0(k.value);
    EXPECT_EQ(Bytes(out.buffer(), out.buffer() + out.position()), k.bytes) << text(k.value);
  }
  // 65,535 bytes keep the short string form; 65,536 take the long one.
  for (uint32_t n : {65535u, 65536u}) {
    std::string s(n, 'x');
    AmfStream out;
    Amf0ValueWriter w(top(), out);
    w.writeValueAmf0(str(s.c_str()));
    EXPECT_EQ(out.buffer()[0], n < 65536 ? 0x02 : 0x0C);
    EXPECT_EQ(uint32_t(out.position()), n + (n < 65536 ? 3 : 5));
  }
  // With strict arrays allowed a dense array is strict; without, ECMA.
  Atom list = arr({i(1), i(2)})->toAtom();
  for (bool strict : {true, false}) {
    AmfStream out;
    Amf0ValueWriter w(top(), out, strict);
    w.writeValueAmf0(list);
    EXPECT_EQ(out.buffer()[0], strict ? 0x0A : 0x08);
  }
}

// Names and texts go out as UTF-8 whatever their width: ASCII 8-bit text is
// copied as it stands, anything else converted, with the high unit at
// either end of an eight-unit step. The u16 length counts UTF-8 bytes, so
// a Latin-1 name of fewer than 65,536 units can still be too long.
TEST_F(DualTest, Amf0NamesAndTextsAreUtf8WhateverTheirWidth) {
  auto bytesOf = [&](Atom v) {
    AmfStream out;
    Amf0ValueWriter w(top(), out);
    w.writeValueAmf0(v);
    return Bytes(out.buffer(), out.buffer() + out.position());
  };
  auto utf8 = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  auto member = [&](const Bytes& name) {  // {name: 1}
    Bytes b = {0x03, uint8_t(name.size() >> 8), uint8_t(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    for (uint8_t x : {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}) b.push_back(x);
    return b;
  };
  auto text = [](uint8_t marker, const Bytes& t) {
    Bytes b = {marker, uint8_t(t.size() >> 8), uint8_t(t.size())};
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  String* wide = core()->newStringUTF16(u"a\u4E2D");
  ASSERT_FALSE(wide->is8Bit());
  for (const char* latin : {"abcdefgh", "abcdefgh\xC3\xA9", "\xC3\xA9" "abcdefgh", "abcdefg\xC3\xA9" "x"}) {
    String* name = core()->internString(core()->newStringUTF8(latin));
    ASSERT_TRUE(name->is8Bit()) << latin;
    ScriptObject* o = newObject();
    o->setAtomProperty(name->toAtom(), i(1));
    EXPECT_EQ(bytesOf(o->toAtom()), member(utf8(latin))) << latin;
    EXPECT_EQ(bytesOf(name->toAtom()), text(0x02, utf8(latin))) << latin;
  }
  ScriptObject* o = newObject();
  o->setAtomProperty(core()->internString(wide)->toAtom(), i(1));
  EXPECT_EQ(bytesOf(o->toAtom()), member({'a', 0xE4, 0xB8, 0xAD}));
  EXPECT_EQ(bytesOf(wide->toAtom()), text(0x02, {'a', 0xE4, 0xB8, 0xAD}));
  // 40,000 units of U+00E9: 80,000 bytes of UTF-8.
  std::string e;
  for (int k = 0; k < 40000; ++k) e += "\xC3\xA9";
  String* longLatin = core()->newStringUTF8(e.c_str());
  ASSERT_TRUE(longLatin->is8Bit());
  Bytes longText = bytesOf(longLatin->toAtom());
  ASSERT_EQ(longText.size(), 5u + 80000u);
  EXPECT_EQ(Bytes(longText.begin(), longText.begin() + 7), Bytes({0x0C, 0, 0x01, 0x38, 0x80, 0xC3, 0xA9}));
  ScriptObject* named = newObject();
  named->setAtomProperty(core()->internString(longLatin)->toAtom(), i(1));
  bool error = false;
  written(named->toAtom(), 0, &error);
  EXPECT_TRUE(error);
  // 65,535 ASCII units are the longest name that fits.
  ScriptObject* fits = newObject();
  fits->setAtomProperty(str(std::string(65535, 'n').c_str()), i(1));
  Bytes fitting = bytesOf(fits->toAtom());
  EXPECT_EQ(fitting.size(), 1u + 2 + 65535 + 9 + 3);
}

TEST_F(DualTest, Amf0ReaderRefusesDamagedInputAndDropsByteOrderMark) {
  auto readOne = [&](const Bytes& b) {
    AmfStream in(b.data(), uint32_t(b.size()));
    AmfStreamInput source(top(), in);
    Amf0ValueReader r(top(), source);
    return r.readValueAmf0();
  };
  EXPECT_EQ(text(readOne({0x02, 0, 5, 0xEF, 0xBB, 0xBF, 'h', 'i'})), "hi");
  // A reference to the index about to be read, data ending early, a
  // strict array claiming more elements than bytes, an unknown marker.
  EXPECT_EQ(raised([&] { readOne({0x03, 0, 1, 'a', 0x07, 0, 1, 0, 0, 0x09}); }).first, 2006);
  EXPECT_EQ(raised([&] { readOne({0x02, 0, 9, 'x'}); }).first, 2030);
  EXPECT_EQ(raised([&] { readOne({0x00, 0x3F}); }).first, 2030);
  EXPECT_EQ(raised([&] { readOne({0x0A, 0xFF, 0xFF, 0xFF, 0xFF}); }).first, 2006);
  EXPECT_EQ(raised([&] { readOne({0x12}); }).first, 2006);
  // The end marker where a named member's value should be: only the empty
  // name ends an object.
  EXPECT_EQ(raised([&] { readOne({0x03, 0, 1, 'a', 0x09}); }).first, 2006);
  // Every cut of a good object is refused, never read as something else.
  Bytes good{0x03, 0, 1, 'a', 0x02, 0, 1, 'x', 0, 1, 's', 0x07, 0, 0, 0, 0, 0x09};
  Atom whole = readOne(good);
  EXPECT_EQ(prop(whole, "s"), whole);
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_NE(raised([&] { readOne(Bytes(good.begin(), good.begin() + long(cut))); }).first, 0) << cut;
}

// A reference may name an object nothing else holds any more: here the
// object first read as "a" ({id: "x"}, index 1), replaced by null when "a"
// comes again, then 600 empty objects under "t" (enough new objects to fill
// a block of the zero-count table and make it reap), then "b", a reference
// to index 1. The reader's table keeps the object through the reap.
TEST_F(DualTest, Amf0ReferenceToAnObjectReplacedInItsParentSurvivesAReap) {
  Bytes b{0x03};
  auto name = [&](char c) { b.insert(b.end(), {0, 1, uint8_t(c)}); };
  name('a');
  b.insert(b.end(), {0x03, 0, 2, 'i', 'd', 0x02, 0, 1, 'x', 0, 0, 0x09});
  name('a');
  b.push_back(0x05);
  for (int k = 0; k < 600; ++k) {
    name('t');
    b.insert(b.end(), {0x03, 0, 0, 0x09});
  }
  name('b');
  b.insert(b.end(), {0x07, 0, 1});
  b.insert(b.end(), {0, 0, 0x09});
  AmfStream in(b.data(), uint32_t(b.size()));
  AmfStreamInput source(top(), in);
  Amf0ValueReader r(top(), source);
  const uint64_t reapedBefore = core()->collector()->zct().reapedObjects();
  Atom whole = r.readValueAmf0();
  EXPECT_GT(core()->collector()->zct().reapedObjects(), reapedBefore) << "no reap ran while reading";
  Atom referenced = prop(whole, "b");
  ASSERT_TRUE(atomIsObject(referenced) && !atomIsNull(referenced));
  EXPECT_EQ(text(prop(referenced, "id")), "x");
}

// The owner's encoding picks the form: AMF3 after 0x11, or plain AMF0.
TEST_F(DualTest, OwnerEncodingPicksTheFormAndRoundTripsGraphs) {
  ScriptObject* o = newObject();
  o->setAtomProperty(str("a"), i(1));
  EXPECT_EQ(written(o->toAtom(), 0), (Bytes{0x03, 0, 1, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09}));
  Bytes amf3 = written(o->toAtom(), 3);
  ASSERT_GE(amf3.size(), 2u);
  EXPECT_EQ(amf3[0], 0x11);
  EXPECT_EQ(amf3[1], 0x0A);  // an AMF3 object
  // Reading 11 04 05 gives a wrapper of the integer 5 whatever the owner.
  EXPECT_EQ(unwrap(readBack({0x11, 0x04, 0x05})), i(5));
  // A cyclic graph with a shared member, both encodings.
  ScriptObject* shared = newObject();
  shared->setAtomProperty(str("n"), str("s"));
  ScriptObject* root = newObject();
  root->setAtomProperty(str("self"), root->toAtom());
  root->setAtomProperty(str("x"), shared->toAtom());
  root->setAtomProperty(str("y"), shared->toAtom());
  for (int32_t encoding : {0, 3}) {
    bool werr = true, rerr = true;
    Bytes b = written(root->toAtom(), encoding, &werr);
    EXPECT_FALSE(werr);
    // AMF0 bodies are script-2 values to the serializer's own part, so a
    // script-3 reader takes them through its script-3 entry.
    AmfDualReader r(b.data(), uint32_t(b.size()), rt(), amfHost_, top(), newObject(), false);
    Atom back = r.readScript3Value();
    rerr = r.stream().error() || r.stream().remaining() != 0;
    EXPECT_FALSE(rerr) << encoding;
    ASSERT_NE(obj(back), nullptr) << encoding;
    EXPECT_NE(back, root->toAtom());
    EXPECT_EQ(prop(back, "self"), back) << encoding;
    EXPECT_EQ(prop(back, "x"), prop(back, "y")) << encoding;
    EXPECT_EQ(text(prop(prop(back, "x"), "n")), "s");
  }
}

// An encoding error marks the stream, so the caller drops the message;
// nothing after the error is written as if the value were whole.
TEST_F(DualTest, EncodingErrorsMarkTheStream) {
  std::string longName(65536, 'n');
  ScriptObject* o = newObject();
  o->setAtomProperty(str(longName.c_str()), i(1));
  for (int32_t encoding : {0}) {
    bool error = false;
    written(o->toAtom(), encoding, &error);
    EXPECT_TRUE(error);
  }
  // Nesting past the bound is an error too, not a truncated object.
  ScriptObject* deep = newObject();
  ScriptObject* at = deep;
  for (int k = 0; k < 1100; ++k) {
    ScriptObject* next = newObject();
    at->setAtomProperty(str("n"), next->toAtom());
    at = next;
  }
  bool error = false;
  written(deep->toAtom(), 0, &error);
  EXPECT_TRUE(error);
  // A damaged AMF3 value read marks the stream and gives undefined.
  bool rerr = false;
  Script2Value v = readBack({0x11, 0x06, 0x7F}, &rerr);
  EXPECT_TRUE(rerr);
  EXPECT_EQ(unwrap(v), kUndefinedAtom);
}

TEST_F(DualTest, HandleChoosesByOwner) {
  {
    AmfSerializerHandle plain(rt(), amfHost_, top(), nullptr, false);
    EXPECT_EQ(plain.dualWriter(), nullptr);
    ASSERT_NE(plain.serializer(), nullptr);
    Script2Value w = wrapper(i(1));
    plain.serializer()->serialize(w, true);
    EXPECT_TRUE(plain.serializer()->stream().error());  // no script-3 part
  }
  {
    AmfSerializerHandle dual(rt(), amfHost_, top(), newObject(), false);
    ASSERT_NE(dual.dualWriter(), nullptr);
    EXPECT_EQ(dual.dualWriter()->objectEncoding(), 3);  // not a network or storage owner
    EXPECT_EQ(ownerObjectEncoding(top(), newObject()), 3);
  }
  Bytes b{0x11, 0x04, 0x05};
  AmfSerializerHandle reading(b.data(), uint32_t(b.size()), rt(), amfHost_, top(), newObject(), false);
  ASSERT_NE(reading.dualReader(), nullptr);
  Script2Value v;
  reading.serializer()->serialize(v, true);
  EXPECT_EQ(unwrap(v), i(5));
}

// A tracker over names held on the stack (interned, so alive).
class StackTracker final : public PropertyTracker {
 public:
  String* names[4] = {};
  uint8_t flags[4] = {};
  uint32_t count = 0;
  uint32_t size() override { return count; }
  String* nameAt(uint32_t i) override { return names[i]; }
  uint8_t flagsAt(uint32_t i) override { return flags[i]; }
  void setFlagsAt(uint32_t i, uint8_t f) override { flags[i] = f; }
};

// Script-3 data bodies in both encodings: shared and cyclic members come
// back shared and cyclic; every cut is refused.
TEST_F(DualTest, Script3DataBodiesRoundTripInBothEncodings) {
  ScriptObject* shared = newObject();
  shared->setAtomProperty(str("n"), i(7));
  shared->setAtomProperty(str("loop"), shared->toAtom());
  // AMF0 carries a member named "" (00 00, then its value: the end is the
  // end marker where a value would be); AMF3 has no form for it.
  shared->setAtomProperty(str(""), str("blank"));
  ScriptObject* data = newObject();
  data->setAtomProperty(str("x"), shared->toAtom());
  data->setAtomProperty(str("y"), shared->toAtom());
  data->setAtomProperty(str("t"), str("text"));
  for (int32_t encoding : {0, 3}) {
    AmfDualWriter w(rt(), amfHost_, top(), newObject(), encoding, false);
    ASSERT_TRUE(writeSharedObjectDataScript3(w, data, true, nullptr));
    Bytes b(w.stream().buffer(), w.stream().buffer() + w.stream().position());
    EXPECT_EQ(b[3], uint8_t(encoding));
    ScriptObject* back = newObject();
    {
      AmfDualReader r(b.data(), uint32_t(b.size()), rt(), amfHost_, top(), newObject(), false);
      SharedObjectDataRead got = readSharedObjectDataScript3(r, back, int32_t(b.size()), true);
      ASSERT_TRUE(got.ok) << encoding;
      EXPECT_EQ(got.objectEncoding, uint32_t(encoding));
    }
    Atom x = prop(back->toAtom(), "x");
    EXPECT_EQ(x, prop(back->toAtom(), "y")) << encoding;  // one object, as written
    EXPECT_EQ(prop(x, "loop"), x) << encoding;
    EXPECT_EQ(prop(x, "n"), i(7));
    EXPECT_EQ(text(prop(x, "")), encoding == 0 ? "blank" : "undefined") << encoding;
    EXPECT_EQ(text(prop(back->toAtom(), "t")), "text");
    // Only the cuts between members (shorter good bodies) are accepted.
    int accepted = 0;
    for (size_t cut = 0; cut < b.size(); ++cut) {
      AmfDualReader r(b.data(), uint32_t(cut), rt(), amfHost_, top(), newObject(), false);
      accepted += readSharedObjectDataScript3(r, newObject(), int32_t(cut), true).ok;
    }
    EXPECT_EQ(accepted, 3) << encoding;
  }
  shared->setAtomProperty(str("loop"), kUndefinedAtom);
}

TEST_F(DualTest, Script3ChangeEventsFollowTheTracker) {
  ScriptObject* data = newObject();
  data->setAtomProperty(str("a"), i(1));
  StackTracker t;
  t.names[0] = name("a");
  t.flags[0] = kFlagChanged;
  t.names[1] = name("gone");  // not in data: a remove request
  t.flags[1] = kFlagChanged;
  t.names[2] = name("waiting");
  t.flags[2] = kFlagSent;
  t.count = 3;
  for (int32_t encoding : {0, 3}) {
    AmfDualWriter w(rt(), amfHost_, top(), newObject(), encoding, false);
    t.flags[0] = t.flags[1] = kFlagChanged;
    ASSERT_TRUE(writeChangedMembersScript3(w, data, t));
    Bytes b(w.stream().buffer(), w.stream().buffer() + w.stream().position());
    Bytes value = encoding == 0 ? Bytes{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0} : Bytes{0x11, 0x04, 0x01};
    Bytes expect{3, 0, 0, 0, uint8_t(3 + value.size()), 0, 1, 'a'};
    expect.insert(expect.end(), value.begin(), value.end());
    expect.insert(expect.end(), {10, 0, 0, 0, 6, 0, 4, 'g', 'o', 'n', 'e'});
    EXPECT_EQ(b, expect) << encoding;
    EXPECT_EQ(t.flags[0], kFlagSent);
    EXPECT_EQ(t.flags[2], kFlagSent);
    AmfDualWriter again(rt(), amfHost_, top(), newObject(), encoding, false);
    EXPECT_FALSE(writeChangedMembersScript3(again, data, t));
  }
}

// The body codec: one table per body (shared and cyclic values stay so),
// bodies of the earlier per-member writer still read, anything else is
// refused whole and leaves the data empty.
TEST_F(DualTest, BodyCodecReadsCurrentAndOlderBodiesAndRefusesTheRest) {
  AmfSharedObjectBodyCodec codec(rt());
  ScriptObject* shared = newObject();
  shared->setAtomProperty(str("loop"), shared->toAtom());
  // AMF0 carries a member named "" (00 00, then its value: the end is the
  // end marker where a value would be); AMF3 has no form for it.
  shared->setAtomProperty(str(""), str("blank"));
  ScriptObject* data = newObject();
  data->setAtomProperty(str("x"), shared->toAtom());
  data->setAtomProperty(str("y"), shared->toAtom());
  for (uint32_t encoding : {0u, 3u}) {
    std::string body, error;
    bool any = false;
    ASSERT_TRUE(codec.encode(top(), newObject(), data, encoding, body, &any, &error));
    EXPECT_TRUE(any);
    ScriptObject* back = newObject();
    uint32_t got = 9;
    ASSERT_TRUE(codec.decode(top(), newObject(), body, back, &got, &error)) << error;
    EXPECT_EQ(got, encoding);
    Atom x = prop(back->toAtom(), "x");
    EXPECT_EQ(x, prop(back->toAtom(), "y"));
    EXPECT_EQ(prop(x, "loop"), x);
  }
  shared->setAtomProperty(str("loop"), kUndefinedAtom);
  std::string empty, error;
  bool any = true;
  ASSERT_TRUE(codec.encode(top(), newObject(), newObject(), 3, empty, &any, &error));
  EXPECT_EQ(empty, std::string("\0\0\0\3", 4));
  EXPECT_FALSE(any);

  // What the earlier writer stored for {count: 1, name: "progress", o: {a:
  // "x"}}: encoding 3 with AMF3 names and no switch marker; encoding 0
  // member by member.
  const std::string older3("\0\0\0\3"
                           "\x0B" "count" "\x04\x01" "\0"
                           "\x09" "name" "\x06\x11" "progress" "\0"
                           "\x03" "o" "\x0A\x0B\x01\x03" "a" "\x06\x03" "x" "\x01" "\0",
                           4 + 9 + 16 + 12);
  const std::string older0("\0\0\0\0"
                           "\0\5count\0\x3F\xF0\0\0\0\0\0\0\0"
                           "\0\4name\2\0\x08progress\0"
                           "\0\1o\3\0\1a\2\0\1x\0\0\x09\0",
                           4 + 17 + 18 + 15);
  for (const std::string* older : {&older3, &older0}) {
    ScriptObject* back = newObject();
    uint32_t got = 9;
    ASSERT_TRUE(codec.decode(top(), newObject(), *older, back, &got, &error)) << error;
    EXPECT_EQ(got, uint32_t((*older)[3]));
    Atom count = prop(back->toAtom(), "count");
    EXPECT_EQ(atomIsInteger(count) ? double(atomGetInt(count)) : atomDoubleValue(count), 1.0);
    EXPECT_EQ(text(prop(back->toAtom(), "name")), "progress");
    EXPECT_EQ(text(prop(prop(back->toAtom(), "o"), "a")), "x");
    // Cut anywhere inside a member: refused, nothing left on the data.
    for (size_t cut = 5; cut + 1 < older->size(); ++cut) {
      const bool between = older == &older3 ? (cut == 4 + 9 || cut == 4 + 9 + 16) : (cut == 4 + 17 || cut == 4 + 17 + 18);
      if (between) continue;  // a shorter good body  // between members: a shorter good body
      ScriptObject* into = newObject();
      EXPECT_FALSE(codec.decode(top(), newObject(), older->substr(0, cut), into, &got, &error)) << cut;
      EXPECT_EQ(into->nextNameIndex(0), 0) << cut;
    }
  }
  for (const std::string& bad : {std::string("\0\0\0\1", 4), std::string("\0\0", 2), std::string("\0\0\0\3\x01", 5)})
    EXPECT_FALSE(codec.decode(top(), newObject(), bad, newObject(), nullptr, &error));
}

}  // namespace
}  // namespace tq::amf
