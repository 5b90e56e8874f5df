// A file-system double for tests of code that writes through replaceFile:
// the real platform service, except that it reports a chosen amount of free
// space and fails the n-th write, file sync, rename or folder sync (counted
// from 1 since the last arm; 0 never fails) with a chosen system error.
#pragma once

#include <cerrno>
#include <string>

#include "platform/files/platform_file_system.h"

namespace tq {

class FailingFileSystem : public PlatformFileSystem {
 public:
  enum Step { kNone, kCreate, kWrite, kSyncFile, kRename, kSyncFolder };

  using PlatformFileSystem::PlatformFileSystem;

  // Fails the n-th call of the step (n from 1) with the error.
  void failAt(Step step, int n, int error = EIO) {
    step_ = step;
    at_ = n;
    error_ = error;
    calls_ = 0;
  }
  // Reports this many bytes free for every volume (negative: the real figure).
  void setFreeSpace(double bytes) { freeBytes_ = bytes; }
  // How many times the armed step ran.
  int calls() const { return calls_; }

  bool getFreeSpace(PathString& path, double* freeBytes) override {
    if (freeBytes_ < 0) return PlatformFileSystem::getFreeSpace(path, freeBytes);
    *freeBytes = freeBytes_;
    return true;
  }
  int replaceCreateTemporary(int folder, const std::string& name, int* fd) override {
    if (hit(kCreate)) return error_;
    return PlatformFileSystem::replaceCreateTemporary(folder, name, fd);
  }
  int replaceWrite(int fd, const void* data, size_t count) override {
    if (hit(kWrite)) {
      // A short write: half the bytes reach the temporary, then the error.
      PlatformFileSystem::replaceWrite(fd, data, count / 2);
      return error_;
    }
    return PlatformFileSystem::replaceWrite(fd, data, count);
  }
  int replaceSyncFile(int fd) override {
    return hit(kSyncFile) ? error_ : PlatformFileSystem::replaceSyncFile(fd);
  }
  int replaceRename(int folder, const std::string& from, const std::string& to) override {
    return hit(kRename) ? error_ : PlatformFileSystem::replaceRename(folder, from, to);
  }
  int replaceSyncFolder(int folder) override {
    return hit(kSyncFolder) ? error_ : PlatformFileSystem::replaceSyncFolder(folder);
  }

 private:
  bool hit(Step step) {
    if (step != step_ || at_ == 0) return false;
    return ++calls_ == at_;
  }

  Step step_ = kNone;
  int at_ = 0;
  int error_ = EIO;
  int calls_ = 0;
  double freeBytes_ = -1;
};

}  // namespace tq
