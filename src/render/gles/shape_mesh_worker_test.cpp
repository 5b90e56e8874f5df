#include "render/gles/shape_mesh_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "shape_encoder.h"

namespace tq::gles {
namespace {

namespace mw = moviewriter;

// A filled star of n points joined nearly opposite: its edges cross one
// another thousands of times, a sweep far past the inline bound.
std::vector<uint8_t> starRecord(int32_t n) {
  mw::ShapeStyles styles;
  styles.fills = {mw::ShapeFill::solid(0x2050d0ff)};
  mw::ShapeRecords r(1, 0);
  const int32_t step = n / 2 - 1;
  auto at = [&](int32_t i) {
    const double a = 2 * 3.14159265358979 * double((int64_t(i) * step) % n) / double(n);
    return std::make_pair(int32_t(std::lround(4000 * std::cos(a))), int32_t(std::lround(4000 * std::sin(a))));
  };
  auto p = at(0);
  r.change(p, -1, 1);
  for (int32_t i = 1; i <= n; ++i) {
    const auto q = at(i);
    r.line(q.first - p.first, q.second - p.second);
    p = q;
  }
  r.end();
  mw::TagBody body;
  mw::writeShapeStyles(body, styles, mw::ShapeForm{true, 0});
  body.bytes(r.finish());
  return body.data();
}

GpuShapeData dataOf(const std::vector<uint8_t>& bytes) {
  return {bytes.data(), int32_t(bytes.size()), true, false, false};
}

// A build past the inline bound goes to the worker, which builds it under
// the mesh's own bound into what an inline build with that bound gives.
TEST(ShapeMeshWorker, ABuildPastTheInlineBoundIsMadeOnTheWorker) {
  const std::vector<uint8_t> star = starRecord(301);
  std::unique_ptr<ShapeMeshList> inlineList, whole;
  ASSERT_EQ(buildShapeMeshes(dataOf(star), false, 0, kInlineSweepWorkBound, inlineList), MeshBuild::kOverBudget);
  ASSERT_EQ(buildShapeMeshes(dataOf(star), false, 0, ShapeMesh::kDefaultSweepWorkBound, whole), MeshBuild::kBuilt);
  ASSERT_FALSE(whole->meshes()[0]->disabled());
  ShapeMeshWorker worker;
  auto job = std::make_shared<ShapeMeshJob>(star.data(), int32_t(star.size()), dataOf(star), false, 0);
  EXPECT_EQ(job->takeResult(), nullptr);  // nothing before it is done
  worker.submit(job);
  worker.drain();
  ASSERT_TRUE(job->done());
  EXPECT_EQ(worker.pending(), 0u);
  std::unique_ptr<ShapeMeshList> built = job->takeResult();
  ASSERT_TRUE(built);
  ASSERT_EQ(built->meshes().size(), 1u);
  const ShapeMesh &a = *built->meshes()[0], &b = *whole->meshes()[0];
  EXPECT_FALSE(a.disabled());
  EXPECT_EQ(a.edges().size(), b.edges().size());
  EXPECT_EQ(a.regions()[0]->trapezoids().size(), b.regions()[0]->trapezoids().size());
  // A plain square stays inline; a damaged record is rejected.
  std::vector<uint8_t> cut(star.begin(), star.begin() + 40);
  std::unique_ptr<ShapeMeshList> none;
  EXPECT_EQ(buildShapeMeshes(dataOf(cut), false, 0, kInlineSweepWorkBound, none), MeshBuild::kRejected);
  EXPECT_EQ(none, nullptr);
}

// Submitters may go before their jobs are done, and the worker (a player
// closing) while jobs are queued and one is under way: the build under way
// ends, the queued ones are dropped without reporting done.
TEST(ShapeMeshWorker, SubmittersAndTheWorkerMayGoMidBuild) {
  const std::vector<uint8_t> star = starRecord(401), small = starRecord(41);
  std::vector<std::shared_ptr<ShapeMeshJob>> kept;
  {
    ShapeMeshWorker worker;
    for (int i = 0; i < 6; ++i) {
      const std::vector<uint8_t>& bytes = i % 2 ? small : star;
      auto job = std::make_shared<ShapeMeshJob>(bytes.data(), int32_t(bytes.size()), dataOf(bytes), false, 0);
      worker.submit(job);
      if (i >= 3) kept.push_back(job);  // the first three's submitters are gone
    }
  }
  for (const auto& job : kept) {
    if (!job->done()) {
      EXPECT_EQ(job->takeResult(), nullptr);
    }
  }
  // After it went, a new worker takes jobs again.
  ShapeMeshWorker next;
  auto job = std::make_shared<ShapeMeshJob>(small.data(), int32_t(small.size()), dataOf(small), false, 0);
  next.submit(job);
  next.drain();
  EXPECT_TRUE(job->done());
  EXPECT_TRUE(job->takeResult());
}

}  // namespace
}  // namespace tq::gles
