/*
 * Holds the adaptive probabilities of VP6 coefficient tokens, decodes blocks with them and
 * predicts DC values from neighbouring blocks. readUpdate changes the model from the frame's
 * boolean-coded data, and readBlock then only reads it, so a frame's update must come before its
 * blocks. Both must take their decisions in exact stream order, since one decision too many or
 * with another probability upsets everything decoded after it. The DC predictor is separate state:
 * startFrame, then startRow before each later row, then the blocks of each macroblock in order,
 * sharing one set of records above and one to the left.
 */
#include "media/codecs/vp6_coefficients.h"

#include <algorithm>
#include <cstring>

#include "media/codecs/zero_block.h"

namespace tq {

// Maps a zigzag index to a raster index: 2 gives 8, the start of the second row. readBlock does
// not apply it; its output stays in zigzag order.
const uint8_t kVp6Zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Values fall as the index rises, from 94 at index 0 to 1 at index 63.
const uint8_t kVp6AcQuant[64] = {
    94, 92, 90, 88, 86, 82, 78, 74, 70, 66, 62, 58, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
    44, 43, 42, 40, 39, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21,
    20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1};

const uint8_t kVp6DcQuant[64] = {
    47, 47, 47, 47, 45, 43, 43, 43, 43, 43, 42, 41, 41, 40, 40, 40, 40, 35, 35, 35, 35, 33,
    33, 33, 33, 32, 32, 32, 27, 27, 26, 26, 25, 25, 24, 24, 23, 23, 19, 19, 19, 19, 18, 18,
    17, 16, 16, 16, 16, 16, 15, 11, 11, 11, 10, 10, 9,  8,  7,  5,  3,  3,  2,  2};

// Each entry is roughly the chance in 256 that a node is not updated, so 255 marks the rarest
// updates. The entries are part of the format and must match the encoder's.
const uint8_t kVp6DcUpdate[2][11] = {
    {146, 255, 181, 207, 232, 243, 238, 251, 244, 250, 249},
    {179, 255, 214, 240, 250, 255, 244, 255, 255, 255, 255}};

// Row 0 serves runs that start before position 6, row 1 the later ones.
const uint8_t kVp6ZeroRunUpdate[2][14] = {
    {219, 246, 238, 249, 232, 239, 249, 255, 248, 253, 239, 244, 241, 248},
    {198, 232, 251, 253, 219, 241, 253, 255, 248, 249, 244, 238, 251, 255}};

const uint8_t kVp6ScanUpdate[64] = {
    0,   132, 132, 159, 153, 151, 161, 170, 164, 162, 136, 110, 103, 114, 129, 118,
    124, 125, 132, 136, 114, 110, 142, 135, 134, 123, 143, 126, 153, 183, 166, 161,
    171, 180, 179, 164, 203, 218, 225, 217, 215, 206, 203, 217, 229, 241, 248, 243,
    253, 255, 253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// Indexed by position in the scan, not by coefficient index. The bands cover positions 1, 2-4,
// 5-10, 11-21, 22-36 and 37-63.
const uint8_t kVp6AcBand[64] = {
    0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

namespace {


const uint8_t kZeroRunDefaults[2][14] = {
    {198, 197, 196, 146, 198, 204, 169, 142, 130, 136, 149, 149, 191, 249},
    {135, 201, 181, 154, 98, 117, 132, 126, 146, 169, 184, 240, 246, 254}};


// Index 0 unused (the DC is never moved by the scan).

const uint8_t kDefaultBands[64] = {
    0,  0,  1,  1,  1,  2,  2,  2,  2,  2,  2,  3,  3,  4,  4,  4,  5,  5,  5,  5,  6,  6,
    7,  7,  7,  7,  7,  8,  8,  9,  9,  9,  9,  9,  9,  10, 10, 11, 11, 11, 11, 11, 11, 12,
    12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15};

// By token context, plane, band; rows not listed are all 255.
struct AcUpdateRow {
  // Context comes before plane here, while the model's ac_ array has plane first.
  uint8_t context, plane, band;
  uint8_t p[11];
};
const AcUpdateRow kAcUpdateRows[] = {
    {0, 0, 0, {227, 246, 230, 247, 244, 255, 255, 255, 255, 255, 255}},
    {0, 0, 1, {255, 255, 209, 231, 231, 249, 249, 253, 255, 255, 255}},
    {0, 0, 2, {255, 255, 225, 242, 241, 251, 253, 255, 255, 255, 255}},
    {0, 0, 3, {255, 255, 241, 253, 252, 255, 255, 255, 255, 255, 255}},
    {0, 0, 4, {255, 255, 248, 255, 255, 255, 255, 255, 255, 255, 255}},
    {0, 1, 0, {240, 255, 248, 255, 255, 255, 255, 255, 255, 255, 255}},
    {0, 1, 1, {255, 255, 240, 253, 255, 255, 255, 255, 255, 255, 255}},
    {1, 0, 0, {206, 203, 227, 239, 247, 255, 253, 255, 255, 255, 255}},
    {1, 0, 1, {207, 199, 220, 236, 243, 252, 252, 255, 255, 255, 255}},
    {1, 0, 2, {212, 219, 230, 243, 244, 253, 252, 255, 255, 255, 255}},
    {1, 0, 3, {236, 237, 247, 252, 253, 255, 255, 255, 255, 255, 255}},
    {1, 0, 4, {240, 240, 248, 255, 255, 255, 255, 255, 255, 255, 255}},
    {1, 1, 0, {230, 233, 249, 255, 255, 255, 255, 255, 255, 255, 255}},
    {1, 1, 1, {238, 238, 250, 255, 255, 255, 255, 255, 255, 255, 255}},
    {1, 1, 2, {248, 251, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
    {2, 0, 0, {225, 239, 227, 231, 244, 253, 243, 255, 255, 253, 255}},
    {2, 0, 1, {232, 234, 224, 228, 242, 249, 242, 252, 251, 251, 255}},
    {2, 0, 2, {235, 249, 238, 240, 251, 255, 249, 255, 253, 253, 255}},
    {2, 0, 3, {249, 253, 251, 250, 255, 255, 255, 255, 255, 255, 255}},
    {2, 0, 4, {251, 250, 249, 255, 255, 255, 255, 255, 255, 255, 255}},
    {2, 1, 0, {243, 244, 250, 250, 255, 255, 255, 255, 255, 255, 255}},
    {2, 1, 1, {249, 248, 250, 253, 255, 255, 255, 255, 255, 255, 255}},
    {2, 1, 2, {253, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
};

// Spreads the sparse rows over a full table, so readUpdate can index it directly. Band 5 has no
// row and stays at 255 throughout.
struct AcUpdateTable {
  uint8_t p[3][2][6][11];  // context, plane, band, node
  AcUpdateTable() {
    std::memset(p, 255, sizeof p);
    for (const AcUpdateRow& r : kAcUpdateRows) std::memcpy(p[r.context][r.plane][r.band], r.p, 11);
  }
};
// Filled by a constructor, so static initialisers in other source files must not rely on it being
// ready.
const AcUpdateTable kAcUpdate;

// DC context derivation: (m, b) per node and context.
const int16_t kDcContextM[5][3] = {{122, 133, 142}, {0, 0, 0}, {78, 169, 221}, {139, 214, 246}, {168, 210, 203}};
// Node 0, context 2 with a node probability of 128 gives -16 + ((142 * 128 + 128) >> 8) = -16 + 71
// = 55.
const int16_t kDcContextB[5][3] = {{133, 51, -16}, {1, 1, 1}, {171, 71, -30}, {117, 44, -3}, {79, 38, 17}};

// Categories: base, extra bits, extra-bit probabilities (most significant first).
struct Category {
  int base;
  int bits;
  uint8_t p[11];
};
// The ranges join without gaps after the direct values 1 to 4: 5-6, 7-10, 11-18, 19-34, 35-66 and
// 67-2114.
const Category kCategories[6] = {
    {5, 1, {159}},
    {7, 2, {165, 145}},
    {11, 3, {173, 148, 140}},
    {19, 4, {176, 155, 140, 135}},
    {35, 5, {180, 157, 141, 134, 130}},
    {67, 11, {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129}},
};

}  // namespace

Vp6CoefficientModel::Vp6CoefficientModel() {
  std::memset(dcNodes_, 128, sizeof dcNodes_);
  std::memset(dcContext_, 128, sizeof dcContext_);
  std::memset(ac_, 128, sizeof ac_);
  std::memcpy(zeroRun_, kZeroRunDefaults, sizeof zeroRun_);
  loadKeyFrameDefaults();
}

// readUpdate does not restore the bands, even for a key frame, so a caller that wants the default
// scan calls this first.
void Vp6CoefficientModel::loadKeyFrameDefaults() {
  std::memcpy(bands_, kDefaultBands, sizeof bands_);
  rebuildScan();
}

// Sorts indices 1 to 63 by band, and by index within a band. Moving index 63 to band 0 gives a
// scan of 0, 1, 63, 2 and so on.
void Vp6CoefficientModel::rebuildScan() {
  int i = 0;
  scan_[i++] = 0;
  for (int band = 0; band < 16; ++band)
    for (int k = 1; k < 64; ++k)
      if (bands_[k] == band) scan_[i++] = uint8_t(k);
  // Bands are 4-bit, so every index has found its place.
}

void Vp6CoefficientModel::readUpdate(Vp6BoolDecoder& d, bool keyFrame) {
  // Holds the newest value read for each node and carries over from plane to plane and on into the
  // AC loops. If plane 0 sets node 3 to 40 in a key frame, plane 1 and the AC sets also take 40
  // until another update of node 3. Inter frames keep their old values instead.
  uint8_t lastNew[11];
  std::memset(lastNew, 128, sizeof lastNew);
  for (int plane = 0; plane < 2; ++plane) {
    for (int node = 0; node < 11; ++node) {
      uint8_t& p = dcNodes_[plane][node];
      if (d.updateProbability(kVp6DcUpdate[plane][node], p))
        lastNew[node] = p;
      else if (keyFrame)
        p = lastNew[node];
    }
  }
  // Must precede the zero-run updates below, which would otherwise be overwritten.
  if (keyFrame) std::memcpy(zeroRun_, kZeroRunDefaults, sizeof zeroRun_);
  if (d.decide(128)) {
    // Four bits give bands 0 to 15, exactly what rebuildScan visits, so scan_ always receives 64
    // entries.
    for (int k = 1; k < 64; ++k)
      if (d.decide(kVp6ScanUpdate[k])) bands_[k] = uint8_t(d.literal(4));
    rebuildScan();
  }
  for (int set = 0; set < 2; ++set)
    for (int node = 0; node < 14; ++node) d.updateProbability(kVp6ZeroRunUpdate[set][node], zeroRun_[set][node]);
  // The stream codes context outermost, though ac_ is indexed by plane first; swapping the loops
  // would give updates to the wrong nodes.
  for (int context = 0; context < 3; ++context) {
    for (int plane = 0; plane < 2; ++plane) {
      for (int band = 0; band < 6; ++band) {
        for (int node = 0; node < 11; ++node) {
          uint8_t& p = ac_[plane][context][band][node];
          if (d.updateProbability(kAcUpdate.p[context][plane][band][node], p))
            lastNew[node] = p;
          else if (keyFrame)
            p = lastNew[node];
        }
      }
    }
  }
  // Derived from the DC nodes, so this has to follow their update. Until the first readUpdate the
  // contexts hold the constructor's 128.
  for (int plane = 0; plane < 2; ++plane)
    for (int context = 0; context < 3; ++context)
      for (int node = 0; node < 5; ++node) {
        const int v = kDcContextB[node][context] +
                      ((kDcContextM[node][context] * dcNodes_[plane][node] + 128) >> 8);
        // With a node probability of 1, node 0 in context 2 comes to 1 - 16 = -15; unclamped, that
        // would be stored as 241.
        dcContext_[plane][context][node] = uint8_t(std::clamp(v, 1, 255));
      }
}

// The value tree from node 2 on (ONE and larger), with extra bits and sign.
// `token` becomes 1 for ONE and 2 for larger values (the next context).
int Vp6CoefficientModel::readValue(Vp6BoolDecoder& d, const uint8_t* q, int& token) const {
  int magnitude;
  if (!d.decide(q[2])) {
    magnitude = 1;
    token = 1;
  } else {
    token = 2;
    int category = -1;
    if (!d.decide(q[3])) {
      // Node 5 is read only after node 4 gives 1, to tell 3 from 4.
      magnitude = !d.decide(q[4]) ? 2 : (d.decide(q[5]) ? 4 : 3);
    } else if (!d.decide(q[6])) {
      category = d.decide(q[7]) ? 1 : 0;
    } else if (!d.decide(q[8])) {
      category = d.decide(q[9]) ? 3 : 2;
    } else {
      category = d.decide(q[10]) ? 5 : 4;
    }
    if (category >= 0) {
      const Category& c = kCategories[category];
      int extra = 0;
      // Most significant bit first: category 1 with bits 1, 0 gives 7 + 2 = 9.
      for (int i = 0; i < c.bits; ++i) extra = extra << 1 | d.decide(c.p[i]);
      magnitude = c.base + extra;
    }
  }
  // The sign follows the magnitude, which is at least 1 and at most 2114, so the result fits 16
  // bits.
  return d.literalBit() ? -magnitude : magnitude;
}

// Returns how many positions were covered, from 1 for a block with no AC tokens to 64. Zeros
// skipped by a run count too.
int Vp6CoefficientModel::readBlock(Vp6BoolDecoder& d, int plane, int dcContext, int16_t coefficients[64]) const {
  zeroBlock64(coefficients);
  // DC: context probabilities for nodes 0-4, the plane's node probabilities
  // for 5-10.
  uint8_t dc[11];
  std::memcpy(dc, dcContext_[plane][dcContext], 5);
  std::memcpy(dc + 5, dcNodes_[plane] + 5, 6);
  // Stays 0 for a zero DC; otherwise readValue sets it to 1 or 2, which selects the probabilities
  // of the first AC token.
  int context = 0;
  if (d.decide(dc[0])) coefficients[0] = int16_t(readValue(d, dc, context));

  int position = 1;
  bool afterRun = false;
  while (position < 64) {
    const uint8_t* q = ac_[plane][context][kVp6AcBand[position]];
    // A value after a run cannot be zero, so the stream codes neither node 0 nor an end of block
    // there, and decoding goes straight to readValue.
    if (!afterRun && !d.decide(q[0])) {
      if (!d.decide(q[1])) break;  // end of block
      // The set depends on where the run starts, not on where it ends.
      const uint8_t* r = zeroRun_[position >= 6 ? 1 : 0];
      int run;
      if (!d.decide(r[0])) {
        run = !d.decide(r[1]) ? 1 + d.decide(r[2]) : 3 + d.decide(r[3]);
      } else if (!d.decide(r[4])) {
        run = !d.decide(r[5]) ? 5 + d.decide(r[6]) : 7 + d.decide(r[7]);
      } else {
        run = 9;
        // Six bits, least significant first, cover runs of 9 to 72: bits 1, 1, 0, 0, 0, 0 give 9 +
        // 3 = 12.
        for (int bit = 0; bit < 6; ++bit) run += d.decide(r[8 + bit]) << bit;
      }
      // A run may carry the position to 64 or past it: the block ends there.
      position += run;
      context = 0;
      afterRun = true;
      continue;
    }
    // The loop condition keeps position below 64 here. readValue also sets the context for the
    // next token.
    coefficients[scan_[position]] = int16_t(readValue(d, q, context));
    ++position;
    afterRun = false;
  }
  return std::min(position, 64);
}

void Vp6DcPredictor::startFrame() {
  for (Record& r : aboveLuma_) r = Record{};
  for (auto& plane : aboveChroma_)
    for (Record& r : plane) r = Record{};
  // The fallback DCs start at 0, except for both chroma planes with reference 0, which start at
  // 128.
  std::memset(lastDc_, 0, sizeof lastDc_);
  lastDc_[1][0] = 128;
  lastDc_[2][0] = 128;
  startRow();
}

// Only the left records are cleared; those above must survive, as they describe the row just
// finished.
void Vp6DcPredictor::startRow() {
  for (Record& r : left_) r = Record{};
}

// Luma has two records per macroblock, one per block column: blocks 1 and 3 of macroblock 3 share
// entry 7. Block 3 therefore finds what block 1 left there.
Vp6DcPredictor::Record& Vp6DcPredictor::above(int mbx, int block) {
  if (block < 4) return aboveLuma_[2 * mbx + (block & 1)];
  return aboveChroma_[block - 4][mbx];
}

// Blocks 0 and 1 share entry 0, blocks 2 and 3 entry 1, and chroma blocks 4 and 5 use entries 2
// and 3.
Vp6DcPredictor::Record& Vp6DcPredictor::left(int block) {
  return block < 4 ? left_[block >> 1] : left_[block - 2];
}

// Counts the neighbours with the flag set, 0 to 2. Ask before calling setNonZero for the same
// block, which overwrites both records.
int Vp6DcPredictor::context(int mbx, int block) const {
  return int(above(mbx, block).nonZero) + int(left(block).nonZero);
}

void Vp6DcPredictor::setNonZero(int mbx, int block, bool nonZero) {
  above(mbx, block).nonZero = nonZero;
  left(block).nonZero = nonZero;
}

// Averages both neighbours if they share the reference, takes the one that does, or falls back to
// the last DC of that plane and reference. Blocks must come in decoding order, because each call
// replaces the records it has just read.
int16_t Vp6DcPredictor::predict(int mbx, int block, int reference, int16_t codedDc) {
  Record& a = above(mbx, block);
  Record& l = left(block);
  const int plane = block < 4 ? 0 : block - 3;
  int predictor;
  if (a.reference == reference) {
    predictor = a.dc;
    if (l.reference == reference) {
      const int sum = int(a.dc) + int(l.dc);
      // Adding bit 15 of the sum changes the rounding of small negative sums: -9 gives -4, where a
      // plain shift would give -5. Positive sums from 32768 on get the same addition.
      predictor = (sum + ((sum >> 15) & 1)) >> 1;
    }
  } else if (l.reference == reference) {
    predictor = l.dc;
  } else {
    predictor = lastDc_[plane][reference];
  }
  // Accumulated predictions wrap to 16 bits, through unsigned arithmetic.
  const int16_t dc = int16_t(uint16_t(uint32_t(predictor) + uint32_t(codedDc)));
  // The wrapped value is what later predictions see, through the fallback and both neighbour
  // records.
  lastDc_[plane][reference] = dc;
  a.reference = l.reference = int8_t(reference);
  a.dc = l.dc = dc;
  return dc;
}

// Takes context before plane, in the table's order.
uint8_t vp6AcUpdateProbability(int context, int plane, int band, int node) {
  return kAcUpdate.p[context][plane][band][node];
}

}  // namespace tq
