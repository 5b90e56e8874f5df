#include "render/gles/gpu_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "surface/image/pixel_utils.h"
#include "surface/image/premultiply.h"
#include "platform/numeric/double_to_int.h"
#include "render/gles/gl_renderer.h"
#include "render/raster/box_blur_params.h"
#include "render/raster/shadow_params.h"

namespace tq::gles {

namespace {

int32_t roundInt(float v) { return int32_t(std::nearbyint(v)); }
FloatRect floatRect(const SRECT& r) { return {float(r.xmin), float(r.ymin), float(r.xmax), float(r.ymax)}; }
SRECT ordered(float x0, float x1, float y0, float y1) {
  return SRECT{int32_t(std::min(x0, x1)), int32_t(std::max(x0, x1)), int32_t(std::min(y0, y1)),
               int32_t(std::max(y0, y1))};
}
std::string format(const char* pattern, int a, int b = 0, int c = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

// The plain pass: the whole input rectangle drawn at the origin.
void copyPass(const SRECT& rect, FilterPass& pass, uint32_t kind) {
  const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
  pass.srcRect = floatRect(rect);
  pass.dstRect = {0, 0, w, h};
  pass.outRect = {0, roundInt(w), 0, roundInt(h)};
  pass.kind = kind;
}

// Fragment code that needs more than half floats (which medium precision
// is on some drivers): pixel positions, integer sums past 2^11.
void useHighPrecision(ProgramSource& s) {
  const std::string medium = "precision mediump float;\n";
  if (s.fragmentDeclarations.compare(0, medium.size(), medium) == 0)
    s.fragmentDeclarations.replace(
        0, medium.size(),
        "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n");
}

// One of the software filter's box passes along an axis of a frame: every
// channel of each pixel the integer weights over the c full taps each side
// and the two edge taps, each tap a texel centre read exactly (positions
// clamped at the frame's edges, as the software passes clamp), the sum
// divided down as the software filter divides it.
void emitBoxPass(bool vertical, ProgramSource& s) {
  useHighPrecision(s);
  // u_box: the full taps' weight, the edge taps' weight, the full taps
  // each side, the total weight; u_frame: the frame's length on the axis,
  // the texture's size.
  s.fragmentDeclarations += "uniform vec4 u_box;\nuniform vec3 u_frame;\nuniform vec2 u_step;\n";
  s.fragmentCode += vertical ? "float at = floor(v_texCoord.y * u_frame.z);\n"
                               "vec2 base = vec2((floor(v_texCoord.x * u_frame.y) + 0.5) / u_frame.y, 0.0);\n"
                             : "float at = floor(v_texCoord.x * u_frame.y);\n"
                               "vec2 base = vec2(0.0, (floor(v_texCoord.y * u_frame.z) + 0.5) / u_frame.z);\n";
  // The full taps summed first, then the two edge taps: the same integer
  // sum as tap by tap weights, with a multiply and a choice less a tap.
  s.fragmentCode +=
      "vec4 full = vec4(0.0);\n"
      "for (int i = 0; i <= 254; ++i) {\n"
      "  float k = float(i) - u_box.z;\n"
      "  if (k > u_box.z) break;\n"
      "  full += floor(texture2D(u_texture, base + u_step * (clamp(at + k, 0.0, u_frame.x - 1.0) + 0.5)) * 255.0 + 0.5);\n"
      "}\n"
      "vec4 edges = floor(texture2D(u_texture, base + u_step * (max(at - u_box.z - 1.0, 0.0) + 0.5)) * 255.0 + 0.5) +\n"
      "             floor(texture2D(u_texture, base + u_step * (min(at + u_box.z + 1.0, u_frame.x - 1.0) + 0.5)) * 255.0 + 0.5);\n"
      "vec4 sum = u_box.x * full + u_box.y * edges;\n"
      // The software filter divides down (floor of sum / weight): the
      // quotient of sum + 1/2 lies strictly inside the right unit.
      "cur_color = sum.a == 0.0 ? vec4(0.0) : floor((sum + 0.5) / u_box.w) / 255.0;\n";
}

// Where a frame can differ from its fill (0, or 255 for an inner shadow's
// complement) after some box passes: the object's place grown by each
// pass's reach (c + 1) along its axis, inside the frame. A box over pixels
// all equal to the fill gives the fill, so a pass draws only this and
// clears the rest, which its taps then read as the fill they hold.
SRECT boxPassSupport(const SRECT& object, int32_t frameW, int32_t frameH, int32_t horizontal, int32_t cx,
                     int32_t vertical, int32_t cy) {
  const int64_t gx = int64_t(horizontal) * (int64_t(cx) + 1), gy = int64_t(vertical) * (int64_t(cy) + 1);
  return SRECT{int32_t(std::max<int64_t>(0, object.xmin - gx)), int32_t(std::min<int64_t>(frameW, object.xmax + gx)),
               int32_t(std::max<int64_t>(0, object.ymin - gy)), int32_t(std::min<int64_t>(frameH, object.ymax + gy))};
}

// A box pass over the part of the frame that support says can change;
// the rest is cleared to fill.
void boxPass(const SRECT& support, int32_t frameW, int32_t frameH, float fill, bool vertical, FilterPass& pass) {
  pass.kind = 0x109 | (vertical ? 1u << 16 : 0u);
  pass.srcRect = pass.dstRect = floatRect(support);
  pass.outRect = {0, frameW, 0, frameH};
  pass.flags |= kPassClear | kPassScissoredClear;
  pass.innerRect = support;
  pass.clearRect = pass.outRect;
  std::fill(pass.clearColor, pass.clearColor + 4, fill);
}

// texel: the input texture's 1 / width and 1 / height (setUniforms' [2], [3]).
void setBoxPassUniforms(glsl::GLProgram& p, const BoxBlurParams& b, bool vertical, int32_t frameLength,
                        const float* texel) {
  const float W = texel[2] > 0 ? 1 / texel[2] : 1, H = texel[3] > 0 ? 1 / texel[3] : 1;
  const float box[4] = {float(b.a), float(b.d), float(b.c), float(b.g)};
  p.setUniform4fv("u_box", box, 1);
  p.setUniform3f("u_frame", float(frameLength), W, H);
  p.setUniform2f("u_step", vertical ? 0 : texel[2], vertical ? texel[3] : 0);
}

// The last pass of a program that computes its result in a texture: the
// result (rect) lands on the target at the input's place grown by lead
// (whole pixels left and top), at the place's own size (k: its size over
// the input's); drawn 1:1 each pixel is its own texel, scaled lookups blend.
void landingPass(const SRECT& rect, float kx, float ky, float leadX, float leadY, FilterPass& pass) {
  pass.kind = 0x108;
  const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
  pass.filtering = kx == 1 && ky == 1 ? 0 : 1;
  pass.srcRect = floatRect(rect);
  pass.dstRect = {0, 0, w * kx, h * ky};
  pass.outRect = {0, roundInt(w * kx), 0, roundInt(h * ky)};
  pass.offset[0] = -leadX * kx, pass.offset[1] = -leadY * ky;
}

// ---- colour matrix ----

class ColorMatrixProgram final : public GpuFilterProgram {
 public:
  using GpuFilterProgram::GpuFilterProgram;
  int32_t passCount(const SRECT&, const FloatRect&) override { return 1; }
  void setupPass(int32_t, const SRECT& rect, FilterPass& pass) override { copyPass(rect, pass, 0x101); }
  void emitFragment(int32_t, ProgramSource& s) override {
    s.fragmentDeclarations += "uniform mat4 u_colorFilterMatrix;\nuniform vec4 u_colorFilterBias;\n";
    s.fragmentCode +=
        "cur_color.rgb *= (cur_color.a == 0.0) ? 0.0 : (1.0 / cur_color.a);\n"
        "cur_color = cur_color*u_colorFilterMatrix + u_colorFilterBias;\n"
        "cur_color.rgb = cur_color.rgb * cur_color.aaa;\n";
  }
  void setUniforms(int32_t, const FilterPass&, glsl::GLProgram& p, const float*) override {
    const float* m = params_.matrix;
    float matrix[16];
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) matrix[4 * j + i] = m[5 * j + i];
    const float bias[4] = {m[4] * 0.00390625f, m[9] * 0.00390625f, m[14] * 0.00390625f, m[19] * 0.00390625f};
    p.setUniformMatrix4("u_colorFilterMatrix", matrix, 1);
    p.setUniform4fv("u_colorFilterBias", bias, 1);
  }
};

// ---- convolution ----

class ConvolutionProgram final : public GpuFilterProgram {
 public:
  static constexpr int32_t kMaxEntries = 35;
  using GpuFilterProgram::GpuFilterProgram;
  int32_t entries() const { return std::max(0, params_.matrixX) * std::max(0, params_.matrixY); }
  int32_t passCount(const SRECT&, const FloatRect&) override {
    if (entries() <= 0) return 1;
    hx_ = std::ceil(float(params_.matrixX - 1) * 0.5f);
    hy_ = std::ceil(float(params_.matrixY - 1) * 0.5f);
    return 2;
  }
  void setupPass(int32_t index, const SRECT& rect, FilterPass& pass) override {
    const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
    if (entries() <= 0) return copyPass(rect, pass, 0x102);
    if (index == 0) {
      copyPass(rect, pass, 0x10102);
      if (!params_.clamp) {
        // Padded in the filter's colour by the kernel's reach, twice: the
        // result reaches past the image by it, and its taps by it again.
        const float px = 2 * hx_, py = 2 * hy_;
        pass.dstRect = {px, py, px + w, py + h};
        pass.outRect.xmax = roundInt(w) + int32_t(std::trunc(2 * px));
        pass.outRect.ymax = roundInt(h) + int32_t(std::trunc(2 * py));
        pass.flags |= kPassClear | kPassScissoredClear;
        pass.innerRect = ordered(std::ceil(px), std::floor(px + w), std::ceil(py), std::floor(py + h));
        pass.clearRect = ordered(0, float(pass.outRect.xmax), 0, float(pass.outRect.ymax));
        const uint32_t c = params_.color;
        pass.clearColor[0] = float((c >> 16) & 255) / 255.0f, pass.clearColor[1] = float((c >> 8) & 255) / 255.0f;
        pass.clearColor[2] = float(c & 255) / 255.0f, pass.clearColor[3] = float(c >> 24) / 255.0f;
      }
      return;
    }
    // The result reaches past the image by the kernel's reach on every
    // side, as the software filter's does: each pixel the kernel over the
    // image around it, the edge pixels repeated past it (clamp) or the
    // padding read (no clamp).
    image_ = rect;
    FloatRect src = floatRect(rect);
    if (params_.clamp) src.x0 -= hx_, src.y0 -= hy_, src.x1 += hx_, src.y1 += hy_;
    else src.x0 += hx_, src.y0 += hy_, src.x1 -= hx_, src.y1 -= hy_;
    pass.kind = kindOfPass1();
    // Every tap lies on a texel's centre: nearest lookups read it exactly,
    // where linear ones at the fragment stage's precision mix in a part of
    // its neighbours, which the kernel's weights multiply.
    pass.filtering = 0;
    pass.srcRect = src;
    const float ow = src.x1 - src.x0, oh = src.y1 - src.y0;
    pass.dstRect = {0, 0, ow, oh};
    pass.outRect = {0, roundInt(ow), 0, roundInt(oh)};
    pass.offset[0] = -hx_, pass.offset[1] = -hy_;
  }
  uint32_t kindOfPass1() const {
    uint32_t k = 0x103;
    if (params_.bias != 0) k |= 0x10000;
    if (params_.clamp) k |= 0x20000;
    if (params_.preserveAlpha) k |= 0x40000;
    // Past 35 entries every count has the same code.
    return k | uint32_t(std::min(entries(), kMaxEntries + 1)) << 19;
  }
  void emitFragment(int32_t index, ProgramSource& s) override {
    const int32_t n = entries();
    if (n <= 0) return;
    if (index == 0) {
      s.fragmentCode += "cur_color.rgb *= (cur_color.a == 0.0) ? 0.0 : (1.0 / cur_color.a);\n";
      return;
    }
    if (n <= kMaxEntries) {
      s.fragmentDeclarations += format("uniform vec2 u_offsets[%d];\n", n);
      s.fragmentDeclarations += format("uniform float u_weights[%d];\n", n);
      if (params_.bias != 0) s.fragmentDeclarations += "uniform float u_bias;\n";
      if (params_.clamp) s.fragmentDeclarations += "uniform vec2 u_texMinBound;\nuniform vec2 u_texMaxBound;\n";
      // The alpha kept is the centre tap's: with clamp, the edge pixel's
      // past the image, as for the colour (the pass texture holds other
      // passes' pixels there); without, the padding's.
      if (params_.preserveAlpha)
        s.fragmentCode += params_.clamp
                              ? "float alpha = texture2D(u_texture,clamp(v_texCoord,u_texMinBound,u_texMaxBound)).a;\n"
                              : "float alpha = cur_color.a;\n";
      s.fragmentCode += "cur_color = vec4(0.0);\n";
      s.fragmentCode += format("for( int i = 0; i<%d; ++i ){\n", n);
      s.fragmentCode += params_.clamp ? "  vec2 texPos = clamp(v_texCoord + u_offsets[i],u_texMinBound,u_texMaxBound);"
                                      : "  vec2 texPos = v_texCoord + u_offsets[i];";
      s.fragmentCode += "  cur_color += vec4(u_weights[i]) * texture2D(u_texture,texPos);\n}\n";
      if (params_.bias != 0) s.fragmentCode += "cur_color += vec4(u_bias);\n";
      if (params_.preserveAlpha) s.fragmentCode += "cur_color.a = alpha;\n";
      // Straight channels end in range, as the software filter clamps
      // them: premultiplied, colour never exceeds alpha.
      s.fragmentCode += "cur_color = clamp(cur_color, 0.0, 1.0);\n";
    }
    s.fragmentCode += "cur_color.rgb = cur_color.rgb * cur_color.aaa;\n";
  }
  void setUniforms(int32_t index, const FilterPass& pass, glsl::GLProgram& p, const float* texel) override {
    const int32_t n = entries();
    if (index != 1 || n <= 0 || n > kMaxEntries) return;
    float offsets[2 * kMaxEntries], weights[kMaxEntries];
    const float divisor = params_.divisor == 0 ? 1.0f : params_.divisor;
    for (int32_t r = 0; r < params_.matrixY; ++r)
      for (int32_t c = 0; c < params_.matrixX; ++c) {
        const int32_t k = r * params_.matrixX + c;
        offsets[2 * k] = (float(c) - hx_) * texel[2];
        offsets[2 * k + 1] = (float(r) - hy_) * texel[3];  // rows run down the texture
        weights[k] = (size_t(k) < params_.kernel.size() ? params_.kernel[size_t(k)] : 0.0f) / divisor;
      }
    p.setUniform2fv("u_offsets", offsets, n);
    p.setUniform1fv("u_weights", weights, n);
    if (params_.bias != 0) p.setUniform1f("u_bias", params_.bias * 0.003921569f);
    if (params_.clamp) {
      // The outermost texel centres: clamped taps repeat the edge pixels
      // without reading past them.
      p.setUniform2f("u_texMinBound", (float(image_.xmin) + 0.5f) * texel[2], (float(image_.ymin) + 0.5f) * texel[3]);
      p.setUniform2f("u_texMaxBound", (float(image_.xmax) - 0.5f) * texel[2], (float(image_.ymax) - 0.5f) * texel[3]);
    }
  }

