/*
 * Takes in a load's bytes through write and ends it with finish. Two consumers collect the bytes
 * in a buffer and pass them on whole at the end, the third forwards each block as it comes. A
 * buffer that cannot grow marks the load failed, whatever finish is told.
 */
#include "netbase/loader/special_consumers.h"

#include <algorithm>

namespace tq {

void PolicyFileConsumer::write(const uint8_t* bytes, size_t length) {
  if (!length) return;
  if (!buffer_.append(bytes, length)) {
    failed = true;
    return;
  }
  bytesLoaded += int64_t(length);
}

void PolicyFileConsumer::finish(bool success) {
  finished = true;
  succeeded = success && !failed && !buffer_.failed();
  const char* text = buffer_.terminate();
  // The text is the buffer's own memory, so this call has to come before the reset.
  if (sink_) sink_->onUrlPolicyResponse(requestedUrl, url, succeeded, text ? text : "", buffer_.length(), responseHeaders);
  buffer_.reset();
}

void NetStreamFeedConsumer::write(const uint8_t* bytes, size_t length) {
  if (!length || !target_ || !target_->hasNativeStream()) return;
  if (!sourceGiven_) {
    sourceGiven_ = true;
    target_->takeSource(url);
  }
  target_->feed(bytes, length, expectedLength);
  bytesLoaded += int64_t(length);
}

void NetStreamFeedConsumer::finish(bool success) {
  finished = true;
  succeeded = success;
  // The empty block ends the data after a failed load too.
  if (target_ && target_->hasNativeStream()) target_->feed(nullptr, 0, expectedLength);
}

void DebugInfoConsumer::write(const uint8_t* bytes, size_t length) {
  if (!length || failed) return;
  // Subtracting keeps the test from overflowing: a limit of 10 with 8 bytes held leaves 2, so a
  // block of 3 fails.
  if (limit_ && length > limit_ - std::min(limit_, buffer_.length())) {
    failed = true;
    buffer_.reset();
    return;
  }
  if (!buffer_.append(bytes, length)) {
    failed = true;
    return;
  }
  bytesLoaded += int64_t(length);
}

void DebugInfoConsumer::finish(bool success) {
  finished = true;
  succeeded = success && !failed && !buffer_.failed();
  if (sink_ && sink_->hasClip()) {
    sink_->withdrawPending();
    // A clip that is gone gets no data, but its handle is still released below.
    if (sink_->clipAlive() && succeeded && buffer_.length())
      sink_->readDebugInfo(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.length());
    if (sink_->clipMovieComplete()) sink_->runClipPostLoad();
    sink_->releaseClip();
  }
  buffer_.reset();
  bytesLoaded = 0;
  expectedLength = 0;
  if (sink_) {
    sink_->forgetConsumer(this);
    sink_->closeTarget();
  }
}

}  // namespace tq
