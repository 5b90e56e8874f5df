// The platform part of the process-wide player globals: two more critical
// sections and two thread-local keys, the initialisation step that sets the
// clock base and reads the configuration files through the file-system
// service, the teardown, and the process-wide exclusive section that
// serialises use of the shared font engine.
//
// The player globals embed one GlobalsPlatform and pass the steps that read
// the configuration as a callback: this layer knows no player. The current
// globals are found through an atomic process-wide pointer, set by the
// initialisation and cleared by the teardown.
//
// The exclusive section is a binary semaphore (std::mutex, condition
// variable, busy flag). Any thread may take it; waiting never holds the
// mutex, and a thread that already holds it and asks again waits like any
// other (the section is not recursive).
//
// The player's platform helper (periodic service, thread id, one thread) and
// its two release lists live here too.
//
// Not built yet: the network helper object is an opaque owned slot that the
// network layer installs (null until then); the platform mode hook does
// nothing on this platform.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/file_system.h"
#include "platform/sync/critical_section.h"
#include "platform/threads/safe_thread.h"

namespace tq {

// An object a higher layer installs into a slot of the globals and the
// globals destroy at teardown.
class GlobalsService {
 public:
  virtual ~GlobalsService() = default;
};

class GlobalsPlatform {
 public:
  // Reads the configuration from the folder with the file system (the four
  // steps of the player globals, in their order).
  using ConfigurationReader = std::function<void(FileSystem& files, PathString& folder)>;

  // The constructor part: clears the fields, sets the three script-core
  // cache defaults, creates the two thread-local keys (value null on this
  // thread; a failure leaves the key's created flag false).
  explicit GlobalsPlatform(void* owner);
  ~GlobalsPlatform();
  GlobalsPlatform(const GlobalsPlatform&) = delete;
  GlobalsPlatform& operator=(const GlobalsPlatform&) = delete;

  // The application bundle folder the configuration is read from (the
  // stand-in bundle of the host; tests give a temporary folder). Empty reads
  // nothing.
  void setBundleFolder(const std::string& folder) { bundleFolder_ = folder; }

  // Sets the current globals, creates the network helper slot, sets the
  // clock base, reads the configuration when the bundle folder is known,
  // initialises both sections.
  void initialise(const ConfigurationReader& readConfiguration);
  // Clears the current globals, destroys both sections, releases the network
  // helper.
  void tearDown();

  // The globals object this part belongs to.
  void* owner() const { return owner_; }
  PlatformCriticalSection& sectionA() { return sectionA_; }
  PlatformCriticalSection& sectionB() { return sectionB_; }
  bool keyACreated() const { return keyA_.created; }
  bool keyBCreated() const { return keyB_.created; }
  pthread_key_t keyA() const { return keyA_.key; }
  pthread_key_t keyB() const { return keyB_.key; }
  uint16_t cacheSize(int i) const { return cacheSizes_[i]; }
  void setNetworkHelper(std::unique_ptr<GlobalsService> helper) { networkHelper_ = std::move(helper); }
  GlobalsService* networkHelper() const { return networkHelper_.get(); }

  // The globals whose initialisation ran last and has not been torn down.
  static GlobalsPlatform* current();

  // The binary semaphore of the exclusive section.
  struct ExclusiveSection {
    std::mutex mutex;
    std::condition_variable condition;
    bool busy = false;
  };
  ExclusiveSection& exclusive() { return exclusive_; }

  // The mode hook (0, 1 or 2) the globals call with the power state.
  static void platformModeHook(int mode) {}

 private:
  struct KeyHolder {
    bool created = false;
    pthread_key_t key{};
  };

  void* owner_;
  uint16_t cacheSizes_[3] = {32, 1, 32};
  KeyHolder keyA_;
  std::unique_ptr<GlobalsService> networkHelper_;
  PlatformCriticalSection sectionA_;
  PlatformCriticalSection sectionB_;
  KeyHolder keyB_;
  ExclusiveSection exclusive_;
  std::string bundleFolder_;
};

// A guard of the exclusive section: held is true while it owns the section.
struct ExclusiveSectionGuard {
  bool held = false;
  GlobalsPlatform::ExclusiveSection* section = nullptr;  // the one it holds
};

// Takes the section of the current globals. tryOnly returns at once without
// holding when another holder has it. Without current globals nothing is
// held.
void acquireExclusiveSection(ExclusiveSectionGuard& guard, bool tryOnly);
// Lets go when the guard holds the section; otherwise does nothing.
void releaseExclusiveSection(ExclusiveSectionGuard& guard);

class ExclusiveSectionScope {
 public:
  explicit ExclusiveSectionScope(bool tryOnly = false) { acquireExclusiveSection(guard_, tryOnly); }
  ~ExclusiveSectionScope() { releaseExclusiveSection(guard_); }
  ExclusiveSectionScope(const ExclusiveSectionScope&) = delete;
  ExclusiveSectionScope& operator=(const ExclusiveSectionScope&) = delete;
  bool held() const { return guard_.held; }

 private:
  ExclusiveSectionGuard guard_;
};

// The platform helper a player owns: its periodic service, the calling
// thread's id and one unnamed thread of the player's.
class PlayerPlatformHelper {
 public:
  explicit PlayerPlatformHelper(std::function<void()> periodicService)
      : periodicService_(std::move(periodicService)) {}
  virtual ~PlayerPlatformHelper() = default;
  PlayerPlatformHelper(const PlayerPlatformHelper&) = delete;
  PlayerPlatformHelper& operator=(const PlayerPlatformHelper&) = delete;

  virtual void release() { delete this; }
  virtual void periodicService() {
    if (periodicService_) periodicService_();
  }
  virtual pthread_t currentThreadId() const { return pthread_self(); }
  // Starts the helper's thread (unnamed, normal priority, no registry).
  virtual bool startThread(ThreadEntry entry, void* data) {
    return thread_.start(entry, data, kThreadPriorityNormal, nullptr, nullptr);
  }
  virtual void idle() {}
  TSafeThread& thread() { return thread_; }

 private:
  std::function<void()> periodicService_;
  TSafeThread thread_{0};
};

// The player's two release lists: owned objects released in order, then
// nodes holding two texts.
class ReleasableObject {
 public:
  virtual ~ReleasableObject() = default;
  virtual void releaseObject() { delete this; }
  ReleasableObject* nextReleasable = nullptr;
};

struct ReleaseTextNode {
  std::string first;
  std::string second;
  ReleaseTextNode* next = nullptr;
};

class PlayerReleaseLists {
 public:
  explicit PlayerReleaseLists(void* player) : player_(player) {}
  ~PlayerReleaseLists() { drain(); }
  PlayerReleaseLists(const PlayerReleaseLists&) = delete;
  PlayerReleaseLists& operator=(const PlayerReleaseLists&) = delete;

  void addObject(ReleasableObject* object);
  void addTexts(std::string first, std::string second);
  // Forgets both lists without releasing anything.
  void clear();
  // Releases every object of the first list, then frees every text node.
  void drain();
  void* player() const { return player_; }

 private:
  void* player_;
  ReleasableObject* objects_ = nullptr;
  ReleaseTextNode* texts_ = nullptr;
};

}  // namespace tq