 private:
  float hx_ = 0, hy_ = 0;
  SRECT image_{0, 0, 0, 0};
};

// ---- blur ----

// The blur runs the software filter's own passes: the input in a
// transparent frame as wide as the blur's margins, then on each axis the
// quality's box passes (or fewer past the work bound), each the same
// integer weights over texel centres read exactly, clamped at the frame's
// edges, the sum divided down as the software filter divides it; the last
// pass lands the frame on the target.
class BlurProgram final : public GpuFilterProgram {
 public:
  using GpuFilterProgram::GpuFilterProgram;
  int32_t passCount(const SRECT& rect, const FloatRect& dest) override {
    sourceW_ = dest.x1 - dest.x0, sourceH_ = dest.y1 - dest.y0;
    const double bx = std::max((params_.blurX - 1) * double(scaleX) + 1, 1.0);
    const double by = std::max((params_.blurY - 1) * double(scaleY) + 1, 1.0);
    if (params_.quality <= 0 || (!(bx > 1.00001) && !(by > 1.00001))) {
      passes_ = 0;
      return 1;
    }
    const int32_t w = rect.xmax - rect.xmin, h = rect.ymax - rect.ymin;
    passes_ = boundedBlurPasses(params_.quality, bx, by, SRECT{0, w, 0, h});
    const double f = blurSpreadFactor(passes_);
    mx_ = numeric::saturatingDoubleToInt32(std::nearbyint(bx * f + 1)) >> 1;
    my_ = numeric::saturatingDoubleToInt32(std::nearbyint(by * f + 1)) >> 1;
    // The software filter's frame: the output itself when it blurs in
    // place, else its working frame, the output grown by the margins and a
    // pixel once more (longer rows hold a wider box and clamp further out).
    const double rawBx = (params_.blurX - 1) * double(scaleX) + 1, rawBy = (params_.blurY - 1) * double(scaleY) + 1;
    const bool inPlace = blurInPlace(params_.movieVersion, rawBx, rawBy, params_.blurY * double(scaleY),
                                     int64_t(w) + 2 * int64_t(mx_), int64_t(h) + 2 * int64_t(my_), w, h, true);
    lx_ = inPlace ? mx_ : 2 * mx_ + 1, ly_ = inPlace ? my_ : 2 * my_ + 1;
    frameW_ = w + 2 * lx_, frameH_ = h + 2 * ly_;
    boxX_ = BoxBlurParams::compute(frameW_, bx, px_) ? passes_ : 0;
    boxY_ = BoxBlurParams::compute(frameH_, by, py_) ? passes_ : 0;
    return 2 + boxX_ + boxY_;
  }
  void setupPass(int32_t index, const SRECT& rect, FilterPass& pass) override {
    if (passes_ == 0) return copyPass(rect, pass, 0x104);
    const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
    const float fw = float(frameW_), fh = float(frameH_);
    if (index == 0) {
      pass.kind = 0x105;
      pass.srcRect = floatRect(rect);
      pass.dstRect = {float(lx_), float(ly_), float(lx_) + w, float(ly_) + h};
      pass.outRect = {0, frameW_, 0, frameH_};
      pass.flags |= kPassClear | kPassScissoredClear;
      pass.innerRect = ordered(float(lx_), float(lx_) + w, float(ly_), float(ly_) + h);
      pass.clearRect = pass.outRect;
    } else if (index <= boxX_ + boxY_) {
      const bool vertical = index > boxX_;
      const SRECT object{lx_, frameW_ - lx_, ly_, frameH_ - ly_};
      boxPass(boxPassSupport(object, frameW_, frameH_, vertical ? boxX_ : index, px_.c, vertical ? index - boxX_ : 0,
                             py_.c),
              frameW_, frameH_, 0, vertical, pass);
    } else {
      // The output's part of the frame lands where the software filter's
      // output lies: the input's place grown by the margins (at the
      // place's own size).
      const SRECT output{rect.xmin + lx_ - mx_, rect.xmax - (lx_ - mx_), rect.ymin + ly_ - my_, rect.ymax - (ly_ - my_)};
      const float iw = fw - float(2 * lx_), ih = fh - float(2 * ly_);
      landingPass(output, iw > 0 ? sourceW_ / iw : 1, ih > 0 ? sourceH_ / ih : 1, float(mx_), float(my_), pass);
    }
  }
  void emitFragment(int32_t index, ProgramSource& s) override {
    if (passes_ == 0 || index == 0 || index > boxX_ + boxY_) return;
    emitBoxPass(index > boxX_, s);
  }
  void setUniforms(int32_t index, const FilterPass&, glsl::GLProgram& p, const float* texel) override {
    if (passes_ == 0 || index == 0 || index > boxX_ + boxY_) return;
    const bool vertical = index > boxX_;
    setBoxPassUniforms(p, vertical ? py_ : px_, vertical, vertical ? frameH_ : frameW_, texel);
  }

