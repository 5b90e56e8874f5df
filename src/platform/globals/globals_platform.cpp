#include "platform/globals/globals_platform.h"

#include "platform/files/platform_file_system.h"
#include "platform/port/port.h"
#include "platform/time/clock.h"

namespace tq {

namespace {
std::atomic<GlobalsPlatform*> gCurrentGlobals{nullptr};
}  // namespace

GlobalsPlatform::GlobalsPlatform(void* owner) : owner_(owner) {
  keyA_.created = platformThreadKeyCreate(&keyA_.key);
  if (keyA_.created) pthread_setspecific(keyA_.key, nullptr);
  keyB_.created = platformThreadKeyCreate(&keyB_.key);
  if (keyB_.created) pthread_setspecific(keyB_.key, nullptr);
}

GlobalsPlatform::~GlobalsPlatform() {
  GlobalsPlatform* self = this;
  gCurrentGlobals.compare_exchange_strong(self, nullptr);
  if (keyA_.created) deleteThreadLocalKey(keyA_.key);
  if (keyB_.created) deleteThreadLocalKey(keyB_.key);
}

GlobalsPlatform* GlobalsPlatform::current() { return gCurrentGlobals.load(std::memory_order_acquire); }

void GlobalsPlatform::initialise(const ConfigurationReader& readConfiguration) {
  gCurrentGlobals.store(this, std::memory_order_release);
  initTimerBase();
  if (!bundleFolder_.empty() && readConfiguration) {
    PlatformFileSystem files("tq", bundleFolder_);
    PathString folder(bundleFolder_.c_str());
    readConfiguration(files, folder);
  }
  sectionA_.init();
  sectionB_.init();
}

void GlobalsPlatform::tearDown() {
  GlobalsPlatform* self = this;
  gCurrentGlobals.compare_exchange_strong(self, nullptr);
  sectionA_.destroy();
  sectionB_.destroy();
  networkHelper_.reset();
}

void acquireExclusiveSection(ExclusiveSectionGuard& guard, bool tryOnly) {
  guard.held = false;
  GlobalsPlatform* globals = GlobalsPlatform::current();
  if (!globals) return;
  GlobalsPlatform::ExclusiveSection& section = globals->exclusive();
  std::unique_lock<std::mutex> lock(section.mutex);
  if (section.busy) {
    if (tryOnly) return;
    section.condition.wait(lock, [&] { return !section.busy; });
  }
  section.busy = true;
  guard.held = true;
  guard.section = &section;
}

void releaseExclusiveSection(ExclusiveSectionGuard& guard) {
  if (!guard.held) return;
  GlobalsPlatform::ExclusiveSection& section = *guard.section;
  guard.held = false;
  guard.section = nullptr;
  {
    std::lock_guard<std::mutex> lock(section.mutex);
    section.busy = false;
  }
  section.condition.notify_one();
}

void PlayerReleaseLists::addObject(ReleasableObject* object) {
  object->nextReleasable = objects_;
  objects_ = object;
}

void PlayerReleaseLists::addTexts(std::string first, std::string second) {
  texts_ = new ReleaseTextNode{std::move(first), std::move(second), texts_};
}

void PlayerReleaseLists::clear() {
  objects_ = nullptr;
  texts_ = nullptr;
}

void PlayerReleaseLists::drain() {
  while (ReleasableObject* o = objects_) {
    objects_ = o->nextReleasable;
    o->releaseObject();
  }
  while (ReleaseTextNode* n = texts_) {
    texts_ = n->next;
    delete n;
  }
}

}  // namespace tq
