// Doc: traces what the bitmap data natives store and read back, one line
// per check, and catches each error it provokes.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/JPEGEncoderOptions.h"
#include "api/glint/display/JPEGXREncoderOptions.h"
#include "api/glint/display/PNGEncoderOptions.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Matrix3D.h"
#include "api/glint/filters/BlurFilter.h"
#include "api/glint/filters/DisplacementMapFilter.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "bmpdoc/tq/bmpdoc/Doc.h"
#include "bmpdoc/tq/bmpdoc/Pixels.h"

#include <algorithm>
#include <cstdio>

#include "vm/core/objects/script_core.h"

namespace bmpdoc::impl {

using tq_bmpdoc::Doc;
using tq_bmpdoc::Pixels;
using api::glint_display::BitmapData;
using api::glint_display::JPEGEncoderOptions;
using api::glint_display::JPEGXREncoderOptions;
using api::glint_display::PNGEncoderOptions;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Matrix3D;
using api::glint_filters::BlurFilter;
using api::glint_filters::DisplacementMapFilter;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;

namespace {

template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// A colour as eight hex digits.
tq::String* hex(pc::Frame& f, uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return f.core()->newStringLatin1(text);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Stored premultiplied, read back straight; an opaque bitmap ignores
  // the fill's alpha.
  NN<BitmapData> t = f.construct<BitmapData>(int32_t(4), int32_t(4), true, 0x80FF0000u);
  NN<BitmapData> o = f.construct<BitmapData>(int32_t(4), int32_t(4), false, 0x00123456u);
  imports::trace(f, "sizes"_s, t.width(), t.height(), t.transparent(), o.transparent(),
                 f.deref(t.rect()).toString());
  imports::trace(f, "fill"_s, hex(f, t.getPixel32(0, 0)), hex(f, o.getPixel32(3, 3)));
  // Each read of rect is a new Rectangle; the encoder options and a scene
  // made without their arguments keep what was given (or the defaults).
  pc::Value options = f.construct(f.getDefinition("glint.display::JPEGXREncoderOptions"_n));
  pc::Value scene = f.construct(f.getDefinition("glint.display::Scene"_n), pc::Value::of(f.str("a"_s)),
                                pc::Value::null(), pc::Value::of(3));
  imports::trace(f, "made"_s, f.strictEquals(pc::Value::ofObject(t.rect().p), pc::Value::ofObject(t.rect().p)),
                 f.get(options, "quantization"_n), f.get(options, "colorSpace"_n), f.get(options, "trimFlexBits"_n),
                 f.get(scene, "name"_n), f.strictEquals(f.get(scene, "labels"_n), pc::Value::null()),
                 f.get(scene, "numFrames"_n));
  t.setPixel32(1, 0, 0x00FFFFFFu);
  o.setPixel32(1, 0, 0x00FFFFFFu);
  t.setPixel(2, 0, 0x00FF00u);
  imports::trace(f, "writes"_s, hex(f, t.getPixel32(1, 0)), hex(f, o.getPixel32(1, 0)), hex(f, t.getPixel32(2, 0)),
                 hex(f, t.getPixel(2, 0)), t.getPixel32(-1, 0), t.getPixel32(4, 0));
  traced(f, "zero size"_s, [&] { f.construct<BitmapData>(int32_t(0), int32_t(10), true, 0u); });
  traced(f, "negative size"_s, [&] { f.construct<BitmapData>(int32_t(-1), int32_t(1), true, 0u); });

  // fillRect replaces (no blending) and clips; null is 2007.
  NN<BitmapData> b = f.construct<BitmapData>(int32_t(8), int32_t(8), true, 0u);
  b.fillRect(f.construct<Rectangle>(-2.0, -2.0, 4.0, 4.0), 0x40FF8000u);
  imports::trace(f, "fillRect"_s, hex(f, b.getPixel32(1, 1)), hex(f, b.getPixel32(2, 2)));
  traced(f, "fillRect null"_s, [&] { b.fillRect(Rectangle{}, 0u); });

  // Byte arrays: big-endian A, R, G, B; a short array ends with EOFError
  // and keeps the rows already stored.
  NN<BitmapData> p = f.construct<BitmapData>(int32_t(2), int32_t(1), true, 0u);
  p.setPixel32(0, 0, 0x80FF0000u);  // stored with alpha 0x80 and red 0x80
  pc::Value bytes = p.getPixels(f.construct<Rectangle>(0.0, 0.0, 2.0, 1.0));
  f.set(bytes, "position"_n, int32_t(0));
  // One read per statement: the order of arguments is not the reads'.
  pc::Value b0 = f.call(bytes, "readUnsignedByte"_n);
  pc::Value b1 = f.call(bytes, "readUnsignedByte"_n);
  pc::Value b2 = f.call(bytes, "readUnsignedByte"_n);
  pc::Value b3 = f.call(bytes, "readUnsignedByte"_n);
  imports::trace(f, "getPixels"_s, f.get(bytes, "length"_n), b0, b1, b2, b3);
  pc::Value input = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(input, "endian"_n, "littleEndian"_s);
  for (int32_t v : {0x00, 0x00, 0xFF, 0xFF, 1, 2, 3}) f.call(input, "writeByte"_n, v);
  f.set(input, "position"_n, int32_t(0));
  traced(f, "setPixels short"_s, [&] { p.setPixels(f.construct<Rectangle>(0.0, 0.0, 2.0, 1.0), pc::handleOf<pc::ObjectHandle>(input.object())); });
  imports::trace(f, "setPixels kept"_s, hex(f, p.getPixel32(0, 0)), hex(f, p.getPixel32(1, 0)));
  imports::trace(f, "getPixels outside"_s,
                 f.get(p.getPixels(f.construct<Rectangle>(10.0, 10.0, 2.0, 2.0)), "length"_n));
  traced(f, "getPixels null"_s, [&] { p.getPixels(Rectangle{}); });
  // Past the byte array's limit: out of memory, nothing written.
  pc::Value far = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(far, "position"_n, 4294959100u);
  traced(f, "copyPixelsToByteArray far"_s, [&] {
    p.copyPixelsToByteArray(f.construct<Rectangle>(0.0, 0.0, 2.0, 1.0), pc::handleOf<pc::ObjectHandle>(far.object()));
  });
  imports::trace(f, "far length"_s, f.get(far, "length"_n));

  // Vectors: straight colours row by row; a short vector is refused first.
  NN<BitmapData> v = f.construct<BitmapData>(int32_t(3), int32_t(2), false, 0x000010u);
  pc::Value list = v.getVector(f.construct<Rectangle>(1.0, 0.0, 5.0, 5.0));
  imports::trace(f, "getVector"_s, f.get(list, "length"_n), f.get(list, "0"_n));
  f.set(list, "length"_n, int32_t(3));
  traced(f, "setVector short"_s, [&] { v.setVector(f.construct<Rectangle>(0.0, 0.0, 2.0, 2.0), pc::handleOf<pc::ObjectHandle>(list.object())); });
  imports::trace(f, "setVector kept"_s, hex(f, v.getPixel32(0, 0)));

  // Vectors against the per-pixel reads and writes, over a transparent
  // and an opaque bitmap and rectangles inside, past the edges, before
  // the origin, outside and empty: the same values in the same order, the
  // same pixels stored (alpha 0, 255 and between), the pixels outside the
  // rectangle untouched, a longer vector's tail ignored, and a vector one
  // short refused with nothing stored.
  {
    constexpr int32_t kW = 5, kH = 4;
    const int32_t rects[][4] = {{0, 0, 5, 4}, {1, 1, 2, 2}, {3, 2, 10, 10}, {-2, -1, 4, 3},
                                {-3, -3, 20, 20}, {6, 0, 2, 2}, {0, 0, 0, 3}, {4, 3, 1, 1}};
    int32_t mismatches = 0;
    pc::Value lengths = f.construct(f.getDefinition("Array"_n));
    for (bool transparent : {true, false}) {
      NN<BitmapData> src = f.construct<BitmapData>(kW, kH, transparent, 0u);
      src.noise(11, 0u, 255u, 15u, false);
      src.setPixel32(0, 0, 0x00FFFFFFu);
      src.setPixel32(1, 0, 0xFF102030u);
      for (const auto& q : rects) {
        const int32_t x0 = std::max(0, q[0]), x1 = std::min(kW, q[0] + q[2]);
        const int32_t y0 = std::max(0, q[1]), y1 = std::min(kH, q[1] + q[3]);
        const uint32_t n = (x0 < x1 && y0 < y1) ? uint32_t((x1 - x0) * (y1 - y0)) : 0u;
        NN<Rectangle> rect = f.construct<Rectangle>(double(q[0]), double(q[1]), double(q[2]), double(q[3]));
        pc::Value got = src.getVector(rect);
        f.call(lengths, "push"_n, f.get(got, "length"_n));
        if (f.toUint32(f.get(got, "length"_n)) != n) ++mismatches;
        uint32_t i = 0;
        for (int32_t y = y0; n && y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x, ++i)
            if (i >= n || f.toUint32(f.getIndex(got, i)) != src.getPixel32(x, y)) ++mismatches;
        // Two more elements than the rectangle needs; alpha 0, 255 and
        // between in turn.
        f.set(got, "length"_n, n + 2);
        for (uint32_t k = 0; k < n + 2; ++k) {
          const uint32_t rgb = (k * 0x9E3779B9u) & 0xFFFFFFu;
          const uint32_t alpha = k % 3 == 0 ? 0u : k % 3 == 1 ? 0xFFu : (0x17u + 0x31u * k) & 0xFFu;
          f.setIndex(got, k, pc::Value::of((alpha << 24) | rgb));
        }
        NN<BitmapData> viaVector = f.deref(src.clone());
        NN<BitmapData> viaPixels = f.deref(src.clone());
        viaVector.setVector(rect, pc::handleOf<pc::ObjectHandle>(got.object()));
        i = 0;
        for (int32_t y = y0; n && y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x, ++i) viaPixels.setPixel32(x, y, f.toUint32(f.getIndex(got, i)));
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x)
            if (viaVector.getPixel32(x, y) != viaPixels.getPixel32(x, y)) ++mismatches;
        if (n == 0) continue;
        f.set(got, "length"_n, n - 1);
        NN<BitmapData> shortOne = f.deref(src.clone());
        bool refused = false;
        f.tryCatch([&] { shortOne.setVector(rect, pc::handleOf<pc::ObjectHandle>(got.object())); },
                   pc::on<builtin::RangeError>([&](NN<builtin::RangeError>) { refused = true; }));
        if (!refused) ++mismatches;
        for (int32_t y = 0; y < kH; ++y)
          for (int32_t x = 0; x < kW; ++x)
            if (shortOne.getPixel32(x, y) != src.getPixel32(x, y)) ++mismatches;
      }
    }
    imports::trace(f, "vector table"_s, f.call(lengths, "join"_n, " "_s), "mismatches"_s, mismatches);
    // A vector of another element type never reaches the pixel loop: the
    // parameter's type refuses it.
    pc::Value numbers = f.get(pc::Value::ofObject(f.construct<Matrix3D>(pc::ObjectHandle{}).p), "rawData"_n);
    NN<BitmapData> typed = f.construct<BitmapData>(int32_t(4), int32_t(4), true, 0x11223344u);
    traced(f, "setVector numbers"_s, [&] {
      f.call(pc::Value::ofObject(typed.p), "setVector"_n,
             pc::Value::ofObject(f.construct<Rectangle>(0.0, 0.0, 4.0, 4.0).p), numbers);
    });
    imports::trace(f, "setVector numbers kept"_s, hex(f, typed.getPixel32(3, 3)));
  }

