// File and FileStream natives: the File's path, flags and redline handed to
// the player's file services, their refusals raised as the script errors
// they name, and a FileStream's reads and writes through the shared typed
// readers and writers over its open stream.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files.native.h"
#include "api/library/files/file_natives_support.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "gc/collector/collector.h"
#include "vm/core/errors/error_messages.h"
#include "vm/builtins/array/array_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

constexpr uint32_t kFileOutputProgressEventClass = 337;
constexpr int32_t kFileNotAvailable = 2014;
constexpr int32_t kFileStreamNotOpen = 2029;
constexpr int32_t kFileStreamEndOfFile = 2030;
constexpr int32_t kFileBadParameter = 2004;

[[noreturn]] void raiseFileResult(Toplevel* t, const ScriptFileResult& result) {
  switch (result.kind) {
    case ScriptFileErrorKind::kArgument:
      t->throwArgumentError(result.number);
    case ScriptFileErrorKind::kIllegalOperation:
      t->throwIllegalOperationError(result.number);
    case ScriptFileErrorKind::kSecurity: {
      // The missing privilege is the message, as the access checks name it.
      ClassClosure* cls = t->builtinClass(kSecurityErrorClassNumber);
      Atom argv[3] = {kNullObjectAtom, files::utf8Text(t->core(), result.message)->toAtom(), atomFromInt32(0)};
      throwAtom(t->core(), cls->construct(2, argv));
    }
    case ScriptFileErrorKind::kIO:
    case ScriptFileErrorKind::kNone:
      break;
  }
  t->throwIOError(result.number);
}

ScriptFileServices* servicesOf(ScriptObject* self) {
  auto* core = dynamic_cast<PlayerScriptCore*>(self->core());
  return core ? core->fileServices() : nullptr;
}

FileReferenceObject* referenceOf(ScriptObject* self, pc::ObjectHandle handle, const char* name) {
  throwIfNull(self, handle.p, name);
  return static_cast<FileReferenceObject*>(handle.p);
}

}  // namespace

// --- FileReference ----------------------------------------------------------------

String* FileReferenceObject::get_name() {
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  return files::utf8Text(core(), files::lastComponent(file_.path));
}

String* FileReferenceObject::get_extension() {
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  const std::string name = files::lastComponent(file_.path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return nullptr;
  return files::utf8Text(core(), name.substr(dot + 1));
}

double FileReferenceObject::get_size() {
  ScriptFileServices* s = servicesOf(this);
  if (!s) toplevel()->throwIllegalOperationError(kFileNotAvailable);
  if (!file_.hasPath) toplevel()->throwIllegalOperationError(2037);
  ScriptFileResult access = s->checkAccess(file_, false);
  if (access.failed()) raiseFileResult(toplevel(), access);
  ScriptFileServices::State state = s->stateOf(file_);
  if (!state.exists) toplevel()->throwIOError(3003);
  return state.size;
}

// --- File ---------------------------------------------------------------------------

ScriptFileServices& FileObject::services() {
  ScriptFileServices* s = servicesOf(this);
  if (!s) toplevel()->throwIllegalOperationError(kFileNotAvailable);
  return *s;
}

void FileObject::raise(const ScriptFileResult& result) { raiseFileResult(toplevel(), result); }

String* FileObject::get_nativePath() {
  if (!file_.hasPath) return nullptr;
  return files::utf8Text(core(), file_.path);
}

void FileObject::set_nativePath(String* path) {
  throwIfNull(this, path, "path");
  ScriptFile made;
  check(services().fromNativePath(utf8Text(path), &made));
  file_ = made;
}

String* FileObject::get_url() {
  if (!file_.hasPath) return nullptr;
  std::string url;
  check(services().urlOf(file_, &url));
  return files::utf8Text(core(), url);
}

void FileObject::set_url(String* value) {
  throwIfNull(this, value, "url");
  ScriptFile made;
  check(services().fromUrl(utf8Text(value), &made));
  file_ = made;
}

bool FileObject::get_exists() { return file_.hasPath && services().stateOf(file_).exists; }
bool FileObject::get_isDirectory() { return file_.hasPath && services().stateOf(file_).isDirectory; }
bool FileObject::get_isHidden() { return file_.hasPath && services().stateOf(file_).isHidden; }
bool FileObject::get_isSymbolicLink() { return file_.hasPath && services().stateOf(file_).isSymbolicLink; }

String* FileObject::getRelativePath(api::glint_net::FileReference ref, bool useDotDot) {
  FileReferenceObject* other = referenceOf(this, pc::ObjectHandle{ref.p}, "ref");
  std::string out;
  if (!services().relativePath(file_, other->file(), useDotDot, &out)) return nullptr;
  return files::utf8Text(core(), out);
}

void FileObject::createDirectory() { check(services().createDirectory(file_)); }
void FileObject::deleteFile() { check(services().deleteFile(file_)); }
void FileObject::deleteDirectory(bool deleteContents) { check(services().deleteDirectory(file_, deleteContents)); }

void FileObject::copyTo(api::glint_net::FileReference destination, bool overwrite) {
  FileReferenceObject* target = referenceOf(this, pc::ObjectHandle{destination.p}, "destination");
  check(services().copyTo(file_, target->file(), overwrite));
}

void FileObject::moveTo(api::glint_net::FileReference destination, bool overwrite) {
  FileReferenceObject* target = referenceOf(this, pc::ObjectHandle{destination.p}, "destination");
  check(services().moveTo(file_, target->file(), overwrite));
  // The moved file names its new place.
  file_ = target->file();
}

void FileObject::_setPath(String* path) {
  const std::string text = utf8Text(path);
  const size_t colon = text.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : text.substr(0, colon);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "file" || scheme == "app" || scheme == "app-storage" || scheme == "content")
    set_url(path);
  else
    set_nativePath(path);
}

