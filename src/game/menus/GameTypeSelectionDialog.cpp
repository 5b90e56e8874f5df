// GameTypeSelectionDialog, the game mode dialog of the selection screen: one
// picture button per offered game mode, each with the stars earned in that
// mode for the pressed game button, in a grid of two columns; the close
// button and the back key close it, a mode button hands over to the level
// selection screen with that button's and mode's progress record.
#include "bodies/GameTypeSelectionDialog.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/IAppConfig.h"
#include "game/Main.h"
#include "game/SoundManager.h"
#include "game/views/SelectionView.h"
#include "menus/menu_stars.h"

namespace game::impl {

using api::glint_display::Bitmap;
using api::glint_display::SimpleButton;
using api::glint_display::Sprite;
using api::glint_text::TextField;
using game::AppSettings;
using game::views::GameTypeSelectionDialog;

namespace {

using Dialog = GameTypeSelectionDialog;
// onKeyPress compares this with the event's keyCode after converting that to an unsigned 32-bit
// number; a key with another code is left alone.
constexpr uint32_t kGtBackKey = 16777238;

// The seven game modes in the mode order, the order in which the dialog
// counts, builds, shows, places and wires its buttons.
enum GtMode { kDragAndDrop, kTrainer, kVoraZiza, kVivavor, kTrickShot, kVirAzid, kMathAttack, kGtModeCount };

// One row per mode, looked up by GtMode value, so the rows of kGtModes must stand in the enum's
// order. A row out of place would give a mode another mode's progress record, picture offset and
// click handler.
struct GtModeRow {
  // The storage order differs from the display order: Drag and Drop is the first mode shown but
  // reads column 6, while Trainer, shown second, reads column 0.
  int column;      // in the game button's storage row
  double x, y;     // of the mode picture on both faces
  // An index into the class's link table, which gtHandle resolves when the event arrives.
  uint32_t click;  // the private click handler
};

// Both faces of a button use the same offset, so the picture does not shift when the button is
// pressed.
constexpr GtModeRow kGtModes[kGtModeCount] = {
    {6, 17, 28, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn00Drag_n_DropClick},
    {0, 17, 28, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn0TrainerClick},
    {1, 17, 22, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn1VoraZizaClick},
    {2, 10, 7, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn2VivavorClick},
    {3, 14, 30, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn3TrickShotClick},
    {4, 10, 7, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn4VirAzidClick},
    {5, 10, 7, game::views::link::views_GameTypeSelectionDialog_at::L_onBtn5MathAttackClick},
};

// Listener slots in mListeners: the close button, the modes, the back key.
constexpr int kGtClose = 0, kGtKey = 1 + kGtModeCount, kGtListeners = 2 + kGtModeCount;

// Whether the current app's buttons choose a drag-and-drop mode: the
// drag-and-drop screen starts no other mode.
bool gtDragAndDropModes(pc::Frame& f) {
  // The configuration is looked up on each call and not kept, because an app switch can replace it
  // while the dialog exists. With no configuration set the answer is false, which takes Drag and
  // Drop out of the count.
  game::IAppConfig config = f.classOf<AppSettings>().mCurrentAppConfig();
  return !pc::Value(config).isNullOrUndefined() && f.deref(config).hasDragAndDropModes();
}

// Drag and Drop is offered only where the game has its screen and the app
// one of its modes.
bool gtOffered(NN<AppSettings::Class> s, int m, bool dragAndDropModes) {
  // The default branch stands for kMathAttack, so a new mode without its own case would silently
  // follow the Math Attack setting. The same holds for the default branches of gtChoose and
  // gtPictureClass. Callers pass values from 0 to kGtModeCount - 1.
  switch (m) {
    case kDragAndDrop:
      return s.WITH_SELECTION_BUTTON_FOR_DRAG_N_DROP() && s.ENABLE_DRAG_N_DROP_MODE() && dragAndDropModes;
    case kTrainer: return s.WITH_SELECTION_BUTTON_FOR_TRAINER();
    case kVoraZiza: return s.WITH_SELECTION_BUTTON_FOR_MATH_SHOT();
    case kVivavor: return s.WITH_SELECTION_BUTTON_FOR_VIVAVOR();
    case kTrickShot: return s.WITH_SELECTION_BUTTON_FOR_TRICK_SHOT();
    case kVirAzid: return s.WITH_SELECTION_BUTTON_FOR_DUV_SHOT();
    default: return s.WITH_SELECTION_BUTTON_FOR_MATH_ATTACK();
  }
}

// Switches the mode in the shared AppSettings class, not in the dialog. gtChoice runs it before it
// resets the selection screen's settings and starts the game button's handler, so both run with
// the new mode already chosen.
void gtChoose(NN<AppSettings::Class> s, int m) {
  switch (m) {
    case kDragAndDrop: s.enableDragAndDrop(); break;
    case kTrainer: s.enableTrainer(); break;
    case kVoraZiza: s.enableVoraZiza(); break;
    case kVivavor: s.enableVivavorShot(); break;
    case kTrickShot: s.enableTrickShot(); break;
    case kVirAzid: s.enableVirAzid(); break;
    default: s.enableMathAttack(); break;
  }
}

// Returns the picture's class, not a picture. The constructor instantiates it twice per mode,
// since the normal and the pressed face each hold a picture object of their own.
pc::Value gtPictureClass(NN<game::AssetFactory::Class> a, int m) {
  switch (m) {
    case kDragAndDrop: return a.ImgBtn_StartDnD();
    case kTrainer: return a.ImgBtn_StartTrainer();
    case kVoraZiza: return a.ImgBtn_StartVoraZiza();
    case kVivavor: return a.ImgBtn_StartVivavor();
    case kTrickShot: return a.ImgBtn_StartTrickShot();
    case kVirAzid: return a.ImgBtn_StartVirAzid();
    default: return a.ImgBtn_StartMathAttack();
  }
}

// Ties each mode to its six names: the mode, the button, the two pictures and the two star texts.
// The accessors below expand it into switch cases, for example "case kTrainer:
// set_mBtn0Trainer(self, b); break;" in gtSetButton. A new mode needs a row here and in kGtModes,
// an enum value before kGtModeCount, and cases in gtOffered, gtChoose and gtPictureClass.
#define TQ_GT_EACH(X)                                                                                         \
  X(kDragAndDrop, mBtn00Drag_n_Drop, mImgStartDrag_n_Drop, mImgStartDrag_n_DropDown, mStarsBtn00, mStarsBtn00Down) \
  X(kTrainer, mBtn0Trainer, mImgStartTrainer, mImgStartTrainerDown, mStarsBtn0, mStarsBtn0Down)                 \
  X(kVoraZiza, mBtn1VoraZiza, mImgStartVoraZiza, mImgStartVoraZizaDown, mStarsBtn1, mStarsBtn1Down)             \
  X(kVivavor, mBtn2Vivavor, mImgStartVivavor, mImgStartVivavorDown, mStarsBtn2, mStarsBtn2Down)                 \
  X(kTrickShot, mBtn3TrickShot, mImgStartTrickShot, mImgStartTrickShotDown, mStarsBtn3, mStarsBtn3Down)         \
  X(kVirAzid, mBtn4VirAzid, mImgStartVirAzid, mImgStartVirAzidDown, mStarsBtn4, mStarsBtn4Down)                 \
  X(kMathAttack, mBtn5MathAttack, mImgStartMathAttack, mImgStartMathAttackDown, mStarsBtn5, mStarsBtn5Down)

// Lets loops over the modes reach the separately named button fields by number. A number outside
// the enum yields an empty SimpleButton.
SimpleButton gtButton(NN<Dialog> self, int m) {
  switch (m) {
// The macro takes all six columns because TQ_GT_EACH passes them all, though this accessor needs
// just two.
#define TQ_GT_GET(k, button, up, down, stars, starsDown) \
  case k: return button(self);
    TQ_GT_EACH(TQ_GT_GET)
#undef TQ_GT_GET
    default: return SimpleButton();
  }
}

void gtSetButton(NN<Dialog> self, int m, SimpleButton b) {
  switch (m) {
// The ## joins "set_" to the field name from the list, which gives the setter of that field.
#define TQ_GT_SET(k, button, up, down, stars, starsDown) \
  case k: set_##button(self, b); break;
    TQ_GT_EACH(TQ_GT_SET)
#undef TQ_GT_SET
    default: break;
  }
}

// Stores the two pictures of a mode together; the first belongs to the normal face and the second
// to the pressed one, the same order in which gtPictures hands them back.
void gtSetPictures(NN<Dialog> self, int m, Bitmap upPicture, Bitmap downPicture) {
  switch (m) {
#define TQ_GT_SET(k, button, up, down, stars, starsDown) \
  case k: set_##up(self, upPicture); set_##down(self, downPicture); break;
    TQ_GT_EACH(TQ_GT_SET)
#undef TQ_GT_SET
    default: break;
  }
}

// Filled at the very start of the constructor. The faces are drawn around these fields later, and
// setButtonNumber goes on writing into the same two objects.
void gtSetStars(NN<Dialog> self, int m, TextField upText, TextField downText) {
  switch (m) {
#define TQ_GT_SET(k, button, up, down, stars, starsDown) \
  case k: set_##stars(self, upText); set_##starsDown(self, downText); break;
    TQ_GT_EACH(TQ_GT_SET)
#undef TQ_GT_SET
    default: break;
  }
}

// The results come back through the two pointers, which must not be null for a valid mode. For a
// number outside the enum nothing is written, so the caller's variables keep what they held.
void gtPictures(NN<Dialog> self, int m, Bitmap* upPicture, Bitmap* downPicture) {
  switch (m) {
#define TQ_GT_GET(k, button, up, down, stars, starsDown) \
  case k: *upPicture = up(self); *downPicture = down(self); break;
    TQ_GT_EACH(TQ_GT_GET)
#undef TQ_GT_GET
    default: break;
  }
}

// Used both while the faces are built and on each star update, so the two places work on the same
// text fields.
void gtStars(NN<Dialog> self, int m, TextField* upText, TextField* downText) {
  switch (m) {
#define TQ_GT_GET(k, button, up, down, stars, starsDown) \
  case k: *upText = stars(self); *downText = starsDown(self); break;
    TQ_GT_EACH(TQ_GT_GET)
#undef TQ_GT_GET
    default: break;
  }
}

#undef TQ_GT_EACH

// Calls a method of the dialog through the class's link table instead of directly, because the
// slot number is only known when the event arrives. The clicked and keyPressed closures both end
// here.
void gtHandle(NN<Dialog> self, uint32_t at, pc::Value event) {
  // The receiver comes first and the event second, both as raw 64-bit values.
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_GameTypeSelectionDialog[at]), 1, a);
}

