// The telemetry sampler by direct construction (the player never starts
// it): ticks, samples with their tick times, method ids and names, deep
// stacks, and the report's records as a profiler decodes them.
#include "diagnostics/telemetry/telemetry_sampler.h"
#include "diagnostics/telemetry/telemetry_memory_sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/records.h"
#include "diagnostics/telemetry/telemetry_session.h"
#include "diagnostics/telemetry/telemetry_transport.h"
#include "surface/image/resource_tracker.h"
#include "diagnostics/telemetry/test_resource.h"
#include "gc/collector/heap_graph.h"
#include "gc/collector/test_support.h"

namespace tq {
namespace {

class SamplerTestTransport final : public TelemetryTransport {
 public:
  bool connect() override { return true; }
  void close() override {}
  bool isConnected() const override { return true; }
  void send(const uint8_t* bytes, size_t length) override { all.insert(all.end(), bytes, bytes + length); }
  void flush() override {}
  size_t memoryUsed() const override { return 0; }
  uint64_t takeTransmitTime() override { return 0; }
  void poll() override {}
  std::vector<uint8_t> all;
};

// Methods are small integers; frame i of the stack is method stack[i].
class SamplerTestStack final : public TelemetryStackSource {
 public:
  int32_t stackMethods(const void** out, int32_t capacity) override {
    int32_t n = static_cast<int32_t>(stack.size());
    for (int32_t i = 0; i < std::min(n, capacity); ++i) out[i] = reinterpret_cast<const void*>(stack[size_t(i)]);
    return n > capacity ? capacity + 1 : n;
  }
  std::string methodName(const void* m) override { return "m" + std::to_string(reinterpret_cast<uintptr_t>(m)); }
  std::vector<uintptr_t> stack;
};

struct Decoded {
  std::string name;
  AMF3Value value;
};
std::vector<Decoded> samplerRecords(const std::vector<uint8_t>& bytes) {
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, bytes.data(), bytes.size());
  std::vector<Decoded> out;
  while (r.available()) {
    AMF3Value v;
    if (!r.readValue(&v)) break;
    ctx.readRefs.clearObjects();
    auto* o = v.as<AMF3DynamicObject>();
    const AMF3Value* n = o ? o->sealed("name") : nullptr;
    if (!n || !n->asString() || std::string(n->asString()).rfind(".sampler.", 0) != 0) continue;
    const AMF3Value* value = o->sealed("value");
    out.push_back({n->asString(), value ? *value : AMF3Value()});
  }
  EXPECT_EQ(r.available(), 0u);
  return out;
}

TEST(TelemetrySampler, SamplesCarryTheirTicksMethodIdsAndNames) {
  SamplerTestTransport transport;
  TelemetrySession session(&transport);
  session.start();
  SamplerTestStack stack;
  std::atomic<int32_t> due{0};
  TelemetrySampler sampler(&stack, &due);
  sampler.startSampling(&session, false);
  ASSERT_TRUE(sampler.started());

  struct Step {
    const char* what;
    int ticks;
    std::vector<uintptr_t> stack;
    uint32_t depth;      // of the sample written (0: none)
    std::vector<uint32_t> ids;
  } steps[] = {
      {"three ticks, two frames", 3, {7, 8}, 2, {1, 2}},
      {"one tick, a known and a new method", 1, {9, 7}, 2, {3, 1}},
      {"no script on the stack: no sample", 2, {}, 0, {}},
      {"a stack deeper than 128 marks its last id", 1, std::vector<uintptr_t>(130, 7), 128, {}},
  };
  size_t written = 0;
  for (const Step& st : steps) {
    for (int i = 0; i < st.ticks; ++i) sampler.onTick();
    EXPECT_EQ(due.load(), 1) << st.what;
    stack.stack = st.stack;
    sampler.takeSample();
    EXPECT_EQ(due.load(), 0) << st.what;
    if (st.depth) ++written;
    EXPECT_EQ(sampler.storedSamples(), written) << st.what;
  }
  stack.stack = std::vector<uintptr_t>(200, 7);
  EXPECT_EQ(sampler.stackDepth(), 129);
  stack.stack = {7, 8};
  EXPECT_EQ(sampler.stackDepth(), 2);

  sampler.report();
  session.flush();
  auto recs = samplerRecords(transport.all);
  std::vector<std::string> names;
  for (const Decoded& d : recs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{".sampler.sample", ".sampler.sample", ".sampler.sample",
                                             ".sampler.methodNameMap", ".sampler.medianInterval",
                                             ".sampler.averageInterval", ".sampler.maxInterval"}));
  ASSERT_GE(recs.size(), 7u);
  const uint32_t wantTicks[] = {3, 1, 1};
  size_t stepOf[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    auto* s = recs[i].value.as<AMF3DynamicObject>();
    ASSERT_NE(s, nullptr) << i;
    EXPECT_STREQ(s->traits()->className(), "Sampler_sample");
    EXPECT_EQ(s->sealed("numticks")->asInt(), int32_t(wantTicks[i])) << i;
    auto* times = s->sealed("ticktimes")->as<AMF3DoubleVector>();
    ASSERT_NE(times, nullptr) << i;
    EXPECT_EQ(times->items.size(), wantTicks[i]) << i;
    for (size_t k = 1; k < times->items.size(); ++k) EXPECT_LE(times->items[k - 1], times->items[k]);
    auto* ids = s->sealed("callstack")->as<AMF3UintVector>();
    ASSERT_NE(ids, nullptr) << i;
    const Step& st = steps[stepOf[i]];
    ASSERT_EQ(ids->items.size(), st.depth) << i;
    if (!st.ids.empty()) {
      EXPECT_EQ(ids->items, st.ids) << i;
    } else {
      EXPECT_EQ(ids->items.back(), TelemetrySampler::kDeeperMark);
      EXPECT_EQ(ids->items.front(), 1u);
    }
  }
  // The names of ids 1, 2, 3 in id order, each ending in a zero byte.
  auto* map = recs[3].value.as<AMF3ByteArray>();
  ASSERT_NE(map, nullptr);
  std::string text(reinterpret_cast<const char*>(map->data()), map->length());
  EXPECT_EQ(text, std::string("m7\0m8\0m9\0", 9));
  // 100 ticks or fewer: the median is 1000.
  EXPECT_EQ(recs[4].value.kind() == amf3kind::kInteger ? recs[4].value.asInt() : recs[4].value.asDouble(), 1000);
  EXPECT_EQ(sampler.storedSamples(), 0u);

