// Types built from blocks: supertype displays and secondary lists, slot
// layout, bindings and override checks.
#include "vm/core/traits/traits.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "gc/collector/test_support.h"
#include "vm/core/traits/method_info.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/reader/block_fixture.h"
#include "vm/exec/reader/block_shapes.h"

namespace tq {
namespace {

using testing::BlockFixture;
namespace bw = tq::blockwriter;
namespace inf = bw::instance_flags;
namespace ta = bw::trait_attrs;

TEST(Traits, PrimaryDisplayEndsAtDepthSeven) {
  BlockFixture f;
  bw::BlockWriter w;
  std::string base = "Object";
  for (int d = 1; d <= 9; ++d) {
    std::string name = "C" + std::to_string(d);
    w.addClass(BlockFixture::newClass(w, name, base));
    base = name;
  }
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  Traits* c7 = pool->instanceTraits[6];
  Traits* c8 = pool->instanceTraits[7];
  Traits* c9 = pool->instanceTraits[8];

  EXPECT_EQ(f.type("Object")->supertypeSlot(), 0);
  EXPECT_EQ(c7->supertypeSlot(), 7);
  EXPECT_EQ(c7->display(7), c7);
  EXPECT_EQ(c7->display(0), f.type("Object"));
  EXPECT_EQ(c8->supertypeSlot(), Traits::kHitCacheSlot);
  EXPECT_EQ(c9->supertypeSlot(), Traits::kHitCacheSlot);
  EXPECT_EQ(c9->display(7), c7);  // the display stops at depth 7

  // Creating C9 put C8 at the front of C8's own list, which C9 shares.
  ASSERT_FALSE(c8->secondary().empty());
  EXPECT_EQ(c8->secondary().front(), c8);
  EXPECT_EQ(c9->secondary().list(), c8->secondary().list());

  EXPECT_TRUE(c9->subtypeOf(c8));
  EXPECT_TRUE(c9->subtypeOf(c9));
  EXPECT_TRUE(c9->subtypeOf(c7));
  EXPECT_TRUE(c9->subtypeOf(f.type("Object")));
  EXPECT_FALSE(c7->subtypeOf(c8));
  EXPECT_FALSE(c8->subtypeOf(c9));
  // Asking again answers from the caches the same way.
  EXPECT_TRUE(c9->subtypeOf(c8));
  EXPECT_FALSE(c7->subtypeOf(c8));
  EXPECT_FALSE(f.type("int")->subtypeOf(c8));
}

TEST(Traits, InterfaceLists) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "I1").withFlags(inf::kInterface));
  w.addClass(
      BlockFixture::newClass(w, "I2").withFlags(inf::kInterface).implements({p.publicName("I1")}));
  w.addClass(BlockFixture::newClass(w, "C", "Object").implements({p.publicName("I2")}));
  w.addClass(BlockFixture::newClass(w, "D", "C").implements({p.publicName("I1")}));
  w.addClass(BlockFixture::newClass(w, "X", "Object"));
  BlockFixture::addScript(w);
  f.read(w.finish());
  Traits *i1 = f.type("I1"), *i2 = f.type("I2"), *c = f.type("C"), *d = f.type("D"),
         *x = f.type("X");

  EXPECT_EQ(i1->supertypeSlot(), Traits::kHitCacheSlot);
  // Direct interfaces first, then those they extend.
  EXPECT_EQ(BlockFixture::listText(c->secondary()), "I2,I1");
  EXPECT_TRUE(c->hasFlag(tflags::kHasInterfaces));
  // I1 comes with the base already: not listed again.
  EXPECT_EQ(BlockFixture::listText(d->secondary()), "I2,I1");
  EXPECT_FALSE(d->hasFlag(tflags::kHasInterfaces));
  for (int round = 0; round < 2; ++round) {  // the second round hits the caches
    EXPECT_TRUE(c->subtypeOf(i1));
    EXPECT_TRUE(d->subtypeOf(i2));
    EXPECT_TRUE(i2->subtypeOf(i1));
    EXPECT_FALSE(x->subtypeOf(i1));
    EXPECT_FALSE(i1->subtypeOf(i2));
  }
}

// Subtype answers for the shapes whose supertype lists are shared: a chain
// far deeper than the display with interfaces on the way, and interfaces
// that each extend all earlier ones. Each answer is checked against a plain
// walk of bases and declared interfaces.
TEST(Traits, SubtypeAnswersOfDeepAndWideShapes) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  const int kInterfaces = 6, kDepth = 24;
  std::vector<uint32_t> earlier;
  std::vector<std::string> names;
  for (int i = 1; i <= kInterfaces; ++i) {
    std::string name = "I" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name).withFlags(inf::kInterface).implements(earlier));
    earlier.push_back(p.publicName(name));
    names.push_back(name);
  }
  std::string base = "Object";
  for (int d = 1; d <= kDepth; ++d) {
    std::string name = "C" + std::to_string(d);
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    // Interfaces past the display, some already implemented above.
    if (d % 5 == 0) c.implements({p.publicName("I" + std::to_string(1 + d / 5 % kInterfaces))});
    w.addClass(c);
    names.push_back(name);
    base = name;
  }
  BlockFixture::addScript(w);
  f.read(w.finish());

  std::function<bool(Traits*, Traits*)> reaches = [&](Traits* t, Traits* target) {
    if (t == target) return true;
    if (t->base() && reaches(t->base(), target)) return true;
    for (Traits* i : t->declaredInterfaces())
      if (reaches(i, target)) return true;
    return false;
  };
  for (int round = 0; round < 2; ++round) {  // the second round answers from the caches
    for (const std::string& a : names) {
      for (const std::string& b : names) {
        Traits *ta = f.type(a), *tb = f.type(b);
        EXPECT_EQ(ta->subtypeOf(tb), reaches(ta, tb)) << a << " <: " << b;
      }
    }
  }
  // Every entry of a list is a supertype, listed once.
  for (const std::string& a : names) {
    Traits* t = f.type(a);
    std::vector<Traits*> seen;
    for (Traits* s : t->secondary()) {
      EXPECT_TRUE(reaches(t, s) || s == t) << a << " lists " << Traits::print(s);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0)
          << a << " lists twice " << Traits::print(s);
      seen.push_back(s);
    }
    EXPECT_EQ(seen.size(), t->secondary().size());
  }
  // An interface continues the longest list among its direct interfaces
  // (I3's) after what that list lacks.
  EXPECT_EQ(BlockFixture::listText(f.type("I4")->secondary()), "I3,I2,I1");
  EXPECT_EQ(f.type("I4")->secondaryList()->tail.get(), f.type("I3")->secondaryList());
}

// Shapes whose set-up once grew faster than the block: a deep chain
// resolved from its last class, a chain of interfaces each extending the
// last (whose lists share their tails), and one name defined in many
// namespaces. Answers stay those of the plain definitions.
TEST(Traits, DeepChainsAndSameNamesSetUpInLinearCost) {
  {
    BlockFixture f;
    const int kDepth = 8000;
    f.read(testing::shapes::chainToLast(kDepth));
    Traits* last = f.type("Last");
    last->resolveWithBases(&f.raiser);
    EXPECT_TRUE(f.type("C1")->isResolved());
    EXPECT_TRUE(last->subtypeOf(f.type("C1")));
    EXPECT_TRUE(last->subtypeOf(f.type("C4321")));
    EXPECT_FALSE(f.type("C4321")->subtypeOf(last));
    EXPECT_EQ(last->instanceSize(), f.type("C1")->instanceSize());
  }
  {
    BlockFixture f;
    const int kInterfaces = 3000;
    f.read(testing::shapes::interfaceChain(kInterfaces));
    for (int i = 2; i <= kInterfaces; i += 97) {
      const SupertypeList* list = f.type("I" + std::to_string(i))->secondaryList();
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->items.size(), 1u) << i;
      EXPECT_EQ(list->length(), uint32_t(i - 1)) << i;
    }
    Traits* impl = f.type("Impl");
    impl->resolveWithBases(&f.raiser);
    EXPECT_TRUE(impl->subtypeOf(f.type("I1")));
    EXPECT_TRUE(f.type("I3000")->subtypeOf(f.type("I2999")));
    EXPECT_TRUE(f.type("I3000")->subtypeOf(f.type("I1")));
    EXPECT_FALSE(f.type("I2999")->subtypeOf(f.type("I3000")));
  }
  {
    BlockFixture f;
    const int kSpaces = 6000;
    f.read(testing::shapes::sameNameInterfaces(kSpaces));
    Traits* c = f.type("C");
    c->resolveWithBases(&f.raiser);
    SupertypeRange direct = c->declaredInterfaces();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(Traits::print(direct.front()), "p" + std::to_string(kSpaces) + "::I");
  }
}

