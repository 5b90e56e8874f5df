// The game's 194 pictures (src/game/assets/assets.txt) from their paths to
// PNG bytes: our rasterizer and encodePng (what tools/gameassets does)
// beside cairo filling the same paths (quadratics raised to cubics, even-odd)
// and writing PNG through its libpng writer. The paths, glyph outlines
// included, are made once, outside the timing.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cairo_pictures.h"
#include "pictures.h"

namespace {

struct GamePicture {
  int w = 0, h = 0;
  std::vector<tq::gameassets::FilledPath> paths;
};

const std::vector<GamePicture>& gamePictures() {
  static const std::vector<GamePicture> pictures = [] {
    std::vector<GamePicture> out;
    tq::gameassets::Face face(TQ_GAME_FONT_FILE);
    std::ifstream in(TQ_GAME_ASSET_LIST_FILE);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("picture ", 0) != 0) continue;
      std::istringstream words(line);
      std::vector<std::string> f;
      for (std::string w; words >> w;) f.push_back(w);
      f.erase(f.begin() + 1);  // the constant
      GamePicture p;
      p.w = std::stoi(f[2]);
      p.h = std::stoi(f[3]);
      p.paths = tq::gameassets::describePicture(f, face, p.w, p.h);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return pictures;
}

void BM_GamePicturesOurRasterizerToPng(benchmark::State& state) {
  const auto& pictures = gamePictures();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const GamePicture& p : pictures) bytes += tq::gameassets::drawPicture(p.paths, p.w, p.h).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pictures"] = double(pictures.size());
}
BENCHMARK(BM_GamePicturesOurRasterizerToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

cairo_status_t gamePictureAppend(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_GamePicturesCairoToPng(benchmark::State& state) {
  const auto& pictures = gamePictures();
  for (auto _ : state) {
    size_t bytes = 0;
    for (const GamePicture& p : pictures) {
      cairo_surface_t* surface = tq::gameassets::cairoPicture(p.paths, p.w, p.h);
      std::vector<uint8_t> png;
      cairo_surface_write_to_png_stream(surface, gamePictureAppend, &png);
      bytes += png.size();
      cairo_surface_destroy(surface);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pictures"] = double(pictures.size());
}
BENCHMARK(BM_GamePicturesCairoToPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
