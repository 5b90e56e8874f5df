// SelectionView, the game mode and app selection screen: the block of game
// buttons the app configuration lays out through the layout operations,
// their star totals, the overlay and the game mode dialog, and the hand-over
// to the level selection screen; in a multi-app set the strip of bundle
// buttons at a screen edge, its scrolling (arrow buttons and touch) and the
// switch between the apps of the set.
#include "bodies/SelectionView.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/utils/Timer.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/IAppConfig.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/BitmapButton.h"
#include "game/views/ButtonLockManager.h"
#include "game/views/GameTypeSelectionDialog.h"
#include "game/views/MainView.h"
#include "menus/menu_stars.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using game::AppSettings;
using game::views::SelectionView;

namespace {

// Raising this limit takes more than the number: TQ_SV_EACH, the accessor switches built from it
// and the first block of kSvHandlers each spell out 1 to 20, and the slots of the bundle buttons
// start right after these twenty.
constexpr int kSvButtons = 20;  // mMaxNumberOfButtons: the fields mBtn1 ... mBtn20
constexpr int kSvColumns = 7;   // game mode columns of a storage row
constexpr int kSvApps = 21;     // the apps of a set: mApp1BundleButton ... mApp21BundleButton

// Listener slots in mListeners: the game buttons, the bundle buttons, the
// arrows' and the strip's mouse handlers, then the three timers'.
constexpr int kSvAppSlot = kSvButtons;  // + app number - 1
// The order has to match kSvHandlers entry for entry, because a slot number indexes both that
// table and mListeners. Counting through, the twenty game buttons take slots 0 to 19, the bundle
// buttons 20 to 40, the mouse handlers 41 to 47 and the timers 48 to 50, which makes 51 slots.
// kSvMouseSlots takes up no slot: it equals the first timer slot and is the border the constructor
// uses to choose the closure body. An entry left out of the table would not fail to compile, since
// C++ fills the rest of the array with zeros.
enum : int {
  kSvStartScrollDown = kSvAppSlot + kSvApps,
  kSvStopScrollDown,
  kSvStartScrollUp,
  kSvStopScrollUp,
  kSvTouchDown,
  kSvTouchMove,
  kSvTouchUp,
  kSvMouseSlots,
  kSvScrollUpTick = kSvMouseSlots,
  kSvScrollDownTick,
  kSvEaseOutTick,
  kSvSlots,
};

// The private handler of each slot.
constexpr uint32_t kSvHandlers[kSvSlots] = {
#define TQ_SV_AT(n) game::views::link::views_SelectionView_at::L_onBtn##n##Click
    TQ_SV_AT(1),  TQ_SV_AT(2),  TQ_SV_AT(3),  TQ_SV_AT(4),  TQ_SV_AT(5),  TQ_SV_AT(6),  TQ_SV_AT(7),
    TQ_SV_AT(8),  TQ_SV_AT(9),  TQ_SV_AT(10), TQ_SV_AT(11), TQ_SV_AT(12), TQ_SV_AT(13), TQ_SV_AT(14),
    TQ_SV_AT(15), TQ_SV_AT(16), TQ_SV_AT(17), TQ_SV_AT(18), TQ_SV_AT(19), TQ_SV_AT(20),
#undef TQ_SV_AT
#define TQ_SV_AT(n) game::views::link::views_SelectionView_at::L_onApp##n##ButtonClick
    TQ_SV_AT(1),  TQ_SV_AT(2),  TQ_SV_AT(3),  TQ_SV_AT(4),  TQ_SV_AT(5),  TQ_SV_AT(6),  TQ_SV_AT(7),
    TQ_SV_AT(8),  TQ_SV_AT(9),  TQ_SV_AT(10), TQ_SV_AT(11), TQ_SV_AT(12), TQ_SV_AT(13), TQ_SV_AT(14),
    TQ_SV_AT(15), TQ_SV_AT(16), TQ_SV_AT(17), TQ_SV_AT(18), TQ_SV_AT(19), TQ_SV_AT(20), TQ_SV_AT(21),
#undef TQ_SV_AT
    game::views::link::views_SelectionView_at::L_startScrollDown,
    game::views::link::views_SelectionView_at::L_stopScrollDown,
    game::views::link::views_SelectionView_at::L_startScrollUp,
    game::views::link::views_SelectionView_at::L_stopScrollUp,
    game::views::link::views_SelectionView_at::L_activateTouchScrolling,
    game::views::link::views_SelectionView_at::L_touchScrolling,
    game::views::link::views_SelectionView_at::L_deactivateTouchScrolling,
    game::views::link::views_SelectionView_at::L_scrollUp,
    game::views::link::views_SelectionView_at::L_scrollDown,
    game::views::link::views_SelectionView_at::L_scrollingEaseOut,
};

// Applies X to each game button number. The getter, the setter, the configuration call and the
// click handlers are all generated from this one list, so the four cannot cover different numbers.
#define TQ_SV_EACH(X) \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20)

// Button numbers count from 1. A number outside 1 to 20 gives an empty handle, so a caller that
// dereferences the result has to stay within svLastButton, as svInteractivity does.
SimpleButton svButton(NN<SelectionView> self, int n) {
  switch (n) {
#define TQ_SV_GET(k) \
  case k: return mBtn##k(self);
    TQ_SV_EACH(TQ_SV_GET)
#undef TQ_SV_GET
    default: return SimpleButton();
  }
}

// A number without a field is dropped silently; svAdd therefore checks the limit before it draws
// anything.
void svSetButton(NN<SelectionView> self, int n, SimpleButton b) {
  switch (n) {
#define TQ_SV_SET(k) \
  case k: set_mBtn##k(self, b); break;
    TQ_SV_EACH(TQ_SV_SET)
#undef TQ_SV_SET
    default: break;
  }
}

// The configuration is looked up at the moment of the call and not kept, so after switchToApp the
// same button number reaches the handler of the new app.
void svCallConfig(pc::Frame& f, int n) {
  NN<game::IAppConfig> config = f.deref(f.classOf<AppSettings>().mCurrentAppConfig());
  switch (n) {
#define TQ_SV_CONFIG(k) \
  case k: config.onBundleBtn##k##Click(); break;
    TQ_SV_EACH(TQ_SV_CONFIG)
#undef TQ_SV_CONFIG
    default: break;
  }
}

// Text fields are handled here as untyped values, so their x, width and height are read by name
// and converted to a number.
double svNumber(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// Each call constructs a new picture. The arrow pictures rely on this: mImgScrollUpTop and
// mImgScrollUpTopH come from the same class but are given different colours in svScrollSetUp.
Bitmap svPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

// Rows are indexed by button number, so row 0 exists but belongs to no button.
pc::Value svRow(pc::Frame& f, NN<SelectionView> self, int n) {
  return f.getIndex(pc::Value(self.mButtonStorageSuffixes()), uint32_t(n));
}

// Columns 0 to 3 hold the trainer, Vora Ziza, Vivavor and trick shot suffixes in the order
// svRecord writes them, and 4 to 6 the derived ones. svClick picks its column by these positions.
int32_t svSuffix(pc::Frame& f, NN<SelectionView> self, int n, int column) {
  return f.toInt32(f.getIndex(svRow(f, self, n), uint32_t(column)));
}

// A row the layout never filled (a button of the non-dialog operations)
// holds only zeros: it names the progress record of no button.
bool svRowFilled(pc::Frame& f, NN<SelectionView> self, int n) {
  // One non-zero entry is enough. A row written by svRecord passes even when its four given
  // suffixes are 0, because the derived columns then hold 100, 100 and 200.
  for (int k = 0; k < kSvColumns; ++k)
    if (svSuffix(f, self, n, k) != 0) return true;
  return false;
}

void svNoRecord(pc::Frame& f, int n) {
  imports::trace(f, "SelectionView: game button"_s, n,
                 "has no progress record of its own; its click opens nothing"_s);
}

// Buttons that exist and have a field: 1 ... mNumberOfButtons, at most 20.
int svLastButton(NN<SelectionView> self) { return std::min(mNumberOfButtons(self), kSvButtons); }

// The handler is reached through the class's method table: `at` is one of the indices in
// kSvHandlers, and the argument array carries the view first and the event second.
void svHandle(NN<SelectionView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_SelectionView[at]), 1, a);
}

// The listener of a slot.
pc::Value svListener(pc::Frame& f, NN<SelectionView> self, int slot) {
  // Returns the closure built once in the constructor. Adding and removing a listener must both
  // pass this same object, because a removal finds its listener by identity; a closure made anew
  // for the removal would leave the first one attached.
  return f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
}

// An empty target is skipped, so callers may pass buttons or containers that were not built. The
// slot decides which handler runs, and the same type and slot have to be given again to take the
// listener off.
void svListen(pc::Frame& f, NN<SelectionView> self, pc::Value target, pc::StrLit type, int slot, bool on) {
  if (target.isNullOrUndefined()) return;
  if (on) f.call(target, "addEventListener"_n, type, svListener(f, self, slot), false, 0, false);
  else f.call(target, "removeEventListener"_n, type, svListener(f, self, slot), false);
}

