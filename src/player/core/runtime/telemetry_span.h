// What the player core needs of its telemetry: the outlet the diagnostics
// layer installs when the settings name a profiler (`CorePlayer::
// setTelemetry`), and a span that times one scope on it. Without an outlet
// nothing is reported.
//
// The VM's spans are `TelemetrySpan` (vm/core/objects/diagnostics_hooks.h);
// the player's are `PlayerTelemetrySpan` over the same session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tq {

class CorePlayer;
class SandboxDomain;
class ScriptObject;
class String;
class Toplevel;

// One member of a typed record (the 3D natives' call records): its value
// by kind; an id is a 64-bit resource id, bytes a byte array.
struct TelemetryRecordField {
  enum Kind : uint8_t { kInt, kUint, kId, kBool, kDouble, kBytes };
  Kind kind = kInt;
  int64_t integer = 0;
  double number = 0;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  static TelemetryRecordField ofInt(int32_t v) { return {kInt, v}; }
  static TelemetryRecordField ofUint(uint32_t v) { return {kUint, int64_t(v)}; }
  static TelemetryRecordField ofId(uint64_t v) { return {kId, int64_t(v)}; }
  static TelemetryRecordField ofBool(bool v) { return {kBool, v ? 1 : 0}; }
  static TelemetryRecordField ofDouble(double v) { return {kDouble, 0, v}; }
  static TelemetryRecordField ofBytes(const uint8_t* p, uint32_t n) { return {kBytes, 0, 0, p, n}; }
};

// A display object's region as the stage paints it: its bounds (xmin,
// xmax, ymin, ymax) in supersampled surface units (xmin 0x7FFFFFF: empty),
// `factor` units a pixel, its instance name (null: none), whether it
// changed since its last report, and its script object (null: none).
struct TelemetryRegion {
  int32_t bounds[4] = {};
  int factor = 1;
  const char* name = nullptr;
  bool modified = false;
  const ScriptObject* scriptObject = nullptr;
};

// A typed record's class: its name and member names (static storage: the
// session keeps one set of traits per class).
struct TelemetryRecordClass {
  const char* name;
  const char* const* members;
  int count;
};

class PlayerTelemetryOutlet {
 public:
  virtual ~PlayerTelemetryOutlet() = default;
  // The session records metrics.
  virtual bool active() = 0;
  // Microseconds on the session clock.
  virtual uint64_t now() = 0;
  virtual void metric(const char* name, int64_t value) = 0;
  virtual void textMetric(const char* name, const char* text) = 0;
  virtual void span(const char* name, uint64_t start, bool force) = 0;
  // A span that carries a value (a ".spanValue" record): a number (a key
  // code, a touch's phase bits) or a text that lives until the call
  // returns (an event's type).
  virtual void spanValue(const char* name, uint64_t start, uint32_t /*value*/) { span(name, start, false); }
  virtual void spanText(const char* name, uint64_t start, const char* /*text*/) { span(name, start, false); }
  // A point in time: a ".time" record (the frame step's ".enter").
  virtual void marker(const char* /*name*/) {}
  // A metrics category the profiler started (its name as the session
  // announces it: "displayobjects", "3D", ...).
  virtual bool categoryActive(const char* /*category*/) { return false; }
  // A span over a bitmap data's region: a ".bitmapDataRegion" value
  // {xmin, xmax, ymin, ymax, id}.
  virtual void bitmapRegionSpan(const char* name, uint64_t start, const int32_t /*region*/[4], uint32_t /*id*/) {
    span(name, start, false);
  }
  // A metric whose value is a ".bitmapDataRegion" {xmin, xmax, ymin, ymax,
  // id} (a bitmap data's creation).
  virtual void bitmapRegionMetric(const char* /*name*/, const int32_t /*region*/[4], uint32_t /*id*/) {}
  // The session's bitmap ids, from 1.
  virtual uint32_t nextBitmapId() { return 0; }
  // Whether the stage's update spans carry region records now (the
  // profiler started the display-object capture).
  virtual bool regionCaptureOn() { return false; }
  // The span over one display object's update with its ".region" record.
  virtual void reportRegion(const char* /*span*/, uint64_t /*start*/, const TelemetryRegion& /*region*/) {}
  // The origin of a surface the stage paints into (a cached image), in
  // the surface's supersampled units: regions reported until the pop are
  // moved by it, nested surfaces adding up. Cleared at the start of each
  // update pass and bitmap draw.
  virtual void pushRegionOffset(int32_t /*x*/, int32_t /*y*/) {}
  virtual void popRegionOffset() {}
  virtual void clearRegionOffsets() {}
  // A metric whose value is a typed record of that class (at most ten
  // members, `fields` in member order).
  virtual void recordMetric(const char* /*name*/, const TelemetryRecordClass& /*type*/,
                            const TelemetryRecordField* /*fields*/) {}
  // A 64-bit unsigned metric sent only when it differs from the value last
  // sent for its slot (0 to 63; every slot starts at 0).
  virtual void changedMetric(int /*slot*/, const char* /*name*/, uint64_t /*value*/) {}
  // The root movie's enable-telemetry tag (a 32-byte digest or null).
  virtual void enableTag(const uint8_t* digest) = 0;
  // Once per play step: commands, flushing, the player's metrics.
  virtual void frameService() = 0;
  // The player is going away: flush and close before its targets end.
  virtual void shutdown() = 0;