  // A copy onto itself shifted right and down equals one from a clone.
  NN<BitmapData> s = f.construct<BitmapData>(int32_t(16), int32_t(16), true, 0u);
  s.noise(7, 0u, 255u, 15u, false);
  NN<BitmapData> before = f.deref(s.clone());
  NN<BitmapData> expect = f.deref(s.clone());
  expect.copyPixels(before, f.construct<Rectangle>(2.0, 3.0, 10.0, 10.0), f.construct<Point>(1.0, 5.0),
                    BitmapData{}, Point{}, false);
  s.copyPixels(s, f.construct<Rectangle>(2.0, 3.0, 10.0, 10.0), f.construct<Point>(1.0, 5.0), BitmapData{}, Point{},
               false);
  imports::trace(f, "self copy"_s, s.compare(expect));
  NN<BitmapData> clipped = f.construct<BitmapData>(int32_t(4), int32_t(4), false, 0u);
  clipped.copyPixels(o, f.construct<Rectangle>(0.0, 0.0, 4.0, 4.0), f.construct<Point>(-2.0, -3.0), BitmapData{},
                     Point{}, false);
  imports::trace(f, "negative point"_s, hex(f, clipped.getPixel32(1, 0)), hex(f, clipped.getPixel32(2, 0)),
                 hex(f, clipped.getPixel32(0, 1)));
  traced(f, "copyPixels null"_s, [&] { s.copyPixels(s, Rectangle{}, f.construct<Point>(0.0, 0.0), BitmapData{}, Point{}, false); });

