// Small API classes: zip entries, FSCommand, the product manager's stubs,
// the security domain of a sandbox record, the responder (whose two
// functions the constructor stores).
#include "bodies/Utils.bodies.h"
#include "api/glint/system/FSCommand.h"
#include "api/glint/system/SecurityDomain.h"
#include "api/glint/events/TimerEvent.h"
#include "api/glint/utils/SetIntervalTimer.h"
#include "api/glint/utils/Timer.h"
#include "Utils.native.h"
#include "api/kelvo/utils/CustomActions.h"
#include "api/kelvo/utils/ProductManager.h"
#include "api/zoa/utils/ZipArchive.h"
#include "api/zoa/utils/ZipEntry.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/FileStream.h"
#include "api/library/files/Files.native.h"
#include "api/library/files/zip_entry_services.h"
#include "api/library/utils/zip_services.h"
#include "netbase/security/context_table.h"
#include "player/script/fs_command.h"
#include "player/script/player_script_core.h"
#include "player/script/native_checks.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace api::impl {

using api::glint_system::FSCommand;
using api::glint_system::SecurityDomain;
using api::glint_filesystem::File;
using api::glint_filesystem::FileStream;
using api::kelvo_utils::CustomActions;
using api::kelvo_utils::ProductManager;
using api::zoa_utils::ZipArchive;
using api::zoa_utils::ZipEntry;

// --- ZipEntry ------------------------------------------------------------------

void ZipEntry_ctor(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, String* name, bool compress) {
  f.superConstruct<ZipEntry::Base>(self);
  self.set_name(name);
  self.set_compress(compress);
  // The top four bits are 0x8, which is neither a link (0xA) nor a folder (0x4), so an entry
  // counts as a regular file until its flags are replaced. archiveOf and walkedEntry do that right
  // after construction.
  self.set_flags(0x81A40000u);  // FILE | OWNER_READ | OWNER_WRITE | GROUP_READ | OTHER_READ
}

void ZipEntry_set_name(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, String* value) { set__name(self, value); }
void ZipEntry_set_compress(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, bool value) { set__compress(self, value); }
void ZipEntry_set_flags(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, uint32_t value) { set__flags(self, value); }
void ZipEntry_set_modified(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) {
  set__modified(self, value);
}

namespace {

pc::ObjectHandle newByteArray(pc::Frame& f) {
  return pc::ObjectHandle{f.derefObject(f.construct(f.getDefinition("glint.utils::ByteArray"_n)))};
}

// A null handle gives null back. fillByteArray and bytesOf rely on that and treat it as nothing to
// write or nothing to read.
tq::ByteArrayObject* byteArrayOf(pc::ObjectHandle h) {
  return h.p ? tq::ByteArrayObject::asByteArray(pc::Value::ofObject(h.p).word()) : nullptr;
}

// Meant for an array that was just made: empty data returns before the length is reset, so nothing
// is cleared in that case. Otherwise the contents are replaced and the position goes back to 0, so
// that a script reads from the first byte.
void fillByteArray(pc::ObjectHandle h, const std::vector<uint8_t>& data) {
  tq::ByteArrayObject* bytes = byteArrayOf(h);
  if (!bytes || data.empty()) return;
  tq::ByteArray& b = bytes->bytes();
  b.setLength(0);
  b.write(data.data(), uint32_t(data.size()));
  b.setPosition(0);
}

// An unchecked cast, so the handle must be a non-null ZipArchive. Callers either hold an NN or
// test the pointer first.
natives::ZipArchiveObject* zipNative(pc::ObjectHandle archive) {
  return static_cast<natives::ZipArchiveObject*>(archive.p);
}

}  // namespace

pc::ObjectHandle ZipEntry_get_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) {
  // An entry of an archive reads its data from it on first read; any other
  // is made empty. The same after. A damaged entry's data is empty and it
  // stays tied to its archive, so an extraction still makes nothing of it.
  if (!_data(self).p) {
    pc::ObjectHandle data = newByteArray(f);
    if (ZipArchive archive = _archive(self); archive.p) {
      std::vector<uint8_t> bytes;
      const auto& parsed = zipNative(archive)->archive();
      // The index is the entry's record number in the parsed archive, not its place in the entries
      // vector, so removing or reordering entries does not disturb it.
      if (parsed && _index(self) >= 0 && parsed->entryData(size_t(_index(self)), &bytes)) {
        fillByteArray(data, bytes);
        // Once the bytes are in the array the tie is cut. From then on extractionItems uses the
        // array, and changes a script makes to it count.
        set__archive(self, ZipArchive{});
      }
    }
    // Stored even when the read gave nothing, so the archive is tried once and later reads return
    // this same array object.
    set__data(self, data);
  }
  return _data(self);
}

// Cutting the tie makes the given data win over the archive's bytes in a later extraction. After a
// null value, the next read finds neither data nor archive and makes an empty array.
void ZipEntry_set_data(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self, pc::ObjectHandle value) {
  set__data(self, value);
  set__archive(self, ZipArchive{});
}

