/*
 * Carries one load from its first URL check to a finished consumer, driven by the callbacks of its
 * stream. After open and start the stream reports opened, URL, response, data and an end; the URL
 * may come before or after the response, so the consumer is created by whichever callback needs it
 * first. If an access check has no answer yet, data and completion are held back until
 * onRedirectChecked. The end goes through onComplete or onError, which finish the consumer, tell
 * the listener and close the load. Once closed_ is set, later data and end callbacks give the
 * consumer nothing.
 */
#include "netbase/loader/url_loader.h"

#include <strings.h>

#include <atomic>

#include <cstring>
#include <string>
#include <vector>

#include "gc/collector/collector.h"
#include "netbase/loader/request_headers.h"

namespace tq {

void BufferingLoadConsumer::write(const uint8_t* bytes, size_t length) {
  // After a failure bytesLoaded stands still too, so it counts only bytes that were kept.
  if (failed) return;
  data.append(reinterpret_cast<const char*>(bytes), length);
  bytesLoaded += int64_t(length);
}

// The announced length is only a claim, so at most 64 MB is reserved ahead: a claim of 1 GB
// reserves 64 MB and the string grows from there as data arrives. Zero or a negative length
// reserves nothing.
void BufferingLoadConsumer::setExpectedLength(int64_t length) {
  LoadConsumer::setExpectedLength(length);
  constexpr int64_t kMaxReserve = int64_t(64) << 20;
  if (length > 0) data.reserve(size_t(length < kMaxReserve ? length : kMaxReserve));
}

void BufferingLoadConsumer::finish(bool success) {
  finished = true;
  succeeded = success && !failed;
}

bool LoaderHost::isUnsafeUploadBody(const char* contentType, const char* body, size_t length) {
  // The namespace is spelled out because the plain name would find this method again and recurse
  // without end.
  return tq::isUnsafeUploadBody(contentType, body, length);
}

namespace {

// Loads are made on every player's thread.
std::atomic<uint32_t> loadsMade{0};

// A telemetry span of the load for the scope's life (closed on the way out
// of an exception too); nothing while the host records none.
class LoadSpan {
 public:
  // A start of 0 from the host means that nothing is being recorded, and the destructor then
  // reports no span.
  LoadSpan(LoaderHost* host, const char* name, uint32_t id)
      : host_(host), name_(name), id_(id), start_(host->spanStart()) {}
  ~LoadSpan() {
    if (start_) host_->loadSpan(name_, start_, id_);
  }
  LoadSpan(const LoadSpan&) = delete;
  LoadSpan& operator=(const LoadSpan&) = delete;

