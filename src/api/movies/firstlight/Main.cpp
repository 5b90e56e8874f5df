// Main: the first-light scene at 1280 x 800: a bitmap, quadratic and cubic
// curves, linear and radial gradient fills, strokes of several widths and
// joints, a line of text at 24 px, and a rounded shape that takes a new
// colour on each press. It traces what Capabilities says of the device,
// Math.random's first two draws and the stage's turns; the A key turns the
// stage to the other landscape side.
#include "bodies/Main.bodies.h"
#include "vm/core/pool/abc_names.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/events/StageOrientationEvent.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/text/TextField.h"
#include "api/glint/text/TextFormat.h"
#include "firstlight/Main.h"

namespace firstlight::impl {

namespace {

using api::glint_display::Graphics;
using api::glint_display::Sprite;

constexpr uint32_t kFirstColour = 0x3366CC;
// The colours a press steps through.
constexpr uint32_t kColourStep = 0x205010;

NN<Graphics> layerAt(pc::FrameOf<Main>& f, NN<Main> self, double x, double y) {
  NN<Sprite> s = f.construct<Sprite>();
  s.set_x(x);
  s.set_y(y);
  self.addChild(s);
  return f.deref(s.graphics());
}

void stroke(pc::FrameOf<Main>& f, NN<Graphics> g, double width, uint32_t colour, pc::StrLit caps, pc::StrLit joints) {
  g.lineStyle(width, colour, 1.0, false, f.str("normal"_s), f.str(caps), f.str(joints), 3.0);
}

// A two-stop gradient across a box.
void gradient(pc::FrameOf<Main>& f, NN<Graphics> g, pc::StrLit type, uint32_t from, uint32_t to, double w, double h) {
  NN<builtin::Array> colours = f.construct<builtin::Array>();
  f.call(colours, "push"_n, from, to);
  NN<builtin::Array> alphas = f.construct<builtin::Array>();
  f.call(alphas, "push"_n, 1.0, 1.0);
  NN<builtin::Array> ratios = f.construct<builtin::Array>();
  f.call(ratios, "push"_n, 0, 255);
  NN<api::glint_geom::Matrix> box = f.construct<api::glint_geom::Matrix>();
  box.createGradientBox(w, h, 0.0, 0.0, 0.0);
  g.beginGradientFill(f.str(type), colours, alphas, ratios, box, f.str("pad"_s), f.str("rgb"_s), 0.0);
}

}  // namespace

void Main_ctor(pc::FrameOf<Main>& f, NN<Main> self) {
  f.superConstruct<Sprite>(self);
  // The bitmap: 64 x 64 of one colour.
  auto pixels = f.construct<api::glint_display::BitmapData>(int32_t(64), int32_t(64), false, uint32_t(0xFFFFCC00));
  NN<api::glint_display::Bitmap> bitmap = f.construct<api::glint_display::Bitmap>(pixels);
  bitmap.set_x(40.0);
  bitmap.set_y(40.0);
  self.addChild(bitmap);

  // A quadratic curve closed into a filled lens, and a cubic wave.
  NN<Graphics> curves = layerAt(f, self, 160.0, 40.0);
  curves.beginFill(0xE05030u, 1.0);
  curves.moveTo(0.0, 64.0);
  curves.curveTo(80.0, -40.0, 160.0, 64.0);
  curves.curveTo(80.0, 110.0, 0.0, 64.0);
  curves.endFill();
  stroke(f, curves, 4.0, 0x202020u, "round"_s, "round"_s);
  curves.moveTo(200.0, 64.0);
  curves.cubicCurveTo(260.0, -20.0, 320.0, 150.0, 380.0, 64.0);

  // Linear and radial gradient fills.
  NN<Graphics> linear = layerAt(f, self, 40.0, 200.0);
  gradient(f, linear, "linear"_s, 0xFF3030u, 0x3030FFu, 320.0, 120.0);
  linear.drawRect(0.0, 0.0, 320.0, 120.0);
  linear.endFill();
  NN<Graphics> radial = layerAt(f, self, 420.0, 200.0);
  gradient(f, radial, "radial"_s, 0xFFFFFFu, 0x20A040u, 160.0, 160.0);
  radial.drawCircle(80.0, 80.0, 80.0);
  radial.endFill();

  // Strokes: widths 1 to 16 and the three joints on a zigzag.
  NN<Graphics> strokes = layerAt(f, self, 40.0, 420.0);
  const double widths[] = {1.0, 4.0, 8.0, 16.0};
  for (int i = 0; i < 4; ++i) {
    stroke(f, strokes, widths[i], 0x303060u, "none"_s, "miter"_s);
    strokes.moveTo(0.0, 30.0 * i);
    strokes.lineTo(200.0, 30.0 * i);
  }
  const pc::StrLit joints[] = {"miter"_s, "round"_s, "bevel"_s};
  for (int i = 0; i < 3; ++i) {
    stroke(f, strokes, 12.0, 0xC06000u + uint32_t(i) * 0x20u, "square"_s, joints[i]);
    const double x0 = 260.0 + 120.0 * i;
    strokes.moveTo(x0, 100.0);
    strokes.lineTo(x0 + 40.0, 0.0);
    strokes.lineTo(x0 + 80.0, 100.0);
  }

  // A line of text in the sans face at 24 px.
  NN<api::glint_text::TextField> label = f.construct<api::glint_text::TextField>();
  NN<api::glint_text::TextFormat> sans = f.construct<api::glint_text::TextFormat>();
  sans.set_font(f.str("_sans"_s));
  sans.set_size(pc::Value::of(int32_t(24)));
  sans.set_color(pc::Value::of(int32_t(0x202040)));
  label.set_defaultTextFormat(sans);
  label.set_x(40.0);
  label.set_y(600.0);
  label.set_width(640.0);
  label.set_height(40.0);
  label.set_text(f.str("First light: curves, gradients, strokes and text"_s));
  self.addChild(label);

  // What the device says of itself.
  auto caps = f.classOf<api::glint_system::Capabilities>();
  imports::trace(f, "capabilities"_s, caps.os(), caps.language(), caps.screenDPI(), caps.screenResolutionX(),
                 caps.screenResolutionY(), caps.manufacturer());
  imports::trace(f, "serverString"_s, caps.serverString());
  // Math.random's first draws (a seeded run repeats them).
  pc::Value math = f.getDefinition("Math"_n);
  imports::trace(f, "random"_s, f.call(math, "random"_n), f.call(math, "random"_n));

  // The shape a press recolours.
  NN<Sprite> target = f.construct<Sprite>();
  target.set_x(760.0);
  target.set_y(240.0);
  self.addChild(target);
  set_target(self, target);
  set_colour(self, kFirstColour);
  self.draw();
  // The method closure of recolour, bound to this object.
  pc::ObjectHandle listener{f.get(self, "recolour"_n).object()};
  target.addEventListener(f.str("mouseDown"_s), listener);
  // The stage's turns are traced.
  api::glint_display::Stage stage = self.stage();
  if (!stage.isNull()) {
    pc::ObjectHandle turned{f.get(self, "orientationChanged"_n).object()};
    NN<api::glint_display::Stage> s(stage.p);
    s.addEventListener(f.str("orientationChanging"_s), turned);
    s.addEventListener(f.str("orientationChange"_s), turned);
    pc::ObjectHandle turn{f.get(self, "turn"_n).object()};
    s.addEventListener(f.str("keyDown"_s), turn);
    imports::trace(f, "deviceOrientation"_s, f.get(pc::Value::ofObject(stage.p), "deviceOrientation"_n));
  }
}

void Main_draw(pc::FrameOf<Main>& f, NN<Main> self) {
  auto g = f.deref(f.deref(target(self)).graphics());
  g.clear();
  stroke(f, g, 6.0, 0x000000u, "round"_s, "round"_s);
  g.beginFill(colour(self), 1.0);
  g.drawRoundRect(0.0, 0.0, 400.0, 300.0, 60.0, 60.0);
  g.endFill();
}

void Main_recolour(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::MouseEvent) {
  set_colour(self, (colour(self) + kColourStep) & 0xFFFFFF);
  self.draw();
}

}  // namespace firstlight::impl

