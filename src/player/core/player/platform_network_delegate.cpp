/*
 * Queues platform requests from any thread and decides them on the player's frame pass. A request
 * starts in `pending_`, moves to `waiting_` when `evaluate` hands it to a NetworkAccessCheck, and
 * leaves through `answer`, which settles it once. Policy files travel the other way: the policy
 * manager calls `fetchPolicyFile`, a URL session task collects the body, and `addResponse` queues
 * the result for `service` to pass back to the manager. One mutex guards the three lists and the
 * closed flag, and it is released before handles, checks or the manager are called, since these
 * can come back into the delegate.
 */
#include "player/core/player/platform_network_delegate.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "netbase/policy/network_access.h"
#include "netbase/policy/network_access_check.h"
#include "netbase/security/context_table.h"
#include "netbase/loader/header_block.h"
#include "netbase/url/parsed_url.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "standin/cfnetwork/url_session.h"
#include "standin/host/host_clock.h"

namespace tq {

namespace {

class DelegateAccessHost final : public NetworkAccessHost {
 public:
  // Without a context the target is returned as it stands; otherwise it is resolved against the
  // context's root URL. Null text becomes an empty string, since std::string cannot be built from
  // null.
  std::string resolve(const char* target, SecurityContext* context) override {
    if (!context) return target ? target : "";
    ParsedUrl resolved(target, &context->rootUrl(), true);
    return resolved.url.text() ? resolved.url.text() : "";
  }
};

// One policy-file GET over the URL session: the body up to a limit, the
// status, the content type; then the response goes to the delegate.
class PolicyFetchTask final : public standin::cfnetwork::NSURLSessionDataDelegate {
 public:
  // 1,048,576 bytes. A body of exactly this size is accepted, one byte more is not.
  static constexpr size_t kBodyLimit = size_t(1) << 20;
  PolicyFetchTask(std::string url, std::function<void(PlatformPolicyResponse)> deliver)
      : deliver_(std::move(deliver)), busy_(standin::host::hostClock().busy()) {
    response_.requestedUrl = url;
    response_.finalUrl = url;
    standin::cfnetwork::NSURLRequest request;
    request.url = std::move(url);
    request.timeoutInterval = 10;
    request.HTTPShouldHandleCookies = false;
    task_ = standin::cfnetwork::NSURLSessionDataTask::dataTaskWithRequest(std::move(request), this);
  }
  ~PolicyFetchTask() override {
    // The session task calls back into this object, so destruction must wait until the last
    // callback is over, cancelled or not.
    if (task_) {
      task_->cancel();
      task_->waitUntilFinished();
    }
  }
  void start() { task_->resume(); }
  bool finished() const { return finished_.load(); }

  bool didReceiveResponse(const standin::cfnetwork::NSHTTPURLResponse& r) override {
    response_.status = r.statusCode;
    HttpHeaderBlock block(r.headerLines.c_str(), HttpHeaderBlock::kRawLines);
    std::string type;
    if (block.findHeaderValue("Content-Type", type)) response_.contentType = type;
    return true;
  }
  bool didReceiveData(const uint8_t* bytes, size_t length) override {
    // Checked before appending, so the buffer never exceeds the limit: with 1,048,000 bytes held,
    // a chunk of 1,000 would make 1,049,000 and is turned away. Returning false leaves `tooBig_`
    // set, which makes completion report a failed load.
    if (response_.data.size() + length > kBodyLimit) {
      tooBig_ = true;
      return false;
    }
    response_.data.append(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  void didCompleteWithError(int error) override {
    // A partial body is dropped on failure, so the receiver never sees a truncated policy file.
    response_.loaded = error == 0 && !tooBig_;
    if (!response_.loaded) response_.data.clear();
    deliver_(std::move(response_));
    // The order matters: the response is delivered before the busy token is released, and
    // `finished_` is set last because `fetch` may destroy the task as soon as it reads true.
    busy_.release();
    finished_.store(true);
  }

 private:
  std::function<void(PlatformPolicyResponse)> deliver_;
  standin::host::BusyToken busy_;
  PlatformPolicyResponse response_;
  bool tooBig_ = false;
  std::atomic<bool> finished_{false};
  standin::Ref<standin::cfnetwork::NSURLSessionDataTask> task_;
};

class UrlSessionPolicyFetch final : public PlatformPolicyFetch {
 public:
  void fetch(const std::string& url, std::function<void(PlatformPolicyResponse)> deliver) override {
    std::lock_guard<std::mutex> l(lock_);
    // Finished tasks go as new ones start (their threads have ended).
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->finished(); }),
                 tasks_.end());
    // Tasks are held by pointer because each registers its own address as the session delegate,
    // which must not change when the vector grows.
    tasks_.push_back(std::make_unique<PolicyFetchTask>(url, std::move(deliver)));
    tasks_.back()->start();
  }

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<PolicyFetchTask>> tasks_;
};

}  // namespace

