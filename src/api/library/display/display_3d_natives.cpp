// A display object's 3D properties (display_natives.h): z, the three axis
// angles and scaleZ make the object 3D; a 3D object's placement is its
// record's 4x4 matrix (translation in twips), read back through a cached
// decomposition. Also the object's plain slots (metaData, accessibility).
#include <cmath>

#include "api/library/geom/Geom.native.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Vector3D.h"
#include "display_natives.h"
#include "player/core/player/core_player.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "stage/list/display_records.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/native_checks.h"
#include "stage/render/projection_record.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"

namespace api::natives {

using tq::CoreDisplayObject;

namespace {

constexpr uint32_t kVector3DClassNumber = 35;
constexpr int32_t kInvalid3DParameter = 2004;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;
// The smallest scale a 3D object keeps (a zero scale would make its matrix
// singular).
constexpr double kTinyScale = 1.175494351e-36;

enum Axis3D { kAxisX = 0, kAxisY = 1, kAxisZ = 2 };

double finiteOrZero(double v) { return std::isnan(v) ? 0 : v; }

double scaleValue(double v) {
  v = finiteOrZero(v);
  return std::fabs(v) < kTinyScale ? kTinyScale : v;
}

}  // namespace

// The record's bookkeeping: its cached angles and scales, and the node's 2D
// matrix (the flat part the render pass draws with).
class DisplayObject3D {
 public:
  static tq::Transform3DRecord* record(DisplayObjectObject* d) { return d->state3D_.record.get(); }

  // The object becomes 3D: its 2D matrix moves into a new record (nothing
  // for an object without a node).
  static tq::Transform3DRecord* ensure(DisplayObjectObject* d) { return make3D(d); }

  // The angles (degrees) and scales, decomposed once per matrix change; a
  // matrix that does not decompose reads angles 0 and scales 1.
  static void decomposed(tq::Transform3DRecord& r) {
    if (r.cachedValid) return;
    tq::Float4 translation, euler;
    float scale[3] = {1, 1, 1};
    if (tq::Matrix4::decomposeEuler(r.local, translation, euler, scale)) {
      r.cacheComponents(euler, scale);
    } else {
      r.rotation[0] = r.rotation[1] = r.rotation[2] = 0;
      r.scale[0] = r.scale[1] = r.scale[2] = 1;
      r.cachedValid = true;
    }
  }

  // The matrix again from the cached parts: scaled first, then rotated
  // about x, y and z, translated last.
  static void recompose(DisplayObjectObject* d, tq::Transform3DRecord& r) {
    const float tx = r.local[12], ty = r.local[13], tz = r.local[14];
    tq::Matrix4::translation(r.local, true, tx, ty, tz);
    tq::Matrix4::prependAxisRotation(r.local, kAxisZ, r.rotation[2] * kRadiansPerDegree);
    tq::Matrix4::prependAxisRotation(r.local, kAxisY, r.rotation[1] * kRadiansPerDegree);
    tq::Matrix4::prependAxisRotation(r.local, kAxisX, r.rotation[0] * kRadiansPerDegree);
    tq::Matrix4::scaleRows(r.local, false, float(r.scale[0]), float(r.scale[1]), float(r.scale[2]));
    r.cachedValid = true;
    committed(d, r);
  }

  // After any change of the matrix: the node's flat part, the bound
  // Matrix3D.
  static void committed(DisplayObjectObject* d, tq::Transform3DRecord& r) {
    r.toCamera = r.local;
    if (CoreDisplayObject* n = d->node()) {
      const tq::Matrix4& m = r.local;
      n->setMatrix(tq::matrixFromScript({m[0], m[1], m[4], m[5], m[12] / 20.0, m[13] / 20.0}, n->matrix().form()));
      n->invalidate(CoreDisplayObject::kChanged);
      n->setFlags(CoreDisplayObject::kScriptOwned);
    }
    if (auto* bound = static_cast<api::Matrix3DObject*>(d->matrix3D_.get())) bound->refreshFromOwner();
  }

  static double angle(DisplayObjectObject* d, int axis) {
    tq::Transform3DRecord* r = record(d);
    if (!r) return 0;
    decomposed(*r);
    return r->rotation[axis];
  }

  static void setAngle(DisplayObjectObject* d, int axis, double degrees) {
    tq::Transform3DRecord* r = ensure(d);
    if (!r) return;
    decomposed(*r);
    r->rotation[axis] = finiteOrZero(degrees);
    recompose(d, *r);
  }

