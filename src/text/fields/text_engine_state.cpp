#include "text/fields/text_engine_state.h"

#include <algorithm>
#include <cstdlib>

#include "gc/fixed/fixed_malloc.h"
#include "gc/heap/page_heap.h"
#include "player/core/globals/core_globals.h"
#include "text/fields/device_text_renderer.h"

namespace tq::text {

TextEngineState& TextEngineState::shared() {
  if (CoreGlobals* globals = CoreGlobals::current()) {
    GlobalsService* made = globals->serviceOrMake(GlobalsSlot::kTextEngineContext, [] {
      auto state = std::make_unique<TextEngineState>();
      state->inGlobals_ = true;
      return std::unique_ptr<GlobalsService>(std::move(state));
    });
    if (made) return *static_cast<TextEngineState*>(made);
  }
  // No player globals (or none held): the process's own state, made once.
  static TextEngineState* own = new TextEngineState(true);
  return *own;
}

TextEngineState::TextEngineState(bool processOwn)
    : allocator_(processOwn ? nullptr : FixedMalloc::instance()) {
  fonts::EngineErrorCode error = 0;
  catalog_ = fonts::createDeviceFontCatalog(&allocator_, &error);
  if (catalog_) {
    fonts::EngineErrorCode tableError = 0;
    fallback_ = fonts::createFontFallbackTable(&allocator_, &tableError, &catalog_->owner);
    fonts::installDefaultFallbacks(fallback_);
  }
  // Without a heap (a process that starts no collector) no request comes.
  if (processHeap()) heapAddStatusListener(this);
}

TextEngineState::~TextEngineState() {
  heapRemoveStatusListener(this);
  {
    // Renderers drop their scalers and shaped runs while the fonts exist.
    std::lock_guard<std::mutex> hold(listLock_);
    for (DeviceTextRenderer* r : renderers_) r->engineGone();
    renderers_.clear();
  }
  if (layout_ && destroyLayout_) destroyLayout_(layout_);
  // The table's default names are static; its fonts belong to the catalog.
  if (fallback_) fonts::destroyFontFallbackTable(fallback_, nullptr);
  if (catalog_) fonts::destroyDeviceFontCatalog(catalog_);
}

TextEngineState::EngineUse::EngineUse(TextEngineState& state, bool tryOnly) : state_(state) {
  if (state.inGlobals_) {
    acquireExclusiveSection(section_, tryOnly);
    // Globals gone meanwhile (teardown): nothing holds the section, so the
    // state's own lock serializes instead.
    held_ = section_.held;
    if (held_ || GlobalsPlatform::current()) return;
  }
  std::unique_lock<std::mutex> lock(state.own_.mutex);
  if (state.own_.busy) {
    if (tryOnly) return;
    state.own_.condition.wait(lock, [&] { return !state.own_.busy; });
  }
  state.own_.busy = true;
  ownLock_ = held_ = true;
}

TextEngineState::EngineUse::~EngineUse() {
  releaseExclusiveSection(section_);
  if (!ownLock_) return;
  {
    std::lock_guard<std::mutex> lock(state_.own_.mutex);
    state_.own_.busy = false;
  }
  state_.own_.condition.notify_one();
}

void* TextEngineState::layoutContext(const LayoutContextMaker& make, const std::function<void(void*)>& destroy,
                                     int32_t* errorOut) {
  if (errorOut) *errorOut = 0;
  if (layout_) return layout_;
  int32_t error = 0;
  void* made = make ? make(&error) : nullptr;
  if (error != 0 || !made) {
    if (made && destroy) destroy(made);
    if (errorOut) *errorOut = error == 1 ? 1000 : 2161;
    return nullptr;
  }
  layout_ = made;
  destroyLayout_ = destroy;
  return layout_;
}

void TextEngineState::checkDefinitions() const {
  // The list's length is kept twice: a difference means the memory was
  // overwritten, and nothing read through it can be trusted.
  if (definitionCount_ != definitionGuard_ || definitionCount_ != definitions_.size()) std::abort();
}

void TextEngineState::registerFontDefinition(const void* definition, bool excluded) {
  if (!definition || excluded) return;
  std::lock_guard<std::mutex> hold(listLock_);
  checkDefinitions();
  if (std::find(definitions_.begin(), definitions_.end(), definition) != definitions_.end()) return;
  definitions_.push_back(definition);
  definitionCount_ = definitionGuard_ = definitions_.size();
}

int32_t TextEngineState::registeredFontCount() const {
  std::lock_guard<std::mutex> hold(listLock_);
  checkDefinitions();
  return int32_t(definitionCount_);
}

bool TextEngineState::isRegistered(const void* definition) const {
  std::lock_guard<std::mutex> hold(listLock_);
  checkDefinitions();
  return std::find(definitions_.begin(), definitions_.end(), definition) != definitions_.end();
}

void TextEngineState::memoryStatusChange(MemoryStatus, MemoryStatus next) {
  if (next != MemoryStatus::kFreeMemoryRequest) return;
  // Never waits: the request may come from a thread in the middle of its
  // own use of the engine, or while another thread lays text out.
  EngineUse use(*this, true);
  if (!use.held()) {
    skippedPurges_.fetch_add(1);
    return;
  }
  fonts::purgeDeviceFonts(catalog_);
  purges_.fetch_add(1);
}

void TextEngineState::attach(DeviceTextRenderer* renderer) {
  std::lock_guard<std::mutex> hold(listLock_);
  if (std::find(renderers_.begin(), renderers_.end(), renderer) == renderers_.end()) renderers_.push_back(renderer);
}

void TextEngineState::detach(DeviceTextRenderer* renderer) {
  std::lock_guard<std::mutex> hold(listLock_);
  renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer), renderers_.end());
}

}  // namespace tq::text
