// ShapeMesh: the GPU form of one style group of a vector shape, and the
// ShapeMeshBuilder that a shape's drawing calls (styles, move, line,
// curve) fill it through.
//
// Coordinates are integer twips in the shape's own space. Every edge is
// stored x-monotone and y-monotone with its left end first (x0 < x1, or
// x0 == x1 and y0 <= y1): curves whose control point leaves their end
// points' x or y range are split at the extremum, where the two halves
// meet at the integer split point; a curve whose control point lies on its
// chord is stored straight. Each kept edge is listed in the fill regions
// on its two sides (not at all when both sides are the same region: it
// cancels out) and in its line's stroke set. The builder records the
// joins strokes need at every corner of a stroked path and at the closing
// point of a closed one, and marks the open ends that get caps.
//
// Flattening turns the edges into the float vertex array the renderer
// draws: a curve is subdivided (at most 256 points) until its midpoints
// lie within the tolerance (a squared distance in twips) of the chords;
// stroked edges are flattened with the normal of the local direction on
// each point and then again with the normals negated, the two sides a
// vertex shader pushes apart by half the line's width. Edge indices are
// 16 bits, so a mesh past 65,535 edges is refused (disabled for good)
// rather than wrapping them. Vertex indices are kept in 32 bits and go to
// GL in 16 where the vertex array allows; a mesh past 65,535 vertices
// draws only where the renderer takes 32-bit indices (its vertex limit,
// set by the draw), and is refused past that limit.
//
// Strokes: each flattened piece is a quadrilateral between the two sides;
// round caps and joins are fans of normals at their point (a join's wedge
// between the two outer normals, rounded where the line is wide enough
// for it to show; a path that turns back on itself gets a round cap
// there), and square caps and miter tips are built per draw in device
// space, where their reach is known.
//
// Fills: when the mesh is finished a plane sweep in x cuts each region by
// its rule into trapezoid slabs between consecutive integer x positions
// (shape_mesh_fill.cpp), chained where one continues another; flattening
// gives each chain's two ends their vertices, and each chain is then an
// x-monotone polygon, triangulated.
//
// The GPU shape reader (gpu_shape_reader.h) drives the builder; the draws
// are shape_mesh_draw.h's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/gles/fill_styles.h"

namespace tq::gles {

// A vertex index of a mesh's triangles and lines.
using MeshIndex = uint32_t;

struct MeshPoint {
  int32_t x = 0, y = 0;
  bool operator==(const MeshPoint&) const = default;
};

struct MeshEdge {
  enum : uint16_t {
    kStraight = 0x01,
    kStroked = 0x02,
    kReversed = 0x04,   // (x0, y0) is the end in drawing order
    kOpenStart = 0x08,  // the drawing-order start begins an open path: a start cap
    kOpenEnd = 0x10,    // the drawing-order end ends an open path: an end cap
    kNegative = 0x20,   // counts -1 for the non-zero rule
  };
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, cx = 0, cy = 0;
  uint16_t flags = 0;
  uint16_t pointCount = 0;  // flattened points (per side when stroked)
  int32_t firstPoint = 0;   // into the vertex array
};

// A segment in drawing order: straight ones (flag kStraight) ignore the
// control point.
struct MeshSegment {
  MeshPoint start, end, control;
  uint16_t flags = 0;
};

class ShapeMesh;
class GLBuffer;
struct StrokePaint;

// A slab of a fill region between two consecutive integer x positions of
// the sweep, bounded above by its first edge and below by its second;
// slabs that continue one another are chained (prev, next: -1 at a chain's
// ends). Its corners are left-first, right-first, right-second,
// left-second.
struct SweepTrapezoid {
  int32_t xLeft = 0, yFirstLeft = 0, xRight = 0, yFirstRight = 0;
  int32_t ySecondRight = 0, ySecondLeft = 0;
  int32_t prev = -1, next = -1;
  int32_t firstEdge = 0, secondEdge = 0;
  // The first vertex flattening made for it: the left pair at a chain's
  // start, then the right pair at its end (second edge's point first).
  int32_t firstVertex = -1;
};

class FillRegion {
 public:
  FillRegion(int32_t styleIndex, bool evenOdd);
  ~FillRegion();
  int32_t styleIndex() const { return styleIndex_; }
  bool evenOdd() const { return evenOdd_; }
  // Emptied by the sweep, which needs them no more.
  const std::vector<uint16_t>& edgeIndices() const { return edgeIndices_; }
  const std::vector<SweepTrapezoid>& trapezoids() const { return trapezoids_; }
  // Three vertex indices a triangle, after a flattening.
  const std::vector<MeshIndex>& triangleIndices() const { return triangleIndices_; }
  // The triangle indices' GPU copy (made by the draw; null until then).
  GLBuffer* indexBuffer() const { return indexBuffer_.get(); }
  std::unique_ptr<GLBuffer>& indexBufferSlot() { return indexBuffer_; }

