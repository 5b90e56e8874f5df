// SQLConnection's and SQLStatement's natives and the reports of their jobs.
#include "api/library/data/sql_natives.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "api/library/files/Files.native.h"
#include "player/core/player/core_player.h"
#include "netbase/security/context_table.h"
#include "player/script/guarded_script.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/builtins/array/array_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/date/date_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

namespace {

// These numbers select API classes through apiClass and dispatchFromPlayer. The argument arrays
// further down are laid out by position for the constructor of the class chosen, so a number and
// its argument list have to change together.
constexpr uint32_t kSQLErrorClass = 273;
constexpr uint32_t kSQLErrorOperationClass = 274;
constexpr uint32_t kSQLEventClass = 495;
constexpr uint32_t kSQLUpdateEventClass = 496;
constexpr uint32_t kSQLErrorEventClass = 516;
constexpr uint32_t kSQLModeClass = 573;
constexpr uint32_t kSQLColumnNameStyleClass = 574;
constexpr uint32_t kSQLResultClass = 581;
constexpr uint32_t kSQLTableSchemaClass = 583;
constexpr uint32_t kSQLViewSchemaClass = 584;
constexpr uint32_t kSQLIndexSchemaClass = 585;
constexpr uint32_t kSQLTriggerSchemaClass = 586;
constexpr uint32_t kSQLColumnSchemaClass = 588;
constexpr uint32_t kSQLSchemaResultClass = 589;

// The cast is unchecked: it relies on the object living on a player's script core, not on a bare
// VM core.
PlayerScriptCore* sqlCore(ScriptObject* o) { return static_cast<PlayerScriptCore*>(o->core()); }

Atom sqlText(ScriptObject* o, const std::string& s) {
  return o->core()->newStringUTF8(s.data(), int32_t(s.size()))->toAtom();
}

// The public constant `name` of API class `number`.
Atom sqlConstant(ScriptObject* o, uint32_t number, const char* name) {
  Toplevel* top = o->toplevel();
  ClassClosure* cls = sqlCore(o)->apiClass(top, number);
  return top->getPublicProperty(cls->toAtom(), name);
}

Atom sqlConstruct(ScriptObject* o, uint32_t number, int32_t argc, Atom* argv) {
  return sqlCore(o)->apiClass(o->toplevel(), number)->construct(argc, argv);
}

// Slot 0 of a Responder is its result function, slot 1 its status function.
void sqlCallResponder(ScriptObject* responder, uint32_t slot, Atom value) {
  // A slot that holds no function is skipped quietly, so a Responder made without a status
  // function swallows the error handed to it: the caller has already chosen the responder and
  // dispatches no event instead.
  const Atom fn = responder->getSlotAtom(slot);
  if (!atomIsObject(fn) || !ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn)))) return;
  runGuardedScript(responder, [&] {
    // Entry 0 is the receiver (null here) and is left out of the count, so two entries go with a
    // count of 1. The construct and dispatch calls below use the same layout.
    Atom argv[2] = {kNullObjectAtom, value};
    static_cast<ScriptObject*>(atomPointer(fn))->call(1, argv);
  });
}

ScriptObject* sqlResponderOf(const ScriptSqlOutcome& o) {
  return o.responder ? static_cast<SqlResponderRoot*>(o.responder)->get() : nullptr;
}

// Copies the string's UTF-16 units into memory the collector does not manage, so the engine side
// never has to hold a script string. Null gives an empty result, which a caller that must tell the
// two apart has to test for first.
std::u16string sqlUnits(String* s) {
  std::u16string r;
  if (!s) return r;
  r.reserve(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) r += char16_t(s->charCodeAt(i));
  return r;
}

// Returns a copy, so the queued job does not depend on the script's byte array, which may be
// changed or cleared right after the call. A null handle, an object that is no byte array and an
// empty array all give an empty vector, which means no key.
std::vector<uint8_t> sqlKeyBytes(pc::ObjectHandle key) {
  std::vector<uint8_t> out;
  ByteArrayObject* b = key.p ? ByteArrayObject::asByteArray(pc::Value::ofObject(key.p).word()) : nullptr;
  if (b && b->bytes().length()) {
    const uint8_t* d = b->bytes().readableData();
    out.assign(d, d + b->bytes().length());
  }
  return out;
}

// A key whose buffer another byte array (another worker's) shares could
// change under the engine while it is read: refused before any job.
void sqlRefuseSharedKey(Toplevel* top, pc::ObjectHandle key) {
  ByteArrayObject* b = key.p ? ByteArrayObject::asByteArray(pc::Value::ofObject(key.p).word()) : nullptr;
  if (b && b->bytes().isShared()) top->throwArgumentError(3735);
}

// Databases live in the application's storage folder: the file's folder,
// with every link resolved, must be that folder or inside it (so neither a
// climbing path nor a link out of it reaches another file).
bool sqlInsideStorage(ScriptFileServices* files, const std::string& path) {
  namespace fs = std::filesystem;
  ScriptFile storage;
  // Without a known storage folder nothing can be shown to lie inside it, so the answer is no.
  if (files->applicationStorageDirectory(&storage).failed() || !storage.hasPath) return false;
  std::error_code e1, e2;
  const fs::path root = fs::canonical(storage.path, e1);
  // The parent folder is resolved, not the file, because a database about to be created does not
  // exist yet and canonical fails on a missing path. The folder itself must exist: if it does not,
  // e2 is set and the path is refused.
  const fs::path folder = fs::canonical(fs::path(path).parent_path(), e2);
  if (e1 || e2) return false;
  // The file itself may be a link out of the folder.
  std::error_code e3;
  // A file that does not exist is no link, so a new database passes this test and its error code
  // needs no look.
  if (fs::is_symlink(path, e3)) return false;
  // Compared name by name, not as text: for the root /a/app the folder /a/app/db matches in every
  // root part and passes, while /a/apple differs in its last part although its text starts the
  // same. A folder shorter than the root runs out first and is refused.
  auto r = root.begin();
  auto f = folder.begin();
  for (; r != root.end(); ++r, ++f)
    if (f == folder.end() || *r != *f) return false;
  return true;
}

// The XML or XMLList class of a value of either, else null.
ClassClosure* sqlXmlClass(Toplevel* top, Atom value) {
  for (const char* name : {"XML", "XMLList"}) {
    ClassClosure* c = top->builtinClassNamed(name);
    if (c && c->isType(value)) return c;
  }
  return nullptr;
}

// Runs `body`; a script error it raises is dropped (false).
template <class Body>
bool runGuardedQuietly(ScriptObject* self, Body body) {
  bool ok = true;
  runTryCatch(self->core(), body, [&](Exception*) { ok = false; });
  return ok;
}

