/*
 * Turns reports of allocations, frees and resizes into telemetry records. Allocations and resizes
 * become entries through record() and wait for flushTraces(), which describes the objects still
 * alive; frees are written directly by knownFreed(). live_ and raw_ join the two paths by mapping
 * an address to its pending entry, while buffers_ and ownedBuffers_ tie list blocks to objects
 * already sent. busy_ is raised around the sampler's own work, so what that work allocates is not
 * recorded.
 */
#include "diagnostics/telemetry/telemetry_memory_sampler.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "diagnostics/amf3/records.h"
#include "diagnostics/telemetry/telemetry_session.h"
#include "gc/collector/heap_graph.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {
// The names must stay in the order in which flushTraces() lists the field values.
const char* const kAllocationMembers[] = {"time", "id", "size", "stackid", "type"};
const char* const kDeallocationMembers[] = {"time", "id"};
const RecordDescriptor& allocationDescriptor() {
  static const RecordDescriptor d(".memory.objectAllocation", kAllocationMembers, 5);
  return d;
}
const char* const kReallocationMembers[] = {"time", "id", "size", "stackid"};
const RecordDescriptor& reallocationDescriptor() {
  static const RecordDescriptor d(".memory.reallocation", kReallocationMembers, 4);
  return d;
}
const RecordDescriptor& deallocationDescriptor() {
  static const RecordDescriptor d(".memory.deallocation", kDeallocationMembers, 2);
  return d;
}
}  // namespace

TelemetryMemorySampler::TelemetryMemorySampler(TelemetryStackSource* stack, std::atomic<int32_t>* due,
                                               Collector* collector, ScriptCore* core)
    : TelemetrySampler(stack, due), ReapedObjectCallback(collector), core_(core), stackScratch_(kMaxDepth + 1) {
  // If the collector already has an observer, observed_ stays null and the destructor leaves that
  // observer alone.
  if (collector && !collector->sampler()) {
    collector->setSampler(this);
    observed_ = collector;
  }
}

TelemetryMemorySampler::~TelemetryMemorySampler() {
  stopAll();
  stopObservingResources();
  // Cleared only while it still points here, so an observer installed later is not removed.
  if (observed_ && observed_->sampler() == this) observed_->setSampler(nullptr);
}

void TelemetryMemorySampler::startAllocationTraces(TelemetrySession* session, ResourceTracker* resources) {
  // The first session given is kept; a later start does not replace it.
  if (!session_) session_ = session;
  // A repeated start must not reach the clear below, since live_ and raw_ hold indexes into
  // entries_.
  if (tracing_) return;
  entries_.clear();
  entries_.reserve(kMaxEntries);
  tracing_ = true;
  stopAccounting();
  // The player's tracked resources report here.
  if (resources && !resources_) {
    resources_ = resources;
    previousResourceObserver_ = resources->setObserver(this);
  }
}

void TelemetryMemorySampler::stopObservingResources() {
  if (!resources_) return;
  // From any thread: once the tracker took this observer away no report
  // runs into it.
  resources_->replaceObserver(this, previousResourceObserver_);
  resources_ = nullptr;
  previousResourceObserver_ = nullptr;
}

void TelemetryMemorySampler::startAccounting(int64_t* counter) {
  if (!tracing_) return;
  accounting_ = counter;
  // Blocks counted toward an earlier counter must not be taken off the new one when they are
  // freed.
  accounted_.clear();
}

void TelemetryMemorySampler::stopAccounting() {
  accounting_ = nullptr;
  accounted_.clear();
}

void TelemetryMemorySampler::resourceAllocated(const TrackedResource* resource, const char* categoryName,
                                               int64_t bytes) {
  // Entry sizes are 32-bit: a 3 GB resource is recorded as 2147483647, a negative figure as 0.
  record(kTyped, reinterpret_cast<uintptr_t>(resource),
         static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, INT32_MAX)), categoryName);
}

void TelemetryMemorySampler::resourceReleased(const TrackedResource* resource, int64_t bytes) {
  // The free path uses the pointer only as a number, so casting away const modifies nothing.
  objectFreed(const_cast<TrackedResource*>(resource), static_cast<size_t>(std::max<int64_t>(bytes, 0)));
}