// A class extending a deep nest of Vector names: each level is made once,
// the pool's answer for each level's name is the type one step down the
// parameters from the level above, and the collected bytes reading makes
// per input byte stay small. Names-only bindings made for every level as it
// was made filled the heap (about 215 bytes per input byte, now about 80);
// they are made when first asked for.
TEST(Traits, DeepVectorNestsReadInLinearMemory) {
  for (int depth : {3, 20000}) {
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    w.addClass(BlockFixture::newClass(w, "Foo", "Object"));
    const uint32_t vec = p.publicName("Vector");
    std::vector<uint32_t> levels{p.publicName("Foo")};
    for (int i = 0; i < depth; ++i) levels.push_back(p.typeName(vec, levels.back()));
    w.addClass(BlockFixture::newClass(w, "Bar", "Object").extends(levels.back()));
    BlockFixture::addScript(w);
    bw::Bytes block = w.finish();
    const uint64_t before = f.collector.bytesAllocatedTotal();
    ConstantPool* pool = f.read(block);
    const double made = double(f.collector.bytesAllocatedTotal() - before) / double(block.size());

    Traits* t = f.type("Bar")->base();
    for (int i = depth; i > 0; --i) {
      ASSERT_EQ(pool->typeForName(levels[size_t(i)], &f.raiser, false), t) << "level " << i;
      ASSERT_EQ(t->base(), f.type("Vector$object")) << "level " << i;
      t = t->typeParameter();
    }
    EXPECT_EQ(t, f.type("Foo"));
    if (depth == 3) {
      EXPECT_EQ(Traits::print(f.type("Bar")->base()), "Vector.<Vector.<Vector.<Foo>>>");
      continue;
    }
    EXPECT_LT(made, 120) << "collected bytes per input byte";
  }
}

// Levels of two interfaces each extending both of the level below, and
// classes implementing some of them along a chain, some already had by the
// base: each list holds every supertype once (checked against a plain walk
// of bases and declared interfaces), however the walk that built it cut
// short the lists it continues. Then the same with a diamond deep enough
// that copying lists would show: each interface's own node stays two wide.
TEST(Traits, InterfaceDiamondListsStayComplete) {
  {
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    const int kLevels = 9;
    std::vector<std::string> names;
    std::vector<uint32_t> below;
    for (int i = 1; i <= kLevels; ++i) {
      std::vector<uint32_t> level;
      for (const char* side : {"L", "R"}) {
        std::string name = side + std::to_string(i);
        w.addClass(BlockFixture::newClass(w, name).withFlags(inf::kInterface).implements(below));
        level.push_back(p.publicName(name));
        names.push_back(name);
      }
      below = level;
    }
    // {class, base, interfaces}: C2 repeats what C1 has and adds a level
    // above; C3 adds a side C2 lacks; C4 adds only interfaces C3 has.
    const struct {
      const char* name;
      const char* base;
      std::vector<const char*> implements;
    } kClasses[] = {
        {"C1", "Object", {"L3"}},
        {"C2", "C1", {"R2", "L3", "R5"}},
        {"C3", "C2", {"L7", "R1"}},
        {"C4", "C3", {"L6", "R4"}},
        {"C5", "C4", {"R9"}},
    };
    for (const auto& c : kClasses) {
      std::vector<uint32_t> ifaces;
      for (const char* i : c.implements) ifaces.push_back(p.publicName(i));
      w.addClass(BlockFixture::newClass(w, c.name, c.base).implements(ifaces));
      names.push_back(c.name);
    }
    BlockFixture::addScript(w);
    f.read(w.finish());

    std::function<bool(Traits*, Traits*)> reaches = [&](Traits* t, Traits* target) {
      if (t == target) return true;
      if (t->base() && reaches(t->base(), target)) return true;
      for (Traits* i : t->declaredInterfaces())
        if (reaches(i, target)) return true;
      return false;
    };
    for (const std::string& a : names) {
      Traits* t = f.type(a);
      std::vector<Traits*> seen;
      for (Traits* s : t->secondary()) {
        EXPECT_TRUE(reaches(t, s)) << a << " lists " << Traits::print(s);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0)
            << a << " lists twice " << Traits::print(s);
        seen.push_back(s);
      }
      for (const std::string& b : names) {
        Traits* u = f.type(b);
        if (u == t || !u->isInterface()) continue;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), u), reaches(t, u) ? 1 : 0)
            << a << " and " << b;
        EXPECT_EQ(t->subtypeOf(u), reaches(t, u)) << a << " <: " << b;
      }
    }
  }
  {
    BlockFixture f;
    const int kLevels = 3000;
    f.read(testing::shapes::interfaceDiamonds(kLevels));
    for (int i = 2; i <= kLevels; i += 331) {
      for (const char* side : {"L", "R"}) {
        const SupertypeList* list = f.type(side + std::to_string(i))->secondaryList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->items.size(), 2u) << side << i;
        EXPECT_EQ(list->length(), uint32_t(2 * (i - 1))) << side << i;
      }
    }
    Traits* impl = f.type("Impl");
    impl->resolveWithBases(&f.raiser);
    EXPECT_EQ(impl->secondary().size(), size_t(2 * kLevels));
    EXPECT_TRUE(impl->subtypeOf(f.type("R1")));
    EXPECT_TRUE(f.type("R3000")->subtypeOf(f.type("L1")));
    EXPECT_FALSE(f.type("L2999")->subtypeOf(f.type("R3000")));
  }
}

// A node continues exactly the nodes from it to the end, at every distance
// the jumps between nodes take.
TEST(Traits, SupertypeListContinuesItsOwnTailOnly) {
  BlockFixture f;
  TracedList<SupertypeList> chain(&f.collector), other(&f.collector);
  const int kNodes = 200;
  for (int i = 0; i < kNodes; ++i) {
    chain.push_back(new (&f.collector) SupertypeList(&f.collector, i ? chain.back() : nullptr));
    // A branch off node i / 2: shares everything up to there.
    other.push_back(new (&f.collector) SupertypeList(&f.collector, chain[size_t(i / 2)]));
  }
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 0; j < kNodes; ++j) {
      ASSERT_EQ(chain[size_t(i)]->continues(chain[size_t(j)]), j <= i) << i << " " << j;
      ASSERT_EQ(other[size_t(i)]->continues(chain[size_t(j)]), j <= i / 2) << i << " " << j;
      ASSERT_FALSE(chain[size_t(j)]->continues(other[size_t(i)])) << i << " " << j;
    }
  }
  EXPECT_FALSE(chain[0]->continues(nullptr));
}

// Each version of the set keeps exactly what it had when it was made.
TEST(Traits, SupertypeIndexIsPersistent) {
  BlockFixture f;
  ConstantPool* pool = f.type("Object")->pool();
  TracedList<Traits> types(&f.collector);
  TracedList<SupertypeIndex> versions(&f.collector);
  SupertypeIndex* root = nullptr;
  for (int i = 0; i < 300; ++i) {
    types.push_back(Traits::create(pool, nullptr, 0, 0, 0, TraitsKind::Singleton));
    root = SupertypeIndex::with(&f.collector, root, types.back());
    versions.push_back(root);
  }
  EXPECT_EQ(SupertypeIndex::with(&f.collector, root, types[7]), root);  // present: no copy
  for (size_t v = 0; v < versions.size(); v += 37) {
    for (size_t i = 0; i < types.size(); ++i)
      EXPECT_EQ(SupertypeIndex::contains(versions[v], types[i]), i <= v) << v << " " << i;
  }
  EXPECT_FALSE(SupertypeIndex::contains(nullptr, types[0]));
}

TEST(Traits, VectorTypes) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "A", "Object"));
  w.addClass(BlockFixture::newClass(w, "B", "A"));
  uint32_t vec = p.publicName("Vector");
  uint32_t ofAny = p.typeName(vec, bw::kNone);
  uint32_t ofInt = p.typeName(vec, p.publicName("int"));
  uint32_t ofNumber = p.typeName(vec, p.publicName("Number"));
  uint32_t ofA = p.typeName(vec, p.publicName("A"));
  uint32_t ofB = p.typeName(vec, p.publicName("B"));
  uint32_t nested = p.typeName(vec, ofB);
  uint32_t nestedA = p.typeName(vec, ofA);
  uint32_t notGeneric = p.typeName(p.publicName("A"), p.publicName("int"));
  uint32_t z = p.qname(p.packageNamespace("pkg"), "Z");
  w.addClass(bw::ClassDesc(z, w.addMethod({}), w.addMethod({})).extends(p.publicName("Object")));
  uint32_t deepest = z;
  for (int i = 0; i < 3; ++i) deepest = p.typeName(vec, deepest);
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  auto type = [&](uint32_t i) { return pool->typeForName(i, &f.raiser, false); };

  EXPECT_EQ(type(ofAny), f.type("Vector$object"));
  EXPECT_EQ(type(ofInt), f.type("Vector$int"));
  EXPECT_EQ(type(ofNumber), f.type("Vector$double"));
  Traits* va = type(ofA);
  Traits* vb = type(ofB);
  EXPECT_EQ(va->kind(), TraitsKind::Rt);
  EXPECT_EQ(Traits::print(va), "Vector.<A>");
  EXPECT_EQ(va->base(), f.type("Vector$object"));
  EXPECT_EQ(type(ofA), va);  // made once
  EXPECT_TRUE(vb->subtypeOf(va));
  EXPECT_FALSE(va->subtypeOf(vb));
  EXPECT_TRUE(vb->subtypeOf(f.type("Vector$object")));
  EXPECT_EQ(Traits::print(type(nested)), "Vector.<Vector.<B>>");
  EXPECT_EQ(type(nested)->typeParameter(), vb);
  EXPECT_TRUE(type(nested)->subtypeOf(type(nestedA)));
  // Names of nested levels are made when asked for, qualified at each level.
  Traits* deep = type(deepest);
  EXPECT_EQ(utf8Text(deep->name()), "Vector.<Vector.<Vector.<pkg::Z>>>");
  EXPECT_EQ(Traits::print(deep->typeParameter()), "Vector.<Vector.<pkg::Z>>");
  // Another block naming the same nest gets the same types.
  bw::BlockWriter w2;
  auto& p2 = w2.pool();
  uint32_t vec2 = p2.publicName("Vector");
  uint32_t again = p2.qname(p2.packageNamespace("pkg"), "Z");
  for (int i = 0; i < 3; ++i) again = p2.typeName(vec2, again);
  BlockFixture::addScript(w2);
  ConstantPool* pool2 = f.read(w2.finish());
  EXPECT_EQ(pool2->typeForName(again, &f.raiser, false), deep);
  try {
    type(notGeneric);
    FAIL();
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.id(), 1014);
  }
}