// Takes the last entry of a results queue (null when empty).
ScriptObject* sqlTakeLast(ScriptObject* queue) {
  // Takes from the end, so the newest result comes out first: from [A, B] the first call returns B
  // and leaves [A]. The entry is removed as it is read, so a result is handed out once.
  auto* list = static_cast<ArrayObject*>(queue);
  if (!list || list->getLength() == 0) return nullptr;
  const uint32_t last = list->getLength() - 1;
  const Atom v = list->getUintProperty(last);
  list->setLengthProperty(last);
  return atomIsObject(v) ? static_cast<ScriptObject*>(atomPointer(v)) : nullptr;
}

// The movie version of the code calling in (a close rolls an open
// transaction back from 10 on and commits it before); a current movie
// without a context.
int sqlCodeVersion(Toplevel* top) {
  SecurityContext* context = currentSecurityContext(top);
  // A context whose version is 0 is treated like no context and also gives 100, which puts the
  // caller on the newer side of the version 10 rule.
  return context && context->version > 0 ? int(context->version) : 100;
}

}  // namespace

// Maps an engine result code to the id of a script error message. The ids do not run in step with
// the codes (10 gives 3128 while 11 gives 3123), so none can be computed from its neighbour. A
// code without an entry, such as 9 or 12, gives -1, and reportSqlError uses that as it stands for
// the message lookup and the error object.
int32_t sqlErrorIdForResult(int code) {
  switch (code) {
    case 1: return 3115;
    case 2: return 3116;
    case 3: return 3117;
    case 4: return 3118;
    case 5: return 3119;
    case 6: return 3120;
    case 7: return 3121;
    case 8: return 3122;
    case 10: return 3128;
    case 11: return 3123;
    case 13: return 3124;
    case 14: return 3125;
    case 15: return 3126;
    case 16: return 3127;
    case 17: return 3129;
    case 18: return 3130;
    case 19: return 3131;
    case 20: return 3132;
    case 21: return 3133;
    case 22: return 3134;
    case 23: return 3135;
    case 24: return 3136;
    case 25: return 3137;
    case 26: return 3138;
    case 102: return 3143;
    default: return -1;
  }
}

// Tells script that a job succeeded, by one of three routes. A responder with a real value
// receives that value; a responder without one receives a SQLEvent built for it; with no responder
// the event is dispatched on the target. Undefined is the mark for no value, so null still counts
// as a value and is delivered. `operation` must name a constant of the SQLEvent class, since the
// event type is read from there.
void reportSqlSuccess(EventDispatcherObject* target, const char* operation, ScriptObject* responder, Atom value) {
  if (responder && value != kUndefinedAtom) {
    sqlCallResponder(responder, 0, value);
    return;
  }
  Atom type = kNullObjectAtom;
  if (!runGuardedScript(target, [&] { type = sqlConstant(target, kSQLEventClass, operation); })) return;
  Atom argv[4] = {kNullObjectAtom, type, kFalseAtom, kFalseAtom};
  if (responder) {
    Atom event = kNullObjectAtom;
    if (!runGuardedScript(target, [&] { event = sqlConstruct(target, kSQLEventClass, 3, argv); })) return;
    sqlCallResponder(responder, 0, event);
    return;
  }
  target->dispatchFromPlayer(kSQLEventClass, 3, argv);
}

// Builds one SQLError, then delivers it by the first route that applies: the responder's status
// function, a throw for a synchronous connection, an error event when someone listens, the
// uncaught error handler, and last a trace line. The order matters: a responder gets the error
// even on a synchronous connection, so nothing is thrown then.
void reportSqlError(EventDispatcherObject* target, const ScriptSqlOutcome& o, bool synchronous) {
  PlayerScriptCore* core = sqlCore(target);
  Toplevel* top = target->toplevel();
  const int32_t errorId = sqlErrorIdForResult(o.resultCode);
  Atom operation = kNullObjectAtom, error = kNullObjectAtom;
  String* message = nullptr;
  // Reading constants and constructing the error can run script that fails, so all of it is
  // guarded. If it fails there is no error object to deliver and the report ends here.
  const bool built = runGuardedScript(target, [&] {
    ArrayObject* args = newArrayOf(top, uint32_t(o.detailArguments.size()));
    for (uint32_t i = 0; i < o.detailArguments.size(); ++i) args->setUintProperty(i, sqlText(target, o.detailArguments[i]));
    operation = sqlConstant(target, kSQLErrorOperationClass, o.operation);
    message = core->errorMessageText(errorId);
    Atom argv[7] = {kNullObjectAtom, operation,
                    sqlText(target, o.hasDetailText ? o.detailText : std::string()),
                    message->toAtom(), atomFromInt32(errorId), atomFromInt32(o.detailId), args->toAtom()};
    error = sqlConstruct(target, kSQLErrorClass, 6, argv);
  });
  if (!built) return;
  if (ScriptObject* responder = sqlResponderOf(o)) {
    sqlCallResponder(responder, 1, error);
    return;
  }
  // Control leaves by this throw, so the event routes below serve asynchronous connections only.
  // Callers have to finish their own cleanup before they report.
  if (synchronous) throwAtom(core, error);
  String* errorType = core->internStringUTF8("error");
  if (target->hasEventListener(errorType)) {
    Atom argv[5] = {kNullObjectAtom, errorType->toAtom(), kFalseAtom, kFalseAtom, error};
    target->dispatchFromPlayer(kSQLErrorEventClass, 4, argv);
    return;
  }
  // With no listener the event is still constructed, because the uncaught error handler takes the
  // event as its argument and not the bare error.
  Atom event = kNullObjectAtom;
  if (!runGuardedScript(target, [&] {
        Atom argv[5] = {kNullObjectAtom, errorType->toAtom(), kFalseAtom, kFalseAtom, error};
        event = sqlConstruct(target, kSQLErrorEventClass, 4, argv);
      }))
    return;
  if (core->uncaughtErrorHandledByScript(event, top)) return;
  // Nobody took the error, so it becomes one trace line: the text of message 2044 followed by the
  // id, operation, message and details. The details part stays empty when the outcome carries no
  // detail text.
  std::string line = utf8Text(core->formatErrorMessage(2044, {core->internStringUTF8("SQLErrorEvent")}));
  line += " errorID=" + std::to_string(errorId);
  line += ", operation=" + utf8Text(core->atomToString(operation));
  line += " , message=" + utf8Text(message);
  line += " , details=" + (o.hasDetailText ? o.detailText : std::string());
  core->traceText(line);
}

// ---- SQLConnection -------------------------------------------------------------

SQLConnectionObject::~SQLConnectionObject() {
  // The engine side lets the handle go (closing it after queued jobs).
  connection_.reset();
}

