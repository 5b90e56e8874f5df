// The pool as the reader leaves it: names decoded from the block on demand,
// declaration names and type names checked.
#include "vm/core/pool/constant_pool.h"

#include <gtest/gtest.h>

#include "vm/core/traits/method_info.h"
#include "vm/exec/reader/block_fixture.h"

namespace tq {
namespace {

using testing::BlockFixture;
namespace bw = tq::blockwriter;

// Runs f and returns a copy of the error it raises, so id and arguments can be checked afterwards.
// If nothing is raised, the test is marked failed but goes on with id 0, which matches none of the
// ids expected below. Other exception types pass through.
RaisedError raised(std::function<void()> f) {
  try {
    f();
  } catch (const RaisedError& e) {
    return e;
  }
  ADD_FAILURE() << "nothing raised";
  return RaisedError(ErrorClass::TypeError, 0, {});
}

TEST(ConstantPool, DecodesEveryNameKind) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t ns = p.ns(bw::NamespaceKind::Package, "a.b");
  uint32_t set = p.namespaceSet({ns, p.packageNamespace()});
  uint32_t qn = p.qname(ns, "x");
  uint32_t qa = p.qname(ns, "y", true);
  uint32_t mn = p.multiname(p.string("z"), set);
  uint32_t rt = p.rtqname(p.string("r"));
  uint32_t rtl = p.rtqnameLate(true);
  uint32_t mnl = p.multinameLate(set);
  // The text of a parameterized name is its base alone, Vector; the parameter is checked
  // separately below.
  uint32_t tn = p.typeName(p.publicName("Vector"), p.publicName("int"));
  // kNone in place of a name gives the any-name, printed as an asterisk like the names supplied at
  // run time, but without their kRuntimeName flag.
  uint32_t any = p.qname(ns, bw::kNone);
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());

  using M = tq::Multiname;
  struct Case {
    uint32_t index;
    uint32_t flags;
    const char* text;
  };
  const Case cases[] = {
      {qn, M::kQualified, "a.b::x"},
      {qa, M::kQualified | M::kAttribute, "a.b::y"},
      {mn, M::kNamespaceSet, "z"},
      {rt, M::kQualified | M::kRuntimeNamespace, "r"},
      {rtl, M::kQualified | M::kRuntimeNamespace | M::kRuntimeName | M::kAttribute, "*"},
      {mnl, M::kNamespaceSet | M::kRuntimeName, "*"},
      {tn, M::kQualified | M::kParameterized, "Vector"},
      {any, M::kQualified, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AbcName n;
    pool->multinameAt(c.index, &n);
    EXPECT_EQ(n.flags(), c.flags);
    EXPECT_EQ(nameText(n), c.text);
  }
  AbcName n;
  pool->multinameAt(mn, &n);
  ASSERT_NE(n.set(), nullptr);
  EXPECT_EQ(n.set()->count(), 2);
  EXPECT_TRUE(n.set()->containsPublic());
  pool->multinameAt(tn, &n);
  // The parameter is a multiname index, not a resolved type. Asking the writer for int again gives
  // the same index, because it folds equal entries.
  EXPECT_EQ(n.typeParameter(), p.publicName("int"));
  // Interned namespaces are shared with every other block.
  pool->multinameAt(qn, &n);
  EXPECT_EQ(n.ns(), f.env.internNamespace(Namespace::kNamespace, "a.b"));
}

TEST(ConstantPool, DeclarationAndTypeNames) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t other = p.ns(bw::NamespaceKind::Package, "other");
  // A second Object beside the builtin one, so a name over both namespaces finds two types.
  w.addClass(bw::ClassDesc(p.qname(other, "Object"), w.addMethod({}), w.addMethod({})));
  uint32_t both = p.multiname(p.string("Object"), p.namespaceSet({other, p.packageNamespace()}));
  uint32_t attr = p.qname(p.packageNamespace(), "a", true);
  uint32_t strName = p.publicName("String");
  uint32_t voidName = p.publicName("void");
  uint32_t missing = p.publicName("Missing");
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  // The fixture reads its builtins with readBlock directly, so no void type exists yet. It needs
  // both steps below: the number identifies it as void, and the definition lets a lookup by name
  // find it.
  Traits* voidType = Traits::create(pool, nullptr, 0, 0, 0, TraitsKind::Singleton);
  f.env.setBuiltin(builtin_types::kVoid, voidType);
  f.env.defineType(f.env.publicNamespace(), f.name("void"), voidType);

