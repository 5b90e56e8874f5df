// Doc: the application singleton, the screens and the stage window through
// the player, every answer and error traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/desktop/Clipboard.h"
#include "api/glint/desktop/DockIcon.h"
#include "api/glint/desktop/Icon.h"
#include "api/glint/desktop/InteractiveIcon.h"
#include "api/glint/desktop/InvokeEventReason.h"
#include "api/glint/desktop/NativeDragActions.h"
#include "api/glint/desktop/NativeDragManager.h"
#include "api/glint/desktop/NativeDragOptions.h"
#include "api/glint/desktop/NativeProcess.h"
#include "api/glint/desktop/NativeProcessStartupInfo.h"
#include "api/glint/desktop/NativeWindowIcon.h"
#include "api/glint/desktop/NotificationType.h"
#include "api/glint/desktop/SystemIdleMode.h"
#include "api/glint/desktop/SystemTrayIcon.h"
#include "api/glint/desktop/Updater.h"
#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/display/NativeWindow.h"
#include "api/glint/display/NativeWindowInitOptions.h"
#include "api/glint/display/NativeWindowResize.h"
#include "api/glint/display/Screen.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "api/glint/events/KeyboardEvent.h"
#include "api/glint/system/Capabilities.h"
#include "api/glint/system/FSCommand.h"
#include "api/glint/system/Security.h"
#include "api/glint/geom/Rectangle.h"
#include "api/glint/system/Worker.h"
#include "api/glint/system/WorkerDomain.h"
#include "desktopdoc/tq/desktopdoc/Doc.h"
#include "desktopdoc/tq/desktopdoc/Notify.h"
#include "desktopdoc/tq/desktopdoc/Printing.h"
#include "desktopdoc/tq/desktopdoc/Crypto.h"
#include "desktopdoc/tq/desktopdoc/CryptoFailure.h"
#include "desktopdoc/tq/desktopdoc/Els.h"
#include "desktopdoc/tq/desktopdoc/External.h"
#include "desktopdoc/tq/desktopdoc/Access.h"
#include "desktopdoc/tq/desktopdoc/AccessRole.h"
#include "desktopdoc/tq/desktopdoc/Types.h"
#include "api/glint/notifications/RemoteNotifier.h"
#include "api/glint/notifications/RemoteNotifierSubscribeOptions.h"
#include "api/movies/script_vectors.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/model/script_object.h"
#include "desktopdoc/tq/desktopdoc/ExitingWorker.h"
#include "desktopdoc/tq/desktopdoc/WorkerMain.h"
#include "desktopdoc/tq/desktopdoc/WorkerMovie.h"

#include <limits>