 private:
  // m: the margins; l: the input's place in the frame (m, or 2 m + 1 in a
  // working frame).
  int32_t passes_ = 0, mx_ = 0, my_ = 0, lx_ = 0, ly_ = 0, frameW_ = 0, frameH_ = 0, boxX_ = 0, boxY_ = 0;
  BoxBlurParams px_, py_;
  float sourceW_ = 0, sourceH_ = 0;
};

// ---- displacement map ----

// One pass that computes what the software filter computes: each pixel
// inside the map reads the map's channels, moves by (c - 128) times the
// scale in 1/256 pixels, and blends the four pixels around that place
// with the same integer weights; each of those is wrapped, clamped or
// replaced by the colour as the mode says. Lookups are nearest, so every
// tap reads one pixel exactly. Pixels outside the map keep the image's;
// mode 3's margin (the map's reach) takes the colour.
class DisplacementMapProgram final : public GpuFilterProgram {
 public:
  using GpuFilterProgram::GpuFilterProgram;
  static void set4(glsl::GLProgram& p, glsl::UniformName name, float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    p.setUniform4fv(name, v, 1);
  }
  static char channel(int32_t component) {
    switch (component) {
      case 1: return 'r';
      case 2: return 'g';
      case 4: return 'b';
      case 8: return 'a';
      default: return 0;
    }
  }
  bool passThrough() const {
    return !params_.map || params_.mapWidth <= 0 || params_.mapHeight <= 0 ||
           size_t(params_.mapWidth) * size_t(params_.mapHeight) * 4 != params_.map->size() ||
           (!channel(params_.componentX) && !channel(params_.componentY));
  }
  int32_t passCount(const SRECT&, const FloatRect&) override { return 1; }
  void setupPass(int32_t, const SRECT& rect, FilterPass& pass) override {
    image_ = rect;
    mx_ = my_ = 0;
    if (params_.mode == 3) {
      auto reach = [](double v) { return float(std::abs(std::trunc(std::clamp(v, -1e9, 1e9)))); };
      mx_ = reach(double(scaleX) * params_.dispScaleX * params_.maxDispX / 256);
      my_ = reach(double(scaleY) * params_.dispScaleY * params_.maxDispY / 256);
    }
    const uint32_t mode = uint32_t(params_.mode & 3) << 20;
    pass.kind = passThrough() ? 0x110 | mode | 1u << 24
                              : 0x110 | mode | uint32_t(params_.componentX & 15) << 12 |
                                    uint32_t(params_.componentY & 15) << 16;
    const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
    pass.filtering = 0;
    pass.srcRect = {float(rect.xmin) - mx_, float(rect.ymin) - my_, float(rect.xmax) + mx_, float(rect.ymax) + my_};
    pass.dstRect = {0, 0, w + 2 * mx_, h + 2 * my_};
    pass.outRect = {0, roundInt(w + 2 * mx_), 0, roundInt(h + 2 * my_)};
    pass.offset[0] = -mx_, pass.offset[1] = -my_;
  }
  void emitFragment(int32_t, ProgramSource& s) override {
    const bool still = passThrough();
    const int32_t mode = params_.mode & 3;
    // Pixel positions and the products of channel and scale need more
    // than half floats (which medium precision is on some drivers).
    const std::string medium = "precision mediump float;\n";
    if (s.fragmentDeclarations.compare(0, medium.size(), medium) == 0)
      s.fragmentDeclarations.replace(
          0, medium.size(),
          "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n");
    s.fragmentDeclarations +=
        "uniform vec4 u_image;\nuniform vec2 u_inSize;\nuniform vec4 u_constColor;\n"
        "vec4 dispFetch(vec2 p) {\n";
    if (mode == 0)
      s.fragmentDeclarations +=
          "  p = p - u_image.zw * floor(p / u_image.zw);\n"
          "  if (p.x >= u_image.z) p.x -= u_image.z;\n  if (p.y >= u_image.w) p.y -= u_image.w;\n"
          "  if (p.x < 0.0) p.x += u_image.z;\n  if (p.y < 0.0) p.y += u_image.w;\n";
    else if (mode == 3)
      s.fragmentDeclarations +=
          "  if (p.x < 0.0 || p.y < 0.0 || p.x >= u_image.z || p.y >= u_image.w) return u_constColor;\n";
    else
      s.fragmentDeclarations += "  p = clamp(p, vec2(0.0), u_image.zw - 1.0);\n";
    s.fragmentDeclarations +=
        "  return floor(texture2D(u_texture, (u_image.xy + p + 0.5) / u_inSize) * 255.0 + 0.5);\n}\n";
    // The pixel against the image's top left corner.
    s.fragmentCode += "vec2 pos = floor(v_texCoord * u_inSize) - u_image.xy;\n";
    if (still) {
      s.fragmentCode += "cur_color = dispFetch(pos) / 255.0;\n";
      return;
    }
    s.fragmentDeclarations +=
        "uniform sampler2D u_displacement;\nuniform vec4 u_mapRect;\nuniform vec2 u_mapTexel;\nuniform vec2 u_k;\n";
    s.samplers.emplace_back(2, "u_displacement");
    s.fragmentCode +=
        "vec2 rel = pos - u_mapRect.xy;\n"
        "if (pos.x < 0.0 || pos.y < 0.0 || pos.x >= u_image.z || pos.y >= u_image.w) {\n"
        "  cur_color = u_constColor / 255.0;\n"
        "} else if (rel.x >= 0.0 && rel.y >= 0.0 && rel.x < u_mapRect.z && rel.y < u_mapRect.w) {\n"
        "  vec4 raw = floor(texture2D(u_displacement, (rel + 0.5) * u_mapTexel) * 255.0 + 0.5);\n"
        "  vec2 n = vec2(0.0);\n";
    if (char c = channel(params_.componentX)) s.fragmentCode += format("  n.x = floor((raw.%c - 128.0) * u_k.x / 256.0);\n", c);
    if (char c = channel(params_.componentY)) s.fragmentCode += format("  n.y = floor((raw.%c - 128.0) * u_k.y / 256.0);\n", c);
    s.fragmentCode +=
        "  vec2 whole = floor(n / 256.0);\n"
        "  vec2 f = n - 256.0 * whole;\n"
        "  vec2 at = pos + whole;\n";
    if (mode == 2)
      s.fragmentCode +=
          "  if (at.x < 0.0 || at.x >= u_image.z) at.x = pos.x;\n"
          "  if (at.y < 0.0 || at.y >= u_image.w) at.y = pos.y;\n";
    s.fragmentCode +=
        "  vec4 p00 = dispFetch(at);\n"
        "  if (f.x == 0.0 && f.y == 0.0) {\n"
        "    cur_color = p00 / 255.0;\n"
        "  } else {\n"
        "    float w00 = floor((256.0 - f.y) * (256.0 - f.x) / 256.0), w10 = floor((256.0 - f.y) * f.x / 256.0);\n"
        "    float w01 = floor(f.y * (256.0 - f.x) / 256.0), w11 = floor(f.y * f.x / 256.0);\n"
        "    vec4 sum = p00 * w00 + dispFetch(at + vec2(1.0, 0.0)) * w10 + dispFetch(at + vec2(0.0, 1.0)) * w01 +\n"
        "               dispFetch(at + vec2(1.0, 1.0)) * w11;\n"
        "    cur_color = floor(sum / 256.0) / 255.0;\n"
        "  }\n"

        "} else {\n"
        "  cur_color = dispFetch(pos) / 255.0;\n"
        "}\n";
  }
  void setUniforms(int32_t, const FilterPass&, glsl::GLProgram& p, const float* texel) override {
    const float W = texel[2] > 0 ? 1 / texel[2] : 1, H = texel[3] > 0 ? 1 / texel[3] : 1;
    set4(p, "u_image", float(image_.xmin), float(image_.ymin), float(image_.xmax - image_.xmin),
                   float(image_.ymax - image_.ymin));
    p.setUniform2f("u_inSize", W, H);
    const uint32_t c = params_.premultipliedColor;
    set4(p, "u_constColor", float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255), float(c >> 24));
    if (passThrough() || !renderer) return;
    // Where the map lies (whole pixels, as the software filter places it)
    // and its size at the scale.
    auto whole = [](double v) { return float(std::trunc(std::clamp(v, -1e9, 1e9))); };
    const float ox = whole(double(scaleX) * params_.mapX), oy = whole(double(scaleY) * params_.mapY);
    int32_t mw = 0, mh = 0;
    scaledMapSize(mw, mh);
    set4(p, "u_mapRect", ox, oy, float(mw), float(mh));
    p.setUniform2f("u_mapTexel", 1 / float(std::max(1, mw)), 1 / float(std::max(1, mh)));
    p.setUniform2f("u_k", whole(double(scaleX) * params_.dispScaleX * 256), whole(double(scaleY) * params_.dispScaleY * 256));
    if (mw <= 0 || mh <= 0) return;  // no pixel lies inside the map: all copied
    // The renderer keeps the map's texture while the map stays the same.
    map_ = renderer->keptFilterMap(params_.map, params_.mapWidth, params_.mapHeight, mw, mh);
    if (!map_) {
      // At a scale other than 1 the software filter reads a nearest-pixel
      // copy of the map at the scaled size; the texture is that copy, so
      // each lookup lands on the pixel the software filter reads.
      const uint8_t* texels = params_.map->data();
      std::vector<uint8_t> scaled;
      if (mw != params_.mapWidth || mh != params_.mapHeight) {
        scaled.resize(size_t(mw) * size_t(mh) * 4);
        const int64_t stepX = nearestScaleStep(params_.mapWidth, mw),
                      stepY = nearestScaleStep(params_.mapHeight, mh);
        for (int32_t y = 0; y < mh; ++y) {
          const uint8_t* from = texels + size_t(nearestScaleSource(y, stepY, params_.mapHeight)) *
                                             size_t(params_.mapWidth) * 4;
          uint8_t* to = scaled.data() + size_t(y) * size_t(mw) * 4;
          for (int32_t x = 0; x < mw; ++x, to += 4)
            std::copy_n(from + size_t(nearestScaleSource(x, stepX, params_.mapWidth)) * 4, 4, to);
        }
        texels = scaled.data();
      }
      map_ = renderer->keepFilterMap(params_.map, params_.mapWidth, params_.mapHeight, mw, mh, texels);
    }
    const GlApi& gl = renderer->gl();
    gl.activeTexture(kGlTexture0 + 2);
    gl.bindTexture(kGlTexture2D, map_);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    gl.activeTexture(kGlTexture0);
  }
  // The map's size at the scale, as the software filter sizes its copy.
  void scaledMapSize(int32_t& w, int32_t& h) const {
    w = numeric::saturatingDoubleToInt32(double(scaleX) * params_.mapWidth + 0.99);
    h = numeric::saturatingDoubleToInt32(double(scaleY) * params_.mapHeight + 0.99);
  }
  void afterDraw(int32_t) override {
    if (!map_ || !renderer) return;
    const GlApi& gl = renderer->gl();
    gl.activeTexture(kGlTexture0 + 2);
    gl.bindTexture(kGlTexture2D, 0);
    gl.activeTexture(kGlTexture0);
    map_ = 0;
  }

