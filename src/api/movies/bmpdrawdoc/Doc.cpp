// Doc: BitmapData.draw of the document's own display list, checked by the
// test against the frames tq-play captures: the first frame shows the
// scene, the second the blurred draw over it, the third that bitmap drawn
// into again.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/GraphicsPath.h"
#include "api/glint/display/GraphicsSolidFill.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/IBitmapDrawable.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/PNGEncoderOptions.h"
#include "api/glint/display/Shape.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/filters/BlurFilter.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/net/URLRequest.h"
#include "bmpdrawdoc/tq/bmpdrawdoc/Doc.h"
#include "png_trace.h"

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace bmpdrawdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::DisplayObject;
using api::glint_display::Graphics;
using api::glint_display::GraphicsPath;
using api::glint_display::GraphicsSolidFill;
using api::glint_display::Loader;
using api::glint_display::IBitmapDrawable;
using api::glint_display::MovieClip;
using api::glint_display::PNGEncoderOptions;
using api::glint_display::Shape;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_filters::BlurFilter;
using api::glint_geom::ColorTransform;
using api::glint_geom::Matrix;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using api::glint_net::URLRequest;
using tq_bmpdrawdoc::Doc;

namespace {

// Runs body and turns a builtin::Error raised in it into one trace line of the label, "caught" and
// the error's text. A body that succeeds traces nothing, so a missing line means that no error
// came. The caller goes on either way.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Pads with zeros to eight uppercase digits, so 255 reads "000000FF". A 32-bit value never needs
// more than eight, which with the terminator fits the 16-byte buffer.
tq::String* hex(pc::Frame& f, uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return f.core()->newStringLatin1(text);
}

}  // namespace

// Encodes the bitmap's whole rectangle as PNG and traces the bytes as one lowercase hex string,
// two digits a byte, so that the picture can be rebuilt from the trace alone.
void tracePng(pc::Frame& f, pc::StrLit what, NN<BitmapData> b) {
  pc::Value bytes = b.encode(b.rect(), f.construct<PNGEncoderOptions>(false), pc::ObjectHandle{});
  const uint32_t length = uint32_t(f.toNumber(f.get(bytes, "length"_n)));
  // Each readUnsignedByte reads at the position and moves it on, so the loop must start from the
  // first byte wherever encoding left it.
  f.set(bytes, "position"_n, int32_t(0));
  std::string text;
  text.reserve(size_t(length) * 2);
  constexpr char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t v = uint32_t(f.toNumber(f.call(bytes, "readUnsignedByte"_n)));
    // A byte is at most 255, so both indexes stay within 0 to 15. The first byte of a PNG, 137,
    // gives 137 >> 4 = 8 and 137 & 15 = 9, hence "89".
    text += kDigits[v >> 4];
    text += kDigits[v & 15];
  }
  imports::trace(f, what, f.core()->newStringLatin1(text.c_str()));
}

