// Script values to telemetry values and back, checked against the script
// runtime's own AMF3 codec where bytes are involved.
#include "diagnostics/script_values/script_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vm/blockwriter/block_writer.h"
#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/model/method_env.h"
#include "vm/core/names/multiname.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/tables/atom_table_object.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// The library's own methods run as built; a test block's methods run the
// host code a test put in their place, else nothing.
class StandInExecution final : public exec::ExecutionManager {
 public:
  MethodImpl prepareEnv(MethodEnv* env) override {
    auto it = standIns.find(env->method());
    if (it != standIns.end()) return it->second;
    if (env->method()->pool()->hookContext) return exec::ExecutionManager::prepareEnv(env);
    return nothing;
  }
  static Atom nothing(MethodEnv*, int32_t, Atom*) { return kUndefinedAtom; }
  std::map<const MethodInfo*, MethodImpl> standIns;
};

class ScriptValuesTest : public ::testing::Test {
 protected:
  ScriptValuesTest() {
    heap = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core = std::make_unique<testing::WorkerTestCore>(heap->c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(*core);
    top = std::make_unique<GCRoot<Toplevel>>(heap->c(), createBuiltinToplevel(core.get(), nullptr));
    char probe;
    core->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 256 * 1024);
    frame = std::make_unique<CallFrameScope>(core.get(), 0);
  }
  ~ScriptValuesTest() override {
    frame.reset();
    top.reset();
    core.reset();
    heap.reset();
  }
  Toplevel* t() { return top->get(); }
  Atom str(const char* s) { return core->internStringUTF8(s)->toAtom(); }
  std::string text(Atom a) {
    Utf8Temp u(core->atomToString(a));
    return u.c_str();
  }
  ArrayObject* array() { return newArrayOf(t()); }
  ScriptObject* object() { return t()->objectClass()->constructNoArgsChecked(); }
  Atom function() { return t()->getPublicProperty(array()->toAtom(), "push"); }
  // Our bytes read by the runtime's decoder.
  Atom readByRuntime(const std::vector<uint8_t>& bytes) {
    ByteArrayObject* in = byteArrayClassOf(t())->constructNoArgs();
    in->bytes().write(bytes.data(), uint32_t(bytes.size()));
    in->set_position(0);
    return Atom(in->readObject().word());
  }

  StandInExecution exec;
  std::unique_ptr<testing::ThreadHeap> heap;
  std::unique_ptr<testing::WorkerTestCore> core;
  std::unique_ptr<GCRoot<Toplevel>> top;
  std::unique_ptr<CallFrameScope> frame;
};

TEST_F(ScriptValuesTest, PrimitivesByKind) {
  struct Row {
    const char* what;
    Atom value;
    uint8_t kind;
    double number;
    const char* text;
  } rows[] = {
      {"undefined is sent as null", kUndefinedAtom, amf3kind::kNull, 0, nullptr},
      {"null", kNullObjectAtom, amf3kind::kNull, 0, nullptr},
      {"false", kFalseAtom, amf3kind::kFalse, 0, nullptr},
      {"true", kTrueAtom, amf3kind::kTrue, 0, nullptr},
      {"an int32", atomFromInt32(-7), amf3kind::kInteger, -7, nullptr},
      {"an integer word past int32 is a double", atomFromInt64(int64_t(1) << 40), amf3kind::kDouble,
       double(int64_t(1) << 40), nullptr},
      {"a double", atomFromDouble(heap->c(), 0.5), amf3kind::kDouble, 0.5, nullptr},
      {"a string in UTF-8", str("h\xC3\xA9"), amf3kind::kString, 0, "h\xC3\xA9"},
      {"a function is null", function(), amf3kind::kNull, 0, nullptr},
  };
  for (const Row& r : rows) {
    AMF3Value v = telemetryValueFromAtom(t(), r.value);
    EXPECT_EQ(v.kind(), r.kind) << r.what;
    if (r.kind == amf3kind::kInteger) {
      EXPECT_EQ(v.asInt(), r.number) << r.what;
    }
    if (r.kind == amf3kind::kDouble) {
      EXPECT_EQ(v.asDouble(), r.number) << r.what;
    }
    if (r.text) {
      EXPECT_STREQ(v.asString(), r.text) << r.what;
    }
  }
}

