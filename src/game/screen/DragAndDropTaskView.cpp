// DragAndDropTaskView: the screen of the drag-and-drop digit mode. It
// builds the equation's slots and signs, the tray of ten tiles, the
// progress bar and the back button once, turns touches into drags and
// spoken numbers, and hands every drop to its engine, which decides about
// tasks and answers.
//
// A drag follows the first touch only: a tile touched while another is
// dvDragged neither moves nor speaks. Leaving the screen ends a drag without
// judging it; the tile glides home.
//
// A mode other than the six drag-and-drop modes (215 to 220) would draw
// tasks no drop can answer, so such a level does not start: one trace line
// and the level selection screen again.
#include "bodies/DragAndDropTaskView.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/SoundManager.h"
#include "game/utils/drag_and_drop/DigitSprite.h"
#include "game/utils/drag_and_drop/DragAndDropBitmapSprite.h"
#include "game/utils/drag_and_drop/DragAndDropGameEngine.h"
#include "game/utils/drag_and_drop/DragAndDropOperand.h"
#include "game/views/MainView.h"
#include "game_imports.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using game::utils_drag_and_drop::DigitSprite;
using game::utils_drag_and_drop::DragAndDropBitmapSprite;
using game::utils_drag_and_drop::DragAndDropOperand;
using game::views::DragAndDropTaskView;

namespace DvAt = game::views::link::views_DragAndDropTaskView_at;

namespace {

constexpr uint32_t kDvBackKey = 16777238;
// The tiles form a grid of five columns and two rows. The tile of 7 has index 6, so column 6 % 5 =
// 1 and row 6 / 5 = 1 place it at (276, 567).
constexpr double kDvTileX[5] = {15, 276, 538, 799, 1061};
constexpr double kDvTileY[2] = {345, 567};

// The listener slots of mListeners, one per handler.
enum DvSlot : int32_t { kDvBack, kDvStartDrag, kDvDigitSound, kDvStopDrag, kDvPlus, kDvMinus, kDvEquals, kDvOperand, kDvKey, kDvSlots };
// The entries must stand in the order of DvSlot, since a slot number is used directly as an index.
// A new slot needs its handler at the same position and belongs before kDvSlots, which sizes this
// table and ends the loop that makes the listeners.
constexpr uint32_t kDvHandlers[kDvSlots] = {DvAt::L_onBackButtonClick, DvAt::L_startDigitDrag,  DvAt::L_playDigitSound,
                                        DvAt::L_stopDigitDrag,     DvAt::L_playPlusSound,   DvAt::L_playMinusSound,
                                        DvAt::L_playEqualsSound,   DvAt::L_playOperandSound, DvAt::L_onKeyPress};

// The receiver goes first in the argument array, and the count of 1 covers the event only.
void dvRunHandler(NN<DragAndDropTaskView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_DragAndDropTaskView[at]), 1, a);
}

// Adds or removes the listener of `slot` (no capture, priority 0, strong).
void dvListen(pc::Frame& f, NN<DragAndDropTaskView> self, pc::Value target, pc::StrLit type, int32_t slot, bool on) {
  // The stored closure is fetched for adding and for removing alike. Removal needs the same
  // function object and the same capture flag, otherwise the listener would stay attached.
  pc::Value listener = f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
  if (on) f.call(target, "addEventListener"_n, type, listener, false, 0, false);
  else f.call(target, "removeEventListener"_n, type, listener, false);
}

// Every call builds a new instance, so the same class can yield two pictures that are coloured
// independently.
Bitmap dvPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

pc::Value dvTileAt(pc::Frame& f, NN<DragAndDropTaskView> self, int32_t i) {
  return f.getIndex(pc::Value(mDigitSpriteArray(self)), uint32_t(i));
}

