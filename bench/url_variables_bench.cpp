// URLVariables of 1,000 pairs through the API library in a movie's
// toplevel: decode (a new URLVariables from the text) and toString (of the
// decoded object). url_variables_peer.js times Node's URLSearchParams on
// the same text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "document_movie.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
// Both benchmarks share one lazily built World that sets up the heap, a headless player and a
// loaded document movie, and keeps them for the whole run. pairsText makes the input, construct
// turns it into an object through the movie's toplevel, and the loops time only the decode or the
// method call. The setup order in World matters: registrations first, then the player, its
// collector scope and the movie.
extern tq::pc::AotAbcInfo kRecord;
}

namespace bench_url_variables {

namespace {

using namespace tq;

constexpr uint32_t kUrlVariables = 474;

// The peer's text: "name<i>=value%20<i>%2F<i>" pairs joined by "&".
std::string pairsText(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The separator goes before each pair except the first, so the text has no trailing "&", and n
    // = 0 gives an empty string.
    if (i) s += '&';
    // The number after %2F is seven times the index: i = 3 appends "name3=value%203%2F21".
    s += "name" + std::to_string(i) + "=value%20" + std::to_string(i) + "%2F" + std::to_string(i * 7);
  }
  return s;
}

struct World {
  World() {
    // The heap is shared by the process, and another benchmark may have created it already.
    if (!processHeap()) heapInit(HeapConfig());
    api_library::registerWithPlayer();
    registerMovieRecord(&testdoc::gen::kRecord);
    platform = std::make_unique<HeadlessPlatformPlayer>(&clock);
    // The player gets bare pointers to globals and platform, so both are members that live as long
    // as it does.
    player = createPlayer(&globals, nullptr, nullptr, platform.get(), makePlayerScriptCore);
    scope = std::make_unique<CollectorEnterScope>(player->collector());
    // Held as a member so that the bytes passed by pointer stay valid after the constructor
    // returns.
    file = tq::bench_support::documentMovie(testdoc::gen::kRecord, "tq.testdoc.Doc");
    player->loadRootMovie(file.data(), file.size());
    runToFrame(*player->rootTimeline(), 0);
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player->scriptCore()); }
  Toplevel* top() { return core()->movieToplevel(player->rootTimeline()); }
  Atom construct(Atom source) {
    // Slot 0 is the receiver and is not counted, so argc is 1 for an array of two.
    Atom argv[2] = {kNullObjectAtom, source};
    return core()->apiClass(top(), kUrlVariables)->construct(1, argv);
  }

  VirtualClock clock;
  CoreGlobals globals;
  std::unique_ptr<HeadlessPlatformPlayer> platform;
  CorePlayer* player = nullptr;
  std::unique_ptr<CollectorEnterScope> scope;
  std::vector<uint8_t> file;
};

World& world() {
  static World* w = new World();  // lives for the process
  return *w;
}

void BM_UrlVariablesDecode1000(benchmark::State& state) {
  World& w = world();
  std::string text = pairsText(1000);
  // Made once before the loop, so creating the source string is not part of the decode time.
  Atom source = w.core()->newStringLatin1(text.data(), int32_t(text.size()))->toAtom();
  for (auto _ : state) benchmark::DoNotOptimize(w.construct(source));
}

void BM_UrlVariablesToString1000(benchmark::State& state) {
  World& w = world();
  std::string text = pairsText(1000);
  Atom vars = w.construct(w.core()->newStringLatin1(text.data(), int32_t(text.size()))->toAtom());
  // The method is looked up once, which leaves the property lookup out of the measured call.
  Atom fn = w.top()->getPublicProperty(vars, "toString");
  auto* call = static_cast<ScriptObject*>(atomPointer(fn));
  for (auto _ : state) {
    Atom argv[1] = {vars};
    benchmark::DoNotOptimize(call->call(0, argv));
  }
}

}  // namespace

BENCHMARK(BM_UrlVariablesDecode1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UrlVariablesToString1000)->Unit(benchmark::kMicrosecond);

}  // namespace bench_url_variables
