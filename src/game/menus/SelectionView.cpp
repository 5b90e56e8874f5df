// SelectionView, the game mode and app selection screen: the block of game
// buttons the app configuration lays out through the layout operations,
// their star totals, the overlay and the game mode dialog, and the hand-over
// to the level selection screen. The bundle strip of the multi-app set, its
// scrolling and the app switch are not built: with MULTI_APP_BUNDLE off
// (the shipped configuration) nothing here reaches them.
#include "bodies/SelectionView.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/text/TextField.h"
#include "game/AppSettings.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/IAppConfig.h"
#include "game/Main.h"
#include "game/SoundManager.h"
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

constexpr int kSvButtons = 20;  // mMaxNumberOfButtons: the fields mBtn1 ... mBtn20
constexpr int kSvColumns = 7;   // game mode columns of a storage row

// The private handler of game button n's listener, at n - 1.
constexpr uint32_t kSvHandlers[kSvButtons] = {
#define TQ_SV_AT(n) game::views::link::views_SelectionView_at::L_onBtn##n##Click
    TQ_SV_AT(1),  TQ_SV_AT(2),  TQ_SV_AT(3),  TQ_SV_AT(4),  TQ_SV_AT(5),  TQ_SV_AT(6),  TQ_SV_AT(7),
    TQ_SV_AT(8),  TQ_SV_AT(9),  TQ_SV_AT(10), TQ_SV_AT(11), TQ_SV_AT(12), TQ_SV_AT(13), TQ_SV_AT(14),
    TQ_SV_AT(15), TQ_SV_AT(16), TQ_SV_AT(17), TQ_SV_AT(18), TQ_SV_AT(19), TQ_SV_AT(20),
#undef TQ_SV_AT
};

#define TQ_SV_EACH(X) \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19) X(20)

SimpleButton svButton(NN<SelectionView> self, int n) {
  switch (n) {
#define TQ_SV_GET(k) \
  case k: return mBtn##k(self);
    TQ_SV_EACH(TQ_SV_GET)
#undef TQ_SV_GET
    default: return SimpleButton();
  }
}

void svSetButton(NN<SelectionView> self, int n, SimpleButton b) {
  switch (n) {
#define TQ_SV_SET(k) \
  case k: set_mBtn##k(self, b); break;
    TQ_SV_EACH(TQ_SV_SET)
#undef TQ_SV_SET
    default: break;
  }
}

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

double svNumber(pc::Frame& f, pc::Value o, pc::NameLit name) { return f.toNumber(f.get(o, name)); }

Bitmap svPicture(pc::Frame& f, pc::Value cls) { return f.coerce<Bitmap>(f.construct(cls)); }

pc::Value svRow(pc::Frame& f, NN<SelectionView> self, int n) {
  return f.getIndex(pc::Value(self.mButtonStorageSuffixes()), uint32_t(n));
}

int32_t svSuffix(pc::Frame& f, NN<SelectionView> self, int n, int column) {
  return f.toInt32(f.getIndex(svRow(f, self, n), uint32_t(column)));
}

// A row the layout never filled (a button of the non-dialog operations)
// holds only zeros: it names the progress record of no button.
bool svRowFilled(pc::Frame& f, NN<SelectionView> self, int n) {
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

void svHandle(NN<SelectionView> self, uint32_t at, pc::Value event) {
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_SelectionView[at]), 1, a);
}

// A private operation of the bundle strip, reached by dispatch; its body is
// not built, so it raises as any pending body does.
void svStrip(NN<SelectionView> self, uint32_t at) {
  uint64_t a[1] = {pc::toBits(self)};
  pc::callDispatch(self.p, pc::cellValue(game::views::link::views_SelectionView[at]), 0, a);
}

void svInteractivity(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, bool on) {
  pc::Value listeners = pc::Value(mListeners(self));
  for (int n = 1; n <= svLastButton(self); ++n) {
    NN<SimpleButton> b = f.deref(svButton(self, n));
    b.set_enabled(on);
    pc::Value listener = f.getIndex(listeners, uint32_t(n - 1));
    if (on) f.call(pc::Value(b), "addEventListener"_n, "click"_s, listener, false, 0, false);
    else f.call(pc::Value(b), "removeEventListener"_n, "click"_s, listener, false);
  }
  if (f.classOf<AppSettings>().MULTI_APP_BUNDLE()) {
    if (on) {
      svStrip(self, game::views::link::views_SelectionView_at::L_enableAppBundleButtons);
      self.enableScrolling();
    } else {
      svStrip(self, game::views::link::views_SelectionView_at::L_disableAppBundleButtons);
      self.disableScrolling();
    }
  }
}