// Switches the whole screen on or off: the game buttons first, where button n uses slot n - 1,
// then the strip and its scrolling in a multi-app set. The loop runs to the current button count,
// so the view must be switched off before that count is reset, or the listeners of the old buttons
// would stay attached.
void svInteractivity(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, bool on) {
  for (int n = 1; n <= svLastButton(self); ++n) {
    NN<SimpleButton> b = f.deref(svButton(self, n));
    b.set_enabled(on);
    pc::Value listener = svListener(f, self, n - 1);
    if (on) f.call(pc::Value(b), "addEventListener"_n, "click"_s, listener, false, 0, false);
    else f.call(pc::Value(b), "removeEventListener"_n, "click"_s, listener, false);
  }
  // Without a multi-app set the constructor creates no strip container and no bundle buttons, so
  // there is nothing further to switch.
  if (f.classOf<AppSettings>().MULTI_APP_BUNDLE()) {
    if (on) {
      SelectionView_enableAppBundleButtons(f, self);
      self.enableScrolling();
    } else {
      SelectionView_disableAppBundleButtons(f, self);
      self.disableScrolling();
    }
  }
}

// A text field of a face: the shared format at `size` as its default, drawn
// with the embedded font, not selectable.
void svText(pc::Frame& f, pc::Value field, pc::Value format, double size, pc::StrLit autoSize) {
  // The size goes into the shared format before the format is handed to the field. Callers write
  // the text only after this call, so that the text is set with the default format already in
  // place.
  f.set(field, "autoSize"_n, autoSize);
  f.set(format, "size"_n, size);
  f.set(field, "defaultTextFormat"_n, format);
  f.set(field, "antiAliasType"_n, "advanced"_s);
  f.set(field, "embedFonts"_n, true);
  f.set(field, "selectable"_n, false);
}

// Writes a star count keeping its right edge. The field is sized from its
// left edge and moved, because this player keeps an auto-sized field's x
// and moves only the box inside it, which would leave the count's right
// edge where the first text put it only by chance.
void svCountText(pc::Frame& f, pc::Value field, pc::Value text) {
  // The right edge has to be read before the text changes. With x 100 and width 30 it is 130; if
  // the new text is 50 wide, the field moves to x 80 and still ends at 130.
  const double right = svNumber(f, field, "x"_n) + svNumber(f, field, "width"_n);
  f.set(field, "text"_n, text);
  f.set(field, "x"_n, right - svNumber(f, field, "width"_n));
}

// One button of the block, placed at (x, y); false when the block is full.
// The twenty-first and later are refused with one trace line: there is no
// field and no star count for them.
bool svAdd(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title, double width, double height,
           double x, double y, double fontSize, double starSize, bool sling, double titleXAdjustment) {
  // Two limits are checked because they come from different places: mMaxNumberOfButtons sizes the
  // star fields and suffix rows, while kSvButtons is the number of button fields the accessors
  // know.
  if (mNumberOfButtons(self) >= mMaxNumberOfButtons(self) || mNumberOfButtons(self) >= kSvButtons) {
    imports::trace(f, "SelectionView: the block holds at most"_s, kSvButtons, "game buttons; the button"_s,
                   pc::Value::of(title), "is not added"_s);
    return false;
  }
  // The new number is stored before drawing and stays the current one after the return, which is
  // how svRecord finds the row of the button just added. It also selects the star fields, the
  // button field and the click slot.
  const int n = mNumberOfButtons(self) + 1;
  set_mNumberOfButtons(self, n);
  // Each face needs its own star count field, because both faces exist at the same time. With a
  // maximum of 20, button 3 uses field 3 on the normal face and field 23 on the pressed one.
  Sprite up =
      SelectionView_drawButton(f, self, title, fontSize, starSize, width, height, false, n, 0, sling, titleXAdjustment);
  Sprite down = SelectionView_drawButton(f, self, title, fontSize, starSize, width, height, true, n,
                                         mMaxNumberOfButtons(self), sling, titleXAdjustment);
  // Of the four states a button takes, the normal face serves the first two and the pressed face
  // the last two.
  NN<SimpleButton> b = f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(down));
  svSetButton(self, n, b);
  f.deref(mButtonsContainer(self)).addChild(b);
  b.set_x(x);
  b.set_y(y);
  // The position and the measured size are kept for the next layout operation: buttons placed to
  // the right start from them. The size is that of the finished button, not the width and height
  // passed in.
  set_mLastButtonX(self, x);
  set_mLastButtonY(self, y);
  set_mLastButtonHeight(self, b.height());
  set_mLastButtonWidth(self, b.width());
  // The next line moves down only, so it clears the tallest button of a row. With a spacing of 10,
  // a button of height 60 at y 0 sets it to 70; a neighbour of height 40 at the same y would give
  // 50 and leaves it at 70.
  if (y + mLastButtonHeight(self) + mVSpaceBetweenButtons(self) > mNextLineY(self))
    set_mNextLineY(self, y + mLastButtonHeight(self) + mVSpaceBetweenButtons(self));
  return true;
}

// Height and both font sizes come from the values the setters stored last, so a configuration has
// to call the setters before it adds the buttons they are meant for.
bool svAddHere(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title, double width, double x,
               double y, bool sling, double titleXAdjustment) {
  return svAdd(f, self, title, width, mCurrentButonHeight(self), x, y, mCurrentButtonTitleFontSize(self),
               mCurrentButtonStarCountFontSize(self), sling, titleXAdjustment);
}

// The x just right of the button added last, with the horizontal spacing in between: a button at x
// 0 with width 200 and a spacing of 10 gives 210.
double svRightX(NN<SelectionView> self) {
  return mLastButtonX(self) + mLastButtonWidth(self) + mHSpaceBetweenButtons(self);
}

// The seven suffixes of a dialog button's row: the last three derived from
// the Vivavor and Varer Arad ones.
void svRecord(pc::Frame& f, NN<SelectionView> self, int32_t trainer, int32_t voraZiza, int32_t vivavor,
              int32_t trickShot) {
  // The row belongs to the button counted last, so this may run only after svAdd has returned
  // true. After a refusal it would overwrite the row of the last button that did fit. Example: a
  // Vivavor suffix of 3 and a trick shot suffix of 4 fill the last three columns with 103, 104 and
  // 204.
  pc::Value row = svRow(f, self, mNumberOfButtons(self));
  const int32_t entries[kSvColumns] = {trainer, voraZiza, vivavor, trickShot, vivavor + 100, trickShot + 100,
                                       trickShot + 200};
  for (int k = 0; k < kSvColumns; ++k) f.setIndex(row, uint32_t(k), pc::Value::of(entries[k]));
}

// The scrolling strip's arrows, timers and limits (defined with the
// scrolling below).
void svScrollSetUp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self);

}  // namespace