// The tile being dvDragged, or null.
DigitSprite dvDragged(pc::Frame& f, NN<DragAndDropTaskView> self) {
  // There is no separate field for the current drag: the flag on the tiles is the whole state.
  // startDigitDrag refuses a second drag, so at most one tile is found. All ten tiles must be in
  // the array before this runs.
  for (int32_t i = 0; i < 10; ++i) {
    DigitSprite tile = f.coerce<DigitSprite>(dvTileAt(f, self, i));
    if (tile.p && f.deref(tile).mDragMode()) return tile;
  }
  return DigitSprite();
}

DigitSprite dvTileOf(pc::Frame& f, api::glint_events::MouseEvent event) {
  // The current target is the object the listener was attached to, so a touch on a picture inside
  // the tile still yields the tile itself.
  return f.coerce<DigitSprite>(f.get(pc::Value(f.deref(event)), "currentTarget"_n));
}

// Both halves of dvInteractivity: the same listeners, the same order.
void dvInteractivity(pc::Frame& f, NN<DragAndDropTaskView> self, bool on) {
  f.deref(mBtnBack(self)).set_enabled(on);
  dvListen(f, self, pc::Value(mBtnBack(self)), "click"_s, kDvBack, on);
  for (int32_t i = 0; i < 10; ++i) {
    pc::Value tile = dvTileAt(f, self, i);
    // The order of these two listeners matters. The sound handler speaks only if the touched tile
    // is the one being dragged, so the drag must have begun before it runs.
    dvListen(f, self, tile, "mouseDown"_s, kDvStartDrag, on);
    dvListen(f, self, tile, "mouseDown"_s, kDvDigitSound, on);
    dvListen(f, self, tile, "mouseUp"_s, kDvStopDrag, on);
    // Sliding off a tile counts as a drop just like lifting the finger. stopDigitDrag sorts out
    // the second event if both arrive.
    dvListen(f, self, tile, "mouseOut"_s, kDvStopDrag, on);
  }
  dvListen(f, self, pc::Value(mPlus(self)), "mouseDown"_s, kDvPlus, on);
  dvListen(f, self, pc::Value(mMinus(self)), "mouseDown"_s, kDvMinus, on);
  dvListen(f, self, pc::Value(mEquals(self)), "mouseDown"_s, kDvEquals, on);
  for (pc::Value slot : {pc::Value(mOperand1(self)), pc::Value(mOperand2(self)), pc::Value(mResult(self))})
    dvListen(f, self, slot, "mouseDown"_s, kDvOperand, on);
  // Key presses are listened for on the application object, not on this view, so they have to be
  // removed when the screen is left; otherwise the key would still act on a hidden view.
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  dvListen(f, self, application, "keyDown"_s, kDvKey, on);
}

// A spoken sound of a touch, unless the mode speaks no language; dropped
// while another sound plays.
void dvSpeak(pc::Frame& f, NN<DragAndDropTaskView> self, int32_t index) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The language is checked at each touch, so a changed setting takes effect with the next one.
  if (s.DRAG_N_DROP_LANGUAGE() == s.NO_LANGUAGE()) return;
  f.deref(f.deref(mApp(self)).mSoundManager()).playSound(index, false);
}

}  // namespace

