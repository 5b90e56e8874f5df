#pragma once
// Test helpers for the worker pipeline: requests made from strokegen areas
// or from hand-placed strokes, and a trace sink that keeps the exit lines.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "game/recognizer/request.h"
#include "stroke_generator.h"

namespace tq::recognizer::testing {

// A record as the stroke recorder sends it: strokes and the box padded by
// 12 on every side.
inline RawRecord recordOf(const std::vector<std::vector<double>>& strokes, double left, double top,
                          double right, double bottom) {
  RawRecord r;
  r.isArray = true;
  r.length = 6;
  r.strokesAreArray = true;
  for (const auto& s : strokes) r.strokes.push_back({true, s});
  r.boxIsNumber = {true, true, true, true};
  r.box = {left, top, right, bottom};
  return r;
}

// The tight box of `strokes`, padded.
inline RawRecord paddedRecord(const std::vector<std::vector<double>>& strokes) {
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (const auto& s : strokes)
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      l = std::min(l, s[i]), r = std::max(r, s[i]);
      t = std::min(t, s[i + 1]), b = std::max(b, s[i + 1]);
    }
  return recordOf(strokes, l - kBoxPadding, t - kBoxPadding, r + kBoxPadding, b + kBoxPadding);
}

inline RawRecord recordOf(const strokegen::Area& a) {
  return recordOf(a.strokes, a.left, a.top, a.right, a.bottom);
}

// strokegen's area moved so its padded box's left edge is at `x` and its top
// at `y`, scaled by `scale` about that corner.
inline strokegen::Area placed(strokegen::Area a, double x, double y, double scale = 1) {
  const double dx = a.left, dy = a.top;
  for (auto& s : a.strokes)
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      s[i] = x + (s[i] - dx) * scale;
      s[i + 1] = y + (s[i + 1] - dy) * scale;
    }
  a.right = x + (a.right - dx) * scale;
  a.bottom = y + (a.bottom - dy) * scale;
  a.left = x;
  a.top = y;
  return a;
}

inline RawRequest requestOf(const std::vector<RawRecord>& records) {
  RawRequest q;
  q.isArray = true;
  q.records = records;
  return q;
}

struct TraceLines {
  std::vector<std::string> lines;
  TraceSink sink() {
    return {[](void* c, std::string_view t) { static_cast<TraceLines*>(c)->lines.emplace_back(t); }, this};
  }
};

inline const std::array<strokegen::Glyph, 10>& strokegenGlyphs() {
  static const std::array<strokegen::Glyph, 10> glyphs = [] {
    std::string error;
    auto g = strokegen::loadDigitGlyphs(strokegen::kDefaultFontPath, strokegen::kDefaultOutlineFontPath, nullptr,
                                        &error);
    return g ? *g : std::array<strokegen::Glyph, 10>{};
  }();
  return glyphs;
}

inline strokegen::Area digitArea(int digit, uint64_t seed) {
  return strokegen::generateArea(strokegenGlyphs(), digit, seed);
}

}  // namespace tq::recognizer::testing
