// The mini games' physics core beside bare Box2D on the same worlds:
// PhysicsWorld::step against b2World::Step on a mid-game Vora Ziza world
// (three carts on motor wheels with targets and defence walls, the flying
// target, nine birds in flight, floor and base), and a storm of 200 birds
// falling onto the floor in one step, its contacts replayed from the log
// into an array against an inline C++ listener doing the same bookkeeping.
// Ratios in the folder's notes (game/physics/core/README.md).
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

#include "game/physics/core/physics_world.h"

namespace physics_bench {

using tq::game::physics::BodyRecord;
using tq::game::physics::BodyRef;
using tq::game::physics::Material;
using tq::game::physics::PhysicsWorld;

constexpr float kS = 30;

// The scene through either API: F makes a body (type, x, y in pixels, id)
// and adds a box or circle; J welds or axles two bodies.
template <class Maker>
void buildMidGame(Maker& m, int birds) {
  m.box(b2_staticBody, 0, 830, 10000, 40, 1, 500, 1, 0, false);  // floor
  m.box(b2_staticBody, 148, 704, 26, 72, 15, 0, 0.2f, 0, true);  // base
  for (int c = 0; c < 3; ++c) {
    const float x = 700 + 180 * c, y = 764;
    auto cart = m.box(b2_dynamicBody, x, y, 55, 6, 2 + c, 200, 0.5f, 0.5f, false);
    auto right = m.circle(b2_dynamicBody, x + 40, y + 6, 10, 5, 5, false);
    auto left = m.circle(b2_dynamicBody, x - 40, y + 6, 10, 5, 5, false);
    m.axle(cart, b2Vec2(40 / kS, 6 / kS), right, -2);
    m.axle(cart, b2Vec2(-40 / kS, 6 / kS), left, -2);
    auto target = m.box(b2_dynamicBody, x + 15, y - 34, 27, 27, 11 + c, 0.1f, 1, 1, false);
    m.weld(cart, b2Vec2(0, -34 / kS), target, b2Vec2(-15 / kS, 0));
    auto wall = m.box(b2_dynamicBody, x - 45, y - 27, 6, 20, 6, 0.1f, 1, 1, false);
    m.weld(cart, b2Vec2(0, -27 / kS), wall, b2Vec2(45 / kS, 0));
  }
  m.box(b2_dynamicBody, 1200, 400, 27, 27, 14, 1000, 0.5f, 0.5f, true);  // flying target
  for (int b = 0; b < birds; ++b) m.bird(200 + 60 * (b % 10), 300 - 40 * (b / 10), 10);
}

struct CoreMaker {
  PhysicsWorld w{0, 9.81};
  BodyRef make(b2BodyType t, float x, float y, int32_t id) {
    b2BodyDef d;
    d.type = t;
    d.position.Set(x / kS, y / kS);
    BodyRecord r;
    r.objectID = id;
    return w.createBody(d, r);
  }
  BodyRef box(b2BodyType t, float x, float y, float hx, float hy, int32_t id, float density, float friction,
              float restitution, bool sensor) {
    BodyRef r = make(t, x, y, id);
    w.addBox(r, hx / kS, hy / kS, Material{density, friction, restitution, sensor});
    return r;
  }
  BodyRef circle(b2BodyType t, float x, float y, float radius, int32_t id, float density, bool sensor) {
    BodyRef r = make(t, x, y, id);
    w.addCircle(r, radius / kS, Material{density, 0.5, 0.5, sensor});
    return r;
  }
  void axle(BodyRef a, b2Vec2 anchor, BodyRef b, float speed) { w.addRevoluteJoint(a, anchor, b, b2Vec2(0, 0), true, 200, speed); }
  void weld(BodyRef a, b2Vec2 anchorA, BodyRef b, b2Vec2 anchorB) { w.addWeldJoint(a, anchorA, b, anchorB); }
  void bird(float x, float y, float vx) {
    b2BodyDef d;
    d.type = b2_dynamicBody;
    d.position.Set(x / kS, y / kS);
    d.linearVelocity.Set(vx, 0);
    BodyRecord r;
    r.objectID = 10;
    w.addCircle(w.createBody(d, r), 0.3, Material{0.01, 0.5, 0.5});
  }
};

struct Record {
  int32_t objectID;
};

struct RawMaker {
  std::vector<Record> records;  // reserved up front: the user data points into it
  b2World w{b2Vec2(0, 9.81f)};
  RawMaker() { records.reserve(4096); }
  b2Body* make(b2BodyType t, float x, float y, int32_t id) {
    b2BodyDef d;
    d.type = t;
    d.position.Set(x / kS, y / kS);
    records.push_back(Record{id});
    d.userData.pointer = reinterpret_cast<uintptr_t>(&records.back());
    return w.CreateBody(&d);
  }
  b2Body* box(b2BodyType t, float x, float y, float hx, float hy, int32_t id, float density, float friction,
              float restitution, bool sensor) {
    b2Body* b = make(t, x, y, id);
    b2PolygonShape s;
    s.SetAsBox(hx / kS, hy / kS);
    b2FixtureDef fd;
    fd.shape = &s;
    fd.density = density;
    fd.friction = friction;
    fd.restitution = restitution;
    fd.isSensor = sensor;
    b->CreateFixture(&fd);
    return b;
  }
  b2Body* circle(b2BodyType t, float x, float y, float radius, int32_t id, float density, bool sensor) {
    b2Body* b = make(t, x, y, id);
    b2CircleShape s;
    s.m_radius = radius / kS;
    b2FixtureDef fd;
    fd.shape = &s;
    fd.density = density;
    fd.friction = 0.5f;
    fd.restitution = 0.5f;
    fd.isSensor = sensor;
    b->CreateFixture(&fd);
    return b;
  }
  void axle(b2Body* a, b2Vec2 anchor, b2Body* b, float speed) {
    b2RevoluteJointDef jd;
    jd.bodyA = a;
    jd.bodyB = b;
    jd.localAnchorA = anchor;
    jd.enableMotor = true;
    jd.maxMotorTorque = 200;
    jd.motorSpeed = speed;
    w.CreateJoint(&jd);
  }
  void weld(b2Body* a, b2Vec2 anchorA, b2Body* b, b2Vec2 anchorB) {
    b2WeldJointDef jd;
    jd.bodyA = a;
    jd.bodyB = b;
    jd.localAnchorA = anchorA;
    jd.localAnchorB = anchorB;
    w.CreateJoint(&jd);
  }
  void bird(float x, float y, float vx) {
    b2Body* b = circle(b2_dynamicBody, x, y, 9, 10, 0.01f, false);
    b->SetLinearVelocity(b2Vec2(vx, 0));
  }
};

// The same bookkeeping either way: the pair's ids, in order, into an array.
struct Pair {
  int32_t a, b;
};

struct InlineListener : b2ContactListener {
  std::vector<Pair>* out;
  void BeginContact(b2Contact* c) override {
    out->push_back(Pair{reinterpret_cast<Record*>(c->GetFixtureA()->GetBody()->GetUserData().pointer)->objectID,
                        reinterpret_cast<Record*>(c->GetFixtureB()->GetBody()->GetUserData().pointer)->objectID});
  }
};

// A mid-game frame's physics: 600 steps from a fresh world per round.
void BM_MidGameStepCore(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CoreMaker m;
    buildMidGame(m, 9);
    std::vector<Pair> pairs;
    pairs.reserve(1024);
    state.ResumeTiming();
    for (int i = 0; i < 600; ++i) {
      m.w.step(1.0 / 60);
      for (const auto& e : m.w.contacts()) pairs.push_back(Pair{e.recordA.objectID, e.recordB.objectID});
    }
    benchmark::DoNotOptimize(pairs.data());
  }
}
BENCHMARK(BM_MidGameStepCore)->Unit(benchmark::kMillisecond);

