// PhysxVivavor: the Vivavor world. No gravity; four sensor borders just
// outside the screen, sensor planets drawn into the world's own graphics
// and a sensor target standing on one of them. Only the bird moves: a
// planet pulls it while it is inside the planet's atmosphere, and every hit
// is found by the slingshot's contact rules, which only set the request
// flags this world serves at its next frame.
//
// A frame: the pause request, the bird's fade (20 frames) or removal, the
// target's removal, one step of `mTimeStep` (Step, ClearForces), the
// contacts of the step replayed to the slingshot (a bird's target contacts
// first, so the target wins over a planet or border met in the same step),
// the planets' pull on the bird (after ClearForces, so it acts in the next
// frame's step), the pictures onto their bodies.
//
// The Box2D world lives in the core's GamePhysics; this object keeps its
// id, its planets and bird and target as packed refs, and the Array of its
// bodies' pictures, so neither Box2D nor the records hold a collected
// pointer.
#include "bodies/PhysxVivavor.bodies.h"

#include <algorithm>
#include <cmath>

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "bodies/ProgressBar.bodies.h"
#include "game/AssetFactory.h"
#include "game/GameEngine.h"
#include "game/Main.h"
#include "game/ProgressBar.h"
#include "game/physics/world_bodies.h"
#include "game/utils/BitmapSprite.h"
#include "game/utils/physics/SlingVivavor.h"
#include "game/views/GameView.h"

