// The game's pictures: a picture line of the asset list as filled paths
// (pixels, y down), drawn by the project's rasterizer and written as PNG.
// The benchmark draws the same paths with cairo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/fonts/base/engine_allocator.h"
#include "text/fonts/glyphs/truetype_engine.h"
#include "text/fonts/sfnt/sfnt_font.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::gameassets {

struct Failure {
  std::string what;
};
[[noreturn]] void fail(const std::string& what);

// RRGGBB or RRGGBBAA.
bool colourOf(const std::string& text, uint32_t* rgb, int* alpha);

struct Segment {
  int kind;  // 0 move, 1 line, 2 quadratic (control cx, cy)
  double x, y, cx, cy;
};

// One even-odd fill of a colour.
struct FilledPath {
  uint32_t rgb = 0;
  int alpha = 255;
  std::vector<Segment> segments;
};

// A TrueType face read by the project's engine.
class Face {
 public:
  explicit Face(const std::string& path);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  double unitsPerEm() const { return double(engine_.unitsPerEm); }
  // The outline of a character in font units (y up); its advance.
  double outline(uint32_t cp, std::vector<Segment>* out);

 private:
  std::vector<uint8_t> bytes_;
  fonts::FixedEngineAllocator alloc_;
  fonts::EngineErrorCode error_ = 0;
  fonts::SfntSource* source_ = nullptr;
  fonts::SfntFont* font_ = nullptr;
  fonts::TrueTypeEngine engine_;
  bool open_ = false;
};

// The fields of a picture line after its constant (kind, name, W, H, then
// the picture's kind and values) as the paths of a W x H picture.
std::vector<FilledPath> describePicture(const std::vector<std::string>& fields, Face& face, int w, int h);

// The paths drawn by the project's rasterizer at 4 x 4 samples a pixel on
// a transparent canvas, written by encodePng in its fast form.
std::vector<uint8_t> drawPicture(const std::vector<FilledPath>& paths, int w, int h);

}  // namespace tq::gameassets
