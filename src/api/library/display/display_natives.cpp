// The display classes' natives over the display list, and the binding of
// script objects to nodes (display_natives.h).
#include "display_natives.h"
#include "loader_natives.h"
#include "frame_label_natives.h"
#include "api/library/text/text_field_natives.h"
#include "api/library/ui/UI.native.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "api/glint/display/DisplayObject.h"
#include "api/glint/display/DisplayObjectContainer.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/StageVideoAvailabilityEvent.h"
#include "platform/numeric/double_to_int.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"
#include "api/glint/geom/Point.h"
#include "api/glint/geom/Rectangle.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_input.h"
#include "player/display/input/stage_screen.h"
#include "surface/image/pixel_buffer.h"
#include "render/display/display_context.h"
#include "stage/list/character_def.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "stage/list/transform_properties.h"
#include "player/display/player_stage/player_stage.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/object_lists.h"
#include "player/movie/timeline/timeline_thread.h"
#include "player/script/native_checks.h"
#include "player/script2/clip_operations.h"
#include "player/script2/stage_clip_tree.h"
#include "player/script/player_script_core.h"
#include "player/script/queued_work.h"
#include "player/script/scene_data.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "stage/render/button_records.h"
#include "stage/render/stage_hit.h"
#include "stage/render/stage_root.h"
#include "text/fields/rich_edit.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/strings/string.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/traits/traits.h"

namespace api::natives {

using tq::CoreDisplayObject;
using tq::DisplayCharacterDef;
using tq::TimelineThread;

namespace {

// The classes a node's kind makes by default.
constexpr uint32_t kBitmapClassNumber = 500;
constexpr uint32_t kMorphShapeClassNumber = 501;
constexpr uint32_t kShapeClassNumber = 502;
constexpr uint32_t kStaticTextClassNumber = 503;
constexpr uint32_t kVideoClassNumber = 504;
constexpr uint32_t kSimpleButtonClassNumber = 528;
constexpr uint32_t kTextFieldClassNumber = 529;
constexpr uint32_t kSpriteClassNumber = 533;
constexpr uint32_t kStageClassNumber = 536;
constexpr uint32_t kMovieClipClassNumber = 539;

constexpr int32_t kSceneNotFound = 2108;
constexpr int32_t kFrameLabelNotFound = 2109;
constexpr uint32_t kFrameLabelClassNumber = 431;
constexpr uint32_t kSceneClassNumber = 631;
constexpr int32_t kNameOfTimelineObject = 2078;
constexpr uint32_t kMissingLabelThrows = 0x01;

// The character of a sprite script made: a sprite without a timeline.
DisplayCharacterDef makeScriptSpriteDef() {
  DisplayCharacterDef d;
  d.kind = DisplayCharacterDef::kSprite;
  return d;
}
const DisplayCharacterDef kScriptSpriteDef = makeScriptSpriteDef();

// The character of a button script made: the empty button (no records).
DisplayCharacterDef makeScriptButtonDef() {
  DisplayCharacterDef d;
  d.kind = DisplayCharacterDef::kButton;
  d.id = 0xfff6;
  d.tagCode = 34;
  return d;
}
const DisplayCharacterDef kScriptButtonDef = makeScriptButtonDef();


// The character of a text field script made: an edit text without data,
// on the id the player keeps for it.
DisplayCharacterDef makeScriptEditTextDef() {
  DisplayCharacterDef d;
  d.kind = DisplayCharacterDef::kEditText;
  d.id = 0xfff9;
  return d;
}
const DisplayCharacterDef kScriptEditTextDef = makeScriptEditTextDef();

// The node a constructor running now is to take (a placed node given its
// object); one per thread, set only around that construction. The node is
// on the caller's stack and in its tree, so it stays alive meanwhile.
thread_local CoreDisplayObject* tPreparedNode = nullptr;

struct PreparedNode {
  CoreDisplayObject* saved;
  explicit PreparedNode(CoreDisplayObject* n) : saved(std::exchange(tPreparedNode, n)) {}
  ~PreparedNode() { tPreparedNode = saved; }
  PreparedNode(const PreparedNode&) = delete;
  PreparedNode& operator=(const PreparedNode&) = delete;
};

tq::PlayerScriptCore* playerCoreOf(tq::Toplevel* toplevel) {
  return static_cast<tq::PlayerScriptCore*>(toplevel->core());
}

tq::PlayerStage* stageOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = playerCoreOf(toplevel)->player();
  // The stage class is final: its type alone decides, without the dynamic
  // cast's walk (this runs for every object made).
  tq::PlayerScreen* screen = player ? player->screen() : nullptr;
  return screen && typeid(*screen) == typeid(tq::PlayerStage) ? static_cast<tq::PlayerStage*>(screen) : nullptr;
}

bool nodeIsBound(CoreDisplayObject* node) { return boundScriptObject(node) != nullptr; }

// The hit walk's view of the script flags: a node's object answers from
// its flags word; a node without one is enabled, lets its children be hit
// and acts as no button.
class ScriptInteractiveFlags final : public tq::InteractiveFlags {
 public:
  bool mouseEnabled(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    return !o || (o->displayFlags() & DisplayObjectObject::kMouseEnabled);
  }
  bool mouseChildren(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    return !o || (o->displayFlags() & DisplayObjectObject::kMouseChildren);
  }
  bool buttonLike(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    return o && (o->displayFlags() & DisplayObjectObject::kButtonMode);
  }
  CoreDisplayObject* hitArea(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    return o ? o->hitAreaNode() : nullptr;
  }
  // What script set; a sprite never given a value is in the tab order in
  // button mode, and otherwise leaves it to the focus rules (a tab index
  // makes it a candidate).
  int tabEnabled(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    if (!o) return -1;
    const uint32_t f = o->displayFlags();
    if (f & DisplayObjectObject::kTabEnabledSet) return (f & DisplayObjectObject::kTabEnabled) ? 1 : 0;
    return (f & DisplayObjectObject::kButtonMode) ? 1 : -1;
  }
  int tabChildren(const CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOf(node);
    return o && (o->displayFlags() & DisplayObjectObject::kTabChildrenOff) ? 0 : -1;
  }

 private:
  static DisplayObjectObject* objectOf(const CoreDisplayObject* node) { return boundDisplayObject(node); }
};

// Stateless: one for every stage.
ScriptInteractiveFlags theInteractiveFlags;

// A node made just now (`fresh`) is on no timeline and has no parent, so
// no movie holds it: the creator context's search up the node (a walk over
// every timeline of the player) is skipped.
void bindBoth(tq::ScriptObject* object, CoreDisplayObject* node, bool fresh = false) {
  auto* d = asDisplayObject(object);
  if (!d || !node) return;
  d->dispatcher()->bindNode(node);
  node->setScriptPeer(object);
  recordCreatorContext(object->toplevel(), d, fresh ? nullptr : node);
  if (tq::PlayerStage* stage = stageOf(object->toplevel())) {
    stage->stage().setInteractiveFlags(&theInteractiveFlags);
    stage->stage().setThreeDLookups(transform3DOfNode, projectionOfNode, nullptr);
  }
}

// The root movie's node while the document class is being constructed
// (the timeline under construction is a movie's), when nothing has it yet,
// for the document object only: display objects its field initialisers or
// its constructor make before the base constructor runs (a Loader kept in
// a field, say) get nodes of their own.
CoreDisplayObject* rootNodeUnderConstruction(tq::Toplevel* toplevel, tq::ScriptObject* object) {
  tq::ClassClosure* cls = nullptr;
  tq::LoadedMovie* movie = playerCoreOf(toplevel)->rootUnderConstruction(&cls);
  if (!movie || !cls || cls->instanceVTable() != object->vtable()) return nullptr;
  auto* node = static_cast<CoreDisplayObject*>(movie->displayObject());
  return node && !nodeIsBound(node) ? node : nullptr;
}

// Takes the prepared node (the object is then marked as made for a placed
// node), or the root movie's; null when neither waits.
CoreDisplayObject* takePreparedNode(tq::Toplevel* toplevel, tq::ScriptObject* object) {
  if (CoreDisplayObject* n = tPreparedNode; n && !nodeIsBound(n)) {
    tPreparedNode = nullptr;
    if (auto* d = asDisplayObject(object)) d->setDisplayFlags(DisplayObjectObject::kPlacedByTimeline);
    return n;
  }
  return rootNodeUnderConstruction(toplevel, object);
}

CoreDisplayObject* newScriptNode(tq::PlayerStage& stage, const DisplayCharacterDef* def) {
  tq::DisplayList& list = stage.list();
  CoreDisplayObject* n = CoreDisplayObject::create(list);
  n->setCharacter(def);
  n->setDepth(CoreDisplayObject::kScriptDepth);
  n->setFlags(CoreDisplayObject::kVisible | CoreDisplayObject::kScriptOwned);
  if (list.script3()) {
    n->setName(list.makeInstanceName());
    n->setFlags(CoreDisplayObject::kAutoNamed);
  }
  return n;
}

bool isInstanceOfApiClass(tq::Toplevel* toplevel, tq::ScriptObject* object, uint32_t number) {
  tq::Traits* t = playerCoreOf(toplevel)->apiTraits(toplevel, number);
  return t && object->traits()->subtypeOf(t);
}

TimelineThread* timelineOfNode(tq::CorePlayer* player, CoreDisplayObject* n) {
  if (!n) return nullptr;
  if (tq::GCFinalizedObject* g = n->timeline()) return static_cast<TimelineThread*>(g);
  // A movie's root timeline is not held by its node: look it up among the
  // player's timelines.
  if (!player) return nullptr;
  tq::ObjectArray<TimelineThread>::Iterator it(player->timelines());
  while (TimelineThread* t = it.next())
    if (t->displayObject() == n && !t->destroyed()) return t;
  return nullptr;
}

uint32_t defaultClassOf(tq::PlayerStage* stage, CoreDisplayObject* node) {
  if (stage && node == stage->stage().rootObject()) return kStageClassNumber;
  switch (node->kind()) {
    case DisplayCharacterDef::kShape: return kShapeClassNumber;
    case DisplayCharacterDef::kMorphShape: return kMorphShapeClassNumber;
    case DisplayCharacterDef::kBitmap:
    case DisplayCharacterDef::kScriptBitmap: return kBitmapClassNumber;
    case DisplayCharacterDef::kButton: return kSimpleButtonClassNumber;
    case DisplayCharacterDef::kStaticText: return kStaticTextClassNumber;
    case DisplayCharacterDef::kEditText: return kTextFieldClassNumber;
    case DisplayCharacterDef::kVideo: return kVideoClassNumber;
    default: return kMovieClipClassNumber;
  }
}

// The error a container operation answered, raised as its class.
[[noreturn]] void raiseDisplayError(tq::Toplevel* toplevel, int error, const char* name) {
  switch (error) {
    case tq::kErrorIndexOutOfBounds: toplevel->throwRangeError(error);
    case tq::kErrorNullParameter: tq::check_raise::nullArgument(toplevel, name);
    case tq::kErrorRecursionOverflow: toplevel->throwError(tq::builtin_classes::kError, error);
    default: toplevel->throwArgumentError(error);
  }
}

void check(tq::Toplevel* toplevel, int error, const char* name) {
  if (error != tq::kDisplayOk) [[unlikely]]
    raiseDisplayError(toplevel, error, name);
}

// The argument arrived typed as DisplayObject, so it is an event dispatcher's
// instance: no dynamic cast on the container calls' path.
CoreDisplayObject* childNode(tq::Toplevel* toplevel, api::glint_display::DisplayObject child, const char* name) {
  if (!child.p) tq::check_raise::nullArgument(toplevel, name);
  return static_cast<EventDispatcherObject*>(static_cast<tq::ScriptObject*>(child.p))->dispatcher()->node();
}

template <class H>
H handleOfObject(tq::ScriptObject* o) {
  return tq::pc::handleOf<H>(o);
}

double degreesIn180(double deg) {
  // Within a turn the remainder is the angle itself (the setters' usual case).
  if (!(deg > -360.0 && deg < 360.0)) deg = std::fmod(deg, 360.0);
  if (deg > 180) deg -= 360;
  else if (deg <= -180) deg += 360;
  return deg;
}

// Script-3 movies keep matrices in the float rules.
constexpr bool kFloatRules = true;

}  // namespace

