// The grade generators' documents: the three-numbers rules over seeded
// draws, the first tasks of every mode beside the script reference's
// fixture, and levels of the sums within a range through the loader.
//
// The generator's range is set through its body header for the options
// outside 0-5, which the progress model never hands out.
#include "bodies/GradeTaskDoc.bodies.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bodies/FirstGradeRelationManager.bodies.h"
#include "bodies/FirstGradeThreeOperandsManager.bodies.h"
#include "bodies/SecondGradeThreeOperandsManager.bodies.h"
#include "bodies/ThirdGradeThreeOperandsManager.bodies.h"
#include "bodies/FourthGradeThreeOperandsManager.bodies.h"
#include "bodies/SecondGradeBalanceEquationsManager.bodies.h"
#include "bodies/ThirdGradeBalanceEquationsManager.bodies.h"
#include "bodies/SecondGradeManager.bodies.h"
#include "bodies/ThirdGradeManager.bodies.h"
#include "bodies/FourthGradeManager.bodies.h"
#include "bodies/ThreeNumbersManager.bodies.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/GameManagerLoader.h"
#include "game/Main.h"
#include "game/Operand.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "game/games/firstGrade/FirstGradeRelationManager.h"
#include "game/games/firstGrade/FirstGradeRelationRenderer.h"
#include "game/games/firstGrade/FirstGradeThreeOperandsManager.h"
#include "game/games/firstGrade/FirstGradeThreeOperandsRenderer.h"
#include "game/games/secondGrade/SecondGradeThreeOperandsManager.h"
#include "game/games/secondGrade/SecondGradeThreeOperandsRenderer.h"
#include "game/games/thirdGrade/ThirdGradeThreeOperandsManager.h"
#include "game/games/thirdGrade/ThirdGradeThreeOperandsRenderer.h"
#include "game/games/fourthGrade/FourthGradeThreeOperandsManager.h"
#include "game/games/fourthGrade/FourthGradeThreeOperandsRenderer.h"
#include "game/games/secondGrade/SecondGradeBalanceEquationsManager.h"
#include "game/games/secondGrade/SecondGradeBalanceEquationsRenderer.h"
#include "game/games/thirdGrade/ThirdGradeBalanceEquationsManager.h"
#include "game/games/thirdGrade/ThirdGradeBalanceEquationsRenderer.h"
#include "game/games/thirdGrade/ThirdGradeManager.h"
#include "game/games/fourthGrade/FourthGradeManager.h"
#include "game/games/generic/ThreeNumbersManager.h"
#include "game/games/generic/ThreeNumbersRenderer.h"
#include "game/games/secondGrade/SecondGradeManager.h"
#include "game/games/secondGrade/SecondGradeRenderer.h"
#include "game/tasks/task_frame.h"
#include "game/views/GameView.h"
#include "gamedocs/tq/gamedocs/BalanceDoc.h"
#include "gamedocs/tq/gamedocs/FourthGradeFixtureDoc.h"
#include "gamedocs/tq/gamedocs/GradeDrawsDoc.h"
#include "gamedocs/tq/gamedocs/HostileRepliesDoc.h"
#include "gamedocs/tq/gamedocs/BalanceDisplayBenchDoc.h"
#include "gamedocs/tq/gamedocs/FourthGradeBenchDoc.h"
#include "gamedocs/tq/gamedocs/GradeBenchSetupDoc.h"
#include "gamedocs/tq/gamedocs/GradeCaptureDoc.h"
#include "gamedocs/tq/gamedocs/OperandsFixtureDoc.h"
#include "gamedocs/tq/gamedocs/RelationDoc.h"
#include "gamedocs/tq/gamedocs/SecondGradeBenchDoc.h"
#include "gamedocs/tq/gamedocs/SignKeptDoc.h"
#include "gamedocs/tq/gamedocs/ThirdGradeBenchDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersBenchDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersMillionDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersHalfMillionDoc.h"
#include "gamedocs/tq/gamedocs/ThirdGradeFixtureDoc.h"
#include "gamedocs/tq/gamedocs/SecondGradeDrawsDoc.h"
#include "gamedocs/tq/gamedocs/SecondGradeFixtureDoc.h"
#include "gamedocs/tq/gamedocs/StandInMain.h"
#include "gamedocs/tq/gamedocs/ThreeOperandsDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersDrawsDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersFixtureDoc.h"
#include "gamedocs/tq/gamedocs/ThreeNumbersLevelDoc.h"
#include "vm/builtins/core/core_classes.h"