  // What the script class glint.profiler Telemetry reaches (values are
  // script value words). Custom metrics go out only once the detailed
  // metrics have started.
  virtual bool transportConnected() { return false; }
  virtual bool customMetricsOn() { return false; }
  virtual void customMetric(Toplevel* /*toplevel*/, const char* /*name*/, uintptr_t /*value*/) {}
  // A null or undefined value writes a plain span.
  virtual void customSpanMetric(Toplevel* /*toplevel*/, const char* /*name*/, uint64_t /*start*/,
                                uintptr_t /*value*/) {}
  virtual bool hasScriptCommand(String* /*name*/) { return false; }
  // `domain`: the sandbox of the registering code (null when none).
  virtual bool registerScriptCommand(Toplevel* /*toplevel*/, String* /*name*/, ScriptObject* /*handler*/,
                                     SandboxDomain* /*domain*/) {
    return false;
  }
  // False (the registration kept) when `domain` is not the registering
  // code's; true otherwise, also when nothing was registered.
  virtual bool unregisterScriptCommand(String* /*name*/, SandboxDomain* /*domain*/) { return true; }
  std::atomic<int32_t> spanDepth{0};
};

// A worker's player gets telemetry of its own, to the same profiler, when
// whoever opened the main player's installed an opener: the worker's
// thread calls it once the worker's script core exists, before its movie
// loads. Without one (or when it answers nothing) workers have none.
using WorkerTelemetryOpener = std::function<std::unique_ptr<PlayerTelemetryOutlet>(CorePlayer& worker)>;
namespace worker_telemetry {
inline std::mutex lock;
inline WorkerTelemetryOpener opener;
}  // namespace worker_telemetry
inline void setWorkerTelemetryOpener(WorkerTelemetryOpener opener) {
  std::lock_guard<std::mutex> hold(worker_telemetry::lock);
  worker_telemetry::opener = std::move(opener);
}
inline std::unique_ptr<PlayerTelemetryOutlet> openWorkerTelemetry(CorePlayer& worker) {
  WorkerTelemetryOpener opener;
  {
    std::lock_guard<std::mutex> hold(worker_telemetry::lock);
    opener = worker_telemetry::opener;
  }
  return opener ? opener(worker) : nullptr;
}

class PlayerTelemetrySpan {
 public:
  PlayerTelemetrySpan(PlayerTelemetryOutlet* outlet, const char* name, bool force = false)
      : outlet_(outlet && outlet->active() ? outlet : nullptr), name_(name), force_(force) {
    if (!outlet_) return;
    start_ = outlet_->now();
    ++outlet_->spanDepth;
  }
  ~PlayerTelemetrySpan() {
    if (!outlet_) return;
    outlet_->span(name_, start_, force_);
    if (outlet_->spanDepth > 0) --outlet_->spanDepth;
  }
  PlayerTelemetrySpan(const PlayerTelemetrySpan&) = delete;
  PlayerTelemetrySpan& operator=(const PlayerTelemetrySpan&) = delete;

 private:
  PlayerTelemetryOutlet* outlet_;
  const char* name_;
  bool force_;
  uint64_t start_ = 0;
};

// A span whose record carries a number or a text (the text must outlive
// the span); otherwise as PlayerTelemetrySpan.
class PlayerTelemetryValueSpan {
 public:
  PlayerTelemetryValueSpan(PlayerTelemetryOutlet* outlet, const char* name, uint32_t value)
      : outlet_(outlet && outlet->active() ? outlet : nullptr), name_(name), value_(value) {
    open();
  }
  PlayerTelemetryValueSpan(PlayerTelemetryOutlet* outlet, const char* name, const char* text)
      : outlet_(outlet && outlet->active() ? outlet : nullptr), name_(name), text_(text) {
    open();
  }
  ~PlayerTelemetryValueSpan() {
    if (!outlet_) return;
    if (text_) outlet_->spanText(name_, start_, text_);
    else outlet_->spanValue(name_, start_, value_);
    if (outlet_->spanDepth > 0) --outlet_->spanDepth;
  }
  PlayerTelemetryValueSpan(const PlayerTelemetryValueSpan&) = delete;
  PlayerTelemetryValueSpan& operator=(const PlayerTelemetryValueSpan&) = delete;

 private:
  void open() {
    if (!outlet_) return;
    start_ = outlet_->now();
    ++outlet_->spanDepth;
  }
  PlayerTelemetryOutlet* outlet_;
  const char* name_;
  const char* text_ = nullptr;
  uint32_t value_ = 0;
  uint64_t start_ = 0;
};

}  // namespace tq