bool preparedNodeWaits() { return tPreparedNode && !nodeIsBound(tPreparedNode); }

// --- binding -------------------------------------------------------------------------

namespace {

// The value a placement carried after its fields becomes the new object's
// metaData, once, after its constructor and before it hears "added"; it is
// decoded in the toplevel of the movie that placed the object. Bytes that
// do not decode are reported and the object goes on without; a value that
// is no object is dropped.
void applyPlacementData(tq::Toplevel* toplevel, CoreDisplayObject* node, tq::ScriptObject* object) {
  if (!node->hasOwnExtras() || node->extras().placementData.empty()) return;
  std::vector<uint8_t> bytes;
  bytes.swap(node->ensureExtras().data.placementData);
  DisplayObjectObject* self = asDisplayObject(object);
  if (!self) return;
  tq::PlayerScriptCore* core = playerCoreOf(toplevel);
  tq::ByteArrayObject* in = tq::byteArrayClassOf(toplevel)->constructNoArgs();
  tq::GCRootRC<tq::ScriptObject> keepIn(core->collector(), in);
  in->bytes().write(bytes.data(), uint32_t(bytes.size()));
  in->bytes().setPosition(0);
  bytes = {};
  tq::TryFrame frame;
  frame.beginTry(core);
  try {
    const tq::pc::Value value = tq::pc::Value::fromWord(core->readEncodedObject(toplevel, 3, in));
    if (value.isObject() && !value.isNullOrUndefined()) self->set_metaData(value);
    frame.endTry();
  } catch (const tq::ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

}  // namespace

CoreDisplayObject* nodeOfScriptObject(tq::ScriptObject* object) {
  EventDispatcherObject* d = nullptr;
  if (object && typeid(*object) == typeid(DisplayObjectObject))
    d = static_cast<DisplayObjectObject*>(object);
  else
    d = dynamic_cast<EventDispatcherObject*>(object);
  return d ? d->dispatcher()->node() : nullptr;
}

tq::EventDispatcher* dispatcherOfPeer(tq::GCTraceableObject* peer) {
  // bindBoth sets every peer, always to a display object: no type check
  // (the sanitizer build's cast check verifies it).
  auto* object = static_cast<EventDispatcherObject*>(static_cast<tq::ScriptObject*>(peer));
  assert(asDisplayObject(object) == object);
  return object->madeDispatcher();
}

tq::ScriptObject* scriptObjectOfNode(tq::Toplevel* toplevel, CoreDisplayObject* node) {
  if (!node) return nullptr;
  if (tq::ScriptObject* bound = boundScriptObject(node)) return bound;
  tq::PlayerScriptCore* core = playerCoreOf(toplevel);
  // The class the placing movie binds to the character (its symbol
  // class), else the kind's default class.
  tq::ClassClosure* cls = nullptr;
  tq::LoadedMovie* placing = nullptr;
  for (CoreDisplayObject* p = node->parent(); p; p = p->parent())
    if (TimelineThread* t = timelineOfNode(core->player(), p)) {
      placing = t->movie();
      break;
    }
  if (const DisplayCharacterDef* def = node->character(); def && def->id && placing)
    cls = core->boundClass(placing, def->id);
  if (!cls) cls = core->apiClass(toplevel, defaultClassOf(stageOf(toplevel), node));
  PreparedNode prepared(node);
  tq::Atom argv[1] = {tq::kNullObjectAtom};
  tq::Atom made = cls->construct(0, argv);
  auto* object = tq::atomIsObject(made) ? static_cast<tq::ScriptObject*>(tq::atomPointer(made)) : nullptr;
  // A constructor that made a node of its own (a class that does not
  // reach DisplayObject's) leaves this one: bind it here.
  if (object && !nodeIsBound(node)) bindBoth(object, node);
  if (object) {
    tq::Toplevel* placingToplevel = placing ? core->movieToplevel(placing) : nullptr;
    applyPlacementData(placingToplevel ? placingToplevel : toplevel, node, object);
  }
  return object;
}

void bindConstructedDisplayObject(tq::Toplevel* toplevel, tq::ScriptObject* object) {
  if (nodeOfScriptObject(object)) return;  // bound already (a sprite's binding)
  if (CoreDisplayObject* n = takePreparedNode(toplevel, object)) {
    bindBoth(object, n);
    return;
  }
  tq::PlayerStage* stage = stageOf(toplevel);
  if (!stage) {
    recordCreatorContext(toplevel, asDisplayObject(object), nullptr);
    return;
  }
  const DisplayCharacterDef* def = &kScriptSpriteDef;
  if (isInstanceOfApiClass(toplevel, object, kSimpleButtonClassNumber)) def = &kScriptButtonDef;
  if (isInstanceOfApiClass(toplevel, object, kBitmapClassNumber)) def = &tq::scriptBitmapCharacter();
  if (isInstanceOfApiClass(toplevel, object, kTextFieldClassNumber)) def = &kScriptEditTextDef;
  if (isInstanceOfApiClass(toplevel, object, kShapeClassNumber)) {
    // The movie's reserved empty shape (2136 when it took the id).
    if (const tq::CharacterDef* shape = playerCoreOf(toplevel)->scriptMadeShapeCharacter(toplevel))
      if (const DisplayCharacterDef* mapped = stage->ops().definitionOf(shape)) def = mapped;
  }
  bindBoth(object, newScriptNode(*stage, def), true);
}

namespace {

class StageNodeBinder final : public tq::DisplayNodeBinder {
 public:
  tq::SpriteNodeFacts bindSprite(tq::Toplevel* toplevel, tq::ScriptObject* object) override {
    tq::SpriteNodeFacts facts;
    CoreDisplayObject* n = nodeOfScriptObject(object);
    if (!n) n = takePreparedNode(toplevel, object);
    const bool fresh = !n;
    if (!n) {
      tq::PlayerStage* stage = stageOf(toplevel);
      if (!stage) {
        // No display list to bind to: the sprite stays unbound.
        recordCreatorContext(toplevel, asDisplayObject(object), nullptr);
        facts.hasNode = facts.hasTimeline = true;
        facts.characterKind = DisplayCharacterDef::kSprite;
        return facts;
      }
      n = newScriptNode(*stage, &kScriptSpriteDef);
    }
    bindBoth(object, n, fresh);
    facts.hasNode = true;
    // A sprite of script's own plays on the running movie's timeline.
    facts.hasTimeline = true;
    facts.characterKind = n->kind() < 0 ? DisplayCharacterDef::kSprite : n->kind();
    return facts;
  }
  void markRefused(tq::ScriptObject* object) override {
    if (CoreDisplayObject* n = nodeOfScriptObject(object)) n->setCharacter(&kScriptSpriteDef);
  }
  // The objects of the placed children that have none yet, once per
  // sprite: each named one is also the sprite's public property of its
  // name. A constructor that takes its child out of the list ends the walk.
  void constructChildren(tq::ScriptObject* object) override {
    auto* self = asDisplayObject(object);
    if (!self || (self->displayFlags() & DisplayObjectObject::kChildrenConstructed)) return;
    self->setDisplayFlags(DisplayObjectObject::kChildrenConstructed);
    CoreDisplayObject* n = self->node();
    if (!n) return;
    tq::Toplevel* toplevel = object->toplevel();
    for (CoreDisplayObject* c = n->firstChild(); c; c = c->parent() == n ? c->nextSibling() : nullptr) {
      if (nodeIsBound(c)) continue;
      tq::ScriptObject* child = scriptObjectOfNode(toplevel, c);
      if (child && !c->name().empty() && !(c->flags() & CoreDisplayObject::kAutoNamed))
        toplevel->setPublicProperty(object->toAtom(), c->name().c_str(), child->toAtom());
    }
  }
  // A placed button's states from its character's records, once: each
  // state is its one object, or a new Sprite holding the state's objects
  // in depth order; records naming the button's own character (or one the
  // button parts refuse) are skipped. The states go through the button's
  // setters, then the up state shows. A script-made button (the empty
  // button) has no records: its states stay null.
  void updateButton(tq::ScriptObject* object) override {
    auto* self = asDisplayObject(object);
    if (!self || (self->displayFlags() & DisplayObjectObject::kButtonStatesBuilt)) return;
    self->setDisplayFlags(DisplayObjectObject::kButtonStatesBuilt);
    CoreDisplayObject* button = self->node();
    tq::Toplevel* toplevel = object->toplevel();
    tq::PlayerStage* stage = stageOf(toplevel);
    const DisplayCharacterDef* def = button ? button->character() : nullptr;
    if (!stage || !def || def->kind != DisplayCharacterDef::kButton || def->data.empty()) return;
    tq::ButtonDefinition records =
        tq::readButtonDefinition(def->data.data(), int32_t(def->data.size()), def->tagCode, def->version);
    tq::DisplayList& list = stage->list();
    // The records are placed under a holder of their own (the button keeps
    // its children), given their objects and taken out again, no events.
    CoreDisplayObject* holder = newScriptNode(*stage, &kScriptSpriteDef);
    static constexpr const char* kSetters[4] = {"upState", "overState", "downState", "hitTestState"};
    for (int slot = 0; slot < 4; ++slot) {
      const uint8_t bit = uint8_t(1u << slot);
      for (const tq::ButtonRecord& r : records.records) {
        if (!(r.states & bit) || r.characterId == def->id) continue;
        const DisplayCharacterDef* part = stage->ops().buttonPart(button, r.characterId);
        if (!part) continue;
        tq::PlaceRecord place;
        place.flags = tq::PlaceRecord::kHasCharacter | tq::PlaceRecord::kHasMatrix | tq::PlaceRecord::kHasColorTransform;
        if (r.blendMode != 1) place.flags |= tq::PlaceRecord::kHasBlendMode;
        place.depth = r.depth;
        place.character = part;
        place.matrix = r.matrix;
        place.colorTransform = r.colorTransform;
        place.blendMode = r.blendMode;
        // Records at one depth in a state: the later one is refused.
        list.placeObject(holder, place);
      }
      tq::ScriptObject* state = nullptr;
      const uint32_t count = holder->numChildren();
      if (count == 1) {
        CoreDisplayObject* only = holder->firstChild();
        state = scriptObjectOfNode(toplevel, only);
        list.removeAllChildren(holder);
      } else if (count > 1) {
        tq::ClassClosure* sprite = playerCoreOf(toplevel)->apiClass(toplevel, kSpriteClassNumber);
        tq::Atom argv[1] = {tq::kNullObjectAtom};
        state = static_cast<tq::ScriptObject*>(tq::atomPointer(sprite->construct(0, argv)));
        CoreDisplayObject* holderOfState = nodeOfScriptObject(state);
        // In depth order (the holder's list order), without events: the
        // state is no child of anything yet.
        while (CoreDisplayObject* c = holder->firstChild()) {
          scriptObjectOfNode(toplevel, c);
          holder->unlink(c);
          holder->markChildTableStale();
          if (holderOfState) {
            CoreDisplayObject* last = holderOfState->firstChild();
            while (last && last->nextSibling()) last = last->nextSibling();
            holderOfState->linkAfter(last, c);
            c->setDepth(CoreDisplayObject::kScriptDepth);
            holderOfState->markChildTableStale();
          }
        }
      }
      if (state) toplevel->setPublicProperty(object->toAtom(), kSetters[slot], state->toAtom());
    }
    if (tq::CorePlayer* player = playerCoreOf(toplevel)->player()) player->setButtonState(button, 1, true);
  }
};

StageNodeBinder theStageNodeBinder;

// The script objects of the objects timelines placed, made in the frame's
// script phase: of the placing movie's symbol class, else the kind's
// default class, in the toplevel of the movie whose timeline holds the
// object. A made object hears "added" (bubbling) and, on the stage,
// "addedToStage" (its own: its children hear theirs when they are made),
// and a named one becomes its parent's public property of that name.
class StageScriptHost final : public tq::DisplayScriptHost {
 public:
  void constructScriptObject(tq::PlayerScriptCore& core, CoreDisplayObject* node) override {
    // Taken out of the list before its script phase: nothing can reach it
    // any more, and without its parent its symbol class is not known.
    if (!node->parent()) return;
    tq::Toplevel* toplevel = nullptr;
    bool movieRoot = false;
    for (CoreDisplayObject* n = node; n && !toplevel; n = n->parent())
      if (TimelineThread* t = timelineOfNode(core.player(), n); t && t->movie()) {
        if (n == node) movieRoot = t->movie() == t && t->displayObject() == node;
        toplevel = core.movieToplevel(t->movie());
      }
    tq::PlayerStage* stage = toplevel ? stageOf(toplevel) : nullptr;
    if (!stage) return;
    tq::ScriptObject* object = scriptObjectOfNode(toplevel, node);
    if (!object || !nodeIsBound(node)) return;
    // A loaded movie's root (its Loader's content) is made as a document
    // class root is: no property of the Loader, no "added" of its own.
    if (movieRoot) return;
    CoreDisplayObject* parent = node->parent();
    if (parent && !node->name().empty() && !(node->flags() & CoreDisplayObject::kAutoNamed))
      if (tq::ScriptObject* owner = boundScriptObject(parent))
        toplevel->setPublicProperty(owner->toAtom(), node->name().c_str(), object->toAtom());
    // The object may have left its parent in its constructor.
    if (!node->parent()) return;
    tq::PlayerEvents& events = stage->events();
    events.dispatchSimple(node, tq::eventtype::added(), true);
    if (node->stage()) events.dispatchSimple(node, tq::eventtype::addedToStage(), false);
  }
  // Clips' frame scripts run through the frame-script host.
  bool hasFrameScript(CoreDisplayObject*) override { return false; }
  void runFrameScript(CoreDisplayObject*) override {}
};

StageScriptHost theStageScriptHost;

}  // namespace

tq::DisplayNodeBinder* stageDisplayNodeBinder() { return &theStageNodeBinder; }
tq::DisplayScriptHost* stageDisplayScriptHost() { return &theStageScriptHost; }

void clearPointerTarget(tq::Toplevel* toplevel) {
  if (tq::PlayerStage* stage = stageOf(toplevel)) stage->stage().clearMouseTargetCache();
}

void releaseNamedChild(CoreDisplayObject* parent, CoreDisplayObject* child) {
  tq::ScriptObject* owner = boundScriptObject(parent);
  if (!owner) return;
  tq::Toplevel* toplevel = owner->toplevel();
  tq::PlayerScriptCore* core = playerCoreOf(toplevel);
  if (!core) return;
  const std::string name = child->name();
  // A getter or setter of script's that throws leaves the property as it
  // is; the timeline goes on.
  tq::runTryCatch(
      core,
      [&] {
        const tq::Atom value = toplevel->getPublicProperty(owner->toAtom(), name.c_str());
        if (tq::atomIsObject(value) && !tq::atomIsNull(value))
          toplevel->setPublicProperty(owner->toAtom(), name.c_str(), tq::kNullObjectAtom);
      },
      [&](tq::Exception*) { core->setCurrentException(nullptr); }, tq::TryFrame::kCatchAllHost);
}

// --- DisplayObject -------------------------------------------------------------------

CoreDisplayObject* DisplayObjectObject::node() { return dispatcher()->node(); }

tq::ScriptObject* DisplayObjectObject::objectOf(CoreDisplayObject* n) { return scriptObjectOfNode(toplevel(), n); }

tq::String* DisplayObjectObject::get_name() {
  CoreDisplayObject* n = node();
  if (!n) return nullptr;
  return core()->newStringUTF8(n->name().c_str(), int32_t(n->name().size()));
}

void DisplayObjectObject::requireOwnerPermissions() { requireStageOwner(toplevel()); }

void DisplayObjectObject::set_name(tq::String* value) {
  CoreDisplayObject* n = node();
  if (!value) tq::check_raise::nullArgument(toplevel(), "name");
  if (!n) return;
  // A name the timeline gave stays: the timeline finds its objects by it.
  if (displayFlags_ & kPlacedByTimeline)
    toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, kNameOfTimelineObject);
  n->setName(tq::utf8Text(value));
  n->clearFlags(CoreDisplayObject::kAutoNamed);
}

bool DisplayObjectObject::get_visible() {
  CoreDisplayObject* n = node();
  return !n || n->visible();
}

void DisplayObjectObject::set_visible(bool value) {
  CoreDisplayObject* n = node();
  if (!n || value == n->visible()) return;
  value ? n->setFlags(CoreDisplayObject::kVisible) : n->clearFlags(CoreDisplayObject::kVisible);
  n->setFlags(CoreDisplayObject::kVisibleSet | CoreDisplayObject::kPlacementChanged);
  n->invalidate();
}

double DisplayObjectObject::get_x() {
  if (double v; threeDGet(this, 0, &v)) return v;
  CoreDisplayObject* n = node();
  return n ? n->matrix().tx / 20.0 : 0;
}
double DisplayObjectObject::get_y() {
  if (double v; threeDGet(this, 1, &v)) return v;
  CoreDisplayObject* n = node();
  return n ? n->matrix().ty / 20.0 : 0;
}

namespace {

// A shown focus rectangle follows its object when the object, or one
// above it, moves, turns or scales (asked for changed or not).
void refreshFocusIfAffected(tq::Toplevel* toplevel, CoreDisplayObject* n) {
  tq::PlayerStage* stage = n ? stageOf(toplevel) : nullptr;
  if (!stage) return;
  tq::StageFocus& focus = stage->controls().focus();
  if (!focus.mayHaveFocus()) return;
  for (CoreDisplayObject* f = focus.focus(); f; f = f->parent())
    if (f == n) {
      focus.refreshFocusRect();
      return;
    }
}

void setTranslation(CoreDisplayObject* n, bool horizontal, double pixels) {
  if (!n) return;
  // Saturating: 1e12 or Infinity pins to the twip range, NaN gives 0.
  const int32_t twips = tq::numeric::saturatingDoubleToInt32(pixels * 20);
  // Invalidated as a changed matrix is (not as a timeline move).
  if (!n->setTranslation(horizontal ? 0 : 1, twips, CoreDisplayObject::kChanged)) return;
  n->setFlags(CoreDisplayObject::kScriptOwned);
}

// The node keeps its decomposed transform once script set one part of it
// (so a negative scale or an axis angle survives the next setter); before
// that, the matrix the timeline gave is decomposed first.
void setDecomposed(DisplayObjectObject* object, CoreDisplayObject* n, int property, double value) {
  if (!n) return;
  if (!(object->displayFlags() & DisplayObjectObject::kTransformCached)) {
    tq::decomposeTransform(*n, kFloatRules);
    object->setDisplayFlags(DisplayObjectObject::kTransformCached);
  }
  tq::setTransformProperty(*n, property, value, kFloatRules);
  n->setFlags(CoreDisplayObject::kScriptOwned);
  n->invalidate();
  refreshFocusIfAffected(object->toplevel(), n);
}

}  // namespace

void DisplayObjectObject::set_x(double value) {
  if (threeDSet(this, 0, value)) return;
  CoreDisplayObject* n = node();
  setTranslation(n, true, value);
  refreshFocusIfAffected(toplevel(), n);
}
void DisplayObjectObject::set_y(double value) {
  if (threeDSet(this, 1, value)) return;
  CoreDisplayObject* n = node();
  setTranslation(n, false, value);
  refreshFocusIfAffected(toplevel(), n);
}

double DisplayObjectObject::get_scaleX() {
  if (double v; threeDGet(this, 2, &v)) return v;
  CoreDisplayObject* n = node();
  if (!n) return 1;
  const tq::MATRIX& m = n->matrix();
  return std::hypot(m.getA(), m.getB());
}
double DisplayObjectObject::get_scaleY() {
  if (double v; threeDGet(this, 3, &v)) return v;
  CoreDisplayObject* n = node();
  if (!n) return 1;
  const tq::MATRIX& m = n->matrix();
  const double s = std::hypot(m.getC(), m.getD());
  // A mirrored matrix keeps its sign on the y scale.
  return m.getA() * m.getD() - m.getB() * m.getC() < 0 ? -s : s;
}
void DisplayObjectObject::set_scaleX(double value) {
  if (!threeDSet(this, 2, value)) setDecomposed(this, node(), tq::kPropXScale, value * 100);
}
void DisplayObjectObject::set_scaleY(double value) {
  if (!threeDSet(this, 3, value)) setDecomposed(this, node(), tq::kPropYScale, value * 100);
}

double DisplayObjectObject::get_rotation() {
  if (double v; threeDGet(this, 10, &v)) return v;
  CoreDisplayObject* n = node();
  if (!n) return 0;
  const tq::MATRIX& m = n->matrix();
  if (m.getA() == 0 && m.getB() == 0) return 0;
  return degreesIn180(std::atan2(m.getB(), m.getA()) * 180 / 3.14159265358979323846);
}
void DisplayObjectObject::set_rotation(double value) {
  if (threeDSet(this, 10, value)) return;
  if (!std::isfinite(value)) return;
  setDecomposed(this, node(), tq::kPropRotation, degreesIn180(value));
}

double DisplayObjectObject::get_alpha() {
  CoreDisplayObject* n = node();
  if (!n) return 1;
  const tq::ColorTransformRecord& ct = n->colorTransform();
  if (ct.kind == tq::ColorTransformRecord::kIdentity) return 1;
  return ct.alphaMultiplier / 256.0;
}

void DisplayObjectObject::set_alpha(double value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  // Saturating to the 8.8 multiplier's 16 bits; NaN gives 0.
  const int32_t wide = tq::numeric::saturatingDoubleToInt32(value * 256);
  const auto multiplier = int16_t(wide < INT16_MIN ? INT16_MIN : wide > INT16_MAX ? INT16_MAX : wide);
  tq::ColorTransformRecord ct = n->colorTransform();
  if (ct.kind == tq::ColorTransformRecord::kIdentity) ct = tq::ColorTransformRecord{};
  if (ct.alphaMultiplier == multiplier && ct.kind != tq::ColorTransformRecord::kIdentity) return;
  ct.alphaMultiplier = multiplier;
  const bool multiplies =
      ct.redMultiplier != 256 || ct.greenMultiplier != 256 || ct.blueMultiplier != 256 || ct.alphaMultiplier != 256;
  const bool adds = ct.redOffset || ct.greenOffset || ct.blueOffset || ct.alphaOffset;
  ct.kind = multiplies && adds ? tq::ColorTransformRecord::kBoth
            : multiplies       ? tq::ColorTransformRecord::kMultipliers
            : adds             ? tq::ColorTransformRecord::kOffsets
                               : tq::ColorTransformRecord::kIdentity;
  n->setColorTransform(ct);
  n->invalidate();
}

namespace {

double sizeOf(tq::Toplevel* toplevel, CoreDisplayObject* n, int index) {
  tq::CorePlayer* player = playerCoreOf(toplevel)->player();
  return player && n ? player->getClipPropertyNumber(tq::StageClipTree::opaque(n), index) : 0;
}

void setSizeOf(tq::Toplevel* toplevel, CoreDisplayObject* n, int index, double value) {
  tq::CorePlayer* player = playerCoreOf(toplevel)->player();
  if (player && n) player->setDisplayPropertyByIndex(tq::StageClipTree::opaque(n), index, value);
}

constexpr int kWidthIndex = 8;
constexpr int kHeightIndex = 9;

}  // namespace

double DisplayObjectObject::get_width() { return sizeOf(toplevel(), node(), kWidthIndex); }
double DisplayObjectObject::get_height() { return sizeOf(toplevel(), node(), kHeightIndex); }
void DisplayObjectObject::set_width(double value) {
  if (threeDSet(this, 8, value)) return;
  // The scales change: the decomposed transform is script's from here on.
  setSizeOf(toplevel(), node(), kWidthIndex, value);
  if (CoreDisplayObject* n = node()) {
    tq::decomposeTransform(*n, kFloatRules);
    setDisplayFlags(kTransformCached);
  }
}
void DisplayObjectObject::set_height(double value) {
  if (threeDSet(this, 9, value)) return;
  setSizeOf(toplevel(), node(), kHeightIndex, value);
  if (CoreDisplayObject* n = node()) {
    tq::decomposeTransform(*n, kFloatRules);
    setDisplayFlags(kTransformCached);
  }
}

api::glint_display::Stage DisplayObjectObject::get_stage() {
  tq::PlayerStage* stage = stageOf(toplevel());
  CoreDisplayObject* n = node();
  if (!stage || !n) return {};
  CoreDisplayObject* top = n;
  while (top->parent()) top = top->parent();
  if (top != stage->stage().rootObject()) return {};
  return handleOfObject<api::glint_display::Stage>(objectOf(top));
}

api::glint_display::DisplayObjectContainer DisplayObjectObject::get_parent() {
  CoreDisplayObject* n = node();
  if (!n || !n->parent()) return {};
  tq::ScriptObject* parent = objectOf(n->parent());
  // The stage's own object is handed out unchecked.
  if (tq::PlayerStage* stage = stageOf(toplevel()); stage && n->parent() == stage->stage().rootObject())
    return handleOfObject<api::glint_display::DisplayObjectContainer>(parent);
  if (!parent || !mayReachParent(toplevel(), parent)) return {};
  return handleOfObject<api::glint_display::DisplayObjectContainer>(parent);
}

tq::LoadedMovie* contentMovieAbove(tq::CorePlayer* player, CoreDisplayObject* node) {
  for (CoreDisplayObject* p = node; p; p = p->parent()) {
    TimelineThread* t = timelineOfNode(player, p);
    if (t && t->movie() == t && t->displayObject() == p) return static_cast<tq::LoadedMovie*>(t);
  }
  return nullptr;
}

api::glint_display::LoaderInfo DisplayObjectObject::get_loaderInfo() {
  // The movie whose root holds the node: its Loader's loader info (its
  // render parent is the Loader's node).
  tq::CorePlayer* player = playerCoreOf(toplevel())->player();
  for (CoreDisplayObject* p = node(); p; p = p->parent()) {
    TimelineThread* t = timelineOfNode(player, p);
    if (!t || t->movie() != t || t->displayObject() != p) continue;
    // Any other movie is the root (its own loader info).
    return tq::pc::handleOf<api::glint_display::LoaderInfo>(
        loaderInfoOfMovie(toplevel(), static_cast<tq::LoadedMovie*>(t), true));
  }
  // A document object under construction has no node yet: the movie its
  // toplevel runs.
  if (!node()) {
    tq::LoadedMovie* m = playerCoreOf(toplevel())->movieOfToplevel(toplevel());
    return tq::pc::handleOf<api::glint_display::LoaderInfo>(m ? loaderInfoOfMovie(toplevel(), m, true) : nullptr);
  }
  return {};
}

api::glint_display::DisplayObject DisplayObjectObject::get_root() {
  tq::PlayerStage* stage = stageOf(toplevel());
  CoreDisplayObject* n = node();
  if (!stage || !n) return {};
  CoreDisplayObject* stageRoot = stage->stage().rootObject();
  if (n == stageRoot) return handleOfObject<api::glint_display::DisplayObject>(this);
  // The level the object is in: the stage root's child above it.
  for (CoreDisplayObject* o = n; o; o = o->parent())
    if (o->parent() == stageRoot) return handleOfObject<api::glint_display::DisplayObject>(objectOf(o));
  return {};
}

// --- InteractiveObject ---------------------------------------------------------------

namespace {

void resetPointerTarget(tq::Toplevel* toplevel) { clearPointerTarget(toplevel); }

// A bubbling event of `type` to the object's node, when somebody listens.
void dispatchChange(tq::Toplevel* toplevel, CoreDisplayObject* n, const char* type) {
  tq::PlayerStage* stage = stageOf(toplevel);
  // The listener tables hold interned types, compared by pointer.
  if (stage && n) stage->events().dispatchSimple(n, tq::internEventType(type), true);
}

}  // namespace

void DisplayObjectObject::set_mouseEnabled(bool value) {
  if (value == get_mouseEnabled()) return;
  value ? setDisplayFlags(kMouseEnabled) : clearDisplayFlags(kMouseEnabled);
  resetPointerTarget(toplevel());
}

void DisplayObjectObject::set_doubleClickEnabled(bool value) {
  value ? setDisplayFlags(kDoubleClickEnabled) : clearDisplayFlags(kDoubleClickEnabled);
}

bool DisplayObjectObject::get_tabEnabled() {
  if (displayFlags_ & kTabEnabledSet) return displayFlags_ & kTabEnabled;
  // A sprite never given a value follows its button mode; a button and an
  // input field are in the tab order by default, anything else is not.
  if (auto* field = dynamic_cast<TextFieldObject*>(this)) return !(field->edit().flags & tq::text::kEditReadOnly);
  tq::Toplevel* top = toplevel();
  if (isInstanceOfApiClass(top, this, kSpriteClassNumber)) return displayFlags_ & kButtonMode;
  return isInstanceOfApiClass(top, this, kSimpleButtonClassNumber);
}

void DisplayObjectObject::set_tabEnabled(bool value) {
  const bool old = get_tabEnabled();
  setDisplayFlags(kTabEnabledSet);
  value ? setDisplayFlags(kTabEnabled) : clearDisplayFlags(kTabEnabled);
  if (old != value) dispatchChange(toplevel(), node(), "tabEnabledChange");
}

int32_t DisplayObjectObject::get_tabIndex() {
  CoreDisplayObject* n = node();
  return n ? n->extras().tabIndex : -1;
}

void DisplayObjectObject::set_tabIndex(int32_t value) {
  // -1 is "no tab index"; below it the check layer's RangeError.
  if (value < -1) tq::check_raise::negativeArgument(toplevel(), value, "tabIndex");
  CoreDisplayObject* n = node();
  if (!n || n->extras().tabIndex == value) return;
  n->ensureExtras().data.tabIndex = value;
  dispatchChange(toplevel(), n, "tabIndexChange");
}

// Bit 1: the stage's setting; else bit 0 shows the rectangle.
tq::pc::Value DisplayObjectObject::get_focusRect() {
  CoreDisplayObject* n = node();
  const uint32_t mode = n ? n->extras().focusRectFlags : 2;
  if (mode & 2) return tq::pc::Value::null();
  return tq::pc::Value::of((mode & 1) != 0);
}

void DisplayObjectObject::set_focusRect(tq::pc::Value value) {
  CoreDisplayObject* n = node();
  if (!n) return;
  const uint32_t mode = value.isNullOrUndefined()                   ? 2u
                        : value.isBoolean() && tq::atomToBoolean(value.word()) ? 1u
                                                                                 : 0u;
  if (n->extras().focusRectFlags != mode) n->ensureExtras().data.focusRectFlags = mode;
}

bool DisplayObjectObject::_hitTest(bool usePoint, double x, double y, bool shapeFlag,
                                   api::glint_display::DisplayObject other) {
  if (!usePoint && !other.p) tq::check_raise::nullArgument(toplevel(), "hitTestObject");
  tq::PlayerStage* stage = stageOf(toplevel());
  CoreDisplayObject* n = node();
  if (!stage || !n) return false;
  tq::ClipOperations ops(*stage);
  if (usePoint) return ops.hitTestPoint(n, x, y, shapeFlag);
  CoreDisplayObject* o = nodeOfScriptObject(other.p);
  return o && ops.hitTestClip(n, o);
}

namespace {

// Pixels to whole twips: NaN 0, else x 20 truncated (saturating).
int32_t pointTwips(double pixels) { return tq::numeric::saturatingDoubleToInt32(pixels * 20); }

}  // namespace

api::glint_geom::Point DisplayObjectObject::localToGlobal(api::glint_geom::Point point) {
  if (!point.p) tq::check_raise::nullArgument(toplevel(), "point");
  NN<api::glint_geom::Point> p(point.p);
  tq::PlayerStage* stage = stageOf(toplevel());
  tq::DoublePoint out{p.x(), p.y()};
  if (stage && node()) {
    const tq::SPOINT g = tq::ClipOperations(*stage).localToGlobal(node(), tq::SPOINT{pointTwips(p.x()), pointTwips(p.y())}, false);
    out = {g.x / 20.0, g.y / 20.0};
  }
  return handleOfObject<api::glint_geom::Point>(tq::createPoint(toplevel(), out));
}

api::glint_geom::Point DisplayObjectObject::globalToLocal(api::glint_geom::Point point) {
  if (!point.p) tq::check_raise::nullArgument(toplevel(), "point");
  NN<api::glint_geom::Point> p(point.p);
  tq::PlayerStage* stage = stageOf(toplevel());
  tq::DoublePoint out{p.x(), p.y()};
  if (stage && node()) {
    const tq::FloatPoint l = tq::ClipOperations(*stage).globalToLocalFloat(
        node(), tq::FloatPoint{float(pointTwips(p.x())), float(pointTwips(p.y()))}, false);
    out = {double(int32_t(l.x)) / 20.0, double(int32_t(l.y)) / 20.0};
  }
  return handleOfObject<api::glint_geom::Point>(tq::createPoint(toplevel(), out));
}

// --- DisplayObjectContainer ----------------------------------------------------------

void DisplayObjectObject::set_tabChildren(bool value) {
  if (value == get_tabChildren()) return;
  value ? clearDisplayFlags(kTabChildrenOff) : setDisplayFlags(kTabChildrenOff);
  dispatchChange(toplevel(), node(), "tabChildrenChange");
}

void DisplayObjectObject::stopAllMovieClips() {
  CoreDisplayObject* n = node();
  if (!n) return;
  tq::CorePlayer* player = playerCoreOf(toplevel())->player();
  // Children first, the container last; the walk follows the links (no
  // script runs: stopping sends no event).
  for (CoreDisplayObject* c = n->firstChild(); c; c = CoreDisplayObject::nextInTree(c, n))
    if (auto* t = static_cast<TimelineThread*>(c->timeline()); t && !t->destroyed()) t->stop();
  if (TimelineThread* t = timelineOfNode(player, n); t && !t->destroyed()) t->stop();
}

void DisplayObjectObject::set_mouseChildren(bool value) {
  if (value == get_mouseChildren()) return;
  value ? setDisplayFlags(kMouseChildren) : clearDisplayFlags(kMouseChildren);
  resetPointerTarget(toplevel());
}

api::glint_display::DisplayObject DisplayObjectObject::addChild(api::glint_display::DisplayObject child) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  if (n && c) {
    check(toplevel(), n->list().addChild(n, c), "child");
    keep3DChainsWhole(toplevel(), c);
  }
  return child;
}

