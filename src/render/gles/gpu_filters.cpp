#include "render/gles/gpu_filters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bitmap/image/pixel_utils.h"
#include "platform/numeric/double_to_int.h"
#include "render/gles/gl_renderer.h"
#include "render/raster/box_blur_params.h"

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

// A transparent frame of 16 pixels around the result, cleared with it, so
// the taps that follow read nothing but it past the image.
void marginOf16(float w, float h, FilterPass& pass) {
  pass.dstRect = {16, 16, w + 16, h + 16};
  pass.outRect = {0, roundInt(w) + 32, 0, roundInt(h) + 32};
  pass.flags |= kPassClear | kPassScissoredClear;
  pass.innerRect = ordered(16, std::trunc(w + 16), 16, std::trunc(h + 16));
  pass.clearRect = ordered(0, float(pass.outRect.xmax), 0, float(pass.outRect.ymax));
}

// The tap shader: weight[0] for the centre, then pairs sharing one linear
// lookup each side.
void emitBlurTaps(int32_t n, ProgramSource& s) {
  if (n < 3) return;
  const int h = n / 2;
  s.fragmentDeclarations += format("uniform float weight[%d];\n", h + 1);
  s.vertexDeclarations += format("uniform vec2 offset[%d];\n", h);
  for (int i = 0; i <= n - 2; ++i) {
    s.fragmentDeclarations += format("varying vec2 v_tapCoord%d;\n", i);
    s.vertexDeclarations += format("varying vec2 v_tapCoord%d;\n", i);
  }
  s.fragmentCode += "cur_color *= weight[0];\n";
  for (int k = 0; k < h; ++k) {
    s.fragmentCode += format(
        "  cur_color += (texture2D(u_texture, v_tapCoord%d)+\n\t\t\t\t   texture2D(u_texture, v_tapCoord%d))*weight[%d];\n",
        2 * k, 2 * k + 1, k + 1);
    s.vertexCode += format("  v_tapCoord%d = v_texCoord + offset[%d];\n", 2 * k, k);
    s.vertexCode += format("  v_tapCoord%d = v_texCoord - offset[%d];\n", 2 * k + 1, k);
  }
}

