// DisplayObject's rendering settings: cacheAsBitmap and its matrix, the
// opaque background, the scroll rectangle, the scale-9 grid, the filter
// list, the blend mode and blend shader. Each is stored on the node; the stage's render
// pass draws a node with any of the first four (or filters) through a
// cached image. An object without a node ignores every setter and answers
// null or false.
#include <cmath>
#include <memory>
#include <string>

#include "api/library/filters/Filters.native.h"
#include "Shaders.native.h"
#include "api/glint/geom/Matrix.h"
#include "api/glint/geom/Rectangle.h"
#include "bitmap/filters/surface_filter.h"
#include "bitmap/shader/raster_context_set.h"
#include "display_natives.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/core_player.h"
#include "stage/list/display_node.h"
#include "stage/list/display_records.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "geometry/geometry.h"

namespace api::natives {

using tq::CoreDisplayObject;
using tq::pc::NN;

namespace {

// Translates between script values and the form the display node stores: pixels become twips (20
// to a pixel), colours become 24 bits, and getters build new script objects from the stored
// numbers. For the matrix, background, rectangles and filters, a null value clears the setting.
// Filters live twice, as native clones on the node and as script copies in filterObjects_, with
// filterListSet_ recording which native list those copies describe. Blend shaders reach the node
// as a set of contexts whose lifetime ScriptBlendShader manages.
constexpr uint32_t kBitmapFilterClassNumber = 64;

// Null when there is no player or its screen is not a PlayerStage; set_filters passes that null on
// to the surface filters.
tq::FilterHost* renderFilterHostOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(toplevel->core())->player();
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  return stage ? stage->ops().filterHost() : nullptr;
}

// A script rectangle's edges to whole pixels, ties to even, each within
// +-1073741823.
struct PixelEdges {
  int32_t left, top, right, bottom;
};
// Rounds the edges, not the width: x 0.6 with width 1.8 gives the edges 1 and 2 (from 2.4), so one
// pixel, though 1.8 alone would round to 2.
PixelEdges roundedEdges(NN<api::glint_geom::Rectangle> r) {
  auto edge = [](double v) {
    // NaN must be caught first: clamp would let it through, and converting NaN to an integer is
    // undefined.
    if (std::isnan(v)) return int32_t(0);
    // With this limit the difference of two edges is at most 2147483646, which still fits an
    // int32.
    return int32_t(std::clamp(std::nearbyint(v), -1073741823.0, 1073741823.0));
  };
  return {edge(r.x()), edge(r.y()), edge(r.x() + r.width()), edge(r.y() + r.height())};
}

// A copy of a filter object through its own clone().
tq::Atom cloneFilter(tq::Toplevel* t, tq::Atom filter) {
  // Slot 0 is the receiver and the count of 0 leaves it out. The call goes through the public
  // property, so a script class's own clone() runs here and may throw.
  tq::Atom self[1] = {filter};
  tq::Atom fn = t->getPublicProperty(filter, "clone");
  return static_cast<tq::ScriptObject*>(tq::atomPointer(fn))->call(0, self);
}

// A blend shader's contexts on the node: one for each thread that blends.
class ScriptBlendShader final : public tq::NodeBlendShader {
 public:
  explicit ScriptBlendShader(tq::RasterContextSet* set) : set_(set) {}
  // The wrapper owns the set, so copying is deleted below: two wrappers would destroy the same
  // contexts twice.
  ~ScriptBlendShader() override { tq::destroyRasterContextSet(set_); }
  ScriptBlendShader(const ScriptBlendShader&) = delete;
  ScriptBlendShader& operator=(const ScriptBlendShader&) = delete;
  tq::BlendShaderSet* contexts() override { return set_; }

 private:
  tq::RasterContextSet* set_;
};

}  // namespace

bool DisplayObjectObject::get_cacheAsBitmap() {
  CoreDisplayObject* n = node();
  // Filters alone make this true, so it can still read true after script set it to false.
  return n && (n->cacheAsBitmap() || n->filterCount() > 0);
}

