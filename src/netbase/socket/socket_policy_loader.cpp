#include "netbase/socket/socket_policy_loader.h"

#include <poll.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "netbase/policy/socket_policy_exchange.h"
#include "netbase/socket/tls_session.h"
#include "platform/net/sockets.h"
#include "platform/threads/safe_thread.h"
#include "platform/time/clock.h"
#include "platform/text/glint_string.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/host/host_clock.h"

namespace tq {

struct PlayerSocketPolicyFetcher::Job {
  explicit Job(int32_t limitMs) : exchange(limitMs) {}
  std::string url;
  std::string host;
  int32_t port = 0;
  PlatformStreamSocket socket;
  SocketPolicyExchange exchange;
  std::atomic<bool> done{false};
  bool loaded = false;     // written by the thread before `done`
  bool connected = false;  // likewise
  SocketAddress peer;      // likewise: where the connect got through
  bool secure = false;     // a "tlssocket://" file: over TLS
  // Taken on the main thread when the load starts (so no frame passes
  // while the thread is still starting), let go by the thread.
  standin::host::BusyToken busy;

  static void body(void* holder);
  void run();
};

void PlayerSocketPolicyFetcher::Job::body(void* p) {
  std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(p));
  Job& j = **holder;
  // The clock stands still until the answer is in (or the limit passed),
  // and is let go only once the answer shows: let go first, frames could
  // pass before the player's poll saw the load done.
  j.run();
  j.socket.close();
  // Nothing of TLS may stay with this thread once the load shows done: the
  // player may exit, and the library's clean-up with it, before the thread
  // has ended.
  if (j.secure) TlsSession::releaseThreadState();
  j.done.store(true);
  j.busy.release();
}

void PlayerSocketPolicyFetcher::Job::run() {
  using State = SocketPolicyExchange::State;
  exchange.start(getTimerMilliseconds());
  if (!socket.connectToHost(host, port, false) || socket.aborted()) return;
  connected = true;
  peer = socket.remoteAddress();
  // A file asked for over TLS comes only from a server whose chain and
  // name verify: nobody is here to accept an unknown signer.
  std::unique_ptr<TlsSession> tls;
  if (secure) {
    if (!socket.setNonBlocking()) return;
    TlsSettings settings;
    settings.caFile = standin::cfnetwork::sharedSessionConfiguration().caFile;
    tls = std::make_unique<TlsSession>(std::move(settings));
    if (!tls->run(socket, GlintString(host.c_str())) || tls->outcome() != kTlsOk) return;
  }
  auto wait = [&](short events) {
    pollfd p{socket.descriptor(), events, 0};
    // Short slices: an abort or the limit is noticed soon.
    return ::poll(&p, 1, 100);
  };
  size_t length = 0;
  const char* request = SocketPolicyExchange::request(&length);
  while (length > 0) {
    if (socket.aborted() || exchange.tick(getTimerMilliseconds()) != State::kWaiting) return;
    const long n = tls ? tls->write(request, length) : socket.send(request, length);
    if (n < 0 || (n == 0 && !tls)) return;
    if (n == 0) {
      if (wait(POLLOUT) < 0) return;
      continue;
    }
    request += n;
    length -= size_t(n);
  }
  uint8_t buffer[4096];
  for (;;) {
    if (socket.aborted() || exchange.tick(getTimerMilliseconds()) != State::kWaiting) return;
    if (!tls || !tls->pending()) {
      const int ready = wait(POLLIN);
      if (ready < 0) return;
      if (ready == 0) continue;
    }
    State s;
    if (tls) {
      const long n = tls->read(buffer, sizeof buffer);
      if (n == PlatformTcpConnection::kWouldBlock) continue;
      s = n > 0 ? exchange.onData(buffer, size_t(n)) : n == 0 ? exchange.onClosed() : exchange.onError();
    } else {
      const long n = socket.receive(buffer, sizeof buffer);
      s = n > 0 ? exchange.onData(buffer, size_t(n)) : n == -1 ? exchange.onClosed() : exchange.onError();
    }
    if (s == State::kDone) {
      loaded = true;
      if (tls) tls->shutdown();
      return;
    }
    if (s != State::kWaiting) return;
  }
}

// The thread is kept on this side: it is destroyed (and waited for) on the
// main thread, never by its own body.
struct PlayerSocketPolicyFetcher::Running {
  std::shared_ptr<Job> job = nullptr;
  TSafeThread thread{113};
};

PlayerSocketPolicyFetcher::PlayerSocketPolicyFetcher(PolicyFileManager* manager, int32_t limitMs)
    : manager_(manager), limitMs_(limitMs) {}

PlayerSocketPolicyFetcher::~PlayerSocketPolicyFetcher() {
  for (auto& r : jobs_) {
    r->job->socket.setAbort(true);
    if (!r->job->done.load()) r->job->socket.shutdownBoth();
  }
}

void PlayerSocketPolicyFetcher::fetchSocketPolicy(const std::string& url, const std::string& host, int32_t port) {
  auto r = std::make_unique<Running>();
  r->job = std::make_shared<Job>(limitMs_);
  Job& job = *r->job;
  job.url = url;
  job.host = host;
  job.port = port;
  job.secure = strncasecmp(url.c_str(), "tlssocket://", 12) == 0;
  job.busy = standin::host::hostClock().busy();
  auto* holder = new std::shared_ptr<Job>(r->job);
  if (!r->thread.start(&Job::body, holder, kThreadPriorityNormal, "tq policy", nullptr)) {
    delete holder;
    job.busy.release();
    job.done.store(true);
  }
  jobs_.push_back(std::move(r));
}

void PlayerSocketPolicyFetcher::poll() {
  // Finished loads leave the list before the manager hears of them: its
  // answer may start new loads.
  std::vector<std::unique_ptr<Running>> finished;
  for (size_t i = 0; i < jobs_.size();) {
    if (jobs_[i]->job->done.load()) {
      finished.push_back(std::move(jobs_[i]));
      jobs_.erase(jobs_.begin() + std::ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  for (auto& r : finished) {
    const Job& j = *r->job;
    const std::string& text = j.exchange.text();
    const int32_t failure = j.loaded                                                     ? 0
                            : j.exchange.state() == SocketPolicyExchange::State::kTimedOut
                                ? PolicyFileManager::kSocketLoadTimedOut
                                : j.exchange.failureReason();
    if (manager_)
      manager_->onSocketPolicyResponse(j.url, j.loaded ? text.data() : nullptr, text.size(), j.connected, failure,
                                       &j.peer);
  }
}

}  // namespace tq
