#include "player/display/input/stage_pointer_scene.h"

#include "gc/collector/collector.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/list/display_node.h"
#include "render/stage/button_records.h"
#include "render/stage/stage_root.h"

namespace tq {

namespace {

// The dispatcher a node's script peer is (every peer of a display node is
// its event dispatcher), or null.
EventDispatcher* peerOf(const CoreDisplayObject* node) { return node ? dispatcherOf(node) : nullptr; }

// A chain is cut here whatever the links say (a corrupt list may loop).
constexpr uint32_t kMaxChain = 256;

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
  uint32_t n = 0, steps = 0;
  for (CoreDisplayObject* p = node; p && steps < kMaxChain; p = p->parent(), ++steps)
    if (EventDispatcher* d = peerOf(p)) found[n++] = d;
  if (n == 0) return nullptr;
  auto** chain = static_cast<void**>(collector_->alloc(n * sizeof(void*), kGCZero | kGCContainsPointers));
  for (uint32_t i = 0; i < n; ++i) chain[i] = found[i];
  *length = n;
  return chain;
}

bool StagePointerScene::send(const char* type, void* target, bool bubbles) {
  if (!target) return false;
  auto* d = static_cast<EventDispatcher*>(target);
  // Made only when somebody on the path listens.
  return events_.dispatchSimple(d->node(), internEventType(type), bubbles);
}

bool StagePointerScene::dispatchMouse(const char* type, void* target, bool bubbles, void*, int32_t,
                                      int32_t, int32_t, const int32_t*) {
  return send(type, target, bubbles);
}

bool StagePointerScene::dispatchTouch(const char* type, void* target, bool bubbles, void*,
                                      const TouchEventData&) {
  return send(type, target, bubbles);
}

bool StagePointerScene::dispatchGesture(const GestureEventRecord& gesture, void* target) {
  return send(gesture.type.c_str(), target, true);
}

}  // namespace tq
