// ProgressBar: the row of task marks at the top of the game screen, one
// grey mark per task of the level, turning green one by one; at most 30.
//
// A level never has more than 30 tasks; a larger count shows the 30 marks
// there are, and answers past the last mark change nothing, rather than
// reading marks that do not exist.
//
// The marks are the embedded pictures ImgProgressGreen and ImgProgressGrey.
#include "bodies/ProgressBar.bodies.h"

#include "api/glint/display/Bitmap.h"
#include "game/AssetFactory.h"

namespace game::impl {

using game::ProgressBar;

namespace {

constexpr int32_t kMarks = 30;

}  // namespace

void ProgressBar_ctor(pc::FrameOf<ProgressBar>& f, NN<ProgressBar> self, double gameWidth, double gameHeight) {
  f.superConstruct<api::glint_display::Sprite>(self);
  set_mGameWidth(self, gameWidth);
  set_mGameHeight(self, gameHeight);
  set_mProgress(self, 0);
  set_mNumOfTasks(self, kMarks);
  NN<builtin::Array> greens = f.construct<builtin::Array>(), greys = f.construct<builtin::Array>();
  NN<game::AssetFactory::Class> assets = f.classOf<game::AssetFactory>();
  for (int32_t i = 0; i < kMarks; ++i) {
    pc::Value green = f.construct(assets.ImgProgressGreen());
    const double step = f.toNumber(f.get(green, "width"_n)) + 15;
    f.set(green, "x"_n, i * step);
    f.set(green, "y"_n, 0.0);
    f.set(green, "visible"_n, false);
    f.set(green, "smoothing"_n, true);
    f.call(greens, "push"_n, green);
    pc::Value grey = f.construct(assets.ImgProgressGrey());
    f.set(grey, "x"_n, i * step);
    f.set(grey, "y"_n, 0.0);
    f.set(grey, "visible"_n, true);
    f.set(grey, "smoothing"_n, true);
    f.call(greys, "push"_n, grey);
  }
  set_mGreenImages(self, greens);
  set_mGreyImages(self, greys);
}

void ProgressBar_initialize(pc::FrameOf<ProgressBar>& f, NN<ProgressBar> self, int32_t numOfTasks) {
  set_mNumOfTasks(self, numOfTasks);
  while (self.numChildren() > 0) self.removeChildAt(0);
  set_mProgress(self, 0);
  const int32_t shown = numOfTasks < 0 ? 0 : numOfTasks > kMarks ? kMarks : numOfTasks;
  pc::Value greens = pc::Value(mGreenImages(self)), greys = pc::Value(mGreyImages(self));
  for (int32_t i = 0; i < shown; ++i) {
    pc::Value green = f.getIndex(greens, uint32_t(i)), grey = f.getIndex(greys, uint32_t(i));
    f.set(green, "visible"_n, false);
    f.call(self, "addChild"_n, green);
    f.set(grey, "visible"_n, true);
    f.call(self, "addChild"_n, grey);
  }
  self.set_x(mGameWidth(self) * 0.5 - self.width() * 0.5);
}

void ProgressBar_questionAnswered(pc::FrameOf<ProgressBar>& f, NN<ProgressBar> self) {
  const int32_t at = mProgress(self);
  if (at < 0 || at >= kMarks) return;
  f.set(f.getIndex(pc::Value(mGreyImages(self)), uint32_t(at)), "visible"_n, false);
  f.set(f.getIndex(pc::Value(mGreenImages(self)), uint32_t(at)), "visible"_n, true);
  set_mProgress(self, at + 1);
}

bool ProgressBar_allTasksCompleted(pc::FrameOf<ProgressBar>& f, NN<ProgressBar> self) {
  return mProgress(self) == mNumOfTasks(self);
}

}  // namespace game::impl
