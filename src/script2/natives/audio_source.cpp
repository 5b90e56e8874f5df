/*
 * Keeps a fixed table of atomic function pointers and asks each installed finder in slot order
 * until one recognises the object.
 */
#include "script2/natives/audio_source.h"

#include <array>
#include <atomic>

namespace tq::script2 {

namespace {
std::array<std::atomic<Script2AudioSourceFinder>, 4>& finders() {
  static std::array<std::atomic<Script2AudioSourceFinder>, 4> entries{};
  return entries;
}
}  // namespace

void addScript2AudioSourceFinder(Script2AudioSourceFinder finder) {
  for (auto& slot : finders()) {
    // A failed exchange overwrites expected, so it is reset for each slot. Adding a finder already
    // met in the table changes nothing.
    Script2AudioSourceFinder expected = nullptr;
    if (slot.load() == finder || slot.compare_exchange_strong(expected, finder)) return;
  }
}

Script2AudioSource* findScript2AudioSource(Script2Runtime& rt, Script2Object* o) {
  if (!o) return nullptr;
  for (auto& slot : finders())
    if (Script2AudioSourceFinder f = slot.load())
      if (Script2AudioSource* s = f(rt, o)) return s;
  return nullptr;
}

}  // namespace tq::script2
