// The task documents: the first-grade generator as the game plays it, the
// generator frame, the first grade's draws, the one-line displays, the
// three-numbers generator's answer check, and the task line's captures.
//
// The frame's private state (the no-repeat list, its depth) is read and set
// through the generator's body header: the list's ring and the bound on the
// draws are only visible there.
#include "bodies/TaskDoc.bodies.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "bodies/FirstGradeManager.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/GameManagerLoader.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/firstGrade/FirstGradeManager.h"
#include "game/games/firstGrade/FirstGradeRenderer.h"
#include "game/games/fourthGrade/FourthGradeManager.h"
#include "game/games/fourthGrade/FourthGradeRenderer.h"
#include "game/games/generic/SimleMathTaskManager.h"
#include "game/games/generic/SimpleMathTaskRenderer.h"
#include "game/games/generic/ThreeNumbersManager.h"
#include "game/games/kindergarten/KindergartenManager.h"
#include "game/games/kindergarten/KindergartenRenderer.h"
#include "game/games/secondGrade/SecondGradeManager.h"
#include "game/games/secondGrade/SecondGradeRenderer.h"
#include "game/games/thirdGrade/ThirdGradeManager.h"
#include "game/games/thirdGrade/ThirdGradeRenderer.h"
#include "game/games/generic/ThreeNumbersRenderer.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "game/tasks/task_frame.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/FirstGradeBenchDoc.h"
#include "gamedocs/tq/gamedocs/FirstGradeBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/FirstGradeDrawsDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/TaskCaptureDoc.h"
#include "gamedocs/tq/gamedocs/TaskDoc.h"
#include "gamedocs/tq/gamedocs/TaskFrameDoc.h"
#include "gamedocs/tq/gamedocs/TaskShiftsDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersDoc.h"

namespace gamedocs::impl {

namespace taskdoc {
namespace {

using game::AppSettings;
using game::GameEngine;
using game::Operand;
using game::games_firstGrade::FirstGradeManager;
using game::games_firstGrade::FirstGradeRenderer;
using game::games_fourthGrade::FourthGradeManager;
using game::games_fourthGrade::FourthGradeRenderer;
using game::games_generic::SimleMathTaskManager;
using game::games_generic::SimpleMathTaskRenderer;
using game::games_generic::ThreeNumbersManager;
using game::games_generic::ThreeNumbersRenderer;
using game::games_kindergarten::KindergartenManager;
using game::games_kindergarten::KindergartenRenderer;
using game::games_secondGrade::SecondGradeManager;
using game::games_secondGrade::SecondGradeRenderer;
using game::games_thirdGrade::ThirdGradeManager;
using game::games_thirdGrade::ThirdGradeRenderer;
using game::views::GameView;
using tq_gamedocs::StandInMain;

// A stand-in game with its progress model at range `range`; the static
// configuration's mApp is it, so what is made next belongs to its screen.
NN<StandInMain> app(pc::Frame& f, int32_t range = 0) {
  NN<StandInMain> a = f.construct<StandInMain>();
  // The design size, which Main's own constructor would have set.
  a.set_GAME_WIDTH(1280.0);
  a.set_GAME_HEIGHT(800.0);
  f.deref(a.mGameEngine()).setGameTaskRange(range);
  return a;
}

NN<GameView> viewOf(pc::Frame& f, NN<StandInMain> a) { return f.deref(a.mGameView()); }

// The generator and its display on the game screen, as the loader leaves
// them.
template <class G>
void install(pc::Frame& f, NN<G> g) {
  NN<GameView> view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(g)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
}

// The five widgets of the one display on a screen: inserted at index 1 one
// after the other, the first made (the left operand) ends up at 5.
struct Widgets {
  NN<Operand> op1, sign, op2, eq, res;
};
Widgets widgetsOn(pc::Frame& f, NN<GameView> view) {
  auto at = [&](int32_t i) { return f.deref(f.coerce<Operand>(f.call(view, "getChildAt"_n, i))); };
  return {at(5), at(4), at(3), at(2), at(1)};
}

// "<what> <x of each widget> <y of the left operand> <visible flags>".
void traceLine(pc::Frame& f, pc::StrLit what, const Widgets& w) {
  imports::trace(f, what, w.op1.x(), w.sign.x(), w.op2.x(), w.eq.x(), w.res.x(), w.op1.y(), w.op1.visible(),
                 w.sign.visible(), w.op2.visible(), w.eq.visible(), w.res.visible());
}

// The constants of the pictures a widget shows, left to right.
pc::Value pictures(pc::Frame& f, NN<Operand> o) {
  NN<builtin::Array> names = f.construct<builtin::Array>();
  for (int32_t i = 0; i < o.numChildren(); ++i) {
    pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                f.call(o, "getChildAt"_n, i));
    f.call(names, "push"_n, f.call(cls, "substr"_n, 13));
  }
  return f.call(names, "join"_n, " "_s);
}

// The recognizer's reply: element 0 `head`, the digits in 1 to 6 (-1 where
// none), the minus flag, the digits before the separator (-1: none).
NN<builtin::Array> reply(pc::Frame& f, std::initializer_list<int32_t> digits, int32_t minus = 0,
                         int32_t comma = -1, int32_t head = 0) {
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, head);
  int32_t n = 0;
  for (int32_t d : digits) {
    f.call(a, "push"_n, d);
    ++n;
  }
  for (; n < 6; ++n) f.call(a, "push"_n, int32_t(-1));
  f.call(a, "push"_n, minus);
  f.call(a, "push"_n, comma);
  return a;
}

// The reply spelling a whole number from 0 to 999999.
NN<builtin::Array> replyOf(pc::Frame& f, double value) {
  int32_t v = int32_t(value), digits[6], n = 0;
  do {
    digits[n++] = v % 10;
    v /= 10;
  } while (v > 0 && n < 6);
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, int32_t(0));
  for (int32_t i = 0; i < 6; ++i) f.call(a, "push"_n, i < n ? digits[n - 1 - i] : int32_t(-1));
  f.call(a, "push"_n, int32_t(0));
  f.call(a, "push"_n, int32_t(-1));
  return a;
}

