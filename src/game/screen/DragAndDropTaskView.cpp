// DragAndDropTaskView, the drag-and-drop screen: only its making (hidden)
// and its re-anchoring (no edge controls yet, so nothing moves) are built
// here; the screen itself is pending for the drag-and-drop work.
#include "bodies/DragAndDropTaskView.bodies.h"

#include "game/Main.h"

namespace game::impl {

using game::views::DragAndDropTaskView;

void DragAndDropTaskView_ctor(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self, game::Main app) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mApp(self, app);
  self.set_visible(false);
}

void DragAndDropTaskView_updateOffset(pc::FrameOf<DragAndDropTaskView>& f, NN<DragAndDropTaskView> self) {}

}  // namespace game::impl