// Builds the scene, draws it into bitmaps and traces samples, then leaves the canvas in _canvas
// for Doc_onEnterFrame to blur. The child named "placed" is looked up here but not made here, so
// it must be on the document once the superclass constructor has returned.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  // A sprite turned by 20 degrees with a drawing, holding a scaled child.
  NN<Sprite> turned = f.construct<Sprite>();
  turned.set_x(70.0);
  turned.set_y(12.0);
  turned.set_rotation(20.0);
  NN<Graphics> g = f.deref(turned.graphics());
  g.lineStyle(3.0, 0x203080u, 1.0, false, f.str("normal"_s), f.str("round"_s), f.str("round"_s), 3.0);
  g.beginFill(0xF0C000u, 1.0);
  g.drawRect(0.0, 0.0, 40.0, 24.0);
  g.endFill();
  NN<Shape> inner = f.construct<Shape>();
  // These are the parent's coordinates, so the circle turns by 20 degrees too. Before that turn it
  // spans x from 8 to 38, its 20 units stretched 1.5 times, and y from 30 to 50.
  inner.set_x(8.0);
  inner.set_y(30.0);
  inner.set_scaleX(1.5);
  NN<Graphics> ig = f.deref(inner.graphics());
  ig.beginFill(0x20A040u, 0.6);
  ig.drawCircle(10.0, 10.0, 10.0);
  ig.endFill();
  turned.addChild(inner);
  self.addChild(turned);

  // A translucent Bitmap of a 4 x 4 checker, scaled 3 times.
  NN<BitmapData> checker = f.construct<BitmapData>(int32_t(4), int32_t(4), true, 0xC0FF0000u);
  // Cells with an odd x + y become half-transparent blue and the others keep the red of the
  // constructor: (1, 0) is blue, (0, 0) and (1, 1) are red.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      if ((x + y) & 1) checker.setPixel32(x, y, 0x800000FFu);
  NN<Bitmap> shown = f.construct<Bitmap>(checker, f.str("auto"_s), false);
  shown.set_x(12.0);
  shown.set_y(48.0);
  shown.set_scaleX(3.0);
  shown.set_scaleY(3.0);
  self.addChild(shown);

  // A translucent square.
  NN<Shape> square = f.construct<Shape>();
  NN<Graphics> sg = f.deref(square.graphics());
  sg.beginFill(0x8020C0u, 1.0);
  // The offset is in the drawing while the shape stays at (0, 0), so the square covers x 120 to
  // 150 and y 50 to 80. The samples at (135, 65) and (122, 52) below both fall inside it.
  sg.drawRect(120.0, 50.0, 30.0, 30.0);
  sg.endFill();
  self.addChild(square);
  // Applies to the shape as a whole, on top of the fill's own alpha of 1. Over plain white the red
  // channel comes to about 0.75 * 128 + 0.25 * 255 = 160.
  square.set_alpha(0.75);

  // The whole scene into an opaque bitmap of the stage's size on the
  // stage's white.
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  // Needs the document to be on the stage already while its constructor runs.
  const int32_t w = stage.stageWidth(), h = stage.stageHeight();
  NN<BitmapData> canvas = f.construct<BitmapData>(w, h, false, 0xFFFFFFFFu);
  canvas.draw(self, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false);
  imports::trace(f, "drawn"_s, w, h, hex(f, canvas.getPixel(20, 10)), hex(f, canvas.getPixel(1, 1)),
                 hex(f, canvas.getPixel(135, 65)), hex(f, canvas.getPixel(122, 52)));

  // One object at a matrix of its own, clipped, colour transformed.
  NN<BitmapData> part = f.construct<BitmapData>(int32_t(20), int32_t(20), true, 0u);
  // The matrix halves the object and moves it by (2, 2), so target pixel (4, 4) shows source point
  // (4, 4), as (4 - 2) / 0.5 = 4. The colour transform multiplies red by 0 and adds 255, leaving
  // green, blue and alpha alone. The clip ends at x = 10, so (12, 4) must stay clear.
  part.draw(f.deref(self.getChildByName(f.str("placed"_s))), f.construct<Matrix>(0.5, 0.0, 0.0, 0.5, 2.0, 2.0),
            f.construct<ColorTransform>(0.0, 1.0, 1.0, 1.0, 255.0, 0.0, 0.0, 0.0), nullptr,
            f.construct<Rectangle>(0.0, 0.0, 10.0, 20.0), false);
  imports::trace(f, "part"_s, hex(f, part.getPixel32(4, 4)), hex(f, part.getPixel32(12, 4)),
                 hex(f, part.getPixel32(1, 1)));
  // Every quality name draws; "best" and a blend mode too.
  const pc::StrLit qualities[] = {"low"_s,   "medium"_s,    "high"_s,       "best"_s,
                                  "8x8"_s,   "16x16"_s,     "8x8linear"_s,  "16x16linear"_s};
  for (pc::StrLit q : qualities) {
    // A fresh white bitmap for each name keeps one draw from darkening the next. Multiplying onto
    // white leaves an opaque source colour as it is.
    NN<BitmapData> b = f.construct<BitmapData>(int32_t(8), int32_t(8), false, 0xFFFFFFFFu);
    b.drawWithQuality(f.deref(self.getChildByName(f.str("placed"_s))), Matrix{}, ColorTransform{},
                      f.str("multiply"_s), Rectangle{}, false, f.str(q));
    imports::trace(f, "quality"_s, f.str(q), hex(f, b.getPixel(4, 4)));
  }

  // Every blend mode both ways onto the same transparent pixels: a bitmap
  // drawn with the mode, and a Bitmap of it in that mode inside a drawn
  // sprite (a blend group, as the stage paints it). Traced: the mode, how
  // many pixels the two differ in, and two pixels of the first.
  {
    NN<BitmapData> ink = f.construct<BitmapData>(int32_t(16), int32_t(16), true, 0u);
    NN<BitmapData> under = f.construct<BitmapData>(int32_t(16), int32_t(16), true, 0u);
    // A fixed seed gives the same pixels on every run, which the traced values depend on. Unsigned
    // arithmetic wraps at 32 bits by definition, so the sequence is the same on all platforms.
    uint32_t seed = 142;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after a few steps, so they are dropped. The 24
      // bits left are just enough for a colour: the first call returns 0x7BFFB0, which makes ink's
      // pixel (0, 0) 0xFF7BFFB0.
      return seed >> 8;
    };
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const uint32_t i = uint32_t(y * 16 + x);
        // Opaque and clear pixels among the random ones; (0, 0) an opaque
        // ink over a clear pixel.
        const uint32_t inkAlpha = i % 4 == 0 ? 0xFFu : i % 4 == 1 ? 0u : next() & 255;
        const uint32_t underAlpha = i == 0 || i % 5 == 0 ? 0u : i % 5 == 1 ? 0xFFu : next() & 255;
        ink.setPixel32(x, y, inkAlpha << 24 | (next() & 0xFFFFFFu));
        under.setPixel32(x, y, underAlpha << 24 | (next() & 0xFFFFFFu));
      }
    const pc::StrLit modes[] = {"normal"_s,     "layer"_s, "multiply"_s, "screen"_s, "lighten"_s,
                                "darken"_s,     "difference"_s, "add"_s,  "subtract"_s, "invert"_s,
                                "alpha"_s,      "erase"_s, "overlay"_s,  "hardlight"_s};
    for (pc::StrLit mode : modes) {
      // Both ways start from their own clone, so under keeps its pixels for the next mode and
      // neither result feeds the other.
      NN<BitmapData> drawn = f.deref(under.clone());
      drawn.draw(ink, Matrix{}, ColorTransform{}, f.str(mode), Rectangle{}, false);
      NN<BitmapData> staged = f.deref(under.clone());
      NN<Sprite> holder = f.construct<Sprite>();
      NN<Bitmap> inked = f.construct<Bitmap>(ink, f.str("auto"_s), false);
      inked.set_blendMode(f.str(mode));
      holder.addChild(inked);
      staged.draw(holder, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false);
      int32_t differing = 0;
      // Each comparison adds 0 or 1 and covers alpha as well as colour, so the count runs from 0
      // for equal results to 256. Pixel (7, 3), traced below, has i = 55: a random ink alpha,
      // since 55 % 4 is 3, over a clear pixel, since 55 % 5 is 0.
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) differing += drawn.getPixel32(x, y) != staged.getPixel32(x, y);
      imports::trace(f, "blend"_s, f.str(mode), differing, hex(f, drawn.getPixel32(0, 0)),
                     hex(f, drawn.getPixel32(7, 3)));
    }
  }

  // What draw takes: bitmaps and display objects are drawables, a matrix is not.
  imports::trace(f, "drawables"_s, f.is<IBitmapDrawable>(canvas), f.is<IBitmapDrawable>(self),
                 f.is<IBitmapDrawable>(f.construct<Matrix>()));
  // Damaged draws: errors, and matrices that draw nothing.
  traced(f, "draw null"_s, [&] { canvas.draw(pc::Value::null(), Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false); });
  // An error escaping here would end the constructor before _canvas is set and the enterFrame
  // listener is added, hence the traced wrapper around these calls.
  traced(f, "draw quality"_s, [&] {
    canvas.drawWithQuality(self, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false, f.str("ultra"_s));
  });
  traced(f, "draw blend"_s, [&] { canvas.draw(self, Matrix{}, ColorTransform{}, f.str("sideways"_s), Rectangle{}, false); });
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Filled with green so that a draw which should leave no mark would show up in the corner pixels
  // traced after the three calls.
  NN<BitmapData> spare = f.construct<BitmapData>(int32_t(8), int32_t(8), false, 0xFF00FF00u);
  spare.draw(self, f.construct<Matrix>(nan, 0.0, 0.0, 1.0, 0.0, 0.0), ColorTransform{}, nullptr, Rectangle{}, false);
  spare.draw(self, f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, inf, 0.0), ColorTransform{}, nullptr, Rectangle{}, false);
  spare.draw(self, Matrix{}, ColorTransform{}, nullptr, f.construct<Rectangle>(-1073741824.0, -1073741824.0, 0.0, 0.0), false);
  imports::trace(f, "damaged draws"_s, hex(f, spare.getPixel(0, 0)), hex(f, spare.getPixel(7, 7)));
  // A Bitmap showing the target drawn into it.
  NN<Bitmap> self_shown = f.construct<Bitmap>(spare, f.str("auto"_s), false);
  // Source and target are the same pixels, moved right by 4: columns 0 to 3 are not covered and
  // columns 4 to 7 are. So (0, 0) shows an untouched pixel and (6, 6) an inverted one, which for
  // green is FF00FF.
  spare.draw(self_shown, f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 4.0, 0.0), ColorTransform{}, f.str("invert"_s),
             Rectangle{}, false);
  imports::trace(f, "self draw"_s, hex(f, spare.getPixel(0, 0)), hex(f, spare.getPixel(6, 6)));

  // Encoded after the failing draws above, so the picture would also show anything they left on
  // the canvas.
  tracePng(f, "png drawn"_s, canvas);
  set__canvas(self, pc::Value::ofObject(canvas.p));

  // Served from 127.0.0.1: the same server's files from another address.
  const std::string url = tq::utf8Text(f.toString(f.get(f.get(self, "loaderInfo"_n), "url"_n)));
  const std::string local = "http://127.0.0.1:";
  // A prefix test: rfind from position 0 can match only at the start. For other addresses the
  // block is skipped, and _loads and _parent are not set here.
  if (url.rfind(local, 0) == 0) {
    // Takes what lies between the prefix and the next slash. The prefix has 17 characters, so a
    // slash at index 21 leaves 4 characters, as in "8080". With no slash the count is huge and
    // substr stops at the end of the string.
    const std::string port = url.substr(local.size(), url.find('/', local.size()) - local.size());
    NN<builtin::Array> loads = f.construct<builtin::Array>();
    // Loading goes on after the constructor returns, so the document holds the array and, through
    // it, the loaders pushed below.
    set__loads(self, loads);
    const std::pair<const char*, const char*> named[] = {
        {"127.0.0.2", "pic.png"}, {"127.0.0.2", "side.qpv"}, {"127.0.0.1", "pic.png"}, {"127.0.0.1", "side.qpv"}};
    for (const auto& [host, name] : named) {
      NN<Loader> l = f.construct<Loader>();
      // Added before load is called, so the event cannot come before its listener.
      f.call(f.get(l, "contentLoaderInfo"_n), "addEventListener"_n, "complete"_s, f.get(self, "onLoaded"_n));
      f.call(loads, "push"_n, l);
      const std::string other = std::string("http://") + host + ":" + port + "/" + name;
      f.call(l, "load"_n, f.construct<URLRequest>(f.core()->newStringUTF8(other.c_str())));
    }
    // Another domain's image asked into a Sprite of this document: the
    // document may not read it, so it stays with its Loader.
    NN<Sprite> parent = f.construct<Sprite>();
    self.addChild(parent);
    // Doc_onParented counts this sprite's children, so it has to be stored before the load starts.
    set__parent(self, pc::Value::ofObject(parent.p));
    NN<Loader> l = f.construct<Loader>();
    pc::Value info = f.get(l, "contentLoaderInfo"_n);
    // The two listeners tell the outcomes apart in the trace: Doc_onRefused reports the error,
    // Doc_onParented where the content ended up.
    f.call(info, "addEventListener"_n, "securityError"_s, f.get(self, "onRefused"_n));
    f.call(info, "addEventListener"_n, "complete"_s, f.get(self, "onParented"_n));
    f.call(loads, "push"_n, l);
    pc::Value context = f.construct(f.getDefinition("glint.system::LoaderContext"_n));
    f.set(context, "requestedContentParent"_n, parent);
    const std::string other = "http://127.0.0.2:" + port + "/pic.png";
    f.call(l, "load"_n, f.construct<URLRequest>(f.core()->newStringUTF8(other.c_str())), context);
  }
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

