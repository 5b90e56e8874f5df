#include "player/core/player/url_loading.h"

#include "player/core/runtime/telemetry_span.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "netbase/loader/load_checks.h"
#include "netbase/loader/request_headers.h"
#include "netbase/policy/network_access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/policy/policy_file_manager.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "netbase/security/url_check.h"
#include "netbase/url/parsed_url.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/security/context_privileges.h"

namespace tq {

namespace {

const SecurityContext* securityContext(const void* context) { return static_cast<const SecurityContext*>(context); }

int32_t holderKindOf(const PlayerUrlRequest& r) { return (r.flags & 0x80) ? 1 : 2; }

// What only the player knows about a check: whether it handles a user's
// input now, and its networking mode.
class PlayerUrlAccessHost final : public UrlAccessHost {
 public:
  explicit PlayerUrlAccessHost(const CorePlayer& player) : player_(player) {}
  bool userActionPresent() const override { return player_.handlingUserEvent(); }
  int32_t networkingMode() const override { return player_.networkingMode(); }

 private:
  const CorePlayer& player_;
};

}  // namespace

bool CorePlayer::isUserInitiatedOrPrivileged(const SecurityContext* context) const {
  return tq::isUserInitiatedOrPrivileged(context, PlayerUrlAccessHost(*this));
}

int32_t CorePlayer::checkUrlAccess(const char* url, SecurityContext* context, int32_t kind, bool userActionRequired,
                                   int32_t holderKind) {
  if (!context || !url || !*url || checkLoadUrl(url, holderKind) != LoadRefusal::kNone) return kUrlAccessNoDecision;
  // Every caller refuses what it asked about, so a refusal here is one the
  // author must hear of: reporting is on for the check (the table's
  // reports still need a listening debugger).
  SecurityContextTable* table = context->table();
  std::optional<SecurityReportingScope> reporting;
  if (table) reporting.emplace(table, true);
  PlayerUrlAccessHost host(*this);
  return tq::checkUrlAccess(url, context, kind, userActionRequired, host);
}

LoadContextFacts loadContextFactsFor(const CoreGlobals* globals, const SecurityContext* context) {
  LoadContextFacts facts;
  ContextPrivileges privileges(context);
  if (globals) {
    facts.localFileReadDisabled = globals->isLocalFileReadDisabled(privileges.query());
    facts.settingsManagerUrl = globals->settingsPageUrl();
  }
  if (!context) {
    facts.localFileReadDisabled = true;
    facts.fileUrlForbidden = true;
    return facts;
  }
  facts.fileUrlForbidden = context->sandboxType() == kSandboxRemote;
  const char* url = context->rootUrl().url.text();
  facts.contextUrl = url ? url : "";
  return facts;
}

LoaderUrlRequestHandler::~LoaderUrlRequestHandler() { stopAll(); }

bool LoaderUrlRequestHandler::linksBlocked(const void* context) {
  return script_ && script_->linksBlocked(context);
}

void LoaderUrlRequestHandler::callLink(PlayerUrlRequest& r, const std::string& function,
                                       const std::string* argument) {
  if (script_) script_->callLink(r, function, argument);
}

const void* LoaderUrlRequestHandler::loadContext(PlayerUrlRequest& r) {
  return script_ ? script_->loadContext(r) : r.context.get();
}

int LoaderUrlRequestHandler::checkUrlAccess(const std::string& url, const void* context, int kind) {
  // Both access kinds of a load (data or level, 1-2, and navigation, 5)
  // need the same reach; kind 5 leaves the player, so a script URL is never
  // one it may open.
  const int32_t holderKind = kind == 5 ? 2 : 0;
  if (!player_) return kUrlAccessNoDecision;
  return player_->checkUrlAccess(url.c_str(), const_cast<SecurityContext*>(securityContext(context)), kind, false,
                                 holderKind);
}

bool LoaderUrlRequestHandler::bodyNeedsPermission(const std::string& contentType, const std::vector<uint8_t>& body) {
  // Until the multipart test exists no body is proven harmless.
  return isUnsafeUploadBody(contentType.c_str(), reinterpret_cast<const char*>(body.data()), body.size());
}

void LoaderUrlRequestHandler::traceSecurityViolation(PlayerUrlRequest&, const std::string& url) {
  securityTrace(url.c_str(), 0);
}

namespace {

// The first network stages resolve a target without a scheme against the
// requesting content's URL.
class RequestAccessHost final : public NetworkAccessHost {
 public:
  std::string resolve(const char* target, SecurityContext* context) override {
    if (!context) return target ? target : "";
    ParsedUrl resolved(target, &context->rootUrl(), true);
    return resolved.url.text() ? resolved.url.text() : "";
  }
};

// A request waiting for policy files: it holds its request and the
// context it loads in until the manager answers.
struct PendingRequestAccess {
  PendingRequestAccess(Collector* c, std::unique_ptr<PlayerUrlRequest> request, const void* ctx, std::string target)
      : r(std::move(request)), context(c, const_cast<void*>(ctx)), url(std::move(target)) {}
  std::unique_ptr<PlayerUrlRequest> r;
  GCRoot<void> context;
  std::string url;
};

}  // namespace

void LoaderUrlRequestHandler::startAccessCheck(std::unique_ptr<PlayerUrlRequest> r, const void* context,
                                               const std::string& url) {
  // The sandbox's verdict, then the network stages: same domain loads at
  // once, another server's policy files decide (the request waits).
  SecurityContext* ctx = const_cast<SecurityContext*>(securityContext(context));
  if (!player_ || player_->checkUrlAccess(url.c_str(), ctx, 1, false, holderKindOf(*r)) != kUrlAccessAllowed) {
    reportRefusal(*r);
    return;
  }
  const char* rootUrl = ctx ? ctx->rootUrl().url.text() : nullptr;
  NetworkAccessCheck::Request access;
  access.requestingUrl = rootUrl ? rootUrl : "";
  access.targetUrl = url;
  auto pending = std::make_shared<PendingRequestAccess>(collector_, std::move(r), context, url);
  auto check = NetworkAccessCheck::make(collector_, ctx, std::move(access),
                                        [this, pending](NetworkAccessCheck&, bool allowed) {
                                          if (allowed)
                                            startLoad(*pending->r, pending->context.get(), pending->url);
                                          else
                                            reportRefusal(*pending->r);
                                        });
  RequestAccessHost host;
  NetworkAccessCheck::evaluate(check, player_ ? player_->policyFiles() : nullptr, host);
}

void LoaderUrlRequestHandler::startLoad(PlayerUrlRequest& r, const void* context, const std::string& url) {
  // A load into a level or a clip follows the player's target rules
  // (unloading the clip first, refusing what they refuse).
  if (player_ && r.hasTarget) {
    (void)player_->loadIntoTarget(r, CorePlayer::loadTargetOf(r), context);
    return;
  }
  (void)startRequestLoad(r, context, url);
}

UrlLoader* LoaderUrlRequestHandler::startRequestLoad(PlayerUrlRequest& r, const void* context,
                                                     const std::string& url) {
  reap();
  ParsedUrl parsed(url.c_str(), nullptr, false);
  auto load = std::make_unique<ActiveLoad>(collector_);
  load->stream = streams_ ? streams_->openStream(parsed) : nullptr;
  load->context = const_cast<void*>(context);
  // Variables and XML loads hand their data to the object that asked
  // (unless a script side of its own makes the consumers).
  if (player_ && !script_) load->consumer = player_->makeDataLoadConsumer(r);
  UrlLoader* loader = new (collector_) UrlLoader(this, load->stream.get());
  load->loader = loader;
  const SecurityContext* ctx = securityContext(context);
  const char* body = r.postData.empty() ? nullptr : reinterpret_cast<const char*>(r.postData.data());
  loader->open(parsed, body, int32_t(r.postData.size()), r.flags, holderKindOf(r), r.loader != nullptr, nullptr,
               ctx ? ctx->version : 0, r.contentType.empty() ? nullptr : r.contentType.c_str());
  bool hasStream = load->stream != nullptr;
  loads_.push_back(std::move(load));
  if (!hasStream) {
    // Nothing serves the URL: the load fails as a missing file does.
    securityTrace(url.c_str(), 1);
    loader->onError();
    return loader;
  }
  loader->start();
  return loader;
}

UrlLoader* LoaderUrlRequestHandler::startConsumerLoad(const ParsedUrl& url, LoadConsumer* consumer,
                                                      const ConsumerLoad& o,
                                                      const std::function<void(UrlLoader*)>& made) {
  reap();
  auto load = std::make_unique<ActiveLoad>(collector_);
  load->stream = streams_ ? streams_->openStream(url) : nullptr;
  load->context = const_cast<void*>(o.context);
  load->consumer = consumer;
  load->playerOwn = o.playerOwn;
  load->redirectsNeedGrant = o.redirectsNeedGrant;
  load->events = o.events;
  UrlLoader* loader = new (collector_) UrlLoader(this, load->stream.get());
  load->loader = loader;
  GCRoot<UrlLoader> keep(collector_, loader);
  loader->open(url, o.body, o.bodyLength, o.flags, o.holderKind, bool(o.events), o.method, o.movieVersion, o.headerText,
               o.idleTimeoutMs, o.flagWord, o.userAgent);
  loader->setContentTypeSet(o.contentTypeSet);
  if (o.user && !o.user->empty()) {
    // NUL-ended copies for the request, wiped at once.
    std::string user(o.user->view());
    std::string password(o.password ? o.password->view() : std::string_view());
    loader->setCredentials(user.c_str(), password.c_str());
    wipeMemory(user.data(), user.size());
    wipeMemory(password.data(), password.size());
  }
  const bool hasStream = load->stream != nullptr;
  loads_.push_back(std::move(load));
  loader->createConsumer();  // the caller's consumer, before any data
  if (made) made(loader);
  if (!hasStream) {
    securityTrace(url.url.text(), 1);
    loader->onError();
    return loader;
  }
  // A stream that could not start and told the loader nothing fails here.
  if (!loader->start() && !loader->closed()) loader->onError();
  return loader;
}

void LoaderUrlRequestHandler::navigate(PlayerUrlRequest& r, const std::string& url) {
  if (player_) player_->processNavigationRequest(r, url);
}

int32_t LoaderUrlRequestHandler::certificateHook(UrlLoader& loader, const char* host) {
  if (ActiveLoad* load = find(loader))
    if (LoadConsumer* c = load->consumer.get()) c->certificateRefused(host ? host : "");
  return 1;
}

void LoaderUrlRequestHandler::reportRefusal(PlayerUrlRequest& r) {
  if (script_)
    script_->reportRefusal(r);
  else if (player_)
    player_->reportRefusedLoad(r);
}

LoadConsumer* LoaderUrlRequestHandler::createConsumer(UrlLoader& loader, ConsumerChoice choice) {
  if (ActiveLoad* load = find(loader))
    if (LoadConsumer* given = load->consumer.get()) return given;
  if (script_)
    if (LoadConsumer* c = script_->createConsumer(loader, choice)) return c;
  return new (collector_) BufferingLoadConsumer;
}

void LoaderUrlRequestHandler::securityTrace(const char* url, int detail) {
  if (script_) script_->securityTrace(url, detail);
}

void LoaderUrlRequestHandler::listenerEvent(const char* name, const char* text, int64_t a, int64_t b) {
  if (script_) script_->listenerEvent(name, text, a, b);
}

namespace {

// A redirect waiting for the target's policy files to grant the request's
// headers. The verdict is kept when it comes at once (the loader has not
// been told it waits yet).
struct PendingRedirectCheck {
  explicit PendingRedirectCheck(Collector* c, UrlLoader* l) : loader(c, l) {}
  GCRoot<UrlLoader> loader;
  int verdict = -1;
  bool waiting = false;
};

}  // namespace

int LoaderUrlRequestHandler::checkAccess(UrlLoader& loader, const char* url) {
  ActiveLoad* load = find(loader);
  SecurityContext* ctx = const_cast<SecurityContext*>(load ? securityContext(load->context.get()) : nullptr);
  if (!player_ || player_->checkUrlAccess(url, ctx, 1) != kUrlAccessAllowed) return 0;
  // Headers beyond the simple set reach another server only when its
  // policy files grant them.
  HttpHeaderBlock block(loader.request().headerText().text(), HttpHeaderBlock::kHeadersOnly);
  bool multipart = false;
  const bool headers = block.hasHeaders() && !isSimpleHeaderSet(block, &multipart);
  // Data the requester reads needs the target's grant whatever it sends.
  if (!headers && !(load && load->redirectsNeedGrant)) return 1;
  const char* rootUrl = ctx ? ctx->rootUrl().url.text() : nullptr;
  NetworkAccessCheck::Request access;
  access.requestingUrl = rootUrl ? rootUrl : "";
  access.targetUrl = url ? url : "";
  if (headers) access.headerNames = block.headerNames();
  auto pending = std::make_shared<PendingRedirectCheck>(collector_, &loader);
  auto check = NetworkAccessCheck::make(collector_, ctx, std::move(access), [pending](NetworkAccessCheck&, bool allowed) {
    if (!pending->waiting) {
      pending->verdict = allowed ? 1 : 0;
      return;
    }
    if (UrlLoader* l = pending->loader.get()) l->onRedirectChecked(allowed);
  });
  RequestAccessHost host;
  NetworkAccessCheck::evaluate(check, player_ ? player_->policyFiles() : nullptr, host);
  if (pending->verdict >= 0) return pending->verdict;
  pending->waiting = true;
  return -1;
}

LoadContextFacts LoaderUrlRequestHandler::contextFacts(UrlLoader& loader) {
  ActiveLoad* load = find(loader);
  if (load && load->playerOwn) return LoadContextFacts{};
  return loadContextFactsFor(player_ ? player_->globals() : nullptr,
                             load ? securityContext(load->context.get()) : nullptr);
}

bool LoaderUrlRequestHandler::playerAborting() { return player_ && player_->isAborting(); }

uint64_t LoaderUrlRequestHandler::spanStart() {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t || !t->active()) return 0;
  ++t->spanDepth;
  return std::max<uint64_t>(t->now(), 1);
}

