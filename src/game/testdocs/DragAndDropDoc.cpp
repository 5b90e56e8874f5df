// The drag-and-drop screen and its engine over the game's start-up: the
// rules called directly, the timers' ticks fired by hand, and then a level
// played by a scenario's touches on the player's clock.
#include "bodies/DigitSprite.bodies.h"
#include "bodies/DragAndDropDoc.bodies.h"
#include "bodies/DragAndDropGameEngine.bodies.h"
#include "bodies/DragAndDropOperand.bodies.h"
#include "bodies/DragAndDropTaskView.bodies.h"
#include "bodies/ProgressBar.bodies.h"

#include <cmath>
#include <string>

#include "api/glint/display/SimpleButton.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/utils/Timer.h"
#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/utils/drag_and_drop/DigitSprite.h"
#include "game/utils/drag_and_drop/DragAndDropBitmapSprite.h"
#include "game/utils/drag_and_drop/DragAndDropGameEngine.h"
#include "game/utils/drag_and_drop/DragAndDropOperand.h"
#include "game/views/DragAndDropTaskView.h"
#include "game/views/MainView.h"
#include "game/views/SelectionView.h"
#include "game_imports.h"
#include "gamedocs/tq/gamedocs/CountingSoundManager.h"
#include "gamedocs/tq/gamedocs/DragAndDropDoc.h"
#include "gamedocs/tq/gamedocs/DragAndDropFrameBenchDoc.h"
#include "gamedocs/tq/gamedocs/DragAndDropFrameBenchSetupDoc.h"

namespace gamedocs::impl {

using namespace game::impl;
using api::glint_utils::Timer;
using game::utils_drag_and_drop::DigitSprite;
using game::utils_drag_and_drop::DragAndDropGameEngine;
using game::utils_drag_and_drop::DragAndDropOperand;
using game::views::DragAndDropTaskView;
using tq_gamedocs::CountingSoundManager;
using tq_gamedocs::DragAndDropDoc;

namespace {

constexpr uint32_t kDdBackKey = 16777238;

// The parts of one doc run.
struct DdDoc {
  // Held by reference, so the struct is good only while the frame it was made in is running; the
  // frame handler therefore builds a new one on each call that needs it.
  pc::Frame& f;
  NN<game::Main> app;
  NN<DragAndDropTaskView> view;
  NN<DragAndDropGameEngine> engine;
  NN<CountingSoundManager> sounds;

  NN<AppSettings::Class> s() const { return f.classOf<AppSettings>(); }

  // n ticks of a timer, as its clock would deliver them.
  void tick(Timer t, int n) const {
    // The events go straight to the timer's listeners, so the ticks arrive at once, without
    // waiting for the clock.
    for (int i = 0; i < n; ++i)
      f.call(pc::Value(t), "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::TimerEvent"_n), "timer"_s));
  }
  bool running(Timer t) const { return f.deref(t).running(); }

  // Tiles carry the numbers 1 to 10 and sit at index value - 1. A value of 0 must not be passed:
  // the cast would turn -1 into 4294967295.
  NN<DigitSprite> tile(int32_t value) const {
    return f.deref(f.coerce<DigitSprite>(f.getIndex(pc::Value(mDigitSpriteArray(view)), uint32_t(value - 1))));
  }
  NN<game::ProgressBar> bar() const { return f.deref(mProgressBar(view)); }
  int32_t progress() const { return mProgress(bar()); }
  int32_t answer() const { return mCurrentTaskRightAnswer(engine); }
  // The empty slot of the current task.
  NN<DragAndDropOperand> asked() const {
    // Compares identity, not coordinates: the engine's answer area is one of the three slot areas
    // itself. When it is neither the result's nor the second operand's, the first operand is taken
    // as the asked slot.
    if (mAnswerDropArea(engine).p == mResultDropArea(engine).p) return f.deref(mResult(view));
    if (mAnswerDropArea(engine).p == mOperand2DropArea(engine).p) return f.deref(mOperand2(view));
    return f.deref(mOperand1(view));
  }
  bool judgedRight() const { return mRightAnswerSprite(engine).p != nullptr; }

  // Dispatches a bubbling event on the target, so the listeners react as they would to a touch.
  // The event is given no position; a tile's place is set beforehand through x and y.
  void mouse(pc::Value target, pc::StrLit type) const {
    f.call(target, "dispatchEvent"_n, pc::Value(f.construct<api::glint_events::MouseEvent>(f.str(type), true, false)));
  }
  void backKey() const {
    pc::Value app = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
    f.call(app, "dispatchEvent"_n,
           f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), "keyDown"_s, true, true, 0, kDdBackKey));
  }
  // The right tile dropped on the empty slot and the whole sequence run:
  // the glide, the pause, the praise's end, the pause after it.
  void solve() const {
    // The 10 pixel offset keeps the drop inside the slot's zone while leaving the glide some way
    // to go. The order below is that of the sequence: eight ticks end the glide, one tick of the
    // next timer asks for the praise, the counting manager plays nothing and so the end of the
    // sound is reported by hand, and the last tick brings the next task or ends the level.
    NN<DigitSprite> t = tile(answer());
    NN<DragAndDropOperand> slot = asked();
    t.set_x(slot.x() + 10);
    t.set_y(slot.y() + 10);
    mouse(pc::Value(t), "mouseDown"_s);
    mouse(pc::Value(t), "mouseUp"_s);
    tick(mAnswerLocationTimer(engine), 8);
    tick(mBeforeRightAnswerPauseTimer(engine), 1);
    engine.onSuccessSoundFinish();
    tick(mAfterRightAnswerPauseTimer(engine), 1);
  }
  bool equationShown() const { return f.deref(mOperand1(view)).visible(); }
};

// Keeps calculation noise out of the traces: a value within 1e-9 of a whole number prints without
// decimals, others with six. 2.0000000001 gives 2 and 0.95 gives 0.950000.
std::string ddNum(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::fabs(v - std::round(v)) < 1e-9) return std::to_string(static_cast<long long>(std::llround(v)));
  return std::to_string(v);
}