  // Threshold on alpha alone; histogram of alpha; colour bounds.
  NN<BitmapData> h = f.construct<BitmapData>(int32_t(4), int32_t(2), true, 0x00000000u);
  h.fillRect(f.construct<Rectangle>(1.0, 0.0, 2.0, 1.0), 0xFF00FF00u);
  NN<BitmapData> dest = f.construct<BitmapData>(int32_t(4), int32_t(2), true, 0u);
  const uint32_t count = dest.threshold(h, h.rect(), f.construct<Point>(0.0, 0.0), f.str("=="_s), 0xFF000000u, 0xFF0000FFu,
                                        0xFF000000u, true);
  imports::trace(f, "threshold"_s, count, hex(f, dest.getPixel32(1, 0)), hex(f, dest.getPixel32(0, 0)));
  traced(f, "threshold op"_s, [&] {
    dest.threshold(h, h.rect(), f.construct<Point>(0.0, 0.0), f.str("=<"_s), 0u, 0u, 0xFFFFFFFFu, false);
  });
  pc::Value hist = h.histogram(Rectangle{});
  imports::trace(f, "histogram"_s, f.get(f.get(hist, "3"_n), "255"_n), f.get(f.get(hist, "3"_n), "0"_n),
                 f.get(f.get(hist, "1"_n), "255"_n), f.get(f.get(hist, "0"_n), "length"_n));
  imports::trace(f, "histogram outside"_s,
                 f.get(f.get(h.histogram(f.construct<Rectangle>(9.0, 9.0, 2.0, 2.0)), "2"_n), "0"_n));
  imports::trace(f, "colorBounds"_s, f.deref(h.getColorBoundsRect(0xFF000000u, 0xFF000000u, true)).toString(),
                 f.deref(h.getColorBoundsRect(0xFF000000u, 0xFF000000u, false)).toString());