namespace gamedocs::impl {

namespace gradedoc {
namespace {

using game::AppSettings;
using game::GameEngine;
using game::Operand;
using game::games_firstGrade::FirstGradeRelationManager;
using game::games_generic::ThreeNumbersManager;
using game::games_generic::ThreeNumbersRenderer;
using game::games_secondGrade::SecondGradeManager;
using game::views::GameView;
using tq_gamedocs::StandInMain;

// A stand-in game with its progress model; the static configuration's
// mApp is it. The range values the sums within a range read.
NN<StandInMain> app(pc::Frame& f) {
  NN<StandInMain> a = f.construct<StandInMain>();
  a.set_GAME_WIDTH(1280.0);
  a.set_GAME_HEIGHT(800.0);
  NN<GameEngine> engine = f.construct<GameEngine>(game::Main(a));
  a.set_mGameEngine(engine);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_RANGE_1_INT_VALUE(10);
  s.set_RANGE_2_INT_VALUE(20);
  s.set_RANGE_3_INT_VALUE(100);
  s.set_RANGE_4_INT_VALUE(1000);
  return a;
}

// Makes a generator constructed by hand the view's current one, together with the renderer that
// the generator itself owns. Manager and renderer are set as a pair so that the view never drives
// one generator's tasks through another's display. Documents that go through GameManagerLoader do
// not need this.
template <class G>
void install(pc::Frame& f, NN<G> g) {
  NN<GameView> view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(g)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
}

// The sign widget of the one display on the screen (inserted at index 1
// after the right operand, so it sits at 4) and its picture's name.
pc::Value signPicture(pc::Frame& f) {
  NN<GameView> view = f.deref(f.deref(f.classOf<AppSettings>().mApp()).mGameView());
  NN<Operand> sign = f.deref(f.coerce<Operand>(f.call(view, "getChildAt"_n, int32_t(4))));
  // A sign widget without a picture is traced as "none", because asking for child 0 below needs at
  // least one child.
  if (sign.numChildren() == 0) return f.toValue(f.str("none"_s));
  pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                              f.call(sign, "getChildAt"_n, int32_t(0)));
  // Drops the first 13 characters of the qualified class name, so the trace holds just what
  // follows them. picturesOf cuts its names the same way.
  return f.call(cls, "substr"_n, 13);
}

// A level at `range` (set past the progress model for one outside 0-5).
template <class G>
void start(pc::Frame& f, NN<G> g, NN<GameEngine> engine, int32_t mode, int32_t range, int32_t type) {
  // An option from 0 to 5 goes through the engine and step2Start makes the first task with it. Any
  // other option, say 7, starts the level at 0, writes 7 into the generator afterwards, empties
  // the repeat list and draws again. The override has to follow step2Start, and the reset has to
  // precede the new draw, or the option 0 task could still block a draw.
  const bool known = range >= 0 && range <= 5;
  engine.setGameTaskRange(known ? range : 0);
  g.step2Start(mode, type);
  if (known) return;
  // The level's first task was made at option 0: the list forgets it.
  game::impl::set_mTaskRange(g, range);
  g.resetDontRepeatArray();
  // Replaces the option 0 task, so on return the generator holds a first task of the requested
  // option on both paths. Callers therefore read their first task without drawing again.
  g.step3GenerateTask();
}

// The sign each mode's rule names (the trace shows the picture drawn).
char signOf(int32_t mode) {
  // The order of the tests matters: up to 131 is division, the switch takes the scattered modes,
  // and what is left is decided by the two lines after it. A new mode between 132 and 214 needs
  // its own case, because otherwise the remainder below is zero or negative and the answer is '+'.
  if (mode <= 131) return '/';
  switch (mode) {
    case 142: case 150: case 180: case 196: return '+';
    case 143: case 151: case 181: case 197: return '-';
    case 152: case 153: case 154: case 183: case 198: return '*';
    case 155: case 156: case 157: case 184: case 199: return '/';
    default: break;
  }
  // From 215 on the modes come in threes of alternating sign: 215 to 217 give remainders 0 to 2
  // and '+', 218 to 220 give 3 to 5 and '-', and 221 starts again at 0 with '+'.
  if (mode <= 232) return (mode - 215) % 6 < 3 ? '+' : '-';
  // What remains is 233 to 282, products except for the three quotient modes 260 to 262.
  return mode >= 260 && mode <= 262 ? '/' : '*';
}

// Splits the modes by thresholds: up to 34 sums, 35 to 41 differences, 42 to 46 products, 47 and
// up quotients. traceDraws uses the sign to recompute the result, so a wrong band would show up as
// 10,000 wrong tasks, not as a failure here.
char secondGradeSign(int32_t mode) {
  if (mode <= 34) return '+';
  if (mode <= 41) return '-';
  return mode >= 47 ? '/' : '*';
}

// What a second-grade rule promises beyond the arithmetic: a difference
// never 0 (a zero difference would be a rule's fault), the multiples'
// units.
int32_t secondGradeFeature(int32_t mode, double l, double r, double s) {
  // Returns 1 when a task breaks the mode's promise and 0 otherwise, so traceDraws' sum is a count
  // of breaches. In mode 30 the task 30 + 40 gives 0 and 30 + 45 gives 1. Zero differences are
  // counted separately, in the zeros column.
  switch (mode) {
    case 30: return std::fmod(l, 10) != 0 || std::fmod(r, 10) != 0;
    case 38: return std::fmod(l, 10) != 0 || std::fmod(r, 10) != 0;
    case 39: return std::fmod(l, 100) != 0 || std::fmod(r, 100) != 0;
    case 40: return std::fmod(l, 10) != 0;  // the minuend a multiple of 10
    // Joined with "and" where the cases above use "or": the task counts only if neither number is
    // a multiple of 10. 30 + 45 passes, 33 + 45 is counted.
    case 31: return std::fmod(l, 10) != 0 && std::fmod(r, 10) != 0;  // one multiple at least
    default: return 0;
  }
}

// Holds for negative numbers too: floor(-3) is -3, while floor(-2.5) is -3 and differs.
bool whole(double x) { return std::floor(x) == x; }

// What a mode's rule promises beyond the arithmetic, counted per task.
int32_t feature(int32_t mode, double l, double r, double s) {
  // The sum of these flags fills one trace column whose meaning changes with the mode. For 126 to
  // 130 it is the number of tasks with divisor 1, for 196 to 199 those with two positive operands,
  // for 143, 151 and 181 those with a result of zero or less. Read the column together with the
  // mode; a mode without a line here gives 0.
  if (mode >= 126 && mode <= 130) return r == 1;  // the divisor 1
  // Counts a result that is not a multiple of 10 or a divisor above 12. 480 / 12 = 40 is not
  // counted, 480 / 16 = 30 is.
  if (mode == 131) return std::fmod(s, 10) != 0 || r > 12;
  if (mode >= 196 && mode <= 199) return l > 0 && r > 0;  // both positive
  if (mode == 153) return r == 1;
  // The comparison with 0.1 is exact, so it matches only a result that is the very double the
  // literal stands for. That fits results kept to six decimals, as the wrong count in traceDraws
  // checks.
  if (mode == 156) return s == 0.1 || s == 1 || s == 2;
  if (mode >= 257 && mode <= 259) return l == 1 || r == 1;  // a factor 1
  if (mode >= 260 && mode <= 262) return r == 1 || s == 1;
  if (mode == 143 || mode == 151 || mode == 181) return s <= 0;
  return 0;
}

// Runs one mode at one option and condenses 10,000 tasks into a single trace line: the bounds of
// the three numbers and counts of whatever departs from the rule. The two function pointers tell
// it the mode's sign and special promise; their defaults suit ThreeNumbersManager, so other
// generators must pass their own.
template <class G>
void traceDraws(pc::Frame& f, NN<G> g, NN<GameEngine> engine, int32_t mode, int32_t range,
                char (*signOfMode)(int32_t) = signOf, int32_t (*featureOfMode)(int32_t, double, double, double) = feature) {
  constexpr int32_t kDraws = 10000;
  // start already leaves the first task in the generator, which is why the loop draws only from
  // its second pass on. With type 3 the asked part may change from task to task, and the types
  // mask records which ones came up.
  start(f, g, engine, mode, range, 3);
  // The minima start far above and the maxima far below any task number, so the first task
  // replaces all six.
  double lmin = 1e18, lmax = -1e18, rmin = 1e18, rmax = -1e18, smin = 1e18, smax = -1e18;
  int32_t wrong = 0, repeats = 0, zeros = 0, past6 = 0, notWhole = 0, types = 0, features = 0;
  double last[3][3] = {};
  std::set<std::tuple<double, double, double>> distinct;
  const char op = signOfMode(mode);
  pc::Value picture;
  for (int32_t i = 0; i < kDraws; ++i) {
    if (i > 0) g.step3GenerateTask();
    // Read once, after the first task, because signOfMode too gives one sign for the whole mode.
    // Placing it later would trace the same widget 10,000 times for nothing.
    if (i == 0) picture = signPicture(f);
    const double l = g.mNumOperand1(), r = g.mNumOperand2(), s = g.mNumResult();
    lmin = std::fmin(lmin, l), lmax = std::fmax(lmax, l), rmin = std::fmin(rmin, r), rmax = std::fmax(rmax, r);
    smin = std::fmin(smin, s), smax = std::fmax(smax, s);
    // The sign's arithmetic, read back through six decimals.
    const double want = op == '+' ? l + r : op == '-' ? l - r : op == '*' ? l * r : l / r;
    wrong += game::tasks::fix6(f, want) != s;
    // Counts the task once however many of its numbers are zero. The next two counts work the same
    // way, one for numbers that change when rounded to six decimals and one for numbers with a
    // fraction.
    zeros += l == 0 || r == 0 || s == 0;
    past6 += game::tasks::fix6(f, l) != l || game::tasks::fix6(f, r) != r || game::tasks::fix6(f, s) != s;
    notWhole += !whole(l) || !whole(r) || !whole(s);
    const int32_t t = g.mTaskType();
    // Bit t stands for asked part t, so a level that asks parts 0, 1 and 2 ends with 7. The guard
    // keeps the shift and the mask within eight bits.
    if (t >= 0 && t < 8) types |= 1 << t;
    features += featureOfMode(mode, l, r, s);
    distinct.insert({l, r, s});
    // Compares with the three tasks before this one. The bound k < i keeps the zero-filled rows
    // out during the first three passes, where a task of zeros would otherwise match them. A, B,
    // C, A adds one, while A, B, C, D, A adds none.
    for (int32_t k = 0; k < 3 && k < i; ++k) repeats += last[k][0] == l && last[k][1] == r && last[k][2] == s;
    // Shifts the history from the oldest row down. Going the other way would copy row 0 over row 1
    // and then over row 2, and the history would shrink to one task.
    for (int32_t k = 2; k > 0; --k)
      for (int32_t j = 0; j < 3; ++j) last[k][j] = last[k - 1][j];
    last[0][0] = l, last[0][1] = r, last[0][2] = s;
  }
  // The number of distinct triples closes the line. It shows how wide the draws spread, which the
  // bounds alone cannot: two tasks drawn in turn could have the same bounds as thousands.
  imports::trace(f, "draws"_s, mode, range, picture, lmin, lmax, rmin, rmax, smin, smax, wrong, repeats, zeros, past6,
                 notWhole, types, features, int32_t(distinct.size()));
}

// FNV-1a over the text of the tasks.
uint32_t hashText(const std::string& s, uint32_t h) {
  // The running hash comes in and goes out, so a long text can be hashed piece by piece with the
  // same outcome as in one go. Bytes are read as unsigned, since a negative char would be
  // sign-extended before the xor, and the multiplication relies on wrapping at 32 bits.
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The text of a number as the reference prints it: whole numbers bare,
// others with up to six decimals and no trailing zeros.
std::string numberText(double v) {
  char buffer[64];
  // Six fixed decimals first, then trimming: 12.5 becomes "12.500000" and ends as "12.5". The
  // fixed form also avoids an exponent, which the shorter printf formats would bring in for large
  // numbers.
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  std::string t = buffer;
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The trimming of zeros stops at the point, so 100 passes through "100." and keeps its own
  // zeros. The point has to go last; removing it before the zeros would turn 100 into 1.
  if (!t.empty() && t.back() == '.') t.pop_back();
  // A tiny negative such as -0.0000001 prints as "-0.000000" and trims to "-0". Written as "0" it
  // hashes the same as a plain zero.
  if (t == "-0") t = "0";
  return t;
}

}  // namespace
}  // namespace gradedoc

using namespace gradedoc;

// One generator serves all the modes, and traceDraws starts a new level for each call. The draws
// share one random stream, so inserting or reordering a mode shifts the tasks of whatever follows
// and can change the bounds and distinct counts in those lines.
void ThreeNumbersDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersDrawsDoc>& f,
                               NN<tq_gamedocs::ThreeNumbersDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<ThreeNumbersManager> g = f.construct<ThreeNumbersManager>();
  install(f, g);
  for (int32_t mode : {125, 126, 131}) traceDraws(f, g, engine, mode, 0);
  // Options 0 to 5 go through the engine, 7 through start's override. The same mix appears below
  // with -1, 6, 8 and 9, so that options on both sides of the known range are drawn.
  for (int32_t mode = 127; mode <= 130; ++mode)
    for (int32_t range : {0, 1, 2, 3, 4, 5, 7}) traceDraws(f, g, engine, mode, range);
  for (int32_t mode : {142, 150, 180, 143, 151, 181, 153, 154, 157})
    for (int32_t range : {0, 1, 5, -1}) traceDraws(f, g, engine, mode, range);
  for (int32_t mode : {152, 183, 155, 184, 156}) traceDraws(f, g, engine, mode, 0);
  for (int32_t mode = 196; mode <= 199; ++mode)
    for (int32_t range : {0, 1, 2, 3, 4, 5, 9}) traceDraws(f, g, engine, mode, range);
  for (int32_t mode = 215; mode <= 232; ++mode) traceDraws(f, g, engine, mode, 0);
  // Mode 215 has already run at option 0 in the loop above, so this adds its other known options
  // and 6, the first one beyond them.
  for (int32_t range : {1, 2, 3, 4, 5, 6}) traceDraws(f, g, engine, 215, range);
  for (int32_t mode = 233; mode <= 282; ++mode) traceDraws(f, g, engine, mode, 0);
  for (int32_t mode : {233, 244, 245, 256, 263, 272, 273, 282}) traceDraws(f, g, engine, mode, 1);
  for (int32_t mode = 257; mode <= 262; ++mode)
    for (int32_t range : {1, 5, 8}) traceDraws(f, g, engine, mode, range);
  imports::trace(f, "done"_s);
}

void SecondGradeDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::SecondGradeDrawsDoc>& f,
                              NN<tq_gamedocs::SecondGradeDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<SecondGradeManager> g = f.construct<SecondGradeManager>();
  install(f, g);
  // These modes are drawn at option 0 alone; the five modes of the next loop also run at other
  // options. Both pass the second grade's own sign and promise functions, because the defaults of
  // traceDraws know other mode numbers.
  for (int32_t mode : {26, 27, 29, 30, 31, 35, 38, 39, 40, 42, 43, 44, 45, 46, 47, 48})
    traceDraws(f, g, engine, mode, 0, secondGradeSign, secondGradeFeature);
  for (int32_t mode : {32, 34, 36, 37, 41})
    for (int32_t range : {0, 1, 2, 3, 5, 7}) traceDraws(f, g, engine, mode, range, secondGradeSign, secondGradeFeature);
  // The three-addend modes have no rule here: the last task stays.
  const double l = g.mNumOperand1(), r = g.mNumOperand2(), s = g.mNumResult();
  for (int32_t mode : {28, 33, 49}) {
    g.step2Start(mode, 3);
    // The three comparisons trace true only if step2Start changed none of the numbers. The list
    // length is traced beside them, so a record added without a new task would be visible as well.
    imports::trace(f, "no rule"_s, mode, g.mNumOperand1() == l, g.mNumOperand2() == r, g.mNumResult() == s,
                   f.toInt32(f.get(game::impl::mDontRepeat(g), "length"_n)));
  }
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// A task as the reference prints it: "left,right,result,type" for the
// one-line generators, "a1,b1,s1,a2,b2,s2,type" for the relation lines,
// "a,b,c,result" for three operands, "l1,l2,r1,r2,type" for balance
// equations.
template <class G>
std::string taskText(NN<G> g) {
  // Chooses the layout at compile time from the fields the generator has. The three-operand test
  // must come before the last branch: such a generator also has mNumOperand1, mNumOperand2 and
  // mNumResult, and would otherwise print without its third operand. The one-line task 4 + 8 = 12
  // with the right operand asked prints as "4,8,12,1".
  auto t = [](double v) { return numberText(v) + ","; };
  if constexpr (requires { g.mNumLeftOperand1(); }) {
    return t(g.mNumLeftOperand1()) + t(g.mNumLeftOperand2()) + t(g.mNumRightOperand1()) + t(g.mNumRightOperand2()) +
           std::to_string(g.mTaskType());
  } else if constexpr (requires { g.mNumTask1Operand1(); }) {
    return t(g.mNumTask1Operand1()) + t(g.mNumTask1Operand2()) + t(g.mNumTask1Result()) + t(g.mNumTask2Operand1()) +
           t(g.mNumTask2Operand2()) + t(g.mNumTask2Result()) + std::to_string(g.mTaskType());
  } else if constexpr (requires { g.mNumOperand3(); }) {
    return t(g.mNumOperand1()) + t(g.mNumOperand2()) + t(g.mNumOperand3()) + numberText(g.mNumResult());
  } else {
    return t(g.mNumOperand1()) + t(g.mNumOperand2()) + t(g.mNumResult()) + std::to_string(g.mTaskType());
  }
}

