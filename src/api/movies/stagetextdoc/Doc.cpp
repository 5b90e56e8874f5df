// The stage text document: a digits-only StageText of three characters at
// most, the values it reads back, the errors of bad values, each "change"
// traced, and the view port drawn into a Bitmap once the typing is over.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Graphics.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/text/StageText.h"
#include "api/glint/text/StageTextInitOptions.h"
#include "stagetextdoc/tq/stagetextdoc/Doc.h"
#include "vm/core/objects/script_core.h"

#include <cmath>

namespace stagetextdoc::impl {

using tq_stagetextdoc::Doc;
using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_display::Graphics;
using api::glint_display::Sprite;
using api::glint_events::Event;
using api::glint_events::KeyboardEvent;
using api::glint_geom::Rectangle;
using api::glint_text::StageText;
using api::glint_text::StageTextInitOptions;

namespace {

// The constructor sets up one stage text, traces its defaults and the errors it raises, puts it on
// the stage and gives it focus, and from then on the listeners report what happens. The stage
// text, the marker and the frame count live in fields of self, so each handler finds them there;
// tracedError turns an expected throw into a trace line and lets the run go on. Order matters:
// listeners are added before the stage and focus are given, and the device keys are sent once
// something holds focus. The enter-frame handler counts frames and on the twelfth draws the view
// port, checks the focus and runs the relay checks.
template <class F>
void tracedError(pc::Frame& f, pc::StrLit what, F body) {
  // Only builtin::Error is handled here, and a body that does not throw traces nothing, so a
  // missing "caught" line means the call was accepted.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// The field holds an untyped value, hence the coercion before the dereference. The constructor
// fills it before it adds any listener, so handlers can rely on it.
NN<StageText> inputOf(pc::Frame& f, NN<Doc> self) { return f.deref(f.coerce<StageText>(_input(self))); }

// The device's keys leave the focused stage text for the stage: heard
// there once and no further (the stage's refusal is the event's); a
// letter goes on as any key does.
void deviceKeys(pc::Frame& f, NN<Doc> self) {
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  // Read by name as a plain value, because the focused object is the stage text's hidden sprite.
  // This needs assignFocus to have run first.
  pc::Value focus = f.get(pc::Value::ofObject(stage.p), "focus"_n);
  // Both handles are kept in locals so that the removals at the end pass the same function objects
  // that were added.
  pc::ObjectHandle onStage{f.get(self, "onStageKey"_n).object()};
  pc::ObjectHandle onFocus{f.get(self, "onFocusKey"_n).object()};
  stage.addEventListener(f.str("keyDown"_s), onStage);
  f.call(focus, "addEventListener"_n, pc::Value::of(f.str("keyDown"_s)), pc::Value::ofObject(onFocus.p));
  const struct {
    pc::StrLit name;
    uint32_t code;
  } keys[] = {{"back"_s, 16777238u}, {"menu"_s, 16777234u}, {"search"_s, 16777247u}, {"letter"_s, 65u}};
  for (const auto& k : keys) {
    // The two true arguments make the event bubble and cancelable: the first lets it travel from
    // the focused object up to the stage, the second lets Doc_onStageKey refuse it. That handler
    // refuses 16777238, the "back" entry, and lets the other three through.
    pc::Value event = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), pc::Value::of(f.str("keyDown"_s)),
                                  pc::Value::of(true), pc::Value::of(true), pc::Value::of(uint32_t(0)), pc::Value::of(k.code));
    imports::trace(f, "device key"_s, k.name, f.call(focus, "dispatchEvent"_n, event));
  }
  // Left in place, these two would also trace the keys pressed later during typing.
  stage.removeEventListener(f.str("keyDown"_s), onStage);
  f.call(focus, "removeEventListener"_n, pc::Value::of(f.str("keyDown"_s)), pc::Value::ofObject(onFocus.p));
}

// A second, multi-line stage text: values read back, the stage moved and
// cleared, then every checked member after dispose (Error 3694) while the
// view port, stage and multiline still read.
void checkSpare(pc::Frame& f, NN<Doc> self) {
  NN<StageText> spare = f.construct<StageText>(f.construct<StageTextInitOptions>(true));
  // The value has bits above the 24 of an RGB colour; the trace below shows what the getter gives
  // back for it.
  spare.set_color(0xAB123456u);
  spare.set_fontWeight(f.str("bold"_s));
  spare.set_fontWeight(f.str("normal"_s));
  spare.set_softKeyboardType(f.str("decimalpad"_s));
  spare.set_textAlign(f.str("end"_s));
  spare.set_text(f.str("a\tb"_s));
  imports::trace(f, "spare"_s, spare.multiline(), spare.color(), spare.fontWeight(), spare.softKeyboardType(),
                 spare.textAlign(), spare.text()->length(), spare.selectionActiveIndex());
  // NaN goes in as x while the other three values are ordinary, so x alone can be the cause of an
  // error.
  tracedError(f, "viewPort NaN"_s, [&] { spare.set_viewPort(f.construct<Rectangle>(NAN, 0.0, 1.0, 1.0)); });
  tracedError(f, "returnKeyLabel null"_s, [&] { spare.set_returnKeyLabel(nullptr); });
  // A default-made Rectangle is a null handle, not an empty rectangle.
  tracedError(f, "viewPort null"_s, [&] { spare.set_viewPort(Rectangle{}); });
  NN<api::glint_display::Stage> stage = f.deref(self.stage());
  // Child counts are compared as differences, so whatever else is on the stage does not matter. If
  // one child is added and later removed, counts of 1, 2 and 1 trace as 1 and 0; a second child
  // from the repeated set_stage would show as 2.
  const int32_t before = stage.numChildren();
  spare.set_stage(self.stage());
  spare.set_stage(self.stage());  // the same stage again: nothing more
  const int32_t onStage = stage.numChildren();
  spare.set_stage(api::glint_display::Stage{});
  imports::trace(f, "spare stage"_s, onStage - before, before - stage.numChildren(), spare.stage().p == nullptr);
  spare.dispose();
  // The value read is dropped; the call is made for its error alone.
  tracedError(f, "disposed text"_s, [&] { spare.text(); });
  tracedError(f, "disposed restrict"_s, [&] { spare.set_restrict(f.str("a"_s)); });
  tracedError(f, "disposed focus"_s, [&] { spare.assignFocus(); });
  tracedError(f, "disposed dispose"_s, [&] { spare.dispose(); });
  NN<Rectangle> port = f.deref(spare.viewPort());
  imports::trace(f, "disposed reads"_s, spare.multiline(), spare.stage().p == nullptr, port.width());
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<StageText> input = f.construct<StageText>(StageTextInitOptions{});
  // Stored at once, since inputOf and the relay checks read the stage text back from this field.
  set__input(self, pc::Value::ofObject(input.p));
  input.set_restrict(f.str("0-9"_s));
  input.set_maxChars(int32_t(3));
  input.set_fontSize(int32_t(20));
  input.set_color(0x102030u);
  imports::trace(f, "settings"_s, input.restrict(), input.maxChars(), input.multiline(), input.editable(),
                 input.fontWeight(), input.returnKeyLabel(), input.softKeyboardType(), input.textAlign());
  imports::trace(f, "colour"_s, input.color());
  // Differs only in case from the "bold" that checkSpare sets without a guard.
  tracedError(f, "fontWeight BOLD"_s, [&] { input.set_fontWeight(f.str("BOLD"_s)); });
  // The left edge is at 8000 and the right edge at 8000 + 500 = 8500.
  tracedError(f, "viewPort past the edge"_s, [&] { input.set_viewPort(f.construct<Rectangle>(8000.0, 0.0, 500.0, 10.0)); });
  tracedError(f, "viewPort negative width"_s, [&] { input.set_viewPort(f.construct<Rectangle>(0.0, 0.0, -1.0, 10.0)); });
  // No valid view port has been set yet, so this read would also reveal a rejected rectangle that
  // had been kept.
  NN<Rectangle> unset = f.deref(input.viewPort());
  imports::trace(f, "viewPort unset"_s, unset.x(), unset.y(), unset.width(), unset.height());
  checkSpare(f, self);
  // Added before set_stage and assignFocus so that events raised by those calls are heard too.
  input.addEventListener(f.str("change"_s), pc::ObjectHandle{f.get(self, "onChange"_n).object()});
  input.addEventListener(f.str("focusIn"_s), pc::ObjectHandle{f.get(self, "onFocusIn"_n).object()});
  input.addEventListener(f.str("softKeyboardActivate"_s), pc::ObjectHandle{f.get(self, "onKeyboard"_n).object()});
  input.addEventListener(f.str("focusOut"_s), pc::ObjectHandle{f.get(self, "onFocusOut"_n).object()});
  input.addEventListener(f.str("softKeyboardDeactivate"_s), pc::ObjectHandle{f.get(self, "onKeyboardGone"_n).object()});
  input.set_stage(self.stage());
  input.set_viewPort(f.construct<Rectangle>(10.0, 10.0, 100.0, 30.0));
  NN<Rectangle> port = f.deref(input.viewPort());
  // The last value compares object identity: the stage read back must be the very one given.
  imports::trace(f, "viewPort"_s, port.x(), port.y(), port.width(), port.height(),
                 f.strictEquals(pc::Value::ofObject(input.stage().p), pc::Value::ofObject(self.stage().p)));
  // Has to come before deviceKeys, which sends its events to whatever the stage reports as
  // focused.
  input.assignFocus();
  deviceKeys(f, self);
  // A marker moving a pixel a frame keeps frames coming (the scenario
  // counts presented frames).
  NN<Sprite> marker = f.construct<Sprite>();
  NN<Graphics> g = f.deref(marker.graphics());
  g.beginFill(0x808080u, 1.0);
  g.drawRect(0.0, 0.0, 4.0, 4.0);
  g.endFill();
  // Keeps the marker below the view port, which spans y 10 to 40, and below the bitmap later shown
  // at y 50 to 80.
  marker.set_y(90.0);
  set__marker(self, pc::Value::ofObject(marker.p));
  self.addChild(marker);
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{f.get(self, "onEnterFrame"_n).object()});
}

