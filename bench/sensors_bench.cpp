// Sensor readings reaching script: 10^5 accelerometer readings stored in
// the platform source's record, each polled by an Accelerometer with one
// script "update" listener (the events test movie's Probes.listen), as the
// sensor's timer does at every tick with a new reading. Node peer:
// bench/sensors_peer.js, EventEmitter.emit of the same payloads to one
// listener. Both report CPU time per reading.
//
// And the work 60 fps frames of the same player do for three sensors at
// 15 ms (a new reading in each source every frame, a script listener each)
// and a gamepad enabled and caching 4000 samples of one control (a report
// every frame): the frame input's poll and the timers' firing, against the
// same two steps with neither (argument 0). The rest of a frame (the
// timelines, scripts, rendering) is not in it: the figure is the time the
// sensors and the gamepad add to a frame, not a ratio of whole frames.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "api/library/api_library.h"
#include "api/library/sensors/Sensors.native.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "headless_player_world.h"
#include "ios/permissions/platform_permissions.h"
#include "ios/sensors/ios_platform_object_factory.h"
#include "api/library/ui/GameInput.native.h"
#include "standin/gamecontroller/game_controller.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "ios/sensors/sensor_sources.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/errors/call_stack.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace eventsdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_sensors {

namespace {

using namespace tq;

// A player on the platform's sensor factory with the events movie's
// Probes at its root.
class SensorWorld : public HeadlessPlayerWorld {
 public:
  SensorWorld()
      : HeadlessPlayerWorld(&eventsdoc::gen::kRecord,
                            [](CoreGlobals* globals) { ios::installIosPlatformObjectFactory(globals); }) {
    std::vector<uint8_t> file = tq::bench_support::documentMovie(eventsdoc::gen::kRecord, "tq.eventsdoc.Probes");
    player_->loadRootMovie(file.data(), file.size());
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    if (!root()) core()->executeQueuedActions();
  }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  ScriptObject* root() { return core()->movieRootObject(movie_); }
  CorePlayer* player() { return player_; }
  CoreGlobals* globals() { return globals_.get(); }
  VirtualClock* clock() { return clock_.get(); }
  Atom call(Atom object, const char* name, std::vector<Atom> args = {}) {
    Atom fn = top()->getPublicProperty(object, name);
    args.insert(args.begin(), object);
    return static_cast<ScriptObject*>(atomPointer(fn))->call(int32_t(args.size() - 1), args.data());
  }
  template <class F>
  void asMovieCode(F&& fn) {
    void* code = core()->movieCodeContext(movie_);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    fn();
  }

