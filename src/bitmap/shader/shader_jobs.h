// Shader jobs: a shader program run over a whole result image in the
// background, split by rows among up to 16 workers (threads named
// "ShaderJobManager"), each running its own ShaderInterpreter on its slice.
//
// Workers never touch collected memory: a job's work item is a plain record
// (program, sizes, result buffer, done and progress counters, cancel byte).
// The script object that owns a work item keeps its targets and delivers
// the result on the main thread when the manager reports the job finished.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "bitmap/shader/shader_program.h"
#include "platform/threads/safe_thread.h"

namespace tq {

struct ShaderJobWork {
  enum Target : uint8_t { kNoTarget = 0, kBitmapTarget = 1, kBytesTarget = 2, kNumbersTarget = 3 };
  static constexpr int32_t kMaxSide = 8191;

  ShaderJobWork() = default;
  ShaderJobWork(const ShaderJobWork&) = delete;
  ShaderJobWork& operator=(const ShaderJobWork&) = delete;
  ~ShaderJobWork();

  // Takes a reference to the program (null: the job computes nothing).
  void setProgram(ShaderProgram* p);
  // The result of a bitmap target: its size and row bytes, 4 bytes a pixel.
  // Of a byte array or number vector: channels (the program's output
  // channels) floats a pixel, rows padded to 16 bytes. False (nothing
  // allocated) when a side is outside 1..8191, the row bytes are not
  // positive or the buffer cannot be had: the caller's out-of-memory error.
  bool prepareResult(Target target, int32_t width, int32_t height, int32_t bitmapRowBytes = 0);

  ShaderProgram* program = nullptr;
  Target target = kNoTarget;
  int32_t width = 0, height = 0, rowBytes = 0, channels = 4;
  // height x rowBytes + 64 bytes at 16-byte alignment.
  uint8_t* result = nullptr;
  // Whether every row has been computed (or skipped: cancelled, no program)
  // and no worker writes the result any more.
  bool allRowsDone() const;

  std::atomic<uint32_t> done{0};      // one bit per worker that finished its share
  std::atomic<int32_t> nextRow{0};    // the next row a manager's worker claims
  std::atomic<int32_t> rowsDone{0};   // rows whose worker has finished them
  std::atomic<int32_t> progress{0};   // rows computed
  std::atomic<uint8_t> cancel{0};     // written by the main thread, read before each row
  std::atomic<uint8_t> finished{0};
  // Whatever the queuer wants held while the job computes (a headless
  // run's virtual clock): let go under the manager's lock once every row is
  // done, or when the job leaves the queue or can never run.
  std::shared_ptr<void> hold;
};
using ShaderJobHandle = std::shared_ptr<ShaderJobWork>;

// Worker k of count computes rows (k x H) / count to ((k + 1) x H) / count
// of the job's result.
void processShaderJobSlice(ShaderJobWork& job, int k, int count);
// What the manager's worker k of count does with a job: claims chunks of
// rows until none are left, then sets its bit in done. A fixed band per
// worker would make every job wait for its slowest worker (one woken late or
// sharing its core); this way the others take its rows, and the job is
// finished when all rows are, whoever computed them.
void runShaderJobShare(ShaderJobWork& job, int k, int count);

class ShaderJobManager {
 public:
  static constexpr int kMaxWorkers = 16;
  // Called on the main thread for each job leaving the queue finished and
  // not cancelled; notify is false for the jobs waitForAll finishes.
  using Finished = std::function<void(ShaderJobWork& job, bool notify)>;

  explicit ShaderJobManager(int workers = 0, ThreadRegistry* registry = nullptr);
  ~ShaderJobManager();
  ShaderJobManager(const ShaderJobManager&) = delete;
  ShaderJobManager& operator=(const ShaderJobManager&) = delete;

  int workerCount() const { return count_; }
  void enqueue(ShaderJobHandle job);
  // Once per frame: finishes the jobs at the head of the queue whose rows
  // are all done, and wakes idle workers for the rest.
  void service(const Finished& finished);
  // Every queued job finished before returning (no notification).
  void waitForAll(const Finished& finished);
  // Cancels every queued job (the running one included: workers stop at
  // their next row), drops the queue and ends the threads for good: a job
  // enqueued later ends cancelled at once.
  void stopAll();
  size_t queuedJobs();

 private:
  struct Worker {
    std::atomic<uint8_t> quit{0};
    bool busy = false;  // under the manager's lock
    int index = 0;
    TSafeThread thread{0};
    TEvent wake;
    ShaderJobManager* manager = nullptr;
  };
  static void workerMain(void* data);
  ShaderJobHandle nextJobFor(Worker& w);
  void startWorkersLocked();
  void finishHeadLocked(const Finished& finished, bool notify, std::unique_lock<std::mutex>& lock);

  std::mutex lock_;
  std::condition_variable idle_;
  struct Node {
    ShaderJobHandle job;
    std::unique_ptr<Node> next;
  };
  std::unique_ptr<Node> queue_;
  Worker workers_[kMaxWorkers];
  int count_ = 1;
  uint32_t allDone_ = 1;
  ThreadRegistry* registry_ = nullptr;
  bool stopped_ = false;
};

}  // namespace tq
