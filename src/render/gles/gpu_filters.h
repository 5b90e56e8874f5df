// The GPU renderer's bitmap filters: each filter is a chain of render
// passes over textures (FilterPass records), one GLSL program per pass
// kind. A GpuFilterProgram says how many passes its filter needs, sets up
// each (rectangles, target size, clears, which textures it reads), writes
// each pass's fragment code and loads its uniforms; GLRenderer::applyFilters
// drives the passes through its auxiliary texture and its ping-pong pair.
//
// Textures here hold image rows top first (texture row y is image row y),
// so offsets down the image are positive in v; only the last pass of a
// chain lands on the renderer's own target, through its view.
//
// Colour matrix, convolution, displacement map, blur and the shadow family
// (drop shadow, glow, bevel, gradient glow and gradient bevel) have
// programs; shader filters have none and stay in software.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "render/gles/shader_programs.h"
#include "render/raster/render_surface.h"

namespace tq::gles {

class GLRenderer;

struct FloatRect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Pass flags.
inline constexpr uint8_t kPassClear = 0x01, kPassScissoredClear = 0x02, kPassTwoTextures = 0x08,
                         kPassIntoAux = 0x40;
// The program family of filter passes.
inline constexpr uint32_t kFamilyFilterPass = 0x03000000;

struct FilterPass {
  uint8_t flags = 0;
  int32_t filtering = 0;  // 1: linear
  uint32_t kind = 0;
  FloatRect auxRect, srcRect, dstRect;  // texels of the auxiliary and input textures; target pixels
  SRECT outRect{0, 0, 0, 0};            // the result: xmax, ymax size the intermediate target
  SRECT innerRect{0, 0, 0, 0};          // spared by a scissored clear
  SRECT clearRect{0, 0, 0, 0};          // covered by a scissored clear
  float offset[2] = {0, 0};             // the result's place against the filter's input
  float clearColor[4] = {0, 0, 0, 0};
};

class GpuFilterProgram {
 public:
  explicit GpuFilterProgram(const GpuFilterParams& params) : params_(params) {}
  virtual ~GpuFilterProgram() = default;
  GpuFilterProgram(const GpuFilterProgram&) = delete;
  GpuFilterProgram& operator=(const GpuFilterProgram&) = delete;

  // Passes for this application (rect: the input's pixels in its texture;
  // dest: where the input lies on the target). Keeps per-application values.
  virtual int32_t passCount(const SRECT& rect, const FloatRect& dest) = 0;
  // Fills pass index's record; passes are set up in order, once each.
  virtual void setupPass(int32_t index, const SRECT& rect, FilterPass& pass) = 0;
  // Adds the pass's code after the input lookup (cur_color).
  virtual void emitFragment(int32_t index, ProgramSource& source) {}
  // texel: 1 / width and 1 / height of the auxiliary texture (0 for a
  // one-texture pass), then of the input texture.
  virtual void setUniforms(int32_t index, const FilterPass& pass, glsl::GLProgram& program, const float texel[4]) {}
  virtual void afterDraw(int32_t index) {}

  const GpuFilterParams& params() const { return params_; }
  float scaleX = 1, scaleY = 1;
  GLRenderer* renderer = nullptr;

 protected:
  GpuFilterParams params_;
};

// One application's passes, set up in order (each pass's input rectangle
// the result of the one before), at the scale given: dest is where the
// input lies on the target (pixels); landing is where the last pass's
// result lies there (its drawing rectangle moved by the filter's offset),
// output the last pass's result rectangle in its texture. No passes: an
// empty landing at the input's place.
struct FilterPlan {
  std::vector<FilterPass> passes;
  FloatRect landing;
  SRECT output{0, 0, 0, 0};
};
FilterPlan planFilter(GpuFilterProgram& program, const SRECT& rect, const FloatRect& dest, float scaleX,
                      float scaleY);

// The program for a filter's settings; null for a filter the GPU does not
// draw (shader, unknown).
std::unique_ptr<GpuFilterProgram> createFilterProgram(const GpuFilterParams& params);

// The GLSL of one pass: the shared vertex stage, the input lookups, the
// program's own code, the colour transform when asked, the output.
ProgramSource filterPassSource(GpuFilterProgram& program, int32_t index, const FilterPass& pass,
                               bool colorTransform);
// The cache key of a pass's program.
ShaderKey filterPassKey(const FilterPass& pass, bool colorTransform, uint64_t owner);

}  // namespace tq::gles
