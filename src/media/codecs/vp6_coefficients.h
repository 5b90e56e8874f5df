// VP6 coefficient data: the coefficient probability model kept from frame
// to frame and its per-frame update, the scan order, boolean-coded tokens,
// DC prediction and the dequantisation factors.
//
// Coefficients are returned by zigzag index (index 0 the DC); the caller
// places them for its inverse transform. Not built yet: the Huffman-coded
// variant of the tokens.
#pragma once

#include <cstdint>

#include "media/codecs/vp6_bool_decoder.h"

namespace tq {

// The standard zigzag order: raster position of zigzag index k.
extern const uint8_t kVp6Zigzag[64];
// Dequantisation factors by quantiser 0 to 63 (not yet scaled for a
// transform).
extern const uint8_t kVp6AcQuant[64];
extern const uint8_t kVp6DcQuant[64];
// Coding position to AC probability band (boolean coding).
extern const uint8_t kVp6AcBand[64];
// Update probabilities of the per-frame model update (also for writers of
// test streams).
extern const uint8_t kVp6DcUpdate[2][11];
extern const uint8_t kVp6ZeroRunUpdate[2][14];
extern const uint8_t kVp6ScanUpdate[64];
uint8_t vp6AcUpdateProbability(int context, int plane, int band, int node);

class Vp6CoefficientModel {
 public:
  Vp6CoefficientModel();

  // Key frame: default scan bands (the update may change them).
  void loadKeyFrameDefaults();
  // The per-frame update, after the mode and vector updates.
  void readUpdate(Vp6BoolDecoder& d, bool keyFrame);

  // Reads one block's tokens into `coefficients` (by zigzag index, all 64
  // written). `plane` is 0 for luma, 1 for chroma; `dcContext` is the sum of
  // the above and left non-zero-DC flags. Returns the number of coding
  // positions covered (1 for a block with only a DC).
  int readBlock(Vp6BoolDecoder& d, int plane, int dcContext, int16_t coefficients[64]) const;

  const uint8_t* scan() const { return scan_; }
  uint8_t dcNode(int plane, int node) const { return dcNodes_[plane][node]; }
  uint8_t dcContextNode(int plane, int context, int node) const { return dcContext_[plane][context][node]; }
  uint8_t acNode(int plane, int context, int band, int node) const { return ac_[plane][context][band][node]; }
  uint8_t zeroRunNode(int set, int node) const { return zeroRun_[set][node]; }
  uint8_t band(int zigzagIndex) const { return bands_[zigzagIndex]; }

 private:
  void rebuildScan();
  int readValue(Vp6BoolDecoder& d, const uint8_t* nodes, int& token) const;

  uint8_t dcNodes_[2][11];
  uint8_t dcContext_[2][3][5];
  uint8_t ac_[2][3][6][11];  // plane, token context, band, node
  uint8_t zeroRun_[2][14];
  uint8_t bands_[64];
  uint8_t scan_[64];
};

// Neighbour records and last DC values of one frame, for DC prediction and
// the DC token context. Reference frames: 0 intra, 1 previous, 2 golden.
class Vp6DcPredictor {
 public:
  // Resets every record (grids are at most 255 macroblocks wide).
  void startFrame();
  void startRow();
  // Token context of luma block 0-3 or chroma block 4 (U) / 5 (V) of the
  // macroblock at column `mbx`.
  int context(int mbx, int block) const;
  // After the block's DC token: its non-zero flag for the neighbours.
  void setNonZero(int mbx, int block, bool nonZero);
  // Adds the prediction to the coded DC (wrapping to 16 bits) and records
  // the result for reference frame `reference`.
  int16_t predict(int mbx, int block, int reference, int16_t codedDc);

 private:
  struct Record {
    int8_t reference = -1;
    bool nonZero = false;
    int16_t dc = 0;
  };
  Record& above(int mbx, int block);
  Record& left(int block);
  const Record& above(int mbx, int block) const { return const_cast<Vp6DcPredictor*>(this)->above(mbx, block); }
  const Record& left(int block) const { return const_cast<Vp6DcPredictor*>(this)->left(block); }

  Record aboveLuma_[2 * 255];
  Record aboveChroma_[2][255];
  Record left_[4];  // luma top, luma bottom, U, V
  int16_t lastDc_[3][3] = {};  // plane Y/U/V, reference
};

}  // namespace tq
