// Doc: what the application's native extension packages brought, traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "extdoc/tq/extdoc/BenchAddDoc.h"
#include "extdoc/tq/extdoc/BenchDoc.h"
#include "extdoc/tq/extdoc/BenchFillDoc.h"
#include "extdoc/tq/extdoc/BenchIdleDoc.h"
#include "extdoc/tq/extdoc/ContextWorker.h"
#include "extdoc/tq/extdoc/Doc.h"
#include "extdoc/tq/extdoc/WorkerDoc.h"
#include "extdoc/tq/extdoc/WorkerMovie.h"

namespace extdoc::impl {

using tq_extdoc::Doc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // The handler matches builtin::Error and nothing else. A raise ends the body at that statement,
  // so later statements in the same body are skipped while the caller goes on to its next case.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Looked up by name on each use, so callers reach the class's methods and properties through
// f.call and f.get with names, not through typed members.
pc::Value contextClass(pc::Frame& f) { return f.getDefinition("glint.external::ExtensionContext"_n); }

// Wraps the new array's object pointer as a pc::Value, the form that f.call and f.get take.
pc::Value newArray(pc::Frame& f) { return pc::Value::ofObject(f.construct<builtin::Array>().p); }

// The function's result for the arguments, traced with its type.
template <class... A>
pc::Value callTraced(pc::Frame& f, pc::Value context, pc::StrLit what, pc::StrLit name, A... args) {
  // Stays null when the call raises, so a caller can't tell a raised error from a returned null by
  // the result; only the trace shows which it was.
  pc::Value r = pc::Value::null();
  traced(f, what, [&] {
    // The function's name is itself the first argument of the context's "call" method, and args
    // follow it. With no args, the native function is called with none.
    r = f.call(context, "call"_n, f.str(name), args...);
    // Inside the guarded body, so a call that raises prints its "caught" line in place of a result
    // line.
    imports::trace(f, what, r);
  });
  return r;
}

// Runs from Doc_ctor, and only when the context's function list holds "echo". The cases share ctx
// and some of their objects, so their order matters: several read what an earlier one left behind.
void callCases(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value ctx) {
  // Each kind of value through echo (the same value back) and remake
  // (read by its kind, made anew).
  pc::Value object = pc::Value::ofObject(f.construct<builtin::Object>().p);
  // Read back at "echo object same" through the returned reference, where 7 shows that the
  // property survived the round trip.
  f.set(object, "n"_n, 7);
  pc::Value list = newArray(f);
  f.call(list, "push"_n, 1, 2);
  callTraced(f, ctx, "echo int"_s, "echo"_s, 42);
  callTraced(f, ctx, "echo negative"_s, "echo"_s, -7);
  callTraced(f, ctx, "echo double"_s, "echo"_s, 2.5);
  callTraced(f, ctx, "echo true"_s, "echo"_s, true);
  callTraced(f, ctx, "echo false"_s, "echo"_s, false);
  callTraced(f, ctx, "echo string"_s, "echo"_s, f.str("hello"_s));
  callTraced(f, ctx, "echo null"_s, "echo"_s, pc::Value::null());
  callTraced(f, ctx, "echo undefined"_s, "echo"_s, pc::Value::undefined());
  // No argument at all, which differs from the case above, where one argument is passed and its
  // value is undefined.
  callTraced(f, ctx, "echo nothing"_s, "echo"_s);
  pc::Value back = callTraced(f, ctx, "echo object"_s, "echo"_s, object);
  // strictEquals compares identity for objects: a copy that also held n = 7 would print false
  // here.
  imports::trace(f, "echo object same"_s, f.strictEquals(back, object), f.get(back, "n"_n));
  pc::Value backList = callTraced(f, ctx, "echo array"_s, "echo"_s, list);
  imports::trace(f, "echo array same"_s, f.strictEquals(backList, list));
  // Five arguments of mixed kinds in one call. The string has 6 characters but takes 7 bytes in
  // UTF-8, so a length counted in the wrong unit would cut it or run past it.
  pc::Value remade = callTraced(f, ctx, "remake"_s, "remake"_s, 3, -1.5, true, f.str("text é"_s), pc::Value::null());
  imports::trace(f, "remake length"_s, f.get(remade, "length"_n), f.call(remade, "join"_n, f.str("|"_s)));
  callTraced(f, ctx, "add"_s, "add"_s, 20, 22);

  pc::Value bytesClass = f.getDefinition("glint.utils::ByteArray"_n);
  pc::Value bytes = f.construct(bytesClass);
  // A new array is empty; the length is set first so that the native side has 8 bytes to work on.
  f.set(bytes, "length"_n, 8);
  callTraced(f, ctx, "fill"_s, "fill"_s, bytes, 7);
  // readByte reads at the current position and moves it on, so the position is put back to 0 to
  // read the first byte.
  f.set(bytes, "position"_n, 0);
  imports::trace(f, "filled"_s, f.call(bytes, "readByte"_n), f.get(bytes, "length"_n));

  pc::Value bitmapClass = f.getDefinition("glint.display::BitmapData"_n);
  // 4 x 3 pixels, opaque, each with red FF, green 80 and blue 00.
  pc::Value bitmap = f.construct(bitmapClass, 4, 3, false, 0x00FF8000u);
  callTraced(f, ctx, "invert"_s, "invert"_s, bitmap);
  // (0, 0) and (3, 2) are the first and last pixels of the 4 x 3 bitmap, so a wrong row stride or
  // a loop that stops early would show in the second value.
  imports::trace(f, "inverted"_s, f.call(bitmap, "getPixel"_n, 0, 0), f.call(bitmap, "getPixel"_n, 3, 2));

  // Added before "post" is called, so that a status event raised by that call already has its
  // listener.
  f.call(ctx, "addEventListener"_n, f.str("status"_s), f.get(self, "onStatus"_n));
  callTraced(f, ctx, "post"_s, "post"_s, f.str("from-thread"_s));

  // The misbehaving functions: a C++ exception, a value never given, and
  // objects left acquired (released all the same, then written here).
  callTraced(f, ctx, "throws"_s, "throws"_s);
  callTraced(f, ctx, "foreign"_s, "foreign"_s);
  pc::Value left = f.construct(bytesClass);
  f.set(left, "length"_n, 4);
  callTraced(f, ctx, "leave bytes"_s, "leaveByteArray"_s, left);
  traced(f, "write left bytes"_s, [&] {
    // Position 4 is the end of the 4-byte array, so writeByte has to grow it to 5 bytes, and the
    // next line resizes it to 16. Writing past the end tests resizing as well as access to the
    // contents.
    f.set(left, "position"_n, 4);
    f.call(left, "writeByte"_n, 9);
    f.set(left, "length"_n, 16);
    imports::trace(f, "left bytes"_s, f.get(left, "length"_n));
  });
  pc::Value leftBitmap = f.construct(bitmapClass, 2, 2, false, 0u);
  callTraced(f, ctx, "leave bitmap"_s, "leaveBitmap"_s, leftBitmap);
  traced(f, "write left bitmap"_s, [&] {
    // Sets the last pixel of the 2 x 2 bitmap and reads the same one back; 0x123456 is 1193046 in
    // decimal.
    f.call(leftBitmap, "setPixel"_n, 1, 1, 0x123456u);
    imports::trace(f, "left bitmap"_s, f.call(leftBitmap, "getPixel"_n, 1, 1));
  });
  // A buffer of a sound's samples: native code reads them through the
  // third acquired list, and one left acquired is released with 3503.
  pc::Value buffers = f.getDefinition("zoa.media::MediaBuffer"_n);
  // createFromResource is given the class itself, not an instance of it.
  pc::Value chime = f.call(buffers, "createFromResource"_n, f.getDefinition("tq.extdoc::Chime"_n));
  imports::trace(f, "buffer sound"_s, f.get(chime, "format"_n), f.get(f.get(chime, "data"_n), "length"_n));
  callTraced(f, ctx, "media bytes"_s, "mediaBytes"_s, chime);
  callTraced(f, ctx, "leave media"_s, "leaveMediaBuffer"_s, chime);
  // The same buffer as in the two calls before it: this shows whether its bytes can still be read
  // after "leaveMediaBuffer" has had it.
  callTraced(f, ctx, "media bytes again"_s, "mediaBytes"_s, chime);
  callTraced(f, ctx, "media bytes of bytes"_s, "mediaBytes"_s,
             f.call(buffers, "createFromByteArray"_n, f.construct(f.getDefinition("glint.utils::ByteArray"_n))));
  // A plain object where the other calls pass a media buffer.
  callTraced(f, ctx, "media bytes of object"_s, "mediaBytes"_s, object);
  // The package's class bound by this movie to binary data: its bytes.
  pc::Value tone = f.call(buffers, "createFromResource"_n, f.getDefinition("tq.extlib::Tone"_n));
  callTraced(f, ctx, "media bytes other movie"_s, "mediaBytes"_s, tone);
  callTraced(f, ctx, "keep"_s, "keep"_s, object);
  // Has to follow "keep". It passes no argument, so the object can't reach the native function
  // through this call.
  callTraced(f, ctx, "return kept"_s, "returnKept"_s);
  callTraced(f, ctx, "no such"_s, "noSuchFunction"_s);
  // Set as a property of the context and not passed to the call below, which takes no arguments.
  f.set(ctx, "scriptData"_n, f.str("data"_s));
  callTraced(f, ctx, "script data"_s, "scriptData"_s);
  // A second context: the first one's cached list is its own.
  pc::Value second = f.call(contextClass(f), "createExtensionContext"_n, f.str("com.example.present"_s), f.str(""_s));
  callTraced(f, second, "misuse before"_s, "misuse"_s);
  // Disposed before ctx is used again, so the next case also shows that ending one context of an
  // extension leaves another of the same id working.
  f.call(second, "dispose"_n);
  callTraced(f, ctx, "misuse after"_s, "misuse"_s);
}

}  // namespace