TEST_F(ScriptValuesTest, ArraysSplitAtAFunctionOrAHole) {
  // [1, 2, f, 4]: dense [1, 2], "3" -> 4 by name (the function is passed over).
  ArrayObject* a = array();
  a->setUintProperty(0, atomFromInt32(1));
  a->setUintProperty(1, atomFromInt32(2));
  a->setUintProperty(2, function());
  a->setUintProperty(3, atomFromInt32(4));
  // [1, <hole>, 3] with a named member: dense [1], then "2" and the name.
  ArrayObject* h = array();
  h->setUintProperty(0, atomFromInt32(1));
  h->setUintProperty(2, atomFromInt32(3));
  t()->setPublicProperty(h->toAtom(), "tag", str("x"));
  struct Row {
    ArrayObject* array;
    std::vector<int32_t> dense;
    std::vector<std::string> names;
  } rows[] = {{a, {1, 2}, {"3"}}, {h, {1}, {"2", "tag"}}};
  for (const Row& r : rows) {
    AMF3Value v = telemetryValueFromAtom(t(), r.array->toAtom());
    auto* out = v.as<AMF3Array>();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->dense.size(), r.dense.size());
    for (size_t i = 0; i < r.dense.size(); ++i) EXPECT_EQ(out->dense[i].asInt(), r.dense[i]);
    ASSERT_EQ(out->associative.size(), r.names.size());
    for (size_t i = 0; i < r.names.size(); ++i) EXPECT_EQ(out->associative[i].first, r.names[i]);
  }
}

TEST_F(ScriptValuesTest, ASelfReferenceIsSentOnceAndFreedWithTheValue) {
  int64_t before = AMF3Counted::liveObjects();
  ScriptObject* o = object();
  t()->setPublicProperty(o->toAtom(), "n", atomFromInt32(3));
  t()->setPublicProperty(o->toAtom(), "self", o->toAtom());
  t()->setPublicProperty(o->toAtom(), "f", function());  // functions are not members
  std::vector<uint8_t> bytes;
  {
    AMF3Context ctx;
    AMF3VectorWriter w(&ctx);
    writeAtomAsTelemetryValue(w, t(), o->toAtom());
    bytes = w.bytes;
  }
  EXPECT_EQ(AMF3Counted::liveObjects(), before);  // the cycle went with the value
  Atom back = readByRuntime(bytes);
  EXPECT_EQ(atomToNumber(t()->getPublicProperty(back, "n")), 3);
  EXPECT_EQ(t()->getPublicProperty(back, "self"), back);
  EXPECT_TRUE(atomIsUndefined(t()->getPublicProperty(back, "f")));
}

