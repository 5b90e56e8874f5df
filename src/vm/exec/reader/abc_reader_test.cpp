/*
 * Builds bytecode blocks in memory with a block writer, reads them through a test fixture and
 * checks either the resulting constant pool or the error raised. The writer hands out pool, method
 * and metadata indices as entries are added, so the numbers in the assertions follow from the
 * order of the writer calls. A fixture carries its own type environment, and what one read defines
 * there is visible to the next read through the same fixture. The table loops therefore make a
 * fresh fixture for each case, while the tests about failed reads reuse one on purpose. Tracing is
 * switched on in the environment's configuration before a read and must not change which blocks
 * are accepted.
 */
#include "vm/exec/reader/abc_reader.h"

#include <functional>

#include <gtest/gtest.h>

#include "vm/core/traits/method_info.h"
#include "vm/exec/reader/block_fixture.h"

namespace tq {
namespace {

using testing::BlockFixture;
namespace bw = tq::blockwriter;
namespace mf = bw::method_flags;
namespace inf = bw::instance_flags;

// A block that reads cleanly and uses every section: constants of each
// kind, metadata, a base class with an interface, a subclass, a script with
// traits, and bodies with exceptions and activation traits.
bw::Bytes richBlock(bw::BlockWriter& w, bw::BlockLayout* layout = nullptr) {
  // The calls below fix the numbers that other tests rely on. Methods 0 to 2 belong to the
  // interface, 3 is area, 4 the size getter, 5 to 8 the initializers of Shape and Circle, 9 the
  // script's initializer and 10 the helper. Adding or moving an addMethod call shifts the numbers
  // that ReadsBackWhatTheWriterWrote and VerboseTrace expect.
  auto& p = w.pool();
  p.intConstant(-1);
  p.uintConstant(7);
  p.doubleConstant(2.5);
  p.string("unused");
  uint32_t md = w.addMetadata(bw::MetadataDesc(p.string("Meta"), {{p.string("k"), p.string("v")}}));
  uint32_t ns = p.ns(bw::NamespaceKind::Package, "pkg");

  // The two methods are the interface's instance and class initializers. C++ leaves the order of
  // these two argument calls open, so which of them is method 0 and which is 1 must not be relied
  // on.
  bw::ClassDesc iface(p.qname(ns, "IShape"), w.addMethod(bw::MethodDesc()),
                      w.addMethod(bw::MethodDesc()));
  iface.withFlags(inf::kInterface)
      .instanceTrait(bw::Trait::method(
          p.qname(ns, "area"), w.addMethod(bw::MethodDesc().returns(p.publicName("Number")))));
  w.addClass(iface);

  // This method stands for Shape's own area, separate from the one the interface declares. It
  // shares the qualified trait name pkg::area but has its own number, and it is the one that gets
  // a body.
  uint32_t area =
      w.addMethod(bw::MethodDesc().returns(p.publicName("Number")).named(p.string("area")));
  uint32_t getter = w.addMethod(bw::MethodDesc().returns(p.publicName("int")));
  bw::ClassDesc shape = BlockFixture::newClass(w, "Shape", "Object");
  // The default 3 becomes entry 2 of the int pool, after the -1 added at the top. That is why the
  // trace prints value_index=2 for this slot.
  shape.implements({p.qname(ns, "IShape")})
      .instanceTrait(bw::Trait::slot(p.publicName("x"), 1, p.publicName("int"),
                                     {p.intConstant(3), bw::ValueKind::Int}))
      .instanceTrait(bw::Trait::method(p.qname(ns, "area"), area))
      .instanceTrait(bw::Trait::getter(p.publicName("size"), getter).withMetadata({md}))
      .classTrait(bw::Trait::constant(p.publicName("KIND"), 1, p.publicName("String")));
  w.addClass(shape);
  w.addClass(BlockFixture::newClass(w, "Circle", "Shape")
                 .withFlags(inf::kSealed | inf::kFinal)
                 .instanceTrait(bw::Trait::slot(p.publicName("r"), 0, p.publicName("Number"))));

  // The activation flag goes together with the trait on this method's body below: the test expects
  // activation traits on the method after the read.
  uint32_t init = w.addMethod(bw::MethodDesc().withFlags(mf::kNeedActivation));
  // The second parameter has type name index 0, which stands for no type and reads back as a null
  // type. The single default belongs to the last parameter, so two parameters give an optional
  // count of 1.
  uint32_t helper = w.addMethod(bw::MethodDesc()
                                    .params({p.publicName("int"), 0})
                                    .defaults({{p.intConstant(1), bw::ValueKind::Int}}));
  w.addScript(bw::ScriptDesc(init)
                  .trait(bw::Trait::classSlot(p.publicName("Shape"), 1, 1))
                  .trait(bw::Trait::method(p.publicName("helper"), helper)));
  // The exception range 0 to 2 and its target 2 stay within the three code bytes. The truncation
  // test cuts this block at many lengths, so the uncut block has to be valid throughout.
  w.addBody(bw::BodyDesc(init, {0xD0, 0x30, 0x47})
                .exception(bw::ExceptionDesc(0, 2, 2, p.publicName("Object"), p.publicName("e")))
                .trait(bw::Trait::slot(p.publicName("local"), 1)));
  w.addBody(bw::BodyDesc(area, {0x47}));
  return w.finish(layout);
}

TEST(AbcReader, ReadsBackWhatTheWriterWrote) {
  BlockFixture f;
  bw::BlockWriter w;
  bw::Bytes bytes = richBlock(w);
  ConstantPool* pool = f.read(bytes);

  // Entry 0 of a constant pool is reserved and reads as 0; the written values start at index 1.
  // The 3 comes from the default of slot x and the 1 from the helper's default, in the order they
  // were first asked for.
  EXPECT_EQ(pool->ints, (std::vector<int32_t>{0, -1, 3, 1}));
  EXPECT_EQ(pool->uints, (std::vector<uint32_t>{0, 7}));
  ASSERT_EQ(pool->doubles.size(), 2u);
  EXPECT_EQ(pool->doubles[1], 2.5);
  ASSERT_EQ(pool->metadataOffsets.size(), 1u);
  // Metadata names are kept as string pool indices, so the text has to be fetched through the
  // pool.
  EXPECT_EQ(pool->stringAt(pool->metadataNames[0]), "Meta");

  // Methods: one per description, with their declarations' shapes.
  ASSERT_EQ(pool->methodCount(), 11u);
  // The helper was the last method added to the block, which makes it number 10 of 11.
  MethodInfo* helper = pool->methods[10];
  const MethodSignature* sig = helper->getSignature(&f.raiser);
  EXPECT_EQ(sig->paramCount, 2);
  EXPECT_EQ(sig->optionalCount, 1);
  // Declared parameters start at types[1], so the helper's int is here and its untyped second
  // parameter is in types[2].
  EXPECT_EQ(sig->types[1], f.type("int"));
  EXPECT_EQ(sig->types[2], nullptr);

  // Classes: the instance and class types, bases and interfaces.
  ASSERT_EQ(pool->classCount(), 3u);
  Traits* iface = pool->instanceTraits[0];
  Traits* shape = pool->instanceTraits[1];
  Traits* circle = pool->instanceTraits[2];
  EXPECT_TRUE(iface->isInterface());
  EXPECT_EQ(shape->base(), f.type("Object"));
  EXPECT_EQ(circle->base(), shape);
  EXPECT_TRUE(circle->isFinal());
  EXPECT_FALSE(circle->isDynamic());
  // Shape was written without the sealed flag, and a class that is not sealed is dynamic. Circle
  // carries both the sealed and the final flag, hence the opposite answers above.
  EXPECT_TRUE(shape->isDynamic());
  EXPECT_EQ(shape->secondary().size(), 1u);
  EXPECT_EQ(shape->secondary()[0], iface);
  // Circle lists no interface itself; it is a subtype of IShape through its base Shape.
  EXPECT_TRUE(circle->subtypeOf(iface));
  // Each class yields two types: the instance type Shape and the type of the class object, whose
  // name gets a dollar sign. The second points back to the first and derives from Class rather
  // than from Object.
  EXPECT_EQ(utf8Text(pool->classTraits[1]->name()), "Shape$");
  EXPECT_EQ(pool->classTraits[1]->instanceTraits(), shape);
  EXPECT_EQ(pool->classTraits[1]->base(), f.type("Class"));
  EXPECT_EQ(shape->init()->declarer(), shape);
  EXPECT_EQ(pool->classTraits[1]->init()->getName(), "Shape$cinit");
  EXPECT_EQ(shape->init()->getName(), "Shape");

  // Method traits name their methods and bind them.
  MethodInfo* area = pool->methods[3];
  // The method only learns its declarer and name when the trait that refers to it is read. The
  // name is built from the declaring type, a slash and the qualified trait name; a public name has
  // no namespace part, as the getter's "Shape/get size" shows.
  EXPECT_EQ(area->declarer(), shape);
  EXPECT_EQ(area->getName(), "Shape/pkg::area");
  MethodInfo* getter = pool->methods[4];
  EXPECT_TRUE(getter->isGetter());
  EXPECT_EQ(getter->getName(), "Shape/get size");

  // Scripts and bodies.
  ASSERT_EQ(pool->scriptTraits.size(), 1u);
  Traits* script = pool->scriptTraits[0];
  EXPECT_EQ(script->kind(), TraitsKind::Script);
  EXPECT_EQ(utf8Text(script->name()), "global");
  MethodInfo* init = script->init();
  EXPECT_EQ(init->getName(), "global$init");
  // A body offset of 0 means that no body was read for the method, as for the helper below, so any
  // other value shows that the body was attached.
  EXPECT_NE(init->bodyOffset(), 0u);
  EXPECT_TRUE(init->hasFlag(mflags::kHasExceptions));
  ASSERT_NE(init->activationTraits(), nullptr);
  EXPECT_EQ(init->activationTraits()->kind(), TraitsKind::Activation);
  EXPECT_NE(area->bodyOffset(), 0u);
  EXPECT_EQ(area->getSignature(&f.raiser)->returnType, f.type("Number"));
  EXPECT_EQ(helper->bodyOffset(), 0u);

  // Everything resolves.
  circle->resolveWithBases(&f.raiser);
  // The call above named just Circle. Its base Shape and the interface that Shape implements must
  // have been resolved along with it.
  EXPECT_TRUE(shape->isResolved());
  EXPECT_TRUE(iface->isResolved());
}

TEST(AbcReader, EveryTruncationIsCorrupt) {
  bw::BlockWriter w;
  bw::Bytes bytes = richBlock(w);
  // Starting at 4 leaves the version word whole, so each cut fails somewhere in the sections
  // behind it; shorter blocks are covered by the error table. The full length is left out because
  // that block reads without error.
  for (size_t len = 4; len < bytes.size(); ++len) {
    // A fresh fixture for each length keeps the check for Shape honest: a definition found there
    // can only come from this read.
    BlockFixture f;
    bw::Bytes cut(bytes.begin(), bytes.begin() + long(len));
    auto err = f.readError(cut);
    ASSERT_TRUE(err) << "length " << len;
    EXPECT_EQ(err->id(), 1107) << "length " << len << ": " << err->message();
    // A failed read leaves no definitions behind.
    EXPECT_EQ(f.type("Shape"), nullptr);
  }
}

// One row of the error table: a function that builds a block with a writer, and the error which
// reading that block must raise. The error's arguments are compared as text and in order.
struct ErrorCase {
  const char* what;
  std::function<bw::Bytes(bw::BlockWriter&)> build;
  int id;
  std::vector<std::string> args;  // checked when not empty
};

// Finishes a block whose last class is the given one. Classes are numbered in the order they are
// added, so a case that needs a base or an interface adds it before calling this.
bw::Bytes withClass(bw::BlockWriter& w, bw::ClassDesc c) {
  w.addClass(c);
  BlockFixture::addScript(w);
  return w.finish();
}

TEST(AbcReader, ErrorTable) {
  using BF = BlockFixture;
  std::vector<ErrorCase> cases = {
      {"block shorter than its version",
       [](bw::BlockWriter&) {
         return bw::Bytes{0x10, 0};
       },
       1107,
       {}},
      {"unsupported version",
       [](bw::BlockWriter& w) {
         // The pair is given as minor, then major, while the error lists major first. 47.17 lies
         // one above the highest version the reader supports.
         w.setVersion({17, 47});
         BF::addScript(w);
         return w.finish();
       },
       1042,
       {"47", "17"}},
      {"trait kind 5",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         return withClass(
             w, BF::newClass(w, "A", "Object")
                    .instanceTrait(bw::Trait::function(p.publicName("f"), 1, w.addMethod({}))));
       },
       1045,
       {"5"}},
      {"trait kind above 6",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         bw::Trait t = bw::Trait::slot(p.publicName("s"), 1);
         // Kind 6 is the last one known, so 7 is the nearest bad value. The cast gets it into a
         // trait that was otherwise built as a normal slot.
         t.kind = static_cast<bw::TraitKind>(7);
         return withClass(w, BF::newClass(w, "A", "Object").instanceTrait(t));
       },
       1045,
       {"7"}},
      {"final base",
       [](bw::BlockWriter& w) {
         // F has to be read before G, since the base is looked up by name while G is read. The
         // error names G, the class that extends, and not its final base.
         w.addClass(BF::newClass(w, "F", "Object").withFlags(inf::kFinal));
         return withClass(w, BF::newClass(w, "G", "F"));
       },
       1103,
       {"G"}},
      {"builtin Class as base",
       [](bw::BlockWriter& w) { return withClass(w, BF::newClass(w, "K", "Class")); },
       1103,
       {"K"}},
      {"builtin Function as base without natives",
       [](bw::BlockWriter& w) { return withClass(w, BF::newClass(w, "K", "Function")); },
       1103,
       {"K"}},
      {"interface as base",
       [](bw::BlockWriter& w) {
         w.addClass(BF::newClass(w, "I").withFlags(inf::kInterface));
         return withClass(w, BF::newClass(w, "C", "I"));
       },
       1110,
       {"C", "I"}},
      {"interface with a base",
       [](bw::BlockWriter& w) {
         // The same error as for a class extending an interface, with the arguments in the same
         // roles: first the type being read, then the base it must not have.
         return withClass(w, BF::newClass(w, "I", "Object").withFlags(inf::kInterface));
       },
       1110,
       {"I", "Object"}},
      {"implementing a class",
       [](bw::BlockWriter& w) {
         return withClass(
             w, BF::newClass(w, "C", "Object").implements({w.pool().publicName("Object")}));
       },
       1111,
       {"C", "Object"}},
      {"implementing a missing type",
       [](bw::BlockWriter& w) {
         // A missing interface raises the same error as one that turns out to be a class. A
         // missing base has its own error, 1014, which names the base instead of the deriving
         // class.
         return withClass(w,
                          BF::newClass(w, "C", "Object").implements({w.pool().publicName("Nope")}));
       },
       1111,
       {"C", "Nope"}},
      {"implementing a name two interfaces answer to",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         uint32_t a = p.ns(bw::NamespaceKind::Package, "a");
         uint32_t b = p.ns(bw::NamespaceKind::Package, "b");
         for (uint32_t ns : {a, b})
           w.addClass(bw::ClassDesc(p.qname(ns, "I"), w.addMethod({}), w.addMethod({}))
                          .withFlags(inf::kInterface));
         uint32_t either = p.multiname(p.string("I"), p.namespaceSet({a, b}));
         return withClass(w, BF::newClass(w, "C", "Object").implements({either}));
       },
       1111,
       {"C", "I"}},
      {"missing base",
       [](bw::BlockWriter& w) { return withClass(w, BF::newClass(w, "C", "Nope")); },
       1014,
       {"Nope"}},
      {"native method without a record",
       [](bw::BlockWriter& w) {
         // The block is read without a load context, and then no method may be native, even if
         // nothing in the block refers to it.
         w.addMethod(bw::MethodDesc().withFlags(mf::kNative));
         BF::addScript(w);
         return w.finish();
       },
       1079,
       {}},
      {"duplicate body",
       [](bw::BlockWriter& w) {
         // Scripts are read before bodies, so by the time the second body is met the method is
         // already named as the script's initializer, and the error can quote "global$init".
         uint32_t m = w.addMethod({});
         w.addScript(bw::ScriptDesc(m));
         w.addBody(bw::BodyDesc(m, {0x47}));
         w.addBody(bw::BodyDesc(m, {0x47}));
         return w.finish();
       },
       1121,
       {"global$init"}},
      {"body of an interface method",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         // The method has to be bound through the trait of an interface; the same body on an
         // unbound method would not be an interface method's. The binding also gives it the name
         // I/m that the error reports.
         uint32_t m = w.addMethod({});
         w.addClass(BF::newClass(w, "I")
                        .withFlags(inf::kInterface)
                        .instanceTrait(bw::Trait::method(p.publicName("m"), m)));
         BF::addScript(w);
         w.addBody(bw::BodyDesc(m, {0x47}));
         return w.finish();
       },
       1122,
       {"I/m"}},
      {"initializer bound twice",
       [](bw::BlockWriter& w) {
         // A method can be bound to one declarer. The first script takes it and names it
         // "global$init"; the second script's attempt fails, and the error gives the method's name
         // and then the script's.
         uint32_t m = w.addMethod({});
         w.addScript(bw::ScriptDesc(m));
         w.addScript(bw::ScriptDesc(m));
         return w.finish();
       },
       1071,
       {"global$init", "global"}},
      {"optional count 0",
       [](bw::BlockWriter& w) {
         // The optional flag promises at least one default, but none is supplied, so the count is
         // written as 0.
         w.addMethod(bw::MethodDesc().params({0}).withFlags(mf::kHasOptional));
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"optional count above the parameters",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         // One default and no parameters: an optional count of 1 against a parameter count of 0.
         w.addMethod(bw::MethodDesc().defaults({{p.intConstant(1), bw::ValueKind::Int}}));
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"method index out of range",
       [](bw::BlockWriter& w) {
         // The block holds no methods at all. The error gives the index asked for and the number
         // of methods there are, here 5 and 0.
         w.addScript(bw::ScriptDesc(5));
         return w.finish();
       },
       1027,
       {"5", "0"}},
      {"type name with two parameters",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         p.typeName(p.publicName("Vector"),
                    std::vector<uint32_t>{p.publicName("int"), p.publicName("int")});
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"type name whose base is a type name",
       [](bw::BlockWriter& w) {
         // Both names are well formed taken one by one; the second is refused because its base is
         // itself a type name, not a plain one.
         auto& p = w.pool();
         uint32_t inner = p.typeName(p.publicName("Vector"), p.publicName("int"));
         p.typeName(inner, p.publicName("int"));
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"unknown multiname kind",
       [](bw::BlockWriter& w) {
         // Raw entries bypass the builder, which would not produce such bytes. The error argument
         // is 1, the entry's place in the pool behind the reserved entry 0, and not the kind byte
         // 0x63.
         w.pool().addRawEntry(bw::Section::Multinames, {0x63});
         BF::addScript(w);
         return w.finish();
       },
       1033,
       {"1"}},
      {"unknown namespace kind",
       [](bw::BlockWriter& w) {
         w.pool().addRawEntry(bw::Section::Namespaces, {0x01, 0x00});
         BF::addScript(w);
         return w.finish();
       },
       1033,
       {"1"}},
      {"string index out of range",
       [](bw::BlockWriter& w) {
         // The kind 22 is accepted, so the read gets as far as string index 9. The string pool
         // holds just its reserved entry, which gives the bound 1.
         w.pool().addRawEntry(bw::Section::Namespaces, {22, 9});
         BF::addScript(w);
         return w.finish();
       },
       1032,
       {"9", "1"}},
      {"namespace index 0 in a set",
       [](bw::BlockWriter& w) {
         // A set with one member whose namespace index is 0. That index is reserved and may not be
         // a member of a set.
         w.pool().addRawEntry(bw::Section::NamespaceSets, {1, 0});
         BF::addScript(w);
         return w.finish();
       },
       1080,
       {}},
      {"namespace set index 0",
       [](bw::BlockWriter& w) {
         // The entry has name index 0 and set index 0. The name may be 0, but the set may not, so
         // the error reports index 0 against a set pool of size 1.
         w.pool().addRawEntry(bw::Section::Multinames, {9, 0, 0});
         BF::addScript(w);
         return w.finish();
       },
       1032,
       {"0", "1"}},
      {"class trait naming a later class",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         // Class 1 exists in the block, but A is class 0 and its traits are read first. A class
         // trait may refer to classes already read, so B comes too late here.
         w.addClass(BF::newClass(w, "A", "Object")
                        .classTrait(bw::Trait::classSlot(p.publicName("B"), 1, 1)));
         return withClass(w, BF::newClass(w, "B", "Object"));
       },
       1059,
       {"1"}},
      {"class trait beyond the class count",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         // Index 4 is past the block's class count of 1, which is told apart from a class that
         // merely comes later: 1060 with index and count instead of 1059.
         return withClass(w, BF::newClass(w, "A", "Object")
                                 .classTrait(bw::Trait::classSlot(p.publicName("B"), 1, 4)));
       },
       1060,
       {"4", "1"}},
      {"trait name that is not qualified",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         // The set has a single namespace, so the name could not be ambiguous. It is refused all
         // the same, because in a block without natives a trait's name must name its namespace
         // directly.
         uint32_t set = p.namespaceSet({p.packageNamespace()});
         return withClass(w,
                          BF::newClass(w, "A", "Object")
                              .instanceTrait(bw::Trait::slot(p.multiname(p.string("s"), set), 1)));
       },
       1033,
       {}},
      // Counts are checked against the bytes left before anything is
      // made for them: these blocks are a few dozen bytes.
      {"multiname count beyond the bytes left",
       [](bw::BlockWriter& w) {
         w.overrideCount(bw::Section::Multinames, 1u << 30);
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"method count beyond the bytes left",
       [](bw::BlockWriter& w) {
         w.overrideCount(bw::Section::Methods, 1u << 30);
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"string count beyond the bytes left",
       [](bw::BlockWriter& w) {
         w.overrideCount(bw::Section::Strings, 1u << 30);
         BF::addScript(w);
         return w.finish();
       },
       1107,
       {}},
      {"metadata index out of range",
       [](bw::BlockWriter& w) {
         auto& p = w.pool();
         return withClass(
             w, BF::newClass(w, "A", "Object")
                    .instanceTrait(bw::Trait::slot(p.publicName("s"), 1).withMetadata({3})));
       },
       1107,
       {}},
  };
  // Each case gets its own environment and writer, so classes such as A, C or I, which many cases
  // define, do not meet.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    bw::BlockWriter w;
    auto err = f.readError(c.build(w));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->id(), c.id) << err->message();
    EXPECT_EQ(err->errorClass(), ErrorClass::VerifyError);
    if (!c.args.empty()) {
      EXPECT_EQ(err->args(), c.args);
    }
  }
}

