// What extension code's calls back into the runtime stand on: the
// process-wide set of live context handles and each thread's stack of the
// contexts whose native calls are in progress on it.
//
// Extension code is handed a context as an opaque number (TQExtContext),
// never an address: a number is never reused, so a context that was
// disposed, or one of another player, cannot be mistaken for a live one.
// Any thread may look a number up; the set is guarded by its own mutex and
// a handle found is used only under it (ExtensionContextHandles::withLive),
// so a dispose on the player's thread cannot free it under a caller. The
// handles hold no collected pointer: what they reach of the script side
// is the owner's (ExtensionContextHandle's virtual functions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "player/core/extensions/extension_abi.h"

namespace tq {

class ExtensionContextHandle {
 public:
  // A new number, entered in the live set; made on the player's thread.
  ExtensionContextHandle();
  // Leaves the live set (if still in it).
  virtual ~ExtensionContextHandle();
  ExtensionContextHandle(const ExtensionContextHandle&) = delete;
  ExtensionContextHandle& operator=(const ExtensionContextHandle&) = delete;

  TQExtContext token() const { return reinterpret_cast<TQExtContext>(static_cast<uintptr_t>(id_)); }
  uint64_t id() const { return id_; }
  std::thread::id playerThread() const { return thread_; }
  // Leaves the live set: later lookups of its number fail. Idempotent.
  void close();
  // Read on every value a call touches: a flag set under the set's lock
  // when the number leaves it, so the reader takes no lock.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Posts a status event to the context on its player's thread; called
  // under the set's lock, from any thread. False when it cannot be posted.
  virtual bool postStatus(const char* code, const char* level) = 0;

 private:
  uint64_t id_;
  std::thread::id thread_;
  std::atomic<bool> closed_{false};
};

namespace ExtensionContextHandles {
// Runs fn with the live handle of the number under the set's lock; false
// (fn not run) for a number that is not live.
bool withLive(TQExtContext token, const std::function<void(ExtensionContextHandle&)>& fn);
size_t liveCount();
}  // namespace ExtensionContextHandles

// The calling thread's stack of contexts in a native call.
namespace ExtensionCallStack {
void push(ExtensionContextHandle* handle);
void pop();
size_t depth();
// The innermost call on this thread for the number, or null (a number of
// another thread's call, a closed or unknown one).
ExtensionContextHandle* find(TQExtContext token);
ExtensionContextHandle* innermost();
}  // namespace ExtensionCallStack

}  // namespace tq
