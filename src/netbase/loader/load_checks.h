// The loader's decisions that need no player: the URL a load continues at
// after the platform reports a (possibly redirected) URL, the checks that
// refuse it, which consumer a request kind gets, whether a request targets
// the root level, and the growing buffer of the data-keeping consumers.
//
// A load never reaches a file outside its sandbox: the URL checks refuse
// script URLs for the holder kinds that ask it, any ".." segment (strict,
// every escape form) and runtime URLs that climb out of their folder,
// before the URL is parsed and handed on.
//
// Not built yet: the loader object itself with its consumers, listener
// events and network access checks; they need the player and the
// collected context table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

// Request kind bits the loader reads.
enum RequestKindBits : int32_t {
  kRequestBufferingMode1 = 0x0004,
  kRequestRootTimeline = 0x0008,
  kRequestPolicyFile = 0x0020,
  kRequestDataLoad = 0x0080,
  kRequestNewLayer = 0x0100,
  kRequestRemoting = 0x0200,
  kRequestDebugInfo = 0x0400,
  kRequestTakesContext = 0x0800,
  kRequestSoundTarget = 0x1000,
  kRequestBufferingMode0 = 0x2000,
  kRequestNetStream = 0x4000,
};

enum class ConsumerChoice {
  kDebugInfo,
  kRootTimeline,
  kNetStreamFeed,
  kBufferingMode0,
  kBufferingMode1,
  kDataTarget,
  kPolicyFile,
  kNewLayer,
  kByTarget,  // a clip path or a level number decides
};

ConsumerChoice consumerChoiceFor(int32_t kind);

// No consumer yet, none of the special kind bits, and a numeric target 0.
bool targetsRootLevel(bool hasConsumer, int32_t kind, bool targetIsText, int32_t targetLevel);

// The URL a load continues at. The current URL's query is carried over to
// the reported URL (replacing its own); "mhtml:" keeps the part up to '!';
// an explicit URL replaces the result. The display URL has no query.
struct ContinuedUrl {
  GlintString url;
  GlintString displayUrl;
};
ContinuedUrl continuedUrl(const char* currentUrl, const char* reportedUrl, const char* explicitUrl);

enum class LoadRefusal {
  kNone,
  kScriptUrl,     // a script URL for holder kinds 2 and 4
  kClimbs,        // a ".." segment in any form
  kRuntimeClimb,  // an app: or app-storage: URL leaving its folder
};
// The checks run on every reported URL before it is used.
LoadRefusal checkLoadUrl(const char* url, int32_t holderKind);

// The buffer of the policy-file and debug-information consumers: grows to
// needed + 2065 bytes (capacity recorded as needed + 2049), where needed is
// at least half again the old capacity, so a long response is copied a
// bounded number of times per byte; a failed allocation marks it failed and
// later data is dropped.
class ConsumerBuffer {
 public:
  ConsumerBuffer() = default;
  ConsumerBuffer(const ConsumerBuffer&) = delete;
  ConsumerBuffer& operator=(const ConsumerBuffer&) = delete;
  ~ConsumerBuffer();

  // False when the data was dropped (failed now or before).
  bool append(const void* bytes, size_t length);
  // Ends the text with a NUL (not counted in length).
  const char* terminate();
  void reset();

  const char* data() const { return data_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  bool failed() const { return failed_; }
  // Test hook: the next growth fails as an allocation would.
  void failNextGrowthForTest() { failNext_ = true; }

 private:
  bool grow(size_t needed);
  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
  bool failNext_ = false;
};

}  // namespace tq