ZipEntry ZipEntry_clone(pc::FrameOf<ZipEntry>& f, NN<ZipEntry> self) { return ZipEntry{}; }

// --- ZipArchive ----------------------------------------------------------------

namespace {

constexpr int32_t kFeatureNotAvailable = 2014;
constexpr int32_t kIllegalPathName = 3000;

// An entry's type is the top four bits of its flags.
bool flagsAreLink(uint32_t flags) { return (flags >> 28) == 0xA; }
// For example, 0x41ED0000 shifts down to 0x4 and is a folder, while 0xA1FF0000 shifts down to 0xA
// and is a link.
bool flagsAreFolder(uint32_t flags) { return (flags >> 28) == 0x4; }

String* textOf(pc::Frame& f, const std::string& utf8) {
  return f.core()->newStringUTF8(utf8.data(), int32_t(utf8.size()));
}

// Callers use the reference without a test, which depends on the throw below not returning when
// the player has no zip services.
tq::ScriptZipServices& zipServices(pc::Frame& f) {
  tq::ScriptZipServices* s = static_cast<tq::PlayerScriptCore*>(f.core())->zipServices();
  if (!s) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  return *s;
}

// Every operation but the loaders refuses while a job runs on the archive.
void requireIdle(pc::Frame& f, NN<ZipArchive> self) {
  if (zipNative(self)->busy()) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
}

// The vector is made on first use, so code here goes through this function; reading the field
// directly could give null for a new archive.
pc::Value entriesOf(pc::Frame& f, NN<ZipArchive> self) {
  if (_entries(self).isNull()) {
    auto* cls = reinterpret_cast<tq::ClassClosure*>(f.classObject(ZipEntry::kClass));
    set__entries(self, pc::handleOf<pc::ObjectHandle>(tq::newVectorOf(f.toplevel(), cls, 0)));
  }
  return pc::Value::ofObject(_entries(self).p);
}

// The length is read as a script property because the entries live in a script vector, which a
// script can change through the archive's entries getter.
uint32_t lengthOf(pc::Frame& f, pc::Value v) { return f.toUint32(f.get(v, "length"_n)); }

NN<ZipEntry> entryAt(pc::Frame& f, pc::Value entries, uint32_t i) {
  return f.deref<ZipEntry>(f.getIndex(entries, i));
}

// The file must not be null. The reference points into the file object, so it must not outlive
// that object.
const tq::ScriptFile& nativeFile(File file) { return static_cast<natives::FileObject*>(file.p)->file(); }

// The entry's modification time as MS-DOS fields (0 and 0 without one).
void dosTimeOfEntry(pc::Frame& f, tq::ScriptZipServices& zip, NN<ZipEntry> entry, uint16_t* date, uint16_t* time) {
  *date = 0;
  *time = 0;
  pc::ObjectHandle modified = _modified(entry);
  if (modified.isNull()) return;
  const double ms = f.toNumber(f.call(pc::Value::ofObject(modified.p), "getTime"_n));
  // Milliseconds are rounded down to whole seconds, also before 1970: 1999 gives 1 and -500 gives
  // -1, where a plain cast would give 0. An invalid date yields NaN and leaves both fields 0.
  if (std::isfinite(ms)) zip.dosTimeOf(int64_t(std::floor(ms / 1000)), date, time);
}

// Copies what describes the entry but not its data, so an entry still tied to its archive is
// neither read nor untied here. A null name becomes an empty one.
tq::ScriptZipEntry plainEntry(pc::Frame& f, tq::ScriptZipServices& zip, NN<ZipEntry> entry) {
  tq::ScriptZipEntry e;
  String* name = _name(entry);
  e.name = name ? tq::utf8Text(name) : std::string();
  e.compress = _compress(entry);
  e.flags = _flags(entry);
  dosTimeOfEntry(f, zip, entry, &e.dosDate, &e.dosTime);
  return e;
}

// Copies the whole array from index 0, whatever its position is. The copy is independent of the
// script object, so it can be handed to a job or a parser while the script goes on changing the
// array.
std::vector<uint8_t> bytesOf(pc::ObjectHandle h) {
  tq::ByteArrayObject* b = byteArrayOf(h);
  if (!b || b->bytes().length() == 0) return {};
  const tq::ByteArray& bytes = b->bytes();
  return std::vector<uint8_t>(bytes.readableData(), bytes.readableData() + bytes.length());
}

// A new archive over parsed bytes: one entry per central record, each
// reading its data from the archive when first asked.
ZipArchive archiveOf(pc::Frame& f, std::shared_ptr<const tq::ScriptZipArchive> parsed) {
  // Both loaders pass the parser's result straight in, so bytes that could not be parsed end here
  // as an IOError, before a script object is made.
  if (!parsed) f.toplevel()->throwIOError(kIllegalPathName);
  NN<ZipArchive> archive = f.construct<ZipArchive>();
  pc::Value entries = entriesOf(f, archive);
  for (size_t i = 0; i < parsed->entryCount(); ++i) {
    const tq::ScriptZipEntry& e = parsed->entry(i);
    NN<ZipEntry> entry = f.construct<ZipEntry>(textOf(f, e.name), e.compress);
    entry.set_flags(e.flags);
    // Both fields at 0 stand for no time, as in dosTimeOfEntry, so the entry's modified date stays
    // null and is written back as 0 and 0.
    if (e.dosDate != 0 || e.dosTime != 0)
      tq::api_library::setZipEntryModifiedFromDos(f.toplevel(), entry.p, e.dosDate, e.dosTime);
    set__archive(entry, archive);
    set__index(entry, int32_t(i));
    f.call(entries, "push"_n, entry);
  }
  // Handed over last, because the move empties the pointer the loop above reads from. Until this
  // call the entries are tied to an archive that has no bytes to give them.
  zipNative(archive)->setArchive(std::move(parsed));
  return archive;
}

// The folder's own checks and errors (a listing of it), then the walk.
std::vector<tq::ScriptZipWalkItem> walkFolder(pc::Frame& f, tq::ScriptZipServices& zip, NN<File> folder,
                                              bool recursive, bool includeFolders, bool followLinks) {
  folder.getDirectoryListing();
  std::vector<tq::ScriptZipWalkItem> items;
  // A walk that fails part way raises the error, and the items gathered so far are dropped with
  // it.
  if (!zip.walk(nativeFile(folder).path, recursive, includeFolders, followLinks, &items))
    f.toplevel()->throwIOError(kIllegalPathName);
  return items;
}

NN<ZipEntry> walkedEntry(pc::Frame& f, const tq::ScriptZipWalkItem& item, bool compress) {
  NN<ZipEntry> entry = f.construct<ZipEntry>(textOf(f, item.name), compress);
  entry.set_flags(item.flags);
  // A negative time means none is known and leaves modified null. Otherwise seconds become the
  // milliseconds a script date holds: 5 gives 5000.
  if (item.modified >= 0)
    entry.set_modified(pc::handleOf<pc::ObjectHandle>(
        static_cast<tq::ScriptObject*>(tq::DateObject::create(f.toplevel(), double(item.modified) * 1000))));
  return entry;
}

// The folder an extraction writes into: an existing folder (else 2014)
// that may be written.
std::unique_ptr<tq::ScriptZipFolder> extractionFolder(pc::Frame& f, tq::ScriptZipServices& zip, NN<File> folder) {
  if (!folder.exists() || !folder.isDirectory()) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  tq::ScriptFileServices* files = static_cast<tq::PlayerScriptCore*>(f.core())->fileServices();
  if (!files) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  // The true asks for write access; ZipArchive_static_load passes false since it just reads.
  tq::ScriptFileResult access = files->checkAccess(nativeFile(folder), true);
  // A failure that carries no number of its own is reported as 3000.
  if (access.failed()) f.toplevel()->throwIOError(access.number ? access.number : kIllegalPathName);
  // Opening can still fail after the checks above, hence the null test. The caller owns the
  // result: a synchronous extraction drops it on return, an asynchronous one gives it to its job.
  std::unique_ptr<tq::ScriptZipFolder> target = zip.openFolder(nativeFile(folder).path);
  if (!target) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  return target;
}

// What an extraction does with each entry: one whose data was not taken
// from its archive (or was damaged there) is extracted from the archive's
// bytes, with the archive's checks; any other from its data.
std::vector<natives::ZipJob::Item> extractionItems(pc::Frame& f, tq::ScriptZipServices& zip, NN<ZipArchive> self) {
  pc::Value entries = entriesOf(f, self);
  const uint32_t n = lengthOf(f, entries);
  std::vector<natives::ZipJob::Item> items(n);
  for (uint32_t i = 0; i < n; ++i) {
    NN<ZipEntry> entry = entryAt(f, entries, i);
    natives::ZipJob::Item& item = items[i];
    item.as = plainEntry(f, zip, entry);
    // The archive comes from the entry, not from self, since a script may have pushed an entry
    // loaded from another archive into this one.
    ZipArchive from = _archive(entry);
    // This branch must not call the data getter, which would load the bytes and cut the tie. The
    // item keeps its own reference to the parsed bytes along with the record number.
    if (from.p && zipNative(from)->archive()) {
      item.archive = zipNative(from)->archive();
      item.index = size_t(_index(entry));
    } else {
      // Reached for an entry whose data was read, set or never given. In the last case the getter
      // makes an empty array, so the item has no bytes.
      item.data = bytesOf(entry.data());
    }
  }
  return items;
}

// The archive's bytes (each entry's data read as its getter reads it).
std::vector<uint8_t> serialise(pc::Frame& f, NN<ZipArchive> self) {
  tq::ScriptZipServices& zip = zipServices(f);
  pc::Value entries = entriesOf(f, self);
  const uint32_t n = lengthOf(f, entries);
  // Two parallel vectors: plain[i] describes the entry whose bytes are data[i], and zip.write
  // takes them as such.
  std::vector<tq::ScriptZipEntry> plain(n);
  std::vector<std::vector<uint8_t>> data(n);
  for (uint32_t i = 0; i < n; ++i) {
    NN<ZipEntry> entry = entryAt(f, entries, i);
    plain[i] = plainEntry(f, zip, entry);
    // The getter loads each entry's data and unties the entry when that succeeds. Saving therefore
    // brings all the contents into memory, and a later extraction works from these arrays.
    data[i] = bytesOf(entry.data());
  }
  std::vector<uint8_t> out;
  // More entries or bytes than the layout holds.
  if (!zip.write(plain, data, &out)) f.toplevel()->throwIOError(kIllegalPathName);
  return out;
}

// Checks and bookkeeping both jobs share: a folder, an idle archive, no
// other job of the class.
void requireJobAllowed(pc::Frame& f, NN<ZipArchive> self, File folder) {
  tq::throwIfNull(f, folder.p, "folder");
  NN<File> dir = f.deref(folder);
  if (!dir.exists() || !dir.isDirectory()) f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  requireIdle(f, self);
  // busy() speaks for this archive, while jobRunning sits on the class. A job on one archive thus
  // keeps another from starting on a different, idle archive.
  if (static_cast<natives::ZipArchiveClass*>(f.classObject(ZipArchive::kClass))->jobRunning)
    f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
}

}  // namespace

