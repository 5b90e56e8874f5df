// The AMF3 object encoding on the declared builtin library: byte-for-byte
// rows (each with a hand-encoded twin read back), round trips of every
// marker, shared and cyclic graphs, typed objects through a small test
// block (aliases, Transient members, accessors, externalizable and dynamic
// classes, the dynamic property writer), the object stream classes'
// attachment rules, and hostile input: truncation, references out of
// range, unknown markers, counts far beyond the data, deep nesting.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vm/blockwriter/block_writer.h"
#include "vm/builtins/amf/amf3.h"
#include "vm/builtins/amf/object_streams.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/dictionary/dictionary.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/builtin_seams.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/method_env.h"
#include "vm/core/names/multiname.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/core/pool/verify_error.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/reader/abc_reader.h"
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

class ConsoleCapture final : public TextOutputStream {
 public:
  void writeBytes(const char* bytes, size_t count) override { text.append(bytes, count); }
  std::string text;
};

// The test block:
//   class Point { var x:int; var y; [Transient] var t; const k; get g; get rw / set rw }   sealed
//   dynamic class Bag { var a; }
//   class Ext implements glint.utils.IExternalizable { var n:int; writeExternal; readExternal }
//   class Plain {}                      sealed, aliased to an externalizable stream in a test
//   class Guarded { get v / set v }     its setter raises
//   class Writer { writeDynamicProperties(obj, output) }
struct TestBlock {
  bw::Bytes bytes;
  uint32_t rwGet = 0, rwSet = 0, gGet = 0, writeExternal = 0, readExternal = 0, vGet = 0, vSet = 0, writeDyn = 0;

  TestBlock() {
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t obj = p.publicName("Object"), intT = p.publicName("int"), voidT = p.publicName("void");
    uint32_t utils = p.ns(bw::NamespaceKind::Package, "glint.utils");
    uint32_t iext = p.qname(utils, "IExternalizable");
    uint32_t idataOut = p.qname(utils, "IDataOutput"), idataIn = p.qname(utils, "IDataInput");
    uint32_t transient = w.addMetadata(bw::MetadataDesc(p.string("Transient")));

    bw::ClassDesc point(p.publicName("Point"), w.addMethod({}), w.addMethod({}));
    point.extends(obj).withFlags(bw::instance_flags::kSealed);
    point.instanceTrait(bw::Trait::slot(p.publicName("x"), 1, intT));
    point.instanceTrait(bw::Trait::slot(p.publicName("y"), 2));
    point.instanceTrait(bw::Trait::slot(p.publicName("t"), 3).withMetadata({transient}));
    point.instanceTrait(bw::Trait::constant(p.publicName("k"), 4));
    gGet = w.addMethod(bw::MethodDesc());
    point.instanceTrait(bw::Trait::getter(p.publicName("g"), gGet));
    rwGet = w.addMethod(bw::MethodDesc());
    rwSet = w.addMethod(bw::MethodDesc().params({0}).returns(voidT));
    point.instanceTrait(bw::Trait::getter(p.publicName("rw"), rwGet));
    point.instanceTrait(bw::Trait::setter(p.publicName("rw"), rwSet));
    w.addClass(point);

    bw::ClassDesc bag(p.publicName("Bag"), w.addMethod({}), w.addMethod({}));
    bag.extends(obj).withFlags(0);
    bag.instanceTrait(bw::Trait::slot(p.publicName("a"), 1));
    w.addClass(bag);

    bw::ClassDesc ext(p.publicName("Ext"), w.addMethod({}), w.addMethod({}));
    ext.extends(obj).withFlags(bw::instance_flags::kSealed);
    ext.interfaces.push_back(iext);
    ext.instanceTrait(bw::Trait::slot(p.publicName("n"), 1, intT));
    writeExternal = w.addMethod(bw::MethodDesc().params({idataOut}).returns(voidT));
    readExternal = w.addMethod(bw::MethodDesc().params({idataIn}).returns(voidT));
    ext.instanceTrait(bw::Trait::method(p.publicName("writeExternal"), writeExternal));
    ext.instanceTrait(bw::Trait::method(p.publicName("readExternal"), readExternal));
    w.addClass(ext);

    bw::ClassDesc plain(p.publicName("Plain"), w.addMethod({}), w.addMethod({}));
    plain.extends(obj).withFlags(bw::instance_flags::kSealed);
    w.addClass(plain);

    bw::ClassDesc guarded(p.publicName("Guarded"), w.addMethod({}), w.addMethod({}));
    guarded.extends(obj).withFlags(bw::instance_flags::kSealed);
    vGet = w.addMethod(bw::MethodDesc());
    vSet = w.addMethod(bw::MethodDesc().params({0}).returns(voidT));
    guarded.instanceTrait(bw::Trait::getter(p.publicName("v"), vGet));
    guarded.instanceTrait(bw::Trait::setter(p.publicName("v"), vSet));
    guarded.instanceTrait(bw::Trait::slot(p.publicName("after"), 1));
    w.addClass(guarded);

    bw::ClassDesc writer(p.publicName("Writer"), w.addMethod({}), w.addMethod({}));
    writer.extends(obj).withFlags(bw::instance_flags::kSealed);
    uint32_t net = p.ns(bw::NamespaceKind::Package, "glint.net");
    writer.interfaces.push_back(p.qname(net, "IDynamicPropertyWriter"));
    writeDyn = w.addMethod(bw::MethodDesc().params({obj, p.qname(net, "IDynamicPropertyOutput")}).returns(voidT));
    writer.instanceTrait(bw::Trait::method(p.publicName("writeDynamicProperties"), writeDyn));
    w.addClass(writer);

    w.addScript(bw::ScriptDesc(w.addMethod({})));
    bytes = w.finish();
  }
};

class Amf3Test : public ::testing::Test {
 protected:
  enum Cls { kPoint, kBag, kExt, kPlain, kGuarded, kWriter, kClassCount };