TEST(Traits, ReferenceCompatibility) {
  BlockFixture f;
  Traits *object = f.type("Object"), *str = f.type("String"), *i = f.type("int");
  EXPECT_TRUE(Traits::referenceCompatible(nullptr, object));
  EXPECT_TRUE(Traits::referenceCompatible(str, object));
  EXPECT_TRUE(Traits::referenceCompatible(i, i));
  EXPECT_FALSE(Traits::referenceCompatible(i, object));
  EXPECT_FALSE(Traits::referenceCompatible(nullptr, str));
  EXPECT_TRUE(Traits::isBaseOf(object, str));
  EXPECT_FALSE(Traits::isBaseOf(str, object));
}

struct Layout {
  BlockFixture f;
  Traits* t = nullptr;
  TraitsBindings* b = nullptr;
  uint32_t info(std::string_view name) {
    Binding bnd = b->find(f.env.publicNamespace(), f.name(name));
    EXPECT_EQ(bindingKind(bnd), BindingKind::Var) << name;
    return b->slot(bindingIndex(bnd)).info;
  }
};

// Reads a block with one class `C` (base Object) and resolves it.
void layoutOf(Layout& l, uint8_t flags, std::vector<std::pair<const char*, const char*>> slots,
              std::vector<uint32_t> ids = {}) {
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::ClassDesc c = BlockFixture::newClass(w, "C", "Object").withFlags(flags);
  for (size_t i = 0; i < slots.size(); ++i) {
    uint32_t type = slots[i].second[0] ? p.publicName(slots[i].second) : 0;
    c.instanceTrait(bw::Trait::slot(p.publicName(slots[i].first), ids.empty() ? 0 : ids[i], type));
  }
  w.addClass(c);
  BlockFixture::addScript(w);
  l.f.read(w.finish());
  l.t = l.f.type("C");
  l.t->resolveWithBases(&l.f.raiser);
  l.b = l.t->fetchBindings();
}

TEST(Traits, SlotLayoutGroupsSlotsBySize) {
  Layout l;
  layoutOf(l, inf::kSealed, {{"i", "int"}, {"s", "String"}, {"n", "Number"}});
  Traits* object = l.f.type("Object");
  EXPECT_EQ(object->dynamicTableOffset(), 32u);
  EXPECT_EQ(object->instanceSize(), 48u);
  // Sealed: the slots take the place of the base's dynamic table.
  EXPECT_EQ(l.info("i"), (32u << 4) | uint32_t(SlotRepresentation::Int));
  EXPECT_EQ(l.info("s"), (40u << 4) | uint32_t(SlotRepresentation::String));
  EXPECT_EQ(l.info("n"), (48u << 4) | uint32_t(SlotRepresentation::Number));
  EXPECT_EQ(l.b->slotAreaSize, 24);
  EXPECT_EQ(l.t->instanceSize(), 56u);
  EXPECT_EQ(l.t->dynamicTableOffset(), 0u);
  // Only the String slot holds a reference.
  EXPECT_TRUE(l.t->slotBitmapInline());
  EXPECT_EQ(l.t->slotBitmap()[0], 1u | 2u | (1u << 4));
  EXPECT_TRUE(l.t->slotWordIsReference(40));
  EXPECT_FALSE(l.t->slotWordIsReference(32));
  EXPECT_FALSE(l.t->slotWordIsReference(48));
}

TEST(Traits, FloatSlotsAreFourBytesOfTheirOwnKind) {
  Layout l;
  layoutOf(l, inf::kSealed, {{"n", "Number"}, {"f", "float"}, {"b", "Boolean"}, {"o", ""}});
  EXPECT_EQ(l.info("f"), (32u << 4) | uint32_t(SlotRepresentation::Float));
  EXPECT_EQ(l.info("b"), (36u << 4) | uint32_t(SlotRepresentation::Boolean));
  EXPECT_EQ(l.info("o"), (40u << 4) | uint32_t(SlotRepresentation::Atom));
  EXPECT_EQ(l.info("n"), (48u << 4) | uint32_t(SlotRepresentation::Number));
}

TEST(Traits, DynamicClassPutsItsTableAtTheEnd) {
  Layout l;
  layoutOf(l, 0, {{"s", "String"}});
  EXPECT_EQ(l.info("s"), (32u << 4) | uint32_t(SlotRepresentation::String));
  EXPECT_EQ(l.t->dynamicTableOffset(), 40u);
  EXPECT_EQ(l.t->instanceSize(), 56u);
}


// One native part serving a chain of classes, each record naming the
// part's size as its slots' offset (the display classes): every class's
// slots still follow its base's, so no typed slot shares a word with a
// reference slot the collector marks. A script subclass below the chain
// follows the last native class's instance.
TEST(Traits, NativePartSharedByAChainKeepsEachClassSlotsApart) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  using Slots = std::vector<std::pair<const char*, const char*>>;
  auto add = [&](const char* name, const char* base, const Slots& slots) {
    bw::ClassDesc c = BlockFixture::newClass(w, name, base).withFlags(inf::kSealed);
    for (const auto& [slot, type] : slots) c.instanceTrait(bw::Trait::slot(p.publicName(slot), 0, p.publicName(type)));
    w.addClass(c);
  };
  add("Shown", "Object", {});
  add("Pointed", "Shown", {{"menu", "String"}, {"item", "String"}});
  add("Holder", "Pointed", {});
  add("Loading", "Holder", {{"flag", "Boolean"}, {"count", "int"}, {"ratio", "Number"}, {"held", "String"}});
  add("Game", "Loading", {{"b", "Boolean"}, {"i", "int"}, {"n", "Number"}, {"s", "String"}});
  BlockFixture::addScript(w);
  constexpr uint16_t kNative = 200;
  const NativeClassRecord rec{.instanceSize = kNative, .instanceSlotsOffset = kNative};
  AbcLoadContext ctx;
  ctx.nativeClasses = {&rec, &rec, &rec, &rec, nullptr};
  f.read(w.finish(), &ctx);
  auto* pub = f.env.publicNamespace();
  Traits* prev = nullptr;
  for (const char* name : {"Shown", "Pointed", "Holder", "Loading", "Game"}) {
    Traits* t = f.type(name);
    t->resolveWithBases(&f.raiser);
    TraitsBindings* b = t->fetchBindings();
    // Each slot within the instance past the native part, no two sharing a
    // byte, the bitmap marking exactly the reference words.
    std::vector<uint8_t> owner(t->instanceSize(), 0);
    for (size_t i = 0; i < b->slotCount(); ++i) {
      const uint32_t info = b->slot(i).info;
      const uint32_t off = slotOffset(info);
      const uint32_t width = slotKind(info) == SlotRepresentation::Number || holdsReference(slotKind(info)) ? 8 : 4;
      ASSERT_GE(off, kNative) << name << " slot " << i;
      ASSERT_LE(off + width, t->instanceSize()) << name << " slot " << i;
      for (uint32_t k = off; k < off + width; ++k) EXPECT_EQ(owner[k]++, 0) << name << " byte " << k;
      EXPECT_EQ(t->slotWordIsReference(off), holdsReference(slotKind(info))) << name << " slot " << i;
    }
    // A class's own slots begin where its base's instance ends.
    if (prev && b->slotCount() > prev->fetchBindings()->slotCount()) {
      const uint32_t first = slotOffset(b->slot(prev->fetchBindings()->slotCount()).info);
      EXPECT_GE(first, prev->instanceSize()) << name;
    }
    prev = t;
  }
  TraitsBindings* loading = f.type("Loading")->fetchBindings();
  auto infoOf = [&](const char* slot) { return loading->slot(bindingIndex(loading->find(pub, f.name(slot)))).info; };
  EXPECT_EQ(infoOf("menu"), (200u << 4) | uint32_t(SlotRepresentation::String));
  EXPECT_EQ(infoOf("flag"), (216u << 4) | uint32_t(SlotRepresentation::Boolean));
  EXPECT_EQ(infoOf("count"), (220u << 4) | uint32_t(SlotRepresentation::Int));
  EXPECT_EQ(infoOf("held"), (224u << 4) | uint32_t(SlotRepresentation::String));
  EXPECT_EQ(infoOf("ratio"), (232u << 4) | uint32_t(SlotRepresentation::Number));
  EXPECT_EQ(f.type("Loading")->instanceSize(), 240u);
  EXPECT_EQ(f.type("Game")->instanceSize(), 264u);
}

