// TelemetryMemorySampler: the allocation traces. Observing the player's
// collector, it records every new reference-counted object (script objects
// and strings; "alloctraces") and, with "allalloctraces" too, every raw
// collector allocation of at least the threshold, each with the id of the
// script call stack that made it; frees are written at once
// (".memory.deleteObject"), allocations wait in a 1000-entry buffer and go
// out as ".memory.newObject" with their class text and size (a later
// change of size as ".memory.updateObject"), and the new
// call stacks as ".memory.stackIdMap" (count, then method ids; ids from 1,
// 0 for no script on the stack), beside the sampler's method-name map.
//
// Object addresses are kept as integers, never as references: a freed
// object leaves the tables at once, and an object is looked at (its class
// and size) only while its entry says it is alive. An object freed before
// its allocation went out is sent with the size given at the free and no
// class ("[Unknown]"): its memory is no longer an object to read. The
// buffer is flushed before every sweep and reap, so the objects they free
// are described while alive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "surface/image/resource_tracker.h"
#include "diagnostics/telemetry/telemetry_sampler.h"
#include "gc/collector/collector.h"

namespace tq {

class ScriptCore;

class TelemetryMemorySampler final : public TelemetrySampler,
                                     public Sampler,
                                     private ReapedObjectCallback,
                                     private ResourceReportObserver {
 public:
  static constexpr size_t kMaxEntries = 1000;
  enum Kind : uint32_t { kNewObject = 0, kResized = 1, kRaw = 2, kTyped = 3 };

  // Observes `collector` (unless it has another observer) from the start;
  // nothing is recorded until a trace category starts. `core` names the
  // classes (may be null: no class text).
  TelemetryMemorySampler(TelemetryStackSource* stack, std::atomic<int32_t>* due, Collector* collector,
                         ScriptCore* core);
  ~TelemetryMemorySampler() override;

  // `resources`: the tracker whose resources become typed allocations
  // (the player's; null: none). It must outlive the sampler.
  void startAllocationTraces(TelemetrySession* session, ResourceTracker* resources = nullptr);
  void startGcAllocationTraces(TelemetrySession* session, uint32_t threshold);
  void stopAll();
  bool tracing() const { return tracing_; }
  bool observing() const { return observed_ != nullptr; }
  void flushTraces();
  size_t pendingEntries() const { return entries_.size(); }

  // The collector's observer.
  void rcObjectCreated(void* object) override;
  void objectAllocated(void* object, size_t size) override;
  void objectFreed(void* object, size_t size) override;
  // An object whose allocation went out changed size (a byte array's block
  // grew): ".memory.updateObject" with its size now, sent at once. One not
  // sent yet is measured when it is.
  void objectChanged(void* object) override;
  // A list block of an object whose allocation went out (its buffer, linked
  // when the allocation was sent) was replaced: the owner changed size,
  // and the new block is its buffer from now on.
  void bufferReplaced(void* old, void* replacement) override;

  // Raw allocations between the two go to `counter` (bytes, freed ones
  // taken off again) instead of the traces: the memory a component makes
  // for itself and reports as part of an object's size. Nothing happens
  // while tracing is off.
  void startAccounting(int64_t* counter);
  void stopAccounting();

 private:
  struct Entry {
    uint32_t kind = 0;
    uintptr_t object = 0;
    int32_t size = 0;
    uint32_t stackId = 0;
    uint64_t time = 0;
    bool gone = false;  // freed before it was sent
    char text[32] = {};  // a typed allocation's category name
  };
  // ReapedObjectCallback: flush before the collector frees anything.
  void presweep() override { flushTraces(); }
  void prereap() override { flushTraces(); }
  void prereapObject(void*) override { flushTraces(); }

  // The player's tracked render resources (decoded images, bitmap data,
  // cached surfaces, filter buffers) as typed allocations named by their
  // memory category, reported by the tracker the traces started with.
  void resourceAllocated(const TrackedResource* resource, const char* categoryName, int64_t bytes) override;
  void resourceReleased(const TrackedResource* resource, int64_t bytes) override;
  void stopObservingResources();

  // A buffer `owner` holds apart from its own block (a list's element
  // block), as its walk of references names it.
  void bufferLinked(uintptr_t owner, uintptr_t buffer);
  void linkBuffers(uintptr_t owner);
  void resized(uintptr_t object);
  using Table = std::unordered_map<uintptr_t, int64_t>;
  // A freed object that live_ or raw_ holds (the other iterator is its
  // table's end).
  void knownFreed(uintptr_t object, size_t size, Table::iterator live, Table::iterator raw);

  void record(uint32_t kind, uintptr_t object, int32_t size, const char* text = nullptr);
  uint32_t internStack();
  void flushStackIdMap();
  std::string describe(uintptr_t object, int32_t* size) const;

  Collector* observed_ = nullptr;
  ScriptCore* core_;
  bool tracing_ = false;
  bool rawTracing_ = false;
  uint32_t threshold_ = 1024;
  bool busy_ = false;  // re-entry guard: the sampler's own work is not traced
  std::vector<Entry> entries_;
  std::map<std::vector<uint32_t>, uint32_t> stackIds_;
  std::vector<uint32_t> stackData_;  // records not yet sent: count, ids
  std::vector<const void*> stackScratch_;
  // Address -> index of its pending entry, or -1 once sent.
  Table live_;
  Table raw_;
  // Linked buffer -> its owner, and owner -> its linked buffers (dropped
  // with the owner, so a block never names a freed object).
  std::unordered_map<uintptr_t, uintptr_t> buffers_;
  std::unordered_map<uintptr_t, std::vector<uintptr_t>> ownedBuffers_;
  void unlinkBuffer(uintptr_t buffer);
  int64_t* accounting_ = nullptr;
  std::unordered_map<uintptr_t, size_t> accounted_;
  // The tracker whose reports come here, and the observer it had.
  ResourceTracker* resources_ = nullptr;
  ResourceReportObserver* previousResourceObserver_ = nullptr;
};

}  // namespace tq
