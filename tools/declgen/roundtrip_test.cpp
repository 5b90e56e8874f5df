// The test library's block read by the VM's block reader over the reader
// tests' hand-assembled builtin, and a hand-assembled twin of it that gives
// the same reader trace.
#include <algorithm>
#include <cctype>
#include <sstream>

#include <gtest/gtest.h>

#include "analyze.h"
#include "declgen_test_support.h"
#include "block_emit.h"
#include "cpp_emit.h"
#include "vm/core/traits/method_info.h"
#include "vm/exec/reader/block_fixture.h"
#include "vm/exec/reader/block_trace.h"

namespace tq::declgen {
namespace {

using testing::BlockFixture;
using testing::normalised;
using testing::traceOf;

// What the library's record tells the loader.
AbcLoadContext loadContext(const Library& lib) {
  static const NativeClassRecord kGeneric{};
  AbcLoadContext ctx;
  for (const MethodRec& m : lib.methods) {
    ctx.nativeMethods.push_back(m.binding == Binding::Native);
    ctx.precompiled.push_back(m.binding == Binding::Precompiled);
  }
  for (const Definition* d : lib.classes)
    ctx.nativeClasses.push_back(d->kind == Definition::Class ? &kGeneric : nullptr);
  return ctx;
}

namespace bw = tq::blockwriter;

// The test library written by hand: what the declarations say, in the
// block's terms. Pool entries are made in another order than the tool makes
// them, so only the normalised traces can agree.
bw::Bytes assembledTwin() {
  namespace mf = bw::method_flags;
  namespace inf = bw::instance_flags;
  bw::BlockWriter w;
  auto& p = w.pool();
  const std::string m0 = "\xEE\x8A\x94";    // version marker, every version
  const std::string m20 = "\xEE\x8A\xA8";   // [API("680")]
  uint32_t done = p.publicName("done");     // interned first on purpose
  uint32_t refPkg = p.ns(bw::NamespaceKind::Package, "tq.test");
  uint32_t defPkg = p.ns(bw::NamespaceKind::Package, "tq.test" + m0);
  uint32_t pub = p.ns(bw::NamespaceKind::Package, m0);
  uint32_t k3 = p.ns(bw::NamespaceKind::Namespace, "tq.test.k3");
  auto T = [&](const char* n) { return p.publicName(n); };
  auto pubName = [&](const char* n) { return p.qname(pub, n); };
  auto def = [&](const char* n) { return p.qname(defPkg, n); };
  uint32_t shapeRef = p.qname(refPkg, "Shape"), gadgetRef = p.qname(refPkg, "Gadget");
  auto str = [&](const char* s) { return p.string(s); };

  using M = bw::MethodDesc;
  using DV = bw::DefaultValue;
  w.addMethod(M());                                                        // 0 IShape$cinit
  w.addMethod(M());                                                        // 1 IShape
  w.addMethod(M().returns(T("Number")).named(str("area")));               // 2
  w.addMethod(M().returns(T("String")).named(str("label")));              // 3
  w.addMethod(M());                                                        // 4 Shape$cinit
  w.addMethod(M().returns(T("String")).named(str("describe")));           // 5
  w.addMethod(M().params({T("int"), T("Number")})                         // 6 Shape
                  .defaults({{p.intConstant(0), bw::ValueKind::Int},
                             {p.doubleConstant(1.5), bw::ValueKind::Double}}));
  w.addMethod(M().returns(T("Number")).named(str("area")));               // 7
  w.addMethod(M().returns(T("String")).named(str("label")));              // 8 get
  w.addMethod(M().params({T("String")}).returns(T("void")).named(str("label")));  // 9 set
  w.addMethod(M().returns(T("String")).named(str("toString")));           // 10
  w.addMethod(M().params({T("Number")}).returns(shapeRef).named(str("scaled"))
                  .withFlags(mf::kNeedRest));                              // 11
  w.addMethod(M().params({T("int")}).returns(T("int")).named(str("walk"))
                  .withFlags(mf::kNeedActivation));                        // 12
  w.addMethod(M().params({T("int")}).returns(T("void")).named(str("step")));  // 13
  w.addMethod(M());                                                        // 14 Circle$cinit
  w.addMethod(M().params({T("Number")})                                   // 15 Circle
                  .defaults({{p.doubleConstant(1), bw::ValueKind::Double}}));
  w.addMethod(M().returns(T("Number")).named(str("area")));               // 16
  w.addMethod(M().params({T("Number")}).returns(T("void")).named(str("grow")));  // 17
  w.addMethod(M().params({0}).returns(T("Number")).named(str("totalArea"))
                  .withFlags(mf::kNeedRest));                              // 18
  w.addMethod(M());                                                        // 19 script Shapes
  w.addMethod(M());                                                        // 20 Gadget$cinit
  w.addMethod(M().params({T("int"), T("String")})                         // 21 Gadget
                  .defaults({{p.intConstant(2), bw::ValueKind::Int}, {str("g"), bw::ValueKind::Utf8}}));
  w.addMethod(M().params({T("int"), T("int"), T("Number")}).returns(T("Boolean"))
                  .named(str("resize")).withFlags(mf::kNative)
                  .defaults({{p.intConstant(10), bw::ValueKind::Int},
                             {p.doubleConstant(1), bw::ValueKind::Double}}));  // 22
  w.addMethod(M().returns(T("int")).named(str("size")).withFlags(mf::kNative));  // 23
  w.addMethod(M().params({T("int")}).returns(T("void")).named(str("size"))
                  .withFlags(mf::kNative));                                // 24
  w.addMethod(M().returns(gadgetRef).named(str("make"))
                  .withFlags(mf::kNative | mf::kNeedRest));                // 25
  w.addMethod(M());                                                        // 26 Main$cinit
  w.addMethod(M());                                                        // 27 Main
  w.addMethod(M().params({0, T("Boolean"), T("Object")}).returns(T("void")).named(str("run"))
                  .withFlags(mf::kNeedArguments)
                  .defaults({DV::of(bw::ValueKind::True), DV::of(bw::ValueKind::Null)}));  // 28
  w.addMethod(M());                                                        // 29 script Main

  uint32_t api = w.addMetadata(bw::MetadataDesc(str("API"), {{0, str("680")}}));
  uint32_t meta = w.addMetadata(bw::MetadataDesc(str("Meta"), {{str("k"), str("v")}}));
  uint32_t native = w.addMetadata(bw::MetadataDesc(
      str("native"),
      {{str("cls"), str("GadgetClass")}, {str("instance"), str("GadgetObject")},
       {str("methods"), str("auto")}}));

  using Tr = bw::Trait;
  auto prot = [&](const char* uri) { return p.ns(bw::NamespaceKind::Protected, uri); };
  w.addClass(bw::ClassDesc(def("IShape"), 1, 0)
                 .withFlags(inf::kInterface)
                 .instanceTrait(Tr::method(pubName("area"), 2))
                 .instanceTrait(Tr::getter(pubName("label"), 3)));
  uint32_t priv = p.ns(bw::NamespaceKind::Private, "tqtest$tq.test.Shape");
  w.addClass(bw::ClassDesc(def("Shape"), 6, 4)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("tq.test:Shape"))
                 .implements({p.qname(refPkg, "IShape")})
                 .instanceTrait(Tr::slot(pubName("x"), 0, T("int"), {p.intConstant(3), bw::ValueKind::Int}))
                 .instanceTrait(Tr::slot(pubName("w"), 0, T("Number")))
                 .instanceTrait(Tr::slot(p.qname(priv, "_label"), 0, T("String")))
                 .instanceTrait(Tr::method(pubName("area"), 7))
                 .instanceTrait(Tr::setter(pubName("label"), 9))
                 .instanceTrait(Tr::getter(pubName("label"), 8))
                 .instanceTrait(Tr::method(p.qname(k3, "toString"), 10))
                 .instanceTrait(Tr::method(p.qname(p.ns(bw::NamespaceKind::Package, m20), "scaled"), 11)
                                    .withMetadata({api}))
                 .instanceTrait(Tr::method(pubName("walk"), 12))
                 .classTrait(Tr::constant(pubName("KIND"), 0, T("String"),
                                          {str("shape"), bw::ValueKind::Utf8}))
                 .classTrait(Tr::slot(pubName("count"), 0, T("uint"))));
  w.addClass(bw::ClassDesc(def("Circle"), 15, 14)
                 .extends(shapeRef)
                 .withFlags(inf::kSealed | inf::kFinal)
                 .protectedNamespace(prot("tq.test:Circle"))
                 .instanceTrait(Tr::slot(pubName("r"), 0, T("Number"),
                                         {p.doubleConstant(0), bw::ValueKind::Double}))
                 .instanceTrait(Tr::method(pubName("area"), 16).withAttrs(bw::trait_attrs::kOverride))
                 .instanceTrait(Tr::method(pubName("grow"), 17)));
  w.addClass(bw::ClassDesc(def("Gadget"), 21, 20)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("tq.test:Gadget"))
                 .instanceTrait(Tr::method(pubName("resize"), 22))
                 .instanceTrait(Tr::getter(pubName("size"), 23))
                 .instanceTrait(Tr::setter(pubName("size"), 24))
                 .classTrait(Tr::method(pubName("make"), 25)));
  w.addClass(bw::ClassDesc(def("Main"), 27, 26)
                 .extends(T("Object"))
                 .withFlags(inf::kSealed)
                 .protectedNamespace(prot("tq.test:Main"))
                 .instanceTrait(Tr::method(pubName("run"), 28)));