 private:
  SRECT image_{0, 0, 0, 0};
  float mx_ = 0, my_ = 0;
  GLuint map_ = 0;
};

// ---- the shadow family ----

// The shadow family computes what the software filter computes, step for
// step: the object is copied aside; its alpha (its complement for inner
// drop shadows and glows) goes into a frame as large as the software
// filter's alpha buffer, the rest of the frame transparent (covered for
// those inner kinds); the quality's box passes run over the frame, rows
// then columns; then each output pixel reads the frame's 2 x 2 block behind
// the offset (and the one ahead of it for two-sided kinds), blends it by
// the offset's fraction in 1/256 with integer weights, turns the value into
// a colour (strength and colour, or the gradient's table) and composites it
// with the object as the kind says, in the software filter's integer
// arithmetic; the result lands 1:1.
class ShadowProgram final : public GpuFilterProgram {
 public:
  using GpuFilterProgram::GpuFilterProgram;
  int32_t type() const { return params_.type; }
  bool gradient() const { return type() == 4 || type() == 7; }
  // Drop shadows and glows (the others are bevels and the gradient kinds).
  bool simple() const { return type() == 0 || type() == 2; }
  bool inverted() const { return params_.inner && simple(); }
  uint32_t variant() const {
    uint32_t v = uint32_t(type()) << 16;
    if (params_.objectShown) v |= 1u << 24;
    if (params_.knockout) v |= 1u << 25;
    if (params_.inner) v |= 1u << 26;
    if (params_.twoSided) v |= 1u << 27;
    if (params_.full) v |= 1u << 28;
    return v;
  }
  int32_t passCount(const SRECT& rect, const FloatRect& dest) override {
    sourceW_ = dest.x1 - dest.x0, sourceH_ = dest.y1 - dest.y0;
    w_ = rect.xmax - rect.xmin, h_ = rect.ymax - rect.ymin;
    if (w_ <= 0 || h_ <= 0) return passes_ = 0;
    const double bx = (params_.blurX - 1) * double(scaleX) + 1, by = (params_.blurY - 1) * double(scaleY) + 1;
    const double bx1 = std::max(bx, 1.0), by1 = std::max(by, 1.0);
    const int32_t q = boundedBlurPasses(params_.quality, bx1, by1, SRECT{0, w_, 0, h_});
    const int32_t mX = shadowMargin(bx1, q), mY = shadowMargin(by1, q);
    offset_ = shadowOffset(params_.angle, params_.distance, scaleX, scaleY);
    // The output rectangle, in the input's pixels, as the software filter
    // grows it; and the region its composite reads.
    const int64_t dx = offset_.dx, dy = offset_.dy;
    int64_t e[4];
    if (!params_.twoSided) {
      e[0] = std::min<int64_t>(0, dx - mX), e[1] = w_ + std::max<int64_t>(0, dx + mX);
      e[2] = std::min<int64_t>(0, dy - mY), e[3] = h_ + std::max<int64_t>(0, dy + mY);
    } else {
      const int64_t gx = int64_t(mX) + std::abs(dx), gy = int64_t(mY) + std::abs(dy);
      e[0] = -gx, e[1] = w_ + gx, e[2] = -gy, e[3] = h_ + gy;
    }
    for (int64_t& v : e)
      if (v < -kMaxReach || v > kMaxReach) return passes_ = 0;  // the software filter draws nothing either
    if (params_.inner) e[0] = std::max<int64_t>(e[0], 0), e[1] = std::min<int64_t>(e[1], w_),
                       e[2] = std::max<int64_t>(e[2], 0), e[3] = std::min<int64_t>(e[3], h_);
    out_ = {int32_t(e[0]), int32_t(e[1]), int32_t(e[2]), int32_t(e[3])};
    if (out_.xmax <= out_.xmin || out_.ymax <= out_.ymin) return passes_ = 0;
    SRECT region = out_;
    if (params_.twoSided) {
      region = {int32_t(e[0] - std::abs(dx)), int32_t(e[1] + std::abs(dx)), int32_t(e[2] - std::abs(dy)),
                int32_t(e[3] + std::abs(dy))};
    } else {
      region = {int32_t(e[0] - dx), int32_t(e[1] - dx), int32_t(e[2] - dy), int32_t(e[3] - dy)};
    }
    const bool blurs = (bx > 1.00001 || by > 1.00001) && params_.quality >= 1;
    frame_ = shadowFrame(region, mX, mY, blurs, q, by1);
    // Frames past the texture limit fail the chain (the renderer's own
    // check); their sizes stay in range for the arithmetic here.
    frameW_ = int32_t(std::min<int64_t>(frame_.width, 1 << 20));
    frameH_ = int32_t(std::min<int64_t>(frame_.height, 1 << 20));
    boxX_ = blurs && BoxBlurParams::compute(frameW_, bx1, px_) ? q : 0;
    boxY_ = blurs && BoxBlurParams::compute(frameH_, by1, py_) ? q : 0;
    return passes_ = 4 + boxX_ + boxY_;
  }
  void setupPass(int32_t index, const SRECT& rect, FilterPass& pass) override {
    const float w = float(w_), h = float(h_);
    if (index == 0) {
      // The object, kept in the auxiliary texture for the composite.
      pass.kind = 0x10b;
      pass.srcRect = floatRect(rect);
      pass.dstRect = {0, 0, w, h};
      pass.outRect = {0, w_, 0, h_};
      pass.flags |= kPassIntoAux;
    } else if (index == 1) {
      // Its alpha in the frame, the object lying wholly inside it.
      pass.kind = 0x10c | (inverted() ? 1u << 16 : 0u);
      const float x0 = float(-frame_.originX), y0 = float(-frame_.originY);
      pass.srcRect = floatRect(rect);
      pass.dstRect = {x0, y0, x0 + w, y0 + h};
      pass.outRect = {0, frameW_, 0, frameH_};
      pass.flags |= kPassClear | kPassScissoredClear;
      pass.innerRect = ordered(x0, x0 + w, y0, y0 + h);
      pass.clearRect = pass.outRect;
      std::fill(pass.clearColor, pass.clearColor + 4, inverted() ? 1.0f : 0.0f);
    } else if (index <= 1 + boxX_ + boxY_) {
      const bool vertical = index > 1 + boxX_;
      const int32_t x0 = int32_t(-frame_.originX), y0 = int32_t(-frame_.originY);
      const SRECT object{x0, x0 + w_, y0, y0 + h_};
      boxPass(boxPassSupport(object, frameW_, frameH_, vertical ? boxX_ : index - 1, px_.c,
                             vertical ? index - 1 - boxX_ : 0, py_.c),
              frameW_, frameH_, inverted() ? 1.0f : 0.0f, vertical, pass);
    } else if (index == passes_ - 2) {
      // The composite: the object (unit 0) and the frame (unit 1), both
      // read at texel centres; the pass's pixels are the output's.
      pass.kind = 0x10f | variant();
      pass.flags |= kPassTwoTextures;
      pass.auxRect = floatRect(out_);
      const float fx = float(frame_.originX), fy = float(frame_.originY);
      pass.srcRect = {float(out_.xmin) - fx, float(out_.ymin) - fy, float(out_.xmax) - fx, float(out_.ymax) - fy};
      const float ow = float(out_.xmax - out_.xmin), oh = float(out_.ymax - out_.ymin);
      pass.dstRect = {0, 0, ow, oh};
      pass.outRect = {0, out_.xmax - out_.xmin, 0, out_.ymax - out_.ymin};
    } else {
      landingPass(rect, sourceW_ / w, sourceH_ / h, float(-out_.xmin), float(-out_.ymin), pass);
    }
  }
  void emitFragment(int32_t index, ProgramSource& s) override {
    if (index == 1) {
      s.fragmentCode += inverted() ? "cur_color = vec4(1.0 - cur_color.a);\n" : "cur_color = vec4(cur_color.a);\n";
      return;
    }
    if (index >= 2 && index <= 1 + boxX_ + boxY_) return emitBoxPass(index > 1 + boxX_, s);
    if (index != passes_ - 2) return;
    useHighPrecision(s);
    // u_sizes: the object's texture size, the frame's texture size;
    // u_frame: the frame's size and where it starts against the object;
    // u_shift: the whole-pixel offset and the object's size; u_blend: the
    // fraction's weights of a block's four pixels (A: the block's far
    // corner for the block behind). Colours are premultiplied bytes.
    s.fragmentDeclarations +=
        "uniform vec4 u_sizes;\nuniform vec4 u_frame;\nuniform vec4 u_shift;\nuniform vec4 u_blend;\n"
        "uniform float u_strength;\n"
        "float frameAt(vec2 p) { return floor(texture2D(u_texture1, (p + 0.5) / u_sizes.zw).r * 255.0 + 0.5); }\n"
        "vec4 objectAt(vec2 p) { return floor(texture2D(u_texture0, (p + 0.5) / u_sizes.xy) * 255.0 + 0.5); }\n"
        "bool inFrame(vec2 b) { return b.x >= 0.0 && b.y >= 0.0 && b.x + 1.0 < u_frame.x && b.y + 1.0 < u_frame.y; }\n"
        // Each channel times f / 255, rounded as the software rounds.
        "vec4 mulChannels(vec4 c, float f) {\n"
        "  if (f == 0.0) return vec4(0.0);\n  if (f == 255.0) return c;\n"
        "  vec4 d = c * f;\n  return floor((d + floor((d + 127.0) / 256.0) + 128.0) / 256.0);\n}\n"
        "vec4 shadowOver(vec4 x, vec4 y) { return x + floor(y * (256.0 - x.a) / 256.0); }\n";
    s.fragmentCode +=
        "vec2 at = floor(v_texCoord0 * u_sizes.xy);\n"
        "vec2 b = at - u_shift.xy - 1.0 - u_frame.zw;\n"
        "float v = 0.0;\n"
        "if (inFrame(b)) {\n"
        "  float b0 = frameAt(b), b1 = frameAt(b + vec2(1.0, 0.0));\n"
        "  float b2 = frameAt(b + vec2(0.0, 1.0)), b3 = frameAt(b + vec2(1.0, 1.0));\n"
        "  v = (b0 == b1 && b1 == b2 && b2 == b3) ? b0\n"
        "      : floor((u_blend.w * b0 + u_blend.z * b1 + u_blend.y * b2 + u_blend.x * b3) / 256.0);\n"
        "}\n";
    if (params_.twoSided)
      s.fragmentCode +=
          "vec2 ahead = at + u_shift.xy - u_frame.zw;\n"
          "float plus = 0.0;\n"
          "if (inFrame(ahead)) {\n"
          "  plus = floor((u_blend.x * frameAt(ahead) + u_blend.y * frameAt(ahead + vec2(1.0, 0.0)) +\n"
          "                u_blend.z * frameAt(ahead + vec2(0.0, 1.0)) + u_blend.w * frameAt(ahead + vec2(1.0, 1.0))) / 256.0);\n"
          "}\n"
          "v = plus - v;\n";
    if (gradient()) {
      s.fragmentDeclarations += "uniform sampler2D u_ramp;\n";
      s.samplers.emplace_back(2, "u_ramp");
      s.fragmentCode += "float index = floor(v * u_strength / 256.0);\n";
      if (type() == 7) s.fragmentCode += "index = floor((index + 256.0) / 2.0);\n";
      s.fragmentCode +=
          "index = clamp(index, 0.0, 255.0);\n"
          "vec4 shade = floor(texture2D(u_ramp, vec2((index + 0.5) / 256.0, 0.5)) * 255.0 + 0.5);\n";
    } else {
      s.fragmentDeclarations += "uniform vec4 u_color0;\nuniform vec4 u_color1;\n";
      s.fragmentCode +=
          "float product = abs(v) * u_strength;\n"
          "float strength = product < 65536.0 ? max(floor(product / 256.0), 0.0) : 255.0;\n"
          "vec4 shade = mulChannels(v >= 0.0 ? u_color0 : u_color1, strength);\n";
    }
    s.fragmentCode +=
        "bool inside = at.x >= 0.0 && at.y >= 0.0 && at.x < u_shift.z && at.y < u_shift.w;\n"
        "vec4 object = inside ? objectAt(at) : vec4(0.0);\n"
        "vec4 result = shade;\n";
    const bool knockout = params_.knockout, shown = params_.objectShown, full = params_.full;
    if (params_.inner) {
      s.fragmentCode += "if (!inside) result = vec4(0.0);\n";
      if (!shown || knockout) {
        s.fragmentCode += "else result = mulChannels(shade, object.a);\n";
      } else {
        // Over the object's straight colour, then premultiplied again.
        s.fragmentCode +=
            "else if (object.a == 255.0) result = shadowOver(shade, object);\n"
            "else {\n"
            "  vec3 straight = object.rgb;\n"
            "  if (object != vec4(0.0)) {\n"
            "    float r = object.a == 0.0 ? 0.0 : floor(65280.0 / object.a);\n"
            "    straight = min(floor((object.rgb * r + 127.0) / 256.0), 255.0);\n"
            "  }\n"
            "  result = mulChannels(shadowOver(shade, vec4(straight, 255.0)), object.a);\n"
            "}\n";
      }
    } else if (knockout) {
      if (simple() || !full) s.fragmentCode += "if (inside) result = mulChannels(shade, 255.0 - object.a);\n";
    } else if (!simple() && full) {
      if (shown) s.fragmentCode += "if (inside) result = shadowOver(shade, object);\n";
    } else if (shown) {
      // The object over the shadow, as the software filter copies it back.
      s.fragmentCode +=
          "if (object.a == 255.0) result = object;\n"
          "else if (object.a != 0.0) result = mod(object + floor(result * (256.0 - object.a) / 256.0), 256.0);\n";
    }
    s.fragmentCode += "cur_color = result / 255.0;\n";
  }
  void setUniforms(int32_t index, const FilterPass&, glsl::GLProgram& p, const float* texel) override {
    if (index >= 2 && index <= 1 + boxX_ + boxY_) {
      const bool vertical = index > 1 + boxX_;
      return setBoxPassUniforms(p, vertical ? py_ : px_, vertical, vertical ? frameH_ : frameW_, texel);
    }
    if (index != passes_ - 2) return;
    auto inverse = [](float t) { return t > 0 ? 1 / t : 1.0f; };
    const float sizes[4] = {inverse(texel[0]), inverse(texel[1]), inverse(texel[2]), inverse(texel[3])};
    p.setUniform4fv("u_sizes", sizes, 1);
    const float frame[4] = {float(frameW_), float(frameH_), float(frame_.originX), float(frame_.originY)};
    p.setUniform4fv("u_frame", frame, 1);
    const float shift[4] = {float(offset_.dx), float(offset_.dy), float(w_), float(h_)};
    p.setUniform4fv("u_shift", shift, 1);
    const int32_t fx = offset_.fx, fy = offset_.fy;
    const int32_t wA = ((256 - fx) * (256 - fy)) >> 8, wB = (fx * (256 - fy)) >> 8, wC = ((256 - fx) * fy) >> 8;
    const float blend[4] = {float(wA), float(wB), float(wC), float(256 - wA - wB - wC)};
    p.setUniform4fv("u_blend", blend, 1);
    // Past 2^20 every value but 0 saturates; below it the products stay
    // exact in single precision where the result does not saturate.
    p.setUniform1f("u_strength", float(std::clamp(params_.strength, -(1 << 20), 1 << 20)));
    if (!gradient()) {
      setPremultiplied(p, "u_color0", params_.color);
      setPremultiplied(p, "u_color1", params_.secondColor);
      return;
    }
    uint32_t table[256];
    shadowGradientTable(params_.stopCount, params_.colors, params_.ratios, table);
    auto bytes = std::make_shared<std::vector<uint8_t>>(256 * 4);
    for (int i = 0; i < 256; ++i) {
      uint8_t* o = bytes->data() + 4 * i;
      o[0] = uint8_t(table[i] >> 16), o[1] = uint8_t(table[i] >> 8), o[2] = uint8_t(table[i]), o[3] = uint8_t(table[i] >> 24);
    }
    if (!renderer) return;
    // Kept as the displacement maps are: the same table goes up once.
    ramp_ = renderer->keptFilterMap(bytes, 256, 1, 256, 1);
    if (!ramp_) ramp_ = renderer->keepFilterMap(bytes, 256, 1, 256, 1, bytes->data());
    const GlApi& gl = renderer->gl();
    gl.activeTexture(kGlTexture0 + 2);
    gl.bindTexture(kGlTexture2D, ramp_);
    gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
    gl.activeTexture(kGlTexture0);
  }
  void afterDraw(int32_t index) override {
    if (index != passes_ - 2 || !ramp_ || !renderer) return;
    const GlApi& gl = renderer->gl();
    gl.activeTexture(kGlTexture0 + 2);
    gl.bindTexture(kGlTexture2D, 0);
    gl.activeTexture(kGlTexture0);
    ramp_ = 0;
  }

