// Scrolling the multi-app set's 21-button strip: 2,000 ticks of its arrows
// (8 units each, 250 one way, 250 back) under tq-play
// (MultiAppScrollBenchDoc: each tick moves the strip through the game's own
// timer handler, then the strip is drawn at its new place into an opaque
// 208 x 800 picture, the screen's height) beside cairo redrawing the same
// strip at the same places into a surface of the same size: the white
// ground, then each button's 200 x 140 plate filled and edged 2 units wide
// and its number centred in DejaVu Sans at 30.
//
// Both sides are timed as CPU time: ours as the process's, less that of the
// same process making only the set-up (MultiAppScrollBenchSetupDoc, which
// also gives the strip's start and height, so cairo clamps its places the
// same way and the sums of the places must agree); cairo's as this
// process's CPU time around its loop. Rounds alternate ours, cairo, our
// set-up (TQ_BENCH_ROUNDS, 9 by default); the report gives each side's
// median and spread and the ratio of the medians. Goal: ours within 1.5x
// cairo's.
#include <cairo.h>
#include <time.h>

#include "game_doc_bench.h"

namespace strip_scroll_bench {

namespace fs = std::filesystem;
namespace gdb = tq::game_doc_bench;

// Cairo's side: the places, clamped as the strip's arrows clamp them, and
// their sum.
double cairoScroll(double y, double height) {
  constexpr int kTicks = 2000, kSweep = 250, kButtons = 21;
  constexpr double kStep = 8, kHalfScreen = 400, kPitch = 140;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 208, 800);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 30);
  cairo_set_line_width(cr, 2);
  char titles[kButtons][4];
  for (int b = 0; b < kButtons; ++b) std::snprintf(titles[b], sizeof titles[b], "%d", b + 1);
  double sum = 0;
  for (int i = 0; i < kTicks; ++i) {
    y = (i / kSweep) % 2 ? std::min(kHalfScreen, y + kStep) : std::max(kHalfScreen - height, y - kStep);
    sum += y;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (int b = 0; b < kButtons; ++b) {
      const double top = y + b * kPitch;
      cairo_rectangle(cr, 0, top, 200, 140);
      if (b == 0)
        cairo_set_source_rgb(cr, 1.0, 0x6B / 255.0, 0x6B / 255.0);
      else
        cairo_set_source_rgb(cr, 0x06 / 255.0, 0x9B / 255.0, 0xCD / 255.0);
      cairo_fill_preserve(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_stroke(cr);
      cairo_text_extents_t e;
      cairo_text_extents(cr, titles[b], &e);
      cairo_move_to(cr, 100 - e.width / 2 - e.x_bearing, top + 70 - e.height / 2 - e.y_bearing);
      cairo_set_source_rgb(cr, 1.0, 0xF8 / 255.0, 0xEE / 255.0);
      cairo_show_text(cr, titles[b]);
    }
  }
  cairo_surface_flush(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return sum;
}

void BM_StripScrollBesideCairo(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-strip-scroll-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string benchDoc = "tq.gamedocs.MultiAppScrollBenchDoc", setupDoc = "tq.gamedocs.MultiAppScrollBenchSetupDoc";
  if (!gdb::writeMovie(TQ_STRIP_SCROLL_ASSETS, dir, benchDoc) || !gdb::writeMovie(TQ_STRIP_SCROLL_ASSETS, dir, setupDoc)) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" TQ_STRIP_SCROLL_PLAY
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  // The strip's start and height, from the set-up's line "bench 0 0 <y> <height>".
  const gdb::Round first = gdb::run(ours(setupDoc), dir / "ours0.txt");
  double y0 = 0, height = 0;
  {
    const std::string text = tq::gamedocs_movie::textOf(dir / "ours0.txt");
    const size_t at = text.find("bench 0 0 ");
    if (!first.ok || at == std::string::npos || std::sscanf(text.c_str() + at + 10, "%lf %lf", &y0, &height) != 2) {
      state.SkipWithError("the set-up gave no strip");
      return;
    }
  }
  for (auto _ : state) {
    const gdb::InProcessRounds r = gdb::roundsBesideInProcessPeer(ours, dir, benchDoc, setupDoc, [&] {
      char sumText[32];
      std::snprintf(sumText, sizeof sumText, "%.15g", cairoScroll(y0, height));
      return std::string(sumText);
    });
    if (!r.why.empty()) {
      state.SkipWithError(r.why.c_str());
      break;
    }
    const std::vector<double>&a = r.ours, &b = r.peer;
    const std::string& checksum = r.checksum;
    const double ma = gdb::median(a), mb = gdb::median(b);
    std::printf("strip scrolling, 2000 ticks, strip at %.0f, %.0f high, places summing %s, CPU ms: ours less the set-up "
                "%.1f (%.1f..%.1f), cairo %.1f (%.1f..%.1f), ratio %.2f\n",
                y0, height, checksum.c_str(), ma, *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), mb, *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()), ma / mb);
    state.counters["ours_ms"] = ma;
    state.counters["cairo_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_StripScrollBesideCairo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace strip_scroll_bench
