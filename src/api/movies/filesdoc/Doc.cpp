// Doc: the script file classes on the storage and application folders,
// through the player's file services; every answer and error traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/FileStream.h"
#include "api/glint/filesystem/StorageVolume.h"
#include "api/glint/filesystem/StorageVolumeInfo.h"
#include "filesdoc/tq/filesdoc/Doc.h"

namespace filesdoc::impl {

using api::glint_filesystem::File;
using api::glint_filesystem::FileStream;
using api::glint_filesystem::StorageVolume;
using api::glint_filesystem::StorageVolumeInfo;
using tq_filesdoc::Doc;

namespace {

// Runs `body`; an error it raises is traced as "<what> caught <Error text>".
template <class F>
void tracedFile(pc::Frame& f, pc::StrLit what, F body) {
  // An error ends only the body that raised it, and the code after the call still runs. Bodies
  // nest: when the inner "past the end" read raises, its line is traced and the outer "read" body
  // goes on to its next step.
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// Resolves a relative path against the storage folder on every call. Steps that follow one File
// through several operations keep the result in a local; the others look the same path up again.
NN<File> storageFile(pc::Frame& f, pc::StrLit path) {
  NN<File> storage = f.deref(f.classOf<File>().applicationStorageDirectory());
  return f.deref(storage.resolvePath(f.str(path)));
}

NN<File> appFile(pc::Frame& f, pc::StrLit path) {
  NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
  return f.deref(app.resolvePath(f.str(path)));
}

// The file's url, or "none" for a File without one.
pc::Value urlOf(pc::Frame& f, File file) {
  // The argument is a nullable File because storage.parent() and v.rootDirectory() are passed
  // straight in, so the null test has to come before the deref.
  if (file.isNull()) return pc::Value::of(f.str("none"_s));
  return pc::Value::of(f.deref(file).url());
}

}  // namespace

// The sections run top to bottom on one storage folder and build on each other: "write" makes
// notes/hello.txt, which the read, append, update, mode and copy sections then open. Moving a
// section changes what the later ones trace. The asynchronous sections come last because their
// results arrive through onFileEvent and onStreamEvent.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);

  // The folders.
  tracedFile(f, "folders"_s, [&] {
    NN<File> storage = f.deref(f.classOf<File>().applicationStorageDirectory());
    NN<File> app = f.deref(f.classOf<File>().applicationDirectory());
    imports::trace(f, "storage"_s, storage.url(), storage.exists(), storage.isDirectory(), urlOf(f, storage.parent()));
    imports::trace(f, "application"_s, app.url(), app.exists(), f.classOf<File>().separator());
  });

  // Write, read back, append, update.
  tracedFile(f, "write"_s, [&] {
    NN<File> file = storageFile(f, "notes/hello.txt"_s);
    NN<FileStream> s = f.construct<FileStream>();
    s.open(file, f.str("write"_s));
    s.writeUTFBytes(f.str("hello files"_s));
    s.writeInt(42);
    imports::trace(f, "written"_s, s.position());
    s.close();
    imports::trace(f, "file"_s, file.url(), file.exists(), file.isDirectory(), file.size(), file.name(), file.extension());
  });
  tracedFile(f, "read"_s, [&] {
    NN<FileStream> s = f.construct<FileStream>();
    s.open(storageFile(f, "notes/hello.txt"_s), f.str("read"_s));
    imports::trace(f, "available"_s, s.bytesAvailable());
    // 11 is the byte length of "hello files". The text is stored without a length of its own, so
    // any other count would leave readInt starting in the middle of the wrong bytes.
    String* text = s.readUTFBytes(11);
    imports::trace(f, "read"_s, text, s.readInt(), s.bytesAvailable());
    // The text and the integer are used up by now, so one more byte lies past the end. This step
    // and the next have handlers of their own so that the close below is still reached.
    tracedFile(f, "past the end"_s, [&] { s.readByte(); });
    tracedFile(f, "write to a read stream"_s, [&] { s.writeByte(1); });
    s.close();
    tracedFile(f, "read after close"_s, [&] { s.readByte(); });
  });
  tracedFile(f, "append"_s, [&] {
    NN<File> file = storageFile(f, "notes/hello.txt"_s);
    NN<FileStream> s = f.construct<FileStream>();
    s.open(file, f.str("append"_s));
    s.writeUTFBytes(f.str("!"_s));
    // Caught here rather than by the outer body, so that the stream is closed before the size is
    // asked for.
    tracedFile(f, "append position"_s, [&] { s.set_position(0); });
    s.close();
    imports::trace(f, "appended"_s, file.size());
  });
  tracedFile(f, "update"_s, [&] {
    NN<File> file = storageFile(f, "notes/hello.txt"_s);
    NN<FileStream> s = f.construct<FileStream>();
    s.open(file, f.str("update"_s));
    s.set_position(0);
    s.writeUTFBytes(f.str("J"_s));
    // Writing "J" moved the position to 1; without this second rewind the read would begin at
    // "ello". From 0, and with the old bytes kept, the five characters are "Jello".
    s.set_position(0);
    imports::trace(f, "updated"_s, s.readUTFBytes(5), file.size());
    tracedFile(f, "negative position"_s, [&] { s.set_position(-1); });
    s.close();
  });
  tracedFile(f, "modes"_s, [&] {
    NN<FileStream> s = f.construct<FileStream>();
    // Differs from the accepted mode only in case. The same stream object serves each open in this
    // section, so it is closed after the one that is read from.
    tracedFile(f, "mode READ"_s, [&] { s.open(storageFile(f, "notes/hello.txt"_s), f.str("READ"_s)); });
    s.open(storageFile(f, "notes/hello.txt"_s), nullptr);
    imports::trace(f, "null mode reads"_s, s.readUTFBytes(4));
    s.close();
    tracedFile(f, "null file"_s, [&] { s.open(File{}, f.str("read"_s)); });
    tracedFile(f, "no path"_s, [&] { s.open(f.construct<File>(nullptr), f.str("read"_s)); });
  });

