// The script halves of File and the volume classes: File's constructor
// takes a URL or a native path by its form; the standard folders, parent,
// resolvePath, clone and the listing make new Files whose path, flags and
// redline the natives fill (file_natives.cpp). This platform lists no
// volumes.
#include "bodies/Files.bodies.h"

#include <strings.h>

#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/StorageVolume.h"
#include "api/glint/filesystem/StorageVolumeInfo.h"
#include "api/glint/net/FileFilter.h"
#include "api/glint/net/FileReference.h"
#include "api/glint/net/FileReferenceList.h"
#include "api/glint/net/URLRequest.h"
#include "Files.native.h"
#include "api/library/files/file_upload.h"
#include "api/library/net/Net.native.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/xml/xml_classes.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_filesystem::File;
using api::glint_filesystem::StorageVolume;
using api::glint_filesystem::StorageVolumeInfo;
using api::glint_net::FileFilter;
using api::glint_net::FileReference;
using api::glint_net::FileReferenceList;
using api::glint_net::URLRequest;
namespace bc = tq::builtin_classes;

// A null path skips _setPath and leaves the File without one. The getters and methods below rely
// on this: they construct with nullptr and then let a native call fill the new object.
void File_ctor(pc::FrameOf<File>& f, NN<File> self, String* path) {
  f.superConstruct<api::glint_net::FileReference>(self);
  if (path) self._setPath(path);
}

String* File_static_get_separator(pc::Frame& f, NN<File::Class> cls) { return f.str("/"_s); }

String* File_static_get_lineEnding(pc::Frame& f, NN<File::Class> cls) { return f.str("\n"_s); }

// A worker's core answers its own folder: the one its creator recorded
// inside the application sandbox, none outside it.
File File_static_get_applicationDirectory(pc::Frame& f, NN<File::Class> cls) {
  // Three outcomes follow. No value, or a core that is not a PlayerScriptCore, falls through to
  // the standard folder; an empty string answers null; anything else becomes the path of a new
  // File.
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  if (std::optional<std::string> own = core ? core->ownApplicationDirectory() : std::nullopt) {
    const std::string& path = *own;
    if (path.empty()) return File{};
    NN<File> folder = f.construct<File>(nullptr);
    // The recorded path is written straight into the native ScriptFile and does not pass through
    // _setPath, so it is not interpreted by its form. hasPath and path are set together, since one
    // describes the other.
    tq::ScriptFile& file = static_cast<api::natives::FileObject*>(folder.p)->file();
    file.hasPath = true;
    file.path = path;
    return folder;
  }
  NN<File> folder = f.construct<File>(nullptr);
  // The number picks the standard folder inside _setFolder. This file uses 0 to 7, each from one
  // getter or create method, so the numbers here and the native's cases must change together.
  folder._setFolder(0);
  return folder;
}

File File_static_get_applicationStorageDirectory(pc::Frame& f, NN<File::Class> cls) {
  NN<File> folder = f.construct<File>(nullptr);
  folder._setFolder(1);
  return folder;
}

namespace {

// Constructs a new File on each call, so two reads of the same folder property give script two
// distinct objects, and changing one does not touch the other.
File madeFolder(pc::Frame& f, int32_t which) {
  NN<File> folder = f.construct<File>(nullptr);
  folder._setFolder(which);
  return folder;
}

}  // namespace

File File_static_get_userDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 2); }
File File_static_get_documentsDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 3); }
File File_static_get_desktopDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 4); }
File File_static_get_cacheDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 5); }
File File_static_createTempFile(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 6); }
File File_static_createTempDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 7); }

File File_get_parent(pc::FrameOf<File>& f, NN<File> self) {
  NN<File> parent = f.construct<File>(nullptr);
  // The File has to exist before the native can fill it. When _parentInto reports false the new
  // object is simply dropped and script gets null.
  if (!self._parentInto(parent)) return File{};
  return parent;
}