// The order of the steps matters. The star fields, suffix rows, listeners and containers must
// exist before the configuration is asked for its buttons, because that call comes straight back
// into the layout operations that use them. Positions follow once the children are in, since they
// depend on measured sizes. The finished view stays hidden and its buttons have no click listeners
// until activate runs.
void SelectionView_ctor(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, game::Main app) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  set_mImgScrollUp(self, svPicture(f, a.ImgBtnScrollUp()));
  set_mImgScrollUpH(self, svPicture(f, a.ImgBtnScrollUp()));
  set_mImgScrollUpTop(self, svPicture(f, a.ImgBtnScrollUpTop()));
  set_mImgScrollUpTopH(self, svPicture(f, a.ImgBtnScrollUpTop()));
  set_mImgScrollDown(self, svPicture(f, a.ImgBtnScrollDown()));
  set_mImgScrollDownH(self, svPicture(f, a.ImgBtnScrollDown()));
  set_mImgScrollDownTop(self, svPicture(f, a.ImgBtnScrollDownTop()));
  set_mImgScrollDownTopH(self, svPicture(f, a.ImgBtnScrollDownTop()));
  pc::Value stats = f.newArray();
  self.set_mButtonStorageSuffixes(f.construct<builtin::Array>());
  set_mStarStats(self, f.coerce<builtin::Array>(stats));
  set_mApp(self, app);

  pc::Value textField = f.getDefinition("glint.text::TextField"_n);
  // One field more than two per button, so that numbers counted from 1 can index directly: with a
  // maximum of 20 there are 41 fields, 1 to 20 for the normal faces, 21 to 40 for the pressed
  // ones, and field 0 stays unused.
  for (int i = 0; i <= 2 * mMaxNumberOfButtons(self); ++i) f.call(stats, "push"_n, f.construct(textField));
  pc::Value rows = pc::Value(self.mButtonStorageSuffixes());
  // Each row is an array of its own; one array pushed repeatedly would make svRecord write the
  // same suffixes for every button. As with the star fields, row 0 is a filler.
  for (int i = 0; i <= mMaxNumberOfButtons(self); ++i)
    f.call(rows, "push"_n, f.newArray(0, 0, 0, 0, 0, 0, 0));

  pc::Value listeners = f.newArray();
  // Each slot gets its own activation, so its closure keeps its own handler number. A single
  // activation shared by the loop would leave all closures pointing at the last slot.
  for (int slot = 0; slot < kSvSlots; ++slot) {
    auto act = f.newActivation<SelectionView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    // Slots below kSvMouseSlots receive mouse events and the others timer events. The two closure
    // bodies differ just in the event type they accept, which is why the border in the slot list
    // matters.
    f.call(listeners, "push"_n,
           f.newClosure(slot < kSvMouseSlots ? kFn_SelectionView_ctor_clicked : kFn_SelectionView_ctor_ticked, act));
  }
  set_mListeners(self, f.coerce<builtin::Array>(listeners));

  self.set_visible(false);
  set_mButtonsContainer(self, f.construct<Sprite>());
  if (s.MULTI_APP_BUNDLE()) set_mMultiAppButtonsContainer(self, f.construct<Sprite>());

  // Runs the layout of the current app: the configuration calls the setters and add operations of
  // this view, which fill mButtonsContainer.
  f.deref(s.mCurrentAppConfig()).addBundleButtons(self);

  // The strip is filled before it is placed, because its position and scroll limits are computed
  // from its width and height. With scrolling on, only its x is set here; the y follows in
  // activate, when the stored app's button is brought to the middle.
  if (s.MULTI_APP_BUNDLE()) {
    SelectionView_addMultiAppBundleButtons(f, self);
    self.addChild(mMultiAppButtonsContainer(self));
    if (s.ENABLE_MULTI_APP_BUNDLE_SCROLLING()) svScrollSetUp(f, self);
    else SelectionView_calculateMultiAppButtonsContainerPosistion(f, self);
  }
  NN<game::Main> main = f.deref(app);
  NN<Sprite> block = f.deref(mButtonsContainer(self));
  self.addChild(block);
  if (s.MULTI_APP_BUNDLE()) {
    SelectionView_calculateButtonsContainerPosition(f, self);
  } else {
    // Centres the block by its measured size: in a frame 960 wide, a block of 600 starts at x 180.
    block.set_x((main.GAME_WIDTH() - block.width()) / 2);
    block.set_y((main.GAME_HEIGHT() - block.height()) / 2);
  }

  // The overlay reaches as far as the background pictures: 300 units beyond
  // the frame on either side, 100 above and below.
  pc::Value data = f.construct(f.getDefinition("glint.display::BitmapData"_n),
                               pc::toInt32(s.DESIGN_BG_IMAGE_WIDTH()), pc::toInt32(s.DESIGN_BG_IMAGE_HEIGHT()), true,
                               0x80000000u);
  NN<Bitmap> overlay = f.deref(f.coerce<Bitmap>(
      f.construct(f.getDefinition("glint.display::Bitmap"_n), data, "auto"_s, false)));
  set_mDialogOverlay(self, overlay);
  overlay.set_x(-300);
  overlay.set_y(-100);
  overlay.set_visible(false);
  // The overlay is added after the strip, the arrows and the block, and the dialog after the
  // overlay, so when both are shown the overlay covers the screen's buttons and the dialog lies on
  // top of it.
  self.addChild(overlay);

  NN<game::views::GameTypeSelectionDialog> dialog =
      f.construct<game::views::GameTypeSelectionDialog>(app, SelectionView(self));
  set_mGameTypeSelectionDialog(self, dialog);
  // The dialog can be centred only after its construction, when it has a width and height to
  // measure.
  dialog.set_x((main.GAME_WIDTH() - dialog.width()) / 2);
  dialog.set_y((main.GAME_HEIGHT() - dialog.height()) / 2);
  dialog.set_visible(false);
  self.addChild(dialog);
}

// Despite its name this is the body for all mouse slots, including the presses, moves and releases
// of the touch scrolling. The activation tells it which view and which handler it stands for.
void SelectionView_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<SelectionView_ctor_Act>();
  svHandle(f.deref(act.owner()), kSvHandlers[act.handler()], pc::Value(event));
}

// The same hand-over for the timer slots, that is the two scroll timers and the one that ends a
// drag.
void SelectionView_ctor_ticked(pc::Frame& f, pc::Value, api::glint_events::TimerEvent event) {
  auto act = f.closureScope<SelectionView_ctor_Act>();
  svHandle(f.deref(act.owner()), kSvHandlers[act.handler()], pc::Value(event));
}

// Like the setters after it, this affects buttons added later and leaves existing ones as they
// are. switchToApp does not reset these values, so a configuration that leaves one unset lays out
// its buttons with what the previous app set.
void SelectionView_setButtonHeight(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mCurrentButonHeight(self, value);
}
void SelectionView_setMainButtonWidth(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mCurrentMainButtonWidth(self, value);
}
void SelectionView_setSideButtonWidth(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mCurrentSideButtonWidth(self, value);
}
void SelectionView_setButtonVSpace(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mVSpaceBetweenButtons(self, value);
}
void SelectionView_setButtonHSpace(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mHSpaceBetweenButtons(self, value);
}
void SelectionView_setTitleFontSize(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mCurrentButtonTitleFontSize(self, value);
}
void SelectionView_setStarCountFontSize(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, double value) {
  set_mCurrentButtonStarCountFontSize(self, value);
}

// Adds a wide titled button and, beside it, a narrow one with the sling picture and no title. The
// pair uses two button numbers, which shifts the numbers of the buttons that follow. If the first
// is refused the second is not tried, since its place is derived from the first. Neither gets
// suffixes written here.
void SelectionView_addDoubleButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                           double titleXAdjustment) {
  if (!svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), false, titleXAdjustment))
    return;
  svAddHere(f, self, f.str(""_s), mCurrentSideButtonWidth(self), svRightX(self), mLastButtonY(self), true, 0);
}

void SelectionView_addDialogButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                           int32_t trainerSuffix, int32_t voraZizaSuffix, int32_t vivavorSuffix,
                                           int32_t trickShotSuffix, double titleXAdjustment) {
  // The suffixes are recorded only if the button was added; see svRecord for what a refused button
  // would otherwise overwrite.
  if (svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), false, titleXAdjustment))
    svRecord(f, self, trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix);
}

void SelectionView_addDialogButtonRight(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                        int32_t trainerSuffix, int32_t voraZizaSuffix, int32_t vivavorSuffix,
                                        int32_t trickShotSuffix, double titleXAdjustment) {
  // Placed on the line of the previous button, so a button has to come before this one on that
  // line.
  if (svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), svRightX(self), mLastButtonY(self), false,
                titleXAdjustment))
    svRecord(f, self, trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix);
}

void SelectionView_addButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                     bool withSlingImage, double titleXAdjustment) {
  // Starts a new line at x 0. Unlike the dialog variant it writes no suffix row.
  svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), withSlingImage, titleXAdjustment);
}

void SelectionView_addButtonRight(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                  bool withSlingImage, bool isMain, double extraHSpace, double titleXAdjustment) {
  // The extra space comes on top of the regular one: after a button at x 0 with width 200, a
  // spacing of 10 and an extra of 5 put the next one at x 215. isMain merely selects which of the
  // two stored widths is used.
  svAddHere(f, self, btnTitle, isMain ? mCurrentMainButtonWidth(self) : mCurrentSideButtonWidth(self),
            svRightX(self) + extraHSpace, mLastButtonY(self), withSlingImage, titleXAdjustment);
}

void SelectionView_addButton(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                             double btnWidth, double btnHeight, double btnX, double btnY, double fontSize,
                             double starStatsSize, bool withSlingImage, double titleXAdjustment) {
  // Position, size and fonts are all given by the caller instead of the stored settings. The
  // button still becomes the last button and can push the next line down, so later relative
  // operations continue from it.
  svAdd(f, self, btnTitle, btnWidth, btnHeight, btnX, btnY, fontSize, starStatsSize, withSlingImage,
        titleXAdjustment);
}

