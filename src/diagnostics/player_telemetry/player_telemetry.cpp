#include "diagnostics/player_telemetry/player_telemetry.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "diagnostics/script_values/script_values.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "surface/image/resource_tracker.h"
#include "net/rtmp/media_message.h"
#include "platform/containers/byte_stream_buffer.h"
#include "player/core/globals/core_globals.h"
#include "player/core/globals/player_registry.h"
#include "platform/crypto/digest.h"
#include "platform/threads/safe_thread.h"
#include "platform/time/clock.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/script_object.h"
#include "vm/core/printer/text_printer.h"

namespace tq {

namespace {
std::atomic<uint32_t> nextInstance{0};
const double processStartMs = std::floor(currentTimeMillisecondsUtc());

uint32_t processors() {
  unsigned n = getProcessorCount();
  return n ? n : 1;
}

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  double s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  return s / processors();
}

uint64_t kb(uint64_t bytes) { return (bytes + 512) >> 10; }

// The VM's metrics and spans reach the outlet its core was given. A span's
// token carries its name and start (spans may end on another scope's
// exception path, so nothing is kept per thread).
struct VmSpan {
  const char* name;
  uint64_t start;
};
void vmMetric(void* telemetry, const char* name, double value) {
  auto* t = static_cast<PlayerTelemetryOutlet*>(telemetry);
  if (t && t->active()) static_cast<PlayerTelemetry*>(t)->session().writeValue(name, value);
}
void* vmBeginSpan(void* telemetry, const char* name) {
  auto* t = static_cast<PlayerTelemetryOutlet*>(telemetry);
  if (!t || !t->active()) return nullptr;
  ++t->spanDepth;
  return new VmSpan{name, t->now()};
}
void vmEndSpan(void* telemetry, void* token) {
  auto* t = static_cast<PlayerTelemetryOutlet*>(telemetry);
  auto* s = static_cast<VmSpan*>(token);
  if (!s) return;
  if (t) {
    t->span(s->name, s->start, false);
    if (t->spanDepth > 0) --t->spanDepth;
  }
  delete s;
}
}  // namespace

// The core's sampling points take the sampler's due samples. The labels of
// the pseudo frames pushed meanwhile (one or more every play step) are kept
// interned here, held by roots: a label seen before costs a comparison, not
// a hash and a table probe.
struct PlayerTelemetry::SamplerHook final : SamplePointHook {
  SamplerHook(TelemetrySampler* s, Collector* c)
      : sampler(s), names{NameSlot(c), NameSlot(c), NameSlot(c), NameSlot(c)} {}
  void takeDueSample() override { sampler->takeSample(); }
  String* pseudoFrameName(ScriptCore* core, const char* label) {
    const size_t length = std::strlen(label);
    for (NameSlot& slot : names) {
      // Compared by text too: a label need not be a literal.
      if (slot.label == label && slot.name && slot.name->equalsLatin1(label, int32_t(length))) return slot.name;
    }
    String* name = core->internStringLatin1(label);
    NameSlot& slot = names[next++ % 4];
    slot.label = label;
    slot.name = name;
    return name;
  }
  struct NameSlot {
    explicit NameSlot(Collector* c) : name(c) {}
    const char* label = nullptr;
    GCRootRC<String> name;
  };
  TelemetrySampler* sampler;
  NameSlot names[4];
  uint32_t next = 0;
};