void ddTrace(pc::Frame& f, const std::string& line) {
  imports::trace(f, pc::Value::of(pc::stringDefault(f, line.c_str())));
}

}  // namespace

// The mode flag and the language are set before the Main constructor runs, since that start-up
// builds the drag-and-drop screen from them; the view is dereferenced further down and must exist
// by then. CountingSoundManager is installed before the first task is played, so that the requests
// made in the blocks below reach its counters. The blocks share one view, one engine and the
// static settings, and a block that changes the game mode or the language restores it for the
// next.
void DragAndDropDoc_ctor(pc::FrameOf<DragAndDropDoc>& f, NN<DragAndDropDoc> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_ENABLE_DRAG_N_DROP_MODE(true);
  s.set_DRAG_N_DROP_LANGUAGE(s.ENGLISH_LANGUAGE());
  f.superConstruct<game::Main>(self);
  NN<game::Main> app = self;
  if (game::views::SelectionView selection = app.mSelectionView(); selection.p) {
    f.deref(selection).disableInteractivity();
    f.deref(selection).set_visible(false);
  }
  s.enableDragAndDrop();
  s.set_GAME_MODE(215);
  NN<CountingSoundManager> sounds = f.construct<CountingSoundManager>();
  app.set_mSoundManager(sounds);
  NN<DragAndDropTaskView> view = f.deref(app.mDragAndDropView());
  NN<DragAndDropGameEngine> engine = f.deref(view.mGameEngine());
  const DdDoc d{f, app, view, engine, sounds};
  NN<game::GameEngine> progress = f.deref(app.mGameEngine());

  // The layout: the children in display order with their places, the
  // tile of 10 on top, the shrunk zones, everything hidden.
  {
    std::string line = "layout";
    for (int32_t i = 0; i < view.numChildren(); ++i) {
      pc::Value c = pc::Value(view.getChildAt(i));
      line += " " + ddNum(f.toNumber(f.get(c, "x"_n))) + "," + ddNum(f.toNumber(f.get(c, "y"_n)));
    }
    ddTrace(f, line + " last " + ddNum(mLastDigitIndex(view)));
    auto zone = [&](api::glint_geom::Rectangle r) {
      NN<api::glint_geom::Rectangle> z = f.deref(r);
      return ddNum(z.x()) + "," + ddNum(z.y()) + "," + ddNum(z.width()) + "," + ddNum(z.height());
    };
    ddTrace(f, "zones " + zone(mOperand1DropArea(engine)) + " " + zone(mOperand2DropArea(engine)) + " " +
                 zone(mResultDropArea(engine)));
    NN<DragAndDropOperand> r = f.deref(mResult(view));
    std::string shown = "hidden " + std::string(view.visible() ? "false" : "true");
    // The words stand for the first operand, plus, minus, second operand, equals and result, in
    // this order. The three values after them are printed without a separator, so 000 means that
    // all three slots hold 0.
    for (pc::Value p : {pc::Value(mOperand1(view)), pc::Value(mPlus(view)), pc::Value(mMinus(view)),
                        pc::Value(mOperand2(view)), pc::Value(mEquals(view)), pc::Value(r)})
      shown += f.toBoolean(f.get(p, "visible"_n)) ? " shown" : " hidden";
    ddTrace(f, shown + " slot " + ddNum(r.width()) + "x" + ddNum(r.height()) + " values " +
                 ddNum(f.deref(mOperand1(view)).mCurrentValue()) + ddNum(f.deref(mOperand2(view)).mCurrentValue()) +
                 ddNum(r.mCurrentValue()));
  }

  // A slot shows exactly the picture of its value; 0 the question mark.
  {
    NN<DragAndDropOperand> r = f.deref(mResult(view));
    std::string line = "slot";
    // Going back to 0 at the end shows whether the picture of 10 is hidden again. A picture left
    // visible adds its index to the entry: 7 shown alone reads 7:7, with picture 3 left over 7:37.
    for (int32_t v : {0, 7, 10, 0}) {
      r.setValue(v);
      line += " " + ddNum(v) + ":";
      for (int32_t i = 0; i < 11; ++i)
        if (f.toBoolean(f.get(f.getIndex(pc::Value(mImageArray(r)), uint32_t(i)), "visible"_n))) line += ddNum(i);
    }
    ddTrace(f, line);
  }

  // Task counts by level: 6 to 18, then 20; none has 19.
  {
    std::string line = "tasks";
    bool nineteen = false;
    for (uint32_t level = 0; level < 40; ++level) {
      // Starting a level is enough to get its task count. Levels 12 to 14 are printed because they
      // bracket the jump over 19, while the flag watches all 40 levels; the start after the loop
      // shows what count a very high level ends up with.
      engine.start(level);
      if (mNumberOfQuestions(engine) == 19) nineteen = true;
      if (level <= 1 || (level >= 12 && level <= 14)) line += " " + ddNum(level) + ":" + ddNum(mNumberOfQuestions(engine));
    }
    engine.start(1000000u);
    ddTrace(f, line + " huge:" + ddNum(mNumberOfQuestions(engine)) + " marks " + ddNum(f.toNumber(f.get(pc::Value(d.bar()), "numChildren"_n))) +
                 " nineteen " + (nineteen ? "true" : "false"));
  }

  // Tasks per mode and range: the numbers' bounds, the operand pair never
  // one of the two before (it does come back after), the slots and the
  // right answer by mode.
  for (int32_t range : {0, 3}) {
    progress.setGameTaskRange(range);
    for (int32_t mode = 215; mode <= 220; ++mode) {
      s.set_GAME_MODE(mode);
      int32_t lo = 99, hi = -99, repeats = 0, returns = 0, wrong = 0;
      int32_t pairs[4][2] = {};
      for (uint32_t i : f.loop(600)) {
        engine.setNextTask();
        const int32_t a = mNumOperand1(engine), b = mNumOperand2(engine), c = mNumResult(engine);
        for (int32_t v : {a, b, c}) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        if ((mode <= 217 ? a + b : a - b) != c) ++wrong;
        // The guards on i keep the zero-filled history from counting as drawn pairs before that
        // many tasks exist; a first draw of 0 and 0 would otherwise look like a repeat. A match
        // one or two tasks back is a repeat, one three tasks back shows that pairs may return.
        if (i > 0 && pairs[0][0] == a && pairs[0][1] == b) ++repeats;
        if (i > 1 && pairs[1][0] == a && pairs[1][1] == b) ++repeats;
        if (i > 2 && pairs[2][0] == a && pairs[2][1] == b) ++returns;
        for (int k = 3; k > 0; --k) {
          pairs[k][0] = pairs[k - 1][0];
          pairs[k][1] = pairs[k - 1][1];
        }
        pairs[0][0] = a;
        pairs[0][1] = b;
        const int32_t o1 = f.deref(mOperand1(view)).mCurrentValue(), o2 = f.deref(mOperand2(view)).mCurrentValue(),
                      r = f.deref(mResult(view)).mCurrentValue();
        const int asked = (mode == 215 || mode == 218) ? 2 : (mode == 216 || mode == 219) ? 1 : 0;
        // The asked slot must hold 0 and the others their numbers. Mode 219 asks for the second
        // operand: for 7 - 3 = 4 the slots must read 7, 0, 4 and the right answer is 3.
        const int32_t want[3] = {asked == 0 ? 0 : a, asked == 1 ? 0 : b, asked == 2 ? 0 : c};
        const int32_t right = asked == 0 ? a : asked == 1 ? b : c;
        NN<DragAndDropOperand> slot = d.asked();
        if (o1 != want[0] || o2 != want[1] || r != want[2] || d.answer() != right ||
            mAnswerLocationX(engine) != slot.x() || mAnswerLocationY(engine) != slot.y() || slot.mCurrentValue() != 0)
          ++wrong;
      }
      ddTrace(f, "draws range " + ddNum(range) + " mode " + ddNum(mode) + " " + ddNum(lo) + "-" + ddNum(hi) + " repeats " +
                   ddNum(repeats) + " returns " + (returns > 0 ? "yes" : "no") + " wrong " + ddNum(wrong));
    }
  }
  progress.setGameTaskRange(1);
  s.set_GAME_MODE(215);

  // Drops against the empty slot (the result at 936, 50; its zone 976, 90
  // to 1116, 230; tiles 220 square): the margin alone is wrong, any overlap
  // with the zone right, whatever else the tile covers; a wrong number or
  // another slot is wrong.
  struct Drop {
    const char* name;
    bool rightNumber;
    double x, y;
  };
  // The margin cases only touch the zone: a tile 220 wide at x 756 ends at 976, where the zone
  // starts. The corner case at 757, -129 reaches 977 and 91 and so overlaps by one pixel each way,
  // which is enough to be right. The two-slots case at 760 overlaps by 4 pixels in width.
  const Drop drops[] = {
      {"margin-left", true, 756, 50},    {"margin-top", true, 936, -130},  {"margin-right", true, 1116, 50},
      {"margin-bottom", true, 936, 230}, {"corner", true, 757, -129},      {"two-slots", true, 760, 50},
      {"centre", true, 936, 50},         {"wrong-number", false, 936, 50}, {"operand-slot", false, 240, 50},
      {"far-away", true, 1e7, -1e7},
  };
  for (const Drop& drop : drops) {
    engine.start(13);
    // "operand-slot": the tile of the number the first slot shows, on it.
    const int32_t value = drop.x == 240 ? mNumOperand1(engine) : drop.rightNumber ? d.answer() : d.answer() % 10 + 1;
    // The wrong number is the answer moved on by one, with 10 wrapping to 1: answer 3 gives tile
    // 4, answer 10 gives tile 1. It stays within 1 to 10 and cannot equal the answer.
    NN<DigitSprite> t = d.tile(value);
    t.set_x(drop.x);
    t.set_y(drop.y);
    // checkAnswer is called without a mouseDown, so the drag flag that a touch would set is set by
    // hand here and cleared at the end of the round.
    t.set_mDragMode(true);
    engine.checkAnswer(t);
    std::string line = std::string("drop ") + drop.name + (d.judgedRight() ? " right" : " wrong");
    if (!d.judgedRight()) {
      // A wrong drop sends the tile home on its return timer. The 24 ticks are run before the
      // place is read, so the trace shows where the tile ends and not a point on the way.
      d.tick(mReturnTimer(t), 24);
      line += " home " + ddNum(t.x()) + "," + ddNum(t.y()) + " progress " + ddNum(d.progress());
    }
    t.set_mDragMode(false);
    ddTrace(f, line);
  }

  // The right-answer sequence, step by step, on the screen entered anew.
  {
    view.activate(0);
    // Tracing lets the sound requests appear between the step lines, which shows the step that
    // caused them. It is switched off at the end of the block, before loops of hundreds of rounds
    // would fill the output.
    sounds.set_tracing(true);
    NN<DigitSprite> t = d.tile(d.answer());
    NN<DragAndDropOperand> slot = d.asked();
    t.set_x(slot.x() + 30);
    t.set_y(slot.y() + 60);
    d.mouse(pc::Value(t), "mouseDown"_s);
    d.mouse(pc::Value(t), "mouseUp"_s);
    NN<api::glint_display::SimpleButton> back = f.deref(mBtnBack(view));
    ddTrace(f, "sequence judged " + std::string(d.judgedRight() ? "right" : "wrong") + " back enabled " +
                 (back.enabled() ? "true" : "false") + " listening " +
                 (f.toBoolean(f.call(pc::Value(t), "hasEventListener"_n, "mouseDown"_s)) ? "true" : "false"));
    d.tick(mAnswerLocationTimer(engine), 7);
    ddTrace(f, "glide 7 at slot " + std::string(t.x() == slot.x() && t.y() == slot.y() ? "true" : "false") +
                 " pause " + (d.running(mBeforeRightAnswerPauseTimer(engine)) ? "true" : "false"));
    // The eighth tick is run alone to pin down the end of the glide. The place is compared within
    // 1e-9 here, because adding a step again and again can leave a rounding remainder.
    d.tick(mAnswerLocationTimer(engine), 1);
    ddTrace(f, "glide 8 at slot " + std::string(std::fabs(t.x() - slot.x()) < 1e-9 && std::fabs(t.y() - slot.y()) < 1e-9 ? "true" : "false") +
                 " pause " + (d.running(mBeforeRightAnswerPauseTimer(engine)) ? "true" : "false"));
    // The back key and button do nothing now.
    d.backKey();
    d.mouse(pc::Value(back), "click"_s);
    ddTrace(f, "back during the glide " + std::string(view.visible() ? "stays" : "leaves"));
    d.tick(mBeforeRightAnswerPauseTimer(engine), 1);
    d.backKey();
    ddTrace(f, "praise asked, tile in slot " + std::string(std::fabs(t.x() - slot.x()) < 1e-9 ? "true" : "false") +
                 " after-pause " + (d.running(mAfterRightAnswerPauseTimer(engine)) ? "true" : "false") +
                 " back " + (view.visible() ? "stays" : "leaves"));
    engine.onSuccessSoundFinish();
    ddTrace(f, "praise ended, after-pause " + std::string(d.running(mAfterRightAnswerPauseTimer(engine)) ? "true" : "false"));
    d.tick(mAfterRightAnswerPauseTimer(engine), 1);
    NN<DragAndDropOperand> o1 = f.deref(mOperand1(view));
    ddTrace(f, "next task: tile home " + std::string(t.x() == mOriginalX(t) && t.y() == mOriginalY(t) ? "true" : "false") +
                 " progress " + ddNum(d.progress()) + " shown " + (d.equationShown() ? "true" : "false") + " alpha " +
                 ddNum(o1.alpha()) + " back enabled " + (back.enabled() ? "true" : "false"));
    // Splits the 20 ticks of the fade into 19 and 1 and keeps the alpha in between, so a fade that
    // ends a tick early or late shows in the trace.
    d.tick(mFadeInTimer(engine), 19);
    const double at19 = o1.alpha();
    d.tick(mFadeInTimer(engine), 1);
    ddTrace(f, "fade 19 " + ddNum(at19) + " 20 " + ddNum(o1.alpha()) + " sign " +
                 (f.deref(mPlus(view)).visible() ? "plus" : "minus") + " alpha " + ddNum(f.deref(mMinus(view)).alpha()));
    sounds.set_tracing(false);
  }

  // The praise: over 1,000 right answers about 60 % a random praise and
  // 40 % the read-out; without a language always the plain success sound.
  {
    sounds.set_praises(0);
    sounds.set_readOuts(0);
    sounds.set_successes(0);
    int32_t wrongNumbers = 0;
    // Ticks the pause timer alone: as the end of the sound is not reported, the sequence does not
    // go on to the next task, and each round is another draw between praise and read-out.
    for (uint32_t i : f.loop(1000)) {
      (void)i;
      // The counter before the tick tells whether this round asked for a read-out. The three
      // numbers are compared with the engine's only then, because otherwise they are left over
      // from an earlier round.
      const int32_t before = sounds.readOuts();
      d.tick(mBeforeRightAnswerPauseTimer(engine), 1);
      if (sounds.readOuts() != before &&
          (sounds.readA() != mNumOperand1(engine) || sounds.readB() != mNumOperand2(engine) ||
           sounds.readC() != mNumResult(engine)))
        ++wrongNumbers;
    }
    ddTrace(f, "read-outs of the task's numbers: wrong " + ddNum(wrongNumbers));
    ddTrace(f, "shares " + ddNum(sounds.praises()) + " " + ddNum(sounds.readOuts()) + " plain " + ddNum(sounds.successes()));
    s.set_DRAG_N_DROP_LANGUAGE(s.NO_LANGUAGE());
    // The counters are not reset for this part. When no praise or read-out is asked for, the first
    // two figures repeat those of the line before and the plain count grows by 200.
    for (uint32_t i : f.loop(200)) {
      (void)i;
      d.tick(mBeforeRightAnswerPauseTimer(engine), 1);
    }
    ddTrace(f, "no language " + ddNum(sounds.praises()) + " " + ddNum(sounds.readOuts()) + " plain " +
                 ddNum(sounds.successes()));
    s.set_DRAG_N_DROP_LANGUAGE(s.ENGLISH_LANGUAGE());
  }

  // A whole level 0: six tasks, then the level recorded, the star sound,
  // the level menu, no seventh task.
  {
    view.activate(0);
    const int32_t starsBefore = progress.getLevelNumberOfStars(0);
    sounds.set_stars(0);
    for (uint32_t i : f.loop(5)) {
      (void)i;
      d.solve();
    }
    ddTrace(f, "level 0 after 5 progress " + ddNum(d.progress()) + " shown " + (view.visible() ? "true" : "false"));
    // The sixth task is solved apart from the first five, so that the state just before the end of
    // the level is traced too. The menu comes up with it and is put away at the end of the block,
    // since the next one enters the screen again.
    d.solve();
    NN<game::views::MainView> menu = f.deref(app.mMainView());
    ddTrace(f, "level 0 done: stars " + ddNum(starsBefore) + "->" + ddNum(progress.getLevelNumberOfStars(0)) +
                 " star sound " + ddNum(sounds.stars()) + " screen " + (view.visible() ? "shown" : "hidden") +
                 " menu " + (menu.visible() ? "shown" : "hidden") + " view " + ddNum(app.mCurrentView()) +
                 " equation " + (d.equationShown() ? "shown" : "hidden"));
    menu.deactivate();
  }

  // Touches through the screen's listeners.
  {
    view.activate(13);
    sounds.set_tracing(true);
    const int32_t first = d.answer() % 10 + 1;  // a wrong tile
    NN<DigitSprite> t = d.tile(first);
    // A tap without moving: spoken, dragged on top, judged wrong at home.
    d.mouse(pc::Value(t), "mouseDown"_s);
    ddTrace(f, "tap down drag " + std::string(t.mDragMode() ? "true" : "false") + " index " +
                 ddNum(f.toNumber(f.call(pc::Value(view), "getChildIndex"_n, pc::Value(t)))) + " of " +
                 ddNum(view.numChildren()));
    // A second finger on another tile changes nothing.
    NN<DigitSprite> other = d.tile(first % 10 + 1);
    // This tile is two steps on from the answer in the circle of 1 to 10, so it is neither the
    // first wrong tile nor the right one: for answer 9 the two are 10 and 1.
    d.mouse(pc::Value(other), "mouseDown"_s);
    d.mouse(pc::Value(other), "mouseUp"_s);
    ddTrace(f, "second finger drag " + std::string(other.mDragMode() ? "true" : "false") + " gliding " +
                 (d.running(mReturnTimer(other)) ? "true" : "false"));
    d.mouse(pc::Value(t), "mouseUp"_s);
    ddTrace(f, "tap up drag " + std::string(t.mDragMode() ? "true" : "false") + " step " + ddNum(mStepX(t)) + "," +
                 ddNum(mStepY(t)) + " right " + (d.judgedRight() ? "true" : "false"));
    // The mouseOut after it judges nothing more.
    t.set_x(t.x() + 300);
    // The 300 pixel shift makes a second judgement visible: the step home would become -300 / 24 =
    // -12.5 instead of keeping its former value.
    d.mouse(pc::Value(t), "mouseOut"_s);
    ddTrace(f, "out after up step " + ddNum(mStepX(t)));
    t.quickReturnToOriginalLocation();
    // Grabbing a gliding tile stops it there; the next drop glides home from
    // there.
    t.set_x(936);
    t.set_y(50);
    d.mouse(pc::Value(t), "mouseDown"_s);
    d.mouse(pc::Value(t), "mouseUp"_s);
    d.tick(mReturnTimer(t), 6);
    const double gx = t.x(), gy = t.y();
    d.mouse(pc::Value(t), "mouseDown"_s);
    ddTrace(f, "grabbed gliding: stopped " + std::string(d.running(mReturnTimer(t)) ? "false" : "true") + " kept " +
                 (t.x() == gx && t.y() == gy ? "true" : "false"));
    d.mouse(pc::Value(t), "mouseUp"_s);
    // The home columns are 261 apart from x 15, five to a row. Tile 7 is in column 1 and lives at
    // 276: released at 936 it moves -27.5 a tick, stands at 771 after 6 ticks, and its new step
    // must be (276 - 771) / 24 = -20.625.
    ddTrace(f, "glides from there " + std::string(std::fabs(mStepX(t) * 24 - (15 + 261.0 * ((first - 1) % 5) - gx)) < 1e-9 ? "true" : "false"));
    d.tick(mReturnTimer(t), 24);
    // Touch sounds of the signs and slots (the asked slot is silent).
    d.mouse(pc::Value(mOperand1(view)), "mouseDown"_s);
    d.mouse(pc::Value(mPlus(view)), "mouseDown"_s);
    d.mouse(pc::Value(mMinus(view)), "mouseDown"_s);
    d.mouse(pc::Value(mOperand2(view)), "mouseDown"_s);
    d.mouse(pc::Value(mEquals(view)), "mouseDown"_s);
    d.mouse(pc::Value(mResult(view)), "mouseDown"_s);
    ddTrace(f, "touched the equation " + ddNum(mNumOperand1(engine)) + " " + ddNum(mNumOperand2(engine)));
    s.set_DRAG_N_DROP_LANGUAGE(s.NO_LANGUAGE());
    d.mouse(pc::Value(mOperand1(view)), "mouseDown"_s);
    d.mouse(pc::Value(mPlus(view)), "mouseDown"_s);
    d.mouse(pc::Value(t), "mouseDown"_s);
    d.mouse(pc::Value(t), "mouseUp"_s);
    ddTrace(f, "no language touches done");
    s.set_DRAG_N_DROP_LANGUAGE(s.ENGLISH_LANGUAGE());
    sounds.set_tracing(false);
    // A quick move out of the tile's bounds ends the drag on the slot: the
    // drop is judged there; the mouseUp after it does nothing.
    NN<DigitSprite> right = d.tile(d.answer());
    d.mouse(pc::Value(right), "mouseDown"_s);
    right.set_x(d.asked().x());
    right.set_y(d.asked().y());
    d.mouse(pc::Value(right), "mouseOut"_s);
    // The result is stored before the mouseUp is sent, so the traced judgement can only have come
    // from the mouseOut.
    const bool judged = d.judgedRight();
    d.mouse(pc::Value(right), "mouseUp"_s);
    ddTrace(f, "quick move out judged " + std::string(judged ? "right" : "wrong") + " drag " +
                 (right.mDragMode() ? "true" : "false"));
    // Brings the sequence as far as the praise and stops there: the end of the sound is not
    // reported, so the screen is left in the middle of it.
    d.tick(mAnswerLocationTimer(engine), 8);
    d.tick(mBeforeRightAnswerPauseTimer(engine), 1);
    // Deactivated during the read-out: the sound stopped; entering again
    // starts afresh, the manager reset, nothing of the old sequence left.
    sounds.set_stops(0);
    sounds.set_resets(0);
    view.deactivate();
    ddTrace(f, "left during the praise: stops " + ddNum(sounds.stops()) + " shown " + (view.visible() ? "true" : "false"));
    engine.onSuccessSoundFinish();  // a late end of the stopped sound
    view.activate(2);
    // Fires the old sequence's timer after the screen has been entered again. If something of that
    // sequence were left, this tick would carry it on and the progress would move.
    d.tick(mAfterRightAnswerPauseTimer(engine), 1);
    ddTrace(f, "entered again: resets " + ddNum(sounds.resets()) + " progress " + ddNum(d.progress()) + " marks " +
                 ddNum(f.toNumber(f.get(pc::Value(d.bar()), "numChildren"_n))) + " tile home " +
                 (right.x() == mOriginalX(right) ? "true" : "false") + " pending " +
                 (d.running(mAfterRightAnswerPauseTimer(engine)) || d.running(mAnswerLocationTimer(engine)) ? "true"
                                                                                                           : "false") +
                 " alpha " + ddNum(f.deref(mOperand1(view)).alpha()) + " fading " +
                 (d.running(mFadeInTimer(engine)) ? "true" : "false") + " back " +
                 (f.deref(mBtnBack(view)).enabled() ? "on" : "off"));
    // Deactivated during a drag: the tile goes home, unjudged, even on the
    // slot.
    NN<DigitSprite> held = d.tile(d.answer());
    d.mouse(pc::Value(held), "mouseDown"_s);
    held.set_x(d.asked().x());
    held.set_y(d.asked().y());
    view.deactivate();
    ddTrace(f, "left during a drag: judged " + std::string(d.judgedRight() ? "true" : "false") + " drag " +
                 (held.mDragMode() ? "true" : "false") + " gliding home " +
                 (d.running(mReturnTimer(held)) ? "true" : "false"));
    // Runs the glide to its end although the screen is hidden, so that the tile is home when the
    // next level is entered.
    d.tick(mReturnTimer(held), 24);
    // A hundred taps in a row on a tile and a slot.
    view.activate(2);
    sounds.set_spoken(0);
    // A wrong tile is used so that the taps cannot solve the task. Each round has two touches that
    // may speak, the tile and the first operand, so one request for each touch makes 200.
    NN<DigitSprite> tapped = d.tile(d.answer() % 10 + 1);
    for (uint32_t i : f.loop(100)) {
      (void)i;
      d.mouse(pc::Value(tapped), "mouseDown"_s);
      d.mouse(pc::Value(tapped), "mouseUp"_s);
      d.mouse(pc::Value(mOperand1(view)), "mouseDown"_s);
    }
    d.tick(mReturnTimer(tapped), 24);
    ddTrace(f, "100 taps: asked " + ddNum(sounds.spoken()) + " drag " + (tapped.mDragMode() ? "true" : "false") +
                 " home " + (tapped.x() == mOriginalX(tapped) && tapped.y() == mOriginalY(tapped) ? "true" : "false") +
                 " progress " + ddNum(d.progress()));
    // The back key leaves at once while a task waits; nothing recorded.
    const int32_t stars = progress.getLevelNumberOfStars(2);
    d.backKey();
    ddTrace(f, "back key: shown " + std::string(view.visible() ? "true" : "false") + " menu " +
                 (f.deref(app.mMainView()).visible() ? "true" : "false") + " stars " + ddNum(stars) + "->" +
                 ddNum(progress.getLevelNumberOfStars(2)));
    f.deref(app.mMainView()).deactivate();
  }

  // A mode other than 215 to 220 does not start.
  {
    s.set_GAME_MODE(107);
    view.activate(0);
    ddTrace(f, "mode 107: shown " + std::string(view.visible() ? "true" : "false") + " menu " +
                 (f.deref(app.mMainView()).visible() ? "true" : "false"));
    f.deref(app.mMainView()).deactivate();
    s.set_GAME_MODE(215);
  }

  // 1,000 tasks: the display list, the listeners and the memory stay flat.
  {
    view.activate(14);
    // The counts are taken with level 14 on the screen and the loop enters that same level again,
    // so the marks are compared between equal levels. At 20 tasks a level, 1,000 tasks end 50
    // levels.
    const double children = view.numChildren(), marks = f.toNumber(f.get(pc::Value(d.bar()), "numChildren"_n));
    int32_t levels = 0;
    for (uint32_t i : f.loop(1000)) {
      (void)i;
      d.solve();
      if (!view.visible()) {
        ++levels;
        f.deref(app.mMainView()).deactivate();
        view.activate(14);
      }
    }
    ddTrace(f, "1000 tasks: levels " + ddNum(levels) + " children " +
                   (view.numChildren() == children ? "same" : "changed") + " marks " +
                   (f.toNumber(f.get(pc::Value(d.bar()), "numChildren"_n)) == marks ? "same" : "changed"));
    view.deactivate();
  }

  // Then, frame by frame: the memory over 1,000 more tasks (collected
  // between frames), and level 0 of mode 215 for the scenario.
  auto act = f.newActivation<DragAndDropDoc_ctor_Act>();
  // The activation object carries this state from frame to frame, as the handler's locals end with
  // each call. The listener is added last, so the first frame comes after the blocks above.
  act.set_doc(self);
  act.set_last(f.str(""_s));
  act.set_frames(0);
  act.set_memory(0.0);
  f.call(self, "addEventListener"_n, "enterFrame"_s, f.newClosure(kFn_DragAndDropDoc_ctor_framed, act));
}