  // Flood fill reaches every connected pixel, also past the seed's column.
  NN<BitmapData> ff = f.construct<BitmapData>(int32_t(5), int32_t(5), false, 0xFFFFFFu);
  for (int32_t y = 0; y < 4; ++y) ff.setPixel(2, y + 1, 0u);
  ff.floodFill(0, 4, 0xFF0000u);
  imports::trace(f, "floodFill"_s, hex(f, ff.getPixel(4, 4)), hex(f, ff.getPixel(2, 0)), hex(f, ff.getPixel(2, 4)));

  // Noise: seeds 0 and 1 alike; low above high clamps; an opaque bitmap
  // with only alpha gets opaque black.
  NN<BitmapData> n0 = f.construct<BitmapData>(int32_t(3), int32_t(3), true, 0u);
  NN<BitmapData> n1 = f.construct<BitmapData>(int32_t(3), int32_t(3), true, 0u);
  n0.noise(0, 0u, 255u, 7u, false);
  n1.noise(1, 0u, 255u, 7u, false);
  NN<BitmapData> flat = f.construct<BitmapData>(int32_t(2), int32_t(2), false, 0u);
  flat.noise(5, 300u, 400u, 7u, false);
  NN<BitmapData> black = f.construct<BitmapData>(int32_t(2), int32_t(2), false, 0xFFFFFFu);
  black.noise(5, 0u, 255u, 8u, false);
  imports::trace(f, "noise"_s, n0.compare(n1), hex(f, flat.getPixel32(1, 1)), hex(f, black.getPixel32(0, 0)));

