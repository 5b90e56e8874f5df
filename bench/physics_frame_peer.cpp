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
//
// With the argument "vivavor" it is the peer of the Vivavor frame bench:
// a world without gravity, the four sensor borders, five sensor planets and
// a bird launched anew each round, each frame the fade (20 frames) or the
// removal a contact asked for, Step(1/60, 8, 3) and ClearForces, the begin
// contacts walked as the slingshot's rules walk them (a bird on a border
// fades, on a planet goes), the planets' pull on the bird (towards each
// planet whose reach holds it, components summing to R / d, ApplyForce at
// its centre) and the bird's picture place synced.
//
// With the argument "attack" it is the peer of the Vozo Zovova frame bench:
// a world without gravity, the floor and base sensors, each round three
// targets built anew (a kinematic blocker with two sensors welded to it)
// and nine birds (one shot up, split north and then north-west as the
// wheel splits), each frame the birds listed for removal destroyed once,
// Step(1/60, 8, 3) and ClearForces, the begin contacts walked as the
// slingshot's rules walk them, the pictured bodies synced and the birds
// past the side or top bounds listed.
//
// With the argument "virazid" it is the peer of the Vir Azid frame bench:
// the same without the base sensor and with one target built once (the
// kinematic block and its sensor strip welded), each round put back at the
// left edge (both bodies disabled and enabled again, as a park and a
// launch) flying right and turning, its picture's x checked against the
// right bound each frame.
//
// With the argument "trickshot" it is the peer of the Varer Arad frame
// bench: gravity down, the three sensor borders, twelve solid static bars
// (restitution 1, no friction) and a bird launched anew each round to
// bounce among them, each frame the fade or removal, Step(1/90, 8, 3) and
// ClearForces, the begin contacts walked as the slingshot's rules walk them
// (a border fades the bird, a bar counts a bounce's sound) and every
// picture place synced.
#include <box2d/box2d.h>

#include <cmath>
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

