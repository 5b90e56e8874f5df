// ButtonLockManager: the range and task type option buttons of the level
// selection screen. It makes the ten buttons, draws their faces for the
// current task mode, lays the buttons in use out left to right, stores a
// click's choice in the progress model and marks the stored choice.
#include "bodies/ButtonLockManager.bodies.h"

#include "game/AppSettings.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/BitmapButton.h"
#include "game/views/ButtonLockManager.h"
#include "game/views/MainView.h"

namespace game::impl {

using api::glint_display::Sprite;
using game::AppSettings;
using game::views::BitmapButton;
using game::views::ButtonLockManager;

namespace {

// Buttons are numbered from 1 within their row, while listener order and the stored choices count
// from 0.
constexpr int kOptRanges = 6;
constexpr int kOptTypes = 4;

// The private click handlers in listener order: ranges 1 to 6, types 1 to 4.
constexpr uint32_t kOptHandlers[kOptRanges + kOptTypes] = {
    game::views::link::views_ButtonLockManager_at::L_onBtnRange1Click, game::views::link::views_ButtonLockManager_at::L_onBtnRange2Click,
    game::views::link::views_ButtonLockManager_at::L_onBtnRange3Click, game::views::link::views_ButtonLockManager_at::L_onBtnRange4Click,
    game::views::link::views_ButtonLockManager_at::L_onBtnRange5Click, game::views::link::views_ButtonLockManager_at::L_onBtnRange6Click,
    game::views::link::views_ButtonLockManager_at::L_onBtnType1Click,  game::views::link::views_ButtonLockManager_at::L_onBtnType2Click,
    game::views::link::views_ButtonLockManager_at::L_onBtnType3Click,  game::views::link::views_ButtonLockManager_at::L_onBtnType4Click};

// Each setting has its own accessor, so the number is mapped by hand. Any k outside 1 to 5 reads
// as range 6, so callers must keep to 1 to kOptRanges.
bool optRangeInUse(NN<AppSettings::Class> s, int k) {
  switch (k) {
    case 1: return s.USE_RANGE_1();
    case 2: return s.USE_RANGE_2();
    case 3: return s.USE_RANGE_3();
    case 4: return s.USE_RANGE_4();
    case 5: return s.USE_RANGE_5();
    default: return s.USE_RANGE_6();
  }
}

// As for the ranges, with type 4 as the fallback.
bool optTypeInUse(NN<AppSettings::Class> s, int k) {
  switch (k) {
    case 1: return s.USE_TASK_TYPE_1();
    case 2: return s.USE_TASK_TYPE_2();
    case 3: return s.USE_TASK_TYPE_3();
    default: return s.USE_TASK_TYPE_4();
  }
}

// The buttons live in separate fields; this lets the loops reach them by number, 1 to 6.
BitmapButton optRangeButton(NN<ButtonLockManager> self, int k) {
  switch (k) {
    case 1: return mBtnRange1(self);
    case 2: return mBtnRange2(self);
    case 3: return mBtnRange3(self);
    case 4: return mBtnRange4(self);
    case 5: return mBtnRange5(self);
    default: return mBtnRange6(self);
  }
}

BitmapButton optTypeButton(NN<ButtonLockManager> self, int k) {
  switch (k) {
    case 1: return mBtnTaskType1(self);
    case 2: return mBtnTaskType2(self);
    case 3: return mBtnTaskType3(self);
    default: return mBtnTaskType4(self);
  }
}

// Button `i` of listener order (ranges first).
BitmapButton optButton(NN<ButtonLockManager> self, int i) {
  // With six ranges, i = 5 gives range 6, i = 6 gives type 6 - 6 + 1 = 1, and i = 9 gives type 4.
  // kOptHandlers must keep the same order, since one index picks both the button and its handler.
  return i < kOptRanges ? optRangeButton(self, i + 1) : optTypeButton(self, i - kOptRanges + 1);
}

// Stores the faces in the manager's fields only. A button already built keeps showing its old
// faces until its own update() is called with the new pair.
void optSetRangeFaces(NN<ButtonLockManager> self, int k, Sprite active, Sprite enabled) {
  switch (k) {
    case 1: set_mImgBtnRange1Active(self, active); set_mImgBtnRange1Enabled(self, enabled); break;
    case 2: set_mImgBtnRange2Active(self, active); set_mImgBtnRange2Enabled(self, enabled); break;
    case 3: set_mImgBtnRange3Active(self, active); set_mImgBtnRange3Enabled(self, enabled); break;
    case 4: set_mImgBtnRange4Active(self, active); set_mImgBtnRange4Enabled(self, enabled); break;
    case 5: set_mImgBtnRange5Active(self, active); set_mImgBtnRange5Enabled(self, enabled); break;
    default: set_mImgBtnRange6Active(self, active); set_mImgBtnRange6Enabled(self, enabled); break;
  }
}

// The type row's counterpart, with the same need for a following update() on the button.
void optSetTypeFaces(NN<ButtonLockManager> self, int k, Sprite active, Sprite enabled) {
  switch (k) {
    case 1: set_mImgBtnTaskType1Active(self, active); set_mImgBtnTaskType1Enabled(self, enabled); break;
    case 2: set_mImgBtnTaskType2Active(self, active); set_mImgBtnTaskType2Enabled(self, enabled); break;
    case 3: set_mImgBtnTaskType3Active(self, active); set_mImgBtnTaskType3Enabled(self, enabled); break;
    default: set_mImgBtnTaskType4Active(self, active); set_mImgBtnTaskType4Enabled(self, enabled); break;
  }
}

// The private click handler `at` of the manager, with the event.
void optDispatch(NN<ButtonLockManager> self, uint32_t at, api::glint_events::MouseEvent event) {
  // The receiver takes slot 0 and the event slot 1; the count of 1 passed below leaves the
  // receiver out.
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_ButtonLockManager[at]), 1, a);
}

