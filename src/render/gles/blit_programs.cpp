/*
 * Builds three small GL programs on demand from the shader texts below and draws a texture over
 * the whole viewport with one of them. A draw first goes through use, which builds and binds the
 * program, then through uniform, which answers -1 until that program exists. The program's name
 * and its uniform locations sit in one Entry, and releaseGL clears both together, so a later draw
 * starts again from build.
 */
#include "render/gles/blit_programs.h"

#include "render/gles/gl_display_context.h"

namespace tq::gles {
namespace {

constexpr GLenum kBlitVertexShader = 0x8B31, kBlitFragmentShader = 0x8B30;
constexpr GLenum kBlitCompileStatus = 0x8B81, kBlitLinkStatus = 0x8B82;
constexpr GLenum kBlitFloat = 0x1406, kBlitStrip = 0x0005;

const char kBlitVertex[] =
    "attribute vec2 position;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  uv = position * 0.5 + 0.5;\n"
    "  gl_Position = vec4(position, 0.0, 1.0);\n"
    "}\n";
// region is (u, v, width, height): with {0.25, 0.5, 0.5, 0.25} the corner (-1, -1) samples (0.25,
// 0.5) and the corner (1, 1) samples (0.75, 0.75).
const char kRegionVertex[] =
    "attribute vec2 position;\n"
    "uniform vec4 region;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  uv = region.xy + (position * 0.5 + 0.5) * region.zw;\n"
    "  gl_Position = vec4(position, 0.0, 1.0);\n"
    "}\n";
const char kCopyFragment[] =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D source;\n"
    "void main() { gl_FragColor = texture2D(source, uv); }\n";
const char kTintFragment[] =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D source;\n"
    "uniform vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(source, uv) * tint; }\n";

}  // namespace

BlitPrograms::BlitPrograms(GLDisplayContext* context) : context_(context) { link(*context); }

BlitPrograms::~BlitPrograms() { releaseGL(); }

GLuint BlitPrograms::build(Program program) {
  const GlApi& gl = context_->gl();
  if (!gl.createShader || !gl.createProgram) return 0;
  auto compile = [&](GLenum kind, const char* text) -> GLuint {
    GLuint s = gl.createShader(kind);
    if (!s) return 0;
    gl.shaderSource(s, 1, &text, nullptr);
    gl.compileShader(s);
    GLint ok = 0;
    gl.getShaderiv(s, kBlitCompileStatus, &ok);
    if (!ok) {
      gl.deleteShader(s);
      return 0;
    }
    return s;
  };
  GLuint vs = compile(kBlitVertexShader, program == kCopyRegion ? kRegionVertex : kBlitVertex);
  GLuint fs = compile(kBlitFragmentShader, program == kCopyTinted ? kTintFragment : kCopyFragment);
  GLuint p = 0;
  if (vs && fs) {
    p = gl.createProgram();
    gl.attachShader(p, vs);
    gl.attachShader(p, fs);
    // The index has to be bound before linking to take effect. drawTexture feeds attribute 0
    // without looking it up.
    gl.bindAttribLocation(p, 0, "position");
    gl.linkProgram(p);
    GLint ok = 0;
    gl.getProgramiv(p, kBlitLinkStatus, &ok);
    if (!ok) {
      gl.deleteProgram(p);
      p = 0;
    }
  }
  // GL keeps an attached shader alive until its program is deleted, so both can go here. This also
  // frees the one that compiled when the other failed.
  if (vs) gl.deleteShader(vs);
  if (fs) gl.deleteShader(fs);
  return p;
}

GLuint BlitPrograms::use(Program program) {
  if (!context_->live() || program < 0 || program >= kProgramCount) return 0;
  Entry& e = programs_[program];
  // A failed build leaves the name 0, so the next call tries again.
  if (!e.name) e.name = build(program);
  if (!e.name) return 0;
  context_->gl().useProgram(e.name);
  return e.name;
}

GLint BlitPrograms::uniform(Program program, const char* name) {
  if (!context_->live() || program < 0 || program >= kProgramCount) return -1;
  Entry& e = programs_[program];
  if (!e.name) return -1;
  for (const auto& [n, location] : e.uniforms) {
    if (n == name) return location;
  }
  ++lookups_;
  GLint location = context_->gl().getUniformLocation(e.name, name);
  // A location of -1 is cached too, so an absent name costs one lookup, not one per draw.
  e.uniforms.emplace_back(name, location);
  return location;
}

bool BlitPrograms::drawTextureRegion(GLuint texture, const float region[4]) {
  return drawTexture(texture, kCopyRegion, region);
}

// The tint argument doubles as the region for kCopyRegion. Null falls back to the whole texture or
// to white, so either program then acts as a plain copy.
bool BlitPrograms::drawTexture(GLuint texture, Program program, const float tint[4]) {
  if (!use(program)) return false;
  const GlApi& gl = context_->gl();
  gl.activeTexture(kGlTexture0);
  if (texture) gl.bindTexture(kGlTexture2D, texture);  // 0: what the caller bound
  gl.uniform1i(uniform(program, "source"), 0);
  if (program == kCopyRegion) {
    static const float kWhole[4] = {0, 0, 1, 1};
    const float* r = tint ? tint : kWhole;
    gl.uniform4f(uniform(program, "region"), r[0], r[1], r[2], r[3]);
  }
  if (program == kCopyTinted) {
    static const float kWhite[4] = {1, 1, 1, 1};
    const float* t = tint ? tint : kWhite;
    gl.uniform4f(uniform(program, "tint"), t[0], t[1], t[2], t[3]);
  }
  static const float kQuad[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
  // With no array buffer bound, the pointer given below is read as client memory; with one bound,
  // GL would take it as an offset into that buffer.
  gl.bindBuffer(kGlArrayBuffer, 0);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, kBlitFloat, 0, 0, kQuad);
  gl.drawArrays(kBlitStrip, 0, 4);
  gl.disableVertexAttribArray(0);
  gl.bindTexture(kGlTexture2D, 0);
  gl.useProgram(0);
  return true;
}

void BlitPrograms::releaseGL() {
  for (Entry& e : programs_) {
    // Deleting needs a live context made current. The name and the locations are dropped either
    // way, as locations mean nothing without the program they came from.
    if (e.name && context_->live() && context_->makeCurrent()) context_->gl().deleteProgram(e.name);
    e.name = 0;
    e.uniforms.clear();
  }
}

}  // namespace tq::gles
