// HttpClientStream: a small HTTP/1.1 client beside the URL loader path,
// for the transports that speak HTTP themselves (the RTMP tunnel's POSTs,
// local storage's uploads). It runs over the URL session stand-in (one
// data task per request), so the same verified TLS, resolve settings and
// bounded header lines apply.
//
// Two modes:
// - synchronous: `openPost` sends a POST with only its content type and
//   body; `read` then blocks for the response body, up to `silenceLimitMs`
//   (10 s) without a byte, after which the exchange is dropped and every
//   later `read` answers -1 at once;
// - asynchronous: `prepare`, `openRequest` (path, header text, body
//   length, method), `appendBody`, `start`; the owner polls `statusCode`,
//   `bytesWritten` and `responseText`. It sends the fixed headers (user
//   agent, "x-glint-version", "Accept-Types"), then the header text's
//   lines (its first line the content type); the transport adds
//   Content-Length (also 0) and closes the connection after the exchange.
//   A body too long to hold (a file upload) is given as a stream with
//   `setBodyStream` instead of `appendBody`: the transport reads it while
//   sending, so the body never lies in memory whole.
//
// An asynchronous exchange holds the host clock's busy token from `start`
// to its end, so a virtual-clock run sees its end at the same frame
// whatever the peer's real speed.
//
// An interim 100 (Continue) response is the transport's: the status is the
// final response's. Response header lines are kept as "Name: value\r\n",
// with "Location" apart. A redirect is not followed here: it is the
// answer, and its owner decides whether to ask its target. All calls come from the owner's thread; the data
// task's thread only fills the response under the lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "standin/cfnetwork/url_session.h"
#include "standin/host/host_clock.h"

namespace tq::ios {

class HttpClientStream final : private standin::cfnetwork::NSURLSessionDataDelegate {
 public:
  static constexpr uint32_t kEnd = 0xFFFFFFFFu;  // read's -1
  static constexpr int32_t kDefaultSilenceLimitMs = 10000;
  static constexpr size_t kSynchronousReceiveBuffer = 256 * 1024;

  HttpClientStream();
  ~HttpClientStream() override;
  HttpClientStream(const HttpClientStream&) = delete;
  HttpClientStream& operator=(const HttpClientStream&) = delete;

  // --- synchronous mode ---
  bool openPost(const std::string& host, const std::string& path, int32_t port, const uint8_t* body,
                size_t bodyLength, bool secure, const std::string& contentType);
  // Body bytes, at most `capacity`; kEnd at the end, on an error or after
  // the silence limit.
  uint32_t read(uint8_t* buffer, uint32_t capacity);
  // Any thread, while the stream lives: a blocked or later `read` answers
  // kEnd at once (a transport closing from another thread ends its reader
  // without waiting out the silence limit).
  void abort();
  // Waits (up to the silence limit) until the response has begun: its
  // status, or 0 when the exchange ended or was aborted without one.
  int32_t waitForResponse();
  // The exchange's error (a URL loading error code, 0 while none).
  int error() const;
  // The body buffer handed on: a transport that makes one stream per
  // exchange gives the next one the last one's room (emptied), so a run
  // of long bodies does not write fresh memory each time.
  std::string takeBuffer();
  void adoptBuffer(std::string buffer);

  // --- asynchronous mode ---
  int prepare(const std::string& host, int32_t port, bool secure);
  bool openRequest(const std::string& path, const std::string& headerText, uint64_t bodyLength,
                   const std::string& method);
  void appendBody(const uint8_t* bytes, size_t length);
  // The whole body, read on the data task's thread (the stream must be
  // usable there; the stream is let go at `close` or destruction).
  void setBodyStream(std::shared_ptr<standin::cfnetwork::NSInputStream> stream);
  // 0 started, 1 failed (the stream is closed).
  int start();
  // Body bytes sent so far (all of them once the server answered).
  uint64_t bytesWritten() const;
  // 0 until known, -1 after a stream error.
  int32_t statusCode() const;
  // The body received so far.
  std::string responseText() const;
  void setSendCookies(bool on) { sendCookies_ = on; }
  // The next request's user agent (an empty one keeps the default).
  void setUserAgent(const std::string& agent) {
    if (!agent.empty()) userAgent_ = agent;
  }
  // An asynchronous answer's body is kept up to this many bytes; a longer
  // one ends the exchange as a stream error (status -1).
  static constexpr size_t kAsynchronousBodyLimit = 16u << 20;
  // Whether the asynchronous exchange has ended (either way).
  bool finished() const;

  std::string responseHeaders() const;
  std::string location() const;
  // The Location resolved against the URL asked (as sent when it does not
  // resolve); empty without one.
  std::string redirectUrl() const;
  void close();

  // Tests: a shorter silence limit.
  void setSilenceLimitMs(int32_t ms) { silenceLimitMs_ = ms; }
  const std::string& userAgent() const { return userAgent_; }

 private:
  bool didReceiveResponse(const standin::cfnetwork::NSHTTPURLResponse& response) override;
  bool didReceiveData(const uint8_t* bytes, size_t length) override;
  void didCompleteWithError(int error) override;
  std::string urlFor(const std::string& host, int32_t port, const std::string& path, bool secure) const;
  void begin(standin::cfnetwork::NSURLRequest request, bool synchronous);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  standin::Ref<standin::cfnetwork::NSURLSessionDataTask> task_;
  std::string userAgent_;
  std::string responseHeaders_;
  std::string location_;
  std::string redirectUrl_;
  std::string received_;  // body bytes not yet read (sync) or all of them (async)
  size_t readAt_ = 0;
  int32_t status_ = 0;
  bool ended_ = false;
  int error_ = 0;
  bool openPending_ = false;
  bool readable_ = false;  // the synchronous exchange may still be read
  bool aborted_ = false;   // under lock_
  standin::host::BusyToken busy_;  // under lock_: an asynchronous exchange runs
  bool synchronous_ = false;  // under lock_: the exchange is openPost's
  // The most a synchronous body's announced length reserves.
  static constexpr size_t kReservedAtMost = 16u << 20;
  // Asynchronous request being built.
  std::string host_;
  int32_t port_ = 0;
  bool secure_ = false;
  standin::cfnetwork::NSURLRequest pending_;
  bool requestOpen_ = false;
  uint64_t bodyLength_ = 0;
  uint64_t sent_ = 0;
  bool sendCookies_ = false;
  int32_t silenceLimitMs_ = kDefaultSilenceLimitMs;
};

}  // namespace tq::ios
