// The star total of one progress record as the menus show it.
#pragma once

#include <cstdint>

namespace game::views {

// One record holds at most 6 ranges x 4 types x (14 levels x 3 stars + the
// star level's one). A stored total outside 0 ... that (a damaged or
// edited store) counts as none, so one record can neither hide the others
// nor wrap the sum of a game button's seven.
constexpr int32_t kMostStarsOfARecord = 6 * 4 * (14 * 3 + 1);

constexpr int32_t menuStars(int32_t stored) {
  return stored < 0 || stored > kMostStarsOfARecord ? 0 : stored;
}

}  // namespace game::views
