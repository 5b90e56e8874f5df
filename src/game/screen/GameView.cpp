// GameView, the game screen: only what the start-up, the loader and the
// task displays need is built here: a hidden screen whose bottom child
// keeps index 0 (displays insert their widgets at index 1), the worker's
// channels (its replies are dropped), the next task of the installed
// generator and display, and the re-anchoring of edge controls it does not
// have yet. Its boards, buttons and level flow are
// pending: the game screen's work builds them and replaces these bodies.
#include "bodies/GameView.bodies.h"

#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/utils/BitmapSprite.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/utils/FractionBoard.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/utils/physics/Sling.h"
#include "game/utils/physics/SlingTrickShot.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"

namespace game::impl {

using game::views::GameView;

void GameView_ctor(pc::FrameOf<GameView>& f, NN<GameView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.addChild(f.construct<api::glint_display::Sprite>());
  self.set_visible(false);
}

// No edge controls are built yet, so nothing moves.
void GameView_updateOffset(pc::FrameOf<GameView>& f, NN<GameView> self) {}

// Two channels, worker to main and main to worker, published to the worker
// under "workerToMain" and "mainToWorker"; the first one's messages are the
// recognized answers. Then the worker starts.
void GameView_setupWorker(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<api::glint_system::Worker> worker = f.deref(f.deref(mApp(self)).mVCWorker());
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  pc::Value toMain = f.call(worker, "createMessageChannel"_n, current);
  pc::Value toWorker = f.call(current, "createMessageChannel"_n, pc::Value(worker));
  set_mWorkerToMain(self, f.coerce<api::glint_system::MessageChannel>(toMain));
  self.set_mMainToWorker(f.coerce<api::glint_system::MessageChannel>(toWorker));
  f.call(worker, "setSharedProperty"_n, "workerToMain"_s, toMain);
  f.call(worker, "setSharedProperty"_n, "mainToWorker"_s, toWorker);
  auto act = f.newActivation<GameView_setupWorker_Act>();
  act.set_owner(self);
  f.call(toMain, "addEventListener"_n, "channelMessage"_s, f.newClosure(kFn_GameView_setupWorker_replied, act));
  f.call(worker, "start"_n);
}

void GameView_setupWorker_replied(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  // The answer flow is the game screen's work: until it lands, replies are
  // taken off the channel and dropped.
  NN<GameView> self = f.deref(f.closureScope<GameView_setupWorker_Act>().owner());
  if (api::glint_system::MessageChannel channel = mWorkerToMain(self); channel.p)
    while (f.toBoolean(f.get(pc::Value(channel), "messageAvailable"_n))) f.call(channel, "receive"_n);
}

// The display hides the line, the generator makes the next task, the
// display lays it out with the asked part empty.
void GameView_setNextTask(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.deref(self.mTaskRenderer()).step2HideTask();
  f.deref(self.mTaskManager()).step3GenerateTask();
  f.deref(self.mTaskRenderer()).step4PrepareConfiguredTaskForDisplay();
}

// Replies are dropped until the game screen's answer flow lands.
void GameView_onRecognitionComplete(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::Event event) {}

}  // namespace game::impl

// ---------------------------------------------------------------------------
// The fraction answer input: one of the three part boards (numerator,
// denominator, whole part) open at a time, its check button closing it and
// asking the generator whether the whole answer is now right. The boards'
// painting, the sound, the worlds' rewards and the clock are the game
// screen's and the worlds' operations; these bodies only call them.

