// DragAndDropGameEngine: one level of the drag-and-drop digit mode. It draws
// the tasks (sums and differences within 6 or 10, no operand pair repeated
// within two tasks), fades each task in, judges every dropped tile against
// the empty slot's shrunk zone, glides a right tile into the slot, has the
// sound manager praise the child and, after the last task, records the
// level and returns to the level menu.
//
// Every animation is a player timer of a fixed count of ticks (fade 20,
// glide 8, both at 1000/24 ms), so it runs on the player's clock whatever
// the frame rate.
//
// A level started while an earlier one was still in its right-answer
// sequence (the screen left during the praise, and entered again) first
// ends that sequence: its pending timers would otherwise reward a task of
// the new level and move the new level's progress.
#include "bodies/DragAndDropGameEngine.bodies.h"

#include "api/glint/geom/Rectangle.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/utils/drag_and_drop/DigitSprite.h"
#include "game/utils/drag_and_drop/DragAndDropBitmapSprite.h"
#include "game/utils/drag_and_drop/DragAndDropOperand.h"
#include "game/views/DragAndDropTaskView.h"

namespace game::impl {

using api::glint_geom::Rectangle;
using api::glint_utils::Timer;
using game::utils_drag_and_drop::DigitSprite;
using game::utils_drag_and_drop::DragAndDropGameEngine;
using game::utils_drag_and_drop::DragAndDropOperand;

namespace DeAt = game::utils_drag_and_drop::link::utils_drag_and_drop_DragAndDropGameEngine_at;

namespace {

constexpr double kDeTick = 1000.0 / 24;
constexpr int32_t kDeFadeSteps = 20;
constexpr double kDeMargin = 40;

// The timers' handlers, by the slot each timer's closure holds.
enum DeSlot : int32_t { kDeFade, kDeGlide, kDeBefore, kDeAfter, kDeSlots };
constexpr uint32_t kDeHandlers[kDeSlots] = {DeAt::L_fadeIn, DeAt::L_goToAnswerLocation, DeAt::L_onBeforeRightAnswerPause,
                                        DeAt::L_onAfterRightAnswerPause};

void deRestart(pc::Frame& f, Timer t) {
  NN<Timer> timer = f.deref(t);
  timer.reset();
  timer.start();
}

// The six pieces of the equation, in the order they are laid out, each
// given to `fn`.
template <class Fn>
void deEachPiece(NN<DragAndDropGameEngine> self, Fn fn) {
  fn(pc::Value(mOperand1(self)));
  fn(pc::Value(mPlus(self)));
  fn(pc::Value(mMinus(self)));
  fn(pc::Value(mOperand2(self)));
  fn(pc::Value(mEqual(self)));
  fn(pc::Value(mResult(self)));
}

double deRandom(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }

// The slot's bounds shrunk by the margin on every side.
Rectangle deZoneOf(pc::Frame& f, DragAndDropOperand slot) {
  NN<DragAndDropOperand> s = f.deref(slot);
  return f.construct<Rectangle>(s.x() + kDeMargin, s.y() + kDeMargin, s.width() - 2 * kDeMargin, s.height() - 2 * kDeMargin);
}

bool deAddition(int32_t mode) { return mode == 215 || mode == 216 || mode == 217; }

}  // namespace

void DragAndDropGameEngine_ctor(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                game::Main app) {
  set_mApp(self, app);
  set_mAnswerLocationTotalSteps(self, 8);
  set_mAnswerRectangle(self, f.construct<Rectangle>());
  auto timer = [&](double delay, int32_t repeats, int32_t slot) {
    NN<Timer> t = f.construct<Timer>(delay, repeats);
    auto act = f.newActivation<DragAndDropGameEngine_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    f.call(t, "addEventListener"_n, "timer"_s, f.newClosure(kFn_DragAndDropGameEngine_ctor_timed, act));
    return t;
  };
  set_mFadeInTimer(self, timer(kDeTick, kDeFadeSteps, kDeFade));
  set_mAnswerLocationTimer(self, timer(kDeTick, mAnswerLocationTotalSteps(self), kDeGlide));
  set_mBeforeRightAnswerPauseTimer(self, timer(600, 1, kDeBefore));
  set_mAfterRightAnswerPauseTimer(self, timer(1200, 1, kDeAfter));
}

void DragAndDropGameEngine_ctor_timed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<DragAndDropGameEngine_ctor_Act>();
  NN<DragAndDropGameEngine> self = f.deref(act.owner());
  const int32_t slot = act.handler();
  if (slot < 0 || slot >= kDeSlots) return;
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p,
                   pc::cellValue(game::utils_drag_and_drop::link::utils_drag_and_drop_DragAndDropGameEngine[kDeHandlers[slot]]),
                   1, a);
}