  w.addScript(bw::ScriptDesc(19)
                  .trait(Tr::classSlot(def("IShape"), 0, 0))
                  .trait(Tr::classSlot(def("Shape"), 0, 1).withMetadata({meta}))
                  .trait(Tr::classSlot(def("Circle"), 0, 2))
                  .trait(Tr::classSlot(def("Gadget"), 0, 3).withMetadata({native}))
                  .trait(Tr::method(def("totalArea"), 18)));
  w.addScript(bw::ScriptDesc(29)
                  .trait(Tr::classSlot(def("Main"), 0, 4))
                  .trait(Tr::constant(def("VERSION"), 0, T("int"), {p.intConstant(2), bw::ValueKind::Int})));

  // One body record per precompiled method: locals are the receiver, the
  // parameters and a rest or arguments array.
  const std::pair<uint32_t, uint32_t> locals[] = {
      {0, 1},  {4, 1},  {5, 1},  {6, 3},  {7, 1},  {8, 1},  {9, 2},  {10, 1},
      {11, 3}, {12, 2}, {13, 2}, {14, 1}, {15, 2}, {16, 1}, {17, 2}, {18, 3},
      {19, 1}, {20, 1}, {21, 3}, {26, 1}, {27, 1}, {28, 5}, {29, 1}};
  for (auto [m, n] : locals) {
    bw::BodyDesc b(m, {});
    b.limits(0, n, 0, 1);
    if (m == 12) b.trait(Tr::slot(done, 0, T("int"), {p.intConstant(0), bw::ValueKind::Int}));
    w.addBody(b);
  }
  return w.finish();
}