  // compare: sizes, alpha-only differences.
  NN<BitmapData> a1 = f.construct<BitmapData>(int32_t(2), int32_t(1), true, 0xC8FFFFFFu);
  NN<BitmapData> a2 = f.construct<BitmapData>(int32_t(2), int32_t(1), true, 0xC8FFFFFFu);
  a2.setPixel32(0, 0, 0x64FFFFFFu);
  NN<BitmapData> diff = f.deref(f.coerce<BitmapData>(a1.compare(a2)));
  imports::trace(f, "compare"_s, hex(f, diff.getPixel32(0, 0)), hex(f, diff.getPixel32(1, 0)),
                 a1.compare(f.construct<BitmapData>(int32_t(3), int32_t(1), true, 0u)),
                 a1.compare(f.construct<BitmapData>(int32_t(2), int32_t(2), true, 0u)));

  // Hit tests: a point on the far edge, an overflowing position.
  imports::trace(f, "hitTest"_s, o.hitTest(f.construct<Point>(0.0, 0.0), 0u, f.construct<Point>(4.0, 4.0), Point{}, 1u),
                 t.hitTest(f.construct<Point>(0.0, 0.0), 0u, f.construct<Point>(4.0, 0.0), Point{}, 1u),
                 o.hitTest(f.construct<Point>(0.0, 0.0), 0u, f.construct<Rectangle>(3.0, 3.0, 0.0, 5.0), Point{}, 1u),
                 o.hitTest(f.construct<Point>(0.0, 0.0), 0u, a1, f.construct<Point>(4.0, 4.0), 1u));
  traced(f, "hitTest overflow"_s, [&] {
    o.hitTest(f.construct<Point>(2147483647.0, 0.0), 0u, f.construct<Point>(0.0, 0.0), Point{}, 1u);
  });
  // A Bitmap stands for its bitmap data as the second object.
  imports::trace(f, "hitTest through a Bitmap"_s,
                 o.hitTest(f.construct<Point>(0.0, 0.0), 0u, a1, f.construct<Point>(0.0, 0.0), 1u),
                 o.hitTest(f.construct<Point>(0.0, 0.0), 0u, f.construct<api::glint_display::Bitmap>(a1),
                           f.construct<Point>(0.0, 0.0), 1u));
  traced(f, "hitTest other"_s, [&] { o.hitTest(f.construct<Point>(0.0, 0.0), 0u, pc::Value::of(f.str("x"_s)), Point{}, 1u); });

  // pixelDissolve: the negative count is refused before the source.
  NN<BitmapData> gone = f.construct<BitmapData>(int32_t(2), int32_t(2), true, 0u);
  gone.dispose();
  traced(f, "pixelDissolve"_s, [&] { b.pixelDissolve(gone, b.rect(), f.construct<Point>(0.0, 0.0), 0, -1, 0u); });
  traced(f, "pixelDissolve source"_s, [&] { b.pixelDissolve(gone, b.rect(), f.construct<Point>(0.0, 0.0), 0, 1, 0u); });
  imports::trace(f, "pixelDissolve seed"_s,
                 b.pixelDissolve(b, f.construct<Rectangle>(0.0, 0.0, 1.0, 8.0), f.construct<Point>(0.0, 0.0), 9, 4,
                                 0u));

