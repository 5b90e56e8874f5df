// A display object's script drawing: the commands its Graphics object
// appends (fills, line styles, moves, lines, curves, cubics, end fills),
// in twips, with the bounds of everything drawn so far. The render side
// replays it into edges (drawing_edges.h). Plain data owned by its node;
// nothing in it is collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "render/drawing/drawing_path_buffer.h"
#include "render/raster/fill_source.h"

namespace tq {

enum class DrawingOp : uint8_t {
  kSolidFill = 0,
  kGradientFill = 1,
  kMove = 2,
  kLine = 3,
  kCurve = 4,
  kCubic = 5,
  kLineStyle = 6,
  kEndFill = 7,
  kBitmapFill = 8,
  // A drawPath call: its numbers in the path buffer (style: the index of
  // its entry in the list's path table, with its fill rule).
  kPath = 9,
  // A triangle set: its numbers in the path buffer (style: the index of
  // its ranges in the list's triangle table).
  kTriangles = 10,
};

// Line style flags: bit 0 pixel hinting; bits 1-2 the scale mode (0
// normal, 2 "vertical", 4 "horizontal", 6 "none"); joints 0x10 bevel,
// 0x20 miter (neither: round); caps 0x140 none, 0x280 square (neither:
// round).
enum DrawingLineFlags : uint16_t {
  kDrawLinePixelHinting = 0x1,
  kDrawLineScaleMask = 0x6,
  kDrawLineBevel = 0x10,
  kDrawLineMiter = 0x20,
  kDrawLineCapsNone = 0x140,
  kDrawLineCapsSquare = 0x280,
};

// A gradient fill's style, kept in the list's side table: stops as
// straight ARGB with ratios, the matrix from the gradient square (twips,
// ±16384) into drawing twips, spread and interpolation as the shape
// records pack them ((spread << 2) | interpolation: spread 1 reflect, 2
// repeat; interpolation 1 linear RGB), the focal ratio in 9 bits.
struct DrawingGradient {
  bool linear = true;
  GradientRecord record;
  MATRIX matrix;
  uint8_t spreadAndInterpolation = 0;
  int focalBits = 0;
};

class BitmapDataCore;
class BitmapDataHost;
class BitmapDataListener;
class BitmapFillRef;
class BitmapImage;

// A bitmap fill's style: the image (not owned: whoever appends it keeps it
// alive while the list is replayed), the matrix from image pixels into
// drawing twips, repeat and smoothing as given.
struct DrawingBitmap {
  BitmapImage* image = nullptr;
  MATRIX matrix;
  bool repeat = true;
  bool smooth = false;
};

// A triangle set's ranges in the path buffer: vertex pairs (twips) in the
// data array, indices in the commands array (none: consecutive vertices;
// 0xffffffff for an index that was negative or not a number), texture
// values in the texture array (u, v or u, v, t per vertex; any other
// length is ignored by the replay); culling 0 keeps every triangle, 1
// ("positive") and -1 ("negative") keep those whose winding cross product
// times it is negative.
struct DrawingTriangles {
  uint32_t vertexStart = 0, vertexEnd = 0;
  uint32_t indexStart = 0, indexEnd = 0;
  uint32_t textureStart = 0, textureEnd = 0;
  bool indexed = false;
  int culling = 0;
};

// One command as the replay reads it.
struct DrawingCommand {
  DrawingCommand(DrawingOp o = DrawingOp::kEndFill) : op(o) {}
  DrawingOp op;
  // Move: synthetic (does not move the pen). Solid fill: the colour was
  // given as -1. Line style: no line. Gradient and bitmap fills: the style
  // of the current line (lineGradientStyle, lineBitmapStyle), not a fill.
  bool flag = false;
  // Points in twips: lines and moves use p[0]; curves control p[0], anchor
  // p[1]; cubics controls p[0] and p[1], anchor p[2].
  SPOINT p[3] = {};
  // Fills and line styles: RGB colour and alpha (percent × 255, 0..25500).
  uint32_t color = 0;
  uint16_t alpha = 0;
  // Line styles: width in twips, flags, miter limit (8.8, 0 unless mitred).
  int32_t width = 0;
  uint16_t lineFlags = 0;
  uint16_t miter = 0;
  // Gradient and bitmap fills: the index of their style in its side table
  // (kNoStyle: a bitmap fill without an image, which paints nothing).
  static constexpr uint32_t kNoStyle = 0xffffffffu;
  uint32_t style = kNoStyle;
};

class DrawingList {
 public:
  DrawingList();
  ~DrawingList();
  DrawingList(const DrawingList&) = delete;
  DrawingList& operator=(const DrawingList&) = delete;

  static constexpr int32_t kMaxLineWidthPixels = 255;

