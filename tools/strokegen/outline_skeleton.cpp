// Centre lines of an outline font's digits, for machines without the
// single-line font: each digit's outline from the project's TrueType engine
// is filled into a bitmap (non-zero winding at pixel centres), thinned to a
// one-pixel skeleton and traced into at most three polylines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>

#include "stroke_generator.h"
#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::strokegen {
namespace {

using Contour = std::vector<Point>;

// Collects the outline as closed polygons in font units, quadratic curves
// cut into eight pieces.
struct PolygonSink {
  // Must stay the first member: the callbacks receive a pointer to this sink and cast it back to
  // the enclosing PolygonSink to reach contours.
  fonts::OutlineSink sink;
  std::vector<Contour> contours;
  // Converts 16.16 fixed point, so 98304 becomes 1.5.
  static double unit(fonts::Fixed v) { return static_cast<double>(v) / 65536.0; }
  PolygonSink() {
    sink.moveTo = [](fonts::OutlineSink* s, const fonts::OutlineSegment* g) {
      reinterpret_cast<PolygonSink*>(s)->contours.push_back({{unit(g->p1.x), unit(g->p1.y)}});
    };
    sink.lineTo = [](fonts::OutlineSink* s, const fonts::OutlineSegment* g) {
      auto* self = reinterpret_cast<PolygonSink*>(s);
      // A segment that arrives before any moveTo has no contour to extend and is dropped; quadTo
      // does the same.
      if (!self->contours.empty()) self->contours.back().push_back({unit(g->p1.x), unit(g->p1.y)});
    };
    sink.quadTo = [](fonts::OutlineSink* s, const fonts::OutlineSegment* g) {
      auto* self = reinterpret_cast<PolygonSink*>(s);
      if (self->contours.empty()) return;
      const Point a{unit(g->from.x), unit(g->from.y)}, c{unit(g->p1.x), unit(g->p1.y)},
          b{unit(g->p2.x), unit(g->p2.y)};
      // Starts at 1 because the curve's start point is already the last point of the contour. At k
      // = 4 the weights of start, control and end are 0.25, 0.5 and 0.25.
      for (int k = 1; k <= 8; ++k) {
        const double t = k / 8.0, u = 1 - t;
        self->contours.back().push_back(
            {u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y});
      }
    };
  }
};

// fill and centreLineOf both reserve 8 of these pixels as a border, 4 on each side, which leaves
// 64 for the ink.
constexpr int kSize = 72;  // bitmap rows and columns

// at does no bounds check and is for coordinates known to be inside. get reads 0 beyond the edges,
// so neighbour tests need no special case at the border.
struct Bitmap {
  std::vector<uint8_t> on = std::vector<uint8_t>(kSize * kSize, 0);
  uint8_t& at(int x, int y) { return on[static_cast<size_t>(y * kSize + x)]; }
  uint8_t get(int x, int y) const {
    return x < 0 || y < 0 || x >= kSize || y >= kSize ? 0 : on[static_cast<size_t>(y * kSize + x)];
  }
};

// Fills the contours (font units, y up) scaled so that `height` units span
// most of the bitmap; the bitmap's y grows downwards.
Bitmap fill(const std::vector<Contour>& contours, double minX, double minY, double height) {
  Bitmap bitmap;
  // The caller passes the larger of the glyph's height and width, so a wide glyph fits as well.
  // The ink is anchored at column 4 and at the lower border, not centred.
  const double scale = (kSize - 8) / height;
  for (int y = 0; y < kSize; ++y) {
    const double fy = minY + (kSize - 4 - (y + 0.5)) / scale;  // pixel centre in font units
    for (int x = 0; x < kSize; ++x) {
      const double fx = minX + (x + 0.5 - 4) / scale;
      int winding = 0;
      for (const Contour& c : contours)
        for (size_t i = 0; i < c.size(); ++i) {
          const Point a = c[i], b = c[(i + 1) % c.size()];
          // The half-open test counts a vertex lying exactly on the scan line for one of its two
          // edges only, and skips horizontal edges, so the division by b.y - a.y below never sees
          // zero.
          if ((a.y <= fy) != (b.y <= fy)) {
            const double cross = a.x + (fy - a.y) * (b.x - a.x) / (b.y - a.y);
            // Only crossings to the right of the pixel count, upward ones as +1 and downward ones
            // as -1. Inside the hole of a 0, whose inner contour runs the other way round, they
            // sum to 0 and the pixel stays off.
            if (cross > fx) winding += b.y > a.y ? 1 : -1;
          }
        }
      bitmap.at(x, y) = winding != 0;
    }
  }
  return bitmap;
}

// Zhang-Suen thinning to a one-pixel skeleton.
void thin(Bitmap& b) {
  bool changed = true;
  // Pixels are collected first and cleared after the whole scan, so every decision in a pass sees
  // the same bitmap. Clearing at once would make the result depend on scan order and could eat a
  // line away from one side.
  std::vector<int> remove;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      remove.clear();
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          if (!b.get(x, y)) continue;
          // The neighbours run clockwise from the one above: p[0] is up, p[2] right, p[4] down and
          // p[6] left. The transition count and the side tests below rely on this order.
          const int p[8] = {b.get(x, y - 1), b.get(x + 1, y - 1), b.get(x + 1, y), b.get(x + 1, y + 1),
                            b.get(x, y + 1), b.get(x - 1, y + 1), b.get(x - 1, y), b.get(x - 1, y - 1)};
          int neighbours = 0, transitions = 0;
          for (int k = 0; k < 8; ++k) {
            neighbours += p[k];
            // Counts off-to-on steps around the ring. Exactly one means that the set neighbours
            // form a single run, so removing the pixel does not cut the line in two.
            transitions += !p[k] && p[(k + 1) % 8];
          }
          // Fewer than two neighbours marks a line's end or a lone pixel, which must stay or
          // strokes would shrink from their tips. More than six marks a pixel still inside the
          // shape.
          if (neighbours < 2 || neighbours > 6 || transitions != 1) continue;
          // The first pass removes pixels open to the right or below, or at an upper left corner;
          // the second does the opposite. Peeling the sides in turn keeps the skeleton central and
          // stops a line two pixels thick from vanishing in one step.
          if (pass == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                        : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]))
            continue;
          remove.push_back(y * kSize + x);
        }
      for (int i : remove) b.on[static_cast<size_t>(i)] = 0;
      changed = changed || !remove.empty();
    }
  }
}

