// StageText classes' precompiled bodies: the constructors (the options
// record made when none is given, the hidden sprite's focus settings) and
// the hidden sprite's listener methods (full screen, the device keys, the
// relay of another dispatcher's events).
#include "bodies/StageText.bodies.h"
#include "StageText.native.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/FocusEvent.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/SoftKeyboardEvent.h"
#include "api/glint/text/StageText.h"
#include "api/glint/text/StageTextImpl.h"
#include "api/glint/text/StageTextInitOptions.h"
#include "vm/core/names/string_text.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_events::Event;
using api::glint_events::EventDispatcher;
using api::glint_events::FocusEvent;
using api::glint_events::KeyboardEvent;
using api::glint_events::SoftKeyboardEvent;
using api::glint_text::StageText;
using api::glint_text::StageTextImpl;
using api::glint_text::StageTextInitOptions;

void StageTextInitOptions_ctor(pc::FrameOf<StageTextInitOptions>& f, NN<StageTextInitOptions> self, bool multiline) {
  static_cast<api::natives::StageTextInitOptionsObject*>(self.p)->set_multiline(multiline);
}

void StageTextImpl_ctor(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  f.superConstruct<StageTextImpl::Base>(self);
  auto* impl = static_cast<api::natives::StageTextImplObject*>(self.p);
  impl->set_focusRect(pc::Value::of(false));
  impl->set_tabIndex(-1);
  impl->set_tabEnabled(true);
  self.addEventListener(f.str("keyFocusChange"_s), pc::ObjectHandle{f.get(self, "onKeyFocusChange"_n).object()});
  // First of all the impl's key listeners: the device keys leave from here.
  self.addEventListener(f.str("keyDown"_s), pc::ObjectHandle{f.get(self, "onKeyDown"_n).object()}, false, INT32_MAX,
                        false);
  self.addEventListener(f.str("keyUp"_s), pc::ObjectHandle{f.get(self, "onKeyUp"_n).object()}, false, INT32_MAX,
                        false);
  self.addMyListeners();
}

namespace {

// Keyboard.BACK, MENU and SEARCH: the device's own keys, the stage's to handle.
bool isDeviceKey(uint32_t code) { return code == 16777238u || code == 16777234u || code == 16777247u; }

}  // namespace

void StageTextImpl_onKeyDown(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self, KeyboardEvent event) {
  NN<KeyboardEvent> e = f.deref(event);
  if (!isDeviceKey(e.keyCode())) return;
  if (api::glint_display::Stage stage = self.stage(); stage.p) {
    const bool notPrevented = f.deref(stage).dispatchEvent(e);
    e.stopImmediatePropagation();
    if (notPrevented) return;
  } else {
    e.stopImmediatePropagation();
  }
  e.preventDefault();
}

void StageTextImpl_addListenersForASImpl(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self, StageText text,
                                         EventDispatcher source) {
  self.removeEventListener(f.str("focusOut"_s), pc::ObjectHandle{f.get(self, "focusOutHandler"_n).object()});
  NN<EventDispatcher> from = f.deref(source);
  auto act = f.newActivation<StageTextImpl_addListenersForASImpl_Act>();
  act.set_relayTo(text);
  auto listen = [&](pc::StrLit type, uint32_t method) {
    from.addEventListener(f.str(type), pc::ObjectHandle{f.newClosure(method, act).object()}, false, int32_t(0), false);
  };
  listen("focusOut"_s, kFn_StageTextImpl_addListenersForASImpl_relayFocus);
  listen("focusIn"_s, kFn_StageTextImpl_addListenersForASImpl_relayFocus);
  listen("keyFocusChange"_s, kFn_StageTextImpl_addListenersForASImpl_relayFocus);
  listen("mouseFocusChange"_s, kFn_StageTextImpl_addListenersForASImpl_relayFocus);
  listen("change"_s, kFn_StageTextImpl_addListenersForASImpl_relayChange);
  listen("keyDown"_s, kFn_StageTextImpl_addListenersForASImpl_relayKey);
  listen("keyUp"_s, kFn_StageTextImpl_addListenersForASImpl_relayKey);
  listen("softKeyboardActivate"_s, kFn_StageTextImpl_addListenersForASImpl_relaySoftKeyboard);
  listen("softKeyboardDeactivate"_s, kFn_StageTextImpl_addListenersForASImpl_relaySoftKeyboard);
  listen("softKeyboardActivating"_s, kFn_StageTextImpl_addListenersForASImpl_relaySoftKeyboard);
}

namespace {

// Dispatches the relayed copy on the stage text and stops the source's
// event; a refused copy refuses the source's event where `refusable`.
template <class E>
void relay(pc::Frame& f, NN<E> from, Event copy, bool refusable) {
  auto scope = f.closureScope<StageTextImpl_addListenersForASImpl_Act>();
  const bool passed = f.deref(scope.relayTo()).dispatchEvent(copy);
  from.stopImmediatePropagation();
  if (refusable && !passed) from.preventDefault();
}

Event focusCopy(pc::Frame& f, NN<FocusEvent> e) {
  return f.construct<FocusEvent>(e.type(), false, e.cancelable(), e.relatedObject(), e.shiftKey(), e.keyCode(),
                                 f.str("none"_s));
}

Event keyCopy(pc::Frame& f, NN<KeyboardEvent> e) {
  return f.construct<KeyboardEvent>(e.type(), false, e.cancelable(), e.charCode(), e.keyCode(), e.keyLocation(),
                                    e.ctrlKey(), e.altKey(), e.shiftKey(), false, false, false);
}

Event softKeyboardCopy(pc::Frame& f, NN<SoftKeyboardEvent> e) {
  return f.construct<SoftKeyboardEvent>(e.type(), false, e.cancelable(), e.relatedObject(), e.triggerType());
}

// Each relay closure: its event's copy, refused with it when the event is
// of the refusable `type`.
template <class E, class Copy>
void relayCopy(pc::Frame& f, E event, Copy copy, pc::StrLit refusable) {
  NN<E> e = f.deref(event);
  relay(f, e, copy(f, e), tq::utf8Text(e.type()) == tq::utf8Text(f.str(refusable)));
}

Event plainCopy(pc::Frame& f, NN<Event> e) { return f.construct<Event>(e.type(), false, e.cancelable()); }

}  // namespace

