/*
 * Passes messages between channels of one process through a shared region that holds a header, one
 * message slot and a table of listener names. The constructor finds or makes the region under a
 * named semaphore, its first user initialises it, and the last channel to go removes it.
 * Operations hold lock(), which counts per thread, so postMessage and expireMessage can call the
 * smaller ones inside it. A message goes only into an empty slot, is checked against the
 * receiver's table entry, and then waits there until the slot is cleared or the message expires.
 */
#include "net/localconnection/local_connection_channel.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace tq::localconnection {

// Works in wrapping unsigned arithmetic. Results 0 and 1 both become 1, so the hash is never 0.
uint32_t userHash(uint32_t u) {
  uint32_t h = u + ~(u << 15);
  h ^= h >> 10;
  h += h << 3;
  h ^= h >> 6;
  h *= 16389u;
  h ^= h >> 16;
  return h <= 1 ? 1 : h;
}

// --- segments ---

namespace {

struct Segment {
  int32_t id = 0;
  uint32_t key = 0;
  std::unique_ptr<uint8_t[]> memory;
  int32_t size = 0;
  int32_t attached = 0;
};

// byKey owns the segments and byId only points at them, so both maps must change under one hold of
// the lock.
struct SegmentTable {
  std::mutex lock;
  std::map<uint32_t, std::unique_ptr<Segment>> byKey;
  std::map<int32_t, Segment*> byId;
  int32_t nextId = 1;
};

// Never freed, so a channel destroyed during static teardown can still detach.
SegmentTable& table() {
  static SegmentTable* t = new SegmentTable;  // lives as long as the process
  return *t;
}

}  // namespace

namespace segments {

// For an existing key the size is ignored: the segment keeps the one it was made with.
int32_t segmentGet(uint32_t key, int32_t size) {
  if (size < 0) return -1;
  SegmentTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byKey.find(key);
  if (it != t.byKey.end()) return it->second->id;
  auto s = std::make_unique<Segment>();
  s->id = t.nextId++;
  s->key = key;
  s->size = size;
  s->memory = std::make_unique<uint8_t[]>(size_t(size));  // zeroed
  Segment* raw = s.get();
  t.byKey[key] = std::move(s);
  t.byId[raw->id] = raw;
  return raw->id;
}

int32_t segmentControl(int32_t id, int command, int32_t* attachedCount) {
  SegmentTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byId.find(id);
  if (it == t.byId.end() || command == 1) return -1;
  if (command == 2) {
    if (attachedCount) *attachedCount = it->second->attached;
    return 0;
  }
  if (command == 0) {
    // The key is copied first because the erase ends `it`. Erasing from byKey then frees the
    // memory whatever the attach count is, so pointers from attach() end here; removeIfUnused
    // checks the count beforehand.
    const uint32_t key = it->second->key;
    t.byId.erase(it);
    t.byKey.erase(key);
    return 0;
  }
  return -1;
}

uint8_t* attach(int32_t id) {
  SegmentTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byId.find(id);
  if (it == t.byId.end()) return nullptr;
  ++it->second->attached;
  return it->second->memory.get();
}

void detach(int32_t id) {
  SegmentTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.byId.find(id);
  if (it != t.byId.end() && it->second->attached > 0) --it->second->attached;
}

void removeIfUnused(int32_t* id) {
  if (!id || *id == 0) return;
  int32_t attached = 0;
  if (segmentControl(*id, 2, &attached) == 0 && attached == 0) {
    segmentControl(*id, 0, nullptr);
    *id = 0;
  }
}

size_t count() {
  SegmentTable& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.byId.size();
}

}  // namespace segments

// --- semaphores ---

struct NamedSemaphore {
  std::mutex lock;
  std::condition_variable changed;
  // 1 is free and 0 is taken; paired waits and posts keep it between the two.
  int value = 1;
  uint32_t owner = 0;
  uint32_t permissions = 0;
};

// The first open fixes owner and permissions and is not checked against them; later callers'
// `permissions` are ignored.
NamedSemaphore* openSemaphore(const std::string& name, uint32_t permissions, uint32_t uid) {
  static std::mutex tableLock;
  static auto* byName = new std::map<std::string, std::unique_ptr<NamedSemaphore>>;  // process lifetime
  std::lock_guard<std::mutex> hold(tableLock);
  auto it = byName->find(name);
  if (it == byName->end()) {
    auto s = std::make_unique<NamedSemaphore>();
    s->owner = uid;
    s->permissions = permissions & 0777;
    NamedSemaphore* raw = s.get();
    (*byName)[name] = std::move(s);
    return raw;
  }
  NamedSemaphore* s = it->second.get();
  // Read and write for the owner, or for everybody.
  const uint32_t need = s->owner == uid ? 0600u : 0006u;
  // A 0600 semaphore made by user 1000 refuses user 1001, as 0600 & 0006 is 0. With 0666 both get
  // it.
  return (s->permissions & need) == need ? s : nullptr;
}

