/*
 * Checks the display context and its neighbours on fakes: a FakeSurface stands in for the window
 * surface, and countingGl() is a GL table that records into the shared gCalls. Tests reset gCalls,
 * drive a context, then compare call counts and recorded arguments, so a redundant or missing GL
 * call shows up as a wrong number. The same gCalls.errors queue plays the driver's errors, which
 * the context drains and passes to its host. Because gCalls is global, counts mean something only
 * relative to the last reset. The remaining tests cover format choice, framebuffer pooling,
 * resource lists, surface creation and snapshots, partly on contexts that are never initialised.
 */
#include "render/gles/gl_display_context.h"

#include <gtest/gtest.h>
#include <cstring>

#include "render/gles/gl_pixel_buffer.h"
#include "render/gles/gl_test_support.h"
#include "render/gles/gl_texture.h"
#include "render/gles/offscreen_framebuffer.h"
#include "render/gles/render_target.h"
#include "render/gles/screen_display_context.h"
#include "render/pixels/software_pixel_buffer.h"

namespace tq::gles {
namespace {

using testing::countingGl;
using testing::FakeSurface;
using testing::gCalls;
using testing::TestGLContext;

// Builds one record, working out the colour depth from the channel bits: 8+8+8+8 is 32 and gives
// 32, while 5+6+5+0 is 16 and gives 16. The supersample count is the last parameter here so that
// it can default to 0, but in the record it goes before retained and id.
PixelFormatRecord rec(int32_t r, int32_t g, int32_t b, int32_t a, int32_t depth, int32_t stencil,
                      int32_t samples, int32_t retained, int32_t id, int32_t supersample = 0) {
  return PixelFormatRecord{r, g, b, a, r + g + b + a > 16 ? 32 : 16, depth, stencil, samples,
                           supersample, retained, id};
}

TEST(FormatChoice, TableOverSyntheticLists) {
  const PixelFormatRecord plain = rec(8, 8, 8, 8, 0, 0, 0, 0, 10);
  const PixelFormatRecord plainRetained = rec(8, 8, 8, 8, 0, 0, 0, 1, 11);
  const PixelFormatRecord msaa4 = rec(8, 8, 8, 8, 0, 0, 4, 0, 12);
  const PixelFormatRecord msaa2 = rec(8, 8, 8, 8, 0, 0, 2, 0, 13);
  const PixelFormatRecord rgb565 = rec(5, 6, 5, 0, 0, 0, 0, 0, 14);
  const PixelFormatRecord deep = rec(8, 8, 8, 8, 24, 8, 0, 0, 15);
  const PixelFormatRecord super4 = rec(8, 8, 8, 8, 0, 0, 0, 0, 16, 4);
  // The expected value is a position in the list, not the id of the record, and -1 means that
  // nothing fits.
  struct Case {
    const char* what;
    std::vector<PixelFormatRecord> list;
    int32_t level;
    FormatWants wants;
    int32_t expected;
  };
  // Asks for 5-5-5 exactly. Neither record in its case has that, since rgb565 carries 6 green
  // bits, so the case expects -1.
  FormatWants exactColour;
  exactColour.red = exactColour.green = exactColour.blue = 5;
  exactColour.rules = kExactColour;
  FormatWants forbidRetained;
  forbidRetained.rules = kNoRetainedBacking;
  FormatWants stencil;
  stencil.depth = 24;
  stencil.stencil = 8;
  // Alpha 0 becomes a demand only through the rule: plain has 8 alpha bits and drops out, which
  // leaves rgb565 at position 1.
  FormatWants exactAlpha;
  exactAlpha.alpha = 0;
  exactAlpha.rules = kExactAlpha;
  FormatWants noSuper;
  noSuper.rules = kNoSupersample;
  const std::vector<Case> cases = {
      {"empty list", {}, 0, {}, -1},
      {"level 0 never takes samples", {msaa4, plain}, 0, {}, 1},
      {"level 0 with only multisampled records", {msaa4, msaa2}, 0, {}, -1},
      {"level 1 takes 2 to 4 samples", {plain, msaa2}, 1, {}, 1},
      {"level 2 needs 4 to 16 samples", {msaa2, msaa4}, 2, {}, 1},
      {"level 2 rejects 2 samples", {msaa2, plain}, 2, {}, -1},
      {"retained backing allowed wins at once", {plain, plainRetained}, 0, {}, 1},
      {"retained backing forbidden", {plainRetained}, 0, forbidRetained, -1},
      {"retained only, forbidden, plain kept", {plainRetained, plain}, 0, forbidRetained, 1},
      {"exact colour keeps 5-6-5 only", {plain, rgb565}, 0, exactColour, -1},
      {"exact alpha 0", {plain, rgb565}, 0, exactAlpha, 1},
      {"closest colour wins", {rgb565, plain}, 0, {}, 1},
      {"stencil wanted", {plain, deep}, 0, stencil, 1},
      {"stencil wanted, none has it", {plain, rgb565}, 0, stencil, -1},
      {"no depth wanted prefers no excess", {deep, plain}, 0, {}, 1},
      {"equal records: the earlier", {plain, plain}, 0, {}, 0},
      {"supersampling allowed at level 1", {super4}, 1, {}, 0},
      {"supersampling forbidden", {super4}, 1, noSuper, -1},
      {"level 1: 2 samples then 4 samples", {msaa2, msaa4}, 1, {}, 1},
  };
  // The empty list is passed with a count of 0, so its data pointer must not be read.
  for (const Case& c : cases) {
    EXPECT_EQ(choosePixelFormat(c.list.data(), int32_t(c.list.size()), c.level, c.wants), c.expected)
        << c.what;
  }
}

// The first argument sets the level and the second caps it: 4 gives 2 under a cap of 2 but 1 under
// a cap of 1, 2 gives 1, and 1 or a negative number gives 0.
TEST(FormatChoice, AntiAliasLevelFollowsTheFactorUnderTheMaximum) {
  EXPECT_EQ(antiAliasLevelFor(4, 2), 2);
  EXPECT_EQ(antiAliasLevelFor(4, 1), 1);
  EXPECT_EQ(antiAliasLevelFor(2, 2), 1);
  EXPECT_EQ(antiAliasLevelFor(1, 2), 0);
  EXPECT_EQ(antiAliasLevelFor(-5, 2), 0);
}

TEST(FramebufferPool, BestFitReuseAndOffscreenFirst) {
  // A lower score is a better fit. With the first argument true the score is 0 even though 10x10
  // and 500x500 are far apart.
  EXPECT_EQ(framebufferFitScore(true, 10, 10, 500, 500), 0);
  EXPECT_LT(framebufferFitScore(false, 100, 100, 100, 100), framebufferFitScore(false, 100, 100, 400, 400));
  // 2^31-adjacent sizes neither wrap nor win.
  EXPECT_GT(framebufferFitScore(false, 0x7fffffff, 0x7fffffff, 1, 1), int64_t(0xfffffff));
  EXPECT_GT(framebufferFitScore(false, 16, 16, 0x7fffffff, 0x7fffffff), int64_t(0xfffffff));
  // A negative size has to land above the same 0xfffffff bound as the huge ones.
  EXPECT_GT(framebufferFitScore(false, -16, 16, 16, 16), int64_t(0xfffffff));
  gCalls.reset();
  TestGLContext context(std::make_unique<FakeSurface>(), 64, 48, nullptr, &countingGl());
  auto a = context.acquireFramebuffer(false, 100, 100);
  auto b = context.acquireFramebuffer(false, 400, 400);
  auto c = context.acquireFramebuffer(true, 50, 50);
  // Ownership of the framebuffer moves into the pool below, so its address is kept to recognise it
  // when it comes out again.
  OffscreenFramebuffer* small = a.get();
  // The 100x100 framebuffer goes back in the middle, so a pool that just handed out the first or
  // the last one returned would fail the check below.
  context.recycleFramebuffer(std::move(b));
  context.recycleFramebuffer(std::move(a));
  context.recycleFramebuffer(std::move(c));
  EXPECT_EQ(context.pooledFramebuffers(), 3);
  auto again = context.acquireFramebuffer(false, 90, 90);
  // For 90x90 the pool picks the 100x100 entry over the 400x400 one. The reused object then takes
  // the requested size, so its width reads 90 and not 100.
  EXPECT_EQ(again.get(), small);
  EXPECT_EQ(again->width(), 90);
  EXPECT_EQ(context.pooledFramebuffers(), 2);
  EXPECT_EQ(gCalls.total(), 0);  // nothing is made before a bind
}

// A context over the counting table, initialised.
class CachedState : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalls.reset();
    auto surface = std::make_unique<FakeSurface>();
    // The context takes ownership of the surface, so this plain pointer is valid only while
    // context_ lives.
    surface_ = surface.get();
    context_ = std::make_unique<TestGLContext>(std::move(surface), 64, 48, &host_, &countingGl());
    ASSERT_TRUE(context_->initialise(1));
    // Initialising makes GL calls of its own. Resetting again lets each test count from zero.
    gCalls.reset();
  }
  // The context holds a pointer to this host. host_ is declared before context_ and is therefore
  // destroyed after it, an order that must stay.
  struct Host : GLDisplayHost {
    int failures = 0;
    int32_t mode = 0;
    void onGpuFailure() override { ++failures; }
    // Three different channel values, so that swapped channels would show in the clear colour.
    uint32_t stageColour() override { return 0x336699; }
    int32_t displayMode() override { return mode; }
  } host_;
  FakeSurface* surface_ = nullptr;
  std::unique_ptr<TestGLContext> context_;
};