std::unique_ptr<PlatformPolicyFetch> makeUrlSessionPolicyFetch() { return std::make_unique<UrlSessionPolicyFetch>(); }

PlatformNetworkDelegate::PlatformNetworkDelegate(CorePlayer* player, std::unique_ptr<PlatformPolicyFetch> fetch)
    : player_(player), fetch_(std::move(fetch)) {
  // Without a player `checksOff_` stays false and nothing is registered, so `request` refuses.
  if (!player_) return;
  checksOff_ = player_->globals()->config().hlsSecurityRestrictionDisable;
  player_->frameHandlers().add(this);
  if (PolicyFileManager* m = player_->policyFiles()) m->setPlatformFetcher(this);
}

PlatformNetworkDelegate::~PlatformNetworkDelegate() {
  if (player_) {
    if (PolicyFileManager* m = player_->policyFiles()) m->setPlatformFetcher(nullptr);
    // Waits while another thread runs this delegate's pass.
    player_->frameHandlers().remove(this);
  }
  // The fetches end (their threads joined) before the lists they fill go.
  fetch_.reset();
}

void PlatformNetworkDelegate::setContent(SecurityContext* content) {
  if (!player_) return;
  // The root keeps the context alive for later passes. Null content drops it, and `evaluate` then
  // refuses.
  content_ = content ? std::make_unique<GCRoot<SecurityContext>>(player_->collector(), content) : nullptr;
}

void PlatformNetworkDelegate::request(const std::string& url, std::shared_ptr<PlatformRequestHandle> handle) {
  if (!handle) return;
  bool verdict = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (player_ && !closed_ && !checksOff_) {
      auto e = std::make_shared<Entry>();
      e->url = url;
      e->handle = std::move(handle);
      pending_.push_back(std::move(e));
      return;
    }
    // Reached when the request was not queued: true only with a live player, an open delegate and
    // the checks turned off. The handle is then answered on the caller's thread, after the lock is
    // released.
    verdict = player_ && !closed_ && checksOff_;
  }
  handle->decide(verdict);
}

void PlatformNetworkDelegate::forget(const PlatformRequestHandle* handle) {
  std::lock_guard<std::mutex> l(lock_);
  for (auto* list : {&pending_, &waiting_})
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const std::shared_ptr<Entry>& e) {
                                 if (e->handle.get() != handle) return false;
                                 e->done = true;
                                 return true;
                               }),
                list->end());
}

void PlatformNetworkDelegate::addResponse(PlatformPolicyResponse response) {
  std::lock_guard<std::mutex> l(lock_);
  if (closed_) return;
  responses_.push_back(std::move(response));
}

void PlatformNetworkDelegate::answer(const std::shared_ptr<Entry>& e, bool allowed) {
  {
    std::lock_guard<std::mutex> l(lock_);
    // The flag is tested and set under the lock, so when a policy result and a shutdown both reach
    // the same entry, only the first calls `decide`.
    if (e->done) return;  // forgotten, or answered already
    e->done = true;
    waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), e), waiting_.end());
  }
  e->handle->decide(allowed);
}

