// The scanned-temporary half of pc::TempValues.
#include "vm/exec/pc/temp_values.h"

#include <cstdio>
#include <cstdlib>

#include "gc/collector/enter_scope.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/objects/script_core.h"
#include "vm/exec/pc/frame.h"

namespace tq::pc {

static_assert(sizeof(Value) == sizeof(uintptr_t), "a TempValues block is scanned word by word");

// The block comes from the collector whose top the core's try frames save
// and restore, so a catch and the destructors agree on one stack.
Value* TempValues::acquireScanned(Frame& f, uint32_t count) {
  static_assert(sizeof(ScannedTempScope) <= sizeof scanned_ && alignof(ScannedTempScope) <= 8);
  Collector* c = f.core()->callStackCollector();
  auto* scope = ::new (static_cast<void*>(scanned_)) ScannedTempScope(c, size_t(count) * sizeof(Value));
  return static_cast<Value*>(scope->data());
}

void TempValues::releaseScanned() {
  std::launder(reinterpret_cast<ScannedTempScope*>(scanned_))->~ScannedTempScope();
}

void TempValues::indexOutOfRange(uint32_t i, uint32_t size) {
  std::fprintf(stderr, "internal error: TempValues index %u of %u values\n", i, size);
  std::abort();
}

}  // namespace tq::pc