 private:
  LoaderHost* host_;
  const char* name_;
  uint32_t id_;
  uint64_t start_;
};

}  // namespace

// fetch_add returns the count before the addition, so the first load gets id 1. Relaxed order is
// enough, since the ids only have to differ and guard no other data.
UrlLoader::UrlLoader(LoaderHost* host, LoadStream* stream)
    : host_(host), stream_(stream), id_(loadsMade.fetch_add(1, std::memory_order_relaxed) + 1) {}

UrlLoader::~UrlLoader() { request_.release(); }

// Only the consumer is traced. The host and the stream are plain pointers that the loader does not
// keep alive.
bool UrlLoader::gcTrace(Collector* c, size_t) {
  consumer_.trace(c);
  return false;
}

namespace {

// A refused URL in a few words, for the load's failure line.
const char* refusalCause(LoadRefusal refusal) {
  switch (refusal) {
    case LoadRefusal::kScriptUrl: return "refused: a script URL";
    case LoadRefusal::kClimbs: return "refused: the URL climbs out of its folder";
    case LoadRefusal::kRuntimeClimb: return "refused: the URL leaves the application's folder";
    default: return "refused";
  }
}

}  // namespace

// Only stores the request; the URL is not checked until start. Missing header text or user agent
// is stored as an empty string.
void UrlLoader::open(const ParsedUrl& url, const char* body, int32_t bodyLength, int32_t kind, int32_t holderKind,
                     bool listener, const char* method, int32_t movieVersion, const char* headerText,
                     double idleTimeoutMs, uint64_t flagWord, const char* userAgent) {
  request_.setRequest(url, body, bodyLength, headerText ? headerText : "", kind, idleTimeoutMs, method,
                      userAgent ? userAgent : "", flagWord, movieVersion);
  movieVersion_ = movieVersion;
  holderKind_ = holderKind;
  listener_ = listener;
}

bool UrlLoader::start() {
  // The first URL is checked before any stream sees it.
  const LoadRefusal refusal = checkLoadUrl(request_.firstUrl().url.text(), holderKind_);
  if (refusal != LoadRefusal::kNone) {
    // The refusal also goes through onError, so a listener has its onLoadError before start
    // returns false.
    host_->securityTrace(request_.firstUrl().url.text(), 0);
    onError(refusalCause(refusal));
    return false;
  }
  return stream_ && stream_->start(*this);
}

// Called from notifyOpened, onUrl and onResponse, because streams differ in which comes first. An
// existing consumer is kept, and if the host returned none, the next of these callbacks asks
// again.
void UrlLoader::createConsumer() {
  if (consumer_.get() || closed_) return;
  LoadConsumer* c = host_->createConsumer(*this, consumerChoiceFor(request_.kind()));
  if (!c) return;
  // An explicit URL takes the place of both the current and the requested URL, so the consumer
  // doesn't see where the bytes really came from.
  if (!explicitUrl_.empty()) {
    c->url = host_->resolveUrl(*this, explicitUrl_.c_str());
    c->requestedUrl = c->url;
    c->explicitUrl = true;
  } else {
    c->url = request_.currentUrl();
    c->requestedUrl = request_.firstUrl();
  }
  const char* base = host_->baseMovieUrl();
  const char* first = request_.firstUrl().url.text();
  // The base is set only when it differs from the first URL, so the base movie's own load gets
  // none.
  if (base && *base && std::strcmp(base, first ? first : "") != 0) c->baseUrl = host_->resolveUrl(*this, base);
  consumer_ = c;
  // Headers may have arrived before there was a consumer; later ones go through headersToConsumer.
  if (responseHeaders_.hasHeaders()) c->responseHeaders = responseHeaders_;
}

void UrlLoader::keepResponseHeaders(const char* lines, int32_t status) {
  responseHeaders_ = HttpHeaderBlock(lines, HttpHeaderBlock::kRawLines);
  status_ = status;
  headersToConsumer();
}

void UrlLoader::headersToConsumer() {
  if (LoadConsumer* c = consumer_.get()) c->responseHeaders = responseHeaders_;
}

void UrlLoader::refuse(const char* text, int32_t mode) { host_->refuse(*this, text ? text : "", mode); }

// True only if there is a body, the request names its content type and the host's test then says
// yes. A body without a Content-Type header counts as none.
bool UrlLoader::hasUploadBody() {
  if (!request_.hasBody()) return false;
  std::string contentType;
  HttpHeaderBlock block(request_.headerText().text(), HttpHeaderBlock::kContentType);
  if (!block.findHeaderValue("Content-Type", contentType)) return false;
  const std::vector<char>& body = request_.body();
  return host_->isUnsafeUploadBody(contentType.c_str(), body.data(), body.size());
}

void UrlLoader::httpStatus() {
  // A status goes to the host only for a load without a listener, from a movie of version 8 or
  // later, whose kind has the 0x80 bit. File URLs are left out even then.
  if (listener_ || movieVersion_ < 8 || !(request_.kind() & 0x80)) return;
  if (request_.currentUrl().kind == kUrlFile) return;
  host_->httpStatus(*this, status_);
}

void UrlLoader::notifyOpened() {
  if (closed_) return;
  createConsumer();
  if (!consumer_.get() && (request_.kind() & kRequestDataLoad)) {
    host_->dataLoadWithoutConsumer(*this);
    onError();
  }
}

bool UrlLoader::onUrl(const char* text) {
  // A closed load still answers true, so a stream has to ask closed() as well, as
  // ThreadedFileLoadStream::start does.
  if (closed_) return true;
  if ((holderKind_ == 2 || holderKind_ == 4) && isScriptUrl(text)) {
    onError();
    return false;
  }
  createConsumer();
  LoadConsumer* c = consumer_.get();
  if (!c) return true;
  // The report keeps the query the request asked for. A redirect the
  // stream followed by itself leaves the current URL at the request's; one
  // restarted after its check moved it to the redirect's own URL, whose
  // query is not the one asked for.
  const char* asked = restartedAtRedirect_ ? request_.firstUrl().url.text() : request_.currentUrl().url.text();
  ContinuedUrl next = continuedUrl(asked, text, nullptr);
  const char* reported = explicitUrl_.empty() ? next.url.text() : explicitUrl_.c_str();
  // What is fetched and what is reported both pass the checks.
  for (const char* url : {next.url.text(), reported}) {
    const LoadRefusal refusal = checkLoadUrl(url, 0);
    if (refusal != LoadRefusal::kNone) {
      host_->securityTrace(url, 0);
      onError(refusalCause(refusal));
      return false;
    }
  }
  // Set before holderAllows runs, because that compares the consumer's URL with the requested one
  // to fill urlChanged.
  c->url.parse(reported);
  request_.setCurrentUrl(next.url.text());
  if (holderKind_ != 0 && !holderAllows(*c, request_.currentUrl())) return false;
  if (holderKind_ == 1 || holderKind_ == 4) {
    int verdict = host_->checkAccess(*this, next.url.text());
    // A negative verdict means the answer comes later: the stream goes on, but onData and
    // onComplete hold back what arrives. Zero refuses and a positive verdict lets the load
    // continue.
    if (verdict < 0) {
      c->waitingForCheck = true;
    } else if (verdict == 0) {
      // The refusal is reported before onError, which lets go of the consumer.
      redirectRefused(request_.currentUrl().url.text(), headersBeyondSimpleSet());
      onError();
      return false;
    }
  }
  if (!closed_ && !c->urlReported()) {
    onError();
    return false;
  }
  // The consumer may have closed the load during urlReported, so the state is read again.
  return !closed_;
}

namespace {

bool equalsIgnoringCase(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

bool startsIgnoringCase(const char* text, const char* prefix) {
  const char* t = text ? text : "";
  const char* p = prefix ? prefix : "";
  return strncasecmp(t, p, strlen(p)) == 0;
}

}  // namespace

// Applies the holder's rules in turn. The ban on local reading holds for every non-zero holder
// kind, the later rules only for kinds 2 and 3. The redirect marks at the end are therefore set
// only for those two, and only when nothing was refused.
bool UrlLoader::holderAllows(LoadConsumer& c, const ParsedUrl& url) {
  // `url` is what the stream fetched.
  LoadContextFacts facts = host_->contextFacts(*this);
  bool local = url.kind == kUrlFile || url.kind == kUrlApp || url.kind == kUrlAppStorage;
  // Refused loads are failed here too: a stream told only "no" would leave
  // the load open with nobody to finish it.
  if (facts.localFileReadDisabled && local) {
    onError("local file reading is turned off");
    return false;
  }
  if (holderKind_ != 2 && holderKind_ != 3) return true;
  if (url.kind == kUrlFile && facts.fileUrlForbidden) {
    host_->securityTrace(url.url.text(), 51);
    onError();
    return false;
  }
  // The settings manager's pages answer only content from its own host.
  if (!facts.settingsManagerUrl.empty() && url.kind == kUrlHttp) {
    ParsedUrl manager(facts.settingsManagerUrl.c_str(), nullptr, false);
    const char* managerHost = manager.hostName().text();
    if (managerHost && *managerHost && equalsIgnoringCase(url.hostName().text(), managerHost) &&
        startsIgnoringCase(url.path.text(), manager.path.text())) {
      ParsedUrl requester(facts.contextUrl.c_str(), nullptr, false);
      const char* requesterHost = requester.hostName().text();
      // A requester without a host name is refused like one from another host.
      if (!requesterHost || !*requesterHost || !equalsIgnoringCase(requesterHost, managerHost)) {
        onError();
        return false;
      }
    }
  }
  c.redirected = true;
  c.urlChanged = urlsDiffer(c.url.url.text(), c.requestedUrl.url.text());
  return true;
}

bool UrlLoader::hasCustomHeaders() const {
  return HttpHeaderBlock(request_.headerText().text(), HttpHeaderBlock::kHeadersOnly).hasHeaders();
}

// A request without headers gives false: there is nothing beyond the simple set.
bool UrlLoader::headersBeyondSimpleSet() const {
  HttpHeaderBlock block(request_.headerText().text(), HttpHeaderBlock::kHeadersOnly);
  bool multipart = false;
  return block.hasHeaders() && !isSimpleHeaderSet(block, &multipart);
}

// Decides on a redirect before it is followed. True means that the load goes on, either restarted
// at the new URL or waiting for a check; false means that it has ended.
bool UrlLoader::redirectWithCheck(const char* url, int32_t status) {
  if (closed_) return false;
  if (!url || checkLoadUrl(url, holderKind_) != LoadRefusal::kNone) {
    host_->securityTrace(url ? url : "", 0);
    redirectRefused(url, false);
    onError();
    return false;
  }
  auto restartAt = [&](int32_t s) {
    // Method and URL are changed before the restart, because the stream is handed only the loader
    // and has no other way to learn of them.
    if (!request_.adjustMethodForRedirect(s)) {
      onError();
      return false;
    }
    request_.setCurrentUrl(url);
    restartedAtRedirect_ = true;
    if (!stream_ || !stream_->restart(*this)) onError();
    return !closed_;
  };
  // The comparison is with the first URL, not the current one, so a chain of redirects is measured
  // against what was asked for.
  if (sameDomainForUrl(url, request_.firstUrl(), true)) return restartAt(status);
  if (holderKind_ == 0 || !hasCustomHeaders()) {
    redirectRefused(url, false);
    onError();
    return false;
  }
  int verdict = host_->checkAccess(*this, url);
  if (verdict < 0) {
    redirectPending_ = true;
    redirectStatus_ = status;
    // The URL is copied because the answer comes after this call has returned, when the caller's
    // text may be gone.
    pendingRedirectUrl_.assign(url);
    return true;
  }
  if (verdict == 0) {
    refuse("", 0);
    redirectRefused(url, headersBeyondSimpleSet());
    onError();
    return false;
  }
  return restartAt(status);
}

// Delivers the answer to either of two waits: a redirect not yet followed, which restarts the
// stream, or a URL already being fetched, whose held data is released. A pending redirect is dealt
// with first and returns without looking at the other.
void UrlLoader::onRedirectChecked(bool allowed, const char* report) {
  if (redirectPending_) {
    redirectPending_ = false;
    if (closed_) return;
    if (!allowed) {
      if (stream_) stream_->stop();
      refuse(report, 0);
      redirectRefused(pendingRedirectUrl_.c_str(), headersBeyondSimpleSet());
      onError();
      return;
    }
    if (!request_.adjustMethodForRedirect(redirectStatus_)) {
      onError();
      return;
    }
    request_.setCurrentUrl(pendingRedirectUrl_.c_str());
    restartedAtRedirect_ = true;
    if (!stream_ || !stream_->restart(*this)) onError();
    return;
  }
  LoadConsumer* c = consumer_.get();
  if (closed_ || !c || !c->waitingForCheck) return;
  c->waitingForCheck = false;
  std::vector<uint8_t> held;
  // Moved out first, because a consumer may close the load while it is written to, and close()
  // frees heldData_. The waiting flag is already cleared; otherwise onData would hold the same
  // bytes again.
  held.swap(heldData_);
  if (!allowed) {
    refuse(report, 0);
    redirectRefused(request_.currentUrl().url.text(), headersBeyondSimpleSet());
    onError();
    return;
  }
  if (!held.empty()) {
    onData(held.data(), held.size());
    if (closed_) return;
  }
  // The stream had already ended during the wait, so its completion is replayed now, after the
  // held data.
  if (c->completionPending) {
    c->completionPending = false;
    onComplete();
  }
}

void UrlLoader::onResponse(int64_t expectedLength, int32_t status) {
  if (closed_) return;
  status_ = status;
  createConsumer();
  if (LoadConsumer* c = consumer_.get()) {
    c->status = status;
    c->setExpectedLength(expectedLength);
  }
  // Sent at most once, and only for a success status. started_ also picks the later error text:
  // LoadNeverCompleted after this event, URLNotFound without it.
  if (listener_ && !started_ && UrlRequest::isSuccessStatus(status)) {
    started_ = true;
    host_->loadEvent(*this, "onLoadStart", "", 0, 0);
  }
}

void UrlLoader::onData(const uint8_t* bytes, size_t length) {
  if (closed_) return;
  LoadConsumer* c = consumer_.get();
  if (!c) return;  // no consumer: the data is dropped
  if (c->waitingForCheck) {
    heldData_.insert(heldData_.end(), bytes, bytes + length);
    return;
  }
  {
    LoadSpan span(host_, ".network.loader.receive", id_);
    // While the player is aborting the bytes are dropped, though a listener still gets its
    // progress event.
    if (!host_->playerAborting()) c->write(bytes, length);
  }
  if (listener_ && !c->failed) {
    // An unknown length is negative here and is reported to the listener as 0.
    int64_t total = c->expectedLength < 0 ? 0 : c->expectedLength;
    host_->loadEvent(*this, "onLoadProgress", "", c->bytesLoaded, total);
  }
}

uint8_t* UrlLoader::directTarget(size_t* room, std::shared_ptr<void>* keep) {
  *room = 0;
  LoadConsumer* c = consumer_.get();
  // Gives no buffer where onData could not pass the bytes straight on. Bytes waiting for a check
  // must go through onData, which holds them.
  if (closed_ || !c || c->failed || c->waitingForCheck || host_->playerAborting()) return nullptr;
  return c->directTarget(room, keep);
}

void UrlLoader::finishConsumer(bool success) {
  LoadConsumer* c = consumer_.get();
  if (!c) return;
  // Cleared before the consumer runs its finish: the loader never holds a
  // consumer that has finished.
  consumer_ = nullptr;
  if (success) c->endOfData();
  // The consumer's own cause wins, then the loader's, then the status: 503 with no other cause
  // gives "the server answered 503".
  if (!success && c->failureCause.empty()) {
    if (!failureCause_.empty())
      c->failureCause = failureCause_;
    else if (status_ >= 400)
      c->failureCause = "the server answered " + std::to_string(status_);
  }
  c->finish(success);
}

void UrlLoader::close() {
  if (closed_) return;
  // Set before the stream is stopped, so a call back into close during stop returns at once.
  closed_ = true;
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<uint8_t>().swap(heldData_);
  if (stream_) stream_->stop();
}

void UrlLoader::onComplete() {
  LoadConsumer* c = consumer_.get();
  if (c && c->waitingForCheck) {
    // The load stays open and onRedirectChecked calls this method again, or fails the load.
    c->completionPending = true;
    return;
  }
  if (!closed_) {
    LoadSpan span(host_, ".network.loader.close", id_);
    if (c) c->transferEnded = true;
    // A listener's event depends on status 404 or a failed consumer, while the consumer's own
    // result needs a success status as well.
    bool failed = status_ == 404 || (c && c->failed);
    if (!listener_) httpStatus();
    finishConsumer(!failed && UrlRequest::isSuccessStatus(status_));
    // A consumer can still fail at the end of its data (content whose kind
    // it never recognised): the load ends as failed.
    if (c && c->failed) failed = true;
    if (listener_) {
      if (failed)
        host_->loadEvent(*this, "onLoadError", started_ ? "LoadNeverCompleted" : "URLNotFound", status_, 0);
      else
        host_->loadEvent(*this, "onLoadComplete", "", status_, 0);
    }
    close();
  }
  request_.release();
}

void UrlLoader::onError(const std::string& cause) {
  // The first cause is kept, as later ones may only follow from it.
  if (failureCause_.empty()) failureCause_ = cause;
  onError();
}

void UrlLoader::onError() {
  // busy_ catches an error raised while the consumer or the host is being told of this one.
  // closed_ is not yet set at that point, so without it the listener could get a second
  // onLoadError.
  if (closed_ || busy_) {
    request_.release();
    return;
  }
  busy_ = true;
  if (!listener_) httpStatus();
  finishConsumer(false);
  if (listener_) host_->loadEvent(*this, "onLoadError", started_ ? "LoadNeverCompleted" : "URLNotFound", status_, 0);
  close();
  busy_ = false;
  request_.release();
}

}  // namespace tq