TEST_F(CachedState, TheSameScissorTwiceIsOneCallUntilTheScaleChanges) {
  // SRECT lists xmin, xmax, ymin, ymax, while the GL call takes x, y, width, height: {2, 10, 4,
  // 20} becomes 2, 4, 8, 16.
  SRECT r{2, 10, 4, 20};
  context_->setScissor(&r);
  context_->setScissor(&r);
  EXPECT_EQ(gCalls["scissor"], 1);
  EXPECT_EQ(gCalls.scissors.back(), (std::array<GLint, 4>{2, 4, 8, 16}));
  // The logical rectangle stays the same, but at scale 2 it covers 4, 8, 16, 32 in pixels. The
  // cache must therefore not skip the call just because the caller passed an equal rectangle.
  context_->setViewportSize(64, 48, 2.0f);
  context_->setScissor(&r);
  EXPECT_EQ(gCalls["scissor"], 2);
  EXPECT_EQ(gCalls.scissors.back(), (std::array<GLint, 4>{4, 8, 16, 32}));
  // Null switches the scissor test off, and that is cached too: two requests give one disable
  // call.
  context_->setScissor(nullptr);
  context_->setScissor(nullptr);
  EXPECT_EQ(gCalls["disable"], 1);
  // The viewport call is always issued; the framebuffer bind is cached.
  context_->setViewportSize(64, 48, 2.0f);
  EXPECT_EQ(gCalls["viewport"], 2);
  // (initialising marked everything dirty: the first bind is issued)
  context_->bindFramebuffer(7);
  context_->bindFramebuffer(7);
  EXPECT_EQ(gCalls["bindFramebuffer"], 1);
  // GL may hand out a deleted framebuffer's name again, so a forgotten name must not count as
  // still bound. Without this the next bind of 7 would be skipped.
  context_->forgetFramebuffer(7);
  context_->bindFramebuffer(7);
  EXPECT_EQ(gCalls["bindFramebuffer"], 2);
}

