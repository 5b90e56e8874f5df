// GameView, the game screen: its construction and layout, the listeners of
// its controls, the level flow with the recognizer's replies, the level's
// end and the ways out of it, the notepad's buttons and the mini-game
// controls. The fraction answer input is the second half of this file.
//
// The five mini-game worlds sit behind one narrow interface (World below):
// start, stop, the next task after a right answer, the screen's edges and
// the time step, for all five worlds.
#include "bodies/GameView.bodies.h"

#include <cmath>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/system/MessageChannel.h"
#include "api/glint/system/Worker.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "game/utils/AI.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/Board.h"
#include "game/utils/FractionBoard.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/PhysxTrickShot.h"
#include "game/utils/physics/PhysxVivavor.h"
#include "game/utils/physics/Sling.h"
#include "game/utils/physics/SlingTrickShot.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "game/utils/physics/duv_shot/PhysxVirAzid.h"
#include "game/utils/physics/duv_shot/SlingVirAzid.h"
#include "game/utils/physics/math_attack/PhysxMathAttack.h"
#include "game/utils/physics/math_attack/SlingMathAttack.h"
#include "game/views/MainView.h"
#include "game/views/Notepad.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using game::AppSettings;
using game::views::GameView;

namespace {

namespace At = game::views::link::views_GameView_at;

// The one key code that GameView_onKeyPress reacts to; a press of another key leaves that handler
// at once, with the event untouched.
constexpr uint32_t kBackKey = 16777238;
// World seconds advanced per frame. The slow step is a quarter of the normal one, so four slow
// frames move a world as far as one normal frame does (4/240 = 1/60).
constexpr double kNormalStep = 1.0 / 60, kSlowStep = 1.0 / 240;

// Listener slots of mListeners: the controls' handlers in the order of the
// interactivity table, then the key, the three timers and the worker's
// state.
enum Slot : int {
  // The values are indexes into both kHandlers and mListeners, so an entry added here needs its
  // handler at the same place in kHandlers. kWorkerState has no handler there and must stay after
  // the entries that do. The eight wheel slots must stay together and clockwise, because
  // interactivity computes them as kWheelN + i.
  kBack, kSlotFracBottom, kSlotFracLeft, kSlotFracTop, kSlotFracClose, kSlotFracReset, kBoardReset, kShowNotepad, kHideNotepad,
  kResetNotepad, kSplitBird, kClock, kRecreate, kWheelN, kWheelNO, kWheelO, kWheelSO, kWheelS, kWheelSW, kWheelW,
  kWheelNW, kKey, kLostTimer, kWonTimer, kNextTaskTimer, kWorkerState, kSlots
};
// Cells of the link table, one per slot below kWorkerState and in slot order: slot 0 is kBack and
// finds L_onBackButtonClick, slot 13 is kWheelN and finds L_onSplitWheelNButtonClick. A swapped
// pair would compile and quietly run the wrong handler.
constexpr uint32_t kHandlers[kWorkerState] = {
    At::L_onBackButtonClick,        At::L_onFractionInputBottomClick, At::L_onFractionInputLeftClick,
    At::L_onFractionInputTopClick,  At::L_onCloseFractionInputClick,  At::L_onResetFractionInputClick,
    At::L_onResetBoardButtonClick,  At::L_onShowNotepadClick,         At::L_onHideNotepadClick,
    At::L_onResetNotepadClick,      At::L_onSplitBirdButtonClick,     At::L_onClockButtonClick,
    At::L_onRecreateLevelClick,     At::L_onSplitWheelNButtonClick,   At::L_onSplitWheelNOButtonClick,
    At::L_onSplitWheelOButtonClick, At::L_onSplitWheelSOButtonClick,  At::L_onSplitWheelSButtonClick,
    At::L_onSplitWheelSWButtonClick, At::L_onSplitWheelWButtonClick,  At::L_onSplitWheelNWButtonClick,
    At::L_onKeyPress,               At::L_onYouLostTimer,             At::L_onYouWonTimer,
    At::L_onShowNextTask};

// Calls a GameView handler through its link table cell instead of naming the C++ function. The
// receiver goes first and the event second, both as raw bits, so the handler behind the cell has
// to take exactly one event argument.
void runHandler(NN<GameView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_GameView[at]), 1, a);
}

// Gives back the same closure for a slot on every call, which is what lets removeEventListener
// find the listener that was added. It can be used only after the constructor has filled
// mListeners, and the slot must be below kSlots.
pc::Value listener(pc::Frame& f, NN<GameView> self, int slot) {
  return f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
}

// Adds or removes the listener of `slot` (no capture, priority 0, strong).
void listen(pc::Frame& f, NN<GameView> self, pc::Value target, pc::StrLit type, int slot, bool on) {
  // A missing control is passed over without a word, so interactivity can run through its table
  // without testing its targets first.
  if (target.isNullOrUndefined()) return;
  if (on) f.call(target, "addEventListener"_n, type, listener(f, self, slot), false, 0, false);
  else f.call(target, "removeEventListener"_n, type, listener(f, self, slot), false);
}

// The game mode: the first switch set, in the order of the level start's
// table.
enum class Mode { kShot, kVivavor, kTrickShot, kTrainer, kDuvShot, kAttack, kNone };
// The switches are read afresh on each call and the first one set wins: with both USE_MATH_VIVAVOR
// and USE_MATH_ATTACK on, the result is kVivavor. Code that tests a switch directly instead of
// calling this does not get that precedence.
Mode modeOf(NN<AppSettings::Class> s) {
  if (s.USE_MATH_SHOT()) return Mode::kShot;
  if (s.USE_MATH_VIVAVOR()) return Mode::kVivavor;
  if (s.USE_MATH_TRICK_SHOT()) return Mode::kTrickShot;
  if (s.USE_MATH_TRAINER()) return Mode::kTrainer;
  if (s.USE_MATH_DUV_SHOT()) return Mode::kDuvShot;
  if (s.USE_MATH_ATTACK()) return Mode::kAttack;
  return Mode::kNone;
}

// One mini-game world as the screen drives it. Vora Ziza's is its Physx,
// Vivavor's its PhysxVivavor, Varer Arad's its PhysxTrickShot, Vozo
// Zovova's its PhysxMathAttack, Vir Azid's its PhysxVirAzid; the Trainer
// has none.
struct World {
  // A World keeps a reference to the caller's frame, so it is a short-lived helper for use inside
  // one call and must not be stored.
  pc::Frame& f;
  NN<GameView> self;
  // Fixed when the World is made; a switch changed later has no effect on this object.
  Mode mode;

  // The world's display object, or null.
  pc::Value view() const {
    // The Trainer and the no-mode case reach the default branch and give null, so callers test the
    // result before they set a property on it.
    switch (mode) {
      case Mode::kShot: return pc::Value(mPhysx(self));
      case Mode::kVivavor: return pc::Value(mPhysxVivavor(self));
      case Mode::kTrickShot: return pc::Value(mPhysxTrickShot(self));
      case Mode::kDuvShot: return pc::Value(mPhysxVirAzid(self));
      case Mode::kAttack: return pc::Value(mPhysxMathAttack(self));
      default: return pc::Value::null();
    }
  }
  // True for the kShot world alone, in spite of the general name. This test and the four below ask
  // for both the mode and a non-null world, so at most one of the five holds for a given World.
  // That is why the methods below can list their ifs one after another and still drive a single
  // world.
  bool built() const { return mode == Mode::kShot && mPhysx(self).p; }
  bool vivavor() const { return mode == Mode::kVivavor && mPhysxVivavor(self).p; }
  bool attack() const { return mode == Mode::kAttack && mPhysxMathAttack(self).p; }
  bool virAzid() const { return mode == Mode::kDuvShot && mPhysxVirAzid(self).p; }
  bool trickShot() const { return mode == Mode::kTrickShot && mPhysxTrickShot(self).p; }
  // A game starts: Vivavor builds its first level (shown, not running: the
  // first task comes over it).
  void start() {
    if (built()) f.deref(mPhysx(self)).startPhysics();
    if (attack()) f.deref(mPhysxMathAttack(self)).startPhysics();
    if (virAzid()) f.deref(mPhysxVirAzid(self)).startPhysics();
    if (vivavor()) {
      // Unlike the three worlds started above, this one is made visible and given its first level
      // here, and startPhysics is not called. The trick-shot world below follows the same pattern.
      NN<game::utils_physics::PhysxVivavor> w = f.deref(mPhysxVivavor(self));
      w.set_visible(true);
      w.createFirstLevel();
    }
    if (trickShot()) {
      NN<game::utils_physics::PhysxTrickShot> w = f.deref(mPhysxTrickShot(self));
      w.set_visible(true);
      w.createFirstLevel();
    }
  }
  void stop() {
    if (built()) f.deref(mPhysx(self)).stopPhysics();
    if (vivavor()) f.deref(mPhysxVivavor(self)).stopPhysics();
    if (attack()) f.deref(mPhysxMathAttack(self)).stopPhysics();
    if (virAzid()) f.deref(mPhysxVirAzid(self)).stopPhysics();
    if (trickShot()) f.deref(mPhysxTrickShot(self)).stopPhysics();
  }
  // The reward of a right answer: the next bird (in Vivavor over the next
  // level, or the standing one resumed).
  void nextTask() {
    // The slings are fetched from their own fields, which the constructor fills together with the
    // worlds. The world tests therefore stand in for a test of the sling too.
    if (built()) f.deref(mSling(self)).reloadBird();
    if (attack()) f.deref(mSlingMathAttack(self)).reloadBird();
    if (virAzid()) f.deref(mSlingVirAzid(self)).reloadBird();
    if (vivavor()) {
      // The level comes before the bird, so that reloadBird works on the level that is about to be
      // played. The trick-shot branch keeps the same order.
      f.deref(mPhysxVivavor(self)).createLevel();
      f.deref(mSlingVivavor(self)).reloadBird();
    }
    if (trickShot()) {
      f.deref(mPhysxTrickShot(self)).createLevel();
      f.deref(mSlingTrickShot(self)).reloadBird();
    }
  }
  // A fresh layout for the same progress (the recreate-level button).
  void recreate() {
    if (trickShot()) {
      NN<game::utils_physics::PhysxTrickShot> w = f.deref(mPhysxTrickShot(self));
      // createLevel on its own may resume a level that is still standing, as it does after a right
      // answer. Destroying the level first leaves nothing to resume, and so the layout really is
      // new.
      w.destroyCurrentLevel();
      w.createLevel();
      // An extra step of the trick-shot world: its bars are made interactive again after the
      // rebuild. Vivavor needs no such call here.
      w.activateBarsInteractivity();
    }
    if (!vivavor()) return;
    NN<game::utils_physics::PhysxVivavor> w = f.deref(mPhysxVivavor(self));
    w.destroyCurrentLevel();
    w.createLevel();
  }
  // The visible screen edges in design units: the bird limits of the
  // worlds that have them; Vora Ziza's attack logic reads the margins
  // itself when it places its start line.
  void edges(double minY, double minX, double maxX) {
    // The three limits are not passed on here; this world works its start positions out again when
    // told to. The other two worlds below take the numbers as given.
    if (built()) f.deref(f.deref(mPhysx(self)).mAI()).updateStartPositions();
    if (attack()) f.deref(mPhysxMathAttack(self)).setBirdLimits(minY, minX, maxX);
    if (virAzid()) f.deref(mPhysxVirAzid(self)).setBirdLimits(minY, minX, maxX);
  }
  // A press of the split wheel in `direction` (1 north, clockwise to 8).
  void wheel(int32_t direction) {
    // Modes without a wheel fall through both tests, so a call for them does nothing.
    if (attack()) f.deref(mPhysxMathAttack(self)).onSplitWheelClick(direction);
    if (virAzid()) f.deref(mPhysxVirAzid(self)).onSplitWheelClick(direction);
  }
  // Seconds of world time per frame; a clock's warp also restarts the
  // world's count of slow frames. Vivavor and Vir Azid have no slow motion.
  void timeStep(double seconds, bool warpStarts) {
    // Only the clock button passes warpStarts as true. The notepad's slow motion and the return to
    // normal speed pass false and so leave the count of slow frames as it was.
    if (attack()) {
      NN<game::utils_physics_math_attack::PhysxMathAttack> w = f.deref(mPhysxMathAttack(self));
      w.set_mTimeStep(seconds);
      if (warpStarts) w.set_mTimeWarpFrameCount(0u);
    }
    if (!built()) return;
    NN<game::utils_physics::Physx> physx = f.deref(mPhysx(self));
    physx.set_mTimeStep(seconds);
    if (warpStarts) physx.set_mTimeWarpFrameCount(0u);
  }
};

