/*
 * Wraps a b2World so that callers hold refs, not pointers, and bad input is turned away before it
 * reaches the library. A call first resolves its ref through slotOf or jointOf, then checks its
 * numbers, then acts on the Box2D object. Bodies and joints live in slots that are reused through
 * free lists, with the generation telling old refs from new ones. The Listener feeds back from
 * Box2D: begun contacts go into log_, which lasts until the next step, and joints lost with a body
 * go to jointGone.
 */
#include "game/physics/core/physics_world.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace tq::game::physics {

namespace {

// A value as the library will hold it: finite after the narrowing to float.
bool finite(double v) { return std::isfinite(static_cast<float>(v)); }
bool finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
// The test runs after narrowing: 1e-50 is above zero as a double but becomes 0 as a float, so it
// is refused.
bool positive(double v) { return finite(v) && static_cast<float>(v) > 0.0f; }

}  // namespace

// Box2D's callbacks: begun contacts are copied into the log (nothing else
// happens inside a step) and joints destroyed with their body leave their
// slot, so their refs go null.
class PhysicsWorld::Listener final : public b2ContactListener, public b2DestructionListener {
 public:
  explicit Listener(PhysicsWorld& world) : world_(world) {}

  // Runs while the world is locked, when bodies cannot be created or destroyed, hence the mere
  // copying. A contact with a body that has no live slot is dropped.
  void BeginContact(b2Contact* contact) override {
    const BodySlot* a = world_.slotOfBody(contact->GetFixtureA()->GetBody());
    const BodySlot* b = world_.slotOfBody(contact->GetFixtureB()->GetBody());
    if (!a || !b) return;
    world_.log_.add(BodyRef{a->index, a->generation}, a->record, BodyRef{b->index, b->generation}, b->record);
  }
  // Box2D calls this for joints that go with their body, not for an explicit DestroyJoint, which
  // is why destroyJoint calls jointGone itself.
  void SayGoodbye(b2Joint* joint) override { world_.jointGone(joint); }
  void SayGoodbye(b2Fixture*) override {}

 private:
  PhysicsWorld& world_;
};

// A non-finite gravity component becomes 0 on its own axis and the other is kept; this is not
// reported through refuse.
PhysicsWorld::PhysicsWorld(double gravityX, double gravityY)
    : world_(std::make_unique<b2World>(b2Vec2(finite(gravityX) ? float(gravityX) : 0.0f,
                                              finite(gravityY) ? float(gravityY) : 0.0f))),
      listener_(std::make_unique<Listener>(*this)) {
  world_->SetAllowSleeping(true);
  world_->SetContactListener(listener_.get());
  world_->SetDestructionListener(listener_.get());
}

PhysicsWorld::~PhysicsWorld() {
  // The world goes first: its bodies point at the slots, and it must not
  // call the listener while the slots are being freed.
  world_->SetDestructionListener(nullptr);
  world_->SetContactListener(nullptr);
  world_.reset();
}