// A silent read checks a member's name from the block's bytes and a traced
// read decodes it: both refuse the same names with the same error, on
// instance, class and activation traits alike.
TEST(AbcReader, MemberNamesRefusedAlikeSilentOrTraced) {
  // An id of 0 marks a name that must read without error. The name makers capture nothing, so a
  // plain function pointer can hold them.
  struct NameCase {
    const char* what;
    uint32_t (*name)(bw::ConstantPoolBuilder& p);
    int id;
  };
  const NameCase names[] = {
      {"attribute",
       [](bw::ConstantPoolBuilder& p) { return p.qname(p.packageNamespace(), "a", true); }, 1033},
      {"run-time namespace", [](bw::ConstantPoolBuilder& p) { return p.rtqname(p.string("r")); },
       1033},
      {"run-time name", [](bw::ConstantPoolBuilder& p) { return p.rtqnameLate(); }, 1033},
      {"late set name",
       [](bw::ConstantPoolBuilder& p) {
         return p.multinameLate(p.namespaceSet({p.packageNamespace()}));
       },
       1033},
      {"set name without natives",
       [](bw::ConstantPoolBuilder& p) {
         // No load context is passed in this test, so these blocks have no natives and a name over
         // a set is refused even with one namespace in it.
         return p.multiname(p.string("m"), p.namespaceSet({p.packageNamespace()}));
       },
       1033},
      {"type name",
       [](bw::ConstantPoolBuilder& p) {
         return p.typeName(p.publicName("Vector"), p.publicName("int"));
       },
       1033},
      {"no name", [](bw::ConstantPoolBuilder& p) { return p.qname(p.packageNamespace(), 0u); },
       1033},
      {"no namespace", [](bw::ConstantPoolBuilder& p) { return p.qname(0u, p.string("n")); }, 1033},
      {"name index 0", [](bw::ConstantPoolBuilder&) { return 0u; }, 1032},
      {"a plain name reads", [](bw::ConstantPoolBuilder& p) { return p.publicName("fine"); }, 0},
  };
  enum class Where { Instance, Class, Activation };
  for (const NameCase& c : names) {
    // Ten names in three places, silent and traced, make 60 reads. The expected id depends on the
    // name alone, which is what ties the two ways of checking together.
    for (Where where : {Where::Instance, Where::Class, Where::Activation}) {
      for (bool tracing : {false, true}) {
        SCOPED_TRACE(std::string(c.what) +
                     (where == Where::Instance ? " instance"
                      : where == Where::Class  ? " class"
                                               : " activation") +
                     (tracing ? " traced" : " silent"));
        BlockFixture f;
        f.env.core()->config().verbose = tracing ? uint32_t(kVerboseParse) : 0u;
        bw::BlockWriter w;
        auto& p = w.pool();
        bw::Trait trait = bw::Trait::slot(c.name(p), 1);
        bw::ClassDesc cls = BlockFixture::newClass(w, "A", "Object");
        if (where == Where::Instance) cls.instanceTrait(trait);
        if (where == Where::Class) cls.classTrait(trait);
        // Activation traits are read with a method body, so the bad name goes on a body whose
        // method has the activation flag. Class A is still written, but without the trait.
        if (where == Where::Activation) {
          uint32_t m = w.addMethod(bw::MethodDesc().withFlags(mf::kNeedActivation));
          w.addBody(bw::BodyDesc(m, {0x47}).trait(trait));
        }
        auto err = f.readError(withClass(w, cls));
        if (c.id == 0) {
          EXPECT_FALSE(err) << err->message();
          continue;
        }
        ASSERT_TRUE(err);
        EXPECT_EQ(err->id(), c.id) << err->message();
      }
    }
  }
}

