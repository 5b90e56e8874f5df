// The shape reader over raw bytes: style arrays and records under the shape
// and morph tag codes, with the edge and stroke builders behind them, random
// matrices, factors, ratios, outline capture (its edges rebuilt into
// drawing commands) and scale-9 mapping. Eight control bytes come first;
// the rest is the definition's records.
//
// Rules: nothing reads outside the bytes (ASan), the edge pool is never
// asked for more than the bytes can account for, and every edge and fill
// made is handed back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "render/drawing/drawing_rebuild.h"
#include "render/shapes/edge_builder.h"
#include "render/shapes/scale9_mapping.h"
#include "render/shapes/shape_test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 8 || size > (1 << 20)) return 0;
  static const int kTags[] = {2, 22, 32, 83, 46, 84};
  int tag = kTags[data[0] % 6];
  int version = 6 + data[1] % 10;
  int factor = 1 << (data[2] % 5);
  int32_t ratio = int32_t(data[3]) << 9;  // 0 .. 0x1fe00: beyond the end shape too
  MATRIX m;
  int kind = data[4] % 4;
  if (kind == 1) m = {int32_t(int8_t(data[5])) << 12, 0, 0, int32_t(int8_t(data[6])) << 12, 1000, -1000, 0};
  if (kind == 2) m = {0xb505 * factor, 0xb505 * factor, -0xb505 * factor, 0xb505 * factor, 0, 0, 0};
  if (kind == 3) m = {int32_t(data[5]) << 16, int32_t(int8_t(data[6])) << 10, 0, 0x10000, 1 << 29, 1 << 29, 0};
  bool outline = data[7] & 1, mask = data[7] & 2, useScale9 = data[7] & 4, noStrokes = data[7] & 8;
  const uint8_t* body = data + 8;
  int32_t length = int32_t(size - 8);
  std::vector<uint8_t> copy(body, body + length);  // exact bounds for ASan

  TestShapeHost host(version);
  // Edges are bounded per record (16 nested splits, a few dozen stroke
  // pieces); a pool limit keeps a pathological run's memory bounded too.
  host.edgeLimit = 1 << 20;
  FillSource* fills = nullptr;
  RasterEdge* edges = nullptr;
  Scale9Mapping s9;
  s9.init(m, MatrixForm::kFixed);
  bool mapped = useScale9 && s9.build(MATRIX{}, SRECT{0, 2000, 0, 2000}, SRECT{400, 1600, 400, 1600},
                                      MatrixForm::kFixed);
  {
    ShapeParser p(host, nullptr, version, copy.data(), length, 0, m);
    p.setTagCode(tag);
    p.stageFactor = factor;
    p.nonZeroWinding = data[7] & 16;
    if (mapped) p.scale9 = &s9;
    ShapeBuild b;
    b.edges = &edges;
    b.fills = &fills;
    b.outline = outline;
    b.strokeOutline = outline;
    b.maskMode = mask;
    b.minimumWidth = factor;
    if (tag == 46 || tag == 84)
      buildMorphShapeEdges(p, b, ratio);
    else
      buildShapeEdges(p, b, true, noStrokes);
  }
  if (outline) {
    // Reading the outline back: every edge's fill sides go into its run's
    // chains, each chain starting with a move, every command with its
    // points inside the run.
    RebuiltPaths rebuilt;
    rebuildPaths(edges, rebuilt);
    size_t sides = 0, segments = 0;
    for (const RasterEdge* e = edges; e; e = e->next) sides += (e->fill0 != nullptr) + (e->fill1 != nullptr);
    for (const RebuiltRun& run : rebuilt.runs) {
      tq::fuzz::check(run.commandStart < run.commandEnd && run.commandEnd <= rebuilt.commands.size());
      tq::fuzz::check(rebuilt.commands[run.commandStart] == RebuiltPaths::kMove);
      uint32_t points = run.pointStart;
      for (uint32_t i = run.commandStart; i < run.commandEnd; ++i) {
        points += rebuilt.commands[i] == RebuiltPaths::kCurve ? 2 : 1;
        segments += rebuilt.commands[i] != RebuiltPaths::kMove;
      }
      tq::fuzz::check(points == run.pointEnd && run.pointEnd <= rebuilt.points.size());
    }
    tq::fuzz::check(segments == sides);
  }
  freeEdgeList(host, &edges);
  freeFillSourceChain(&fills);
  tq::fuzz::check(host.live() == 0);
  return 0;
}