namespace {
// A pseudo frame's label as an interned string, for a core that has a
// sampler (its sample point hook): the naming is a sampling point too.
String* vmPseudoFrameName(ScriptCore* core, const char* label) {
  if (!core || !core->samplePointHook() || !label) return nullptr;
  core->sampleCheck();
  SamplePointHook* hook = core->samplePointHook();
  if (hook && typeid(*hook) == typeid(PlayerTelemetry::SamplerHook))
    return static_cast<PlayerTelemetry::SamplerHook*>(hook)->pseudoFrameName(core, label);
  return core->internStringLatin1(label);
}
void installVmHooks() {
  DiagnosticsHooks& h = diagnosticsHooks();
  h.pseudoFrameName.store(vmPseudoFrameName, std::memory_order_release);
  h.metric.store(vmMetric, std::memory_order_release);
  h.beginSpan.store(vmBeginSpan, std::memory_order_release);
  h.endSpan.store(vmEndSpan, std::memory_order_release);
}

const char* const kCategoryNames[18] = {
    "", ".mem.bitmap.image", ".mem.bitmap.image", ".mem.bitmap.data", ".mem.bitmap.image", ".mem.bitmap.filter",
    ".mem.bitmap.filter", "", "", "", ".mem.bitmap.filter", ".mem.bitmap.display", ".mem.bitmap.cache", "", "",
    ".mem.script", "", ".mem.bitmap.source"};
}  // namespace

const char* memoryCategoryName(int category) {
  return category >= 1 && category <= 17 ? kCategoryNames[category] : "";
}

void computeMemoryMetrics(const PlayerMemoryFigures& f, MemoryMetric out[17]) {
  const uint64_t* c = f.trackedBytes;
  uint64_t t = kb(f.telemetryBytes);
  uint64_t nonScript = f.trackedTotal - c[15] + 512;
  uint64_t bitmap = nonScript / 1024;
  bool any = nonScript >= 1024;
  uint64_t cache = any ? kb(c[12]) : 0, filter = any ? kb(c[5] + c[6] + c[10]) : 0,
           image = any ? kb(c[1] + c[2] + c[4]) : 0, data = any ? kb(c[3]) : 0, source = any ? kb(c[17]) : 0,
           display = any ? kb(c[11]) : 0, script = any ? kb(c[15]) : 0;
  uint64_t shared = kb(f.socketAndMediaBytes);
  uint64_t transportKb = kb(f.transportBytes);
  // The telemetry connection's own buffers are not counted twice.
  uint64_t network = transportKb > shared ? f.streamKilobytes : f.streamKilobytes + shared - transportKb;
  uint64_t base = t + bitmap + script + network;
  MemoryMetric m[17] = {
      {".mem.total", base + 4 * f.heapCommittedPages},
      {".mem.used", base + 4 * f.heapUsedPages},
      {".mem.managed", 4 * f.collectorPages},
      {".mem.managed.used", f.managedBytes / 1024},
      {".mem.bytearray", f.byteArrayBytes / 1024},
      {".mem.bitmap", bitmap},
      {".mem.bitmap.source", source},
      {".mem.bitmap.cache", cache},
      {".mem.bitmap.filter", filter},
      {".mem.bitmap.image", image},
      {".mem.bitmap.data", data},
      {".mem.bitmap.display", display},
      {".mem.script", script},
      {".mem.network", network},
      {".mem.network.shared", shared},
      {".mem.otherinstances", f.otherPlayersKilobytes},
      {".mem.telemetry.overhead", t},
  };
  for (int i = 0; i < 17; ++i) out[i] = m[i];
}

std::unique_ptr<PlayerTelemetry> PlayerTelemetry::open(CorePlayer& player, const TelemetrySettings& settings,
                                                       int64_t rootInstance) {
  auto transport = std::make_unique<TcpTelemetryTransport>(&player, settings.host, settings.port);
  return std::make_unique<PlayerTelemetry>(&player, std::move(transport), settings, rootInstance);
}

PlayerTelemetry::PlayerTelemetry(CorePlayer* player, std::unique_ptr<TelemetryTransport> transport,
                                 const TelemetrySettings& settings, int64_t rootInstance)
    : player_(player),
      transport_(std::move(transport)),
      settings_(settings),
      instance_(nextInstance++),
      rootInstance_(rootInstance) {
  session_ = std::make_unique<TelemetrySession>(transport_.get());
  session_->start();
  transport_->attach(this);
  if (player_ && player_->collector()) player_->collector()->setSpanSink(this);
  announce();
}

uint64_t PlayerTelemetry::spanStart() {
  if (!session_ || !session_->connected()) return 0;
  uint64_t t = session_->now();
  return t ? t : 1;
}