TEST(AbcReader, StringEndingOnTheLastByteIsCorrupt) {
  // A block that ends inside its string pool: the last string's text runs
  // to the block's last byte.
  bw::BlockWriter w;
  w.pool().string("abc");
  bw::BlockLayout layout;
  bw::Bytes bytes = w.finish(&layout);
  // Entry 1 takes four bytes, one for the length and three for "abc". Keeping exactly those leaves
  // a complete string with no further sections, so a reader that looks past the text without a
  // bounds check would leave the block.
  bytes.resize(layout.entry(bw::Section::Strings, 1) + 4);
  BlockFixture f;
  auto err = f.readError(bytes);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->id(), 1107);
}

TEST(AbcReader, NativeAndPrecompiledMethods) {
  BlockFixture f;
  bw::BlockWriter w;
  uint32_t native = w.addMethod(bw::MethodDesc().withFlags(mf::kNative));
  uint32_t pre = w.addMethod({});
  uint32_t plain = w.addMethod({});
  w.addScript(bw::ScriptDesc(plain));
  // Bodies of native and precompiled methods are skipped, even twice.
  for (uint32_t m : {native, pre, native, pre}) w.addBody(bw::BodyDesc(m, {}));
  AbcLoadContext ctx;
  // The three tables are indexed by method number, in the order native, pre, plain.
  ctx.nativeMethods = {true, false, false};
  ctx.precompiled = {false, true, false};
  ctx.argumentFlags = {0, 0, 1};
  ConstantPool* pool = f.read(w.finish(), &ctx);
  EXPECT_TRUE(pool->hasNatives);
  EXPECT_TRUE(pool->methods[0]->isNative());
  EXPECT_FALSE(pool->methods[0]->hasFlag(mflags::kNoMachineCode));
  // A precompiled method also answers as native, although its description has no native flag. The
  // extra flag checked next is what tells the two apart.
  EXPECT_TRUE(pool->methods[1]->isNative());
  EXPECT_TRUE(pool->methods[1]->extraFlags() & mextra::kPrecompiled);
  EXPECT_EQ(pool->methods[1]->bodyOffset(), 0u);
  // The plain method is neither native nor precompiled, so it is marked as having no machine code.
  // Its argument flag of 1, being above 0, also makes it receive its arguments as an array.
  EXPECT_TRUE(pool->methods[2]->hasFlag(mflags::kNoMachineCode));
  EXPECT_TRUE(pool->methods[2]->hasFlag(mflags::kNeedArguments));
}