  void SetUp() override {
    self_ = this;
    heap_ = std::make_unique<testing::ThreadHeap>();
    installRecordBuiltinLibraryLoader();
    core_ = std::make_unique<testing::WorkerTestCore>(heap_->c(), nullptr, &exec_);
    builtin_library::initBuiltinsOf(*core_);
    top_ = std::make_unique<GCRoot<Toplevel>>(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
    char probe;
    core_->setStackLimit(reinterpret_cast<uintptr_t>(&probe) - 512 * 1024);
    core_->setConsoleStream(&console_);
    // A script frame that set the default XML namespace (the public one).
    frame_ = std::make_unique<CallFrameScope>(core_.get(), 0);
    frame_->link().setDefaultXmlNamespace(top()->publicNamespace());

    static const TestBlock block;
    block_ = &block;
    Collector* c = heap_->c();
    DomainEnv* builtinDomain = top()->builtinEnv()->domainEnv();
    Domain* domain = Domain::create(c, builtinDomain->domain());
    domainEnv_ = std::make_unique<GCRoot<DomainEnv>>(c, DomainEnv::create(c, domain, builtinDomain));
    env_ = std::make_unique<TypeEnv>(core_.get(), domain);
    pool_ = readBlock(env_.get(), block.bytes, &raiser_, nullptr, 81);
    abc_ = std::make_unique<GCRoot<AbcEnv>>(c, AbcEnv::create(pool_, domainEnv_->get()));
    ScopeChain* b = top()->builtinScope();
    scope_ = std::make_unique<GCRoot<ScopeChain>>(
        c, ScopeChain::create(b->vtable(), abc_->get(), b->shape(), b, top()->publicNamespace()));
    standIn(block.gGet, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(9); });
    standIn(block.rwGet, [](MethodEnv*, int32_t, Atom*) {
      return self_->refillOnRw_ ? self_->dropInnerAndRefill() : self_->rw_;
    });
    standIn(block.rwSet, [](MethodEnv*, int32_t, Atom* argv) {
      self_->rw_ = argv[1];
      return kUndefinedAtom;
    });
    standIn(block.vGet, [](MethodEnv*, int32_t, Atom*) { return atomFromInt32(1); });
    standIn(block.vSet, [](MethodEnv* env, int32_t, Atom*) -> Atom { env->toplevel()->throwRangeError(2006); });
    standIn(block.writeExternal, [](MethodEnv*, int32_t, Atom* argv) { return self_->onWriteExternal(argv[0], argv[1]); });
    standIn(block.readExternal, [](MethodEnv*, int32_t, Atom* argv) { return self_->onReadExternal(argv[0], argv[1]); });
    standIn(block.writeDyn, [](MethodEnv*, int32_t, Atom* argv) {
      self_->call(argv[2], "writeDynamicProperty",
                  {self_->nullName_ ? kNullStringAtom : self_->str("only"), atomFromInt32(1)});
      return kUndefinedAtom;
    });
    for (uint32_t i = 0; i < kClassCount; ++i)
      classes_[i] = std::make_unique<GCRootRC<ClassClosure>>(
          c, top()->newClass(pool_->instanceTraits[i], top()->objectClass(), scope_->get()));
  }
  void TearDown() override {
    core_->setConsoleStream(nullptr);
    frame_.reset();
    for (auto& cl : classes_) cl.reset();
    scope_.reset();
    abc_.reset();
    domainEnv_.reset();
    top_.reset();
    env_.reset();
    core_.reset();
    heap_.reset();
    self_ = nullptr;
  }

  void standIn(uint32_t method, MethodImpl impl) { exec_.standIns[pool_->methods[method]] = impl; }
  Toplevel* top() { return top_->get(); }
  Collector* c() { return heap_->c(); }
  ClassClosure* cls(Cls i) { return classes_[i]->get(); }
  ScriptObject* make(Cls i) {
    Atom argv[1] = {cls(i)->toAtom()};
    return static_cast<ScriptObject*>(atomPointer(cls(i)->construct(0, argv)));
  }
  ScriptObject* newObject() {
    ClassClosure* o = top()->objectClass();
    return ScriptObject::create(o->instanceVTable(), o->prototype());
  }
  ArrayObject* newArray(std::initializer_list<Atom> values = {}) {
    ClassClosure* a = top()->builtinClass(builtin_classes::kArray);
    ArrayObject* array = ArrayObject::create(a->instanceVTable(), a->prototype());
    uint32_t i = 0;
    for (Atom v : values) array->setUintProperty(i++, v);
    return array;
  }
  ByteArrayObject* bytes() { return byteArrayClassOf(top())->constructNoArgs(); }
  Atom str(const char* s) { return core_->internStringUTF8(s)->toAtom(); }
  Atom num(double d) { return atomFromDouble(c(), d); }
  std::string text(Atom a) { return utf8Text(core_->atomToString(a)); }
  Atom get(Atom o, const char* name) { return top()->getPublicProperty(o, name); }
  void set(Atom o, const char* name, Atom v) { top()->setPublicProperty(o, name, v); }
  Atom call(Atom o, const char* name, std::initializer_list<Atom> args) {
    Atom argv[8] = {o};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return top()->callProperty(o, Multiname(top()->publicNamespace(), core_->internStringLatin1(name)), argc, argv);
  }