TEST(DeclgenBlock, TwinGivesTheSameReaderTrace) {
  Library lib = testLibrary();
  AbcLoadContext ctx = loadContext(lib);
  std::string tool = traceOf(emitBlock(lib), ctx);
  std::string twin = traceOf(assembledTwin(), ctx);
  EXPECT_NE(tool, twin);  // the pools really are in another order
  EXPECT_EQ(normalised(tool), normalised(twin));
}

// A package-internal interface named in an implements list, as a base and
// as a parameter type resolves to the class the block defines (referring to
// it through the public package namespace found nothing: VerifyError 1111).
TEST(DeclgenBlock, PackageInternalTypesResolve) {
  Sources src{{{"library.decl", "library t {\n  kind movie;\n  files \"A.decl\";\n"
                                 "  scripts per-file entry \"A.decl\";\n}\n"},
               {"A.decl", "package p {\n  internal interface I {}\n  internal class B {}\n"
                          "  public class A extends B implements I {\n    public function f(i:I):void;\n  }\n}\n"}}};
  Library lib = loadLibrary("library.decl", src.reader());
  AbcLoadContext ctx = loadContext(lib);
  BlockFixture f;
  ConstantPool* pool = f.read(emitBlock(lib), &ctx);
  ASSERT_EQ(pool->classCount(), 3u);
  Traits* i = pool->instanceTraits[0];
  Traits* b = pool->instanceTraits[1];
  Traits* a = pool->instanceTraits[2];
  EXPECT_TRUE(i->isInterface());
  EXPECT_EQ(a->base(), b);
  EXPECT_TRUE(a->subtypeOf(i));
}

