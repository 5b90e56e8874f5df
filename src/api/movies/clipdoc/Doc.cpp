// A test movie whose document class uses the clipboard classes and traces
// what they answer.
#include "bodies/Doc.bodies.h"

#include "api/glint/desktop/NativeApplication.h"
#include "api/glint/display/Stage.h"
#include "api/glint/events/Event.h"
#include "clipdoc/tq/clipdoc/Doc.h"
#include "clipdoc/tq/clipdoc/HostileDoc.h"
#include "clipdoc/tq/clipdoc/PromiseDoc.h"
#include "clipdoc/tq/clipdoc/RollDoc.h"
#include "clipdoc/tq/clipdoc/CameraDoc.h"
#include "clipdoc/tq/clipdoc/SandboxDoc.h"
#include "clipdoc/tq/clipdoc/WrapPromise.h"
#include "api/glint/automation/Configuration.h"
#include "vm/core/objects/script_core.h"
#include "api/glint/desktop/FilePromiseWrapper.h"
#include "api/glint/events/ErrorEvent.h"
#include "api/glint/events/HTTPStatusEvent.h"
#include "api/glint/events/IOErrorEvent.h"
#include "api/glint/events/ProgressEvent.h"
#include "api/glint/events/SecurityErrorEvent.h"

namespace clipdoc::impl {

using api::glint_desktop::NativeApplication;
using tq_clipdoc::Doc;
using tq_clipdoc::HostileDoc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // An error ends the body at the statement that raised it; the steps after this call go on.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               imports::trace(f, what, "caught"_s, f.toString(e));
             }));
}

pc::Value clipboardClass(pc::Frame& f) {
  return f.getDefinition("glint.desktop::Clipboard"_n);
}
pc::Value newClipboard(pc::Frame& f) {
  return f.construct(clipboardClass(f));
}
// Fetched from the class at each use instead of being kept, so outsideInput can compare two
// fetches.
pc::Value general(pc::Frame& f) {
  return f.get(clipboardClass(f), "generalClipboard"_n);
}

// Traces the values of the calls in the order written (the arguments of
// one call would be evaluated in no fixed order).
template <class... F>
void traceInOrder(pc::Frame& f, pc::StrLit what, F... calls) {
  // The elements of a braced list are evaluated left to right, so the calls run as written. They
  // all finish before the line is traced: what a call traces itself comes out earlier, and an
  // error in one of them drops the whole line.
  pc::Value values[] = {calls()...};
  String* line = f.str(what);
  // The line is what, then a space and the string form of each value. With "two" and the values
  // "other" and 4 it reads "two other 4".
  for (pc::Value v : values) line = f.concat(f.concat(line, f.str(" "_s)), f.toString(v));
  imports::trace(f, line);
}
// Wraps an expression in a lambda, so that traceInOrder decides when it runs. It needs a frame
// named f in scope and captures by reference, so the locals must outlive the call. An expression
// that uses the comma operator needs a second pair of parentheses, or the macro would see two
// arguments.
#define CLIPDOC_V(expr) [&]() -> pc::Value { return f.toValue(expr); }

// The formats held, joined by commas.
pc::Value formatsOf(pc::Frame& f, pc::Value c) {
  return f.call(f.get(c, "formats"_n), "join"_n, f.str(","_s));
}