namespace firstlight::impl {

void Main_orientationChanged(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::StageOrientationEvent event) {
  NN<api::glint_events::StageOrientationEvent> e = f.deref(event);
  // The stage's own orientation: before the turn while it is asked, after
  // it once it happened; then the device's last one.
  const pc::Value stage = pc::Value::ofObject(self.stage().p);
  imports::trace(f, e.type(), e.beforeOrientation(), e.afterOrientation(), f.get(stage, "orientation"_n),
                 f.get(stage, "deviceOrientation"_n));
}

}  // namespace firstlight::impl

namespace firstlight::impl {

void Main_turn(pc::FrameOf<Main>& f, NN<Main> self, api::glint_events::KeyboardEvent event) {
  // The key's own codes decide: A (key code 65, character "a" or "A").
  if (event.isNull()) return;
  NN<api::glint_events::KeyboardEvent> key(event.p);
  if (key.keyCode() != 65 || (key.charCode() | 0x20) != 'a') return;
  api::glint_display::Stage stage = self.stage();
  if (stage.isNull()) return;
  NN<api::glint_display::Stage> s(stage.p);
  const bool left = tq::utf8Text(s.orientation()) == "rotatedLeft";
  s.setOrientation(f.str(left ? "rotatedRight"_s : "rotatedLeft"_s));
}

}  // namespace firstlight::impl
