// The player's URL request list. Script-2 loads (levels, clips, variables,
// XML), "asfunction:" links and navigation are not started where they are
// made: queueUrlRequest appends them, and the frame step processes the list
// once per due frame, after the frame's script work. Processing runs
// "asfunction:" links as script-2 calls, checks every other request, reports
// refused ones to script and starts the allowed ones. Requests made while
// the list is processed wait for the next frame. A closing or aborted
// player drops every request without running or reporting it.
//
// What processing needs of the layers above (the script-2 calls, target
// paths, security contexts and their checks, the loader) comes through
// UrlRequestHandler; without one, requests are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"

namespace tq {

class Collector;

// The clip loader listener record of a request (owned by it).
class UrlRequestLoaderRecord {
 public:
  virtual ~UrlRequestLoaderRecord() = default;
};

class PlayerUrlRequest {
 public:
  // Kinds of the data object that receives the data.
  enum DataKind : uint8_t { kNoData = 0, kVariables = 1, kXml = 2, kOtherData = 3 };

  explicit PlayerUrlRequest(Collector* c)
      : dataObject(c), callingObject(c), context(c), secondContext(c), dataConsumer(c) {}
  virtual ~PlayerUrlRequest() = default;

  std::string url;
  bool hasTarget = false;
  std::string target;
  std::vector<uint8_t> postData;
  std::string contentType;
  int32_t flags = 0;
  DataKind dataKind = kNoData;
  // Collected references the request holds while it waits.
  GCRoot<void> dataObject;
  GCRoot<void> callingObject;
  GCRoot<void> context;
  GCRoot<void> secondContext;
  // What takes the data when the asker made it (a sound file's movie
  // load: a LoadConsumer); null for the player's own consumers.
  GCRoot<void> dataConsumer;
  std::unique_ptr<UrlRequestLoaderRecord> loader;
  bool asfunctionAllowed = false;
  bool nested = false;
  // What script's navigations and sends carry: the header text ("name:
  // value" lines joined by CR LF), the method (1 GET, 2 POST), whether the
  // caller was privileged or acting on user input, and whether nobody reads
  // the response (a send).
  std::string headerText;
  int32_t method = 1;
  bool userInitiated = false;
  bool discardResponse = false;
  // Where a new request may take an older one's place in the queue: the
  // level it loads into (0: none; callers use level + 1) and the browser
  // window it names (script-2 getURL and its kin).
  int32_t levelKey = 0;
  bool hasWindowName = false;
  std::string windowName;

  std::unique_ptr<PlayerUrlRequest> next;
};

// What processing asks of the layers above.
class UrlRequestHandler {
 public:
  virtual ~UrlRequestHandler() = default;
  // The context carries its link-blocking mark.
  virtual bool linksBlocked(const void* context) { return false; }
  // Calls the named function of the calling object's timeline with the
  // argument (none when null).
  virtual void callLink(PlayerUrlRequest& r, const std::string& function,
                        const std::string* argument) = 0;
  // The context the load acts in (the target's clip context and its
  // replacements); null when the target does not resolve.
  virtual const void* loadContext(PlayerUrlRequest& r) = 0;
  // The URL the request loads (resolved against the content base where the
  // rules ask for it).
  virtual std::string resolveUrl(PlayerUrlRequest& r) { return r.url; }
  // The verdict of the player's URL check: 1 allows, any other refuses.
  virtual int checkUrlAccess(const std::string& url, const void* context, int kind) = 0;
  virtual bool bodyNeedsPermission(const std::string& contentType,
                                   const std::vector<uint8_t>& body) {
    return false;
  }
  virtual void traceSecurityViolation(PlayerUrlRequest& r, const std::string& url) {}
  // Bit 0x80: the request goes to a network access check, which owns it.
  virtual void startAccessCheck(std::unique_ptr<PlayerUrlRequest> r, const void* context,
                                const std::string& url) = 0;
  virtual void startLoad(PlayerUrlRequest& r, const void* context, const std::string& url) = 0;
  // A navigation (isNavigationRequest) whose access check passed: the URL
  // opens outside the player, never loads into it.
  virtual void navigate(PlayerUrlRequest& r, const std::string& url) {}
  // "onData" with undefined for a variables or XML object, else the
  // loader's "onLoadError" with "IllegalRequest" and 0.
  virtual void reportRefusal(PlayerUrlRequest& r) = 0;
};

// What queueing asks of the player: the rules that admit a request or let
// it replace a queued one depend on the content and the stage.
class UrlQueueAdmission {
 public:
  virtual ~UrlQueueAdmission() = default;
  virtual int32_t governingVersion() const = 0;
  // Local file reading is disabled for the request's context and its URL
  // resolves to a file URL.
  virtual bool refusesLocalRead(const PlayerUrlRequest& r) { return false; }
  virtual bool contextHasBoundObject(const PlayerUrlRequest& r) { return false; }
  // The window name names a target of the player (a clip path, a level).
  virtual bool namesExistingTarget(const std::string& window) { return false; }
};

class UrlRequestList {
 public:
  static constexpr size_t kMaxUrlLength = 8192;