TEST_F(CachedState, LogicalScalingScalesScissorsToTheDrawable) {
  // A logical 32x24 on the 64x48 drawable gives a scale of 2, so the rectangle from 1 to 3 on both
  // axes starts at pixel 2 and is 4 pixels wide and high.
  context_->setLogicalSize(32, 24, true);
  SRECT r{1, 3, 1, 3};
  context_->setScissor(&r);
  EXPECT_EQ(gCalls.scissors.back(), (std::array<GLint, 4>{2, 2, 4, 4}));
  // An empty rectangle is not the same as null: it sets a zero-sized scissor that clips everything
  // instead of switching the test off.
  SRECT empty;
  context_->setScissor(&empty);
  EXPECT_EQ(gCalls.scissors.back(), (std::array<GLint, 4>{0, 0, 0, 0}));
}

TEST_F(CachedState, TheBackgroundIsTheStageColourOrTransparentInMode5) {
  context_->clearBackground();
  EXPECT_EQ(gCalls.clearColors.back(), (std::array<GLfloat, 4>{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}));
  // The mode changes with no notice to the context, so the second clear passes only if the host is
  // asked again at each clear.
  host_.mode = 5;
  context_->clearBackground();
  EXPECT_EQ(gCalls.clearColors.back(), (std::array<GLfloat, 4>{0, 0, 0, 0}));
}