  // Nothing sampled since: a report writes nothing.
  size_t before = transport.all.size();
  sampler.report();
  session.flush();
  EXPECT_EQ(samplerRecords(std::vector<uint8_t>(transport.all.begin() + before, transport.all.end())).size(), 0u);
  sampler.stopSampling();
  EXPECT_FALSE(sampler.started());
}

// A worker's sampler services its telemetry after each report a sample
// makes (at the latest when the buffer is full), once the report is out.
TEST(TelemetrySampler, AFullBufferReportsThenPollsTheWorker) {
  SamplerTestTransport transport;
  SamplerTestStack stack;
  stack.stack = {7};
  std::atomic<int32_t> due{0};
  TelemetrySession session(&transport);
  session.start();
  TelemetrySampler sampler(&stack, &due);
  sampler.startSampling(&session, false);
  int polls = 0;
  size_t storedAtPoll = 1;
  sampler.setWorkerPoll([&] {
    ++polls;
    storedAtPoll = sampler.storedSamples();
  });
  size_t taken = 0;
  while (polls == 0 && taken < TelemetrySampler::kMaxSamples) {
    sampler.onTick();
    sampler.takeSample();
    ++taken;
  }
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(storedAtPoll, 0u);  // reported before the poll
  session.flush();
  EXPECT_NE(std::string(transport.all.begin(), transport.all.end()).find(".sampler.sample"), std::string::npos);
  sampler.stopSampling();
}

TEST(TelemetrySampler, TheTickThreadFlagsSamples) {
  SamplerTestTransport transport;
  TelemetrySession session(&transport);
  session.start();
  SamplerTestStack stack;
  stack.stack = {1};
  std::atomic<int32_t> due{0};
  TelemetrySampler sampler(&stack, &due);
  sampler.startSampling(&session);
  // Counts the ticks the script side meets; the deadline only keeps a
  // broken tick thread from hanging the run, no rate is asserted.
  size_t ticks = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
    if (!due.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
      continue;
    }
    ++ticks;
    sampler.takeSample();
  }
  EXPECT_EQ(ticks, 3u);
  EXPECT_EQ(sampler.storedSamples(), ticks);
  sampler.stopSampling();  // joins the thread
  EXPECT_EQ(due.load(), 0);
}

