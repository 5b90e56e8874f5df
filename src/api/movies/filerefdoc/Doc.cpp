// Doc: FileReference, FileReferenceList and File's dialogs under the
// player's dialogs stand-in; every event and error traced.
#include <cmath>
#include <string>

#include "bodies/Doc.bodies.h"
#include "api/glint/errors/PermissionError.h"
#include "api/glint/errors/SQLError.h"
#include "api/glint/errors/SQLErrorOperation.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/FileStream.h"
#include "api/glint/sampler/StackFrame.h"
#include "api/glint/trace/Trace.h"
#include "api/glint/net/FileFilter.h"
#include "api/glint/net/FileReference.h"
#include "api/glint/net/FileReferenceList.h"
#include "api/glint/net/URLRequest.h"
#include "filerefdoc/tq/filerefdoc/Doc.h"
#include "vm/core/pool/abc_names.h"
#include "filerefdoc/tq/filerefdoc/BarredDoc.h"
#include "filerefdoc/tq/filerefdoc/CancelDoc.h"
#include "filerefdoc/tq/filerefdoc/RemoteUploadDoc.h"
#include "filerefdoc/tq/filerefdoc/SourceDoc.h"
#include "filerefdoc/tq/filerefdoc/UploadDoc.h"
#include "filerefdoc/tq/filerefdoc/ZipDoc.h"

namespace builtin::gen {
// Declared by hand so that diagnostics() can build a ClassRef from this record and an index into
// it.
extern tq::pc::AotAbcInfo kRecord;
}

