#include "platform/threads/async_message_target.h"

#include <chrono>
#include <vector>

#include "platform/time/clock.h"

namespace tq {

int32_t MessageTargetOwner::clockMilliseconds() const {
  return getTimerMilliseconds();
}

void MessageTargetOwner::enqueueMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) {
  for (NetworkASyncMessageImpl* m = first; m;) {
    NetworkASyncMessageImpl* next = m == last ? nullptr : m->nextMessage;
    enqueueMessage(m);
    m = next;
  }
}

// ---------------------------------------------------------------- targets

AsyncMessageTarget::AsyncMessageTarget(MessageTargetOwner* owner)
    : owner_(owner), owned_(owner != nullptr), list_(&owner->asyncTargetList()) {
  MutexLocker lock(list_->lock_);
  id_ = ++list_->counter_;
  next_ = list_->head_;
  list_->head_ = this;
}

AsyncMessageTarget::~AsyncMessageTarget() {
  // A target deleted by its owner rather than by a sweep leaves the list too.
  if (list_) list_->unlink(this);
}

void AsyncMessageTarget::close() {
  closed_.store(true);
  onClose();
}

void AsyncMessageTarget::postMessage(NetworkASyncMessageImpl* message, MessageTargetOwner* player) {
  if (!message) return;
  MessageTargetOwner* to = player ? player : owner();
  if (closed() || !to) {
    message->discard();
    return;
  }
  message->nextMessage = nullptr;
  message->targetId = int64_t(id_);
  to->enqueueMessage(message);
}

void AsyncMessageTarget::postMessages(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) {
  if (!first) return;
  last->nextMessage = nullptr;
  MessageTargetOwner* to = owner();
  if (closed() || !to) {
    for (NetworkASyncMessageImpl* m = first; m;) {
      NetworkASyncMessageImpl* next = m->nextMessage;
      m->discard();
      m = next;
    }
    return;
  }
  for (NetworkASyncMessageImpl* m = first; m; m = m->nextMessage) m->targetId = int64_t(id_);
  to->enqueueMessages(first, last);
}

// -------------------------------------------------------------------- list

AsyncMessageTargetList::~AsyncMessageTargetList() {
  sweep(nullptr);
  // Targets still working keep living; they must not reach back to the list.
  MutexLocker lock(lock_);
  for (AsyncMessageTarget* t = head_; t; t = t->next_) t->list_ = nullptr;
  head_ = nullptr;
}

void AsyncMessageTargetList::unlink(AsyncMessageTarget* target) {
  MutexLocker lock(lock_);
  for (AsyncMessageTarget** link = &head_; *link; link = &(*link)->next_) {
    if (*link == target) {
      *link = target->next_;
      target->next_ = nullptr;
      target->list_ = nullptr;
      removals_.fetch_add(1, std::memory_order_acq_rel);
      return;
    }
  }
}

AsyncMessageTarget* AsyncMessageTargetList::find(uint64_t id) {
  MutexLocker lock(lock_);
  for (AsyncMessageTarget* t = head_; t; t = t->next_) {
    if (t->id_ == id) return t->closed() ? nullptr : t;
  }
  return nullptr;
}

AsyncMessageTarget* AsyncMessageTargetList::findClosed(uint64_t id) {
  MutexLocker lock(lock_);
  for (AsyncMessageTarget* t = head_; t; t = t->next_) {
    if (t->id_ == id && t->closed()) return t;
  }
  return nullptr;
}

size_t AsyncMessageTargetList::size() {
  MutexLocker lock(lock_);
  size_t n = 0;
  for (AsyncMessageTarget* t = head_; t; t = t->next_) ++n;
  return n;
}

void AsyncMessageTargetList::sweep(MessageTargetOwner* player) {
  MutexLocker lock(lock_);
  AsyncMessageTarget** link = &head_;
  while (AsyncMessageTarget* t = *link) {
    MessageTargetOwner* owner = t->owner();
    if (t->releasable() && (!owner || !t->owned_ || !player || owner == player)) {
      *link = t->next_;
      t->next_ = nullptr;
      t->list_ = nullptr;
      removals_.fetch_add(1, std::memory_order_acq_rel);
      delete t;
      continue;
    }
    if (owner && owner->isStopping()) {
      if (TargetStream* s = t->stream()) s->stop(false);
    }
    link = &t->next_;
  }
}

void AsyncMessageTargetList::closeAll() {
  MutexLocker lock(lock_);
  for (AsyncMessageTarget* t = head_; t; t = t->next_) t->close();
}

