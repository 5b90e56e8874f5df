/*
 * Runs EAGLContext against the real EGL display, from opening it to releasing it. The drawing
 * tests make a context current, attach a renderbuffer to a framebuffer, give it storage from a
 * layer, draw, present, and compare the host's screen image with known pixels. The display, the
 * device profile and the screen image belong to the process and the current context to the thread,
 * so a test that changes the profile or the current context resets it at its end. The release test
 * needs the contexts of earlier tests to be gone, which their local references see to.
 */
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <filesystem>
#include <string>
#include <thread>

#include "standin/eagl/eagl.h"
#include "standin/host/capture.h"
#include "standin/host/device_profile.h"

namespace tq::standin::eagl {
namespace {

// Looks an entry point up at run time and casts it to the caller's function type. EXPECT is used
// because ASSERT returns without a value, which a function returning F can't do.
template <class F>
F proc(const char* name) {
  auto f = reinterpret_cast<F>(eglGetProcAddress(name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

TEST(Eagl, DisplayComesUp) {
  // A missing driver fails here rather than skipping.
  ASSERT_EQ(eaglDisplayError(), "");
  EXPECT_NE(eaglRenderer(), "");
}

// APIs 0 and 4 lie just outside 1 to 3. With the maximum at 2, API 3 is refused while API 2, equal
// to the maximum, still works. The profile is process-wide: without the reset, the release test
// below could not make its ES 3 context.
TEST(Eagl, WithheldApisAnswerNil) {
  EXPECT_FALSE(EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(0)));
  EXPECT_FALSE(EAGLContext::initWithAPI(static_cast<EAGLRenderingAPI>(4)));
  host::DeviceProfile profile;
  profile.maxEaglApi = 2;
  host::setDeviceProfile(profile);
  EXPECT_FALSE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3));
  EXPECT_TRUE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2));
  host::resetDeviceProfile();
  EXPECT_TRUE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3));
}

TEST(Eagl, SharegroupSharesTexturesAndCurrentIsPerThread) {
  Ref<EAGLContext> a = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  ASSERT_TRUE(a);
  Ref<EAGLContext> b = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2, a->sharegroup());
  ASSERT_TRUE(b);
  EXPECT_EQ(a->sharegroup(), b->sharegroup());
  ASSERT_TRUE(EAGLContext::setCurrentContext(a.get()));
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // glGenTextures only reserves a name; the first bind makes the texture, and glIsTexture answers
  // false until then.
  glBindTexture(GL_TEXTURE_2D, tex);
  ASSERT_TRUE(EAGLContext::setCurrentContext(b.get()));
  EXPECT_TRUE(glIsTexture(tex));
  // Starts non-null so that the null checked below must have been written by the other thread.
  EAGLContext* seenOnOtherThread = a.get();
  std::thread([&] { seenOnOtherThread = EAGLContext::currentContext(); }).join();
  EXPECT_EQ(seenOnOtherThread, nullptr);
  EXPECT_EQ(EAGLContext::currentContext(), b.get());
  EAGLContext::setCurrentContext(nullptr);
}