namespace filerefdoc::impl {

using api::glint_errors::PermissionError;
using api::glint_errors::SQLError;
using api::glint_errors::SQLErrorOperation;
using api::glint_filesystem::File;
using api::glint_filesystem::FileStream;
using api::glint_sampler::StackFrame;
using api::glint_trace::Trace;
using api::glint_net::FileFilter;
using api::glint_net::FileReference;
using api::glint_net::FileReferenceList;
using tq_filerefdoc::Doc;
using tq_filerefdoc::BarredDoc;
using tq_filerefdoc::CancelDoc;
using tq_filerefdoc::RemoteUploadDoc;
using tq_filerefdoc::SourceDoc;
using tq_filerefdoc::UploadDoc;
using tq_filerefdoc::ZipDoc;

namespace {

// Runs body, and if it throws a builtin::Error, traces the label, "caught" and the error's text,
// then carries on with the caller's next step. A body that succeeds traces nothing here, so a
// missing line in the output means the call did not throw.
template <class F>
void tracedRef(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Adds one handler of self for several event types. The handler is looked up by name on the script
// object, and since it is shared by all the types given, it has to tell them apart by the event's
// "type".
void listen(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value target, pc::NameLit handler,
            std::initializer_list<pc::StrLit> types) {
  for (pc::StrLit type : types) f.call(target, "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), handler));
}

// Compares by strict equality, so a value that is not a string gives false instead of being
// converted first.
bool is(pc::Frame& f, pc::Value type, pc::StrLit name) { return f.strictEquals(type, pc::Value::of(f.str(name))); }

// Starts a save on the FileReference kept in _ref. An error thrown at once is traced; the outcome
// of the dialog and of the writing reaches Doc_onRef as events, which move _step on.
void save(pc::FrameOf<Doc>& f, NN<Doc> self, pc::StrLit text, pc::StrLit name) {
  tracedRef(f, "save"_s, [&] { f.deref(_ref(self)).save(pc::Value::of(f.str(text)), f.str(name)); });
}

// Resolves a path under the application storage folder. Nothing has to exist there: several
// callers pass names such as none.txt or none.zip to see how a missing file is reported.
NN<File> storageFile(pc::Frame& f, pc::StrLit path) {
  return f.deref(f.deref(f.classOf<File>().applicationStorageDirectory()).resolvePath(f.str(path)));
}

// The File members beside the path arithmetic, on the test's folders.
void fileMembers(pc::Frame& f) {
  // canonicalize() changes the File in place, so everything read from alias below describes the
  // canonical path and not the one passed in.
  NN<File> alias = storageFile(f, "alias/x.txt"_s);
  alias.canonicalize();
  imports::trace(f, "canonical"_s, alias.url());
  NN<File> out = storageFile(f, "outlink/secret.txt"_s);
  out.canonicalize();
  imports::trace(f, "canonical out"_s, f.call(pc::Value::of(out.url()), "substr"_n, 0, 8));
  // The free space differs between machines and runs, so the trace tells just whether there is
  // some.
  imports::trace(f, "space"_s, alias.spaceAvailable() > 0, alias.isPackage(), alias.preventBackup());
  alias.set_preventBackup(true);
  imports::trace(f, "prevent backup"_s, alias.preventBackup());
  NN<builtin::Array> roots = f.deref(f.classOf<File>().getRootDirectories());
  imports::trace(f, "roots"_s, roots.length(), f.get(f.getIndex(pc::Value::ofObject(roots.p), 0), "nativePath"_n));
  imports::trace(f, "working"_s, !f.classOf<File>().workingDirectory().isNull());
  // An application file, a missing file and a stored file are tried in turn, each in its own
  // tracedRef, so that an error from one does not keep the next from running.
  tracedRef(f, "open app file"_s, [&] {
    f.deref(f.deref(f.classOf<File>().applicationDirectory()).resolvePath(f.str("fileref.qpv"_s)))
        .openWithDefaultApplication();
  });
  tracedRef(f, "open missing"_s, [&] { storageFile(f, "none.txt"_s).openWithDefaultApplication(); });
  tracedRef(f, "open file"_s, [&] { alias.openWithDefaultApplication(); });
  NN<FileStream> stream = f.construct<FileStream>();
  // Read before any open(), so these are the values a new stream starts with.
  imports::trace(f, "new stream"_s, stream.endian(), stream.objectEncoding(), stream.readAhead());
  const pc::Value s = pc::Value::ofObject(stream.p);
  // The builtin library's IDataInput (43) and IDataOutput (44).
  imports::trace(f, "stream interfaces"_s, f.isType(s, pc::ClassRef{&builtin::gen::kRecord, 43}),
                 f.isType(s, pc::ClassRef{&builtin::gen::kRecord, 44}));
}

// The error, sample and trace classes.
void diagnostics(pc::Frame& f) {
  // No detail is given here: the detail ID is -1 and the argument list is empty. The traced values
  // show how the error presents itself without one.
  NN<SQLError> plain = f.construct<SQLError>(f.str("execute"_s), f.str(""_s), f.str(""_s), 0, -1, builtin::Array{});
  imports::trace(f, "sql"_s, plain.toString(), plain.detailID(), f.deref(plain.detailArguments()).length());
  // The error ID, 7, differs from the detail ID, 0, so the traced errorID() would show it if the
  // two were mixed up.
  NN<SQLError> detailed = f.construct<SQLError>(f.str("open"_s), f.str("d"_s), f.str("m"_s), 7, 0, builtin::Array{});
  imports::trace(f, "sql detailed"_s, detailed.toString(), detailed.errorID());
  NN<PermissionError> denied = f.construct<PermissionError>(f.str("no"_s), 3800);
  imports::trace(f, "permission"_s, denied.toString(), denied.errorID());
  imports::trace(f, "operation"_s, f.classOf<SQLErrorOperation>().SET_SAVEPOINT());
  imports::trace(f, "frame"_s, f.construct<StackFrame>().toString());
  NN<Trace::Class> trace = f.classOf<Trace>();
  // The level is set with 1 as second argument, then read for both 1 and 2, which shows whether
  // the two are kept apart.
  trace.setLevel(3, 1);
  imports::trace(f, "trace level"_s, trace.getLevel(1), trace.getLevel(2));
}

}  // namespace

// Runs every check that answers at once, then leaves one browse pending. The rest of the test is
// driven by events: Doc_onRef starts the next operation when the last one has ended.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  fileMembers(f);
  diagnostics(f);
  NN<FileReference> ref = f.construct<FileReference>();
  // Kept in a field so that save() can use the same object after the constructor has returned.
  set__ref(self, ref);
  // These three need a FileReference for which nothing has been picked, so they have to come
  // before the browse below.
  tracedRef(f, "name before"_s, [&] { ref.name(); });
  tracedRef(f, "extension before"_s, [&] { ref.extension(); });
  tracedRef(f, "load before"_s, [&] { ref.load(); });
  // The array holds the number 5 where a FileFilter is expected. It is tried before the real
  // browse, since a dialog opened here would stand in the way of that one.
  tracedRef(f, "bad filter"_s, [&] {
    NN<builtin::Array> filters = f.construct<builtin::Array>();
    f.call(pc::Value::ofObject(filters.p), "push"_n, 5);
    ref.browse(filters);
  });
  tracedRef(f, "save null"_s, [&] { ref.save(pc::Value::null(), nullptr); });
  // The data is valid here and the colon in the name is not, so this error comes from the name,
  // while the line above tests the data.
  tracedRef(f, "save bad name"_s, [&] { ref.save(pc::Value::of(f.str("x"_s)), f.str("a:b"_s)); });
  // Added after the refusals above, so that the events counted in _step begin with those of the
  // real browse.
  listen(f, self, pc::Value::ofObject(ref.p), "onRef"_n,
         {"select"_s, "cancel"_s, "open"_s, "progress"_s, "complete"_s, "ioError"_s});
  // The storage permission is granted at once, before the call returns.
  listen(f, self, pc::Value::ofObject(ref.p), "onPermission"_n, {"permissionStatus"_s});
  // The listener has to be in place by now, because the event comes during this call. The status
  // traced by Doc_onPermission therefore stands before "permission asked".
  ref.requestPermission();
  imports::trace(f, "permission asked"_s, f.classOf<FileReference>().permissionStatus());
  NN<builtin::Array> filters = f.construct<builtin::Array>();
  f.call(pc::Value::ofObject(filters.p), "push"_n,
         pc::Value::ofObject(f.construct<FileFilter>(f.str("Text"_s), f.str("*.txt"_s), nullptr).p));
  // The return value says whether the dialog was started. What the user picks arrives later as
  // "select" or "cancel".
  imports::trace(f, "browse"_s, ref.browse(filters));
  // Both calls use a new FileReference while the browse above is still pending, so they test that
  // one file dialog at a time is allowed across all objects, not just per object.
  tracedRef(f, "second browse"_s, [&] { f.construct<FileReference>().browse(builtin::Array{}); });
  tracedRef(f, "second save"_s, [&] { f.construct<FileReference>().save(pc::Value::of(f.str("x"_s)), nullptr); });
}

// Steps through the test by counting events in _step. Each case handles the event that ended one
// operation and starts the next, so an operation that sends more or fewer counted events than
// expected shifts all the later cases.
void Doc_onRef(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value type = f.get(event, "type"_n);
  // Taken from the event and not from _ref, because Doc_onList also attaches this handler to a
  // file of its list.
  NN<FileReference> ref = f.deref(f.coerce<FileReference>(f.get(event, "target"_n)));
  const int32_t step = _step(self);
  // How many progress events come depends on the size and the pace of the transfer, so they are
  // traced but leave _step alone.
  if (is(f, type, "progress"_s)) {
    imports::trace(f, "progress"_s, step, f.get(event, "bytesLoaded"_n), f.get(event, "bytesTotal"_n));
    return;
  }
  if (is(f, type, "ioError"_s)) {
    imports::trace(f, "ioError"_s, step, f.get(event, "errorID"_n));
  } else {
    imports::trace(f, "event"_s, step, type);
  }
  // "open" marks a start and not an end. A load sends "open" and then "complete", and just the
  // second may move the test on.
  if (is(f, type, "open"_s)) return;
  // Stored before the switch, so an event raised during one of the calls below already sees the
  // next step, while step still holds the number of this one.
  set__step(self, step + 1);
  // A save that goes through takes two counted events, the choice of the file and the end of the
  // writing. The save begun in case 2 is thus followed by steps 3 and 4, "evil" by 5 and 6, and
  // "leak" by 7 and 8. "native" and the loading of the list's missing file take one each, 9 and
  // 10.
  switch (step) {
    case 0:  // the first browse was cancelled
      imports::trace(f, "browse again"_s, ref.browse(builtin::Array{}));
      break;
    case 1:  // a file was picked (or, without answers, not)
      // With nothing picked there is no name or size to read. No new operation is started either,
      // so the test ends here.
      if (is(f, type, "cancel"_s)) break;
      // Nothing has been loaded yet, so the last value tells whether data is null before load().
      imports::trace(f, "picked"_s, ref.name(), ref.size(), ref.type(), ref.extension(), ref.data().isNull());
      // A new URLRequest has the method GET, the same pairing with uploadUnencoded() that
      // uploadRefusals() tries.
      tracedRef(f, "upload"_s, [&] { ref.uploadUnencoded(f.construct<api::glint_net::URLRequest>(f.str("http://x/"_s))); });
      ref.load();
      // The load just started is still running, so this one is expected to be turned down.
      tracedRef(f, "second load"_s, [&] { ref.load(); });
      break;
    case 2: {  // loaded
      pc::Value data = pc::Value::ofObject(static_cast<tq::ScriptObject*>(ref.data().p));
      pc::Value length = f.get(data, "length"_n);
      pc::Value position = f.get(data, "position"_n);
      // Length and position were read into variables first because readUTFBytes() moves the
      // position on by 5 and C++ does not fix the order in which arguments are evaluated. The file
      // has to hold at least five bytes.
      imports::trace(f, "loaded"_s, length, position, f.call(data, "readUTFBytes"_n, 5));
      // Saved back whole: the large save, a block a frame.
      tracedRef(f, "save"_s, [&] { ref.save(data, f.str("saved.txt"_s)); });
      break;
    }
    case 3:  // the save's file chosen
    case 5:
    case 7:
      imports::trace(f, "saving to"_s, ref.name());
      break;
    case 4:
      save(f, self, "evil"_s, "evil.txt"_s);
      break;
    case 6:
      save(f, self, "leak"_s, "leak.txt"_s);
      break;
    case 8:
      save(f, self, "native"_s, "native.txt"_s);
      break;
    case 9: {  // the native path was not taken: several files next
      NN<FileReferenceList> list = f.construct<FileReferenceList>();
      listen(f, self, pc::Value::ofObject(list.p), "onList"_n, {"select"_s, "cancel"_s});
      const bool started = list.browse(builtin::Array{});
      // Read straight after browse(), while the dialog is pending, to show what the list holds
      // before anything is chosen.
      pc::Value emptied = f.get(f.get(pc::Value::ofObject(list.p), "fileList"_n), "length"_n);
      imports::trace(f, "list browse"_s, started, emptied);
      break;
    }
    case 10: {  // the missing one of the list
      NN<File> dir = f.deref(f.classOf<File>().applicationStorageDirectory());
      // browseForOpen() reports on the File it is called on and makes that object point to the
      // chosen file, so the listeners go on dir and Doc_onFile reads the URL from the event's
      // target.
      listen(f, self, pc::Value::ofObject(dir.p), "onFile"_n, {"select"_s, "cancel"_s});
      dir.browseForOpen(f.str("Pick"_s), builtin::Array{});
      break;
    }
    default:
      break;
  }
}

void Doc_onPermission(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  imports::trace(f, "permission"_s, f.get(pc::Value::ofObject(e.p), "status"_n));
}

// Traces the names in the list, then loads the second file. The end of that load goes to
// Doc_onRef, whose case 10 carries the test on.
void Doc_onList(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value list = f.get(f.get(event, "target"_n), "fileList"_n);
  const int32_t n = f.toInt32(f.get(list, "length"_n));
  imports::trace(f, "list"_s, f.get(event, "type"_n), n);
  for (int32_t i = 0; i < n; ++i) imports::trace(f, "listed"_s, f.get(f.getIndex(list, uint32_t(i)), "name"_n));
  // With fewer than two files there is no index 1 to load, so the chain stops here and case 10 of
  // Doc_onRef is not reached.
  if (n < 2) return;
  pc::Value missing = f.getIndex(list, 1);
  // No "progress", "select" or "cancel" here: "open" is traced without being counted, which leaves
  // "complete" or "ioError" as the one event that moves _step.
  listen(f, self, missing, "onRef"_n, {"open"_s, "complete"_s, "ioError"_s});
  f.call(missing, "load"_n);
}

// The last link of the chain begun in Doc_ctor; "done" marks the end of the output.
void Doc_onFile(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  imports::trace(f, "file"_s, f.get(event, "type"_n), f.get(f.get(event, "target"_n), "url"_n));
  imports::trace(f, "done"_s);
}

// --- UploadDoc ---------------------------------------------------------------------

namespace {

// The method is always set, since a new URLRequest starts as GET and most uploads here need POST.
pc::Value uploadRequest(pc::Frame& f, pc::Value url, pc::StrLit method) {
  pc::Value request = pc::Value::ofObject(f.construct<api::glint_net::URLRequest>(f.toString(url)).p);
  f.set(request, "method"_n, f.str(method));
  return request;
}

pc::Value serverUrl(pc::Frame& f, NN<UploadDoc> self, pc::StrLit path) {
  return pc::Value::of(f.toString(f.call(pc::Value::of(_server(self)), "concat"_n, f.str(path))));
}

// The refusals of the request's own checks: each before anything starts.
void uploadRefusals(pc::Frame& f, NN<UploadDoc> self, pc::Value ref) {
  // A file has been picked by the time this runs, so an error here comes from the request and not
  // from the missing pick, which the constructor tests.
  tracedRef(f, "upload GET unencoded"_s,
            [&] { f.call(ref, "uploadUnencoded"_n, uploadRequest(f, serverUrl(f, self, "/x"_s), "GET"_s)); });
  // Each of these calls has to be refused before it starts: an upload let through would still be
  // running when the form upload of step 0 begins.
  tracedRef(f, "upload PUT"_s, [&] { f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/x"_s), "PUT"_s)); });
  tracedRef(f, "upload null field"_s, [&] {
    f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/x"_s), "POST"_s), pc::Value::null());
  });
  tracedRef(f, "upload empty field"_s,
            [&] { f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/x"_s), "POST"_s), ""_s); });
  // The data of a form upload is split into fields, as with "a=1&b=&c=3" in step 0. Raw bytes have
  // no such fields.
  tracedRef(f, "upload bytes"_s, [&] {
    pc::Value request = uploadRequest(f, serverUrl(f, self, "/x"_s), "POST"_s);
    f.set(request, "data"_n, f.construct(f.getDefinition("glint.utils::ByteArray"_n)));
    f.call(ref, "upload"_n, request);
  });
}

}  // namespace

// Takes the server's address from upload.txt, which has to be in the storage folder beforehand,
// then opens the first browse. UploadDoc_onEvent does the rest.
void UploadDoc_ctor(pc::FrameOf<UploadDoc>& f, NN<UploadDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<FileReference> ref = f.construct<FileReference>();
  set__ref(self, ref);
  pc::Value in = pc::Value::ofObject(f.construct<FileStream>().p);
  f.call(in, "open"_n, pc::Value::ofObject(storageFile(f, "upload.txt"_s).p), "read"_s);
  // open() is synchronous, so bytesAvailable already covers the whole file. The text is used
  // unaltered as the start of each URL, so a line break at its end would become part of them.
  set__server(self, f.toString(f.call(in, "readUTFBytes"_n, f.get(in, "bytesAvailable"_n))));
  f.call(in, "close"_n);
  // Has to come before browse(), while the object has no file to send.
  tracedRef(f, "upload unpicked"_s, [&] {
    f.call(pc::Value::ofObject(ref.p), "upload"_n, uploadRequest(f, serverUrl(f, self, "/x"_s), "POST"_s));
  });
  pc::Value target = pc::Value::ofObject(ref.p);
  for (pc::StrLit type : {"select"_s, "cancel"_s, "open"_s, "progress"_s, "complete"_s, "uploadCompleteData"_s,
                          "httpStatus"_s, "httpResponseStatus"_s, "ioError"_s, "securityError"_s})
    f.call(target, "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onEvent"_n));
  imports::trace(f, "browse"_s, ref.browse(builtin::Array{}));
}

// Works like Doc_onRef: traces the event, and if it ends an operation, raises _step and starts the
// next one. Picks and uploads share one counter, so the order of the cases has to match the order
// of the files the dialogs give.
void UploadDoc_onEvent(pc::FrameOf<UploadDoc>& f, NN<UploadDoc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value type = f.get(event, "type"_n);
  pc::Value ref = pc::Value::ofObject(_ref(self).p);
  const int32_t step = _step(self);
  if (is(f, type, "progress"_s)) {
    imports::trace(f, "progress"_s, step, f.get(event, "bytesLoaded"_n), f.get(event, "bytesTotal"_n));
    return;
  }
  if (is(f, type, "httpStatus"_s)) {
    imports::trace(f, "httpStatus"_s, step, f.get(event, "status"_n));
    return;
  }
  if (is(f, type, "httpResponseStatus"_s)) {
    // The final URL is traced for redirected answers alone; for the others it would just repeat
    // the address asked for.
    if (f.toBoolean(f.get(event, "redirected"_n)))
      imports::trace(f, "httpResponseStatus"_s, step, f.get(event, "status"_n), "redirected to"_s,
                     f.get(event, "responseURL"_n));
    else
      imports::trace(f, "httpResponseStatus"_s, step, f.get(event, "status"_n));
    return;
  }
  // Not counted, because an upload that succeeds also sends "complete"; counting both would move
  // the test two steps for one upload.
  if (is(f, type, "uploadCompleteData"_s)) {
    imports::trace(f, "uploadCompleteData"_s, step, f.get(event, "data"_n));
    return;
  }
  // Errors are traced with their details and then counted like "complete", so the test goes on
  // after a failed upload.
  if (is(f, type, "ioError"_s)) {
    imports::trace(f, "ioError"_s, step, f.get(event, "errorID"_n), f.get(event, "text"_n));
  } else if (is(f, type, "securityError"_s)) {
    imports::trace(f, "securityError"_s, step, f.get(event, "errorID"_n), f.get(event, "text"_n));
  } else {
    imports::trace(f, "event"_s, step, type);
  }
  if (is(f, type, "open"_s)) return;
  set__step(self, step + 1);
  switch (step) {
    case 0: {  // one byte picked: the refusals, then a form with fields
      uploadRefusals(f, self, ref);
      // The URL has a query of its own and the data has a field with an empty value, b, so the
      // request shows how both are kept beside the file.
      pc::Value request = uploadRequest(f, serverUrl(f, self, "/form?q=1"_s), "POST"_s);
      f.set(request, "data"_n, "a=1&b=&c=3"_s);
      f.call(ref, "upload"_n, request);
      // The upload above is still running, so the same request is tried on a busy object.
      tracedRef(f, "second upload"_s, [&] { f.call(ref, "upload"_n, request); });
      break;
    }
    case 1:  // a missing page
      // Not wrapped in tracedRef, unlike PUT in uploadRefusals(), since upload() is expected to
      // accept GET. "Picked" replaces the default name of the file's form field.
      f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/missing"_s), "GET"_s), "Picked"_s);
      break;
    case 2: {  // the bare file, with a header of the script's
      pc::Value request = uploadRequest(f, serverUrl(f, self, "/created"_s), "POST"_s);
      f.set(request, "contentType"_n, "application/x-raw"_s);
      // The header is pushed onto the array the request returns and is not set back, so this
      // counts on requestHeaders giving the request's own array and not a copy.
      pc::Value headers = f.get(request, "requestHeaders"_n);
      f.call(headers, "push"_n, f.construct(f.getDefinition("glint.net::URLRequestHeader"_n), "X-Test"_s, "yes"_s));
      f.call(ref, "uploadUnencoded"_n, request);
      break;
    }
    case 3:  // an empty file next
    case 5:  // then a large one
      // Browsing again on the same object replaces the file picked before, so the upload in the
      // next step sends the new one.
      imports::trace(f, "browse"_s, f.call(ref, "browse"_n));
      break;
    case 4:
    case 6:
      f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/form"_s), "POST"_s));
      break;
    case 7:  // one cancelled as it starts, then a URL that is not http
      f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/cancelled"_s), "POST"_s));
      f.call(ref, "cancel"_n);
      imports::trace(f, "cancelled"_s);
      // Nothing else is started in this step, so step 8 has to be brought on by an event that
      // follows these calls.
      tracedRef(f, "upload ftp"_s, [&] { f.call(ref, "upload"_n, uploadRequest(f, pc::Value::of(f.str("ftp://127.0.0.1/x"_s)), "POST"_s)); });
      break;
    case 8:  // a file above 4 GiB last
      imports::trace(f, "browse"_s, f.call(ref, "browse"_n));
      break;
    case 9:
      f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, "/form"_s), "POST"_s));
      break;
    case 10:  // one byte again, for the redirects
      imports::trace(f, "browse"_s, f.call(ref, "browse"_n));
      break;
    case 11:  // a 307, a 303, a 301 to a file and a 302 without end
    case 12:
    case 13:
    case 14: {
      const pc::StrLit paths[] = {"/moved"_s, "/seeother"_s, "/tofile"_s, "/loop"_s};
      // Steps 11 to 14 map to indexes 0 to 3, so step 13 uploads to "/tofile". A path added to the
      // array needs a case label of its own above.
      f.call(ref, "upload"_n, uploadRequest(f, serverUrl(f, self, paths[step - 11]), "POST"_s));
      break;
    }
    default:
      // First reached at step 15, when the upload to "/loop" has ended. Any counted event after
      // that would trace "done" again.
      imports::trace(f, "done"_s);
      break;
  }
}


// --- RemoteUploadDoc ---------------------------------------------------------------

void RemoteUploadDoc_ctor(pc::FrameOf<RemoteUploadDoc>& f, NN<RemoteUploadDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  NN<FileReference> ref = f.construct<FileReference>();
  set__ref(self, ref);
  pc::Value me = pc::Value::ofObject(self.p);
  for (pc::StrLit type : {"select"_s, "cancel"_s, "open"_s, "progress"_s, "complete"_s, "httpStatus"_s,
                          "httpResponseStatus"_s, "ioError"_s, "securityError"_s})
    f.call(pc::Value::ofObject(ref.p), "addEventListener"_n, type, f.get(me, "onEvent"_n));
  // The browse waits for a mouse press because a player may open a file dialog only in answer to
  // the user. The stage is read in the constructor, so the object must already be on it.
  f.call(f.get(me, "stage"_n), "addEventListener"_n, "mouseDown"_s, f.get(me, "onPress"_n));
}

// Takes the listener off before browsing, so a second press cannot start another dialog, and calls
// browse() while the press is still being handled.
void RemoteUploadDoc_onPress(pc::FrameOf<RemoteUploadDoc>& f, NN<RemoteUploadDoc> self, api::glint_events::Event) {
  pc::Value me = pc::Value::ofObject(self.p);
  f.call(f.get(me, "stage"_n), "removeEventListener"_n, "mouseDown"_s, f.get(me, "onPress"_n));
  imports::trace(f, "browse"_s, f.deref(_ref(self)).browse(builtin::Array{}));
}

// Keeps no step count: it traces every event it hears, and "select" is the one that starts the
// upload.
void RemoteUploadDoc_onEvent(pc::FrameOf<RemoteUploadDoc>& f, NN<RemoteUploadDoc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value type = f.get(event, "type"_n);
  if (is(f, type, "ioError"_s) || is(f, type, "securityError"_s))
    imports::trace(f, type, f.get(event, "errorID"_n), f.get(event, "text"_n));
  else if (is(f, type, "httpStatus"_s) || is(f, type, "httpResponseStatus"_s))
    imports::trace(f, type, f.get(event, "status"_n));
  else
    imports::trace(f, "event"_s, type);
  if (!is(f, type, "select"_s)) return;
  // The movie's own server, by the movie's URL.
  pc::Value url = f.get(f.get(pc::Value::ofObject(self.p), "loaderInfo"_n), "url"_n);
  url = f.call(url, "replace"_n, "remote.qpv"_s, "toother"_s);
  f.call(pc::Value::ofObject(_ref(self).p), "upload"_n, uploadRequest(f, url, "POST"_s));
}

// --- CancelDoc ---------------------------------------------------------------------

void CancelDoc_ctor(pc::FrameOf<CancelDoc>& f, NN<CancelDoc> self) {
  f.superConstruct<CancelDoc::Base>(self);
  NN<FileReference> ref = f.construct<FileReference>();
  set__ref(self, ref);
  for (pc::StrLit type : {"select"_s, "cancel"_s, "open"_s, "progress"_s, "complete"_s, "ioError"_s})
    f.call(pc::Value::ofObject(ref.p), "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onRef"_n));
  imports::trace(f, "browse"_s, ref.browse(builtin::Array{}));
}

// Cuts off a load and then a save, each at its first progress event. "select" starts the load; its
// progress leads to the large save, and that save's progress leads to the empty one. _saving tells
// the two rounds apart.
void CancelDoc_onRef(pc::FrameOf<CancelDoc>& f, NN<CancelDoc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value type = f.get(event, "type"_n);
  NN<FileReference> ref = f.deref(_ref(self));
  if (is(f, type, "progress"_s)) {
    imports::trace(f, "event progress"_s, f.get(event, "bytesLoaded"_n), f.get(event, "bytesTotal"_n));
    // Comes before the check of _saving because both rounds need it, and before any save(), since
    // the object has to be free for the next operation.
    ref.cancel();
    if (_saving(self)) {
      imports::trace(f, "save cancelled"_s);
      // Last, an empty save: "complete" alone.
      pc::Value empty = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
      // As no "progress" comes from an empty save, this branch is not entered a third time.
      tracedRef(f, "empty save"_s, [&] { ref.save(empty, f.str("empty.bin"_s)); });
      return;
    }
    // Shows what data holds after a load was cut off.
    imports::trace(f, "cancelled"_s, ref.data());
    // Then a save, cut short the same way: its thread stops, what it
    // wrote stays.
    set__saving(self, true);
    pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    // Setting the length fills the array with zeros. It is made large so that the save is still
    // under way when its first progress event arrives.
    f.set(bytes, "length"_n, 1200000);
    tracedRef(f, "save"_s, [&] { ref.save(bytes, f.str("cut.bin"_s)); });
    return;
  }
  imports::trace(f, "event"_s, type);
  // The save dialog sends "select" too. Without the check of _saving, that event would start a
  // load in the middle of the save.
  if (is(f, type, "select"_s) && !_saving(self)) ref.load();
}

// --- BarredDoc ---------------------------------------------------------------------

void BarredDoc_ctor(pc::FrameOf<BarredDoc>& f, NN<BarredDoc> self) {
  f.superConstruct<BarredDoc::Base>(self);
  // No listeners are added: this class looks at what each call returns or throws, not at what
  // would follow.
  NN<FileReference> ref = f.construct<FileReference>();
  // The trace stands inside the body, so the output has either the returned value or the caught
  // error under this label, not both.
  tracedRef(f, "browse"_s, [&] { imports::trace(f, "browse"_s, ref.browse(builtin::Array{})); });
  tracedRef(f, "list browse"_s, [&] {
    imports::trace(f, "list browse"_s, f.construct<FileReferenceList>().browse(builtin::Array{}));
  });
  tracedRef(f, "download"_s, [&] {
    ref.download(f.construct<api::glint_net::URLRequest>(f.str("http://127.0.0.1:1/x"_s)), nullptr);
  });
  tracedRef(f, "save"_s, [&] { ref.save(pc::Value::of(f.str("abc"_s)), f.str("x.txt"_s)); });
  tracedRef(f, "load"_s, [&] { ref.load(); });
  tracedRef(f, "data"_s, [&] { imports::trace(f, "data"_s, ref.data()); });
}

// --- ZipDoc ------------------------------------------------------------------------

namespace {

// The class is looked up by name at run time, and the value returned serves both for static calls
// such as load() and for constructing new archives.
pc::Value zipClass(pc::Frame& f) { return f.getDefinition("zoa.utils::ZipArchive"_n); }
pc::Value fileValue(pc::Frame& f, pc::StrLit path) { return pc::Value::ofObject(storageFile(f, path).p); }

// Each entry: name, compress, flags in hex, data length, whether it has a
// date.
void traceEntries(pc::Frame& f, pc::StrLit what, pc::Value archive) {
  // Fetched once, so the count and the entries traced below come from the same array.
  pc::Value entries = f.get(archive, "entries"_n);
  const uint32_t n = f.toUint32(f.get(entries, "length"_n));
  imports::trace(f, what, n);
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value e = f.getIndex(entries, i);
    // Flags of 2048 appear as 800. The date is reduced to whether there is one, because its value
    // would change with the files on disk.
    imports::trace(f, "  entry"_s, f.get(e, "name"_n), f.get(e, "compress"_n),
                   f.call(f.get(e, "flags"_n), "toString"_n, 16), f.get(f.get(e, "data"_n), "length"_n),
                   !f.strictEquals(f.get(e, "modified"_n), pc::Value::null()));
  }
}

pc::Value newBytes(pc::Frame& f) { return f.construct(f.getDefinition("glint.utils::ByteArray"_n)); }

// Has to be called before an archive's job is started. Archives used earlier keep their listeners,
// so _step counts the events of all of them.
void listenZip(pc::Frame& f, NN<ZipDoc> self, pc::Value archive) {
  for (pc::StrLit type : {"progress"_s, "complete"_s, "ioError"_s})
    f.call(archive, "addEventListener"_n, type, f.get(pc::Value::ofObject(self.p), "onZip"_n));
}

}  // namespace