// The collector learns of these two references only through this method, so a new member that
// refers to a script object has to be traced here too. The base class traces its own members last,
// from the same cursor.
bool SQLConnectionObject::gcTrace(Collector* c, size_t cursor) {
  schemaResults_.trace(c);
  currentSchemaResult_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// The engine connection is made on first need and then kept. Queries pass false, so reading a
// property of a fresh object makes nothing, and they have to cope with null. Passing true can give
// null as well, when the player has no SQL services or the core has no player.
ScriptSqlConnection* SQLConnectionObject::connection(bool create) {
  if (connection_ || !create) return connection_.get();
  PlayerScriptCore* core = sqlCore(this);
  ScriptSqlServices* services = core->sqlServices();
  if (!services || !core->player()) return nullptr;
  connection_ = services->newConnection(core->player(), this);
  return connection_.get();
}

ScriptSqlResponderPtr SQLConnectionObject::responderOf(ScriptObject* responder) {
  if (!responder) return nullptr;
  // The root keeps the responder alive while the job is queued, when script may hold no other
  // reference to it. A null responder stays null, which later selects the event route in the
  // reports.
  return std::make_unique<SqlResponderRoot>(core()->collector(), responder);
}

// An asynchronous connection holds itself while its jobs are due, so their
// events reach it even when no script holds it.
void SQLConnectionObject::jobStarted() {
  if (synchronous()) return;
  // Only the step from 0 to 1 takes the hold. With two jobs queued the count goes 1, 2 and the
  // hold is made once; jobEnded then counts 1, 0 and gives it up at the second. Each jobStarted
  // therefore needs exactly one matching jobEnded, which finished and cancelled supply.
  if (pendingJobs_++ == 0) {
    selfHold_ = std::make_unique<GCRootRC<ScriptObject>>(core()->collector(), this);
  }
}

// The hold, when this was the last job due: the caller keeps it until its
// report is done with the object.
std::unique_ptr<GCRootRC<ScriptObject>> SQLConnectionObject::jobEnded() {
  // The hold is moved out instead of cleared: clearing it here could let the object be collected
  // while finished or cancelled is still running on it. A count already at 0, as on a synchronous
  // connection, is left alone and does not go negative.
  if (pendingJobs_ > 0 && --pendingJobs_ == 0) return std::move(selfHold_);
  return nullptr;
}

bool SQLConnectionObject::get_autoCompact() {
  // Like the other property reads below, this asks the engine each time and keeps no copy, and it
  // answers false or 0 when no engine connection has been made.
  ScriptSqlConnection* c = connection(false);
  return c && c->pragma("auto_vacuum") == 1;
}
bool SQLConnectionObject::get_connected() {
  ScriptSqlConnection* c = connection(false);
  return c && c->connected();
}
uint32_t SQLConnectionObject::get_cacheSize() {
  ScriptSqlConnection* c = connection(false);
  return c ? uint32_t(c->pragma("cache_size")) : 0;
}
bool SQLConnectionObject::get_inTransaction() {
  ScriptSqlConnection* c = connection(false);
  return c && c->inTransaction();
}
uint32_t SQLConnectionObject::get_pageSize() {
  ScriptSqlConnection* c = connection(false);
  return c ? uint32_t(c->pragma("page_size")) : 0;
}
double SQLConnectionObject::get_totalChanges() {
  ScriptSqlConnection* c = connection(false);
  return c ? c->totalChanges() : 0;
}
double SQLConnectionObject::internalGetLastInsertRowID() {
  ScriptSqlConnection* c = connection(false);
  return c ? c->lastInsertRowID() : 0;
}

api::glint_data::SQLSchemaResult SQLConnectionObject::getSchemaResult() {
  api::glint_data::SQLSchemaResult out;
  out.p = sqlTakeLast(schemaResults_.get());
  return out;
}

void SQLConnectionObject::registerUpdateNotification() {
  // Makes the engine connection if need be, so a listener added before the database is opened is
  // already registered when it opens. Unregistering makes none, as there is then nothing to undo.
  if (ScriptSqlConnection* c = connection(true)) c->registerUpdateListener();
}
void SQLConnectionObject::unregisterUpdateNotification() {
  if (ScriptSqlConnection* c = connection(false)) c->unregisterUpdateListener();
}

// Serves both kinds of open. Arguments are checked first and throw at once, before a job is
// counted, so a refused call leaves no hold behind. Failures of place or engine found after that
// go through reportSqlError as an outcome, the same way as a failure the engine reports itself.
void SQLConnectionObject::open(pc::Value reference, String* openMode, ScriptObject* responder, bool autoCompact,
                               int32_t pageSize, pc::ObjectHandle key, bool synchronous) {
  Toplevel* top = toplevel();
  ScriptSqlOpenRequest request;
  bool confined = true;
  // The mode is compared with the text of the SQLMode constants, read from the class at each call.
  // A null or unknown mode matches none of the three and ends in error 3114.
  auto modeIs = [&](const char* name) {
    const Atom m = sqlConstant(this, kSQLModeClass, name);
    return openMode && atomIsString(m) && openMode->equals(core()->atomToString(m));
  };
  const bool read = modeIs("READ");
  if (modeIs("CREATE"))
    request.flags = 6;
  else if (modeIs("UPDATE"))
    request.flags = 2;
  else if (read)
    request.flags = 1;
  else
    top->throwArgumentError(3114);
  // Page sizes run from 512 to 32768 in multiples of 8: 4096 passes, 516 leaves a remainder of 4
  // and is refused. A read-only open accepts exactly 1024, so a caller asking for another size
  // there gets error 3139.
  if (pageSize < 512 || pageSize > 32768 || pageSize % 8 != 0 || (read && pageSize != 1024))
    top->throwArgumentError(3139);
  sqlRefuseSharedKey(top, key);
  const Atom ref = reference.word();
  if (ref == kNullObjectAtom || ref == kUndefinedAtom) {
    // With no file given the database lives in memory. The file checks are skipped and `confined`
    // keeps its initial true, since there is no path to test.
    request.enginePath = ":memory:";
  } else {
    FileObject* file = atomIsObject(ref) ? dynamic_cast<FileObject*>(static_cast<ScriptObject*>(atomPointer(ref)))
                                         : nullptr;
    if (!file) top->throwArgumentError(3113);
    ScriptFileServices* files = sqlCore(this)->fileServices();
    if (!files || !file->file().hasPath) top->throwArgumentError(3113);
    // The file's read check (a change for any mode that may write): a path
    // that leaves its folder by real path is refused here.
    const ScriptFileResult access = files->checkAccess(file->file(), request.flags != 1);
    if (access.failed()) file->raise(access);
    // Looked up before the job is queued, because the engine may create the file and the question
    // could not be answered afterwards.
    request.existed = files->stateOf(file->file()).exists;
    request.enginePath = file->file().path;
    confined = sqlInsideStorage(files, request.enginePath);
  }
  request.autoCompact = autoCompact;
  request.pageSize = pageSize;
  request.key = sqlKeyBytes(key);
  ScriptSqlConnection* c = connection(true);
  if (!c || !confined) {
    // No engine on this player, or a file whose real path leaves the
    // application's storage folder: the open fails as an unopenable file.
    ScriptSqlOutcome o;
    o.operation = "OPEN";
    o.resultCode = 14;
    o.detailId = 1001;
    o.hasDetailText = true;
    o.detailText = "Connection closed.";
    // The root sits on the stack and the outcome only points at it, so it is good for this one
    // report. No job was started on this path, so there is no hold to give back.
    SqlResponderRoot root(core()->collector(), responder);
    o.responder = responder ? &root : nullptr;
    reportSqlError(this, o, synchronous);
    return;
  }
  // The mode goes in before jobStarted, which tests synchronous() to decide whether the job is
  // counted and the object held.
  c->setSynchronous(synchronous);
  jobStarted();
  c->open(std::move(request), responderOf(responder), sqlCodeVersion(top));
}

void SQLConnectionObject::internalOpen(pc::Value reference, String* openMode, bool autoCompact, int32_t pageSize,
                                       pc::ObjectHandle encryptionKey) {
  open(reference, openMode, nullptr, autoCompact, pageSize, encryptionKey, true);
}

void SQLConnectionObject::internalOpenAsync(pc::Value reference, String* openMode,
                                            api::glint_net::Responder responder, bool autoCompact, int32_t pageSize,
                                            pc::ObjectHandle encryptionKey) {
  open(reference, openMode, responder.p, autoCompact, pageSize, encryptionKey, false);
}

void SQLConnectionObject::internalClose(api::glint_net::Responder responder) {
  // Results not yet collected are dropped at once. finished drops them again when the close is
  // done, because schema jobs queued ahead of the close can still deliver rows in the meantime.
  schemaResults_ = nullptr;
  ScriptSqlConnection* c = connection(false);
  if (!c) {
    // Closing what was never opened counts as success. The undefined value makes a responder
    // receive an event, as it does after a real close.
    reportSqlSuccess(this, "CLOSE", responder.p, kUndefinedAtom);
    return;
  }
  jobStarted();
  c->close(responderOf(responder.p), sqlCodeVersion(toplevel()));
}

// The common path of the transaction, savepoint and maintenance calls. Without an engine
// connection nothing is queued and the responder is not called. The operation name comes back in
// the outcome, where finished uses it to pick the event or error type, so it must match a
// constant's name.
void SQLConnectionObject::command(std::string sql, const char* operation, bool collectDetails,
                                  api::glint_net::Responder responder) {
  ScriptSqlConnection* c = connection(false);
  if (!c) return;
  jobStarted();
  c->command(std::move(sql), operation, collectDetails, responderOf(responder.p));
}

// The SQL text arrives ready made from the caller, as it does for the three savepoint calls, and
// is passed on unchanged. Commit and rollback need no names and use fixed text.
void SQLConnectionObject::internalBegin(String* t, api::glint_net::Responder r) { command(utf8Text(t), "BEGIN", true, r); }
void SQLConnectionObject::internalCommit(api::glint_net::Responder r) { command("commit;", "COMMIT", true, r); }
void SQLConnectionObject::internalRollback(api::glint_net::Responder r) { command("rollback;", "ROLLBACK", true, r); }
void SQLConnectionObject::internalSetSavepoint(String* t, api::glint_net::Responder r) {
  command(utf8Text(t), "SET_SAVEPOINT", true, r);
}
void SQLConnectionObject::internalReleaseSavepoint(String* t, api::glint_net::Responder r) {
  command(utf8Text(t), "RELEASE_SAVEPOINT", true, r);
}
void SQLConnectionObject::internalRollbackSavepoint(String* t, api::glint_net::Responder r) {
  command(utf8Text(t), "ROLLBACK_TO_SAVEPOINT", true, r);
}
void SQLConnectionObject::internalClean(api::glint_net::Responder r) { command("vacuum;", "COMPACT", false, r); }
void SQLConnectionObject::internalDeanalyze(api::glint_net::Responder r) {
  command("delete from sqlite_stat1;", "DEANALYZE", true, r);
}

// An SQL identifier in double quotes, inner double quotes doubled; a NUL
// ends the name.
static std::string sqlIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '\0') break;
    // Doubling the quote keeps it part of the name: a"b becomes "a""b". Left single it would end
    // the identifier, and the rest of the name would be read as SQL.
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

