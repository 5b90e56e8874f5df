/*
 * Keeps a mode and a vector per macroblock in two parallel arrays and derives from them the
 * candidates for prediction. The maps include the border, so neighbour lookups need no edge tests,
 * and reset must size them before any other access.
 */
#include "media/codecs/vp6_macroblock_map.h"

namespace tq {

int vp6ModeReference(int mode) {
  switch (mode) {
    case 1: return 0;
    case 5: case 6: case 8: case 9: return 2;
    default: return 1;
  }
}

int16_t vp6ChromaComponent(int a, int b, int c, int d) {
  const int sum = a + b + c + d;
  // Division truncates toward zero, so negative sums are rounded as positives and negated: -3
  // gives -((3 + 2) / 4) = -1.
  const int rounded = sum >= 0 ? (sum + 2) / 4 : -((-sum + 2) / 4);
  return int16_t(rounded);
}

void Vp6MacroblockMap::reset(int macroblockRows, int macroblockColumns) {
  rows_ = macroblockRows + 2 * kBorder;
  columns_ = macroblockColumns + 2 * kBorder;
  modes_.assign(size_t(rows_) * size_t(columns_), 1);
  vectors_.assign(size_t(rows_) * size_t(columns_), Vp6Vector{});
}

void Vp6MacroblockMap::set(int r, int c, int mode, Vp6Vector v) {
  modes_[index(r, c)] = uint8_t(mode);
  vectors_[index(r, c)] = v;
}

Vp6Candidates Vp6MacroblockMap::candidates(int r, int c, int reference) const {
  static const int8_t kScan[12][2] = {{-1, 0}, {0, -1}, {-1, -1}, {-1, 1}, {-2, 0}, {0, -2},
                                      {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}, {-2, -2}, {-2, 2}};
  Vp6Candidates out;
  for (int i = 0; i < 12; ++i) {
    // The border keeps every position inside the map for picture macroblocks.
    const size_t at = index(r + kScan[i][0], c + kScan[i][1]);
    if (vp6ModeReference(modes_[at]) != reference) continue;
    const Vp6Vector v = vectors_[at];
    if (v == Vp6Vector{}) continue;
    if (out.nearestIndex < 0) {
      out.nearest = v;
      out.nearestIndex = i;
    } else if (!(v == out.nearest)) {
      // The search ends at the first vector that differs from nearest.
      out.near = v;
      out.foundNear = true;
      break;
    }
  }
  return out;
}

bool Vp6MacroblockMap::vectorAccepted(int r, int c, Vp6Vector v, int size, int offsetX, int offsetY) const {
  // Positions are in quarter samples from the map's corner. At column 3, x is 192, so v.x may go
  // down to -376: 192 + 192 - 376 = 8.
  const int x = c * 64 + offsetX;
  const int y = r * 64 + offsetY;
  return x + 192 + v.x >= 8 && x + 192 + size + v.x < columns_ * 64 + 376 && y + v.y >= 8 &&
         y + v.y + size < rows_ * 64 - 8;
}

}  // namespace tq