// The software screen path: a BGRA pixel buffer uploaded into an RGBA
// texture, drawn with the fixed-function pipeline as one strip over the
// window, presented.
TEST(Eagl, Es11QuadShowsEachTexelInPlace) {
  Ref<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES1);
  ASSERT_TRUE(context) << eaglDisplayError();
  ASSERT_TRUE(EAGLContext::setCurrentContext(context.get()));
  auto genFramebuffers = proc<PFNGLGENFRAMEBUFFERSOESPROC>("glGenFramebuffersOES");
  auto bindFramebuffer = proc<PFNGLBINDFRAMEBUFFEROESPROC>("glBindFramebufferOES");
  auto genRenderbuffers = proc<PFNGLGENRENDERBUFFERSOESPROC>("glGenRenderbuffersOES");
  auto bindRenderbuffer = proc<PFNGLBINDRENDERBUFFEROESPROC>("glBindRenderbufferOES");
  auto attach = proc<PFNGLFRAMEBUFFERRENDERBUFFEROESPROC>("glFramebufferRenderbufferOES");
  auto status = proc<PFNGLCHECKFRAMEBUFFERSTATUSOESPROC>("glCheckFramebufferStatusOES");

  auto layer = quartzcore::CAEAGLLayer::layer();
  layer->setBounds(coregraphics::CGRectMake(0, 0, 3, 2));  // window 3 x 2, texture 4 x 2
  layer->setOpaque(true);
  GLuint fbo = 0, rb = 0;
  genFramebuffers(1, &fbo);
  genRenderbuffers(1, &rb);
  bindFramebuffer(GL_FRAMEBUFFER_OES, fbo);
  bindRenderbuffer(GL_RENDERBUFFER_OES, rb);
  attach(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, rb);
  // Storage goes to the bound renderbuffer, so the bind comes first; the framebuffer is complete
  // only once its attachment has storage.
  ASSERT_TRUE(context->renderbufferStorage(kGLRenderbuffer, layer.get()));
  ASSERT_EQ(status(GL_FRAMEBUFFER_OES), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_OES));
  glViewport(0, 0, 3, 2);
  glDisable(GL_BLEND);

  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  // The default minifying filter needs mipmaps, which this texture lacks; nearest also keeps the
  // texel colours exact.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 2, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE, nullptr);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "RGBA texture from BGRA data";
  // Rows top first, B,G,R,A bytes: red, blue, green / white, black, grey.
  const uint8_t bgra[] = {0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 9, 9, 9, 255,
                          255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255, 9, 9, 9, 255};
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, bgra);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  const GLfloat vertices[] = {-1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0};
  // The window shows 3 of the texture's 4 columns, so s ends at 0.75. Window column 0 has its
  // centre at 0.5 / 3 x 0.75 = 0.125, which is 0.5 in texels, the middle of texel 0; columns 1 and
  // 2 fall on 1.5 and 2.5. The fourth column, with its 9s, must not show.
  const GLfloat w = 3.0f / 4, h = 2.0f / 2;
  // t is 0 at the two upper vertices, so the first row of the data lands at the top of the window.
  const GLfloat coords[] = {0, 0, w, 0, 0, h, w, h};
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);

  // The default alignment is 4, so reading 1 below shows that presenting kept the application's
  // value.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  host::clearScreenImage();
  ASSERT_TRUE(context->presentRenderbuffer(kGLRenderbuffer));

  host::ScreenImage screen = host::screenImage();
  ASSERT_EQ(screen.width, 3);
  ASSERT_EQ(screen.height, 2);
  // The texels without the padding column, top row first, as R,G,B,A: red goes from 0,0,255,255 to
  // 255,0,0,255.
  const uint8_t expected[] = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255,
                              255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255};
  EXPECT_EQ(screen.rgba, std::vector<uint8_t>(expected, expected + sizeof expected));

  // The application's bindings and state are as it left them.
  GLint binding = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &binding);
  EXPECT_EQ(binding, static_cast<GLint>(fbo));
  glGetIntegerv(GL_RENDERBUFFER_BINDING_OES, &binding);
  EXPECT_EQ(binding, static_cast<GLint>(rb));
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 3);
  EXPECT_EQ(viewport[3], 2);
  glGetIntegerv(GL_PACK_ALIGNMENT, &binding);
  EXPECT_EQ(binding, 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A renderbuffer that is no drawable is not presented.
  GLuint plain = 0;
  // This name got no storage from renderbufferStorage, which is what makes a renderbuffer a
  // drawable.
  genRenderbuffers(1, &plain);
  bindRenderbuffer(GL_RENDERBUFFER_OES, plain);
  EXPECT_FALSE(context->presentRenderbuffer(kGLRenderbuffer));
  EAGLContext::setCurrentContext(nullptr);
}