  // Appenders (coordinates in twips). Alphas are percentages, clamped to
  // 0..100 and stored times 255.
  void beginFill(uint32_t rgb, bool colorWasDefault, double alphaPercent);
  void moveTo(int32_t x, int32_t y, bool synthetic = false);
  void lineTo(int32_t x, int32_t y);
  void curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
  void cubicCurveTo(int32_t c1x, int32_t c1y, int32_t c2x, int32_t c2y, int32_t ax, int32_t ay);
  // widthPixels: a negative width is 0, at most 255 pixels, stored in twips;
  // the miter is kept only for miter joints (256..65535), else 0.
  void lineStyle(int32_t widthPixels, uint32_t rgb, bool noLine, uint16_t flags, int32_t miter, double alphaPercent);
  void endFill();
  // A drawPath call (coordinates in pixels, made twips; commands as given).
  // Nothing is appended without a command or a coordinate pair. A path
  // right after another of the same rule continues it; any other starts a
  // new sub-path at the pen (a synthetic move). cubics: false for movies
  // older than version 13. False when the path buffer cannot grow: nothing
  // is appended and the list keeps what it had.
  bool drawPath(const int32_t* commands, size_t commandCount, const double* data, size_t dataCount, bool nonZero,
                bool cubics = true);
  const DrawingPathEntry& path(uint32_t style) const { return pathEntries_[style]; }
  // A bitmap fill: recorded (it ends the open fill and opens one of its
  // kind) but not painted yet.
  void beginStyledFill(DrawingOp kind);
  // A gradient fill. Refused (nothing appended, false) when a stop's ratio
  // is above 255 or there are more than 16 stops.
  // forLines: the current line style's paint instead (no fill is opened).
  bool beginGradientFill(const DrawingGradient& gradient, bool forLines = false);
  const DrawingGradient& gradient(uint32_t style) const { return gradients_[style]; }
  void beginBitmapFill(const DrawingBitmap& bitmap, bool forLines = false);
  // A script bitmap fill: the list counts the core (listener: who is told
  // of its pixel changes) until it is cleared or destroyed.
  void beginBitmapFill(BitmapDataCore* core, BitmapDataListener* listener, const MATRIX& matrix, bool repeat,
                       bool smooth, bool forLines = false);
  // A triangle set (vertices in pixels, made twips; indices and texture
  // values as given; hasIndices false: consecutive vertices). The caller
  // has checked the length rules. False when the path buffer cannot grow:
  // nothing is appended and the list keeps what it had.
  bool drawTriangles(const double* vertices, size_t vertexCount, const double* indices, size_t indexCount,
                     bool hasIndices, const double* uvt, size_t uvtCount, int culling);
  const DrawingTriangles& triangles(uint32_t style) const { return triangles_[style]; }
  size_t triangleSetCount() const { return triangles_.size(); }
  // The path and triangle numbers (null until a path or a set is drawn).
  const DrawingPathBuffer* paths() const { return paths_.get(); }
  const DrawingBitmap* bitmap(uint32_t style) const { return style < bitmaps_.size() ? &bitmaps_[style] : nullptr; }
  // The counted core of a script bitmap fill (null for an image the list
  // does not count, or no such style).
  BitmapDataCore* bitmapCore(uint32_t style) const;
  // The style as it paints now (null: no such style): a counted core that
  // still shares its library image has no pixels of its own, so the image
  // it shares is painted. What is built from it must go when the core lets
  // that image go; the core tells its listener then.
  const DrawingBitmap* paintedBitmap(uint32_t style, DrawingBitmap& scratch) const;

  // Drops every command; bounds empty, pen at (0, 0), no line.
  void clear();
  // Replaces this list by a copy of source, appended again command by
  // command (bounds and pen recomputed).
  // listener: the copy's listener for the bitmaps it counts.
  void copyFrom(const DrawingList& source, BitmapDataListener* listener = nullptr);

  const std::vector<DrawingCommand>& commands() const { return commands_; }
  size_t count() const { return commands_.size(); }
  bool empty() const { return commands_.empty(); }
  // Bounds with line widths, and of the geometry alone (twips; empty when
  // nothing was drawn).
  const SRECT& bounds() const {
    fold();
    return bounds_;
  }
  const SRECT& edgeBounds() const {
    fold();
    return edgeBounds_;
  }
  SPOINT pen() const { return pen_; }
  // Counts every change; the node rebuilds its edges when it moves.
  uint32_t revision() const { return revision_; }

  // The collector's record of what the list holds outside it: once a host
  // is set, accountMemory tells it each change of the bytes held (commands,
  // styles, path numbers; clearing keeps the storage, so it stays
  // counted) and the destructor their release. The host outlives the
  // list (a player's bitmap host forgets its collector at shutdown).
  void setMemoryHost(BitmapDataHost* host);
  BitmapDataHost* memoryHost() const { return memoryHost_; }
  void accountMemory();
  size_t bytesHeld() const;

