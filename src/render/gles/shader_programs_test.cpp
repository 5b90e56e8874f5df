#include "render/gles/shader_programs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shader3d/glsl/glsl_writer.h"
#include "render/gles/gl_errors.h"
#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/gpu_filters.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

// A program object without GL (no sources): enough for the cache's own
// bookkeeping.
std::unique_ptr<glsl::GLProgram> emptyProgram() { return glsl::GlslWriter().buildProgram(); }

TEST(ProgramCache, OneProgramPerKeyOwnersApartAndDoublingAtHalf) {
  ProgramCache cache;
  EXPECT_EQ(cache.bucketCount(), 16);
  ShaderKey a{kFamilySolid, 1u << kKeyBlendShift, 0x1111, {}};
  ShaderKey b = a;
  b.owner = 0x2222;
  glsl::GLProgram* pa = cache.add(a, emptyProgram());
  EXPECT_EQ(cache.find(a), pa);
  EXPECT_EQ(cache.find(b), nullptr);  // another renderer shares nothing
  // Owners equal in their low 32 bits still differ.
  ShaderKey high = a;
  high.owner |= uint64_t(1) << 40;
  EXPECT_EQ(cache.find(high), nullptr);
  glsl::GLProgram* pb = cache.add(b, emptyProgram());
  EXPECT_NE(pa, pb);
  EXPECT_EQ(cache.find(b), pb);

  // Doubling: at 8 entries the table has 32 buckets, and every key is
  // still found after the rehash.
  std::vector<std::pair<ShaderKey, glsl::GLProgram*>> stored = {{a, pa}, {b, pb}};
  for (uint32_t i = 0; i < 200; ++i) {
    ShaderKey k{kFamilyBitmap, i * 0x10001u, 0x1111, {}};
    stored.emplace_back(k, cache.add(k, emptyProgram()));
    if (cache.size() == 7) {
      EXPECT_EQ(cache.bucketCount(), 16);
    }
    if (cache.size() == 8) {
      EXPECT_EQ(cache.bucketCount(), 32);
    }
  }
  EXPECT_EQ(cache.size(), 202);
  EXPECT_EQ(cache.bucketCount(), 512);
  for (const auto& [key, program] : stored) EXPECT_EQ(cache.find(key), program);

  // Extra words are part of the key: a probe needs the stored words.
  ShaderKey withWords{kFamilyGradient, 0, 0x1111, {7, 9}};
  glsl::GLProgram* pw = cache.add(withWords, emptyProgram());
  EXPECT_EQ(cache.find(withWords), pw);
  ShaderKey other = withWords;
  other.extra = {7, 8};
  EXPECT_EQ(cache.find(other), nullptr);
  other.extra.clear();
  EXPECT_EQ(cache.find(other), nullptr);
  cache.clear();
  EXPECT_EQ(cache.size(), 0);
  EXPECT_EQ(cache.find(a), nullptr);
}

