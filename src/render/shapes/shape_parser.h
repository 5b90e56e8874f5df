// ShapeParser: reads the style arrays and shape records of a shape or morph
// definition, straight from the definition's bytes each time edges are
// built (no parsed copy is kept). Fill styles become FillSources linked into
// the caller's fill-source list (which owns them); line styles become
// LineStyleEntry records; shape records come out one at a time as device
// curve records for the edge building.
//
// Hostile data: every read is bounded by the definition's length; a read or
// a record past it, a bad fill type, an out-of-range style index (unless
// lenient) or a style count larger than the remaining bytes can hold sets
// the stream's error flag, which callers treat as the end record. Style
// tables up to 254 fills and 127 lines live inside the parser; larger ones
// are sized by what the remaining bytes can hold, never by the count alone.
#pragma once

#include <cstdint>
#include <memory>

#include "geometry/geometry.h"
#include "movie/file/tag_stream.h"
#include "render/pixels/color_transform.h"
#include "render/raster/fill_source.h"
#include "render/shapes/shape_host.h"

namespace tq {

class Scale9Mapping;

// A quadratic segment in device units (pixels x the supersampling factor);
// a straight one carries the midpoint as control point.
struct ShapeCurve {
  int32_t x0 = 0, y0 = 0, cx = 0, cy = 0, x1 = 0, y1 = 0;
  uint8_t straight = 0;
  bool operator==(const ShapeCurve&) const = default;
};

// Line style flags word.
enum LineFlags : uint16_t {
  kLinePixelHinting = 0x1,
  kLineNoVerticalScale = 0x2,
  kLineNoHorizontalScale = 0x4,
  kLineHasFill = 0x8,
  kLineJoinMask = 0x30,
  kLineStartCapMask = 0xc0,
  kLineEndCapMask = 0x300,
  kLineNoClose = 0x400,
};
inline int lineJoin(uint16_t flags) { return (flags >> 4) & 3; }
inline int lineStartCap(uint16_t flags) { return (flags >> 6) & 3; }
inline int lineEndCap(uint16_t flags) { return (flags >> 8) & 3; }

struct LineStyleEntry {
  FillSource* fill = nullptr;
  uint16_t width = 0;          // device units, saturated at 65535
  uint16_t miterLimit = 768;   // 8.8, at least 256
  uint16_t flags = 0;
};

// What readShapeRecord returns besides the state bits of a non-edge record.
inline constexpr int kRecordEdge = 0;
inline constexpr int kRecordEnd = 128;
enum StateBits : int { kStateMove = 1, kStateFill0 = 2, kStateFill1 = 4, kStateLine = 8, kStateNewStyles = 16 };

// A FillSource the parser made, with the bounds slots the scale-9 path
// gathers (shape or device space) and what its inverse matrix is built from.
class ShapeFillSource : public FillSource {
 public:
  ShapeFillSource() : FillSource(false) {}
  SRECT bounds[2];
  int styleIndex = 0;
  MATRIX styleMatrix;  // the bitmap or gradient matrix as read
  int gradientType = 0;
  // What reading the shape back as drawing data needs: a solid colour as
  // read (straight ARGB, after the colour transform) and, for a line
  // style's fill, the style's width (device units), flags and miter limit.
  uint32_t styleColor = 0;
  bool line = false;
  uint16_t lineWidth = 0, lineFlags = 0, lineMiter = 768;
};

class ShapeParser {
 public:
  static constexpr int kInlineFills = 255;  // entries 0..254
  static constexpr int kInlineLines = 128;  // entries 0..127

  // A parser over length bytes of data, reading from start. The
  // definition's header (id, bounds, flags, morph offset) is the caller's.
  ShapeParser(ShapeHost& host, CharacterLookup* characters, int definingVersion, const uint8_t* data,
              int32_t length, int32_t start, const MATRIX& matrix);
  ~ShapeParser();
  ShapeParser(const ShapeParser&) = delete;
  ShapeParser& operator=(const ShapeParser&) = delete;

  // Version rules of a definition tag: has alpha and line style form.
  void setTagCode(int tagCode);

