/*
 * Builds mesh lists from shape definitions under a sweep work bound, on the calling thread or on
 * one worker thread that takes queued jobs in order. The lock guards the queue, the busy count and
 * the stop flag. A job's result is not under it: the job's done flag alone hands the list back.
 */
#include "render/gles/shape_mesh_worker.h"

#include <new>

#include "render/gles/gl_renderer.h"

namespace tq::gles {

namespace {

// The stand-in names no texture and outlives the meshes that point at it.
class UndrawnBitmaps final : public GpuShapeHost {
 public:
  Bitmap bitmapCharacter(uint16_t) override {
    static NamedTexture standIn;
    return {&standIn, true};
  }
};

}  // namespace

GpuShapeHost& standInBitmapHost() {
  static UndrawnBitmaps host;
  return host;
}

MeshBuild buildShapeMeshes(const GpuShapeData& shape, bool lineStyle2, uint8_t wide, int64_t workBound,
                           std::unique_ptr<ShapeMeshList>& out) {
  out.reset();
  try {
    ShapeMeshBuilder builder;
    builder.setSweepWorkBound(workBound);
    GpuShapeReader reader(&standInBitmapHost());
    out = reader.readShape(builder, shape, lineStyle2, wide);
  } catch (const std::bad_alloc&) {
    out.reset();
  }
  if (!out) return MeshBuild::kRejected;
  // A mesh may be disabled for another reason, so only work past the bound asks for a retry; out
  // keeps the list even then.
  for (const auto& m : out->meshes())
    if (m->disabled() && m->sweepWork() > workBound) return MeshBuild::kOverBudget;
  return MeshBuild::kBuilt;
}

ShapeMeshJob::ShapeMeshJob(const uint8_t* bytes, int32_t length, const GpuShapeData& shape, bool lineStyle2,
                           uint8_t wide)
    : bytes_(bytes, bytes + (length > 0 ? length : 0)), shape_(shape), lineStyle2_(lineStyle2), wide_(wide) {
  // The copied shape still points at the caller's bytes, which may go before the build runs.
  shape_.bytes = bytes_.data();
  shape_.length = int32_t(bytes_.size());
}

std::unique_ptr<ShapeMeshList> ShapeMeshJob::takeResult() {
  if (!done()) return nullptr;
  return std::move(result_);
}

ShapeMeshWorker::~ShapeMeshWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  // Joined with the lock released, since run() must take it again to see stop_ and leave.
  if (thread_.joinable()) thread_.join();
}

void ShapeMeshWorker::submit(std::shared_ptr<ShapeMeshJob> job) {
  if (!job) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stop_) return;
    queue_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

size_t ShapeMeshWorker::pending() const {
  std::lock_guard<std::mutex> hold(lock_);
  return queue_.size() + busy_;
}

void ShapeMeshWorker::drain() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [this] { return queue_.empty() && busy_ == 0; });
}

void ShapeMeshWorker::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    std::shared_ptr<ShapeMeshJob> job = std::move(queue_.front());
    queue_.pop_front();
    // Counted before unlocking, or drain() could see an empty queue and return mid-build.
    ++busy_;
    hold.unlock();
    std::unique_ptr<ShapeMeshList> list;
    buildShapeMeshes(job->shape_, job->lineStyle2_, job->wide_, ShapeMesh::kDefaultSweepWorkBound, list);
    job->result_ = std::move(list);
    // Stored after result_, so a submitter that reads true also sees the finished list.
    job->done_.store(true, std::memory_order_release);
    // Dropped while unlocked: if the submitter has gone, this frees the meshes without holding up
    // submit().
    job.reset();
    hold.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_.notify_all();
  }
  busy_ = 0;
  idle_.notify_all();
}

}  // namespace tq::gles
