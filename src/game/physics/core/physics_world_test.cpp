// PhysicsWorld: records and refs over the bodies' lives, the contact log
// against Box2D's own listener, refused non-finite values, the recorded
// debug drawing.
#include "game/physics/core/physics_world.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tq::game::physics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Everything not set here keeps the library's defaults: no velocity, angle 0, gravity scale 1,
// enabled. The refusal test compares against those values.
b2BodyDef bodyAt(b2BodyType type, float x, float y) {
  b2BodyDef d;
  d.type = type;
  d.position.Set(x, y);
  return d;
}

// The remaining fields keep the record's own defaults; the first test relies on `number` starting
// as NaN.
BodyRecord withId(int32_t id) {
  BodyRecord r;
  r.objectID = id;
  return r;
}

TEST(PhysicsWorldRecords, ARecordLivesWithItsBodyAndAStaleRefReadsNull) {
  PhysicsWorld w(0, 9.81);
  BodyRecord bird = withId(10);
  bird.birdIndex = 3;
  bird.picture = 7;
  BodyRef a = w.createBody(bodyAt(b2_dynamicBody, 1, 2), bird);
  ASSERT_FALSE(a.isNull());
  // ASSERT stops the test here on failure, since the lines below dereference what these calls set
  // up.
  ASSERT_TRUE(w.addCircle(a, 0.3, Material{0.01, 0.5, 0.5}));
  ASSERT_NE(w.record(a), nullptr);
  EXPECT_EQ(w.record(a)->birdIndex, 3u);
  EXPECT_EQ(w.record(a)->picture, 7);
  // NaN differs from itself, so an EXPECT_EQ could not check this default.
  EXPECT_TRUE(std::isnan(w.record(a)->number));
  // The full round trip: the ref gives the library's body, and that body leads back to the same
  // index and generation.
  EXPECT_EQ(w.refOf(w.body(a)), a);
  w.record(a)->number = 1.5;  // a world's own number per body is writable

  EXPECT_TRUE(w.destroyBody(a));
  EXPECT_FALSE(w.alive(a));
  EXPECT_EQ(w.body(a), nullptr);
  EXPECT_EQ(w.record(a), nullptr);
  EXPECT_FALSE(w.destroyBody(a));  // twice: the second finds nothing
  // These arguments are finite and the box's sizes positive, so false can come from nothing but
  // the stale ref.
  EXPECT_FALSE(w.setTransform(a, 0, 0, 0));
  EXPECT_FALSE(w.addBox(a, 1, 1, Material{}));
  EXPECT_EQ(w.bodyCount(), 0u);

  // The slot is reused, one generation on: the old ref still reads null.
  BodyRef b = w.createBody(bodyAt(b2_staticBody, 0, 0), withId(1));
  // The first body's slot is the one free slot, so the new body takes the same index. The
  // generation alone tells the two refs apart.
  EXPECT_EQ(b.index, a.index);
  EXPECT_NE(b.generation, a.generation);
  EXPECT_EQ(w.record(a), nullptr);
  ASSERT_NE(w.record(b), nullptr);
  EXPECT_EQ(w.record(b)->objectID, 1);
  EXPECT_TRUE(std::isnan(w.record(b)->number));  // nothing of the last body's record is left
  // `bodySlots` counts slots in use and free alike, so 1 after two creations shows that the slot
  // was taken again, not added.
  EXPECT_EQ(w.bodySlots(), 1u);
  EXPECT_TRUE(BodyRef{}.isNull());
  EXPECT_EQ(w.record(BodyRef{}), nullptr);
  // With one slot in the table, index 5 has to be caught by a bounds check before any generation
  // is compared.
  EXPECT_EQ(w.record(BodyRef{5, 0}), nullptr);  // beyond the slots
}

