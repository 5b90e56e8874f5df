// An EngineAllocator for tests: counts calls and live blocks and can refuse
// the n-th allocating call (allocate or reallocate), so a test can walk
// every allocation of one operation.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "text/fonts/base/engine_allocator.h"

namespace tq::fonts::testing {

class CountingAllocator final : public EngineAllocator {
 public:
  void* allocate(size_t size) override {
    if (refuse()) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++live_;
    return p;
  }
  void* reallocate(void* block, size_t size) override {
    if (refuse()) return nullptr;
    void* p = std::realloc(block, size == 0 ? 1 : size);
    if (p != nullptr && block == nullptr) ++live_;
    return p;
  }
  void release(void* block) override {
    if (block == nullptr) return;
    --live_;
    std::free(block);
  }

  // 1-based: the failAt-th allocating call from now fails; 0 never.
  void failAt(int64_t failAt) {
    calls_ = 0;
    failAt_ = failAt;
  }
  // Every call from the n-th on fails.
  void failFrom(int64_t n) {
    calls_ = 0;
    failAt_ = n;
    failAfter_ = true;
  }
  void reset() {
    calls_ = 0;
    failAt_ = 0;
    failAfter_ = false;
  }
  int64_t calls() const { return calls_; }
  int64_t live() const { return live_; }

 private:
  bool refuse() {
    ++calls_;
    if (failAt_ == 0) return false;
    return failAfter_ ? calls_ >= failAt_ : calls_ == failAt_;
  }
  int64_t calls_ = 0;
  int64_t failAt_ = 0;
  bool failAfter_ = false;
  int64_t live_ = 0;
};

}  // namespace tq::fonts::testing