ZipArchive ZipArchive_static_load(pc::Frame& f, NN<ZipArchive::Class> cls, File file) {
  tq::throwIfNull(f, file.p, "file");
  tq::ScriptZipServices& zip = zipServices(f);
  tq::ScriptFileServices* files = static_cast<tq::PlayerScriptCore*>(f.core())->fileServices();
  const tq::ScriptFile& source = nativeFile(file);
  std::vector<uint8_t> bytes;
  // The tests run left to right and stop at the first failure, so the file's state is asked for
  // once there is a service, a path and read access. No service, no access, a missing file, a
  // folder and a failed read all end in the same IOError.
  if (!files || !source.hasPath || files->checkAccess(source, false).failed() ||
      !files->stateOf(source).exists || files->stateOf(source).isDirectory || !zip.readFile(source.path, &bytes))
    f.toplevel()->throwIOError(kIllegalPathName);
  return archiveOf(f, zip.parse(std::move(bytes)));
}

ZipArchive ZipArchive_static_loadFromByteArray(pc::Frame& f, NN<ZipArchive::Class> cls, pc::ObjectHandle bytes) {
  tq::throwIfNull(f, bytes.p, "bytes");
  tq::ScriptZipServices& zip = zipServices(f);
  // The parser gets a copy, so later changes to the script's array do not reach the archive.
  return archiveOf(f, zip.parse(bytesOf(bytes)));
}