// Adds or removes the listener stored under a slot. Removal has to name the very object that was
// registered, which is why the closures are kept in mListeners and not created on each call.
void gtListen(pc::Frame& f, NN<Dialog> self, pc::Value target, pc::StrLit type, int slot, bool on) {
  pc::Value listener = f.getIndex(pc::Value(mListeners(self)), uint32_t(slot));
  if (on) f.call(target, "addEventListener"_n, type, listener, false, 0, false);
  else f.call(target, "removeEventListener"_n, type, listener, false);
}

// The close button, every mode button (offered or not), the back key.
void gtInteractivity(pc::Frame& f, NN<Dialog> self, bool on) {
  gtListen(f, self, pc::Value(mBtnClose(self)), "click"_s, kGtClose, on);
  // Mode m sits in slot 1 + m because slot 0 belongs to the close button;
  // GameTypeSelectionDialog_ctor_clicked subtracts the 1 again.
  for (int m = 0; m < kGtModeCount; ++m) gtListen(f, self, pc::Value(gtButton(self, m)), "click"_s, 1 + m, on);
  pc::Value application = f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n);
  // The key listener hangs on the application object, not on the dialog, so hiding the dialog does
  // not silence it. It has to be removed explicitly.
  gtListen(f, self, application, "keyDown"_s, kGtKey, on);
}