void PlatformNetworkDelegate::evaluate(const std::shared_ptr<Entry>& e) {
  SecurityContext* context = content_ ? content_->get() : nullptr;
  PolicyFileManager* policies = player_ ? player_->policyFiles() : nullptr;
  if (!context || player_->closing() || player_->closed()) return answer(e, false);
  const char* root = context->rootUrl().url.text();
  NetworkAccessCheck::Request access;
  access.requestingUrl = root ? root : "";
  access.targetUrl = e->url;
  access.platform = true;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (e->done) return;
    // Listed before the check starts, because the check may call `answer` before `evaluate`
    // returns; added afterwards, an answered entry would stay in the list.
    waiting_.push_back(e);
  }
  // The callback holds the entry weakly, so a check that outlives a forgotten or answered request
  // finds nothing and leaves `this` untouched.
  std::weak_ptr<Entry> weak = e;
  auto check = NetworkAccessCheck::make(player_->collector(), context, std::move(access),
                                        [this, weak](NetworkAccessCheck&, bool allowed) {
                                          if (std::shared_ptr<Entry> entry = weak.lock()) answer(entry, allowed);
                                        });
  DelegateAccessHost host;
  NetworkAccessCheck::evaluate(check, policies, host);
}

void PlatformNetworkDelegate::service() {
  std::vector<std::shared_ptr<Entry>> now;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Taking the whole list lets the checks run unlocked; requests arriving meanwhile wait for the
    // next pass. The batch is walked newest first: A, B, C are evaluated as C, B, A.
    now.swap(pending_);
  }
  for (auto it = now.rbegin(); it != now.rend(); ++it) {
    if ((*it)->done) continue;
    evaluate(*it);
  }
  // One policy response a pass, to the manager.
  std::optional<PlatformPolicyResponse> r;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Incomplete responses are passed over and stay queued; the earliest complete one is taken.
    auto first = std::find_if(responses_.begin(), responses_.end(), [](const auto& x) { return x.complete; });
    if (first != responses_.end()) {
      r = std::move(*first);
      responses_.erase(first);
    }
  }
  PolicyFileManager* policies = player_ ? player_->policyFiles() : nullptr;
  // A response marked undeliverable has already left the queue here, so it is discarded and not
  // retried.
  if (!r || !r->deliverable || !policies) return;
  // Redirect statuses count as loaded: 200 and 304 pass, 404 and the default 0 do not.
  const bool loaded = r->loaded && r->status >= 200 && r->status <= 399;
  const std::string headerText = r->contentType ? "Content-Type: " + *r->contentType + "\r\n\r\n" : std::string();
  HttpHeaderBlock headers(headerText.c_str(), HttpHeaderBlock::kRawLines);
  policies->onUrlPolicyResponse(r->requestedUrl, r->finalUrl, loaded, r->data.c_str(), r->data.size(),
                                r->contentType ? &headers : nullptr);
}

bool PlatformNetworkDelegate::onFrame() {
  bool work;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Sampled before `service` empties the lists, so a pass that had something to do reports true.
    // Entries in `waiting_` do not count.
    work = !pending_.empty() || !responses_.empty();
  }
  service();
  return work;
}

void PlatformNetworkDelegate::fetchPolicyFile(const std::string& url) {
  if (fetch_) {
    fetch_->fetch(url, [this](PlatformPolicyResponse r) { addResponse(std::move(r)); });
    return;
  }
  // With no fetcher, a response left at `loaded` false takes the usual queue, so the manager hears
  // of the failure from `service` and not from inside its own call.
  PlatformPolicyResponse failed;
  failed.requestedUrl = url;
  failed.finalUrl = url;
  addResponse(std::move(failed));
}

void PlatformNetworkDelegate::shutdown() {
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Closing first makes later requests refuse at once and late responses drop. The entries are
    // copied because `answer` takes the lock itself and erases from `waiting_`.
    closed_ = true;
    all.insert(all.end(), pending_.begin(), pending_.end());
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    responses_.clear();
  }
  for (const auto& e : all) answer(e, false);
  std::lock_guard<std::mutex> l(lock_);
  // `answer` removes entries from `waiting_` only, so the pending ones are cleared here.
  pending_.clear();
}

size_t PlatformNetworkDelegate::waitingCount() const {
  std::lock_guard<std::mutex> l(lock_);
  // Counts requests not yet evaluated as well as those awaiting a policy file.
  return waiting_.size() + pending_.size();
}

size_t PlatformNetworkDelegate::responseCount() const {
  std::lock_guard<std::mutex> l(lock_);
  return responses_.size();
}

}  // namespace tq
