// The peer of the world's frame bench (physics_frame_bench.cpp): bare Box2D
// stepping a world of the same make-up as the game's mid-game scene (floor,
// base, three carts on motor wheels with targets and walls, the flying
// target, nine birds rising), each frame Step(1/60, 8, 3) and ClearForces,
// the begin contacts copied by an inline listener into an array and then
// walked as the game's rules walk them (a bird in a pair, a flying target
// on floor or base), and every body with a picture synced into an array of
// display places (x and y x 30, angle in degrees). 150 rounds of 120
// frames, the birds made anew and the carts set back between rounds, as
// the game's bench document does. Prints "bench <frames> <bodies>"; with a
// last argument 0 it only builds the scene.
#include <box2d/box2d.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr float kS = 30;
constexpr float kRadToDeg = 57.29577951308232f;

struct Record {
  int32_t objectID;
  int32_t image;  // index of its display place, -1 for none
};

struct Place {
  double x, y, rotation;
};

struct Pair {
  int32_t a, b;
};

struct Listener : b2ContactListener {
  std::vector<Pair>* log;
  void BeginContact(b2Contact* c) override {
    log->push_back(Pair{reinterpret_cast<Record*>(c->GetFixtureA()->GetBody()->GetUserData().pointer)->objectID,
                        reinterpret_cast<Record*>(c->GetFixtureB()->GetBody()->GetUserData().pointer)->objectID});
  }
};

struct Scene {
  b2World w{b2Vec2(0, 9.81f)};
  std::vector<Record> records;
  std::vector<Place> places;
  b2Body* carts[3] = {};
  std::vector<b2Body*> birds;
  Scene() { records.reserve(4096); }

  b2Body* make(b2BodyType t, float x, float y, int32_t id, bool image) {
    b2BodyDef d;
    d.type = t;
    d.position.Set(x / kS, y / kS);
    if (image) places.push_back(Place{});
    records.push_back(Record{id, image ? int32_t(places.size()) - 1 : -1});
    d.userData.pointer = reinterpret_cast<uintptr_t>(&records.back());
    return w.CreateBody(&d);
  }
  void fixture(b2Body* b, const b2Shape& s, float density, float friction, float restitution, bool sensor) {
    b2FixtureDef fd;
    fd.shape = &s;
    fd.density = density;
    fd.friction = friction;
    fd.restitution = restitution;
    fd.isSensor = sensor;
    b->CreateFixture(&fd);
  }
  b2Body* box(b2BodyType t, float x, float y, float hx, float hy, int32_t id, float density, float friction,
              float restitution, bool sensor, bool image) {
    b2Body* b = make(t, x, y, id, image);
    b2PolygonShape s;
    s.SetAsBox(hx / kS, hy / kS);
    fixture(b, s, density, friction, restitution, sensor);
    return b;
  }
  b2Body* circle(float x, float y, float radius, int32_t id, float density) {
    b2Body* b = make(b2_dynamicBody, x, y, id, true);
    b2CircleShape s;
    s.m_radius = radius / kS;
    fixture(b, s, density, 0.5f, 0.5f, false);
    return b;
  }
  void build() {
    box(b2_staticBody, 940, 820, 940, 40, 1, 0, 0.2f, 0, false, false);  // floor
    box(b2_staticBody, 148, 734, 26, 72, 15, 0, 0.2f, 0, true, false);   // base
    for (int c = 0; c < 3; ++c) {
      const float x = 700 + 180 * c, y = 773;
      b2Body* cart = carts[c] = box(b2_dynamicBody, x, y, 55, 6, 2 + c, 200, 0.5f, 0.5f, false, true);
      for (float side : {40.f, -40.f}) {
        b2Body* wheel = circle(x + side, y + 6, 10, 5, 5);
        b2RevoluteJointDef jd;
        jd.Initialize(cart, wheel, wheel->GetPosition());
        jd.enableMotor = true;
        jd.maxMotorTorque = 200;
        jd.motorSpeed = -2;
        w.CreateJoint(&jd);
      }
      b2Body* target = box(b2_dynamicBody, x + 15, y - 34, 27, 27, 11 + c, 0.1f, 1, 1, false, true);
      b2Body* wall = box(b2_dynamicBody, x - 45, y - 17, 6, 10, 6, 0.1f, 1, 1, false, true);
      for (b2Body* part : {target, wall}) {
        b2WeldJointDef jd;
        jd.Initialize(cart, part, part->GetPosition());
        w.CreateJoint(&jd);
      }
    }
    b2Body* flying = box(b2_dynamicBody, 1200, 400, 27, 27, 14, 1000, 0.5f, 0.5f, true, true);
    flying->SetLinearVelocity(b2Vec2(-2, 0));
  }
  void setScene() {
    for (b2Body* b : birds) w.DestroyBody(b);
    birds.clear();
    for (int c = 0; c < 3; ++c) carts[c]->SetTransform(b2Vec2((700 + 180 * c) / kS, 773 / kS), 0);
    for (int b = 0; b < 9; ++b) {
      b2Body* bird = circle(200 + 60 * b, 300 - 20 * (b % 3), 9, 10, 0.01f);
      bird->SetLinearVelocity(b2Vec2(1.5f, -6));
      birds.push_back(bird);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool run = !(argc > 1 && std::strcmp(argv[argc - 1], "0") == 0);
  Scene s;
  s.build();
  std::vector<Pair> log;
  Listener listener;
  listener.log = &log;
  s.w.SetContactListener(&listener);
  int32_t frames = 0, hits = 0;
  for (int round = 0; round < (run ? 150 : 1); ++round) {
    s.setScene();
    if (!run) break;
    for (int i = 0; i < 120; ++i) {
      log.clear();
      s.w.Step(1.0f / 60, 8, 3);
      s.w.ClearForces();
      for (const Pair& p : log)
        hits += p.a == 10 || p.b == 10 || (p.a == 14 && (p.b == 1 || p.b == 15)) || (p.b == 14 && (p.a == 1 || p.a == 15));
      for (b2Body* b = s.w.GetBodyList(); b; b = b->GetNext()) {
        const Record* r = reinterpret_cast<const Record*>(b->GetUserData().pointer);
        if (!r || r->image < 0) continue;
        Place& p = s.places[size_t(r->image)];
        p.x = b->GetPosition().x * kS;
        p.y = b->GetPosition().y * kS;
        p.rotation = b->GetAngle() * kRadToDeg;
      }
      ++frames;
    }
  }
  std::printf("bench %d %d\n", frames, s.w.GetBodyCount());
  return hits < 0;
}