void Doc_onChange(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  imports::trace(f, "change"_s, inputOf(f, self).text());
}

namespace {

// Another dispatcher's events through the stage text, by its hidden
// sprite's relay: copies that do not bubble, the source's event stopped,
// refused where the copy was refused for the refusable kinds; ctrl+C stays
// with the source.
void relays(pc::Frame& f, NN<Doc> self) {
  pc::Value focus = f.get(pc::Value::ofObject(self.stage().p), "focus"_n);
  pc::Value source = f.construct(f.getDefinition("glint.events::EventDispatcher"_n));
  // Called on the focused hidden sprite, with the stage text as the first argument and the foreign
  // dispatcher as the second.
  f.call(focus, "addListenersForASImpl"_n, _input(self), source);
  NN<StageText> input = inputOf(f, self);
  pc::ObjectHandle heard{f.get(self, "onRelayed"_n).object()};
  for (pc::StrLit type : {"keyDown"_s, "keyUp"_s, "focusIn"_s, "mouseFocusChange"_s, "softKeyboardActivating"_s})
    input.addEventListener(f.str(type), heard);
  // Capture is off and the priority is -1, so this listener runs after those of default priority
  // and hears only what the relay has not stopped.
  f.call(source, "addEventListener"_n, pc::Value::of(f.str("keyDown"_s)),
         pc::Value::ofObject(f.get(self, "onSourceKey"_n).object()), pc::Value::of(false), pc::Value::of(int32_t(-1)));
  pc::Value keyboard = f.getDefinition("glint.events::KeyboardEvent"_n);
  pc::Value focusEvent = f.getDefinition("glint.events::FocusEvent"_n);
  pc::Value softKeyboard = f.getDefinition("glint.events::SoftKeyboardEvent"_n);
  auto send = [&](pc::StrLit what, pc::Value event) {
    // The traced result is dispatchEvent's: false once the event has been refused.
    imports::trace(f, "relay"_s, what, f.call(source, "dispatchEvent"_n, event));
  };
  auto key = [&](pc::StrLit type, uint32_t code, bool ctrl) {
    // Sent as bubbling and cancelable, so the bubbles value traced by Doc_onRelayed tells a copy
    // from its source event.
    return f.construct(keyboard, pc::Value::of(f.str(type)), pc::Value::of(true), pc::Value::of(true),
                       pc::Value::of(uint32_t(0)), pc::Value::of(code), pc::Value::of(uint32_t(0)), pc::Value::of(ctrl));
  };
  send("key down"_s, key("keyDown"_s, 66u, false));
  send("ctrl C"_s, key("keyDown"_s, 67u, true));
  send("key up"_s, key("keyUp"_s, 66u, false));
  send("focus in"_s, f.construct(focusEvent, pc::Value::of(f.str("focusIn"_s)), pc::Value::of(true), pc::Value::of(true)));
  send("mouse focus"_s,
       f.construct(focusEvent, pc::Value::of(f.str("mouseFocusChange"_s)), pc::Value::of(true), pc::Value::of(true)));
  send("activating"_s, f.construct(softKeyboard, pc::Value::of(f.str("softKeyboardActivating"_s)), pc::Value::of(true),
                                   pc::Value::of(true), pc::Value::null(), pc::Value::of(f.str("userTriggered"_s))));
  for (pc::StrLit type : {"keyDown"_s, "keyUp"_s, "focusIn"_s, "mouseFocusChange"_s, "softKeyboardActivating"_s})
    input.removeEventListener(f.str(type), heard);
}

}  // namespace