// Counts the set pixels among the eight neighbours; 1 means a line's end and 0 a lone pixel.
int degree(const Bitmap& b, int x, int y) {
  int n = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && b.get(x + dx, y + dy);
  return n;
}

// Walks the skeleton into polylines: from an end point while one is left,
// else from any pixel (a closed loop), taking unvisited neighbours (edge
// neighbours first); keeps the three longest.
std::vector<Polyline> trace(Bitmap b) {
  // The bitmap is a copy that the walk erases as it goes. Each round clears at least its starting
  // pixel, so the loop ends once the copy is blank.
  std::vector<Polyline> lines;
  for (;;) {
    int sx = -1, sy = -1;
    // The search is repeated for every line because erasing a walked path turns what is left of a
    // branch at a junction into a line with a new end. The sx < 0 test stops the outer loop after
    // the inner break.
    for (int y = 0; y < kSize && sx < 0; ++y)
      for (int x = 0; x < kSize; ++x)
        if (b.get(x, y) && degree(b, x, y) <= 1) {
          sx = x, sy = y;
          break;
        }
    // Reached with sx still negative only when no end point is left, so what remains is closed.
    // The walk does not add its first point again, so a loop comes out as an open polyline.
    for (int y = 0; y < kSize && sx < 0; ++y)
      for (int x = 0; x < kSize; ++x)
        if (b.get(x, y)) {
          sx = x, sy = y;
          break;
        }
    if (sx < 0) break;
    Polyline line;
    int x = sx, y = sy;
    for (;;) {
      line.push_back({static_cast<double>(x), static_cast<double>(y)});
      b.at(x, y) = 0;
      // Edge neighbours precede diagonals so that a staircase corner is walked through. Taking the
      // diagonal first would skip the corner pixel and leave it behind as a fragment.
      static constexpr int kSteps[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
      bool moved = false;
      for (const auto& s : kSteps)
        if (b.get(x + s[0], y + s[1])) {
          x += s[0], y += s[1];
          moved = true;
          break;
        }
      if (!moved) break;
    }
    // Walks of one to three pixels are dropped as leftovers of thinning or junctions. Their pixels
    // are already erased, so they are not found again.
    if (line.size() >= 4) lines.push_back(std::move(line));
  }
  // The stable sort keeps lines of equal length in the order they were found, so the choice of
  // three does not depend on the library's sort.
  std::stable_sort(lines.begin(), lines.end(), [](const Polyline& a, const Polyline& c) { return a.size() > c.size(); });
  if (lines.size() > 3) lines.resize(3);
  // Every second pixel is enough for a centre line.
  for (Polyline& line : lines) {
    Polyline kept;
    for (size_t i = 0; i < line.size(); i += 2) kept.push_back(line[i]);
    // The true end is added when the step of two missed it: six pixels keep indexes 0, 2 and 4,
    // then 5, while five keep 0, 2 and 4 alone.
    if (kept.size() < 2 || (kept.back().x != line.back().x || kept.back().y != line.back().y)) kept.push_back(line.back());
    line = std::move(kept);
  }
  return lines;
}

}  // namespace

