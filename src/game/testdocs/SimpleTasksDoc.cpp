// The kindergarten, simple-arithmetic, rounding and fraction-to-decimal
// generators and their displays on the stub game screen, as a level plays
// them, traced for the test to check the rules' invariants.
//
// The generators' private state (the no-repeat list) is read through their
// body headers.
#include "bodies/SimpleTasksDoc.bodies.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <set>
#include <utility>

#include "bodies/SimleMathTaskManager.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "game/games/generic/FractionsToNumbersManager.h"
#include "game/games/generic/FractionsToNumbersRenderer.h"
#include "game/games/generic/NumNumManager.h"
#include "game/games/generic/NumNumRenderer.h"
#include "game/games/generic/SimleMathTaskManager.h"
#include "game/games/kindergarten/KindergartenManager.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/SimpleDisplaysDoc.h"
#include "gamedocs/tq/gamedocs/SimpleDrawsDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "vm/builtins/core/number_natives.h"

namespace gamedocs::impl {

namespace simpletasks {
namespace {

using game::AppSettings;
using game::GameEngine;
using game::Operand;
using game::games_generic::FractionsToNumbersManager;
using game::games_generic::NumNumManager;
using game::games_generic::SimleMathTaskManager;
using game::games_kindergarten::KindergartenManager;
using game::utils::Fraction;
using game::views::GameView;
using tq_gamedocs::StandInMain;

constexpr int32_t kTasks = 10000;

// A stand-in game with its progress model at `range`.
NN<StandInMain> standIn(pc::Frame& f, int32_t range) {
  NN<StandInMain> a = f.construct<StandInMain>();
  a.set_GAME_WIDTH(1280.0);
  a.set_GAME_HEIGHT(800.0);
  NN<GameEngine> engine = f.construct<GameEngine>(game::Main(a));
  a.set_mGameEngine(engine);
  // `range` is an option index, not a limit. `simpleDraws` pairs 0 to 5 with limits 10 to 1000 and
  // passes 6 as an option that has none.
  engine.setGameTaskRange(range);
  return a;
}

// A fresh generator installed on a fresh stand-in's screen, as the loader
// leaves it.
template <class G>
NN<G> installed(pc::Frame& f, int32_t range) {
  // A new game for every generator means no progress or range carries over from the run before. It
  // also means that a view fetched earlier belongs to an older game.
  NN<StandInMain> a = standIn(f, range);
  NN<G> g = f.construct<G>();
  NN<GameView> view = f.deref(a.mGameView());
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(g)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
  return g;
}

// The recognizer's reply for digits (at most six) with the separator after
// `before` of them (-1: none).
NN<builtin::Array> replyDigits(pc::Frame& f, const int32_t* digits, int32_t n, int32_t before = -1,
                               int32_t minus = 0) {
  NN<builtin::Array> a = f.construct<builtin::Array>();
  // Slot 0 holds 0, slots 1 to 6 the digits, slot 7 the minus flag and slot 8 the separator
  // position. So 12.5 becomes 0, 1, 2, 5, -1, -1, -1, 0, 2.
  f.setIndex(a, 0, pc::Value::of(0));
  for (int32_t i = 0; i < 6; ++i) f.setIndex(a, uint32_t(i + 1), pc::Value::of(i < n ? digits[i] : int32_t(-1)));
  f.setIndex(a, 7, pc::Value::of(minus));
  f.setIndex(a, 8, pc::Value::of(before));
  return a;
}
// A whole number 0 to 999999.
NN<builtin::Array> replyWhole(pc::Frame& f, int64_t v) {
  int32_t d[6], n = 0;
  char text[24];
  const int len = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
  // `v` must not be negative, since a minus sign would be stored as the digit -3. Beyond six
  // digits the lowest ones are dropped.
  for (int i = 0; i < len && n < 6; ++i) d[n++] = text[i] - '0';
  return replyDigits(f, d, n);
}
// A decimal given in thousandths, written with its digits (no trailing 0).
NN<builtin::Array> replyThousandths(pc::Frame& f, int64_t thousandths) {
  int64_t whole = thousandths / 1000, frac = thousandths % 1000;
  if (frac == 0) return replyWhole(f, whole);
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(whole));
  // The whole part may have at most three digits, because up to three decimals follow it in the
  // six places.
  int32_t d[6], n = 0;
  for (const char* c = text; *c; ++c) d[n++] = *c - '0';
  const int32_t before = n;
  int32_t places[3] = {int32_t(frac / 100), int32_t(frac / 10 % 10), int32_t(frac % 10)};
  // `frac` is not 0 here, so at least one place is nonzero and the search for the last one stops
  // in range. For 7050 the places are 0, 5, 0, `last` becomes 1, and the reply is 7, 0, 5 with the
  // separator after 1 digit.
  int32_t last = 2;
  while (places[last] == 0) --last;
  for (int32_t i = 0; i <= last; ++i) d[n++] = places[i];
  return replyDigits(f, d, n, before);
}

// Rounds rather than truncates: 1.005 * 1000 comes out just below 1005 in binary, and a cast would
// give 1004.
int64_t thousandthsOf(double x) { return std::llround(x * 1000); }
// The decimal rounding of x (given in thousandths) to `scale` parts, halves
// upward, in thousandths.
int64_t decimalRounding(int64_t thousandths, int64_t scale) {
  // One rounding step in thousandths: 1000, 100 or 10 for scales 1, 10 and 100. At scale 10, 12345
  // gives 12395 / 100 * 100 = 12300, while 12350 gives 12400. The division truncates toward 0, so
  // halves go upward for non-negative input.
  const int64_t unit = 1000 / scale;
  return (thousandths + unit / 2) / unit * unit;
}

void kindergartenDraws(pc::Frame& f) {
  for (int32_t mode = 7; mode <= 10; ++mode) {
    NN<KindergartenManager> g = installed<KindergartenManager>(f, 0);
    g.step2Start(mode, 3);
    // Keyed by the operands without the task type. Limit 5 allows 1 + 2 + 3 + 4 = 10 pairs and
    // limit 10 allows 45, for sums and differences alike, so the count can't pass that while
    // `broken` is 0.
    std::set<std::pair<int32_t, int32_t>> distinct;
    int32_t broken = 0, types = 0, wrongVerdicts = 0;
    // Modes 7 and 9 stay within 5, modes 8 and 10 within 10. The first two add and the last two
    // subtract.
    const double limit = mode == 7 || mode == 9 ? 5 : 10;
    const bool plus = mode <= 8;
    for (int32_t i = 0; i < kTasks; ++i) {
      g.step3GenerateTask();
      const double a = g.mNumOperand1(), b = g.mNumOperand2(), c = g.mNumResult();
      distinct.insert({int32_t(a), int32_t(b)});
      const bool holds = plus ? a + b == c && a >= 1 && b >= 1 && c <= limit && c >= 2
                              : a - b == c && b >= 1 && c >= 1 && a <= limit;
      if (!holds) ++broken;
      // A bit set of the task types met: types 0, 1 and 2 together give 7.
      types |= 1 << g.mTaskType();
      // Type 0 asks for the result, type 1 for the right operand, and the remaining type for the
      // left one.
      const double asked = g.mTaskType() == 0 ? c : g.mTaskType() == 1 ? b : a;
      const double other = g.mTaskType() == 0 ? a : c;
      // Every 50th task, 200 per mode, is answered twice: the asked number must be accepted and
      // another number of the same task refused. In 4 - 2 = 2 with the right operand asked both
      // are 2, so the refusal is not tried.
      if (i % 50 == 0 && (!g.step4ProcessAnswer(replyWhole(f, int64_t(asked))) ||
                          (other != asked && g.step4ProcessAnswer(replyWhole(f, int64_t(other))))))
        ++wrongVerdicts;
    }
    imports::trace(f, "kindergarten"_s, mode, int32_t(distinct.size()), broken, types, wrongVerdicts);
  }
  // The left operand asked is checked against the left operand.
  NN<KindergartenManager> g = installed<KindergartenManager>(f, 0);
  g.step2Start(8, 2);
  g.step3GenerateTask();
  // In mode 8 the right operand is at least 1, so the result differs from the left operand and is
  // really submitted. The last field is then false when the result is refused.
  imports::trace(f, "kindergarten left"_s, g.mTaskType(), g.step4ProcessAnswer(replyWhole(f, int64_t(g.mNumOperand1()))),
                 g.mNumOperand1() == g.mNumResult() || g.step4ProcessAnswer(replyWhole(f, int64_t(g.mNumResult()))));
}

void simpleDraws(pc::Frame& f) {
  static constexpr int32_t kLimits[] = {10, 20, 50, 100, 200, 1000};
  for (int32_t range = 0; range <= 5; ++range)
    for (int32_t mode = 0; mode <= 6; ++mode) {
      // Modes 4 to 6 run at range 0 alone, which leaves 7 + 5 * 4 = 27 generators.
      if (range > 0 && mode > 3) continue;
      NN<SimleMathTaskManager> g = installed<SimleMathTaskManager>(f, range);
      g.step2Start(mode, 3);
      const int32_t v = kLimits[range];
      // The operation is part of the key, so 4 - 2 and 4 / 2 count as two tasks.
      std::set<std::pair<int32_t, std::pair<int32_t, int32_t>>> distinct;
      int32_t broken = 0, ops = 0, types = 0;
      for (int32_t i = 0; i < kTasks; ++i) {
        g.step3GenerateTask();
        const int32_t l = g.mMathOperand1(), r = g.mMathOperand2(), s = g.mMathResult();
        distinct.insert({g.mTaskMode(), {l, r}});
        // Stays false for an operation outside 0 to 3, so such a task counts as broken.
        bool holds = false;
        // Judged by the operation the generator reports, not by the `mode` asked for, because one
        // mode may draw several operations; `ops` records which ones came.
        switch (g.mTaskMode()) {
          case 0: holds = l >= 1 && r >= 1 && l + r == s && s <= v; break;
          case 1: holds = l <= v && r >= 1 && r < l && l - r == s; break;
          case 2: holds = l >= 2 && r >= 2 && l * r == s && s <= v; break;
          // Checked from the quotient back, so the division leaves no remainder: with limit 10, 10
          // / 2 = 5 holds, and 5 is also the largest quotient, since the divisor is at least 2.
          case 3: holds = r >= 2 && s >= 1 && s <= v / 2 && l == s * r && l <= v; break;
          default: break;
        }
        if (!holds) ++broken;
        ops |= 1 << g.mTaskMode();
        types |= 1 << g.mTaskType();
      }
      // Below range 2 the draws meet every task there is; above, a count
      // of a sample would only restate the seed.
      imports::trace(f, "simple"_s, range, mode, range <= 1 ? int32_t(distinct.size()) : -1, broken, ops, types);
    }
  // The answer is the digits alone: 1, 2 for 12 whatever the minus flag
  // and separator say; a gap in the digits is skipped.
  NN<SimleMathTaskManager> g = installed<SimleMathTaskManager>(f, 0);
  g.step2Start(0, 0);
  // Result and type are set by hand, so the verdicts below don't depend on a draw.
  g.set_mMathResult(12);
  g.set_mTaskType(0);
  const int32_t twelve[] = {1, 2}, gap[] = {1, -1, 2}, other[] = {2, 1};
  imports::trace(f, "simple answer"_s, g.step4ProcessAnswer(replyDigits(f, twelve, 2)),
                 g.step4ProcessAnswer(replyDigits(f, twelve, 2, 1, 1)), g.step4ProcessAnswer(replyDigits(f, gap, 3)),
                 g.step4ProcessAnswer(replyDigits(f, other, 2)));
  // Digits and result stay as they were, so a different verdict can come from the type alone.
  g.set_mTaskType(3);
  imports::trace(f, "simple answer type 3"_s, g.step4ProcessAnswer(replyDigits(f, twelve, 2)));
  // A range option with no limits starts no level: no task is made.
  NN<SimleMathTaskManager> none = installed<SimleMathTaskManager>(f, 6);
  none.step2Start(0, 0);
  // Kept as a plain `builtin::Array` so that a null list can be tested through `p`.
  builtin::Array list = game::impl::mDontRepeat(none);
  imports::trace(f, "simple range 6"_s, list.p == nullptr, none.mMathOperand1(), none.mMathOperand2());
}

void roundingDraws(pc::Frame& f) {
  for (int32_t mode : {148, 149, 203}) {
    NN<NumNumManager> g = installed<NumNumManager>(f, 0);
    g.step2Start(mode, 0);
    // Mode 148 rounds to wholes, 149 to tenths and 203 to hundredths.
    const int64_t scale = mode == 148 ? 1 : mode == 149 ? 10 : 100;
    int32_t wrong = 0, verdicts = 0, zeroLast = 0, wide = 0;
    double largest = 0;
    for (int32_t i = 0; i < kTasks; ++i) {
      g.step3GenerateTask();
      const int64_t x = thousandthsOf(g.mNumOperand1());
      // Counts operands that are not the exact double of a number with three decimals. 0.1 + 0.2
      // would count, as it differs from 300 / 1000.
      if (double(x) / 1000 != g.mNumOperand1()) ++wide;
      const int64_t expected = decimalRounding(x, scale);
      // The result has to be the right number and also its exact double, so leftover binary noise
      // counts as wrong too.
      if (thousandthsOf(g.mNumResult()) != expected || double(expected) / 1000 != g.mNumResult()) ++wrong;
      // Sends the rounding worked out here, not the generator's own result, so an error shared by
      // generator and checker still shows.
      if (!g.step4ProcessAnswer(replyThousandths(f, expected))) ++verdicts;
      // The last decimal drawn: thousandths in mode 203, hundredths or
      // thousandths in mode 149 (never both 0).
      if ((mode == 203 && x % 10 == 0) || (mode == 149 && x % 100 == 0)) ++zeroLast;
      if (g.mNumOperand1() > largest) largest = g.mNumOperand1();
    }
    imports::trace(f, "rounding"_s, mode, wrong, verdicts, zeroLast, wide, largest < 100);
  }
  // Every number the modes can draw, rounded as the generator rounds
  // (scaled, six decimals, halves upward) and as the binary product would
  // be: wrong roundings of each against the decimal digits.
  struct Count {
    int32_t draws = 0, decimal = 0, binary = 0;
  };
  auto check = [&](Count& c, double x, int64_t scale) {
    const int64_t expected = decimalRounding(thousandthsOf(x), scale);
    const double s = double(scale);
    // The six-decimal text removes the binary error before rounding. 0.285 * 100 falls just below
    // 28.5: here it becomes 28.500000 and rounds to 0.29, while the plain product below gives
    // 0.28.
    const double mended = tq::exactRound(f.toNumber(f.call(f.number(x * s), "toFixed"_n, int32_t(6)))) / s;
    const double binary = tq::exactRound(x * s) / s;
    ++c.draws;
    if (thousandthsOf(mended) != expected) ++c.decimal;
    if (thousandthsOf(binary) != expected) ++c.binary;
  };
  // Moves a last digit of 0 up to 1, so 50 and 51 both give 51. The `draws` totals therefore
  // include repeats.
  auto adjusted = [](int32_t k) { return k % 10 == 0 ? k + 1 : k; };
  Count c148, c149, c203;
  // For each whole part this makes 9 + 99 + 999 checks in mode 148 and 99 + 999 in mode 149, so
  // 110700 and 109800 in all.
  for (int32_t w = 0; w <= 99; ++w) {
    for (int32_t k = 1; k <= 9; ++k) check(c148, w + k / 10.0, 1);
    for (int32_t k = 1; k <= 99; ++k) check(c148, w + k / 100.0, 1);
    for (int32_t k = 1; k <= 999; ++k) check(c148, w + k / 1000.0, 1);
    for (int32_t k = 1; k <= 99; ++k) check(c149, w + adjusted(k) / 100.0, 10);
    for (int32_t k = 1; k <= 999; ++k) check(c149, w + adjusted(k) / 1000.0, 10);
  }
  // Mode 203 is checked without a whole part, which makes 999 checks.
  for (int32_t k = 1; k <= 999; ++k) check(c203, adjusted(k) / 1000.0, 100);
  for (auto [mode, c] : {std::pair{148, c148}, std::pair{149, c149}, std::pair{203, c203}})
    imports::trace(f, "every draw"_s, mode, c.draws, c.decimal, c.binary);
}

void decimalDraws(pc::Frame& f) {
  for (int32_t mode : {146, 124, 147, 159, 195}) {
    NN<FractionsToNumbersManager> g = installed<FractionsToNumbersManager>(f, 0);
    g.step2Start(mode, 0);
    int32_t broken = 0, unreduced = 0, wholeZero = 0, verdicts = 0;
    double largestWhole = 0;
    for (int32_t i = 0; i < kTasks; ++i) {
      g.step3GenerateTask();
      NN<Fraction> v = f.deref(g.mLOperandFraction());
      const double t = v.mValueTop(), b = v.mValueBottom(), w = v.mValueLeft();
      // The value in hundredths: 2 3/4 gives 275.
      const int64_t value = std::llround((w + t / b) * 100);
      // The fraction must be proper and its denominator must divide 100, so the decimal ends
      // within two places: 4 passes, 8 would not, as 3/8 is 0.375.
      if (double(value) / 100 != g.mNumResult() || !(t >= 1 && t < b) || (100 % int64_t(b)) != 0) ++broken;
      // A fraction such as 2/4 is allowed and not counted as broken; the trace tells just whether
      // one came up.
      if (std::gcd(int64_t(t), int64_t(b)) > 1) ++unreduced;
      if (w == 0) ++wholeZero;
      if (w > largestWhole) largestWhole = w;
      // `value` is in hundredths, so times 10 makes the thousandths the helper expects: 275
      // becomes 2750 and is written 2, 7, 5.
      if (i % 50 == 0 && !g.step4ProcessAnswer(replyThousandths(f, value * 10))) ++verdicts;
    }
    imports::trace(f, "decimal"_s, mode, broken, largestWhole, unreduced > 0, wholeZero > kTasks / 10, verdicts);
  }
}

// "<x> <y> <width> <height> <visible>" of a display object.
void traceObject(pc::Frame& f, pc::StrLit what, pc::Value o) {
  // Properties are read by name, so one helper serves display objects of any class.
  imports::trace(f, what, f.get(o, "x"_n), f.get(o, "y"_n), f.get(o, "width"_n), f.get(o, "height"_n),
                 f.get(o, "visible"_n));
}

}  // namespace
}  // namespace simpletasks

