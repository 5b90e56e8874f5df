// EncryptedLocalStore's script half: a name must be a non-empty text, the
// data non-null; each native's result code becomes the error its table
// gives, the error objects made directly with their exact messages.
#include "bodies/Data.bodies.h"
#include "api/glint/data/SQLColumnNameStyle.h"
#include "api/glint/data/SQLIndexSchema.h"
#include "api/glint/data/SQLTableSchema.h"
#include "api/glint/data/SQLTransactionLockType.h"
#include "api/glint/data/SQLTriggerSchema.h"
#include "api/glint/data/SQLViewSchema.h"
#include "api/glint/events/SQLUpdateEvent.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_data::EncryptedLocalStore;
using api::glint_data::SQLColumnNameStyle;
using api::glint_data::SQLConnection;
using api::glint_data::SQLIndexSchema;
using api::glint_data::SQLResult;
using api::glint_data::SQLSchemaResult;
using api::glint_data::SQLStatement;
using api::glint_data::SQLTableSchema;
using api::glint_data::SQLTransactionLockType;
using api::glint_data::SQLTriggerSchema;
using api::glint_data::SQLViewSchema;
namespace bc = tq::builtin_classes;

namespace {

// Builds the error from its class name, looked up at run time, with the given message and an id of
// 0, then throws it. As it never returns, the cases in the switch below need no break.
[[noreturn]] void elsRaise(pc::Frame& f, pc::NameLit cls, String* message) {
  f.throwValue(f.construct(f.getDefinition(cls), pc::Value::of(message), int32_t(0)));
}

}  // namespace

// Null is tested before length, since the second line dereferences the name and relies on the
// first having thrown. A null name and an empty one raise different errors; the empty one is 2085
// with the parameter's name filled in.
void EncryptedLocalStore_static_checkName(pc::Frame& f, NN<EncryptedLocalStore::Class>, String* name) {
  if (!name) tq::throwIfNullAsArgumentError(f, nullptr, "name");
  if (name->length() == 0) f.toplevel()->throwArgumentError(2085, {f.str("name"_s)});
}

// Turns a native's result code into control flow: 0 returns to the caller and every other value
// throws. Callers can therefore treat the line after this call as the success path.
void EncryptedLocalStore_static_processErrorCode(pc::Frame& f, NN<EncryptedLocalStore::Class>, uint32_t code) {
  switch (code) {
    case 0: return;
    case 3: elsRaise(f, "glint.errors::MemoryError"_n, f.str("EncryptedLocalStore is out of memory"_s));
    case 4: elsRaise(f, "glint.errors::IllegalOperationError"_n, f.str(""_s));
    case 5: elsRaise(f, "Error"_n, f.str("EncryptedLocalStore may not use publisher IDs passed in from HVT"_s));
    case 1: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore database access error"_s));
    case 2: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore internal error"_s));
    case 8: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore is not supported on the current platform"_s));
    case 9: elsRaise(f, "glint.errors::IOError"_n, f.str("EncryptedLocalStore version mismatch"_s));
    case 6:
      elsRaise(f, "glint.errors::IllegalOperationError"_n,
               f.str("An error was encountered while computing the application's digest."_s));
    case 7:
      elsRaise(f, "glint.errors::IllegalOperationError"_n,
               f.str("The EncryptedLocalStore item belongs to an app with a different digest."_s));
    // Codes outside the table, such as 10, end here, so an unknown result is still reported as a
    // failure.
    default: elsRaise(f, "Error"_n, f.str("general internal error"_s));
  }
}

void EncryptedLocalStore_static_setItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name,
                                        pc::ObjectHandle data, bool stronglyBound) {
  // Both arguments are checked before the native runs, so a bad name or null data throws with
  // nothing written. With both wrong, the name's error is the one raised.
  EncryptedLocalStore_static_checkName(f, self, name);
  if (!data.p) tq::throwIfNullAsArgumentError(f, nullptr, "data");
  EncryptedLocalStore_static_processErrorCode(f, self, self.setItemNative(name, data, stronglyBound));
}

