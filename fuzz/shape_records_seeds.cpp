// Writes the seeds of the shape-records fuzz target: writer-made style
// arrays and records of every kind (solid, gradient and bitmap fills, all
// line-style forms, moves, style changes, new styles, curves, morphs),
// each behind the target's eight control bytes.
//
//   tq_shape_records_seeds fuzz/seeds/shape_records_fuzz
#include <cstdio>
#include <string>
#include <vector>

#include "shape_encoder.h"

namespace {

using namespace tq::moviewriter;

// The order of the fills and lines matters: records() selects them by one-based index, so 1 is the
// solid fill, 2 the gradient and 3 the bitmap.
ShapeStyles styles() {
  ShapeStyles s;
  ShapeFill grad;
  grad.type = 0x13;
  grad.spreadAndInterpolation = 5;
  grad.stops = {{0, 0xff0000ff}, {128, 0x00ff0080}, {255, 0x0000ffff}};
  grad.focal = 128;
  grad.matrix.scale = std::make_pair(0x8000, 0x8000);
  grad.matrix.rotate = std::make_pair(0x2000, -0x2000);
  ShapeFill bitmap;
  bitmap.type = 0x42;
  bitmap.bitmapId = 3;
  bitmap.matrix.tx = 100;
  s.fills = {ShapeFill::solid(0x336699ff), grad, bitmap};
  ShapeLine thin{20, 0x000000ff, 0, 0x300, {}};
  ShapeLine miter{200, 0x80ff00c0, 0x0120 | 0x0240, 0x0200, {}};
  ShapeLine filled{100, 0, 0x0008 | 0x0001, 0x300, grad};
  s.lines = {thin, miter, filled};
  return s;
}

// Leaves the records open: shape() goes on with new styles, while morph() ends them at once. The
// first four edges return to (100, 200), so the curve after the style-only change starts there.
// The last three close a triangle: 2000 - 2000 + 0 across, 1500 + 1500 - 3000 down.
void records(ShapeRecords& r) {
  r.change(std::make_pair(100, 200), 1, 2, 1)
      .line(1000, 0)
      .line(0, 800)
      .curve(-500, 400, -500, -400)
      .line(0, -800)
      .change(std::nullopt, -1, -1, 2)
      .curve(300, -300, 300, 300)
      .change(std::make_pair(-4000, 3000), 3, 0, 3)
      .line(2000, 1500)
      .line(-2000, 1500)
      .line(0, -3000);
}

std::vector<uint8_t> shape(int tag) {
  ShapeForm form = ShapeForm::forTag(tag);
  if (tag == 22) form.lineForm = 1;
  TagBody b;
  writeShapeStyles(b, styles(), form);
  ShapeRecords r(2, 2);
  records(r);
  // The nested style arrays take the same form as the opening ones, since one tag code governs how
  // both are read.
  r.newStyles(styles(), form, 2, 2, std::make_pair(0, 0), 1, -1, 1).line(500, 500).curve(10, 10, 10, -10).end();
  b.bytes(r.finish());
  return b.data();
}

std::vector<uint8_t> morph(int tag) {
  MorphStyles s;
  ShapeStyles plain = styles();
  // Start and end fills are equal, so only line widths (20 to 60, for example) and edges differ
  // between the two shapes.
  for (auto& f : plain.fills) s.fills.push_back({f, f});
  for (auto& l : plain.lines) {
    ShapeLine wide = l;
    wide.width = uint16_t(l.width * 3);
    s.lines.push_back({l, wide});
  }
  ShapeRecords a(2, 2), z(0, 0);
  records(a);
  a.end();
  // The end edges pair with the start edges by position, so both lists keep one sequence: line,
  // line, curve, line, curve, then three lines. Changing records() means changing this too.
  z.moveTo(50, 50).line(900, 100).line(100, 900).curve(-300, 300, -300, -300).line(0, -700);
  z.curve(200, -200, 200, 200).moveTo(-3000, 2000).line(1800, 1400).line(-1800, 1400).line(0, -2800).end();
  TagBody b;
  writeMorphStyles(b, s, ShapeForm::forTag(tag));
  b.bytes(a.finish());
  std::vector<uint8_t> rest = b.data();
  TagBody out;
  // Counts the styles plus start edges, which locates the end edges; it can be written only once
  // those bytes exist, hence the second body.
  out.u32(uint32_t(rest.size()));
  out.bytes(rest);
  out.bytes(z.finish());
  return out.data();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  // The first control byte indexes the target's tag table {2, 22, 32, 83, 46, 84}, so it must
  // agree with the tag that built the body: 3 goes with shape(83).
  struct Seed {
    const char* name;
    uint8_t control[8];
    std::vector<uint8_t> body;
  } seeds[] = {
      {"shape2", {0, 4, 2, 0, 0, 0, 0, 0}, shape(2)},
      {"shape22_lineform1", {1, 4, 2, 0, 1, 0x20, 0x10, 0}, shape(22)},
      {"shape32_rotated", {2, 2, 4, 0, 2, 0, 0, 0}, shape(32)},
      {"shape83_outline", {3, 7, 4, 0, 0, 0, 0, 1}, shape(83)},
      {"shape83_scale9", {3, 4, 4, 0, 0, 0, 0, 4}, shape(83)},
      {"morph46_half", {4, 4, 4, 0x80, 0, 0, 0, 0}, morph(46)},
      {"morph84_end", {5, 7, 2, 0x80, 1, 0x30, 0x18, 2}, morph(84)},
  };
  for (const Seed& s : seeds) {
    std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    // The directory is not created here, so a missing one ends the run with 1.
    if (!f) return 1;
    std::fwrite(s.control, 1, 8, f);
    std::fwrite(s.body.data(), 1, s.body.size(), f);
    std::fclose(f);
  }
  return 0;
}