void DisplayObjectObject::set_cacheAsBitmap(bool value) {
  if (CoreDisplayObject* n = node()) n->setCacheAsBitmap(value);
}

api::glint_geom::Matrix DisplayObjectObject::get_cacheAsBitmapMatrix() {
  CoreDisplayObject* n = node();
  if (!n || !n->extras().hasCacheMatrix) return {};
  return tq::pc::handleOf<api::glint_geom::Matrix>(tq::createMatrix(toplevel(), n->extras().cacheMatrix));
}

void DisplayObjectObject::set_cacheAsBitmapMatrix(api::glint_geom::Matrix value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  if (!value.p) {
    n->setCacheMatrix(false, {});
    return;
  }
  NN<api::glint_geom::Matrix> m(value.p);
  // Only the translation is scaled; a to d are plain ratios. The fraction of a twip is cut toward
  // zero: 1.27 pixels is 25.4 twips and becomes 25, and -1.27 becomes -25.
  auto twips = [](double v) { return std::isnan(v) ? 0.0 : std::trunc(v * 20.0); };
  tq::MATRIX record;
  record.setIdentity(tq::MatrixForm::kFloat);
  record.setFromDoubles(m.a(), m.b(), m.c(), m.d(), twips(m.tx()), twips(m.ty()));
  tq::MATRIX inverse;
  // The inverse is computed only to learn whether one exists. A matrix such as a = b = c = d = 0
  // has none: the node's earlier matrix is dropped first, then error 2004 is thrown, so the old
  // setting does not survive the failure.
  if (!tq::MATRIX::invert(record, inverse, tq::MatrixForm::kFloat)) {
    n->setCacheMatrix(false, {});
    toplevel()->throwArgumentError(2004);
  }
  n->setCacheMatrix(true, record);
}

tq::pc::Value DisplayObjectObject::get_opaqueBackground() {
  CoreDisplayObject* n = node();
  // Presence is a flag of its own, so black (0) is told apart from no background.
  if (!n || !n->hasOpaqueBackground()) return tq::pc::Value::null();
  return tq::pc::Value::of(int32_t(n->opaqueBackground()));
}

void DisplayObjectObject::set_opaqueBackground(tq::pc::Value value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  if (value.isNullOrUndefined()) {
    n->setOpaqueBackground(false, 0);
    return;
  }
  // Drops the top eight bits: 0xFF336699 is stored as 0x336699, and -1 as 0xFFFFFF.
  n->setOpaqueBackground(true, uint32_t(tq::atomToInt32(tq::Atom(value.word()))) & 0xFFFFFF);
}

tq::pc::Value DisplayObjectObject::get_scrollRect() {
  CoreDisplayObject* n = node();
  if (!n || !n->hasScrollRect()) return tq::pc::Value::null();
  const tq::ExtrasData& e = n->extras();
  return tq::pc::Value::ofObject(
      tq::createRectangle(toplevel(), e.scrollX / 20, e.scrollY / 20, e.scrollWidth / 20, e.scrollHeight / 20));
}

void DisplayObjectObject::set_scrollRect(tq::pc::Value value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  // A value that is not an object, such as a number, clears the rectangle just as null does.
  if (value.isNullOrUndefined() || !value.isObject()) {
    n->setScrollRect(false, 0, 0, 0, 0);
    return;
  }
  const PixelEdges p = roundedEdges(NN<api::glint_geom::Rectangle>(value.object()));
  // The size comes from the rounded edges, and a negative one becomes 0: x 10 with width -4 gives
  // the edges 10 and 6, so the width is 0 and the position stays at 10.
  n->setScrollRect(true, p.left * 20, p.top * 20, std::max(p.right - p.left, 0) * 20,
                   std::max(p.bottom - p.top, 0) * 20);
}