void setBlurTapUniforms(glsl::GLProgram& p, int32_t n, float r, float s, bool box, bool horizontal, float texel) {
  if (n < 3) return;
  n = std::min(n, 9);
  float t[9] = {}, weights[5] = {}, offsets[4] = {};
  filterblur::tapWeights(n, r, s, box, t);
  filterblur::pairTaps(n, t, weights, offsets);
  float pairs[8] = {};
  for (int k = 0; k < n / 2; ++k) pairs[2 * k + (horizontal ? 0 : 1)] = offsets[k] * texel;
  p.setUniform1fv("weight", weights, n / 2 + 1);
  p.setUniform2fv("offset", pairs, n / 2);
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

// What the blur and the shadow family share: the radius, the halvings and
// the taps of one application.
class BlurringProgram : public GpuFilterProgram {
 public:
  using GpuFilterProgram::GpuFilterProgram;

 protected:
  void measure(const SRECT& rect) {
    rx_ = filterblur::radius(params_.blurX, scaleX, params_.quality);
    ry_ = filterblur::radius(params_.blurY, scaleY, params_.quality);
    nx_ = filterblur::halvings(float(rect.xmax - rect.xmin), rx_, sx2_);
    ny_ = filterblur::halvings(float(rect.ymax - rect.ymin), ry_, sy2_);
    tapsX_ = filterblur::tapCount(rx_ / sx2_);
    tapsY_ = filterblur::tapCount(ry_ / sy2_);
  }
  // A halving pass: the sides still to halve become half as long; the
  // last one gets the margin of 16 (and the clear colour given).
  void halvingPass(const SRECT& rect, FilterPass& pass, uint32_t kind, const float* clear) {
    pass.kind = kind;
    pass.filtering = 1;
    pass.srcRect = floatRect(rect);
    float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
    if (nx_ > 0) w = std::ceil(w * 0.5f), --nx_;
    if (ny_ > 0) h = std::ceil(h * 0.5f), --ny_;
    pass.dstRect = {0, 0, w, h};
    pass.outRect = {0, roundInt(w), 0, roundInt(h)};
    if (nx_ == 0 && ny_ == 0) {
      marginOf16(w, h, pass);
      if (clear) std::copy(clear, clear + 4, pass.clearColor);
    }
  }
  bool box() const { return params_.quality == 1; }

  float rx_ = 0, ry_ = 0, sx2_ = 1, sy2_ = 1;
  int32_t nx_ = 0, ny_ = 0, tapsX_ = 0, tapsY_ = 0, passes_ = 0;
  float sourceW_ = 0, sourceH_ = 0;
};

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
    frameW_ = w + 2 * mx_, frameH_ = h + 2 * my_;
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
      pass.dstRect = {float(mx_), float(my_), float(mx_) + w, float(my_) + h};
      pass.outRect = {0, frameW_, 0, frameH_};
      pass.flags |= kPassClear | kPassScissoredClear;
      pass.innerRect = ordered(float(mx_), float(mx_) + w, float(my_), float(my_) + h);
      pass.clearRect = pass.outRect;
    } else if (index <= boxX_ + boxY_) {
      pass.kind = 0x109 | (index > boxX_ ? 1u << 16 : 0u);
      pass.srcRect = floatRect(rect);
      pass.dstRect = {0, 0, fw, fh};
      pass.outRect = {0, frameW_, 0, frameH_};
    } else {
      // The frame lands where the software filter's output lies: the
      // input's place grown by the margins (at the place's own size).
      pass.kind = 0x108;
      const float iw = fw - float(2 * mx_), ih = fh - float(2 * my_);
      const float kx = iw > 0 ? sourceW_ / iw : 1, ky = ih > 0 ? sourceH_ / ih : 1;
      // Drawn 1:1 each pixel is its own texel; scaled, lookups blend.
      pass.filtering = kx == 1 && ky == 1 ? 0 : 1;
      pass.srcRect = floatRect(rect);
      pass.dstRect = {0, 0, fw * kx, fh * ky};
      pass.outRect = {0, roundInt(fw * kx), 0, roundInt(fh * ky)};
      pass.offset[0] = -float(mx_) * kx, pass.offset[1] = -float(my_) * ky;
    }
  }
  void emitFragment(int32_t index, ProgramSource& s) override {
    if (passes_ == 0 || index == 0 || index > boxX_ + boxY_) return;
    // Sums reach 255 x 253: past half floats.
    const std::string medium = "precision mediump float;\n";
    if (s.fragmentDeclarations.compare(0, medium.size(), medium) == 0)
      s.fragmentDeclarations.replace(
          0, medium.size(),
          "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n");
    // u_box: the full taps' weight, the edge taps' weight, the full taps
    // each side, the total weight; u_frame: the frame's length on the
    // axis, the texture's size.
    s.fragmentDeclarations += "uniform vec4 u_box;\nuniform vec3 u_frame;\nuniform vec2 u_step;\n";
    const bool vertical = index > boxX_;
    s.fragmentCode += vertical ? "float at = floor(v_texCoord.y * u_frame.z);\n"
                                 "vec2 base = vec2((floor(v_texCoord.x * u_frame.y) + 0.5) / u_frame.y, 0.0);\n"
                               : "float at = floor(v_texCoord.x * u_frame.y);\n"
                                 "vec2 base = vec2(0.0, (floor(v_texCoord.y * u_frame.z) + 0.5) / u_frame.z);\n";
    s.fragmentCode +=
        "vec4 sum = vec4(0.0);\n"
        "for (int i = 0; i <= 256; ++i) {\n"
        "  float k = float(i) - u_box.z - 1.0;\n"
        "  if (k > u_box.z + 1.0) break;\n"
        "  float p = clamp(at + k, 0.0, u_frame.x - 1.0) + 0.5;\n"
        "  float weight = abs(k) > u_box.z ? u_box.y : u_box.x;\n"
        "  sum += weight * floor(texture2D(u_texture, base + u_step * p) * 255.0 + 0.5);\n"
        "}\n"
        // The software filter divides down (floor of sum / weight): the
        // quotient of sum + 1/2 lies strictly inside the right unit.
        "cur_color = sum.a == 0.0 ? vec4(0.0) : floor((sum + 0.5) / u_box.w) / 255.0;\n";
  }
  void setUniforms(int32_t index, const FilterPass&, glsl::GLProgram& p, const float* texel) override {
    if (passes_ == 0 || index == 0 || index > boxX_ + boxY_) return;
    const bool vertical = index > boxX_;
    const BoxBlurParams& b = vertical ? py_ : px_;
    const float W = texel[2] > 0 ? 1 / texel[2] : 1, H = texel[3] > 0 ? 1 / texel[3] : 1;
    const float box[4] = {float(b.a), float(b.d), float(b.c), float(b.g)};
    p.setUniform4fv("u_box", box, 1);
    p.setUniform3f("u_frame", float(vertical ? frameH_ : frameW_), W, H);
    p.setUniform2f("u_step", vertical ? 0 : texel[2], vertical ? texel[3] : 0);
  }

 private:
  int32_t passes_ = 0, mx_ = 0, my_ = 0, frameW_ = 0, frameH_ = 0, boxX_ = 0, boxY_ = 0;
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