namespace game::impl {

using game::utils_physics::PhysxVivavor;
using game::utils_physics::SlingVivavor;
namespace gp = game::physics;

namespace {

constexpr int32_t kWorldBorderBottom = 1, kWorldBorderLeft = 2, kWorldBorderRight = 3, kWorldBorderTop = 4, kWorldBirdId = 5, kWorldPlanetId = 6,
                  kWorldTargetId = 7;
constexpr int32_t kWorldFadeFrames = 20;
constexpr double kWorldTargetHalf = 27;  // half the target's edge, pixels
constexpr double kWorldTargetGap = 4;    // between the bird's clearance and the target
constexpr double kWorldFirstPlanetTarget = 182.2;
constexpr double kWorldBirdSize = 18;  // the bird's diameter, a clearance

gp::PhysicsWorld& physics(pc::Frame& f, NN<PhysxVivavor> self) { return gp::worldOf(f, mWorldId(self)); }
pc::Value images(NN<PhysxVivavor> self) { return pc::Value(self.mBodyImages()); }
NN<SlingVivavor> slingOf(pc::Frame& f, NN<PhysxVivavor> self) { return f.deref(self.mSlingVivavor()); }
double width(pc::Frame& f, NN<PhysxVivavor> self) { return f.deref(self.mApp()).GAME_WIDTH(); }
double height(pc::Frame& f, NN<PhysxVivavor> self) { return f.deref(self.mApp()).GAME_HEIGHT(); }
double planetDraw(pc::Frame& f) { return f.toNumber(f.call(f.getDefinition("Math"_n), "random"_n)); }

pc::Value numberVector(pc::Frame& f) {
  return gp::newVector(f, f.getDefinition("__K3__.vec::Vector"_n), f.getDefinition("Number"_n));
}

// Removes the body `packed` names with its picture; nothing for a ref of
// no live body.
void removeBody(pc::Frame& f, NN<PhysxVivavor> self, double packed) {
  gp::PhysicsWorld& w = physics(f, self);
  const gp::BodyRef ref = gp::bodyRefOf(packed);
  if (!w.alive(ref)) return;
  pc::Value picture = gp::pictureOf(f, w, images(self), ref);
  if (!picture.isNull()) f.call(self, "removeChild"_n, picture);
  gp::destroyBody(f, w, images(self), ref);
}

// The size and place of a planet in the area (the shared sizing rule): the
// largest planet with its atmosphere that fits when the area allows more
// than the smallest one, else the smallest, centred on each axis too narrow.
struct PlacedPlanet {
  double x, y, r, atm;
};
PlacedPlanet placeInArea(pc::Frame& f, NN<PhysxVivavor> self, double startX, double endX, double startY, double endY) {
  const double rMin = self.mMinPlanetRadius(), aMin = self.mMinAtmosphere(), rMax = self.mMaxPlanetRadius(),
               aMax = self.mMaxAtmosphere();
  const double w = std::abs(endX - startX), h = std::abs(endY - startY), m = std::min(h, w);
  const double D = 2 * rMin + 2 * aMin;
  PlacedPlanet p{};
  if (D < m) {
    const double u1 = planetDraw(f), u2 = planetDraw(f), u3 = planetDraw(f);
    const double rFit = ((m / 2 - aMin) * (rMax - rMin) + rMin * (aMax - aMin)) / ((rMax - rMin) + (aMax - aMin));
    p.r = rMin + (rFit - rMin) * u1;
    p.atm = aMin + (aMax - aMin) * (p.r - rMin) / (rMax - rMin);
    const double reach = p.r + p.atm;
    p.x = (startX + reach) + ((endX - reach) - (startX + reach)) * u2;
    p.y = (startY + reach) + ((endY - reach) - (startY + reach)) * u3;
    return p;
  }
  p.r = rMin;
  p.atm = aMin;
  const double half = D / 2;
  auto axis = [&](double side, double start, double end, double total) {
    if (D < side) return (start + half) + ((end - half) - (start + half)) * planetDraw(f);
    double v = start + (end - start) / 2;
    if (v - half < 0) v = half;
    if (v + half > total) v = total - half;
    return v;
  };
  p.x = axis(w, startX, endX, width(f, self));
  p.y = axis(h, startY, endY, height(f, self));
  return p;
}

// The target on the far side of the planet at (x, y) as seen from the
// slingshot, `distance` from the planet's centre, facing outward.
void targetBeyond(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double x, double y, double distance) {
  NN<SlingVivavor> sling = slingOf(f, self);
  const double sx = sling.mSlingX(), sy = sling.mSlingY();
  const double dx = x - sx, dy = y - sy, L = std::sqrt(dx * dx + dy * dy);
  PhysxVivavor_addTarget(f, self, sx + dx * (distance + L) / L, sy + dy * (distance + L) / L,
                         90 - self.mRadToDeg() * std::atan2(std::abs(dy), std::abs(dx)));
}

// A target's distance from its planet's centre: between the bird's
// clearance plus a gap plus half the target above the surface, and half a
// target inside the atmosphere's edge.
double targetDistance(double r, double atm, double u) {
  const double lo = r + kWorldBirdSize + kWorldTargetGap + kWorldTargetHalf, hi = r + atm - kWorldTargetHalf;
  return lo + (hi - lo) * u;
}

// The planets' pull on the bird at B: each planet whose atmosphere holds
// the bird (boundary included) pulls towards its centre with components
// whose magnitudes sum to R / d; the forces add up.
void pull(pc::Frame& f, NN<PhysxVivavor> self, gp::BodyRef bird) {
  gp::PhysicsWorld& w = physics(f, self);
  const b2Body* b = w.body(bird);
  if (!b) return;
  const b2Vec2 B = b->GetWorldCenter();
  pc::Value planets = pc::Value(self.mPlanets());
  const uint32_t n = f.toUint32(f.get(planets, "length"_n));
  for (uint32_t i : f.loop(n)) {
    const gp::BodyRef ref = gp::bodyRefOf(f.toNumber(f.getIndex(planets, i)));
    const b2Body* planet = w.body(ref);
    const gp::BodyRecord* record = w.record(ref);
    if (!planet || !record) continue;
    const b2Fixture* fixture = planet->GetFixtureList();
    if (!fixture || fixture->GetShape()->GetType() != b2Shape::e_circle) continue;
    const double R = double(fixture->GetShape()->m_radius), g = record->number;
    const b2Vec2 P = planet->GetWorldCenter();
    double vx = double(B.x) - double(P.x), vy = double(B.y) - double(P.y);
    const double d = std::sqrt(vx * vx + vy * vy);
    if (!(d <= g) || d == 0) continue;
    const double k = R / ((std::abs(vx) + std::abs(vy)) * d);
    vx = -vx * k;
    vy = -vy * k;
    w.applyForce(bird, vx, vy);
  }
}

}  // namespace

void PhysxVivavor_ctor(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, game::Main app,
                       game::views::GameView gameView) {
  self.set_mPlanets(pc::ObjectHandle{numberVector(f).object()});
  f.superConstruct<api::glint_display::Sprite>(self);
  self.set_mApp(app);
  self.set_mGameView(gameView);
  self.set_mBodyImages(f.construct<builtin::Array>());
  PhysxVivavor_createWorld(f, self);
  PhysxVivavor_createBorders(f, self);
  NN<SlingVivavor> sling = f.construct<SlingVivavor>(mWorldId(self), app, self, gameView);
  self.set_mSlingVivavor(sling);
  // The slingshot hears the contacts through the world's log, replayed
  // after each step (there is no listener to set).
  self.set_mSlingRightBorder(sling.mSlingX() + sling.mSlingR() - 50);
  self.set_mSlingTopBorder(sling.mSlingY() - sling.mSlingR() + 50);
  auto act = f.newActivation<PhysxVivavor_ctor_Act>();
  act.set_owner(self);
  set_mFrameListener(self, pc::ObjectHandle{f.newClosure(kFn_PhysxVivavor_ctor_framed, act).object()});
}

void PhysxVivavor_ctor_framed(pc::Frame& f, pc::Value, api::glint_events::Event event) {
  NN<PhysxVivavor> self = f.deref(f.closureScope<PhysxVivavor_ctor_Act>().owner());
  uint64_t a[2] = {pc::toBits(self), pc::toBits(event)};
  pc::callDispatch(self.p, pc::cellValue(game::utils_physics::link::utils_physics_PhysxVivavor[game::utils_physics::link::utils_physics_PhysxVivavor_at::L_updateWorld]), 1, a);
}

// A new game's first level, built but not running: the very first planet
// until the first Vivavor level is won, then layout A. One frame's picture
// sync puts the target's picture in place.
void PhysxVivavor_createFirstLevel(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  set_mInGame(self, true);
  self.set_mFadeOutCurrentBird(false);
  self.set_mLevelCreated(true);
  slingOf(f, self).set_mFirstBirdOnCurrentLevelLaunched(false);
  if (f.deref(f.deref(self.mApp()).mGameEngine()).mFirstVivavorCompleted()) {
    const double W = width(f, self), H = height(f, self);
    PhysxVivavor_addTargetPlanetWithXYInArea(f, self, W / 2 - 90, W / 2 + 90, H / 2 - 90, H / 2 + 90);
  } else {
    PhysxVivavor_addVeryFirstTargetPlanet(f, self);
  }
  PhysxVivavor_updateWorld(f, self, f.construct<api::glint_events::Event>("enterFrame"_s));
}

// The layout of the game's progress (A to G); a level still standing is
// only resumed. After the game ended (an answer recognised as it ends)
// nothing is built or started: the world would run under the panel.
void PhysxVivavor_createLevel(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  if (!mInGame(self)) return;
  if (self.mLevelCreated()) {
    self.startPhysics();
    return;
  }
  NN<game::ProgressBar> bar = f.deref(f.deref(self.mGameView()).mProgressBar());
  const int32_t p = mProgress(bar), n = mNumOfTasks(bar);
  // Layout index 0..6 for A..G.
  int layout;
  if (n <= 14) layout = p <= 1 ? 0 : std::min(p - 1, 6);
  else layout = p <= 1 ? 1 : p == 2 ? 2 : p == 3 ? 3 : p <= 5 ? 4 : p <= 7 ? 5 : 6;
  const double W = width(f, self), H = height(f, self);
  const double T = W - 2 * (self.mMaxPlanetRadius() + self.mMaxAtmosphere());
  const double SR = self.mSlingRightBorder(), ST = self.mSlingTopBorder();
  switch (layout) {
    case 0:
      PhysxVivavor_addTargetPlanetWithXYInArea(f, self, W / 2 - 90, W / 2 + 90, H / 2 - 90, H / 2 + 90);
      break;
    case 1:
      PhysxVivavor_fitTargetPlanetWithinArea(f, self, W / 2, W, 0, H, false);
      break;
    case 2:
      PhysxVivavor_fitTargetPlanetWithinArea(f, self, T, W, 0, H, false);
      break;
    case 3: {
      PhysxVivavor_fitTargetPlanetWithinArea(f, self, T, W, 0, H, false);
      const double e = self.mLastPlanetCoreLeft() - 10, s = std::max(SR, e - 500);
      PhysxVivavor_fitPlanetWithinArea(f, self, s, e, 300, H, true, false, false, false, false);
      break;
    }
    default: {
      const bool record = layout >= 5;
      PhysxVivavor_fitTargetPlanetWithinArea(f, self, T, W, 0, H, true);
      const double e = self.mLastPlanetCoreLeft() - 10, s = std::max(SR, e - 500);
      PhysxVivavor_fitPlanetWithinArea(f, self, s, e, 400, H, true, record, false, false, false);
      const double left2 = self.mLastPlanetCoreLeft();
      PhysxVivavor_fitPlanetWithinArea(f, self, s, e, 0, self.mLastPlanetCoreTop() - 10, true, false, false, record,
                                       false);
      if (!record) break;
      const double k = std::min(self.mLastPlanetCoreLeft() - 10, left2 - 10);
      if (k <= 270) break;
      if (layout == 5) {
        if (k - SR > 270) PhysxVivavor_fitPlanetWithinArea(f, self, SR, k, 0, H, false, false, true, false, false);
        else PhysxVivavor_fitPlanetWithinArea(f, self, 0, k, 0, ST, false, false, false, false, true);
      } else if (k - SR > 270) {
        PhysxVivavor_fitPlanetWithinArea(f, self, SR, k, H / 2, H, false, false, true, false, false);
        PhysxVivavor_fitPlanetWithinArea(f, self, 0, k, 0, std::min(self.mLastPlanetCoreTop() - 10, ST), false, false,
                                         false, false, true);
      } else {
        PhysxVivavor_fitPlanetWithinArea(f, self, 0, k, 0, ST, false, false, false, false, true);
      }
    }
  }
  self.set_mNumberOfMissesSinceLevelCreated(0);
  self.set_mEnableLevelRecreation(layout >= 3);
  self.set_mFadeOutCurrentBird(false);
  self.set_mLevelCreated(true);
  slingOf(f, self).set_mFirstBirdOnCurrentLevelLaunched(false);
  self.startPhysics();
}

// Planets, target and any bird go; the four borders stay. The fields
// naming them read null from now on, as their bodies are gone.
void PhysxVivavor_destroyCurrentLevel(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  f.call(f.get(self, "graphics"_n), "clear"_n);
  self.set_mLevelCreated(false);
  self.set_mPlanets(pc::ObjectHandle{numberVector(f).object()});
  gp::PhysicsWorld& w = physics(f, self);
  std::vector<gp::BodyRef> doomed;
  w.forEachBody([&](gp::BodyRef ref, const gp::BodyRecord& r, const b2Body&) {
    if (r.objectID < kWorldBorderBottom || r.objectID > kWorldBorderTop) doomed.push_back(ref);
  });
  for (const gp::BodyRef& ref : doomed) removeBody(f, self, gp::packRef(ref));
}

// The target's explosion has finished: the task is answered on the
// progress bar; the game is won when all are, else the next task shows.
void PhysxVivavor_targetHit(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  NN<game::GameEngine> engine = f.deref(f.deref(self.mApp()).mGameEngine());
  gp::finishTargetHit(f, self, !engine.mFirstVivavorCompleted(), [&] { engine.firstVivavorCompleted(); });
}

void PhysxVivavor_startPhysics(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  f.call(self, "addEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)), false, 0, false);
  self.set_mPausePhysics(false);
}

void PhysxVivavor_pausePhysics(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mPausePhysics(false);
}

void PhysxVivavor_stopPhysics(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  f.call(self, "removeEventListener"_n, "enterFrame"_s, pc::Value(mFrameListener(self)));
  self.set_mPausePhysics(false);
  self.set_mGameGeneration(self.mGameGeneration() + 1);
  set_mInGame(self, false);
  NN<SlingVivavor> sling = slingOf(f, self);
  sling.deactivateSling();
  sling.reset();
  self.set_mTarget(pc::NaN);
  self.set_mRemoveTarget(false);
  self.destroyCurrentLevel();
}

void PhysxVivavor_createStaticCollisionBox(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double x, double y,
                                           double width, double height, pc::Value userData) {
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, (x + width / 2) / s, (y + height / 2) / s),
                                       gp::recordWithId(f.toInt32(f.get(userData, "objectID"_n))));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, width / 2 / s, height / 2 / s, sensor);
}