api::glint_display::DisplayObject DisplayObjectObject::addChildAt(api::glint_display::DisplayObject child,
                                                                  int32_t index) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  if (n && c) {
    check(toplevel(), n->list().addChildAt(n, c, index), "child");
    keep3DChainsWhole(toplevel(), c);
  }
  return child;
}

void DisplayObjectObject::setChildIndex(api::glint_display::DisplayObject child, int32_t index) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  if (n && c) check(toplevel(), n->list().setChildIndex(n, c, index), "child");
}

int32_t DisplayObjectObject::get_numChildren() {
  CoreDisplayObject* n = node();
  return n ? int32_t(n->numChildren()) : 0;
}

api::glint_display::DisplayObject DisplayObjectObject::removeChild(api::glint_display::DisplayObject child) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  if (n && c) check(toplevel(), n->list().removeChild(n, c), "child");
  return child;
}

api::glint_display::DisplayObject DisplayObjectObject::removeChildAt(int32_t index) {
  CoreDisplayObject* n = node();
  if (!n) toplevel()->throwRangeError(tq::kErrorIndexOutOfBounds);
  CoreDisplayObject* removed = nullptr;
  // The object is made (or found) before the child leaves: it stays the
  // child's object afterwards.
  CoreDisplayObject* at = nullptr;
  check(toplevel(), n->list().getChildAt(n, index, &at), "index");
  tq::ScriptObject* object = objectOf(at);
  if (!object) return {};
  if (!mayHandOut(toplevel(), object, "removeChildAt")) return {};
  check(toplevel(), n->list().removeChildAt(n, index, &removed), "index");
  return handleOfObject<api::glint_display::DisplayObject>(object);
}

