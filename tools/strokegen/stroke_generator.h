#pragma once
// Synthetic handwritten digits for the recognizer's smoke tests: each area
// is what the stroke recorder sends for one written sign, its strokes as
// coordinate lists x0, y0, x1, y1, ... in board pixels and its box padded
// by 12 on every side (sprite number 999, none).
//
// Centre lines come from single-line vector glyphs (the Hershey font files
// of hershey-fonts-data, read by `parseSingleLineFont`); where those are not
// installed, from the thinned skeleton of an outline font's digits (DejaVu
// Sans through the project's TrueType engine, `loadOutlineSkeletons`). Each
// area varies them from a seed: slant up to 15 degrees either way, scale,
// aspect, half-pixel jitter and point spacing; the pen lifts are the
// glyph's own (a skeleton's: up to three traced lines). One seed always
// gives the same areas.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::strokegen {

struct Point {
  double x, y;
};
using Polyline = std::vector<Point>;

// One glyph's centre lines, in font units with y growing downwards; each
// polyline is drawn without lifting the pen.
struct Glyph {
  std::vector<Polyline> strokes;
  double left = 0, right = 0;  // the glyph's advance bounds
};

// The digits 0 to 9 of a single-line font file (the glyphs for the
// characters from space on, one per record: a five-character number, a
// three-character vertex count, then that many coordinate pairs, the first
// the advance bounds, " R" a pen lift). Empty with `error` set when the text
// holds fewer than the 26 glyphs up to '9' or a record is malformed.
std::optional<std::array<Glyph, 10>> parseSingleLineFont(std::string_view text, std::string* error);

// Where hershey-fonts-data installs its simplex Roman font.
inline constexpr const char* kDefaultFontPath = "/usr/share/hershey-fonts/futural.jhf";

// Reads and parses a font file; empty with `error` set when it cannot.
std::optional<std::array<Glyph, 10>> loadSingleLineFont(const std::string& path, std::string* error);

// The digits of a TrueType font as centre lines: each outline filled into
// a 72 x 72 bitmap, thinned to one pixel and traced into at most three
// polylines (pixel units, y down). Empty with `error` set when the file is
// not a font the engine reads or a digit has no outline.
std::optional<std::array<Glyph, 10>> loadOutlineSkeletons(const std::string& path, std::string* error);

// The centre line of a glyph whose thick parts are shaded with two or
// three parallel lines (the complex and script fonts of hershey-fonts-data
// draw each downstroke so, with a pen lift between the lines: no hand
// writes a digit like that). The lines are drawn with a pen wide enough to
// merge neighbours up to two font units apart, and the drawing is thinned
// and traced as an outline font's digits are: at most three polylines
// (pixel units of a 72 x 72 bitmap, y down), the advance bounds kept.
Glyph centreLineOf(const Glyph& shaded);

inline constexpr const char* kDefaultOutlineFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The single-line font when it loads, else the outline font's skeletons;
// `source` names the one used.
std::optional<std::array<Glyph, 10>> loadDigitGlyphs(const std::string& singleLinePath,
                                                     const std::string& outlinePath, std::string* source,
                                                     std::string* error);

// One area as the stroke recorder sends it.
struct Area {
  int digit = 0;
  uint64_t seed = 0;
  std::vector<std::vector<double>> strokes;  // x0, y0, x1, y1, ... per stroke
  double left = 0, top = 0, right = 0, bottom = 0;  // box padded by kPadding
  int sprite = 999;
};

inline constexpr double kPadding = 12;

// The variation of one area, drawn from its seed.
struct Variation {
  double slantDegrees;  // -15 to 15, positive leans right
  double height;        // board pixels, 60 to 140
  double aspect;        // width scale against height, 0.75 to 1.25
  double spacing;       // distance between recorded points, 3 to 8 pixels
  double originX, originY;
};

Variation variationFor(int digit, uint64_t seed);

// Handwriting variants beside the font's own forms: an open-topped 4, a 7
// with a bar across its stem, a 1 with a foot, a stronger slant (20 to 35
// degrees either way), a shaky hand (two-pixel jitter) and fast strokes
// (points 12 to 20 pixels apart). None draws the font as it is.
enum class Variant { None, OpenFour, CrossedSeven, FootedOne, Slanted, Shaky, Fast };
// The variant of a name ("open4", "crossed7", "footed1", "slanted",
// "shaky", "fast", "none"); false for another name.
bool variantNamed(std::string_view name, Variant* variant);

// The area for `digit` drawn with the variation of `seed` (and `variant`;
// Variant::None gives the same area as ever for each seed).
Area generateArea(const std::array<Glyph, 10>& glyphs, int digit, uint64_t seed, Variant variant = Variant::None);

// One area as a line of JSON: {"digit":d,"seed":s,"box":[l,t,r,b],
// "sprite":999,"strokes":[[x0,y0,...],...]}, numbers in their shortest
// round-trip form.
std::string toJson(const Area& area);

// The signs of `text` written left to right as the stroke recorder would
// receive them: digits from the glyphs (seed `seed` + position), '-' a flat
// stroke at mid height, '.' and ',' a short low stroke. Every digit is
// scaled to 100 board pixels of ink, its box's top at 0, the signs 20
// pixels apart from x = 0. Empty with `error` set for any other character.
std::optional<std::vector<Area>> layoutText(const std::array<Glyph, 10>& glyphs, std::string_view text,
                                           uint64_t seed, std::string* error);

// The strokes of `areas` as scenario touch lines: each stroke one touch
// (down at its first point, a move per later point, up at its last), one
// point a frame, from frame `firstFrame` on; a point (x, y) of the board is
// the stage point (originX + scale x, originY + scale y). Returns the lines
// and sets `nextFrame` to the first frame after the last touch.
std::string scenarioLines(const std::vector<Area>& areas, double originX, double originY, double scale,
                          int64_t firstFrame, int64_t* nextFrame);

}  // namespace tq::strokegen
