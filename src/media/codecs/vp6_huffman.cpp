/*
 * Turns the model's node probabilities into Huffman trees and decodes coefficient blocks with
 * them. The weight functions multiply probabilities along each path of the boolean token tree,
 * build merges the weights into a tree, and startFrame does this for every plane, context, band
 * and run set. readBlock then walks those trees, choosing the next one from the last token and the
 * coding position. Two counters per plane carry pending zeros from one block to later ones, so
 * startFrame must come first and blocks must be read in coded order.
 */
#include "media/codecs/vp6_huffman.h"

#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/zero_block.h"

namespace tq {
namespace {

// Indexed by coding position, not by zigzag index: 0-1 give band 0, 2-4 band 1, 5-10 band 2 and
// the rest band 3.
const uint8_t kHuffmanBand[64] = {
    0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Each category starts where the one before ends: 5 plus 1 bit covers 5-6, so the next base is 7.
// The last covers 67 to 67 + 2047 = 2114.
const int kCategoryBase[6] = {5, 7, 11, 19, 35, 67};
const int kCategoryBits[6] = {1, 2, 3, 4, 5, 11};

// Truncates at every step, so the grouping of the products below is part of the result; regrouping
// them can change a weight and with it the codes.
uint32_t mul(uint32_t a, uint32_t b) { return (a * b) >> 8; }

// Value of a ONE..CAT6 token with its raw extra and sign bits.
int readValue(BitReader& bits, int token) {
  // Tokens ONE to FOUR have the enum values 1 to 4, so the token is already its magnitude.
  int magnitude = token;
  if (token >= kTokCat1) {
    const int c = token - kTokCat1;
    magnitude = kCategoryBase[c] + int(bits.read(kCategoryBits[c]));
  }
  return bits.read(1) ? -magnitude : magnitude;
}

}  // namespace

void vp6TokenWeights(const uint8_t* p, uint32_t w[12]) {
  // The complement is taken from 255, not 256, so the two sides of a node are not symmetric: for
  // 128 they are 128 and 127.
  auto n = [](uint8_t x) { return uint32_t(255 - x); };
  w[kTokEob] = mul(p[0], p[1]);
  w[kTokZero] = mul(p[0], n(p[1]));
  w[kTokOne] = mul(n(p[0]), p[2]);
  // b, b2, b3 and b4 hold what is left after each branch is taken off. With every node at 128, b
  // is 127 * 127 >> 8 = 63, c is 31 and TWO gets 15.
  const uint32_t b = mul(n(p[0]), n(p[2]));
  const uint32_t c = mul(b, p[3]);
  w[kTokTwo] = mul(c, p[4]);
  const uint32_t c2 = mul(c, n(p[4]));
  w[kTokThree] = mul(c2, p[5]);
  w[kTokFour] = mul(c2, n(p[5]));
  const uint32_t b2 = mul(b, n(p[3]));
  const uint32_t d = mul(b2, p[6]);
  w[kTokCat1] = mul(d, p[7]);
  w[kTokCat1 + 1] = mul(d, n(p[7]));
  const uint32_t b3 = mul(b2, n(p[6]));
  const uint32_t e = mul(b3, p[8]);
  w[kTokCat1 + 2] = mul(e, p[9]);
  w[kTokCat1 + 3] = mul(e, n(p[9]));
  const uint32_t b4 = mul(b3, n(p[8]));
  w[kTokCat1 + 4] = mul(b4, p[10]);
  w[kTokCat6] = mul(b4, n(p[10]));
}

void vp6ZeroRunWeights(const uint8_t* r, uint32_t w[9]) {
  auto n = [](uint8_t x) { return uint32_t(255 - x); };
  const uint32_t a = mul(r[0], r[1]);
  w[0] = mul(a, r[2]);
  w[1] = mul(a, n(r[2]));
  const uint32_t b = mul(r[0], n(r[1]));
  w[2] = mul(b, r[3]);
  w[3] = mul(b, n(r[3]));
  // Despite its name this covers only runs 5 to 8; the long run, symbol 8, takes the other side of
  // r[4].
  const uint32_t longOrShort = mul(n(r[0]), r[4]);
  const uint32_t c = mul(longOrShort, r[5]);
  w[4] = mul(c, r[6]);
  w[5] = mul(c, n(r[6]));
  const uint32_t d = mul(longOrShort, n(r[5]));
  w[6] = mul(d, r[7]);
  w[7] = mul(d, n(r[7]));
  w[8] = mul(n(r[0]), n(r[4]));
}

// Merges the two lightest nodes until one is left. Weights {0, 1, 2, 4} become 1, 1, 2, 4 and list
// as symbols 1, 0, 2, 3; the merges then give the codes 000 for 1, 001 for 0, 01 for 2 and 1 for
// 3. `symbols` must be from 1 to kMaxSymbols.
void Vp6HuffmanTree::build(const uint32_t* weights, int symbols) {
  symbols_ = symbols;
  // The working list, sorted by ascending weight; a node goes in before
  // the first node whose weight is greater than or equal to its own.
  int list[kMaxSymbols] = {};
  uint32_t weight[2 * kMaxSymbols] = {};
  int count = 0;
  auto insert = [&](int node) {
    int at = 0;
    while (at < count && weight[list[at]] < weight[node]) ++at;
    for (int i = count; i > at; --i) list[i] = list[i - 1];
    list[at] = node;
    ++count;
  };
  for (int s = 0; s < symbols; ++s) {
    weight[s] = weights[s] ? weights[s] : 1;
    insert(s);
  }
  int next = symbols;
  while (count > 1) {
    const int a = list[0], b = list[1];
    for (int i = 2; i < count; ++i) list[i - 2] = list[i];
    count -= 2;
    // The lighter node takes bit 0. Swapping the two, or changing how ties are placed in the list,
    // would alter the codes the stream was written with.
    child_[next][0] = int16_t(a);
    child_[next][1] = int16_t(b);
    weight[next] = weight[a] + weight[b];
    insert(next);
    ++next;
  }
  root_ = list[0];
}

// A child's number is always lower than its parent's, so the walk reaches a leaf whatever bits
// come in.
int Vp6HuffmanTree::read(BitReader& bits) const {
  int node = root_;
  while (node >= symbols_) node = child_[node][bits.read(1)];
  return node;
}

// Leaves `bits` and `length` untouched when the symbol is not found.
bool Vp6HuffmanTree::code(int symbol, uint32_t& bits, int& length) const {
  // Depth-first from the root with an explicit stack (the tree is small).
  struct Item {
    int node;
    uint32_t bits;
    int length;
  } stack[2 * kMaxSymbols];
  int top = 0;
  stack[top++] = {root_, 0, 0};
  while (top > 0) {
    const Item it = stack[--top];
    if (it.node < symbols_) {
      if (it.node == symbol) {
        bits = it.bits;
        length = it.length;
        return true;
      }
      continue;
    }
    stack[top++] = {child_[it.node][0], it.bits << 1, it.length + 1};
    stack[top++] = {child_[it.node][1], it.bits << 1 | 1, it.length + 1};
  }
  return false;
}

void Vp6HuffmanCoefficients::startFrame(const Vp6CoefficientModel& model) {
  scan_ = model.scan();
  uint8_t p[14];
  uint32_t w[12];
  for (int plane = 0; plane < 2; ++plane) {
    for (int i = 0; i < 11; ++i) p[i] = model.dcNode(plane, i);
    vp6TokenWeights(p, w);
    dc_[plane].build(w, 12);
    for (int context = 0; context < 3; ++context)
      for (int band = 0; band < 4; ++band) {
        for (int i = 0; i < 11; ++i) p[i] = model.acNode(plane, context, band, i);
        vp6TokenWeights(p, w);
        ac_[plane][context][band].build(w, 12);
      }
  }
  for (int set = 0; set < 2; ++set) {
    for (int i = 0; i < 14; ++i) p[i] = model.zeroRunNode(set, i);
    vp6ZeroRunWeights(p, w);
    zeroRun_[set].build(w, 9);
  }
  // Runs do not cross a frame boundary.
  dcZeroRun_[0] = dcZeroRun_[1] = 0;
  eobRun_[0] = eobRun_[1] = 0;
}

int Vp6HuffmanCoefficients::readBlock(BitReader& bits, int plane, int16_t coefficients[64]) {
  zeroBlock64(coefficients);
  int context = 0;
  // This block's DC zero was already counted by an earlier block, so no bits are read and the
  // context stays 0.
  if (dcZeroRun_[plane] > 0) {
    --dcZeroRun_[plane];
  } else {
    const int token = dc_[plane].read(bits);
    if (token == kTokEob) return 0;  // no coefficients; the EOB run stays
    if (token == kTokZero) {
      const uint32_t n = bits.read(2);
      int count;
      if (n < 2) {
        count = int(n) + 1;
      } else if (n == 2) {
        count = 3 + int(bits.read(2));
      } else {
        count = bits.read(1) ? 11 + int(bits.read(6)) : 7 + int(bits.read(2));
      }
      // The count includes this block, hence the 1 taken off. It ranges over 1-2, 3-6, 7-10 or
      // 11-74, depending on the prefix.
      dcZeroRun_[plane] = count - 1;
    } else {
      coefficients[0] = int16_t(readValue(bits, token));
      context = token == kTokOne ? 1 : 2;
    }
  }
  // A pending run means this block has no AC tokens in the stream; reading one here would lose the
  // bit position.
  if (eobRun_[plane] > 0) {
    --eobRun_[plane];
    return 1;
  }
  int position = 1;
  while (position < 64) {
    const int token = ac_[plane][context][kHuffmanBand[position]].read(bits);
    if (token == kTokEob) {
      // Only an EOB at the first AC position carries a run. Its count, 0 to 73, covers later
      // blocks only, so it is stored whole, unlike the DC count.
      if (position == 1) {
        const uint32_t n = bits.read(2);
        int count;
        if (n < 2) {
          count = int(n);
        } else if (n == 2) {
          count = 2 + int(bits.read(2));
        } else {
          count = bits.read(1) ? 10 + int(bits.read(6)) : 6 + int(bits.read(2));
        }
        eobRun_[plane] = count;
      }
      break;
    }
    if (token == kTokZero) {
      const int symbol = zeroRun_[position >= 6 ? 1 : 0].read(bits);
      // A run may carry the position to 64 or past it: the block ends.
      position += symbol < 8 ? symbol + 1 : 9 + int(bits.read(6));
      context = 0;
      continue;
    }
    coefficients[scan_[position]] = int16_t(readValue(bits, token));
    context = token == kTokOne ? 1 : 2;
    ++position;
  }
  return position < 64 ? position : 64;
}

}  // namespace tq