namespace desktopdoc::impl {

using api::glint_desktop::NativeApplication;
using api::glint_display::NativeWindow;
using api::glint_display::NativeWindowInitOptions;
using api::glint_display::Screen;
using api::glint_geom::Rectangle;
using tq_desktopdoc::Doc;
using tq_desktopdoc::Printing;
using tq_desktopdoc::Crypto;
using tq_desktopdoc::CryptoFailure;
using tq_desktopdoc::Els;
using tq_desktopdoc::External;
using tq_desktopdoc::Types;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void tracedDesktop(pc::Frame& f, pc::StrLit what, F body) {
  // The body runs inside tryCatch, so a step that raises a builtin::Error leaves one "caught" line
  // and the steps after it still run. Whatever follows the raising call in the same body is
  // skipped, which is why steps that must report separately each get their own tracedDesktop.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Looks the singleton up on each call instead of caching it, and wraps it as a Value so that its
// members can be reached by name. The lookup may itself raise: Doc_ctor first tries it inside
// tracedDesktop and uses it bare only once the sandbox is known.
pc::Value app(pc::Frame& f) { return pc::Value::ofObject(f.deref(f.classOf<NativeApplication>().nativeApplication()).p); }

// "x,y wxh" of a rectangle.
String* rectText(pc::Frame& f, pc::Value r) {
  // The four numbers are appended to an empty array and the array is turned to text, so commas
  // separate them all: a rectangle at 10, 20 of 300 by 200 reads "10,20,300,200". Reading them by
  // name lets `r` be any object with these four properties, such as an event's bounds.
  return f.toString(f.call(pc::Value::ofObject(f.construct<builtin::Array>().p), "concat"_n, f.get(r, "x"_n),
                           f.get(r, "y"_n), f.get(r, "width"_n), f.get(r, "height"_n)));
}

// Drag and drop, child processes, updates, icons and the desktop
// enumerations: all unsupported or empty on this platform, in the main
// player and in a worker alike. `onMain` adds what only the main player
// may make (a Clipboard to drag).
void traceUnsupportedDesktop(pc::Frame& f, pc::Value initiator, bool onMain) {
  using namespace api::glint_desktop;
  // The class object, not an instance: the drag state read and set below is static, so what one
  // step leaves there is seen by the steps after it.
  auto drag = f.classOf<NativeDragManager>();
  imports::trace(f, "drag"_s, drag.isSupported(), drag.dropAction(), drag.isDragging(), drag.dragInitiator());
  drag.set_dropAction(f.str("copy"_s));
  // The second value compares the drop action with NONE just after "copy" was set, so the trace
  // tells a set that was ignored from one that was kept.
  imports::trace(f, "drop action after copy"_s, drag.dropAction(),
                 f.strictEquals(pc::Value::of(drag.dropAction()), pc::Value::of(f.classOf<NativeDragActions>().NONE())));
  // An empty InteractiveObject handle stands for a script null here, which the typed signature
  // accepts.
  tracedDesktop(f, "accept null"_s, [&] { drag.acceptDragDrop(api::glint_display::InteractiveObject{}); });
  // `initiator` is an untyped Value, so doDrag is called by name rather than through the typed
  // class.
  tracedDesktop(f, "drag null clipboard"_s, [&] { f.call(pc::Value::ofObject(drag.p), "doDrag"_n, initiator, pc::Value::null()); });
  // These calls are not wrapped: an error from one of them would leave the function and lose every
  // trace below. A worker passes false and skips the Clipboard altogether.
  if (onMain) {
    f.call(pc::Value::ofObject(drag.p), "doDrag"_n, initiator, pc::Value::ofObject(f.construct<Clipboard>().p));
    f.call(pc::Value::ofObject(drag.p), "acceptDragDrop"_n, initiator);
    imports::trace(f, "after a drag"_s, drag.isDragging(), drag.dragInitiator(), drag.dropAction());
  }
  imports::trace(f, "drag options"_s, f.call(pc::Value::ofObject(f.construct<NativeDragOptions>().p), "toString"_n));
  NN<NativeProcess> process = f.construct<NativeProcess>();
  imports::trace(f, "process"_s, f.classOf<NativeProcess>().isSupported(), process.running(), process.standardOutput(),
                 process.standardError(), process.standardInput());
  // The startup info given here is freshly made, with no executable set, so this asks for a start
  // with nothing to run.
  tracedDesktop(f, "process start"_s, [&] { process.start(f.construct<NativeProcessStartupInfo>()); });
  // closeInput and exit are called bare on purpose of sequence: the code below counts on both
  // returning quietly even though no start has succeeded on this platform.
  process.closeInput();
  process.exit(true);
  NN<NativeProcessStartupInfo> info = f.construct<NativeProcessStartupInfo>();
  info.set_arguments(tq::moviedocs::stringVector(f, {f.str("a"_s)}));
  // The arguments are read back by name as a Value, so the vector set above can be traced directly
  // next to the two handles.
  imports::trace(f, "startup info"_s, info.executable(), info.workingDirectory(), f.get(pc::Value::ofObject(info.p), "arguments"_n));
  imports::trace(f, "updater"_s, f.classOf<Updater>().isSupported());
  // The empty first argument is a null file; only the version text is given.
  tracedDesktop(f, "update"_s, [&] { f.construct<Updater>().update({}, f.str("2"_s)); });
  NN<Icon> icon = f.construct<Icon>();
  NN<builtin::Array> bitmaps = f.construct<builtin::Array>();
  imports::trace(f, "icon"_s, icon.bitmaps());
  icon.set_bitmaps(bitmaps);
  // Compares object identity, not content: true means the icon hands back the very array it was
  // given, false that it holds a copy or something else.
  imports::trace(f, "icon keeps"_s, f.strictEquals(pc::Value::ofObject(icon.bitmaps().p), pc::Value::ofObject(bitmaps.p)));
  // The width is read only for the error it may raise; a value, if one came back, would be dropped
  // without a trace.
  tracedDesktop(f, "interactive width"_s, [&] { f.construct<InteractiveIcon>().width(); });
  tracedDesktop(f, "interactive bitmaps"_s, [&] { f.construct<InteractiveIcon>().bitmaps(); });
  NN<NativeWindowIcon> windowIcon = f.construct<NativeWindowIcon>();
  imports::trace(f, "window icon"_s, windowIcon.width(), windowIcon.height(), windowIcon.bitmaps());
  imports::trace(f, "enumerations"_s, f.classOf<SystemTrayIcon>().MAX_TIP_LENGTH(), f.classOf<SystemIdleMode>().KEEP_AWAKE(),
                 f.classOf<InvokeEventReason>().OPEN_URL(), f.classOf<NotificationType>().CRITICAL());
}

// Fetched afresh by each step, from inside the traced body, so that an error in reaching the
// window is traced under that step's label too.
pc::Value stageWindow(pc::Frame& f, NN<Doc> self) { return f.get(pc::Value::ofObject(self.stage().p), "nativeWindow"_n); }

// Reading a method as a property yields a function bound to `self`, which is the form
// addEventListener takes. The name must be that of a method the script class declares, such as
// "onFrame" for Doc_onFrame.
pc::Value listenerOf(pc::Frame& f, NN<Doc> self, pc::NameLit name) { return f.get(self, name); }

// Both the request for a context and the handler that receives it go through here, so they are
// sure to speak of the same layer: onContext reads context3D from the layer on which onInvoke
// asked for it.
pc::Value firstLayer3D(pc::Frame& f, NN<Doc> self) {
  return f.get(f.get(pc::Value::ofObject(self.stage().p), "stageLayers3D"_n), "0"_n);
}

// A clear and a present of the layer's context (nothing before it is made).
void clearContext(pc::Frame& f, NN<Doc> self) {
  // _context is filled by Doc_onContext, and a frame may come before that. The early return keeps
  // such a frame from calling clear on nothing; the caller's trace line is still written.
  const pc::Value c = _context(self);
  if (c.isNull() || c.isUndefined()) return;
  f.call(c, "clear"_n, 0.0, 0.5, 0.0, 1.0);
  f.call(c, "present"_n);
}

// Builds an "invoke" event that neither bubbles nor can be cancelled, with a single argument. The
// null is its current directory, which Doc_onInvoke checks before it asks for a nativePath.
pc::Value invokeEvent(pc::Frame& f, pc::StrLit argument, pc::StrLit reason) {
  NN<builtin::Array> args = f.construct<builtin::Array>();
  f.call(pc::Value::ofObject(args.p), "push"_n, f.str(argument));
  return f.construct(f.getDefinition("glint.events::InvokeEvent"_n), f.str("invoke"_s), false, false, pc::Value::null(),
                     args, f.str(reason));
}

// The reason "burst" marks the 70 events that Doc_onFrame makes on frame 5. The ordinary invoke
// listeners leave at once on them, and Doc_onBurst counts nothing else, so the flood adds no lines
// to the trace.
bool isBurst(pc::Frame& f, pc::Value event) {
  return f.strictEquals(f.get(event, "reason"_n), pc::Value::of(f.str("burst"_s)));
}

// The stage window: moved, resized, ordered and misused.
void windowSteps(pc::Frame& f, NN<Doc> self) {
  // One body covers the whole ordinary sequence, since its steps build on each other: an error in
  // an early call also drops the listeners and traces that come after it.
  tracedDesktop(f, "window"_s, [&] {
    pc::Value w = stageWindow(f, self);
    imports::trace(f, "window"_s, rectText(f, f.get(w, "bounds"_n)), f.get(w, "closed"_n), f.get(w, "title"_n),
                   f.get(w, "displayState"_n), f.get(w, "systemChrome"_n), f.get(w, "resizable"_n),
                   f.strictEquals(f.get(w, "stage"_n), pc::Value::ofObject(self.stage().p)));
    // The window listeners go on before the first change below, so the moves and resizes it causes
    // are heard. All six types share one handler, which tells them apart by the event's type.
    f.call(w, "addEventListener"_n, f.str("move"_s), listenerOf(f, self, "onWindowEvent"_n));
    f.call(w, "addEventListener"_n, f.str("resize"_s), listenerOf(f, self, "onWindowEvent"_n));
    f.call(w, "addEventListener"_n, f.str("closing"_s), listenerOf(f, self, "onWindowEvent"_n));
    f.call(w, "addEventListener"_n, f.str("close"_s), listenerOf(f, self, "onWindowEvent"_n));
    f.call(w, "addEventListener"_n, f.str("activate"_s), listenerOf(f, self, "onWindowEvent"_n));
    f.call(w, "addEventListener"_n, f.str("deactivate"_s), listenerOf(f, self, "onWindowEvent"_n));
    // The player's own activation reaches the document too.
    f.call(pc::Value::ofObject(self.p), "addEventListener"_n, f.str("activate"_s), listenerOf(f, self, "onStatus"_n));
    f.call(pc::Value::ofObject(self.p), "addEventListener"_n, f.str("deactivate"_s), listenerOf(f, self, "onStatus"_n));
    f.call(pc::Value::ofObject(self.p), "addEventListener"_n, f.str("throttle"_s), listenerOf(f, self, "onStatus"_n));
    f.set(w, "x"_n, 100);
    f.set(w, "width"_n, 640);
    // Setting the bounds replaces both values set just before: x goes from 100 to 10 and the width
    // from 640 to 300. Where the sets take effect, the "moved" line therefore reads 10,20,300,200,
    // while the earlier steps show only in the move and resize events.
    f.set(w, "bounds"_n, f.construct<Rectangle>(10.0, 20.0, 300.0, 200.0));
    f.set(w, "title"_n, f.str("Hello"_s));
    f.call(w, "activate"_n);
    imports::trace(f, "moved"_s, rectText(f, f.get(w, "bounds"_n)), f.get(w, "title"_n), f.get(w, "active"_n),
                   f.get(w, "visible"_n));
    imports::trace(f, "order"_s, f.call(w, "orderToFront"_n), f.call(w, "orderToBack"_n),
                   f.call(w, "orderInFrontOf"_n, w), f.call(w, "startResize"_n, f.str("BR"_s)), f.call(w, "startMove"_n));
    // systemMaxSize and systemMinSize are static, so they are read from the class; maxSize further
    // on belongs to this one window.
    pc::Value max = f.get(f.classOf<NativeWindow>(), "systemMaxSize"_n);
    pc::Value min = f.get(f.classOf<NativeWindow>(), "systemMinSize"_n);
    imports::trace(f, "sizes"_s, f.get(max, "x"_n), f.get(min, "x"_n), f.get(f.get(w, "maxSize"_n), "y"_n));
  });
  const double inf = std::numeric_limits<double>::infinity();
  // From here each misuse has its own wrapper and looks the window up again, so that one refusal
  // cannot hide the next.
  tracedDesktop(f, "x NaN"_s, [&] { f.set(stageWindow(f, self), "x"_n, std::numeric_limits<double>::quiet_NaN()); });
  tracedDesktop(f, "width Infinity"_s, [&] { f.set(stageWindow(f, self), "width"_n, inf); });
  // 3e9 is finite but above 2147483647, the largest 32-bit signed integer, so it tries a range
  // check that the NaN and Infinity steps would not reach.
  tracedDesktop(f, "bounds 3e9"_s, [&] {
    f.set(stageWindow(f, self), "bounds"_n, f.construct<Rectangle>(0.0, 0.0, 3e9, 10.0));
  });
  tracedDesktop(f, "bounds null"_s, [&] { f.set(stageWindow(f, self), "bounds"_n, pc::Value::null()); });
  // "LR" joins two opposite edges, unlike the corner "BR" used above, and so names no edge or
  // corner that could be dragged.
  tracedDesktop(f, "edges LR"_s, [&] { f.call(stageWindow(f, self), "startResize"_n, f.str("LR"_s)); });
  tracedDesktop(f, "order null"_s, [&] { f.call(stageWindow(f, self), "orderInFrontOf"_n, pc::Value::null()); });
  // Default options, so that what is answered concerns the second window itself and not one of its
  // settings. The next step repeats this with only the render mode changed.
  tracedDesktop(f, "second window"_s, [&] { f.construct<NativeWindow>(f.construct<NativeWindowInitOptions>()); });
  tracedDesktop(f, "second gpu window"_s, [&] {
    NN<NativeWindowInitOptions> o = f.construct<NativeWindowInitOptions>();
    o.set_renderMode(f.str("gpu"_s));
    f.construct<NativeWindow>(o);
  });
  // Modes change only in full screen: the stage is not.
  tracedDesktop(f, "screen mode"_s, [&] {
    // The mode is set to the value just read, so the step asks whether setting is allowed at all
    // and would leave the screen as it is even if it were.
    NN<Screen> main = f.deref(f.classOf<Screen>().mainScreen());
    f.set(main, "mode"_n, f.get(main, "mode"_n));
  });
  tracedDesktop(f, "screen mode null"_s, [&] { f.set(f.classOf<Screen>().mainScreen(), "mode"_n, pc::Value::null()); });
  // An empty handle, that is a null options object, in contrast to the constructed default options
  // of the "second window" step.
  tracedDesktop(f, "null options"_s, [&] { f.construct<NativeWindow>(NativeWindowInitOptions{}); });
  tracedDesktop(f, "transparent"_s, [&] {
    NN<NativeWindowInitOptions> o = f.construct<NativeWindowInitOptions>();
    // Only `transparent` changes; the system chrome keeps its default, and it is this pair that
    // the constructor is given to judge.
    o.set_transparent(true);
    f.construct<NativeWindow>(o);
  });
  tracedDesktop(f, "dock icon"_s, [&] { f.construct<api::glint_desktop::DockIcon>(); });
  // Reads the bounds once more, to be compared with the "moved" line: a difference would mean that
  // one of the failing sets above had changed the window part of the way.
  imports::trace(f, "after errors"_s, rectText(f, f.get(stageWindow(f, self), "bounds"_n)));
  traceUnsupportedDesktop(f, pc::Value::ofObject(self.p), true);

}

}  // namespace

// Traces the fixed answers of the application, its menus, screens and options, then attaches the
// listeners. The rest of the run comes from those: Doc_onInvoke records what the launch asked for
// and Doc_onFrame acts on it frame by frame. Outside the application sandbox the constructor
// returns before any listener is added, so only the access lines appear.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The privileges the screens and the window classes ask for.
  tracedDesktop(f, "access"_s, [&] {
    // These four access probes are wrapped and come before the sandbox check, because they are
    // also made where the sandbox may refuse them. Each label shows either its values or the
    // error.
    imports::trace(f, "access"_s, f.classOf<api::glint_system::Security>().sandboxType(),
                   rectText(f, pc::Value::ofObject(f.deref(f.classOf<Screen>().mainScreen()).bounds().p)));
  });
  tracedDesktop(f, "window access"_s, [&] {
    imports::trace(f, "window access"_s, f.classOf<NativeWindow>().supportsTransparency(),
                   f.get(f.classOf<NativeWindow>().systemMaxSize(), "x"_n));
  });
  tracedDesktop(f, "screens access"_s, [&] { f.classOf<Screen>().screens(); });
  tracedDesktop(f, "application access"_s, [&] { app(f); });
  if (!f.strictEquals(pc::Value::of(f.classOf<api::glint_system::Security>().sandboxType()),
                      pc::Value::of(f.str("application"_s))))
    return;
  // Taken bare, which the sandbox check above allows for; the steps below share this one object.
  const pc::Value a = app(f);

