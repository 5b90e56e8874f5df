// Script workers, as a movie's code uses them: createWorker + start until
// the worker reads "running", and a round trip of a 1 KB ByteArray (copied,
// and shared) to a worker whose document class sends back what arrives.
// The main side calls the script natives from here (blocking receives);
// the worker is a real one: its own thread, player and heap.
// worker_channel_peer.js times Node's worker_threads on the same rows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/runtime/app_runtime.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq::bench_worker_script {
namespace {

constexpr uint32_t kWorkerClass = 419;
constexpr uint32_t kWorkerDomainClass = 25;

std::vector<uint8_t> documentMovie(const char* documentClass) {
  return tq::bench_support::documentMovie(workerdoc::gen::kRecord, documentClass);
}

// The main player with its document class, over the workerdoc record.
class MainPlayer {
 public:
  MainPlayer() {
    api_library::registerWithPlayer();
    registerMovieRecord(&workerdoc::gen::kRecord);
    testing::ensureHeap();
    runtime_.setMaxMovieVersion(51);
    platform_ = std::make_unique<HeadlessPlatformPlayer>(&clock_);
    player_ = createPlayer(&globals_, nullptr, nullptr, platform_.get(), makePlayerScriptCore);
    scope_ = std::make_unique<CollectorEnterScope>(player_->collector());
    std::vector<uint8_t> file = documentMovie("tq.workerdoc.Relay");
    player_->loadRootMovie(file.data(), file.size());
    movie_ = player_->rootTimeline();
    runToFrame(*movie_, 0);
    // Workers need a runtime that takes movies above version 48.
    player_->setRuntime(&runtime_);
    workerBytes_ = documentMovie("tq.workerdoc.Relay");
  }
  ~MainPlayer() {
    scope_.reset();
    player_->setRuntime(nullptr);
    delete player_;
    globals_.destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player_->scriptCore()); }
  Toplevel* top() { return core()->movieToplevel(movie_); }
  Atom str(const char* s) { return core()->newStringUTF8(s, int32_t(strlen(s)))->toAtom(); }
  Atom get(Atom object, const char* name) { return top()->getPublicProperty(object, name); }
  Atom call(Atom object, const char* name, std::initializer_list<Atom> args = {}) {
    auto* fn = static_cast<ScriptObject*>(atomPointer(top()->getPublicProperty(object, name)));
    Atom argv[8] = {object};
    int32_t argc = 0;
    for (Atom a : args) argv[++argc] = a;
    return fn->call(argc, argv);
  }
  std::string state(Atom worker) { return utf8Text(core()->atomToString(get(worker, "state"))); }
  // A new worker over the Relay movie (not started).
  Atom newWorker() {
    ByteArrayObject* bytes = byteArrayClassOf(top())->constructNoArgs();
    for (uint8_t b : workerBytes_) bytes->writeByte(b);
    Atom domain = get(core()->apiClass(top(), kWorkerDomainClass)->toAtom(), "current");
    return call(domain, "createWorker", {bytes->toAtom(), kFalseAtom});
  }
  Atom current() { return get(core()->apiClass(top(), kWorkerClass)->toAtom(), "current"); }

 private:
  VirtualClock clock_;
  AppRuntime runtime_;
  CoreGlobals globals_;
  std::unique_ptr<HeadlessPlatformPlayer> platform_;
  CorePlayer* player_ = nullptr;
  std::unique_ptr<CollectorEnterScope> scope_;
  LoadedMovie* movie_ = nullptr;
  std::vector<uint8_t> workerBytes_;
};

// A script error ends the run with its text (a benchmark has no catcher).
template <class F>
auto reported(MainPlayer& m, F&& fn) {
  try {
    return fn();
  } catch (const ScriptException& x) {
    fprintf(stderr, "script error: %s\n", utf8Text(m.core()->atomToString(x.exception->value())).c_str());
    std::abort();
  }
}

MainPlayer& mainPlayer() {
  static MainPlayer* made = new MainPlayer();  // lives to the process's end
  return *made;
}

void waitForState(MainPlayer& m, Atom worker, const char* wanted) {
  while (m.state(worker) != wanted) std::this_thread::yield();
}

void BM_ScriptWorkerStartToRunning(benchmark::State& state) {
  MainPlayer& m = mainPlayer();
  for (auto _ : state) {
    Atom worker = reported(m, [&] { return m.newWorker(); });
    reported(m, [&] { return m.call(worker, "start"); });
    waitForState(m, worker, "running");
    state.PauseTiming();
    m.call(worker, "terminate");
    waitForState(m, worker, "terminated");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ScriptWorkerStartToRunning)->UseRealTime()->Unit(benchmark::kMicrosecond);

void roundTrips(benchmark::State& state, bool shared) {
  MainPlayer& m = mainPlayer();
  Atom worker = m.newWorker();
  Atom self = m.current();
  Atom in = m.call(self, "createMessageChannel", {worker});
  Atom out = m.call(worker, "createMessageChannel", {self});
  m.call(worker, "setSharedProperty", {m.str("in"), in});
  m.call(worker, "setSharedProperty", {m.str("out"), out});
  m.call(worker, "start");
  waitForState(m, worker, "running");
  ByteArrayObject* bytes = byteArrayClassOf(m.top())->constructNoArgs();
  for (int i = 0; i < 1024; ++i) bytes->writeByte(0x5a);
  if (shared) reported(m, [&] { bytes->set_shareable(true); return 0; });
  for (auto _ : state) {
    m.call(in, "send", {bytes->toAtom()});
    benchmark::DoNotOptimize(m.call(out, "receive", {kTrueAtom}));
  }
  m.call(worker, "terminate");
  waitForState(m, worker, "terminated");
  state.SetItemsProcessed(state.iterations());
}

void BM_ScriptWorker1KBCopiedRoundTrip(benchmark::State& state) { roundTrips(state, false); }
void BM_ScriptWorker1KBSharedRoundTrip(benchmark::State& state) { roundTrips(state, true); }
BENCHMARK(BM_ScriptWorker1KBCopiedRoundTrip)->UseRealTime();
BENCHMARK(BM_ScriptWorker1KBSharedRoundTrip)->UseRealTime();

}  // namespace
}  // namespace tq::bench_worker_script
