// InfoView, the information screen: the logo, the back button pinned to
// the screen's top-left corner, the two notation switches the app
// configuration asks for, the progress reset and the notice line.
//
// A reset whose store cannot be written keeps everything as it was: the
// progress model hands the old progress back (GameEngine.resetGameProgress),
// the button stays, and one line says so. Hiding the button first would
// tell the child the progress is gone while the next start shows it all.
#include "bodies/InfoView.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/LocalizationButton.h"
#include "game/views/MainView.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using game::AppSettings;
using game::views::InfoView;
using game::views::LocalizationButton;

namespace {

// The switch types, as the class's constants number them.
constexpr int32_t kIvMathSign = 1, kIvDecimalSign = 2;

// Compared with the keyCode in onKeyPress; keys with other codes pass through unhandled.
constexpr uint32_t kIvBackKey = 16777238;

// Listener slots in mListeners, in the order activate registers them.
enum IvSlot { kIvBack, kIvReset, kIvMath, kIvDecimal, kIvKey, kIvSlots };

// Indexed by IvSlot, so the entries must follow the enum's order. A swapped pair would, for
// instance, make the back button erase the progress.
constexpr uint32_t kIvHandlers[kIvSlots] = {
    game::views::link::views_InfoView_at::L_onBackButtonClick,
    game::views::link::views_InfoView_at::L_onResetButtonClick,
    game::views::link::views_InfoView_at::L_onBtnMathLocalizationClick,
    game::views::link::views_InfoView_at::L_onBtnDecimalLocalizationClick,
    game::views::link::views_InfoView_at::L_onKeyPress,
};


// Makes a new Bitmap from a picture class on each call, which is how the back and reset pictures
// come to exist twice, once per colour.
Bitmap ivPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

// Reads a named property as a number; the notice line is handled as a dynamic value and its width
// is fetched this way.
double ivNumber(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// Calls the handler at the given index of the class's link table, with the view as receiver and
// the event as argument. The clicked and keyPressed closures both go through it.
void ivHandle(NN<InfoView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_InfoView[at]), 1, a);
}

// Takes the listener from mListeners for adding as well as for removing, because removal must name
// the same object that was registered.
void ivListen(pc::Frame& f, NN<InfoView> self, pc::Value target, pc::StrLit type, int slot, bool on) {
  pc::Value listener = f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
  if (on) f.call(target, "addEventListener"_n, type, listener, false, 0, false);
  else f.call(target, "removeEventListener"_n, type, listener, false);
}

// One routine for both directions, so the targets and event types used in activate and deactivate
// cannot drift apart. The two notation switches react to mouseDown, the back and reset buttons to
// click.
void ivListeners(pc::Frame& f, NN<InfoView> self, bool on) {
  ivListen(f, self, pc::Value(mBtnBack(self)), "click"_s, kIvBack, on);
  ivListen(f, self, pc::Value(mBtnReset(self)), "click"_s, kIvReset, on);
  ivListen(f, self, pc::Value(mBtnMathLocalization(self)), "mouseDown"_s, kIvMath, on);
  ivListen(f, self, pc::Value(mBtnDecimalLocalization(self)), "mouseDown"_s, kIvDecimal, on);
  // The back key is heard on the application object, which outlives this view's visibility; hiding
  // the view alone would leave the key active.
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  ivListen(f, self, application, "keyDown"_s, kIvKey, on);
}

// 5 units inside the top-left corner of the physical screen.
void ivPinBack(pc::Frame& f, NN<InfoView> self) {
  // The offsets are in screen units and the button's position in scaled game units, hence the
  // division by the scale, which must not be zero. With an offset of 60 and a scale of 2, x is 5 -
  // 30 = -25, left of the game area.
  NN<game::Main> app = f.deref(mApp(self));
  NN<SimpleButton> b = f.deref(mBtnBack(self));
  b.set_x(5 - app.mXOffset() / app.mScale());
  b.set_y(5 - app.mYOffset() / app.mScale());
}