// Tries the calls that answer at once, then starts one background job and leaves the rest to
// ZipDoc_onZip.
void ZipDoc_ctor(pc::FrameOf<ZipDoc>& f, NN<ZipDoc> self) {
  f.superConstruct<ZipDoc::Base>(self);
  // The results of these calls are not traced, so a label appears in the output just when its call
  // throws.
  pc::Value actions = f.getDefinition("kelvo.utils::CustomActions"_n);
  tracedRef(f, "install null"_s, [&] { f.call(actions, "installActions"_n, pc::Value::null(), pc::Value::null()); });
  tracedRef(f, "install null data"_s, [&] { f.call(actions, "installActions"_n, f.str("a"_s), pc::Value::null()); });
  tracedRef(f, "install"_s, [&] { f.call(actions, "installActions"_n, f.str("a"_s), f.str("<x/>"_s)); });
  tracedRef(f, "uninstall null"_s, [&] { f.call(actions, "uninstallActions"_n, pc::Value::null()); });
  tracedRef(f, "uninstall"_s, [&] { f.call(actions, "uninstallActions"_n, f.str("a"_s)); });
  tracedRef(f, "list"_s, [&] { f.get(actions, "actionsList"_n); });
  tracedRef(f, "get null"_s, [&] { f.call(actions, "getActions"_n, pc::Value::null()); });
  tracedRef(f, "get"_s, [&] { f.call(actions, "getActions"_n, f.str("a"_s)); });
  pc::Value cls = zipClass(f);
  // Five inputs that hold no usable archive: null, a missing file, a damaged one, no bytes at all
  // and a folder. As above, just an error leaves a line.
  tracedRef(f, "load null"_s, [&] { f.call(cls, "load"_n, pc::Value::null()); });
  tracedRef(f, "load missing"_s, [&] { f.call(cls, "load"_n, fileValue(f, "none.zip"_s)); });
  tracedRef(f, "load damaged"_s, [&] { f.call(cls, "load"_n, fileValue(f, "bad.zip"_s)); });
  tracedRef(f, "load empty bytes"_s, [&] { f.call(cls, "loadFromByteArray"_n, newBytes(f)); });
  tracedRef(f, "load folder"_s, [&] { f.call(cls, "load"_n, fileValue(f, "tree"_s)); });

  // As many entries as the layout holds.
  pc::Value many = f.get(f.call(cls, "load"_n, fileValue(f, "many.zip"_s)), "entries"_n);
  const uint32_t count = f.toUint32(f.get(many, "length"_n));
  // Reading the last entry shows that the list was read to its end. The archive has to have
  // entries, as count is unsigned and count - 1 would wrap around at zero.
  imports::trace(f, "many"_s, count, f.get(f.getIndex(many, count - 1), "name"_n));

  pc::Value archive = f.call(cls, "load"_n, fileValue(f, "in.zip"_s));
  traceEntries(f, "loaded"_s, archive);
  tracedRef(f, "extract missing"_s, [&] { f.call(archive, "extractFiles"_n, fileValue(f, "none"_s)); });
  tracedRef(f, "extract null"_s, [&] { f.call(archive, "extractFiles"_n, pc::Value::null()); });
  tracedRef(f, "extract into the application"_s, [&] {
    f.call(archive, "extractFiles"_n, pc::Value::ofObject(f.deref(f.classOf<File>().applicationDirectory()).p));
  });
  // Not wrapped in tracedRef, so an error here would end the constructor; "out" has to be a folder
  // that can be written to.
  imports::trace(f, "extracted"_s, f.call(archive, "extractFiles"_n, fileValue(f, "out"_s)));
  // The first search has to succeed, because its name is read directly. The second traces whatever
  // is returned when nothing matches.
  imports::trace(f, "find"_s, f.get(f.call(archive, "findEntry"_n, f.str("deflated.txt"_s)), "name"_n),
                 f.call(archive, "findEntry"_n, f.str("none"_s)));
  // Kept in a variable so that this removal surely happens before the one on the next line, which
  // tries the same name once it is gone.
  pc::Value removed = f.call(archive, "removeEntry"_n, f.str("stored.txt"_s));
  imports::trace(f, "remove"_s, removed, f.call(archive, "removeEntry"_n, f.str("stored.txt"_s)));
  // Written after a byte already there, at the position.
  pc::Value bytes = newBytes(f);
  // Leaves length and position at 1, so the archive is written from the second byte on. If 100
  // bytes are written, the length must be 101.
  f.call(bytes, "writeByte"_n, 7);
  pc::Value written = f.call(archive, "saveToByteArray"_n, bytes);
  imports::trace(f, "saved to bytes"_s, f.toUint32(written) + 1 == f.toUint32(f.get(bytes, "length"_n)));
  // Skips the leading 7. readBytes() without a length copies all that is left, so copy begins with
  // the first byte of the archive.
  f.set(bytes, "position"_n, 1);
  pc::Value copy = newBytes(f);
  f.call(bytes, "readBytes"_n, copy);
  traceEntries(f, "reloaded"_s, f.call(cls, "loadFromByteArray"_n, copy));
  pc::Value empty = newBytes(f);
  // The returned count and the length of the array are both traced; as the array started empty,
  // they should agree.
  pc::Value emptyWritten = f.call(f.construct(cls), "saveToByteArray"_n, empty);
  imports::trace(f, "empty archive"_s, emptyWritten, f.get(empty, "length"_n));

  pc::Value made = f.call(cls, "createFromFolder"_n, fileValue(f, "tree"_s));
  traceEntries(f, "made"_s, made);
  traceEntries(f, "made with folders"_s,
               f.call(cls, "createFromFolder"_n, fileValue(f, "tree"_s), false, false, true, false));
  imports::trace(f, "saved"_s, f.toUint32(f.call(made, "save"_n, fileValue(f, "made.zip"_s))) > 0);

  // The background add job on a new archive; the rest follows its events.
  pc::Value job = f.construct(cls);
  // Stored before the job starts, because ZipDoc_onZip takes the archive from this field and not
  // from the event.
  set__archive(self, job);
  listenZip(f, self, job);
  f.call(job, "addFilesAsync"_n, fileValue(f, "tree"_s));
  // These two tries follow directly on the start, while the job is still running: one reads the
  // busy archive, the other starts a job on a different archive.
  tracedRef(f, "entries while busy"_s, [&] { f.get(job, "entries"_n); });
  tracedRef(f, "second job"_s, [&] { f.call(made, "extractFilesAsync"_n, fileValue(f, "out2"_s)); });
  imports::trace(f, "add started"_s);
}

