/*
 * Builds EAGL contexts on one surfaceless EGL display and copies presented renderbuffers into the
 * host's screen image. The display is made on first use and counts its live contexts; once none is
 * left it can be terminated, and the next context initialises it again. Contexts of a sharegroup
 * share GL objects and a list of drawables, in which renderbufferStorage records the size of each
 * renderbuffer. Presenting looks the size up there, so the storage must first have been allocated
 * through a context of the same group. Where both locks are held, the display's is taken before
 * the group's.
 */
#include "standin/eagl/eagl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/port/loaded_libraries.h"
#include "standin/host/capture.h"
#include "standin/host/device_profile.h"

namespace tq::standin::eagl {

// GL entry points, looked up through EGL: ES1 names its framebuffer calls
// with the OES suffix, ES 3 without; the rest are core in both.
struct GlFunctions {
  void (*getIntegerv)(GLenum, GLint*);
  GLenum (*getError)();
  void (*pixelStorei)(GLenum, GLint);
  void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
  void (*genFramebuffers)(GLsizei, GLuint*);
  void (*bindFramebuffer)(GLenum, GLuint);
  void (*framebufferRenderbuffer)(GLenum, GLenum, GLenum, GLuint);
  void (*renderbufferStorage)(GLenum, GLenum, GLsizei, GLsizei);
  void (*bindBuffer)(GLenum, GLuint);  // ES 3 only (pixel pack buffer)
  // Also tells present() whether the pack row length, the skips and the pack buffer exist to be
  // saved; with ES 1 only the alignment does.
  bool es3;
};

namespace {

// The OES extensions of ES 1 use the same values as the later core versions, so one set of
// constants serves both function tables.
constexpr GLenum kFramebufferBinding = 0x8CA6;
constexpr GLenum kRenderbufferBinding = 0x8CA7;
constexpr GLenum kPackRowLength = 0x0D02;
constexpr GLenum kPackSkipRows = 0x0D03;
constexpr GLenum kPackSkipPixels = 0x0D04;
constexpr GLenum kPixelPackBuffer = 0x88EB;
constexpr GLenum kPixelPackBufferBinding = 0x88ED;
constexpr GLenum kRGBA8 = 0x8058;
constexpr GLenum kRGB565 = 0x8D62;
constexpr GLenum kMaxRenderbufferSize = 0x84E8;

struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  // Written only while the display is built. Once it holds text, no context can be created for the
  // rest of the process.
  std::string error;
  // Initialised (false after eaglReleaseDisplay until the next context) and
  // the contexts alive; under the mutex.
  std::mutex mutex;
  bool live = false;
  int contexts = 0;
  GlFunctions es1{};
  GlFunctions es3{};
};

// Per thread, as EGL's own error state is, so a failure has to be read on the thread that met it.
thread_local std::string tLastError;

const char* eglErrorName(EGLint e) {
  switch (e) {
    case EGL_SUCCESS: return "no EGL error";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS (the thread holds a context of another GL stack)";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

// eglGetError reports on the most recent EGL call and resets the state, so this must run straight
// after the call that failed.
void failed(const char* what) { tLastError = std::string(what) + ": " + eglErrorName(eglGetError()); }


// Gives atexit the signature it needs. The result is dropped: if contexts are still alive, the
// display just stays.
void releaseAtExit() { eaglReleaseDisplay(); }

template <class F>
void lookUp(F& out, const char* name) {
  out = reinterpret_cast<F>(eglGetProcAddress(name));
}

// Builds the display on the first call; C++ runs the initialiser once even when threads race for
// it. Failures are kept in `error` instead of being thrown, so callers have to look at it before
// they create anything.
Display& display() {
  // Never destroyed: contexts held by statics may outlive every other static.
  static Display& d = *[] {
    Display* made = new Display();
    Display& r = *made;
    // One GL stack for the whole process: Mesa's software rasterizer, so
    // frames are identical on every machine.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // Asked without a display, EGL lists its client extensions, the ones usable before a display
    // exists. The answer is null where EGL does not support that query.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions || !std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      r.error = "EGL: no surfaceless platform (EGL_MESA_platform_surfaceless)";
      return made;
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
      r.error = "EGL: eglGetPlatformDisplayEXT missing";
      return made;
    }
    EGLDisplay dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, &major, &minor)) {
      r.error = "EGL: cannot initialize the surfaceless display";
      return made;
    }
    const char* ext = eglQueryString(dpy, EGL_EXTENSIONS);
    // Contexts are created without a config and made current without a surface, so both extensions
    // are needed. With no surface there is no default framebuffer, and drawing has to go to
    // framebuffer objects.
    if (!ext || !std::strstr(ext, "EGL_KHR_no_config_context") || !std::strstr(ext, "EGL_KHR_surfaceless_context")) {
      r.error = "EGL: the display lacks configless or surfaceless contexts";
      // Terminated here because r.display and r.live are not set yet, so eaglReleaseDisplay would
      // not do it later.
      eglTerminate(dpy);
      return made;
    }
    r.display = dpy;
    r.live = true;
    keepGlDriversLoaded();
    // The display goes before the leak checker's exit scan, joining the
    // driver's worker threads (whose thread-local blocks that scan has
    // failed to read).
    std::atexit(releaseAtExit);
    for (GlFunctions* f : {&r.es1, &r.es3}) {
      bool oes = f == &r.es1;
      lookUp(f->getIntegerv, "glGetIntegerv");
      lookUp(f->getError, "glGetError");
      lookUp(f->pixelStorei, "glPixelStorei");
      lookUp(f->readPixels, "glReadPixels");
      lookUp(f->genFramebuffers, oes ? "glGenFramebuffersOES" : "glGenFramebuffers");
      lookUp(f->bindFramebuffer, oes ? "glBindFramebufferOES" : "glBindFramebuffer");
      lookUp(f->framebufferRenderbuffer, oes ? "glFramebufferRenderbufferOES" : "glFramebufferRenderbuffer");
      lookUp(f->renderbufferStorage, oes ? "glRenderbufferStorageOES" : "glRenderbufferStorage");
      lookUp(f->bindBuffer, "glBindBuffer");
      f->es3 = !oes;
      if (!f->getIntegerv || !f->getError || !f->readPixels || !f->genFramebuffers || !f->bindFramebuffer ||
          !f->framebufferRenderbuffer || !f->renderbufferStorage) {
        // Unlike the failures above, this one leaves the display set and live; the error text
        // alone is what stops initWithAPI.
        r.error = "EGL: GL entry points missing";
      }
    }
    return made;
  }();
  return d;
}