void PhysxVivavor_addTarget(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double targetX, double targetY,
                            double targetAngle) {
  gp::PhysicsWorld& w = physics(f, self);
  NN<game::utils::BitmapSprite> picture = f.construct<game::utils::BitmapSprite>(
      f.coerce<api::glint_display::Bitmap>(f.construct(f.classOf<AssetFactory>().ImgTarget())), true, 0.0, true);
  f.call(self, "addChild"_n, pc::Value(picture));
  const double s = self.mWorldScale();
  b2BodyDef def = gp::bodyDef(b2_staticBody, targetX / s, targetY / s);
  def.angle = float(targetAngle / self.mRadToDeg());
  const gp::BodyRef ref = w.createBody(def, gp::recordWithId(kWorldTargetId));
  self.set_mTarget(gp::packRef(ref));
  gp::Material sensor;
  sensor.sensor = true;
  w.addBox(ref, kWorldTargetHalf / s, kWorldTargetHalf / s, sensor);
  gp::setPicture(f, w, images(self), ref, pc::Value(picture));
}

void PhysxVivavor_addVeryFirstTargetPlanet(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  const double x = width(f, self) / 2 + 200, y = height(f, self) / 2;
  PhysxVivavor_addPlanet(f, self, x, y, 90, 130, 0x8A9ACAu);
  targetBeyond(f, self, x, y, kWorldFirstPlanetTarget);
}

