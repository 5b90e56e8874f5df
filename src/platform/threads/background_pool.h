#pragma once
// A pool of job threads, one per processor (at most 16). A caller acquires
// idle threads, posts one piece of work to each, does a piece itself and
// waits for the others.

#include <atomic>
#include <cstdint>

#include "platform/port/port.h"
#include "platform/threads/safe_thread.h"

namespace tq {

// Job kinds. The record layout belongs to the job's owner; the layer that
// owns a kind installs its function (the renderer, filters, video
// conversion, compressed-texture decoding, block compression).
enum BackgroundJobKind {
  kJobRasterBand = 1,
  kJobBitmapFilterPiece = 2,
  kJobSurfaceUpdate = 3,
  kJobSurfaceFilterPass = 4,
  kJobNone = 5,  // only reports done
  kJobVideoColorConversion = 6,
  kJobTextureDecodeStep1 = 7,
  kJobTextureDecodeStep2 = 8,
  kJobTextureDecodeStep3 = 9,
  kJobBlockCompression = 10,
};

using BackgroundJobFunction = void (*)(void* record);

// Installs the function of a kind (1 to 10); null uninstalls. A kind without
// a function behaves like kJobNone.
void setBackgroundJobFunction(int kind, BackgroundJobFunction fn);

class BackgroundThread {
 public:
  BackgroundThread();
  // Quits the thread and waits until its body has returned.
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Hands a job to an acquired thread.
  void post(int kind, void* data);
  // Waits (in 100 ms slices) until the job is done or the thread stopped
  // running, then makes the thread available again. Returns whether the
  // thread was still running.
  bool waitDone();

  bool busy() const { return busy_.load(); }
  bool available() const { return available_.load(); }
  bool isRunning() const { return thread_.isRunning(); }

 private:
  friend class BackgroundThreadPool;
  // The destructor's quit and wake without its wait, so a pool's threads all
  // leave at once; then waits (at most `ms`) for the body's last signal of
  // its done event, given on the way out.
  void askToQuit();
  void waitForQuitSignal(uint32_t ms);
  static void threadBody(void* self);

  std::atomic<int> kind_{0};
  std::atomic<void*> data_{nullptr};
  TSafeThread thread_;
  std::atomic<bool> quit_{false};
  TEvent startEvent_;
  TEvent doneEvent_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> available_{true};
};

class BackgroundThreadPool {
 public:
  static constexpr int kMaxThreads = 16;

  // One thread per processor up to 16; fewer than 2 processors disable the
  // pool. The processor count can be given for tests.
  explicit BackgroundThreadPool(unsigned processorCount = getProcessorCount());
  ~BackgroundThreadPool();
  BackgroundThreadPool(const BackgroundThreadPool&) = delete;
  BackgroundThreadPool& operator=(const BackgroundThreadPool&) = delete;

  // Reserves up to `maximum` idle threads into `out` (or only counts them
  // when out is null). Without useAll the last thread is left for the caller.
  int acquireIdleThreads(int maximum, BackgroundThread** out, bool useAll);

  bool disabled() const { return disabled_; }
  int count() const { return count_; }
  BackgroundThread* thread(int i) const { return threads_[i]; }

 private:
  bool disabled_ = false;
  BackgroundThread* threads_[kMaxThreads] = {};
  int count_ = 0;
  // Serialises acquisition.
  SpinLock lock_;
};

}  // namespace tq
