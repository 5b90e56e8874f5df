// MainView, the level selection screen: the grid of level buttons (levels
// 1 to 14, or 1 to 13 behind the back button in bundle mode, and the star
// level), the information button and the option buttons of its
// ButtonLockManager. A level button hands its level to the game screen, or
// to the drag-and-drop screen in that game mode.
#include "bodies/MainView.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/MyStats.h"
#include "game/SoundManager.h"
#include "game/StartGameButton.h"
#include "game/games/ITaskManager.h"
#include "game/views/ButtonLockManager.h"
#include "game/views/DragAndDropTaskView.h"
#include "game/views/GameView.h"
#include "game/views/InfoView.h"
#include "game/views/SelectionView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using game::AppSettings;
using game::views::MainView;

namespace {

// No helper switch has a case 15, so the star level is reached through the default branch. Any
// other number outside 1 to 14 would land there too, which is why callers must keep n within 1 to
// 15.
constexpr int kMvStar = 15;       // the star level's slot in the helpers below
// MainView_onKeyPress compares the event's key code with this as an unsigned 32-bit number.
constexpr uint32_t kMvBackKey = 16777238;

// Listener slots in mListeners.
constexpr int kMvBack = 0, kMvStarSlot = 15, kMvInfo = 16, kMvKey = 17, kMvListeners = 18;

// The private handler of each "click" listener slot.
constexpr uint32_t kMvHandlers[kMvKey] = {
    game::views::link::views_MainView_at::L_onBtnBackToSelectionClick,
    game::views::link::views_MainView_at::L_onBtn_1Click,  game::views::link::views_MainView_at::L_onBtn_2Click,
    game::views::link::views_MainView_at::L_onBtn_3Click,  game::views::link::views_MainView_at::L_onBtn_4Click,
    game::views::link::views_MainView_at::L_onBtn_5Click,  game::views::link::views_MainView_at::L_onBtn_6Click,
    game::views::link::views_MainView_at::L_onBtn_7Click,  game::views::link::views_MainView_at::L_onBtn_8Click,
    game::views::link::views_MainView_at::L_onBtn_9Click,  game::views::link::views_MainView_at::L_onBtn_10Click,
    game::views::link::views_MainView_at::L_onBtn_11Click, game::views::link::views_MainView_at::L_onBtn_12Click,
    game::views::link::views_MainView_at::L_onBtn_13Click, game::views::link::views_MainView_at::L_onBtn_14Click,
    game::views::link::views_MainView_at::L_onBtn_Star1Click,
    game::views::link::views_MainView_at::L_onInfoButtonClick};

// The faces live in separate fields rather than an array, so this switch is what lets the
// constructor loop over them. It reads the field as it stands, so mvSetFaces must have run for n
// first.
Bitmap mvUpFace(NN<MainView> self, int n) {
  switch (n) {
    case 1: return mImgBtn_1(self);
    case 2: return mImgBtn_2(self);
    case 3: return mImgBtn_3(self);
    case 4: return mImgBtn_4(self);
    case 5: return mImgBtn_5(self);
    case 6: return mImgBtn_6(self);
    case 7: return mImgBtn_7(self);
    case 8: return mImgBtn_8(self);
    case 9: return mImgBtn_9(self);
    case 10: return mImgBtn_10(self);
    case 11: return mImgBtn_11(self);
    case 12: return mImgBtn_12(self);
    case 13: return mImgBtn_13(self);
    case 14: return mImgBtn_14(self);
    default: return mImgBtn_Star_1(self);
  }
}

// Pressed counterpart of mvUpFace. Both must map a number to the same level, or a button would
// change its picture to another level's when pressed.
Bitmap mvDownFace(NN<MainView> self, int n) {
  switch (n) {
    case 1: return mImgBtn_1_H(self);
    case 2: return mImgBtn_2_H(self);
    case 3: return mImgBtn_3_H(self);
    case 4: return mImgBtn_4_H(self);
    case 5: return mImgBtn_5_H(self);
    case 6: return mImgBtn_6_H(self);
    case 7: return mImgBtn_7_H(self);
    case 8: return mImgBtn_8_H(self);
    case 9: return mImgBtn_9_H(self);
    case 10: return mImgBtn_10_H(self);
    case 11: return mImgBtn_11_H(self);
    case 12: return mImgBtn_12_H(self);
    case 13: return mImgBtn_13_H(self);
    case 14: return mImgBtn_14_H(self);
    default: return mImgBtn_Star_1_H(self);
  }
}

// In bundle mode the constructor makes no button for level 14, so loops over this helper stop at
// mvLastLevel or at 13.
SimpleButton mvLevelButton(NN<MainView> self, int n) {
  switch (n) {
    case 1: return mBtn_1(self);
    case 2: return mBtn_2(self);
    case 3: return mBtn_3(self);
    case 4: return mBtn_4(self);
    case 5: return mBtn_5(self);
    case 6: return mBtn_6(self);
    case 7: return mBtn_7(self);
    case 8: return mBtn_8(self);
    case 9: return mBtn_9(self);
    case 10: return mBtn_10(self);
    case 11: return mBtn_11(self);
    case 12: return mBtn_12(self);
    case 13: return mBtn_13(self);
    case 14: return mBtn_14(self);
    default: return mBtn_Star_1(self);
  }
}

// The container is the StartGameButton built around a level's button. It is what gets positioned,
// added to the screen and updated, while the inner button carries the click listener and the
// enabled flag.
game::StartGameButton mvContainer(NN<MainView> self, int n) {
  switch (n) {
    case 1: return mBtn_1_Container(self);
    case 2: return mBtn_2_Container(self);
    case 3: return mBtn_3_Container(self);
    case 4: return mBtn_4_Container(self);
    case 5: return mBtn_5_Container(self);
    case 6: return mBtn_6_Container(self);
    case 7: return mBtn_7_Container(self);
    case 8: return mBtn_8_Container(self);
    case 9: return mBtn_9_Container(self);
    case 10: return mBtn_10_Container(self);
    case 11: return mBtn_11_Container(self);
    case 12: return mBtn_12_Container(self);
    case 13: return mBtn_13_Container(self);
    case 14: return mBtn_14_Container(self);
    default: return mBtn_Star_1_Container(self);
  }
}

// Stores both faces of a level together. The constructor calls it for all 15 numbers in either
// mode, so level 14 has faces even in bundle mode, where it gets no button.
void mvSetFaces(NN<MainView> self, int n, Bitmap up, Bitmap down) {
  switch (n) {
    case 1: set_mImgBtn_1(self, up); set_mImgBtn_1_H(self, down); break;
    case 2: set_mImgBtn_2(self, up); set_mImgBtn_2_H(self, down); break;
    case 3: set_mImgBtn_3(self, up); set_mImgBtn_3_H(self, down); break;
    case 4: set_mImgBtn_4(self, up); set_mImgBtn_4_H(self, down); break;
    case 5: set_mImgBtn_5(self, up); set_mImgBtn_5_H(self, down); break;
    case 6: set_mImgBtn_6(self, up); set_mImgBtn_6_H(self, down); break;
    case 7: set_mImgBtn_7(self, up); set_mImgBtn_7_H(self, down); break;
    case 8: set_mImgBtn_8(self, up); set_mImgBtn_8_H(self, down); break;
    case 9: set_mImgBtn_9(self, up); set_mImgBtn_9_H(self, down); break;
    case 10: set_mImgBtn_10(self, up); set_mImgBtn_10_H(self, down); break;
    case 11: set_mImgBtn_11(self, up); set_mImgBtn_11_H(self, down); break;
    case 12: set_mImgBtn_12(self, up); set_mImgBtn_12_H(self, down); break;
    case 13: set_mImgBtn_13(self, up); set_mImgBtn_13_H(self, down); break;
    case 14: set_mImgBtn_14(self, up); set_mImgBtn_14_H(self, down); break;
    default: set_mImgBtn_Star_1(self, up); set_mImgBtn_Star_1_H(self, down); break;
  }
}

// Stores the button and its container as a pair, so a level has either both or neither.
void mvSetLevel(NN<MainView> self, int n, SimpleButton b, game::StartGameButton c) {
  switch (n) {
    case 1: set_mBtn_1(self, b); set_mBtn_1_Container(self, c); break;
    case 2: set_mBtn_2(self, b); set_mBtn_2_Container(self, c); break;
    case 3: set_mBtn_3(self, b); set_mBtn_3_Container(self, c); break;
    case 4: set_mBtn_4(self, b); set_mBtn_4_Container(self, c); break;
    case 5: set_mBtn_5(self, b); set_mBtn_5_Container(self, c); break;
    case 6: set_mBtn_6(self, b); set_mBtn_6_Container(self, c); break;
    case 7: set_mBtn_7(self, b); set_mBtn_7_Container(self, c); break;
    case 8: set_mBtn_8(self, b); set_mBtn_8_Container(self, c); break;
    case 9: set_mBtn_9(self, b); set_mBtn_9_Container(self, c); break;
    case 10: set_mBtn_10(self, b); set_mBtn_10_Container(self, c); break;
    case 11: set_mBtn_11(self, b); set_mBtn_11_Container(self, c); break;
    case 12: set_mBtn_12(self, b); set_mBtn_12_Container(self, c); break;
    case 13: set_mBtn_13(self, b); set_mBtn_13_Container(self, c); break;
    case 14: set_mBtn_14(self, b); set_mBtn_14_Container(self, c); break;
    default: set_mBtn_Star_1(self, b); set_mBtn_Star_1_Container(self, c); break;
  }
}

// Returns the asset class, not a picture; mvPicture makes the instance.
pc::Value mvUpClass(NN<game::AssetFactory::Class> a, int n) {
  switch (n) {
    case 1: return a.ImgBtn_1();
    case 2: return a.ImgBtn_2();
    case 3: return a.ImgBtn_3();
    case 4: return a.ImgBtn_4();
    case 5: return a.ImgBtn_5();
    case 6: return a.ImgBtn_6();
    case 7: return a.ImgBtn_7();
    case 8: return a.ImgBtn_8();
    case 9: return a.ImgBtn_9();
    case 10: return a.ImgBtn_10();
    case 11: return a.ImgBtn_11();
    case 12: return a.ImgBtn_12();
    case 13: return a.ImgBtn_13();
    case 14: return a.ImgBtn_14();
    default: return a.ImgBtn_Star();
  }
}

// Pressed counterpart of mvUpClass, with the same numbering and the same default for the star
// level.
pc::Value mvDownClass(NN<game::AssetFactory::Class> a, int n) {
  switch (n) {
    case 1: return a.ImgBtn_1_H();
    case 2: return a.ImgBtn_2_H();
    case 3: return a.ImgBtn_3_H();
    case 4: return a.ImgBtn_4_H();
    case 5: return a.ImgBtn_5_H();
    case 6: return a.ImgBtn_6_H();
    case 7: return a.ImgBtn_7_H();
    case 8: return a.ImgBtn_8_H();
    case 9: return a.ImgBtn_9_H();
    case 10: return a.ImgBtn_10_H();
    case 11: return a.ImgBtn_11_H();
    case 12: return a.ImgBtn_12_H();
    case 13: return a.ImgBtn_13_H();
    case 14: return a.ImgBtn_14_H();
    default: return a.ImgBtn_Star_H();
  }
}


// Each call constructs a new object, so asking twice for one class gives two pictures that can be
// coloured independently. The information and back buttons depend on this.
Bitmap mvPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

// Set by name at run time. It keeps a picture from looking jagged when it is drawn scaled.
void mvSmooth(pc::Frame& f, Bitmap b) { f.set(pc::Value(b), "smoothing"_n, true); }

// The states are passed in the order up, over, down and hit test. The up face serves three of
// them, so the picture changes only while the button is pressed, and the touch area is that of the
// up face.
SimpleButton mvButton(pc::Frame& f, Bitmap up, Bitmap down) {
  mvSmooth(f, up);
  mvSmooth(f, down);
  return f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(up));
}