ZipArchive ZipArchive_static_createFromFolder(pc::Frame& f, NN<ZipArchive::Class> cls, File folder, bool recursive,
                                              bool compress, bool includeFolders, bool followLinks) {
  tq::throwIfNull(f, folder.p, "folder");
  tq::ScriptZipServices& zip = zipServices(f);
  // The walk comes before the archive is made, so a folder that cannot be listed raises its error
  // with nothing half built.
  std::vector<tq::ScriptZipWalkItem> items =
      walkFolder(f, zip, f.deref(folder), recursive, includeFolders, followLinks);
  NN<ZipArchive> archive = f.construct<ZipArchive>();
  pc::Value entries = entriesOf(f, archive);
  for (const tq::ScriptZipWalkItem& item : items) {
    NN<ZipEntry> entry = walkedEntry(f, item, compress);
    pc::ObjectHandle data = newByteArray(f);
    std::vector<uint8_t> bytes;
    // A link's data is the path it points to, not the contents of its target. A folder falls
    // through both branches and gets an empty array.
    if (flagsAreLink(item.flags))
      bytes.assign(item.linkTarget.begin(), item.linkTarget.end());
    else if (!flagsAreFolder(item.flags) && !zip.readFile(item.path, &bytes))
      bytes.clear();  // a file that cannot be read is kept with no data
    fillByteArray(data, bytes);
    entry.set_data(data);
    f.call(entries, "push"_n, entry);
  }
  return archive;
}

// Returns the live vector, not a copy: what a script pushes or removes there changes what is
// found, saved and extracted. A job is refused above because it works with these entries.
pc::ObjectHandle ZipArchive_get_entries(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self) {
  requireIdle(f, self);
  return pc::handleOf<pc::ObjectHandle>(entriesOf(f, self).object());
}