void Doc_onStageKey(pc::FrameOf<Doc>& f, NN<Doc> self, KeyboardEvent e) {
  NN<KeyboardEvent> event = f.deref(e);
  imports::trace(f, "stage heard"_s, event.keyCode());
  // Refusing this one code makes dispatchEvent in deviceKeys return false for it.
  if (event.keyCode() == 16777238u) event.preventDefault();
}

void Doc_onFocusKey(pc::FrameOf<Doc>& f, NN<Doc> self, KeyboardEvent e) {
  imports::trace(f, "focus heard"_s, f.deref(e).keyCode());
}

void Doc_onFocusIn(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) { imports::trace(f, "focusIn"_s); }

void Doc_onKeyboard(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  NN<Rectangle> area = f.deref(f.deref(self.stage()).softKeyboardRect());
  imports::trace(f, "keyboard"_s, f.deref(e).type(), area.x(), area.y(), area.width(), area.height());
}

void Doc_onFocusOut(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) { imports::trace(f, "focusOut"_s); }

void Doc_onKeyboardGone(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  NN<Rectangle> area = f.deref(f.deref(self.stage()).softKeyboardRect());
  imports::trace(f, "keyboard gone"_s, area.width(), area.height());
}

void Doc_onEnterFrame(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  set__frames(self, _frames(self) + 1);
  // One pixel to the right for each frame counted, so the picture changes every time.
  f.deref(f.coerce<Sprite>(_marker(self))).set_x(double(_frames(self)));
  // Tested for equality on a count that only grows, so the part below runs once.
  if (_frames(self) != 12) return;
  NN<StageText> input = inputOf(f, self);
  // Matches the 100 by 30 view port set in the constructor; the 50 by 30 bitmap below is the
  // mismatch that should raise an error. The white fill gives the dark count a clean background.
  NN<BitmapData> port = f.construct<BitmapData>(int32_t(100), int32_t(30), false, 0xFFFFFFFFu);
  tracedError(f, "draw into the wrong size"_s,
              [&] { input.drawViewPortToBitmapData(f.construct<BitmapData>(int32_t(50), int32_t(30), false, 0u)); });
  input.drawViewPortToBitmapData(port);
  int32_t dark = 0;
  // Looks at the lowest colour byte only. The text colour 0x102030 has 0x30 there and counts as
  // dark; white has 0xFF and does not.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 100; ++x)
      if ((port.getPixel(x, y) & 0xFF) < 0x80) ++dark;
  // Traced as a yes or no over 40 pixels, so small differences in how glyphs are drawn leave the
  // output unchanged.
  imports::trace(f, "drawn"_s, input.text(), dark > 40);
  NN<Bitmap> shown = f.construct<Bitmap>(port, f.str("auto"_s), false);
  shown.set_x(10.0);
  shown.set_y(50.0);
  self.addChild(shown);
  // The hidden sprite has held the stage's focus since assignFocus.
  imports::trace(f, "focus held"_s, !f.get(pc::Value::ofObject(self.stage().p), "focus"_n).isNull());
  relays(f, self);
}

void Doc_onRelayed(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  NN<Event> event = f.deref(e);
  // The last value checks that the copy names the stage text itself as its target, not the hidden
  // sprite or the source.
  imports::trace(f, "relayed"_s, event.type(), event.bubbles(), event.cancelable(),
                 f.strictEquals(event.target(), _input(self)));
  // Called for each kind alike; it has an effect only on copies that are cancelable.
  event.preventDefault();
}

void Doc_onSourceKey(pc::FrameOf<Doc>& f, NN<Doc> self, Event e) {
  imports::trace(f, "source heard"_s, f.deref(e).type());
}

}  // namespace stagetextdoc::impl