// One private clipboard, c, goes through the whole sequence, and the steps build on what earlier
// ones left in it. Moving, adding or dropping a step changes the lines traced after it.
void privateClipboards(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value c = newClipboard(f);
  // The handler modes that reread and clear work on _clip, so it must be this same clipboard
  // before a handler is installed.
  set__clip(self, c);
  traceInOrder(f, "private empty"_s, CLIPDOC_V(formatsOf(f, c)),
               CLIPDOC_V(f.get(c, "supportsFilePromise"_n)));
  traceInOrder(f, "text"_s,
               CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:text"_s), f.str("some text"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))), CLIPDOC_V(formatsOf(f, c)));
  // Formats this platform does not carry store nothing, and say so.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Used twice: offered as a live bitmap just below, and again after dispose further down.
  pc::Value bitmap =
      f.construct(f.getDefinition("glint.display::BitmapData"_n), int32_t(2), int32_t(2));
  pc::Value files = f.construct(f.getDefinition("Array"_n));
  pc::Value object = f.construct(f.getDefinition("Object"_n));
  // The results of setData are traced one after another, then the formats held, so a format that
  // claims to be stored can be checked against the list. "app:thing" is offered twice, the second
  // time with false as the extra argument.
  traceInOrder(
      f, "unstored"_s, CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:html"_s), f.str("<b>x</b>"_s))),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:rtf"_s), bytes)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:url"_s), f.str("http://example.org/"_s))),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:bitmap"_s), bitmap)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:file list"_s), files)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("app:thing"_s), object)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("app:thing"_s), object, false)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:file promise list"_s), files)),
      CLIPDOC_V(f.call(c, "setData"_n, f.str("glint:unknown"_s), f.str("x"_s))),
      CLIPDOC_V(formatsOf(f, c)));
  // Reads back the formats offered above. The file promise list is read through join, so that read
  // must give an object with that method; this line stands outside traced, and an error would
  // leave the function.
  traceInOrder(f, "reads"_s, CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:html"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:rtf"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:url"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:bitmap"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:file list"_s))),
               CLIPDOC_V(f.call(f.call(c, "getData"_n, f.str("zoa:file promise list"_s)), "join"_n,
                                f.str(","_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("app:thing"_s))));
  // The unknown mode "bogus" is used here on the text format with no traced around it, so it must
  // not raise. The same mode on "app:thing" is tried below inside traced.
  traceInOrder(f, "modes"_s,
               CLIPDOC_V(f.call(c, "getData"_n, f.str("app:thing"_s), f.str("originalOnly"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("app:thing"_s), f.str("clonePreferred"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("app:thing"_s), f.str("cloneOnly"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s), f.str("bogus"_s))));
  traced(f, "mode bogus"_s,
         [&] { f.call(c, "getData"_n, f.str("app:thing"_s), f.str("bogus"_s)); });
  traced(f, "mode null"_s,
         [&] { f.call(c, "getData"_n, f.str("app:thing"_s), pc::Value::null()); });
  traceInOrder(f, "has"_s, CLIPDOC_V(f.call(c, "hasFormat"_n, f.str("zoa:text"_s))),
               CLIPDOC_V(f.call(c, "hasFormat"_n, f.str("zoa:html"_s))));
  // clearData matches the first eight characters of a text format.
  f.call(c, "clearData"_n, f.str("zoa:html"_s));
  // "zoa:html" was not stored, so this shows whether clearing it disturbs the text.
  traceInOrder(f, "clear html"_s, CLIPDOC_V(formatsOf(f, c)));
  // The first eight characters of "zoa:textual" are "zoa:text", so by the rule above this removes
  // the text although the names differ.
  f.call(c, "clearData"_n, f.str("zoa:textual"_s));
  traceInOrder(f, "clear textual"_s, CLIPDOC_V(formatsOf(f, c)),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))));
  // The step before removed the text, so some is stored again; otherwise clear would have nothing
  // to remove.
  f.call(c, "setData"_n, f.str("zoa:text"_s), f.str("again"_s));
  f.call(c, "clear"_n);
  traceInOrder(f, "cleared"_s, CLIPDOC_V(formatsOf(f, c)));
  // Null and mistyped data.
  traced(f, "null format"_s, [&] {
    // Both outcomes carry the same label: the result of setData if it returns, or a "caught" line
    // from the traced around it if it raises. The two steps after this one work the same way.
    traceInOrder(f, "null format"_s,
                 CLIPDOC_V(f.call(c, "setData"_n, pc::Value::null(), f.str("x"_s))));
  });
  traced(f, "null data"_s, [&] {
    traceInOrder(f, "null data"_s,
                 CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:text"_s), pc::Value::null())));
  });
  traced(f, "null handler"_s, [&] {
    traceInOrder(f, "null handler"_s,
                 CLIPDOC_V(f.call(c, "setDataHandler"_n, f.str("zoa:text"_s), pc::Value::null())));
  });
  // The format is one the platform does not carry, but the data is also of the wrong type: a
  // string where a ByteArray was given above. This shows whether the type is checked even so.
  traced(f, "rtf string"_s, [&] { f.call(c, "setData"_n, f.str("zoa:rtf"_s), f.str("text"_s)); });
  traced(f, "bitmap string"_s,
         [&] { f.call(c, "setData"_n, f.str("zoa:bitmap"_s), f.str("text"_s)); });
  // The bitmap cannot serve as a live one after this, so the step must stay behind the "unstored"
  // line.
  f.call(bitmap, "dispose"_n);
  traced(f, "bitmap disposed"_s, [&] { f.call(c, "setData"_n, f.str("zoa:bitmap"_s), bitmap); });
  // An Array, as the file list format was given above, but its one entry is a string and not a
  // file object.
  pc::Value notFiles = f.construct(f.getDefinition("Array"_n));
  f.call(notFiles, "push"_n, f.str("/etc/passwd"_s));
  traced(f, "file list strings"_s,
         [&] { f.call(c, "setData"_n, f.str("zoa:file list"_s), notFiles); });
  // Text data handlers: one that counts runs before every read; one that
  // throws (dropped: the text stays); one that reads the clipboard from
  // inside itself (it is not run again); one that clears it.
  pc::Value h = f.get(self, "handler"_n);
  // The handler puts its run count into the text it returns, so the two reads differ if it ran for
  // both: "handled 1", then "handled 2" when counting from zero. The formats are listed last,
  // after those runs.
  traceInOrder(f, "handler"_s, CLIPDOC_V(f.call(c, "setDataHandler"_n, f.str("zoa:text"_s), h)),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))),
               CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))), CLIPDOC_V(formatsOf(f, c)));
  // The same handler is offered for a format that is not text and for an application format, to
  // trace whether setDataHandler accepts them.
  traceInOrder(f, "handler html"_s,
               CLIPDOC_V(f.call(c, "setDataHandler"_n, f.str("zoa:html"_s), h)),
               CLIPDOC_V(f.call(c, "setDataHandler"_n, f.str("app:thing"_s), h)));
  // The handler stays installed on c through the next three steps; just the mode changes, and it
  // must be set before the read that is to run it.
  set__handlerMode(self, 1);
  traceInOrder(f, "handler throws"_s, CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))));
  // In this mode the handler calls getData on the clipboard being read. The step ends because that
  // inner read does not run the handler again.
  set__handlerMode(self, 2);
  traceInOrder(f, "handler rereads"_s, CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))));
  // Mode 3 is skipped here; the second tap uses it on the general clipboard.
  set__handlerMode(self, 4);
  traceInOrder(f, "handler clears"_s, CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))),
               CLIPDOC_V(formatsOf(f, c)));
  // A second private clipboard keeps its own text.
  pc::Value other = newClipboard(f);
  // This clipboard gets no handler, so its read leaves the run count alone. The count traced next
  // to it is therefore the total of the handler steps above, including the runs that threw or
  // cleared.
  f.call(other, "setData"_n, f.str("zoa:text"_s), f.str("other"_s));
  traceInOrder(f, "two"_s, CLIPDOC_V(f.call(other, "getData"_n, f.str("zoa:text"_s))),
               CLIPDOC_V(_runs(self)));
  // The clipboard as HTML content sees it.
  pc::Value jsClass = f.getDefinition("glint.desktop::JSClipboard"_n);
  pc::Value js = f.construct(jsClass, false, false);
  pc::Value inner = f.get(js, "clipboard"_n);
  // The text goes in through the inner clipboard and not through js. It gives the refused write
  // and the two clear calls below something to leave in place.
  f.call(inner, "setData"_n, f.str("zoa:text"_s), f.str("held"_s));
  // The two comma expressions clear first and give the read after it as their value, so each clear
  // and its effect fill one place in the line.
  traceInOrder(f, "js readonly"_s,
               CLIPDOC_V(f.call(js, "setData"_n, f.str("text/plain"_s), f.str("x"_s))),
               CLIPDOC_V((f.call(js, "clearData"_n, f.str("text/plain"_s)),
                          f.call(js, "getData"_n, f.str("text/plain"_s)))),
               CLIPDOC_V(f.call(f.get(js, "types"_n), "join"_n, f.str(","_s))),
               CLIPDOC_V((f.call(js, "clearAllData"_n),
                          f.call(f.get(js, "types"_n), "join"_n, f.str(","_s)))),
               CLIPDOC_V(f.get(js, "dropEffect"_n)), CLIPDOC_V(f.get(js, "effectAllowed"_n)));
  // Both properties are set and then read back, to show whether the values are taken when nothing
  // is being dragged.
  f.set(js, "effectAllowed"_n, f.str("copy"_s));
  f.set(js, "dropEffect"_n, f.str("copy"_s));
  traceInOrder(f, "js not dragging"_s, CLIPDOC_V(f.get(js, "effectAllowed"_n)),
               CLIPDOC_V(f.get(js, "dropEffect"_n)));
  // A second object, built with true for both arguments, serves the remaining steps; the effects
  // and data set on it carry over from one to the next.
  pc::Value w = f.construct(jsClass, true, true);
  traceInOrder(f, "js drag"_s, CLIPDOC_V(f.get(w, "dropEffect"_n)),
               CLIPDOC_V(f.get(w, "effectAllowed"_n)));
  f.set(w, "effectAllowed"_n, f.str("copyLink"_s));
  // Fetched after effectAllowed is set, so that the three flags can be compared with "copyLink".
  pc::Value options = f.get(w, "dragOptions"_n);
  traceInOrder(f, "js copyLink"_s, CLIPDOC_V(f.get(w, "effectAllowed"_n)),
               CLIPDOC_V(f.get(options, "allowCopy"_n)), CLIPDOC_V(f.get(options, "allowMove"_n)),
               CLIPDOC_V(f.get(options, "allowLink"_n)));
  // A value that is no known effect, and then two for dropEffect: "move", which "copyLink" does
  // not include, and "copyMove", a combination where a single effect belongs. The line after them
  // shows what was kept.
  f.set(w, "effectAllowed"_n, f.str("bogus"_s));
  f.set(w, "dropEffect"_n, f.str("move"_s));
  f.set(w, "dropEffect"_n, f.str("copyMove"_s));
  traceInOrder(f, "js ignored"_s, CLIPDOC_V(f.get(w, "effectAllowed"_n)),
               CLIPDOC_V(f.get(w, "dropEffect"_n)));
  // In a URI list a line starting with # is a comment and lines end in CR LF. The last call parses
  // a list that mixes a bare LF with CR LF, and joins the entries with | so that their borders can
  // be seen.
  traceInOrder(
      f, "js uri"_s,
      CLIPDOC_V(
          f.call(w, "setData"_n, f.str("text/uri-list"_s), f.str("http://a/\r\nhttp://b/"_s))),
      CLIPDOC_V(f.call(w, "setData"_n, f.str("text/uri-list"_s), f.str("#note\r\nhttp://a/"_s))),
      CLIPDOC_V(f.call(f.call(jsClass, "urisFromURIList"_n, f.str("#a\nb\r\nc"_s)), "join"_n,
                       f.str("|"_s))));
  traced(f, "js text number"_s, [&] { f.call(w, "setData"_n, f.str("text/plain"_s), int32_t(5)); });
  traced(f, "js bitmap string"_s,
         [&] { f.call(w, "setData"_n, f.str("image/x-vnd.kelvo.zoa.bitmap"_s), f.str("x"_s)); });
  // Has a length and an element "0" like an Array, but is a plain Object, and its entry is a
  // string and not a file.
  pc::Value likeFiles = f.construct(f.getDefinition("Object"_n));
  f.set(likeFiles, "length"_n, int32_t(1));
  f.set(likeFiles, "0"_n, f.str("/etc/passwd"_s));
  traced(f, "js files"_s, [&] {
    f.call(w, "setData"_n, f.str("application/x-vnd.kelvo.zoa.file-list"_s), likeFiles);
  });
  traced(f, "js files null"_s, [&] {
    f.call(w, "setData"_n, f.str("application/x-vnd.kelvo.zoa.file-list"_s), pc::Value::null());
  });
  // A plain text write after the failed ones shows that the object still works, and types lists
  // what it holds in the end.
  traceInOrder(f, "js text"_s,
               CLIPDOC_V(f.call(w, "setData"_n, f.str("text/plain"_s), f.str("t"_s))),
               CLIPDOC_V(f.call(w, "getData"_n, f.str("text/plain"_s))),
               CLIPDOC_V(f.call(f.get(w, "types"_n), "join"_n, f.str(","_s))));
}