TEST(DeclgenBlock, ReadsOverTheFixtureBuiltin) {
  Library lib = testLibrary();
  AbcLoadContext ctx = loadContext(lib);
  BlockFixture f;
  ConstantPool* pool = f.read(emitBlock(lib), &ctx);
  ASSERT_EQ(pool->methodCount(), 30u);
  ASSERT_EQ(pool->classCount(), 5u);
  ASSERT_EQ(pool->scriptTraits.size(), 2u);

  // Definitions are found under their package without the version marker.
  Namespace* pkg = f.env.internNamespace(Namespace::kNamespace, "tq.test");
  Traits* iface = pool->instanceTraits[0];
  Traits* shape = pool->instanceTraits[1];
  Traits* circle = pool->instanceTraits[2];
  EXPECT_EQ(f.env.findType(pkg, "Shape"), shape);
  EXPECT_EQ(f.env.findType(pkg, "Main"), pool->instanceTraits[4]);
  EXPECT_TRUE(iface->isInterface());
  EXPECT_EQ(shape->base(), f.type("Object"));
  EXPECT_EQ(circle->base(), shape);
  EXPECT_TRUE(circle->subtypeOf(iface));
  EXPECT_TRUE(circle->isFinal());
  EXPECT_FALSE(shape->isDynamic());

  // Every method is bound the way the record says.
  for (uint32_t i = 0; i < lib.methods.size(); ++i) {
    MethodInfo* m = pool->methods[i];
    bool precompiled = m->extraFlags() & mextra::kPrecompiled;
    switch (lib.methods[i].binding) {
      case Binding::Native: EXPECT_TRUE(m->isNative() && !precompiled) << i; break;
      case Binding::Precompiled: EXPECT_TRUE(precompiled) << i; break;
      case Binding::None: EXPECT_FALSE(m->isNative() || precompiled) << i; break;
    }
  }
  // Optional parameters keep their defaults; the activation has its slot.
  const MethodSignature* resize = pool->methods[22]->getSignature(&f.raiser);
  EXPECT_EQ(resize->paramCount, 3);
  EXPECT_EQ(resize->optionalCount, 2);
  EXPECT_EQ(resize->paramType(1), f.type("int"));
  EXPECT_NE(pool->methods[12]->activationTraits(), nullptr);

  // [Meta] reaches the block; @directives never do.
  std::vector<std::string> metaNames;
  for (uint32_t n : pool->metadataNames) metaNames.emplace_back(pool->stringAt(n));
  EXPECT_EQ(metaNames, (std::vector<std::string>{"API", "Meta", "native"}));
  for (uint32_t i = 1; i < pool->stringCount(); ++i)
    for (const char* d : {"pending", "flags", "class"})
      EXPECT_NE(pool->stringAt(i), d);
}

// A declared class count: numbers no declaration takes are placeholder
// classes the reader accepts (private names, no members, their own two
// initializers), and the declared classes keep their numbers and methods.
TEST(DeclgenBlock, PlaceholdersFillTheDeclaredClassCount) {
  Sources src{{{"library.decl",
                "library t {\n  kind api;\n  uris \"glint.x\";\n  files \"A.decl\";\n"
                "  scripts per-file entry \"A.decl\";\n  classes 6;\n}\n"},
               {"A.decl",
                "package glint.x {\n  @class(1) public class A { public function f():int; }\n"
                "  @class(4) public class B extends A {}\n}\n"}}};
  Library lib = loadLibrary("library.decl", src.reader());
  ASSERT_EQ(lib.classes.size(), 6u);
  for (int n : {0, 2, 3, 5}) EXPECT_TRUE(lib.classes[size_t(n)]->placeholder) << n;
  EXPECT_EQ(lib.classes[1]->name, "A");
  EXPECT_EQ(lib.classes[4]->name, "B");
  // The declared classes' methods come first, as without placeholders.
  EXPECT_EQ(lib.methods[2].name, "glint.x::A/f");
  EXPECT_EQ(lib.counts()["classes"], 6u);

  AbcLoadContext ctx = loadContext(lib);
  BlockFixture f;
  ConstantPool* pool = f.read(emitBlock(lib), &ctx);
  ASSERT_EQ(pool->classCount(), 6u);
  Namespace* pkg = f.env.internNamespace(Namespace::kNamespace, "glint.x");
  EXPECT_EQ(f.env.findType(pkg, "B"), pool->instanceTraits[4]);
  EXPECT_EQ(pool->instanceTraits[4]->base(), pool->instanceTraits[1]);
  Traits* p = pool->instanceTraits[3];
  EXPECT_EQ(p->ns()->kind(), Namespace::kPrivate);
  EXPECT_EQ(p->base(), f.type("Object"));
  EXPECT_TRUE(p->isFinal());
  EXPECT_NE(p->init(), pool->instanceTraits[5]->init());
  EXPECT_TRUE(p->init()->extraFlags() & mextra::kPrecompiled);

  // No per-class code: both initializers share one support function.
  auto out = generateOutputs(lib, {});
  EXPECT_NE(out["t_functions.cpp"].find("&tq::pc::placeholderInit,  // 10 placeholder$3$cinit"),
            std::string::npos)
      << out["t_functions.cpp"];
  for (const auto& [name, text] : out) {
    EXPECT_EQ(name.find("placeholder"), std::string::npos) << name;
    if (name.starts_with("t_gen_") || name.ends_with("_handles.h")) {
      EXPECT_EQ(text.find("placeholder"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace tq::declgen