TEST(PhysicsWorldRecords, JointsGoNullWithEitherBodyAndSlotsStayFlatOverManyLives) {
  PhysicsWorld w(0, 9.81);
  for (int round = 0; round < 1000; ++round) {
    BodyRef cart = w.createBody(bodyAt(b2_dynamicBody, 0, 0), withId(2));
    BodyRef wheel = w.createBody(bodyAt(b2_dynamicBody, 1, 0), withId(5));
    BodyRef wall = w.createBody(bodyAt(b2_dynamicBody, -1, 0), withId(6));
    ASSERT_TRUE(w.addBox(cart, 1, 0.2, Material{200, 0.5, 0.5}));
    ASSERT_TRUE(w.addCircle(wheel, 0.33, Material{5, 0.5, 0.5}));
    ASSERT_TRUE(w.addBox(wall, 0.2, 0.5, Material{0.1, 1, 1}));
    // In body coordinates: the cart at (0, 0) puts its anchor at (1, 0.2), while the wheel's
    // centre is at (1, 0). The anchors need not meet, as this test looks at the refs' lives and
    // not at the motion.
    JointRef axle = w.addRevoluteJoint(cart, b2Vec2(1, 0.2f), wheel, b2Vec2(0, 0), true, 200, 0);
    JointRef weld = w.addWeldJoint(cart, b2Vec2(0, -0.5f), wall, b2Vec2(1.5f, 0));
    ASSERT_TRUE(w.alive(axle));
    ASSERT_TRUE(w.alive(weld));
    EXPECT_TRUE(w.setMotorSpeed(axle, -2));
    // The weld is alive at this point, so the false comes from the joint's type and not from a
    // stale ref.
    EXPECT_FALSE(w.setMotorSpeed(weld, -2));  // a weld has no motor
    ASSERT_TRUE(w.step(1.0 / 60));
    // The wall goes first (its weld with it); then the cart takes the axle.
    if (round % 2 == 0) {
      // Box2D destroys a body's joints along with it without any `destroyJoint` call, so the
      // weld's ref must go null through that implicit path. The axle does not touch the wall and
      // must survive.
      EXPECT_TRUE(w.destroyBody(wall));
      EXPECT_FALSE(w.alive(weld));
      EXPECT_TRUE(w.alive(axle));
      EXPECT_TRUE(w.destroyBody(cart));
    } else {
      // Odd rounds take the explicit path. The second call must find nothing, because an index
      // released twice could be handed to two later joints.
      EXPECT_TRUE(w.destroyJoint(weld));
      EXPECT_FALSE(w.destroyJoint(weld));
      // With the weld already gone, the axle is the one joint this call takes along, while wall
      // and wheel live on.
      EXPECT_TRUE(w.destroyBody(cart));
      EXPECT_TRUE(w.destroyBody(wall));
    }
    // Both branches end here with the cart destroyed and the wheel alive: losing one of its two
    // bodies is enough to end a joint.
    EXPECT_FALSE(w.alive(axle));
    EXPECT_FALSE(w.setMotorSpeed(axle, 1));
    EXPECT_EQ(w.joint(axle), nullptr);
    EXPECT_TRUE(w.destroyBody(wheel));
    // ASSERT stops at the first round that leaves something behind, before a thousand rounds
    // repeat the failure.
    ASSERT_EQ(w.bodyCount(), 0u);
    ASSERT_EQ(w.jointCount(), 0u);
  }
  // Three bodies and two joints are the most alive at once. Without reuse the tables would hold
  // 3000 and 2000 slots after the 1000 rounds.
  EXPECT_EQ(w.bodySlots(), 3u);
  EXPECT_EQ(w.jointSlots(), 2u);
}

