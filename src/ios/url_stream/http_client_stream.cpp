/*
 * Runs one HTTP exchange at a time and collects its answer, read in a blocking way after openPost
 * or polled after prepare, openRequest, a body and start. Both paths meet in begin, which clears
 * the last answer and starts a data task with this object as its delegate. The delegate callbacks
 * fill the answer under lock_ and wake waiters through changed_, while the request being built and
 * task_ belong to the owner's thread. close must not be called with lock_ held, since it waits for
 * a task whose callbacks take that lock.
 */
#include "ios/url_stream/http_client_stream.h"

#include <chrono>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tq::ios {

namespace cf = standin::cfnetwork;

namespace {

constexpr const char kHttpClientUserAgent[] =
    "Mozilla/5.0 (iOS; U; en) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1";

}  // namespace

HttpClientStream::HttpClientStream() : userAgent_(kHttpClientUserAgent) {}

HttpClientStream::~HttpClientStream() { close(); }

std::string HttpClientStream::urlFor(const std::string& host, int32_t port, const std::string& path,
                                     bool secure) const {
  return std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
}

// The answer is cleared before the task exists, as callbacks may come at once after resume.
// received_ is cleared, not replaced, to keep room given by adoptBuffer. aborted_ is left as it
// is, so an abort that came before the POST still ends its reads.
void HttpClientStream::begin(cf::NSURLRequest request, bool synchronous) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    synchronous_ = synchronous;
    responseHeaders_.clear();
    location_.clear();
    redirectUrl_.clear();
    received_.clear();
    readAt_ = 0;
    status_ = 0;
    ended_ = false;
    error_ = 0;
  }
  task_ = cf::NSURLSessionDataTask::dataTaskWithRequest(std::move(request), this);
  task_->resume();
}

// True means only that the request went to the task; an answer or a failure shows in read. The
// user agent and cookie settings are not applied in this mode. A request that cannot be sent
// leaves the stream closed, so a later read gives kEnd.
bool HttpClientStream::openPost(const std::string& host, const std::string& path, int32_t port, const uint8_t* body,
                                size_t bodyLength, bool secure, const std::string& contentType) {
  close();
  cf::NSURLRequest r;
  r.url = urlFor(host, port, path, secure);
  r.method = "POST";
  if (!contentType.empty()) r.headers.emplace_back("Content-Type", contentType);
  if (body && bodyLength) r.body.assign(reinterpret_cast<const char*>(body), bodyLength);
  r.HTTPShouldHandleCookies = false;
  // A synchronous body is a tunnel's stream of megabytes: read in large
  // pieces.
  r.receiveBufferBytes = kSynchronousReceiveBuffer;
  if (!cf::isSendableRequest(r)) return false;
  begin(std::move(r), true);
  openPending_ = true;
  readable_ = true;
  return true;
}

// Bytes that came before the end are handed out first, and only then kEnd; an abort drops them.
// Read bytes stay in received_ while readAt_ moves on: with 20 bytes held, 14 read and room for 7,
// the call gives 6.
uint32_t HttpClientStream::read(uint8_t* buffer, uint32_t capacity) {
  openPending_ = false;
  if (!readable_ || !task_) return kEnd;
  std::unique_lock<std::mutex> hold(lock_);
  const auto limit = std::chrono::milliseconds(silenceLimitMs_);
  // Each wait ends when bytes or the end arrive; a whole limit of silence
  // drops the exchange.
  while (readAt_ == received_.size() && !ended_ && !aborted_) {
    if (!changed_.wait_for(hold, limit, [&] { return readAt_ < received_.size() || ended_ || aborted_; })) {
      readable_ = false;
      // Unlocked first: close takes lock_ itself and waits for the task, whose callbacks need it
      // too, so holding it here would hang.
      hold.unlock();
      close();
      return kEnd;
    }
  }
  if (readAt_ == received_.size() || aborted_) {
    readable_ = false;
    return kEnd;
  }
  const size_t n = std::min<size_t>(capacity, received_.size() - readAt_);
  std::memcpy(buffer, received_.data() + readAt_, n);
  readAt_ += n;
  return uint32_t(n);
}

void HttpClientStream::abort() {
  std::lock_guard<std::mutex> hold(lock_);
  aborted_ = true;
  changed_.notify_all();
}

