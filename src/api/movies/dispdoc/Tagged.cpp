// MetaDoc: the values placements carry become their objects' metaData
// before the objects are heard of; Tagged sees none in its constructor.
#include "bodies/Tagged.bodies.h"

#include "api/glint/events/Event.h"
#include "dispdoc/tq/dispdoc/MetaDoc.h"
#include "dispdoc/tq/dispdoc/Tagged.h"

namespace dispdoc::impl {

using api::glint_display::MovieClip;
using api::glint_events::Event;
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

void Tagged_ctor(pc::FrameOf<Tagged>& f, NN<Tagged> self) {
  f.superConstruct<MovieClip>(self);
  imports::trace(f, "tagged"_s, self.name(), self.metaData());
}

}  // namespace dispdoc::impl
