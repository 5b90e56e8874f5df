/*
 * Carries a two-way byte stream over a chain of HTTP POSTs. open obtains the session id, request
 * posts outgoing bytes and queues the answer's stream, and read takes those answers in order,
 * strips the hint byte and hands on the rest. When no answer is left and the hinted delay has
 * passed, read raises pollDue_, which idle turns into an empty poll. Where two locks nest,
 * requestLock_ is taken before repliesLock_; the opposite order could deadlock.
 */
#include "net/rtmp/rtmpt_tunnel.h"

#include <arpa/inet.h>
#include <sched.h>

#include <cctype>
#include <chrono>

#include "ios/url_stream/http_client_stream.h"
#include "net/rtmp/rtmp_connection.h"

namespace tq::rtmp {

namespace {

// Body of the requests that have no stream bytes to carry: ident, open, idle and close.
const uint8_t kZeroByte[1] = {0};

// Only the parse result matters; raw is scratch space, and its 16 bytes fit the larger IPv6 form.
bool isNumericAddress(const std::string& text) {
  uint8_t raw[16];
  return inet_pton(AF_INET, text.c_str(), raw) == 1 || inet_pton(AF_INET6, text.c_str(), raw) == 1;
}

// The session id goes into every request path: only letters, digits, '-'
// and '_' may, so a server cannot make the path carry anything else.
bool isSessionIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

RtmptTunnel::RtmptTunnel(RtmptTunnelOwner* owner) : owner_(owner) {}

RtmptTunnel::~RtmptTunnel() {
  setClosing();
  releaseReplies();
  // current_ is a raw pointer that read uses without a lock, so it may be freed only once the
  // receive thread is done.
  delete current_;  // both threads have ended
}

// The predicate is tested before the wait too, so a pause begun after setClosing returns false at
// once.
bool RtmptTunnel::pause(uint32_t ms) {
  std::unique_lock<std::mutex> hold(waitLock_);
  woken_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return closing_.load(); });
  return !closing_.load();
}

// closing_ is never cleared again, so a tunnel that was closed this way cannot open another
// session.
void RtmptTunnel::setClosing() {
  {
    // Storing under waitLock_ keeps a pausing thread from testing the flag, missing the notify and
    // sleeping out its full step.
    std::lock_guard<std::mutex> hold(waitLock_);
    closing_.store(true);
  }
  woken_.notify_all();
  // Holding this lock keeps the streams alive during the aborts: their pointers are cleared under
  // it before the streams are destroyed.
  std::lock_guard<std::mutex> hold(repliesLock_);
  for (auto& r : replies_) r->stream->abort();
  if (current_) current_->stream->abort();
  if (opening_) opening_->abort();
}

void RtmptTunnel::releaseReplies() {
  std::deque<std::unique_ptr<Reply>> gone;
  {
    std::lock_guard<std::mutex> hold(repliesLock_);
    gone.swap(replies_);
  }
  // Destroyed outside the lock: a stream's destruction waits for its task.
}

// Waits while open, request or close holds requestLock_ across its HTTP exchange.
bool RtmptTunnel::hasSession() const {
  std::lock_guard<std::mutex> hold(requestLock_);
  return !sessionId_.empty();
}

std::string RtmptTunnel::sessionId() const {
  std::lock_guard<std::mutex> hold(requestLock_);
  return sessionId_;
}

std::string RtmptTunnel::host() const {
  std::lock_guard<std::mutex> hold(requestLock_);
  return host_;
}

uint64_t RtmptTunnel::sequence() const {
  std::lock_guard<std::mutex> hold(requestLock_);
  return sequence_;
}

int32_t RtmptTunnel::maxPipelined() const {
  std::lock_guard<std::mutex> hold(repliesLock_);
  return maxPipelined_;
}

size_t RtmptTunnel::waitingReplies() const {
  std::lock_guard<std::mutex> hold(repliesLock_);
  return replies_.size();
}

// A POST whose answer the caller reads; registered as the exchange in
// flight so that setClosing aborts it. Null when the request could not be
// made or the tunnel is closing.
std::unique_ptr<ios::HttpClientStream> RtmptTunnel::post(const std::string& host, const std::string& path,
                                                         const uint8_t* body, size_t length) {
  auto stream = std::make_unique<ios::HttpClientStream>();
  stream->setSilenceLimitMs(silenceLimitMs_);
  {
    std::lock_guard<std::mutex> hold(repliesLock_);
    if (spare_.capacity() > 0) stream->adoptBuffer(std::move(spare_));
    spare_ = std::string();
  }
  if (!stream->openPost(host, path, port_, body, length, secure_, contentType_)) return nullptr;
  // setClosing sets closing_ before it takes this lock. So either the flag is seen here, or
  // setClosing finds the stream in opening_ and aborts it.
  std::lock_guard<std::mutex> hold(repliesLock_);
  if (closing_.load()) return nullptr;
  opening_ = stream.get();
  return stream;
}