// The first 200 tasks of each mode at options 0 to 5, Math reseeded with
// mode * 10 + range for each block.
template <class G>
void traceBlocks(pc::Frame& f, NN<G> g, NN<GameEngine> engine, const std::vector<int32_t>& modes) {
  tq::MathClass* math = tq::mathClassOf(f.toplevel());
  for (int32_t mode : modes)
    for (int32_t range = 0; range <= 5; ++range) {
      // Reseeding for each block means that a changed rule in one mode does not shift the random
      // numbers of the next. Since the option is a single digit, mode * 10 + range differs for
      // every pair: mode 215 at option 3 uses 2153. The seed must be set before start, which draws
      // the block's first task.
      math->seedWith(uint32_t(mode * 10 + range));
      // The FNV-1a starting value for 32 bits. It is set anew here so that the hash covers one
      // block and can be compared on its own.
      uint32_t hash = 2166136261u;
      std::string first;
      for (int32_t i = 0; i < 200; ++i) {
        // Options 0 to 5 take start's short path, so just one task is drawn by it and none is
        // thrown away. A discarded draw would consume random numbers and move all 200 tasks.
        if (i == 0) start(f, g, engine, mode, range, 3);
        else g.step3GenerateTask();
        const std::string task = taskText(g);
        // The semicolon marks where a task ends, so digits cannot move from one task to the next
        // without changing the hash.
        hash = hashText(task + ";", hash);
        // Five tasks are printed in full beside the hash. The hash tells that a block differs, the
        // printed tasks often tell how.
        if (i < 5) first += (i ? " " : "") + task;
      }
      // The hash is passed as a double, which holds any unsigned 32-bit value exactly. As a signed
      // 32-bit number, values from 2147483648 up would turn negative.
      imports::trace(f, "block"_s, mode, range, pc::Value::of(pc::stringDefault(f, first.c_str())), double(hash));
    }
}

}  // namespace
}  // namespace gradedoc

// Covers 7 + 14 + 4 + 68 = 93 modes at six options, which gives 558 block lines before "done". The
// order of the modes is the order of those lines, so it has to stay as the recorded output has it.
void ThreeNumbersFixtureDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersFixtureDoc>& f,
                                 NN<tq_gamedocs::ThreeNumbersFixtureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<ThreeNumbersManager> g = f.construct<ThreeNumbersManager>();
  install(f, g);
  std::vector<int32_t> modes;
  for (int32_t m = 125; m <= 131; ++m) modes.push_back(m);
  for (int32_t m : {142, 143, 150, 151, 152, 153, 154, 155, 156, 157, 180, 181, 183, 184}) modes.push_back(m);
  for (int32_t m = 196; m <= 199; ++m) modes.push_back(m);
  for (int32_t m = 215; m <= 282; ++m) modes.push_back(m);
  traceBlocks(f, g, f.deref(a.mGameEngine()), modes);
  imports::trace(f, "done"_s);
}

// Leaves 21 modes and 126 block lines. Modes 28 and 33 are posed by the second grade's
// three-operand generator and get their blocks in OperandsFixtureDoc.
void SecondGradeFixtureDoc_ctor(pc::FrameOf<tq_gamedocs::SecondGradeFixtureDoc>& f,
                                NN<tq_gamedocs::SecondGradeFixtureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<SecondGradeManager> g = f.construct<SecondGradeManager>();
  install(f, g);
  std::vector<int32_t> modes;
  for (int32_t m = 26; m <= 48; ++m)
    if (m != 28 && m != 33) modes.push_back(m);
  traceBlocks(f, g, f.deref(a.mGameEngine()), modes);
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// The recognizer's reply: element 0 the head, the given slots from 1 on
// (-1 for the rest up to 6), the minus flag, the digits before the
// separator.
NN<builtin::Array> reply(pc::Frame& f, std::initializer_list<double> digits, int32_t minus = 0, int32_t comma = -1) {
  // Builds nine elements: the head at 0, digits at 1 to 6, the minus flag at 7 and the separator
  // position at 8. One digit 8 gives 0, 8, five times -1, 0, -1. The digits are doubles so that
  // NaN can be put in a slot. More than six of them would push the flag and the separator past
  // their places.
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, int32_t(0));
  int32_t n = 0;
  for (double d : digits) {
    f.call(a, "push"_n, d);
    ++n;
  }
  for (; n < 6; ++n) f.call(a, "push"_n, int32_t(-1));
  f.call(a, "push"_n, minus);
  f.call(a, "push"_n, comma);
  return a;
}

void traceTask(pc::Frame& f, pc::StrLit what, NN<ThreeNumbersManager> g) {
  imports::trace(f, what, g.mNumOperand1(), g.mNumOperand2(), g.mNumResult(), g.mTaskType());
}

}  // namespace
}  // namespace gradedoc

// Plays real levels through the loader, moving the range values and options between starts. Later
// steps depend on what earlier ones left behind: the no-level cases show the task of the previous
// level, and the reply cases need a range value that lets a level start.
void ThreeNumbersLevelDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersLevelDoc>& f,
                               NN<tq_gamedocs::ThreeNumbersLevelDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<GameView> view = f.deref(a.mGameView());
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  // The game type has to be active before load runs, because load takes no argument and the view's
  // generator is read right after it. Types and modes are passed to activateGameType in that
  // order.
  settings.activateGameType(43, 215);
  f.classOf<game::GameManagerLoader>().load();
  NN<ThreeNumbersManager> g = f.deref(f.coerce<ThreeNumbersManager>(pc::Value(view.mTaskManager())));
  imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())));
  // Range value 10: a level plays, its asked part the mode's whatever the
  // player chose.
  g.step2Start(215, 2);
  traceTask(f, "plays"_s, g);
  g.step2Start(217, 0);
  traceTask(f, "left asked"_s, g);
  // 2 and the unfilled 0: no level, one line each, the last task kept.
  for (int32_t value : {2, 0}) {
    // The value is changed on the class object while the option stays 0, so the same step2Start
    // call that played at 10 now meets 2 and then 0. Mode 218 is a different mode from the one
    // played last, which makes a task drawn by mistake easier to notice.
    settings.set_RANGE_1_INT_VALUE(value);
    g.step2Start(218, 0);
    traceTask(f, "no level"_s, g);
  }
  // Options 3 to 5 read the fourth value: 3 starts none, 4 plays.
  engine.setGameTaskRange(4);
  settings.set_RANGE_4_INT_VALUE(3);
  g.step2Start(232, 0);
  settings.set_RANGE_4_INT_VALUE(4);
  g.step2Start(232, 0);
  traceTask(f, "range value 4"_s, g);
  // Replies against 12 - ? = ... : a 4 + ? = 12 task with the right operand
  // asked, as mode 216 poses it.
  engine.setGameTaskRange(0);
  // The loop above left this value at 0, which starts no level. It goes back to 10, together with
  // option 0, so that mode 216 really starts and the replies are judged inside a running level.
  settings.set_RANGE_1_INT_VALUE(10);
  g.step2Start(216, 0);
  // Overwrites the drawn numbers after the start with a known task. Done before step2Start, the
  // values would be lost to the level's first draw.
  g.set_mNumOperand1(4.0);
  g.set_mNumOperand2(8.0);
  g.set_mNumResult(12.0);
  const double nan = std::nan("");
  // Just the head and one digit: the unused digit slots, the minus flag and the separator are
  // absent, which shows how a reply that ends early is read.
  NN<builtin::Array> shortReply = f.construct<builtin::Array>(int32_t(0), int32_t(8));
  // The correct answer is 8. The calls that follow change one thing at a time: NaN as the first
  // digit, NaN after a right digit, slot values that are no single digit, the minus flag set, and
  // a separator at 5 behind a single digit. All eight verdicts go into one trace line in this
  // order.
  const bool right = g.step4ProcessAnswer(reply(f, {8}));
  const bool shortOne = g.step4ProcessAnswer(shortReply);
  const bool nanOne = g.step4ProcessAnswer(reply(f, {nan}));
  const bool nanLater = g.step4ProcessAnswer(reply(f, {8, nan}));
  const bool ten = g.step4ProcessAnswer(reply(f, {10}));
  const bool huge = g.step4ProcessAnswer(reply(f, {999999}));
  const bool minus = g.step4ProcessAnswer(reply(f, {8}, 1));
  const bool beyond = g.step4ProcessAnswer(reply(f, {8}, 0, 5));
  imports::trace(f, "replies"_s, right, shortOne, nanOne, nanLater, ten, huge, minus, beyond);
  // Signed tasks: 5 - (-3) = 8 posed by mode 197, its negative right
  // operand answer bracketed.
  g.step2Start(197, 1);
  // The operands are set by hand, so the case does not depend on what mode 197 draws. The two
  // replies below carry the same digit 3 and differ in the minus flag alone, which shows whether
  // the sign takes part in the judgement.
  g.set_mNumOperand1(5.0);
  g.set_mNumOperand2(-3.0);
  g.set_mNumResult(8.0);
  imports::trace(f, "signed"_s, g.step4ProcessAnswer(reply(f, {3}, 1)), g.step4ProcessAnswer(reply(f, {3})));
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// The ten widgets of the relation display on a screen: inserted at index 1
// one after the other, line 1's left operand (made first) ends up at 10.
struct Lines {
  NN<Operand> w[10];
};
Lines linesOn(pc::Frame& f, NN<GameView> view) {
  // Looks the widgets up by position once and keeps the references. The positions hold right after
  // the display is made; anything inserted at index 1 later would move them, so take the lines
  // before adding to the view.
  auto at = [&](int32_t i) { return f.deref(f.coerce<Operand>(f.call(view, "getChildAt"_n, i))); };
  return {{at(10), at(9), at(8), at(7), at(6), at(5), at(4), at(3), at(2), at(1)}};
}

// "<what> <x of each widget of the line> <y> <visible flags>".
void traceRow(pc::Frame& f, pc::StrLit what, const Lines& l, int32_t first) {
  const NN<Operand>* w = l.w + first;
  imports::trace(f, what, w[0].x(), w[1].x(), w[2].x(), w[3].x(), w[4].x(), w[0].y(), w[0].visible(), w[1].visible(),
                 w[2].visible(), w[3].visible(), w[4].visible());
}

pc::Value picturesOf(pc::Frame& f, NN<Operand> o) {
  // Lists all child pictures of a widget in order, joined by spaces, so a minus sign or bracket
  // beside the digits becomes visible in the trace. A widget without children gives an empty text.
  NN<builtin::Array> names = f.construct<builtin::Array>();
  for (int32_t i = 0; i < o.numChildren(); ++i) {
    pc::Value cls = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(),
                                f.call(o, "getChildAt"_n, i));
    f.call(names, "push"_n, f.call(cls, "substr"_n, 13));
  }
  return f.call(names, "join"_n, " "_s);
}

void setRelation(NN<FirstGradeRelationManager> g, double a1, double b1, double s1, double a2, double b2, double s2,
                 int32_t type) {
  g.set_mNumTask1Operand1(a1);
  g.set_mNumTask1Operand2(b1);
  g.set_mNumTask1Result(s1);
  g.set_mNumTask2Operand1(a2);
  g.set_mNumTask2Operand2(b2);
  g.set_mNumTask2Result(s2);
  g.set_mTaskType(type);
}

}  // namespace
}  // namespace gradedoc

