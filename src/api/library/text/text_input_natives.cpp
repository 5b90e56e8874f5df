// The platform's text input into the focused display object.
//
// A text field edits its own rich text (text_field_natives.h). Any other
// interactive object is served by the input-method client a script hands
// the window host: the first composition update (or selection query)
// without one dispatches "imeStartComposition" (an IMEEvent) to the
// object, and a listener that sets the event's `imeClient` makes that
// object the client until the composition ends. Every call into a client
// runs in a frame whose errors are dropped: a faulty client never stops
// the platform's input. Committed text outside a composition, and a
// confirmed composition, reach the object as "textInput".
#include <algorithm>
#include <cmath>
#include <string>

#include "api/library/text/text_field_natives.h"
#include "player/core/player/core_player.h"
#include "player/display/events/event_dispatcher.h"
#include "player/display/input/text_input_target.h"
#include "stage/list/display_node.h"
#include "player/script/player_script_core.h"
#include "surface/window/player_window_host.h"
#include "text/fields/field_core.h"
#include "text/fields/rich_edit.h"
#include "text/fields/text_edit.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/objects/atom_conversions.h"

namespace api::natives {

namespace {

using tq::Atom;

// The first two numbers go to dispatchFromPlayer, which takes the event's class by number; the
// third goes to apiClass, which returns the class that setComposition constructs clauses with.
constexpr uint32_t kImeTextEventClass = 316;     // TextEvent
constexpr uint32_t kImeEventClass = 358;         // IMEEvent
constexpr uint32_t kCompositionRangeClass = 657;  // CompositionAttributeRange

// Set while "textInput" from the input method is being dispatched: a
// listener that feeds the input method again sends no second event.
thread_local bool tDispatchingTextInput = false;

DisplayObjectObject* objectOfNode(tq::CoreDisplayObject* node) { return boundDisplayObject(node); }

// The field of an edit-text node no script object wraps (a placed field of
// a script-2 movie), or null.
tq::text::FieldCore* unwrappedField(tq::CoreDisplayObject* node) {
  // A node with a script object is refused even when it is an edit-text, so a field is reached by
  // one route only: through its TextFieldObject, or through this bare core.
  if (!node || node->kind() != tq::DisplayCharacterDef::kEditText || boundDisplayObject(node)) return nullptr;
  return tq::text::fieldCoreOf(node);
}

// The cast is not checked at run time: it holds only while the object's core really is a
// PlayerScriptCore.
tq::PlayerScriptCore* coreOf(DisplayObjectObject* o) { return static_cast<tq::PlayerScriptCore*>(o->core()); }

// Null when the core has no player, so callers test the host before they use it.
tq::PlayerWindowHost* hostOf(DisplayObjectObject* o) {
  tq::CorePlayer* player = coreOf(o)->player();
  return player ? player->windowHost() : nullptr;
}

Atom str(DisplayObjectObject* o, const std::u16string& s) {
  return o->core()->newStringUTF16(s.data(), int32_t(s.size()))->toAtom();
}

// Runs `body`, dropping any error a script can catch (the rest go on).
template <class Body>
bool guarded(DisplayObjectObject* o, Body&& body) {
  // A false result means an error was dropped. Variables that `body` captured by reference then
  // keep whatever they held when it struck, which is why callers give them a fallback value first.
  bool ok = true;
  tq::runTryCatch(
      o->core(), std::forward<Body>(body),
      [&](tq::Exception* e) {
        // The frame catches everything, so errors a script may not catch have to be thrown on by
        // hand here; without this line they would end in this frame.
        if (e->flags() & tq::Exception::kNotCatchableByScript) o->core()->throwException(e);
        ok = false;
      },
      tq::TryFrame::kCatchAll);
  return ok;
}

// `argv` needs argc + 1 slots: slot 0 is overwritten with the client as receiver, and `argc`
// counts only the arguments after it. updateComposition, for one, passes 4 with an array of five.
// Nothing is caught here, so callers wrap the call in guarded.
Atom callClient(DisplayObjectObject* o, Atom client, const char* name, int32_t argc, Atom* argv) {
  tq::Toplevel* top = o->toplevel();
  const tq::Multiname m(top->publicNamespace(), o->core()->internStringUTF8(name));
  argv[0] = client;
  return top->callProperty(client, m, argc, argv);
}

void dispatchTextInput(DisplayObjectObject* o, const std::u16string& text) {
  // A nested call, or an object without a dispatcher, drops the text silently; no caller is told.
  if (tDispatchingTextInput || !o->dispatcher()) return;
  // Cleared however the dispatch ends (an abort unwinds through it).
  struct Dispatching {
    Dispatching() { tDispatchingTextInput = true; }
    ~Dispatching() { tDispatchingTextInput = false; }
  } dispatching;
  // Slot 0 is the receiver's place and is not counted in the 4 passed below. The two true atoms
  // make the event bubble and be cancelable.
  Atom argv[5] = {tq::kNullObjectAtom, o->core()->internStringUTF8("textInput")->toAtom(), tq::kTrueAtom,
                  tq::kTrueAtom, str(o, text)};
  o->dispatchFromPlayer(kImeTextEventClass, 4, argv);
}

// The window's client while a composition has one (null: none).
tq::ScriptObject* currentClient(DisplayObjectObject* o) {
  // Unlike clientFor this dispatches no event, so asking it cannot run a listener or start or end
  // a composition.
  tq::PlayerWindowHost* host = hostOf(o);
  return host ? static_cast<tq::ScriptObject*>(host->imeClient()) : nullptr;
}

// The window's client, asking the object for one first when a composition
// starts without it (an "imeStartComposition" listener sets `imeClient`).
// Without one the composition is ended. Null: none.
tq::ScriptObject* clientFor(DisplayObjectObject* o, tq::PlayerWindowHost* host) {
  if (!host) return nullptr;
  // A client already registered is used as it is, so "imeStartComposition" is not sent again for
  // each update of the same composition.
  if (auto* c = static_cast<tq::ScriptObject*>(host->imeClient())) return c;
  if (o->dispatcher()) {
    Atom argv[6] = {tq::kNullObjectAtom, o->core()->internStringUTF8("imeStartComposition")->toAtom(),
                    tq::kTrueAtom, tq::kTrueAtom, o->core()->internStringUTF8("")->toAtom(), tq::kNullObjectAtom};
    if (tq::ScriptObject* event = o->dispatchFromPlayer(kImeEventClass, 5, argv)) {
      Atom client = tq::kNullObjectAtom;
      // The property is read after the dispatch has returned, so the last assignment by any
      // listener is the one that counts. If the read throws, `client` stays null.
      guarded(o, [&] { client = o->toplevel()->getPublicProperty(event->toAtom(), "imeClient"); });
      if (tq::atomIsObject(client)) host->setImeClient(static_cast<tq::ScriptObject*>(tq::atomPointer(client)));
    }
  }
  // The host's own record decides, not the local atom, so this covers both a client set just above
  // and a dispatch that produced none.
  if (auto* c = static_cast<tq::ScriptObject*>(host->imeClient())) return c;
  host->compositionEnded();
  return nullptr;
}

// The result is and-ed into `ok`, so one failure sticks over several reads: if the first index
// throws and the second reads 4, `ok` is still false. The caller must start it at true. A failed
// read gives -1.
int32_t intOf(DisplayObjectObject* o, Atom client, const char* name, bool* ok) {
  int32_t v = -1;
  *ok &= guarded(o, [&] { v = tq::atomToInt32(o->toplevel()->getPublicProperty(client, name)); });
  return v;
}

// Whole-pixel edges of a Rectangle.
bool rectangleEdges(DisplayObjectObject* o, Atom rect, tq::SRECT* out) {
  // On a false return `out` is left untouched.
  if (!tq::atomIsObject(rect)) return false;
  double x = 0, y = 0, w = 0, h = 0;
  if (!guarded(o, [&] {
        tq::Toplevel* top = o->toplevel();
        x = tq::atomToNumber(top->getPublicProperty(rect, "x"));
        y = tq::atomToNumber(top->getPublicProperty(rect, "y"));
        w = tq::atomToNumber(top->getPublicProperty(rect, "width"));
        h = tq::atomToNumber(top->getPublicProperty(rect, "height"));
      }))
    return false;
  // NaN and infinities must be sorted out before the cast, as converting them to int32_t is
  // undefined; they become 0. With the limits used, two edges differ by at most 2147483646, which
  // still fits an int32_t. Edges are rounded, not sizes: x 10.4 and width 5.3 give 10 and 16 (from
  // 15.7), where a rounded width would give 15.
  auto edge = [](double v) {
    return std::isfinite(v) ? int32_t(std::clamp(std::round(v), -1073741823.0, 1073741823.0)) : 0;
  };
  *out = tq::SRECT{edge(x), edge(x + w), edge(y), edge(y + h)};
  return true;
}

// Routes each request from the input method by what the node is. The node is resolved to its
// script object, a TextFieldObject answers from its own edit state, and other objects answer
// through the window's client. The bridge keeps no state of its own: the client is held by the
// window host and looked up again on each call. Only setComposition and selectionRange can bring
// in a new client, through clientFor; the other methods work with one that is already there.
// Fields without a script object are served by selectionRange, selectRange and fieldSelection.
class TextInputBridge final : public tq::TextInputTarget {
 public:
  bool insertText(tq::CoreDisplayObject* node, const std::u16string& text) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return false;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) return field->inputInsertText(text);
    dispatchTextInput(o, text);
    // True says that the node has an object to address, not that a listener took the text.
    return true;
  }