TEST(Traits, SlotIdGapBecomesAnUntypedSlot) {
  Layout l;
  l.f.env.core()->config().verbose |= kVerboseTraits;
  layoutOf(l, inf::kSealed, {{"a", "int"}, {"c", "int"}}, {1, 3});
  EXPECT_EQ(l.b->totalSlots, 3u);
  EXPECT_EQ(bindingIndex(l.b->find(l.f.env.publicNamespace(), l.f.name("c"))), 2u);
  EXPECT_EQ(l.b->slot(1).type, nullptr);
  EXPECT_EQ(slotKind(l.b->slot(1).info), SlotRepresentation::Atom);
  EXPECT_EQ(slotOffset(l.b->slot(1).info), 40u);
  const std::string out = l.f.consoleText();
  EXPECT_NE(out.find("WARNING: slot 2 on C not defined by compiler.  Using *\n"),
            std::string::npos);
  EXPECT_NE(out.find("C bindings\na:2\nc:18\nC end bindings \n"), std::string::npos);
  EXPECT_NE(out.find("Resolved ::C, type:instance,domain:@"), std::string::npos);
}

// A declared id may leave a gap, but the slots a type gets stay linear in
// its records: a few bytes cannot make a type of a million slots.
TEST(Traits, DeclaredSlotIdsAreBoundedByTheRecords) {
  struct Case {
    std::vector<uint32_t> ids;
    bool accepted;
  };
  const Case cases[] = {
      {{2}, true},         // one gap slot per record
      {{1, 4}, true},      // two records, two gaps
      {{3}, false},        // two gaps for one record
      {{1, 5}, false},     // three gaps for two records
      {{1000000}, false},  // eight megabytes per instance
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    Layout l;
    std::vector<std::pair<const char*, const char*>> slots;
    const char* names[] = {"a", "b"};
    for (size_t i = 0; i < c.ids.size(); ++i) slots.push_back({names[i], ""});
    try {
      layoutOf(l, inf::kSealed, slots, c.ids);
      EXPECT_TRUE(c.accepted);
      EXPECT_EQ(l.b->totalSlots, c.ids.back());
    } catch (const RaisedError& e) {
      EXPECT_FALSE(c.accepted);
      EXPECT_EQ(e.id(), 1107);
    }
  }
}

TEST(Traits, DeclaredSlotIdsHoldOnlyWithinOneBlock) {
  BlockFixture f;
  bw::BlockWriter w1;
  auto& p1 = w1.pool();
  w1.addClass(BlockFixture::newClass(w1, "Base", "Object")
                  .instanceTrait(bw::Trait::slot(p1.publicName("a"), 2))
                  .instanceTrait(bw::Trait::slot(p1.publicName("b"), 1)));
  BlockFixture::addScript(w1);
  f.read(w1.finish());
  Traits* base = f.type("Base");
  // No ancestor with slots of its own: declared ids hold.
  EXPECT_EQ(base->fetchBindings()->find(f.env.publicNamespace(), f.name("a")),
            makeBinding(BindingKind::Var, 1));

  // A subclass in another block numbers its slots after the inherited ones,
  // even where it declares an inherited id.
  bw::BlockWriter w2;
  auto& p2 = w2.pool();
  w2.addClass(BlockFixture::newClass(w2, "Sub", "Base")
                  .instanceTrait(bw::Trait::slot(p2.publicName("c"), 1)));
  BlockFixture::addScript(w2);
  f.read(w2.finish());
  Traits* sub = f.type("Sub");
  sub->resolveWithBases(&f.raiser);
  EXPECT_EQ(sub->fetchBindings()->find(f.env.publicNamespace(), f.name("c")),
            makeBinding(BindingKind::Var, 2));
  EXPECT_EQ(sub->fetchBindings()->totalSlots, 3u);
}

TEST(Traits, AccessorsReserveTwoDispatchIds) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "C", "Object")
                 .instanceTrait(bw::Trait::getter(p.publicName("g"), w.addMethod({})))
                 .instanceTrait(bw::Trait::method(p.publicName("m"), w.addMethod({})))
                 .instanceTrait(bw::Trait::setter(p.publicName("g"), w.addMethod({}))));
  BlockFixture::addScript(w);
  f.read(w.finish());
  Traits* c = f.type("C");
  c->resolveWithBases(&f.raiser);
  TraitsBindings* b = c->fetchBindings();
  Namespace* pub = f.env.publicNamespace();
  EXPECT_EQ(b->find(pub, f.name("g")), makeBinding(BindingKind::GetSet, 0));
  EXPECT_EQ(b->find(pub, f.name("m")), makeBinding(BindingKind::Method, 2));
  EXPECT_EQ(b->totalDispatchIds, 3u);
  EXPECT_TRUE(b->methods[0]->isGetter());
  EXPECT_TRUE(b->methods[1]->isSetter());
}

// A base class B with a method m, a final method fm, a getter-only p and a
// slot v, and a subclass S with the given trait.
std::optional<RaisedError> overrideOf(std::function<bw::Trait(bw::BlockWriter&)> trait,
                                      BlockFixture& f) {
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "B", "Object")
                 .instanceTrait(bw::Trait::method(p.publicName("m"), w.addMethod({})))
                 .instanceTrait(
                     bw::Trait::method(p.publicName("fm"), w.addMethod({})).withAttrs(ta::kFinal))
                 .instanceTrait(bw::Trait::getter(p.publicName("p"), w.addMethod({})))
                 .instanceTrait(bw::Trait::slot(p.publicName("v"), 1)));
  w.addClass(BlockFixture::newClass(w, "S", "B").instanceTrait(trait(w)));
  BlockFixture::addScript(w);
  try {
    f.read(w.finish());
    f.type("S")->resolveWithBases(&f.raiser);
  } catch (const RaisedError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(Traits, OverrideRules) {
  struct Case {
    const char* what;
    const char* name;
    bw::TraitKind kind;
    uint8_t attrs;
    bool legal;
  };
  using K = bw::TraitKind;
  const Case cases[] = {
      {"method over method with override", "m", K::Method, ta::kOverride, true},
      {"method over method without override", "m", K::Method, 0, false},
      {"new method marked override", "n", K::Method, ta::kOverride, false},
      {"method over a slot", "v", K::Method, ta::kOverride, false},
      {"getter over a method", "m", K::Getter, ta::kOverride, false},
      {"override of a final method", "fm", K::Method, ta::kOverride, false},
      {"getter over getter with override", "p", K::Getter, ta::kOverride, true},
      {"getter over getter without override", "p", K::Getter, 0, false},
      {"setter added to an inherited getter", "p", K::Setter, 0, true},
      {"setter over a getter marked override", "p", K::Setter, ta::kOverride, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    auto err = overrideOf(
        [&](bw::BlockWriter& w) {
          bw::Trait t = bw::Trait::method(w.pool().publicName(c.name), w.addMethod({}));
          t.kind = c.kind;
          return t.withAttrs(c.attrs);
        },
        f);
    if (c.legal) {
      EXPECT_FALSE(err) << err->message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->id(), 1053) << err->message();
    }
  }
}

TEST(Traits, SetterNextToInheritedGetterSharesItsIds) {
  BlockFixture f;
  auto err = overrideOf(
      [](bw::BlockWriter& w) {
        return bw::Trait::setter(w.pool().publicName("p"), w.addMethod({}));
      },
      f);
  ASSERT_FALSE(err);
  TraitsBindings* b = f.type("S")->fetchBindings();
  Binding inherited = f.type("B")->fetchBindings()->find(f.env.publicNamespace(), f.name("p"));
  EXPECT_EQ(b->find(f.env.publicNamespace(), f.name("p")),
            makeBinding(BindingKind::GetSet, bindingIndex(inherited)));
  EXPECT_TRUE(b->methods[bindingIndex(inherited) + 1]->isSetter());
  EXPECT_EQ(b->methods[bindingIndex(inherited)],
            f.type("B")->fetchBindings()->methods[bindingIndex(inherited)]);
}

TEST(Traits, ResolutionChecksSignaturesAndInterfaces) {
  struct Case {
    const char* what;
    bool implement;
    bool sameReturn;
    bool legal;
  };
  const Case cases[] = {
      {"implemented with the same signature", true, true, true},
      {"implemented with another return type", true, false, false},
      {"not implemented", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t num = p.publicName("Number");
    w.addClass(BlockFixture::newClass(w, "I")
                   .withFlags(inf::kInterface)
                   .instanceTrait(bw::Trait::method(p.publicName("area"),
                                                    w.addMethod(bw::MethodDesc().returns(num)))));
    bw::ClassDesc k = BlockFixture::newClass(w, "K", "Object").implements({p.publicName("I")});
    if (c.implement)
      k.instanceTrait(bw::Trait::method(
          p.publicName("area"),
          w.addMethod(bw::MethodDesc().returns(c.sameReturn ? num : p.publicName("int")))));
    w.addClass(k);
    BlockFixture::addScript(w);
    f.read(w.finish());
    std::optional<RaisedError> err;
    try {
      f.type("K")->resolveWithBases(&f.raiser);
    } catch (const RaisedError& e) {
      err = e;
    }
    if (c.legal) {
      EXPECT_FALSE(err) << err->message();
      EXPECT_TRUE(f.type("I")->isResolved());
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->id(), 1053);
      EXPECT_EQ(err->args(), (std::vector<std::string>{"K", "K"}));
    }
  }
}

TEST(Traits, SlotsInInterfacesAndDuplicateNamesAreRefused) {
  {
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    w.addClass(BlockFixture::newClass(w, "I")
                   .withFlags(inf::kInterface)
                   .instanceTrait(bw::Trait::slot(p.publicName("s"), 0)));
    BlockFixture::addScript(w);
    f.read(w.finish());
    try {
      f.type("I")->resolveWithBases(&f.raiser);
      FAIL();
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.id(), 1057);
      EXPECT_EQ(e.args(), std::vector<std::string>{"I"});
    }
  }
  {
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    w.addClass(BlockFixture::newClass(w, "C", "Object")
                   .instanceTrait(bw::Trait::slot(p.publicName("s"), 0))
                   .instanceTrait(bw::Trait::slot(p.publicName("s"), 0)));
    BlockFixture::addScript(w);
    f.read(w.finish());
    try {
      f.type("C")->resolveWithBases(&f.raiser);
      FAIL();
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.id(), 1107);
    }
  }
}

