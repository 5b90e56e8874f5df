/*
 * Turns key events into script events, focus moves and text input for one stage, and moves dragged
 * objects after the mouse and each touch. keyDown runs first and leaves the current key, its
 * security context and the suppress flag behind; keyPress consumes that flag, and keyUp reuses the
 * stored location. Key events and most focus events pass through dispatch, which climbs to the
 * nearest object with a dispatcher. Both kinds of drag share begin, apply and updateDropTarget,
 * working in stage twips. Display objects are held between calls through weak references, so each
 * use reads them again and accepts null.
 */
#include "player/display/input/stage_controls.h"

#include "player/display/input/stage_screen.h"

#include <algorithm>
#include <optional>

#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/runtime/telemetry_span.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/field_typing.h"
#include "stage/list/character_def.h"
#include "stage/list/display_node.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/movie/timeline/timeline_thread.h"
#include "surface/window/player_window_host.h"
#include "stage/render/stage_root.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "script2/objects/value.h"

namespace tq {

namespace {

// Marks a drag without bounds. A set bound can't equal it: the number is odd, while dragRect
// stores multiples of 20 or the int32 limits.
constexpr int32_t kNoBound = 0x7FFFFFF;

// Works on copies and returns the result, so callers may assign it back to one of the inputs. The
// first matrix is applied first, then the second.
MATRIX concatenated(const MATRIX& first, const MATRIX& second) {
  MATRIX a = first, b = second, out;
  MATRIX::concat(a, b, out);
  return out;
}

// The product of the matrices of the node's ancestors below the stage's
// root object (the parent's space to stage twips).
MATRIX parentMatrix(const CoreDisplayObject* node, const CoreDisplayObject* root) {
  MATRIX m;
  m.setIdentity(node->matrix().form());
  // The step cap ends the walk even if the parent links formed a loop; the other parent walks here
  // use the same limit.
  int steps = 0;
  for (const CoreDisplayObject* p = node->parent(); p && p != root && steps < 4096; p = p->parent(), ++steps)
    m = concatenated(m, p->matrix());
  return m;
}

// The upper limit wins when lo is greater than hi, so callers pass ordered limits, which dragRect
// provides.
int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// The script class a key's event is made of (the event classes' numbers).
constexpr uint32_t kKeyboardEventClass = 359;

}  // namespace

// focus_ receives this object while it is still being constructed. player_, stage_ and events_ are
// declared before focus_ and are set by then; the members declared after it are not.
StageControls::StageControls(CorePlayer& player, StageRoot& stage, PlayerEvents& events)
    : player_(player), stage_(stage), events_(events), focus_(events.collector(), stage, this) {
  // Gives the bounds their "none" value at once, so mouseDragBounds answers correctly before the
  // first drag.
  mouse_.bounds = dragRect(DragBounds{});
}

StageControls::~StageControls() = default;

// There are two levels to test: the root may never have been made, and the weak reference inside
// it reads null once the object has been collected.
CoreDisplayObject* StageControls::read(const Ref& r) const {
  return r && r->get() ? static_cast<CoreDisplayObject*>(r->get()->get()) : nullptr;
}

// The root keeps the weak reference object alive, not the node, so a drag never prolongs the life
// of what it drags. An existing root is reused for a new node.
void StageControls::write(Ref& r, CoreDisplayObject* node) {
  if (!node) {
    r.reset();
    return;
  }
  GCWeakRef* w = gcGetWeakRef(node);
  if (!r) r = std::make_unique<GCRoot<GCWeakRef>>(events_.collector(), w);
  else *r = w;
}

int StageControls::movieVersion() { return player_.getRootMovieVersion(); }

bool StageControls::dispatch(CoreDisplayObject* node, const char* type, bool bubbles, bool cancelable,
                             const GlintKey* key) {
  // The nearest object with a dispatcher, the stage's root object last.
  EventDispatcher* d = nullptr;
  int steps = 0;
  for (CoreDisplayObject* n = node; n && !d && steps < 4096; n = n->parent(), ++steps) d = dispatcherOf(n);
  // False covers "nobody could hear it" as well as "nobody cancelled it"; callers can't tell these
  // apart.
  if (!d || !events_.canDispatch()) return false;
  DispatchPath path(events_.collector());
  // The event is allocated only after this check, so an unheard type costs no event. The same path
  // object then serves the dispatch.
  if (!d->willTriggerAlongPath(type, path)) return false;
  Event* e = new (events_.collector()) Event(type, bubbles, cancelable);
  if (key) {
    GlintKey k = *key;
    EventInput& in = e->input();
    e->setScriptClass(kKeyboardEventClass);
    e->setKeyboard(true);
    const int32_t code = k.keyCode();
    // Negative codes become 0 before the unsigned conversion; -1 would otherwise turn into
    // 4294967295.
    in.keyCode = code < 0 ? 0 : uint32_t(code);
    in.charCode = uint32_t(std::max(k.charCode(), 0));
    in.keyLocation = uint32_t(std::max(k.location, 0));
    // Either modifier sets ctrlKey, while the next two fields keep them apart: Command alone gives
    // ctrlKey true, controlKey false and commandKey true.
    in.ctrlKey = k.control || k.command;
    in.controlKey = k.control;
    in.commandKey = k.command;
    in.altKey = k.alternate;
    in.shiftKey = k.shift;
  }
  d->dispatchAlongPath(*e, path);
  return e->isDefaultPrevented();
}

bool StageControls::focusChange(CoreDisplayObject* oldFocus, CoreDisplayObject* related, int kind, bool) {
  // Sent to the object that holds the focus, else to the stage.
  CoreDisplayObject* to = oldFocus ? oldFocus : stage_.rootObject();
  (void)related;  // the related object is the event classes' field
  // Any kind other than kKeyboard is sent as the mouse event. True means that a listener cancelled
  // the change.
  return dispatch(to, internEventType(kind == StageFocus::kKeyboard ? "keyFocusChange" : "mouseFocusChange"), true,
                  true);
}

namespace {

// The script object of a clip of a script-2 movie (made on first need), or
// null for anything else and for a removed object.
script2::Script2Object* script2ClipObject(CorePlayer& player, CoreDisplayObject* n) {
  // A node without a parent counts as removed, so the stage's root object gets null here too.
  if (!n || n->tornDown() || !n->parent()) return nullptr;
  auto* t = static_cast<TimelineThread*>(n->timeline());
  if (!t || t->destroyed() || !t->movie() || t->movie()->script3()) return nullptr;
  return player.scriptObjectOf(CorePlayer::script2TimelineOf(t));
}

// The clip reference handlers receive, or null.
script2::Script2Value focusValue(CorePlayer& player, CoreDisplayObject* n) {
  script2::Script2Object* o = script2ClipObject(player, n);
  return o ? script2::Script2Value::fromObject(player.script2(), o) : script2::Script2Value::null();
}

// Calls the clip's handler with one argument (screened as broadcast
// arguments are); its answer is dropped.
void callFocusHandler(CorePlayer& player, CoreDisplayObject* n, const char* method,
                      const script2::Script2Value& argument) {
  // Quietly does nothing for null, for removed objects and for anything that is no script-2 clip,
  // so callers pass both ends of a focus change unchecked.
  script2::Script2Object* o = script2ClipObject(player, n);
  if (!o) return;
  script2::Script2Runtime& rt = player.script2();
  script2::Script2Value hold = script2::Script2Value::fromObject(rt, o);
  // The handler runs as code of the clip's own context.
  std::optional<SecurityContextScope> scope;
  if (SecurityContextTable* table = player.securityContexts())
    scope.emplace(table, player.script2ObjectContext(o));
  script2::ValueStack& stack = rt.argumentStack();
  // The stack length is noted before the argument is pushed, so the cleanup at the end can restore
  // exactly this level.
  const uint32_t base = stack.length();
  player.pushBroadcastArgument(argument);
  auto* t = static_cast<TimelineThread*>(n->timeline());
  if (player.callScript2Function(o, CorePlayer::script2TimelineOf(t), script2::Script2Value::fromName(rt.intern(method)),
                                 1, false, nullptr, 0, 2))
    player.invalidateLookupCaches(true);
  // Drops whatever the call left behind, whether or not a handler took the argument; calls further
  // out find their own arguments where they put them.
  if (stack.length() > base) stack.drop(stack.length() - base);
}

}  // namespace

// A focus change is the player's own work: what it tells script runs under
// no current context but the ones the listeners' calls choose.
void StageControls::focusLeaving(CoreDisplayObject* from, CoreDisplayObject* to) {
  // The field's own selection rules go first: its handlers see the result.
  if (from && !from->tornDown() && from->kind() == DisplayCharacterDef::kEditText)
    if (FieldTyping* typing = fieldTyping()) typing->fieldFocusChanged(from, false);
  std::optional<NullSecurityContextScope> playerWork;
  if (SecurityContextTable* table = player_.securityContexts()) playerWork.emplace(table);
  // The old clip is told which clip comes next; its argument is null when the new focus is no
  // script-2 clip.
  callFocusHandler(player_, from, "onKillFocus", focusValue(player_, to));
}

void StageControls::focusEntered(CoreDisplayObject* from, CoreDisplayObject* to) {
  std::optional<NullSecurityContextScope> playerWork;
  if (SecurityContextTable* table = player_.securityContexts()) playerWork.emplace(table);
  if (to && !to->tornDown() && to->kind() == DisplayCharacterDef::kEditText)
    if (FieldTyping* typing = fieldTyping()) typing->fieldFocusChanged(to, true);
  // Both values are made before any handler runs, so the clip and the "Selection" listeners are
  // given the same old focus even if a handler removes it.
  script2::Script2Value args[2] = {focusValue(player_, from), focusValue(player_, to)};
  callFocusHandler(player_, to, "onSetFocus", args[0]);
  player_.broadcastToGlobalObject("Selection", "onSetFocus", args, 2, false, true);
  // Script-3 objects: the old focus's own object, then the new one's.
  if (from && !from->tornDown() && dispatcherOf(from)) dispatch(from, internEventType("focusOut"), true, false);
  // Tested only now because the handlers and "focusOut" listeners above may already have removed
  // the new focus.
  if (to && !to->tornDown() && dispatcherOf(to)) dispatch(to, internEventType("focusIn"), true, false);
}

void StageControls::showButtonState(CoreDisplayObject* node, bool focused, bool pressed) {
  // Being pressed counts only together with focus: (true, true) gives 3, (true, false) gives 2,
  // and (false, true) still gives 1.
  player_.setButtonState(node, focused ? (pressed ? 3 : 2) : 1, false);
}

void StageControls::click(CoreDisplayObject* node) { dispatch(node, internEventType("click"), true, false); }

// May still be null when the stage has no root object, which is why keyDown and keyUp test the
// result.
CoreDisplayObject* StageControls::keyTarget() const {
  CoreDisplayObject* f = const_cast<StageFocus&>(focus_).focus();
  return f ? f : stage_.rootObject();
}

// The stage may have no screen attached; this and the next calls then answer false or null, and
// showArea does nothing.
bool StageControls::updateScreen() { return screen_ && screen_->updateScreen(); }

bool StageControls::updateDisplayContext() { return screen_ && screen_->ensureDisplayContext(); }

bool StageControls::hasDisplayContext() { return screen_ && screen_->context(); }

WindowScreen* StageControls::screen() { return screen_; }

void StageControls::showArea(const SRECT& twips) {
  if (screen_) screen_->showArea(twips);
}

// ---- keys -----------------------------------------------------------------

void StageControls::noteKeyContext(CoreDisplayObject* target) {
  SecurityContext* context = nullptr;
  int steps = 0;
  // The nearest timeline that has a context wins, so a key aimed at a clip inside a loaded movie
  // gets that movie's context rather than the root's.
  for (CoreDisplayObject* n = target; n && !context && steps < 4096; n = n->parent(), ++steps)
    if (auto* t = reinterpret_cast<TimelineThread*>(
            player_.timelineOfNode(reinterpret_cast<script2::Script2Node*>(n))))
      context = player_.movieSecurityContext(t);
  // A key aimed at the stage itself goes to the root movie.
  if (!context) context = player_.movieSecurityContext(player_.rootTimeline());
  if (!context) context = player_.rootSecurityContext();
  if (!context) {
    keyContext_.reset();
    return;
  }
  // Held weakly, so remembering the last key doesn't keep an unloaded movie's context alive.
  GCWeakRef* w = gcGetWeakRef(context);
  if (!keyContext_) keyContext_ = std::make_unique<GCRoot<GCWeakRef>>(events_.collector(), w);
  else *keyContext_ = w;
  currentKey_.securityContext = nullptr;  // read through keyContext(), which sees it go
}

SecurityContext* StageControls::keyContext() const {
  return keyContext_ && keyContext_->get() ? static_cast<SecurityContext*>(keyContext_->get()->get()) : nullptr;
}

bool StageControls::keyDown(const GlintKey& key, bool* defaultPrevented) {
  // Starts as true so that a swallowed key is reported as prevented; the real answer replaces it
  // after the dispatch.
  bool prevented = true;
  // Cleared before the pause check, so a cancel left from an earlier key can't drop the press of
  // this one.
  suppressNextKeyPress_ = false;
  // Counted even when the key is swallowed below. keyUp also lowers the count before its own pause
  // check, so pausing between the two leaves the count balanced.
  ++keysDown_;
  // A paused, halted or aborted player swallows the key.
  if (player_.isPaused() || player_.halted() || player_.isAborting()) {
    if (defaultPrevented) *defaultPrevented = prevented;
    return false;
  }
  PlayerTelemetryValueSpan span(player_.telemetry(), ".player.key.down", uint32_t(key.code));
  currentKey_ = key;
  currentKey_.isDown = true;
  keyDownLocation_ = key.location;
  // Must follow the copy into currentKey_, which would overwrite the cleared context field, and
  // come before the dispatch, whose listeners may depend on the key's context.
  noteKeyContext(keyTarget());
  bool ran = false;
  if (CoreDisplayObject* target = keyTarget()) {
    suppressNextKeyPress_ = dispatch(target, internEventType("keyDown"), true, true, &currentKey_);
    ran = true;
  }
  prevented = suppressNextKeyPress_;
  // Only the low byte of the code reaches the clips: 0x141 arrives as 0x41. The |= form still
  // makes the call when ran is already true, where || would skip it.
  ran |= player_.broadcastClipEvent(kClipEventKeyDown, false, uint8_t(key.code & 0xFF));
  // Script-2 "Key" listeners of every context hear it after the clips.
  ran |= player_.broadcastToGlobalObject("Key", "onKeyDown", nullptr, 0, true, true);
  if (defaultPrevented) *defaultPrevented = prevented;
  // The update request is taken first, so it is consumed even when ran alone would decide the
  // answer; otherwise it would linger into a later event.
  return player_.takeUpdateAfterEvent() || ran;
}

bool StageControls::keyUp(const GlintKey& key) {
  // Older movies do hear a key up with no key down before it, which is why the decrement below is
  // guarded against going under zero.
  if (movieVersion() >= 8 && keysDown_ == 0) return false;
  PlayerTelemetrySpan span(player_.telemetry(), ".player.key.up");
  if (keysDown_ > 0) --keysDown_;
  if (player_.isPaused() || player_.halted() || player_.isAborting()) return false;
  currentKey_ = key;
  currentKey_.isDown = false;
  // The location comes from the latest key down and replaces the one in this key.
  currentKey_.location = keyDownLocation_;
  noteKeyContext(keyTarget());
  bool ran = false;
  if (CoreDisplayObject* target = keyTarget()) {
    dispatch(target, internEventType("keyUp"), true, false, &currentKey_);
    ran = true;
  }
  ran |= player_.broadcastClipEvent(kClipEventKeyUp, false, uint8_t(key.code & 0xFF));
  ran |= player_.broadcastToGlobalObject("Key", "onKeyUp", nullptr, 0, true, true);
  return player_.takeUpdateAfterEvent() || ran;
}

bool StageControls::keyPress(const GlintKey& key, bool fromPlatform, int32_t* wrapped) {
  if (wrapped) *wrapped = 0;
  // The flag is used up by the first press after the cancelled key down. A press with fromPlatform
  // set carries on regardless; any other ends here.
  if (suppressNextKeyPress_) {
    suppressNextKeyPress_ = false;
    if (!fromPlatform) return false;
  }
  if (player_.isPaused() || player_.halted()) return false;
  PlayerTelemetrySpan span(player_.telemetry(), ".player.key.press");
  // The script-2 key-press handlers for this key.
  if (player_.broadcastClipEvent(kClipKeyPress, false, uint8_t(key.code & 0xFF))) return true;
  const int version = movieVersion();
  bool editCommand = false, fieldCommand = false;
  if (key.isNamedKey) {
    const char* command = nullptr;
    switch (key.code) {
      case 7: command = "clear"; break;
      case 9: command = "cut"; break;
      case 10: command = "copy"; break;
      case 11: command = "paste"; break;
      case 12: command = "selectAll"; break;
      default: break;
    }
    // A text field that edits its own text runs the command itself (below),
    // in movies of every version; any other target hears it as an event
    // script may act on, from version 10.
    FieldTyping* typing = fieldTyping();
    CoreDisplayObject* target = keyTarget();
    // Decided before any event is sent. When true, the command skips the script event and goes to
    // fieldKeyPress, and a refusal there ends the press.
    fieldCommand = command && typing && target && typing->isRichTextEditor(target);
    if (command && !fieldCommand && version >= 10) {
      // Opened only for the paste key and closed as this block is left, so the scope covers the
      // "paste" listeners and nothing after them.
      std::optional<CorePlayer::PasteReadScope> pasteWindow;
      if (key.code == 11) pasteWindow.emplace(player_);
      if (dispatch(target, internEventType(command), true, true)) return true;
      // The event was sent but not cancelled. The focus keys and the window still get their turn,
      // but the field and the "textInput" step are skipped: one key must not act as both command
      // and text.
      editCommand = true;
    }
  }
  // A focused field takes its keys (typing, deletion, Enter, the edit
  // commands) before the focus keys would; Tab still moves the focus.
  if (!editCommand && !(key.isNamedKey && key.code == GlintKey::kTab))
    if (FieldTyping* typing = fieldTyping(); typing && focus_.focus() && typing->fieldKeyPress(focus_.focus(), key))
      return true;
  // A command the field refused (nothing to paste, no selection to cut)
  // was not carried out: the key is not the stage's either.
  if (fieldCommand) return false;
  if (handleFocusKey(key, wrapped)) return true;
  if (PlayerWindowHost* host = player_.windowHost(); host && host->window() && host->window()->handlesKeyPress(key.code))
    return true;
  CoreDisplayObject* f = focus_.focus();
  // Before version 10 a key that nobody took ends here as not handled.
  if (!f || version < 10 || editCommand) return false;
  const bool enterOrSpace = (key.isNamedKey && (key.code == GlintKey::kEnter || key.code == GlintKey::kSpace)) ||
                            (!key.isNamedKey && key.code == ' ');
  // Other named keys make no text: they count as handled without an event, except codes 77 and 81,
  // which handleFocusKey lets through as well.
  if (key.isNamedKey && !enterOrSpace) return key.code != 77 && key.code != 81;
  // A Command combination such as Command+B is a shortcut, not a character, so it is left to the
  // caller.
  if (key.command && !enterOrSpace) return false;
  if (key.code == 0) return false;
  // A text field had the key first and types its own text (with its own
  // text event); one it left is not offered to it again as text.
  if (FieldTyping* typing = fieldTyping(); typing && (typing->isInputField(f) || typing->isRichTextEditor(f)))
    return false;
  // The answer is ignored: the key counts as handled whether a listener cancelled the event, let
  // it pass or didn't exist.
  dispatch(f, internEventType("textInput"), true, true);
  return true;
}

bool StageControls::handleFocusKey(const GlintKey& key, int32_t* wrapped) {
  if (wrapped) *wrapped = 0;
  // Tab comes before the focus test because it must also work when nothing has the focus yet.
  if (key.isNamedKey && key.code == GlintKey::kTab) {
    focus_.tabNext(key.shift, wrapped, key.shift);
    return true;
  }
  CoreDisplayObject* f = focus_.focus();
  // With empty focus bounds, arrows, Enter and Space are not focus keys, and keyPress goes on to
  // its later steps.
  if (!f || focus_.focusBounds().isEmpty()) return false;
  if (key.isNamedKey && (key.code == 77 || key.code == 81)) return false;
  if (key.isNamedKey) {
    switch (key.code) {
      case GlintKey::kLeft: focus_.moveInDirection(StageFocus::kLeft); return true;
      case GlintKey::kRight: focus_.moveInDirection(StageFocus::kRight); return true;
      case GlintKey::kUp: focus_.moveInDirection(StageFocus::kUp); return true;
      case GlintKey::kDown: focus_.moveInDirection(StageFocus::kDown); return true;
      default: break;
    }
  }
  const bool enterOrSpace = (key.isNamedKey && (key.code == GlintKey::kEnter || key.code == GlintKey::kSpace)) ||
                            (!key.isNamedKey && key.code == ' ');
  if (enterOrSpace) {
    // From version 10 an object that can't be activated gives the key back, so Space on it can
    // still become "textInput". Older movies count the key as taken.
    if (!focus_.activate() && movieVersion() >= 10) return false;
    int32_t index = -1;
    // Below version 9 the focus is found again after every activation; from version 9 only while
    // the object is still tab enabled.
    if (movieVersion() < 9 || focus_.isTabEnabled(f, &index)) focus_.refind();
    return true;
  }
  // While the focus bounds are not empty, every other key is taken too, so a letter typed then
  // never reaches the "textInput" step.
  return true;
}

// ---- coordinates and drags -------------------------------------------------

SPOINT windowToStage(StageRoot& stage, int32_t x, int32_t y) {
  MATRIX inverse;
  SPOINT p{x, y};
  // Without an inverse the pixel numbers come back unconverted; there is no error result.
  if (stage.inverseRasterMatrix(inverse)) p = inverse.transformPoint(p);
  return p;
}

SPOINT windowToLocal(StageRoot& stage, const CoreDisplayObject* node, SPOINT windowPixels) {
  SPOINT p = windowToStage(stage, windowPixels.x, windowPixels.y);
  if (!node) return p;
  // The node's own matrix goes first, then its ancestors', which leads from local space to the
  // stage; the inverse leads back. With a node moved by 100 in a parent moved by 200, stage x 500
  // becomes local x 200.
  const MATRIX m = concatenated(node->matrix(), parentMatrix(node, stage.rootObject()));
  MATRIX inverse;
  if (MATRIX::invert(m, inverse, m.form())) p = inverse.transformPoint(p);
  return p;
}

int StageControls::tabEnabled(CoreDisplayObject* node) { return stage_.interactiveFlags().tabEnabled(node); }
int StageControls::tabChildren(CoreDisplayObject* node) { return stage_.interactiveFlags().tabChildren(node); }
PlayerWindowHost* StageControls::windowHost() { return player_.windowHost(); }

bool StageControls::editableText(CoreDisplayObject* node) {
  FieldTyping* typing = fieldTyping();
  // Until a handler is registered no node counts as editable.
  return typing && typing->isInputField(node);
}

SPOINT StageControls::stagePoint(int32_t x, int32_t y) const { return windowToStage(stage_, x, y); }

SPOINT StageControls::globalToLocal(const CoreDisplayObject* node, SPOINT windowPixels) const {
  return windowToLocal(stage_, node, windowPixels);
}

SRECT StageControls::localToWindow(const CoreDisplayObject* node, const SRECT& localTwips) const {
  MATRIX view;
  stage_.rasterMatrix(view);
  const MATRIX m = node ? concatenated(node->matrix(), parentMatrix(node, stage_.rootObject())) : MATRIX();
  // Each step returns an upright box around the transformed one, so the result for a rotated node
  // is larger than the node itself.
  return view.transformRect(m.transformRect(localTwips));
}

SRECT StageControls::dragRect(const DragBounds& b) {
  if (!b.set) return SRECT{kNoBound, kNoBound, kNoBound, kNoBound};
  // Multiplies in 64 bits and then clamps, since 20 times a large pixel value overflows int32:
  // 200000000 becomes 2147483647.
  auto twips = [](int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * 20, INT32_MIN, INT32_MAX)); };
  // The corners may come in any order: x1 = 100 and x2 = -50 are stored as -1000 and 2000.
  return SRECT{std::min(twips(b.x1), twips(b.x2)), std::max(twips(b.x1), twips(b.x2)),
               std::min(twips(b.y1), twips(b.y2)), std::max(twips(b.y1), twips(b.y2))};
}