void FileObject::_copyInto(api::glint_filesystem::File target) {
  static_cast<FileObject*>(target.p)->file_ = file_;
}

bool FileObject::_parentInto(api::glint_filesystem::File target) {
  ScriptFile parent;
  if (!file_.hasPath || !services().parentOf(file_, &parent)) return false;
  static_cast<FileObject*>(target.p)->file_ = parent;
  return true;
}

void FileObject::_resolveInto(String* path, api::glint_filesystem::File target) {
  throwIfNull(this, path, "path");
  ScriptFile made;
  check(services().resolvePath(file_, utf8Text(path), &made));
  static_cast<FileObject*>(target.p)->file_ = made;
}

void FileObject::_setFolder(int32_t which) {
  ScriptFileServices& s = services();
  ScriptFile folder;
  using Folder = ScriptFileServices::Folder;
  switch (which) {
    case 0:
      check(s.applicationDirectory(&folder));
      break;
    case 1:
      check(s.applicationStorageDirectory(&folder));
      break;
    case 2:
      check(s.standardFolder(Folder::kUser, &folder));
      break;
    case 3:
      check(s.standardFolder(Folder::kDocuments, &folder));
      break;
    case 4:
      check(s.standardFolder(Folder::kDesktop, &folder));
      break;
    case 5:
      check(s.standardFolder(Folder::kCache, &folder));
      break;
    default:
      check(s.createTemporary(which == 7, &folder));
      break;
  }
  file_ = folder;
}

builtin::Array FileObject::_listNames() {
  std::vector<std::string> names;
  check(services().listDirectory(file_, &names));
  Toplevel* t = toplevel();
  ArrayObject* out = newArrayOf(t);
  for (uint32_t i = 0; i < names.size(); ++i) out->setUintProperty(i, files::utf8Text(core(), names[i])->toAtom());
  return pc::handleOf<builtin::Array>(out);
}

// --- File: static path arithmetic ---------------------------------------------------

ScriptFileServices& FileClass::services() {
  auto* core = dynamic_cast<PlayerScriptCore*>(this->core());
  ScriptFileServices* s = core ? core->fileServices() : nullptr;
  if (!s) toplevel()->throwIllegalOperationError(kFileNotAvailable);
  return *s;
}