// Takes a class value, as gtPictureClass or the asset factory returns it, and makes a new Bitmap
// on each call.
Bitmap gtPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

// Reads a property by name and converts it to a number; used for text fields, which this code
// handles as dynamic values.
double gtNumber(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

// Finds the progress record for a game button and a mode in the selection screen's table. Both the
// star display and the hand-over go through here, so the stars shown belong to the record that is
// opened. The button number is used without a shift: button 3 with Trainer reads row 3, column 0,
// and with Drag and Drop row 3, column 6.
int32_t gtSuffix(pc::Frame& f, NN<Dialog> self, int32_t buttonNumber, int column) {
  pc::Value rows = pc::Value(f.deref(mSelectionView(self)).mButtonStorageSuffixes());
  return f.toInt32(f.getIndex(f.getIndex(rows, uint32_t(buttonNumber)), uint32_t(column)));
}

int gtOfferedCount(NN<AppSettings::Class> s, bool dragAndDropModes) {
  int offered = 0;
  // Each true adds 1, so the sum is the number of offered modes, from 0 to 7.
  for (int m = 0; m < kGtModeCount; ++m) offered += gtOffered(s, m, dragAndDropModes);
  return offered;
}

// The panel for this many modes: two rows up to four, three up to six; a
// seventh mode gets a fourth row of its own.
void gtDrawPanel(pc::Frame& f, NN<Dialog> self, int offered) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  // showButtons compares a fresh count with this value to see whether the panel is out of date,
  // and setButtonCoordinates lays out the grid by it. Storing it together with the drawing keeps
  // panel and grid in step.
  set_mNumberOfButtons(self, offered);
  pc::Value g = f.get(pc::Value(mImgPanel(self)), "graphics"_n);
  // The same graphics object is drawn on again after an app switch. Without clearing, a taller
  // panel drawn earlier would still show, and count in the measured height, behind a lower one.
  f.call(g, "clear"_n);
  f.call(g, "lineStyle"_n, s.DESIGN_WINDOW_BORDER_THICKNESS(), s.DESIGN_BUTTON_COLOR(), 1.0);
  f.call(g, "beginFill"_n, s.DESIGN_MAIN_BG_COLOR(), 1.0);
  // Four modes give 477 and five give 700. Seven give 700 plus one button height, the border
  // thickness and 13, the same gap that setButtonCoordinates leaves between rows.
  double height = offered >= 5 ? 700 : 477;
  if (offered == 7) height += f.classOf<Dialog>().BUTTON_HEIGHT() + s.DESIGN_BUTTON_BORDER_THICKNESS() + 13;
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, 1100.0, height, s.DESIGN_WINDOW_BORDER_RADIUS());
}