void TelemetryMemorySampler::startGcAllocationTraces(TelemetrySession* session, uint32_t threshold) {
  if (!session_) session_ = session;
  // This flag alone records nothing: record() also requires tracing_, which
  // startAllocationTraces() sets.
  rawTracing_ = true;
  threshold_ = threshold;
}

void TelemetryMemorySampler::stopAll() {
  stopSampling();
  tracing_ = rawTracing_ = false;
  // Unsent entries are dropped, not flushed, and the tables are emptied with them because their
  // indexes would point at nothing.
  entries_ = {};
  live_.clear();
  raw_.clear();
  buffers_.clear();
  ownedBuffers_.clear();
  stackData_.clear();
  stopAccounting();
  stopObservingResources();
}

// Returns the id of the current script stack, or 0 if there is none. A known stack gets its
// earlier id and queues nothing. A new one gets the next number and is queued as its length
// followed by its method ids: a first stack with method ids 7 and 9 gets id 1 and queues 2, 7, 9.
uint32_t TelemetryMemorySampler::internStack() {
  int32_t n = stack_->stackMethods(stackScratch_.data(), kMaxDepth);
  if (n <= 0) return 0;
  bool deeper = n > kMaxDepth;
  std::vector<uint32_t> ids(static_cast<size_t>(std::min(n, kMaxDepth)));
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = methodId(stackScratch_[i]);
  // The mark takes the place of the last id kept, so deep stacks that differ only from that
  // position on share one id.
  if (deeper) ids.back() = kDeeperMark;
  auto it = stackIds_.find(ids);
  if (it != stackIds_.end()) return it->second;
  uint32_t id = static_cast<uint32_t>(stackIds_.size() + 1);
  stackData_.push_back(static_cast<uint32_t>(ids.size()));
  stackData_.insert(stackData_.end(), ids.begin(), ids.end());
  stackIds_.emplace(std::move(ids), id);
  return id;
}

void TelemetryMemorySampler::record(uint32_t kind, uintptr_t object, int32_t size, const char* text) {
  if (!tracing_ || busy_ || !object) return;
  busy_ = true;
  if (entries_.size() >= kMaxEntries) {
    // flushTraces() returns at once while busy_ is set, so the guard is lowered for the call and
    // raised again afterwards.
    busy_ = false;
    flushTraces();
    busy_ = true;
  }
  Entry e;
  e.kind = kind;
  e.object = object;
  e.size = size;
  e.time = sessionTime();
  e.stackId = internStack();
  if (text) std::snprintf(e.text, sizeof e.text, "%s", text);  // cut to 31 characters
  // A resize leaves the object's entry as it is (sent).
  if (kind != kResized) (kind == kRaw ? raw_ : live_)[object] = static_cast<int64_t>(entries_.size());
  // The index stored above is the list's size before this push, which is the slot the entry lands
  // in.
  entries_.push_back(e);
  busy_ = false;
}

// Size 0 stands for not measured yet; the flush or the free, whichever comes first, fills it in.
void TelemetryMemorySampler::rcObjectCreated(void* object) { record(kNewObject, reinterpret_cast<uintptr_t>(object), 0); }

void TelemetryMemorySampler::objectAllocated(void* object, size_t size) {
  if (accounting_ && !busy_) {
    // Counted toward the component that asked, not traced.
    *accounting_ += static_cast<int64_t>(size);
    accounted_[reinterpret_cast<uintptr_t>(object)] = size;
    return;
  }
  if (!rawTracing_ || size < threshold_) return;
  record(kRaw, reinterpret_cast<uintptr_t>(object), static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)));
}

void TelemetryMemorySampler::objectFreed(void* object, size_t size) {
  // Every collector free comes here, most of objects no table knows: those
  // take two probes and leave.
  const auto addr = reinterpret_cast<uintptr_t>(object);
  const auto live = live_.empty() ? live_.end() : live_.find(addr);
  const auto raw = raw_.empty() ? raw_.end() : raw_.find(addr);
  if (live != live_.end() || raw != raw_.end()) {
    knownFreed(addr, size, live, raw);
    return;
  }
  if (accounting_ && !accounted_.empty()) {
    // The recorded size is taken off, not the one the free reports, so the counter loses exactly
    // what it gained.
    auto a = accounted_.find(addr);
    if (a != accounted_.end()) {
      *accounting_ -= static_cast<int64_t>(a->second);
      accounted_.erase(a);
    }
  }
  // The address may be a list block linked to an object already sent; a stale link would credit a
  // later block at this address to the wrong owner.
  if (!buffers_.empty()) unlinkBuffer(addr);
}