void StageTextImpl_addListenersForASImpl_relayFocus(pc::Frame& f, pc::Value, FocusEvent event) {
  relayCopy(f, event, focusCopy, "mouseFocusChange"_s);
}

void StageTextImpl_addListenersForASImpl_relayChange(pc::Frame& f, pc::Value, Event event) {
  relayCopy(f, event, plainCopy, ""_s);
}

void StageTextImpl_addListenersForASImpl_relayKey(pc::Frame& f, pc::Value, KeyboardEvent event) {
  NN<KeyboardEvent> e = f.deref(event);
  // The edit shortcuts stay with the source: select all, paste, copy, cut.
  const uint32_t code = e.keyCode();
  if (tq::utf8Text(e.type()) == "keyDown" && e.ctrlKey() && (code == 65 || code == 86 || code == 67 || code == 88))
    return;
  relayCopy(f, event, keyCopy, "keyDown"_s);
}

void StageTextImpl_addListenersForASImpl_relaySoftKeyboard(pc::Frame& f, pc::Value, SoftKeyboardEvent event) {
  relayCopy(f, event, softKeyboardCopy, "softKeyboardActivating"_s);
}

void StageTextImpl_onKeyUp(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self, KeyboardEvent event) {
  NN<KeyboardEvent> e = f.deref(event);
  if (!isDeviceKey(e.keyCode())) return;
  if (api::glint_display::Stage stage = self.stage(); stage.p) f.deref(stage).dispatchEvent(e);
  e.stopImmediatePropagation();
}

void StageTextImpl_onKeyFocusChange(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self, FocusEvent event) {
  f.deref(event).preventDefault();
}

void StageTextImpl_focusOutHandler(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self, Event event) {
  f.deref(event).stopImmediatePropagation();
  static_cast<api::natives::StageTextImplObject*>(self.p)->onNativeFocusOut();
}

void StageTextImpl_addMyListeners(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  self.addEventListener(f.str("focusOut"_s), pc::ObjectHandle{f.get(self, "focusOutHandler"_n).object()});
  self.addEventListener(f.str("softKeyboardActivate"_s),
                        pc::ObjectHandle{f.get(self, "onSoftKeyboardActivate"_n).object()});
  self.addEventListener(f.str("softKeyboardActivating"_s),
                        pc::ObjectHandle{f.get(self, "onSoftKeyboardActivating"_n).object()});
  self.addEventListener(f.str("softKeyboardDeactivate"_s),
                        pc::ObjectHandle{f.get(self, "onSoftKeyboardDeactivate"_n).object()});
}

void StageTextImpl_onSoftKeyboardActivate(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self,
                                          SoftKeyboardEvent event) {
  f.deref(event).stopImmediatePropagation();
  static_cast<api::natives::StageTextImplObject*>(self.p)->onNativeSoftKeyboardActivate();
}

void StageTextImpl_onSoftKeyboardActivating(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self,
                                            SoftKeyboardEvent event) {
  NN<SoftKeyboardEvent> e = f.deref(event);
  e.stopImmediatePropagation();
  if (static_cast<api::natives::StageTextImplObject*>(self.p)->onNativeSoftKeyboardActivating()) e.preventDefault();
}

void StageTextImpl_onSoftKeyboardDeactivate(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self,
                                            SoftKeyboardEvent event) {
  NN<SoftKeyboardEvent> e = f.deref(event);
  e.stopImmediatePropagation();
  static_cast<api::natives::StageTextImplObject*>(self.p)->onNativeSoftKeyboardDeactivate(e.triggerType());
}

// Full screen on this platform never takes typing away from the control,
// so there is no display-state change to listen for; a missing stage is
// still the null reference it is elsewhere.
void StageTextImpl_addFullScreenListeners(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  if (!static_cast<api::natives::StageTextImplObject*>(self.p)->get_stage().p) f.toplevel()->throwTypeError(1009);
}

void StageTextImpl_removeFullScreenListeners(pc::FrameOf<StageTextImpl>& f, NN<StageTextImpl> self) {
  if (!static_cast<api::natives::StageTextImplObject*>(self.p)->get_stage().p) f.toplevel()->throwTypeError(1009);
}

void StageText_ctor(pc::FrameOf<StageText>& f, NN<StageText> self, StageTextInitOptions initOptions) {
  if (initOptions.isNull()) initOptions = f.construct<StageTextInitOptions>(false);
  f.superConstruct<StageText::Base>(self, pc::Value::null());
  static_cast<api::natives::StageTextObject*>(self.p)->init(initOptions);
}

}  // namespace api::impl