 private:
  friend class ShapeMesh;
  // False when the region could not be cut whole (work past `budget`,
  // counted into `work`, or arrays that cannot grow): its trapezoids are
  // then dropped.
  bool sweep(const ShapeMesh& mesh, int64_t& work, int64_t budget);
  bool triangulate(const ShapeMesh& mesh);

  int32_t styleIndex_;
  bool evenOdd_;
  std::vector<uint16_t> edgeIndices_;
  std::vector<SweepTrapezoid> trapezoids_;
  std::vector<MeshIndex> triangleIndices_;
  std::unique_ptr<GLBuffer> indexBuffer_;
};

// Joins are point before, corner, point after.
struct MeshJoin {
  MeshPoint before, corner, after;
};

class StrokeSet {
 public:
  explicit StrokeSet(int32_t lineIndex);
  int32_t lineIndex() const { return lineIndex_; }
  const std::vector<uint16_t>& edgeIndices() const { return edgeIndices_; }
  const std::vector<MeshJoin>& joins() const { return joins_; }
  void addJoin(const MeshJoin& j) { joins_.push_back(j); }
  // Two vertex indices a line piece.
  const std::vector<MeshIndex>& hairlineIndices() const { return hairlineIndices_; }
  // Three a triangle: the two sides' quadrilaterals, round caps and joins.
  const std::vector<MeshIndex>& thickIndices() const { return thickIndices_; }
  // The thick indices' GPU copy (made by the draw; null until then).
  GLBuffer* thickBuffer() const { return thickBuffer_.get(); }
  std::unique_ptr<GLBuffer>& thickBufferSlot() { return thickBuffer_; }
  StrokeSet(const StrokeSet&) = delete;
  StrokeSet& operator=(const StrokeSet&) = delete;
  ~StrokeSet();

 private:
  friend class ShapeMesh;
  friend class ShapeMeshBuilder;
  int32_t lineIndex_;
  std::vector<uint16_t> edgeIndices_;
  std::vector<MeshJoin> joins_;
  std::vector<MeshIndex> hairlineIndices_, thickIndices_;
  std::unique_ptr<GLBuffer> thickBuffer_;
};

// A thick line's square caps and miter joins, built for one draw in the
// draw's own device space (their reach depends on the matrix): vertices
// with normals (zero where the place is final) and triangles.
struct StrokeDeviceParts {
  std::vector<float> positions, normals;
  std::vector<MeshIndex> indices;
  bool empty() const { return indices.empty(); }
};

class ShapeMesh {
 public:
  static constexpr int32_t kMaxEdges = 65535;
  // The vertices 16-bit indices reach, and the most a mesh may have with
  // 32-bit ones (16 MB of positions, as much again of normals).
  static constexpr int32_t kMaxVertices = 65535;
  static constexpr int32_t kMaxVertices32 = 1 << 21;
  // The vertex limit of the next flattening (kMaxVertices until the draw
  // says its renderer takes 32-bit indices); a flattening past it disables
  // the mesh.
  void setVertexLimit(int32_t limit) { vertexLimit_ = std::clamp(limit, 0, kMaxVertices32); }
  int32_t vertexLimit() const { return vertexLimit_; }

  ShapeMesh();
  ~ShapeMesh();
  ShapeMesh(const ShapeMesh&) = delete;
  ShapeMesh& operator=(const ShapeMesh&) = delete;