pc::ObjectHandle EncryptedLocalStore_static_getItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name) {
  EncryptedLocalStore_static_checkName(f, self, name);
  // The native fills an array made here and returns only a code. `bytes` and `out` refer to the
  // same object, which is why the length can be read through `bytes` after the native wrote
  // through `out`.
  pc::Value bytes = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  pc::ObjectHandle out;
  out.p = f.derefObject(bytes);
  // The code is examined before the length. In the other order a failed read that left the array
  // empty would come back as null instead of throwing.
  EncryptedLocalStore_static_processErrorCode(f, self, self.getItemNative(name, out));
  // An item of no bytes reads back as null, as a missing one does.
  if (f.toUint32(f.get(bytes, "length"_n)) == 0) return pc::ObjectHandle{};
  return out;
}

void EncryptedLocalStore_static_removeItem(pc::Frame& f, NN<EncryptedLocalStore::Class> self, String* name) {
  EncryptedLocalStore_static_checkName(f, self, name);
  EncryptedLocalStore_static_processErrorCode(f, self, self.removeItemNative(name));
}

void EncryptedLocalStore_static_reset(pc::Frame& f, NN<EncryptedLocalStore::Class> self) {
  // There is no name to check here, so the result code is the only source of an error.
  EncryptedLocalStore_static_processErrorCode(f, self, self.resetNative());
}

// ---- SQL ---------------------------------------------------------------------

namespace {

// Raises SecurityError 3205 for content that is not application content. The cast is unchecked, so
// whatever core the frame returns must be a PlayerScriptCore or null. Both SQL constructors below
// call it.
void requireApplicationSandbox(pc::Frame& f) {
  auto* core = static_cast<tq::PlayerScriptCore*>(f.core());
  if (core && !core->isApplicationContent()) f.toplevel()->throwError(tq::kSecurityErrorClassNumber, 3205);
}

// These two are marked noreturn so that a check can be a single `if` with no return after it; the
// code following a call may assume the condition did not hold.
[[noreturn]] void illegal(pc::Frame& f, int32_t id) { f.toplevel()->throwError(bc::kIllegalOperationError, id); }
[[noreturn]] void badArgument(pc::Frame& f, int32_t id) { f.toplevel()->throwError(bc::kArgumentError, id); }

// Compares by text, not by pointer, so a type string built at run time matches the constants too.
// The add and remove listener methods use it to pick out the events that need a native
// notification.
bool isUpdateType(pc::Frame& f, String* type) {
  auto e = f.classOf<api::glint_events::SQLUpdateEvent>();
  return f.stringEquals(type, e.UPDATE()) || f.stringEquals(type, e.INSERT()) || f.stringEquals(type, e.DELETE());
}

}  // namespace

void SQLConnection_ctor(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  // The base is constructed first, with a null argument, so the object is already set up as an
  // event dispatcher when the sandbox check throws.
  f.superConstruct<SQLConnection::Base>(self, pc::Value::null());
  requireApplicationSandbox(f);
}

bool SQLConnection_static_get_isSupported(pc::Frame& f, NN<SQLConnection::Class>) { return true; }

void SQLConnection_checkConnected(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  if (!self.connected()) illegal(f, 3104);
}

void SQLConnection_checkNotInTransaction(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  if (self.inTransaction()) illegal(f, 3103);
}

// Passes if either source says a transaction is open: the flag that begin and setSavepoint raise,
// or the native's own state. The flag covers a begin that was issued but that inTransaction() does
// not report yet. Error 3105 needs both to be false.
void SQLConnection_checkTransactionActive(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  if (!_allowCommitRollback(self) && !self.inTransaction()) illegal(f, 3105);
}

// A null key means no encryption and passes at once, whatever the reference is. Otherwise the
// length is tested first, so a key of 15 bytes for an in-memory database raises 3140, not 3141.
void SQLConnection_checkKey(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, pc::ObjectHandle key,
                            pc::Value reference) {
  if (!key.p) return;
  if (f.toUint32(f.get(pc::Value::ofObject(key.p), "length"_n)) != 16) badArgument(f, 3140);
  // An in-memory database cannot be encrypted.
  if (reference.isNullOrUndefined()) badArgument(f, 3141);
}

