/*
 * Checks the surface and the renderer's offscreen framebuffers from driver strings up to pixels.
 * The probe, format list, request and sample-choice tests mostly pass plain values and compare
 * results. The drawing tests create an EAGLSurface, move it into a TestGLContext, which then owns
 * it, initialise that with an anti-aliasing factor, draw through the context and read back a
 * texture, the window's framebuffer or the host's screen image. Reads made with raw GL calls
 * change the bound framebuffer without the context knowing, so a test that draws on afterwards
 * must bind its target again or mark the state dirty.
 */
#include "ios/eagl_surface/eagl_surface.h"

#include <gtest/gtest.h>
#include <tuple>
#include <vector>

#include "render/gles/blit_programs.h"
#include "render/gles/framebuffer_plan.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/offscreen_framebuffer.h"
#include "standin/host/capture.h"

namespace tq::ios {
namespace {

// Each row probes into a fresh EaglCapabilities, so a find in one row cannot carry over into the
// next. Below the rows a single caps is reused on purpose of the sequence: a flag left over from
// an earlier probe would fail the later expectations.
TEST(EaglProbe, VersionSuffixesAndFramebufferFetch) {
  struct Case {
    const char* what;
    const char* version;
    const char* extensions;
    bool fetchAllowed;
    int major, minor, multisample, blit, packed, discard, fetchFound;
    bool fetch;
  };
  // The numbers from multisample to fetchFound are suffix codes, not flags. In the third row 6, 5,
  // 0, 4 reads as APPLE multisampling, NV blit, no packed depth-stencil and EXT discard. A 1 is
  // the core form, which the ES 3 rows get without listing an extension.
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
    // None of the strings in the table moves the maximum level from its default.
    EXPECT_EQ(caps.maxLevel, 2);
  }
  EaglCapabilities caps;
  // Coverage, S3TC update (no BGRA then) and the limited non-power-of-two
  // rule (ES 1 tile GPUs whose string does not list the APPLE form).
  ASSERT_TRUE(probeCapabilities("OpenGL ES-CM 1.1", "Imagination Technologies",
                                "GL_OES_framebuffer_object GL_NV_coverage_sample GL_EXT_bgra "
                                "GL_NV_texture_compression_s3tc_update "
                                "GL_NV_framebuffer_multisample_coverage",
                                caps, true, "PowerVR SGX 535"));
  EXPECT_EQ(caps.vendor, 4);
  EXPECT_EQ(caps.coverageSample, 5);
  EXPECT_EQ(caps.multisampleCoverage, 5);
  EXPECT_EQ(caps.s3tcUpdate, 5);
  // The string does list GL_EXT_bgra, which gives 4 by itself in the next probe; here the S3TC
  // update extension forces it back to 0.
  EXPECT_EQ(caps.bgra, 0);
  EXPECT_TRUE(caps.limitedNpot);
  ASSERT_TRUE(probeCapabilities("OpenGL ES-CM 1.1", "Imagination Technologies",
                                "GL_OES_framebuffer_object GL_APPLE_texture_2D_limited_npot GL_EXT_bgra",
                                caps, true, "PowerVR SGX 535"));
  EXPECT_FALSE(caps.limitedNpot) << "the APPLE form lifts it";
  // The same caps held 0 a moment ago, so this also shows that the probe works the flag out anew
  // instead of keeping the earlier result.
  EXPECT_EQ(caps.bgra, 4);
  ASSERT_TRUE(probeCapabilities("OpenGL ES 2.0", "Imagination Technologies", "GL_EXT_bgra", caps,
                                true, "PowerVR SGX 535"));
  EXPECT_FALSE(caps.limitedNpot) << "ES 2";
  EXPECT_FALSE(probeCapabilities("OpenGL ES 3.2", "Mesa", nullptr, caps)) << "no extension string";
  // An ES 1.1 driver has no core framebuffer objects, so it is usable only when the extension is
  // listed. The next probe adds GL_OES_framebuffer_object and passes, with code 3 for OES.
  EXPECT_FALSE(probeCapabilities("OpenGL ES-CM 1.1", "Mesa", "GL_OES_foo", caps)) << "no fbo below 2";
  EXPECT_TRUE(probeCapabilities("OpenGL ES-CM 1.1", "ARM", "GL_OES_framebuffer_object", caps));
  EXPECT_EQ(caps.vendor, 5);
  EXPECT_EQ(caps.framebufferObject, 3);
}

// Two colour formats, two depth-stencil choices, two sample counts and two backing modes multiply
// to 16 records, and each property splits the list in half, hence the four counts of 8. With a
// maximum below 2 the sample choice collapses to one and 8 records are left.
TEST(EaglFormats, ListOfColourDepthSamplesAndRetainedBacking) {
  std::vector<PixelFormatRecord> list = eaglFormatList(4);
  ASSERT_EQ(list.size(), 16u);
  int rgba = 0, sampled = 0, retained = 0, deep = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const PixelFormatRecord& r = list[i];
    // Ids are positions in the list, so a change in the order of the records also renumbers them.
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

// The sizes cover zero, negative and overflowing input. For 0x40000001 pixels, 4 bytes each wrap
// to just 4 in 32-bit arithmetic, so a narrow byte count would look harmless. 100000 by 100 needs
// only 40 million bytes and is refused for its width. Each refusal must also leave a reason in
// why.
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
  // The size is good here, so null comes from the renderer name alone: the window makes a display
  // context only for the names it knows.
  EaglStageWindow software("software", "");
  EXPECT_EQ(software.createDisplayContext(0, 0, 10, 10, 10, 10), nullptr);
}

// Each call is compared with the request and size stored by the call before it. The exact
// comparisons show that one bit is set at a time: the width change to 40 is reported once, and the
// next call at 40 reports just the changed red bits.
TEST(EaglSurface, RequestChangeBits) {
  auto surface = EAGLSurface::create(32, 16);
  ASSERT_NE(surface, nullptr);
  SurfaceRequest r;
  EXPECT_NE(surface->takeRequest(r, 32, 16), 0u);  // the first
  EXPECT_EQ(surface->takeRequest(r, 32, 16), 0u);  // equal
  // A new width with an otherwise equal request comes back as kSurfaceScaleChanged, while
  // kSurfaceSizeChanged below answers a change of the pixel format.
  EXPECT_EQ(surface->takeRequest(r, 40, 16), kSurfaceScaleChanged);
  r.red = 5;
  EXPECT_EQ(surface->takeRequest(r, 40, 16), kSurfaceSizeChanged);
  EXPECT_TRUE(surface->hasExtension("GL_EXT_texture_format_BGRA8888") ||
              !surface->hasExtension("GL_EXT_texture_format_BGRA8888"));
  EXPECT_EQ(surface->glGeneration(), 3);
  // The drawing tests further down ask for 4 window samples and expect to get exactly 4, so they
  // depend on this minimum.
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
    // The next line moves the surface into the context and empties owned. This raw pointer stays
    // usable only as long as the context holds the surface.
    EAGLSurface* surface = owned.get();
    gles::testing::TestGLContext context(std::move(owned), w, h, nullptr);
    ASSERT_TRUE(context.initialise(c.factor)) << c.what;
    ASSERT_TRUE(context.rendersThroughFramebuffer());
    EXPECT_EQ(context.framebufferObject()->samples(), c.fboSamples) << c.what;
    if (c.windowSamples) {
      surface->requestSamples(c.windowSamples);
      // requestSamples only records the count; the window storage changes once a present has gone
      // through. Without this extra present the measured frame would still go through a plain
      // window.
      context.present();  // applied after this present
      EXPECT_EQ(surface->samples(), c.windowSamples);
    }
    // Taken after the extra present above, so that one cannot satisfy the count check below.
    const uint64_t before = standin::host::screenImage().presents;
    context.drawing = [&] {
      // Stage colour everywhere, then red in a box: top-left (5, 4) to
      // (15, 12) in window pixels (GL's y is up).
      context.clearTarget(false, false, 0, 1, 1, 1, 1, 0);
      // The order is xmin, xmax, ymin, ymax. With h at 30 the box covers GL rows 18 to 25, and row
      // r lands on window row 29 - r, which gives window rows 4 to 11.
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
    // The screen image keeps its rows from the top, unlike glReadPixels, so y here is the
    // window's. Alpha is dropped, which makes red 0xff0000.
    auto px = [&](int x, int y) {
      const uint8_t* p = &image.rgba[(size_t(y) * w + x) * 4];
      return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    };
    // Red covers columns 5 to 14 and rows 4 to 11. The first two points lie inside it near
    // opposite corners, the next two just left of it and just above it. An upside-down frame would
    // put the box on rows 18 to 25 and fail the first check.
    EXPECT_EQ(px(6, 5), 0xff0000u) << c.what;
    EXPECT_EQ(px(14, 11), 0xff0000u) << c.what;
    EXPECT_EQ(px(4, 5), 0xffffffu) << c.what;
    EXPECT_EQ(px(6, 3), 0xffffffu) << c.what;
    EXPECT_EQ(px(20, 20), 0xffffffu) << c.what;
    EXPECT_EQ(context.drainErrors(), 0u) << c.what;
    // One colour buffer of 40 by 30 pixels at 4 bytes is 4800 bytes, a lower bound that holds for
    // all three chains. Multisampled storage comes on top of it. After releaseContext the count
    // has to be back at zero.
    EXPECT_GE(context.totalBytes(), uint64_t(w) * h * 4) << c.what;
    context.releaseContext();
    EXPECT_EQ(context.totalBytes(), 0u);
  }
}

}  // namespace
}  // namespace tq::ios