  void begin(int32_t fillCount, int32_t lineCount);
  // The first region of the style (the first request decides the rule).
  FillRegion* regionFor(int32_t styleIndex, bool evenOdd);
  StrokeSet* strokeSetFor(int32_t lineIndex);
  // Adds a segment in drawing order with the regions on its two sides and
  // its stroke set (any may be null). wide: the shape's bounds pass
  // +-32,767 twips (differences are taken in 64 bits either way). False
  // when the mesh is full (it is then disabled).
  bool addEdge(const MeshSegment& segment, FillRegion* region0, FillRegion* region1, StrokeSet* strokes,
               uint8_t wide = 0);
  // Cuts every region into trapezoids by its fill rule (crossings, overlaps
  // and both rules resolved here); once, when the mesh is finished. A
  // region that cannot be cut whole (its arrays cannot grow, or the sweep
  // passes the mesh's work bound) disables the mesh: a shape is drawn
  // whole by another path, never half filled.
  void tessellateRegions();
  // The sweep's cost is its slabs times the edges crossing each: a shape
  // of many overlapping edges could take seconds. Past this many steps
  // (slabs, edges visited and crossings tested, all regions together) the
  // mesh is refused.
  static constexpr int64_t kDefaultSweepWorkBound = 20'000'000;
  void setSweepWorkBound(int64_t steps) { sweepWorkBound_ = steps; }
  int64_t sweepWork() const { return sweepWork_; }

  // The flattening tolerance for a matrix from the shape to raster units
  // (unitsPerPixel a pixel): the squared distance of a sixteenth of a
  // device pixel in the shape's own units, as a key in 1/256 of a square
  // twip (so a large scale still refines it), at most 2^24, at least the
  // mesh's smallest tolerance.
  static constexpr double kToleranceKeyScale = 256.0;
  int32_t toleranceKey(float a, float b, float c, float d, int32_t unitsPerPixel) const;
  static float toleranceOfKey(int32_t key) { return float(double(key) / kToleranceKeyScale); }
  // Readies the vertex array and the regions' triangles for a draw with
  // the key: flattened again when the key passes four times (or a quarter
  // of) the one the array was built with, that is when the scale changed
  // by more than a factor of two. rebuilt: it was. False, and the mesh
  // disabled, when it cannot be drawn so (past its vertex limit, arrays that
  // cannot grow).
  bool prepareDraw(int32_t key, bool& rebuilt);
  int32_t builtToleranceKey() const { return toleranceKey_; }
  // The region's triangles over the vertex array of the last flattening.
  bool triangulate(FillRegion& region) { return region.triangulate(*this); }
  void compact();

  // Rebuilds the vertex array for a tolerance (a squared distance in
  // twips). False, and the mesh disabled, when it would pass its vertex
  // limit.
  bool flatten(float tolerance);

  // Builds a stroke set's index list for a hairline or a thick line (the
  // other list is left as it is); rebuilt: the vertex array was flattened
  // again, so both lists are emptied first. A thick line's round caps and
  // its joins' wedges and round fans add vertices to the vertex array,
  // rounded only as deep as the tolerance (squared, twips) asks. False,
  // and the mesh disabled, past its vertex limit.
  bool buildStrokeIndices(StrokeSet& set, const StrokeStyle& style, bool rebuilt, bool hairline, float tolerance);
  // The square caps and miter joins of a thick line drawn with the paint
  // (its matrix from the shape's twips to raster units, width and scale
  // flags): miters cut flat at the style's limit times half the width.
  StrokeDeviceParts buildDeviceStrokeParts(const StrokeSet& set, const StrokeStyle& style, const StrokePaint& paint,
                                           int32_t unitsPerPixel) const;
  // A line at most two pixels wide draws as GL lines.
  static bool isHairline(const StrokePaint& paint, int32_t unitsPerPixel);

  void setFillStyle(int32_t index, std::shared_ptr<FillStyle> style);
  void setLineStyle(int32_t index, std::shared_ptr<StrokeStyle> style);
  FillStyle* fillStyle(int32_t index) const;
  StrokeStyle* lineStyle(int32_t index) const;

  // Bytes held: the record and its arrays' capacities.
  uint64_t memorySize() const;
  bool isEmpty() const { return edges_.empty(); }
  // A mesh whose flattening or building failed draws nothing.
  bool disabled() const { return minTolerance_ < 1; }
  const std::vector<MeshEdge>& edges() const { return edges_; }
  const std::vector<std::unique_ptr<FillRegion>>& regions() const { return regions_; }
  // By line style index; null where a style has no edges.
  const std::vector<std::unique_ptr<StrokeSet>>& strokeSets() const { return strokeSets_; }
  bool hasStrokeSets() const;
  const std::vector<float>& positions() const { return positions_; }
  const std::vector<float>& normals() const { return normals_; }

