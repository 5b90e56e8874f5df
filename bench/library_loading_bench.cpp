// Loading a precompiled library of the runtime API's size (544 classes,
// 5963 methods, every body a pending stub) into a fresh core: the block read
// and the record's tables applied (functions, native class records, URIs).
// The library is declared in memory and run through declgen's own front end
// and block emitter, so it has the shape the tool gives real libraries.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze.h"
#include "bench_core_env.h"
#include "block_emit.h"
#include "vm/core/pool/constant_pool.h"
#include "vm/core/pool/type_env.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"
#include "vm/exec/reader/abc_reader.h"
#include "vm/library/builtin/builtin_block.h"

namespace bench_library_loading {

namespace {

using namespace tq;
namespace dg = tq::declgen;

constexpr int kClasses = 544;
constexpr int kMethods = 5963;

// 544 classes of three slots each, in chains of four; every class has its
// class initializer and constructor, 522 classes nine methods and 22 eight,
// and one script creates them all: 544 * 2 + 522 * 9 + 22 * 8 + 1 = 5963.
std::map<std::string, std::string> syntheticSources() {
  std::string decl = "package synth.api {\n";
  for (int i = 0; i < kClasses; ++i) {
    std::string name = "C" + std::to_string(i);
    decl += "  public class " + name + (i % 4 ? " extends C" + std::to_string(i - 1) : "") + " {\n";
    decl += "    public var a" + std::to_string(i) + ":int;\n";
    decl += "    public var b" + std::to_string(i) + ":Number;\n";
    decl += "    public var c" + std::to_string(i) + ":String;\n";
    int methods = i < 522 ? 9 : 8;
    for (int m = 0; m < methods; ++m)
      decl += "    @pending public function m" + std::to_string(i) + "_" + std::to_string(m) +
              "(x:int, y:Number = 1, z:String = null):" + (m % 2 ? "void" : "Object") + ";\n";
    decl += "  }\n";
  }
  decl += "}\n";
  std::string manifest =
      "library synth {\n  abc 46.16;\n  kind api;\n  uris \"synth.api\";\n  files \"Api.decl\";\n"
      "  script All entry { class ";
  for (int i = 0; i < kClasses; ++i) manifest += (i ? ", synth.api.C" : "synth.api.C") + std::to_string(i);
  manifest += "; }\n  expect methods " + std::to_string(kMethods) + ", classes " +
              std::to_string(kClasses) + ";\n}\n";
  return {{"synth/library.decl", manifest}, {"synth/Api.decl", decl}};
}

uint64_t pendingStub(MethodEnv*, int32_t, uint64_t*) { return 0; }

// The block and what the generated record would hold.
struct SyntheticLibrary {
  SyntheticLibrary() {
    auto sources = syntheticSources();
    dg::Library lib = dg::loadLibrary("synth/library.decl", [&](const std::string& path) {
      auto it = sources.find(path);
      return it == sources.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    block = dg::emitBlock(lib);
    functions.resize(lib.methods.size());
    for (size_t i = 0; i < lib.methods.size(); ++i)
      if (lib.methods[i].binding == dg::Binding::Precompiled) functions[i] = &pendingStub;
    for (const dg::Definition* d : lib.classes) {
      NativeClassRecord r;
      r.classNumber = d->classNumber;
      classes.push_back(r);
    }
    classes.push_back(NativeClassRecord());
    methodRecords.push_back({-1, nullptr});
    record.block = block.data();
    record.blockLength = block.size();
    record.functions = functions.data();
    record.methodCount = functions.size();
    record.nativeMethods = methodRecords.data();
    record.nativeClasses = classes.data();
    record.uris = uris;
    record.classCount = uint32_t(lib.classes.size());
  }
  std::vector<uint8_t> block;
  std::vector<PrecompiledFn> functions;
  std::vector<NativeClassRecord> classes;
  std::vector<NativeMethodRecord> methodRecords;
  const char* const uris[2] = {"synth.api", nullptr};
  pc::AotAbcInfo record;
};

const SyntheticLibrary& library() {
  static const SyntheticLibrary lib;
  return lib;
}

// A fresh core with the builtin library read, as a core is before its
// runtime API library loads.
struct FreshCore {
  FreshCore() : env(base.core) {
    AbcLoadContext ctx = builtin_library::readContext();
    readBlock(&env, builtin_library::block(), &raiser, &ctx);
  }
  BenchCoreEnv base;
  TypeEnv env;
  ThrowingRaiser raiser;
};

void BM_LoadApiSizedLibrary(benchmark::State& state) {
  const SyntheticLibrary& lib = library();
  uint32_t methods = 0, classes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto core = std::make_unique<FreshCore>();
    state.ResumeTiming();
    AbcLoadContext ctx = AbcLoadContext::forRecord(lib.record, true);
    ConstantPool* pool = loadAbcBlock(&core->env, {lib.block.data(), lib.block.size()}, &core->raiser,
                                      &ctx, 82);
    benchmark::DoNotOptimize(pool);
    methods = uint32_t(pool->methods.size());
    classes = pool->classCount();
    state.PauseTiming();
    core.reset();
    state.ResumeTiming();
  }
  state.counters["methods"] = methods;
  state.counters["classes"] = classes;
  state.counters["block_bytes"] = double(lib.block.size());
}
BENCHMARK(BM_LoadApiSizedLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_library_loading