// The first form addresses the world of the current mode. The second names a mode outright, so
// activate and updateOffset can reach worlds that are not being played.
World worldOf(pc::Frame& f, NN<GameView> self) { return World{f, self, modeOf(f.classOf<AppSettings>())}; }
World worldOf(pc::Frame& f, NN<GameView> self, Mode mode) { return World{f, self, mode}; }

// Sets the property by name on a dynamic value, and accepts null or undefined by doing nothing.
// Code that calls set_visible through f.deref relies on the object being there instead.
void show(pc::Frame& f, pc::Value o, bool visible) {
  if (!o.isNullOrUndefined()) f.set(o, "visible"_n, visible);
}
template <class T>
void show(pc::Frame& f, T o, bool visible) {
  show(f, pc::Value(o), visible);
}

// The buttons of a level in play: back shown, the board's reset hidden, the
// notepad closed with only its show button left.
void showPlayButtons(pc::Frame& f, NN<GameView> self) {
  show(f, mBtnResetBoard(self), false);
  show(f, mBtnBack(self), true);
  // The show button is in this list too and is switched back on right after the loop, so it ends
  // up visible. The clock is hidden here as well, which means a level starts or restarts without
  // an earned clock on screen.
  for (pc::Value o : {pc::Value(mNotepad(self)), pc::Value(mBtnShowNotepad(self)), pc::Value(mBtnHideNotepad(self)),
                      pc::Value(self.mBtnResetNotepad()), pc::Value(mBtnClock(self))})
    show(f, o, false);
  show(f, mBtnShowNotepad(self), true);
}

// Each call builds a new object from the asset class. Asking twice for the same class gives two
// pictures, which is how a button's up and down faces can carry different colours.
NN<Bitmap> picture(pc::Frame& f, pc::Value cls) { return f.deref(f.coerce<Bitmap>(f.construct(cls))); }

// The app's offset is in scaled units and the layout in design units, hence the division. An
// offset of 60 at a scale of 2 gives 30, which means that 30 design units are visible to the left
// of x = 0.
double marginX(pc::Frame& f, NN<GameView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  return app.mXOffset() / app.mScale();
}
double marginY(pc::Frame& f, NN<GameView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  return app.mYOffset() / app.mScale();
}

// Recoloured up and down pictures with smoothing, as a button.
NN<SimpleButton> button(pc::Frame& f, NN<Bitmap> up, NN<Bitmap> down) {
  // The given pictures are recoloured in place, so they must not be shared with a control that
  // wants another colour. The up picture fills the first two button states and the down picture
  // the last two.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.updateColor(Bitmap(up), s.DESIGN_BUTTON_COLOR());
  s.updateColor(Bitmap(down), s.DESIGN_BUTTON_DOWN_COLOR());
  up.set_smoothing(true);
  down.set_smoothing(true);
  return f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(down));
}

NN<SimpleButton> compositeButton(pc::Frame& f, Bitmap up, Bitmap down, Bitmap top, double dx) {
  // No colour is set here, unlike in button(): the caller runs updateColor on the three pictures
  // beforehand. The top picture is laid over both faces, moved right by dx.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  pc::Value a = pc::Value(s.drawOneBitmapOverAnotherSprite(up, top, dx, 0.0));
  pc::Value b = pc::Value(s.drawOneBitmapOverAnotherSprite(down, top, dx, 0.0));
  return f.construct<SimpleButton>(a, a, b, b);
}

// The number of tasks of the level being played: level + 10 + its stars.
int32_t questions(pc::Frame& f, NN<GameView> self) {
  // Level 3 with 2 stars gives 3 + 10 + 2 = 15 tasks. The number is also stored in the engine as a
  // side effect. It depends on mCurrentGameLevel, so the level must be set before startMode leads
  // here.
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  const double n = double(self.mCurrentGameLevel()) + 10 + engine.getLevelNumberOfStars(self.mCurrentGameLevel());
  engine.set_mNumberOfQuestions(pc::toInt32(n));
  return engine.mNumberOfQuestions();
}

void startProgress(pc::Frame& f, NN<GameView> self) {
  f.deref(self.mProgressBar()).initialize(questions(f, self));
}

void resetWarpCount(NN<GameView> self) {
  // The first clock costs three right answers; countTowardsClock raises the price by one each time
  // a clock is earned. Starting or restarting a level in a clock mode brings it back to three.
  set_mCorrectAnswersToUnlockTimeWarp(self, 3);
  set_mCorrectAnswerCount(self, 0);
  self.set_mTimeWarpActive(false);
}

// The mode's start, shared by the level start and the restart.
void startMode(pc::Frame& f, NN<GameView> self) {
  // Modes with a slow-motion clock reset its count, while the others set up the progress bar. The
  // Trainer gets its bar but has no world, so the start at the end does nothing for it.
  World world = worldOf(f, self);
  switch (world.mode) {
    case Mode::kShot:
    case Mode::kAttack:
      resetWarpCount(self);
      break;
    case Mode::kVivavor:
    case Mode::kTrickShot:
    case Mode::kTrainer:
    case Mode::kDuvShot:
      startProgress(f, self);
      break;
    case Mode::kNone:
      break;
  }
  world.start();
}

// A reply the recognizer may send: an Array of exactly nine ints.
bool isReply(pc::Frame& f, pc::Value v) {
  // The checks go from the cheapest to the most detailed, and the first failure ends them. Callers
  // can then read index 0 and hand the array on without testing it again.
  if (!f.is<builtin::Array>(v)) return false;
  if (f.toUint32(f.get(v, "length"_n)) != 9) return false;
  for (uint32_t i = 0; i < 9; ++i) {
    pc::Value e = f.getIndex(v, i);
    // These kinds are refused before the conversion because toNumber would turn some of them into
    // plausible numbers: null becomes 0, true becomes 1 and the string "5" becomes 5.
    if (e.isNullOrUndefined() || e.isObject() || e.isString() || e.isBoolean()) return false;
    const double d = f.toNumber(e);
    // Written as a negated condition so that NaN, which compares false with everything, is refused
    // too. 2.5 fails the comparison with its truncated value, and an infinity passes that
    // comparison but fails the range.
    if (!(d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0)) return false;
  }
  return true;
}

// Right answers counted towards the slow-motion clock (defined below with
// the fraction input, which counts them too).
void countTowardsClock(pc::FrameOf<GameView>& f, NN<GameView> self);

// The world's reward of a right answer, the screen's part of it, and the
// clock count in the two clock modes.
void rewardRightAnswer(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Runs for the single-board input; the fraction input has its own version in
  // processFractionInput, and a change to the reward usually concerns both.
  World world = worldOf(f, self);
  world.nextTask();
  switch (world.mode) {
    case Mode::kShot:
    case Mode::kAttack:
      countTowardsClock(f, self);
      break;
    case Mode::kVivavor:
    case Mode::kTrickShot:
      // Undoes what showTask did for these two worlds: the writing board goes away and the world
      // returns from 0.3 to full opacity, so that the player can shoot.
      show(f, mBoard(self), false);
      if (!world.view().isNullOrUndefined()) f.set(world.view(), "alpha"_n, 1.0);
      break;
    default:
      break;
  }
}

}  // namespace

