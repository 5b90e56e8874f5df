#include "player/display/input/stage_input.h"

#include <algorithm>

#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/input/field_typing.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_pointer_scene.h"
#include "player/display/input/text_input_target.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/timeline_thread.h"
#include "script2/objects/value.h"
#include "surface/window/player_window_host.h"
#include "stage/render/button_records.h"
#include "stage/render/stage_root.h"

namespace tq {

namespace {

// Clip event bits broadcast to script-2 clips.
constexpr uint32_t kClipMouseMove = 0x8, kClipMouseDown = 0x10, kClipMouseUp = 0x20;
// The input kind of the tracking step.
constexpr int kTrackingKind = 1;

}  // namespace

StageInput::StageInput(CorePlayer& player, StageRoot& stage, StagePointerScene& scene)
    : player_(player), stage_(stage), scene_(scene), host_(player.windowHost()),
      tracking_(player.collector(), *this) {
  if (host_) host_->setInput(this);
  player_.setPointerScene(&scene_);
}

StageInput::~StageInput() {
  if (host_ && host_->input() == this) host_->setInput(nullptr);
  if (player_.pointer() && player_.pointer()->scene() == &scene_) player_.setPointerScene(nullptr);
}

bool StageInput::gate() const {
  if (player_.isAborting() || player_.isPaused() || player_.halted()) return false;
  return player_.rootStarted();
}

bool StageInput::runFilters(int which, int32_t x, int32_t y) {
  if (!host_) return false;
  // A copy: a filter may remove itself.
  const std::vector<PointerFilter*> filters = host_->pointerFilters();
  for (PointerFilter* f : filters) {
    const bool consumed = which == 0 ? f->filterDown(x, y) : which == 1 ? f->filterMove(x, y) : f->filterUp(x, y);
    if (consumed) return true;
  }
  return false;
}

SRECT StageInput::clientRect() const {
  SRECT r = host_ ? host_->getClientRect() : SRECT{};
  if (!r.isEmpty() && r.xmax > r.xmin && r.ymax > r.ymin) return r;
  const SRECT& b = stage_.mainSurface()->fullBounds();
  const int32_t f = std::max(1, stage_.mainSurface()->rasterizer().factor());
  if (b.isEmpty()) return SRECT{};
  return SRECT{b.xmin / f, b.xmax / f, b.ymin / f, b.ymax / f};
}

bool StageInput::insideClient(int32_t x, int32_t y) const {
  const SRECT r = clientRect();
  return !r.isEmpty() && x >= r.xmin && x <= r.xmax && y >= r.ymin && y <= r.ymax;
}

void StageInput::captureOrRelease(bool capture) {
  if (!host_) return;
  if (capture) host_->captureMouse();
  else host_->releaseMouse();
}

int StageInput::movieVersion() { return player_.getRootMovieVersion(); }

bool StageInput::tracksAsMenu(CoreDisplayObject* object) {
  return object && buttonTracksAsMenu(object->character());
}

void StageInput::setButtonState(CoreDisplayObject* button, int32_t state, bool force) {
  player_.setButtonState(button, state, force);
}

// The frame label a transition sends a script-3 button clip to, after its
// clip event: press and drag over "_down", release and roll over "_over",
// release outside and roll out "_up", drag out "_over" ("_up" when it
// tracks as a menu).
static const char* buttonFrameLabel(int32_t type) {
  switch (type) {
    case 2:  // over-up -> over-down
    case 5:  // out-down -> over-down
    case 7:  // idle -> over-down (menu)
      return "_down";
    case 0:  // idle -> over-up
    case 3:  // over-down -> over-up
    case 4:  // over-down -> out-down
      return "_over";
    case 1:  // over-up -> idle
    case 6:  // out-down -> idle
    case 8:  // over-down -> idle (menu)
      return "_up";
    default:
      return nullptr;
  }
}

void StageInput::fireTransition(CoreDisplayObject* object, int32_t type) {
  fired_.push_back(type);
  if (object && object->kind() == DisplayCharacterDef::kButton) player_.playButtonSound(object, type);
  if (!object || object->kind() == DisplayCharacterDef::kButton || !stage_.list().script3()) return;
  if (!stage_.interactiveFlags().buttonLike(object)) return;
  auto* timeline = static_cast<TimelineThread*>(object->timeline());
  const char* label = buttonFrameLabel(type);
  if (!timeline || timeline->destroyed() || !label) return;
  const int32_t frame = timeline->findFrameLabel(label, 0, 0);
  if (frame >= 0) timeline->gotoFrameAndStop(frame);
}

void StageInput::notePointerPlace(int32_t x, int32_t y) {
  if (movieVersion() > 5) return;
  LoadedMovie* root = player_.rootTimeline();
  if (!root) return;
  MATRIX m;
  stage_.rasterMatrix(m);
  const SRECT frame = m.transformRect(root->frameRect());
  if (frame.isEmpty() || x < frame.xmin || x > frame.xmax || y < frame.ymin || y > frame.ymax)
    player_.forgetPointer();
}

void StageInput::noteModifiers(const GlintKey& key) {
  scene_.setModifiers(key.shift, key.control, key.alternate, key.command);
}

bool StageInput::mouseMove(int32_t x, int32_t y, bool force, bool) {
  if (runFilters(1, x, y)) return false;
  if (!gate()) return false;
  if (!force && moved_ && x == lastX_ && y == lastY_) return false;
  PlayerTelemetrySpan span(player_.telemetry(), ".player.mouse.move");
  moved_ = true;
  lastX_ = x;
  lastY_ = y;
  bool any = false;
  const bool inside = insideClient(x, y);
  if ((movieVersion() >= 6 && player_.pointerButtonState() > 0) || inside) {
    any |= player_.broadcastClipEvent(kClipMouseMove, false);
    any |= player_.broadcastToGlobalObject("Mouse", "onMouseMove", nullptr, 0, true, true);
  }
  if (inside && parts_ && parts_->hasDragTarget()) parts_->moveDragTarget(x, y);
  if (panActive_) {
    panTo(x, y);
    any = true;
  } else {
    moving_ = true;
    any |= trackPointer(x, y, buttonHeld_, 0);
    moving_ = false;
  }
  // The kind with the button down (11) carries movements in this player's
  // dispatcher: a plain move is dispatched either way.
  any |= player_.mouseEvent(&stage_, PointerKind::kMove, x, y, 0);
  notePointerPlace(x, y);
  return any;
}

bool StageInput::mouseDown(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  if (runFilters(0, x, y)) return false;
  if (player_.isPaused()) return false;
  // Opened before the blocked test: the profiler sees a press a held
  // player drops too.
  PlayerTelemetrySpan span(player_.telemetry(), ".player.mouse.down");
  if (player_.halted()) return false;
  struct Held {
    bool& flag;
    ~Held() { flag = true; }  // also when the call unwinds
  } held{pointerHeld_};
  pointerDownSeen_ = true;
  buttonHeld_ = true;
  scene_.setButtonHeld(true);
  if (!gate()) return false;
  lastX_ = x;
  lastY_ = y;
  moved_ = true;
  bool any = player_.broadcastClipEvent(kClipMouseDown, false);
  // Script-2 "Mouse" listeners of every context hear it after the clips.
  any |= player_.broadcastToGlobalObject("Mouse", "onMouseDown", nullptr, 0, true, true);
  any |= trackPointer(x, y, true, clickCount);
  any |= player_.mouseEvent(&stage_, PointerKind::kPress, x, y, clickCount);
  notePointerPlace(x, y);
  // A press on empty stage with a pan area starts a pan.
  if (!tracking_.tracked(kTrackingKind) && !panRect.isEmpty()) {
    panAnchorX_ = x;
    panAnchorY_ = y;
    panActive_ = true;
    captureOrRelease(true);
  }
  return any;
}

bool StageInput::mouseUp(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  captureOrRelease(false);
  if (runFilters(2, x, y)) return false;
  if (player_.isPaused()) return false;
  PlayerTelemetrySpan span(player_.telemetry(), ".player.mouse.up");
  struct Released {
    bool& flag;
    ~Released() { flag = false; }
  } released{pointerHeld_};
  // A release without an accepted press dispatches nothing.
  if (!pointerDownSeen_) return false;
  pointerDownSeen_ = false;
  buttonHeld_ = false;
  scene_.setButtonHeld(false);
  if (!gate()) return false;
  bool any = player_.broadcastClipEvent(kClipMouseUp, false);
  any |= player_.broadcastToGlobalObject("Mouse", "onMouseUp", nullptr, 0, true, true);
  if (parts_ && parts_->hasDragTarget()) parts_->moveDragTarget(x, y);
  if (panActive_) {
    panActive_ = false;
    return player_.mouseEvent(&stage_, PointerKind::kRelease, x, y, clickCount);
  }
  any |= trackPointer(x, y, false, clickCount);
  any |= player_.mouseEvent(&stage_, PointerKind::kRelease, x, y, clickCount);
  notePointerPlace(x, y);
  return any;
}

bool StageInput::doubleClick(int32_t x, int32_t y, int32_t clickCount) {
  if (player_.isAborting()) return false;
  captureOrRelease(false);
  if (player_.isPaused()) return false;
  struct Released {
    bool& flag;
    ~Released() { flag = false; }
  } released{pointerHeld_};
  if (!gate()) return false;
  if (parts_ && parts_->hasDragTarget()) parts_->moveDragTarget(x, y);
  if (clickCount != 2) return false;
  bool any = false;
  // A text field under the second click hears it as a press and release
  // with the click count (it selects the word there).
  CoreDisplayObject* hit = stage_.mouseTarget(x, y, 0);
  FieldTyping* typing = fieldTyping();
  if (typing && hit && hit->kind() == DisplayCharacterDef::kEditText) {
    const SPOINT local = windowToLocal(stage_, hit, SPOINT{x, y});
    any |= typing->fieldPointer(hit, local, SPOINT{x, y}, FieldTyping::kPress, clickCount);
    if (!hit->tornDown()) any |= typing->fieldPointer(hit, local, SPOINT{x, y}, FieldTyping::kRelease, clickCount);
  }
  return player_.mouseEvent(&stage_, PointerKind::kDoubleClick, x, y, clickCount) || any;
}

bool StageInput::touch(const TouchEventData& record) {
  PlayerTelemetryValueSpan span(player_.telemetry(), ".player.touch", uint32_t(record.stage));
  constexpr uint8_t kKnown = 0x3F;
  if (!(record.stage & kKnown)) return false;
  // A pure move also waits while the player is blocked.
  if (player_.isPaused() || (record.stage == TouchEventData::kMove && player_.halted())) return false;
  if (!gate()) return false;
  // The touch table and the touch drags follow every touch, whatever the
  // input mode and whoever listens.
  const int32_t x = int32_t(record.x), y = int32_t(record.y);
  if (record.stage & TouchEventData::kEnd) touchPoints_.erase(record.id);
  else touchPoints_[record.id] = SPOINT{x, y};
  if (parts_ && parts_->hasDragTarget()) {
    if (record.stage & TouchEventData::kEnd) parts_->moveTouchDrag(record.id, x, y);
    else if (record.stage == TouchEventData::kMove && insideClient(x, y)) parts_->moveTouchDrag(record.id, x, y);
  }
  // Nobody listens to touches: nothing to dispatch.
  if (player_.pointerListeners().touch <= 0) return false;
  if (player_.inputMode() != 1) return false;
  const bool r = player_.touchEvent(&stage_, record);
  if (record.stage & (TouchEventData::kBegin | TouchEventData::kEnd)) captureOrRelease(false);
  return r;
}

bool StageInput::touchPoint(int32_t id, int32_t* x, int32_t* y) const {
  auto it = touchPoints_.find(id);
  if (it == touchPoints_.end()) return false;
  *x = it->second.x;
  *y = it->second.y;
  return true;
}

bool StageInput::gesture(const GestureEventRecord& record) {
  PlayerTelemetrySpan span(player_.telemetry(), ".player.gesture");
  if (player_.pointerListeners().gesture <= 0) return false;
  if (player_.inputMode() != 2 || !gate()) return false;
  const bool r = player_.gestureEvent(&stage_, record);
  captureOrRelease(false);
  return r;
}

bool StageInput::trackPointer(int32_t x, int32_t y, bool buttonDown, int32_t clickCount) {
  if (player_.isPaused()) return false;
  PlayerTelemetrySpan span(player_.telemetry(), ".buttonpoint");
  bool any = false;
  if (FieldTyping* typing = fieldTyping()) any |= typing->pointerRetested(stage_, SPOINT{x, y}, buttonDown);
  // The field pressed has the pointer until the release: its moves (also
  // outside it), each frame's auto-scroll and the release go to it.
  if (CoreDisplayObject* held = pointerField()) {
    FieldTyping* typing = fieldTyping();
    const SPOINT local = windowToLocal(stage_, held, SPOINT{x, y});
    if (!buttonDown) {
      pointerField_.reset();
      if (typing) any |= typing->fieldPointer(held, local, SPOINT{x, y}, FieldTyping::kRelease, clickCount);
    } else if (typing && moving_) {
      any |= typing->fieldPointer(held, local, SPOINT{x, y}, FieldTyping::kMove, 0);
    } else if (typing && pointerHeld_) {
      any |= typing->fieldAutoScroll(held);
    }
  } else if (!buttonDown) {
    pointerField_.reset();
  }
  CoreDisplayObject* hit = stage_.mouseTarget(x, y, 0);
  if (hit && hit->kind() == DisplayCharacterDef::kEditText) {
    // A field pressed takes the focus (an input field), then the press.
    if (buttonDown && !pointerHeld_ && parts_) {
      any |= parts_->focusByClick(hit, true);
      if (FieldTyping* typing = fieldTyping()) {
        pointerField_ = std::make_unique<GCRoot<GCWeakRef>>(player_.collector(), gcGetWeakRef(hit));
        any |= typing->fieldPointer(hit, windowToLocal(stage_, hit, SPOINT{x, y}), SPOINT{x, y}, FieldTyping::kPress,
                                    std::max(clickCount, 1));
      }
    }
    if (!buttonDown) captureOrRelease(false);
    hit = nullptr;
  } else if (buttonDown && !pointerHeld_ && parts_) {
    any |= parts_->focusByClick(hit, true);
  }
  if (tracking_.update(hit, buttonDown, kTrackingKind)) {
    // A button action may have queued a request.
    player_.processUrlRequests(false);
    cursor_ = computeCursor();
    captureOrRelease(tracking_.tracked(kTrackingKind) && buttonDown);
    any = true;
  }
  return any;
}

CoreDisplayObject* StageInput::pointerField() const {
  GCWeakRef* w = pointerField_ ? pointerField_->get() : nullptr;
  auto* node = w ? static_cast<CoreDisplayObject*>(w->get()) : nullptr;
  return node && !node->tornDown() ? node : nullptr;
}

void StageInput::panTo(int32_t x, int32_t y) {
  MATRIX m, inverse;
  stage_.rasterMatrix(m);
  MATRIX::invert(m, inverse, m.form());
  const SRECT client = clientRect();
  LoadedMovie* root = player_.rootTimeline();
  if (!root || client.isEmpty()) {
    panAnchorX_ = x;
    panAnchorY_ = y;
    return;
  }
  const SRECT frame = m.transformRect(root->frameRect());
  auto clampStep = [](int64_t d, int64_t lo, int64_t hi) { return std::clamp(d, std::min<int64_t>(lo, 0), std::max<int64_t>(hi, 0)); };
  const int64_t dx = clampStep(int64_t(panAnchorX_) - x, int64_t(frame.xmin) - client.xmin, int64_t(frame.xmax) - client.xmax);
  const int64_t dy = clampStep(int64_t(panAnchorY_) - y, int64_t(frame.ymin) - client.ymin, int64_t(frame.ymax) - client.ymax);
  SRECT pan{int32_t(client.xmin + dx), int32_t(client.xmax + dx), int32_t(client.ymin + dy), int32_t(client.ymax + dy)};
  panRect = inverse.transformRect(pan);
  // The view follows: the visible area is laid out over the window again.
  if (parts_) parts_->showArea(panRect);
  panAnchorX_ = x;
  panAnchorY_ = y;
}

int32_t StageInput::computeCursor() {
  if (cursorRequest != 0) return mouseHidden ? 0 : cursorRequest;
  if (mouseHidden) return 0;
  CoreDisplayObject* tracked = tracking_.tracked(kTrackingKind);
  if (!tracked) return panRect.isEmpty() ? 1 : 3;
  // Buttons show the button cursor (useHandCursor is script's, not read
  // yet: true).
  return tracked->kind() == DisplayCharacterDef::kButton ? 2 : 1;
}

bool StageInput::keyDown(const GlintKey& key, bool* defaultPrevented) {
  noteModifiers(key);
  CorePlayer::UserEventScope user(player_);
  if (parts_) return parts_->keyDown(key, defaultPrevented);
  if (defaultPrevented) *defaultPrevented = false;
  return false;
}

bool StageInput::keyUp(const GlintKey& key) {
  noteModifiers(key);
  CorePlayer::UserEventScope user(player_);
  return parts_ && parts_->keyUp(key);
}

bool StageInput::keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) {
  if (parts_) return parts_->keyPress(key, fromPlatform, wrapped);
  if (wrapped) *wrapped = 0;
  return false;
}

