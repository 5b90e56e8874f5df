#pragma once
// EAGLContext over one surfaceless EGL display (Mesa; llvmpipe without a GPU).
//
// - The display is made on first GL use (about half a second) and kept for
//   the process. It has no window configs: contexts are configless
//   (EGL_KHR_no_config_context) and drawables are renderbuffers.
// - API 1 gets an OpenGL ES-CM 1.1 context; APIs 2 and 3 get ES 3.2. GPU
//   code uses only what it asked for. APIs above the device profile's
//   maximum, or outside 1-3, answer nil, as does a failed EGL call.
// - A share group shares textures, buffers and renderbuffers.
// - The current context is per thread.
// - renderbufferStorage gives the bound renderbuffer storage of the layer's
//   bounds x contents scale, in the format of its drawable properties
//   (RGBA8 or RGB565).
// - presentRenderbuffer reads the bound renderbuffer back, flips it (GL row
//   0 is the bottom) and makes it the host's screen image. The application's
//   framebuffer, renderbuffer, pack state and viewport are kept.
//   presentRenderbufferRows does so for a band of rows.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin/corefoundation/object.h"
#include "standin/quartzcore/layer.h"

namespace tq::standin::eagl {

enum EAGLRenderingAPI {
  kEAGLRenderingAPIOpenGLES1 = 1,
  kEAGLRenderingAPIOpenGLES2 = 2,
  kEAGLRenderingAPIOpenGLES3 = 3,
};

// GL_RENDERBUFFER / GL_RENDERBUFFER_OES.
inline constexpr uint32_t kGLRenderbuffer = 0x8D41;

class EAGLContext;
struct GlFunctions;

class EAGLSharegroup : public Object {
 public:
  ~EAGLSharegroup() override;

 private:
  friend class EAGLContext;
  EAGLSharegroup() = default;
  struct Drawable {
    uint32_t renderbuffer;
    int width;
    int height;
  };
  std::mutex mutex_;
  std::vector<EAGLContext*> members_;
  std::vector<Drawable> drawables_;
};

class EAGLContext : public Object {
 public:
  static Ref<EAGLContext> initWithAPI(EAGLRenderingAPI api);
  static Ref<EAGLContext> initWithAPI(EAGLRenderingAPI api, EAGLSharegroup* sharegroup);
  ~EAGLContext() override;

  // Per thread. Null clears. Answers false when EGL refuses.
  static bool setCurrentContext(EAGLContext* context);
  static EAGLContext* currentContext();

  EAGLRenderingAPI API() const { return api_; }
  EAGLSharegroup* sharegroup() const { return sharegroup_.get(); }

  // Both need this context current on the calling thread.
  bool renderbufferStorage(uint32_t target, quartzcore::CAEAGLLayer* drawable);
  bool presentRenderbuffer(uint32_t target);
  // The same for a drawable whose other rows are unchanged since the last
  // present of it: reads back only rows [top, bottom) (top row first) and
  // patches them into the screen image; the whole image when the screen
  // image is not this drawable's size.
  bool presentRenderbufferRows(uint32_t target, int top, int bottom);

  // Presents counted since start (tests, benchmarks).
  uint64_t presents() const { return presents_; }

 private:
  EAGLContext() = default;
  bool present(uint32_t target, int top, int bottom);
  void* egl_ = nullptr;  // EGLContext
  EAGLRenderingAPI api_ = kEAGLRenderingAPIOpenGLES2;
  Ref<EAGLSharegroup> sharegroup_;
  const GlFunctions* gl_ = nullptr;
  uint32_t readFramebuffer_ = 0;
  uint64_t presents_ = 0;
  // The screen image's count of presents after this context's last one.
  uint64_t shownPresents_ = 0;
  // The rows read back from the drawable, kept between presents. Taken
  // zeroed from calloc, which has fresh pages that read zero already: a
  // first present wrote a whole screen of zeros only to read over them.
  struct FreeBytes {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeBytes> readback_;
  size_t readbackBytes_ = 0;
};

// The process's EGL display, made on first call; "" or why it failed. A
// failure is final: later calls answer the same error.
std::string eaglDisplayError();
// Why the calling thread's last context creation or make-current failed
// (the EGL call and its error), or the display's error; "" when none.
std::string eaglLastError();
// Terminates the display once no context is alive (false while one is),
// joining the GL driver's worker threads, and releases the calling thread's
// EGL state; the next context initialises it again. Runs by itself at exit.
bool eaglReleaseDisplay();
// The GL renderer string of the display (for logs and tests).
std::string eaglRenderer();

}  // namespace tq::standin::eagl