TEST(AbcReader, FloatPoolFollowsTheVersion) {
  // Below 47.16 there is no float pool: a count written there is read as
  // the string pool's count.
  for (bw::Version v : {bw::kVersion47_12, bw::kVersion47_16}) {
    bw::BlockWriter w(v);
    w.pool().floatConstant(1.5f);
    // The count includes the reserved entry 0, so 2 stands for one written constant. Forcing it
    // puts the float section's bytes into the 47.12 block as well.
    w.overrideCount(bw::Section::Floats, 2);
    BlockFixture::addScript(w);
    BlockFixture f;
    auto err = f.readError(w.finish());
    if (v.hasFloatPool()) {
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err);  // 1.5f's bytes are no valid string pool
    }
  }
  bw::BlockWriter w(bw::kVersion47_16);
  w.pool().floatConstant(1.5f);
  BlockFixture::addScript(w);
  BlockFixture f;
  ConstantPool* pool = f.read(w.finish());
  ASSERT_EQ(pool->floats.size(), 2u);
  EXPECT_EQ(pool->floats[1], 1.5f);
}

TEST(AbcReader, MethodMetadata) {
  // An error of 0 means the block must read. The rows decide between failing and passing; the
  // values that reach the method are checked on the block after the loop.
  struct Case {
    const char* what;
    const char* key;
    const char* value;
    int error;
  };
  const Case cases[] = {
      {"threshold", "OSR", "12", 0},
      {"zero switches it off", "OSR", "0", 0},
      {"other keys are ignored", "mode", "x", 0},
      {"not a number", "OSR", "12a", 1107},
      {"empty", "OSR", "", 1107},
      {"beyond 32 bits", "OSR", "4294967296", 1107},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    // The rows are read with tracing on, while the block after the loop is read with a fresh
    // fixture that leaves the setting alone, so the metadata is parsed in both settings.
    f.env.core()->config().verbose |= kVerboseParse;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t policy = w.addMetadata(
        bw::MetadataDesc(p.string("ExecPolicy"), {{p.string(c.key), p.string(c.value)}}));
    uint32_t dxns = w.addMetadata(bw::MetadataDesc(p.string("NeedsDxns")));
    uint32_t m = w.addMethod({});
    w.addScript(bw::ScriptDesc(w.addMethod({}))
                    .trait(bw::Trait::method(p.publicName("run"), m).withMetadata({policy, dxns})));
    auto err = f.readError(w.finish());
    if (c.error) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->id(), c.error);
      continue;
    }
    EXPECT_FALSE(err) << err->message();
  }
  // A read that passes: the threshold and the dxns mark land on the method.
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t policy =
      w.addMetadata(bw::MetadataDesc(p.string("ExecPolicy"), {{p.string("OSR"), p.string("12")}}));
  uint32_t dxns = w.addMetadata(bw::MetadataDesc(p.string("NeedsDxns")));
  uint32_t m = w.addMethod({});
  w.addScript(bw::ScriptDesc(w.addMethod({}))
                  .trait(bw::Trait::method(p.publicName("run"), m).withMetadata({policy, dxns})));
  ConstantPool* pool = f.read(w.finish());
  // The policy and the dxns mark hang on the method's trait, not on the method's description; the
  // read carries them over to the method the trait refers to.
  EXPECT_EQ(pool->methods[m]->osrThreshold(), 12u);
  EXPECT_TRUE(pool->methods[m]->osrEnabled());
  EXPECT_TRUE(pool->methods[m]->hasFlag(mflags::kSetDxns));
}

