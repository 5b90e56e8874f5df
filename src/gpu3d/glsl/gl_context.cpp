/*
 * Creates an OpenGL ES context that needs no window or surface and lends it to several users and
 * threads in turn. create() fetches the display shared by the process, set up on first use, and
 * makes a context on it. A successful acquire() leaves the mutex held and the context current
 * until the matching release(), which must come from the same thread; depth_ counts nested pairs.
 */
#include "gpu3d/glsl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>

namespace tq::glsl {

namespace {

// One display for the process: initialising it costs far more than a context.
EGLDisplay surfacelessDisplay(std::string* why) {
  static std::once_flag once;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static const char* failure = nullptr;
  // The first call's outcome is kept: a failure is not retried but reported again with the same
  // reason, and display is set only after every check has passed.
  std::call_once(once, [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) {
      failure = "no surfaceless EGL platform";
      return;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
      failure = "eglGetPlatformDisplayEXT missing";
      return;
    }
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
      failure = "cannot initialise the surfaceless display";
      return;
    }
    const char* ext = eglQueryString(d, EGL_EXTENSIONS);
    if (!ext || !std::strstr(ext, "EGL_KHR_no_config_context") || !std::strstr(ext, "EGL_KHR_surfaceless_context")) {
      failure = "display lacks configless or surfaceless contexts";
      return;
    }
    display = d;
  });
  if (display == EGL_NO_DISPLAY && why) *why = failure ? failure : "no display";
  return display;
}

}  // namespace

std::unique_ptr<HeadlessGlHost> HeadlessGlHost::create(int major, std::string* why) {
  EGLDisplay display = surfacelessDisplay(why);
  if (display == EGL_NO_DISPLAY) return nullptr;
  // EGL keeps the bound API per thread, so it is bound before each context creation and not once
  // with the display.
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    if (why) *why = "no OpenGL ES API";
    return nullptr;
  }
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT) {
    if (why) *why = "eglCreateContext failed";
    return nullptr;
  }
  std::unique_ptr<HeadlessGlHost> host(new HeadlessGlHost());
  host->display_ = display;
  host->context_ = context;
  host->major_ = major;
  return host;
}

HeadlessGlHost::~HeadlessGlHost() {
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
}

// A nested acquire by another user also changes lastKind_ and lastOwner_, so the outer user finds
// stateDirty set at its next acquire.
bool HeadlessGlHost::acquire(int kind, const void* owner, bool& stateDirty) {
  mutex_.lock();
  if (depth_ == 0 && !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    mutex_.unlock();
    return false;
  }
  ++depth_;
  stateDirty = kind != lastKind_ || owner != lastOwner_;
  lastKind_ = kind;
  lastOwner_ = owner;
  return true;
}

void HeadlessGlHost::release() {
  // Unbinding comes before the unlock because a context can be current in only one thread at a
  // time.
  if (--depth_ == 0) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  mutex_.unlock();
}

bool HeadlessGlHost::hasExtension(const char* name) const {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all || !name || !*name) return false;
  const size_t n = std::strlen(name);
  for (const char* p = all; (p = std::strstr(p, name)); p += n) {
    // Only whole names count: GL_A is not found in GL_A_B.
    if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  }
  return false;
}

}  // namespace tq::glsl