  static double scale(DisplayObjectObject* d, int axis) {
    tq::Transform3DRecord* r = record(d);
    if (!r) return 1;
    decomposed(*r);
    return r->scale[axis];
  }

  static void setScale(DisplayObjectObject* d, int axis, double value) {
    tq::Transform3DRecord* r = ensure(d);
    if (!r) return;
    decomposed(*r);
    r->scale[axis] = scaleValue(value);
    recompose(d, *r);
  }

  static void setTranslation(DisplayObjectObject* d, int axis, double pixels) {
    tq::Transform3DRecord* r = ensure(d);
    if (!r) return;
    r->local[12 + axis] = float(finiteOrZero(pixels) * 20);
    committed(d, *r);
  }

  // A size through the scale of its axis: measured with that axis's scale
  // at 1 (the flat part's bounds in the parent), then scaled to the size.
  static void setSize(DisplayObjectObject* d, bool width, double pixels) {
    tq::Transform3DRecord* r = record(d);
    if (!r) return;
    pixels = finiteOrZero(pixels);
    decomposed(*r);
    const int axis = width ? kAxisX : kAxisY;
    const double kept[3] = {r->scale[0], r->scale[1], r->scale[2]};
    r->scale[0] = r->scale[1] = r->scale[2] = 1;
    recompose(d, *r);
    const double extent = width ? d->get_width() : d->get_height();
    for (int i = 0; i < 3; ++i) r->scale[i] = kept[i];
    r->scale[axis] = scaleValue(extent != 0 ? pixels / extent : 0);
    recompose(d, *r);
  }
};

double DisplayObjectObject::get_z() { return is3D() ? state3D_.record->local[14] / 20.0 : 0; }
void DisplayObjectObject::set_z(double value) { DisplayObject3D::setTranslation(this, kAxisZ, value); }
double DisplayObjectObject::get_rotationX() { return DisplayObject3D::angle(this, kAxisX); }
void DisplayObjectObject::set_rotationX(double value) { DisplayObject3D::setAngle(this, kAxisX, value); }
double DisplayObjectObject::get_rotationY() { return DisplayObject3D::angle(this, kAxisY); }
void DisplayObjectObject::set_rotationY(double value) { DisplayObject3D::setAngle(this, kAxisY, value); }
double DisplayObjectObject::get_rotationZ() { return DisplayObject3D::angle(this, kAxisZ); }
void DisplayObjectObject::set_rotationZ(double value) { DisplayObject3D::setAngle(this, kAxisZ, value); }
double DisplayObjectObject::get_scaleZ() { return DisplayObject3D::scale(this, kAxisZ); }
void DisplayObjectObject::set_scaleZ(double value) { DisplayObject3D::setScale(this, kAxisZ, value); }

namespace {

DisplayObjectObject* displayObjectOfNode(const CoreDisplayObject* n) { return boundDisplayObject(n); }

}  // namespace

namespace {

// The record of an object becoming 3D: its 2D matrix moves in (the node
// keeps it as the record's flat part).
void newRecordFor(DisplayObjectObject* d, CoreDisplayObject* n) {
  auto r = std::make_unique<tq::Transform3DRecord>();
  tq::Matrix4::fromMatrix2D(r->local, n->matrix(), 1.0f);
  r->toCamera = r->local;
  r->cachedValid = false;
  d->state3D().record = std::move(r);
  n->setThreeD(true);
  n->invalidate(CoreDisplayObject::kChanged);
  n->setFlags(CoreDisplayObject::kScriptOwned);
}

// An object between two 3D ones becomes 3D (its script object made when
// it has none yet); context: the toplevel.
void makeSurfaceOfNode(CoreDisplayObject* n, void* toplevel) {
  DisplayObjectObject* d = displayObjectOfNode(n);
  if (!d) d = asDisplayObject(scriptObjectOfNode(static_cast<tq::Toplevel*>(toplevel), n));
  if (d && !d->is3D() && d->node() == n) newRecordFor(d, n);
}

void keepChainsWhole(tq::Toplevel* toplevel, CoreDisplayObject* n) {
  tq::propagate3DSurfaces(n, tq::nearest3DAncestor(n, transform3DOfNode, nullptr), transform3DOfNode,
                          makeSurfaceOfNode, toplevel);
}

}  // namespace

tq::Transform3DRecord* make3D(DisplayObjectObject* d) {
  CoreDisplayObject* n = d->node();
  if (!n) return nullptr;
  if (!d->is3D()) {
    newRecordFor(d, n);
    keepChainsWhole(d->toplevel(), n);
  }
  return d->state3D().record.get();
}

void keep3DChainsWhole(tq::Toplevel* toplevel, CoreDisplayObject* moved) {
  if (moved && moved->list().hadThreeD()) keepChainsWhole(toplevel, moved);
}

tq::Transform3DRecord* transform3DOfNode(const CoreDisplayObject* n, void*) {
  DisplayObjectObject* d = displayObjectOfNode(n);
  return d ? d->state3D().record.get() : nullptr;
}

tq::ProjectionRecord* projectionOfNode(const CoreDisplayObject* n, bool ensure, void*) {
  DisplayObjectObject* d = displayObjectOfNode(n);
  if (!d) return nullptr;
  api::DisplayObject3DState& s = d->state3D();
  if (!s.projection && ensure) s.projection = stagePerspective(d);
  return s.projection.get();
}

std::unique_ptr<tq::ProjectionRecord> stagePerspective(DisplayObjectObject* stage) {
  auto made = std::make_unique<tq::ProjectionRecord>();
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(stage->toplevel()->core())->player();
  tq::LoadedMovie* movie = player ? player->rootMovie() : nullptr;
  const tq::SRECT frame = movie ? movie->frameRect() : tq::SRECT{};
  if (!frame.isEmpty() && frame.xmax > frame.xmin && frame.ymax > frame.ymin)
    made->initForRect(nullptr, 4, frame, 55.0);
  return made;
}

// The 2D properties of a 3D object (display_natives.cpp asks first).
bool threeDGet(DisplayObjectObject* d, int property, double* out) {
  if (!d->is3D()) return false;
  const tq::Transform3DRecord& r = *d->state3D().record;
  switch (property) {
    case 0: *out = r.local[12] / 20.0; return true;
    case 1: *out = r.local[13] / 20.0; return true;
    case 2: *out = DisplayObject3D::scale(d, kAxisX); return true;
    case 3: *out = DisplayObject3D::scale(d, kAxisY); return true;
    case 10: *out = DisplayObject3D::angle(d, kAxisZ); return true;
    default: return false;
  }
}

bool threeDSet(DisplayObjectObject* d, int property, double value) {
  if (!d->is3D()) return false;
  switch (property) {
    case 0: DisplayObject3D::setTranslation(d, kAxisX, value); return true;
    case 1: DisplayObject3D::setTranslation(d, kAxisY, value); return true;
    case 2: DisplayObject3D::setScale(d, kAxisX, value); return true;
    case 3: DisplayObject3D::setScale(d, kAxisY, value); return true;
    case 8: DisplayObject3D::setSize(d, true, value); return true;
    case 9: DisplayObject3D::setSize(d, false, value); return true;
    case 10: DisplayObject3D::setAngle(d, kAxisZ, value); return true;
    default: return false;
  }
}

namespace {

// The nearest perspective above (or at) the node: an object's own, else
// the stage root's (made on first use, as the stage's drawing makes it).
tq::ProjectionRecord nearestProjection(tq::Toplevel* toplevel, CoreDisplayObject* node) {
  for (CoreDisplayObject* n = node; n; n = n->parent())
    if (auto* d = asDisplayObject(scriptObjectOfNode(toplevel, n))) {
      if (!d->state3D().projection && !n->parent()) d->state3D().projection = stagePerspective(d);
      if (d->state3D().projection) return *d->state3D().projection;
    }
  return tq::ProjectionRecord();
}

// The matrix from the node's space to the stage root's (translation in
// twips): each level's 3D record where it has one, else its 2D matrix.
tq::Matrix4 chainToStage(tq::Toplevel* toplevel, CoreDisplayObject* node) {
  tq::Matrix4 out;
  for (CoreDisplayObject* n = node; n && n->parent(); n = n->parent()) {
    tq::Matrix4 level;
    tq::Matrix4::fromMatrix2D(level, n->matrix(), 1.0f);
    if (auto* d = asDisplayObject(scriptObjectOfNode(toplevel, n)))
      if (d->is3D()) level = d->state3D().record->local;
    tq::Matrix4 next;
    tq::Matrix4::multiply(next, out, level);
    out = next;
  }
  return out;
}

tq::ScriptObject* newVector3D(tq::Toplevel* t, double x, double y, double z, double w) {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kVector3DClassNumber);
  tq::Collector* c = t->core()->collector();
  tq::Atom argv[5] = {tq::kNullObjectAtom, tq::atomFromDouble(c, x), tq::atomFromDouble(c, y),
                      tq::atomFromDouble(c, z), tq::atomFromDouble(c, w)};
  return static_cast<tq::ScriptObject*>(tq::atomPointer(cls->construct(4, argv)));
}

}  // namespace