TEST(Traits, NamesAndPrinting) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t ns = p.ns(bw::NamespaceKind::Package, "geo");
  uint32_t anon = w.addMethod({});
  w.addClass(bw::ClassDesc(p.qname(ns, "Pt"), w.addMethod({}), w.addMethod({}))
                 .extends(p.publicName("Object"))
                 .instanceTrait(bw::Trait::setter(p.publicName("x"), anon)));
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  EXPECT_EQ(Traits::print(pool->instanceTraits[0]), "geo::Pt");
  EXPECT_EQ(pool->classTraits[0]->displayName(), "geo::Pt");
  EXPECT_EQ(Traits::print(nullptr), "*");
  EXPECT_EQ(utf8Text(pool->namespaceAt(pool->instanceTraits[0]->namespaceIndexInPool())->uri()),
            "geo");
  Traits* loose = Traits::create(pool, nullptr, 32, 0, 0, TraitsKind::Singleton);
  loose->setName(f.env.internNamespace(Namespace::kNamespace, "elsewhere"), f.name("T"));
  EXPECT_EQ(loose->namespaceIndexInPool(), 0xFFFFFFFFu);
  EXPECT_EQ(pool->methods[anon]->bytesUsed(), 112u);

  EXPECT_EQ(pool->methods[anon]->getName(), "geo::Pt/set x");
  EXPECT_EQ(pool->methods[pool->methodCount() - 1]->getName(), "global$init");

  // The core's printer writes types and methods through the hooks this
  // layer installs: a constructor is its class's name, a class initializer
  // adds "cinit", a type without a name is its address.
  Traits* unnamed = Traits::create(pool, nullptr, 32, 0, 0, TraitsKind::Singleton);
  TextPrinter out(f.env.core());
  out.writeTraits(pool->instanceTraits[0]);
  out.writeChar(' ');
  out.writeMethod(pool->methods[anon]);
  out.writeChar(' ');
  out.writeMethod(pool->instanceTraits[0]->init());
  out.writeChar(' ');
  out.writeMethod(pool->classTraits[0]->init());
  out.writeChar(' ');
  out.writeTraits(nullptr);
  out.writeChar(' ');
  out.writeTraits(unnamed);
  char address[32];
  std::snprintf(address, sizeof address, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(unnamed)));
  EXPECT_EQ(out.text(), "geo::Pt geo::Pt/set x geo::Pt geo::Pt$cinit * Traits@" + std::string(address));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(Traits, MetadataPositionsBySlotAndDispatchId) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t mdA = w.addMetadata(bw::MetadataDesc(p.string("A")));
  uint32_t mdB = w.addMetadata(bw::MetadataDesc(p.string("B")));
  w.addClass(BlockFixture::newClass(w, "Base", "Object")
                 .instanceTrait(bw::Trait::slot(p.publicName("s"), 0).withMetadata({mdA}))
                 .instanceTrait(
                     bw::Trait::setter(p.publicName("v"), w.addMethod({})).withMetadata({mdB})));
  w.addClass(
      BlockFixture::newClass(w, "Sub", "Base")
          .instanceTrait(
              bw::Trait::method(p.publicName("m"), w.addMethod({})).withMetadata({mdA, mdB})));
  w.addScript(bw::ScriptDesc(w.addMethod({}))
                  .trait(bw::Trait::classSlot(p.publicName("Base"), 0, 0).withMetadata({mdB})));
  ConstantPool* pool = f.read(w.finish());
  Traits* sub = f.type("Sub");
  sub->resolveWithBases(&f.raiser);
  TraitsMetadata* md = sub->fetchMetadata(&f.raiser);

  // Each position is that of a metadata count; the count tells which record.
  auto countAt = [&](std::pair<size_t, ConstantPool*> at) {
    EXPECT_EQ(at.second, pool);
    return at.first ? uint32_t(pool->at(at.first)[0]) : 0u;
  };
  EXPECT_EQ(countAt(md->slotMetadataAt(0)), 1u);    // inherited slot s
  EXPECT_EQ(countAt(md->methodMetadataAt(1)), 1u);  // inherited setter v, at its id + 1
  EXPECT_EQ(md->methodMetadataAt(0).first, 0u);     // v's getter half has none
  EXPECT_EQ(countAt(md->methodMetadataAt(2)), 2u);  // m
  EXPECT_EQ(md->methodMetadataAt(9).first, 0u);
  EXPECT_TRUE(pool->metadataListHasName(md->methodMetadataAt(2).first, "B"));
  EXPECT_FALSE(pool->metadataListHasName(md->slotMetadataAt(0).first, "B"));
  EXPECT_NE(f.type("Base")->classMetadataOffset(), 0u);
  EXPECT_EQ(pool->at(pool->classTraits[0]->classMetadataOffset())[0], 1u);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// The kind of a default's value word.
enum class K { Undefined, Null, Boolean, Integer, Double, Float, String, Namespace };
K kindOf(Atom a) {
  if (atomIsNull(a)) return K::Null;
  if (atomIsFloat(a)) return K::Float;
  if (a == kUndefinedAtom) return K::Undefined;
  if (atomIsBoolean(a)) return K::Boolean;
  if (atomIsInteger(a)) return K::Integer;
  if (atomIsDouble(a)) return K::Double;
  if (atomIsString(a)) return K::String;
  return K::Namespace;
}

TEST(Traits, SlotDefaults) {
  struct Case {
    const char* what;
    const char* type;  // "" for untyped
    std::function<bw::DefaultValue(bw::ConstantPoolBuilder&)> value;
    int error;     // 0: accepted
    bool visited;  // a default that is not all zero bits
    K kind;
  };
  auto none = [](bw::ConstantPoolBuilder&) { return bw::DefaultValue{}; };
  auto dbl = [](double d) {
    return [d](bw::ConstantPoolBuilder& p) {
      return bw::DefaultValue{p.doubleConstant(d), bw::ValueKind::Double};
    };
  };
  auto integer = [](int32_t i) {
    return [i](bw::ConstantPoolBuilder& p) {
      return bw::DefaultValue{p.intConstant(i), bw::ValueKind::Int};
    };
  };
  auto kindOnly = [](bw::ValueKind k) {
    return [k](bw::ConstantPoolBuilder&) { return bw::DefaultValue::of(k); };
  };
  const Case cases[] = {
      {"untyped without default is undefined", "", none, 0, true, K::Undefined},
      {"Number without default is NaN", "Number", none, 0, true, K::Double},
      {"float without default is NaN", "float", none, 0, true, K::Float},
      {"int without default is 0", "int", none, 0, false, K::Integer},
      {"String without default is null", "String", none, 0, false, K::Null},
      {"Object slot holding null", "Object", kindOnly(bw::ValueKind::Null), 0, true, K::Null},
      {"Boolean false", "Boolean", kindOnly(bw::ValueKind::False), 0, false, K::Boolean},
      {"Boolean true", "Boolean", kindOnly(bw::ValueKind::True), 0, true, K::Boolean},
      {"Number +0", "Number", dbl(0.0), 0, false, K::Double},
      {"Number -0", "Number", dbl(-0.0), 0, true, K::Double},
      {"int from the double 3.0", "int", dbl(3.0), 0, true, K::Double},
      {"int from the double 2^31", "int", dbl(2147483648.0), 1102, false, K::Double},
      {"int from 3.5", "int", dbl(3.5), 1102, false, K::Double},
      {"uint from -1", "uint", integer(-1), 1102, false, K::Integer},
      {"uint from the double 2^32 - 1", "uint", dbl(4294967295.0), 0, true, K::Double},
      {"String from an int", "String", integer(4), 1102, false, K::Integer},
      {"Boolean from null", "Boolean", kindOnly(bw::ValueKind::Null), 1102, false, K::Null},
      {"unknown kind, untyped", "",
       [](bw::ConstantPoolBuilder&) {
         return bw::DefaultValue{1, static_cast<bw::ValueKind>(7)};
       },
       1107, false, K::Null},
      {"int index past its table", "int",
       [](bw::ConstantPoolBuilder&) {
         return bw::DefaultValue{9, bw::ValueKind::Int};
       },
       1032, false, K::Null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    bw::BlockWriter w;
    auto& p = w.pool();
    uint32_t type = c.type[0] ? p.publicName(c.type) : 0;
    bw::DefaultValue v = c.value(p);
    w.addClass(BlockFixture::newClass(w, "C", "Object")
                   .instanceTrait(bw::Trait::slot(p.publicName("s"), 0, type, v)));
    BlockFixture::addScript(w);
    f.read(w.finish());
    Traits* t = f.type("C");
    MethodInfo* declaredInit = t->init();
    AtomList seen(&f.collector);
    try {
      t->resolveWithBases(&f.raiser);
      t->visitSlotDefaults(&f.raiser, [&](Atom d, uint32_t slot, Traits*) {
        EXPECT_EQ(slot, 0u);
        seen.add(d);
      });
      EXPECT_EQ(c.error, 0);
    } catch (const RaisedError& e) {
      EXPECT_EQ(e.id(), c.error) << e.message();
      if (c.error == 1102) {
        EXPECT_EQ(e.args(), std::vector<std::string>{c.type});
      }
      continue;
    }
    ASSERT_EQ(seen.length(), c.visited ? 1u : 0u);
    if (c.visited) {
      EXPECT_EQ(kindOf(seen.get(0)), c.kind);
    }
    EXPECT_EQ(t->init(), declaredInit);  // the class has its own initializer
  }
}

TEST(Traits, DefaultsWithoutInitializerGetAnEmptyOne) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addScript(bw::ScriptDesc(w.addMethod({}))
                  .trait(bw::Trait::slot(p.publicName("n"), 0, p.publicName("Number"))));
  ConstantPool* pool = f.read(w.finish());
  // A script has its initializer; an activation type gets an empty one.
  Traits* script = pool->scriptTraits[0];
  MethodInfo* scriptInit = script->init();
  script->resolveWithBases(&f.raiser);
  EXPECT_EQ(script->init(), scriptInit);

  bw::BlockWriter w2;
  auto& p2 = w2.pool();
  uint32_t body = w2.addMethod({});
  w2.addScript(bw::ScriptDesc(w2.addMethod({})));
  w2.addBody(bw::BodyDesc(body, {0x47})
                 .trait(bw::Trait::slot(p2.publicName("n"), 0, p2.publicName("Number"))));
  ConstantPool* pool2 = f.read(w2.finish());
  Traits* act = pool2->methods[body]->activationTraits();
  ASSERT_NE(act, nullptr);
  act->resolveWithBases(&f.raiser);
  ASSERT_NE(act->init(), nullptr);
  EXPECT_EQ(act->init()->id(), -1);
  const MethodSignature* sig = act->init()->getSignature(&f.raiser);
  EXPECT_EQ(sig->paramCount, 0);
  EXPECT_EQ(sig->localCount, 1);
}