  // The bytes writeObject gives, as hex.
  std::string encode(Atom v, bool littleEndian = false) {
    ByteArrayObject* b = bytes();
    if (littleEndian) b->set_endian(core_->newStringLatin1("littleEndian"));
    b->writeObject(pc::Value::fromWord(v));
    return hexOf(b);
  }
  static std::string hexOf(ByteArrayObject* b) {
    std::string h = hexEncode(b->bytes().readableData(), b->get_length());
    for (char& ch : h) ch = char(std::tolower(uint8_t(ch)));
    return h;
  }
  ByteArrayObject* fromHex(const std::string& hex) {
    ByteArrayObject* b = bytes();
    std::vector<uint8_t> raw = hexDecode(hex);
    if (!raw.empty()) b->bytes().write(raw.data(), uint32_t(raw.size()));
    b->set_position(0);
    return b;
  }
  Atom decode(const std::string& hex) { return Atom(fromHex(hex)->readObject().word()); }
  Atom roundTrip(Atom v) {
    ByteArrayObject* b = bytes();
    b->writeObject(pc::Value::fromWord(v));
    b->set_position(0);
    Atom back = Atom(b->readObject().word());
    EXPECT_EQ(b->get_bytesAvailable(), 0u);
    return back;
  }
  static std::vector<uint8_t> hexDecode(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
  // "Class #id" of the script error fn raised, or "".
  template <class F>
  std::string raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      Atom v = x.exception->value();
      std::string cls = Traits::print(static_cast<ScriptObject*>(atomPointer(v))->traits());
      return cls.substr(cls.rfind(':') + 1) + " #" + text(get(v, "errorID"));
    }
    return "";
  }


 public:
  // A holder of {v: 1} under "inner", made out of the caller's frame so no
  // word of the test's own stack keeps the inner object.
  __attribute__((noinline)) ScriptObject* holderOfOne() {
    ScriptObject* inner = newObject();
    set(inner->toAtom(), "v", atomFromInt32(1));
    ScriptObject* holder = newObject();
    set(holder->toAtom(), "inner", inner->toAtom());
    return holder;
  }
  // A getter that drops holder_'s inner object (its last reference outside
  // the encoder), collects, and answers 512 fresh objects {v: 2} of the same
  // size, which may take the freed memory.
  __attribute__((noinline)) Atom dropInnerAndRefill() {
    set(holder_, "inner", kNullObjectAtom);
    c()->collect();
    ArrayObject* fresh = newArray();
    for (uint32_t i = 0; i < 512; ++i) {
      ScriptObject* o = newObject();
      set(o->toAtom(), "v", atomFromInt32(2));
      fresh->setUintProperty(i, o->toAtom());
    }
    return fresh->toAtom();
  }

 protected:
  // Ext writes n, a UTF string and itself (a reference into the same call's
  // table); it reads them back in that order.
  Atom onWriteExternal(Atom self, Atom output) {
    lastOutput_ = output;
    if (watched_) seenAtCallback_ = hexOf(watched_);
    if (failExternal_) top()->throwRangeError(2006);
    call(output, "writeInt", {get(self, "n")});
    if (watched_) seenAfterInt_ = hexOf(watched_);
    call(output, "writeUTF", {str("hi")});
    set(output, "objectEncoding", atomFromInt32(0));  // accepted; writeObject stays AMF3
    call(output, "writeObject", {self});
    return kUndefinedAtom;
  }
  Atom onReadExternal(Atom self, Atom input) {
    lastInput_ = input;
    if (readAll_) {
      // readBytes with length 0: everything left in the decoder's input.
      ByteArrayObject* target = bytes();
      call(input, "readBytes", {target->toAtom(), atomFromInt32(0), atomFromInt32(0)});
      externalText_ = hexOf(target);
      return kUndefinedAtom;
    }
    set(self, "n", call(input, "readInt", {}));
    externalText_ = text(call(input, "readUTF", {}));
    externalSelf_ = call(input, "readObject", {}) == self;
    return kUndefinedAtom;
  }

  static Amf3Test* self_;
  StandInExecution exec_;
  ThrowingRaiser raiser_;
  ConsoleCapture console_;
  std::unique_ptr<CallFrameScope> frame_;
  std::unique_ptr<testing::ThreadHeap> heap_;
  std::unique_ptr<testing::WorkerTestCore> core_;
  std::unique_ptr<GCRoot<Toplevel>> top_;
  const TestBlock* block_ = nullptr;
  std::unique_ptr<GCRoot<DomainEnv>> domainEnv_;
  std::unique_ptr<TypeEnv> env_;
  ConstantPool* pool_ = nullptr;
  std::unique_ptr<GCRoot<AbcEnv>> abc_;
  std::unique_ptr<GCRoot<ScopeChain>> scope_;
  std::unique_ptr<GCRootRC<ClassClosure>> classes_[kClassCount];
  Atom rw_ = kUndefinedAtom;
  Atom holder_ = kUndefinedAtom;  // the object dropInnerAndRefill empties
  bool refillOnRw_ = false;       // Point's rw getter runs dropInnerAndRefill
  Atom lastOutput_ = kUndefinedAtom, lastInput_ = kUndefinedAtom;
  bool failExternal_ = false;
  bool readAll_ = false;
  bool nullName_ = false;
  std::string externalText_;
  bool externalSelf_ = false;
  ByteArrayObject* watched_ = nullptr;  // the target writeExternal looks at
  std::string seenAtCallback_, seenAfterInt_;
};
Amf3Test* Amf3Test::self_ = nullptr;

