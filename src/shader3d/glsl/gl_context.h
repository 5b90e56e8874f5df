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

// Whether GPU work may be done now. An application in the background may
// not use the GPU: the platform answers through the installed query (its
// foreground state); without one the answer is yes. Any thread may ask.
using GpuAllowedQuery = bool (*)(void* data);
void setGpuAllowedQuery(GpuAllowedQuery query, void* data);
bool gpuAllowedNow();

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
  // Fails without touching the host while GPU work is not allowed
  // (`refused`); script callers raise their background error for that.
  GlContextLock(GlContextHost& host, int kind, const void* owner) : host_(host) {
    refused_ = !gpuAllowedNow();
    failed_ = refused_ || !host.acquire(kind, owner, stateDirty_);
  }
  ~GlContextLock() {
    if (!failed_) host_.release();
  }
  GlContextLock(const GlContextLock&) = delete;
  GlContextLock& operator=(const GlContextLock&) = delete;
  bool failed() const { return failed_; }
  bool stateDirty() const { return stateDirty_; }
  bool refused() const { return refused_; }

 private:
  GlContextHost& host_;
  bool failed_ = true;
  bool refused_ = false;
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
