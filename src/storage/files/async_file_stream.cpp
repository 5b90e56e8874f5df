/*
 * Streams one file on a detached thread while the main thread exchanges data with it through
 * memory. The main thread's calls change the buffer, the write queue and the position under one
 * mutex and wake the thread, which does its disk work with the mutex released and takes it again
 * to publish the result. Results travel back as pending flags, which service() clears on the main
 * thread and turns into events. Each turn of the thread's loop looks at queued writes first, then
 * at a close, then at reading, so a close does not cut off writes already queued.
 */
#include "storage/files/async_file_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/files/file_errors.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file_system.h"
#include "storage/files/sync_file_stream.h"

namespace tq {

namespace {

constexpr int32_t kAsyncNoResources = 3005;
// Pieces the thread may run ahead of a notification the main thread has
// not taken yet.
constexpr int kPiecesAhead = 2;
// A block grows by contiguous writes until it holds more than this.
constexpr size_t kBlockGrowth = 8192;

}  // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new. The stream
// has to be owned by a shared_ptr because start() and requestServiceLocked() call
// shared_from_this().
std::shared_ptr<AsyncFileStream> AsyncFileStream::create(AsyncFileStreamOwner* owner, std::string path,
                                                         uint32_t flags, std::string folder) {
  return std::shared_ptr<AsyncFileStream>(
      new AsyncFileStream(owner, std::move(path), flags, std::move(folder)));
}

AsyncFileStream::AsyncFileStream(AsyncFileStreamOwner* owner, std::string path, uint32_t flags, std::string folder)
    : owner_(owner), path_(std::move(path)), flags_(flags), folder_(std::move(folder)) {}

AsyncFileStream::~AsyncFileStream() = default;

bool AsyncFileStream::start(uint64_t readAhead) {
  std::shared_ptr<AsyncFileStream> self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readAhead_ = readAhead;
    if (flags_ & kOpenAppend) position_ = 0;
    // The clock is held before the thread exists. Taken inside the thread, it would leave a gap in
    // which the clock looked free although the open was still to come.
    busy_ = standin::host::BusyToken(standin::host::hostClock());
  }
  try {
    // The thread holds the stream until it ends; nothing joins it.
    std::thread([self] { self->threadMain(); }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The failure takes the same way as an error of the thread: the next service reports it.
    // finished_ is set so that waitFinished() does not wait for a thread that never ran.
    error_ = kAsyncNoResources;
    finished_ = true;
    busy_.release();
    requestServiceLocked();
    return false;
  }
  return true;
}

// Called after each change the thread may be waiting for, with the mutex held. The token is taken
// here, on the caller's side, so the clock is already busy when the call returns. A finished
// stream takes none, since no thread is left to release it.
void AsyncFileStream::wakeLocked() {
  if (!finished_ && !busy_.held()) busy_ = standin::host::BusyToken(standin::host::hostClock());
  changed_.notify_all();
}

// Several results share one service: until service() clears servicePosted_, further requests do
// nothing. The owner is called with the mutex held, so postService() must queue the call and not
// run service() in place, which would lock the mutex a second time.
void AsyncFileStream::requestServiceLocked() {
  if (servicePosted_ || !owner_ || stop_) return;
  servicePosted_ = true;
  owner_->postService(shared_from_this());
}

// Called after each piece, with the notification flag's value from before the piece. The first
// piece finds it clear, resets the counter and posts a service. If no service runs, the next three
// count 1, 2 and 3, and 3 exceeds kPiecesAhead, so the thread stops with four pieces done: 32,768
// bytes when reading.
void AsyncFileStream::waitForMainLocked(std::unique_lock<std::mutex>& lock, int* counter, bool pendingBefore) {
  if (pendingBefore) {
    if (++*counter > kPiecesAhead && !stop_ && !closeRequested_) {
      threadWaiting_ = true;
      // The waiting thread has nothing to do until the main thread acts, so the clock must be free
      // here. A run loop that steps only on a free clock would otherwise never reach the service
      // that ends this wait.
      busy_.release();
      // A close needs no more notifications: it ends the wait too.
      changed_.wait(lock, [&] { return !threadWaiting_ || stop_ || closeRequested_; });
      threadWaiting_ = false;
    }
    return;
  }
  *counter = 0;
  requestServiceLocked();
}

void AsyncFileStream::threadMain() {
  // Linux accepts thread names of at most 15 characters and rejects longer ones, so the name is
  // cut to 14.
  pthread_setname_np(pthread_self(), "Async File Str");
  PlatformFileSystem files;
  files.attachThread(kFileSystemThreadTag);
  int fd = -1;
  int32_t failure = openStreamFile(&files, path_, flags_, folder_, &fd);
  // The file is opened before the mutex is taken, so a slow open does not block the main thread,
  // which may already be queueing writes.
  std::unique_lock<std::mutex> lock(mutex_);
  if (failure) {
    error_ = failure;
    requestServiceLocked();
    finished_ = true;
    busy_.release();
    changed_.notify_all();
    return;
  }
  // A stream opened for both reading and writing starts with reading off. service() switches it on
  // once it finds no write queued.
  readingAllowed_ = (flags_ & kOpenRead) && !(flags_ & kOpenWrite);
  struct stat st;
  if ((flags_ & kOpenRead) && fstat(fd, &st) == 0) sizeAtOpen_ = st.st_size;
  requestServiceLocked();
  std::string piece;
  for (;;) {
    const size_t buffered = readBuffer_.size() - readHead_;
    const bool canRead =
        readingAllowed_ && !endOfFile_ && !stop_ && (readAhead_ == kUnlimited || buffered < readAhead_);
    // The conditions are worked out afresh each turn because the mutex was released in between.
    // Queued blocks go first, ahead of the check for a close.
    if (!writes_.empty()) {
      WriteBlock block = std::move(writes_.front());
      writes_.pop_front();
      lock.unlock();
      int64_t at = block.offset;
      // A negative offset marks an append block. Its place is the file's size at the time of
      // writing, not at the time of the call.
      if (at < 0) {
        struct stat now;
        at = fstat(fd, &now) == 0 ? now.st_size : 0;
      }
      size_t done = 0;
      int writeError = 0;
      while (done < block.data.size() && !writeError) {
        size_t n = std::min(kWritePiece, block.data.size() - done);
        ssize_t wrote = pwrite(fd, block.data.data() + done, n, at + int64_t(done));
        // A call interrupted by a signal wrote nothing and is simply repeated. A result of 0 is
        // treated as a full disk, since repeating it could loop for ever.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          writeError = wrote < 0 ? errno : ENOSPC;
          break;
        }
        done += size_t(wrote);
        lock.lock();
        bytesPending_ -= uint64_t(wrote);
        if (flags_ & kOpenRead) readingAllowed_ = false;  // until a service finds the queue empty
        bool before = outputPending_;
        outputPending_ = true;
        waitForMainLocked(lock, &outputCounter_, before);
        lock.unlock();
      }
      // The cut comes after the block's data. Five bytes at offset 10 leave a file of 15 bytes; a
      // block without data just cuts at its offset.
      if (!writeError && block.truncateAfter && ftruncate(fd, at + int64_t(done)) != 0) writeError = errno;
      lock.lock();
      if (writeError) {
        // A failed write ends the stream; blocks not yet written are dropped.
        error_ = errnoToFileError(writeError);
        for (const WriteBlock& b : writes_) bytesPending_ -= b.data.size();
        writes_.clear();
        break;
      }
      continue;
    }
    if (closeRequested_ || stop_) break;
    if (canRead) {
      const int64_t offset = position_ + int64_t(buffered);
      size_t want = kReadPiece;
      // The last piece is shortened to fit the read-ahead: with 20,000 the pieces are 8,192, 8,192
      // and 3,616 bytes.
      if (readAhead_ != kUnlimited) want = std::min<uint64_t>(want, std::max<uint64_t>(readAhead_ - buffered, 1));
      piece.resize(want);
      lock.unlock();
      ssize_t n;
      do {
        n = pread(fd, piece.data(), want, offset);
      } while (n < 0 && errno == EINTR);
      int readError = n < 0 ? errno : 0;
      // Data reaching the file's current end is its end: "complete" need not
      // wait for a read the read-ahead may never allow.
      struct stat now;
      bool atEnd = n > 0 && fstat(fd, &now) == 0 && offset + n >= now.st_size;
      lock.lock();
      if (readError) {
        error_ = errnoToFileError(readError);
        break;
      }
      // The main thread may have moved the position meanwhile.
      if (offset != position_ + int64_t(readBuffer_.size() - readHead_)) continue;
      // A piece whose offset no longer follows the buffer was dropped just above; appending it
      // would put bytes of one place behind those of another. The next turn reads from the new
      // position.
      if (n == 0) {
        endOfFile_ = true;
        completePending_ = true;
        requestServiceLocked();
        continue;
      }
      readBuffer_.append(piece.data(), size_t(n));
      if (atEnd) {
        endOfFile_ = true;
        completePending_ = true;
      }
      bool before = progressPending_;
      progressPending_ = true;
      waitForMainLocked(lock, &progressCounter_, before);
      continue;
    }
    // In update mode an idle thread asks for a service, because only service() sets
    // readingAllowed_ back to true after writes.
    if ((flags_ & kOpenWrite) && (flags_ & kOpenRead) && !readingAllowed_) requestServiceLocked();
    busy_.release();
    // No predicate is needed: the loop tests everything again after any wake-up. Changes are made
    // under the mutex, so none can slip in between the tests and the wait.
    changed_.wait(lock);
  }
  lock.unlock();
  ::close(fd);
  lock.lock();
  if (!error_) closeDone_ = true;
  requestServiceLocked();
  finished_ = true;
  // The token goes last, after the service was posted, so whoever sees the clock free also finds
  // the final event queued.
  busy_.release();
  changed_.notify_all();
}

