// The package natives beside their Node peers (system_natives_peer.js):
// escapeMultiByte of 1 MB of mixed text (String in, String out) beside
// encodeURIComponent of the same text, and getTimer beside
// performance.now().
#include <benchmark/benchmark.h>

#include <string>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/package_natives.h"
#include "player/script/player_script_core.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/exec/toplevel/builtin_toplevel.h"

namespace bench_system_natives {

namespace {

using namespace tq;

// The peer builds the same text: this line repeated to 1 MiB.
constexpr const char* kLine = "Hello, world / caf\xC3\xA9 42 & more=text?\n";

std::string megabyte() {
  std::string s;
  while (s.size() < (1u << 20)) s += kLine;
  s.resize(1u << 20);
  // Never end inside a two-byte character.
  while (!s.empty() && (uint8_t(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty() && uint8_t(s.back()) >= 0xC0) s.pop_back();
  return s;
}

struct CoreFixture {
  CoreFixture() {
    if (!processHeap()) heapInit(HeapConfig());
    player = createPlayer(&globals, nullptr, nullptr, &platform, makePlayerScriptCore);
    scope = std::make_unique<CollectorEnterScope>(player->collector());
    top = std::make_unique<GCRoot<Toplevel>>(player->collector(), createBuiltinToplevel(core(), nullptr));
  }
  ~CoreFixture() {
    top.reset();
    scope.reset();
    delete player;
    globals.destroy();
  }
  PlayerScriptCore* core() { return static_cast<PlayerScriptCore*>(player->scriptCore()); }
  VirtualClock clock;
  HeadlessPlatformPlayer platform{&clock};
  CoreGlobals globals;
  CorePlayer* player = nullptr;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<GCRoot<Toplevel>> top;
};

void BM_EscapeMultiByte1MB(benchmark::State& state) {
  CoreFixture f;
  std::string text = megabyte();
  GCRootRC<String> value(f.player->collector(), f.core()->newStringUTF8(text.data(), int32_t(text.size())));
  for (auto _ : state) benchmark::DoNotOptimize(escapeMultiByteNative(f.top->get(), value.get()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EscapeMultiByte1MB)->Unit(benchmark::kMicrosecond);

// The first form of the native, kept to compare: the String to UTF-8 bytes,
// escaped into a byte string, then copied into a new String.
void BM_EscapeMultiByte1MBViaBytes(benchmark::State& state) {
  CoreFixture f;
  std::string text = megabyte();
  GCRootRC<String> value(f.player->collector(), f.core()->newStringUTF8(text.data(), int32_t(text.size())));
  for (auto _ : state) {
    std::string out = escapeMultiByteBytes(utf8Text(value.get()));
    benchmark::DoNotOptimize(f.core()->newStringLatin1(out.data(), int32_t(out.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_EscapeMultiByte1MBViaBytes)->Unit(benchmark::kMicrosecond);

void BM_GetTimer(benchmark::State& state) {
  CoreFixture f;
  Toplevel* top = f.top->get();
  for (auto _ : state) benchmark::DoNotOptimize(getTimerNative(top));
}
BENCHMARK(BM_GetTimer);

}  // namespace

}  // namespace bench_system_natives