// Tries to read, write and clear the general clipboard outside a tap or paste. The three tries are
// guarded separately, so a refused read does not hide the answers to the write and the clear.
void outsideInput(pc::Frame& f, pc::StrLit what) {
  pc::Value g = general(f);
  traceInOrder(f, what, CLIPDOC_V(f.strictEquals(g, general(f))),
               CLIPDOC_V(f.get(g, "supportsFilePromise"_n)));
  traced(f, what, [&] {
    // The word "read" is part of the line just when getData returns. If it raises, the whole line
    // is dropped and traced writes "caught" under the same label, so the order of the lines tells
    // the tries apart.
    traceInOrder(f, what, CLIPDOC_V("read"_s),
                 CLIPDOC_V(f.call(g, "getData"_n, f.str("zoa:text"_s))));
  });
  traced(f, what, [&] {
    traceInOrder(f, what, CLIPDOC_V("write"_s),
                 CLIPDOC_V(f.call(g, "setData"_n, f.str("zoa:text"_s), f.str("w"_s))));
  });
  traced(f, what, [&] {
    f.call(g, "clear"_n);
    // Reached when clear returns without an error; clear gives no value worth tracing, so this
    // line stands for it.
    imports::trace(f, what, "clear"_s);
  });
}

}  // namespace

// The private clipboards and the first try at the general one run inside the constructor. The
// frame listener added last leads to the taps, the paste and the second try.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  privateClipboards(f, self);
  outsideInput(f, "general"_s);
  f.call(pc::Value::ofObject(self.p), "addEventListener"_n, f.str("enterFrame"_s),
         f.get(self, "onFrame"_n));
}

void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  set__frames(self, _frames(self) + 1);
  pc::Value stage = pc::Value::ofObject(self.stage().p);
  // The stage listeners are added from the first frame and not from the constructor. The count
  // moves past 1 at once, so they are added a single time.
  if (_frames(self) == 1) {
    f.call(stage, "addEventListener"_n, f.str("mouseDown"_s), f.get(self, "onTap"_n));
    f.call(stage, "addEventListener"_n, f.str("paste"_s), f.get(self, "onPaste"_n));
  }
  // By now taps may have come and gone, so the same tries as in the constructor run again outside
  // user input. The comparison is for equality: frames after 240 do nothing, though the listener
  // stays on.
  if (_frames(self) == 240) {
    outsideInput(f, "later"_s);
    imports::trace(f, "done"_s);
  }
}