void BM_MidGameStepBox2D(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RawMaker m;
    buildMidGame(m, 9);
    std::vector<Pair> pairs;
    pairs.reserve(1024);
    InlineListener l;
    l.out = &pairs;
    m.w.SetContactListener(&l);
    state.ResumeTiming();
    for (int i = 0; i < 600; ++i) {
      m.w.Step(1.0f / 60, 8, 3);
      m.w.ClearForces();
    }
    benchmark::DoNotOptimize(pairs.data());
  }
}
BENCHMARK(BM_MidGameStepBox2D)->Unit(benchmark::kMillisecond);

// 200 birds resting just above the floor: one step begins 200 contacts.
template <class Maker>
void buildStorm(Maker& m) {
  m.box(b2_staticBody, 0, 830, 10000, 40, 1, 500, 1, 0, false);
  for (int b = 0; b < 200; ++b) m.circle(b2_dynamicBody, 20 + 25 * b, 781, 9, 10, 0.01f, false);
}

void BM_ContactStormReplay(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    CoreMaker m;
    buildStorm(m);
    std::vector<Pair> pairs;
    pairs.reserve(1024);
    state.ResumeTiming();
    m.w.step(1.0 / 60);
    for (const auto& e : m.w.contacts()) pairs.push_back(Pair{e.recordA.objectID, e.recordB.objectID});
    benchmark::DoNotOptimize(pairs.data());
    if (pairs.size() != 200) state.SkipWithError("the storm did not begin 200 contacts");
  }
}
BENCHMARK(BM_ContactStormReplay)->Unit(benchmark::kMicrosecond);

void BM_ContactStormInline(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    RawMaker m;
    buildStorm(m);
    std::vector<Pair> pairs;
    pairs.reserve(1024);
    InlineListener l;
    l.out = &pairs;
    m.w.SetContactListener(&l);
    state.ResumeTiming();
    m.w.Step(1.0f / 60, 8, 3);
    m.w.ClearForces();
    benchmark::DoNotOptimize(pairs.data());
    if (pairs.size() != 200) state.SkipWithError("the storm did not begin 200 contacts");
  }
}
BENCHMARK(BM_ContactStormInline)->Unit(benchmark::kMicrosecond);

}  // namespace physics_bench