// One face: the rounded plate, the title centred, the star in the bottom
// right corner with the count to its left (growing leftwards), the sling
// picture on top when asked for. The shared formats keep what was set last.
Sprite SelectionView_drawButton(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title,
                                double fontSize, double starStatsSize, double btnWidth, double btnHeight,
                                bool downState, int32_t storageSuffix, int32_t textFieldIndexOffset,
                                bool withSlingImage, double titleXAdjustment) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<Sprite> face = f.construct<Sprite>();
  // Both formats are shared objects, so the colour is written again on each draw; a value left by
  // some other user of the formats would otherwise show up in this face.
  pc::Value latin = pc::Value(s.mTextFormat()), russian = pc::Value(s.mTextFormatRu());
  f.set(latin, "color"_n, s.DESIGN_BUTTON_TEXT_COLOR());
  f.set(russian, "color"_n, s.DESIGN_BUTTON_TEXT_COLOR());

  pc::Value g = f.get(pc::Value(face), "graphics"_n);
  f.call(g, "clear"_n);
  f.call(g, "lineStyle"_n, s.DESIGN_BUTTON_BORDER_THICKNESS(),
         downState ? s.DESIGN_BUTTON_DOWN_BORDER_COLOR() : s.DESIGN_BUTTON_BORDER_COLOR(), 1.0, false, "normal"_s,
         pc::Value::of((String*)nullptr), pc::Value::of((String*)nullptr), 3.0);
  f.call(g, "beginFill"_n, downState ? s.DESIGN_BUTTON_DOWN_COLOR() : s.DESIGN_BUTTON_COLOR(), 1.0);
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, btnWidth, btnHeight, s.DESIGN_BUTTON_BORDER_RADIUS(),
         s.DESIGN_BUTTON_BORDER_RADIUS());

  String* language = f.classOf<api::glint_system::Capabilities>().language();
  // Russian is used when the system language is "ru" and the translation is enabled, or in any
  // language when it is forced. The choice affects the format only; the title arrives already
  // chosen by the caller.
  const bool ru = (f.strictEquals(pc::Value::of(language), pc::Value::of(f.str("ru"_s))) &&
                   s.ENABLE_RUSSIAN_TRANSLATION()) ||
                  s.FORCE_RUSSIAN_TRANSLATION();
  pc::Value caption = f.construct(f.getDefinition("glint.text::TextField"_n));
  svText(f, caption, ru ? russian : latin, fontSize, "left"_s);
  f.set(caption, "text"_n, pc::Value::of(title));
  face.addChild(f.coerce<api::glint_text::TextField>(caption));
  // Centred by measured widths and then shifted: a caption 120 wide on a face 200 wide starts at x
  // 40, plus the adjustment. The text has to be set before this, as the width depends on it.
  f.set(caption, "x"_n, (face.width() - svNumber(f, caption, "width"_n)) / 2 + titleXAdjustment);
  f.set(caption, "y"_n, (face.height() - svNumber(f, caption, "height"_n)) / 2);

  NN<Bitmap> star = f.deref(svPicture(f, a.ImgStar()));
  star.set_smoothing(true);
  face.addChild(star);
  // Leaves 8 units to the right and bottom edges: on a face 200 wide, a star 24 wide goes to x
  // 168. The count is placed relative to the star, so the star has to be positioned first.
  star.set_x(face.width() - star.width() - 8);
  star.set_y(face.height() - star.height() - 8);

  // storageSuffix is the button number here, and the offset is 0 for the normal face or the
  // maximum for the pressed one. The field comes from the shared list so that updateStarStats can
  // rewrite it later without touching the face. After an app switch the same field serves the new
  // button with that number.
  pc::Value count = f.getIndex(pc::Value(mStarStats(self)), uint32_t(storageSuffix + textFieldIndexOffset));
  svText(f, count, latin, starStatsSize, "left"_s);
  // A placeholder that gives the field a width to be placed by. The real total is written by
  // updateStarStats, which keeps the right edge set here.
  f.set(count, "text"_n, "---"_s);
  face.addChild(f.coerce<api::glint_text::TextField>(count));
  f.set(count, "x"_n, star.x() - svNumber(f, count, "width"_n) - 8);
  f.set(count, "y"_n, star.y() + (star.height() - svNumber(f, count, "height"_n)) / 2);

  if (withSlingImage) {
    NN<Bitmap> sling = f.deref(svPicture(f, a.ImgSlingFull()));
    sling.set_smoothing(true);
    sling.set_x(6);
    // The picture is only ever shrunk. On a button 60 high it may take 48, so a picture 96 high
    // gets scale 0.5; the same factor is used for the width to keep its proportions.
    if (sling.height() > btnHeight - 12) {
      sling.set_scaleY((btnHeight - 12) / sling.height());
      sling.set_scaleX(sling.scaleY());
    }
    sling.set_y(6);
    face.addChild(sling);
  }
  return face;
}

// The totals and the strip's position are brought up to date before the view becomes visible, so
// old values do not appear first. The strip is centred on the stored app at each activation, which
// drops any earlier scroll position; without scrolling it stays where the layout put it.
void SelectionView_activate(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_SELECTION());
  SelectionView_updateStarStats(f, self);
  self.enableInteractivity();
  if (s.MULTI_APP_BUNDLE() && s.ENABLE_MULTI_APP_BUNDLE_SCROLLING())
    SelectionView_positionMultiAppButtonsContainer(f, self);
  self.set_visible(true);
}

// Read afresh on every activation, for all twenty rows: a reset of the
// progress shows at once.
void SelectionView_updateStarStats(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  pc::Value stats = pc::Value(mStarStats(self));
  const int rows = std::min(mMaxNumberOfButtons(self), kSvButtons);
  for (int n = 1; n <= rows; ++n) {
    // A button shows one total for its whole row, the sum over the seven suffixes. The sum is
    // formed in double and converted back to 32 bits at each step.
    int32_t total = 0;
    for (int k = 0; k < kSvColumns; ++k)
      total = pc::toInt32(double(total) + double(game::views::menuStars(
                                              engine.getTotalNumberOfStarsBundle(svSuffix(f, self, n, k)))));
    pc::Value text = pc::Value::of(f.coerceString(pc::Value::of(total)));
    // Both faces need the same text, or the number would change while the button is pressed. The
    // second index is the first plus the maximum, matching the offset svAdd gave to drawButton.
    svCountText(f, f.getIndex(stats, uint32_t(n)), text);
    svCountText(f, f.getIndex(stats, uint32_t(n + mMaxNumberOfButtons(self))), text);
  }
}

// Hides this screen and opens the level selection for the chosen game. The suffix is stored before
// the engine is initialised for the bundle, and the lock and option buttons are refreshed before
// the level screen is activated, so that screen does not open with the buttons of the game before.
void SelectionView_deactivate(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, int32_t gameStorageSuffix) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  s.set_GAME_STORAGE_SUFFIX(gameStorageSuffix);
  self.disableInteractivity();
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  engine.inializeForBundle();
  // Comes after the initialisation, so the generated progress is not replaced by it.
  if (s.GENERATE_RANDOM_PROGRESS()) engine.generateRandomGameProgress();
  NN<game::views::MainView> levels = f.deref(app.mMainView());
  NN<game::views::ButtonLockManager> options = f.deref(levels.mButtonLockManager());
  options.updateButtons();
  options.updateOptionButtons(false);
  self.set_visible(false);
  f.deref(app.mSoundManager()).playClick();
  levels.activate();
}

void SelectionView_enableInteractivity(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svInteractivity(f, self, true);
}

void SelectionView_disableInteractivity(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svInteractivity(f, self, false);
}

namespace {

// A forced game mode skips the dialog (Vivavor before Varer Arad before
// Vora Ziza). A button whose row names no progress record of its own opens
// nothing, so its stars never mix with another's.
void svClick(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, int n) {
  // Turns a click into either a running game or the dialog. A forced mode maps to a fixed column
  // of the suffix row: 2 for Vivavor, 3 for the trick shot, 1 for Vora Ziza; -1 means that the
  // player chooses.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  int column;
  if (s.FORCE_VIVAVOR_MATH_GAME_ONLY()) column = 2;
  else if (s.FORCE_MATH_TRICK_SHOT_GAME_ONLY()) column = 3;
  else if (s.FORCE_MATH_SHOT_GAME_ONLY()) column = 1;
  else column = -1;
  // Tested before any setting is changed, so a refused click leaves the current mode and storage
  // suffix as they were. Example: with Vivavor forced, a row of 5, 6, 0, 8, 100, 108, 208 is
  // filled but has 0 in column 2 and is refused; without a forced mode the same row opens the
  // dialog.
  if (!svRowFilled(f, self, n) || (column >= 0 && svSuffix(f, self, n, column) == 0)) {
    svNoRecord(f, n);
    return;
  }
  if (column < 0) {
    self.showGameTypeSelectionDialog(n);
    return;
  }
  // The order matters: the mode is chosen first, then the settings go back to their defaults, then
  // the configuration's handler for this button runs. If the reset came after that handler, it
  // would undo a rendering scale set there. deactivate comes last because it starts the game with
  // what has been set up.
  if (column == 2) s.enableVivavorShot();
  else if (column == 3) s.enableTrickShot();
  else s.enableVoraZiza();
  self.resetCurrentSettings();
  svCallConfig(f, n);
  self.deactivate(svSuffix(f, self, n, column));
}

}  // namespace

#define TQ_SV_CLICK(n)                                                                                \
  void SelectionView_onBtn##n##Click(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,           \
                                     api::glint_events::MouseEvent) {                                 \
    svClick(f, self, n);                                                                              \
  }
// Generates onBtn1Click to onBtn20Click, the methods the first twenty entries of kSvHandlers refer
// to. They differ only in the button number passed to svClick.
TQ_SV_EACH(TQ_SV_CLICK)
#undef TQ_SV_CLICK

