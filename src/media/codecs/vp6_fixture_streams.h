// Test-only: the VP6 streams of the comparison fixtures and the benchmark,
// made with the test-only writer from a fixed seed. Key and inter frames,
// every macroblock mode including four-vector mode, golden refreshes, both
// partition layouts, model updates, mode updates selecting stored vectors,
// and alpha streams.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "media/codecs/vp6_frame_writer.h"

namespace tq::vp6fixture {

struct Stream {
  std::string name;
  int width = 0, height = 0;
  bool alpha = false;  // frames in the 3-byte offset form
  std::vector<vp6test::Bytes> frames;
  // The reference is one 64-bit FNV-1a hash of the outside decoder's planes
  // per frame (<name>.hash), not the planes (<name>.yuv).
  bool hashed = false;
};

// FNV-1a over a picture's planes, row by row (Y, U, V at half size).
inline uint64_t vp6PictureHash(const uint8_t* const planes[3], const int strides[3], int width, int height) {
  uint64_t h = 1469598103934665603ull;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? width / 2 : width, rows = p ? height / 2 : height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) h = (h ^ planes[p][ptrdiff_t(y) * strides[p] + x]) * 1099511628211ull;
  }
  return h;
}

struct Content {
  uint32_t state;
  explicit Content(uint32_t seed) : state(seed) {}
  int next(int n) {
    state = state * 1664525u + 1013904223u;
    return int((state >> 8) % uint32_t(n));
  }
  // A key frame: a smooth DC field with a little texture.
  std::vector<vp6test::MacroblockPlan> key(const vp6test::StreamOptions& o, int q, int phase) {
    std::vector<vp6test::MacroblockPlan> mbs(size_t(o.rows * o.columns));
    const int dcStep = kVp6DcQuant[q] * 4;
    for (int y = 0; y < o.rows; ++y)
      for (int x = 0; x < o.columns; ++x) {
        vp6test::MacroblockPlan& m = mbs[size_t(y * o.columns + x)];
        for (int b = 0; b < 6; ++b) {
          const int px = x * 2 + (b < 4 ? (b & 1) : 0), py = y * 2 + (b < 4 ? (b >> 1) : 0);
          const int level = b < 4 ? ((px * 37 + py * 23 + phase * 11) % 160) - 80 : ((px * 13 + py * 29) % 60) - 30;
          m.dc[b] = int16_t(level * 32 / dcStep);
          for (int k = 1; k < 12; ++k)
            if (next(3) == 0) m.ac[b][k] = int16_t(next(9) - 4);
          if (next(8) == 0) m.ac[b][20 + next(40)] = int16_t(next(3) - 1);
        }
      }
    return mbs;
  }
  std::vector<vp6test::MacroblockPlan> inter(const vp6test::StreamOptions& o, const std::vector<int>& modes,
                                             int range) {
    std::vector<vp6test::MacroblockPlan> mbs(size_t(o.rows * o.columns));
    for (vp6test::MacroblockPlan& m : mbs) {
      m.mode = modes[size_t(next(int(modes.size())))];
      auto vec = [&] { return Vp6Vector{int16_t(next(2 * range + 1) - range), int16_t(next(2 * range + 1) - range)}; };
      m.vector = vec();
      for (int b = 0; b < 4; ++b) {
        m.blockModes[b] = next(4);
        m.blockVectors[b] = vec();
      }
      for (int b = 0; b < 6; ++b) {
        if (next(3) == 0) m.dc[b] = int16_t(next(7) - 3);
        for (int k = 1; k < 8; ++k)
          if (next(6) == 0) m.ac[b][k] = int16_t(next(5) - 2);
      }
    }
    return mbs;
  }
};

// `frames` frames of `o`, a key frame every `keyEvery`, golden refresh
// every fifth inter frame, loop filter on odd frames when `loop`.
inline std::vector<vp6test::Bytes> makeFrames(const vp6test::StreamOptions& o, int frames, int keyEvery,
                                              const std::vector<int>& modes, int range, bool loop = false) {
  vp6test::StreamWriter w(o);
  Content c(o.seed * 7919u + 17u);
  std::vector<vp6test::Bytes> out;
  for (int i = 0; i < frames; ++i) {
    const int q = 8 + (i * 7) % 40;
    if (i % keyEvery == 0)
      out.push_back(w.keyFrame(q, c.key(o, q, i)));
    else
      out.push_back(w.interFrame(q, c.inter(o, modes, range), i % 5 == 0, loop && (i & 1)));
  }
  return out;
}

inline Stream colourStream(const std::string& name, const vp6test::StreamOptions& o, int frames, int keyEvery,
                           const std::vector<int>& modes, int range, bool loop = false) {
  return Stream{name, o.columns * 16, o.rows * 16, false, makeFrames(o, frames, keyEvery, modes, range, loop)};
}