void PhysxVivavor_addTargetPlanetWithXYInArea(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double startX,
                                              double endX, double startY, double endY) {
  const double x = startX + (endX - startX) * planetDraw(f);
  const double y = startY + (endY - startY) * planetDraw(f);
  const double rMin = self.mMinPlanetRadius(), aMin = self.mMinAtmosphere(), rMax = self.mMaxPlanetRadius(),
               aMax = self.mMaxAtmosphere();
  const double r = PhysxVivavor_getRandomInt(f, self, pc::toInt32(rMin), pc::toInt32(rMax));
  const double atm = aMin + (aMax - aMin) * (r - rMin) / (rMax - rMin);
  PhysxVivavor_addPlanet(f, self, x, y, r, atm, PhysxVivavor_getRandomColor(f, self));
  targetBeyond(f, self, x, y, targetDistance(r, atm, planetDraw(f)));
}

void PhysxVivavor_fitTargetPlanetWithinArea(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double startX,
                                            double endX, double startY, double endY, bool randomTargetAngle) {
  const PlacedPlanet p = placeInArea(f, self, startX, endX, startY, endY);
  PhysxVivavor_addPlanet(f, self, p.x, p.y, p.r, p.atm, PhysxVivavor_getRandomColor(f, self));
  self.set_mLastPlanetAtmosphereLeft(p.x - p.r - p.atm);
  const double distance = targetDistance(p.r, p.atm, planetDraw(f));
  if (randomTargetAngle) {
    const double a = planetDraw(f) * 360 / self.mRadToDeg();
    PhysxVivavor_addTarget(f, self, p.x + distance * std::cos(a), p.y + distance * std::sin(a),
                           a * self.mRadToDeg() + 90);
  } else {
    targetBeyond(f, self, p.x, p.y, distance);
  }
}

