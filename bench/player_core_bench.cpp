// The player core: a frame step that is not due and one that is, beside an
// empty guarded callback; posting and servicing messages beside a mutex and
// a deque; control-tag dispatch of a 10 MB movie beside the bare tag walk
// and beside a plain walk that parses the records the player's handlers
// read (so their ratio is the dispatcher's overhead, not its work);
// start-up to the first frame with the plain script core; 10^5 trace lines
// through the player's trace path to a sink writing to /dev/null (peer:
// bench/trace_lines_peer.js, Node's console.log to /dev/null); a
// gradient-heavy software frame (400 small rectangles, each its own fill
// of one of eight gradients) with the player's ramp cache beside the same
// frame with the cache off (every fill builds its ramp); 1 MB of
// URL-encoded pairs through the player's variables decoder (peer:
// bench/url_variables_peer.py, Python's urllib.parse.parse_qsl over the
// same text, which the first run writes to /tmp/url_variables_bench.txt);
// radix integer text through parseRadixInteger beside glibc's strtol over
// the same 10^5 texts; floor lookups of 10^6 keys in a SortedIntMap of 10^6
// keys beside the same in a std::map.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <random>
#include <string>

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "platform/time/clock.h"
#include "player/core/player/entry_guard.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/core/runtime/app_runtime.h"
#include "player/core/player/gradient_ramps.h"
#include "platform/containers/sorted_int_map.h"
#include "player/script2/url_encoded_variables.h"
#include "script2/numbers/number_text.h"
#include "render/raster/raster_test_host.h"

namespace bench_player_core {

namespace {

using tq::moviewriter::BodyForm;
using tq::moviewriter::MovieWriter;

void ensureHeap() {
  if (!tq::processHeap()) tq::heapInit(tq::HeapConfig());
}

std::vector<uint8_t> firstLight() {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1)
      .fileAttributes(8)
      .tag(82, std::vector<uint8_t>(32, 0))
      .symbolClass({{0, "Main"}})
      .showFrame()
      .end();
  return w.file(BodyForm::kPlain);
}

struct PlayerFixture {
  PlayerFixture() {
    ensureHeap();
    player = tq::createPlayer(&globals, nullptr, nullptr, &platform, tq::makePlainScriptCore);
    std::vector<uint8_t> movie = firstLight();
    player->loadRootMovie(movie.data(), movie.size());
  }
  ~PlayerFixture() {
    delete player;
    globals.destroy();
  }
  tq::VirtualClock clock;
  tq::HeadlessPlatformPlayer platform{&clock};
  tq::CoreGlobals globals;
  tq::CorePlayer* player = nullptr;
};

void BM_EmptyGuardedCallback(benchmark::State& state) {
  PlayerFixture f;
  for (auto _ : state) tq::playerEntry(f.player, tq::kCallbackEntry, [] {});
}

void BM_DoPlayIdleTick(benchmark::State& state) {
  PlayerFixture f;
  for (auto _ : state) f.player->DoPlay(true);  // the clock stands: never due
}

void BM_DoPlayDueTick(benchmark::State& state) {
  PlayerFixture f;
  for (auto _ : state) {
    f.clock.advanceMicroseconds(16667);
    f.player->DoPlay(true);
  }
  state.counters["frames"] = double(f.player->framesCounted());
}

class Target final : public tq::AsyncMessageTarget {
 public:
  using AsyncMessageTarget::AsyncMessageTarget;
};

class Count final : public tq::NetworkASyncMessageImpl {
 public:
  explicit Count(int* n) : n_(n) {}
  void run(tq::AsyncMessageTarget*) override { ++*n_; }

 private:
  int* n_;
};

constexpr int kBurst = 64;

void BM_PostAndService(benchmark::State& state) {
  PlayerFixture f;
  Target* t = new Target(f.player);
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) t->postMessage(new Count(&ran));
    f.player->serviceAsyncMessages(1000);
  }
  t->close();
  state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
}

// The peer: the same burst through a locked deque of heap-allocated items.
void BM_MutexDequePeer(benchmark::State& state) {
  std::mutex lock;
  std::deque<tq::NetworkASyncMessageImpl*> queue;
  int ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      auto* m = new Count(&ran);
      std::lock_guard<std::mutex> hold(lock);
      queue.push_back(m);
    }
    for (;;) {
      tq::NetworkASyncMessageImpl* m;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (queue.empty()) break;
        m = queue.front();
        queue.pop_front();
      }
      m->run(nullptr);
      delete m;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBurst);
}