  // The displacement filter keeps the map's core: a new object each read.
  NN<DisplacementMapFilter> dm = f.construct<DisplacementMapFilter>(t, f.construct<Point>(1.0, 2.0), 1u, 2u, 3.0, 4.0,
                                                                    "wrap"_s, 0u, 0.0);
  NN<BitmapData> m1 = f.deref(dm.mapBitmap());
  NN<BitmapData> m2 = f.deref(dm.mapBitmap());
  imports::trace(f, "mapBitmap"_s, m1.width(), f.strictEquals(m1, m2), hex(f, m2.getPixel32(0, 0)),
                 f.deref(f.coerce<DisplacementMapFilter>(dm.clone())).scaleY());
  traced(f, "mapBitmap null"_s, [&] { dm.set_mapBitmap(BitmapData{}); });

  // draw through a matrix and a colour transform, a blend mode, a clip;
  // the argument errors.
  NN<BitmapData> red = f.construct<BitmapData>(int32_t(2), int32_t(2), true, 0xFFFF0000u);
  NN<BitmapData> canvas = f.construct<BitmapData>(int32_t(6), int32_t(6), false, 0xFF0000FFu);
  canvas.draw(red, f.construct<Matrix>(2.0, 0.0, 0.0, 2.0, 1.0, 1.0),
              f.construct<ColorTransform>(1.0, 1.0, 1.0, 0.5, 0.0, 255.0, 0.0, 0.0), nullptr, Rectangle{},
              false);
  imports::trace(f, "draw"_s, hex(f, canvas.getPixel32(0, 0)), hex(f, canvas.getPixel32(1, 1)),
                 hex(f, canvas.getPixel32(4, 4)), hex(f, canvas.getPixel32(5, 5)));
  canvas.draw(red, Matrix{}, ColorTransform{}, f.str("difference"_s), f.construct<Rectangle>(0.0, 0.0, 1.0, 6.0), false);
  imports::trace(f, "draw difference"_s, hex(f, canvas.getPixel32(0, 0)), hex(f, canvas.getPixel32(1, 0)));
  // An opaque bitmap at a whole-pixel offset replaces what it covers, cut
  // at the canvas's edge.
  NN<BitmapData> green = f.construct<BitmapData>(int32_t(3), int32_t(3), false, 0xFF00FF00u);
  canvas.draw(green, f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 4.0, 4.0), ColorTransform{}, nullptr, Rectangle{}, false);
  imports::trace(f, "draw copy"_s, hex(f, canvas.getPixel32(4, 4)), hex(f, canvas.getPixel32(5, 5)),
                 hex(f, canvas.getPixel32(3, 4)));
  traced(f, "draw null"_s, [&] { canvas.draw(pc::Value::null(), Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false); });
  traced(f, "draw blend"_s, [&] { canvas.draw(red, Matrix{}, ColorTransform{}, f.str("sideways"_s), Rectangle{}, false); });
  traced(f, "drawWithQuality"_s, [&] {
    canvas.drawWithQuality(red, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false, f.str("ultra"_s));
  });
  canvas.colorTransform(f.construct<Rectangle>(0.0, 0.0, 3.0, 3.0),
                        f.construct<ColorTransform>(0.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0));
  imports::trace(f, "colorTransform"_s, hex(f, canvas.getPixel32(2, 2)), hex(f, canvas.getPixel32(3, 3)));
  traced(f, "colorTransform null"_s, [&] { canvas.colorTransform(canvas.rect(), ColorTransform{}); });