// Each "complete" or "ioError" ends one background job and starts the next: extract what was
// added, extract onto a blocked name, extract an empty archive, then finish.
void ZipDoc_onZip(pc::FrameOf<ZipDoc>& f, NN<ZipDoc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value type = f.get(event, "type"_n);
  if (is(f, type, "progress"_s)) return;  // how many a frame shows depends on the clock
  pc::Value archive = _archive(self);
  imports::trace(f, "event"_s, type, _step(self));
  // Raised before the switch, unlike in Doc_onRef where the old number is used. The first event is
  // traced with step 0 and handled by case 1.
  set__step(self, _step(self) + 1);
  switch (_step(self)) {
    case 1:
      traceEntries(f, "added"_s, archive);
      f.call(archive, "extractFilesAsync"_n, fileValue(f, "out2"_s));
      break;
    case 2: {
      // A folder where a file of the archive goes: that write fails.
      pc::Value lossy = f.call(zipClass(f), "createFromFolder"_n, fileValue(f, "tree"_s));
      // The listeners are added before the extraction starts, so its "ioError" cannot be missed.
      set__archive(self, lossy);
      listenZip(f, self, lossy);
      f.call(lossy, "extractFilesAsync"_n, fileValue(f, "out3"_s));
      break;
    }
    case 3: {
      // Nothing to extract: "complete" at the next frame.
      pc::Value none = f.construct(zipClass(f));
      set__archive(self, none);
      listenZip(f, self, none);
      f.call(none, "extractFilesAsync"_n, fileValue(f, "out3"_s));
      break;
    }
    default:
      imports::trace(f, "done"_s);
      break;
  }
}