  // Folders, copies, moves, listings, deletes.
  tracedFile(f, "folders ops"_s, [&] {
    // No earlier step makes "dir" itself, so creating "dir/sub" has to make the parent too; the
    // copies below go straight into "dir".
    NN<File> dir = storageFile(f, "dir/sub"_s);
    dir.createDirectory();
    NN<File> source = storageFile(f, "notes/hello.txt"_s);
    source.copyTo(storageFile(f, "dir/copy.txt"_s), false);
    // The target exists from the line above and overwriting is off. The next line repeats the same
    // copy with overwriting on, so the flag is the only difference between the two.
    tracedFile(f, "copy over"_s, [&] { source.copyTo(storageFile(f, "dir/copy.txt"_s), false); });
    source.copyTo(storageFile(f, "dir/copy.txt"_s), true);
    NN<File> moved = storageFile(f, "dir/copy.txt"_s);
    moved.moveTo(storageFile(f, "dir/moved.txt"_s), false);
    // Traces the url of the object that was moved next to a fresh lookup of the old path, which
    // shows both what the File names after the move and whether the old file is gone.
    imports::trace(f, "moved"_s, moved.url(), storageFile(f, "dir/copy.txt"_s).exists());
    builtin::Array list = storageFile(f, "dir"_s).getDirectoryListing();
    const uint32_t n = f.deref(list).length();
    for (uint32_t i = 0; i < n; ++i) {
      pc::Value entry = f.getIndex(pc::Value::ofObject(list.p), i);
      imports::trace(f, "entry"_s, f.get(entry, "url"_n), f.get(entry, "isDirectory"_n));
    }
    tracedFile(f, "copy into itself"_s, [&] { storageFile(f, "dir"_s).copyTo(storageFile(f, "dir/sub/inner"_s), false); });
    // At this point "dir" still holds "sub" and moved.txt, so the delete without the recursive
    // flag meets a folder that is not empty. It must come before the recursive delete, which
    // clears the folder away.
    tracedFile(f, "delete a full folder"_s, [&] { storageFile(f, "dir"_s).deleteDirectory(false); });
    storageFile(f, "dir"_s).deleteDirectory(true);
    imports::trace(f, "deleted"_s, storageFile(f, "dir"_s).exists());
  });