// The edge rows of the format, byte for byte; each twin reads back to the
// value it was written from.
TEST_F(Amf3Test, ScalarsByteForByte) {
  struct Row {
    const char* what;
    Atom value;
    const char* hex;
  };
  const Row rows[] = {
      {"undefined", kUndefinedAtom, "00"},
      {"null", kNullObjectAtom, "01"},
      {"false", kFalseAtom, "02"},
      {"true", kTrueAtom, "03"},
      {"0", atomFromInt32(0), "0400"},
      {"128", atomFromInt32(128), "048100"},
      {"2^28-1", atomFromInt32(268435455), "04bfffffff"},
      {"2^28", atomFromInt32(268435456), "0541b0000000000000"},
      {"-1", atomFromInt32(-1), "04ffffffff"},
      {"-2^28", atomFromInt32(-268435456), "04c0808000"},
      {"uint 2^31", atomFromUint32(0x80000000u), "0541e0000000000000"},
      {"1.5", num(1.5), "053ff8000000000000"},
      {"empty string", str(""), "0601"},
      {"string", str("ab"), "06056162"},
      {"non-Latin", str("\xC3\xA9"), "0605c3a9"},
      {"float", atomBoxFloat(c(), 1.5f), "153fc00000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(encode(r.value), r.hex);
    Atom back = decode(r.hex);
    if (atomIsNumber(r.value) && !atomIsFloat(r.value)) {
      EXPECT_EQ(atomToNumber(back), atomToNumber(r.value));
    } else if (atomIsFloat(r.value)) {
      ASSERT_TRUE(atomIsFloat(back));
      EXPECT_EQ(atomFloatValue(back), 1.5f);
    } else if (atomIsString(r.value)) {
      EXPECT_EQ(text(back), text(r.value));
    } else {
      EXPECT_EQ(back, r.value);
    }
  }
  // An integral double in the int32 range reads as an integer value.
  EXPECT_EQ(decode("0541b0000000000000"), atomFromInt32(268435456));
  // A little-endian stream writes the double in its own order.
  EXPECT_EQ(encode(num(1.5), true), "05000000000000f83f");
  EXPECT_EQ(raised([&] { encode(top()->publicNamespace()->toAtom()); }), "ArgumentError #2004");
}

TEST_F(Amf3Test, ReferencesAndSharedTables) {
  // The same string twice in one call: inline, then index 0; the empty
  // string never enters the table.
  EXPECT_EQ(encode(newArray({str("ab"), str(""), str("ab")})->toAtom()), "090701" "06056162" "0601" "0600");
  // An object that contains itself: the inner occurrence is its index.
  ScriptObject* o = newObject();
  set(o->toAtom(), "self", o->toAtom());
  EXPECT_EQ(encode(o->toAtom()), "0a0b01" "0973656c66" "0a00" "01");
  Atom back = decode("0a0b010973656c660a0001");
  EXPECT_EQ(get(back, "self"), back);
  // Dynamic members are written in the order they were set.
  ScriptObject* ordered = newObject();
  for (const char* k : {"zz", "m", "a"}) set(ordered->toAtom(), k, atomFromInt32(k[0] - 'a'));
  EXPECT_EQ(encode(ordered->toAtom()), "0a0b01" "057a7a" "0419" "036d" "040c" "0361" "0400" "01");
  // Two objects of one class share the traits: the second header is the
  // traits index (0) x 4 + 1.
  ScriptObject* a = newObject();
  ScriptObject* b = newObject();
  set(a->toAtom(), "v", atomFromInt32(1));
  set(b->toAtom(), "v", atomFromInt32(2));
  EXPECT_EQ(encode(newArray({a->toAtom(), b->toAtom(), a->toAtom()})->toAtom()),
            "090701" "0a0b01" "0376" "0401" "01" "0a01" "00" "0402" "01" "0a02");
  // Holes, names and functions in an array: dense count 2; index 3 is the
  // pair "3" -> 4; a function value is dropped, and written alone is
  // undefined.
  ArrayObject* holes = newArray({atomFromInt32(1), atomFromInt32(2)});
  holes->setUintProperty(3, atomFromInt32(4));
  EXPECT_EQ(encode(holes->toAtom()), "0905" "0333" "0404" "01" "0401" "0402");
  Atom fn = get(top()->objectClass()->prototype()->toAtom(), "toString");
  ASSERT_TRUE(atomIsObject(fn) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn))));
  EXPECT_EQ(encode(fn), "00");
  ScriptObject* withFn = newObject();
  set(withFn->toAtom(), "f", fn);
  EXPECT_EQ(encode(withFn->toAtom()), "0a0b0101");
  EXPECT_EQ(encode(newArray({atomFromInt32(1), fn, atomFromInt32(3)})->toAtom()), "0903" "0332" "0403" "01" "0401");
  Atom arr = decode("090503330404010401" "0402");
  EXPECT_EQ(text(arr), "1,2,,4");
  // An array holding itself.
  ArrayObject* loop = newArray();
  loop->setUintProperty(0, loop->toAtom());
  EXPECT_EQ(encode(loop->toAtom()), "0903010900");
  Atom loopBack = decode("0903010900");
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(loopBack))->getUintProperty(0), loopBack);
}

// A written object whose last other reference script drops during the write
// stays in the encoder's reference table until the write ends: objects made
// after a collection, at whatever address, are written whole, never as
// references to it.
TEST_F(Amf3Test, WrittenObjectsOutliveTheirDroppedReferences) {
  ScriptObject* holder = holderOfOne();
  holder_ = holder->toAtom();
  refillOnRw_ = true;
  ArrayObject* root = newArray({holder->toAtom(), make(kPoint)->toAtom()});
  Atom back = roundTrip(root->toAtom());
  auto* list = static_cast<ScriptObject*>(atomPointer(back));
  EXPECT_EQ(get(get(list->getUintProperty(0), "inner"), "v"), atomFromInt32(1));
  Atom rw = get(list->getUintProperty(1), "rw");
  ASSERT_TRUE(atomIsObject(rw)) << text(rw);
  auto* fresh = static_cast<ScriptObject*>(atomPointer(rw));
  ASSERT_EQ(get(fresh->toAtom(), "length"), atomFromInt32(512));
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(get(fresh->getUintProperty(i), "v"), atomFromInt32(2)) << i;
}