// Differs from read at the limit: silence gives 0 but leaves the exchange open, so the caller may
// wait again. A stream error, kept as -1, is also given as 0.
int32_t HttpClientStream::waitForResponse() {
  if (!readable_ || !task_) return 0;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait_for(hold, std::chrono::milliseconds(silenceLimitMs_),
                    [&] { return status_ != 0 || ended_ || aborted_; });
  return aborted_ || status_ < 0 ? 0 : status_;
}

std::string HttpClientStream::takeBuffer() {
  std::lock_guard<std::mutex> hold(lock_);
  std::string buffer = std::move(received_);
  received_ = std::string();
  readAt_ = 0;
  buffer.clear();
  return buffer;
}

// Taken only when roomier than the present buffer. Unread bytes are carried over and read ones
// dropped: with "abcdef" held and readAt_ at 3, "def" is left and readAt_ returns to 0.
void HttpClientStream::adoptBuffer(std::string buffer) {
  std::lock_guard<std::mutex> hold(lock_);
  if (buffer.capacity() <= received_.capacity()) return;
  buffer.assign(received_, readAt_, std::string::npos);
  received_ = std::move(buffer);
  readAt_ = 0;
}

int HttpClientStream::error() const {
  std::lock_guard<std::mutex> hold(lock_);
  return error_;
}

int HttpClientStream::prepare(const std::string& host, int32_t port, bool secure) {
  close();
  host_ = host;
  port_ = port;
  secure_ = secure;
  pending_ = cf::NSURLRequest();
  requestOpen_ = false;
  bodyLength_ = 0;
  sent_ = 0;
  std::lock_guard<std::mutex> hold(lock_);
  status_ = 0;
  received_.clear();
  return 1;
}

// Builds the request aside and stores it only once the checks have passed, so a failed call
// changes nothing and, right after prepare, start then answers 1.
bool HttpClientStream::openRequest(const std::string& path, const std::string& headerText, uint64_t bodyLength,
                                   const std::string& method) {
  cf::NSURLRequest r;
  r.url = urlFor(host_, port_, path, secure_);
  r.method = method.empty() ? "POST" : method;
  r.userAgent = userAgent_;
  r.HTTPShouldHandleCookies = sendCookies_;
  r.headers.emplace_back("x-glint-version", "51,1,3,6");
  r.headers.emplace_back("Accept-Types", "text/*");
  // The header text: its first line the content type, then "Name: value"
  // lines (one space after the colon skipped; more spaces kept).
  size_t at = 0;
  bool first = true;
  // The bound includes size(), so an empty text still makes one pass, and a line break at the very
  // end gives one empty line, which is skipped.
  while (at <= headerText.size()) {
    size_t end = headerText.find("\r\n", at);
    if (end == std::string::npos) end = headerText.size();
    const std::string line = headerText.substr(at, end - at);
    if (first) {
      if (!line.empty()) r.headers.emplace_back("Content-Type", line);
      first = false;
    } else if (!line.empty()) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return false;
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    if (end == headerText.size()) break;
    at = end + 2;
  }
  for (const auto& [name, value] : r.headers)
    for (unsigned char c : name + value)
      if (c >= 0x80) return false;  // the request texts are ASCII
  if (!cf::isSendableRequest(r)) return false;
  bodyLength_ = bodyLength;
  pending_ = std::move(r);
  requestOpen_ = true;
  return true;
}

void HttpClientStream::appendBody(const uint8_t* bytes, size_t length) {
  if (!requestOpen_ || !length || !bytes) return;
  // The body buffer is allocated whole at the first block (a streamed
  // body never takes room here).
  if (pending_.body.empty()) pending_.body.reserve(size_t(bodyLength_));
  // Never more than the announced length.
  const size_t room = bodyLength_ > pending_.body.size() ? size_t(bodyLength_ - pending_.body.size()) : 0;
  // With 10 bytes announced and 8 held, a block of 5 adds 2; with 0 announced everything is
  // dropped.
  pending_.body.append(reinterpret_cast<const char*>(bytes), std::min(room, length));
}

void HttpClientStream::setBodyStream(std::shared_ptr<cf::NSInputStream> stream) {
  if (!requestOpen_) return;
  pending_.body.clear();
  pending_.body.shrink_to_fit();
  pending_.HTTPBodyStreamLength = bodyLength_;
  pending_.HTTPBodyStream = std::move(stream);
}