void traceTask(pc::Frame& f, pc::StrLit what, NN<FirstGradeManager> g) {
  imports::trace(f, what, g.mNumOperand1(), g.mNumOperand2(), g.mNumResult(), g.mTaskType());
}

// The generator's no-repeat list ("a,b,c,m | ...") and its pointer.
void traceList(pc::Frame& f, pc::StrLit what, NN<FirstGradeManager> g) {
  builtin::Array list = game::impl::mDontRepeat(g);
  imports::trace(f, what, list.p ? f.call(list, "join"_n, " | "_s) : pc::Value::null(),
                 game::impl::mDontRepeatArrayPointer(g));
}

}  // namespace
}  // namespace taskdoc

using namespace taskdoc;

// The first-grade generator installed by the loader for sums up to 10 with
// the right operand asked, a level started, the recognizer's replies.
void TaskDoc_ctor(pc::FrameOf<tq_gamedocs::TaskDoc>& f, NN<tq_gamedocs::TaskDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameView> view = viewOf(f, a);
  f.classOf<AppSettings>().activateGameType(18, 11);
  f.classOf<game::GameManagerLoader>().load();
  NN<FirstGradeManager> g = f.deref(f.coerce<FirstGradeManager>(pc::Value(view.mTaskManager())));
  NN<FirstGradeRenderer> r = f.deref(g.mNativeTaskRenderer());
  imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())),
                 f.strictEquals(pc::Value(view.mTaskRenderer()), pc::Value(r)), view.numChildren());
  g.step2Start(11, 1);
  traceTask(f, "posed"_s, g);
  Widgets w = widgetsOn(f, view);
  traceLine(f, "laid out"_s, w);
  r.step5ShowTask();
  traceLine(f, "shown"_s, w);
  // A wrong answer: red, placed, then cleared by the child.
  const double right = g.mNumOperand2();
  bool verdict = g.step4ProcessAnswer(replyOf(f, right + 1));
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "answer"_s, right + 1, verdict, w.op2.mCurrentColor(), w.op2.visible(), w.op2.x(), pictures(f, w.op2));
  r.step10HideIncorrectAnswer();
  imports::trace(f, "cleared"_s, w.op2.numChildren(), w.op2.visible());
  // Nothing readable: the game screen shows it red without asking.
  NN<builtin::Array> unread = reply(f, {10}, -1, -1, 10);
  r.step8SetAnswerValue(unread, true, false);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "unread"_s, pictures(f, w.op2), w.op2.visible());
  r.step10HideIncorrectAnswer();
  // Replies that spell no number are never right.
  NN<builtin::Array> wide = f.construct<builtin::Array>(int32_t(1000000));
  NN<builtin::Array> texts = f.construct<builtin::Array>();
  f.call(texts, "push"_n, "0"_s);
  f.call(texts, "push"_n, "x"_s);
  for (int32_t i = 0; i < 5; ++i) f.call(texts, "push"_n, "-1"_s);
  f.call(texts, "push"_n, "0"_s);
  f.call(texts, "push"_n, "-1"_s);
  const bool empty = g.step4ProcessAnswer(f.construct<builtin::Array>());
  const bool wideRight = g.step4ProcessAnswer(wide);
  const bool textRight = g.step4ProcessAnswer(texts);
  imports::trace(f, "odd replies"_s, empty, wideRight, textRight);
  f.tryCatch([&] { g.step4ProcessAnswer(builtin::Array{}); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null reply"_s, e.errorID()); }));
  r.step10HideIncorrectAnswer();
  // The right answer: green, and the next task.
  verdict = g.step4ProcessAnswer(replyOf(f, right));
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "answer"_s, right, verdict, w.op2.mCurrentColor(), w.op2.visible(), w.op2.x(), pictures(f, w.op2));
  view.setNextTask();
  traceTask(f, "next"_s, g);
  traceLine(f, "laid out next"_s, w);
  // Every type drawn for the all-types setting, each task still right by its
  // own asked number.
  g.step2Start(11, 3);
  int32_t types[3] = {0, 0, 0}, rightCount = 0;
  for (int32_t i = 0; i < 60; ++i) {
    view.setNextTask();
    const int32_t t = g.mTaskType();
    if (t >= 0 && t <= 2) ++types[t];
    const double asked = t == 0 ? g.mNumResult() : t == 1 ? g.mNumOperand2() : g.mNumOperand1();
    if (g.step4ProcessAnswer(replyOf(f, asked))) ++rightCount;
  }
  imports::trace(f, "all types"_s, types[0] > 0, types[1] > 0, types[2] > 0, types[0] + types[1] + types[2], rightCount);
  // A type and mode without a generator: the pair is cleared.
  f.classOf<AppSettings>().activateGameType(3, 0);
  f.classOf<game::GameManagerLoader>().load();
  imports::trace(f, "no generator"_s, view.mTaskManager().p == nullptr, view.mTaskRenderer().p == nullptr);
  imports::trace(f, "done"_s);
}

