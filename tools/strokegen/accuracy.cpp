// strokegen-accuracy: how well the recognizer reads strokegen's digits.
// For each style given (a single-line font, FONT.jhf or FONT.jhf:VARIANT
// with a handwriting variant of strokegen, or FONT.jhf:centre for the
// centre lines of a font that shades its strokes), N areas per digit from a
// held-back seed range (seeds no test, golden or tuning uses: from
// 1,000,000 on) go through the whole plain chain (one area per request);
// beside it a 1-nearest-neighbour baseline over the rasterised 32 x 48
// grids (Hamming distance), trained on a disjoint generated set (seeds from
// 2,000,000 on, M per digit and style, all styles together), reads the
// same areas. Prints per style the per-digit accuracy of both, the
// recognizer's unreadable rate (reply element 0 is 10) and its confusion
// matrix (rows: written digit; columns: 0-9, then 10 for not a digit).
//
// --numbers N adds N two- and three-digit numbers (alternately, from
// held-back seeds: number k is drawn from seed 1,000,000 + k and written by
// strokegen's text layout with seed 3,000,000 + 10 k, in the first style's
// font), each sent as one request of all its areas as the stroke recorder
// sends a written answer; a number counts as read when the reply's digits
// are exactly its digits, with no sign and no point. --list-numbers N
// prints the first N of them ("<number> <layout seed>", one a line) and
// nothing else, for the board chain of bench/recognizer_accuracy.sh.
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game/recognizer/request.h"
#include "stroke_generator.h"

