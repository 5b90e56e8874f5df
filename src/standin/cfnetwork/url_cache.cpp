#include "standin/cfnetwork/url_cache.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "standin/cfnetwork/curl_library.h"
#include "standin/cfnetwork/url_session.h"

namespace tq::standin::cfnetwork {

namespace {

// Calls `fn(name, value)` for each "Name: value" line.
template <typename Fn>
void forEachHeaderLine(const std::string& lines, Fn fn) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find("\r\n", pos);
    if (end == std::string::npos) end = lines.size();
    size_t colon = lines.find(':', pos);
    if (colon != std::string::npos && colon < end && colon > pos) {
      size_t v = colon + 1;
      while (v < end && (lines[v] == ' ' || lines[v] == '\t')) ++v;
      fn(std::string(lines, pos, colon - pos), std::string(lines, v, end - v));
    }
    pos = end + 2;
  }
}

// Every value of the lines named `name`, joined as one comma list.
std::string joinedValues(const std::string& lines, const char* name) {
  std::string out;
  forEachHeaderLine(lines, [&](const std::string& n, const std::string& v) {
    if (strcasecmp(n.c_str(), name) != 0) return;
    if (!out.empty()) out += ',';
    out += v;
  });
  return out;
}

struct Directives {
  bool noStore = false;
  bool noCache = false;
  bool hasMaxAge = false;
  int64_t maxAge = 0;
};

// Cache-Control's comma list, names case-insensitive; a max-age that is
// not a number counts as 0 (stale), as the protocol asks.
Directives parseDirectives(const std::string& list) {
  Directives d;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item(list, pos, end - pos);
    pos = end + 1;
    size_t a = 0, b = item.size();
    while (a < b && std::isspace(static_cast<unsigned char>(item[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(item[b - 1]))) --b;
    item = item.substr(a, b - a);
    size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    std::string arg = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
    if (strcasecmp(name.c_str(), "no-store") == 0) {
      d.noStore = true;
    } else if (strcasecmp(name.c_str(), "no-cache") == 0) {
      d.noCache = true;
    } else if (strcasecmp(name.c_str(), "max-age") == 0) {
      d.hasMaxAge = true;
      char* stop = nullptr;
      long long n = std::strtoll(arg.c_str(), &stop, 10);
      d.maxAge = (arg.empty() || *stop || n < 0) ? 0 : n;
    }
  }
  return d;
}

// An HTTP date as a time, or -1 when it cannot be read.
time_t parseHttpDate(const std::string& text) {
  const CurlEntries* curl = curlEntries();
  return curl ? curl->getdate(text.c_str(), nullptr) : -1;
}

int64_t parseSeconds(const std::string& text) {
  char* stop = nullptr;
  long long n = std::strtoll(text.c_str(), &stop, 10);
  return (text.empty() || *stop || n < 0) ? 0 : n;
}

// Fills the entry's freshness and validators from its header lines;
// false when the response may not be stored.
bool describe(NSURLCache::Entry& e) {
  const Directives d = parseDirectives(joinedValues(e.headerLines, "Cache-Control"));
  if (d.noStore) return false;
  std::string vary;
  if (findHeaderLine(e.headerLines, "Vary", vary) && !vary.empty()) return false;
  findHeaderLine(e.headerLines, "ETag", e.etag);
  findHeaderLine(e.headerLines, "Last-Modified", e.lastModified);
  std::string age;
  e.initialAgeSeconds = findHeaderLine(e.headerLines, "Age", age) ? parseSeconds(age) : 0;
  bool explicitLifetime = true;
  if (d.noCache) {
    e.lifetimeSeconds = 0;
  } else if (d.hasMaxAge) {
    e.lifetimeSeconds = d.maxAge;
  } else if (std::string expires; findHeaderLine(e.headerLines, "Expires", expires)) {
    const time_t until = parseHttpDate(expires);
    std::string dateText;
    time_t date = findHeaderLine(e.headerLines, "Date", dateText) ? parseHttpDate(dateText) : -1;
    if (date < 0) date = std::time(nullptr);
    e.lifetimeSeconds = until < 0 || until <= date ? 0 : int64_t(until - date);
  } else {
    explicitLifetime = false;
    e.lifetimeSeconds = 0;
  }
  if (e.lifetimeSeconds > 0) return true;
  // Always stale: worth keeping only with something to revalidate by, and
  // a date alone only beside a lifetime the server gave.
  return !e.etag.empty() || (explicitLifetime && !e.lastModified.empty());
}

bool hasHeader(const NSURLRequest& r, const char* name, std::string* value = nullptr) {
  for (const auto& [n, v] : r.headers)
    if (strcasecmp(n.c_str(), name) == 0) {
      if (value) *value = v;
      return true;
    }
  return false;
}

bool isPlainGet(const NSURLRequest& r) {
  return r.method == "GET" && r.body.empty() && r.credential.empty();
}

}  // namespace

bool findHeaderLine(const std::string& headerLines, const char* name, std::string& value) {
  bool found = false;
  forEachHeaderLine(headerLines, [&](const std::string& n, const std::string& v) {
    if (found || strcasecmp(n.c_str(), name) != 0) return;
    value = v;
    found = true;
  });
  return found;
}

bool NSURLCache::Entry::fresh(Clock::time_point now) const {
  const int64_t held = std::chrono::duration_cast<std::chrono::seconds>(now - receivedAt).count();
  return initialAgeSeconds + held < lifetimeSeconds;
}