void GameView_ctor(pc::FrameOf<GameView>& f, NN<GameView> self, game::Main app) {
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<game::views::Notepad::Class> n = f.classOf<game::views::Notepad>();
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The pictures first, in declaration order, each its own pixels.
  set_mImgBtnBack(self, picture(f, a.ImgBtn_BackToSelection()));
  set_mImgBtnBackH(self, picture(f, a.ImgBtn_BackToSelection()));
  set_mImgRecreateLevel(self, picture(f, a.ImgBtnRecreateLevel()));
  set_mImgRecreateLevelH(self, picture(f, a.ImgBtnRecreateLevel()));
  set_mImgBtnResetTop(self, picture(f, n.ImgBtnResetNotepadTop()));
  set_mImgBtnResetBoard(self, picture(f, n.ImgBtnResetNotepad()));
  set_mImgShowNotepad(self, picture(f, n.ImgBtnShowNotepad()));
  set_mImgShowNotepadH(self, picture(f, n.ImgBtnShowNotepad()));
  set_mImgHideNotepad(self, picture(f, n.ImgBtnHideNotepad()));
  set_mImgHideNotepadH(self, picture(f, n.ImgBtnHideNotepad()));
  set_mImgHideNotepadTop(self, picture(f, n.ImgBtnHideNotepadTop()));
  set_mImgResetNotepad(self, picture(f, n.ImgBtnResetNotepad()));
  set_mImgPencilTop(self, picture(f, a.ImgBtnPencilTop()));
  set_mImgCheckTop(self, picture(f, a.ImgBtnCheckTop()));
  set_mImgShowFracLeft(self, picture(f, a.ImgBtnBottom()));
  set_mImgShowFracLeftH(self, picture(f, a.ImgBtnBottom()));
  set_mImgShowFracTop(self, picture(f, a.ImgBtnBottom()));
  set_mImgShowFracTopH(self, picture(f, a.ImgBtnBottom()));
  set_mImgShowFracBottom(self, picture(f, a.ImgBtnBottom()));
  set_mImgShowFracBottomH(self, picture(f, a.ImgBtnBottom()));
  set_mImgCloseFracBoard(self, picture(f, a.ImgBtnBottom()));
  set_mImgCloseFracBoardH(self, picture(f, a.ImgBtnBottom()));
  set_mImgResetFracBoard(self, picture(f, n.ImgBtnResetNotepad()));
  self.set_mImgHint(picture(f, a.ImgHint()));
  set_mImgBtn_Clock(self, picture(f, a.ImgBtn_Clock()));
  set_mBtnSplitWheelTop(self, picture(f, a.ImgBtnSplitWheelTop()));
  set_mBtnSplitBirdTop(self, picture(f, a.ImgBtnSplitTop()));
  set_mBtnSplitBird1(self, picture(f, a.Bird()));
  set_mBtnSplitBird2(self, picture(f, a.Bird()));
  set_mBtnSplitBird3(self, picture(f, a.Bird()));
  set_mBtnSplitBird4(self, picture(f, a.Bird()));
  // The picture fields above are set before the Sprite part of the object is constructed. Calls
  // that need that part, such as addChild and set_visible, must stay below this line.
  f.superConstruct<Sprite>(self);

  // 1-4: the app, the progress bar, the boards, hidden.
  set_mApp(self, app);
  NN<game::Main> main = f.deref(app);
  const double W = main.GAME_WIDTH(), H = main.GAME_HEIGHT();
  const double L = marginX(f, self), T = marginY(f, self);
  NN<game::ProgressBar> progress = f.construct<game::ProgressBar>(W, H);
  // Subtracting the top margin ties the bar to the visible edge and not to the design's own top.
  // With a margin of 20 the bar lies at y = -5, which is 15 units below the edge at -20.
  progress.set_y(15 - T);
  self.set_mProgressBar(progress);
  set_mBoard(self, f.construct<game::utils::Board>(app, game::views::GameView(self)));
  set_mFracBoardTop(self, f.construct<game::utils::FractionBoard>(app, game::views::GameView(self)));
  set_mFracBoardBottom(self, f.construct<game::utils::FractionBoard>(app, game::views::GameView(self)));
  set_mFracBoardLeft(self, f.construct<game::utils::FractionBoard>(app, game::views::GameView(self)));
  f.deref(mBoard(self)).setKeepAliveCoordiantes(10, 10);
  for (game::utils::FractionBoard b : {mFracBoardTop(self), mFracBoardBottom(self), mFracBoardLeft(self)})
    f.deref(b).setKeepAliveCoordiantes(10, 10);
  // The whole screen stays hidden until activate shows it.
  self.set_visible(false);

  // 5-14: the buttons.
  s.updateColor(mImgBtnResetTop(self), s.DESIGN_MAIN_BG_COLOR());
  NN<SimpleButton> back = button(f, f.deref(mImgBtnBack(self)), f.deref(mImgBtnBackH(self)));
  // The left visible edge lies at -L, so this leaves a gap of 5 units. updateOffset repeats the
  // formula when the margins change, and the two places have to agree.
  back.set_x(5 - L);
  back.set_y(5 - T);
  set_mBtnBack(self, back);
  NN<SimpleButton> recreate = button(f, f.deref(mImgRecreateLevel(self)), f.deref(mImgRecreateLevelH(self)));
  // Measured from the right visible edge at W + L. With W = 1000, a width of 60 and a margin of 30
  // the button starts at 965 and ends at 1025, 5 units short of the edge at 1030.
  recreate.set_x(W - 5 - recreate.width() + L);
  recreate.set_y(5 - T);
  self.set_mBtnRecreateLevel(recreate);
  NN<SimpleButton> showPad = button(f, f.deref(mImgShowNotepad(self)), f.deref(mImgShowNotepadH(self)));
  showPad.set_x(W - 5 - f.deref(mImgShowNotepad(self)).width() + L);
  showPad.set_y(5 - T);
  set_mBtnShowNotepad(self, showPad);
  // The hide button's face and the sign on it exchange their two colours when the switch is on;
  // the pressed face has the same colour either way. The colours are set before compositeButton
  // joins the pictures.
  if (s.DESIGN_REVERT_BACK_BUTTON_COLORS_IN_NOTEPAD()) {
    s.updateColor(mImgHideNotepad(self), s.DESIGN_MAIN_BG_COLOR());
    s.updateColor(mImgHideNotepadH(self), s.DESIGN_BUTTON_DOWN_COLOR());
    s.updateColor(mImgHideNotepadTop(self), s.DESIGN_BUTTON_COLOR());
  } else {
    s.updateColor(mImgHideNotepad(self), s.DESIGN_BUTTON_COLOR());
    s.updateColor(mImgHideNotepadH(self), s.DESIGN_BUTTON_DOWN_COLOR());
    s.updateColor(mImgHideNotepadTop(self), s.DESIGN_MAIN_BG_COLOR());
  }
  NN<SimpleButton> hidePad =
      compositeButton(f, mImgHideNotepad(self), mImgHideNotepadH(self), mImgHideNotepadTop(self), 7);
  hidePad.set_x(showPad.x());
  hidePad.set_y(showPad.y());
  set_mBtnHideNotepad(self, hidePad);
  s.updateColor(mImgResetNotepad(self), s.DESIGN_BUTTON_DOWN_COLOR());
  NN<Sprite> resetPad = f.deref(s.drawOneBitmapOverAnotherSprite(mImgResetNotepad(self), mImgBtnResetTop(self), 0.0, 0.0));
  resetPad.set_x(showPad.x());
  // Centred on the design height, which does not involve the top margin. For that reason
  // updateOffset moves this button only sideways.
  resetPad.set_y(H * 0.5 - resetPad.height() * 0.5);
  self.set_mBtnResetNotepad(resetPad);
  s.updateColor(mImgBtn_Clock(self), s.DESIGN_BUTTON_COLOR());
  NN<game::utils::BitmapSprite> clock = f.construct<game::utils::BitmapSprite>(mImgBtn_Clock(self), false, 0.0, true);
  // The clock stands to the left of the show button with a gap of 5, measured by the clock's own
  // width.
  clock.set_x(showPad.x() - clock.width() - 5);
  clock.set_y(showPad.y());
  set_mBtnClock(self, clock);
  s.updateColor(mImgBtnResetBoard(self), s.DESIGN_BUTTON_DOWN_COLOR());
  NN<Sprite> resetBoard = f.deref(s.drawOneBitmapOverAnotherSprite(mImgBtnResetBoard(self), mImgBtnResetTop(self), 0.0, 0.0));
  // The three reset controls, for the notepad, the board and the fraction boards, share one place
  // on the right. What the player sees there depends on which of them is visible.
  resetBoard.set_x(resetPad.x());
  resetBoard.set_y(resetPad.y());
  set_mBtnResetBoard(self, resetBoard);
  s.updateColor(mImgPencilTop(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgCheckTop(self), s.DESIGN_MAIN_BG_COLOR());
  for (Bitmap b : {mImgShowFracLeft(self), mImgShowFracTop(self), mImgShowFracBottom(self), mImgCloseFracBoard(self)})
    s.updateColor(b, s.DESIGN_BUTTON_COLOR());
  for (Bitmap b : {mImgShowFracLeftH(self), mImgShowFracTopH(self), mImgShowFracBottomH(self), mImgCloseFracBoardH(self)})
    s.updateColor(b, s.DESIGN_BUTTON_DOWN_COLOR());
  self.set_mBtnFracInputLeft(compositeButton(f, mImgShowFracLeft(self), mImgShowFracLeftH(self), mImgPencilTop(self), 0));
  self.set_mBtnFracInputTop(compositeButton(f, mImgShowFracTop(self), mImgShowFracTopH(self), mImgPencilTop(self), 0));
  self.set_mBtnFracInputBottom(
      compositeButton(f, mImgShowFracBottom(self), mImgShowFracBottomH(self), mImgPencilTop(self), 0));
  NN<SimpleButton> check = compositeButton(f, mImgCloseFracBoard(self), mImgCloseFracBoardH(self), mImgCheckTop(self), 0);
  // The check button takes the place of the show-notepad button. openFracPart hides that button
  // before it shows this one, and closeFracPart swaps them back.
  check.set_x(showPad.x());
  check.set_y(showPad.y());
  set_mBtnCloseFracBoard(self, check);
  s.updateColor(mImgResetFracBoard(self), s.DESIGN_BUTTON_DOWN_COLOR());
  NN<Sprite> resetFrac =
      f.deref(s.drawOneBitmapOverAnotherSprite(mImgResetFracBoard(self), mImgBtnResetTop(self), 0.0, 0.0));
  resetFrac.set_x(resetPad.x());
  resetFrac.set_y(resetPad.y());
  set_mBtnResetFracBoard(self, resetFrac);

  // 15: the five worlds.
  NN<game::utils_physics::Physx> physx =
      f.construct<game::utils_physics::Physx>(app, game::views::GameView(self));
  set_mPhysx(self, physx);
  // The sling belongs to the world that made it; this field is a shortcut to the same object. The
  // other four worlds are set up in the same way.
  set_mSling(self, physx.mSling());
  self.addChild(physx);
  NN<game::utils_physics::PhysxVivavor> vivavor =
      f.construct<game::utils_physics::PhysxVivavor>(app, game::views::GameView(self));
  set_mPhysxVivavor(self, vivavor);
  set_mSlingVivavor(self, vivavor.mSlingVivavor());
  vivavor.set_visible(false);  // shown by the level start of its mode
  self.addChild(vivavor);
  NN<game::utils_physics_math_attack::PhysxMathAttack> attack =
      f.construct<game::utils_physics_math_attack::PhysxMathAttack>(app, game::views::GameView(self));
  set_mPhysxMathAttack(self, attack);
  set_mSlingMathAttack(self, attack.mSling());
  attack.set_visible(false);  // shown by the level start of its mode
  self.addChild(attack);
  NN<game::utils_physics_duv_shot::PhysxVirAzid> virAzid =
      f.construct<game::utils_physics_duv_shot::PhysxVirAzid>(app, game::views::GameView(self));
  set_mPhysxVirAzid(self, virAzid);
  set_mSlingVirAzid(self, virAzid.mSling());
  virAzid.set_visible(false);  // shown by the level start of its mode
  self.addChild(virAzid);
  NN<game::utils_physics::PhysxTrickShot> trick =
      f.construct<game::utils_physics::PhysxTrickShot>(app, game::views::GameView(self));
  set_mPhysxTrickShot(self, trick);
  set_mSlingTrickShot(self, trick.mSlingTrickShot());
  trick.set_visible(false);
  self.addChild(trick);

  // 16-18: the extra strip, the progress bar, the boards out of sight.
  pc::Value strip = f.construct(f.getDefinition("glint.display::BitmapData"_n), 200, 800, false, s.DESIGN_MAIN_BG_COLOR());
  // A plain strip of background colour, 200 wide and 800 high, placed 300 units beyond the right
  // end of the design area. activate shows it for the kShot mode alone.
  NN<Bitmap> extra = f.deref(f.coerce<Bitmap>(f.construct(f.getDefinition("glint.display::Bitmap"_n), strip, "auto"_s, false)));
  extra.set_x(W + 300);
  extra.set_y(0);
  set_mImgExtraBg(self, extra);
  self.addChild(extra);
  self.addChild(progress);
  // Children added later are drawn over earlier ones, so the boards lie above the worlds and the
  // progress bar. They start out hidden, and activate or openFracPart brings them up.
  for (pc::Value b : {pc::Value(mBoard(self)), pc::Value(mFracBoardTop(self)), pc::Value(mFracBoardBottom(self)),
                      pc::Value(mFracBoardLeft(self))}) {
    f.set(b, "x"_n, -100.0);
    f.set(b, "y"_n, -100.0);
    f.call(self, "addChild"_n, b);
    f.set(b, "visible"_n, false);
  }

  // 19-21: the slingshot, the back button, the hint.
  f.deref(mSling(self)).setupSling();
  // The slings are set up once their worlds are children of the screen. The split button further
  // down reads mSlingY from the first of them, after its setup has run.
  f.deref(mSlingVivavor(self)).setupSling();
  f.deref(mSlingMathAttack(self)).setupSling();
  f.deref(mSlingVirAzid(self)).setupSling();
  f.deref(mSlingTrickShot(self)).setupSling();
  self.addChild(back);
  NN<Bitmap> hint = f.deref(self.mImgHint());
  hint.set_smoothing(true);
  hint.set_visible(false);
  self.addChild(hint);

  // 22: the split-bird button.
  NN<Sprite> split = f.construct<Sprite>();
  // The button's face is drawn as vector graphics, a rounded rectangle of 172 by 89, with the bird
  // pictures laid on it afterwards.
  pc::Value g = f.get(split, "graphics"_n);
  f.call(g, "beginFill"_n, s.DESIGN_SPLIT_BUTTON_COLOR(), 1.0);
  f.call(g, "lineStyle"_n, s.DESIGN_BUTTON_BORDER_THICKNESS(), s.DESIGN_SPLIT_BUTTON_BORDER_COLOR(), 1.0, false,
         "normal"_s, pc::Value::null(), pc::Value::null(), 3.0);
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, 172.0, 89.0, s.DESIGN_BUTTON_BORDER_RADIUS(), s.DESIGN_BUTTON_BORDER_RADIUS());
  split.set_x(10);
  split.set_y(f.deref(mSling(self)).mSlingY() - split.height() - 30);
  NN<Bitmap> b1 = f.deref(mBtnSplitBird1(self)), b2 = f.deref(mBtnSplitBird2(self)), b3 = f.deref(mBtnSplitBird3(self)),
             b4 = f.deref(mBtnSplitBird4(self)), top = f.deref(mBtnSplitBirdTop(self));
  for (NN<Bitmap> b : {b1, b2, b3, b4}) b.set_smoothing(true);
  b1.set_x(30);
  // The positions are computed while the sprite holds nothing but the drawn rectangle. If the
  // birds were added first they could enlarge split.height() and shift the centring. The first
  // bird stands alone on the left; the other three form a column at x = 124, spaced 27 units apart
  // around the first bird's height.
  b1.set_y((split.height() - b1.height()) * 0.5 - 2);
  b2.set_x(124);
  b2.set_y(b1.y() - 27);
  b3.set_x(124);
  b3.set_y(b1.y());
  b4.set_x(124);
  b4.set_y(b1.y() + 27);
  top.set_smoothing(true);
  top.set_x(split.width() * 0.5 - top.width() * 0.5 - 2);
  top.set_y(split.height() * 0.5 - top.height() * 0.5);
  s.updateColor(Bitmap(top), s.DESIGN_MAIN_BG_COLOR());
  // The sign is added first and the birds after it, so the birds are drawn on top wherever they
  // overlap.
  for (NN<Bitmap> b : {top, b1, b2, b3, b4}) split.addChild(b);
  set_mBtnSplitBird(self, split);
  self.addChild(split);
  split.set_visible(false);

  // 23-28: the wheel, the reset button, the notepad and the right column.
  GameView_prepareSplitWheelButtons(f, self);
  // Added after the worlds and the wheel, so that the button is drawn over them.
  self.addChild(resetBoard);
  NN<game::views::Notepad> notepad = f.construct<game::views::Notepad>(app);
  notepad.set_x(-300);
  notepad.set_y(-100);
  set_mNotepad(self, notepad);
  self.addChild(notepad);
  notepad.set_visible(false);
  // These four are added after the notepad so that they lie above it. The hide and reset buttons
  // are used while the notepad is open and would otherwise be covered.
  for (pc::Value o : {pc::Value(showPad), pc::Value(hidePad), pc::Value(resetPad), pc::Value(clock)})
    f.call(self, "addChild"_n, o);
  for (pc::Value o : {pc::Value(showPad), pc::Value(hidePad), pc::Value(resetPad), pc::Value(clock)})
    f.set(o, "visible"_n, false);
  const pc::Value fracButtons[] = {pc::Value(self.mBtnFracInputLeft()), pc::Value(self.mBtnFracInputTop()),
                                   pc::Value(self.mBtnFracInputBottom()), pc::Value(check), pc::Value(resetFrac)};
  for (pc::Value o : fracButtons) f.call(self, "addChild"_n, o);
  for (pc::Value o : fracButtons) f.set(o, "visible"_n, false);
  self.addChild(recreate);
  recreate.set_visible(false);

  // 29: the panels.
  NN<game::utils_physics_UI::YouWon> won =
      f.construct<game::utils_physics_UI::YouWon>(game::views::GameView(self), main.mGameEngine());
  won.set_y(200);
  // The width is read once the panel has been built, then half of it is taken off the middle of
  // the design area. The panels are the last children and cover everything else on the screen.
  won.set_x(W * 0.5 - won.width() * 0.5);
  won.set_visible(false);
  set_mYouWonPanel(self, won);
  self.addChild(won);
  NN<game::utils_physics_UI::YouLost> lost = f.construct<game::utils_physics_UI::YouLost>(game::views::GameView(self));
  lost.set_y(200);
  lost.set_x(W * 0.5 - lost.width() * 0.5);
  lost.set_visible(false);
  set_mYouLostPanel(self, lost);
  self.addChild(lost);

  // The listeners, made once so that each removal names what was added.
  pc::Value listeners = f.newArray();
  // One closure per slot, pushed in slot order so that the array index equals the slot. Each
  // closure carries its own activation with the owner and the slot number, and they all run the
  // same body, which tells them apart by that number.
  for (int slot = 0; slot < kSlots; ++slot) {
    auto act = f.newActivation<GameView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    f.call(listeners, "push"_n, f.newClosure(kFn_GameView_ctor_handled, act));
  }
  // Must come before the timers below, because the lambda that makes them fetches its listeners
  // from this field.
  set_mListeners(self, f.coerce<builtin::Array>(listeners));

  // 30: the timers, none started.
  auto timer = [&](int slot) {
    // Each timer fires once, two seconds after its start. Its listener is attached here for good
    // and is no part of interactivity, so a pending timer has to be stopped or reset when the
    // level is left.
    NN<api::glint_utils::Timer> t = f.construct<api::glint_utils::Timer>(2000.0, 1);
    f.call(t, "addEventListener"_n, "timer"_s, listener(f, self, slot));
    return t;
  };
  set_mYouLostTimer(self, timer(kLostTimer));
  set_mYouWonTimer(self, timer(kWonTimer));
  set_mShowNextTaskTimer(self, timer(kNextTaskTimer));
}

