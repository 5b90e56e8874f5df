// Test-only VP6 stream writer: whole key and inter frames (boolean-coded
// tokens in one or two partitions, modes and vectors including four-vector
// mode, golden refresh, the loop filter flag, optional model updates) built
// from the frame format, so tests, fuzz seeds and the comparison fixtures
// can make streams an outside decoder reads too. It keeps its own copy of
// the decoder's model and brings it up to date by reading back the header
// and updates it wrote. Not used by the decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_huffman.h"
#include "media/codecs/vp6_macroblock_map.h"
#include "media/codecs/vp6_modes.h"
#include "media/codecs/vp6_test_writer.h"

namespace tq::vp6test {

using Bytes = std::vector<uint8_t>;

// What the caller wants one macroblock to decode to, in quantised levels. The writer derives the
// bits from it: DC prediction, vector predictors and runs are worked out in frame() and the
// methods it calls. In a key frame `mode` and the vectors are not read. Blocks 0-3 are coded with
// the plane 0 model, 4 and 5 with plane 1.
struct MacroblockPlan {
  int mode = 1;              // inter frames; key frames are all intra
  Vp6Vector vector;          // modes 2 and 6: the vector wanted
  int blockModes[4] = {};    // mode 7: 0 zero, 1 coded, 2 nearest, 3 near
  Vp6Vector blockVectors[4];  // mode 7, block mode 1
  int16_t dc[6] = {};         // the DC wanted (after prediction), per block
  // Entry 0 is never read, as position 0 is the DC. The Huffman path keeps pointers into this
  // array until the frame is done.
  int16_t ac[6][64] = {};     // AC values by coding position (1-63)
};

// Fixed for the life of a StreamWriter. The header gives `rows` and `columns` 8 bits each, and the
// reader rejects zero for either. `varianceThreshold` has 5 bits and `maxVectorLength` 3, both
// written just for filter mode 2.
struct StreamOptions {
  int rows = 2, columns = 2;  // macroblocks
  int profile = 0;            // 0: two partitions, bilinear; 3: one partition
  int filterMode = 0;         // profile 3: 0 bilinear, 1 bicubic, 2 chosen
  int varianceThreshold = 0, maxVectorLength = 0, selector = 16;
  bool updates = false;       // random model updates in every frame
  // With a profile other than 0 the header bit is still written, but the tokens stay
  // boolean-coded, matching how the reader combines the bit with `twoPartitions`.
  bool huffman = false;       // Huffman-coded tokens (profile 0: two partitions)
  // Matters only with `updates` on, since no random number is drawn otherwise. The same seed and
  // the same calls give the same stream.
  uint32_t seed = 1;
};

// The mode statistics update of an inter frame, per context: a stored
// vector to select (-1: none), then optional deltas per mode (B, then A).
struct ModeUpdate {
  // Written as 4 bits, so a selection lies in 0-15.
  int select[3] = {-1, -1, -1};
  bool deltas[3] = {};
  int delta[3][10][2] = {};
};

// One statistics delta as the decoder reads it (multiples of 4 up to 508).
inline void writeModeDelta(BoolWriter& w, int delta) {
  // Zero costs a single decision. Other deltas take the sign, two fixed decisions and the
  // magnitude in units of 4: -12 is written as sign 1 and then 3 in 7 bits. The division drops any
  // remainder, so a delta that is not a multiple of 4 does not come back exactly.
  const int m = delta < 0 ? -delta : delta;
  w.decide(m != 0, 205);
  if (!m) return;
  w.literalBit(delta < 0);
  w.decide(1, 171);
  w.decide(1, 199);
  w.literal(unsigned(m / 4), 7);
}

// MSB-first bits, as the Huffman partition is read.
// One zero run through the boolean run tree of the model, as the decoder
// reads it (runs of 1-8 by the tree, longer ones as six bits past 9).
inline void writeZeroRun(BoolWriter& w, const Vp6CoefficientModel& m, int position, int run) {
  // The probability set depends on where the run starts, not on where it ends.
  const int set = position >= 6 ? 1 : 0;
  auto r = [&](int n) { return m.zeroRunNode(set, n); };
  if (run <= 4) {
    // Runs 1-4: the second decision splits 1-2 from 3-4 and the third picks within the pair. A run
    // of 3 gives 0, 1, 0 on nodes 0, 1 and 3.
    w.decide(0, r(0));
    w.decide(run >= 3, r(1));
    w.decide(run == 2 || run == 4, run >= 3 ? r(3) : r(2));
  } else if (run <= 8) {
    w.decide(1, r(0));
    w.decide(0, r(4));
    w.decide(run >= 7, r(5));
    w.decide(run == 6 || run == 8, run >= 7 ? r(7) : r(6));
  } else {
    w.decide(1, r(0));
    w.decide(1, r(4));
    // The six bits go lowest first, each with its own node, 8 to 13. A run of 20 stores 11, so the
    // decisions are 1, 1, 0, 1, 0, 0.
    for (int bit = 0; bit < 6; ++bit) w.decide((run - 9) >> bit & 1, r(8 + bit));
  }
}

// One motion vector component difference (-255..255) through the vector
// model's short tree or long form, as the decoder reads it.
inline void writeVectorDifference(BoolWriter& w, const Vp6VectorModel& v, int c, int value) {
  const int m = value < 0 ? -value : value;
  w.decide(m >= 8, v.longForm(c));
  if (m >= 8) {
    // Bits 0-2 go first, then 7 down to 4, and bit 3 last, because whether it is needed depends on
    // the high bits.
    for (int i = 0; i < 3; ++i) w.decide(m >> i & 1, v.longBit(c, i));
    for (int i = 7; i > 3; --i) w.decide(m >> i & 1, v.longBit(c, i));
    // With bits 4-7 all clear, a long-form magnitude must be 8-15, so bit 3 is known to be set and
    // is left out. For 13 the bits 1, 0, 1 and four zeros are enough; for 21 bit 3 is written as
    // 0.
    if (m & 0xf0) w.decide(m >> 3 & 1, v.longBit(c, 3));
  } else {
    w.decide(m >= 4, v.shortTree(c, 0));
    if (m < 4) {
      w.decide(m >= 2, v.shortTree(c, 1));
      w.decide(m & 1, v.shortTree(c, m >= 2 ? 3 : 2));
    } else {
      w.decide(m >= 6, v.shortTree(c, 4));
      w.decide(m & 1, v.shortTree(c, m >= 6 ? 6 : 5));
    }
  }
  // A zero difference has no sign; writing one would shift every later decision.
  if (m) w.decide(value < 0, v.sign(c));
}

// One macroblock mode through the mode tree of the model, after the
// "same as the previous mode" decision, as the decoder reads it.
inline void writeModeTree(BoolWriter& w, const Vp6ModeModel& m, int c, int prev, int mode) {
  // A repeat of the previous mode ends here, so the tree is walked only for a change of mode.
  w.decide(mode == prev, m.sameModeProbability(c, prev));
  if (mode == prev) return;
  auto t = [&](int n) { return m.treeProbability(c, prev, n); };
  // The root puts modes 0, 2, 3 and 4 on the left and 1 and 5-9 on the right. Mode 9, for example,
  // goes right at node 0, then takes 1 at nodes 2, 6 and 8.
  const bool right = mode == 1 || mode >= 5;
  w.decide(right, t(0));
  if (!right) {
    const bool near = mode == 3 || mode == 4;
    w.decide(near, t(1));
    w.decide(mode == 2 || mode == 4, near ? t(4) : t(3));
  } else {
    const bool golden = mode >= 5 && mode != 7;
    w.decide(golden, t(2));
    if (!golden) {
      w.decide(mode == 7, t(5));
    } else {
      const bool candidate = mode >= 8;
      w.decide(candidate, t(6));
      w.decide(mode == 6 || mode == 9, candidate ? t(8) : t(7));
    }
  }
}

class BitWriter {
 public:
  // Appends the low `bits` bits of `value`, highest first, opening a new zero byte whenever the
  // last one is full. On an empty writer, put(5, 3) leaves the byte 0xA0. A count of 0 writes
  // nothing.
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if (value >> i & 1) bytes_.back() = uint8_t(bytes_.back() | 0x80 >> (used_ % 8));
      ++used_;
    }
  }
  Bytes finish() {
    Bytes out = bytes_;
    // Eight zero bytes follow the last token, so a reader that looks ahead finds zeros there. They
    // go on a copy, and the writer's own bytes stay as they were.
    out.insert(out.end(), 8, 0);
    return out;
  }

 private:
  Bytes bytes_;
  size_t used_ = 0;
};