// The generator frame.
void TaskFrameDoc_ctor(pc::FrameOf<tq_gamedocs::TaskFrameDoc>& f, NN<tq_gamedocs::TaskFrameDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  app(f);
  NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
  install(f, g);
  // The number each reply spells (elements 1 to 8; element 0 is the head).
  struct Row {
    int32_t e[8];
  };
  constexpr Row kRows[] = {
      {{4, 2, -1, -1, -1, -1, 0, -1}}, {{4, -1, 2, -1, -1, -1, 0, -1}}, {{4, 2, -1, -1, -1, -1, 1, -1}},
      {{4, 2, 5, -1, -1, -1, 0, 1}},   {{4, 2, -1, -1, -1, -1, 0, 0}},  {{4, 2, -1, -1, -1, -1, 0, 2}},
      {{3, 5, 2, -1, -1, -1, 0, 1}},   {{1, 2, 3, 4, 5, 6, 0, 0}},      {{1, 2, -1, -1, -1, -1, 0, 5}},
      {{0, -1, -1, -1, -1, -1, 1, -1}}, {{9, 9, 9, 9, 9, 9, 1, 3}},     {{10, -1, -1, -1, -1, -1, 0, -1}},
  };
  for (const Row& row : kRows) {
    NN<builtin::Array> a = f.construct<builtin::Array>();
    f.call(a, "push"_n, int32_t(0));
    for (int32_t v : row.e) f.call(a, "push"_n, v);
    imports::trace(f, "convert"_s, f.call(a, "join"_n, " "_s), g.converResultToNumber(a));
  }
  NN<builtin::Array> shortReply = f.construct<builtin::Array>(int32_t(0), int32_t(4), int32_t(2));
  imports::trace(f, "convert short"_s, g.converResultToNumber(f.construct<builtin::Array>()),
                 g.converResultToNumber(shortReply));
  // The ring of three: A, B, C, D leave [D, B, C]; E then replaces B.
  g.step2Start(16, 0);
  traceTask(f, "task in ring"_s, g);
  for (int32_t i = 0; i < 3; ++i) {
    g.step3GenerateTask();
    traceTask(f, "task in ring"_s, g);
  }
  traceList(f, "ring list"_s, g);
  g.step3GenerateTask();
  traceTask(f, "task in ring"_s, g);
  traceList(f, "ring list"_s, g);
  g.resetDontRepeatArray();
  traceList(f, "reset"_s, g);
  // Records of another length, NaN and loosely equal elements.
  {
    NN<builtin::Array> list = f.construct<builtin::Array>();
    f.call(list, "push"_n, f.construct<builtin::Array>(3.0, 4.0, 7.0, int32_t(11)));
    f.call(list, "push"_n, f.construct<builtin::Array>(std::nan(""), 1.0, 1.0, int32_t(11)));
    auto used = [&](NN<builtin::Array> task) { return game::tasks::taskWasUsed(f, list, task); };
    imports::trace(f, "used"_s, used(f.construct<builtin::Array>(3.0, 4.0, 7.0, int32_t(11))),
                   used(f.construct<builtin::Array>(3.0, 4.0, 7.0)),
                   used(f.construct<builtin::Array>(3.0, 4.0, 7.0, int32_t(11), int32_t(0))),
                   used(f.construct<builtin::Array>(f.str("3"_s), 4.0, 7.0, int32_t(11))),
                   used(f.construct<builtin::Array>(std::nan(""), 1.0, 1.0, int32_t(11))));
  }
  // Fewer tasks than the list remembers: ten doubles, a list of twenty. The
  // draws end, and the later tasks repeat earlier ones.
  game::impl::set_mConfigDontRepeatDepth(g, 20u);
  g.step2Start(16, 0);
  std::vector<double> seen;
  int32_t repeats = 0;
  for (int32_t i = 0; i < 15; ++i) {
    if (i > 0) g.step3GenerateTask();
    for (double s : seen) repeats += s == g.mNumOperand1();
    seen.push_back(g.mNumOperand1());
  }
  imports::trace(f, "bounded"_s, int32_t(seen.size()), repeats > 0, f.toInt32(f.get(game::impl::mDontRepeat(g), "length"_n)));
  game::impl::set_mConfigDontRepeatDepth(g, 3u);
  // A mode without a rule: the last task stays, nothing is remembered.
  const double l = g.mNumOperand1(), r = g.mNumOperand2(), s = g.mNumResult();
  g.step2Start(999, 0);
  imports::trace(f, "no rule"_s, g.mNumOperand1() == l, g.mNumOperand2() == r, g.mNumResult() == s,
                 f.toInt32(f.get(game::impl::mDontRepeat(g), "length"_n)));
  // A fresh generator with no level started: its list is null; a null
  // reply is a null error.
  NN<FirstGradeManager> fresh = f.construct<FirstGradeManager>();
  install(f, fresh);
  traceList(f, "fresh list"_s, fresh);
  traceTask(f, "fresh task"_s, fresh);
  f.tryCatch([&] { fresh.step4ProcessAnswer(builtin::Array{}); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "null reply"_s, e.errorID()); }));
  imports::trace(f, "done"_s);
}

