// BitmapButton: a sprite with two faces, the active look of the chosen
// option and the enabled look of one that can be chosen; exactly one shows.
#include "bodies/BitmapButton.bodies.h"

#include "game/views/BitmapButton.h"

namespace game::impl {

using api::glint_display::Sprite;
using game::views::BitmapButton;

namespace {

void show(pc::Frame& f, Sprite face, bool visible) { f.set(pc::Value(face), "visible"_n, visible); }

// The active face below the enabled one.
void addFaces(pc::Frame& f, NN<BitmapButton> self) {
  f.call(self, "addChild"_n, pc::Value(mActive(self)));
  f.call(self, "addChild"_n, pc::Value(mEnabled(self)));
}

}  // namespace

void BitmapButton_ctor(pc::FrameOf<BitmapButton>& f, NN<BitmapButton> self, Sprite active, Sprite enabled) {
  f.superConstruct<Sprite>(self);
  set_mActive(self, active);
  set_mEnabled(self, enabled);
  show(f, active, false);
  show(f, enabled, true);
  addFaces(f, self);
}

// New faces, the same state.
void BitmapButton_update(pc::FrameOf<BitmapButton>& f, NN<BitmapButton> self, Sprite active, Sprite enabled) {
  f.call(self, "removeChildren"_n);
  set_mActive(self, active);
  set_mEnabled(self, enabled);
  show(f, active, mIsActive(self));
  show(f, enabled, mIsEnabled(self));
  addFaces(f, self);
}

void BitmapButton_setActive(pc::FrameOf<BitmapButton>& f, NN<BitmapButton> self) {
  set_mIsActive(self, true);
  set_mIsEnabled(self, false);
  show(f, mActive(self), true);
  show(f, mEnabled(self), false);
}

void BitmapButton_setEnabled(pc::FrameOf<BitmapButton>& f, NN<BitmapButton> self) {
  set_mIsActive(self, false);
  set_mIsEnabled(self, true);
  show(f, mActive(self), false);
  show(f, mEnabled(self), true);
}

}  // namespace game::impl
