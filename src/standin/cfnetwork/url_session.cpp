#include "standin/cfnetwork/url_session.h"

#include "standin/cfnetwork/curl_library.h"
#include "standin/cfnetwork/url_cache.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

namespace tq::standin::cfnetwork {

namespace {

constexpr size_t kMaxHeaderBytes = 256 * 1024;

// Only reached once a task has found the library open.
const CurlEntries& curlApi() { return *curlEntries(); }

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

// No CR, LF, NUL or other control byte; tab is allowed.
bool isFieldValue(const std::string& s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool isFramingHeader(const std::string& name) {
  static const char* const kNames[] = {"Host", "Content-Length", "Transfer-Encoding", "Connection",
                                       "Expect", "TE", "Upgrade"};
  for (const char* n : kNames)
    if (strcasecmp(name.c_str(), n) == 0) return true;
  return false;
}

bool isHttpUrl(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

// The process-wide cookie store: a share handle whose cookie data is
// guarded by its own lock (tasks run on threads of their own).
struct CookieStore {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* share = nullptr;
};

CookieStore* cookieStore() {
  static CookieStore* store = [] {
    auto* s = new CookieStore;  // for the process's life: tasks may outlive any owner
    s->share = curlApi().share_init();
    if (s->share) {
      curlApi().share_setopt(
          s->share, CURLSHOPT_LOCKFUNC,
          +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
            static_cast<CookieStore*>(user)->locks[data].lock();
          });
      curlApi().share_setopt(
          s->share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
            static_cast<CookieStore*>(user)->locks[data].unlock();
          });
      curlApi().share_setopt(s->share, CURLSHOPT_USERDATA, s);
      curlApi().share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    return s;
  }();
  return store;
}

std::mutex& configurationLock() {
  static std::mutex lock;
  return lock;
}

NSURLSessionConfiguration& configurationSlot() {
  static NSURLSessionConfiguration* slot = new NSURLSessionConfiguration;  // tasks may outlive any owner
  return *slot;
}

using Clock = std::chrono::steady_clock;

// The threads tasks run on. A task still has a thread to itself while it
// runs (its delegate may hold it for back-pressure), but a thread that
// ended a task waits a while for the next one instead of exiting: starting
// and joining a thread for every small exchange cost more than the
// exchange. For its first moments it stays awake, looking for a job
// without sleeping: a caller that starts its next request as soon as it
// has heard the last one end (a script's loads one after another) finds
// the thread still running instead of waking one from sleep, which cost
// more than the rest of a small exchange's own work. A job's captures
// are its tail (a task's libcurl handle, freed after its delegate heard
// the end): a thread freeing them counts as about to be idle, so a job
// posted meanwhile waits those few microseconds for it instead of waking
// a sleeping thread (the caller hears an end and starts its next request
// before the tail is done, so otherwise every request woke a sleeper and
// the threads took turns). Idle threads exit after a few seconds; the
// pool lives for the process, as tasks may outlive any owner.
class TaskThreads {
 public:
  void run(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    // Every waiting job has an idle thread of its own: a job never waits
    // behind another one's exchange, only behind a tail. A thread still
    // awake or freeing a tail takes it without being woken; only the jobs
    // beyond those wake sleeping ones.
    const size_t soon = awake_ + finishing_;
    if (jobs_.size() <= soon + sleeping_) {
      if (jobs_.size() > soon) wake_.notify_one();
      return;
    }
    std::thread([this] { work(); }).detach();
  }

 private:
  static constexpr auto kAwake = std::chrono::microseconds(200);

  void work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (jobs_.empty()) {
        ++awake_;
        hold.unlock();
        const auto until = Clock::now() + kAwake;
        while (queued_.load(std::memory_order_acquire) == 0 && Clock::now() < until) std::this_thread::yield();
        hold.lock();
        --awake_;
      }
      if (jobs_.empty()) {
        ++sleeping_;
        const bool woken = wake_.wait_for(hold, std::chrono::seconds(5), [&] { return !jobs_.empty(); });
        --sleeping_;
        if (!woken) return;
      }
      // One job, run at once; the next is looked for only after it.
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_release);
      hold.unlock();
      job();
      hold.lock();
      ++finishing_;
      hold.unlock();
      job = nullptr;  // the tail
      hold.lock();
      --finishing_;
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::atomic<size_t> queued_{0};  // jobs_.size(), for the awake threads' look without the lock
  size_t awake_ = 0;     // idle threads still looking without sleeping
  size_t sleeping_ = 0;  // idle threads waiting on wake_
  size_t finishing_ = 0;  // threads freeing a finished job's captures
};

TaskThreads& taskThreads() {
  static TaskThreads* threads = new TaskThreads;  // for the process's life
  return *threads;
}

struct Transfer {
  NSURLSessionDataDelegate* delegate;
  const std::atomic<bool>* cancelled;
  std::atomic<int64_t>* bytesSent = nullptr;
  CURL* curl = nullptr;
  std::string url;
  std::string headerLines;
  bool inHeaders = true;  // reading a header section (interim ones included)
  bool delivered = false;
  bool refusedByDelegate = false;
  bool timedOut = false;
  bool badResponse = false;
  // A login is set: the first 401 is the transport's to answer.
  bool answersChallenge = false;
  bool challengeAnswered = false;
  bool skipping = false;  // the body of an answered challenge
  Clock::duration idle;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = 0, lastUp = 0;
  // The stale cache entry this exchange revalidates (null: none); a 304
  // for it is answered from the entry, not delivered.
  std::shared_ptr<const NSURLCache::Entry> validating;
  bool notModified = false;
  std::string notModifiedHeaders;
  // The answer may be kept: its body is gathered while it fits an entry.
  bool mayStore = false;
  bool storing = false;
  size_t storeLimit = 0;
  std::string storedBody;