  AbcName n;
  uint32_t count = pool->multinameCount();
  // The first index past the end. The arguments are the index and the count, which are equal here.
  RaisedError e = raised([&] { pool->declarationName(count, &n, &f.raiser); });
  EXPECT_EQ(e.id(), 1032);
  EXPECT_EQ(e.args(), (std::vector<std::string>{std::to_string(count), std::to_string(count)}));
  EXPECT_EQ(raised([&] { pool->declarationName(0, &n, &f.raiser); }).id(), 1032);
  EXPECT_EQ(raised([&] { pool->declarationName(attr, &n, &f.raiser); }).id(), 1033);
  // A declaration needs one definite namespace, so a name over a set is refused before any lookup.
  // As a type name the same entry is allowed, and fails below with 1008 because it is ambiguous.
  EXPECT_EQ(raised([&] { pool->declarationName(both, &n, &f.raiser); }).id(), 1033);

  // Index 0 is an error for a declaration but a valid type name: it gives null, meaning no
  // declared type.
  EXPECT_EQ(pool->typeForName(0, &f.raiser, false), nullptr);
  EXPECT_EQ(pool->typeForName(strName, &f.raiser, false), f.type("String"));
  e = raised([&] { pool->typeForName(both, &f.raiser, false); });
  EXPECT_EQ(e.id(), 1008);
  EXPECT_EQ(e.errorClass(), ErrorClass::ReferenceError);
  EXPECT_EQ(raised([&] { pool->typeForName(missing, &f.raiser, false); }).args(),
            std::vector<std::string>{"Missing"});
  // Void is accepted only when the last argument is true, as for a return type.
  EXPECT_EQ(raised([&] { pool->typeForName(voidName, &f.raiser, false); }).id(), 1022);
  EXPECT_EQ(pool->typeForName(voidName, &f.raiser, true), voidType);
}

// Without a value index a slot gets its type's own empty value: the typed
// nulls differ by type, so a String slot must not hold the object null.
TEST(ConstantPool, DefaultsWithoutAValueIndex) {
  namespace bt = builtin_types;
  BlockFixture f;
  bw::BlockWriter w;
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  struct Case {
    DeclaredType type;
    Atom expected;
  };
  // The leading bool tells an untyped slot from one typed by an ordinary class: both carry kOther,
  // yet the first defaults to undefined and Foo to the object null. Boolean and int have no null,
  // so they start as false and 0.
  const Case cases[] = {
      {{false, bt::kOther, ""}, kUndefinedAtom},
      {{true, bt::kString, "String"}, kNullStringAtom},
      {{true, bt::kNamespace, "Namespace"}, kNullNamespaceAtom},
      {{true, bt::kObject, "Object"}, kNullObjectAtom},
      {{true, bt::kOther, "Foo"}, kNullObjectAtom},
      {{true, bt::kBoolean, "Boolean"}, kFalseAtom},
      {{true, bt::kInt, "int"}, atomFromInt32(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.name);
    EXPECT_EQ(pool->slotDefault(&f.raiser, 0, 0, c.type), c.expected);
  }
}

// A method declared by a trait is named by the trait's qualified name.
TEST(ConstantPool, MethodNamesKeepTheirNamespace) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t pkg = p.ns(bw::NamespaceKind::Package, "pkg");
  uint32_t inPkg = w.addMethod({});
  uint32_t inPublic = w.addMethod({});
  w.addClass(BlockFixture::newClass(w, "Shape", "Object")
                 .instanceTrait(bw::Trait::method(p.qname(pkg, "area"), inPkg))
                 .instanceTrait(bw::Trait::method(p.publicName("size"), inPublic)));
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  // methodName gives the trait's name alone, with no prefix for the public namespace, while
  // getName also puts the declaring class in front. addMethod's result indexes the pool's methods
  // directly.
  EXPECT_EQ(pool->methodName(inPkg), "pkg::area");
  EXPECT_EQ(pool->methodName(inPublic), "size");
  EXPECT_EQ(pool->methods[inPkg]->getName(), "Shape/pkg::area");
}

TEST(ConstantPool, StringsComeFromTheBlock) {
  BlockFixture f;
  bw::BlockWriter w;
  // The two escaped bytes are one character in UTF-8, so the check covers text beyond ASCII. The
  // second escape ends at the l, which is not a hex digit.
  uint32_t s = w.pool().string("h\xC3\xA9llo");
  uint32_t empty = w.pool().string("");
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  EXPECT_EQ(pool->stringAt(s), "h\xC3\xA9llo");
  // Equal addresses show that repeated reads return a view of the same bytes.
  EXPECT_EQ(pool->stringAt(s).data(), pool->stringAt(s).data());  // no copy
  EXPECT_EQ(pool->stringAt(empty), "");
  EXPECT_EQ(pool->stringAt(0), "");

  // A block with no strings still has the implicit entry.
  BlockFixture g;
  bw::BlockWriter none;
  none.addScript(bw::ScriptDesc(none.addMethod({})));
  // The count includes entry 0, which the block does not write, so valid indexes run from 0 to the
  // count minus one.
  EXPECT_EQ(g.read(none.finish())->stringCount(), 1u);
}

}  // namespace
}  // namespace tq