// Works in steps kept by two flags. The first call blurs the canvas and shows the result, the
// second draws into that shown bitmap, and later calls return at once. Each flag is set before its
// work, so a step that raises an error is not tried again.
void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  if (_shown(self)) {
    if (_redrawn(self)) return;
    set__redrawn(self, true);
    // Drawn into while shown: the next frame shows the new pixels.
    NN<BitmapData> shown = f.deref(f.coerce<BitmapData>(_blurred(self)));
    shown.draw(f.deref(self.getChildByName(f.str("placed"_s))), f.construct<Matrix>(1.0, 0.0, 0.0, 1.0, 60.0, 40.0),
               ColorTransform{}, nullptr, Rectangle{}, false);
    tracePng(f, "png redrawn"_s, shown);
    return;
  }
  set__shown(self, true);
  NN<BitmapData> canvas = f.deref(f.coerce<BitmapData>(_canvas(self)));
  NN<BitmapData> blurred = f.construct<BitmapData>(canvas.width(), canvas.height(), false, 0xFFFFFFFFu);
  // Filters from the canvas into a second bitmap, so the canvas itself keeps its sharp pixels.
  blurred.applyFilter(canvas, canvas.rect(), f.construct<Point>(0.0, 0.0), f.construct<BlurFilter>(4.0, 4.0, int32_t(1)));
  // The same bitmap that the Bitmap below shows, which is why the next call can change the picture
  // by drawing into it without adding a new object.
  set__blurred(self, pc::Value::ofObject(blurred.p));
  NN<Bitmap> over = f.construct<Bitmap>(blurred, f.str("auto"_s), false);
  // Added last and therefore on top. Being opaque and of the canvas's size, it hides the scene
  // below it.
  self.addChild(over);
  imports::trace(f, "blurred"_s, hex(f, blurred.getPixel(20, 10)));
  tracePng(f, "png blurred"_s, blurred);
}

