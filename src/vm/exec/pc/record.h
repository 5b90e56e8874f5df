// The precompiled library record and its tables: what the declaration tool
// generates for each library and the loader reads. Plain data and a small
// locked list; nothing here names a VM type beyond a forward declaration, so
// generated code includes it cheaply.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tq {

class MethodEnv;
class ClassClosure;
class DispatchTable;
class ScriptObject;
class Traits;

// The typed entry of every precompiled function, thunk, first-call stub and
// the debugger wrapper: receiver in a[0], declared arguments after it in the
// buffer encoding, the result in the same encoding.
using PrecompiledFn = uint64_t (*)(MethodEnv* env, int32_t argc, uint64_t* a);
// Same shape as the object model's class-object creator.
using NativeClassCreator = ClassClosure* (*)(DispatchTable* classTable, ScriptObject* delegate);

// One native method: the table ends with method -1. The handler and
// adjustment of the original layout are gone: thunks call their handlers
// directly (a virtual handler is a plain C++ virtual call in the thunk).
struct NativeMethodRecord {
  int32_t method;
  PrecompiledFn thunk;
};

// One native class: the table ends with class -1 and a null creator. Zero
// sizes mean "sized from the base by the VM". The flag bytes are copied into
// the class and instance types.
struct NativeClassRecord {
  int32_t classNumber = -1;
  NativeClassCreator creator = nullptr;
  uint16_t classSize = 0;
  uint16_t instanceSize = 0;
  uint16_t instanceSlotsOffset = 0;
  uint8_t classFlag = 0;
  uint8_t restrictedSubclassing = 0;
  uint8_t secondInstanceFlag = 0;
  uint16_t classSlotsOffset = 0;
};

namespace pc {

using tq::NativeClassRecord;
using tq::NativeMethodRecord;
using tq::PrecompiledFn;

struct LinkTable;
struct AotAbcInfo;
// Called for every type of the record's pool when the VM has resolved it.
using LinkHook = void (*)(const AotAbcInfo* record, Traits* t);

struct Digest {
  uint8_t bytes[20] = {};

  static constexpr Digest fromHex(const char* hex) {
    Digest d;
    auto nibble = [](char c) -> uint8_t {
      if (c >= '0' && c <= '9') return uint8_t(c - '0');
      if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
      return 0;
    };
    for (int i = 0; i < 20 && hex[2 * i] && hex[2 * i + 1]; ++i)
      d.bytes[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return d;
  }
  bool operator==(const Digest&) const = default;
};

// An activation initializer entry: {-1, 0, null} in every library so far.
struct ActivationInit {
  int32_t method;
  int32_t zero;
  PrecompiledFn init;
};

// The record's per-core pool list. Entries are keyed by the core's serial
// (never reused, unlike its address) and name a per-core cell that roots the
// pool; the list itself holds no collected pointer. One lock covers the
// search and the append, so two cores loading one record at once each find
// or add exactly their own entry. An entry is added only after a successful
// read and removed when its core is torn down. Running code does not search
// it: each core keeps its own lock-free list of the same cells.
class CorePoolList {
 public:
  CorePoolList() = default;
  CorePoolList(const CorePoolList&) = delete;
  CorePoolList& operator=(const CorePoolList&) = delete;

  // The core's cell, or null.
  void* find(uint64_t coreSerial) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return findLocked(coreSerial);
  }
  // Adds the cell unless the core has one; answers the cell now listed.
  void* addIfAbsent(uint64_t coreSerial, void* cell) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (void* existing = findLocked(coreSerial)) return existing;
    entries_.push_back({coreSerial, cell});
    return cell;
  }
  void remove(uint64_t coreSerial) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.coreSerial == coreSerial; });
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    uint64_t coreSerial;
    void* cell;
  };
  void* findLocked(uint64_t coreSerial) const {
    for (const Entry& e : entries_)
      if (e.coreSerial == coreSerial) return e.cell;
    return nullptr;
  }
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// Where a precompiled method's hand-written body sits, for a debugger: the
// file (a string of the block's pool), the line that names the body (the
// frame's first line, where nothing stops), the line of its first statement
// (a breakpoint there halts before the body runs) and its last line.
struct DebugLineRecord {
  int32_t method;
  uint32_t fileString;
  uint32_t entryLine;
  uint32_t bodyLine;
  uint32_t lastLine;
};

// A record's debugger information: its methods' lines, by method number.
struct DebugLineTable {
  const DebugLineRecord* records;
  uint32_t count;
};

// One library compiled ahead of time. The generated record initializes the
// fields up to linkHook in this order; the pool list starts empty.
struct AotAbcInfo {
  Digest digest;
  const uint8_t* block = nullptr;
  uint64_t blockLength = 0;
  const DebugLineTable* debugInfo = nullptr;  // movie libraries' body lines, else null
  const PrecompiledFn* functions = nullptr;  // by method number, null where none
  uint64_t methodCount = 0;
  const uint8_t* argumentFlags = nullptr;  // by method number, all zero so far
  const ActivationInit* activationInits = nullptr;
  const AotAbcInfo* const* dependents = nullptr;  // null-terminated, or null
  const NativeMethodRecord* nativeMethods = nullptr;  // ends with method -1
  const NativeClassRecord* nativeClasses = nullptr;   // ends with class -1
  const char* const* uris = nullptr;                  // versioned URIs, null-terminated
  uint32_t classCount = 0;
  const LinkTable* const* linkTables = nullptr;  // null-terminated, or null
  LinkHook linkHook = nullptr;                   // fills the link cells
  mutable CorePoolList pools;
};

}  // namespace pc
}  // namespace tq

// Generated code names the authoring API as plain pc::, and the typed
// entry's environment unqualified.
namespace pc = tq::pc;
using tq::MethodEnv;
