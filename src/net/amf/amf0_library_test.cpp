// The encoders of script-3 values where they meet the builtin library: the
// process's dynamic property writer (ObjectEncoding.dynamicPropertyWriter)
// in AMF0, a Date's zone offset, and the dual serializers' AMF3 rules for
// the oldest content (a Dictionary as an object, no vector or dictionary
// marker read). Over the builtin library, with a block whose Writer class
// runs host code.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "net/amf/amf0_values.h"
#include "net/amf/amf_dual.h"
#include "net/amf/amf_test_host.h"
#include "platform/time/time_zone.h"
#include "script2/objects/object.h"
#include "script2/objects/test_host.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/date/date_core.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/multiname.h"
#include "vm/core/strings/utf8.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq::amf {
namespace {

namespace bw = tq::blockwriter;
using Bytes = std::vector<uint8_t>;

class Amf0LibraryTest : public BuiltinLibraryBlockTest {
 protected:
  void SetUp() override {
    BuiltinLibraryBlockTest::SetUp();
    self = this;
    // Writer implements IDynamicPropertyWriter; its one method is `writes`.
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t obj = p.publicName("Object"), voidT = p.publicName("void");
    uint32_t net = p.ns(bw::NamespaceKind::Package, "glint.net");
    bw::ClassDesc writer(p.publicName("Writer"), w.addMethod({}), w.addMethod({}));
    writer.extends(obj).withFlags(bw::instance_flags::kSealed);
    writer.interfaces.push_back(p.qname(net, "IDynamicPropertyWriter"));
    uint32_t method = w.addMethod(bw::MethodDesc().params({obj, p.qname(net, "IDynamicPropertyOutput")}).returns(voidT));
    writer.instanceTrait(bw::Trait::method(p.publicName("writeDynamicProperties"), method));
    w.addClass(writer);
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    readTestBlock(w.finish());
    standIn(method, [](MethodEnv*, int32_t, Atom* argv) {
      self->writes(argv[1], argv[2]);
      return kUndefinedAtom;
    });
    newClass(0);

    host = std::make_unique<script2::testing::TestHost>();
    runtime = std::make_unique<script2::Script2Runtime>(heap_->c(), host.get());
    host->rt = runtime.get();
    amfHost.rt = runtime.get();
  }
  void TearDown() override {
    date::setZoneOverride(nullptr);
    runtime.reset();
    host.reset();
    self = nullptr;
    BuiltinLibraryBlockTest::TearDown();
  }

  Toplevel* t() { return top(); }
  Atom str(const char* s) { return core_->internStringUTF8(s)->toAtom(); }
  ScriptObject* object() { return t()->objectClass()->constructNoArgsChecked(); }
  void setWriter(Atom writer) {
    auto* enc = static_cast<ObjectEncodingClass*>(t()->builtinClass(ObjectEncodingClass::kClassNumber));
    enc->set_dynamicPropertyWriter(pc::Value::fromWord(writer));
  }
  Atom newWriter() {
    ClassClosure* writer = classes_[0]->get();
    Atom argv[1] = {writer->toAtom()};
    return writer->construct(0, argv);
  }
  void writeThrough(Atom output, const char* name, Atom value) {
    Atom argv[3] = {output, name ? str(name) : kNullStringAtom, value};
    t()->callProperty(output, Multiname(t()->publicNamespace(), core_->internStringLatin1("writeDynamicProperty")), 2,
                      argv);
  }
  Bytes amf0(Atom v) {
    AmfStream out;
    Amf0ValueWriter w(t(), out);
    w.writeValueAmf0(v);
    return {out.buffer(), out.buffer() + out.position()};
  }
  // One script-3 value through a dual writer in AMF3 (0x11 and the value).
  Bytes dualAmf3(Atom v, bool* error) {
    AmfDualWriter w(*runtime, amfHost, t(), object(), 3, false);
    w.writeScript3Value(v);
    *error = w.stream().error();
    return {w.stream().buffer(), w.stream().buffer() + w.stream().position()};
  }