// A tap is user input: the general clipboard may be written.
void Doc_onTap(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  set__taps(self, _taps(self) + 1);
  pc::Value g = general(f);
  // The first tap writes and tries to read back, then returns. Later taps ask the application to
  // paste, and the second one also installs a handler.
  if (_taps(self) == 1) {
    traceInOrder(f, "tap copy"_s,
                 CLIPDOC_V(f.call(g, "setData"_n, f.str("zoa:text"_s), f.str("copied by tap"_s))),
                 CLIPDOC_V(formatsOf(f, g)));
    // Guarded apart from the write above, so a refused read still leaves the "tap copy" line in
    // the trace.
    traced(f, "tap read"_s, [&] {
      traceInOrder(f, "tap read"_s, CLIPDOC_V(f.call(g, "getData"_n, f.str("zoa:text"_s))));
    });
    return;
  }
  // Application content may send the paste command; other content may not.
  traced(f, "tap paste"_s, [&] {
    NN<NativeApplication> app = f.deref(f.classOf<NativeApplication>().nativeApplication());
    const bool sent = app.paste();
    // The tap count tells the lines of later taps apart. If paste raises, this line is skipped and
    // a "caught" line stands in its place.
    traceInOrder(f, "tap paste"_s, CLIPDOC_V(_taps(self)), CLIPDOC_V(sent));
  });
  if (_taps(self) == 2) {
    // Set before the handler is installed, so that it gives null from its first run. It sits on
    // the general clipboard from here on, so the paste step or the tries at frame 240 may run it.
    set__handlerMode(self, 3);
    traceInOrder(
        f, "tap handler"_s,
        CLIPDOC_V(f.call(g, "setDataHandler"_n, f.str("zoa:text"_s), f.get(self, "handler"_n))));
  }
}

// The one time content outside the application may read the general
// clipboard.
void Doc_onPaste(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  traced(f, "paste"_s, [&] {
    traceInOrder(f, "paste"_s, CLIPDOC_V(f.call(general(f), "getData"_n, f.str("zoa:text"_s))));
  });
}

// One handler for all the handler steps; _handlerMode, set by the caller beforehand, picks what it
// does. The count goes up before the switch, so a run that throws is counted too.
pc::Value Doc_handler(pc::FrameOf<Doc>& f, NN<Doc> self) {
  set__runs(self, _runs(self) + 1);
  switch (_handlerMode(self)) {
    case 1:
      // throwValue has to leave the function: there is no break after it, and control would
      // otherwise run on into the reread case.
      f.throwValue(pc::Value::ofObject(f.construct<builtin::Error>(f.str("handler threw"_s), 0).p));
    case 2:
      // Reads the private clipboard, not the one the handler was called for. The two are the same
      // in mode 2 because privateClipboards stored c in _clip.
      return f.add(pc::Value::of(f.str("reread "_s)),
                   f.call(_clip(self), "getData"_n, f.str("zoa:text"_s)));
    case 3:
      return pc::Value::null();
    case 4:
      // Clears the clipboard while its own read is still going on, so the caller's read has to
      // cope with the handler and the text being gone when this returns.
      f.call(_clip(self), "clear"_n);
      return pc::Value::of(f.str(""_s));
    default:
      // Used for a mode not listed above, such as 0. The first operand is a string, so add joins
      // the two: "handled " and a count of 2 give "handled 2".
      return f.add(pc::Value::of(f.str("handled "_s)), pc::Value::of(_runs(self)));
  }
}

// Puts heavy and odd input through one private clipboard. It adds no listeners, so the whole run
// takes place in this constructor, and c is not cleared between the steps.
void HostileDoc_ctor(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value c = newClipboard(f);
  // The rewrite handler reaches the clipboard through this field, so it is set before that handler
  // is installed.
  set__clip(self, c);
  // 64 MB of text: stored and read back whole.
  String* big = f.str("x"_s);
  // Doubles one character 26 times: 2^26 = 67108864 characters, with 26 joins in place of
  // millions. The length read back should be that number if no text is lost.
  for (int i = 0; i < 26; ++i) big = f.concat(big, big);
  traceInOrder(f, "big"_s, CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:text"_s), big)),
               CLIPDOC_V(f.get(f.call(c, "getData"_n, f.str("zoa:text"_s)), "length"_n)));
  // Lone surrogates reach the pasteboard as UTF-8 and come back as text.
  pc::Value lone = f.call(f.getDefinition("String"_n), "fromCharCode"_n, int32_t(0x61),
                          int32_t(0xD800), int32_t(0x62), int32_t(0xDC00));
  // The text is 61, D800, 62, DC00: a high and a low surrogate kept apart by a letter, so they do
  // not form a pair. Indexes 1 and 3 are the surrogates themselves, and a length of 4 means that
  // neither was dropped or widened.
  traceInOrder(
      f, "surrogates"_s, CLIPDOC_V(f.call(c, "setData"_n, f.str("zoa:text"_s), lone)),
      CLIPDOC_V(f.get(f.call(c, "getData"_n, f.str("zoa:text"_s)), "length"_n)),
      CLIPDOC_V(f.call(f.call(c, "getData"_n, f.str("zoa:text"_s)), "charCodeAt"_n, int32_t(1))),
      CLIPDOC_V(f.call(f.call(c, "getData"_n, f.str("zoa:text"_s)), "charCodeAt"_n, int32_t(3))));
  // 100000 application formats store nothing, and nothing is listed.
  int32_t stored = 0;
  for (uint32_t i : f.loop(100000)) {
    // The number makes the names distinct, "app:0" to "app:99999", so formats that were stored
    // would not simply replace one another.
    String* name = f.concat(f.str("app:"_s), f.toString(int32_t(i)));
    if (f.toBoolean(f.call(c, "setData"_n, name, f.str("v"_s), false))) ++stored;
  }
  traceInOrder(f, "formats"_s, CLIPDOC_V(stored),
               CLIPDOC_V(f.get(f.get(c, "formats"_n), "length"_n)));
  // A handler that writes with setData from inside itself: its own write
  // stands until its result replaces it.
  traceInOrder(
      f, "rewrite"_s,
      CLIPDOC_V(f.call(c, "setDataHandler"_n, f.str("zoa:text"_s), f.get(self, "rewrite"_n))),
      CLIPDOC_V(f.call(c, "getData"_n, f.str("zoa:text"_s))));
}

// Writes "inner", then reads it back while still being the handler. That read must not run the
// handler again, or it would not end. With its own write standing, the result is "outer after
// inner".
pc::Value HostileDoc_rewrite(pc::FrameOf<HostileDoc>& f, NN<HostileDoc> self) {
  f.call(_clip(self), "setData"_n, f.str("zoa:text"_s), f.str("inner"_s));
  return f.add(pc::Value::of(f.str("outer after "_s)),
               f.call(_clip(self), "getData"_n, f.str("zoa:text"_s)));
}

// --- file promise wrappers -----------------------------------------------------------