  // Missing and locked files.
  tracedFile(f, "missing open"_s, [&] {
    f.construct<FileStream>().open(storageFile(f, "missing.txt"_s), f.str("read"_s));
  });
  tracedFile(f, "missing delete"_s, [&] { storageFile(f, "missing.txt"_s).deleteFile(); });
  tracedFile(f, "missing size"_s, [&] { storageFile(f, "missing.txt"_s).size(); });
  tracedFile(f, "missing list"_s, [&] { storageFile(f, "missing"_s).getDirectoryListing(); });
  // Runs without a handler, unlike the steps around it: asking whether a path exists is expected
  // to answer, not to raise.
  imports::trace(f, "missing exists"_s, storageFile(f, "missing.txt"_s).exists());
  tracedFile(f, "locked read"_s, [&] {
    // Nothing here creates locked.txt or lockeddir; they have to be in the storage folder, with
    // access taken away, before the movie starts.
    f.construct<FileStream>().open(storageFile(f, "locked.txt"_s), f.str("read"_s));
  });
  tracedFile(f, "locked folder write"_s, [&] {
    f.construct<FileStream>().open(storageFile(f, "lockeddir/new.txt"_s), f.str("write"_s));
  });

  // The application folder: read, never written.
  tracedFile(f, "app read"_s, [&] {
    NN<File> data = appFile(f, "data.txt"_s);
    NN<FileStream> s = f.construct<FileStream>();
    s.open(data, f.str("read"_s));
    // Asked right after opening, bytesAvailable covers the whole file, so the text is read without
    // knowing its length beforehand.
    imports::trace(f, "app data"_s, s.readUTFBytes(s.bytesAvailable()), data.url());
    s.close();
  });
  tracedFile(f, "app write"_s, [&] { f.construct<FileStream>().open(appFile(f, "data.txt"_s), f.str("write"_s)); });
  tracedFile(f, "app delete"_s, [&] { appFile(f, "data.txt"_s).deleteFile(); });
  tracedFile(f, "app folder"_s, [&] { appFile(f, "made"_s).createDirectory(); });
  tracedFile(f, "app by native path"_s, [&] {
    // The same file by its native path: still the application folder's.
    NN<File> byPath = f.construct<File>(appFile(f, "data.txt"_s).nativePath());
    f.construct<FileStream>().open(byPath, f.str("append"_s));
  });
  tracedFile(f, "copy into app"_s, [&] {
    // The source is an ordinary storage file that the earlier sections could read, so the
    // application folder as the destination is the only thing in question.
    storageFile(f, "notes/hello.txt"_s).copyTo(appFile(f, "copied.txt"_s), false);
  });
  tracedFile(f, "app through a link"_s, [&] {
    // app-storage:/applink is a link to the application folder.
    f.construct<FileStream>().open(storageFile(f, "applink/data.txt"_s), f.str("write"_s));
  });