namespace taskdoc {
namespace {

// Draws of one mode at one range: bounds, distinct values, arithmetic,
// repeats of the three before, and results 0.
void traceDraws(pc::Frame& f, NN<FirstGradeManager> g, NN<GameEngine> engine, int32_t mode, int32_t range) {
  constexpr int32_t kDraws = 10000;
  engine.setGameTaskRange(range);
  g.step2Start(mode, 0);
  const bool plus = (mode >= 11 && mode <= 16) || (mode >= 108 && mode <= 117);
  double lmin = 1e9, lmax = -1e9, rmin = 1e9, rmax = -1e9, smin = 1e9, smax = -1e9;
  bool lseen[256] = {}, rseen[256] = {};
  int32_t ldistinct = 0, rdistinct = 0, wrong = 0, repeats = 0, zeros = 0;
  double last[3][3] = {};
  for (int32_t i = 0; i < kDraws; ++i) {
    if (i > 0) g.step3GenerateTask();
    const double l = g.mNumOperand1(), r = g.mNumOperand2(), s = g.mNumResult();
    lmin = std::fmin(lmin, l), lmax = std::fmax(lmax, l), rmin = std::fmin(rmin, r), rmax = std::fmax(rmax, r);
    smin = std::fmin(smin, s), smax = std::fmax(smax, s);
    if (l >= 0 && l < 256 && !lseen[int(l)]) lseen[int(l)] = true, ++ldistinct;
    if (r >= 0 && r < 256 && !rseen[int(r)]) rseen[int(r)] = true, ++rdistinct;
    wrong += s != (plus ? l + r : l - r);
    zeros += s == 0;
    for (int32_t k = 0; k < 3 && k < i; ++k) repeats += last[k][0] == l && last[k][1] == r && last[k][2] == s;
    last[2][0] = last[1][0], last[2][1] = last[1][1], last[2][2] = last[1][2];
    last[1][0] = last[0][0], last[1][1] = last[0][1], last[1][2] = last[0][2];
    last[0][0] = l, last[0][1] = r, last[0][2] = s;
  }
  imports::trace(f, "draws"_s, mode, range, plus, lmin, lmax, ldistinct, rmin, rmax, rdistinct, smin, smax, zeros, wrong,
                 repeats);
}

// The rule alone (the list emptied before each draw): how often a result,
// or an operand, takes a value.
void traceRule(pc::Frame& f, NN<FirstGradeManager> g, int32_t mode, double left, double right, double result) {
  constexpr int32_t kDraws = 10000;
  g.step2Start(mode, 0);
  int32_t l = 0, r = 0, s = 0;
  for (int32_t i = 0; i < kDraws; ++i) {
    g.resetDontRepeatArray();
    g.step3GenerateTask();
    l += g.mNumOperand1() == left;
    r += g.mNumOperand2() == right;
    s += g.mNumResult() == result;
  }
  imports::trace(f, "rule"_s, mode, l, r, s);
}

}  // namespace
}  // namespace taskdoc

void FirstGradeDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::FirstGradeDrawsDoc>& f,
                             NN<tq_gamedocs::FirstGradeDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
  install(f, g);
  for (int32_t mode : {11, 12, 13, 18, 19, 20, 15, 21, 24}) traceDraws(f, g, engine, mode, 0);
  for (int32_t mode : {14, 16, 22}) {
    traceDraws(f, g, engine, mode, 0);
    traceDraws(f, g, engine, mode, 1);
  }
  for (int32_t range : {0, 1, 2, 5}) traceDraws(f, g, engine, 25, range);
  for (int32_t mode = 98; mode <= 117; ++mode) {
    traceDraws(f, g, engine, mode, 0);
    traceDraws(f, g, engine, mode, 3);
  }
  engine.setGameTaskRange(0);
  // Sum 2 (only 1 + 1) as often as sum 10 (nine splits together).
  traceRule(f, g, 11, -1, -1, 2);
  traceRule(f, g, 11, -1, -1, 10);
  // 4 + n as often as n + 4.
  traceRule(f, g, 111, 4, 4, -1);
  imports::trace(f, "done"_s);
}

namespace taskdoc {
namespace {

// A first-grade display on a screen of its own, its generator holding the
// task (left, right, result, asked type) as a rule would have left it.
struct FirstGradeLine {
  NN<FirstGradeManager> g;
  NN<FirstGradeRenderer> r;
  Widgets w;
};
FirstGradeLine firstGradeLine(pc::Frame& f, double left, double right, double result, int32_t type,
                              int32_t sign = 11) {
  NN<StandInMain> a = app(f);
  NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
  NN<FirstGradeRenderer> r = f.deref(g.mNativeTaskRenderer());
  g.set_mNumOperand1(left);
  g.set_mNumOperand2(right);
  g.set_mNumResult(result);
  g.set_mTaskType(type);
  r.step3SetOperatorSign(sign);
  return {g, r, widgetsOn(f, viewOf(f, a))};
}

}  // namespace
}  // namespace taskdoc