// Returns the name ready to be placed in SQL, quotes included. A null name means an automatic one:
// isNew makes it and remembers it, while the other calls take back the latest. Names given by the
// caller are never put on the stack, so they do not disturb the automatic ones.
String* SQLConnection_getSavepointName(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name,
                                       bool isNew) {
  if (name) {
    if (name->length() == 0) badArgument(f, 3141);
  } else {
    // The stack is created on first use, so a connection that only uses named savepoints never
    // allocates it.
    if (_savepoints(self).isNull()) set__savepoints(self, builtin::Array(f.construct<builtin::Array>()));
    NN<builtin::Array> stack = f.deref(_savepoints(self));
    const uint32_t depth = stack.length();
    if (isNew) {
      // The number is the stack's depth before the push: two unnamed savepoints in a row get the
      // prefix plus 0 and then plus 1. Once the second is popped, the next unnamed one gets 1
      // again.
      name = f.toString(f.add(pc::Value::of(f.classOf<SQLConnection>().SAVEPOINT_PREFIX()), pc::Value::of(int32_t(depth))));
      f.call(pc::Value::ofObject(stack.p), "push"_n, pc::Value::of(name));
    } else if (depth == 0) {
      name = f.str(""_s);
    } else {
      // Last in, first out, matching the nesting of savepoints: after 0 and 1 were made, this
      // yields 1 and then 0.
      name = f.coerceString(f.call(pc::Value::ofObject(stack.p), "pop"_n));
    }
  }
  // Quoted as an identifier: a double quote inside the name is doubled, so
  // a name can only ever name a savepoint.
  pc::Value doubled = f.call(pc::Value::of(name), "split"_n, pc::Value::of(f.str("\""_s)));
  // Splitting at each quote and joining with two doubles them: a"b becomes the parts a and b, then
  // a""b, and with the outer quotes "a""b".
  doubled = f.call(doubled, "join"_n, pc::Value::of(f.str("\"\""_s)));
  return f.toString(f.add(f.add(pc::Value::of(f.str("\""_s)), doubled), pc::Value::of(f.str("\""_s))));
}

void SQLConnection_open(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, pc::Value reference, String* openMode,
                        bool autoCompact, int32_t pageSize, pc::ObjectHandle encryptionKey) {
  // The state is checked before the key, so opening twice raises 3101 even when the key is bad as
  // well.
  if (self.connected()) illegal(f, 3101);
  SQLConnection_checkKey(f, self, encryptionKey, reference);
  self.internalOpen(reference, openMode, autoCompact, pageSize, encryptionKey);
}

void SQLConnection_openAsync(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, pc::Value reference,
                             String* openMode, api::glint_net::Responder responder, bool autoCompact, int32_t pageSize,
                             pc::ObjectHandle encryptionKey) {
  // These checks throw straight to the caller, as in the synchronous open; they do not go through
  // the responder.
  if (self.connected()) illegal(f, 3101);
  SQLConnection_checkKey(f, self, encryptionKey, reference);
  self.internalOpenAsync(reference, openMode, responder, autoCompact, pageSize, encryptionKey);
}

void SQLConnection_close(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, api::glint_net::Responder responder) {
  // Clears the permission a begin left behind. Otherwise, after the connection was opened again, a
  // commit with no begin would get past the transaction check. No connected check is made here.
  set__allowCommitRollback(self, false);
  self.internalClose(responder);
}

void SQLConnection_begin(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* option,
                         api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  // With a transaction already open no second begin is sent and the option is not looked at; only
  // the flag below is set.
  if (!self.inTransaction()) {
    auto locks = f.classOf<SQLTransactionLockType>();
    // The option is pasted into the SQL text below, so nothing but the three lock words may pass.
    // Null is allowed and leaves the lock type out.
    if (option && !f.stringEquals(option, locks.DEFERRED()) && !f.stringEquals(option, locks.EXCLUSIVE()) &&
        !f.stringEquals(option, locks.IMMEDIATE()))
      badArgument(f, 3112);
    String* word = option ? option : f.str(""_s);
    String* sql = f.toString(f.add(f.add(pc::Value::of(f.str("begin "_s)), pc::Value::of(word)),
                                   pc::Value::of(f.str(";"_s))));
    self.internalBegin(sql, responder);
  }
  // Set only after the option was accepted: a bad option throws above and leaves the flag as it
  // was.
  set__allowCommitRollback(self, true);
}

void SQLConnection_commit(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkTransactionActive(f, self);
  // Lowered before the native call, so a second commit passes the check only if the native itself
  // still reports a transaction. It must come after the check, which reads the flag.
  set__allowCommitRollback(self, false);
  self.internalCommit(responder);
}

void SQLConnection_rollback(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self,
                            api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkTransactionActive(f, self);
  // The flag goes down just as in commit, since a rollback ends the transaction too.
  set__allowCommitRollback(self, false);
  self.internalRollback(responder);
}