// "/open/1": the session id is the answer's first line, read a byte at a
// time with a pause after each.
bool RtmptTunnel::openSession(const std::string& host, std::string* id, std::string* headers) {
  id->clear();
  std::unique_ptr<ios::HttpClientStream> s = post(host, "/open/1", kZeroByte, 1);
  bool ok = s != nullptr;
  bool ended = false;
  while (ok) {
    uint8_t c = 0;
    if (s->read(&c, 1) != 1) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    // 31 characters followed by a line feed pass; a 32nd character fails. A carriage return is
    // refused as well.
    if (id->size() >= kMaxSessionId || !isSessionIdChar(char(c))) {
      ok = false;
      break;
    }
    id->push_back(char(c));
    if (!pause(kStepMs)) ok = false;
  }
  if (s && !ok) failure_ = s->error();
  // The answer ended before a line feed: the id may be cut short, so it is refused even if
  // characters arrived.
  if (ended) {
    failure_ = s->error();
    ok = false;
  }
  if (closing_.load()) ok = false;
  if (ok && id->empty()) ok = false;
  if (ok) *headers = s->responseHeaders();
  {
    // Must come before s is destroyed on return, or setClosing could abort a stream that no longer
    // exists.
    std::lock_guard<std::mutex> hold(repliesLock_);
    opening_ = nullptr;
  }
  if (!ok) id->clear();
  return ok;
}

bool RtmptTunnel::open(const std::string& host, int32_t port, bool secure) {
  std::lock_guard<std::mutex> hold(requestLock_);
  sessionId_.clear();
  sequence_ = 0;
  failure_ = 0;
  port_ = port;
  secure_ = secure;
  std::string target = host;
  bool redirected = false;
  if (!secure) {
    // A plain server may name the address the session should go to.
    if (std::unique_ptr<ios::HttpClientStream> s = post(host, "/gcs/ident2", kZeroByte, 1)) {
      std::string text;
      uint8_t c = 0;
      while (int(text.size()) < kIdentLimit && s->read(&c, 1) == 1 && c != '\n') text.push_back(char(c));
      {
        std::lock_guard<std::mutex> h(repliesLock_);
        opening_ = nullptr;
      }
      // Any other text, an empty answer included, leaves the session on the host asked for.
      if (isNumericAddress(text)) {
        target = text;
        redirected = true;
      }
    }
  }
  if (closing_.load()) return false;
  std::string id;
  std::string headers;
  bool ok = openSession(target, &id, &headers);
  // The address the server named may not work from here, so the original host gets one try.
  if (!ok && redirected && !closing_.load()) {
    target = host;
    ok = openSession(target, &id, &headers);
  }
  if (!ok) return false;
  // "X-RTMPT-Max-Pipelined-Requests", any case: the requests the server
  // takes in flight.
  std::string lower = headers;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const char* kName = "x-rtmpt-max-pipelined-requests";
  const size_t at = lower.find(kName);
  // For "X-RTMPT-Max-Pipelined-Requests:   4" the colon and blanks are skipped and 4 is stored.
  // Without the header, a line end or a positive number, maxPipelined_ keeps its value.
  if (at != std::string::npos) {
    size_t v = at + std::char_traits<char>::length(kName);
    if (v < lower.size() && lower[v] == ':') ++v;
    while (v < lower.size() && lower[v] == ' ') ++v;
    const size_t end = lower.find_first_of("\r\n", v);
    if (end != std::string::npos) {
      int64_t value = 0;
      size_t k = v;
      while (k < end && lower[k] >= '0' && lower[k] <= '9' && value < (1 << 30)) value = value * 10 + (lower[k++] - '0');
      if (k > v && value > 0) {
        std::lock_guard<std::mutex> h(repliesLock_);
        maxPipelined_ = int32_t(value);
      }
    }
  }
  host_ = target;
  sessionId_ = id;
  // The poll delay counts from the opening until a first reply arrives.
  lastReplyTime_.store(connectionTimeMs());
  return true;
}

int32_t RtmptTunnel::request(const char* command, const uint8_t* bytes, int32_t count) {
  // This wait comes before requestLock_ is taken: read needs that lock in hasSession, and it is
  // read that empties the queue.
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(repliesLock_);
      if (int64_t(replies_.size()) <= maxPipelined_) break;
    }
    if (!pause(kStepMs)) return -1;
  }
  // Held from numbering to queueing, so replies_ has the order of the sequence numbers, which read
  // relies on.
  std::lock_guard<std::mutex> hold(requestLock_);
  if (sessionId_.empty() || closing_.load() || count < 0) return -1;
  // All commands share one counter: "/send/ID/0" may be followed by "/idle/ID/1". A failed POST
  // still uses up its number.
  const std::string path = std::string(command) + "/" + sessionId_ + "/" + std::to_string(sequence_++);
  std::unique_ptr<ios::HttpClientStream> s = post(host_, path, bytes, size_t(count));
  // The POST succeeds once its response has begun: the server has taken
  // the bytes, so the next request cannot overtake them.
  if (!s || s->waitForResponse() <= 0) {
    std::lock_guard<std::mutex> h(repliesLock_);
    opening_ = nullptr;
    return -1;
  }
  auto reply = std::make_unique<Reply>();
  reply->stream = std::move(s);
  {
    // opening_ is cleared and the reply queued in one locked step, so setClosing always finds the
    // stream in one place or the other.
    std::lock_guard<std::mutex> h(repliesLock_);
    opening_ = nullptr;
    if (closing_.load()) return -1;
    replies_.push_back(std::move(reply));
  }
  return count;
}

