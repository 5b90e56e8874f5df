// The file source's thread step (file_source.h).
#include "player/script/media/file_source.h"

#include <utility>

namespace tq {

FileSourceElement::FileSourceElement(MediaElementCore& core) : core_(core) { core_.setBodyContext(this); }

void FileSourceElement::setFile(bool hasFile, std::string path, std::string value) {
  {
    MutexLocker hold(core_.lock());
    hasFile_ = hasFile;
    path_ = std::move(path);
    value_ = std::move(value);
  }
  core_.wake(kFileChanged);
}

void FileSourceElement::setExistsCheck(ExistsCheck check) {
  MutexLocker hold(core_.lock());
  exists_ = std::move(check);
}

void FileSourceElement::setIdleHook(IdleHook hook) {
  MutexLocker hold(core_.lock());
  idle_ = std::move(hook);
}

bool FileSourceElement::available() const {
  MutexLocker hold(core_.lock());
  return available_;
}

void FileSourceElement::runPass(uint32_t reasons) {
  if (reasons & kFileChanged) {
    bool hasFile;
    std::string path;
    ExistsCheck exists;
    {
      MutexLocker hold(core_.lock());
      hasFile = hasFile_;
      path = path_;
      exists = exists_;
    }
    // The check runs outside the lock: a slow file system never holds up
    // the player's thread setting the next file.
    const bool there = hasFile && exists && exists(path);
    MutexLocker hold(core_.lock());
    if (there != available_) {
      available_ = there;
      core_.notify(MediaElementCore::kNotifyStateChange);
    }
  }
  if ((reasons & kConnectionChanged) && core_.hasOutputConnection(kUrlFormat)) {
    MediaDataItem* item;
    {
      MutexLocker hold(core_.lock());
      // No file set: a buffer without string data, as script would see a
      // source that names nothing.
      item = hasFile_ ? new UrlMediaItem(value_) : new UrlMediaItem();
    }
    core_.queueOutput(item);
  }
  if (core_.outputCount() > 0) core_.notify(MediaElementCore::kNotifyInputAvailable);
}

void FileSourceElement::body(MediaElementCore* element) {
  auto* self = static_cast<FileSourceElement*>(element->bodyContext());
  for (;;) {
    uint32_t reasons = element->takeWakeReasons();
    if (element->stopRequested()) return;
    if (reasons == 0) {
      element->waitForWake(0xFFFFFFFFu);
      continue;
    }
    if (self) self->runPass(reasons);
    IdleHook idle;
    {
      MutexLocker hold(element->lock());
      if (self) idle = self->idle_;
    }
    if (idle && element->peekWakeReasons() == 0) idle();
  }
}

}  // namespace tq
