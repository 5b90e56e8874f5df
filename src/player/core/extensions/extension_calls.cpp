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
// more than a few calls. Kept while its thread lives: a thread that calls
// once calls again, and making it per outermost call cost a heap block
// each time.
struct CallStack {
  std::vector<ExtensionContextHandle*> entries;
};
thread_local CallStack tCallStack;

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
  closed_.store(true, std::memory_order_release);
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
  auto& e = tCallStack.entries;
  if (e.size() == e.capacity()) e.reserve(e.capacity() < 8 ? 8 : e.capacity() + e.capacity() / 4);
  e.push_back(handle);
}

void pop() {
  if (!tCallStack.entries.empty()) tCallStack.entries.pop_back();
}

size_t depth() { return tCallStack.entries.size(); }

ExtensionContextHandle* find(TQExtContext token) {
  const uint64_t id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(token));
  auto& e = tCallStack.entries;
  for (auto it = e.rbegin(); it != e.rend(); ++it)
    if ((*it)->id() == id) return *it;
  return nullptr;
}

ExtensionContextHandle* innermost() { return tCallStack.entries.empty() ? nullptr : tCallStack.entries.back(); }

}  // namespace ExtensionCallStack

}  // namespace tq