// Property reads by name give an untyped value, and the centring arithmetic in the constructor
// needs a double.
double mvNumber(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// The levels on this screen: 1 to 13 in bundle mode, 1 to 14 otherwise.
int mvLastLevel(NN<AppSettings::Class> s) { return s.BUNDLE_MODE() ? 13 : 14; }

// Calls a handler through its entry in the class's link table. The array holds the receiver first
// and the event second, and the count of 1 covers the event alone.
void mvHandle(NN<MainView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_MainView[at]), 1, a);
}

// Returns the closure stored by the constructor, the same object on each call. Removing a listener
// needs the very function that was added, so making a new closure here would leave the old one
// attached.
pc::Value mvListener(pc::Frame& f, NN<MainView> self, int slot) {
  return f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
}

// Adds (or removes) listener `slot` for `type` on `target`, without capture,
// at priority 0, strongly held.
void mvListen(pc::Frame& f, NN<MainView> self, pc::Value target, pc::StrLit type, int slot, bool on) {
  // Removal matches on type, function and capture flag, so both branches pass the same three
  // values for a slot.
  if (on) f.call(target, "addEventListener"_n, type, mvListener(f, self, slot), false, 0, false);
  else f.call(target, "removeEventListener"_n, type, mvListener(f, self, slot), false);
}