void SelectionView_resetCurrentSettings(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  // Clears what a previously chosen button left behind, so that the next configuration handler
  // starts from the same state whichever game was played before.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.initTaskTypesAndRanges();
  s.set_REDUCED_RENDERING_SCALE(1.0);
}


// The screen's own buttons are switched off while the dialog is open, so a click cannot start a
// second choice behind it. The button number is handed over before showButtons is called, so the
// dialog already knows which button it was opened for.
void SelectionView_showGameTypeSelectionDialog(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                               int32_t usedButtonNumber) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  self.disableInteractivity();
  f.deref(mDialogOverlay(self)).set_visible(true);
  NN<game::views::GameTypeSelectionDialog> dialog = f.deref(mGameTypeSelectionDialog(self));
  dialog.setButtonNumber(usedButtonNumber);
  dialog.set_visible(true);
  dialog.showButtons();
  dialog.enableInteractivity();
}

// Undoes the opening in reverse: the dialog stops reacting before the buttons beneath it are
// switched on again. It starts no game and leaves the selection screen visible.
void SelectionView_closeGameTypeSelectionDialog(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<game::views::GameTypeSelectionDialog> dialog = f.deref(mGameTypeSelectionDialog(self));
  dialog.disableInteractivity();
  dialog.set_visible(false);
  f.deref(mDialogOverlay(self)).set_visible(false);
  self.enableInteractivity();
}

// --- the multi-app set -----------------------------------------------------------

namespace {

#define TQ_SV_APPS(X)                                                                                           \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20) \
  X(21)

// The strip's screen sides and the bundle buttons' shapes, as the
// configuration's constants number them.
constexpr int32_t kSvRight = 1, kSvLeft = 2, kSvTop = 3, kSvBottom = 4;
constexpr int32_t kSvSquare = 1, kSvCircle = 2;

// What the static configuration holds for app n.
struct SvApp {
  // A default-constructed entry stands for "no such app": present is false and config is empty,
  // which svSwitchable rejects. An enabled app may still lack a configuration, so the two are
  // tested separately.
  String* title = nullptr;
  double fontSize = 0, leading = 0, dx = 0, dy = 0;
  bool present = false;
  game::IAppConfig config;
  String* store = nullptr;
};

// App 1 has no switch in the settings. A number outside the set counts as disabled.
bool svEnabled(NN<AppSettings::Class> s, int n) {
  switch (n) {
    case 1: return true;  // the main app of the set is always there
#define TQ_SV_ON(k) \
  case k: return s.APP##k##_ENABLED();
    TQ_SV_ON(2) TQ_SV_ON(3) TQ_SV_ON(4) TQ_SV_ON(5) TQ_SV_ON(6) TQ_SV_ON(7) TQ_SV_ON(8) TQ_SV_ON(9) TQ_SV_ON(10)
    TQ_SV_ON(11) TQ_SV_ON(12) TQ_SV_ON(13) TQ_SV_ON(14) TQ_SV_ON(15) TQ_SV_ON(16) TQ_SV_ON(17) TQ_SV_ON(18)
    TQ_SV_ON(19) TQ_SV_ON(20) TQ_SV_ON(21)
#undef TQ_SV_ON
    default: return false;
  }
}

// Collects the numbered settings of one app so that the code for the strip and for switching can
// loop over numbers. The values are read anew on each call. config and store are the two that
// switchToApp makes current.
SvApp svApp(NN<AppSettings::Class> s, int n) {
  SvApp a;
  switch (n) {
#define TQ_SV_APP(k)                                  \
  case k:                                             \
    a.title = s.APP##k##_BUTTON_TITLE();              \
    a.fontSize = s.APP##k##_BUTTON_FONT_SIZE();       \
    a.leading = s.APP##k##_BUTTON_FONT_LEADING();     \
    a.dx = s.APP##k##_BUTTON_TITLE_X_ADJUSTMENT();    \
    a.dy = s.APP##k##_BUTTON_TITLE_Y_ADJUSTMENT();    \
    a.config = s.mAppConfig##k();                     \
    a.store = s.CONFIG##k##_SHARED_OBJECT_NAME();     \
    break;
    TQ_SV_APPS(TQ_SV_APP)
#undef TQ_SV_APP
    default: return a;
  }
  a.present = svEnabled(s, n);
  return a;
}

// The handle is empty for a number outside the set and also for an app whose button was not built,
// so callers test it before use.
game::views::BitmapButton svBundleButton(NN<SelectionView> self, int n) {
  switch (n) {
#define TQ_SV_GET(k) \
  case k: return mApp##k##BundleButton(self);
    TQ_SV_APPS(TQ_SV_GET)
#undef TQ_SV_GET
    default: return game::views::BitmapButton();
  }
}

void svSetBundleButton(NN<SelectionView> self, int n, game::views::BitmapButton b) {
  switch (n) {
#define TQ_SV_SET(k) \
  case k: set_mApp##k##BundleButton(self, b); break;
    TQ_SV_APPS(TQ_SV_SET)
#undef TQ_SV_SET
    default: break;
  }
}

// An app the set can switch to: one of 1 ... 21, shown in the strip, with a
// configuration to lay out its game buttons.
bool svSwitchable(NN<AppSettings::Class> s, int32_t n) {
  // The range test comes first because the number may originate outside this view, such as an
  // argument of switchToApp.
  if (n < 1 || n > kSvApps) return false;
  SvApp a = svApp(s, n);
  return a.present && a.config.p;
}

void svRefuse(pc::Frame& f, NN<AppSettings::Class> s, int32_t n) {
  imports::trace(f, "SelectionView: app"_s, n,
                 "is not an app of this set with a configuration; the set stays on app"_s,
                 s.MULTI_APP_CURRENT_APP());
}

// The offset is divided by the scale to get the units in which this view places its children: an
// offset of 120 at scale 2 is 60 units. Adding it to a coordinate of the frame reaches beyond the
// frame to the screen edge.
double svXo(NN<game::Main> app) { return app.mXOffset() / app.mScale(); }
double svYo(NN<game::Main> app) { return app.mYOffset() / app.mScale(); }

// The strip's x at the right or left screen edge (positions 1 and 2).
void svStripX(NN<AppSettings::Class> s, NN<game::Main> app, NN<Sprite> strip) {
  // Example with a frame 960 wide, a strip 100 wide, an offset of 60 units and a padding of 5: the
  // right edge gives 960 + 4 - 100 + 60 - 5 = 919, the left edge -2 - 60 + 5 = -57. For a strip at
  // the top or bottom x is left unchanged.
  const double p = s.MULTI_APP_BUTTON_CONTAINER_PADDING_FROM_THE_SIDE();
  if (s.MULTI_APP_BUTTON_POSITION() == kSvRight)
    strip.set_x(app.GAME_WIDTH() + 4 - strip.width() + svXo(app) - p);
  else if (s.MULTI_APP_BUTTON_POSITION() == kSvLeft)
    strip.set_x(-2 - svXo(app) + p);
}

// The arrows at the strip's x, at the top and bottom edges of the screen.
void svPlaceArrows(pc::Frame& f, NN<SelectionView> self, NN<game::Main> app) {
  // Reads the strip's x, so svStripX must have run first. The arrows depend on the screen offset
  // in y as well, and therefore have to be placed again when the offset changes; updateOffset does
  // that.
  NN<Sprite> strip = f.deref(mMultiAppButtonsContainer(self));
  NN<SimpleButton> up = f.deref(mScrollBundlesUp(self)), down = f.deref(mScrollBundlesDown(self));
  up.set_x(strip.x() - 3);
  up.set_y(-svYo(app));
  down.set_x(strip.x() - 3);
  down.set_y(app.GAME_HEIGHT() - f.deref(mImgScrollDown(self)).height() + svYo(app));
}

void svStartTimer(pc::Frame& f, api::glint_utils::Timer t) { f.call(pc::Value(t), "start"_n); }
void svStopTimer(pc::Frame& f, api::glint_utils::Timer t) { f.call(pc::Value(t), "stop"_n); }
// An empty timer counts as not running, which makes the test usable when scrolling was never set
// up.
bool svRunning(pc::Frame& f, api::glint_utils::Timer t) {
  return t.p && f.toBoolean(f.get(pc::Value(t), "running"_n));
}

// The timer listener is attached once here and stays; svScrolling leaves it alone. Nothing ticks
// until svStartTimer is called.
api::glint_utils::Timer svTimer(pc::Frame& f, NN<SelectionView> self, double delay, int slot) {
  pc::Value t = f.construct(f.getDefinition("glint.utils::Timer"_n), delay, 0);
  f.call(t, "addEventListener"_n, "timer"_s, svListener(f, self, slot), false, 0, false);
  return f.coerce<api::glint_utils::Timer>(t);
}

void svScrollSetUp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  NN<Sprite> strip = f.deref(mMultiAppButtonsContainer(self));
  // The strip's x comes first, since the arrows are aligned with it.
  svStripX(s, app, strip);
  // The pictures are coloured before they are combined into faces. The lower picture of each arrow
  // has the background colour in both states; the one on top carries the difference between normal
  // and pressed.
  s.updateColor(mImgScrollUpTop(self), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mImgScrollUpTopH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  s.updateColor(mImgScrollUp(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgScrollUpH(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgScrollDownTop(self), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mImgScrollDownTopH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  s.updateColor(mImgScrollDown(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgScrollDownH(self), s.DESIGN_MAIN_BG_COLOR());
  Sprite upFace = s.drawOneBitmapOverAnotherSprite(mImgScrollUp(self), mImgScrollUpTop(self), 0, -14);
  Sprite upPressed = s.drawOneBitmapOverAnotherSprite(mImgScrollUpH(self), mImgScrollUpTopH(self), 0, -14);
  Sprite downFace = s.drawOneBitmapOverAnotherSprite(mImgScrollDown(self), mImgScrollDownTop(self), 0, 14);
  Sprite downPressed = s.drawOneBitmapOverAnotherSprite(mImgScrollDownH(self), mImgScrollDownTopH(self), 0, 14);
  NN<SimpleButton> up = f.construct<SimpleButton>(pc::Value(upFace), pc::Value(upFace), pc::Value(upPressed),
                                                  pc::Value(upPressed));
  NN<SimpleButton> down = f.construct<SimpleButton>(pc::Value(downFace), pc::Value(downFace),
                                                    pc::Value(downPressed), pc::Value(downPressed));
  set_mScrollBundlesUp(self, up);
  set_mScrollBundlesDown(self, down);
  svPlaceArrows(f, self, app);
  // The arrows are added after the strip, so they lie above the bundle buttons that scroll beneath
  // them.
  self.addChild(up);
  self.addChild(down);
  self.set_mScrollUpTimer(svTimer(f, self, 14, kSvScrollUpTick));
  self.set_mScrollDownTimer(svTimer(f, self, 14, kSvScrollDownTick));
  set_mScrollEaseOutTimer(self, svTimer(f, self, 17, kSvEaseOutTick));
  // These limits let either end of the strip reach the middle line. With a frame 600 high and a
  // strip of 900, the minimum is -600, where the strip's lower end sits at 300, and the maximum is
  // 300, where its upper end does. The height is read once, so the strip must already hold its
  // buttons.
  set_mScrollMinY(self, app.GAME_HEIGHT() * 0.5 - strip.height());
  set_mScrollMaxY(self, app.GAME_HEIGHT() * 0.5);
}

// The strip kept within its limits.
void svClampStrip(NN<SelectionView> self, NN<Sprite> strip) {
  // Needed for dragging, where the strip can jump past either limit in a single move.
  if (strip.y() < mScrollMinY(self)) strip.set_y(mScrollMinY(self));
  else if (strip.y() > mScrollMaxY(self)) strip.set_y(mScrollMaxY(self));
}

// The bundle buttons that were built, button 1 first.
template <class B>
void svEachBundleButton(pc::Frame& f, NN<SelectionView> self, B body) {
  // Both tests are needed: the button may not have been built, and the setting may say that the
  // app is off. The callback receives the app number because the click slot is derived from it.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  for (int n = 1; n <= kSvApps; ++n) {
    game::views::BitmapButton b = svBundleButton(self, n);
    if (b.p && svEnabled(s, n)) body(n, f.deref(b));
  }
}

void svBundleClick(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, int n) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // A click on the app that is already shown does nothing, so its block is not rebuilt. The next
  // test comes before the strip changes its look, so a refused click leaves the old button marked.
  if (s.MULTI_APP_CURRENT_APP() == n) return;
  if (!svSwitchable(s, n)) {
    svRefuse(f, s, n);
    return;
  }
  // All buttons are put back first and the clicked one marked afterwards; in the other order its
  // mark would be lost again.
  SelectionView_setEnabledAllBundleButtons(f, self);
  f.deref(svBundleButton(self, n)).setActive();
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  self.switchToApp(n);
}

}  // namespace

// A number outside the set, or of an app with no button or no
// configuration, changes nothing: taking it as the current and stored app
// while the configuration and store stayed the old app's would leave the
// strip, the store and the stored choice disagreeing, and the next start on
// an app without a button.
void SelectionView_switchToApp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, int32_t appNumber) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (!svSwitchable(s, appNumber)) {
    svRefuse(f, s, appNumber);
    return;
  }
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  // Must come before the block is emptied and the count reset, because the removal of the click
  // listeners walks the old buttons by that count.
  self.disableInteractivity();
  s.set_MULTI_APP_CURRENT_APP(appNumber);
  // The end index is the largest 32-bit integer and so covers any number of children. The
  // container itself stays, now empty, for the new app's block.
  f.deref(mButtonsContainer(self)).removeChildren(0, 2147483647);
  engine.setSelectedApp(appNumber);
  SvApp a = svApp(s, appNumber);
  // The configuration and the store name are put in place before the engine switches its shared
  // object, so the engine changes over with the new app's name already set.
  s.set_mCurrentAppConfig(a.config);
  s.set_SHARED_OBJECT_NAME(a.store);
  engine.switchSharedObject();
  // Layout starts again at the top with button 1. Without the reset, the new app after one with
  // twelve buttons would begin with number 13, below the old block's last line, and its clicks
  // would call the wrong configuration handlers.
  set_mNextLineY(self, 0.0);
  set_mNumberOfButtons(self, 0);
  f.deref(a.config).addBundleButtons(self);
  // The new block may have another size than the old one, so it is centred anew.
  SelectionView_calculateButtonsContainerPosition(f, self);
  self.enableInteractivity();
  // Runs after the store was switched and the suffix rows were written by the layout, so the
  // totals belong to the new app.
  SelectionView_updateStarStats(f, self);
}

