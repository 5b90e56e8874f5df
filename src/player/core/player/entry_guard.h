// The one guard every entry into a player runs in: platform callbacks, the
// frame step, message runs, start-up, creation and shutdown.
//
// In order: a blocked player is shut down instead (once); the entry lock
// and, unless the variant skips it, the abort test; the enter frame (an
// out-of-memory abort lands here and is answered kAborted); the
// memory-protection scope with the thread's stack base; the player's
// collector scope (CollectorEnterScope); the call-stack guard of its script
// core (CallStackUnwindGuard, which restores the core's call-stack top when
// an abort unwinds past it); the platform player's font cache made the
// thread's current one (DeviceFontCache::CurrentScope); the callback. Leaving closes them in reverse.
//
// The player counts its open entries: a shutdown asked for inside an entry
// (shutdownInsideVm from a message run) deletes the player when the
// outermost entry has closed every scope, never under them. After such a
// delete `playerEntry` answers kCompleted and the caller must not touch the
// player again (check CorePlayer::isAlive with its serial).
//
// Debug builds assert that a player is entered on the thread it was made on.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "gc/collector/enter_scope.h"
#include "gc/fixed/mem_protect.h"
#include "gc/heap/enter_frame.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "surface/window/device_font_cache.h"
#include "vm/core/errors/call_stack.h"

namespace tq {

struct EntryVariant {
  bool checkBlocked = true;    // step 1: a blocked player is shut down instead
  bool abortTest = true;       // step 2: refuse while the heap is aborting
  bool enterPlayer = true;     // steps 5 to 7: the player's scopes
};

inline constexpr EntryVariant kCallbackEntry{};
// Start-up without a player, and player creation (which enters the new
// player's collector itself).
inline constexpr EntryVariant kNoPlayerEntry{false, true, false};
// Shutdown paths: no abort test (a shutdown must run after an abort).
inline constexpr EntryVariant kShutdownEntry{false, false, true};

// The frame of the guard: entry lock, optional abort test, enter frame,
// abort catch at the outermost frame.
template <typename Fn>
EntryResult runInGuardFrame(bool abortTest, Fn&& fn) {
  entryLock().lock();
  if (abortTest && heapIsAborting()) {
    entryLock().unlock();
    return EntryResult::kRefused;
  }
  EnterFrame frame;
  entryLock().unlock();
  try {
    std::forward<Fn>(fn)();
  } catch (const OutOfMemoryAbort&) {
    if (!frame.active()) throw;
    frame.abortUnwind();
    return EntryResult::kAborted;
  }
  return EntryResult::kCompleted;
}

template <typename Fn>
EntryResult playerEntry(CorePlayer* p, const EntryVariant& variant, Fn&& fn) {
  if (p && variant.checkBlocked && p->isBlockedForEntry()) {
    p->shutdownInsideVm();
    return EntryResult::kRefused;
  }
  assert(!p || p->thread() == std::this_thread::get_id());
  // Counted open entries; an abort unwinding through an inner entry (its
  // frame rethrows) closes the count too.
  struct OpenEntry {
    CorePlayer* p;
    explicit OpenEntry(CorePlayer* player) : p(player) {
      if (p) p->enterGuard();
    }
    ~OpenEntry() {
      if (p) p->leaveGuard();  // may delete p
    }
  };
  EntryResult result;
  {
    OpenEntry open(p);
    result = runInGuardFrame(variant.abortTest, [&] {
      MemProtectScope protect(nullptr);  // the thread's stack base
      std::optional<CollectorEnterScope> collector;
      std::optional<CallStackUnwindGuard> callStack;
      // The text renderers of the thread find fonts through this player's
      // cache while it runs.
      std::optional<DeviceFontCache::CurrentScope> fonts;
      if (p && variant.enterPlayer) {
        collector.emplace(p->collector());
        if (CallStackCore* core = p->callStackCore()) callStack.emplace(core);
        if (PlatformPlayer* platform = p->platform()) fonts.emplace(platform->deviceFontCache());
      }
      std::forward<Fn>(fn)();
    });
  }
  return result;
}

}  // namespace tq
