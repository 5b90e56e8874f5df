/*
 * Loads small handmade library blocks into a bare script core and checks what the core holds
 * afterwards. Each test writes a block, or none, and passes it to initBuiltins, which calls the
 * loader installed by the fixture; the loader reads the block, marks its methods, numbers the
 * types and fills the core's tables. The checks then go through the core's pool, domain and Traits
 * tables. Two tests also run a collection, to show that what was loaded stays reachable from the
 * core alone. The last ones cover a truncated block, no library at all and a missing loader.
 */
#include "vm/exec/reader/builtin_library.h"

#include <gtest/gtest.h>

#include <utility>

#include "vm/core/traits/method_info.h"
#include "vm/exec/reader/block_fixture.h"

namespace tq {
namespace {

using testing::FixtureCore;
using testing::ProcessHeapReady;
namespace bw = tq::blockwriter;
using BF = testing::BlockFixture;

// Error is here because its type number comes from the loader's own name list, not from the
// reader. The five classes are also the count checked after the collection.
bw::Bytes builtinLibraryBlock() {
  bw::BlockWriter w;
  w.addClass(BF::newClass(w, "Object"));
  w.addClass(BF::newClass(w, "Class", "Object"));
  w.addClass(BF::newClass(w, "Function", "Object"));
  w.addClass(BF::newClass(w, "String", "Object").withFlags(bw::instance_flags::kSealed));
  w.addClass(BF::newClass(w, "Error", "Object"));
  w.addMethod(bw::MethodDesc());  // bound to nothing: still builtin code
  BF::addScript(w);
  return w.finish();
}

// ProcessHeapReady is a base, so the heap exists before collector_ is constructed. The members are
// destroyed in reverse: the core goes first, while its collector is still entered.
class BuiltinLibraryTest : public ::testing::Test, private ProcessHeapReady {
 protected:
  // The loader is process-wide, so installing it per test leaves no dependence on test order. With
  // no argument it falls back to readBlock.
  BuiltinLibraryTest() : scope_(&collector_), core_(new FixtureCore(&collector_)) {
    installBuiltinLibraryLoader();
  }
  // Callers may pass a temporary block: it is gone when the statement ends, though the tests go on
  // using the pool. The loader's RaisedError passes through to the caller.
  void init(const bw::Bytes& bytes) {
    ScriptCore::BuiltinLibrary library{bytes.data(), bytes.size(), nullptr};
    core_->initBuiltins(nullptr, &library);
  }
  ConstantPool* pool() const { return static_cast<ConstantPool*>(core_->builtinPool()); }

  Collector collector_;
  CollectorEnterScope scope_;
  std::unique_ptr<FixtureCore> core_;
};

TEST_F(BuiltinLibraryTest, MarksEveryMethodAndInitializerAsBuiltinCode) {
  init(builtinLibraryBlock());
  ASSERT_NE(pool(), nullptr);
  EXPECT_NE(core_->builtinDomain(), nullptr);
  EXPECT_STREQ(core_->domainName(core_->builtinDomain()), "builtin");
  EXPECT_NE(core_->builtinCompatibility(), nullptr);
  for (MethodInfo* m : pool()->methods) EXPECT_TRUE(m->hasFlag(mflags::kBuiltinMethod)) << m->id();
  for (Traits* t : pool()->classTraits) EXPECT_TRUE(t->init()->hasFlag(mflags::kBuiltinMethod));
  // The loader does not visit instance initializers by type. They get the flag through the pool's
  // method list, since newClass adds both initializers of a class as ordinary methods.
  for (Traits* t : pool()->instanceTraits) EXPECT_TRUE(t->init()->hasFlag(mflags::kBuiltinMethod));
  for (Traits* t : pool()->scriptTraits) EXPECT_TRUE(t->init()->hasFlag(mflags::kBuiltinMethod));
  // A collection keeps the pool: the core holds what it was read through.
  collector_.collect();
  EXPECT_EQ(pool()->classCount(), 5u);
}

TEST_F(BuiltinLibraryTest, FillsTheCoresTableByBuiltinTypeNumber) {
  init(builtinLibraryBlock());
  Traits** table = core_->builtinTraits();
  // The first four numbers are stamped while the block is read; 5 is given by the loader, which
  // matches the name Error among types still numbered kOther.
  const struct {
    uint8_t number;
    const char* name;
  } cases[] = {{builtin_types::kObject, "Object"},
               {builtin_types::kClass, "Class"},
               {builtin_types::kFunction, "Function"},
               {builtin_types::kString, "String"},
               {5, "Error"}};
  for (const auto& c : cases) {
    ASSERT_NE(table[c.number], nullptr) << c.name;
    EXPECT_TRUE(table[c.number]->name()->equalsLatin1(c.name)) << c.name;
    EXPECT_EQ(table[c.number]->builtinTypeNumber(), c.number) << c.name;
  }
  // The loader copies every number below kOther from the environment, so a class the library lacks
  // leaves a null entry.
  EXPECT_EQ(table[builtin_types::kArray], nullptr);  // not in this library
}

// A library with the classes the set-up treats specially (no float, so its
// class side stays unrecorded).
bw::Bytes specialClassesBlock() {
  bw::BlockWriter w;
  w.addClass(BF::newClass(w, "Object"));
  w.addClass(BF::newClass(w, "Class", "Object"));
  w.addClass(BF::newClass(w, "Function", "Object"));
  const uint8_t sealed = bw::instance_flags::kSealed;
  for (const char* n : {"Number", "int", "uint", "Boolean", "String", "Math"})
    w.addClass(BF::newClass(w, n, "Object").withFlags(sealed));
  for (const char* n : {"Vector", "Vector$object", "Vector$int", "Vector$uint", "Vector$double",
                        "Vector$float"})
    w.addClass(BF::newClass(w, n, "Object").withFlags(sealed));
  // Neither XML class is sealed, so both would stay dynamic like Object if the loader did not
  // clear the flag.
  w.addClass(BF::newClass(w, "XML", "Object"));
  w.addClass(BF::newClass(w, "XMLList", "Object"));
  BF::addScript(w);
  return w.finish();
}

TEST_F(BuiltinLibraryTest, MakesNullAndVoidAndTreatsSpecialClasses) {
  init(specialClassesBlock());
  Traits** table = core_->builtinTraits();
  // The block declares neither type; the loader creates both after reading it.
  for (auto [number, name] : {std::pair<uint8_t, const char*>{builtin_types::kNull, "null"},
                              {builtin_types::kVoid, "void"}}) {
    Traits* t = table[number];
    ASSERT_NE(t, nullptr) << name;
    EXPECT_TRUE(t->name()->equalsLatin1(name));
    EXPECT_EQ(t->builtinTypeNumber(), number);
    EXPECT_EQ(t->kind(), TraitsKind::Singleton);
    EXPECT_TRUE(t->isFinal()) << name;
    EXPECT_TRUE(t->isResolved()) << name;
  }
  EXPECT_NE(table[builtin_types::kNull], table[builtin_types::kVoid]);

  // XML values keep no dynamic table, before and after resolution.
  for (uint8_t n : {builtin_types::kXML, builtin_types::kXMLList}) {
    Traits* t = table[n];
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->isDynamic());
    t->resolveWithBases(nullptr);
    EXPECT_EQ(t->dynamicTableOffset(), 0u);
  }
  EXPECT_TRUE(table[builtin_types::kObject]->isDynamic());

