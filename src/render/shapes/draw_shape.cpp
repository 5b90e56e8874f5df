/*
 * Builds a node's edge and fill lists from a shape or morph definition, or gathers the same
 * outline into the caller's lists. The drawing path first settles whether the lists on the node
 * still serve, drops them if not, and parses only when both are empty. Both paths locate the
 * records, set up a parser and a build record, and hand these to the morph or plain builder by tag
 * code.
 */
#include "render/shapes/draw_shape.h"

#include "render/shapes/edge_builder.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_parser.h"

namespace tq {

bool drawShapeCharacter(ShapeTarget& t, const uint8_t* definition, int32_t length, int tagCode,
                        const MATRIX& matrix, const ColorTransformRecord& colorTransform,
                        Scale9Mapping* scale9, bool geometryOnly, bool maskGeometry,
                        StrokeCentreLines* centreLines) {
  ShapeHost& host = t.host();
  Rasterizer* rasterizer = t.rasterizer();
  // Fills made for no rasterizer (or a gone one) are stale.
  FillSource* first = t.fillList();
  if (first && !first->rasterizer && rasterizer) t.freeRenderCache();
  uint32_t& flags = t.nodeFlags();
  // Lists built with the strokes as centre lines serve only that caller,
  // and the other way round.
  const bool wantLines = centreLines && scale9 && !geometryOnly;
  if ((t.edgeList() || t.fillList()) && bool(flags & kStrokeLinesFlag) != wantLines) t.freeRenderCache();
  // With no edges, the flag just records what this call will build. Geometry-only edges cannot
  // serve a full draw and are dropped, while edges from a full draw do serve a geometry-only call,
  // so the flag then stays clear.
  if (!t.edgeList()) {
    flags = geometryOnly ? (flags | kGeometryOnlyFlag) : (flags & ~kGeometryOnlyFlag);
  } else if (!geometryOnly && (flags & kGeometryOnlyFlag)) {
    t.freeRenderCache();
    flags &= ~kGeometryOnlyFlag;
  }
  // Fills without edges count as built too. This return comes before centreLines is cleared,
  // because the lines kept there belong to the lists being reused.
  if (t.edgeList() || t.fillList()) return false;
  flags = wantLines ? (flags | kStrokeLinesFlag) : (flags & ~kStrokeLinesFlag);
  if (centreLines) centreLines->clear();
  // With a and b both zero, or c and d, the whole shape would collapse onto a line, so nothing is
  // built. This is no error and leaves the abort state alone.
  if (t.definingVersion() >= 8) {
    bool zero = matrix.isFloat() ? ((matrix.fa() == 0 && matrix.fb() == 0) || (matrix.fc() == 0 && matrix.fd() == 0))
                                 : ((matrix.a == 0 && matrix.b == 0) || (matrix.c == 0 && matrix.d == 0));
    if (zero) return false;
  }
  DefinitionLayout layout;
  bool morph = tagCode == 46 || tagCode == 84;
  if (!locateDefinition(definition, length, tagCode, layout)) {
    host.setAbortState(1);
    return false;
  }
  ShapeParser parser(host, t.characters(), t.definingVersion(), definition, length, layout.recordsStart, matrix);
  parser.setTagCode(tagCode);
  parser.colorTransform = colorTransform;
  parser.scale9 = scale9;
  parser.stageFactor = t.hasStage() ? t.stageFactor() : 4;
  parser.prepareFills = !geometryOnly;
  if (!morph) {
    parser.smoothBitmaps = t.parentSmoothsBitmaps();
    if (t.definingVersion() >= 10) parser.nonZeroWinding = layout.flags & 4;
  }
  ShapeBuild build;
  // The builder writes straight to the node's own list heads, so a fault halfway leaves partial
  // lists there until they are freed below.
  build.edges = &t.edgeList();
  build.fills = &t.fillList();
  build.rasterizer = geometryOnly ? nullptr : rasterizer;
  build.strokeOutline = t.hasStage() && t.outlineCapture();
  // Capturing strokes implies outline mode, but stageless capture turns on outline mode alone.
  build.outline = build.strokeOutline || host.stagelessOutlineCapture();
  build.maskMode = t.maskMode();
  build.minimumWidth = t.hasStage() ? t.stageFactor() : 1;
  if (wantLines) build.centreLines = centreLines;
  bool ok = morph ? buildMorphShapeEdges(parser, build, t.ratio())
                  : buildShapeEdges(parser, build, true, maskGeometry);
  if (!ok || parser.hasError()) {
    host.setAbortState(1);
    // The frame goes on without the object: what the records gave before
    // the fault is not drawn (an outline left open fills out to the edge
    // of the clip).
    t.freeRenderCache();
    if (centreLines) centreLines->clear();
  }
  return true;
}

bool collectShapeOutline(ShapeTarget& t, const uint8_t* definition, int32_t length, int tagCode,
                         const MATRIX& matrix, const ColorTransformRecord& colorTransform, RasterEdge** edges,
                         FillSource** fills) {
  DefinitionLayout layout;
  const bool morph = tagCode == 46 || tagCode == 84;
  // This function reports failure by its return value alone and sets no abort state itself.
  if (!locateDefinition(definition, length, tagCode, layout)) return false;
  ShapeParser parser(t.host(), t.characters(), t.definingVersion(), definition, length, layout.recordsStart, matrix);
  parser.setTagCode(tagCode);
  parser.colorTransform = colorTransform;
  // Widths of lines that do not scale come out in twips at the identity.
  parser.stageFactor = 20;
  parser.prepareFills = false;
  if (!morph && t.definingVersion() >= 10) parser.nonZeroWinding = layout.flags & 4;
  ShapeBuild build;
  build.edges = edges;
  build.fills = fills;
  build.outline = build.strokeOutline = true;
  build.minimumWidth = 1;
  const bool ok = morph ? buildMorphShapeEdges(parser, build, t.ratio()) : buildShapeEdges(parser, build, true, false);
  return ok && !parser.hasError();
}

}  // namespace tq