  static Amf0LibraryTest* self;
  std::function<void(Atom object, Atom output)> writes;
  std::unique_ptr<script2::testing::TestHost> host;
  std::unique_ptr<script2::Script2Runtime> runtime;
  testing::TestAmfHost amfHost;
};
Amf0LibraryTest* Amf0LibraryTest::self = nullptr;

TEST_F(Amf0LibraryTest, TheDynamicPropertyWriterDecidesTheDynamicMembers) {
  ScriptObject* o = object();
  t()->setPublicProperty(o->toAtom(), "a", atomFromInt32(1));
  t()->setPublicProperty(o->toAtom(), "b", atomFromInt32(2));
  setWriter(newWriter());
  Atom asked = kUndefinedAtom;
  writes = [&](Atom object, Atom output) {
    asked = object;
    writeThrough(output, "a", atomFromInt32(1));
  };
  // {a: 1, b: 2} goes out with the member a only.
  const Bytes onlyA = {0x03, 0x00, 0x01, 'a', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x09};
  EXPECT_EQ(amf0(o->toAtom()), onlyA);
  EXPECT_EQ(asked, o->toAtom());

  // A pair the writer writes is a whole value: an object in it has its own
  // dynamic members asked for in turn, one level deeper.
  ScriptObject* inner = object();
  int calls = 0;
  writes = [&](Atom object, Atom output) {
    if (++calls == 1) writeThrough(output, "in", inner->toAtom());
  };
  const Bytes nested = {0x03, 0x00, 0x02, 'i', 'n', 0x03, 0x00, 0x00, 0x09, 0x00, 0x00, 0x09};
  EXPECT_EQ(amf0(o->toAtom()), nested);
  EXPECT_EQ(calls, 2);

  // A null name is ArgumentError 2007, and what the writer throws leaves
  // the encoder: nothing is written cut short by this writer's caller.
  writes = [&](Atom, Atom output) { writeThrough(output, nullptr, atomFromInt32(1)); };
  try {
    amf0(o->toAtom());
    ADD_FAILURE() << "no error";
  } catch (const ScriptException& x) {
    EXPECT_NE(std::string(Utf8Temp(core_->atomToString(x.exception->value())).c_str()).find("2007"), std::string::npos);
  }
  // The output writes nothing once its call is over.
  Atom kept = kUndefinedAtom;
  writes = [&](Atom, Atom output) { kept = output; };
  const Bytes none = {0x03, 0x00, 0x00, 0x09};
  EXPECT_EQ(amf0(o->toAtom()), none);
  writeThrough(kept, "late", atomFromInt32(1));

  // A sealed object (the writer itself) has no dynamic members to ask for.
  writes = [&](Atom, Atom) { ADD_FAILURE() << "asked about a sealed object"; };
  EXPECT_EQ(amf0(newWriter()), none);

  // A writer whose property is not a function writes no dynamic member;
  // no writer: the object's own.
  ScriptObject* inert = object();
  t()->setPublicProperty(inert->toAtom(), "writeDynamicProperties", atomFromInt32(5));
  setWriter(inert->toAtom());
  EXPECT_EQ(amf0(o->toAtom()), none);
  setWriter(kNullObjectAtom);
  EXPECT_EQ(amf0(o->toAtom()).size(), 1 + 2 * (2 + 1 + 9) + 3u);
}

TEST_F(Amf0LibraryTest, ADateCarriesItsZoneOffsetInMinutes) {
  struct Row {
    const char* zone;
    double time;
    uint8_t hi, lo;
  } rows[] = {
      {"UTC0", 0, 0x00, 0x00},
      {"EST5", 0, 0x01, 0x2C},                  // 300 minutes west
      {"JST-9", 0, 0xFD, 0xE4},                 // -540, as 16 bits
      {"IST-5:30", 1.0e12, 0xFE, 0xB6},         // -330
      {"EST5EDT,M3.2.0,M11.1.0", 1.5e12, 0x00, 0xF0},  // July 2017: daylight time, 240
  };
  for (const Row& r : rows) {
    auto* z = new NamedTimeZone(r.zone, ZoneRules::fromPosix(r.zone));
    date::setZoneOverride(z);
    z->release();
    Bytes b = amf0(DateObject::create(t(), r.time)->toAtom());
    ASSERT_EQ(b.size(), 11u) << r.zone;
    EXPECT_EQ(b[0], 0x0B);
    EXPECT_EQ(b[9], r.hi) << r.zone;
    EXPECT_EQ(b[10], r.lo) << r.zone;
  }
  // An invalid date has no offset to give.
  Bytes b = amf0(DateObject::create(t(), std::numeric_limits<double>::quiet_NaN())->toAtom());
  EXPECT_EQ(b[9], 0);
  EXPECT_EQ(b[10], 0);
}

TEST_F(Amf0LibraryTest, TheOldestContentHasNoDictionaryOrVectorMarkers) {
  ClassClosure* dictClass = t()->builtinClass(DictionaryClass::kClassNumber);
  Atom dargv[1] = {dictClass->toAtom()};
  Atom dict = dictClass->construct(0, dargv);
  static_cast<ScriptObject*>(atomPointer(dict))->setAtomProperty(str("k"), atomFromInt32(1));
  bool error = false;
  // Version 9 or older: the dictionary as an object (0x0A), its key a name.
  core_->setRootMovieAboveVersion9(false);
  Bytes old = dualAmf3(dict, &error);
  ASSERT_FALSE(error);
  ASSERT_GE(old.size(), 2u);
  EXPECT_EQ(old[0], 0x11);
  EXPECT_EQ(old[1], 0x0A);
  core_->setRootMovieAboveVersion9(true);
  Bytes current = dualAmf3(dict, &error);
  ASSERT_FALSE(error);
  EXPECT_EQ(current[1], 0x11);

  // Reading: a Vector.<int> and that dictionary are refused by the oldest
  // content (the stream's error), read by later content.
  auto* ints = static_cast<IntVectorObject*>(vectorFamilyOf(t(), IntVectorClass::kClassNumber)->createVector(1));
  Bytes vec = dualAmf3(ints->toAtom(), &error);
  ASSERT_FALSE(error);
  for (const Bytes* bytes : {&vec, &current}) {
    for (bool above9 : {false, true}) {
      core_->setRootMovieAboveVersion9(above9);
      AmfDualReader r(bytes->data(), uint32_t(bytes->size()), *runtime, amfHost, t(), object(), false);
      script2::Script2Value v;
      r.serialize(v, true);
      EXPECT_EQ(r.stream().error(), !above9) << int((*bytes)[1]);
    }
  }
}

}  // namespace
}  // namespace tq::amf