namespace {

using namespace tq;
using Bits = std::array<uint64_t, 24>;

recognizer::RawRecord recordOf(const strokegen::Area& a) {
  recognizer::RawRecord r;
  r.isArray = true;
  r.length = 6;
  r.strokesAreArray = true;
  for (const auto& s : a.strokes) r.strokes.push_back({true, s});
  r.boxIsNumber = {true, true, true, true};
  r.box = {a.left, a.top, a.right, a.bottom};
  return r;
}

// The area's grid as the recognizer draws it.
Bits rasterised(recognizer::WorkerState& s, const recognizer::RawRecord& r) {
  recognizer::RawRequest q;
  q.isArray = true;
  q.records = {r};
  std::string error;
  const auto areas = recognizer::readAreas(q, &error);
  Bits bits{};
  if (areas.empty()) return bits;
  recognizer::mf(s);
  recognizer::loadArea(s, 0, areas[0]);
  recognizer::mc(s);
  for (int c = 0; c < recognizer::kGridColumns; ++c)
    for (int row = 0; row < recognizer::kGridRows; ++row)
      if (s.slots[0].grid[c][row] == recognizer::kCellInk) {
        const int i = c * recognizer::kGridRows + row;
        bits[size_t(i / 64)] |= uint64_t(1) << (i % 64);
      }
  return bits;
}

// Number k of the held-back set: two digits for even k, three for odd.
int heldBackNumber(int k) {
  uint64_t z = 1000000 + uint64_t(k) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return k % 2 == 0 ? 10 + int(z % 90) : 100 + int(z % 900);
}
uint64_t layoutSeedOf(int k) { return 3000000 + 10 * uint64_t(k); }

// The number a reply reads, or -1 (unreadable, a sign, a point, no digit).
int numberRead(const recognizer::Answer& a) {
  if (a.reply[0] == 10 || a.reply[7] != -1 || a.reply[8] != -1) return -1;
  int n = 0, digits = 0;
  for (int i = 1; i <= 6 && a.reply[size_t(i)] >= 0; ++i) {
    if (a.reply[size_t(i)] > 9) return -1;
    n = n * 10 + a.reply[size_t(i)];
    ++digits;
  }
  return digits ? n : -1;
}

int distance(const Bits& a, const Bits& b) {
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d += std::popcount(a[i] ^ b[i]);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  int perDigit = 500, trainPerDigit = 100, numbers = 0, listed = -1;
  std::vector<std::string> fonts;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--count") && i + 1 < argc) perDigit = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--train") && i + 1 < argc) trainPerDigit = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--numbers") && i + 1 < argc) numbers = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--list-numbers") && i + 1 < argc) listed = std::atoi(argv[++i]);
    else fonts.push_back(argv[i]);
  }
  if (listed >= 0) {
    for (int k = 0; k < listed; ++k) std::printf("%d %llu\n", heldBackNumber(k), (unsigned long long)layoutSeedOf(k));
    return 0;
  }
  if (fonts.empty() || perDigit <= 0 || trainPerDigit <= 0 || numbers < 0) {
    std::fprintf(stderr,
                 "usage: strokegen-accuracy [--count N] [--train M] [--numbers K] FONT.jhf[:VARIANT|:centre]...\n"
                 "       strokegen-accuracy --list-numbers K\n");
    return 2;
  }
  std::vector<std::array<strokegen::Glyph, 10>> styles;
  std::vector<strokegen::Variant> variants;
  for (const std::string& style : fonts) {
    const size_t colon = style.find(':');
    const std::string font = style.substr(0, colon);
    strokegen::Variant variant = strokegen::Variant::None;
    // ":centre" draws a shaded font's digits as their centre lines.
    const bool centre = colon != std::string::npos && style.substr(colon + 1) == "centre";
    if (colon != std::string::npos && !centre && !strokegen::variantNamed(style.substr(colon + 1), &variant)) {
      std::fprintf(stderr, "strokegen-accuracy: unknown variant in %s\n", style.c_str());
      return 2;
    }
    std::string error;
    auto g = strokegen::loadSingleLineFont(font, &error);
    if (!g) {
      std::fprintf(stderr, "strokegen-accuracy: %s: %s\n", font.c_str(), error.c_str());
      return 1;
    }
    if (centre)
      for (strokegen::Glyph& glyph : *g) glyph = strokegen::centreLineOf(glyph);
    styles.push_back(*g);
    variants.push_back(variant);
  }
  auto state = std::make_unique<recognizer::WorkerState>();
  // The baseline's training set: every style, seeds from 2,000,000 on.
  std::vector<Bits> trainBits;
  std::vector<int> trainDigit;
  for (size_t st = 0; st < styles.size(); ++st)
    for (int d = 0; d < 10; ++d)
      for (int k = 0; k < trainPerDigit; ++k) {
        trainBits.push_back(rasterised(
            *state, recordOf(strokegen::generateArea(styles[st], d, 2000000 + uint64_t(k), variants[st]))));
        trainDigit.push_back(d);
      }
  recognizer::TraceSink quiet;
  for (size_t st = 0; st < styles.size(); ++st) {
    int confusion[10][11] = {};
    int baseline[10] = {};
    int unreadable = 0, total = 0, right = 0, baseRight = 0;
    for (int d = 0; d < 10; ++d)
      for (int k = 0; k < perDigit; ++k) {
        const strokegen::Area area = strokegen::generateArea(styles[st], d, 1000000 + uint64_t(k), variants[st]);
        const recognizer::RawRecord r = recordOf(area);
        recognizer::RawRequest q;
        q.isArray = true;
        q.records = {r};
        const recognizer::Answer a = recognizer::answerRequest(*state, q, quiet);
        const int read = a.reply[1] >= 0 && a.reply[1] <= 10 ? a.reply[1] : 10;
        ++confusion[d][read];
        unreadable += a.reply[0] == 10;
        right += read == d;
        ++total;
        const Bits bits = rasterised(*state, r);
        int best = 1 << 30, bestDigit = -1;
        for (size_t t = 0; t < trainBits.size(); ++t) {
          const int dist = distance(bits, trainBits[t]);
          if (dist < best) best = dist, bestDigit = trainDigit[t];
        }
        baseline[d] += bestDigit == d;
        baseRight += bestDigit == d;
      }
    std::printf("style %s: %d areas, recognizer %.1f %%, unreadable %.1f %%, 1-NN baseline %.1f %%\n",
                fonts[st].c_str(), total, 100.0 * right / total, 100.0 * unreadable / total,
                100.0 * baseRight / total);
    std::printf("digit  recognizer  1-NN   | confusion 0 1 2 3 4 5 6 7 8 9 10\n");
    for (int d = 0; d < 10; ++d) {
      std::printf("%5d  %9.1f  %5.1f   |", d, 100.0 * confusion[d][d] / perDigit, 100.0 * baseline[d] / perDigit);
      for (int c = 0; c <= 10; ++c) std::printf(" %d", confusion[d][c]);
      std::printf("\n");
    }
  }
  if (numbers > 0) {
    int right[2] = {}, unreadable = 0, total[2] = {};
    for (int k = 0; k < numbers; ++k) {
      const int n = heldBackNumber(k);
      std::string error;
      const auto areas = strokegen::layoutText(styles[0], std::to_string(n), layoutSeedOf(k), &error);
      if (!areas) {
        std::fprintf(stderr, "strokegen-accuracy: %s\n", error.c_str());
        return 1;
      }
      recognizer::RawRequest q;
      q.isArray = true;
      for (const strokegen::Area& a : *areas) q.records.push_back(recordOf(a));
      const recognizer::Answer a = recognizer::answerRequest(*state, q, quiet);
      unreadable += a.reply[0] == 10;
      ++total[n >= 100];
      right[n >= 100] += numberRead(a) == n;
    }
    std::printf("numbers (%s): %d, read %.1f %% (two digits %.1f %% of %d, three %.1f %% of %d), unreadable %.1f %%\n",
                fonts[0].c_str(), numbers, 100.0 * (right[0] + right[1]) / numbers,
                total[0] ? 100.0 * right[0] / total[0] : 0.0, total[0], total[1] ? 100.0 * right[1] / total[1] : 0.0,
                total[1], 100.0 * unreadable / numbers);
  }
  return 0;
}
