// DragAndDropOperand: a number slot of the drag-and-drop equation. It holds
// the question mark and the pictures of 1 to 10 one over another and shows
// exactly the one of its value.
#include "bodies/DragAndDropOperand.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "game/AssetFactory.h"

namespace game::impl {

using api::glint_display::Bitmap;
using game::utils_drag_and_drop::DragAndDropOperand;

namespace {

// A value outside the eleven pictures would read past the slot's array;
// such a value shows nothing rather than failing in a touch handler.
bool opShown(int32_t value) { return value >= 0 && value <= 10; }

}  // namespace

void DragAndDropOperand_ctor(pc::FrameOf<DragAndDropOperand>& f, NN<DragAndDropOperand> self, int32_t value, double x,
                             double y) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  const pc::Value classes[11] = {a.ImgQuestion2(), a.ImgD1(), a.ImgD2(), a.ImgD3(), a.ImgD4(), a.ImgD5(),
                                 a.ImgD6(),        a.ImgD7(), a.ImgD8(), a.ImgD9(), a.ImgD10()};
  Bitmap pictures[11];
  for (int i = 0; i < 11; ++i) pictures[i] = f.coerce<Bitmap>(f.construct(classes[i]));
  set_mImgQuestion(self, pictures[0]);
  set_mImgD1(self, pictures[1]);
  set_mImgD2(self, pictures[2]);
  set_mImgD3(self, pictures[3]);
  set_mImgD4(self, pictures[4]);
  set_mImgD5(self, pictures[5]);
  set_mImgD6(self, pictures[6]);
  set_mImgD7(self, pictures[7]);
  set_mImgD8(self, pictures[8]);
  set_mImgD9(self, pictures[9]);
  set_mImgD10(self, pictures[10]);
  NN<builtin::Array> images = f.construct<builtin::Array>();
  for (int i = 0; i < 11; ++i) f.call(images, "push"_n, pc::Value(pictures[i]));
  set_mImageArray(self, images);
  self.set_x(x);
  self.set_y(y);
  self.set_mCurrentValue(value);
  for (int i = 0; i < 11; ++i) {
    NN<Bitmap> p = f.deref(pictures[i]);
    p.set_smoothing(true);
    p.set_visible(false);
    p.set_x(0);
    p.set_y(0);
    self.addChild(p);
  }
  if (opShown(value)) f.deref(pictures[value]).set_visible(true);
}

void DragAndDropOperand_setValue(pc::FrameOf<DragAndDropOperand>& f, NN<DragAndDropOperand> self, int32_t value) {
  pc::Value images = pc::Value(mImageArray(self));
  if (opShown(self.mCurrentValue())) f.set(f.getIndex(images, uint32_t(self.mCurrentValue())), "visible"_n, false);
  self.set_mCurrentValue(value);
  if (opShown(value)) f.set(f.getIndex(images, uint32_t(value)), "visible"_n, true);
}

}  // namespace game::impl