using tq_clipdoc::PromiseDoc;
using tq_clipdoc::WrapPromise;

namespace {

// The event types that listenedTypes asks a source about. A type missing here would go uncounted,
// and the traced numbers are compared with the nine listeners of an open asynchronous wrapper.
const char* const kSourceEvents[] = {"open",    "close",         "complete",   "progress",          "socketData",
                                     "ioError", "securityError", "httpStatus", "httpResponseStatus"};

// How many of the nine event types the source has listeners for.
int32_t listenedTypes(pc::Frame& f, pc::Value source) {
  int32_t n = 0;
  // Counts types and not listeners: two listeners for "progress" still add 1. Zero means that none
  // of the nine types has a listener.
  for (const char* type : kSourceEvents)
    if (f.toBoolean(f.call(source, "hasEventListener"_n, f.core()->newStringUTF8(type)))) ++n;
  return n;
}

// No request is loaded into the stream; PromiseDoc dispatches its events by hand.
pc::Value newStream(pc::Frame& f) { return f.construct(f.getDefinition("glint.net::URLStream"_n)); }

template <class Body>
void tracedPromise(pc::Frame& f, pc::StrLit what, Body body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace

// The promise handed to the wrapper. It keeps the two settings it is given, and most of its
// members trace when they are called, which makes the wrapper's calls into it visible.
void WrapPromise_ctor(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self, bool async, pc::Value source) {
  f.superConstruct<builtin::Object>(self);
  set__async(self, async);
  set__source(self, source);
}
String* WrapPromise_get_relativePath(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self) {
  // Traced on each read of the property, so the trace also shows how often it is asked for.
  imports::trace(f, "promise relativePath"_s);
  return f.str("drop/here.txt"_s);
}
bool WrapPromise_get_isAsync(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self) { return _async(self); }
pc::ObjectHandle WrapPromise_open(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self) {
  imports::trace(f, "promise open"_s);
  // Hands out the stored source itself, not a copy, so the caller can compare the result of open
  // with the object it passed in.
  return pc::ObjectHandle{_source(self).object()};
}
void WrapPromise_close(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self) { imports::trace(f, "promise close"_s); }
void WrapPromise_reportError(pc::FrameOf<WrapPromise>& f, NN<WrapPromise> self, api::glint_events::ErrorEvent e) {
  imports::trace(f, "promise reportError"_s, f.get(pc::Value::ofObject(e.p), "text"_n));
}

// Takes a wrapper through open, close and reportError with a synchronous source, then with an
// asynchronous one, then tries a source and a promise that do not fit. The number of listened
// event types is traced around open and close.
void PromiseDoc_ctor(pc::FrameOf<PromiseDoc>& f, NN<PromiseDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  using api::glint_desktop::FilePromiseWrapper;
  // Synchronous: the source is read at once, nobody listens to it.
  pc::Value source = newStream(f);
  NN<WrapPromise> sync = f.construct<WrapPromise>(false, source);
  NN<FilePromiseWrapper> wrapper = f.construct<FilePromiseWrapper>(sync);
  // The arguments are evaluated before trace is called, so lines the promise writes during these
  // reads come out ahead of "wrapped".
  imports::trace(f, "wrapped"_s, f.strictEquals(pc::Value::ofObject(wrapper.filePromise().p), pc::Value::ofObject(sync.p)),
                 wrapper.relativePath(), wrapper.isAsync());
  imports::trace(f, "sync open"_s, f.strictEquals(pc::Value::ofObject(wrapper.open().p), source), listenedTypes(f, source));
  wrapper.close();
  imports::trace(f, "sync closed"_s, listenedTypes(f, source));
  // The promise's reportError traces the event's text, so "lost" in the trace shows that the event
  // came through the wrapper.
  wrapper.reportError(f.construct<api::glint_events::ErrorEvent>(f.str("error"_s), false, false, f.str("lost"_s), 7));

  // Asynchronous: the nine listeners while open; its events go through.
  pc::Value stream = newStream(f);
  NN<FilePromiseWrapper> async = f.construct<FilePromiseWrapper>(f.construct<WrapPromise>(true, stream));
  // The result is not used; what matters is the listeners that open puts on the stream, counted in
  // the next line.
  async.open();
  imports::trace(f, "async open"_s, listenedTypes(f, stream));
  // The byte counts are fractions, 1.9 and 2.5, so the trace of this event shows what happens to
  // numbers that are not whole. It and the four after it must be sent between open and close,
  // while the wrapper listens.
  f.call(stream, "dispatchEvent"_n,
         pc::Value::ofObject(f.construct<api::glint_events::ProgressEvent>(f.str("progress"_s), false, false, 1.9, 2.5).p));
  f.call(stream, "dispatchEvent"_n,
         pc::Value::ofObject(
             f.construct<api::glint_events::IOErrorEvent>(f.str("ioError"_s), false, false, f.str("gone"_s), 2038).p));
  f.call(stream, "dispatchEvent"_n,
         pc::Value::ofObject(f.construct<api::glint_events::SecurityErrorEvent>(f.str("securityError"_s), false, false,
                                                                               f.str("refused"_s), 2048)
                                 .p));
  f.call(stream, "dispatchEvent"_n,
         pc::Value::ofObject(f.construct<api::glint_events::HTTPStatusEvent>(f.str("httpStatus"_s), false, false, 404).p));
  f.call(stream, "dispatchEvent"_n, pc::Value::ofObject(f.construct<api::glint_events::Event>(f.str("complete"_s)).p));
  // Appears when all five dispatches have returned without an error.
  imports::trace(f, "async events delivered"_s);
  async.close();
  // Counted after close: a number above zero would mean that the wrapper left listeners behind on
  // the stream.
  imports::trace(f, "async closed"_s, listenedTypes(f, stream));

  // An asynchronous source must dispatch events: a ByteArray cannot.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Built outside the guarded step, so wrapping alone must not raise; the error is expected from
  // open.
  NN<FilePromiseWrapper> plain = f.construct<FilePromiseWrapper>(f.construct<WrapPromise>(true, bytes));
  tracedPromise(f, "async bytes"_s, [&] { plain.open(); });
  // The wrapper gets an empty promise handle. Construction and the first use are both inside the
  // body, so an error from either gives the "caught" line.
  tracedPromise(f, "no promise"_s, [&] { f.construct<FilePromiseWrapper>(api::glint_desktop::IFilePromise{}).relativePath(); });

  auto configuration = f.classOf<api::glint_automation::Configuration>();
  // Both settings are read back although just one was set, so the line also shows the other's
  // starting value.
  configuration.set_deviceConfiguration(f.str("phone"_s));
  imports::trace(f, "automation"_s, configuration.testAutomationConfiguration(), configuration.deviceConfiguration());
}

// --- RollDoc: the camera roll ---------------------------------------------------

using tq_clipdoc::RollDoc;

namespace {

pc::Value rollClass(pc::Frame& f) { return f.getDefinition("glint.media::CameraRoll"_n); }

// "<what> caught <Error text> <errorID>" for an error the body raises.
template <class F>
void tracedId(pc::Frame& f, pc::StrLit what, F body) {
  // Like traced above, with the errorID added. A body that raises nothing leaves no line.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               pc::Value v = pc::Value::ofObject(e.p);
               imports::trace(f, what, "caught"_s, f.toString(e), f.get(v, "errorID"_n));
             }));
}

