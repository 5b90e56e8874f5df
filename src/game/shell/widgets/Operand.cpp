// Operand: one number, sign, question mark or result of a task line, drawn
// as a row of ready-made pictures (digits, signs, separator, brackets) in
// the normal, red or green colour, following the notation of Main.
//
// Whole numbers hold up to six digits: a larger magnitude changes nothing
// (the widget keeps what it shows) rather than dropping digits.
//
// The pictures are the embedded assets of AssetFactory.
#include "bodies/Operand.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Main.h"

namespace game::impl {

using game::Operand;

namespace {

// Picture codes 0 to 9 are the normal digits. Red digits are the same digits plus 20 and green
// digits plus 30, and each colour has its own minus and separator. setValue and placeComma do
// arithmetic on these codes, so they must keep matching the cases of pictureOf.
constexpr int32_t kQuestion = 10, kPlus = 11, kMinus = 12, kMinusRed = 16, kMinusGreen = 17, kComma = 40,
                  kCommaRed = 41, kCommaGreen = 42, kBracketLeft = 1000, kBracketRight = 1001;
// Values kept in mCurrentColor; clear stores 0 there, which is none of these.
constexpr int32_t kNormal = 1, kRed = 2, kGreen = 3;

// Gives the asset class for a code, not a picture; addBitmap makes the instance or reuses one.
pc::Value pictureOf(pc::Frame& f, NN<Operand> self, int32_t code) {
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<game::Main> app = f.deref(mApp(self));
  // Read again for each picture, so a changed notation shows from the next value drawn, while
  // pictures already on the widget stay until then.
  const bool us = app.mMathLocalization() == 1, dot = app.mDecimalLocalization() == 1;
  switch (code) {
case 0: return a.Img0();
    case 1: return a.Img1();
    case 2: return a.Img2();
    case 3: return a.Img3();
    case 4: return a.Img4();
    case 5: return a.Img5();
    case 6: return a.Img6();
    case 7: return a.Img7();
    case 8: return a.Img8();
    case 9: return a.Img9();
    case 20: return a.Img0W();
    case 21: return a.Img1W();
    case 22: return a.Img2W();
    case 23: return a.Img3W();
    case 24: return a.Img4W();
    case 25: return a.Img5W();
    case 26: return a.Img6W();
    case 27: return a.Img7W();
    case 28: return a.Img8W();
    case 29: return a.Img9W();
    case 30: return a.Img0R();
    case 31: return a.Img1R();
    case 32: return a.Img2R();
    case 33: return a.Img3R();
    case 34: return a.Img4R();
    case 35: return a.Img5R();
    case 36: return a.Img6R();
    case 37: return a.Img7R();
    case 38: return a.Img8R();
    case 39: return a.Img9R();
    case 10: return a.ImgQuestion();
    case 11: return a.ImgPlus();
    case 12: return a.ImgMinus();
    case 13: return us ? pc::Value(a.ImgMultiplyEN()) : pc::Value(a.ImgMultiply());
    case 14: return us ? pc::Value(a.ImgDivideEN()) : pc::Value(a.ImgDivide());
    case 15: return a.ImgEquals();
    case 16: return a.ImgMinusRed();
    case 17: return a.ImgMinusGreen();
    case 40: return dot ? pc::Value(a.ImgDot()) : pc::Value(a.ImgComma());
    case 41: return dot ? pc::Value(a.ImgDotRed()) : pc::Value(a.ImgCommaRed());
    case 42: return dot ? pc::Value(a.ImgDotGreen()) : pc::Value(a.ImgCommaGreen());
    case 1000: return a.ImgBracketLeft();
    case 1001: return a.ImgBracketRight();
    default: return pc::Value::null();  // no caller passes another code
  }
}

// At most this many pictures wait to be taken again: more than one value
// shows (brackets, sign, six digits, separator and its zeros), so a widget
// redrawn with other digits finds most of its pictures there.
constexpr uint32_t kMaxSpare = 32;

// Takes the pictures off the widget and keeps them for the next value:
// making a picture is most of the cost of showing a number, and a digit's
// picture is the same object whichever value it stands in.
void removeAll(pc::Frame& f, NN<Operand> self) {
  if (self.numChildren() == 0) return;
  if (mSpare(self).isNull()) set_mSpare(self, f.construct<builtin::Array>());
  NN<builtin::Array> spare = f.deref(mSpare(self));
  while (self.numChildren() > 0) {
    // Taking the child off also clears its parent, which takeSpare later tests before handing the
    // picture out again.
    pc::Value child(self.removeChildAt(0));
    const uint32_t n = spare.length();
    if (n < kMaxSpare) f.setIndex(spare, n, child);
  }
}

// A kept picture of the class, taken out of the spares (the last one moves
// into its place), or null; null too when someone has put it elsewhere since.
pc::Value takeSpare(pc::Frame& f, NN<Operand> self, pc::Value cls) {
  if (mSpare(self).isNull()) return pc::Value::null();
  NN<builtin::Array> spare = f.deref(mSpare(self));
  const uint32_t n = spare.length();
  for (uint32_t i = n; i-- > 0;) {
    pc::Value p = spare.at(i);
    // Matching by class keeps reuse correct when the notation changes: a spare comma is not taken
    // when pictureOf now asks for the dot.
    if (!f.strictEquals(f.get(p, "constructor"_n), cls)) continue;
    // Order among the spares does not matter, so the gap is filled without shifting: taking A from
    // A, B, C leaves C, B. When the match is already last, cutting the length is enough.
    if (i + 1 < n) f.setIndex(spare, i, spare.at(n - 1));
    f.set(pc::Value(spare), "length"_n, int32_t(n - 1));
    return f.get(p, "parent"_n).isNullOrUndefined() ? p : pc::Value::null();
  }
  return pc::Value::null();
}

// The next picture, at the widget's current right edge, top-aligned.
void add(pc::FrameOf<Operand>& f, NN<Operand> self, int32_t code) { Operand_addBitmap(f, self, code, self.width(), 0); }

}  // namespace

void Operand_ctor(pc::FrameOf<Operand>& f, NN<Operand> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The spare list is not created here but by the first removeAll that finds pictures, hence the
  // null test in takeSpare.
  set_mApp(self, app);
}

// Adds the picture for one code at the given place. An unknown code adds nothing, yet mClear is
// already false by then.
void Operand_addBitmap(pc::FrameOf<Operand>& f, NN<Operand> self, int32_t value, double x, double y) {
  self.set_mClear(false);
  pc::Value cls = pictureOf(f, self, value);
  if (cls.isNullOrUndefined()) return;
  pc::Value taken = takeSpare(f, self, cls);
  NN<api::glint_display::Bitmap> bitmap =
      f.deref(f.coerce<api::glint_display::Bitmap>(taken.isNull() ? f.construct(cls) : taken));
  // A reused picture still has the position from its previous value, so both coordinates are set
  // every time.
  bitmap.set_smoothing(true);
  bitmap.set_x(x);
  bitmap.set_y(y);
  self.addChild(bitmap);
}

// Called after each possible number of digits, and acts only where position equals commaPosition,
// the count of digits left of the separator; -1 therefore means no separator. Zeros fill an empty
// side: digits 1 and 2 give 0,12 at position 0, 1,2 at position 1 and 12,0 at position 2.
void Operand_placeComma(pc::FrameOf<Operand>& f, NN<Operand> self, int32_t position, int32_t commaPosition,
                        int32_t numRecognizedSigns, bool showInRed, bool showInGreen) {
  if (commaPosition != position) return;
  const int32_t zero = showInRed ? 20 : showInGreen ? 30 : 0;
  if (commaPosition == 0) add(f, self, zero);
  add(f, self, showInRed ? kCommaRed : showInGreen ? kCommaGreen : kComma);
  if (numRecognizedSigns == commaPosition) add(f, self, zero);
}

// Redraws the whole row from left to right: bracket, sign, digits with separator, bracket. In
// part2 to part6, -1 means empty, while part1 always counts as present. Red wins when both colour
// flags are set. The bracket choice is not a parameter but comes from the fields left by the
// integer and float setters.
void Operand_setValue(pc::FrameOf<Operand>& f, NN<Operand> self, int32_t part1, int32_t part2, int32_t part3,
                      int32_t part4, int32_t part5, int32_t part6, bool showInRed, bool showInGreen,
                      int32_t negativeFlag, int32_t commaPosition) {
  self.set_mCurrentColor(showInRed ? kRed : showInGreen ? kGreen : kNormal);
  // Recorded so that the setLastValue methods can repeat the same value in another colour.
  set_mLastValuePart1(self, part1);
  set_mLastValuePart2(self, part2);
  set_mLastValuePart3(self, part3);
  set_mLastValuePart4(self, part4);
  set_mLastValuePart5(self, part5);
  set_mLastValuePart6(self, part6);
  set_mLastValueNegativeFlag(self, negativeFlag);
  set_mLastValueCommaPosition(self, commaPosition);
  removeAll(f, self);
  // The row is laid out at scale 1 because add uses the widget's current width as the next x
  // position; the reduced scale is applied once the last picture is in.
  Operand_resetScale(f, self);
  const int32_t parts[6] = {part1, part2, part3, part4, part5, part6};
  int32_t n = 1;
  for (int k = 1; k < 6; ++k) n += parts[k] != -1;
  // A question mark standing alone gets neither minus nor separator, whatever the flags say,
  // though brackets may still surround it.
  const bool lone = part1 == kQuestion && n == 1;
  if (mWrapInBrackets(self)) {
    add(f, self, kBracketLeft);
    // A negative value gets its minus below instead, so the brackets open as (+5 or (-5 and never
    // with two signs.
    if (mInBracketsStartWithSign(self) && negativeFlag != 1) add(f, self, kPlus);
  }
  if (negativeFlag == 1 && !lone) add(f, self, showInRed ? kMinusRed : showInGreen ? kMinusGreen : kMinus);
  if (!lone) Operand_placeComma(f, self, 0, commaPosition, n, showInRed, showInGreen);
  for (int k = 0; k < 6; ++k) {
    if (k > 0 && parts[k] == -1) continue;
    const int32_t p = parts[k];
    // The question mark has one picture for all colours; a 7 becomes code 27 in red and 37 in
    // green.
    add(f, self, p == kQuestion ? kQuestion : showInRed ? p + 20 : showInGreen ? p + 30 : p);
    if (!lone) Operand_placeComma(f, self, k + 1, commaPosition, n, showInRed, showInGreen);
  }
  if (mWrapInBrackets(self)) add(f, self, kBracketRight);
  Operand_setScale(f, self);
}

// Splits the number into up to six digits and passes them to setValue. zeroShift puts that many
// zeros in front, for fractions such as 0,05 whose integer form, 5, has lost them.
void Operand_setIntegerValue(pc::FrameOf<Operand>& f, NN<Operand> self, int32_t value, bool showInRed,
                             bool showInGreen, int32_t commaPosition, int32_t zeroShift, bool wrapInBrackets,
                             bool inBracketsStartWithSign) {
  // Widened to 64 bits before negation, since the smallest 32-bit integer has no positive
  // counterpart in 32 bits.
  const int64_t m = value < 0 ? -int64_t(value) : int64_t(value);
  if (m > 999999) return;
  set_mWrapInBrackets(self, wrapInBrackets);
  set_mInBracketsStartWithSign(self, inBracketsStartWithSign);
  int32_t parts[6] = {-1, -1, -1, -1, -1, -1};
  int digits = 1;
  // For 4070 this counts four digits, power becomes 1000, and the division below yields 4, 0, 7,
  // 0. Zero keeps the initial count of one and shows as a single 0.
  for (int64_t p = 10; p <= m && digits < 6; p *= 10) ++digits;
  int64_t rest = m, power = 1;
  for (int i = 1; i < digits; ++i) power *= 10;
  for (int i = 0; i < digits; ++i, power /= 10) {
    parts[i] = int32_t(rest / power);
    rest -= parts[i] * power;
  }
  for (int s = 0; s < zeroShift && s < 6; ++s) {
    // Moves from the right end so that no digit is overwritten before it is copied; what stood in
    // the sixth place drops out.
    for (int k = 5; k > 0; --k) parts[k] = parts[k - 1];
    parts[0] = 0;
  }
  self.setValue(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], showInRed, showInGreen,
                value < 0 ? 1 : -1, commaPosition);
}

