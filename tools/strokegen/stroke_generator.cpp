/*
 * Turns digit glyphs into strokes that look handwritten and can be reproduced from a digit and a
 * seed. The glyphs come from a single-line font's text or, if that fails, from outline skeletons,
 * as ten sets of polylines indexed by digit. generateArea varies a glyph's slant, size, spacing
 * and place, resamples it in board pixels, adds jitter and pads the box around the result. toJson
 * writes such an area as one line of JSON, while layoutText sets areas side by side and
 * scenarioLines turns them into touch events on consecutive frames. No state is kept between
 * calls, so equal inputs give equal output.
 */
#include "stroke_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

namespace tq::strokegen {
namespace {

// The glyphs are listed from the space character on; '0' to '9' follow.
constexpr int kFirstDigitGlyph = '0' - ' ';
// '0' - ' ' is 16, so digit 0 is the record at index 16 and 26 records are needed. Whatever
// follows them is not parsed.
constexpr int kGlyphsNeeded = kFirstDigitGlyph + 10;

// Views the text without owning it. at counts raw bytes, line breaks included, so it can be quoted
// as a file position in error messages.
struct Cursor {
  std::string_view text;
  size_t at = 0;
  // The next character that is not a line break (records wrap), or 0.
  char next() {
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
    // The 0 at the end of the text is outside the ranges that parseField and parseGlyph accept, so
    // a truncated record fails there without a separate end check.
    return at < text.size() ? text[at++] : 0;
  }
  void skipLineBreaks() {
    while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) ++at;
  }
};

// Reads a right-aligned number in a field of fixed width. For width 3, two blanks and a 7 give 7,
// but a 7 followed by blanks fails, as does a field of blanks only.
bool parseField(Cursor& c, int width, int& value) {
  value = 0;
  bool digits = false;
  for (int i = 0; i < width; ++i) {
    const char ch = c.next();
    if (ch == ' ' && !digits) continue;
    if (ch < '0' || ch > '9') return false;
    value = value * 10 + (ch - '0');
    digits = true;
    // The widths in use, 5 and 3, cannot exceed this; it keeps a wider field from overflowing int.
    if (value > 100000) return false;
  }
  return digits;
}

// Expects a non-null error, which parseSingleLineFont guarantees. count includes the leading pair
// that holds the left and right bounds, so a valid record has at least 1.
bool parseGlyph(Cursor& c, Glyph& glyph, std::string* error) {
  int number = 0, count = 0;
  if (!parseField(c, 5, number) || !parseField(c, 3, count) || count < 1) {
    *error = "malformed glyph header at byte " + std::to_string(c.at);
    return false;
  }
  glyph = Glyph{};
  bool penDown = false;
  for (int i = 0; i < count; ++i) {
    // Separate declarators are evaluated in order, so a is the first character and b the second.
    // Two calls as arguments of one function would not have that guarantee.
    const char a = c.next(), b = c.next();
    if (a < ' ' || a > '~' || b < ' ' || b > '~') {
      *error = "glyph " + std::to_string(number) + " ends early or holds a control character";
      return false;
    }
    // Coordinates are offsets from 'R': 'M' gives -5 and 'W' gives 5.
    if (i == 0) {
      glyph.left = a - 'R';
      glyph.right = b - 'R';
      continue;
    }
    // A blank followed by R lifts the pen and is never a point, although it would decode to (-50,
    // 0).
    if (a == ' ' && b == 'R') {
      penDown = false;
      continue;
    }
    // A stroke is opened only when a point arrives, so repeated, leading or trailing pen lifts
    // leave no empty polylines.
    if (!penDown) glyph.strokes.emplace_back();
    penDown = true;
    glyph.strokes.back().push_back({static_cast<double>(a - 'R'), static_cast<double>(b - 'R')});
  }
  c.skipLineBreaks();
  return true;
}

// A small deterministic generator (splitmix64), the same on every platform.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to at least 0 and
  // below 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
};

// The start depends on digit and seed alone, which is what makes an area repeatable. The
// arithmetic is unsigned and wraps, so any seed works.
Random randomFor(int digit, uint64_t seed) {
  return Random{seed * 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(digit) * 0x9E3779B97F4A7C15ull + 1};
}

// Points every `spacing` along the polyline, its first and last included.
Polyline resample(const Polyline& line, double spacing) {
  Polyline out;
  if (line.empty()) return out;
  out.push_back(line.front());
  // Distance walked since the last emitted point, carried across corners so that spacing is
  // measured along the whole line. With spacing 5 and segments of 7 and 6, a point falls 5 into
  // the first, 2 is carried, and the next falls 3 into the second. spacing must be positive or the
  // inner loop would not end.
  double carried = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    const Point a = line[i - 1], b = line[i];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    double along = spacing - carried;
    while (along < length) {
      const double t = along / length;
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
      along += spacing;
    }
    carried = length - (along - spacing);
  }
  const Point last = line.back();
  // Skips the end point when the last emitted one already lies on it. A line of one point yields
  // that point twice, so a non-empty line gives at least two points.
  if (out.size() < 2 || std::hypot(out.back().x - last.x, out.back().y - last.y) > 1e-9) out.push_back(last);
  return out;
}