// The ".memory." records in order: name, then the record's members.
struct MemoryRecord {
  std::string name;
  const AMF3DynamicObject* record = nullptr;
  AMF3Value value;
  double number(const char* member) const {
    const AMF3Value* v = record ? record->sealed(member) : nullptr;
    if (!v) return -1;
    return v->kind() == amf3kind::kInteger ? v->asInt() : v->asDouble();
  }
  std::string text(const char* member) const {
    const AMF3Value* v = record ? record->sealed(member) : nullptr;
    return v && v->asString() ? v->asString() : "";
  }
};
std::vector<MemoryRecord> memoryRecords(const std::vector<uint8_t>& bytes) {
  AMF3Context ctx;
  AMF3SpanReader r(&ctx, bytes.data(), bytes.size());
  std::vector<MemoryRecord> out;
  while (r.available()) {
    AMF3Value v;
    if (!r.readValue(&v)) break;
    ctx.readRefs.clearObjects();
    auto* o = v.as<AMF3DynamicObject>();
    const AMF3Value* n = o ? o->sealed("name") : nullptr;
    if (!n || !n->asString() || std::string(n->asString()).rfind(".memory.", 0) != 0) continue;
    MemoryRecord m;
    m.name = n->asString();
    if (const AMF3Value* value = o->sealed("value")) m.value = *value;
    m.record = m.value.as<AMF3DynamicObject>();
    out.push_back(std::move(m));
  }
  return out;
}

double idOf(uintptr_t address) {
  double d;
  uint64_t bits = address;
  std::memcpy(&d, &bits, 8);
  return d;
}

class TelemetryMemorySamplerTest : public testing::CollectorTest {};

// Allocations wait for the flush, frees go out at once; an object freed
// first is sent with the size given at its free and no class; raw blocks
// count from the threshold and only with the object traces; stacks are
// sent once, by id.
TEST_F(TelemetryMemorySamplerTest, TracesWaitFreesGoAtOnceStacksByIdOnce) {
  SamplerTestTransport transport;
  TelemetrySession session(&transport);
  session.start();
  SamplerTestStack stack;
  stack.stack = {7, 8};
  std::atomic<int32_t> due{0};
  TelemetryMemorySampler sampler(&stack, &due, c(), nullptr);
  ASSERT_TRUE(sampler.observing());
  // Raw tracing alone records nothing.
  sampler.startGcAllocationTraces(&session, 100);
  sampler.objectAllocated(reinterpret_cast<void*>(0x10000), 500);
  EXPECT_EQ(sampler.pendingEntries(), 0u);
  sampler.startAllocationTraces(&session);
  sampler.objectAllocated(reinterpret_cast<void*>(0x20000), 50);  // below the threshold
  sampler.objectAllocated(reinterpret_cast<void*>(0x30000), 200);
  sampler.rcObjectCreated(reinterpret_cast<void*>(0x40000));
  stack.stack = {};
  sampler.objectAllocated(reinterpret_cast<void*>(0x50000), 300);  // no script: stack id 0
  EXPECT_EQ(sampler.pendingEntries(), 3u);
  // A change of size before the allocation went out, or of an object never
  // traced, is no record (the flush measures the first).
  sampler.objectChanged(reinterpret_cast<void*>(0x40000));
  sampler.objectChanged(reinterpret_cast<void*>(0x70000));
  EXPECT_EQ(sampler.pendingEntries(), 3u);
  sampler.objectFreed(reinterpret_cast<void*>(0x40000), 48);  // before its allocation went out
  sampler.objectFreed(reinterpret_cast<void*>(0x20000), 50);  // never traced: nothing
  sampler.flushTraces();
  session.flush();
  auto rs = memoryRecords(transport.all);
  ASSERT_EQ(rs.size(), 5u);
  EXPECT_EQ(rs[0].name, ".memory.deleteObject");
  EXPECT_EQ(rs[0].number("id"), idOf(0x40000));
  struct Expected {
    uintptr_t id;
    double size, stack;
    const char* type;
  } expected[] = {{0x30000, 200, 1, "[Internal Object]"}, {0x40000, 48, 1, "[Unknown]"},
                  {0x50000, 300, 0, "[Internal Object]"}};
  for (size_t i = 0; i < 3; ++i) {
    const MemoryRecord& r = rs[1 + i];
    EXPECT_EQ(r.name, ".memory.newObject") << i;
    EXPECT_EQ(r.number("id"), idOf(expected[i].id)) << i;
    EXPECT_EQ(r.number("size"), expected[i].size) << i;
    EXPECT_EQ(r.number("stackid"), expected[i].stack) << i;
    EXPECT_EQ(r.text("type"), expected[i].type) << i;
  }
  // The one stack: its depth, then its method ids.
  EXPECT_EQ(rs[4].name, ".memory.stackIdMap");
  auto* ids = rs[4].value.as<AMF3UintVector>();
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->items, (std::vector<uint32_t>{2, 1, 2}));

  // A sent allocation's free goes out; the same stack again keeps its id
  // and is not sent again.
  sampler.objectFreed(reinterpret_cast<void*>(0x30000), 200);
  stack.stack = {7, 8};
  sampler.objectAllocated(reinterpret_cast<void*>(0x60000), 100);
  sampler.flushTraces();
  session.flush();
  rs = memoryRecords(transport.all);  // later records refer to earlier strings
  ASSERT_EQ(rs.size(), 7u);
  EXPECT_EQ(rs[5].name, ".memory.deleteObject");
  EXPECT_EQ(rs[5].number("id"), idOf(0x30000));
  EXPECT_EQ(rs[6].name, ".memory.newObject");
  EXPECT_EQ(rs[6].number("stackid"), 1);
  sampler.stopAll();
  EXPECT_FALSE(sampler.tracing());
}