// Looks up a package class, creates the contexts, then traces functions, extension info,
// directories, loading and media buffers. The main context outlives the constructor: onFrame
// disposes it later.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  f.tryCatch(
      [&] {
        // The lookup is inside the guarded body too, so a class that can't be found and a failing
        // greet both end in the "missing" line.
        pc::Value greeter = f.construct(f.getDefinition("tq.extlib::Greeter"_n));
        imports::trace(f, "package class found"_s, f.call(greeter, "greet"_n));
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "package class missing"_s, f.toString(e)); }));
  pc::Value cls = contextClass(f);
  imports::trace(f, "known"_s, f.call(f.get(cls, "knownExtensions"_n), "join"_n, f.str(","_s)));
  // Declared outside the body so that the assignment outlasts it. It is null both when creation
  // raises and when it returns null, and the test further down handles the two alike.
  pc::Value ctx = pc::Value::null();
  traced(f, "create"_s, [&] {
    ctx = f.call(cls, "createExtensionContext"_n, f.str("com.example.present"_s), f.str("main"_s));
  });
  imports::trace(f, "absent"_s, f.call(cls, "createExtensionContext"_n, f.str("com.example.absent"_s), f.str(""_s)));
  traced(f, "null id"_s, [&] { f.call(cls, "createExtensionContext"_n, pc::Value::null(), f.str(""_s)); });
  if (ctx.isNull()) {
    imports::trace(f, "no context"_s);
    // Leaves before the fields are set and before the enterFrame listener is added, so onFrame,
    // which reads _context, isn't registered without a context.
    return;
  }
  set__context(self, ctx);
  // A second context of the same extension in its own field; onFrame disposes _context and leaves
  // this one alone.
  set__kept(self, f.call(cls, "createExtensionContext"_n, f.str("com.example.present"_s), f.str("kept"_s)));
  pc::Value functions = f.get(ctx, "functions"_n);
  imports::trace(f, "functions"_s, f.get(functions, "length"_n), f.call(functions, "join"_n, f.str(","_s)));
  // Reads the property a second time and compares identity: true means that both reads gave the
  // same array object, not just equal contents.
  imports::trace(f, "functions cached"_s, f.strictEquals(functions, f.get(ctx, "functions"_n)));
  // indexOf gives -1 for a missing entry. The test compares the encoded words of the two values,
  // so it relies on the result being encoded as the integer -1. Only callCases is skipped when
  // "echo" is missing; the cases below still run.
  if (f.call(functions, "indexOf"_n, f.str("echo"_s)).word() == pc::Value::of(-1).word())
    imports::trace(f, "no echo"_s);
  else
    callCases(f, self, ctx);
  callTraced(f, ctx, "missing function"_s, "echo2"_s);

  pc::Value info = f.call(cls, "getExtensionInfo"_n, f.str("com.example.present"_s));
  imports::trace(f, "info"_s, f.get(info, "extensionID"_n), f.get(info, "isLoaded"_n), f.get(info, "isDynamic"_n),
                 f.get(info, "inAppDescriptor"_n), f.get(info, "name"_n), f.get(info, "versionNumber"_n),
                 f.get(info, "copyright"_n));
  imports::trace(f, "info reused"_s, f.strictEquals(info, f.call(cls, "getExtensionInfo"_n, f.str("com.example.present"_s))));
  pc::Value unknown = f.call(cls, "getExtensionInfo"_n, f.str("com.example.absent"_s));
  imports::trace(f, "unknown info"_s, f.get(unknown, "extensionID"_n), f.get(unknown, "isLoaded"_n),
                 f.call(unknown, "load"_n));
  pc::Value dir = f.call(cls, "getExtensionDirectory"_n, f.str("com.example.present"_s));
  imports::trace(f, "directory"_s, f.get(dir, "isDirectory"_n), f.get(dir, "name"_n));
  traced(f, "directory absent"_s, [&] { f.call(cls, "getExtensionDirectory"_n, f.str("com.example.absent"_s)); });
  traced(f, "load empty"_s, [&] { f.call(cls, "loadExtension"_n, f.str(""_s), pc::Value::null()); });
  traced(f, "load no folder"_s, [&] { f.call(cls, "loadExtension"_n, f.str("com.example.other"_s), pc::Value::null()); });
  imports::trace(f, "load known"_s, f.call(cls, "loadExtension"_n, f.str("com.example.present"_s), pc::Value::null()));
  // Folders of the application's: "dyn" holds a package, "other" one of
  // another id, "linked" is a link out of the application.
  pc::Value app = f.get(f.getDefinition("glint.filesystem::File"_n), "applicationDirectory"_n);
  traced(f, "load linked"_s, [&] {
    f.call(cls, "loadExtension"_n, f.str("com.example.linked"_s), f.call(app, "resolvePath"_n, f.str("linked"_s)));
  });
  traced(f, "load other id"_s, [&] {
    // The id asked for is not the one that the package in this folder carries.
    f.call(cls, "loadExtension"_n, f.str("com.example.wrong"_s), f.call(app, "resolvePath"_n, f.str("other"_s)));
  });
  // Has to come before the info and context calls for the same id below, which ask about the
  // extension loaded here. The joined list then traced can be compared with the "known" line from
  // the start.
  imports::trace(f, "load dynamic"_s,
                 f.call(cls, "loadExtension"_n, f.str("com.example.dynamic"_s), f.call(app, "resolvePath"_n, f.str("dyn"_s))));
  pc::Value dynamicInfo = f.call(cls, "getExtensionInfo"_n, f.str("com.example.dynamic"_s));
  imports::trace(f, "dynamic info"_s, f.get(dynamicInfo, "extensionID"_n), f.get(dynamicInfo, "isDynamic"_n),
                 f.call(f.get(cls, "knownExtensions"_n), "join"_n, f.str(","_s)));
  pc::Value dynamicContext =
      f.call(cls, "createExtensionContext"_n, f.str("com.example.dynamic"_s), f.str(""_s));
  imports::trace(f, "dynamic functions"_s, f.get(f.get(dynamicContext, "functions"_n), "length"_n));
  f.call(dynamicContext, "dispose"_n);

  pc::Value buffers = f.getDefinition("zoa.media::MediaBuffer"_n);
  pc::Value fromBitmap = f.call(buffers, "createFromBitmapData"_n,
                                f.construct(f.getDefinition("glint.display::BitmapData"_n), 4, 3, true, 0u));
  pc::Value props = f.get(fromBitmap, "properties"_n);
  imports::trace(f, "buffer bitmap"_s, f.get(fromBitmap, "format"_n), f.get(props, "width"_n), f.get(props, "height"_n));
  pc::Value someBytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  pc::Value fromBytes = f.call(buffers, "createFromByteArray"_n, someBytes);
  // Identity again: true means that the buffer holds the very array it was given, so a later write
  // to someBytes would show through the buffer.
  imports::trace(f, "buffer bytes"_s, f.get(fromBytes, "format"_n), f.strictEquals(f.get(fromBytes, "data"_n), someBytes));
  pc::Value bare = f.construct(buffers);
  // "data" is read twice and compared with itself, which is true only if the buffer keeps one
  // array instead of making a new one per read.
  imports::trace(f, "buffer bare"_s, f.get(bare, "format"_n), f.get(f.get(bare, "data"_n), "length"_n),
                 f.strictEquals(f.get(bare, "data"_n), f.get(bare, "data"_n)),
                 f.call(buffers, "createFromResource"_n, f.getDefinition("Object"_n)));
  f.call(bare, "dispose"_n);
  // Classes of the package that this movie binds to characters of its own
  // (binary data, a 3 x 2 bitmap) are found here; one bound nowhere gives
  // null.
  traced(f, "other movie"_s, [&] {
    pc::Value tone = f.call(buffers, "createFromResource"_n, f.getDefinition("tq.extlib::Tone"_n));
    imports::trace(f, "buffer other movie"_s, f.get(tone, "format"_n));
    pc::Value picture = f.call(buffers, "createFromResource"_n, f.getDefinition("tq.extlib::Picture"_n));
    pc::Value sizes = f.get(picture, "properties"_n);
    imports::trace(f, "buffer other bitmap"_s, f.get(picture, "format"_n), f.get(sizes, "width"_n),
                   f.get(sizes, "height"_n));
    imports::trace(f, "buffer unbound"_s,
                   f.call(buffers, "createFromResource"_n, f.getDefinition("tq.extlib::Greeter"_n)));
  });

  // Constructed directly, not through createExtensionContext, so it was never given an extension
  // id.
  pc::Value plain = f.construct(cls);
  callTraced(f, plain, "constructed"_s, "echo"_s, 1);
  f.call(self, "addEventListener"_n, f.str("enterFrame"_s), f.get(self, "onFrame"_n));
}