#define TQ_SV_APP_CLICK(n)                                                                            \
  void SelectionView_onApp##n##ButtonClick(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,     \
                                           api::glint_events::MouseEvent) {                           \
    svBundleClick(f, self, n);                                                                        \
  }
// Generates onApp1ButtonClick to onApp21ButtonClick, the targets of the bundle button slots in
// kSvHandlers.
TQ_SV_APPS(TQ_SV_APP_CLICK)
#undef TQ_SV_APP_CLICK

void SelectionView_setEnabledAllBundleButtons(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svEachBundleButton(f, self, [&](int, NN<game::views::BitmapButton> b) { b.setEnabled(); });
}

// App n uses slot 20 + n - 1, so app 1 has slot 20 and app 21 slot 40. Kept apart from the game
// buttons because the touch scrolling turns just these listeners off and on.
void SelectionView_enableAppBundleButtons(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svEachBundleButton(f, self, [&](int n, NN<game::views::BitmapButton> b) {
    svListen(f, self, pc::Value(b), "click"_s, kSvAppSlot + n - 1, true);
  });
}

// Also called in the middle of a drag, so that letting go over a bundle button does not count as a
// click on it.
void SelectionView_disableAppBundleButtons(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svEachBundleButton(f, self, [&](int n, NN<game::views::BitmapButton> b) {
    svListen(f, self, pc::Value(b), "click"_s, kSvAppSlot + n - 1, false);
  });
}