void AsyncMessageTargetList::detachFromMovie(const void* movie, bool matchTag) {
  std::vector<AsyncMessageTarget*> found;
  {
    MutexLocker lock(lock_);
    for (AsyncMessageTarget* t = head_; t; t = t->next_) {
      TargetStream* s = t->stream();
      StreamConsumer* c = s ? s->consumer() : nullptr;
      if ((c && c->movie() == movie) || (matchTag && t->movie() == movie)) found.push_back(t);
    }
  }
  // Stopping a consumer or detaching a companion may reach back into the
  // list, so it happens outside the lock.
  for (AsyncMessageTarget* t : found) {
    TargetStream* s = t->stream();
    if (StreamConsumer* c = s ? s->consumer() : nullptr) {
      c->stop();
    } else if (!s) {
      if (TargetCompanion* companion = t->companion()) companion->detachFromMovie(false, false);
    }
  }
}

void AsyncMessageTargetList::stopStreamsOfPlayer(MessageTargetOwner* player) {
  MutexLocker lock(lock_);
  for (AsyncMessageTarget* t = head_; t; t = t->next_) {
    if (t->owner() != player) continue;
    TargetStream* s = t->stream();
    StreamConsumer* c = s ? s->consumer() : nullptr;
    if (c && !c->keptAlive()) c->stop();
  }
}

void AsyncMessageTargetList::awaitClosedTargets(MessageTargetOwner* player, int32_t waitMs) {
  std::vector<AsyncMessageTarget*> working;
  forEachOf(player, [&](AsyncMessageTarget* t) {
    if (t->closed() && !t->finished()) working.push_back(t);
    return true;
  });
  // Nothing to wait for still ends in a sweep: a target whose work ended
  // after the caller's last sweep would stay in the list for good.
  if (working.empty()) {
    sweep(player);
    return;
  }
  // Only this (main) thread deletes targets, so they live through the wait,
  // which runs outside the lock. Real time bounds it: the player's clock may
  // be a virtual one that stands still while the player waits.
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  for (AsyncMessageTarget* t : working) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (!t->finished()) t->waitForWork(int32_t(left.count()), waitMs);
  }
  sweep(player);
}

namespace {

void stopAndClose(AsyncMessageTarget* t) {
  if (TargetStream* s = t->stream()) {
    if (StreamConsumer* c = s->consumer()) c->stop();
  }
  t->close();
}

}  // namespace

void shutdownAsyncMessageTargets(AsyncMessageTargetList& list, MessageTargetOwner* player) {
  // Only this (main) thread removes targets, so the player's targets can be
  // worked on outside the lock; their operations may take other locks that
  // worker threads hold while posting.
  std::vector<AsyncMessageTarget*> mine;
  list.forEachOf(player, [&](AsyncMessageTarget* t) {
    mine.push_back(t);
    return true;
  });
  bool allFinished = true;
  std::vector<bool> stopped(mine.size(), false);
  auto stopRunning = [&] {
    for (size_t i = 0; i < mine.size(); ++i) {
      if (!stopped[i] && !mine[i]->finished()) {
        allFinished = false;
        stopped[i] = true;
        mine[i]->stopWork();
      }
    }
  };
  stopRunning();
  player->deliverQueuedMessages();
  // What was delivered may have started work again (a redirect followed
  // begins the stream's next exchange): such a target is stopped and waited
  // for too, or it would be closed busy and never released.
  stopRunning();
  if (allFinished) {
    for (AsyncMessageTarget* t : mine) {
      if (!t->closed()) stopAndClose(t);
    }
  } else {
    constexpr int32_t kTotalMs = 60000;
    const int32_t start = player->clockMilliseconds();
    // The player's clock wraps at 2^31: elapsed time is taken modulo 2^31,
    // or a shutdown begun just before the wrap would wait for weeks.
    auto elapsed = [&] {
      return int32_t((uint32_t(player->clockMilliseconds()) - uint32_t(start)) & 0x7FFFFFFFu);
    };
    for (;;) {
      bool waited = false;
      const int32_t remaining = kTotalMs - elapsed();
      for (AsyncMessageTarget* t : mine) {
        if (!t->closed()) {
          stopAndClose(t);
          t->owner_.store(nullptr);
        }
        if (!t->finished()) {
          t->waitForWork(remaining, kTotalMs);
          waited = true;
        }
      }
      if (!waited) break;
      sleepMilliseconds(20);
      if (elapsed() >= kTotalMs) break;
    }
  }
  list.sweep(player);
}

// ------------------------------------------------------------------- queue

AsyncMessageQueue::~AsyncMessageQueue() {
  while (NetworkASyncMessageImpl* m = head_) {
    head_ = m->nextMessage;
    m->discard();
  }
}

bool AsyncMessageQueue::push(NetworkASyncMessageImpl* message) {
  std::lock_guard<std::mutex> lock(mutex_);
  message->nextMessage = nullptr;
  const bool wasEmpty = head_ == nullptr;
  if (tail_)
    tail_->nextMessage = message;
  else
    head_ = message;
  tail_ = message;
  return wasEmpty;
}

