// PlayerTelemetry: a player's telemetry. It owns the player's transport and
// session, announces the player and the capture categories, reports CPU
// load and memory once per play step, starts the detailed metrics when the
// root movie's EnableTelemetry tag carries no digest or the digest of the
// configured password, and answers ".player.gc".
//
// Memory figures are computed in 64 bits (byte counts past 4 GiB do not
// wrap) and sent as kilobytes only when they change.
//
// The bitmap and script figures are the player's tracked resources by
// category; network memory is the net streams' queued media plus the
// process's socket chains and media messages (less this connection's own
// send buffer); other players count what they last published. While the
// display-object capture runs, the stage's object updates are spans with
// ".region" records. The player's collector times its phases on the
// session (".gc.Collect", ".gc.CollectionWork", ".gc.Mark", ".gc.Sweep",
// ".gc.Reap").
//
// The sampler category is always announced unavailable: no sampling
// profiler stands behind this stream, whatever "SamplerEnabled" says.
// When "alloctraces" is configured the detailed-metrics start makes a
// `TelemetryMemorySampler` over the player's script core, observing the
// player's collector, and starts its allocation traces ("allalloctraces"
// adds raw allocations of at least the threshold); each play step flushes
// them.
//
// Script side (glint.profiler Telemetry): custom metrics and spans with
// script values, and script command handlers. A handler is held by a root
// of the player's collector with the sandbox of the code that registered it
// (only that sandbox may unregister it); requests for it run it on the
// player's thread, and its result, Error or other thrown value becomes the
// response.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/player_telemetry/telemetry_settings.h"
#include "diagnostics/telemetry/telemetry_memory_sampler.h"
#include "diagnostics/telemetry/telemetry_sampler.h"
#include "diagnostics/telemetry/telemetry_session.h"
#include "gc/collector/collector.h"
#include "player/core/runtime/telemetry_span.h"