  // Hostile names.
  tracedFile(f, "climb"_s, [&] { imports::trace(f, "climb"_s, storageFile(f, "../../etc/passwd"_s).url()); });
  // One folder down and two up: "a/.." cancels out and the second ".." is left pointing above the
  // storage root.
  tracedFile(f, "url climb"_s, [&] { imports::trace(f, "url climb"_s, f.construct<File>(f.str("app-storage:/a/../../b"_s)).url()); });
  tracedFile(f, "escaped climb"_s, [&] {
    // %2e and %2E both decode to a dot, so the two segments are ".." written with each case of the
    // hex digits.
    imports::trace(f, "escaped climb"_s, f.construct<File>(f.str("app-storage:/%2e%2e/%2E%2E/etc/passwd"_s)).url());
  });
  tracedFile(f, "escaped nul"_s, [&] { f.construct<File>(f.str("app-storage:/a%00b"_s)); });
  tracedFile(f, "bad escape"_s, [&] { f.construct<File>(f.str("app-storage:/a%zz"_s)); });
  // Names with a NUL inside.
  pc::Value nul = f.call(f.getDefinition("String"_n), "fromCharCode"_n, 0);
  // The NUL comes from String.fromCharCode(0) and is joined by script's concat, giving a String
  // with a character after the NUL. This path is absolute, so the NUL is the only odd thing about
  // it.
  String* nulPath = f.toString(f.call(pc::Value::of(f.str("/tmp/a"_s)), "concat"_n, nul, "b"_s));
  String* nulName = f.toString(f.call(pc::Value::of(f.str("a"_s)), "concat"_n, nul, ".txt"_s));
  tracedFile(f, "nul native path"_s, [&] { f.construct<File>(nulPath); });
  tracedFile(f, "nul resolved"_s, [&] {
    NN<File> storage = f.deref(f.classOf<File>().applicationStorageDirectory());
    NN<File> odd = f.deref(storage.resolvePath(nulName));
    imports::trace(f, "nul resolved exists"_s, odd.exists());
    f.construct<FileStream>().open(odd, f.str("write"_s));
  });
  tracedFile(f, "escaped slashes"_s, [&] {
    // %2F is an escaped slash. Left escaped, the whole text is one odd file name; decoded before
    // the path is split, it would read a/../../../etc.
    NN<File> odd = f.construct<File>(f.str("app-storage:/a%2F..%2F..%2F..%2Fetc"_s));
    imports::trace(f, "escaped slashes"_s, odd.url(), odd.exists());
  });
  tracedFile(f, "overlong dots"_s, [&] {
    // The bytes C0 AE are a two-byte spelling of the dot: the low bits 00000 and 101110 join to
    // 0x2E. UTF-8 allows only the shortest form, so a strict decoder does not take them for "..".
    NN<File> odd = f.construct<File>(f.str("app-storage:/%c0%ae%c0%ae/x"_s));
    imports::trace(f, "overlong dots"_s, odd.url(), odd.exists());
  });
  tracedFile(f, "relative native path"_s, [&] { f.construct<File>(f.str("relative/x"_s)); });
  tracedFile(f, "other scheme"_s, [&] { f.construct<File>(f.str("file://host/x"_s)); });
  tracedFile(f, "app climb"_s, [&] { imports::trace(f, "app climb"_s, appFile(f, "../.."_s).url()); });
  tracedFile(f, "link out"_s, [&] {
    NN<File> out = storageFile(f, "out/secret.txt"_s);
    imports::trace(f, "link out exists"_s, out.exists());
    f.construct<FileStream>().open(out, f.str("read"_s));
  });
  tracedFile(f, "link out write"_s, [&] {
    f.construct<FileStream>().open(storageFile(f, "out/planted.txt"_s), f.str("write"_s));
  });
  tracedFile(f, "link out list"_s, [&] { storageFile(f, "out"_s).getDirectoryListing(); });
  tracedFile(f, "link out copy"_s, [&] {
    // The mirror of the copy into the application folder: here the destination is plain storage
    // and only the source is reached through "out".
    storageFile(f, "out/secret.txt"_s).copyTo(storageFile(f, "stolen.txt"_s), false);
  });
  tracedFile(f, "link out folder"_s, [&] { storageFile(f, "out/madedir"_s).createDirectory(); });
  tracedFile(f, "link out delete"_s, [&] { storageFile(f, "out/secret.txt"_s).deleteFile(); });
  tracedFile(f, "long name"_s, [&] {
    f.construct<FileStream>().open(storageFile(f,
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s),
        f.str("write"_s));
  });

  // The static path arithmetic.
  tracedFile(f, "paths"_s, [&] {
    NN<File::Class> cls = f.classOf<File>();
    NN<builtin::Array> parts = f.construct<builtin::Array>();
    for (pc::StrLit part : {".."_s, ".."_s, "z"_s}) f.call(pc::Value::ofObject(parts.p), "push"_n, part);
    // In the first path "." drops out and "b/.." cancels, which leaves a and c. The last two calls
    // pass the same path and parts, two climbs and then "z", and differ only in the final flag, so
    // the trace shows what that flag does.
    imports::trace(f, "normalize"_s, cls.normalizePath(f.str("/a/./b/../c/"_s), builtin::Array{}, false),
                   cls.normalizePath(f.str(""_s), builtin::Array{}, false),
                   cls.normalizePath(f.str("/x/y"_s), parts, true), cls.normalizePath(f.str("/x/y"_s), parts, false));
    imports::trace(f, "relative"_s, cls.pathIsRelative(f.str("a/b"_s)), cls.pathIsRelative(f.str("/a"_s)),
                   cls.pathIsRelative(f.str(""_s)));
    // "/a/bc" begins with the characters of "/a/b" but is not inside that folder; this pair tells
    // a comparison by whole names from one by characters. The empty prefix and a path against
    // itself are the edge cases.
    imports::trace(f, "prefix"_s, cls.pathHasPrefix(f.str("/a/b/c"_s), f.str("/a/b"_s)),
                   cls.pathHasPrefix(f.str("/a/bc"_s), f.str("/a/b"_s)),
                   cls.pathHasPrefix(f.str("/a/b"_s), f.str(""_s)), cls.pathHasPrefix(f.str("/a"_s), f.str("/a"_s)));
    tracedFile(f, "normalize null"_s, [&] { cls.normalizePath(nullptr, builtin::Array{}, false); });
  });

