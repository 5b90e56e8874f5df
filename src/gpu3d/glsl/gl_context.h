// The GL context seam: a host owns one OpenGL ES context and lends it to
// one user at a time through GlContextLock (the GPU 2D renderer's context
// will be such a host). HeadlessGlHost is a host over Mesa's surfaceless
// EGL platform for tests, tools and benchmarks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tq::glsl {

class GlContextHost {
 public:
  virtual ~GlContextHost() = default;
  // Makes the context current for (kind, owner); false when GL may not be
  // used. stateDirty: another user had the context since this one's last
  // lock, so cached GL state must be resent.
  virtual bool acquire(int kind, const void* owner, bool& stateDirty) = 0;
  virtual void release() = 0;
  virtual int glGeneration() const = 0;  // 2 or 3
  virtual bool hasExtension(const char* name) const = 0;
};

class GlContextLock {
 public:
  GlContextLock(GlContextHost& host, int kind, const void* owner) : host_(host) {
    failed_ = !host.acquire(kind, owner, stateDirty_);
  }
  ~GlContextLock() {
    if (!failed_) host_.release();
  }
  GlContextLock(const GlContextLock&) = delete;
  GlContextLock& operator=(const GlContextLock&) = delete;
  bool failed() const { return failed_; }
  bool stateDirty() const { return stateDirty_; }

 private:
  GlContextHost& host_;
  bool failed_ = true;
  bool stateDirty_ = false;
};

class HeadlessGlHost final : public GlContextHost {
 public:
  // An ES context of the major version (2 or 3); null when the platform has
  // no surfaceless EGL (the reason in *why when given).
  static std::unique_ptr<HeadlessGlHost> create(int major, std::string* why = nullptr);
  ~HeadlessGlHost() override;

  bool acquire(int kind, const void* owner, bool& stateDirty) override;
  void release() override;
  int glGeneration() const override { return major_; }
  bool hasExtension(const char* name) const override;

 private:
  HeadlessGlHost() = default;
  std::recursive_mutex mutex_;
  void* display_ = nullptr;  // EGLDisplay
  void* context_ = nullptr;  // EGLContext
  int major_ = 2;
  int depth_ = 0;
  int lastKind_ = -1;
  const void* lastOwner_ = nullptr;
};

// Terminates the shared surfaceless display once no HeadlessGlHost is alive
// (false while one is), joining the GL driver's worker threads, and releases
// the calling thread's EGL state. The next create() opens it again. Runs by
// itself at exit.
bool releaseHeadlessDisplay();

}  // namespace tq::glsl