int32_t RtmptTunnel::idle() {
  // The exchange consumes the request to poll. If a reply is waiting, the poll is dropped, and
  // read raises it again once the queue is empty and the delay has passed.
  if (!pollDue_.exchange(false)) return 0;
  {
    std::lock_guard<std::mutex> hold(repliesLock_);
    if (!replies_.empty()) return 0;
  }
  return request("/idle", kZeroByte, 1);
}

int32_t RtmptTunnel::read(uint8_t* buffer, int32_t count) {
  while (hasSession()) {
    if (closing_.load()) return -1;
    Reply* r = nullptr;
    {
      std::lock_guard<std::mutex> hold(repliesLock_);
      // current_ outlives the call, so a body larger than the caller's buffer continues in the
      // next read. The stream is read outside the lock, which leaves setClosing free to abort a
      // blocked read.
      if (!current_ && !replies_.empty()) {
        current_ = replies_.front().release();
        replies_.pop_front();
      }
      r = current_;
    }
    if (!r) {
      // The exchange comes last, so the flag rises only when a poll is due, and the owner is told
      // once until idle clears it.
      if (connectionTimeMs() - lastReplyTime_.load() >= pollDelay_.load() && !pollDue_.exchange(true) && owner_)
        owner_->tunnelPollDue();
      if (!pause(kStepMs)) return -1;
      continue;
    }
    if (r->firstBytePending) {
      r->firstBytePending = false;
      uint8_t b = 0;
      const uint32_t n = r->stream->read(&b, 1);
      // The hint: odd values 1, 3, 5, 9, 17, 33 give 0 to 512 ms; an even
      // one (or none) ends the session.
      pollDelay_.store(uint32_t(b / 2) * 32);
      lastReplyTime_.store(connectionTimeMs());
      if (n != 1 || (b & 1) == 0) return -1;
      if (!pause(kStepMs)) return -1;
      continue;
    }
    const uint32_t n = r->stream->read(buffer, uint32_t(count > 0 ? count : 0));
    if (n != ios::HttpClientStream::kEnd && n > 0) {
      sched_yield();
      return int32_t(n);
    }
    // The reply is finished only at kEnd; a read that gives neither bytes nor kEnd keeps it and
    // tries again after the pause.
    if (n == ios::HttpClientStream::kEnd) {
      std::string buffer = r->stream->takeBuffer();
      {
        // current_ is cleared under the lock before the delete, so setClosing cannot reach a freed
        // reply. The larger of the two buffers is kept as the spare.
        std::lock_guard<std::mutex> hold(repliesLock_);
        current_ = nullptr;
        if (buffer.capacity() > spare_.capacity() && buffer.capacity() <= kSpareAtMost) spare_ = std::move(buffer);
      }
      delete r;
    }
    if (!pause(kStepMs)) return -1;
  }
  return 0;
}

// Frees current_, so the receive thread must not be inside read.
void RtmptTunnel::close(uint32_t closeWaitMs) {
  std::unique_ptr<Reply> current;
  {
    std::lock_guard<std::mutex> hold(repliesLock_);
    current.reset(current_);
    current_ = nullptr;
  }
  current.reset();
  releaseReplies();
  std::lock_guard<std::mutex> hold(requestLock_);
  if (!sessionId_.empty()) {
    const std::string path = "/close/" + sessionId_ + "/" + std::to_string(sequence_++);
    // Made directly and not through post, which returns null once closing_ is set: the session can
    // thus still be ended after setClosing. The silence limit bounds the wait, as setClosing does
    // not know this stream.
    auto s = std::make_unique<ios::HttpClientStream>();
    s->setSilenceLimitMs(int32_t(closeWaitMs));
    if (s->openPost(host_, path, port_, kZeroByte, 1, secure_, contentType_)) {
      uint8_t b[64];
      while (s->read(b, sizeof b) != ios::HttpClientStream::kEnd) {
      }
    }
  }
  host_.clear();
  port_ = 0;
  secure_ = false;
  sequence_ = 0;
  // With the id empty, read leaves its loop and request returns -1.
  sessionId_.clear();
  std::lock_guard<std::mutex> h(repliesLock_);
  // Reset here because open writes it only when the server announces a number.
  maxPipelined_ = 1;
}

}  // namespace tq::rtmp
