// Test helper: blocks of the shapes that once made reading cost grow faster
// than the block, for the reading benchmark and the reader's fuzz seeds.
// Each takes its size as a count of repeated parts.
#pragma once

#include <string>
#include <vector>

#include "vm/exec/reader/block_fixture.h"

namespace tq::testing::shapes {

// Object <- C1 <- C2 <- ... <- Cn.
inline bw::Bytes chain(int n) {
  bw::BlockWriter w;
  std::string base = "Object";
  for (int i = 1; i <= n; ++i) {
    std::string name = "C" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name, base));
    base = name;
  }
  BlockFixture::addScript(w);
  return w.finish();
}

// Vector.<Vector.<...Vector.<Foo>...>> n deep, and a class extending the
// outermost, so the whole nest is made while the block is read.
inline bw::Bytes nestedVectors(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  w.addClass(BlockFixture::newClass(w, "Foo", "Object"));
  uint32_t vector = p.publicName("Vector");
  uint32_t name = p.publicName("Foo");
  for (int i = 0; i < n; ++i) name = p.typeName(vector, name);
  w.addClass(BlockFixture::newClass(w, "Bar", "Object").extends(name));
  BlockFixture::addScript(w);
  return w.finish();
}

// n distinct type names Vector.<int>, written raw so the writer does not
// fold them into one.
inline bw::Bytes typeNames(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  bw::Bytes entry = {29};
  bw::writeU30(entry, p.publicName("Vector"));
  bw::writeU30(entry, 1);
  bw::writeU30(entry, p.publicName("int"));
  for (int i = 0; i < n; ++i) p.addRawEntry(bw::Section::Multinames, entry);
  BlockFixture::addScript(w);
  return w.finish();
}

// I1, I2 extends I1, I3 extends I1 and I2, ...
inline bw::Bytes interfaces(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::vector<uint32_t> earlier;
  for (int i = 1; i <= n; ++i) {
    std::string name = "I" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name)
                   .withFlags(bw::instance_flags::kInterface)
                   .implements(earlier));
    earlier.push_back(p.publicName(name));
  }
  BlockFixture::addScript(w);
  return w.finish();
}

// Object <- C1 <- ... <- Cn where each class implements an interface of
// its own, so every class adds to a secondary list far deeper than the
// display.
inline bw::Bytes chainWithInterfaces(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::string base = "Object";
  for (int i = 1; i <= n; ++i) {
    std::string iface = "J" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, iface).withFlags(bw::instance_flags::kInterface));
    std::string name = "C" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name, base).implements({p.publicName(iface)}));
    base = name;
  }
  BlockFixture::addScript(w);
  return w.finish();
}

// n interfaces I1..In, each in a package namespace of its own, and a class
// implementing all of them through names over one set of those n
// namespaces.
inline bw::Bytes setInterfaces(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::vector<uint32_t> namespaces;
  for (int i = 1; i <= n; ++i) {
    uint32_t ns = p.ns(bw::NamespaceKind::Package, "p" + std::to_string(i));
    namespaces.push_back(ns);
    w.addClass(bw::ClassDesc(p.qname(ns, "I" + std::to_string(i)), w.addMethod({}),
                             w.addMethod({}))
                   .withFlags(bw::instance_flags::kInterface));
  }
  uint32_t set = p.namespaceSet(namespaces);
  std::vector<uint32_t> names;
  for (int i = 1; i <= n; ++i) names.push_back(p.multiname(p.string("I" + std::to_string(i)), set));
  w.addClass(BlockFixture::newClass(w, "C", "Object").implements(names));
  BlockFixture::addScript(w);
  return w.finish();
}

// A class T in the last of n package namespaces, and a class C with n
// slots typed by the name T over one set of those n namespaces (resolved
// when C is).
inline bw::Bytes setSlots(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::vector<uint32_t> namespaces;
  for (int i = 1; i <= n; ++i)
    namespaces.push_back(p.ns(bw::NamespaceKind::Package, "p" + std::to_string(i)));
  w.addClass(bw::ClassDesc(p.qname(namespaces.back(), "T"), w.addMethod({}), w.addMethod({}))
                 .extends(p.publicName("Object")));
  uint32_t type = p.multiname(p.string("T"), p.namespaceSet(namespaces));
  bw::ClassDesc c = BlockFixture::newClass(w, "C", "Object");
  for (int i = 1; i <= n; ++i)
    c.instanceTrait(bw::Trait::slot(p.publicName("s" + std::to_string(i)), uint32_t(i), type));
  w.addClass(c);
  BlockFixture::addScript(w);
  return w.finish();
}

// Object <- C1 <- ... <- Cn-1 <- Last: resolving Last resolves the whole
// chain, deepest first.
inline bw::Bytes chainToLast(int n) {
  bw::BlockWriter w;
  std::string base = "Object";
  for (int i = 1; i <= n; ++i) {
    std::string name = i == n ? "Last" : "C" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name, base));
    base = name;
  }
  BlockFixture::addScript(w);
  return w.finish();
}

// I1, I2 extends I1, ..., In extends In-1, and a class "Impl" implementing
// the last.
inline bw::Bytes interfaceChain(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::vector<uint32_t> previous;
  for (int i = 1; i <= n; ++i) {
    std::string name = "I" + std::to_string(i);
    w.addClass(BlockFixture::newClass(w, name).withFlags(bw::instance_flags::kInterface).implements(previous));
    previous = {p.publicName(name)};
  }
  w.addClass(BlockFixture::newClass(w, "Impl", "Object").implements(previous));
  BlockFixture::addScript(w);
  return w.finish();
}

// n interfaces all named I, each in a package namespace of its own, and a
// class "C" implementing the last one by its qualified name.
inline bw::Bytes sameNameInterfaces(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t last = 0;
  for (int i = 1; i <= n; ++i) {
    uint32_t ns = p.ns(bw::NamespaceKind::Package, "p" + std::to_string(i));
    last = p.qname(ns, "I");
    w.addClass(bw::ClassDesc(last, w.addMethod({}), w.addMethod({})).withFlags(bw::instance_flags::kInterface));
  }
  w.addClass(BlockFixture::newClass(w, "C", "Object").implements({last}));
  BlockFixture::addScript(w);
  return w.finish();
}

// n levels of two interfaces, Lk and Rk, each extending both of the level
// below (L1 and R1 extend nothing), and a class "Impl" implementing Ln and
// Rn: every interface's list holds the whole diamond under it.
inline bw::Bytes interfaceDiamonds(int n) {
  bw::BlockWriter w;
  auto& p = w.pool();
  std::vector<uint32_t> below;
  for (int i = 1; i <= n; ++i) {
    std::vector<uint32_t> level;
    for (const char* side : {"L", "R"}) {
      std::string name = side + std::to_string(i);
      w.addClass(BlockFixture::newClass(w, name).withFlags(bw::instance_flags::kInterface).implements(below));
      level.push_back(p.publicName(name));
    }
    below = level;
  }
  w.addClass(BlockFixture::newClass(w, "Impl", "Object").implements(below));
  BlockFixture::addScript(w);
  return w.finish();
}

}  // namespace tq::testing::shapes