String* FileClass::normalizePath(String* path, builtin::Array components, bool clamp) {
  if (!path) toplevel()->throwTypeError(1009);
  std::vector<std::string> parts;
  if (components.p) {
    // Each element as a String; null and undefined ones are skipped.
    auto* array = static_cast<ArrayObject*>(components.p);
    const uint32_t n = array->getLength();
    for (uint32_t i = 0; i < n; ++i)
      if (String* part = core()->atomToStringOrNull(array->getUintProperty(i))) parts.push_back(utf8Text(part));
  }
  const std::string normal = services().normalizePath(utf8Text(path), components.p ? &parts : nullptr, clamp);
  return files::utf8Text(core(), normal);
}

bool FileClass::pathIsRelative(String* path) {
  if (!path) toplevel()->throwTypeError(1009);
  return services().pathIsRelative(utf8Text(path));
}

pc::Value FileClass::pathHasPrefix(String* path, String* prefix) {
  if (!path || !prefix) toplevel()->throwTypeError(1009);
  return pc::Value::of(services().pathHasPrefix(utf8Text(path), utf8Text(prefix)));
}

// --- File: asynchronous operations ----------------------------------------------------

FileObject::~FileObject() {
  // Finalised with an operation pending (the collector's end): it ends
  // without effect.
  if (operation_) operation_->cancel();
}

void FileObject::start(ScriptFileOperationKind kind, const ScriptFile* destination, bool overwrite,
                       bool deleteContents) {
  if (operation_ && operation_->pending()) toplevel()->throwIllegalOperationError(2037);
  std::unique_ptr<ScriptFileOperation> started;
  check(services().startOperation(kind, file_, destination, overwrite, deleteContents, this, &started));
  operation_ = std::move(started);
  operationKind_ = kind;
  movedTo_ = destination ? *destination : ScriptFile();
  if (!keep_) keep_ = std::make_unique<KeepAlive>(core()->collector(), this);
}

void FileObject::copyToAsync(api::glint_net::FileReference destination, bool overwrite) {
  FileReferenceObject* target = referenceOf(this, pc::ObjectHandle{destination.p}, "destination");
  start(ScriptFileOperationKind::kCopy, &target->file(), overwrite, false);
}

void FileObject::moveToAsync(api::glint_net::FileReference destination, bool overwrite) {
  FileReferenceObject* target = referenceOf(this, pc::ObjectHandle{destination.p}, "destination");
  start(ScriptFileOperationKind::kMove, &target->file(), overwrite, false);
}

void FileObject::moveToTrash() { check(services().moveToTrash(file_)); }

void FileObject::moveToTrashAsync() { start(ScriptFileOperationKind::kMoveToTrash, nullptr, false, false); }

void FileObject::deleteFileAsync() { start(ScriptFileOperationKind::kDeleteFile, nullptr, false, false); }

void FileObject::deleteDirectoryAsync(bool deleteContents) {
  start(ScriptFileOperationKind::kDeleteDirectory, nullptr, false, deleteContents);
}

void FileObject::getDirectoryListingAsync() { start(ScriptFileOperationKind::kListing, nullptr, false, false); }

void FileObject::cancel() {
  // The file reference's load or save first, then the pending operation.
  FileReferenceObject::cancel();
  if (operation_) operation_->cancel();
  operation_.reset();
  keep_.reset();
}