void PlayerTelemetry::spanEnd(const char* name, uint64_t start) {
  if (session_) session_->writeSpan(name, start);
}

PlayerTelemetry::~PlayerTelemetry() { shutdown(); }

void PlayerTelemetry::startSampler() {
  if (!activeAllocTraces_ || !player_ || !player_->scriptCore() || !session_->connected()) return;
  if (!sampler_) {
    ScriptCore* core = player_->scriptCore();
    if (core->samplePointHook()) return;  // another sampler has the core
    sampledCore_ = core;
    samplerStack_ = std::make_unique<CoreTelemetryStack>(core);
    auto memory = std::make_unique<TelemetryMemorySampler>(samplerStack_.get(), core->sampleRequestWord(),
                                                           player_->collector(), core);
    memorySampler_ = memory.get();
    sampler_ = std::move(memory);
    samplerHook_ = std::make_unique<SamplerHook>(sampler_.get(), player_->collector());
    core->setSamplePointHook(samplerHook_.get());
    // A worker's script may run for long without a play step: a sampler
    // that samples services the connection after each report (not again
    // from inside that service). The player itself never starts
    // sampling (only the traces), so here the poll stays idle.
    if (rootInstance_ >= 0)
      sampler_->setWorkerPoll([this] {
        if (workerPolling_ || !session_->connected()) return;
        workerPolling_ = true;
        session_->writeTime(".player.workerpoll");
        transport_->poll();
        workerPolling_ = false;
      });
  }
  if (!memorySampler_->tracing()) {
    memorySampler_->startAllocationTraces(session_.get(), &player_->resourceTracker());
    if (activeAllAllocTraces_)
      memorySampler_->startGcAllocationTraces(session_.get(), static_cast<uint32_t>(settings_.allocationTraceThreshold));
  }
}

void PlayerTelemetry::stopSampler() {
  if (!sampler_) return;
  sampler_->stopSampling();  // joins the tick thread
  if (sampledCore_ && sampledCore_->samplePointHook() == samplerHook_.get()) sampledCore_->setSamplePointHook(nullptr);
  sampledCore_ = nullptr;
  {
    // Its name roots are released inside their collector.
    CollectorEnterScope scope(player_ ? player_->collector() : nullptr);
    samplerHook_.reset();
  }
  memorySampler_ = nullptr;
  sampler_.reset();
  samplerStack_.reset();
}

void PlayerTelemetry::attachScriptCore() {
  startSampler();
  if (coreAttached_ || !player_ || !player_->scriptCore()) return;
  installVmHooks();
  player_->scriptCore()->setTelemetryHook(static_cast<PlayerTelemetryOutlet*>(this));
  coreAttached_ = true;
}

void PlayerTelemetry::shutdown() {
  if (player_ && player_->collector() && player_->collector()->spanSink() == this) player_->collector()->setSpanSink(nullptr);
  dropScriptCommands();
  stopSampler();
  if (!session_) return;
  if (coreAttached_ && player_ && player_->scriptCore()) player_->scriptCore()->setTelemetryHook(nullptr);
  coreAttached_ = false;
  transport_->attach(nullptr);
  session_->unregisterHandler(this);
  // A connection still being made is waited for: what was encoded while it
  // was made is held for it, and closing now would drop all of it.
  waitForConnection();
  // What is encoded goes out before the connection closes (bounded: a
  // profiler that stopped reading does not hold the player).
  session_->flush();
  transport_->serviceUntil(2000, [](TelemetryTransport& t) { return t.pendingBytes() == 0; });
  session_->stop();
}

bool PlayerTelemetry::waitForConnection() {
  return transport_->serviceUntil(-1, [](TelemetryTransport& t) { return t.isConnected() || !t.hasSocket(); }) &&
         transport_->isConnected();
}

