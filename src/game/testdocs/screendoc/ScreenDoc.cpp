// The game screen's test documents: its operations over the game's
// start-up, replies handed in through a channel of the main worker to
// itself, and a Trainer level under the real recognizer for the scenario
// runs. Private state is read through the screen's body header.
#include "bodies/GameView.bodies.h"
#include "bodies/ProgressBar.bodies.h"
#include "bodies/ScreenDoc.bodies.h"
#include "screendoc/screen_state.h"

#include <cmath>
#include <initializer_list>

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/system/MessageChannel.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/games/ITaskManager.h"
#include "game/games/ITaskRenderer.h"
#include "game/games/firstGrade/FirstGradeManager.h"
#include "game/games/firstGrade/FirstGradeRenderer.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/Board.h"
#include "game/utils/physics/Physx.h"
#include "game/utils/physics/UI/YouLost.h"
#include "game/utils/physics/UI/YouWon.h"
#include "game/views/GameView.h"
#include "game/views/MainView.h"
#include "game/views/Notepad.h"
#include "game/views/SelectionView.h"
#include "gamedocs/tq/gamedocs/FixedTasks.h"
#include "gamedocs/tq/gamedocs/ScreenEndDoc.h"
#include "gamedocs/tq/gamedocs/ScreenFlowDoc.h"
#include "gamedocs/tq/gamedocs/ScreenLayoutDoc.h"
#include "gamedocs/tq/gamedocs/ScreenPlayDoc.h"

