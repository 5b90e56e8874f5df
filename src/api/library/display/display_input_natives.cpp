// InteractiveObject's soft keyboard, edit commands and text queries, and
// Sprite's touch drags (display_natives.h).
//
// The soft keyboard is the stage's platform window's: where it offers one
// the type names are checked and a text field keeps its type, and a request
// from an object that needs the keyboard moves the focus to it and asks the
// window to raise it. The stage's keyboard rectangle is the platform
// layer's to replace; it stays as made.
#include <cstring>
#include <string>

#include "api/glint/events/MouseEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "display_natives.h"
#include "ios/app/edit_strings.h"
#include "player/core/player/core_player.h"
#include "player/display/input/stage_controls.h"
#include "player/display/input/stage_focus.h"
#include "player/display/input/stage_input.h"
#include "stage/list/display_node.h"
#include "player/display/player_stage/player_stage.h"
#include "surface/window/glint_key.h"
#include "surface/window/player_window.h"
#include "surface/window/player_window_host.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "api/library/text/text_field_natives.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/traits/traits.h"

namespace api::natives {

using tq::CoreDisplayObject;

namespace {

constexpr uint32_t kTextFieldNumberForKeyboard = 529;
constexpr uint32_t kInteractiveObjectNumber = 416;
// "phone" and "decimalpad" are content of this API level and newer's.
constexpr int32_t kNumericKeyboardsApiLevel = 68;
constexpr const char* kKeyboardNames[] = {"default", "punctuation", "url", "number",
                                          "contact", "email",       "phone", "decimalpad"};

tq::PlayerStage* inputStageOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(toplevel->core())->player();
  return player ? dynamic_cast<tq::PlayerStage*>(player->screen()) : nullptr;
}

bool isTextFieldObject(tq::Toplevel* toplevel, tq::ScriptObject* object) {
  tq::Traits* t = static_cast<tq::PlayerScriptCore*>(toplevel->core())->apiTraits(toplevel, kTextFieldNumberForKeyboard);
  return t && object->traits()->subtypeOf(t);
}

// The main stage's platform window, or null.
tq::PlayerWindow* stageWindowOf(tq::Toplevel* toplevel) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(toplevel->core())->player();
  tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
  return host ? host->window() : nullptr;
}

bool onStage(tq::PlayerStage& stage, CoreDisplayObject* n) {
  while (n && n->parent()) n = n->parent();
  return n && n == stage.stage().rootObject();
}

// The focused text field (the text-editing target), or null.
TextFieldObject* focusedField(tq::Toplevel* toplevel) {
  tq::PlayerStage* stage = inputStageOf(toplevel);
  CoreDisplayObject* focused = stage ? stage->controls().focus().focus() : nullptr;
  if (!focused) return nullptr;
  return dynamic_cast<TextFieldObject*>(scriptObjectOfNode(toplevel, focused));
}

}  // namespace

void DisplayObjectObject::set_needsSoftKeyboard(bool value) {
  // A text field keeps its own setting.
  if (isTextFieldObject(toplevel(), this)) return;
  value ? setDisplayFlags(kNeedsSoftKeyboard) : clearDisplayFlags(kNeedsSoftKeyboard);
}

bool DisplayObjectObject::requestSoftKeyboard() {
  if (!(displayFlags_ & kNeedsSoftKeyboard)) return false;
  tq::PlayerStage* stage = inputStageOf(toplevel());
  CoreDisplayObject* n = node();
  tq::PlayerWindow* window = stageWindowOf(toplevel());
  if (!stage || !n || !onStage(*stage, n) || !window) return false;
  // Set by script: the keyboard's rules (no click highlight).
  stage->controls().focus().setFocus(n, tq::StageFocus::kKeyboard);
  const bool shown = window->hasSoftKeyboard() && window->showSoftKeyboard();
  stage->controls().focus().setFocus(n, tq::StageFocus::kKeyboard);
  return shown;
}

tq::String* DisplayObjectObject::get_softKeyboard() {
  tq::PlayerWindow* window = stageWindowOf(toplevel());
  const bool typed = window && window->hasSoftKeyboard() && softKeyboardType_ >= 1 && softKeyboardType_ <= 7;
  return core()->newStringUTF8(kKeyboardNames[typed ? softKeyboardType_ : 0]);
}

void DisplayObjectObject::set_softKeyboard(tq::String* value) {
  tq::PlayerWindow* window = stageWindowOf(toplevel());
  if (!window || !window->hasSoftKeyboard()) return;
  const std::string name = value ? tq::utf8Text(value) : std::string();
  int32_t code = -1;
  for (int32_t i = 0; i < 8; ++i)
    if (value && name == kKeyboardNames[i]) code = i;
  if (code >= 6 && core()->currentApiVersion() < kNumericKeyboardsApiLevel) code = -1;
  if (code < 0) tq::check_raise::notAcceptedValue(toplevel(), "softKeyboardType");
  // Only a text field's editor keeps a type.
  if (isTextFieldObject(toplevel(), this)) softKeyboardType_ = code;
}