uint32_t AsyncFileStream::bytesAvailable() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = readBuffer_.size() - readHead_;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

// Reads all of count or nothing: with too few bytes buffered it reports the end of file and
// consumes none, even if more are still to arrive.
int32_t AsyncFileStream::readBytes(void* buffer, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(flags_ & kOpenRead) || ended_) return kStreamNotOpen;
  const size_t before = readBuffer_.size() - readHead_;
  if (before < count) return kStreamEndOfFile;
  std::memcpy(buffer, readBuffer_.data() + readHead_, count);
  readHead_ += count;
  position_ += int64_t(count);
  // Consumed bytes stay in front of readHead_ until they pass 65,536 and make up more than half of
  // the buffer. Erasing on each small read would move the remaining data every time.
  if (readHead_ > 65536 && readHead_ * 2 > readBuffer_.size()) {
    readBuffer_.erase(0, readHead_);
    readHead_ = 0;
  }
  const size_t after = before - count;
  // The thread is woken when this read takes the buffer from full to below the read-ahead. If it
  // was below already, the thread was not being held back by the limit.
  if (readAhead_ != kUnlimited && before >= readAhead_ && after < readAhead_) wakeLocked();
  return 0;
}

int32_t AsyncFileStream::writeBytes(const void* buffer, size_t count) {
  if (count == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!(flags_ & kOpenWrite) || closeRequested_ || ended_) return kStreamNotOpen;
  const char* bytes = static_cast<const char*>(buffer);
  const bool append = flags_ & kOpenAppend;
  const int64_t offset = append ? -1 : position_;
  if (!append) {
    // Written bytes replace buffered ones, so both the head and the position move. With position
    // 10 and 90 bytes buffered, writing 5 gives 15 and 85: the buffer still ends at 100, and a
    // read under way there still fits.
    size_t buffered = readBuffer_.size() - readHead_;
    readHead_ += std::min(buffered, count);
    position_ += int64_t(count);
  }
  // Small writes join the last block if they continue it exactly. A block that ends in a cut takes
  // no more data, as the cut has to come before later bytes.
  bool contiguous = !writes_.empty() && !writes_.back().truncateAfter && writes_.back().data.size() <= kBlockGrowth &&
                    (append ? writes_.back().offset < 0
                            : writes_.back().offset >= 0 &&
                                  writes_.back().offset + int64_t(writes_.back().data.size()) == offset);
  if (!contiguous) {
    writes_.emplace_back();
    writes_.back().offset = offset;
  }
  writes_.back().data.append(bytes, count);
  bytesQueued_ += count;
  bytesPending_ += count;
  wakeLocked();
  return 0;
}

