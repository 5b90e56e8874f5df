// Doc: a stage web view through its natives, every event and error traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Bitmap.h"
#include "api/glint/display/BitmapData.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/media/StageWebView.h"
#include "webdoc/tq/webdoc/Doc.h"

namespace webdoc::impl {

using api::glint_display::Bitmap;
using api::glint_display::BitmapData;
using api::glint_geom::Rectangle;
using api::glint_media::StageWebView;
using tq_webdoc::Doc;

namespace {

// Runs `body` and turns a builtin Error it raises into one line: `what`, "caught", the error's
// text. The caller then goes on with its next check. A body that raises nothing leaves no line
// from here, so some callers also trace inside the body.
template <class F>
void tracedWeb(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Joins the four numbers by concatenating them onto an empty Array and taking its text: x 10.5, y
// 0, width 100, height 50 read as "10.5,0,100,50". A null rectangle is answered first, before any
// property is read.
String* rectText(pc::Frame& f, pc::Value r) {
  if (r.isNull()) return f.str("null"_s);
  return f.toString(f.call(pc::Value::ofObject(f.construct<builtin::Array>().p), "concat"_n, f.get(r, "x"_n),
                           f.get(r, "y"_n), f.get(r, "width"_n), f.get(r, "height"_n)));
}

// The HTML classes: no engine, and the bridge's package tree and
// enumeration.
void htmlChecks(pc::Frame& f, NN<Doc> self) {
  pc::Value loaderClass = f.getDefinition("glint.html::HTMLLoader"_n);
  imports::trace(f, "html supported"_s, f.get(loaderClass, "isSupported"_n),
                 f.call(loaderClass, "createRootWindow"_n));
  // The host is read while it has no control yet; the createWindow call gets an options object
  // still at its defaults, two of which are traced after it.
  pc::Value host = f.construct(f.getDefinition("glint.html::HTMLHost"_n));
  pc::Value options = f.construct(f.getDefinition("glint.html::HTMLWindowCreateOptions"_n));
  imports::trace(f, "html host"_s, f.get(host, "window"_n), f.get(host, "windowRect"_n),
                 f.call(host, "createWindow"_n, options), f.get(options, "x"_n), f.get(options, "scrollBarsVisible"_n));
  pc::Value qpv = f.getDefinition("glint.html::HTMLQPVCapability"_n);
  pc::Value pdf = f.getDefinition("glint.html::HTMLPDFCapability"_n);
  // The two strictEquals results tie the loader's answers to the "not found" constants of the
  // matching class, so the line shows that relation beside the plain values.
  imports::trace(f, "html capabilities"_s, f.get(loaderClass, "qpvCapability"_n), f.get(loaderClass, "pdfCapability"_n),
                 f.strictEquals(f.get(loaderClass, "qpvCapability"_n), f.get(qpv, "ERROR_INSTALLED_PLAYER_NOT_FOUND"_n)),
                 f.strictEquals(f.get(loaderClass, "pdfCapability"_n), f.get(pdf, "ERROR_INSTALLED_READER_NOT_FOUND"_n)),
                 f.get(qpv, "STATUS_OK"_n), f.get(qpv, "ERROR_INSTALLED_PLAYER_TOO_OLD"_n), f.get(pdf, "STATUS_OK"_n),
                 f.get(pdf, "ERROR_INSTALLED_READER_TOO_OLD"_n), f.get(pdf, "ERROR_PREFERRED_READER_TOO_OLD"_n),
                 f.get(pdf, "ERROR_CANNOT_LOAD_READER"_n), f.construct(qpv).isObject());
  pc::Value loader = f.construct(loaderClass);
  imports::trace(f, "html loader"_s, f.get(loader, "width"_n), f.get(loader, "location"_n), f.get(loader, "loaded"_n));
  // The host must hold a control before the next line, whose point is a second one set without
  // clearing the first.
  f.call(host, "setHTMLControl"_n, loader);
  tracedWeb(f, "html second control"_s, [&] { f.call(host, "setHTMLControl"_n, f.construct(loaderClass)); });
  // Null clears the control, then another loader takes its place. Neither call is under tracedWeb,
  // so an error here would leave the constructor and "html control replaced" would not appear.
  f.call(host, "setHTMLControl"_n, pc::Value::null());
  f.call(host, "setHTMLControl"_n, f.construct(loaderClass));
  imports::trace(f, "html control replaced"_s);
  pc::Value packageClass = f.getDefinition("glint.html.script::Package"_n);
  pc::Value domain = f.get(f.getDefinition("glint.system::ApplicationDomain"_n), "currentDomain"_n);
  // Each package takes its parent as first argument, so they are made from the top down: one with
  // a null parent, then "glint", then "display". The lookup of Sprite in the last is compared with
  // the class glint.display::Sprite.
  pc::Value top = f.construct(packageClass, pc::Value::null(), f.str("x"_s), domain);
  pc::Value glint = f.construct(packageClass, top, f.str("glint"_s), domain);
  pc::Value display = f.construct(packageClass, glint, f.str("display"_s), domain);
  imports::trace(f, "package"_s, f.call(top, "getFullyQualifiedPackageName"_n),
                 f.call(top, "getFullyQualifiedName"_n, f.str("Sprite"_s)),
                 f.call(display, "getFullyQualifiedName"_n, f.str("Sprite"_s)),
                 f.strictEquals(f.call(display, "doLookup"_n, f.str("Sprite"_s)),
                                f.getDefinition("glint.display::Sprite"_n)),
                 f.call(display, "doLookup"_n, f.str("NoSuchThing"_s)));
  tracedWeb(f, "package null name"_s, [&] { f.construct(packageClass, top, pc::Value::null(), domain); });
  pc::Value helperClass = f.getDefinition("glint.html.script::PropertyEnumHelper"_n);
  // The helper works through two of the movie's own methods: enumTwo, which reports "a" and "b" to
  // the function it is handed, and valueOfName, which appends "!" to a name.
  pc::Value two = f.construct(helperClass, f.get(self, "enumTwo"_n), f.get(self, "valueOfName"_n));
  // In order: each step depends on the one before.
  pc::Value first = f.call(two, "nextNameIndex"_n, 0);
  pc::Value second = f.call(two, "nextNameIndex"_n, 1);
  pc::Value end = f.call(two, "nextNameIndex"_n, 3);
  pc::Value a = f.call(two, "nextName"_n, 1);
  pc::Value b = f.call(two, "nextName"_n, 3);
  pc::Value value = f.call(two, "nextValue"_n, 1);
  pc::Value past = f.call(two, "nextName"_n, 5);
  // The results come from locals because C++ leaves open the order in which a call's arguments are
  // evaluated; written inline, the steps could run in any order.
  imports::trace(f, "enum"_s, first, second, end, a, b, value, past);
  // enumNone reports no name at all, so this is the empty enumeration, asked from index 0.
  pc::Value none = f.construct(helperClass, f.get(self, "enumNone"_n), f.get(self, "valueOfName"_n));
  imports::trace(f, "enum none"_s, f.call(none, "nextNameIndex"_n, 0));
}

// An HTMLPopupWindow over the stage (on the stage's first "complete",
// when the movie is on the stage).
void popupChecks(pc::Frame& f, NN<Doc> self) {
  // The pop-up of a select element over the owner's stage: it keeps the
  // control it shows the list in, and reports the choice as a dismissal.
  pc::Value loaderClass = f.getDefinition("glint.html::HTMLLoader"_n);
  pc::Value popupClass = f.getDefinition("glint.html::HTMLPopupWindow"_n);
  pc::Value owner = f.construct(loaderClass);
  pc::Value stage = pc::Value::ofObject(self.stage().p);
  // The owner goes on the stage before the pop-up is made and comes off as the last step, so the
  // stage no longer holds it when onViewEvent goes on to draw.
  f.call(stage, "addChild"_n, owner);
  pc::Value popup = f.construct(popupClass, owner, f.get(self, "onPopupClose"_n), f.get(self, "onPopupDeactivate"_n), 12);
  // One text with characters that have a meaning in markup, and one without, to show both sides of
  // "if needed".
  imports::trace(f, "popup escape"_s, f.call(popup, "escapeStringIfNeeded"_n, f.str("a<b & \"c\">"_s)),
                 f.call(popup, "escapeStringIfNeeded"_n, f.str("plain"_s)));
  tracedWeb(f, "popup option"_s, [&] { f.call(popup, "addOption"_n, f.str("One"_s), 3, true, false, true); });
  tracedWeb(f, "popup option"_s, [&] { f.call(popup, "addOption"_n, f.str("Two"_s), 4, true, true, false); });
  tracedWeb(f, "popup label"_s, [&] { f.call(popup, "addGroupLabel"_n, f.str("Group"_s), 5, false); });
  tracedWeb(f, "popup separator"_s, [&] { f.call(popup, "addSeparator"_n, 6); });
  imports::trace(f, "popup owner on stage"_s, f.strictEquals(f.get(owner, "stage"_n), stage));
  // Taken before show so that the "popup shown" line gives the stage's child count on both sides
  // of the call. If show raises, that line is skipped and only the caught error appears.
  pc::Value before = f.get(stage, "numChildren"_n);
  tracedWeb(f, "popup show"_s, [&] {
    f.call(popup, "show"_n, 10, 20, 80);
    imports::trace(f, "popup shown"_s, before, f.get(stage, "numChildren"_n), f.call(popup, "isActive"_n));
  });
  // The 3 is the number that option "One" was added with above.
  tracedWeb(f, "popup choice"_s, [&] { f.call(popup, "popupClickHandler"_n, 3); });
  f.call(popup, "close"_n);
  imports::trace(f, "popup closed"_s, f.get(stage, "numChildren"_n));
  tracedWeb(f, "popup escape null"_s, [&] { f.call(popup, "escapeStringIfNeeded"_n, pc::Value::null()); });
  f.call(stage, "removeChild"_n, owner);
}

pc::Value newView(pc::Frame& f) { return pc::Value::ofObject(f.construct<StageWebView>().p); }

}  // namespace

// Checks that need no stage come first, on a view that is not shown. Then the listeners are added,
// the view is put on the stage, and the page load comes last; the events of that load carry on in
// Doc_onViewEvent.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<Doc::Base>(self);
  htmlChecks(f, self);
  imports::trace(f, "supported"_s, f.classOf<StageWebView>().isSupported());
  tracedWeb(f, "options"_s, [&] {
    // The second of two booleans asks for playback without a user's action
    // (taken from API level 69 on).
    pc::Value two = pc::Value::ofObject(f.construct<StageWebView>(true, false).p);
    imports::trace(f, "options two booleans"_s, f.get(two, "mediaPlaybackRequiresUserAction"_n));
    // A string where the line above passes a boolean. The result is dropped, so only an error
    // leaves a trace.
    f.construct<StageWebView>(pc::Value::of(f.str("x"_s)));
  });
  pc::Value v = newView(f);
  // Kept on the movie because Doc_onViewEvent takes the view from here.
  set__view(self, v);
  // The fraction in x is deliberate input: the rectangle is read back from the view, so the trace
  // shows what the setter kept and not what was passed.
  f.set(v, "viewPort"_n, f.construct<Rectangle>(10.5, 0.0, 100.0, 50.0));
  imports::trace(f, "viewPort"_s, rectText(f, f.get(v, "viewPort"_n)));
  f.set(v, "viewPort"_n, f.construct<Rectangle>(0.0, 0.0, 0.0, 0.0));
  imports::trace(f, "viewPort"_s, rectText(f, f.get(v, "viewPort"_n)));
  // This check and the next do not read the rectangle back: they leave a line only if the setter
  // raises.
  tracedWeb(f, "viewPort NaN"_s, [&] { f.set(v, "viewPort"_n, f.construct<Rectangle>(pc::NaN, 0.0, 1.0, 1.0)); });
  tracedWeb(f, "viewPort negative"_s, [&] { f.set(v, "viewPort"_n, f.construct<Rectangle>(0.0, 0.0, -4.0, 1.0)); });
  // Content of API level 80 or lower keeps its view port within 8191.
  tracedWeb(f, "viewPort 8192"_s, [&] {
    // One past the limit. The read-back sits in the same body, so it is traced only when the
    // setter accepts the rectangle.
    f.set(v, "viewPort"_n, f.construct<Rectangle>(8192.0, 0.0, 10.0, 10.0));
    imports::trace(f, "viewPort 8192"_s, rectText(f, f.get(v, "viewPort"_n)));
  });
  tracedWeb(f, "loadURL"_s, [&] { f.call(v, "loadURL"_n, pc::Value::null()); });
  tracedWeb(f, "loadString"_s, [&] { f.call(v, "loadString"_n, f.str("<p>"_s), pc::Value::null()); });
  tracedWeb(f, "postMessage"_s, [&] { f.call(v, "postMessage"_n, f.str("hi"_s)); });
  // Off the stage a focus request does nothing, whatever its direction.
  tracedWeb(f, "assignFocus off stage"_s, [&] {
    f.call(v, "assignFocus"_n, f.str("left"_s));
    imports::trace(f, "assignFocus off stage"_s, "nothing"_s);
  });
  // One listener serves four event types and tells them apart by the event's type. It is added
  // before the stage is set and the page is loaded, so it is in place for their events.
  pc::Value listener = f.get(self, "onViewEvent"_n);
  f.call(v, "addEventListener"_n, f.str("locationChanging"_s), listener);
  f.call(v, "addEventListener"_n, f.str("locationChange"_s), listener);
  f.call(v, "addEventListener"_n, f.str("complete"_s), listener);
  f.call(v, "addEventListener"_n, f.str("error"_s), listener);
  f.set(v, "stage"_n, pc::Value::ofObject(self.stage().p));
  imports::trace(f, "on stage"_s, f.strictEquals(f.get(v, "stage"_n), pc::Value::ofObject(self.stage().p)));
  // The bitmap that Doc_onViewEvent draws into has this same size, 200 by 150; change both
  // together.
  f.set(v, "viewPort"_n, f.construct<Rectangle>(0.0, 0.0, 200.0, 150.0));
  tracedWeb(f, "assignFocus"_s, [&] { f.call(v, "assignFocus"_n, f.str("left"_s)); });
  // A 10 by 10 bitmap does not match the 200 by 150 view port just set.
  tracedWeb(f, "draw size"_s, [&] { f.call(v, "drawViewPortToBitmapData"_n, f.construct<BitmapData>(int32_t(10), int32_t(10))); });
  tracedWeb(f, "unsupported"_s, [&] { f.call(v, "loadURL"_n, f.str("tel:123"_s)); });
  // Must stay after the provoked errors above: its "complete" starts the drawing part, and it runs
  // outside tracedWeb.
  f.call(v, "loadURL"_n, f.str("app:/page.html"_s));
}

// Errors and location events are only traced. A "complete" moves the movie on, with the drawn flag
// telling which: the first runs the pop-up checks and draws the view, a later one disposes of it.
void Doc_onViewEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(f.deref(e).p);
  pc::Value type = f.get(event, "type"_n);
  pc::Value v = _view(self);
  // Errors are handled apart because their line needs errorID and text, where the remaining types
  // are traced with their location.
  if (f.strictEquals(type, pc::Value::of(f.str("error"_s)))) {
    imports::trace(f, "error"_s, f.get(event, "errorID"_n), f.get(event, "text"_n));
    return;
  }
  if (!f.strictEquals(type, pc::Value::of(f.str("complete"_s)))) {
    imports::trace(f, type, f.get(event, "location"_n));
    return;
  }
  imports::trace(f, "complete"_s, f.get(v, "location"_n), f.get(v, "title"_n));
  if (!_drawn(self)) {
    // Set before the work it guards, so a further "complete" cannot start the drawing part again,
    // even if a step below raises.
    set__drawn(self, true);
    popupChecks(f, self);
    // Opaque black to begin with, so any other colour read at (5, 140) comes from the drawing.
    // That point lies in the last ten of the 150 rows.
    NN<BitmapData> bits = f.construct<BitmapData>(int32_t(200), int32_t(150), false, 0xFF000000u);
    f.call(v, "drawViewPortToBitmapData"_n, bits);
    imports::trace(f, "drawn"_s, bits.getPixel(int32_t(5), int32_t(140)));
    self.addChild(f.construct<Bitmap>(bits, f.str("auto"_s), false));
    return;
  }
  // The link's page: a page still loading when the view goes sends
  // nothing more.
  f.call(v, "loadURL"_n, f.str("app:/page.html"_s));
  // Follows the load at once, without waiting for its events, so the view goes while the page is
  // still loading.
  f.call(v, "dispose"_n);
  // The value read is dropped; a line appears only if the read raises.
  tracedWeb(f, "after dispose"_s, [&] { f.get(v, "location"_n); });
  tracedWeb(f, "dispose twice"_s, [&] { f.call(v, "dispose"_n); });
}