TEST(AbcReader, VersionMarkersLeaveTheUri) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t marked = p.ns(bw::NamespaceKind::Package, "pkg\xEE\x8A\x9E");     // U+E29E
  uint32_t onlyMarker = p.ns(bw::NamespaceKind::Package, "\xEE\x8B\xA6");    // U+E2E6
  // U+E2E7 is the first code point behind the marker range, so it is an ordinary character and
  // stays in the URI.
  uint32_t notMarker = p.ns(bw::NamespaceKind::Package, "pkg\xEE\x8B\xA7");  // U+E2E7
  uint32_t priv = p.ns(bw::NamespaceKind::Private, "pkg\xEE\x8A\x9E");
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  // Namespaces are interned, so comparing pointers proves that the marked URI became the very same
  // namespace as plain "pkg".
  EXPECT_EQ(pool->namespaceAt(marked), f.env.internNamespace(Namespace::kNamespace, "pkg"));
  EXPECT_EQ(pool->namespaceAt(onlyMarker), f.env.publicNamespace());
  EXPECT_EQ(utf8Text(pool->namespaceAt(notMarker)->uri()), "pkg\xEE\x8B\xA7");
  // A private namespace keeps its URI as written, marker included.
  EXPECT_EQ(utf8Text(pool->namespaceAt(priv)->uri()), "pkg\xEE\x8A\x9E");
}