// One row from x 140 (the range row from column1X), closing the gaps of the
// buttons not in use; a button's step is its width as drawn plus the gap.
template <class InUse, class Button>
void optLayRow(pc::Frame& f, NN<ButtonLockManager> self, int count, bool hidden, double x, double y, double gap,
            InUse inUse, Button at) {
  // For example, from x 140 with gap 10 and widths of 80, if only buttons 1 and 3 are in use,
  // button 1 lands at 140 and button 3 at 140 + 80 + 10 = 230.
  for (int k = 1; k <= count; ++k) {
    pc::Value b = pc::Value(at(self, k));
    // A skipped button keeps its old position and doesn't advance x, which is what closes the gap.
    if (hidden || !inUse(k)) {
      f.set(b, "visible"_n, false);
      continue;
    }
    f.set(b, "x"_n, x);
    f.set(b, "y"_n, y);
    f.set(b, "visible"_n, true);
    // The width is read from the button itself, so new faces must be in place before the row is
    // laid out.
    x += f.toNumber(f.get(b, "width"_n)) + gap;
  }
}

// Marks element i of `buttons` active where it is `chosen`, enabled
// elsewhere, for each element of the engine's list.
void optMark(pc::Frame& f, pc::Value list, pc::Value buttons, int32_t chosen) {
  // List and buttons are paired by position, so `buttons` needs at least as many elements as
  // `list`. Were the list 0, 1, 2 and `chosen` 1, the second button would become active and the
  // other two enabled. A value missing from the list leaves no button of those visited active.
  const uint32_t n = f.toUint32(f.get(list, "length"_n));
  for (uint32_t i : f.loop(n)) {
    NN<BitmapButton> b = f.deref(f.coerce<BitmapButton>(f.getIndex(buttons, i)));
    if (f.toInt32(f.getIndex(list, i)) == chosen) b.setActive();
    else b.setEnabled();
  }
}

}  // namespace