// One face of the reset button: the composed picture, with the border when
// the design asks for one.
NN<Sprite> ivResetFace(pc::Frame& f, NN<AppSettings::Class> s, Bitmap bottom, Bitmap top1, Bitmap top2,
                       uint32_t border) {
  NN<Sprite> face = f.construct<Sprite>();
  face.addChild(s.drawTwoBitmapsOverAnotherSprite(bottom, top1, top2, -93, 0, 97, 0));
  if (s.DESIGN_INFO_VIEW_USE_BUTTON_BORDER()) {
    pc::Value g = f.get(pc::Value(face), "graphics"_n);
    f.call(g, "lineStyle"_n, s.DESIGN_INFO_VIEW_BORDER_THICKNESS(), border, 1.0, false, "normal"_s,
           pc::Value::of((String*)nullptr), pc::Value::of((String*)nullptr), 3.0);
    // The border has a fixed size of 554 by 121 and is not measured from the composed picture, so
    // a reset picture of another size needs new numbers here.
    f.call(g, "drawRoundRect"_n, 0.0, 0.0, 554.0, 121.0, 41.0, 41.0);
  }
  return face;
}

}  // namespace

// Builds all parts once and leaves the view hidden and without registered listeners; activate does
// the rest on each showing.
void InfoView_ctor(pc::FrameOf<InfoView>& f, NN<InfoView> self, game::Main app) {
  f.superConstruct<Sprite>(self);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  NN<game::Main> main = f.deref(app);
  set_mImgLogo(self, ivPicture(f, a.ImgLogo()));
  set_mLogoSprite(self, f.construct<Sprite>());
  set_mImgBtnBack(self, ivPicture(f, a.ImgBtn_BackToSelection()));
  set_mImgBtnBackH(self, ivPicture(f, a.ImgBtn_BackToSelection()));
  set_mImgBtnReset(self, ivPicture(f, a.ImgBtnReset()));
  set_mImgBtnResetH(self, ivPicture(f, a.ImgBtnReset()));
  set_mImgBtnResetTop1(self, ivPicture(f, a.ImgBtnResetTop1()));
  set_mImgBtnResetTop2(self, ivPicture(f, a.ImgBtnResetTop2()));
  set_mApp(self, app);
  // activate makes the view visible after it has arranged the switches.
  self.set_visible(false);

  pc::Value listeners = f.newArray();
  for (int slot = 0; slot < kIvSlots; ++slot) {
    // A new activation per slot, since each closure must keep its own slot number; a shared one
    // would leave them all with the last.
    auto act = f.newActivation<InfoView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    // The push order makes each closure's array index its slot number, which ivListen depends on.
    f.call(listeners, "push"_n,
           f.newClosure(slot == kIvKey ? kFn_InfoView_ctor_keyPressed : kFn_InfoView_ctor_clicked, act));
  }
  set_mListeners(self, f.coerce<builtin::Array>(listeners));

  // Two pictures of the same class, one in the normal and one in the pressed colour, become the
  // two looks of the back button.
  s.updateColor(mImgBtnBack(self), s.DESIGN_BUTTON_COLOR());
  s.updateColor(mImgBtnBackH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  f.deref(mImgBtnBack(self)).set_smoothing(true);
  f.deref(mImgBtnBackH(self)).set_smoothing(true);
  set_mBtnBack(self, f.construct<SimpleButton>(pc::Value(mImgBtnBack(self)), pc::Value(mImgBtnBack(self)),
                                               pc::Value(mImgBtnBackH(self)), pc::Value(mImgBtnBackH(self))));
  // Needs mApp for offset and scale and mBtnBack as the object to move, so it can only follow both
  // assignments.
  ivPinBack(f, self);

  // The number passed tells the button which notation it switches. The rows set here are
  // provisional, as activate moves the switches according to which of them are shown.
  NN<LocalizationButton> math = f.construct<LocalizationButton>(kIvMathSign);
  set_mBtnMathLocalization(self, math);
  math.set_x(main.GAME_WIDTH() / 2 - math.width() / 2);
  math.set_y(mButtonRow1Y(self));
  NN<LocalizationButton> decimal = f.construct<LocalizationButton>(kIvDecimalSign);
  set_mBtnDecimalLocalization(self, decimal);
  decimal.set_x(main.GAME_WIDTH() / 2 - decimal.width() / 2);
  decimal.set_y(mButtonRow2Y(self));

  s.updateColor(mImgBtnResetTop2(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgBtnReset(self), s.DESIGN_BUTTON_COLOR());
  // Both faces are composed with the same two top pictures. Only the lower picture and the border
  // colour differ between normal and pressed.
  NN<Sprite> up = ivResetFace(f, s, mImgBtnReset(self), mImgBtnResetTop1(self), mImgBtnResetTop2(self),
                              s.DESIGN_BUTTON_BORDER_COLOR());
  s.updateColor(mImgBtnResetH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  NN<Sprite> down = ivResetFace(f, s, mImgBtnResetH(self), mImgBtnResetTop1(self), mImgBtnResetTop2(self),
                                s.DESIGN_BUTTON_DOWN_BORDER_COLOR());
  NN<SimpleButton> reset = f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(down));
  set_mBtnReset(self, reset);
  // Centred by the measured width: a game width of 1200 and a button 554 wide give x 323.
  reset.set_x(main.GAME_WIDTH() / 2 - reset.width() / 2);
  reset.set_y(mButtonRow3Y(self));

  NN<Bitmap> logo = f.deref(mImgLogo(self));
  logo.set_smoothing(true);
  NN<Sprite> logoSprite = f.deref(mLogoSprite(self));
  logoSprite.addChild(logo);
  // The sprite is moved and not the bitmap inside it, so the logo keeps its own origin within the
  // sprite.
  logoSprite.set_x(main.GAME_WIDTH() / 2 - logo.width() / 2);
  logoSprite.set_y(20);

  self.addChild(logoSprite);
  self.addChild(mBtnBack(self));
  self.addChild(reset);
  self.addChild(math);
  self.addChild(decimal);

  // This format object is shared through AppSettings, and the dialog's star texts change it as
  // well, so colour and size are both set before use.
  pc::Value format = pc::Value(s.mTextFormat());
  f.set(format, "color"_n, s.DESIGN_INFO_VIEW_COPYRIGHT_TEXT_COLOR());
  f.set(format, "size"_n, 28);
  pc::Value notice = f.construct(f.getDefinition("glint.text::TextField"_n));
  f.set(notice, "autoSize"_n, "left"_s);
  f.set(notice, "defaultTextFormat"_n, format);
  f.set(notice, "antiAliasType"_n, "advanced"_s);
  f.set(notice, "embedFonts"_n, true);
  f.set(notice, "selectable"_n, false);
  // The notice line under the buttons.
  f.set(notice, "text"_n, "Practise arithmetic: every exercise set keeps its own stars"_s);
  // Works only after format and text are set, because the field sizes itself to its content and
  // the width read here depends on both.
  f.set(notice, "x"_n, main.GAME_WIDTH() / 2 - ivNumber(f, notice, "width"_n) / 2);
  f.set(notice, "y"_n, 745);
  self.addChild(f.coerce<api::glint_text::TextField>(notice));
}

// Serves the four button slots; the slot number kept in the activation selects the entry in
// kIvHandlers.
void InfoView_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<InfoView_ctor_Act>();
  ivHandle(f.deref(act.owner()), kIvHandlers[act.handler()], pc::Value(event));
}

// Belongs to the key slot alone, so it names the slot directly and takes just the owner from the
// activation.
void InfoView_ctor_keyPressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  ivHandle(f.deref(f.closureScope<InfoView_ctor_Act>().owner()), kIvHandlers[kIvKey], pc::Value(event));
}

