// FilterDoc: each filter kind as the stage runs it on a Bitmap and as
// applyFilter runs it on the same pixels, side by side, with a plain copy
// of the source beside them; the displacement map on two scaled Bitmaps;
// a cached sprite with a glowing child below;
// then the PNG of a draw of the whole stage. The test compares the cells
// of the captured frame and the PNG against the frame.
#include "bodies/Filters.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/PNGEncoderOptions.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/filters/BitmapFilter.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "bmpdrawdoc/tq/bmpdrawdoc/FilterDoc.h"
#include "png_trace.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace bmpdrawdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::PNGEncoderOptions;
using api::glint_display::Shape;
using api::glint_display::Sprite;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using tq_bmpdrawdoc::FilterDoc;

namespace {

// The source: 20 x 16, transparent, three overlapping rectangles (one
// opaque, one half transparent, one faint white).
constexpr int32_t kSourceW = 20, kSourceH = 16;
// Room around the source for every filter's reach: applyFilter writes its
// result with the source's origin at (kPad, kPad).
constexpr int32_t kPad = 20;
// Cells of 64 x 64 pixels: plain, filtered on the stage, applyFilter's
// result; six kinds a column of rows, two columns.
constexpr int32_t kCell = 64, kKindsPerColumn = 6;

struct Property {
  pc::NameLit name;
  double value;
};

void setAll(pc::Frame& f, pc::Value object, std::initializer_list<Property> properties) {
  for (const Property& p : properties) f.set(object, p.name, p.value);
}

NN<builtin::Array> numbers(pc::Frame& f, std::initializer_list<double> values) {
  NN<builtin::Array> a = f.construct<builtin::Array>();
  for (double v : values) f.call(a, "push"_n, v);
  return a;
}

void gradient(pc::Frame& f, pc::Value filter) {
  f.set(filter, "colors"_n, numbers(f, {double(0xFF0000), double(0x00FF00), double(0x0000FF)}));
  f.set(filter, "alphas"_n, numbers(f, {1.0, 0.5, 0.25}));
  f.set(filter, "ratios"_n, numbers(f, {0.0, 100.0, 255.0}));
  f.set(filter, "type"_n, f.str("outer"_s));
}

// A shader in the system's compiled form (20-byte instructions, little
// endian): each output pixel is the source pixel 3 to the left and 2 above
// with its first and third channels swapped.
pc::Value swappingShader(pc::Frame& f) {
  struct Ins {
    uint8_t op, filter, mask, slot;
    int32_t a, b, c, d;
  };
  auto bits = [](float v) { return int32_t(std::bit_cast<uint32_t>(v)); };
  const Ins program[] = {
      {129, 0, 0, 0, 13, 4, 10, 0},       // header: 13 instructions, 4 channels, 10 registers
      {131, 0, 0, 0, 6, 0, 0, bits(-3)},  // r6 = -3
      {131, 0, 0, 0, 7, 0, 0, bits(-2)},  // r7 = -2
      {133, 0, 0, 0, 0, 0, 0, 0},         // r0 = x
      {134, 0, 0, 0, 1, 0, 0, 0},         // r1 = y
      {1, 0, 0, 0, 0, 6, 0, 0},           // r0 = r0 + r6
      {1, 0, 0, 0, 1, 7, 1, 0},           // r1 = r1 + r7
      {132, 0, 15, 1, 2, 0, 1, 0},        // r2..r5 = input 1 at (r0, r1)
      {0, 0, 0, 0, 8, 2, 0, 0},           // r8 = r2
      {0, 0, 0, 0, 2, 4, 0, 0},           // r2 = r4
      {0, 0, 0, 0, 4, 8, 0, 0},           // r4 = r8
      {135, 0, 15, 0, 2, 0, 0, 0},        // out = r2..r5
      {130, 0, 0, 0, 0, 0, 0, 0},         // next pixels
  };
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(bytes, "endian"_n, f.str("littleEndian"_s));
  for (const Ins& in : program) {
    for (uint8_t b : {in.op, in.filter, in.mask, in.slot}) f.call(bytes, "writeByte"_n, int32_t(b));
    for (int32_t w : {in.a, in.b, in.c, in.d}) f.call(bytes, "writeInt"_n, w);
  }
  return f.construct(f.getDefinition("glint.display::Shader"_n), bytes);
}

// The filter of kind k, 0 to 10.
pc::Value filterOfKind(pc::Frame& f, int k, pc::Value source) {
  auto make = [&](pc::NameLit cls) { return f.construct(f.getDefinition(cls)); };
  pc::Value filter;
  switch (k) {
    case 0:
      filter = make("glint.filters::BlurFilter"_n);
      setAll(f, filter, {{"blurX"_n, 5}, {"blurY"_n, 3}, {"quality"_n, 2}});
      break;
    case 1:
      filter = make("glint.filters::DropShadowFilter"_n);
      setAll(f, filter, {{"distance"_n, 4}, {"angle"_n, 30}, {"color"_n, double(0x123456)}, {"alpha"_n, 0.75},
                         {"blurX"_n, 3}, {"blurY"_n, 5}, {"strength"_n, 2}, {"quality"_n, 2}});
      break;
    case 2:  // inner and knockout
      filter = make("glint.filters::DropShadowFilter"_n);
      setAll(f, filter, {{"distance"_n, 3}, {"angle"_n, 200}, {"color"_n, double(0xFF0000)}, {"blurX"_n, 2},
                         {"blurY"_n, 2}});
      f.set(filter, "inner"_n, true);
      f.set(filter, "knockout"_n, true);
      break;
    case 3:
      filter = make("glint.filters::GlowFilter"_n);
      setAll(f, filter, {{"color"_n, double(0x00FF00)}, {"alpha"_n, 0.5}, {"blurX"_n, 6}, {"blurY"_n, 4},
                         {"strength"_n, 3}});
      break;
    case 4:
      filter = make("glint.filters::BevelFilter"_n);
      setAll(f, filter, {{"distance"_n, 3}, {"angle"_n, 60}, {"highlightColor"_n, double(0xFFEE00)},
                         {"highlightAlpha"_n, 0.5}, {"shadowColor"_n, double(0x0000FF)}, {"shadowAlpha"_n, 0.75},
                         {"blurX"_n, 4}, {"blurY"_n, 4}, {"strength"_n, 2}, {"quality"_n, 2}});
      break;
    case 5:
      filter = make("glint.filters::GradientGlowFilter"_n);
      gradient(f, filter);
      setAll(f, filter, {{"distance"_n, 3}, {"blurX"_n, 5}, {"strength"_n, 2}});
      break;
    case 6:
      filter = make("glint.filters::GradientBevelFilter"_n);
      gradient(f, filter);
      setAll(f, filter, {{"distance"_n, 2}, {"angle"_n, 20}});
      break;
    case 7:  // red, green and blue rotated; alpha halved, red raised
      filter = make("glint.filters::ColorMatrixFilter"_n);
      f.set(filter, "matrix"_n,
            numbers(f, {0, 0, 1, 0, 20, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0.5, 0}));
      break;
    case 8:  // sharpened
      filter = make("glint.filters::ConvolutionFilter"_n);
      setAll(f, filter, {{"matrixX"_n, 3}, {"matrixY"_n, 3}});
      f.set(filter, "matrix"_n, numbers(f, {0, -1, 0, -1, 5, -1, 0, -1, 0}));
      break;
    case 9:  // displaced by the source's own red and alpha
      filter = make("glint.filters::DisplacementMapFilter"_n);
      f.set(filter, "mapBitmap"_n, source);
      f.set(filter, "mode"_n, f.str("color"_s));
      setAll(f, filter, {{"componentX"_n, 1}, {"componentY"_n, 8}, {"scaleX"_n, 6}, {"scaleY"_n, -4},
                         {"color"_n, double(0x336699)}, {"alpha"_n, 0.5}});
      break;
    default:
      filter = f.construct(f.getDefinition("glint.filters::ShaderFilter"_n), swappingShader(f));
      setAll(f, filter, {{"rightExtension"_n, 3}, {"bottomExtension"_n, 2}});
      break;
  }
  return filter;
}

constexpr int kKinds = 11;

// The whole stage into an opaque bitmap of its size on the stage's white,
// traced as PNG.
void drawStage(pc::Frame& f, NN<FilterDoc> self, pc::StrLit what) {
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  NN<BitmapData> canvas = f.construct<BitmapData>(stage.stageWidth(), stage.stageHeight(), false, 0xFFFFFFFFu);
  canvas.draw(self, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false);
  tracePng(f, what, canvas);
}

}  // namespace

