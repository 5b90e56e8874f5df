// The captured documents: the notation switches, task lines of operands
// and the shared option buttons laid out on the stage, each with the
// traces that name what the picture should show.
#include "bodies/CaptureDoc.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/text/TextFormat.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/ButtonRenderer.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "gamedocs/tq/gamedocs/OptionDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/SwitchDoc.h"
#include "gamedocs/tq/gamedocs/TaskLineDoc.h"

namespace gamedocs::impl {

using api::glint_display::Bitmap;
using api::glint_display::Sprite;
using game::AppSettings;

namespace {

// Writes x and y through the dynamic property setter, so one helper serves switches, operands and
// option buttons, whatever their class.
void placeAt(pc::Frame& f, pc::Value o, double x, double y) {
  f.set(o, "x"_n, x);
  f.set(o, "y"_n, y);
}

// "<what> <left rgb> <right rgb> <text@x,y,scaleX>..." of one switch: the
// halves' own pixels in their middle, then each label.
void traceSwitch(pc::Frame& f, pc::StrLit what, NN<Sprite> sw) {
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  for (int32_t i = 0; i < sw.numChildren(); ++i) {
    pc::Value child = f.call(sw, "getChildAt"_n, i);
    if (i < 2) {
      // The pixel at 138, 60 is read from the half's own bitmap, so the switch's later place on
      // the stage has no effect on it. Radix 16 adds no leading zeros: a pixel 0x00FF00 reads as
      // ff00.
      pc::Value rgb = f.call(f.call(f.get(child, "bitmapData"_n), "getPixel"_n, 138, 60), "toString"_n, 16);
      f.call(parts, "push"_n, rgb);
      continue;
    }
    // The running text is a string from the first add on, so the dynamic plus joins the numbers
    // instead of summing them: a label "+" at 12, 30 with scaleX 1 gives +@12,30,1.
    pc::Value text = f.add(f.get(child, "text"_n), pc::Value::of(f.str("@"_s)));
    text = f.add(text, f.get(child, "x"_n));
    text = f.add(text, pc::Value::of(f.str(","_s)));
    text = f.add(text, f.get(child, "y"_n));
    text = f.add(text, pc::Value::of(f.str(","_s)));
    text = f.add(text, f.get(child, "scaleX"_n));
    f.call(parts, "push"_n, text);
  }
  imports::trace(f, what, f.call(parts, "join"_n, " "_s));
}

}  // namespace

// Renders the switches while changing static settings between them. The settings belong to the
// AppSettings class and outlive a render, so a flag is switched on just before its cases and off
// right after; a case added in between would be drawn under that flag.
void SwitchDoc_ctor(pc::FrameOf<tq_gamedocs::SwitchDoc>& f, NN<tq_gamedocs::SwitchDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  f.construct<tq_gamedocs::StandInMain>();
  NN<game::ButtonRenderer::Class> r = f.classOf<game::ButtonRenderer>();
  struct Case {
    pc::StrLit what;
    int32_t side, type;
    double x, y;
  };
  // Renders, traces, places and adds one switch. The sprite is returned so that a caller can trace
  // more of it, as the bordered and plain cases do. The cases fill two columns, x 20 and 660, in
  // rows 150 apart from y 40.
  auto draw = [&](const Case& c) {
    NN<Sprite> sw = f.deref(r.renderLocalizationButton(c.side, c.type));
    traceSwitch(f, c.what, sw);
    placeAt(f, pc::Value(sw), c.x, c.y);
    f.call(self, "addChild"_n, pc::Value(sw));
    return sw;
  };
  draw({"signs left"_s, 1, 1, 20, 40});
  draw({"signs right"_s, 2, 1, 660, 40});
  draw({"decimal left"_s, 1, 2, 20, 190});
  draw({"decimal right"_s, 2, 2, 660, 190});
  s.set_SHOW_DIVISION_MATH_LOCALIZATION(true);
  draw({"division left"_s, 1, 1, 20, 340});
  draw({"division other"_s, 7, 1, 660, 340});
  s.set_SHOW_DIVISION_MATH_LOCALIZATION(false);
  s.set_DESIGN_INFO_VIEW_USE_BUTTON_BORDER(true);
  NN<Sprite> bordered = draw({"bordered"_s, 2, 2, 20, 490});
  imports::trace(f, "bordered size"_s, bordered.width(), bordered.height(), bordered.cacheAsBitmap());
  s.set_DESIGN_INFO_VIEW_USE_BUTTON_BORDER(false);
  NN<Sprite> plain = draw({"no texts"_s, 1, 3, 660, 490});
  imports::trace(f, "plain size"_s, plain.width(), plain.height(), plain.numChildren());
  NN<api::glint_text::TextFormat> format = f.deref(s.mTextFormat());
  imports::trace(f, "format"_s, format.size(), format.color(), s.DESIGN_MAIN_BG_COLOR());
  // A label of the switch keeps the field's own selectability.
  NN<Sprite> last = f.deref(r.renderLocalizationButton(1, 2));
  // Children 0 and 1 are the two halves, as in traceSwitch, so index 2 is the first label. This
  // sprite is read without being put on the stage.
  imports::trace(f, "selectable"_s, f.get(f.call(last, "getChildAt"_n, int32_t(2)), "selectable"_n));
  imports::trace(f, "done"_s);
}

namespace {

// One task line: each entry sets an operand, placed 10 pixels after the
// one before.
template <class... Set>
void taskLine(pc::Frame& f, NN<Sprite> stage, game::Main app, double y, Set... set) {
  double x = 20;
  // Sets the value before reading the width, because the next operand's place follows from this
  // one's final size: at x 20 with a width of 100, the next starts at 130. The comma fold runs the
  // setters left to right, so the operands stand on the line in the order of the arguments.
  auto one = [&](auto setter) {
    NN<game::Operand> o = f.construct<game::Operand>(app);
    setter(o);
    placeAt(f, pc::Value(o), x, y);
    f.call(stage, "addChild"_n, pc::Value(o));
    x += o.width() + 10;
  };
  (one(set), ...);
}

auto code(int32_t c) {
  return [c](NN<game::Operand> o) { o.setValue(c); };
}
auto whole(int32_t v, bool red = false, bool green = false) {
  return [=](NN<game::Operand> o) { o.setIntegerValue(v, red, green); };
}

}  // namespace

void TaskLineDoc_ctor(pc::FrameOf<tq_gamedocs::TaskLineDoc>& f, NN<tq_gamedocs::TaskLineDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  game::Main main(app);
  enum { kQuestion = 10, kPlus = 11, kMinus = 12, kTimes = 13, kDivide = 14, kEquals = 15 };
  taskLine(f, self, main, 10, whole(3), code(kPlus), code(kQuestion), code(kEquals), whole(7));
  taskLine(f, self, main, 120, whole(3), code(kPlus), whole(5, true), code(kEquals), whole(7));
  taskLine(f, self, main, 230, whole(3), code(kPlus), whole(4, false, true), code(kEquals), whole(7));
  taskLine(f, self, main, 340, whole(6), code(kTimes), whole(2), code(kEquals), whole(12), code(kMinus), whole(8),
           code(kDivide), whole(2));
  // The next line repeats the nine operands of the one above, so the two rows differ by this
  // setting alone. It stays at 2 for the lines that follow.
  app.set_mMathLocalization(2);
  taskLine(f, self, main, 450, whole(6), code(kTimes), whole(2), code(kEquals), whole(12), code(kMinus), whole(8),
           code(kDivide), whole(2));
  auto decimal = [](double v, bool red = false, bool green = false) {
    return [=](NN<game::Operand> o) { o.setFloatValue(v, red, green); };
  };
  // 0.1 + 0.2 is not exactly 0.3 in a double (about 0.30000000000000004), so this operand is given
  // a value with a rounding tail.
  taskLine(f, self, main, 560, decimal(2.5), code(kPlus), decimal(0.1 + 0.2, false, true), code(kEquals),
           [](NN<game::Operand> o) { o.setIntegerValue(-3, false, false, -1, 0, true, true); });
  app.set_mDecimalLocalization(2);
  taskLine(f, self, main, 670, decimal(2.5), code(kMinus), decimal(-0.5, true), code(kEquals),
           [](NN<game::Operand> o) { o.setIntegerValue(999999); });
  imports::trace(f, "lines"_s, self.numChildren(), self.width(), self.height());
  imports::trace(f, "done"_s);
}

void OptionDoc_ctor(pc::FrameOf<tq_gamedocs::OptionDoc>& f, NN<tq_gamedocs::OptionDoc> self) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  f.construct<tq_gamedocs::StandInMain>();
  // The lists are initialised before entries are added to them. The buttons below pick an entry by
  // a number counted from 1, so the order of these adds decides which title a button gets.
  s.initTaskTypesAndRanges();
  s.addSimpleTaskType(f.str("Plus"_s), 40);
  s.addSimpleTaskType(f.str("Minus"_s), 40);
  s.addDecimalRange(f.str("0,5 to 1,5"_s), 36);
  s.addSimpleIntRange(f.str("1 to 20"_s), 36, 20);
  s.set_SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW(true);
  auto put = [&](Sprite sprite, double x, double y) {
    placeAt(f, pc::Value(sprite), x, y);
    f.call(self, "addChild"_n, pc::Value(sprite));
    NN<Sprite> placed = f.deref(sprite);
    return placed;
  };
  // Automatic width off: every button as wide as the setting.
  NN<Sprite> t1 = put(s.renderTypeButton(1, 1), 20, 20);
  NN<Sprite> t2 = put(s.renderTypeButton(2, 2), 300, 20);
  put(s.renderDefaultTypeButton(9, 2), 580, 20);
  imports::trace(f, "types fixed"_s, t1.width(), t2.width(), s.TYPE_BUTTON_WIDTH());
  s.set_TYPE_BUTTON_AUTO_WIDTH(true);
  s.set_RANGE_BUTTON_AUTO_WIDTH(true);
  NN<Sprite> a1 = put(s.renderTypeButton(1, 2), 20, 140);
  // Read between the two renders, so that the trace can show whether the second button changed the
  // setting. Equal button widths would be reported as narrower, since the test is a strict
  // greater-than.
  const double w1 = s.TYPE_BUTTON_WIDTH();
  NN<Sprite> a2 = put(s.renderTypeButton(2, 1), 300, 140);
  imports::trace(f, "types auto"_s, w1, s.TYPE_BUTTON_WIDTH(), a1.width() > a2.width() ? "wider"_s : "narrower"_s);
  // The range title in the point notation: its comma becomes a point.
  NN<Sprite> r1 = put(s.renderRangeButton(1, 1), 20, 260);
  put(s.renderRangeButton(2, 2), 20 + r1.width() + 20, 260);
  put(s.renderDefaultRangeButton(3, 1), 20, 380);
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  Bitmap plate = f.coerce<Bitmap>(f.construct(a.ImgBtn_Background()));
  Bitmap star = f.coerce<Bitmap>(f.construct(a.ImgStar()));
  Bitmap digit = f.coerce<Bitmap>(f.construct(a.Img7()));
  put(s.drawOneBitmapOverAnotherSprite(plate, star), 20, 500);
  put(s.drawTwoBitmapsOverAnotherSprite(plate, star, digit, -30, 0, 30, 0), 200, 500);
  s.updateColor(plate, 0x2E7D32u);
  NN<Sprite> labelled = f.construct<Sprite>();
  f.call(f.get(labelled, "graphics"_n), "beginFill"_n, 0x333333u);
  f.call(f.get(labelled, "graphics"_n), "drawRect"_n, 0.0, 0.0, 400.0, 100.0);
  s.drawCenteredTextOnSprite(labelled, f.str("Centred 40"_s), 40);
  s.drawTextOnSprite(labelled, f.str("at 5,5"_s), 5, 5, 20, 0.5);
  put(Sprite(labelled), 400, 500);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
