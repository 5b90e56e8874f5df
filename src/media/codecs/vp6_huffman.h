// The Huffman-coded variant of VP6 coefficient data: trees rebuilt every
// frame from the boolean model's probabilities, the run counters of DC
// zeros and of blocks without AC coefficients, and the token reader.
//
// A partition that runs out reads zero bits: every walk still ends at a
// leaf, and every block ends by position 64.
#pragma once

#include <cstdint>

#include "media/codecs/h263_bits.h"

namespace tq {

class Vp6CoefficientModel;

// A Huffman tree of at most 12 symbols, built from weights.
class Vp6HuffmanTree {
 public:
  static constexpr int kMaxSymbols = 12;
  // Weights of 0 count as 1.
  void build(const uint32_t* weights, int symbols);
  int read(BitReader& bits) const;
  // The code of `symbol`, most significant bit first; false for a symbol
  // the tree does not have. For writers and tests.
  bool code(int symbol, uint32_t& bits, int& length) const;

 private:
  // Node i < symbols_ is leaf i; inner nodes follow. child_[n][b].
  int16_t child_[2 * kMaxSymbols][2] = {};
  int root_ = 0;
  int symbols_ = 0;
};

// Token symbols in alphabet order.
enum Vp6Token : int { kTokZero, kTokOne, kTokTwo, kTokThree, kTokFour, kTokCat1, kTokCat6 = 10, kTokEob = 11 };

class Vp6HuffmanCoefficients {
 public:
  // Rebuilds the trees from `model` and resets the run counters: once per
  // frame, after the model's update.
  void startFrame(const Vp6CoefficientModel& model);
  // Reads one block (plane 0 luma, 1 chroma) into `coefficients` by zigzag
  // index. Returns the coding positions covered (0 for a block without any
  // coefficient).
  int readBlock(BitReader& bits, int plane, int16_t coefficients[64]);

  int dcZeroRun(int plane) const { return dcZeroRun_[plane]; }
  int eobRun(int plane) const { return eobRun_[plane]; }
  const Vp6HuffmanTree& dcTree(int plane) const { return dc_[plane]; }
  const Vp6HuffmanTree& acTree(int plane, int context, int band) const { return ac_[plane][context][band]; }
  const Vp6HuffmanTree& zeroRunTree(int set) const { return zeroRun_[set]; }

 private:
  const uint8_t* scan_ = nullptr;
  Vp6HuffmanTree dc_[2];
  Vp6HuffmanTree ac_[2][3][4];  // plane, token context, Huffman band
  Vp6HuffmanTree zeroRun_[2];
  int dcZeroRun_[2] = {};
  int eobRun_[2] = {};
};

// Token weights from eleven node probabilities, and zero-run weights from
// fourteen (nine symbols: runs 1 to 8, then the long run).
void vp6TokenWeights(const uint8_t* p, uint32_t weights[12]);
void vp6ZeroRunWeights(const uint8_t* r, uint32_t weights[9]);

}  // namespace tq