CoreDisplayObject* StageControls::dragTarget() const { return read(mouse_.target); }
CoreDisplayObject* StageControls::dropTarget() const { return read(mouse_.drop); }

CoreDisplayObject* StageControls::dropTargetOf(const CoreDisplayObject* node) const {
  // Compared with the latest dragged object, not the current target, so the answer outlives
  // stopDrag. The null test keeps a null node from matching an empty reference.
  return node && read(mouse_.last) == node ? read(mouse_.drop) : nullptr;
}

void StageControls::begin(Drag& d, CoreDisplayObject* node, bool lockCenter, const DragBounds& b, SPOINT at) {
  write(d.target, node);
  write(d.last, node);
  // Forgets the previous drag's drop target, which would otherwise be reported for this object
  // until its first move.
  d.drop.reset();
  d.lockCenter = lockCenter;
  d.bounds = dragRect(b);
  // Without lock centre this is the anchor of the first move: only the distance from here counts,
  // so the object keeps its offset from the pointer. Nothing moves until then.
  d.point = at;
}

void StageControls::startDrag(CoreDisplayObject* node, bool lockCenter, const DragBounds& bounds, int32_t x,
                              int32_t y) {
  if (!node) return;
  begin(mouse_, node, lockCenter, bounds, stagePoint(x, y));
}

