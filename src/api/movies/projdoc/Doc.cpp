// Doc: a card of four coloured squares turned in 3D; one trace line per
// check (its 3D properties, its corners on the stage).
#include <cmath>
#include <cstdio>

#include "bodies/Doc.bodies.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/MovieClip.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/PerspectiveProjection.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/geom/Vector3D.h"
#include "projdoc/tq/projdoc/Doc.h"
#include "projdoc/tq/projdoc/Nested.h"
#include "vm/core/objects/script_core.h"

namespace projdoc::impl {

using api::glint_display::DisplayObject;
using api::glint_display::Graphics;
using api::glint_display::MovieClip;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_geom::PerspectiveProjection;
using api::glint_geom::Point;
using api::glint_geom::Rectangle;
using api::glint_geom::Vector3D;
using tq_projdoc::Doc;
using tq_projdoc::Nested;

namespace {

// A card of four coloured squares (200 x 200 pixels).
NN<Sprite> makeCard(pc::Frame& f) {
  NN<Sprite> card = f.construct<Sprite>();
  NN<Graphics> g = f.deref(card.graphics());
  const uint32_t colours[4] = {0xFF0000u, 0x00C000u, 0x0000FFu, 0xFFD000u};
  for (int i = 0; i < 4; ++i) {
    g.beginFill(colours[i], 1.0);
    g.drawRect(100.0 * (i % 2), 100.0 * (i / 2), 100.0, 100.0);
    g.endFill();
  }
  return card;
}

// The card's corners on the stage, rounded to hundredths of a pixel.
void traceCorners(pc::Frame& f, NN<DisplayObject> card) {
  const double corners[4][2] = {{0, 0}, {200, 0}, {200, 200}, {0, 200}};
  for (const auto& c : corners) {
    NN<Point> p = f.deref(card.local3DToGlobal(f.construct<Vector3D>(c[0], c[1], 0.0, 0.0)));
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f", std::round(p.x() * 100) / 100, std::round(p.y() * 100) / 100);
    imports::trace(f, "corner"_s, f.core()->newStringLatin1(text));
  }
}

// 1 when the object is 3D (its transform has a 3D matrix and no 2D one).
int is3D(pc::Frame& f, NN<DisplayObject> d) {
  pc::Value t = d.transform();
  return !f.get(t, "matrix3D"_n).isNullOrUndefined() && f.get(t, "matrix"_n).isNullOrUndefined() ? 1 : 0;
}

// The objects between 3D ones become 3D: a shelf turned in 3D (empty, so
// nothing of it is drawn) whose child's child is given a depth, then a
// subtree holding a turned sprite placed under the shelf.
void traceChains(pc::Frame& f, NN<MovieClip> self) {
  NN<Sprite> shelf = f.construct<Sprite>();
  self.addChild(shelf);
  shelf.set_rotationX(10.0);
  NN<Sprite> mid = f.construct<Sprite>();
  mid.set_x(10.0);
  shelf.addChild(mid);
  NN<Sprite> pip = f.construct<Sprite>();
  mid.addChild(pip);
  imports::trace(f, "chain before"_s, is3D(f, mid));
  pip.set_z(5.0);
  imports::trace(f, "chain after"_s, is3D(f, mid), mid.x(), is3D(f, pip));
  NN<Sprite> holder = f.construct<Sprite>();
  NN<Sprite> inner = f.construct<Sprite>();
  NN<Sprite> beside = f.construct<Sprite>();
  holder.addChild(inner);
  holder.addChild(beside);
  inner.set_rotationY(15.0);
  imports::trace(f, "moved before"_s, is3D(f, holder));
  shelf.addChild(holder);
  imports::trace(f, "moved after"_s, is3D(f, holder), is3D(f, beside));
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<MovieClip>(self);
  NN<Sprite> card = makeCard(f);
  card.set_name(f.str("card"_s));
  card.set_x(150.0);
  card.set_y(150.0);
  self.addChild(card);
  card.set_rotationY(30.0);
  imports::trace(f, "3D"_s, card.rotationY(), card.z(), card.x(), card.y());
  traceCorners(f, card);
  // A point of the card to the stage and back through the eye's ray.
  NN<Point> seen = f.deref(card.local3DToGlobal(f.construct<Vector3D>(150.0, 50.0, 0.0, 0.0)));
  NN<Vector3D> back = f.deref(card.globalToLocal3D(seen));
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", std::round(back.x() * 10) / 10, std::round(back.y() * 10) / 10,
                std::round(back.z() * 10) / 10 + 0.0);
  imports::trace(f, "globalToLocal3D"_s, f.core()->newStringLatin1(text));
  // The stage pixels it covers as seen.
  pc::Value bounds = f.get(card.transform(), "pixelBounds"_n);
  imports::trace(f, "pixelBounds"_s, f.get(bounds, "x"_n), f.get(bounds, "y"_n), f.get(bounds, "width"_n),
                 f.get(bounds, "height"_n));
  // Its bounds seen from the movie (the projected outline, not rounded)
  // and in its own space (flat: 200 x 200).
  NN<Rectangle> seenBox = f.deref(card.getBounds(self));
  imports::trace(f, "getBounds"_s, seenBox.x(), seenBox.y(), seenBox.width(), seenBox.height());
  NN<Rectangle> ownBox = f.deref(card.getRect(card));
  imports::trace(f, "ownRect"_s, ownBox.x(), ownBox.y(), ownBox.width(), ownBox.height());
  // The centre of the stage's own perspective.
  pc::Value stagePerspective = f.get(f.get(f.get(self, "stage"_n), "transform"_n), "perspectiveProjection"_n);
  pc::Value centre = f.get(stagePerspective, "projectionCenter"_n);
  imports::trace(f, "stageCentre"_s, f.get(centre, "x"_n), f.get(centre, "y"_n));
  traceChains(f, self);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event event) {
  set__frames(self, _frames(self) + 1);
  NN<DisplayObject> card = f.deref(self.getChildByName(f.str("card"_s)));
  card.set_rotationY(card.rotationY() + 20.0);
  // The third turn also gives the card a narrower perspective of its own
  // (40 degrees), which its drawing and its corners both follow.
  if (_frames(self) == 3) {
    NN<PerspectiveProjection> own = f.construct<PerspectiveProjection>();
    own.set_fieldOfView(40.0);
    f.set(card.transform(), "perspectiveProjection"_n, pc::Value::ofObject(own.p));
  }
  imports::trace(f, "frame"_s, _frames(self), card.rotationY());
  traceCorners(f, card);
}

void Nested_ctor(pc::FrameOf<Nested>& f, NN<Nested> self) {
  f.superConstruct<MovieClip>(self);
  NN<Sprite> box = f.construct<Sprite>();
  box.set_name(f.str("box"_s));
  box.set_x(120.0);
  box.set_y(100.0);
  self.addChild(box);
  NN<Sprite> card = makeCard(f);
  card.set_name(f.str("card"_s));
  card.set_x(40.0);
  card.set_y(40.0);
  box.addChild(card);
  box.set_rotationY(20.0);
  card.set_rotationX(-30.0);
  imports::trace(f, "3D"_s, box.rotationY(), card.rotationX());
  traceCorners(f, card);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void Nested_onEnterFrame(pc::FrameOf<Nested>& f, NN<Nested> self, Event event) {
  set__turns(self, _turns(self) + 1);
  NN<Sprite> box = f.deref(f.as<Sprite>(self.getChildByName(f.str("box"_s))));
  box.set_rotationY(box.rotationY() + 10.0);
  NN<DisplayObject> card = f.deref(box.getChildByName(f.str("card"_s)));
  imports::trace(f, "frame"_s, _turns(self), box.rotationY());
  traceCorners(f, card);
}

}  // namespace projdoc::impl