  // encode: a PNG appended at the byte array's position; the errors.
  pc::Value png = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.call(png, "writeByte"_n, int32_t(7));
  canvas.encode(f.construct<Rectangle>(1.0, 1.0, 4.0, 2.0), f.construct<PNGEncoderOptions>(false),
                pc::handleOf<pc::ObjectHandle>(png.object()));
  f.set(png, "position"_n, int32_t(1));
  pc::Value sig0 = f.call(png, "readUnsignedByte"_n);
  pc::Value sig1 = f.call(png, "readUnsignedByte"_n);
  imports::trace(f, "encode"_s, sig0, sig1, f.get(png, "length"_n));
  imports::trace(f, "encode new"_s,
                 f.get(red.encode(red.rect(), f.construct<PNGEncoderOptions>(true), pc::ObjectHandle{}),
                       "position"_n));
  traced(f, "encode outside"_s, [&] {
    red.encode(f.construct<Rectangle>(5.0, 5.0, 1.0, 1.0), f.construct<PNGEncoderOptions>(false),
               pc::ObjectHandle{});
  });
  traced(f, "encode compressor"_s, [&] { red.encode(red.rect(), pc::Value::null(), pc::ObjectHandle{}); });
  traced(f, "encode other"_s, [&] { red.encode(red.rect(), red, pc::ObjectHandle{}); });
  // Past the byte array's limit the encode fails (3699) and the array keeps
  // its length and position.
  pc::Value edge = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(edge, "position"_n, 4294959100u);
  traced(f, "encode far"_s, [&] {
    canvas.encode(canvas.rect(), f.construct<PNGEncoderOptions>(false), pc::handleOf<pc::ObjectHandle>(edge.object()));
  });
  imports::trace(f, "encode far kept"_s, f.get(edge, "length"_n), f.get(edge, "position"_n));
  pc::Value jpeg = red.encode(red.rect(), f.construct<JPEGEncoderOptions>(90u), pc::ObjectHandle{});
  f.set(jpeg, "position"_n, int32_t(0));
  pc::Value soi0 = f.call(jpeg, "readUnsignedByte"_n);
  pc::Value soi1 = f.call(jpeg, "readUnsignedByte"_n);
  imports::trace(f, "encode jpeg"_s, soi0, soi1);
  traced(f, "encode quality"_s, [&] {
    red.encode(red.rect(), f.construct<JPEGEncoderOptions>(101u), pc::ObjectHandle{});
  });
  pc::Value jxr =
      red.encode(red.rect(), f.construct<JPEGXREncoderOptions>(0u, f.str("auto"_s), 0u), pc::ObjectHandle{});
  f.set(jxr, "position"_n, int32_t(0));
  pc::Value ii0 = f.call(jxr, "readUnsignedByte"_n);
  pc::Value ii1 = f.call(jxr, "readUnsignedByte"_n);
  pc::Value ii2 = f.call(jxr, "readUnsignedByte"_n);
  imports::trace(f, "encode jpegxr"_s, ii0, ii1, ii2);
  traced(f, "encode colorSpace"_s, [&] {
    red.encode(red.rect(), f.construct<JPEGXREncoderOptions>(20u, f.str("4:1:1"_s), 0u), pc::ObjectHandle{});
  });
  traced(f, "encode colorSpace null"_s, [&] {
    red.encode(red.rect(), f.construct<JPEGXREncoderOptions>(20u, nullptr, 0u), pc::ObjectHandle{});
  });
  traced(f, "encode trim"_s, [&] {
    red.encode(red.rect(), f.construct<JPEGXREncoderOptions>(20u, f.str("4:2:0"_s), 256u), pc::ObjectHandle{});
  });