tq::pc::Value DisplayObjectObject::get_scale9Grid() {
  CoreDisplayObject* n = node();
  // An empty rectangle is the mark for no grid; there is no separate flag as there is for the
  // scroll rectangle.
  if (!n || n->extras().scale9Grid.isEmpty()) return tq::pc::Value::null();
  const tq::SRECT& g = n->extras().scale9Grid;
  // Integer division answers whole pixels: an edge stored as 215 twips reads as 10.
  return tq::pc::Value::ofObject(
      tq::createRectangle(toplevel(), g.xmin / 20, g.ymin / 20, (g.xmax - g.xmin) / 20, (g.ymax - g.ymin) / 20));
}

void DisplayObjectObject::set_scale9Grid(tq::pc::Value value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  if (value.isNullOrUndefined() || !value.isObject()) {
    n->setScale9Grid(tq::SRECT{});
    return;
  }
  NN<api::glint_geom::Rectangle> r(value.object());
  const int32_t x0 = tq::pixelsToTwips(r.x()), x1 = tq::pixelsToTwips(r.x() + r.width());
  const int32_t y0 = tq::pixelsToTwips(r.y()), y1 = tq::pixelsToTwips(r.y() + r.height());
  // SRECT takes both x edges before the y edges, unlike the left, top, right, bottom order of
  // PixelEdges.
  n->setScale9Grid(tq::SRECT{x0, x1, y0, y1});
}

builtin::Array DisplayObjectObject::get_filters() {
  tq::Toplevel* t = toplevel();
  tq::ArrayObject* out = tq::newArrayOf(t);
  CoreDisplayObject* n = node();
  // filterListSet_ is the address of the native list that set_filters installed. When the node has
  // since been given another list, the addresses differ and the copies are passed over.
  tq::ScriptObject* kept = filterObjects_.get();
  // The copies script gave stand for the node's list while it is theirs.
  if (n && kept && n->filters() && uintptr_t(n->filters()) == filterListSet_) {
    const uint32_t length = kept->getLengthProperty();
    // Script gets fresh clones, so changing a returned filter has no effect until the array is
    // assigned back to filters.
    for (uint32_t i = 0; i < length; ++i) out->setUintProperty(i, cloneFilter(t, kept->getUintProperty(i)));
  } else if (n && n->filters()) {
    // A list script did not give (the timeline's): new objects made from
    // the natives.
    uint32_t i = 0;
    // The index advances only when a script object was made, so skipped entries leave no holes in
    // the array.
    for (const auto& f : n->filters()->filters)
      if (auto* surface = dynamic_cast<const tq::CoreSurfaceFilter*>(f.get()))
        if (tq::ScriptObject* o = createFilterScriptObject(t, surface->filter())) out->setUintProperty(i++, tq::pc::Value::ofObject(o).word());
  }
  return tq::pc::handleOf<builtin::Array>(out);
}