// Both halves of interactivity, in the same order.
void mvInteractivity(pc::FrameOf<MainView>& f, NN<MainView> self, bool on) {
  // Everything switched on here is switched off by the same walk with on set to false. A control
  // added to one direction only would keep reacting after the screen is hidden.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const bool bundle = s.BUNDLE_MODE();
  // Levels 1 to 13 exist in both modes; level 14 and the back button are alternatives, handled
  // below.
  for (int n = 1; n <= 13; ++n) f.deref(mvLevelButton(self, n)).set_enabled(on);
  if (bundle) {
    NN<SimpleButton> back = f.deref(mBtn_BackToSelection(self));
    back.set_enabled(on);
    mvListen(f, self, pc::Value(back), "click"_s, kMvBack, on);
  } else {
    // This button is made only outside bundle mode, so it may be touched only in this branch.
    f.deref(mBtn_14(self)).set_enabled(on);
  }
  f.deref(mBtn_Star_1(self)).set_enabled(on);
  // The slot equals the level number, which is also the index into kMvHandlers. Level 5, for
  // example, listens through slot 5, reaches the handler of button 5 and launches level index 4.
  for (int n = 1; n <= mvLastLevel(s); ++n) mvListen(f, self, pc::Value(mvLevelButton(self, n)), "click"_s, n, on);
  mvListen(f, self, pc::Value(mBtn_Star_1(self)), "click"_s, kMvStarSlot, on);
  // The option buttons follow the same switch as the level buttons, so the constructor must have
  // set the manager before interactivity is changed.
  NN<game::views::ButtonLockManager> options = f.deref(self.mButtonLockManager());
  if (on) options.enableInteractivity();
  else options.disableInteractivity();
  // The information button gets only its listener here; its enabled flag is left alone, and
  // MainView_activate decides whether it is visible.
  mvListen(f, self, pc::Value(mBtn_Info(self)), "click"_s, kMvInfo, on);
  if (bundle) {
    // Key presses are heard on the application object, not on this view, so hiding the view does
    // not silence them. The listener has to be removed on leaving, or the back key would still act
    // from another screen.
    pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
    mvListen(f, self, application, "keyDown"_s, kMvKey, on);
  }
}

}  // namespace