// Serves each loader in the constructor's list. Drawing the loader, reading its content and
// reading the info's content are tried apart, so that a refusal of one still lets the others be
// traced.
void Doc_onLoaded(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  NN<BitmapData> into = f.construct<BitmapData>(int32_t(8), int32_t(8), true, 0u);
  pc::Value info = f.get(event, "target"_n);
  pc::Value loader = f.get(info, "loader"_n);
  pc::Value name = f.get(info, "url"_n);
  f.tryCatch(
      [&] {
        into.draw(loader, Matrix{}, ColorTransform{}, nullptr, Rectangle{}, false);
        imports::trace(f, "cross draw"_s, name, "drawn"_s);
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "cross draw"_s, name, "caught"_s, f.toString(e)); }));
  f.tryCatch(
      [&] { imports::trace(f, "cross content"_s, name, f.get(loader, "content"_n)); },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "cross content"_s, name, "caught"_s, f.toString(e)); }));
  f.tryCatch(
      [&] { imports::trace(f, "cross info content"_s, name, f.get(info, "content"_n)); },
      pc::on<builtin::Error>(
          [&](NN<builtin::Error> e) { imports::trace(f, "cross info content"_s, name, "caught"_s, f.toString(e)); }));
  // A loaded movie under a Sprite of this document, read back as drawing
  // data with the Sprite's own square: the movie's rectangle is read only
  // when this document may reach the movie's content.
  const std::string url = tq::utf8Text(f.toString(name));
  const std::string side = "/side.qpv";
  // Tests for the ending. The length check comes first because the unsigned subtraction would wrap
  // for a shorter url. Pictures leave here and only the movie goes on.
  if (url.size() < side.size() || url.compare(url.size() - side.size(), side.size(), side) != 0) return;
  NN<Sprite> holder = f.construct<Sprite>();
  NN<Graphics> g = f.deref(holder.graphics());
  g.beginFill(0x0000FFu, 1.0);
  g.drawRect(0.0, 0.0, 2.0, 2.0);
  g.endFill();
  // Puts the loader below the sprite whose graphics are read, so that the recursive read, asked
  // for with true, can reach the movie.
  f.call(holder, "addChild"_n, loader);
  pc::ObjectHandle read = g.readGraphicsData(true);
  NN<builtin::Array> colors = f.construct<builtin::Array>();
  NN<builtin::Array> paths = f.construct<builtin::Array>();
  const uint32_t n = uint32_t(f.toNumber(f.get(read, "length"_n)));
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value e = f.getIndex(read, i);
    // A failed as gives an empty handle, so entries that are neither a solid fill nor a path are
    // passed over. Colours are joined as decimal numbers: the sprite's own blue reads "255", and a
    // further number can only come from below it.
    if (GraphicsSolidFill s = f.as<GraphicsSolidFill>(e); s.p) f.call(colors, "push"_n, NN<GraphicsSolidFill>(s.p).color());
    if (GraphicsPath q = f.as<GraphicsPath>(e); q.p)
      f.call(paths, "push"_n, f.call(NN<GraphicsPath>(q.p).data(), "join"_n, f.str(" "_s)));
  }
  imports::trace(f, "graphics read"_s, name, f.call(colors, "join"_n, f.str(","_s)),
                 f.call(paths, "join"_n, f.str(";"_s)));
}

void Doc_onRefused(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  imports::trace(f, "parent refused"_s, f.get(event, "errorID"_n), f.get(event, "text"_n));
}

// Traces the loader's child count and then the sprite's. Content that stayed with its loader reads
// 1 and 0, while content moved to the sprite would read 0 and 1.
void Doc_onParented(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  pc::Value loader = f.get(f.get(event, "target"_n), "loader"_n);
  imports::trace(f, "parented"_s, f.get(loader, "numChildren"_n), f.get(_parent(self), "numChildren"_n));
}

}  // namespace bmpdrawdoc::impl
