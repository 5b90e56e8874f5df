// StageWebView's and StageWebViewImpl's precompiled bodies: the view
// follows the native window of its stage (a closed window takes the view
// off the stage) and the impl sprite keeps focus and keys as a native
// control's stand-in on the stage.
#include "bodies/WebView.bodies.h"
#include "player/script/native_checks.h"
#include "api/glint/display/NativeWindow.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/FocusEvent.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/media/StageWebView.h"
#include "api/glint/media/StageWebViewImpl.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_display::NativeWindow;
using api::glint_display::Stage;
using api::glint_events::Event;
using api::glint_events::FocusEvent;
using api::glint_events::KeyboardEvent;
using api::glint_media::StageWebView;
using api::glint_media::StageWebViewImpl;

namespace {

pc::ObjectHandle webViewMethod(pc::Frame& f, pc::Value object, pc::NameLit name) {
  return {f.get(object, name).object()};
}

// Stops watching the native window the view's stage was on.
void unwatchWindow(pc::Frame& f, NN<StageWebView> self) {
  NativeWindow window = _currentNativeWindow(self);
  if (!window.p) return;
  f.deref(window).removeEventListener(f.str("close"_s),
                                      webViewMethod(f, pc::Value::ofObject(self.p), "onWindowClosed"_n), false);
  set__currentNativeWindow(self, NativeWindow{});
}

// The back, menu and search keys (Keyboard's codes) are the stage's.
bool isStageKey(uint32_t code) { return code == 0x01000016u || code == 0x01000012u || code == 0x0100001Fu; }

void keyToStage(pc::Frame& f, NN<StageWebViewImpl> self, KeyboardEvent event) {
  if (!event.p) return;
  NN<KeyboardEvent> e = f.deref(event);
  Stage stage = self.stage();
  if (!stage.p || !isStageKey(e.keyCode())) return;
  f.deref(stage).dispatchEvent(e.clone());
}

}  // namespace

// --- StageWebView ------------------------------------------------------------------------

void StageWebView_ctor(pc::FrameOf<StageWebView>& f, NN<StageWebView> self, NN<builtin::Array> args) {
  // Web views live on the main player only.
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  if (core && !core->isPrimordial()) tq::throwIllegalOperationOnPlayer(f.toplevel());
  set__drawTarget(self, pc::ObjectHandle{});
  f.superConstruct<StageWebView::Base>(self, pc::Value::null());
  self.init(args);
}

void StageWebView_set_stage(pc::FrameOf<StageWebView>& f, NN<StageWebView> self, Stage value) {
  unwatchWindow(f, self);
  if (value.p) {
    pc::Value shownOn = f.deref(value).nativeWindow();
    if (f.is<NativeWindow>(shownOn)) {
      NN<NativeWindow> window = f.deref<NativeWindow>(shownOn);
      window.addEventListener(f.str("close"_s), webViewMethod(f, pc::Value::ofObject(self.p), "onWindowClosed"_n),
                              false, int32_t(0), true);
      set__currentNativeWindow(self, window);
    }
  }
  self.set__stage(value);
  // The impl names its view while it is on a stage.
  if (StageWebViewImpl impl = self._impl(); impl.p) {
    NN<StageWebViewImpl> i = f.deref(impl);
    i.set__owner(value.p ? StageWebView{self.p} : StageWebView{});
  }
}

void StageWebView_dispose(pc::FrameOf<StageWebView>& f, NN<StageWebView> self) {
  unwatchWindow(f, self);
  self._dispose();
}

void StageWebView_onWindowClosed(pc::FrameOf<StageWebView>& f, NN<StageWebView> self, Event event) {
  // A window whose stage cannot be read: the watch is still dropped.
  f.tryCatch(
      [&] {
        pc::Value target = event.p ? f.deref(event).target() : pc::Value::null();
        if (f.is<NativeWindow>(target)) {
          NN<NativeWindow> window = f.deref<NativeWindow>(target);
          Stage shown = self.stage();
          if (shown.p && window.stage().object() == static_cast<tq::ScriptObject*>(shown.p)) StageWebView_set_stage(f, self, Stage{});
        }
      },
      pc::on<builtin::Error>([&](NN<builtin::Error>) {}));
  unwatchWindow(f, self);
}

// --- StageWebViewImpl --------------------------------------------------------------------

void StageWebViewImpl_ctor(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self) {
  f.superConstruct<StageWebViewImpl::Base>(self);
  self.set_focusRect(pc::Value::of(false));
  self.set_tabIndex(-1);
  self.set_tabEnabled(true);
  pc::Value me = pc::Value::ofObject(self.p);
  self.addEventListener(f.str("keyFocusChange"_s), webViewMethod(f, me, "onKeyFocusChange"_n), false, int32_t(0),
                        false);
  self.addEventListener(f.str("focusOut"_s), webViewMethod(f, me, "onFocusOut"_n), false, int32_t(0), false);
  self.addEventListener(f.str("keyDown"_s), webViewMethod(f, me, "onKeyDown"_n), false, INT32_MAX, false);
  self.addEventListener(f.str("keyUp"_s), webViewMethod(f, me, "onKeyUp"_n), false, INT32_MAX, false);
}

void StageWebViewImpl_onKeyDown(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self, KeyboardEvent event) {
  keyToStage(f, self, event);
}

void StageWebViewImpl_onKeyUp(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self, KeyboardEvent event) {
  keyToStage(f, self, event);
}

// Tab and the other key focus moves stay with the web view.
void StageWebViewImpl_onKeyFocusChange(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self,
                                       FocusEvent event) {
  if (event.p) f.deref(event).preventDefault();
}

void StageWebViewImpl_onFocusOut(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self, FocusEvent event) {
  if (event.p) {
    NN<FocusEvent> e = f.deref(event);
    if (e.relatedObject().p && self.contains(e.relatedObject())) {
      if (Stage stage = self.stage(); stage.p) f.deref(stage).set_focus(self);
      return;
    }
  }
  self.onNativeFocusOut();
}

void StageWebViewImpl_onNativeFocusOut(pc::FrameOf<StageWebViewImpl>& f, NN<StageWebViewImpl> self) {
  if (StageWebView owner = self._owner(); owner.p) f.deref(owner)._nativeFocusOut();
}

}  // namespace api::impl