void FileObject::fileOperationFinished(int32_t error, const std::vector<std::string>& names) {
  // The root goes once the events are out.
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
  operation_.reset();
  if (!error && operationKind_ == ScriptFileOperationKind::kMove) file_ = movedTo_;
  if (error) {
    if (!dispatcher()->hasEventListener(internEventType("ioError"))) return;
    const char* message = hostErrorTemplate(error);
    if (!message) message = errorMessageText(error);
    const std::string line = "Error #" + std::to_string(error) + (message ? std::string(": ") + message : "");
    Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                    files::utf8Text(core(), line)->toAtom(), atomFromDouble(core()->collector(), double(error))};
    dispatchFromPlayer(files::kIOErrorEventClass, 5, argv);
    return;
  }
  if (operationKind_ == ScriptFileOperationKind::kListing) {
    dispatchListing(names);
    return;
  }
  if (!dispatcher()->hasEventListener(internEventType("complete"))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8("complete")->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

void FileObject::dispatchListing(const std::vector<std::string>& names) {
  if (!dispatcher()->hasEventListener(internEventType("directoryListing"))) return;
  auto* core = static_cast<PlayerScriptCore*>(this->core());
  Toplevel* t = toplevel();
  PlayerScriptCore::TimeoutGuard guard(core);
  TryFrame frame;
  frame.beginTry(core);
  try {
    // Each entry resolved from this folder by its name, so it keeps the
    // folder's protection.
    ArrayObject* files = newArrayOf(t);
    ClassClosure* fileClass = core->apiClass(t, files::kFileClass);
    for (uint32_t i = 0; i < names.size(); ++i) {
      ScriptFile entry;
      ScriptFileResult resolved = services().resolvePath(file_, names[i], &entry);
      if (resolved.failed()) continue;
      Atom argv[2] = {kNullObjectAtom, kNullObjectAtom};
      auto* made = static_cast<FileObject*>(atomPointer(fileClass->construct(1, argv)));
      made->file_ = entry;
      files->setUintProperty(files->getLength(), made->toAtom());
    }
    Atom argv[5] = {kNullObjectAtom, core->internStringUTF8("directoryListing")->toAtom(), kFalseAtom, kFalseAtom,
                    files->toAtom()};
    Atom event = core->apiClass(t, files::kFileListEventClass)->construct(4, argv);
    dispatcher()->dispatchEvent(*static_cast<EventObject*>(atomPointer(event))->event());
    frame.endTry();
  } catch (const ScriptException& x) {
    core->reportCaughtError(frame, x);
  }
}

// --- FileStream -------------------------------------------------------------------------

// The open stream as the data input of one read.
class FileStreamObject::Reader final : public DataInput {
 public:
  explicit Reader(FileStreamObject* s) : s_(s), stream_(s->readable()) {
    endian = s->endian_;
    objectEncoding = s->objectEncoding_;
  }
  Toplevel* toplevel() const override { return s_->toplevel(); }
  ScriptObject* streamObject() const override { return s_; }
  uint32_t available() override { return stream_.bytesAvailable(); }
  void read(void* buffer, uint32_t count) override {
    checkAvailable(count);
    if (int32_t error = stream_.read(buffer, count)) s_->raiseStreamError(error);
  }

 private:
  FileStreamObject* s_;
  ScriptFileStream& stream_;
};

class FileStreamObject::Writer final : public DataOutput {
 public:
  explicit Writer(FileStreamObject* s) : s_(s), stream_(s->writable()) {
    endian = s->endian_;
    objectEncoding = s->objectEncoding_;
  }
  Toplevel* toplevel() const override { return s_->toplevel(); }
  ScriptObject* streamObject() const override { return s_; }
  void write(const void* buffer, uint32_t count) override {
    if (int32_t error = stream_.write(buffer, count)) s_->raiseStreamError(error);
  }

 private:
  FileStreamObject* s_;
  ScriptFileStream& stream_;
};

FileStreamObject::~FileStreamObject() {
  // A stream the script never closed: its bytes are still written.
  if (stream_) stream_->close();
}

void FileStreamObject::raiseStreamError(int32_t error) {
  if (error == kFileStreamEndOfFile) toplevel()->throwEOFError(error);
  toplevel()->throwIOError(error);
}

ScriptFileStream& FileStreamObject::readable() {
  if (!stream_ || !stream_->readable()) toplevel()->throwIOError(kFileStreamNotOpen);
  return *stream_;
}

ScriptFileStream& FileStreamObject::writable() {
  if (!stream_ || !stream_->writable()) toplevel()->throwIOError(kFileStreamNotOpen);
  return *stream_;
}

void FileStreamObject::open(api::glint_filesystem::File file, String* fileMode) { openIn(file, fileMode, false); }

void FileStreamObject::openAsync(api::glint_filesystem::File file, String* fileMode) { openIn(file, fileMode, true); }

void FileStreamObject::set_readAhead(double value) {
  if (!(value >= 0)) toplevel()->throwArgumentError(2006);
  readAhead_ = value;
  if (stream_ && stream_->isAsync()) stream_->setReadAhead(value >= 18446744073709551615.0 ? ~uint64_t(0) : uint64_t(value));
}

void FileStreamObject::openIn(api::glint_filesystem::File file, String* fileMode, bool async) {
  throwIfNull(this, file.p, "file");
  ScriptFileMode mode = ScriptFileMode::kRead;
  if (fileMode) {
    const std::string m = utf8Text(fileMode);
    if (m == "read")
      mode = ScriptFileMode::kRead;
    else if (m == "write")
      mode = ScriptFileMode::kWrite;
    else if (m == "update")
      mode = ScriptFileMode::kUpdate;
    else if (m == "append")
      mode = ScriptFileMode::kAppend;
    else
      toplevel()->throwArgumentError(kFileBadParameter);
  }
  ScriptFileServices* services = servicesOf(this);
  if (!services) toplevel()->throwIllegalOperationError(kFileNotAvailable);
  // A stream already open is closed first (its error is not this open's).
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
  keep_.reset();
  std::unique_ptr<ScriptFileStream> opened;
  const ScriptFile& target = static_cast<FileReferenceObject*>(file.p)->file();
  const uint64_t ahead = readAhead_ >= 18446744073709551615.0 ? ~uint64_t(0) : uint64_t(readAhead_);
  ScriptFileResult result = async ? services->openAsyncStream(target, mode, ahead, this, &opened)
                                  : services->openStream(target, mode, this, &opened);
  if (result.failed()) raiseFileResult(toplevel(), result);
  stream_ = std::move(opened);
  if (async) keep_ = std::make_unique<KeepAlive>(core()->collector(), this);
}

void FileStreamObject::close() {
  if (!stream_) return;
  if (stream_->isAsync()) {
    // "close" comes once the queued writes are written; the stream is
    // neither read nor written from now.
    stream_->close();
    return;
  }
  std::unique_ptr<ScriptFileStream> stream = std::move(stream_);
  if (int32_t error = stream->close()) toplevel()->throwIOError(error);
}

void FileStreamObject::truncate() {
  ScriptFileStream& s = writable();
  if (int32_t error = s.truncate()) raiseStreamError(error);
}

double FileStreamObject::get_position() { return stream_ ? double(stream_->position()) : 0.0; }

void FileStreamObject::set_position(double value) {
  // Negative, NaN, and beyond what a double holds exactly.
  if (!(value >= 0) || value > 9007199254740992.0) toplevel()->throwArgumentError(2006);
  if (!stream_) toplevel()->throwIOError(kFileStreamNotOpen);
  if (int32_t error = stream_->setPosition(uint64_t(value))) raiseStreamError(error);
}

uint32_t FileStreamObject::get_bytesAvailable() { return stream_ && stream_->readable() ? stream_->bytesAvailable() : 0; }

String* FileStreamObject::get_endian() {
  return files::utf8Text(core(), endianName(endian_));
}

void FileStreamObject::set_endian(String* type) {
  endian_ = endianByName(this, type, "type");
}

void FileStreamObject::set_objectEncoding(uint32_t version) {
  throwIfNotEither(this, version, 0, 3, "objectEncoding");
  objectEncoding_ = version;
}

bool FileStreamObject::readBoolean() { return Reader(this).readBoolean(); }
int32_t FileStreamObject::readByte() { return int8_t(Reader(this).readUnsignedByte()); }
uint32_t FileStreamObject::readUnsignedByte() { return Reader(this).readUnsignedByte(); }
int32_t FileStreamObject::readShort() { return int16_t(Reader(this).readUnsignedShort()); }
uint32_t FileStreamObject::readUnsignedShort() { return Reader(this).readUnsignedShort(); }
int32_t FileStreamObject::readInt() { return int32_t(Reader(this).readUnsignedInt()); }
uint32_t FileStreamObject::readUnsignedInt() { return Reader(this).readUnsignedInt(); }
double FileStreamObject::readFloat() { return Reader(this).readFloat(); }
double FileStreamObject::readDouble() { return Reader(this).readDouble(); }
String* FileStreamObject::readMultiByte(uint32_t length, String* charSet) {
  Reader r(this);
  throwIfNull(this, charSet, "charSet");
  return r.readMultiByte(length, charSet);
}
String* FileStreamObject::readUTF() { return Reader(this).readUTF(); }
String* FileStreamObject::readUTFBytes(uint32_t length) { return Reader(this).readUTFBytes(length); }
void FileStreamObject::readBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  Reader r(this);
  ByteArrayObject* target = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  throwIfNull(this, target, "bytes");
  r.readBytes(target->bytes(), offset, length);
}
pc::Value FileStreamObject::readObject() { return pc::Value::fromWord(Reader(this).readObject()); }