void DisplayObjectObject::removeChildren(int32_t beginIndex, int32_t endIndex) {
  CoreDisplayObject* n = node();
  if (n) check(toplevel(), n->list().removeChildren(n, beginIndex, endIndex), "index");
}

api::glint_display::DisplayObject DisplayObjectObject::getChildAt(int32_t index) {
  CoreDisplayObject* n = node();
  if (!n) toplevel()->throwRangeError(tq::kErrorIndexOutOfBounds);
  CoreDisplayObject* out = nullptr;
  check(toplevel(), n->list().getChildAt(n, index, &out), "index");
  tq::ScriptObject* child = objectOf(out);
  if (!child || !mayHandOut(toplevel(), child, "getChildAt")) return {};
  return handleOfObject<api::glint_display::DisplayObject>(child);
}

int32_t DisplayObjectObject::getChildIndex(api::glint_display::DisplayObject child) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  if (!n || !c) toplevel()->throwArgumentError(tq::kErrorNotAChild);
  int32_t index = -1;
  check(toplevel(), n->list().getChildIndex(n, c, &index), "child");
  return index;
}

api::glint_display::DisplayObject DisplayObjectObject::getChildByName(tq::String* name) {
  if (!name) tq::check_raise::nullArgument(toplevel(), "name");
  CoreDisplayObject* n = node();
  if (!n) return {};
  tq::ScriptObject* child = objectOf(n->list().getChildByName(n, tq::utf8Text(name)));
  if (!child || !mayHandOut(toplevel(), child, "getChildByName")) return {};
  return handleOfObject<api::glint_display::DisplayObject>(child);
}