TEST_F(ScriptValuesTest, ParametersFromTheWire) {
  // An object of a class nobody registered, one sealed member "a" = 5 and a
  // dynamic one "b" = "hi", inside an array with a date, a byte array and
  // a back-reference to the object.
  const uint8_t wire[] = {0x09, 0x09, 0x01,                                     // array, 4 dense
                          0x0A, 0x1B, 0x07, 'x', '.', 'U', 0x03, 'a',           // traits
                          0x04, 0x05, 0x03, 'b', 0x06, 0x05, 'h', 'i', 0x01,   // a, b, end
                          0x08, 0x01, 0x40, 0x8F, 0x40, 0, 0, 0, 0, 0,          // date 1000 ms
                          0x0C, 0x05, 0xAB, 0xCD,                               // 2 bytes
                          0x0A, 0x02};                                          // object ref 1
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, wire, sizeof wire);
  AMF3Value v;
  ASSERT_TRUE(r.readValue(&v)) << int(r.error());
  Atom a = atomFromTelemetryValue(v, t());
  Atom o = t()->getPublicProperty(a, "0");
  EXPECT_EQ(atomToNumber(t()->getPublicProperty(o, "a")), 5);
  EXPECT_EQ(text(t()->getPublicProperty(o, "b")), "hi");
  auto* d = dynamic_cast<DateObject*>(static_cast<ScriptObject*>(atomPointer(t()->getPublicProperty(a, "1"))));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->time(), 1000);
  ByteArrayObject* b = ByteArrayObject::asByteArray(t()->getPublicProperty(a, "2"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->bytes().length(), 2u);
  EXPECT_EQ(b->bytes().readableData()[1], 0xCD);
  EXPECT_EQ(t()->getPublicProperty(a, "3"), o);  // one object, twice
  // And back out: the same shape, the runtime reads it.
  AMF3Context wctx;
  AMF3VectorWriter w(&wctx);
  writeAtomAsTelemetryValue(w, t(), a);
  Atom again = readByRuntime(w.bytes);
  Atom o2 = t()->getPublicProperty(again, "0");
  EXPECT_EQ(text(t()->getPublicProperty(o2, "b")), "hi");
  EXPECT_EQ(t()->getPublicProperty(again, "3"), o2);
}

TEST_F(ScriptValuesTest, ClassAliasesNameObjectsBothWays) {
  t()->registerClassAlias(core->internStringUTF8("x.Plain"), t()->objectClass());
  t()->registerClassAlias(core->internStringUTF8("x.Bytes"), byteArrayClassOf(t()));
  // Out: a plain object under its class's alias, dynamic, no sealed members.
  ScriptObject* o = object();
  t()->setPublicProperty(o->toAtom(), "n", atomFromInt32(1));
  AMF3Context ctx;
  AMF3VectorWriter w(&ctx);
  writeAtomAsTelemetryValue(w, t(), o->toAtom());
  const std::vector<uint8_t> out = {0x0A, 0x0B, 0x0F, 'x', '.', 'P', 'l', 'a', 'i', 'n', 0x03, 'n', 0x04, 0x01, 0x01};
  EXPECT_EQ(w.bytes, out);
  // In: the registered class made with no arguments; a sealed member it
  // takes is stored, a dynamic one its sealed class refuses is passed over;
  // a name nobody registered gives a plain Object.
  const uint8_t wire[] = {0x09, 0x05, 0x01,                                                  // array, 2 dense
                          0x0A, 0x1B, 0x0F, 'x', '.', 'B', 'y', 't', 'e', 's',               // traits
                          0x0D, 'e', 'n', 'd', 'i', 'a', 'n',                                // sealed name
                          0x06, 0x19, 'l', 'i', 't', 't', 'l', 'e', 'E', 'n', 'd', 'i', 'a', 'n',
                          0x09, 'n', 'o', 'p', 'e', 0x04, 0x01, 0x01,                        // nope: 1, end
                          0x0A, 0x0B, 0x0D, 'x', '.', 'N', 'o', 'n', 'e', 0x03, 'k', 0x04, 0x02, 0x01};
  AMF3Context rctx;
  AMF3SpanReader r(&rctx, wire, sizeof wire);
  AMF3Value v;
  ASSERT_TRUE(r.readValue(&v)) << int(r.error());
  Atom a = atomFromTelemetryValue(v, t());
  Atom bytes = t()->getPublicProperty(a, "0");
  ASSERT_NE(ByteArrayObject::asByteArray(bytes), nullptr);
  EXPECT_EQ(text(t()->getPublicProperty(bytes, "endian")), "littleEndian");
  Atom plain = t()->getPublicProperty(a, "1");
  ASSERT_TRUE(atomIsObject(plain));
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(plain))->traits(), object()->traits());
  EXPECT_EQ(atomToNumber(t()->getPublicProperty(plain, "k")), 2);
}

