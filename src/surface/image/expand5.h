// The one rule by which a 5-bit colour field of a 16-bit (5-5-5) pixel
// becomes an 8-bit lane. Every reader of such pixels uses this table: the
// image's own pixel fetch, the rasterizer's samplers and copies, and so the
// GL upload (which reads through the image's fetch), so a 15-bit bitmap
// shows the same colours whichever renderer draws it.
//
// The table is the player's, not bit replication: 0 stays 0, 31 becomes
// 255 and most fields v become 8v + 7, but 12 reads as 95 (as 11 does) and
// 28 as 223 (as 27 does). Pictures made from 16-bit content depend on those
// two values, so they are kept.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint8_t kExpand5[32] = {0,   15,  23,  31,  39,  47,  55,  63,  71,  79,  87,
                                         95,  95,  111, 119, 127, 135, 143, 151, 159, 167, 175,
                                         183, 191, 199, 207, 215, 223, 223, 239, 247, 255};

// A 5-5-5 word (bit 15 ignored) as opaque 32-bit ARGB.
inline constexpr uint32_t expand555ToArgb(uint16_t v) {
  return 0xff000000u | uint32_t(kExpand5[(v >> 10) & 31]) << 16 | uint32_t(kExpand5[(v >> 5) & 31]) << 8 |
         kExpand5[v & 31];
}

}  // namespace tq