// ---- SourceDoc ----------------------------------------------------------------

void SourceDoc_ctor(pc::FrameOf<SourceDoc>& f, NN<SourceDoc> self) {
  f.superConstruct<SourceDoc::Base>(self);
  pc::Value me = pc::Value::ofObject(self.p);
  pc::Value source = f.construct(f.getDefinition("zoa.media::FileSource"_n));
  set__source(self, source);
  imports::trace(f, "outputs"_s, f.call(f.get(source, "outputTypes"_n), "join"_n, f.str(" "_s)));
  f.call(source, "addEventListener"_n, f.str("stateChange"_s), f.get(me, "onSource"_n));
  f.call(source, "addEventListener"_n, f.str("inputAvailable"_s), f.get(me, "onSource"_n));
  NN<File> list = storageFile(f, "media/names.txt"_s);
  NN<FileStream> in = f.construct<FileStream>();
  f.call(pc::Value::ofObject(in.p), "open"_n, pc::Value::ofObject(list.p), f.str("read"_s));
  pc::Value text = f.call(pc::Value::ofObject(in.p), "readUTFBytes"_n, f.get(pc::Value::ofObject(in.p), "bytesAvailable"_n));
  f.call(pc::Value::ofObject(in.p), "close"_n);
  // A list ending in a line break gives an empty last name: "a\n-\n" becomes "a", "-" and "".
  // SourceDoc_onFrame skips empty names.
  set__names(self, f.as<builtin::Array>(f.call(text, "split"_n, f.str("\n"_s))));
  pc::Value nc = f.construct(f.getDefinition("glint.net::NetConnection"_n));
  // Connecting to null is how a NetConnection is set up for playing files without a media server.
  // It has to be done before a NetStream is made from it.
  f.call(nc, "connect"_n, pc::Value::null());
  set__nc(self, nc);
  // Frames drive the rest of the test: SourceDoc_onFrame sets the next file or starts playing the
  // current one.
  f.call(me, "addEventListener"_n, f.str("enterFrame"_s), f.get(me, "onFrame"_n));
}