// Uses up the open request: a second start without a new openRequest answers 1 and closes the
// exchange that is running.
int HttpClientStream::start() {
  if (!requestOpen_) {
    close();
    return 1;
  }
  requestOpen_ = false;
  sent_ = pending_.HTTPBodyStream ? pending_.HTTPBodyStreamLength : pending_.body.size();
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = false;
    // Taken before begin, because completion on the task's thread releases it; taken afterwards, a
    // fast exchange could end first and leave the token held.
    busy_ = standin::host::hostClock().busy();
  }
  begin(std::move(pending_), false);
  pending_ = cf::NSURLRequest();
  return 0;
}

uint64_t HttpClientStream::bytesWritten() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!task_) return 0;
  // The whole body counts as written once the server answered (a server
  // may answer before reading all of it).
  if (status_ > 0) return sent_;
  return std::min<uint64_t>(uint64_t(std::max<int64_t>(task_->countOfBytesSent(), 0)), sent_);
}

int32_t HttpClientStream::statusCode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

std::string HttpClientStream::responseText() const {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

bool HttpClientStream::finished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ended_;
}

std::string HttpClientStream::responseHeaders() const {
  std::lock_guard<std::mutex> hold(lock_);
  return responseHeaders_;
}

std::string HttpClientStream::location() const {
  std::lock_guard<std::mutex> hold(lock_);
  return location_;
}

std::string HttpClientStream::redirectUrl() const {
  std::lock_guard<std::mutex> hold(lock_);
  return redirectUrl_;
}

// Cancels and waits before letting the task go, so that no callback is still using this object
// when the destructor goes on. Status, headers and received bytes stay readable until the next
// request.
void HttpClientStream::close() {
  if (task_) {
    task_->cancel();
    task_->waitUntilFinished();
    task_ = nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    busy_.release();
  }
  openPending_ = false;
  readable_ = false;
  requestOpen_ = false;
  pending_ = cf::NSURLRequest();
}

bool HttpClientStream::didReceiveResponse(const cf::NSHTTPURLResponse& response) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = response.statusCode;
  responseHeaders_ = response.headerLines;
  redirectUrl_ = response.redirectUrl;
  // A synchronous body of known length gets its room at once: a reader
  // that comes late (the tunnel's waits are 20 ms steps, in which a local
  // server sends megabytes) would otherwise see it regrown at every
  // doubling, each time copied into fresh pages. What a server announces
  // is trusted only up to kReservedAtMost.
  if (synchronous_ && response.expectedContentLength > 0)
    received_.reserve(size_t(std::min<int64_t>(response.expectedContentLength, int64_t(kReservedAtMost))));
  // "Location" as sent (the first one).
  size_t at = 0;
  while (at < responseHeaders_.size()) {
    size_t end = responseHeaders_.find("\r\n", at);
    if (end == std::string::npos) end = responseHeaders_.size();
    const std::string line = responseHeaders_.substr(at, end - at);
    // Needs something after the name's 9 characters: "Location: /next" starts at 9, skips the
    // space and gives "/next", while a bare "Location:" is passed over and the search goes on.
    if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
      size_t v = 9;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      location_ = line.substr(v);
      break;
    }
    at = end + 2;
  }
  changed_.notify_all();
  return true;
}

bool HttpClientStream::didReceiveData(const uint8_t* bytes, size_t length) {
  std::lock_guard<std::mutex> hold(lock_);
  // The block that would pass the limit is refused whole: 16777216 bytes are kept, one more is
  // not. The -1 replaces the server's status, so a cut body is not taken for a success.
  if (!synchronous_ && received_.size() + length > kAsynchronousBodyLimit) {
    status_ = -1;
    return false;
  }
  received_.append(reinterpret_cast<const char*>(bytes), length);
  changed_.notify_all();
  return true;
}

void HttpClientStream::didCompleteWithError(int error) {
  std::lock_guard<std::mutex> hold(lock_);
  ended_ = true;
  error_ = error;
  // A cancel leaves status_ alone, so closing after a 200 still shows 200, and an over-long body
  // keeps its -1. Another error overwrites even a status already received, as when the connection
  // is lost halfway through the body.
  if (error != cf::kErrorNone && error != cf::kErrorCancelled) status_ = -1;
  busy_.release();
  changed_.notify_all();
}

}  // namespace tq::ios