// The Vivavor scene of the game's VivavorFrameBenchDoc.
int vivavor(bool run) {
  b2World w(b2Vec2(0, 0));
  std::vector<Pair> log;
  Listener listener;
  listener.log = &log;
  w.SetContactListener(&listener);
  static Record borders[4] = {{1, -1}, {4, -1}, {2, -1}, {3, -1}};
  const float a = 80, W = 1280, H = 800;
  const float boxes[4][4] = {{-a, H, W + 2 * a, a}, {-a, -a, W + 2 * a, a}, {-a, -a, a, H + 2 * a}, {W, -a, a, H + 2 * a}};
  for (int i = 0; i < 4; ++i) {
    b2BodyDef d;
    d.position.Set((boxes[i][0] + boxes[i][2] / 2) / kS, (boxes[i][1] + boxes[i][3] / 2) / kS);
    d.userData.pointer = reinterpret_cast<uintptr_t>(&borders[i]);
    b2PolygonShape box;
    box.SetAsBox(boxes[i][2] / 2 / kS, boxes[i][3] / 2 / kS);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.isSensor = true;
    w.CreateBody(&d)->CreateFixture(&fd);
  }
  const double planets[5][4] = {
      {420, 420, 60, 90}, {700, 250, 50, 80}, {720, 560, 70, 100}, {1000, 380, 80, 120}, {1150, 650, 50, 80}};
  static Record planetRecord = {6, -1};
  std::vector<std::pair<b2Body*, double>> pulling;  // planet and reach
  for (const auto& p : planets) {
    b2BodyDef d;
    d.position.Set(float(p[0] / 30), float(p[1] / 30));
    d.userData.pointer = reinterpret_cast<uintptr_t>(&planetRecord);
    b2CircleShape c;
    c.m_radius = float(p[2] / 30);
    b2FixtureDef fd;
    fd.shape = &c;
    fd.isSensor = true;
    b2Body* b = w.CreateBody(&d);
    b->CreateFixture(&fd);
    pulling.emplace_back(b, (p[2] + p[3]) / 30);
  }
  static Record birdRecord = {5, 0};
  Place birdPlace{};
  b2Body* bird = nullptr;
  int32_t frames = 0;
  for (int round = 0; round < (run ? 150 : 1); ++round) {
    if (bird) w.DestroyBody(bird);
    b2BodyDef d;
    d.type = b2_dynamicBody;
    d.position.Set(200.0f / 30, 600.0f / 30);
    d.userData.pointer = reinterpret_cast<uintptr_t>(&birdRecord);
    b2CircleShape c;
    c.m_radius = 0.3f;
    b2FixtureDef fd;
    fd.shape = &c;
    fd.density = 0.1f;
    fd.friction = 1;
    fd.restitution = 1;
    bird = w.CreateBody(&d);
    bird->CreateFixture(&fd);
    bird->SetLinearVelocity(b2Vec2(11, -4));
    bool fading = false, remove = false, ended = false;
    int fade = 0;
    if (!run) break;
    for (int i = 0; i < 120; ++i) {
      bool pull = bird != nullptr;
      if (fading) {
        if (++fade >= 20) fading = false, remove = true;
        pull = false;
      }
      if (remove && bird) {
        w.DestroyBody(bird);
        bird = nullptr;
        remove = false;
        pull = false;
      }
      log.clear();
      w.Step(1.0f / 60, 8, 3);
      w.ClearForces();
      for (const Pair& p : log) {
        const int other = p.a == 5 ? p.b : p.b == 5 ? p.a : 0;
        if (ended || other == 0) continue;
        if (other >= 1 && other <= 4) fading = true, fade = 0, ended = true;
        if (other == 6) remove = true, ended = true;
      }
      if (pull) {
        const b2Vec2 B = bird->GetWorldCenter();
        for (const auto& [planet, reach] : pulling) {
          const double R = planet->GetFixtureList()->GetShape()->m_radius;
          const b2Vec2 P = planet->GetWorldCenter();
          double vx = double(B.x) - P.x, vy = double(B.y) - P.y;
          const double dd = std::sqrt(vx * vx + vy * vy);
          if (!(dd <= reach) || dd == 0) continue;
          const double k = R / ((std::fabs(vx) + std::fabs(vy)) * dd);
          bird->ApplyForce(b2Vec2(float(-vx * k), float(-vy * k)), bird->GetWorldCenter(), true);
        }
      }
      for (b2Body* b = w.GetBodyList(); b; b = b->GetNext()) {
        const Record* r = reinterpret_cast<const Record*>(b->GetUserData().pointer);
        if (!r || r->image < 0) continue;
        birdPlace.x = b->GetPosition().x * kS;
        birdPlace.y = b->GetPosition().y * kS;
        birdPlace.rotation = b->GetAngle() * kRadToDeg;
      }
      ++frames;
    }
  }
  std::printf("bench %d %d\n", frames, w.GetBodyCount());
  return birdPlace.x < -1e9;
}