TEST_F(Amf3Test, TypedValuesRoundTrip) {
  // Date, XML, byte array.
  DateObject* d = DateObject::create(top(), 86400000);
  EXPECT_EQ(encode(d->toAtom()), "0801" "4194997000000000");
  Atom dBack = roundTrip(d->toAtom());
  ASSERT_NE(dynamic_cast<DateObject*>(static_cast<ScriptObject*>(atomPointer(dBack))), nullptr);
  EXPECT_EQ(static_cast<DateObject*>(atomPointer(dBack))->time(), 86400000);
  Atom xml = decode("0b" "11" "3c613e783c2f613e");  // <a>x</a>
  ASSERT_NE(XMLObject::asXML(xml), nullptr);
  EXPECT_EQ(utf8Text(XMLObject::asXML(xml)->toXMLString()), "<a>x</a>");
  EXPECT_EQ(encode(xml), "0b113c613e783c2f613e");
  EXPECT_EQ(decode("07113c613e783c2f613e") != kUndefinedAtom, true);  // marker 7 reads as XML
  ByteArrayObject* raw = fromHex("00ff10");
  EXPECT_EQ(encode(raw->toAtom()), "0c0700ff10");
  ByteArrayObject* rawBack = ByteArrayObject::asByteArray(roundTrip(raw->toAtom()));
  ASSERT_NE(rawBack, nullptr);
  EXPECT_EQ(hexOf(rawBack), "00ff10");
  // A byte array written into itself: its length and bytes as they stand
  // after the marker, copied before the write lands in the same block.
  ByteArrayObject* selfish = fromHex("0102");
  selfish->set_position(2);
  selfish->writeObject(pc::Value::ofObject(selfish));
  EXPECT_EQ(hexOf(selfish), "01020c0701020c");

  // The vectors: elements in the stream's order, the fixed flag, the type name.
  auto family = [&](uint32_t n) { return static_cast<VectorFamilyClass*>(top()->builtinClass(n)); };
  VectorInstanceBase* vi = family(IntVectorClass::kClassNumber)->createVector(2, true);
  vi->setUintProperty(0, atomFromInt32(-1));
  vi->setUintProperty(1, atomFromInt32(7));
  EXPECT_EQ(encode(vi->toAtom()), "0d0501ffffffff00000007");
  EXPECT_EQ(encode(vi->toAtom(), true), "0d0501ffffffff07000000");
  auto* viBack = dynamic_cast<IntVectorObject*>(static_cast<ScriptObject*>(atomPointer(roundTrip(vi->toAtom()))));
  ASSERT_NE(viBack, nullptr);
  EXPECT_TRUE(viBack->isFixed());
  EXPECT_EQ(viBack->list().get(0), -1);
  VectorInstanceBase* vu = family(UIntVectorClass::kClassNumber)->createVector(1);
  vu->setUintProperty(0, atomFromUint32(0xFFFFFFFFu));
  EXPECT_EQ(encode(vu->toAtom()), "0e0300ffffffff");
  VectorInstanceBase* vd = family(DoubleVectorClass::kClassNumber)->createVector(1);
  vd->setUintProperty(0, num(0.5));
  EXPECT_EQ(encode(vd->toAtom()), "0f03003fe0000000000000");
  VectorInstanceBase* vf = family(FloatVectorClass::kClassNumber)->createVector(1);
  vf->setUintProperty(0, num(0.5));
  EXPECT_EQ(encode(vf->toAtom()), "1203003f000000");
  EXPECT_NE(dynamic_cast<FloatVectorObject*>(static_cast<ScriptObject*>(atomPointer(roundTrip(vf->toAtom())))), nullptr);
  auto* generic = static_cast<VectorClass*>(top()->builtinClass(VectorClass::kClassNumber));
  VectorInstanceBase* vany = generic->specialize(nullptr)->createVector(2);
  vany->setUintProperty(0, str("s"));
  vany->setUintProperty(1, vany->toAtom());
  EXPECT_EQ(encode(vany->toAtom()), "1005" "00" "032a" "060373" "1000");
  Atom vanyBack = roundTrip(vany->toAtom());
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(vanyBack))->getUintProperty(1), vanyBack);
  VectorInstanceBase* vobj = generic->specialize(top()->objectClass())->createVector(0);
  EXPECT_EQ(encode(vobj->toAtom()), "10010001");
  // A vector of an aliased class reads back as a vector of that class.
  top()->registerClassAlias(core_->internStringLatin1("pt"), cls(kPoint));
  VectorInstanceBase* vpt = generic->specialize(cls(kPoint))->createVector(0);
  EXPECT_EQ(encode(vpt->toAtom()), "1001" "00" "05" "7074");
  auto* vptBack = static_cast<VectorInstanceBase*>(atomPointer(roundTrip(vpt->toAtom())));
  EXPECT_EQ(vptBack->vectorClass()->elementTraits(), cls(kPoint)->instanceTraits());

  // Dictionaries: an integer key comes back as its String; weak flag kept;
  // a Boolean key is written but refused on reading.
  ClassClosure* dc = top()->builtinClass(DictionaryClass::kClassNumber);
  Atom dictArgs[2] = {dc->toAtom(), kTrueAtom};
  auto* dict = static_cast<ScriptObject*>(atomPointer(dc->construct(1, dictArgs)));
  dict->setAtomProperty(atomFromInt32(5), str("five"));
  EXPECT_EQ(encode(dict->toAtom()), "1103" "01" "060335" "0609" "66697665");
  auto* dictBack = static_cast<DictionaryObject*>(atomPointer(roundTrip(dict->toAtom())));
  EXPECT_TRUE(dictBack->tableObject()->holdsKeysWeakly());
  EXPECT_EQ(text(dictBack->getAtomProperty(str("5"))), "five");
  ScriptObject* key = newObject();
  ClassClosure* dc2 = dc;
  Atom strongArgs[2] = {dc2->toAtom(), kFalseAtom};
  auto* strong = static_cast<ScriptObject*>(atomPointer(dc2->construct(1, strongArgs)));
  strong->setAtomProperty(key->toAtom(), strong->toAtom());
  Atom strongBack = roundTrip(strong->toAtom());
  auto* sb = static_cast<DictionaryObject*>(atomPointer(strongBack));
  int32_t i = sb->nextNameIndex(0);
  ASSERT_GT(i, 0);
  EXPECT_EQ(sb->nextValue(i), strongBack);
  EXPECT_EQ(raised([&] { decode("1103" "00" "03" "0400"); }), "ArgumentError #2004");
  EXPECT_EQ(raised([&] { decode("1103" "00" "01" "0400"); }), "ArgumentError #2004");
}

