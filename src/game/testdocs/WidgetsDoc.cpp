// The widgets' test document: the progress bar.
#include "bodies/WidgetsDoc.bodies.h"

#include "game/AppSettings.h"
#include "game/Operand.h"
#include "game/ProgressBar.h"
#include "game/utils/BitmapSprite.h"
#include "gamedocs/tq/gamedocs/OperandDoc.h"
#include "gamedocs/tq/gamedocs/OperandReuseDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/WidgetsDoc.h"

namespace gamedocs::impl {

namespace {

// Reads each child through the script-level "getChildAt" and "visible". The step of two depends on
// child order: with 20 children it looks at 0, 2, up to 18, so a green child at an odd place would
// go uncounted.
void traceBar(pc::Frame& f, pc::StrLit what, NN<game::ProgressBar> bar) {
  int32_t green = 0;
  const int32_t n = bar.numChildren();
  // Children alternate green, grey: the green ones are the even places.
  for (int32_t i = 0; i < n; i += 2)
    if (f.toBoolean(f.get(f.call(bar, "getChildAt"_n, i), "visible"_n))) ++green;
  imports::trace(f, what, n, green, bar.x(), bar.allTasksCompleted());
}

}  // namespace

void WidgetsDoc_ctor(pc::FrameOf<tq_gamedocs::WidgetsDoc>& f, NN<tq_gamedocs::WidgetsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::ProgressBar> bar = f.construct<game::ProgressBar>(1280.0, 800.0);
  bar.initialize(10);
  traceBar(f, "ten"_s, bar);
  // Stops one answer short of the ten, so the next two traces show the bar just before and just
  // after the last answer.
  for (int i = 0; i < 9; ++i) bar.questionAnswered();
  traceBar(f, "nine answered"_s, bar);
  bar.questionAnswered();
  traceBar(f, "ten answered"_s, bar);
  // The same bar is initialized again once full; a child count or completed flag carried over from
  // the first round would show in this trace.
  bar.initialize(10);
  traceBar(f, "again"_s, bar);
  bar.initialize(40);
  // Five answers more than the 40 set up, to exercise counting past the end.
  for (int i = 0; i < 45; ++i) bar.questionAnswered();
  traceBar(f, "forty"_s, bar);
  imports::trace(f, "done"_s);
}

namespace {

// The constants of the pictures shown, left to right, each at the previous
// one's right edge ("@" marks one that is not).
void traceOperand(pc::Frame& f, pc::StrLit what, NN<game::Operand> o) {
  // The expected edge is the sum of the widths so far, not the previous child's real edge. With
  // widths of 60, children at 0, 65 and 125 give "@" for the second and the third. The comparison
  // is exact, so even a rounding difference marks a child.
  NN<builtin::Array> names = f.construct<builtin::Array>();
  double right = 0;
  for (int32_t i = 0; i < o.numChildren(); ++i) {
    pc::Value child = f.call(o, "getChildAt"_n, i);
    const bool placed = f.toNumber(f.get(child, "x"_n)) == right;
    right += f.toNumber(f.get(child, "width"_n));
    // The asset's constant: its class's name after "AssetFactory_".
    pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), child);
    // 13 is the length of "AssetFactory_". A misplaced picture loses its name in the line, as "@"
    // stands in its place.
    f.call(names, "push"_n, placed ? f.call(cls, "substr"_n, 13) : pc::Value::of(f.str("@"_s)));
  }
  imports::trace(f, what, f.call(names, "join"_n, " "_s));
}

}  // namespace