TEST(Eagl, Rgb565DrawableAndScaledStorage) {
  Ref<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  ASSERT_TRUE(context);
  ASSERT_TRUE(EAGLContext::setCurrentContext(context.get()));
  auto genFramebuffers = proc<void (*)(GLsizei, GLuint*)>("glGenFramebuffers");
  auto bindFramebuffer = proc<void (*)(GLenum, GLuint)>("glBindFramebuffer");
  auto genRenderbuffers = proc<void (*)(GLsizei, GLuint*)>("glGenRenderbuffers");
  auto bindRenderbuffer = proc<void (*)(GLenum, GLuint)>("glBindRenderbuffer");
  auto attach = proc<void (*)(GLenum, GLenum, GLenum, GLuint)>("glFramebufferRenderbuffer");
  auto layer = quartzcore::CAEAGLLayer::layer();
  layer->setBounds(coregraphics::CGRectMake(0, 0, 4, 3));
  // Bounds of 4 x 3 at scale 2 make a drawable of 8 x 6 pixels, the size of the viewport and
  // screen image below.
  layer->setContentsScale(2);
  layer->setDrawableProperties({false, quartzcore::kEAGLColorFormatRGB565});
  GLuint fbo = 0, rb = 0;
  genFramebuffers(1, &fbo);
  genRenderbuffers(1, &rb);
  bindFramebuffer(0x8D40, fbo);
  bindRenderbuffer(0x8D41, rb);
  attach(0x8D40, 0x8CE0, 0x8D41, rb);
  ASSERT_TRUE(context->renderbufferStorage(kGLRenderbuffer, layer.get()));
  glViewport(0, 0, 8, 6);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(context->presentRenderbuffer(kGLRenderbuffer));
  host::ScreenImage screen = host::screenImage();
  EXPECT_EQ(screen.width, 8);
  EXPECT_EQ(screen.height, 6);
  // The highest 5-bit red, 31, has to widen to 255. The format has no alpha bits, so the pixel
  // must come back opaque.
  EXPECT_EQ(screen.rgba[0], 255);
  EXPECT_EQ(screen.rgba[1], 0);
  EXPECT_EQ(screen.rgba[3], 255);
  layer->setBounds(coregraphics::CGRectMake(0, 0, -4, 3));
  EXPECT_FALSE(context->renderbufferStorage(kGLRenderbuffer, layer.get()));
  EAGLContext::setCurrentContext(nullptr);
}

// A refused make-current says which EGL call failed and why (a demo once
// printed an empty reason here).
TEST(Eagl, AFailedMakeCurrentNamesTheCallAndTheError) {
  Ref<EAGLContext> a = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  ASSERT_TRUE(a);
  ASSERT_TRUE(EAGLContext::setCurrentContext(a.get()));
  bool madeCurrent = true;
  std::string why;
  // EGL lets a context be current on one thread at a time, so this second claim ends in
  // EGL_BAD_ACCESS.
  std::thread([&] {
    madeCurrent = EAGLContext::setCurrentContext(a.get());  // current on the main thread
    // The reason is kept per thread, so it has to be read on the thread whose call failed.
    why = eaglLastError();
  }).join();
  EXPECT_FALSE(madeCurrent);
  EXPECT_NE(why.find("eglMakeCurrent"), std::string::npos) << why;
  EXPECT_NE(why.find("EGL_BAD_ACCESS"), std::string::npos) << why;
  EAGLContext::setCurrentContext(nullptr);
}

// The leak checker stops every thread at exit and reads their thread-local
// blocks; GL driver threads left running there have crashed it. Releasing
// the display joins them, only once no context is alive; a new context
// opens it again.
TEST(Eagl, ReleasingTheDisplayJoinsTheDriverThreadsAndANewContextReopensIt) {
  // Linux lists one entry per thread in this folder.
  auto threads = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  // Earlier tests may have left the display open with its workers running, so the baseline is
  // counted after a release.
  ASSERT_TRUE(eaglReleaseDisplay());
  const int before = threads();
  Ref<EAGLContext> c = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
  ASSERT_TRUE(c) << eaglLastError();
  ASSERT_TRUE(EAGLContext::setCurrentContext(c.get()));
  // Gives the driver work and waits for it, so that threads it starts for rendering can be up
  // before the release.
  glClear(GL_COLOR_BUFFER_BIT);
  glFinish();
  EAGLContext::setCurrentContext(nullptr);
  // The context is no longer current but still alive, and being alive is what blocks the release.
  EXPECT_FALSE(eaglReleaseDisplay()) << "released under a live context";
  c = nullptr;
  ASSERT_TRUE(eaglReleaseDisplay());
  EXPECT_EQ(threads(), before);
  c = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  ASSERT_TRUE(c) << eaglLastError();
  EXPECT_TRUE(EAGLContext::setCurrentContext(c.get()));
  EAGLContext::setCurrentContext(nullptr);
}

}  // namespace
}  // namespace tq::standin::eagl