void SQLConnectionObject::internalAnalyze(String* resourceName, api::glint_net::Responder r) {
  std::string sql = "ANALYZE";
  // A null name gives plain ANALYZE; with no target. Otherwise each part between dots is quoted by
  // itself: main.t becomes ANALYZE "main"."t"; whereas quoting the whole would name a single table
  // called main.t. A dot inside a name therefore always acts as a separator.
  if (resourceName) {
    const std::string name = utf8Text(resourceName);
    sql += ' ';
    size_t start = 0;
    for (;;) {
      const size_t dot = name.find('.', start);
      sql += sqlIdentifier(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      sql += '.';
      start = dot + 1;
    }
  }
  command(sql + ";", "ANALYZE", true, r);
}

void SQLConnectionObject::internalDetach(String* name, api::glint_net::Responder r) {
  std::string literal = "'";
  for (char ch : utf8Text(name)) {
    if (ch == '\0') break;
    // The name goes in as a string literal, so here the single quote is the one doubled: o'b
    // becomes 'o''b'. As in sqlIdentifier, a NUL ends the name.
    if (ch == '\'') literal += '\'';
    literal += ch;
  }
  command("DETACH DATABASE " + literal + "';", "DETACH", true, r);
}

// Follows the steps of open, with two differences: there is no mode, so the access check is always
// the one for a change, and the engine connection must exist already. Bad arguments throw, while a
// refused file or key is reported as a failed ATTACH with code 14.
void SQLConnectionObject::internalAttach(String* name, pc::Value reference, api::glint_net::Responder responder,
                                         pc::ObjectHandle encryptionKey) {
  Toplevel* top = toplevel();
  std::string enginePath = ":memory:";
  bool existed = false;
  bool confined = true;
  sqlRefuseSharedKey(top, encryptionKey);
  const Atom ref = reference.word();
  if (ref != kNullObjectAtom && ref != kUndefinedAtom) {
    FileObject* file = atomIsObject(ref) ? dynamic_cast<FileObject*>(static_cast<ScriptObject*>(atomPointer(ref)))
                                         : nullptr;
    if (!file) top->throwArgumentError(3113);
    ScriptFileServices* files = sqlCore(this)->fileServices();
    if (!files || !file->file().hasPath) top->throwArgumentError(3113);
    // As for open: an attach may create the file, so the check is the
    // one for a change.
    const ScriptFileResult access = files->checkAccess(file->file(), true);
    if (access.failed()) file->raise(access);
    existed = files->stateOf(file->file()).exists;
    enginePath = file->file().path;
    confined = sqlInsideStorage(files, enginePath);
  }
  ScriptSqlConnection* c = connection(false);
  // A key would make the engine key the attached file with its own default
  // cipher (not the one every keyed open pins), so a file keyed here could
  // never be opened and an opened one never attached: a keyed attach, like
  // a file whose real path leaves the storage folder, fails as an
  // unopenable file.
  if (!c || !confined || !sqlKeyBytes(encryptionKey).empty()) {
    ScriptSqlOutcome o;
    o.operation = "ATTACH";
    o.resultCode = 14;
    SqlResponderRoot root(core()->collector(), responder.p);
    o.responder = responder.p ? &root : nullptr;
    reportSqlError(this, o, synchronous());
    return;
  }
  jobStarted();
  c->attach(std::move(enginePath), utf8Text(name), existed, responderOf(responder.p));
}

void SQLConnectionObject::internalCancel(api::glint_net::Responder r) {
  ScriptSqlConnection* c = connection(false);
  if (!c) return;
  // On an asynchronous connection the cancel counts as a job of its own, and cancelled() ends it.
  // Jobs already queued keep their own counts.
  if (!c->synchronous()) jobStarted();
  c->cancel(responderOf(r.p));
}

void SQLConnectionObject::internalRekey(pc::ObjectHandle newKey, api::glint_net::Responder r) {
  ScriptSqlConnection* c = connection(false);
  if (!c) return;
  jobStarted();
  c->rekey(sqlKeyBytes(newKey), responderOf(r.p));
}

void SQLConnectionObject::internalLoadSchema(String* type, String* name, String* database, bool includeColumnSchema,
                                             api::glint_net::Responder r) {
  ScriptSqlConnection* c = connection(false);
  if (!c) return;
  // A null type or name stays unset, which is not the same as an empty string, and a null database
  // means "main". All three are converted before the job starts, so the queue holds no script
  // strings.
  std::optional<std::string> t, n;
  if (type) t = utf8Text(type);
  if (name) n = utf8Text(name);
  jobStarted();
  c->loadSchema(std::move(t), std::move(n), database ? utf8Text(database) : std::string("main"), includeColumnSchema,
                responderOf(r.p));
}

String* SQLConnectionObject::internalGetColumnNameStyle() {
  static const char* const kNames[] = {"DEFAULT", "SHORT", "LONG"};
  if (columnNameStyle_ < 0 || columnNameStyle_ > 2) return nullptr;
  // Returns the text of the class constant, not the key in kNames, which only serves to look the
  // constant up.
  return core()->atomToString(sqlConstant(this, kSQLColumnNameStyleClass, kNames[columnNameStyle_]));
}

void SQLConnectionObject::internalSetColumnNameStyle(String* style) {
  Toplevel* top = toplevel();
  tq::throwIfNull(top, style, "columnNameStyle");
  const std::string s = utf8Text(style);
  const char* first = "PRAGMA short_column_names = 0";
  const char* second = "PRAGMA full_column_names = 0";
  columnNameStyle_ = 0;
  if (s == "short") {
    columnNameStyle_ = 1;
    first = "PRAGMA short_column_names = 1";
  } else if (s == "long") {
    columnNameStyle_ = 2;
    second = "PRAGMA full_column_names = 1";
  }
  ScriptSqlConnection* c = connection(false);
  if (!c || c->runNow(first) != 0 || c->runNow(second) != 0) top->throwArgumentError(2004);
  // Statements compare this number with the one they last saw; a difference makes submit prepare
  // them anew, so their columns get names in the new style.
  ++styleGeneration_;
}

void SQLConnectionObject::internalSetCacheSize(uint32_t value) {
  // Widened to 64 bits so that a large value stays positive: 4294967295 would become -1 in a
  // signed 32-bit number.
  if (ScriptSqlConnection* c = connection(false)) (void)c->pragmaSet("cache_size", int64_t(value));
}

// The end of every connection job except cancel. It first takes over the hold, so this object
// outlives the report even when script run by the report drops its last reference.
void SQLConnectionObject::finished(const ScriptSqlOutcome& o) {
  std::unique_ptr<GCRootRC<ScriptObject>> hold = jobEnded();
  const std::string op = o.operation;
  if (op == "CLOSE") schemaResults_ = nullptr;
  // The result being filled is forgotten whether the load worked or not. After a load that failed
  // between two batches, the next load would otherwise append its rows to the unfinished result.
  if (op == "SCHEMA") currentSchemaResult_ = nullptr;
  const bool success = o.resultCode == 0 || (op == "SCHEMA" && o.resultCode == 101);
  if (success) {
    Atom value = kUndefinedAtom;
    if (op == "SCHEMA" && o.responder) {
      // With a responder the result is taken out of the queue and handed over directly, so
      // getSchemaResult will not return it again. Without one it stays queued for script to fetch
      // after the event.
      api::glint_data::SQLSchemaResult r = getSchemaResult();
      value = r.p ? r.p->toAtom() : kNullObjectAtom;
    }
    reportSqlSuccess(this, o.operation, sqlResponderOf(o), value);
    return;
  }
  if ((op == "OPEN" || op == "ATTACH") && o.detailId == 2201) {
    // The failing file by its name only (its whole path for a debugging
    // player): a path tells content of the device's folders.
    ScriptSqlOutcome shaped = o;
    // For /a/b/x.db the last separator is at 4 and the message names x.db. A path without a slash
    // or colon is used whole. The outcome is copied first because it comes in as const.
    const size_t cut = o.path.find_last_of("/:");
    const std::string file =
        sqlCore(this)->hasDebugger() || cut == std::string::npos ? o.path : o.path.substr(cut + 1);
    shaped.detailText = o.detailText + ": '" + file + "'";
    shaped.hasDetailText = true;
    shaped.detailArguments = {file};
    reportSqlError(this, shaped, synchronous());
    return;
  }
  reportSqlError(this, o, synchronous());
}

void SQLConnectionObject::cancelled(ScriptSqlResponder* responder) {
  std::unique_ptr<GCRootRC<ScriptObject>> hold = jobEnded();
  reportSqlSuccess(this, "CANCEL", responder ? static_cast<SqlResponderRoot*>(responder)->get() : nullptr,
                   kUndefinedAtom);
}

// Rows can come in several batches. The first batch makes the result object and queues it at once;
// later ones find it in currentSchemaResult_ and append to its four lists; the final one lets go
// of it, so the next load starts a new object.
void SQLConnectionObject::schemaRows(const std::string& database, bool final,
                                     const std::vector<ScriptSqlSchemaRow>& rows) {
  Toplevel* top = toplevel();
  runGuardedScript(this, [&] {
    if (!currentSchemaResult_.get()) {
      Atom argv[5] = {kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, kNullObjectAtom, kNullObjectAtom};
      const Atom result = sqlConstruct(this, kSQLSchemaResultClass, 4, argv);
      currentSchemaResult_ = static_cast<ScriptObject*>(atomPointer(result));
      if (!schemaResults_.get()) schemaResults_ = newArrayOf(top);
      auto* list = static_cast<ArrayObject*>(schemaResults_.get());
      list->setUintProperty(list->getLength(), result);
    }
    const Atom result = currentSchemaResult_.get()->toAtom();
    auto listOf = [&](const char* name) {
      return static_cast<ArrayObject*>(atomPointer(top->getPublicProperty(result, name)));
    };
    ArrayObject* tables = listOf("tables");
    ArrayObject* views = listOf("views");
    ArrayObject* indices = listOf("indices");
    ArrayObject* triggers = listOf("triggers");
    // A missing value becomes null for script, so it can be told from an empty text.
    auto opt = [&](const std::optional<std::string>& s) { return s ? sqlText(this, *s) : kNullObjectAtom; };
    for (const ScriptSqlSchemaRow& row : rows) {
      const std::string type = row.type.value_or("");
      // The three schema kinds share the first entries and differ in the last: tables and views
      // get their column list there, indices and triggers the table they belong to. A row of some
      // other type, or of none, is left out.
      Atom argv[5] = {kNullObjectAtom, sqlText(this, database), opt(row.name), opt(row.sql), kNullObjectAtom};
      if (type == "table" || type == "view") {
        ArrayObject* columns = newArrayOf(top, uint32_t(row.columns.size()));
        for (uint32_t i = 0; i < row.columns.size(); ++i) {
          const ScriptSqlColumnInfo& c = row.columns[i];
          Atom cargv[7] = {kNullObjectAtom, sqlText(this, c.name), c.primaryKey ? kTrueAtom : kFalseAtom,
                           c.allowNull ? kTrueAtom : kFalseAtom, c.autoIncrement ? kTrueAtom : kFalseAtom,
                           opt(c.dataType), sqlText(this, c.collation)};
          columns->setUintProperty(i, sqlConstruct(this, kSQLColumnSchemaClass, 6, cargv));
        }
        argv[4] = columns->toAtom();
        ArrayObject* into = type == "table" ? tables : views;
        into->setUintProperty(into->getLength(),
                              sqlConstruct(this, type == "table" ? kSQLTableSchemaClass : kSQLViewSchemaClass, 4, argv));
      } else if (type == "index" || type == "trigger") {
        argv[4] = opt(row.table);
        ArrayObject* into = type == "index" ? indices : triggers;
        into->setUintProperty(into->getLength(),
                              sqlConstruct(this, type == "index" ? kSQLIndexSchemaClass : kSQLTriggerSchemaClass, 4, argv));
      }
    }
  });
  // Done outside the guarded part, so it happens even when building the objects failed.
  if (final) currentSchemaResult_ = nullptr;
}

void SQLConnectionObject::rowUpdated(int action, const std::string& table, double rowId) {
  Atom type = kNullObjectAtom;
  if (!runGuardedScript(this, [&] {
        // An action code outside these three still gives an event, with the literal type
        // "unknown", so a listener for one of the named types is not called for it.
        const char* name = action == 9 ? "DELETE" : action == 18 ? "INSERT" : action == 23 ? "UPDATE" : nullptr;
        type = name ? sqlConstant(this, kSQLUpdateEventClass, name) : sqlText(this, "unknown");
      }))
    return;
  Atom argv[6] = {kNullObjectAtom, type, kFalseAtom, kFalseAtom, sqlText(this, table),
                  atomFromDouble(core()->collector(), rowId)};
  dispatchFromPlayer(kSQLUpdateEventClass, 5, argv);
}

// ---- SQLStatement ---------------------------------------------------------------

SQLStatementObject::~SQLStatementObject() { statement_.reset(); }

bool SQLStatementObject::gcTrace(Collector* c, size_t cursor) {
  connection_.trace(c);
  itemClass_.trace(c);
  results_.trace(c);
  data_.trace(c);
  return EventDispatcherObject::gcTrace(c, cursor);
}

// Made on first need like the engine connection, and null when the player has no SQL services. A
// cancel or a state query passes false, because a statement that was never made has nothing to
// stop or to report.
ScriptSqlStatement* SQLStatementObject::statement(bool create) {
  if (statement_ || !create) return statement_.get();
  ScriptSqlServices* services = sqlCore(this)->sqlServices();
  if (!services) return nullptr;
  statement_ = services->newStatement(this);
  return statement_.get();
}

api::glint_data::SQLConnection SQLStatementObject::get_sqlConnection() {
  api::glint_data::SQLConnection out;
  out.p = connection_.get();
  return out;
}

void SQLStatementObject::set_sqlConnection(api::glint_data::SQLConnection value) {
  auto* c = static_cast<SQLConnectionObject*>(value.p);
  if (c == connection_.get()) return;
  connection_ = c;
  // Setting a connection makes both engine sides if needed, so the statement can be tied to the
  // connection before the database is opened. Clearing it makes no statement and only unties one
  // that exists.
  if (ScriptSqlStatement* s = statement(c != nullptr)) s->setConnection(c ? c->connection(true) : nullptr);
}

pc::ObjectHandle SQLStatementObject::get_itemClass() {
  // An unset class reads as Object, the same default rowsArrived uses, so script sees the class
  // its rows will really have.
  pc::ObjectHandle out;
  out.p = itemClass_.get() ? itemClass_.get() : toplevel()->builtinClass(builtin_classes::kObject);
  return out;
}

void SQLStatementObject::set_itemClass(pc::ObjectHandle value) { itemClass_ = value.p; }

bool SQLStatementObject::get_prepared() {
  ScriptSqlStatement* s = statement(false);
  return s && s->prepared();
}

bool SQLStatementObject::isExecuting() {
  ScriptSqlStatement* s = statement(false);
  return s && (s->executing() || !s->complete());
}

bool SQLStatementObject::isSQLComplete(String* sql) {
  ScriptSqlServices* services = sqlCore(this)->sqlServices();
  return sql && services && services->isComplete(sqlUnits(sql));
}

api::glint_data::SQLResult SQLStatementObject::getResult() {
  api::glint_data::SQLResult out;
  out.p = sqlTakeLast(results_.get());
  return out;
}

void SQLStatementObject::internalCancel() {
  if (ScriptSqlStatement* s = statement(false)) s->cancel();
}

// Starts a fresh run when given text and fetches further rows when the text is null, as
// internalNext does. It needs both an engine statement and a connection and otherwise returns
// without calling the responder.
void SQLStatementObject::submit(const char16_t* sqlText, std::vector<ScriptSqlParameter> parameters,
                                int32_t prefetch, bool finalize, api::glint_net::Responder responder) {
  ScriptSqlStatement* s = statement(true);
  SQLConnectionObject* c = connection_.get();
  if (!s || !c) return;
  // A column name style changed since the last prepare names the columns
  // anew.
  if (styleGeneration_ != c->styleGeneration()) {
    styleGeneration_ = c->styleGeneration();
    finalize = true;
  }
  // Keeps the statement alive until executed reports. There is no counter as on the connection: an
  // existing hold is left in place, and executed gives it up. A synchronous run needs none, since
  // its caller is still on the stack.
  if (!c->synchronous() && !selfHold_) {
    selfHold_ = std::make_unique<GCRootRC<ScriptObject>>(core()->collector(), this);
  }
  s->execute(sqlText, std::move(parameters), prefetch, finalize,
             responder.p ? std::make_unique<SqlResponderRoot>(core()->collector(), responder.p) : nullptr);
}

// Turns the script's parameter object into plain values the engine can use without the VM, then
// submits. Reading the object can run script and may throw, so it is done in full before anything
// is marked or queued.
void SQLStatementObject::internalExecute(String* sql, pc::Value parameters, bool finalize, int32_t prefetch,
                                         api::glint_net::Responder responder) {
  Toplevel* top = toplevel();
  std::vector<ScriptSqlParameter> params;
  const Atom p = parameters.word();
  if (atomIsObject(p)) {
    auto* object = static_cast<ScriptObject*>(atomPointer(p));
    // Index 0 both starts the walk and marks its end, so an empty object gives no parameters.
    for (int32_t i = object->nextNameIndex(0); i > 0; i = object->nextNameIndex(i)) {
      const Atom key = object->nextName(i);
      const Atom value = object->getAtomProperty(key);
      ScriptSqlParameter q;
      if (atomIsString(key)) {
        String* k = core()->atomToString(key);
        // A key of digits is an index.
        bool digits = k->length() > 0;
        for (int32_t j = 0; j < k->length() && digits; ++j) digits = k->charCodeAt(j) >= '0' && k->charCodeAt(j) <= '9';
        // Keys "0" and "12" become the indices 0 and 12, while ":id", "1a" and "-1" each contain
        // something that is not a digit and are bound by name. A key that is no string is a number
        // already and is taken as an index below.
        if (digits) {
          q.index = int32_t(atomToNumber(key));
        } else {
          q.named = true;
          q.name = sqlUnits(k);
        }
      } else {
        q.index = int32_t(atomToNumber(key));
      }
      ScriptSqlValue& v = q.value;
      if (value == kNullObjectAtom || value == kUndefinedAtom) {
        v.kind = ScriptSqlValue::kNull;
      } else if (atomIsBoolean(value)) {
        v.kind = ScriptSqlValue::kBoolean;
        v.integer = value == kTrueAtom ? 1 : 0;
      } else if (atomIsNumber(value)) {
        const double d = atomToNumber(value);
        // Whole numbers that fit 32 bits go as integers, the rest as doubles: 5 is an integer;
        // 2.5, 2147483648 and NaN are doubles. Negative zero is kept a double because an integer
        // would lose its sign.
        if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0 && !(d == 0 && std::signbit(d))) {
          v.kind = ScriptSqlValue::kInt;
          v.integer = int32_t(d);
        } else {
          v.kind = ScriptSqlValue::kDouble;
          v.number = d;
        }
      } else if (atomIsString(value)) {
        v.kind = ScriptSqlValue::kText;
        v.text = sqlUnits(core()->atomToString(value));
      } else if (auto* date = dynamic_cast<DateObject*>(static_cast<ScriptObject*>(atomPointer(value)))) {
        // The cast above relies on null, booleans, numbers and strings having been taken by the
        // earlier branches, so this test cannot move up. A Date without a valid time sends only
        // valid = false and leaves the calendar fields unset.
        v.kind = ScriptSqlValue::kDate;
        v.valid = !std::isnan(date->time());
        if (v.valid) {
          v.year = int(date->getFullYear());
          // Script months start at 0 and the engine side's at 1, so January goes out as 1.
          // rowsArrived subtracts the 1 again.
          v.month = int(date->getMonth()) + 1;
          v.day = int(date->getDate());
          v.hours = int(date->getHours());
          v.minutes = int(date->getMinutes());
          v.seconds = int(date->getSeconds());
          v.milliseconds = int(date->getMilliseconds());
        }
      } else if (ClassClosure* x = sqlXmlClass(top, value)) {
        // XML and XMLList as their XML text.
        v.kind = x == top->builtinClassNamed("XML") ? ScriptSqlValue::kXml : ScriptSqlValue::kXmlList;
        // The method from the prototype: a property read on the value
        // itself would name its child elements.
        Atom receiver[1] = {value};
        const Atom proto = top->getPublicProperty(x->toAtom(), "prototype");
        const Atom fn = atomIsObject(proto) ? top->getPublicProperty(proto, "toXMLString") : kUndefinedAtom;
        if (atomIsObject(fn) && ScriptObject::isFunction(static_cast<ScriptObject*>(atomPointer(fn))))
          v.text = sqlUnits(core()->atomToString(static_cast<ScriptObject*>(atomPointer(fn))->call(0, receiver)));
      } else {
        // Any other object as its serialized form.
        v.kind = ScriptSqlValue::kObject;
        ClassClosure* bytesClass = top->builtinClassNamed("ByteArray");
        Atom none[1] = {kNullObjectAtom};
        auto* bytes = ByteArrayObject::asByteArray(bytesClass ? bytesClass->construct(0, none) : kNullObjectAtom);
        if (bytes) {
          // Written with the same format number 3 that rowsArrived passes to readObject, so a
          // stored object can be rebuilt from its blob. The two numbers must stay equal, or data
          // already stored no longer reads back.
          top->writeObject(3, bytes, value);
          const ByteArray& b = bytes->bytes();
          if (b.length()) v.bytes.assign(b.readableData(), b.readableData() + b.length());
        }
      }
      params.push_back(std::move(q));
    }
  }
  // Set only after every parameter was converted, so a throw while reading them does not leave the
  // statement marked as executing.
  if (ScriptSqlStatement* s = statement(true)) s->setExecuting(true);
  // A named copy, because submit receives only a pointer into it, and that pointer is good just
  // until this call returns.
  const std::u16string units = sqlUnits(sql);
  submit(units.c_str(), std::move(params), prefetch, finalize, responder);
}