// Turns the number into an integer plus a separator position. 12.5 becomes 125 with the separator
// after two digits; 0.05 becomes 5 with the separator at 0 and one leading zero, which displays as
// 0,05.
void Operand_setFloatValue(pc::FrameOf<Operand>& f, NN<Operand> self, double value, bool showInRed,
                           bool showInGreen, bool wrapInBrackets, bool inBracketsStartWithSign) {
  set_mWrapInBrackets(self, wrapInBrackets);
  set_mInBracketsStartWithSign(self, inBracketsStartWithSign);
  const double c = std::fabs(value);
  // Counts the zeros directly after the separator: 0.003 gives 2. Zero itself is tested first, as
  // it would otherwise fall under the smallest limit and get five.
  const int32_t zeroShift = c == 0 ? 0 : c < 0.00001 ? 5 : c < 0.0001 ? 4 : c < 0.001 ? 3 : c < 0.01 ? 2 : c < 0.1 ? 1 : 0;
  int32_t commaPosition = -1;
  double integer = c;
  // The fixed-point text conversion with six decimals, read back.
  auto fixed6 = [&](double v) { return f.toNumber(f.call(f.number(v), "toFixed"_n, int32_t(6))); };
  if (c - std::trunc(c) > 0) {
    commaPosition = 0;
    // Counts the digits before the separator: 12.5, then 1.25, are above 1, giving 2. Values below
    // 1 keep position 0, where placeComma supplies the leading zero.
    if (c >= 1)
      for (double q = c; q > 1; q /= 10) ++commaPosition;
    double e = c;
    for (int i = 1; i <= 6; ++i) {
      // Each power is applied to the original c, so rounding errors do not build up from step to
      // step. Rounding to six decimals removes binary noise: 0.29 times 100 comes out just under
      // 29 and would otherwise be cut to 28.
      e = fixed6(c * std::pow(10.0, i));
      // Stops at the first power that leaves no fraction. An endless fraction runs through all
      // six: one third ends as 333333 and shows as 0,333333.
      if (!(fixed6(e - std::trunc(e)) > 0)) break;
    }
    integer = std::trunc(e);
  }
  const double signedInteger = value < 0 ? -integer : integer;
  self.setIntegerValue(pc::toInt32(signedInteger), showInRed, showInGreen, commaPosition, zeroShift, wrapInBrackets,
                       inBracketsStartWithSign);
}