void TaskShiftsDoc_ctor(pc::FrameOf<tq_gamedocs::TaskShiftsDoc>& f, NN<tq_gamedocs::TaskShiftsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  {
    // Made: five widgets above the screen's bottom child, hidden.
    NN<StandInMain> a = app(f);
    NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
    NN<GameView> view = viewOf(f, a);
    Widgets w = widgetsOn(f, view);
    imports::trace(f, "made"_s, view.numChildren(), f.is<Operand>(f.call(view, "getChildAt"_n, int32_t(0))),
                   pictures(f, w.eq));
    traceLine(f, "made line"_s, w);
    // Before the first layout writing moves nothing.
    f.deref(g.mNativeTaskRenderer()).step6OnBoardPaint(1000);
    traceLine(f, "early stroke"_s, w);
  }
  {
    // 7 + 5 = ?: the result asked; writing never moves anything.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 0);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step5ShowTask();
    traceLine(f, "result asked"_s, t.w);
    t.r.step6OnBoardPaint(2000);
    traceLine(f, "result stroke"_s, t.w);
    t.r.step8SetAnswerValue(replyOf(f, 12), false, true);
    t.r.step9SetFinalPositionAndShowAnswer();
    traceLine(f, "result answered"_s, t.w);
  }
  {
    // 7 + ? = 12: the right operand asked.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 1);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step5ShowTask();
    traceLine(f, "right asked"_s, t.w);
    for (double x : {540.0, 560.0, 450.0, 600.0, 5000.0, 3000.0}) {
      t.r.step6OnBoardPaint(x);
      imports::trace(f, "right stroke"_s, x, t.w.eq.x(), t.w.res.x());
    }
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.g.step4ProcessAnswer(replyOf(f, 6));
    t.r.step9SetFinalPositionAndShowAnswer();
    traceLine(f, "right narrow"_s, t.w);
    imports::trace(f, "right narrow answer"_s, pictures(f, t.w.op2), t.w.op2.mCurrentColor());
    t.r.step10HideIncorrectAnswer();
    traceLine(f, "right hidden"_s, t.w);
    imports::trace(f, "right hidden answer"_s, t.w.op2.numChildren());
    t.r.step6OnBoardPaint(600);
    traceLine(f, "right again"_s, t.w);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step8SetAnswerValue(replyOf(f, 123456), true, false);
    t.r.step9SetFinalPositionAndShowAnswer();
    traceLine(f, "right wide"_s, t.w);
  }
  {
    // ? + 5 = 12: the left operand asked.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 2);
    t.r.step4PrepareConfiguredTaskForDisplay();
    traceLine(f, "left asked"_s, t.w);
    t.r.step6OnBoardPaint(480);
    traceLine(f, "left stroke"_s, t.w);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step8SetAnswerValue(replyOf(f, 7), false, true);
    t.r.step9SetFinalPositionAndShowAnswer();
    traceLine(f, "left narrow"_s, t.w);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step8SetAnswerValue(replyOf(f, 123456), true, false);
    t.r.step9SetFinalPositionAndShowAnswer();
    traceLine(f, "left wide"_s, t.w);
  }
  {
    // A line too long for its group to start inside the design width.
    FirstGradeLine t = firstGradeLine(f, 1, 123456, -123456, 2);
    t.r.step4PrepareConfiguredTaskForDisplay();
    traceLine(f, "long"_s, t.w);
    t.r.step6OnBoardPaint(5000);
    traceLine(f, "long stroke"_s, t.w);
  }
  {
    // An unknown type fills the widgets and places nothing.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 7);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step6OnBoardPaint(5000);
    t.r.step8SetAnswerValue(replyOf(f, 3), true, false);
    t.r.step9SetFinalPositionAndShowAnswer();
    t.r.step10HideIncorrectAnswer();
    traceLine(f, "unknown type"_s, t.w);
    imports::trace(f, "unknown type pictures"_s, pictures(f, t.w.op1), pictures(f, t.w.op2), pictures(f, t.w.res));
  }
  {
    // The sign follows each task: kept while it is the same, redrawn when
    // it changes, when it was recoloured, and for a sign of the notation.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 0);
    t.r.step3SetOperatorSign(12);
    pc::Value minus = pictures(f, t.w.sign);
    t.r.step3SetOperatorSign(12);
    t.w.sign.setLastValueInRedColor();
    t.r.step3SetOperatorSign(12);
    const int32_t colour = t.w.sign.mCurrentColor();
    t.r.step3SetOperatorSign(11);
    pc::Value plus = pictures(f, t.w.sign);
    t.r.step3SetOperatorSign(13);
    pc::Value timesUs = pictures(f, t.w.sign);
    f.deref(f.classOf<AppSettings>().mApp()).set_mMathLocalization(2);
    t.r.step3SetOperatorSign(13);
    imports::trace(f, "signs"_s, minus, colour, plus, timesUs, pictures(f, t.w.sign));
  }
  {
    // A short answer array draws 0 for what is missing.
    FirstGradeLine t = firstGradeLine(f, 7, 5, 12, 0);
    t.r.step4PrepareConfiguredTaskForDisplay();
    t.r.step8SetAnswerValue(f.construct<builtin::Array>(int32_t(0), int32_t(4)), false, false);
    imports::trace(f, "short answer"_s, pictures(f, t.w.res));
  }
  // Where each display puts its line, with and without the slingshot game;
  // brackets around a negative right operand only in the three-numbers line.
  for (bool shot : {true, false}) {
    settings.set_USE_MATH_SHOT(shot);
    FirstGradeLine t = firstGradeLine(f, 5, -3, 8, 0, 12);
    t.r.step4PrepareConfiguredTaskForDisplay();
    imports::trace(f, "first grade top"_s, shot, t.w.op1.y(), pictures(f, t.w.op2));
    NN<StandInMain> a = app(f);
    NN<ThreeNumbersManager> g = f.construct<ThreeNumbersManager>();
    g.set_mNumOperand1(5.0);
    g.set_mNumOperand2(-3.0);
    g.set_mNumResult(8.0);
    g.set_mTaskType(0);
    NN<ThreeNumbersRenderer> r = f.deref(g.mNativeTaskRenderer());
    r.step3SetOperatorSign(12);
    r.step4PrepareConfiguredTaskForDisplay();
    Widgets w = widgetsOn(f, viewOf(f, a));
    imports::trace(f, "three numbers top"_s, shot, w.op1.y(), pictures(f, w.op2));
  }
  settings.set_USE_MATH_SHOT(true);
  // The other one-line displays, made before their generators are built:
  // the same widgets, sign, showing and early stroke. Laying a task out
  // needs the generator's numbers, and so ends in the null error.
  auto display = [&](pc::StrLit name, auto make) {
    NN<StandInMain> a = app(f);
    NN<GameView> view = viewOf(f, a);
    auto r = make();
    Widgets w = widgetsOn(f, view);
    r.step3SetOperatorSign(13);
    r.step5ShowTask();
    r.step6OnBoardPaint(1000);
    traceLine(f, name, w);
    imports::trace(f, name, view.numChildren(), pictures(f, w.eq), pictures(f, w.sign));
    f.tryCatch([&] { r.step4PrepareConfiguredTaskForDisplay(); },
               pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, name, e.errorID()); }));
  };
  display("kindergarten"_s, [&] { return f.construct<KindergartenRenderer>(KindergartenManager{}); });
  display("second grade"_s, [&] { return f.construct<SecondGradeRenderer>(SecondGradeManager{}); });
  display("third grade"_s, [&] { return f.construct<ThirdGradeRenderer>(ThirdGradeManager{}); });
  display("fourth grade"_s, [&] { return f.construct<FourthGradeRenderer>(FourthGradeManager{}); });
  display("simple math"_s, [&] { return f.construct<SimpleMathTaskRenderer>(SimleMathTaskManager{}); });
  imports::trace(f, "done"_s);
}

void ThreeNumbersDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersDoc>& f, NN<tq_gamedocs::ThreeNumbersDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<ThreeNumbersManager> g = f.construct<ThreeNumbersManager>();
  install(f, g);
  NN<ThreeNumbersRenderer> r = f.deref(g.mNativeTaskRenderer());
  Widgets w = widgetsOn(f, viewOf(f, a));
  // 5 - ? = 8: the answer -3 bracketed before it turns green, 3 plain red.
  g.set_mNumOperand1(5.0);
  g.set_mNumOperand2(-3.0);
  g.set_mNumResult(8.0);
  g.set_mTaskType(1);
  r.step3SetOperatorSign(12);
  r.step4PrepareConfiguredTaskForDisplay();
  const bool minusThree = g.step4ProcessAnswer(reply(f, {3}, 1));
  imports::trace(f, "answer -3"_s, minusThree, pictures(f, w.op2));
  const bool three = g.step4ProcessAnswer(reply(f, {3}));
  imports::trace(f, "answer 3"_s, three, pictures(f, w.op2));
  // 0.1 + 0.2 = ?, its result as the decimal rules leave it (six decimals).
  g.set_mNumOperand1(0.1);
  g.set_mNumOperand2(0.2);
  g.set_mNumResult(f.toNumber(f.call(f.number(0.1 + 0.2), "toFixed"_n, int32_t(6))));
  g.set_mTaskType(0);
  r.step3SetOperatorSign(11);
  r.step4PrepareConfiguredTaskForDisplay();
  // "0.3", "0.30" and ",3" are right, "0.31" is not.
  const bool point3 = g.step4ProcessAnswer(reply(f, {0, 3}, 0, 1));
  const bool point30 = g.step4ProcessAnswer(reply(f, {0, 3, 0}, 0, 1));
  const bool comma3 = g.step4ProcessAnswer(reply(f, {3}, 0, 0));
  const bool point31 = g.step4ProcessAnswer(reply(f, {0, 3, 1}, 0, 1));
  imports::trace(f, "decimal"_s, g.mNumResult(), point3, point30, comma3, point31, pictures(f, w.res));
  // The left operand and the result asked; an unknown type is never right.
  g.set_mTaskType(2);
  const bool left = g.step4ProcessAnswer(reply(f, {0, 1}, 0, 1));
  g.set_mTaskType(5);
  const bool unknown = g.step4ProcessAnswer(reply(f, {0, 3}, 0, 1));
  imports::trace(f, "types"_s, left, unknown);
  // A mode without a rule: the last task stays, nothing is remembered.
  g.set_mTaskType(0);
  g.step2Start(178, 3);
  imports::trace(f, "no rule"_s, g.mNumOperand1(), g.mNumOperand2(), g.mNumResult(), g.mTaskType(), g.mConfigTaskMode());
  imports::trace(f, "done"_s);
}