void GameView_ctor_handled(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<GameView_ctor_Act>();
  // The screen and the slot come from the closure's activation, not from the event, so one body
  // can serve controls, keys, timers and the worker alike.
  NN<GameView> self = f.deref(act.owner());
  const int slot = act.handler();
  if (slot == kWorkerState) {
    // A recognizer that has ended answers nothing more: said once; the
    // board keeps working and the back button still leads out.
    pc::Value worker = pc::Value(f.deref(mApp(self)).mVCWorker());
    // Without a worker there is nothing to report, and mWorkerEnded keeps the message from being
    // traced a second time.
    if (worker.isNullOrUndefined() || mWorkerEnded(self)) return;
    // The event comes with other changes of state as well, such as the worker starting up; those
    // are ignored here.
    if (!f.strictEquals(f.get(worker, "state"_n), pc::Value::of(f.str("terminated"_s)))) return;
    set_mWorkerEnded(self, true);
    imports::trace(f, "GameView: the recognizer worker has ended; written answers are no longer read"_s);
    return;
  }
  // The range test keeps the index inside kHandlers, which is one entry shorter than the list of
  // listeners.
  if (slot >= 0 && slot < kWorkerState) runHandler(self, kHandlers[slot], pc::Value(event));
}

// The margin-dependent places, in order (the right column then follows the
// board reset button's edge).
void GameView_updateOffset(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Repeats the constructor's placing formulas with the current margins. Controls tied to a
  // visible edge are moved; positions that depend on the design size alone are left as they are.
  NN<game::Main> app = f.deref(mApp(self));
  const double W = app.GAME_WIDTH(), L = marginX(f, self), T = marginY(f, self);
  NN<SimpleButton> back = f.deref(mBtnBack(self));
  back.set_x(5 - L);
  back.set_y(5 - T);
  // The mode is named outright, so the world learns the new edges even while another one is being
  // played. With a left margin of 30 and a width of 1000 the limits run from -30 to 1030. The
  // other two worlds with edges are told at the end.
  worldOf(f, self, Mode::kShot).edges(-T, -L, L + W);
  f.deref(self.mProgressBar()).set_y(15 - T);
  NN<Sprite> reset = f.deref(mBtnResetBoard(self));
  // Placed first because the rest of the right column copies its x from this button, partly by way
  // of the show button.
  reset.set_x(W - 5 - reset.width() + L);
  NN<SimpleButton> showPad = f.deref(mBtnShowNotepad(self));
  showPad.set_x(reset.x());
  showPad.set_y(5 - T);
  for (pc::Value o : {pc::Value(self.mBtnRecreateLevel()), pc::Value(mBtnHideNotepad(self)),
                      pc::Value(mBtnCloseFracBoard(self))}) {
    f.set(o, "x"_n, showPad.x());
    f.set(o, "y"_n, showPad.y());
  }
  NN<game::utils::BitmapSprite> clock = f.deref(mBtnClock(self));
  clock.set_x(showPad.x() - clock.width() - 5);
  clock.set_y(showPad.y());
  // Only x is set for the two remaining reset buttons; their height comes from the middle of the
  // design area and does not change with the margins.
  f.deref(self.mBtnResetNotepad()).set_x(reset.x());
  f.deref(mBtnResetFracBoard(self)).set_x(reset.x());
  worldOf(f, self, Mode::kAttack).edges(-T, -L, L + W);
  worldOf(f, self, Mode::kDuvShot).edges(-T, -L, L + W);
}

