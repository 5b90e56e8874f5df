// The widgets' test document: the progress bar.
#include "bodies/WidgetsDoc.bodies.h"

#include "game/ProgressBar.h"
#include "gamedocs/tq/gamedocs/WidgetsDoc.h"

namespace gamedocs::impl {

namespace {

void traceBar(pc::Frame& f, pc::StrLit what, NN<game::ProgressBar> bar) {
  int32_t green = 0;
  const int32_t n = bar.numChildren();
  // Children alternate green, grey: the green ones are the even places.
  for (int32_t i = 0; i < n; i += 2)
    if (f.toBoolean(f.get(f.call(bar, "getChildAt"_n, i), "visible"_n))) ++green;
  imports::trace(f, what, n, green, bar.x(), bar.allTasksCompleted());
}

}  // namespace

void WidgetsDoc_ctor(pc::FrameOf<tq_gamedocs::WidgetsDoc>& f, NN<tq_gamedocs::WidgetsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<game::ProgressBar> bar = f.construct<game::ProgressBar>(1280.0, 800.0);
  bar.initialize(10);
  traceBar(f, "ten"_s, bar);
  for (int i = 0; i < 9; ++i) bar.questionAnswered();
  traceBar(f, "nine answered"_s, bar);
  bar.questionAnswered();
  traceBar(f, "ten answered"_s, bar);
  bar.initialize(10);
  traceBar(f, "again"_s, bar);
  bar.initialize(40);
  for (int i = 0; i < 45; ++i) bar.questionAnswered();
  traceBar(f, "forty"_s, bar);
  imports::trace(f, "done"_s);
}

}  // namespace gamedocs::impl