  // The Location header resolved against the URL answered; empty when
  // there is none or it does not resolve.
  std::string resolvedLocation() const {
    std::string location;
    size_t pos = 0;
    while (pos < headerLines.size()) {
      size_t end = headerLines.find("\r\n", pos);
      if (end == std::string::npos) end = headerLines.size();
      if (end - pos > 9 && strncasecmp(headerLines.c_str() + pos, "Location:", 9) == 0) {
        size_t v = pos + 9;
        while (v < end && (headerLines[v] == ' ' || headerLines[v] == '\t')) ++v;
        location.assign(headerLines, v, end - v);
      }
      pos = end + 2;
    }
    if (location.empty()) return location;
    std::string out;
    CURLU* u = curlApi().url();
    if (u && curlApi().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curlApi().url_set(u, CURLUPART_URL, location.c_str(),
                          CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK) {
      char* text = nullptr;
      if (curlApi().url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) out = text;
      curlApi().free(text);
    }
    curlApi().url_cleanup(u);
    // One that does not resolve (a scheme without a host, say) is reported
    // as sent, for the caller to refuse.
    return out.empty() ? location : out;
  }

  bool deliverResponse() {
    NSHTTPURLResponse r;
    long code = 0;
    curlApi().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    r.statusCode = int32_t(code);
    r.url = url;
    r.headerLines = headerLines;
    curl_off_t length = -1;
    if (curlApi().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
      r.expectedContentLength = length;
    r.redirectUrl = resolvedLocation();
    delivered = true;
    storing = mayStore && code == 200 && (length < 0 || uint64_t(length) <= storeLimit);
    if (!delegate->didReceiveResponse(r)) {
      refusedByDelegate = true;
      return false;
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->cancelled->load()) return 0;
  t->lastActivity = Clock::now();
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a status line starts a (new) header section
    t->headerLines.clear();
    t->inHeaders = true;
    t->skipping = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curlApi().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->inHeaders = false;
    if (code >= 100 && code < 200) return n;  // interim response: the real one follows
    if (code == 304 && t->validating) {
      // The stored answer stands: it is delivered once the exchange ends.
      t->notModified = true;
      t->notModifiedHeaders = t->headerLines;
      t->skipping = true;
      return n;
    }
    if (code == 401 && t->answersChallenge && !t->challengeAnswered) {
      // The transport answers with the login; a second 401 is delivered.
      t->challengeAnswered = true;
      t->skipping = true;
      return n;
    }
    return t->deliverResponse() ? n : 0;
  }
  if (t->headerLines.size() + n > kMaxHeaderBytes) {
    t->badResponse = true;
    return 0;
  }
  // Lines as "Name: value\r\n"; folded or malformed lines are kept as sent.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  t->headerLines += line;
  t->headerLines += "\r\n";
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->cancelled->load()) return 0;
  if (t->skipping) return n;
  if (!t->delivered && !t->deliverResponse()) return 0;
  if (n == 0) return 0;
  if (t->storing) {
    if (t->storedBody.size() + n > t->storeLimit) {
      t->storing = false;  // too large for an entry: streamed through only
      std::string().swap(t->storedBody);
    } else {
      t->storedBody.append(data, n);
    }
  }
  bool go = t->delegate->didReceiveData(reinterpret_cast<const uint8_t*>(data), n);
  // A delegate that held the thread (back-pressure) is not the peer's silence.
  t->lastActivity = Clock::now();
  if (!go) t->refusedByDelegate = true;
  return go && !t->cancelled->load() ? n : 0;
}

int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled->load()) return 1;
  Clock::time_point now = Clock::now();
  if (down != t->lastDown || up != t->lastUp) {
    t->lastDown = down;
    t->lastUp = up;
    if (t->bytesSent) t->bytesSent->store(int64_t(up));
    t->lastActivity = now;
  } else if (now - t->lastActivity > t->idle) {
    t->timedOut = true;
    return 1;
  }
  return 0;
}

// A streamed request body: never more than its announced length is read,
// and a stream that ends or fails before it ends the exchange. It is sent
// from a buffer of kStreamedBodyBufferBytes (libcurl's own is 64 KB):
// each send is a system call, and on a local peer it also wakes the peer
// and runs its receive path on the sender's time, so a megabyte body in
// small sends costs the sender far more than its bytes.
constexpr long kStreamedBodyBufferBytes = 256 * 1024;
struct BodyReader {
  NSInputStream* stream = nullptr;
  uint64_t length = 0;
  uint64_t read = 0;
};

size_t onBodyRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<BodyReader*>(user);
  const uint64_t left = r->length - r->read;
  const size_t want = size_t(std::min<uint64_t>(left, uint64_t(size) * count));
  if (want == 0) return 0;
  const size_t got = r->stream->read(reinterpret_cast<uint8_t*>(buffer), want);
  if (got == NSInputStream::kReadFailed || got == 0 || got > want) return CURL_READFUNC_ABORT;
  r->read += got;
  return got;
}

