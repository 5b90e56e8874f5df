// The three-fractions documents: the generator's draws against each rule,
// and the display with the game screen's fraction input as the child uses
// it, over tracing boards and sounds.
//
// The game screen's private widgets are installed through its body
// header: the game screen's own construction of them is not built yet.
#include "bodies/FractionTasksDoc.bodies.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/utils/Timer.h"
#include "bodies/GameView.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/ThreeFractionsRenderer.bodies.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/GameManagerLoader.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "bodies/FractionsWholeNumbersRenderer.bodies.h"
#include "bodies/NumbersToFractionsRenderer.bodies.h"
#include "bodies/ThirdGradeSimpleFractionsRenderer.bodies.h"
#include "game/games/generic/FractionsWholeNumbersManager.h"
#include "game/games/generic/FractionsWholeNumbersRenderer.h"
#include "game/games/generic/NumbersToFractionsManager.h"
#include "game/games/generic/NumbersToFractionsRenderer.h"
#include "game/games/generic/ThreeFractionsManager.h"
#include "game/games/thirdGrade/ThirdGradeFractionsManager.h"
#include "game/games/thirdGrade/ThirdGradeFractionsRenderer.h"
#include "game/games/thirdGrade/ThirdGradeSimpleFractionsManager.h"
#include "game/games/thirdGrade/ThirdGradeSimpleFractionsRenderer.h"
#include "game/games/generic/ThreeFractionsRenderer.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/Fraction.h"
#include "game/views/GameView.h"
#include "game/games/generic/FractionsToNumbersManager.h"
#include "game/games/generic/FractionsToNumbersRenderer.h"
#include "gamedocs/tq/gamedocs/FractionCaptureDoc.h"
#include "gamedocs/tq/gamedocs/CompletingReplyBenchDoc.h"
#include "gamedocs/tq/gamedocs/CompletingReplyBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/FractionTasksBenchDoc.h"
#include "gamedocs/tq/gamedocs/FractionTasksBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/ResultFractionsDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/ThreeFractionsBenchDoc.h"
#include "gamedocs/tq/gamedocs/ThreeFractionsBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/ThreeFractionsDrawsDoc.h"
#include "gamedocs/tq/gamedocs/ThreeFractionsEntryDoc.h"
#include "gamedocs/tq/gamedocs/TracingFractionBoard.h"
#include "gamedocs/tq/gamedocs/TracingSoundManager.h"
#include "vm/builtins/core/core_classes.h"