void DragAndDropGameEngine_setOperands(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                       DragAndDropOperand operand1, game::utils_drag_and_drop::DragAndDropBitmapSprite plus,
                                       game::utils_drag_and_drop::DragAndDropBitmapSprite minus, DragAndDropOperand operand2,
                                       game::utils_drag_and_drop::DragAndDropBitmapSprite equal, DragAndDropOperand result,
                                       game::ProgressBar progressBar, game::views::DragAndDropTaskView taskView) {
  set_mOperand1(self, operand1);
  set_mPlus(self, plus);
  set_mMinus(self, minus);
  set_mOperand2(self, operand2);
  set_mEqual(self, equal);
  set_mResult(self, result);
  set_mProgressBar(self, progressBar);
  set_mTaskView(self, taskView);
  set_mOperand1DropArea(self, deZoneOf(f, operand1));
  set_mOperand2DropArea(self, deZoneOf(f, operand2));
  set_mResultDropArea(self, deZoneOf(f, result));
}

void DragAndDropGameEngine_start(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                 uint32_t gameLevel) {
  // An unfinished right-answer sequence of the level before ends here.
  f.deref(mAnswerLocationTimer(self)).stop();
  f.deref(mBeforeRightAnswerPauseTimer(self)).stop();
  f.deref(mAfterRightAnswerPauseTimer(self)).stop();
  if (DigitSprite tile = mRightAnswerSprite(self); tile.p) {
    f.deref(tile).quickReturnToOriginalLocation();
    set_mRightAnswerSprite(self, DigitSprite());
  }
  set_mCurrentGameLevel(self, gameLevel);
  set_mNumberOfQuestions(self, gameLevel <= 12 ? int32_t(gameLevel) + 6 : f.classOf<DragAndDropGameEngine>().MAX_NUM_OF_QUESTIONS());
  f.deref(mProgressBar(self)).initialize(mNumberOfQuestions(self));
  self.setNextTask();
}