void TelemetryMemorySampler::knownFreed(uintptr_t addr, size_t size, Table::iterator live, Table::iterator raw) {
  // The tables are handled independently, so an address held by both, as a raw block and as an
  // object, leaves both.
  for (auto [table, it] : {std::pair{&live_, live}, std::pair{&raw_, raw}}) {
    if (it == table->end()) continue;
    if (it->second >= 0) {
      // Not sent yet: it goes out with the size given now and no class.
      Entry& e = entries_[static_cast<size_t>(it->second)];
      // The entry is marked instead of removed, because erasing it would shift the indexes held
      // for later entries.
      e.gone = true;
      if (e.size == 0) e.size = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    }
    table->erase(it);
  }
  if (!ownedBuffers_.empty())
    if (auto o = ownedBuffers_.find(addr); o != ownedBuffers_.end()) {
      for (uintptr_t b : o->second) buffers_.erase(b);
      ownedBuffers_.erase(o);
    }
  // A free during the sampler's own work still updates the tables above but is not reported. If
  // the allocation is still pending, its deletion is written first; the time fields carry the real
  // order.
  if (busy_ || !session_ || !session_->connected()) return;
  busy_ = true;
  TelemetryRecord r(deallocationDescriptor(), {RecordField::uint64(sessionTime()), RecordField::idBits(addr)});
  session_->writeMetric(".memory.deleteObject", &r);
  busy_ = false;
}

void TelemetryMemorySampler::objectChanged(void* object) {
  auto addr = reinterpret_cast<uintptr_t>(object);
  // A linked buffer's change is its owner's.
  if (!buffers_.empty())
    if (auto b = buffers_.find(addr); b != buffers_.end()) addr = b->second;
  resized(addr);
}

void TelemetryMemorySampler::resized(uintptr_t addr) {
  auto it = live_.find(addr);
  if (!tracing_ || busy_ || it == live_.end() || it->second >= 0) return;
  // Only objects whose allocation this sampler saw (alive, so readable).
  size_t size = reinterpret_cast<RcObjectBase*>(addr)->bytesUsed();
  record(kResized, addr, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)));
  // This sends every waiting entry, not just the resize.
  flushTraces();
}

void TelemetryMemorySampler::bufferReplaced(void* old, void* replacement) {
  if (buffers_.empty()) return;
  auto b = buffers_.find(reinterpret_cast<uintptr_t>(old));
  if (b == buffers_.end()) return;
  // Copied out because unlinkBuffer() erases the map node that b refers to.
  uintptr_t owner = b->second;
  unlinkBuffer(reinterpret_cast<uintptr_t>(old));
  // A null replacement is ignored here, and the owner's new size is still reported.
  bufferLinked(owner, reinterpret_cast<uintptr_t>(replacement));
  resized(owner);
}

void TelemetryMemorySampler::bufferLinked(uintptr_t owner, uintptr_t buffer) {
  auto it = live_.find(owner);
  // Only owners already sent take links, and a block that is already linked keeps its first owner.
  if (it == live_.end() || it->second >= 0 || !buffer || buffers_.count(buffer)) return;
  buffers_[buffer] = owner;
  ownedBuffers_[owner].push_back(buffer);
}

void TelemetryMemorySampler::unlinkBuffer(uintptr_t buffer) {
  auto b = buffers_.find(buffer);
  if (b == buffers_.end()) return;
  // Both maps must change together; the link itself goes last because its owner is needed for this
  // lookup.
  auto o = ownedBuffers_.find(b->second);
  if (o != ownedBuffers_.end()) {
    std::erase(o->second, buffer);
    if (o->second.empty()) ownedBuffers_.erase(o);
  }
  buffers_.erase(b);
}

namespace {
// Names the blocks an object owns (its lists' element blocks) to the
// sampler; the values it holds are not followed.
struct BufferLinker final : HeapGraphVisitor {
  explicit BufferLinker(std::function<void(uintptr_t, uintptr_t)> link) : link(std::move(link)) {}
  void visitBlock(const RcObjectBase* owner, const void* block) override {
    link(reinterpret_cast<uintptr_t>(owner), reinterpret_cast<uintptr_t>(block));
  }
  void visitValue(const RcObjectBase*, uintptr_t, bool) override {}
  std::function<void(uintptr_t, uintptr_t)> link;
};
}  // namespace

