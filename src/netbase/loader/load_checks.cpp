/*
 * Decides, before a load goes on, which consumer takes the response, whether the target is the
 * root level, which URL the load continues at and whether that URL is refused. These decisions are
 * free functions that share no state, so the result depends on the arguments alone. ConsumerBuffer
 * is the stateful piece: append makes room through grow, terminate ends the text for reading, and
 * a failed growth makes it drop later data until reset.
 */
#include "netbase/loader/load_checks.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netbase/url/parsed_url.h"
#include "netbase/url/url_rules.h"

namespace tq {

// The order of the tests is the priority, because a kind may carry several bits and the first
// match wins. For example 0x4000 | 0x2000 gives kNetStreamFeed, not kBufferingMode0.
ConsumerChoice consumerChoiceFor(int32_t kind) {
  if (kind & kRequestDebugInfo) return ConsumerChoice::kDebugInfo;
  if (kind & kRequestRootTimeline) return ConsumerChoice::kRootTimeline;
  if (kind & kRequestNetStream) return ConsumerChoice::kNetStreamFeed;
  if (kind & kRequestBufferingMode0) return ConsumerChoice::kBufferingMode0;
  if (kind & kRequestBufferingMode1) return ConsumerChoice::kBufferingMode1;
  if (kind & kRequestDataLoad) return ConsumerChoice::kDataTarget;
  if (kind & kRequestPolicyFile) return ConsumerChoice::kPolicyFile;
  if (kind & kRequestNewLayer) return ConsumerChoice::kNewLayer;
  return ConsumerChoice::kByTarget;
}

bool targetsRootLevel(bool hasConsumer, int32_t kind, bool targetIsText, int32_t targetLevel) {
  // These are the same bits consumerChoiceFor tests, so a kind that gets a consumer by its bits
  // never counts as a root load. A new bit there belongs here too.
  constexpr int32_t kSpecial = kRequestBufferingMode1 | kRequestRootTimeline | kRequestPolicyFile | kRequestDataLoad |
                               kRequestNewLayer | kRequestDebugInfo | kRequestBufferingMode0 | kRequestNetStream;
  return !hasConsumer && (kind & kSpecial) == 0 && !targetIsText && targetLevel == 0;
}

ContinuedUrl continuedUrl(const char* current, const char* reported, const char* explicitUrl) {
  std::string text = reported ? reported : "";
  std::string display = text.substr(0, text.find('?'));
  const char* query = current ? std::strchr(current, '?') : nullptr;
  if (query) text = display + query;
  const char* s = text.c_str();
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  // Leading blanks are skipped only for this prefix test; a URL without the prefix keeps them.
  if (strncasecmp(s, "mhtml:", 6) == 0) {
    std::string inner(s + 6);
    inner = inner.substr(0, inner.find('!'));
    text = display = inner;
  }
  // Replaced last, so an explicit URL overrides the carried query and the mhtml part, while the
  // display URL still shows the reported address.
  if (explicitUrl) text = explicitUrl;
  ContinuedUrl out;
  out.url.assign(text.c_str(), int32_t(text.size()));
  out.displayUrl.assign(display.c_str(), int32_t(display.size()));
  if (out.url.isCleared()) out.url.assign("", 0);
  if (out.displayUrl.isCleared()) out.displayUrl.assign("", 0);
  return out;
}

LoadRefusal checkLoadUrl(const char* url, int32_t holderKind) {
  if (!url) url = "";
  if ((holderKind == 2 || holderKind == 4) && isScriptUrl(url)) return LoadRefusal::kScriptUrl;
  if (hasDotDotEscape(url, true)) return LoadRefusal::kClimbs;
  ParsedUrl parsed(url, nullptr, false);
  if ((parsed.kind == kUrlApp || parsed.kind == kUrlAppStorage) && hasDotDotEscape(url, false))
    return LoadRefusal::kRuntimeClimb;
  return LoadRefusal::kNone;
}

ConsumerBuffer::~ConsumerBuffer() { std::free(data_); }

bool ConsumerBuffer::grow(size_t needed) {
  // At least half again the old capacity: growing by the spare alone would
  // copy the whole text again for every network block, quadratic in the
  // size of a (possibly hostile) response.
  if (capacity_ <= SIZE_MAX / 4 && needed < capacity_ + capacity_ / 2) needed = capacity_ + capacity_ / 2;
  // The limit keeps needed + 2065 from wrapping round to a small allocation. The test flag is used
  // up by one failure.
  if (failNext_ || needed > SIZE_MAX - 2065) {
    failNext_ = false;
    return false;
  }
  char* fresh = static_cast<char*>(std::malloc(needed + 2065));
  if (!fresh) return false;
  // data_ may still be null while length_ is 0, and memcpy must not get a null pointer. The old
  // block is freed only after the copy, so a failed growth leaves the kept text intact.
  if (length_) std::memcpy(fresh, data_, length_);
  std::free(data_);
  data_ = fresh;
  capacity_ = needed + 2049;
  return true;
}

bool ConsumerBuffer::append(const void* bytes, size_t n) {
  if (failed_) return false;
  if (n == 0) return true;
  // Keeps both length_ + n and the extra 1 for the NUL from overflowing.
  if (n > SIZE_MAX - length_ - 1) {
    failed_ = true;
    return false;
  }
  size_t needed = length_ + n;
  // The + 1 reserves the byte that terminate writes, so terminate needs no growth once data
  // exists.
  if (needed + 1 > capacity_ && !grow(needed)) {
    failed_ = true;
    return false;
  }
  std::memcpy(data_ + length_, bytes, n);
  length_ = needed;
  return true;
}

// The pointer belongs to the buffer and holds until the next growth, reset or destruction;
// appending afterwards overwrites the NUL.
const char* ConsumerBuffer::terminate() {
  if (!data_ && !grow(0)) {
    failed_ = true;
    return "";
  }
  data_[length_] = 0;  // capacity always leaves room past the length
  return data_;
}

void ConsumerBuffer::reset() {
  std::free(data_);
  data_ = nullptr;
  length_ = capacity_ = 0;
  failed_ = false;
}

}  // namespace tq