// One operand serves the whole constructor, so order matters: the localization set on the app and
// the last value given carry over into later steps.
void OperandDoc_ctor(pc::FrameOf<tq_gamedocs::OperandDoc>& f, NN<tq_gamedocs::OperandDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<game::Operand> o = f.construct<game::Operand>(game::Main(app));
  imports::trace(f, "new"_s, o.mClear(), o.mCurrentColor());
  o.setValue(10, -1, -1, -1, -1, -1, false, false, 1, 0);
  traceOperand(f, "lone question"_s, o);
  o.setValue(3, 10, -1, -1, -1, -1, false, true);
  traceOperand(f, "green with question"_s, o);
  o.setIntegerValue(-5, false, false, -1, 0, true, true);
  traceOperand(f, "bracketed negative"_s, o);
  o.setIntegerValue(5, false, false, -1, 0, true, true);
  traceOperand(f, "bracketed with sign"_s, o);
  o.setIntegerValue(5, false, false, -1, 0, true, false);
  traceOperand(f, "bracketed"_s, o);
  o.setIntegerValue(0);
  traceOperand(f, "zero"_s, o);
  o.setIntegerValue(999999);
  traceOperand(f, "six digits"_s, o);
  o.setIntegerValue(7, false, false, 1);
  traceOperand(f, "comma after"_s, o);
  o.setIntegerValue(5, false, false, 0);
  traceOperand(f, "comma before"_s, o);
  o.setIntegerValue(5, false, false, -1, 1);
  traceOperand(f, "zero shift"_s, o);
  o.setValue(13);
  traceOperand(f, "times us"_s, o);
  o.setValue(14);
  traceOperand(f, "divide us"_s, o);
  app.set_mMathLocalization(2);
  app.set_mDecimalLocalization(2);
  // Sets 13 again after the app's settings changed, so this line differs from "times us" only
  // through the localization.
  o.setValue(13);
  traceOperand(f, "times eu"_s, o);
  o.setIntegerValue(5, false, false, 0);
  traceOperand(f, "comma eu"_s, o);
  // Only the decimal setting goes back; the math localization stays 2 for the rest of the
  // constructor.
  app.set_mDecimalLocalization(1);
  o.setIntegerValue(12, true);
  traceOperand(f, "red"_s, o);
  imports::trace(f, "red colour"_s, o.mCurrentColor(), o.mClear());
  // The recolouring calls take no value, so they depend on the 12 set above.
  o.setLastValueInNormalColor();
  traceOperand(f, "normal again"_s, o);
  imports::trace(f, "normal colour"_s, o.mCurrentColor());
  o.setLastValueInGreenColor();
  traceOperand(f, "green again"_s, o);
  o.clear();
  imports::trace(f, "cleared"_s, o.mCurrentColor(), o.mClear(), o.numChildren());
  // No value is set between the clear and this call, so the trace shows what the operand still
  // remembers.
  o.setLastValueInRedColor();
  traceOperand(f, "red after clear"_s, o);
  // In doubles 0.1 + 0.2 is slightly more than 0.3, which tests how a long binary tail is shown.
  for (double v : {12.5, 0.5, 0.05, 3.0, 0.1 + 0.2}) {
    o.setFloatValue(v);
    traceOperand(f, "float"_s, o);
  }
  o.setFloatValue(-0.5, true);
  traceOperand(f, "float red negative"_s, o);
  // Past six digits nothing changes.
  o.setIntegerValue(42);
  // The 42 set just before is a known picture, so the trace can tell an ignored value from an
  // emptied operand.
  o.setIntegerValue(1234567);
  traceOperand(f, "seven digits"_s, o);
  // Written as a subtraction because 2147483648 does not fit an int. The least int has no positive
  // counterpart in 32 bits, the edge case for code that splits off the sign.
  o.setIntegerValue(-2147483647 - 1);
  traceOperand(f, "least int"_s, o);
  // The scale belongs to the AppSettings class, not to the operand, so it is set back to 1.0 below
  // before anything else is built.
  f.classOf<game::AppSettings>().set_REDUCED_RENDERING_SCALE(0.5);
  o.setIntegerValue(12);
  imports::trace(f, "reduced"_s, o.width(), o.scaleX());
  f.classOf<game::AppSettings>().set_REDUCED_RENDERING_SCALE(1.0);
  // A held picture centred on the origin, moved down by 10.
  pc::Value data = f.construct(f.getDefinition("glint.display::BitmapData"_n), int32_t(40), int32_t(30));
  api::glint_display::Bitmap picture =
      f.coerce<api::glint_display::Bitmap>(f.construct(f.getDefinition("glint.display::Bitmap"_n), data));
  NN<game::utils::BitmapSprite> held = f.construct<game::utils::BitmapSprite>(picture, true, 10.0);
  pc::Value child = f.call(held, "getChildAt"_n, int32_t(0));
  // For the 40 by 30 picture, centring and the shift of 10 work out to x -20 and y -15 + 10 = -5.
  imports::trace(f, "held"_s, held.numChildren(), f.get(child, "x"_n), f.get(child, "y"_n), f.get(child, "smoothing"_n));
  // Wraps the same data in a new Bitmap, so the first sprite keeps its own child.
  NN<game::utils::BitmapSprite> plainHeld = f.construct<game::utils::BitmapSprite>(
      f.coerce<api::glint_display::Bitmap>(f.construct(f.getDefinition("glint.display::Bitmap"_n), data)), false, 0.0,
      false);
  pc::Value plainChild = f.call(plainHeld, "getChildAt"_n, int32_t(0));
  imports::trace(f, "held plain"_s, f.get(plainChild, "x"_n), f.get(plainChild, "y"_n), f.get(plainChild, "smoothing"_n));
  imports::trace(f, "done"_s);
}


