// The fill, quad and glyph programs of the GPU renderer: the key that
// describes a draw (ShaderKey), the cache of linked programs (one program
// per key and renderer; two renderers share none), the GLSL sources each
// key yields, and how blend modes resolve and map onto fixed-function
// blending when the fragment stage cannot read the destination.
//
// Every key yields well-typed GLSL: projective coordinates meeting scale-9
// or an extruded stroke carry the full four-component texture coordinate
// (the world position through the texture matrix), and projective YUV
// divides by the coordinate's third component before its two lookups. With
// framebuffer fetch the extension line is the fragment stage's first line,
// and all fourteen blend modes run in the shader; without it only the
// fixed-function groups below exist, so "overlay" (13) draws as "multiply",
// "hardlight" (14) and "layer" (2) as "normal", "lighten" (5) and "screen"
// (4) as "add", "darken" (6) as "multiply" (fixedFunctionBlend).
//
// The GL renderer (gl_renderer.h) keeps its programs in the process-wide
// ProgramCache and loads their uniforms; it composites its layers in blend modes through the
// bitmap family's blend bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/gles/renderer_cache_host.h"
#include "shader3d/glsl/gl_program.h"

namespace tq::gles {

// Program families.
inline constexpr uint32_t kFamilySolid = 0x00010000, kFamilyBitmap = 0x00020000, kFamilyGradient = 0x00030000,
                          kFamilyTextureQuad = 0x01000000, kFamilyTextureQuadOffsets = 0x01000001,
                          kFamilyGlyphs = 0x02000000;
// Flag bits of the fill families.
inline constexpr uint32_t kKeyColorTransform = 1u << 0, kKeyScale9 = 1u << 1, kKeyProjective = 1u << 2,
                          kKeyRepeat = 1u << 3, kKeySwapRedBlue = 1u << 4, kKeyScale9Mapping = 1u << 5,
                          kKeyYuv = 1u << 6, kKeyYuvAlpha = 1u << 7, kKeyYuvFullRange = 1u << 8,
                          // A repeating bitmap smoothed across its seam: the
                          // four texels read nearest, wrapped, blended here.
                          kKeySmoothWrap = 1u << 9,
                          kKeyVertexUvt = 1u << 12, kKeyAlphaOnly = 1u << 13,
                          kKeyOpaqueTexels = 1u << 14,  // an image without alpha: texels read opaque
                          // Positions in a shape's own space (vertex buffers kept
                          // between frames): the model matrix maps them and they
                          // land on whole raster units, where the rasterizer
                          // takes its edges.
                          kKeyWholeUnits = 1u << 15;
inline constexpr int kKeyBlendShift = 16, kKeyGradientShift = 24, kKeyStrokeShift = 28;
inline constexpr int kBlendModes = 14;
// The solid family's colour: a vertex attribute at this location, given as
// its constant value (the array stays disabled).
inline constexpr uint32_t kSolidColorAttribute = 6;

inline constexpr uint32_t keyBlendMode(uint32_t flags) { return (flags >> kKeyBlendShift) & 0xff; }
inline constexpr uint32_t keyGradientType(uint32_t flags) { return (flags >> kKeyGradientShift) & 0xf; }
inline constexpr uint32_t keyStrokeKind(uint32_t flags) { return flags >> kKeyStrokeShift; }

struct ShaderKey {
  uint32_t family = 0;
  uint32_t flags = 0;
  uint64_t owner = 0;            // the renderer that built the program
  std::vector<uint32_t> extra;   // more key words (GPU filter programs); empty here

  uint32_t hash() const;
  // Family, flags and owner equal; a stored key with extra words needs the
  // same words in the probe (one without matches a probe with or without).
  bool matchesProbe(const ShaderKey& probe) const;
};

// One entry per key; the table doubles when its entries reach half the
// buckets. One table serves every renderer of the process (the one the
// player globals hold, renderer_cache_host.h; keys name their renderer, so
// programs are never shared): a renderer's programs live until it removes
// them (releasing its GL resources) on its own thread with its context
// current. A reset from the holder (any thread, no context) takes every
// entry out but keeps their programs aside for their renderers, which
// delete them at their next frame (takeRetired): a draw still holding one
// is never left with freed memory. Freeing the table abandons the GL names
// of whatever is left (their contexts take them). Callers of the shared
// table hold its lock.
class ProgramCache final : public RendererCacheTable {
 public:
  using Programs = std::vector<std::unique_ptr<glsl::GLProgram>>;