// Brings the view up to date with the current settings and progress before input is enabled. Each
// call needs a matching deactivate, which takes the listeners off again.
void InfoView_activate(pc::FrameOf<InfoView>& f, NN<InfoView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_INFO());
  const bool math = s.SHOW_MATH_LOCALIZATION_ON_INFO_VIEW(), decimal = s.SHOW_DECIMAL_LOCALIZATION_ON_INFO_VIEW();
  NN<LocalizationButton> mathSwitch = f.deref(mBtnMathLocalization(self));
  NN<LocalizationButton> decimalSwitch = f.deref(mBtnDecimalLocalization(self));
  // Two switches use rows 1 and 2. A single one takes row 2, directly above the reset button's
  // row, so no gap opens between them. With neither, the positions do not matter, as both are
  // hidden below.
  if (math && decimal) {
    mathSwitch.set_y(mButtonRow1Y(self));
    decimalSwitch.set_y(mButtonRow2Y(self));
  } else if (math) {
    mathSwitch.set_y(mButtonRow2Y(self));
  } else if (decimal) {
    decimalSwitch.set_y(mButtonRow2Y(self));
  }
  // The pictures are refreshed only for a switch that will be shown, and before it becomes
  // visible.
  if (math) mathSwitch.updateImages();
  mathSwitch.set_visible(math);
  if (decimal) decimalSwitch.updateImages();
  decimalSwitch.set_visible(decimal);
  self.set_visible(true);
  // Asked anew on each showing, so the button returns once there is progress again after a reset.
  f.deref(mBtnReset(self)).set_visible(f.deref(app.mGameEngine()).hasGameProgress());
  // All five listeners are registered, even for hidden buttons, so deactivate can remove the same
  // five without checking which were shown.
  ivListeners(f, self, true);
}