// Values whose bytes pass the encoder's gathering in every way: small
// writes that fill its block, a write larger than the block, one larger
// than a whole run; read back equal, the count of bytes exact.
TEST_F(Amf3Test, LargeValuesPassTheGatheredRuns) {
  std::string mid(5000, 'm'), big(1500000, 'b');
  ByteArrayObject* blob = fromHex("");
  std::vector<uint8_t> raw(3000000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7);
  blob->bytes().write(raw.data(), uint32_t(raw.size()));
  ArrayObject* small = newArray();
  for (int32_t i = 0; i < 2000; ++i) small->setUintProperty(uint32_t(i), atomFromInt32(i * 1000));
  ArrayObject* all = newArray({str(mid.c_str()), blob->toAtom(), str(big.c_str()), small->toAtom()});
  Atom back = roundTrip(all->toAtom());
  auto* a = static_cast<ScriptObject*>(atomPointer(back));
  EXPECT_EQ(text(a->getUintProperty(0)), mid);
  ByteArrayObject* blobBack = ByteArrayObject::asByteArray(a->getUintProperty(1));
  ASSERT_NE(blobBack, nullptr);
  ASSERT_EQ(blobBack->get_length(), raw.size());
  EXPECT_EQ(std::memcmp(blobBack->bytes().readableData(), raw.data(), raw.size()), 0);
  EXPECT_EQ(text(a->getUintProperty(2)), big);
  auto* smallBack = static_cast<ScriptObject*>(atomPointer(a->getUintProperty(3)));
  for (int32_t i : {0, 1, 1999}) EXPECT_EQ(smallBack->getUintProperty(uint32_t(i)), atomFromInt32(i * 1000)) << i;
}

TEST_F(Amf3Test, TypedObjectsThroughTheirTraits) {
  // Sealed members: variables and read-write accessors, not Transient, not
  // constants, not read-only accessors. Without an alias the class name is
  // empty and it reads back as a plain Object with the same members.
  ScriptObject* p = make(kPoint);
  set(p->toAtom(), "x", atomFromInt32(3));
  set(p->toAtom(), "y", str("why"));
  set(p->toAtom(), "t", atomFromInt32(99));
  rw_ = atomFromInt32(4);
  std::string hex = encode(p->toAtom());
  // 3 | 3 sealed names << 4 = 0x33; then x, y, rw (order of the type's members).
  EXPECT_EQ(hex, "0a33" "01" "0378" "0379" "05" "7277" "0403" "0607" "776879" "0404");
  Atom plain = decode(hex);
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(plain))->traits(), top()->objectClass()->instanceTraits());
  EXPECT_EQ(text(get(plain, "y")), "why");
  EXPECT_EQ(get(plain, "t"), kUndefinedAtom);
  // With an alias it reads back as the class, its setter run.
  top()->registerClassAlias(core_->internStringLatin1("pt"), cls(kPoint));
  rw_ = kUndefinedAtom;
  std::string aliased = encode(p->toAtom());
  EXPECT_EQ(aliased.substr(0, 10), "0a33057074");
  rw_ = atomFromInt32(0);
  Atom back = decode(aliased);
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(back))->traits(), cls(kPoint)->instanceTraits());
  EXPECT_EQ(get(back, "x"), atomFromInt32(3));
  EXPECT_EQ(rw_, kUndefinedAtom);
  // A dynamic class: sealed members, then the dynamic ones, then the empty name.
  ScriptObject* bag = make(kBag);
  set(bag->toAtom(), "a", atomFromInt32(1));
  set(bag->toAtom(), "extra", atomFromInt32(2));
  EXPECT_EQ(encode(bag->toAtom()), "0a1b01" "0361" "0401" "0b6578747261" "0402" "01");
  // A member whose setter raises is reported on the console; reading goes on.
  top()->registerClassAlias(core_->internStringLatin1("guard"), cls(kGuarded));
  ScriptObject* g = make(kGuarded);
  set(g->toAtom(), "after", atomFromInt32(5));
  Atom gBack = decode(encode(g->toAtom()));
  EXPECT_EQ(get(gBack, "after"), atomFromInt32(5));
  EXPECT_NE(console_.text.find("RangeError: Error #2006"), std::string::npos) << console_.text;
}

TEST_F(Amf3Test, ExternalizableClasses) {
  ScriptObject* e = make(kExt);
  set(e->toAtom(), "n", atomFromInt32(42));
  // Without an alias an externalizable class cannot be written.
  EXPECT_EQ(raised([&] { encode(e->toAtom()); }), "ArgumentError #2004");
  top()->registerClassAlias(core_->internStringLatin1("ext"), cls(kExt));
  // Header 3 | 4 (externalizable), the alias, then what writeExternal
  // wrote: the int, the UTF string and a reference to the object itself.
  std::string hex = encode(e->toAtom());
  EXPECT_EQ(hex, "0a07" "07657874" "0000002a" "00026869" "0a00");
  Atom back = decode(hex);
  EXPECT_EQ(static_cast<ScriptObject*>(atomPointer(back))->traits(), cls(kExt)->instanceTraits());
  EXPECT_EQ(get(back, "n"), atomFromInt32(42));
  EXPECT_EQ(externalText_, "hi");
  EXPECT_TRUE(externalSelf_);
  // Script the encoder runs finds the target holding everything written so
  // far, and what it writes through the output lands there at once.
  ByteArrayObject* watched = bytes();
  watched_ = watched;
  watched->writeObject(pc::Value::ofObject(e));
  watched_ = nullptr;
  EXPECT_EQ(seenAtCallback_, "0a0707657874");
  EXPECT_EQ(seenAfterInt_, "0a07076578740000002a");
  EXPECT_EQ(hexOf(watched), hex);
  // After the callback the stream objects are detached.
  EXPECT_EQ(raised([&] { call(lastOutput_, "writeInt", {atomFromInt32(1)}); }), "TypeError #2007");
  EXPECT_EQ(raised([&] { call(lastInput_, "readInt", {}); }), "TypeError #2007");
  // An error in writeExternal passes out after the output is detached;
  // the bytes written so far stay.
  failExternal_ = true;
  ByteArrayObject* out = bytes();
  EXPECT_EQ(raised([&] { out->writeObject(pc::Value::ofObject(e)); }), "RangeError #2006");
  EXPECT_EQ(hexOf(out), "0a0707657874");
  EXPECT_EQ(raised([&] { call(lastOutput_, "writeInt", {atomFromInt32(1)}); }), "TypeError #2007");
  // readBytes with length 0 takes the rest of the stream, past the value.
  readAll_ = true;
  decode(hex + "aabb");
  EXPECT_EQ(externalText_, "0000002a000268690a00aabb");
  readAll_ = false;
  // Externalizable traits aliased to a class that does not implement the interface.
  top()->registerClassAlias(core_->internStringLatin1("plain"), cls(kPlain));
  EXPECT_EQ(raised([&] { decode("0a07" "0b706c61696e"); }), "ArgumentError #2173");
}

