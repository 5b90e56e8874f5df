// Holding: a script-2 movie shown through a Loader; reading the stage's
// focus gives its focused field a script object, so keys typed into it
// take the script-3 path.
#include "bodies/Holding.bodies.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/URLRequest.h"
#include "textdoc/tq/textdoc/Holding.h"
#include "vm/core/objects/script_core.h"

namespace textdoc::impl {

using api::glint_display::Loader;
using api::glint_events::Event;
using api::glint_net::URLRequest;
using tq_textdoc::Holding;

void Holding_ctor(pc::FrameOf<Holding>& f, NN<Holding> self) {
  f.superConstruct<api::glint_display::MovieClip>(self);
  NN<Loader> l = f.construct<Loader>();
  set__loader(self, l);
  self.addChild(l);
  f.call(l, "load"_n, f.construct<URLRequest>("old.qpv"_s));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
  self.stop();
}

void Holding_onFrame(pc::FrameOf<Holding>& f, NN<Holding> self, Event e) {
  pc::Value focus = f.get(pc::Value::ofObject(self.stage().p), "focus"_n);
  if (focus.isNull()) return;
  pc::Value text = f.get(focus, "text"_n);
  if (f.strictEquals(text, pc::Value::of(_seen(self)))) return;
  set__seen(self, f.toString(text));
  imports::trace(f, "focus"_s, f.get(focus, "type"_n), text);
}

}  // namespace textdoc::impl