// Four bands of 200 rows, each a screen of its own showing "3 + ? = 7".
void TaskCaptureDoc_ctor(pc::FrameOf<tq_gamedocs::TaskCaptureDoc>& f, NN<tq_gamedocs::TaskCaptureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  for (int32_t band = 0; band < 4; ++band) {
    NN<StandInMain> a = app(f);
    if (band == 3) {
      a.set_mMathLocalization(2);
      a.set_mDecimalLocalization(2);
    }
    NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
    NN<FirstGradeRenderer> r = f.deref(g.mNativeTaskRenderer());
    g.set_mNumOperand1(3.0);
    g.set_mNumOperand2(4.0);
    g.set_mNumResult(7.0);
    g.set_mTaskType(1);
    r.step3SetOperatorSign(11);
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    switch (band) {
      case 0: r.step8SetAnswerValue(reply(f, {10}, -1, -1, 10), false, false); break;
      case 1: g.step4ProcessAnswer(reply(f, {5})); break;
      case 2: g.step4ProcessAnswer(reply(f, {4})); break;
      default: g.step4ProcessAnswer(reply(f, {4, 5}, 0, 1)); break;
    }
    r.step9SetFinalPositionAndShowAnswer();
    NN<GameView> view = viewOf(f, a);
    view.set_y(band * 200.0 + 40 - 250);
    view.set_visible(true);
    self.addChild(view);
    imports::trace(f, "band"_s, band, widgetsOn(f, view).op2.x());
  }
  imports::trace(f, "done"_s);
}

namespace taskdoc {
namespace {

// The bench's tasks, the same as its Node peer's from the same seed, in
// `blocks` blocks of 1,000.
void benchTasks(pc::Frame& f, int32_t blocks) {
  app(f, 1);
  NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
  install(f, g);
  constexpr int32_t kModes[] = {11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 24, 25, 98, 99, 100, 101,
                                102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117};
  double checksum = 0;
  int32_t tasks = 0;
  auto add = [&] {
    checksum += 7 * g.mNumOperand1() + 13 * g.mNumOperand2() + 17 * g.mNumResult() + 19 * g.mTaskType();
    ++tasks;
  };
  const int32_t start = imports::getTimer(f);
  for (int32_t block = 0; block < blocks; ++block) {
    g.step2Start(kModes[block % 33], 3);
    add();
    for (int32_t i = 1; i < 1000; ++i) {
      g.step3GenerateTask();
      add();
    }
  }
  const int32_t elapsed = imports::getTimer(f) - start;
  imports::trace(f, "bench"_s, tasks, checksum, elapsed);
}

}  // namespace
}  // namespace taskdoc

void FirstGradeBenchDoc_ctor(pc::FrameOf<tq_gamedocs::FirstGradeBenchDoc>& f,
                             NN<tq_gamedocs::FirstGradeBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchTasks(f, 100);
}

void FirstGradeBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::FirstGradeBenchSetupDoc>& f,
                                  NN<tq_gamedocs::FirstGradeBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchTasks(f, 0);
}

}  // namespace gamedocs::impl
