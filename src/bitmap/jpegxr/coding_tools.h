// The arithmetic and adaptive state the JPEG XR decoder and encoder share,
// where both sides must evolve identically: quantiser step sizes, the
// adaptation of the variable-length codes (which table a code uses), the
// model of the low coefficient bits sent raw or as flexbits, the
// coded-block-pattern and lowpass-pattern models, the adaptive scan orders,
// and the DC and highpass prediction decisions.
//
// Built: every state machine here, step for step.
// Not built yet: the codeword tables the adaptive codes choose between, the
// scans' initial orders and the macroblock syntax that drives these records
// (see the folder's README). AdaptiveScan therefore takes its initial order
// from its caller.
#pragma once

#include <cstdint>

namespace tq::jxr {

// Internal colour formats of a plane.
enum InternalFormat : int { kYOnly = 0, kYuv420 = 1, kYuv422 = 2, kYuv444 = 3, kYuvK = 4, kNChannels = 6 };

// The quantiser step of a QP. `expanded` (one more bit of precision) holds
// for the DC and LP steps of channel 0 and the HP steps of every channel; it
// only matters with the scaled flag. QP 0 is step 1.
int32_t stepSize(int qp, bool scaled, bool expanded);

// Quantisation as the encoder does it (division truncating toward zero):
// DC rounds half up, LP and HP add three eighths of a step.
int32_t quantizeDc(int32_t value, int32_t step);
int32_t quantizeAc(int32_t value, int32_t step);

// Which table an adaptive variable-length code uses. Every coded symbol
// moves the discriminants by its deltas (the codeword tables' business);
// adapt() runs at the adaptation points.
class AdaptiveCode {
 public:
  // highest: the highest table index - 1 for two-table codes, 3 or 4 for
  // the codes with two discriminants, 0 for a fixed code.
  explicit AdaptiveCode(int highest = 1) : highest_(int8_t(highest)) { reset(); }
  void reset();
  void adapt();
  void addDeltas(int delta, int delta1) {
    discriminant_ += delta;
    discriminant1_ += delta1;
  }
  int table() const { return table_; }
  int highest() const { return highest_; }
  int discriminant() const { return discriminant_; }
  int discriminant1() const { return discriminant1_; }
  // Which of the delta tables the two discriminants use now.
  int deltaTable() const { return deltaTable_; }
  int deltaTable1() const { return deltaTable1_; }

 private:
  int32_t discriminant_ = 0, discriminant1_ = 0;
  int8_t highest_;
  int8_t table_ = 0;
  int8_t deltaTable_ = 0, deltaTable1_ = 0;
};

// Bands of the coefficient model.
enum Band : int { kBandDc = 0, kBandLp = 1, kBandHp = 2 };

// How many low bits of each coefficient of a band are sent raw (DC, LP) or
// as flexbits (HP); one for luma, one shared by all chroma channels.
class AdaptiveModel {
 public:
  explicit AdaptiveModel(Band band = kBandDc) : band_(band) { reset(); }
  void reset();
  // After a macroblock's band: `luma` is the number of its non-zero values
  // in channel 0, `chroma` the number in all other channels together (with
  // `channels` channels and the plane's internal format).
  void update(int luma, int chroma, int channels, int internalFormat);
  int bits(bool chroma) const { return bits_[chroma ? 1 : 0]; }
  int state(bool chroma) const { return state_[chroma ? 1 : 0]; }

 private:
  void updateOne(int i, int weighted);
  Band band_;
  int bits_[2] = {};
  int state_[2] = {};
};

// The highpass coded-block-pattern model of one channel group (luma, or
// chroma): state 0 predicts from the neighbours, 1 inverts, 2 predicts
// every block coded.
class CbpModel {
 public:
  CbpModel() { reset(); }
  void reset();
  // After a macroblock with `coded` coded blocks.
  void update(int coded);
  int state() const { return state_; }
  int counter(int i) const { return counters_[i]; }

 private:
  int state_ = 0;
  int counters_[2] = {};
};

// The lowpass coded-pattern model (one flag a channel): the two counters
// choose between the pattern's two codings.
class LowpassPatternModel {
 public:
  LowpassPatternModel() { reset(); }
  void reset() { counters_[0] = counters_[1] = 1; }
  void update(uint32_t pattern, int channels);
  int counter(int i) const { return counters_[i]; }

 private:
  int counters_[2] = {};
};

// One adaptive scan of the 15 AC positions of a block: a coded non-zero
// value raises its position's total; a position whose total passes its
// predecessor's moves ahead of it.
class AdaptiveScan {
 public:
  // initial: the 15 AC positions (1..15) in the scan's starting order.
  void resetOrder(const uint8_t initial[15]);
  void resetTotals();
  // A non-zero value at scan index i (0..14); returns nothing, reorders.
  void hit(int i);
  uint8_t position(int i) const { return order_[i]; }
  int total(int i) const { return totals_[i]; }

 private:
  uint8_t order_[15] = {};
  int32_t totals_[15] = {};
};

// The adaptive state of one plane, as reset at the first macroblock of
// every tile and adapted at the adaptation points. Codes: DC has two
// two-table codes; LP and HP each six codes with highest table indices 4,
// 3, 3, 4, 3, 3, then LP two and HP four two-table codes.
struct AdaptiveContext {
  AdaptiveCode dcCodes[2];
  AdaptiveCode lpCodes[8];
  AdaptiveCode hpCodes[10];
  AdaptiveModel models[3] = {AdaptiveModel(kBandDc), AdaptiveModel(kBandLp), AdaptiveModel(kBandHp)};
  CbpModel cbp[2];  // luma, chroma
  LowpassPatternModel lowpassPattern;
  AdaptiveScan scans[3];  // LP, first HP, second HP

  AdaptiveContext();
  // The first macroblock of a tile; initial: the three scans' starting
  // orders.
  void resetForTile(const uint8_t initial[3][15]);
  // After the band of a macroblock at an adaptation point.
  void adaptDc();
  void adaptLp();
  void adaptHp();
  // Adaptation runs after a macroblock whose column within its tile is a
  // multiple of 16 and after the last macroblock of each tile row; the
  // scans' totals (not their orders) are reset at a macroblock whose column
  // within the tile is a multiple of 16.
  static bool isAdaptationPoint(uint32_t columnInTile, uint32_t tileWidth) {
    return columnInTile % 16 == 0 || columnInTile + 1 == tileWidth;
  }
  void beginMacroblock(uint32_t columnInTile);
};

// DC prediction direction of a macroblock.
enum DcPrediction : int { kPredictNone = 0, kPredictLeft = 1, kPredictTop = 2, kPredictBoth = 3 };

struct DcNeighbours {
  // DC values of channels 0, 1 and 2 of the left, top and top-left
  // macroblocks.
  int32_t left[3], top[3], topLeft[3];
};

// The direction, from where the macroblock sits in its tile and the
// neighbours' DC gradients.
DcPrediction dcPredictionDirection(bool firstRowOfTile, bool firstColumnOfTile, const DcNeighbours& n,
                                   int internalFormat);
// The predicted DC of channel `channel`.
int32_t predictDc(DcPrediction direction, const DcNeighbours& n, int channel, int internalFormat);

// Highpass prediction mode from a macroblock's lowpass arrays (16 values a
// channel; positions 1..3 the first row, 4, 8, 12 the first column): 0
// predicts the first-column AC values from the left block, 1 the first-row
// ones from the block above, 2 none.
int highpassPredictionMode(const int32_t* const lowpass[3], int internalFormat);

}  // namespace tq::jxr