namespace gamedocs::impl {

using game::AppSettings;
using game::games_firstGrade::FirstGradeManager;
using game::views::GameView;
using tq_gamedocs::FixedTasks;

namespace At = game::views::link::views_GameView_at;

// Wraps a first-grade generator: tasks come from a counted sequence, while judging is passed on to
// the generator, which therefore has to hold the numbers of the current task.
void FixedTasks_ctor(pc::FrameOf<FixedTasks>& f, NN<FixedTasks> self, game::games_firstGrade::FirstGradeManager generator) {
  self.set_generator(generator);
}

// Writes the next task of the sequence straight into the generator, so that the generator's own
// judge sees it. The first operand stays 3 and the second runs from 1 to 9 and starts over: made 0
// gives 3, 1, 4; made 8 gives 3, 9, 12; made 9 gives 3, 1, 4 again. The documents below answer
// with the second operand, b, not with the sum.
void FixedTasks_step3GenerateTask(pc::FrameOf<FixedTasks>& f, NN<FixedTasks> self) {
  NN<FirstGradeManager> g = f.deref(self.generator());
  const int32_t n = self.made(), b = 1 + n % 9;
  g.set_mNumOperand1(3.0);
  g.set_mNumOperand2(double(b));
  g.set_mNumResult(3.0 + b);
  g.set_mTaskType(1);
  f.deref(g.mNativeTaskRenderer()).step3SetOperatorSign(11);
  // Counted after the task is written, so made() - 1 is the index of the task on show; the clock
  // run in ScreenEndDoc works out its replies from that.
  self.set_made(n + 1);
  imports::trace(f, "task"_s, n, "asks"_s, b);
}

bool FixedTasks_step4ProcessAnswer(pc::FrameOf<FixedTasks>& f, NN<FixedTasks> self, builtin::Array result) {
  // Counted before the generator judges, so right and wrong replies both add one. A reply the
  // screen drops earlier leaves the count as it was, which is how the trace tells "dropped" from
  // "wrong".
  self.set_judged(self.judged() + 1);
  return f.deref(self.generator()).step4ProcessAnswer(result);
}

void FixedTasks_resetDontRepeatArray(pc::FrameOf<FixedTasks>& f, NN<FixedTasks> self) {
  // Starts the sequence over: the next task asks for 1 again. The "forget" line shows in the trace
  // when the screen asks for this.
  self.set_made(0);
  imports::trace(f, "forget"_s);
}

namespace {

// The fixed tasks and the first-grade display on the game screen, the
// Trainer's level 0 prepared as the level menu prepares it.
NN<FixedTasks> install(pc::Frame& f, NN<GameView> view) {
  // One generator serves both roles: the tasks wrap it and the screen gets its renderer. The
  // operator sign set in step3GenerateTask thus lands on the renderer that the screen shows. The
  // tasks are returned so that a caller can read their counters.
  NN<FirstGradeManager> g = f.construct<FirstGradeManager>();
  NN<FixedTasks> tasks = f.construct<FixedTasks>(game::games_firstGrade::FirstGradeManager(g));
  view.set_mTaskManager(f.coerce<game::games::ITaskManager>(pc::Value(tasks)));
  view.set_mTaskRenderer(f.coerce<game::games::ITaskRenderer>(pc::Value(g.mNativeTaskRenderer())));
  return tasks;
}

// Calls a method of the screen by its index in the screen's link table. The receiver goes in slot
// 0 and the argument after it; the count passed on is 1 because it leaves the receiver out. The
// index has to name a method that takes one argument, as the event handlers here do.
void callPrivate(NN<GameView> view, uint32_t at, pc::Value arg) {
  uint64_t a[2] = {pc::toBits(view), pc::toBits(arg)};
  pc::callDispatch(view.p, pc::cellValue(game::views::link::views_GameView[at]), 1, a);
}
// The same call for methods without an argument: the array still holds the receiver, and the count
// is 0.
void callPrivate(NN<GameView> view, uint32_t at) {
  uint64_t a[1] = {pc::toBits(view)};
  pc::callDispatch(view.p, pc::cellValue(game::views::link::views_GameView[at]), 0, a);
}

// Builds an event from its class name and type alone; all else about it keeps the constructor's
// defaults.
pc::Value event(pc::Frame& f, pc::NameLit cls, pc::StrLit type) {
  return f.construct(f.getDefinition(cls), type);
}

// The reply spelling the digits, element 0 its head.
pc::Value reply(pc::Frame& f, std::initializer_list<int32_t> digits, int32_t head = 0) {
  // The result has nine elements when up to eight digits are given: the head, the digits, then -1
  // as filler. {1} becomes 0, 1 and seven times -1. Nine digits get no filler and make ten
  // elements, which the flow document uses as a reply of the wrong length.
  NN<builtin::Array> a = f.construct<builtin::Array>();
  f.call(a, "push"_n, head);
  int32_t n = 0;
  for (int32_t d : digits) {
    f.call(a, "push"_n, d);
    ++n;
  }
  for (; n < 8; ++n) f.call(a, "push"_n, int32_t(-1));
  return a;
}

// Looks the property up by name, so one helper serves buttons, panels and boards of different
// types.
bool visible(pc::Frame& f, pc::Value o) { return f.toBoolean(f.get(o, "visible"_n)); }

// Hands a message to the screen as the worker would: sent on the screen's
// reply channel, then one "channelMessage" event.
void deliver(pc::Frame& f, NN<GameView> view, pc::Value message) {
  // The message has to be in the channel before the handler runs, since the event itself carries
  // none. The handler runs inside this call, so the caller can trace the outcome right after it.
  f.call(pc::Value(game::impl::mWorkerToMain(view)), "send"_n, message);
  callPrivate(view, At::L_onRecognitionComplete, event(f, "glint.events::Event"_n, "channelMessage"_s));
}

// "<what> answered <a> progress <p> reset <r> notepad <n> won <w> lost <l>
// timer <t> judged <j> made <m>".
void state(pc::Frame& f, NN<GameView> view, NN<FixedTasks> tasks, pc::StrLit what) {
  // Reads the screen and the two counters without driving either, so it can stand between any two
  // steps. Comparing two neighbouring lines shows what the step between them changed.
  imports::trace(f, what, "answered"_s, game::impl::mCurrentTaskCorrectlyAndwered(view), "progress"_s,
                 game::impl::mProgress(f.deref(view.mProgressBar())), "reset"_s,
                 visible(f, pc::Value(game::impl::mBtnResetBoard(view))), "notepad"_s,
                 visible(f, pc::Value(game::impl::mBtnShowNotepad(view))), "won"_s,
                 visible(f, pc::Value(game::impl::mYouWonPanel(view))), "lost"_s,
                 visible(f, pc::Value(game::impl::mYouLostPanel(view))), "timer"_s,
                 f.get(pc::Value(game::impl::mShowNextTaskTimer(view)), "running"_n), "judged"_s, tasks.judged(),
                 "made"_s, tasks.made());
}

// Which of the screen's controls have a listener of their event, as a
// string of 0 and 1 in the order of the interactivity table.
pc::Value listeners(pc::Frame& f, NN<GameView> view) {
  struct Control {
    pc::Value o;
    pc::StrLit type;
  };
  // The key listener is looked for on the application object, not on the screen or the stage.
  pc::Value app = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // The position in this list is the position in the printed string: the first character is the
  // back button, the sixteenth the application's keyDown. Reordering or inserting an entry changes
  // the strings printed for each mode. The type has to be the one the screen listens for on that
  // control, or the entry reads 0 even while a listener is there.
  const Control controls[] = {
      {pc::Value(game::impl::mBtnBack(view)), "click"_s},
      {pc::Value(view.mBtnFracInputBottom()), "click"_s},
      {pc::Value(view.mBtnFracInputLeft()), "click"_s},
      {pc::Value(view.mBtnFracInputTop()), "click"_s},
      {pc::Value(game::impl::mBtnCloseFracBoard(view)), "click"_s},
      {pc::Value(game::impl::mBtnResetFracBoard(view)), "mouseDown"_s},
      {pc::Value(game::impl::mBtnResetBoard(view)), "mouseDown"_s},
      {pc::Value(game::impl::mBtnShowNotepad(view)), "click"_s},
      {pc::Value(game::impl::mBtnHideNotepad(view)), "click"_s},
      {pc::Value(view.mBtnResetNotepad()), "mouseDown"_s},
      {pc::Value(game::impl::mBtnSplitBird(view)), "mouseDown"_s},
      {pc::Value(game::impl::mBtnClock(view)), "mouseDown"_s},
      {pc::Value(view.mBtnRecreateLevel()), "click"_s},
      {pc::Value(game::impl::mBtnSplitBirdN(view)), "mouseDown"_s},
      {pc::Value(game::impl::mBtnSplitBirdNW(view)), "mouseDown"_s},
      {app, "keyDown"_s},
  };
  NN<builtin::Array> bits = f.construct<builtin::Array>();
  // Pushes 1 or 0 in place of the boolean, so that the joined text has one character for each
  // control.
  for (const Control& c : controls) f.call(bits, "push"_n, f.toBoolean(f.call(c.o, "hasEventListener"_n, c.type)) ? 1 : 0);
  return f.call(bits, "join"_n, ""_s);
}

// Picks a game mode by the number that the listener trace prints; numbers outside 0 to 4 fall to
// Math Attack. These settings belong to the class, so they stay in force until the next change.
void useMode(pc::Frame& f, int mode, bool multi) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  switch (mode) {
    case 0: s.enableTrainer(); break;
    case 1: s.enableVoraZiza(); break;
    case 2: s.enableVivavorShot(); break;
    case 3: s.enableTrickShot(); break;
    case 4: s.enableVirAzid(); break;
    default: s.enableMathAttack(); break;
  }
  // Set after the mode, so the caller's value stands whatever enabling the mode does to this flag.
  s.set_USE_MULTI_BOARD_INPUT(multi);
}

// The world's time step. The runs compare it with 1.0 / 60 and 1.0 / 240 by exact equality, so a
// step reached by other arithmetic could print false even when it is very close.
double step(pc::Frame& f, NN<GameView> view) { return f.deref(game::impl::mPhysx(view)).mTimeStep(); }

}  // namespace