  // The descriptor the bundle carries, if any.
  tracedDesktop(f, "descriptor"_s, [&] {
    pc::Value d = f.get(a, "applicationDescriptor"_n);
    // Without a descriptor only the application ID is traced, and the return leaves just this
    // body, not the constructor.
    if (d.isNull()) {
      imports::trace(f, "descriptor null"_s, f.get(a, "applicationID"_n));
      return;
    }
    // The first value compares two separate reads of the descriptor: true means the same object
    // came back. The version is looked up with a QName in the descriptor's own namespace, since an
    // unqualified name would not match an element that has one.
    imports::trace(f, "descriptor"_s, f.strictEquals(d, f.get(a, "applicationDescriptor"_n)), f.call(d, "localName"_n),
                   f.get(a, "applicationID"_n), f.toString(f.call(d, "child"_n, f.construct(f.getDefinition("QName"_n), f.call(d, "namespace"_n),
                                                                f.str("versionNumber"_s)))));
    // Whether errors keep a stack trace (the descriptor's <stacktraces> may
    // say otherwise than the movie's version).
    const pc::Value stack = f.call(f.construct(f.getDefinition("Error"_n)), "getStackTrace"_n);
    // Only "none" or "kept" is traced, never the stack's text, so the line does not depend on
    // which methods happen to be on the stack.
    imports::trace(f, "stack trace"_s, stack.isNull() ? f.str("none"_s) : f.str("kept"_s));
  });
  // The key-equivalent listeners: nothing to perform here.
  tracedDesktop(f, "keys"_s, [&] {
    // The event is made cancelable so that a listener calling preventDefault could show up in
    // isDefaultPrevented; on an event that is not cancelable the answer would be false either way.
    pc::Value key = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), f.str("keyDown"_s), true, true);
    imports::trace(f, "keys"_s, f.call(a, "hasEventListener"_n, f.str("keyDown"_s)), f.call(a, "dispatchEvent"_n, key),
                   f.call(key, "isDefaultPrevented"_n));
  });
  tracedDesktop(f, "plain keyDown"_s, [&] {
    // A base Event under the keyboard type's name, without a key code or modifiers: it tries what
    // a keyDown listener does with an event that is no KeyboardEvent.
    f.call(a, "dispatchEvent"_n, f.construct(f.getDefinition("glint.events::Event"_n), f.str("keyDown"_s)));
    imports::trace(f, "plain keyDown dispatched"_s);
  });
  // Capabilities describe the same screen.
  tracedDesktop(f, "capabilities"_s, [&] {
    auto caps = f.classOf<api::glint_system::Capabilities>();
    // Should match the width and height in the main screen's bounds traced under "access".
    imports::trace(f, "capabilities"_s, caps.screenResolutionX(), caps.screenResolutionY());
  });

  // The singleton and its fixed answers.
  tracedDesktop(f, "application"_s, [&] {
    // The first value is true when a second lookup yields the object already held in `a`.
    imports::trace(f, "singleton"_s, f.strictEquals(a, app(f)), f.get(a, "runtimeVersion"_n),
                   f.get(a, "runtimePatchLevel"_n), f.get(a, "applicationID"_n), f.get(a, "isCompiledAOT"_n));
    f.set(a, "autoExit"_n, pc::Value::of(false));
    imports::trace(f, "autoExit"_s, f.get(a, "autoExit"_n), "opened"_s, f.get(f.get(a, "openedWindows"_n), "length"_n),
                   "active"_s, f.get(a, "activeWindow"_n), "icon"_s, f.get(a, "icon"_n));
    NN<NativeApplication::Class> cls = f.classOf<NativeApplication>();
    imports::trace(f, "supports"_s, cls.supportsMenu(), cls.supportsDockIcon(), cls.supportsSystemTrayIcon(),
                   cls.supportsDefaultApplication(), cls.supportsStartAtLogin());
    imports::trace(f, "edit"_s, f.call(a, "copy"_n), f.call(a, "paste"_n), f.call(a, "selectAll"_n));
    // No application menu here: one set reads back null; a cancelable key
    // is no menu's equivalent and keeps its default.
    f.set(a, "menu"_n, f.construct(f.getDefinition("glint.display::NativeMenu"_n)));
    pc::Value key = f.construct(f.getDefinition("glint.events::KeyboardEvent"_n), f.str("keyDown"_s), true, true);
    imports::trace(f, "menu"_s, f.get(a, "menu"_n), f.call(a, "performKeyEquivalent"_n, key),
                   f.call(key, "isDefaultPrevented"_n));
    // The line after this shows that exit comes back to its caller. The rest of the constructor
    // needs that, since the screens, the options and every listener follow further down.
    f.call(a, "exit"_n, 3);
    imports::trace(f, "exit returned"_s);
  });
  // A three-level menu (root, its "File" submenu, that one's "Recent"
  // submenu with one item): this platform's core menus report no items, so
  // every query answers null, 0, false or -1 and no change shows, and a
  // "select" listener on the root is taken without an item to hear.
  tracedDesktop(f, "menus"_s, [&] {
    pc::Value menuClass = f.getDefinition("glint.display::NativeMenu"_n);
    pc::Value itemClass = f.getDefinition("glint.display::NativeMenuItem"_n);
    pc::Value root = f.construct(menuClass);
    pc::Value file = f.construct(menuClass);
    pc::Value recent = f.construct(menuClass);
    pc::Value one = f.construct(itemClass, f.str("One"_s));
    // addSubmenu answers with the item it made for the submenu; it is kept so that the trace below
    // can show what came back.
    pc::Value fileItem = f.call(root, "addSubmenu"_n, file, f.str("File"_s));
    f.call(file, "addSubmenu"_n, recent, f.str("Recent"_s));
    f.call(recent, "addItem"_n, one);
    // The menu's own hasEventListener serves as the listener simply because it is a function at
    // hand. The last value of the "menu item" line asks whether the listener was taken.
    f.call(root, "addEventListener"_n, f.str("select"_s), f.get(root, "hasEventListener"_n));
    imports::trace(f, "menus"_s, f.get(root, "numItems"_n), f.get(file, "numItems"_n), f.get(recent, "numItems"_n),
                   f.get(root, "items"_n), f.call(root, "getItemAt"_n, 0), fileItem, f.get(file, "parent"_n));
    imports::trace(f, "menu item"_s, f.get(one, "menu"_n), f.get(one, "submenu"_n), f.get(one, "label"_n),
                   f.call(recent, "containsItem"_n, one), f.call(recent, "getItemIndex"_n, one),
                   f.call(root, "hasEventListener"_n, f.str("select"_s)));
  });
  tracedDesktop(f, "idle mode"_s, [&] {
    // The same label is used before and after the set, so the two lines read as old and new mode.
    imports::trace(f, "idle mode"_s, f.get(a, "systemIdleMode"_n));
    f.set(a, "systemIdleMode"_n, f.str("keepAwake"_s));
    imports::trace(f, "idle mode"_s, f.get(a, "systemIdleMode"_n));
  });
  // Differs from the accepted "keepAwake" only in case, so it shows whether the name is matched
  // exactly.
  tracedDesktop(f, "idle mode KEEPAWAKE"_s, [&] { f.set(a, "systemIdleMode"_n, f.str("KEEPAWAKE"_s)); });
  tracedDesktop(f, "idle mode null"_s, [&] { f.set(a, "systemIdleMode"_n, pc::Value::null()); });
  // 5 and 86400 are the ends of the range, 4 and 86401 the values one step outside it. A wrapper
  // per value lets the loop go on after a refusal, which is traced as "threshold caught" in place
  // of the number.
  for (int32_t t : {4, 5, 86400, 86401}) {
    tracedDesktop(f, "threshold"_s, [&] {
      f.set(a, "idleThreshold"_n, t);
      imports::trace(f, "threshold"_s, f.get(a, "idleThreshold"_n));
    });
  }
  // Puts the threshold back to 5, as the loop may have left it at 86400, a whole day in seconds.
  // With 5 the "userIdle" event listened for below can come within a short run.
  f.set(a, "idleThreshold"_n, 5);

  // The screens.
  tracedDesktop(f, "screens"_s, [&] {
    NN<Screen> main = f.deref(f.classOf<Screen>().mainScreen());
    // The scale and colour depth come from the screen's typed members, the width from its current
    // mode, which may differ from the width in its bounds.
    imports::trace(f, "screen"_s, rectText(f, pc::Value::ofObject(main.bounds().p)), main.contentsScaleFactor(),
                   main.colorDepth(), f.get(f.get(main, "mode"_n), "width"_n));
    imports::trace(f, "screens"_s, f.get(f.classOf<Screen>().screens(), "length"_n));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two rectangles expected to meet no screen for different reasons: one has NaN for its corner,
    // so no comparison with it can hold; the other starts at x = 5000, beyond the right edge of a
    // main screen narrower than that.
    NN<Rectangle> odd = f.construct<Rectangle>(nan, nan, 10.0, 10.0);
    NN<Rectangle> away = f.construct<Rectangle>(5000.0, 0.0, 10.0, 10.0);
    imports::trace(f, "for rectangles"_s, f.get(f.classOf<Screen>().getScreensForRectangle(odd), "length"_n),
                   f.get(f.classOf<Screen>().getScreensForRectangle(away), "length"_n));
  });

  // Window options and enumerations.
  tracedDesktop(f, "options"_s, [&] {
    NN<NativeWindowInitOptions> o = f.construct<NativeWindowInitOptions>();
    imports::trace(f, "options"_s, o.type(), o.systemChrome(), o.renderMode(), o.transparent(), o.minimizable(),
                   o.maximizable(), o.resizable(), o.owner());
    // "modal" is set and read back on the same object that gave the defaults above.
    o.set_type(f.str("modal"_s));
    imports::trace(f, "type"_s, o.type());
    imports::trace(f, "resize none"_s, f.strictEquals(pc::Value::of(f.classOf<api::glint_display::NativeWindowResize>().NONE()),
                                                      pc::Value::of(f.str(""_s))));
  });
  // Capitals again, for a type and then for a render mode. Each step makes its own options object,
  // so a refused value cannot reach a later one.
  tracedDesktop(f, "type Normal"_s, [&] { f.construct<NativeWindowInitOptions>().set_type(f.str("Normal"_s)); });
  tracedDesktop(f, "render GPU"_s, [&] { f.construct<NativeWindowInitOptions>().set_renderMode(f.str("GPU"_s)); });

  // The events.
  f.call(a, "dispatchEvent"_n, invokeEvent(f, "c"_s, "standard"_s));
  // The event dispatched on the line above had no listener yet. Adding one only now tries the
  // delivery of events that were missed; with the two lines swapped this would be an ordinary
  // dispatch.
  f.call(a, "addEventListener"_n, f.str("invoke"_s), listenerOf(f, self, "onInvoke"_n));
  f.call(a, "addEventListener"_n, f.str("exiting"_s), listenerOf(f, self, "onExiting"_n));
  // Suspend, idle and present share one handler, which traces the event's type to keep them apart.
  f.call(a, "addEventListener"_n, f.str("suspend"_s), listenerOf(f, self, "onPresence"_n));
  f.call(a, "addEventListener"_n, f.str("userIdle"_s), listenerOf(f, self, "onPresence"_n));
  f.call(a, "addEventListener"_n, f.str("userPresent"_s), listenerOf(f, self, "onPresence"_n));
  f.call(a, "addEventListener"_n, f.str("networkChange"_s), listenerOf(f, self, "onNetwork"_n));
  f.call(a, "addEventListener"_n, f.str("status"_s), listenerOf(f, self, "onStatus"_n));
  const pc::Value stage = pc::Value::ofObject(self.stage().p);
  // A sprite under construction may not be on a stage yet, and then there is nothing to listen to.
  // windowSteps has no such check, but it runs on a frame, not from here.
  if (!stage.isNull()) f.call(stage, "addEventListener"_n, f.str("resize"_s), listenerOf(f, self, "onStatus"_n));
  // The last listener added, and the one that drives the remaining steps. The typed
  // addEventListener takes an ObjectHandle, hence the unwrapping of the bound function.
  self.addEventListener(f.str("enterFrame"_s), pc::ObjectHandle{listenerOf(f, self, "onFrame"_n).object()});
}

