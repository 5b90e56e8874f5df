#pragma once
// The URL session's response cache: one in-memory store for the process,
// shared by every data task, as the system's shared URL cache is.
//
// What is stored: the 200 answer to a plain GET (no body, no login) whose
// request did not refuse caching, when the response allows storing (no
// "no-store", no Vary) and says how long it stays fresh (max-age or
// Expires, "no-cache" counting as 0) or carries an ETag to revalidate it
// by. A response with only a Last-Modified date is not kept: with no
// lifetime of its own it would always be revalidated, and a date to the
// second cannot tell two versions of one second apart.
//
// What a task with the protocol's cache policy does: a fresh entry
// answers without the network; a stale one is revalidated (If-None-Match,
// If-Modified-Since) and a 304 answers from the entry, its headers and
// freshness renewed; anything else replaces or drops the entry. A request
// that names its own conditions or range, or asks for no cached answer
// (Cache-Control no-cache, no-store or max-age=0, Pragma no-cache), goes
// to the network as it stands. A task whose policy reloads ignoring
// cached data never reads the cache, but a storable answer still updates
// it. Any other method's answer drops the entry of its URL.
//
// Bounded memory: entries are kept by last use up to the capacity (4 MB
// by default, 0 turns the cache off); one entry may take at most a
// twentieth of it, so a large body streams through uncached.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tq::standin::cfnetwork {

struct NSURLRequest;

class NSURLCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultMemoryCapacity = size_t(4) << 20;

  struct Entry {
    std::string url;
    std::string headerLines;  // "Name: value\r\n" each
    std::string body;
    Clock::time_point receivedAt;
    int64_t initialAgeSeconds = 0;  // the response's Age
    int64_t lifetimeSeconds = 0;    // fresh while younger than this
    std::string etag;
    std::string lastModified;
    size_t cost() const { return url.size() + headerLines.size() + body.size() + 64; }
    bool fresh(Clock::time_point now) const;
  };

  static NSURLCache& sharedURLCache();

  void setMemoryCapacity(size_t bytes);
  size_t memoryCapacity() const;
  size_t currentMemoryUsage() const;
  size_t cachedResponseCount() const;
  void removeAllCachedResponses();
  void removeCachedResponse(const std::string& url);

  // The task's side. Null when nothing is stored for the URL.
  std::shared_ptr<const Entry> lookup(const std::string& url);
  // Stores (or replaces) the answer for `url` when its headers allow it and
  // it fits; otherwise drops any older entry for the URL.
  void store(const std::string& url, const std::string& headerLines, std::string body);
  // A 304 for `entry`: its headers merged in, its age restarted.
  std::shared_ptr<const Entry> renew(const Entry& entry, const std::string& notModifiedHeaderLines);
  // The largest body an entry may hold now.
  size_t maxEntryBytes() const;

  // Whether a request may be answered from the cache, and whether its
  // answer may be stored (the request side of the rules above).
  static bool requestMayUseStored(const NSURLRequest& request);
  static bool requestMayStore(const NSURLRequest& request);

 private:
  NSURLCache() = default;
  void insertLocked(std::shared_ptr<const Entry> entry);
  void eraseLocked(const std::string& url);
  void evictLocked();

  mutable std::mutex lock_;
  size_t capacity_ = kDefaultMemoryCapacity;
  size_t used_ = 0;
  // Most recently used first.
  std::list<std::shared_ptr<const Entry>> order_;
  std::unordered_map<std::string, std::list<std::shared_ptr<const Entry>>::iterator> byUrl_;
};

// The value of the first header line named `name` (case-insensitive), its
// leading blanks dropped; false when there is none.
bool findHeaderLine(const std::string& headerLines, const char* name, std::string& value);

}  // namespace tq::standin::cfnetwork