void StageControls::apply(Drag& d, SPOINT& point) {
  CoreDisplayObject* node = read(d.target);
  if (!node || player_.isPaused()) return;
  // The object has left the stage, so the drag ends by itself; last and drop stay readable.
  if (!node->stage()) {
    d.target.reset();
    return;
  }
  const MATRIX parent = parentMatrix(node, stage_.rootObject());
  MATRIX inverse;
  // A parent scaled to nothing has no inverse, so the object stays put and the drag remains
  // active.
  if (!MATRIX::invert(parent, inverse, parent.form())) return;
  MATRIX m = node->matrix();
  const SPOINT old{m.tx, m.ty};
  SPOINT t;
  if (d.lockCenter) {
    t = inverse.transformPoint(point);
  } else {
    // A vector is converted here, so the parent's translation must not count. With an unscaled
    // parent, old x 1000, last point 400 and pointer 700, v is -300 and the new x is 1300.
    const SPOINT v = inverse.deltaTransformPoint(SPOINT{d.point.x - point.x, d.point.y - point.y});
    t = SPOINT{old.x - v.x, old.y - v.y};
  }
  // Testing one side is enough, because dragRect sets all four sides or none.
  if (d.bounds.xmin != kNoBound) {
    const SPOINT clamped{clampTo(t.x, d.bounds.xmin, d.bounds.xmax), clampTo(t.y, d.bounds.ymin, d.bounds.ymax)};
    if (clamped.x != t.x || clamped.y != t.y) {
      // The pointer that corresponds to the clamped place: the next move
      // is measured from there.
      if (d.lockCenter) {
        point = parent.transformPoint(clamped);
      } else {
        // Continuing that example with a right bound of 1200: back is -200, so the stored point
        // becomes 600 instead of 700, matching the 200 twips the object really moved.
        const SPOINT back = parent.deltaTransformPoint(SPOINT{old.x - clamped.x, old.y - clamped.y});
        point = SPOINT{d.point.x - back.x, d.point.y - back.y};
      }
    }
    t = clamped;
  }
  m.tx = t.x;
  m.ty = t.y;
  node->setMatrix(m);
  node->invalidate();
  // Stored only after a completed move; the early returns above keep the old anchor, so the next
  // successful move covers the whole distance.
  d.point = point;
  updateDropTarget(d, point);
}