namespace {

// Both halves of interactivity: the same switches, the same order.
void interactivity(pc::Frame& f, NN<GameView> self, bool on) {
  // The switches must have the same values when listeners are removed as when they were added. A
  // switch flipped in between would make the removal pass over a control and leave its listener
  // attached.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const bool multi = s.USE_MULTI_BOARD_INPUT(), shot = s.USE_MATH_SHOT(), attack = s.USE_MATH_ATTACK(),
             vivavor = s.USE_MATH_VIVAVOR(), trick = s.USE_MATH_TRICK_SHOT(), duv = s.USE_MATH_DUV_SHOT();
  f.deref(mBtnBack(self)).set_enabled(on);
  listen(f, self, pc::Value(mBtnBack(self)), "click"_s, kBack, on);
  // The two input ways exclude each other: either the fraction buttons with their check and reset,
  // or the reset of the single board. The reset controls answer to the press itself, the input
  // buttons to a full click.
  if (multi) {
    listen(f, self, pc::Value(self.mBtnFracInputBottom()), "click"_s, kSlotFracBottom, on);
    listen(f, self, pc::Value(self.mBtnFracInputLeft()), "click"_s, kSlotFracLeft, on);
    listen(f, self, pc::Value(self.mBtnFracInputTop()), "click"_s, kSlotFracTop, on);
    listen(f, self, pc::Value(mBtnCloseFracBoard(self)), "click"_s, kSlotFracClose, on);
    listen(f, self, pc::Value(mBtnResetFracBoard(self)), "mouseDown"_s, kSlotFracReset, on);
  } else {
    listen(f, self, pc::Value(mBtnResetBoard(self)), "mouseDown"_s, kBoardReset, on);
  }
  listen(f, self, pc::Value(mBtnShowNotepad(self)), "click"_s, kShowNotepad, on);
  listen(f, self, pc::Value(mBtnHideNotepad(self)), "click"_s, kHideNotepad, on);
  listen(f, self, pc::Value(self.mBtnResetNotepad()), "mouseDown"_s, kResetNotepad, on);
  if (shot) listen(f, self, pc::Value(mBtnSplitBird(self)), "mouseDown"_s, kSplitBird, on);
  // The clock exists for the kShot and kAttack worlds. As the attack switch may be on together
  // with others, the ones tested here take precedence over it, in keeping with the order in
  // modeOf.
  if (shot || (attack && !vivavor && !trick && !duv))
    listen(f, self, pc::Value(mBtnClock(self)), "mouseDown"_s, kClock, on);
  if (!shot && (vivavor || trick)) listen(f, self, pc::Value(self.mBtnRecreateLevel()), "click"_s, kRecreate, on);
  if (attack || duv) {
    // The order must match the slots from kWheelN onward: i = 2 pairs mBtnSplitBirdO with kWheelO.
    // Reordering one of the two lists would send presses in the wrong direction.
    const game::utils::BitmapSprite wheel[] = {mBtnSplitBirdN(self),  mBtnSplitBirdNO(self), mBtnSplitBirdO(self),
                                               mBtnSplitBirdSO(self), mBtnSplitBirdS(self),  mBtnSplitBirdSW(self),
                                               mBtnSplitBirdW(self),  mBtnSplitBirdNW(self)};
    for (int i = 0; i < 8; ++i) listen(f, self, pc::Value(wheel[i]), "mouseDown"_s, kWheelN + i, on);
  }
  // Keys are listened for on the application and not on this screen, so hiding the screen does not
  // stop them. The removal in deactivate is what keeps the back key from reaching this handler in
  // the menu.
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  listen(f, self, application, "keyDown"_s, kKey, on);
}

}  // namespace

void GameView_enableInteractivity(pc::FrameOf<GameView>& f, NN<GameView> self) { interactivity(f, self, true); }

void GameView_disableInteractivity(pc::FrameOf<GameView>& f, NN<GameView> self) { interactivity(f, self, false); }

// ---------------------------------------------------------------------------
// The level flow.

void GameView_setupWorker(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Wires up the recognizer in both directions and then starts it. The worker has to exist in the
  // app already, since it is dereferenced without a test.
  NN<api::glint_system::Worker> worker = f.deref(f.deref(mApp(self)).mVCWorker());
  pc::Value current = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  // A channel is created by its sending side with the receiver as argument: the worker makes the
  // one towards this side, and the current worker makes the one back.
  pc::Value toMain = f.call(worker, "createMessageChannel"_n, current);
  pc::Value toWorker = f.call(current, "createMessageChannel"_n, pc::Value(worker));
  set_mWorkerToMain(self, f.coerce<api::glint_system::MessageChannel>(toMain));
  self.set_mMainToWorker(f.coerce<api::glint_system::MessageChannel>(toWorker));
  // The channels are left as shared properties under these two names before the start, so the
  // worker's code can fetch them as soon as it runs.
  f.call(worker, "setSharedProperty"_n, "workerToMain"_s, toMain);
  f.call(worker, "setSharedProperty"_n, "mainToWorker"_s, toWorker);
  auto act = f.newActivation<GameView_setupWorker_Act>();
  act.set_owner(self);
  // Attached before the worker starts, so that an early reply finds its listener. This closure is
  // separate from mListeners, and enabling or disabling interactivity does not touch it.
  f.call(toMain, "addEventListener"_n, "channelMessage"_s, f.newClosure(kFn_GameView_setupWorker_replied, act), false,
         0, false);
  f.call(worker, "addEventListener"_n, "workerState"_s, listener(f, self, kWorkerState), false, 0, false);
  // Starting comes last, once the channels, their shared names and both listeners are in place.
  f.call(worker, "start"_n);
}

void GameView_setupWorker_replied(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  // Passes the event on to the handler by way of the link table, in the same manner as the slot
  // listeners do.
  NN<GameView> self = f.deref(f.closureScope<GameView_setupWorker_Act>().owner());
  runHandler(self, At::L_onRecognitionComplete, pc::Value(event));
}

// Removes the old task, generates the next one and prepares its display, but does not put it on
// screen. That is left to showTask with step5, so a new task can be ready while the player is
// still shooting.
void GameView_setNextTask(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.deref(self.mTaskRenderer()).step2HideTask();
  f.deref(self.mTaskManager()).step3GenerateTask();
  f.deref(self.mTaskRenderer()).step4PrepareConfiguredTaskForDisplay();
}

void GameView_activate(pc::FrameOf<GameView>& f, NN<GameView> self, uint32_t gameLevel) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  // The backgrounds follow: each candidate is hidden first and then exactly one of the colour and
  // the sky is shown, so nothing remains from the view that was open before.
  app.set_mCurrentView(app.VIEW_GAME());
  show(f, app.mImgBgColor(), false);
  if (s.DESIGN_USE_CUTOM_BITMAP_BACKGROUND()) show(f, app.mImgBgCustom(), false);
  show(f, app.mImgBgSky(), false);
  if (s.USE_GLOBAL_BACKGROUND()) show(f, app.mImgBgColor(), true);
  else show(f, app.mImgBgSky(), true);

  // The worlds: the mode's shown, the others hidden.
  const Mode mode = modeOf(s);
  // Every world is visited, not just the current one, so that a world left visible by another mode
  // disappears. For the Trainer no world matches and all five end up hidden.
  for (Mode m : {Mode::kShot, Mode::kVivavor, Mode::kTrickShot, Mode::kDuvShot, Mode::kAttack})
    show(f, worldOf(f, self, m).view(), m == mode);
  show(f, mImgExtraBg(self), mode == Mode::kShot);
  // The bar appears for the four modes that count tasks, the same ones for which startMode
  // initializes it.
  show(f, self.mProgressBar(), mode != Mode::kShot && mode != Mode::kAttack && mode != Mode::kNone);
  if (mode == Mode::kDuvShot || mode == Mode::kAttack) show(f, app.mImgBgBottom(), true);
  if (mode == Mode::kVivavor || mode == Mode::kTrickShot) {
    pc::Value world = worldOf(f, self, mode).view();
    // Index 1 puts the world near the back of the display list, behind the boards and buttons. The
    // shooting worlds keep the place they got in the constructor.
    if (!world.isNullOrUndefined()) f.call(self, "setChildIndex"_n, world, 1);
  }

  showPlayButtons(f, self);
  NN<SimpleButton> showPad = f.deref(mBtnShowNotepad(self));
  const bool clockMode = mode == Mode::kShot || mode == Mode::kAttack;
  if (clockMode) {
    NN<game::utils::BitmapSprite> clock = f.deref(mBtnClock(self));
    clock.set_x(showPad.x() - showPad.width() - 5);
    clock.set_y(showPad.y());
  }
  // The notepad lets a little more of the game show through in the two clock modes, where the
  // world keeps moving slowly behind it.
  f.deref(mNotepad(self)).set_alpha(clockMode ? 0.85 : 0.94);

  NN<game::utils::Board> board = f.deref(mBoard(self));
  board.set_visible(false);
  for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
    f.deref(b).set_visible(false);
  // Both kinds of board are put to rest first, whichever input is in use. The matching kind is
  // prepared again further down, so a change of input between two levels leaves no board active by
  // mistake.
  board.deactivateKeepAlive();
  for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
    f.deref(b).deactivateKeepAlive();
  for (pc::Value o : {pc::Value(self.mBtnFracInputLeft()), pc::Value(self.mBtnFracInputTop()),
                      pc::Value(self.mBtnFracInputBottom()), pc::Value(mBtnCloseFracBoard(self)),
                      pc::Value(mBtnResetFracBoard(self))})
    show(f, o, false);
  // Clears what hideInputButtons and closeFracPart remembered in an earlier level. Old values
  // would bring back buttons or a wipe button that have nothing to do with the new task.
  set_mVisibleFracInputTop(self, false);
  set_mVisibleFracInputBottom(self, false);
  set_mVisibleFracInputLeft(self, false);
  set_mVisibleFracResetTop(self, false);
  set_mVisibleFracResetBottom(self, false);
  set_mVisibleFracResetLeft(self, false);

  // The part boards are only emptied here and stay hidden until the player opens one. The single
  // board is shown at once and its keep-alive runs from the start.
  if (s.USE_MULTI_BOARD_INPUT()) {
    for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
      f.deref(b).resetBoard();
  } else {
    board.set_visible(true);
    board.resetBoard();
    board.activateKeepAlive();
  }

  self.set_visible(true);
  GameView_enableInteractivity(f, self);
  // Shows the task that has been prepared; this method generates none itself.
  self.showTask(true);
  // Hiding a panel also stops its two-second timer, so an end that was still pending cannot appear
  // in the new level.
  GameView_hideYouLostPanel(f, self);
  GameView_hideYouWonPanel(f, self);
  // Has to come before startMode, which uses the level to work out the number of tasks for the
  // progress bar.
  self.set_mCurrentGameLevel(gameLevel);
  startMode(f, self);
  show(f, self.mBtnRecreateLevel(), false);
}

void GameView_showTask(pc::FrameOf<GameView>& f, NN<GameView> self, bool enablePainting) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const bool multi = s.USE_MULTI_BOARD_INPUT();
  // Opens the task for judging: until a right answer sets this flag again, replies and the check
  // button are accepted.
  set_mCurrentTaskCorrectlyAndwered(self, false);
  // These flags are set before step5ShowTask so that they already hold when the renderer shows the
  // task. With several boards enablePainting does not touch a board; passing false merely sets the
  // first flag.
  self.set_mDontEnableFracInputButtonsOnStep5(multi && !enablePainting);
  self.set_mShowFracInputTopOnEnableAnswerInput(false);
  self.set_mShowFracInputLeftOnEnableAnswerInput(false);
  f.deref(self.mTaskRenderer()).step5ShowTask();
  if (enablePainting && !multi) f.deref(mBoard(self)).enablePainting();
  // Tells the notepad that its notes belong to an earlier task. The next time it is opened they
  // are wiped and the flag is cleared.
  set_mNewTaskShown(self, true);
  show(f, mBtnShowNotepad(self), true);
  const Mode mode = modeOf(s);
  if ((mode == Mode::kVivavor || mode == Mode::kTrickShot) && !multi) show(f, mBoard(self), true);
  if (mode == Mode::kVivavor || mode == Mode::kTrickShot) {
    pc::Value world = worldOf(f, self, mode).view();
    // The world fades to 0.3 so that the task stands out in front of it; a right answer brings it
    // back to 1.0.
    if (!world.isNullOrUndefined()) f.set(world, "alpha"_n, 0.3);
  }
}