void LoaderUrlRequestHandler::loadSpan(const char* name, uint64_t start, uint32_t loadId) {
  PlayerTelemetryOutlet* t = player_ ? player_->telemetry() : nullptr;
  if (!t) return;
  t->spanValue(name, start, loadId);
  if (t->spanDepth > 0) --t->spanDepth;
}

void LoaderUrlRequestHandler::httpStatus(UrlLoader& loader, int32_t status) {
  if (script_) script_->httpStatus(loader, status);
}

void LoaderUrlRequestHandler::refuse(UrlLoader& loader, const char* text, int32_t mode) {
  if (script_) script_->refuse(loader, text, mode);
}

void LoaderUrlRequestHandler::loadEvent(UrlLoader& loader, const char* name, const char* text, int64_t a,
                                        int64_t b) {
  if (ActiveLoad* load = find(loader); load && load->events) {
    // A copy: the listener may start or end loads.
    LoadEvents events = load->events;
    events(name, text, a, b);
    return;
  }
  listenerEvent(name, text, a, b);
}

LoaderUrlRequestHandler::ActiveLoad* LoaderUrlRequestHandler::find(const UrlLoader& loader) {
  for (auto& l : loads_)
    if (l->loader.get() == &loader) return l.get();
  return nullptr;
}

void LoaderUrlRequestHandler::reap() {
  loads_.erase(std::remove_if(loads_.begin(), loads_.end(),
                              [](const std::unique_ptr<ActiveLoad>& l) { return l->loader.get()->closed(); }),
               loads_.end());
}

size_t LoaderUrlRequestHandler::activeLoads() {
  reap();
  return loads_.size();
}

UrlLoader* LoaderUrlRequestHandler::loader(size_t n) { return n < loads_.size() ? loads_[n]->loader.get() : nullptr; }

void LoaderUrlRequestHandler::stopAll() {
  // Failing a load can call out (listeners); take the list first.
  std::vector<std::unique_ptr<ActiveLoad>> loads = std::move(loads_);
  loads_.clear();
  for (auto& l : loads)
    if (UrlLoader* loader = l->loader.get()) loader->onError();
}

void LoaderUrlRequestHandler::abandon() {
  for (auto& l : loads_) (void)l.release();
  loads_.clear();
}

}  // namespace tq