namespace gamedocs::impl {

namespace fractiontasks {
namespace {

using game::AppSettings;
using game::GameEngine;
using game::Operand;
using game::games_generic::ThreeFractionsManager;
using game::games_generic::ThreeFractionsRenderer;
using game::utils::Fraction;
using game::views::GameView;
using tq_gamedocs::StandInMain;
using tq_gamedocs::TracingFractionBoard;

// An exact rational, the denominator positive, in lowest terms.
struct Q {
  int64_t n, d;
};
// Brings the sign up to the numerator and divides out the common factor, so equal values end up
// with equal fields: q(6, -4) becomes -6 over 4, then -3 over 2. A zero denominator is let through
// rather than rejected: q(5, 0) gives 1 over 0.
Q q(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  // std::gcd(0, 0) is 0, and that is the one case where dividing by g would fault, so 0 over 0 is
  // returned as it is. For a zero numerator over d the gcd is d itself, so zero comes out as 0
  // over 1.
  const int64_t g = std::gcd(n < 0 ? -n : n, d);
  return g ? Q{n / g, d / g} : Q{n, d};
}
// Folds the whole part into the numerator: 2 3/4 gives 3 + 2 * 4 = 11 over 4. How the fraction was
// split or reduced is lost here, so checks on its form must look at the Fraction's own parts.
Q fracValueOf(NN<Fraction> v) {
  const int64_t b = int64_t(v.mValueBottom());
  return q(int64_t(v.mValueTop()) + int64_t(v.mValueLeft()) * b, b);
}
// Field by field comparison is enough only because q() has put both sides in lowest terms with the
// sign on top.
bool fracSame(Q a, Q b) { return a.n == b.n && a.d == b.d; }
// Cross-multiplies in integers, so there is no rounding. The direction holds only while both
// denominators are positive, which q() sees to.
bool fracLess(Q a, Q b) { return a.n * b.d < b.n * a.d; }

NN<StandInMain> fracStandIn(pc::Frame& f, int32_t range) {
  NN<StandInMain> a = f.construct<StandInMain>();
  a.set_GAME_WIDTH(1280.0);
  a.set_GAME_HEIGHT(800.0);
  NN<GameEngine> engine = f.construct<GameEngine>(game::Main(a));
  a.set_mGameEngine(engine);
  engine.setGameTaskRange(range);
  return a;
}

// The game screen's fraction input widgets, made here as the game screen
// will make them: three pencil buttons, three tracing boards, the check
// and wipe buttons, the board reset, notepad and back buttons, the clock,
// a progress bar and the next-task timer; and a tracing sound manager.
void fractionScreen(pc::Frame& f, NN<StandInMain> a) {
  NN<GameView> view = f.deref(a.mGameView());
  auto button = [&] { return f.construct<api::glint_display::SimpleButton>(); };
  view.set_mBtnFracInputLeft(button());
  view.set_mBtnFracInputTop(button());
  view.set_mBtnFracInputBottom(button());
  for (NN<api::glint_display::SimpleButton> b :
       {f.deref(view.mBtnFracInputLeft()), f.deref(view.mBtnFracInputTop()), f.deref(view.mBtnFracInputBottom())})
    b.set_visible(false);
  auto board = [&](pc::StrLit name) {
    // The name identifies the board in the trace lines. It also works as a switch: a board whose
    // name is null traces nothing, which the long loops of the entry document rely on.
    NN<TracingFractionBoard> b = f.construct<TracingFractionBoard>(game::Main(a), game::views::GameView(view));
    b.set_mName(f.str(name));
    b.set_visible(false);
    return b;
  };
  game::impl::set_mFracBoardTop(view, board("top"_s));
  game::impl::set_mFracBoardBottom(view, board("bottom"_s));
  game::impl::set_mFracBoardLeft(view, board("left"_s));
  NN<api::glint_display::SimpleButton> close = button(), notepad = button(), back = button();
  close.set_visible(false);
  game::impl::set_mBtnCloseFracBoard(view, close);
  game::impl::set_mBtnShowNotepad(view, notepad);
  game::impl::set_mBtnBack(view, back);
  NN<api::glint_display::Sprite> wipe = f.construct<api::glint_display::Sprite>(),
                                 reset = f.construct<api::glint_display::Sprite>();
  wipe.set_visible(false);
  reset.set_visible(false);
  game::impl::set_mBtnResetFracBoard(view, wipe);
  game::impl::set_mBtnResetBoard(view, reset);
  NN<game::utils::BitmapSprite> clock =
      f.construct<game::utils::BitmapSprite>(f.construct<api::glint_display::Bitmap>());
  clock.set_visible(false);
  game::impl::set_mBtnClock(view, clock);
  game::impl::set_mCorrectAnswersToUnlockTimeWarp(view, 3);
  view.set_mProgressBar(f.construct<game::ProgressBar>(1280.0, 800.0));
  game::impl::set_mShowNextTaskTimer(view, f.construct<api::glint_utils::Timer>(2000.0, int32_t(1)));
  // Replaces the sound manager with one that writes trace lines, so the order of sounds against
  // board events can be read from the output.
  a.set_mSoundManager(f.construct<tq_gamedocs::TracingSoundManager>());
}

// Installs the manager together with the renderer it made itself. The two must stay a pair: the
// view's handlers reach the task through these two fields, while the documents go from the manager
// to its own renderer.
NN<ThreeFractionsManager> installedThreeFractions(pc::Frame& f, NN<StandInMain> a) {
  NN<ThreeFractionsManager> g = f.construct<ThreeFractionsManager>();
  NN<GameView> view = f.deref(a.mGameView());
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(g)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
  return g;
}

bool inLowestTerms(NN<Fraction> v) {
  const int64_t t = int64_t(v.mValueTop()), b = int64_t(v.mValueBottom());
  // Numerators 0 and 1 pass over whatever denominator, so 0/6 counts as lowest terms here; 4/6
  // fails because the gcd is 2. A negative numerator always fails. The whole part is not looked
  // at.
  return t >= 0 && (t < 2 || std::gcd(t, b) == 1);
}

bool fracOneOf(int32_t m, std::initializer_list<int32_t> ms) {
  for (int32_t x : ms)
    if (x == m) return true;
  return false;
}

}  // namespace
}  // namespace fractiontasks

using namespace fractiontasks;

void TracingFractionBoard_enablePainting(pc::FrameOf<tq_gamedocs::TracingFractionBoard>& f,
                                         NN<tq_gamedocs::TracingFractionBoard> self) {
  if (self.mName()) imports::trace(f, "board"_s, self.mName(), "painting on"_s);
}
void TracingFractionBoard_disablePainting(pc::FrameOf<tq_gamedocs::TracingFractionBoard>& f,
                                          NN<tq_gamedocs::TracingFractionBoard> self) {
  if (self.mName()) imports::trace(f, "board"_s, self.mName(), "painting off"_s);
}
void TracingFractionBoard_resetBoard(pc::FrameOf<tq_gamedocs::TracingFractionBoard>& f,
                                     NN<tq_gamedocs::TracingFractionBoard> self) {
  if (self.mName()) imports::trace(f, "board"_s, self.mName(), "reset"_s);
}
void TracingSoundManager_playClick(pc::FrameOf<tq_gamedocs::TracingSoundManager>& f,
                                   NN<tq_gamedocs::TracingSoundManager> self) {
  // The quiet flag silences the click only; the time warp sound below is traced whatever the flag
  // says.
  if (!self.mQuiet()) imports::trace(f, "sound click"_s);
}
void TracingSoundManager_playTimeWarpEnabled(pc::FrameOf<tq_gamedocs::TracingSoundManager>& f,
                                             NN<tq_gamedocs::TracingSoundManager> self) {
  imports::trace(f, "sound time warp enabled"_s);
}

// Runs 28 modes over 4 ranges with 10,000 draws each, and traces one line for each pair instead of
// one for each draw. A draw is recomputed with exact rationals from its two operands, then its
// form is held against the rule lists the mode belongs to; a draw that fails one or more of them
// adds one to the count.
void ThreeFractionsDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeFractionsDrawsDoc>& f,
                                 NN<tq_gamedocs::ThreeFractionsDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  static constexpr int32_t kModes[] = {132, 160, 134, 162, 187, 133, 161, 135, 163, 189, 136, 164, 138, 139,
                                       167, 188, 137, 165, 140, 168, 190, 170, 172, 173, 191, 176, 177, 193};
  // The lists overlap on purpose: a mode takes the rules of each list that names it. Mode 163, for
  // example, is in like, minus and zeroRetry. A new mode has to be entered in kModes to be drawn
  // at all, and in each list whose rule it must keep.
  const std::initializer_list<int32_t> like = {132, 160, 134, 162, 187, 133, 161, 135, 163, 189};
  const std::initializer_list<int32_t> unlike = {136, 164, 139, 167, 188, 137, 165, 140, 168, 190, 138};
  const std::initializer_list<int32_t> minus = {133, 161, 135, 163, 189, 137, 165, 140, 168, 190};
  const std::initializer_list<int32_t> zeroRetry = {160, 134, 162, 187, 135, 163, 189, 136, 164, 139,
                                                    167, 188, 137, 165, 140, 168, 190};
  const std::initializer_list<int32_t> wholeRetry = {172, 173, 191, 176, 177, 193};
  for (int32_t mode : kModes)
    for (int32_t range = 0; range <= 3; ++range) {
      // A new game, screen and generator for each mode and range, so nothing carries over from the
      // previous pair except the random sequence.
      NN<StandInMain> a = fracStandIn(f, range);
      fractionScreen(f, a);
      NN<ThreeFractionsManager> g = installedThreeFractions(f, a);
      NN<ThreeFractionsRenderer> display = f.deref(g.mNativeTaskRenderer());
      g.step2Start(mode, 3);
      int32_t broken = 0, leftInput = 0, types = 0;
      // The loop draws before it reads, so only tasks made by step3GenerateTask are judged, not
      // whatever step2Start left behind.
      for (int32_t i = 0; i < 10000; ++i) {
        g.step3GenerateTask();
        NN<Fraction> L = f.deref(g.mLOperandFraction()), R = f.deref(g.mROperandFraction()),
                     S = f.deref(g.mResultFraction());
        const Q l = fracValueOf(L), r = fracValueOf(R), s = fracValueOf(S);
        const int32_t type = g.mTaskType();
        // One bit for each task type seen. When the result (0), the right operand (1) and the left
        // operand (2) have all been asked, the mask is 1 + 2 + 4 = 7.
        types |= 1 << type;
        // Two bits for each type: the even one for a display without the whole-part input, the odd
        // one for a display with it. Type 2 with the input sets bit 5, value 32; a type that shows
        // both forms sets both of its bits.
        leftInput |= 1 << (type * 2 + (display.mWithLeftInput() ? 1 : 0));
        // The value is recomputed from the operands alone. For a difference, 1/2 - 1/3 gives (1 *
        // 3 - 1 * 2) over 6 = 1/6. Modes that are in neither the product, the quotient nor the
        // minus list are taken as sums.
        Q expected{0, 1};
        if (fracOneOf(mode, {170, 172, 173, 191})) expected = q(l.n * r.n, l.d * r.d);
        else if (fracOneOf(mode, {176, 177, 193})) expected = q(l.n * r.d, l.d * r.n);
        else if (fracOneOf(mode, minus)) expected = q(l.n * r.d - r.n * l.d, l.d * r.d);
        else expected = q(l.n * r.d + r.n * l.d, l.d * r.d);
        // This compares values only, so 2/4 and 1/2 count as the same here. Whether the result was
        // reduced or split is left to the rules that follow.
        bool ok = fracSame(s, expected);
        // With like denominators the result keeps the operands' denominator: 1/4 + 1/4 has to come
        // as 2/4, and a reduced 1/2 would count as broken.
        if (fracOneOf(mode, like))
          ok = ok && L.mValueBottom() == R.mValueBottom() && S.mValueBottom() == L.mValueBottom();
        // With unlike denominators the result is a reduced mixed number: 1/2 + 2/3 = 7/6 must come
        // as whole part 1 and 1/6, since 7 over 6 fails the top-below-bottom test.
        if (fracOneOf(mode, unlike))
          ok = ok && L.mValueBottom() != R.mValueBottom() && inLowestTerms(S) && S.mValueTop() < S.mValueBottom();
        // This product is left unreduced, over the product of both denominators: 2/3 * 3/4 must
        // come over 12.
        if (mode == 170) ok = ok && S.mValueBottom() == L.mValueBottom() * R.mValueBottom();
        // A result with denominator 1 is a whole number. It is accepted only when the result
        // itself is asked; when an operand is asked, the result is part of the given task and must
        // be a real fraction.
        if (fracOneOf(mode, wholeRetry)) ok = ok && inLowestTerms(S) && (type == 0 || S.mValueBottom() != 1);
        if (fracOneOf(mode, {191, 176, 193})) ok = ok && S.mValueTop() < S.mValueBottom();
        // The right operand must be strictly smaller, so a difference is never zero or negative.
        if (fracOneOf(mode, minus)) ok = ok && fracLess(r, l);
        // A zero numerator in the result is allowed only when the result is what the child has to
        // find.
        if (fracOneOf(mode, zeroRetry)) ok = ok && (type == 0 || S.mValueTop() != 0);
        // Likewise the right operand may have a zero numerator only when it is the part asked.
        if (fracOneOf(mode, {135, 163, 189})) ok = ok && (type == 1 || R.mValueTop() != 0);
        if (mode == 132 && range < 3) ok = ok && fracLess(s, Q{1, 1});
        // Without a whole part, a left operand of 1/b would leave 0/b as the only smaller right
        // operand on the same denominator. So the numerator starts at 2, and a proper fraction
        // with numerator 2 needs a denominator of at least 3.
        if (fracOneOf(mode, {135, 163}) && L.mValueLeft() == 0) ok = ok && L.mValueBottom() >= 3 && L.mValueTop() >= 2;
        if (!ok) ++broken;
      }
      // The third number is the count of draws that broke a rule, so a generator that keeps them
      // all shows 0. The two masks after it show which task types and input forms really came up.
      imports::trace(f, "draws"_s, mode, range, broken, leftInput, types);
    }
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {
namespace fractiontasks {
namespace {

// The recognizer's reply: digits (at most six), the separator after
// `before` of them (-1: none), the minus flag.
NN<builtin::Array> fracReply(pc::Frame& f, std::initializer_list<int32_t> digits, int32_t before = -1,
                             int32_t minus = 0) {
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.setIndex(a, 0, pc::Value::of(0));
  uint32_t i = 1;
  for (int32_t d : digits) f.setIndex(a, i++, pc::Value::of(d));
  for (; i <= 6; ++i) f.setIndex(a, i, pc::Value::of(-1));
  f.setIndex(a, 7, pc::Value::of(minus));
  f.setIndex(a, 8, pc::Value::of(before));
  return a;
}
// Nothing recognised: the question mark's code in element 1.
NN<builtin::Array> fracUnread(pc::Frame& f) { return fracReply(f, {10}); }

// The game screen's click handlers are its own (private): the listeners
// that reach them are attached by the game screen's interactivity, not
// built yet, so the document runs the handlers' bodies as a click would.
// A frame of another class has the same layout; only the class it is
// typed with differs.
pc::FrameOf<GameView>& viewFrame(pc::Frame& f) { return static_cast<pc::FrameOf<GameView>&>(f); }
void clickTop(pc::Frame& f, NN<GameView> v) {
  game::impl::GameView_onFractionInputTopClick(viewFrame(f), v, api::glint_events::MouseEvent{});
}
void clickBottom(pc::Frame& f, NN<GameView> v) {
  game::impl::GameView_onFractionInputBottomClick(viewFrame(f), v, api::glint_events::MouseEvent{});
}
void clickLeft(pc::Frame& f, NN<GameView> v) {
  game::impl::GameView_onFractionInputLeftClick(viewFrame(f), v, api::glint_events::MouseEvent{});
}
void clickWipe(pc::Frame& f, NN<GameView> v) {
  game::impl::GameView_onResetFractionInputClick(viewFrame(f), v, api::glint_events::MouseEvent{});
}

struct FracScreen {
  NN<StandInMain> a;
  NN<GameView> view;
  NN<ThreeFractionsManager> g;
  NN<ThreeFractionsRenderer> r;
};

// A trainer level's screen with the generator installed and the task
// (left) op (right) = (result) asked by `type`, laid out and shown.
FracScreen fracTask(pc::Frame& f, Q left, Q right, Q result, int32_t type, int32_t sign = 11) {
  NN<StandInMain> a = fracStandIn(f, 0);
  fractionScreen(f, a);
  NN<ThreeFractionsManager> g = installedThreeFractions(f, a);
  NN<ThreeFractionsRenderer> r = f.deref(g.mNativeTaskRenderer());
  FracScreen s{a, f.deref(a.mGameView()), g, r};
  // The operands are changed in place and given as one improper fraction; the setter works out the
  // whole part. The result below is a new Fraction with whole part 0, so 6/2 stays 6 over 2 and is
  // neither split nor reduced.
  auto set = [&](game::utils::Fraction v, Q x) { f.deref(v).setFrationCalcLeft(double(x.n), double(x.d)); };
  set(g.mLOperandFraction(), left);
  set(g.mROperandFraction(), right);
  g.set_mResultFraction(f.construct<Fraction>(double(result.n), double(result.d), 0.0));
  // The type, the fractions and the sign have to be in place before the renderer's steps, because
  // step 4 lays out the task as it is configured at that moment.
  g.set_mTaskType(type);
  r.step3SetOperatorSign(sign);
  r.step2HideTask();
  r.step4PrepareConfiguredTaskForDisplay();
  r.step5ShowTask();
  return s;
}

// The four display parts of the fraction the child has to fill in, whichever of the three
// positions it stands in.
struct Missing {
  NN<Operand> left, top;
  NN<api::glint_display::Bitmap> bar;
  NN<Operand> bottom;
};
Missing missingOf(pc::Frame& f, const FracScreen& s) {
  using namespace game::impl;
  // Type 1 asks the right operand, type 2 the left one, and other values fall to the result. So an
  // out-of-range type such as 3 also yields the result's parts here, and a caller must not read
  // that as the part being asked.
  switch (s.g.mTaskType()) {
    case 1: return {f.deref(mRFracLeftOperand(s.r)), f.deref(mRFracTopOperand(s.r)), f.deref(mRFracSeparator(s.r)),
                    f.deref(mRFracBottomOperand(s.r))};
    case 2: return {f.deref(mLFracLeftOperand(s.r)), f.deref(mLFracTopOperand(s.r)), f.deref(mLFracSeparator(s.r)),
                    f.deref(mLFracBottomOperand(s.r))};
    default: return {f.deref(mResFracLeftOperand(s.r)), f.deref(mResFracTopOperand(s.r)),
                     f.deref(mResFracSeparator(s.r)), f.deref(mResFracBottomOperand(s.r))};
  }
}

// "<what> bar <x> <width> <visible> | left <x> <visible> <colour> | top ...
// | bottom ... | buttons <left x> <top x> <bottom x> <visible flags>",
// x relative to the bar's start where noted by the test.
void traceMissing(pc::Frame& f, pc::StrLit what, const FracScreen& s) {
  // The parts are looked up again on each call, so one trace label can be used for tasks that ask
  // different positions. The colours are what tells a wrong answer from a normal or an accepted
  // one in the output.
  Missing m = missingOf(f, s);
  NN<api::glint_display::SimpleButton> bl = f.deref(s.view.mBtnFracInputLeft()),
                                       bt = f.deref(s.view.mBtnFracInputTop()),
                                       bb = f.deref(s.view.mBtnFracInputBottom());
  imports::trace(f, what, "bar"_s, m.bar.x(), m.bar.width(), m.bar.visible(), "left"_s, m.left.x(), m.left.visible(),
                 m.left.mCurrentColor(), "top"_s, m.top.x(), m.top.visible(), m.top.mCurrentColor(), "bottom"_s,
                 m.bottom.x(), m.bottom.visible(), m.bottom.mCurrentColor(), "buttons"_s, bl.x(), bt.x(), bb.x(),
                 bl.visible(), bt.visible(), bb.visible());
}

void traceState(pc::Frame& f, pc::StrLit what, const FracScreen& s) {
  NN<ThreeFractionsManager> g = s.g;
  // The flags are written top, bottom, left, unlike traceMissing, which goes left, top, bottom.
  // The progress and the timer show whether an accepted answer was rewarded, and rewarded once.
  imports::trace(f, what, "entered"_s, g.mCurrentAnswerTopEntered(), g.mCurrentAnswerBottomEntered(),
                 g.mCurrentAnswerLeftEntered(), "unread"_s, g.mCurrentAnswerTopRecognitionError(),
                 g.mCurrentAnswerBottomRecognitionError(), g.mCurrentAnswerLeftRecognitionError(), "completed"_s,
                 g.mCurrentTaskCompleted(), "accepted"_s, game::impl::mCurrentTaskCorrectlyAndwered(s.view),
                 "board"_s, s.view.mCurrentFracBoard(), "progress"_s,
                 game::impl::mProgress(f.deref(s.view.mProgressBar())), "timer"_s,
                 f.deref(game::impl::mShowNextTaskTimer(s.view)).running());
}

// The child opens a part's board, the recognizer reads a reply on it.
void writePart(pc::Frame& f, const FracScreen& s, uint32_t board, NN<builtin::Array> reply) {
  if (board == 1) clickTop(f, s.view);
  else if (board == 2) clickBottom(f, s.view);
  else clickLeft(f, s.view);
  // The game screen shows the wipe button once the board's ink is read.
  f.deref(game::impl::mBtnResetFracBoard(s.view)).set_visible(true);
  s.r.step8SetAnswerValue(reply, false, false);
}
// Goes through the view's own close handler, so the open board is shut and the parts are judged in
// the same way as for the child's check button.
void check(const FracScreen& s) { s.view.onCloseFractionInputClick(api::glint_events::MouseEvent{}); }

}  // namespace
}  // namespace fractiontasks

// Plays the child's side of a task from click to reward and traces what is shown and stored after
// each step. Most blocks build their own screen, so they can be read and changed on their own. The
// settings are class-wide and outlive the screens, so the order of the switches matters and they
// are set back at the end.
void ThreeFractionsEntryDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeFractionsEntryDoc>& f,
                                 NN<tq_gamedocs::ThreeFractionsEntryDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto settings = f.classOf<AppSettings>();
  // Layout: the row at 250 in the Vora Ziza mode, 310 otherwise; the input
  // buttons 14 px off the missing bar.
  for (bool shot : {true, false}) {
    // Set before the screen is built, because the row's height is decided by this setting when the
    // task is laid out.
    settings.set_USE_MATH_SHOT(shot);
    FracScreen s = fracTask(f, {1, 2}, {3, 4}, {5, 4}, 0);
    Missing m = missingOf(f, s);
    NN<api::glint_display::SimpleButton> bt = f.deref(s.view.mBtnFracInputTop()),
                                         bb = f.deref(s.view.mBtnFracInputBottom()),
                                         bl = f.deref(s.view.mBtnFracInputLeft());
    // Both gaps run from edge to edge: the top button's lower edge to the bar, and the bar's lower
    // edge to the bottom button. The left distance runs from the button's left edge, so it
    // includes the button's width.
    imports::trace(f, "row"_s, game::impl::TASK_POSITION_TOP(s.r), "bar y"_s, m.bar.y(), "gaps"_s,
                   m.bar.y() - (bt.y() + bt.height()), bb.y() - (m.bar.y() + m.bar.height()), "left button y"_s,
                   bl.y(), "left button to bar"_s, m.bar.x() - bl.x());
    traceMissing(f, "laid out"_s, s);
  }
  settings.set_USE_MATH_SHOT(false);
  settings.set_USE_MATH_TRAINER(true);

  // 1/2 + 3/4 = ?: the numerator, then the denominator of 5/4.
  {
    FracScreen s = fracTask(f, {1, 2}, {3, 4}, {5, 4}, 0);
    writePart(f, s, 1, fracReply(f, {5}));
    traceMissing(f, "numerator written"_s, s);
    // Closing the board with only the numerator written is part of the test: half a fraction has
    // to be kept without being taken as a finished answer.
    check(s);
    traceState(f, "numerator checked"_s, s);
    traceMissing(f, "numerator checked"_s, s);
    writePart(f, s, 2, fracReply(f, {4}));
    traceState(f, "denominator written"_s, s);
    traceMissing(f, "accepted"_s, s);
    // The check button in the same frame as the completing reply: nothing
    // more is judged or rewarded.
    check(s);
    // To be compared with the state traced before the second check: the progress must be the same
    // in both.
    traceState(f, "checked again"_s, s);
    // A reply for a closed board, and one for the accepted task.
    s.r.step8SetAnswerValue(fracReply(f, {9}), false, false);
    traceState(f, "closed board reply"_s, s);
    // The next task shows the buttons and the bar the last one hid.
    s.view.setNextTask();
    s.r.step5ShowTask();
    traceMissing(f, "next task"_s, s);
  }

  // 1/4 + 1/4 = ?: 3/4 red, the numerator wiped, 2/4 green.
  {
    // 1/4 + 1/4 is posed with the reduced result 1/2, so 2/4 can be accepted only by comparing
    // values (2 * 2 = 4 * 1), while 3/4 is wrong. The denominator 4 is written once and has to
    // survive the numerator's wipe.
    FracScreen s = fracTask(f, {1, 4}, {1, 4}, {1, 2}, 0);
    writePart(f, s, 1, fracReply(f, {3}));
    check(s);
    writePart(f, s, 2, fracReply(f, {4}));
    check(s);
    traceMissing(f, "wrong"_s, s);
    traceState(f, "wrong"_s, s);
    clickTop(f, s.view);
    clickWipe(f, s.view);
    traceMissing(f, "numerator wiped"_s, s);
    // Sent straight to the renderer, without a click: the wipe leaves the numerator board open,
    // and a second click on the pencil button would be a different path.
    s.r.step8SetAnswerValue(fracReply(f, {2}), false, false);
    traceMissing(f, "unreduced right"_s, s);
    traceState(f, "unreduced right"_s, s);
  }

  // A whole result: the whole part alone completes it and hides the bar;
  // a whole part with only a numerator does not.
  {
    // 3/2 + 3/2 is posed as 6/2, so the whole number 3 has the result's value without a fraction
    // part.
    FracScreen s = fracTask(f, {3, 2}, {3, 2}, {6, 2}, 0);
    writePart(f, s, 3, fracReply(f, {3}));
    traceMissing(f, "whole alone"_s, s);
    traceState(f, "whole alone"_s, s);
    // A fresh screen, because the one above has already been accepted. Here the 1 is left standing
    // as a numerator with no denominator, so the right whole part 3 is not a complete answer.
    FracScreen t = fracTask(f, {3, 2}, {3, 2}, {6, 2}, 0);
    writePart(f, t, 1, fracReply(f, {1}));
    check(t);
    writePart(f, t, 3, fracReply(f, {3}));
    check(t);
    traceState(f, "whole and numerator"_s, t);
    // Unread numerator: the right whole part does not complete it until the
    // numerator board is wiped.
    FracScreen u = fracTask(f, {3, 2}, {3, 2}, {6, 2}, 0);
    writePart(f, u, 1, fracUnread(f));
    check(u);
    writePart(f, u, 3, fracReply(f, {3}));
    traceState(f, "unread numerator"_s, u);
    check(u);
    clickTop(f, u.view);
    clickWipe(f, u.view);
    traceState(f, "numerator wiped"_s, u);
  }

  // No board open: a reply changes nothing; a wipe only returns red parts
  // to normal.
  {
    // 3/5 is written in full and is wrong for 1/2, and the check closes the last board. That
    // leaves red parts with no board open, the state both following calls are aimed at.
    FracScreen s = fracTask(f, {1, 4}, {1, 4}, {1, 2}, 0);
    writePart(f, s, 1, fracReply(f, {3}));
    check(s);
    writePart(f, s, 2, fracReply(f, {5}));
    check(s);
    s.r.step8SetAnswerValue(fracReply(f, {2}), false, false);
    traceState(f, "no board reply"_s, s);
    // The renderer's wipe step is called directly, since no board is open for the wipe button to
    // act on.
    s.r.step10HideIncorrectAnswer();
    traceMissing(f, "no board wipe"_s, s);
  }

  // The left operand asked (? + 1/4 = 3/4) and the right one (1/2 + ? =
  // 3/4): what follows the missing fraction closes up once accepted.
  for (int32_t type : {2, 1}) {
    // The same sum, 1/2 + 1/4 = 3/4, with either operand hidden. The numerator is 1 in both cases,
    // and the denominator is 2 for the left operand and 4 for the right one.
    FracScreen s = type == 2 ? fracTask(f, {1, 2}, {1, 4}, {3, 4}, 2) : fracTask(f, {1, 2}, {1, 4}, {3, 4}, 1);
    auto follow = [&](pc::StrLit what) {
      using namespace game::impl;
      // Left edges of the operator, the right operand's bar, the equals sign and the result's bar.
      // When the right operand is asked, its own bar is among them, so the movement to look at
      // starts after it.
      imports::trace(f, what, f.deref(mOperator(s.r)).x(), f.deref(mRFracSeparator(s.r)).x(),
                     f.deref(mEquals(s.r)).x(), f.deref(mResFracSeparator(s.r)).x());
    };
    follow("follows"_s);
    writePart(f, s, 1, fracReply(f, {1}));
    follow("follows numerator"_s);
    writePart(f, s, 2, type == 2 ? fracReply(f, {2}) : fracReply(f, {4}));
    follow("follows accepted"_s);
    traceState(f, "operand accepted"_s, s);
  }

  // A task type outside 0-2: nothing written or shown, the buttons offered.
  {
    // Counts visible children of the view instead of tracing one fraction, because missingOf would
    // report the result's parts for this type as well.
    FracScreen s = fracTask(f, {1, 2}, {1, 4}, {3, 4}, 3);
    int32_t shown = 0;
    for (int32_t i = 1; i <= 14; ++i)
      if (f.toBoolean(f.get(f.call(s.view, "getChildAt"_n, i), "visible"_n))) ++shown;
    imports::trace(f, "type 3 shown"_s, shown, f.deref(s.view.mBtnFracInputTop()).visible(),
                   f.deref(s.view.mBtnFracInputLeft()).visible());
  }

  // Hostile parts on every board: 0, negative, with a separator, 999999,
  // unread; each judged by value, a zero denominator never right.
  {
    // The minus flag goes into both replies, so the negative case is -1 over -2, which has the
    // value 1/2 that is asked. The separator case is 0.5 over 1, again 1/2, while 999999 over
    // 999999 is 1. The traced flags show how each one is judged.
    struct Hostile {
      std::initializer_list<int32_t> top, bottom;
      int32_t before, minus;
      pc::StrLit name;
    };
    for (const Hostile& h : {Hostile{{0}, {0}, -1, 0, "zero over zero"_s}, Hostile{{1}, {0}, -1, 0, "one over zero"_s},
                             Hostile{{1}, {2}, -1, 1, "negative"_s}, Hostile{{0, 5}, {1}, 1, 0, "separator"_s},
                             Hostile{{9, 9, 9, 9, 9, 9}, {9, 9, 9, 9, 9, 9}, -1, 0, "999999"_s}}) {
      FracScreen s = fracTask(f, {1, 4}, {1, 4}, {1, 2}, 0);
      // The separator position is used only for a numerator of several digits; the denominator is
      // always sent without one.
      writePart(f, s, 1, fracReply(f, h.top, h.top.size() > 1 ? h.before : -1, h.minus));
      check(s);
      writePart(f, s, 2, fracReply(f, h.bottom, -1, h.minus));
      check(s);
      imports::trace(f, "hostile"_s, h.name, s.g.mCurrentAnswerTop(), s.g.mCurrentAnswerBottom(),
                     s.g.mCurrentTaskCompleted(), game::impl::mCurrentTaskCorrectlyAndwered(s.view));
    }
    FracScreen s = fracTask(f, {1, 4}, {1, 4}, {1, 2}, 0);
    // A board opened and closed 1,000 times in one frame, then 100,000
    // entries alternating with wipes on one task (untraced).
    for (game::utils::FractionBoard b : {game::impl::mFracBoardTop(s.view), game::impl::mFracBoardBottom(s.view),
                                         game::impl::mFracBoardLeft(s.view)})
      f.deref(f.coerce<TracingFractionBoard>(pc::Value(b))).set_mName(nullptr);
    // The boards' names are cleared just above and the clicks silenced here. Otherwise the loops
    // below would write thousands of lines.
    f.deref(f.coerce<tq_gamedocs::TracingSoundManager>(pc::Value(s.a.mSoundManager()))).set_mQuiet(true);
    for (int32_t i = 0; i < 1000; ++i) {
      clickLeft(f, s.view);
      check(s);
    }
    // Taken after the thousand openings, so the comparison at the end covers the entries, the
    // wipes and the last check. A picture left behind by a reply would show as a higher count.
    const int32_t children = s.view.numChildren();
    clickTop(f, s.view);
    // Replies cycle through unread for multiples of 3 and otherwise the last digit of i: unread,
    // 1, 2, unread, 4, 5 and so on. Only the numerator board is open, so no denominator is ever
    // written and the task stays unanswered throughout.
    for (int32_t i = 0; i < 100000; ++i) {
      s.r.step8SetAnswerValue(i % 3 == 0 ? fracUnread(f) : fracReply(f, {i % 10}), false, false);
      s.r.step10HideIncorrectAnswer();
    }
    check(s);
    traceState(f, "hostile loops"_s, s);
    imports::trace(f, "children kept"_s, s.view.numChildren() == children);
  }
  // The settings belong to the class, not to this document, so what runs next in the same process
  // would inherit them.
  settings.set_USE_MATH_TRAINER(false);
  settings.set_USE_MATH_SHOT(true);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {
namespace fractiontasks {
namespace {

using game::games_generic::FractionsWholeNumbersManager;
using game::games_generic::FractionsWholeNumbersRenderer;
using game::games_generic::NumbersToFractionsManager;
using game::games_generic::NumbersToFractionsRenderer;
using game::games_thirdGrade::ThirdGradeFractionsManager;
using game::games_thirdGrade::ThirdGradeFractionsRenderer;
using game::games_thirdGrade::ThirdGradeSimpleFractionsManager;
using game::games_thirdGrade::ThirdGradeSimpleFractionsRenderer;

// The same installation as installedThreeFractions for other generators. G must have a
// mNativeTaskRenderer, and both objects must pass the coercion to the task interfaces the view
// holds.
template <class G>
NN<G> installedOn(pc::Frame& f, NN<StandInMain> a) {
  NN<G> g = f.construct<G>();
  NN<GameView> view = f.deref(a.mGameView());
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(g)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
  return g;
}
// Builds a whole screen and starts a level on it, but returns only the manager. A caller that
// needs the screen goes through the mApp of AppSettings, as the lowest-terms layout below does.
template <class G>
NN<G> fracLevel(pc::Frame& f, int32_t range, int32_t mode) {
  NN<StandInMain> a = fracStandIn(f, range);
  fractionScreen(f, a);
  NN<G> g = installedOn<G>(f, a);
  g.step2Start(mode, 0);
  return g;
}

// The answer state set as if the child had written the parts.
template <class G>
void entered(NN<G> g, double top, double bottom, double left) {
  g.set_mCurrentAnswerTopEntered(!std::isnan(top));
  g.set_mCurrentAnswerBottomEntered(!std::isnan(bottom));
  g.set_mCurrentAnswerLeftEntered(!std::isnan(left));
  if (!std::isnan(top)) g.set_mCurrentAnswerTop(top);
  if (!std::isnan(bottom)) g.set_mCurrentAnswerBottom(bottom);
  if (!std::isnan(left)) g.set_mCurrentAnswerLeft(left);
}

}  // namespace
}  // namespace fractiontasks

// Tests four generators in turn: many random draws against the exact value and form, then hand-set
// tasks judged by step4ProcessAnswer, then the layouts, and last the loader's choice of generator.
// The draws are summed up as counts and masks, the hand-set cases as single results.
void ResultFractionsDoc_ctor(pc::FrameOf<tq_gamedocs::ResultFractionsDoc>& f, NN<tq_gamedocs::ResultFractionsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto settings = f.classOf<AppSettings>();
  const double none = std::nan("");
  // Fraction and whole number: the exact value in lowest terms, improper
  // (no whole part); 174 proper without a whole-part input; the order
  // swapped at random, always for 175, never for 174 and 194.
  for (int32_t mode : {141, 169, 171, 192, 174, 175, 194})
    for (int32_t range = 0; range <= 3; ++range) {
      NN<FractionsWholeNumbersManager> g = fracLevel<FractionsWholeNumbersManager>(f, range, mode);
      NN<FractionsWholeNumbersRenderer> d = f.deref(g.mNativeTaskRenderer());
      int32_t broken = 0, swaps = 0, inputs = 0;
      // The largest denominator allowed. Range 3 adds a step only for modes 192 and 194 (6, 10,
      // 20, 50); the others stay at 20 from range 2, and 141 already from range 1.
      const double D = mode == 141 ? (range == 0 ? 10 : 20)
                       : (mode == 192 || mode == 194) ? (range == 0 ? 6 : range == 1 ? 10 : range == 2 ? 20 : 50)
                                                       : (range == 0 ? 6 : range == 1 ? 10 : 20);
      for (int32_t i = 0; i < 10000; ++i) {
        g.step3GenerateTask();
        NN<Fraction> L = f.deref(g.mLOperandFraction()), S = f.deref(g.mResultFraction());
        const Q l = fracValueOf(L), s = fracValueOf(S);
        const int64_t n = int64_t(g.mNumOperand2());
        // Mode 175 divides the whole number by the fraction, 174 and 194 divide the fraction by
        // it, the rest multiply. With 2/5 and 3 that gives 3 * 5 over 2 = 15/2, 2 over 5 * 3 =
        // 2/15, and 6/5.
        const Q expected = mode == 175 ? q(n * l.d, l.n) : (mode == 174 || mode == 194) ? q(l.n, l.d * n) : q(l.n * n, l.d);
        // The whole number starts at 2, as 1 would leave the fraction unchanged in a product or
        // quotient. Its upper limit is the denominators' limit, except for mode 141, where it is
        // one digit.
        bool ok = fracSame(s, expected) && inLowestTerms(S) && S.mValueLeft() == 0 && L.mValueBottom() <= D &&
                  L.mValueTop() >= 1 && L.mValueTop() < L.mValueBottom() && n >= 2 && n <= (mode == 141 ? 9 : D);
        // Only modes 171, 192 and 194 may draw a mixed number as the fraction operand.
        if (mode != 171 && mode != 192 && mode != 194) ok = ok && L.mValueLeft() == 0;
        if (mode == 174) ok = ok && S.mValueTop() < S.mValueBottom();
        if (!ok) ++broken;
        // Bit 1 for the drawn order and bit 2 for the swapped one, so 1 means never swapped, 2
        // always and 3 both seen. The input mask on the next line reads the same way.
        swaps |= g.mSwapOperatorsOrder() ? 2 : 1;
        inputs |= d.mWithLeftInput() ? 2 : 1;
      }
      imports::trace(f, "wholes"_s, mode, range, broken, swaps, inputs);
    }
  // Decimals to fractions: the fraction over 100 or 1000 as drawn (not
  // reduced), the same value as the decimal shown; 89 with two decimals
  // at most.
  for (int32_t mode : {89, 145, 158})
    for (int32_t range = 0; range <= 3; ++range) {
      NN<NumbersToFractionsManager> g = fracLevel<NumbersToFractionsManager>(f, range, mode);
      int32_t broken = 0, unreduced = 0;
      for (int32_t i = 0; i < 10000; ++i) {
        g.step3GenerateTask();
        NN<Fraction> S = f.deref(g.mResultFraction());
        // The denominator the decimal's places call for: two places for mode 89 and for 145 in
        // range 0, three otherwise.
        const double q100 = (mode == 89 || (mode == 145 && range == 0)) ? 100 : 1000;
        // Rounded to the nearest integer because a decimal such as 7.05 has no exact binary form,
        // and a plain cast could cut the product one too low. The 705 is then compared with 7 *
        // 100 + 5.
        const int64_t shown = std::llround(g.mNumOperand() * q100);
        // The numerator runs from 1 to one below the denominator, so a decimal without a
        // fractional part counts as broken.
        const bool ok = S.mValueBottom() == q100 && S.mValueTop() >= 1 && S.mValueTop() < q100 &&
                        shown == int64_t(S.mValueLeft()) * int64_t(q100) + int64_t(S.mValueTop()) &&
                        // 158 keeps the binary sum w + f / 1000, the others its six decimals.
                        (mode == 158 ? std::fabs(double(shown) / q100 - g.mNumOperand()) < 1e-9
                                     : double(shown) / q100 == g.mNumOperand()) &&
                        S.mValueLeft() <= (q100 == 100 ? 9 : 99);
        if (!ok) ++broken;
        // Counts fractions that could still be reduced, such as 5/100. Seeing at least one shows
        // that the generator leaves them as drawn, so only that fact is traced and not the number,
        // which depends on the draws.
        if (std::gcd(int64_t(S.mValueTop()), int64_t(S.mValueBottom())) > 1) ++unreduced;
      }
      imports::trace(f, "decimals"_s, mode, range, broken, unreduced > 0);
    }
  // Third-grade sums and differences with like denominators: the exact
  // value as a mixed number in lowest terms; 83 below 1 under range 3.
  for (int32_t mode : {83, 84})
    for (int32_t range = 0; range <= 3; ++range) {
      NN<ThirdGradeFractionsManager> g = fracLevel<ThirdGradeFractionsManager>(f, range, mode);
      NN<ThirdGradeFractionsRenderer> d = f.deref(g.mNativeTaskRenderer());
      int32_t broken = 0, inputs = 0;
      for (int32_t i = 0; i < 10000; ++i) {
        g.step3GenerateTask();
        NN<Fraction> L = f.deref(g.mLOperandFraction()), R = f.deref(g.mROperandFraction()),
                     S = f.deref(g.mResultFraction());
        const Q l = fracValueOf(L), r = fracValueOf(R), s = fracValueOf(S);
        const Q expected = mode == 83 ? q(l.n * r.d + r.n * l.d, l.d * r.d) : q(l.n * r.d - r.n * l.d, l.d * r.d);
        // The result must be above zero, so a difference of equal fractions is broken, and its
        // fraction part must be proper: 3/4 + 3/4 has to come as 1 2/4 reduced to 1 1/2.
        bool ok = fracSame(s, expected) && L.mValueBottom() == R.mValueBottom() && inLowestTerms(S) &&
                  S.mValueTop() < S.mValueBottom() && fracLess(Q{0, 1}, s);
        if (mode == 83 && range < 3) ok = ok && fracLess(s, Q{1, 1});
        if (!ok) ++broken;
        inputs |= d.mWithLeftInput() ? 2 : 1;
      }
      imports::trace(f, "third grade"_s, mode, range, broken, inputs);
    }
  // Lowest terms: the shown fraction k times the asked one (k at least 2),
  // its denominator within the range's limit; the asked one in lowest terms.
  for (int32_t mode : {85, 186})
    for (int32_t range = 0; range <= 3; ++range) {
      NN<ThirdGradeSimpleFractionsManager> g = fracLevel<ThirdGradeSimpleFractionsManager>(f, range, mode);
      int32_t broken = 0;
      const double M = range == 3 ? 100 : range == 2 ? 50 : range == 1 ? 20 : 10;
      for (int32_t i = 0; i < 10000; ++i) {
        g.step3GenerateTask();
        NN<Fraction> A = f.deref(g.mLeftFraction()), B = f.deref(g.mRightFraction());
        // The factor the asked fraction was expanded by: 9/12 against 3/4 gives 12 / 4 = 3, and
        // the numerators must agree with 3 * 3 = 9. A factor of 1 would leave nothing to reduce,
        // and a fractional one would mean the two do not belong together.
        const double k = A.mValueBottom() / B.mValueBottom();
        const bool ok = k >= 2 && k == std::trunc(k) && A.mValueTop() == k * B.mValueTop() && A.mValueBottom() <= M &&
                        inLowestTerms(B) && B.mValueTop() >= 1 && B.mValueTop() < B.mValueBottom();
        if (!ok) ++broken;
      }
      imports::trace(f, "lowest terms"_s, mode, range, broken);
    }

  // The checks by value of the result fractions, and lowest terms exactly.
  {
    NN<FractionsWholeNumbersManager> g = fracLevel<FractionsWholeNumbersManager>(f, 0, 175);
    // The drawn task is overwritten by hand with 3 divided by 2/5, which is 15/2. The result is
    // recomputed with the Fraction class's own methods, so these lines test its arithmetic as well
    // as the check.
    f.deref(g.mLOperandFraction()).setFration(2, 5, 0);
    g.set_mNumOperand2(3.0);
    g.set_mResultFraction(f.classOf<Fraction>().divideIntegerByFraction(3, g.mLOperandFraction()));
    f.deref(g.mResultFraction()).reduceFractionAsInteger();
    NN<Fraction> S = f.deref(g.mResultFraction());
    // 7 1/2 and 15/2 are two forms of the same value, 14/2 is 7 and so wrong, and 15 without a
    // denominator is incomplete. The array passed to the check is empty because the parts are
    // already in the answer state.
    entered(g, 1, 2, 7);
    const bool mixed = g.step4ProcessAnswer(builtin::Array{});
    entered(g, 15, 2, none);
    const bool improper = g.step4ProcessAnswer(builtin::Array{});
    entered(g, 14, 2, none);
    const bool wrong = g.step4ProcessAnswer(builtin::Array{});
    entered(g, 15, none, none);
    const bool half = g.step4ProcessAnswer(builtin::Array{});
    imports::trace(f, "3 over 2/5"_s, S.mValueTop(), S.mValueBottom(), mixed, improper, wrong, half);
    // 4/6 x 3: L stays as drawn, 12/6 reduced to 2/1, the whole part 2 alone
    // right.
    NN<FractionsWholeNumbersManager> h = fracLevel<FractionsWholeNumbersManager>(f, 0, 169);
    f.deref(h.mLOperandFraction()).setFration(4, 6, 0);
    h.set_mResultFraction(f.classOf<Fraction>().multiplyByInteger(h.mLOperandFraction(), 3));
    f.deref(h.mResultFraction()).reduceFractionAsInteger();
    entered(h, none, none, 2);
    const bool whole = h.step4ProcessAnswer(builtin::Array{});
    entered(h, 2, 1, none);
    const bool overOne = h.step4ProcessAnswer(builtin::Array{});
    imports::trace(f, "4/6 times 3"_s, f.deref(h.mLOperandFraction()).mValueTop(), f.deref(h.mResultFraction()).mValueTop(),
                   f.deref(h.mResultFraction()).mValueBottom(), whole, overOne);
    NN<NumbersToFractionsManager> n = fracLevel<NumbersToFractionsManager>(f, 0, 89);
    // 0.05 is asked as 5/100. The entry 1/20 has the same value in another form, 5/100 is the form
    // drawn, and 1 over 0 has no value at all.
    f.deref(n.mResultFraction()).setFration(5, 100, 0);
    entered(n, 1, 20, none);
    const bool twentieth = n.step4ProcessAnswer(builtin::Array{});
    entered(n, 5, 100, none);
    const bool hundredths = n.step4ProcessAnswer(builtin::Array{});
    entered(n, 1, 0, none);
    const bool zero = n.step4ProcessAnswer(builtin::Array{});
    imports::trace(f, "0.05"_s, twentieth, hundredths, zero);
    // Here the value alone is not enough: 6/8 equals 3/4 but is not in lowest terms, which is what
    // this task asks for.
    NN<ThirdGradeSimpleFractionsManager> t = fracLevel<ThirdGradeSimpleFractionsManager>(f, 1, 85);
    f.deref(t.mLeftFraction()).setFration(9, 12, 0);
    f.deref(t.mRightFraction()).setFration(3, 4, 0);
    NN<ThirdGradeSimpleFractionsRenderer> d = f.deref(t.mNativeTaskRenderer());
    NN<Operand> top = f.deref(game::impl::mRFracTopOperand(d));
    t.set_mCurrentAnswerTopEntered(true);
    t.set_mCurrentAnswerBottomEntered(true);
    t.set_mCurrentAnswerTop(6.0);
    t.set_mCurrentAnswerBottom(8.0);
    const bool unreducedForm = t.step4ProcessAnswer(builtin::Array{});
    // The colour has to be read between the checks, as it is the same display part each time and
    // the next check may recolour it. With the denominator taken away the entry is incomplete, so
    // the second reading shows whether the mark is lifted.
    const int32_t red = top.mCurrentColor();
    t.set_mCurrentAnswerBottomEntered(false);
    const bool alone = t.step4ProcessAnswer(builtin::Array{});
    const int32_t back = top.mCurrentColor();
    t.set_mCurrentAnswerBottomEntered(true);
    t.set_mCurrentAnswerTop(3.0);
    t.set_mCurrentAnswerBottom(4.0);
    const bool lowest = t.step4ProcessAnswer(builtin::Array{});
    imports::trace(f, "9/12"_s, unreducedForm, red, alone, back, lowest, top.mCurrentColor());
  }

  // Layouts: the fraction and whole number in both orders, a decimal with
  // its separator, the lowest-terms task with its buttons off the bar.
  for (bool swapped : {false, true}) {
    NN<FractionsWholeNumbersManager> g = fracLevel<FractionsWholeNumbersManager>(f, 0, 0);
    NN<FractionsWholeNumbersRenderer> d = f.deref(g.mNativeTaskRenderer());
    f.deref(g.mLOperandFraction()).setFration(2, 3, 0);
    g.set_mNumOperand2(4.0);
    // Overrides the order the generator drew, so both layouts are traced whatever the random
    // sequence gives.
    g.set_mSwapOperatorsOrder(swapped);
    d.step3SetOperatorSign(13);
    d.step4PrepareConfiguredTaskForDisplay();
    d.step5ShowTask();
    using namespace game::impl;
    imports::trace(f, "whole number order"_s, swapped, f.deref(mOperand2(d)).x(), f.deref(mOperator(d)).x(),
                   f.deref(mLFracSeparator(d)).x(), f.deref(mEquals(d)).x(), f.deref(mResFracSeparator(d)).x(),
                   f.deref(mLFracLeftOperand(d)).visible());
    // The sign's pictures are tested once, on the second screen.
    if (!swapped) continue;
    // The times sign named again is left as it is; after the notation
    // changes it is drawn in the other picture.
    NN<Operand> sign = f.deref(mOperator(d));
    // Yields the class of the sign's current picture, for comparing with an asset class. The test
    // for a sign left alone compares the child object itself, since a redrawn sign of the same
    // class would pass a class comparison.
    auto picture = [&] { return f.get(pc::Value(sign.getChildAt(0)), "constructor"_n); };
    auto assets = f.classOf<game::AssetFactory>();
    const pc::Value before = pc::Value(sign.getChildAt(0));
    d.step3SetOperatorSign(13);
    const bool kept = f.strictEquals(pc::Value(sign.getChildAt(0)), before);
    const bool us = f.strictEquals(picture(), pc::Value(assets.ImgMultiplyEN()));
    NN<game::Main> app = f.deref(f.classOf<AppSettings>().mApp());
    app.set_mMathLocalization(2);
    d.step3SetOperatorSign(13);
    const bool eu = f.strictEquals(picture(), pc::Value(assets.ImgMultiply()));
    d.step3SetOperatorSign(14);
    const bool divide = f.strictEquals(picture(), pc::Value(assets.ImgDivide()));
    // Put back before the trace, because the screens built later would otherwise draw their signs
    // in the other notation. The child count traced with it shows whether a replaced picture was
    // taken out.
    app.set_mMathLocalization(1);
    imports::trace(f, "sign kept"_s, kept, us, eu, divide, sign.numChildren());
  }
  {
    NN<NumbersToFractionsManager> g = fracLevel<NumbersToFractionsManager>(f, 0, 0);
    NN<NumbersToFractionsRenderer> d = f.deref(g.mNativeTaskRenderer());
    // 7.05 has a zero right after the separator, so a display that dropped it would show up in the
    // width and the number of children.
    g.set_mNumOperand(7.05);
    d.step3SetOperatorSign(11);
    d.step4PrepareConfiguredTaskForDisplay();
    d.step5ShowTask();
    using namespace game::impl;
    NN<Operand> given = f.deref(mLeftOperand(d));
    imports::trace(f, "decimal shown"_s, given.x(), given.width(), given.numChildren(), f.deref(mEquals(d)).x(),
                   f.deref(mResFracSeparator(d)).x(), f.deref(mResFracSeparator(d)).y());
  }
  {
    NN<ThirdGradeSimpleFractionsManager> g = fracLevel<ThirdGradeSimpleFractionsManager>(f, 0, 0);
    NN<ThirdGradeSimpleFractionsRenderer> d = f.deref(g.mNativeTaskRenderer());
    f.deref(g.mLeftFraction()).setFration(12, 16, 0);
    f.deref(g.mRightFraction()).setFration(3, 4, 0);
    // Changed after the level is started and before the layout, so only steps 4 and 5 run with it;
    // it is set back at the end of this block.
    f.classOf<AppSettings>().set_USE_MATH_SHOT(false);
    d.step4PrepareConfiguredTaskForDisplay();
    d.step5ShowTask();
    using namespace game::impl;
    NN<GameView> view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
    NN<api::glint_display::Bitmap> bar = f.deref(mRFracSeparator(d)), given = f.deref(mLFracSeparator(d));
    // The two button distances are measured differently: the upper one runs from the top button's
    // upper edge to the bar and includes the button's height, the lower one is the clear gap below
    // the bar.
    imports::trace(f, "lowest terms layout"_s, given.x(), given.y(), given.width(), f.deref(mEquals(d)).x(),
                   f.deref(mEquals(d)).y(), bar.x(), bar.y(), bar.width(), bar.y() - f.deref(view.mBtnFracInputTop()).y(),
                   f.deref(view.mBtnFracInputBottom()).y() - (bar.y() + bar.height()),
                   f.deref(view.mBtnFracInputLeft()).visible());
    f.classOf<AppSettings>().set_USE_MATH_SHOT(true);
  }
  // The loader installs each of these generators for its game type and
  // mode; a level starts and poses its first task on the screen.
  {
    // The pair handed to activateGameType; the mode is used once more to start the level.
    struct Route {
      int32_t type, mode;
    };
    // One screen serves all the routes, so each load has to replace the generator and display of
    // the one before. Display parts left behind would make the child count grow from line to line.
    NN<StandInMain> a = fracStandIn(f, 0);
    fractionScreen(f, a);
    NN<GameView> view = f.deref(a.mGameView());
    for (const Route& r : {Route{17, 7}, Route{1, 2}, Route{36, 203}, Route{36, 147}, Route{38, 164}, Route{35, 141},
                           Route{27, 89}, Route{27, 83}, Route{27, 85}, Route{41, 186}}) {
      // Has to precede load(), which takes no arguments and so can learn the chosen game only from
      // the settings.
      settings.activateGameType(r.type, r.mode);
      f.classOf<game::GameManagerLoader>().load();
      // Read from the view again after each load: a manager kept from the previous round would be
      // the replaced one.
      NN<game::games::ITaskManager> g = f.deref(view.mTaskManager());
      g.step2Start(r.mode, 0);
      imports::trace(f, "loaded"_s, r.type, r.mode, f.toString(pc::Value(view.mTaskManager())),
                     view.numChildren());
    }
  }
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {

// Puts three finished screens below each other in one picture: a wrong answer, a right one that is
// not reduced, and a fraction turned into a decimal.
void FractionCaptureDoc_ctor(pc::FrameOf<tq_gamedocs::FractionCaptureDoc>& f, NN<tq_gamedocs::FractionCaptureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  auto settings = f.classOf<AppSettings>();
  settings.set_USE_MATH_SHOT(false);
  settings.set_USE_MATH_TRAINER(true);
  // The numerator band starts 69.5 above the row, the denominators end
  // 169.5 below its top: each band shows the 239 rows from 10 on.
  auto place = [&](NN<GameView> view, int32_t band, double top) {
    // Bands are 260 apart and start 10 down. For a row at 310 in band 1 the view moves to 260 + 10
    // - (310 - 69.5) = 29.5, which puts the numerator's upper edge, 240.5 in the view, at 270. The
    // 239 rows leave 21 free before the next band.
    view.set_y(band * 260.0 + 10 - (top - 69.5));
    view.set_visible(true);
    self.addChild(view);
    imports::trace(f, "band"_s, band, top);
  };
  for (int32_t band = 0; band < 2; ++band) {
    FracScreen s = fracTask(f, {1, 4}, {1, 4}, {1, 2}, 0);
    // For 1/4 + 1/4 = 1/2 the first band ends with 3/4, which is wrong, and the second with 2/4,
    // which is right by value.
    writePart(f, s, 1, band == 0 ? fracReply(f, {3}) : fracReply(f, {2}));
    check(s);
    writePart(f, s, 2, fracReply(f, {4}));
    check(s);
    place(s.view, band, game::impl::TASK_POSITION_TOP(s.r));
  }
  {
    NN<StandInMain> a = fracStandIn(f, 0);
    fractionScreen(f, a);
    NN<game::games_generic::FractionsToNumbersManager> g =
        fractiontasks::installedOn<game::games_generic::FractionsToNumbersManager>(f, a);
    NN<game::games_generic::FractionsToNumbersRenderer> r = f.deref(g.mNativeTaskRenderer());
    // 2 3/4 and its decimal 2.75 are set by hand without starting a level, so the picture does not
    // depend on a draw. The reply below has digits 2, 7, 5 with the separator after the first, the
    // same number.
    f.deref(g.mLOperandFraction()).setFration(3, 4, 2);
    g.set_mNumResult(2.75);
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    g.step4ProcessAnswer(fracReply(f, {2, 7, 5}, 1));
    r.step9SetFinalPositionAndShowAnswer();
    // This display's row is at 230 and its bar centred in it as above.
    place(f.deref(a.mGameView()), 2, 230);
  }
  settings.set_USE_MATH_TRAINER(false);
  settings.set_USE_MATH_SHOT(true);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl

namespace gamedocs::impl {
namespace fractiontasks {
namespace {

// Times the generator alone: the screen is built and the random source seeded before the clock
// starts. Each block is 1,000 tasks of one mode. With 0 blocks only the set-up runs, which lets
// its cost be told apart from the drawing.
void fractionTasksBench(pc::Frame& f, int32_t blocks) {
  NN<StandInMain> a = fracStandIn(f, 1);
  fractionScreen(f, a);
  NN<game::games_generic::FractionsWholeNumbersManager> g =
      installedOn<game::games_generic::FractionsWholeNumbersManager>(f, a);
  // The bench's seed (its --random-seed 7) again: the screens of the set-up
  // draw from Math.random as they are made, which the peer does not.
  tq::mathClassOf(f.toplevel())->seedWith(7);
  constexpr int32_t kModes[] = {141, 169, 171, 192, 174, 175, 194};
  // Each field has its own weight, so two fields that change places alter the sum. It also makes
  // use of each task drawn, and for a given seed it must not change when the generator is only
  // made faster.
  double checksum = 0;
  int32_t tasks = 0;
  auto add = [&] {
    NN<Fraction> r = f.deref(g.mResultFraction()), l = f.deref(g.mLOperandFraction());
    checksum += 7 * r.mValueTop() + 13 * r.mValueBottom() + 17 * g.mNumOperand2() + 19 * (g.mSwapOperatorsOrder() ? 1 : 0) +
                23 * l.mValueTop() + 29 * l.mValueBottom() + 31 * l.mValueLeft();
    ++tasks;
  };
  const int32_t start = imports::getTimer(f);
  for (int32_t block = 0; block < blocks; ++block) {
    // step2Start has already posed a task, which is why add() follows it directly and the inner
    // loop begins at 1. The 7 is the length of kModes and has to change with it.
    g.step2Start(kModes[block % 7], 0);
    add();
    for (int32_t i = 1; i < 1000; ++i) {
      g.step3GenerateTask();
      add();
    }
  }
  imports::trace(f, "bench"_s, tasks, checksum, imports::getTimer(f) - start);
}

// The same measurement for the three-fractions generator, with the task type and all three whole
// parts in the checksum. It needs the same order of set-up, then seed, then clock.
void threeFractionsBench(pc::Frame& f, int32_t blocks) {
  NN<StandInMain> a = fracStandIn(f, 1);
  fractionScreen(f, a);
  NN<ThreeFractionsManager> g = installedOn<ThreeFractionsManager>(f, a);
  // The bench's seed again, as above.
  tq::mathClassOf(f.toplevel())->seedWith(7);
  // The order is part of the result: the random sequence runs on from block to block, so moving a
  // mode changes the checksum. With 100 blocks the 28 modes go round three times and the first 16
  // are run a fourth time.
  constexpr int32_t kModes[] = {132, 160, 134, 162, 187, 133, 161, 135, 163, 189, 136, 164, 138, 139,
                                167, 188, 137, 165, 140, 168, 190, 170, 176, 172, 173, 191, 177, 193};
  constexpr int32_t kModeCount = int32_t(sizeof kModes / sizeof kModes[0]);
  double checksum = 0;
  int32_t tasks = 0;
  auto add = [&] {
    NN<Fraction> r = f.deref(g.mResultFraction()), l = f.deref(g.mLOperandFraction()),
                 o = f.deref(g.mROperandFraction());
    checksum += 7 * r.mValueTop() + 11 * r.mValueBottom() + 13 * r.mValueLeft() + 17 * l.mValueTop() +
                19 * l.mValueBottom() + 23 * l.mValueLeft() + 29 * o.mValueTop() + 31 * o.mValueBottom() +
                37 * o.mValueLeft() + 41 * g.mTaskType();
    ++tasks;
  };
  const int32_t start = imports::getTimer(f);
  for (int32_t block = 0; block < blocks; ++block) {
    g.step2Start(kModes[block % kModeCount], 3);
    add();
    for (int32_t i = 1; i < 1000; ++i) {
      g.step3GenerateTask();
      add();
    }
  }
  imports::trace(f, "bench"_s, tasks, checksum, imports::getTimer(f) - start);
}

}  // namespace
}  // namespace fractiontasks

namespace fractiontasks {
namespace {

constexpr int32_t kReplyFrames = 1000;

// The task shown afresh (not yet answered, no board open, the next-task
// pause stopped) and its numerator written.
void replyTask(pc::Frame& f, const FracScreen& s) {
  game::impl::set_mCurrentTaskCorrectlyAndwered(s.view, false);
  f.deref(game::impl::mShowNextTaskTimer(s.view)).stop();
  s.g.set_mCurrentAnswerTopEntered(false);
  s.g.set_mCurrentAnswerBottomEntered(false);
  s.g.set_mCurrentAnswerLeftEntered(false);
  s.r.step2HideTask();
  s.r.step4PrepareConfiguredTaskForDisplay();
  s.r.step5ShowTask();
  writePart(f, s, 1, fracReply(f, {5}));
}

}  // namespace
}  // namespace fractiontasks

// Measures whether an answer is accepted in the frame its last reply arrives in. The constructor
// builds one screen and registers two listeners: the enterFrame one writes the task and its reply,
// the exitFrame one looks at the state before the frame is over. Both share their counters through
// one activation object.
void CompletingReplyBenchDoc_ctor(pc::FrameOf<tq_gamedocs::CompletingReplyBenchDoc>& f,
                                  NN<tq_gamedocs::CompletingReplyBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  f.classOf<AppSettings>().set_USE_MATH_TRAINER(true);
  fractiontasks::FracScreen s = fractiontasks::fracTask(f, {1, 2}, {3, 4}, {5, 4}, 0);
  // Stored on the document so that the listeners, which run long after the constructor has
  // returned, can find the screen again.
  self.set_standIn(s.a);
  auto act = f.newActivation<CompletingReplyBenchDoc_ctor_Act>();
  act.set_doc(self);
  act.set_asked(0);
  act.set_frames(0);
  act.set_same(0);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_CompletingReplyBenchDoc_ctor_entered, act));
  f.call(self, "addEventListener"_n, "exitFrame"_s, f.newClosure(kFn_CompletingReplyBenchDoc_ctor_exited, act));
}

namespace {

// The screen the constructor built: the stand-in game, the doc's child.
fractiontasks::FracScreen replyScreen(pc::Frame& f, NN<tq_gamedocs::CompletingReplyBenchDoc> doc) {
  NN<tq_gamedocs::StandInMain> a = f.deref(doc.standIn());
  NN<GameView> view = f.deref(a.mGameView());
  NN<game::games_generic::ThreeFractionsManager> g =
      f.deref(f.coerce<game::games_generic::ThreeFractionsManager>(pc::Value(view.mTaskManager())));
  return {a, view, g, f.deref(g.mNativeTaskRenderer())};
}

}  // namespace

void CompletingReplyBenchDoc_ctor_entered(pc::Frame& f, pc::Value, api::glint_events::Event) {
  auto act = f.closureScope<CompletingReplyBenchDoc_ctor_Act>();
  // The listener stays registered after the last task, so it has to return early from then on.
  if (act.asked() >= kReplyFrames) return;
  act.set_asked(act.asked() + 1);
  NN<tq_gamedocs::CompletingReplyBenchDoc> doc = f.deref(act.doc());
  const fractiontasks::FracScreen s = replyScreen(f, doc);
  fractiontasks::replyTask(f, s);
  // The denominator 4 completes 5/4. The set-up variant leaves this line out and does everything
  // else, so the difference between the two runs is the cost of the completing reply.
  if (doc.complete()) fractiontasks::writePart(f, s, 2, fractiontasks::fracReply(f, {4}));
}

void CompletingReplyBenchDoc_ctor_exited(pc::Frame& f, pc::Value, api::glint_events::Event) {
  auto act = f.closureScope<CompletingReplyBenchDoc_ctor_Act>();
  // Only a frame whose enterFrame wrote a task: the first exitFrame may
  // come before any.
  if (act.frames() >= act.asked()) return;
  NN<tq_gamedocs::CompletingReplyBenchDoc> doc = f.deref(act.doc());
  const fractiontasks::FracScreen s = replyScreen(f, doc);
  // Both have to hold, the screen's mark and the manager's. An answer accepted only in a later
  // frame is not counted, so a full run with no delay gives 1,000.
  if (game::impl::mCurrentTaskCorrectlyAndwered(s.view) && s.g.mCurrentTaskCompleted()) act.set_same(act.same() + 1);
  act.set_frames(act.frames() + 1);
  if (act.frames() == kReplyFrames)
    imports::trace(f, "bench"_s, doc.complete() ? kReplyFrames : 0, act.same());
}

void CompletingReplyBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::CompletingReplyBenchSetupDoc>& f,
                                       NN<tq_gamedocs::CompletingReplyBenchSetupDoc> self) {
  f.superConstruct<tq_gamedocs::CompletingReplyBenchDoc>(self);
  // Set after the base constructor, which has registered the listeners by then. That is early
  // enough, as the flag is first read when a frame event arrives.
  self.set_complete(false);
}

void ThreeFractionsBenchDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeFractionsBenchDoc>& f,
                                 NN<tq_gamedocs::ThreeFractionsBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // 100 blocks of 1,000 tasks make 100,000.
  fractiontasks::threeFractionsBench(f, 100);
}

void ThreeFractionsBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeFractionsBenchSetupDoc>& f,
                                      NN<tq_gamedocs::ThreeFractionsBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // No block is run, so the trace shows 0 tasks and checksum 0 after the same screen has been
  // built.
  fractiontasks::threeFractionsBench(f, 0);
}

void FractionTasksBenchDoc_ctor(pc::FrameOf<tq_gamedocs::FractionTasksBenchDoc>& f,
                                NN<tq_gamedocs::FractionTasksBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // 100,000 tasks again; the 7 modes go round 14 times and the first two are run once more.
  fractiontasks::fractionTasksBench(f, 100);
}

void FractionTasksBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::FractionTasksBenchSetupDoc>& f,
                                     NN<tq_gamedocs::FractionTasksBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The set-up alone, for comparison with the full run above.
  fractiontasks::fractionTasksBench(f, 0);
}

}  // namespace gamedocs::impl