 private:
  // Outputs reaching farther than this from the object fail as the
  // software filter's rectangle arithmetic does.
  static constexpr int64_t kMaxReach = int64_t(1) << 30;
  // Bytes 0..255, R G B A.
  static void setPremultiplied(glsl::GLProgram& p, glsl::UniformName name, uint32_t argb) {
    const uint32_t c = multiplyColorChannels(argb | 0xFF000000u, argb >> 24);
    const float v[4] = {float((c >> 16) & 255), float((c >> 8) & 255), float(c & 255), float(c >> 24)};
    p.setUniform4fv(name, v, 1);
  }

  int32_t passes_ = 0, w_ = 0, h_ = 0, frameW_ = 0, frameH_ = 0, boxX_ = 0, boxY_ = 0;
  float sourceW_ = 0, sourceH_ = 0;
  ShadowOffset offset_;
  SRECT out_{0, 0, 0, 0};
  ShadowFrame frame_;
  BoxBlurParams px_, py_;
  GLuint ramp_ = 0;
};

}  // namespace

std::unique_ptr<GpuFilterProgram> createFilterProgram(const GpuFilterParams& params) {
  switch (params.type) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 7:
      return std::make_unique<ShadowProgram>(params);
    case 1:
      return std::make_unique<BlurProgram>(params);
    case 5:
      return std::make_unique<ConvolutionProgram>(params);
    case 6:
      return std::make_unique<ColorMatrixProgram>(params);
    case 8:
      return std::make_unique<DisplacementMapProgram>(params);
    default:
      return nullptr;
  }
}

