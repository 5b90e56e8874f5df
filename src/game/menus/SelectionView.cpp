// SelectionView, the game mode and app selection screen: only what the
// start-up and the app configuration call is built here. It is made
// hidden and asks the current app configuration for its buttons; the
// layout figures are kept and each button's four storage suffixes are
// registered (in mButtonStorageSuffixes, four per button), but no button
// is drawn: drawing, scrolling, the star statistics and the handlers are
// pending for the menu screens' work.
#include "bodies/SelectionView.bodies.h"

#include "game/AppSettings.h"
#include "game/IAppConfig.h"
#include "game/Main.h"

namespace game::impl {

using game::views::SelectionView;

void SelectionView_ctor(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.set_mButtonStorageSuffixes(f.construct<builtin::Array>());
  self.set_visible(false);
  game::IAppConfig config = f.classOf<game::AppSettings>().mCurrentAppConfig();
  f.deref(config).addBundleButtons(self);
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

// Past the screen's most buttons nothing more is registered.
void SelectionView_addDialogButtonNextLine(pc::FrameOf<SelectionView>& f, NN<SelectionView> self, String* btnTitle,
                                           int32_t trainerSuffix, int32_t voraZizaSuffix, int32_t vivavorSuffix,
                                           int32_t trickShotSuffix, double titleXAdjustment) {
  if (mNumberOfButtons(self) >= mMaxNumberOfButtons(self)) return;
  pc::Value suffixes = pc::Value(self.mButtonStorageSuffixes());
  for (int32_t s : {trainerSuffix, voraZizaSuffix, vivavorSuffix, trickShotSuffix}) f.call(suffixes, "push"_n, s);
  set_mNumberOfButtons(self, mNumberOfButtons(self) + 1);
}

void SelectionView_activate(pc::FrameOf<SelectionView>& f, NN<SelectionView> self) {
  NN<game::Main> app = f.deref(mApp(self));
  app.set_mCurrentView(app.VIEW_SELECTION());
  self.set_visible(true);
}

// No edge controls are built yet, so nothing moves.
void SelectionView_updateOffset(pc::FrameOf<game::views::SelectionView>& f, NN<game::views::SelectionView> self) {}

}  // namespace game::impl