  ProgramCache();
  ~ProgramCache() override;
  ProgramCache(const ProgramCache&) = delete;
  ProgramCache& operator=(const ProgramCache&) = delete;

  glsl::GLProgram* find(const ShaderKey& key) const;
  // Stores the program under a copy of the key (replacing one of an equal
  // key); answers it.
  glsl::GLProgram* add(const ShaderKey& key, std::unique_ptr<glsl::GLProgram> program);
  // Deletes every program (a table of one owner, its context current).
  void clear();
  // Moves the owner's programs, kept aside ones too, into out (the caller
  // deletes them after letting go of the lock, its context current).
  void removeOwner(uint64_t owner, Programs* out);
  // Moves the owner's programs a reset kept aside into out; true when
  // there were any.
  bool takeRetired(uint64_t owner, Programs* out);
  int32_t countOf(uint64_t owner) const;
  int32_t size() const { return size_; }
  static uint32_t bucketOf(uint32_t hash, int32_t bucketCount);

  // ---- RendererCacheTable ----
  void reset() override;
  int32_t count() const override { return size_; }
  int32_t bucketCount() const override { return int32_t(buckets_.size()); }

 private:
  struct Entry;
  void grow();
  std::vector<Entry*> buckets_;
  int32_t size_ = 0;
  std::vector<std::pair<uint64_t, std::unique_ptr<glsl::GLProgram>>> retired_;
};

// What decides a program's text beyond its key.
struct ProgramOptions {
  enum Fetch { kNoFetch, kFetchNV, kFetchEXT };
  Fetch fetch = kNoFetch;
  // The context allows texture2DProj lookups.
  bool projectiveLookups = true;
};

// The texts of one program: each stage's declarations and its main body
// (GlslWriter puts "void main() {" between them), and its bindings.
struct ProgramSource {
  std::string vertexDeclarations, vertexCode, fragmentDeclarations, fragmentCode;
  std::vector<std::pair<int32_t, std::string>> attributes, samplers;
  // The whole stage texts, as they are compiled.
  std::string vertexText() const { return vertexDeclarations + "void main() {\n" + vertexCode + "}"; }
  std::string fragmentText() const { return fragmentDeclarations + "void main() {\n" + fragmentCode + "}"; }
};

// Empty texts for a family this library does not know.
ProgramSource programSource(const ShaderKey& key, const ProgramOptions& options);
// The colour-transform lines of a key's flags (kKeyColorTransform, alpha
// only with kKeyAlphaOnly) on cur_color, premultiplied before and after.
void addColorTransform(ProgramSource& p, uint32_t flags);
// Compiles and links through GlslWriter (a GL context current). Null when
// the source is empty or GL rejects it.
std::unique_ptr<glsl::GLProgram> linkProgram(const ProgramSource& source);

// The nesting levels' blend modes of a draw (innermost last).
struct BlendStack {
  static constexpr int kMaxLevels = 24;
  uint8_t count = 0;
  uint16_t layers[kMaxLevels] = {};
  uint8_t modes[kMaxLevels] = {};
};
// The mode a draw blends with, 0 to 14 (a record with one level answers it
// whatever the default).
int32_t effectiveBlendMode(const BlendStack* stack, int32_t defaultMode);
// The object must be drawn into a layer of its own first.
bool needsIsolatedBlend(const BlendStack* stack, int32_t defaultMode, bool force);

// Fixed-function blending of a mode when the shader cannot blend; group 0
// (all factors zero) is a mode above 14, and modes 0 keep blending off.
struct FixedBlend {
  int32_t group;
  uint32_t sourceRgb, destinationRgb, sourceAlpha, destinationAlpha;
  uint32_t equationRgb;  // the alpha equation is always add
};
FixedBlend fixedFunctionBlend(int32_t mode);

}  // namespace tq::gles