void FileStreamObject::writeBoolean(bool value) { Writer(this).writeBoolean(value); }
void FileStreamObject::writeByte(int32_t value) { Writer(this).writeByte(value); }
void FileStreamObject::writeShort(int32_t value) { Writer(this).writeShort(value); }
void FileStreamObject::writeInt(int32_t value) { Writer(this).writeInt(uint32_t(value)); }
void FileStreamObject::writeUnsignedInt(uint32_t value) { Writer(this).writeInt(value); }
void FileStreamObject::writeFloat(double value) { Writer(this).writeFloat(float(value)); }
void FileStreamObject::writeDouble(double value) { Writer(this).writeDouble(value); }
void FileStreamObject::writeMultiByte(String* value, String* charSet) {
  Writer w(this);
  throwIfNull(this, value, "value");
  throwIfNull(this, charSet, "charSet");
  w.writeMultiByte(value, charSet);
}
void FileStreamObject::writeUTF(String* value) {
  Writer w(this);
  throwIfNull(this, value, "value");
  w.writeUTF(value);
}
void FileStreamObject::writeUTFBytes(String* value) {
  Writer w(this);
  throwIfNull(this, value, "value");
  w.writeUTFBytes(value);
}
void FileStreamObject::writeBytes(pc::ObjectHandle bytes, uint32_t offset, uint32_t length) {
  Writer w(this);
  ByteArrayObject* source = ByteArrayObject::asByteArray(pc::Value::ofObject(bytes.p).word());
  throwIfNull(this, source, "bytes");
  w.writeBytes(source->bytes(), offset, length);
}
void FileStreamObject::writeObject(pc::Value object) { Writer(this).writeObject(object.word()); }

