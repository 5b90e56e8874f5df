// The process's one font engine state: the device font catalog and its
// fallback table, the list of registered font definitions, the layout
// context made on first need, and a memory-status listener that purges the
// catalog's table bytes on a free-memory request. It lives in the player
// globals' text engine slot (made on first use, destroyed with the
// globals); a process with no player globals (tools, tests of the text
// layer alone) gets one state of its own.
//
// Every use of the catalog and the fallback table, and of fonts and glyph
// scalers made from them (their table reads fill shared caches), runs
// while an EngineUse is held: the globals' exclusive section, or the
// state's own lock without globals. A worker and the main player measuring
// at once are thereby serialized, never torn. The section is not
// recursive: take it once, at the entry point, and call only code that
// does not take it again. The memory-status purge tries the section
// without waiting and skips the purge while someone holds it.
//
// The text engine (its layout elements) shares this state: it takes an
// EngineUse around its work and asks for catalog(), fallback() and
// layoutContext().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "gc/heap/memory_status.h"
#include "platform/globals/globals_platform.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/device/device_fonts.h"
#include "text/fonts/device/font_fallback.h"

namespace tq::text {

class DeviceTextRenderer;

class TextEngineState final : public GlobalsService, public MemoryStatusListener {
 public:
  // The state of the current player globals (made on first use in their
  // slot), or the process's own when there are none.
  static TextEngineState& shared();

  // processOwn: the state of a process with no player globals, kept to the
  // process's end; its fonts live in system memory, never in a collector
  // heap's, since heaps come and go while it stays (test fixtures make and
  // end theirs).
  explicit TextEngineState(bool processOwn = false);
  ~TextEngineState() override;
  TextEngineState(const TextEngineState&) = delete;
  TextEngineState& operator=(const TextEngineState&) = delete;

  // Holds the state for one use (blocking, or tryOnly: held() tells).
  class EngineUse {
   public:
    explicit EngineUse(TextEngineState& state, bool tryOnly = false);
    ~EngineUse();
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;
    bool held() const { return held_; }

   private:
    TextEngineState& state_;
    ExclusiveSectionGuard section_;
    bool ownLock_ = false;
    bool held_ = false;
  };

  // Only while an EngineUse of this state is held.
  fonts::DeviceFontCatalog* catalog() const { return catalog_; }
  fonts::FontFallbackTable* fallback() const { return fallback_; }
  fonts::EngineAllocator* allocator() { return &allocator_; }

  // The layout context, made by make (which sets *error on failure) on the
  // first call and kept until the state goes (destroy releases it); later
  // calls answer the same context. A failure answers null with the
  // error's code: 1000 for code 1 (memory), 2161 for any other.
  using LayoutContextMaker = std::function<void*(int32_t* error)>;
  void* layoutContext(const LayoutContextMaker& make, const std::function<void(void*)>& destroy, int32_t* errorOut);

  // A font definition (not a collected object) in the managed list: once,
  // however often registered; an excluded one is never listed.
  void registerFontDefinition(const void* definition, bool excluded);
  int32_t registeredFontCount() const;
  bool isRegistered(const void* definition) const;

  // MemoryStatusListener: a free-memory request purges the catalog's table
  // bytes when the section can be had at once.
  void memoryStatusChange(MemoryStatus previous, MemoryStatus next) override;
  int64_t purges() const { return purges_.load(); }
  int64_t skippedPurges() const { return skippedPurges_.load(); }

  // Renderers made over this state; the state clears what they keep of
  // its fonts before it goes.
  void attach(DeviceTextRenderer* renderer);
  void detach(DeviceTextRenderer* renderer);

 private:
  void checkDefinitions() const;

  bool inGlobals_ = false;  // held through the globals' exclusive section

  fonts::FixedEngineAllocator allocator_;
  fonts::DeviceFontCatalog* catalog_ = nullptr;
  fonts::FontFallbackTable* fallback_ = nullptr;
  // The section's stand-in without globals: a binary semaphore, so a
  // try from the holding thread fails rather than takes it twice.
  GlobalsPlatform::ExclusiveSection own_;
  mutable std::mutex listLock_;
  std::vector<const void*> definitions_;
  size_t definitionCount_ = 0, definitionGuard_ = 0;
  void* layout_ = nullptr;
  std::function<void(void*)> destroyLayout_;
  std::vector<DeviceTextRenderer*> renderers_;
  std::atomic<int64_t> purges_{0}, skippedPurges_{0};
};

}  // namespace tq::text