void DragAndDropGameEngine_setNextTask(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self) {
  self.hideTask();
  const double span = f.deref(f.deref(mApp(self)).mGameEngine()).getGameTaskRange() == 0 ? 5 : 9;
  const int32_t mode = f.classOf<AppSettings>().GAME_MODE();
  int32_t a, b, c;
  do {
    const int32_t n = int32_t(deRandom(f) * span + 2);
    a = deAddition(mode) ? int32_t((n - 1) * deRandom(f) + 1) : n;
    b = deAddition(mode) ? n - a : int32_t((n - 1) * deRandom(f) + 1);
    c = deAddition(mode) ? n : n - b;
  } while ((a == mDontRepeat1Operand1(self) && b == mDontRepeat1Operand2(self)) ||
           (a == mDontRepeat2Operand1(self) && b == mDontRepeat2Operand2(self)));
  set_mNumOperand1(self, a);
  set_mNumOperand2(self, b);
  set_mNumResult(self, c);
  set_mDontRepeat2Operand1(self, mDontRepeat1Operand1(self));
  set_mDontRepeat2Operand2(self, mDontRepeat1Operand2(self));
  set_mDontRepeat1Operand1(self, a);
  set_mDontRepeat1Operand2(self, b);
  NN<DragAndDropOperand> o1 = f.deref(mOperand1(self)), o2 = f.deref(mOperand2(self)), r = f.deref(mResult(self));
  const int32_t q = f.classOf<DragAndDropOperand>().QUESTION();
  // The asked slot by mode: the result, the second or the first operand.
  // Other modes (which no level starts) update nothing.
  if (mode == 215 || mode == 218) {
    o1.setValue(a);
    o2.setValue(b);
    r.setValue(q);
    set_mAnswerLocationX(self, r.x());
    set_mAnswerLocationY(self, r.y());
    set_mAnswerDropArea(self, mResultDropArea(self));
    set_mCurrentTaskRightAnswer(self, c);
  } else if (mode == 216 || mode == 219) {
    o1.setValue(a);
    o2.setValue(q);
    r.setValue(c);
    set_mAnswerLocationX(self, o2.x());
    set_mAnswerLocationY(self, o2.y());
    set_mAnswerDropArea(self, mOperand2DropArea(self));
    set_mCurrentTaskRightAnswer(self, b);
  } else if (mode == 217 || mode == 220) {
    o1.setValue(q);
    o2.setValue(b);
    r.setValue(c);
    set_mAnswerLocationX(self, o1.x());
    set_mAnswerLocationY(self, o1.y());
    set_mAnswerDropArea(self, mOperand1DropArea(self));
    set_mCurrentTaskRightAnswer(self, a);
  }
}

void DragAndDropGameEngine_showTask(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self) {
  deEachPiece(self, [&](pc::Value p) { f.set(p, "alpha"_n, 0.0); });
  const bool plus = deAddition(f.classOf<AppSettings>().GAME_MODE());
  f.set(pc::Value(mOperand1(self)), "visible"_n, true);
  f.set(pc::Value(mPlus(self)), "visible"_n, plus);
  f.set(pc::Value(mMinus(self)), "visible"_n, !plus);
  f.set(pc::Value(mOperand2(self)), "visible"_n, true);
  f.set(pc::Value(mEqual(self)), "visible"_n, true);
  f.set(pc::Value(mResult(self)), "visible"_n, true);
  set_mFadeInAlpha(self, 0.0);
  deRestart(f, mFadeInTimer(self));
}

void DragAndDropGameEngine_hideTask(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self) {
  deEachPiece(self, [&](pc::Value p) { f.set(p, "visible"_n, false); });
}

void DragAndDropGameEngine_checkAnswer(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                       DigitSprite answer) {
  NN<DigitSprite> tile = f.deref(answer);
  NN<Rectangle> box = f.deref(mAnswerRectangle(self));
  box.set_x(tile.x());
  box.set_y(tile.y());
  box.set_width(tile.width());
  box.set_height(tile.height());
  // A right drop while the sequence of one already runs (touches are off
  // then, so only a caller outside the screen gets here) is not judged
  // again.
  const bool busy = mRightAnswerSprite(self).p != nullptr;
  Rectangle zone = mAnswerDropArea(self);
  if (!busy && zone.p && box.intersects(zone) && tile.mAnswerValue() == mCurrentTaskRightAnswer(self)) {
    f.deref(mTaskView(self)).disableInteractivity();
    set_mRightAnswerSprite(self, answer);
    DragAndDropGameEngine_putRightAnswerToLocation(f, self);
    return;
  }
  tile.returnToOriginalLocation();
}

// An end told with no right answer being rewarded (a sound's second end
// report, or one after the level was left and started anew) starts nothing.
void DragAndDropGameEngine_onSuccessSoundFinish(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self) {
  if (!mRightAnswerSprite(self).p) return;
  deRestart(f, mAfterRightAnswerPauseTimer(self));
}

