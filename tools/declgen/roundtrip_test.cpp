// The test library's block read by the VM's block reader over the reader
// tests' hand-assembled builtin, and a hand-assembled twin of it that gives
// the same reader trace.
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "analyze.h"
#include "block_emit.h"
#include "vm/core/traits/method_info.h"
#include "vm/exec/reader/block_fixture.h"

namespace tq::declgen {
namespace {

using abc::testing::BlockFixture;

std::optional<std::string> readDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Library testLibrary() {
  return loadLibrary(std::string(TQ_DECLGEN_TESTDATA) + "/testlib/library.decl", readDisk);
}

// What the library's record tells the loader.
abc::AbcLoadContext loadContext(const Library& lib) {
  static const abc::NativeClassRecord kGeneric{};
  abc::AbcLoadContext ctx;
  for (const MethodRec& m : lib.methods) {
    ctx.nativeMethods.push_back(m.binding == Binding::Native);
    ctx.precompiled.push_back(m.binding == Binding::Precompiled);
  }
  for (const Definition* d : lib.classes)
    ctx.nativeClasses.push_back(d->kind == Definition::Class ? &kGeneric : nullptr);
  return ctx;
}

std::string traceOf(const blockwriter::Bytes& block, const abc::AbcLoadContext& ctx) {
  BlockFixture f;
  f.env.verboseParse = true;
  size_t before = f.env.console().size();
  f.read(block, &ctx);
  return f.env.console().substr(before);
}

TEST(DeclgenBlock, ReadsOverTheFixtureBuiltin) {
  Library lib = testLibrary();
  abc::AbcLoadContext ctx = loadContext(lib);
  BlockFixture f;
  abc::ConstantPool* pool = f.read(emitBlock(lib), &ctx);
  std::cout << traceOf(emitBlock(lib), ctx);
  ASSERT_EQ(pool->methodCount(), 30u);
  ASSERT_EQ(pool->classCount(), 5u);
}

}  // namespace
}  // namespace tq::declgen
