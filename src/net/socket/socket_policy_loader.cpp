#include "net/socket/socket_policy_loader.h"

#include <poll.h>

#include <algorithm>
#include <atomic>

#include "net/policy/socket_policy_exchange.h"
#include "platform/net/sockets.h"
#include "platform/threads/safe_thread.h"
#include "platform/time/clock.h"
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
  bool loaded = false;  // written by the thread before `done`
  // Taken on the main thread when the load starts (so no frame passes
  // while the thread is still starting), let go by the thread.
  standin::host::BusyToken busy;

  static void body(void* holder);
  void run();
};

void PlayerSocketPolicyFetcher::Job::body(void* p) {
  std::unique_ptr<std::shared_ptr<Job>> holder(static_cast<std::shared_ptr<Job>*>(p));
  Job& j = **holder;
  // The clock stands still until the answer is in (or the limit passed).
  j.run();
  j.socket.close();
  j.busy.release();
  j.done.store(true);
}

void PlayerSocketPolicyFetcher::Job::run() {
  using State = SocketPolicyExchange::State;
  exchange.start(getTimerMilliseconds());
  if (!socket.connectToHost(host, port, false) || socket.aborted()) return;
  size_t length = 0;
  const char* request = SocketPolicyExchange::request(&length);
  while (length > 0) {
    const long n = socket.send(request, length);
    if (n <= 0) return;
    request += n;
    length -= size_t(n);
  }
  uint8_t buffer[4096];
  for (;;) {
    if (socket.aborted() || exchange.tick(getTimerMilliseconds()) != State::kWaiting) return;
    pollfd p{socket.descriptor(), POLLIN, 0};
    // Short slices: an abort or the limit is noticed soon.
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0) return;
    if (ready == 0) continue;
    const long n = socket.receive(buffer, sizeof buffer);
    const State s = n > 0 ? exchange.onData(buffer, size_t(n)) : n == -1 ? exchange.onClosed() : exchange.onError();
    if (s == State::kDone) {
      loaded = true;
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
    if (manager_) manager_->onSocketPolicyResponse(j.url, j.loaded ? text.data() : nullptr, text.size());
  }
}

}  // namespace tq