void SourceDoc_onSource(pc::FrameOf<SourceDoc>& f, NN<SourceDoc> self, api::glint_events::Event e) {
  pc::Value type = f.get(pc::Value::ofObject(e.p), "type"_n);
  // The event is not asked for the new state; each "stateChange" just flips the flag. This holds
  // as long as the source reports every change once.
  if (is(f, type, "stateChange"_s)) set__available(self, !_available(self));
  imports::trace(f, "source"_s, type, _available(self));
}

// On every third idle frame, either plays the current file, if the source has become available, or
// moves on to the next name in the list.
void SourceDoc_onFrame(pc::FrameOf<SourceDoc>& f, NN<SourceDoc> self, api::glint_events::Event) {
  if (!_ns(self).isNullOrUndefined()) return;  // a file plays
  set__waited(self, _waited(self) + 1);
  // The first two frames just count and the third acts, which gives the source time to report on
  // the file set before. Frames during playback are not counted.
  if (_waited(self) < 3) return;
  set__waited(self, 0);
  pc::Value source = _source(self);
  // _played keeps a file from starting again once SourceDoc_onStatus has cleared _ns. A file for
  // which the source is not available by now is passed over, and the next name is taken below.
  if (_available(self) && !_played(self) && !_file(self).isNullOrUndefined()) {
    set__played(self, true);
    pc::Value ns = f.construct(f.getDefinition("glint.net::NetStream"_n), _nc(self));
    set__ns(self, ns);
    f.call(ns, "addEventListener"_n, f.str("netStatus"_s), f.get(pc::Value::ofObject(self.p), "onStatus"_n));
    // The stream calls onMetaData and onPlayStatus on its client, so this has to be set before
    // play() for those two methods to be reached.
    f.set(ns, "client"_n, pc::Value::ofObject(self.p));
    f.call(ns, "play"_n, f.get(_file(self), "url"_n));
    return;
  }
  NN<builtin::Array> names = f.deref(_names(self));
  // All names are used up. Taking the listener off keeps "done" from being traced again on later
  // frames.
  if (uint32_t(_next(self)) >= names.length()) {
    imports::trace(f, "done"_s);
    f.call(pc::Value::ofObject(self.p), "removeEventListener"_n, f.str("enterFrame"_s),
           f.get(pc::Value::ofObject(self.p), "onFrame"_n));
    return;
  }
  pc::Value name = f.getIndex(pc::Value::ofObject(names.p), uint32_t(_next(self)));
  // Moved on before the returns below, so that an empty name or a "-" is used up too.
  set__next(self, _next(self) + 1);
  if (tq::utf8Text(f.toString(name)).empty()) return;
  // Cleared after the test for an empty name, so an empty line leaves the current file marked as
  // played and does not start it again.
  set__played(self, false);
  // A "-" in the list takes the file away from the source, which shows how the source reports
  // losing its input.
  if (is(f, name, "-"_s)) {
    imports::trace(f, "set"_s, name);
    set__file(self, pc::Value::null());
    f.set(source, "file"_n, pc::Value::null());
    return;
  }
  pc::Value file = pc::Value::ofObject(storageFile(f, "media/"_s).p);
  file = f.call(file, "resolvePath"_n, name);
  imports::trace(f, "set"_s, name, f.get(file, "url"_n));
  set__file(self, file);
  f.set(source, "file"_n, file);
}

