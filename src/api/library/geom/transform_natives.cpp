// Transform: a display object's placement as script reads and writes it,
// and DisplayObject.transform. Matrices and colour transforms convert only
// through the display records' pair (display_records.h), so a multiplier
// beyond the 16-bit field saturates instead of wrapping. The 3D natives
// bind a Matrix3D to the object (its changes commit to the object's
// record) and give the object a perspective of its own.
#include <cmath>

#include "Geom.native.h"
#include "api/glint/display/DisplayObject.h"
#include "api/glint/geom/ColorTransform.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Rectangle.h"
#include "api/library/display/display_natives.h"
#include "netbase/security/context_table.h"
#include "stage/list/display_node.h"
#include "stage/list/display_records.h"
#include "stage/list/transform_properties.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "stage/render/display_geometry.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"

namespace api {

using natives::DisplayObjectObject;
using tq::CoreDisplayObject;
using tq::pc::NN;

namespace {

// These numbers are what constructWith hands to the script core's apiClass, so each must stay in
// step with the class numbering used there.
constexpr uint32_t kTransformClassNumber = 40;
constexpr uint32_t kMatrix3DClassNumber = 37;
constexpr uint32_t kPerspectiveProjectionClassNumber = 38;

// The cast is unchecked, so the caller must already know that the object is a display object. Null
// passes through as null, which commitToOwner, refreshFromOwner and activeRecord rely on when they
// have no owner.
DisplayObjectObject* displayObjectOf(tq::ScriptObject* o) { return static_cast<DisplayObjectObject*>(o); }

// Slot 0 of argv is the receiver and is not counted, so the count passed is 0 or 1. A null
// argument means that the constructor runs with no argument at all, not with an explicit null.
tq::ScriptObject* constructWith(tq::Toplevel* t, uint32_t number, tq::ScriptObject* argument) {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, number);
  tq::Atom argv[2] = {tq::kNullObjectAtom, argument ? tq::Atom(tq::pc::Value::ofObject(argument).word())
                                                    : tq::kNullObjectAtom};
  return static_cast<tq::ScriptObject*>(tq::atomPointer(cls->construct(argument ? 1 : 0, argv)));
}

// The movie version of the calling content (the newest without one).
int32_t callerVersion(tq::Toplevel* t) {
  tq::SecurityContext* c = tq::currentSecurityContext(t);
  // The fallback of 51 lies above the version 9 limit in set_matrix, so without a security context
  // a null matrix makes the object 3D and does not throw.
  return c ? c->version : 51;
}

// The 2D part of a 3D matrix (translation in twips), which the render pass
// draws a 3D object with until it projects 3D surfaces.
tq::MATRIX flatPartOf(const tq::Matrix4& local, tq::MatrixForm form) {
  // Elements 0, 1, 4 and 5 become a, b, c and d, while depth and the remaining elements are
  // dropped. matrixFromScript takes pixels, hence the division: a translation of 410 twips goes in
  // as 20.5.
  return tq::matrixFromScript({local[0], local[1], local[4], local[5], local[12] / 20.0, local[13] / 20.0}, form);
}

// The setters that alter placement or colour finish here. set_perspectiveProjection only
// invalidates, so it does not mark the node as script owned.
void changed(CoreDisplayObject* n) {
  n->invalidate(CoreDisplayObject::kChanged);
  n->setFlags(CoreDisplayObject::kScriptOwned);
}

// The object becomes 3D: its 2D matrix moves into a new record.
void ensure3D(DisplayObjectObject* d, CoreDisplayObject*) { make3D(d); }

// The object becomes 2D: the bound Matrix3D is released and the record goes.
void drop3D(DisplayObjectObject* d) {
  // Releasing the Matrix3D clears its owner, so a script that still holds it goes on editing only
  // its own raw data. The node's 2D matrix is not touched here: set_matrix writes a new one
  // afterwards, while set_matrix3D(null) leaves the node with the one it has.
  d->setBoundMatrix3D(nullptr);
  d->state3D().record.reset();
  if (CoreDisplayObject* n = d->node()) n->setThreeD(false);
}

// A 2D matrix in the caller's form from a script Matrix.
tq::MATRIX recordOf(NN<api::glint_geom::Matrix> m, tq::MatrixForm form) {
  // The callers pass the form of the node's present matrix, so that the replacement is stored in
  // the same representation.
  return tq::matrixFromScript({m.a(), m.b(), m.c(), m.d(), m.tx(), m.ty()}, form);
}

tq::ColorTransformRecord recordOf(NN<api::glint_geom::ColorTransform> ct) {
  return tq::colorTransformFromScript({ct.redMultiplier(), ct.greenMultiplier(), ct.blueMultiplier(),
                                       ct.alphaMultiplier(), ct.redOffset(), ct.greenOffset(), ct.blueOffset(),
                                       ct.alphaOffset()});
}

// This fills an object that the script supplied, going through its setters, where the getters
// create a new one.
void writeColorTransform(NN<api::glint_geom::ColorTransform> out, const tq::ColorTransformRecord& r) {
  const tq::ScriptColorTransformFields v = tq::scriptColorTransformFromRecord(r);
  out.set_redMultiplier(v.redMultiplier);
  out.set_greenMultiplier(v.greenMultiplier);
  out.set_blueMultiplier(v.blueMultiplier);
  out.set_alphaMultiplier(v.alphaMultiplier);
  out.set_redOffset(v.redOffset);
  out.set_greenOffset(v.greenOffset);
  out.set_blueOffset(v.blueOffset);
  out.set_alphaOffset(v.alphaOffset);
}

// The object's own 4x4 matrix (translation in twips): its 3D record's, else
// its 2D matrix.
tq::Matrix4 ownMatrix4(CoreDisplayObject* n) {
  // Only the node's 2D matrix is lifted to 4x4 here. matrixToRoot replaces the result with the
  // record's matrix at a level that is 3D.
  tq::Matrix4 m;
  tq::Matrix4::fromMatrix2D(m, n->matrix(), 1.0f);
  return m;
}

// The 4x4 matrix from the object's space to the stage root's, translation
// in pixels: each level's 3D record where it has one, else its 2D matrix.
tq::Matrix4 matrixToRoot(tq::Toplevel* t, CoreDisplayObject* node) {
  tq::Matrix4 out;
  // The walk stops at the node without a parent, so the root's own matrix is left out. A null node
  // or the root itself runs no iteration.
  for (CoreDisplayObject* n = node; n && n->parent(); n = n->parent()) {
    tq::Matrix4 level = ownMatrix4(n);
    // A node may have no display object on the script side; its 2D matrix then stands.
    if (auto* peer = api::natives::asDisplayObject(natives::scriptObjectOfNode(t, n)))
      if (peer->is3D()) level = peer->state3D().record->local;
    tq::Matrix4 next;
    // The accumulated matrix comes first and the parent's level second, so a point passes through
    // the innermost transform first. The product goes to a separate matrix because out is also an
    // input.
    tq::Matrix4::multiply(next, out, level);
    out = next;
  }
  // Levels are combined in twips and converted once at the end. An object at 100 twips inside a
  // parent at 300 twips gives 400, which becomes 20 pixels.
  out[12] *= 0.05f;
  out[13] *= 0.05f;
  out[14] *= 0.05f;
  return out;
}

// The object's matrix concatenated up to the stage (translation in twips):
// its own, then each parent's below the stage root.
tq::MATRIX concatenated(CoreDisplayObject* node) {
  // A null node yields a default matrix. The node's own matrix is taken even if it is the root,
  // but as a parent the root is skipped, so a direct child of the root returns just its own
  // matrix. A 3D ancestor contributes the 2D matrix held by its node.
  tq::MATRIX m;
  if (!node) return m;
  m = node->matrix();
  for (CoreDisplayObject* p = node->parent(); p && p->parent(); p = p->parent()) {
    tq::MATRIX first = m, second = p->matrix(), out;
    tq::MATRIX::concat(first, second, out);
    m = out;
  }
  return m;
}

// The object's bounds on the stage in whole pixels (rounded outwards).
tq::SRECT stagePixelBounds(CoreDisplayObject* node) {
  // Measurement happens in twips, and projectedBounds adjusts the same rectangle before the
  // conversion to pixels. Only the node's own 3D flag is tested for that step, not its ancestors'.
  tq::SRECT b = node ? tq::measureSubtree(node, concatenated(node)) : tq::SRECT{};
  // A 3D object covers what its projection shows.
  if (auto* stage = node && node->isThreeD() ? dynamic_cast<tq::StageRoot*>(node->stage()) : nullptr)
    stage->projectedBounds(node, b);
  if (b.isEmpty()) return tq::SRECT{0, 0, 0, 0};
  // Dividing by 20.0 keeps the fraction that floor and ceil need. An edge at -30 twips is -1.5
  // pixels and goes down to -2, where integer division would give -1; an edge at 45 twips is 2.25
  // and goes up to 3.
  auto down = [](int32_t v) { return int32_t(std::floor(v / 20.0)); };
  auto up = [](int32_t v) { return int32_t(std::ceil(v / 20.0)); };
  return tq::SRECT{down(b.xmin), up(b.xmax), down(b.ymin), up(b.ymax)};
}

}  // namespace