TEST_F(ScriptValuesTest, TypedObjectsSendTheirSealedMembers) {
  // Error: public variables "message" and "name" (its read-only errorID
  // is not a member), dynamic; sent as the runtime's own codec sends it.
  ClassClosure* errorClass = t()->builtinClass(builtin_classes::kError);
  t()->registerClassAlias(core->internStringUTF8("x.E"), errorClass);
  Atom argv[2] = {errorClass->toAtom(), str("m")};
  Atom e = errorClass->construct(1, argv);
  t()->setPublicProperty(e, "name", str("N"));
  t()->setPublicProperty(e, "d", atomFromInt32(2));
  AMF3Context ctx;
  AMF3VectorWriter w(&ctx);
  writeAtomAsTelemetryValue(w, t(), e);
  const std::vector<uint8_t> out = {0x0A, 0x2B, 0x07, 'x', '.', 'E',                    // 2 sealed, dynamic
                                    0x0F, 'm', 'e', 's', 's', 'a', 'g', 'e', 0x09, 'n', 'a', 'm', 'e',
                                    0x06, 0x03, 'm', 0x06, 0x03, 'N',                   // "m", "N"
                                    0x03, 'd', 0x04, 0x02, 0x01};                       // d: 2, end
  EXPECT_EQ(w.bytes, out);
  ByteArrayObject* runtime = byteArrayClassOf(t())->constructNoArgs();
  runtime->writeObject(pc::Value::fromWord(e));
  const uint8_t* p = runtime->bytes().readableData();
  EXPECT_EQ(w.bytes, std::vector<uint8_t>(p, p + runtime->bytes().length()));
  // Back in: an Error again, its sealed members stored by name.
  AMF3Context rctx;
  AMF3SpanReader r(&rctx, w.bytes.data(), w.bytes.size());
  AMF3Value v;
  ASSERT_TRUE(r.readValue(&v)) << int(r.error());
  Atom back = atomFromTelemetryValue(v, t());
  ASSERT_TRUE(atomIsObject(back));
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(back))->traits(), errorClass->instanceTraits());
  EXPECT_EQ(text(t()->getPublicProperty(back, "message")), "m");
  EXPECT_EQ(text(t()->getPublicProperty(back, "name")), "N");
  EXPECT_EQ(atomToNumber(t()->getPublicProperty(back, "d")), 2);
}

