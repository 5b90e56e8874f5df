// ReachDoc and ReachSide: the stage's child operations across two domains,
// traced as they answer.
#include "bodies/Reach.bodies.h"
#include "traced.h"

#include <string>

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Loader.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/net/URLRequest.h"
#include "dispdoc/tq/dispdoc/ReachDoc.h"
#include "dispdoc/tq/dispdoc/ReachSide.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"

namespace dispdoc::impl {

using api::glint_display::Loader;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_net::URLRequest;
using tq_dispdoc::ReachDoc;
using tq_dispdoc::ReachSide;

namespace {

// The stage's children by name, in order ("?" for one the caller may not
// be handed).
void traceOrder(pc::Frame& f, const char* label, NN<Stage> stage) {
  std::string names;
  for (int32_t i = 0; i < stage.numChildren(); ++i) {
    std::string name = "?";
    f.tryCatch([&] { name = tq::utf8Text(f.toString(f.get(stage.getChildAt(i), "name"_n))); },
               pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
    names += (i ? " " : "") + name;
  }
  imports::trace(f, f.core()->newStringUTF8(label), f.core()->newStringUTF8(names.c_str()));
}

}  // namespace

void ReachDoc_ctor(pc::FrameOf<ReachDoc>& f, NN<ReachDoc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Stage> stage = f.deref(self.stage());
  self.set_name(f.str("root"_s));
  NN<Sprite> mine = f.construct<Sprite>();
  mine.set_name(f.str("mine"_s));
  stage.addChild(mine);
  set__mine(self, mine);
  const std::string url = tq::utf8Text(f.toString(f.get(f.get(self, "loaderInfo"_n), "url"_n)));
  const std::string local = "http://127.0.0.1:";
  if (url.rfind(local, 0) != 0) return;
  const std::string port = url.substr(local.size(), url.find('/', local.size()) - local.size());
  NN<Loader> loader = f.construct<Loader>();
  self.addChild(loader);
  set__loader(self, loader);
  const std::string other = "http://127.0.0.2:" + port + "/side.qpv";
  loader.load(f.construct<URLRequest>(f.core()->newStringUTF8(other.c_str())), {});
  f.call(f.get(f.get(loader, "contentLoaderInfo"_n), "sharedEvents"_n), "addEventListener"_n, f.str("tried"_s),
         f.get(self, "onTried"_n));
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// The side was refused the stage: its domain is allowed now, and it is
// told to try again.
void ReachDoc_onTried(pc::FrameOf<ReachDoc>& f, NN<ReachDoc> self, Event event) {
  f.call(f.getDefinition("glint.system::Security"_n), "allowDomain"_n, f.str("127.0.0.2"_s));
  imports::trace(f, "allowed"_s);
  f.call(f.get(event, "target"_n), "dispatchEvent"_n, f.construct<Event>(f.str("go"_s)));
}

// Once the side's sprite is on the stage: its child is refused (both
// operations, either swap order), indexes without a child are a RangeError
// for removeChildAt and nothing for a swap, and the document's own two
// children swap and leave.
void ReachDoc_onFrame(pc::FrameOf<ReachDoc>& f, NN<ReachDoc> self, Event) {
  NN<Stage> stage = f.deref(self.stage());
  if (_done(self) || stage.numChildren() < 3) return;
  set__done(self, true);
  traceOrder(f, "stage", stage);
  traced(f, "remove side"_s, [&] { stage.removeChildAt(2); });
  traced(f, "swap side second"_s, [&] { stage.swapChildrenAt(1, 2); });
  traced(f, "swap side first"_s, [&] { stage.swapChildrenAt(2, 0); });
  traced(f, "swap past the end"_s, [&] { stage.swapChildrenAt(1, 9); });
  traced(f, "remove past the end"_s, [&] { stage.removeChildAt(9); });
  traced(f, "remove negative"_s, [&] { stage.removeChildAt(-1); });
  traceOrder(f, "unchanged", stage);
  stage.swapChildrenAt(0, 1);
  traceOrder(f, "own swapped", stage);
  imports::trace(f, "removed own"_s, f.get(stage.removeChildAt(0), "name"_n));
  traceOrder(f, "left", stage);
}

void ReachSide_ctor(pc::FrameOf<ReachSide>& f, NN<ReachSide> self) {
  f.superConstruct<MovieClip>(self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onFrame"_n).object()});
}

// On the first frame it is on the stage: the stage's owner refuses it
// (2070), and the document's root (stage child 0) is not the side's to
// remove or swap (2047). Then it tells the document.
void ReachSide_onFrame(pc::FrameOf<ReachSide>& f, NN<ReachSide> self, Event) {
  if (_done(self) || !self.stage().p) return;
  set__done(self, true);
  NN<Stage> stage = f.deref(self.stage());
  NN<Sprite> sprite = f.construct<Sprite>();
  sprite.set_name(f.str("side"_s));
  set__sprite(self, sprite);
  traced(f, "side add"_s, [&] { stage.addChild(sprite); });
  traced(f, "side count"_s, [&] { stage.numChildren(); });
  traced(f, "side remove root"_s, [&] { stage.removeChildAt(0); });
  traced(f, "side swap root"_s, [&] { stage.swapChildrenAt(1, 0); });
  pc::Value shared = f.get(f.get(self, "loaderInfo"_n), "sharedEvents"_n);
  f.call(shared, "addEventListener"_n, f.str("go"_s), f.get(self, "onGo"_n));
  f.call(shared, "dispatchEvent"_n, f.construct<Event>(f.str("tried"_s)));
}

// Allowed by the stage's owner: the side's sprite goes on the stage.
void ReachSide_onGo(pc::FrameOf<ReachSide>& f, NN<ReachSide> self, Event) {
  NN<Stage> stage = f.deref(self.stage());
  stage.addChild(f.deref(_sprite(self)));
  traceOrder(f, "side sees", stage);
}

}  // namespace dispdoc::impl
