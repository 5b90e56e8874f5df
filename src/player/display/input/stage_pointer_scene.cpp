/*
 * Turns pointer, touch and gesture records into script events on display nodes. Two kinds of
 * untyped pointer cross this interface: hitTest and stageNode return display nodes, while onStage,
 * eventChain and the dispatch methods take the dispatcher that scriptObjectOf finds for a node.
 * Both are cast back unchecked, so they must not be mixed. The dispatch methods hand a fill
 * callback to sendInput, which looks for listeners, builds the event and sends it. Button and
 * modifier state is read during that fill, so it has to be set before the dispatch.
 */
#include "player/display/input/stage_pointer_scene.h"

#include <cmath>
#include <cstring>

#include "gc/collector/collector.h"
#include "platform/numeric/double_to_int.h"
#include "player/display/input/stage_controls.h"
#include "player/display/events/event_dispatcher.h"
#include "stage/list/display_node.h"
#include "stage/render/button_records.h"
#include "stage/render/stage_root.h"

namespace tq {

namespace {

// The dispatcher a node's script peer is (every peer of a display node is
// its event dispatcher), or null.
EventDispatcher* peerOf(const CoreDisplayObject* node) { return node ? dispatcherOf(node) : nullptr; }

// A chain is cut here whatever the links say (a corrupt list may loop).
constexpr uint32_t kMaxChain = 256;

// The script classes a listener sees pointer events as.
constexpr uint32_t kMouseEventClass = 318;
constexpr uint32_t kTouchEventClass = 350;
constexpr uint32_t kGestureEventClass = 351;
constexpr uint32_t kTransformGestureEventClass = 352;
constexpr uint32_t kPressAndTapGestureEventClass = 353;

bool isPress(const char* type) {
  return std::strcmp(type, "mouseDown") == 0 || std::strcmp(type, "middleMouseDown") == 0 ||
         std::strcmp(type, "rightMouseDown") == 0;
}

}  // namespace

StagePointerScene::StagePointerScene(Collector* collector, StageRoot& stage, PlayerEvents& events)
    : collector_(collector), stage_(stage), events_(events) {}

StagePointerScene::~StagePointerScene() = default;

void* StagePointerScene::hitTest(void* stage, int32_t x, int32_t y) {
  auto* root = stage ? static_cast<StageRoot*>(stage) : &stage_;
  return root->mouseTarget(x, y);
}

bool StagePointerScene::tracksAsMenu(void* node) {
  return node && buttonTracksAsMenu(static_cast<CoreDisplayObject*>(node)->character());
}

void* StagePointerScene::stageNode(void* stage) {
  auto* root = stage ? static_cast<StageRoot*>(stage) : &stage_;
  return root->rootObject();
}

void* StagePointerScene::scriptObjectOf(void* node) {
  return peerOf(static_cast<CoreDisplayObject*>(node));
}

// Climbs the parent links from the object's node and succeeds on meeting the stage's root, so a
// node in a detached subtree answers false. The root itself counts as on stage.
bool StagePointerScene::onStage(void* scriptObject) {
  if (!scriptObject) return false;
  CoreDisplayObject* node = static_cast<EventDispatcher*>(scriptObject)->node();
  CoreDisplayObject* root = stage_.rootObject();
  uint32_t steps = 0;
  for (CoreDisplayObject* n = node; n && steps < kMaxChain; n = n->parent(), ++steps)
    if (n == root) return true;
  return false;
}

void* const* StagePointerScene::eventChain(void* scriptObject, uint32_t* length) {
  *length = 0;
  if (!scriptObject) return nullptr;
  CoreDisplayObject* node = static_cast<EventDispatcher*>(scriptObject)->node();
  // One pass over the links into the stack (at most kMaxChain nodes), then
  // a collected array the dispatcher keeps on its stack while it walks.
  void* found[kMaxChain];
  // steps counts the nodes visited and n the dispatchers found, so nodes without a peer still use
  // up the limit. Five nodes of which two have no peer give steps 5 and a chain of 3, innermost
  // first.
  uint32_t n = 0, steps = 0;
  for (CoreDisplayObject* p = node; p && steps < kMaxChain; p = p->parent(), ++steps)
    if (EventDispatcher* d = peerOf(p)) found[n++] = d;
  if (n == 0) return nullptr;
  // The array holds pointers the collector must trace, hence kGCContainsPointers. It is collected
  // memory, so the caller does not free it.
  auto** chain = static_cast<void**>(collector_->alloc(n * sizeof(void*), kGCZero | kGCContainsPointers));
  for (uint32_t i = 0; i < n; ++i) chain[i] = found[i];
  *length = n;
  return chain;
}

void StagePointerScene::fillModifiers(EventInput& in) const {
  // Command alone gives ctrlKey true and controlKey false; Control alone sets both.
  in.ctrlKey = control_ || command_;
  in.controlKey = control_;
  in.commandKey = command_;
  in.altKey = alternate_;
  in.shiftKey = shift_;
}

// The result says whether the event was sent, not what its listeners did with it. fill runs after
// the listener test, so an unheard event costs no coordinate conversion, and it runs before this
// call returns, which lets callers capture their locals by reference.
template <typename Fill>
bool StagePointerScene::sendInput(const char* type, void* target, bool bubbles, uint32_t number, Fill&& fill) {
  if (!target || !events_.canDispatch()) return false;
  auto* d = static_cast<EventDispatcher*>(target);
  type = internEventType(type);  // types are compared by identity
  DispatchPath path(collector_);
  // The test also fills path, and the dispatch below walks that same path instead of gathering it
  // again.
  if (!d->willTriggerAlongPath(type, path)) return false;
  Event* e = new (collector_) Event(type, bubbles, false);
  e->setScriptClass(number);
  fill(*e, e->input(), d->node());
  d->dispatchAlongPath(*e, path);
  return true;
}

bool StagePointerScene::dispatchMouse(const char* type, void* target, bool bubbles, void* related,
                                      int32_t clickCount, int32_t x, int32_t y, const int32_t* movement) {
  return sendInput(type, target, bubbles, kMouseEventClass, [&](Event& e, EventInput& in, CoreDisplayObject* node) {
    if (related) e.setRelated(collector_, static_cast<EventDispatcher*>(related));
    fillModifiers(in);
    // A press event reports the button as down even if setButtonHeld has not been called for it
    // yet; other types rely on the held state alone.
    in.buttonDown = buttonHeld_ || isPress(type);
    in.clickCount = clickCount;
    if (movement) {
      // A relative move gives the movement in place of the point.
      in.movementX = movement[0];
      in.movementY = movement[1];
      return;
    }
    // The point is converted to the target's own space in twips, 20 to the pixel. Dividing by 20.0
    // keeps the fraction: 130 twips become 6.5.
    const SPOINT local = windowToLocal(stage_, node, SPOINT{x, y});
    in.localX = local.x / 20.0;
    in.localY = local.y / 20.0;
  });
}

bool StagePointerScene::dispatchTouch(const char* type, void* target, bool bubbles, void* related,
                                      const TouchEventData& touch) {
  return sendInput(type, target, bubbles, kTouchEventClass, [&](Event& e, EventInput& in, CoreDisplayObject* node) {
    if (related) e.setRelated(collector_, static_cast<EventDispatcher*>(related));
    fillModifiers(in);
    // Touch positions are fractional but the conversion takes whole pixels. In the default
    // rounding mode halves go to the even neighbour, 10.5 to 10 and 11.5 to 12, and values beyond
    // int32 are clamped to its limits.
    const SPOINT local = windowToLocal(stage_, node, SPOINT{numeric::saturatingDoubleToInt32(std::nearbyint(touch.x)),
                                                            numeric::saturatingDoubleToInt32(std::nearbyint(touch.y))});
    in.localX = local.x / 20.0;
    in.localY = local.y / 20.0;
    in.touchPointID = touch.id;
    in.isPrimaryTouchPoint = touch.primaryPoint;
    in.sizeX = touch.contactX;
    in.sizeY = touch.contactY;
    in.pressure = touch.pressure;
    in.timestamp = touch.timestamp;
    in.toolButtons = touch.buttonsDown;
    in.samples = touch.samples;
  });
}

bool StagePointerScene::dispatchGesture(const GestureEventRecord& gesture, void* target) {
  // The press and tap type is tested first, so it keeps its own class even when the transform flag
  // is set.
  const bool pressAndTap = gesture.type == "gesturePressAndTap";
  const uint32_t number = pressAndTap                ? kPressAndTapGestureEventClass
                          : gesture.transformFlag != 0 ? kTransformGestureEventClass
                                                       : kGestureEventClass;
  auto fill = [&](const char* phase) {
    // phase is captured by value because it is a parameter of the outer lambda, which has returned
    // by the time this one runs.
    return [&, phase](Event&, EventInput& in, CoreDisplayObject* node) {
      in.phase = phase;
      fillModifiers(in);
      const SPOINT local = windowToLocal(stage_, node, SPOINT{gesture.x, gesture.y});
      in.localX = local.x / 20.0;
      in.localY = local.y / 20.0;
      if (pressAndTap) {
        in.tapLocalX = gesture.offsetX;
        in.tapLocalY = gesture.offsetY;
      } else if (number == kTransformGestureEventClass) {
        in.gestureScaleX = gesture.scaleX;
        in.gestureScaleY = gesture.scaleY;
        in.gestureRotation = gesture.rotation;
        in.gestureOffsetX = gesture.offsetX;
        in.gestureOffsetY = gesture.offsetY;
        in.gestureVelocity = gesture.velocity;
      }
    };
  };
  const char* type = gesture.type.c_str();
  const int32_t p = gesture.phase;
  if (!(p & 0xF)) return sendInput(type, target, true, number, fill(nullptr));
  // Phase 7 sends begin, update and end in that order; 10 (8 and 2) sends just begin, and 8 alone
  // sends all. The |= does not short-circuit, so a later phase goes out whether or not an earlier
  // one was heard.
  bool any = false;
  if (p & 2) any |= sendInput(type, target, true, number, fill("begin"));
  if (p & 1) any |= sendInput(type, target, true, number, fill("update"));
  if (p & 4) any |= sendInput(type, target, true, number, fill("end"));
  if ((p & 8) && !(p & 7)) any |= sendInput(type, target, true, number, fill("all"));
  return any;
}

}  // namespace tq
