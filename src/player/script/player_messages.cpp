#include "player/script/player_messages.h"

#include <algorithm>
#include <iterator>

namespace tq {
namespace {

// Sorted by number.
constexpr PlayerMessage kPlayerMessages[] = {
    {2000, "No active security context."},
    {2001, "Too few arguments were specified; got %1, %2 expected."},
    {2005, "Parameter %1 is of the incorrect type. Should be type %2."},
    {2022, "Class %1 must inherit from DisplayObject to link to a symbol."},
    {2023, "Class %1 must inherit from Sprite to link to the root."},
    {2024, "An object cannot be added as a child of itself."},
    {2025, "The supplied DisplayObject must be a child of the caller."},
    {2037, "Functions called in incorrect sequence, or earlier call was unsuccessful."},
    {2044, "Unhandled %1:."},
    {2094, "Event dispatch recursion overflow."},
    {2099, "The loading object is not sufficiently loaded to provide this information."},
    {2136, "The QPV file %1 contains invalid data."},
    {2150,
     "An object cannot be added as a child to one of it's children (or children's children, "
     "etc.)."},
    {3723,
     "Invalid Context3D bounds. Context3D instance bounds must be contained within Stage bounds "
     "in constrained mode. Requested Context3D bounds were (%1,%2,%3,%4), stage bounds are "
     "(%5,%6,%7,%8)."},
    {3731, "This feature is not available within this context."},
    {3783, "A Stage object cannot be added as the child of another object."},
};

constexpr bool sorted() {
  for (size_t i = 1; i < std::size(kPlayerMessages); ++i)
    if (kPlayerMessages[i - 1].number >= kPlayerMessages[i].number) return false;
  return true;
}
static_assert(sorted(), "the player's messages must stay sorted: lookups are binary");

}  // namespace

const char* playerMessageText(int32_t number) {
  auto it = std::lower_bound(std::begin(kPlayerMessages), std::end(kPlayerMessages), number,
                             [](const PlayerMessage& m, int32_t n) { return m.number < n; });
  return it != std::end(kPlayerMessages) && it->number == number ? it->text : nullptr;
}

}  // namespace tq
