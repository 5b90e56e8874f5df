// KGAL translation against the driver's own work on the same GLSL, and the
// software block decoders. One run: build/bench/tq_bench_shader_translation.
//   - Translate1000: validate + rewrite + translate 1000 programs of 50-200
//     tokens (GlslWriter, both shaders' forms alternate).
//   - DriverCompileLink1000 (peer): compile and link the GLSL those 1000
//     translations produce, on the headless GL context (Mesa's software
//     driver when there is no GPU), with the driver's shader cache off
//     (warm:0) and warmed (warm:1). Skipped without GL.
//   - DecodeLevel/<format>: 1024 x 1024 pixels of blocks to BGRA, one thread.
//   - KtfRaw/<format>: a raw 1024 x 1024 container with its mip chain
//     decoded to pixels.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "shader3d/glsl/gl_context.h"
#include "shader3d/glsl/gl_program.h"
#include "shader3d/glsl/glsl_writer.h"
#include "shader3d/kgal/kgal_builder.h"
#include "gpu3d/ktf/block_decode.h"
#include "gpu3d/ktf/ktf_decoder.h"

namespace bench_shader_translation {

namespace {

using namespace tq::kgal;

struct Pair {
  std::vector<uint8_t> vertex, fragment;
};

// Straight-line ALU programs over temporaries, varyings and constants.
std::vector<Pair> programs(int count) {
  std::mt19937 rng(43);
  static const uint32_t kOps[] = {kAdd, kSub, kMul, kMax, kMin, kDp3, kDp4, kRcp, kFrc, kAbs, kSat, kSge, kSlt};
  std::vector<Pair> out;
  for (int i = 0; i < count; ++i) {
    const int tokens = 50 + int(rng() % 151);
    ProgramBuilder v(kVertex);
    v.op(kMov, kTemporary, 0, 15, va(0));
    for (int k = 0; k < tokens / 2 - 3; ++k) {
      uint32_t op = kOps[rng() % 13];
      const bool two = opcodeInfo(op).source2 != 0;
      v.op(op, kTemporary, uint16_t(rng() % 4), uint8_t(1 + rng() % 15), tmp(0, uint8_t(rng())),
           two ? vc(uint16_t(rng() % 64), uint8_t(rng())) : Operand{});
      v.op(kMov, kTemporary, 0, 15, va(1));
      if (k == 0) v.op(kMov, kTemporary, 1, 15, va(0)).op(kMov, kTemporary, 2, 15, va(0)).op(kMov, kTemporary, 3, 15, va(0));
    }
    v.op(kM44, kOutput, 0, 15, va(0), vc(100)).op(kMov, kVarying, 0, 15, tmp(1));
    ProgramBuilder f(kFragment);
    f.op(kMov, kTemporary, 0, 15, vary(0));
    for (int k = 0; k < tokens / 2 - 2; ++k) {
      uint32_t op = kOps[rng() % 13];
      const bool two = opcodeInfo(op).source2 != 0;
      f.op(op, kTemporary, 0, uint8_t(1 + rng() % 15), tmp(0, uint8_t(rng())),
           two ? vc(uint16_t(rng() % 28), uint8_t(rng())) : Operand{});
    }
    f.op(kMov, kOutput, 0, 15, tmp(0));
    out.push_back({v.bytes(), f.bytes()});
  }
  return out;
}

struct Translated {
  tq::glsl::GlslWriter writer;
};

bool translateOne(const Pair& p, tq::glsl::GlslWriter& w) {
  KgalErrorReport r;
  if (!KgalProgramReader::validate(p.fragment.data(), p.fragment.size(), false, 1, r, "fragment")) return false;
  if (!KgalProgramReader::validate(p.vertex.data(), p.vertex.size(), false, 1, r, "vertex")) return false;
  KgalUsage vu, fu;
  KgalProgramReader::summarize(p.vertex.data(), p.vertex.size(), vu);
  KgalProgramReader::summarize(p.fragment.data(), p.fragment.size(), fu);
  return w.emitShader(0, p.vertex.data(), p.vertex.size(), vu, {}, false, 2) &&
         w.emitShader(1, p.fragment.data(), p.fragment.size(), fu, {}, false, 2);
}

void Translate1000(benchmark::State& state) {
  const std::vector<Pair> ps = programs(1000);
  size_t valid = 0;
  for (auto _ : state) {
    valid = 0;
    for (const Pair& p : ps) {
      tq::glsl::GlslWriter w;
      valid += translateOne(p, w);
      benchmark::DoNotOptimize(w.body(1).size());
    }
  }
  state.counters["valid"] = double(valid);
}
BENCHMARK(Translate1000)->Unit(benchmark::kMillisecond);

// One pass of the driver's compile + link over the translated sources.
size_t compileAndLink(const std::vector<std::pair<tq::glsl::ShaderText, tq::glsl::ShaderText>>& sources) {
  size_t linked = 0;
  for (auto& [vs, fs] : sources) {
    GLuint v = tq::glsl::GLProgram::compileShader(GL_VERTEX_SHADER, vs.data(), vs.size());
    GLuint f = tq::glsl::GLProgram::compileShader(GL_FRAGMENT_SHADER, fs.data(), fs.size());
    GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    linked += ok != 0;
    glDeleteProgram(prog);
    glDeleteShader(v);
    glDeleteShader(f);
  }
  return linked;
}

// Arg 0, cold: the driver's shader cache off (MESA_SHADER_CACHE_DISABLE, read
// when the display starts, so the display starts afresh for the row). Arg 1,
// warm: the cache on and filled by an untimed pass first. Translate1000 over
// either is the ratio to report.
void DriverCompileLink1000(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  tq::glsl::releaseHeadlessDisplay();
  if (warm) {
    unsetenv("MESA_SHADER_CACHE_DISABLE");
    unsetenv("MESA_GLSL_CACHE_DISABLE");
  } else {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    setenv("MESA_GLSL_CACHE_DISABLE", "true", 1);
  }
  size_t linked = 0;
  {
    auto host = tq::glsl::HeadlessGlHost::create(2);
    if (!host) {
      state.SkipWithError("no headless GL");
      return;
    }
    tq::glsl::GlContextLock lock(*host, 0, nullptr);
    const std::vector<Pair> ps = programs(1000);
    std::vector<std::pair<tq::glsl::ShaderText, tq::glsl::ShaderText>> sources;
    for (const Pair& p : ps) {
      tq::glsl::GlslWriter w;
      if (!translateOne(p, w)) continue;
      sources.emplace_back();
      w.sourceText(0, sources.back().first);
      w.sourceText(1, sources.back().second);
    }
    if (warm) compileAndLink(sources);
    for (auto _ : state) linked = compileAndLink(sources);
  }
  tq::glsl::releaseHeadlessDisplay();  // the next row starts its display afresh
  unsetenv("MESA_SHADER_CACHE_DISABLE");
  unsetenv("MESA_GLSL_CACHE_DISABLE");
  state.counters["linked"] = double(linked);
}
BENCHMARK(DriverCompileLink1000)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<uint8_t> randomBlocks(size_t count, size_t size) {
  std::mt19937 rng(7);
  std::vector<uint8_t> b(count * size);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

void DecodeLevel(benchmark::State& state) {
  const auto format = tq::ktf::BlockFormat(state.range(0));
  const int n = 1024;
  const auto blocks = randomBlocks(size_t(n / 4) * size_t(n / 4), tq::ktf::blockBytes(format));
  std::vector<uint32_t> pixels(size_t(n) * n);
  for (auto _ : state) {
    tq::ktf::decodeLevel(format, blocks.data(), n, n, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(n) * n * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeLevel)->Arg(int(tq::ktf::BlockFormat::kDxt1))->Arg(int(tq::ktf::BlockFormat::kDxt5))
    ->Arg(int(tq::ktf::BlockFormat::kEtc1))->Arg(int(tq::ktf::BlockFormat::kEtc2))
    ->Arg(int(tq::ktf::BlockFormat::kEtc2Rgba))->Unit(benchmark::kMillisecond);

// A raw format-5 container (DXT5, empty PVRTC, ETC1 pair) of 1024 x 1024
// with every mip level, decoded to pixels through the chosen encoding.
void KtfRaw(benchmark::State& state) {
  std::vector<uint8_t> body = {5, 10, 10, 11};
  uint64_t pixels = 0;
  for (int level = 0; level < 11; ++level) {
    const int w = std::max(1, 1024 >> level);
    const size_t blocks = size_t(std::max(1, w / 4)) * size_t(std::max(1, w / 4));
    pixels += uint64_t(w) * uint64_t(w);
    const auto dxt5 = randomBlocks(blocks, 16);
    const auto etc = randomBlocks(blocks, 16);
    for (const auto* part : {&dxt5, static_cast<const std::vector<uint8_t>*>(nullptr), &etc}) {
      const size_t len = part ? part->size() : 0;
      for (int i = 2; i >= 0; --i) body.push_back(uint8_t(len >> (8 * i)));
      if (part) body.insert(body.end(), part->begin(), part->end());
    }
  }
  std::vector<uint8_t> file = {'K', 'T', 'F', uint8_t(body.size() >> 16), uint8_t(body.size() >> 8),
                               uint8_t(body.size())};
  file.insert(file.end(), body.begin(), body.end());
  const int target = int(state.range(0));
  for (auto _ : state) {
    tq::ktf::KTFDecoder d(file.data(), file.size(), true, 0, 10, 64u << 20);
    if (!d.decode(target)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.output());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(pixels) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(KtfRaw)->Arg(tq::ktf::kDecodeDxt)->Arg(tq::ktf::kDecodeEtc1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_shader_translation