// The listeners go before the hand-over (closeGameTypeSelectionDialog), so
// a second click during it finds none.
void gtChoice(pc::FrameOf<Dialog>& f, NN<Dialog> self, int m) {
  // The order matters: the mode is set first, then the settings are reset and the dialog closed,
  // then the game button's own handler runs, and the selection screen leaves last with the record
  // number.
  gtChoose(f.classOf<AppSettings>(), m);
  NN<game::views::SelectionView> selection = f.deref(mSelectionView(self));
  selection.resetCurrentSettings();
  selection.closeGameTypeSelectionDialog();
  GameTypeSelectionDialog_activateGameBundle(f, self);
  // The stored button number supplies the row, so setButtonNumber must have run for the pressed
  // game button. For button 5 and Trick Shot this reads row 5, column 3.
  selection.deactivate(gtSuffix(f, self, mButtonNumber(self), kGtModes[m].column));
}

}  // namespace

void GameTypeSelectionDialog_ctor(pc::FrameOf<Dialog>& f, NN<Dialog> self, game::Main app,
                                  game::views::SelectionView selectionView) {
  pc::Value textField = f.getDefinition("glint.text::TextField"_n);
  // Fourteen text fields, two per mode, because each face holds its own. They must exist before
  // the faces are built further down, where gtStars fetches them for drawButton.
  for (int m = 0; m < kGtModeCount; ++m)
    gtSetStars(self, m, f.coerce<TextField>(f.construct(textField)), f.coerce<TextField>(f.construct(textField)));
  f.superConstruct<Sprite>(self);
  set_mApp(self, app);
  set_mSelectionView(self, selectionView);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();

  NN<Sprite> panel = f.construct<Sprite>();
  set_mImgPanel(self, panel);
  // Drawn before anything is placed against it: the close button further down takes its x from the
  // panel's measured width.
  gtDrawPanel(f, self, gtOfferedCount(s, gtDragAndDropModes(f)));
  panel.set_x(0);
  panel.set_y(0);
  self.addChild(panel);

  for (int m = 0; m < kGtModeCount; ++m) {
    // Two separate instances of the same class, since one is added to the normal face and the
    // other to the pressed face.
    NN<Bitmap> up = f.deref(gtPicture(f, gtPictureClass(a, m)));
    up.set_smoothing(true);
    NN<Bitmap> down = f.deref(gtPicture(f, gtPictureClass(a, m)));
    down.set_smoothing(true);
    gtSetPictures(self, m, up, down);
  }

  set_mImgBtnClose(self, gtPicture(f, a.ImgBtnClose()));
  set_mImgBtnCloseH(self, gtPicture(f, a.ImgBtnClose()));
  set_mImgBtnCloseTop(self, gtPicture(f, a.ImgBtnCloseTop()));
  // Each picture is coloured before it is composed into a face. The top picture is coloured once
  // and serves both faces, while the lower one exists twice, in the normal and in the pressed
  // colour.
  s.updateColor(mImgBtnCloseTop(self), s.DESIGN_MAIN_BG_COLOR());
  s.updateColor(mImgBtnClose(self), s.DESIGN_BUTTON_COLOR());
  Sprite closeUp = s.drawOneBitmapOverAnotherSprite(mImgBtnClose(self), mImgBtnCloseTop(self), 0, 0);
  s.updateColor(mImgBtnCloseH(self), s.DESIGN_BUTTON_DOWN_COLOR());
  Sprite closeDown = s.drawOneBitmapOverAnotherSprite(mImgBtnCloseH(self), mImgBtnCloseTop(self), 0, 0);
  // Four states from two faces: the normal one fills the first two places and the pressed one the
  // last two. The mode buttons are built in the same way.
  NN<SimpleButton> close = f.construct<SimpleButton>(pc::Value(closeUp), pc::Value(closeUp), pc::Value(closeDown),
                                                     pc::Value(closeDown));
  set_mBtnClose(self, close);
  // Keeps 12 units between the button and the panel's right edge: with a panel measuring 1100 and
  // a button measuring 60, x becomes 1028.
  close.set_x(panel.width() - close.width() - 12);
  close.set_y(6);
  self.addChild(close);

  for (int m = 0; m < kGtModeCount; ++m) {
    TextField upText, downText;
    gtStars(self, m, &upText, &downText);
    Bitmap upPicture, downPicture;
    gtPictures(self, m, &upPicture, &downPicture);
    // drawButton places the star by the measured size of the face, so the mode picture is added
    // only after it returns and cannot affect that measurement.
    NN<Sprite> up = f.deref(GameTypeSelectionDialog_drawButton(f, self, upText, false));
    up.addChild(upPicture);
    f.deref(upPicture).set_x(kGtModes[m].x);
    f.deref(upPicture).set_y(kGtModes[m].y);
    NN<Sprite> down = f.deref(GameTypeSelectionDialog_drawButton(f, self, downText, true));
    down.addChild(downPicture);
    f.deref(downPicture).set_x(kGtModes[m].x);
    f.deref(downPicture).set_y(kGtModes[m].y);
    NN<SimpleButton> b = f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(down));
    gtSetButton(self, m, b);
    self.addChild(b);
  }
  // All modes are built, even those not offered, because the offer can change later; showButtons
  // then only has to switch visibility and position.
  for (int m = 0; m < kGtModeCount; ++m) f.deref(gtButton(self, m)).set_visible(false);

  pc::Value listeners = f.newArray();
  for (int slot = 0; slot < kGtListeners; ++slot) {
    // Every slot gets an activation of its own. If the closures shared one, they would all read
    // the last slot number written, 8.
    auto act = f.newActivation<GameTypeSelectionDialog_ctor_Act>();
    act.set_owner(self);
    act.set_handler(slot);
    // Pushing in slot order makes the array index equal to the slot, which gtListen relies on when
    // it looks a listener up.
    f.call(listeners, "push"_n,
           f.newClosure(slot == kGtKey ? kFn_GameTypeSelectionDialog_ctor_keyPressed
                                       : kFn_GameTypeSelectionDialog_ctor_clicked,
                        act));
  }
  set_mListeners(self, f.coerce<builtin::Array>(listeners));
}