// Each frame: what changed of the drags, the judged tile, the progress and
// the screen.
void DragAndDropDoc_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<DragAndDropDoc_ctor_Act>();
  NN<game::Main> app = f.deref(act.doc());
  NN<DragAndDropTaskView> view = f.deref(app.mDragAndDropView());
  NN<DragAndDropGameEngine> engine = f.deref(view.mGameEngine());
  act.set_frames(act.frames() + 1);
  pc::Value system = f.getDefinition("glint.system::System"_n);
  if (act.frames() <= 3) {
    // Collects before measuring, so that garbage not yet freed is not taken for growth.
    f.call(system, "gc"_n);
    const double now = f.toNumber(f.get(system, "totalMemory"_n));
    // Frame 1 measures, frame 2 after 1,000 tasks, frame 3 after 1,000 more.
    if (act.frames() == 3)
      ddTrace(f, "memory over 1000 tasks: " + std::string(now - act.memory() < 1e6 ? "flat" : "grew " + ddNum(now - act.memory())));
    // Overwritten on each of the three frames, so frame 3 compares with frame 2 and not with frame
    // 1. What the tasks of frame 1 allocate once and keep is thus left out of the growth.
    act.set_memory(now);
    // Frames 1 and 2 play their tasks and return before the tracing part; frame 3 falls through,
    // starts level 0 and traces its first state.
    if (act.frames() <= 2) {
      const DdDoc d{f, app, view, engine, f.deref(f.coerce<CountingSoundManager>(pc::Value(app.mSoundManager())))};
      view.activate(14);
      for (uint32_t i : f.loop(1000)) {
        (void)i;
        d.solve();
        if (!view.visible()) {
          f.deref(app.mMainView()).deactivate();
          view.activate(14);
        }
      }
      view.deactivate();
      return;
    }
    f.classOf<AppSettings>().set_GAME_MODE(215);
    view.activate(0);
    ddTrace(f, "play " + ddNum(mNumOperand1(engine)) + " + " + ddNum(mNumOperand2(engine)) + " scale " +
                   ddNum(app.mScale()) + " offsets " + ddNum(app.mXOffset()) + " " + ddNum(app.mYOffset()));
  }
  std::string dragged = "-";
  for (int32_t i = 0; i < 10; ++i) {
    NN<DigitSprite> t = f.deref(f.coerce<DigitSprite>(f.getIndex(pc::Value(mDigitSpriteArray(view)), uint32_t(i))));
    if (t.mDragMode()) dragged = ddNum(i + 1);
  }
  DigitSprite right = mRightAnswerSprite(engine);
  const std::string line = "frame drag " + dragged + " right " +
                           (right.p ? ddNum(f.deref(right).mAnswerValue()) : std::string("-")) + " progress " +
                           ddNum(mProgress(f.deref(mProgressBar(view)))) + " task " + ddNum(mNumOperand1(engine)) + "+" +
                           ddNum(mNumOperand2(engine)) + " view " + ddNum(app.mCurrentView());
  auto* text = pc::stringDefault(f, line.c_str());
  // A frame whose line equals the last one traced stays silent, so the output depends on what
  // changed and not on how many frames passed.
  if (f.stringEquals(text, act.last())) return;
  act.set_last(text);
  ddTrace(f, line);
}