FilterPlan planFilter(GpuFilterProgram& program, const SRECT& rect, const FloatRect& dest, float scaleX,
                      float scaleY) {
  program.scaleX = scaleX, program.scaleY = scaleY;
  FilterPlan plan;
  const int32_t n = std::clamp(program.passCount(rect, dest), 0, 64);
  FilterPass pass;
  SRECT r = rect;
  for (int32_t i = 0; i < n; ++i) {
    pass.flags = 0;
    pass.filtering = 0;
    std::fill(pass.clearColor, pass.clearColor + 4, 0.0f);
    program.setupPass(i, r, pass);
    plan.passes.push_back(pass);
    r = pass.outRect;
  }
  const float x = dest.x0 + pass.offset[0], y = dest.y0 + pass.offset[1];
  if (n > 0) {
    const FloatRect& d = pass.dstRect;
    plan.landing = {d.x0 + x, d.y0 + y, d.x1 + x, d.y1 + y};
    plan.output = r;
  } else {
    plan.landing = {x, y, x, y};
  }
  return plan;
}

ShaderKey filterPassKey(const FilterPass& pass, bool colorTransform, uint64_t owner) {
  ShaderKey key;
  key.family = kFamilyFilterPass;
  key.flags = pass.kind;
  key.owner = owner;
  key.extra = {(colorTransform ? 1u : 0u) | uint32_t(pass.flags) << 24};
  return key;
}