// Turns plans into frames while keeping the state a decoder would have after each one. Frames must
// therefore be made in stream order, starting with a key frame: that call loads the default
// models, sizes the map and fills the settings an inter frame header needs.
class StreamWriter {
 public:
  explicit StreamWriter(const StreamOptions& o) : o_(o), random_(o.seed) {}

  // `mbs` holds one plan per macroblock, row by row, and must have at least rows * columns
  // entries; the size is not checked. `quantiser` must fit 6 bits (0-63), or it spills into the
  // key frame bit.
  Bytes keyFrame(int quantiser, const std::vector<MacroblockPlan>& mbs) { return frame(true, quantiser, mbs, false, false); }
  Bytes interFrame(int quantiser, const std::vector<MacroblockPlan>& mbs, bool golden = false, bool loop = false,
                   const ModeUpdate& modes = ModeUpdate{}) {
    return frame(false, quantiser, mbs, golden, loop, modes);
  }
  // The mode candidates a macroblock of the next inter frame would see.
  const Vp6MacroblockMap& map() const { return map_; }

 private:
  // A linear congruential step that relies on 32-bit wraparound. The shift drops the low bits,
  // which repeat with short periods in such a generator and would show in the `% 10` and `% 128`
  // of update().
  uint32_t next() {
    random_ = random_ * 1103515245u + 12345u;
    return random_ >> 8;
  }
  // The yes/no decision is written even with updates off, because the reader expects one for every
  // probability. When updates are on, about one in ten is replaced by a random 7-bit value.
  void update(BoolWriter& w, unsigned p) {
    const bool u = o_.updates && next() % 10 == 0;
    w.decide(u, p);
    if (u) w.literal(next() % 128, 7);
  }