 private:
  void append(const DrawingCommand& c);
  // synthetic: a synthetic move first (not when copying: the source's is).
  void addTriangleSet(const DrawingTriangles& t, bool synthetic);
  void copyTriangles(const DrawingList& source, const DrawingTriangles& t);
  void addPath(const DrawingPathEntry& e);
  void copyPath(const DrawingList& source, const DrawingPathEntry& e);
  // Segments gather in one box while the line's outset stays the same
  // (the union of boxes grown alike is their union grown); the bounds take
  // it in when the outset changes or they are read.
  void segmentBounds(const SRECT& box) { extend(pending_, box); }
  void fold() const {
    if (pending_.isEmpty()) return;
    extend(edgeBounds_, pending_);
    // Grown by the line's outset, saturated.
    auto sat = [](int64_t v) { return int32_t(v < -0x7ffffffe ? -0x7ffffffe : v > 0x7ffffffe ? 0x7ffffffe : v); };
    const int64_t by = lineOutset_;
    extend(bounds_, SRECT{sat(pending_.xmin - by), sat(pending_.xmax + by), sat(pending_.ymin - by),
                          sat(pending_.ymax + by)});
    pending_.clear();
  }
  void setLineOutset(int32_t width, int32_t miter);
  static void extend(SRECT& r, const SRECT& box) {
    if (box.isEmpty() || box.xmin > box.xmax || box.ymin > box.ymax) return;
    if (r.isEmpty()) {
      r = box;
      return;
    }
    r.xmin = box.xmin < r.xmin ? box.xmin : r.xmin;
    r.xmax = box.xmax > r.xmax ? box.xmax : r.xmax;
    r.ymin = box.ymin < r.ymin ? box.ymin : r.ymin;
    r.ymax = box.ymax > r.ymax ? box.ymax : r.ymax;
  }

  std::vector<DrawingCommand> commands_;
  std::vector<DrawingGradient> gradients_;
  std::vector<DrawingBitmap> bitmaps_;
  std::vector<DrawingTriangles> triangles_;
  std::vector<DrawingPathEntry> pathEntries_;
  std::unique_ptr<DrawingPathBuffer> paths_;
  // The counted cores of script bitmap fills (a null entry for images the
  // list does not own), parallel to bitmaps_.
  std::vector<std::unique_ptr<BitmapFillRef>> bitmapRefs_;
  mutable SRECT bounds_, edgeBounds_;
  // The segments' box not yet in the bounds, and whether the pen lies in
  // what was measured (a line from it need only add its end).
  mutable SRECT pending_;
  bool penCovered_ = false;
  SPOINT pen_{0, 0};
  int64_t lineOutset_ = 0;  // half the line's width, or its miter's reach
  uint32_t revision_ = 0;
  BitmapDataHost* memoryHost_ = nullptr;
  int64_t accounted_ = 0;
};

// Each triangle of a set the culling keeps, in order: fn(k, v) with the
// three vertex indices and the corners in twips; an index that is not
// below the vertex count ends the set.
template <class F>
void forEachTriangle(const DrawingList& list, const DrawingTriangles& t, F fn);

// Pixels (script Numbers) to twips: × 20, NaN 0, rounded to the nearest
// with ties to even, saturated to ±(2^31 - 1).
int32_t twipsOfOutside(double pixels);
inline int32_t twipsOf(double pixels) {
  const double t = pixels * 20.0;
  // Inside the range (NaN is not), adding and taking away 1.5 x 2^52
  // rounds to the nearest integer, ties to even, in the default mode.
  if (t > -2147483647.0 && t < 2147483647.0) return int32_t((t + 6755399441055744.0) - 6755399441055744.0);
  return twipsOfOutside(pixels);
}

template <class F>
void forEachTriangle(const DrawingList& list, const DrawingTriangles& t, F fn) {
  const DrawingPathBuffer& p = *list.paths();
  const float* data = p.data().data() + t.vertexStart;
  const uint32_t vertices = (t.vertexEnd - t.vertexStart) / 2;
  const uint32_t* index = p.commands().data() + t.indexStart;
  const uint32_t count = t.indexed ? (t.indexEnd - t.indexStart) / 3 : vertices / 3;
  for (uint32_t n = 0; n < count; ++n) {
    uint32_t k[3];
    SPOINT v[3];
    for (int j = 0; j < 3; ++j) {
      k[j] = t.indexed ? index[3 * n + j] : 3 * n + j;
      if (k[j] >= vertices) return;
      v[j] = {floatTwips(data[2 * k[j]]), floatTwips(data[2 * k[j] + 1])};
    }
    if (t.culling) {
      const double cross = (double(v[1].x) - v[0].x) * (double(v[2].y) - v[1].y) -
                           (double(v[1].y) - v[0].y) * (double(v[2].x) - v[1].x);
      if (!(cross * t.culling < 0)) continue;
    }
    fn(k, v);
  }
}

}  // namespace tq
