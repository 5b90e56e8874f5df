// Script-2 natives beside their peers, one thread:
// - 10^5 path calls (lineTo and curveTo alternating) through the clip
//   drawing dispatcher (native class 901, called as script calls a native
//   function object, on a clip reference) beside the same path built with
//   cairo_line_to / cairo_curve_to. Nothing is drawn on either side: our
//   calls end in the clip's drawing list, cairo's in its path. The
//   coordinates are whole pixels on both sides. Items are path calls.
// - BitmapData.copyPixels of 512 x 512 opaque pixels between two bitmaps
//   through the BitmapData dispatcher (native class 1100, rectangle and
//   point as plain objects) beside pixman_image_composite32 with the SRC
//   operator between two x8r8g8b8 images. Items are copies.
// - 10^6 BitmapData.getPixel calls on a 512 x 512 bitmap through the
//   BitmapData dispatcher (whole-number coordinates walking the bitmap);
//   the peer is Node reading the same pixels from a Uint32Array
//   (script2_calls_peer.js, "Uint32Array pixel read"). Items are calls.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/heap_config.h"
#include "gc/heap/page_heap.h"
#include "movie_writer.h"
#include "stage_clip_fixture.h"
#include "platform/time/clock.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/player_host.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script2/stage_clip_tree.h"
#include "render/drawing/drawing_list.h"
#include "script2/natives/natives.h"
#include "script2/objects/native_call.h"
#include "script2/objects/object.h"
#include "script2/objects/value.h"
#include "stage/list/display_node.h"

namespace bench_script2_natives {

namespace {

using tq::moviewriter::MovieWriter;
using tq::script2::Script2Value;

constexpr int kCalls = 100000;

// Level 0 holds clip "a", an empty sprite.
std::vector<uint8_t> clipMovie() {
  MovieWriter inner(8);
  inner.showFrame();
  MovieWriter w(8);
  w.frameHeader(0, 4000, 0, 4000, 60 << 8, 1);
  w.defineSprite(2, inner);
  MovieWriter::Placement a;
  a.depth = 1;
  a.character = 2;
  a.name = "a";
  w.placeObject2(a).showFrame();
  return w.file(tq::moviewriter::BodyForm::kPlain);
}

struct Points {
  std::vector<double> x, y;
  explicit Points(size_t n, uint32_t seed = 11) : x(n), y(n) {
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      x[i] = double(seed >> 8 & 0x3ff);
      seed = seed * 1103515245u + 12345u;
      y[i] = double((seed >> 8 & 0xffff) % 683);
    }
  }
};

struct Fixture : tq::bench_support::StageClipFixture {
  Fixture() : StageClipFixture(clipMovie()) {}
};

void BM_Script2DrawingPathCalls(benchmark::State& state) {
  Fixture f;
  if (!f.a || !f.a->timeline()) {
    state.SkipWithError("no clip a");
    return;
  }
  auto& rt = f.player->script2();
  const Points p(kCalls * 2);
  tq::script2::Script2Object* clip =
      f.player->scriptObjectOf(tq::CorePlayer::script2TimelineOf(static_cast<tq::TimelineThread*>(f.a->timeline())));
  const Script2Value self = Script2Value::fromObject(rt, clip);
  Script2Value moveTo, lineTo, curveTo, clear;
  tq::script2::makeNativeFunction(rt, 901, 3, false, &moveTo);
  tq::script2::makeNativeFunction(rt, 901, 4, false, &lineTo);
  tq::script2::makeNativeFunction(rt, 901, 5, false, &curveTo);
  tq::script2::makeNativeFunction(rt, 901, 8, false, &clear);
  for (auto _ : state) {
    tq::script2::callNativeFunction(rt, clear.object(), self, nullptr, 0, false);
    // Whole pixels, as script literals pass them: inline integer values,
    // made as the calls go (a value array outside collected memory would
    // hide boxed numbers from the collector).
    auto num = [&](double x) { return Script2Value::fromInt(rt, int32_t(x)); };
    Script2Value origin[2] = {num(p.x[0]), num(p.y[0])};
    tq::script2::callNativeFunction(rt, moveTo.object(), self, origin, 2, false);
    for (int i = 0; i < kCalls; ++i) {
      const size_t at = size_t(2 * (i / 2));
      if (i % 2 == 0) {
        Script2Value args[2] = {num(p.x[at]), num(p.y[at])};
        tq::script2::callNativeFunction(rt, lineTo.object(), self, args, 2, false);
      } else {
        Script2Value args[4] = {num(p.x[at]), num(p.y[at]), num(p.x[at + 1]), num(p.y[at + 1])};
        tq::script2::callNativeFunction(rt, curveTo.object(), self, args, 4, false);
      }
    }
    benchmark::DoNotOptimize(f.a->drawing());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kCalls));
}
BENCHMARK(BM_Script2DrawingPathCalls)->Unit(benchmark::kMillisecond);