 private:
  LoadedMovie* movie_ = nullptr;
};

constexpr uint32_t kAccelerometer = 366;
constexpr int kReadings = 100000;

void runReadings(benchmark::State& state, SensorWorld& w);

// The world's errors are said (while it lives), not thrown through the
// benchmark library.
void BM_SensorReadingsToScript(benchmark::State& state) {
  SensorWorld w;
  try {
    runReadings(state, w);
  } catch (const ScriptException& e) {
    state.SkipWithError(utf8Text(w.core()->atomToString(e.exception->value())).c_str());
  }
}

void runReadings(benchmark::State& state, SensorWorld& w) {
  // Made as the runtime's own code (application content), listened to by
  // the movie's.
  Atom none[1] = {kNullObjectAtom};
  GCRootRC<ScriptObject> sensor(
      w.player()->collector(),
      static_cast<ScriptObject*>(atomPointer(w.core()->apiClass(w.top(), kAccelerometer)->construct(0, none))));
  w.asMovieCode([&] {
    const Atom listener = w.top()->getPublicProperty(w.root()->toAtom(), "listen");
    Atom add = w.top()->getPublicProperty(sensor.get()->toAtom(), "addEventListener");
    Atom argv[3] = {sensor.get()->toAtom(), w.core()->internStringLatin1("update")->toAtom(), listener};
    static_cast<ScriptObject*>(atomPointer(add))->call(2, argv);
  });
  auto* source = static_cast<ios::SensorEventSource*>(w.globals()->platformFactory()->getAccelerometerSource());
  auto* object = static_cast<api::natives::SensorObject*>(sensor.get());
  ios::SensorEventInfo reading(ios::kAccelerometerValues);
  double t = 0;
  const int before = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls"));
  for (auto _ : state)
    for (int i = 0; i < kReadings; ++i) {
      reading.setTimestamp(t += 15);
      reading.setValue(0, 0.25 * i);
      reading.setValue(1, -0.5);
      reading.setValue(2, 1);
      source->setEventInfo(reading);
      object->poll();
    }
  const int calls = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls")) - before;
  if (calls != kReadings * int(state.iterations())) state.SkipWithError("not one listener call a reading");
  state.SetItemsProcessed(int64_t(state.iterations()) * kReadings);
}
BENCHMARK(BM_SensorReadingsToScript)->Unit(benchmark::kMillisecond);

void runFrames(benchmark::State& state, SensorWorld& w);

void BM_SensorFrames(benchmark::State& state) {
  SensorWorld w;
  try {
    runFrames(state, w);
  } catch (const ScriptException& e) {
    state.SkipWithError(utf8Text(w.core()->atomToString(e.exception->value())).c_str());
  }
  standin::gamecontroller::disconnectAllControllers();
  ios::PlatformPermissions::install(nullptr);
}

void runFrames(benchmark::State& state, SensorWorld& w) {
  const bool busy = state.range(0) != 0;
  CorePlayer* p = w.player();
  // Content before version 21 is granted location without a prompt.
  ios::PlatformPermissions::install(p, 20);
  api_library::installGameInput(p);
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> held;
  std::vector<ios::SensorEventSource*> sources;
  PlatformObjectFactory* factory = w.globals()->platformFactory();
  if (busy) {
    const uint32_t classes[3] = {366, 367, 368};
    for (uint32_t c : classes) {
      Atom none[1] = {kNullObjectAtom};
      held.push_back(std::make_unique<GCRootRC<ScriptObject>>(
          p->collector(), static_cast<ScriptObject*>(atomPointer(w.core()->apiClass(w.top(), c)->construct(0, none)))));
    }
    Atom none[1] = {kNullObjectAtom};
    held.push_back(std::make_unique<GCRootRC<ScriptObject>>(
        p->collector(), static_cast<ScriptObject*>(atomPointer(w.core()->apiClass(w.top(), 442)->construct(0, none)))));
    w.asMovieCode([&] {
      for (int i = 0; i < 3; ++i) {
        const Atom s = held[size_t(i)]->get()->toAtom();
        w.call(s, "setRequestedUpdateInterval", {atomFromDouble(p->collector(), 15)});
        w.call(s, "addEventListener",
               {w.core()->internStringLatin1("update")->toAtom(), w.top()->getPublicProperty(w.root()->toAtom(), "listen")});
      }
    });
    sources = {static_cast<ios::SensorEventSource*>(factory->getAccelerometerSource()),
               static_cast<ios::SensorEventSource*>(factory->getDeviceRotationSource()),
               static_cast<ios::SensorEventSource*>(factory->getGeolocationSource())};
    standin::gamecontroller::connectController("pad", nullptr);
    p->frameInput()->pollFrame();
    ClassClosure* input = w.core()->apiClass(w.top(), 442);
    const Atom device = w.call(input->toAtom(), "getDeviceAt", {atomFromInt32(0)});
    if (atomIsNull(device)) return state.SkipWithError("no device");
    w.top()->setPublicProperty(device, "enabled", kTrueAtom);
    VectorInstanceBase* ids = newVectorOf(w.top(), w.top()->builtinClass(builtin_classes::kString), 0);
    ids->setUintProperty(0, w.core()->internStringLatin1("Button A")->toAtom());
    w.call(device, "startCachingSamples", {atomFromInt32(4000), ids->toAtom()});
  }
  ios::SensorEventInfo readings[3] = {ios::SensorEventInfo(ios::kAccelerometerValues),
                                      ios::SensorEventInfo(ios::kDeviceRotationValues),
                                      ios::SensorEventInfo(ios::kGeolocationValues)};
  double t = 0;
  int frame = 0;
  const int before = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls"));
  for (auto _ : state) {
    w.clock()->advanceMicroseconds(16667);
    if (busy) {
      t += 16.667;
      for (int k = 0; k < 3; ++k) {
        readings[k].setTimestamp(t);
        for (uint32_t v = 0; v < readings[k].valueCount(); ++v) readings[k].setValue(v, 0.125 * (frame % 7) + 0.25 * v);
        sources[size_t(k)]->setEventInfo(readings[k]);
      }
      standin::gamecontroller::reportControllerInput("pad", "buttonA", (frame & 1) ? 1 : 0);
    }
    // What a processed frame adds for them: the frame input's poll, then
    // the timers (the sensors' sampling ticks).
    p->frameInput()->pollFrame();
    p->timers()->fireTimers();
    ++frame;
  }
  const int calls = atomToInt32(w.top()->getPublicProperty(w.root()->toAtom(), "calls")) - before;
  if (busy && calls < int(state.iterations())) state.SkipWithError("the sensors' listeners were not called");
  state.counters["listener_calls_per_frame"] = double(calls) / double(state.iterations());
}
BENCHMARK(BM_SensorFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_sensors