TEST_F(ScriptValuesTest, VectorsAndDictionariesGoOutAsTheRuntimeSendsThem) {
  ClassClosure* errorClass = t()->builtinClass(builtin_classes::kError);
  t()->registerClassAlias(core->internStringUTF8("x.E"), errorClass);
  auto* ints = static_cast<IntVectorObject*>(vectorFamilyOf(t(), IntVectorClass::kClassNumber)->createVector(2, true));
  ints->setAtUintIndex(0, 1);
  ints->setAtUintIndex(1, -2);
  auto* uints = static_cast<UIntVectorObject*>(vectorFamilyOf(t(), UIntVectorClass::kClassNumber)->createVector(1));
  uints->setAtUintIndex(0, 3);
  auto* doubles =
      static_cast<DoubleVectorObject*>(vectorFamilyOf(t(), DoubleVectorClass::kClassNumber)->createVector(1));
  doubles->setAtUintIndex(0, 0.5);
  VectorInstanceBase* any = vectorFamilyOf(t(), ObjectVectorClass::kClassNumber)->createVector(1);
  any->setUintProperty(0, str("a"));
  auto* generic = static_cast<VectorClass*>(t()->builtinClass(VectorClass::kClassNumber));
  VectorInstanceBase* errors = generic->specialize(errorClass)->createVector(1);  // one null element
  core->setRootMovieAboveVersion9(true);
  ClassClosure* dictClass = t()->builtinClass(DictionaryClass::kClassNumber);
  Atom dargv[1] = {dictClass->toAtom()};
  Atom dict = dictClass->construct(0, dargv);
  static_cast<ScriptObject*>(atomPointer(dict))->setAtomProperty(atomFromInt32(1), str("v"));
  struct Row {
    const char* what;
    Atom value;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"Vector.<int>, fixed", ints->toAtom(), {0x0D, 0x05, 0x01, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"Vector.<uint>", uints->toAtom(), {0x0E, 0x03, 0x00, 0, 0, 0, 3}},
      {"Vector.<Number>", doubles->toAtom(), {0x0F, 0x03, 0x00, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0}},
      {"Vector.<*>", any->toAtom(), {0x10, 0x03, 0x00, 0x03, '*', 0x06, 0x03, 'a'}},
      {"a vector under its element class's alias", errors->toAtom(), {0x10, 0x03, 0x00, 0x07, 'x', '.', 'E', 0x01}},
      {"an integer key as its decimal name", dict, {0x11, 0x03, 0x00, 0x06, 0x03, '1', 0x06, 0x03, 'v'}},
  };
  for (const Row& r : rows) {
    AMF3Context ctx;
    AMF3VectorWriter w(&ctx);
    writeAtomAsTelemetryValue(w, t(), r.value);
    EXPECT_EQ(w.bytes, r.bytes) << r.what;
    ByteArrayObject* runtime = byteArrayClassOf(t())->constructNoArgs();
    runtime->writeObject(pc::Value::fromWord(r.value));
    const uint8_t* p = runtime->bytes().readableData();
    EXPECT_EQ(w.bytes, std::vector<uint8_t>(p, p + runtime->bytes().length())) << r.what;
  }
  // A movie of version 9 sends the same Dictionary as a plain object.
  core->setRootMovieAboveVersion9(false);
  AMF3Value v = telemetryValueFromAtom(t(), dict);
  auto* plain = v.as<ScriptObjectValue>();
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->members.size(), 1u);
  EXPECT_EQ(plain->members[0].first, "1");
  EXPECT_STREQ(plain->members[0].second.asString(), "v");
}

TEST_F(ScriptValuesTest, VectorAndDictionaryParameters) {
  ClassClosure* errorClass = t()->builtinClass(builtin_classes::kError);
  t()->registerClassAlias(core->internStringUTF8("x.E"), errorClass);
  const uint8_t wire[] = {0x09, 0x09, 0x01,                                            // array, 4 dense
                          0x0D, 0x05, 0x01, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE,        // int, fixed
                          0x10, 0x05, 0x00, 0x07, 'x', '.', 'E',                       // Vector.<x.E>
                          0x0A, 0x1B, 0x00, 0x0F, 'm', 'e', 's', 's', 'a', 'g', 'e',   // an x.E (by ref)
                          0x06, 0x03, 'w', 0x01,                                       //   message "w"
                          0x06, 0x03, 's',                                             // a string: refused
                          0x11, 0x07, 0x00,                                            // dictionary, 3
                          0x06, 0x03, 'k', 0x04, 0x01,                                 //   "k": 1
                          0x04, 0x02, 0x06, 0x09, 'l', 'o', 's', 't',                  //   2: dropped
                          0x0A, 0x0B, 0x01, 0x01, 0x04, 0x07,                          //   {}: 7
                          0x0F, 0x03, 0x00, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0};             // Number
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, wire, sizeof wire);
  AMF3Value v;
  ASSERT_TRUE(r.readValue(&v)) << int(r.error());
  Atom a = atomFromTelemetryValue(v, t());
  auto* ints = dynamic_cast<IntVectorObject*>(static_cast<ScriptObject*>(atomPointer(t()->getPublicProperty(a, "0"))));
  ASSERT_NE(ints, nullptr);
  EXPECT_TRUE(ints->isFixed());
  ASSERT_EQ(ints->length(), 2u);
  EXPECT_EQ(ints->list().get(1), -2);
  auto* errors = asVector(t()->getPublicProperty(a, "1"));
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->vectorClass()->elementTraits(), errorClass->instanceTraits());
  ASSERT_EQ(errors->length(), 2u);
  EXPECT_EQ(text(t()->getPublicProperty(errors->elementAtom(0), "message")), "w");
  EXPECT_TRUE(atomIsNull(errors->elementAtom(1)));
  Atom dict = t()->getPublicProperty(a, "2");
  auto* d = dynamic_cast<DictionaryObject*>(static_cast<ScriptObject*>(atomPointer(dict)));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(atomToNumber(t()->getPublicProperty(dict, "k")), 1);
  int entries = 0;
  bool objectKey = false;
  AtomTableObject* table = d->tableObject();
  for (int32_t i = table->nextIndex(0); i > 0; i = table->nextIndex(i), ++entries)
    if (atomIsObject(table->keyAt(i)) && !atomIsNull(table->keyAt(i))) objectKey = atomToNumber(table->valueAt(i)) == 7;
  EXPECT_EQ(entries, 2);  // the number key's entry is lost
  EXPECT_TRUE(objectKey);
  auto* doubles = dynamic_cast<DoubleVectorObject*>(asVector(t()->getPublicProperty(a, "3")));
  ASSERT_NE(doubles, nullptr);
  EXPECT_EQ(doubles->list().get(0), 0.5);
}