Sprite SelectionView_drawBundleButton(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title,
                                      double fontSize, double fontLeading, double btnWidth, double btnHeight,
                                      bool activeState, double titleXAdjustment, double titleYAdjustment) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<Sprite> face = f.construct<Sprite>();
  pc::Value g = f.get(pc::Value(face), "graphics"_n);
  f.call(g, "clear"_n);
  // The flag decides whether border colours and thickness follow the game buttons or the separate
  // side button settings. The fill of the active state is the game buttons' pressed colour in
  // either case.
  const bool regular = s.DESIGN_MULTIAPP_BUTTON_USE_REGULAR_BUTTON_BORDER_SETTINGS();
  const double thickness = regular ? s.DESIGN_BUTTON_BORDER_THICKNESS() : s.DESIGN_SIDE_BORDER_THICKNESS();
  uint32_t border, fill;
  if (activeState) {
    border = regular ? s.DESIGN_BUTTON_DOWN_BORDER_COLOR() : s.DESIGN_SIDE_BUTTON_ACTIVE_BORDER();
    fill = s.DESIGN_BUTTON_DOWN_COLOR();
  } else {
    border = regular ? s.DESIGN_BUTTON_BORDER_COLOR() : s.DESIGN_SIDE_BUTTON_BORDER();
    fill = s.DESIGN_MULTIAPP_BUTTON_COLOR();
  }
  f.call(g, "lineStyle"_n, thickness, border, 1.0, false, "normal"_s, pc::Value::of((String*)nullptr),
         pc::Value::of((String*)nullptr), 3.0);
  f.call(g, "beginFill"_n, fill, 1.0);
  if (s.MULTI_APP_BUTTON_SHAPE() == kSvSquare) {
    if (s.MULTI_APP_BUTTON_ROUNDED_CORNERS())
      f.call(g, "drawRoundRect"_n, 0.0, 0.0, btnWidth, btnHeight, s.MULTI_APP_BUTTON_CORNER_RADIUS());
    else
      f.call(g, "drawRect"_n, 0.0, 0.0, btnWidth, btnHeight);
  } else if (s.MULTI_APP_BUTTON_SHAPE() == kSvCircle) {
    // The centre lies at (r, r), so the circle's box begins at (0, 0) like that of the rectangle
    // and the strip can place both shapes in the same way.
    const double r = s.MULTI_APP_BUTTON_RADIUS();
    f.call(g, "drawCircle"_n, r, r, r);
  }

  String* language = f.classOf<api::glint_system::Capabilities>().language();
  const bool ru = (f.strictEquals(pc::Value::of(language), pc::Value::of(f.str("ru"_s))) &&
                   s.ENABLE_RUSSIAN_TRANSLATION()) ||
                  s.FORCE_RUSSIAN_TRANSLATION();
  pc::Value format = ru ? pc::Value(s.mTextFormatRu()) : pc::Value(s.mTextFormat());
  f.set(format, "color"_n, s.DESIGN_BUTTON_TEXT_COLOR());
  // Size, alignment and leading are written into the shared format before it becomes the caption's
  // default, and the text is set after that.
  f.set(format, "size"_n, fontSize);
  f.set(format, "align"_n, "center"_s);
  f.set(format, "leading"_n, fontLeading);
  pc::Value caption = f.construct(f.getDefinition("glint.text::TextField"_n));
  f.set(caption, "autoSize"_n, "center"_s);
  f.set(caption, "defaultTextFormat"_n, format);
  f.set(caption, "antiAliasType"_n, "advanced"_s);
  f.set(caption, "embedFonts"_n, true);
  f.set(caption, "selectable"_n, false);
  f.set(caption, "text"_n, pc::Value::of(title));
  face.addChild(f.coerce<api::glint_text::TextField>(caption));
  f.set(caption, "x"_n, (face.width() - svNumber(f, caption, "width"_n)) * 0.5 + titleXAdjustment);
  // Two vertical shifts add up: one common to the bundle buttons and one belonging to the app's
  // own title.
  f.set(caption, "y"_n,
        (face.height() - svNumber(f, caption, "height"_n)) * 0.5 + s.MULTI_APP_BUTTON_TITLE_VERTICAL_OFFSET() +
            titleYAdjustment);
  // Puts the shared format back, because svText sets neither leading nor alignment and the
  // captions of the game buttons would take over the values used here. Size and colour need no
  // such step, as drawButton writes both on each draw.
  f.set(format, "leading"_n, 0);
  f.set(format, "align"_n, "left"_s);
  return face;
}

void SelectionView_addMultiAppBundleButtons(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // The stored choice decides which button is marked when the strip is built. If no built button
  // has that number, none is marked.
  const int32_t selected = f.deref(f.deref(mApp(self)).mGameEngine()).getSelectedApp();
  NN<Sprite> strip = f.deref(mMultiAppButtonsContainer(self));
  double x = 0, y = 0;
  for (int n = 1; n <= kSvApps; ++n) {
    SvApp a = svApp(s, n);
    // A disabled app takes no place, because x and y advance only after a button was added.
    if (!a.present) continue;
    const double w = s.MULTI_APP_BUTTON_WIDTH(), h = s.MULTI_APP_BUTTON_HEIGHT();
    Sprite normal = SelectionView_drawBundleButton(f, self, a.title, a.fontSize, a.leading, w, h, false, a.dx, a.dy);
    Sprite active = SelectionView_drawBundleButton(f, self, a.title, a.fontSize, a.leading, w, h, true, a.dx, a.dy);
    // BitmapButton takes the active face first and the normal one second.
    NN<game::views::BitmapButton> b = f.construct<game::views::BitmapButton>(active, normal);
    svSetBundleButton(self, n, b);
    b.set_x(x);
    b.set_y(y);
    strip.addChild(b);
    // At the sides the strip grows downwards, at the top or bottom to the right. With a button
    // height of 80 and a margin of 10, side buttons stand at y 0, 90 and 180.
    const int32_t position = s.MULTI_APP_BUTTON_POSITION();
    if (position == kSvRight ||
        position == kSvLeft)
      y = y + b.height() + s.MULTI_APP_BUTTON_MARGIN();
    else if (position == kSvTop ||
             position == kSvBottom)
      x = x + b.width() + s.MULTI_APP_BUTTON_MARGIN();
    if (selected == n) b.setActive();
  }
}

void SelectionView_calculateMultiAppButtonsContainerPosistion(pc::FrameOf<SelectionView>& f,
                                                              NN<SelectionView> self) {
  // Used for a strip that does not scroll. Along its edge the strip is centred: with a frame 600
  // high, a strip of 400 starts at y 100. Across the edge, the offset moves it from the frame to
  // the screen border. An unknown position leaves it at its place.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  NN<Sprite> c = f.deref(mMultiAppButtonsContainer(self));
  const double w = app.GAME_WIDTH(), h = app.GAME_HEIGHT(), p = s.MULTI_APP_BUTTON_CONTAINER_PADDING_FROM_THE_SIDE();
  switch (s.MULTI_APP_BUTTON_POSITION()) {
    case kSvRight:
      c.set_y((h - c.height()) * 0.5);
      c.set_x(w + 4 - c.width() + svXo(app) - p);
      break;
    case kSvLeft:
      c.set_y((h - c.height()) * 0.5);
      c.set_x(-2 - svXo(app) + p);
      break;
    case kSvTop:
      c.set_y(-2 - svYo(app) + p);
      c.set_x((w - c.width()) * 0.5);
      break;
    case kSvBottom:
      c.set_y(h + 4 - c.height() + svYo(app) + p);
      c.set_x((w - c.width()) * 0.5);
      break;
    default: break;
  }
}

// The stored app's button on the middle line. A stored number with no
// button (a damaged store; the switch refuses such numbers) centres the
// current app's instead.
void SelectionView_positionMultiAppButtonsContainer(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const int32_t position = s.MULTI_APP_BUTTON_POSITION();
  // A strip at the top or bottom runs horizontally and is not moved by this method.
  if (position != kSvRight &&
      position != kSvLeft)
    return;
  NN<game::Main> app = f.deref(mApp(self));
  const int32_t selected = f.deref(app.mGameEngine()).getSelectedApp();
  game::views::BitmapButton b =
      selected >= 1 && selected <= kSvApps ? svBundleButton(self, selected) : game::views::BitmapButton();
  if (!b.p) b = svBundleButton(self, s.MULTI_APP_CURRENT_APP());
  if (!b.p) return;
  NN<game::views::BitmapButton> button = f.deref(b);
  // The button's y is relative to the strip, so the strip moves by the opposite amount. With a
  // frame 600 high, a button at y 180 with height 80 has its centre at 220, and the strip goes to
  // y 80. No clamping is needed, since a centre within the strip yields a value between the two
  // scroll limits.
  f.deref(mMultiAppButtonsContainer(self)).set_y(app.GAME_HEIGHT() * 0.5 - (button.y() + button.height() * 0.5));
}

void SelectionView_calculateButtonsContainerPosition(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  // Centres the block in the space the strip leaves free. Example with width 960, block 500, strip
  // 100 and padding 5: a strip on the right gives x (960 - 500 - 100 - 5 + 10) / 2 = 182.5, one on
  // the left 5 + 100 + 355 / 2 = 282.5. The strip container is dereferenced, so the method is for
  // multi-app sets only, and the block must be complete before the call.
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  NN<Sprite> b = f.deref(mButtonsContainer(self)), m = f.deref(mMultiAppButtonsContainer(self));
  const double w = app.GAME_WIDTH(), h = app.GAME_HEIGHT(), p = s.MULTI_APP_BUTTON_CONTAINER_PADDING_FROM_THE_SIDE();
  switch (s.MULTI_APP_BUTTON_POSITION()) {
    case kSvRight:
      b.set_x((w - b.width() - m.width() - p + 10) / 2);
      b.set_y((h - b.height()) / 2);
      break;
    case kSvLeft:
      b.set_x(p + m.width() + (w - b.width() - m.width() - p) / 2);
      b.set_y((h - b.height()) / 2);
      break;
    case kSvTop:
      b.set_x((w - b.width()) / 2);
      b.set_y(p + m.height() + (h - b.height() - m.height() - p) / 2);
      break;
    case kSvBottom:
      b.set_x((w - b.width()) / 2);
      b.set_y((h - b.height() - m.height() + 10 - p) / 2);
      break;
    default: break;
  }
}

