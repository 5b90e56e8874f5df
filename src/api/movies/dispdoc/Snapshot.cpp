// SnapshotDoc: a text snapshot is found again from the root of the movie
// whose code took it, wherever that root goes on the stage; while the root
// is off the stage it finds nothing; a clip outside that root is snapshot
// from the stage's root.
#include "bodies/Snapshot.bodies.h"

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "dispdoc/tq/dispdoc/SnapshotDoc.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using tq_dispdoc::SnapshotDoc;

namespace {

// The count, the first five characters and where "age" starts.
void traceSnapshot(pc::Frame& f, pc::StrLit what, pc::Value snapshot) {
  imports::trace(f, what, f.get(snapshot, "charCount"_n), f.call(snapshot, "getText"_n, int32_t(0), int32_t(5)),
                 f.call(snapshot, "findText"_n, int32_t(0), f.str("age"_s), true));
}

}  // namespace

void SnapshotDoc_ctor(pc::FrameOf<SnapshotDoc>& f, NN<SnapshotDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  pc::Value own = self.textSnapshot();
  traceSnapshot(f, "own"_s, own);
  NN<Sprite> holder = f.construct<Sprite>();
  stage.addChild(holder);
  holder.addChild(self);
  traceSnapshot(f, "moved"_s, own);
  stage.removeChild(holder);
  traceSnapshot(f, "off stage"_s, own);
  stage.addChild(holder);
  traceSnapshot(f, "back"_s, own);
  NN<Sprite> outside = f.construct<Sprite>();
  stage.addChild(outside);
  outside.addChild(self.getChildAt(int32_t(0)));
  traceSnapshot(f, "outside"_s, outside.textSnapshot());
  traceSnapshot(f, "own after"_s, own);
}

}  // namespace dispdoc::impl