// Starts the game through the base constructor, then plays one Trainer level inside this single
// call: replies and timer events are handed to the screen's handlers directly, and state() is
// traced after the steps.
void ScreenFlowDoc_ctor(pc::FrameOf<tq_gamedocs::ScreenFlowDoc>& f, NN<tq_gamedocs::ScreenFlowDoc> self) {
  // Has to come first: the view and the engine fetched below are read from the base object.
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  NN<GameView> view = f.deref(app.mGameView());
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());

  // The display order: each widget above the one before it.
  {
    // Only the relative order of these widgets is checked, so other children may lie between them.
    const pc::Value order[] = {pc::Value(game::impl::mPhysx(view)), pc::Value(game::impl::mImgExtraBg(view)),
                               pc::Value(view.mProgressBar()), pc::Value(game::impl::mBoard(view)),
                               pc::Value(game::impl::mFracBoardTop(view)), pc::Value(game::impl::mFracBoardBottom(view)),
                               pc::Value(game::impl::mFracBoardLeft(view)), pc::Value(game::impl::mBtnBack(view)),
                               pc::Value(view.mImgHint()), pc::Value(game::impl::mBtnSplitBird(view)),
                               pc::Value(game::impl::mBtnSplitBirdN(view)), pc::Value(game::impl::mBtnSplitBirdNW(view)),
                               pc::Value(game::impl::mBtnResetBoard(view)), pc::Value(game::impl::mNotepad(view)),
                               pc::Value(game::impl::mBtnShowNotepad(view)), pc::Value(game::impl::mBtnHideNotepad(view)),
                               pc::Value(view.mBtnResetNotepad()), pc::Value(game::impl::mBtnClock(view)),
                               pc::Value(view.mBtnFracInputLeft()), pc::Value(view.mBtnFracInputTop()),
                               pc::Value(view.mBtnFracInputBottom()), pc::Value(game::impl::mBtnCloseFracBoard(view)),
                               pc::Value(game::impl::mBtnResetFracBoard(view)), pc::Value(view.mBtnRecreateLevel()),
                               pc::Value(game::impl::mYouWonPanel(view)), pc::Value(game::impl::mYouLostPanel(view))};
    // Starts below the lowest index, so a first widget at 0 passes. Indices 0, 1, 3 keep rising
    // true; 0, 3, 2 turn it false, and the && keeps it false for the rest of the loop.
    int32_t last = -1;
    bool rising = true;
    for (pc::Value o : order) {
      const int32_t at = pc::toInt32(f.toNumber(f.call(view, "getChildIndex"_n, o)));
      rising = rising && at > last;
      last = at;
    }
    NN<api::glint_display::Bitmap> extra = f.deref(game::impl::mImgExtraBg(view));
    imports::trace(f, "order"_s, rising, view.visible(), extra.x(), extra.width(), extra.height(),
                   visible(f, pc::Value(game::impl::mBtnBack(view))), visible(f, pc::Value(game::impl::mBtnResetBoard(view))),
                   visible(f, pc::Value(game::impl::mBtnShowNotepad(view))));
  }

  // The listener table per mode: added and removed in pairs; a removal
  // never added, or twice, changes nothing.
  for (int mode = 0; mode < 6; ++mode) {
    for (bool multi : {false, true}) {
      // The multi-board variant is tried in mode 0 alone, which makes seven trace lines: two for
      // mode 0 and one for each of the other five.
      if (multi && mode != 0) continue;
      // The mode is chosen before the first removal and kept through the whole round, so adding
      // and removing work under the same settings.
      useMode(f, mode, multi);
      // Brings the controls to a known start whatever the start-up or the round before left on,
      // and is itself a removal that may find nothing to remove.
      callPrivate(view, At::L_disableInteractivity);
      pc::Value before = listeners(f, view);
      callPrivate(view, At::L_enableInteractivity);
      pc::Value on = listeners(f, view);
      callPrivate(view, At::L_disableInteractivity);
      pc::Value off = listeners(f, view);
      callPrivate(view, At::L_disableInteractivity);
      // The last string is taken after the second removal in a row. It should equal the one before
      // it, and both should equal the string taken before the listeners were added.
      imports::trace(f, "listeners"_s, mode, multi, before, on, off, listeners(f, view));
    }
  }
  // The flag outlives the loop, and the level below is to run with the single board.
  s.set_USE_MULTI_BOARD_INPUT(false);

  // The Trainer's level 0 with no stars.
  s.enableTrainer();
  NN<FixedTasks> tasks = install(f, view);
  // The current worker is both the one that creates the channel and the one that receives from it,
  // so what deliver() sends can be read back on the same worker.
  pc::Value loop = f.call(f.get(f.getDefinition("glint.system::Worker"_n), "current"_n), "createMessageChannel"_n,
                          f.get(f.getDefinition("glint.system::Worker"_n), "current"_n));
  // Has to be in place before the first deliver(), which sends on whatever channel this field
  // holds.
  game::impl::set_mWorkerToMain(view, f.coerce<api::glint_system::MessageChannel>(loop));
  // The first task comes from here, so the task source has to be installed by now.
  view.setNextTask();
  view.activate(0u);
  imports::trace(f, "level"_s, engine.mNumberOfQuestions(), game::impl::mNumOfTasks(f.deref(view.mProgressBar())),
                 view.visible(), app.mCurrentView() == app.VIEW_GAME(), visible(f, pc::Value(game::impl::mBoard(view))));
  state(f, view, tasks, "start"_s);
  // The digit 1 is the right answer to the first task, 3 and 1, so the head of 10 is all that sets
  // this reply apart from the accepted ones further down.
  deliver(f, view, reply(f, {1}, 10));
  state(f, view, tasks, "unreadable"_s);
  // Well formed, but the task asks for 1: this one goes to the judge.
  deliver(f, view, reply(f, {2}));
  state(f, view, tasks, "wrong"_s);
  callPrivate(view, At::L_onResetBoardButtonClick, event(f, "glint.events::MouseEvent"_n, "mouseDown"_s));
  state(f, view, tasks, "board reset"_s);
  // Not the recognizer's nine ints: each dropped with one line.
  deliver(f, view, pc::Value::of(f.str("1"_s)));
  // Nine digits and the head make ten elements, one too many.
  deliver(f, view, reply(f, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  {
    // These two have the right length and a wrong element: a fraction at index 3, then a string at
    // index 2. Both start from the right answer, so accepting either would show as progress.
    pc::Value odd = reply(f, {1});
    f.setIndex(odd, 3, f.number(1.5));
    deliver(f, view, odd);
    pc::Value text = reply(f, {1});
    f.setIndex(text, 2, pc::Value::of(f.str("x"_s)));
    deliver(f, view, text);
  }
  // An event with no message waiting.
  callPrivate(view, At::L_onRecognitionComplete, event(f, "glint.events::Event"_n, "channelMessage"_s));
  // Here the judged count should match the "board reset" line, as none of the messages since then
  // may reach the judge.
  state(f, view, tasks, "dropped"_s);
  deliver(f, view, reply(f, {1}));
  // The same right reply again while the same task stands, before any timer event has brought the
  // next one.
  deliver(f, view, reply(f, {1}));
  state(f, view, tasks, "two right"_s);
  // The next tasks, each answered right, the timer's event called as it
  // would come 2000 ms later.
  for (int32_t n = 1; n < 10; ++n) {
    callPrivate(view, At::L_onShowNextTask, event(f, "glint.events::TimerEvent"_n, "timer"_s));
    deliver(f, view, reply(f, {1 + n % 9}));
  }
  state(f, view, tasks, "tenth"_s);
  // The event after the tenth answer: there is no further task to show, and the state is traced as
  // "won".
  callPrivate(view, At::L_onShowNextTask, event(f, "glint.events::TimerEvent"_n, "timer"_s));
  state(f, view, tasks, "won"_s);
  imports::trace(f, "stars"_s, engine.getLevelNumberOfStars(0u));
  // 1 is also the answer to the tenth task, so this reply cannot pass unnoticed merely for being
  // wrong.
  deliver(f, view, reply(f, {1}));
  state(f, view, tasks, "reply on the panel"_s);
  imports::trace(f, "done"_s);
}

// Covers what follows a won level: restart, notepad, back key, the clock's time warp and the split
// wheel. The sections share one screen and run in sequence, so each begins with what the one
// before left behind.
void ScreenEndDoc_ctor(pc::FrameOf<tq_gamedocs::ScreenEndDoc>& f, NN<tq_gamedocs::ScreenEndDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  NN<GameView> view = f.deref(app.mGameView());
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  s.enableTrainer();
  NN<FixedTasks> tasks = install(f, view);
  pc::Value loop = f.call(f.get(f.getDefinition("glint.system::Worker"_n), "current"_n), "createMessageChannel"_n,
                          f.get(f.getDefinition("glint.system::Worker"_n), "current"_n));
  game::impl::set_mWorkerToMain(view, f.coerce<api::glint_system::MessageChannel>(loop));
  view.setNextTask();
  view.activate(0u);
  // Won once, then played again with one star: 11 tasks, a new first task.
  for (int32_t n = 0; n < 10; ++n) {
    // Skipped for n = 0, because setNextTask() has already shown the first task.
    if (n > 0) callPrivate(view, At::L_onShowNextTask, event(f, "glint.events::TimerEvent"_n, "timer"_s));
    deliver(f, view, reply(f, {1 + n % 9}));
  }
  callPrivate(view, At::L_onShowNextTask, event(f, "glint.events::TimerEvent"_n, "timer"_s));
  state(f, view, tasks, "won"_s);
  // As the panel's restart button does: the panel hides, then the restart.
  f.deref(game::impl::mYouWonPanel(view)).set_visible(false);
  view.restart();
  imports::trace(f, "restart"_s, engine.mNumberOfQuestions(), game::impl::mNumOfTasks(f.deref(view.mProgressBar())));
  state(f, view, tasks, "restarted"_s);

  // The notepad: cleared when a task was shown since, kept otherwise.
  NN<game::views::Notepad> pad = f.deref(game::impl::mNotepad(view));
  pc::Value click = event(f, "glint.events::MouseEvent"_n, "click"_s);
  // Stands in for a drawing. The restart has just shown a new task, so opening the notepad is
  // expected to clear it.
  pad.set_mSomethingPainted(true);
  callPrivate(view, At::L_onShowNotepadClick, click);
  imports::trace(f, "notepad new task"_s, pad.visible(), pad.mSomethingPainted(), visible(f, pc::Value(view.mBtnResetNotepad())),
                 visible(f, pc::Value(game::impl::mBtnHideNotepad(view))), visible(f, pc::Value(game::impl::mBtnBack(view))));
  callPrivate(view, At::L_onHideNotepadClick, click);
  // Marked as painted again with no task shown in between, so this time the flag should survive
  // the opening.
  pad.set_mSomethingPainted(true);
  callPrivate(view, At::L_onShowNotepadClick, click);
  imports::trace(f, "notepad same task"_s, pad.visible(), pad.mSomethingPainted(), visible(f, pc::Value(view.mBtnResetNotepad())));
  callPrivate(view, At::L_onResetNotepadClick, event(f, "glint.events::MouseEvent"_n, "mouseDown"_s));
  imports::trace(f, "notepad reset"_s, pad.mSomethingPainted(), visible(f, pc::Value(view.mBtnResetNotepad())));
  callPrivate(view, At::L_onHideNotepadClick, click);
  imports::trace(f, "notepad hidden"_s, pad.visible(), visible(f, pc::Value(game::impl::mBtnBack(view))),
                 visible(f, pc::Value(game::impl::mBtnShowNotepad(view))));

  // The back key is the back button; any other key does nothing.
  pc::Value nativeApp = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // Sends the key through the application object, where the screen's keyDown listener sits, so the
  // listener is exercised too and not just its handler. The arguments after the type are bubbling,
  // cancelable, a character code of 0 and the key code.
  auto key = [&](uint32_t code) {
    pc::Value e = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), "keyDown"_s, true, true, 0u, code);
    f.call(nativeApp, "dispatchEvent"_n, e);
  };
  key(65);
  imports::trace(f, "other key"_s, view.visible());
  // Repeats the key after the screen has been left. Only the state after the fiftieth press is
  // traced, along with the listener string, which tells whether the screen still listens.
  for (int i = 0; i < 50; ++i) key(16777238);
  imports::trace(f, "back key"_s, view.visible(), f.deref(app.mMainView()).visible(), listeners(f, view),
                 app.mCurrentView() == app.VIEW_GAME());

  // Back within the won panel's 2000 ms: the level is not recorded.
  view.setNextTask();
  view.activate(0u);
  view.showYouWonPanel();
  // Read after showYouWonPanel(), so the comparison below covers just what the back button does,
  // not what showing the panel might do.
  const int32_t stars = engine.getLevelNumberOfStars(0u);
  callPrivate(view, At::L_onBackButtonClick, click);
  imports::trace(f, "back before the panel"_s, f.get(pc::Value(game::impl::mYouWonTimer(view)), "running"_n),
                 engine.getLevelNumberOfStars(0u) == stars, visible(f, pc::Value(game::impl::mYouWonPanel(view))));

  // Vora Ziza: the clock with the 3rd right answer, then after 4 more;
  // none while one shows.
  s.enableVoraZiza();
  view.setNextTask();
  view.activate(0u);
  NN<game::utils::BitmapSprite> clock = f.deref(game::impl::mBtnClock(view));
  NN<builtin::Array> seen = f.construct<builtin::Array>();
  for (int32_t n = 0; n < 12; ++n) {
    view.showTask(true);
    // The number of tasks made so far is not tracked here, so the answer comes from the counter:
    // with 12 made, the last index is 11 and the answer 1 + 11 % 9 = 3. This needs at least one
    // task to have been made.
    deliver(f, view, reply(f, {1 + int32_t(tasks.made() - 1) % 9}));
    // Recorded before the clock is taken away below, so the third and eighth characters still show
    // what the answer itself did.
    f.call(seen, "push"_n, clock.visible() ? 1 : 0);
    // n counts from 0, so these are the third and the eighth answer. The first clock is merely
    // hidden and starts nothing; the second goes through the press handler, and the warp checked
    // after the loop depends on that.
    if (n == 2 || n == 7) {
      // Shown: further right answers count but show no second clock; then
      // taken away, as a press would.
      if (n == 7) callPrivate(view, At::L_onClockButtonClick, event(f, "glint.events::MouseEvent"_n, "mouseDown"_s));
      else clock.set_visible(false);
    }
  }
  imports::trace(f, "clock"_s, f.call(seen, "join"_n, ""_s), game::impl::mCorrectAnswersToUnlockTimeWarp(view),
                 game::impl::mCorrectAnswerCount(view), view.mTimeWarpActive(), step(f, view) == 1.0 / 240);
  // The notepad during the warp keeps the slow step; the warp ends by the
  // world's call.
  callPrivate(view, At::L_onShowNotepadClick, click);
  // Taken while the notepad is open, since closing it may set the step anew.
  const bool slowOpen = step(f, view) == 1.0 / 240;
  callPrivate(view, At::L_onHideNotepadClick, click);
  imports::trace(f, "notepad in warp"_s, slowOpen, step(f, view) == 1.0 / 240, clock.visible());
  view.autoEndTimeWarp();
  imports::trace(f, "warp ended"_s, step(f, view) == 1.0 / 60, view.mTimeWarpActive());
  // Called once more with no warp running: the step should stay at 1/60 and the flag should stay
  // off.
  view.autoEndTimeWarp();
  imports::trace(f, "warp ended again"_s, step(f, view) == 1.0 / 60, view.mTimeWarpActive());
  // Without a warp the notepad slows the world and closing it restores
  // the step; a clock shown when it opened comes back, a hidden one not.
  clock.set_visible(true);
  callPrivate(view, At::L_onShowNotepadClick, click);
  // Both values have to be read before the notepad closes, as closing it is meant to undo them.
  const bool slow = step(f, view) == 1.0 / 240, hidden = !clock.visible();
  callPrivate(view, At::L_onHideNotepadClick, click);
  imports::trace(f, "notepad slows"_s, slow, hidden, step(f, view) == 1.0 / 60, clock.visible());
  clock.set_visible(false);
  callPrivate(view, At::L_onShowNotepadClick, click);
  callPrivate(view, At::L_onHideNotepadClick, click);
  imports::trace(f, "notepad clock stays hidden"_s, clock.visible());
  // Hidden first, so that showHint() starts from the same state whether or not a hint was up.
  view.hideHint();
  view.showHint();
  // The hint image may be null, and then 0 and 0 are printed; the trace does not tell this apart
  // from a hint placed at the origin.
  imports::trace(f, "hint"_s, view.mImgHint().p ? f.deref(view.mImgHint()).x() : 0.0,
                 view.mImgHint().p ? f.deref(view.mImgHint()).y() : 0.0);
  view.goBackToMainMenu();

  // The wheel (Vozo Zovova's world, not in play: no bird to split): two directions, then it
  // hides; a third cannot be chosen.
  s.enableMathAttack();
  view.showSplitBirdWheel();
  // Two directions are followed, one for each press: after the first press the trace shows which
  // of them is left and how far the use count has gone.
  NN<game::utils::BitmapSprite> north = f.deref(game::impl::mBtnSplitBirdN(view)),
                                east = f.deref(game::impl::mBtnSplitBirdO(view));
  pc::Value down = event(f, "glint.events::MouseEvent"_n, "mouseDown"_s);
  callPrivate(view, At::L_onSplitWheelNButtonClick, down);
  imports::trace(f, "wheel one"_s, north.visible(), east.visible(), game::impl::mSplitWheelUseCount(view));
  callPrivate(view, At::L_onSplitWheelOButtonClick, down);
  // The south button was never pressed, so it shows whether the wheel hides as a whole or just the
  // buttons already used.
  imports::trace(f, "wheel two"_s, north.visible(), east.visible(), game::impl::mSplitWheelUseCount(view),
                 f.deref(game::impl::mBtnSplitBirdS(view)).visible());
  // The board reset button in a fraction game only hides itself.
  s.set_USE_MULTI_BOARD_INPUT(true);
  // Made visible first, or finding it hidden afterwards would prove nothing.
  f.deref(game::impl::mBtnResetBoard(view)).set_visible(true);
  callPrivate(view, At::L_onResetBoardButtonClick, down);
  imports::trace(f, "fraction reset"_s, f.deref(game::impl::mBtnResetBoard(view)).visible());
  // Put back because the flag is shared through the settings class, not held by this screen.
  s.set_USE_MULTI_BOARD_INPUT(false);
  imports::trace(f, "done"_s);
}