bool DisplayObjectObject::contains(api::glint_display::DisplayObject child) {
  CoreDisplayObject* c = childNode(toplevel(), child, "child");
  CoreDisplayObject* n = node();
  return n && c && n->list().contains(n, c);
}

void DisplayObjectObject::swapChildren(api::glint_display::DisplayObject child1,
                                       api::glint_display::DisplayObject child2) {
  CoreDisplayObject* a = childNode(toplevel(), child1, "child1");
  CoreDisplayObject* b = childNode(toplevel(), child2, "child2");
  CoreDisplayObject* n = node();
  if (n && a && b) check(toplevel(), n->list().swapChildren(n, a, b), "child");
}

tq::ScriptObject* DisplayObjectObject::childObjectAt(int32_t index, bool required) {
  CoreDisplayObject* n = node();
  CoreDisplayObject* at = nullptr;
  const int error = n ? n->list().getChildAt(n, index, &at) : int(tq::kDisplayOk);
  if (required && (!n || error != tq::kDisplayOk)) toplevel()->throwRangeError(tq::kErrorIndexOutOfBounds);
  return error == tq::kDisplayOk ? objectOf(at) : nullptr;
}

void DisplayObjectObject::swapChildrenAt(int32_t index1, int32_t index2) {
  CoreDisplayObject* n = node();
  if (!n) toplevel()->throwRangeError(tq::kErrorIndexOutOfBounds);
  check(toplevel(), n->list().swapChildrenAt(n, index1, index2), "index");
}

// --- Sprite --------------------------------------------------------------------------

void DisplayObjectObject::set_buttonMode(bool value) {
  if (value == get_buttonMode()) return;
  value ? setDisplayFlags(kButtonMode) : clearDisplayFlags(kButtonMode);
  resetPointerTarget(toplevel());
}

void DisplayObjectObject::set_useHandCursor(bool value) {
  value ? clearDisplayFlags(kHandCursorOff) : setDisplayFlags(kHandCursorOff);
}