namespace game::impl {
namespace {

constexpr uint32_t kFracNone = 0, kFracTop = 1, kFracBottom = 2, kFracLeft = 3;

// The board of a part and its "still holds ink" flag.
struct FracPart {
  game::utils::FractionBoard (*board)(NN<GameView>);
  bool (*inked)(NN<GameView>);
  void (*setInked)(NN<GameView>, bool);
};
FracPart fracPart(uint32_t which) {
  switch (which) {
    case kFracTop: return {mFracBoardTop, mVisibleFracResetTop, set_mVisibleFracResetTop};
    case kFracBottom: return {mFracBoardBottom, mVisibleFracResetBottom, set_mVisibleFracResetBottom};
    default: return {mFracBoardLeft, mVisibleFracResetLeft, set_mVisibleFracResetLeft};
  }
}

void openFracPart(pc::FrameOf<GameView>& f, NN<GameView> self, uint32_t which) {
  const FracPart part = fracPart(which);
  self.set_mCurrentFracBoard(which);
  GameView_hideInputButtons(f, self, false);
  NN<game::utils::FractionBoard> board = f.deref(part.board(self));
  board.set_visible(true);
  f.deref(mBtnCloseFracBoard(self)).set_visible(true);
  board.enablePainting();
  if (part.inked(self)) f.deref(mBtnResetFracBoard(self)).set_visible(true);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// Closes the open part's board (remembering whether it still holds ink),
// hides the check and wipe buttons, brings the input buttons back; no part
// is open afterwards.
void closeFracPart(pc::FrameOf<GameView>& f, NN<GameView> self) {
  const uint32_t open = self.mCurrentFracBoard();
  if (open == kFracTop || open == kFracBottom || open == kFracLeft) {
    const FracPart part = fracPart(open);
    NN<game::utils::FractionBoard> board = f.deref(part.board(self));
    board.disablePainting();
    board.set_visible(false);
    if (f.deref(mBtnResetFracBoard(self)).visible()) part.setInked(self, true);
  }
  f.deref(mBtnCloseFracBoard(self)).set_visible(false);
  f.deref(mBtnResetFracBoard(self)).set_visible(false);
  GameView_restoreInputButtons(f, self);
  self.set_mCurrentFracBoard(kFracNone);
}

// A right answer counted towards the slow-motion clock.
void countTowardsClock(pc::FrameOf<GameView>& f, NN<GameView> self) {
  set_mCorrectAnswerCount(self, mCorrectAnswerCount(self) + 1);
  if (!f.deref(mBtnClock(self)).visible() && !self.mTimeWarpActive() &&
      mCorrectAnswerCount(self) >= mCorrectAnswersToUnlockTimeWarp(self)) {
    set_mCorrectAnswerCount(self, 0);
    set_mCorrectAnswersToUnlockTimeWarp(self, mCorrectAnswersToUnlockTimeWarp(self) + 1);
    GameView_showClockButton(f, self);
  }
}

}  // namespace

// The slow-motion clock earned: its sound, then its button.
void GameView_showClockButton(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playTimeWarpEnabled();
  f.deref(mBtnClock(self)).set_visible(true);
}

void GameView_hideInputButtons(pc::FrameOf<GameView>& f, NN<GameView> self, bool hideBackButton) {
  set_mShowResetBoardOnReturnFromNotepad(self, false);
  set_mVisibleFracInputTop(self, false);
  set_mVisibleFracInputBottom(self, false);
  set_mVisibleFracInputLeft(self, false);
  NN<api::glint_display::Sprite> reset = f.deref(mBtnResetBoard(self));
  if (reset.visible()) {
    reset.set_visible(false);
    set_mShowResetBoardOnReturnFromNotepad(self, true);
  }
  NN<api::glint_display::SimpleButton> top = f.deref(self.mBtnFracInputTop()),
                                       bottom = f.deref(self.mBtnFracInputBottom()),
                                       left = f.deref(self.mBtnFracInputLeft());
  if (top.visible()) {
    top.set_visible(false);
    set_mVisibleFracInputTop(self, true);
  }
  if (bottom.visible()) {
    bottom.set_visible(false);
    set_mVisibleFracInputBottom(self, true);
  }
  if (left.visible()) {
    left.set_visible(false);
    set_mVisibleFracInputLeft(self, true);
  }
  f.deref(mBtnShowNotepad(self)).set_visible(false);
  if (hideBackButton) f.deref(mBtnBack(self)).set_visible(false);
}

// Exactly the buttons hideInputButtons hid; the notepad and back buttons
// always. The flags stay as they are.
void GameView_restoreInputButtons(pc::FrameOf<GameView>& f, NN<GameView> self) {
  if (mShowResetBoardOnReturnFromNotepad(self)) f.deref(mBtnResetBoard(self)).set_visible(true);
  if (mVisibleFracInputTop(self)) f.deref(self.mBtnFracInputTop()).set_visible(true);
  if (mVisibleFracInputBottom(self)) f.deref(self.mBtnFracInputBottom()).set_visible(true);
  if (mVisibleFracInputLeft(self)) f.deref(self.mBtnFracInputLeft()).set_visible(true);
  f.deref(mBtnShowNotepad(self)).set_visible(true);
  f.deref(mBtnBack(self)).set_visible(true);
}

void GameView_onFractionInputBottomClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                         api::glint_events::MouseEvent event) {
  openFracPart(f, self, kFracBottom);
}

void GameView_onFractionInputLeftClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                       api::glint_events::MouseEvent event) {
  openFracPart(f, self, kFracLeft);
}

