// The HTTP tunnel of an RTMP connection: every block of outgoing bytes is
// one POST in a session the server opened ("/send/ID/N"), every answer
// body carries incoming bytes behind one byte that hints how long the
// client may wait before it polls ("/idle/ID/N"), and "/close/ID/N" ends
// the session. The POSTs go through HttpClientStream's synchronous mode,
// so HTTPS (the secure tunnel) is its verified TLS.
//
// Threads: `open` runs on the connect thread, `request` and `idle` on the
// send thread, `read` on the receive thread, `setClosing` on any thread.
// Every pause is a 20 ms wait on the tunnel's own condition, measured on
// the connection's millisecond clock, that `setClosing` cuts short: a
// closing connection leaves its tunnel within one step. Nothing is
// cancelled from outside but the HTTP streams, which are aborted (their
// blocked reads return) under the replies' lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tq::ios {
class HttpClientStream;
}

namespace tq::rtmp {

// What the tunnel tells its connection.
class RtmptTunnelOwner {
 public:
  virtual ~RtmptTunnelOwner() = default;
  // Receive thread: the server has been quiet for its hinted delay; the
  // send loop should poll ("/idle").
  virtual void tunnelPollDue() = 0;
};

class RtmptTunnel {
 public:
  static constexpr size_t kMaxSessionId = 31;
  static constexpr int kIdentLimit = 40;
  static constexpr uint32_t kStepMs = 20;
  static constexpr size_t kSpareAtMost = 16u << 20;  // the most room spare_ keeps

  explicit RtmptTunnel(RtmptTunnelOwner* owner = nullptr);
  ~RtmptTunnel();
  RtmptTunnel(const RtmptTunnel&) = delete;
  RtmptTunnel& operator=(const RtmptTunnel&) = delete;

  // Opens a session with the server (the ident exchange first over plain
  // HTTP). False: no session (see `failure`).
  bool open(const std::string& host, int32_t port, bool secure);
  // One POST of the session: count, or -1 (no session, closing, refused).
  int32_t request(const char* command, const uint8_t* bytes, int32_t count);
  // Reply bytes in order: > 0 read, -1 at the end of the session (closing,
  // an even or missing hint byte, no session).
  int32_t read(uint8_t* buffer, int32_t count);
  // Send thread: polls with "/idle" when the receive side asked for it
  // and no reply is waiting. 0 when nothing was needed, else request's
  // result.
  int32_t idle();
  // Ends the session: the waiting replies go and "/close" is posted (its
  // answer waited for at most closeWaitMs). Connect or send thread.
  void close(uint32_t closeWaitMs = 500);
  // Any thread: reads, pauses and the opening give up; the HTTP streams
  // in flight are aborted.
  void setClosing();
  void setContentType(const std::string& type) { contentType_ = type; }
  // Tests: a shorter silence limit of every POST's answer.
  void setSilenceLimitMs(int32_t ms) { silenceLimitMs_ = ms; }

  // Why the last open failed: 0 nothing special, else the URL loading
  // error of the exchange (a certificate that did not verify: -1202).
  int failure() const { return failure_; }
  bool hasSession() const;
  std::string sessionId() const;
  std::string host() const;
  uint64_t sequence() const;
  int32_t maxPipelined() const;
  uint32_t pollDelay() const { return pollDelay_.load(); }
  size_t waitingReplies() const;

 private:
  struct Reply {
    std::unique_ptr<ios::HttpClientStream> stream;
    bool firstBytePending = true;
  };
  bool pause(uint32_t ms);  // false: closing
  bool closing() const { return closing_.load(); }
  std::unique_ptr<ios::HttpClientStream> post(const std::string& host, const std::string& path, const uint8_t* body,
                                              size_t length);
  bool openSession(const std::string& host, std::string* id, std::string* headers);
  void releaseReplies();

  RtmptTunnelOwner* owner_;
  std::atomic<bool> closing_{false};
  std::mutex waitLock_;  // the pauses' condition
  std::condition_variable woken_;

  mutable std::mutex requestLock_;  // one request at a time; guards the session fields below
  std::string host_;
  int32_t port_ = 0;
  bool secure_ = false;
  std::string sessionId_;
  uint64_t sequence_ = 0;
  std::string contentType_;
  int32_t silenceLimitMs_ = 10000;
  int failure_ = 0;

  mutable std::mutex repliesLock_;  // guards replies_, current_, opening_, maxPipelined_, spare_
  std::deque<std::unique_ptr<Reply>> replies_;
  Reply* current_ = nullptr;  // owned by the receive thread's read
  ios::HttpClientStream* opening_ = nullptr;  // the exchange of open or request in flight
  int32_t maxPipelined_ = 1;
  // The body buffer of the last reply read, handed to the next POST's
  // stream: replies of megabytes, each read only once it has all arrived
  // (the reader's waits are 20 ms steps), then reuse one buffer's pages
  // instead of faulting in fresh ones each time. Kept up to 16 MB.
  std::string spare_;

  std::atomic<uint32_t> pollDelay_{0};
  std::atomic<uint32_t> lastReplyTime_{0};
  std::atomic<bool> pollDue_{false};
};

}  // namespace tq::rtmp