// code and level are read by name from the wrapped object, as the parameter has only the base
// Event type. The traced frame count shows how late the event came: 0 means before the first
// frame.
void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  imports::trace(f, "status"_s, f.get(event, "type"_n), f.get(event, "code"_n), f.get(event, "level"_n), _frames(self));
}

void Doc_onFrame(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event) {
  set__frames(self, _frames(self) + 1);
  // Only the second frame does the work: frame 1 returns here, and so do frame 3 and later, as the
  // listener stays on. Until then the context is live and a posted status event can still arrive.
  if (_frames(self) != 2) return;
  pc::Value ctx = _context(self);
  f.call(ctx, "dispose"_n);
  // The repeat is deliberate: disposing twice has to be harmless. It is not wrapped in traced, so
  // an error here would leave the handler before the cases below.
  f.call(ctx, "dispose"_n);
  callTraced(f, ctx, "after dispose"_s, "echo"_s, 1);
  traced(f, "script data after dispose"_s, [&] { imports::trace(f, "data"_s, f.get(ctx, "scriptData"_n)); });
  imports::trace(f, "frame"_s, _frames(self));
}

using tq_extdoc::ContextWorker;
using tq_extdoc::WorkerDoc;
using tq_extdoc::WorkerMovie;

void WorkerDoc_ctor(pc::FrameOf<WorkerDoc>& f, NN<WorkerDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value bytes = f.construct(f.classOf<WorkerMovie>());
  pc::Value domain = f.get(f.getDefinition("glint.system::WorkerDomain"_n), "current"_n);
  pc::Value worker = f.call(domain, "createWorker"_n, bytes, true);
  // Stored before start, so the sprite already holds the worker when it begins to run.
  set__worker(self, worker);
  f.call(worker, "start"_n);
}