  // decode: our PNG and JPEG back into bitmap data; the position rule;
  // bytes that are no image, or only look like one.
  pc::Value whole = canvas.encode(canvas.rect(), f.construct<PNGEncoderOptions>(false), pc::ObjectHandle{});
  f.set(whole, "position"_n, int32_t(0));
  NN<BitmapData> back = f.deref(f.classOf<BitmapData>().decode(pc::handleOf<pc::ObjectHandle>(whole.object())));
  imports::trace(f, "decode png"_s, back.width(), back.height(), back.transparent(), f.get(whole, "position"_n),
                 canvas.compare(back));
  f.set(jpeg, "position"_n, int32_t(0));
  NN<BitmapData> photo = f.deref(f.classOf<BitmapData>().decode(pc::handleOf<pc::ObjectHandle>(jpeg.object())));
  imports::trace(f, "decode jpeg"_s, photo.width(), hex(f, photo.getPixel32(1, 1) & 0xFFC0C0C0u));
  f.set(whole, "position"_n, int32_t(1));
  traced(f, "decode position"_s, [&] { f.classOf<BitmapData>().decode(pc::handleOf<pc::ObjectHandle>(whole.object())); });
  pc::Value fake = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  for (int32_t v : {0xFF, 0xD8, 0xFF, 0x00, 1, 2}) f.call(fake, "writeByte"_n, v);
  f.set(fake, "position"_n, int32_t(0));
  imports::trace(f, "decode fake"_s, f.classOf<BitmapData>().decode(pc::handleOf<pc::ObjectHandle>(fake.object())));
  traced(f, "decode null"_s, [&] { f.classOf<BitmapData>().decode(pc::ObjectHandle{}); });

  // applyFilter: a blur of one white pixel spreads it; the destination
  // arithmetic overflows at the far point; generateFilterRect grows the
  // rectangle by the blur's reach.
  NN<BitmapData> dot = f.construct<BitmapData>(int32_t(9), int32_t(9), true, 0u);
  dot.setPixel32(4, 4, 0xFFFFFFFFu);
  NN<BitmapData> blurred = f.construct<BitmapData>(int32_t(9), int32_t(9), true, 0u);
  NN<BlurFilter> blur = f.construct<BlurFilter>(4.0, 4.0, int32_t(1));
  blurred.applyFilter(dot, dot.rect(), f.construct<Point>(0.0, 0.0), blur);
  imports::trace(f, "applyFilter"_s, hex(f, blurred.getPixel32(4, 4)), hex(f, blurred.getPixel32(3, 4)),
                 hex(f, blurred.getPixel32(0, 0)));
  traced(f, "applyFilter far"_s, [&] { blurred.applyFilter(dot, dot.rect(), f.construct<Point>(2147483647.0, 0.0), blur); });
  traced(f, "applyFilter null"_s, [&] { blurred.applyFilter(dot, dot.rect(), f.construct<Point>(0.0, 0.0), api::glint_filters::BitmapFilter{}); });
  imports::trace(f, "generateFilterRect"_s, f.deref(dot.generateFilterRect(f.construct<Rectangle>(2.0, 2.0, 3.0, 3.0), blur)).toString(),
                 f.deref(dot.generateFilterRect(f.construct<Rectangle>(20.0, 20.0, 3.0, 3.0), blur)).toString());

  // A class bound to a library bitmap has the character's pixels; a write
  // gives it pixels of its own, the character keeps its own.
  NN<Pixels> lib = f.construct<Pixels>(int32_t(1), int32_t(1));
  imports::trace(f, "library bitmap"_s, lib.width(), lib.height(), hex(f, lib.getPixel32(0, 0)),
                 hex(f, lib.getPixel32(lib.width() - 1, lib.height() - 1)));
  lib.setPixel32(0, 0, 0xFF000000u);
  NN<Pixels> again = f.construct<Pixels>(int32_t(1), int32_t(1));
  imports::trace(f, "library write"_s, hex(f, lib.getPixel32(0, 0)), hex(f, again.getPixel32(0, 0)));

  // lock holds the notifications back; dispose leaves nothing valid.
  t.lock();
  t.setPixel32(0, 0, 0xFF000000u);
  t.unlock(Rectangle{});
  t.dispose();
  traced(f, "disposed width"_s, [&] { t.width(); });
  traced(f, "disposed pixel"_s, [&] { t.getPixel32(0, 0); });
  t.dispose();
  imports::trace(f, "profile"_s, o.convertColorProfile(pc::Value::null(), pc::Value::null()));
  imports::trace(f, "done"_s);
}

}  // namespace bmpdoc::impl