// Names are compared with strict equality, so case matters. With duplicate names the first entry
// wins; with no match the result is null.
ZipEntry ZipArchive_findEntry(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, String* name) {
  requireIdle(f, self);
  pc::Value entries = entriesOf(f, self);
  const uint32_t n = lengthOf(f, entries);
  for (uint32_t i = 0; i < n; ++i) {
    NN<ZipEntry> entry = entryAt(f, entries, i);
    if (f.strictEquals(pc::Value::of(_name(entry)), pc::Value::of(name))) return entry;
  }
  return ZipEntry{};
}

bool ZipArchive_removeEntry(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, String* name) {
  requireIdle(f, self);
  pc::Value entries = entriesOf(f, self);
  const uint32_t n = lengthOf(f, entries);
  for (uint32_t i = 0; i < n; ++i) {
    if (!f.strictEquals(pc::Value::of(_name(entryAt(f, entries, i))), pc::Value::of(name))) continue;
    // splice closes the gap and shortens the vector, which makes i and n stale, so the method
    // returns at once. Just the first of several entries with the same name goes.
    f.call(entries, "splice"_n, int32_t(i), int32_t(1));
    return true;
  }
  return false;
}

uint32_t ZipArchive_save(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, File file) {
  requireIdle(f, self);
  tq::throwIfNull(f, file.p, "file");
  // Made before the file is opened, so an archive the layout cannot hold
  // leaves the file as it was.
  std::vector<uint8_t> bytes = serialise(f, self);
  NN<FileStream> stream = f.construct<FileStream>();
  stream.open(file, f.str("write"_s));
  pc::ObjectHandle out = newByteArray(f);
  fillByteArray(out, bytes);
  stream.writeBytes(out, 0u, uint32_t(bytes.size()));
  stream.close();
  return uint32_t(bytes.size());
}

uint32_t ZipArchive_saveToByteArray(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, pc::ObjectHandle bytes) {
  requireIdle(f, self);
  tq::throwIfNull(f, bytes.p, "bytes");
  std::vector<uint8_t> out = serialise(f, self);
  // Unlike fillByteArray, this neither empties the caller's array nor rewinds it, so length and
  // position are the caller's to set up before and after.
  if (!out.empty()) byteArrayOf(bytes)->bytes().write(out.data(), uint32_t(out.size()));
  return uint32_t(out.size());
}

uint32_t ZipArchive_extractFiles(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, File folder) {
  requireIdle(f, self);
  tq::throwIfNull(f, folder.p, "folder");
  tq::ScriptZipServices& zip = zipServices(f);
  std::unique_ptr<tq::ScriptZipFolder> target = extractionFolder(f, zip, f.deref(folder));
  uint32_t counted = 0;
  // All items are gathered before the first one is extracted, so an error raised while reading the
  // entries leaves the folder untouched by this loop.
  for (const natives::ZipJob::Item& item : extractionItems(f, zip, self)) {
    // A set archive pointer selects the archive's bytes, otherwise the item's own data is used.
    // Both ways pass item.as, which holds the name, flags and time the entry has now, not those it
    // was loaded with.
    tq::ScriptZipExtracted r = item.archive ? target->extract(*item.archive, item.index, item.as)
                                            : target->extractData(item.as, item.data.data(), item.data.size());
    // Other results are passed over without an error, so the returned count can be lower than the
    // number of entries.
    if (r == tq::ScriptZipExtracted::kCounted) ++counted;
  }
  return counted;
}

// The walk is made at once (the entries exist, with their names, flags
// and times, before the job starts); the job thread reads the files' bytes,
// which the entries take when it is done.
void ZipArchive_addFilesAsync(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, File folder, bool recursive,
                              bool compress, bool includeFolders, bool followLinks) {
  requireJobAllowed(f, self, folder);
  tq::ScriptZipServices& zip = zipServices(f);
  std::vector<tq::ScriptZipWalkItem> items =
      walkFolder(f, zip, f.deref(folder), recursive, includeFolders, followLinks);
  auto job = std::make_shared<natives::ZipJob>();
  job->add = true;
  // The job keeps a plain pointer, so the services must outlive it.
  job->services = &zip;
  job->total = uint32_t(items.size());
  // paths, read and the script array of byte arrays share one index: slot i of each belongs to
  // items[i]. Both vectors get their full size before the thread starts.
  job->paths.resize(items.size());
  job->read.resize(items.size());
  NN<builtin::Array> data = f.construct<builtin::Array>();
  pc::Value entries = entriesOf(f, self);
  // Remembered so that a failed start can cut off exactly what the loop below appends.
  const uint32_t before = lengthOf(f, entries);
  for (size_t i = 0; i < items.size(); ++i) {
    const tq::ScriptZipWalkItem& item = items[i];
    NN<ZipEntry> entry = walkedEntry(f, item, compress);
    pc::ObjectHandle bytes = newByteArray(f);
    // A link's data is already known from the walk and a folder has none, so both leave paths[i]
    // empty. A regular file hands its path to the job and keeps an empty array for now.
    if (flagsAreLink(item.flags)) {
      fillByteArray(bytes, std::vector<uint8_t>(item.linkTarget.begin(), item.linkTarget.end()));
    } else if (!flagsAreFolder(item.flags)) {
      job->paths[i] = item.path;
    }
    entry.set_data(bytes);
    // The same array object goes into the entry and into the job's list, so bytes written to slot
    // i of the list show up as the entry's data without looking the entry up again.
    f.call(pc::Value::ofObject(data.p), "push"_n, bytes);
    f.call(entries, "push"_n, entry);
  }
  if (!zipNative(self)->startJob(std::move(job), data.p)) {
    // The thread did not start: the entries go again.
    f.set(entries, "length"_n, before);
    f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
  }
}

