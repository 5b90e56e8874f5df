// The asynchronous file stream behind FileStream.openAsync: a thread of its
// own ("Async File Stream") opens the file, reads ahead into memory while
// the buffer holds less than the read-ahead (pieces of at most 8,192
// bytes) and writes the queued blocks (pieces of at most 65,536 bytes).
// The main thread reads only what has arrived and learns of progress
// through a service call the stream asks its owner to make; the service
// delivers "ioError", "progress", "outputProgress", "complete" and
// "close" in that order. The thread runs at most three pieces ahead of an
// unconsumed notification.
//
// Queued writes are always written: an owner that lets go (a re-open, a
// finalised FileStream) or a shutdown only stops the events. The stream is
// shared with its thread (std::shared_ptr), so it lives until both are done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "standin/host/host_clock.h"

namespace tq {

class AsyncFileStream;

class AsyncFileStreamOwner {
 public:
  virtual ~AsyncFileStreamOwner() = default;
  // Any thread: call stream->service() on the main thread soon. Asked at
  // most once until the service has run.
  virtual void postService(std::shared_ptr<AsyncFileStream> stream) = 0;
  // Main thread, from service().
  virtual void streamIoError(int32_t error) = 0;
  virtual void streamProgress(uint64_t loaded, uint64_t total) = 0;
  virtual void streamOutputProgress(uint64_t pending, uint64_t total) = 0;
  virtual void streamComplete() = 0;
  virtual void streamClosed() = 0;
};

class AsyncFileStream : public std::enable_shared_from_this<AsyncFileStream> {
 public:
  static constexpr size_t kReadPiece = 8192;
  static constexpr size_t kWritePiece = 65536;
  static constexpr uint64_t kUnlimited = ~uint64_t(0);

  // Open flags as for SyncFileStream; with a folder the file must lie
  // inside it by real path.
  static std::shared_ptr<AsyncFileStream> create(AsyncFileStreamOwner* owner, std::string path, uint32_t flags,
                                                 std::string folder = std::string());
  ~AsyncFileStream();
  AsyncFileStream(const AsyncFileStream&) = delete;
  AsyncFileStream& operator=(const AsyncFileStream&) = delete;

  // Starts the thread; false (and 3005 reported by the next service) when
  // it cannot run.
  bool start(uint64_t readAhead = kUnlimited);

  // Main thread: the stream interface. Results as SyncFileStream's.
  uint32_t bytesAvailable();
  int32_t readBytes(void* buffer, size_t count);
  int32_t writeBytes(const void* buffer, size_t count);
  uint64_t position();
  int32_t setPosition(uint64_t position);
  void truncate();
  void setReadAhead(uint64_t readAhead);
  // Ends the stream once the queued writes are written ("close" follows).
  void close();
  // The owner lets go: no more events; queued writes are still written.
  void detachOwner();
  // The owner's service call.
  void service();

  // Waits up to the time for the thread to end (shutdown); false when it
  // still runs.
  bool waitFinished(int milliseconds);
  const std::string& path() const { return path_; }

 private:
  struct WriteBlock {
    int64_t offset = 0;
    std::string data;
    bool truncateAfter = false;
  };

  AsyncFileStream(AsyncFileStreamOwner* owner, std::string path, uint32_t flags, std::string folder);
  void threadMain();
  // Under the lock.
  void requestServiceLocked();
  void waitForMainLocked(std::unique_lock<std::mutex>& lock, int* counter, bool pending);

  AsyncFileStreamOwner* owner_;  // main thread writes; read under the lock
  const std::string path_;
  const uint32_t flags_;
  const std::string folder_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string readBuffer_;
  size_t readHead_ = 0;
  std::deque<WriteBlock> writes_;
  int64_t position_ = 0;
  uint64_t readAhead_ = kUnlimited;
  int64_t sizeAtOpen_ = 0;
  uint64_t bytesQueued_ = 0;
  uint64_t bytesPending_ = 0;
  int32_t error_ = 0;
  int progressCounter_ = 0;
  int outputCounter_ = 0;
  bool closeRequested_ = false;
  bool readingAllowed_ = false;
  bool endOfFile_ = false;
  bool stop_ = false;
  bool threadWaiting_ = false;
  bool progressPending_ = false;
  bool outputPending_ = false;
  bool completePending_ = false;
  bool closeDone_ = false;
  bool servicePosted_ = false;
  bool firstService_ = true;
  bool finished_ = false;
  bool ended_ = false;  // an error or the close was delivered
  // Held while the thread has work: from a request of the main thread until
  // the thread waits again, after it posted what it did, so virtual-clock
  // runs see each step's work done before the step.
  standin::host::BusyToken busy_;
  void wakeLocked();
};

}  // namespace tq