NSURLCache& NSURLCache::sharedURLCache() {
  static NSURLCache* cache = new NSURLCache;  // for the process's life: tasks may outlive any owner
  return *cache;
}

void NSURLCache::setMemoryCapacity(size_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  capacity_ = bytes;
  evictLocked();
}

size_t NSURLCache::memoryCapacity() const {
  std::lock_guard<std::mutex> hold(lock_);
  return capacity_;
}

size_t NSURLCache::currentMemoryUsage() const {
  std::lock_guard<std::mutex> hold(lock_);
  return used_;
}

size_t NSURLCache::cachedResponseCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return order_.size();
}

size_t NSURLCache::maxEntryBytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return capacity_ / 20;
}

void NSURLCache::removeAllCachedResponses() {
  std::lock_guard<std::mutex> hold(lock_);
  order_.clear();
  byUrl_.clear();
  used_ = 0;
}

void NSURLCache::removeCachedResponse(const std::string& url) {
  std::lock_guard<std::mutex> hold(lock_);
  eraseLocked(url);
}

void NSURLCache::eraseLocked(const std::string& url) {
  auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return;
  used_ -= (*it->second)->cost();
  order_.erase(it->second);
  byUrl_.erase(it);
}

std::shared_ptr<const NSURLCache::Entry> NSURLCache::lookup(const std::string& url) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return *it->second;
}

void NSURLCache::insertLocked(std::shared_ptr<const Entry> entry) {
  eraseLocked(entry->url);
  if (entry->cost() > capacity_ / 20) return;
  used_ += entry->cost();
  order_.push_front(entry);
  byUrl_[entry->url] = order_.begin();
  evictLocked();
}

void NSURLCache::evictLocked() {
  while (used_ > capacity_ && !order_.empty()) {
    used_ -= order_.back()->cost();
    byUrl_.erase(order_.back()->url);
    order_.pop_back();
  }
}

void NSURLCache::store(const std::string& url, const std::string& headerLines, std::string body) {
  auto e = std::make_shared<Entry>();
  e->url = url;
  e->headerLines = headerLines;
  e->body = std::move(body);
  e->receivedAt = Clock::now();
  const bool storable = describe(*e);
  std::lock_guard<std::mutex> hold(lock_);
  if (!storable) {
    // An answer that may not be kept still says the old one is gone.
    eraseLocked(url);
    return;
  }
  insertLocked(std::move(e));
}

std::shared_ptr<const NSURLCache::Entry> NSURLCache::renew(const Entry& entry, const std::string& notModified) {
  auto e = std::make_shared<Entry>(entry);
  // The 304's headers replace the stored ones of the same names; the
  // framing of the 304 itself is not the stored body's.
  std::string merged = entry.headerLines;
  auto isFraming = [](const std::string& name) {
    for (const char* framing : {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Content-Encoding"})
      if (strcasecmp(name.c_str(), framing) == 0) return true;
    return false;
  };
  forEachHeaderLine(notModified, [&](const std::string& name, const std::string&) {
    if (isFraming(name)) return;
    std::string kept;
    forEachHeaderLine(merged, [&](const std::string& n, const std::string& v) {
      if (strcasecmp(n.c_str(), name.c_str()) != 0) kept += n + ": " + v + "\r\n";
    });
    merged = kept;
  });
  forEachHeaderLine(notModified, [&](const std::string& name, const std::string& value) {
    if (isFraming(name)) return;
    merged += name + ": " + value + "\r\n";
  });
  e->headerLines = std::move(merged);
  e->receivedAt = Clock::now();
  e->etag.clear();
  e->lastModified.clear();
  const bool storable = describe(*e);
  std::lock_guard<std::mutex> hold(lock_);
  if (storable) {
    insertLocked(e);
  } else {
    eraseLocked(e->url);
  }
  return e;
}

namespace {

// Whether `text` holds `word` in any ASCII case.
bool containsIgnoringCase(const std::string& text, const char* word) {
  const size_t n = std::strlen(word);
  for (size_t at = 0; at + n <= text.size(); ++at)
    if (::strncasecmp(text.c_str() + at, word, n) == 0) return true;
  return false;
}

}  // namespace

bool NSURLCache::requestMayUseStored(const NSURLRequest& r) {
  if (r.cachePolicy != kUseProtocolCachePolicy || !isPlainGet(r)) return false;
  for (const char* own : {"If-None-Match", "If-Modified-Since", "If-Match", "If-Range", "If-Unmodified-Since", "Range"})
    if (hasHeader(r, own)) return false;
  std::string value;
  if (hasHeader(r, "Pragma", &value) && containsIgnoringCase(value, "no-cache")) return false;
  if (hasHeader(r, "Cache-Control", &value)) {
    const Directives d = parseDirectives(value);
    if (d.noCache || d.noStore || (d.hasMaxAge && d.maxAge == 0)) return false;
  }
  return true;
}

bool NSURLCache::requestMayStore(const NSURLRequest& r) {
  if (!r.allowsResponseStorage || !isPlainGet(r) || hasHeader(r, "Range") || hasHeader(r, "If-Range")) return false;
  std::string value;
  return !(hasHeader(r, "Cache-Control", &value) && parseDirectives(value).noStore);
}

}  // namespace tq::standin::cfnetwork