class ShadowProgram final : public BlurringProgram {
 public:
  using BlurringProgram::BlurringProgram;
  int32_t type() const { return params_.type; }
  bool gradient() const { return type() == 4 || type() == 7; }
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
    // The offset to 1/256 of a pixel, as the software filter places the
    // shadow: the composite's linear lookups read between texels by its
    // fraction. The margins take the whole pixels it reaches into.
    const double angle = std::isnan(params_.angle) ? 0.0 : double(params_.angle);
    const double distance = std::isnan(params_.distance) ? 0.0 : double(params_.distance);
    auto in256ths = [](double v) {
      return float(std::nearbyint(std::clamp(v, -1048576.0, 1048576.0) * 256) / 256);
    };
    dx_ = in256ths(std::cos(angle) * double(scaleX) * distance);
    dy_ = in256ths(std::sin(angle) * double(scaleY) * distance);
    sourceW_ = dest.x1 - dest.x0, sourceH_ = dest.y1 - dest.y0;
    if (rect.xmax <= rect.xmin || rect.ymax <= rect.ymin) return passes_ = 0;
    measure(rect);
    passes_ = std::max(nx_, ny_) + 5;
    const float ex = std::ceil(rx_), ey = std::ceil(ry_);
    if (params_.twoSided) {
      left_ = right_ = ex + std::ceil(std::abs(dx_));
      top_ = bottom_ = ey + std::ceil(std::abs(dy_));
    } else {
      left_ = std::max(0.0f, ex - std::floor(dx_));
      top_ = std::max(0.0f, ey - std::floor(dy_));
      right_ = std::max(0.0f, ex + std::ceil(dx_));
      bottom_ = std::max(0.0f, ey + std::ceil(dy_));
    }
    return passes_;
  }
  void setupPass(int32_t index, const SRECT& rect, FilterPass& pass) override {
    const int32_t d = passes_ - index;
    const float w = float(rect.xmax - rect.xmin), h = float(rect.ymax - rect.ymin);
    // Inner shadows count the area outside the object as covered.
    const bool white = params_.inner && type() != 4;
    const float clear[4] = {white ? 1.0f : 0.0f, white ? 1.0f : 0.0f, white ? 1.0f : 0.0f, white ? 1.0f : 0.0f};
    if (index == 0) {
      // The object, with a transparent border of 1, into the auxiliary
      // texture, its margins cleared. The composite reads it over the
      // shadow's reach on every side: the object lies that reach in, so
      // no read falls before the texture's start (a shadow cast up or to
      // the left read past it what other passes had left).
      pass.kind = 0x10b | variant();
      pass.srcRect = floatRect(rect);
      const float x0 = 1 + left_, y0 = 1 + top_;
      pass.dstRect = {x0, y0, x0 + w, y0 + h};
      object_ = {roundInt(x0), roundInt(x0 + w), roundInt(y0), roundInt(y0 + h)};
      pass.outRect = ordered(0, x0 + w + 1 + right_, 0, y0 + h + 1 + bottom_);
      pass.flags |= kPassClear | kPassScissoredClear | kPassIntoAux;
      pass.innerRect = ordered(x0, x0 + w, y0, y0 + h);
      pass.clearRect = pass.outRect;
    } else if (index == 1) {
      // Its alpha (or the alpha's complement for inner shadows).
      pass.kind = 0x10c | variant();
      pass.srcRect = floatRect(object_);
      const float W = float(object_.xmax - object_.xmin), H = float(object_.ymax - object_.ymin);
      pass.dstRect = {0, 0, W, H};
      pass.outRect = {0, roundInt(W), 0, roundInt(H)};
      if (nx_ == 0 && ny_ == 0) {
        marginOf16(W, H, pass);
        pass.clearRect.xmin -= int32_t(left_ / sx2_), pass.clearRect.xmax += int32_t(right_ / sx2_);
        pass.clearRect.ymin -= int32_t(top_ / sy2_), pass.clearRect.ymax += int32_t(bottom_ / sy2_);
        std::copy(clear, clear + 4, pass.clearColor);
      }
    } else if (d > 3) {
      halvingPass(rect, pass, 0x10d | variant(), clear);
    } else if (d == 3 || d == 2) {
      pass.kind = 0x10e | variant() | uint32_t(d == 3 ? tapsX_ : tapsY_) << 28;
      pass.filtering = 1;
      std::copy(clear, clear + 4, pass.clearColor);
      FloatRect r = floatRect(rect);
      if (d == 3) r.x0 += 8, r.y0 += 8, r.x1 -= 8, r.y1 -= 8;
      pass.srcRect = pass.dstRect = r;
      pass.outRect = {roundInt(r.x0), roundInt(r.x1), roundInt(r.y0), roundInt(r.y1)};
      pass.flags |= kPassClear | kPassScissoredClear;
      pass.innerRect = ordered(std::ceil(r.x0), std::floor(r.x1), std::ceil(r.y0), std::floor(r.y1));
      pass.clearRect = pass.outRect;
      if (d == 3) pass.clearRect.xmin -= 8, pass.clearRect.xmax += 8, pass.clearRect.ymin -= 8, pass.clearRect.ymax += 8;
    } else {
      // The composite: the shadow (unit 1) and the object copy (unit 0).
      pass.kind = 0x10f | variant();
      pass.flags |= kPassTwoTextures;
      pass.filtering = 1;
      pass.auxRect = {float(object_.xmin) - left_, float(object_.ymin) - top_, float(object_.xmax) + right_,
                      float(object_.ymax) + bottom_};
      saved_ = floatRect(rect);
      pass.srcRect = {float(rect.xmin) + 8 - left_ / sx2_, float(rect.ymin) + 8 - top_ / sy2_,
                      float(rect.xmax) - 8 + right_ / sx2_, float(rect.ymax) - 8 + bottom_ / sy2_};
      const float cw = float(object_.xmax - object_.xmin), ch = float(object_.ymax - object_.ymin);
      pass.dstRect = {0, 0, cw + left_ + right_, ch + top_ + bottom_};
      pass.outRect = {0, roundInt(pass.dstRect.x1), 0, roundInt(pass.dstRect.y1)};
      pass.offset[0] = -left_, pass.offset[1] = -top_;
    }
  }
  void emitFragment(int32_t index, ProgramSource& s) override {
    const int32_t d = passes_ - index;
    if (index == 0) return;
    if (index == 1) {
      s.fragmentCode += params_.inner && type() != 4 ? "cur_color.rgba = vec4(1.0-cur_color.a);\n"
                                                       : "cur_color = vec4(cur_color.a);\n";
      return;
    }
    if (d > 3) return;
    if (d == 3 || d == 2) return emitBlurTaps(d == 3 ? tapsX_ : tapsY_, s);
    s.fragmentDeclarations +=
        "uniform float strength;\nuniform vec2 dropShadowOffset;\nuniform vec2 minDropShadowBounds;\n"
        "uniform vec2 maxDropShadowBounds;\n";
    s.fragmentCode +=
        "vec2 clampedPos =  v_texCoord1+dropShadowOffset;\n"
        "clampedPos = clamp(clampedPos,minDropShadowBounds,maxDropShadowBounds);\n";
    if (params_.twoSided) {
      s.fragmentCode +=
          "vec4 dropShadow = texture2D(u_texture1, clampedPos );\nclampedPos =  v_texCoord1-dropShadowOffset;\n"
          "clampedPos = clamp(clampedPos,minDropShadowBounds,maxDropShadowBounds);\n"
          "dropShadow -= texture2D(u_texture1, clampedPos );\ndropShadow *= vec4(strength);\n";
      if (type() == 7) {
        s.fragmentDeclarations += "uniform sampler2D u_ramp;\n";
        s.samplers.emplace_back(2, "u_ramp");
        s.fragmentCode += params_.inner ? "vec2 UV = vec2(( dropShadow.x)*0.5 + 0.5,0.5);\n"
                                        : "vec2 UV = vec2((-dropShadow.x)*0.5 + 0.5,0.5);\n";
        s.fragmentCode += "UV.x = clamp(UV.x,0.0,1.0);\ndropShadow = texture2D(u_ramp,UV);\n";
      } else {
        if (!params_.inner) s.fragmentCode += "dropShadow = -dropShadow;\n";
        s.fragmentDeclarations += "uniform vec4 constColor0;\nuniform vec4 constColor1;\n";
        s.fragmentCode +=
            "if( dropShadow.r > 0.0 )\n\tdropShadow = constColor0*min(1.0,dropShadow.r);\nelse\n"
            "\tdropShadow = constColor1*min(1.0,-dropShadow.r);\n";
      }
    } else {
      s.fragmentCode += "vec4 dropShadow = vec4(min(1.0,texture2D(u_texture1, clampedPos ).r * strength));\n";
      if (type() == 4) {
        s.fragmentDeclarations += "uniform sampler2D u_ramp;\n";
        s.samplers.emplace_back(2, "u_ramp");
        s.fragmentCode += "dropShadow = texture2D(u_ramp,vec2(dropShadow.x,0.5));\n";
      } else {
        s.fragmentDeclarations += "uniform vec4 constColor0;\n";
        s.fragmentCode += "dropShadow *= constColor0;\n";
      }
    }
    const bool g = type() == 3 || type() == 4 || type() == 7;
    const bool knockout = params_.knockout, inner = params_.inner, full = params_.full;
    if (knockout && inner) {
      s.fragmentCode += "cur_color = dropShadow * vec4(cur_color.a);\n";
    } else if (knockout) {
      s.fragmentCode += g && full ? "cur_color = dropShadow;\n" : "cur_color = dropShadow * vec4(1.0-cur_color.a);\n";
    } else if (inner) {
      s.fragmentCode += params_.objectShown
                            ? "cur_color.rgb = cur_color.rgb * vec3(1.0/cur_color.a);\n"
                              "if( cur_color.a == 0.0 ) cur_color.rgb = vec3(0.0);\n"
                              "cur_color.rgb = cur_color.rgb*vec3(1.0-dropShadow.a) + dropShadow.rgb;\n"
                              "cur_color.rgb *= vec3(cur_color.a);\n"
                            : "cur_color = dropShadow * vec4(cur_color.a);\n";
    } else if (g) {
      s.fragmentCode += full ? "cur_color = cur_color*vec4(1.0-dropShadow.a) + dropShadow;\n"
                             : "cur_color = cur_color + dropShadow*vec4(1.0-cur_color.a);\n";
    } else {
      s.fragmentCode += params_.objectShown ? "cur_color = cur_color +dropShadow*vec4(1.0-cur_color.a);\n"
                                            : "cur_color = dropShadow;\n";
    }
  }
  void setUniforms(int32_t index, const FilterPass&, glsl::GLProgram& p, const float* texel) override {
    const int32_t d = passes_ - index;
    if (index < 2 || d > 3) return;
    if (d == 3 && tapsX_) return setBlurTapUniforms(p, tapsX_, rx_, sx2_, box(), true, texel[2]);
    if (d == 2 && tapsY_) return setBlurTapUniforms(p, tapsY_, ry_, sy2_, box(), false, texel[3]);
    if (d != 1) return;
    p.setUniform2f("dropShadowOffset", -(dx_ / sx2_) * texel[2], -(dy_ / sy2_) * texel[3]);
    p.setUniform2f("minDropShadowBounds", saved_.x0 * texel[2], saved_.y0 * texel[3]);
    p.setUniform2f("maxDropShadowBounds", saved_.x1 * texel[2], saved_.y1 * texel[3]);
    if (gradient()) {
      GradientRecord g;
      g.count = params_.stopCount;
      if (g.count == 0) {
        g.count = 1;
        g.ratios[0] = 255;
        g.colors[0] = 0;
      } else {
        std::copy_n(params_.ratios, g.count, g.ratios);
        std::copy_n(params_.colors, g.count, g.colors);
      }
      g.rampKey = gradientRampKey(g);
      ramp_ = renderer ? renderer->ramps().findOrMake(g, nullptr) : nullptr;
      if (ramp_ && ramp_->bind(*renderer, 2, 0, 2)) {
        const GlApi& gl = renderer->gl();
        gl.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlLinear);
        gl.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlLinear);
        gl.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
        gl.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
        gl.activeTexture(kGlTexture0);
      }
    } else {
      setPremultiplied(p, "constColor0", params_.color);
      if (params_.twoSided) setPremultiplied(p, "constColor1", params_.secondColor);
    }
    p.setUniform1f("strength", float(params_.strength) * 0.00390625f);
  }
  void afterDraw(int32_t index) override {
    if (passes_ - index != 1 || !ramp_ || !renderer) return;
    const GlApi& gl = renderer->gl();
    gl.activeTexture(kGlTexture0 + 2);
    gl.bindTexture(kGlTexture2D, 0);
    gl.activeTexture(kGlTexture0);
    ramp_ = nullptr;
  }

 private:
  static void setPremultiplied(glsl::GLProgram& p, glsl::UniformName name, uint32_t argb) {
    const float a = float(argb >> 24) / 255.0f;
    const float c[4] = {float((argb >> 16) & 255) / 255.0f * a, float((argb >> 8) & 255) / 255.0f * a,
                        float(argb & 255) / 255.0f * a, a};
    p.setUniform4fv(name, c, 1);
  }

  float dx_ = 0, dy_ = 0, left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  SRECT object_{0, 0, 0, 0};
  FloatRect saved_;
  GradientRamp* ramp_ = nullptr;
};

}  // namespace