  // Writes header and model updates, brings the models up to date, then codes the macroblocks and
  // joins the partitions. The order of the writes is the bitstream's order, so moving one makes
  // the reader take later fields for others.
  Bytes frame(bool key, int q, const std::vector<MacroblockPlan>& mbs, bool golden, bool loop,
              const ModeUpdate& modes = ModeUpdate{}) {
    const bool two = o_.profile == 0;
    Bytes raw;
    // The key frame bit is inverted: set means inter. Quantiser 20 with profile 3 gives 0x28 and
    // 0x46, which reads back as version 8, profile 3 and not interlaced; the inter frame byte
    // would be 0xA8. Bit 0 stays clear, so profile 0 alone decides on two partitions.
    if (key)
      raw = {uint8_t(q << 1), uint8_t(8 << 3 | o_.profile << 1)};
    else
      raw = {uint8_t(0x80 | q << 1)};
    BoolWriter w;
    if (key) {
      w.literal(unsigned(o_.rows), 8);
      w.literal(unsigned(o_.columns), 8);
      w.literal(unsigned(o_.rows), 8);
      w.literal(unsigned(o_.columns), 8);
      w.literal(0, 2);
      if (o_.profile) {
        w.decide(o_.filterMode == 2, 128);
        if (o_.filterMode == 2) {
          w.literal(unsigned(o_.varianceThreshold), 5);
          w.literal(unsigned(o_.maxVectorLength), 3);
        } else {
          w.decide(o_.filterMode == 1, 128);
        }
        // Sent whatever the filter mode, because the reader takes a selector from every version 8
        // key frame with a nonzero profile.
        w.literal(unsigned(o_.selector), 4);
      }
    } else {
      w.decide(golden, 128);
      if (o_.profile) {
        w.decide(loop, 128);
        if (loop) w.decide(0, 128);
        w.decide(0, 128);  // the filter fields stay
      }
    }
    w.decide(o_.huffman, 128);  // the coefficient coder
    if (!key) {
      for (int c = 0; c < 3; ++c) {
        w.decide(modes.select[c] >= 0, 174);
        if (modes.select[c] >= 0) w.literal(unsigned(modes.select[c]), 4);
        w.decide(modes.deltas[c], 254);
        if (modes.deltas[c])
          for (int k = 0; k < 10; ++k) {
            writeModeDelta(w, modes.delta[c][k][0]);
            writeModeDelta(w, modes.delta[c][k][1]);
          }
      }
      // Each component has 17 update probabilities, sent in three passes over both components:
      // entries 0-1, then 2-8, then 9-16.
      for (int c = 0; c < 2; ++c) {
        update(w, kVp6VectorUpdate[c][0]);
        update(w, kVp6VectorUpdate[c][1]);
      }
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 7; ++i) update(w, kVp6VectorUpdate[c][2 + i]);
      for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i) update(w, kVp6VectorUpdate[c][9 + i]);
    }
    for (int plane = 0; plane < 2; ++plane)
      for (int node = 0; node < 11; ++node) update(w, kVp6DcUpdate[plane][node]);
    w.decide(0, 128);  // the scan stays
    for (int set = 0; set < 2; ++set)
      for (int node = 0; node < 14; ++node) update(w, kVp6ZeroRunUpdate[set][node]);
    for (int context = 0; context < 3; ++context)
      for (int plane = 0; plane < 2; ++plane)
        for (int band = 0; band < 6; ++band)
          for (int node = 0; node < 11; ++node) update(w, vp6AcUpdateProbability(context, plane, band, node));
    // Must come after the last update and before the first mode or token, which are coded with the
    // updated probabilities.
    syncModels(key, raw, two, w);

    BoolWriter second;
    // Modes and vectors always go to `w`. Tokens go to the second coder when there are two
    // partitions; otherwise they share `w` and alternate with the modes, macroblock by macroblock.
    BoolWriter& coder = two ? second : w;
    const bool huffman = two && o_.huffman;
    std::vector<HuffmanBlock> blocks;
    dc_.startFrame();
    // Starts at 0 in each frame and then carries on across row ends.
    int previousMode = 0;
    for (int y = 0; y < o_.rows; ++y) {
      dc_.startRow();
      for (int x = 0; x < o_.columns; ++x) {
        const MacroblockPlan& m = mbs[size_t(y * o_.columns + x)];
        const int mode = key ? 1 : m.mode;
        // Map coordinates are offset by three, so the top left macroblock sits at (3, 3).
        if (!key) writeMotion(w, m, y + 3, x + 3, previousMode);
        const int reference = vp6ModeReference(mode);
        for (int b = 0; b < 6; ++b) {
          const int plane = b < 4 ? 0 : 1;
          // Asks a copy what the prediction would be, because the coded difference must be known
          // before the real predictor moves on. For a wanted DC of 10 and a prediction of 7, 3 is
          // coded, and the call below feeds that 3 to dc_.
          Vp6DcPredictor probe = dc_;
          const int predicted = probe.predict(x, b, reference, 0);
          const int16_t coded = int16_t(m.dc[b] - predicted);
          if (huffman) {
            blocks.push_back({plane, coded, m.ac[b]});
          } else {
            // The context must be read before setNonZero() records this block. What counts there
            // is the coded difference, not the wanted DC: a DC of 7 predicted as 7 counts as zero.
            writeBlock(coder, plane, dc_.context(x, b), coded, m.ac[b]);
            dc_.setNonZero(x, b, coded != 0);
          }
          dc_.predict(x, b, reference, coded);
        }
      }
    }
    Bytes first = w.finish();
    if (huffman) {
      Bytes out = raw;
      // The offset counts from the start of the frame and includes its own two bytes, high byte
      // first. One raw byte and a first partition of 300 bytes give 303, stored as 0x01 0x2F. It
      // has to stay below 65536.
      const size_t at = raw.size() + 2 + first.size();
      out.push_back(uint8_t(at >> 8));
      out.push_back(uint8_t(at));
      out.insert(out.end(), first.begin(), first.end());
      Bytes rest = writeHuffman(blocks);
      out.insert(out.end(), rest.begin(), rest.end());
      return out;
    }
    Bytes out = raw;
    if (two) {
      const size_t at = raw.size() + 2 + first.size();
      out.push_back(uint8_t(at >> 8));
      out.push_back(uint8_t(at));
    }
    out.insert(out.end(), first.begin(), first.end());
    if (two) {
      Bytes rest = second.finish();
      out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
  }

  // One block in coding order, kept until all are known because the run counts look ahead. `dc` is
  // the coded difference; `ac` points into the caller's plan and is not owned.
  struct HuffmanBlock {
    int plane;
    int16_t dc;
    const int16_t* ac;
  };
  static bool hasAc(const HuffmanBlock& b) {
    for (int k = 1; k < 64; ++k)
      if (b.ac[k]) return true;
    return false;
  }
  static void putCode(BitWriter& bits, const Vp6HuffmanTree& tree, int symbol) {
    uint32_t code = 0;
    int length = 0;
    tree.code(symbol, code, length);
    bits.put(code, length);
  }
  // `value` must not be zero, since a sign bit always follows. Magnitudes 1-4 are their own
  // symbols; larger ones take a category, an offset from its base, then the sign. For 25 the
  // category is 3 (base 19), with 6 in 4 extra bits. The largest magnitude that fits is 67 + 2047
  // = 2114.
  static void putValue(BitWriter& bits, const Vp6HuffmanTree& tree, int value) {
    static const int base[6] = {5, 7, 11, 19, 35, 67}, extra[6] = {1, 2, 3, 4, 5, 11};
    const int m = value < 0 ? -value : value;
    if (m <= 4) {
      putCode(bits, tree, m);
    } else {
      int c = 0;
      while (c < 5 && m >= base[c + 1]) ++c;
      putCode(bits, tree, kTokCat1 + c);
      bits.put(uint32_t(m - base[c]), extra[c]);
    }
    bits.put(value < 0, 1);
  }

  // The Huffman partition: tokens from trees built from the model, with the
  // DC-zero and no-AC run counters chosen from the blocks that follow.
  Bytes writeHuffman(const std::vector<HuffmanBlock>& blocks) {
    static const uint8_t kBand[64] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                                      3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    Vp6HuffmanCoefficients trees;
    trees.startFrame(coefficients_);
    BitWriter bits;
    int dcZeroRun[2] = {}, eobRun[2] = {};
    // How many blocks of `plane` from index i on (i included) satisfy `f`.
    auto runFrom = [&](size_t i, int plane, auto f) {
      int n = 0;
      for (size_t j = i; j < blocks.size(); ++j) {
        if (blocks[j].plane != plane) continue;
        if (!f(blocks[j])) break;
        ++n;
      }
      return n;
    };
    for (size_t i = 0; i < blocks.size(); ++i) {
      const HuffmanBlock& b = blocks[i];
      const int p = b.plane;
      int context = 0;
      if (dcZeroRun[p] > 0) {
        --dcZeroRun[p];  // its DC is zero
      } else if (b.dc == 0) {
        // The count includes this block. It is capped at 74, the most the longest form holds (11 +
        // 63); a longer run starts again with a new token. A count of 9 is written as 3, 0, 2.
        const int count = std::min(runFrom(i, p, [](const HuffmanBlock& x) { return x.dc == 0; }), 74);
        putCode(bits, trees.dcTree(p), kTokZero);
        if (count <= 2) {
          bits.put(uint32_t(count - 1), 2);
        } else if (count <= 6) {
          bits.put(2, 2);
          bits.put(uint32_t(count - 3), 2);
        } else if (count <= 10) {
          bits.put(3, 2);
          bits.put(0, 1);
          bits.put(uint32_t(count - 7), 2);
        } else {
          bits.put(3, 2);
          bits.put(1, 1);
          bits.put(uint32_t(count - 11), 6);
        }
        // This block's own zero is spent by the token, so one fewer is left for the blocks after
        // it.
        dcZeroRun[p] = count - 1;
      } else {
        putValue(bits, trees.dcTree(p), b.dc);
        context = b.dc == 1 || b.dc == -1 ? 1 : 2;
      }
      // Comes after the DC step because a block inside a no-AC run still has its DC coded.
      if (eobRun[p] > 0) {
        --eobRun[p];  // no AC
        continue;
      }
      if (!hasAc(b)) {
        // Unlike the DC run, this counts only the blocks after this one, so 0 is a valid count and
        // the cap is 73 (10 + 63).
        const int count = std::min(runFrom(i + 1, p, [](const HuffmanBlock& x) { return !hasAc(x); }), 73);
        putCode(bits, trees.acTree(p, context, kBand[1]), kTokEob);
        if (count <= 1) {
          bits.put(uint32_t(count), 2);
        } else if (count <= 5) {
          bits.put(2, 2);
          bits.put(uint32_t(count - 2), 2);
        } else if (count <= 9) {
          bits.put(3, 2);
          bits.put(0, 1);
          bits.put(uint32_t(count - 6), 2);
        } else {
          bits.put(3, 2);
          bits.put(1, 1);
          bits.put(uint32_t(count - 10), 6);
        }
        eobRun[p] = count;
        continue;
      }
      int last = 0;
      for (int k = 1; k < 64; ++k)
        if (b.ac[k]) last = k;
      int position = 1;
      while (position <= last) {
        const Vp6HuffmanTree& tree = trees.acTree(p, context, kBand[position]);
        if (!b.ac[position]) {
          // The scan needs no bound: `position` is at most `last`, where a nonzero value stops it.
          // Runs of 1-8 are symbols 0-7; a run of 20 is symbol 8 and then 11 in 6 bits.
          int run = 0;
          while (!b.ac[position + run]) ++run;
          putCode(bits, tree, kTokZero);
          const Vp6HuffmanTree& runs = trees.zeroRunTree(position >= 6 ? 1 : 0);
          if (run <= 8) {
            putCode(bits, runs, run - 1);
          } else {
            putCode(bits, runs, 8);
            bits.put(uint32_t(run - 9), 6);
          }
          position += run;
          context = 0;
          continue;
        }
        putValue(bits, tree, b.ac[position]);
        context = b.ac[position] == 1 || b.ac[position] == -1 ? 1 : 2;
        ++position;
      }
      // When the value at position 63 is nonzero, `position` reaches 64 and the block is already
      // full, so no end token is written.
      if (position < 64) putCode(bits, trees.acTree(p, context, kBand[position]), kTokEob);
    }
    return bits.finish();
  }

  // Reads back what was written so far with the decoder's own readers.
  void syncModels(bool key, const Bytes& raw, bool two, const BoolWriter& w) {
    // Finishes a copy, because `w` still has to take modes and vectors, and in one-partition
    // streams the tokens too.
    BoolWriter copy = w;
    Bytes body = copy.finish();
    Bytes f = raw;
    if (two) {
      // The offset equals the size of this shortened frame, which describes an empty second
      // partition and passes the reader's range check.
      const size_t at = raw.size() + 2 + body.size();
      f.push_back(uint8_t(at >> 8));
      f.push_back(uint8_t(at));
    }
    f.insert(f.end(), body.begin(), body.end());
    Vp6FrameHeader h;
    Vp6BoolDecoder d;
    readVp6FrameHeader(f.data(), f.size(), settings_, h, d);
    // `d` now stands just past the header, so the updates must be read in the order frame() wrote
    // them: modes, vectors, coefficients. Key frames carry no mode or vector updates and start
    // from the defaults.
    if (key) {
      modes_.loadKeyFrameDefaults();
      vectors_.loadKeyFrameDefaults();
      coefficients_.loadKeyFrameDefaults();
      map_.reset(o_.rows, o_.columns);
    } else {
      modes_.readUpdate(d);
      vectors_.readUpdate(d);
    }
    coefficients_.readUpdate(d, key);
  }

  void writeMode(BoolWriter& w, int c, int prev, int mode) { writeModeTree(w, modes_, c, prev, mode); }

  void writeDifference(BoolWriter& w, int c, int value) { writeVectorDifference(w, vectors_, c, value); }

  // Writes x before y as differences from the predictor, each of which must lie in -255..255. It
  // returns the full vector for the map.
  Vp6Vector coded(BoolWriter& w, Vp6Vector want, Vp6Vector predictor) {
    writeDifference(w, 0, want.x - predictor.x);
    writeDifference(w, 1, want.y - predictor.y);
    return want;
  }

  void writeMotion(BoolWriter& w, const MacroblockPlan& m, int row, int col, int& previousMode) {
    const Vp6Candidates previous = map_.candidates(row, col, 1);
    // The context comes from the reference 1 candidates even when the mode uses reference 2.
    writeMode(w, previous.context(), previousMode, m.mode);
    previousMode = m.mode;
    const Vp6Candidates golden = map_.candidates(row, col, 2);
    Vp6Vector v;
    switch (m.mode) {
      case 2: v = coded(w, m.vector, previous.predictor()); break;
      case 3: v = previous.nearest; break;
      case 4: v = previous.near; break;
      case 6: v = coded(w, m.vector, golden.predictor()); break;
      case 8: v = golden.nearest; break;
      case 9: v = golden.near; break;
      case 7: {
        // All four block modes come before the first block vector.
        for (int b = 0; b < 4; ++b) w.literal(unsigned(m.blockModes[b]), 2);
        for (int b = 0; b < 4; ++b) {
          switch (m.blockModes[b]) {
            case 0: v = {}; break;
            case 1: v = coded(w, m.blockVectors[b], previous.predictor()); break;
            case 2: v = previous.nearest; break;
            default: v = previous.near; break;
          }
        }
        map_.set(row, col, 7, v);  // the last (bottom-right) block's
        return;
      }
      // Modes 0, 1 and 5 carry no vector and are stored with the default one.
      default: break;
    }
    // Recorded last, so this macroblock's own candidates were found without it while later ones
    // can see it.
    map_.set(row, col, m.mode, v);
  }

  void writeRun(BoolWriter& w, int position, int run) { writeZeroRun(w, coefficients_, position, run); }

  void writeBlock(BoolWriter& w, int plane, int dcContext, int dc, const int16_t* ac) {
    const uint8_t* const kBand = kVp6AcBand;
    const Vp6CoefficientModel& m = coefficients_;
    uint8_t q[11];
    // For the DC, nodes 0-4 depend on the neighbour context, nodes 5-10 on the plane alone.
    for (int i = 0; i < 5; ++i) q[i] = m.dcContextNode(plane, dcContext, i);
    for (int i = 5; i < 11; ++i) q[i] = m.dcNode(plane, i);
    w.decide(dc != 0, q[0]);
    int context = 0;
    if (dc) {
      writeTokenValue(w, q, dc);
      context = (dc == 1 || dc == -1) ? 1 : 2;
    }
    int last = 0;
    for (int k = 1; k < 64; ++k)
      if (ac[k]) last = k;
    int position = 1;
    bool afterRun = false;
    while (position <= last) {
      for (int i = 0; i < 11; ++i) q[i] = m.acNode(plane, context, kBand[position], i);
      if (!ac[position]) {
        int run = 0;
        while (!ac[position + run]) ++run;
        w.decide(0, q[0]);
        // The second decision tells a zero run (0, 1) from the end of the block (0, 0).
        w.decide(1, q[1]);
        writeRun(w, position, run);
        position += run;
        context = 0;
        afterRun = true;
        continue;
      }
      // A run stops at a nonzero value, so after one the "not zero" decision is already known and
      // is left out.
      if (!afterRun) w.decide(1, q[0]);
      writeTokenValue(w, q, ac[position]);
      context = (ac[position] == 1 || ac[position] == -1) ? 1 : 2;
      ++position;
      afterRun = false;
    }
    if (position < 64) {
      for (int i = 0; i < 11; ++i) q[i] = m.acNode(plane, context, kBand[position], i);
      w.decide(0, q[0]);
      w.decide(0, q[1]);
    }
  }

  StreamOptions o_;
  uint32_t random_;
  Vp6StreamSettings settings_;
  // These models, like the settings and the map, carry over between frames; an inter frame's
  // updates apply on top of what earlier frames left.
  Vp6CoefficientModel coefficients_;
  Vp6DcPredictor dc_;
  Vp6ModeModel modes_;
  Vp6VectorModel vectors_;
  Vp6MacroblockMap map_;
};

}  // namespace tq::vp6test