void DisplayObjectObject::set_filters(builtin::Array value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  tq::Toplevel* t = toplevel();
  if (!value.p) {
    // Nothing is set on either side, so the node is not touched.
    if (!n->filterCount() && !filterObjects_.get()) return;
    // The native list, the script copies and the recorded address are cleared together;
    // get_filters relies on them agreeing.
    n->setFilters(nullptr);
    filterObjects_ = nullptr;
    filterListSet_ = 0;
    return;
  }
  auto* array = static_cast<tq::ScriptObject*>(value.p);
  tq::ClassClosure* filterClass = static_cast<tq::PlayerScriptCore*>(t->core())->apiClass(t, kBitmapFilterClassNumber);
  const uint32_t length = array->getLengthProperty();
  // Every element is checked before anything changes.
  for (uint32_t i = 0; i < length; ++i) {
    const tq::Atom a = array->getUintProperty(i);
    if (a == tq::kNullObjectAtom || !tq::atomIsObject(a) || !filterClass->isType(a))
      tq::throwIncorrectType(t, std::to_string(i).c_str(), "Filter");
  }
  tq::FilterHost* host = renderFilterHostOf(t);
  // The new list is built aside while cloneFilter may run script. If a clone() throws, the node
  // still has its former filters.
  auto list = std::make_unique<tq::NodeFilterList>();
  tq::ArrayObject* copies = tq::newArrayOf(t, length);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const tq::Atom a = array->getUintProperty(i);
    auto* filterObject = static_cast<BitmapFilterObject*>(static_cast<tq::ScriptObject*>(tq::atomPointer(a)));
    filterObject->prepare();
    tq::CoreBitmapFilter* native = filterObject->nativeFilter();
    if (!native) continue;  // a plain BitmapFilter does nothing
    // The node gets its own native clone, so later changes to the caller's filter object do not
    // reach it.
    std::unique_ptr<tq::CoreBitmapFilter> copy = native->clone();
    if (!copy) continue;
    list->filters.push_back(std::make_unique<tq::CoreSurfaceFilter>(std::move(copy), host));
    // Advances only for filters that entered the native list, so slot i of the copies matches
    // entry i of that list.
    copies->setUintProperty(kept++, cloneFilter(t, a));
  }
  n->setFilters(std::move(list));
  // Asks the node what it holds now, since list was moved away. If the node kept no list, the
  // copies are dropped and the recorded address is 0.
  filterObjects_ = n->filters() ? static_cast<tq::ScriptObject*>(copies) : nullptr;
  filterListSet_ = uintptr_t(n->filters());
}

tq::String* DisplayObjectObject::get_blendMode() {
  CoreDisplayObject* n = node();
  // An object without a node reads as mode 1.
  const int32_t code = n ? n->blendMode() : 1;
  if (code < 1 || code > 15) return nullptr;
  auto* core = static_cast<tq::PlayerScriptCore*>(toplevel()->core());
  // The mode names sit in the constant table in the order of their codes, so the code is the
  // offset; the range check above keeps the lookup within those names.
  return core->constantString(tq::kBlendModeFirstConstant + code);
}

void DisplayObjectObject::set_blendMode(tq::String* value) {
  // The name is converted before the node is looked up, so an object without a node goes through
  // the same conversion.
  const int32_t code = tq::blendModeFromString(toplevel(), value);
  if (CoreDisplayObject* n = node()) n->setBlendMode(uint8_t(code));
}

// The shader's program (our compiled form) runs over every pixel the
// object's group blends; code that gives no program leaves the mode's
// group blending normally.
void DisplayObjectObject::set_blendShader(api::glint_display::Shader value) {
  tq::Toplevel* t = toplevel();
  tq::throwIfNull(t, value.p, "blendShader");
  auto* shader = static_cast<ShaderObject*>(static_cast<tq::ScriptObject*>(value.p));
  auto* data = static_cast<ShaderDataObject*>(static_cast<tq::ScriptObject*>(shader->get_data().p));
  tq::throwIfNull(t, data, "data");
  // The null checks and this preparation come before the node check, so a missing shader or
  // missing data is reported even for an object without a node.
  data->prepareForBlend();
  CoreDisplayObject* n = node();
  if (!n) return;
  std::shared_ptr<tq::NodeBlendShader> contexts;
  // The shader's precision is part of the request for its program. If either the program or the
  // context set is missing, contexts stays null and the node receives no shader.
  if (tq::ShaderProgram* program = data->compiledProgram(0, shader->precision()))
    if (tq::RasterContextSet* set = tq::createRasterContextSet(program, true))
      contexts = std::make_shared<ScriptBlendShader>(set);
  // Replaces whatever shader the node had. The pointer is shared, so the contexts are destroyed
  // when their last holder lets go.
  n->setBlendShader(std::move(contexts));
  n->setBlendMode(tq::LayerBlend::kShader);
  n->setFlags(CoreDisplayObject::kScriptOwned);
}

}  // namespace api::natives