// Always returns false, so a bool method can return its result directly; methods that return a ref
// use the comma operator to report and then give a null ref.
bool PhysicsWorld::refuse(std::string_view call, std::string_view what) {
  std::string line = "PhysicsWorld: ";
  line.append(call).append(" refused: ").append(what);
  if (sink_) {
    sink_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return false;
}

// Gives null unless the slot holds a body of the ref's own generation. A ref {3, 0} stops
// resolving once its body is destroyed, as slot 3 is then at generation 1. A null ref fails the
// range check, its index being 0xFFFFFFFF.
PhysicsWorld::BodySlot* PhysicsWorld::slotOf(BodyRef ref) {
  if (ref.index >= bodies_.size()) return nullptr;
  BodySlot* s = bodies_[ref.index].get();
  return s->body && s->generation == ref.generation ? s : nullptr;
}

const PhysicsWorld::BodySlot* PhysicsWorld::slotOf(BodyRef ref) const {
  return const_cast<PhysicsWorld*>(this)->slotOf(ref);
}

const PhysicsWorld::BodySlot* PhysicsWorld::slotOfBody(const b2Body* body) const {
  if (!body) return nullptr;
  // The library has no const reader of the user data.
  auto* s = reinterpret_cast<const BodySlot*>(const_cast<b2Body*>(body)->GetUserData().pointer);
  // The comparison rejects a body in the middle of destroyBody, whose slot no longer points to it.
  return s && s->body == body ? s : nullptr;
}

// The two failures differ: a call during a step is reported, while a stale or null ref just gives
// false without a message.
bool PhysicsWorld::usable(BodyRef ref, std::string_view call) {
  if (world_->IsLocked()) return refuse(call, "the world is stepping");
  return slotOf(ref) != nullptr;
}

const b2Body* PhysicsWorld::body(BodyRef ref) const {
  const BodySlot* s = slotOf(ref);
  return s ? s->body : nullptr;
}

BodyRecord* PhysicsWorld::record(BodyRef ref) {
  BodySlot* s = slotOf(ref);
  return s ? &s->record : nullptr;
}

const BodyRecord* PhysicsWorld::record(BodyRef ref) const {
  const BodySlot* s = slotOf(ref);
  return s ? &s->record : nullptr;
}

BodyRef PhysicsWorld::refOf(const b2Body* body) const {
  const BodySlot* s = slotOfBody(body);
  return s ? BodyRef{s->index, s->generation} : BodyRef{};
}

// All checks come before a slot is taken, so a refused call changes nothing.
BodyRef PhysicsWorld::createBody(const b2BodyDef& def, const BodyRecord& record) {
  if (world_->IsLocked()) return refuse("createBody", "the world is stepping"), BodyRef{};
  if (!finite(def.position)) return refuse("createBody", "a non-finite position"), BodyRef{};
  if (!std::isfinite(def.angle)) return refuse("createBody", "a non-finite angle"), BodyRef{};
  if (!finite(def.linearVelocity) || !std::isfinite(def.angularVelocity))
    return refuse("createBody", "a non-finite velocity"), BodyRef{};
  if (!std::isfinite(def.gravityScale) || !std::isfinite(def.linearDamping) || !std::isfinite(def.angularDamping))
    return refuse("createBody", "a non-finite gravity scale or damping"), BodyRef{};
  uint32_t index;
  // The slot freed last is reused first. Its generation was already advanced by destroyBody and is
  // not reset here, so refs to the former body stay null.
  if (!freeBodies_.empty()) {
    index = freeBodies_.back();
    freeBodies_.pop_back();
  } else {
    index = uint32_t(bodies_.size());
    // Each slot is allocated on its own because Box2D's user data holds its address, which must
    // not move when the vector grows.
    bodies_.push_back(std::make_unique<BodySlot>());
    bodies_.back()->index = index;
  }
  BodySlot* s = bodies_[index].get();
  s->record = record;
  b2BodyDef d = def;
  // Replaces any user data the caller put in the definition; slotOfBody relies on this pointer.
  d.userData.pointer = reinterpret_cast<uintptr_t>(s);
  s->body = world_->CreateBody(&d);
  return BodyRef{index, s->generation};
}

bool PhysicsWorld::destroyBody(BodyRef ref) {
  if (!usable(ref, "destroyBody")) return false;
  BodySlot* s = slotOf(ref);
  b2Body* body = s->body;
  s->body = nullptr;  // the joints' goodbyes come first; the slot is already free
  // Calls SayGoodbye for each attached joint, so their slots are released before this returns. The
  // body's own generation moves on afterwards, wrapping from 2097151 to 0, and the slot is offered
  // for reuse last.
  world_->DestroyBody(body);
  s->record = BodyRecord{};
  s->generation = (s->generation + 1) & kGenerationMask;
  freeBodies_.push_back(s->index);
  return true;
}

// hx and hy are half sizes: 2 and 1 make a box 4 wide and 2 high. The centre and the angle, in
// radians, are relative to the body, so one body can carry several boxes.
bool PhysicsWorld::addBox(BodyRef ref, double hx, double hy, const Material& m, double cx, double cy,
                          double angle) {
  if (!usable(ref, "addBox")) return false;
  if (!positive(hx) || !positive(hy)) return refuse("addBox", "a size that is not finite and positive");
  if (!finite(cx) || !finite(cy) || !finite(angle)) return refuse("addBox", "a non-finite centre or angle");
  if (!finite(m.density) || !finite(m.friction) || !finite(m.restitution))
    return refuse("addBox", "a non-finite material");
  b2PolygonShape shape;
  shape.SetAsBox(float(hx), float(hy), b2Vec2(float(cx), float(cy)), float(angle));
  b2FixtureDef fd;
  fd.shape = &shape;
  fd.density = float(m.density);
  fd.friction = float(m.friction);
  fd.restitution = float(m.restitution);
  fd.isSensor = m.sensor;
  // CreateFixture clones the shape, so the local one may go out of scope.
  slotOf(ref)->body->CreateFixture(&fd);
  return true;
}

bool PhysicsWorld::addCircle(BodyRef ref, double radius, const Material& m, double cx, double cy) {
  if (!usable(ref, "addCircle")) return false;
  if (!positive(radius)) return refuse("addCircle", "a radius that is not finite and positive");
  if (!finite(cx) || !finite(cy)) return refuse("addCircle", "a non-finite centre");
  if (!finite(m.density) || !finite(m.friction) || !finite(m.restitution))
    return refuse("addCircle", "a non-finite material");
  b2CircleShape shape;
  shape.m_radius = float(radius);
  // The centre is in the body's own coordinates, as for addBox.
  shape.m_p.Set(float(cx), float(cy));
  b2FixtureDef fd;
  fd.shape = &shape;
  fd.density = float(m.density);
  fd.friction = float(m.friction);
  fd.restitution = float(m.restitution);
  fd.isSensor = m.sensor;
  slotOf(ref)->body->CreateFixture(&fd);
  return true;
}

// A freed slot needs no extra test, as its joint pointer is already null.
b2Joint* PhysicsWorld::jointOf(JointRef ref) const {
  if (ref.index >= joints_.size()) return nullptr;
  const JointSlot& s = joints_[ref.index];
  return s.generation == ref.generation ? s.joint : nullptr;
}

JointRef PhysicsWorld::keepJoint(b2Joint* joint) {
  uint32_t index;
  if (!freeJoints_.empty()) {
    index = freeJoints_.back();
    freeJoints_.pop_back();
  } else {
    index = uint32_t(joints_.size());
    joints_.push_back(JointSlot{});
  }
  joints_[index].joint = joint;
  // The tag is the index plus one, because 0 is what a joint without user data carries: slot 0 is
  // stored as 1, and jointGone subtracts the one again.
  joint->GetUserData().pointer = uintptr_t(index) + 1;
  return JointRef{index, joints_[index].generation};
}

// The single place where a joint slot is released, reached from destroyJoint and from the
// Listener. The tag must be in range and the slot must still hold this very joint, so a second
// call for the same joint cannot put its slot on the free list twice.
void PhysicsWorld::jointGone(b2Joint* joint) {
  const uintptr_t tag = joint->GetUserData().pointer;
  if (tag == 0 || tag > joints_.size()) return;
  JointSlot& s = joints_[tag - 1];
  if (s.joint != joint) return;
  s.joint = nullptr;
  s.generation = (s.generation + 1) & kGenerationMask;
  freeJoints_.push_back(uint32_t(tag - 1));
}

// Each anchor is in its own body's coordinates. Joining a body to itself gives a null ref without
// a message. Box2D's default for collideConnected is false, so the two joined bodies do not
// collide with each other.
JointRef PhysicsWorld::addRevoluteJoint(BodyRef a, b2Vec2 anchorA, BodyRef b, b2Vec2 anchorB, bool motor,
                                        double maxMotorTorque, double motorSpeed) {
  if (!usable(a, "addRevoluteJoint") || !usable(b, "addRevoluteJoint") || a == b) return JointRef{};
  if (!finite(anchorA) || !finite(anchorB) || !finite(maxMotorTorque) || !finite(motorSpeed))
    return refuse("addRevoluteJoint", "a non-finite anchor, torque or speed"), JointRef{};
  b2RevoluteJointDef jd;
  jd.bodyA = slotOf(a)->body;
  jd.bodyB = slotOf(b)->body;
  jd.localAnchorA = anchorA;
  jd.localAnchorB = anchorB;
  jd.enableMotor = motor;
  jd.maxMotorTorque = float(maxMotorTorque);
  jd.motorSpeed = float(motorSpeed);
  return keepJoint(world_->CreateJoint(&jd));
}

JointRef PhysicsWorld::addWeldJoint(BodyRef a, b2Vec2 anchorA, BodyRef b, b2Vec2 anchorB) {
  if (!usable(a, "addWeldJoint") || !usable(b, "addWeldJoint") || a == b) return JointRef{};
  if (!finite(anchorA) || !finite(anchorB)) return refuse("addWeldJoint", "a non-finite anchor"), JointRef{};
  // The reference angle keeps its default of 0, so the weld holds both bodies at the same angle
  // whatever their angles were before.
  b2WeldJointDef jd;
  jd.bodyA = slotOf(a)->body;
  jd.bodyB = slotOf(b)->body;
  jd.localAnchorA = anchorA;
  jd.localAnchorB = anchorB;
  return keepJoint(world_->CreateJoint(&jd));
}

bool PhysicsWorld::destroyJoint(JointRef ref) {
  if (world_->IsLocked()) return refuse("destroyJoint", "the world is stepping");
  b2Joint* j = jointOf(ref);
  if (!j) return false;
  // Has to come before DestroyJoint, since it reads the joint's user data and that memory is then
  // released.
  jointGone(j);
  world_->DestroyJoint(j);
  return true;
}

bool PhysicsWorld::setMotorSpeed(JointRef ref, double speed) {
  b2Joint* j = jointOf(ref);
  // The type check guards the cast below; a weld joint gives false without a message.
  if (!j || j->GetType() != e_revoluteJoint) return false;
  if (!finite(speed)) return refuse("setMotorSpeed", "a non-finite speed");
  static_cast<b2RevoluteJoint*>(j)->SetMotorSpeed(float(speed));
  return true;
}

bool PhysicsWorld::setTransform(BodyRef ref, double x, double y, double angle) {
  if (!usable(ref, "setTransform")) return false;
  if (!finite(x) || !finite(y)) return refuse("setTransform", "a non-finite position");
  if (!finite(angle)) return refuse("setTransform", "a non-finite angle");
  slotOf(ref)->body->SetTransform(b2Vec2(float(x), float(y)), float(angle));
  return true;
}

// Box2D ignores a velocity set on a static body, yet the result is still true: it says that the
// call was accepted.
bool PhysicsWorld::setLinearVelocity(BodyRef ref, double vx, double vy) {
  if (!usable(ref, "setLinearVelocity")) return false;
  if (!finite(vx) || !finite(vy)) return refuse("setLinearVelocity", "a non-finite velocity");
  slotOf(ref)->body->SetLinearVelocity(b2Vec2(float(vx), float(vy)));
  return true;
}

bool PhysicsWorld::applyForce(BodyRef ref, double fx, double fy) {
  if (!usable(ref, "applyForce")) return false;
  if (!finite(fx) || !finite(fy)) return refuse("applyForce", "a non-finite force");
  b2Body* b = slotOf(ref)->body;
  // Acting at the centre of mass, the force adds no spin. It wakes a sleeping body and adds to
  // other forces until step clears them, so a lasting push must be applied before each step.
  b->ApplyForce(b2Vec2(float(fx), float(fy)), b->GetWorldCenter(), true);
  return true;
}

bool PhysicsWorld::setAngularVelocity(BodyRef ref, double omega) {
  if (!usable(ref, "setAngularVelocity")) return false;
  if (!finite(omega)) return refuse("setAngularVelocity", "a non-finite angular velocity");
  slotOf(ref)->body->SetAngularVelocity(float(omega));
  return true;
}

bool PhysicsWorld::setGravityScale(BodyRef ref, double scale) {
  if (!usable(ref, "setGravityScale")) return false;
  if (!finite(scale)) return refuse("setGravityScale", "a non-finite gravity scale");
  slotOf(ref)->body->SetGravityScale(float(scale));
  return true;
}

// A disabled body leaves the simulation but keeps its slot, so its refs stay valid and it can be
// enabled again.
bool PhysicsWorld::setEnabled(BodyRef ref, bool enabled) {
  if (!usable(ref, "setEnabled")) return false;
  slotOf(ref)->body->SetEnabled(enabled);
  return true;
}

bool PhysicsWorld::step(double dt) {
  if (world_->IsLocked()) return refuse("step", "the world is stepping");
  if (!finite(dt)) return refuse("step", "a non-finite time step");
  // Cleared after the checks, so a refused step keeps the earlier contacts, while an accepted one
  // leaves just its own.
  log_.clear();
  // Uses 8 velocity and 3 position iterations.
  world_->Step(float(dt), 8, 3);
  world_->ClearForces();
  return true;
}

// The renderer is attached for this one call, so the world keeps no pointer to it afterwards.
// Commands are added to those it already holds.
void PhysicsWorld::drawDebug(PhysicsDebugDraw& draw) {
  world_->SetDebugDraw(&draw);
  world_->DebugDraw();
  world_->SetDebugDraw(nullptr);
}

}  // namespace tq::game::physics
