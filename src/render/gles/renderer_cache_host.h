// The GPU renderer's process-wide cache table and the seam through which
// the renderer reaches its holder. The table belongs to the renderer (its
// type, keys and values are the renderer's: the linked programs of every
// GLRenderer of the process, each key naming its renderer); the player
// globals hold it, empty it on request and free it at their last release.
// The renderer sits below the player and includes none of its headers: the
// globals (player/core/globals/core_globals.h) implement RendererCacheHost
// and install themselves while a player holds them.
//
// Header only: the holder links nothing of the renderer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/globals/globals_platform.h"

namespace tq {

class PlatformCriticalSection;

// The table as its holder sees it. Only the GPU renderer makes one.
class RendererCacheTable : public GlobalsService {
 public:
  // Lets every value go and leaves an empty table of 16 buckets. Any
  // thread, with no GL context: what a live renderer may still be using
  // is handed back to it, not deleted here.
  virtual void reset() = 0;
  virtual int32_t count() const = 0;
  virtual int32_t bucketCount() const = 0;
};

class RendererCacheHost {
 public:
  // The lock every use of the table is made under (the globals lock,
  // recursive).
  virtual PlatformCriticalSection& rendererCacheLock() = 0;
  // Under the lock: the held table, null until the renderer made one.
  virtual RendererCacheTable* rendererCacheTable() = 0;
  // Under the lock: holds the renderer's new table until the last release.
  // False, and the table is deleted, while nothing holds the globals.
  virtual bool holdRendererCacheTable(std::unique_ptr<RendererCacheTable> table) = 0;

 protected:
  ~RendererCacheHost() = default;
};

// The host of the process, or null (a renderer outside any player).
inline std::atomic<RendererCacheHost*>& rendererCacheHostSlot() {
  static std::atomic<RendererCacheHost*> slot{nullptr};
  return slot;
}
inline RendererCacheHost* rendererCacheHost() { return rendererCacheHostSlot().load(std::memory_order_acquire); }
inline void installRendererCacheHost(RendererCacheHost* host) {
  rendererCacheHostSlot().store(host, std::memory_order_release);
}
// Takes the host away only when it is still the installed one.
inline void removeRendererCacheHost(RendererCacheHost* host) {
  rendererCacheHostSlot().compare_exchange_strong(host, nullptr, std::memory_order_acq_rel);
}

}  // namespace tq