namespace filterblur {

double qualityFactor(int32_t quality) {
  static constexpr double kFactors[11] = {0.0, 1.0, 2.1, 2.7, 3.1, 3.5, 3.8, 4.0, 4.2, 4.4, 4.6};
  if (quality <= 0) return 0;
  return quality <= 10 ? kFactors[quality] : double(quality / 2);
}

float radius(double blur, float scale, int32_t quality) {
  if (quality <= 0) return 0;
  // Any width past 1 blurs, as in software: a width of 2 is a radius of 1,
  // which its three taps spread half a pixel each side.
  const float width = std::max((float(blur) - 1) * scale + 1, 1.0f);
  if (width <= 1.00001f) return 0;
  return float(width * qualityFactor(quality) * 0.5);
}

int32_t halvings(float size, float r, float& scale) {
  scale = 1;
  int32_t count = 0;
  while (r > 4) {
    r *= 0.5f;
    const float half = std::ceil(size * 0.5f);
    if (half < 1) break;
    scale = scale * size / half;
    ++count;
    size = half;
  }
  return count;
}

int32_t tapCount(float remaining) {
  if (!(remaining > 0)) return 0;
  if (remaining <= 2) return 3;
  if (remaining <= 4) return 5;
  if (remaining <= 6) return 7;
  return 9;
}

void tapWeights(int32_t n, float r, float s, bool box, float* t) {
  n = std::clamp(n, 3, 9);
  t[0] = 1;
  if (box) {
    const float c = std::max(r / s - 0.5f, 0.0f);
    for (int i = 1; i < n; ++i) t[i] = c >= float(i) ? 1.0f : c > float(i - 1) ? c - float(i - 1) : 0.0f;
  } else {
    const float sigma = r * 0.33333334f;
    for (int i = 1; i < n; ++i) t[i] = std::exp(-(float(i) * s) * (float(i) * s) / (2 * sigma * sigma));
  }
  float sum = 0;
  for (int i = 1; i < n; ++i) sum += t[i];
  const float k = 1.0f / (1 + 2 * sum);
  for (int i = 0; i < n; ++i) t[i] *= k;
}

void pairTaps(int32_t n, const float* t, float* weights, float* offsets) {
  weights[0] = t[0];
  for (int k = 0; k < n / 2; ++k) {
    weights[k + 1] = t[2 * k + 1] + t[2 * k + 2];
    offsets[k] = weights[k + 1] != 0 ? float(2 * k + 1) + t[2 * k + 2] / weights[k + 1] : 0.0f;
  }
}

}  // namespace filterblur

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
  s.vertexDeclarations =
      "precision mediump float;\nattribute vec2 a_position;\nuniform vec4 u_viewTransform;\nuniform mat4 "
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