// Chooses what this run does from the event's arguments, and mostly only records it: _closeAsked
// and _exits for a close, _background for the inactive cases. Doc_onFrame and Doc_onExiting act on
// these later. Every event that is not a burst ends in an "invoke" trace, whatever was chosen.
void Doc_onInvoke(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  if (isBurst(f, event)) return;
  // The arguments are joined before the comparison, so "close" must stand alone: "close" followed
  // by "x" joins to "close,x" and does not match. The background choices below work the same way.
  if (f.strictEquals(f.call(f.get(event, "arguments"_n), "join"_n, f.str(","_s)), pc::Value::of(f.str("close"_s)))) {
    // Doc_onFrame looks at this flag on its second frame only, so the event has to arrive before
    // then. With _exits at 1, Doc_onExiting raises it to 2 and so passes over its refusal, which
    // applies at exactly 1.
    set__closeAsked(self, true);
    set__exits(self, 1);  // the "exiting" of this close is not refused
  }
  pc::Value joined = f.call(f.get(event, "arguments"_n), "join"_n, f.str(","_s));
  const bool keep = f.strictEquals(joined, pc::Value::of(f.str("background"_s)));
  const bool gpu = f.strictEquals(joined, pc::Value::of(f.str("background-3d"_s)));
  if (gpu) {
    // The context is delivered as an event, so both listeners are in place before the request.
    // Success and failure go to the same handler, Doc_onContext.
    pc::Value layer = firstLayer3D(f, self);
    f.call(layer, "addEventListener"_n, f.str("context3DCreate"_s), listenerOf(f, self, "onContext"_n));
    f.call(layer, "addEventListener"_n, f.str("error"_s), listenerOf(f, self, "onContext"_n));
    f.call(layer, "requestContext3D"_n, f.str("auto"_s), f.str("baseline"_s));
  }
  if (keep || gpu || f.strictEquals(joined, pc::Value::of(f.str("background-once"_s)))) {
    // _background holds where the inactive case stands: 1 keeps running in the background, 2 does
    // so for one inactive frame, 3 waits to clear the 3D context while inactive, 4 (set by
    // Doc_onFrame) waits to clear it once active again, and 0 means nothing is left to do.
    set__background(self, keep ? 1 : gpu ? 3 : 2);
    // Doc_onFrame can observe an inactive frame only if frames still come while the application is
    // inactive, which is what this asks for.
    f.set(app(f), "executeInBackground"_n, true);
    imports::trace(f, "execute in background"_s, f.get(app(f), "executeInBackground"_n));
  }
  // Invoked with "fscommand": the next two arguments are a command to the
  // host and its argument, each null when not given.
  pc::Value args = f.get(event, "arguments"_n);
  // Only the first argument is compared, since others may follow it. With no arguments at all the
  // index yields undefined, which is not strictly equal to the text.
  if (f.strictEquals(f.getIndex(args, 0), pc::Value::of(f.str("fscommand"_s)))) {
    // The first argument is known to be present, so a length other than 1 means a command was
    // given, and one that is neither 1 nor 2 means it has an argument too. "fscommand", "quit" has
    // length 2: the command is "quit" and its argument null.
    const bool hasCommand = !f.strictEquals(f.get(args, "length"_n), pc::Value::of(1));
    const bool hasArgument = hasCommand && !f.strictEquals(f.get(args, "length"_n), pc::Value::of(2));
    tracedDesktop(f, "fscommand"_s, [&] {
      f.classOf<api::glint_system::FSCommand>()._fscommand(hasCommand ? f.toString(f.getIndex(args, 1)) : nullptr,
                                                           hasArgument ? f.toString(f.getIndex(args, 2)) : nullptr);
      imports::trace(f, "fscommand sent"_s);
    });
  }
  pc::Value directory = f.get(event, "currentDirectory"_n);
  // A null directory is traced as it is; nativePath is read only from a real one. The events made
  // by invokeEvent come this way with null.
  imports::trace(f, "invoke"_s, f.get(event, "reason"_n), f.call(f.get(event, "arguments"_n), "join"_n, f.str(","_s)),
                 directory.isNull() ? directory : f.get(directory, "nativePath"_n));
  // An opened URL: the source application and annotation, null when the
  // system gave none.
  if (f.strictEquals(f.get(event, "reason"_n), pc::Value::of(f.str("openUrl"_s))) &&
      f.strictEquals(f.get(f.get(event, "arguments"_n), "length"_n), pc::Value::of(3)))
    imports::trace(f, "openUrl from"_s, f.getIndex(f.get(event, "arguments"_n), 1),
                   f.getIndex(f.get(event, "arguments"_n), 2));
  // A launch by a notification: its one argument holds the payload.
  if (f.strictEquals(f.get(event, "reason"_n), pc::Value::of(f.str("notification"_s)))) {
    // The one argument is an object whose properties are the payload's entries, not a text.
    pc::Value note = f.getIndex(f.get(event, "arguments"_n), 0);
    tq::ScriptObject* o = note.object();
    // The property walk starts from 0 and ends when nextNameIndex answers 0. An argument that is
    // no object gives a null pointer, and the loop then starts at 0 and does nothing.
    for (int32_t i = o ? o->nextNameIndex(0) : 0; i > 0; i = o->nextNameIndex(i))
      imports::trace(f, "payload"_s, pc::Value::fromWord(o->nextName(i)), pc::Value::fromWord(o->nextValue(i)));
  }
}

// Attached on frame 3 to hear an event that came before it. Its own label separates it from
// Doc_onInvoke, which stays attached, and it ignores the burst that frame 5 sends while it is
// listening.
void Doc_onLateInvoke(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  if (isBurst(f, event)) return;
  imports::trace(f, "late invoke"_s, f.get(event, "reason"_n),
                 f.call(f.get(event, "arguments"_n), "join"_n, f.str(","_s)));
}

// The third frame adds a second "invoke" listener: the event it missed
// comes on the next timer tick.
void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  // The count is raised first, so the first frame is number 1, and the steps below are keyed to
  // it: 1 the window, 2 a requested close, 3 and 4 late listeners, 5 the burst, 8 its count, and
  // 10, 30 and 50 the network. The _background cases follow the application's activity instead and
  // may fall on any frame.
  set__frames(self, _frames(self) + 1);
  const int32_t n = _frames(self);
  if (n == 1) windowSteps(f, self);
  // Frame 2, so that windowSteps has finished with the window on frame 1 before it is closed.
  if (n == 2 && _closeAsked(self)) {
    pc::Value w = stageWindow(f, self);
    f.call(w, "close"_n);
    imports::trace(f, "close requested"_s, f.get(w, "closed"_n));
  }
  // Read once, so that the branches below judge the same state: those for 1, 2 and 3 need an
  // inactive application and the one for 4 an active one, so at most one of them runs in a frame.
  const bool active = f.toBoolean(f.get(app(f), "isActive"_n));
  // The end of the 3D case, which goes 3, 4, 0: cleared once while inactive, and once more on the
  // first active frame after that.
  if (_background(self) == 4 && active) {
    tracedDesktop(f, "3d clear when active"_s, [&] {
      clearContext(f, self);
      imports::trace(f, "3d clear when active"_s);
    });
    // Set outside the traced body, so the case ends even when the clear raised an error. Inside
    // it, an error would make the step repeat on every active frame.
    set__background(self, 0);
  }
  // Also taken when no context has arrived yet: clearContext then does nothing, the lines are
  // traced all the same, and the case moves on to 4.
  if (_background(self) == 3 && !active) {
    imports::trace(f, "frame while inactive"_s);
    tracedDesktop(f, "3d clear while inactive"_s, [&] {
      clearContext(f, self);
      imports::trace(f, "3d clear while inactive"_s);
    });
    set__background(self, 4);
  }
  // Covers 1 and 2 only. Both trace a single inactive frame and end at 0; for 2 background
  // execution is switched off again first, while for 1 it stays on.
  if (_background(self) > 0 && _background(self) < 3 && !active) {
    imports::trace(f, "frame while inactive"_s);
    if (_background(self) == 2) {
      f.set(app(f), "executeInBackground"_n, false);
      imports::trace(f, "execute in background"_s, f.get(app(f), "executeInBackground"_n));
    }
    set__background(self, 0);
  }
  // Calls the application's onNetworkChange directly. Doc_onNetwork traces the frame on which the
  // resulting event is heard, so the spacing of 20 frames shows whether each call gives an event
  // and how soon.
  if (n == 10 || n == 30 || n == 50) f.call(app(f), "onNetworkChange"_n);
  // One frame after the first late listener, to see what a further listener receives once another
  // has already been served.
  if (n == 4) f.call(app(f), "addEventListener"_n, f.str("invoke"_s), listenerOf(f, self, "onSecondLateInvoke"_n));
  if (n == 5) {
    // The 70 events go out before onBurst is attached, so _burstHeard counts only those handed
    // over afterwards, not direct deliveries. The listeners already attached hear the burst as
    // well and drop it through isBurst.
    for (int32_t i = 0; i < 70; ++i) f.call(app(f), "dispatchEvent"_n, invokeEvent(f, "x"_s, "burst"_s));
    f.call(app(f), "addEventListener"_n, f.str("invoke"_s), listenerOf(f, self, "onBurst"_n));
  }
  // Three frames after the burst, which leaves time for the missed events to be handed to the new
  // listener.
  if (n == 8) imports::trace(f, "burst replayed"_s, _burstHeard(self));
  // What follows belongs to frame 3 alone; a step for another frame has to stand above this line.
  if (n != 3) return;
  imports::trace(f, "adding a late invoke listener"_s);
  f.call(app(f), "addEventListener"_n, f.str("invoke"_s), listenerOf(f, self, "onLateInvoke"_n));
}

// The first "exiting" is refused; the second lets the run end.
void Doc_onExiting(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  // The count may already be 1 when Doc_onInvoke was asked to close; this raise then makes it 2
  // and the refusal is passed over.
  set__exits(self, _exits(self) + 1);
  NN<api::glint_events::Event> event = f.deref(e);
  if (_exits(self) == 1) {
    // Whether the event is cancelable is traced with it, since preventDefault has an effect only
    // on an event that is.
    event.preventDefault();
    imports::trace(f, "exiting prevented"_s, event.cancelable());
    return;
  }
  imports::trace(f, "exiting"_s);
}

// Serves the six window events that windowSteps listens for. "move" and "resize" carry the bounds
// before and after the change and are done with after tracing them; the others report whether the
// window counts as closed at that moment, which sets "closing" apart from "close".
void Doc_onWindowEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  String* type = f.deref(e).type();
  if (f.strictEquals(pc::Value::of(type), pc::Value::of(f.str("move"_s))) ||
      f.strictEquals(pc::Value::of(type), pc::Value::of(f.str("resize"_s)))) {
    imports::trace(f, type, rectText(f, f.get(event, "beforeBounds"_n)), rectText(f, f.get(event, "afterBounds"_n)));
    return;
  }
  pc::Value w = f.get(event, "target"_n);
  imports::trace(f, type, f.get(w, "closed"_n));
  // Only "close" comes when the window is gone, so this is where a closed window can be tried: one
  // read and two writes, each wrapped to report its own answer.
  if (f.strictEquals(pc::Value::of(type), pc::Value::of(f.str("close"_s)))) {
    tracedDesktop(f, "closed title"_s, [&] { f.get(w, "title"_n); });
    tracedDesktop(f, "closed bounds"_s, [&] { f.set(w, "x"_n, 5); });
    tracedDesktop(f, "closed alwaysInFront"_s, [&] { f.set(w, "alwaysInFront"_n, pc::Value::of(true)); });
  }
}