using testing::SizedResource;

// A session recording what it sends and a stack to name, for one sampler.
struct SamplerRig {
  SamplerRig() { session.start(); }
  SamplerTestTransport transport;
  TelemetrySession session{&transport};
  SamplerTestStack stack;
  std::atomic<int32_t> due{0};
};

// Traces stopped on another thread than the one that started them leave
// the tracker without the sampler as its observer, whichever thread
// tracks next (an observer kept per thread stayed behind, dangling, on
// the starting one).
TEST_F(TelemetryMemorySamplerTest, TracesStoppedOnAnotherThreadLeaveTheTrackerUnobserved) {
  SamplerRig rig;
  ResourceTracker tracker;
  SizedResource image(&tracker, TrackedResource::kDecodedImage, 4096);
  TelemetryMemorySampler sampler(&rig.stack, &rig.due, c(), nullptr);
  sampler.startAllocationTraces(&rig.session, &tracker);
  EXPECT_NE(tracker.observer(), nullptr);
  std::thread([&] { sampler.stopAll(); }).join();
  EXPECT_EQ(tracker.observer(), nullptr);
  image.track();
  image.untrack();
  EXPECT_EQ(sampler.pendingEntries(), 0u);
}

// The player's tracked resources are typed allocations named by their
// memory category (the name cut to 31 characters, an unnamed category
// empty), freed at once when untracked; none is traced before the traces
// start or after they stop. Raw blocks made while accounting runs count
// toward the counter instead of the traces, and leave it when freed.
TEST_F(TelemetryMemorySamplerTest, TrackedResourcesAreTypedAllocationsAndAccountingCountsRawBlocks) {
  SamplerRig rig;
  TelemetrySession& session = rig.session;
  rig.stack.stack = {3};
  ResourceTracker tracker;
  SizedResource early(&tracker, TrackedResource::kDecodedImage, 100);
  SizedResource image(&tracker, TrackedResource::kDecodedImage, 4096);
  SizedResource data(&tracker, TrackedResource::kBitmapData, 64);
  SizedResource unnamed(&tracker, TrackedResource::kTextFieldBitmap, 10);
  {
    TelemetryMemorySampler sampler(&rig.stack, &rig.due, c(), nullptr);
    early.track();  // before the traces: nothing
    sampler.startAllocationTraces(&session, &tracker);
    EXPECT_EQ(tracker.observer() != nullptr, true);
    image.track();
    data.track();
    unnamed.track();
    EXPECT_EQ(sampler.pendingEntries(), 3u);
    data.untrack();  // freed before it went out: deleted first, its size kept
    int64_t counted = 0;
    sampler.startAccounting(&counted);
    sampler.startGcAllocationTraces(&session, 1);
    sampler.objectAllocated(reinterpret_cast<void*>(0x90000), 700);
    sampler.objectAllocated(reinterpret_cast<void*>(0x98000), 300);
    sampler.objectFreed(reinterpret_cast<void*>(0x90000), 700);
    EXPECT_EQ(counted, 300);
    sampler.stopAccounting();
    EXPECT_EQ(sampler.pendingEntries(), 3u);
    sampler.flushTraces();
    image.untrack();
    sampler.stopAll();
    EXPECT_EQ(tracker.observer(), nullptr);
    unnamed.untrack();  // traces off: nothing
    session.flush();
  }
  auto rs = memoryRecords(rig.transport.all);
  ASSERT_EQ(rs.size(), 6u);
  EXPECT_EQ(rs[0].name, ".memory.deleteObject");
  EXPECT_EQ(rs[0].number("id"), idOf(reinterpret_cast<uintptr_t>(&data)));
  struct Expected {
    const SizedResource* resource;
    double size;
    const char* type;
  } expected[] = {{&image, 4096, ".mem.bitmap.image"}, {&data, 64, ".mem.bitmap.data"}, {&unnamed, 10, ""}};
  for (size_t i = 0; i < 3; ++i) {
    const MemoryRecord& r = rs[1 + i];
    EXPECT_EQ(r.name, ".memory.newObject") << i;
    EXPECT_EQ(r.number("id"), idOf(reinterpret_cast<uintptr_t>(expected[i].resource))) << i;
    EXPECT_EQ(r.number("size"), expected[i].size) << i;
    EXPECT_EQ(r.number("stackid"), 1) << i;
    EXPECT_EQ(r.text("type"), expected[i].type) << i;
  }
  EXPECT_EQ(rs[4].name, ".memory.stackIdMap");
  EXPECT_EQ(rs[5].name, ".memory.deleteObject");
  EXPECT_EQ(rs[5].number("id"), idOf(reinterpret_cast<uintptr_t>(&image)));
}