pc::Value rect(pc::Frame& f, double x, double y, double w, double h) {
  return f.construct(f.getDefinition("glint.geom::Rectangle"_n), f.toValue(x), f.toValue(y), f.toValue(w),
                     f.toValue(h));
}

// Not guarded: an error raised by the call itself leaves the calling handler. Failures that the
// roll reports as events arrive in onError instead.
void browse(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, pc::Value options) {
  f.call(_roll(self), "browseForImage"_n, options);
}

}  // namespace

// First checks the browse options and an empty promise, which need no permission. Then it builds
// the roll, adds the listeners, tries to use it too early and asks for permission; the handlers
// below carry on from there.
void RollDoc_ctor(pc::FrameOf<RollDoc>& f, NN<RollDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value cls = rollClass(f);
  imports::trace(f, "roll"_s, f.get(cls, "supportsAddBitmapData"_n), f.get(cls, "supportsBrowseForImage"_n),
                 f.get(cls, "permissionStatus"_n));
  // The options' checks: a refused value keeps the one before.
  pc::Value o = f.construct(f.getDefinition("glint.media::CameraRollBrowseOptions"_n));
  // Taken before anything is set, so the "options" line shows the starting values.
  pc::Value start = f.get(o, "origin"_n);
  traceInOrder(f, "options"_s, CLIPDOC_V(f.get(o, "width"_n)), CLIPDOC_V(f.get(o, "height"_n)),
               CLIPDOC_V(f.get(start, "x"_n)), CLIPDOC_V(f.get(start, "y"_n)), CLIPDOC_V(f.get(start, "width"_n)),
               CLIPDOC_V(f.get(start, "height"_n)));
  // A promise with neither a file nor a stream: no file, open gives
  // nothing, and close (never opened) does nothing.
  pc::Value bare = f.construct(f.getDefinition("glint.media::MediaPromise"_n));
  // Closed once before open and once after it, both times unguarded, so neither close may raise.
  f.call(bare, "close"_n);
  imports::trace(f, "bare promise"_s, f.get(bare, "isAsync"_n), f.get(bare, "file"_n), f.call(bare, "open"_n));
  f.call(bare, "close"_n);
  pc::Value types = f.getDefinition("glint.media::MediaType"_n), positions = f.getDefinition("glint.media::CameraPosition"_n);
  imports::trace(f, "media types"_s, f.get(types, "IMAGE"_n), f.get(types, "VIDEO"_n), f.get(positions, "FRONT"_n),
                 f.get(positions, "BACK"_n), f.get(positions, "UNKNOWN"_n));
  // A value that can be recognised is set first. If the two refused widths leave it alone, the
  // "kept" line shows 50.
  f.set(o, "width"_n, f.toValue(50.0));
  tracedId(f, "width -1"_s, [&] { f.set(o, "width"_n, f.toValue(-1.0)); });
  tracedId(f, "width NaN"_s, [&] { f.set(o, "width"_n, f.toValue(std::nan(""))); });
  tracedId(f, "height NaN"_s, [&] { f.set(o, "height"_n, f.toValue(std::nan(""))); });
  // Close to the largest double, about 1.8e308, but still finite, so it tests a huge value and not
  // infinity.
  f.set(o, "height"_n, f.toValue(1e308));
  traceInOrder(f, "kept"_s, CLIPDOC_V(f.get(o, "width"_n)), CLIPDOC_V(f.get(o, "height"_n)));
  f.set(o, "origin"_n, rect(f, 1.5, 2.5, 0, 0));
  // The property is read again after the set, so that the line shows what the options hold and not
  // the rectangle passed in.
  pc::Value origin = f.get(o, "origin"_n);
  traceInOrder(f, "origin"_s, CLIPDOC_V(f.get(origin, "x"_n)), CLIPDOC_V(f.get(origin, "y"_n)),
               CLIPDOC_V(f.get(origin, "width"_n)));
  // Two faults one at a time: a position that is not a number, then a negative width.
  tracedId(f, "origin NaN"_s, [&] { f.set(o, "origin"_n, rect(f, std::nan(""), 0, 1, 1)); });
  tracedId(f, "origin -1"_s, [&] { f.set(o, "origin"_n, rect(f, 0, 0, -1, 1)); });
  // The edges stay finite: the right one is -1e308 + 1e308 = 0, and the zero height leaves the
  // bottom one at 1e308.
  f.set(o, "origin"_n, rect(f, -1e308, 1e308, 1e308, 0));
  origin = f.get(o, "origin"_n);
  traceInOrder(f, "huge"_s, CLIPDOC_V(f.get(origin, "x"_n)), CLIPDOC_V(f.get(origin, "y"_n)),
               CLIPDOC_V(f.get(origin, "width"_n)));

  pc::Value roll = f.construct(cls);
  // Stored before permission is asked, because the handlers and browse reach the roll through this
  // field.
  set__roll(self, roll);
  pc::Value me = pc::Value::ofObject(self.p);
  // The five listeners are added before the early calls and the request, so that no event from
  // them is missed.
  f.call(roll, "addEventListener"_n, f.str("permissionStatus"_s), f.get(me, "onPermission"_n));
  f.call(roll, "addEventListener"_n, f.str("complete"_s), f.get(me, "onComplete"_n));
  f.call(roll, "addEventListener"_n, f.str("select"_s), f.get(me, "onSelect"_n));
  f.call(roll, "addEventListener"_n, f.str("cancel"_s), f.get(me, "onCancel"_n));
  f.call(roll, "addEventListener"_n, f.str("error"_s), f.get(me, "onError"_n));
  // A plain bitmap with pixels in it, so an error from the early save points to the missing
  // permission and not to the bitmap.
  pc::Value bitmap = f.construct(f.getDefinition("glint.display::BitmapData"_n), f.toValue(8), f.toValue(4));
  tracedId(f, "early save"_s, [&] { f.call(roll, "addBitmapData"_n, bitmap); });
  tracedId(f, "early browse"_s, [&] { f.call(roll, "browseForImage"_n); });
  f.call(roll, "requestPermission"_n);
  // Its place before or after the "permission" line shows whether the answer came during the
  // request or later.
  imports::trace(f, "asked"_s);
}