void BM_CairoPathCalls(benchmark::State& state) {
  const Points p(kCalls * 2);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  for (auto _ : state) {
    cairo_new_path(cr);
    cairo_move_to(cr, p.x[0], p.y[0]);
    for (int i = 0; i < kCalls; ++i) {
      const size_t at = size_t(2 * (i / 2));
      if (i % 2 == 0) {
        cairo_line_to(cr, p.x[at], p.y[at]);
      } else {
        // The quadratic's control and anchor as cairo's cubic (two thirds
        // of the way to the control from each end), as a caller must.
        double x0, y0;
        cairo_get_current_point(cr, &x0, &y0);
        const double cx = p.x[at], cy = p.y[at], ax = p.x[at + 1], ay = p.y[at + 1];
        cairo_curve_to(cr, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), ax + 2.0 / 3 * (cx - ax),
                       ay + 2.0 / 3 * (cy - ay), ax, ay);
      }
    }
    benchmark::DoNotOptimize(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * int64_t(kCalls));
}
BENCHMARK(BM_CairoPathCalls)->Unit(benchmark::kMillisecond);

constexpr int kSide = 512;

// An opaque kSide x kSide BitmapData filled with `fill`, made through the
// class's constructor function `ctor`.
Script2Value newBitmap(tq::script2::Script2Runtime& rt, const Script2Value& ctor, uint32_t fill) {
  Script2Value args[4] = {Script2Value::fromInt(rt, kSide), Script2Value::fromInt(rt, kSide),
                          Script2Value::fromBoolean(false), Script2Value::fromNumber(rt, fill)};
  return tq::script2::callNativeFunction(rt, ctor.object(), Script2Value::newObject(rt), args, 4, true);
}

void BM_Script2CopyPixels(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  Script2Value ctor, copy;
  tq::script2::makeNativeFunction(rt, 1100, 0, true, &ctor);
  tq::script2::makeNativeFunction(rt, 1100, 4, false, &copy);
  const Script2Value from = newBitmap(rt, ctor, 0xff2020d0), to = newBitmap(rt, ctor, 0xffffffff);
  Script2Value rect = Script2Value::newObject(rt), at = Script2Value::newObject(rt);
  for (const char* k : {"x", "y"}) {
    rect.object()->setMemberByName(k, Script2Value::fromInt(rt, 0));
    at.object()->setMemberByName(k, Script2Value::fromInt(rt, 0));
  }
  rect.object()->setMemberByName("width", Script2Value::fromInt(rt, kSide));
  rect.object()->setMemberByName("height", Script2Value::fromInt(rt, kSide));
  if (!from.isObject() || !to.isObject()) {
    state.SkipWithError("no bitmaps");
    return;
  }
  for (auto _ : state) {
    Script2Value args[3] = {from, rect, at};
    benchmark::DoNotOptimize(tq::script2::callNativeFunction(rt, copy.object(), to, args, 3, false));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Script2CopyPixels)->Unit(benchmark::kMicrosecond);

constexpr int kPixelReads = 1000000;

void BM_Script2GetPixel(benchmark::State& state) {
  Fixture f;
  auto& rt = f.player->script2();
  Script2Value ctor, get;
  tq::script2::makeNativeFunction(rt, 1100, 0, true, &ctor);
  tq::script2::makeNativeFunction(rt, 1100, 1, false, &get);
  const Script2Value bd = newBitmap(rt, ctor, 0xff2020d0);
  if (!bd.isObject()) {
    state.SkipWithError("no bitmap");
    return;
  }
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPixelReads; ++i) {
      Script2Value args[2] = {Script2Value::fromInt(rt, i & (kSide - 1)), Script2Value::fromInt(rt, (i >> 9) & (kSide - 1))};
      const Script2Value v = tq::script2::callNativeFunction(rt, get.object(), bd, args, 2, false);
      sum += v.kind() == tq::script2::kKindInt ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPixelReads);
}
BENCHMARK(BM_Script2GetPixel)->Unit(benchmark::kMillisecond);

void BM_PixmanCopy(benchmark::State& state) {
  std::vector<uint32_t> a(size_t(kSide) * kSide, 0xff2020d0u), b(size_t(kSide) * kSide, 0xffffffffu);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, a.data(), kSide * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, b.data(), kSide * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kSide, kSide);
    benchmark::DoNotOptimize(b.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PixmanCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace bench_script2_natives