void appendNumber(std::string& out, double v) {
  char buffer[32];
  // to_chars writes the shortest text that reads back as the same double and ignores the locale,
  // so the decimal separator is a point everywhere. 32 bytes hold the longest such form.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

}  // namespace

// Records are located by position alone; the number in each header is used only in error messages.
// The 16 records before digit 0 must be parsed too, because their lengths tell where the next one
// starts.
std::optional<std::array<Glyph, 10>> parseSingleLineFont(std::string_view text, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  Cursor c{text};
  std::array<Glyph, 10> digits;
  for (int g = 0; g < kGlyphsNeeded; ++g) {
    Glyph glyph;
    c.skipLineBreaks();
    if (c.at >= text.size()) {
      *error = "the font holds " + std::to_string(g) + " glyphs, fewer than the digits need";
      return std::nullopt;
    }
    if (!parseGlyph(c, glyph, error)) return std::nullopt;
    if (g >= kFirstDigitGlyph) {
      if (glyph.strokes.empty()) {
        *error = "the glyph of digit " + std::to_string(g - kFirstDigitGlyph) + " has no stroke";
        return std::nullopt;
      }
      digits[g - kFirstDigitGlyph] = std::move(glyph);
    }
  }
  return digits;
}

std::optional<std::array<Glyph, 10>> loadSingleLineFont(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  // The font files are a few kilobytes; anything far larger is not one.
  std::string text;
  text.resize(1 << 20);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the buffer to what was read. A file beyond 1 MiB is parsed from its first part only.
  text.resize(static_cast<size_t>(in.gcount()));
  return parseSingleLineFont(text, error);
}

// The outline font is tried after any failure of the first, a malformed file as well as an
// unreadable one. source is written only on success, and error joins both messages only when both
// fail.
std::optional<std::array<Glyph, 10>> loadDigitGlyphs(const std::string& singleLinePath,
                                                     const std::string& outlinePath, std::string* source,
                                                     std::string* error) {
  std::string first, second;
  if (auto glyphs = loadSingleLineFont(singleLinePath, &first)) {
    if (source) *source = singleLinePath;
    return glyphs;
  }
  if (auto glyphs = loadOutlineSkeletons(outlinePath, &second)) {
    if (source) *source = outlinePath;
    return glyphs;
  }
  if (error) *error = first + "; " + second;
  return std::nullopt;
}

// The order of the draws is part of the result: adding, removing or moving one changes the fields
// after it for every seed.
Variation variationFor(int digit, uint64_t seed) {
  Random r = randomFor(digit, seed);
  Variation v;
  v.slantDegrees = r.between(-15, 15);
  v.height = r.between(60, 140);
  v.aspect = r.between(0.75, 1.25);
  v.spacing = r.between(3, 8);
  v.originX = r.between(20, 200);
  v.originY = r.between(20, 100);
  return v;
}

// Matches the exact, case-sensitive name and leaves *variant untouched when there is none.
bool variantNamed(std::string_view name, Variant* variant) {
  static constexpr struct {
    const char* name;
    Variant variant;
  } kNames[] = {{"none", Variant::None},       {"open4", Variant::OpenFour}, {"crossed7", Variant::CrossedSeven},
                {"footed1", Variant::FootedOne}, {"slanted", Variant::Slanted}, {"shaky", Variant::Shaky},
                {"fast", Variant::Fast}};
  for (const auto& n : kNames)
    if (name == n.name) {
      *variant = n.variant;
      return true;
    }
  return false;
}