// --- the bound Matrix3D and PerspectiveProjection ----------------------------------

bool Matrix3DObject::gcTrace(tq::Collector* c, size_t cursor) {
  // The owner must be reported to the collector alongside the base class's fields, or this
  // reference would be missed during tracing.
  owner_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// Pushes raw into the owner's record and then into its node, so that code reading the 2D matrix
// sees the same change. An unbound matrix, or one whose owner is not 3D, keeps the change to
// itself.
void Matrix3DObject::commitToOwner() {
  auto* d = displayObjectOf(owner_.get());
  if (!d || !d->is3D()) return;
  tq::Transform3DRecord& r = *d->state3D().record;
  r.local = raw;
  // All three translation elements, depth included, go from pixels to twips: 10 pixels are stored
  // as 200.
  r.local[12] = raw[12] * 20.0f;
  r.local[13] = raw[13] * 20.0f;
  r.local[14] = raw[14] * 20.0f;
  // Values derived from the old matrix no longer hold, so toCamera restarts from the new local
  // matrix and the cache is marked stale.
  r.toCamera = r.local;
  r.cachedValid = false;
  if (CoreDisplayObject* n = d->node()) {
    n->setMatrix(flatPartOf(r.local, n->matrix().form()));
    changed(n);
  }
}

// The reverse of commitToOwner: it overwrites raw and leaves the record and the node alone. It
// needs the owner to be set and 3D already, otherwise raw stays as it was.
void Matrix3DObject::refreshFromOwner() {
  auto* d = displayObjectOf(owner_.get());
  if (!d || !d->is3D()) return;
  raw = d->state3D().record->local;
  raw[12] *= 0.05f;
  raw[13] *= 0.05f;
  raw[14] *= 0.05f;
}

bool PerspectiveProjectionObject::gcTrace(tq::Collector* c, size_t cursor) {
  owner_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

// The choice is made on each call, because the owner's projection can be created or removed
// between calls. The reference returned may point into the owner's state and dies when that
// projection is reset, so fetch it again instead of keeping it. Once the owner's projection is
// gone, this object's own record is used.
tq::ProjectionRecord& PerspectiveProjectionObject::activeRecord() {
  if (auto* d = displayObjectOf(owner_.get()))
    if (d->state3D().projection) return *d->state3D().projection;
  return record;
}

}  // namespace api

namespace api::natives {

// Keeps both ends of the link in step: the old matrix loses its owner before the new one gains it.
// It does not check whether the new matrix already belongs to another object; set_matrix3D does so
// before calling.
void DisplayObjectObject::setBoundMatrix3D(tq::ScriptObject* m) {
  if (m == matrix3D_.get()) return;
  if (auto* old = static_cast<Matrix3DObject*>(matrix3D_.get())) old->setOwner(nullptr);
  matrix3D_ = m;
  if (m) static_cast<Matrix3DObject*>(m)->setOwner(this);
}

tq::pc::Value DisplayObjectObject::get_transform() {
  // Each read makes a new Transform. The placement lives in the display object, so several
  // Transforms of one object all act on the same state.
  return tq::pc::Value::ofObject(constructWith(toplevel(), kTransformClassNumber, this));
}

void DisplayObjectObject::set_transform(tq::pc::Value value) {
  tq::Toplevel* t = toplevel();
  if (value.isNullOrUndefined() || !value.isObject()) tq::throwIfNull(t, nullptr, "transform");
  auto* source = dynamic_cast<TransformObject*>(value.object());
  // An object of another class ends in the same error as null.
  if (!source) tq::throwIfNull(t, nullptr, "transform");
  CoreDisplayObject* n = node();
  auto* other = displayObjectOf(source->displayObject());
  CoreDisplayObject* from = other ? other->node() : nullptr;
  // If either side has no node, the assignment does nothing and raises no error.
  if (!n || !from) return;
  n->setMatrix(from->matrix());
  if (other->is3D()) {
    ensure3D(this, n);
    // The matrix values are copied and the source's Matrix3D is not shared, so each display object
    // keeps its own bound one. The record changes here without going through that Matrix3D, which
    // must therefore read it back below.
    state3D_.record->local = other->state3D().record->local;
    state3D_.record->toCamera = state3D_.record->local;
    if (auto* bound = static_cast<Matrix3DObject*>(matrix3D_.get())) bound->refreshFromOwner();
  } else if (other->state3D().projection) {
    // The copy is deep, so later edits to one object's perspective leave the other's alone.
    // Clearing computed marks the copied results as needing to be worked out again.
    state3D_.projection = std::make_unique<tq::ProjectionRecord>(*other->state3D().projection);
    state3D_.projection->computed = false;
  }
  n->setColorTransform(from->colorTransform());
  clearDisplayFlags(kTransformCached);
  changed(n);
}

}  // namespace api::natives

namespace api {

// --- Transform ------------------------------------------------------------------

bool TransformObject::gcTrace(tq::Collector* c, size_t cursor) {
  displayObject_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

namespace {

// The display object of a transform (2007 naming "displayObject" when
// there is none) and its node (null without one).
DisplayObjectObject* targetOf(TransformObject* self, tq::ScriptObject* o) {
  // Because this throws on null, callers use the result without a test. The node behind it can
  // still be null, and each caller deals with that itself.
  tq::throwIfNull(self, o, "displayObject");
  return displayObjectOf(o);
}

}  // namespace

void TransformObject::ctor(api::glint_display::DisplayObject displayObject) {
  tq::throwIfNull(this, displayObject.p, "displayObject");
  displayObject_ = displayObject.p;
}

api::glint_geom::Matrix TransformObject::get_matrix() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  CoreDisplayObject* n = d->node();
  // A 3D object has no 2D matrix to report, so the script gets null.
  if (d->is3D()) return {};
  tq::MATRIX m;
  if (n) m = n->matrix();
  // The script receives a separate Matrix; editing it moves nothing until it is assigned back.
  return tq::pc::handleOf<api::glint_geom::Matrix>(tq::createMatrix(toplevel(), m));
}

void TransformObject::set_matrix(api::glint_geom::Matrix value) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::Toplevel* t = toplevel();
  const int32_t version = callerVersion(t);
  if (!value.p && version <= 9) tq::throwIfNull(this, nullptr, "matrix");
  CoreDisplayObject* n = d->node();
  if (!n) return;
  if (value.p) {
    // The record has to go before the 2D matrix is set, since an object that still held one would
    // count as 3D and get_matrix would go on returning null.
    drop3D(d);
    tq::setNodeMatrix(*n, recordOf(NN<api::glint_geom::Matrix>(value.p), n->matrix().form()), version);
    d->setDisplayFlags(DisplayObjectObject::kTransformCached);
  } else {
    ensure3D(d, n);
  }
  changed(n);
}

api::glint_geom::ColorTransform TransformObject::get_colorTransform() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  CoreDisplayObject* n = d->node();
  const tq::ColorTransformRecord ct = n ? n->colorTransform() : tq::ColorTransformRecord{};
  return tq::pc::handleOf<api::glint_geom::ColorTransform>(tq::createColorTransform(toplevel(), ct));
}