// Builds the screen in dependent steps: faces, colours, buttons, containers, positions, option
// buttons, then children and listeners. It leaves the view hidden and attaches no listener;
// MainView_activate does both.
void MainView_ctor(pc::FrameOf<MainView>& f, NN<MainView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  // The faces made with the object, in field order.
  set_mImgBtn_Info(self, mvPicture(f, a.ImgBtn_Info()));
  // The same asset as the line above on purpose: a second instance, told apart from the first only
  // by the darker or lighter colour it is given below.
  set_mImgBtn_Info_H(self, mvPicture(f, a.ImgBtn_Info()));
  for (int n = 1; n <= kMvStar; ++n) mvSetFaces(self, n, mvPicture(f, mvUpClass(a, n)), mvPicture(f, mvDownClass(a, n)));

  set_mApp(self, app);
  // Stays hidden until MainView_activate has attached the listeners and settled the information
  // button.
  self.set_visible(false);

  s.updateColor(mImgBtn_Info(self), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mImgBtn_Info_H(self), s.DESIGN_BUTTON_DOWN_COLOR());
  set_mBtn_Info(self, mvButton(f, mImgBtn_Info(self), mImgBtn_Info_H(self)));

  // One rectangle the size of level 1's up face serves every face: a
  // larger face is tinted only inside it.
  if (s.DESIGN_ENABLE_COLOR_TRANSFORM_OF_MAIN_VIEW_BUTTONS()) {
    // If level 1's face were 100 wide and another face 120, the last 20 columns of that other face
    // would keep their original colours.
    pc::Value first = pc::Value(mImgBtn_1(self));
    pc::Value rect = f.construct(f.getDefinition("glint.geom::Rectangle"_n), 0.0, 0.0, f.get(first, "width"_n),
                                 f.get(first, "height"_n));
    pc::Value tint = pc::Value(s.DEISGN_MAIN_VIEW_COLOR_TRANSFORM());
    // Covers 15 levels with two faces each, 30 pictures in all, and changes their pixels in place.
    for (int n = 1; n <= kMvStar; ++n)
      for (Bitmap face : {mvUpFace(self, n), mvDownFace(self, n)})
        f.call(f.get(pc::Value(face), "bitmapData"_n), "colorTransform"_n, rect, tint);
  }

  // The container receives a level index counted from 0: 0 for level 1, 12 for level 13. The click
  // handlers use the same numbering.
  for (int n = 1; n <= mvLastLevel(s); ++n) {
    SimpleButton b = mvButton(f, mvUpFace(self, n), mvDownFace(self, n));
    mvSetLevel(self, n, b, f.construct<game::StartGameButton>(app, b, uint32_t(n - 1)));
  }
  SimpleButton star = mvButton(f, mImgBtn_Star_1(self), mImgBtn_Star_1_H(self));
  // The star level's index is 14 in both modes. In bundle mode index 13 therefore has no button,
  // and the star level does not move down to fill it.
  mvSetLevel(self, kMvStar, star, f.construct<game::StartGameButton>(app, star, 14u));

  const bool bundle = s.BUNDLE_MODE();
  if (bundle) {
    // These fields are filled only in bundle mode, so other code must check the mode before using
    // them.
    set_ImgBtn_BackToSelection(self, mvPicture(f, a.ImgBtn_BackToSelection()));
    set_ImgBtn_BackToSelection_H(self, mvPicture(f, a.ImgBtn_BackToSelection()));
    s.updateColor(ImgBtn_BackToSelection(self), s.DESIGN_BUTTON_COLOR());
    s.updateColor(ImgBtn_BackToSelection_H(self), s.DESIGN_BUTTON_DOWN_COLOR());
    NN<SimpleButton> back = f.deref(mvButton(f, ImgBtn_BackToSelection(self), ImgBtn_BackToSelection_H(self)));
    set_mBtn_BackToSelection(self, back);
    pc::Value cell = pc::Value(mImgBtn_1(self)), face = pc::Value(ImgBtn_BackToSelection(self));
    // Centres the back button within a level button's cell by adding half the difference in size.
    // With a column at 40, a level face 100 wide and a back face 60 wide, x becomes 40 + 20 = 60.
    // A larger back face would give a negative shift.
    back.set_x(s.column1X() + (mvNumber(f, cell, "width"_n) - mvNumber(f, face, "width"_n)) * 0.5);
    back.set_y(s.row1Y() + (mvNumber(f, cell, "height"_n) - mvNumber(f, face, "height"_n)) * 0.5);
    self.addChild(back);
  }

  // Five columns by three rows; in bundle mode the back button takes the
  // first cell and every level moves one on. The star level is last.
  const double columns[] = {s.column1X(), s.column2X(), s.column3X(), s.column4X(), s.column5X()};
  const double rows[] = {s.row1Y(), s.row2Y(), s.row3Y()};
  for (int n = 1; n <= kMvStar; ++n) {
    // Leaves out level 14 in bundle mode, whose container was never made, but lets the star level
    // through.
    if (n > mvLastLevel(s) && n != kMvStar) continue;
    // Level 7 takes cell 6 normally, column index 1 of row index 1, and cell 7 in bundle mode, one
    // column further. Level 13 in bundle mode reaches cell 13, so cell 14 stays free for the star
    // level in either mode.
    const int cell = n == kMvStar ? 14 : (bundle ? n : n - 1);
    NN<game::StartGameButton> c = f.deref(mvContainer(self, n));
    c.set_x(columns[cell % 5]);
    c.set_y(rows[cell / 5]);
  }

  NN<game::views::ButtonLockManager> options = f.construct<game::views::ButtonLockManager>(app, MainView(self));
  // Stored before initialize runs, so the field is already set for whatever reads it during that
  // call.
  self.set_mButtonLockManager(options);
  options.initialize();

  NN<SimpleButton> info = f.deref(mBtn_Info(self));
  info.set_x(1046);
  info.set_y(693);
  self.addChild(info);
  for (int n = 1; n <= mvLastLevel(s); ++n) self.addChild(mvContainer(self, n));
  self.addChild(mBtn_Star_1_Container(self));

  // One closure per slot, pushed in slot order, so that the array index equals the slot number
  // mvListener asks for.
  pc::Value listeners = f.newArray();
  for (int slot = 0; slot < kMvListeners; ++slot) {
    // Each closure needs an activation of its own. With a shared one, all of them would see the
    // last slot number written.
    auto act = f.newActivation<MainView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    // Slot 17 gets the key function because kMvHandlers ends at slot 16.
    f.call(listeners, "push"_n,
           f.newClosure(slot == kMvKey ? kFn_MainView_ctor_keyPressed : kFn_MainView_ctor_clicked, act));
  }
  set_mListeners(self, f.coerce<builtin::Array>(listeners));

  options.updateOptionButtons(false);
}