// Shared by the close button and the seven mode buttons; the slot number in the closure's
// activation tells them apart. Slot 0 is the close button, and slot 3, for example, leads to
// kGtModes[2], Vora Ziza.
void GameTypeSelectionDialog_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<GameTypeSelectionDialog_ctor_Act>();
  const int slot = act.handler();
  gtHandle(f.deref(act.owner()),
           slot == kGtClose ? game::views::link::views_GameTypeSelectionDialog_at::L_onBtnCloseClick
                            : kGtModes[slot - 1].click,
           pc::Value(event));
}

// Needs only the owner from the activation, as a single slot uses this closure.
void GameTypeSelectionDialog_ctor_keyPressed(pc::Frame& f, pc::Value, api::glint_events::KeyboardEvent event) {
  gtHandle(f.deref(f.closureScope<GameTypeSelectionDialog_ctor_Act>().owner()),
           game::views::link::views_GameTypeSelectionDialog_at::L_onKeyPress, pc::Value(event));
}

// Every mode's stars, offered or not.
void GameTypeSelectionDialog_setButtonNumber(pc::FrameOf<Dialog>& f, NN<Dialog> self, int32_t buttonNumber) {
  // Kept for later: a click on a mode reads it in gtChoice and activateGameBundle, so this method
  // has to run before the dialog takes input for a game button.
  set_mButtonNumber(self, buttonNumber);
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  for (int m = 0; m < kGtModeCount; ++m) {
    // The total for the record goes through menuStars before it is shown, so the text is the
    // menu's figure and not necessarily the raw total.
    const int32_t stars = game::views::menuStars(
        engine.getTotalNumberOfStarsBundle(gtSuffix(f, self, buttonNumber, kGtModes[m].column)));
    pc::Value text = pc::Value::of(f.coerceString(pc::Value::of(stars)));
    TextField upText, downText;
    gtStars(self, m, &upText, &downText);
    // Both faces get the same text, otherwise the number would change while the button is held
    // down.
    for (pc::Value field : {pc::Value(upText), pc::Value(downText)}) {
      // The right edge is taken before the text changes and the width is read again afterwards.
      // With x 200 and width 60 the edge is 260; if the new text is 20 wide, x becomes 240 and the
      // gap to the star stays the same.
      const double right = gtNumber(f, field, "x"_n) + gtNumber(f, field, "width"_n);
      f.set(field, "text"_n, text);
      f.set(field, "x"_n, right - gtNumber(f, field, "width"_n));
    }
  }
}