bool StageInput::handleFocusKey(const GlintKey& key, int32_t* wrapped) {
  if (parts_) return parts_->handleFocusKey(key, wrapped);
  if (wrapped) *wrapped = 0;
  return false;
}

bool StageInput::updateScreen() { return parts_ && parts_->updateScreen(); }

TextInputClient* StageInput::textInput() {
  if (!gate() || !parts_ || !textInputTarget() || !parts_->textFocus()) return nullptr;
  return &textInput_;
}

// Each call finds the focus again: a listener of the last one may have
// moved it (or ended the run).
CoreDisplayObject* StageInput::FocusTextInput::focus() const {
  if (!input_.gate() || !input_.parts_ || !textInputTarget()) return nullptr;
  return input_.parts_->textFocus();
}

bool StageInput::FocusTextInput::insertText(const std::u16string& text) {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->insertText(f, text);
}

bool StageInput::FocusTextInput::setComposition(const std::u16string& text, int32_t selectionBegin,
                                                int32_t selectionEnd) {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->setComposition(f, text, selectionBegin, selectionEnd);
}

void StageInput::FocusTextInput::confirmComposition(const std::u16string& text, bool preserveSelection) {
  if (CoreDisplayObject* f = focus()) textInputTarget()->confirmComposition(f, text, preserveSelection);
}

