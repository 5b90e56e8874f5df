// Edge building: quadratic segments in device units become the
// rasterizer's RasterEdges (monotonic in y, split small enough for its
// steppers, kept in 16 bits under movie versions up to 12), each carrying
// the fills on its two sides; the stroke builder turns line styles into
// such fill edges; the two drivers walk a shape's or a morph's records.
#pragma once

#include <cstdint>

#include "geometry/geometry.h"
#include "render/raster/rasterizer.h"
#include "render/raster/stroke_lines.h"
#include "render/shapes/shape_host.h"
#include "render/shapes/shape_parser.h"

namespace tq {

class EdgeBuilder {
 public:
  // Bounds-mode bits.
  static constexpr int kBoundsOnly = 1;
  static constexpr int kBoundsSecondStyled = 2;
  static constexpr int kBoundsFirstStyled = 4;
  static constexpr int kBoundsFirstAny = 8;
  static constexpr int kMaxSplitDepth = 16;

  // outline: the stage's (or stageless) outline capture is on: segments are
  // kept as given, with their widths.
  EdgeBuilder(ShapeHost& host, bool outline, RasterEdge** edgeList);

  void addCurve(const ShapeCurve& c);

  ShapeHost& host;
  int version;
  int boundsMode = 0;
  MATRIX matrix;
  bool transformBounds = false;
  bool outline;
  FillSource* fill0 = nullptr;
  FillSource* fill1 = nullptr;
  int edgeMode = kRuleFillPair;
  int32_t widthWord = 0;
  RasterEdge** edgeList;
  int depth = 0;
  // Segments handed in (before splitting), for tests and statistics.
  int curvesIn = 0, linesIn = 0;

 protected:
  // addCurve without the statistics.
  void pushSegment(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, bool straight);

 private:
  void splitHalf(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, bool straight);
  void splitAt(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, int32_t t);
  void emit(int32_t x0, int32_t y0, int32_t cx, int32_t cy, int32_t x1, int32_t y1, bool straight, int8_t direction);
  void addBounds(const ShapeCurve& c);
};

// Joins: 0 round, 1 bevel, 2 miter, 3 none. Caps: 0 round, 1 none, 2
// square, 3 none (start cap only: nothing at all).
class StrokeBuilder : public EdgeBuilder {
 public:
  static constexpr int32_t kNoPoint = INT32_MIN;

  // minimumWidth: the stage rasterizer's supersampling factor, 1 without a
  // stage; it is also the factor pixel hinting snaps to.
  StrokeBuilder(ShapeHost& host, bool outline, RasterEdge** edgeList, int minimumWidth,
                uint16_t lineFlags = 0, uint16_t miterLimit = 768);

  void beginStroke(int32_t width, FillSource* fill);
  void addSegment(const ShapeCurve& segment);
  void endStroke();
  // Records a point of the path without stroking it (a drawing list's
  // zero-length segment): a stroke that ends with nothing stroked but a
  // point recorded draws a dot there, shaped by its caps.
  void markPoint(SPOINT p) {
    if (open_) lastPoint_ = p;
  }
  bool open() const { return open_; }

  int minimumWidth;
  uint16_t lineFlags;
  uint16_t miterLimit;
  int32_t width = 0;
  bool thick = false;
  bool started = false;

 private:
  struct Offsets {
    SPOINT leftStart, rightStart, leftEnd, rightEnd;
    ShapeCurve left, right;  // both forward (start to end)
  };
  int factor() const { return minimumWidth; }
  bool hinted() const { return (lineFlags & kLinePixelHinting) && factor() > 1; }
  void line(SPOINT a, SPOINT b);
  void curve(SPOINT a, SPOINT c, SPOINT b);
  void addArc(SPOINT from, SPOINT to, SPOINT centre);
  // fixedPointAngle(p, centre), remembered for the next few calls.
  int32_t angleFrom(SPOINT p, SPOINT centre);
  void addSquareCap(SPOINT a, SPOINT b);
  void addMiterJoin(const ShapeCurve& previous, const ShapeCurve& next, SPOINT centre, bool leftSide);
  void strokeCurve(const ShapeCurve& s, int splitDepth);
  void strokeThinLine(const ShapeCurve& s);
  void strokeThinCurve(const ShapeCurve& s, int splitDepth);
  void record(const Offsets& o, const ShapeCurve& s);
  int32_t snap(int32_t v, bool centre) const;
  void drawDot();

  bool open_ = false;
  SPOINT firstLeft_, firstCentre_, firstRight_;
  SPOINT prevLeft_, prevCentre_, prevRight_;
  SPOINT lastPoint_{kNoPoint, kNoPoint};
  ShapeCurve firstLeftCurve_, firstRightCurve_, prevLeftCurve_, prevRightCurve_;
  struct AngleMemo {
    int32_t x = 0, y = 0, angle = 0;
    bool valid = false;
  };
  AngleMemo angles_[4];
  int nextAngle_ = 0;
};

// What the drivers need of the node besides the parser.
struct ShapeBuild {
  RasterEdge** edges = nullptr;
  FillSource** fills = nullptr;
  Rasterizer* rasterizer = nullptr;  // with a target, else null
  // Outline capture: the stage's flag or the main stage's stageless one
  // (fill edges); strokes keep their centre lines only under a stage's flag.
  bool outline = false;
  bool strokeOutline = false;
  bool maskMode = false;
  int minimumWidth = 1;  // the stage factor, 1 without a stage
  // Under a scale-9 mapping, wide strokes (not hinted) go here as their
  // mapped centre lines instead of into the edge list (their bounds are
  // still taken); null: every stroke becomes fill edges.
  StrokeCentreLines* centreLines = nullptr;
};

// Builds a shape's edges; false when its styles could not be read or its
// records hit an error (edges before the fault stay).
bool buildShapeEdges(ShapeParser& parser, const ShapeBuild& build, bool readStyles, bool noStrokes);
// Builds a morph's edges at parser.ratio-interpolated styles; the parser
// stands at the end-edge offset field.
bool buildMorphShapeEdges(ShapeParser& parser, const ShapeBuild& build, int32_t ratio);

// After the last edge built under a scale-9 mapping: each styled fill of
// p.fillList (down to stopAt) whose bounds were taken before and after
// mapping gets the map from one onto the other; the others are prepared.
void refitScale9Fills(ShapeParser& p, FillSource* stopAt);

// Mask mode: one fill for every fill style (with create), no strokes.
void useSingleFill(ShapeParser& parser, bool create);
FillSource* newFillSourceInList(FillSource** list, Rasterizer* rasterizer);
void freeFillSourceChain(FillSource** list);
// Frees an edge list through the host's pool.
void freeEdgeList(ShapeHost& host, RasterEdge** list);

}  // namespace tq