// Shared by all click slots: the activation tells which view and which slot this closure was made
// for, and the table turns the slot into a handler.
void MainView_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<MainView_ctor_Act>();
  mvHandle(f.deref(act.owner()), kMvHandlers[act.handler()], pc::Value(event));
}

// Needs only the view from its activation, as there is a single key handler.
void MainView_ctor_keyPressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  mvHandle(f.deref(f.closureScope<MainView_ctor_Act>().owner()), game::views::link::views_MainView_at::L_onKeyPress,
         pc::Value(event));
}

void MainView_addStats(pc::FrameOf<MainView>& f, NN<MainView> self) {
  NN<game::AppSettings::Class> settings = f.classOf<game::AppSettings>();
  if (settings.SHOW_DEBUG_STATS()) {
    NN<game::MyStats> stats = f.construct<game::MyStats>();
    stats.set_x(1000);
    stats.set_y(0);
    // Added to the application rather than to this view, so hiding the level selection does not
    // hide the statistics.
    f.deref(mApp(self)).addChild(stats);
  }
  // Runs whether or not the statistics are shown.
  settings.set_COMPRESS_METHOD(f.str("lzma"_s));
}

// Counterpart of MainView_deactivate. Visibility comes last, once listeners and the information
// button are in their final state.
void MainView_activate(pc::FrameOf<MainView>& f, NN<MainView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_MAIN());
  self.enableInteractivity();
  // The progress is asked only when neither notation switch is shown.
  const bool info = s.SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW() || s.SHOW_MATH_LOCALIZATION_ON_INFO_VIEW() ||
                    f.deref(app.mGameEngine()).hasGameProgress();
  f.deref(mBtn_Info(self)).set_visible(info);
  self.set_visible(true);
}