void ZipArchive_extractFilesAsync(pc::FrameOf<ZipArchive>& f, NN<ZipArchive> self, File folder) {
  requireJobAllowed(f, self, folder);
  tq::ScriptZipServices& zip = zipServices(f);
  auto job = std::make_shared<natives::ZipJob>();
  // This repeats the folder test of requireJobAllowed and adds write access and the opening. It
  // comes before the items so that a refused folder costs no reading of entries.
  job->folder = extractionFolder(f, zip, f.deref(folder));
  // Names, times and bytes are taken from the script objects here, on the calling thread. What the
  // job receives is plain data and references to parsed bytes.
  job->items = extractionItems(f, zip, self);
  job->total = uint32_t(job->items.size());
  // No script array is passed, since an extraction has no bytes to give back to the entries.
  if (!zipNative(self)->startJob(std::move(job), nullptr))
    f.toplevel()->throwIllegalOperationError(kFeatureNotAvailable);
}

// --- FSCommand -----------------------------------------------------------------

void FSCommand_static__fscommand(pc::Frame& f, NN<FSCommand::Class> self, String* command, String* args) {
  tq::sendFsCommand(f.toplevel(), command, args);
}

// --- SecurityDomain --------------------------------------------------------------

namespace {

// The address serves as an identity key for the domain of the code now running: callers in the
// same effective domain get the same pointer. Without a security context it is null.
const void* currentSandboxRecord(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  tq::SecurityContext* context = core->securityContextOfCode(core->currentCodeContext());
  return context ? static_cast<const void*>(context->effectiveDomain()) : nullptr;
}

}  // namespace

void SecurityDomain_ctor(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) {
  // The permission is taken before the base constructor runs, so a refused object is never bound
  // to a record. currentDomain grants it right before its construct call.
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  // Only currentDomain may make one.
  if (!core->takeSecurityDomainCreation()) f.toplevel()->throwArgumentError(2012, {f.str("SecurityDomain"_s)});
  f.superConstruct<SecurityDomain::Base>(self);
  // Binding here lets the next currentDomain call find this object, which is why that getter does
  // no binding itself.
  if (const void* record = currentSandboxRecord(f)) core->bindSecurityDomainObject(record, self.p);
}

SecurityDomain SecurityDomain_static_get_currentDomain(pc::Frame& f, NN<SecurityDomain::Class> self) {
  const void* record = currentSandboxRecord(f);
  if (!record) return SecurityDomain{};
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  // One object per record: repeated reads return the same object, so scripts can compare domains
  // by identity.
  if (tq::ScriptObject* made = core->securityDomainObject(record)) return SecurityDomain{made};
  // Open just around the construct call. Left open, it would let a script's own construction of
  // the class through.
  core->allowSecurityDomainCreation(true);
  NN<SecurityDomain> domain = f.construct<SecurityDomain>();
  core->allowSecurityDomainCreation(false);
  return domain;
}

String* SecurityDomain_get_domainID(pc::FrameOf<SecurityDomain>& f, NN<SecurityDomain> self) { return nullptr; }

// --- CustomActions: an authoring tool's feature -----------------------------------

namespace {

constexpr int32_t kAuthoringOnly = 2013;

}  // namespace

void CustomActions_static_installActions(pc::Frame& f, NN<CustomActions::Class>, String* name, String* data) {
  // Null arguments are reported first, so 2013 is seen just by callers that passed both strings.
  tq::throwIfNull(f, name, "name");
  tq::throwIfNull(f, data, "data");
  f.toplevel()->throwIllegalOperationError(kAuthoringOnly);
}
void CustomActions_static_uninstallActions(pc::Frame& f, NN<CustomActions::Class>, String* name) {
  tq::throwIfNull(f, name, "name");
  f.toplevel()->throwIllegalOperationError(kAuthoringOnly);
}
builtin::Array CustomActions_static_get_actionsList(pc::Frame& f, NN<CustomActions::Class>) {
  // The throw does not return, so no list has to be made.
  f.toplevel()->throwIllegalOperationError(kAuthoringOnly);
}
String* CustomActions_static_getActions(pc::Frame& f, NN<CustomActions::Class>, String* name) {
  tq::throwIfNull(f, name, "name");
  f.toplevel()->throwIllegalOperationError(kAuthoringOnly);
}