void TransformObject::set_colorTransform(api::glint_geom::ColorTransform value) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  // Null is rejected before the node is looked at, so the error appears even for an object without
  // a node.
  tq::throwIfNull(this, value.p, "colorTransform");
  CoreDisplayObject* n = d->node();
  if (!n) return;
  const tq::ColorTransformRecord next = recordOf(NN<api::glint_geom::ColorTransform>(value.p));
  const tq::ColorTransformRecord& now = n->colorTransform();
  // The comparison uses converted records, so script values that convert to the same record count
  // as equal. An equal value skips only setColorTransform; the node is still marked as changed and
  // script owned.
  const bool same = now.kind == next.kind && now.alphaMultiplier == next.alphaMultiplier &&
                    now.alphaOffset == next.alphaOffset && now.redMultiplier == next.redMultiplier &&
                    now.redOffset == next.redOffset && now.greenMultiplier == next.greenMultiplier &&
                    now.greenOffset == next.greenOffset && now.blueMultiplier == next.blueMultiplier &&
                    now.blueOffset == next.blueOffset;
  if (!same) n->setColorTransform(next);
  changed(n);
}

api::glint_geom::Matrix TransformObject::get_concatenatedMatrix() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  if (d->is3D()) return {};
  return tq::pc::handleOf<api::glint_geom::Matrix>(
      tq::createMatrix(toplevel(), concatenated(d->node())));
}