TEST_F(CachedState, AResizeRebindsWithEverythingDirtyAndTheNewViewState) {
  ASSERT_TRUE(context_->resizeCommon(128, 64));
  EXPECT_EQ(context_->drawableWidth(), 128);
  EXPECT_EQ(context_->drawableHeight(), 64);
  // The first two view values scale pixels to the clip range, which is 2 units wide, and the minus
  // sign turns y upside down. After the resize they have to follow 128 and 64.
  EXPECT_FLOAT_EQ(context_->viewState()[0], 2.0f / 128);
  EXPECT_FLOAT_EQ(context_->viewState()[1], -2.0f / 64);
  // At least one call is required rather than an exact count, as the test does not fix how often
  // the rebind issues them.
  EXPECT_GE(gCalls["viewport"], 1);
  EXPECT_GE(gCalls["clear"], 1);
  gCalls.reset();
  SRECT r{0, 8, 0, 8};
  context_->setScissor(&r);  // the scissor was switched off: issued again
  EXPECT_EQ(gCalls["scissor"], 1);
}

TEST_F(CachedState, AForeignLockUserMakesThePresentResetTheState) {
  // This first present makes the presenter the last user of the lock, so that the next one has
  // nothing to reset.
  context_->present();
  gCalls.reset();
  context_->present();  // the same user again: no reset
  EXPECT_EQ(gCalls["useProgram"], 0);
  EXPECT_EQ(surface_->presents, 2);
  // Only the address of this variable matters: it identifies the second user of the lock.
  int other = 0;
  bool dirty = false;
  // A change of user is what makes the state dirty. Taking the lock again as the same user, as
  // below, reports it clean.
  ASSERT_TRUE(context_->acquire(5, &other, dirty));
  EXPECT_TRUE(dirty);
  context_->release();
  ASSERT_TRUE(context_->acquire(5, &other, dirty));
  EXPECT_FALSE(dirty);  // still the last user
  context_->release();
  context_->present();
  // The foreign user came in between, so this present resets the state once; the three counts are
  // those of a single reset.
  EXPECT_EQ(gCalls["useProgram"], 1);
  EXPECT_EQ(gCalls["bindTexture"], 16);
  EXPECT_EQ(gCalls["disableVertexAttribArray"], 8);
  // The lock is the program host's: a GL program locked after the present
  // finds the state dirty.
  glsl::GlContextLock lock(*context_, 5, &other);
  EXPECT_FALSE(lock.failed());
  EXPECT_TRUE(lock.stateDirty());
}

TEST_F(CachedState, OutOfMemoryReportsOnceAndTheDrainGivesTheLastError) {
  // The out-of-memory error sits in the middle: the drain must report it to the host although the
  // value it returns is the later 0x0502.
  gCalls.errors = {0x0500, kGlOutOfMemory, 0x0502};
  EXPECT_EQ(context_->drainErrors(), 0x0502u);
  // A second out-of-memory error in a separate drain is still returned, but the host's failure
  // count stays at 1.
  gCalls.errors = {kGlOutOfMemory};
  EXPECT_EQ(context_->drainErrors(), kGlOutOfMemory);
  EXPECT_EQ(host_.failures, 1);
  EXPECT_EQ(context_->drainErrors(), kGlNoError);
}

