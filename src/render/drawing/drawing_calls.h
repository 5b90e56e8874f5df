// The Graphics calls on a drawing list, with script's units: pixels become
// twips (twipsOf), alpha fractions percentages, and the rectangles, rounded
// rectangles, paths and triangles their segments. The API library's sink
// decodes script values and style names and calls these; each returns
// false where the call must raise "One of the parameters is invalid."
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/drawing/drawing_list.h"

namespace tq {

// A colour of 0xFFFFFFFF is stored as 0xFFFFFF with the no-colour flag.
void appendFill(DrawingList& d, uint32_t color, double alpha);
// thickness NaN: no line; otherwise rounded to whole pixels (ties to even).
// flags: the line flags from the style names; the miter limit counts only
// for miter joints (× 256, truncated).
void appendLineStyle(DrawingList& d, double thickness, uint32_t color, double alpha, uint16_t flags,
                     double miterLimit);
// NaN width or height: false. The far edges are rounded from the sums.
bool appendRect(DrawingList& d, double x, double y, double width, double height);
// ellipseHeight NaN: the ellipse width. NaN width, height or ellipse
// width: false.
bool appendRoundRect(DrawingList& d, double x, double y, double width, double height, double ellipseWidth,
                     double ellipseHeight);
// Radii, clamped to half the sides they share. Any NaN size or radius: false.
bool appendRoundRectComplex(DrawingList& d, double x, double y, double width, double height, double topLeft,
                            double topRight, double bottomLeft, double bottomRight);
// A path of commands (drawing_path_walk.h) over the coordinates, kept as
// it is in the list's path buffer. Empty input draws nothing; an odd data
// length is false. nonZero: the path's fill rule (else even-odd).
// version: the movie's; below 13 cubic commands are skipped without
// taking their data. outOfMemory: set when the list could not grow (it
// keeps what it had).
bool appendPath(DrawingList& d, const int32_t* commands, size_t commandCount, const double* data, size_t dataCount,
                bool nonZero = false, int version = 13, bool* outOfMemory = nullptr);
// A gradient fill from script's stops: colours (ToInt32, RGB), alphas
// (fractions; null: opaque), ratios (null: spread evenly to 255 over the
// stops used); only the first 16 stops count. matrix: a, b, c, d, tx, ty
// in pixels (null: the default box). spread 0 pad, 1 reflect, 2 repeat;
// focalPointRatio counts for radial gradients only. A ratio above 255
// refuses the command (nothing appended).
struct GradientArguments {
  bool linear = true;
  const int32_t* colors = nullptr;
  const double* alphas = nullptr;
  const int32_t* ratios = nullptr;
  size_t count = 0;
  const double* matrix = nullptr;
  int spread = 0;
  bool linearRGB = false;
  double focalPointRatio = 0;
};
// forLines: the current line's paint (lineGradientStyle).
void appendGradientFill(DrawingList& d, const GradientArguments& g, bool forLines = false);

// The length rules of drawTriangles: vertex pairs; indices in threes, or
// without them whole triangles of vertices; texture coordinates two or
// three per vertex.
bool trianglesValid(size_t vertexCount, size_t indexCount, bool hasIndices, size_t uvtCount, bool hasUvt);
// A triangle set of vertex pairs, by indices (hasIndices false:
// consecutive vertices), with texture values (u, v or u, v, t per vertex)
// for a bitmap fill; culling 0 none, 1 "positive", -1 "negative". False
// when the length rules are broken (nothing appended). The replay ends the
// set at an index that is negative or past the vertices. outOfMemory: set
// when the list could not grow (it keeps what it had).
bool appendTriangles(DrawingList& d, const double* vertices, size_t vertexCount, const double* indices,
                     size_t indexCount, bool hasIndices, const double* uvt, size_t uvtCount, bool hasUvt,
                     int culling = 0, bool* outOfMemory = nullptr);

}  // namespace tq
