#pragma once
// The system URL session, reduced to what the runtime's network stream
// needs: a data task makes one HTTP exchange on a thread of its own (taken
// from a pool of idle ones) and tells its delegate, on that thread, about
// the response, each block of the body and the end.
//
// The task never follows a redirect by itself: a 3xx response is delivered
// like any other (with the resolved Location as `redirectUrl`), so the
// caller decides, on its own thread and by its own rules, whether and how
// to go on. Only http and https are spoken, also after a redirect; proxies
// named by the environment are ignored (the connection is direct).
//
// Request texts are checked before anything is sent: the URL must be
// http(s) without control bytes or spaces, the method a token, header names
// tokens, and header values and the user agent free of CR, LF, NUL and other
// control bytes (tab allowed). The framing headers (Host, Content-Length,
// Transfer-Encoding, Connection, Expect, TE, Upgrade) are the transport's
// and refused from callers. A refused request fails with kErrorBadRequest
// and connects nowhere.
//
// Answers may come from the process's response cache (url_cache.h) under
// the request's cache policy; such an answer reaches the delegate as a
// network one would (response, body blocks, end) and sends nothing.
//
// Cookies live in one in-memory store for the process, shared by the tasks
// that handle cookies; a task that does not neither sends nor keeps any.
//
// Bounded waits: `timeoutInterval` limits the connection and every silence
// of the peer (no byte either way for that long fails with
// kErrorTimedOut); the response's header lines are limited to 256 KB.
// A delegate may hold its thread in didReceiveData (back-pressure): the
// silence clock restarts when it returns. `cancel` works from any thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "standin/corefoundation/object.h"

namespace tq::standin::cfnetwork {

// Error codes of the URL loading system (0: none).
enum NSURLError : int {
  kErrorNone = 0,
  kErrorCancelled = -999,
  kErrorBadURL = -1000,
  kErrorTimedOut = -1001,
  kErrorUnsupportedURL = -1002,
  kErrorCannotFindHost = -1003,
  kErrorCannotConnectToHost = -1004,
  kErrorNetworkConnectionLost = -1005,
  kErrorBadServerResponse = -1011,
  kErrorSecureConnectionFailed = -1200,
  // The server's certificate did not verify (the task never accepts one).
  kErrorServerCertificateUntrusted = -1202,
  kErrorBadRequest = -1101,  // a request text was refused before sending
};

// The login a task answers an authentication challenge with. Its bytes are
// wiped when it is dropped, replaced or moved from; it is never printed.
class NSURLCredential {
 public:
  NSURLCredential() = default;
  NSURLCredential(std::string_view user, std::string_view password) : user_(user), password_(password) {}
  NSURLCredential(const NSURLCredential& other) : user_(other.user_), password_(other.password_) {}
  NSURLCredential(NSURLCredential&& other) noexcept : user_(other.user_), password_(other.password_) {
    other.wipe();
  }
  NSURLCredential& operator=(const NSURLCredential& other);
  NSURLCredential& operator=(NSURLCredential&& other) noexcept;
  ~NSURLCredential() { wipe(); }
  bool empty() const { return user_.empty(); }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // Clears every byte the texts held, then empties them.
  void wipe() noexcept;

 private:
  std::string user_;
  std::string password_;
};

// How a task uses the shared response cache (url_cache.h).
enum NSURLRequestCachePolicy : int {
  // Fresh stored answers are used, stale ones revalidated.
  kUseProtocolCachePolicy = 0,
  // The network answers; the cache is not read.
  kReloadIgnoringLocalCacheData = 1,
};

// A request body read while it is sent, for bodies too long to hold in
// memory (a file upload). The task's thread calls it: `read` gives up to
// `capacity` bytes and answers how many, or kReadFailed, which ends the
// exchange with kErrorNetworkConnectionLost (as a stream that ends before
// its announced length does); `rewind` starts again from the first byte
// (the transport sends the body anew on a fresh connection).
class NSInputStream {
 public:
  static constexpr size_t kReadFailed = ~size_t(0);
  virtual ~NSInputStream() = default;
  virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
  virtual bool rewind() = 0;
};

struct NSURLRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order
  std::string body;
  // When set, the body is this stream's first HTTPBodyStreamLength bytes
  // (`body` is not sent); never more is read of it.
  std::shared_ptr<NSInputStream> HTTPBodyStream;
  uint64_t HTTPBodyStreamLength = 0;
  std::string userAgent;
  double timeoutInterval = 60.0;  // seconds
  // Cookies of the process-wide cookie store are sent, and cookies the
  // response sets are kept there (in memory only; domain and path rules of
  // the cookie engine apply).
  bool HTTPShouldHandleCookies = true;
  // Answered only to a 401 challenge of this exchange (never sent unasked);
  // the challenge response itself is not delivered when it is answered.
  NSURLCredential credential;
  NSURLRequestCachePolicy cachePolicy = kUseProtocolCachePolicy;
  // The answer may be kept in the shared cache (when its headers allow).
  bool allowsResponseStorage = true;
  // Bytes asked of the socket per read (0: the transport's own 16 KB). A
  // caller taking megabyte bodies asks for more: every read is a system
  // call and an acknowledgement, and on a local peer the work that
  // acknowledgement sets off (the peer's next segments) is charged to the
  // reader, so small reads multiply both. At most kReceiveBufferAtMost.
  size_t receiveBufferBytes = 0;
};