// GL_OUT_OF_MEMORY while textures and pixel buffers are made fails them
// and reaches the player once, as the context's own drain does.
bool gTexturesOutOfMemory = false;
TEST(OutOfMemory, MakingTexturesAndPixelBuffersReportsTheFailureOnce) {
  // The table is static and so outlives the context that is given its address. The replaced
  // entries capture nothing, which is why the failure is switched through a global flag.
  static const GlApi table = [] {
    GlApi t = countingGl();
    // Writes a name other than 0, because createGLTexture takes 0 to mean that no texture could be
    // made.
    t.genTextures = [](GLsizei n, GLuint* out) {
      for (GLsizei i = 0; i < n; ++i) out[i] = 9;
    };
    // Queues the error at the point where storage is requested, so the drain right after
    // texImage2D is the one that finds it.
    t.texImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {
      if (gTexturesOutOfMemory) gCalls.errors.push_back(kGlOutOfMemory);
    };
    return t;
  }();
  gCalls.reset();
  struct Host : GLDisplayHost {
    int failures = 0;
    void onGpuFailure() override { ++failures; }
  } host;
  struct Owner : PixelLockOwner {
    SpinLock lock;
    SpinLock& pixelLock() override { return lock; }
  } owner;
  TestGLContext context(std::make_unique<FakeSurface>(), 64, 48, &host, &table);
  ASSERT_TRUE(context.initialise(1));
  gTexturesOutOfMemory = true;
  GLPixelBuffer buffer(context, &owner, 16, 16, 0);
  // Two separate objects fail here, each draining its own error, yet the host may hear of it only
  // once.
  EXPECT_FALSE(buffer.createGLTexture());
  GLTexture texture(context, nullptr);
  EXPECT_FALSE(texture.allocate(16, 16, 15));
  gTexturesOutOfMemory = false;
  EXPECT_EQ(host.failures, 1);
  // The failure does not stick to the texture: the same object can be allocated once memory is
  // available.
  EXPECT_TRUE(texture.allocate(16, 16, 15));
  EXPECT_TRUE(gCalls.errors.empty());
  context.releaseContext(false);
}

// Pixel buffer textures are padded to multiples of 32, after rounding up
// to powers of two where the surface's driver limits other sizes.
TEST(PixelBufferPadding, PowerOfTwoWhereTheSurfaceLimitsOtherSizes) {
  static const GlApi table = [] {
    GlApi t = countingGl();
    t.genTextures = [](GLsizei n, GLuint* out) {
      for (GLsizei i = 0; i < n; ++i) out[i] = 9;
    };
    t.texImage2D = [](GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) {};
    return t;
  }();
  struct Owner : PixelLockOwner {
    SpinLock lock;
    SpinLock& pixelLock() override { return lock; }
  } owner;
  for (const bool limited : {false, true}) {
    auto surface = std::make_unique<FakeSurface>();
    // The capability is set before the context takes the surface, since initialising is where the
    // context is expected to pick it up.
    surface->capabilities.limitedNpot = limited;
    TestGLContext context(std::move(surface), 64, 48, nullptr, &table);
    ASSERT_TRUE(context.initialise(1));
    EXPECT_EQ(context.powerOfTwoTextures(), limited);
    // Rounding 40 up to a multiple of 32 gives 64, and 70 gives 96. With powers of two first, 40
    // becomes 64 and 70 becomes 128. The width is therefore equal in both runs, and the height
    // tells them apart.
    GLPixelBuffer buffer(context, &owner, 40, 70, 0);
    ASSERT_TRUE(buffer.createGLTexture());
    EXPECT_EQ(buffer.textureWidth(), 64);
    EXPECT_EQ(buffer.textureHeight(), limited ? 128 : 96);
    context.releaseContext(false);
  }
}

