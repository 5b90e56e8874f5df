/*
 * Decodes each macroblock's mode and motion vectors from the boolean coder. Vp6ModeModel keeps two
 * statistics per context and mode and derives from them the probabilities that readMode uses, so
 * every change to the statistics ends in derive. Vp6VectorModel holds the probabilities for vector
 * differences. readVp6MacroblockMotion ties both to the macroblock map: it takes candidates from
 * neighbours already set, reads the mode and any differences, and records the result for the
 * macroblocks that follow.
 */
#include "media/codecs/vp6_modes.h"

#include <algorithm>
#include <cstring>

namespace tq {
// Per component: entry 0 guards the long-form flag, 1 the sign, 2-8 the short tree and 9-16 the
// long-form bits.
const uint8_t kVp6VectorUpdate[2][17] = {
    {237, 246, 253, 253, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 250, 250, 252},
    {231, 243, 245, 253, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 251, 251, 254}};

namespace {

const uint8_t kDefaultA[3][10] = {
    {42, 2, 7, 42, 22, 3, 2, 5, 1, 0}, {8, 1, 8, 0, 0, 2, 1, 0, 1, 0}, {35, 1, 6, 34, 0, 2, 1, 1, 1, 0}};
const uint8_t kDefaultB[3][10] = {
    {69, 1, 1, 44, 6, 1, 0, 1, 0, 0}, {229, 1, 0, 0, 0, 1, 0, 0, 1, 0}, {122, 1, 1, 46, 0, 1, 0, 0, 1, 0}};

const uint8_t kDefaultShort[2][7] = {{225, 146, 172, 147, 214, 39, 156}, {204, 170, 119, 235, 140, 230, 228}};
const uint8_t kDefaultLong[2][8] = {{247, 210, 135, 68, 138, 220, 239, 246}, {244, 184, 201, 44, 173, 221, 239, 253}};

// Every delta is a multiple of 4. A zero has no sign bit; otherwise the sign comes before the
// magnitude, and the seven-bit escape reaches 4 * 127 = 508, so callers must clamp.
int readDelta(Vp6BoolDecoder& d) {
  if (!d.decide(205)) return 0;
  const bool negative = d.literalBit() != 0;
  int magnitude;
  if (!d.decide(171)) {
    magnitude = d.decide(83) ? 4 : 8;
  } else if (d.decide(199)) {
    magnitude = 4 * int(d.literal(7));
  } else if (d.decide(140)) {
    magnitude = 12;
  } else if (d.decide(125)) {
    magnitude = 16;
  } else if (d.decide(104)) {
    magnitude = 20;
  } else {
    magnitude = 24;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace

void Vp6ModeModel::loadKeyFrameDefaults() {
  std::memcpy(a_, kDefaultA, sizeof a_);
  std::memcpy(b_, kDefaultB, sizeof b_);
  derive();
}

void Vp6ModeModel::setStatistics(int context, const uint8_t a[10], const uint8_t b[10]) {
  std::memcpy(a_[context], a, 10);
  std::memcpy(b_[context], b, 10);
  derive();
}

// A context can take a stored vector, deltas or both; the deltas then apply on top of the stored
// values. Within each mode B's delta is read before A's.
void Vp6ModeModel::readUpdate(Vp6BoolDecoder& d) {
  for (int c = 0; c < 3; ++c) {
    if (d.decide(174)) {
      const uint8_t* stored = vp6StoredModeVector(c, int(d.literal(4)));
      for (int k = 0; k < 10; ++k) {
        b_[c][k] = stored[2 * k];
        a_[c][k] = stored[2 * k + 1];
      }
    }
    if (d.decide(254)) {
      for (int k = 0; k < 10; ++k) {
        b_[c][k] = uint8_t(std::clamp(b_[c][k] + readDelta(d), 0, 255));
        a_[c][k] = uint8_t(std::clamp(a_[c][k] + readDelta(d), 0, 255));
      }
    }
  }
  derive();
}

void Vp6ModeModel::derive() {
  for (int c = 0; c < 3; ++c) {
    const uint8_t* A = a_[c];
    const uint8_t* B = b_[c];
    for (int m = 0; m < 10; ++m) {
      // B weighs repeating mode m and A weighs switching to it. For B = 229 and A = 8 this gives
      // 255 - 58395 / 238 = 10. The 1 in the divisor covers a pair of zeros.
      same_[c][m] = uint8_t(255 - (255 * B[m] / (B[m] + A[m] + 1)));
      uint32_t w[10];
      uint32_t sum = 0;
      for (int k = 0; k < 10; ++k) {
        // A repeat is coded by same_ before the tree is used, so the previous mode gets no weight
        // here.
        w[k] = k == m ? 0 : 100u * A[k];
        sum += w[k];
      }
      // Each value is stored in 8 bits: 256 wraps to 0.
      auto p = [](uint32_t num, uint32_t den) { return uint8_t(255 * num / den + 1); };
      uint8_t* t = tree_[c][m];
      // The weights are multiples of 100, so `sum | 1` adds one, as the other divisors do, and
      // rules out a division by zero.
      t[0] = p(w[0] + w[2] + w[3] + w[4], sum | 1);
      t[1] = p(w[0] + w[2], w[0] + w[2] + w[3] + w[4] + 1);
      t[2] = p(w[1] + w[7], w[1] + w[5] + w[6] + w[7] + w[8] + w[9] + 1);
      t[3] = p(w[0], w[0] + w[2] + 1);
      t[4] = p(w[3], w[3] + w[4] + 1);
      t[5] = p(w[1], w[1] + w[7] + 1);
      t[6] = p(w[5] + w[6], w[5] + w[6] + w[8] + w[9] + 1);
      t[7] = p(w[5], w[5] + w[6] + 1);
      t[8] = p(w[8], w[8] + w[9] + 1);
    }
  }
}

// The node numbers must match those in derive: t[0] separates modes 0, 2, 3, 4 from the rest, and
// t[3], t[4], t[5], t[7] and t[8] choose between the final pairs.
int Vp6ModeModel::readMode(Vp6BoolDecoder& d, int context, int previousMode) const {
  if (d.decide(same_[context][previousMode])) return previousMode;
  const uint8_t* t = tree_[context][previousMode];
  if (!d.decide(t[0])) {
    if (!d.decide(t[1])) return d.decide(t[3]) ? 2 : 0;
    return d.decide(t[4]) ? 4 : 3;
  }
  if (!d.decide(t[2])) return d.decide(t[5]) ? 7 : 1;
  if (!d.decide(t[6])) return d.decide(t[7]) ? 6 : 5;
  return d.decide(t[8]) ? 9 : 8;
}

void Vp6VectorModel::loadKeyFrameDefaults() {
  longForm_[0] = 162;
  longForm_[1] = 164;
  sign_[0] = sign_[1] = 128;
  std::memcpy(short_, kDefaultShort, sizeof short_);
  std::memcpy(long_, kDefaultLong, sizeof long_);
}

// The order is fixed by the stream: flags and signs of both components, then both short trees,
// then both sets of long bits.
void Vp6VectorModel::readUpdate(Vp6BoolDecoder& d) {
  for (int c = 0; c < 2; ++c) {
    d.updateProbability(kVp6VectorUpdate[c][0], longForm_[c]);
    d.updateProbability(kVp6VectorUpdate[c][1], sign_[c]);
  }
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 7; ++i) d.updateProbability(kVp6VectorUpdate[c][2 + i], short_[c][i]);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 8; ++i) d.updateProbability(kVp6VectorUpdate[c][9 + i], long_[c][i]);
}

int Vp6VectorModel::readDifference(Vp6BoolDecoder& d, int c) const {
  int magnitude;
  if (d.decide(longForm_[c])) {
    magnitude = 0;
    // Long form reads bits 0-2, then 7 down to 4, and bit 3 last because it may be implied.
    for (int i = 0; i < 3; ++i) magnitude |= d.decide(long_[c][i]) << i;
    for (int i = 7; i > 3; --i) magnitude |= d.decide(long_[c][i]) << i;
    // Magnitudes below 8 belong to the short form, so with bits 4-7 clear bit 3 must be set and is
    // not read: low bits of 5 alone give 13.
    if (!(magnitude & 0xf0) || d.decide(long_[c][3])) magnitude |= 8;
  } else {
    const uint8_t* s = short_[c];
    if (!d.decide(s[0])) {
      magnitude = !d.decide(s[1]) ? d.decide(s[2]) : 2 + d.decide(s[3]);
    } else {
      magnitude = !d.decide(s[4]) ? 4 + d.decide(s[5]) : 6 + d.decide(s[6]);
    }
  }
  // Zero carries no sign, so no bit may be read for it.
  if (magnitude && d.decide(sign_[c])) magnitude = -magnitude;
  return magnitude;
}

namespace {

Vp6Vector plusDifference(Vp6BoolDecoder& d, const Vp6VectorModel& vectors, Vp6Vector predictor) {
  // Separate statements fix the reading order, x before y.
  const int dx = vectors.readDifference(d, 0);
  const int dy = vectors.readDifference(d, 1);
  return {int16_t(predictor.x + dx), int16_t(predictor.y + dy)};
}

}  // namespace

Vp6MacroblockMotion readVp6MacroblockMotion(Vp6BoolDecoder& d, const Vp6ModeModel& modes,
                                            const Vp6VectorModel& vectors, Vp6MacroblockMap& map, int row,
                                            int column, int& previousMode) {
  // The mode context comes from the previous-frame candidates, even when the mode then read uses
  // the golden frame.
  const Vp6Candidates previous = map.candidates(row, column, 1);
  Vp6MacroblockMotion out;
  out.mode = modes.readMode(d, previous.context(), previousMode);
  // Passed back to the caller, because the next readMode is conditioned on it.
  previousMode = out.mode;
  Vp6Vector v;
  switch (out.mode) {
    case 2: v = plusDifference(d, vectors, previous.predictor()); break;
    case 3: v = previous.nearest; break;
    case 4: v = previous.near; break;
    case 6: v = plusDifference(d, vectors, map.candidates(row, column, 2).predictor()); break;
    case 8: v = map.candidates(row, column, 2).nearest; break;
    case 9: v = map.candidates(row, column, 2).near; break;
    case 7: {
      int blockModes[4];
      // All four block modes come before the first difference in the stream, so this loop can't be
      // merged with the next.
      for (int& m : blockModes) m = int(d.literal(2));
      for (int b = 0; b < 4; ++b) {
        switch (blockModes[b]) {
          case 0: out.luma[b] = {}; break;
          case 1: out.luma[b] = plusDifference(d, vectors, previous.predictor()); break;
          case 2: out.luma[b] = previous.nearest; break;
          default: out.luma[b] = previous.near; break;
        }
        // Bit 0 of b selects the column and bit 1 the row, so block 3 sits at (32, 32). One
        // refused block makes the whole macroblock refused.
        out.accepted = out.accepted && map.vectorAccepted(row, column, out.luma[b], 32, (b & 1) * 32, (b >> 1) * 32);
      }
      out.chroma = {vp6ChromaComponent(out.luma[0].x, out.luma[1].x, out.luma[2].x, out.luma[3].x),
                    vp6ChromaComponent(out.luma[0].y, out.luma[1].y, out.luma[2].y, out.luma[3].y)};
      // The map has room for one vector per macroblock; neighbours will see the last block's.
      map.set(row, column, 7, out.luma[3]);
      return out;
    }
    default: break;  // 0, 1, 5: zero
  }
  for (Vp6Vector& l : out.luma) l = v;
  out.chroma = v;
  // Recorded whether or not the vector is accepted, so later candidates follow what was decoded.
  map.set(row, column, out.mode, v);
  out.accepted = map.vectorAccepted(row, column, v);
  return out;
}

}  // namespace tq
