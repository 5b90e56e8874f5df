#include "ios/url_stream/network_stream.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "netbase/loader/header_block.h"
#include "netbase/loader/load_checks.h"
#include "standin/host/host_clock.h"

namespace tq {

namespace cf = standin::cfnetwork;

namespace {

// A failed exchange in a few words, for the load's failure line.
std::string failureCause(int error, int32_t status) {
  if (status >= 400) return "the server answered " + std::to_string(status);
  switch (error) {
    case cf::kErrorCannotConnectToHost: return "could not connect to the server";
    case cf::kErrorCannotFindHost: return "no such host";
    case cf::kErrorTimedOut: return "the server did not answer in time";
    case cf::kErrorNetworkConnectionLost: return "the connection was lost";
    case cf::kErrorBadServerResponse: return "a bad response from the server";
    case cf::kErrorSecureConnectionFailed: return "the secure connection failed";
    case cf::kErrorServerCertificateUntrusted: return "the server's certificate is not trusted";
    case cf::kErrorBadURL:
    case cf::kErrorUnsupportedURL: return "a URL the network cannot load";
    case cf::kErrorBadRequest: return "the request was refused before it was sent";
    case cf::kErrorCancelled: return "the load was cancelled";
    case cf::kErrorNone: return "the server answered " + std::to_string(status);
    default: return "network error " + std::to_string(error);
  }
}

bool isRedirectStatus(int32_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool isHttpUrl(const char* url) {
  return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

// No control byte but tab (a header line of the request header text).
bool isCleanValue(const std::string& v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

template <typename Fn>
struct NetworkLoadStream::Event final : NetworkASyncMessageImpl {
  Event(uint32_t g, Fn f) : generation(g), fn(std::move(f)) {}
  void run(AsyncMessageTarget* target) override {
    auto* s = static_cast<NetworkLoadStream*>(target);
    // Generation 0 belongs to the load as a whole (opened), not to one exchange.
    if (generation != 0 && generation != s->generation_) return;
    if (UrlLoader* l = s->adapter_.loader()) fn(*s, *l);
  }
  uint32_t generation;
  Fn fn;
};

// The data task's delegate: runs on the task's thread and only posts.
struct NetworkLoadStream::TaskDelegate final : cf::NSURLSessionDataDelegate {
  TaskDelegate(NetworkLoadStream* s, uint32_t g, bool follow, bool wantErrorBodies, int32_t version)
      : stream(s), flow(s->flow_), generation(g), followRedirects(follow), errorBodies(wantErrorBodies || version > 9) {}

  bool didReceiveResponse(const cf::NSHTTPURLResponse& r) override {
    if (followRedirects && isRedirectStatus(r.statusCode) && !r.redirectUrl.empty()) {
      int32_t status = r.statusCode;
      std::string url = r.redirectUrl;
      stream->post(generation, [status, url](NetworkLoadStream& s, UrlLoader& l) { s.onRedirect(l, status, url); });
      redirected = true;
      return false;  // the body of a redirect is not read
    }
    bodyWanted = UrlRequest::isSuccessStatus(r.statusCode) || errorBodies;
    stream->post(generation, [r](NetworkLoadStream& s, UrlLoader& l) { s.onResponse(l, r); });
    return true;
  }

  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    if (!bodyWanted) return false;
    {
      // Back-pressure: the connection waits while the player has not taken
      // what is queued (one block is always let through).
      std::unique_lock<std::mutex> lock(flow->lock);
      auto mustWait = [&] {
        return flow->queued > 0 && flow->queued + length > stream->options_.maxQueuedBytes && !flow->cancelled.load();
      };
      if (mustWait()) {
        // Waiting for the player is no work of this thread: the clock may
        // move (a virtual-clock loop that waited for the token would never
        // take the queued bytes). The player takes the token back for this
        // thread as it takes bytes (~Data), before its run ends, so the
        // clock moves only while the queue is full, whatever the threads'
        // speed.
        flow->busy.release();
        flow->waiting = true;
        flow->waitingFor = length;
        flow->limit = stream->options_.maxQueuedBytes;
        while (mustWait()) flow->cv.wait_for(lock, std::chrono::milliseconds(50));
        flow->waiting = false;
        if (!flow->cancelled.load() && !flow->busy.held()) flow->busy = standin::host::hostClock().busy();
      }
      if (flow->cancelled.load()) return false;
      flow->queued += length;
      if (flow->queued > flow->peak.load()) flow->peak.store(flow->queued);
    }
    struct Data final : NetworkASyncMessageImpl {
      Data(std::shared_ptr<Flow> f, uint32_t g, const uint8_t* b, size_t n)
          : flow(std::move(f)), generation(g), bytes(reinterpret_cast<const char*>(b), n) {}
      // Run or dropped, the bytes leave the queue.
      ~Data() override {
        std::lock_guard<std::mutex> lock(flow->lock);
        flow->queued -= bytes.size();
        // Only once the waiting block fits: a token taken earlier would
        // hold a loop that waits for it while the transfer still waits.
        if (flow->waiting && !flow->busy.held() && !flow->cancelled.load() &&
            (flow->queued == 0 || flow->queued + flow->waitingFor <= flow->limit))
          flow->busy = standin::host::hostClock().busy();
        flow->cv.notify_all();
      }
      void run(AsyncMessageTarget* target) override {
        auto* s = static_cast<NetworkLoadStream*>(target);
        if (generation != s->generation_) return;
        if (UrlLoader* l = s->adapter_.loader()) l->onData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      }
      std::shared_ptr<Flow> flow;
      uint32_t generation;
      std::string bytes;
    };
    stream->send(new Data(flow, generation, bytes, length));
    return true;
  }

  void didCompleteWithError(int error) override {
    if (!redirected) {
      // A body refused for its status ends the exchange as a failure.
      int e = (error == cf::kErrorCancelled && !bodyWanted) ? cf::kErrorBadServerResponse : error;
      stream->post(generation, [e](NetworkLoadStream& s, UrlLoader& l) { s.onComplete(l, e); });
    }
    // Every message of the exchange is posted: the clock may move.
    {
      std::lock_guard<std::mutex> lock(flow->lock);
      flow->busy.release();
    }
    stream->exchangeEnded();
  }

  NetworkLoadStream* stream;
  std::shared_ptr<Flow> flow;
  uint32_t generation;
  bool followRedirects;
  bool errorBodies;
  bool bodyWanted = false;
  bool redirected = false;
};

template <typename Fn>
void NetworkLoadStream::post(uint32_t generation, Fn fn) {
  send(new Event<Fn>(generation, std::move(fn)));
}

void NetworkLoadStream::send(NetworkASyncMessageImpl* message) {
  {
    std::lock_guard<std::mutex> lock(syncLock_);
    if (synchronous_) {
      syncQueue_.push_back(message);
      syncSignal_.notify_all();
      return;
    }
  }
  postMessage(message);
}

void NetworkLoadStream::exchangeEnded() {
  if (running_.fetch_sub(1) == 1) {
    {
      // Under the lock, so the waiting player's thread cannot miss it.
      std::lock_guard<std::mutex> lock(syncLock_);
      syncSignal_.notify_all();
    }
    // The last touch of the stream: its work is finished (the player's
    // shutdown waits for this, and only then is the stream released).
    setFinished(true);
  }
}

void NetworkLoadStream::runSynchronously() {
  for (;;) {
    NetworkASyncMessageImpl* message = nullptr;
    {
      std::unique_lock<std::mutex> lock(syncLock_);
      syncSignal_.wait(lock, [&] { return !syncQueue_.empty() || running_.load() == 0; });
      if (syncQueue_.empty()) {
        // No task runs and nothing is left: later exchanges (a restart
        // after a redirect check) go through the player's queue.
        synchronous_ = false;
        return;
      }
      message = syncQueue_.front();
      syncQueue_.pop_front();
    }
    if (closed()) {
      message->discard();
    } else {
      message->run(this);
      delete message;
    }
  }
}

NetworkLoadStream::NetworkLoadStream(MessageTargetOwner* owner, Collector* collector, Options options)
    : AsyncMessageTarget(owner),
      options_(std::move(options)),
      link_(std::make_shared<Link>()),
      adapter_(collector),
      flow_(std::make_shared<Flow>()) {
  link_->stream = this;
}

NetworkLoadStream::~NetworkLoadStream() {
  link_->stream = nullptr;
  cancelTask();
  task_ = nullptr;  // joins the task's thread before its delegate goes
  delegate_.reset();
  for (NetworkASyncMessageImpl* m : syncQueue_) m->discard();
  syncQueue_.clear();
  // A task that never ran, or ended without its completion, leaves the
  // clock free too.
  std::lock_guard<std::mutex> lock(flow_->lock);
  flow_->busy.release();
  flow_->waiting = false;
}

void NetworkLoadStream::waitForWork(int32_t remainingMs, int32_t) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(remainingMs > 0 ? remainingMs : 0);
  // Not running_: it reaches 0 before the thread marks the stream finished,
  // and a sweep right after would pass the stream over.
  while (!finished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void NetworkLoadStream::cancelTask() {
  flow_->cancelled.store(true);
  flow_->cv.notify_all();
  if (task_) task_->cancel();
}

namespace {

// Scheme, host and port, compared as an origin: a login goes only where
// it was given for, never to the target of a redirect elsewhere.
bool sameOrigin(const char* url, const ParsedUrl& first) {
  ParsedUrl u(url, nullptr, false);
  if (u.kind != kUrlHttp || first.kind != kUrlHttp) return false;
  const char* a = u.url.text();
  const char* b = first.url.text();
  size_t schemeA = std::strcspn(a, ":");
  size_t schemeB = std::strcspn(b, ":");
  if (schemeA != schemeB || strncasecmp(a, b, schemeA) != 0) return false;
  const char* hostA = u.hostName().text();
  const char* hostB = first.hostName().text();
  return hostA && hostB && *hostA && strcasecmp(hostA, hostB) == 0 && u.serverPort == first.serverPort;
}

}  // namespace

cf::NSURLRequest NetworkLoadStream::buildRequest(const UrlRequest& request, const char* url, int32_t movieVersion,
                                                 const Options& options) {
  cf::NSURLRequest r;
  r.url = url ? url : "";
  r.method = request.method().text() && *request.method().text() ? request.method().text() : "GET";
  r.body.assign(request.body().begin(), request.body().end());
  const char* text = request.headerText().text();
  std::string scriptReferer;
  // A request naming its own conditions or range wants the server's
  // answer to them, not the cache's.
  bool ownConditions = false;
  if (text && *text) {
    const char* lineEnd = text + std::strcspn(text, "\r\n");
    if (lineEnd != text && (!r.body.empty() || request.contentTypeSet())) {
      std::string type(text, lineEnd);
      if (cf::isSendableHeader("Content-Type", type)) r.headers.emplace_back("Content-Type", type);
    }
    const char* p = lineEnd;
    while (*p) {
      while (*p == '\r' || *p == '\n') ++p;
      const char* end = p + std::strcspn(p, "\r\n");
      const char* colon = static_cast<const char*>(std::memchr(p, ':', size_t(end - p)));
      if (colon && colon != p) {
        std::string name(p, colon);
        const char* v = colon + 1;
        while (v < end && *v == ' ') ++v;
        std::string value(v, end);
        for (const char* own : {"If-None-Match", "If-Modified-Since", "If-Match", "If-Range", "If-Unmodified-Since", "Range"})
          if (strcasecmp(name.c_str(), own) == 0) ownConditions = true;
        if (strcasecmp(name.c_str(), "Referer") == 0) {
          scriptReferer = value;
        } else if (!isRefusedHeaderName(name.data(), name.size()) && cf::isSendableHeader(name, value)) {
          // The names scripts may not set are dropped here too, whoever
          // built the text: the transport owns the message's framing.
          r.headers.emplace_back(std::move(name), std::move(value));
        }
      }
      p = end;
    }
  } else if (!r.body.empty()) {
    r.headers.emplace_back("Content-Type",
                           (request.kind() & 0x200) ? "application/x-amf" : "application/x-www-form-urlencoded");
  }
  const char* agent = request.userAgent().text();
  r.userAgent = agent && *agent && isCleanValue(agent) ? agent : kDefaultUserAgent;
  if (!options.contextUrl.empty()) {
    if (options.mayForwardReferer && !scriptReferer.empty() && cf::isSendableHeader("Referer", scriptReferer))
      r.headers.emplace_back("Referer", scriptReferer);
    else if (mayDeclareReferrer(r.url.c_str(), options.contextUrl.c_str()) &&
             cf::isSendableHeader("Referer", options.contextUrl))
      r.headers.emplace_back("Referer", options.contextUrl);
  }
  r.headers.emplace_back("x-glint-version", "51,1,3,6");
  r.HTTPShouldHandleCookies = request.flags().manageCookies;
  r.cachePolicy = request.flags().useCache && !ownConditions ? cf::kUseProtocolCachePolicy
                                                             : cf::kReloadIgnoringLocalCacheData;
  r.allowsResponseStorage = request.flags().cacheResponse;
  if (request.hasCredentials() && request.flags().authenticate && sameOrigin(r.url.c_str(), request.firstUrl()))
    r.credential = cf::NSURLCredential(request.user().view(), request.password().view());
  double seconds = 60.0;
  if (movieVersion == 6 || movieVersion == 7)
    seconds = 3600.0;
  else if (request.idleTimeoutMs() > 0)
    seconds = request.idleTimeoutMs() / 1000.0;
  r.timeoutInterval = seconds;
  return r;
}

bool NetworkLoadStream::start(UrlLoader& loader) {
  const char* url = loader.request().currentUrl().url.text();
  if (!isHttpUrl(url) || closed()) return false;
  adapter_.attach(&loader);
  movieVersion_ = loader.movieVersion();
  checkedRedirects_ = !options_.trustedRequester && loader.hasCustomHeaders();
  const bool synchronous = loader.request().flags().synchronous;
  if (synchronous) {
    std::lock_guard<std::mutex> lock(syncLock_);
    synchronous_ = true;
  }
  post(0, [](NetworkLoadStream&, UrlLoader& l) { l.notifyOpened(); });
  const bool started = launch(loader, url);
  if (synchronous) runSynchronously();
  return started;
}

bool NetworkLoadStream::restart(UrlLoader& loader) {
  const char* url = loader.request().currentUrl().url.text();
  if (!isHttpUrl(url) || closed()) return false;
  return launch(loader, url);
}

bool NetworkLoadStream::launch(UrlLoader& loader, const std::string& url) {
  if (task_) task_->cancel();
  task_ = nullptr;  // the previous exchange's thread has ended or is ending
  delegate_.reset();
  ++generation_;
  ++exchanges_;
  const UrlRequest& request = loader.request();
  delegate_ = std::make_unique<TaskDelegate>(this, generation_, request.flags().followRedirects, options_.wantErrorBodies,
                                             movieVersion_);
  {
    // Taken before the task's thread exists: the clock cannot move between
    // the request and its first event.
    std::lock_guard<std::mutex> lock(flow_->lock);
    flow_->busy = standin::host::hostClock().busy();
  }
  task_ = cf::NSURLSessionDataTask::dataTaskWithRequest(buildRequest(request, url.c_str(), movieVersion_, options_),
                                                        delegate_.get());
  // The previous exchange's thread has ended (dropping its task joined it).
  running_.fetch_add(1);
  setFinished(false);
  task_->resume();
  return true;
}

// The close cancels the exchange (onClose).
void NetworkLoadStream::stop() { close(); }

void NetworkLoadStream::onResponse(UrlLoader& l, const cf::NSHTTPURLResponse& r) {
  status_ = r.statusCode;
  if (r.statusCode < 400 || options_.wantErrorBodies || movieVersion_ > 9) l.onResponse(r.expectedContentLength, r.statusCode);
  if (l.closed()) return;
  l.keepResponseHeaders(r.headerLines.c_str(), r.statusCode);
  if (l.closed()) return;
  l.onUrl(r.url.c_str());
}

void NetworkLoadStream::onRedirect(UrlLoader& l, int32_t status, const std::string& url) {
  if (l.closed()) return;
  // Never towards another scheme (file:, app:, script URLs, ftp:) or a URL
  // the loader refuses; never without end.
  if (!isHttpUrl(url.c_str()) || checkLoadUrl(url.c_str(), 0) != LoadRefusal::kNone) {
    l.reportRefusedUrl(url.c_str());
    l.redirectRefused(url.c_str(), false);
    l.onError("a redirect to a URL that is refused");
    return;
  }
  if (++redirects_ > options_.maxRedirects) {
    l.onError("more than " + std::to_string(options_.maxRedirects) + " redirects");
    return;
  }
  if (checkedRedirects_) {
    l.redirectWithCheck(url.c_str(), status);
    return;
  }
  if (!l.adjustMethodForRedirect(status)) {
    l.onError("a redirect the request's method may not follow");
    return;
  }
  launch(l, url);
}

void NetworkLoadStream::onComplete(UrlLoader& l, int error) {
  if (error == cf::kErrorServerCertificateUntrusted) {
    // The loader's hook hears of it; whatever it answers, the connection
    // is not made without a verified certificate.
    const char* host = l.request().currentUrl().hostName().text();
    l.certificateHook(host ? host : "");
  }
  bool ok = error == cf::kErrorNone && (UrlRequest::isSuccessStatus(status_) || options_.wantErrorBodies || movieVersion_ > 9);
  if (ok)
    l.onComplete();
  else
    l.onError(failureCause(error, status_));
}

}  // namespace tq