int onBodySeek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<BodyReader*>(user);
  // Only a return to the start is offered (a resend).
  if (origin != SEEK_SET || offset != 0 || !r->stream->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  r->read = 0;
  return CURL_SEEKFUNC_OK;
}

int errorFor(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return kErrorNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kErrorUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return kErrorBadURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return kErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return kErrorTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
      return kErrorSecureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
      return kErrorServerCertificateUntrusted;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
      return kErrorBadServerResponse;
    default:
      return kErrorNetworkConnectionLost;
  }
}

// A stored answer, given to the delegate as the network would give it.
int deliverStored(const NSURLCache::Entry& e, NSURLSessionDataDelegate* delegate, const std::atomic<bool>& cancelled) {
  NSHTTPURLResponse r;
  r.statusCode = 200;
  r.url = e.url;
  r.headerLines = e.headerLines;
  r.expectedContentLength = int64_t(e.body.size());
  if (cancelled.load() || !delegate->didReceiveResponse(r)) return kErrorCancelled;
  constexpr size_t kBlock = 64 * 1024;
  for (size_t at = 0; at < e.body.size(); at += kBlock) {
    const size_t n = std::min(kBlock, e.body.size() - at);
    if (cancelled.load() || !delegate->didReceiveData(reinterpret_cast<const uint8_t*>(e.body.data() + at), n))
      return kErrorCancelled;
  }
  return cancelled.load() ? kErrorCancelled : kErrorNone;
}

}  // namespace

NSURLCredential& NSURLCredential::operator=(const NSURLCredential& other) {
  if (this != &other) {
    wipe();
    user_ = other.user_;
    password_ = other.password_;
  }
  return *this;
}

NSURLCredential& NSURLCredential::operator=(NSURLCredential&& other) noexcept {
  if (this != &other) {
    wipe();
    user_ = other.user_;
    password_ = other.password_;
    other.wipe();
  }
  return *this;
}

void NSURLCredential::wipe() noexcept {
  for (std::string* s : {&user_, &password_}) {
    // The whole buffer: a shorter text may have been written over a longer.
    s->resize(s->capacity());
    ::explicit_bzero(s->data(), s->size());
    s->clear();
  }
}

bool isSendableHeader(const std::string& name, const std::string& value) {
  return isToken(name) && isFieldValue(value) && !isFramingHeader(name);
}

bool isSendableRequest(const NSURLRequest& request) {
  if (!isHttpUrl(request.url) || !isToken(request.method) || !isFieldValue(request.userAgent)) return false;
  for (const auto& [name, value] : request.headers)
    if (!isSendableHeader(name, value)) return false;
  return true;
}