// The clearance tests keep the new planet's core left of the atmospheres
// recorded for the planets to its right (a border never set is NaN and
// moves nothing).
void PhysxVivavor_fitPlanetWithinArea(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double startX,
                                      double endX, double startY, double endY, bool checkAtmosphereLeftBorder,
                                      bool update2ndAtmosphereLeftBorder, bool check2ndAtmosphereLeftBorder,
                                      bool update3rdAtmosphereLeftBorder, bool check3rdAtmosphereLeftBorder) {
  PlacedPlanet p = placeInArea(f, self, startX, endX, startY, endY);
  if (checkAtmosphereLeftBorder && p.x + p.r > self.mLastPlanetAtmosphereLeft())
    p.x = self.mLastPlanetAtmosphereLeft() - p.r - 4;
  if (check2ndAtmosphereLeftBorder && p.x + p.r > self.mLastPlanetAtmosphereLeft2())
    p.x = self.mLastPlanetAtmosphereLeft2() - p.r - 3;
  if (check3rdAtmosphereLeftBorder && p.x + p.r > self.mLastPlanetAtmosphereLeft3())
    p.x = self.mLastPlanetAtmosphereLeft3() - p.r - 3;
  PhysxVivavor_addPlanet(f, self, p.x, p.y, p.r, p.atm, PhysxVivavor_getRandomColor(f, self));
  if (update2ndAtmosphereLeftBorder) self.set_mLastPlanetAtmosphereLeft2(p.x - p.r - p.atm);
  if (update3rdAtmosphereLeftBorder) self.set_mLastPlanetAtmosphereLeft3(p.x - p.r - p.atm);
}