// A text field of a face: the shared format at `size` as its default, drawn
// with the embedded font, not selectable.
void svText(pc::Frame& f, pc::Value field, pc::Value format, double size, pc::StrLit autoSize) {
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
  const double right = svNumber(f, field, "x"_n) + svNumber(f, field, "width"_n);
  f.set(field, "text"_n, text);
  f.set(field, "x"_n, right - svNumber(f, field, "width"_n));
}

// One button of the block, placed at (x, y); false when the block is full.
// The twenty-first and later are refused with one trace line: there is no
// field and no star count for them.
bool svAdd(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title, double width, double height,
           double x, double y, double fontSize, double starSize, bool sling, double titleXAdjustment) {
  if (mNumberOfButtons(self) >= mMaxNumberOfButtons(self) || mNumberOfButtons(self) >= kSvButtons) {
    imports::trace(f, "SelectionView: the block holds at most"_s, kSvButtons, "game buttons; the button"_s,
                   pc::Value::of(title), "is not added"_s);
    return false;
  }
  const int n = mNumberOfButtons(self) + 1;
  set_mNumberOfButtons(self, n);
  Sprite up =
      SelectionView_drawButton(f, self, title, fontSize, starSize, width, height, false, n, 0, sling, titleXAdjustment);
  Sprite down = SelectionView_drawButton(f, self, title, fontSize, starSize, width, height, true, n,
                                         mMaxNumberOfButtons(self), sling, titleXAdjustment);
  NN<SimpleButton> b = f.construct<SimpleButton>(pc::Value(up), pc::Value(up), pc::Value(down), pc::Value(down));
  svSetButton(self, n, b);
  f.deref(mButtonsContainer(self)).addChild(b);
  b.set_x(x);
  b.set_y(y);
  set_mLastButtonX(self, x);
  set_mLastButtonY(self, y);
  set_mLastButtonHeight(self, b.height());
  set_mLastButtonWidth(self, b.width());
  if (y + mLastButtonHeight(self) + mVSpaceBetweenButtons(self) > mNextLineY(self))
    set_mNextLineY(self, y + mLastButtonHeight(self) + mVSpaceBetweenButtons(self));
  return true;
}

bool svAddHere(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* title, double width, double x,
               double y, bool sling, double titleXAdjustment) {
  return svAdd(f, self, title, width, mCurrentButonHeight(self), x, y, mCurrentButtonTitleFontSize(self),
               mCurrentButtonStarCountFontSize(self), sling, titleXAdjustment);
}

double svRightX(NN<SelectionView> self) {
  return mLastButtonX(self) + mLastButtonWidth(self) + mHSpaceBetweenButtons(self);
}