const std::vector<uint8_t>& bigMovie() {
  static const std::vector<uint8_t> file = [] {
    static const uint16_t codes[] = {2, 4, 12, 15, 22, 26, 32, 39, 200};
    MovieWriter m(14);
    m.frameHeader(0, 100, 0, 100, 24 << 8, 1);
    std::mt19937 random(3);
    size_t total = 0;
    while (total < (10u << 20)) {
      // At least an id and a short record: definitions read their fixed
      // fields, and a body that ends before them aborts the load.
      std::vector<uint8_t> body(4 + random() % 296);
      const uint16_t code = codes[random() % 9];
      // A placement (4) needs its matrix after the id and depth: without it
      // the tag is malformed and the load aborts.
      if (code == 4 && body.size() < 5) body.resize(5);
      total += body.size() + 6;
      m.tag(code, body);
    }
    m.showFrame().end();
    return m.file(BodyForm::kPlain);
  }();
  return file;
}

class BenchHost final : public tq::TimelineHost {
 public:
  // Keeps its abort state in a word, as the player does.
  explicit BenchHost(tq::Collector* c) : c_(c) { setAbortWord(&aborted); }
  tq::Collector* timelineCollector() override { return c_; }
  tq::ObjectArray<tq::TimelineThread>& timelines() override { return timelines_; }
  void abortPlayer() override { aborted = 1; }
  bool isAborting() const override { return aborted.load() != 0; }
  void setStageBackground(uint32_t, int) override {}
  void setScriptLimits(int32_t, int32_t) override {}
  std::atomic<uint8_t> aborted{0};

 private:
  tq::Collector* c_;
  tq::ObjectArray<tq::TimelineThread> timelines_;
};