void SQLStatementObject::internalNext(int32_t prefetch, api::glint_net::Responder responder) {
  submit(nullptr, {}, prefetch, false, responder);
}

// Turns one batch of engine rows into script objects and appends them to data_, which grows over
// the batches until executed wraps it in a result. Column names are interned once per batch and
// shared by all its rows.
void SQLStatementObject::rowsArrived(const ScriptSqlRows& rows) {
  Toplevel* top = toplevel();
  PlayerScriptCore* core = sqlCore(this);
  if (!data_.get()) data_ = newArrayOf(top);
  auto* data = static_cast<ArrayObject*>(data_.get());
  ScriptSqlServices* services = core->sqlServices();
  ClassClosure* itemClass = static_cast<ClassClosure*>(itemClass_.get());
  if (!itemClass) itemClass = top->builtinClass(builtin_classes::kObject);
  std::vector<String*> names;
  for (size_t c = 0; c < rows.columnCount(); ++c) names.push_back(core->internStringUTF8(rows.columnName(c).c_str()));
  for (size_t r = 0; r < rows.rowCount(); ++r) {
    Atom item = kNullObjectAtom;
    // Each row has its own guard: if the item class's constructor throws, that row is left out and
    // the next one is tried.
    if (!runGuardedScript(this, [&] {
          Atom none[1] = {kNullObjectAtom};
          item = itemClass->construct(0, none);
        }))
      continue;
    auto* object = static_cast<ScriptObject*>(atomPointer(item));
    for (size_t c = 0; c < rows.columnCount(); ++c) {
      // Each cell is guarded as well. A failed conversion, or a property the item class does not
      // accept, costs this one value and the remaining columns are still set.
      runGuardedScript(this, [&] {
        // The stored type of the cell and the declared kind of its column are independent, so the
        // outer switch goes by what is stored and the inner tests convert it to what was declared.
        // A kind not tested for leaves the value as stored.
        const char kind = rows.columnKind(c);
        Atom value = kNullObjectAtom;
        switch (rows.cellType(r, c)) {
          case 1:
          case 2: {
            const double x = rows.cellNumber(r, c);
            ScriptSqlCalendar t;
            if (kind == 'a') {
              value = core->doubleToString(x)->toAtom();
            } else if (kind == 'g') {
              // Numbers count as true when they are not 0. If a date column's number cannot be
              // split, or there are no services, it falls through to the plain number below and is
              // not lost.
              value = x != 0 ? kTrueAtom : kFalseAtom;
            } else if (kind == 'f' && services && services->splitJulianDay(x, &t)) {
              ClassClosure* dateClass = top->builtinClassNamed("Date");
              Atom argv[8] = {kNullObjectAtom,          atomFromInt32(t.year),    atomFromInt32(t.month - 1),
                              atomFromInt32(t.day),     atomFromInt32(t.hours),   atomFromInt32(t.minutes),
                              atomFromInt32(t.seconds), atomFromInt32(t.milliseconds)};
              value = dateClass->construct(7, argv);
            } else {
              value = atomFromDouble(core->collector(), x);
            }
            break;
          }
          case 3: {
            const std::u16string& s = rows.cellText(r, c);
            String* str = core->newStringUTF16(s.c_str(), int32_t(s.size()));
            value = str->toAtom();
            if (kind == 'c') {
              const double d = atomToNumber(value);
              // Text in a numeric column becomes a number when it reads as one: "12.5" gives 12.5,
              // while "abc" gives NaN and stays text.
              if (!std::isnan(d)) value = atomFromDouble(core->collector(), d);
            } else if (kind == 'g') {
              // Decided by length, not by content, so the text "0" gives true here although the
              // number 0 gives false.
              value = str->length() ? kTrueAtom : kFalseAtom;
            } else if (kind == 'f') {
              ClassClosure* dateClass = top->builtinClassNamed("Date");
              Atom argv[2] = {kNullObjectAtom, value};
              value = dateClass->construct(1, argv);
            } else if (kind == 'A' || kind == 'B') {
              // Text that is no well-formed XML stays text.
              ClassClosure* xmlClass = top->builtinClassNamed(kind == 'A' ? "XML" : "XMLList");
              Atom argv[2] = {kNullObjectAtom, value};
              const Atom text = value;
              if (xmlClass && !runGuardedQuietly(this, [&] { value = xmlClass->construct(1, argv); })) value = text;
            }
            break;
          }
          case 4: {
            const std::vector<uint8_t>& blob = rows.cellBlob(r, c);
            ClassClosure* bytesClass = top->builtinClassNamed("ByteArray");
            Atom none[1] = {kNullObjectAtom};
            auto* bytes = ByteArrayObject::asByteArray(bytesClass ? bytesClass->construct(0, none) : kNullObjectAtom);
            if (bytes) {
              if (!blob.empty()) bytes->bytes().write(blob.data(), uint32_t(blob.size()));
              // Writing leaves the position at the end, and readObject starts from the position,
              // so without the reset there would be nothing to read.
              bytes->bytes().setPosition(0);
              value = top->readObject(3, bytes);
            }
            break;
          }
          default: break;
        }
        // Columns are set from left to right under their names, so of two columns called id the
        // later one's value remains.
        object->setAtomProperty(names[c]->toAtom(), value);
      });
    }
    data->setUintProperty(data->getLength(), item);
  }
}

