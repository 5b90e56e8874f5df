#pragma once
// One Box2D world of a mini game, with what the game keeps beside it:
// a record per body (Box2D's user data points at it), refs that go null
// when their body (or a joint with its body) is destroyed, and the log of
// the contacts that began in the last step.
//
// Scripts never run inside Box2D: the contact listener only copies each
// BeginContact into the log, and the world's frame replays the log after
// `step` returns, so a script error unwinds outside the library and a rule
// may destroy bodies freely.
//
// Every value that reaches Box2D from outside is checked after its
// conversion to the library's float: a non-finite position, velocity,
// angle, speed, size or step is refused (the body stays as it was) with one
// debug line naming the call, as the library asserts or corrupts its broad
// phase on such values.
#include <box2d/box2d.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "game/physics/core/body_record.h"
#include "game/physics/core/body_ref.h"
#include "game/physics/core/contact_log.h"
#include "game/physics/core/physics_debug_draw.h"

namespace tq::game::physics {

struct Material {
  double density = 0;
  double friction = 0.2;   // the library's defaults
  double restitution = 0;
  bool sensor = false;
};

class PhysicsWorld {
 public:
  using DebugSink = std::function<void(std::string_view line)>;

  // A world with the given gravity (m/s^2) whose bodies may sleep; a
  // non-finite gravity component is taken as 0.
  explicit PhysicsWorld(double gravityX, double gravityY);
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // Where refusals are written (default: standard error).
  void setDebugSink(DebugSink sink) { sink_ = std::move(sink); }

  b2Vec2 gravity() const { return world_->GetGravity(); }

  // Bodies. `createBody` takes the definition's type, position, angle,
  // velocities, gravity scale and enabled flag (its user data is the
  // record's); null when a value is not finite or the world is stepping.
  BodyRef createBody(const b2BodyDef& def, const BodyRecord& record);
  // Destroys the body, its fixtures and its joints (their refs go null);
  // false for a null or stale ref.
  bool destroyBody(BodyRef ref);
  bool alive(BodyRef ref) const { return slotOf(ref) != nullptr; }
  const b2Body* body(BodyRef ref) const;
  BodyRecord* record(BodyRef ref);
  const BodyRecord* record(BodyRef ref) const;
  // The ref of a body of this world (null when it has no record here).
  BodyRef refOf(const b2Body* body) const;

  // Fixtures: a box of half sizes (hx, hy) around `center` turned by
  // `angle`, or a circle; false for a stale ref, a size that is not finite
  // and positive, or a non-finite centre.
  bool addBox(BodyRef ref, double hx, double hy, const Material& m, double cx = 0, double cy = 0,
              double angle = 0);
  bool addCircle(BodyRef ref, double radius, const Material& m, double cx = 0, double cy = 0);

  // Joints between two live bodies of this world, anchors local to each.
  JointRef addRevoluteJoint(BodyRef a, b2Vec2 anchorA, BodyRef b, b2Vec2 anchorB, bool motor,
                            double maxMotorTorque, double motorSpeed);
  JointRef addWeldJoint(BodyRef a, b2Vec2 anchorA, BodyRef b, b2Vec2 anchorB);
  bool destroyJoint(JointRef ref);
  bool alive(JointRef ref) const { return jointOf(ref) != nullptr; }
  const b2Joint* joint(JointRef ref) const { return jointOf(ref); }
  bool setMotorSpeed(JointRef ref, double speed);

  // Body state; each returns false (and changes nothing) for a stale ref or
  // a refused value.
  bool setTransform(BodyRef ref, double x, double y, double angle);
  bool setLinearVelocity(BodyRef ref, double vx, double vy);
  bool setAngularVelocity(BodyRef ref, double omega);
  // ApplyForce at the body's world centre, waking it; the force acts in the
  // next step unless ClearForces runs first.
  bool applyForce(BodyRef ref, double fx, double fy);
  bool setGravityScale(BodyRef ref, double scale);
  bool setEnabled(BodyRef ref, bool enabled);

  // One frame's physics: clears the contact log, Step(dt, 8, 3), then
  // ClearForces. False (nothing stepped, the log kept) for a non-finite dt.
  bool step(double dt);
  const ContactLog& contacts() const { return log_; }
  void clearContacts() { log_.clear(); }

  // Every body in the library's body list order with its ref and record.
  template <class Fn>
  void forEachBody(Fn&& fn) const {
    for (const b2Body* b = world_->GetBodyList(); b; b = b->GetNext()) {
      const BodySlot* s = slotOfBody(b);
      if (s) fn(BodyRef{s->index, s->generation}, s->record, *b);
    }
  }

  // Runs the library's debug drawing of shapes and joints into `draw`.
  void drawDebug(PhysicsDebugDraw& draw);

  size_t bodyCount() const { return size_t(world_->GetBodyCount()); }
  size_t jointCount() const { return size_t(world_->GetJointCount()); }
  size_t bodySlots() const { return bodies_.size(); }
  size_t jointSlots() const { return joints_.size(); }

 private:
  struct BodySlot {
    uint32_t index = 0;
    uint32_t generation = 0;
    b2Body* body = nullptr;
    BodyRecord record;
  };
  struct JointSlot {
    uint32_t generation = 0;
    b2Joint* joint = nullptr;
  };
  class Listener;

  BodySlot* slotOf(BodyRef ref);
  const BodySlot* slotOf(BodyRef ref) const;
  const BodySlot* slotOfBody(const b2Body* body) const;
  b2Joint* jointOf(JointRef ref) const;
  JointRef keepJoint(b2Joint* joint);
  void jointGone(b2Joint* joint);
  bool refuse(std::string_view call, std::string_view what);
  bool usable(BodyRef ref, std::string_view call);

  std::unique_ptr<b2World> world_;
  std::unique_ptr<Listener> listener_;
  std::vector<std::unique_ptr<BodySlot>> bodies_;
  std::vector<uint32_t> freeBodies_;
  std::vector<JointSlot> joints_;
  std::vector<uint32_t> freeJoints_;
  ContactLog log_;
  DebugSink sink_;
};

}  // namespace tq::game::physics