void PlayerTelemetry::announce() {
  TelemetrySession& s = *session_;
  lastCpuTime_ = s.now();
  lastCpuSample_ = cpuSeconds ? cpuSeconds() : processCpuSeconds();
  s.writeValue(".player.version", "51,1,3,6");
  s.writeValue(".player.zoaversion", "51.1.3.6");
  s.writeValue(".player.type", "Zoa");
  // A player run for the remote debugger says so (its globals' flag).
  const CoreGlobals* globals = player_ ? player_->globals() : nullptr;
  s.writeValue(".player.debugger", globals && globals->debugger());
  s.writeValue(".player.global.date", processStartMs);
  s.writeValue(".player.instance", instance_);
  if (rootInstance_ >= 0) s.writeValue(".player.root", static_cast<uint32_t>(rootInstance_));
  announceRoot();
  s.writeValue(".platform.cpucount", processors());
  update();
  // No sampling profiler stands behind this stream: the category is
  // refused whatever "SamplerEnabled" says (allocation traces stay live).
  s.writeValue(".tlm.category.unavailable", "sampler");
  // Only the digest is kept, never the password itself.
  const DigestAlgorithm* sha = findDigestAlgorithm("SHA-256");
  computeDigest(*sha, settings_.password.data(), settings_.password.size(), passwordDigest_);
  settings_.password.assign(settings_.password.size(), '\0');
  settings_.password.clear();
  if (settings_.cpuCapture) s.writeValue(".tlm.category.start", "cpu");
  struct {
    const char* name;
    bool on;
  } categories[] = {{"3D", settings_.stage3DAvailable},
                    {"sampler", false},
                    {"displayobjects", settings_.displayObjectCapture},
                    {"alloctraces", settings_.scriptObjectAllocationTraces},
                    {"allalloctraces", settings_.allGcAllocationTraces}};
  for (const auto& c : categories) s.writeValue(c.on ? ".tlm.category.enable" : ".tlm.category.disable", c.name);
  for (const char* m : {".snapshot.get", ".displayList.get", ".player.gc"}) s.registerCommand(m, this);
}

// The root movie's version and the capabilities query string. The player
// opens its telemetry before the root movie arrives, so they go out once
// its header was read: ahead of a detailed-metrics start its tag makes,
// else at the next play step.
void PlayerTelemetry::announceRoot() {
  if (rootAnnounced_ || !player_) return;
  LoadedMovie* root = player_->rootTimeline();
  if (!root || root->fileVersion() == 0) return;
  rootAnnounced_ = true;
  session_->writeValue(".player.scriptplayerversion", int32_t{root->movieVersion()});
  std::string capabilities;
  if (auto* core = dynamic_cast<PlayerScriptCore*>(player_->scriptCore())) {
    CapabilityMembers& members = core->capabilities();
    if (members.query) members.query(members);
    const CapabilityValue* v = members.find("serverString");
    if (v && v->kind == CapabilityValue::kText) capabilities = v->text;
  }
  session_->writeValue(".platform.capabilities", capabilities.c_str());
}

void PlayerTelemetry::frameService() {
  announceRoot();
  attachScriptCore();
  if (!session_->connected()) return;
  transport_->poll();  // services the socket, then update and tick
}

void PlayerTelemetry::update() {
  if (!session_->connected()) return;
  sendMemoryMetrics();
  if (sampler_) sampler_->report();
  if (memorySampler_) memorySampler_->flushTraces();
  if (!settings_.cpuCapture) return;
  uint64_t now = session_->now();
  if (now - lastCpuTime_ < 100001) return;
  double cpu = cpuSeconds ? cpuSeconds() : processCpuSeconds();
  double value = (cpu - lastCpuSample_) / static_cast<double>(now - lastCpuTime_) * 1000000.0 * processors();
  if (value != lastCpuValue_) {
    session_->writeValue(".player.cpu", value);
    lastCpuValue_ = value;
  }
  lastCpuSample_ = cpu;
  lastCpuTime_ = now;
}