void SQLStatementObject::executed(const ScriptSqlOutcome& o) {
  // The hold goes once this report is done with the object.
  std::unique_ptr<GCRootRC<ScriptObject>> hold = std::move(selfHold_);
  SQLConnectionObject* c = connection_.get();
  const bool synchronous = c && c->synchronous();
  ScriptObject* responder = sqlResponderOf(o);
  // 0, 100 and 101 all count as success here, whereas the connection accepts 101 only for a schema
  // load. Of the three, 100 alone passes false as the result's third argument; the other two mark
  // it complete.
  if (o.resultCode == 0 || o.resultCode == 100 || o.resultCode == 101) {
    Atom result = kNullObjectAtom;
    const Atom data = data_.get() ? data_.get()->toAtom() : kNullObjectAtom;
    // Let go before the result is built, so rows of this run cannot turn up in the next one even
    // if the construction fails.
    data_ = nullptr;
    if (!runGuardedScript(this, [&] {
          Atom argv[5] = {kNullObjectAtom, data, atomFromDouble(core()->collector(), o.rowsAffected),
                          o.resultCode == 100 ? kFalseAtom : kTrueAtom,
                          atomFromDouble(core()->collector(), o.lastInsertRowID)};
          result = sqlConstruct(this, kSQLResultClass, 4, argv);
        }))
      return;
    // A responder receives the result directly and it is not queued, so getResult returns only
    // results of runs made without a responder.
    if (responder) {
      sqlCallResponder(responder, 0, result);
      return;
    }
    // Queued before the event goes out, so a listener can call getResult from within it. The
    // result is queued even when there turns out to be no listener.
    if (!results_.get()) results_ = newArrayOf(toplevel());
    auto* list = static_cast<ArrayObject*>(results_.get());
    list->setUintProperty(list->getLength(), result);
    const Atom type = sqlConstant(this, kSQLEventClass, "RESULT");
    // A statement is never on the display list: with no listener of its
    // own for "result" the event would reach no one, so none is made (a
    // loop of synchronous executes would otherwise build one per row).
    if (!atomIsString(type) || !willTrigger(core()->atomToString(type))) return;
    Atom argv[4] = {kNullObjectAtom, type, kFalseAtom, kFalseAtom};
    dispatchFromPlayer(kSQLEventClass, 3, argv);
    return;
  }
  // Rows that arrived before the failure are dropped, so the next run does not begin with them.
  data_ = nullptr;
  reportSqlError(this, o, synchronous);
}

}  // namespace api::natives