api::glint_geom::Point DisplayObjectObject::local3DToGlobal(api::glint_geom::Vector3D point3d) {
  if (!point3d.p) tq::check_raise::nullArgument(toplevel(), "position");
  CoreDisplayObject* n = node();
  if (!n) return {};
  tq::DoublePoint out{0, 0};
  if (is3D()) {
    tq::pc::NN<api::glint_geom::Vector3D> v(point3d.p);
    const tq::Float4 p = tq::Matrix4::transformPoint(
        chainToStage(toplevel(), n), tq::Float4{float(v.x() * 20), float(v.y() * 20), float(v.z() * 20), 1});
    // The perspective: a point at depth z is drawn towards the projection
    // centre by focal / (focal + z).
    // The object's own perspective first, as the stage draws it.
    const tq::ProjectionRecord pr = nearestProjection(toplevel(), n);
    const double halfWidth = pr.halfWidth / double(pr.factor);
    const double focal = halfWidth * std::cos(pr.fieldOfView / 2) / std::sin(pr.fieldOfView / 2);
    const double depth = focal + p.z / 20.0;
    const double k = depth > 0 ? focal / depth : 0;
    out = {pr.centreX + (p.x / 20.0 - pr.centreX) * k, pr.centreY + (p.y / 20.0 - pr.centreY) * k};
  }
  return tq::pc::handleOf<api::glint_geom::Point>(tq::createPoint(toplevel(), out));
}

