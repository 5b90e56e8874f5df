// A linear gradient drawn on llvmpipe through the gradient fill program and
// its ramp texture: each pixel column is the software ramp's entry for it
// (the program's lookup, the ramp's texel order and premultiplication, the
// sampler binding together).
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <cstdlib>
#include <vector>

#include "render/gles/gl_errors.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/gradient_ramp.h"
#include "render/gles/shader_programs.h"
#include "render/raster/fill_source.h"
#include "standin/eagl/eagl.h"

namespace tq::gles {
namespace {

// Hands the ramp code the real GL entry points over one context, which the constructor makes
// current and the destructor clears. The ramp and program code reach GL only while an object of
// this class lives.
class GradientDrawContext final : public TextureContext {
 public:
  GradientDrawContext() {
    context_ = standin::eagl::EAGLContext::initWithAPI(standin::eagl::kEAGLRenderingAPIOpenGLES3);
    if (context_) standin::eagl::EAGLContext::setCurrentContext(context_.get());
  }
  ~GradientDrawContext() override { standin::eagl::EAGLContext::setCurrentContext(nullptr); }
  bool ok() const { return context_ != nullptr; }
  const GlApi& gl() const override { return GlApi::real(); }
  // Switches nothing: the constructor has already made the context current, so this only reports
  // whether one was created.
  bool makeCurrent() override { return context_ != nullptr; }
  int32_t maxTextureSize() override { return 4096; }
  const FormatTable& formats() const override { return table_; }

 private:
  standin::Ref<standin::eagl::EAGLContext> context_;
  FormatTable table_;
};

TEST(GradientDraw, ALinearGradientDrawsTheSoftwareRampColumnByColumn) {
  GradientDrawContext gl;
  // Must precede the first GL call, since without a context there is nothing for those calls to
  // act on.
  if (!gl.ok()) GTEST_SKIP() << "no GL: " << standin::eagl::eaglLastError();
  constexpr int kW = 256, kH = 4;
  GLuint target = 0, fbo = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, kW, kH);
  // The texture was allocated without data, so its contents are undefined until this clear. A
  // column the quad missed would then read 0,0,0,0 and fail against the opaque end stops.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);

  {
    GradientRampCache ramps;
    GradientRecord g;
    g.count = 3;
    // Uneven stops give the two spans different slopes, 90 and 165 ratio steps long. The
    // half-transparent middle stop makes alpha vary, so premultiplication shows in the result.
    g.ratios[0] = 0, g.ratios[1] = 90, g.ratios[2] = 255;
    g.colors[0] = 0xffff0000, g.colors[1] = 0x8000ff40, g.colors[2] = 0xff0000ff;
    ColorTransformRecord ct;
    // Only the middle stop has any green, so the multiplier changes that stop alone and the ramp
    // must carry the transform to match.
    ct.greenMultiplier = 128;
    ct.classify();
    GradientRamp* ramp = ramps.findOrMake(g, &ct);
    auto program = linkProgram(programSource({kFamilyGradient, 0, 1, {}}, {}));
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->use());
    // Object units are target pixels: x 0 maps to -1 and x 256 to 256 * 2/256 - 1 = 1.
    const float view[4] = {2.0f / kW, 2.0f / kH, -1, -1}, model[4] = {1, 0, 0, 1}, offset[4] = {0, 0, 0, 1};
    // Object x 0..256 onto ramp coordinates 0..1, so column x samples the
    // centre of texel x.
    const float texture[16] = {1.0f / kW, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    program->setUniform4fv("u_viewTransform", view, 1);
    program->setUniform4fv("u_modelTransform", model, 1);
    program->setUniform4fv("u_modelOffset", offset, 1);
    program->setUniform1f("u_screenDepth", 0);
    program->setUniformMatrix4("u_textureMatrix", texture, 1);
    // Binding comes before the wrap calls because they change whichever texture is bound at that
    // moment.
    ASSERT_TRUE(ramp->bind(gl, 0, 0, 0));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const float quad[8] = {0, 0, kW, 0, 0, kH, kW, kH};
    glEnableVertexAttribArray(0);
    // The pointer refers to client memory that is read at the draw call, so the quad must stay
    // alive until then.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);

    std::vector<uint8_t> pixels(size_t(kW) * kH * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    tq::GradientRecord soft;
    soft.count = 3;
    for (int i = 0; i < 3; ++i) {
      soft.ratios[i] = g.ratios[i];
      // The transform goes onto the stops before the ramp is built, so the expected entries
      // interpolate already transformed colours.
      soft.colors[i] = applyColorTransform(ct, g.colors[i]);
    }
    tq::GradientRamp words;
    buildGradientRamp(soft, words, 0);
    int worst = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &pixels[(size_t(y) * kW + x) * 4];
        const uint32_t w = words[x];
        // Ramp words hold alpha in the top byte, then red, green and blue, while the pixels read
        // back as R, G, B, A: 0xffff0000 becomes 255, 0, 0, 255.
        const int want[4] = {int((w >> 16) & 255), int((w >> 8) & 255), int(w & 255), int(w >> 24)};
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(p[c]) - want[c]));
      }
    }
    EXPECT_LE(worst, 1);  // the driver's 8-bit round trip of a texel
    EXPECT_TRUE(glNoErrorPending(gl.gl()));
    // The program and the ramps are released here while the context is still current.
    program.reset();
    ramps.clear();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
}

}  // namespace
}  // namespace tq::gles