void DragAndDropTaskView_ctor(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // 1: the fifteen pictures and the tile array.
  set_mImgBtnBack(self, dvPicture(f, a.ImgBtn_BackToSelection()));
  // A second instance of the same picture is needed because the two states get different colours
  // further down.
  set_mImgBtnBackH(self, dvPicture(f, a.ImgBtn_BackToSelection()));
  set_mImgEqual(self, dvPicture(f, a.ImgEqual()));
  set_mImgPlus(self, dvPicture(f, a.ImgPlus2()));
  set_mImgMinus(self, dvPicture(f, a.ImgMinus2()));
  const pc::Value digits[10] = {a.ImgD1(), a.ImgD2(), a.ImgD3(), a.ImgD4(), a.ImgD5(),
                                a.ImgD6(), a.ImgD7(), a.ImgD8(), a.ImgD9(), a.ImgD10()};
  // The local array keeps the digit pictures in order, so that smoothing and the tiles can be
  // handled in loops while each picture also has its own field.
  Bitmap d[10];
  for (int i = 0; i < 10; ++i) d[i] = dvPicture(f, digits[i]);
  set_mImgD1(self, d[0]);
  set_mImgD2(self, d[1]);
  set_mImgD3(self, d[2]);
  set_mImgD4(self, d[3]);
  set_mImgD5(self, d[4]);
  set_mImgD6(self, d[5]);
  set_mImgD7(self, d[6]);
  set_mImgD8(self, d[7]);
  set_mImgD9(self, d[8]);
  set_mImgD10(self, d[9]);
  NN<builtin::Array> tiles = f.construct<builtin::Array>();
  set_mDigitSpriteArray(self, tiles);
  // 2: the application, the engine, hidden.
  set_mApp(self, app);
  self.set_mGameEngine(f.construct<game::utils_drag_and_drop::DragAndDropGameEngine>(app));
  self.set_visible(false);
  // 3, 4: the back button's colours; smoothing for all fifteen.
  s.updateColor(mImgBtnBack(self), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mImgBtnBackH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  for (Bitmap b : {mImgBtnBack(self), mImgBtnBackH(self), mImgEqual(self), mImgPlus(self), mImgMinus(self)})
    f.deref(b).set_smoothing(true);
  for (Bitmap b : d) f.deref(b).set_smoothing(true);
  // 5: the tiles, the tile of n at index n - 1.
  for (int32_t n = 1; n <= 10; ++n) {
    const int32_t i = n - 1;
    // Tiles are pushed in ascending order, which makes index and number differ by exactly one: the
    // tile of 10 sits at index 9, where the last line of the constructor looks for it.
    f.call(tiles, "push"_n, pc::Value(f.construct<DigitSprite>(d[i], kDvTileX[i % 5], kDvTileY[i / 5], n)));
  }
  // 6: the progress bar.
  NN<game::Main> main = f.deref(app);
  NN<game::ProgressBar> bar = f.construct<game::ProgressBar>(main.GAME_WIDTH(), main.GAME_HEIGHT());
  set_mProgressBar(self, bar);
  // 7: the slots and signs, all invisible.
  set_mOperand1(self, f.construct<DragAndDropOperand>(1, 240.0, 50.0));
  // Plus and minus share one position between the operands. All pieces begin invisible, so neither
  // covers the other at the start.
  set_mPlus(self, f.construct<DragAndDropBitmapSprite>(mImgPlus(self), 474.0, 110.0));
  set_mMinus(self, f.construct<DragAndDropBitmapSprite>(mImgMinus(self), 474.0, 110.0));
  set_mOperand2(self, f.construct<DragAndDropOperand>(2, 587.0, 50.0));
  set_mEquals(self, f.construct<DragAndDropBitmapSprite>(mImgEqual(self), 821.0, 119.0));
  set_mResult(self, f.construct<DragAndDropOperand>(0, 936.0, 50.0));
  const pc::Value equation[6] = {pc::Value(mOperand1(self)), pc::Value(mPlus(self)),  pc::Value(mMinus(self)),
                                 pc::Value(mOperand2(self)), pc::Value(mEquals(self)), pc::Value(mResult(self))};
  for (pc::Value p : equation) f.set(p, "visible"_n, false);
  // 8: the engine's pieces and drop zones.
  f.deref(self.mGameEngine())
      .setOperands(mOperand1(self), mPlus(self), mMinus(self), mOperand2(self), mEquals(self), mResult(self), bar,
                   DragAndDropTaskView(self));
  // 9: the back button.
  pc::Value up = pc::Value(mImgBtnBack(self)), down = pc::Value(mImgBtnBackH(self));
  // The same picture serves the first two button states, and the one in the pressed colour serves
  // the last two.
  set_mBtnBack(self, f.construct<SimpleButton>(up, up, down, down));
  // The listeners, made once.
  NN<builtin::Array> listeners = f.construct<builtin::Array>();
  for (int32_t slot = 0; slot < kDvSlots; ++slot) {
    // Each slot needs an activation of its own. With a shared one, every closure would see the
    // handler number written last.
    auto act = f.newActivation<DragAndDropTaskView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    f.call(listeners, "push"_n, f.newClosure(kFn_DragAndDropTaskView_ctor_handled, act));
  }
  set_mListeners(self, listeners);
  // This positions the back button and the progress bar, so both must exist by now.
  self.updateOffset();
  // 10: the children in display order; the tile of 10 on top.
  self.addChild(f.deref(mBtnBack(self)));
  for (pc::Value p : {equation[0], equation[1], equation[2], equation[3], equation[4], equation[5]})
    f.call(self, "addChild"_n, p);
  self.addChild(bar);
  for (int32_t i = 0; i < 10; ++i) f.call(self, "addChild"_n, dvTileAt(f, self, i));
  // One back button, six equation pieces, the progress bar and ten tiles make 18 children, so the
  // last tile gets index 17. startDigitDrag later lifts the touched tile to this index. A child
  // added or removed afterwards would make the stored number stale.
  set_mLastDigitIndex(self, pc::toInt32(f.toNumber(f.call(self, "getChildIndex"_n, dvTileAt(f, self, 9)))));
}

void DragAndDropTaskView_ctor_handled(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  auto act = f.closureScope<DragAndDropTaskView_ctor_Act>();
  const int32_t slot = act.handler();
  // The range is tested before the slot is used as an index into the handler table.
  if (slot >= 0 && slot < kDvSlots) dvRunHandler(f.deref(act.owner()), kDvHandlers[slot], pc::Value(event));
}

void DragAndDropTaskView_activate(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                  uint32_t gameLevel) {
  NN<game::Main> app = f.deref(mApp(self));
  const int32_t mode = f.classOf<AppSettings>().GAME_MODE();
  // The test comes before anything is changed, so a refused level leaves the current view, the
  // engine and the listeners as they were.
  if (mode < 215 || mode > 220) {
    imports::trace(f, "DragAndDropTaskView: game mode"_s, mode,
                   "is not a drag-and-drop mode (215 to 220); back to the level selection screen"_s);
    f.deref(app.mMainView()).activate();
    return;
  }
  app.set_mCurrentView(app.VIEW_DRAG_N_DROP());
  // The engine is started first and shows its task last, when the view is visible and its
  // listeners are attached.
  f.deref(self.mGameEngine()).start(gameLevel);
  f.deref(app.mSoundManager()).resetSoundManager();
  self.set_visible(true);
  self.enableInteractivity();
  f.deref(self.mGameEngine()).showTask();
}

void DragAndDropTaskView_deactivate(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {
  // Listeners go first, so no release event can hand the tile to the engine while the screen is
  // being left.
  self.disableInteractivity();
  // A drag in progress ends unjudged: the tile goes home.
  if (DigitSprite tile = dvDragged(f, self); tile.p) {
    NN<DigitSprite> t = f.deref(tile);
    f.call(t, "stopDrag"_n);
    // Without this the tile would still count as dragged on the next visit, and startDigitDrag
    // would refuse every tile.
    t.set_mDragMode(false);
    t.returnToOriginalLocation();
  }
  f.deref(f.deref(mApp(self)).mSoundManager()).stopSound();
  self.set_visible(false);
}

void DragAndDropTaskView_enableInteractivity(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {
  dvInteractivity(f, self, true);
}

void DragAndDropTaskView_disableInteractivity(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {
  dvInteractivity(f, self, false);
}

void DragAndDropTaskView_goBackToMainMenu(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {
  // This view is shut down before the other opens, so its listeners and sounds are gone by the
  // time the selection screen appears.
  self.deactivate();
  f.deref(f.deref(mApp(self)).mMainView()).activate();
}

void DragAndDropTaskView_updateOffset(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  // The offsets are divided by the scale to turn them into the view's own units, so the scale must
  // not be 0. With an offset of 60 and a scale of 2, L is 30 and the button moves to x = 5 - 30 =
  // -25. The progress bar follows only vertically.
  const double L = app.mXOffset() / app.mScale(), T = app.mYOffset() / app.mScale();
  NN<SimpleButton> back = f.deref(mBtnBack(self));
  back.set_x(5 - L);
  back.set_y(5 - T);
  f.deref(mProgressBar(self)).set_y(15 - T);
}

void DragAndDropTaskView_onBackButtonClick(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                           api::glint_events::MouseEvent event) {
  self.goBackToMainMenu();
}

void DragAndDropTaskView_onKeyPress(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                    api::glint_events::KeyboardEvent event) {
  pc::Value key = f.deref(pc::Value(event));
  // All other keys pass through untouched. For this one the default action is suppressed and later
  // listeners on the same object are not called, so the press is used up here.
  if (f.toUint32(f.get(key, "keyCode"_n)) != kDvBackKey) return;
  f.call(key, "preventDefault"_n);
  f.call(key, "stopImmediatePropagation"_n);
  // The key takes the same path as a click on the button. The handler expects a mouse event, so
  // one is made for it; its type plays no part, as the handler does not read the event.
  dvRunHandler(self, DvAt::L_onBackButtonClick, f.construct(f.getDefinition("glint.events::MouseEvent"_n), "mouseMove"_s));
}

void DragAndDropTaskView_startDigitDrag(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                        api::glint_events::MouseEvent event) {
  DigitSprite touched = dvTileOf(f, event);
  // A second finger on another tile stops here, as does a second press on the tile already being
  // dragged.
  if (!touched.p || dvDragged(f, self).p) return;
  NN<DigitSprite> tile = f.deref(touched);
  f.call(tile, "startDrag"_n);
  tile.set_mDragMode(true);
  // The tile moves above all others while it is dragged. The number of children stays the same, so
  // the stored index remains right for the next drag.
  self.setChildIndex(tile, mLastDigitIndex(self));
  // A tile caught on its way home must stop gliding, or that movement would compete with the
  // finger.
  tile.stopReturning();
}

void DragAndDropTaskView_stopDigitDrag(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                       api::glint_events::MouseEvent event) {
  DigitSprite touched = dvTileOf(f, event);
  if (!touched.p) return;
  NN<DigitSprite> tile = f.deref(touched);
  // mouseUp and mouseOut both lead here, also for tiles nobody drags. Only the first event after a
  // drag finds the flag set, so one drop is judged once.
  if (!tile.mDragMode()) return;
  f.call(tile, "stopDrag"_n);
  // The flag is cleared before the engine is asked, so no tile counts as dragged while the answer
  // is being checked.
  tile.set_mDragMode(false);
  f.deref(self.mGameEngine()).checkAnswer(touched);
}

void DragAndDropTaskView_playDigitSound(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                        api::glint_events::MouseEvent event) {
  DigitSprite touched = dvTileOf(f, event);
  // A tile touched while another one is dvDragged stays silent.
  if (!touched.p || dvDragged(f, self).p != touched.p) return;
  // The tile's own number doubles as the index of its sound.
  dvSpeak(f, self, f.deref(touched).mAnswerValue());
}

void DragAndDropTaskView_playOperandSound(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                          api::glint_events::MouseEvent event) {
  DragAndDropOperand slot = f.coerce<DragAndDropOperand>(f.get(pc::Value(f.deref(event)), "currentTarget"_n));
  if (!slot.p) return;
  const int32_t value = f.deref(slot).mCurrentValue();
  // A slot with value 0 stays silent; any other value is passed on as the sound index.
  if (value != 0) dvSpeak(f, self, value);
}

void DragAndDropTaskView_playPlusSound(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                       api::glint_events::MouseEvent event) {
  dvSpeak(f, self, f.classOf<game::SoundManager>().SOUND_PLUS());
}

void DragAndDropTaskView_playMinusSound(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                        api::glint_events::MouseEvent event) {
  dvSpeak(f, self, f.classOf<game::SoundManager>().SOUND_MINUS());
}

void DragAndDropTaskView_playEqualsSound(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self,
                                         api::glint_events::MouseEvent event) {
  dvSpeak(f, self, f.classOf<game::SoundManager>().SOUND_EQUALS());
}

}  // namespace game::impl
