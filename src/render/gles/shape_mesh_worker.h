// Shape mesh builds off the player's thread. A mesh is built once a
// character, but a shape of many crossing edges can take far longer than a
// frame to sweep (a 1,000-record self-crossing walk took 46.6 ms), so a
// build first runs on the calling thread under a small work bound
// (kInlineSweepWorkBound, about 2 ms here); a shape past it is handed,
// with a copy of its definition, to the renderer's worker, which builds it
// under the mesh's full bound while the caller draws the shape another way
// (its edge lists). Only the CPU side runs there: the meshes hold no GL
// objects, and are drawn on the GL thread once the job is done.
//
// A job is shared by its submitter and the worker: a submitter that goes
// (a character freed) leaves the worker to finish or drop it; a worker that
// goes (the renderer, a player closing) finishes the build under way and
// drops the queued ones, which then never report done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/gles/gpu_shape_reader.h"

namespace tq::gles {

// The sweep steps a build may take on the calling thread.
inline constexpr int64_t kInlineSweepWorkBound = 50'000;

enum class MeshBuild {
  kBuilt,       // the list (its meshes may still be refused for good)
  kRejected,    // the reader rejected the definition: no list
  kOverBudget,  // a mesh passed the work bound given: build it with a larger one
};

// A shape definition's records (style arrays on) read into meshes, under
// the work bound. Arrays that cannot grow reject it. Bitmap fills are kept
// as bitmap fills numbered by their place in the definition
// (BitmapFillStyle::styleOrdinal); their paints come at each draw from
// whoever places the shape (MeshBitmapPaints), never from the build, which
// may run on the worker and whose meshes may outlive any bitmap.
// The bitmap host of those builds: every id a stand-in source naming no
// texture (stateless; it outlives the meshes that point at it).
GpuShapeHost& standInBitmapHost();

MeshBuild buildShapeMeshes(const GpuShapeData& shape, bool lineStyle2, uint8_t wide, int64_t workBound,
                           std::unique_ptr<ShapeMeshList>& out);

class ShapeMeshJob {
 public:
  ShapeMeshJob(const uint8_t* bytes, int32_t length, const GpuShapeData& shape, bool lineStyle2, uint8_t wide);
  // Set by the worker once the result is written; the result is then the
  // submitter's to take.
  bool done() const { return done_.load(std::memory_order_acquire); }
  std::unique_ptr<ShapeMeshList> takeResult();

 private:
  friend class ShapeMeshWorker;
  std::vector<uint8_t> bytes_;
  GpuShapeData shape_;
  bool lineStyle2_;
  uint8_t wide_;
  std::unique_ptr<ShapeMeshList> result_;
  std::atomic<bool> done_{false};
};

class ShapeMeshWorker {
 public:
  ShapeMeshWorker() = default;
  // Finishes the build under way; queued jobs are dropped.
  ~ShapeMeshWorker();
  ShapeMeshWorker(const ShapeMeshWorker&) = delete;
  ShapeMeshWorker& operator=(const ShapeMeshWorker&) = delete;

  // Queues the job (the thread starts with the first).
  void submit(std::shared_ptr<ShapeMeshJob> job);
  // Jobs queued or under way.
  size_t pending() const;
  // Waits until no job is queued or under way (tests, teardown).
  void drain();

 private:
  void run();

  mutable std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<std::shared_ptr<ShapeMeshJob>> queue_;
  size_t busy_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tq::gles
