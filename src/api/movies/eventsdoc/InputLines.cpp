// InputLines: the input and UI classes as the events movie traces them.
#include "eventsdoc/tq/eventsdoc/InputLines.h"
#include "api/glint/display/NativeMenuItem.h"
#include "api/glint/display/SimpleButton.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/display3D/textures/VideoTexture.h"
#include "api/glint/events/AccelerometerEvent.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/events/GestureEvent.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/events/MouseEvent.h"
#include "api/glint/events/SoftKeyboardEvent.h"
#include "api/glint/events/TouchEvent.h"
#include "api/glint/ui/ContextMenu.h"
#include "api/glint/ui/Keyboard.h"
#include "bodies/InputLines.bodies.h"

namespace eventsdoc::impl {

using tq_eventsdoc::InputLines;
using namespace api::glint_events;

namespace {

template <class F>
void tracedInput(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

}  // namespace

void InputLines_static_traceAll(pc::Frame& f, NN<InputLines::Class> self) {
  // A mouse event printed, and re-dispatched: the listener gets a copy that
  // keeps keys, click count and local point but not the movement.
  NN<MouseEvent> mouse = f.construct<MouseEvent>(
      f.str("mouseDown"_s), true, false, 10.5, 4.0, api::glint_display::InteractiveObject{}, true,
      false, true, true, int32_t(1), false, false, int32_t(2));
  mouse.set_movementX(3.0);
  imports::trace(f, "mouse"_s, mouse.toString());
  NN<InputLines> probe = f.construct<InputLines>();
  NN<EventDispatcher> d = f.construct<EventDispatcher>();
  d.addEventListener(f.str("mouseDown"_s), pc::ObjectHandle{f.get(probe, "onMouse"_n).object()});
  d.dispatchEvent(mouse);
  d.dispatchEvent(mouse);
  // No local point: no stage point; a gesture's point defaults to 0.
  NN<MouseEvent> bare = f.construct<MouseEvent>(f.str("click"_s));
  imports::trace(f, "stage point"_s, bare.stageX(),
                 f.construct<GestureEvent>(f.str("gesturePan"_s)).stageX());
  // Touch samples copied by value into a clone.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  for (int i = 0; i < 6; ++i) f.call(bytes, "writeFloat"_n, f.number(i * 1.5));
  NN<TouchEvent> touch = f.construct<TouchEvent>(
      f.str("touchMove"_s), true, false, int32_t(1), true, 1.0, 2.0, 3.0, 4.0, 5.0,
      api::glint_display::InteractiveObject{}, false, false, false, false, false, 6.0,
      f.str("pen"_s), pc::ObjectHandle{f.derefObject(bytes)}, false);
  NN<TouchEvent> copy = f.deref<TouchEvent>(touch.clone());
  pc::Value out = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  uint32_t samples = copy.getSamples(pc::ObjectHandle{f.derefObject(out)});
  imports::trace(f, "touch clone"_s, samples, f.get(out, "length"_n), copy.touchIntent());
  tracedInput(f, "touch null samples"_s, [&] { touch.getSamples(pc::ObjectHandle{}); });
  // Keys.
  NN<KeyboardEvent> key =
      f.construct<KeyboardEvent>(f.str("keyDown"_s), true, false, uint32_t(97), uint32_t(65));
  imports::trace(f, "key"_s, f.deref(key.clone()).toString());
  NN<api::glint_ui::Keyboard::Class> keyboard = f.classOf<api::glint_ui::Keyboard>();
  imports::trace(f, "keyboard"_s, f.getIndex(keyboard.CharCodeStrings(), 0x46),
                 f.getIndex(keyboard.CharCodeStrings(), 72), keyboard.F24(), keyboard.PLAY_PAUSE(),
                 keyboard.KEYNAME_PAGEUP());
  tracedInput(f, "soft keyboard"_s,
              [&] { f.construct(pc::Value::ofObject(f.classOf<SoftKeyboardEvent>().p), "a"_s); });
  imports::trace(
      f, "accelerometer"_s,
      f.construct<AccelerometerEvent>(f.str("update"_s), false, false, 1000.0, 0.5).toString());
  // Menus: inert; a button listens for the menu event, a sprite does not.
  NN<api::glint_ui::ContextMenu> menu = f.construct<api::glint_ui::ContextMenu>();
  imports::trace(f, "menu"_s, f.classOf<api::glint_ui::ContextMenu>().isSupported(),
                 menu.numItems(),
                 f.construct<api::glint_display::NativeMenuItem>(f.str("Cut"_s)).toString());
  imports::trace(
      f, "menu listener"_s,
      f.construct<api::glint_display::SimpleButton>().hasEventListener(f.str("contextMenu"_s)),
      f.construct<api::glint_display::Sprite>().hasEventListener(f.str("contextMenu"_s)));
  // The stage refuses what it has no use for and checks names.
  NN<api::glint_display::Stage> stage = f.construct<api::glint_display::Stage>();
  tracedInput(f, "stage x"_s, [&] { stage.set_x(0.0); });
  tracedInput(f, "stage orientation"_s, [&] { stage.setOrientation(f.str("unknown"_s)); });
  imports::trace(f, "stage constructor"_s, stage.constructor());
  // A texture of a class the render target cannot take.
  NN<api::glint_display3D::Context3D> context = f.construct<api::glint_display3D::Context3D>();
  tracedInput(f, "render to texture"_s, [&] {
    context.setRenderToTexture(f.construct<api::glint_display3D_textures::VideoTexture>());
  });
}

void InputLines_onMouse(pc::FrameOf<InputLines>& f, NN<InputLines> self, MouseEvent event) {
  NN<MouseEvent> e = f.deref(event);
  // Its target is no display object: no stage point (0, whatever the
  // local point says).
  imports::trace(f, "mouse heard"_s, f.is<MouseEvent>(event), e.clickCount(), e.ctrlKey(),
                 e.localX(), e.movementX(), e.stageX(), e.stageY());
}

}  // namespace eventsdoc::impl