namespace {

constexpr int32_t kDdBenchFrames = 300;

// The settings the start-up reads to build the drag-and-drop screen.
void ddBenchSettings(pc::Frame& f) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.set_ENABLE_DRAG_N_DROP_MODE(true);
  s.set_DRAG_N_DROP_LANGUAGE(s.ENGLISH_LANGUAGE());
}

// After the start-up: level 1 of mode 215 shown, its task faded in, tile 10
// taken by a touch (it speaks, goes on top and follows the drag).
DigitSprite ddBenchScreen(pc::Frame& f, NN<game::Main> app, DragAndDropTaskView* viewOut) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (game::views::SelectionView selection = app.mSelectionView(); selection.p) {
    f.deref(selection).disableInteractivity();
    f.deref(selection).set_visible(false);
  }
  s.enableDragAndDrop();
  s.set_GAME_MODE(215);
  NN<DragAndDropTaskView> view = f.deref(app.mDragAndDropView());
  NN<DragAndDropGameEngine> engine = f.deref(view.mGameEngine());
  view.activate(0);
  // Runs at most 20 ticks, the length of the fade, and fewer if the timer stops first; the bound
  // keeps the loop finite should the timer go on running.
  for (int i = 0; i < 20 && f.deref(mFadeInTimer(engine)).running(); ++i)
    f.call(pc::Value(mFadeInTimer(engine)), "dispatchEvent"_n,
           f.construct(f.getDefinition("glint.events::TimerEvent"_n), "timer"_s));
  NN<DigitSprite> tile =
      f.deref(f.coerce<DigitSprite>(f.getIndex(pc::Value(mDigitSpriteArray(view)), uint32_t(9))));
  // No mouseUp follows, so the tile stays in its drag while the frames are drawn or the screen is
  // walked.
  f.call(pc::Value(tile), "dispatchEvent"_n,
         pc::Value(f.construct<api::glint_events::MouseEvent>(f.str("mouseDown"_s), true, false)));
  *viewOut = view;
  return tile;
}

