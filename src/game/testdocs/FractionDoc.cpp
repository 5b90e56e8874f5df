// The fraction document: Fraction's operations through the game library as
// the generators call them, traced for the test to compare with the exact
// rationals of a committed fixture.
#include "bodies/FractionDoc.bodies.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "game/utils/Fraction.h"
#include "gamedocs/tq/gamedocs/FractionBenchDoc.h"
#include "gamedocs/tq/gamedocs/FractionBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/FractionDoc.h"

namespace gamedocs::impl {

namespace fractiondoc {
namespace {

using game::utils::Fraction;

// The whole part comes last: frac(f, 1, 4, 2) is 2 1/4, and frac(f, 7) is 7/1.
NN<Fraction> frac(pc::Frame& f, double top, double bottom = 1, double left = 0) {
  return f.construct<Fraction>(top, bottom, left);
}

// Traces the stored parts as they are, numerator, denominator, whole part, so an unreduced 3/6
// stays distinct from 1/2.
void traceFrac(pc::Frame& f, pc::StrLit what, Fraction result) {
  NN<Fraction> v = f.deref(result);
  imports::trace(f, what, v.mValueTop(), v.mValueBottom(), v.mValueLeft());
}

// The fractions drawn at the smallest limits: whole part 0 to 2, denominator
// 2 to 6, numerator 1 to d - 1, in that order (the fixture's order).
struct Drawn {
  // The whole part is listed first here but is the last argument of frac, so callers pass t, d, w.
  double w, t, d;
};
// Writes 45 entries: denominators 2 to 6 give 1 + 2 + 3 + 4 + 5 = 15 numerators for each of three
// whole parts. Nothing checks the bound, so the caller's array must hold them; wider limits need
// more than the 64 used below. Equal values such as 1/2 and 2/4 are separate entries.
int32_t drawnFractions(Drawn* out) {
  int32_t n = 0;
  for (int32_t w = 0; w <= 2; ++w)
    for (int32_t d = 2; d <= 6; ++d)
      for (int32_t t = 1; t < d; ++t) out[n++] = {double(w), double(t), double(d)};
  return n;
}

}  // namespace
}  // namespace fractiondoc

using namespace fractiondoc;

void FractionDoc_ctor(pc::FrameOf<tq_gamedocs::FractionDoc>& f, NN<tq_gamedocs::FractionDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto cls = f.classOf<Fraction>();

  // Construction and the setters.
  traceFrac(f, "new"_s, f.construct<Fraction>());
  // A zero denominator goes through the constructor here and through the setter next, to show what
  // each of them stores for it.
  traceFrac(f, "new 3 0"_s, frac(f, 3, 0));
  NN<Fraction> v = frac(f, 1, 2);
  v.setFration(5, 0, 2);
  traceFrac(f, "set 5 0 2"_s, v);
  struct Pair {
    double t, b;
    pc::StrLit name;
  };
  // One fraction is reused for the whole table, so a part left over from the case before would
  // show: 0/7 follows 12/4, whose whole part is 3. By arithmetic 17/5 splits into 3 and 2/5.
  for (const Pair& p : {Pair{12, 4, "calc 12 4"_s}, Pair{0, 7, "calc 0 7"_s}, Pair{17, 5, "calc 17 5"_s},
                        Pair{5, 5, "calc 5 5"_s}, Pair{3, 5, "calc 3 5"_s}, Pair{9, 0, "calc 9 0"_s}}) {
    v.setFrationCalcLeft(p.t, p.b);
    traceFrac(f, p.name, v);
  }

  // Lowest terms.
  struct Reduce {
    double t, b, l;
    pc::StrLit name;
  };
  // The cases cover a common factor (6/8), none (7/13 and the primes 997 and 991), a whole value,
  // a zero numerator, a whole part beside the fraction, a minus sign on either side, a numerator
  // that is no integer, and a large common factor (1000).
  for (const Reduce& r : {Reduce{6, 8, 0, "reduce 6 8"_s}, Reduce{7, 13, 0, "reduce 7 13"_s},
                          Reduce{12, 4, 0, "reduce 12 4"_s}, Reduce{0, 5, 0, "reduce 0 5"_s},
                          Reduce{1, 5, 0, "reduce 1 5"_s}, Reduce{6, 8, 2, "reduce 2 6 8"_s},
                          Reduce{-6, 8, 0, "reduce -6 8"_s}, Reduce{6, -8, 0, "reduce 6 -8"_s},
                          Reduce{6.5, 8, 0, "reduce 6.5 8"_s}, Reduce{997, 991, 0, "reduce 997 991"_s},
                          Reduce{999000, 1000, 0, "reduce 999000 1000"_s}}) {
    v = frac(f, r.t, r.b, r.l);
    v.reduceFractionAsInteger();
    traceFrac(f, r.name, v);
  }
  v = frac(f, 6, 8);
  v.set_mValueBottom(0.0);  // only a direct store can leave a zero there
  v.reduceFractionAsInteger();
  traceFrac(f, "reduce 6 0"_s, v);

  // calcLeft replaces the whole part; multiplyAsInteger multiplies all three.
  v = frac(f, 7, 2);
  v.calcLeft();
  traceFrac(f, "calcLeft 7 2"_s, v);
  // 7/2 holds 3 wholes, so replacing the whole part gives 3 1/2; adding to the 2 already there
  // would give 5 1/2.
  v = frac(f, 7, 2, 2);
  v.calcLeft();
  traceFrac(f, "calcLeft 2 7 2"_s, v);
  // With all three parts multiplied, 2/5 times 3 becomes 6/15, the same value, but 1 2/5 times 2
  // becomes 2 4/10. This is not the product that multiplyByInteger is asked for further down.
  v = frac(f, 2, 5);
  v.multiplyAsInteger(3);
  traceFrac(f, "times 3 2 5"_s, v);
  v = frac(f, 2, 5, 1);
  v.multiplyAsInteger(2);
  traceFrac(f, "times 2 1 2 5"_s, v);

  // The static operations' worked cases.
  traceFrac(f, "add 1/4 2/4 kept"_s, cls.add(frac(f, 1, 4), frac(f, 2, 4), true));
  traceFrac(f, "add 1/4 2/4"_s, cls.add(frac(f, 1, 4), frac(f, 2, 4), false));
  // The sum 3/6 can be reduced to 1/2, whereas 3/4 above cannot, so this pair shows what the last
  // argument changes.
  traceFrac(f, "add 1/6 2/6 kept"_s, cls.add(frac(f, 1, 6), frac(f, 2, 6), true));
  traceFrac(f, "add 1/6 2/6"_s, cls.add(frac(f, 1, 6), frac(f, 2, 6), false));
  traceFrac(f, "add 3/5 4/5 kept"_s, cls.add(frac(f, 3, 5), frac(f, 4, 5), true));
  // The fractional parts add up to exactly one, making the sum the whole number 4.
  traceFrac(f, "add 2 1/3 1 2/3 kept"_s, cls.add(frac(f, 1, 3, 2), frac(f, 2, 3, 1), true));
  traceFrac(f, "add 1/2 1/3 kept"_s, cls.add(frac(f, 1, 2), frac(f, 1, 3), true));
  traceFrac(f, "add 2/3 3/4"_s, cls.add(frac(f, 2, 3), frac(f, 3, 4), false));
  traceFrac(f, "add 1/2 1/2"_s, cls.add(frac(f, 1, 2), frac(f, 1, 2), false));
  // Needs a borrow from the whole part, as 1/4 is less than 3/4; the result is 1 1/2. The next
  // case goes below zero, to -1/2.
  traceFrac(f, "subtract 2 1/4 3/4 kept"_s, cls.subtract(frac(f, 1, 4, 2), frac(f, 3, 4), true));
  traceFrac(f, "subtract 1/4 3/4"_s, cls.subtract(frac(f, 1, 4), frac(f, 3, 4), false));
  traceFrac(f, "multiply 2/3 3/4"_s, cls.multiply(frac(f, 2, 3), frac(f, 3, 4)));
  traceFrac(f, "multiply 1 1/2 2/3"_s, cls.multiply(frac(f, 1, 2, 1), frac(f, 2, 3)));
  traceFrac(f, "divide 2/3 4/9"_s, cls.divide(frac(f, 2, 3), frac(f, 4, 9)));
  traceFrac(f, "divide 1/2 1/4"_s, cls.divide(frac(f, 1, 2), frac(f, 1, 4)));
  // The divisor is zero in value though its denominator is not; inverting it would put the 0 below
  // the line.
  traceFrac(f, "divide 2/3 0/5"_s, cls.divide(frac(f, 2, 3), frac(f, 0, 5)));
  traceFrac(f, "times 2/7 3"_s, cls.multiplyByInteger(frac(f, 2, 7), 3));
  traceFrac(f, "times 1 1/2 3"_s, cls.multiplyByInteger(frac(f, 1, 2, 1), 3));
  traceFrac(f, "over 2/3 4"_s, cls.divideByInteger(frac(f, 2, 3), 4));
  traceFrac(f, "3 over 2/5"_s, cls.divideIntegerByFraction(3, frac(f, 2, 5)));
  // The results are dropped on purpose: the trace after these calls shows whether the operands
  // still read 1, 4 and 2, 4.
  NN<Fraction> a = frac(f, 1, 4), b = frac(f, 2, 4);
  cls.add(a, b, true);
  cls.multiply(a, b);
  imports::trace(f, "arguments kept"_s, a.mValueTop(), a.mValueBottom(), b.mValueTop(), b.mValueBottom());
  // Fraction{} is a null reference, not a zero fraction. The line is traced from the handler, so
  // it is absent if no error is raised.
  f.tryCatch([&] { cls.add(Fraction{}, a, false); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null operand"_s, e.errorID()); }));
  f.tryCatch([&] { cls.divideIntegerByFraction(3, Fraction{}); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null operand"_s, e.errorID()); }));

  // Comparisons: by value, and part by part.
  const double nan = std::nan("");
  // 6/8 equals 3/4 by value but not part by part, and -3/-4 is again the same value. The zero
  // denominators and NaN probe inputs for which a plain division or equality test gives no useful
  // answer.
  NN<Fraction> q = frac(f, 3, 4);
  imports::trace(f, "compare 3/4"_s, q.compare(6, 8, 0), q.compare(3, 4, 1), q.compare(3, 0, 0), q.compare(0, 0, 0),
                 q.compare(nan, 4, 0), q.compare(-3, -4, 0), q.compareExact(6, 8, 0), q.compareExact(3, 4, 0),
                 q.compareExact(3, 4, nan));
  // The same values in different forms: 1 1/4 against 5/4, and 4 stored as 4 0/4 or as 8/2. For
  // 3/2, both 6/4 and 1 1/2 match in value, while 1 3/2 is 2.5 and does not.
  NN<Fraction> half = frac(f, 1, 2), five = frac(f, 1, 4, 1), four = frac(f, 0, 4, 4), eight = frac(f, 8, 2);
  imports::trace(f, "compare forms"_s, half.compare(2, 4, 0), half.compare(1, 2, 0), five.compare(5, 4, 0),
                 five.compare(1, 4, 1), four.compare(0, 1, 4), eight.compare(0, 1, 4), eight.compare(4, 1, 0),
                 frac(f, 3, 2).compare(6, 4, 0), frac(f, 3, 2).compare(1, 2, 1), frac(f, 3, 2).compare(3, 2, 1));

  // Every pair of the smallest limits' fractions, each operation once.
  Drawn drawn[64];
  const int32_t count = drawnFractions(drawn);
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < count; ++j) {
      NN<Fraction> x = frac(f, drawn[i].t, drawn[i].d, drawn[i].w), y = frac(f, drawn[j].t, drawn[j].d, drawn[j].w);
      // The six operations share x and y, so one that altered its operands would spoil those after
      // it. Results are traced in this order, three parts each after i and j, and a reader of the
      // "pair" lines depends on that order.
      NN<Fraction> r[6] = {f.deref(cls.add(x, y, false)), f.deref(cls.add(x, y, true)),
                           f.deref(cls.subtract(x, y, false)), f.deref(cls.subtract(x, y, true)),
                           f.deref(cls.multiply(x, y)), f.deref(cls.divide(x, y))};
      imports::trace(f, "pair"_s, i, j, r[0].mValueTop(), r[0].mValueBottom(), r[0].mValueLeft(), r[1].mValueTop(),
                     r[1].mValueBottom(), r[1].mValueLeft(), r[2].mValueTop(), r[2].mValueBottom(), r[2].mValueLeft(),
                     r[3].mValueTop(), r[3].mValueBottom(), r[3].mValueLeft(), r[4].mValueTop(), r[4].mValueBottom(),
                     r[4].mValueLeft(), r[5].mValueTop(), r[5].mValueBottom(), r[5].mValueLeft());
    }
  for (int32_t i = 0; i < count; ++i)
    for (int32_t n = 2; n <= 9; ++n) {
      NN<Fraction> x = frac(f, drawn[i].t, drawn[i].d, drawn[i].w);
      NN<Fraction> r[3] = {f.deref(cls.multiplyByInteger(x, n)), f.deref(cls.divideByInteger(x, n)),
                           f.deref(cls.divideIntegerByFraction(n, x))};
      imports::trace(f, "int"_s, i, n, r[0].mValueTop(), r[0].mValueBottom(), r[0].mValueLeft(), r[1].mValueTop(),
                     r[1].mValueBottom(), r[1].mValueLeft(), r[2].mValueTop(), r[2].mValueBottom(), r[2].mValueLeft());
    }

  // The whole values the operations make at every limit of the generators
  // (numerators, denominators and products up to 10^6, differences down to
  // -10^4) read back from toFixed(12) as themselves: the unformatted path
  // for whole values agrees with the formatted one.
  int32_t mismatches = 0, checked = 0;
  for (int32_t w = -10000; w <= 1000000; ++w, ++checked) {
    const double back = f.toNumber(f.call(f.number(double(w)), "toFixed"_n, int32_t(12)));
    // The sign bit is compared as well because -0 equals 0 under !=. The range includes zero, so
    // 1010001 values are checked.
    if (back != double(w) || std::signbit(back) != std::signbit(double(w))) ++mismatches;
  }
  imports::trace(f, "whole values read back"_s, checked, mismatches);
  imports::trace(f, "done"_s);
}

namespace fractiondoc {
namespace {

// The smallest limits' fractions sorted by value (ties in drawing order),
// as the peer sorts them.
int32_t benchFractions(Drawn* out) {
  const int32_t n = drawnFractions(out);
  // Compares w + t/d by cross-multiplying, which avoids rounded quotients and is valid because the
  // denominators are positive. For 1/2 and 2/4 both sides are 4, a tie, and the stable sort keeps
  // their drawing order.
  std::stable_sort(out, out + n, [](const Drawn& a, const Drawn& b) {
    return (a.w * a.d + a.t) * b.d < (b.w * b.d + b.t) * a.d;
  });
  return n;
}

// Sorts and builds the operands once, then runs the given number of operations and folds each
// result into a checksum. With 0 operations it does just the setup and returns 0.
int64_t runFractionBench(pc::Frame& f, int32_t operations) {
  Drawn drawn[64];
  const int32_t n = benchFractions(drawn);
  NN<builtin::Array> list = f.construct<builtin::Array>();
  for (int32_t i = 0; i < n; ++i) f.setIndex(list, uint32_t(i), frac(f, drawn[i].t, drawn[i].d, drawn[i].w));
  auto cls = f.classOf<Fraction>();
  int64_t checksum = 0;
  for (int32_t i = 0; i < operations; ++i) {
    // With n at 45, step 0 pairs entries 0 and 3, and step 1 pairs 1 and 10. The 64-bit product
    // keeps a large i from overflowing. As 5 divides 45, the choice of operation and operands
    // repeats every 45 steps.
    const int32_t a = i % n, b = int32_t((int64_t(i) * 7 + 3) % n);
    Fraction x = f.coerce<Fraction>(list.at(uint32_t(a))), y = f.coerce<Fraction>(list.at(uint32_t(b)));
    Fraction r;
    switch (i % 5) {
      case 0: r = cls.add(x, y, false); break;
      case 1: r = cls.add(x, y, true); break;
      // The list is sorted by value, so the larger index is never the smaller fraction, and
      // ordering by index keeps the difference from going negative. At step 2, a is 2 and b is 17,
      // so x is taken from y.
      case 2: r = a >= b ? cls.subtract(x, y, false) : cls.subtract(y, x, false); break;
      case 3: r = cls.multiply(x, y); break;
      default: r = cls.divide(x, y); break;
    }
    NN<Fraction> v = f.deref(r);
    v.reduceFractionAsInteger();
    // The value n/d in lowest terms: a whole result keeps its 0 over the
    // denominator (1 0/4), which the peer's form does not.
    int64_t d = int64_t(v.mValueBottom()), top = int64_t(v.mValueTop()) + int64_t(v.mValueLeft()) * d;
    // For 1 0/4 the line above gives 4 over 4, and dividing by 4 leaves 1 over 1. A zero numerator
    // has d itself as the divisor, which leaves 0 over 1.
    const int64_t g = std::gcd(top, d);
    if (g > 1) top /= g, d /= g;
    // Unequal weights tell a fraction from its inverse: 2/3 adds 14 + 9 = 23, while 3/2 adds 21 +
    // 6 = 27.
    checksum += 7 * top + 3 * (top == 0 ? 1 : d);
  }
  return checksum;
}

}  // namespace
}  // namespace fractiondoc

void FractionBenchDoc_ctor(pc::FrameOf<tq_gamedocs::FractionBenchDoc>& f, NN<tq_gamedocs::FractionBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const int32_t operations = 1000000;
  // The terms are at most a few thousand each, so the sum of a million stays far below 2^53 and
  // converts to double exactly.
  imports::trace(f, "bench"_s, operations, double(runFractionBench(f, operations)));
}

void FractionBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::FractionBenchSetupDoc>& f,
                                NN<tq_gamedocs::FractionBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Runs the same sorting and list building with no operations, so its cost can be set against the
  // full bench; the checksum is 0.
  imports::trace(f, "bench"_s, 0, double(runFractionBench(f, 0)));
}

}  // namespace gamedocs::impl