void GameView_enableAnswerInput(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // With several boards the flags name the part buttons that this task needs, so a task without a
  // whole part, for example, can leave the left button hidden. With one board, painting is simply
  // switched on.
  if (f.classOf<AppSettings>().USE_MULTI_BOARD_INPUT()) {
    if (self.mShowFracInputTopOnEnableAnswerInput()) show(f, self.mBtnFracInputTop(), true);
    if (self.mShowFracInputBottomOnEnableAnswerInput()) show(f, self.mBtnFracInputBottom(), true);
    if (self.mShowFracInputLeftOnEnableAnswerInput()) show(f, self.mBtnFracInputLeft(), true);
    self.set_mShowFracInputTopOnEnableAnswerInput(false);
    self.set_mShowFracInputLeftOnEnableAnswerInput(false);
  } else {
    f.deref(mBoard(self)).enablePainting();
  }
}

// One reply per "channelMessage": taken with receive(false), checked to be
// the recognizer's nine ints (anything else is dropped with one line),
// dropped during a panel or after the task was answered, else judged
// against the task current now.
void GameView_onRecognitionComplete(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::Event event) {
  pc::Value channel = pc::Value(mWorkerToMain(self));
  // An event may arrive when no message is waiting, for instance because it has already been
  // taken; then there is nothing to read.
  if (channel.isNullOrUndefined() || !f.toBoolean(f.get(channel, "messageAvailable"_n))) return;
  // The message is taken off the channel before the other tests. A reply that is dropped below is
  // therefore gone and cannot turn up later as the answer to another task.
  pc::Value result = f.call(channel, "receive"_n, false);
  if (!isReply(f, result)) {
    imports::trace(f, "GameView: a recognizer reply that is not an Array of 9 ints is dropped"_s);
    return;
  }
  if (f.deref(mYouLostPanel(self)).visible() || f.deref(mYouWonPanel(self)).visible()) return;
  builtin::Array reply = f.coerce<builtin::Array>(result);
  NN<game::games::ITaskRenderer> renderer = f.deref(self.mTaskRenderer());
  // With several boards a reply fills in just one part of the answer. It is handed to the renderer
  // and not judged here; the verdict follows when processFractionInput asks the task manager.
  if (f.classOf<AppSettings>().USE_MULTI_BOARD_INPUT()) {
    show(f, mBtnResetFracBoard(self), true);
    renderer.step8SetAnswerValue(reply, false, false);
    return;
  }
  if (mCurrentTaskCorrectlyAndwered(self)) return;
  // A first number of 10 is displayed without asking the task manager. The task stays open, and
  // the reset button lets the player clear the board and write again.
  if (f.toNumber(f.getIndex(result, 0)) == 10) {
    show(f, mBtnResetBoard(self), true);
    renderer.step8SetAnswerValue(reply, true, false);
    renderer.step9SetFinalPositionAndShowAnswer();
    return;
  }
  // The verdict comes before step9, so the answer is shown for right and wrong replies alike, and
  // only then do the two paths part.
  const bool correct = f.deref(self.mTaskManager()).step4ProcessAnswer(reply);
  f.deref(self.mTaskRenderer()).step9SetFinalPositionAndShowAnswer();
  // After a wrong answer the task stays open and painting stays on; the reset button is offered so
  // the player can wipe the board.
  if (!correct) {
    show(f, mBtnResetBoard(self), true);
    return;
  }
  NN<game::utils::Board> board = f.deref(mBoard(self));
  // Painting stops before the board is emptied, so that no further strokes are taken for a task
  // already solved.
  board.disablePainting();
  board.resetBoard();
  show(f, mBtnResetBoard(self), false);
  show(f, mBtnShowNotepad(self), false);
  rewardRightAnswer(f, self);
  // From here until showTask clears the flag, later replies for this task are dropped and it
  // cannot be rewarded twice.
  set_mCurrentTaskCorrectlyAndwered(self, true);
  // The Trainer has no shot to wait for, so its timer brings on the next task after a short pause.
  // In the other modes the next task is merely prepared and appears with a later call of showTask.
  if (f.classOf<AppSettings>().USE_MATH_TRAINER()) {
    f.deref(self.mProgressBar()).questionAnswered();
    f.call(mShowNextTaskTimer(self), "start"_n);
  } else {
    self.setNextTask();
  }
}

void GameView_onShowNextTask(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::TimerEvent event) {
  // When the bar is full the level is won. The game is stopped first, then the handler of the won
  // timer is called directly, so the panel comes up without a further two seconds of waiting. The
  // event made for it just fills the parameter.
  if (f.deref(self.mProgressBar()).allTasksCompleted()) {
    self.stopGame();
    GameView_onYouWonTimer(f, self,
                           f.coerce<api::glint_events::TimerEvent>(
                               f.construct(f.getDefinition("glint.events::TimerEvent"_n), "timer"_s)));
    return;
  }
  self.setNextTask();
  self.showTask(true);
}

void GameView_showHint(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<Bitmap> hint = f.deref(self.mImgHint());
  // The position is set for the kShot mode alone; in the others the hint stays where it was last
  // placed.
  if (f.classOf<AppSettings>().USE_MATH_SHOT()) {
    hint.set_x(175);
    hint.set_y(440);
  }
  hint.set_visible(true);
}

void GameView_hideHint(pc::FrameOf<GameView>& f, NN<GameView> self) { f.deref(self.mImgHint()).set_visible(false); }

// ---------------------------------------------------------------------------
// The level's end, the ways out and the notepad.

void GameView_showYouWonPanel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // The reset sets the timer's count back, so a timer that has already fired once can run its full
  // two seconds again. The lost panel uses the same pair of calls.
  f.call(mYouWonTimer(self), "reset"_n);
  f.call(mYouWonTimer(self), "start"_n);
}

void GameView_onYouWonTimer(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::TimerEvent event) {
  NN<game::Main> app = f.deref(mApp(self));
  // The result is recorded before the panel is asked for its stars, so that the display comes
  // after the engine has been updated.
  f.deref(app.mGameEngine()).levelCompleted(self.mCurrentGameLevel());
  NN<game::utils_physics_UI::YouWon> won = f.deref(mYouWonPanel(self));
  won.displayLevelCompletedStars();
  won.set_visible(true);
  f.deref(app.mSoundManager()).playWon();
  show(f, mBtnShowNotepad(self), false);
}

void GameView_hideYouWonPanel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Stopping the timer matters as much as hiding the panel: a player who leaves within the two
  // seconds would otherwise see the panel come up afterwards. hideYouLostPanel does the same.
  f.call(mYouWonTimer(self), "stop"_n);
  f.deref(mYouWonPanel(self)).set_visible(false);
}

void GameView_showYouLostPanel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.call(mYouLostTimer(self), "reset"_n);
  f.call(mYouLostTimer(self), "start"_n);
}

void GameView_onYouLostTimer(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::TimerEvent event) {
  f.deref(mYouLostPanel(self)).set_visible(true);
  f.deref(f.deref(mApp(self)).mSoundManager()).playLost();
}

void GameView_hideYouLostPanel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.call(mYouLostTimer(self), "stop"_n);
  f.deref(mYouLostPanel(self)).set_visible(false);
}

// Ends play but leaves the screen itself visible and its listeners attached. leaveLevel goes on to
// remove those, while the Trainer puts its won panel over the stopped screen.
void GameView_stopGame(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (s.USE_MULTI_BOARD_INPUT()) {
    for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
      f.deref(b).deactivateKeepAlive();
    for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
      f.deref(b).set_visible(false);
    for (pc::Value o : {pc::Value(self.mBtnFracInputLeft()), pc::Value(self.mBtnFracInputTop()),
                        pc::Value(self.mBtnFracInputBottom()), pc::Value(mBtnCloseFracBoard(self)),
                        pc::Value(mBtnResetFracBoard(self))})
      show(f, o, false);
    // Marks that no fraction part is open, the same value as kFracNone further down. The boards
    // have just been hidden without passing through closeFracPart.
    self.set_mCurrentFracBoard(0u);
  } else {
    NN<game::utils::Board> board = f.deref(mBoard(self));
    board.deactivateKeepAlive();
    board.disablePainting();
    board.resetBoard();
  }
  f.deref(self.mTaskRenderer()).step2HideTask();
  show(f, mBtnResetBoard(self), false);
  World world = worldOf(f, self);
  // The world is stopped after the input has been put away. For the Trainer the call does nothing.
  world.stop();
  if (world.mode == Mode::kShot || world.mode == Mode::kAttack) {
    GameView_hideClockButton(f, self);
    self.set_mTimeWarpActive(false);
  } else if (world.mode == Mode::kTrainer) {
    // Cancels a pending next task, which would otherwise be shown up to two seconds after the game
    // was stopped.
    f.call(mShowNextTaskTimer(self), "reset"_n);
  }
  show(f, mBtnBack(self), true);
  for (pc::Value o : {pc::Value(mNotepad(self)), pc::Value(mBtnShowNotepad(self)), pc::Value(mBtnHideNotepad(self)),
                      pc::Value(self.mBtnResetNotepad()), pc::Value(self.mBtnRecreateLevel())})
    show(f, o, false);
}

void GameView_restart(pc::FrameOf<GameView>& f, NN<GameView> self) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  // The generator's memory of used tasks is cleared before the new task is generated, so the
  // restarted level can draw on the full choice again.
  f.deref(self.mTaskManager()).resetDontRepeatArray();
  self.setNextTask();
  // Undoes the deactivation that stopGame made for the single board.
  f.deref(mBoard(self)).activateKeepAlive();
  showPlayButtons(f, self);
  // The task goes up before startMode sets the counts and starts the world, the same order as in
  // activate.
  self.showTask(true);
  startMode(f, self);
}

namespace {

// Leaving the level for the level menu, after the caller's hint rule.
void leaveLevel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // The order matters: play is stopped, the panels' timers are cancelled, then deactivate removes
  // the listeners and hides the screen. The main view is activated last, after deactivate has set
  // the backgrounds for the menu.
  self.stopGame();
  GameView_hideYouLostPanel(f, self);
  GameView_hideYouWonPanel(f, self);
  GameView_deactivate(f, self);
  f.deref(f.deref(mApp(self)).mMainView()).activate();
}

}  // namespace

void GameView_onBackButtonClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  // The event is not looked at, which is why onKeyPress can pass one that it has made itself.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  if (s.INCREMENT_PROGRESS_ON_RETURN_TO_MAIN()) engine.levelCompleted(self.mCurrentGameLevel());
  // The hint is hidden if the player has not yet passed the first step that it explains. Which
  // step that is depends on the mode: a first launched bird in the shooting modes, a first
  // completed level in Vivavor and in the trick shot.
  switch (modeOf(s)) {
    case Mode::kShot:
    case Mode::kDuvShot:
    case Mode::kAttack:
      if (!engine.mFirstBirdLaunched()) self.hideHint();
      break;
    case Mode::kVivavor:
      if (!engine.mFirstVivavorCompleted()) self.hideHint();
      break;
    case Mode::kTrickShot:
      if (!engine.mFirstTrickShotCompleted()) self.hideHint();
      break;
    default:
      break;
  }
  f.deref(app.mSoundManager()).playClick();
  leaveLevel(f, self);
}