bool AsyncMessageQueue::push(NetworkASyncMessageImpl* first, NetworkASyncMessageImpl* last) {
  std::lock_guard<std::mutex> lock(mutex_);
  last->nextMessage = nullptr;
  const bool wasEmpty = head_ == nullptr;
  if (tail_)
    tail_->nextMessage = first;
  else
    head_ = first;
  tail_ = last;
  return wasEmpty;
}

bool AsyncMessageQueue::empty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return head_ == nullptr;
}

void AsyncMessageQueue::deliver(AsyncMessageTargetList& list) {
  NetworkASyncMessageImpl* m;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    m = head_;
    head_ = tail_ = nullptr;
  }
  // A run that unwinds (an abort ends the player's code) frees its own
  // message and gives the rest back to the queue, which frees what is
  // left in it at the latest when it goes.
  struct Delivery {
    AsyncMessageQueue* q;
    NetworkASyncMessageImpl* current = nullptr;
    NetworkASyncMessageImpl* rest = nullptr;
    ~Delivery() {
      if (current) current->discard();
      if (rest) q->giveBack(rest);
    }
  } d{this};
  d.rest = m;
  while (d.rest) {
    d.current = d.rest;
    d.rest = d.current->nextMessage;
    d.current->nextMessage = nullptr;
    if (AsyncMessageTarget* t = list.find(uint64_t(d.current->targetId))) d.current->run(t);
    NetworkASyncMessageImpl* done = d.current;
    d.current = nullptr;
    done->discard();
  }
}

void AsyncMessageQueue::giveBack(NetworkASyncMessageImpl* chain) {
  NetworkASyncMessageImpl* last = chain;
  while (last->nextMessage) last = last->nextMessage;
  std::lock_guard<std::mutex> lock(mutex_);
  last->nextMessage = head_;
  if (!head_) tail_ = last;
  head_ = chain;
}

AsyncMessageQueue::PassEnd AsyncMessageQueue::servicePass(AsyncMessageTargetList& list,
                                                          MessageTargetOwner* owner,
                                                          int32_t budgetMs, MessagePassHost& host) {
  if (servicing_) return PassEnd::kNested;  // a pass further up the stack runs
  servicing_ = true;
  // The queued chain is taken under one lock; messages posted while it runs
  // queue behind it. What the pass leaves goes back in front of them.
  NetworkASyncMessageImpl* taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken = head_;
    head_ = tail_ = nullptr;
  }
  // Whatever the pass leaves, also when a run unwinds (an abort), goes
  // back to the queue, and the pass ends.
  // The message being run is freed then too: the run that unwound was its
  // only run.
  struct PassEnder {
    AsyncMessageQueue* q;
    NetworkASyncMessageImpl*& taken;
    NetworkASyncMessageImpl* running = nullptr;
    ~PassEnder() {
      if (running) running->discard();
      giveBack();
      q->servicing_ = false;
    }
    void giveBack() {
      if (!taken) return;
      q->giveBack(taken);
      taken = nullptr;
    }
  } ender{this, taken};
  // The last target found, valid while no target has left the list.
  uint64_t cachedId = 0;
  AsyncMessageTarget* cached = nullptr;
  uint64_t cachedRemovals = 0;
  const int32_t start = host.passClock();
  int32_t elapsed = 0;
  for (;;) {
    if (!taken) {
      // Messages posted by the run so far are served in the same pass.
      std::lock_guard<std::mutex> lock(mutex_);
      taken = head_;
      head_ = tail_ = nullptr;
    }
    if (!taken || elapsed > budgetMs) {
      if (!taken) return PassEnd::kEmpty;
      ender.giveBack();
      bool hasTargets = false;
      list.forEachOf(owner, [&](AsyncMessageTarget*) {
        hasTargets = true;
        return false;
      });
      if (hasTargets) host.requestPassService();
      return PassEnd::kBudget;
    }
    NetworkASyncMessageImpl* m = taken;
    taken = m->nextMessage;
    m->nextMessage = nullptr;
    const uint64_t id = uint64_t(m->targetId);
    AsyncMessageTarget* t;
    if (cached && id == cachedId && list.removals() == cachedRemovals && !cached->closed()) {
      t = cached;
    } else {
      cachedRemovals = list.removals();
      t = list.find(id);
      cached = t;
      cachedId = id;
    }
    bool go = true;
    ender.running = m;
    if (t) go = host.runPassMessage(m, t);
    ender.running = nullptr;
    m->discard();
    if (!go) return PassEnd::kStopped;
    // Wrap-aware on a clock that wraps at 2^31.
    elapsed = int32_t(uint32_t(host.passClock() - start) << 1) >> 1;
  }
}

}  // namespace tq