TEST(Traits, CatchScopeType) {
  BlockFixture f;
  bw::BlockWriter w;
  uint32_t errorType = w.pool().publicName("String");
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  Traits* t =
      Traits::makeCatchScopeType(&f.raiser, pool, errorType, f.env.publicNamespace(), f.name("e"));
  EXPECT_TRUE(t->isResolved());
  EXPECT_TRUE(t->isFinal());
  TraitsBindings* b = t->fetchBindings();
  EXPECT_EQ(b->find(f.env.publicNamespace(), f.name("e")), makeBinding(BindingKind::Var, 0));
  EXPECT_EQ(b->slot(0).type, f.type("String"));
  EXPECT_EQ(slotOffset(b->slot(0).info), 32u);
  EXPECT_EQ(t->instanceSize(), 40u);
  EXPECT_TRUE(t->slotWordIsReference(32));
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(Traits, MethodNamesAndBinding) {
  BlockFixture f;
  f.env.core()->config().verbose |= kVerboseTraits;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t push = w.addMethod(bw::MethodDesc().named(p.string("push")));
  uint32_t closure = w.addMethod(bw::MethodDesc().params({0, 0}));
  uint32_t anon = w.addMethod({});
  w.addClass(BlockFixture::newClass(w, "Holder", "Object"));
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());

  // An internal Vector class is shown by its script name.
  MethodInfo* m = pool->methods[push];
  EXPECT_TRUE(m->setDeclarer(f.type("Vector$double")));
  EXPECT_EQ(m->getName(), "Vector.<Number>/push");
  // A second binding is refused, with a warning under verbose output.
  EXPECT_FALSE(m->setDeclarer(f.type("Holder")));
  EXPECT_EQ(m->declarer(), f.type("Vector$double"));
  EXPECT_NE(f.consoleText().find(
                "WARNING: method Vector.<Number>/push was already bound to Vector$double"),
            std::string::npos);
  // Offered to a class: it can no longer become a closure.
  try {
    m->makeFunction(&f.raiser);
    FAIL();
  } catch (const RaisedError& e) {
    EXPECT_EQ(e.id(), 1107);
  }

  // An untyped closure accepts any argument count: every parameter is
  // optional with undefined.
  MethodInfo* c = pool->methods[closure];
  c->makeFunction(&f.raiser);
  const MethodSignature* sig = c->getSignature(&f.raiser);
  EXPECT_EQ(sig->paramCount, 2);
  EXPECT_EQ(sig->optionalCount, 2);
  EXPECT_EQ(sig->requiredCount(), 0);
  EXPECT_TRUE(sig->acceptsExtra);
  EXPECT_TRUE(c->extraFlags() & mextra::kAllOptional);
  EXPECT_EQ(sig->types[0], f.type("Object"));

  EXPECT_EQ(pool->methods[anon]->getName(), "MethodInfo-" + std::to_string(anon));
  pool->methods[anon]->setDeclarer(f.type("Holder"));
  EXPECT_EQ(pool->methods[anon]->getName(), "Holder/<anonymous>");
}

TEST(Traits, ProtectedNamesReportTheirDeclarer) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t pa = p.ns(bw::NamespaceKind::Protected, "A");
  uint32_t pb = p.ns(bw::NamespaceKind::Protected, "B");
  w.addClass(BlockFixture::newClass(w, "A", "Object")
                 .protectedNamespace(pa)
                 .instanceTrait(bw::Trait::method(p.qname(pa, "hook"), w.addMethod({}))));
  w.addClass(BlockFixture::newClass(w, "B", "A").protectedNamespace(pb));
  BlockFixture::addScript(w);
  f.read(w.finish());
  Traits *a = f.type("A"), *b = f.type("B");
  b->resolveWithBases(&f.raiser);
  Namespace* nsB = f.env.internNamespace(Namespace::kProtected, "B");
  // B sees A's protected method under its own protected namespace.
  AbcName name;
  name.setNamespace(nsB);
  name.setName(f.name("hook"));
  name.setFlags(Multiname::kQualified);
  Traits* declarer = nullptr;
  Binding bnd = b->fetchBindings()->findName(name, &declarer);
  EXPECT_EQ(bindingKind(bnd), BindingKind::Method);
  EXPECT_EQ(declarer, a);
  Namespace* found = nullptr;
  EXPECT_EQ(b->fetchBindings()->findByName(f.name("hook"), &found), bnd);
  EXPECT_EQ(found, nsB);
}

// A chain whose classes each add a slot and a method, overriding one method
// at several depths, with one name bound in the public namespace and in two
// private namespaces of the same URI: every lookup from every class answers
// what a walk up the chain answers, overrides take the deepest method, and
// a private entry of the same URI that does not match is passed over.
TEST(Traits, DeepChainLookupsMatchAWalkUpTheChain) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  const int kDepth = 40;
  uint32_t privA = p.ns(bw::NamespaceKind::Private, "u");
  uint32_t privB = p.ns(bw::NamespaceKind::Private, "u");
  uint32_t deepest = 0;
  std::string base = "Object";
  for (int i = 1; i <= kDepth; ++i) {
    std::string name = "C" + std::to_string(i);
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    c.instanceTrait(bw::Trait::slot(p.publicName("s" + std::to_string(i)), 0));
    c.instanceTrait(bw::Trait::method(p.publicName("m" + std::to_string(i)), w.addMethod({})));
    if (i == 10 || i == 20 || i == 33) {
      deepest = w.addMethod({});
      c.instanceTrait(bw::Trait::method(p.publicName("m1"), deepest).withAttrs(ta::kOverride));
    }
    if (i == 1) c.instanceTrait(bw::Trait::slot(p.publicName("x"), 0));
    if (i == 2) c.instanceTrait(bw::Trait::slot(p.qname(privB, "x"), 0));
    if (i == 5) c.instanceTrait(bw::Trait::slot(p.qname(privA, "x"), 0));
    w.addClass(c);
    base = name;
  }
  BlockFixture::addScript(w);
  f.read(w.finish());
  Traits* last = f.type("C" + std::to_string(kDepth));
  last->resolveWithBases(&f.raiser);

  auto walkFind = [](Traits* t, const Namespace* ns, const String* name, Traits** level) {
    for (; t; t = t->base()) {
      if (Binding b = t->fetchBindings()->findLocal(ns, name)) {
        *level = t;
        return b;
      }
    }
    return Binding(0);
  };
  auto walkByName = [](Traits* t, const String* name) {
    for (; t; t = t->base()) {
      TraitsBindings* b = t->fetchBindings();
      for (size_t i = 0; i < b->entryCount(); ++i)
        if (b->entry(i).name == name) return b->entry(i).binding;
    }
    return Binding(0);
  };
  Namespace* pub = f.env.publicNamespace();
  for (int i = 1; i <= kDepth; ++i) {
    Traits* t = f.type("C" + std::to_string(i));
    TraitsBindings* tb = t->fetchBindings();
    for (int j = 1; j <= kDepth; ++j) {
      TraitsBindings* owner = f.type("C" + std::to_string(j))->fetchBindings();
      for (size_t e = 0; e < owner->entryCount(); ++e) {
        TraitsBindings::Entry en = owner->entry(e);
        Traits* wantLevel = nullptr;
        Traits* gotLevel = nullptr;
        Binding want = walkFind(t, en.ns, en.name, &wantLevel);
        EXPECT_EQ(tb->find(en.ns, en.name, &gotLevel), want) << i << " " << j;
        if (want) {
          EXPECT_EQ(gotLevel, wantLevel) << i << " " << j;
        }
        EXPECT_EQ(tb->findByName(en.name), walkByName(t, en.name)) << i << " " << j;
      }
    }
  }
  // The override at depth 33 is what the last class dispatches m1 to, under
  // the dispatch id C1 gave it.
  TraitsBindings* lb = last->fetchBindings();
  Binding m1 = lb->find(pub, f.name("m1"));
  ASSERT_EQ(bindingKind(m1), BindingKind::Method);
  EXPECT_EQ(m1, f.type("C1")->fetchBindings()->findLocal(pub, f.name("m1")));
  EXPECT_EQ(lb->methods[bindingIndex(m1)], last->pool()->methods[deepest]);
  // x: the public slot of C1, and each private one from its own namespace,
  // the nearer private entry not matching the farther one's namespace.
  Namespace* nsA = nullptr;
  Binding nearX = lb->findByName(f.name("x"), &nsA);
  EXPECT_EQ(nearX, f.type("C5")->fetchBindings()->findLocal(nsA, f.name("x")));
  TraitsBindings* c2 = f.type("C2")->fetchBindings();
  Namespace* nsB = nullptr;
  for (size_t e = 0; e < c2->entryCount(); ++e)
    if (c2->entry(e).name == f.name("x")) nsB = c2->entry(e).ns;
  ASSERT_NE(nsB, nullptr);
  ASSERT_NE(nsA, nsB);
  ASSERT_EQ(nsA->uriWord(), nsB->uriWord());
  Traits* level = nullptr;
  EXPECT_EQ(lb->find(nsB, f.name("x"), &level), c2->findLocal(nsB, f.name("x")));
  EXPECT_EQ(level, f.type("C2"));
  EXPECT_NE(lb->find(pub, f.name("x")), 0u);
  EXPECT_NE(lb->find(pub, f.name("x")), nearX);
  Traits* declarer = nullptr;
  AbcName s3;
  s3.setNamespace(pub);
  s3.setName(f.name("s3"));
  s3.setFlags(Multiname::kQualified);
  EXPECT_EQ(bindingKind(lb->findName(s3, &declarer)), BindingKind::Var);
  EXPECT_EQ(declarer, f.type("C3"));
}