File File_resolvePath(pc::FrameOf<File>& f, NN<File> self, String* path) {
  NN<File> resolved = f.construct<File>(nullptr);
  // The path goes to the native as script passed it, null included; nothing is checked at this
  // level.
  self._resolveInto(path, resolved);
  return resolved;
}

File File_clone(pc::FrameOf<File>& f, NN<File> self) {
  NN<File> copy = f.construct<File>(nullptr);
  self._copyInto(copy);
  return copy;
}

// Each entry as this folder's file resolved by its name, so it keeps the
// folder's protection.
builtin::Array File_getDirectoryListing(pc::FrameOf<File>& f, NN<File> self) {
  builtin::Array names = self._listNames();
  NN<builtin::Array> files = f.construct<builtin::Array>();
  const uint32_t n = f.deref(names).length();
  for (uint32_t i = 0; i < n; ++i) {
    // A new File per round, because _resolveInto writes into the object it is given; reusing one
    // would leave the Array holding the same entry n times.
    NN<File> entry = f.construct<File>(nullptr);
    self._resolveInto(f.toString(f.getIndex(pc::Value::ofObject(names.p), i)), entry);
    // Appending in index order keeps the listing in the order of _listNames: name i ends up as
    // element i.
    f.call(pc::Value::ofObject(files.p), "push"_n, pc::Value::ofObject(entry.p));
  }
  return files;
}

void StorageVolume_ctor(pc::FrameOf<StorageVolume>& f, NN<StorageVolume> self, File rootDirPath, String* name,
                        bool writable, bool removable, String* fileSysType, String* drive) {
  // The base part is constructed before the fields are stored. The arguments are kept as given,
  // with null allowed for the File and the Strings.
  f.superConstruct<builtin::Object>(self);
  set__rootDir(self, rootDirPath);
  set__name(self, name);
  set__isWritable(self, writable);
  set__isRemovable(self, removable);
  set__fileSystemType(self, fileSysType);
  set__drive(self, drive);
}

// Agrees with the two members below, which answer null for the info object and for the volume
// list. All three have to change together if volumes are ever listed.
bool StorageVolumeInfo_static_get_isSupported(pc::Frame& f, NN<StorageVolumeInfo::Class> cls) { return false; }

StorageVolumeInfo StorageVolumeInfo_static_get_storageVolumeInfo(pc::Frame& f, NN<StorageVolumeInfo::Class> cls) {
  return StorageVolumeInfo{};
}

pc::ObjectHandle StorageVolumeInfo_getStorageVolumes(pc::FrameOf<StorageVolumeInfo>& f, NN<StorageVolumeInfo> self) {
  return pc::ObjectHandle{};
}

File File_static_get_workingDirectory(pc::Frame& f, NN<File::Class> cls) {
  NN<File> folder = f.construct<File>(nullptr);
  // A false result means no File was filled in, so script sees null and not a File without a path.
  if (!folder._setWorkingDirectory()) return File{};
  return folder;
}

// One file system, one root.
builtin::Array File_static_getRootDirectories(pc::Frame& f, NN<File::Class> cls) {
  NN<builtin::Array> roots = f.construct<builtin::Array>();
  // Unlike the folders above, the root is made with a real path and so goes through _setPath in
  // the constructor.
  NN<File> root = f.construct<File>(f.str("/"_s));
  f.call(pc::Value::ofObject(roots.p), "push"_n, pc::Value::ofObject(root.p));
  return roots;
}

// --- FileReference, FileReferenceList, FileFilter -------------------------------------