void GameView_goBackToMainMenu(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Unlike the back button, this way out plays no click and does not count the level as completed.
  // It also looks at the first launched bird whatever the mode.
  if (!f.deref(f.deref(mApp(self)).mGameEngine()).mFirstBirdLaunched()) self.hideHint();
  leaveLevel(f, self);
}

void GameView_onKeyPress(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::KeyboardEvent event) {
  pc::Value key = f.deref(pc::Value(event));
  if (f.toUint32(f.get(key, "keyCode"_n)) != kBackKey) return;
  // Suppresses the platform's own response to the key, and the next call keeps other listeners
  // from acting on it too; the back action below replaces both.
  f.call(key, "preventDefault"_n);
  f.call(key, "stopImmediatePropagation"_n);
  // The back handler expects a mouse event, so one is made for it. Its type has no bearing on the
  // result.
  runHandler(self, At::L_onBackButtonClick, f.construct(f.getDefinition("glint.events::MouseEvent"_n), "mouseMove"_s));
}

void GameView_deactivate(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  const bool custom = s.DESIGN_USE_CUTOM_BITMAP_BACKGROUND();
  // The mirror of the start of activate: the backgrounds of the game are hidden, then either the
  // custom picture or the plain colour is shown for the view that follows.
  show(f, app.mImgBgColor(), false);
  if (custom) show(f, app.mImgBgCustom(), false);
  show(f, app.mImgBgSky(), false);
  show(f, app.mImgBgBottom(), false);
  if (custom) show(f, app.mImgBgCustom(), true);
  else show(f, app.mImgBgColor(), true);
  // Removes what activate attached, the key listener on the application included. The input and
  // mode switches must still be those of the level.
  GameView_disableInteractivity(f, self);
  f.deref(mBoard(self)).deactivateKeepAlive();
  for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
    f.deref(b).deactivateKeepAlive();
  show(f, mBoard(self), false);
  for (game::utils::FractionBoard b : {mFracBoardBottom(self), mFracBoardLeft(self), mFracBoardTop(self)})
    show(f, b, false);
  self.set_visible(false);
}

void GameView_onShowNotepadClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  NN<game::views::Notepad> notepad = f.deref(mNotepad(self));
  notepad.set_visible(true);
  notepad.enablePainting();
  show(f, mBtnHideNotepad(self), true);
  // With true the back button is hidden as well, so the notepad has to be closed before that
  // button can be used again.
  GameView_hideInputButtons(f, self, true);
  // Notes from an earlier task are wiped. Notes made for the current one are kept, and the wipe
  // button is offered for them; on an empty notepad that button stays hidden.
  if (notepad.mSomethingPainted()) {
    if (mNewTaskShown(self)) notepad.resetBoard();
    else show(f, self.mBtnResetNotepad(), true);
  }
  set_mNewTaskShown(self, false);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  const Mode mode = modeOf(f.classOf<AppSettings>());
  if (mode == Mode::kShot || mode == Mode::kAttack) {
    GameView_manualStartTimeWarp(f, self);
    // The clock's visibility is noted before the clock is hidden. In the reverse order the value
    // would be false each time, and an earned clock would be lost when the notepad closes.
    set_mShowClockButtonOnHidingNotepad(self, f.deref(mBtnClock(self)).visible());
    GameView_hideClockButton(f, self);
  }
}

void GameView_onHideNotepadClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  // Brings back the buttons recorded when the notepad was opened, together with the show and back
  // buttons.
  GameView_restoreInputButtons(f, self);
  NN<game::views::Notepad> notepad = f.deref(mNotepad(self));
  notepad.set_visible(false);
  notepad.disablePainting();
  show(f, mBtnHideNotepad(self), false);
  show(f, self.mBtnResetNotepad(), false);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  const Mode mode = modeOf(f.classOf<AppSettings>());
  if (mode == Mode::kShot || mode == Mode::kAttack) {
    GameView_manualEndTimeWarp(f, self);
    // Puts the clock back as it was on opening: visible if it had been earned and not yet used,
    // otherwise hidden.
    f.deref(mBtnClock(self)).set_visible(mShowClockButtonOnHidingNotepad(self));
  }
}

void GameView_onResetNotepadClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  f.deref(mNotepad(self)).resetBoard();
  show(f, self.mBtnResetNotepad(), false);
}

// A new world layout: only the Vivavor and trick-shot worlds have one.
void GameView_onRecreateLevelClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  // The button hides itself, so one showing allows one rebuild.
  show(f, self.mBtnRecreateLevel(), false);
  worldOf(f, self).recreate();
}

// ---------------------------------------------------------------------------
// The mini-game controls.

void GameView_onSplitBirdButtonClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  // Goes straight to the kShot world without asking for the mode, since the button gets its
  // listener in that mode alone.
  f.deref(mPhysx(self)).onSplitBirdButtonClick();
}

void GameView_showSplitBirdButton(pc::FrameOf<GameView>& f, NN<GameView> self) { show(f, mBtnSplitBird(self), true); }

void GameView_hideSplitBirdButton(pc::FrameOf<GameView>& f, NN<GameView> self) { show(f, mBtnSplitBird(self), false); }

namespace {

// Maps 0 to 7 clockwise from north onto the eight fields; 7 is handled by the default branch. The
// setter below, the spoke table and the wheel handlers use the same numbering.
game::utils::BitmapSprite wheelButton(NN<GameView> self, int i) {
  switch (i) {
    case 0: return mBtnSplitBirdN(self);
    case 1: return mBtnSplitBirdNO(self);
    case 2: return mBtnSplitBirdO(self);
    case 3: return mBtnSplitBirdSO(self);
    case 4: return mBtnSplitBirdS(self);
    case 5: return mBtnSplitBirdSW(self);
    case 6: return mBtnSplitBirdW(self);
    default: return mBtnSplitBirdNW(self);
  }
}

void setWheelButton(NN<GameView> self, int i, NN<game::utils::BitmapSprite> b) {
  switch (i) {
    case 0: return set_mBtnSplitBirdN(self, b);
    case 1: return set_mBtnSplitBirdNO(self, b);
    case 2: return set_mBtnSplitBirdO(self, b);
    case 3: return set_mBtnSplitBirdSO(self, b);
    case 4: return set_mBtnSplitBirdS(self, b);
    case 5: return set_mBtnSplitBirdSW(self, b);
    case 6: return set_mBtnSplitBirdW(self, b);
    default: return set_mBtnSplitBirdNW(self, b);
  }
}

// Direction i (0 = north, clockwise): that button goes, the second
// direction hides the wheel, then the active world splits its birds that
// way.
void wheelDirection(pc::FrameOf<GameView>& f, NN<GameView> self, int i) {
  // The pressed direction disappears, so it cannot be chosen again while this wheel is open.
  f.deref(wheelButton(self, i)).set_visible(false);
  set_mSplitWheelUseCount(self, mSplitWheelUseCount(self) + 1);
  const bool attack = f.classOf<AppSettings>().USE_MATH_ATTACK();
  // The first press brings the count to 1 and leaves seven buttons; the second makes it 2 and
  // closes the wheel, which also sets the count back to 0. Outside the attack mode closing the
  // wheel shows the next task as well.
  if (mSplitWheelUseCount(self) > 1) self.hideSplitBirdWheel(!attack);
  // The index here starts at 0 but the worlds count directions from 1: south is i = 4 and is
  // passed on as 5.
  worldOf(f, self).wheel(i + 1);
  f.deref(f.deref(mApp(self)).mSoundManager()).playSplit();
}

}  // namespace

void GameView_prepareSplitWheelButtons(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<Bitmap> bird = picture(f, a.BirdSplitWheel()), wheel = picture(f, a.ImgBtnSplitWheel());
  // The wheel picture's own pixels serve as the drawing surface. The sign and the birds are drawn
  // into them once, and the eight buttons then all use the finished image.
  pc::Value canvas = f.get(wheel, "bitmapData"_n);
  s.updateColor(Bitmap(wheel), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mBtnSplitWheelTop(self), s.DESIGN_BUTTON_COLOR());
  pc::Value matrix = f.construct(f.getDefinition("glint.geom::Matrix"_n));
  struct Place {
    pc::Value what;
    double x, y;
  };
  // The same bird is drawn three times at different places, so one picture is enough. The matrix
  // is reused too, with just its shift changed before each draw.
  for (const Place& p : {Place{pc::Value(mBtnSplitWheelTop(self)), 14, 20}, Place{pc::Value(bird), 54, 31},
                         Place{pc::Value(bird), 50, 13}, Place{pc::Value(bird), 50, 49}}) {
    f.set(matrix, "tx"_n, p.x);
    f.set(matrix, "ty"_n, p.y);
    f.call(canvas, "draw"_n, p.what, matrix, pc::Value::null(), pc::Value::null(), pc::Value::null(), false);
  }
  struct Spoke {
    double x, y, rotation;
    bool turned;
  };
  // The places lie around the point (950, 658): 80 units away on the straight axes and 55 by 55 on
  // the diagonals, about 78 units. North is therefore (950, 578). The angle is measured from east,
  // where the picture is used unturned, and grows clockwise.
  const Spoke spokes[8] = {{950, 578, -90, true}, {1005, 603, -45, true}, {1030, 658, 0, false},
                           {1005, 713, 45, true}, {950, 738, 90, true},   {895, 713, 135, true},
                           {870, 658, 180, true}, {895, 603, 225, true}};
  for (int i = 0; i < 8; ++i) {
    // Each button gets its own Bitmap over the shared pixels. A change to those pixels would be
    // seen on all eight.
    NN<Bitmap> face =
        f.deref(f.coerce<Bitmap>(f.construct(f.getDefinition("glint.display::Bitmap"_n), canvas, "auto"_s, false)));
    NN<game::utils::BitmapSprite> b = f.construct<game::utils::BitmapSprite>(Bitmap(face), true, 0.0, true);
    b.set_x(spokes[i].x);
    b.set_y(spokes[i].y);
    if (spokes[i].turned) b.set_rotation(spokes[i].rotation);
    self.addChild(b);
    b.set_visible(false);
    setWheelButton(self, i, b);
  }
}

void GameView_showSplitBirdWheel(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // The count starts at zero with each new wheel, so two directions can be chosen again.
  set_mSplitWheelUseCount(self, 0);
  for (int i = 0; i < 8; ++i) f.deref(wheelButton(self, i)).set_visible(true);
}

void GameView_hideSplitBirdWheel(pc::FrameOf<GameView>& f, NN<GameView> self, bool showNextTask) {
  set_mSplitWheelUseCount(self, 0);
  for (int i = 0; i < 8; ++i) f.deref(wheelButton(self, i)).set_visible(false);
  // Runs after the buttons are gone, so that the task does not appear together with the wheel.
  if (showNextTask) self.showTask(true);
}

// The eight handlers differ in name and index alone. An index has to agree with wheelButton, as it
// decides both which button disappears and which way the birds split.
#define TQ_WHEEL(Dir, i)                                                                                     \
  void GameView_onSplitWheel##Dir##ButtonClick(pc::FrameOf<GameView>& f, NN<GameView> self,                  \
                                               api::glint_events::MouseEvent event) {                        \
    wheelDirection(f, self, i);                                                                              \
  }