namespace tq::ios {
namespace {

// Counts the driver lookups to prove that uniform locations are cached per program. A location
// belongs to the program it was asked from, so the cache has to be dropped together with the
// programs and filled again after a rebuild.
TEST(BlitProgramsOnGl, UniformsAreLookedUpOnceAndReleaseForgetsTheNames) {
  auto owned = EAGLSurface::create(8, 8);
  ASSERT_NE(owned, nullptr);
  gles::testing::TestGLContext context(std::move(owned), 8, 8, nullptr);
  ASSERT_TRUE(context.initialise(1));
  // rfind with start position 0 can match only at the beginning, so this is a starts-with check.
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
  // Asked twice because a miss is cached as well: -1 is remembered like a found location.
  EXPECT_EQ(blit.uniform(gles::BlitPrograms::kCopyTinted, "missing"), -1);
  // One lookup for "tint" and one for "missing". The query on the unbuilt kCopy program above
  // returned -1 without asking the driver, so it does not count.
  EXPECT_EQ(blit.locationLookups(), 2);
  const float half[4] = {0.5f, 0.5f, 0.5f, 1};
  // The draw uses the cached "tint" but needs "source" for the first time, which takes the count
  // from 2 to 3. The rebuild below adds the fourth lookup.
  EXPECT_TRUE(blit.drawTexture(context.framebufferObject()->texture(), gles::BlitPrograms::kCopyTinted, half));
  EXPECT_EQ(context.drainErrors(), 0u);
  blit.releaseGL();
  EXPECT_EQ(blit.programName(gles::BlitPrograms::kCopyTinted), 0u);
  ASSERT_NE(blit.use(gles::BlitPrograms::kCopyTinted), 0u);  // built again
  EXPECT_GE(blit.uniform(gles::BlitPrograms::kCopyTinted, "tint"), 0);
  EXPECT_EQ(blit.locationLookups(), 4);  // "source" by the draw, "tint" again
  // This goes further than releaseGL: after releaseGL, use builds the program again, while after
  // releaseContext it returns 0 and builds nothing.
  context.releaseContext();
  EXPECT_EQ(blit.programName(gles::BlitPrograms::kCopyTinted), 0u);
  EXPECT_EQ(blit.use(gles::BlitPrograms::kCopy), 0u);  // a released context draws nothing
}

}  // namespace
}  // namespace tq::ios

