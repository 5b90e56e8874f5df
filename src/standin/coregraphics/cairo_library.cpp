/*
 * Opens cairo at run time and fills one table of its functions, shared by all callers.
 */
#include "standin/coregraphics/cairo_library.h"

#include <dlfcn.h>

#include "platform/port/loaded_libraries.h"

namespace tq::standin::coregraphics {

namespace {

const CairoEntries* load() {
  // cairo's soname has named the same ABI since 1.0.
  void* const library = dlopen("libcairo.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static CairoEntries made;
  bool complete = true;
// `&=` keeps looking after a miss; one missing entry makes the whole result null.
#define TQ_CAIRO_FIND(name) complete &= findLibraryEntry({library}, "cairo_" #name, made.name);
  TQ_CAIRO_ENTRIES(TQ_CAIRO_FIND)
#undef TQ_CAIRO_FIND
  return complete ? &made : nullptr;
}

}  // namespace

const CairoEntries* cairoEntries() {
  // Runs load() once; a failure is kept, too, and not retried.
  static const CairoEntries* const loaded = load();
  return loaded;
}

}  // namespace tq::standin::coregraphics