TEST_F(Amf3Test, StreamObjectsOutsideACallback) {
  ClassClosure* oc = top()->builtinClass(ObjectOutputObject::kClassNumber);
  Atom none[1] = {oc->toAtom()};
  Atom output = oc->construct(0, none);
  try {
    call(output, "writeInt", {atomFromInt32(1)});
    ADD_FAILURE() << "no error";
  } catch (const ScriptException& x) {
    EXPECT_EQ(text(get(x.exception->value(), "message")), "Error #2007: Parameter [INTERNAL ERROR m_out] must be non-null.");
  }
  ClassClosure* ic = top()->builtinClass(ObjectInputObject::kClassNumber);
  Atom inNone[1] = {ic->toAtom()};
  Atom input = ic->construct(0, inNone);
  EXPECT_EQ(raised([&] { get(input, "bytesAvailable"); }), "TypeError #2007");
  ClassClosure* dc = top()->builtinClass(DynamicPropertyOutputObject::kClassNumber);
  Atom dNone[1] = {dc->toAtom()};
  Atom dyn = dc->construct(0, dNone);
  EXPECT_EQ(raised([&] { call(dyn, "writeDynamicProperty", {str("a"), atomFromInt32(1)}); }), "");
  // ObjectEncoding: constants, no instances.
  ClassClosure* enc = top()->builtinClass(ObjectEncodingClass::kClassNumber);
  EXPECT_EQ(atomToNumber(get(enc->toAtom(), "AMF0")), 0);
  EXPECT_EQ(atomToNumber(get(enc->toAtom(), "AMF3")), 3);
  EXPECT_EQ(atomToNumber(get(enc->toAtom(), "DEFAULT")), 3);
  Atom encArgs[1] = {enc->toAtom()};
  EXPECT_EQ(raised([&] { enc->construct(0, encArgs); }), "TypeError #2012");
  // Encodings below 3 go to the player's codec: without it (or for a
  // toplevel it does not serve) ArgumentError 1508.
  ByteArrayObject* b = bytes();
  b->set_objectEncoding(0);
  EXPECT_EQ(raised([&] { b->writeObject(pc::Value::fromWord(atomFromInt32(1))); }), "ArgumentError #1508");
  EXPECT_EQ(raised([&] { b->readObject(); }), "ArgumentError #1508");
  static Toplevel* gServed = nullptr;
  gServed = top();
  BuiltinSeams& seams = builtinSeams();
  seams.writeObjectBelow3.store([](Toplevel* t, uint32_t encoding, ScriptObject* out, Atom v) {
    if (t != gServed) return false;
    auto* a = static_cast<ByteArrayObject*>(out);
    a->writeByte(int32_t(0xA0 + encoding));
    a->writeByte(atomToInt32(v));
    return true;
  });
  seams.readObjectBelow3.store([](Toplevel* t, uint32_t, ScriptObject* in, Atom* v) {
    if (t != gServed) return false;
    auto* a = static_cast<ByteArrayObject*>(in);
    a->readUnsignedByte();
    *v = atomFromInt32(a->readUnsignedByte());
    return true;
  });
  b->writeObject(pc::Value::fromWord(atomFromInt32(7)));
  b->set_position(0);
  EXPECT_EQ(atomToInt32(Atom(b->readObject().word())), 7);
  EXPECT_EQ(b->get_length(), 2u);
  gServed = nullptr;
  EXPECT_EQ(raised([&] { b->writeObject(pc::Value::fromWord(atomFromInt32(1))); }), "ArgumentError #1508");
  seams.writeObjectBelow3.store(nullptr);
  seams.readObjectBelow3.store(nullptr);
}

TEST_F(Amf3Test, DynamicPropertyWriter) {
  ClassClosure* enc = top()->builtinClass(ObjectEncodingClass::kClassNumber);
  ScriptObject* o = newObject();
  set(o->toAtom(), "a", atomFromInt32(1));
  set(o->toAtom(), "b", atomFromInt32(2));
  ScriptObject* writer = make(kWriter);
  set(enc->toAtom(), "dynamicPropertyWriter", writer->toAtom());
  EXPECT_EQ(get(enc->toAtom(), "dynamicPropertyWriter"), writer->toAtom());
  // The writer decides the dynamic members: only "only" -> 1.
  EXPECT_EQ(encode(o->toAtom()), "0a0b01" "096f6e6c79" "0401" "01");
  nullName_ = true;
  EXPECT_EQ(raised([&] { encode(o->toAtom()); }), "TypeError #2007");
  nullName_ = false;
  // A writer whose property is not a function writes none.
  ScriptObject* inert = newObject();
  set(inert->toAtom(), "writeDynamicProperties", atomFromInt32(5));
  // (Stored natively: the script setter takes only the interface.)
  static_cast<ObjectEncodingClass*>(enc)->set_dynamicPropertyWriter(pc::Value::ofObject(inert));
  EXPECT_EQ(encode(o->toAtom()), "0a0b0101");
  set(enc->toAtom(), "dynamicPropertyWriter", kNullObjectAtom);
  // Without a writer the members come in the table's (address) order.
  std::string plain = encode(o->toAtom());
  const std::string ab = "0a0b01036104010362040201", ba = "0a0b01036204020361040101";
  EXPECT_TRUE(plain == ab || plain == ba) << plain;
}