// Where frame i puts the dragged tile: along the slots' row and back.
double ddBenchX(int32_t i) { return 240 + (i % 100) * 7; }
// Moves the row down by 5 pixels every 100 frames, while x starts again at 240: frame 250 has x
// 240 + 50 * 7 = 590 and y 50 + 2 * 5 = 60.
double ddBenchY(int32_t i) { return 50 + (i / 100) * 5; }

// An affine transform: x' = a * x + c * y + tx and y' = b * x + d * y + ty. The defaults are the
// identity, from which the walk starts.
struct DdMatrix {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // Gives the transform that applies l first and this one after it, so it is called on the parent
  // with the child's matrix. The order matters: a parent with scale 2 and tx 10 takes a child's tx
  // of 5 to 2 * 5 + 10 = 20; the other way round gives 15.
  DdMatrix then(const DdMatrix& l) const {
    return {a * l.a + c * l.b, b * l.a + d * l.b, a * l.c + c * l.d, b * l.c + d * l.d, a * l.tx + c * l.ty + tx,
            b * l.tx + d * l.ty + ty};
  }
};

DdMatrix ddMatrixOf(pc::Frame& f, pc::Value o) {
  pc::Value m = f.get(f.get(o, "transform"_n), "matrix"_n);
  return {f.toNumber(f.get(m, "a"_n)), f.toNumber(f.get(m, "b"_n)),  f.toNumber(f.get(m, "c"_n)),
          f.toNumber(f.get(m, "d"_n)), f.toNumber(f.get(m, "tx"_n)), f.toNumber(f.get(m, "ty"_n))};
}

