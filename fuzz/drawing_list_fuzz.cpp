// Drawing lists from raw bytes: each group of bytes is one Graphics call
// (fills, gradients, line styles, moves, lines, curves, cubics, rectangles,
// rounded rectangles, paths and triangles, with numbers from NaN and
// infinities to small values), then the replay builds edges at a matrix
// and factor the first bytes choose, and a copy of the list is replayed too.
//
// Rules: nothing reads outside the bytes or the list (ASan, UBSan: no
// overflowing conversion), the copy has the original's bounds, and every
// edge and fill made is handed back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_check.h"
#include "render/drawing/drawing_calls.h"
#include "render/drawing/drawing_edges.h"
#include "render/drawing/drawing_mesh.h"
#include "render/shapes/shape_test_host.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : 0; }
  double number() {
    static const double kSpecial[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.5, -0.5, 0};
    const uint8_t b = byte();
    if (b < 8) return kSpecial[b];
    return double(int8_t(byte())) * (1 << (b & 15)) / 4.0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 4 || size > (1 << 16)) return 0;
  Reader r{data, size};
  const int factor = 1 << (r.byte() % 5);
  MATRIX m;
  m.setIdentity(MatrixForm::kFloat);
  const uint8_t kind = r.byte() % 4;
  if (kind == 1) m.setScaleFloat(float(int8_t(r.byte())) / 16, float(int8_t(r.byte())) / 16);
  if (kind == 2) m = {MATRIX::bits(0.14f), MATRIX::bits(0.14f), MATRIX::bits(-0.14f), MATRIX::bits(0.14f), 0, 0, 1};
  if (kind == 3) m = {MATRIX::bits(1e6f), 0, 0, MATRIX::bits(1e-6f), 1 << 29, -(1 << 29), 1};
  const int version = 6 + r.byte() % 10;

  DrawingList d;
  std::vector<double> numbers;
  std::vector<int32_t> codes;
  while (r.n) {
    const uint8_t op = r.byte() % 12;
    switch (op) {
      case 0: appendFill(d, uint32_t(r.byte()) * 0x10101u, r.number()); break;
      case 1: {
        int32_t colors[17], ratios[17];
        double alphas[17];
        const size_t n = r.byte() % 18;
        for (size_t i = 0; i < n; ++i) {
          colors[i] = int32_t(r.byte()) << 16;
          alphas[i] = r.number();
          ratios[i] = r.byte() + (r.byte() & 1);
        }
        double box[6];
        for (double& v : box) v = r.number();
        GradientArguments g;
        g.linear = r.byte() & 1;
        g.colors = colors;
        g.alphas = alphas;
        g.ratios = (r.byte() & 1) ? ratios : nullptr;
        g.count = n;
        g.matrix = box;
        g.spread = r.byte() % 3;
        g.focalPointRatio = r.number();
        appendGradientFill(d, g);
        break;
      }
      case 2:
        appendLineStyle(d, r.number(), 0x204060, r.number(), uint16_t(r.byte() | (r.byte() << 8)) & 0x3f7,
                        r.number());
        break;
      case 3: d.moveTo(twipsOf(r.number()), twipsOf(r.number())); break;
      case 4: d.lineTo(twipsOf(r.number()), twipsOf(r.number())); break;
      case 5: d.curveTo(twipsOf(r.number()), twipsOf(r.number()), twipsOf(r.number()), twipsOf(r.number())); break;
      case 6:
        d.cubicCurveTo(twipsOf(r.number()), twipsOf(r.number()), twipsOf(r.number()), twipsOf(r.number()),
                       twipsOf(r.number()), twipsOf(r.number()));
        break;
      case 7: d.endFill(); break;
      case 8: appendRect(d, r.number(), r.number(), r.number(), r.number()); break;
      case 9:
        appendRoundRectComplex(d, r.number(), r.number(), r.number(), r.number(), r.number(), r.number(),
                               r.number(), r.number());
        break;
      case 10: {
        codes.resize(r.byte() % 16);
        for (int32_t& c : codes) c = int8_t(r.byte());
        numbers.resize(r.byte() % 24);
        for (double& v : numbers) v = r.number();
        // Both rules (from the command count, so older seeds decode as before).
        appendPath(d, codes.data(), codes.size(), numbers.data(), numbers.size(), codes.size() & 1);
        break;
      }
      case 11: {
        numbers.resize(r.byte() % 24);
        for (double& v : numbers) v = r.number();
        std::vector<double> indices(r.byte() % 12);
        for (double& v : indices) v = double(int8_t(r.byte()));
        const bool hasIndices = !indices.empty();
        // Texture values for a bitmap fill, and a culling mode.
        std::vector<double> uvt(r.byte() & 1 ? numbers.size() : 0);
        for (double& v : uvt) v = r.number();
        const int culling = int(r.byte() % 3) - 1;
        if (trianglesValid(numbers.size(), indices.size(), hasIndices, uvt.size(), !uvt.empty()))
          appendTriangles(d, numbers.data(), numbers.size(), indices.data(), indices.size(), hasIndices, uvt.data(),
                          uvt.size(), !uvt.empty(), culling);
        break;
      }
    }
  }
  DrawingList copy;
  copy.copyFrom(d);
  tq::fuzz::check(copy.bounds() == d.bounds() && copy.count() == d.count());

  TestShapeHost host(version);
  host.edgeLimit = 1 << 20;
  MemoryPixelBuffer buffer(&host, 32, 32, 2);
  Rasterizer raster(&host);
  raster.attach(&buffer, nullptr, factor);
  for (const DrawingList* list : {&d, &copy}) {
    RasterEdge* edges = nullptr;
    FillSource* fills = nullptr;
    ShapeBuild b;
    b.edges = &edges;
    b.fills = &fills;
    b.rasterizer = &raster;
    b.minimumWidth = factor;
    ColorTransformRecord ct;
    buildDrawingEdges(host, *list, b, m, ct, factor, version);
    freeEdgeList(host, &edges);
    freeFillSourceChain(&fills);
    // Each set as the GPU mesh of its own arrays: never more triangles
    // than the indices (or vertices) give, whatever they hold.
    gles::MeshFillRecord fill;
    for (uint32_t set = 0; set < list->triangleSetCount(); ++set) {
      auto mesh = createTriangleMesh(*list, set, m, &fill);
      const DrawingTriangles& t = list->triangles(set);
      const size_t most = t.indexed ? t.indexEnd - t.indexStart : (t.vertexEnd - t.vertexStart) / 2;
      tq::fuzz::check(!mesh || mesh->indices().size() <= most);
      const uint32_t kept = keptTriangleCount(*list, set);
      tq::fuzz::check(kept * 3 <= most);
      // With a map a drawn triangle (as the GPU drawer hands them): those
      // triangles alone, a vertex a corner.
      if (kept > 0) {
        const std::vector<gles::MeshTexelMap> maps(kept, gles::MeshTexelMap{0.25, 0.01, -0.02, 0.5, 3.0, -1e12});
        auto mapped = createTriangleMesh(*list, set, m, &fill, maps.data());
        tq::fuzz::check(mapped && mapped->indices().empty() && mapped->vertices().size() == size_t(kept) * 3);
      }
    }
  }
  tq::fuzz::check(host.live() == 0);
  return 0;
}