void RelationDoc_ctor(pc::FrameOf<tq_gamedocs::RelationDoc>& f, NN<tq_gamedocs::RelationDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<GameView> view = f.deref(a.mGameView());
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  settings.activateGameType(19, 23);
  f.classOf<game::GameManagerLoader>().load();
  NN<FirstGradeRelationManager> g = f.deref(f.coerce<FirstGradeRelationManager>(pc::Value(view.mTaskManager())));
  imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())), view.numChildren());
  // A second game type is activated and loaded on the same view. The strict comparison traces true
  // only if the loader kept the very same generator object, not merely one of the same class.
  settings.activateGameType(18, 118);
  f.classOf<game::GameManagerLoader>().load();
  imports::trace(f, "same generator"_s, f.strictEquals(pc::Value(view.mTaskManager()), pc::Value(g)));
  Lines l = linesOn(f, view);
  NN<game::games_firstGrade::FirstGradeRelationRenderer> r = f.deref(g.mNativeTaskRenderer());
  // A level of mode 23 at option 0: the player's type has no effect.
  g.step2Start(23, 1);
  imports::trace(f, "task"_s, g.mNumTask1Operand1(), g.mNumTask1Operand2(), g.mNumTask1Result(), g.mNumTask2Operand1(),
                 g.mNumTask2Operand2(), g.mNumTask2Result(), g.mTaskType());
  imports::trace(f, "signs"_s, picturesOf(f, l.w[1]), picturesOf(f, l.w[6]));
  // 19 - ? = 15 below 15 + 4 = 19 (digits and signs 60 wide): the group of
  // line 2 follows the writing up to 1280 - 60 - 120 - 103 = 997; line 1
  // never moves.
  r.step3SetOperatorSign(12);
  setRelation(g, 15, 4, 19, 19, 4, 15, 1);
  r.step4PrepareConfiguredTaskForDisplay();
  r.step5ShowTask();
  traceRow(f, "line1 laid out"_s, l, 0);
  traceRow(f, "line2 laid out"_s, l, 5);
  // 400 and 600 are strokes on the screen, 5000 lies far beyond its width of 1280 and tests the
  // limit. The last traced value is the right edge of the result, which shows whether the group
  // still ends inside the screen.
  for (double x : {400.0, 600.0, 5000.0}) {
    r.step6OnBoardPaint(x);
    imports::trace(f, "stroke"_s, x, l.w[8].x(), l.w[9].x(), l.w[9].x() + l.w[9].width());
  }
  traceRow(f, "line1 after strokes"_s, l, 0);
  // A wrong answer red, hidden again; the right one green; line 1 as it was.
  const bool wrong = g.step4ProcessAnswer(f.construct<builtin::Array>(int32_t(0), int32_t(5), int32_t(-1), int32_t(-1),
                                                                       int32_t(-1), int32_t(-1), int32_t(-1),
                                                                       int32_t(0), int32_t(-1)));
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "wrong"_s, wrong, picturesOf(f, l.w[7]), l.w[7].x(), l.w[7].visible());
  r.step10HideIncorrectAnswer();
  imports::trace(f, "hidden"_s, l.w[7].numChildren(), l.w[7].visible());
  const bool right = g.step4ProcessAnswer(f.construct<builtin::Array>(int32_t(0), int32_t(4), int32_t(-1), int32_t(-1),
                                                                       int32_t(-1), int32_t(-1), int32_t(-1),
                                                                       int32_t(0), int32_t(-1)));
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "right"_s, right, picturesOf(f, l.w[7]), l.w[7].x(), l.w[7].visible());
  traceRow(f, "line1 after answers"_s, l, 0);
  // The left operand and the result asked; the plus sign on line 2 with a
  // minus above; negative numbers never bracketed.
  r.step3SetOperatorSign(11);
  setRelation(g, 7, 4, 3, 3, 4, 7, 2);
  r.step4PrepareConfiguredTaskForDisplay();
  traceRow(f, "left asked"_s, l, 5);
  imports::trace(f, "left signs"_s, picturesOf(f, l.w[1]), picturesOf(f, l.w[6]));
  setRelation(g, -3, 4, 1, 1, -4, -3, 0);
  r.step4PrepareConfiguredTaskForDisplay();
  traceRow(f, "result asked"_s, l, 5);
  imports::trace(f, "negatives"_s, picturesOf(f, l.w[0]), picturesOf(f, l.w[7]));
  // 10,000 draws of each mode and range: line 1 complete, line 2 the same
  // numbers undone; every asked part of line 2.
  for (int32_t mode : {23, 118})
    for (int32_t range : {0, 1, 5}) {
      // The option is set straight on the engine, which is enough because 0, 1 and 5 are known to
      // the progress model. start's detour is needed for others only.
      engine.setGameTaskRange(range);
      g.step2Start(mode, 0);
      double smin = 1e9, smax = -1e9;
      int32_t wrongLines = 0, repeats = 0, types = 0;
      double last[3][3] = {};
      for (int32_t i = 0; i < 10000; ++i) {
        if (i > 0) g.step3GenerateTask();
        const double a1 = g.mNumTask1Operand1(), b1 = g.mNumTask1Operand2(), s1 = g.mNumTask1Result();
        const double a2 = g.mNumTask2Operand1(), b2 = g.mNumTask2Operand2(), s2 = g.mNumTask2Result();
        const double sum = mode == 23 ? s1 : s2;
        smin = std::fmin(smin, sum), smax = std::fmax(smax, sum);
        const bool ok = mode == 23 ? a1 + b1 == s1 && a2 == s1 && a2 - b2 == s2 && (b2 == a1 || b2 == b1)
                                   : a2 + b2 == s2 && a1 == s2 && a1 - b1 == s1 && (b1 == a2 || b1 == b2);
        wrongLines += !ok || a1 < 1 || b1 < 1 || s1 < 1;
        types |= 1 << g.mTaskType();
        for (int32_t k = 0; k < 3 && k < i; ++k) repeats += last[k][0] == a1 && last[k][1] == b1 && last[k][2] == s1;
        for (int32_t k = 2; k > 0; --k)
          for (int32_t j = 0; j < 3; ++j) last[k][j] = last[k - 1][j];
        last[0][0] = a1, last[0][1] = b1, last[0][2] = s1;
      }
      imports::trace(f, "relation"_s, mode, range, smin, smax, wrongLines, repeats, types);
    }
  // Another mode draws nothing.
  const double kept = g.mNumTask1Result();
  g.step2Start(17, 0);
  imports::trace(f, "no rule"_s, g.mNumTask1Result() == kept);
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// The seven widgets of the one three-operand display on a screen (the
// first made ends up at 7).
struct Seven {
  // Serves two displays of seven widgets. For three operands the numbers are elements 0, 2 and 4,
  // with the equals sign at 5 and the answer at 6. For balance equations the numbers are 0, 2, 4
  // and 6, with the signs at 1 and 5 and the equals sign at 3.
  NN<Operand> w[7];
};
Seven sevenOn(pc::Frame& f, NN<GameView> view) {
  auto at = [&](int32_t i) { return f.deref(f.coerce<Operand>(f.call(view, "getChildAt"_n, i))); };
  return {{at(7), at(6), at(5), at(4), at(3), at(2), at(1)}};
}

void traceSeven(pc::Frame& f, pc::StrLit grade, pc::StrLit what, const Seven& s) {
  imports::trace(f, grade, what, s.w[0].x(), s.w[1].x(), s.w[2].x(), s.w[3].x(), s.w[4].x(), s.w[5].x(), s.w[6].x(),
                 s.w[0].y(), s.w[6].visible());
}

// One display through the loader: the task a, b, c with `sign` laid out,
// a green 12 placed after the equals sign, then a wrong answer hidden.
template <class G>
void showThree(pc::Frame& f, pc::StrLit grade, int32_t type, int32_t mode, double a, double b, double c, int32_t sign) {
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  NN<StandInMain> app1 = app(f);
  NN<GameView> view = f.deref(app1.mGameView());
  settings.activateGameType(type, mode);
  f.classOf<game::GameManagerLoader>().load();
  NN<G> g = f.deref(f.coerce<G>(pc::Value(view.mTaskManager())));
  imports::trace(f, grade, "installed"_s, f.toString(pc::Value(view.mTaskManager())), view.numChildren());
  Seven s = sevenOn(f, view);
  auto r = f.deref(g.mNativeTaskRenderer());
  g.set_mNumOperand1(a);
  g.set_mNumOperand2(b);
  g.set_mNumOperand3(c);
  // The result is a placeholder for the layout. The answer shown later is handed to the renderer
  // directly and never judged against this number.
  g.set_mNumResult(0.0);
  r.step3SetOperatorSign(sign);
  // Lays the same task out twice, once with the setting on and once off, so the two trace lines
  // show what the setting alone moves.
  for (bool shot : {true, false}) {
    settings.set_USE_MATH_SHOT(shot);
    r.step4PrepareConfiguredTaskForDisplay();
    traceSeven(f, grade, shot ? "shot"_s : "plain"_s, s);
  }
  // The loop ends with the setting off. It lives on the class object and would carry over to later
  // displays, so it is switched on again here.
  settings.set_USE_MATH_SHOT(true);
  r.step5ShowTask();
  imports::trace(f, grade, "pictures"_s, picturesOf(f, s.w[0]), picturesOf(f, s.w[1]), picturesOf(f, s.w[2]),
                 picturesOf(f, s.w[3]), picturesOf(f, s.w[4]));
  r.step6OnBoardPaint(5000);
  traceSeven(f, grade, "stroke"_s, s);
  // Spells 1 and 2 with the flag in slot 7 set, which is -12; the second call differs in that slot
  // alone and gives 12. Both traces compare the answer's left edge with the equals sign's right
  // edge, so a gap or an overlap turns the value false.
  r.step8SetAnswerValue(f.construct<builtin::Array>(int32_t(0), int32_t(1), int32_t(2), int32_t(-1), int32_t(-1),
                                                    int32_t(-1), int32_t(-1), int32_t(1), int32_t(-1)),
                        false, true);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, grade, "negative answer"_s, picturesOf(f, s.w[6]), s.w[6].x() == s.w[5].x() + s.w[5].width(),
                 s.w[6].visible());
  r.step8SetAnswerValue(f.construct<builtin::Array>(int32_t(0), int32_t(1), int32_t(2), int32_t(-1), int32_t(-1),
                                                    int32_t(-1), int32_t(-1), int32_t(-1), int32_t(-1)),
                        false, true);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, grade, "answer"_s, picturesOf(f, s.w[6]), s.w[6].x() == s.w[5].x() + s.w[5].width(),
                 s.w[6].visible());
  r.step10HideIncorrectAnswer();
  // The task is shown once more after the answer was hidden, and the child count then tells
  // whether any of the answer's pictures are left.
  r.step5ShowTask();
  imports::trace(f, grade, "hidden"_s, s.w[6].numChildren());
}

// Counterpart of traceDraws for generators with three operands. The caller passes the sign and a
// known option, since the option goes straight to the engine without start's override.
template <class G>
void traceThree(pc::Frame& f, NN<G> g, NN<GameEngine> engine, int32_t mode, int32_t range, char op) {
  engine.setGameTaskRange(range);
  g.step2Start(mode, 0);
  double lo[4] = {1e9, 1e9, 1e9, 1e9}, hi[4] = {-1e9, -1e9, -1e9, -1e9};
  int32_t wrong = 0, repeats = 0, zeros = 0, negatives[3] = {0, 0, 0};
  double last[3][3] = {};
  for (int32_t i = 0; i < 10000; ++i) {
    if (i > 0) g.step3GenerateTask();
    const double v[4] = {g.mNumOperand1(), g.mNumOperand2(), g.mNumOperand3(), g.mNumResult()};
    for (int32_t k = 0; k < 4; ++k) lo[k] = std::fmin(lo[k], v[k]), hi[k] = std::fmax(hi[k], v[k]);
    // Differences are taken from left to right: with -5, -3 and -2 the result is -5 + 3 + 2 = 0.
    // Any sign other than '+' and '-' is read as a product.
    const double want = op == '+' ? v[0] + v[1] + v[2] : op == '-' ? v[0] - v[1] - v[2] : v[0] * v[1] * v[2];
    wrong += game::tasks::fix6(f, want) != v[3] || game::tasks::fix6(f, v[0]) != v[0];
    zeros += v[0] == 0 || v[1] == 0 || v[2] == 0;
    // Negatives are counted by position, so a rule that lets only some of the operands go below
    // zero can be told from one that allows it everywhere.
    for (int32_t k = 0; k < 3; ++k) negatives[k] += v[k] < 0;
    // The result is left out of the comparison: with a fixed sign, equal operands in equal order
    // already mean the same task. The same numbers in another order count as a different one.
    for (int32_t k = 0; k < 3 && k < i; ++k) repeats += last[k][0] == v[0] && last[k][1] == v[1] && last[k][2] == v[2];
    for (int32_t k = 2; k > 0; --k)
      for (int32_t j = 0; j < 3; ++j) last[k][j] = last[k - 1][j];
    last[0][0] = v[0], last[0][1] = v[1], last[0][2] = v[2];
  }
  imports::trace(f, "three"_s, mode, range, lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], lo[3], hi[3], wrong, repeats, zeros,
                 negatives[0], negatives[1], negatives[2]);
}

}  // namespace
}  // namespace gradedoc

void ThreeOperandsDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeOperandsDoc>& f, NN<tq_gamedocs::ThreeOperandsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using namespace game;
  showThree<games_firstGrade::FirstGradeThreeOperandsManager>(f, "first"_s, 18, 17, 3, 4, 5, 11);
  showThree<games_secondGrade::SecondGradeThreeOperandsManager>(f, "second"_s, 20, 33, 2.5, 4, 5, 11);
  showThree<games_thirdGrade::ThirdGradeThreeOperandsManager>(f, "third"_s, 23, 51, -3, -2, 5, 11);
  showThree<games_fourthGrade::FourthGradeThreeOperandsManager>(f, "fourth"_s, 42, 201, -5, -3, -2, 12);
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  {
    NN<games_firstGrade::FirstGradeThreeOperandsManager> g = f.construct<games_firstGrade::FirstGradeThreeOperandsManager>();
    install(f, g);
    traceThree(f, g, engine, 17, 0, '+');
  }
  {
    NN<games_secondGrade::SecondGradeThreeOperandsManager> g = f.construct<games_secondGrade::SecondGradeThreeOperandsManager>();
    // Each generator replaces the one before it on the same view, so that view and generator agree
    // while its tasks are drawn.
    install(f, g);
    traceThree(f, g, engine, 28, 0, '+');
    for (int32_t range : {0, 1, 2, 5}) traceThree(f, g, engine, 33, range, '+');
  }
  {
    NN<games_thirdGrade::ThirdGradeThreeOperandsManager> g = f.construct<games_thirdGrade::ThirdGradeThreeOperandsManager>();
    install(f, g);
    for (int32_t mode : {51, 52})
      for (int32_t range : {0, 1, 2, 3, 5}) traceThree(f, g, engine, mode, range, '+');
    traceThree(f, g, engine, 67, 0, '*');
    for (int32_t mode : {88, 144})
      for (int32_t range : {0, 1}) traceThree(f, g, engine, mode, range, '+');
  }
  {
    NN<games_fourthGrade::FourthGradeThreeOperandsManager> g = f.construct<games_fourthGrade::FourthGradeThreeOperandsManager>();
    install(f, g);
    traceThree(f, g, engine, 97, 0, '*');
    for (int32_t range : {0, 1, 2, 5}) {
      traceThree(f, g, engine, 200, range, '+');
      traceThree(f, g, engine, 201, range, '-');
      traceThree(f, g, engine, 202, range, '*');
    }
    // A mode without a rule keeps the last task.
    const double kept = g.mNumResult();
    g.step2Start(199, 0);
    imports::trace(f, "no rule"_s, g.mNumResult() == kept);
  }
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// "<case> <x of the seven widgets> <y> <visible flags>".
void traceBalance(pc::Frame& f, pc::StrLit what, const Seven& s) {
  imports::trace(f, what, s.w[0].x(), s.w[1].x(), s.w[2].x(), s.w[3].x(), s.w[4].x(), s.w[5].x(), s.w[6].x(), s.w[0].y(),
                 s.w[0].visible(), s.w[2].visible(), s.w[4].visible(), s.w[6].visible());
}

// The same nine elements as reply makes, but with whole-number digits and a minus slot that
// defaults to -1 instead of 0. The digit 5 gives 0, 5, then seven times -1.
NN<builtin::Array> digits(pc::Frame& f, std::initializer_list<int32_t> d, int32_t minus = -1) {
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, int32_t(0));
  int32_t n = 0;
  for (int32_t v : d) f.call(a, "push"_n, v), ++n;
  for (; n < 6; ++n) f.call(a, "push"_n, int32_t(-1));
  f.call(a, "push"_n, minus);
  f.call(a, "push"_n, int32_t(-1));
  return a;
}

// The type picks the asked number in reading order: 0 and 1 on the left side, 2 and 3 on the
// right. Only the fields change, so the display shows the task after the next
// step4PrepareConfiguredTaskForDisplay.
template <class G>
void setBalance(NN<G> g, double a, double b, double c, double d, int32_t type) {
  g.set_mNumLeftOperand1(a);
  g.set_mNumLeftOperand2(b);
  g.set_mNumRightOperand1(c);
  g.set_mNumRightOperand2(d);
  g.set_mTaskType(type);
}

template <class G>
void traceBalanceDraws(pc::Frame& f, NN<G> g, NN<GameEngine> engine, int32_t mode, int32_t range, char op) {
  engine.setGameTaskRange(range);
  g.step2Start(mode, 0);
  double lo = 1e9, hi = -1e9;
  int32_t wrong = 0, same = 0, repeats = 0, types[4] = {0, 0, 0, 0};
  double last[3][4] = {};
  for (int32_t i = 0; i < 10000; ++i) {
    if (i > 0) g.step3GenerateTask();
    const double v[4] = {g.mNumLeftOperand1(), g.mNumLeftOperand2(), g.mNumRightOperand1(), g.mNumRightOperand2()};
    for (double x : v) lo = std::fmin(lo, x), hi = std::fmax(hi, x);
    // Checks that both sides have the same value: 12 - 5 and 9 - 2 are both 7. The sign is the
    // same on the two sides.
    wrong += op == '+' ? v[0] + v[1] != v[2] + v[3] : v[0] - v[1] != v[2] - v[3];
    // Counts tasks whose sides are the same pair in the same order, such as 7 + 5 = 7 + 5, where
    // the answer could be copied off. A swapped pair like 7 + 5 = 5 + 7 is not counted.
    same += v[0] == v[2] && v[1] == v[3];
    const int32_t t = g.mTaskType();
    // Keeps a tally per asked number instead of a mask, so an uneven spread over the four parts
    // shows up too.
    if (t >= 0 && t < 4) ++types[t];
    for (int32_t k = 0; k < 3 && k < i; ++k)
      repeats += last[k][0] == v[0] && last[k][1] == v[1] && last[k][2] == v[2] && last[k][3] == v[3];
    for (int32_t k = 2; k > 0; --k)
      for (int32_t j = 0; j < 4; ++j) last[k][j] = last[k - 1][j];
    for (int32_t j = 0; j < 4; ++j) last[0][j] = v[j];
  }
  imports::trace(f, "balance"_s, mode, range, lo, hi, wrong, same, repeats, types[0], types[1], types[2], types[3]);
}

}  // namespace
}  // namespace gradedoc