// What drawing the screen draws, in order: each shown picture with its
// transform within the screen and its alpha, each shown childless
// drawing by its box; a button by its up face. The dragged tile's lines
// are marked, its places taken relative to the tile.
void ddBenchWalk(pc::Frame& f, pc::Value o, const DdMatrix& m, double alpha, pc::Value screen, pc::Value tile,
                 bool inTile, double tileX, double tileY) {
  if (!f.toBoolean(f.get(o, "visible"_n))) return;
  const DdMatrix here = m.then(ddMatrixOf(f, o));
  // Alpha multiplies down the tree: 0.5 within 0.5 is drawn at 0.25.
  alpha *= f.toNumber(f.get(o, "alpha"_n));
  // Once set, the mark passes to everything below the tile. Bitmaps there subtract the tile's
  // place, so their lines do not change with where the tile has been dragged.
  inTile = inTile || f.strictEquals(o, tile);
  if (f.is<api::glint_display::Bitmap>(o)) {
    pc::Value name = f.callValue(f.getDefinition("kestrel::getQualifiedClassName"_n), pc::Value::null(), o);
    imports::trace(f, inTile ? "tile"_s : "picture"_s, name, here.a, here.b, here.c, here.d,
                   here.tx - (inTile ? tileX : 0), here.ty - (inTile ? tileY : 0), alpha);
    return;
  }
  if (f.is<api::glint_display::SimpleButton>(o)) {
    ddBenchWalk(f, f.get(o, "upState"_n), here, alpha, screen, tile, inTile, tileX, tileY);
    return;
  }
  // Not every display object has a numChildren property, so its presence is tested before it is
  // read; an object without it counts as childless.
  const bool container = f.hasProperty(o, pc::Value::of(f.str("numChildren"_s)));
  const int32_t children = container ? f.toInt32(f.get(o, "numChildren"_n)) : 0;
  if (children == 0) {
    // getBounds already answers in the screen's coordinates, so the matrix built up here is not
    // applied again. A box without width or height gives no line.
    pc::Value box = f.call(o, "getBounds"_n, screen);
    if (f.toNumber(f.get(box, "width"_n)) > 0 && f.toNumber(f.get(box, "height"_n)) > 0)
      imports::trace(f, "shape"_s, f.get(box, "x"_n), f.get(box, "y"_n), f.get(box, "width"_n), f.get(box, "height"_n));
    return;
  }
  for (int32_t i = 0; i < children; ++i)
    ddBenchWalk(f, f.call(o, "getChildAt"_n, i), here, alpha, screen, tile, inTile, tileX, tileY);
}

}  // namespace