// Serves the application's status event, the document's activation and throttle events, and the
// stage's resize. Those with fields of their own are traced with them; the rest fall to the last
// branch and appear under "stage", even when the document sent them.
void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  String* type = f.deref(e).type();
  if (f.strictEquals(pc::Value::of(type), pc::Value::of(f.str("status"_s))))
    imports::trace(f, "status"_s, f.get(event, "code"_n), f.get(event, "level"_n));
  else if (f.strictEquals(pc::Value::of(type), pc::Value::of(f.str("throttle"_s))))
    imports::trace(f, "throttle"_s, f.get(event, "state"_n), f.get(event, "targetFrameRate"_n));
  else
    imports::trace(f, "stage"_s, type);
}

// Traces the type beside the time since the last input, which can be held against the threshold of
// 5 that the constructor left.
void Doc_onPresence(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, f.deref(e).type(), f.get(app(f), "timeSinceLastUserInput"_n));
}

}  // namespace desktopdoc::impl

namespace desktopdoc::impl {

// Heard after Doc_onFrame calls onNetworkChange on frames 10, 30 and 50, or on a real change of
// the network. The frame count shows how long after the call the event came.
void Doc_onNetwork(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "networkChange on frame"_s, _frames(self));
}

}  // namespace desktopdoc::impl

namespace desktopdoc::impl {

// The listener added on frame 4. It does the work of Doc_onLateInvoke under another label, so the
// trace tells which of the two a missed event reached.
void Doc_onSecondLateInvoke(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  if (isBurst(f, event)) return;
  imports::trace(f, "second late invoke"_s, f.get(event, "reason"_n),
                 f.call(f.get(event, "arguments"_n), "join"_n, f.str(","_s)));
}

void Doc_onBurst(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  // Counts in silence; Doc_onFrame traces the sum on frame 8. Events with another reason that were
  // kept for late listeners may reach this one too and are left out.
  if (isBurst(f, pc::Value::ofObject(e.p))) set__burstHeard(self, _burstHeard(self) + 1);
}

}  // namespace desktopdoc::impl

