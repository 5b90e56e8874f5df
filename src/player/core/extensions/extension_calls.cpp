#include "player/core/extensions/extension_calls.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tq {

namespace {

struct LiveSet {
  std::mutex lock;
  std::unordered_map<uint64_t, ExtensionContextHandle*> handles;  // C++ objects, never collected
};

LiveSet& liveSet() {
  // Never destroyed: handles of players still ending at exit leave it late.
  static LiveSet* set = new LiveSet;
  return *set;
}

std::atomic<uint64_t> gNextId{1};

// Grown by a quarter when full, as the stack of one thread rarely holds
// more than a few calls; freed with its last entry.
struct CallStack {
  std::vector<ExtensionContextHandle*> entries;
};
thread_local CallStack* tCallStack = nullptr;

}  // namespace

ExtensionContextHandle::ExtensionContextHandle()
    : id_(gNextId.fetch_add(1, std::memory_order_relaxed)), thread_(std::this_thread::get_id()) {
  LiveSet& set = liveSet();
  std::lock_guard<std::mutex> hold(set.lock);
  set.handles.emplace(id_, this);
}

ExtensionContextHandle::~ExtensionContextHandle() { close(); }

void ExtensionContextHandle::close() {
  LiveSet& set = liveSet();
  std::lock_guard<std::mutex> hold(set.lock);
  set.handles.erase(id_);
}

bool ExtensionContextHandle::closed() const {
  LiveSet& set = liveSet();
  std::lock_guard<std::mutex> hold(set.lock);
  return set.handles.find(id_) == set.handles.end();
}

namespace ExtensionContextHandles {

bool withLive(TQExtContext token, const std::function<void(ExtensionContextHandle&)>& fn) {
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token));
  LiveSet& set = liveSet();
  std::lock_guard<std::mutex> hold(set.lock);
  auto it = set.handles.find(id);
  if (it == set.handles.end()) return false;
  fn(*it->second);
  return true;
}

size_t liveCount() {
  LiveSet& set = liveSet();
  std::lock_guard<std::mutex> hold(set.lock);
  return set.handles.size();
}

}  // namespace ExtensionContextHandles

namespace ExtensionCallStack {

void push(ExtensionContextHandle* handle) {
  if (!tCallStack) {
    tCallStack = new CallStack;
    tCallStack->entries.reserve(128);
  }
  auto& e = tCallStack->entries;
  if (e.size() == e.capacity()) e.reserve(e.capacity() + e.capacity() / 4);
  e.push_back(handle);
}

void pop() {
  if (!tCallStack || tCallStack->entries.empty()) return;
  tCallStack->entries.pop_back();
  if (tCallStack->entries.empty()) {
    delete tCallStack;
    tCallStack = nullptr;
  }
}

size_t depth() { return tCallStack ? tCallStack->entries.size() : 0; }

ExtensionContextHandle* find(TQExtContext token) {
  if (!tCallStack) return nullptr;
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token));
  auto& e = tCallStack->entries;
  for (auto it = e.rbegin(); it != e.rend(); ++it)
    if ((*it)->id() == id) return *it;
  return nullptr;
}

ExtensionContextHandle* innermost() {
  return tCallStack && !tCallStack->entries.empty() ? tCallStack->entries.back() : nullptr;
}

}  // namespace ExtensionCallStack

}  // namespace tq