TEST_F(CachedState, AContextReleasedMidFrameAnswersZeroWithoutAGlCall) {
  // Asking now puts 4096 into the cache, which the check after the release relies on.
  ASSERT_EQ(context_->maxTextureSize(), 4096);
  int other = 0;
  bool dirty = false;
  ASSERT_TRUE(context_->acquire(1, &other, dirty));  // a frame in progress
  // The context is released while the lock is held, and the release below still has to balance the
  // acquire.
  context_->releaseContext();
  context_->release();
  // Anything counted from here on was issued on a dead context, so the total at the end must be 0.
  gCalls.reset();
  SRECT r{0, 4, 0, 4};
  EXPECT_FALSE(context_->live());
  EXPECT_FALSE(context_->bindRenderTarget(false, nullptr, true));
  context_->bindFramebuffer(3);
  context_->setViewport(r, 1.0f);
  context_->setScissor(&r);
  context_->clearBackground();
  context_->clearTarget(true, true, 0, 0, 0, 0, 0, 1);
  context_->resetGLState();
  EXPECT_EQ(context_->drainErrors(), kGlNoError);
  EXPECT_EQ(context_->maxTextureSize(), 4096);  // cached before the release
  context_->present();
  EXPECT_FALSE(context_->acquire(1, &other, dirty));
  EXPECT_EQ(context_->describeDriver(), "OpenGLES2,");
  // The pool still hands out an object after the release; it is the bind that fails.
  auto fbo = context_->acquireFramebuffer(false, 16, 16);
  EXPECT_FALSE(fbo->bind());
  // What is made for the context answers 0 too.
  EXPECT_FALSE(context_->makeCurrent());
  GLTexture texture(*context_, nullptr);
  EXPECT_FALSE(texture.allocate(8, 8, 15));
  LayerPool layers(*context_);
  EXPECT_FALSE(texture.fillWithColour(layers, SRECT{0, 4, 0, 4}, 0xffffffff));
  LayerTarget layer(*context_, 0, 8, 8);
  EXPECT_FALSE(layer.prepare(0) && layer.activate());
  uint8_t texels[4];
  EXPECT_FALSE(context_->readTexture(1, 1, 1, texels));
  EXPECT_EQ(gCalls.total(), 0);
  EXPECT_EQ(surface_->presents, 0);
}

TEST(GLDisplayContextNoSurface, EveryOperationAnswersZero) {
  gCalls.reset();
  TestGLContext context(nullptr, 64, 48, nullptr, &countingGl());
  EXPECT_FALSE(context.initialise(1));
  EXPECT_FALSE(context.resizeCommon(10, 10));
  context.present();
  // With no surface there was never a value to cache, so the answer is 0, unlike a context
  // released after the query.
  EXPECT_EQ(context.maxTextureSize(), 0);
  EXPECT_EQ(gCalls.total(), 0);
}

// A resource that records its calls.
struct Probe : GLResource {
  int released = 0, restored = 0, kept = 0, givenBack = 0;
  void keepPixels() override { ++kept; }
  bool restorePixels() override {
    ++givenBack;
    return true;
  }
  // Set to false to make restoreGL fail, which lets a test stop the list's walk at a chosen
  // resource.
  bool restores = true;
  uint64_t bytes = 0;
  void releaseGL() override { ++released; }
  bool restoreGL() override {
    ++restored;
    return restores;
  }
  uint64_t byteSize() const override { return bytes; }
};

// A context going away for good reads nothing back.
TEST(GLResourceList, TheContextKeepsPixelsWhenLostNotWhenDestroyed) {
  gCalls.reset();
  auto context = std::make_unique<TestGLContext>(std::make_unique<FakeSurface>(), 64, 48, nullptr, &countingGl());
  ASSERT_TRUE(context->initialise(1));
  Probe p;
  p.link(*context);
  // Releasing without an argument is the lost-context path: the resource keeps its pixels first.
  context->releaseContext();
  EXPECT_EQ(p.kept, 1);
  // Initialising again releases the resource a second time and then gives its pixels back. It does
  // not call keepPixels again, as the count is still 1 at the end.
  ASSERT_TRUE(context->initialise(1));
  EXPECT_EQ(p.givenBack, 1);
  context.reset();
  EXPECT_EQ(p.kept, 1);
  EXPECT_EQ(p.released, 3);  // lost, configured again, destroyed
}