inline constexpr size_t kReceiveBufferAtMost = size_t(1) << 20;

struct NSHTTPURLResponse {
  int32_t statusCode = 0;
  std::string url;          // the URL answered (the request's)
  std::string headerLines;  // "Name: value\r\n" for each response header
  int64_t expectedContentLength = -1;
  // The Location, resolved against `url` (as sent when it does not
  // resolve); empty without one.
  std::string redirectUrl;
};

class NSURLSessionDataDelegate {
 public:
  virtual ~NSURLSessionDataDelegate() = default;
  // False cancels the task (the delegate then hears kErrorCancelled).
  virtual bool didReceiveResponse(const NSHTTPURLResponse& response) = 0;
  // False cancels the task. May block; must return once the task is
  // cancelled.
  virtual bool didReceiveData(const uint8_t* bytes, size_t length) = 0;
  // The last call the delegate gets.
  virtual void didCompleteWithError(int error) = 0;
};

// What every task of the process shares: the certificate authorities that
// verify servers (a PEM bundle file; empty: the system store) and fixed
// addresses for host names ("host:port:address", so a test can give a
// second host name to 127.0.0.1). The chain and the host name are always
// verified: no setting accepts a certificate that does not verify.
struct NSURLSessionConfiguration {
  std::string caFile;
  std::vector<std::string> resolve;
};
void setSharedSessionConfiguration(NSURLSessionConfiguration configuration);
NSURLSessionConfiguration sharedSessionConfiguration();

// Whether a request's texts may be sent (see the header comment).
bool isSendableRequest(const NSURLRequest& request);
// Whether one caller header may be sent: a token name, a value without
// control bytes (tab allowed), not a framing header.
bool isSendableHeader(const std::string& name, const std::string& value);

class NSURLSessionDataTask final : public Object {
 public:
  // The delegate must outlive the task's thread: cancel and wait (or drop
  // the task, whose destructor does both) before freeing it.
  static Ref<NSURLSessionDataTask> dataTaskWithRequest(NSURLRequest request, NSURLSessionDataDelegate* delegate);
  ~NSURLSessionDataTask() override;

  void resume();
  // Any thread; a no-op once the task has ended.
  void cancel();
  // Waits until the delegate's last call has returned (not from the
  // delegate's own callbacks).
  void waitUntilFinished();
  bool cancelled() const { return cancelled_.load(); }
  // Request body bytes the transport has sent so far (any thread).
  int64_t countOfBytesSent() const { return bytesSent_.load(); }

 private:
  NSURLSessionDataTask(NSURLRequest request, NSURLSessionDataDelegate* delegate)
      : request_(std::move(request)), delegate_(delegate) {}
  // An exchange's libcurl handle and lists, freed when it goes.
  struct Handles {
    ~Handles();
    void* curl = nullptr;
    void* headers = nullptr;  // curl_slist
    void* resolve = nullptr;
    std::vector<int> closing;  // sockets libcurl let go, closed last
  };
  // The exchange up to its end, whose error it returns (the caller tells
  // the delegate).
  int run(Handles& handles);

  NSURLRequest request_;
  NSURLSessionDataDelegate* delegate_;
  std::atomic<bool> cancelled_{false};
  std::atomic<int64_t> bytesSent_{0};
  std::mutex threadLock_;
  std::condition_variable finishedSignal_;
  bool resumed_ = false;
  bool finished_ = false;  // its delegate's last call has returned
};

}  // namespace tq::standin::cfnetwork