void RollDoc_onPermission(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  pc::Value status = f.get(pc::Value::ofObject(e.p), "status"_n);
  imports::trace(f, "permission"_s, status, f.get(rollClass(f), "permissionStatus"_n));
  pc::Value roll = _roll(self);
  // Anything but "granted" leads to one more try at saving and browsing, and then the run ends: no
  // later handler is set going from here.
  if (!f.strictEquals(status, pc::Value::of(f.str("granted"_s)))) {
    pc::Value small = f.construct(f.getDefinition("glint.display::BitmapData"_n), f.toValue(2), f.toValue(2));
    tracedId(f, "refused save"_s, [&] { f.call(roll, "addBitmapData"_n, small); });
    tracedId(f, "refused browse"_s, [&] { f.call(roll, "browseForImage"_n); });
    return;
  }
  // Two bitmaps that cannot be saved, null and disposed, come before the real one. They must raise
  // at once; a failure sent as an event would upset the error count in onError.
  tracedId(f, "save null"_s, [&] { f.call(roll, "addBitmapData"_n, pc::Value::null()); });
  pc::Value gone = f.construct(f.getDefinition("glint.display::BitmapData"_n), f.toValue(2), f.toValue(2));
  f.call(gone, "dispose"_n);
  tracedId(f, "save disposed"_s, [&] { f.call(roll, "addBitmapData"_n, gone); });
  // 8 x 4 with alpha: opaque, half and clear pixels.
  pc::Value bitmap =
      f.construct(f.getDefinition("glint.display::BitmapData"_n), f.toValue(8), f.toValue(4), f.toValue(true),
                  f.toValue(0u));
  String* line = f.str("pixels"_s);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // The alpha follows x in steps of three: 0xFF, 0x80, 0. Red is x * 32 and green y * 64, at
      // most 224 and 192, so neither runs over into the next byte. Pixel (4, 2) has alpha 0x80,
      // red 0x80, green 0x80 and blue 0x40, which makes 0x80808040.
      const uint32_t a = x % 3 == 0 ? 0xFF : x % 3 == 1 ? 0x80 : 0;
      const uint32_t c = (a << 24) | (uint32_t(x * 32) << 16) | (uint32_t(y * 64) << 8) | 0x40;
      f.call(bitmap, "setPixel32"_n, f.toValue(x), f.toValue(y), f.toValue(c));
      // The value traced is the one read back and not the one written. A bitmap that stores
      // colours multiplied by alpha can give another colour for the half transparent pixels and
      // lose it for the clear ones.
      pc::Value stored = f.call(bitmap, "getPixel32"_n, f.toValue(x), f.toValue(y));
      line = f.concat(f.concat(line, f.str(" "_s)), f.toString(f.call(stored, "toString"_n, f.toValue(16))));
    }
  imports::trace(f, line);
  // The outcome comes as an event: "complete" starts the browsing in onComplete, and "error" is
  // counted in onError.
  f.call(roll, "addBitmapData"_n, bitmap);
}

// Saved: browse, and at once again while the picker shows (2041).
void RollDoc_onComplete(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  imports::trace(f, "saved"_s);
  // The first call opens the picker; the second comes while it is open and leads to the first
  // error that onError counts. Swapping in a single call would shift that count and end the run at
  // another pick.
  browse(f, self, pc::Value::null());
  browse(f, self, pc::Value::null());
}

// The pick's promise: a picture that exists only as data (no file),
// closed before it was ever opened (nothing happens), then opened: its
// input media stream announces the bytes and the promise forwards its
// events.
void RollDoc_onSelect(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  pc::Value promise = f.get(pc::Value::ofObject(e.p), "data"_n);
  imports::trace(f, "select"_s, f.get(promise, "mediaType"_n), f.get(promise, "relativePath"_n),
                 f.get(promise, "isAsync"_n), f.get(promise, "file"_n));
  f.call(promise, "close"_n);
  // Kept for onPromiseComplete, which compares it with the event's target and closes it.
  set__promise(self, promise);
  pc::Value me = pc::Value::ofObject(self.p);
  // The listeners go on before open, since open starts the reading whose events they wait for.
  f.call(promise, "addEventListener"_n, f.str("progress"_s), f.get(me, "onPromiseProgress"_n));
  f.call(promise, "addEventListener"_n, f.str("complete"_s), f.get(me, "onPromiseComplete"_n));
  f.call(promise, "addEventListener"_n, f.str("close"_s), f.get(me, "onPromiseClose"_n));
  pc::Value stream = f.call(promise, "open"_n);
  // Stored in the same handler that opens the promise, because onPromiseComplete reads the bytes
  // from this field.
  set__stream(self, stream);
  // A second open binds the same stream again (it is reading already).
  imports::trace(f, "stream"_s, f.toString(stream), f.strictEquals(f.call(promise, "open"_n), stream));
}

// One step for a picture smaller than a step.
void RollDoc_onPromiseProgress(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "progress"_s, f.get(v, "bytesLoaded"_n), f.get(v, "bytesTotal"_n));
}

