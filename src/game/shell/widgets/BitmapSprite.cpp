// BitmapSprite: a sprite holding one picture, optionally centred on the
// sprite's origin and moved down by an offset.
#include "bodies/BitmapSprite.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "game/utils/BitmapSprite.h"

namespace game::impl {

using game::utils::BitmapSprite;

void BitmapSprite_ctor(pc::FrameOf<BitmapSprite>& f, NN<BitmapSprite> self, api::glint_display::Bitmap content,
                       bool shiftHalfSize, double offsetY, bool activateSmoothing) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<api::glint_display::Bitmap> picture = f.deref(content);
  if (activateSmoothing) f.set(picture, "smoothing"_n, true);
  if (shiftHalfSize) {
    picture.set_x(-0.5 * picture.width());
    picture.set_y(-0.5 * picture.height());
  }
  picture.set_y(picture.y() + offsetY);
  self.addChild(picture);
}

}  // namespace game::impl