// The Vozo Zovova scene of the game's AttackFrameBenchDoc, or with
// `virAzid` the Vir Azid scene of VirAzidFrameBenchDoc.
int attack(bool run, bool virAzid) {
  b2World w(b2Vec2(0, 0));
  std::vector<Pair> log;
  Listener listener;
  listener.log = &log;
  w.SetContactListener(&listener);
  std::vector<Record> records;
  records.reserve(4096);
  std::vector<Place> places;
  places.reserve(4096);
  auto body = [&](b2BodyType t, double x, double y, int32_t id, bool image) {
    b2BodyDef d;
    d.type = t;
    d.position.Set(float(x), float(y));
    if (image) places.push_back(Place{});
    records.push_back(Record{id, image ? int32_t(places.size()) - 1 : -1});
    d.userData.pointer = reinterpret_cast<uintptr_t>(&records.back());
    return w.CreateBody(&d);
  };
  auto boxFixture = [](b2Body* b, double hx, double hy, float density, float restitution, bool sensor) {
    b2PolygonShape s;
    s.SetAsBox(float(hx), float(hy));
    b2FixtureDef fd;
    fd.shape = &s;
    fd.density = density;
    fd.friction = 0;
    fd.restitution = restitution;
    fd.isSensor = sensor;
    b->CreateFixture(&fd);
  };
  auto sensorBox = [&](double x, double y, double wd, double ht, int32_t id) {
    b2Body* b = body(b2_staticBody, (wd / 2 + x) / 30, (ht / 2 + y) / 30, id, false);
    b2PolygonShape s;
    s.SetAsBox(float(wd / 2 / 30), float(ht / 2 / 30));
    b2FixtureDef fd;
    fd.shape = &s;
    fd.isSensor = true;
    b->CreateFixture(&fd);
  };
  if (!virAzid) sensorBox(590, 645, 100, 146, 3);
  sensorBox(-10000, 780, 20000, 120, 1);
  auto weld = [&](b2Body* a, b2Body* b) {
    const b2Vec2 anchor = a->GetWorldPoint(b2Vec2(0, 0));
    b2WeldJointDef jd;
    jd.bodyA = a;
    jd.bodyB = b;
    jd.localAnchorA = a->GetLocalPoint(anchor);
    jd.localAnchorB = b->GetLocalPoint(anchor);
    w.CreateJoint(&jd);
  };
  std::vector<b2Body*> targetBodies;
  std::vector<b2Body*> birds;  // by slot, null when free
  std::vector<uint32_t> toRemove;
  auto bird = [&](double x, double y, double vx, double vy) {
    size_t slot = 0;
    while (slot < birds.size() && birds[slot]) ++slot;
    if (slot == birds.size()) birds.push_back(nullptr);
    b2Body* b = body(b2_dynamicBody, x, y, 2, true);
    b2CircleShape c;
    c.m_radius = 0.3f;
    b2FixtureDef fd;
    fd.shape = &c;
    fd.density = 1;
    fd.friction = 0;
    fd.restitution = 1;
    b->CreateFixture(&fd);
    b->SetLinearVelocity(b2Vec2(float(vx), float(vy)));
    birds[slot] = b;
    return slot;
  };
  auto split = [&](size_t slot, int direction, std::vector<size_t>* made) {
    b2Body* b = birds[slot];
    const double F = double(b->GetLinearVelocity().Length()), d = 1.414 * F;
    const b2Vec2 v = direction == 1 ? b2Vec2(0, float(-d)) : b2Vec2(float(-F), float(-F));
    b->SetLinearVelocity(v);
    const b2Vec2 p = b->GetPosition();
    const double h = std::atan2(double(v.y), double(v.x));
    for (int side : {1, -1}) {
      const double a = side * 0.17453292519943295, c = std::cos(a), s = std::sin(a);
      const size_t n = bird(double(p.x) + 0.9 * std::cos(h + side * 0.7853981633974483),
                            double(p.y) + 0.9 * std::sin(h + side * 0.7853981633974483),
                            double(v.x) * c - double(v.y) * s, double(v.x) * s + double(v.y) * c);
      if (made) made->push_back(n);
    }
  };
  const double targets[3][2] = {{1000, 150}, {1100, 60}, {1200, -30}};
  b2Body* virStrip = nullptr;
  b2Body* virBlock = nullptr;
  if (virAzid) {
    virStrip = body(b2_dynamicBody, 300.0 / 30, 113.0 / 30, 3, false);
    boxFixture(virStrip, 27.0 / 30, 4.0 / 30, 0.01f, 0, true);
    virBlock = body(b2_kinematicBody, 300.0 / 30, 150.0 / 30, 4, true);
    boxFixture(virBlock, 47.0 / 30, 33.0 / 30, 100, 1, false);
    weld(virBlock, virStrip);
  }
  int32_t frames = 0, hits = 0;
  for (int round = 0; round < (run ? 150 : 1); ++round) {
    if (virAzid) {
      // Parked, then launched from the left edge at y 650.
      for (b2Body* b : {virBlock, virStrip}) b->SetEnabled(false);
      virBlock->SetTransform(b2Vec2(-60.0f / 30, 650.0f / 30), 0);
      virStrip->SetTransform(virBlock->GetWorldPoint(b2Vec2(0, -37.0f / 30)), 0);
      virBlock->SetLinearVelocity(b2Vec2(2.69f, 0));
      virBlock->SetAngularVelocity(1.085f);
      for (b2Body* b : {virBlock, virStrip}) b->SetEnabled(true);
    }
    // In the game's order: each target's blocker, core, strip.
    for (size_t t = 0; t < targetBodies.size(); t += 3)
      for (size_t k : {1, 2, 0}) w.DestroyBody(targetBodies[t + k]);
    targetBodies.clear();
    for (const auto& t : targets) {
      if (virAzid) break;
      b2Body* strip = body(b2_dynamicBody, t[0] / 30, (t[1] - 37) / 30, 5, false);
      boxFixture(strip, 27.0 / 30, 4.0 / 30, 0.01f, 0, true);
      b2Body* blocker = body(b2_kinematicBody, t[0] / 30, t[1] / 30, 4, true);
      boxFixture(blocker, 47.0 / 30, 33.0 / 30, 100, 1, false);
      weld(blocker, strip);
      b2Body* core = body(b2_dynamicBody, t[0] / 30, t[1] / 30, 6, false);
      boxFixture(core, 45.0 / 30, 31.0 / 30, 0.01f, 0, true);
      weld(blocker, core);
      blocker->SetLinearVelocity(b2Vec2(0, 0.3f));
      blocker->SetAngularVelocity(0.8f);
      targetBodies.insert(targetBodies.end(), {strip, blocker, core});
    }
    for (b2Body*& b : birds)
      if (b) w.DestroyBody(b), b = nullptr;
    toRemove.clear();
    const size_t fired = bird(640.0 / 30, 400.0 / 30, 0, -5);
    std::vector<size_t> first;
    split(fired, 1, &first);
    for (size_t s : {first[0], fired, first[1]}) split(s, 8, nullptr);
    if (!run) break;
    for (int i = 0; i < 120; ++i) {
      if (virAzid) {
        const Record* r = reinterpret_cast<const Record*>(virBlock->GetUserData().pointer);
        hits += places[size_t(r->image)].x > 1338;
      }
      for (uint32_t slot : toRemove)
        if (slot < birds.size() && birds[slot]) w.DestroyBody(birds[slot]), birds[slot] = nullptr;
      toRemove.clear();
      log.clear();
      w.Step(1.0f / 60, 8, 3);
      w.ClearForces();
      for (const Pair& p : log) {
        if (p.a == 2) hits += p.b == 1 || p.b == 4 || p.b == 5;
        else if (p.b == 2) hits += p.a == 1 || p.a == 4 || p.a == 5;
        else hits += (p.a == 3 && (p.b == 5 || p.b == 6)) || ((p.a == 5 || p.a == 6) && p.b == 3);
      }
      for (b2Body* b = w.GetBodyList(); b; b = b->GetNext()) {
        const Record* r = reinterpret_cast<const Record*>(b->GetUserData().pointer);
        if (!r || r->image < 0) continue;
        Place& p = places[size_t(r->image)];
        p.x = b->GetPosition().x * kS;
        p.y = b->GetPosition().y * kS;
        p.rotation = b->GetAngle() * kRadToDeg;
      }
      for (size_t slot = 0; slot < birds.size(); ++slot) {
        if (!birds[slot]) continue;
        const Place& p = places[size_t(reinterpret_cast<const Record*>(birds[slot]->GetUserData().pointer)->image)];
        // The game reads the picture's place, which a display object keeps
        // in twentieths of a pixel.
        const double x = std::round(p.x * 20) / 20, y = std::round(p.y * 20) / 20;
        if (x < -20 || x > 1300 || y < -20) toRemove.push_back(uint32_t(slot));
      }
      ++frames;
    }
  }
  std::printf("bench %d %d\n", frames, w.GetBodyCount());
  return hits < 0;
}

