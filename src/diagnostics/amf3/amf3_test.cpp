/*
 * Checks the AMF3 writer against exact byte strings, the reader against written, hand-built and
 * damaged streams, and counted objects against cycles. Tests that touch a stream make their own
 * context, so reference indexes start at 0 and the expected bytes can be worked out by hand. The
 * vector writer empties its object table after each top-level value, while on the read side the
 * tests call `clearObjects` themselves. What `readObject` returns must be released by the test.
 * The lifetime tests rely partly on a leak or address checker to notice a wrong free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/records.h"

namespace tq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Leaves out the terminating zero, because a string on the wire carries its length in front:
// "alpha" is 0x0B (5 * 2 + 1) and then five bytes.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// `w` keeps the address of `ctx` and clears its object table after each value, so `ctx` stands
// first and outlives it.
struct Fixture {
  AMF3Context ctx;
  AMF3VectorWriter w{&ctx};
};

// Integers from -2^28 to 2^28 - 1 take marker 4 and a variable-length form, anything outside
// marker 5 and eight big-endian double bytes. In the short form the high bit of a byte means that
// more follow: 128 is 1 * 128 + 0, so 0x81 0x00. Negative values are cut to 29 bits, which makes
// -1 four bytes of 0xFF.
TEST(Amf3Writer, NumbersTakeIntegerOrDoubleForm) {
  struct Case {
    const char* what;
    void (*write)(AMF3Writer&);
    Bytes expected;
  } cases[] = {
      {"int max29", [](AMF3Writer& w) { w.writeInt(268435455); }, {0x04, 0xBF, 0xFF, 0xFF, 0xFF}},
      {"int -1", [](AMF3Writer& w) { w.writeInt(-1); }, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int 2^28", [](AMF3Writer& w) { w.writeInt(268435456); },
       {0x05, 0x41, 0xB0, 0, 0, 0, 0, 0, 0}},
      {"int below", [](AMF3Writer& w) { w.writeInt(-268435457); },
       {0x05, 0xC1, 0xB0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"int 127", [](AMF3Writer& w) { w.writeInt(127); }, {0x04, 0x7F}},
      {"int 128", [](AMF3Writer& w) { w.writeInt(128); }, {0x04, 0x81, 0x00}},
      {"int 2^14", [](AMF3Writer& w) { w.writeInt(16384); }, {0x04, 0x81, 0x80, 0x00}},
      {"uint 2^28", [](AMF3Writer& w) { w.writeUint(0x10000000); },
       {0x05, 0x41, 0xB0, 0, 0, 0, 0, 0, 0}},
      {"uint64 small", [](AMF3Writer& w) { w.writeUint64(0x0FFFFFFF); }, {0x04, 0xBF, 0xFF, 0xFF, 0xFF}},
      {"int64 -2^28", [](AMF3Writer& w) { w.writeInt64(-268435456); }, {0x04, 0xC0, 0x80, 0x80, 0x00}},
      {"bool", [](AMF3Writer& w) { w.writeBool(true); w.writeBool(false); }, {0x03, 0x02}},
      {"null string", [](AMF3Writer& w) { w.writeString(nullptr); }, {0x01}},
      {"empty string", [](AMF3Writer& w) { w.writeString(""); }, {0x06, 0x01}},
      {"empty bodies", [](AMF3Writer& w) { w.writeStringBody(""); w.writeStringBody(nullptr); }, {0x01, 0x01}},
      {"undefined as null", [](AMF3Writer& w) { w.writeValue(AMF3Value::undefinedValue()); }, {0x01}},
      {"unset as null", [](AMF3Writer& w) { w.writeValue(AMF3Value()); }, {0x01}},
  };
  // A new fixture for each case keeps the tables apart. The string count stays 0 even for the
  // empty string, which is written inline as 0x01 and never takes an index.
  for (const Case& c : cases) {
    Fixture f;
    c.write(f.w);
    EXPECT_EQ(f.w.bytes, c.expected) << c.what;
    EXPECT_EQ(f.ctx.writeRefs.stringCount(), 0) << c.what;
  }
}

TEST(Amf3Writer, ValueRecordsSendTraitsAndNamesOnce) {
  Fixture f;
  TelemetryRecord first(valueDescriptor(), {RecordField::string(".tlm.version"), RecordField::string("3,2")});
  f.w.writeObject(&first);
  // 0x23 is 2 members << 4 plus the two low bits that say the object and its traits are inline,
  // with neither the dynamic nor the externalizable bit set. Class and member names follow as bare
  // bodies, without the 0x06 marker that the values carry.
  Bytes expected = concat({{0x0A, 0x23, 0x0D}, text(".value"), {0x09}, text("name"), {0x0B}, text("value"),
                           {0x06, 0x19}, text(".tlm.version"), {0x06, 0x07}, text("3,2")});
  EXPECT_EQ(f.w.bytes, expected);
  // Only the output is emptied. The context keeps its strings and traits, so the next record names
  // its class with 0x01: inline object, traits reference 0.
  f.w.bytes.clear();
  TelemetryRecord second(valueDescriptor(), {RecordField::string(".tlm.meta"), RecordField::number(0.0)});
  f.w.writeObject(&second);
  EXPECT_EQ(f.w.bytes, concat({{0x0A, 0x01, 0x06, 0x13}, text(".tlm.meta"), {0x05, 0, 0, 0, 0, 0, 0, 0, 0}}));
  f.w.bytes.clear();
  TelemetryRecord third(valueDescriptor(), {RecordField::string(".tlm.version"), RecordField::int32(1)});
  f.w.writeObject(&third);
  // ".value"=0 "name"=1 "value"=2 ".tlm.version"=3: reference U29 6.
  EXPECT_EQ(f.w.bytes, (Bytes{0x0A, 0x01, 0x06, 0x06, 0x04, 0x01}));
  // Counts top-level values only, and clearing `bytes` does not reset it.
  EXPECT_EQ(f.w.completed(), 3);
}

// A name buffer reused for another text (a script's names are copied into
// one) is looked up by what it holds now, not by where it is.
TEST(Amf3Writer, AReusedNameBufferIsReferencedByItsText) {
  Fixture f;
  char name[16];
  const char* texts[] = {"alpha", "beta", "alpha", "beta", "gamma"};
  for (const char* t : texts) {
    // The table also remembers recent texts by address, and here the address stays the same while
    // the text changes. Trusting the address alone would send "beta" as a reference to "alpha".
    std::strcpy(name, t);
    f.w.writeString(name);
  }
  // "alpha"=0 "beta"=1, then references 0 and 1, then "gamma" new.
  EXPECT_EQ(f.w.bytes, concat({{0x06, 0x0B}, text("alpha"), {0x06, 0x09}, text("beta"), {0x06, 0x00, 0x06, 0x02},
                               {0x06, 0x0B}, text("gamma")}));
  EXPECT_EQ(f.ctx.writeRefs.stringCount(), 3);
}

TEST(Amf3Writer, TransientRecordsRepeatWhileObjectsAreReferenced) {
  Fixture f;
  // A dynamic object written twice in one top-level array: a back-reference.
  AMF3Context readCtx;
  auto* shared = new AMF3Array();
  shared->dense.push_back(AMF3Value::integer(7));
  auto* outer = new AMF3Array();
  outer->dense.push_back(AMF3Value::object(amf3kind::kArray, shared));
  outer->dense.push_back(AMF3Value::object(amf3kind::kArray, shared));
  AMF3Value holder = AMF3Value::object(amf3kind::kArray, outer);
  f.w.writeValue(holder);
  // The outer array takes object index 0 and the shared one index 1, so its second appearance is
  // 0x09 0x02: index 1 shifted left, low bit clear for a reference.
  EXPECT_EQ(f.w.bytes, (Bytes{0x09, 0x05, 0x01, 0x09, 0x03, 0x01, 0x04, 0x07, 0x09, 0x02}));

  // Records inside one value: two full copies, each taking an object index.
  f.w.bytes.clear();
  TelemetryRecord rec(rectDescriptor(), {RecordField::int32(1), RecordField::int32(2), RecordField::int32(3),
                                         RecordField::int32(4)});
  TelemetryRecord pair(spanValueDescriptor(), {RecordField::string("a"), RecordField::uint32(1),
                                               RecordField::uint32(2), RecordField::object(&rec)});
  TelemetryRecord top(valueDescriptor(), {RecordField::string("b"), RecordField::object(&pair)});
  f.w.writeObject(&top);
  f.w.writeObject(&top);
  size_t half = f.w.bytes.size();
  EXPECT_GT(half, 20u);
  // `valueComplete` ran after the second write too, so the indexes the nested records took are
  // gone.
  EXPECT_EQ(f.ctx.writeRefs.objectCount(), 0);  // cleared per top-level value
}

// Each library reads what the other writes: the peer here is a decoder that
// knows nothing of our tables, the script runtime's codec is checked in the
// telemetry folder's end-to-end test.
TEST(Amf3Reader, ReadsWhatTheWriterWrites) {
  Fixture f;
  AMF3Value obj;
  {
    auto* d = new AMF3Dictionary();
    d->set(AMF3Value::string("k"), AMF3Value::integer(1));
    auto* iv = new AMF3IntVector();
    // The last item needs 31 bits, more than a 29-bit integer value can hold. Vector items travel
    // as full 32-bit words, so it must come back unchanged.
    iv->items = {1, -2, 0x7FFFFFFF};
    auto* dv = new AMF3DoubleVector();
    dv->items = {1.5};
    auto* ov = new AMF3ObjectVector();
    ov->items.push_back(AMF3Value::string("x"));
    auto* a = new AMF3Array();
    a->associative.emplace_back("assoc", AMF3Value::number(2.5));
    a->dense.push_back(AMF3Value::object(amf3kind::kDictionary, d));
    a->dense.push_back(AMF3Value::object(amf3kind::kIntVector, iv));
    a->dense.push_back(AMF3Value::object(amf3kind::kDoubleVector, dv));
    a->dense.push_back(AMF3Value::object(amf3kind::kObjectVector, ov));
    a->dense.push_back(AMF3Value::object(amf3kind::kDate, new AMF3Date(12345.0)));
    a->dense.push_back(AMF3Value::object(amf3kind::kXml, new AMF3Xml("<a/>", false)));
    a->dense.push_back(AMF3Value::object(amf3kind::kByteArray, new AMF3ByteArray(Bytes{1, 2, 3})));
    a->dense.push_back(AMF3Value::string("tail"));
    // The repeated text goes out as a string reference, so reading element 8 back also checks the
    // reader's string table.
    a->dense.push_back(AMF3Value::string("tail"));
    obj = AMF3Value::object(amf3kind::kArray, a);
  }
  f.w.writeValue(obj);
  // A separate context for reading, so references can be resolved only from what the stream itself
  // carried.
  AMF3Context rc;
  AMF3SpanReader r(&rc, f.w.bytes.data(), f.w.bytes.size());
  AMF3Value back;
  ASSERT_TRUE(r.readValue(&back));
  EXPECT_EQ(r.available(), 0u);
  auto* a = back.as<AMF3Array>();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->dense.size(), 9u);
  EXPECT_EQ(a->associative[0].first, "assoc");
  EXPECT_EQ(a->associative[0].second.asDouble(), 2.5);
  EXPECT_EQ(a->dense[0].as<AMF3Dictionary>()->get(AMF3Value::string("k"))->asInt(), 1);
  EXPECT_EQ(a->dense[1].as<AMF3IntVector>()->items, (std::vector<int32_t>{1, -2, 0x7FFFFFFF}));
  EXPECT_EQ(a->dense[2].as<AMF3DoubleVector>()->items[0], 1.5);
  EXPECT_STREQ(a->dense[3].as<AMF3ObjectVector>()->items[0].asString(), "x");
  EXPECT_EQ(a->dense[4].as<AMF3Date>()->ms, 12345.0);
  EXPECT_EQ(a->dense[5].as<AMF3Xml>()->text, "<a/>");
  EXPECT_EQ(a->dense[6].as<AMF3ByteArray>()->length(), 3u);
  EXPECT_STREQ(a->dense[8].asString(), "tail");
}

TEST(Amf3Reader, RegisteredClassesMakeRecordsOthersDynamicObjects) {
  Fixture f;
  f.ctx.registry.add(&requestDescriptor());
  // {method: ".x", params: [1], id: 3} as .request, then an unknown class.
  Bytes req = concat({{0x0A, 0x33, 0x11}, text(".request"), {0x0D}, text("method"), {0x0D}, text("params"),
                      {0x05}, text("id"), {0x06, 0x05}, text(".x"), {0x09, 0x03, 0x01, 0x04, 0x01, 0x04, 0x03}});
  // 0x1B is one sealed member (1 << 4), the dynamic bit 8 and the two inline bits. After the
  // sealed value 5 come name and value pairs, here b = "c", until the empty name 0x01 ends the
  // object.
  Bytes other = concat({{0x0A, 0x1B, 0x07}, text("Foo"), {0x03}, text("a"), {0x04, 0x05, 0x03}, text("b"),
                        {0x06, 0x03}, text("c"), {0x01}});
  Bytes all = concat({req, other});
  AMF3SpanReader r(&f.ctx, all.data(), all.size());
  AMF3Object* o = nullptr;
  ASSERT_TRUE(r.readObject(&o));
  auto* rr = dynamic_cast<RequestRecord*>(o);
  ASSERT_NE(rr, nullptr);
  EXPECT_EQ(rr->method(), ".x");
  EXPECT_EQ(rr->id(), 3);
  ASSERT_EQ(rr->params()->dense.size(), 1u);
  o->release();
  // Drops the references the reader's list holds and restarts object indexes at 0 for the next
  // top-level value. Strings and traits stay, as they last for the whole context.
  f.ctx.readRefs.clearObjects();
  ASSERT_TRUE(r.readObject(&o));
  auto* dyn = dynamic_cast<AMF3DynamicObject*>(o);
  ASSERT_NE(dyn, nullptr);
  EXPECT_EQ(dyn->sealed("a")->asInt(), 5);
  ASSERT_EQ(dyn->dynamicCount(), 1u);
  EXPECT_EQ(dyn->dynamicAt(0).first, "b");
  o->release();
}

// Malformed means that more bytes could not help; short means that they might. The reference cases
// point into empty tables: 0x0A 0x05 has the object inline but asks for traits 1, and 0x06 0x04
// asks for string 2. In the huge array, 0xBF 0xFF 0xFF 0xFF is 0x0FFFFFFF, a count of 134217727
// with one byte behind it.
TEST(Amf3Reader, ErrorsOnDamagedInput) {
  struct Case {
    const char* what;
    Bytes bytes;
    uint8_t error;
  } cases[] = {
      {"traits ref beyond", {0x0A, 0x05}, AMF3Reader::kMalformed},
      {"object ref beyond", {0x0A, 0x02}, AMF3Reader::kMalformed},
      {"string ref beyond", {0x06, 0x04}, AMF3Reader::kMalformed},
      {"wrong marker", {0x14}, AMF3Reader::kMalformed},
      {"string cut", {0x06, 0x07, 'a'}, AMF3Reader::kShort},
      {"double cut", {0x05, 0x40, 0x00}, AMF3Reader::kShort},
      // Huge counts with almost no bytes behind them wait; nothing is sized.
      {"huge array", {0x09, 0xBF, 0xFF, 0xFF, 0xFF, 0x01}, AMF3Reader::kShort},
      {"huge traits", {0x0A, 0xBF, 0xFF, 0xFF, 0xF3, 0x01}, AMF3Reader::kShort},
      {"huge vector", {0x0F, 0xBF, 0xFF, 0xFF, 0xFF, 0x00}, AMF3Reader::kShort},
      {"huge string", {0x06, 0xBF, 0xFF, 0xFF, 0xFF}, AMF3Reader::kShort},
      {"huge dictionary", {0x11, 0xBF, 0xFF, 0xFF, 0xFF, 0x00}, AMF3Reader::kShort},
  };
  for (const Case& c : cases) {
    AMF3Context ctx;
    AMF3SpanReader r(&ctx, c.bytes.data(), c.bytes.size());
    AMF3Value v;
    bool ok = r.readValue(&v);
    EXPECT_EQ(r.error(), c.error) << c.what;
    if (c.error) {
      EXPECT_FALSE(ok) << c.what;
    }
  }
  // A registered class whose descriptor makes nothing: error 3.
  AMF3Context ctx;
  // This descriptor is known by name but creates no instance for the reader, which must be
  // reported and not replaced by a dynamic object. The two trailing 1 bytes are null values for
  // its members.
  ctx.registry.add(&valueDescriptor());
  Bytes b = concat({{0x0A, 0x23, 0x0D}, text(".value"), {0x09}, text("name"), {0x0B}, text("value"), {1, 1}});
  AMF3SpanReader r(&ctx, b.data(), b.size());
  AMF3Value v;
  EXPECT_FALSE(r.readValue(&v));
  EXPECT_EQ(r.error(), AMF3Reader::kNoInstance);
}

TEST(Amf3Reader, NestingIsBounded) {
  Bytes stream;
  // Three bytes open one level: an array with one dense element and an empty associative part.
  // Seventy levels pass the limit of 64 and fail as malformed although the stream is complete; the
  // sixty below must still be read.
  for (int i = 0; i < 70; ++i) stream.insert(stream.end(), {0x09, 0x03, 0x01});
  stream.push_back(0x01);
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, stream.data(), stream.size());
  AMF3Value v;
  EXPECT_FALSE(r.readValue(&v));
  EXPECT_EQ(r.error(), AMF3Reader::kMalformed);
  Bytes ok;
  for (int i = 0; i < 60; ++i) ok.insert(ok.end(), {0x09, 0x03, 0x01});
  ok.push_back(0x01);
  AMF3Context ctx2;
  AMF3SpanReader r2(&ctx2, ok.data(), ok.size());
  EXPECT_TRUE(r2.readValue(&v));
}

TEST(Amf3Reader, ScalarsByMarker) {
  AMF3Context ctx;
  // Holds the double 3.9, a lone integer marker and then the integer -1. `readBool` takes the lone
  // marker as its own, so the following read starts cleanly at the second 0x04.
  Bytes b{0x05, 0x40, 0x0F, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x04, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
  AMF3SpanReader r(&ctx, b.data(), b.size());
  int32_t i;
  ASSERT_TRUE(r.readInt(&i));
  EXPECT_EQ(i, 3);  // 3.9 truncated
  bool flag;
  EXPECT_FALSE(r.readBool(&flag));
  EXPECT_EQ(r.error(), AMF3Reader::kMalformed);  // the marker is consumed
  // `setError` keeps the first error until it is cleared, so a later one would not show without
  // this.
  r.clearError();
  ASSERT_TRUE(r.readInt(&i));
  EXPECT_EQ(i, -1);
}

TEST(Amf3Reader, CutObjectReadsWholeAfterRollback) {
  Fixture f;
  TelemetryRecord rec(valueDescriptor(), {RecordField::string("n"), RecordField::string("long value text")});
  f.w.writeObject(&rec);
  AMF3Context rc;
  // Tries every proper prefix on one shared context. A string or traits entry left behind by a
  // failed attempt would shift the indexes of the next one, so mark and rollback must bring both
  // tables back to empty each time. The whole stream is then read with that same context.
  for (size_t cut = 1; cut < f.w.bytes.size(); ++cut) {
    AMF3SpanReader r(&rc, f.w.bytes.data(), cut);
    rc.readRefs.mark();
    AMF3Object* o = nullptr;
    EXPECT_FALSE(r.readObject(&o)) << cut;
    EXPECT_EQ(r.error(), AMF3Reader::kShort) << cut;
    rc.readRefs.rollback();
    rc.readRefs.clearObjects();
    EXPECT_EQ(rc.readRefs.stringCount(), 0u);
    EXPECT_EQ(rc.readRefs.traitsCount(), 0u);
  }
  AMF3SpanReader r(&rc, f.w.bytes.data(), f.w.bytes.size());
  AMF3Object* o = nullptr;
  ASSERT_TRUE(r.readObject(&o));
  EXPECT_STREQ(static_cast<AMF3DynamicObject*>(o)->sealed("value")->asString(), "long value text");
  o->release();
}

TEST(Amf3Lifetime, SelfReferenceMakesACycleGroupThatDies) {
  // {self: <the object itself>} of an unregistered dynamic class.
  Bytes b = concat({{0x0A, 0x0B, 0x03}, text("A"), {0x09}, text("self"), {0x0A, 0x00}, {0x01}});
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, b.data(), b.size());
  AMF3Object* o = nullptr;
  ASSERT_TRUE(r.readObject(&o));
  ASSERT_NE(o->cycleGroup(), nullptr);
  auto* dyn = static_cast<AMF3DynamicObject*>(o);
  ASSERT_EQ(dyn->dynamicCount(), 1u);
  EXPECT_EQ(dyn->dynamicAt(0).second.asCounted(), o);
  // Outside references: the reader's list and ours.
  EXPECT_EQ(o->cycleGroup()->count(), 2);
  ctx.readRefs.clearObjects();
  EXPECT_EQ(o->cycleGroup()->count(), 1);
  o->release();  // the group's last outside reference: everything freed (ASan checks)
}

// Members of a group die together: none may reach another already freed
// (ASan checks). The array inside the object refers back to the object.
TEST(Amf3Lifetime, AGroupDiesWithoutMembersTouchingFreedOnes) {
  Bytes b = concat({{0x0A, 0x0B, 0x03}, text("A"), {0x07}, text("arr"), {0x09, 0x03, 0x01, 0x0A, 0x00}, {0x01}});
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, b.data(), b.size());
  AMF3Object* o = nullptr;
  ASSERT_TRUE(r.readObject(&o));
  ASSERT_NE(o->cycleGroup(), nullptr);
  EXPECT_EQ(o->cycleGroup()->size(), 2u);
  ctx.readRefs.clearObjects();
  o->release();
  // The same shape cut short: the rollback frees the group while reading.
  AMF3Context cut;
  // Without the last byte the empty name that ends the dynamic members is missing. The array and
  // its back-reference have been read by then, but the object never finishes.
  AMF3SpanReader r2(&cut, b.data(), b.size() - 1);
  cut.readRefs.mark();
  EXPECT_FALSE(r2.readObject(&o));
  cut.readRefs.rollback();
  cut.readRefs.clearObjects();
}

// A request whose params is a single value (wrapped in a holder array)
// referring back to the request: the holder belongs to the group too, or
// the pair would keep each other alive (LeakSanitizer checks).
TEST(Amf3Lifetime, AHolderArrayJoinsTheGroupOfWhatItRefersTo) {
  // 0x13 is one sealed member with inline traits. The value of params is 0x0A 0x00, an object
  // reference and not an array, so `readArray` wraps it in a holder.
  Bytes b = concat({{0x0A, 0x13, 0x11}, text(".request"), {0x0D}, text("params"), {0x0A, 0x00}});
  AMF3Context ctx;
  ctx.registry.add(&requestDescriptor());
  AMF3SpanReader r(&ctx, b.data(), b.size());
  AMF3Object* o = nullptr;
  ASSERT_TRUE(r.readObject(&o));
  auto* req = dynamic_cast<RequestRecord*>(o);
  ASSERT_NE(req, nullptr);
  ASSERT_NE(req->params(), nullptr);
  EXPECT_EQ(req->params()->cycleGroup(), o->cycleGroup());
  ctx.readRefs.clearObjects();
  o->release();
}

// D1 {k: D2 {ref D1}, v: D3 {ref D2}}: D3 refers to the group's member D2
// after D2 finished, so D3 reaches D1 and must die with the group; read,
// released, nothing stays alive.
TEST(Amf3Lifetime, AReferenceToAFinishedMemberJoinsTheGroup) {
  Bytes b{0x11, 0x03, 0x00,              // D1, one pair
          0x11, 0x03, 0x00, 0x11, 0x00, 0x04, 0x01,  // key D2 {D1: 1}
          0x11, 0x03, 0x00, 0x11, 0x02, 0x04, 0x02};  // value D3 {D2: 2}
  // Compared with a starting value and not with zero, because the counter covers all counted
  // objects in the process.
  int64_t before = AMF3Counted::liveObjects();
  {
    // The inner scope ends `v`, the last outside reference to the group, before the counter is
    // read again.
    AMF3Context ctx;
    AMF3SpanReader r(&ctx, b.data(), b.size());
    AMF3Value v;
    ASSERT_TRUE(r.readValue(&v));
    EXPECT_EQ(r.available(), 0u);
    auto* d1 = v.as<AMF3Dictionary>();
    ASSERT_NE(d1, nullptr);
    ASSERT_NE(d1->cycleGroup(), nullptr);
    EXPECT_EQ(d1->cycleGroup()->size(), 3u);
    ctx.readRefs.clearObjects();
  }
  EXPECT_EQ(AMF3Counted::liveObjects(), before);
}

TEST(Amf3Value, HashAndEquality) {
  EXPECT_TRUE(AMF3Value::undefinedValue() == AMF3Value::null());
  EXPECT_EQ(AMF3Value::null().hash(), AMF3Value::boolean(false).hash());
  // Numbers hash by their printed text, so 12 and "12" collide on purpose of this check; equality
  // still tells them apart by kind. The dictionary below depends on that: key 1 is overwritten,
  // while "1" gets its own entry.
  EXPECT_EQ(AMF3Value::integer(12).hash(), AMF3Value::string("12").hash());
  EXPECT_EQ(amf3TextHash("ab"), static_cast<uint32_t>('b' ^ ('a' << 4)));
  AMF3Dictionary d;
  d.set(AMF3Value::integer(1), AMF3Value::integer(2));
  d.set(AMF3Value::integer(1), AMF3Value::integer(3));
  d.set(AMF3Value::string("1"), AMF3Value::integer(4));
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(d.get(AMF3Value::integer(1))->asInt(), 3);
  // Removal moves the entry for "1" from position 1 to 0, so finding it afterwards proves that the
  // index was rebuilt.
  EXPECT_TRUE(d.remove(AMF3Value::integer(1)));
  EXPECT_EQ(d.get(AMF3Value::string("1"))->asInt(), 4);
}

}  // namespace
}  // namespace tq
