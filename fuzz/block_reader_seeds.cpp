// Writes the seed blocks of the block-reader fuzz target: one valid block per
// construct the reader knows, so the fuzzer starts past the version check and
// mutates real pools, classes, traits and bodies, and the shapes that once
// made reading slow (block_shapes.h). The blocks assume the target's builtin
// library (block_fixture.h).
//
//   tq_block_reader_seeds fuzz/seeds/block_reader_fuzz
//
// The seeds in the repository were written by this program; run it again
// after changing a block here. It refuses to write a seed that does not read
// and resolve cleanly with the target's builtin library.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "block_reader_harness.h"
#include "vm/blockwriter/block_writer.h"
#include "vm/exec/reader/block_shapes.h"

namespace {

namespace bw = tq::blockwriter;
namespace mf = bw::method_flags;
namespace inf = bw::instance_flags;
namespace ta = bw::trait_attrs;

using tq::testing::BlockFixture;
namespace shapes = tq::testing::shapes;

bw::Bytes minimal() {
  bw::BlockWriter w;
  uint32_t init = w.addMethod({});
  w.addScript(bw::ScriptDesc(init));
  w.addBody(bw::BodyDesc(init, {0xD0, 0x30, 0x47}));
  return w.finish();
}

// Every constant pool, every namespace and name kind.
bw::Bytes constants() {
  bw::BlockWriter w(bw::kVersion47_16);
  auto& p = w.pool();
  p.intConstant(-1);
  p.intConstant(127);
  p.uintConstant(0xFFFFFFFFu);
  p.doubleConstant(2.5);
  p.floatConstant(1.5f);
  p.string("h\xC3\xA9llo");
  p.string("");
  std::vector<uint32_t> spaces;
  for (bw::NamespaceKind k :
       {bw::NamespaceKind::Private, bw::NamespaceKind::Namespace, bw::NamespaceKind::Package,
        bw::NamespaceKind::PackageInternal, bw::NamespaceKind::Protected,
        bw::NamespaceKind::Explicit, bw::NamespaceKind::StaticProtected})
    spaces.push_back(p.ns(k, "a.b"));
  uint32_t set = p.namespaceSet(spaces);
  uint32_t x = p.string("x");
  p.qname(spaces[2], x);
  p.qname(spaces[2], x, true);
  p.rtqname(x);
  p.rtqname(x, true);
  p.rtqnameLate();
  p.rtqnameLate(true);
  p.multiname(x, set);
  p.multiname(x, set, true);
  p.multinameLate(set);
  p.multinameLate(set, true);
  p.typeName(p.publicName("Vector"), p.publicName("int"));
  BlockFixture::addScript(w);
  return w.finish();
}

// Method descriptions with optional values of each kind and parameter names.
bw::Bytes methods() {
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t intType = p.publicName("int");
  uint32_t ns = p.packageNamespace("pkg");
  w.addMethod(bw::MethodDesc()
                  .params({intType, p.publicName("String"), p.publicName("Number"), 0, 0, 0})
                  .returns(p.publicName("Boolean"))
                  .named(p.string("f"))
                  .withFlags(mf::kNeedRest | mf::kSetDxns)
                  .defaults({{p.intConstant(3), bw::ValueKind::Int},
                             {p.string("s"), bw::ValueKind::Utf8},
                             {p.doubleConstant(0.5), bw::ValueKind::Double},
                             bw::DefaultValue::of(bw::ValueKind::Null),
                             bw::DefaultValue::of(bw::ValueKind::True),
                             {ns, bw::ValueKind::PackageNamespace}})
                  .names({p.string("a"), p.string("b"), p.string("c"), p.string("d"), p.string("e"),
                          p.string("g")}));
  w.addMethod(bw::MethodDesc().withFlags(mf::kNeedArguments | mf::kNeedActivation));
  BlockFixture::addScript(w);
  return w.finish();
}

// Classes: a base, a subclass, an interface, a protected namespace, class
// traits of every kind and metadata, including the execution policy.
bw::Bytes classes() {
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t md = w.addMetadata(bw::MetadataDesc(p.string("Meta"), {{p.string("k"), p.string("v")}}));
  uint32_t policy =
      w.addMetadata(bw::MetadataDesc(p.string("ExecPolicy"), {{p.string("OSR"), p.string("5")}}));
  uint32_t dxns = w.addMetadata(bw::MetadataDesc(p.string("NeedsDxns")));
  uint32_t pkg = p.packageNamespace("pkg");
  uint32_t numberType = p.publicName("Number");

  w.addClass(BlockFixture::newClass(w, "I")
                 .withFlags(inf::kInterface)
                 .instanceTrait(bw::Trait::method(
                     p.qname(pkg, "area"), w.addMethod(bw::MethodDesc().returns(numberType)))));
  w.addClass(
      BlockFixture::newClass(w, "J").withFlags(inf::kInterface).implements({p.publicName("I")}));

  bw::ClassDesc shape = BlockFixture::newClass(w, "Shape", "Object");
  shape.implements({p.publicName("J")})
      .protectedNamespace(p.ns(bw::NamespaceKind::Protected, "Shape"))
      .instanceTrait(bw::Trait::slot(p.publicName("x"), 1, p.publicName("int"),
                                     {p.intConstant(3), bw::ValueKind::Int}))
      .instanceTrait(bw::Trait::constant(p.publicName("k"), 2, p.publicName("String"),
                                         {p.string("v"), bw::ValueKind::Utf8}))
      .instanceTrait(
          bw::Trait::method(p.qname(pkg, "area"), w.addMethod(bw::MethodDesc().returns(numberType)))
              .withMetadata({policy, dxns}))
      .instanceTrait(bw::Trait::getter(p.publicName("size"),
                                       w.addMethod(bw::MethodDesc().returns(p.publicName("int"))))
                         .withMetadata({md}))
      .instanceTrait(bw::Trait::setter(p.publicName("size"),
                                       w.addMethod(bw::MethodDesc().params({p.publicName("int")}))))
      .classTrait(bw::Trait::constant(p.publicName("KIND"), 1, p.publicName("String")));
  w.addClass(shape);
  w.addClass(BlockFixture::newClass(w, "Circle", "Shape")
                 .withFlags(inf::kSealed | inf::kFinal)
                 .instanceTrait(bw::Trait::slot(p.publicName("r"), 0, numberType))
                 .instanceTrait(bw::Trait::method(p.qname(pkg, "area"),
                                                  w.addMethod(bw::MethodDesc().returns(numberType)))
                                    .withAttrs(ta::kOverride | ta::kFinal)));
  uint32_t init = w.addMethod({});
  w.addScript(bw::ScriptDesc(init)
                  .trait(bw::Trait::classSlot(p.publicName("Shape"), 1, 2).withMetadata({md}))
                  .trait(bw::Trait::method(p.publicName("fn"), w.addMethod({}))));
  return w.finish();
}

// Bodies with exception handlers and activation traits.
bw::Bytes bodies() {
  bw::BlockWriter w;
  auto& p = w.pool();
  uint32_t init = w.addMethod(bw::MethodDesc().withFlags(mf::kNeedActivation));
  uint32_t other = w.addMethod({});
  w.addScript(bw::ScriptDesc(init).trait(bw::Trait::method(p.publicName("other"), other)));
  w.addBody(bw::BodyDesc(init, {0xD0, 0x30, 0x24, 0x05, 0x10, 0x00, 0x00, 0x00, 0x47})
                .limits(4, 3, 0, 2)
                .exception(bw::ExceptionDesc(0, 4, 5, p.publicName("Object"), p.publicName("e")))
                .exception(bw::ExceptionDesc(0, 4, 5))
                .trait(bw::Trait::slot(p.publicName("local"), 1, p.publicName("int")))
                .trait(bw::Trait::slot(p.publicName("gap"), 3)));
  w.addBody(bw::BodyDesc(other, {0x47}));
  return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  // One valid block per construct, then the shapes that once made reading
  // slow, large enough to lift the fuzzer's input length limit.
  const std::vector<std::pair<const char*, bw::Bytes>> seeds = {
      {"minimal", minimal()},
      {"constants", constants()},
      {"methods", methods()},
      {"classes", classes()},
      {"bodies", bodies()},
      {"nested_vectors", shapes::nestedVectors(300)},
      {"chain", shapes::chain(200)},
      {"interfaces", shapes::interfaces(40)},
      {"chain_with_interfaces", shapes::chainWithInterfaces(60)},
      {"set_interfaces", shapes::setInterfaces(40)},
      {"set_slots", shapes::setSlots(40)},
  };
  for (const auto& [name, bytes] : seeds) {
    tq::fuzzing::HarnessResult r = tq::fuzzing::exerciseBlockReader(bytes);
    if (!r.read || r.raised) {
      std::fprintf(stderr, "seed %s: read %d, %u errors\n", name, int(r.read), r.raised);
      return 1;
    }
    std::string path = std::string(argv[1]) + "/" + name + ".block";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