// A sensor circle whose record keeps its reach (radius plus atmosphere, in
// world units); drawn as a filled core inside its atmosphere's outline.
void PhysxVivavor_addPlanet(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, double planetX, double planetY,
                            double planetR, double atmosphereDepth, uint32_t color) {
  gp::PhysicsWorld& w = physics(f, self);
  const double s = self.mWorldScale();
  gp::BodyRecord record = gp::recordWithId(kWorldPlanetId);
  record.number = (planetR + atmosphereDepth) / s;
  const gp::BodyRef ref = w.createBody(gp::bodyDef(b2_staticBody, planetX / s, planetY / s), record);
  f.call(pc::Value(self.mPlanets()), "push"_n, gp::packRef(ref));
  gp::Material sensor;
  sensor.sensor = true;
  w.addCircle(ref, planetR / s, sensor);
  pc::Value g = f.get(self, "graphics"_n);
  f.call(g, "lineStyle"_n, 1.0, color, 1.0);
  f.call(g, "beginFill"_n, color, 1.0);
  f.call(g, "drawCircle"_n, planetX, planetY, planetR);
  f.call(g, "lineStyle"_n, 2.0, color);
  f.call(g, "endFill"_n);
  f.call(g, "drawCircle"_n, planetX, planetY, planetR + atmosphereDepth);
  self.set_mLastPlanetCoreTop(planetY - planetR);
  self.set_mLastPlanetCoreBottom(planetY + planetR);
  self.set_mLastPlanetCoreLeft(planetX - planetR);
  self.set_mLastPlanetCoreRight(planetX + planetR);
}

