// Three of the loader's special consumers: the policy file consumer (kind
// 0x20), which keeps the response and hands it to the policy file manager;
// the stream feed consumer (kind 0x4000), which feeds a NetStream's native
// stream as the bytes arrive; and the debug-information consumer (kind
// 0x400), which keeps the file and, when it is done, hands it to the
// debugger for the clip that asked. The sinks are the player's; they must
// outlive the consumers they are given to (the player keeps them for its
// life).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "netbase/loader/load_checks.h"
#include "netbase/loader/url_loader.h"

namespace tq {

class PolicyFileSink {
 public:
  virtual ~PolicyFileSink() = default;
  // The finished response: `text` is NUL-ended (its length without the
  // NUL); `success` is false for a failed load or a buffer that could not
  // grow.
  virtual void onUrlPolicyResponse(const ParsedUrl& requestedUrl, const ParsedUrl& url, bool success, const char* text,
                                   size_t length, const HttpHeaderBlock& headers) = 0;
};

class PolicyFileConsumer final : public LoadConsumer {
 public:
  explicit PolicyFileConsumer(PolicyFileSink* sink) : sink_(sink) {}
  void write(const uint8_t* bytes, size_t length) override;
  void finish(bool success) override;
  const ConsumerBuffer& buffer() const { return buffer_; }

 private:
  PolicyFileSink* sink_;
  ConsumerBuffer buffer_;
};

// A NetStream object's native stream, as the feed consumer reaches it.
class StreamFeedTarget {
 public:
  virtual ~StreamFeedTarget() = default;
  // The native stream exists (the script object may have none, or lost it).
  virtual bool hasNativeStream() const = 0;
  // Once, before the first bytes: the load's URL (the target stores the
  // sandbox domain record of that URL with it).
  virtual void takeSource(const ParsedUrl& url) = 0;
  // Bytes with the expected length; an empty block ends the data.
  virtual void feed(const uint8_t* bytes, size_t length, int64_t expectedLength) = 0;
};

class NetStreamFeedConsumer final : public LoadConsumer {
 public:
  explicit NetStreamFeedConsumer(StreamFeedTarget* target) : target_(target) {}
  // Keeps the target alive as long as the consumer is: a stream may let
  // go of its download (the target then answers it has no native stream)
  // while the loader still holds the consumer.
  explicit NetStreamFeedConsumer(std::shared_ptr<StreamFeedTarget> target)
      : target_(target.get()), keep_(std::move(target)) {}
  void write(const uint8_t* bytes, size_t length) override;
  void finish(bool success) override;

 private:
  StreamFeedTarget* target_;
  std::shared_ptr<StreamFeedTarget> keep_;
  bool sourceGiven_ = false;
};

// The player's side of a debug-information load for one clip.
class DebugInfoSink {
 public:
  virtual ~DebugInfoSink() = default;
  // Whether a clip handle is held (the load was made for a clip).
  virtual bool hasClip() const = 0;
  // The handle leaves the player's set of pending debug-information loads.
  virtual void withdrawPending() = 0;
  virtual bool clipAlive() const = 0;
  // The debugger's debug-information reader.
  virtual void readDebugInfo(const uint8_t* data, size_t length) = 0;
  // The clip's own movie data has arrived completely: the player runs the
  // clip's post-load step and its movie telemetry.
  virtual bool clipMovieComplete() const = 0;
  virtual void runClipPostLoad() = 0;
  // Releases the handle; resets the player's current-consumer pointers that
  // point to `consumer`; closes the message target with the load's id.
  virtual void releaseClip() = 0;
  virtual void forgetConsumer(LoadConsumer* consumer) = 0;
  virtual void closeTarget() = 0;
};

class DebugInfoConsumer final : public LoadConsumer {
 public:
  // A file longer than `limit` bytes (0: no limit) fails the load as it
  // grows past it, its bytes dropped: the reader never gets it.
  explicit DebugInfoConsumer(DebugInfoSink* sink, size_t limit = 0) : sink_(sink), limit_(limit) {}
  void write(const uint8_t* bytes, size_t length) override;
  void finish(bool success) override;
  const ConsumerBuffer& buffer() const { return buffer_; }

 private:
  DebugInfoSink* sink_;
  size_t limit_;
  ConsumerBuffer buffer_;
};

}  // namespace tq