api::glint_geom::Vector3D DisplayObjectObject::globalToLocal3D(api::glint_geom::Point point) {
  if (!point.p) tq::check_raise::nullArgument(toplevel(), "point");
  if (!node()) return {};
  if (!is3D()) toplevel()->throwArgumentError(kInvalid3DParameter);
  // On the stage: the eye's ray through the point meets the object's plane.
  double onPlane[2];
  tq::pc::NN<api::glint_geom::Point> stagePoint(point.p);
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(toplevel()->core())->player();
  if (auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr)
    if (stage->stage().unprojectToPlane(node(), stagePoint.x(), stagePoint.y(), onPlane))
      return tq::pc::handleOf<api::glint_geom::Vector3D>(newVector3D(toplevel(), onPlane[0], onPlane[1], 0, 1));
  tq::pc::NN<api::glint_geom::Point> local(globalToLocal(point).p);
  return tq::pc::handleOf<api::glint_geom::Vector3D>(newVector3D(toplevel(), local.x(), local.y(), 0, 1));
}

// --- plain slots -------------------------------------------------------------------

namespace {

tq::pc::Value slotValue(tq::ScriptObject* o) { return o ? tq::pc::Value::ofObject(o) : tq::pc::Value::null(); }
tq::ScriptObject* objectOrNull(tq::pc::Value v) { return v.isObject() ? v.object() : nullptr; }

}  // namespace

tq::pc::Value DisplayObjectObject::get_metaData() { return slotValue(metaData_.get()); }
void DisplayObjectObject::set_metaData(tq::pc::Value value) {
  if (!value.isObject() || value.isNullOrUndefined()) toplevel()->throwTypeError(kInvalid3DParameter);
  metaData_ = value.object();
}
tq::pc::Value DisplayObjectObject::get_accessibilityProperties() { return slotValue(accessibilityProperties_.get()); }
void DisplayObjectObject::set_accessibilityProperties(tq::pc::Value value) {
  accessibilityProperties_ = objectOrNull(value);
}
tq::pc::Value DisplayObjectObject::get_accessibilityImplementation() {
  return slotValue(accessibilityImplementation_.get());
}
void DisplayObjectObject::set_accessibilityImplementation(tq::pc::Value value) {
  accessibilityImplementation_ = objectOrNull(value);
}

}  // namespace api::natives
