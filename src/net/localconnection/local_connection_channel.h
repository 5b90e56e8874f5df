// The channel that LocalConnection objects of different players of this
// process talk through: a fixed-size memory region (a header, one message
// slot, a table of registered listener names) in an in-process segment
// table with the semantics of shared segments (keys, attach counts, removal
// by the last user), guarded by a process-wide named semaphore.
//
// Nothing here leaves the process: no system shared segment (which would
// have to be world-writable for the global channel) and no system named
// semaphore (which a process killed while holding it would leave taken for
// every player on the machine). The semaphores keep their owner and
// permissions as data, so the per-user channel's 0600 still refuses a
// semaphore another user made.
//
// The lock is recursive per thread (a depth per semaphore and thread), so
// an operation may call others while holding it; every operation takes the
// lock itself. Every offset read from the region is checked against the
// region: a hostile or corrupt region never makes a read go past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tq::localconnection {

struct NamedSemaphore;

// The user id hash of the per-user channel's names.
uint32_t userHash(uint32_t uid);

// The in-process segment table.
namespace segments {
// An existing segment of the key gives its id; otherwise a new one (ids
// from 1). A negative size is refused (-1).
int32_t segmentGet(uint32_t key, int32_t size);
// 0 or -1: IPC_RMID (0) removes the segment, IPC_STAT (2) reports its
// attach count, IPC_SET (1) and unknown ids fail.
int32_t segmentControl(int32_t id, int command, int32_t* attachedCount);
// The memory of the segment (attach count + 1), or null.
uint8_t* attach(int32_t id);
void detach(int32_t id);
// IPC_STAT, then IPC_RMID when nobody is attached; id becomes 0 then.
void removeIfUnused(int32_t* id);
size_t count();
}  // namespace segments

// Process-wide semaphores by name, created with an owner and permissions
// on first open; null when the permissions refuse the caller.
NamedSemaphore* openSemaphore(const std::string& name, uint32_t permissions, uint32_t uid);

class LocalConnectionChannel {
 public:
  static constexpr uint32_t kRegionSize = 64528;
  static constexpr uint32_t kMessageOffset = 16;
  static constexpr uint32_t kMessageCapacity = 40960;
  static constexpr uint32_t kTableOffset = 40976;
  static constexpr uint32_t kTableSize = 23552;
  static constexpr uint32_t kMessageTimeoutMs = 300;
  static constexpr uint32_t kGlobalKey = 0x53414E44;
  static constexpr const char* kGlobalSemaphore = "TessaramicSemaphoreDig";

  struct Parameters {
    std::string semaphoreName;
    uint32_t permissions = 0666;
    uint32_t key = kGlobalKey;
    uint32_t uid = 0;
  };
  // The global channel's or the per-user channel's (for the user id).
  static Parameters parametersFor(bool perUser, uint32_t uid);

  // clock: the millisecond clock (null: monotonic).
  LocalConnectionChannel(bool perUser, std::function<uint32_t()> clock = {});
  LocalConnectionChannel(const Parameters& parameters, std::function<uint32_t()> clock);
  ~LocalConnectionChannel();
  LocalConnectionChannel(const LocalConnectionChannel&) = delete;
  LocalConnectionChannel& operator=(const LocalConnectionChannel&) = delete;

  bool hasRegion() const { return region_ != nullptr; }
  bool perUser() const { return perUser_; }

  // Fails without region. Recursive per thread.
  bool lock();
  void unlock();
  uint32_t lockTime() const { return lockTime_; }

  // 0: no visible registration; else its version (1 without suffixes).
  int receiverVersion(const std::string& name, int32_t sandbox);
  bool registerName(const std::string& name, int32_t sandbox, int32_t entrySandbox, char versionChar);
  bool unregisterName(const std::string& name, int32_t sandbox);
  // Copies of the registered names that start with prefix and end with
  // suffix (case-insensitive).
  std::vector<std::string> listNames(const std::string& prefix, const std::string& suffix);
  // The slot's target name when the message starts with a string shorter
  // than `size` lying inside the message.
  bool readTargetName(std::string* name, size_t size);
  // 0 busy, 1 placed in the slot, 2 no receiver (see the slot rules).
  int postMessage(const uint8_t* bytes, uint32_t length, int32_t senderVersion, int32_t versionAtSend,
                  int32_t sandbox);
  void clearMessage();
  // A message older than the timeout: its target's registrations go and
  // the slot is cleared.
  bool expireMessage();
  // The slot's length field (0: empty) and its bytes; a length past the
  // slot's capacity is the caller's to refuse.
  uint32_t messageLength();
  const uint8_t* messageBytes() const;

  // Tests: the raw region (null without one).
  uint8_t* region() { return region_; }

 private:
  struct Entry {
    uint32_t offset;  // of the name
    uint32_t end;     // past its last suffix string (and NUL)
    std::string name;
    int version;      // 1 without suffix
    int sandboxChar;  // 0 without suffix
  };
  // The table's registrations; false when it has no final empty string
  // inside its bytes (then it counts as full).
  bool scan(std::vector<Entry>* entries, uint32_t* tableEnd);
  const Entry* findVisible(const std::vector<Entry>& entries, const std::string& name, int32_t sandbox) const;
  uint32_t now() const;
  uint32_t read32(uint32_t offset) const;
  void write32(uint32_t offset, uint32_t v);

  bool perUser_ = false;
  std::function<uint32_t()> clock_;
  NamedSemaphore* semaphore_ = nullptr;
  int32_t segmentId_ = 0;
  uint8_t* region_ = nullptr;
  uint32_t lockTime_ = 0;
};

}  // namespace tq::localconnection