// Owns a reference, so a context that loses its last outside owner lives on until this thread
// makes another one current, or none.
thread_local Ref<EAGLContext> tCurrent;

}  // namespace

std::string eaglDisplayError() { return display().error; }

std::string eaglLastError() {
  std::string e = display().error;
  // The display's lasting error goes first. The thread's text is not cleared by a later success,
  // so it means something only after a failed call.
  return e.empty() ? tLastError : e;
}

// Returns false while any context is alive. One that is still current on some thread counts,
// because tCurrent holds it there. Calling it again after a release finds `live` false and does
// not terminate twice.
bool eaglReleaseDisplay() {
  Display& d = display();
  std::lock_guard lock(d.mutex);
  if (d.contexts > 0) return false;
  if (d.live) {
    eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(d.display);
    d.live = false;
  }
  eglReleaseThread();
  return true;
}

std::string eaglRenderer() {
  Ref<EAGLContext> c = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
  if (!c) return "";
  EAGLContext* old = EAGLContext::currentContext();
  // Making the new context current drops tCurrent's reference to the old one, which may be the
  // last; this one keeps `old` valid until it is set back.
  Ref<EAGLContext> keep(old);
  EAGLContext::setCurrentContext(c.get());
  auto getString = reinterpret_cast<const GLubyte* (*)(GLenum)>(eglGetProcAddress("glGetString"));
  std::string r = getString ? reinterpret_cast<const char*>(getString(GL_RENDERER)) : "";
  EAGLContext::setCurrentContext(old);
  return r;
}

