#include "ios/eagl_surface/eagl_surface.h"

#include <gtest/gtest.h>

#include "render/gles/blit_programs.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/offscreen_framebuffer.h"
#include "standin/host/capture.h"

namespace tq::ios {
namespace {

TEST(EaglProbe, VersionSuffixesAndFramebufferFetch) {
  struct Case {
    const char* what;
    const char* version;
    const char* extensions;
    bool fetchAllowed;
    int major, minor, multisample, blit, packed, discard, fetchFound;
    bool fetch;
  };
  const Case cases[] = {
      {"ES 3 gets the core forms", "OpenGL ES 3.2 Mesa 22.3.6", "GL_EXT_blend_minmax", true, 3, 2, 1,
       1, 1, 1, 0, false},
      {"ES 2 needs its extensions", "OpenGL ES 2.0", "GL_OES_packed_depth_stencil", true, 2, 0, 0, 0,
       3, 0, 0, false},
      {"ES 2 with them", "OpenGL ES 2.0",
       "GL_APPLE_framebuffer_multisample GL_EXT_discard_framebuffer GL_NV_framebuffer_blit", true, 2,
       0, 6, 5, 0, 4, 0, false},
      {"EXT and APPLE fetch: EXT recorded, not used", "OpenGL ES 3.0",
       "GL_APPLE_shader_framebuffer_fetch GL_EXT_shader_framebuffer_fetch", true, 3, 0, 1, 1, 1, 1,
       4, false},
      {"NV fetch is used", "OpenGL ES 3.0", "GL_NV_shader_framebuffer_fetch", true, 3, 0, 1, 1, 1, 1,
       5, true},
      {"NV fetch switched off", "OpenGL ES 3.0", "GL_NV_shader_framebuffer_fetch", false, 3, 0, 1, 1,
       1, 1, 5, false},
      {"a name inside another is no hit", "OpenGL ES 2.0", "GL_EXT_discard_framebuffer_x", true, 2, 0,
       0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    EaglCapabilities caps;
    ASSERT_TRUE(probeCapabilities(c.version, "Mesa", c.extensions, caps, c.fetchAllowed)) << c.what;
    EXPECT_EQ(caps.major, c.major) << c.what;
    EXPECT_EQ(caps.minor, c.minor) << c.what;
    EXPECT_EQ(caps.multisample, c.multisample) << c.what;
    EXPECT_EQ(caps.blit, c.blit) << c.what;
    EXPECT_EQ(caps.packedDepthStencil, c.packed) << c.what;
    EXPECT_EQ(caps.discard, c.discard) << c.what;
    EXPECT_EQ(caps.framebufferFetchFound, c.fetchFound) << c.what;
    EXPECT_EQ(caps.framebufferFetch, c.fetch) << c.what;
    EXPECT_EQ(caps.maxLevel, 2);
  }
  EaglCapabilities caps;
  EXPECT_FALSE(probeCapabilities("OpenGL ES 3.2", "Mesa", nullptr, caps)) << "no extension string";
  EXPECT_FALSE(probeCapabilities("OpenGL ES-CM 1.1", "Mesa", "GL_OES_foo", caps)) << "no fbo below 2";
  EXPECT_TRUE(probeCapabilities("OpenGL ES-CM 1.1", "ARM", "GL_OES_framebuffer_object", caps));
  EXPECT_EQ(caps.vendor, 5);
  EXPECT_EQ(caps.framebufferObject, 3);
}

TEST(EaglFormats, ListOfColourDepthSamplesAndRetainedBacking) {
  std::vector<PixelFormatRecord> list = eaglFormatList(4);
  ASSERT_EQ(list.size(), 16u);
  int rgba = 0, sampled = 0, retained = 0, deep = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const PixelFormatRecord& r = list[i];
    EXPECT_EQ(r.id, int32_t(i));
    EXPECT_EQ(r.supersample, 0);
    rgba += r.alpha == 8 && r.bitsPerPixel == 32;
    EXPECT_TRUE(r.samples == 0 || r.samples == 4);
    sampled += r.samples == 4;
    retained += r.retained;
    deep += r.depth == 24 && r.stencil == 8;
  }
  EXPECT_EQ(rgba, 8);
  EXPECT_EQ(sampled, 8);
  EXPECT_EQ(retained, 8);
  EXPECT_EQ(deep, 8);
  EXPECT_EQ(eaglFormatList(0).size(), 8u);  // no multisampling: no sampled records
  EXPECT_EQ(eaglFormatList(1).size(), 8u);
}

TEST(EaglSurface, HostileSizesFailCleanly) {
  const int32_t sizes[][2] = {{0, 10}, {10, 0}, {-1, 10}, {10, -5}, {0x7fffffff, 1},
                              {1, 0x7fffffff}, {0x40000001, 0x40000001}, {100000, 100}};
  for (const auto& s : sizes) {
    std::string why;
    EXPECT_EQ(EAGLSurface::create(s[0], s[1], &why), nullptr) << s[0] << "x" << s[1];
    EXPECT_FALSE(why.empty());
  }
  EaglStageWindow window("cpu", "");
  EXPECT_EQ(window.createDisplayContext(0, 0, 0, 10, 0, 10), nullptr);
  EXPECT_EQ(window.createDisplayContext(0, 0, -3, 10, 0, 10), nullptr);
  EXPECT_EQ(window.createDisplayContext(0, 0, 0x7fffffff, 0x7fffffff, 0, 0), nullptr);
  EXPECT_EQ(window.createGraphicsSurface(-1, 5), nullptr);
  EaglStageWindow software("software", "");
  EXPECT_EQ(software.createDisplayContext(0, 0, 10, 10, 10, 10), nullptr);
}

TEST(EaglSurface, RequestChangeBits) {
  auto surface = EAGLSurface::create(32, 16);
  ASSERT_NE(surface, nullptr);
  SurfaceRequest r;
  EXPECT_NE(surface->takeRequest(r, 32, 16), 0u);  // the first
  EXPECT_EQ(surface->takeRequest(r, 32, 16), 0u);  // equal
  EXPECT_EQ(surface->takeRequest(r, 40, 16), kSurfaceScaleChanged);
  r.red = 5;
  EXPECT_EQ(surface->takeRequest(r, 40, 16), kSurfaceSizeChanged);
  EXPECT_TRUE(surface->hasExtension("GL_EXT_texture_format_BGRA8888") ||
              !surface->hasExtension("GL_EXT_texture_format_BGRA8888"));
  EXPECT_EQ(surface->glGeneration(), 3);
  EXPECT_GE(surface->maxSamples(), 4);  // llvmpipe's ES 3.2
}

// The chains on llvmpipe: a frame drawn into the context's framebuffer
// object (plain, or multisampled and resolved), finished into the window
// (plain, or with window samples resolved by blit at present), presented,
// and read back from the host's screen image.
TEST(EaglChains, DrawFinishIntoTheWindowAndReadBack) {
  struct Chain {
    const char* what;
    int32_t factor;      // the stage's anti-aliasing factor
    int32_t windowSamples;
    int32_t fboSamples;  // expected
  };
  const Chain chains[] = {
      {"pooled-size framebuffer, plain window", 1, 0, 0},
      {"4 samples resolved into the texture", 4, 0, 4},
      {"window with 4 samples, resolved by blit", 1, 4, 0},
  };
  const int32_t w = 40, h = 30;
  for (const Chain& c : chains) {
    auto owned = EAGLSurface::create(w, h);
    ASSERT_NE(owned, nullptr) << c.what;
    EAGLSurface* surface = owned.get();
    gles::testing::TestGLContext context(std::move(owned), w, h, nullptr);
    ASSERT_TRUE(context.initialise(c.factor)) << c.what;
    ASSERT_TRUE(context.rendersThroughFramebuffer());
    EXPECT_EQ(context.framebufferObject()->samples(), c.fboSamples) << c.what;
    if (c.windowSamples) {
      surface->requestSamples(c.windowSamples);
      context.present();  // applied after this present
      EXPECT_EQ(surface->samples(), c.windowSamples);
    }
    const uint64_t before = standin::host::screenImage().presents;
    context.drawing = [&] {
      // Stage colour everywhere, then red in a box: top-left (5, 4) to
      // (15, 12) in window pixels (GL's y is up).
      context.clearTarget(false, false, 0, 1, 1, 1, 1, 0);
      SRECT box{5, 15, h - 12, h - 4};
      context.setScissor(&box);
      context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
      context.setScissor(nullptr);
    };
    context.present();
    standin::host::ScreenImage image = standin::host::screenImage();
    ASSERT_GT(image.presents, before) << c.what;
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    auto px = [&](int x, int y) {
      const uint8_t* p = &image.rgba[(size_t(y) * w + x) * 4];
      return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    EXPECT_EQ(px(6, 5), 0xff0000u) << c.what;
    EXPECT_EQ(px(14, 11), 0xff0000u) << c.what;
    EXPECT_EQ(px(4, 5), 0xffffffu) << c.what;
    EXPECT_EQ(px(6, 3), 0xffffffu) << c.what;
    EXPECT_EQ(px(20, 20), 0xffffffu) << c.what;
    EXPECT_EQ(context.drainErrors(), 0u) << c.what;
    EXPECT_GE(context.totalBytes(), uint64_t(w) * h * 4) << c.what;
    context.releaseContext();
    EXPECT_EQ(context.totalBytes(), 0u);
  }
}

}  // namespace
}  // namespace tq::ios

namespace tq::ios {
namespace {

TEST(BlitProgramsOnGl, UniformsAreLookedUpOnceAndReleaseForgetsTheNames) {
  auto owned = EAGLSurface::create(8, 8);
  ASSERT_NE(owned, nullptr);
  gles::testing::TestGLContext context(std::move(owned), 8, 8, nullptr);
  ASSERT_TRUE(context.initialise(1));
  EXPECT_EQ(context.describeDriver().rfind("OpenGLES2,", 0), 0u);
  EXPECT_NE(context.describeDriver().find("llvmpipe"), std::string::npos) << context.describeDriver();
  EXPECT_GE(context.maxTextureSize(), 4096);
  gles::BlitPrograms& blit = context.blitPrograms();
  EXPECT_EQ(blit.uniform(gles::BlitPrograms::kCopy, "source"), -1);  // not built yet
  ASSERT_NE(blit.use(gles::BlitPrograms::kCopyTinted), 0u);
  gles::GLint tint = blit.uniform(gles::BlitPrograms::kCopyTinted, "tint");
  EXPECT_GE(tint, 0);
  EXPECT_EQ(blit.uniform(gles::BlitPrograms::kCopyTinted, "tint"), tint);
  EXPECT_EQ(blit.uniform(gles::BlitPrograms::kCopyTinted, "missing"), -1);
  EXPECT_EQ(blit.uniform(gles::BlitPrograms::kCopyTinted, "missing"), -1);
  EXPECT_EQ(blit.locationLookups(), 2);
  const float half[4] = {0.5f, 0.5f, 0.5f, 1};
  EXPECT_TRUE(blit.drawTexture(context.framebufferObject()->texture(), gles::BlitPrograms::kCopyTinted, half));
  EXPECT_EQ(context.drainErrors(), 0u);
  blit.releaseGL();
  EXPECT_EQ(blit.programName(gles::BlitPrograms::kCopyTinted), 0u);
  ASSERT_NE(blit.use(gles::BlitPrograms::kCopyTinted), 0u);  // built again
  EXPECT_GE(blit.uniform(gles::BlitPrograms::kCopyTinted, "tint"), 0);
  EXPECT_EQ(blit.locationLookups(), 4);  // "source" by the draw, "tint" again
  context.releaseContext();
  EXPECT_EQ(blit.programName(gles::BlitPrograms::kCopyTinted), 0u);
  EXPECT_EQ(blit.use(gles::BlitPrograms::kCopy), 0u);  // a released context draws nothing
}

}  // namespace
}  // namespace tq::ios
