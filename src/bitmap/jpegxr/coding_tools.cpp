/*
 * Holds the quantiser arithmetic and the adaptive state machines that both directions of the codec
 * step through, so every rounding, threshold and clamp here affects the coded result.
 * AdaptiveContext gathers the records of one plane: resetForTile puts them all back to their
 * start, beginMacroblock restarts the scan totals, and the adapt calls turn accumulated
 * discriminants into table choices. Counts of non-zero values and coded blocks feed the bit and
 * pattern models. The DC and highpass prediction functions keep no state and decide from the
 * neighbours or lowpass values passed in.
 */
#include "bitmap/jpegxr/coding_tools.h"

#include <algorithm>
#include <cstdlib>

namespace tq::jxr {

int32_t stepSize(int qp, bool scaled, bool expanded) {
  if (qp <= 0) return 1;
  if (!scaled) {
    if (qp < 32) return (qp + 3) >> 2;
    // Below 48 the exponent (qp >> 4) - 3 would be negative, so this range halves with rounding
    // instead. The pieces meet: 47 gives 32 >> 1 = 16, and 48 gives 16 << 0 = 16.
    if (qp < 48) return ((qp & 15) + 17) >> 1;
    return ((qp & 15) + 16) << ((qp >> 4) - 3);
  }
  int e = expanded ? 1 : 0;
  if (qp < 16) return qp << e;
  // The low four bits are a mantissa of 16 to 31 and the rest an exponent, so the step doubles
  // every 16 QPs: 20 expanded is 20 << 1 = 40.
  return ((qp & 15) + 16) << ((qp >> 4) - 1 + e);
}

int32_t quantizeDc(int32_t value, int32_t step) {
  if (step <= 1) return value;
  // Widening first keeps the magnitude of the lowest 32-bit value, and the sum with the rounding
  // term, from overflowing. Working on magnitudes makes the result symmetric about zero.
  int64_t a = std::llabs(int64_t(value));
  int32_t q = int32_t((a + step / 2) / step);
  return value < 0 ? -q : q;
}

int32_t quantizeAc(int32_t value, int32_t step) {
  if (step <= 1) return value;
  int64_t a = std::llabs(int64_t(value));
  // The offset itself is rounded down: step 8 adds 25 >> 3 = 3, so 5 becomes 1 and 4 becomes 0,
  // while step 2 adds nothing.
  int32_t q = int32_t((a + ((3 * int64_t(step) + 1) >> 3)) / step);
  return value < 0 ? -q : q;
}

// ---------------------------------------------------------------------------

void AdaptiveCode::reset() {
  discriminant_ = discriminant1_ = 0;
  if (highest_ >= 3) {
    table_ = 1;
    // These are the delta tables adapt() would pick for table 1: the one below and the one at its
    // index.
    deltaTable_ = 0;
    deltaTable1_ = 1;
  } else {
    table_ = 0;
    deltaTable_ = deltaTable1_ = 0;
  }
}

void AdaptiveCode::adapt() {
  if (highest_ == 0) return;
  if (highest_ < 3) {
    if (discriminant_ < -8) {
      if (table_ > 0) {
        --table_;
        discriminant_ = 0;
      } else {
        // At the end of the range the discriminant is kept, not zeroed, but bounded so that a long
        // run one way can be undone by later symbols.
        discriminant_ = std::max(discriminant_, -64);
      }
    } else if (discriminant_ > 8) {
      if (table_ < highest_) {
        ++table_;
        discriminant_ = 0;
      } else {
        discriminant_ = std::min(discriminant_, 64);
      }
    }
    deltaTable_ = deltaTable1_ = table_;
    return;
  }
  bool stepped = false;
  // The first discriminant can only step down and the second only up. Down is tested first, so it
  // wins when both have crossed.
  if (discriminant_ < -8 && table_ > 0) {
    --table_;
    stepped = true;
  } else if (discriminant1_ >= 9 && table_ < highest_) {
    ++table_;
    stepped = true;
  }
  if (stepped) {
    discriminant_ = discriminant1_ = 0;
    if (table_ == 0) {
      deltaTable_ = deltaTable1_ = 0;
    } else if (table_ == highest_) {
      // Delta tables run from 0 to highest_ - 1, one for each pair of adjacent tables, so at
      // either end both discriminants share the single one there.
      deltaTable_ = deltaTable1_ = int8_t(highest_ - 1);
    } else {
      deltaTable_ = int8_t(table_ - 1);
      deltaTable1_ = table_;
    }
  } else {
    discriminant_ = std::clamp(discriminant_, -64, 64);
    discriminant1_ = std::clamp(discriminant1_, -64, 64);
  }
}

// ---------------------------------------------------------------------------

namespace {

// Chroma weights of formats other than 4:2:0 and 4:2:2 by the number of
// chroma channels (1 to 15): each band's weight shared out among them.
constexpr int kChromaDc[15] = {240, 120, 80, 60, 48, 40, 34, 30, 27, 24, 22, 20, 18, 17, 16};
constexpr int kChromaLp[15] = {12, 6, 4, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
constexpr int kChromaHp[15] = {16, 8, 5, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1};  // then >> 4

}  // namespace

void AdaptiveModel::reset() {
  int initial = band_ == kBandDc ? 8 : band_ == kBandLp ? 4 : 0;
  bits_[0] = bits_[1] = initial;
  state_[0] = state_[1] = 0;
}

void AdaptiveModel::updateOne(int i, int weighted) {
  // Weighted counts of 42 to 101 change nothing. Below that the state falls by at least 4, above
  // it rises by 4 to 15; 111 gives (41 >> 2) - 4 = 6.
  int d = (weighted - 70) >> 2;
  int& state = state_[i];
  int& bits = bits_[i];
  if (weighted <= 41) {
    state += std::max(d, -20) + 4;
    if (state <= -9) {
      if (bits > 0) {
        --bits;
        state = 0;
      } else {
        // With no bits left to drop the state rests one short of the threshold, so it stays within
        // -8 to 8 after every update.
        state = -8;
      }
    }
  } else if (weighted >= 102) {
    state += std::min(d, 19) - 4;
    if (state >= 9) {
      if (bits < 15) {
        ++bits;
        state = 0;
      } else {
        state = 8;
      }
    }
  }
}

void AdaptiveModel::update(int luma, int chroma, int channels, int internalFormat) {
  static constexpr int kLuma[3] = {240, 12, 1};
  updateOne(0, luma * kLuma[band_]);
  if (channels < 2) return;
  int weighted;
  if (internalFormat == kYuv420) {
    static constexpr int k420[3] = {120, 37, 2};
    weighted = chroma * k420[band_];
  } else if (internalFormat == kYuv422) {
    static constexpr int k422[3] = {120, 18, 1};
    weighted = chroma * k422[band_];
  } else {
    // The tables start at one chroma channel, so three channels in all use index 1; more than 15
    // chroma channels share the last entry.
    int k = std::clamp(channels - 1, 1, 15) - 1;
    if (band_ == kBandDc) weighted = chroma * kChromaDc[k];
    else if (band_ == kBandLp) weighted = chroma * kChromaLp[k];
    else weighted = (chroma * kChromaHp[k]) >> 4;
  }
  updateOne(1, weighted);
}

// ---------------------------------------------------------------------------

void CbpModel::reset() {
  state_ = 0;
  // State 0 is set directly: update() would derive state 1 from counters of -4 and 4.
  counters_[0] = -4;
  counters_[1] = 4;
}

void CbpModel::update(int coded) {
  // The first counter rises with more than 3 coded blocks, the second with fewer than 13. Both
  // rise in between, which leads to state 0.
  counters_[0] = std::clamp(counters_[0] + coded - 3, -16, 15);
  counters_[1] = std::clamp(counters_[1] + 13 - coded, -16, 15);
  if (counters_[0] >= 0 && counters_[1] >= 0) state_ = 0;
  else if (counters_[0] < 0 && counters_[0] < counters_[1]) state_ = 1;
  else state_ = 2;
}

void LowpassPatternModel::update(uint32_t pattern, int channels) {
  // The compared pattern is 7 for three channels and 3 for two, that is, every flag set.
  counters_[0] = std::clamp(counters_[0] + (pattern == uint32_t(4 * channels - 5) ? -3 : 1), -8, 7);
  counters_[1] = std::clamp(counters_[1] + (pattern == 0 ? -3 : 1), -8, 7);
}

// ---------------------------------------------------------------------------

void AdaptiveScan::resetOrder(const uint8_t initial[15]) {
  for (int i = 0; i < 15; ++i) order_[i] = initial[i];
  resetTotals();
}

void AdaptiveScan::resetTotals() {
  for (int i = 0; i < 15; ++i) totals_[i] = 32 - 2 * i;
}

void AdaptiveScan::hit(int i) {
  if (i < 0 || i >= 15) return;
  ++totals_[i];
  // A tie does not swap, and one hit moves a position by one place at most. Totals and order swap
  // together so that a count follows its position; position(i) may differ after the call.
  if (i > 0 && totals_[i] > totals_[i - 1]) {
    std::swap(totals_[i], totals_[i - 1]);
    std::swap(order_[i], order_[i - 1]);
  }
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kBandCodeHighest[6] = {4, 3, 3, 4, 3, 3};

}  // namespace

AdaptiveContext::AdaptiveContext() {
  for (int i = 0; i < 6; ++i) {
    // The codes past index 5 keep the default highest index of 1. The scans hold no usable order
    // until resetForTile.
    lpCodes[i] = AdaptiveCode(kBandCodeHighest[i]);
    hpCodes[i] = AdaptiveCode(kBandCodeHighest[i]);
  }
}

void AdaptiveContext::resetForTile(const uint8_t initial[3][15]) {
  for (AdaptiveCode& c : dcCodes) c.reset();
  for (AdaptiveCode& c : lpCodes) c.reset();
  for (AdaptiveCode& c : hpCodes) c.reset();
  for (AdaptiveModel& m : models) m.reset();
  for (CbpModel& m : cbp) m.reset();
  lowpassPattern.reset();
  for (int i = 0; i < 3; ++i) scans[i].resetOrder(initial[i]);
}

void AdaptiveContext::adaptDc() {
  for (AdaptiveCode& c : dcCodes) c.adapt();
}

void AdaptiveContext::adaptLp() {
  for (AdaptiveCode& c : lpCodes) c.adapt();
}

void AdaptiveContext::adaptHp() {
  for (AdaptiveCode& c : hpCodes) c.adapt();
}

void AdaptiveContext::beginMacroblock(uint32_t columnInTile) {
  if (columnInTile % 16 == 0)
    for (AdaptiveScan& s : scans) s.resetTotals();
}

// ---------------------------------------------------------------------------

namespace {

int lumaGradientWeight(int internalFormat) {
  switch (internalFormat) {
    case kYuv420: return 8;
    case kYuv422: return 4;
    case kYuv444: case kYuvK: return 2;
    default: return 1;
  }
}

bool chromaCounts(int internalFormat) {
  return internalFormat == kYuv420 || internalFormat == kYuv422 || internalFormat == kYuv444 ||
         internalFormat == kYuvK;
}

int64_t absDiff(int32_t a, int32_t b) { return std::llabs(int64_t(a) - b); }

}  // namespace

DcPrediction dcPredictionDirection(bool firstRowOfTile, bool firstColumnOfTile, const DcNeighbours& n,
                                   int internalFormat) {
  // The tile edges are settled first, so neighbours outside the tile are never read.
  if (firstRowOfTile && firstColumnOfTile) return kPredictNone;
  if (firstRowOfTile) return kPredictLeft;
  if (firstColumnOfTile) return kPredictTop;
  int64_t w = lumaGradientWeight(internalFormat);
  int64_t h = absDiff(n.topLeft[0], n.left[0]) * w;
  int64_t v = absDiff(n.topLeft[0], n.top[0]) * w;
  if (chromaCounts(internalFormat)) {
    for (int c = 1; c < 3; ++c) {
      h += absDiff(n.topLeft[c], n.left[c]);
      v += absDiff(n.topLeft[c], n.top[c]);
    }
  }
  // A small h means values hold steady down the left column, so the macroblock above is the better
  // guess. One gradient must be over four times the other; equal ones, zeros included, give both.
  if (4 * h < v) return kPredictTop;
  if (4 * v < h) return kPredictLeft;
  return kPredictBoth;
}

int32_t predictDc(DcPrediction direction, const DcNeighbours& n, int channel, int internalFormat) {
  switch (direction) {
    case kPredictLeft: return n.left[channel];
    case kPredictTop: return n.top[channel];
    case kPredictBoth: {
      int64_t sum = int64_t(n.left[channel]) + n.top[channel];
      // Subsampled chroma rounds the average up; all else rounds down, also for negative sums.
      if (channel > 0 && (internalFormat == kYuv420 || internalFormat == kYuv422)) ++sum;
      return int32_t(sum >> 1);
    }
    default: return 0;
  }
}

int highpassPredictionMode(const int32_t* const lowpass[3], int internalFormat) {
  int channels = chromaCounts(internalFormat) ? 3 : 1;
  int64_t r = 0, c = 0;
  for (int ch = 0; ch < channels; ++ch) {
    const int32_t* lp = lowpass[ch];
    // A channel without an array adds nothing; if all sums are zero, neither test below holds and
    // the mode is 2.
    if (!lp) continue;
    r += std::llabs(int64_t(lp[1])) + std::llabs(int64_t(lp[2])) + std::llabs(int64_t(lp[3]));
    c += std::llabs(int64_t(lp[4])) + std::llabs(int64_t(lp[8])) + std::llabs(int64_t(lp[12]));
  }
  if (4 * r < c) return 0;
  if (4 * c < r) return 1;
  return 2;
}

}  // namespace tq::jxr