// Which API version each namespace of a block gets: a library (a block with
// native bindings) versions its definitions by marker and reads an unmarked
// public name of a versioned URI as 82, so it sees every definition; any
// other block's public names take the block's version.
TEST(AbcReader, NamespaceVersions) {
  // A marker's index is its distance from U+E294. For U+E2A8 that is 0x14, or 20.
  const std::string m20 = "\xEE\x8A\xA8";  // U+E2A8: index 20
  const std::string m0 = "\xEE\x8A\x94";   // U+E294: index 0
  const char* const uris[] = {"lib.pkg", nullptr};
  struct Case {
    bw::NamespaceKind kind;
    std::string uri;
    bool library;
    int32_t version;
  };
  const Case cases[] = {
      {bw::NamespaceKind::Package, "lib.pkg" + m20, true, 21},  // series 0: index 20 reads as 21
      {bw::NamespaceKind::Package, "lib.pkg" + m0, true, 0},
      {bw::NamespaceKind::Package, "lib.pkg", true, 82},      // a reference
      {bw::NamespaceKind::Package, "", true, 82},             // the empty URI is versioned
      {bw::NamespaceKind::Namespace, "lib.pkg", true, 82},
      {bw::NamespaceKind::Package, "other", true, 0},         // not versioned
      {bw::NamespaceKind::PackageInternal, "lib.pkg", true, 0},
      {bw::NamespaceKind::Protected, "lib.pkg" + m20, true, 21},
      {bw::NamespaceKind::Package, "lib.pkg" + m20, false, 81},  // the block's version
      {bw::NamespaceKind::Namespace, "other", false, 81},
      {bw::NamespaceKind::PackageInternal, "x" + m20, false, 21},
      {bw::NamespaceKind::StaticProtected, "x", false, 0},
  };
  for (const Case& c : cases) {
    BlockFixture f;
    bw::BlockWriter w;
    uint32_t ns = w.pool().ns(c.kind, c.uri);
    BlockFixture::addScript(w);
    AbcLoadContext ctx;
    if (c.library) {
      // What makes the block a library is that the table is not empty, since hasNatives tests for
      // emptiness. The one entry is false, so the script's method remains an ordinary one.
      ctx.nativeMethods = {false};
      ctx.uris = uris;
    }
    // Calls the reader directly because the block's version has to be passed. 81 differs from the
    // 82 given to a library's references, so the two sources of a version cannot be confused.
    ConstantPool* pool = readBlock(&f.env, w.finish(), &f.raiser, c.library ? &ctx : nullptr, 81);
    SCOPED_TRACE(int(c.kind));
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(pool->namespaceAt(ns)->apiVersion(), c.version);
    // Interned: the same URI and version is one namespace in the core.
    EXPECT_EQ(pool->namespaceAt(ns), f.core->findNamespace(pool->namespaceAt(ns)->uriWord(), c.version));
  }
}

