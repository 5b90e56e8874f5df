// Two of the loader's special consumers that need no timeline: the policy
// file consumer (kind 0x20), which keeps the response and hands it to the
// policy file manager, and the stream feed consumer (kind 0x4000), which
// feeds a NetStream's native stream as the bytes arrive. The sinks are the
// player's; they must outlive the consumers they are given to (the player
// keeps them for its life).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/loader/load_checks.h"
#include "net/loader/url_loader.h"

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
  void write(const uint8_t* bytes, size_t length) override;
  void finish(bool success) override;

 private:
  StreamFeedTarget* target_;
  bool sourceGiven_ = false;
};

}  // namespace tq
