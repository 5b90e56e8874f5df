// A frame of the drag-and-drop screen with a tile dragged over the slots:
// 300 frames under tq-play (DragAndDropFrameBenchDoc: level 1 of mode 215
// shown, tile 10 taken by a touch; each frame moves the tile along the
// slots' row and draws the screen into an opaque 1280 x 800 picture) beside
// cairo drawing the same pictures at the same places into a surface of the
// same size: the white ground, then each shown picture of the screen (its
// asset's PNG from the game asset build, under its transform and alpha) in
// the screen's drawing order, the dragged tile's at its place of the frame.
// The screen's few vector drawings (the progress bar's) are filled boxes
// on cairo's side. What is drawn, and in which order, comes from the set-up
// document (DragAndDropFrameBenchSetupDoc), which makes the same start
// without the frames.
//
// Both sides are timed as CPU time: ours as the process's, less that of the
// set-up; cairo's as this process's CPU time around its loop (the pictures
// decoded before it). The tile's places summed must agree. Rounds alternate
// ours, cairo, our set-up (TQ_BENCH_ROUNDS, 9 by default); the report gives
// each side's median and spread and the ratio of the medians. Goal: ours
// within 1.5x cairo's.
#include <cairo.h>
#include <time.h>

#include <map>

#include "game_doc_bench.h"

namespace dragdrop_frame_bench {

namespace fs = std::filesystem;
namespace gdb = tq::game_doc_bench;

constexpr int kFrames = 300;

// One thing a frame draws.
struct Item {
  enum Kind { kPicture, kTile, kShape } kind = kPicture;
  cairo_surface_t* picture = nullptr;
  cairo_matrix_t m{};
  double alpha = 1;
  double x = 0, y = 0, w = 0, h = 0;  // a shape's box
};

// The asset PNG of each asset class, from the asset build's table
// ("image <id> file <name>", "symbol <id> <class>").
std::map<std::string, fs::path> assetFiles(const fs::path& assets) {
  std::map<std::string, std::string> fileOf;
  std::map<std::string, fs::path> out;
  std::ifstream table(assets / "assets.txt");
  std::vector<std::pair<std::string, std::string>> symbols;
  for (std::string line; std::getline(table, line);) {
    std::istringstream w(line);
    std::string kind, id, a, b;
    w >> kind >> id >> a;
    if (kind == "image" && a == "file" && (w >> b)) fileOf[id] = b;
    if (kind == "symbol") symbols.push_back({id, a});
  }
  for (const auto& [id, name] : symbols)
    if (fileOf.count(id)) out[name] = assets / fileOf[id];
  return out;
}

// The set-up's lines as cairo's drawing list; false if a picture has no PNG.
bool readItems(const std::string& text, const fs::path& assets, std::vector<Item>* items,
               std::map<std::string, cairo_surface_t*>* decoded, std::string* why) {
  const std::map<std::string, fs::path> files = assetFiles(assets);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string word;
    w >> word;
    if (word == "trace:") w >> word;
    Item it;
    if (word == "shape") {
      it.kind = Item::kShape;
      if (!(w >> it.x >> it.y >> it.w >> it.h)) return *why = "a shape line without its box: " + line, false;
      items->push_back(it);
      continue;
    }
    if (word != "picture" && word != "tile") continue;
    it.kind = word == "tile" ? Item::kTile : Item::kPicture;
    std::string name;
    double a, b, c, d, tx, ty;
    if (!(w >> name >> a >> b >> c >> d >> tx >> ty >> it.alpha)) return *why = "a damaged line: " + line, false;
    const auto file = files.find(name);
    if (file == files.end()) return *why = "no PNG for " + name, false;
    cairo_surface_t*& s = (*decoded)[name];
    if (!s) s = cairo_image_surface_create_from_png(file->second.c_str());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return *why = "cairo cannot read " + file->second.string(), false;
    it.picture = s;
    cairo_matrix_init(&it.m, a, b, c, d, tx, ty);
    items->push_back(it);
  }
  return true;
}