// Traces where the controls sit after start-up and plays nothing, so the numbers depend on the
// offsets and the scale the game has chosen.
void ScreenLayoutDoc_ctor(pc::FrameOf<tq_gamedocs::ScreenLayoutDoc>& f, NN<tq_gamedocs::ScreenLayoutDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  NN<GameView> view = f.deref(app.mGameView());
  // For controls held against the right side it prints the right edge in place of x: x 900 with
  // width 100 gives 1000. Such a number stays comparable when a button's width changes.
  auto place = [&](pc::StrLit name, pc::Value o, bool right) {
    const double x = f.toNumber(f.get(o, "x"_n)), y = f.toNumber(f.get(o, "y"_n));
    imports::trace(f, name, right ? x + f.toNumber(f.get(o, "width"_n)) : x, y, f.toNumber(f.get(o, "height"_n)));
  };
  // The offsets are divided by the scale to bring them into the units of the positions below: an
  // offset of 80 at scale 2 is 40.
  imports::trace(f, "layout"_s, app.mXOffset() / app.mScale(), app.mYOffset() / app.mScale());
  place("back"_s, pc::Value(game::impl::mBtnBack(view)), false);
  place("notepad right"_s, pc::Value(game::impl::mBtnShowNotepad(view)), true);
  place("hide notepad right"_s, pc::Value(game::impl::mBtnHideNotepad(view)), true);
  place("check right"_s, pc::Value(game::impl::mBtnCloseFracBoard(view)), true);
  place("recreate right"_s, pc::Value(view.mBtnRecreateLevel()), true);
  place("clock right"_s, pc::Value(game::impl::mBtnClock(view)), true);
  place("board reset right"_s, pc::Value(game::impl::mBtnResetBoard(view)), true);
  place("notepad reset right"_s, pc::Value(view.mBtnResetNotepad()), true);
  place("fraction reset right"_s, pc::Value(game::impl::mBtnResetFracBoard(view)), true);
  place("progress"_s, pc::Value(view.mProgressBar()), false);
}