// The Varer Arad scene of the game's TrickShotFrameBenchDoc.
int trickShot(bool run) {
  b2World w(b2Vec2(0, 9.81f));
  std::vector<Pair> log;
  Listener listener;
  listener.log = &log;
  w.SetContactListener(&listener);
  static Record borders[3] = {{1, -1}, {2, -1}, {3, -1}};
  const float a = 20, W = 1280, H = 800;
  const float boxes[3][4] = {{-a, H, W + 2 * a, a}, {-a, -10000, a, 2 * a + H + 10000}, {W, -10000, a, 2 * a + H + 10000}};
  for (int i = 0; i < 3; ++i) {
    b2BodyDef d;
    d.position.Set((boxes[i][0] + boxes[i][2] / 2) / kS, (boxes[i][1] + boxes[i][3] / 2) / kS);
    d.userData.pointer = reinterpret_cast<uintptr_t>(&borders[i]);
    b2PolygonShape box;
    box.SetAsBox(boxes[i][2] / 2 / kS, boxes[i][3] / 2 / kS);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.isSensor = true;
    w.CreateBody(&d)->CreateFixture(&fd);
  }
  const double bars[12][3] = {{200, 150, 0},  {480, 150, 30}, {760, 150, 60},  {1040, 150, 90},
                              {200, 350, 30}, {480, 350, 60}, {760, 350, 90},  {1040, 350, 120},
                              {200, 550, 60}, {480, 550, 90}, {760, 550, 120}, {1040, 550, 150}};
  static Record barRecord = {7, 0};
  for (const auto& b : bars) {
    b2BodyDef d;
    d.position.Set(float(b[0] / 30), float(b[1] / 30));
    d.angle = float(b[2] / kRadToDeg);
    d.userData.pointer = reinterpret_cast<uintptr_t>(&barRecord);
    b2PolygonShape box;
    box.SetAsBox(75 / kS, 20 / kS);
    b2FixtureDef fd;
    fd.shape = &box;
    fd.density = 1;
    fd.friction = 0;
    fd.restitution = 1;
    w.CreateBody(&d)->CreateFixture(&fd);
  }
  static Record birdRecord = {4, 0};
  Place place{};
  b2Body* bird = nullptr;
  int32_t frames = 0, pongs = 0;
  for (int round = 0; round < (run ? 150 : 1); ++round) {
    if (bird) w.DestroyBody(bird);
    b2BodyDef d;
    d.type = b2_dynamicBody;
    d.position.Set(340.0f / 30, 720.0f / 30);
    d.userData.pointer = reinterpret_cast<uintptr_t>(&birdRecord);
    b2CircleShape c;
    c.m_radius = 0.3f;
    b2FixtureDef fd;
    fd.shape = &c;
    fd.density = 1;
    fd.friction = 0;
    fd.restitution = 1;
    bird = w.CreateBody(&d);
    bird->CreateFixture(&fd);
    bird->SetLinearVelocity(b2Vec2(9, -22));
    bool fading = false, remove = false, ended = false;
    int fade = 0;
    if (!run) break;
    for (int i = 0; i < 120; ++i) {
      if (fading && ++fade >= 20) fading = false, remove = true;
      if (remove && bird) {
        w.DestroyBody(bird);
        bird = nullptr;
        remove = false;
      }
      log.clear();
      w.Step(1.0f / 90, 8, 3);
      w.ClearForces();
      for (const Pair& p : log) {
        const int other = p.a == 4 ? p.b : p.b == 4 ? p.a : 0;
        if (ended || other == 0) continue;
        if (other >= 1 && other <= 3) fading = true, fade = 0, ended = true;
        if (other == 7) ++pongs;
      }
      for (b2Body* b = w.GetBodyList(); b; b = b->GetNext()) {
        const Record* r = reinterpret_cast<const Record*>(b->GetUserData().pointer);
        if (!r || r->image < 0) continue;
        place.x = b->GetPosition().x * kS;
        place.y = b->GetPosition().y * kS;
        place.rotation = b->GetAngle() * kRadToDeg;
      }
      ++frames;
    }
  }
  std::printf("bench %d %d\n", frames, w.GetBodyCount());
  return place.x < -1e9 && pongs < 0;
}

int main(int argc, char** argv) {
  const bool run = !(argc > 1 && std::strcmp(argv[argc - 1], "0") == 0);
  if (argc > 1 && std::strcmp(argv[1], "vivavor") == 0) return vivavor(run);
  if (argc > 1 && std::strcmp(argv[1], "attack") == 0) return attack(run, false);
  if (argc > 1 && std::strcmp(argv[1], "virazid") == 0) return attack(run, true);
  if (argc > 1 && std::strcmp(argv[1], "trickshot") == 0) return trickShot(run);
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