namespace {

// The glyph's box in font units.
struct GlyphBox {
  double minX, maxX, minY, maxY;
  // Maps fractions of the box to font units, with 0 at the top since y grows downwards. Values
  // outside 0 to 1 reach beyond the box.
  Point at(double fx, double fy) const { return {minX + fx * (maxX - minX), minY + fy * (maxY - minY)}; }
};
GlyphBox boxOf(const Glyph& g) {
  GlyphBox b{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const Polyline& line : g.strokes)
    for (const Point& p : line) {
      b.minX = std::min(b.minX, p.x), b.maxX = std::max(b.maxX, p.x);
      b.minY = std::min(b.minY, p.y), b.maxY = std::max(b.maxY, p.y);
    }
  return b;
}

// The glyph a variant draws instead of the font's (same box).
Glyph variantGlyph(const Glyph& font, int digit, Variant variant) {
  // Without strokes the limits from boxOf would stay infinite, so the box is computed only after
  // this check.
  if (font.strokes.empty()) return font;
  const GlyphBox b = boxOf(font);
  Glyph g = font;
  // A shape variant changes only its own digit; for the others the font's glyph is returned as it
  // is. Slanted, Shaky and Fast do not touch the shape and are applied in generateArea.
  if (variant == Variant::OpenFour && digit == 4) {
    // Down and left from the top, across, then the stem apart: the top stays open.
    g.strokes = {{b.at(0.35, 0), b.at(0, 0.68), b.at(1, 0.68)}, {b.at(0.75, 0.3), b.at(0.75, 1)}};
  } else if (variant == Variant::CrossedSeven && digit == 7) {
    g.strokes.push_back({b.at(0.25, 0.5), b.at(0.8, 0.5)});
  } else if (variant == Variant::FootedOne && digit == 1) {
    // The foot extends 0.6 of the width past each side because a 1 is narrow: a box 4 units wide
    // gets a foot of 8.8.
    g.strokes.push_back({b.at(-0.6, 1), b.at(1.6, 1)});
  }
  return g;
}

}  // namespace

Area generateArea(const std::array<Glyph, 10>& glyphs, int digit, uint64_t seed, Variant variant) {
  Area area;
  area.digit = digit;
  area.seed = seed;
  // The clamp protects only the array index. The recorded digit, the variant and the random draws
  // use the value as given.
  const Glyph glyph = variantGlyph(glyphs[static_cast<size_t>(std::clamp(digit, 0, 9))], digit, variant);
  Variation v = variationFor(digit, seed);
  // The jitter draws come after the variation's.
  Random jitter = randomFor(digit, seed ^ 0xA5A5A5A5A5A5A5A5ull);
  double jitterSize = 0.5;
  // Keeps the direction and adds 20 degrees, so magnitudes run from 20 to 35: -5 becomes -25, and
  // 0 becomes 20.
  if (variant == Variant::Slanted) v.slantDegrees = (v.slantDegrees < 0 ? -1 : 1) * (20 + std::fabs(v.slantDegrees));
  if (variant == Variant::Shaky) jitterSize = 2;
  // Maps the range 3 to 8 linearly onto 12 to 20, so 5.5 becomes 16; wide spacing stands for a
  // quick hand.
  if (variant == Variant::Fast) v.spacing = 12 + (v.spacing - 3) * 8 / 5;

  double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
  for (const Polyline& line : glyph.strokes)
    for (const Point& p : line) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  // The floor of 1 avoids dividing by zero for a flat glyph.
  const double scale = v.height / std::max(1.0, maxY - minY);
  const double shear = std::tan(v.slantDegrees * 3.14159265358979323846 / 180);
  const double middleX = (minX + maxX) / 2;

  double boxLeft = std::numeric_limits<double>::infinity(), boxRight = -boxLeft, boxTop = boxLeft,
         boxBottom = -boxLeft;
  for (const Polyline& line : glyph.strokes) {
    Polyline board;
    for (const Point& p : line) {
      const double down = (p.y - minY) * scale;
      // The shear is zero at the bottom and largest at the top, so the foot stays put while the
      // top leans, to the right for a positive slant. At 15 degrees and height 100 the top moves
      // by about 26.8 pixels.
      const double across = (p.x - middleX) * scale * v.aspect + shear * (v.height - down);
      board.push_back({v.originX + v.height / 2 + across, v.originY + down});
    }
    std::vector<double> coordinates;
    // Resampling follows the mapping so that spacing is in board pixels. Jitter comes last, and
    // the box is measured on the jittered points, so it encloses what is really written.
    for (const Point& p : resample(board, v.spacing)) {
      const double x = p.x + jitter.between(-jitterSize, jitterSize), y = p.y + jitter.between(-jitterSize, jitterSize);
      coordinates.push_back(x);
      coordinates.push_back(y);
      boxLeft = std::min(boxLeft, x), boxRight = std::max(boxRight, x);
      boxTop = std::min(boxTop, y), boxBottom = std::max(boxBottom, y);
    }
    area.strokes.push_back(std::move(coordinates));
  }
  area.left = boxLeft - kPadding;
  area.top = boxTop - kPadding;
  area.right = boxRight + kPadding;
  area.bottom = boxBottom + kPadding;
  return area;
}