// A counted object owning a separate block, which it names to a walk of
// its references (as a vector names its element block).
struct BlockOwner final : RcObjectBase {
  void visitReferences(HeapGraphVisitor& v) override { v.visitBlock(this, block); }
  size_t bytesUsed() const override { return 32 + capacity; }
  void* block = nullptr;
  size_t capacity = 0;
};

// Once an object's allocation went out, the blocks it names are linked to
// it: a block replaced by a larger one (a list grew) is a resize of the
// owner, and so is a change reported on the new block. A block replaced
// before the owner was sent, or after it was freed, is nothing.
TEST_F(TelemetryMemorySamplerTest, ALinkedBufferReportsItsOwnersResize) {
  SamplerRig rig;
  TelemetryMemorySampler sampler(&rig.stack, &rig.due, c(), nullptr);
  sampler.startAllocationTraces(&rig.session);
  auto* owner = new (c()) BlockOwner;
  owner->stick();
  char blocks[4];
  owner->block = &blocks[0];
  sampler.bufferReplaced(&blocks[0], &blocks[1]);  // not sent yet: not linked
  EXPECT_EQ(sampler.pendingEntries(), 1u);
  sampler.flushTraces();
  owner->capacity = 100;
  sampler.bufferReplaced(&blocks[0], &blocks[1]);
  owner->capacity = 300;
  sampler.objectChanged(&blocks[1]);
  sampler.bufferReplaced(&blocks[0], &blocks[2]);  // no longer its block
  sampler.objectFreed(owner, 32);
  sampler.bufferReplaced(&blocks[1], &blocks[3]);  // its owner is gone
  rig.session.flush();
  auto rs = memoryRecords(rig.transport.all);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].name, ".memory.newObject");
  const double id = idOf(reinterpret_cast<uintptr_t>(owner));
  EXPECT_EQ(rs[0].number("id"), id);
  for (size_t i : {1, 2}) {
    EXPECT_EQ(rs[i].name, ".memory.updateObject") << i;
    EXPECT_EQ(rs[i].number("id"), id) << i;
  }
  EXPECT_EQ(rs[1].number("size"), 132);
  EXPECT_EQ(rs[2].number("size"), 332);
  EXPECT_EQ(rs[3].name, ".memory.deleteObject");
  sampler.stopAll();
}

}  // namespace
}  // namespace tq