void BalanceDoc_ctor(pc::FrameOf<tq_gamedocs::BalanceDoc>& f, NN<tq_gamedocs::BalanceDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using game::games_secondGrade::SecondGradeBalanceEquationsManager;
  using game::games_thirdGrade::ThirdGradeBalanceEquationsManager;
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  {
    // The third grade's display through the loader, at y 240.
    NN<StandInMain> a = app(f);
    NN<GameView> view = f.deref(a.mGameView());
    settings.activateGameType(24, 123);
    f.classOf<game::GameManagerLoader>().load();
    NN<ThirdGradeBalanceEquationsManager> g =
        f.deref(f.coerce<ThirdGradeBalanceEquationsManager>(pc::Value(view.mTaskManager())));
    imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())), view.numChildren());
    auto r = f.deref(g.mNativeTaskRenderer());
    Seven s = sevenOn(f, view);
    setBalance(g, 12, 5, 9, 2, 1);
    r.step3SetOperatorSign(12);
    r.step4PrepareConfiguredTaskForDisplay();
    traceBalance(f, "third"_s, s);
    imports::trace(f, "third signs"_s, picturesOf(f, s.w[1]), picturesOf(f, s.w[5]));
  }
  NN<StandInMain> a = app(f);
  NN<GameView> view = f.deref(a.mGameView());
  settings.activateGameType(21, 120);
  f.classOf<game::GameManagerLoader>().load();
  NN<SecondGradeBalanceEquationsManager> g =
      f.deref(f.coerce<SecondGradeBalanceEquationsManager>(pc::Value(view.mTaskManager())));
  imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())), view.numChildren());
  auto r = f.deref(g.mNativeTaskRenderer());
  Seven s = sevenOn(f, view);
  r.step3SetOperatorSign(11);
  // ? + 5 = 4 + 8: the left sign at 50 + 200, then the group follows the
  // writing up to where the last number ends at 1280.
  setBalance(g, 7, 5, 4, 8, 0);
  r.step4PrepareConfiguredTaskForDisplay();
  r.step5ShowTask();
  traceBalance(f, "first asked"_s, s);
  // Two strokes lie close to the left sign, the other two far beyond the screen. The right edge of
  // the last number is traced with each, which shows where the group stops.
  for (double x : {300.0, 330.0, 2000.0, 3000.0}) {
    r.step6OnBoardPaint(x);
    imports::trace(f, "stroke"_s, x, s.w[1].x(), s.w[6].x() + s.w[6].width());
  }
  // A wider answer ends at the left sign, left of 50 when it must.
  r.step8SetAnswerValue(digits(f, {1, 2, 3, 4, 5, 6}), true, false);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "wide first"_s, s.w[0].x(), s.w[0].x() + s.w[0].width() == s.w[1].x(), s.w[0].visible());
  r.step10HideIncorrectAnswer();
  imports::trace(f, "hidden"_s, s.w[0].numChildren(), s.w[0].visible(), s.w[1].x());
  // 1234 as the asked first number: its place is its own width.
  setBalance(g, 1234, 5, 1231, 8, 0);
  r.step4PrepareConfiguredTaskForDisplay();
  traceBalance(f, "first wide place"_s, s);
  // 12 + ? = 9 + 8: the equals sign at 230 + 200; a narrow answer centred
  // in the gap, a 4-digit one right after the sign with the rest behind it.
  setBalance(g, 12, 5, 9, 8, 1);
  r.step4PrepareConfiguredTaskForDisplay();
  traceBalance(f, "second asked"_s, s);
  // One digit is narrower than the gap left for the answer and the next reply of four digits is
  // wider, so the two take different ways through the placement. The equals sign's position is
  // traced with the first to show that it stayed.
  r.step8SetAnswerValue(digits(f, {5}), false, true);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "narrow second"_s, s.w[2].x(), s.w[3].x());
  r.step8SetAnswerValue(digits(f, {1, 2, 3, 4}), true, false);
  r.step9SetFinalPositionAndShowAnswer();
  traceBalance(f, "wide second"_s, s);
  // 12 + 5 = ? + 8, and the same wide answer in the right gap.
  setBalance(g, 12, 5, 9, 8, 2);
  r.step4PrepareConfiguredTaskForDisplay();
  traceBalance(f, "third asked"_s, s);
  r.step8SetAnswerValue(digits(f, {1, 2, 3, 4}), true, false);
  r.step9SetFinalPositionAndShowAnswer();
  traceBalance(f, "wide third"_s, s);
  // 12 + 5 = 9 + ?: nothing moves; the answer after the right sign; a
  // negative answer has its minus and no brackets.
  setBalance(g, 12, 5, 9, 8, 3);
  r.step4PrepareConfiguredTaskForDisplay();
  r.step6OnBoardPaint(3000);
  traceBalance(f, "last asked"_s, s);
  r.step8SetAnswerValue(digits(f, {8}, 1), true, false);
  r.step9SetFinalPositionAndShowAnswer();
  imports::trace(f, "last answer"_s, s.w[6].x(), picturesOf(f, s.w[6]), s.w[6].visible());
  // Another type: the numbers drawn, nothing placed, the steps change nothing.
  setBalance(g, 1, 2, 3, 4, 7);
  r.step4PrepareConfiguredTaskForDisplay();
  r.step6OnBoardPaint(3000);
  r.step8SetAnswerValue(digits(f, {8}), true, false);
  r.step9SetFinalPositionAndShowAnswer();
  r.step10HideIncorrectAnswer();
  r.step2HideTask();
  traceBalance(f, "other type"_s, s);
  imports::trace(f, "other type pictures"_s, picturesOf(f, s.w[0]), picturesOf(f, s.w[6]));
  // A level: every number asked in turn whatever the player chose, each
  // judged by its own number.
  g.step2Start(120, 3);
  int32_t rights = 0;
  for (int32_t i = 0; i < 40; ++i) {
    // Goes on through the view and not by calling step3GenerateTask, so the level advances the way
    // the view itself does it.
    if (i > 0) view.setNextTask();
    const int32_t t = g.mTaskType();
    const double asked = t == 0 ? g.mNumLeftOperand1() : t == 1 ? g.mNumLeftOperand2() : t == 2 ? g.mNumRightOperand1()
                                                                                                : g.mNumRightOperand2();
    // Spells the asked number with one or two digits: 37 becomes 3 and 7, while 7 becomes 7
    // followed by an unused slot. This covers 0 to 99; from 100 on the first slot would hold more
    // than one digit. The tally reaches 40 only if every answer is accepted.
    rights += g.step4ProcessAnswer(digits(f, {int32_t(asked) / 10 > 0 ? int32_t(asked) / 10 : int32_t(asked) % 10,
                                              int32_t(asked) / 10 > 0 ? int32_t(asked) % 10 : -1}));
  }
  imports::trace(f, "level"_s, rights);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  for (int32_t range : {0, 1, 2, 3, 4, 6}) traceBalanceDraws(f, g, engine, 120, range, '-');
  // From here on only numbers are read, so it does not matter that the seven widgets looked up
  // earlier belong to the second grade's display.
  NN<ThirdGradeBalanceEquationsManager> third = f.construct<ThirdGradeBalanceEquationsManager>();
  install(f, third);
  for (int32_t range : {0, 1, 2, 3, 5}) {
    traceBalanceDraws(f, third, engine, 121, range, '+');
    traceBalanceDraws(f, third, engine, 119, range, '+');
    traceBalanceDraws(f, third, engine, 123, range, '-');
    traceBalanceDraws(f, third, engine, 59, range, '-');
  }
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// Leaves out 51, 52, 67 and 88, which the three-operand generator poses, and 59, which belongs to
// the balance equations. The order counts: it fixes the order of the fixture's lines and, through
// benchGrade's rotation, which modes a bench run repeats and so its checksum.
std::vector<int32_t> thirdGradeModes() {
  std::vector<int32_t> modes = {49, 50, 53, 54, 55, 56, 57, 122, 58, 60, 61, 62, 63, 64, 65, 66, 68, 69, 70, 71, 72, 73, 212};
  for (int32_t m = 74; m <= 82; ++m) modes.push_back(m);
  modes.push_back(213);
  for (int32_t m = 204; m <= 211; ++m) modes.push_back(m);
  modes.push_back(214);
  modes.push_back(86);
  modes.push_back(87);
  return modes;
}

}  // namespace
}  // namespace gradedoc

void ThirdGradeFixtureDoc_ctor(pc::FrameOf<tq_gamedocs::ThirdGradeFixtureDoc>& f,
                               NN<tq_gamedocs::ThirdGradeFixtureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<game::games_thirdGrade::ThirdGradeManager> g = f.construct<game::games_thirdGrade::ThirdGradeManager>();
  install(f, g);
  traceBlocks(f, g, f.deref(a.mGameEngine()), thirdGradeModes());
  imports::trace(f, "done"_s);
}

void FourthGradeFixtureDoc_ctor(pc::FrameOf<tq_gamedocs::FourthGradeFixtureDoc>& f,
                                NN<tq_gamedocs::FourthGradeFixtureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<game::games_fourthGrade::FourthGradeManager> g = f.construct<game::games_fourthGrade::FourthGradeManager>();
  install(f, g);
  traceBlocks(f, g, f.deref(a.mGameEngine()), {90, 91, 92, 93, 94, 95, 96});
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// Names the sums and differences one by one and the quotients 69 to 82 and 212 as a band.
// Everything else in the list, 204 to 211, 213 and 214 included, is a product, so a new sum or
// difference has to be added to the switch.
char thirdGradeSign(int32_t mode) {
  switch (mode) {
    case 49: case 50: case 53: case 54: case 86: return '+';
    case 55: case 56: case 57: case 122: case 58: case 87: return '-';
    default: break;
  }
  if ((mode >= 69 && mode <= 82) || mode == 212) return '/';
  return '*';
}
char fourthGradeSign(int32_t) { return '*'; }

// Mode 93's second number below 100 (from the fourth range option on);
// mode 96's factors: a multiple of 10, and 100, 110, 120 never 1000 and up.
int32_t fourthGradeFeature(int32_t mode, double l, double r, double) {
  if (mode == 93) return std::fmax(l, r) < 100;
  if (mode == 96) {
    // Rejects factors that are not multiples of 10 and the values 1000, 1100 and 1200. 100, 110
    // and 120 pass; a task counts once even if both factors are bad.
    auto bad = [](double v) { return std::fmod(v, 10) != 0 || v == 1000 || v == 1100 || v == 1200; };
    return bad(l) || bad(r);
  }
  return 0;
}
int32_t noFeature(int32_t, double, double, double) { return 0; }

}  // namespace
}  // namespace gradedoc

void GradeDrawsDoc_ctor(pc::FrameOf<tq_gamedocs::GradeDrawsDoc>& f, NN<tq_gamedocs::GradeDrawsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using game::games_thirdGrade::ThirdGradeManager;
  using game::games_fourthGrade::FourthGradeManager;
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  NN<GameView> view = f.deref(a.mGameView());
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  settings.activateGameType(23, 54);
  f.classOf<game::GameManagerLoader>().load();
  NN<ThirdGradeManager> g = f.deref(f.coerce<ThirdGradeManager>(pc::Value(view.mTaskManager())));
  imports::trace(f, "installed"_s, f.toString(pc::Value(view.mTaskManager())));
  for (int32_t mode : thirdGradeModes()) {
    // Modes listed here are drawn at six options, of which 7 goes through start's override. The
    // others get a single run at option 0, which keeps the document from drawing the same rule six
    // times over.
    const bool ranged = mode == 50 || mode == 53 || mode == 54 || mode == 56 || mode == 57 || mode == 122 ||
                        mode == 58 || mode == 65 || mode == 66 || mode == 86 || mode == 87;
    if (!ranged) {
      traceDraws(f, g, engine, mode, 0, thirdGradeSign, noFeature);
      continue;
    }
    for (int32_t range : {0, 1, 2, 3, 5, 7}) traceDraws(f, g, engine, mode, range, thirdGradeSign, noFeature);
  }
  // The sentences ask an operand even when the result was chosen.
  for (int32_t mode : {54, 122}) {
    engine.setGameTaskRange(0);
    g.step2Start(mode, 0);
    int32_t types = 0;
    for (int32_t i = 0; i < 1000; ++i) {
      g.step3GenerateTask();
      // Bit 0 stands for the result, which is the part chosen at the start. If the sentences ask
      // nothing but the two operands, the mask is 2 + 4 = 6.
      types |= 1 << g.mTaskType();
    }
    imports::trace(f, "sentence types"_s, mode, types);
  }
  // The level at the start, kept by the generator.
  view.set_mCurrentGameLevel(9u);
  g.step2Start(62, 3);
  imports::trace(f, "level"_s, game::impl::mGameLevel(g));
  // All types over 3,000 tasks of mode 62: each about a third.
  int32_t counts[3] = {0, 0, 0};
  for (int32_t i = 0; i < 3000; ++i) {
    g.step3GenerateTask();
    if (g.mTaskType() >= 0 && g.mTaskType() < 3) ++counts[g.mTaskType()];
  }
  imports::trace(f, "all types"_s, counts[0], counts[1], counts[2]);
  // Replies: 42, 4.2, -4.2, a digit alone at index 3, 0.3 for 0.1 + 0.2.
  auto replyOf = [&](std::initializer_list<int32_t> e) {
    NN<builtin::Array> arr = f.construct<builtin::Array>();
    for (int32_t v : e) f.call(arr, "push"_n, v);
    return arr;
  };
  imports::trace(f, "replies"_s, g.converResultToNumber(replyOf({-1, 4, 2, -1, -1, -1, -1, -1, -1})),
                 g.converResultToNumber(replyOf({-1, 4, 2, -1, -1, -1, -1, -1, 1})),
                 g.converResultToNumber(replyOf({-1, 4, 2, -1, -1, -1, -1, 1, 1})),
                 g.converResultToNumber(replyOf({-1, -1, -1, 7, -1, -1, -1, -1, -1})));
  g.step2Start(86, 0);
  g.set_mNumOperand1(0.1);
  g.set_mNumOperand2(0.2);
  g.set_mNumResult(game::tasks::fix6(f, 0.1 + 0.2));
  g.set_mTaskType(0);
  // The first reply has the digits 0 and 3 with the separator after one digit, so it reads 0.3;
  // the second adds a 1 and reads 0.31. Six-decimal rounding of the stored result is what lets 0.3
  // equal 0.1 + 0.2.
  imports::trace(f, "decimal"_s, g.mNumResult(), g.step4ProcessAnswer(replyOf({-1, 0, 3, -1, -1, -1, -1, -1, 1})),
                 g.step4ProcessAnswer(replyOf({-1, 0, 3, 1, -1, -1, -1, -1, 1})));
  // The frame's own cases on this generator: the replies of the frame's
  // list (elements 1 to 8), an empty reply, the ring of three (A, B, C, D
  // leave [D, B, C], then E replaces B), a record of another length, and
  // every record new after a reset.
  constexpr int32_t kFrameReplies[][8] = {
      {4, 2, -1, -1, -1, -1, 0, -1}, {4, -1, 2, -1, -1, -1, 0, -1}, {4, 2, -1, -1, -1, -1, 1, -1},
      {4, 2, 5, -1, -1, -1, 0, 1},   {4, 2, -1, -1, -1, -1, 0, 0},  {4, 2, -1, -1, -1, -1, 0, 2},
  };
  NN<builtin::Array> read = f.construct<builtin::Array>();
  for (const auto& row : kFrameReplies) {
    NN<builtin::Array> arr = f.construct<builtin::Array>();
    f.call(arr, "push"_n, int32_t(0));
    for (int32_t v : row) f.call(arr, "push"_n, v);
    f.call(read, "push"_n, g.converResultToNumber(arr));
  }
  imports::trace(f, "frame replies"_s, f.call(read, "join"_n, " "_s), g.converResultToNumber(f.construct<builtin::Array>()));
  g.step2Start(63, 0);
  NN<builtin::Array> made = f.construct<builtin::Array>();
  auto record = [&] {
    // Copies the task in the layout of the generator's own records, with the mode as fourth
    // element, so that the joined texts can be compared. The copies must be taken before the next
    // draw overwrites the fields.
    f.call(made, "push"_n, f.construct<builtin::Array>(g.mNumOperand1(), g.mNumOperand2(), g.mNumResult(), int32_t(63)));
  };
  record();
  for (int32_t i = 0; i < 3; ++i) {
    g.step3GenerateTask();
    record();
  }
  auto listText = [&] { return f.call(game::impl::mDontRepeat(g), "join"_n, " | "_s); };
  // Joining the outer list turns each inner record into text with commas, so the expected records
  // are joined with a comma as well. Another separator here would make the comparison fail even
  // for equal records.
  auto madeText = [&](int32_t i) { return f.call(made.at(uint32_t(i)), "join"_n, ","_s); };
  // made holds A to D at 0 to 3. The fourth record has taken the place of the first, hence the
  // expected order 3, 1, 2; after one more draw it is 3, 4, 2. The pointer is traced to show which
  // place comes next.
  imports::trace(f, "ring full"_s, f.strictEquals(listText(), f.call(f.construct<builtin::Array>(madeText(3), madeText(1), madeText(2)), "join"_n, " | "_s)),
                 game::impl::mDontRepeatArrayPointer(g));
  g.step3GenerateTask();
  record();
  imports::trace(f, "ring replaced"_s, f.strictEquals(listText(), f.call(f.construct<builtin::Array>(madeText(3), madeText(4), madeText(2)), "join"_n, " | "_s)),
                 game::impl::mDontRepeatArrayPointer(g));
  NN<builtin::Array> last = f.deref(f.coerce<builtin::Array>(made.at(4u)));
  // concat returns a new array with a fifth element and leaves the original as it was, so both
  // lengths can be looked up against the same list.
  NN<builtin::Array> longer = f.deref(f.coerce<builtin::Array>(f.call(last, "concat"_n, int32_t(0))));
  const bool sameUsed = game::tasks::taskWasUsed(f, game::impl::mDontRepeat(g), last);
  const bool longerUsed = game::tasks::taskWasUsed(f, game::impl::mDontRepeat(g), longer);
  // The lookups before the reset and the one after it use the same record, so a changed answer can
  // come from the emptied list alone.
  g.resetDontRepeatArray();
  const bool afterReset = game::tasks::taskWasUsed(f, game::impl::mDontRepeat(g), last);
  imports::trace(f, "records"_s, sameUsed, longerUsed, afterReset);
  // Another mode keeps the last task.
  const double kept = g.mNumResult();
  g.step2Start(51, 0);
  imports::trace(f, "no rule"_s, g.mNumResult() == kept);
  NN<FourthGradeManager> four = f.construct<FourthGradeManager>();
  install(f, four);
  for (int32_t mode : {90, 91, 96}) traceDraws(f, four, engine, mode, 0, fourthGradeSign, fourthGradeFeature);
  for (int32_t mode : {92, 93, 94, 95})
    for (int32_t range : {0, 1, 2, 3, 5, 7}) traceDraws(f, four, engine, mode, range, fourthGradeSign, fourthGradeFeature);
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// The reply spelling a whole number from 1 to 999999 (element 0 the head).
NN<builtin::Array> spell(pc::Frame& f, double value) {
  // Takes the digits from the right and writes them back in reverse: 42 is split into 2 and 4 and
  // lands as 4 and 2 in slots 1 and 2. The loop stops after six digits, so higher ones of a larger
  // number would be dropped, and a fraction is cut off.
  int32_t v = int32_t(value), d[6], n = 0;
  do {
    d[n++] = v % 10;
    v /= 10;
  } while (v > 0 && n < 6);
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, int32_t(0));
  for (int32_t i = 0; i < 6; ++i) f.call(a, "push"_n, i < n ? d[n - 1 - i] : int32_t(-1));
  f.call(a, "push"_n, int32_t(0));
  f.call(a, "push"_n, int32_t(-1));
  return a;
}

