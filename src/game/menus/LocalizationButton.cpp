// LocalizationButton, a notation switch of the information screen: two
// faces (left half chosen, right half chosen) of the sign notation or the
// decimal separator; a tap flips the stored value and redraws the option
// buttons that show it.
#include "bodies/LocalizationButton.bodies.h"

#include "game/AppSettings.h"
#include "game/ButtonRenderer.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/views/ButtonLockManager.h"
#include "game/views/MainView.h"

namespace game::impl {

using api::glint_display::Sprite;
using game::views::LocalizationButton;

namespace {

// The switch types, as the class's constants number them.
constexpr int32_t kLbMathSign = 1, kLbDecimalSign = 2;

NN<game::Main> lbApp(pc::Frame& f) { return f.deref(f.classOf<game::AppSettings>().mApp()); }

}  // namespace

void LocalizationButton_ctor(pc::FrameOf<LocalizationButton>& f, NN<LocalizationButton> self, int32_t type) {
  f.superConstruct<Sprite>(self);
  set_mType(self, type);
  self.updateImages();
}

void LocalizationButton_updateImages(pc::FrameOf<LocalizationButton>& f, NN<LocalizationButton> self) {
  NN<game::ButtonRenderer::Class> renderer = f.classOf<game::ButtonRenderer>();
  self.removeChildren(0, 2147483647);
  NN<Sprite> left = f.deref(renderer.renderLocalizationButton(1, mType(self)));
  left.set_visible(false);
  set_mLeftSelected(self, left);
  self.addChild(left);
  NN<Sprite> right = f.deref(renderer.renderLocalizationButton(2, mType(self)));
  right.set_visible(false);
  set_mRightSelected(self, right);
  self.addChild(right);
  LocalizationButton_setVisibleImage(f, self);
}

// Value 1 chooses the left half; any other value, one no tap could have
// stored included, the right.
void LocalizationButton_setVisibleImage(pc::FrameOf<LocalizationButton>& f, NN<LocalizationButton> self) {
  NN<game::Main> app = lbApp(f);
  int32_t value;
  if (mType(self) == kLbMathSign) value = app.mMathLocalization();
  else if (mType(self) == kLbDecimalSign) value = app.mDecimalLocalization();
  else return;
  f.deref(mLeftSelected(self)).set_visible(value == 1);
  f.deref(mRightSelected(self)).set_visible(value != 1);
}

void LocalizationButton_switchLocalization(pc::FrameOf<LocalizationButton>& f, NN<LocalizationButton> self) {
  NN<game::Main> app = lbApp(f);
  NN<game::GameEngine> engine = f.deref(app.mGameEngine());
  if (mType(self) == kLbDecimalSign)
    engine.setDecimalLocalization(app.mDecimalLocalization() == 1 ? 2 : 1);
  else if (mType(self) == kLbMathSign)
    engine.setMathLocalization(app.mMathLocalization() == 1 ? 2 : 1);
  LocalizationButton_setVisibleImage(f, self);
  f.deref(f.deref(app.mMainView()).mButtonLockManager()).updateButtons();
}

}  // namespace game::impl