TQ_WHEEL(N, 0)
TQ_WHEEL(NO, 1)
TQ_WHEEL(O, 2)
TQ_WHEEL(SO, 3)
TQ_WHEEL(S, 4)
TQ_WHEEL(SW, 5)
TQ_WHEEL(W, 6)
TQ_WHEEL(NW, 7)
#undef TQ_WHEEL

void GameView_hideClockButton(pc::FrameOf<GameView>& f, NN<GameView> self) { show(f, mBtnClock(self), false); }

void GameView_onClockButtonClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playTimeWarp();
  GameView_hideClockButton(f, self);
  // While this flag is set, opening or closing the notepad leaves the time step alone, so the
  // earned slow motion is not cut short.
  self.set_mTimeWarpActive(true);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Passing true restarts the world's count of slow frames, so each use of the clock begins with a
  // fresh count.
  if (s.USE_MATH_SHOT()) worldOf(f, self, Mode::kShot).timeStep(kSlowStep, true);
  else if (s.USE_MATH_ATTACK()) worldOf(f, self, Mode::kAttack).timeStep(kSlowStep, true);
}

void GameView_autoEndTimeWarp(pc::FrameOf<GameView>& f, NN<GameView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The counterpart of the clock button: it plays the end sound and puts the normal step back.
  // Once the flag is cleared the notepad may slow the world down by itself again.
  f.deref(f.deref(mApp(self)).mSoundManager()).playEndTimeWarp();
  if (s.USE_MATH_SHOT()) worldOf(f, self, Mode::kShot).timeStep(kNormalStep, false);
  else if (s.USE_MATH_ATTACK()) worldOf(f, self, Mode::kAttack).timeStep(kNormalStep, false);
  self.set_mTimeWarpActive(false);
}

namespace {

// The notepad's slow motion: only while the clock's warp is not running.
void manualStep(pc::Frame& f, NN<GameView> self, double seconds) {
  // Applies to both ends of the notepad's slow motion: opening it changes nothing during a warp,
  // and closing it does not return the world to normal speed.
  if (self.mTimeWarpActive()) return;
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (s.USE_MATH_SHOT()) worldOf(f, self, Mode::kShot).timeStep(seconds, false);
  else if (s.USE_MATH_ATTACK()) worldOf(f, self, Mode::kAttack).timeStep(seconds, false);
}

}  // namespace

void GameView_manualStartTimeWarp(pc::FrameOf<GameView>& f, NN<GameView> self) { manualStep(f, self, kSlowStep); }

void GameView_manualEndTimeWarp(pc::FrameOf<GameView>& f, NN<GameView> self) { manualStep(f, self, kNormalStep); }

void GameView_onResetBoardButtonClick(pc::FrameOf<GameView>& f, NN<GameView> self, api::glint_events::MouseEvent event) {
  show(f, mBtnResetBoard(self), false);
  // With several boards the wiping is done by onResetFractionInputClick, so hiding the button is
  // enough here.
  if (f.classOf<AppSettings>().USE_MULTI_BOARD_INPUT()) return;
  // The wrong answer is taken off the task and the ink off the board, after which the player can
  // write again with the task still open.
  f.deref(self.mTaskRenderer()).step10HideIncorrectAnswer();
  f.deref(mBoard(self)).resetBoard();
}

void GameView_deactivateBoardResetButton(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Each input way has its own reset button; the one belonging to the current way is hidden and
  // the other is left untouched.
  if (f.classOf<AppSettings>().USE_MULTI_BOARD_INPUT()) show(f, mBtnResetFracBoard(self), false);
  else show(f, mBtnResetBoard(self), false);
}

}  // namespace game::impl

// ---------------------------------------------------------------------------
// The fraction answer input: one of the three part boards (numerator,
// denominator, whole part) open at a time, its check button closing it and
// asking the generator whether the whole answer is now right. The boards'
// painting, the sound, the worlds' rewards and the clock are the game
// screen's and the worlds' operations; these bodies only call them.

namespace game::impl {
namespace {

// The values held by mCurrentFracBoard. Code that looks up a part must rule out kFracNone first,
// because fracPart has no entry for it.
constexpr uint32_t kFracNone = 0, kFracTop = 1, kFracBottom = 2, kFracLeft = 3;

// The board of a part and its "still holds ink" flag.
struct FracPart {
  // These point to accessor functions, not to boards or flags, so each use reads the screen's
  // state at that moment and a FracPart does not go stale.
  game::utils::FractionBoard (*board)(NN<GameView>);
  bool (*inked)(NN<GameView>);
  void (*setInked)(NN<GameView>, bool);
};
FracPart fracPart(uint32_t which) {
  switch (which) {
    case kFracTop: return {mFracBoardTop, mVisibleFracResetTop, set_mVisibleFracResetTop};
    case kFracBottom: return {mFracBoardBottom, mVisibleFracResetBottom, set_mVisibleFracResetBottom};
    // Any value other than top and bottom ends up at the left part, kFracNone included.
    // closeFracPart and the reset handler therefore test the value before they call this.
    default: return {mFracBoardLeft, mVisibleFracResetLeft, set_mVisibleFracResetLeft};
  }
}

void openFracPart(pc::FrameOf<GameView>& f, NN<GameView> self, uint32_t which) {
  const FracPart part = fracPart(which);
  self.set_mCurrentFracBoard(which);
  // The other inputs and the notepad button are hidden so that one part is open at a time. The
  // back button stays, as the false says.
  GameView_hideInputButtons(f, self, false);
  NN<game::utils::FractionBoard> board = f.deref(part.board(self));
  board.set_visible(true);
  f.deref(mBtnCloseFracBoard(self)).set_visible(true);
  board.enablePainting();
  // Ink left from an earlier opening brings the wipe button back at once; on an empty board it
  // appears with the first reply from the recognizer.
  if (part.inked(self)) f.deref(mBtnResetFracBoard(self)).set_visible(true);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// Closes the open part's board (remembering whether it still holds ink),
// hides the check and wipe buttons, brings the input buttons back; no part
// is open afterwards.
void closeFracPart(pc::FrameOf<GameView>& f, NN<GameView> self) {
  const uint32_t open = self.mCurrentFracBoard();
  // If no part is open, the steps for a board are skipped and just the buttons are put right.
  if (open == kFracTop || open == kFracBottom || open == kFracLeft) {
    const FracPart part = fracPart(open);
    NN<game::utils::FractionBoard> board = f.deref(part.board(self));
    board.disablePainting();
    board.set_visible(false);
    // The visible wipe button is the sign that the board holds ink, so it has to be read before it
    // is hidden below. The flag is raised here and not lowered; wiping the board or a right answer
    // does that.
    if (f.deref(mBtnResetFracBoard(self)).visible()) part.setInked(self, true);
  }
  f.deref(mBtnCloseFracBoard(self)).set_visible(false);
  f.deref(mBtnResetFracBoard(self)).set_visible(false);
  GameView_restoreInputButtons(f, self);
  self.set_mCurrentFracBoard(kFracNone);
}

// A right answer counted towards the slow-motion clock.
void countTowardsClock(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Answers are counted even while a clock is on screen or a warp is running, but no new clock is
  // given then. With the price at 4 and 5 answers counted meanwhile, the next right answer after
  // the warp makes 6 and earns the clock at once. The surplus is lost, as the count goes back to
  // 0.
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
  // The flags are cleared first and then raised for the buttons found visible, so they describe
  // this call alone. Each call needs its restoreInputButtons before the next one: a second hide in
  // a row would find the buttons hidden already and forget them.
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
  // Set apart because opening a fraction part leaves the way out available, while the notepad
  // takes it away. No flag is kept for it; the restore shows the back button in either case.
  if (hideBackButton) f.deref(mBtnBack(self)).set_visible(false);
}

// Exactly the buttons hideInputButtons hid; the notepad and back buttons
// always. The flags stay as they are.
void GameView_restoreInputButtons(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // As the flags are not cleared here, calling this twice does no harm; the next hide sets them
  // anew.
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
  // The answer is judged before the click is played, so for a right answer the reward comes first.
  GameView_processFractionInput(f, self);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// Closes the open part and asks the generator. A task already accepted is
// not judged again: a completing reply and the check button can land in
// one frame, and a second verdict would reward the task twice.
void GameView_processFractionInput(pc::FrameOf<GameView>& f, NN<GameView> self) {
  // Runs before the verdict, so that the flag of the part just closed is up to date when the inked
  // boards are wiped below. It also means that after a wrong answer the input buttons are back and
  // a part can be opened again.
  closeFracPart(f, self);
  if (mCurrentTaskCorrectlyAndwered(self)) return;
  // The empty array brings no numbers along: with several boards the replies have already gone to
  // the renderer one by one, and the task manager judges the answer as a whole.
  if (!f.deref(self.mTaskManager()).step4ProcessAnswer(f.construct<builtin::Array>())) return;
  // A right answer empties the boards that still hold ink and lowers their flags, so the next task
  // starts with clean parts. Boards without ink are passed over.
  for (uint32_t which : {kFracBottom, kFracLeft, kFracTop}) {
    const FracPart part = fracPart(which);
    if (!part.inked(self)) continue;
    part.setInked(self, false);
    f.deref(part.board(self)).resetBoard();
  }
  // closeFracPart has just shown this button again; after a right answer it is hidden until
  // showTask brings it back with the next task.
  f.deref(mBtnShowNotepad(self)).set_visible(false);
  auto settings = f.classOf<game::AppSettings>();
  World world = worldOf(f, self);
  // The same reward as in rewardRightAnswer, except that the single board is left alone because
  // this input does not use it.
  world.nextTask();
  if (world.mode == Mode::kShot || world.mode == Mode::kAttack) countTowardsClock(f, self);
  if (world.mode == Mode::kVivavor || world.mode == Mode::kTrickShot)
    if (pc::Value v = world.view(); !v.isNullOrUndefined()) f.set(v, "alpha"_n, 1.0);
  // Set after the verdict and tested before it, which is what lets a task be rewarded once.
  set_mCurrentTaskCorrectlyAndwered(self, true);
  // As with the single board, the Trainer waits for its timer to bring the next task, while the
  // other modes prepare it straight away.
  if (settings.USE_MATH_TRAINER()) {
    f.deref(self.mProgressBar()).questionAnswered();
    f.deref(mShowNextTaskTimer(self)).start();
  } else {
    self.setNextTask();
  }
}

void GameView_onResetFractionInputClick(pc::FrameOf<GameView>& f, NN<GameView> self,
                                        api::glint_events::MouseEvent event) {
  // Takes the wrong answer off the display before the open board is wiped.
  f.deref(self.mTaskRenderer()).step10HideIncorrectAnswer();
  const uint32_t open = self.mCurrentFracBoard();
  if (open == kFracTop || open == kFracBottom || open == kFracLeft) {
    const FracPart part = fracPart(open);
    // With the flag down, opening this part again does not offer a wipe button for an empty board.
    // The other parts keep their ink and their flags.
    part.setInked(self, false);
    f.deref(part.board(self)).resetBoard();
  }
  f.deref(mBtnResetFracBoard(self)).set_visible(false);
}

}  // namespace game::impl