// A test block: Writer { writeDynamicProperties(obj, output) }, whose
// method runs `writes` (host code in its place); glint.display.MovieClip
// and a Clip that extends it.
class BlockClassesTest : public ScriptValuesTest {
 protected:
  BlockClassesTest() {
    self = this;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t obj = p.publicName("Object"), voidT = p.publicName("void");
    bw::ClassDesc writer(p.publicName("Writer"), w.addMethod({}), w.addMethod({}));
    writer.extends(obj).withFlags(bw::instance_flags::kSealed);
    uint32_t net = p.ns(bw::NamespaceKind::Package, "glint.net");
    writer.interfaces.push_back(p.qname(net, "IDynamicPropertyWriter"));
    uint32_t method = w.addMethod(bw::MethodDesc().params({obj, p.qname(net, "IDynamicPropertyOutput")}).returns(voidT));
    writer.instanceTrait(bw::Trait::method(p.publicName("writeDynamicProperties"), method));
    w.addClass(writer);
    uint32_t display = p.ns(bw::NamespaceKind::Package, "glint.display");
    bw::ClassDesc movieClip(p.qname(display, "MovieClip"), w.addMethod({}), w.addMethod({}));
    movieClip.extends(obj).withFlags(0);
    w.addClass(movieClip);
    bw::ClassDesc clip(p.publicName("Clip"), w.addMethod({}), w.addMethod({}));
    clip.extends(p.qname(display, "MovieClip")).withFlags(0);
    w.addClass(clip);
    w.addScript(bw::ScriptDesc(w.addMethod({})));
    bytes = w.finish();
    Collector* c = heap->c();
    DomainEnv* builtinDomain = t()->builtinEnv()->domainEnv();
    Domain* domain = Domain::create(c, builtinDomain->domain());
    domainEnv = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, domain, builtinDomain));
    env = std::make_unique<TypeEnv>(core.get(), domain);
    pool = readBlock(env.get(), bytes, &raiser, nullptr, 81);
    abc = std::make_unique<GCRoot<AbcEnv>>(c, AbcEnv::create(pool, domainEnv->get()));
    ScopeChain* b = t()->builtinScope();
    scope = std::make_unique<GCRoot<ScopeChain>>(
        c, ScopeChain::create(b->vtable(), abc->get(), b->shape(), b, t()->publicNamespace()));
    exec.standIns[pool->methods[method]] = [](MethodEnv*, int32_t, Atom* argv) {
      self->writes(argv[1], argv[2]);
      return kUndefinedAtom;
    };
    writerClass = std::make_unique<GCRootRC<ClassClosure>>(
        c, t()->newClass(pool->instanceTraits[0], t()->objectClass(), scope->get()));
    movieClipClass = std::make_unique<GCRootRC<ClassClosure>>(
        c, t()->newClass(pool->instanceTraits[1], t()->objectClass(), scope->get()));
    clipClass = std::make_unique<GCRootRC<ClassClosure>>(
        c, t()->newClass(pool->instanceTraits[2], movieClipClass->get(), scope->get()));
  }
  Atom make(GCRootRC<ClassClosure>& cls) {
    Atom argv[1] = {cls.get()->toAtom()};
    return cls.get()->construct(0, argv);
  }
  ~BlockClassesTest() override {
    clipClass.reset();
    movieClipClass.reset();
    writerClass.reset();
    scope.reset();
    abc.reset();
    domainEnv.reset();
    self = nullptr;
  }
  void useWriter() {
    Atom argv[1] = {writerClass->get()->toAtom()};
    Atom made = writerClass->get()->construct(0, argv);
    auto* enc = static_cast<ObjectEncodingClass*>(t()->builtinClass(ObjectEncodingClass::kClassNumber));
    enc->set_dynamicPropertyWriter(pc::Value::fromWord(made));
  }
  std::vector<uint8_t> sent(Atom v) {
    AMF3Context ctx;
    AMF3VectorWriter w(&ctx);
    writeAtomAsTelemetryValue(w, t(), v);
    return w.bytes;
  }

  static BlockClassesTest* self;
  std::function<void(Atom object, Atom output)> writes;
  bw::Bytes bytes;
  ThrowingRaiser raiser;
  std::unique_ptr<GCRoot<DomainEnv>> domainEnv;
  std::unique_ptr<TypeEnv> env;
  ConstantPool* pool = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc;
  std::unique_ptr<GCRoot<ScopeChain>> scope;
  std::unique_ptr<GCRootRC<ClassClosure>> writerClass, movieClipClass, clipClass;
};
BlockClassesTest* BlockClassesTest::self = nullptr;

