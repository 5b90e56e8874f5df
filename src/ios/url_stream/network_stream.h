#pragma once
// NetworkLoadStream: the platform stream of network loads (http, https).
// One HTTP exchange at a time runs on a URL session data task's thread;
// every event is posted to the player's message queue and reaches the
// loader on the player's thread, in the network order: opened first, then
// the response (expected length and status), its header lines and the
// final URL (the loader checks it), the body in blocks, and completion.
//
// Redirects are followed here, one exchange each (at most 20), so each
// target is checked before anything is sent to it: only http and https
// targets that pass the loader's URL checks are followed; the method rule
// of the request applies (POST becomes GET except on 307; other methods
// are not followed). A request with custom headers from content that is
// neither application nor trusted is not followed automatically: the
// loader's redirectWithCheck decides and restarts the stream. Without
// `followRedirects` the redirect response is the final response.
//
// Responses: the loader hears onResponse for statuses below 400 (and for
// error statuses when error bodies are wanted or the movie version is above
// 9); body bytes are delivered for success statuses under the same
// exception; the load completes for those and fails otherwise.
//
// Bounded memory and waits: at most `maxQueuedBytes` of body wait in the
// message queue (the transfer thread holds the connection until the player
// has taken them); silence of the peer ends the load after the idle
// time-out (3600 s for movie versions 6 and 7, else the request's idle
// time-out, 60 s when none was given).
//
// A synchronous request (the request's synchronous flag) runs inside
// start: the player's thread waits there for the exchange, running only
// this stream's own events as they come (the player's queue waits), until
// the exchange and any redirect it follows have ended; the idle time-out
// bounds the wait.
//
// Request headers: the request header text's content type (with a body),
// its further lines except the names scripts may not set and lines with
// control bytes, a content type for bodies without header text, the user
// agent, the Referer rule and the version header.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "gc/collector/gc_bases.h"
#include "netbase/loader/url_loader.h"
#include "platform/threads/async_message_target.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/host/host_clock.h"

namespace tq {

class NetworkLoadStream final : public AsyncMessageTarget, public LoadStream {
 public:
  struct Options {
    // The requesting context's URL (sent as Referer when the rule allows);
    // empty without a requesting context.
    std::string contextUrl;
    // The context's policy lets a Referer the script named through.
    bool mayForwardReferer = false;
    // The requester is application or trusted content (its custom headers
    // do not stop automatic redirects).
    bool trustedRequester = false;
    bool wantErrorBodies = false;
    size_t maxQueuedBytes = size_t(1) << 20;
    int maxRedirects = 20;
  };
  static constexpr const char* kDefaultUserAgent =
      "Mozilla/5.0 (iOS; U; en) AppleWebKit/533.19.4 (KHTML, like Gecko) KelvoZOA/51.1";

  NetworkLoadStream(MessageTargetOwner* owner, Collector* collector, Options options);
  NetworkLoadStream(MessageTargetOwner* owner, Collector* collector) : NetworkLoadStream(owner, collector, Options()) {}
  ~NetworkLoadStream() override;

  bool start(UrlLoader& loader) override;
  bool restart(UrlLoader& loader) override;
  void stop() override;
  // However the stream is closed (its load stopping it, its player closing
  // its targets), the exchange is cancelled: its events are dropped now.
  void onClose() override { cancelTask(); }
  void stopWork() override { cancelTask(); }
  // Waits (up to `remainingMs`) until the transfer thread has made its last
  // touch of the stream (the stream is finished).
  void waitForWork(int32_t remainingMs, int32_t totalMs) override;
  TargetStream* stream() const override { return const_cast<LoaderStreamAdapter*>(&adapter_); }

  // The exchange the stream sends for a request at `url`.
  static standin::cfnetwork::NSURLRequest buildRequest(const UrlRequest& request, const char* url,
                                                       int32_t movieVersion, const Options& options);
  size_t peakQueuedBytes() const { return flow_->peak.load(); }
  // What a stream handle reaches the stream through; cleared when the
  // stream goes (the player's target list owns it).
  struct Link {
    NetworkLoadStream* stream = nullptr;
  };
  std::shared_ptr<Link> link() const { return link_; }
  int exchanges() const { return exchanges_; }

 private:
  struct Flow {
    std::mutex lock;
    std::condition_variable cv;
    size_t queued = 0;
    std::atomic<size_t> peak{0};
    std::atomic<bool> cancelled{false};
    // Holds the host clock still from the request to the exchange's last
    // posted event, as a local file's reading thread does, so a run on the
    // virtual clock sees the response before its frames run out. Let go
    // while the transfer waits for the player (`waiting`) and taken back
    // by the player as it takes queued bytes; released at the end of every
    // exchange and when the stream goes. Guarded by `lock`.
    standin::host::BusyToken busy;
    bool waiting = false;
    size_t waitingFor = 0;  // the waiting block's length
    size_t limit = 0;       // and the queue's bound it waits under
  };
  template <typename Fn>
  struct Event;
  struct TaskDelegate;

  bool launch(UrlLoader& loader, const std::string& url);
  void cancelTask();
  template <typename Fn>
  void post(uint32_t generation, Fn fn);
  // To the player's queue, or to the synchronous request's own queue.
  void send(NetworkASyncMessageImpl* message);
  // The player's thread: runs the synchronous request's events until its
  // exchanges have ended.
  void runSynchronously();
  // A task thread ended (the last one when running_ reached 0).
  void exchangeEnded();

  // The player's thread.
  void onResponse(UrlLoader& l, const standin::cfnetwork::NSHTTPURLResponse& r);
  void onRedirect(UrlLoader& l, int32_t status, const std::string& url);
  void onComplete(UrlLoader& l, int error);

  Options options_;
  std::shared_ptr<Link> link_;
  LoaderStreamAdapter adapter_;
  std::shared_ptr<Flow> flow_;
  // The task goes before its delegate: dropping the task joins its thread.
  std::unique_ptr<TaskDelegate> delegate_;
  standin::Ref<standin::cfnetwork::NSURLSessionDataTask> task_;
  std::atomic<int> running_{0};
  // The synchronous request's events, taken by the player's thread inside
  // start (guarded by syncLock_; synchronous_ is set and cleared there).
  std::mutex syncLock_;
  std::condition_variable syncSignal_;
  std::deque<NetworkASyncMessageImpl*> syncQueue_;
  bool synchronous_ = false;
  // Events of an exchange that was replaced (a followed redirect) are
  // dropped by their generation.
  uint32_t generation_ = 0;
  bool checkedRedirects_ = false;
  int32_t movieVersion_ = 0;
  int32_t status_ = 0;
  int redirects_ = 0;
  int exchanges_ = 0;
};

}  // namespace tq