// The seven suffixes of a dialog button's row: the last three derived from
// the Vivavor and Varer Arad ones.
void svRecord(pc::Frame& f, NN<SelectionView> self, int32_t trainer, int32_t voraZiza, int32_t vivavor,
              int32_t trickShot) {
  pc::Value row = svRow(f, self, mNumberOfButtons(self));
  const int32_t entries[kSvColumns] = {trainer, voraZiza, vivavor, trickShot, vivavor + 100, trickShot + 100,
                                       trickShot + 200};
  for (int k = 0; k < kSvColumns; ++k) f.setIndex(row, uint32_t(k), pc::Value::of(entries[k]));
}

}  // namespace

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
  for (int i = 0; i <= 2 * mMaxNumberOfButtons(self); ++i) f.call(stats, "push"_n, f.construct(textField));
  pc::Value rows = pc::Value(self.mButtonStorageSuffixes());
  for (int i = 0; i <= mMaxNumberOfButtons(self); ++i)
    f.call(rows, "push"_n, f.newArray(0, 0, 0, 0, 0, 0, 0));

  pc::Value listeners = f.newArray();
  for (int n = 1; n <= kSvButtons; ++n) {
    auto act = f.newActivation<SelectionView_ctor_Act>();
    act.set_owner(self);
    act.set_handler(n - 1);
    f.call(listeners, "push"_n, f.newClosure(kFn_SelectionView_ctor_clicked, act));
  }
  set_mListeners(self, f.coerce<builtin::Array>(listeners));

  self.set_visible(false);
  set_mButtonsContainer(self, f.construct<Sprite>());
  if (s.MULTI_APP_BUNDLE()) set_mMultiAppButtonsContainer(self, f.construct<Sprite>());

  f.deref(s.mCurrentAppConfig()).addBundleButtons(self);

  if (s.MULTI_APP_BUNDLE()) {
    svStrip(self, game::views::link::views_SelectionView_at::L_addMultiAppBundleButtons);
    self.addChild(mMultiAppButtonsContainer(self));
    svStrip(self, game::views::link::views_SelectionView_at::L_calculateMultiAppButtonsContainerPosistion);
  }
  NN<game::Main> main = f.deref(app);
  NN<Sprite> block = f.deref(mButtonsContainer(self));
  self.addChild(block);
  if (s.MULTI_APP_BUNDLE()) {
    svStrip(self, game::views::link::views_SelectionView_at::L_calculateButtonsContainerPosition);
  } else {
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
  self.addChild(overlay);

  NN<game::views::GameTypeSelectionDialog> dialog =
      f.construct<game::views::GameTypeSelectionDialog>(app, SelectionView(self));
  set_mGameTypeSelectionDialog(self, dialog);
  dialog.set_x((main.GAME_WIDTH() - dialog.width()) / 2);
  dialog.set_y((main.GAME_HEIGHT() - dialog.height()) / 2);
  dialog.set_visible(false);
  self.addChild(dialog);
}

void SelectionView_ctor_clicked(pc::Frame& f, pc::Value, api::glint_events::MouseEvent event) {
  auto act = f.closureScope<SelectionView_ctor_Act>();
  svHandle(f.deref(act.owner()), kSvHandlers[act.handler()], pc::Value(event));
}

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

void SelectionView_addDoubleButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                           double titleXAdjustment) {
  if (!svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), false, titleXAdjustment))
    return;
  svAddHere(f, self, f.str(""_s), mCurrentSideButtonWidth(self), svRightX(self), mLastButtonY(self), true, 0);
}

void SelectionView_addDialogButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                           int32_t trainerSuffix, int32_t voraZizaSuffix, int32_t vivavorSuffix,
                                           int32_t trickShotSuffix, double titleXAdjustment) {
  if (svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), false, titleXAdjustment))
    svRecord(f, self, trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix);
}

void SelectionView_addDialogButtonRight(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                        int32_t trainerSuffix, int32_t voraZizaSuffix, int32_t vivavorSuffix,
                                        int32_t trickShotSuffix, double titleXAdjustment) {
  if (svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), svRightX(self), mLastButtonY(self), false,
                titleXAdjustment))
    svRecord(f, self, trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix);
}

void SelectionView_addButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                     bool withSlingImage, double titleXAdjustment) {
  svAddHere(f, self, btnTitle, mCurrentMainButtonWidth(self), 0, mNextLineY(self), withSlingImage, titleXAdjustment);
}

void SelectionView_addButtonRight(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                  bool withSlingImage, bool isMain, double extraHSpace, double titleXAdjustment) {
  svAddHere(f, self, btnTitle, isMain ? mCurrentMainButtonWidth(self) : mCurrentSideButtonWidth(self),
            svRightX(self) + extraHSpace, mLastButtonY(self), withSlingImage, titleXAdjustment);
}

