// vmtest's block written a second time by hand with the block writer, from
// the declarations: the reader traces of the twin and of the tool's block
// agree once offsets and pool indexes are normalised, and the VM resolves
// the twin to the same slot offsets, dispatch ids, signatures, defaults and
// interface members as the tool's link cells and invokers use.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze.h"
#include "body_scan.h"
#include "cpp_emit.h"
#include "outputs.h"
#include "vm/core/model/dispatch_table.h"
#include "vm/exec/pc/link.h"
#include "vm/exec/reader/block_trace.h"
#include "vm/exec/vmtest/vmtest_golden.h"
#include "vm/exec/vmtest/vmtest_twin.h"
#include "vm/exec/vmtest/vmtest_world.h"
#include "vmtest/tq/vmtest/Shape.h"
#include "vmtest/tq/vmtest/Square.h"

namespace tq {
namespace {

namespace bw = tq::blockwriter;

// The literals vmtest's bodies use: the tool interns them after the
// declarations; they are no part of what the twin checks.
declgen::Literals bodyLiterals() {
  std::vector<declgen::BodyFile> files;
  for (const char* name : {"Shapes.cpp", "Counter.cpp", "Catcher.cpp", "Args.cpp", "Main.cpp"}) {
    std::ifstream in(std::string(TQ_VMTEST_LIB) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    files.push_back({name, text.str()});
  }
  return declgen::scanBodies(files);
}

// "pkg::name" of every package function the tool imports for vmtest's
// bodies (the builtin library's grow with it; they are no part of what the
// twin checks either).
std::vector<std::string> importedNames() {
  declgen::Options options;
  options.dependencyManifests = {TQ_VMTEST_BUILTIN_MANIFEST, std::string(TQ_VMTEST_LIB) + "/../native/library.decl"};
  declgen::Library lib =
      declgen::loadLibrary(std::string(TQ_VMTEST_LIB) + "/library.decl", declgen::readFileText, options);
  std::vector<std::string> names;
  for (const declgen::ImportedFunction& fn : declgen::importedFunctions(lib)) names.push_back(fn.name);
  return names;
}

// The twin: declarations only (as the tool's block holds them), or with
// the bytecode bodies of vmtest_twin.h.
bw::Bytes assembledTwin(bool withCode = false, testing::twin::Mutation mutation = testing::twin::Mutation::kNone) {
  bw::BlockWriter w;
  testing::twin::declare(w, withCode, mutation);
  if (withCode) return w.finish();
  auto& p = w.pool();

  declgen::Literals lits = bodyLiterals();
  for (const std::string& s : lits.strings) p.string(s);
  for (const std::string& name : lits.names) p.publicName(name);
  // The package functions the imports header names: the companion's and
  // the builtin library's, as the tool finds them in the declarations.
  for (const std::string& name : importedNames()) {
    size_t sep = name.rfind("::");
    p.qname(p.packageNamespace(sep == std::string::npos ? "" : name.substr(0, sep)),
            sep == std::string::npos ? name : name.substr(sep + 2));
  }
  return w.finish();
}

AbcLoadContext twinContext() {
  AbcLoadContext ctx = AbcLoadContext::forRecord(vmtest::gen::kRecord, false);
  ctx.record = nullptr;  // read, never linked: the cells stay the tool's
  return ctx;
}

TEST(VmtestTwin, SameReaderTraceAsTheToolsBlock) {
  const pc::AotAbcInfo& r = vmtest::gen::kRecord;
  bw::Bytes tool(r.block, r.block + r.blockLength);
  AbcLoadContext ctx = twinContext();
  std::string toolTrace = testing::traceOf(tool, ctx);
  std::string twinTrace = testing::traceOf(assembledTwin(), ctx);
  EXPECT_NE(toolTrace, twinTrace);  // the pools really are in another order
  EXPECT_EQ(testing::normalised(toolTrace), testing::normalised(twinTrace));
}

// The VM's resolution of the twin gives every link cell the value the
// tool's code runs with, every method the tool's signature, the interface
// its members, and Args.defaults the defaults its invoker filled in.
TEST(VmtestTwin, ResolvesToTheToolsLinksSignaturesAndDefaults) {
  testing::ThreadHeap heap;
  testing::VmtestWorld world(heap.c());
  std::string log = world.runMain();  // every class made: every cell filled
  bw::Bytes bytes = assembledTwin();
  ConstantPool* twin = world.readAside(bytes, twinContext());
  ConstantPool* tool = world.pool();
  ScriptCore* core = world.core();
  ThrowingRaiser raiser;

  const pc::AotAbcInfo& r = vmtest::gen::kRecord;
  int checked = 0;
  for (const pc::LinkTable* const* it = r.linkTables; *it; ++it) {
    const pc::LinkTable& t = **it;
    for (uint32_t i = 0; i < t.count; ++i) {
      const pc::LinkEntry& e = t.entries[i];
      SCOPED_TRACE(std::string(t.className) + "." + e.name);
      Traits* traits = t.script                              ? twin->scriptTraits[t.number]
                       : e.side == pc::LinkSide::Instance ? twin->instanceTraits[t.number]
                                                          : twin->classTraits[t.number];
      prepareTraits(world.top(), traits);
      TraitsBindings* b = traits->fetchBindings();
      Binding bd = b->findByName(core->internStringUTF8(e.name));
      uint32_t v = e.kind == pc::LinkKind::SlotOffset     ? slotOffset(b->slot(bindingIndex(bd)).info)
                   : e.kind == pc::LinkKind::SetterDispId ? bindingIndex(bd) + 1
                                                          : bindingIndex(bd);
      uint32_t cell = t.cells[i].load();
      ASSERT_NE(cell, pc::kUnfilled);
      EXPECT_EQ(v, cell);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);

  // Both blocks could agree on a wrong layout: the offsets the bodies run
  // with, worked out by hand. A plain object's slots start at 32; 4-byte
  // slots come first, then references, then Numbers, each in declaration
  // order (Shape: id; title, _name; scale), and Square's follow Shape's.
  namespace at = vmtest::tq_vmtest::link;
  struct Offset {
    const pc::LinkCell& cell;
    uint32_t offset;
  } offsets[] = {{at::tq_vmtest_Shape[at::tq_vmtest_Shape_at::L_id], 32},
                 {at::tq_vmtest_Shape[at::tq_vmtest_Shape_at::L_title], 40},
                 {at::tq_vmtest_Shape[at::tq_vmtest_Shape_at::L__name], 48},
                 {at::tq_vmtest_Shape[at::tq_vmtest_Shape_at::L_scale], 56},
                 {at::tq_vmtest_Square[at::tq_vmtest_Square_at::L_side], 64}};
  for (const Offset& o : offsets) EXPECT_EQ(o.cell.load(), o.offset);

  auto typeName = [](const Traits* t) { return t ? Traits::print(t) : std::string("*"); };
  auto text = [&](Atom a) { return utf8Text(core->atomToString(a)); };
  ASSERT_EQ(twin->methodCount(), tool->methodCount());
  for (uint32_t m = 0; m < tool->methodCount(); ++m) {
    SCOPED_TRACE(tool->methodName(m));
    const MethodSignature* a = twin->methods[m]->getSignature(&raiser);
    const MethodSignature* b = tool->methods[m]->getSignature(&raiser);
    ASSERT_EQ(a->paramCount, b->paramCount);
    EXPECT_EQ(a->optionalCount, b->optionalCount);
    EXPECT_EQ(typeName(a->returnType.get()), typeName(b->returnType.get()));
    for (int32_t i = 1; i <= a->paramCount; ++i) EXPECT_EQ(typeName(a->paramType(i)), typeName(b->paramType(i)));
    for (int32_t i = 0; i < a->optionalCount; ++i)
      EXPECT_EQ(text(a->optionalValues.get(uint32_t(i))), text(b->optionalValues.get(uint32_t(i))));
  }

  // Slot and constant defaults, which neither the link cells nor the
  // normalised trace (it hides value indexes) show: every class, script and
  // activation type holds the same defaults in both blocks.
  auto defaultsOf = [&](Traits* t) {
    std::string out;
    if (!t) return out;
    prepareTraits(world.top(), t);
    t->visitSlotDefaults(&raiser, [&](Atom v, uint32_t slot, Traits*) {
      out += std::to_string(slot) + "=" + text(v) + (atomIsString(v) ? "(s) " : " ");
    });
    return out;
  };
  // The reader's trace leaves out the instance flags too: a twin class that
  // is dynamic where the tool's is sealed (or final, or of another size)
  // must show here.
  auto formOf = [&](Traits* t) {
    prepareTraits(world.top(), t);
    Namespace* pns = t->protectedNs();
    return std::to_string(int(t->kind())) + (t->isDynamic() ? " dynamic" : " sealed") +
           (t->isFinal() ? " final" : "") + " size " + std::to_string(t->instanceSize()) + " protected " +
           (pns ? utf8Text(pns->uri()) : std::string("-"));
  };
  ASSERT_EQ(twin->classCount(), tool->classCount());
  for (uint32_t i = 0; i < tool->classCount(); ++i) {
    SCOPED_TRACE(Traits::print(tool->instanceTraits[i]));
    EXPECT_EQ(formOf(twin->instanceTraits[i]), formOf(tool->instanceTraits[i]));
    EXPECT_EQ(formOf(twin->classTraits[i]), formOf(tool->classTraits[i]));
    EXPECT_EQ(defaultsOf(twin->instanceTraits[i]), defaultsOf(tool->instanceTraits[i]));
    EXPECT_EQ(defaultsOf(twin->classTraits[i]), defaultsOf(tool->classTraits[i]));
  }
  ASSERT_EQ(twin->scriptTraits.size(), tool->scriptTraits.size());
  for (uint32_t i = 0; i < tool->scriptTraits.size(); ++i)
    EXPECT_EQ(defaultsOf(twin->scriptTraits[i]), defaultsOf(tool->scriptTraits[i])) << "script " << i;
  for (uint32_t m = 0; m < tool->methodCount(); ++m)
    EXPECT_EQ(defaultsOf(twin->methods[m]->activationTraits()), defaultsOf(tool->methods[m]->activationTraits()))
        << tool->methodName(m);

  // The interface's members, bound alike.
  for (const char* member : {"area", "label"}) {
    String* name = core->internStringUTF8(member);
    EXPECT_EQ(bindingKind(twin->instanceTraits[0]->fetchBindings()->findByName(name)),
              bindingKind(tool->instanceTraits[0]->fetchBindings()->findByName(name)))
        << member;
  }

  // Args.defaults called without arguments logged its invoker's defaults.
  const MethodSignature* defaults = twin->methods[35]->getSignature(&raiser);
  ASSERT_EQ(defaults->optionalCount, 12);
  std::string joined;
  int32_t first = defaults->paramCount - defaults->optionalCount + 1;
  for (int32_t i = 0; i < defaults->optionalCount; ++i) {
    Atom v = world.top()->coerce(defaults->optionalValues.get(uint32_t(i)), defaults->paramType(first + i));
    joined += (i ? "," : "") + text(v);
  }
  EXPECT_NE(log.find("\nargs.defaults=" + joined + "\n"), std::string::npos) << joined;
}

// The differential run: the precompiled library and its twin run as
// bytecode (verified and interpreted) write the same log, the golden; a
// twin with one body changed does not.
TEST(VmtestTwin, RunsAsBytecodeToTheGolden) {
  testing::ThreadHeap heap;
  testing::VmtestWorld world(heap.c());
  EXPECT_EQ(world.runMain(), testing::kVmtestGolden);
  bw::Bytes twin = assembledTwin(true);
  // TQ_TWIN_TRACE=1 prints the verifier's and the interpreter's traces.
  struct ToStderr final : TextOutputStream {
    void writeBytes(const char* bytes, size_t count) override { fwrite(bytes, 1, count, stderr); }
  } toStderr;
  TextOutputStream* console = world.core()->console().outputStream();
  if (getenv("TQ_TWIN_TRACE")) {
    world.core()->setConsoleStream(&toStderr);
    world.core()->config().verbose |= kVerboseVerify | kVerboseInterp;
  }
  EXPECT_EQ(world.runBytecode(twin), testing::kVmtestGolden);
  using testing::twin::Mutation;
  // side + side: the three areas of the Square differ, nothing else.
  std::string adds = world.runBytecode(assembledTwin(true, Mutation::kSquareAreaAdds));
  EXPECT_NE(adds, testing::kVmtestGolden);
  EXPECT_NE(adds.find("\nsquare.area=6\n"), std::string::npos) << adds;
  EXPECT_NE(adds.find("\nlate.call=6\n"), std::string::npos) << adds;
  // A handler over nothing that throws: the loop's first odd step escapes.
  std::string uncaught = world.runBytecode(assembledTwin(true, Mutation::kLoopCatchesNothing));
  EXPECT_NE(uncaught, testing::kVmtestGolden);
  EXPECT_NE(uncaught.find("catch.nested=2\nuncaught: 1"), std::string::npos) << uncaught;
  world.core()->setConsoleStream(console);
  heap.c()->collect(true, false);
  EXPECT_EQ(heap.c()->verifierFailures(), 0u);
}

// The twin's bodies as seeds of the verify_run fuzz target (its input: five
// bytes of limits and flags, then the code; names index another pool there,
// which is part of what it explores). Run by hand:
//   TQ_TWIN_SEEDS=fuzz/seeds/verify_run_fuzz tq_vm_exec_vmtest_test
//     --gtest_also_run_disabled_tests --gtest_filter=*WriteFuzzSeeds
TEST(VmtestTwin, DISABLED_WriteFuzzSeeds) {
  const char* dir = getenv("TQ_TWIN_SEEDS");
  ASSERT_NE(dir, nullptr);
  bw::ConstantPoolBuilder p;
  testing::twin::Names names{p.ns(bw::NamespaceKind::Package, "tq.vmtest"),
                             p.ns(bw::NamespaceKind::Private, "vmtest$tq.vmtest.Shape"),
                             p.qname(p.ns(bw::NamespaceKind::Package, "tq.vmnative"), "Dial")};
  for (uint32_t m : {6u, 10u, 15u, 19u, 22u, 23u, 26u, 27u, 28u, 29u, 32u, 36u, 37u, 42u, 45u, 46u}) {
    bw::BodyDesc b = testing::twin::twinBody(m, p, names, testing::twin::Mutation::kNone);
    std::vector<uint8_t> seed = {16, uint8_t(b.localCount > 3 ? b.localCount - 3 : 0), 4, 0, 0};
    if (!b.exceptions.empty()) {
      // The fuzz input holds one handler starting at 0: the first one's end
      // and its target's distance from it.
      const bw::ExceptionDesc& h = b.exceptions[0];
      if (h.from == 0 && h.to < 64 && h.target >= h.to && h.target - h.to < 64) {
        seed[3] = uint8_t(0x80 | (h.target - h.to));
        seed[4] = uint8_t(h.to);
      }
    }
    seed.insert(seed.end(), b.code.begin(), b.code.end());
    std::ofstream out(std::string(dir) + "/twin_" + std::to_string(m), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    ASSERT_TRUE(out.good()) << m;
  }
}

}  // namespace
}  // namespace tq