// Registers the stored closures, so it works only after the constructor has filled mListeners.
// disableInteractivity takes the same slots and event types off again.
void GameTypeSelectionDialog_enableInteractivity(pc::FrameOf<Dialog>& f, NN<Dialog> self) {
  gtInteractivity(f, self, true);
}

void GameTypeSelectionDialog_disableInteractivity(pc::FrameOf<Dialog>& f, NN<Dialog> self) {
  gtInteractivity(f, self, false);
}

// Gives the back key the same effect as the close button: the dialog closes and the click sound
// plays.
void GameTypeSelectionDialog_onKeyPress(pc::FrameOf<Dialog>& f, NN<Dialog> self,
                                        api::glint_events::KeyboardEvent event) {
  pc::Value key = f.deref(pc::Value(event));
  if (f.toUint32(f.get(key, "keyCode"_n)) != kGtBackKey) return;
  // The press is consumed here: the default action is suppressed, and listeners after this one on
  // the application object do not get it, so one press does not also act on another screen.
  f.call(key, "preventDefault"_n);
  f.call(key, "stopImmediatePropagation"_n);
  f.deref(mSelectionView(self)).closeGameTypeSelectionDialog();
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// Generates one handler per mode, each passing its mode to gtChoice. The event is unnamed because
// the mode alone decides what happens.
#define TQ_GT_CLICK(handler, mode)                                                                  \
  void GameTypeSelectionDialog_##handler(pc::FrameOf<Dialog>& f, NN<Dialog> self,                   \
                                         api::glint_events::MouseEvent) {                           \
    gtChoice(f, self, mode);                                                                        \
  }
// The numbers in the handler names follow the storage columns, not the enum: onBtn0TrainerClick
// belongs to kTrainer, whose value is 1. The pairs here must agree with the click entries in
// kGtModes.
TQ_GT_CLICK(onBtn00Drag_n_DropClick, kDragAndDrop)
TQ_GT_CLICK(onBtn0TrainerClick, kTrainer)
TQ_GT_CLICK(onBtn1VoraZizaClick, kVoraZiza)
TQ_GT_CLICK(onBtn2VivavorClick, kVivavor)
TQ_GT_CLICK(onBtn3TrickShotClick, kTrickShot)
TQ_GT_CLICK(onBtn4VirAzidClick, kVirAzid)
TQ_GT_CLICK(onBtn5MathAttackClick, kMathAttack)
#undef TQ_GT_CLICK