TEST(BlendModes, ResolutionIsolationAndTheFixedFunctionGroups) {
  struct Case {
    std::vector<std::pair<uint16_t, uint8_t>> levels;  // layer id, mode
    int32_t defaultMode;
    int32_t mode;
  } cases[] = {
      {{}, 3, 3},
      {{{0, 5}}, 9, 5},                       // one level wins over a larger default
      {{{1, 4}, {2, 7}}, 0, 0},               // drawing inside layer 2: its mode is the composite's
      {{{0, 4}, {0, 7}}, 0, 4},               // id 0: the run starts the scan; 4 ends it
      {{{3, 4}, {3, 7}}, 0, 7},               // same id throughout: scan from k + 1
      {{{1, 1}, {2, 0}, {2, 0}}, 1, 1},
      {{{1, 0}, {2, 3}}, 2, 2},               // a default above 1 wins
      {{{5, 6}}, 0, 6},
  };
  for (const Case& c : cases) {
    BlendStack s;
    for (auto [id, mode] : c.levels) {
      s.layers[s.count] = id;
      s.modes[s.count] = mode;
      ++s.count;
    }
    EXPECT_EQ(effectiveBlendMode(c.levels.empty() ? nullptr : &s, c.defaultMode), c.mode);
  }
  BlendStack deep;  // 24 levels (content nests blend groups that deep)
  deep.count = 255;  // a count past the record's 24 entries reads 24
  for (int i = 0; i < BlendStack::kMaxLevels; ++i) {
    deep.layers[i] = uint16_t(i + 1);
    deep.modes[i] = uint8_t(1 + i % 14);
  }
  EXPECT_EQ(effectiveBlendMode(&deep, 0), 0);  // the innermost layer is not open yet

  BlendStack one;
  one.count = 1;
  for (uint8_t mode = 0; mode <= 14; ++mode) {
    one.modes[0] = mode;
    EXPECT_EQ(needsIsolatedBlend(&one, 0, false), mode > 2 && mode != 11 && mode != 12) << int(mode);
  }
  EXPECT_TRUE(needsIsolatedBlend(nullptr, 0, true));

  // Without framebuffer fetch "layer" and "hardlight" blend as "normal".
  EXPECT_EQ(fixedFunctionBlend(2).group, fixedFunctionBlend(1).group);
  EXPECT_EQ(fixedFunctionBlend(14).group, fixedFunctionBlend(1).group);
  EXPECT_EQ(fixedFunctionBlend(9).equationRgb, 0x800Bu);  // destination minus source
  EXPECT_EQ(fixedFunctionBlend(15).group, 0);
  EXPECT_EQ(fixedFunctionBlend(15).sourceRgb, 0u);
  std::set<int32_t> groups;
  for (int mode = 1; mode <= 14; ++mode) groups.insert(fixedFunctionBlend(mode).group);
  EXPECT_EQ(groups, (std::set<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(ProgramSources, FetchLineFirstBlendOnlyThroughFetchAndTheInvertFallback) {
  ShaderKey key{kFamilyBitmap, kKeyColorTransform | kKeyAlphaOnly | (14u << kKeyBlendShift), 1, {}};
  ProgramSource nv = programSource(key, {ProgramOptions::kFetchNV, true});
  EXPECT_EQ(nv.fragmentDeclarations.rfind("#extension GL_NV_shader_framebuffer_fetch : enable\n", 0), 0u);
  EXPECT_NE(nv.fragmentCode.find("lessThanEqual ( cur_color"), std::string::npos);
  EXPECT_NE(nv.fragmentCode.find("u_alpha_scale"), std::string::npos);
  ProgramSource ext = programSource(key, {ProgramOptions::kFetchEXT, true});
  EXPECT_EQ(ext.fragmentCode.find("gl_LastFragColor"), std::string::npos);
  EXPECT_NE(ext.fragmentCode.find("gl_LastFragData[0]"), std::string::npos);
  ProgramSource off = programSource(key, {});
  EXPECT_EQ(off.fragmentDeclarations.find("#extension"), std::string::npos);
  EXPECT_EQ(off.fragmentCode.find("gl_LastFrag"), std::string::npos);
  key.flags = 10u << kKeyBlendShift;
  EXPECT_NE(programSource(key, {}).fragmentCode.find("cur_color.rgb = cur_color.aaa;\n"), std::string::npos);
  // Gradient programs carry no colour-transform code: the ramp holds it.
  ShaderKey gradient{kFamilyGradient, kKeyColorTransform | (2u << kKeyGradientShift), 1, {}};
  ProgramSource focal = programSource(gradient, {});
  EXPECT_EQ(focal.fragmentDeclarations.find("u_ct_scale"), std::string::npos);
  EXPECT_NE(focal.fragmentDeclarations.find("u_focalDenom"), std::string::npos);
  EXPECT_TRUE(programSource({0x00040000, 0, 1, {}}, {}).vertexCode.empty());  // no such family
}

// Every key of the families this library builds: fill families with every
// flag combination that changes anything, stroke kinds, gradient types and
// blend modes (0-14 and one above), the quads and glyphs with their
// colour-transform kinds and blend modes.
std::vector<ShaderKey> keySpace() {
  std::vector<ShaderKey> keys;
  const uint32_t transforms[] = {0, kKeyColorTransform, kKeyColorTransform | kKeyAlphaOnly};
  const uint32_t scale9s[] = {0, kKeyScale9, kKeyScale9 | kKeyScale9Mapping, kKeyScale9Mapping};
  const uint32_t projections[] = {0, kKeyProjective, kKeyProjective | kKeyVertexUvt, kKeyVertexUvt};
  const uint32_t yuvs[] = {0, kKeyYuv, kKeyYuvAlpha | kKeyYuvFullRange, kKeyYuv | kKeyYuvAlpha};
  for (uint32_t blend = 0; blend <= 15; ++blend) {
    for (uint32_t ct : transforms) {
      const uint32_t base = ct | (blend << kKeyBlendShift);
      keys.push_back({kFamilyTextureQuad, base, 1, {}});
      keys.push_back({kFamilyTextureQuadOffsets, base, 1, {}});
      keys.push_back({kFamilyGlyphs, base, 1, {}});
      for (uint32_t stroke = 0; stroke <= 6; ++stroke) {
        for (uint32_t s9 : scale9s) {
          const uint32_t fill = base | s9 | (stroke << kKeyStrokeShift);
          keys.push_back({kFamilySolid, fill, 1, {}});
          for (uint32_t type = 0; type <= 3; ++type)
            keys.push_back({kFamilyGradient, fill | (type << kKeyGradientShift), 1, {}});
          for (uint32_t projection : projections)
            for (uint32_t yuv : yuvs)
              for (uint32_t repeatSwap = 0; repeatSwap < 8; ++repeatSwap)
                keys.push_back({kFamilyBitmap,
                                fill | projection | yuv | (repeatSwap & 1 ? kKeyRepeat : 0) |
                                    (repeatSwap & 2 ? kKeySwapRedBlue : 0) | (repeatSwap & 4 ? kKeyOpaqueTexels : 0),
                                1, {}});
        }
      }
    }
  }
  return keys;
}

// Every pass of the filter programs over a table of settings (each kind,
// the convolution and shadow variants), the last with the colour
// transform too.
std::vector<ProgramSource> filterPassSources() {
  std::vector<GpuFilterParams> table;
  GpuFilterParams p;
  p.type = 6;
  table.push_back(p);
  for (int32_t n : {3, 35, 36})
    for (int variant = 0; variant < 8; ++variant) {
      p = GpuFilterParams{};
      p.type = 5;
      p.matrixX = n == 3 ? 3 : n == 35 ? 7 : 6, p.matrixY = n == 3 ? 3 : n == 35 ? 5 : 6;
      p.kernel.assign(size_t(p.matrixX * p.matrixY), 1.0f);
      p.clamp = variant & 1, p.preserveAlpha = variant & 2, p.bias = variant & 4 ? 10.0f : 0.0f;
      table.push_back(p);
    }
  p = GpuFilterParams{};
  p.type = 5;
  table.push_back(p);  // no entries
  for (double blur : {4.0, 9.0, 24.0, 100.0})
    for (int32_t quality : {0, 1, 2, 3}) {
      p = GpuFilterParams{};
      p.type = 1;
      p.blurX = blur, p.blurY = blur / 2, p.quality = quality;
      table.push_back(p);
      for (int32_t type : {0, 2, 3, 4, 7})
        for (int flags = 0; flags < 16; ++flags) {
          p = GpuFilterParams{};
          p.type = type;
          p.blurX = p.blurY = blur, p.quality = std::max(quality, 1);
          p.distance = 4;
          p.inner = flags & 1, p.knockout = flags & 2, p.objectShown = flags & 4, p.full = flags & 8;
          p.twoSided = type == 3 || type == 7;
          table.push_back(p);
        }
    }
  for (int32_t mode = 0; mode < 4; ++mode)
    for (int32_t cx : {1, 2, 4, 8, 3})
      for (int32_t cy : {1, 2, 4, 8, 0}) {
        p = GpuFilterParams{};
        p.type = 8, p.mode = mode, p.componentX = cx, p.componentY = cy;
        p.dispScaleX = p.dispScaleY = 10, p.maxDispX = p.maxDispY = 100;
        p.mapWidth = p.mapHeight = 1;
        if (cx != 4) p.map = std::make_shared<const std::vector<uint8_t>>(4, 200);  // and without a map
        table.push_back(p);
      }
  std::vector<ProgramSource> out;
  for (const GpuFilterParams& params : table) {
    std::unique_ptr<GpuFilterProgram> program = createFilterProgram(params);
    EXPECT_TRUE(program);
    const FilterPlan plan = planFilter(*program, SRECT{0, 200, 0, 150}, FloatRect{0, 0, 200, 150}, 1, 1);
    for (size_t i = 0; i < plan.passes.size(); ++i) {
      out.push_back(filterPassSource(*program, int32_t(i), plan.passes[i], false));
      if (i + 1 == plan.passes.size()) out.push_back(filterPassSource(*program, int32_t(i), plan.passes[i], true));
    }
  }
  return out;
}

struct StagePair {
  std::string vertex, fragment;
};
// The distinct texts of the key space under one set of options, with one
// program using each (so every text is linked at least once).
std::vector<StagePair> distinctPrograms(const ProgramOptions& options, std::set<std::string>* vertices,
                                        std::set<std::string>* fragments) {
  std::vector<StagePair> programs;
  for (const ShaderKey& key : keySpace()) {
    ProgramSource p = programSource(key, options);
    EXPECT_FALSE(p.vertexCode.empty());
    std::string v = p.vertexText(), f = p.fragmentText();
    const bool newVertex = vertices->insert(v).second, newFragment = fragments->insert(f).second;
    if (newVertex || newFragment) programs.push_back({std::move(v), std::move(f)});
  }
  return programs;
}

#ifdef TQ_GLSLANG_VALIDATOR
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One validator process over many texts of GLSL ES 1.00 (a process start is
// the expensive part); the log names the failing files.
bool validatorAccepts(const std::set<std::string>& texts, const char* suffix, std::string& log) {
  char dir[] = "/tmp/tq_gles_programs_XXXXXX";
  if (!mkdtemp(dir)) return false;
  std::string command = std::string(TQ_GLSLANG_VALIDATOR) + " --glsl-version 100";
  int n = 0;
  std::vector<std::string> files;
  for (const std::string& text : texts) {
    files.push_back(std::string(dir) + "/p" + std::to_string(n++) + suffix);
    std::ofstream(files.back()) << text;
    command += " " + files.back();
  }
  const std::string out = std::string(dir) + "/log";
  const int rc = std::system((command + " > " + out + " 2>&1").c_str());
  log = readAll(out);
  for (const auto& f : files) std::remove(f.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return rc == 0;
}

// The validator knows no framebuffer-fetch extension: for it the fetch
// texts read the destination from a stand-in uniform, so what is checked is
// that everything else is well typed (the GL link checks the real line).
std::string withoutFetch(std::string text) {
  const std::string line = "#extension GL_NV_shader_framebuffer_fetch : enable\n";
  const size_t at = text.find(line);
  if (at != std::string::npos) text.replace(at, line.size(), "uniform mediump vec4 tq_last_frag;\n");
  for (size_t p = text.find("gl_LastFragColor"); p != std::string::npos; p = text.find("gl_LastFragColor", p))
    text.replace(p, 16, "tq_last_frag");
  // The stand-in is declared before the precision line: give it one.
  return text;
}

TEST(ProgramSources, TheWholeKeySpaceIsWellTypedGlsl) {
  for (ProgramOptions::Fetch fetch : {ProgramOptions::kNoFetch, ProgramOptions::kFetchNV}) {
    for (bool projectiveLookups : {true, false}) {
      std::set<std::string> vertices, fragments;
      distinctPrograms({fetch, projectiveLookups}, &vertices, &fragments);
      if (fetch == ProgramOptions::kNoFetch && projectiveLookups)
        for (const ProgramSource& p : filterPassSources()) {
          vertices.insert(p.vertexText());
          fragments.insert(p.fragmentText());
        }
      std::set<std::string> checked;
      for (const std::string& f : fragments) checked.insert(withoutFetch(f));
      std::string log;
      std::printf("validating %zu vertex and %zu fragment texts (fetch form %d)\n", vertices.size(), checked.size(),
                  int(fetch));
      EXPECT_TRUE(validatorAccepts(vertices, ".vert", log)) << log.substr(0, 4000);
      EXPECT_TRUE(validatorAccepts(checked, ".frag", log)) << log.substr(0, 4000);
    }
  }
}
#endif

// A real ES 3 context of the stand-in (llvmpipe), current on this thread.
class ProgramGlContext {
 public:
  ProgramGlContext() {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) standin::eagl::EAGLContext::setCurrentContext(context_.get());
  }
  ~ProgramGlContext() { standin::eagl::EAGLContext::setCurrentContext(nullptr); }
  bool ok() const { return context_ != nullptr; }
  bool lists(const char* extension) const {
    const auto* e = GlApi::real().getString(kGlExtensionsString);
    return glHasExtension(reinterpret_cast<const char*>(e), extension);
  }

 private:
  standin::Ref<standin::eagl::EAGLContext> context_;
};

TEST(ProgramSources, EveryDistinctTextLinksOnLlvmpipe) {
  ProgramGlContext gl;
  if (!gl.ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  std::vector<ProgramOptions> runs = {{ProgramOptions::kNoFetch, true}};
  const bool fetch = gl.lists("GL_EXT_shader_framebuffer_fetch");
  if (fetch) runs.push_back({ProgramOptions::kFetchEXT, true});
  for (const ProgramOptions& options : runs) {
    std::set<std::string> vertices, fragments;
    std::map<std::string, const ShaderKey*> firstKey;
    const std::vector<ShaderKey> keys = keySpace();
    int linked = 0;
    for (const ShaderKey& key : keys) {
      ProgramSource p = programSource(key, options);
      const bool newVertex = vertices.insert(p.vertexText()).second;
      const bool newFragment = fragments.insert(p.fragmentText()).second;
      if (!newVertex && !newFragment) continue;
      auto program = linkProgram(p);
      ASSERT_TRUE(program) << "family " << std::hex << key.family << " flags " << key.flags << " fetch "
                           << options.fetch << "\n" << p.vertexText() << "\n" << p.fragmentText();
      ++linked;
    }
    EXPECT_GT(linked, 100);
    std::printf("linked %d distinct programs of %zu keys (fetch form %d)\n", linked, keys.size(), int(options.fetch));
    if (options.fetch == ProgramOptions::kNoFetch) {
      int filterPasses = 0;
      for (const ProgramSource& p : filterPassSources()) {
        if (!vertices.insert(p.vertexText()).second && !fragments.insert(p.fragmentText()).second) continue;
        ASSERT_TRUE(linkProgram(p)) << p.vertexText() << "\n" << p.fragmentText();
        ++filterPasses;
      }
      EXPECT_GT(filterPasses, 50);
      std::printf("linked %d distinct filter pass programs\n", filterPasses);
    }
    EXPECT_TRUE(glNoErrorPending(GlApi::real()));
  }
  if (!fetch) GTEST_LOG_(INFO) << "no framebuffer fetch on this driver: the fetch texts were validated only";
}

// The table every renderer shares: an owner takes out only its own
// programs, and a reset from the holder keeps them aside (alive: a draw
// may still hold one) for their owners to take, each its own.
TEST(ProgramCache, SharedByOwnersResetKeepsProgramsForTheirOwners) {
  ProgramCache cache;
  std::vector<glsl::GLProgram*> ofA, ofB;
  for (uint32_t i = 0; i < 12; ++i) {
    ofA.push_back(cache.add({kFamilyBitmap, i, 0xA, {}}, emptyProgram()));
    ofB.push_back(cache.add({kFamilyBitmap, i, 0xB, {}}, emptyProgram()));
  }
  EXPECT_EQ(cache.countOf(0xA), 12);
  EXPECT_EQ(cache.countOf(0xB), 12);
  EXPECT_GT(cache.bucketCount(), 16);

  ProgramCache::Programs gone;
  cache.removeOwner(0xA, &gone);
  EXPECT_EQ(gone.size(), 12u);
  EXPECT_EQ(cache.countOf(0xA), 0);
  EXPECT_EQ(cache.count(), 12);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(cache.find({kFamilyBitmap, i, 0xB, {}}), ofB[i]);
  gone.clear();

  glsl::GLProgram* again = cache.add({kFamilySolid, 0, 0xA, {}}, emptyProgram());
  cache.reset();
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.bucketCount(), 16);
  EXPECT_EQ(cache.find({kFamilyBitmap, 0, 0xB, {}}), nullptr);
  ProgramCache::Programs back;
  EXPECT_TRUE(cache.takeRetired(0xB, &back));
  ASSERT_EQ(back.size(), 12u);
  for (const auto& program : back) EXPECT_NE(std::find(ofB.begin(), ofB.end(), program.get()), ofB.end());
  EXPECT_FALSE(cache.takeRetired(0xB, &back));
  ProgramCache::Programs mine;
  cache.removeOwner(0xA, &mine);  // what a reset kept aside goes too
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].get(), again);
}

TEST(ProgramCache, LinkedProgramsOnePerKeyAndRendererOnLlvmpipe) {
  ProgramGlContext gl;
  if (!gl.ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  ProgramCache cache;
  auto lookUp = [&](const ShaderKey& key) {
    if (glsl::GLProgram* p = cache.find(key)) return p;
    return cache.add(key, linkProgram(programSource(key, {})));
  };
  const ShaderKey first{kFamilyGradient, 1u << kKeyGradientShift, 0xA, {}};
  ShaderKey second = first;
  second.owner = 0xB;
  glsl::GLProgram* a = lookUp(first);
  ASSERT_TRUE(a);
  EXPECT_EQ(lookUp(first), a);
  EXPECT_EQ(cache.size(), 1);
  glsl::GLProgram* b = lookUp(second);
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.size(), 2);
  cache.clear();
  EXPECT_TRUE(glNoErrorPending(GlApi::real()));
}

}  // namespace
}  // namespace tq::gles