DragPixelBounds dragBoundsOf(double x, double y, double width, double height) {
  // Each corner truncated toward zero, saturating (1e12 or Infinity pin to
  // the integer range, NaN gives 0): no double reaches an integer unchecked.
  auto pixels = [](double v) { return tq::numeric::saturatingDoubleToInt32(v); };
  const int32_t x1 = pixels(x), x2 = pixels(x + width);
  const int32_t y1 = pixels(y), y2 = pixels(y + height);
  return {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

void DisplayObjectObject::startDrag(bool lockCenter, api::glint_geom::Rectangle bounds) {
  tq::PlayerStage* stage = stageOf(toplevel());
  CoreDisplayObject* n = node();
  if (!stage || !n) return;
  tq::StageControls::DragBounds b;
  if (bounds.p) {
    NN<api::glint_geom::Rectangle> r(bounds.p);
    const DragPixelBounds p = dragBoundsOf(r.x(), r.y(), r.width(), r.height());
    b.set = true;
    b.x1 = p.left;
    b.y1 = p.top;
    b.x2 = p.right;
    b.y2 = p.bottom;
  }
  n->setFlags(CoreDisplayObject::kScriptOwned);
  stage->controls().startDrag(n, lockCenter, b, stage->input().lastX(), stage->input().lastY());
}

void DisplayObjectObject::stopDrag() {
  if (tq::PlayerStage* stage = stageOf(toplevel())) stage->controls().stopDrag();
}

api::glint_display::DisplayObject DisplayObjectObject::get_dropTarget() {
  tq::PlayerStage* stage = stageOf(toplevel());
  if (!stage) return {};
  return handleOfObject<api::glint_display::DisplayObject>(objectOf(stage->controls().dropTarget()));
}

// --- Bitmap --------------------------------------------------------------------------

namespace {
constexpr const char* kSnappingNames[] = {"never", "always", "auto"};
constexpr int kSnappingShift = 17;
}  // namespace

tq::String* DisplayObjectObject::get_pixelSnapping() {
  const uint32_t code = (displayFlags_ & kSnappingMask) >> kSnappingShift;
  return core()->newStringUTF8(kSnappingNames[code < 3 ? code : 2]);
}

void DisplayObjectObject::set_pixelSnapping(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "pixelSnapping");
  const std::string name = tq::utf8Text(value);
  uint32_t code = 3;
  for (uint32_t i = 0; i < 3; ++i)
    if (name == kSnappingNames[i]) code = i;  // case-sensitive: "AUTO" is refused
  if (code == 3) tq::check_raise::notAcceptedValue(toplevel(), "pixelSnapping");
  if (code == (displayFlags_ & kSnappingMask) >> kSnappingShift) return;
  displayFlags_ = (displayFlags_ & ~kSnappingMask) | (code << kSnappingShift);
  if (CoreDisplayObject* n = node()) {
    n->bitmapPixelSnapping = uint8_t(code);
    n->invalidate();
  }
}

void DisplayObjectObject::set_smoothing(bool value) {
  if (value == get_smoothing()) return;
  value ? setDisplayFlags(kSmoothing) : clearDisplayFlags(kSmoothing);
  if (CoreDisplayObject* n = node()) {
    n->bitmapSmoothing = value;
    n->ownPictureChanged();
  }
}

// --- Stage ---------------------------------------------------------------------------

namespace {

constexpr const char* kScaleModeNames[] = {"showAll", "noBorder", "exactFit", "noScale"};
constexpr int32_t kScaleModeMask = 0xF;
constexpr int32_t kAlignMask = tq::StageRoot::kAlignLeft | tq::StageRoot::kAlignRight | tq::StageRoot::kAlignTop |
                               tq::StageRoot::kAlignBottom;
constexpr int32_t kFeatureNotAvailable = 3708;

}  // namespace

double DisplayObjectObject::get_frameRate() {
  tq::CorePlayer* player = playerCoreOf(toplevel())->player();
  tq::LoadedMovie* m = player ? player->rootTimeline() : nullptr;
  return m ? m->frameRate() : 0;
}

void DisplayObjectObject::set_frameRate(double value) {
  if (tq::CorePlayer* player = playerCoreOf(toplevel())->player()) player->setRootFrameRate(value);
}

tq::String* DisplayObjectObject::get_scaleMode() {
  tq::PlayerStage* stage = stageOf(toplevel());
  const int32_t code = stage ? stage->screen().viewFlags() & kScaleModeMask : 0;
  if (code > 3) tq::check_raise::notAcceptedValue(toplevel(), "scaleMode");
  return core()->newStringUTF8(kScaleModeNames[code]);
}

void DisplayObjectObject::set_scaleMode(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "scaleMode");
  const std::string name = tq::utf8Text(value);
  int32_t code = -1;
  for (int32_t i = 0; i < 4; ++i)
    if (name == kScaleModeNames[i]) code = i;
  if (code < 0) tq::check_raise::notAcceptedValue(toplevel(), "scaleMode");
  tq::PlayerStage* stage = stageOf(toplevel());
  if (!stage) return;
  stage->screen().setViewFlags((stage->screen().viewFlags() & ~kScaleModeMask) | code);
}

tq::String* DisplayObjectObject::get_align() {
  tq::PlayerStage* stage = stageOf(toplevel());
  const int32_t flags = stage ? stage->screen().viewFlags() : 0;
  std::string text;
  if (flags & tq::StageRoot::kAlignTop) text += 'T';
  if (flags & tq::StageRoot::kAlignBottom) text += 'B';
  if (flags & tq::StageRoot::kAlignLeft) text += 'L';
  if (flags & tq::StageRoot::kAlignRight) text += 'R';
  return core()->newStringUTF8(text.c_str(), int32_t(text.size()));
}

void DisplayObjectObject::set_align(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "align");
  int32_t bits = 0;
  for (char ch : tq::utf8Text(value)) {
    switch (ch) {
      case 'l': case 'L': bits |= tq::StageRoot::kAlignLeft; break;
      case 'r': case 'R': bits |= tq::StageRoot::kAlignRight; break;
      case 't': case 'T': bits |= tq::StageRoot::kAlignTop; break;
      case 'b': case 'B': bits |= tq::StageRoot::kAlignBottom; break;
      default: break;  // other characters are ignored
    }
  }
  tq::PlayerStage* stage = stageOf(toplevel());
  if (!stage) return;
  stage->screen().setViewFlags((stage->screen().viewFlags() & ~kAlignMask) | bits);
}

// The window's size in pixels: the display context's buffer, else the
// root movie's frame.
int32_t stageExtent(tq::Toplevel* toplevel, bool width) {
  tq::PlayerStage* stage = stageOf(toplevel);
  if (!stage) return 0;
  // The window's size in points once there is a context to show it.
  if (stage->displayContext()) {
    int32_t w = 0, h = 0;
    if (stage->stageSize(&w, &h)) return width ? w : h;
  }
  tq::CorePlayer* player = playerCoreOf(toplevel)->player();
  tq::LoadedMovie* m = player ? player->rootTimeline() : nullptr;
  if (!m || !m->frameHeaderRead()) return 0;
  const tq::SRECT& r = m->frameRect();
  return (width ? r.xmax - r.xmin : r.ymax - r.ymin) / 20;
}

int32_t DisplayObjectObject::get_stageWidth() { return stageExtent(toplevel(), true); }
int32_t DisplayObjectObject::get_stageHeight() { return stageExtent(toplevel(), false); }

double DisplayObjectObject::get_contentsScaleFactor() {
  tq::PlayerStage* stage = stageOf(toplevel());
  return stage ? double(stage->stage().contentScale) : 1.0;
}

tq::String* DisplayObjectObject::get_quality() {
  tq::CorePlayer* player = playerCoreOf(toplevel())->player();
  const char* name = player ? player->qualityName() : nullptr;
  return name ? core()->newStringUTF8(name) : nullptr;
}

void DisplayObjectObject::set_quality(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "quality");
  // A name outside the table leaves the quality as it is.
  if (tq::CorePlayer* player = playerCoreOf(toplevel())->player()) player->setQualityByName(tq::utf8Text(value).c_str());
}

uint32_t DisplayObjectObject::get_color() {
  tq::PlayerStage* stage = stageOf(toplevel());
  return stage ? stage->stage().backgroundColor() : 0;
}

void DisplayObjectObject::set_color(uint32_t value) {
  tq::PlayerStage* stage = stageOf(toplevel());
  if (stage) stage->stage().setBackgroundColor(value | 0xFF000000u, -1);
}

void DisplayObjectObject::set_showDefaultContextMenu(bool value) {
  if (value == get_showDefaultContextMenu()) return;
  value ? clearDisplayFlags(kDefaultMenuOff) : setDisplayFlags(kDefaultMenuOff);
  tq::CorePlayer* player = playerCoreOf(toplevel())->player();
  if (tq::PlatformPlayer* platform = player ? player->platform() : nullptr)
    platform->fsCommand("FSCommand:showmenu", value ? "true" : "false");
}

void DisplayObjectObject::stageListenerAdded(tq::String* type) {
  if (!type) return;
  const std::string name = tq::utf8Text(type);
  if (name == "stageVideoAvailability") setDisplayFlags(kStageVideoListening);
  else if (name == "vSyncStateChangeAvailability") setDisplayFlags(kVsyncPending);
}

void DisplayObjectObject::dispatchAvailability() {
  if (displayFlags_ & kStageVideoListening) {
    clearDisplayFlags(kStageVideoListening);
    dispatchStageVideoAvailability();
  }
  if (displayFlags_ & kVsyncPending) {
    clearDisplayFlags(kVsyncPending);
    dispatchVsyncAvailability(this, (displayFlags_ & kVsyncAvailable) != 0);
  }
}

bool DisplayObjectObject::get_stageFocusRect() {
  requireOwnerPermissions();
  tq::PlayerStage* stage = stageOf(toplevel());
  return !stage || stage->controls().focus().globalFocusRect();
}

void DisplayObjectObject::set_stageFocusRect(bool value) {
  requireOwnerPermissions();
  if (tq::PlayerStage* stage = stageOf(toplevel())) stage->controls().focus().setGlobalFocusRect(value);
}

void DisplayObjectObject::set_mouseLock(bool) { toplevel()->throwError(tq::builtin_classes::kError, kFeatureNotAvailable); }

api::glint_display::InteractiveObject DisplayObjectObject::get_focus() {
  tq::PlayerStage* stage = stageOf(toplevel());
  CoreDisplayObject* focused = stage ? stage->controls().focus().focus() : nullptr;
  tq::ScriptObject* object = objectOf(focused);
  // An object the caller may not reach reads as no focus.
  if (object && !callerMayReach(toplevel(), object)) return {};
  return handleOfObject<api::glint_display::InteractiveObject>(object);
}

void DisplayObjectObject::set_focus(api::glint_display::InteractiveObject value) {
  tq::PlayerStage* stage = stageOf(toplevel());
  if (!stage) return;
  // Set by script: the keyboard's rules (no click highlight).
  stage->controls().focus().setFocus(nodeOfScriptObject(value.p), tq::StageFocus::kKeyboard);
}

// The next screen update sends "render" first; the stage is repainted
// either way.
void DisplayObjectObject::invalidate() {
  requestStageRender(toplevel());
  if (tq::PlayerStage* stage = stageOf(toplevel())) stage->stage().invalidateAll();
}

tq::String* DisplayObjectObject::get_colorCorrectionSupport() { return core()->newStringUTF8("notSupported"); }

// --- MovieClip -----------------------------------------------------------------------