using namespace simpletasks;

void SimpleDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::SimpleDrawsDoc>& f, NN<tq_gamedocs::SimpleDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  kindergartenDraws(f);
  simpleDraws(f);
  roundingDraws(f);
  decimalDraws(f);
  imports::trace(f, "done"_s);
}

void SimpleDisplaysDoc_ctor(pc::FrameOf<tq_gamedocs::SimpleDisplaysDoc>& f, NN<tq_gamedocs::SimpleDisplaysDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The rounding display: the given number centred at y 200, the answer
  // row 20 below it, the answer centred once shown, then cleared.
  NN<NumNumManager> n = installed<NumNumManager>(f, 0);
  // `installed` returns the generator alone, so the view is reached through the current
  // application in `AppSettings`.
  NN<GameView> view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
  imports::trace(f, "rounding children"_s, view.numChildren());
  auto child = [&](int32_t i) { return f.call(view, "getChildAt"_n, i); };
  // Both handles are taken once, before the loop. A renderer that replaced these objects would be
  // traced through its old ones.
  pc::Value given = child(2), answer = child(1);
  traceObject(f, "rounding hidden"_s, given);
  for (double x : {12.25, 0.125, 7.0}) {
    // The operand is set directly and no task is drawn, so the positions depend on these three
    // numbers and not on chance.
    n.set_mNumOperand1(x);
    NN<game::games_generic::NumNumRenderer> r = f.deref(n.mNativeTaskRenderer());
    r.step2HideTask();
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    traceObject(f, "rounding given"_s, given);
    traceObject(f, "rounding answer"_s, answer);
    const int32_t digits[] = {1, 2, 3, 4};
    // The digits with the separator after two of them read 12.34, whatever number was given, since
    // this part looks at layout and not at verdicts.
    r.step8SetAnswerValue(replyDigits(f, digits, 4, 2), false, true);
    traceObject(f, "rounding answer drawn"_s, answer);
    r.step9SetFinalPositionAndShowAnswer();
    traceObject(f, "rounding answer placed"_s, answer);
    r.step10HideIncorrectAnswer();
    imports::trace(f, "rounding answer cleared"_s, f.get(answer, "numChildren"_n), f.get(answer, "visible"_n));
  }

  // The fraction-to-decimal display over 3/4, 2 3/4, 12/5, and 3/4 at a
  // reduced scale of 0.5.
  NN<FractionsToNumbersManager> d = installed<FractionsToNumbersManager>(f, 0);
  // Fetched again because the second `installed` call made another game with its own view.
  view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
  imports::trace(f, "decimal children"_s, view.numChildren());
  // Inserted at index 1 one after the other: the first made ends up at 6.
  pc::Value left = child(6), top = child(5), bar = child(4), bottom = child(3), equals = child(2), result = child(1);
  NN<game::games_generic::FractionsToNumbersRenderer> r = f.deref(d.mNativeTaskRenderer());
  struct Case {
    double t, b, w, scale;
    pc::StrLit name;
  };
  for (const Case& c : {Case{3, 4, 0, 1, "3/4"_s}, Case{3, 4, 2, 1, "2 3/4"_s}, Case{12, 5, 0, 1, "12/5"_s},
                        Case{3, 4, 0, 0.5, "3/4 at 0.5"_s}}) {
    // Set before the display is prepared, so the whole case is laid out at its own scale.
    f.classOf<AppSettings>().set_REDUCED_RENDERING_SCALE(c.scale);
    // The arguments are top, bottom and whole part, so 3, 4, 2 is 2 3/4.
    f.deref(d.mLOperandFraction()).setFration(c.t, c.b, c.w);
    r.step2HideTask();
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    imports::trace(f, "decimal case"_s, c.name);
    traceObject(f, "left"_s, left);
    traceObject(f, "top"_s, top);
    traceObject(f, "bar"_s, bar);
    traceObject(f, "bottom"_s, bottom);
    traceObject(f, "equals"_s, equals);
    traceObject(f, "result"_s, result);
    const int32_t digits[] = {0, 7, 5};
    // Reads 0.75 in every case, even for 12/5: the answer is drawn here, not judged.
    r.step8SetAnswerValue(replyDigits(f, digits, 3, 1), true, false);
    r.step9SetFinalPositionAndShowAnswer();
    traceObject(f, "answer"_s, result);
    r.step10HideIncorrectAnswer();
    // Shows the task again after the answer was cleared, so the trace tells whether anything of
    // the old answer comes back.
    r.step5ShowTask();
    imports::trace(f, "after reset"_s, f.get(result, "numChildren"_n), f.get(result, "visible"_n));
  }
  // The setting belongs to the class and the last case left it at 0.5, so it is put back for
  // whatever runs next.
  f.classOf<AppSettings>().set_REDUCED_RENDERING_SCALE(1.0);
  // The decimal checked by value: 2.75 for 2 3/4 right, 2.7 wrong.
  f.deref(d.mLOperandFraction()).setFration(3, 4, 2);
  // No task was drawn, so the result has to be set along with the fraction for the answer to be
  // checked against it.
  d.set_mNumResult(2.75);
  const int32_t right[] = {2, 7, 5}, wrong[] = {2, 7};
  const bool rightVerdict = d.step4ProcessAnswer(replyDigits(f, right, 3, 1));
  // Read before the second answer is processed, which may recolour the same object. Verdicts are
  // kept in locals because C++ fixes no order for evaluating call arguments.
  const pc::Value rightColour = f.get(result, "mCurrentColor"_n);
  const bool wrongVerdict = d.step4ProcessAnswer(replyDigits(f, wrong, 2, 1));
  imports::trace(f, "decimal answer"_s, rightVerdict, rightColour, wrongVerdict, f.get(result, "mCurrentColor"_n));
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