// Calls the function it is handed once per name, in this order; htmlChecks passes this method to
// the enumeration helper.
void Doc_enumTwo(pc::FrameOf<Doc>& f, NN<Doc>, pc::ObjectHandle report) {
  f.callValue(pc::Value::ofObject(report.p), pc::Value::null(), f.str("a"_s));
  f.callValue(pc::Value::ofObject(report.p), pc::Value::null(), f.str("b"_s));
}

// Both pop-up callbacks only trace, so their place in the output shows when the pop-up called
// them.
void Doc_onPopupClose(pc::FrameOf<Doc>& f, NN<Doc>) { imports::trace(f, "popup dismissed"_s); }
void Doc_onPopupDeactivate(pc::FrameOf<Doc>& f, NN<Doc>) { imports::trace(f, "popup deactivate"_s); }

// Never calls the function it is handed, which is what makes the enumeration empty.
void Doc_enumNone(pc::FrameOf<Doc>&, NN<Doc>, pc::ObjectHandle) {}

// Adding a string operand joins text, so "a" gives "a!"; the mark tells a value from its name in
// the trace.
pc::Value Doc_valueOfName(pc::FrameOf<Doc>& f, NN<Doc>, pc::Value name) {
  return f.add(name, pc::Value::of(f.str("!"_s)));
}

}  // namespace webdoc::impl