TEST(AbcReader, VerboseTrace) {
  BlockFixture f;
  f.env.core()->config().verbose |= kVerboseParse;
  bw::BlockWriter w;
  f.read(richBlock(w));
  const std::string out = f.consoleText();
  // The expected texts are fragments searched for anywhere in the output, in no order. Several
  // start after the byte offset or stop before a method number, so they do not depend on the
  // layout of the block or on the order in which initializers were added.
  for (const char* line : {
           "    0:cpool_int[1]=int -1\n",
           ":cpool_uint[1]=uint 7\n",
           "=utf8 unused\n",
           "cpool_ns[",
           "cpool_mn[",
           "    method_count=11\n",
           "    param_count=2\n",
           "    paramType[0]=int\n",
           "    metadata_count=1\n",
           "    Meta(k,v)\n",
           "    class_count=3\n",
           "instance[1]Shape extends Object interface_count=1 iinit_index=",
           "    interface[0]=pkg::IShape\n",
           "class[1]::Shape cinit_index=",
           "    slot x slot_id=1 value_index=2 type=int\n",
           "    getter size disp_id=0 (ignored) method_index=4 attr=virtual\n",
           "    [Meta]\n",
           "    script_count=1\n",
           "    bodies_count=2\n",
           " max_stack=1 local_count=1 init_scope_depth=0 max_scope_depth=1 code_length=3 "
           "exception_count=1\n",
           "    exception[0] from=0 to=2 target=2 type=Object name=e\n",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
}

// Names a read only checks stay bytes in the block; only a trace, which
// prints them, makes their strings.
TEST(AbcReader, SilentReadOnlyLocatesNames) {
  for (bool tracing : {false, true}) {
    SCOPED_TRACE(tracing);
    BlockFixture f;
    f.env.core()->config().verbose = tracing ? uint32_t(kVerboseParse) : 0u;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t ret = p.publicName("OnlyAReturnType");
    uint32_t param = p.publicName("OnlyAParameterType");
    uint32_t caught = p.publicName("OnlyACaughtType");
    uint32_t m = w.addMethod(bw::MethodDesc().returns(ret).params({param}));
    // Members of a class and of its class object: their names are decoded
    // when the class's traits are resolved, not by the read.
    w.addClass(BlockFixture::newClass(w, "Holder", "Object")
                   .instanceTrait(bw::Trait::slot(p.publicName("OnlyAMember"), 1))
                   .classTrait(bw::Trait::slot(p.publicName("OnlyAStaticMember"), 1)));
    w.addScript(bw::ScriptDesc(m));
    w.addBody(bw::BodyDesc(m, {0x47}).exception(bw::ExceptionDesc(0, 1, 1, caught)));
    ConstantPool* pool = f.read(w.finish());
    for (const char* text : {"OnlyAReturnType", "OnlyAParameterType", "OnlyACaughtType",
                             "OnlyAMember", "OnlyAStaticMember"}) {
      // Asking the builder again for a text it already holds returns the existing index. The
      // pool's string there is null until something decodes it, so it must be set exactly when the
      // read was traced.
      SCOPED_TRACE(text);
      EXPECT_EQ(pool->strings[p.string(text)] != nullptr, tracing);
    }
  }
}

// Names over a set of many namespaces (looked up through the set's index):
// the type the set finds, 1111 when two namespaces of the set find
// different interfaces, 1008 when a slot's type name does so at resolution.
TEST(AbcReader, LargeSetNamesFindOneTypeOrAreAmbiguous) {
  // secondI adds another interface I, in p5 beside the one in p2, which makes the name ambiguous.
  // throughSlot uses that name as a slot's type instead of as an implemented interface, which
  // moves the lookup from the read to resolution.
  auto block = [](bool secondI, bool throughSlot) {
    bw::BlockWriter w;
    auto& p = w.pool();
    std::vector<uint32_t> namespaces;
    for (int i = 0; i < 10; ++i)
      namespaces.push_back(p.ns(bw::NamespaceKind::Package, "p" + std::to_string(i)));
    auto addInterface = [&](uint32_t ns, const char* name) {
      w.addClass(bw::ClassDesc(p.qname(ns, name), w.addMethod({}), w.addMethod({}))
                     .withFlags(bw::instance_flags::kInterface));
    };
    addInterface(namespaces[7], "J");
    addInterface(namespaces[2], "I");
    if (secondI) addInterface(namespaces[5], "I");
    uint32_t set = p.namespaceSet(namespaces);
    uint32_t i = p.multiname(p.string("I"), set);
    // The set covers p0 to p9, but J exists in p7 alone, so this name stays unique in all three
    // blocks.
    uint32_t j = p.multiname(p.string("J"), set);
    bw::ClassDesc c = BlockFixture::newClass(w, "C", "Object");
    if (throughSlot)
      c.implements({j}).instanceTrait(bw::Trait::slot(p.publicName("s"), 1, i));
    else
      c.implements({j, i});
    return withClass(w, c);
  };
  {
    BlockFixture f;
    f.read(block(false, false));
    Traits* c = f.type("C");
    ASSERT_NE(c, nullptr);
    c->resolveWithBases(&f.raiser);
    Namespace* p2 = f.env.internNamespace(Namespace::kNamespace, "p2");
    Namespace* p7 = f.env.internNamespace(Namespace::kNamespace, "p7");
    ASSERT_NE(f.env.findType(p2, "I"), nullptr);
    EXPECT_TRUE(c->subtypeOf(f.env.findType(p2, "I")));
    EXPECT_TRUE(c->subtypeOf(f.env.findType(p7, "J")));
  }
  {
    BlockFixture f;
    auto err = f.readError(block(true, false));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->id(), 1111);
    EXPECT_EQ(err->args(), (std::vector<std::string>{"C", "I"}));
  }
  {
    BlockFixture f;
    // A placeholder with id 0, replaced in the handler so that the checks can follow the try
    // block. If nothing is raised, FAIL ends the test before they run.
    RaisedError e(ErrorClass::VerifyError, 0, {});
    try {
      f.read(block(true, true));
      f.type("C")->resolveWithBases(&f.raiser);
      FAIL() << "an ambiguous slot type resolved";
    } catch (const RaisedError& raised) {
      e = raised;
    }
    EXPECT_EQ(e.id(), 1008);
    // The same ambiguity is a ReferenceError when a slot's type is resolved, in contrast to the
    // VerifyErrors of the read.
    EXPECT_EQ(e.errorClass(), ErrorClass::ReferenceError);
  }
}

TEST(AbcReader, FailedReadTakesBackItsDefinitions) {
  BlockFixture f;
  auto block = [](bool duplicateBody) {
    bw::BlockWriter w;
    auto& p = w.pool();
    w.addClass(BlockFixture::newClass(w, "Foo", "Object"));
    // Extending Vector.<Foo> makes that type while the block is read.
    bw::ClassDesc bar = BlockFixture::newClass(w, "Bar", "Object");
    // Replaces the base Object set by newClass. The new type has to be withdrawn along with the
    // block's own classes, as it refers to Foo.
    bar.extends(p.typeName(p.publicName("Vector"), p.publicName("Foo")));
    w.addClass(bar);
    uint32_t m = w.addMethod({});
    w.addScript(bw::ScriptDesc(m));
    w.addBody(bw::BodyDesc(m, {0x47}));
    // Bodies are read after the classes, so this fault comes at a point where Foo, Bar and the
    // vector type have all been defined.
    if (duplicateBody) w.addBody(bw::BodyDesc(m, {0x47}));
    return w.finish();
  };
  auto err = f.readError(block(true));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->id(), 1121);
  EXPECT_EQ(f.type("Foo"), nullptr);
  EXPECT_EQ(f.type("Bar"), nullptr);
  EXPECT_EQ(f.type("Vector.<Foo>"), nullptr);

  // The same names read again come out new and whole.
  f.read(block(false));
  Traits* bar = f.type("Bar");
  ASSERT_NE(bar, nullptr);
  // Comparing with what the environment finds now shows that Bar and its base refer to the new
  // Foo, not to one from the failed read.
  EXPECT_EQ(bar->base(), f.type("Vector.<Foo>"));
  EXPECT_EQ(bar->base()->typeParameter(), f.type("Foo"));
  bar->resolveWithBases(&f.raiser);
}