namespace {

// The scene table of a movie's root timeline (its scene tag); null for any
// other clip and for a movie without one.
tq::SceneLabelData* sceneTableOf(tq::Toplevel* toplevel, TimelineThread* t) {
  tq::LoadedMovie* m = t ? t->movie() : nullptr;
  if (!m || static_cast<TimelineThread*>(m) != t) return nullptr;
  tq::SceneLabelData* d = playerCoreOf(toplevel)->sceneData(m);
  return d && d->sceneCount() ? d : nullptr;
}

// The scene holding a frame: the last whose first frame is not above it.
uint32_t sceneIndexAt(const tq::SceneLabelData* d, int32_t frame) {
  uint32_t index = 0;
  for (uint32_t i = 0; i < d->sceneCount(); ++i)
    if (d->scene(i).offset <= frame) index = i;
  return index;
}

bool sameText(tq::String* a, tq::String* b) { return a && b && tq::utf8Text(a) == tq::utf8Text(b); }

// A label of the clip's scene that starts at sceneOffset (0-based).
tq::ScriptObject* newFrameLabel(tq::Toplevel* toplevel, tq::ScriptObject* clip, int32_t sceneOffset, tq::String* name,
                                int32_t frame) {
  tq::Atom argv[3] = {tq::kNullObjectAtom, name ? name->toAtom() : tq::kNullObjectAtom, tq::atomFromInt32(frame)};
  tq::Atom made = playerCoreOf(toplevel)->apiClass(toplevel, kFrameLabelClassNumber)->construct(2, argv);
  auto* label = static_cast<tq::ScriptObject*>(tq::atomPointer(made));
  if (auto* l = dynamic_cast<FrameLabelObject*>(label)) l->bindClip(clip, sceneOffset);
  return label;
}

// A Scene: with a table, its labels are those inside it (frames counted
// from its first); without, the one scene of every frame, named "".
tq::ScriptObject* makeScene(tq::Toplevel* toplevel, tq::ScriptObject* clip, TimelineThread* t, tq::SceneLabelData* d,
                            uint32_t index) {
  tq::ScriptCore* core = toplevel->core();
  tq::ArrayObject* labels = tq::newArrayOf(toplevel);
  uint32_t count = 0;
  tq::String* name = nullptr;
  int32_t frames = 1;
  if (d) {
    const tq::SceneLabelData::Scene& sc = d->scene(index);
    name = d->sceneName(index);
    frames = sc.frameCount;
    for (uint32_t i = 0; i < d->labelCount(); ++i) {
      const int32_t f = d->labelFrame(i);
      if (f >= sc.offset && int64_t(f) < int64_t(sc.offset) + sc.frameCount)
        labels->setUintProperty(count++,
                                newFrameLabel(toplevel, clip, sc.offset, d->labelName(i), f - sc.offset + 1)->toAtom());
    }
  } else {
    name = core->newStringUTF8("");
    if (t) {
      frames = t->frameCount() > 0 ? t->frameCount() : 1;
      for (int32_t f = 0; f < t->frameCount(); ++f) {
        const std::string label = t->frameLabelAt(f);
        if (!label.empty())
          labels->setUintProperty(
              count++,
              newFrameLabel(toplevel, clip, 0, core->newStringUTF8(label.c_str(), int32_t(label.size())), f + 1)
                  ->toAtom());
      }
    }
  }
  tq::Atom argv[4] = {tq::kNullObjectAtom, name ? name->toAtom() : tq::kNullObjectAtom, labels->toAtom(),
                      tq::atomFromInt32(frames)};
  tq::Atom made = playerCoreOf(toplevel)->apiClass(toplevel, kSceneClassNumber)->construct(3, argv);
  return static_cast<tq::ScriptObject*>(tq::atomPointer(made));
}

}  // namespace

api::glint_display::Scene DisplayObjectObject::get_currentScene() {
  TimelineThread* t = timeline();
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  const uint32_t index = d ? sceneIndexAt(d, t->currentFrame()) : 0;
  return handleOfObject<api::glint_display::Scene>(makeScene(toplevel(), this, t, d, index));
}

builtin::Array DisplayObjectObject::get_scenes() {
  TimelineThread* t = timeline();
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  tq::ArrayObject* out = tq::newArrayOf(toplevel());
  const uint32_t count = d ? d->sceneCount() : 1;
  for (uint32_t i = 0; i < count; ++i) out->setUintProperty(i, makeScene(toplevel(), this, t, d, i)->toAtom());
  return handleOfObject<builtin::Array>(out);
}

// The next scene's first frame (the last scene starts again), playing.
void DisplayObjectObject::nextScene() {
  TimelineThread* t = timeline();
  if (!t) return;
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  uint32_t index = d ? sceneIndexAt(d, t->currentFrame()) : 0;
  if (d && index + 1 < d->sceneCount()) ++index;
  gotoFrame(d ? d->scene(index).offset : 0, true);
}

void DisplayObjectObject::prevScene() {
  TimelineThread* t = timeline();
  if (!t) return;
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  uint32_t index = d ? sceneIndexAt(d, t->currentFrame()) : 0;
  if (index > 0) --index;
  gotoFrame(d ? d->scene(index).offset : 0, true);
}

TimelineThread* DisplayObjectObject::timeline() {
  TimelineThread* t = timelineOfNode(playerCoreOf(toplevel())->player(), node());
  return t && !t->destroyed() ? t : nullptr;
}

tq::SoundStreamState* DisplayObjectObject::timelineSoundState() {
  TimelineThread* t = timeline();
  return t ? &t->getSoundState() : nullptr;
}

// Counted from the current scene's first frame.
int32_t DisplayObjectObject::get_currentFrame() {
  TimelineThread* t = timeline();
  if (!t) return 1;
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  const int32_t start = d ? d->scene(sceneIndexAt(d, t->currentFrame())).offset : 0;
  return t->currentFrame() - start + 1;
}

int32_t DisplayObjectObject::timelineFrame() {
  TimelineThread* t = timeline();
  return t ? t->currentFrame() : -1;
}

int32_t DisplayObjectObject::get_totalFrames() {
  TimelineThread* t = timeline();
  return t && t->frameCount() > 0 ? t->frameCount() : 1;
}

int32_t DisplayObjectObject::get_framesLoaded() {
  TimelineThread* t = timeline();
  if (!t) return 1;
  // A movie's root counts its complete frames (16000 once it is whole).
  if (tq::LoadedMovie* m = t->movie(); m && static_cast<TimelineThread*>(m) == t) {
    const int32_t complete = m->lastCompleteFrame();
    if (complete < tq::LoadedMovie::kFramesComplete) return complete < 0 ? 0 : complete;
  }
  return get_totalFrames();
}

bool DisplayObjectObject::get_isPlaying() {
  TimelineThread* t = timeline();
  return t && t->frameCount() > 1 && t->isPlaying();
}

tq::String* DisplayObjectObject::get_currentLabel() {
  TimelineThread* t = timeline();
  if (!t) return nullptr;
  for (int32_t f = t->currentFrame(); f >= 0; --f) {
    std::string label = t->frameLabelAt(f);
    if (!label.empty()) return core()->newStringUTF8(label.c_str(), int32_t(label.size()));
  }
  return nullptr;
}

tq::String* DisplayObjectObject::get_currentFrameLabel() {
  TimelineThread* t = timeline();
  if (!t) return nullptr;
  std::string label = t->frameLabelAt(t->currentFrame());
  return label.empty() ? nullptr : core()->newStringUTF8(label.c_str(), int32_t(label.size()));
}

void DisplayObjectObject::play() {
  if (TimelineThread* t = timeline()) t->play();
}

void DisplayObjectObject::stop() {
  if (TimelineThread* t = timeline()) t->stop();
}

void DisplayObjectObject::nextFrame() {
  TimelineThread* t = timeline();
  if (t) gotoFrame(t->currentFrame() + 1, false);
}

void DisplayObjectObject::prevFrame() {
  TimelineThread* t = timeline();
  if (t) gotoFrame(t->currentFrame() - 1, false);
}

void DisplayObjectObject::gotoFrame(int32_t frame, bool play) {
  TimelineThread* t = timeline();
  if (!t) return;
  if (inFrameScript_) {
    // Taken when the running frame script returns; a later goto of the
    // same script replaces it.
    pendingFrame_ = frame < 0 ? 0 : frame;
    pendingPlay_ = play;
    return;
  }
  const int32_t last = t->frameCount() > 0 ? t->frameCount() - 1 : 0;
  const int32_t target = frame < 0 ? 0 : frame > last ? last : frame;
  if (target != t->currentFrame()) scriptFrameSeen_ = -1;  // a new entry
  t->gotoFrameAndStop(target);
  if (play) t->play();
  // Content above version 9 runs the target frame's script before the goto
  // returns (once: the frame step then finds it seen). Inside the clip's
  // own script step the step runs it.
  tq::LoadedMovie* m = t->movie();
  if (!inScriptStep_ && m && m->frameHeaderRead() && m->movieVersion() > 9) runFrameScriptStep();
}

// Frames count from the first frame of the scene named (2108 when there
// is no such scene), else of the current one.
int32_t DisplayObjectObject::frameOf(tq::pc::Value frame, tq::String* scene) {
  TimelineThread* t = timeline();
  tq::SceneLabelData* d = sceneTableOf(toplevel(), t);
  int32_t base = 0;
  int32_t sceneIndex = -1;
  if (scene) {
    if (d)
      for (uint32_t i = 0; i < d->sceneCount() && sceneIndex < 0; ++i)
        if (sameText(d->sceneName(i), scene)) sceneIndex = int32_t(i);
    if (sceneIndex < 0) toplevel()->throwArgumentError(kSceneNotFound, {scene});
  } else if (d) {
    sceneIndex = int32_t(sceneIndexAt(d, t->currentFrame()));
  }
  if (d) base = d->scene(uint32_t(sceneIndex)).offset;
  // base + n - 1 in 64 bits; below the first frame is the first frame.
  auto numbered = [base](double n) {
    const int64_t f = int64_t(base) + tq::numeric::saturatingDoubleToInt32(n) - 1;
    return int32_t(std::clamp<int64_t>(f, 0, INT32_MAX));
  };
  const tq::Atom a = frame.word();
  if (!frame.isString()) return numbered(tq::atomToNumber(a));  // 2.7 is frame 2
  std::string text = tq::utf8Text(frame.string());
  // A base-10 numeric string is a frame number; hexadecimal forms and the
  // names of infinity and NaN, which strtod would also take, are labels.
  const size_t digitsAt = text.find_first_not_of(" \t\n\v\f\r");
  const bool decimal = digitsAt != std::string::npos &&
                       text.find_first_not_of("0123456789+-.eE", digitsAt) == std::string::npos;
  char* end = nullptr;
  const double n = decimal ? std::strtod(text.c_str(), &end) : 0;
  if (decimal && end && *end == '\0' && std::isfinite(n)) return numbered(n);
  if (d) {
    // A label of the scene, else 2109 naming the scene.
    const tq::SceneLabelData::Scene& sc = d->scene(uint32_t(sceneIndex));
    for (uint32_t i = 0; i < d->labelCount(); ++i) {
      const int32_t f = d->labelFrame(i);
      if (f >= sc.offset && int64_t(f) < int64_t(sc.offset) + sc.frameCount && sameText(d->labelName(i), frame.string()))
        return f;
    }
    tq::String* sceneName = d->sceneName(uint32_t(sceneIndex));
    toplevel()->throwArgumentError(kFrameLabelNotFound, {frame.string(), sceneName ? sceneName : frame.string()});
  }
  const int32_t found = t ? t->findFrameLabel(text.c_str(), 0, 1) : -1;
  // A missing label is an error only where the running code's
  // compatibility asks for it; else the goto lands on the first frame.
  if (found < 0 && (core()->currentCompatibilityBits() & kMissingLabelThrows))
    toplevel()->throwArgumentError(kFrameLabelNotFound, {frame.string(), scene ? scene : frame.string()});
  return found < 0 ? 0 : found;
}

void DisplayObjectObject::gotoAndPlay(tq::pc::Value frame, tq::String* scene) { gotoFrame(frameOf(frame, scene), true); }

void DisplayObjectObject::gotoAndStop(tq::pc::Value frame, tq::String* scene) {
  gotoFrame(frameOf(frame, scene), false);
}

// --- frame scripts -------------------------------------------------------------------