void DragAndDropFrameBenchDoc_ctor(pc::FrameOf<tq_gamedocs::DragAndDropFrameBenchDoc>& f,
                                   NN<tq_gamedocs::DragAndDropFrameBenchDoc> self) {
  ddBenchSettings(f);
  f.superConstruct<game::Main>(self);
  DragAndDropTaskView screenRef;
  NN<DigitSprite> tile = f.deref(ddBenchScreen(f, self, &screenRef));
  NN<DragAndDropTaskView> view = f.deref(screenRef);
  pc::Value picture = f.construct(f.getDefinition("glint.display::BitmapData"_n), 1280, 800, false, 0xFFFFFFu);
  double checksum = 0;
  for (int32_t i = 0; i < kDdBenchFrames; ++i) {
    tile.set_x(ddBenchX(i));
    tile.set_y(ddBenchY(i));
    // The checksum adds up the places, not the pixels: x gives 3 * 58650 and y 16500 in all, which
    // makes 192450 over the 300 frames.
    checksum += ddBenchX(i) + ddBenchY(i);
    // One bitmap serves all frames, so it is painted white before each draw; otherwise the tile's
    // earlier places would remain in the picture.
    f.call(picture, "fillRect"_n, f.get(picture, "rect"_n), 0xFFFFFFu);
    f.call(picture, "draw"_n, pc::Value(view));
  }
  imports::trace(f, "bench"_s, kDdBenchFrames, checksum);
}