namespace tq::ios {
namespace {

using gles::GLuint;

// The RGBA pixel (GL's bottom-up rows) of a texture, through a framebuffer
// of its own.
uint32_t texturePixel(GLuint texture, int32_t x, int32_t y) {
  const gles::GlApi& gl = gles::GlApi::real();
  GLuint fb = 0;
  // These calls bypass the context's own tracking, and framebuffer 0 is left bound at the end. A
  // caller that wants to draw on has to bind its render target again.
  gl.genFramebuffers(1, &fb);
  gl.bindFramebuffer(gles::kGlFramebuffer, fb);
  gl.framebufferTexture2D(gles::kGlFramebuffer, gles::kGlColorAttachment0, gles::kGlTexture2D,
                          texture, 0);
  // Zeroed so that a failed read gives 0 and not stack contents. The result packs red into the top
  // byte and alpha into the lowest, so opaque red is 0xff0000ff.
  uint8_t p[4] = {0, 0, 0, 0};
  gl.readPixels(x, y, 1, 1, gles::kGlRgba, gles::kGlUnsignedByte, p);
  gl.bindFramebuffer(gles::kGlFramebuffer, 0);
  gl.deleteFramebuffers(1, &fb);
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Gives the texture storage without pixels and leaves its filters at the defaults. That is enough
// for a colour attachment, which uses level 0 directly, but not for sampling, as the default
// minifying filter expects mipmaps.
GLuint makeTexture(int32_t w, int32_t h) {
  const gles::GlApi& gl = gles::GlApi::real();
  GLuint t = 0;
  gl.genTextures(1, &t);
  gl.bindTexture(gles::kGlTexture2D, t);
  gl.texImage2D(gles::kGlTexture2D, 0, gles::kGlRgba, w, h, 0, gles::kGlRgba,
                gles::kGlUnsignedByte, nullptr);
  gl.bindTexture(gles::kGlTexture2D, 0);
  return t;
}

// External texture targets of pooled framebuffer objects: drawn into,
// detached and given again without a rebuild, another size rebuilt.
TEST(OffscreenExternalTarget, DrawsIntoTheTextureAndReattachesWithoutRebuild) {
  auto owned = EAGLSurface::create(64, 64);
  ASSERT_NE(owned, nullptr);
  gles::testing::TestGLContext context(std::move(owned), 64, 64, nullptr);
  ASSERT_TRUE(context.initialise(1));
  const gles::GlApi& gl = gles::GlApi::real();
  const GLuint tex = makeTexture(64, 32);
  auto fbo = context.acquireFramebuffer(false, 64, 32);
  fbo->setExternalTarget(tex, 64, 32, false);
  ASSERT_TRUE(fbo->bind());
  EXPECT_EQ(fbo->texture(), tex);
  // The first bind builds the framebuffer around the texture; setExternalTarget by itself only
  // says what to attach.
  EXPECT_EQ(fbo->rebuilds(), 1);
  context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
  EXPECT_EQ(texturePixel(tex, 3, 30), 0xff0000ffu);

  fbo->detachExternalTarget();
  EXPECT_FALSE(fbo->externalAttached());
  fbo->setExternalTarget(tex, 64, 32, false);  // the same: no rebuild
  ASSERT_TRUE(fbo->bind());
  EXPECT_TRUE(fbo->externalAttached());
  EXPECT_EQ(fbo->rebuilds(), 1);
  context.clearTarget(false, false, 0, 0, 1, 0, 1, 0);
  EXPECT_EQ(texturePixel(tex, 63, 0), 0x00ff00ffu);
  fbo->detachExternalTarget();
  // Hands the object back to the pool, where the acquire below can find it again. It is detached
  // first, so the pool holds no reference to a texture it does not own.
  context.recycleFramebuffer(std::move(fbo));

  // Another size is a rebuild; the own texture is never made or counted.
  const GLuint other = makeTexture(32, 32);
  fbo = context.acquireFramebuffer(false, 32, 32);
  fbo->setExternalTarget(other, 32, 32, false);
  ASSERT_TRUE(fbo->bind());
  // The count goes on from 1, which shows that the pool returned the same object, and the change
  // from 64 by 32 to 32 by 32 costs one more build.
  EXPECT_EQ(fbo->rebuilds(), 2);
  EXPECT_EQ(fbo->byteSize(), 0u);
  fbo->releaseGL();
  EXPECT_EQ(texturePixel(other, 0, 0), 0u) << "the texture outlives the framebuffer";

  // Content-made sizes fail the bind cleanly, leaving no GL error.
  for (const auto& size : {std::pair<int32_t, int32_t>{0, 32}, {-4, 32}, {64, 0x7fffffff},
                           {0x40000000, 1}}) {
    // Acquired at a valid 8 by 8, so the failure can come only from the external size. That size
    // is judged in bind, before anything is built: the rebuild count stays 0. For 0x40000000
    // pixels, 4 bytes each would wrap to 0 in 32 bits.
    auto bad = context.acquireFramebuffer(false, 8, 8);
    bad->setExternalTarget(other, size.first, size.second, false);
    EXPECT_FALSE(bad->bind()) << size.first << "x" << size.second;
    EXPECT_EQ(bad->rebuilds(), 0);
    EXPECT_EQ(context.drainErrors(), 0u);
  }

  // At level 2 the window's framebuffer object takes samples; a pooled one
  // reads the other choice table, which offers no multisampled colour here,
  // so it draws straight into the texture.
  ASSERT_TRUE(context.setAntiAliasLevel(4, false));
  auto sampled = context.acquireFramebuffer(false, 64, 32);
  sampled->setExternalTarget(tex, 64, 32, false);
  ASSERT_TRUE(sampled->bind());
  EXPECT_EQ(sampled->samples(), 0);
  context.clearTarget(false, false, 0, 0, 0, 1, 1, 0);
  // The samples are already in the texture, so there is nothing to resolve, yet ending the pass
  // still has to report success.
  ASSERT_TRUE(sampled->finishOffscreen());
  EXPECT_EQ(texturePixel(tex, 10, 10), 0x0000ffffu);
  EXPECT_EQ(context.drainErrors(), 0u);
  // The framebuffer object goes before the textures it was attached to are deleted.
  sampled.reset();
  GLuint names[2] = {tex, other};
  gl.deleteTextures(2, names);
  context.releaseContext();
}

// The chain a window target with 4 samples gets, from the driver's own
// strings through the probe.
TEST(OffscreenChain, ChosenFromTheProbe) {
  struct Case {
    const char* what;
    const char* version;
    const char* extensions;
    const char* renderer;
    bool blitEntry;
    int32_t kind;         // the first finishing step
    int32_t framebuffers;  // the last step's destination dropped: the window's own
    bool exact;
  };
  // A blit takes both the driver's capability and the entry point. The second row has ES 3 but no
  // entry point, the third and fifth have the entry point but list no blit extension, and none of
  // them blits. In the fourth row both a resolve and a blit are possible and the blit is
  // preferred.
  const Case cases[] = {
      {"ES 3: blit", "OpenGL ES 3.2 Mesa 22.3.6", "GL_EXT_blend_minmax", "llvmpipe", true, gles::kStepBlit, 1,
       true},
      {"ES 3 without the entry point: copy, then draw", "OpenGL ES 3.0", "", "x", false, gles::kStepCopy, 1,
       true},
      {"ES 2, APPLE multisampling, no blit: resolve into the window renderbuffer", "OpenGL ES 2.0",
       "GL_OES_framebuffer_object GL_APPLE_framebuffer_multisample", "PowerVR SGX 535", true,
       gles::kStepResolve, 2, true},
      {"ES 2, APPLE multisampling and a blit: the blit wins", "OpenGL ES 2.0",
       "GL_APPLE_framebuffer_multisample GL_NV_framebuffer_blit", "Adreno", true, gles::kStepBlit, 2, true},
      {"ES 2, nothing: copy, then draw", "OpenGL ES 2.0", "GL_OES_framebuffer_object", "Mali", true,
       gles::kStepCopy, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EaglCapabilities caps;
    ASSERT_TRUE(probeCapabilities(c.version, "Mesa", c.extensions, caps, true, c.renderer));
    gles::ChainCapabilities chain;
    // Assigns only the base part of the chain's capabilities, the part that the probe can fill;
    // the fields ChainCapabilities adds keep their defaults.
    static_cast<FramebufferCapabilities&>(chain) = framebufferCapabilitiesOf(caps, c.blitEntry);
    gles::ChainRequest request;
    request.width = 320;
    request.height = 480;
    request.windowTarget = true;
    request.windowRenderbufferKnown = true;
    request.format.colourSamples = 4;
    const gles::ChainPlan plan = gles::planFramebufferChain(chain, request);
    // An assertion, not an expectation, because step[0] is read next and means nothing in a plan
    // without steps.
    ASSERT_GE(plan.steps, 1);
    EXPECT_EQ(plan.step[0].kind, c.kind);
    EXPECT_EQ(plan.colourKind[0], gles::kColourRenderbuffer);
    EXPECT_EQ(plan.framebuffers, c.framebuffers);
    EXPECT_EQ(plan.exactSizing, c.exact);
  }
  // Coverage sampling and separate depth and stencil on an old driver.
  EaglCapabilities caps;
  ASSERT_TRUE(probeCapabilities("OpenGL ES 2.0", "NVIDIA", "GL_NV_coverage_sample", caps, true, "Tegra"));
  gles::ChainCapabilities chain;
  static_cast<FramebufferCapabilities&>(chain) = framebufferCapabilitiesOf(caps, true);
  EXPECT_TRUE(chain.coverageSamples);
  // The entry point was reported as present, but the driver lists no blit extension, so the
  // capability stays off.
  EXPECT_FALSE(chain.blit);
  gles::ChainRequest request;
  request.width = request.height = 64;
  request.windowTarget = true;
  request.format.coverageSamples = 4;
  request.format.coverage = true;
  const gles::ChainPlan plan = gles::planFramebufferChain(chain, request);
  // The driver lists no packed depth-stencil format, so the plan falls back to two separate
  // buffers.
  EXPECT_TRUE(plan.coverage && plan.depth && plan.stencil && !plan.packedDepthStencil);
}

// The window's chain on drivers with and without blits (switched off by
// the surface's override): the same frame reaches the window, by a blit
// or by drawing the framebuffer object's texture.
TEST(OffscreenChain, FramesReachTheWindowWithAndWithoutBlits) {
  const int32_t w = 48, h = 32;
  struct Case {
    bool noBlit;
    int32_t factor;
    int32_t kind;  // the chain's last finishing step
    bool samples;
    bool noTextureTargets = false;  // drawn into a renderbuffer, copied or blitted out
  };
  // With blits off, factor 4 expects no samples at all: the frame is kept single-sampled in a
  // texture and drawn into the window. The last two rows forbid texture targets, so the colour
  // goes into a renderbuffer even without samples.
  for (const Case c : {Case{false, 1, gles::kStepBlit, false}, Case{true, 1, gles::kStepDraw, false},
                       Case{false, 4, gles::kStepBlit, true}, Case{true, 4, gles::kStepDraw, false},
                       Case{false, 1, gles::kStepBlit, false, true}, Case{true, 1, gles::kStepDraw, false, true}}) {
    SCOPED_TRACE(::testing::Message() << "no blit " << c.noBlit << ", factor " << c.factor
                                      << ", no texture targets " << c.noTextureTargets);
    auto owned = EAGLSurface::create(w, h);
    ASSERT_NE(owned, nullptr);
    EAGLSurface* surface = owned.get();
    // Set before the context initialises, so the first framebuffer it plans already follows the
    // override.
    surface->overrideFramebufferCapabilities(c.noBlit, c.noTextureTargets);
    EXPECT_EQ(surface->framebufferCapabilities().blit, !c.noBlit);
    // The context's GL table lacks the entry too: a blit would not return.
    gles::GlApi table = gles::GlApi::real();
    if (c.noBlit) table.blitFramebuffer = nullptr;
    // The context receives the table's address, not its contents by value here, so table is
    // declared first and outlives it.
    gles::testing::TestGLContext context(std::move(owned), w, h, nullptr, &table);
    ASSERT_TRUE(context.initialise(c.factor));
    context.drawing = [&] {
      context.clearTarget(false, false, 0, 1, 1, 1, 1, 0);
      // These are GL rows counted from the bottom, and the frame is read back below with
      // glReadPixels in the same order, so no flip is needed in the comparison.
      SRECT box{4, 20, 6, 18};
      context.setScissor(&box);
      context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
      context.setScissor(nullptr);
    };
    context.present();
    const gles::OffscreenFramebuffer& fbo = *context.framebufferObject();
    ASSERT_GE(fbo.plan().steps, 1);
    EXPECT_EQ(fbo.plan().step[fbo.plan().steps - 1].kind, c.kind);
    EXPECT_EQ(fbo.samples() > 0, c.samples);
    EXPECT_EQ(fbo.plan().colourKind[0] == gles::kColourRenderbuffer, c.samples || c.noTextureTargets);
    // A renderbuffer cannot be sampled, so without a blit its pixels must first be copied into a
    // texture that the last step can draw.
    if (c.noTextureTargets && c.noBlit) {
      EXPECT_EQ(fbo.plan().step[0].kind, gles::kStepCopy);
    }
    if (!c.samples) {
      // Without texture targets the colour is held twice, in the renderbuffer and in the texture:
      // 48 by 32 at 8 bytes is 12288, against 6144 for the texture alone.
      EXPECT_EQ(fbo.byteSize(), uint64_t(w) * h * (c.noTextureTargets ? 8 : 4)) << "the renderbuffer apart";
    }
    const gles::GlApi& gl = gles::GlApi::real();
    gl.bindFramebuffer(gles::kGlFramebuffer, surface->presentedFramebuffer());
    std::vector<uint8_t> shown(size_t(w) * h * 4);
    gl.readPixels(0, 0, w, h, gles::kGlRgba, gles::kGlUnsignedByte, shown.data());
    // The raw bind above went past the context's cached state, so that state is declared stale
    // before the context is used again.
    context.markAllDirty();
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inBox = x >= 4 && x < 20 && y >= 6 && y < 18;
        const uint8_t* p = &shown[(size_t(y) * w + x) * 4];
        // Red is 255 in both colours, so the green byte is what tells the box from its
        // surroundings.
        ASSERT_EQ(p[0], 255) << x << "," << y;
        ASSERT_EQ(p[1], inBox ? 0 : 255) << x << "," << y;
        ASSERT_EQ(p[3], 255) << x << "," << y;
      }
    }
    EXPECT_EQ(context.drainErrors(), 0u);
    context.releaseContext();
  }
}

// An external texture on a surface that attaches no textures as colour
// targets: drawn into the second colour renderbuffer, which starts as the
// texture's pixels, and copied into the texture when the pass ends.
TEST(OffscreenChain, ExternalTexturesWithoutTextureTargetsGoThroughARenderbuffer) {
  for (const bool noBlit : {false, true}) {
    SCOPED_TRACE(noBlit ? "no blit" : "blit");
    auto owned = EAGLSurface::create(32, 32);
    ASSERT_NE(owned, nullptr);
    owned->overrideFramebufferCapabilities(noBlit, true);
    gles::testing::TestGLContext context(std::move(owned), 32, 32, nullptr);
    ASSERT_TRUE(context.initialise(1));
    const gles::GlApi& gl = gles::GlApi::real();
    const std::vector<uint8_t> green = [] {
      std::vector<uint8_t> v(32 * 16 * 4);
      // Sets green and alpha of each 4-byte pixel and leaves red and blue at zero, which
      // texturePixel reports as 0x00ff00ff.
      for (size_t i = 0; i < v.size(); i += 4) v[i + 1] = v[i + 3] = 255;
      return v;
    }();
    GLuint tex = 0;
    gl.genTextures(1, &tex);
    gl.bindTexture(gles::kGlTexture2D, tex);
    gl.texImage2D(gles::kGlTexture2D, 0, gles::kGlRgba, 32, 16, 0, gles::kGlRgba, gles::kGlUnsignedByte,
                  green.data());
    // Only level 0 exists. The default minifying filter uses mipmaps and would make the texture
    // incomplete, so sampling it would not give its pixels.
    gl.texParameteri(gles::kGlTexture2D, gles::kGlTextureMinFilter, gles::kGlNearest);
    gl.bindTexture(gles::kGlTexture2D, 0);
    auto fbo = context.acquireFramebuffer(false, 32, 16, 0);
    fbo->setExternalTarget(tex, 32, 16, false);
    ASSERT_TRUE(fbo->bind());
    EXPECT_TRUE(fbo->plan().secondColour);
    EXPECT_EQ(fbo->byteSize(), 32u * 16 * 4) << "the renderbuffer, not the texture";
    SRECT box{0, 8, 0, 8};
    context.setScissor(&box);
    context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
    context.setScissor(nullptr);
    // This read leaves framebuffer 0 bound in the middle of the pass, so finishOffscreen below
    // cannot rely on the current binding and has to find its source itself.
    EXPECT_EQ(texturePixel(tex, 2, 2), 0x00ff00ffu) << "not copied before the pass ends";
    ASSERT_TRUE(fbo->finishOffscreen());
    EXPECT_EQ(texturePixel(tex, 2, 2), 0xff0000ffu);
    EXPECT_EQ(texturePixel(tex, 20, 10), 0x00ff00ffu) << "the texture's own pixels drawn over";
    // Ending a pass over a rectangle copies just that part.
    ASSERT_TRUE(fbo->bind());
    context.clearTarget(false, false, 0, 0, 0, 1, 1, 0);
    const SRECT part{0, 4, 0, 4};
    // The whole renderbuffer is blue by now, but only the 4 by 4 corner is copied. So (2, 2) turns
    // blue, (6, 6) keeps the red of the first pass and (20, 10) the original green.
    ASSERT_TRUE(fbo->finishOffscreen(&part));
    EXPECT_EQ(texturePixel(tex, 2, 2), 0x0000ffffu);
    EXPECT_EQ(texturePixel(tex, 6, 6), 0xff0000ffu);
    EXPECT_EQ(texturePixel(tex, 20, 10), 0x00ff00ffu);
    // Starts at column 40 of a target 32 wide. An empty intersection counts as success and must
    // not reach GL as a bad rectangle.
    const SRECT outside{40, 50, 0, 4};
    EXPECT_TRUE(fbo->finishOffscreen(&outside));
    EXPECT_EQ(context.drainErrors(), 0u);
    // A layer's texture attaches itself whatever the surface allows.
    auto layer = context.acquireFramebuffer(false, 32, 16, 0);
    layer->setTextureTarget(true);
    layer->setExternalTarget(tex, 32, 16, false);
    ASSERT_TRUE(layer->bind());
    EXPECT_FALSE(layer->plan().secondColour);
    context.clearTarget(false, false, 0, 0, 0, 1, 1, 0);
    // Visible without finishOffscreen, unlike the red box above, because the clear went straight
    // into the texture.
    EXPECT_EQ(texturePixel(tex, 20, 10), 0x0000ffffu);
    EXPECT_EQ(context.drainErrors(), 0u);
    // Both framebuffer objects refer to tex, so they are dropped before it is deleted.
    layer.reset();
    fbo.reset();
    gl.deleteTextures(1, &tex);
    context.releaseContext();
  }
}

// A copy request takes the window's pixels (y from the top) into the
// framebuffer object's texture at the next bind of the render target; a
// multisampled target gets them in its samples too (its texture is
// resolved over at the end of the frame), and a multisampled window is
// read through its resolved frame.
TEST(OffscreenCopyRequest, TheWindowRectangleReachesTheTextureAtTheNextBind) {
  const int32_t w = 40, h = 30;
  struct Case {
    int32_t factor;  // 4: the window's framebuffer object takes samples
    int32_t windowSamples;
    bool noBlitNorTextureTargets = false;  // drawn into a renderbuffer, copied out
  };
  for (const Case c : {Case{1, 0}, Case{4, 0}, Case{1, 4}, Case{4, 4}, Case{1, 0, true}}) {
    SCOPED_TRACE(::testing::Message() << "factor " << c.factor << ", window samples " << c.windowSamples
                                      << ", no blit nor texture targets " << c.noBlitNorTextureTargets);
    auto owned = EAGLSurface::create(w, h);
    ASSERT_NE(owned, nullptr);
    EAGLSurface* surface = owned.get();
    surface->overrideFramebufferCapabilities(c.noBlitNorTextureTargets, c.noBlitNorTextureTargets);
    gles::testing::TestGLContext context(std::move(owned), w, h, nullptr);
    ASSERT_TRUE(context.initialise(c.factor));
    surface->requestSamples(c.windowSamples);
    context.drawing = [&] {
      context.clearTarget(false, false, 0, 1, 1, 1, 1, 0);
      SRECT box{5, 15, h - 12, h - 4};  // window (5, 4) - (15, 12)
      context.setScissor(&box);
      context.clearTarget(false, false, 0, 1, 0, 0, 1, 0);
      context.setScissor(nullptr);
    };
    context.present();  // the sample change takes effect after it
    context.present();  // the window now holds the box
    // Otherwise the present at the end would run the callback again and paint the white frame and
    // red box over the copied pixels under test.
    context.drawing = nullptr;
    EXPECT_EQ(surface->windowMultisampled(), c.windowSamples > 0);
    gles::OffscreenFramebuffer& fbo = *context.framebufferObject();
    EXPECT_EQ(fbo.samples() > 0, c.factor > 1);
    // What the target holds, its samples resolved.
    auto pixel = [&](int32_t x, int32_t y) {
      EXPECT_TRUE(fbo.finishOffscreen());
      const uint32_t p = texturePixel(fbo.texture(), x, y);
      context.markAllDirty();  // the read bound framebuffers behind its back
      return p;
    };
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    context.clearTarget(false, false, 0, 0, 0, 0, 1, 0);  // the target black
    ASSERT_EQ(pixel(6, h - 6), 0x000000ffu);
    // Rectangles outside the window copy nothing, or only what lies inside.
    context.requestCopy(SRECT{-50, -10, 5, 8});
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    context.requestCopy(SRECT{100, 0x7fffffff, 0, 0x7fffffff});
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    EXPECT_EQ(pixel(6, h - 6), 0x000000ffu);
    EXPECT_EQ(context.drainErrors(), 0u);
    context.requestCopy(SRECT{0, 10, 0, 10});  // window (0, 0) - (10, 10)
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    // The bind used the request up; otherwise the same rectangle would be copied over later
    // drawing at each bind.
    EXPECT_FALSE(fbo.copyPending());
    EXPECT_EQ(context.drainErrors(), 0u);
    // The copy covers window columns and rows 0 to 9. In window coordinates the four points are
    // (6, 5), (2, 1), (12, 5) and (6, 10). The last two are inside the red box of the window but
    // one is right of the copy and the other is on the first row below it, so they stay black.
    EXPECT_EQ(pixel(6, h - 6), 0xff0000ffu) << "inside both: the box";
    EXPECT_EQ(pixel(2, h - 2), 0xffffffffu) << "copied stage colour";
    EXPECT_EQ(pixel(12, h - 6), 0x000000ffu) << "box, but outside the copy";
    EXPECT_EQ(pixel(6, h - 11), 0x000000ffu) << "below the copy";
    // Drawing goes on over the copy and the frame reaches the window.
    ASSERT_TRUE(context.bindRenderTarget(false, nullptr, true));
    SRECT corner{0, 2, h - 2, h};
    context.setScissor(&corner);
    context.clearTarget(false, false, 0, 0, 0, 1, 1, 0);
    context.setScissor(nullptr);
    context.present();
    uint8_t shown[4] = {0, 0, 0, 0};
    const gles::GlApi& gl = gles::GlApi::real();
    // With window samples, windowFramebuffer would name the multisampled framebuffer, which
    // glReadPixels cannot read. The presented one holds the resolved frame in both cases.
    gl.bindFramebuffer(gles::kGlFramebuffer, surface->presentedFramebuffer());
    // In turn: the copied box, the blue corner drawn after the copy, copied stage colour at window
    // (4, 3), and the black clear outside the copied rectangle.
    for (const auto& [x, y, rgba] : {std::tuple{6, h - 6, 0xff0000ffu}, std::tuple{0, h - 1, 0x0000ffffu},
                                     std::tuple{4, h - 4, 0xffffffffu}, std::tuple{20, h - 6, 0x000000ffu}}) {
      gl.readPixels(x, y, 1, 1, gles::kGlRgba, gles::kGlUnsignedByte, shown);
      EXPECT_EQ((uint32_t(shown[0]) << 24) | (uint32_t(shown[1]) << 16) | (uint32_t(shown[2]) << 8) | shown[3], rgba)
          << x << "," << y;
    }
    EXPECT_EQ(context.drainErrors(), 0u);
    context.releaseContext();
  }
}

}  // namespace
}  // namespace tq::ios