void DragAndDropGameEngine_fadeIn(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                  api::glint_events::TimerEvent event) {
  set_mFadeInAlpha(self, mFadeInAlpha(self) + 1);
  const double alpha = mFadeInAlpha(self) / kDeFadeSteps;
  deEachPiece(self, [&](pc::Value p) { f.set(p, "alpha"_n, alpha); });
}

void DragAndDropGameEngine_goToAnswerLocation(pc::FrameOf<DragAndDropGameEngine>& f, NN<DragAndDropGameEngine> self,
                                              api::glint_events::TimerEvent event) {
  DigitSprite sprite = mRightAnswerSprite(self);
  if (!sprite.p) return;
  set_mAnswerLocationCount(self, mAnswerLocationCount(self) + 1);
  NN<DigitSprite> tile = f.deref(sprite);
  tile.set_x(tile.x() + mAnswerLocationStepX(self));
  tile.set_y(tile.y() + mAnswerLocationStepY(self));
  if (mAnswerLocationCount(self) == mAnswerLocationTotalSteps(self)) {
    // Positions are kept in twentieths of a unit: the rounded steps may end
    // beside the slot, so the last one lands on it.
    tile.set_x(mAnswerLocationX(self));
    tile.set_y(mAnswerLocationY(self));
    deRestart(f, mBeforeRightAnswerPauseTimer(self));
  }
}

void DragAndDropGameEngine_onBeforeRightAnswerPause(pc::FrameOf<DragAndDropGameEngine>& f,
                                                    NN<DragAndDropGameEngine> self,
                                                    api::glint_events::TimerEvent event) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::SoundManager> sounds = f.deref(f.deref(mApp(self)).mSoundManager());
  if (s.DRAG_N_DROP_LANGUAGE() == s.NO_LANGUAGE()) {
    sounds.playSuccess();
  } else if (deRandom(f) > 0.4) {
    sounds.playRandomSuccessSound();
  } else {
    sounds.playComplexSuccessSound(mNumOperand1(self), mNumOperand2(self), mNumResult(self));
  }
}

void DragAndDropGameEngine_onAfterRightAnswerPause(pc::FrameOf<DragAndDropGameEngine>& f,
                                                   NN<DragAndDropGameEngine> self,
                                                   api::glint_events::TimerEvent event) {
  f.deref(mAfterRightAnswerPauseTimer(self)).stop();
  DigitSprite sprite = mRightAnswerSprite(self);
  if (!sprite.p) return;  // the sequence was ended by a new level
  set_mRightAnswerSprite(self, DigitSprite());
  self.hideTask();
  f.deref(sprite).quickReturnToOriginalLocation();
  NN<game::views::DragAndDropTaskView> view = f.deref(mTaskView(self));
  view.enableInteractivity();
  NN<game::ProgressBar> bar = f.deref(mProgressBar(self));
  bar.questionAnswered();
  if (bar.allTasksCompleted()) {
    f.deref(f.deref(mApp(self)).mGameEngine()).levelCompleted(mCurrentGameLevel(self));
    f.deref(f.deref(mApp(self)).mSoundManager()).playStar();
    view.goBackToMainMenu();
    return;
  }
  self.setNextTask();
  self.showTask();
}

void DragAndDropGameEngine_putRightAnswerToLocation(pc::FrameOf<DragAndDropGameEngine>& f,
                                                    NN<DragAndDropGameEngine> self) {
  NN<DigitSprite> tile = f.deref(mRightAnswerSprite(self));
  set_mAnswerLocationStepX(self, (mAnswerLocationX(self) - tile.x()) / mAnswerLocationTotalSteps(self));
  set_mAnswerLocationStepY(self, (mAnswerLocationY(self) - tile.y()) / mAnswerLocationTotalSteps(self));
  set_mAnswerLocationCount(self, 0);
  deRestart(f, mAnswerLocationTimer(self));
}

}  // namespace game::impl