void ContextWorker_ctor(pc::FrameOf<ContextWorker>& f, NN<ContextWorker> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value cls = contextClass(f);
  // Creation and the directory lookup are guarded separately, so an error from the first still
  // lets the second be traced.
  traced(f, "worker create"_s, [&] {
    f.call(cls, "createExtensionContext"_n, f.str("com.example.present"_s), f.str(""_s));
  });
  traced(f, "worker directory"_s, [&] { f.call(cls, "getExtensionDirectory"_n, f.str("com.example.present"_s)); });
  imports::trace(f, "worker known"_s, f.get(f.get(cls, "knownExtensions"_n), "length"_n));
}

using tq_extdoc::BenchAddDoc;
using tq_extdoc::BenchDoc;
using tq_extdoc::BenchFillDoc;
using tq_extdoc::BenchIdleDoc;

// Doesn't call run itself: each derived constructor does so after this one, with its own counts,
// so a run happens once.
void BenchDoc_ctor(pc::FrameOf<BenchDoc>& f, NN<BenchDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
}

// The baseline: run still creates the context, does the one uncounted fill and exits, so its cost
// can be subtracted from the other two runs.
void BenchIdleDoc_ctor(pc::FrameOf<BenchIdleDoc>& f, NN<BenchIdleDoc> self) {
  f.superConstruct<BenchDoc>(self);
  self.run(0, 0);
}