PlayerMemoryFigures PlayerTelemetry::memoryFigures() {
  PlayerMemoryFigures f;
  if (CollectorHeap* heap = processHeap()) {
    f.heapCommittedPages = heap->committedPages();
    f.heapUsedPages = heap->pagesInUse();
  }
  if (player_ && player_->collector()) {
    Collector* c = player_->collector();
    f.collectorPages = c->policy().pagesOwned;
    // The allocators' running counters: walking every block for the exact
    // figure would cost more than the whole frame of a small movie.
    f.managedBytes = c->bytesAllocatedTotal();
    f.byteArrayBytes = c->externalBytes(0);
  }
  size_t transportBytes = 0;
  f.telemetryBytes = session_->memoryUsed(&transportBytes);
  if (sampler_) f.telemetryBytes += sampler_->memoryUsed();
  f.transportBytes = transportBytes;
  // Socket send chains and media messages are the process's, counted once
  // as shared network memory.
  f.socketAndMediaBytes = ChunkedByteBuffer::totalBlockBytes() + rtmp::mediaMessageBytes();
  if (!player_) return f;
  ResourceTracker& tracker = player_->resourceTracker();
  f.trackedTotal = uint64_t(std::max<int64_t>(tracker.totalBytes(), 0));
  f.trackedBytes[15] = uint64_t(std::max<int64_t>(tracker.categoryBytes(15), 0));
  // The other categories count only once half a kilobyte is tracked beside
  // the scripts' (an idle player has none): read them then.
  if (f.trackedTotal - f.trackedBytes[15] + 512 >= 1024)
    for (int c = 1; c <= ResourceTracker::kCategories; ++c)
      f.trackedBytes[c] = uint64_t(std::max<int64_t>(tracker.categoryBytes(c), 0));
  f.streamKilobytes = player_->netStreamBufferedBytes() / 1024;
  // Other players' figures as each published it in its last processed
  // frame (this one's own is not among them).
  if (CoreGlobals* globals = player_->globals(); globals && globals->players()) {
    const RegisteredPlayer* self = player_;
    globals->players()->forEach([&](RegisteredPlayer* p) {
      if (p != self) f.otherPlayersKilobytes += p->memoryKilobytesForOthers();
    });
  }
  return f;
}

void PlayerTelemetry::sendMemoryMetrics() {
  MemoryMetric m[17];
  computeMemoryMetrics(memoryFigures(), m);
  for (int i = 0; i < 17; ++i) {
    if (m[i].kilobytes == metricCache_[i]) continue;
    metricCache_[i] = m[i].kilobytes;
    session_->writeValue(m[i].name, m[i].kilobytes);
  }
}

void PlayerTelemetry::startDetailedMetrics(const uint8_t* digest) {
  if (!session_->connected()) return;
  announceRoot();  // the tag's movie has its header read
  if (digest && std::memcmp(digest, passwordDigest_, 32) != 0) {
    session_->writeValue(".tlm.detailedMetrics.error", "Wrong password");
    return;
  }
  detailedStarted_ = true;
  session_->writeValue(".tlm.category.start", "customMetrics");
  struct {
    const char* name;
    bool configured;
    bool* active;
  } categories[] = {{"3D", settings_.stage3DAvailable, &active3D_},
                    {"displayobjects", settings_.displayObjectCapture, &activeDisplayObjects_},
                    {"alloctraces", settings_.scriptObjectAllocationTraces, &activeAllocTraces_},
                    {"allalloctraces", settings_.allGcAllocationTraces, &activeAllAllocTraces_}};
  for (const auto& c : categories) {
    if (!c.configured) continue;
    *c.active = true;
    session_->writeValue(".tlm.category.start", c.name);
  }
  startSampler();  // the traces, now or once the player has its script core
  session_->writeValue(".tlm.detailedMetrics.start", true);
}

bool PlayerTelemetry::categoryActive(const char* category) {
  if (!session_->connected() || !detailedStarted_) return false;
  const std::string_view c(category);
  if (c == "displayobjects") return activeDisplayObjects_;
  if (c == "3D") return active3D_;
  if (c == "alloctraces") return activeAllocTraces_;
  if (c == "allalloctraces") return activeAllAllocTraces_;
  return false;
}