TEST(GLResourceList, ReleaseRestoreBytesAndUnlinking) {
  GLResourceList list;
  Probe a, b, c;
  a.bytes = 1024 * 4 + 64;  // padding counts
  b.bytes = 10;
  a.link(list);
  b.link(list);
  c.link(list);
  EXPECT_EQ(list.count(), 3);
  // The sum is 4160 + 10 + 0 bytes.
  EXPECT_EQ(list.totalBytes(), 4170u);
  list.releaseAll();
  EXPECT_EQ(a.released + b.released + c.released, 3);
  EXPECT_EQ(a.kept + b.kept + c.kept, 3);  // each kept its pixels first
  // The walk runs c, b, a. c is restored and gets its pixels back, b fails, and a is never
  // reached.
  b.restores = false;
  EXPECT_FALSE(list.restoreAll());  // stops at the first failure
  EXPECT_EQ(a.restored, 0);         // linked first, so last in the walk
  EXPECT_EQ(c.restored, 1);
  EXPECT_EQ(c.givenBack, 1);
  EXPECT_EQ(b.givenBack, 0);  // not after a failed restore
  {
    // The inner scope ends the resource's life while it is linked. Its destructor must take it off
    // the list, or the list would keep a dangling entry.
    Probe gone;
    gone.link(list);
    EXPECT_EQ(list.count(), 4);
  }
  EXPECT_EQ(list.count(), 3);
  auto outliving = std::make_unique<GLResourceList>();
  Probe d;
  d.link(*outliving);
  // Here the list dies first. It has to clear the link in d, or d's own destructor would reach
  // into freed memory.
  outliving.reset();
  EXPECT_EQ(d.list(), nullptr);
}

// Lends the buffers their pixel lock. They keep a pointer to it, so tests declare the owner first
// and it is destroyed last.
struct SnapshotLockOwner : PixelLockOwner {
  SpinLock lock;
  SpinLock& pixelLock() override { return lock; }
};

// The surface's answer decides before the size test; a failing surface
// never asks for a resize, and asking takes nothing from the surface.
TEST(NeedsNewSurface, TheSurfaceAnswersBeforeTheSizeTest) {
  SnapshotLockOwner owner;
  SoftwarePixelBuffer target(&owner, 64, 48, PixelBuffer::k32BitAlpha, 0);
  // The target stays 64x48. A plain size difference such as 80x48 asks for a new surface, a size
  // or scale change asks even at 64x48, and the failed flag overrides both.
  struct Case {
    uint32_t changes;
    int32_t width, height;
    bool wanted;
  } cases[] = {
      {0, 64, 48, false},  {0, 80, 48, true},          {kSurfaceFailed, 64, 48, false},
      {kSurfaceFailed | kSurfaceScaleChanged, 80, 60, false},
      {kSurfaceScaleChanged, 64, 48, true}, {kSurfaceSizeChanged, 64, 48, true},
  };
  for (const Case& c : cases) {
    auto surface = std::make_unique<FakeSurface>();
    surface->pendingChanges = c.changes;
    TestGLContext context(std::move(surface), 64, 48, nullptr, &countingGl());
    context.target = &target;
    EXPECT_EQ(context.needsNewSurface(c.width, c.height), c.wanted)
        << std::hex << c.changes << " " << c.width << "x" << c.height;
  }
  // Without a surface only the size test and the explicit request are left: equal sizes answer
  // false until the request is set.
  TestGLContext bare(nullptr, 64, 48, nullptr, &countingGl());
  bare.target = &target;
  EXPECT_FALSE(bare.needsNewSurface(64, 48));
  bare.setNeedsNewSurface(true);
  EXPECT_TRUE(bare.needsNewSurface(64, 48));
}

TEST(CreateSurface, OnlyHardwareSurfacesOfSizesThatFit) {
  // The context is not initialised, so creating these surfaces cannot depend on a live GL context.
  TestGLContext context(std::make_unique<FakeSurface>(), 64, 48, nullptr, &countingGl());
  // Refusals come from a missing hardware flag, a size below 1, or a byte count that is too large:
  // INT32_MAX pixels at 4 bytes each overflow 32 bits in a single row.
  struct Case {
    int32_t width, height;
    uint32_t flags;
    bool made;
  } cases[] = {
      {16, 8, kHardwareSurfaceFlag, true}, {16, 8, 0, false},       {16, 8, 0x800, false},
      {0, 8, kHardwareSurfaceFlag, false}, {16, -1, kHardwareSurfaceFlag, false},
      {1 << 16, 1 << 15, kHardwareSurfaceFlag, false},  // 2^33 bytes
      {INT32_MAX, 1, kHardwareSurfaceFlag, false},
  };
  for (const Case& c : cases) {
    auto b = context.createSurface(c.width, c.height, PixelBuffer::k32BitAlpha, c.flags);
    EXPECT_EQ(b != nullptr, c.made) << c.width << "x" << c.height << " " << c.flags;
    if (!b) continue;
    EXPECT_TRUE(b->isValid());
    EXPECT_EQ(b->hardwareSide(), nullptr);
    EXPECT_EQ(b->width(), c.width);
    ASSERT_TRUE(b->lock(nullptr, 0));
    // Writes the full extent, so a buffer with less storage than its row size and height promise
    // would be overrun here.
    std::memset(b->bits(), 0x5a, size_t(b->rowBytes()) * b->height());
    b->unlock(0);
  }
}