// Slot and method tables are shared along the chain: a deep chain (deeper
// than the tables' first two trie levels) whose classes add slots of two
// sizes, methods and getters, with overrides of shallow and recent dispatch
// ids, and two siblings built after the chain that override the same ids
// differently. Every type's tables answer what a copy of its base's tables
// with its own records written over them answers, and no later type's
// writes show through an earlier one's tables.
TEST(Traits, SharedTablesAnswerWhatPerTypeCopiesDid) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  const int kDepth = 300, kFork = 150;
  uint32_t intType = p.publicName("int");
  // What each class declares, by class: (method name, method index).
  struct Declared {
    std::string base;
    std::vector<std::pair<std::string, uint32_t>> methods;  // new or overriding
    std::string getter;
    uint32_t getterIndex = 0;
    bool intSlot = false;
  };
  std::map<std::string, Declared> declared;
  std::vector<std::string> order;
  auto addClass = [&](const std::string& name, const std::string& base, int i,
                      std::vector<int> overrides) {
    Declared d;
    d.base = base;
    d.intSlot = i % 3 == 0;
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    c.instanceTrait(bw::Trait::slot(p.publicName("s_" + name), 0, d.intSlot ? intType : bw::kNone));
    uint32_t own = w.addMethod({});
    c.instanceTrait(bw::Trait::method(p.publicName("m_" + name), own));
    d.methods.push_back({"m_" + name, own});
    for (int o : overrides) {
      std::string target = "m_C" + std::to_string(o);
      uint32_t m = w.addMethod({});
      c.instanceTrait(bw::Trait::method(p.publicName(target), m).withAttrs(ta::kOverride));
      d.methods.push_back({target, m});
    }
    if (i % 5 == 0) {
      d.getter = "g_" + name;
      d.getterIndex = w.addMethod({});
      c.instanceTrait(bw::Trait::getter(p.publicName(d.getter), d.getterIndex));
    }
    w.addClass(c);
    declared[name] = d;
    order.push_back(name);
  };
  std::string base = "Object";
  for (int i = 1; i <= kDepth; ++i) {
    std::string name = "C" + std::to_string(i);
    std::vector<int> overrides;
    if (i % 7 == 0) overrides.push_back(1 + i / 50);  // deep in the table
    if (i % 11 == 0) overrides.push_back(i - 1);      // at its end
    addClass(name, base, i, overrides);
    base = name;
  }
  addClass("ForkA", "C" + std::to_string(kFork), 1, {1, kFork - 1, kFork});
  addClass("ForkB", "C" + std::to_string(kFork), 2, {1, kFork});
  BlockFixture::addScript(w);
  f.read(w.finish());
  f.type("C" + std::to_string(kDepth))->resolveWithBases(&f.raiser);
  f.type("ForkA")->resolveWithBases(&f.raiser);
  f.type("ForkB")->resolveWithBases(&f.raiser);

  // The reference: each type's tables copied from its base's reference,
  // then its own records written at the ids its bindings give them.
  Namespace* pub = f.env.publicNamespace();
  ConstantPool* pool = f.type("C1")->pool();
  std::map<std::string, std::vector<MethodInfo*>> wantMethods;
  std::map<std::string, std::vector<SlotEntry>> wantSlots;
  Traits* object = f.type("Object");
  for (const std::string& name : order) {
    const Declared& d = declared[name];
    Traits* t = f.type(name);
    TraitsBindings* tb = t->fetchBindings();
    std::vector<MethodInfo*> methods;
    std::vector<SlotEntry> slots;
    if (d.base == "Object") {
      TraitsBindings* ob = object->fetchBindings();
      for (size_t i = 0; i < ob->methods.size(); ++i) methods.push_back(ob->methods[i]);
      for (size_t i = 0; i < ob->slotCount(); ++i) slots.push_back(ob->slot(i));
    } else {
      methods = wantMethods[d.base];
      slots = wantSlots[d.base];
    }
    methods.resize(tb->totalDispatchIds);
    for (const auto& [method, index] : d.methods)
      methods[bindingIndex(tb->find(pub, f.name(method)))] = pool->methods[index];
    if (!d.getter.empty())
      methods[bindingIndex(tb->find(pub, f.name(d.getter)))] = pool->methods[d.getterIndex];
    slots.resize(tb->totalSlots);
    Binding s = tb->findLocal(pub, f.name("s_" + name));
    ASSERT_EQ(bindingKind(s), BindingKind::Var) << name;
    auto rep = d.intSlot ? SlotRepresentation::Int : SlotRepresentation::Atom;
    // One slot per class: it starts the area after the base's slots (a
    // dynamic base's table is taken over by its subclass's slots).
    Traits* b = t->base();
    uint32_t at = b->dynamicTableOffset() ? b->dynamicTableOffset() : b->instanceSize();
    slots[bindingIndex(s)] = {d.intSlot ? f.type("int") : nullptr,
                              (at << kSlotKindBits) | uint32_t(rep)};
    wantMethods[name] = std::move(methods);
    wantSlots[name] = std::move(slots);
  }

  for (const std::string& name : order) {
    TraitsBindings* tb = f.type(name)->fetchBindings();
    const std::vector<MethodInfo*>& methods = wantMethods[name];
    const std::vector<SlotEntry>& slots = wantSlots[name];
    ASSERT_EQ(tb->methods.size(), methods.size()) << name;
    ASSERT_EQ(tb->slotCount(), slots.size()) << name;
    size_t wrongMethods = 0, wrongSlots = 0, wrongIteration = 0, i = 0;
    for (MethodInfo* m : tb->methods) wrongIteration += m != methods[i++];
    for (i = 0; i < methods.size(); ++i) wrongMethods += tb->methods[i] != methods[i];
    for (i = 0; i < slots.size(); ++i)
      wrongSlots += tb->slot(i).type != slots[i].type || tb->slot(i).info != slots[i].info;
    EXPECT_EQ(wrongMethods, 0u) << name;
    EXPECT_EQ(wrongIteration, 0u) << name;
    EXPECT_EQ(wrongSlots, 0u) << name;
  }
  // The deepest override of m_C1 in the chain wins there; each sibling has
  // its own, and the chain below the fork keeps the chain's.
  TraitsBindings* last = f.type("C" + std::to_string(kDepth))->fetchBindings();
  uint32_t m1 = bindingIndex(last->find(pub, f.name("m_C1")));
  EXPECT_EQ(last->methods[m1], pool->methods[declared["C49"].methods[1].second]);
  EXPECT_EQ(f.type("ForkA")->fetchBindings()->methods[m1],
            pool->methods[declared["ForkA"].methods[1].second]);
  EXPECT_EQ(f.type("ForkB")->fetchBindings()->methods[m1],
            pool->methods[declared["ForkB"].methods[1].second]);
  EXPECT_EQ(f.type("C151")->fetchBindings()->methods[m1],
            pool->methods[declared["C49"].methods[1].second]);
  // The slot bitmap, made on demand, marks exactly the reference slots past
  // the native part.
  Traits* lastType = f.type("C" + std::to_string(kDepth));
  for (const SlotEntry& e : wantSlots["C" + std::to_string(kDepth)]) {
    if (slotOffset(e.info) < lastType->nativeSize()) continue;
    EXPECT_EQ(lastType->slotWordIsReference(slotOffset(e.info)), holdsReference(slotKind(e.info)))
        << slotOffset(e.info);
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A base class (in namespace `ns`) with method m(int, String): Number, and
// a subclass overriding it with the given description.
std::optional<RaisedError> overrideSignature(
    BlockFixture& f, const char* ns, std::function<bw::MethodDesc(bw::ConstantPoolBuilder&)> over) {
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t pkg = p.ns(bw::NamespaceKind::Package, ns);
  uint32_t i = p.publicName("int"), s = p.publicName("String"), n = p.publicName("Number");
  bw::ClassDesc base(p.qname(pkg, "Base"), w.addMethod({}), w.addMethod({}));
  base.extends(p.publicName("Object"))
      .instanceTrait(bw::Trait::method(
          p.publicName("m"), w.addMethod(bw::MethodDesc().params({i, s}).returns(n).defaults(
                                 {{p.string("x"), bw::ValueKind::Utf8}}))));
  w.addClass(base);
  w.addClass(
      bw::ClassDesc(p.publicName("Sub"), w.addMethod({}), w.addMethod({}))
          .extends(p.qname(pkg, "Base"))
          .instanceTrait(
              bw::Trait::method(p.publicName("m"), w.addMethod(over(p))).withAttrs(ta::kOverride)));
  BlockFixture::addScript(w);
  try {
    f.read(w.finish());
    f.type("Sub")->resolveWithBases(&f.raiser);
  } catch (const RaisedError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(Traits, OverrideSignatures) {
  using P = bw::ConstantPoolBuilder;
  struct Case {
    const char* what;
    const char* ns;
    std::function<bw::MethodDesc(P&)> over;
    const char* console;  // expected in the console, "" for a legal override
  };
  auto def = [](P& p) { return bw::DefaultValue{p.string("x"), bw::ValueKind::Utf8}; };
  const Case cases[] = {
      {"same signature", "pkg",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("int"), p.publicName("String")})
             .returns(p.publicName("Number"))
             .defaults({def(p)});
       },
       ""},
      {"other return type", "pkg",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("int"), p.publicName("String")})
             .returns(p.publicName("int"))
             .defaults({def(p)});
       },
       "return types dont match"},
      {"other parameter type", "pkg",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("uint"), p.publicName("String")})
             .returns(p.publicName("Number"))
             .defaults({def(p)});
       },
       "param 1 incompatible"},
      {"fewer optional parameters", "pkg",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("int"), p.publicName("String")})
             .returns(p.publicName("Number"));
       },
       "param count mismatch"},
      {"more optional parameters, same required count, geometry classes", "glint.geom",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("int"), p.publicName("String"), 0})
             .returns(p.publicName("Number"))
             .defaults({def(p), def(p)});
       },
       ""},
      {"more optional parameters elsewhere", "pkg",
       [&](P& p) {
         return bw::MethodDesc()
             .params({p.publicName("int"), p.publicName("String"), 0})
             .returns(p.publicName("Number"))
             .defaults({def(p), def(p)});
       },
       "param count mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockFixture f;
    auto err = overrideSignature(f, c.ns, c.over);
    if (!*c.console) {
      EXPECT_FALSE(err) << err->message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->id(), 1053);
    EXPECT_NE(f.consoleText().find(c.console), std::string::npos) << f.consoleText();
  }
}