inline Stream alphaStream(const std::string& name, const vp6test::StreamOptions& o, int frames) {
  vp6test::StreamOptions a = o;
  a.seed = o.seed + 1000;
  const std::vector<int> modes = {0, 1, 2, 3, 5, 7};
  auto colour = makeFrames(o, frames, 6, modes, 12);
  auto alpha = makeFrames(a, frames, 6, modes, 12);
  Stream s{name, o.columns * 16, o.rows * 16, true, {}};
  for (size_t i = 0; i < colour.size(); ++i) {
    const size_t n = colour[i].size();
    vp6test::Bytes f = {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    f.insert(f.end(), colour[i].begin(), colour[i].end());
    f.insert(f.end(), alpha[i].begin(), alpha[i].end());
    s.frames.push_back(std::move(f));
  }
  return s;
}

// Inter frames whose mode updates select stored vectors: each vector listed
// for a context is selected in four frames (128 x 96, every mode), every
// other frame adds small deltas on top (kept inside 0..255). Checked by
// hashes, the pictures being large.
inline Stream storedVectorStream(const std::string& name, uint32_t seed, const std::vector<int> (&selected)[3]) {
  vp6test::StreamOptions o;
  o.rows = 6;
  o.columns = 8;
  o.seed = seed;
  vp6test::StreamWriter w(o);
  Content content(o.seed * 7919u + 17u);
  const std::vector<int>* known = selected;
  size_t most = 0;
  for (int c = 0; c < 3; ++c) most = std::max(most, known[c].size());
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  Stream s{name, 128, 96, false, {}, true};
  s.frames.push_back(w.keyFrame(20, content.key(o, 20, 0)));
  for (size_t i = 0; i < 4 * most; ++i) {
    vp6test::ModeUpdate u;
    for (int c = 0; c < 3; ++c) {
      if (known[c].empty()) continue;
      const int k = known[c][(i / 4) % known[c].size()];
      u.select[c] = k;
      if (!(i & 1)) continue;
      u.deltas[c] = true;
      const uint8_t* stored = vp6StoredModeVector(c, k);
      for (int m = 0; m < 10; ++m)
        for (int e = 0; e < 2; ++e)
          if ((m + e + int(i)) % 3 == 0) u.delta[c][m][e] = stored[2 * m + e] <= 251 ? 4 : -4;
    }
    const int q = 10 + int(i * 5) % 40;
    s.frames.push_back(w.interFrame(q, content.inter(o, all, 24), i % 5 == 4, false, u));
  }
  return s;
}

inline std::vector<Stream> allStreams() {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Stream> out;
  vp6test::StreamOptions two;
  two.rows = 3;
  two.columns = 4;
  two.updates = true;
  out.push_back(colourStream("vp6_two_partitions_64x48", two, 24, 12, all, 24));
  vp6test::StreamOptions huffman = two;
  huffman.huffman = true;
  huffman.seed = 3;
  out.push_back(colourStream("vp6_huffman_64x48", huffman, 16, 8, all, 24));
  vp6test::StreamOptions one = two;
  one.profile = 3;
  one.seed = 5;
  out.push_back(colourStream("vp6_one_partition_64x48", one, 24, 12, all, 24));
  vp6test::StreamOptions alpha = two;
  alpha.rows = 2;
  alpha.columns = 3;
  alpha.seed = 9;
  out.push_back(alphaStream("vp6_alpha_48x32", alpha, 12));
  for (int sel : {0, 16}) {
    vp6test::StreamOptions bi = one;
    bi.filterMode = 1;
    bi.selector = sel;
    bi.seed = 20 + uint32_t(sel);
    out.push_back(colourStream("vp6_bicubic" + std::to_string(sel) + "_64x48", bi, 6, 12, {2}, 24));
  }
  vp6test::StreamOptions chosen = one;
  chosen.filterMode = 2;
  chosen.varianceThreshold = 12;
  chosen.maxVectorLength = 2;
  chosen.selector = 9;
  chosen.seed = 41;
  out.push_back(colourStream("vp6_filter_chosen_64x48", chosen, 8, 12, {2, 3, 7}, 24));
  // The longest-vector limit at its smallest, flat areas for the variance,
  // negative vectors with fractions, the loop filter on every other frame.
  vp6test::StreamOptions limits = chosen;
  limits.maxVectorLength = 0;
  limits.varianceThreshold = 31;
  limits.selector = 3;
  limits.seed = 43;
  out.push_back(colourStream("vp6_filter_limits_64x48", limits, 10, 12, {2, 4, 7}, 12, true));
  // Where the variance is taken: flat areas beside textured ones and every
  // vector sign, as in the benchmark's stream.
  vp6test::StreamOptions variance = chosen;
  variance.rows = 4;
  variance.columns = 6;
  variance.varianceThreshold = 8;
  variance.maxVectorLength = 3;
  variance.seed = 49;
  out.push_back(colourStream("vp6_variance_96x64", variance, 12, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 24, true));
  vp6test::StreamOptions lf = one;
  lf.seed = 31;
  out.push_back(colourStream("vp6_loop_filter_64x48", lf, 12, 12, all, 24, true));
  // Every vector of contexts 0 and 2 with context 1's vector 0, then
  // context 1's other fifteen (the frames start in context 1, so its tree
  // is read after every mode).
  std::vector<int> every(16);
  for (int k = 0; k < 16; ++k) every[size_t(k)] = k;
  const std::vector<int> first[3] = {every, {0}, every};
  out.push_back(storedVectorStream("vp6_stored_vectors_128x96", 61, first));
  const std::vector<int> rest[3] = {{}, std::vector<int>(every.begin() + 1, every.end()), {}};
  out.push_back(storedVectorStream("vp6_stored_vectors_context1_128x96", 67, rest));
  return out;
}

}  // namespace tq::vp6fixture