// Traces the stream's status and, when playback has ended or failed, frees the way for the next
// file.
void SourceDoc_onStatus(pc::FrameOf<SourceDoc>& f, NN<SourceDoc> self, api::glint_events::Event e) {
  pc::Value info = f.get(pc::Value::ofObject(e.p), "info"_n);
  pc::Value code = f.get(info, "code"_n);
  const std::string text = tq::utf8Text(f.toString(code));
  // When the buffer fills and the first picture shows follow the decoder,
  // not the source: left out.
  if (text == "NetStream.Buffer.Full" || text == "NetStream.Buffer.Empty" || text == "NetStream.Buffer.Flush" ||
      text == "NetStream.Video.DimensionChange")
    return;
  imports::trace(f, "status"_s, code, f.get(info, "level"_n));
  // Any status of level "error" ends the file as well, whatever its code. Without this the stream
  // would stay in _ns, and SourceDoc_onFrame would return early on every frame.
  if (text == "NetStream.Play.Stop" || text == "NetStream.Play.StreamNotFound" ||
      tq::utf8Text(f.toString(f.get(info, "level"_n))) == "error") {
    f.call(_ns(self), "close"_n);
    // SourceDoc_onFrame takes a null _ns as the sign that nothing is playing and starts counting
    // frames again.
    set__ns(self, pc::Value::null());
  }
}

void SourceDoc_onMetaData(pc::FrameOf<SourceDoc>& f, NN<SourceDoc>, pc::Value info) {
  const double seconds = f.toNumber(f.get(info, "duration"_n));
  // Whole milliseconds keep small differences in the duration out of the trace: 2.5 seconds gives
  // 2500, and 1.0004 gives 1000.
  imports::trace(f, "meta"_s, int32_t(std::lround(seconds * 1000)), f.get(info, "width"_n), f.get(info, "height"_n));
}

// Called by the stream through its client. It just traces the code; closing the stream is left to
// SourceDoc_onStatus.
void SourceDoc_onPlayStatus(pc::FrameOf<SourceDoc>& f, NN<SourceDoc>, pc::Value info) {
  imports::trace(f, "play status"_s, f.get(info, "code"_n));
}

}  // namespace filerefdoc::impl