ProgramSource filterPassSource(GpuFilterProgram& program, int32_t index, const FilterPass& pass,
                               bool colorTransform) {
  ProgramSource s;
  // Vertex sums at high precision (every vertex stage has it): a pass's
  // quad and texture places run to thousands of pixels (a far shadow's
  // frame), which half precision, as some drivers take medium (Mesa's
  // llvmpipe), holds only to a pixel or two.
  s.vertexDeclarations =
      "precision highp float;\nattribute vec2 a_position;\nuniform vec4 u_viewTransform;\nuniform mat4 "
      "u_modelMatrix;\n";
  s.attributes.emplace_back(0, "a_position");
  s.fragmentDeclarations = "precision mediump float;\n";
  if (!(pass.flags & kPassTwoTextures)) {
    s.vertexDeclarations += "varying vec2 v_texCoord;\nuniform mat4 u_textureMatrix1;\n";
    s.vertexCode =
        "vec4 object_pos = vec4(a_position,0.0,1.0);\n"
        "v_texCoord = (u_textureMatrix1 * vec4(a_position,0.0,1.0) ).xy;\n"
        "vec4 world_pos = u_modelMatrix * object_pos;\n"
        "gl_Position = vec4(vec3(u_viewTransform.xy * world_pos.xy + u_viewTransform.zw,world_pos.z),1.0);\n";
    s.fragmentDeclarations += "varying vec2 v_texCoord;\nuniform sampler2D u_texture;\n";
    s.samplers.emplace_back(0, "u_texture");
    s.fragmentCode = "vec4 cur_color = texture2D(u_texture, v_texCoord );\n";
  } else {
    s.vertexDeclarations +=
        "varying vec2 v_texCoord0;\nvarying vec2 v_texCoord1;\nuniform mat4 u_textureMatrix0;\nuniform mat4 "
        "u_textureMatrix1;\n";
    s.vertexCode =
        "vec4 object_pos = vec4(a_position,0.0,1.0);\n"
        "v_texCoord0 = (u_textureMatrix0 * vec4(a_position,0.0,1.0) ).xy;\n"
        "v_texCoord1 = (u_textureMatrix1 * vec4(a_position,0.0,1.0) ).xy;\n"
        "vec4 world_pos = u_modelMatrix * object_pos;\n"
        "gl_Position = vec4(vec3(u_viewTransform.xy * world_pos.xy + u_viewTransform.zw,world_pos.z),1.0);\n";
    s.fragmentDeclarations +=
        "varying vec2 v_texCoord0;\nvarying vec2 v_texCoord1;\nuniform sampler2D u_texture0;\nuniform sampler2D "
        "u_texture1;\n";
    s.samplers.emplace_back(0, "u_texture0");
    s.samplers.emplace_back(1, "u_texture1");
    s.fragmentCode = "vec4 cur_color = texture2D(u_texture0, v_texCoord0 );\n";
  }
  program.emitFragment(index, s);
  if (colorTransform) addColorTransform(s, kKeyColorTransform);
  s.fragmentCode += "gl_FragColor = cur_color;\n";
  return s;
}

}  // namespace tq::gles