namespace {
// Joins the command, the name and a semicolon: "savepoint " with "a" in quotes gives savepoint
// "a"; as the statement. The name goes in untouched, so it must come from getSavepointName, which
// does the quoting.
String* savepointText(pc::Frame& f, pc::StrLit head, String* quoted) {
  return f.toString(f.add(f.add(pc::Value::of(f.str(head)), pc::Value::of(quoted)), pc::Value::of(f.str(";"_s))));
}
}  // namespace

void SQLConnection_setSavepoint(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name,
                                api::glint_net::Responder responder) {
  // No active transaction is required, unlike for release and rollback. Raising the flag at the
  // end lets those two, and commit, pass their check afterwards.
  SQLConnection_checkConnected(f, self);
  self.internalSetSavepoint(savepointText(f, "savepoint "_s, SQLConnection_getSavepointName(f, self, name, true)),
                            responder);
  set__allowCommitRollback(self, true);
}

void SQLConnection_releaseSavepoint(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name,
                                    api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkTransactionActive(f, self);
  // Passing false makes a null name mean the latest unnamed savepoint, which is taken off the
  // stack. The name is worked out only after both checks, so a refused call leaves the stack
  // alone. The commit flag stays up, so the surrounding transaction can still be committed.
  self.internalReleaseSavepoint(
      savepointText(f, "release savepoint "_s, SQLConnection_getSavepointName(f, self, name, false)), responder);
}

void SQLConnection_rollbackToSavepoint(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name,
                                       api::glint_net::Responder responder) {
  // As in release, both checks come before the name is fetched, because fetching an unnamed one
  // changes the stack.
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkTransactionActive(f, self);
  self.internalRollbackSavepoint(savepointText(f, "rollback to "_s, SQLConnection_getSavepointName(f, self, name, false)),
                                 responder);
}

void SQLConnection_attach(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name, pc::Value reference,
                          api::glint_net::Responder responder, pc::ObjectHandle encryptionKey) {
  // The name is judged before the connection's state, so an empty name on a closed connection
  // raises 3102, not 3104.
  if (!name || name->length() == 0) badArgument(f, 3102);
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkNotInTransaction(f, self);
  SQLConnection_checkKey(f, self, encryptionKey, reference);
  self.internalAttach(name, reference, responder, encryptionKey);
}

void SQLConnection_detach(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* name,
                          api::glint_net::Responder responder) {
  if (!name || name->length() == 0) badArgument(f, 3102);
  SQLConnection_checkConnected(f, self);
  // Detaching is refused inside a transaction, the same rule attach follows.
  SQLConnection_checkNotInTransaction(f, self);
  self.internalDetach(name, responder);
}

void SQLConnection_analyze(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* resourceName,
                           api::glint_net::Responder responder) {
  // Needs only a connection; unlike deanalyze and compact, it is accepted inside a transaction.
  // The resource name is handed on as given, null included.
  SQLConnection_checkConnected(f, self);
  self.internalAnalyze(resourceName, responder);
}

void SQLConnection_deanalyze(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self,
                             api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkNotInTransaction(f, self);
  self.internalDeanalyze(responder);
}

void SQLConnection_compact(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkNotInTransaction(f, self);
  self.internalClean(responder);
}

void SQLConnection_cancel(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, api::glint_net::Responder responder) {
  // Leaves the commit flag alone, so a transaction begun earlier can still be committed or rolled
  // back after a cancel.
  SQLConnection_checkConnected(f, self);
  self.internalCancel(responder);
}

void SQLConnection_reencrypt(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, pc::ObjectHandle newEncryptionKey,
                             api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkNotInTransaction(f, self);
  // The new object merely stands in for a database reference. With null there, checkKey would take
  // the database for an in-memory one and refuse every key with 3141.
  SQLConnection_checkKey(f, self, newEncryptionKey, pc::Value::ofObject(f.derefObject(f.construct<builtin::Object>())));
  // checkKey lets a null key through as "no encryption", so null has to be refused separately
  // here.
  tq::throwIfNullAsArgumentError(f, newEncryptionKey.p, "newEncryptionKey");
  self.internalRekey(newEncryptionKey, responder);
}

