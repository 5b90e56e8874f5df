#include "url_stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"

namespace api::natives {

URLStreamBuffer::URLStreamBuffer() = default;

URLStreamBuffer::~URLStreamBuffer() { closeFile(); }

void URLStreamBuffer::closeFile() {
  // The file is removed as it closes.
  delete file_;
  file_ = nullptr;
}

std::string URLStreamBuffer::diskFolder(tq::FileSystem* files) {
  tq::PathString caches, storage;
  if (!files || !files->getCachesDirectory(caches) || !files->getStorageDirectory(storage)) return "";
  const char* c = caches.utf8();
  const char* s = storage.utf8();
  if (!c || !*c || !s || !*s) return "";
  // The application's own folder in the cache folder, named as its
  // storage folder is.
  const std::filesystem::path name = std::filesystem::path(s).filename();
  if (name.empty()) return "";
  return (std::filesystem::path(c) / name / "URLStream").string();
}

bool URLStreamBuffer::openOnDisk(tq::FileSystem* files, const std::string& folder) {
  closeFile();
  disk_ = true;
  files_ = files;
  memory_.clear();
  base_ = read_ = end_ = 0;
  path_.clear();
  if (!files || folder.empty()) return false;
  tq::PathString dir(folder.c_str()), made;
  if (!files->createTempFileIn(dir, made) || !made.utf8()) return false;
  tq::PlatformFile* f = files->openFile(made, tq::kOpenRead | tq::kOpenWrite);
  if (!f) {
    files->deleteIfPresent(made);
    return false;
  }
  f->setDeleteOnClose(true);
  file_ = f;
  path_ = made.utf8();
  return true;
}

bool URLStreamBuffer::append(const uint8_t* bytes, size_t length) {
  if (length == 0) return true;
  if (!disk_) {
    memory_.append(reinterpret_cast<const char*>(bytes), length);
    end_ += length;
    return true;
  }
  if (!file_ || !file_->append(bytes, length)) return false;
  end_ += length;
  return true;
}

bool URLStreamBuffer::peek(void* out, size_t count) const {
  count = std::min(count, available());
  if (count == 0) return true;
  if (!disk_) {
    std::memcpy(out, memory_.data() + (read_ - base_), count);
    return true;
  }
  if (!file_) return false;
  int64_t at = 0;
  if (!file_->seek(int64_t(read_), tq::PlatformFile::kFromStart, &at) || at != int64_t(read_)) return false;
  auto* to = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < count) {
    size_t n = 0;
    if (!file_->read(to + got, count - got, &n) || n == 0) return false;
    got += n;
  }
  return true;
}

void URLStreamBuffer::consume(size_t count) {
  read_ += std::min(count, available());
  if (!disk_) {
    // Taken bytes go once they are most of the copy, so a long stream
    // read as it arrives keeps only what is unread.
    const size_t taken = read_ - base_;
    if (taken > 65536 && taken * 2 > memory_.size()) {
      memory_.erase(0, taken);
      base_ = read_;
    }
    return;
  }
  // All the file holds has been read: it starts again empty.
  if (file_ && read_ == end_ && end_ > 0) {
    int64_t at = 0;
    if (file_->seek(0, tq::PlatformFile::kFromStart, &at) && file_->truncate()) read_ = end_ = 0;
  }
}

}  // namespace api::natives