  bool readStyles();
  // Morph style arrays at ratio (16.16); every style must begin before endLimit.
  bool readMorphStyles(int32_t endLimit, int32_t ratio);
  bool readFillStyle(ShapeFillSource* fill);
  // Drops the style tables and reads the two 4-bit index widths.
  void resetStyles();
  void readIndexWidths();
  // kRecordEdge with edge (and mapped, with a scale-9 mapper) filled,
  // kRecordEnd, or the state bits of a style change. An error flag reads as
  // the end record.
  int readShapeRecord(ShapeCurve* edge, ShapeCurve* mapped);
  // The inverse fill matrix of a bitmap or gradient source; with extra, the
  // matrix that maps a fill's bounds before scale-9 mapping onto after
  // (applied after the shape matrix when extraAfter).
  void prepareFillMatrix(ShapeFillSource* fill, bool prepareNow, const MATRIX* extra, bool extraAfter);
  // Line widths in device units as the style reading computes them.
  uint16_t transformWidth(int32_t width) const;
  uint16_t noScaleWidth(int32_t width, uint16_t flags) const;

  bool hasError() const { return stream.hasError(); }
  void setError() { stream.setError(); }
  int32_t length() const { return length_; }

  FillSource* fillAt(int i) const { return i >= 0 && i <= fillCount ? fills_[i] : nullptr; }
  void setFillAt(int i, FillSource* f) {
    if (i > 0 && i <= fillCount) fills_[i] = f;
  }
  LineStyleEntry* lineAt(int i) const { return i > 0 && i <= lineCount ? &lines_[i] : nullptr; }

  ShapeHost& host;
  CharacterLookup* characters;
  int definingVersion;
  TagStream stream;
  int stageFactor = 4;
  FillSource** fillList = nullptr;  // head of the owner's list
  MATRIX matrix;
  ColorTransformRecord colorTransform;
  Rasterizer* rasterizer = nullptr;
  int styleIndexBase = 0;
  int fillCount = 0, lineCount = 0;
  int fillBits = 0, lineBits = 0;
  bool hasAlpha = false;
  bool smoothBitmaps = false;
  bool prepareFills = true;
  bool lenientIndices = false;
  int lineStyleVersion = 0;
  Scale9Mapping* scale9 = nullptr;
  // Morph: the ratio the styles were interpolated at.
  bool morph = false;
  int currentLine = 0, currentFill0 = 0, currentFill1 = 0;
  SPOINT current;        // twips
  SPOINT currentDevice;  // device units
  SPOINT currentMapped{SRECT::kEmpty, SRECT::kEmpty};
  bool nonZeroWinding = false;

 private:
  ShapeFillSource* newFill(int index);
  void markLine(ShapeFillSource* f, const LineStyleEntry& e);
  bool allocateTables(int fills, int lines);
  bool readMorphFill(ShapeFillSource* fill, int32_t ratio);
  void readSolid(ShapeFillSource* fill);
  void setSolidColor(ShapeFillSource* fill, uint32_t argb);
  void finishBitmap(ShapeFillSource* fill, uint16_t id, uint8_t type, const MATRIX& m);
  SPOINT toDevice(SPOINT p) const;
  SPOINT toMapped(SPOINT p) const;

  int32_t length_;
  FillSource* inlineFills_[kInlineFills] = {};
  LineStyleEntry inlineLines_[kInlineLines];
  std::unique_ptr<FillSource*[]> heapFills_;
  std::unique_ptr<LineStyleEntry[]> heapLines_;
  FillSource** fills_ = inlineFills_;
  LineStyleEntry* lines_ = inlineLines_;
};

// Where a definition's records start and what its flags byte holds (shape
// tags 2, 22, 32, 83; morph tags 46, 84: start is the offset field).
struct DefinitionLayout {
  int32_t recordsStart = -1;
  uint8_t flags = 0;
  SRECT bounds, edgeBounds;
  SRECT endBounds, endEdgeBounds;
  bool isMorph = false;
};
bool locateDefinition(const uint8_t* data, int32_t length, int tagCode, DefinitionLayout& out);

// Interpolation of morph values (ratio 16.16; products in 64 bits, rounded
// by + 0x8000 before the shift).
int32_t lerpInt(int32_t a, int32_t b, int32_t ratio);
void lerpRect(const SRECT& a, const SRECT& b, int32_t ratio, SRECT& out);
void lerpMatrix(const MATRIX& a, const MATRIX& b, int32_t ratio, MATRIX& out, bool version8Rules);
void lerpShort4(const uint16_t a[4], const uint16_t b[4], int32_t ratio, uint16_t out[4]);
uint32_t lerpColor(uint32_t a, uint32_t b, int32_t ratio);

// Applies a colour transform to a gradient's (at most 16) ARGB colours.
void applyColorTransformToGradient(const ColorTransformRecord& ct, GradientRecord& g);

}  // namespace tq
