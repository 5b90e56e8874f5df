// DragAndDropBitmapSprite: a fixed sign of the drag-and-drop equation, its
// picture at the sprite's origin.
#include "bodies/DragAndDropBitmapSprite.bodies.h"

#include "api/glint/display/Bitmap.h"

namespace game::impl {

using game::utils_drag_and_drop::DragAndDropBitmapSprite;

void DragAndDropBitmapSprite_ctor(pc::FrameOf<DragAndDropBitmapSprite>& f, NN<DragAndDropBitmapSprite> self,
                                  api::glint_display::Bitmap img, double x, double y) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mImg(self, img);
  NN<api::glint_display::Bitmap> picture = f.deref(img);
  picture.set_x(0);
  picture.set_y(0);
  self.addChild(picture);
  self.set_x(x);
  self.set_y(y);
}

}  // namespace game::impl