// Merges strokes that lie close together into one centre line by drawing them with a round pen,
// then thinning and tracing the result. The returned strokes are in bitmap pixels, whereas left
// and right keep the input's units.
Glyph centreLineOf(const Glyph& shaded) {
  Glyph out;
  out.left = shaded.left;
  out.right = shaded.right;
  double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
  for (const Polyline& line : shaded.strokes)
    for (const Point& p : line) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  // Also catches strokes that hold no points, where the limits keep their starting values and maxX
  // stays below minX. The result then has no strokes.
  if (shaded.strokes.empty() || !(maxX >= minX) || !(maxY >= minY)) return out;
  // A pen of radius one font unit joins lines up to two units apart.
  constexpr double kPenRadius = 1.0;
  // The pen's width is part of the extent, so its edge also stays inside the border. An extent of
  // 30 units gives 64 / 32 = 2 pixels per unit and a pen radius of 2 pixels.
  const double scale = (kSize - 8) / (std::max({maxY - minY, maxX - minX, 1.0}) + 2 * kPenRadius);
  const double radius = kPenRadius * scale;
  Bitmap bitmap;
  auto stamp = [&](double cx, double cy) {
    // The range is one pixel wider on each side because the casts truncate; the distance test on
    // pixel centres then decides which pixels belong to the disc.
    for (int y = static_cast<int>(cy - radius) - 1; y <= static_cast<int>(cy + radius) + 1; ++y)
      for (int x = static_cast<int>(cx - radius) - 1; x <= static_cast<int>(cx + radius) + 1; ++x)
        if (x >= 0 && y >= 0 && x < kSize && y < kSize &&
            (x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= radius * radius)
          bitmap.at(x, y) = 1;
  };
  // Centres the drawing on both axes. Unlike fill, nothing is flipped here, so y keeps the
  // direction it has in the input.
  const double margin = (kSize - scale * (maxX - minX)) / 2, top = (kSize - scale * (maxY - minY)) / 2;
  for (const Polyline& line : shaded.strokes)
    for (size_t i = 0; i < line.size(); ++i) {
      // The last point is paired with itself, so a polyline of a single point still gets a stamp.
      const Point a = line[i], b = line[i + 1 < line.size() ? i + 1 : i];
      const double ax = margin + (a.x - minX) * scale, ay = top + (a.y - minY) * scale;
      const double bx = margin + (b.x - minX) * scale, by = top + (b.y - minY) * scale;
      // Steps are at most half a pixel along the longer axis, so the discs overlap without gaps. A
      // run of 10 pixels takes 21 steps, and a zero-length one still takes 1.
      const int steps = 1 + static_cast<int>(std::max(std::fabs(bx - ax), std::fabs(by - ay)) * 2);
      for (int k = 0; k <= steps; ++k) stamp(ax + (bx - ax) * k / steps, ay + (by - ay) * k / steps);
    }
  thin(bitmap);
  out.strokes = trace(bitmap);
  return out;
}

// Returns all ten digits or none: the first digit that fails sets the error and ends the loop.
// Only strokes is filled in, so left and right keep the defaults of Glyph.
std::optional<std::array<Glyph, 10>> loadOutlineSkeletons(const std::string& path, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // Fonts are a few megabytes; reading stops at 64 MiB (a device or a huge
  // file is not read to its end).
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(64u << 20);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is still good only if the whole buffer was filled. A shorter file, the usual case,
  // sets the fail bit and gcount gives its length; a file that did not open gives 0 and lands in
  // the check below.
  bytes.resize(in ? bytes.size() : static_cast<size_t>(in.gcount()));
  if (bytes.empty()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  fonts::FixedEngineAllocator alloc;
  fonts::EngineErrorCode e = 0;
  fonts::SfntSource* source = fonts::createMemorySource(&alloc, &e, bytes.data(), bytes.size(), 0, nullptr);
  // A failed source gives a null font, which in turn makes open false, so one test covers all
  // three steps.
  fonts::SfntFont* font = source ? fonts::createSfntFont(&alloc, &e, source, 0) : nullptr;
  fonts::TrueTypeEngine engine;
  const bool open = font && fonts::openTrueTypeEngine(&engine, &alloc, font) == 0;
  std::optional<std::array<Glyph, 10>> result;
  if (!open) {
    *error = path + " is not a TrueType font the engine reads";
  } else {
    std::array<Glyph, 10> glyphs;
    bool ok = true;
    for (int d = 0; d <= 9 && ok; ++d) {
      const uint32_t glyph = fonts::glyphForChar(&e, font, static_cast<uint32_t>('0' + d));
      PolygonSink sink;
      fonts::TtMatrix m;
      // Asks for a size equal to the em in 16.16 fixed point, so that outline coordinates come
      // back in font units. For 2048 units per em the value is 2048.0.
      m.xx = m.yy = static_cast<int32_t>(engine.unitsPerEm << 16);
      int32_t flags = 0;
      fonts::TtEmitParams params;
      params.sink = &sink.sink;
      fonts::TtGlyphResult r;
      // Glyph 0 is TrueType's missing-glyph entry, so a font without the digit is refused instead
      // of tracing its placeholder box. The size is set before the load because the tests run left
      // to right.
      if (glyph == 0 || fonts::setTrueTypeSize(&engine, m, &flags) != 0 ||
          fonts::loadTrueTypeGlyph(&engine, glyph, false, params, &r) != 0 || sink.contours.empty()) {
        *error = "the font has no outline for the digit " + std::to_string(d);
        ok = false;
        break;
      }
      double minX = 1e18, maxX = -1e18, minY = 1e18, maxY = -1e18;
      for (const Contour& c : sink.contours)
        for (const Point& p : c) {
          minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
          minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
      Bitmap bitmap = fill(sink.contours, minX, minY, std::max(maxY - minY, maxX - minX));
      thin(bitmap);
      glyphs[static_cast<size_t>(d)].strokes = trace(bitmap);
      // Possible even with an outline, since trace drops walks shorter than four pixels.
      if (glyphs[static_cast<size_t>(d)].strokes.empty()) {
        *error = "the skeleton of the digit " + std::to_string(d) + " is empty";
        ok = false;
      }
    }
    if (ok) result = glyphs;
    // Closed only if it was opened. Engine, font and source are released in the reverse order of
    // their creation, on success and failure alike.
    fonts::closeTrueTypeEngine(&engine);
  }
  if (font) fonts::destroySfntFont(font);
  if (source) source->destroy();
  return result;
}

}  // namespace tq::strokegen