// Game buttons 1 to 20 have a handler in the app configuration; any other
// number calls none.
void GameTypeSelectionDialog_activateGameBundle(pc::FrameOf<Dialog>& f, NN<Dialog> self) {
  // Read at the moment of the click, so after an app switch the handler of the current
  // configuration is called.
  NN<game::IAppConfig> config = f.deref(f.classOf<AppSettings>().mCurrentAppConfig());
  switch (mButtonNumber(self)) {
// Pastes the number into the method name, so case 7 calls onBundleBtn7Click. The argument
// therefore has to be a literal, not a variable.
#define TQ_GT_BUNDLE(k) \
  case k: config.onBundleBtn##k##Click(); break;
    TQ_GT_BUNDLE(1) TQ_GT_BUNDLE(2) TQ_GT_BUNDLE(3) TQ_GT_BUNDLE(4) TQ_GT_BUNDLE(5) TQ_GT_BUNDLE(6)
    TQ_GT_BUNDLE(7) TQ_GT_BUNDLE(8) TQ_GT_BUNDLE(9) TQ_GT_BUNDLE(10) TQ_GT_BUNDLE(11) TQ_GT_BUNDLE(12)
    TQ_GT_BUNDLE(13) TQ_GT_BUNDLE(14) TQ_GT_BUNDLE(15) TQ_GT_BUNDLE(16) TQ_GT_BUNDLE(17) TQ_GT_BUNDLE(18)
    TQ_GT_BUNDLE(19) TQ_GT_BUNDLE(20)
#undef TQ_GT_BUNDLE
    default: break;
  }
}

// Does not remove the listeners itself; closing is left to the selection screen, as on the back
// key path.
void GameTypeSelectionDialog_onBtnCloseClick(pc::FrameOf<Dialog>& f, NN<Dialog> self,
                                             api::glint_events::MouseEvent event) {
  f.deref(mSelectionView(self)).closeGameTypeSelectionDialog();
  f.deref(f.deref(mApp(self)).mSoundManager()).playClick();
}

// One face: the plate, the star in the bottom right corner 8 units in, the
// star text to its left (growing leftwards), centred on the star.
Sprite GameTypeSelectionDialog_drawButton(pc::FrameOf<Dialog>& f, NN<Dialog> self, TextField starTextField,
                                          bool downState) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<Sprite> face = f.construct<Sprite>();
  // The text format belongs to AppSettings, and InfoView changes it too. Colour and size are
  // therefore both set here before the field receives it, instead of relying on what an earlier
  // user left.
  pc::Value format = pc::Value(s.mTextFormat());
  f.set(format, "color"_n, s.DESIGN_AUXILIARY_BUTTON_TEXT_COLOR());
  pc::Value g = f.get(pc::Value(face), "graphics"_n);
  // The faces of a button differ only in this fill colour; size, border, star and text layout are
  // the same, so nothing jumps on a press.
  f.call(g, "beginFill"_n, downState ? s.DESIGN_AUXILIARY_BUTTON_DOWN_COLOR() : s.DESIGN_AUXILIARY_BUTTON_COLOR(),
         1.0);
  f.call(g, "lineStyle"_n, s.DESIGN_BUTTON_BORDER_THICKNESS(),
         s.DESIGN_AUXILIARY_BUTTON_ENABLE_CUSTOM_BORDER_COLOR() ? s.DESIGN_AUXILIARY_BUTTON_CUSTOM_BORDER_COLOR()
                                                               : s.DESIGN_BUTTON_BORDER_COLOR(),
         1.0);
  f.call(g, "drawRoundRect"_n, 0.0, 0.0, f.classOf<Dialog>().BUTTON_WIDTH(), f.classOf<Dialog>().BUTTON_HEIGHT(),
          s.DESIGN_BUTTON_BORDER_RADIUS());

  NN<Bitmap> star = f.deref(gtPicture(f, f.classOf<game::AssetFactory>().ImgStar()));
  star.set_smoothing(true);
  face.addChild(star);
  // On a face measuring 500 with a star measuring 40, x becomes 452, which leaves 8 units on the
  // right.
  star.set_x(face.width() - star.width() - 8);
  star.set_y(face.height() - star.height() - 8);

  pc::Value text = pc::Value(starTextField);
  // Sized from the left and moved by setButtonNumber to keep its right
  // edge: this player keeps an auto-sized field's x and moves only the box
  // inside it.
  f.set(text, "autoSize"_n, "left"_s);
  f.set(format, "size"_n, 40.0);
  f.set(text, "defaultTextFormat"_n, format);
  f.set(text, "antiAliasType"_n, "advanced"_s);
  f.set(text, "embedFonts"_n, true);
  f.set(text, "selectable"_n, false);
  // A placeholder that gives the field a width to be placed by. setButtonNumber later replaces it
  // and keeps the right edge set up here.
  f.set(text, "text"_n, "---"_s);
  face.addChild(starTextField);
  // Measured only after font, size and text are set, as each of them changes the width. With the
  // star at 452 and a text 60 wide, x is 384 and the right edge 444; a number 20 wide later moves
  // x to 424.
  f.set(text, "x"_n, star.x() - gtNumber(f, text, "width"_n) - 8);
  // Half the height difference centres the text on the star. A text taller than the star starts
  // above it: heights 40 and 50 give an offset of -5.
  f.set(text, "y"_n, star.y() + (star.height() - gtNumber(f, text, "height"_n)) * 0.5);
  return face;
}