// Ends input before hiding the view and plays the click sound, so every way out of this screen
// that goes through here is audible. Callers run it before they activate the next screen.
void MainView_deactivate(pc::FrameOf<MainView>& f, NN<MainView> self) {
  self.disableInteractivity();
  self.set_visible(false);
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

void MainView_enableInteractivity(pc::FrameOf<MainView>& f, NN<MainView> self) { mvInteractivity(f, self, true); }

void MainView_disableInteractivity(pc::FrameOf<MainView>& f, NN<MainView> self) { mvInteractivity(f, self, false); }

void MainView_onKeyPress(pc::FrameOf<MainView>& f, NN<MainView> self, api::glint_events::KeyboardEvent event) {
  pc::Value key = f.deref(pc::Value(event));
  // Other keys return before the event is touched, so their normal handling goes on.
  if (f.toUint32(f.get(key, "keyCode"_n)) != kMvBackKey) return;
  // Keeps the platform from also carrying out its own reaction to the key.
  f.call(key, "preventDefault"_n);
  // Listeners on the same object that come after this one do not get the press, so it is not
  // handled a second time.
  f.call(key, "stopImmediatePropagation"_n);
  // A made-up click event lets the key take exactly the path of a tap on the back button.
  MainView_onBtnBackToSelectionClick(
      f, self, f.coerce<api::glint_events::MouseEvent>(f.construct(f.getDefinition("glint.events::MouseEvent"_n),
                                                                    "click"_s)));
}

// Level containers 1 to 13 (14 without bundle mode), then the star level's.
void MainView_updateGameButtons(pc::FrameOf<MainView>& f, NN<MainView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The bound keeps the loop away from container 14 in bundle mode, where it does not exist.
  for (int n = 1; n <= mvLastLevel(s); ++n) f.deref(mvContainer(self, n)).update();
  f.deref(mBtn_Star_1_Container(self)).update();
}

void MainView_onBtnBackToSelectionClick(pc::FrameOf<MainView>& f, NN<MainView> self,
                                        api::glint_events::MouseEvent event) {
  // Removes the key listener as well, before the selection screen takes over.
  self.deactivate();
  f.deref(f.deref(mApp(self)).mSelectionView()).activate();
}

// Pastes the number into the method name and passes it on less one: TQ_LEVEL_CLICK(3) defines
// MainView_onBtn_3Click, which launches index 2.
#define TQ_LEVEL_CLICK(n)                                                                                    \
  void MainView_onBtn_##n##Click(pc::FrameOf<MainView>& f, NN<MainView> self, api::glint_events::MouseEvent) { \
    MainView_launch(f, self, n - 1);                                                                          \
  }