namespace {

[[noreturn]] void badFilters(pc::Frame& f) { f.toplevel()->throwError(bc::kArgumentError, 2097); }

// A filter Array as description, extension and macType triples (null for
// none): the FileFilters up to the first element that is not one or lacks
// a description or an extension; none at all, or filters that differ in
// having a macType, are ArgumentError 2097.
builtin::Array flatFilters(pc::Frame& f, builtin::Array typeFilter) {
  // A null Array and an empty one both come out as null, which is no filter and no error. Error
  // 2097 for having no usable filter needs a non-empty Array whose very first element is
  // unsuitable.
  if (!typeFilter.p) return builtin::Array{};
  const pc::Value list = pc::Value::ofObject(typeFilter.p);
  // The length is read once and capped at 1048576, which bounds the loop whatever length the Array
  // reports.
  const uint32_t n = std::min<uint32_t>(f.deref<builtin::Array>(list).length(), 1048576);
  if (n == 0) return builtin::Array{};
  NN<builtin::Array> flat = f.construct<builtin::Array>();
  const pc::Value out = pc::Value::ofObject(flat.p);
  uint32_t taken = 0;
  bool firstHasMacType = false;
  for (uint32_t i = 0; i < n; ++i) {
    pc::Value v = f.getIndex(list, i);
    // An unsuitable element ends the scan quietly and what came before it still counts: filter,
    // filter, a String, filter gives two triples, and the fourth element is never looked at.
    if (!f.is<FileFilter>(v)) break;
    NN<FileFilter> filter = f.deref<FileFilter>(v);
    String* description = _description(filter);
    String* extension = _extension(filter);
    String* macType = _macType(filter);
    if (!description || description->length() == 0 || !extension || extension->length() == 0) break;
    const bool hasMacType = macType && macType->length() > 0;
    // The first accepted filter sets the rule and later ones must match it. With macType present,
    // absent, the second filter throws; an absent one after the scan has stopped does not matter.
    if (taken == 0) firstHasMacType = hasMacType;
    else if (hasMacType != firstHasMacType) badFilters(f);
    f.call(out, "push"_n, pc::Value::of(description));
    f.call(out, "push"_n, pc::Value::of(extension));
    // The third place is filled even when there is no macType, so the flat Array keeps its stride
    // of three: two filters give six elements, the second starting at index 3.
    f.call(out, "push"_n, hasMacType ? pc::Value::of(macType) : pc::Value::of(f.str(""_s)));
    ++taken;
  }
  if (taken == 0) badFilters(f);
  return flat;
}

[[noreturn]] void badSaveData(pc::Frame& f) {
  tq::Toplevel* t = f.toplevel();
  tq::ClassClosure* cls = t->builtinClass(bc::kArgumentError);
  // Slot 0 is the receiver, which construct does not count, so three slots go with an argument
  // count of 2: the String "data" and the integer 0.
  tq::Atom argv[3] = {tq::kNullObjectAtom, f.str("data"_s)->toAtom(), tq::atomFromInt32(0)};
  tq::throwAtom(f.core(), cls->construct(2, argv));
}

}  // namespace

bool FileReference_browse(pc::FrameOf<FileReference>& f, NN<FileReference> self, builtin::Array typeFilter) {
  // The filters are flattened first, so a bad set throws before the native _browse is reached.
  return self._browse(flatFilters(f, typeFilter));
}

// The request as a load sends it; the checks and the dialog are the
// native half's.
void FileReference_download(pc::FrameOf<FileReference>& f, NN<FileReference> self, URLRequest request,
                            String* defaultFileName) {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  if (core && !core->isPrimordial()) tq::throwIllegalOperationOnPlayer(f.toplevel());
  // The bar is tested before gatherLoadRequest reads the request, so a barred call throws without
  // touching the script's request object.
  if (natives::fileRequestBarred(self.p, natives::FileBar::kDownload)) f.toplevel()->throwIllegalOperationError(2086);
  natives::ScriptLoadRequest load = natives::gatherLoadRequest(f, request);
  static_cast<natives::FileReferenceObject*>(self.p)->download(load, defaultFileName);
}