NN<builtin::Array> copyOf(pc::Frame& f, NN<builtin::Array> a) {
  // concat without arguments gives a new array with the same elements. The damaged replies are
  // changed in place, so without a copy the damage of one case would stay in the next.
  return f.deref(f.coerce<builtin::Array>(f.call(a, "concat"_n)));
}

// A level of the generator installed for (type, mode), its task made
// whole and positive, then the damaged replies.
template <class G, class Asked>
void hostile(pc::Frame& f, int32_t type, int32_t mode, Asked asked) {
  // Takes a generator through the loader and traces its verdicts on damaged replies. asked maps
  // the generator to the number the player must give, since the field to read differs between
  // generators and asked parts.
  NN<StandInMain> a = app(f);
  NN<GameView> view = f.deref(a.mGameView());
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  settings.activateGameType(type, mode);
  f.classOf<game::GameManagerLoader>().load();
  NN<G> g = f.deref(f.coerce<G>(pc::Value(view.mTaskManager())));
  g.step2Start(mode, 0);
  double want = asked(g);
  // Draws until the asked number is one that spell can write, whole and at least 1, and gives up
  // after 100 further tasks. The condition is written as a negation so that NaN, which fails both
  // comparisons, also leads to another draw.
  for (int32_t i = 0; i < 100 && !(want >= 1 && want == std::floor(want)); ++i) {
    g.step3GenerateTask();
    want = asked(g);
  }
  NN<builtin::Array> good = spell(f, want);
  // The undamaged reply goes first. Its verdict is the reference for the rest: the digits
  // collected below mean little unless this one is true.
  const bool right = g.step4ProcessAnswer(copyOf(f, good));
  const double nan = std::nan("");
  // Which slots holding NaN, and which lengths, still give the right
  // verdict: one digit per slot, one per length.
  std::string nanRights, shortRights;
  int32_t calls = 0;
  for (uint32_t slot = 1; slot <= 8; ++slot)
    for (double bad : {nan, 10.0, 999999.0}) {
      NN<builtin::Array> r = copyOf(f, good);
      f.setIndex(r, slot, f.number(bad));
      const bool verdict = g.step4ProcessAnswer(r);
      if (std::isnan(bad)) nanRights += verdict ? '1' : '0';
      ++calls;
    }
  for (int32_t length = 0; length <= 8; ++length) {
    NN<builtin::Array> r = copyOf(f, good);
    // Shortening the length cuts the reply from the end: 0 removes even the head, 1 leaves the
    // head alone, and 8 lacks just the separator slot. This makes nine digits in the trace, the
    // first for length 0.
    f.set(r, "length"_n, length);
    shortRights += g.step4ProcessAnswer(r) ? '1' : '0';
  }
  NN<builtin::Array> minus = copyOf(f, good);
  f.setIndex(minus, 7u, f.number(1));
  NN<builtin::Array> beyond = copyOf(f, good);
  // 9 lies past the six digit slots, so the separator stands behind every digit the reply can
  // hold.
  f.setIndex(beyond, 8u, f.number(9));
  const bool minusRight = g.step4ProcessAnswer(minus), beyondRight = g.step4ProcessAnswer(beyond);
  imports::trace(f, "hostile"_s, f.toString(pc::Value(g)), right, calls,
                 pc::Value::of(pc::stringDefault(f, nanRights.c_str())),
                 pc::Value::of(pc::stringDefault(f, shortRights.c_str())), minusRight, beyondRight);
}

}  // namespace
}  // namespace gradedoc

void HostileRepliesDoc_ctor(pc::FrameOf<tq_gamedocs::HostileRepliesDoc>& f, NN<tq_gamedocs::HostileRepliesDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using namespace game;
  // Maps the type to the asked field: 0 the result, 1 the right operand, anything else the left
  // one. The mapping must match the generators' own, or the reply spelled from it would be judged
  // wrong from the start.
  auto three = [](auto g) {
    const int32_t t = g.mTaskType();
    return t == 0 ? g.mNumResult() : t == 1 ? g.mNumOperand2() : g.mNumOperand1();
  };
  // The three-operand generators are always asked for the result, so the type does not matter
  // here.
  auto result = [](auto g) { return g.mNumResult(); };
  auto balance = [](auto g) {
    const int32_t t = g.mTaskType();
    return t == 0 ? g.mNumLeftOperand1() : t == 1 ? g.mNumLeftOperand2() : t == 2 ? g.mNumRightOperand1()
                                                                                 : g.mNumRightOperand2();
  };
  auto relation = [](auto g) {
    const int32_t t = g.mTaskType();
    return t == 0 ? g.mNumTask2Result() : t == 1 ? g.mNumTask2Operand2() : g.mNumTask2Operand1();
  };
  hostile<games_generic::ThreeNumbersManager>(f, 34, 125, three);
  hostile<games_secondGrade::SecondGradeManager>(f, 20, 26, three);
  hostile<games_thirdGrade::ThirdGradeManager>(f, 23, 49, three);
  hostile<games_fourthGrade::FourthGradeManager>(f, 28, 90, three);
  hostile<games_firstGrade::FirstGradeRelationManager>(f, 19, 23, relation);
  hostile<games_firstGrade::FirstGradeThreeOperandsManager>(f, 18, 17, result);
  hostile<games_secondGrade::SecondGradeThreeOperandsManager>(f, 20, 28, result);
  hostile<games_thirdGrade::ThirdGradeThreeOperandsManager>(f, 23, 51, result);
  hostile<games_fourthGrade::FourthGradeThreeOperandsManager>(f, 28, 97, result);
  hostile<games_secondGrade::SecondGradeBalanceEquationsManager>(f, 21, 120, balance);
  hostile<games_thirdGrade::ThirdGradeBalanceEquationsManager>(f, 23, 121, balance);
  imports::trace(f, "done"_s);
}