// Shows only: a mode not offered stays hidden from the constructor on. An
// app switch of the multi-app set changes the configuration under the
// built dialog: if that changes whether Drag and Drop is offered, the panel
// is drawn anew for the new count and centred again on the frame.
void GameTypeSelectionDialog_showButtons(pc::FrameOf<Dialog>& f, NN<Dialog> self) {
  // The grid counter starts again on each showing. Without this the buttons would be placed in
  // cells after those used the last time.
  set_mCurrentButton(self, 0);
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  const bool dragAndDropModes = gtDragAndDropModes(f);
  const int offered = gtOfferedCount(s, dragAndDropModes);
  // The stored count is the one the panel was last drawn for. When it still matches, the panel and
  // the dialog's y are left untouched.
  if (offered != mNumberOfButtons(self)) {
    gtDrawPanel(f, self, offered);
    NN<game::Main> main = f.deref(mApp(self));
    // Uses the height after the redraw, so gtDrawPanel must come first. With a frame height of
    // 1000, a panel measuring 700 puts y at 150, and one measuring 477 at 261.5.
    self.set_y((main.GAME_HEIGHT() - f.deref(mImgPanel(self)).height()) / 2);
  }
  for (int m = 0; m < kGtModeCount; ++m) {
    // Hides a mode that was visible before an app switch and is no longer offered. Skipping the
    // placement also keeps it from taking a cell, so the grid has no gap.
    if (!gtOffered(s, m, dragAndDropModes)) {
      f.deref(gtButton(self, m)).set_visible(false);
      continue;
    }
    NN<SimpleButton> b = f.deref(gtButton(self, m));
    b.set_visible(true);
    // Each call takes the next cell, so the buttons appear in mode order and the call must happen
    // once per visible button.
    GameTypeSelectionDialog_setButtonCoordinates(f, self, b);
  }
}

// Two columns 13 units either side of the middle line, rows one button and
// 13 units apart from 26 below the top; one or two buttons centred
// vertically, an odd last button (of 1, 3, 5 or 7) centred horizontally.
void GameTypeSelectionDialog_setButtonCoordinates(pc::FrameOf<Dialog>& f, NN<Dialog> self, SimpleButton button) {
  // The middle comes from the dialog's own measured width, so the panel must already be drawn.
  const double c = self.width() * 0.5;
  const int k = mCurrentButton(self) + 1;
  // The counter is one-based: after the reset in showButtons the first button placed gets k = 1.
  set_mCurrentButton(self, k);
  const int n = mNumberOfButtons(self);
  NN<SimpleButton> b = f.deref(button);
  const double w = b.width(), h = b.height(), d = self.height();
  // Odd positions go left and even ones right. An odd position that is also the last has no
  // partner in its row.
  const bool left = k % 2 == 1;
  const bool alone = left && k == n;
  // With the middle at 550 and a button 500 wide, x is 37 on the left, 563 on the right and 300
  // for a lone last button.
  b.set_x(alone ? c - w * 0.5 : left ? c - w - 13 : c + 13);
  // A single row is centred: a height of 477 and a button of 200 give y 138.5. Otherwise the
  // integer division puts two buttons in each row: with the same button height, positions 3 and 4
  // get 1 * 213 + 26 = 239 and position 5 gets 452.
  if (k <= 2 && n <= 2) b.set_y(d * 0.5 - h * 0.5);
  else b.set_y((h + 13) * ((k - 1) / 2) + 26);
}

}  // namespace game::impl
