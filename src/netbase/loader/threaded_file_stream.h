// ThreadedFileLoadStream: the local stream of the platform (file:, app: and
// app-storage: URLs) as the player uses it: it checks and opens the file on
// the player's thread in the local order (the URL first, then opened and the
// length with status 0), reads a file of up to one 64 KB block at once, and
// reads a larger file on a thread of its own, whose blocks reach the loader
// through the player's message queue.
//
// The path is checked as FileLoadStream checks it. At most `maxQueuedBytes`
// of blocks wait in the queue; the reading thread waits for the player
// (bounded waits, ended at once by stop). Stopping the stream (the loader
// closing, player shutdown) ends the thread; the target is released once it
// has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "gc/collector/gc_bases.h"
#include "netbase/loader/file_stream.h"
#include "netbase/loader/url_loader.h"
#include "platform/threads/async_message_target.h"

namespace tq {

class ThreadedFileLoadStream final : public AsyncMessageTarget, public LoadStream {
 public:
  static constexpr size_t kBlockSize = FileLoadStream::kBlockSize;

  ThreadedFileLoadStream(MessageTargetOwner* owner, Collector* collector, FileSystem* files, RuntimeUrlMapper* mapper,
                         size_t maxQueuedBytes = 4 * kBlockSize);
  ~ThreadedFileLoadStream() override;

  bool start(UrlLoader& loader) override;
  void stop() override;
  void stopWork() override;
  // Waits (up to `remainingMs`) for the reading thread to end.
  void waitForWork(int32_t remainingMs, int32_t totalMs) override;
  TargetStream* stream() const override { return const_cast<LoaderStreamAdapter*>(&adapter_); }

  bool readsOnThread() const { return thread_.joinable(); }
  size_t peakQueuedBytes() const { return flow_->peak.load(); }

 private:
  struct Flow {
    std::mutex lock;
    std::condition_variable cv;
    size_t queued = 0;
    std::atomic<size_t> peak{0};
    std::atomic<bool> stopped{false};
  };
  struct Block;
  template <typename Fn>
  struct Event;
  template <typename Fn>
  void post(Fn fn);
  void read();

  FileSystem* files_;
  RuntimeUrlMapper* mapper_;
  size_t maxQueued_;
  LoaderStreamAdapter adapter_;
  std::shared_ptr<Flow> flow_;
  std::unique_ptr<PlatformFile> file_;
  std::atomic<bool> reading_{false};
  std::thread thread_;
};

}  // namespace tq