// A memory target is copied as it is, a bottom-up one with its rows
// reversed, a rectangle clipped to the target.
struct BottomUpBuffer : SoftwarePixelBuffer {
  using SoftwarePixelBuffer::SoftwarePixelBuffer;
  // Only the reported orientation differs. The storage is laid out as in the base class, so both
  // buffers can be filled by the same loop.
  bool isBottomUp() const override { return true; }
};

TEST(Snapshot, MemoryTargetsAreCopiedRowsReversedWhenBottomUp) {
  SnapshotLockOwner owner;
  SoftwarePixelBuffer topDown(&owner, 6, 5, PixelBuffer::k32BitAlpha, 0);
  BottomUpBuffer bottomUp(&owner, 6, 5, PixelBuffer::k32BitAlpha, 0);
  for (PixelBuffer* b : {static_cast<PixelBuffer*>(&topDown), static_cast<PixelBuffer*>(&bottomUp)}) {
    ASSERT_TRUE(b->lock(nullptr, 0));
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        // Each pixel encodes its own position, x in the low byte and y in the next: x 3, y 2 is
        // 0xff000203. A copy from the wrong place is thus recognisable by value.
        const uint32_t v = 0xff000000u | uint32_t(y) << 8 | uint32_t(x);
        std::memcpy(b->bits() + y * b->rowBytes() + x * 4, &v, 4);
      }
    b->unlock(0);
  }
  // x0 and y0 are the source position of the copy's first pixel after clipping. {4, 20, -3, 2} on
  // the 6x5 target keeps x 4 to 6 and y 0 to 2, hence a 2x2 copy from 4, 0.
  struct Case {
    PixelBuffer* target;
    bool hasRect;
    SRECT rect;
    int32_t x0, y0, width, height;
    bool reversed;
  } cases[] = {
      {&topDown, false, {}, 0, 0, 6, 5, false},
      {&topDown, true, {1, 4, 2, 5}, 1, 2, 3, 3, false},
      {&topDown, true, {4, 20, -3, 2}, 4, 0, 2, 2, false},  // clipped
      {&bottomUp, false, {}, 0, 0, 6, 5, true},
  };
  TestGLContext context(std::make_unique<FakeSurface>(), 6, 5, nullptr, &countingGl());
  for (const Case& c : cases) {
    context.target = c.target;
    auto copy = context.snapshot(c.hasRect ? &c.rect : nullptr);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->width(), c.width);
    ASSERT_EQ(copy->height(), c.height);
    // The snapshot has to give back the lock it took on the target.
    EXPECT_EQ(c.target->lockCount(), 0);
    ASSERT_TRUE(copy->lock(nullptr, 0));
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, copy->bits() + y * copy->rowBytes() + x * 4, 4);
        // In a reversed copy of 5 rows, row 0 comes from source row 4 and row 4 from source row 0.
        const int32_t sourceRow = c.reversed ? c.height - 1 - y : y;
        EXPECT_EQ(v, 0xff000000u | uint32_t(c.y0 + sourceRow) << 8 | uint32_t(c.x0 + x))
            << x << "," << y;
      }
    copy->unlock(0);
  }
  // Nothing of this rectangle lies within 6x5, and the answer is null rather than an empty buffer.
  // A missing target answers null as well.
  SRECT outside{10, 12, 10, 12};
  EXPECT_EQ(context.snapshot(&outside), nullptr);
  context.target = nullptr;
  EXPECT_EQ(context.snapshot(nullptr), nullptr);
}

}  // namespace
}  // namespace tq::gles