// All 14 handlers are defined in both modes because kMvHandlers names them all; level 14's is
// simply not attached in bundle mode.
TQ_LEVEL_CLICK(1)
TQ_LEVEL_CLICK(2)
TQ_LEVEL_CLICK(3)
TQ_LEVEL_CLICK(4)
TQ_LEVEL_CLICK(5)
TQ_LEVEL_CLICK(6)
TQ_LEVEL_CLICK(7)
TQ_LEVEL_CLICK(8)
TQ_LEVEL_CLICK(9)
TQ_LEVEL_CLICK(10)
TQ_LEVEL_CLICK(11)
TQ_LEVEL_CLICK(12)
TQ_LEVEL_CLICK(13)
TQ_LEVEL_CLICK(14)
#undef TQ_LEVEL_CLICK

void MainView_onBtn_Star1Click(pc::FrameOf<MainView>& f, NN<MainView> self, api::glint_events::MouseEvent event) {
  // Must equal the index given to the star level's container in the constructor.
  MainView_launch(f, self, 14);
}

// In the drag-and-drop mode without a drag-and-drop screen (the mode is
// offered only where the screen is made) the level is refused with one
// trace line and the screen stays as it is.
void MainView_launch(pc::FrameOf<MainView>& f, NN<MainView> self, uint32_t gameLevel) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  // Tested before anything is changed. After deactivate the view would be hidden and deaf, with no
  // other screen to replace it.
  if (s.USE_DRAG_N_DROP() && !app.mDragAndDropView().p) {
    imports::trace(f, "MainView: level"_s, gameLevel,
                   "is for the drag-and-drop screen, which this game does not have; the level selection screen "
                   "stays"_s);
    return;
  }
  self.deactivate();
  if (s.USE_DRAG_N_DROP()) {
    // The drag-and-drop screen gets the level index alone; the task manager call below belongs to
    // the normal game screen.
    f.deref(app.mDragAndDropView()).activate(gameLevel);
    return;
  }
  NN<game::views::GameView> game = f.deref(app.mGameView());
  // The task manager is given the mode and the task type before the game screen is activated with
  // the level.
  f.deref(game.mTaskManager()).step2Start(s.GAME_MODE(), f.deref(app.mGameEngine()).getGameTaskType());
  game.activate(gameLevel);
}

void MainView_onInfoButtonClick(pc::FrameOf<MainView>& f, NN<MainView> self, api::glint_events::MouseEvent event) {
  self.deactivate();
  // The information screen is shown only after this one has dropped its listeners.
  f.deref(f.deref(mApp(self)).mInfoView()).activate();
}

}  // namespace game::impl