void FilterDoc_ctor(pc::FrameOf<FilterDoc>& f, NN<FilterDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<BitmapData> source = f.construct<BitmapData>(kSourceW, kSourceH, true, 0u);
  const struct {
    double x, y, w, h;
    uint32_t argb;
  } fills[] = {{3, 2, 9, 8, 0xFFD02010u}, {8, 6, 10, 9, 0x802060F0u}, {14, 1, 3, 14, 0x40FFFFFFu}};
  for (const auto& r : fills) source.fillRect(f.construct<Rectangle>(r.x, r.y, r.w, r.h), r.argb);

  for (int k = 0; k < kKinds; ++k) {
    const double x = double((k / kKindsPerColumn) * 3 * kCell), y = double((k % kKindsPerColumn) * kCell);
    pc::Value filter = filterOfKind(f, k, source);
    // The plain source, then the filtered Bitmap, each with the source's
    // origin kPad into its cell.
    for (int cell = 0; cell < 2; ++cell) {
      NN<Bitmap> b = f.construct<Bitmap>(source, f.str("auto"_s), false);
      b.set_x(x + cell * kCell + kPad);
      b.set_y(y + kPad);
      if (cell == 1) {
        NN<builtin::Array> list = f.construct<builtin::Array>();
        f.call(list, "push"_n, filter);
        f.set(b, "filters"_n, list);
      }
      self.addChild(b);
    }
    // applyFilter's result: the source's origin at (kPad, kPad) of a
    // bitmap placed at the cell's corner.
    NN<BitmapData> applied = f.construct<BitmapData>(kCell, kCell, true, 0u);
    applied.applyFilter(source, source.rect(), f.construct<Point>(double(kPad), double(kPad)),
                        f.coerce<api::glint_filters::BitmapFilter>(filter));
    NN<Bitmap> shown = f.construct<Bitmap>(applied, f.str("auto"_s), false);
    shown.set_x(x + 2 * kCell);
    shown.set_y(y);
    self.addChild(shown);
  }

  // The displacement map on Bitmaps scaled by 2 and 1.5, in the free cell
  // at the foot of the second column: the filter reads its map at the
  // object's scale.
  for (double scale : {2.0, 1.5}) {
    NN<Bitmap> b = f.construct<Bitmap>(source, f.str("auto"_s), false);
    b.set_x(scale == 2.0 ? double(3 * kCell + 8) : double(4 * kCell + 24));
    b.set_y(double((kKindsPerColumn - 1) * kCell + 8));
    b.set_scaleX(scale);
    b.set_scaleY(scale);
    NN<builtin::Array> list = f.construct<builtin::Array>();
    f.call(list, "push"_n, filterOfKind(f, 9, source));
    f.set(b, "filters"_n, list);
    self.addChild(b);
  }

  // A cached sprite holding a drawing that glows.
  NN<Sprite> cached = f.construct<Sprite>();
  cached.set_x(40.0);
  cached.set_y(double(kKindsPerColumn * kCell) + 16.0);
  NN<Shape> glowing = f.construct<Shape>();
  NN<Graphics> g = f.deref(glowing.graphics());
  g.beginFill(0x3060C0u, 1.0);
  g.drawRect(0.0, 0.0, 60.0, 24.0);
  g.endFill();
  g.beginFill(0xE0A020u, 0.7);
  g.drawCircle(90.0, 12.0, 12.0);
  g.endFill();
  NN<builtin::Array> glow = f.construct<builtin::Array>();
  pc::Value glowFilter = f.construct(f.getDefinition("glint.filters::GlowFilter"_n));
  setAll(f, glowFilter, {{"color"_n, double(0xC02080)}, {"blurX"_n, 8}, {"blurY"_n, 8}, {"quality"_n, 2}});
  f.call(glow, "push"_n, glowFilter);
  f.set(glowing, "filters"_n, glow);
  cached.addChild(glowing);
  cached.set_cacheAsBitmap(true);
  self.addChild(cached);

  drawStage(f, self, "png filtered"_s);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void FilterDoc_onEnterFrame(pc::FrameOf<FilterDoc>& f, NN<FilterDoc> self, api::glint_events::Event event) {
  if (_again(self)) return;
  set__again(self, true);
  drawStage(f, self, "png again"_s);
}

}  // namespace bmpdrawdoc::impl
