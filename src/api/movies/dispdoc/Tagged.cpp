// MetaDoc: the values placements carry become their objects' metaData
// before the objects are heard of; Tagged sees none in its constructor.
#include "bodies/Tagged.bodies.h"

#include "api/glint/events/Event.h"
#include "dispdoc/tq/dispdoc/LabelDoc.h"
#include "dispdoc/tq/dispdoc/MetaDoc.h"
#include "dispdoc/tq/dispdoc/Tagged.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_events::Event;
using tq_dispdoc::LabelDoc;
using tq_dispdoc::MetaDoc;
using tq_dispdoc::Tagged;

void MetaDoc_ctor(pc::FrameOf<MetaDoc>& f, NN<MetaDoc> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "first"_s, f.get(f.deref(self.first()).metaData(), "label"_n));
  self.addEventListener(f.str("added"_s), pc::ObjectHandle{f.get(self, "onAdded"_n).object()});
}

// The object's name, then its metaData: null, or its label and count.
void MetaDoc_onAdded(pc::FrameOf<MetaDoc>& f, NN<MetaDoc> self, Event event) {
  pc::Value target = f.deref(event).target();
  pc::Value meta = f.get(target, "metaData"_n);
  if (f.strictEquals(meta, pc::Value::null())) {
    imports::trace(f, "added"_s, f.get(target, "name"_n), meta);
    return;
  }
  imports::trace(f, "added"_s, f.get(target, "name"_n), f.get(meta, "label"_n), f.get(meta, "n"_n),
                 f.strictEquals(self.good(), target));
}

void LabelDoc_ctor(pc::FrameOf<LabelDoc>& f, NN<LabelDoc> self) {
  f.superConstruct<MovieClip>(self);
  // The scenes hold their labels: kept, so are the labels.
  const pc::Value scenes = pc::Value::ofObject(f.derefObject(self.scenes()));
  f.set(self, "labels"_n, scenes);
  const int32_t count = f.toInt32(f.get(scenes, "length"_n));
  for (int32_t s = 0; s < count; ++s) {
    const pc::Value labels = f.get(f.getIndex(scenes, uint32_t(s)), "labels"_n);
    const int32_t length = f.toInt32(f.get(labels, "length"_n));
    for (int32_t i = 0; i < length; ++i)
      f.call(f.getIndex(labels, uint32_t(i)), "addEventListener"_n, f.str("frameLabel"_s), f.get(self, "onLabel"_n));
  }
}

void LabelDoc_onLabel(pc::FrameOf<LabelDoc>& f, NN<LabelDoc> self, Event event) {
  const pc::Value name = f.get(f.deref(event).target(), "name"_n);
  imports::trace(f, "label"_s, name, self.currentFrame());
  if (f.strictEquals(name, pc::Value::of(f.str("end"_s)))) set__ends(self, _ends(self) + 1);
  if (_ends(self) == 2) self.stop();
}

void Tagged_ctor(pc::FrameOf<Tagged>& f, NN<Tagged> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "tagged"_s, self.name(), self.metaData());
}

}  // namespace dispdoc::impl