  bool setComposition(tq::CoreDisplayObject* node, const std::u16string& text, int32_t selectionBegin,
                      int32_t selectionEnd) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return false;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) return field->inputSetComposition(text, selectionBegin, selectionEnd);
    tq::PlayerWindowHost* host = hostOf(o);
    // This may run script listeners, and when they supply no client the composition has already
    // been ended by the time null comes back.
    tq::ScriptObject* client = clientFor(o, host);
    if (!client) return false;
    tq::Toplevel* top = o->toplevel();
    // The clauses as a Vector of CompositionAttributeRange (null: none).
    Atom ranges = tq::kNullObjectAtom;
    // The clauses get a frame of their own, so an error while they are built does not cost the
    // client its update. `ranges` is set before the loop, so such an error leaves a shorter
    // vector, not null.
    guarded(o, [&] {
      const std::vector<tq::CompositionClause>& clauses = host->compositionClauses();
      if (clauses.empty()) return;
      tq::ClassClosure* cls = coreOf(o)->apiClass(top, kCompositionRangeClass);
      tq::VectorInstanceBase* v = tq::newVectorOf(top, cls, 0);
      ranges = v->toAtom();
      for (const tq::CompositionClause& c : clauses) {
        Atom argv[5] = {tq::kNullObjectAtom, tq::atomFromInt32(c.relativeStart), tq::atomFromInt32(c.relativeEnd),
                        tq::atomFromBool(c.selected), tq::atomFromBool(c.converted)};
        v->appendValue(cls->construct(4, argv));
      }
    });
    {
      // The flag is dropped by a destructor so that it is also cleared when guarded throws an
      // error on; otherwise the host would stay marked as inside a client call.
      struct InClientCall {
        tq::PlayerWindowHost* host;
        explicit InClientCall(tq::PlayerWindowHost* h) : host(h) { host->setInClientCall(true); }
        ~InClientCall() { host->setInClientCall(false); }
      } inCall(host);
      guarded(o, [&] {
        Atom argv[5] = {tq::kNullObjectAtom, str(o, text), ranges, tq::atomFromInt32(selectionBegin),
                        tq::atomFromInt32(selectionEnd)};
        callClient(o, client->toAtom(), "updateComposition", 4, argv);
      });
    }
    // An empty composition is the input method's cancel.
    if (text.empty()) host->compositionEnded();
    // Asked again here because the composition may have ended, by the cancel above or during the
    // client's call.
    return host->imeClient() != nullptr;
  }

  void confirmComposition(tq::CoreDisplayObject* node, const std::u16string& text, bool preserveSelection) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) return field->inputConfirmComposition(text);
    // A listener of "textInput" that makes the input method confirm again stops here, before the
    // client is told twice or the composition is ended under the outer call.
    if (tDispatchingTextInput) return;
    tq::PlayerWindowHost* host = hostOf(o);
    if (auto* client = host ? static_cast<tq::ScriptObject*>(host->imeClient()) : nullptr)
      guarded(o, [&] {
        Atom argv[3] = {tq::kNullObjectAtom, str(o, text), tq::atomFromBool(preserveSelection)};
        callClient(o, client->toAtom(), "confirmComposition", 2, argv);
      });
    // The order matters: the client hears of the confirmation first, the event follows even if the
    // client threw or there is none, and the composition ends last, so the host is not told of the
    // end until the listeners have run.
    dispatchTextInput(o, text);
    if (host) host->compositionEnded();
  }

  bool textBounds(tq::CoreDisplayObject* node, int32_t start, int32_t end, tq::SRECT* pixels) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return false;
    // A field looks only at `start`; a client is given both ends.
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) return field->inputCharBounds(start, pixels);
    tq::ScriptObject* client = currentClient(o);
    if (!client) return false;
    Atom rect = tq::kNullObjectAtom;
    guarded(o, [&] {
      Atom argv[3] = {tq::kNullObjectAtom, tq::atomFromInt32(start), tq::atomFromInt32(end)};
      rect = callClient(o, client->toAtom(), "getTextBounds", 2, argv);
    });
    return rectangleEdges(o, rect, pixels);
  }

  bool compositionRange(tq::CoreDisplayObject* node, int32_t* begin, int32_t* end) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return false;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) {
      const tq::text::RichEdit& e = field->edit();
      *begin = int32_t(e.compositionStart);
      *end = int32_t(e.compositionEnd);
      // An empty range, such as 3 to 3, counts as no composition.
      return *begin < *end;
    }
    tq::ScriptObject* client = currentClient(o);
    if (!client) return false;
    bool ok = true;
    *begin = intOf(o, client->toAtom(), "compositionStartIndex", &ok);
    *end = intOf(o, client->toAtom(), "compositionEndIndex", &ok);
    // If either index could not be read both are reset, so no half-read pair gets out.
    if (!ok) *begin = *end = -1;
    return ok && *begin >= 0 && *begin < *end;
  }

  bool isVerticalLayout(tq::CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOfNode(node);
    // Text fields are reported as not vertical without being asked.
    if (!o || dynamic_cast<TextFieldObject*>(o)) return false;
    tq::ScriptObject* client = currentClient(o);
    if (!client) return false;
    Atom v = tq::kFalseAtom;
    guarded(o, [&] { v = o->toplevel()->getPublicProperty(client->toAtom(), "verticalTextLayout"); });
    // The atom is compared as it is, without conversion to Boolean: anything other than the false
    // atom counts as vertical. A getter that throws leaves the initial false.
    return v != tq::kFalseAtom;
  }

  bool selectionRange(tq::CoreDisplayObject* node, int32_t* begin, int32_t* end, bool* editable) override {
    DisplayObjectObject* o = objectOfNode(node);
    // The bare field is looked up only when no object wraps the node. Its ends may be stored in
    // either order, so they are sorted: 7 and 3 come out as 3 to 7.
    if (tq::text::FieldCore* f = o ? nullptr : unwrappedField(node)) {
      // A script-2 movie's field: no script object wraps it.
      const tq::text::RichEdit& e = f->edit();
      *begin = int32_t(std::min(e.selectionStart, e.selectionEnd));
      *end = int32_t(std::max(e.selectionStart, e.selectionEnd));
      *editable = !e.isReadOnly();
      return true;
    }
    if (!o) return false;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) {
      // A field with a style sheet is reported as not editable even when it is not read-only.
      const tq::text::RichEdit& e = field->edit();
      *begin = int32_t(std::min(e.selectionStart, e.selectionEnd));
      *end = int32_t(std::max(e.selectionStart, e.selectionEnd));
      *editable = !e.isReadOnly() && !field->styleSheet();
      return *end >= *begin;
    }
    // A selection query can therefore start a composition and run listeners, or end the
    // composition when no client turns up.
    tq::ScriptObject* client = clientFor(o, hostOf(o));
    if (!client) return false;
    bool ok = true;
    const int32_t anchor = intOf(o, client->toAtom(), "selectionAnchorIndex", &ok);
    const int32_t active = intOf(o, client->toAtom(), "selectionActiveIndex", &ok);
    *begin = ok ? std::min(anchor, active) : -1;
    *end = ok ? std::max(anchor, active) : -1;
    *editable = true;
    // A caret, such as 4 to 4, is a valid answer here, while compositionRange refuses an empty
    // range. A negative index from the client means no selection.
    return ok && *begin >= 0 && *end >= *begin;
  }

  void selectRange(tq::CoreDisplayObject* node, int32_t begin, int32_t end) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (tq::text::FieldCore* f = o ? nullptr : unwrappedField(node)) {
      // Clamped to the text; the field shows its new highlight.
      tq::text::setSelection(f->edit(), begin, end, false, true);
      node->ownPictureChanged();
      return;
    }
    if (!o) return;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) return field->setSelection(begin, end);
    // With no client the request is dropped; selecting does not start a composition.
    if (tq::ScriptObject* client = currentClient(o))
      guarded(o, [&] {
        Atom argv[3] = {tq::kNullObjectAtom, tq::atomFromInt32(begin), tq::atomFromInt32(end)};
        callClient(o, client->toAtom(), "selectRange", 2, argv);
      });
  }

  // Gives the two ends in their stored order, unsorted, so a caller can tell which end is which;
  // selectionRange gives them sorted.
  bool fieldSelection(tq::CoreDisplayObject* node, int32_t* first, int32_t* second) override {
    const tq::text::RichEdit* e = nullptr;
    // The cast of a null object gives null, so an unwrapped node falls through to the second test.
    // Objects that are not fields fail both and give false.
    if (auto* field = dynamic_cast<TextFieldObject*>(objectOfNode(node))) e = &field->edit();
    else if (tq::text::FieldCore* f = unwrappedField(node)) e = &f->edit();
    if (!e) return false;
    *first = int32_t(e->selectionStart);
    *second = int32_t(e->selectionEnd);
    return true;
  }

  bool textInRange(tq::CoreDisplayObject* node, int32_t begin, int32_t end, std::u16string* text) override {
    DisplayObjectObject* o = objectOfNode(node);
    if (!o) return false;
    if (auto* field = dynamic_cast<TextFieldObject*>(o)) {
      if (end < begin) return false;
      tq::text::RichEdit& e = field->edit();
      // `end` is clamped from `b` upwards, which keeps the bounds of the clamp in order. In a text
      // of 10, a request for 8 to 50 gives 8 to 10, and 20 to 30 gives an empty text and still
      // true.
      const int64_t b = std::clamp<int64_t>(begin, 0, e.length());
      *text = tq::text::utf16Text(e, b, std::clamp<int64_t>(end, b, e.length()), u'\r');
      return true;
    }
    tq::ScriptObject* client = currentClient(o);
    if (!client) return false;
    Atom s = tq::kNullObjectAtom;
    guarded(o, [&] {
      Atom argv[3] = {tq::kNullObjectAtom, tq::atomFromInt32(begin), tq::atomFromInt32(end)};
      s = callClient(o, client->toAtom(), "getTextInRange", 2, argv);
    });
    // Cleared first, so a client that throws or returns something other than a string leaves an
    // empty text, not the caller's old one.
    text->clear();
    if (tq::atomIsString(s)) {
      const auto* t = static_cast<const tq::String*>(tq::atomPointer(s));
      for (int32_t i = 0; i < t->length(); ++i) *text += char16_t(t->charCodeAt(i));
    }
    if (!text->empty()) return true;
    // From a client, unlike from a field, an empty text is a failure and ends the composition.
    if (tq::PlayerWindowHost* host = hostOf(o)) host->compositionEnded();
    return false;
  }

  bool hasCompositionListener(tq::CoreDisplayObject* node) override {
    DisplayObjectObject* o = objectOfNode(node);
    // willTrigger also counts listeners on the object's ancestors, which the bubbling event would
    // reach.
    return o && hostOf(o) && o->willTrigger(o->core()->internStringUTF8("imeStartComposition"));
  }
};

TextInputBridge gTextInputBridge;

}  // namespace

// The target is handed over by address; the bridge has static storage, so the pointer stays valid
// while the program runs.
void installTextInputBridge() { tq::setTextInputTarget(&gTextInputBridge); }

}  // namespace api::natives
