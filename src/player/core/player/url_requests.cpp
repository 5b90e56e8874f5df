/*
 * Holds URL requests in a singly linked list until a processing pass hands them, in order, to a
 * handler. The queue step may refuse a request or let it take the place of a waiting one with the
 * same level key or window name. The processing step sorts out empty URLs, command URLs and
 * function links, then resolves the URL, asks for access and picks navigation, an access check or
 * a direct load. The free functions classify URLs and targets for that choice.
 */
#include "player/core/player/url_requests.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace tq {

// Accepts the prefix in either letter case, followed by digits to the end: "_level12" gives 12.
// Level 0 is valid, so callers must compare with -1 rather than test for zero.
int32_t levelNumberFromPath(const std::string& path) {
  static const char kPrefix[] = "_level";
  const size_t n = sizeof kPrefix - 1;
  if (path.size() <= n) return -1;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != kPrefix[i]) return -1;
  }
  int64_t level = 0;
  for (size_t i = n; i < path.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(path[i]))) return -1;
    level = level * 10 + (path[i] - '0');
    // Tested after each digit, so the 64-bit sum cannot overflow however long the path is;
    // "_level2147483648" gives -1.
    if (level > INT32_MAX) return -1;
  }
  return int32_t(level);
}

// A data load into "_level0" with flags 0 gives 2, and with 0x80 it gives 1. A target such as
// "_blank" with no data object and flags 0 gives 5.
int urlAccessKind(const PlayerUrlRequest& r) {
  const bool dataOrLevel = r.dataObject.get() || (r.flags & 0x40) ||
                           (r.hasTarget && levelNumberFromPath(r.target) != -1) || (r.flags & 0x20);
  if (!dataOrLevel) return 5;
  return (r.flags & 0x7884) ? 1 : 2;
}

// "asfunction:f,a,b" yields function "f" and argument "a,b". "asfunction:f," still has an
// argument, an empty one. On false the outputs are left untouched.
bool parseAsFunctionLink(const std::string& url, std::string* function, std::string* argument,
                         bool* hasArgument) {
  static const char kPrefix[] = "asfunction:";
  const size_t n = sizeof kPrefix - 1;
  size_t i = 0;
  while (i < url.size() && std::isspace(static_cast<unsigned char>(url[i]))) ++i;
  if (url.size() - i < n) return false;
  for (size_t k = 0; k < n; ++k) {
    if (std::tolower(static_cast<unsigned char>(url[i + k])) != kPrefix[k]) return false;
  }
  std::string text = url.substr(i + n);
  const size_t comma = text.find(',');
  *hasArgument = comma != std::string::npos;
  if (*hasArgument) {
    *function = text.substr(0, comma);
    *argument = text.substr(comma + 1);  // the whole rest, commas and all
  } else {
    *function = text;
    argument->clear();
  }
  return true;
}

// Replaces the first match, which keeps its place in line. On false, r is still owned by the
// caller, so another rule can be tried or the request appended.
template <typename Same>
bool UrlRequestList::replaceQueued(std::unique_ptr<PlayerUrlRequest>& r, Same same) {
  // Points at the owning pointer, head_ or some next, so the first node needs no special case.
  std::unique_ptr<PlayerUrlRequest>* link = &head_;
  while (*link) {
    PlayerUrlRequest* old = link->get();
    if (same(*old)) {
      // The rest of the list must move over before the old request is freed, or it would be
      // destroyed with it.
      r->next = std::move(old->next);
      if (tail_ == old) tail_ = r.get();
      *link = std::move(r);  // frees the old request
      return true;
    }
    link = &old->next;
  }
  return false;
}

// A false return also destroys the request, since it is taken by value.
bool UrlRequestList::queue(std::unique_ptr<PlayerUrlRequest> r) {
  if (!r || r->url.size() >= kMaxUrlLength) return false;
  r->next.reset();
  if (admission_) {
    if (admission_->refusesLocalRead(*r)) return false;
    const int32_t version = admission_->governingVersion();
    if (r->levelKey != 0 && (version > 7 || (r->flags & (2048 | 4096 | 16384)))) {
      const int32_t key = r->levelKey;
      if (replaceQueued(r, [key](const PlayerUrlRequest& q) { return q.levelKey == key; })) return true;
    }
    // With version 8 a shared level key is enough to replace, but a shared window name also needs
    // flag 64.
    if (r->hasWindowName && !admission_->contextHasBoundObject(*r) &&
               !admission_->namesExistingTarget(r->windowName) && (version > 8 || (r->flags & 64))) {
      const std::string& name = r->windowName;
      if (replaceQueued(r, [&name](const PlayerUrlRequest& q) { return q.hasWindowName && q.windowName == name; }))
        return true;
    }
  }
  PlayerUrlRequest* raw = r.get();
  if (tail_) tail_->next = std::move(r);
  else head_ = std::move(r);
  tail_ = raw;
  return true;
}