namespace {
const char* const kBitmapRegionMembers[] = {"xmin", "xmax", "ymin", "ymax", "id"};
const RecordDescriptor& bitmapRegionDescriptor() {
  static const RecordDescriptor d(".bitmapDataRegion", kBitmapRegionMembers, 5);
  return d;
}
}  // namespace

void PlayerTelemetry::bitmapRegionSpan(const char* name, uint64_t start, const int32_t region[4], uint32_t id) {
  const TelemetryRecord value(bitmapRegionDescriptor(),
                              {RecordField::int32(region[0]), RecordField::int32(region[1]),
                               RecordField::int32(region[2]), RecordField::int32(region[3]), RecordField::uint32(id)});
  session_->writeSpanValue(name, start, RecordField::object(&value));
}

void PlayerTelemetry::bitmapRegionMetric(const char* name, const int32_t region[4], uint32_t id) {
  const TelemetryRecord value(bitmapRegionDescriptor(),
                              {RecordField::int32(region[0]), RecordField::int32(region[1]),
                               RecordField::int32(region[2]), RecordField::int32(region[3]), RecordField::uint32(id)});
  session_->writeMetric(name, &value);
}

namespace {
const char* const kRegionMembers[] = {"xmin", "xmax", "ymin", "ymax", "name", "symbolname", "modified"};
const RecordDescriptor& regionDescriptor() {
  static const RecordDescriptor d(".region", kRegionMembers, 7);
  return d;
}
}  // namespace

void PlayerTelemetry::reportRegion(const char* span, uint64_t start, const TelemetryRegion& region) {
  if (!session_->connected()) return;
  int32_t r[4] = {0, 0, 0, 0};
  if (region.bounds[0] == 0x7FFFFFF) {
    // An empty object is written only as a parent whose children went out.
    if (start > lastRegionStart_) return;
  } else if (region.factor != 0) {
    const int64_t ox = regionOffsets_.empty() ? 0 : regionOffsets_.back().first;
    const int64_t oy = regionOffsets_.empty() ? 0 : regionOffsets_.back().second;
    const int64_t offset[4] = {ox, ox, oy, oy};
    for (int i = 0; i < 4; ++i)
      r[i] = int32_t(std::clamp<int64_t>((offset[i] + region.bounds[i]) / region.factor, INT32_MIN, INT32_MAX));
  }
  std::string symbol;
  if (const ScriptObject* o = region.scriptObject) {
    ScriptCore* core = player_ ? player_->scriptCore() : nullptr;
    if (const Traits* t = o->traits(); t && core) {
      TextPrinter p(core);
      p.writeTraits(t);
      symbol = p.text();
    }
  }
  const TelemetryRecord value(regionDescriptor(),
                              {RecordField::int32(r[0]), RecordField::int32(r[1]), RecordField::int32(r[2]),
                               RecordField::int32(r[3]), region.name ? RecordField::string(region.name) : RecordField(),
                               symbol.empty() ? RecordField() : RecordField::string(symbol.c_str()),
                               RecordField::boolean(region.modified)});
  session_->writeSpanValue(span, start, RecordField::object(&value), true);
  lastRegionStart_ = start;
}

void PlayerTelemetry::pushRegionOffset(int32_t x, int32_t y) {
  const int64_t tx = regionOffsets_.empty() ? 0 : regionOffsets_.back().first;
  const int64_t ty = regionOffsets_.empty() ? 0 : regionOffsets_.back().second;
  regionOffsets_.emplace_back(int32_t(std::clamp<int64_t>(tx + x, INT32_MIN, INT32_MAX)),
                              int32_t(std::clamp<int64_t>(ty + y, INT32_MIN, INT32_MAX)));
}

void PlayerTelemetry::popRegionOffset() {
  if (!regionOffsets_.empty()) regionOffsets_.pop_back();
}

void PlayerTelemetry::clearRegionOffsets() {
  regionOffsets_.clear();
  regionOffsets_.shrink_to_fit();
}