// Each stroke becomes one flat array of alternating x and y. Numbers are written at full
// precision, so reading them back gives the same doubles.
std::string toJson(const Area& area) {
  std::string out = "{\"digit\":" + std::to_string(area.digit) + ",\"seed\":" + std::to_string(area.seed) +
                    ",\"box\":[";
  const double box[] = {area.left, area.top, area.right, area.bottom};
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += ',';
    appendNumber(out, box[i]);
  }
  out += "],\"sprite\":" + std::to_string(area.sprite) + ",\"strokes\":[";
  for (size_t s = 0; s < area.strokes.size(); ++s) {
    if (s) out += ',';
    out += '[';
    for (size_t i = 0; i < area.strokes[s].size(); ++i) {
      if (i) out += ',';
      appendNumber(out, area.strokes[s][i]);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

namespace {

// A stroke list's tight box, padded, as the recorder keeps it.
void boxAround(Area& a) {
  // r, t and b are derived from l, so l must be declared first. The area needs at least one point,
  // or the limits stay infinite.
  double l = std::numeric_limits<double>::infinity(), r = -l, t = l, b = -l;
  for (const auto& s : a.strokes)
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      l = std::min(l, s[i]), r = std::max(r, s[i]);
      t = std::min(t, s[i + 1]), b = std::max(b, s[i + 1]);
    }
  a.left = l - kPadding, a.top = t - kPadding, a.right = r + kPadding, a.bottom = b + kPadding;
}

}  // namespace

std::optional<std::vector<Area>> layoutText(const std::array<Glyph, 10>& glyphs, std::string_view text,
                                           uint64_t seed, std::string* error) {
  // Digits are scaled to an ink height of kInk, with kGap between the ink of neighbours. Empty
  // text gives an empty list, not an error.
  constexpr double kInk = 100, kGap = 20;
  std::vector<Area> areas;
  double x = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Area a;
    // Each position has its own seed, so the two digits of 77 are drawn differently.
    a.seed = seed + i;
    if (c >= '0' && c <= '9') {
      a = generateArea(glyphs, c - '0', seed + i);
      // Takes the padding off again to get the ink's own corner, which is then moved to (x, 0).
      // One factor serves both axes and keeps the proportions: ink 80 high is enlarged by 1.25.
      const double inkLeft = a.left + kPadding, inkTop = a.top + kPadding;
      const double scale = kInk / std::max(1.0, (a.bottom - a.top) - 2 * kPadding);
      for (auto& s : a.strokes)
        for (size_t j = 0; j + 1 < s.size(); j += 2) {
          s[j] = x + (s[j] - inkLeft) * scale;
          s[j + 1] = (s[j + 1] - inkTop) * scale;
        }
    } else if (c == '-') {
      // Negative digit values mark signs: -1 for the minus, -2 for both decimal separators, which
      // share one shape.
      a.digit = -1;
      std::vector<double> s;
      // Eleven points, 5 apart, at half the digits' height.
      for (double d = 0; d <= 50; d += 5) s.insert(s.end(), {x + d, kInk / 2});
      a.strokes.push_back(std::move(s));
    } else if (c == '.' || c == ',') {
      a.digit = -2;
      a.strokes.push_back({x, kInk - 12, x, kInk - 8, x - 1, kInk - 4, x - 2, kInk});
    } else {
      if (error) *error = std::string("cannot write '") + c + "': only digits, '-', '.' and ','";
      return std::nullopt;
    }
    boxAround(a);
    // Removes the padding that boxAround just added, so the gap is measured between inks: a minus
    // starting at 0 ends at 50 and the next character starts at 70. Must run before the area is
    // moved away.
    x = a.right - kPadding + kGap;
    areas.push_back(std::move(a));
  }
  return areas;
}

// Frame numbers run on without gaps, and a stroke of n points takes n + 1 frames. Three points
// from frame 1 use frames 1 to 3, the lift takes 4 and the next stroke goes down at 5. Each stroke
// must hold at least one point, since the lift reads point n - 1.
std::string scenarioLines(const std::vector<Area>& areas, double originX, double originY, double scale,
                          int64_t firstFrame, int64_t* nextFrame) {
  std::string out;
  int64_t frame = firstFrame;
  // Scale applies before the origin: 50 with scale 2 and origin 100 becomes 200.
  auto point = [&](double v, double origin) {
    std::string t;
    appendNumber(t, origin + scale * v);
    return t;
  };
  for (const Area& a : areas)
    for (const auto& s : a.strokes) {
      const size_t n = s.size() / 2;
      for (size_t j = 0; j < n; ++j) {
        const char* phase = j == 0 ? "down" : "move";
        out += "frame " + std::to_string(frame++) + " touch " + phase + " 0 " + point(s[2 * j], originX) + " " +
               point(s[2 * j + 1], originY) + "\n";
      }
      // The lift where the last point was, on the next frame.
      out += "frame " + std::to_string(frame++) + " touch up 0 " + point(s[2 * (n - 1)], originX) + " " +
             point(s[2 * (n - 1) + 1], originY) + "\n";
    }
  // The first unused frame, so that a further call can continue from it without overlap.
  if (nextFrame) *nextFrame = frame;
  return out;
}

}  // namespace tq::strokegen