// The whole picture, copied to app-storage:/readback.jpg; then the reads
// and settings the stream refuses, and a close of the finished stream
// (nothing: it is closed already), then a customised browse (its width
// clamped by the platform).
void RollDoc_onPromiseComplete(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  pc::Value in = _stream(self);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // Taken before readBytes empties the stream; the "read" line sets it beside the number of bytes
  // copied.
  const pc::Value before = f.get(in, "bytesAvailable"_n);
  f.call(in, "readBytes"_n, bytes);
  pc::Value fileClass = f.getDefinition("glint.filesystem::File"_n);
  pc::Value out = f.construct(f.getDefinition("glint.filesystem::FileStream"_n));
  pc::Value copy = f.call(f.get(fileClass, "applicationStorageDirectory"_n), "resolvePath"_n, f.str("readback.jpg"_s));
  f.call(out, "open"_n, copy, f.str("write"_s));
  f.call(out, "writeBytes"_n, bytes);
  // Closed before the "read" line is traced, so that whoever waits for that line finds the file
  // written.
  f.call(out, "close"_n);
  // The last value shows that the event's target is the promise the listener was added to, not the
  // stream behind it.
  imports::trace(f, "read"_s, f.get(bytes, "length"_n), before, f.strictEquals(f.get(e, "target"_n), _promise(self)));
  // readBytes above took what was there, so even one more byte lies past the end. This step
  // depends on coming after it.
  tracedId(f, "past the end"_s, [&] { f.call(in, "readByte"_n); });
  tracedId(f, "null bytes"_s, [&] { f.call(in, "readBytes"_n, pc::Value::null()); });
  // The length is 0, so there is nothing to read and the null charset is what the call can object
  // to.
  tracedId(f, "null charset"_s, [&] { f.call(in, "readMultiByte"_n, f.toValue(0), pc::Value::null()); });
  // Refused values come first, then valid ones without a guard. The "settings" line shows that the
  // failed sets did no lasting harm.
  tracedId(f, "endian middle"_s, [&] { f.set(in, "endian"_n, f.str("middle"_s)); });
  tracedId(f, "encoding 1"_s, [&] { f.set(in, "objectEncoding"_n, f.toValue(1)); });
  f.set(in, "endian"_n, f.str("littleEndian"_s));
  f.set(in, "objectEncoding"_n, f.toValue(0));
  imports::trace(f, "settings"_s, f.get(in, "endian"_n), f.get(in, "objectEncoding"_n), f.get(in, "bytesAvailable"_n));
  f.call(_promise(self), "close"_n);
  pc::Value o = f.construct(f.getDefinition("glint.media::CameraRollBrowseOptions"_n));
  f.set(o, "width"_n, f.toValue(200.0));
  // Sets off the next pick, this time with a width of 200; the other options keep their starting
  // values.
  browse(f, self, o);
}

// A close the stream reports (none is expected here).
void RollDoc_onPromiseClose(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  imports::trace(f, "promise closed"_s);
}

// A cancelled pick does not end the run: the picker is opened again for the next one.
void RollDoc_onCancel(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  imports::trace(f, "cancel"_s);
  browse(f, self, pc::Value::null());
}

// The second browse's 2041 first, then the bad picks, each followed by a
// browse for the next; the last ends the run's trace.
void RollDoc_onError(pc::FrameOf<RollDoc>& f, NN<RollDoc> self, api::glint_events::Event e) {
  set__errors(self, _errors(self) + 1);
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "error"_s, f.get(v, "errorID"_n), f.get(v, "text"_n));
  // Error 1 comes from the second browse in onComplete while the picker is still open, so it
  // starts nothing. Errors 2 and 3 are bad picks and open the picker for the next. Error 4 is the
  // last one and just ends the trace.
  if (_errors(self) >= 2 && _errors(self) < 4) browse(f, self, pc::Value::null());
  if (_errors(self) == 4) imports::trace(f, "done"_s);
}

// --- CameraDoc: the camera interface ------------------------------------------------

using tq_clipdoc::CameraDoc;

// One launch is tried before permission is asked, and the rest waits for onPermission. The error
// listener is added here too, as failed launches report through it.
void CameraDoc_ctor(pc::FrameOf<CameraDoc>& f, NN<CameraDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value cls = f.getDefinition("glint.media::CameraUI"_n);
  imports::trace(f, "camera"_s, f.get(cls, "isSupported"_n), f.get(cls, "permissionStatus"_n));
  pc::Value camera = f.construct(cls);
  set__camera(self, camera);
  pc::Value me = pc::Value::ofObject(self.p);
  f.call(camera, "addEventListener"_n, f.str("permissionStatus"_s), f.get(me, "onPermission"_n));
  f.call(camera, "addEventListener"_n, f.str("error"_s), f.get(me, "onError"_n));
  tracedId(f, "early launch"_s, [&] { f.call(camera, "launch"_n, f.str("image"_s)); });
  f.call(camera, "requestPermission"_n);
  imports::trace(f, "asked"_s);
}

// Granted: a media type that is neither picture nor video is refused at
// once; then two launches, and the headless host has no camera: both end
// in one "unavailable", 20 ms later (the second is not "busy": nothing
// showed). The first error's listener launches once more: a second wait.
void CameraDoc_onPermission(pc::FrameOf<CameraDoc>& f, NN<CameraDoc> self, api::glint_events::Event e) {
  imports::trace(f, "permission"_s, f.get(pc::Value::ofObject(e.p), "status"_n),
                 f.get(f.getDefinition("glint.media::CameraUI"_n), "permissionStatus"_n));
  // Both steps pass a type that is refused, so they must raise at the call; an error event from
  // them would use up a count in onError.
  tracedId(f, "audio"_s, [&] { f.call(_camera(self), "launch"_n, f.str("audio"_s)); });
  tracedId(f, "no type"_s, [&] { f.call(_camera(self), "launch"_n, pc::Value::null()); });
  // Both launches share one guarded body, so an error raised by the first would skip the second.
  tracedId(f, "launch"_s, [&] {
    f.call(_camera(self), "launch"_n, f.str("image"_s));
    f.call(_camera(self), "launch"_n, f.str("video"_s));
  });
  // The number of error events so far: 0 means that both launches returned before their failure
  // was reported.
  imports::trace(f, "launched"_s, _errors(self));
}

void CameraDoc_onError(pc::FrameOf<CameraDoc>& f, NN<CameraDoc> self, api::glint_events::Event e) {
  set__errors(self, _errors(self) + 1);
  pc::Value v = pc::Value::ofObject(e.p);
  imports::trace(f, "error"_s, f.get(v, "errorID"_n), f.get(v, "text"_n), f.get(v, "bubbles"_n),
                 f.get(v, "cancelable"_n));
  // Just the first error launches again. The next one finds the count at 2 and stops, or the
  // launches and errors would go on without end.
  if (_errors(self) == 1) f.call(_camera(self), "launch"_n, f.str("video"_s));
}

using tq_clipdoc::SandboxDoc;

// Tries to build the three camera classes, each in its own guarded step so that one refusal does
// not hide the others. The class lookup is inside the body as well, so a failure there is traced
// too, while a class that can be built leaves no line.
void SandboxDoc_ctor(pc::FrameOf<SandboxDoc>& f, NN<SandboxDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  tracedId(f, "roll"_s, [&] { f.construct(f.getDefinition("glint.media::CameraRoll"_n)); });
  tracedId(f, "options"_s, [&] { f.construct(f.getDefinition("glint.media::CameraRollBrowseOptions"_n)); });
  tracedId(f, "camera"_s, [&] { f.construct(f.getDefinition("glint.media::CameraUI"_n)); });
}

}  // namespace clipdoc::impl