// Hostile input: every read ends in a listed error or a value, never a
// crash, and a count from the data never sizes anything before the bytes
// for it are there.
TEST_F(Amf3Test, HostileInput) {
  struct Row {
    const char* what;
    const char* hex;
    const char* error;
  };
  const Row rows[] = {
      {"empty", "", "EOFError #2030"},
      {"string reference out of range", "0602", "RangeError #2006"},
      {"object reference out of range", "0a02", "RangeError #2006"},
      {"traits reference out of range", "0a05", "RangeError #2006"},
      {"array reference", "0900", "RangeError #2006"},
      {"vector reference", "0d02", "RangeError #2006"},
      {"unknown marker 20", "14", "RangeError #2006"},
      {"unknown marker 22", "16", "RangeError #2006"},
      {"unknown marker 255", "ff", "RangeError #2006"},
      {"reserved marker 19", "130300", "ArgumentError #2004"},
      {"string of 2^28-1 bytes", "06ffffffff", "EOFError #2030"},
      {"array of 2^28-1 elements", "09ffffffff", "EOFError #2030"},
      {"byte array of 2^28-1 bytes", "0cffffffff", "EOFError #2030"},
      {"Vector.<int> of 2^28-1 elements", "0dffffffff00", "EOFError #2030"},
      {"Vector.<Number> of 2^28-1 elements", "0fffffffff00", "EOFError #2030"},
      {"Vector.<*> of 2^28-1 elements", "10ffffffff00032a", "EOFError #2030"},
      {"dictionary of 2^28-1 entries", "11ffffffff00", "EOFError #2030"},
      {"XML of 2^28-1 bytes", "0bffffffff", "EOFError #2030"},
      {"2^25 sealed names", "0afffffff301", "EOFError #2030"},
      {"vector one element short", "0d0500ffffffff", "EOFError #2030"},
      {"truncated U29", "04ff", "EOFError #2030"},
      {"truncated double", "05000000", "EOFError #2030"},
      {"unterminated array names", "0901036104", "EOFError #2030"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(raised([&] { decode(r.hex); }), r.error);
  }
  // Every prefix of a stream that uses every marker fails cleanly.
  ScriptObject* o = newObject();
  set(o->toAtom(), "d", DateObject::create(top(), 0)->toAtom());
  set(o->toAtom(), "v", newArray({str("x"), num(2.5), o->toAtom(), fromHex("01")->toAtom()})->toAtom());
  const std::string full = encode(o->toAtom());
  for (size_t n = 0; n < full.size(); n += 2) {
    SCOPED_TRACE(n / 2);
    EXPECT_EQ(raised([&] { decode(full.substr(0, n)); }), "EOFError #2030");
  }
  EXPECT_EQ(raised([&] { decode(full); }), "");
}

// Nesting deeper than the stack allows ends with the stack overflow error
// both ways, never a crash.
TEST_F(Amf3Test, DeepNestingHitsTheStackCheck) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "090301";
  EXPECT_EQ(raised([&] { decode(deep); }), "Error #1023");
  ArrayObject* outer = newArray();
  ArrayObject* inner = outer;
  for (int i = 0; i < 200000; ++i) {
    ArrayObject* next = newArray();
    inner->setUintProperty(0, next->toAtom());
    inner = next;
  }
  EXPECT_EQ(raised([&] { encode(outer->toAtom()); }), "Error #1023");
}

// Seeded mutations of the tests' streams (bits flipped, bytes changed,
// inserted and cut): each read gives a value or a listed error, and a
// value read writes and reads back. (The same rule as fuzz/amf3_read_fuzz,
// run here on every build.)
TEST_F(Amf3Test, MutatedStreamsFailCleanly) {
  top()->registerClassAlias(core_->internStringLatin1("pt"), cls(kPoint));
  top()->registerClassAlias(core_->internStringLatin1("ext"), cls(kExt));
  const char* seeds[] = {"0907010605616206010600", "0a0b010973656c660a0001", "0905033304040104010402",
                         "08014194997000000000", "0b113c613e783c2f613e", "0c0700ff10", "0d0501ffffffff00000007",
                         "100500032a0603731000", "110301060335060966697665", "0a33057074" "0378" "0379" "05" "7277" "0403" "0101",
                         "0a1b01036104010b6578747261040201", "0a0707657874" "0000002a" "00026869" "0a00",
                         "0f03003fe0000000000000" "1203003f000000"};
  const std::set<std::string> listed = {"EOFError #2030", "RangeError #2006", "ArgumentError #2004",
                                        "ArgumentError #2173", "Error #1023", "TypeError #1034"};
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  int values = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> raw = hexDecode(seeds[next() % std::size(seeds)]);
    for (int k = int(next() % 3); k >= 0 && !raw.empty(); --k) {
      const size_t at = next() % raw.size();
      switch (next() % 4) {
        case 0: raw[at] ^= uint8_t(1u << (next() % 8)); break;
        case 1: raw[at] = uint8_t(next() >> 8); break;
        case 2: raw.insert(raw.begin() + long(at), uint8_t(next() >> 8)); break;
        default: raw.resize(at); break;
      }
    }
    ByteArrayObject* in = bytes();
    if (!raw.empty()) in->bytes().write(raw.data(), uint32_t(raw.size()));
    in->set_position(0);
    Atom v = kUndefinedAtom;
    const std::string error = raised([&] { v = Atom(in->readObject().word()); });
    if (!error.empty()) {
      const bool xml = error.rfind("TypeError #10", 0) == 0;  // the XML parser's markup errors
      EXPECT_TRUE(listed.count(error) || xml) << error << " after round " << round;
      continue;
    }
    ++values;
    EXPECT_EQ(raised([&] { roundTrip(v); }), "") << "round " << round;
  }
  EXPECT_GT(values, 300);
}

}  // namespace
}  // namespace tq
