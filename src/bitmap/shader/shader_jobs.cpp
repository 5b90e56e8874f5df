#include "bitmap/shader/shader_jobs.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "bitmap/shader/shader_interpreter.h"

namespace tq {

ShaderJobWork::~ShaderJobWork() {
  std::free(result);
  if (program) program->release();
}

void ShaderJobWork::setProgram(ShaderProgram* p) {
  if (p) p->retain();
  if (program) program->release();
  program = p;
}

bool ShaderJobWork::prepareResult(Target t, int32_t w, int32_t h, int32_t bitmapRowBytes) {
  std::free(result);
  result = nullptr;
  target = t;
  width = w;
  height = h;
  channels = t == kBitmapTarget ? 4 : (program ? std::clamp(program->outputChannels(), 1, 4) : 4);
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  const int64_t row = t == kBitmapTarget ? int64_t(bitmapRowBytes) : (int64_t(channels) * w * 4 + 15) / 16 * 16;
  if (row <= 0 || (t == kBitmapTarget && row < int64_t(w) * 4)) return false;
  rowBytes = int32_t(row);
  const size_t bytes = (size_t(h) * size_t(row) + 64 + 15) / 16 * 16;
  // May fail: a huge job is the caller's out-of-memory error, never an abort.
  // Zeroed by calloc, which skips the clearing when the block comes as fresh
  // zero pages (a reused heap block is still cleared here, on the main
  // thread: the serial part of a big job, about 1.6 ms for 1024 x 1024 x 16).
  result = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (result && reinterpret_cast<uintptr_t>(result) % 16) {
    std::free(result);
    result = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));
    if (result) std::fill(result, result + bytes, uint8_t(0));
  }
  return result != nullptr;
}

namespace {

// Rows first..last of the job's result (slot 0 limited to them).
void computeShaderJobRows(ShaderJobWork& job, int32_t first, int32_t last) {
  const int32_t rows = last - first;
  if (rows > 0 && job.program && job.result && job.cancel.load(std::memory_order_acquire) == 0) {
    ShaderInterpreter in(job.program);
    ShaderImageDescriptor& out = in.descriptor(0);
    const int32_t pixelBytes = job.target == ShaderJobWork::kBitmapTarget ? 4 : job.channels * 4;
    out.width = int16_t(job.width);
    out.height = int16_t(rows);  // the slice alone: no write can reach another worker's rows
    out.format = job.target == ShaderJobWork::kBitmapTarget ? (job.rowBytes << 8) | 0x40
                                                            : (job.rowBytes << 8) | (job.channels << 4) | 2;
    out.pixels = job.result + int64_t(first) * job.rowBytes;
    ShaderImageState& st = in.state(0);
    st.flags &= ~uint32_t(ShaderImageState::kAligned);
    st.a = 1;
    st.b = 0;
    st.c = 0;
    st.d = 1;
    st.offsetX = st.offsetY = -0.5f;
    st.setLanes(0.5f, float(first) + 0.5f);
    st.originX = 0;
    st.originY = 0;
    in.setProgressCounter(&job.progress);
    in.setCancelFlag(&job.cancel);
    const int32_t w4 = job.width & ~3;
    if (w4) in.run(w4, rows, 4);
    if (job.width % 4 && job.cancel.load(std::memory_order_acquire) == 0) {
      st.setLanes(float(w4) + 0.5f, float(first) + 0.5f);
      st.originX = w4;
      st.originY = 0;
      (void)pixelBytes;
      // The rows were counted by the first run (a job narrower than four
      // pixels has only this one).
      if (w4) in.setProgressCounter(nullptr);
      in.run(job.width % 4, rows, job.width % 4);
    }
  }
}

}  // namespace

void processShaderJobSlice(ShaderJobWork& job, int k, int count) {
  const int64_t h = job.height;
  const int32_t first = int32_t(k * h / count), last = int32_t((k + 1) * h / count);
  computeShaderJobRows(job, first, last);
  job.rowsDone.fetch_add(last - first, std::memory_order_acq_rel);
  job.done.fetch_or(1u << k, std::memory_order_acq_rel);
}

void runShaderJobShare(ShaderJobWork& job, int k, int count) {
  const int32_t h = job.height;
  const int32_t chunk = std::clamp(h / (std::max(count, 1) * 8), 1, 16);
  for (;;) {
    const int32_t first = job.nextRow.fetch_add(chunk, std::memory_order_relaxed);
    if (first >= h) break;
    const int32_t last = std::min(h, first + chunk);
    computeShaderJobRows(job, first, last);
    job.rowsDone.fetch_add(last - first, std::memory_order_acq_rel);
  }
  job.done.fetch_or(1u << k, std::memory_order_acq_rel);
}

bool ShaderJobWork::allRowsDone() const { return rowsDone.load(std::memory_order_acquire) >= height; }

ShaderJobManager::ShaderJobManager(int workers, ThreadRegistry* registry) : registry_(registry) {
  count_ = std::clamp(workers > 0 ? workers : int(getProcessorCount()), 1, kMaxWorkers);
  allDone_ = count_ == 32 ? ~0u : (1u << count_) - 1;
  for (int i = 0; i < kMaxWorkers; ++i) {
    workers_[i].index = i;
    workers_[i].manager = this;
  }
}

ShaderJobManager::~ShaderJobManager() { stopAll(); }

