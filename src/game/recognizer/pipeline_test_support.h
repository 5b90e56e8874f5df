#pragma once
// Test helpers for the worker pipeline: requests made from strokegen areas
// or from hand-placed strokes, and a trace sink that keeps the exit lines.
#include <algorithm>
#include <array>
#include <cstdio>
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

// strokegen's digit scaled to `height` board pixels of ink, its tight box's
// top left corner at (x, top).
inline RawRecord digitAt(int digit, uint64_t seed, double x, double top, double height = 100) {
  strokegen::Area a = digitArea(digit, seed);
  const double inkHeight = (a.bottom - a.top) - 2 * kBoxPadding;
  const double scale = height / inkHeight;
  a = placed(a, x - kBoxPadding * scale, top - kBoxPadding * scale, scale);
  return paddedRecord(a.strokes);
}

// A flat stroke from x to x + width at height y.
inline RawRecord minusAt(double x, double y, double width = 50) {
  std::vector<double> s;
  for (double i = 0; i <= width; i += 5) s.insert(s.end(), {x + i, y});
  return paddedRecord({s});
}

// A short stroke low beside digits whose ink spans top..top+100.
inline RawRecord commaAt(double x, double top) {
  return paddedRecord({{x, top + 88, x, top + 92, x - 1, top + 96, x - 2, top + 100}});
}

// A dense zigzag over a square: far more ink than any digit.
inline RawRecord scribbleAt(double x, double top) {
  std::vector<double> s;
  for (int i = 0; i <= 40; ++i) s.insert(s.end(), {x + (i % 2) * 80, top + i * 2.5});
  std::vector<double> t;
  for (int i = 0; i <= 40; ++i) t.insert(t.end(), {x + i * 2.0, top + (i % 2) * 100});
  return paddedRecord({s, t});
}

// A record as JSON: {"box": [l, t, r, b], "strokes": [[x0, y0, ...], ...]}.
inline std::string jsonOf(const RawRecord& r) {
  auto number = [](double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string(text);
  };
  std::string out = "{\"box\":[";
  for (int k = 0; k < 4; ++k) out += (k ? "," : "") + number(r.box[k]);
  out += "],\"strokes\":[";
  for (size_t s = 0; s < r.strokes.size(); ++s) {
    out += s ? ",[" : "[";
    for (size_t i = 0; i < r.strokes[s].values.size(); ++i) out += (i ? "," : "") + number(r.strokes[s].values[i]);
    out += "]";
  }
  return out + "]}";
}

inline std::string listJsonOf(const std::vector<RawRecord>& areas) {
  std::string out = "[";
  for (size_t i = 0; i < areas.size(); ++i) out += (i ? "," : "") + jsonOf(areas[i]);
  return out + "]";
}

}  // namespace tq::recognizer::testing