void SelectionView_addButton(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                             double btnWidth, double btnHeight, double btnX, double btnY, double fontSize,
                             double starStatsSize, bool withSlingImage, double titleXAdjustment) {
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
  const bool ru = (f.strictEquals(pc::Value::of(language), pc::Value::of(f.str("ru"_s))) &&
                   s.ENABLE_RUSSIAN_TRANSLATION()) ||
                  s.FORCE_RUSSIAN_TRANSLATION();
  pc::Value caption = f.construct(f.getDefinition("glint.text::TextField"_n));
  svText(f, caption, ru ? russian : latin, fontSize, "left"_s);
  f.set(caption, "text"_n, pc::Value::of(title));
  face.addChild(f.coerce<api::glint_text::TextField>(caption));
  f.set(caption, "x"_n, (face.width() - svNumber(f, caption, "width"_n)) / 2 + titleXAdjustment);
  f.set(caption, "y"_n, (face.height() - svNumber(f, caption, "height"_n)) / 2);

  NN<Bitmap> star = f.deref(svPicture(f, a.ImgStar()));
  star.set_smoothing(true);
  face.addChild(star);
  star.set_x(face.width() - star.width() - 8);
  star.set_y(face.height() - star.height() - 8);

  pc::Value count = f.getIndex(pc::Value(mStarStats(self)), uint32_t(storageSuffix + textFieldIndexOffset));
  svText(f, count, latin, starStatsSize, "left"_s);
  f.set(count, "text"_n, "---"_s);
  face.addChild(f.coerce<api::glint_text::TextField>(count));
  f.set(count, "x"_n, star.x() - svNumber(f, count, "width"_n) - 8);
  f.set(count, "y"_n, star.y() + (star.height() - svNumber(f, count, "height"_n)) / 2);

  if (withSlingImage) {
    NN<Bitmap> sling = f.deref(svPicture(f, a.ImgSlingFull()));
    sling.set_smoothing(true);
    sling.set_x(6);
    if (sling.height() > btnHeight - 12) {
      sling.set_scaleY((btnHeight - 12) / sling.height());
      sling.set_scaleX(sling.scaleY());
    }
    sling.set_y(6);
    face.addChild(sling);
  }
  return face;
}

void SelectionView_activate(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_SELECTION());
  SelectionView_updateStarStats(f, self);
  self.enableInteractivity();
  if (s.MULTI_APP_BUNDLE() && s.ENABLE_MULTI_APP_BUNDLE_SCROLLING()) 
    svStrip(self, game::views::link::views_SelectionView_at::L_positionMultiAppButtonsContainer);
  self.set_visible(true);
}

// Read afresh on every activation, for all twenty rows: a reset of the
// progress shows at once.
void SelectionView_updateStarStats(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<game::GameEngine> engine = f.deref(f.deref(mApp(self)).mGameEngine());
  pc::Value stats = pc::Value(mStarStats(self));
  const int rows = std::min(mMaxNumberOfButtons(self), kSvButtons);
  for (int n = 1; n <= rows; ++n) {
    int32_t total = 0;
    for (int k = 0; k < kSvColumns; ++k)
      total = pc::toInt32(double(total) + double(game::views::menuStars(
                                              engine.getTotalNumberOfStarsBundle(svSuffix(f, self, n, k)))));
    pc::Value text = pc::Value::of(f.coerceString(pc::Value::of(total)));
    svCountText(f, f.getIndex(stats, uint32_t(n)), text);
    svCountText(f, f.getIndex(stats, uint32_t(n + mMaxNumberOfButtons(self))), text);
  }
}

void SelectionView_deactivate(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, int32_t gameStorageSuffix) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  NN<game::Main> app = f.deref(mApp(self));
  s.set_GAME_STORAGE_SUFFIX(gameStorageSuffix);
  self.disableInteractivity();
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  engine.inializeForBundle();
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
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  int column;
  if (s.FORCE_VIVAVOR_MATH_GAME_ONLY()) column = 2;
  else if (s.FORCE_MATH_TRICK_SHOT_GAME_ONLY()) column = 3;
  else if (s.FORCE_MATH_SHOT_GAME_ONLY()) column = 1;
  else column = -1;
  if (!svRowFilled(f, self, n) || (column >= 0 && svSuffix(f, self, n, column) == 0)) {
    svNoRecord(f, n);
    return;
  }
  if (column < 0) {
    self.showGameTypeSelectionDialog(n);
    return;
  }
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
TQ_SV_EACH(TQ_SV_CLICK)
#undef TQ_SV_CLICK

void SelectionView_resetCurrentSettings(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<AppSettings::Class> s = f.classOf<AppSettings>();
  s.initTaskTypesAndRanges();
  s.set_REDUCED_RENDERING_SCALE(1.0);
}

// The bundle strip's pinning to the screen edge waits for the strip; the
// shipped configuration has none.
void SelectionView_updateOffset(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {}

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

void SelectionView_closeGameTypeSelectionDialog(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<game::views::GameTypeSelectionDialog> dialog = f.deref(mGameTypeSelectionDialog(self));
  dialog.disableInteractivity();
  dialog.set_visible(false);
  f.deref(mDialogOverlay(self)).set_visible(false);
  self.enableInteractivity();
}

#undef TQ_SV_EACH

}  // namespace game::impl