// The walk runs on the object itself, so the owner must be alive; flushTraces() checks that before
// calling.
void TelemetryMemorySampler::linkBuffers(uintptr_t owner) {
  BufferLinker linker([this](uintptr_t o, uintptr_t b) { bufferLinked(o, b); });
  reinterpret_cast<RcObjectBase*>(owner)->visitReferences(linker);
}

// Fills in a size of 0 through the pointer and returns the class text. The text is empty without
// traits or a core, and flushTraces() then writes "[Unknown]".
std::string TelemetryMemorySampler::describe(uintptr_t object, int32_t* size) const {
  // Only objects this sampler knows to be alive get here.
  if (*size == 0) *size = static_cast<int32_t>(std::min<size_t>(Collector::objectSize(reinterpret_cast<void*>(object)), INT32_MAX));
  auto* base = reinterpret_cast<RcObjectBase*>(object);
  if (auto* o = dynamic_cast<ScriptObjectBase*>(base)) {
    const Traits* t = o->traits();
    if (!t || !core_) return std::string();
    TextPrinter p(core_);
    p.writeTraits(t);
    return "[object " + std::string(p.text()) + "]";
  }
  if (dynamic_cast<String*>(base)) return "[class String]";
  return std::string();
}

void TelemetryMemorySampler::flushStackIdMap() {
  // While there is no connection stackData_ is kept, so queued stacks go out with a later flush.
  if (stackData_.empty() || !session_ || !session_->connected()) return;
  session_->writeUints(".memory.stackIdMap", stackData_.data(), static_cast<uint32_t>(stackData_.size()));
  stackData_.clear();
}

void TelemetryMemorySampler::flushTraces() {
  if (busy_ || entries_.empty()) return;
  busy_ = true;
  // Without a connection the entries are still used up: nothing is written, but living objects are
  // marked as sent and the list is emptied.
  bool connected = session_ && session_->connected();
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.kind == kResized) {
      if (connected) {
        TelemetryRecord r(reallocationDescriptor(),
                          {RecordField::uint64(e.time), RecordField::idBits(e.object),
                           RecordField::uint32(static_cast<uint32_t>(std::max(e.size, 0))),
                           RecordField::uint32(e.stackId)});
        session_->writeMetric(".memory.updateObject", &r);
      }
      continue;
    }
    auto& table = e.kind == kRaw ? raw_ : live_;
    auto it = table.find(e.object);
    // An address can be reused within one batch. If entry 3 was freed and entry 8 got the same
    // address, the table holds 8, so entry 3 is not alive and cannot claim the newer object.
    bool alive = !e.gone && it != table.end() && it->second == static_cast<int64_t>(i);
    // Read before describe() replaces the 0 with a real size.
    const bool measured = e.size == 0;
    std::string text;
    if (e.kind == kRaw) {
      text = "[Internal Object]";
    } else if (e.kind == kTyped) {
      text = e.text;  // the resource's category; never read as an object
    } else if (alive) {
      text = describe(e.object, &e.size);
    }
    if (text.empty() && e.kind != kTyped) text = "[Unknown]";
    if (connected) {
      TelemetryRecord r(allocationDescriptor(),
                        {RecordField::uint64(e.time), RecordField::idBits(e.object),
                         RecordField::uint32(static_cast<uint32_t>(std::max(e.size, 0))),
                         RecordField::uint32(e.stackId), RecordField::string(text.c_str())});
      session_->writeMetric(".memory.newObject", &r);
    }
    if (alive) {
      // This must come before linkBuffers(), since bufferLinked() refuses an owner that still has
      // a pending index.
      it->second = -1;  // sent: its free is still reported
      if (e.kind == kNewObject && measured) linkBuffers(e.object);
    }
  }
  // Each pending index in the tables has become -1 by now, so emptying the list leaves none
  // dangling.
  entries_.clear();
  // The entries just sent refer to stacks by id, so the queued names and stacks follow in the same
  // flush.
  if (connected) {
    flushMethodNameMap();
    flushStackIdMap();
  }
  busy_ = false;
}

}  // namespace tq