namespace desktopdoc::impl {

using api::glint_system::Worker;
using api::glint_system::WorkerDomain;
using tq_desktopdoc::ExitingWorker;
using tq_desktopdoc::WorkerMain;
using tq_desktopdoc::WorkerMovie;

// Starts a second movie as a worker and then watches it from here. The worker sets an idle mode of
// its own, so the main application's mode is traced at the start and at each change of state, to
// show whether the worker's setting crosses over.
void WorkerMain_ctor(pc::FrameOf<WorkerMain>& f, NN<WorkerMain> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // WorkerMovie is constructed for its bytes: the object is handed to createWorker as the movie to
  // run. The `true` passed with it asks for application privileges for the worker.
  pc::Value bytes = f.construct(f.classOf<WorkerMovie>());
  NN<Worker> worker = f.deref(
      f.deref(f.classOf<WorkerDomain>().current()).createWorker(pc::handleOf<pc::ObjectHandle>(bytes.object()), true));
  // Kept before the listener is added and the worker started, because WorkerMain_onState reads the
  // worker from this field.
  set__worker(self, worker);
  // Added before start, so that the first change of state is not missed.
  worker.addEventListener(f.str("workerState"_s), pc::ObjectHandle{f.get(self, "onState"_n).object()});
  worker.start();
  imports::trace(f, "main idle mode"_s, f.get(app(f), "systemIdleMode"_n));
}

// The state is read from the stored worker, not from the event, so it is the state at the time of
// the trace.
void WorkerMain_onState(pc::FrameOf<WorkerMain>& f, NN<WorkerMain> self, api::glint_events::Event e) {
  imports::trace(f, "worker"_s, f.deref(_worker(self)).state(), "main idle mode"_s, f.get(app(f), "systemIdleMode"_n));
}

// The worker's side: the application and window classes as seen from a worker, ending with a call
// to exit. The unsupported-desktop steps are the ones the main movie runs, so the two traces can
// be compared line by line.
void ExitingWorker_ctor(pc::FrameOf<ExitingWorker>& f, NN<ExitingWorker> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  const pc::Value a = app(f);
  imports::trace(f, "in worker"_s, f.classOf<NativeWindow>().isSupported(), f.get(a, "autoExit"_n),
                 f.get(f.get(a, "openedWindows"_n), "length"_n));
  // This is the change that WorkerMain looks out for in the main application's idle mode.
  f.set(a, "systemIdleMode"_n, f.str("keepAwake"_s));
  f.set(a, "idleThreshold"_n, 4);  // changes nothing here, and refuses nothing
  imports::trace(f, "worker idle mode"_s, f.get(a, "systemIdleMode"_n), f.get(a, "idleThreshold"_n));
  tracedDesktop(f, "worker window"_s, [&] { f.construct<NativeWindow>(f.construct<NativeWindowInitOptions>()); });
  // False leaves out the Clipboard drag, which only the main player may make.
  traceUnsupportedDesktop(f, pc::Value::ofObject(self.p), false);
  // A worker has no display to describe: updates are quietly nothing.
  pc::Value acc = f.getDefinition("glint.accessibility::Accessibility"_n);
  f.call(acc, "updateProperties"_n);
  imports::trace(f, "worker accessibility"_s, f.get(acc, "active"_n));
  tracedDesktop(f, "worker sendEvent"_s, [&] { f.call(acc, "sendEvent"_n, pc::Value::null(), 0, 0); });
  // The line that follows shows whether code in the worker still runs once it has asked to exit.
  f.call(a, "exit"_n, 3);
  imports::trace(f, "worker after exit"_s);
}

// The layer's context, configured and cleared once; its refusal traced.
void Doc_onContext(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  // Anything but "context3DCreate" is the layer's error event; it leaves _context unset, so later
  // calls of clearContext do nothing.
  if (!f.strictEquals(f.get(event, "type"_n), pc::Value::of(f.str("context3DCreate"_s)))) {
    imports::trace(f, "3d context"_s, f.get(event, "type"_n), f.get(event, "errorID"_n));
    return;
  }
  pc::Value c = f.get(firstLayer3D(f, self), "context3D"_n);
  // Stored before clearContext is called, since that function takes the context from this field
  // and would otherwise return without clearing.
  set__context(self, c);
  // The back buffer has to be configured before it can be cleared: here 32 by 32, without
  // antialiasing and without depth and stencil.
  f.call(c, "configureBackBuffer"_n, 32, 32, 0, false);
  clearContext(f, self);
  imports::trace(f, "3d context"_s, f.get(c, "profile"_n));
}

namespace {

using api::glint_notifications::RemoteNotifier;
using api::glint_notifications::RemoteNotifierSubscribeOptions;
using tq_desktopdoc::Notify;

// Joins through the script method, so it works on an Array and on a Vector alike.
pc::Value joined(pc::Frame& f, pc::Value list) { return f.call(list, "join"_n, f.str(","_s)); }

}  // namespace

// First tries the notification style list and the permission classes, then subscribes a real
// notifier. The subscription comes last because its answers arrive as events: Notify_onToken and
// Notify_onNotification carry the run on from there.
void Notify_ctor(pc::FrameOf<Notify>& f, NN<Notify> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  imports::trace(f, "styles"_s, joined(f, pc::Value::ofObject(f.classOf<RemoteNotifier>().supportedNotificationStyles().p)));
  NN<RemoteNotifierSubscribeOptions> options = f.construct<RemoteNotifierSubscribeOptions>();
  imports::trace(f, "new options"_s, f.get(pc::Value::ofObject(options.notificationStyles().p), "length"_n));
  // A list with one name that is no style, "video", and one style given twice, so the "kept" line
  // shows what becomes of unknown names and of duplicates.
  options.set_notificationStyles(
      tq::moviedocs::stringVector(f, {f.str("badge"_s), f.str("video"_s), f.str("alert"_s), f.str("badge"_s)}));
  imports::trace(f, "kept"_s, joined(f, pc::Value::ofObject(options.notificationStyles().p)));
  // An empty handle sets null; the length read below shows that a list still comes back.
  options.set_notificationStyles(pc::ObjectHandle{});
  imports::trace(f, "kept of null"_s, f.get(pc::Value::ofObject(options.notificationStyles().p), "length"_n));
  // 10^5 entries, every other one a style: only the styles are kept.
  tq::Toplevel* top = f.toplevel();
  // Built directly on the VM's vector, starting empty. Each write goes to the index equal to the
  // current length and so appends, which is why the loop has to run upwards from 0.
  tq::VectorInstanceBase* many = tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
  // The two texts are made once and shared by all the entries, instead of 100000 new strings.
  const tq::Atom sound = f.str("sound"_s)->toAtom(), other = f.str("mosaic"_s)->toAtom();
  for (uint32_t i = 0; i < 100000; ++i) many->setUintProperty(i, i % 2 ? other : sound);
  options.set_notificationStyles(pc::handleOf<pc::ObjectHandle>(many));
  pc::Value kept = pc::Value::ofObject(options.notificationStyles().p);
  // Even indices hold "sound" and odd ones "mosaic", so 50000 entries are styles and 49999 is the
  // index of the last one kept.
  imports::trace(f, "kept of many"_s, f.get(kept, "length"_n), f.getIndex(kept, 49999));
  pc::Value style = f.getDefinition("glint.notifications::NotificationStyle"_n);
  imports::trace(f, "style names"_s, f.get(style, "ALERT"_n), f.get(style, "SOUND"_n), f.get(style, "BADGE"_n));
  pc::Value status = f.getDefinition("glint.permissions::PermissionStatus"_n);
  imports::trace(f, "status names"_s, f.get(status, "UNKNOWN"_n), f.get(status, "GRANTED"_n), f.get(status, "DENIED"_n),
                 f.get(status, "ONLY_WHEN_IN_USE"_n));
  // A manager script makes names no resource: it asks nothing.
  pc::Value manager = f.construct(f.getDefinition("glint.permissions::PermissionManager"_n));
  // onStray is used here too, so an answer to this request would show up as a "stray token" line.
  f.call(manager, "addEventListener"_n, f.str("permissionStatus"_s), f.get(self, "onStray"_n));
  f.call(manager, "requestPermission"_n);
  imports::trace(f, "manager"_s, f.get(manager, "resourceType"_n), f.get(manager, "permissionStatus"_n));

  // A notifier that stops listening is off the list: it hears no token.
  pc::Value stray = pc::Value::ofObject(f.construct<RemoteNotifier>().p);
  f.call(stray, "addEventListener"_n, f.str("token"_s), f.get(self, "onStray"_n));
  f.call(stray, "addEventListener"_n, f.str("token"_s), f.get(self, "onStray"_n));  // the same: not counted
  // One removal is enough after two adds, because adding the same listener again did not count.
  // Had it counted, this notifier would still be listening and onStray would trace.
  f.call(stray, "removeEventListener"_n, f.str("token"_s), f.get(self, "onStray"_n));

  NN<RemoteNotifier> notifier = f.construct<RemoteNotifier>();
  // Stored before subscribing, because Notify_onToken reaches back for it to unsubscribe.
  set__notifier(self, notifier);
  pc::Value n = pc::Value::ofObject(notifier.p);
  f.call(n, "addEventListener"_n, f.str("token"_s), f.get(self, "onToken"_n));
  f.call(n, "addEventListener"_n, f.str("notification"_s), f.get(self, "onNotification"_n));
  // Replaces the 50000 styles left from the step above; the same options object is used for the
  // subscription.
  options.set_notificationStyles(tq::moviedocs::stringVector(f, {f.str("alert"_s), f.str("badge"_s)}));
  notifier.subscribe(options);
}

void Notify_onToken(pc::FrameOf<Notify>& f, NN<Notify> self, api::glint_events::Event e) {
  // Only the token's length and whether it is lower-case hex are traced. The token differs between
  // installations, and its text would make the trace differ too.
  const std::string token = tq::utf8Text(f.toString(f.get(pc::Value::ofObject(e.p), "tokenId"_n)));
  // Starts false for an empty token, which the loop alone would have let through as hex.
  bool hex = !token.empty();
  for (char c : token) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  imports::trace(f, "token"_s, int32_t(token.size()), hex);
  set__tokens(self, _tokens(self) + 1);
  // The first token ends the subscription. A later one would be traced and counted but would not
  // unsubscribe again.
  if (_tokens(self) == 1) NN<RemoteNotifier>(_notifier(self).p).unsubscribe();
}

// Listens where no event is expected: on the permission manager without a resource and on the
// notifier that was taken off the list. A line from here means one of them was heard after all.
void Notify_onStray(pc::FrameOf<Notify>& f, NN<Notify> self, api::glint_events::Event e) {
  imports::trace(f, "stray token"_s);
}

void Notify_onNotification(pc::FrameOf<Notify>& f, NN<Notify> self, api::glint_events::Event e) {
  // The payload arrives as an object in `data`; the two fields are read by name from it.
  pc::Value data = f.get(pc::Value::ofObject(e.p), "data"_n);
  imports::trace(f, "notification"_s, f.get(data, "alert"_n), f.get(data, "sound"_n));
}

// --- Printing: the print job and the installer -----------------------------

void Printing_ctor(pc::FrameOf<Printing>& f, NN<Printing> self) {
  // Follows one print job through its defaults, its setters and then its calls in and out of
  // order, and goes on to the option classes and the installer. Calls that may be refused are
  // wrapped; terminate, selectPaperSize and install are not, so an error from one of those would
  // end the constructor.
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value jobClass = f.getDefinition("glint.printing::PrintJob"_n);
  imports::trace(f, "print support"_s, f.get(jobClass, "isSupported"_n), f.get(jobClass, "active"_n),
                 f.get(jobClass, "supportsPageSetupDialog"_n), f.get(jobClass, "printers"_n));
  pc::Value job = f.construct(jobClass);
  imports::trace(f, "new job"_s, f.get(job, "orientation"_n), f.get(job, "printer"_n), f.get(job, "jobName"_n));
  f.set(job, "jobName"_n, f.str("homework"_s));
  f.set(job, "orientation"_n, f.get(f.getDefinition("glint.printing::PrintJobOrientation"_n), "LANDSCAPE"_n));
  f.set(job, "copies"_n, int32_t(3));
  // Reads back the three values just set, next to the printer, which was left alone.
  imports::trace(f, "kept"_s, f.get(job, "jobName"_n), f.get(job, "orientation"_n), f.get(job, "printer"_n),
                 f.get(job, "copies"_n));
  imports::trace(f, "pages"_s, f.get(job, "firstPage"_n), f.get(job, "lastPage"_n), f.get(job, "pageWidth"_n),
                 f.get(job, "pageHeight"_n), f.get(job, "paperWidth"_n), f.get(job, "paperHeight"_n),
                 f.get(job, "isColor"_n), f.get(job, "maxPixelsPerInch"_n), f.get(job, "paperArea"_n),
                 f.get(job, "printableArea"_n));
  tracedDesktop(f, "start"_s, [&] { f.call(job, "start"_n); });
  f.call(job, "terminate"_n);
  // The same call as before, now on a job that has been terminated; a difference between the two
  // lines would come from terminate.
  tracedDesktop(f, "start after terminate"_s, [&] { f.call(job, "start"_n); });
  tracedDesktop(f, "start2"_s, [&] { f.call(job, "start2"_n); });
  tracedDesktop(f, "send"_s, [&] { f.call(job, "send"_n); });
  // The page offered is this sprite itself, and no start has been seen to succeed before it.
  tracedDesktop(f, "addPage"_s, [&] { f.call(job, "addPage"_n, pc::Value::ofObject(self.p)); });
  tracedDesktop(f, "page setup"_s, [&] { f.call(job, "showPageSetupDialog"_n); });
  f.call(job, "selectPaperSize"_n, f.get(f.getDefinition("glint.printing::PaperSize"_n), "A4"_n));

  pc::Value options = f.construct(f.getDefinition("glint.printing::PrintJobOptions"_n));
  imports::trace(f, "new options"_s, f.get(options, "printAsBitmap"_n), f.get(options, "printMethod"_n),
                 f.get(options, "pixelsPerInch"_n));
  // The constructor's one argument is printAsBitmap, so this line differs from the defaults above
  // in that property alone.
  pc::Value bitmapOptions = f.construct(f.getDefinition("glint.printing::PrintJobOptions"_n), true);
  imports::trace(f, "bitmap options"_s, f.get(bitmapOptions, "printAsBitmap"_n));
  f.set(options, "printMethod"_n, f.str("vector"_s));
  imports::trace(f, "method"_s, f.get(options, "printMethod"_n));
  // "draft" is none of the method names traced below. The method was "vector" before, so the
  // "method after" line shows whether a refused set leaves the old value.
  tracedDesktop(f, "method draft"_s, [&] { f.set(options, "printMethod"_n, f.str("draft"_s)); });
  imports::trace(f, "method after"_s, f.get(options, "printMethod"_n));
  pc::Value ui = f.construct(f.getDefinition("glint.printing::PrintUIOptions"_n));
  imports::trace(f, "ui options"_s, f.get(ui, "minPage"_n), f.get(ui, "maxPage"_n), f.get(ui, "disablePageRange"_n));
  pc::Value paper = f.getDefinition("glint.printing::PaperSize"_n);
  imports::trace(f, "paper"_s, f.get(paper, "LETTER"_n), f.get(paper, "ENV_10"_n), f.get(paper, "JIS_B5"_n),
                 f.get(paper, "CHOUKEI4GOU"_n), f.get(paper, "ENV_PERSONAL"_n));
  pc::Value method = f.getDefinition("glint.printing::PrintMethod"_n);
  imports::trace(f, "methods"_s, f.get(method, "AUTO"_n), f.get(method, "VECTOR"_n), f.get(method, "BITMAP"_n),
                 f.get(f.getDefinition("glint.printing::PrintJobOrientation"_n), "PORTRAIT"_n));

  pc::Value installerClass = f.getDefinition("glint.system::ApplicationInstaller"_n);
  pc::Value installer = f.construct(installerClass);
  f.call(installer, "install"_n);
  imports::trace(f, "installer"_s, f.get(installer, "isInstalled"_n),
                 f.call(installerClass, "stringsDigest"_n, pc::Value::null()),
                 f.call(installerClass, "iconDigest"_n, pc::Value::null()), f.get(installer, "isInstalled"_n));
}


// Reflection seen from a movie: qualified names, the alias that describeType reports before and
// after a class is registered, and two commands to the host. The order matters, since registering
// the alias changes what later descriptions of Point say.
void Types_ctor(pc::FrameOf<Types>& f, NN<Types> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value point = f.getDefinition("glint.geom::Point"_n);
  pc::Value utilsName = f.getDefinition("glint.utils::getQualifiedClassName"_n);
  pc::Value superName = f.getDefinition("glint.utils::getQualifiedSuperclassName"_n);
  pc::Value describe = f.getDefinition("glint.utils::describeType"_n);
  // The functions live in packages, not on an object, so they are called with a null receiver. A
  // class, an instance and a plain integer are each asked for a name.
  imports::trace(f, "names"_s, f.callValue(utilsName, pc::Value::null(), point),
                 f.callValue(superName, pc::Value::null(), pc::Value::ofObject(self.p)),
                 f.callValue(utilsName, pc::Value::null(), int32_t(3)));
  // describeType answers with XML. Asking for an attribute that is not there gives an empty list
  // rather than an error, so a class without an alias is recognised by the length 0.
  auto aliasOf = [&](pc::Value v) {
    pc::Value x = f.callValue(describe, pc::Value::null(), v);
    return f.call(x, "attribute"_n, f.str("alias"_s));
  };
  // Rectangle is never given an alias, so its length at the end shows that registering one for
  // Point left other classes alone.
  pc::Value rect = f.construct(f.getDefinition("glint.geom::Rectangle"_n));
  // Must come before registerClassAlias, or the "before" line would already find the alias.
  imports::trace(f, "alias before"_s, f.call(aliasOf(f.construct(point)), "length"_n));
  f.callValue(f.getDefinition("glint.net::registerClassAlias"_n), pc::Value::null(), f.str("tq.Point"_s), point);
  pc::Value described = f.callValue(describe, pc::Value::null(), f.construct(point));
  imports::trace(f, "alias"_s, aliasOf(f.construct(point)), f.call(described, "attribute"_n, f.str("name"_s)),
                 f.call(aliasOf(rect), "length"_n));
  // One command without an argument and one with, to cover the optional second parameter.
  f.callValue(f.getDefinition("glint.system::fscommand"_n), pc::Value::null(), f.str("allowscale"_s));
  f.callValue(f.getDefinition("glint.system::fscommand"_n), pc::Value::null(), f.str("quit"_s), f.str("now"_s));
  imports::trace(f, "commands sent"_s);
}

// --- Crypto: Digest and Encryption -----------------------------------------

namespace {

// A new byte array holding the bytes of `hex`.
pc::Value bytesOfHex(pc::Frame& f, const char* hex) {
  // Each writeByte moves the position on, so the array comes back positioned at its end: 16 after
  // a 16-byte key. The position traces in Crypto_ctor build on this.
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Takes two digits at a time, so "616263" gives the bytes 61, 62 and 63 in hex. A last digit
  // without a partner is dropped, and the pairs must be hex digits, since std::stoi throws on text
  // it cannot read.
  for (const char* p = hex; p[0] && p[1]; p += 2)
    f.call(b, "writeByte"_n, int32_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

// A byte array's bytes as lower-case hex, its position untouched; "null"
// for null.
String* hexOf(pc::Frame& f, pc::Value v) {
  // An object that is no byte array ends as "null" as well, since asByteArray yields no pointer
  // for it.
  tq::ByteArrayObject* o = v.isNullOrUndefined() ? nullptr : tq::ByteArrayObject::asByteArray(v.word());
  if (!o) return f.str("null"_s);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const tq::ByteArray& b = o->bytes();
  for (uint32_t i = 0; i < b.length(); ++i) {
    // High half first, then the low one: the byte 2b becomes "2" and "b". Reading the storage
    // directly is what leaves the position alone.
    out += kDigits[b.readableData()[i] >> 4];
    out += kDigits[b.readableData()[i] & 15];
  }
  // The length is passed along, so the text is not measured by looking for an end mark.
  return f.core()->newStringUTF8(out.data(), int32_t(out.size()));
}

}  // namespace

// Runs known short messages through the digests, then a digest fed in parts, then AES in both
// directions, and last the inputs that should be refused. Several lines are made to agree with
// each other, so a maintainer can check the trace against itself.
void Crypto_ctor(pc::FrameOf<Crypto>& f, NN<Crypto> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value digest = f.getDefinition("zoa.security::Digest"_n);
  imports::trace(f, "names"_s, f.get(digest, "SHA1"_n), f.get(digest, "SHA256"_n), f.get(digest, "SHA512"_n),
                 f.get(digest, "MD5"_n));
  pc::Value empty = bytesOfHex(f, "");
  pc::Value abc = bytesOfHex(f, "616263");
  // One name is written out and the other calls below use the class constants, so both ways of
  // naming an algorithm are tried.
  imports::trace(f, "empty"_s, hexOf(f, f.call(digest, "hash"_n, f.str("SHA-256"_s), empty)),
                 hexOf(f, f.call(digest, "hash"_n, f.str("MD5"_s), empty)));
  imports::trace(f, "abc"_s, hexOf(f, f.call(digest, "hash"_n, f.get(digest, "SHA1"_n), abc)),
                 hexOf(f, f.call(digest, "hash"_n, f.get(digest, "SHA256"_n), abc)));
  imports::trace(f, "abc"_s, hexOf(f, f.call(digest, "hash"_n, f.get(digest, "SHA512"_n), abc)),
                 hexOf(f, f.call(digest, "hash"_n, f.get(digest, "MD5"_n), abc)));
  // Three names that differ from "SHA-256" in one way each: in case, in size and by being null.
  tracedDesktop(f, "lower case"_s, [&] { f.construct(digest, f.str("sha-256"_s)); });
  tracedDesktop(f, "unknown"_s, [&] { f.construct(digest, f.str("SHA-384"_s)); });
  tracedDesktop(f, "null name"_s, [&] { f.construct(digest, pc::Value::null()); });
  tracedDesktop(f, "hash null"_s, [&] { f.call(digest, "hash"_n, f.str("SHA-256"_s), pc::Value::null()); });

  // A message in parts: a slice of one array, then a text; the position
  // the writes leave plays no part, and a second digest covers the same.
  pc::Value d = f.construct(digest, f.str("SHA-256"_s));
  // Offset 1 and length 2 take the bytes 61 62 out of ff 61 62 ff. With the "c" that follows the
  // message is "abc", so "parts" should equal the SHA-256 traced for it above.
  f.call(d, "writeBytes"_n, bytesOfHex(f, "ff6162ff"), uint32_t(1), uint32_t(2));
  f.call(d, "writeUTFBytes"_n, f.str("c"_s));
  pc::Value first = f.call(d, "digest"_n);
  imports::trace(f, "parts"_s, hexOf(f, first));
  imports::trace(f, "again"_s, hexOf(f, f.call(d, "digest"_n)));
  f.call(d, "reset"_n);
  // With nothing written since the reset, this should equal the SHA-256 of the empty message.
  imports::trace(f, "reset"_s, hexOf(f, f.call(d, "digest"_n)));
  // The writing methods are the byte array's: its endian decides.
  pc::Value le = f.construct(digest, f.str("SHA-1"_s));
  f.set(le, "endian"_n, f.str("littleEndian"_s));
  // 258 is 0102 in hex and goes in as 02 01; -16777216 is ff000000 and goes in as 00 00 00 ff.
  // With 00 for false and ff for -1 the digest covers the eight bytes 02 01 00 00 00 ff 00 ff.
  f.call(le, "writeShort"_n, int32_t(258));
  f.call(le, "writeInt"_n, int32_t(-16777216));
  f.call(le, "writeBoolean"_n, false);
  f.call(le, "writeByte"_n, int32_t(-1));
  imports::trace(f, "little endian"_s, f.get(le, "endian"_n), f.get(le, "objectEncoding"_n),
                 hexOf(f, f.call(le, "digest"_n)));

  pc::Value enc = f.getDefinition("zoa.security::Encryption"_n);
  pc::Value key = bytesOfHex(f, "2b7e151628aed2a6abf7158809cf4f3c");
  pc::Value iv = bytesOfHex(f, "000102030405060708090a0b0c0d0e0f");
  // 32 bytes, two AES blocks, so the result also depends on how the second block is chained to the
  // first.
  pc::Value plain = bytesOfHex(f, "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  // The iv is read from its start wherever its position was; the data's
  // and key's positions (at their ends here) stay where they are.
  f.set(iv, "position"_n, uint32_t(5));
  pc::Value sealed = f.call(enc, "encrypt"_n, plain, key, iv);
  // The positions should read 5 for the iv, as set above, 32 for the data and 16 for the key.
  imports::trace(f, "aes-128"_s, hexOf(f, sealed), f.get(iv, "position"_n), f.get(plain, "position"_n),
                 f.get(key, "position"_n));
  // The same key and iv turn the sealed bytes back, so the "opened" line should show the hex of
  // `plain`.
  pc::Value opened = f.call(enc, "decrypt"_n, sealed, key, iv);
  imports::trace(f, "opened"_s, hexOf(f, opened), f.get(opened, "position"_n), f.get(iv, "position"_n));
  pc::Value key256 = bytesOfHex(f, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  // The longer key has 32 bytes. The data is the first block of `plain`, and the iv is still the
  // one positioned at 5.
  imports::trace(f, "aes-256"_s, hexOf(f, f.call(enc, "encrypt"_n, bytesOfHex(f, "6bc1bee22e409f96e93d7e117393172a"),
                                                 key256, iv)));
  imports::trace(f, "aes empty"_s, f.get(f.call(enc, "encrypt"_n, empty, key, iv), "length"_n));
  // 15 bytes, and 17 in the next step, lie on either side of the 16-byte block; one goes to
  // encrypt and the other to decrypt, so both directions are asked to judge a length.
  tracedDesktop(f, "data 15"_s, [&] { f.call(enc, "encrypt"_n, bytesOfHex(f, "000102030405060708090a0b0c0d0e"), key, iv); });
  tracedDesktop(f, "data 17"_s, [&] {
    f.call(enc, "decrypt"_n, bytesOfHex(f, "000102030405060708090a0b0c0d0e0f10"), key, iv);
  });
  // Both the key, at 20 bytes, and the iv, at 8, have a wrong length, so the error tells which is
  // looked at first. The next step has only the iv wrong.
  tracedDesktop(f, "key 20 iv 8"_s, [&] {
    f.call(enc, "encrypt"_n, plain, bytesOfHex(f, "000102030405060708090a0b0c0d0e0f10111213"),
           bytesOfHex(f, "0001020304050607"));
  });
  tracedDesktop(f, "iv 8"_s, [&] { f.call(enc, "encrypt"_n, plain, key, bytesOfHex(f, "0001020304050607")); });
  // Data and key are both null, which again shows which of them is reported.
  tracedDesktop(f, "null data"_s, [&] { f.call(enc, "encrypt"_n, pc::Value::null(), pc::Value::null(), iv); });
  tracedDesktop(f, "null iv"_s, [&] { f.call(enc, "decrypt"_n, plain, key, pc::Value::null()); });
  // Random content cannot be traced, so the lines give the lengths and whether the two draws are
  // equal. For two independent draws of 32 bytes that should be false.
  pc::Value r1 = f.call(enc, "getRandomBytes"_n, uint32_t(32));
  pc::Value r2 = f.call(enc, "getRandomBytes"_n, uint32_t(32));
  imports::trace(f, "random"_s, f.get(f.call(enc, "getRandomBytes"_n, uint32_t(0)), "length"_n),
                 f.get(r1, "length"_n), f.get(r1, "position"_n), hexOf(f, r1)->equals(hexOf(f, r2)));
}

// Traces what the body raised and its class (an IllegalOperationError's
// text, like the base class's, starts "Error").
template <class F>
void tracedIllegal(pc::Frame& f, pc::StrLit what, F body) {
  // Works as tracedDesktop does, with the error's qualified class name added after its text, since
  // the text alone does not tell the subclasses apart.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e),
                              f.callValue(f.getDefinition("glint.utils::getQualifiedClassName"_n), pc::Value::null(),
                                          pc::Value::ofObject(e.p)));
             }));
}

// Four calls expected to fail, each made under tracedIllegal, and then one that should succeed.
// The last shows that the failures before it did not leave the encryption unusable.
void CryptoFailure_ctor(pc::FrameOf<CryptoFailure>& f, NN<CryptoFailure> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value enc = f.getDefinition("zoa.security::Encryption"_n);
  pc::Value digest = f.getDefinition("zoa.security::Digest"_n);
  pc::Value key = bytesOfHex(f, "2b7e151628aed2a6abf7158809cf4f3c");
  pc::Value iv = bytesOfHex(f, "000102030405060708090a0b0c0d0e0f");
  // 48 bytes, three AES blocks; the "two blocks" call at the end sends the first 32 of them with
  // the same key and iv.
  pc::Value three = bytesOfHex(f, "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                  "30c81c46a35ce411e5fbc1191a0a52ef");
  // A result the call never hands back stays as it was.
  pc::Value result = pc::Value::null();
  // The assignment takes place only if the call returns, so after four failures `result` is still
  // null and is traced as "null". Any other text means that one of the calls gave something back.
  tracedIllegal(f, "encrypt"_s, [&] { result = f.call(enc, "encrypt"_n, three, key, iv); });
  tracedIllegal(f, "decrypt"_s, [&] { result = f.call(enc, "decrypt"_n, three, key, iv); });
  tracedIllegal(f, "digest"_s, [&] { result = f.call(digest, "hash"_n, f.str("MD5"_s), bytesOfHex(f, "61626364656667")); });
  // One byte more than the 32 that Crypto_ctor asks for.
  tracedIllegal(f, "random"_s, [&] { result = f.call(enc, "getRandomBytes"_n, uint32_t(33)); });
  imports::trace(f, "result"_s, hexOf(f, result));
  // The same data, key and iv as the "aes-128" step of Crypto_ctor, so the two results should be
  // equal. It is not wrapped, so an error here would leave the constructor.
  imports::trace(f, "two blocks"_s,
                 hexOf(f, f.call(enc, "encrypt"_n, bytesOfHex(f, "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"),
                                 key, iv)));
}

// Reads a name before anything is written, tries the refused calls, stores and removes items, and
// reads them all back. The order makes the "before" line tell what an earlier run left in the
// store, so it may differ between a first run and a later one.
void Els_ctor(pc::FrameOf<Els>& f, NN<Els> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value els = f.getDefinition("glint.data::EncryptedLocalStore"_n);
  imports::trace(f, "store"_s, f.get(els, "isSupported"_n), f.get(els, "ENCRYPTEDLOCALSTORE_INTERNAL_ERROR"_n),
                 f.get(els, "ENCRYPTEDLOCALSTORE_VERSION_MISMATCH"_n));
  tracedIllegal(f, "before"_s, [&] {
    imports::trace(f, "before"_s, hexOf(f, f.call(els, "getItem"_n, f.str("greeting"_s))));
  });
  // Each of these four calls has one thing wrong or unusual and its own wrapper: a null name, an
  // empty name, null data, and a request for strong binding.
  tracedIllegal(f, "null name"_s, [&] { f.call(els, "getItem"_n, pc::Value::null()); });
  tracedIllegal(f, "empty name"_s, [&] { f.call(els, "setItem"_n, f.str(""_s), bytesOfHex(f, "01")); });
  tracedIllegal(f, "null data"_s, [&] { f.call(els, "setItem"_n, f.str("x"_s), pc::Value::null()); });
  tracedIllegal(f, "strongly bound"_s, [&] { f.call(els, "setItem"_n, f.str("x"_s), bytesOfHex(f, "01"), true); });
  // One body for the writes, so an error in one of them skips those after it; the "after" line
  // would then show which items are missing.
  tracedIllegal(f, "set"_s, [&] {
    f.call(els, "setItem"_n, f.str("greeting"_s), bytesOfHex(f, "68656c6c6f"));
    f.call(els, "setItem"_n, f.str("empty"_s), bytesOfHex(f, ""));
    f.call(els, "setItem"_n, f.str("gone"_s), bytesOfHex(f, "01"));
    // Removed in the same run it was stored, so "gone" can be compared below with "never", which
    // was not stored at all.
    f.call(els, "removeItem"_n, f.str("gone"_s));
  });
  // A name holding a NUL is a name of its own, not the text before it;
  // quotes are bytes like any other.
  tracedIllegal(f, "nul"_s, [&] {
    // The length 3 is given explicitly; measured as a C string the name would end after "a".
    String* cut = f.core()->newStringUTF8("a\0b", 3);
    f.call(els, "setItem"_n, pc::Value::of(cut), bytesOfHex(f, "02"));
    f.call(els, "setItem"_n, f.str("a\"'; --"_s), bytesOfHex(f, "03"));
    // Nothing is stored under plain "a", so its entry should be "null". If names were cut at the
    // NUL, it would show 02 instead. The other two should read 02 and 03.
    imports::trace(f, "nul"_s, hexOf(f, f.call(els, "getItem"_n, f.str("a"_s))),
                   hexOf(f, f.call(els, "getItem"_n, pc::Value::of(cut))),
                   hexOf(f, f.call(els, "getItem"_n, f.str("a\"'; --"_s))));
  });
  tracedIllegal(f, "after"_s, [&] {
    // "greeting" should come back as 68656c6c6f. The item stored without bytes gives a text
    // without digits, while a missing one gives "null", so the two cases stay apart in the trace.
    imports::trace(f, "after"_s, hexOf(f, f.call(els, "getItem"_n, f.str("greeting"_s))),
                   hexOf(f, f.call(els, "getItem"_n, f.str("empty"_s))),
                   hexOf(f, f.call(els, "getItem"_n, f.str("gone"_s))),
                   hexOf(f, f.call(els, "getItem"_n, f.str("never"_s))));
  });
}

// --- External: the hosting container, absent -----------------------------

void External_ctor(pc::FrameOf<External>& f, NN<External> self) {
  // Without a container around the player the plain properties can be read bare, while the two
  // calls that would need one are wrapped. The callback given to addCallback is null.
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value ei = f.getDefinition("glint.external::ExternalInterface"_n);
  imports::trace(f, "external"_s, f.get(ei, "available"_n), f.get(ei, "objectID"_n), f.get(ei, "marshallExceptions"_n));
  tracedDesktop(f, "call"_s, [&] { f.call(ei, "call"_n, f.str("alert"_s), pc::Value::of(1)); });
  tracedDesktop(f, "addCallback"_s, [&] { f.call(ei, "addCallback"_n, f.str("ping"_s), pc::Value::null()); });
}

using tq_desktopdoc::Access;
using tq_desktopdoc::AccessRole;

// Overrides the role with a value that depends on the child, so that the caller can tell both that
// the override ran and that the ID reached it: child 2 gives 42.
uint32_t AccessRole_get_accRole(pc::FrameOf<AccessRole>& f, NN<AccessRole> self, uint32_t childID) { return 40 + childID; }

// Goes through the accessibility classes, then the automation ones. The base implementation is
// read first, so that the AccessRole subclass can be held against it.
void Access_ctor(pc::FrameOf<Access>& f, NN<Access> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value acc = f.getDefinition("glint.accessibility::Accessibility"_n);
  imports::trace(f, "active"_s, f.get(acc, "active"_n));
  tracedDesktop(f, "sendEvent"_s, [&] { f.call(acc, "sendEvent"_n, pc::Value::ofObject(self.p), 0, 1); });
  tracedDesktop(f, "updateProperties"_s, [&] { f.call(acc, "updateProperties"_n); });
  pc::Value impl = f.construct(f.getDefinition("glint.accessibility::AccessibilityImplementation"_n));
  // These methods of the base implementation are called bare and together, so an error from one
  // would end the constructor; the role, the state and the selection indices follow in wrappers of
  // their own.
  imports::trace(f, "implementation"_s, f.get(impl, "stub"_n), f.get(impl, "errno"_n), f.call(impl, "get_accName"_n, 0),
                 f.call(impl, "get_accValue"_n, 0), f.call(impl, "get_accDefaultAction"_n, 0),
                 f.call(impl, "isLabeledBy"_n, pc::Value::null()), f.call(impl, "getChildIDArray"_n),
                 f.call(impl, "accLocation"_n, 0), f.call(impl, "get_accSelection"_n), f.call(impl, "get_accFocus"_n));
  f.call(impl, "accDoDefaultAction"_n, 0);
  f.call(impl, "accSelect"_n, 1, 2);
  tracedDesktop(f, "role"_s, [&] { f.call(impl, "get_accRole"_n, 0); });
  tracedDesktop(f, "state"_s, [&] { f.call(impl, "get_accState"_n, 0); });
  tracedDesktop(f, "anchor"_s, [&] { f.call(impl, "get_selectionAnchorIndex"_n); });
  tracedDesktop(f, "active index"_s, [&] { f.call(impl, "get_selectionActiveIndex"_n); });
  f.set(impl, "errno"_n, 7);
  imports::trace(f, "errno set"_s, f.get(impl, "errno"_n));
  pc::Value role = f.construct(f.classOf<AccessRole>());
  // The role should be 42 for child 2. The errno is read from a new object, so the 7 set on the
  // base instance above should not appear.
  imports::trace(f, "override"_s, f.call(role, "get_accRole"_n, 2), f.call(role, "get_selectionAnchorIndex"_n),
                 f.get(role, "errno"_n));
  tracedDesktop(f, "override state"_s, [&] { f.call(role, "get_accState"_n, 0); });
  pc::Value props = f.construct(f.getDefinition("glint.accessibility::AccessibilityProperties"_n));
  imports::trace(f, "properties"_s, f.get(props, "name"_n), f.get(props, "description"_n), f.get(props, "shortcut"_n),
                 f.get(props, "silent"_n), f.get(props, "forceSimple"_n), f.get(props, "noAutoLabeling"_n));
  pc::Value mouseClass = f.getDefinition("glint.automation::MouseAutomationAction"_n);
  pc::Value mouse = f.construct(mouseClass, f.str("mouseDown"_s), 10, 20);
  imports::trace(f, "mouse"_s, f.get(mouse, "type"_n), f.get(mouse, "stageX"_n), f.get(mouse, "stageY"_n),
                 f.get(mouse, "delta"_n), f.get(mouseClass, "MOUSE_WHEEL"_n), f.get(mouseClass, "RIGHT_MOUSE_UP"_n));
  // Changed only after the "mouse" line has been traced; the "key" line below reads both back, so
  // it shows the new type and delta.
  f.set(mouse, "delta"_n, -3);
  f.set(mouse, "type"_n, f.str("mouseWheel"_s));
  pc::Value keyClass = f.getDefinition("glint.automation::KeyboardAutomationAction"_n);
  pc::Value key = f.construct(keyClass, f.str("keyUp"_s), 65);
  imports::trace(f, "key"_s, f.get(key, "type"_n), f.get(key, "keyCode"_n), f.get(keyClass, "KEY_DOWN"_n),
                 f.get(mouse, "type"_n), f.get(mouse, "delta"_n));
  pc::Value plain = f.construct(f.getDefinition("glint.automation::AutomationAction"_n));
  imports::trace(f, "plain action"_s, f.strictEquals(f.get(plain, "type"_n), pc::Value::of(f.str(""_s))));
  pc::Value gen = f.construct(f.getDefinition("glint.automation::ActionGenerator"_n));
  f.call(gen, "generateAction"_n, mouse);
  // One action was given alone above; here the mouse and key actions go as an array, and then null
  // takes the array's place. None of these calls is wrapped, so the "generated" line means all of
  // them returned.
  f.call(gen, "generateActions"_n, f.newArray(mouse, key));
  f.call(gen, "generateActions"_n, pc::Value::null());
  imports::trace(f, "generated"_s);
  pc::Value captureClass = f.getDefinition("glint.automation::StageCaptureEvent"_n);
  pc::Value capture = f.construct(captureClass, f.get(captureClass, "CAPTURE"_n), true, false, f.str("shot.png"_s), 77, 12.5);
  // The copy's fields are traced next to the original's time, so a field that clone fails to carry
  // over would stand out: 12.5, "shot.png", 77 and true are expected.
  pc::Value copy = f.call(capture, "clone"_n);
  imports::trace(f, "capture"_s, f.get(capture, "pts"_n), f.get(copy, "pts"_n), f.get(copy, "url"_n),
                 f.get(copy, "checksum"_n), f.get(copy, "bubbles"_n));
  imports::trace(f, f.call(capture, "toString"_n));
  pc::Value config = f.getDefinition("glint.automation::Configuration"_n);
  // Only the device configuration is set; the other one is traced untouched beside it.
  f.set(config, "deviceConfiguration"_n, f.str("phone"_s));
  imports::trace(f, "configuration"_s, f.get(config, "testAutomationConfiguration"_n),
                 f.get(config, "deviceConfiguration"_n));
}

}  // namespace desktopdoc::impl