namespace {

// The comparison ignores case, so "post" and "POST" are the same method. An empty method matches
// neither name.
bool uploadMethodIs(const std::string& method, const char* name) { return strcasecmp(method.c_str(), name) == 0; }

// An upload's request as the native half sends it. The method of a form
// upload becomes "POST" once the operation is claimed; the data of a
// request that was a GET is not sent.
void startFileUpload(pc::FrameOf<FileReference>& f, NN<FileReference> self, URLRequest request,
                     String* dataFieldName, bool unencoded) {
  auto* ref = static_cast<natives::FileReferenceObject*>(self.p);
  // Every check from here to the claim throws with nothing yet claimed, so none needs to release
  // anything. A check moved below claimUpload would need the handler's cover.
  if (natives::fileRequestBarred(ref, natives::FileBar::kUpload)) f.toplevel()->throwIllegalOperationError(2086);
  tq::throwIfNull(f.toplevel(), request.p, "request");
  const pc::Value requestValue = pc::Value::ofObject(request.p);
  const pc::Value methodValue = f.get(requestValue, "method"_n);
  // A null or undefined method becomes an empty string, which both branches below reject with
  // 2004.
  const std::string method = methodValue.isNullOrUndefined() ? "" : tq::utf8Text(f.toString(methodValue));
  if (unencoded) {
    // An unencoded upload takes any method but GET, so "PUT" passes here while a form upload
    // refuses it.
    if (method.empty() || uploadMethodIs(method, "GET")) f.toplevel()->throwArgumentError(2004);
  } else {
    tq::throwIfNull(f.toplevel(), dataFieldName, "uploadDataFieldName");
    if (dataFieldName->length() == 0) f.toplevel()->throwArgumentError(2085, {f.str("uploadDataFieldName"_s)});
    if (!uploadMethodIs(method, "POST") && !uploadMethodIs(method, "GET")) f.toplevel()->throwArgumentError(2004);
  }
  // A ByteArray as the request's data is refused in both modes.
  if (tq::ByteArrayObject::asByteArray(tq::Atom(f.get(requestValue, "data"_n).word())))
    f.toplevel()->throwArgumentError(2127);
  ref->claimUpload();
  natives::ScriptUploadRequest upload;
  // A request that fails to convert gives the operation back.
  f.tryCatch([&] {
    // Taken from the copy of the method read before the claim, because the next line overwrites
    // the property on the script's own request object. That change stays visible to script
    // afterwards.
    const bool wasGet = uploadMethodIs(method, "GET");
    if (!unencoded) f.set(requestValue, "method"_n, f.str("POST"_s));
    natives::ScriptLoadRequest load = natives::gatherLoadRequest(f, request);
    upload.url = load.url;
    upload.method = unencoded ? load.method : "POST";
    // A form upload that began as GET sends no data, one that began as POST sends load.body, and
    // an unencoded upload always sends it.
    if (unencoded || !wasGet) upload.postData = load.body;
    upload.headerLines = load.headerText;
    if (!unencoded || !load.contentTypeSet) {
      // Drops the first header line but keeps the line break that ended it: "A: 1\r\nB: 2\r\n"
      // becomes "\r\nB: 2\r\n". With no line break at all, nothing is left.
      const size_t firstEnd = upload.headerLines.find("\r\n");
      upload.headerLines = firstEnd == std::string::npos ? std::string() : upload.headerLines.substr(firstEnd);
    }
    // When the dropped line was the only one, a bare line break remains, and it is cleared so that
    // no headers means an empty string.
    if (upload.headerLines == "\r\n") upload.headerLines.clear();
    upload.userAgent = load.userAgent;
    upload.dataFieldName = dataFieldName ? tq::utf8Text(dataFieldName) : std::string();
    upload.unencoded = unencoded;
    upload.manageCookies = load.manageCookies;
  }, pc::onAny([&](pc::Value thrown) {
    // The claim is given back before the same value is thrown on, so script sees the original
    // error and the object is free for another operation.
    ref->releaseUpload();
    return f.throwValue(thrown);
  }));
  ref->upload(upload);
}

}  // namespace

void FileReference_upload(pc::FrameOf<FileReference>& f, NN<FileReference> self, URLRequest request,
                          String* uploadDataFieldName, bool /*testUpload*/) {
  startFileUpload(f, self, request, uploadDataFieldName, false);
}