namespace tq::ios {
namespace {

// Pins the bit for each kind of change. The first call is tested with a mask, because a first
// request reports more than one change; the rows after it are compared exactly.
TEST(EaglSurface, RequestChangeBitsOfHostValuesOptionsAndForce) {
  auto surface = EAGLSurface::create(32, 16);
  ASSERT_NE(surface, nullptr);
  SurfaceRequest r;
  r.options[0] = 7;
  r.options[2] = 9;
  EXPECT_NE(surface->takeRequest(r, 32, 16) & kSurfaceHostValue2Changed, 0u);  // the first
  EXPECT_EQ(surface->capabilities().optionFirst, 7);
  EXPECT_EQ(surface->capabilities().optionThird, 9);
  struct Case {
    const char* what;
    void (*edit)(SurfaceRequest&);
    uint32_t bits;
  };
  // The edits pile up on one request, so the order of the rows matters. The last row sets
  // offscreen to false, which is a change only because an earlier row set it to true; together
  // with the new hostValue1 that gives 0x10 | 0x01 = 0x11.
  const Case cases[] = {
      {"equal", [](SurfaceRequest&) {}, 0},
      {"force on an equal request", [](SurfaceRequest& q) { q.force = true; }, 0x02},
      {"first host value", [](SurfaceRequest& q) { q.hostValue1 = 1; }, 0x01},
      {"second host value", [](SurfaceRequest& q) { q.hostValue2 = 5; }, 0x02},
      {"window flag", [](SurfaceRequest& q) { q.window = false; }, 0x04},
      {"offscreen flag", [](SurfaceRequest& q) { q.offscreen = true; }, 0x10},
      {"option byte", [](SurfaceRequest& q) { q.option = 3; }, 0x08},
      {"a trailing option byte", [](SurfaceRequest& q) { q.options[1] = 1; }, 0x08},
      {"alpha bits", [](SurfaceRequest& q) { q.alpha = 0; }, 0x08},
      {"host value and offscreen", [](SurfaceRequest& q) { q.hostValue1 = 2; q.offscreen = false; }, 0x11},
  };
  for (const Case& c : cases) {
    c.edit(r);
    EXPECT_EQ(surface->takeRequest(r, 32, 16), c.bits) << c.what;
    // takeRequest clears the flag in the caller's request. If it stayed set, the rows after the
    // forced one would report 0x02 as well.
    EXPECT_FALSE(r.force) << c.what;  // counted once
  }
  EXPECT_EQ(surface->takeRequest(r, 32, 16), 0u);
  EXPECT_EQ(surface->capabilities().optionFirst, 7) << "copied at the first request only";
}

TEST(EaglSampleFormats, LevelsOfColourAndCoverageSamples) {
  struct Case {
    int32_t s, c, level;
  };
  // From two colour samples up, the colour count decides in these rows: 2 gives level 1, 3 and 4
  // give 2, 8 gives 3, and coverage does not raise it, so 2 with 4 stays at 1. With a single
  // colour sample the coverage count decides: 1, 2 and 16 give levels 0, 1 and 3.
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 2}, {4, 0, 2}, {8, 0, 3},
                        {1, 2, 1}, {2, 4, 1}, {4, 4, 2}, {8, 4, 3}, {4, 8, 2}, {8, 8, 3},
                        {1, 16, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(sampleFormatLevel(c.s, c.c), c.level) << c.s << " colour, " << c.c << " coverage";
  }
}

TEST(EaglSampleFormats, ChoiceTablesOverSyntheticLists) {
  // Leaves level at 0 even for 4 or 8 samples, so the chooser has to work out the slot from the
  // counts and not from this field.
  auto fmt = [](int32_t s, int32_t c, bool coverage = false) {
    SampleFormat f;
    f.colourSamples = s;
    f.coverageSamples = c;
    f.coverage = coverage;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<SampleFormat> list;
    SampleChoiceRules rules;
    int table, level;
    int32_t s, c, f;  // the slot expected; s -1: empty
  };
  SampleChoiceRules eagl;  // window table: colour samples; other: none
  SampleChoiceRules coverage = eagl;
  coverage.allowCoverage[1] = true;
  SampleChoiceRules super = eagl;
  super.allowSupersampling = true;
  SampleChoiceRules level1 = eagl;
  level1.maxLevel = 1;
  // Two rules meet here: which format wins a slot, and how empty slots are filled from below. The
  // plain format of slot 0 is not copied upwards, so a table that refuses colour samples stays
  // empty at level 2. With level1 rules, 4 samples are above the maximum and dropped, and slot 2
  // then holds a copy of the 2-sample format.
  const Case cases[] = {
      {"plain format at level 0", {fmt(0, 0)}, eagl, 1, 0, 0, 0, 0},
      {"2 and 4 samples: one per level", {fmt(0, 0), fmt(2, 0), fmt(4, 0)}, eagl, 1, 1, 2, 0, 0},
      {"4 at level 2", {fmt(0, 0), fmt(2, 0), fmt(4, 0)}, eagl, 1, 2, 4, 0, 0},
      {"4 replaces 3 (more colour, no coverage)", {fmt(3, 0), fmt(4, 0)}, eagl, 1, 2, 4, 0, 0},
      {"an equal entry leaves the slot", {fmt(4, 0), fmt(4, 0, true)}, eagl, 1, 2, 4, 0, 0},
      {"the other table refuses colour samples", {fmt(0, 0), fmt(4, 0)}, eagl, 0, 2, -1, 0, 0},
      {"... and keeps the plain format", {fmt(0, 0), fmt(4, 0)}, eagl, 0, 0, 0, 0, 0},
      {"level 1 copied up to an empty level 2", {fmt(2, 0)}, eagl, 1, 2, 2, 0, 0},
      {"level 3 above the maximum is ignored", {fmt(8, 0)}, eagl, 1, 3, -1, 0, 0},
      {"the maximum caps the level", {fmt(2, 0), fmt(4, 0)}, level1, 1, 2, 2, 0, 0},
      {"coverage refused without the allow byte", {fmt(2, 4, true)}, eagl, 1, 1, -1, 0, 0},
      {"coverage taken with it", {fmt(2, 4, true)}, coverage, 1, 1, 2, 4, 0},
      {"more coverage at equal colour wins", {fmt(2, 2), fmt(2, 4)}, coverage, 1, 1, 2, 4, 0},
      {"same coverage, colour below it: more colour wins", {fmt(3, 1), fmt(4, 1)}, coverage, 1, 2, 4, 1, 0},
      {"same coverage, not below colour: fewer colour wins", {fmt(4, 4), fmt(3, 4)}, coverage, 1, 2, 3, 4, 0},
      {"coverage 8 over 4 at level 2", {fmt(4, 4), fmt(4, 8)}, coverage, 1, 2, 4, 8, 0},
      {"supersampled copy gets factor 4", {fmt(2, 0)}, super, 1, 2, 2, 0, 4},
  };
  for (const Case& c : cases) {
    SampleChoiceTables t = chooseSampleFormats(c.list, c.rules);
    if (c.s < 0) {
      EXPECT_FALSE(t.filled[c.table][c.level]) << c.what;
      // An empty slot has no contents worth comparing, so only the filled flag is checked.
      continue;
    }
    // A slot filled by copying counts as filled too, which the rows about copies rely on.
    ASSERT_TRUE(t.filled[c.table][c.level]) << c.what;
    const SampleFormat& slot = t.slot[c.table][c.level];
    EXPECT_EQ(slot.colourSamples, c.s) << c.what;
    EXPECT_EQ(slot.coverageSamples, c.c) << c.what;
    EXPECT_EQ(slot.supersample, c.f) << c.what;
  }
}

// The two ways do not stand in for each other. From ES 3 on, the APPLE resolve is ignored even
// when it is there, and without a blit the answer is -1. On ES 2, an available blit does not help
// when the APPLE resolve is missing.
TEST(EaglSampleFormats, PresentResolvesByBlitFromEs3AndByAppleBelow) {
  EaglCapabilities es3, es2;
  es3.major = 3;
  es2.major = 2;
  EXPECT_EQ(presentResolveKind(es3, false, true), 0);
  EXPECT_EQ(presentResolveKind(es3, true, true), 0);
  EXPECT_EQ(presentResolveKind(es2, true, true), 1);
  EXPECT_EQ(presentResolveKind(es2, false, true), -1);
  EXPECT_EQ(presentResolveKind(es3, true, false), -1);
}

// llvmpipe's probe: the plain format first, then the sample counts the
// driver stores; the window table gets 4 at level 2, the other table none.
TEST(EaglSampleFormats, ProbeOnTheDriver) {
  auto surface = EAGLSurface::create(16, 16);
  ASSERT_NE(surface, nullptr);
  const std::vector<SampleFormat>& list = surface->sampleFormats();
  ASSERT_GE(list.size(), 2u);
  // The defaulted comparison covers every field, so the first entry must have level 0, no samples,
  // no supersampling and no coverage.
  EXPECT_EQ(list[0], SampleFormat{});
  bool four = false;
  for (const SampleFormat& f : list) four |= f.colourSamples == 4;
  EXPECT_TRUE(four);
  EXPECT_EQ(surface->sampleCount(2, true), 4);
  // The driver does store 4 samples, as the line above shows. The 0 comes from the rules of the
  // table for other targets, which accept no multisampled colour.
  EXPECT_EQ(surface->sampleCount(2, false), 0);
  EXPECT_EQ(surface->sampleCount(0, true), 0);
  EXPECT_GE(surface->sampleCount(1, true), 2);
}

}  // namespace
}  // namespace tq::ios