// While process runs, this counts just the requests queued since it began.
size_t UrlRequestList::size() const {
  size_t n = 0;
  for (const PlayerUrlRequest* r = head_.get(); r; r = r->next.get()) ++n;
  return n;
}

void UrlRequestList::clear() {
  // Iteratively: a long list must not recurse through the destructors.
  while (head_) head_ = std::move(head_->next);
  tail_ = nullptr;
}

bool isFsCommandUrl(const std::string& url) {
  size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\n' || url[i] == '\r')) ++i;
  static constexpr char kPrefix[] = "fscommand:";
  if (url.size() - i < sizeof kPrefix - 1) return false;
  for (size_t k = 0; k < sizeof kPrefix - 1; ++k) {
    char c = url[i + k];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kPrefix[k]) return false;
  }
  return true;
}

// Matches the requests with a target for which urlAccessKind gives 5; the two conditions must
// change together.
bool isNavigationRequest(const PlayerUrlRequest& r) {
  return r.hasTarget && !r.dataObject.get() && !(r.flags & 0x60) && levelNumberFromPath(r.target) == -1;
}

void UrlRequestList::process(UrlRequestHandler* handler, bool drop) {
  // Requests made while these run form the next frame's list.
  std::unique_ptr<PlayerUrlRequest> pending = std::move(head_);
  tail_ = nullptr;
  while (pending) {
    std::unique_ptr<PlayerUrlRequest> r = std::move(pending);
    // Detached first, because processOne takes ownership and may free the request.
    pending = std::move(r->next);
    processOne(handler, std::move(r), drop);
  }
  inProcess_ = nullptr;
}

void UrlRequestList::processOne(UrlRequestHandler* handler, std::unique_ptr<PlayerUrlRequest> r, bool drop) {
  if (!handler) drop = true;
  // The request in process while it runs (code it runs sees it), then
  // whichever was before.
  struct InProcess {
    PlayerUrlRequest*& slot;
    PlayerUrlRequest* outer;
    ~InProcess() { slot = outer; }
  } inProcess{inProcess_, inProcess_};
  inProcess_ = r.get();
  if (drop) return;  // the request and its loader go unrun
  if (r->url.empty()) {
    // An empty URL into a level or a clip unloads it: nothing is fetched,
    // so there is no URL to check. Anything else without a URL goes unrun.
    if (r->hasTarget && !r->dataObject.get() && !(r->flags & 0x80) && !isNavigationRequest(*r)) {
      const void* context = handler->loadContext(*r);
      handler->startLoad(*r, context ? context : r->context.get(), r->url);
    }
    return;
  }
  if (isFsCommandUrl(r->url)) {
    // Commands from script have no effect here; the observer records them.
    if (commandObserver_) commandObserver_(commandObserverData_, *r);
    return;
  }

  std::string function, argument;
  bool hasArgument = false;
  if (parseAsFunctionLink(r->url, &function, &argument, &hasArgument)) {
    if (r->asfunctionAllowed && !handler->linksBlocked(r->context.get()))
      handler->callLink(*r, function, hasArgument ? &argument : nullptr);
    return;
  }

  // Without a target only a data load, or a send whose answer nobody
  // reads, has somewhere to go.
  if (!r->hasTarget && !r->dataObject.get() && !r->discardResponse) return;
  const void* context = handler->loadContext(*r);

  const std::string url = handler->resolveUrl(*r);
  // Any answer but 1 refuses, and a request without a context is refused before the handler is
  // asked.
  bool refused = !r->context.get() || handler->checkUrlAccess(url, r->context.get(), urlAccessKind(*r)) != 1;
  if (!refused && !r->postData.empty() && !r->contentType.empty() &&
      handler->bodyNeedsPermission(r->contentType, r->postData) && !r->nested) {
    handler->traceSecurityViolation(*r, url);
    refused = true;
  }
  if (refused) {
    handler->reportRefusal(*r);
    return;
  }
  if (isNavigationRequest(*r)) {
    handler->navigate(*r, url);
    return;
  }
  if ((r->flags & 0x80) && context) {
    // Ownership passes to the handler here, so r must not be used afterwards.
    handler->startAccessCheck(std::move(r), context, url);
    return;
  }
  handler->startLoad(*r, context ? context : r->context.get(), url);
}

}  // namespace tq
