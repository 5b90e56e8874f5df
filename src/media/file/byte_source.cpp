/*
 * Gives media readers one seekable byte stream over paged memory, a file or a bounded stretch of
 * another source. Users sharing a source bracket their work with lock and unlock, which can
 * restore and save the position between turns. Small file reads are served from a read-ahead
 * buffer, which writing and closing discard, while the platform file's own position remains the
 * true one. A window reads through the source beneath it and moves that source's position.
 */
#include "media/file/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"

namespace tq {

void MediaByteSource::lock(bool restore) {
  lock_.enter();
  if (!restore) return;
  // -1 means nothing is saved: the first restoring call records the present position, and later
  // ones return to it. This happens under the lock, so another holder cannot move the position in
  // between.
  if (savedPosition_ == -1) {
    int64_t p;
    if (tell(&p)) savedPosition_ = p;
  } else {
    seek(savedPosition_, kFromStart, nullptr);
  }
}

void MediaByteSource::unlock(bool save) {
  if (save) {
    int64_t p;
    savedPosition_ = tell(&p) ? p : -1;
  }
  lock_.leave();
}

// --- paged memory ---------------------------------------------------------

PagedMemoryByteSource::PagedMemoryByteSource()
    : pages_(new std::unique_ptr<uint8_t[]>[kMaxPages]) {}

PagedMemoryByteSource::~PagedMemoryByteSource() = default;

bool PagedMemoryByteSource::open() {
  opened_ = true;
  return true;
}

bool PagedMemoryByteSource::seek(int64_t offset, int whence, int64_t* newPosition) {
  int64_t base;
  switch (whence) {
    case kFromCurrent: base = position_; break;
    case kFromStart: base = 0; break;
    case kFromEnd: base = size_; break;
    default:
      if (newPosition) *newPosition = position_;
      return false;
  }
  // base is in [0, size]; a target that would overflow lands at the end.
  int64_t target;
  // From base 10 an offset of INT64_MAX overflows and lands at the end. A target before the start
  // stays negative, and read, tell and non-empty writes then return false until another seek.
  if (__builtin_add_overflow(base, offset, &target)) target = offset > 0 ? size_ : -1;
  position_ = std::min(target, size_);
  if (newPosition) *newPosition = position_;
  return true;
}

bool PagedMemoryByteSource::read(void* buffer, size_t count, size_t* countRead) {
  if (countRead) *countRead = 0;
  if (position_ < 0) return false;
  // Capping count before the cast keeps a huge size_t from turning negative. At the end n is 0,
  // and the read succeeds with no bytes.
  int64_t n = std::min<int64_t>(int64_t(std::min<size_t>(count, INT64_MAX)), size_ - position_);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const int64_t at = position_ + done;
    const int64_t page = at / kPageSize, inPage = at % kPageSize;
    const int64_t chunk = std::min(n - done, kPageSize - inPage);
    const uint8_t* src = pages_[page].get();
    if (src) {
      std::memcpy(out + done, src + inPage, size_t(chunk));
    } else {
      std::memset(out + done, 0, size_t(chunk));
    }
    done += chunk;
  }
  position_ += n;
  if (countRead) *countRead = size_t(n);
  return true;
}

bool PagedMemoryByteSource::write(const void* buffer, size_t count) {
  if (count == 0) return true;
  if (position_ < 0) return false;
  const int64_t capacity = kPageSize * kMaxPages;
  // Checking count alone first keeps the subtraction from going below zero, and subtracting avoids
  // a sum that could overflow.
  if (count > size_t(capacity) || position_ > capacity - int64_t(count)) return false;
  const int64_t end = position_ + int64_t(count);
  // end - 1 is the last byte written, so a write that exactly fills page 0 allocates no page 1,
  // and one ending at the capacity stays inside the page table.
  for (int64_t page = position_ / kPageSize; page <= (end - 1) / kPageSize; ++page) {
    if (!pages_[page]) pages_[page].reset(new uint8_t[kPageSize]);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < int64_t(count)) {
    const int64_t at = position_ + done;
    const int64_t inPage = at % kPageSize;
    const int64_t chunk = std::min(int64_t(count) - done, kPageSize - inPage);
    std::memcpy(pages_[at / kPageSize].get() + inPage, in + done, size_t(chunk));
    done += chunk;
  }
  size_ = position_ = end;
  return true;
}

bool PagedMemoryByteSource::tell(int64_t* position) {
  *position = position_;
  return position_ >= 0;
}

bool PagedMemoryByteSource::size(int64_t* size) {
  *size = size_;
  return size_ >= 0;
}

// --- files ----------------------------------------------------------------

FileBackedByteSource::~FileBackedByteSource() { closeFile(); }