void PlayerTelemetry::recordMetric(const char* name, const TelemetryRecordClass& type,
                                   const TelemetryRecordField* fields) {
  std::unique_ptr<RecordDescriptor>& d = recordClasses_[type.name];
  if (!d) d = std::make_unique<RecordDescriptor>(type.name, type.members, type.count);
  RecordField values[TelemetryRecord::kMaxFields];
  const int n = std::min(type.count, TelemetryRecord::kMaxFields);
  for (int i = 0; i < n; ++i) {
    const TelemetryRecordField& f = fields[i];
    switch (f.kind) {
      case TelemetryRecordField::kInt:
        values[i] = RecordField::int32(int32_t(f.integer));
        break;
      case TelemetryRecordField::kUint:
        values[i] = RecordField::uint32(uint32_t(f.integer));
        break;
      case TelemetryRecordField::kId:
        values[i] = RecordField::uint64(uint64_t(f.integer));
        break;
      case TelemetryRecordField::kBool:
        values[i] = RecordField::boolean(f.integer != 0);
        break;
      case TelemetryRecordField::kDouble:
        values[i] = RecordField::number(f.number);
        break;
      case TelemetryRecordField::kBytes:
        values[i] = RecordField::byteArray(f.bytes, f.length);
        break;
    }
  }
  const TelemetryRecord value(*d, values, n);
  session_->writeMetric(name, &value);
}

void PlayerTelemetry::changedMetric(int slot, const char* name, uint64_t value) {
  if (slot < 0 || slot >= 64 || changedSlots_[slot] == value) return;
  changedSlots_[slot] = value;
  session_->writeValue(name, value);
}

bool PlayerTelemetry::handleCommand(const TelemetryCommand& c) {
  const std::string& m = c.request->method();
  if (m == ".player.gc") {
    if (player_ && player_->collector()) player_->collector()->requestCollection();
    return true;  // never answered
  }
  if (!m.empty() && m[0] != '.') return handleScriptCommand(c);
  return false;  // the session answers "Invalid method"
}

// --- the script class's side ---------------------------------------------------

// A script command: its handler and the sandbox of the code that registered
// it, both held by roots of the player's collector.
struct PlayerTelemetry::ScriptCommand {
  ScriptCommand(Collector* c, ScriptObject* h, SandboxDomain* d) : handler(c, h), domain(c, d) {}
  GCRootRC<ScriptObject> handler;
  GCRoot<SandboxDomain> domain;
};

void PlayerTelemetry::dropScriptCommands() {
  if (scriptCommands_.empty()) return;
  // The roots are released inside their collector.
  CollectorEnterScope scope(player_ ? player_->collector() : nullptr);
  for (auto& [name, command] : scriptCommands_) {
    if (session_) session_->unregisterCommand(name.c_str());
  }
  scriptCommands_.clear();
}

void PlayerTelemetry::customMetric(Toplevel* toplevel, const char* name, uintptr_t value) {
  if (!customMetricsOn()) return;
  // Converted first: the conversion may run a collection, whose spans must
  // not come between the time record and the value it stamps.
  AMF3Value v = telemetryValueFromAtom(toplevel, value);
  session_->writeTime(".tlm.custom.metric.time");
  // The name is the script's, copied for this call: the filter is asked
  // without caching it.
  session_->writeAmfValue(name, v, true);
}

void PlayerTelemetry::customSpanMetric(Toplevel* toplevel, const char* name, uint64_t start, uintptr_t value) {
  if (!customMetricsOn()) return;
  if (atomIsNull(value) || atomIsUndefined(value)) {
    session_->writeSpan(name, start, false, true);
  } else {
    AMF3Value v = telemetryValueFromAtom(toplevel, value);
    session_->writeSpanValue(name, start, RecordField::value(&v), false, true);
  }
  if (sampler_) session_->writeValue(".sampler.calldepth", static_cast<uint32_t>(sampler_->stackDepth()));
}

bool PlayerTelemetry::hasScriptCommand(String* name) {
  return name && scriptCommands_.count(utf8Text(name)) != 0;
}