TEST_F(BlockClassesTest, OnlyWhatTheWriterWritesIsSent) {
  ScriptObject* o = object();
  t()->setPublicProperty(o->toAtom(), "a", atomFromInt32(1));
  useWriter();
  Atom seen = kUndefinedAtom;
  writes = [&](Atom object, Atom output) {
    seen = object;
    Atom argv[3] = {output, str("only"), atomFromInt32(7)};
    t()->callProperty(output, Multiname(t()->publicNamespace(), core->internStringLatin1("writeDynamicProperty")), 2,
                      argv);
  };
  const std::vector<uint8_t> only = {0x0A, 0x0B, 0x01, 0x09, 'o', 'n', 'l', 'y', 0x04, 0x07, 0x01};
  EXPECT_EQ(sent(o->toAtom()), only);
  EXPECT_EQ(seen, o->toAtom());  // the writer is asked about the object itself
  // A writer that throws leaves the object without dynamic members, and
  // the conversion goes on.
  writes = [&](Atom, Atom) { t()->throwRangeError(2006); };
  const std::vector<uint8_t> none = {0x0A, 0x0B, 0x01, 0x01};
  EXPECT_EQ(sent(o->toAtom()), none);
  // An object of a sealed class (the Writer itself) has no dynamic members
  // to ask the writer about.
  writes = [&](Atom, Atom) { ADD_FAILURE() << "asked about a sealed object"; };
  Atom argv[1] = {writerClass->get()->toAtom()};
  Atom sealedOne = writerClass->get()->construct(0, argv);
  const std::vector<uint8_t> sealed = {0x0A, 0x03, 0x01};
  EXPECT_EQ(sent(sealedOne), sealed);
}

TEST_F(BlockClassesTest, MovieClipsAreSentAsNull) {
  t()->registerClassAlias(core->internStringUTF8("x.Clip"), clipClass->get());
  ArrayObject* a = array();
  a->setUintProperty(0, make(*movieClipClass));
  a->setUintProperty(1, make(*clipClass));  // a subclass, aliased or not
  const std::vector<uint8_t> nulls = {0x09, 0x05, 0x01, 0x01, 0x01};
  EXPECT_EQ(sent(a->toAtom()), nulls);
}

}  // namespace
}  // namespace tq