void StageControls::updateDropTarget(Drag& d, SPOINT at) {
  CoreDisplayObject* node = read(d.target);
  if (!node || player_.isPaused()) return;
  // The dragged object is hidden for the test: it is never its own target.
  // Bounds measured while it was hidden leave nothing of it, so they are
  // dropped both ways: else later presses would pass it by.
  const bool wasVisible = node->visible();
  node->clearFlags(CoreDisplayObject::kVisible);
  stage_.forgetHitBounds();
  MATRIX view;
  stage_.rasterMatrix(view);
  // The hit test takes window pixels while drags keep stage twips, so the point is converted back
  // first.
  const SPOINT px = view.transformPoint(at);
  CoreDisplayObject* hit = stage_.mouseTarget(px.x, px.y);
  // Restores visibility only if it was set before, so dragging a hidden object doesn't reveal it.
  if (wasVisible) node->setFlags(CoreDisplayObject::kVisible);
  stage_.forgetHitBounds();
  write(d.drop, hit == node ? nullptr : hit);
}

void StageControls::moveDragTarget(int32_t x, int32_t y) {
  SPOINT p = stagePoint(x, y);
  apply(mouse_, p);
}

void StageControls::stopDrag() {
  // Nothing to do when no drag is active or its object has been collected; the last drop target
  // then stays as it was.
  if (!read(mouse_.target)) return;
  // Has to come before the reset, since it finds the object to hide through the target reference.
  updateDropTarget(mouse_, mouse_.point);
  mouse_.target.reset();
}