// Repaints through setValue with the recorded parts, which writes the same numbers back, so
// repaints can follow one another. The brackets persist too, as their fields are untouched.
void Operand_setLastValueInNormalColor(pc::FrameOf<Operand>& f, NN<Operand> self) {
  self.setValue(mLastValuePart1(self), mLastValuePart2(self), mLastValuePart3(self), mLastValuePart4(self),
                mLastValuePart5(self), mLastValuePart6(self), false, false, mLastValueNegativeFlag(self),
                mLastValueCommaPosition(self));
}

void Operand_setLastValueInGreenColor(pc::FrameOf<Operand>& f, NN<Operand> self) {
  self.setValue(mLastValuePart1(self), mLastValuePart2(self), mLastValuePart3(self), mLastValuePart4(self),
                mLastValuePart5(self), mLastValuePart6(self), false, true, mLastValueNegativeFlag(self),
                mLastValueCommaPosition(self));
}

void Operand_setLastValueInRedColor(pc::FrameOf<Operand>& f, NN<Operand> self) {
  self.setValue(mLastValuePart1(self), mLastValuePart2(self), mLastValuePart3(self), mLastValuePart4(self),
                mLastValuePart5(self), mLastValuePart6(self), true, false, mLastValueNegativeFlag(self),
                mLastValueCommaPosition(self));
}

// Empties the display but keeps the recorded value, so a later setLastValue call brings it back.
// The removed pictures go to the spares.
void Operand_clear(pc::FrameOf<Operand>& f, NN<Operand> self) {
  removeAll(f, self);
  self.set_mClear(true);
  self.set_mCurrentColor(0);
}

// Sets the scale outright rather than multiplying, so repeated calls do not compound. With a
// setting of 1 it changes nothing and relies on resetScale having run before.
void Operand_setScale(pc::FrameOf<Operand>& f, NN<Operand> self) {
  const double scale = f.classOf<game::AppSettings>().REDUCED_RENDERING_SCALE();
  if (scale != 1) {
    self.set_scaleX(scale);
    self.set_scaleY(scale);
  }
}

void Operand_resetScale(pc::FrameOf<Operand>& f, NN<Operand> self) {
  self.set_scaleX(1.0);
  self.set_scaleY(1.0);
}

}  // namespace game::impl