  const struct {
    uint8_t number;
    const char* display;
  } vectors[] = {{builtin_types::kVectorDouble, "Vector.<Number>"},
                 {builtin_types::kVectorFloat, "Vector.<float>"},
                 {builtin_types::kVectorInt, "Vector.<int>"},
                 {builtin_types::kVectorUint, "Vector.<uint>"},
                 {builtin_types::kVectorObject, "Vector.<*>"},
                 {builtin_types::kVector, "Vector"}};
  // Internal names map to the script spelling, so Vector$double shows as Vector.<Number>. Plain
  // Vector is not in the loader's renaming list and keeps its own name.
  for (const auto& v : vectors) {
    ASSERT_NE(table[v.number], nullptr) << v.display;
    EXPECT_EQ(table[v.number]->displayName(), v.display);
  }

  Traits** sides = core_->builtinClassSideTraits();
  const struct {
    ScriptCore::BuiltinClassSide side;
    const char* name;
  } classSides[] = {{ScriptCore::kObjectClassSide, "Object$"},
                    {ScriptCore::kClassClassSide, "Class$"},
                    {ScriptCore::kMathClassSide, "Math$"},
                    {ScriptCore::kNumberClassSide, "Number$"},
                    {ScriptCore::kIntClassSide, "int$"},
                    {ScriptCore::kUintClassSide, "uint$"},
                    {ScriptCore::kBooleanClassSide, "Boolean$"},
                    {ScriptCore::kStringClassSide, "String$"},
                    {ScriptCore::kVectorClassSide, "Vector$"}};
  // The block declares Object, but its class-side type is named Object$. Names are compared whole,
  // so Vector$ cannot match the class side of Vector$int.
  for (const auto& k : classSides) {
    Traits* t = sides[k.side];
    ASSERT_NE(t, nullptr) << k.name;
    EXPECT_TRUE(t->name()->equalsLatin1(k.name)) << k.name;
    EXPECT_EQ(t->kind(), TraitsKind::Class);
  }
  EXPECT_EQ(sides[ScriptCore::kFloatClassSide], nullptr);
  // The set-up's types live as long as the core.
  collector_.collect();
  EXPECT_TRUE(table[builtin_types::kVoid]->name()->equalsLatin1("void"));
}

TEST_F(BuiltinLibraryTest, ACorruptLibraryRaisesAndLoadsNothing) {
  bw::Bytes bytes = builtinLibraryBlock();
  // Half a block makes the reader throw before the loader fills any table. The environment is
  // still owned by a unique_ptr then, so unwinding frees it and the core keeps null for pool and
  // domain.
  bytes.resize(bytes.size() / 2);
  EXPECT_THROW(init(bytes), RaisedError);
  EXPECT_EQ(core_->builtinPool(), nullptr);
  EXPECT_EQ(core_->builtinDomain(), nullptr);
}

TEST_F(BuiltinLibraryTest, NoLibraryLoadsNothing) {
  core_->initBuiltins(nullptr);
  EXPECT_EQ(core_->builtinPool(), nullptr);
  EXPECT_NE(core_->builtinCompatibility(), nullptr);
}

TEST_F(BuiltinLibraryTest, ALibraryWithNoReaderLinkedEndsTheProcess) {
  bw::Bytes bytes = builtinLibraryBlock();
  // The statement runs in a child process, so the null loader set there does not reach later
  // tests. The text is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        ScriptCore::setBuiltinLibraryLoader(nullptr);
        init(bytes);
      },
      "no builtin library reader");
}

}  // namespace
}  // namespace tq
