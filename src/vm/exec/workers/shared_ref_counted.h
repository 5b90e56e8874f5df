// Native objects that several isolates hold at once, and the counted
// reference that keeps one alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace tq {

// The count starts at 0; the creator retains. Changes are atomic with full
// barriers, so the last release on any thread sees every write made before
// the other releases.
class SharedRefCounted {
 public:
  SharedRefCounted() = default;
  SharedRefCounted(const SharedRefCounted&) = delete;
  SharedRefCounted& operator=(const SharedRefCounted&) = delete;

  void retain() { count_.fetch_add(1, std::memory_order_seq_cst); }
  void release() {
    if (count_.fetch_sub(1, std::memory_order_seq_cst) == 1) destroy();
  }
  int32_t refCount() const { return count_.load(std::memory_order_seq_cst); }

 protected:
  virtual ~SharedRefCounted() = default;
  // Called when the count reaches zero.
  virtual void destroy() { delete this; }

 private:
  std::atomic<int32_t> count_{0};
};

// Retains what it is given and releases what it held.
template <class T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(T* p) : p_(p) {  // NOLINT: a counted reference converts from its pointer
    if (p_) p_->retain();
  }
  SharedRef(const SharedRef& o) : SharedRef(o.p_) {}
  SharedRef(SharedRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~SharedRef() { reset(); }
  SharedRef& operator=(SharedRef o) {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace tq
