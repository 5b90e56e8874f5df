// Peer: what a movie loaded into a chosen application domain sees.
#include "bodies/Peer.bodies.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/system/ApplicationDomain.h"
#include "loaderpeer/tq/loaderpeer/Peer.h"

namespace loaderpeer::impl {

using tq_loaderpeer::Peer;
using api::glint_display::Graphics;
using api::glint_display::Sprite;
namespace utils = imports::glint_utils;

// Draws a 20 by 20 square into the new sprite's own graphics, then traces what the current
// application domain knows of two classes, so the output shows how that domain was set up.
void Peer_ctor(pc::FrameOf<Peer>& f, NN<Peer> self) {
  f.superConstruct<Sprite>(self);
  NN<Graphics> g(self.graphics().p);
  g.beginFill(0x2020E0u, 1.0);
  g.drawRect(0.0, 0.0, 20.0, 20.0);
  g.endFill();
  pc::Value current = f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n);
  // The last value is a test of identity: it is true only if the lookup by dotted name yields the
  // very class object this instance reports as its constructor.
  imports::trace(f, "peer sees"_s, f.call(current, "hasDefinition"_n, "tq.loaderdoc::DomainDoc"_s),
                 f.call(current, "hasDefinition"_n, "tq.loaderpeer::Peer"_s),
                 f.strictEquals(utils::getDefinitionByName(f, f.str("tq.loaderpeer.Peer"_s)), f.get(self, "constructor"_n)));
}

}  // namespace loaderpeer::impl