void BM_DispatchTags10MB(benchmark::State& state) {
  ensureHeap();
  tq::Collector collector;
  tq::CollectorEnterScope scope(&collector);
  BenchHost host(&collector);
  tq::LoadedMovie* movie = new (&collector) tq::LoadedMovie(&host);
  const std::vector<uint8_t>& file = bigMovie();
  movie->receiveWhole(file.data(), file.size());
  for (auto _ : state) {
    movie->rewind();
    if (tq::runToFrame(*movie, 0) != 0 || host.aborted) state.SkipWithError("dispatch failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
  movie->destroy();
}

void BM_BareTagWalk10MB(benchmark::State& state) {
  const std::vector<uint8_t>& file = bigMovie();
  tq::MovieDataBuffer* buffer = tq::MovieDataBuffer::create(file.data(), int32_t(file.size()));
  for (auto _ : state) {
    tq::TagStream s;
    s.reset(buffer, 8, -1);
    tq::SRECT frame;
    s.readRect(frame);
    s.skip(4);
    for (;;) {
      int code = s.readTagHeader(int32_t(file.size()));
      if (code <= 0) break;
      s.setPosition(s.tagEnd());
    }
  }
  buffer->release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// The plain C++ peer of the dispatch: the same header reads, and for each
// tag the records its handler reads, through the same stream readers, with
// a flat table of ids as the dictionary (the first definition of an id
// stays, as the player's does). Definitions read their id and, the first
// time, their fixed fields; placements their id, depth, the character's
// lookup, matrix and colour transform (the second form its flags, depth
// and the character, matrix, colour transform and ratio they name: the
// rest is left out, as this movie's bodies are zeros and set no flag); a
// sound start its id and lookup; an action block its
// bounds. What the player does beyond that (its checks, calls, the display
// list, which this bench's host does not have) is the overhead measured.
struct WalkDef {
  uint16_t code = 0;
  uint16_t frames = 0;
  tq::SRECT bounds{};
  const uint8_t* body = nullptr;
  int32_t bodyLength = 0;
};

struct ParsingWalk {
  std::vector<WalkDef*> ids = std::vector<WalkDef*>(65536, nullptr);
  std::deque<WalkDef> defs;
  int64_t placed = 0;  // what a display list would have been handed
  int64_t actions = 0;

  WalkDef* define(tq::TagStream& s, uint16_t code) {
    const int32_t start = s.position();
    const uint16_t id = s.readU16();
    if (s.hasError() || ids[id]) return nullptr;
    WalkDef* d = &defs.emplace_back();
    ids[id] = d;
    d->code = code;
    d->body = s.buffer()->data() + start;
    d->bodyLength = s.tagEnd() - start;
    return d;
  }

  // False where the player would abort: a record read past its tag.
  [[gnu::noinline]] bool walk(tq::MovieDataBuffer* buffer, int32_t length) {
    tq::TagStream s;
    s.reset(buffer, 8, -1);
    tq::SRECT frame;
    s.readRect(frame);
    s.skip(4);
    for (;;) {
      const int code = s.readTagHeader(length);
      if (code <= 0) return code == 0;
      switch (code) {
        case 2: case 22: case 32:
          if (WalkDef* d = define(s, uint16_t(code))) s.readRect(d->bounds);
          break;
        case 39:
          if (WalkDef* d = define(s, uint16_t(code))) d->frames = s.readU16();
          break;
        case 4: {
          WalkDef* d = ids[s.readU16()];
          const uint16_t depth = s.readU16();
          if (s.position() > s.tagEnd() || s.hasError() || !d) break;
          tq::MATRIX m;
          s.readMatrixInTag(m);
          tq::TagColorTransform cx;
          if (s.position() < s.tagEnd()) s.readColorTransformInTag(cx, false);
          benchmark::DoNotOptimize(m);
          benchmark::DoNotOptimize(cx);
          placed += depth;
          break;
        }
        case 26: {
          const uint32_t flags = s.readU8();
          const uint16_t depth = s.readU16();
          WalkDef* d = (flags & 2) ? ids[s.readU16()] : nullptr;
          tq::MATRIX m;
          tq::TagColorTransform cx;
          if (flags & 4) s.readMatrixInTag(m);
          if (flags & 8) s.readColorTransformInTag(cx, true);
          uint16_t ratio = (flags & 16) ? s.readU16() : 0;
          benchmark::DoNotOptimize(m);
          benchmark::DoNotOptimize(cx);
          benchmark::DoNotOptimize(d);
          placed += depth + ratio;
          break;
        }
        case 15: {
          WalkDef* d = ids[s.readU16()];
          // Not a sound: the start reads nothing more.
          if (d && d->code == 14) {
            tq::SoundInfo info;
            s.readSoundInfo(&info);
          }
          break;
        }
        case 12:
          if (s.tagEnd() < s.position() || s.tagEnd() > s.bufferLength()) return false;
          ++actions;
          break;
        default: break;
      }
      if (s.hasError() || s.position() > s.tagEnd()) return false;
      s.setPosition(s.tagEnd());
    }
  }
};

void BM_ParsingTagWalk10MB(benchmark::State& state) {
  const std::vector<uint8_t>& file = bigMovie();
  tq::MovieDataBuffer* buffer = tq::MovieDataBuffer::create(file.data(), int32_t(file.size()));
  ParsingWalk walk;
  for (auto _ : state) {
    if (!walk.walk(buffer, int32_t(file.size()))) state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(walk.placed);
  }
  buffer->release();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_StartUpToFirstFrame(benchmark::State& state) {
  ensureHeap();
  const std::vector<uint8_t> movie = firstLight();
  for (auto _ : state) {
    tq::VirtualClock clock;
    tq::HeadlessPlatformPlayer platform(&clock);
    tq::AppRuntime* runtime = tq::getAppRuntime();
    runtime->setPlatform(&platform);
    runtime->init("/tmp", "app:/main.qpv", false, false, nullptr);
    tq::CorePlayer* p = runtime->player();
    p->loadRootMovie(movie.data(), movie.size());
    while (p->rootTimeline()->currentFrame() < 0) {
      clock.advanceMicroseconds(16667);
      p->DoPlay(true);
    }
    state.PauseTiming();
    tq::shutdownAppRuntime();
    state.ResumeTiming();
  }
}

// 10^5 trace lines of about 20 characters through CorePlayer::traceOutput
// to a sink that prints them as tq-play does ("trace: " and the line) to
// /dev/null; CPU time per line.
void BM_TraceLines100k(benchmark::State& state) {
  PlayerFixture f;
  std::FILE* out = std::fopen("/dev/null", "w");
  if (!out) {
    state.SkipWithError("no /dev/null");
    return;
  }
  f.player->setTraceSink(
      [out](std::string_view line) { std::fprintf(out, "trace: %.*s\n", int(line.size()), line.data()); });
  std::string lines[16];
  for (int i = 0; i < 16; ++i) lines[i] = "trace line number " + std::to_string(i);
  for (auto _ : state) {
    for (int i = 0; i < 100000; ++i) f.player->traceOutput(lines[i & 15]);
    std::fflush(out);
  }
  f.player->setTraceSink(nullptr);
  std::fclose(out);
  state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}

// The raster host of the frame with the player's ramp cache in place of
// the test host's.
class RampCacheHost final : public tq::TestRasterHost {
 public:
  const uint32_t* acquireRamp(const tq::GradientRecord& record, int interpolation) override {
    return cache.acquire(record, interpolation);
  }
  void releaseRamp(const uint32_t* ramp) override { cache.release(ramp); }
  tq::SoftwareRampCache cache;
};

void gradientFrame(benchmark::State& state, bool cached) {
  constexpr int kSize = 512, kFactor = 4, kShapes = 400;
  RampCacheHost host;
  host.cache.setEnabled(cached);
  tq::MemoryPixelBuffer buffer(&host, kSize, kSize, 2);
  tq::Rasterizer r(&host);
  r.attach(&buffer, nullptr, kFactor);
  std::vector<std::unique_ptr<tq::FillSource>> fills;
  std::vector<std::vector<tq::RasterEdge>> edges;
  for (int i = 0; i < kShapes; ++i) {
    auto fill = std::make_unique<tq::FillSource>();
    tq::GradientRecord g;
    g.count = 3;
    g.ratios[0] = 0;
    g.ratios[1] = 128;
    g.ratios[2] = 255;
    g.colors[0] = 0xFF000000u | uint32_t(i % 8) * 0x203040u;
    g.colors[1] = 0x80FFFFFFu;
    g.colors[2] = 0xFF0000FFu;
    tq::MATRIX m;
    fill->setGradient(nullptr, i % 2 == 0, 0, 0, m, g);
    const int x = (i % 20) * 25, y = (i / 20) * 25;
    tq::MATRIX& inv = fill->gradientData()->inverse;
    const double k = 4194304.0 / (12.0 * 256.0);
    inv.a = inv.d = int32_t(std::lround(k * 65536));
    inv.tx = int32_t(std::lround(-k * (x + 12) * 256));
    inv.ty = int32_t(std::lround(-k * (y + 12) * 256));
    std::vector<tq::RasterEdge> list(2);
    list[0].setLine(x * kFactor, y * kFactor, x * kFactor, (y + 24) * kFactor);
    list[1].setLine((x + 24) * kFactor, (y + 24) * kFactor, (x + 24) * kFactor, y * kFactor);
    for (tq::RasterEdge& e : list) {
      e.rule = tq::kRuleNonZero;
      e.fill0 = fill.get();
    }
    edges.push_back(std::move(list));
    fills.push_back(std::move(fill));
  }
  auto paint = [&] {
    r.reset();
    r.addBackground(0, 0, 0, false, nullptr, 0);
    for (size_t i = 0; i < fills.size(); ++i) {
      edges[i][0].next = &edges[i][1];
      edges[i][1].next = nullptr;
      fills[i]->release();
      fills[i]->prepare(&r);
      r.addShape(edges[i].data(), fills[i].get(), nullptr, nullptr);
    }
    r.flush();
  };
  paint();
  for (auto _ : state) {
    paint();
    benchmark::DoNotOptimize(buffer.bytes().data());
  }
  for (auto& f : fills) f->release();
}

// About 1 MB of pairs: plain names, '+' blanks, ASCII and UTF-8 escapes and
// literal UTF-8, the same text every run.
std::string urlVariablesText() {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i)
    text += "name" + std::to_string(i) + "=some+value%20" + std::to_string(i * 7) + "%C3%A9\xE4\xB8\xAD&";
  return text;
}

void BM_UrlVariablesDecode1MB(benchmark::State& state) {
  const std::string text = urlVariablesText();
  if (FILE* f = std::fopen("/tmp/url_variables_bench.txt", "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  tq::UrlVariablesOptions options;
  options.version = 10;
  options.lenient = true;
  size_t pairs = 0;
  for (auto _ : state) {
    tq::forEachUrlVariable(
        text.c_str(), options,
        [](void* context, const std::string& name, const std::string& value) {
          ++*static_cast<size_t*>(context);
          benchmark::DoNotOptimize(value.data());
        },
        &pairs);
  }
  benchmark::DoNotOptimize(pairs);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// 10^5 texts: decimal up to 12 digits, hexadecimal up to 8, some with a
// sign or blanks before, some with a tail after the digits.
struct RadixText {
  std::string text;
  int radix;
};
std::vector<RadixText> radixTexts() {
  std::mt19937 random(157);
  std::vector<RadixText> out;
  out.reserve(100000);
  for (int i = 0; i < 100000; ++i) {
    const int radix = i % 3 == 0 ? 16 : 10;
    const int digits = 1 + int(random() % (radix == 16 ? 8 : 12));
    std::string t = i % 5 == 0 ? " -" : (i % 7 == 0 ? "+" : "");
    for (int d = 0; d < digits; ++d) t += "0123456789abcdef"[random() % unsigned(radix)];
    if (i % 4 == 0) t += "px";
    out.push_back({t, radix});
  }
  return out;
}

void BM_ParseRadixInteger(benchmark::State& state) {
  const std::vector<RadixText> texts = radixTexts();
  double sum = 0;
  for (auto _ : state)
    for (const RadixText& t : texts) sum += tq::script2::parseRadixInteger(t.text.c_str(), t.radix);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}

void BM_StrtolPeer(benchmark::State& state) {
  const std::vector<RadixText> texts = radixTexts();
  double sum = 0;
  for (auto _ : state)
    for (const RadixText& t : texts) sum += double(std::strtol(t.text.c_str(), nullptr, t.radix));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
}

// 10^6 keys 0, 3, 6, ... and 10^6 random query keys over the same range
// (hits and misses alike); each lookup is a floor (the handled position at
// or before a frame).
constexpr int32_t kMapKeys = 1000000;
std::vector<int32_t> mapQueries() {
  std::mt19937 random(1660);
  std::vector<int32_t> q(kMapKeys);
  for (int32_t& k : q) k = int32_t(random() % uint32_t(kMapKeys * 3));
  return q;
}

void BM_SortedIntMapLookups1M(benchmark::State& state) {
  tq::SortedIntMap map;
  for (int32_t i = 0; i < kMapKeys; ++i) map.put(i * 3, uint64_t(i));
  const std::vector<int32_t> queries = mapQueries();
  uint64_t sum = 0;
  for (auto _ : state)
    for (int32_t k : queries) sum += map.valueAt(map.floorIndex(k));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kMapKeys);
}

void BM_StdMapLookups1M(benchmark::State& state) {
  std::map<int32_t, uint64_t> map;
  for (int32_t i = 0; i < kMapKeys; ++i) map.emplace_hint(map.end(), i * 3, uint64_t(i));
  const std::vector<int32_t> queries = mapQueries();
  uint64_t sum = 0;
  for (auto _ : state)
    for (int32_t k : queries) {
      auto it = map.upper_bound(k);
      if (it != map.begin()) sum += std::prev(it)->second;
    }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kMapKeys);
}

void BM_GradientFrameRampCacheOn(benchmark::State& state) { gradientFrame(state, true); }
void BM_GradientFrameRampCacheOff(benchmark::State& state) { gradientFrame(state, false); }

}  // namespace

BENCHMARK(BM_GradientFrameRampCacheOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GradientFrameRampCacheOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TraceLines100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyGuardedCallback);
BENCHMARK(BM_DoPlayIdleTick);
BENCHMARK(BM_DoPlayDueTick);
BENCHMARK(BM_PostAndService);
BENCHMARK(BM_MutexDequePeer);
BENCHMARK(BM_DispatchTags10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTagWalk10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsingTagWalk10MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UrlVariablesDecode1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRadixInteger)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrtolPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedIntMapLookups1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLookups1M)->Unit(benchmark::kMillisecond);

}  // namespace bench_player_core