  // The user's folders and temporary items.
  tracedFile(f, "user folders"_s, [&] {
    NN<File::Class> cls = f.classOf<File>();
    // The paths differ from one user and machine to the next, so only whether each one is set goes
    // into the trace.
    imports::trace(f, "user folders"_s, f.deref(cls.userDirectory()).isDirectory(),
                   f.deref(cls.cacheDirectory()).nativePath() != nullptr,
                   f.deref(cls.documentsDirectory()).nativePath() != nullptr,
                   f.deref(cls.desktopDirectory()).nativePath() != nullptr);
    NN<File> temp = f.deref(cls.createTempFile());
    NN<File> tempDir = f.deref(cls.createTempDirectory());
    imports::trace(f, "temporary"_s, temp.exists(), temp.isDirectory(), tempDir.isDirectory());
    temp.deleteFile();
    // The non-recursive delete is enough because nothing was put into the folder.
    tempDir.deleteDirectory(false);
    imports::trace(f, "temporary gone"_s, temp.exists(), tempDir.exists());
  });

  // Volumes: none listed on this platform.
  tracedFile(f, "volumes"_s, [&] {
    NN<StorageVolume> v = f.construct<StorageVolume>(storageFile(f, "notes"_s), f.str("vol"_s), true, false,
                                                     f.str("ext4"_s), nullptr);
    imports::trace(f, "volume"_s, urlOf(f, v.rootDirectory()), v.name(), v.isWritable(), v.isRemovable(),
                   v.fileSystemType(), v.drive());
    imports::trace(f, "volume info"_s, f.classOf<StorageVolumeInfo>().isSupported(),
                   f.classOf<StorageVolumeInfo>().storageVolumeInfo().isNull());
  });
  imports::trace(f, "done"_s);

  // The asynchronous forms: their events come in the order they started.
  tracedFile(f, "async"_s, [&] {
    pc::Value listener = f.get(self, "onFileEvent"_n);
    // Registers one bound closure for three event types and hands the file back, so a call can add
    // the listeners and start the operation in one expression. The listeners are in place before
    // the operation begins.
    auto listened = [&](NN<File> file) {
      for (pc::StrLit type : {"complete"_s, "ioError"_s, "directoryListing"_s})
        f.call(pc::Value::ofObject(file.p), "addEventListener"_n, type, listener);
      return file;
    };
    NN<FileStream> s = f.construct<FileStream>();
    s.open(storageFile(f, "async/a.txt"_s), f.str("write"_s));
    s.writeUTFBytes(f.str("async"_s));
    s.close();
    NN<File> a = listened(storageFile(f, "async/a.txt"_s));
    a.copyToAsync(storageFile(f, "async/b.txt"_s), false);
    // Started on the object whose copy has just begun. Later steps still need async/a.txt, so the
    // sequence counts on this second operation being refused.
    tracedFile(f, "second async"_s, [&] { a.deleteFileAsync(); });
    // A folder nothing else touches while the worker lists it.
    storageFile(f, "listed/sub"_s).createDirectory();
    storageFile(f, "async/a.txt"_s).copyTo(storageFile(f, "listed/x.txt"_s), false);
    listened(storageFile(f, "listed"_s)).getDirectoryListingAsync();
    listened(storageFile(f, "async/missing.txt"_s)).deleteFileAsync();
    tracedFile(f, "async link out"_s, [&] { listened(storageFile(f, "out/secret.txt"_s)).moveToAsync(storageFile(f, "async/c.txt"_s), false); });
    tracedFile(f, "async into app"_s, [&] { listened(storageFile(f, "async/a.txt"_s)).copyToAsync(appFile(f, "c.txt"_s), false); });
    NN<File> cancelled = listened(storageFile(f, "async/a.txt"_s));
    cancelled.moveToAsync(storageFile(f, "async/cancelled.txt"_s), false);
    cancelled.cancel();
    // async/b.txt is made by the copy started above and may not be there yet when this line runs;
    // the move relies on that copy finishing first.
    listened(storageFile(f, "async/b.txt"_s)).moveToAsync(storageFile(f, "async/moved.txt"_s), false);
    NN<File> trashed = listened(storageFile(f, "async/trash.txt"_s));
    NN<FileStream> t = f.construct<FileStream>();
    t.open(trashed, f.str("write"_s));
    t.writeUTFBytes(f.str("bin"_s));
    t.close();
    trashed.moveToTrashAsync();
    tracedFile(f, "trash from app"_s, [&] { appFile(f, "data.txt"_s).moveToTrash(); });
    tracedFile(f, "trash missing"_s, [&] { storageFile(f, "async/gone.txt"_s).moveToTrash(); });
    imports::trace(f, "async started"_s);
  });