void FileBackedByteSource::closeFile() {
  lock_.enter();
  delete file_;
  file_ = nullptr;
  // Without this, a file opened later could be served bytes of the old one.
  readAheadLength_ = 0;
  lock_.leave();
}

bool FileBackedByteSource::seek(int64_t offset, int whence, int64_t* newPosition) {
  if (!file_) {
    if (newPosition) *newPosition = -1;
    return false;
  }
  if (whence < kFromCurrent || whence > kFromEnd) {
    if (newPosition) file_->getPosition(newPosition);
    return false;
  }
  int64_t p = -1;
  bool ok = file_->seek(offset, whence, &p);
  if (newPosition) *newPosition = p;
  return ok;
}

bool FileBackedByteSource::read(void* buffer, size_t count, size_t* countRead) {
  if (countRead) *countRead = 0;
  if (!file_) return false;
  size_t n = 0;
  // Large reads bypass the buffer and leave it valid, since only a write changes what it mirrors.
  if (count >= kReadAhead / 4) {
    bool ok = file_->read(buffer, count, &n);
    if (countRead) *countRead = n;
    return ok;
  }
  int64_t at = 0;
  file_->getPosition(&at);
  // The whole request must lie in the buffer. With 500 bytes held from 1000 on, 100 bytes at 1400
  // are served, while 101 cause a refill from 1400.
  if (at < readAheadStart_ || at - readAheadStart_ + int64_t(count) > int64_t(readAheadLength_)) {
    if (!readAhead_) readAhead_ = std::make_unique<uint8_t[]>(kReadAhead);
    // Emptied before reading, so a failed refill leaves no stale bytes marked as valid.
    readAheadLength_ = 0;
    if (!file_->read(readAhead_.get(), kReadAhead, &n)) return false;
    readAheadStart_ = at;
    readAheadLength_ = n;
  }
  // The buffer starts at or before the position; near the end of the file
  // it may hold fewer bytes than asked, as a read of the file would.
  const size_t offset = size_t(at - readAheadStart_);
  n = std::min(count, readAheadLength_ - offset);
  if (n) std::memcpy(buffer, readAhead_.get() + offset, n);
  // A refill moves the file too far and a buffer hit does not move it, so the position is set just
  // behind the bytes handed out.
  file_->seek(at + int64_t(n), PlatformFile::kFromStart, nullptr);
  if (countRead) *countRead = n;
  return true;
}

bool FileBackedByteSource::write(const void* buffer, size_t count) {
  readAheadLength_ = 0;
  return file_ && file_->write(buffer, count);
}

bool FileBackedByteSource::tell(int64_t* position) {
  *position = -1;
  return file_ && file_->getPosition(position);
}

bool FileBackedByteSource::size(int64_t* size) {
  *size = 0;
  return file_ && file_->getLength(size);
}

bool TempFileByteSource::open() {
  if (!file_) file_ = fileSystem_->openTemporaryFile();
  return file_ != nullptr;
}

bool TempFileByteSource::reopen() {
  if (file_) closeFile();
  return open();
}

PathFileByteSource::~PathFileByteSource() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool PathFileByteSource::open() {
  if (!file_ && descriptor_ >= 0) {
    file_ = new PlatformFile(fileSystem_, descriptor_, path_);
    // The file object now holds the descriptor; clearing it here keeps the destructor from closing
    // it as well.
    descriptor_ = -1;
  }
  if (!file_) file_ = fileSystem_->openForReading(path_);
  return file_ != nullptr;
}

// --- window ---------------------------------------------------------------

WindowByteSource::WindowByteSource(MediaByteSource* parent, int64_t length) : inner_(parent) {
  while (inner_->isWindow()) inner_ = static_cast<WindowByteSource*>(inner_)->inner_;
  int64_t p = 0;
  inner_->tell(&p);
  // The window starts wherever the source stands now, so position it first. A length too large to
  // add leaves the window practically unbounded.
  if (__builtin_add_overflow(p, length, &end_)) end_ = INT64_MAX;
}

bool WindowByteSource::read(void* buffer, size_t count, size_t* countRead) {
  if (countRead) *countRead = 0;
  int64_t p = 0;
  if (!inner_->tell(&p)) return false;
  // A window of 10 bytes from 100 ends at 110: 4 bytes at 106 pass, at 107 they do not. A request
  // crossing the end delivers nothing, yet still asks the source to move on by count.
  if (count <= size_t(INT64_MAX) && p <= end_ - int64_t(count)) {
    return inner_->read(buffer, count, countRead);
  }
  inner_->seek(int64_t(std::min<size_t>(count, INT64_MAX)), kFromCurrent, nullptr);
  return false;
}

}  // namespace tq