api::glint_geom::Rectangle DisplayObjectObject::get_softKeyboardInputAreaOfInterest() {
  return tq::pc::handleOf<api::glint_geom::Rectangle>(keyboardArea_.get());
}

void DisplayObjectObject::set_softKeyboardInputAreaOfInterest(api::glint_geom::Rectangle value) {
  keyboardArea_ = value.p;
}

// The runtime bundle's table, read through the player's files.
tq::String* DisplayObjectObject::_getEditString(tq::String* key) {
  tq::CorePlayer* player = static_cast<tq::PlayerScriptCore*>(core())->player();
  const std::string value = tq::ios::editString(key ? tq::utf8Text(key) : std::string(),
                                                player ? player->getFileSystem() : nullptr);
  return core()->newStringUTF8(value.data(), int32_t(value.size()));
}

void DisplayObjectObject::_setContextMenuOwner() {
  tq::ClassClosure* cls = static_cast<tq::PlayerScriptCore*>(core())->apiClass(toplevel(), kInteractiveObjectNumber);
  if (auto* holder = dynamic_cast<DisplayObjectClass*>(cls)) holder->setMenuOwner(this);
}

// The five names are NativeApplication's edit commands; any other name
// does nothing.
void DisplayObjectObject::_doCommand(tq::String* command) {
  if (command) sendEditCommand(toplevel(), tq::utf8Text(command));
}

// The application's one window is the main stage's: the command arrives
// there as the platform's key command (a named key, no modifiers), so the
// focused object hears the command's event and a focused field edits.
// "clear" is the clear key (named key 7), the one the stage's key
// handling turns into "clear"; the delete key would never reach a "clear"
// listener.
bool sendEditCommand(tq::Toplevel* toplevel, std::string_view command) {
  static constexpr struct {
    std::string_view name;
    int32_t key;
  } kCommands[] = {{"cut", 9}, {"copy", 10}, {"paste", 11}, {"clear", tq::GlintKey::kClear}, {"selectAll", 12}};
  int32_t key = 0;
  for (const auto& c : kCommands)
    if (c.name == command) key = c.key;
  auto* core = static_cast<tq::PlayerScriptCore*>(toplevel->core());
  if (key == 0 || !core->isPrimordial()) return false;
  tq::CorePlayer* player = core->player();
  tq::PlayerWindowHost* host = player ? player->windowHost() : nullptr;
  if (!host) return false;
  tq::GlintKey record(key, true, false, false, false, false, false, false, true, 0, false);
  return host->keyPress(record, true, nullptr);
}

// Links of the focused field are not hit-tested yet (the text field work's).
tq::String* DisplayObjectObject::_getTextLinkAtMouse(api::glint_events::MouseEvent) { return nullptr; }

// The focused field's command tests (no focused field: false).
bool DisplayObjectObject::_textCanCopy() {
  TextFieldObject* field = focusedField(toplevel());
  return field && field->canCopy();
}
bool DisplayObjectObject::_textCanCut() {
  TextFieldObject* field = focusedField(toplevel());
  return field && field->canCut();
}
bool DisplayObjectObject::_textCanClear() {
  TextFieldObject* field = focusedField(toplevel());
  return field && field->canClear();
}
bool DisplayObjectObject::_textCanPaste() {
  TextFieldObject* field = focusedField(toplevel());
  return field && field->canPaste();
}

// --- Sprite's touch drags ---------------------------------------------------------

void DisplayObjectObject::startTouchDrag(int32_t touchPointID, bool lockCenter, api::glint_geom::Rectangle bounds) {
  tq::PlayerStage* stage = inputStageOf(toplevel());
  CoreDisplayObject* n = node();
  if (!stage || !n) return;
  int32_t x = 0, y = 0;
  if (!stage->input().touchPoint(touchPointID, &x, &y)) return;  // that point is not down
  tq::StageControls::DragBounds b;
  if (bounds.p) {
    tq::pc::NN<api::glint_geom::Rectangle> r(bounds.p);
    const DragPixelBounds p = dragBoundsOf(r.x(), r.y(), r.width(), r.height());
    b.set = true;
    b.x1 = p.left;
    b.y1 = p.top;
    b.x2 = p.right;
    b.y2 = p.bottom;
  }
  n->setFlags(CoreDisplayObject::kScriptOwned);
  stage->controls().startTouchDrag(touchPointID, n, lockCenter, b, x, y);
}

void DisplayObjectObject::stopTouchDrag(int32_t touchPointID) {
  if (tq::PlayerStage* stage = inputStageOf(toplevel())) stage->controls().stopTouchDrag(touchPointID);
}

}  // namespace api::natives