void TransformObject::copyConcatenatedMatrixToOutput(api::glint_geom::Matrix output) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::throwIfNull(this, output.p, "output");
  // Where get_concatenatedMatrix returns null for a 3D object, this raises the null argument error
  // with this text as its name, leaving the output unwritten.
  if (d->is3D()) tq::throwIfNull(this, nullptr, "Matrix is 3D");
  const tq::MATRIX m = concatenated(d->node());
  NN<api::glint_geom::Matrix> o(output.p);
  o.set_a(m.getA());
  o.set_b(m.getB());
  o.set_c(m.getC());
  o.set_d(m.getD());
  o.set_tx(m.tx / 20.0);
  o.set_ty(m.ty / 20.0);
}

api::glint_geom::ColorTransform TransformObject::get_concatenatedColorTransform() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  return tq::pc::handleOf<api::glint_geom::ColorTransform>(
      tq::createColorTransform(toplevel(), tq::concatenatedColorTransform(d->node())));
}

void TransformObject::copyConcatenatedColorTransformToOutput(api::glint_geom::ColorTransform output) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::throwIfNull(this, output.p, "output");
  writeColorTransform(NN<api::glint_geom::ColorTransform>(output.p), tq::concatenatedColorTransform(d->node()));
}

api::glint_geom::Rectangle TransformObject::get_pixelBounds() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  const tq::SRECT b = stagePixelBounds(d->node());
  // Width and height are differences of edges already rounded: edges at -30 and 45 twips become -2
  // and 3, giving a width of 5.
  return tq::pc::handleOf<api::glint_geom::Rectangle>(
      tq::createRectangle(toplevel(), b.xmin, b.ymin, b.xmax - b.xmin, b.ymax - b.ymin));
}