void FileReference_uploadUnencoded(pc::FrameOf<FileReference>& f, NN<FileReference> self, URLRequest request) {
  // The null field name is fine here, since startFileUpload checks it only for form uploads and
  // stores an empty name otherwise.
  startFileUpload(f, self, request, nullptr, true);
}

void FileReference_load(pc::FrameOf<FileReference>& f, NN<FileReference> self) {
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  self._load(pc::ObjectHandle{bytes.object()});
}

// The data as the bytes of the saved file: a String's UTF-8, an XML's
// markup, a ByteArray's bytes whole, anything else as its String.
void FileReference_save(pc::FrameOf<FileReference>& f, NN<FileReference> self, pc::Value data,
                        String* defaultFileName) {
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  if (core && !core->isPrimordial()) tq::throwIllegalOperationOnPlayer(f.toplevel());
  pc::Value made = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  // made and bytes are two views of one object: bytes is written natively below, and made is what
  // the native _save receives.
  tq::ByteArrayObject* bytes = tq::ByteArrayObject::asByteArray(tq::Atom(made.word()));
  const tq::Atom atom(data.word());
  if (tq::atomIsNull(atom) || tq::atomIsUndefined(atom)) badSaveData(f);
  if (tq::ByteArrayObject* source = tq::ByteArrayObject::asByteArray(atom)) {
    const tq::ByteArray& b = source->bytes();
    // The copy starts at the first byte whatever the source's position is, and an empty source
    // leaves the new ByteArray empty.
    if (b.length()) bytes->bytes().write(b.readableData(), b.length());
  } else {
    String* text = nullptr;
    if (tq::atomIsString(atom)) {
      text = f.core()->atomToString(atom);
    } else {
      // The conversion can run script code, which may throw. The handler only records that, and
      // the ArgumentError is raised after tryCatch has ended, in place of whatever was thrown.
      bool failed = false;
      f.tryCatch(
          [&] { text = tq::XMLObject::asXML(atom) ? f.toString(f.call(data, "toXMLString"_n)) : f.toString(data); },
          pc::onAny([&](pc::Value) { failed = true; }));
      if (failed) text = nullptr;
      if (!text) badSaveData(f);
    }
    const std::string utf8 = tq::utf8Text(text);
    if (!utf8.empty()) bytes->bytes().write(utf8.data(), uint32_t(utf8.size()));
  }
  // Writing moves the position to the end, to 5 after five bytes, so it is put back for a reader
  // that starts at the position.
  bytes->bytes().setPosition(0);
  self._save(pc::ObjectHandle{made.object()}, defaultFileName ? defaultFileName : f.str(""_s));
}

bool FileReferenceList_browse(pc::FrameOf<FileReferenceList>& f, NN<FileReferenceList> self,
                              builtin::Array typeFilter) {
  return self._browse(flatFilters(f, typeFilter));
}

void FileFilter_ctor(pc::FrameOf<FileFilter>& f, NN<FileFilter> self, String* description, String* extension,
                     String* macType) {
  // Nothing is validated at construction or in the setters below. A filter with a null or empty
  // description or extension can exist, and has its effect only when flatFilters meets it and
  // stops there.
  f.superConstruct<builtin::Object>(self);
  set__description(self, description);
  set__extension(self, extension);
  set__macType(self, macType);
}

void FileFilter_set_description(pc::FrameOf<FileFilter>& f, NN<FileFilter> self, String* value) {
  set__description(self, value);
}
void FileFilter_set_extension(pc::FrameOf<FileFilter>& f, NN<FileFilter> self, String* value) {
  set__extension(self, value);
}
void FileFilter_set_macType(pc::FrameOf<FileFilter>& f, NN<FileFilter> self, String* value) {
  // Whether this is empty matters for the whole set: flatFilters requires the accepted filters to
  // agree on having one.
  set__macType(self, value);
}

}  // namespace api::impl