// The same scene in a bare b2World with a listener of its own gives the
// order and the fixture sides the log must keep.
struct Scene {
  // Units are metres, and y grows downwards because gravity is +9.81: a floor has a larger y than
  // what rests on it.
  struct Body {
    b2BodyType type;
    float x, y;
    bool circle;
    float size;  // radius or half side
    bool sensor;
    int32_t id;
    float vx = 0, vy = 0;
  };
  // Both worlds create the bodies in this order. It is part of the scene, because it can decide
  // which fixture becomes side A.
  std::vector<Body> bodies;
  int steps;
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// The reference for `loggedContacts`. Gravity, time step, iteration counts and fixture values must
// match those PhysicsWorld uses, or the two lists may differ for reasons unrelated to the log.
Pairs rawContacts(const Scene& scene) {
  struct Recorder : b2ContactListener {
    Pairs pairs;
    void BeginContact(b2Contact* c) override {
      // The user data holds the id itself here, cast to an integer, and is not a pointer to a
      // record as in PhysicsWorld.
      pairs.emplace_back(int32_t(c->GetFixtureA()->GetBody()->GetUserData().pointer),
                         int32_t(c->GetFixtureB()->GetBody()->GetUserData().pointer));
    }
  } recorder;
  b2World world(b2Vec2(0, 9.81f));
  world.SetContactListener(&recorder);
  for (const Scene::Body& s : scene.bodies) {
    b2BodyDef d = bodyAt(s.type, s.x, s.y);
    d.linearVelocity.Set(s.vx, s.vy);
    d.userData.pointer = uintptr_t(s.id);
    b2Body* b = world.CreateBody(&d);
    // Both shapes are built and one is used. CreateFixture clones the shape it is given, so these
    // locals may end with the loop's pass.
    b2CircleShape circle;
    circle.m_radius = s.size;
    b2PolygonShape box;
    box.SetAsBox(s.size, s.size);
    b2FixtureDef fd;
    fd.shape = s.circle ? static_cast<b2Shape*>(&circle) : &box;
    fd.density = 1;
    fd.isSensor = s.sensor;
    b->CreateFixture(&fd);
  }
  for (int i = 0; i < scene.steps; ++i) world.Step(1.0f / 60, 8, 3);
  return recorder.pairs;
}

Pairs loggedContacts(const Scene& scene) {
  PhysicsWorld w(0, 9.81);
  std::vector<BodyRef> refs;
  for (const Scene::Body& s : scene.bodies) {
    b2BodyDef d = bodyAt(s.type, s.x, s.y);
    d.linearVelocity.Set(s.vx, s.vy);
    BodyRef r = w.createBody(d, withId(s.id));
    // Density 1, friction 0.2 and restitution 0 are what the bare world's fixtures get, the last
    // two from the library's defaults.
    Material m{1, 0.2, 0, s.sensor};
    // EXPECT rather than ASSERT, as googletest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(s.circle ? w.addCircle(r, s.size, m) : w.addBox(r, s.size, s.size, m));
    refs.push_back(r);
  }
  Pairs pairs;
  for (int i = 0; i < scene.steps; ++i) {
    EXPECT_TRUE(w.step(1.0 / 60));
    // The log has to be read after each step, because the next one clears it.
    for (const ContactEntry& e : w.contacts()) {
      // No body is destroyed in these scenes, so the record copied at the touch and the live one
      // behind the ref must agree.
      EXPECT_EQ(w.record(e.a)->objectID, e.recordA.objectID);
      EXPECT_EQ(w.record(e.b)->objectID, e.recordB.objectID);
      pairs.emplace_back(e.recordA.objectID, e.recordB.objectID);
    }
  }
  return pairs;
}

TEST(PhysicsWorldContacts, TheLogKeepsTheLibrarysOrderAndFixtureSides) {
  const b2BodyType S = b2_staticBody, D = b2_dynamicBody;
  struct Case {
    const char* name;
    // Example: the first bird reaches down to y = 0.3 and the target's top is at 0.7 - 0.9 = -0.2,
    // so they overlap from the start and one step reports them. The bird through the base moves 60
    // / 60 = 1 m a step from x = -2, overlaps the sensor at -1, 0 and 1 and leaves, yet gives one
    // pair, as a contact begins once.
    Scene scene;
    // Ids as (fixture A, fixture B), in the order reported. That order need not follow creation:
    // body 11 is made before body 10, yet {1, 10} comes before {1, 11}.
    Pairs expected;
  } cases[] = {
      // A circle against a box: the box is fixture A.
      {"bird falls on a target", {{{D, 0, 0, true, 0.3f, false, 10}, {D, 0, 0.7f, false, 0.9f, false, 11}}, 1},
       {{11, 10}}},
      // Circle against circle: the older proxy is A, so a bird is A here.
      {"bird meets a wheel", {{{D, 0, 0, true, 0.3f, false, 10}, {S, 0, 0.5f, true, 0.33f, false, 5}}, 1},
       {{10, 5}}},
      {"wheel meets a bird", {{{S, 0, 0.5f, true, 0.33f, false, 5}, {D, 0, 0, true, 0.3f, false, 10}}, 1},
       {{5, 10}}},
      {"target and floor in one step",
       {{{S, 0, 2, false, 1, false, 1}, {D, 0, 0.95f, false, 0.1f, false, 11}, {D, 0.3f, 0.95f, true, 0.1f, false, 10}},
        1},
       {{1, 10}, {1, 11}}},
      {"bird through the base",
       {{{S, 0, 0, false, 1, true, 15}, {D, -2, 0, true, 0.3f, false, 10, 60, 0}}, 12},
       {{15, 10}}},
      {"flying target on the floor",
       {{{D, 0, 0, false, 0.9f, true, 14}, {S, 0, 1.5f, false, 1, false, 1}}, 1}, {{14, 1}}},
      {"floor under the flying target",
       {{{S, 0, 1.5f, false, 1, false, 1}, {D, 0, 0, false, 0.9f, true, 14}}, 1}, {{1, 14}}},
      // Two sensors still report their overlap: the base sees the flying target.
      {"flying target on the base",
       {{{S, 0, 1.5f, false, 1, true, 15}, {D, 0, 0, false, 0.9f, true, 14}}, 1}, {{15, 14}}},
      {"base under the flying target",
       {{{D, 0, 0, false, 0.9f, true, 14}, {S, 0, 1.5f, false, 1, true, 15}}, 1}, {{14, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pairs raw = rawContacts(c.scene);
    // Two separate checks: this one fails when the log departs from the library, the next when the
    // library itself departs from the expected order.
    EXPECT_EQ(loggedContacts(c.scene), raw);
    EXPECT_EQ(raw, c.expected);
  }
}

TEST(PhysicsWorldContacts, AStepClearsTheLastLogAndARefusedStepKeepsIt) {
  PhysicsWorld w(0, 9.81);
  // The floor's top is at 2 - 1 = 1 and the box's underside at 0.95 + 0.1 = 1.05, so they overlap
  // by 0.05 and touch in the first step.
  BodyRef floor = w.createBody(bodyAt(b2_staticBody, 0, 2), withId(1));
  BodyRef box = w.createBody(bodyAt(b2_dynamicBody, 0, 0.95f), withId(11));
  ASSERT_TRUE(w.addBox(floor, 1, 1, Material{}));
  ASSERT_TRUE(w.addBox(box, 0.1, 0.1, Material{1}));
  ASSERT_TRUE(w.step(1.0 / 60));
  ASSERT_EQ(w.contacts().size(), 1u);
  std::vector<std::string> lines;
  // The view is copied into a string of the test's own, since the line may not outlast the call.
  w.setDebugSink([&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_FALSE(w.step(kNaN));
  EXPECT_EQ(w.contacts().size(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("step"), std::string::npos);
  ASSERT_TRUE(w.step(1.0 / 60));
  EXPECT_TRUE(w.contacts().empty());  // still touching: nothing begins again
  // A destroyed body's entry keeps the record it had when it touched.
  ASSERT_TRUE(w.setTransform(box, 0, 0, 0));
  // This step lets the library see the gap and end the contact. Contacts are updated while
  // stepping, so moving the box away and back without it would begin nothing new.
  ASSERT_TRUE(w.step(1.0 / 60));
  ASSERT_TRUE(w.setTransform(box, 0, 0.95, 0));
  ASSERT_TRUE(w.step(1.0 / 60));
  ASSERT_EQ(w.contacts().size(), 1u);
  // A copy of the entry. The floor is side A, so `e.b` is the box.
  const ContactEntry e = w.contacts()[0];
  ASSERT_TRUE(w.destroyBody(e.b));
  EXPECT_EQ(w.record(e.b), nullptr);
  EXPECT_EQ(e.recordB.objectID, 11);
}

TEST(PhysicsWorldRefusals, NonFiniteValuesLeaveTheBodyAsItWasAndNameTheCall) {
  PhysicsWorld w(0, 9.81);
  std::vector<std::string> lines;
  w.setDebugSink([&](std::string_view l) { lines.emplace_back(l); });
  BodyRef cart = w.createBody(bodyAt(b2_dynamicBody, 1, 2), withId(2));
  BodyRef wheel = w.createBody(bodyAt(b2_dynamicBody, 2, 2), withId(5));
  ASSERT_TRUE(w.addBox(cart, 1, 0.2, Material{200}));
  ASSERT_TRUE(w.addCircle(wheel, 0.3, Material{5}));
  JointRef axle = w.addRevoluteJoint(cart, b2Vec2(1, 0), wheel, b2Vec2(0, 0), true, 200, 0);
  // A velocity other than zero, so that a refusal that reset it would show up.
  ASSERT_TRUE(w.setLinearVelocity(cart, 0.5, 0));
  const double huge = 1e300;  // finite here, infinite as the library's float
  struct Case {
    const char* call;
    // True means that the value was accepted. The creating calls are turned into the same form
    // with `!isNull()`.
    std::function<bool()> run;
  } cases[] = {
      {"setTransform", [&] { return w.setTransform(cart, kNaN, 1, 0); }},
      {"setTransform", [&] { return w.setTransform(cart, 1, huge, 0); }},
      {"setTransform", [&] { return w.setTransform(cart, 1, 1, kInf); }},
      {"setLinearVelocity", [&] { return w.setLinearVelocity(cart, -kInf, 0); }},
      {"setLinearVelocity", [&] { return w.setLinearVelocity(cart, 0, kNaN); }},
      {"setAngularVelocity", [&] { return w.setAngularVelocity(cart, kNaN); }},
      {"setGravityScale", [&] { return w.setGravityScale(cart, huge); }},
      {"setMotorSpeed", [&] { return w.setMotorSpeed(axle, kNaN); }},
      {"setMotorSpeed", [&] { return w.setMotorSpeed(axle, -huge); }},
      {"addBox", [&] { return w.addBox(cart, kNaN, 1, Material{}); }},
      {"addBox", [&] { return w.addBox(cart, 1, 0, Material{}); }},
      {"addBox", [&] { return w.addBox(cart, 1, 1, Material{}, kInf, 0); }},
      {"addCircle", [&] { return w.addCircle(cart, -1, Material{}); }},
      {"addCircle", [&] { return w.addCircle(cart, 1, Material{kNaN}); }},
      {"step", [&] { return w.step(kInf); }},
      {"step", [&] { return w.step(huge); }},
      {"createBody", [&] {
         b2BodyDef d = bodyAt(b2_dynamicBody, 0, 0);
         d.position.x = float(kNaN);
         return !w.createBody(d, withId(10)).isNull();
       }},
      {"createBody", [&] {
         // The definition's velocities need the same check as its position, as they reach the
         // library by the same call.
         b2BodyDef d = bodyAt(b2_dynamicBody, 0, 0);
         d.linearVelocity.y = float(kInf);
         return !w.createBody(d, withId(10)).isNull();
       }},
      {"addRevoluteJoint", [&] {
         return !w.addRevoluteJoint(cart, b2Vec2(1, 0), wheel, b2Vec2(0, 0), true, 200, kNaN).isNull();
       }},
      {"addWeldJoint", [&] { return !w.addWeldJoint(cart, b2Vec2(float(kNaN), 0), wheel, b2Vec2(0, 0)).isNull(); }},
  };
  // The cases share one world, so a value let through by one can make the later ones fail too;
  // look at the first failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    lines.clear();
    EXPECT_FALSE(c.run());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.call), std::string::npos) << lines[0];
    const b2Body* b = w.body(cart);
    // Exact comparison holds because no step has been accepted yet and 1, 2 and 0.5 have exact
    // float values.
    EXPECT_EQ(b->GetPosition(), b2Vec2(1, 2));
    EXPECT_EQ(b->GetAngle(), 0.0f);
    EXPECT_EQ(b->GetLinearVelocity(), b2Vec2(0.5f, 0));
    EXPECT_EQ(b->GetAngularVelocity(), 0.0f);
    EXPECT_EQ(b->GetGravityScale(), 1.0f);
    // The cart's list holds the box from the setup alone; a shape let through would be a second
    // entry.
    EXPECT_EQ(b->GetFixtureList()->GetNext(), nullptr);
    EXPECT_EQ(static_cast<const b2RevoluteJoint*>(w.joint(axle))->GetMotorSpeed(), 0.0f);
  }
  // The refused creations must leave no body or joint behind, beyond returning a null ref.
  EXPECT_EQ(w.bodyCount(), 2u);
  EXPECT_EQ(w.jointCount(), 1u);
  // The world still steps soundly after every refusal.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(w.step(1.0 / 60));
  EXPECT_TRUE(std::isfinite(w.body(cart)->GetPosition().y));
  // Gravity that is not finite is taken as none.
  PhysicsWorld g(kNaN, kInf);
  EXPECT_EQ(g.gravity(), b2Vec2(0, 0));
}

TEST(PhysicsWorldDebugDraw, ABoxACircleAndAJointAreRecordedInWorldUnits) {
  PhysicsWorld w(0, 9.81);
  BodyRef box = w.createBody(bodyAt(b2_staticBody, 2, 3), withId(1));
  BodyRef ball = w.createBody(bodyAt(b2_dynamicBody, 5, 3), withId(10));
  ASSERT_TRUE(w.addBox(box, 1, 0.5, Material{}));
  ASSERT_TRUE(w.addCircle(ball, 0.3, Material{1}));
  PhysicsDebugDraw shapes;
  w.drawDebug(shapes);
  ASSERT_EQ(shapes.commands().size(), 2u);
  // The box is found by its kind, because drawing follows the library's body list, which puts the
  // newest body first.
  const DebugCommand& poly = shapes.commands()[0].kind == DebugCommand::Kind::SolidPolygon ? shapes.commands()[0]
                                                                                         : shapes.commands()[1];
  const DebugCommand& circle = &poly == &shapes.commands()[0] ? shapes.commands()[1] : shapes.commands()[0];
  ASSERT_EQ(poly.kind, DebugCommand::Kind::SolidPolygon);
  ASSERT_EQ(poly.points.size(), 4u);
  // The corners are at x = 1 or 3 and y = 2.5 or 3.5. Distances from the centre hold whatever
  // corner comes first.
  for (const b2Vec2& p : poly.points) {
    EXPECT_FLOAT_EQ(std::fabs(p.x - 2), 1.0f);
    EXPECT_FLOAT_EQ(std::fabs(p.y - 3), 0.5f);
  }
  ASSERT_EQ(circle.kind, DebugCommand::Kind::SolidCircle);
  EXPECT_EQ(circle.points[0], b2Vec2(5, 3));
  EXPECT_FLOAT_EQ(circle.radius, 0.3f);

  JointRef weld = w.addWeldJoint(box, b2Vec2(0, 0), ball, b2Vec2(0, 0));
  ASSERT_TRUE(w.alive(weld));
  PhysicsDebugDraw joints;
  // SetFlags replaces the whole mask, so the shapes are left out and the count below is the
  // joint's alone.
  joints.SetFlags(b2Draw::e_jointBit);
  w.drawDebug(joints);
  // A weld draws the three segments body A - anchor - anchor - body B.
  ASSERT_EQ(joints.commands().size(), 3u);
  for (const DebugCommand& c : joints.commands()) EXPECT_EQ(c.kind, DebugCommand::Kind::Segment);
  // No step has run, so the weld has not pulled the ball from (5, 3). With both anchors at the
  // bodies' origins, the outer segments have no length and the middle one spans the gap. The third
  // starts at body B.
  EXPECT_EQ(joints.commands()[0].points[0], b2Vec2(2, 3));
  EXPECT_EQ(joints.commands()[2].points[0], b2Vec2(5, 3));
}

}  // namespace
}  // namespace tq::game::physics