bool PlayerTelemetry::registerScriptCommand(Toplevel* toplevel, String* name, ScriptObject* handler,
                                            SandboxDomain* domain) {
  std::string key = utf8Text(name);
  if (scriptCommands_.count(key)) return false;
  scriptCommands_.emplace(key, std::make_unique<ScriptCommand>(toplevel->core()->collector(), handler, domain));
  session_->registerCommand(key.c_str(), this);
  return true;
}

bool PlayerTelemetry::unregisterScriptCommand(String* name, SandboxDomain* domain) {
  auto it = name ? scriptCommands_.find(utf8Text(name)) : scriptCommands_.end();
  if (it == scriptCommands_.end()) return true;
  if (it->second->domain.get() != domain) return false;  // only the registering sandbox
  session_->unregisterCommand(it->first.c_str());
  scriptCommands_.erase(it);
  return true;
}

namespace {
// What a thrown value answers: an Error's errorID and message, else -1.
void respondThrown(const TelemetryCommand& c, Toplevel* top, PlayerScriptCore* core, Atom thrown) {
  int32_t code = -1;
  std::string message = "Unknown error";
  TryFrame frame;
  frame.beginTry(core);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    ClassClosure* errorClass = top->builtinClass(builtin_classes::kError);
    if (atomIsObject(thrown) && !atomIsNull(thrown) && top->instanceOf(thrown, errorClass->toAtom()) == kTrueAtom) {
      Atom id = top->getPublicProperty(thrown, "errorID");
      Atom text = top->getPublicProperty(thrown, "message");
      code = atomIsInteger(id) ? static_cast<int32_t>(atomGetInt(id))
                               : (atomIsDouble(id) ? doubleToInt32(atomDoubleValue(id)) : 0);
      message = atomIsString(text) ? utf8Text(static_cast<String*>(atomPointer(text))) : std::string();
    }
    frame.endTry();
  } catch (const ScriptException&) {
    // An Error whose members cannot be read answers as an unknown error.
    frame.beginCatch();
    core->setCurrentException(nullptr);
    frame.endTry();
    code = -1;
    message = "Unknown error";
  }
  if (c.request->hasId()) respondError(c, code, message.c_str());
}
}  // namespace

bool PlayerTelemetry::handleScriptCommand(const TelemetryCommand& c) {
  bool hasId = c.request->hasId();
  if (!detailedStarted_) {
    if (hasId) respondError(c, -2, "Invalid method");
    return true;
  }
  auto it = scriptCommands_.find(c.request->method());
  if (it == scriptCommands_.end()) return false;
  // Held on the stack too: the handler may unregister itself.
  ScriptObject* handler = it->second->handler.get();
  Toplevel* top = handler->toplevel();
  auto* core = static_cast<PlayerScriptCore*>(top->core());
  CollectorEnterScope scope(core->collector());
  AMF3Value params = c.request->params() ? AMF3Value::object(amf3kind::kArray, c.request->params())
                                         : AMF3Value::object(amf3kind::kArray, new AMF3Array());
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  frame.setCatchAction(TryFrame::kCatchAllHost);
  try {
    Atom argv[2] = {kUndefinedAtom, kUndefinedAtom};
    {
      // The parameters are made as the handler's own code would make them:
      // its frame is the current one while they are converted.
      CallFrameScope context(core, reinterpret_cast<uintptr_t>(handler->functionEnv()));
      argv[1] = atomFromTelemetryValue(params, top);
    }
    Atom result = handler->call(1, argv);
    frame.endTry();
    if (hasId) {
      AMF3Value v = telemetryValueFromAtom(top, result);
      respondResult(c, RecordField::value(&v));
    }
  } catch (const ScriptException& x) {
    frame.beginCatch();
    Exception* e = x.exception;
    Atom thrown = e->value();
    bool uncatchable = (e->flags() & Exception::kNotCatchableByScript) != 0;
    core->setCurrentException(nullptr);
    frame.endTry();
    // A timeout or another uncatchable end is dropped once unwound.
    if (uncatchable) {
      if (hasId) respondError(c, -1, "Unknown error");
    } else {
      respondThrown(c, top, core, thrown);
    }
  }
  return true;
}

}  // namespace tq