void GameView_onFractionInputTopClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                      api::glint_events::MouseEvent event) {
  openFracPart(f, self, kFracTop);
}

void GameView_onCloseFractionInputClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                        api::glint_events::MouseEvent event) {
  GameView_processFractionInput(f, self);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// Closes the open part and asks the generator. A task already accepted is
// not judged again: a completing reply and the check button can land in
// one frame, and a second verdict would reward the task twice.
void GameView_processFractionInput(pc::FrameOf<GameView>& f, NN<GameView> self) {
  closeFracPart(f, self);
  if (mCurrentTaskCorrectlyAndwered(self)) return;
  if (!f.deref(self.mTaskManager()).step4ProcessAnswer(f.construct<builtin::Array>())) return;
  for (uint32_t which : {kFracBottom, kFracLeft, kFracTop}) {
    const FracPart part = fracPart(which);
    if (!part.inked(self)) continue;
    part.setInked(self, false);
    f.deref(part.board(self)).resetBoard();
  }
  f.deref(mBtnShowNotepad(self)).set_visible(false);
  auto settings = f.classOf<game::AppSettings>();
  if (settings.USE_MATH_SHOT()) {
    f.deref(mSling(self)).reloadBird();
    countTowardsClock(f, self);
  } else if (settings.USE_MATH_VIVAVOR()) {
    f.deref(mPhysxVivavor(self)).createLevel();
    f.deref(mSlingVivavor(self)).reloadBird();
    f.deref(mPhysxVivavor(self)).set_alpha(1.0);
  } else if (settings.USE_MATH_TRICK_SHOT()) {
    f.deref(mPhysxTrickShot(self)).createLevel();
    f.deref(mSlingTrickShot(self)).reloadBird();
    f.deref(mPhysxTrickShot(self)).set_alpha(1.0);
  } else if (settings.USE_MATH_DUV_SHOT()) {
    f.deref(mSlingVirAzid(self)).reloadBird();
  } else if (settings.USE_MATH_ATTACK()) {
    f.deref(mSlingMathAttack(self)).reloadBird();
    countTowardsClock(f, self);
  }
  set_mCurrentTaskCorrectlyAndwered(self, true);
  if (settings.USE_MATH_TRAINER()) {
    f.deref(self.mProgressBar()).questionAnswered();
    f.deref(mShowNextTaskTimer(self)).start();
  } else {
    self.setNextTask();
  }
}

void GameView_onResetFractionInputClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                        api::glint_events::MouseEvent event) {
  f.deref(self.mTaskRenderer()).step10HideIncorrectAnswer();
  const uint32_t open = self.mCurrentFracBoard();
  if (open == kFracTop || open == kFracBottom || open == kFracLeft) {
    const FracPart part = fracPart(open);
    part.setInked(self, false);
    f.deref(part.board(self)).resetBoard();
  }
  f.deref(mBtnResetFracBoard(self)).set_visible(false);
}

}  // namespace game::impl
