// The package natives beside their Node peers (system_natives_peer.js):
// escapeMultiByte of 1 MB of mixed text (String in, String out) beside
// encodeURIComponent of the same text, getTimer beside performance.now(),
// and 20 Capabilities members read as the getters read them (each read
// asks the player's record again, as tq-play's query does) beside 20
// values of Node's os and process.
#include <benchmark/benchmark.h>

#include <string>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/capability_members.h"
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

// The body of the script-3 getters for 20 members (14 flags, 4 texts, 2
// numbers): each read runs the core's query (the player's record, server
// string and platform members, as tq-play sets it), then finds the member.
// The getters' security-context lookup (which needs running script code)
// is left out.
void BM_CapabilityReads20(benchmark::State& state) {
  CoreFixture f;
  f.player->setPlatformCapabilities([] {
    PlatformCapabilities p;
    p.serverPart = "&M=Kelvo iOS&R=1280x800&COL=color&AR=1&OS=iPhone OS 16.0 x86_64&ARCH=ARM&L=en&IME=false"
                   "&PR32=false&PR64=true&CAS=64&LS=en";
    p.screenDpi = 132;
    p.members.emplace_back("os", CapabilityValue::of(std::string("iPhone OS 16.0 x86_64")));
    p.members.emplace_back("language", CapabilityValue::of(std::string("en")));
    p.members.emplace_back("screenResolutionX", CapabilityValue::of(1280.0));
    return p;
  });
  CorePlayer* player = f.player;
  CapabilityMembers& members = f.core()->capabilities();
  members.query = [player](CapabilityMembers& m) { fillPlayerCapabilities(m, *player); };
  static const char* const kNames[] = {
      "hasAudio",   "hasStreamingAudio", "hasStreamingVideo", "hasEmbeddedVideo", "hasMP3",
      "hasAudioEncoder", "hasVideoEncoder", "hasAccessibility", "hasPrinting", "hasScreenPlayback",
      "hasScreenBroadcast", "isDebugger", "avHardwareDisable", "hasTLS", "version",
      "playerType", "maxLevelIDC", "os", "screenDPI", "screenResolutionX"};
  for (auto _ : state) {
    for (const char* name : kNames) {
      members.query(members);
      benchmark::DoNotOptimize(members.find(name));
    }
  }
  members.query = nullptr;
  f.player->setPlatformCapabilities(nullptr);
}
BENCHMARK(BM_CapabilityReads20)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_system_natives