void SQLConnection_loadSchema(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, pc::ObjectHandle type,
                              String* name, String* database, bool includeColumnSchema,
                              api::glint_net::Responder responder) {
  SQLConnection_checkConnected(f, self);
  // Stays null when no type was given, so the native receives no restriction to one kind of
  // schema.
  String* kind = nullptr;
  if (type.p) {
    const pc::Value t = pc::Value::ofObject(type.p);
    // The class objects are compared by identity, so only these four exact classes are accepted; a
    // subclass of SQLTableSchema, for instance, ends in 3111.
    if (f.strictEquals(t, pc::Value::ofObject(f.classOf<SQLIndexSchema>().p)))
      kind = f.str("index"_s);
    else if (f.strictEquals(t, pc::Value::ofObject(f.classOf<SQLTableSchema>().p)))
      kind = f.str("table"_s);
    else if (f.strictEquals(t, pc::Value::ofObject(f.classOf<SQLTriggerSchema>().p)))
      kind = f.str("trigger"_s);
    else if (f.strictEquals(t, pc::Value::ofObject(f.classOf<SQLViewSchema>().p)))
      kind = f.str("view"_s);
    else
      badArgument(f, 3111);
  }
  self.internalLoadSchema(kind, name, database, includeColumnSchema, responder);
}

void SQLConnection_set_cacheSize(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, uint32_t value) {
  SQLConnection_checkConnected(f, self);
  SQLConnection_checkNotInTransaction(f, self);
  self.internalSetCacheSize(value);
}

String* SQLConnection_get_columnNameStyle(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  // Reading works on a closed connection and gives the default style, whereas the setter raises
  // 3104 there.
  if (self.connected()) return self.internalGetColumnNameStyle();
  return f.classOf<SQLColumnNameStyle>().DEFAULT();
}

void SQLConnection_set_columnNameStyle(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* value) {
  SQLConnection_checkConnected(f, self);
  self.internalSetColumnNameStyle(value);
}

double SQLConnection_get_lastInsertRowID(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self) {
  // A closed connection reads as 0 and does not throw, so the native is asked only while
  // connected.
  return self.connected() ? self.internalGetLastInsertRowID() : 0;
}

void SQLConnection_addEventListener(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* type,
                                    pc::ObjectHandle listener, bool useCapture, int32_t priority,
                                    bool useWeakReference) {
  // The base must add the listener first: hasEventListener is asked afterwards and confirms that
  // one is really in place before the native notification is registered.
  f.super_<SQLConnection::Base>(self).addEventListener(type, listener, useCapture, priority, useWeakReference);
  if (isUpdateType(f, type) && self.hasEventListener(type)) self.registerUpdateNotification();
}

void SQLConnection_removeEventListener(pc::FrameOf<SQLConnection>& f, NN<SQLConnection> self, String* type,
                                       pc::ObjectHandle listener, bool useCapture) {
  // The reverse order of addEventListener. Once the base had removed the last listener,
  // hasEventListener would be false and the notification would stay registered.
  if (isUpdateType(f, type) && self.hasEventListener(type)) self.unregisterUpdateNotification();
  f.super_<SQLConnection::Base>(self).removeEventListener(type, listener, useCapture);
}

void SQLStatement_ctor(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  // The text and parameters are set before the base constructor runs, so neither field is null
  // while it does.
  set__sql(self, f.str(""_s));
  set__params(self, f.construct<builtin::Object>());
  f.superConstruct<SQLStatement::Base>(self, pc::Value::null());
  requireApplicationSandbox(f);
}

void SQLStatement_set_text(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self, String* value) {
  // Assigning the same text is a no-op: the finalize flag stays as it is, and no 3106 is raised
  // even while the statement is executing.
  if (f.strictEquals(pc::Value::of(value), pc::Value::of(_sql(self)))) return;
  if (SQLStatement_get_executing(f, self)) illegal(f, 3106);
  // Remembers that a statement prepared from the old text exists. The next execute reads this flag
  // and passes it on to the native.
  set__finalize(self, self.prepared());
  // Carriage returns become line feeds (a CR LF pair two line feeds).
  pc::Value text = pc::Value::of(value);
  // Null skips the conversion, as split cannot be called on it, and is stored as null;
  // checkAllowed later rejects it with 3108.
  if (value) {
    text = f.call(text, "split"_n, pc::Value::of(f.str("\r"_s)));
    text = f.call(text, "join"_n, pc::Value::of(f.str("\n"_s)));
  }
  set__sql(self, f.coerceString(text));
}