// --- ProductManager: nothing is installed or launched on this platform ------------

void ProductManager_ctor(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* name, bool shared) {
  f.superConstruct<ProductManager::Base>(self);
  set__shared(self, shared);  // the name is not kept
}
bool ProductManager_static_get_isAllowed(pc::Frame& f, NN<ProductManager::Class> self) {
  return true;  // the negation of the player's answer, which is always false here
}
// These answers agree with one another: not running, not installed, no version. The actions report
// failure with false and raise no error, so a caller can take its ordinary failure path.
bool ProductManager_get_running(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
bool ProductManager_get_installed(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) { return false; }
String* ProductManager_get_installedVersion(pc::FrameOf<ProductManager>& f, NN<ProductManager> self) {
  return nullptr;
}
bool ProductManager_launch(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* args) { return false; }
bool ProductManager_doDownload(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* caption,
                               String* fileName) {
  return false;
}
bool ProductManager_doSelfUpgrade(pc::FrameOf<ProductManager>& f, NN<ProductManager> self, String* os) {
  return false;
}

// ---- timers ----

namespace {

using api::glint_events::TimerEvent;
using api::glint_utils::SetIntervalTimer;
using api::glint_utils::Timer;

natives::TimerObject* timerNative(NN<Timer> t) { return static_cast<natives::TimerObject*>(t.p); }

// RangeError 2066 for a negative delay, NaN or an infinity (0 is taken).
void checkTimerDelay(pc::Frame& f, double delay) {
  // Written as a negated comparison because any comparison with NaN is false: a plain delay < 0
  // would let NaN through.
  if (!(delay >= 0) || delay == std::numeric_limits<double>::infinity())
    f.toplevel()->throwError(tq::builtin_classes::kRangeError, 2066);
}

}  // namespace

void Timer_ctor(pc::FrameOf<Timer>& f, NN<Timer> self, double delay, int32_t repeatCount) {
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  // A bad delay throws before the fields are set, which ends the construction.
  checkTimerDelay(f, delay);
  set_m_repeatCount(self, repeatCount);
  set_m_delay(self, delay);
}

// A new delay takes effect at once: the next tick is a full delay away.
void Timer_set_delay(pc::FrameOf<Timer>& f, NN<Timer> self, double value) {
  // Checked before anything changes, so a rejected value leaves a running timer ticking at its old
  // delay.
  checkTimerDelay(f, value);
  set_m_delay(self, value);
  if (self.running()) {
    // The native timer receives the delay when started, and start() does nothing on a running
    // timer, so it has to be stopped first. The tick count is kept.
    self.stop();
    self.start();
  }
}

void Timer_set_repeatCount(pc::FrameOf<Timer>& f, NN<Timer> self, int32_t value) {
  set_m_repeatCount(self, value);
  // A count of 0 means no limit and never stops the timer. Lowering the count to 3 after 5 ticks
  // stops it at once, and no completion event is sent from here.
  if (self.running() && value != 0 && m_iteration(self) >= value) self.stop();
}

void Timer_start(pc::FrameOf<Timer>& f, NN<Timer> self) {
  // A second start is ignored, so it neither restarts the current wait nor adds a second tick
  // closure.
  if (self.running()) return;
  // The activation is how the tick closure finds its timer again, since it is called with no timer
  // argument.
  auto act = f.newActivation<Timer_start_Act>();
  act.set_timer(self);
  pc::Value tick = f.newClosure(kFn_Timer_start_tick, act);
  timerNative(self)->start(m_delay(self), tick.object());
}

// Counts, sends "timer", and at the repeat count stops and sends
// "timerComplete" (even when a listener stopped the timer meanwhile).
void Timer_start_tick(pc::Frame& f, pc::Value) {
  NN<Timer> self = f.deref(f.closureScope<Timer_start_Act>().timer());
  // Raised before the event goes out, so listeners already see the number of the present tick.
  set_m_iteration(self, m_iteration(self) + 1);
  timerNative(self)->timerDispatch();
  // Read after the listeners ran, so a count they changed applies to this tick. With a count of 3,
  // ticks 1 and 2 send just "timer"; tick 3 sends it, then stops and completes. A listener that
  // resets the timer takes the iteration back to 0 and so prevents completion.
  const int32_t count = m_repeatCount(self);
  if (count != 0 && m_iteration(self) >= count) {
    // Stopped before the event is sent, so a completion listener can start the timer again without
    // that being undone. Without a reset it completes again after one tick, as 4 >= 3 holds too.
    self.stop();
    self.dispatchEvent(f.construct<TimerEvent>(f.classOf<TimerEvent>().TIMER_COMPLETE(), false, false));
  }
}

void Timer_reset(pc::FrameOf<Timer>& f, NN<Timer> self) {
  if (self.running()) self.stop();
  set_m_iteration(self, 0);
}

void SetIntervalTimer_ctor(pc::FrameOf<SetIntervalTimer>& f, NN<SetIntervalTimer> self, pc::ObjectHandle closure,
                           double delay, bool repeats, builtin::Array rest) {
  // 0 repeats without limit and 1 is a one-shot. The tick handler tells the two kinds apart by
  // this count alone.
  f.superConstruct<Timer>(self, delay, int32_t(repeats ? 0 : 1));
  set_closure(self, closure);
  set_rest(self, rest);
  auto act = f.newActivation<SetIntervalTimer_ctor_Act>();
  act.set_timer(self);
  self.addEventListener(f.classOf<TimerEvent>().TIMER(),
                        pc::ObjectHandle{f.newClosure(kFn_SetIntervalTimer_ctor_onTimer, act).object()}, false,
                        int32_t(0), false);
  self.start();
  NN<SetIntervalTimer::Class> cls = f.classOf<SetIntervalTimer>();
  if (intervals(cls).isNull()) set_intervals(cls, f.construct<builtin::Array>());
  NN<builtin::Array> list = f.deref(intervals(cls));
  // The id is the slot plus one, so it must be set before the push: with 2 slots in the list the
  // new timer gets id 3 and lands in slot 2. Ids start at 1, so 0 is never handed out.
  set_id(self, list.length() + 1);
  f.call(pc::Value::ofObject(list.p), "push"_n, self);
}

// A one-shot timer leaves `intervals` whether its closure returns or
// throws: otherwise a throwing closure would keep it (and what it holds)
// reachable for good.
void SetIntervalTimer_ctor_onTimer(pc::Frame& f, pc::Value, api::glint_events::Event) {
  NN<SetIntervalTimer> self = f.deref(f.closureScope<SetIntervalTimer_ctor_Act>().timer());
  auto removeOneShot = [&] {
    // A repeating timer stays in the list until clearInterval removes it.
    if (self.repeatCount() != 1) return;
    NN<SetIntervalTimer::Class> cls = f.classOf<SetIntervalTimer>();
    if (intervals(cls).isNull()) return;
    pc::Value list = pc::Value::ofObject(intervals(cls).p);
    const uint32_t at = id(self) - 1;
    // The slot is compared first because the closure may have cleared this timer itself. Deleting
    // leaves a hole instead of shifting the list, so the other timers' ids still match their slots
    // and the length, from which new ids come, does not shrink.
    if (f.strictEquals(f.getIndex(list, at), self)) f.deleteProperty(list, pc::Value::of(at));
  };
  // The closure runs with a null this and the extra arguments given at creation.
  f.tryFinally(
      [&] { f.call(pc::Value::ofObject(closure(self).p), "apply"_n, pc::Value::null(), rest(self)); },
      removeOneShot);
}

void SetIntervalTimer_static_clearInterval(pc::Frame& f, NN<SetIntervalTimer::Class> self, uint32_t id) {
  if (intervals(self).isNull()) return;
  pc::Value list = pc::Value::ofObject(intervals(self).p);
  // Id 0 wraps round to 4294967295, a slot no push fills, so the type test below ends the call.
  const uint32_t at = id - 1;
  pc::Value entry = f.getIndex(list, at);
  // Holes left by finished or cleared timers and ids never given out hold no timer, so clearing
  // the same id twice does nothing.
  if (!f.is<SetIntervalTimer>(entry)) return;
  // The timer must be stopped as well, since leaving the list does not end its ticks.
  f.deref<SetIntervalTimer>(entry).stop();
  f.deleteProperty(list, pc::Value::of(at));
}

// The constructor starts the timer and enters it in the class's list, which keeps it reachable
// although just the id is returned here.
uint32_t fn_setTimeout(pc::Frame& f, pc::Value, pc::ObjectHandle closure, double delay, NN<builtin::Array> rest) {
  return id(f.construct<SetIntervalTimer>(closure, delay, false, rest));
}

uint32_t fn_setInterval(pc::Frame& f, pc::Value, pc::ObjectHandle closure, double delay, NN<builtin::Array> rest) {
  return id(f.construct<SetIntervalTimer>(closure, delay, true, rest));
}

// Timeouts and intervals share one list and one run of ids, so either clear function works on an
// id from either setter.
void fn_clearTimeout(pc::Frame& f, pc::Value, uint32_t id) {
  SetIntervalTimer_static_clearInterval(f, f.classOf<SetIntervalTimer>(), id);
}

void fn_clearInterval(pc::Frame& f, pc::Value, uint32_t id) {
  SetIntervalTimer_static_clearInterval(f, f.classOf<SetIntervalTimer>(), id);
}

}  // namespace api::impl