uint64_t AsyncFileStream::position() {
  std::lock_guard<std::mutex> lock(mutex_);
  return uint64_t(position_);
}

int32_t AsyncFileStream::setPosition(uint64_t to) {
  if (flags_ & kOpenAppend) return kStreamInvalidCall;
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t target = to > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(to);
  const int64_t d = target - position_;
  const int64_t buffered = int64_t(readBuffer_.size() - readHead_);
  // A short jump forward keeps what is buffered: from 0 to 10 with 100 bytes leaves 90, which are
  // announced again as progress. Jumps back, to the same place or past the buffer empty it.
  if (d > 0 && d < buffered) {
    readHead_ += size_t(d);
    progressPending_ = true;
    requestServiceLocked();
  } else {
    readBuffer_.clear();
    readHead_ = 0;
  }
  // The end has to be found again from the new position, so "complete" can be delivered a second
  // time after a seek.
  endOfFile_ = false;
  completePending_ = false;
  position_ = target;
  wakeLocked();
  if ((flags_ & kOpenRead) && (flags_ & kOpenWrite)) requestServiceLocked();
  return 0;
}

void AsyncFileStream::truncate() {
  std::lock_guard<std::mutex> lock(mutex_);
  // If the last queued block ends at the position, the cut is attached to it. Otherwise, also when
  // the thread has already taken that block, an empty block carries the cut in its turn.
  if (!writes_.empty() && writes_.back().offset >= 0 &&
      writes_.back().offset + int64_t(writes_.back().data.size()) == position_) {
    writes_.back().truncateAfter = true;
  } else {
    writes_.emplace_back();
    writes_.back().offset = position_;
    writes_.back().truncateAfter = true;
  }
  wakeLocked();
}