void TransformObject::copyPixelBoundsToOutput(api::glint_geom::Rectangle output) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::throwIfNull(this, output.p, "output");
  const tq::SRECT b = stagePixelBounds(d->node());
  NN<api::glint_geom::Rectangle> o(output.p);
  o.set_x(double(b.xmin));
  o.set_y(double(b.ymin));
  o.set_width(double(b.xmax) - b.xmin);
  o.set_height(double(b.ymax) - b.ymin);
}

api::glint_geom::Matrix3D TransformObject::get_matrix3D() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  // The bound matrix itself is returned, so repeated reads give the script the same object until
  // it is released.
  if (tq::ScriptObject* bound = d->boundMatrix3D()) return tq::pc::handleOf<api::glint_geom::Matrix3D>(bound);
  if (!d->is3D()) return {};
  tq::ScriptObject* m = constructWith(toplevel(), kMatrix3DClassNumber, nullptr);
  // Binding comes first because refreshFromOwner finds the record through the owner; in the other
  // order the new matrix would keep its initial values.
  d->setBoundMatrix3D(m);
  static_cast<Matrix3DObject*>(m)->refreshFromOwner();
  return tq::pc::handleOf<api::glint_geom::Matrix3D>(m);
}

void TransformObject::set_matrix3D(api::glint_geom::Matrix3D value) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  CoreDisplayObject* n = d->node();
  if (!value.p) {
    if (d->is3D()) {
      drop3D(d);
      if (n) d->clearDisplayFlags(DisplayObjectObject::kTransformCached);
    }
    if (n) changed(n);
    return;
  }
  auto* m = static_cast<Matrix3DObject*>(value.p);
  // Assigning the matrix that the object already holds does nothing, and it must be caught before
  // the next test, which would reject it as owned.
  if (m->owner() == d) return;
  if (m->hasOwner()) toplevel()->throwArgumentError(2189);
  // A NaN or infinite entry gives a determinant that is not finite: such a
  // matrix would poison every matrix below the object.
  const float det = tq::Matrix4::determinant(m->raw);
  // A matrix scaled by 0 along z has determinant 0 and is refused. Both argument checks come
  // before the node test and before any state changes, so a refused matrix leaves the object as it
  // was.
  if (det == 0.0f || !std::isfinite(det)) toplevel()->throwArgumentError(2188);
  if (!n) return;
  // The order matters: commitToOwner returns early unless the object is already 3D and the matrix
  // already has its owner.
  ensure3D(d, n);
  d->setBoundMatrix3D(m);
  m->commitToOwner();
  d->clearDisplayFlags(DisplayObjectObject::kTransformCached);
  changed(n);
}