TEST(Traits, InterfaceMethodsFoundUnderThePublicName) {
  BlockFixture f;
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t pkg = p.ns(bw::NamespaceKind::Package, "pkg");
  w.addClass(bw::ClassDesc(p.qname(pkg, "I"), w.addMethod({}), w.addMethod({}))
                 .withFlags(inf::kInterface)
                 .instanceTrait(bw::Trait::method(p.qname(pkg, "run"), w.addMethod({}))));
  uint32_t run = w.addMethod({});
  w.addClass(BlockFixture::newClass(w, "K", "Object")
                 .implements({p.qname(pkg, "I")})
                 .instanceTrait(bw::Trait::method(p.publicName("run"), run)));
  BlockFixture::addScript(w);
  ConstantPool* pool = f.read(w.finish());
  Traits* k = f.type("K");
  k->resolveWithBases(&f.raiser);
  TraitsBindings* b = k->fetchBindings();
  Binding pub = b->find(f.env.publicNamespace(), f.name("run"));
  EXPECT_EQ(b->find(f.env.internNamespace(Namespace::kNamespace, "pkg"), f.name("run")), pub);
  EXPECT_EQ(b->methods[bindingIndex(pub)], pool->methods[run]);
}

// Pools, method descriptions and types live on the collector: reading and
// resolving while an incremental mark is under way must store every pointer
// through its barrier (the verifier finds any that did not), and everything
// made stays reachable from the environment once the stack no longer holds
// it, its names kept by counted references (freed memory is poisoned, so a
// lost object would show).
TEST(TraitsCollection, ReadingAndResolvingDuringAnIncrementalMarkLosesNothing) {
  BlockFixture f;
  f.collector.setPoisonFrees(true);
  f.collector.setVerifyHeap(true);
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "I1").withFlags(inf::kInterface));
  std::string base = "Object";
  for (int d = 1; d <= 10; ++d) {
    std::string name = "C" + std::to_string(d);
    bw::ClassDesc c = BlockFixture::newClass(w, name, base);
    if (d == 9) c.implements({p.publicName("I1")});
    c.instanceTrait(bw::Trait::slot(p.publicName(name + "_n"), 0, p.publicName("Number")));
    c.instanceTrait(bw::Trait::slot(p.publicName(name + "_s"), 0, p.publicName("String")));
    c.instanceTrait(bw::Trait::method(
        p.publicName(name + "_m"),
        w.addMethod(bw::MethodDesc().params({p.publicName("int")}).returns(p.publicName(base)))));
    w.addClass(c);
    base = name;
  }
  BlockFixture::addScript(w);
  bw::Bytes bytes = w.finish();

  tq::testing::inFreshFrame([&] {
    f.collector.startIncrementalMark();
    f.collector.drainMarkStack();  // what exists now is black
    ConstantPool* pool = f.read(bytes);
    for (Traits* t : pool->instanceTraits) t->resolveWithBases(&f.raiser);
    for (Traits* t : pool->classTraits) t->resolveWithBases(&f.raiser);
    for (MethodInfo* m : pool->methods) m->getSignature(&f.raiser);
  });
  tq::testing::wipeStack();
  f.collector.collect(false, true);
  EXPECT_EQ(f.collector.verifierFailures(), 0u);
  tq::testing::wipeStack();
  f.collector.collect(false, true);
  // Names and namespaces are counted where they are held: a reap that does
  // not scan the stack leaves them all.
  f.collector.zct().reap(false);

  Traits* c10 = f.type("C10");
  ASSERT_NE(c10, nullptr);
  EXPECT_TRUE(c10->isResolved());
  EXPECT_TRUE(c10->subtypeOf(f.type("C1")));
  EXPECT_TRUE(c10->subtypeOf(f.type("I1")));
  EXPECT_EQ(BlockFixture::listText(c10->secondary()), "C9,I1,C8");
  TraitsBindings* b = c10->fetchBindings();
  Binding s = b->find(f.env.publicNamespace(), f.name("C10_s"));
  EXPECT_EQ(b->slot(bindingIndex(s)).type, f.type("String"));
  Binding m = b->find(f.env.publicNamespace(), f.name("C10_m"));
  ASSERT_EQ(bindingKind(m), BindingKind::Method);
  const MethodSignature* sig = b->methods[bindingIndex(m)]->getSignature();
  EXPECT_EQ(sig->returnType, f.type("C9"));
  EXPECT_EQ(sig->paramType(1), f.type("int"));
  EXPECT_EQ(f.env.poolCount(), 2u);
  EXPECT_EQ(Traits::print(c10), "C10");
  EXPECT_EQ(Traits::print(f.type("C10$")), "*");  // class types are not defined by name
  EXPECT_EQ(Traits::print(c10->pool()->classTraits[10]), "C10$");  // after I1
}

// A pool lives while its environment holds it; the core's weak holder goes
// with it.
TEST(TraitsCollection, PoolsLiveAsLongAsTheirEnvironment) {
  BlockFixture f;
  EXPECT_EQ(f.core->livePoolCount(), 1);  // the builtin library
  bw::BlockWriter w;
  w.addClass(BlockFixture::newClass(w, "Object"));
  BlockFixture::addScript(w);
  bw::Bytes bytes = w.finish();
  tq::testing::inFreshFrame([&] {
    TypeEnv other(f.core.get());
    readBlock(&other, bytes, &f.raiser);
    EXPECT_EQ(f.core->livePoolCount(), 2);
  });
  tq::testing::wipeStack();
  f.collector.collect(false, true);
  EXPECT_EQ(f.core->livePoolCount(), 1);
  EXPECT_NE(f.type("Object"), nullptr);
}

}  // namespace
}  // namespace tq