void FileStreamObject::dispatchPlain(const char* type) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[4] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom};
  dispatchFromPlayer(files::kEventClass, 3, argv);
}

void FileStreamObject::dispatchCounts(uint32_t classNumber, const char* type, uint64_t first, uint64_t second) {
  if (!dispatcher()->hasEventListener(internEventType(type))) return;
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8(type)->toAtom(), kFalseAtom, kFalseAtom,
                  atomFromDouble(core()->collector(), double(first)),
                  atomFromDouble(core()->collector(), double(second))};
  dispatchFromPlayer(classNumber, 5, argv);
}

void FileStreamObject::dispatchIoError(int32_t error) {
  if (!dispatcher()->hasEventListener(internEventType("ioError"))) return;
  const char* message = hostErrorTemplate(error);
  if (!message) message = errorMessageText(error);
  const std::string text = "Error #" + std::to_string(error) + (message ? std::string(": ") + message : "");
  Atom argv[6] = {kNullObjectAtom, core()->internStringUTF8("ioError")->toAtom(), kFalseAtom, kFalseAtom,
                  files::utf8Text(core(), text)->toAtom(), atomFromDouble(core()->collector(), double(error))};
  dispatchFromPlayer(files::kIOErrorEventClass, 5, argv);
}

void FileStreamObject::streamIoError(int32_t error) {
  // The stream is done: the root goes once the event is out.
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
  dispatchIoError(error);
}

void FileStreamObject::streamProgress(uint64_t loaded, uint64_t total) {
  dispatchCounts(files::kProgressEventClass, "progress", loaded, total);
}

void FileStreamObject::streamOutputProgress(uint64_t pending, uint64_t total) {
  dispatchCounts(kFileOutputProgressEventClass, "outputProgress", pending, total);
}

void FileStreamObject::streamComplete() { dispatchPlain("complete"); }

void FileStreamObject::streamClosed() {
  std::unique_ptr<KeepAlive> keep = std::move(keep_);
  dispatchPlain("close");
}

void FileStreamObject::streamFlushFailed(int32_t error) { dispatchIoError(error); }

}  // namespace api::natives
