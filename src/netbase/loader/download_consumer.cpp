/*
 * Streams a download's bytes into its owner's writer and settles the result as either a commit or
 * a discard. Bytes pass from write to writeThrough, which opens the writer when the first ones
 * arrive. While a redirect check is pending, both the bytes and the finish are held back, and
 * redirectChecked then replays or drops them. Once done_ is set, later writes and finishes are
 * ignored.
 */
#include "netbase/loader/download_consumer.h"

namespace tq {

void DownloadConsumer::setExpectedLength(int64_t length) {
  // Zero counts as unknown, so a later nonzero length is still taken; after that the length is
  // fixed.
  if (lengthKnown_ || length == 0) return;
  lengthKnown_ = true;
  expectedLength = length;
}

void DownloadConsumer::write(const uint8_t* bytes, size_t length) {
  if (done_ || length == 0) return;
  if (holdForCheck_) {
    if (held_.capacity() == 0) held_.reserve(65536);
    held_.insert(held_.end(), bytes, bytes + length);
    return;
  }
  writeThrough(bytes, length);
}

void DownloadConsumer::writeThrough(const uint8_t* bytes, size_t length) {
  if (!owner_ || writeFailed_) return;
  if (!writerOpen_) {
    if (!owner_->openWriter()) return;  // nowhere to write: the bytes are dropped
    writerOpen_ = true;
  }
  if (!owner_->write(bytes, length)) {
    // One error for the download; later bytes have nowhere to go either.
    writeFailed_ = true;
    owner_->ioError();
    return;
  }
  bytesWritten_ += length;
  bytesLoaded = int64_t(bytesWritten_);
  // Totals up to 11 go unreported: writes of 8 and then 4 bytes give one report, at 12.
  if (bytesWritten_ > 11) owner_->progress(bytesWritten_, expectedLength);
}

void DownloadConsumer::beginRedirectCheck(const ParsedUrl& url) {
  currentUrl_ = url;
  holdForCheck_ = true;
}

void DownloadConsumer::redirectChecked(bool allowed) {
  if (!holdForCheck_) return;
  holdForCheck_ = false;
  std::vector<uint8_t> held;
  held.swap(held_);
  if (!allowed) {
    // Nothing the refused server sent reaches the file.
    if (owner_) {
      owner_->discard();
      owner_->securityError();
    }
    owner_ = nullptr;
    done_ = true;
    failed = true;
    return;
  }
  // Held bytes go before the pending finish, because complete commits only when bytesWritten_ is
  // above zero.
  if (!held.empty()) writeThrough(held.data(), held.size());
  if (finishPending_) complete(finishSuccess_);
}

void DownloadConsumer::redirectRefused(const char* url, bool /*headers*/) {
  if (done_) return;
  holdForCheck_ = false;
  std::vector<uint8_t>().swap(held_);
  DownloadOwner* owner = owner_;
  // Cleared before the owner is called, so a call back into this object finds it already done.
  owner_ = nullptr;
  done_ = true;
  failed = true;
  if (owner) {
    owner->discard();
    owner->redirectRefused(url);
  }
}

void DownloadConsumer::finish(bool success) {
  if (done_) return;
  if (holdForCheck_) {
    // The check's answer finishes the download.
    finishPending_ = true;
    finishSuccess_ = success;
    return;
  }
  complete(success);
}

void DownloadConsumer::complete(bool success) {
  if (done_) return;
  done_ = true;
  finishPending_ = false;
  finished = true;
  if (!owner_) return;
  // A status of 0 passes as 200; any other, such as 206 or 404, discards the file even on success.
  const int32_t kept = status == 0 ? 200 : status;
  const bool keep = success && kept == 200 && writerOpen_ && !writeFailed_ && bytesWritten_ > 0;
  if (keep) {
    const ParsedUrl& from = currentUrl_.url.text() ? currentUrl_ : url;
    if (owner_->commit(from)) {
      committed_ = true;
      succeeded = true;
      owner_->complete();
      return;
    }
  }
  owner_->discard();
  failed = true;
  if (!writeFailed_) owner_->ioError();  // a write failure was told already
}

}  // namespace tq