api::glint_geom::Matrix3D TransformObject::getRelativeMatrix3D(api::glint_display::DisplayObject relativeTo) {
  // The empty output handle makes the other method create a new Matrix3D.
  return getRelativeMatrix3DToOutput(relativeTo, {});
}

api::glint_geom::Matrix3D TransformObject::getRelativeMatrix3DToOutput(api::glint_display::DisplayObject relativeTo,
                                                                      api::glint_geom::Matrix3D output) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::throwIfNull(this, relativeTo.p, "relativeTo");
  CoreDisplayObject* n = d->node();
  // Only this object has to be 3D; relativeTo may be 2D, as matrixToRoot handles both kinds.
  if (!d->is3D() || !n) return {};
  tq::Toplevel* t = toplevel();
  tq::Matrix4 a = matrixToRoot(t, n);
  tq::Matrix4 b = matrixToRoot(t, displayObjectOf(relativeTo.p)->node());
  tq::Matrix4::invert(b);  // a singular matrix stays as it is
  tq::Matrix4 out;
  // A point goes up to the root through a, then down into the other object's space through the
  // inverse of b. With plain translations of 30 and 10 pixels, the result is 20.
  tq::Matrix4::multiply(out, a, b);
  tq::ScriptObject* target = output.p ? output.p : constructWith(t, kMatrix3DClassNumber, nullptr);
  auto* m = static_cast<Matrix3DObject*>(target);
  m->raw = out;
  // A supplied output may be bound to a display object, which then takes on the new matrix. A
  // newly made one has no owner, so nothing is committed.
  m->commitToOwner();
  return tq::pc::handleOf<api::glint_geom::Matrix3D>(target);
}

namespace {

// Whether the object has a perspective to show: its own, or, for a stage
// root, a new one of its own (centred on the movie).
bool hasPerspective(DisplayObjectObject* d) {
  // This test can change state: asking about a node without a parent creates its perspective and
  // stores it, so that later calls find the same record.
  if (d->state3D().projection) return true;
  CoreDisplayObject* n = d->node();
  if (n && !n->parent()) {
    d->state3D().projection = natives::stagePerspective(d);
    return true;
  }
  return false;
}

}  // namespace

api::glint_geom::PerspectiveProjection TransformObject::get_perspectiveProjection() {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  if (!hasPerspective(d)) return {};
  tq::ScriptObject* pp = constructWith(toplevel(), kPerspectiveProjectionClassNumber, nullptr);
  // Binding replaces copying: the new object reaches the display object's record through
  // activeRecord, so edits made through it change the display object's perspective.
  static_cast<PerspectiveProjectionObject*>(pp)->bindOwner(d);
  return tq::pc::handleOf<api::glint_geom::PerspectiveProjection>(pp);
}

void TransformObject::copyPerspectiveProjectionToOutput(api::glint_geom::PerspectiveProjection output) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  tq::throwIfNull(this, output.p, "output");
  // The output is bound, not filled with values, so it follows the display object's perspective
  // from here on. Without a perspective it is left unchanged.
  if (hasPerspective(d)) static_cast<PerspectiveProjectionObject*>(output.p)->bindOwner(d);
}

void TransformObject::set_perspectiveProjection(api::glint_geom::PerspectiveProjection pm) {
  DisplayObjectObject* d = targetOf(this, displayObject_.get());
  DisplayObject3DState& s = d->state3D();
  if (pm.p) {
    const tq::ProjectionRecord& from = static_cast<PerspectiveProjectionObject*>(pm.p)->activeRecord();
    // A projection obtained from this object's own getter resolves to the very record held here,
    // so there is nothing to copy. Otherwise the values are copied and the argument is not bound,
    // so later edits to it do not reach this object.
    if (&from != s.projection.get()) {
      if (s.projection) *s.projection = from;
      else {
        s.projection = std::make_unique<tq::ProjectionRecord>();
        s.projection->initFrom(&from, nullptr);
      }
    }
    // Cleared even when the record was already this object's own, so that assigning it back also
    // forces a recomputation.
    s.projection->computed = false;
  } else {
    // Projection objects still bound to this display object fall back to their own records after
    // this.
    s.projection.reset();
  }
  if (CoreDisplayObject* n = d->node()) n->invalidate(CoreDisplayObject::kChanged);
}

}  // namespace api
