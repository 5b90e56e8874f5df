// The URL request handler the player installs: it starts the list's loads
// on the URL loader (netbase/loader) and decides access through the security
// adapter (player/core/security). The contexts requests carry are security
// contexts of the player's table.
//
// Holder kinds: a request that asked for a network access check (bit 0x80)
// loads under holder kind 1 (redirects are checked again), every other
// under kind 2 (script URLs refused, also after a redirect).
//
// Script-2 work (links, load contexts of target paths, refusal reports,
// consumers of levels and clips, listener callbacks) goes through
// `UrlLoadScript`; without one, links do nothing, a request loads in its
// own context and data is kept by a buffering consumer. Where the bytes
// come from is `LoadStreamSource`'s (the file stream, the network stream,
// test streams); a URL no source serves fails its load.
//
// A request with bit 0x80 is checked by the sandbox's verdict and then the
// network stages: another server's requests wait for its policy files
// (the player's PolicyFileManager), then load or are refused.
//
// A consumer load with `events` hears its own listener events (a clip
// loader's); other loads' go to `UrlLoadScript::listenerEvent`.
//
// Not built yet: the upload-body test (every body with a
// content type needs permission unless the request is nested) and the
// response half of level loads (levels other than 0 do not exist).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/gc_object.h"
#include "netbase/loader/url_loader.h"
#include "platform/text/secret_text.h"
#include "player/core/player/url_requests.h"

namespace tq {

class Collector;
class CoreGlobals;
class CorePlayer;
class SecurityContext;

// The loader's questions about a requesting context (see LoadContextFacts):
// the configuration's local-file-read switch (privileged content exempt),
// file URLs forbidden to remote content (the standard sandbox rule stands
// for the configuration's answer), the context's URL and the
// configuration's settings page. No context: local files are off limits.
LoadContextFacts loadContextFactsFor(const CoreGlobals* globals, const SecurityContext* context);


// The script-2 side of URL requests; every answer has a default.
class UrlLoadScript {
 public:
  virtual ~UrlLoadScript() = default;
  virtual bool linksBlocked(const void* context) { return false; }
  virtual void callLink(PlayerUrlRequest&, const std::string& function, const std::string* argument) {}
  // The context the load acts in; null when the target does not resolve.
  virtual const void* loadContext(PlayerUrlRequest& r) { return r.context.get(); }
  virtual void reportRefusal(PlayerUrlRequest&) {}
  // Null: a buffering consumer keeps the data.
  virtual LoadConsumer* createConsumer(UrlLoader&, ConsumerChoice) { return nullptr; }
  virtual void listenerEvent(const char* name, const char* text, int64_t a, int64_t b) {}
  virtual void httpStatus(UrlLoader&, int32_t status) {}
  virtual void refuse(UrlLoader&, const char* text, int32_t mode) {}
  virtual void securityTrace(const char* url, int detail) {}
};

class LoaderUrlRequestHandler final : public UrlRequestHandler, public LoaderHost {
 public:
  explicit LoaderUrlRequestHandler(Collector* collector) : collector_(collector) {}
  ~LoaderUrlRequestHandler() override;
  LoaderUrlRequestHandler(const LoaderUrlRequestHandler&) = delete;
  LoaderUrlRequestHandler& operator=(const LoaderUrlRequestHandler&) = delete;

  void setStreamSource(LoadStreamSource* source) { streams_ = source; }
  LoadStreamSource* streamSource() const { return streams_; }
  void setScript(UrlLoadScript* script) { script_ = script; }
  // The owning player: its globals answer the context facts, its abort
  // state drops arriving data.
  void setPlayer(CorePlayer* player) { player_ = player; }

  // UrlRequestHandler.
  bool linksBlocked(const void* context) override;
  void callLink(PlayerUrlRequest& r, const std::string& function, const std::string* argument) override;
  const void* loadContext(PlayerUrlRequest& r) override;
  int checkUrlAccess(const std::string& url, const void* context, int kind) override;
  bool bodyNeedsPermission(const std::string& contentType, const std::vector<uint8_t>& body) override;
  void traceSecurityViolation(PlayerUrlRequest& r, const std::string& url) override;
  void startAccessCheck(std::unique_ptr<PlayerUrlRequest> r, const void* context, const std::string& url) override;
  void startLoad(PlayerUrlRequest& r, const void* context, const std::string& url) override;
  // The same, answering the started loader (it may have failed already:
  // no stream serves the URL).
  UrlLoader* startRequestLoad(PlayerUrlRequest& r, const void* context, const std::string& url);
  // The player carries it out (CorePlayer::processNavigationRequest).
  void navigate(PlayerUrlRequest& r, const std::string& url) override;
  void reportRefusal(PlayerUrlRequest& r) override;

