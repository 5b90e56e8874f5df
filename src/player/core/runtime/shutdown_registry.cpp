/*
 * Keeps a mutex-guarded array of heap objects, which add themselves in their base constructor, and
 * deletes them at shutdown, round by round until no array is left. The initial content path is
 * tied in by a holder object whose destructor frees it. Registered objects must come from new,
 * since destroyAll ends them with delete.
 */
#include "player/core/runtime/shutdown_registry.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tq {
namespace {

std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

// Made on first use, freed by destroyAll.
std::vector<ShutdownRegistered*>*& registry() {
  static std::vector<ShutdownRegistered*>* entries = nullptr;
  return entries;
}

PathString*& contentPath() {
  static PathString* path = nullptr;
  return path;
}

class InitialContentPathHolder final : public ShutdownRegistered {
 public:
  ~InitialContentPathHolder() override { clearInitialContentPath(); }
};

}  // namespace

ShutdownRegistered::ShutdownRegistered() { ShutdownRegistry::add(this); }

void ShutdownRegistry::add(ShutdownRegistered* object) {
  std::lock_guard<std::mutex> lock(registryLock());
  if (!registry()) registry() = new std::vector<ShutdownRegistered*>();
  registry()->push_back(object);
}

void ShutdownRegistry::destroyAll() {
  for (;;) {
    std::unique_ptr<std::vector<ShutdownRegistered*>> entries;
    {
      std::lock_guard<std::mutex> lock(registryLock());
      // Taking the whole array and leaving null makes a destructor that registers something start
      // a fresh array, not grow the one being walked.
      entries.reset(std::exchange(registry(), nullptr));
    }
    if (!entries) return;
    // Destructors run without the lock: one may register another object,
    // which the next round deletes.
    for (ShutdownRegistered*& object : *entries) delete std::exchange(object, nullptr);
  }
}

size_t ShutdownRegistry::size() {
  std::lock_guard<std::mutex> lock(registryLock());
  return registry() ? registry()->size() : 0;
}

void setInitialContentPath(const char* utf8) {
  if (contentPath() || !utf8) return;
  contentPath() = new PathString(utf8);
  new InitialContentPathHolder();
}

const PathString* initialContentPath() { return contentPath(); }

void clearInitialContentPath() {
  delete contentPath();
  // The null lets a later start-up set its own path and makes a repeated clear harmless.
  contentPath() = nullptr;
}

}  // namespace tq