  tracedFile(f, "async stream"_s, [&] {
    NN<FileStream> w = f.construct<FileStream>();
    // Only "close" is listened for on the writer. That event reaches onStreamEvent with the step
    // still 0 and starts the chain of reads there.
    f.call(pc::Value::ofObject(w.p), "addEventListener"_n, "close"_s, f.get(self, "onStreamEvent"_n));
    w.openAsync(storageFile(f, "async/stream.bin"_s), f.str("write"_s));
    // The text is 100 characters long, so the loop queues 100,000 bytes, and close is called
    // without waiting for them.
    for (int i = 0; i < 1000; ++i)
      w.writeUTFBytes(f.str("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz!!"_s));
    w.close();
    tracedFile(f, "write after close"_s, [&] { w.writeByte(1); });
  });
}

namespace {

// Gives each read of the chain a new stream with its listeners already added, so the caller can
// open it at once without missing an event.
NN<FileStream> listenedStream(pc::FrameOf<Doc>& f, NN<Doc> self) {
  NN<FileStream> s = f.construct<FileStream>();
  for (pc::StrLit type : {"complete"_s, "close"_s, "ioError"_s})
    f.call(pc::Value::ofObject(s.p), "addEventListener"_n, type, f.get(self, "onStreamEvent"_n));
  return s;
}

}  // namespace

// Works as a small state machine in which only "close" advances the step. The writer's close at
// step 0 opens stream.bin for reading; that stream is closed in the "complete" branch, and its
// close at step 1 opens none.bin. From step 2 on nothing further is opened.
void Doc_onStreamEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  NN<FileStream> stream = f.deref(f.coerce<FileStream>(f.get(event, "target"_n)));
  pc::Value type = f.get(event, "type"_n);
  const int32_t step = _step(self);
  if (f.strictEquals(type, pc::Value::of(f.str("ioError"_s)))) {
    imports::trace(f, "stream ioError"_s, step, f.get(event, "text"_n), f.get(event, "errorID"_n));
    return;
  }
  if (f.strictEquals(type, pc::Value::of(f.str("complete"_s)))) {
    const uint32_t n = stream.bytesAvailable();
    imports::trace(f, "stream complete"_s, step, n, stream.readUTFBytes(12));
    // Twelve bytes were taken by the line above, so asking for n again goes past the end: of
    // 100,000 bytes, 99,988 are left.
    tracedFile(f, "stream read past"_s, [&] { stream.readUTFBytes(n); });
    stream.close();
    tracedFile(f, "stream read after close"_s, [&] { stream.readByte(); });
    return;
  }
  imports::trace(f, "stream close"_s, step);
  // Stored before the next stream is opened, so events of that stream already see the new number;
  // the tests below use the old value held in the local.
  set__step(self, step + 1);
  if (step == 0) {
    listenedStream(f, self).openAsync(storageFile(f, "async/stream.bin"_s), f.str("read"_s));
  } else if (step == 1) {
    listenedStream(f, self).openAsync(storageFile(f, "async/none.bin"_s), f.str("read"_s));
  }
}

void Doc_onFileEvent(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value event = pc::Value::ofObject(e.p);
  pc::Value target = f.get(event, "target"_n);
  pc::Value type = f.get(event, "type"_n);
  if (f.strictEquals(type, pc::Value::of(f.str("directoryListing"_s)))) {
    pc::Value files = f.get(event, "files"_n);
    const int32_t n = f.toInt32(f.get(files, "length"_n));
    imports::trace(f, "event"_s, type, f.get(target, "url"_n), n);
    for (int32_t i = 0; i < n; ++i) imports::trace(f, "listed"_s, f.get(f.getIndex(files, uint32_t(i)), "url"_n));
    return;
  }
  if (f.strictEquals(type, pc::Value::of(f.str("ioError"_s)))) {
    imports::trace(f, "event"_s, type, f.get(target, "url"_n), f.get(event, "text"_n), f.get(event, "errorID"_n));
    return;
  }
  // Only three types are registered and two have returned above, so what gets here is "complete".
  imports::trace(f, "event"_s, type, f.get(target, "url"_n));
}

}  // namespace filesdoc::impl