EAGLSharegroup::~EAGLSharegroup() = default;

Ref<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api) { return initWithAPI(api, nullptr); }

// Returns null on failure. An unknown API, or one above the device profile's limit, is refused
// without setting an error text; EGL failures set one.
Ref<EAGLContext> EAGLContext::initWithAPI(EAGLRenderingAPI api, EAGLSharegroup* sharegroup) {
  if (api < kEAGLRenderingAPIOpenGLES1 || api > kEAGLRenderingAPIOpenGLES3) return nullptr;
  if (api > host::deviceProfile().maxEaglApi) return nullptr;
  Display& d = display();
  if (d.display == EGL_NO_DISPLAY || !d.error.empty()) {
    tLastError = d.error.empty() ? "EGL: no display" : d.error;
    return nullptr;
  }
  // Held until the new context is counted, so eaglReleaseDisplay cannot terminate the display
  // between its initialisation and `++d.contexts`.
  std::lock_guard displayLock(d.mutex);
  if (!d.live) {
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d.display, &major, &minor)) {
      failed("eglInitialize");
      return nullptr;
    }
    d.live = true;
  }
  EGLContext share = EGL_NO_CONTEXT;
  Ref<EAGLSharegroup> group(sharegroup);
  if (!group) group = Ref<EAGLSharegroup>(new EAGLSharegroup());
  std::lock_guard lock(group->mutex_);
  // Sharing with one member is sharing with all of them. The group's lock keeps this member's EGL
  // context alive until eglCreateContext has used it, as the destructor needs the same lock before
  // it destroys anything.
  if (!group->members_.empty()) share = group->members_.front()->egl_;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) {
    failed("eglBindAPI");
    return nullptr;
  }
  const EGLint es1[] = {EGL_CONTEXT_MAJOR_VERSION, 1, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
  // Serves ES 2 requests as well: ES 3.2 is backward compatible with ES 2, and the es3 function
  // table then fits both.
  const EGLint es3[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
  EGLContext egl = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, share,
                                    api == kEAGLRenderingAPIOpenGLES1 ? es1 : es3);
  if (egl == EGL_NO_CONTEXT) {
    failed("eglCreateContext");
    return nullptr;
  }
  ++d.contexts;
  Ref<EAGLContext> c(new EAGLContext());
  c->egl_ = egl;
  c->api_ = api;
  c->gl_ = api == kEAGLRenderingAPIOpenGLES1 ? &d.es1 : &d.es3;
  c->sharegroup_ = group;
  // A bare pointer, since the context already owns a reference to the group and a second one back
  // would be a cycle. The destructor removes it.
  group->members_.push_back(c.get());
  return c;
}

EAGLContext::~EAGLContext() {
  {
    // Released before the display's lock is taken below. initWithAPI takes the two in the opposite
    // order, so holding both here could deadlock.
    std::lock_guard lock(sharegroup_->mutex_);
    std::erase(sharegroup_->members_, this);
  }
  // A context current on this thread is held by tCurrent, so it cannot be
  // destroyed while current here; EGL defers the rest.
  Display& d = display();
  eglDestroyContext(d.display, egl_);
  // Counted down only after the destroy, so the display cannot be terminated while this context
  // still needs it.
  std::lock_guard lock(d.mutex);
  --d.contexts;
}