tq::ScriptObject* FrameScriptTable::functionAt(int32_t frame) const {
  for (uint32_t i = 0; i + 1 < entries.length(); i += 2)
    if (tq::atomToInt32(entries.get(i)) == frame) {
      const tq::Atom f = entries.get(i + 1);
      return tq::atomIsObject(f) && !tq::atomIsNull(f) ? static_cast<tq::ScriptObject*>(tq::atomPointer(f)) : nullptr;
    }
  return nullptr;
}

void FrameScriptTable::set(int32_t frame, tq::Atom function) {
  for (uint32_t i = 0; i + 1 < entries.length(); i += 2)
    if (tq::atomToInt32(entries.get(i)) == frame) {
      entries.set(i + 1, function);
      return;
    }
  entries.add(tq::atomFromInt32(frame));
  entries.add(function);
}

bool DisplayObjectObject::gcTrace(tq::Collector* c, size_t cursor) {
  frameScripts_.trace(c);
  filterObjects_.trace(c);
  hitArea_.trace(c);
  loaderState_.trace(c);
  matrix3D_.trace(c);
  creator_.trace(c);
  metaData_.trace(c);
  accessibilityProperties_.trace(c);
  accessibilityImplementation_.trace(c);
  keyboardArea_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

void DisplayObjectObject::addFrameScript(int32_t count, const uint64_t* args) {
  if (count < 2 || (count & 1)) tq::check_raise::tooFewArguments(toplevel(), count, count + 1);
  TimelineThread* t = timeline();
  if (!t) return;
  tq::Collector* c = core()->collector();
  if (!frameScripts_.get()) frameScripts_.set(c, this, new (c, tq::kGCTracedObjectFlags) FrameScriptTable(c));
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const int32_t frame = tq::atomToInt32(tq::Atom(args[i]));
    // A frame the clip does not have is ignored: the table grows with the
    // frames given, never with their values.
    if (frame < 0 || frame >= t->frameCount()) continue;
    const tq::Atom f = tq::Atom(args[i + 1]);
    frameScripts_->set(frame, tq::atomIsObject(f) ? f : tq::kNullObjectAtom);
    // The current frame's script runs in this frame's step.
    if (frame == t->currentFrame()) scriptFrameSeen_ = -1;
  }
}

bool DisplayObjectObject::runFrameScript(int32_t frame) {
  FrameScriptTable* table = frameScripts_.get();
  tq::ScriptObject* function = table ? table->functionAt(frame) : nullptr;
  if (!function) return false;
  struct Running {
    bool& flag;
    explicit Running(bool& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(inFrameScript_);
  auto* core = static_cast<tq::PlayerScriptCore*>(this->core());
  tq::PlayerTelemetrySpan span(core->player() ? core->player()->telemetry() : nullptr, ".as.runframescripts");
  tq::TryFrame guard;
  guard.beginTry(core);
  try {
    tq::Atom argv[1] = {toAtom()};
    function->call(0, argv);
    guard.endTry();
  } catch (const tq::ScriptException& x) {
    // A throwing script stops its clip; play goes on.
    if (TimelineThread* t = timeline()) t->stop();
    pendingFrame_ = -1;
    core->reportCaughtError(guard, x);
  }
  return true;
}

void DisplayObjectObject::runFrameScriptStep() {
  TimelineThread* t = timeline();
  if (!t || !frameScripts_.get() || inScriptStep_) return;
  const int32_t frame = t->currentFrame();
  if (frame == scriptFrameSeen_) return;
  struct Stepping {
    bool& flag;
    explicit Stepping(bool& f) : flag(f) { flag = true; }
    ~Stepping() { flag = false; }
  } stepping(inScriptStep_);
  scriptFrameSeen_ = frame;
  pendingFrame_ = -1;
  runFrameScript(frame);
  for (int round = 0; round < 2 && pendingFrame_ >= 0; ++round) {
    const int32_t target = pendingFrame_;
    pendingFrame_ = -1;
    gotoFrame(target, pendingPlay_);
    // What the goto placed is made before the target frame's script reads it.
    static_cast<tq::PlayerScriptCore*>(core())->constructPlacedObjects();
    t = timeline();
    if (!t) return;
    const int32_t now = t->currentFrame();
    if (round == 1 || now == frame) {
      // The second goto's frame (or the frame the script went back to)
      // has its script in the next frame's step.
      scriptFrameSeen_ = -1;
      break;
    }
    scriptFrameSeen_ = now;
    runFrameScript(now);
  }
}

namespace {

class StageFrameScripts final : public tq::FrameScriptHost {
 public:
  // The clips with frame scripts on the stage, in display order, taken
  // first (scripts change the tree; the list counts its objects).
  void runFrameScripts(tq::PlayerScriptCore& core) override {
    tq::CorePlayer* player = core.player();
    auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
    CoreDisplayObject* root = stage ? stage->stage().rootObject() : nullptr;
    if (!root) return;
    // The availability events the stage's new listeners asked for.
    if (DisplayObjectObject* s = boundDisplayObject(root)) s->dispatchAvailability();
    tq::CountedPointerList<tq::ScriptObject> clips(core.collector(), 4);
    for (CoreDisplayObject* n = root; n; n = CoreDisplayObject::nextInTree(n, root)) {
      DisplayObjectObject* o = boundDisplayObject(n);
      if (o && o->hasFrameScripts()) clips.add(o);
    }
    // What a clip's frame script placed is built right after it, before
    // the next clip's script runs.
    for (uint32_t i = 0; i < clips.length(); ++i) {
      static_cast<DisplayObjectObject*>(clips.get(i))->runFrameScriptStep();
      core.constructPlacedObjects();
    }
  }
};

StageFrameScripts theFrameScripts;

}  // namespace

tq::FrameScriptHost* stageFrameScriptHost() { return &theFrameScripts; }

// --- Mouse, Multitouch ---------------------------------------------------------------

namespace {

tq::CorePlayer* playerOfClass(tq::ClassClosure* cls) {
  return static_cast<tq::PlayerScriptCore*>(cls->core())->player();
}

tq::StageInput* inputOfClass(tq::ClassClosure* cls) {
  tq::CorePlayer* player = playerOfClass(cls);
  auto* stage = player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
  return stage ? &stage->input() : nullptr;
}

constexpr const char* kCursorNames[] = {"auto", "arrow", "button", "hand", "ibeam"};
constexpr const char* kInputModeNames[] = {"none", "touchPoint", "gesture"};

}  // namespace

void UiInputClass::hide() {
  if (tq::StageInput* input = inputOfClass(this)) input->mouseHidden = true;
}

void UiInputClass::show() {
  if (tq::StageInput* input = inputOfClass(this)) input->mouseHidden = false;
}

void UiInputClass::set_cursor(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "cursor");
  const std::string name = tq::utf8Text(value);
  tq::StageInput* input = inputOfClass(this);
  for (int32_t i = 0; i < 5; ++i)
    if (name == kCursorNames[i]) {
      if (input) input->cursorRequest = i;
      return;
    }
  // A registered cursor's name: none can be registered here.
}

tq::String* UiInputClass::get_inputMode() {
  tq::CorePlayer* player = playerOfClass(this);
  const uint8_t mode = player ? player->inputMode() : 0;
  return core()->newStringUTF8(kInputModeNames[mode < 3 ? mode : 0]);
}

void UiInputClass::set_inputMode(tq::String* value) {
  if (!value) tq::check_raise::nullArgument(toplevel(), "inputMode");
  const std::string name = tq::utf8Text(value);
  int32_t mode = -1;
  for (int32_t i = 0; i < 3; ++i)
    if (name == kInputModeNames[i]) mode = i;
  if (mode < 0) tq::check_raise::notAcceptedValue(toplevel(), "inputMode");
  tq::CorePlayer* player = playerOfClass(this);
  if (!player || player->inputMode() == mode) return;
  player->setInputMode(0);
  player->setInputMode(uint8_t(mode));
}

bool UiInputClass::get_supportsTouchEvents() {
  tq::CorePlayer* player = playerOfClass(this);
  return player && (player->getSupportedInputModes() & 1);
}

bool UiInputClass::get_supportsGestureEvents() {
  tq::CorePlayer* player = playerOfClass(this);
  return player && (player->getSupportedInputModes() & 2);
}

tq::pc::Value UiInputClass::get_supportedGestures() {
  tq::CorePlayer* player = playerOfClass(this);
  if (!player || !(player->getSupportedInputModes() & 2)) return tq::pc::Value::null();
  const std::vector<std::string> names = player->getSupportedGestures();
  if (names.empty()) return tq::pc::Value::null();
  tq::Toplevel* top = toplevel();
  tq::VectorInstanceBase* v = tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
  uint32_t i = 0;
  for (const std::string& name : names)
    v->setUintProperty(i++, core()->newStringUTF8(name.c_str(), int32_t(name.size()))->toAtom());
  return tq::pc::Value::ofObject(v);
}

int32_t UiInputClass::get_maxTouchPoints() {
  tq::CorePlayer* player = playerOfClass(this);
  return player ? player->getMaxTouchPoints() : 0;
}

bool UiInputClass::get_mapTouchToMouse() {
  tq::CorePlayer* player = playerOfClass(this);
  return !player || player->mapTouchToMouse();
}

void UiInputClass::set_mapTouchToMouse(bool value) {
  if (tq::CorePlayer* player = playerOfClass(this)) player->setMapTouchToMouse(value);
}

}  // namespace api::natives

// --- Keyboard ------------------------------------------------------------------------

namespace api::natives {

namespace {

tq::PlatformPlayer* platformOfClass(tq::ClassClosure* cls) {
  tq::CorePlayer* player = playerOfClass(cls);
  return player ? player->platform() : nullptr;
}

constexpr int32_t kCapsLockKey = 20;
constexpr int32_t kNumLockKey = 144;

}  // namespace

bool UiInputClass::get_capsLock() {
  tq::PlatformPlayer* platform = platformOfClass(this);
  return platform && platform->keyToggled(kCapsLockKey);
}

bool UiInputClass::get_numLock() {
  tq::PlatformPlayer* platform = platformOfClass(this);
  return platform && platform->keyToggled(kNumLockKey);
}

// No key event reaches script with a focus of another sandbox here (key
// events carry no maker's context), so the last key's object is always
// reachable.
bool UiInputClass::isAccessible() { return true; }

bool UiInputClass::get_hasVirtualKeyboard() {
  tq::PlatformPlayer* platform = platformOfClass(this);
  return platform && platform->hasVirtualKeyboard();
}

tq::String* UiInputClass::get_physicalKeyboardType() {
  tq::PlatformPlayer* platform = platformOfClass(this);
  const uint32_t bits = platform ? platform->physicalKeyboardBits() : 0;
  return core()->newStringUTF8((bits & 1) ? "alphanumeric" : (bits & 2) ? "keypad" : "none");
}

}  // namespace api::natives