void DragAndDropFrameBenchSetupDoc_ctor(pc::FrameOf<tq_gamedocs::DragAndDropFrameBenchSetupDoc>& f,
                                        NN<tq_gamedocs::DragAndDropFrameBenchSetupDoc> self) {
  ddBenchSettings(f);
  f.superConstruct<game::Main>(self);
  DragAndDropTaskView screenRef;
  NN<DigitSprite> tile = f.deref(ddBenchScreen(f, self, &screenRef));
  NN<DragAndDropTaskView> view = f.deref(screenRef);
  f.construct(f.getDefinition("glint.display::BitmapData"_n), 1280, 800, false, 0xFFFFFFu);
  pc::Value screen = pc::Value(view);
  // The walk starts at the view's children with the identity, so the places are relative to the
  // view and the view's own position does not enter.
  for (int32_t i = 0; i < view.numChildren(); ++i)
    ddBenchWalk(f, f.call(screen, "getChildAt"_n, i), DdMatrix{}, 1.0, screen, pc::Value(tile), false, tile.x(),
                tile.y());
  imports::trace(f, "bench"_s, 0, 0);
}

// The counting sound manager.
void CountingSoundManager_playSuccess(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self) {
  // Counts the request and plays nothing, so no end of a sound is reported from here; the code
  // driving the sequence calls onSuccessSoundFinish() itself.
  self.set_successes(self.successes() + 1);
  if (self.tracing()) ddTrace(f, "sound success");
}
void CountingSoundManager_playRandomSuccessSound(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self) {
  self.set_praises(self.praises() + 1);
  if (self.tracing()) ddTrace(f, "sound praise");
}
void CountingSoundManager_playComplexSuccessSound(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self,
                                                  int32_t a, int32_t b, int32_t c) {
  self.set_readOuts(self.readOuts() + 1);
  // The numbers of the latest read-out replace those before, so they have to be compared before
  // the next request comes.
  self.set_readA(a);
  self.set_readB(b);
  self.set_readC(c);
  if (self.tracing()) ddTrace(f, "sound read-out " + ddNum(a) + " " + ddNum(b) + " " + ddNum(c));
}
void CountingSoundManager_playStar(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self) {
  self.set_stars(self.stars() + 1);
  if (self.tracing()) ddTrace(f, "sound star");
}
void CountingSoundManager_playSound(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self,
                                    int32_t sndIndex, bool force) {
  // The force flag has no effect here but for the word it adds to the trace.
  self.set_spoken(self.spoken() + 1);
  if (self.tracing()) ddTrace(f, "sound spoken " + ddNum(sndIndex) + (force ? " forced" : ""));
}
void CountingSoundManager_stopSound(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self) {
  self.set_stops(self.stops() + 1);
}
void CountingSoundManager_resetSoundManager(pc::FrameOf<CountingSoundManager>& f, NN<CountingSoundManager> self) {
  self.set_resets(self.resets() + 1);
}

}  // namespace gamedocs::impl