void ButtonLockManager_ctor(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self, game::Main app,
                            game::views::MainView mainView) {
  // Both arrays stay empty until initialize() fills them; the buttons themselves are made here.
  set_mTaskRangeButtons(self, f.coerce<builtin::Array>(f.newArray()));
  set_mTaskTypeButtons(self, f.coerce<builtin::Array>(f.newArray()));
  set_mApp(self, app);
  set_mMainView(self, mainView);
  set_mGameEngine(self, f.deref(app).mGameEngine());
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Every active face of a row before its enabled faces.
  Sprite active[kOptRanges + 1], enabled[kOptRanges + 1];
  // Second argument 2 draws the active face and 1 the enabled one. Element 0 of both arrays is
  // unused, so that the index equals the button number.
  for (int k = 1; k <= kOptRanges; ++k) active[k] = s.renderDefaultRangeButton(k, 2);
  for (int k = 1; k <= kOptRanges; ++k) enabled[k] = s.renderDefaultRangeButton(k, 1);
  for (int k = 1; k <= kOptRanges; ++k) optSetRangeFaces(self, k, active[k], enabled[k]);
  // A new button shows its enabled face; the stored choice is marked later by
  // updateOptionButtons().
  set_mBtnRange1(self, f.construct<BitmapButton>(active[1], enabled[1]));
  set_mBtnRange2(self, f.construct<BitmapButton>(active[2], enabled[2]));
  set_mBtnRange3(self, f.construct<BitmapButton>(active[3], enabled[3]));
  set_mBtnRange4(self, f.construct<BitmapButton>(active[4], enabled[4]));
  set_mBtnRange5(self, f.construct<BitmapButton>(active[5], enabled[5]));
  set_mBtnRange6(self, f.construct<BitmapButton>(active[6], enabled[6]));
  // The arrays are reused: elements 1 to 4 now hold type faces, while 5 and 6 still hold range
  // faces and are not read again.
  for (int k = 1; k <= kOptTypes; ++k) active[k] = s.renderDefaultTypeButton(k, 2);
  for (int k = 1; k <= kOptTypes; ++k) enabled[k] = s.renderDefaultTypeButton(k, 1);
  for (int k = 1; k <= kOptTypes; ++k) optSetTypeFaces(self, k, active[k], enabled[k]);
  set_mBtnTaskType1(self, f.construct<BitmapButton>(active[1], enabled[1]));
  set_mBtnTaskType2(self, f.construct<BitmapButton>(active[2], enabled[2]));
  set_mBtnTaskType3(self, f.construct<BitmapButton>(active[3], enabled[3]));
  set_mBtnTaskType4(self, f.construct<BitmapButton>(active[4], enabled[4]));
  pc::Value listeners = f.newArray();
  // Each pass makes its own activation, so each closure keeps its own button index. With one
  // shared activation every click would see the last index, 9.
  for (int i = 0; i < kOptRanges + kOptTypes; ++i) {
    auto act = f.newActivation<ButtonLockManager_ctor_Act>();
    act.set_owner(self);
    act.set_button(i);
    f.call(listeners, "push"_n, f.newClosure(kFn_ButtonLockManager_ctor_clicked, act));
  }
  // Kept because removing a listener takes the same function object that was added.
  set_mClickListeners(self, f.coerce<builtin::Array>(listeners));
}

// The listener behind all ten buttons: its captured index selects the handler. Index 7, for
// example, is the second type button, so onBtnType2Click runs and asks for type 1.
void ButtonLockManager_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<ButtonLockManager_ctor_Act>();
  optDispatch(f.deref(act.owner()), kOptHandlers[act.button()], event);
}

void ButtonLockManager_updateButtons(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // A hidden row is not redrawn and keeps its previous faces; the layout at the end hides its
  // buttons.
  if (!s.HIDE_TASK_RANGE_BUTTONS())
    for (int k = 1; k <= kOptRanges; ++k) {
      // Faces are drawn only for buttons in use, so one that comes into use later needs another
      // updateButtons() call to match the current mode.
      if (!optRangeInUse(s, k)) continue;
      Sprite active = s.renderRangeButton(k, 2);
      Sprite enabled = s.renderRangeButton(k, 1);
      optSetRangeFaces(self, k, active, enabled);
      // The button object stays and only its faces change, so its click listener and its place in
      // the button arrays remain valid.
      f.deref(optRangeButton(self, k)).update(active, enabled);
    }
  if (!s.HIDE_TASK_TYPE_BUTTONS())
    for (int k = 1; k <= kOptTypes; ++k) {
      // The same rule as for the ranges: unused type buttons keep their old faces.
      if (!optTypeInUse(s, k)) continue;
      Sprite active = s.renderTypeButton(k, 2);
      Sprite enabled = s.renderTypeButton(k, 1);
      optSetTypeFaces(self, k, active, enabled);
      f.deref(optTypeButton(self, k)).update(active, enabled);
    }
  // Comes last because the new faces may have other widths, and the layout steps by width.
  ButtonLockManager_showAndPositionButtons(f, self);
}

void ButtonLockManager_showAndPositionButtons(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const bool rangesHidden = s.HIDE_TASK_RANGE_BUTTONS();
  // The range row is always at y 600. When it is hidden, the type row below moves up from 700 to
  // take its place.
  optLayRow(f, self, kOptRanges, rangesHidden, s.column1X(), 600, s.RANGE_BUTTON_X_GAP(),
         [&](int k) { return optRangeInUse(s, k); }, optRangeButton);
  // The type row starts at 140 whatever column1X says.
  optLayRow(f, self, kOptTypes, s.HIDE_TASK_TYPE_BUTTONS(), 140, rangesHidden ? 600 : 700, s.TYPE_BUTTON_X_GAP(),
         [&](int k) { return optTypeInUse(s, k); }, optTypeButton);
}