namespace tq {

class CorePlayer;

// Figures the memory metrics are made of, all in bytes unless named pages.
struct PlayerMemoryFigures {
  uint64_t heapCommittedPages = 0;  // 4 KB pages
  uint64_t heapUsedPages = 0;
  uint64_t collectorPages = 0;
  uint64_t managedBytes = 0;
  uint64_t byteArrayBytes = 0;
  uint64_t telemetryBytes = 0;
  uint64_t transportBytes = 0;
  // Per resource category 1..17; all but the scripts' (15) left 0 while
  // the rest of the total rounds to no kilobyte.
  uint64_t trackedBytes[18] = {};
  uint64_t trackedTotal = 0;
  uint64_t socketAndMediaBytes = 0;
  uint64_t streamKilobytes = 0;
  uint64_t otherPlayersKilobytes = 0;
};

// The 17 memory metrics, in their sending order, from the figures.
struct MemoryMetric {
  const char* name;
  uint64_t kilobytes;
};
void computeMemoryMetrics(const PlayerMemoryFigures& f, MemoryMetric out[17]);
const char* memoryCategoryName(int category);

class PlayerTelemetry final : public PlayerTelemetryOutlet,
                              public TelemetryCommandHandler,
                              public TelemetryTransportOwner,
                              private CollectorSpanSink {
 public:
  // Builds the transport to the settings' address, the session (started)
  // and the player's announcement.
  // A worker's player names the main player's instance (`rootInstance`).
  static std::unique_ptr<PlayerTelemetry> open(CorePlayer& player, const TelemetrySettings& settings,
                                               int64_t rootInstance = -1);
  // Over a given transport (tests).
  PlayerTelemetry(CorePlayer* player, std::unique_ptr<TelemetryTransport> transport,
                  const TelemetrySettings& settings, int64_t rootInstance = -1);
  uint32_t instance() const { return instance_; }
  ~PlayerTelemetry() override;

  // PlayerTelemetryOutlet
  bool active() override { return session_->connected(); }
  uint64_t now() override { return session_->now(); }
  void metric(const char* name, int64_t value) override { session_->writeValue(name, value); }
  void textMetric(const char* name, const char* text) override { session_->writeValue(name, text); }
  void span(const char* name, uint64_t start, bool force) override { session_->writeSpan(name, start, force); }
  void spanValue(const char* name, uint64_t start, uint32_t value) override {
    session_->writeSpanValue(name, start, RecordField::uint32(value));
  }
  void spanText(const char* name, uint64_t start, const char* text) override {
    session_->writeSpanValue(name, start, RecordField::string(text));
  }
  void marker(const char* name) override { session_->writeTime(name); }
  bool categoryActive(const char* category) override;
  void bitmapRegionSpan(const char* name, uint64_t start, const int32_t region[4], uint32_t id) override;
  void bitmapRegionMetric(const char* name, const int32_t region[4], uint32_t id) override;
  uint32_t nextBitmapId() override { return ++bitmapIds_; }
  bool regionCaptureOn() override { return activeDisplayObjects_ && session_->connected(); }
  void reportRegion(const char* span, uint64_t start, const TelemetryRegion& region) override;
  void pushRegionOffset(int32_t x, int32_t y) override;
  void popRegionOffset() override;
  void clearRegionOffsets() override;
  void recordMetric(const char* name, const TelemetryRecordClass& type,
                    const TelemetryRecordField* fields) override;
  void changedMetric(int slot, const char* name, uint64_t value) override;
  void enableTag(const uint8_t* digest) override { startDetailedMetrics(digest); }
  void frameService() override;
  void shutdown() override;
  bool transportConnected() override { return transport_->isConnected(); }
  bool customMetricsOn() override { return session_->connected() && detailedStarted_; }
  void customMetric(Toplevel* toplevel, const char* name, uintptr_t value) override;
  void customSpanMetric(Toplevel* toplevel, const char* name, uint64_t start, uintptr_t value) override;
  bool hasScriptCommand(String* name) override;
  bool registerScriptCommand(Toplevel* toplevel, String* name, ScriptObject* handler,
                             SandboxDomain* domain) override;
  bool unregisterScriptCommand(String* name, SandboxDomain* domain) override;

  // Services the connection until its attempt ends: true once it is made,
  // false when it failed. No clock of ours bounds the wait: a busy machine
  // may take seconds to run the attempt, and giving up early lost the
  // stream; the socket's own connect time-out ends an unanswered one.
  bool waitForConnection();
  void update();
  void startDetailedMetrics(const uint8_t* digest);
  bool detailedMetricsStarted() const { return detailedStarted_; }
  bool handleCommand(const TelemetryCommand& command) override;
  // TelemetryTransportOwner
  void transportPolled() override { update(); session_->tick(); }
  void transportDisconnected() override {}

  TelemetrySession& session() { return *session_; }
  TelemetrySampler* sampler() const { return sampler_.get(); }
  TelemetryTransport& transport() { return *transport_; }
  // The figures of this player now (tests read them).
  PlayerMemoryFigures memoryFigures();
  // Replaces the process CPU clock (tests).
  double (*cpuSeconds)() = nullptr;
  // The hook its sampler installs in the script core (also names the
  // core's pseudo frames).
  struct SamplerHook;

 private:
  void announce();
  void announceRoot();
  bool rootAnnounced_ = false;
  // CollectorSpanSink: the player's collector times its phases here.
  uint64_t spanStart() override;
  void spanEnd(const char* name, uint64_t start) override;
  // The VM's metrics, spans and thrown-exception reports come here once
  // the player has a script core.
  void attachScriptCore();
  bool coreAttached_ = false;
  void sendMemoryMetrics();
  bool handleScriptCommand(const TelemetryCommand& command);
  void startSampler();
  void stopSampler();
  void dropScriptCommands();
  struct ScriptCommand;
  CorePlayer* player_;
  std::map<std::string, std::unique_ptr<ScriptCommand>> scriptCommands_;
  ScriptCore* sampledCore_ = nullptr;
  TelemetryMemorySampler* memorySampler_ = nullptr;
  std::unique_ptr<CoreTelemetryStack> samplerStack_;
  std::unique_ptr<TelemetrySampler> sampler_;
  std::unique_ptr<SamplerHook> samplerHook_;
  std::unique_ptr<TelemetryTransport> transport_;
  std::unique_ptr<TelemetrySession> session_;
  TelemetrySettings settings_;
  uint8_t passwordDigest_[32] = {};
  bool detailedStarted_ = false;
  uint32_t bitmapIds_ = 0;
  uint64_t lastRegionStart_ = 0;
  // Cumulative origins of the surfaces being painted (innermost last).
  std::vector<std::pair<int32_t, int32_t>> regionOffsets_;
  // One descriptor per typed record class, by its name (static texts).
  std::map<const char*, std::unique_ptr<RecordDescriptor>> recordClasses_;
  uint64_t changedSlots_[64] = {};
  bool active3D_ = false, activeDisplayObjects_ = false, activeAllocTraces_ = false,
       activeAllAllocTraces_ = false;
  uint32_t instance_;
  int64_t rootInstance_;
  bool workerPolling_ = false;
  uint64_t metricCache_[17] = {};
  uint64_t lastCpuTime_ = 0;
  double lastCpuSample_ = 0, lastCpuValue_ = 0;
};

}  // namespace tq