  UrlRequestList() = default;
  ~UrlRequestList() { clear(); }
  UrlRequestList(const UrlRequestList&) = delete;
  UrlRequestList& operator=(const UrlRequestList&) = delete;

  // Script commands to the hosting application ("FSCommand:" URLs, any
  // case, after leading white space) are dropped when processed; the
  // observer hears of each (the platform records them).
  using CommandObserver = void (*)(void* data, const PlayerUrlRequest& r);
  void setCommandObserver(CommandObserver observer, void* data) {
    commandObserver_ = observer;
    commandObserverData_ = data;
  }

  // False (the request is dropped) for a URL of 8192 or more characters,
  // or one the admission refuses as a local read. With an admission, a
  // request for a level replaces a queued one for the same level (content
  // above version 7, or level, clip and variable-level kinds at any
  // version), and one for a window name that names no target replaces a
  // queued one for the same name (above version 8, or a target-path
  // request), each in the old one's place. Without one, requests append.
  bool queue(std::unique_ptr<PlayerUrlRequest> r);
  void setAdmission(UrlQueueAdmission* admission) { admission_ = admission; }
  // Processes and empties the list; `drop` deletes every request unrun.
  void process(UrlRequestHandler* handler, bool drop);
  // Processes one request at once, as the list would (loads that must not
  // wait for the next frame, such as a streamed sound's).
  void processOne(UrlRequestHandler* handler, std::unique_ptr<PlayerUrlRequest> r, bool drop);
  bool empty() const { return !head_; }
  size_t size() const;
  // The request being processed (code it runs sees the rest of the list).
  const PlayerUrlRequest* inProcess() const { return inProcess_; }
  // The last request queued (null when empty).
  const PlayerUrlRequest* last() const { return tail_; }
  void clear();
  // Teardown after an out-of-memory abort: the requests are left unfreed.
  void abandon() {
    (void)head_.release();
    tail_ = nullptr;
  }

 private:
  std::unique_ptr<PlayerUrlRequest> head_;
  PlayerUrlRequest* tail_ = nullptr;
  PlayerUrlRequest* inProcess_ = nullptr;
  CommandObserver commandObserver_ = nullptr;
  void* commandObserverData_ = nullptr;
  UrlQueueAdmission* admission_ = nullptr;

  // Puts `r` in place of the first queued request `same` accepts.
  template <typename Same>
  bool replaceQueued(std::unique_ptr<PlayerUrlRequest>& r, Same same);
};

// "FSCommand:" (any case) after leading white space.
bool isFsCommandUrl(const std::string& url);

// A request that names a window rather than a place in the player: no data
// object, not a policy file or target-path load (bits 0x20, 0x40), and a
// target that is no level.
bool isNavigationRequest(const PlayerUrlRequest& r);

// The access kind of the URL check: 1 or 2 for data and level loads (1 when
// any bit of 0x7884 is set), else 5.
int urlAccessKind(const PlayerUrlRequest& r);
// "_level" and digits (any case): the level number, else -1.
int32_t levelNumberFromPath(const std::string& path);
// Splits an "asfunction:" link (case-insensitive, after leading white
// space): false when the URL is not one.
bool parseAsFunctionLink(const std::string& url, std::string* function, std::string* argument,
                         bool* hasArgument);

}  // namespace tq