// Sets up the level and returns; the rest happens in the three listeners. Unlike the other two
// level runs it leaves the reply channel alone, so replies come from the game's own worker.
void ScreenPlayDoc_ctor(pc::FrameOf<tq_gamedocs::ScreenPlayDoc>& f, NN<tq_gamedocs::ScreenPlayDoc> self) {
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  NN<GameView> view = f.deref(app.mGameView());
  // The selection screen left as the hand-over to a level leaves it:
  // hidden, taking no clicks (this document starts the level itself).
  if (game::views::SelectionView selection = app.mSelectionView(); selection.p) {
    f.deref(selection).disableInteractivity();
    f.deref(selection).set_visible(false);
  }
  f.classOf<AppSettings>().enableTrainer();
  // The returned tasks are not kept, as nothing here reads their counters.
  install(f, view);
  view.setNextTask();
  view.activate(0u);
  NN<game::utils::Board> board = f.deref(game::impl::mBoard(view));
  imports::trace(f, "board"_s, board.x(), board.y(), board.visible());
  // One activation is shared by the three closures: the document, the state line printed last and
  // the frame count. The frame listener updates the last two, and the lift listener reads the
  // count.
  auto act = f.newActivation<ScreenPlayDoc_ctor_Act>();
  act.set_doc(self);
  act.set_last(f.str(""_s));
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_ScreenPlayDoc_ctor_framed, act));
  // Keys and lifts are listened for on the stage, so they are heard whichever object below it they
  // are aimed at.
  f.call(f.get(self, "stage"_n), "addEventListener"_n, "keyDown"_s, f.newClosure(kFn_ScreenPlayDoc_ctor_pressed, act));
  f.call(f.get(self, "stage"_n), "addEventListener"_n, "mouseUp"_s, f.newClosure(kFn_ScreenPlayDoc_ctor_lifted, act));
}

