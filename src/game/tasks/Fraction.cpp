// Fraction: a mixed number (whole part, numerator, denominator) held in
// doubles, with the arithmetic the fraction tasks are built with.
//
// Every intermediate result of the static operations is fixed to twelve
// decimals through the runtime's fixed-point conversion (the code behind
// toFixed), so products and quotients of small whole numbers stay whole.
// A value already whole and below 2^53 passes unchanged: its text would
// read back as itself, and formatting it is most of an operation's cost.
//
// Lowest terms come from the greatest common divisor (fraction_math.h),
// which is where the descending trial of divisors stops.
#include "bodies/Fraction.bodies.h"

#include <cmath>

#include "game/utils/Fraction.h"
#include "tasks/fraction_math.h"
#include "vm/builtins/core/number_natives.h"

namespace game::impl {

using game::utils::Fraction;

namespace {

// x with twelve decimals, read back as a Number.
double fix(pc::Frame& f, double x) {
  if (x == std::trunc(x) && std::fabs(x) < 9007199254740992.0) return x;
  return f.toNumber(pc::Value::of(tq::numberConvert(f.toplevel(), x, 12, tq::kNumberModeFixed)));
}

// The fraction cut toward zero to a 32-bit integer, wrapping outside it.
double trunc32(double x) { return double(pc::toInt32(x)); }

// The improper numerator: top + left * bottom.
double improper(NN<Fraction> v) { return v.mValueTop() + v.mValueLeft() * v.mValueBottom(); }

void store(NN<Fraction> self, double top, double bottom, double left) {
  self.set_mValueTop(top);
  self.set_mValueBottom(bottom == 0 ? 1.0 : bottom);
  self.set_mValueLeft(left);
}

// The whole part taken out of an improper numerator when it is not
// smaller than the denominator (the previous whole part is replaced).
void takeWholePart(pc::Frame& f, NN<Fraction> self) {
  if (!(self.mValueTop() >= self.mValueBottom())) return;
  const double left = fix(f, trunc32(self.mValueTop() / self.mValueBottom()));
  self.set_mValueLeft(left);
  self.set_mValueTop(fix(f, self.mValueTop() - left * self.mValueBottom()));
}

NN<Fraction> make(pc::Frame& f, double top, double bottom, double left) {
  return f.construct<Fraction>(top, bottom, left);
}

// add and subtract: sign +1 or -1.
NN<Fraction> sumOf(pc::Frame& f, Fraction f1p, Fraction f2p, bool preserveDenominator, double sign) {
  NN<Fraction> f1 = f.deref(f1p), f2 = f.deref(f2p);
  const double b1 = f1.mValueBottom(), b2 = f2.mValueBottom();
  const bool preserved = preserveDenominator && b1 == b2;
  const double c = b1;
  const double p = fix(f, improper(f1)), q = fix(f, improper(f2));
  double top = fix(f, p * b2 + sign * (q * b1));
  double bottom = fix(f, b1 * b2), left = 0;
  if (top >= bottom) {
    left = fix(f, trunc32(top / bottom));
    top = fix(f, top - bottom * left);
  }
  if (preserved) {
    top = fix(f, top / c);
    bottom = fix(f, bottom / c);
  }
  NN<Fraction> r = make(f, top, bottom, left);
  if (!preserved) r.reduceFractionAsInteger();
  return r;
}

}  // namespace

void Fraction_ctor(pc::FrameOf<Fraction>& f, NN<Fraction> self, double valueTop, double valueBottom,
                   double valueLeft) {
  f.superConstruct<builtin::Object>(self);
  store(self, valueTop, valueBottom, valueLeft);
}

void Fraction_setFration(pc::FrameOf<Fraction>& f, NN<Fraction> self, double valueTop, double valueBottom,
                         double valueLeft) {
  store(self, valueTop, valueBottom, valueLeft);
}

void Fraction_setFrationCalcLeft(pc::FrameOf<Fraction>& f, NN<Fraction> self, double valueTop, double valueBottom) {
  store(self, valueTop, valueBottom, 0);
  takeWholePart(f, self);
}

bool Fraction_compareExact(pc::FrameOf<Fraction>& f, NN<Fraction> self, double valueTop, double valueBottom,
                           double valueLeft) {
  return self.mValueTop() == valueTop && self.mValueBottom() == valueBottom && self.mValueLeft() == valueLeft;
}

bool Fraction_compare(pc::FrameOf<Fraction>& f, NN<Fraction> self, double valueTop, double valueBottom,
                      double valueLeft) {
  if (valueBottom == 0) return false;
  const double a = fix(f, improper(self) * valueBottom);
  const double b = fix(f, (valueBottom * valueLeft + valueTop) * self.mValueBottom());
  return a == b;
}

void Fraction_reduceFractionAsInteger(pc::FrameOf<Fraction>& f, NN<Fraction> self) {
  const int32_t t = pc::toInt32(self.mValueTop()), b = pc::toInt32(self.mValueBottom());
  const int64_t d = game::tasks::lowestTermsDivisor(t, b);
  if (d == 0) return;
  store(self, double(t / d), double(int64_t(b) / d), self.mValueLeft());
}

void Fraction_calcLeft(pc::FrameOf<Fraction>& f, NN<Fraction> self) { takeWholePart(f, self); }

void Fraction_multiplyAsInteger(pc::FrameOf<Fraction>& f, NN<Fraction> self, int32_t value) {
  self.set_mValueTop(double(pc::imul(value, pc::toInt32(self.mValueTop()))));
  self.set_mValueBottom(double(pc::imul(value, pc::toInt32(self.mValueBottom()))));
  self.set_mValueLeft(double(pc::imul(value, pc::toInt32(self.mValueLeft()))));
}

Fraction Fraction_static_add(pc::Frame& f, NN<Fraction::Class> self, Fraction f1, Fraction f2,
                             bool preserveDenominator) {
  return sumOf(f, f1, f2, preserveDenominator, 1);
}

Fraction Fraction_static_subtract(pc::Frame& f, NN<Fraction::Class> self, Fraction f1, Fraction f2,
                                  bool preserveDenominator) {
  return sumOf(f, f1, f2, preserveDenominator, -1);
}

Fraction Fraction_static_multiply(pc::Frame& f, NN<Fraction::Class> self, Fraction f1p, Fraction f2p) {
  NN<Fraction> f1 = f.deref(f1p), f2 = f.deref(f2p);
  return make(f, fix(f, fix(f, improper(f1)) * fix(f, improper(f2))), fix(f, f1.mValueBottom() * f2.mValueBottom()),
              0);
}

Fraction Fraction_static_divide(pc::Frame& f, NN<Fraction::Class> self, Fraction f1p, Fraction f2p) {
  NN<Fraction> f1 = f.deref(f1p), f2 = f.deref(f2p);
  return make(f, fix(f, fix(f, improper(f1)) * f2.mValueBottom()), fix(f, fix(f, improper(f2)) * f1.mValueBottom()),
              0);
}

Fraction Fraction_static_multiplyByInteger(pc::Frame& f, NN<Fraction::Class> self, Fraction f1p, double mutiplyBy) {
  NN<Fraction> f1 = f.deref(f1p);
  return make(f, fix(f, improper(f1) * mutiplyBy), f1.mValueBottom(), 0);
}

Fraction Fraction_static_divideByInteger(pc::Frame& f, NN<Fraction::Class> self, Fraction f1p, double divideBy) {
  NN<Fraction> f1 = f.deref(f1p);
  return make(f, fix(f, improper(f1)), fix(f, f1.mValueBottom() * divideBy), 0);
}

Fraction Fraction_static_divideIntegerByFraction(pc::Frame& f, NN<Fraction::Class> self, double intNum,
                                                 Fraction f1p) {
  NN<Fraction> f1 = f.deref(f1p);
  return make(f, fix(f, f1.mValueBottom() * intNum), fix(f, improper(f1)), 0);
}

}  // namespace game::impl