// Pins the strip (and its arrows) to the physical screen edge.
void SelectionView_updateOffset(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // Without a multi-app set, or while the strip does not exist yet, there is nothing to pin.
  if (!s.MULTI_APP_BUNDLE() || !mMultiAppButtonsContainer(self).p) return;
  NN<game::Main> app = f.deref(mApp(self));
  NN<Sprite> m = f.deref(mMultiAppButtonsContainer(self));
  const double p = s.MULTI_APP_BUTTON_CONTAINER_PADDING_FROM_THE_SIDE();
  // Only the coordinate across the edge is renewed. The strip's y at the sides is left alone, so a
  // change of the offset does not disturb the scroll position.
  switch (s.MULTI_APP_BUTTON_POSITION()) {
    case kSvRight:
    case kSvLeft:
      svStripX(s, app, m);
      if (s.ENABLE_MULTI_APP_BUNDLE_SCROLLING() && mScrollBundlesUp(self).p) svPlaceArrows(f, self, app);
      break;
    case kSvTop: m.set_y(-2 - svYo(app) + p); break;
    case kSvBottom:
      m.set_y(app.GAME_HEIGHT() + 4 - m.height() + svYo(app) - p);
      break;
    default: break;
  }
}

// --- scrolling ------------------------------------------------------------------

void SelectionView_startScrollDown(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                   api::glint_events::MouseEvent) {
  // "Down" is the direction the strip moves, not the arrow: this is attached to the upper arrow,
  // and moving the strip down brings the buttons above into view. The movement itself happens in
  // the timer's ticks.
  svStartTimer(f, self.mScrollDownTimer());
}

void SelectionView_stopScrollDown(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                  api::glint_events::MouseEvent) {
  // Called both on release and when the pointer leaves the arrow. Without the second case, a
  // release outside the arrow would leave the strip moving.
  svStopTimer(f, self.mScrollDownTimer());
}

void SelectionView_startScrollUp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                 api::glint_events::MouseEvent) {
  svStartTimer(f, self.mScrollUpTimer());
}

void SelectionView_stopScrollUp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                api::glint_events::MouseEvent) {
  svStopTimer(f, self.mScrollUpTimer());
}

void SelectionView_scrollDown(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, api::glint_events::TimerEvent) {
  // Moves the strip by 8 units per tick and stops it at the limit: with a maximum of 300, a strip
  // at 296 would reach 304 and is set back to 300. The timer keeps ticking until the arrow is
  // released.
  NN<Sprite> c = f.deref(mMultiAppButtonsContainer(self));
  c.set_y(c.y() + 8);
  if (c.y() > mScrollMaxY(self)) c.set_y(mScrollMaxY(self));
}

void SelectionView_scrollUp(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, api::glint_events::TimerEvent) {
  // The counterpart for the lower arrow: the strip moves up and the buttons further down come into
  // view, until the minimum is reached.
  NN<Sprite> c = f.deref(mMultiAppButtonsContainer(self));
  c.set_y(c.y() - 8);
  if (c.y() < mScrollMinY(self)) c.set_y(mScrollMinY(self));
}

// Starts a possible drag. It records the finger's and the strip's starting positions, from which
// touchScrolling computes each later position. Whether it becomes a drag or stays a tap is decided
// there.
void SelectionView_activateTouchScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                          api::glint_events::MouseEvent event) {
  set_mTouchDown(self, true);
  // If this touch comes before the previous drag's timer has ticked, the bundle buttons still lack
  // their click listeners. Stopping the timer cancels the tick that would restore them, so it is
  // done here; otherwise a quick tap after a drag would have no effect.
  if (svRunning(f, mScrollEaseOutTimer(self))) {
    SelectionView_enableAppBundleButtons(f, self);
    svStopTimer(f, mScrollEaseOutTimer(self));
  }
  set_mTouchScrollActive(self, false);
  const double scale = f.deref(mApp(self)).mScale();
  // The event's coordinate is divided by the scale so that it can be added to the strip's y, which
  // is in the view's units.
  set_mTouchScrollEventStartStageY(self, f.toNumber(f.get(pc::Value(event), "stageY"_n)) / scale);
  set_mTouchScrollStageDiffY(self, 0.0);
  set_mTouchScrollContainerStartY(self, f.deref(mMultiAppButtonsContainer(self)).y());
  // Moves are listened to only between press and release; deactivateTouchScrolling and svScrolling
  // take the listener off again.
  svListen(f, self, pc::Value(mMultiAppButtonsContainer(self)), "mouseMove"_s, kSvTouchMove, true);
}

void SelectionView_touchScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                  api::glint_events::MouseEvent event) {
  if (!mTouchDown(self)) return;
  const double finger = f.toNumber(f.get(pc::Value(event), "stageY"_n)) / f.deref(mApp(self)).mScale();
  NN<Sprite> c = f.deref(mMultiAppButtonsContainer(self));
  // Computed from the starting values rather than from the last move, so that clamping or skipped
  // events cause no drift. With the strip at 100 and the finger going from 200 to 230, the strip
  // goes to 130.
  c.set_y(mTouchScrollContainerStartY(self) + finger - mTouchScrollEventStartStageY(self));
  svClampStrip(self, c);
  if (!mTouchScrollActive(self)) {
    set_mTouchScrollStageDiffY(self, finger - mTouchScrollEventStartStageY(self));
    // Up to 10 units either way still count as a tap, although the strip already follows the
    // finger. Beyond that the touch is a drag, and the bundle buttons lose their click listeners
    // once, for the rest of the gesture.
    if (mTouchScrollStageDiffY(self) < -10 || mTouchScrollStageDiffY(self) > 10) {
      set_mTouchScrollActive(self, true);
      SelectionView_disableAppBundleButtons(f, self);
    }
  }
}

void SelectionView_deactivateTouchScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                            api::glint_events::MouseEvent) {
  set_mTouchDown(self, false);
  // After a drag the click listeners are not restored at once but on the timer's next tick, so
  // that a click arising from the same release finds none. After a plain tap they were never
  // removed and no timer is needed.
  if (mTouchScrollActive(self)) {
    set_mTouchScrollActive(self, false);
    svStartTimer(f, mScrollEaseOutTimer(self));
  }
  svListen(f, self, pc::Value(mMultiAppButtonsContainer(self)), "mouseMove"_s, kSvTouchMove, false);
}

void SelectionView_scrollingEaseOut(pc::FrameOf<SelectionView>& f, NN<SelectionView> self,
                                    api::glint_events::TimerEvent) {
  // The timer serves as a single delay and is stopped on its first tick. Despite the name the
  // strip does not move here; the tick merely ends the pause after a drag.
  svStopTimer(f, mScrollEaseOutTimer(self));
  SelectionView_enableAppBundleButtons(f, self);
}

namespace {

// Attaches or detaches the whole set of scrolling listeners. The same list serves both directions,
// so a listener added here is also removed here. Without scrolling, or before the arrows are
// built, it does nothing.
void svScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, bool on) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  if (!s.ENABLE_MULTI_APP_BUNDLE_SCROLLING() || !mScrollBundlesUp(self).p) return;
  pc::Value up = pc::Value(mScrollBundlesUp(self)), down = pc::Value(mScrollBundlesDown(self));
  pc::Value strip = pc::Value(mMultiAppButtonsContainer(self));
  f.deref(mScrollBundlesUp(self)).set_enabled(on);
  // The upper arrow gets the scroll-down slots and the lower arrow the scroll-up slots, since the
  // slots are named after the movement of the strip.
  svListen(f, self, up, "mouseDown"_s, kSvStartScrollDown, on);
  svListen(f, self, up, "mouseUp"_s, kSvStopScrollDown, on);
  svListen(f, self, up, "mouseOut"_s, kSvStopScrollDown, on);
  f.deref(mScrollBundlesDown(self)).set_enabled(on);
  svListen(f, self, down, "mouseDown"_s, kSvStartScrollUp, on);
  svListen(f, self, down, "mouseUp"_s, kSvStopScrollUp, on);
  svListen(f, self, down, "mouseOut"_s, kSvStopScrollUp, on);
  set_mTouchScrollActive(self, false);
  svListen(f, self, strip, "mouseDown"_s, kSvTouchDown, on);
  svListen(f, self, strip, "mouseUp"_s, kSvTouchUp, on);
  // Only removed here, never added: the press handler attaches it. This covers a view that is
  // switched off while a finger is still down.
  if (!on) svListen(f, self, strip, "mouseMove"_s, kSvTouchMove, false);
  // A pointer moving over an arrow ends a drag as a release would, because the arrows lie above
  // the strip and the strip may not get the release there.
  svListen(f, self, up, "mouseMove"_s, kSvTouchUp, on);
  svListen(f, self, down, "mouseMove"_s, kSvTouchUp, on);
  // A tick still pending would put the click listeners back on the bundle buttons after the view
  // has been switched off, for instance behind the open dialog.
  if (!on && svRunning(f, mScrollEaseOutTimer(self))) svStopTimer(f, mScrollEaseOutTimer(self));
}

}  // namespace

void SelectionView_enableScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svScrolling(f, self, true);
}

void SelectionView_disableScrolling(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  svScrolling(f, self, false);
}

#undef TQ_SV_APPS

#undef TQ_SV_EACH

}  // namespace game::impl