bool EAGLContext::setCurrentContext(EAGLContext* context) {
  EGLDisplay dpy = display().display;
  if (!context) {
    if (tCurrent && dpy != EGL_NO_DISPLAY) eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    tCurrent = nullptr;
    return true;
  }
  if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, context->egl_)) {
    failed("eglMakeCurrent");
    return false;
  }
  // Reached only when EGL took the context, so after a failure tCurrent still names the earlier
  // one. The assignment may destroy that earlier context, which is no longer current by now.
  tCurrent = Ref<EAGLContext>(context);
  return true;
}

EAGLContext* EAGLContext::currentContext() { return tCurrent.get(); }

bool EAGLContext::renderbufferStorage(uint32_t target, quartzcore::CAEAGLLayer* drawable) {
  if (tCurrent.get() != this || target != kGLRenderbuffer || !drawable) return false;
  const GlFunctions& gl = *gl_;
  GLint bound = 0;
  gl.getIntegerv(kRenderbufferBinding, &bound);
  if (bound == 0) return false;
  double scale = drawable->contentsScale();
  // Bounds times scale gives pixels: 320 x 480 at a scale of 2 becomes 640 x 960.
  double w = std::round(drawable->bounds().size.width * scale);
  double h = std::round(drawable->bounds().size.height * scale);
  GLint maxSize = 0;
  gl.getIntegerv(kMaxRenderbufferSize, &maxSize);
  // The negated test refuses NaN as well as empty sizes. The upper limits also keep the casts to
  // GLsizei below within range.
  if (!(w >= 1 && h >= 1) || w > maxSize || h > maxSize) return false;
  GLenum format = drawable->drawableProperties().colorFormat == quartzcore::kEAGLColorFormatRGB565 ? kRGB565 : kRGBA8;
  // Empties the error flags left by earlier calls, so the check after the allocation sees only its
  // own failure.
  while (gl.getError() != GL_NO_ERROR) {
  }
  gl.renderbufferStorage(GL_RENDERBUFFER, format, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
  if (gl.getError() != GL_NO_ERROR) return false;
  std::lock_guard lock(sharegroup_->mutex_);
  auto& list = sharegroup_->drawables_;
  // New storage for the same renderbuffer replaces its entry, so present() finds one size per
  // name. The list belongs to the group because its contexts share renderbuffer names.
  std::erase_if(list, [&](const EAGLSharegroup::Drawable& d) { return d.renderbuffer == static_cast<uint32_t>(bound); });
  list.push_back({static_cast<uint32_t>(bound), static_cast<int>(w), static_cast<int>(h)});
  return true;
}

void EAGLContext::FreeBytes::operator()(uint8_t* p) const {
  // Pairs with the calloc in present(); `delete` on that memory would be undefined.
  std::free(p);
}

bool EAGLContext::presentRenderbuffer(uint32_t target) { return present(target, 0, -1); }

// Rows count from the top and `bottom` is exclusive. A band that cannot be used becomes a present
// of the whole drawable, not a failure.
bool EAGLContext::presentRenderbufferRows(uint32_t target, int top, int bottom) {
  return present(target, top, bottom);
}

bool EAGLContext::present(uint32_t target, int top, int bottom) {
  if (tCurrent.get() != this || target != kGLRenderbuffer) return false;
  const GlFunctions& gl = *gl_;
  GLint bound = 0;
  gl.getIntegerv(kRenderbufferBinding, &bound);
  int width = 0, height = 0;
  {
    std::lock_guard lock(sharegroup_->mutex_);
    for (const auto& d : sharegroup_->drawables_) {
      if (d.renderbuffer == static_cast<uint32_t>(bound)) {
        width = d.width;
        height = d.height;
      }
    }
  }
  if (width == 0) return false;  // not a drawable's renderbuffer
  // A band only over an image of this size; else the whole drawable.
  if (bottom < 0 || top < 0 || top >= bottom || bottom > height || !host::screenImageIs(width, height, shownPresents_)) {
    // A band outside the drawable ends up here too: with a height of 960, rows 900 to 1000 become
    // 0 to 960.
    top = 0;
    bottom = height;
  }
  const int rows = bottom - top;

  // Keep the application's state: framebuffer, pack state, pack buffer.
  GLint framebuffer = 0, alignment = 4, rowLength = 0, skipRows = 0, skipPixels = 0, packBuffer = 0;
  gl.getIntegerv(kFramebufferBinding, &framebuffer);
  gl.getIntegerv(GL_PACK_ALIGNMENT, &alignment);
  if (gl.es3) {
    gl.getIntegerv(kPackRowLength, &rowLength);
    gl.getIntegerv(kPackSkipRows, &skipRows);
    gl.getIntegerv(kPackSkipPixels, &skipPixels);
    gl.getIntegerv(kPixelPackBufferBinding, &packBuffer);
    // With a pack buffer bound, glReadPixels would write into that buffer and take the pointer as
    // an offset, so nothing would reach readback_.
    if (packBuffer) gl.bindBuffer(kPixelPackBuffer, 0);
    // A row length or skip left by the application would spread or shift the rows, while the copy
    // below counts on width * 4 bytes for each.
    if (rowLength) gl.pixelStorei(kPackRowLength, 0);
    if (skipRows) gl.pixelStorei(kPackSkipRows, 0);
    if (skipPixels) gl.pixelStorei(kPackSkipPixels, 0);
  }
  // Rows of four-byte pixels need no padding at an alignment of 4; at 8, an odd width would get
  // some.
  if (alignment != 4) gl.pixelStorei(GL_PACK_ALIGNMENT, 4);
  // Made once and kept per context, because framebuffer objects, unlike renderbuffers, are not
  // shared within a group.
  if (!readFramebuffer_) gl.genFramebuffers(1, &readFramebuffer_);
  gl.bindFramebuffer(GL_FRAMEBUFFER, readFramebuffer_);
  gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, static_cast<GLuint>(bound));
  size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t readBytes = rowBytes * static_cast<size_t>(rows);
  // The buffer only grows: after a whole 640 x 960 present (2457600 bytes), smaller bands reuse
  // it.
  if (readbackBytes_ < readBytes) {
    readback_.reset(static_cast<uint8_t*>(std::calloc(readBytes, 1)));
    if (!readback_) throw std::bad_alloc();
    readbackBytes_ = readBytes;
  }
  // GL counts rows from the bottom, so the band starts at height - bottom: of 960 rows, the band
  // 100 to 300 is read from y = 660, 200 rows up.
  gl.readPixels(0, height - bottom, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, readback_.get());
  gl.bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  if (alignment != 4) gl.pixelStorei(GL_PACK_ALIGNMENT, alignment);
  if (gl.es3) {
    if (rowLength) gl.pixelStorei(kPackRowLength, rowLength);
    if (skipRows) gl.pixelStorei(kPackSkipRows, skipRows);
    if (skipPixels) gl.pixelStorei(kPackSkipPixels, skipPixels);
    if (packBuffer) gl.bindBuffer(kPixelPackBuffer, static_cast<GLuint>(packBuffer));
  }
  // GL row 0 is the bottom; the screen image's is the top.
  if (rows == height) {
    // Filled row by row as it is flipped (not cleared first: a whole
    // screen of zeros written only to be overwritten).
    std::vector<uint8_t> image;
    image.reserve(readBytes);
    for (int y = 0; y < height; ++y) {
      // Takes the rows in reverse: with a height of 3, y = 0, 1, 2 copies GL rows 2, 1, 0.
      const uint8_t* row = readback_.get() + static_cast<size_t>(height - 1 - y) * rowBytes;
      image.insert(image.end(), row, row + rowBytes);
    }
    shownPresents_ = host::setScreenImage(width, height, std::move(image));
  } else {
    // Unlike the whole image, the band is handed over as GL returned it, bottom row first.
    shownPresents_ =
        host::patchScreenImageRows(width, height, shownPresents_, top, bottom, readback_.get());
  }
  ++presents_;
  return true;
}

}  // namespace tq::standin::eagl