void ShaderJobManager::enqueue(ShaderJobHandle job) {
  std::lock_guard<std::mutex> g(lock_);
  if (stopped_) {
    // Stopped for good (the threads cannot start again): the job ends
    // cancelled, delivering nothing.
    job->cancel.store(1, std::memory_order_release);
    job->done.store(allDone_, std::memory_order_release);
    job->rowsDone.store(job->height, std::memory_order_release);
    job->progress.store(job->height, std::memory_order_relaxed);
    job->finished.store(1, std::memory_order_release);
    std::free(job->result);
    job->result = nullptr;
    job->hold.reset();
    return;
  }
  std::unique_ptr<Node>* at = &queue_;
  while (*at) at = &(*at)->next;
  *at = std::make_unique<Node>();
  (*at)->job = std::move(job);
  startWorkersLocked();
}

void ShaderJobManager::startWorkersLocked() {
  if (!queue_) return;
  bool anyBusy = false;
  for (int k = 0; k < count_; ++k) {
    Worker& w = workers_[k];
    if (w.busy) {
      anyBusy = true;
      continue;
    }
    if (!w.thread.isRunning()) {
      w.quit.store(0);
      if (!w.thread.start(workerMain, &w, kThreadPriorityNormal, "ShaderJobManager", registry_)) continue;
    }
    w.busy = true;
    anyBusy = true;
    w.wake.signal();
  }
  // No thread could be had: nothing will finish these jobs, so nothing
  // may wait for them.
  if (!anyBusy)
    for (Node* n = queue_.get(); n; n = n->next.get()) n->job->hold.reset();
}

void ShaderJobManager::workerMain(void* data) {
  Worker& w = *static_cast<Worker*>(data);
  ShaderJobManager& m = *w.manager;
  while (!w.thread.isStopRequested()) {
    if (w.quit.load(std::memory_order_acquire)) break;
    w.thread.suspendPoint();
    w.wake.wait(0xFFFFFFFFu);
    if (w.quit.load(std::memory_order_acquire)) break;
    while (ShaderJobHandle job = m.nextJobFor(w)) {
      runShaderJobShare(*job, w.index, m.count_);
      if (job->allRowsDone()) {
        // The main thread may be waiting for this job while this worker
        // goes on to the next one.
        std::lock_guard<std::mutex> g(m.lock_);
        job->hold.reset();
        m.idle_.notify_all();
      }
    }
  }
  std::lock_guard<std::mutex> g(m.lock_);
  w.busy = false;
  m.idle_.notify_all();
}

ShaderJobHandle ShaderJobManager::nextJobFor(Worker& w) {
  std::lock_guard<std::mutex> g(lock_);
  const uint32_t bit = 1u << w.index;
  for (Node* n = queue_.get(); n; n = n->next.get())
    if (!(n->job->done.load(std::memory_order_acquire) & bit)) return n->job;
  w.busy = false;
  idle_.notify_all();
  return nullptr;
}

void ShaderJobManager::finishHeadLocked(const Finished& finished, bool notify, std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<Node> head = std::move(queue_);
  queue_ = std::move(head->next);
  ShaderJobHandle job = std::move(head->job);
  job->hold.reset();
  job->progress.store(job->height, std::memory_order_relaxed);
  job->finished.store(1, std::memory_order_release);
  if (job->cancel.load(std::memory_order_acquire)) {
    std::free(job->result);
    job->result = nullptr;
    return;
  }
  // The delivery runs script (events): without the lock, so it may start
  // further jobs.
  lock.unlock();
  if (finished) finished(*job, notify);
  lock.lock();
  std::free(job->result);
  job->result = nullptr;
}

void ShaderJobManager::service(const Finished& finished) {
  std::unique_lock<std::mutex> g(lock_);
  while (queue_) {
    if (queue_->job->allRowsDone()) {
      finishHeadLocked(finished, true, g);
      continue;
    }
    startWorkersLocked();
    break;
  }
}

void ShaderJobManager::waitForAll(const Finished& finished) {
  std::unique_lock<std::mutex> g(lock_);
  startWorkersLocked();
  while (queue_) {
    if (queue_->job->allRowsDone()) {
      finishHeadLocked(finished, false, g);
      continue;
    }
    // Workers that went idle with work left (a job queued behind their
    // last look) are woken again.
    startWorkersLocked();
    idle_.wait(g);
  }
}

void ShaderJobManager::stopAll() {
  std::unique_lock<std::mutex> g(lock_);
  stopped_ = true;
  // Cancel first: a running slice stops at its next row instead of
  // computing the rest of a possibly huge image.
  for (Node* n = queue_.get(); n; n = n->next.get()) {
    n->job->cancel.store(1, std::memory_order_release);
    n->job->hold.reset();
  }
  queue_.reset();
  g.unlock();
  for (int k = 0; k < kMaxWorkers; ++k) {
    Worker& w = workers_[k];
    if (!w.thread.isRunning()) continue;
    w.quit.store(1, std::memory_order_release);
    w.wake.signal();
    w.thread.requestStopAndWait(2147483647u);
  }
  g.lock();
  for (Worker& w : workers_) w.busy = false;
}

size_t ShaderJobManager::queuedJobs() {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (Node* q = queue_.get(); q; q = q->next.get()) ++n;
  return n;
}

}  // namespace tq