void setSharedSessionConfiguration(NSURLSessionConfiguration configuration) {
  std::lock_guard<std::mutex> hold(configurationLock());
  configurationSlot() = std::move(configuration);
}

NSURLSessionConfiguration sharedSessionConfiguration() {
  std::lock_guard<std::mutex> hold(configurationLock());
  return configurationSlot();
}

Ref<NSURLSessionDataTask> NSURLSessionDataTask::dataTaskWithRequest(NSURLRequest request,
                                                                    NSURLSessionDataDelegate* delegate) {
  return Ref<NSURLSessionDataTask>(new NSURLSessionDataTask(std::move(request), delegate));
}

NSURLSessionDataTask::~NSURLSessionDataTask() {
  cancel();
  waitUntilFinished();
}

NSURLSessionDataTask::Handles::~Handles() {
  if (curl) curlApi().easy_cleanup(curl);  // may hand over the sockets still open
  if (headers) curlApi().slist_free_all(static_cast<curl_slist*>(headers));
  if (resolve) curlApi().slist_free_all(static_cast<curl_slist*>(resolve));
  for (int fd : closing) ::close(fd);
}

void NSURLSessionDataTask::resume() {
  std::lock_guard<std::mutex> lock(threadLock_);
  if (resumed_) return;
  resumed_ = true;
  // The handles are the job's tail: the connection is closed and the
  // handle freed after the waiter has been let go, by this thread alone
  // (nothing of the task is touched then). Closing is no part of the
  // answer, and a caller woken by the end goes on at once.
  taskThreads().run([this, handles = std::make_shared<Handles>()] {
    const int error = run(*handles);
    delegate_->didCompleteWithError(error);
    // The last touch of the task: a waiter may free it once this is seen.
    std::lock_guard<std::mutex> done(threadLock_);
    finished_ = true;
    finishedSignal_.notify_all();
  });
}

void NSURLSessionDataTask::cancel() { cancelled_.store(true); }

void NSURLSessionDataTask::waitUntilFinished() {
  std::unique_lock<std::mutex> lock(threadLock_);
  finishedSignal_.wait(lock, [&] { return !resumed_ || finished_; });
}