void PhysxVivavor_updateWorld(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, api::glint_events::Event event) {
  gp::PhysicsWorld& w = physics(f, self);
  NN<SlingVivavor> sling = slingOf(f, self);
  if (self.mPausePhysics()) self.pausePhysics();
  const gp::BodyRef bird = gp::bodyRefOf(self.mBird());
  bool pulled = w.alive(bird);
  if (self.mFadeOutCurrentBird()) {
    self.set_mFadeOutCounter(self.mFadeOutCounter() + 1);
    if (self.mFadeOutCounter() < kWorldFadeFrames) {
      pc::Value picture = gp::pictureOf(f, w, images(self), bird);
      if (!picture.isNull()) f.set(picture, "alpha"_n, double(kWorldFadeFrames - self.mFadeOutCounter()) / kWorldFadeFrames);
    } else {
      self.set_mFadeOutCurrentBird(false);
      self.set_mRemoveBird(true);
      sling.onBirdMissTheTarget();
    }
    pulled = false;
  }
  if (self.mRemoveBird()) {
    removeBody(f, self, self.mBird());
    self.set_mBird(pc::NaN);
    self.set_mRemoveBird(false);
    pulled = false;
  }
  if (self.mRemoveTarget()) {
    removeBody(f, self, self.mTarget());
    self.set_mTarget(pc::NaN);
    self.set_mRemoveTarget(false);
  }

  w.step(self.mTimeStep());

  pc::Value pictures = images(self);
  gp::replayContactsTargetFirst(f, w, pictures, kWorldTargetId, sling);

  if (pulled) pull(f, self, bird);

  gp::syncPictures(f, w, pictures, self.mWorldScale(), self.mRadToDeg());
}

// No gravity; sleeping bodies allowed.
void PhysxVivavor_createWorld(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  set_mWorldId(self, gp::GamePhysics::of(static_cast<tq::PlayerScriptCore*>(f.core())).create(0, 0));
}

// debugDraw is with the Vora Ziza world's (Physx.cpp): one replay of the
// recorded shapes for both.

// Bottom, top, left, right: sensor boxes just outside the visible area.
void PhysxVivavor_createBorders(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  const double a = self.mBorderThickness(), W = width(f, self), H = height(f, self);
  struct Box {
    double x, y, w, h;
    int32_t id;
  };
  const Box boxes[] = {{-a, H, W + 2 * a, a, kWorldBorderBottom},
                       {-a, -a, W + 2 * a, a, kWorldBorderTop},
                       {-a, -a, a, H + 2 * a, kWorldBorderLeft},
                       {W, -a, a, H + 2 * a, kWorldBorderRight}};
  for (const Box& b : boxes) {
    pc::Value record = f.construct<builtin::Object>();
    f.set(record, "objectID"_n, b.id);
    f.set(record, "image"_n, pc::Value::null());
    self.createStaticCollisionBox(b.x, b.y, b.w, b.h, record);
  }
}

int32_t PhysxVivavor_getRandomInt(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self, int32_t from, int32_t to) {
  return pc::toInt32(double(from) + (double(to) - double(from) + 1) * planetDraw(f));
}

// Red and green drawn from 110..190, blue making up their sum, so every
// channel stays within 110..190.
uint32_t PhysxVivavor_getRandomColor(pc::FrameOf<PhysxVivavor>& f, NN<PhysxVivavor> self) {
  const int32_t red = PhysxVivavor_getRandomInt(f, self, 110, 190);
  const int32_t green = PhysxVivavor_getRandomInt(f, self, 110, 190);
  const int32_t blue = pc::toInt32((380.0 - red - green) * 0.5 + 110);
  return (uint32_t(red) << 16) | (uint32_t(green) << 8) | uint32_t(blue);
}

}  // namespace game::impl
