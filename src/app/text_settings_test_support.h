// The text settings tag of a field or static text for writer-made movies:
// renderer type (0 normal, 1 advanced), grid fit (0 none, 1 pixel,
// 2 subpixel), thickness and sharpness. Tests comparing the normal
// renderer's coverage with a peer's ask for it so (movies from version 8
// draw embedded-font text advanced otherwise).
#pragma once

#include <cstdint>
#include <cstring>

#include "movie_writer.h"

namespace tq::testing {

inline void textSettingsTag(moviewriter::MovieWriter& w, uint16_t id, int type, int gridFit = 0, float thickness = 0,
                            float sharpness = 0) {
  moviewriter::TagBody t;
  uint32_t tb, sb;
  std::memcpy(&tb, &thickness, 4);
  std::memcpy(&sb, &sharpness, 4);
  t.u16(id).u8(uint8_t(type << 6 | gridFit << 3)).u32(tb).u32(sb).u8(0);
  w.tag(74, t);
}

}  // namespace tq::testing