int NSURLSessionDataTask::run(Handles& handles) {
  if (!isSendableRequest(request_)) {
    return kErrorBadRequest;
  }
  if (cancelled_.load()) {
    return kErrorCancelled;
  }
  NSURLCache& cache = NSURLCache::sharedURLCache();
  std::shared_ptr<const NSURLCache::Entry> stored;
  if (NSURLCache::requestMayUseStored(request_)) stored = cache.lookup(request_.url);
  if (stored && stored->fresh(Clock::now())) {
    return deliverStored(*stored, delegate_, cancelled_);
  }
  Transfer t;
  t.delegate = delegate_;
  t.cancelled = &cancelled_;
  t.bytesSent = &bytesSent_;
  t.url = request_.url;
  t.mayStore = NSURLCache::requestMayStore(request_);
  t.storeLimit = cache.maxEntryBytes();
  if (stored && (!stored->etag.empty() || !stored->lastModified.empty())) t.validating = stored;
  double seconds = request_.timeoutInterval > 0 ? request_.timeoutInterval : 60.0;
  if (seconds > 86400) seconds = 86400;
  t.idle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  CURL* curl = handles.curl = curlEntries() ? curlApi().easy_init() : nullptr;
  if (!curl) return kErrorNetworkConnectionLost;
  t.curl = curl;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request_.headers) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curlApi().slist_append(headers, line.c_str());
  }
  if (t.validating) {
    // The stored answer's validators (texts it was received with, so they
    // hold no line break).
    if (!t.validating->etag.empty())
      headers = curlApi().slist_append(headers, ("If-None-Match: " + t.validating->etag).c_str());
    if (!t.validating->lastModified.empty())
      headers = curlApi().slist_append(
          headers, ("If-Modified-Since: " + t.validating->lastModified).c_str());
  }
  // The transport's own framing: no "Expect: 100-continue" round trip.
  headers = curlApi().slist_append(headers, "Expect:");
  curlApi().easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
  curlApi().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curlApi().easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curlApi().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curlApi().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curlApi().easy_setopt(curl, CURLOPT_PROXY, "");
  curlApi().easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curlApi().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(seconds * 1000));
  curlApi().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const NSURLSessionConfiguration session = sharedSessionConfiguration();
  curlApi().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curlApi().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!session.caFile.empty()) curlApi().easy_setopt(curl, CURLOPT_CAINFO, session.caFile.c_str());
  curl_slist* resolve = nullptr;
  for (const std::string& entry : session.resolve)
    resolve = curlApi().slist_append(resolve, entry.c_str());
  if (resolve) curlApi().easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  if (request_.HTTPShouldHandleCookies) {
    if (CURLSH* share = cookieStore()->share) curlApi().easy_setopt(curl, CURLOPT_SHARE, share);
    curlApi().easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the engine on, no file read or written
  }
  if (!request_.userAgent.empty())
    curlApi().easy_setopt(curl, CURLOPT_USERAGENT, request_.userAgent.c_str());
  const std::string& m = request_.method;
  BodyReader bodyReader;
  if (m == "GET" && request_.body.empty() && !request_.HTTPBodyStream) {
    curlApi().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    curlApi().easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (m != "POST") curlApi().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
    if (request_.HTTPBodyStream) {
      bodyReader.stream = request_.HTTPBodyStream.get();
      bodyReader.length = request_.HTTPBodyStreamLength;
      curlApi().easy_setopt(curl, CURLOPT_POST, 1L);
      curlApi().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyReader.length));
      curlApi().easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kStreamedBodyBufferBytes);
      curlApi().easy_setopt(curl, CURLOPT_READFUNCTION, onBodyRead);
      curlApi().easy_setopt(curl, CURLOPT_READDATA, &bodyReader);
      curlApi().easy_setopt(curl, CURLOPT_SEEKFUNCTION, onBodySeek);
      curlApi().easy_setopt(curl, CURLOPT_SEEKDATA, &bodyReader);
    } else {
      curlApi().easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_.body.size()));
      curlApi().easy_setopt(curl, CURLOPT_POSTFIELDS, request_.body.data());
    }
  }
  if (!request_.credential.empty()) {
    // Several methods allowed: the transport asks without the login first
    // and answers the server's challenge, so nothing is sent unasked.
    t.answersChallenge = true;
    curlApi().easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    curlApi().easy_setopt(curl, CURLOPT_USERNAME, request_.credential.user().c_str());
    curlApi().easy_setopt(curl, CURLOPT_PASSWORD, request_.credential.password().c_str());
  }
  curlApi().easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curlApi().easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  if (request_.receiveBufferBytes > 0)
    curlApi().easy_setopt(curl, CURLOPT_BUFFERSIZE,
                          long(std::min<size_t>(request_.receiveBufferBytes, kReceiveBufferAtMost)));
  curlApi().easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curlApi().easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // A connection the server ends is closed by libcurl before the exchange
  // returns; the socket is closed with the handle instead, after the
  // delegate has heard the end.
  curlApi().easy_setopt(
      curl, CURLOPT_CLOSESOCKETFUNCTION, +[](void* user, curl_socket_t fd) {
        static_cast<Handles*>(user)->closing.push_back(fd);
        return 0;
      });
  curlApi().easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &handles);
  curlApi().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curlApi().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curlApi().easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  handles.headers = headers;
  handles.resolve = resolve;
  CURLcode code = curlApi().easy_perform(curl);
  const bool answered = code == CURLE_OK && !cancelled_.load();
  if (answered && t.notModified) {
    std::shared_ptr<const NSURLCache::Entry> renewed = cache.renew(*t.validating, t.notModifiedHeaders);
    return deliverStored(*renewed, delegate_, cancelled_);
  }
  // A response without a body (HEAD, 204, an empty 200) is delivered here.
  if (code == CURLE_OK && !t.delivered && !t.deliverResponse()) code = CURLE_ABORTED_BY_CALLBACK;
  if (t.delivered) {
    // A new answer replaces what was stored for the URL; another method's
    // answer may have changed the resource, so the stored one goes.
    const bool safe = request_.method == "GET" || request_.method == "HEAD";
    if (!safe || t.validating) cache.removeCachedResponse(request_.url);
    curl_off_t length = -1;
    curlApi().easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (answered && t.storing && !t.refusedByDelegate && !t.timedOut && !t.badResponse &&
        (length < 0 || uint64_t(length) == t.storedBody.size()))
      cache.store(request_.url, t.headerLines, std::move(t.storedBody));
  }
  int error = errorFor(code);
  if (cancelled_.load() || t.refusedByDelegate)
    error = kErrorCancelled;
  else if (t.timedOut)
    error = kErrorTimedOut;
  else if (t.badResponse)
    error = kErrorBadServerResponse;
  return error;
}

}  // namespace tq::standin::cfnetwork
