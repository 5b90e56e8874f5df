#include "shader3d/glsl/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>

#include "platform/port/loaded_libraries.h"

namespace tq::glsl {

namespace {

// One display for the process: initialising it costs far more than a
// context. It is torn down when the last host goes at exit (or on
// releaseHeadlessDisplay), so the driver's worker threads are joined before
// the process ends: the leak checker's stop-the-world scan then meets no
// thread of a loaded GL driver mid-flight, whose thread-local blocks it
// cannot always read.
struct SharedDisplay {
  std::mutex mutex;
  EGLDisplay display = EGL_NO_DISPLAY;
  const char* failure = nullptr;
  bool tried = false;
  bool exitHookSet = false;
  int hosts = 0;
};

SharedDisplay& shared() {
  static SharedDisplay* s = new SharedDisplay();  // outlives every static host
  return *s;
}

void releaseAtExit() { releaseHeadlessDisplay(); }

// Caller holds the mutex.
EGLDisplay openDisplay(SharedDisplay& s, std::string* why) {
  if (!s.tried) {
    s.tried = true;
    s.failure = nullptr;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay d = EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    const char* ext = nullptr;
    if (!client || !std::strstr(client, "EGL_MESA_platform_surfaceless")) {
      s.failure = "no surfaceless EGL platform";
    } else if (!getPlatformDisplay) {
      s.failure = "eglGetPlatformDisplayEXT missing";
    } else if ((d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)) ==
                   EGL_NO_DISPLAY ||
               !eglInitialize(d, &major, &minor)) {
      s.failure = "cannot initialise the surfaceless display";
    } else if (!(ext = eglQueryString(d, EGL_EXTENSIONS)) || !std::strstr(ext, "EGL_KHR_no_config_context") ||
               !std::strstr(ext, "EGL_KHR_surfaceless_context")) {
      s.failure = "display lacks configless or surfaceless contexts";
      eglTerminate(d);
    } else {
      s.display = d;
      keepGlDriversLoaded();
      if (!s.exitHookSet) {
        s.exitHookSet = true;
        std::atexit(releaseAtExit);
      }
    }
  }
  if (s.display == EGL_NO_DISPLAY && why) *why = s.failure ? s.failure : "no display";
  return s.display;
}

}  // namespace

bool releaseHeadlessDisplay() {
  SharedDisplay& s = shared();
  std::lock_guard lock(s.mutex);
  if (s.hosts > 0) return false;
  if (s.display != EGL_NO_DISPLAY) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(s.display);
    s.display = EGL_NO_DISPLAY;
  }
  // The calling thread's EGL state (its error, bound API) goes too.
  eglReleaseThread();
  s.tried = false;
  return true;
}

std::unique_ptr<HeadlessGlHost> HeadlessGlHost::create(int major, std::string* why) {
  SharedDisplay& s = shared();
  std::lock_guard lock(s.mutex);
  EGLDisplay display = openDisplay(s, why);
  if (display == EGL_NO_DISPLAY) return nullptr;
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
  ++s.hosts;
  return host;
}

HeadlessGlHost::~HeadlessGlHost() {
  if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display_, context_);
  SharedDisplay& s = shared();
  std::lock_guard lock(s.mutex);
  --s.hosts;
}

namespace {
// The query and its data, read and replaced under one lock: an uninstall
// waits for a query in flight, so none runs on a platform that has gone.
std::mutex gpuAllowedLock;
GpuAllowedQuery gpuAllowedQuery = nullptr;
void* gpuAllowedData = nullptr;
}  // namespace

void setGpuAllowedQuery(GpuAllowedQuery query, void* data) {
  std::lock_guard<std::mutex> hold(gpuAllowedLock);
  gpuAllowedQuery = query;
  gpuAllowedData = query ? data : nullptr;
}

bool gpuAllowedNow() {
  std::lock_guard<std::mutex> hold(gpuAllowedLock);
  return !gpuAllowedQuery || gpuAllowedQuery(gpuAllowedData);
}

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
  if (--depth_ == 0) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  mutex_.unlock();
}

bool HeadlessGlHost::hasExtension(const char* name) const {
  const char* all = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (!all || !name || !*name) return false;
  const size_t n = std::strlen(name);
  for (const char* p = all; (p = std::strstr(p, name)); p += n) {
    if ((p == all || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
  }
  return false;
}

}  // namespace tq::glsl
