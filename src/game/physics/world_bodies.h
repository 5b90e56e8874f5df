#pragma once
// What the Vora Ziza bodies share to reach their world: the core's
// PhysicsWorld of an id, a body's picture slot in the world's picture
// Array (the slot of the body's record, so it is reused with the body),
// and the packing of refs into the Number fields. Used by the body files
// of the world, its carts, floor, flying target and slingshot; the names
// they look up late are their own (each body file is scanned on its own).
#include <cmath>

#include "api/glint/display/DisplayObject.h"
#include "game/ProgressBar.h"
#include "game/physics/game_physics.h"
#include "game/views/GameView.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/script_object.h"
#include "vm/exec/pc/frame.h"

namespace game::physics {

using tq::game::physics::BodyRecord;
using tq::game::physics::Material;

inline constexpr double kWorldScale = 30.0;

// The world of `id`; a script world whose id names none (never built)
// meets TypeError 1009, as a null world would.
inline PhysicsWorld& worldOf(tq::pc::Frame& f, int32_t id) {
  PhysicsWorld* w = GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).world(id);
  if (!w) f.nullError(tq::pc::Value::null());
  return *w;
}

// Stores `picture` as the picture of the body `ref` (its slot in `images`).
inline void setPicture(tq::pc::Frame& f, PhysicsWorld& w, tq::pc::Value images, BodyRef ref,
                       tq::pc::Value picture) {
  BodyRecord* r = w.record(ref);
  if (!r) return;
  f.setIndex(images, ref.index, picture);
  r->picture = int32_t(ref.index);
}

// The picture of the body `ref` (null when it has none or is gone).
inline tq::pc::Value pictureOf(tq::pc::Frame& f, const PhysicsWorld& w, tq::pc::Value images, BodyRef ref) {
  const BodyRecord* r = w.record(ref);
  if (!r || r->picture < 0) return tq::pc::Value::null();
  return f.getIndex(images, uint32_t(r->picture));
}

// Destroys the body `ref` and empties its picture slot (the caller takes
// the picture off the display list).
inline void destroyBody(tq::pc::Frame& f, PhysicsWorld& w, tq::pc::Value images, BodyRef ref) {
  const BodyRecord* r = w.record(ref);
  if (!r) return;
  if (r->picture >= 0) f.setIndex(images, uint32_t(r->picture), tq::pc::Value::null());
  w.destroyBody(ref);
}

// A new empty `Vector.<T>` for the class value `elementType` (the
// parameterised type is made as the language's `Vector.<T>` makes it).
inline tq::pc::Value newVector(tq::pc::Frame& f, tq::pc::Value vectorClass, tq::pc::Value elementType) {
  uintptr_t param = elementType.word();
  tq::pc::Value type = tq::pc::Value::fromWord(vectorClass.object()->applyTypeArgs(1, &param));
  return f.construct(type);
}

inline b2BodyDef bodyDef(b2BodyType type, double x, double y) {
  b2BodyDef d;
  d.type = type;
  d.position.Set(float(x), float(y));
  return d;
}

inline BodyRecord recordWithId(int32_t id) {
  BodyRecord r;
  r.objectID = id;
  return r;
}

// The step's contacts replayed to the slingshot `sling` (its BeginContact
// of both records' id, packed body and picture, in fixture order), a
// contact with a body of id `targetId` before all others, so that a bird's
// target hit wins over whatever else it met in the same step; then the
// log is emptied. A rule's error unwinds here, outside the library.
template <class Sling>
void replayContactsTargetFirst(tq::pc::Frame& f, PhysicsWorld& w, tq::pc::Value pictures, int32_t targetId,
                               Sling sling) {
  const tq::game::physics::ContactLog& log = w.contacts();
  auto picture = [&](const BodyRecord& r) {
    return r.picture < 0 ? tq::pc::Value::null() : f.getIndex(pictures, uint32_t(r.picture));
  };
  for (bool targets : {true, false}) {
    for (size_t i = 0; i < log.size(); ++i) {
      const tq::game::physics::ContactEntry e = log[i];
      if ((e.recordA.objectID == targetId || e.recordB.objectID == targetId) != targets) continue;
      sling.BeginContact(e.recordA.objectID, packRef(e.a), picture(e.recordA), e.recordB.objectID, packRef(e.b),
                         picture(e.recordB));
    }
  }
  w.clearContacts();
}

// Every picture onto its body: position x `scale`, angle in degrees.
inline void syncPictures(tq::pc::Frame& f, const PhysicsWorld& w, tq::pc::Value pictures, double scale,
                         double toDegrees) {
  w.forEachBody([&](BodyRef, const BodyRecord& r, const b2Body& b) {
    if (r.picture < 0) return;
    tq::pc::Value p = f.getIndex(pictures, uint32_t(r.picture));
    if (p.isNull()) return;
    tq::pc::NN<api::glint_display::DisplayObject> o = f.deref(f.coerce<api::glint_display::DisplayObject>(p));
    o.set_x(double(b.GetPosition().x) * scale);
    o.set_y(double(b.GetPosition().y) * scale);
    o.set_rotation(double(b.GetAngle()) * toDegrees);
  });
}

// A target's explosion has finished in a trace-slingshot world (`self`,
// with its game screen `mGameView`): the level goes, a first win records
// the world's tutorial as done (`recordFirst`) and hides the hint, the
// task is answered on the progress bar; the game is won when all are, else
// the world pauses and the next task shows.
template <class World, class RecordFirst>
void finishTargetHit(tq::pc::Frame& f, tq::pc::NN<World> self, bool firstWin, RecordFirst recordFirst) {
  self.destroyCurrentLevel();
  tq::pc::NN<game::views::GameView> view = f.deref(self.mGameView());
  if (firstWin) {
    recordFirst();
    view.hideHint();
  }
  tq::pc::NN<game::ProgressBar> bar = f.deref(view.mProgressBar());
  bar.questionAnswered();
  if (bar.allTasksCompleted()) {
    view.stopGame();
    view.showYouWonPanel();
  } else {
    self.pausePhysics();
    view.showTask(true);
  }
}

}  // namespace game::physics