// Must run before updateOptionButtons(), which indexes the two arrays filled here. It is meant for
// one call: a second would push the same ten buttons again.
void ButtonLockManager_initialize(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self) {
  pc::Value ranges = pc::Value(mTaskRangeButtons(self)), types = pc::Value(mTaskTypeButtons(self));
  // Pushed in number order, so range button k sits at index k - 1, where optMark() pairs it with
  // the engine's list.
  for (int k = 1; k <= kOptRanges; ++k) f.call(ranges, "push"_n, pc::Value(optRangeButton(self, k)));
  for (int k = 1; k <= kOptTypes; ++k) f.call(types, "push"_n, pc::Value(optTypeButton(self, k)));
  pc::Value view = pc::Value(mMainView(self));
  // Unused buttons are added to the view as well; the layout call below makes them invisible.
  for (int i = 0; i < kOptRanges + kOptTypes; ++i) f.call(view, "addChild"_n, pc::Value(optButton(self, i)));
  ButtonLockManager_showAndPositionButtons(f, self);
}

// Listener i belongs to button i of listener order. Buttons not in use get theirs too, so a later
// change of settings needs no new listeners.
void ButtonLockManager_enableInteractivity(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self) {
  pc::Value listeners = pc::Value(mClickListeners(self));
  for (int i = 0; i < kOptRanges + kOptTypes; ++i)
    f.call(pc::Value(optButton(self, i)), "addEventListener"_n, "click"_s, f.getIndex(listeners, uint32_t(i)));
}

void ButtonLockManager_disableInteractivity(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self) {
  // Reads the stored closures rather than making new ones, which would not match those that were
  // added.
  pc::Value listeners = pc::Value(mClickListeners(self));
  for (int i = 0; i < kOptRanges + kOptTypes; ++i)
    f.call(pc::Value(optButton(self, i)), "removeEventListener"_n, "click"_s, f.getIndex(listeners, uint32_t(i)));
}

// A click on the chosen button changes nothing, not even a click sound.
void ButtonLockManager_processRangeButtonClick(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self,
                                               int32_t range) {
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  // `range` counts from 0, like the engine's value: range button 1 stands for 0.
  if (range == engine.getGameTaskRange()) return;
  f.deref(f.deref(mApp(self)).mGameEngine()).setGameTaskRange(range);
  // Follows the store because the marking reads the choice back from the engine; true asks for the
  // click sound.
  self.updateOptionButtons(true);
}

void ButtonLockManager_processTypeButtonClick(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self,
                                              int32_t type) {
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  // The type row's version of the same early return, with types 0 to 3.
  if (type == engine.getGameTaskType()) return;
  f.deref(f.deref(mApp(self)).mGameEngine()).setGameTaskType(type);
  self.updateOptionButtons(true);
}

// Defines the handler of range button k, passing k - 1: button 3 stores range 2. The pasted name
// has to match the entry in kOptHandlers.
#define TQ_RANGE_CLICK(k)                                                                                           \
  void ButtonLockManager_onBtnRange##k##Click(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self,        \
                                              api::glint_events::MouseEvent) {                                     \
    ButtonLockManager_processRangeButtonClick(f, self, k - 1);                                                      \
  }
// Likewise for the types, so buttons 1 to 4 store 0 to 3.
#define TQ_TYPE_CLICK(k)                                                                                            \
  void ButtonLockManager_onBtnType##k##Click(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self,         \
                                             api::glint_events::MouseEvent) {                                      \
    ButtonLockManager_processTypeButtonClick(f, self, k - 1);                                                       \
  }
TQ_RANGE_CLICK(1)
TQ_RANGE_CLICK(2)
TQ_RANGE_CLICK(3)
TQ_RANGE_CLICK(4)
TQ_RANGE_CLICK(5)
TQ_RANGE_CLICK(6)
TQ_TYPE_CLICK(1)
TQ_TYPE_CLICK(2)
TQ_TYPE_CLICK(3)
TQ_TYPE_CLICK(4)
#undef TQ_RANGE_CLICK
#undef TQ_TYPE_CLICK

void ButtonLockManager_updateOptionButtons(pc::FrameOf<ButtonLockManager>& f, NN<ButtonLockManager> self,
                                           bool playClickSound) {
  // Passing false refreshes the marks silently, for a change that did not come from a click.
  NN<game::Main> app = f.deref(mApp(self));
  if (playClickSound) f.deref(app.mSoundManager()).playClick();
  NN<game::GameEngine> engine = f.deref(mGameEngine(self));
  // Both rows are marked again whichever one changed, each from the engine's current choice, and
  // the main view then updates its own buttons.
  optMark(f, pc::Value(engine.mTaskRanges()), pc::Value(mTaskRangeButtons(self)), engine.getGameTaskRange());
  optMark(f, pc::Value(engine.mTaskTypes()), pc::Value(mTaskTypeButtons(self)), engine.getGameTaskType());
  f.deref(mMainView(self)).updateGameButtons();
}

}  // namespace game::impl