bool StageInput::FocusTextInput::textBounds(int32_t start, int32_t end, SRECT* pixels) {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->textBounds(f, start, end, pixels);
}

bool StageInput::FocusTextInput::compositionRange(int32_t* begin, int32_t* end) {
  *begin = *end = -1;
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->compositionRange(f, begin, end);
}

bool StageInput::FocusTextInput::isVerticalLayout() {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->isVerticalLayout(f);
}

bool StageInput::FocusTextInput::selectionRange(int32_t* begin, int32_t* end, bool* editable) {
  *begin = *end = -1;
  *editable = false;
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->selectionRange(f, begin, end, editable);
}

void StageInput::FocusTextInput::selectRange(int32_t begin, int32_t end) {
  if (CoreDisplayObject* f = focus()) textInputTarget()->selectRange(f, begin, end);
}

bool StageInput::FocusTextInput::textInRange(int32_t begin, int32_t end, std::u16string* text) {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->textInRange(f, begin, end, text);
}

bool StageInput::FocusTextInput::hasCompositionListener() {
  CoreDisplayObject* f = focus();
  return f && textInputTarget()->hasCompositionListener(f);
}

bool StageInput::updateDisplayContext() { return parts_ && parts_->updateDisplayContext(); }

bool StageInput::hasDisplayContext() { return parts_ && parts_->hasDisplayContext(); }

void StageInput::fullScreenChanged(bool on, bool interactive) {
  playerEntry(&player_, kCallbackEntry, [&] {
    player_.dispatchFullScreenEvent(stage_.rootObject(), on, interactive);
    const script2::Script2Value state = script2::Script2Value::fromBoolean(on);
    player_.broadcastToGlobalObject("Stage", "onFullScreen", &state, 1, false, true);
  });
}

}  // namespace tq