void BenchAddDoc_ctor(pc::FrameOf<BenchAddDoc>& f, NN<BenchAddDoc> self) {
  f.superConstruct<BenchDoc>(self);
  self.run(1000000, 0);
}

// 2,000 fills of a 1 MiB array, which comes to 2,097,152,000 bytes in all.
void BenchFillDoc_ctor(pc::FrameOf<BenchFillDoc>& f, NN<BenchFillDoc> self) {
  f.superConstruct<BenchDoc>(self);
  self.run(0, 2'000);
}

void BenchDoc_run(pc::FrameOf<BenchDoc>& f, NN<BenchDoc> self, int32_t calls, int32_t fills) {
  pc::Value ctx = f.call(contextClass(f), "createExtensionContext"_n, f.str("com.example.present"_s), f.str(""_s));
  // Returns before "bench done" is traced, so that line appears only for a run that had a context.
  if (ctx.isNull()) return;
  // Uses f.call directly, not callTraced, and drops the result, which keeps guarding and tracing
  // out of the repeated work.
  for (int32_t i = 0; i < calls; ++i) f.call(ctx, "call"_n, f.str("add"_s), i, 1);
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // 1 << 20 is 1,048,576 bytes.
  f.set(bytes, "length"_n, 1 << 20);
  // One fill in every run, the idle one too: the array's pages are first
  // written here, as the peer's buffer is zeroed when it is made, so the
  // runs' difference holds only the counted fills.
  f.call(ctx, "call"_n, f.str("fill"_s), bytes, 0);
  for (int32_t i = 0; i < fills; ++i) f.call(ctx, "call"_n, f.str("fill"_s), bytes, i);
  imports::trace(f, "bench done"_s, calls, fills);
  // Disposed before the application is told to exit, so the context's teardown doesn't depend on
  // shutdown.
  f.call(ctx, "dispose"_n);
  f.call(f.get(f.getDefinition("glint.desktop::NativeApplication"_n), "nativeApplication"_n), "exit"_n, 0);
}

}  // namespace extdoc::impl