void OperandReuseDoc_ctor(pc::FrameOf<tq_gamedocs::OperandReuseDoc>& f, NN<tq_gamedocs::OperandReuseDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<tq_gamedocs::StandInMain> app = f.construct<tq_gamedocs::StandInMain>();
  NN<game::Operand> o = f.construct<game::Operand>(game::Main(app));
  // Looks the child up anew at each call, while `one` and `two` keep pointing at the pictures
  // first shown for 12.
  auto at = [&](int32_t i) { return f.call(o, "getChildAt"_n, i); };
  o.setIntegerValue(12);
  pc::Value one = at(0), two = at(1);
  // Moved and unsmoothed by someone: taken again, it is placed anew.
  f.set(two, "x"_n, 300.0);
  f.set(two, "y"_n, 40.0);
  f.set(two, "smoothing"_n, false);
  // 21 needs the same two digits in the other order, so reuse shows as `two` in place 0 and `one`
  // in place 1.
  o.setIntegerValue(21);
  traceOperand(f, "swapped"_s, o);
  imports::trace(f, "same pictures"_s, f.strictEquals(at(0), two), f.strictEquals(at(1), one), f.get(at(0), "x"_n),
                 f.get(at(0), "y"_n), f.get(at(0), "smoothing"_n));
  // Another colour is another picture; the normal ones wait meanwhile.
  o.setIntegerValue(21, true);
  traceOperand(f, "red"_s, o);
  // False only if neither place still holds its earlier normal picture.
  imports::trace(f, "red made"_s, f.strictEquals(at(0), two) || f.strictEquals(at(1), one));
  o.clear();
  o.setIntegerValue(12);
  imports::trace(f, "after clear"_s, f.strictEquals(at(0), one), f.strictEquals(at(1), two));
  // A picture put elsewhere meanwhile stays there; the widget makes one.
  o.setIntegerValue(7);
  NN<api::glint_display::Sprite> other = f.construct<api::glint_display::Sprite>();
  // The operand shows 7 by now, so `one` is not a digit on display when it gets its new parent.
  f.call(other, "addChild"_n, one);
  o.setIntegerValue(1);
  traceOperand(f, "one again"_s, o);
  imports::trace(f, "elsewhere"_s, f.strictEquals(at(0), one), f.strictEquals(f.get(one, "parent"_n), pc::Value(other)));
  // Many values in turn: every picture still sits at its place.
  for (int32_t v = 0; v < 2000; v += 37) o.setIntegerValue(v * 131 % 1000000, v % 3 == 0, v % 3 == 1);
  // Only the last value is traced: v ends at 1998, giving 261738 in red, as 1998 divides by 3.
  // Steps of 37 move v % 3 on by one each time, so the colour flags change with every value.
  traceOperand(f, "many"_s, o);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