// Makes one line of the screen's state, such as "screen true 3 true false false true": answered,
// progress, reset button, won panel, lost panel, screen visible. The frame number is left out on
// purpose of comparison: with it, the line would differ on each frame.
pc::Value gameScreenState(pc::Frame& f, NN<GameView> view) {
  NN<builtin::Array> parts = f.construct<builtin::Array>();
  f.call(parts, "push"_n, "screen"_s, game::impl::mCurrentTaskCorrectlyAndwered(view),
         game::impl::mProgress(f.deref(view.mProgressBar())), visible(f, pc::Value(game::impl::mBtnResetBoard(view))),
         visible(f, pc::Value(game::impl::mYouWonPanel(view))), visible(f, pc::Value(game::impl::mYouLostPanel(view))),
         view.visible());
  return f.call(parts, "join"_n, " "_s);
}

// Prints the frame count at each lift, which places the end of a stroke among the "at" lines.
void ScreenPlayDoc_ctor_lifted(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  imports::trace(f, "up"_s, f.closureScope<ScreenPlayDoc_ctor_Act>().frames());
}

// Any key ends the worker, as the key code is not looked at. A scenario can thus stop recognition
// while the screen goes on running.
void ScreenPlayDoc_ctor_pressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  NN<game::Main> app = f.deref(f.closureScope<ScreenPlayDoc_ctor_Act>().doc());
  imports::trace(f, "worker ends"_s);
  f.call(pc::Value(app.mVCWorker()), "terminate"_n);
}

// Polls the state on each frame and prints it only when it differs from the line printed last, so
// a long wait adds nothing to the trace.
void ScreenPlayDoc_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<ScreenPlayDoc_ctor_Act>();
  // Counted before the comparison, so frames without a change count too and the "at" number is the
  // true frame.
  act.set_frames(act.frames() + 1);
  NN<game::Main> app = f.deref(act.doc());
  pc::Value line = gameScreenState(f, f.deref(app.mGameView()));
  if (f.strictEquals(line, pc::Value::of(act.last()))) return;
  act.set_last(f.coerceString(line));
  // The frame number gets a line of its own, so the state line reads the same however many frames
  // the change took.
  imports::trace(f, "at"_s, act.frames());
  imports::trace(f, line);
}

}  // namespace gamedocs::impl