namespace gradedoc {
namespace {

// The bench's tasks, the same as its Node peer's from the same seed, in
// `blocks` blocks of 1,000.
template <class G>
void benchGrade(pc::Frame& f, const std::vector<int32_t>& modes, int32_t blocks) {
  NN<StandInMain> a = app(f);
  f.deref(a.mGameEngine()).setGameTaskRange(1);
  NN<G> g = f.construct<G>();
  install(f, g);
  // The bench's seed (its --random-seed 7) again: the screens of the set-up
  // draw from Math.random as they are made, which the peer does not.
  tq::mathClassOf(f.toplevel())->seedWith(7);
  double checksum = 0;
  int32_t tasks = 0;
  auto add = [&] {
    // Different weights make the sum sensitive to which field a number is in: operands 3 and 4 add
    // 21 + 52 = 73, swapped they add 28 + 39 = 67. The sum also uses each task, so the work being
    // timed has a visible outcome.
    checksum += 7 * g.mNumOperand1() + 13 * g.mNumOperand2() + 17 * g.mNumResult() + 19 * g.mTaskType();
    ++tasks;
  };
  // The clock starts after the set-up and the seeding, so the traced time covers the tasks and the
  // checksum alone.
  const int32_t start = imports::getTimer(f);
  for (int32_t block = 0; block < blocks; ++block) {
    // Each block is a level of its own, and the modes take turns. With 44 modes and 100 blocks the
    // first 12 run three times, the others twice. The list must not be empty unless blocks is 0,
    // since its size is the divisor.
    g.step2Start(modes[size_t(block) % modes.size()], 3);
    add();
    // Starts at 1 because step2Start has already made the first task, which keeps a block at
    // exactly 1,000.
    for (int32_t i = 1; i < 1000; ++i) {
      g.step3GenerateTask();
      add();
    }
  }
  imports::trace(f, "bench"_s, tasks, checksum, imports::getTimer(f) - start);
}

// The same 93 modes in the same order as ThreeNumbersFixtureDoc uses. Reordering them changes
// which modes 100 or 500 blocks repeat, and with it the checksum.
std::vector<int32_t> threeNumbersModes() {
  std::vector<int32_t> modes;
  for (int32_t m = 125; m <= 131; ++m) modes.push_back(m);
  for (int32_t m : {142, 143, 150, 151, 152, 153, 154, 155, 156, 157, 180, 181, 183, 184}) modes.push_back(m);
  for (int32_t m = 196; m <= 199; ++m) modes.push_back(m);
  for (int32_t m = 215; m <= 282; ++m) modes.push_back(m);
  return modes;
}

std::vector<int32_t> secondGradeModes() {
  std::vector<int32_t> modes;
  for (int32_t m = 26; m <= 48; ++m)
    if (m != 28 && m != 33) modes.push_back(m);
  return modes;
}

}  // namespace
}  // namespace gradedoc

void ThreeNumbersBenchDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersBenchDoc>& f,
                               NN<tq_gamedocs::ThreeNumbersBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // 100 blocks of 1,000 tasks. The two documents after it run the same list for 1,000 and 500
  // blocks, a million and half a million tasks, so their times can be set against each other.
  benchGrade<ThreeNumbersManager>(f, threeNumbersModes(), 100);
}

void ThreeNumbersMillionDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersMillionDoc>& f,
                                 NN<tq_gamedocs::ThreeNumbersMillionDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchGrade<ThreeNumbersManager>(f, threeNumbersModes(), 1000);
}

void ThreeNumbersHalfMillionDoc_ctor(pc::FrameOf<tq_gamedocs::ThreeNumbersHalfMillionDoc>& f,
                                     NN<tq_gamedocs::ThreeNumbersHalfMillionDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchGrade<ThreeNumbersManager>(f, threeNumbersModes(), 500);
}

void SecondGradeBenchDoc_ctor(pc::FrameOf<tq_gamedocs::SecondGradeBenchDoc>& f,
                              NN<tq_gamedocs::SecondGradeBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchGrade<SecondGradeManager>(f, secondGradeModes(), 100);
}

void ThirdGradeBenchDoc_ctor(pc::FrameOf<tq_gamedocs::ThirdGradeBenchDoc>& f,
                             NN<tq_gamedocs::ThirdGradeBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchGrade<game::games_thirdGrade::ThirdGradeManager>(f, thirdGradeModes(), 100);
}

void FourthGradeBenchDoc_ctor(pc::FrameOf<tq_gamedocs::FourthGradeBenchDoc>& f,
                              NN<tq_gamedocs::FourthGradeBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchGrade<game::games_fourthGrade::FourthGradeManager>(f, {90, 91, 92, 93, 94, 95, 96}, 100);
}

void BalanceDisplayBenchDoc_ctor(pc::FrameOf<tq_gamedocs::BalanceDisplayBenchDoc>& f,
                                 NN<tq_gamedocs::BalanceDisplayBenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using game::games_secondGrade::SecondGradeBalanceEquationsManager;
  NN<StandInMain> a = app(f);
  f.deref(a.mGameEngine()).setGameTaskRange(1);
  NN<SecondGradeBalanceEquationsManager> g = f.construct<SecondGradeBalanceEquationsManager>();
  install(f, g);
  auto r = f.deref(g.mNativeTaskRenderer());
  Seven s = sevenOn(f, f.deref(a.mGameView()));
  tq::mathClassOf(f.toplevel())->seedWith(7);  // as benchGrade does
  g.step2Start(120, 0);
  double checksum = 0;
  int32_t tasks = 0;
  for (int32_t i = 0; i < 10000; ++i) {
    if (i > 0) g.step3GenerateTask();
    r.step4PrepareConfiguredTaskForDisplay();
    // Fifty strokes per task from 300 to 300 + 20 * 49 = 1280, the right edge of the screen. The
    // left operand is not asked in each of the 10,000 tasks, so the strokes meet different
    // layouts.
    for (int32_t k = 0; k < 50; ++k) r.step6OnBoardPaint(300.0 + 20 * k);
    // Sums the positions after the last stroke, so the checksum depends on where the group ended
    // up for each task and not on the numbers drawn alone.
    for (const NN<Operand>& w : s.w) checksum += w.x();
    ++tasks;
  }
  // The last value stands where benchGrade puts its elapsed time. It is a constant 0 because no
  // clock is read here.
  imports::trace(f, "bench"_s, tasks, checksum, 0);
}

void GradeBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::GradeBenchSetupDoc>& f,
                             NN<tq_gamedocs::GradeBenchSetupDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // With 0 blocks the loop never runs, so this does the set-up and the seeding and traces 0 tasks
  // and a checksum of 0. It shows what the other benches spend before their first task.
  benchGrade<SecondGradeManager>(f, secondGradeModes(), 0);
}

void GradeCaptureDoc_ctor(pc::FrameOf<tq_gamedocs::GradeCaptureDoc>& f, NN<tq_gamedocs::GradeCaptureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using namespace game;
  // Moves a finished view onto this document at the given height. It is called last in each block,
  // when the task and its answer are already in place.
  auto show = [&](NN<GameView> view, double y) {
    view.set_y(y);
    view.set_visible(true);
    self.addChild(view);
  };
  {
    NN<StandInMain> a = app(f);
    NN<games_firstGrade::FirstGradeRelationManager> g = f.construct<games_firstGrade::FirstGradeRelationManager>();
    auto r = f.deref(g.mNativeTaskRenderer());
    setRelation(g, 3, 4, 7, 7, 4, 3, 0);
    r.step3SetOperatorSign(12);
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    g.step4ProcessAnswer(digits(f, {3}));
    r.step9SetFinalPositionAndShowAnswer();
    show(f.deref(a.mGameView()), 20 - 120);
  }
  {
    NN<StandInMain> a = app(f);
    NN<games_fourthGrade::FourthGradeThreeOperandsManager> g =
        f.construct<games_fourthGrade::FourthGradeThreeOperandsManager>();
    auto r = f.deref(g.mNativeTaskRenderer());
    // 5 - (-3) - (-2) = 10, and the reply spells 1 and 0, so the picture shows a correct two-digit
    // answer beside negative operands.
    g.set_mNumOperand1(5.0);
    g.set_mNumOperand2(-3.0);
    g.set_mNumOperand3(-2.0);
    g.set_mNumResult(10.0);
    r.step3SetOperatorSign(12);
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    g.step4ProcessAnswer(digits(f, {1, 0}));
    r.step9SetFinalPositionAndShowAnswer();
    show(f.deref(a.mGameView()), 340 + 40 - 230);
  }
  {
    NN<StandInMain> a = app(f);
    NN<games_secondGrade::SecondGradeBalanceEquationsManager> g =
        f.construct<games_secondGrade::SecondGradeBalanceEquationsManager>();
    auto r = f.deref(g.mNativeTaskRenderer());
    r.step3SetOperatorSign(11);
    setBalance(g, 12, 5, 9, 8, 1);
    r.step4PrepareConfiguredTaskForDisplay();
    r.step5ShowTask();
    // The asked number is 5 and the reply spells 1234, a wrong answer too wide for its gap. The
    // picture thus shows the wide placement that BalanceDoc traces as numbers.
    g.step4ProcessAnswer(digits(f, {1, 2, 3, 4}));
    r.step9SetFinalPositionAndShowAnswer();
    show(f.deref(a.mGameView()), 540 + 40 - 220);
  }
  imports::trace(f, "done"_s);
}

void SignKeptDoc_ctor(pc::FrameOf<tq_gamedocs::SignKeptDoc>& f, NN<tq_gamedocs::SignKeptDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StandInMain> a = app(f);
  NN<ThreeNumbersManager> g = f.construct<ThreeNumbersManager>();
  auto r = f.deref(g.mNativeTaskRenderer());
  NN<Operand> sign = f.deref(f.coerce<Operand>(f.call(f.deref(a.mGameView()), "getChildAt"_n, int32_t(4))));
  // Tells whether setting a sign keeps the picture object or makes a new one: the child from
  // before is compared by identity with the child after. With no child before, as on the first
  // call, null is compared and the trace says false.
  auto again = [&](pc::StrLit what, int32_t code) {
    const pc::Value before = sign.numChildren() == 1 ? f.call(sign, "getChildAt"_n, int32_t(0)) : pc::Value::null();
    r.step3SetOperatorSign(code);
    imports::trace(f, what, f.strictEquals(before, f.call(sign, "getChildAt"_n, int32_t(0))), picturesOf(f, sign));
  };
  again("times first"_s, 13);
  again("times again"_s, 13);
  // Changes the notation between two calls with the same code 13. The first call after it shows
  // whether the picture follows the notation, the second whether the new one is then kept.
  a.set_mMathLocalization(2);
  again("times other notation"_s, 13);
  again("times again"_s, 13);
  again("divide"_s, 14);
  again("divide again"_s, 14);
  a.set_mMathLocalization(1);
  again("divide other notation"_s, 14);
  // Recolours the picture while code and notation stay the same, so the next call shows what
  // becomes of a sign that was changed from outside step3SetOperatorSign.
  sign.setLastValueInRedColor();
  again("divide after red"_s, 14);
  imports::trace(f, "done"_s);
}

void OperandsFixtureDoc_ctor(pc::FrameOf<tq_gamedocs::OperandsFixtureDoc>& f, NN<tq_gamedocs::OperandsFixtureDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using namespace game;
  NN<StandInMain> a = app(f);
  NN<GameEngine> engine = f.deref(a.mGameEngine());
  // Takes any of the generators: install and traceBlocks are templates, and taskText picks the
  // text layout from the generator's fields. The calls below cover 19 modes, which makes 114 block
  // lines before "done".
  auto blocks = [&](auto g, std::vector<int32_t> modes) {
    install(f, g);
    traceBlocks(f, g, engine, modes);
  };
  blocks(f.construct<games_firstGrade::FirstGradeRelationManager>(), {23, 118});
  blocks(f.construct<games_firstGrade::FirstGradeThreeOperandsManager>(), {17});
  blocks(f.construct<games_secondGrade::SecondGradeThreeOperandsManager>(), {28, 33});
  blocks(f.construct<games_thirdGrade::ThirdGradeThreeOperandsManager>(), {51, 52, 67, 88, 144});
  blocks(f.construct<games_fourthGrade::FourthGradeThreeOperandsManager>(), {97, 200, 201, 202});
  blocks(f.construct<games_secondGrade::SecondGradeBalanceEquationsManager>(), {120});
  blocks(f.construct<games_thirdGrade::ThirdGradeBalanceEquationsManager>(), {121, 119, 123, 59});
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