// Also silences the back key, whose listener sits on the application object and would otherwise
// keep answering while another view is in front.
void InfoView_deactivate(pc::FrameOf<InfoView>& f, NN<InfoView> self) {
  self.set_visible(false);
  ivListeners(f, self, false);
}

// Only the back button depends on the screen offset and scale; everything else is placed in game
// coordinates and stays where it is.
void InfoView_updateOffset(pc::FrameOf<InfoView>& f, NN<InfoView> self) { ivPinBack(f, self); }

void InfoView_onBackButtonClick(pc::FrameOf<InfoView>& f, NN<InfoView> self, api::glint_events::MouseEvent) {
  NN<game::Main> app = f.deref(mApp(self));
  // Leaves this view before the main view is activated, so its key listener is already gone when
  // the next view takes over.
  self.deactivate();
  f.deref(app.mSoundManager()).playClick();
  f.deref(app.mMainView()).activate();
}

void InfoView_onKeyPress(pc::FrameOf<InfoView>& f, NN<InfoView> self, api::glint_events::KeyboardEvent event) {
  pc::Value key = f.deref(pc::Value(event));
  if (f.toUint32(f.get(key, "keyCode"_n)) != kIvBackKey) return;
  // Marks the press as handled and keeps it from later listeners on the same application object.
  f.call(key, "preventDefault"_n);
  f.call(key, "stopImmediatePropagation"_n);
  // The back button's handler expects a mouse event, so one is made up to share its path. That
  // handler ignores the event, so its empty coordinates have no effect.
  pc::Value click = f.construct(f.getDefinition("glint.events::MouseEvent"_n), "click"_s);
  InfoView_onBackButtonClick(f, self, f.coerce<api::glint_events::MouseEvent>(click));
}

void InfoView_onResetButtonClick(pc::FrameOf<InfoView>& f, NN<InfoView> self, api::glint_events::MouseEvent) {
  NN<game::Main> app = f.deref(mApp(self));
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  // Turns success or failure into a flag: the body returns true when the reset went through, and
  // the handler for builtin::Error returns false after writing a trace line.
  const bool erased = f.tryCatch(
      [&] {
        engine.resetGameProgress(true);
        return true;
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) {
        imports::trace(f, "InfoView: the progress is kept, as its store could not be written:"_s, f.toString(e));
        return false;
      }));
  // On failure nothing on the screen changes: the reset button stays available for another try, no
  // sound plays and the main view's buttons are not refreshed.
  if (!erased) return;
  f.deref(mBtnReset(self)).set_visible(false);
  f.deref(app.mSoundManager()).playTrash();
  // The main view is refreshed now, while it is not in front, so it already matches the erased
  // progress when the user goes back.
  f.deref(app.mMainView()).updateGameButtons();
}

// Runs on mouseDown despite its name, as ivListeners registers it for that event. The switch
// itself holds the logic; this handler only adds the sound.
void InfoView_onBtnMathLocalizationClick(pc::FrameOf<InfoView>& f, NN<InfoView> self,
                                         api::glint_events::MouseEvent) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  f.deref(mBtnMathLocalization(self)).switchLocalization();
}

// The counterpart for the decimal sign, also run on mouseDown; it leaves the other switch
// untouched.
void InfoView_onBtnDecimalLocalizationClick(pc::FrameOf<InfoView>& f, NN<InfoView> self,
                                            api::glint_events::MouseEvent) {
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
  f.deref(mBtnDecimalLocalization(self)).switchLocalization();
}

}  // namespace game::impl