// Cairo's side: the frames, and the tile's places summed as ours sums them.
double cairoFrames(const std::vector<Item>& items) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 800);
  cairo_t* cr = cairo_create(surface);
  double sum = 0;
  for (int i = 0; i < kFrames; ++i) {
    const double x = 240 + (i % 100) * 7, y = 50 + (i / 100) * 5;
    sum += x + y;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Item& it : items) {
      if (it.kind == Item::kShape) {
        cairo_rectangle(cr, it.x, it.y, it.w, it.h);
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        cairo_fill(cr);
        continue;
      }
      cairo_save(cr);
      if (it.kind == Item::kTile) cairo_translate(cr, x, y);
      cairo_transform(cr, &it.m);
      cairo_set_source_surface(cr, it.picture, 0, 0);
      cairo_paint_with_alpha(cr, it.alpha);
      cairo_restore(cr);
    }
  }
  cairo_surface_flush(surface);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return sum;
}

void BM_DragAndDropFrameBesideCairo(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("tq-bench-dragdrop-frame-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string benchDoc = "tq.gamedocs.DragAndDropFrameBenchDoc",
                    setupDoc = "tq.gamedocs.DragAndDropFrameBenchSetupDoc";
  if (!gdb::writeMovie(TQ_DND_FRAME_ASSETS, dir, benchDoc) || !gdb::writeMovie(TQ_DND_FRAME_ASSETS, dir, setupDoc)) {
    state.SkipWithError("the bench movies could not be written");
    return;
  }
  auto ours = [&](const std::string& documentClass) {
    return "cd '" + dir.string() + "' && XDG_DATA_HOME='" + (dir / "data").string() + "' '" TQ_DND_FRAME_PLAY
           "' --headless --frames 1 --random-seed 7 app 'app:/" + documentClass + ".qpv'";
  };
  const gdb::Round first = gdb::run(ours(setupDoc), dir / "ours0.txt");
  std::vector<Item> items;
  std::map<std::string, cairo_surface_t*> decoded;
  std::string why;
  if (!first.ok || !readItems(tq::gamedocs_movie::textOf(dir / "ours0.txt"), TQ_DND_FRAME_ASSETS, &items, &decoded, &why)) {
    state.SkipWithError(("the set-up gave no drawing list: " + why).c_str());
    return;
  }
  size_t pictures = 0, tiles = 0, shapes = 0;
  for (const Item& it : items) (it.kind == Item::kShape ? shapes : it.kind == Item::kTile ? tiles : pictures)++;
  for (auto _ : state) {
    const gdb::InProcessRounds r = gdb::roundsBesideInProcessPeer(ours, dir, benchDoc, setupDoc, [&] {
      char sumText[32];
      std::snprintf(sumText, sizeof sumText, "%.15g", cairoFrames(items));
      return std::string(sumText);
    });
    if (!r.why.empty()) {
      state.SkipWithError(r.why.c_str());
      break;
    }
    const std::vector<double>&a = r.ours, &b = r.peer;
    const std::string& checksum = r.checksum;
    const double ma = gdb::median(a), mb = gdb::median(b);
    std::printf("drag-and-drop frames, %d frames of %zu pictures, %zu of the tile, %zu boxes, places summing %s, CPU ms: "
                "ours less the set-up %.1f (%.1f..%.1f), cairo %.1f (%.1f..%.1f), ratio %.2f\n",
                kFrames, pictures, tiles, shapes, checksum.c_str(), ma, *std::min_element(a.begin(), a.end()),
                *std::max_element(a.begin(), a.end()), mb, *std::min_element(b.begin(), b.end()),
                *std::max_element(b.begin(), b.end()), ma / mb);
    state.counters["ours_ms"] = ma;
    state.counters["cairo_ms"] = mb;
    state.counters["ratio"] = ma / mb;
  }
  for (auto& [name, s] : decoded) cairo_surface_destroy(s);
  if (!std::getenv("TQ_BENCH_KEEP")) fs::remove_all(dir);
}
BENCHMARK(BM_DragAndDropFrameBesideCairo)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace dragdrop_frame_bench
