/*
 * Converts a planar YUV picture to RGBA on the GPU by drawing one quad into the caller's texture.
 * convert() checks the picture, picks a program, uploads the three planes as one-byte textures and
 * draws through a framebuffer kept for this purpose. One program computes the colour terms in
 * integers and needs ES 3; the other looks them up in a 256 x 3 texture. Programs, textures and
 * the framebuffer are made on first use and kept until releaseGL() or forgetGL(). The GL context
 * must be current for convert(), which changes viewport, framebuffer binding and other state
 * without restoring it.
 */
#include "render/gles/yuv_conversion.h"

#include <algorithm>
#include <cstring>

#include "shader3d/glsl/gl_program.h"
#include "render/gles/shader_programs.h"
#include "render/gles/texture_formats.h"

namespace tq::gles {

namespace {

constexpr GLenum kGlLuminance = 0x1909, kGlRed = 0x1903, kGlR8 = 0x8229;
constexpr GLenum kGlUnpackSkipRows = 0x0CF3, kGlUnpackSkipPixels = 0x0CF4;

// Every term lies in -512..511 (a luma term reaches 255 at most, a chroma
// term about 230 either way): stored as term + 512 in two bytes.
void packTerm(uint8_t* at, int32_t term) {
  // The bias makes negative terms fit unsigned bytes: -100 becomes 412, stored as 1 and 156, and
  // the shader gets back 1 * 256 + 156 - 512 = -100. The clamp keeps an outlying term from
  // wrapping round.
  const int32_t biased = std::clamp(term + 512, 0, 1023);
  at[0] = uint8_t(biased >> 8);
  at[1] = uint8_t(biased & 255);
}

// The ES 3 program that forms the terms from their integer lines (32-bit
// integers; the lines' values, below 2^24, pass exactly as floats).
ProgramSource linearSource() {
  ProgramSource s;
  s.attributes.emplace_back(0, "a_position");
  // The units must match those convert() binds the planes to: Y on 0, U on 1, V on 2.
  s.samplers = {{0, "s_y"}, {1, "s_u"}, {2, "s_v"}};
  s.vertexDeclarations =
      "#version 300 es\nprecision highp float;\nin vec2 a_position;\nuniform vec4 u_size;\nout vec2 v_pixel;\n";
  s.vertexCode =
      "v_pixel = a_position * u_size.xy;\n"
      "gl_Position = vec4(a_position * 2.0 - 1.0, 0.0, 1.0);\n";
  s.fragmentDeclarations =
      "#version 300 es\nprecision highp float;\nprecision highp int;\n"
      "in vec2 v_pixel;\nout vec4 o_color;\n"
      "uniform sampler2D s_y;\nuniform sampler2D s_u;\nuniform sampler2D s_v;\n"
      "uniform vec4 u_luma;\nuniform vec4 u_scale;\nuniform vec4 u_round;\n"
      "int byteAt(sampler2D s, ivec2 at) { return int(texelFetch(s, at, 0).r * 255.0 + 0.5); }\n";
  // v_pixel is n + 0.5 at a pixel centre, so the cast to ivec2 gives pixel n. Chroma has half the
  // resolution both ways: pixel (5, 3) reads chroma texel (2, 1). The terms are fixed point with
  // 16 fraction bits, and >> on a negative int rounds down, where a division would round towards
  // zero. The two green parts are shifted one by one, as they are separate terms in the lookup
  // variant too.
  s.fragmentCode =
      "ivec2 p = ivec2(v_pixel);\n"
      "ivec2 c = p >> 1;\n"
      "ivec3 lum = ivec3(u_luma.xyz);\n"
      "ivec4 k = ivec4(u_scale), r = ivec4(u_round);\n"
      "int l = (lum.y * (clamp(byteAt(s_y, p), 16, 235) - lum.x) + lum.z) >> 16;\n"
      "int v = clamp(byteAt(s_v, c) - 128, -112, 112), u = clamp(byteAt(s_u, c) - 128, -112, 112);\n"
      "ivec3 rgb = ivec3(l + ((k.x * v + r.x) >> 16), l + ((k.y * v + r.y) >> 16) + ((k.z * u + r.z) >> 16),\n"
      "                  l + ((k.w * u + r.w) >> 16));\n"
      "o_color = vec4(vec3(clamp(rgb, 0, 255)) / 255.0, 1.0);\n";
  return s;
}

// Both variants compute the same sum from the lookup texture on unit 3. They differ in how texels
// are addressed: ES 3 fetches by whole number, ES 2 has to build normalised coordinates.
ProgramSource conversionSource(bool es3) {
  ProgramSource s;
  s.attributes.emplace_back(0, "a_position");
  s.samplers = {{0, "s_y"}, {1, "s_u"}, {2, "s_v"}, {3, "s_terms"}};
  if (es3) {
    // Whole texel addresses: no coordinates to normalise or filter.
    s.vertexDeclarations =
        "#version 300 es\nprecision highp float;\nin vec2 a_position;\nuniform vec4 u_size;\nout vec2 v_pixel;\n";
    s.vertexCode =
        "v_pixel = a_position * u_size.xy;\n"
        "gl_Position = vec4(a_position * 2.0 - 1.0, 0.0, 1.0);\n";
    s.fragmentDeclarations =
        "#version 300 es\nprecision highp float;\nprecision highp int;\n"
        "in vec2 v_pixel;\nout vec4 o_color;\n"
        "uniform sampler2D s_y;\nuniform sampler2D s_u;\nuniform sampler2D s_v;\nuniform sampler2D s_terms;\n"
        "int byteAt(sampler2D s, ivec2 at) { return int(texelFetch(s, at, 0).r * 255.0 + 0.5); }\n"
        "ivec4 termsAt(int value, int row) { return ivec4(texelFetch(s_terms, ivec2(value, row), 0) * 255.0 + 0.5); }\n"
        "float term(ivec2 bytes) { return float(bytes.x * 256 + bytes.y - 512); }\n";
    // The rows are those convert() fills: 0 for luma, 1 for V, 2 for U. One texel holds two terms,
    // in xy and zw: V gives red and green, U gives green and blue. Clamping waits until the terms
    // are summed, since a partial sum may leave 0..255 and come back.
    s.fragmentCode =
        "ivec2 p = ivec2(v_pixel);\n"
        "ivec2 c = p >> 1;\n"
        "ivec4 ly = termsAt(byteAt(s_y, p), 0), cv = termsAt(byteAt(s_v, c), 1), cu = termsAt(byteAt(s_u, c), 2);\n"
        "float l = term(ly.xy);\n"
        "vec3 rgb = vec3(l + term(cv.xy), l + term(cv.zw) + term(cu.xy), l + term(cu.zw));\n"
        "o_color = vec4(clamp(rgb, 0.0, 255.0) / 255.0, 1.0);\n";
    return s;
  }
  s.vertexDeclarations =
      "precision highp float;\nattribute vec2 a_position;\nuniform vec4 u_size;\nvarying vec2 v_pixel;\n";
  s.vertexCode =
      "v_pixel = a_position * u_size.xy;\n"
      "gl_Position = vec4(a_position * 2.0 - 1.0, 0.0, 1.0);\n";
  // Sample values are read at texel centres with nearest filtering, so
  // each reads back as its byte exactly; the terms are whole numbers, and
  // a channel of n / 255 is stored as n.
  s.fragmentDeclarations =
      "#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n"
      "varying vec2 v_pixel;\nuniform vec4 u_size;\nuniform vec4 u_chroma;\n"
      "uniform sampler2D s_y;\nuniform sampler2D s_u;\nuniform sampler2D s_v;\nuniform sampler2D s_terms;\n"
      "float byteAt(sampler2D s, vec2 at) { return floor(texture2D(s, at).r * 255.0 + 0.5); }\n"
      "vec4 termsAt(float value, float row) { return floor(texture2D(s_terms, vec2((value + 0.5) / 256.0, "
      "(row + 0.5) / 3.0)) * 255.0 + 0.5); }\n"
      "float term(vec2 bytes) { return bytes.x * 256.0 + bytes.y - 512.0; }\n";
  // Adding 0.5 before scaling hits the texel centre: at width 640, pixel 5 is read at 5.5 / 640.
  // Its chroma texel is floor(2.5) = 2, scaled by the chroma plane's own reciprocal size from
  // u_chroma.
  s.fragmentCode =
      "vec2 p = floor(v_pixel);\n"
      "vec2 c = floor(p * 0.5);\n"
      "float y = byteAt(s_y, (p + 0.5) * u_size.zw);\n"
      "float u = byteAt(s_u, (c + 0.5) * u_chroma.zw);\n"
      "float v = byteAt(s_v, (c + 0.5) * u_chroma.zw);\n"
      "vec4 ly = termsAt(y, 0.0), cv = termsAt(v, 1.0), cu = termsAt(u, 2.0);\n"
      "float l = term(ly.xy);\n"
      "vec3 rgb = vec3(l + term(cv.xy), l + term(cv.zw) + term(cu.xy), l + term(cu.zw));\n"
      "gl_FragColor = vec4(clamp(rgb, 0.0, 255.0) / 255.0, 1.0);\n";
  return s;
}

}  // namespace

YuvConversion::YuvConversion(const GlApi& gl, bool es3) : gl_(gl), es3_(es3) {}

// Makes GL calls if any object is still held, so the context must be current. When the context is
// already gone, call forgetGL() first; the names are then 0 and nothing is deleted.
YuvConversion::~YuvConversion() { releaseGL(); }

void YuvConversion::releaseGL() {
  if (framebuffer_ && gl_.deleteFramebuffers) gl_.deleteFramebuffers(1, &framebuffer_);
  for (GLuint* t : {&planes_[0], &planes_[1], &planes_[2], &terms_})
    if (*t && gl_.deleteTextures) gl_.deleteTextures(1, t);
  forgetGL();
}

// Links on first use and keeps the result, index 1 being the integer variant. A failure is
// remembered too, so later conversions return null at once instead of linking again. The returned
// pointer stays owned here and ends with forgetGL().
glsl::GLProgram* YuvConversion::program(bool linear) {
  const int which = linear ? 1 : 0;
  if (!programs_[which] && !programFailed_[which]) {
    programs_[which] = linkProgram(linear ? linearSource() : conversionSource(es3_));
    programFailed_[which] = !programs_[which];
  }
  return programs_[which].get();
}

// Drops the names without deleting the framebuffer or textures, for a context that no longer
// exists. Clearing the failure flags lets a new context try to link again.
void YuvConversion::forgetGL() {
  framebuffer_ = terms_ = 0;
  planes_[0] = planes_[1] = planes_[2] = 0;
  for (int i = 0; i < 2; ++i) {
    if (programs_[i]) programs_[i]->abandonGL();
    programs_[i].reset();
    programFailed_[i] = false;
  }
}

// Leaves the texture bound to the active unit, which convert() relies on when drawing. Filters and
// wrapping belong to the texture object and are set only when it is made; without a non-mipmap min
// filter it would be incomplete. The storage is specified anew on every call, so the plane size
// may change between pictures.
void YuvConversion::uploadPlane(GLuint& texture, const uint8_t* rows, int32_t width, int32_t height,
                                int32_t stride) {
  if (!texture) {
    gl_.genTextures(1, &texture);
    gl_.bindTexture(kGlTexture2D, texture);
    gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  } else {
    gl_.bindTexture(kGlTexture2D, texture);
  }
  const uint8_t* data = rows;
  bool rowLengthSet = false;
  // For width 5 and stride 8, ES 3 is told the row length and skips the 3 padding bytes itself.
  // Otherwise the rows are packed to 5 bytes each in scratch_, which must stay untouched until the
  // upload below.
  if (stride != width) {
    if (es3_) {
      gl_.pixelStorei(kGlUnpackRowLength, stride);
      rowLengthSet = true;
    } else {
      scratch_.resize(size_t(width) * size_t(height));
      for (int32_t r = 0; r < height; ++r)
        std::memcpy(scratch_.data() + size_t(r) * size_t(width), rows + int64_t(r) * stride, size_t(width));
      data = scratch_.data();
    }
  }
  // One byte a texel (ES 2 has only luminance for that).
  if (es3_) gl_.texImage2D(kGlTexture2D, 0, GLint(kGlR8), width, height, 0, kGlRed, kGlUnsignedByte, data);
  else gl_.texImage2D(kGlTexture2D, 0, GLint(kGlLuminance), width, height, 0, kGlLuminance, kGlUnsignedByte, data);
  // The row length is context state: left set, it would skew the next upload, which does not set
  // it when its stride equals its width.
  if (rowLengthSet) gl_.pixelStorei(kGlUnpackRowLength, 0);
}

// With targetSized the target must already have RGBA storage of the picture's size; otherwise it
// is allocated here. kIncomplete is returned late, when that storage may already have been
// replaced.
YuvConversion::Result YuvConversion::convert(const YuvPlanePicture& picture, GLuint target, int32_t maxTextureSize,
                                             bool targetSized) {
  const YuvPlaneView p = picture.planes();
  if (!p.valid() || !target) return kBadPlanes;
  if (maxTextureSize <= 0 || p.width > maxTextureSize || p.height > maxTextureSize) return kTooLarge;
  YuvConversionTerms terms;
  picture.conversionTerms(terms);
  // Terms of integer lines are formed in the fragments (no lookups) on
  // ES 3; others are read from a lookup texture.
  const bool linear = es3_ && terms.linear;
  glsl::GLProgram* used = program(linear);
  if (!used) return kNoProgram;
  // One row per input sample, one column per byte value. Luma needs only two of its four bytes;
  // the others are zeroed so that no uninitialised memory is uploaded.
  uint8_t table[3][256][4];
  for (int32_t x = 0; x < 256; ++x) {
    packTerm(table[0][x], terms.luma[x]);
    packTerm(table[1][x], terms.crRed[x]);
    packTerm(table[1][x] + 2, terms.crGreen[x]);
    packTerm(table[2][x], terms.cbGreen[x]);
    packTerm(table[2][x] + 2, terms.cbBlue[x]);
    table[0][x][2] = table[0][x][3] = 0;
  }

  // The default alignment of 4 would make GL read a tightly packed row of 5 bytes as 8.
  gl_.pixelStorei(kGlUnpackAlignment, 1);
  // A skip left by earlier uploads would shift where GL starts reading the planes.
  if (es3_) {
    gl_.pixelStorei(kGlUnpackSkipRows, 0);
    gl_.pixelStorei(kGlUnpackSkipPixels, 0);
  }
  // Units are filled from 3 down to 0, so unit 0 is the active one when the target is bound below.
  gl_.activeTexture(kGlTexture0 + 3);
  if (linear) {
    // No lookup texture.
  } else if (!terms_) {
    gl_.genTextures(1, &terms_);
    gl_.bindTexture(kGlTexture2D, terms_);
    gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
    gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapS, kGlClampToEdge);
    gl_.texParameteri(kGlTexture2D, kGlTextureWrapT, kGlClampToEdge);
  } else {
    gl_.bindTexture(kGlTexture2D, terms_);
  }
  // Uploaded for each picture, as the terms come from the picture and may differ from the last
  // one's.
  if (!linear) gl_.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), 256, 3, 0, kGlRgba, kGlUnsignedByte, table);
  const int32_t cw = p.chromaWidth(), ch = p.chromaHeight();
  gl_.activeTexture(kGlTexture0 + 2);
  uploadPlane(planes_[2], p.v, cw, ch, p.uvStride);
  gl_.activeTexture(kGlTexture0 + 1);
  uploadPlane(planes_[1], p.u, cw, ch, p.uvStride);
  gl_.activeTexture(kGlTexture0);
  uploadPlane(planes_[0], p.y, p.width, p.height, p.yStride);

  // The target's storage, then the quad over all of it.
  gl_.bindTexture(kGlTexture2D, target);
  gl_.texParameteri(kGlTexture2D, kGlTextureMinFilter, kGlNearest);
  gl_.texParameteri(kGlTexture2D, kGlTextureMagFilter, kGlNearest);
  if (!targetSized)
    gl_.texImage2D(kGlTexture2D, 0, GLint(kGlRgba), p.width, p.height, 0, kGlRgba, kGlUnsignedByte, nullptr);
  // Takes the target off unit 0 and puts the Y plane back for s_y. Sampling a texture that is also
  // being drawn to would be undefined.
  gl_.bindTexture(kGlTexture2D, planes_[0]);
  if (!framebuffer_) gl_.genFramebuffers(1, &framebuffer_);
  gl_.bindFramebuffer(kGlFramebuffer, framebuffer_);
  gl_.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, target, 0);
  Result result = kIncomplete;
  if (gl_.checkFramebufferStatus(kGlFramebuffer) == kGlFramebufferComplete && used->use()) {
    gl_.viewport(0, 0, p.width, p.height);
    // Any of these tests, blending or a partial colour mask could keep pixels of the quad from
    // being written as computed.
    gl_.disable(kGlScissorTest);
    gl_.disable(kGlBlend);
    gl_.disable(kGlStencilTest);
    gl_.disable(kGlDepthTest);
    gl_.disable(kGlCullFace);
    gl_.colorMask(1, 1, 1, 1);
    const float size[4] = {float(p.width), float(p.height), 1.0f / float(p.width), 1.0f / float(p.height)};
    const float chroma[4] = {float(cw), float(ch), 1.0f / float(cw), 1.0f / float(ch)};
    used->setUniform4fv("u_size", size, 1);
    if (linear) {
      // The order is that of lum in the shader: x is subtracted from the sample, y multiplies it,
      // z is added before the shift.
      const float luma[4] = {float(terms.lumaBase), float(terms.lumaScale), float(terms.lumaRound), 0};
      float scale[4], round[4];
      for (int k = 0; k < 4; ++k) scale[k] = float(terms.chromaScale[k]), round[k] = float(terms.chromaRound[k]);
      used->setUniform4fv("u_luma", luma, 1);
      used->setUniform4fv("u_scale", scale, 1);
      used->setUniform4fv("u_round", round, 1);
    } else {
      used->setUniform4fv("u_chroma", chroma, 1);
    }
    // With no buffer bound, the pointer given to vertexAttribPointer is read as client memory;
    // otherwise it would be taken as an offset into the buffer.
    gl_.bindBuffer(kGlArrayBuffer, 0);
    static const float kUnitQuad[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    gl_.enableVertexAttribArray(0);
    // The 3D device's instance streams may have left a divisor there.
    if (es3_ && gl_.vertexAttribDivisor) gl_.vertexAttribDivisor(0, 0);
    // The corners span 0..1 and the shader stretches them to the whole viewport. y 0 lands on the
    // target's first row, so picture row 0 becomes texel row 0 without a flip.
    gl_.vertexAttribPointer(0, 2, kGlFloat, 0, 0, kUnitQuad);
    gl_.drawArrays(kGlTriangleStrip, 0, 4);
    ++conversions_;
    result = kDone;
  }
  // The target stays no attachment of ours: it may be sampled or deleted
  // freely afterwards.
  gl_.framebufferTexture2D(kGlFramebuffer, kGlColorAttachment0, kGlTexture2D, 0, 0);
  // Unbinds all units used and ends with unit 0 active. This also runs when the draw was skipped.
  for (int32_t unit = 3; unit >= 1; --unit) {
    gl_.activeTexture(kGlTexture0 + GLenum(unit));
    gl_.bindTexture(kGlTexture2D, 0);
  }
  gl_.activeTexture(kGlTexture0);
  gl_.bindTexture(kGlTexture2D, 0);
  return result;
}

}  // namespace tq::gles