// A script defines its names in the reader's domain, names private to the
// block in its pool; a failed read takes the domain's back.
TEST(AbcReader, ScriptsDefineTheirNamesIntoTheDomain) {
  BlockFixture f;
  auto block = [](bool fail) {
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t priv = p.qname(p.ns(bw::NamespaceKind::Private, "hidden"), "secret");
    uint32_t m = w.addMethod({});
    w.addScript(bw::ScriptDesc(m)
                    .trait(bw::Trait::slot(p.publicName("g"), 1))
                    .trait(bw::Trait::slot(priv, 2)));
    w.addBody(bw::BodyDesc(m, {0x47}));
    if (fail) w.addBody(bw::BodyDesc(m, {0x47}));
    return w.finish();
  };
  // The failing block goes first, in the same environment, so a name left behind by it would be
  // found by the next lookup.
  ASSERT_TRUE(f.readError(block(true)));
  Domain* d = f.env.domain();
  EXPECT_EQ(lookupScriptInDomain(d, f.name("g"), f.env.publicNamespace(), false), nullptr);

  ConstantPool* pool = f.read(block(false));
  MethodInfo* init = pool->scriptTraits[0]->init();
  EXPECT_EQ(pool->domain(), d);
  // Looking up a script's name gives the initializer of the script that defines it.
  EXPECT_EQ(lookupScriptInDomain(d, f.name("g"), f.env.publicNamespace(), false), init);
  EXPECT_EQ(lookupScriptInDomainByName(d, f.name("secret")), nullptr);
  Namespace* found = nullptr;
  // The search by name alone also reports the namespace in which it found the name, which shows
  // that the hit is the private one.
  EXPECT_EQ(lookupScriptInPoolByName(pool->definitions(), f.name("secret"), &found), init);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind(), Namespace::kPrivate);
}

}  // namespace
}  // namespace tq