void AsyncFileStream::setReadAhead(uint64_t readAhead) {
  std::lock_guard<std::mutex> lock(mutex_);
  readAhead_ = readAhead;
  wakeLocked();
}

void AsyncFileStream::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closeRequested_ = true;
  wakeLocked();
}

void AsyncFileStream::detachOwner() {
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = nullptr;
  // stop_ ends reading and further service requests, but the loop still empties the write queue
  // before it looks at it.
  stop_ = true;
  closeRequested_ = true;
  threadWaiting_ = false;
  wakeLocked();
}

void AsyncFileStream::service() {
  int32_t error = 0;
  bool progress = false, output = false, complete = false, closed = false;
  uint64_t loaded = 0, total = 0, pending = 0, queued = 0;
  AsyncFileStreamOwner* owner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock that collects the flags: whatever the thread adds later posts a
    // new service, so no result is left behind.
    servicePosted_ = false;
    if ((flags_ & kOpenRead) && (flags_ & kOpenWrite) && writes_.empty() && !readingAllowed_) {
      readingAllowed_ = true;
      wakeLocked();
    }
    error = error_;
    error_ = 0;
    if (error) {
      // An error is the last event. Progress gathered before it is discarded, and no "close"
      // follows.
      progressPending_ = outputPending_ = completePending_ = closeDone_ = false;
    }
    progress = progressPending_;
    progressPending_ = false;
    // Bytes loaded count from the start of the file: the position plus what is buffered behind it.
    loaded = uint64_t(position_) + (readBuffer_.size() - readHead_);
    total = uint64_t(sizeAtOpen_);
    output = outputPending_;
    outputPending_ = false;
    pending = bytesPending_;
    queued = bytesQueued_;
    complete = completePending_;
    completePending_ = false;
    closed = closeDone_;
    closeDone_ = false;
    if (error || closed) ended_ = true;
    if (threadWaiting_) {
      threadWaiting_ = false;
      wakeLocked();
    }
    owner = owner_;
    if (error) owner_ = nullptr;  // the stream is released from its owner
  }
  // The events are delivered with the mutex released, because a handler may call back into the
  // stream, and its methods take that mutex.
  if (!owner) return;
  if (error) {
    owner->streamIoError(error);
    return;
  }
  if (progress) owner->streamProgress(loaded, total);
  if (output) owner->streamOutputProgress(pending, queued);
  if (complete) owner->streamComplete();
  if (closed) owner->streamClosed();
}

bool AsyncFileStream::waitFinished(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return finished_; });
}

}  // namespace tq
