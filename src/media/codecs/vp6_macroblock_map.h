// The VP6 macroblock map: each macroblock's mode and motion vector, with a
// border of three macroblocks on every side, the candidate vectors a
// macroblock is predicted from, and the limits a vector must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq {

struct Vp6Vector {
  int16_t x = 0;  // quarter luma samples
  int16_t y = 0;
  bool operator==(const Vp6Vector&) const = default;
};

struct Vp6Candidates {
  Vp6Vector nearest;
  Vp6Vector near;
  int nearestIndex = -1;  // position in the scan list, -1 when not found
  bool foundNear = false;
  // The predictor of modes with a coded difference.
  Vp6Vector predictor() const { return nearestIndex == 0 || nearestIndex == 1 ? nearest : Vp6Vector{}; }
  // Mode context from previous-frame candidates: 0 both, 2 nearest only, 1 none.
  int context() const { return nearestIndex < 0 ? 1 : (foundNear ? 0 : 2); }
};

// Reference frame a mode predicts from: 0 none (intra), 1 previous, 2 golden.
int vp6ModeReference(int mode);

// Chroma vector component of four luma components: their sum / 4, rounded
// to the nearest with halves away from zero.
int16_t vp6ChromaComponent(int a, int b, int c, int d);

class Vp6MacroblockMap {
 public:
  static constexpr int kBorder = 3;
  // A key frame: every entry, border included, mode 1 with a zero vector.
  void reset(int macroblockRows, int macroblockColumns);
  int rows() const { return rows_; }        // including the border
  int columns() const { return columns_; }  // including the border

  // Picture macroblock (r, c) lies at map (r + 3, c + 3).
  void set(int mapRow, int mapColumn, int mode, Vp6Vector v);
  int mode(int mapRow, int mapColumn) const { return modes_[index(mapRow, mapColumn)]; }
  Vp6Vector vector(int mapRow, int mapColumn) const { return vectors_[index(mapRow, mapColumn)]; }

  Vp6Candidates candidates(int mapRow, int mapColumn, int reference) const;
  // Whether a block of `size` (64 for a macroblock, 32 for a luma block, in
  // quarter samples) at map position (row, column) plus (dx, dy) quarter
  // samples keeps within the limits; `offsetX`/`offsetY` place a luma block
  // within its macroblock (0 or 32).
  bool vectorAccepted(int mapRow, int mapColumn, Vp6Vector v, int size = 64, int offsetX = 0, int offsetY = 0) const;

 private:
  size_t index(int r, int c) const { return size_t(r) * size_t(columns_) + size_t(c); }
  int rows_ = 0;
  int columns_ = 0;
  std::vector<uint8_t> modes_;
  std::vector<Vp6Vector> vectors_;
};

}  // namespace tq
