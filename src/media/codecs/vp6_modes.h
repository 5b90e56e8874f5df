// VP6 macroblock modes and motion vectors: the mode statistics and the
// mode probabilities derived from them, the mode tree, the motion vector
// probability model with its update, and vector difference decoding.
#pragma once

#include <cstdint>

#include "media/codecs/vp6_bool_decoder.h"
#include "media/codecs/vp6_macroblock_map.h"

namespace tq {

class Vp6ModeModel {
 public:
  // Key frame: the default statistics, and the derivation from them.
  void loadKeyFrameDefaults();
  // Inter frame: the statistics update (a stored vector, then deltas, per
  // context), then the derivation.
  void readUpdate(Vp6BoolDecoder& d);
  // Mode of a macroblock in `context` (0-2) after `previousMode` (0-9).
  int readMode(Vp6BoolDecoder& d, int context, int previousMode) const;

  // Sets the statistics of `context` (modes 0-9) and derives again.
  void setStatistics(int context, const uint8_t a[10], const uint8_t b[10]);
  uint8_t sameModeProbability(int context, int previousMode) const { return same_[context][previousMode]; }
  uint8_t treeProbability(int context, int previousMode, int node) const { return tree_[context][previousMode][node]; }

 private:
  void derive();

  uint8_t a_[3][10] = {};
  uint8_t b_[3][10] = {};
  uint8_t same_[3][10] = {};
  uint8_t tree_[3][10][9] = {};
};

// The sixteen stored mode vectors of each context a mode update may select:
// per mode 0-9 the pair (B, A), the same-mode and mode statistics that
// replace the context's own.
const uint8_t* vp6StoredModeVector(int context, int vector);

// Update probabilities of the vector model (also for writers of test
// streams): long form, sign, seven short-tree and eight long-bit nodes.
extern const uint8_t kVp6VectorUpdate[2][17];

class Vp6VectorModel {
 public:
  void loadKeyFrameDefaults();
  void readUpdate(Vp6BoolDecoder& d);
  // The difference of component 0 (horizontal) or 1 (vertical), in quarter
  // samples.
  int readDifference(Vp6BoolDecoder& d, int component) const;

  uint8_t longForm(int c) const { return longForm_[c]; }
  uint8_t sign(int c) const { return sign_[c]; }
  uint8_t shortTree(int c, int i) const { return short_[c][i]; }
  uint8_t longBit(int c, int i) const { return long_[c][i]; }

 private:
  uint8_t longForm_[2] = {};
  uint8_t sign_[2] = {};
  uint8_t short_[2][7] = {};
  uint8_t long_[2][8] = {};
};

// One inter macroblock's mode and vectors, as read and written to the map.
struct Vp6MacroblockMotion {
  int mode = 0;
  Vp6Vector luma[4];  // per luma block (all equal unless mode 7)
  Vp6Vector chroma;
  bool accepted = true;  // false: a vector left the limits; the frame ends
};

// Reads the mode and vectors of the macroblock at map (row, column);
// `previousMode` is the mode decoded before (0 at the start of a frame) and
// becomes this one's.
Vp6MacroblockMotion readVp6MacroblockMotion(Vp6BoolDecoder& d, const Vp6ModeModel& modes,
                                            const Vp6VectorModel& vectors, Vp6MacroblockMap& map, int row,
                                            int column, int& previousMode);

}  // namespace tq