void StageControls::startTouchDrag(int32_t touchId, CoreDisplayObject* node, bool lockCenter,
                                   const DragBounds& bounds, int32_t x, int32_t y) {
  if (!node) return;
  // A second start with the same touch id reuses the entry and replaces its object, bounds and
  // anchor.
  auto& d = touches_[touchId];
  if (!d) d = std::make_unique<Drag>();
  begin(*d, node, lockCenter, bounds, stagePoint(x, y));
}

bool StageControls::touchDragMove(int32_t touchId, int32_t x, int32_t y) {
  auto it = touches_.find(touchId);
  // An entry can outlast its object, so finding the id alone is not enough.
  if (it == touches_.end() || !read(it->second->target)) return false;
  SPOINT p = stagePoint(x, y);
  apply(*it->second, p);
  return true;
}

void StageControls::moveTouchDrag(int32_t touchId, int32_t x, int32_t y) { touchDragMove(touchId, x, y); }

void StageControls::stopTouchDrag(int32_t touchId) {
  auto it = touches_.find(touchId);
  if (it == touches_.end()) return;
  updateDropTarget(*it->second, it->second->point);
  // Erasing frees the entry's references, drop target included, and hasDragTarget stops counting
  // this touch.
  touches_.erase(it);
}

}  // namespace tq