namespace {

void semaphoreWait(NamedSemaphore* s) {
  std::unique_lock<std::mutex> hold(s->lock);
  // The condition is tested again after a wake-up, since a wait can end without a post or another
  // thread can take the value first.
  s->changed.wait(hold, [&] { return s->value > 0; });
  --s->value;
}

void semaphorePost(NamedSemaphore* s) {
  {
    std::lock_guard<std::mutex> hold(s->lock);
    ++s->value;
  }
  s->changed.notify_one();
}

// This thread's lock depth of a semaphore.
int& depthOf(NamedSemaphore* s) {
  // Semaphores are never freed, so their addresses stay good as keys, and std::map keeps the
  // returned reference valid when entries are added. Channels on the same semaphore share one
  // depth within a thread.
  thread_local std::map<NamedSemaphore*, int> depths;
  return depths[s];
}

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

uint32_t monotonicMs() {
  using namespace std::chrono;
  // Cut to 32 bits, the count wraps after about 49.7 days; expireMessage compares differences,
  // which unsigned arithmetic keeps right.
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// --- the channel ---

LocalConnectionChannel::Parameters LocalConnectionChannel::parametersFor(bool perUser, uint32_t uid) {
  Parameters p;
  p.uid = uid;
  if (perUser) {
    // One hash serves as name and key, so channels that share the semaphore also share the
    // segment.
    const uint32_t h = userHash(uid);
    p.semaphoreName = std::to_string(h);
    p.permissions = 0600;
    p.key = h;
  } else {
    p.semaphoreName = kGlobalSemaphore;
    p.permissions = 0666;
    p.key = kGlobalKey;
  }
  return p;
}

LocalConnectionChannel::LocalConnectionChannel(bool perUser, std::function<uint32_t()> clock)
    : LocalConnectionChannel(parametersFor(perUser, uint32_t(getuid())), std::move(clock)) {
  // A delegating constructor cannot initialise members itself. A channel built from Parameters
  // directly reports false.
  perUser_ = perUser;
}

LocalConnectionChannel::LocalConnectionChannel(const Parameters& p, std::function<uint32_t()> clock)
    : clock_(std::move(clock)) {
  semaphore_ = openSemaphore(p.semaphoreName, p.permissions, p.uid);
  if (!semaphore_) return;  // no region: every operation fails
  // Waits directly because lock() fails without a region. The thread's depth is not consulted, so
  // a thread must not build a channel while it holds the same semaphore: the wait would not end.
  semaphoreWait(semaphore_);
  segmentId_ = segments::segmentGet(p.key, int32_t(kRegionSize));
  // Must be read before attach() raises the count: 0 tells that this channel is the first user.
  int32_t before = 0;
  if (segmentId_ > 0 && segments::segmentControl(segmentId_, 2, &before) == 0) {
    region_ = segments::attach(segmentId_);
    if (region_ && before == 0) {
      // Offset 8 holds the post time and 12 the message length, 0 for an empty slot; a leading NUL
      // makes the table empty. A later user must not repeat this, or it would wipe the others'
      // names and message.
      write32(0, 1);
      write32(4, 1);
      write32(8, 0);
      write32(12, 0);
      region_[kTableOffset] = 0;
    }
    if (region_ && read32(0) != 1) {
      segments::detach(segmentId_);
      region_ = nullptr;
    }
  }
  semaphorePost(semaphore_);
  if (!region_) {
    if (segmentId_ > 0) segments::removeIfUnused(&segmentId_);
    segmentId_ = 0;
  }
}

LocalConnectionChannel::~LocalConnectionChannel() {
  if (region_) {
    // Holding the semaphore across both steps keeps a new channel on it from attaching between the
    // zero count and the removal.
    semaphoreWait(semaphore_);
    segments::detach(segmentId_);
    segments::removeIfUnused(&segmentId_);
    semaphorePost(semaphore_);
  }
}

uint32_t LocalConnectionChannel::now() const { return clock_ ? clock_() : monotonicMs(); }

uint32_t LocalConnectionChannel::read32(uint32_t offset) const {
  uint32_t v;
  std::memcpy(&v, region_ + offset, 4);
  return v;
}

void LocalConnectionChannel::write32(uint32_t offset, uint32_t v) { std::memcpy(region_ + offset, &v, 4); }

// Only the outermost call waits and stamps lockTime_; nested ones just raise the depth, so a whole
// postMessage runs on one time. Each success needs an unlock() on the same thread.
bool LocalConnectionChannel::lock() {
  if (!region_ || !semaphore_) return false;
  int& depth = depthOf(semaphore_);
  if (depth <= 0) {
    semaphoreWait(semaphore_);
    lockTime_ = now();
    depth = 1;
  } else {
    ++depth;
  }
  return depth > 0;
}

void LocalConnectionChannel::unlock() {
  if (!region_ || !semaphore_) return;
  int& depth = depthOf(semaphore_);
  if (depth <= 0) return;  // not held by this thread
  if (depth < 2) {
    depth = 0;
    semaphorePost(semaphore_);
  } else {
    --depth;
  }
}

// The table is a run of NUL-ended strings closed by an empty one; a name may be followed by a
// version and a sandbox string. "foo", "::3" and "::1" take 4 bytes each, giving offset 0, end 12,
// version 3, sandboxChar '1' and *tableEnd 12. On false, the entries read so far stay and
// *tableEnd is not set.
bool LocalConnectionChannel::scan(std::vector<Entry>* entries, uint32_t* tableEnd) {
  entries->clear();
  const uint8_t* table = region_ + kTableOffset;
  uint32_t at = 0;
  Entry* current = nullptr;
  int suffixes = 0;
  for (;;) {
    if (at >= kTableSize) return false;  // no final empty string
    const void* nul = std::memchr(table + at, 0, kTableSize - at);
    if (!nul) return false;
    const uint32_t length = uint32_t(static_cast<const uint8_t*>(nul) - (table + at));
    if (length == 0) {
      *tableEnd = at;
      return true;
    }
    std::string s(reinterpret_cast<const char*>(table + at), length);
    const uint32_t next = at + length + 1;
    if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
      if (current && suffixes < 2) {
        if (suffixes == 0) {
          current->version = s.size() > 2 ? s[2] - '0' : 1;
        } else {
          current->sandboxChar = s.size() > 2 ? static_cast<unsigned char>(s[2]) : 0;
        }
        ++suffixes;
        current->end = next;
      }
    } else {
      entries->push_back({at, next, std::move(s), 1, 0});
      // Set again after each push, since growth of the vector can move the entries.
      current = &entries->back();
      suffixes = 0;
    }
    at = next;
  }
}

// Sandbox 1 passes over entries marked '1' or '3', and 0 and 2 pass over '2'; the 3 that
// expireMessage uses sees them all. The result points into `entries` and lives no longer than it.
const LocalConnectionChannel::Entry* LocalConnectionChannel::findVisible(const std::vector<Entry>& entries,
                                                                         const std::string& name,
                                                                         int32_t sandbox) const {
  for (const Entry& e : entries) {
    if (!sameText(e.name, name)) continue;
    const int c = e.sandboxChar;
    if (c != 0) {
      if (sandbox == 1 && (c == '1' || c == '3')) continue;
      if ((sandbox == 0 || sandbox == 2) && c == '2') continue;
    }
    return &e;
  }
  return nullptr;
}

int LocalConnectionChannel::receiverVersion(const std::string& name, int32_t sandbox) {
  if (!lock()) return 0;
  std::vector<Entry> entries;
  uint32_t end = 0;
  int v = 0;
  // Names found before a broken end of the table still count here, whereas registering and
  // unregistering insist on a complete table.
  if (scan(&entries, &end) || !entries.empty())
    if (const Entry* e = findVisible(entries, name, sandbox)) v = e->version;
  unlock();
  return v;
}

bool LocalConnectionChannel::registerName(const std::string& name, int32_t sandbox, int32_t entrySandbox,
                                          char versionChar) {
  if (name.empty() || name.find('\0') != std::string::npos || !lock()) return false;
  std::vector<Entry> entries;
  uint32_t end = 0;
  // A name is taken only when visible to `sandbox`, so it can be registered a second time where
  // the first entry is not seen.
  bool ok = scan(&entries, &end) && !findVisible(entries, name, sandbox);
  if (ok) {
    // entrySandbox 0 is stored as '1', 1 as '2'. Adding "foo" with one version character takes 12
    // bytes: with end at 12 they fill 12 to 23, over the old final NUL, and the new one goes to
    // 24.
    const std::string added = name + std::string(1, '\0') + "::" + versionChar + std::string(1, '\0') + "::" +
                              char('1' + entrySandbox) + std::string(1, '\0');
    // The new strings and the table's final NUL must fit.
    if (uint64_t(end) + added.size() + 1 > kTableSize) {
      ok = false;
    } else {
      std::memcpy(region_ + kTableOffset + end, added.data(), added.size());
      region_[kTableOffset + end + added.size()] = 0;
    }
  }
  unlock();
  return ok;
}

bool LocalConnectionChannel::unregisterName(const std::string& name, int32_t sandbox) {
  if (!lock()) return false;
  std::vector<Entry> entries;
  uint32_t end = 0;
  bool removed = false;
  if (scan(&entries, &end)) {
    if (const Entry* e = findVisible(entries, name, sandbox)) {
      // With two entries of 12 bytes, end is 24, and removing the first moves 24 + 1 - 12 = 13
      // bytes to offset 0. The ranges can overlap, hence memmove.
      uint8_t* table = region_ + kTableOffset;
      // The rest of the table with its final empty string moves down.
      std::memmove(table + e->offset, table + e->end, end + 1 - e->end);
      removed = true;
    }
  }
  unlock();
  return removed;
}

std::vector<std::string> LocalConnectionChannel::listNames(const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> out;
  if (!lock()) return out;
  std::vector<Entry> entries;
  uint32_t end = 0;
  // The result is ignored, so names before a broken end are still listed. Names with ':' as second
  // character, such as "a:b", are left out.
  scan(&entries, &end);
  for (const Entry& e : entries)
    if (!(e.name.size() > 1 && e.name[1] == ':') && startsWith(e.name, prefix) && endsWith(e.name, suffix))
      out.push_back(e.name);
  unlock();
  return out;
}

uint32_t LocalConnectionChannel::messageLength() {
  if (!lock()) return 0;
  const uint32_t n = read32(12);
  unlock();
  return n;
}

// Takes no lock and points into the live region: hold lock() from messageLength() until the bytes
// are used, or another thread may replace them.
const uint8_t* LocalConnectionChannel::messageBytes() const {
  return region_ ? region_ + kMessageOffset : nullptr;
}

bool LocalConnectionChannel::readTargetName(std::string* name, size_t size) {
  if (!lock()) return false;
  const uint32_t length = read32(12);
  const uint8_t* m = region_ + kMessageOffset;
  bool ok = false;
  if (length >= 2 && length <= kMessageCapacity) {
    uint64_t textLength = 0;
    uint32_t header = 0;
    // Lengths are big-endian, two bytes after a 2 and four after a 12. The bytes 2, 0, 3, "foo"
    // with length 6 give textLength 3 and header 3; 3 + 3 fits in 6, so the name is "foo".
    if (m[0] == 2 && length >= 3) {
      textLength = uint64_t(m[1]) << 8 | m[2];
      header = 3;
    } else if (m[0] == 12 && length >= 5) {
      textLength = uint64_t(m[1]) << 24 | uint64_t(m[2]) << 16 | uint64_t(m[3]) << 8 | m[4];
      header = 5;
    }
    if (header && textLength < size && header + textLength <= length) {
      name->assign(reinterpret_cast<const char*>(m + header), size_t(textLength));
      ok = true;
    }
  }
  unlock();
  return ok;
}

int LocalConnectionChannel::postMessage(const uint8_t* bytes, uint32_t length, int32_t senderVersion,
                                        int32_t versionAtSend, int32_t sandbox) {
  if (!lock()) return 0;
  int result = 1;
  if (read32(12) != 0) {
    result = 0;  // busy: try again later
  } else if (length > kMessageCapacity) {
    result = 2;
  } else {
    // The message is stored before its receiver is checked because readTargetName reads from the
    // slot. The lock is held throughout, so other threads see only the outcome.
    write32(8, lockTime_);
    write32(12, length);
    if (length) std::memcpy(region_ + kMessageOffset, bytes, length);
    std::string target;
    // Without a readable name there is no receiver check, and the message stays with result 1.
    if (readTargetName(&target, 1024)) {
      const int v = receiverVersion(target, sandbox);
      if (v == 0) {
        clearMessage();
        result = 2;
      } else if (senderVersion >= 9 && v != versionAtSend) {
        // The receiver's version differs from versionAtSend. Sender versions 9 and 10 get 2 with
        // the message left in the slot; from 11 on it is cleared as well.
        result = 2;
        if (senderVersion >= 11) clearMessage();
      }
    }
  }
  unlock();
  return result;
}

void LocalConnectionChannel::clearMessage() {
  if (!lock()) return;
  const uint64_t zero = 0;
  // One write zeroes the time at 8 and the length at 12. The message bytes stay, but length 0
  // marks the slot free.
  std::memcpy(region_ + 8, &zero, 8);
  unlock();
}

bool LocalConnectionChannel::expireMessage() {
  if (!lock()) return false;
  bool expired = false;
  // Exactly 300 ms is not yet expired. The difference holds across the clock's wrap: posted at
  // 4294967200 and locked at 250, it is 346, so the message expires.
  if (read32(12) != 0 && lockTime_ - read32(8) > kMessageTimeoutMs) {
    std::string target;
    // The name must be read before clearMessage zeroes the length. Sandbox 3 sees every entry, so
    // the loop removes the name's registrations one by one and ends when none is left.
    if (readTargetName(&target, 1024))
      while (unregisterName(target, 3)) {
      }
    clearMessage();
    expired = true;
  }
  unlock();
  return expired;
}

}  // namespace tq::localconnection