  // LoaderHost.
  LoadConsumer* createConsumer(UrlLoader& loader, ConsumerChoice choice) override;
  void securityTrace(const char* url, int detail) override;
  void listenerEvent(const char* name, const char* text, int64_t a, int64_t b) override;
  void loadEvent(UrlLoader& loader, const char* name, const char* text, int64_t a, int64_t b) override;
  int checkAccess(UrlLoader& loader, const char* url) override;
  LoadContextFacts contextFacts(UrlLoader& loader) override;
  bool playerAborting() override;
  uint64_t spanStart() override;
  void loadSpan(const char* name, uint64_t start, uint32_t loadId) override;
  void httpStatus(UrlLoader& loader, int32_t status) override;
  void refuse(UrlLoader& loader, const char* text, int32_t mode) override;
  // The load's consumer hears of it; the answer is always "refused".
  int32_t certificateHook(UrlLoader& loader, const char* host) override;

  using LoadEvents = std::function<void(const char* name, const char* text, int64_t a, int64_t b)>;
  // A load whose data goes to the given consumer (movie loads); the
  // consumer is made the loader's before the stream starts. Null when
  // nothing could be started.
  struct ConsumerLoad {
    const char* body = nullptr;
    int32_t bodyLength = 0;
    const char* headerText = nullptr;
    // The header text's content type was chosen, not defaulted: sent
    // even without a body.
    bool contentTypeSet = false;
    int32_t flags = 0;
    int32_t holderKind = 2;
    int32_t movieVersion = 0;
    const void* context = nullptr;
    const char* userAgent = "";
    // Null: GET, or POST when there is a body.
    const char* method = nullptr;
    // How long the exchange may stay silent (ms); 0: the loader's default.
    double idleTimeoutMs = 0;
    // The request's packed option bytes (UrlRequestFlags: cookies,
    // redirects, cache use, response storage, authentication, ...).
    uint64_t flagWord = UrlLoader::kDefaultFlagWord;
    // A login for an authentication challenge (none when null or empty).
    const SecretText* user = nullptr;
    const SecretText* password = nullptr;
    // The player's own load (the root movie, preloaded movies): no content
    // asked for it, so the requesting context's holder rules do not apply.
    bool playerOwn = false;
    // Data the requester reads (a URLStream's, a download's): a redirect
    // to another domain needs that domain's policy grant as the first URL
    // did, not only the sandbox's rule and, with custom headers, their
    // grant.
    bool redirectsNeedGrant = false;
    // Set: the load has a listener, which hears its start, progress,
    // completion or error (the loader's listener events of this load only).
    LoadEvents events;
  };
  // `made` sees the loader before its stream starts.
  UrlLoader* startConsumerLoad(const ParsedUrl& url, LoadConsumer* consumer, const ConsumerLoad& options,
                               const std::function<void(UrlLoader*)>& made = {});

  // The loads still running (finished ones are forgotten first).
  size_t activeLoads();
  // The loader of the n-th running load (tests, the stream owners).
  UrlLoader* loader(size_t n);
  // Fails every running load (player stop and shutdown).
  void stopAll();
  // Teardown after an out-of-memory abort: the loads are left unfreed.
  void abandon();

 private:
  struct ActiveLoad {
    explicit ActiveLoad(Collector* c) : loader(c), context(c), consumer(c) {}
    GCRoot<UrlLoader> loader;
    GCRoot<void> context;  // the requesting context, for redirect checks
    GCRoot<LoadConsumer> consumer;  // given by the caller, or null
    std::unique_ptr<LoadStream> stream;
    bool playerOwn = false;
    bool redirectsNeedGrant = false;
    LoadEvents events;
  };
  void reap();
  ActiveLoad* find(const UrlLoader& loader);

  Collector* collector_;
  LoadStreamSource* streams_ = nullptr;
  UrlLoadScript* script_ = nullptr;
  CorePlayer* player_ = nullptr;
  std::vector<std::unique_ptr<ActiveLoad>> loads_;
};

}  // namespace tq