void SQLStatement_clearParameters(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  // Puts a new object in place instead of emptying the old one, so an object already handed to
  // internalExecute keeps its values.
  set__params(self, f.construct<builtin::Object>());
}

bool SQLStatement_get_executing(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) { return self.isExecuting(); }

// Checks from the statement outwards: its text (3108), whether it has a connection (3109), then
// whether that is open (3104). The null test must precede the deref.
void SQLStatement_checkAllowed(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  String* sql = _sql(self);
  if (!sql || sql->length() == 0) illegal(f, 3108);
  SQLConnection c = self.sqlConnection();
  if (c.isNull()) illegal(f, 3109);
  if (!f.deref(c).connected()) illegal(f, 3104);
}

void SQLStatement_checkReady(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  // Comes first, so a statement that is still running reports 3110 whatever else is wrong with it.
  if (SQLStatement_get_executing(f, self)) illegal(f, 3110);
  SQLStatement_checkAllowed(f, self);
}

// Adds a semicolon when the native says the text is incomplete: select 1 becomes select 1; and the
// stored text itself changes, so later runs use the completed form.
void SQLStatement_checkComplete(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  if (!self.isSQLComplete(_sql(self)))
    set__sql(self, f.toString(f.add(pc::Value::of(_sql(self)), pc::Value::of(f.str(";"_s)))));
}

void SQLStatement_execute(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self, int32_t prefetch,
                          api::glint_net::Responder responder) {
  SQLStatement_checkReady(f, self);
  if (_finalize(self)) SQLStatement_checkComplete(f, self);
  // Copied before it is cleared, so the native sees the old value while the field is already
  // reset. Running the same text again then passes false, until a new text is assigned.
  const bool finalize = _finalize(self);
  set__finalize(self, false);
  self.internalExecute(_sql(self), _params(self), finalize, prefetch, responder);
}

void SQLStatement_next(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self, int32_t prefetch,
                       api::glint_net::Responder responder) {
  // Fetching more rows makes sense only during an execution, so this is the opposite of
  // checkReady: an idle statement raises 3107, with the method's name in the message.
  if (!SQLStatement_get_executing(f, self))
    f.toplevel()->throwError(bc::kIllegalOperationError, 3107, {f.str("SQLStatement.next"_s)});
  self.internalNext(prefetch, responder);
}

void SQLStatement_cancel(pc::FrameOf<SQLStatement>& f, NN<SQLStatement> self) {
  // Cancelling an idle statement does nothing and raises no error.
  if (SQLStatement_get_executing(f, self)) self.internalCancel();
}

void SQLResult_ctor(pc::FrameOf<SQLResult>& f, NN<SQLResult> self, builtin::Array data, double rowsAffected,
                    bool complete, double rowID) {
  set__data(self, data);
  // Goes through a signed integer because converting a negative double directly to unsigned is
  // undefined in C++. This way -1 becomes 4294967295 on every platform.
  set__rowsAffected(self, uint32_t(pc::toInt32(rowsAffected)));
  set__complete(self, complete);
  set__rowID(self, rowID);
}

double SQLResult_get_rowsAffected(pc::FrameOf<SQLResult>& f, NN<SQLResult> self) { return _rowsAffected(self); }

void SQLTableSchema_ctor(pc::FrameOf<SQLTableSchema>& f, NN<SQLTableSchema> self, String* database, String* name,
                         String* sql, builtin::Array columns) {
  f.superConstruct<SQLTableSchema::Base>(self, database, name, sql);
  // A null list becomes an empty array, so code that reads the columns can loop over them without
  // a null check.
  set__columns(self, columns.isNull() ? builtin::Array(f.construct<builtin::Array>()) : columns);
}

void SQLSchemaResult_ctor(pc::FrameOf<SQLSchemaResult>& f, NN<SQLSchemaResult> self, builtin::Array tables,
                          builtin::Array views, builtin::Array indices, builtin::Array triggers) {
  // Each null list gets an array of its own. One shared empty array would make an item added to
  // the tables show up among the views as well.
  auto orEmpty = [&](builtin::Array a) { return a.isNull() ? builtin::Array(f.construct<builtin::Array>()) : a; };
  set__tables(self, orEmpty(tables));
  set__views(self, orEmpty(views));
  set__indices(self, orEmpty(indices));
  set__triggers(self, orEmpty(triggers));
}

}  // namespace api::impl