  // GPU copies. The vertex array goes into a buffer the draw makes, each
  // region's indices into the region's, uploaded again only after the
  // vertex array was rebuilt (buffersCurrent false) or a buffer lost its
  // name with the context. A mesh drawn from client memory keeps none
  // (morph meshes: one mesh a ratio, drawn once or twice).
  void useClientArrays();
  bool clientArrays() const { return clientArrays_; }
  GLBuffer* positionBuffer() const { return positionBuffer_.get(); }
  std::unique_ptr<GLBuffer>& positionBufferSlot() { return positionBuffer_; }
  // The normals beside the positions, for the lines (made only for a mesh
  // with stroke sets).
  GLBuffer* normalBuffer() const { return normalBuffer_.get(); }
  std::unique_ptr<GLBuffer>& normalBufferSlot() { return normalBuffer_; }
  bool buffersCurrent() const { return buffersCurrent_; }
  void setBuffersCurrent(bool current) { buffersCurrent_ = current; }

 private:
  friend class ShapeMeshBuilder;
  bool keepEdge(MeshEdge e, FillRegion* region0, FillRegion* region1, StrokeSet* strokes);
  bool addOriented(MeshEdge e, FillRegion* region0, FillRegion* region1, StrokeSet* strokes);
  // The trapezoid chains' end vertices, ahead of the edges' points.
  bool appendTrapezoidVertices();
  class FanBuilder;

  // Shared: a morph shape's recorder keeps its styles across the meshes
  // it builds, one a ratio.
  std::vector<std::shared_ptr<FillStyle>> fillStyles_;
  std::vector<std::shared_ptr<StrokeStyle>> lineStyles_;
  std::vector<MeshEdge> edges_;
  std::vector<std::unique_ptr<FillRegion>> regions_;
  std::vector<std::unique_ptr<StrokeSet>> strokeSets_;
  std::vector<float> positions_, normals_;  // x, y pairs
  std::unique_ptr<GLBuffer> positionBuffer_, normalBuffer_;
  bool clientArrays_ = false, buffersCurrent_ = false;
  int32_t toleranceKey_ = -1;
  int32_t minTolerance_ = 1;
  int32_t vertexLimit_ = kMaxVertices;
  int64_t sweepWorkBound_ = kDefaultSweepWorkBound;
  int64_t sweepWork_ = 0;
};

// The receiver of a shape's drawing calls, building one mesh between
// begin and end.
class ShapeMeshBuilder {
 public:
  ShapeMeshBuilder() = default;
  ShapeMeshBuilder(const ShapeMeshBuilder&) = delete;
  ShapeMeshBuilder& operator=(const ShapeMeshBuilder&) = delete;

  void begin(int32_t fillCount, int32_t lineCount);
  // The finished mesh (the builder keeps none).
  std::unique_ptr<ShapeMesh> end();
  void setFill0(int32_t id, bool evenOdd);
  void setFill1(int32_t id, bool evenOdd);
  void setLineStyle(int32_t id);
  void moveTo(int32_t x, int32_t y);
  void lineTo(int32_t x, int32_t y);
  void curveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
  void setEdgeByte(uint8_t wide) { edgeByte_ = wide; }
  // The sweep bound of the meshes it builds (ShapeMesh::setSweepWorkBound).
  void setSweepWorkBound(int64_t steps) { sweepWorkBound_ = steps; }
  // Every fill id becomes 1 and line styles are ignored (glyph outlines).
  void setSingleFill(uint8_t on) { singleFill_ = on; }
  // With override set, single fills take this fill rule.
  void setSingleFillFlag(uint8_t override, uint8_t value) {
    overrideFlag_ = override;
    overrideValue_ = value;
  }

 private:
  void setFill(int32_t id, bool evenOdd, int32_t& storedId, FillRegion*& region);
  MeshSegment pending() const;
  void emit(uint16_t flags);
  void flush();
  void emitPending();
  void addJoin(MeshPoint after);

  std::unique_ptr<ShapeMesh> mesh_;
  int32_t fill0_ = 0, fill1_ = 0, line_ = 0;
  FillRegion* region0_ = nullptr;
  FillRegion* region1_ = nullptr;
  StrokeSet* strokes_ = nullptr;
  MeshPoint current_, curveStart_, startOrControl_, subpathStart_, firstSegmentEnd_;
  bool isLine_ = false, noSegment_ = true;
  uint8_t singleFill_ = 0, overrideFlag_ = 0, overrideValue_ = 1, edgeByte_ = 0;
  uint16_t flags_ = MeshEdge::kOpenStart;
  int64_t sweepWorkBound_ = ShapeMesh::kDefaultSweepWorkBound;
  // The mesh's edge count when the subpath's first segment was added:
  // closing it takes the start cap off that segment's edges only.
  size_t subpathFirstEdge_ = 0;
};

}  // namespace tq::gles
