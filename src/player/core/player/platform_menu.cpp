/*
 * Builds core menus and items on the owner's collector, and handles the tracing and teardown of
 * items.
 */
#include "player/core/player/platform_menu.h"

#include <cstdlib>

#include "gc/collector/collector.h"
#include "player/core/player/core_player.h"
#include "player/core/player/host_services.h"
#include "render/bitmapdata/bitmap_data_core.h"

namespace tq {

PlatformMenu* createPlatformMenu(CorePlayer* owner) {
  // Absent services and services that answer null both fall through to the empty base menu.
  if (HostServices* services = owner->hostServices())
    if (PlatformMenu* made = services->createPlatformMenu(owner)) return made;
  return new (owner->collector()) PlatformMenu(owner);
}

PlatformMenuItem::PlatformMenuItem(CorePlayer* owner, MenuItemBinding* binding, bool separator)
    : owner_(owner), separator_(separator) {
  binding_ = binding;
  further_ = nullptr;
}

PlatformMenuItem::~PlatformMenuItem() {
  owner_ = nullptr;
  binding_ = nullptr;
  further_ = nullptr;
  separator_ = false;
}

bool PlatformMenuItem::gcTrace(Collector* c, size_t /*cursor*/) {
  // Both members are reported in one call, so the cursor goes unused and false says no further
  // slice is left.
  binding_.trace(c);
  further_.trace(c);
  return false;
}

DefaultMenuItem::~DefaultMenuItem() {
  // Whatever fills these must match the release: malloc for the block, new for the bitmap. Null is
  // fine for both.
  std::free(block_);
  block_ = nullptr;
  delete bitmap_;
  bitmap_ = nullptr;
}

DefaultMenuItem* createDefaultMenuItem(CorePlayer* owner, MenuItemBinding* binding, bool separator) {
  return new (owner->collector()) DefaultMenuItem(owner, binding, separator);
}

}  // namespace tq
