// The native halves of SQLConnection and SQLStatement: each operation
// becomes a job of the engine behind sql_services.h; its outcome comes back
// on the player's thread and is reported (sql_reporting.cpp) to the
// responder given with the call, by a throw (synchronous connections,
// errors only) or as an event on the connection or statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/library/data/sql_services.h"
#include "api/library/events/Events.native.h"
#include "api_handles.h"
#include "gc/collector/gc_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/exec/pc/handles.h"

namespace api::natives {

class SQLStatementObject;

// A job's responder, rooted while its answer is due.
class SqlResponderRoot final : public tq::ScriptSqlResponder {
 public:
  // Roots the script object from construction on. The root is a member, so it ends when the engine
  // side lets go of this wrapper, with no separate release step.
  SqlResponderRoot(tq::Collector* c, tq::ScriptObject* responder) : responder_(c, responder) {}
  tq::ScriptObject* get() const { return responder_.get(); }

 private:
  tq::GCRootRC<tq::ScriptObject> responder_;
};

// The reports every job ends in (the statement's result aside).
// `target` is the connection or the statement.
void reportSqlSuccess(EventDispatcherObject* target, const char* operation, tq::ScriptObject* responder,
                      tq::Atom value);
// Throws for a synchronous connection without a responder.
void reportSqlError(EventDispatcherObject* target, const tq::ScriptSqlOutcome& outcome, bool synchronous);
// The error id of an engine result code (-1 for codes without one).
int32_t sqlErrorIdForResult(int code);

// Script calls come in through the get_ and internal methods, and the engine answers through the
// listener overrides. A job's answer can arrive long after the call returned, so this object has
// to outlive the jobs it has started; jobStarted, jobEnded and selfHold_ deal with that.
class SQLConnectionObject final : public EventDispatcherObject, public tq::ScriptSqlConnectionListener {
 public:
  SQLConnectionObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~SQLConnectionObject() override;
  // The GCMemberRC fields are not roots, unlike GCRootRC ones: what they hold is reached by
  // tracing this object. A new collected field has to be covered by the trace too.
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  bool get_autoCompact();
  bool get_connected();
  uint32_t get_cacheSize();
  bool get_inTransaction();
  uint32_t get_pageSize();
  // A double holds whole numbers exactly up to 2^53; above that neighbours merge, so
  // 9007199254740993 becomes 9007199254740992. The same limit applies to the row ids below.
  double get_totalChanges();
  api::glint_data::SQLSchemaResult getSchemaResult();
  void registerUpdateNotification();
  void unregisterUpdateNotification();
  // Takes no responder, so a failed open has no object to report to and surfaces as a throw.
  void internalOpen(tq::pc::Value reference, tq::String* openMode, bool autoCompact, int32_t pageSize,
                    tq::pc::ObjectHandle encryptionKey);
  void internalOpenAsync(tq::pc::Value reference, tq::String* openMode, api::glint_net::Responder responder,
                         bool autoCompact, int32_t pageSize, tq::pc::ObjectHandle encryptionKey);
  void internalClose(api::glint_net::Responder responder);
  void internalBegin(tq::String* text, api::glint_net::Responder responder);
  void internalCommit(api::glint_net::Responder responder);
  void internalRollback(api::glint_net::Responder responder);
  void internalSetSavepoint(tq::String* text, api::glint_net::Responder responder);
  void internalReleaseSavepoint(tq::String* text, api::glint_net::Responder responder);
  void internalRollbackSavepoint(tq::String* text, api::glint_net::Responder responder);
  void internalAttach(tq::String* name, tq::pc::Value reference, api::glint_net::Responder responder,
                      tq::pc::ObjectHandle encryptionKey);
  void internalDetach(tq::String* name, api::glint_net::Responder responder);
  void internalAnalyze(tq::String* resourceName, api::glint_net::Responder responder);
  void internalDeanalyze(api::glint_net::Responder responder);
  void internalClean(api::glint_net::Responder responder);
  void internalCancel(api::glint_net::Responder responder);
  void internalRekey(tq::pc::ObjectHandle newKey, api::glint_net::Responder responder);
  // The rows come back through schemaRows, and the script collects them afterwards with
  // getSchemaResult.
  void internalLoadSchema(tq::String* type, tq::String* name, tq::String* database, bool includeColumnSchema,
                          api::glint_net::Responder responder);
  tq::String* internalGetColumnNameStyle();
  void internalSetColumnNameStyle(tq::String* style);
  double internalGetLastInsertRowID();
  void internalSetCacheSize(uint32_t value);

  // The engine's connection; null without the player's SQL engine.
  tq::ScriptSqlConnection* connection(bool create);
  // False as well while there is no engine connection yet. An error reported in that state
  // therefore takes the event path instead of being thrown.
  bool synchronous() const { return connection_ && connection_->synchronous(); }
  // Counts changes of the column name style: a statement prepared before
  // one is prepared again.
  uint32_t styleGeneration() const { return styleGeneration_; }

  // ScriptSqlConnectionListener (the player's thread).
  void finished(const tq::ScriptSqlOutcome& outcome) override;
  void cancelled(tq::ScriptSqlResponder* responder) override;
  // Rows can arrive in more than one call, with `final` marking the last. The word is a plain
  // parameter name here, as C++ reserves it only in certain positions.
  void schemaRows(const std::string& database, bool final, const std::vector<tq::ScriptSqlSchemaRow>& rows) override;
  void rowUpdated(int action, const std::string& table, double rowId) override;

 private:
  // Shared path of internalOpen and internalOpenAsync, which differ in the responder and in the
  // `synchronous` flag.
  void open(tq::pc::Value reference, tq::String* openMode, tq::ScriptObject* responder, bool autoCompact,
            int32_t pageSize, tq::pc::ObjectHandle key, bool synchronous);
  void command(std::string sql, const char* operation, bool collectDetails, api::glint_net::Responder responder);
  tq::ScriptSqlResponderPtr responderOf(tq::ScriptObject* responder);
  // Pairs with jobEnded: each job counted here must be counted down once, or the object stays
  // rooted for good.
  void jobStarted();
  // Hands the root to the caller instead of dropping it, so the object stays alive while the
  // caller still reports the outcome. Keep the returned pointer until the last use of `this`. With
  // two jobs pendingJobs_ goes 1, 2, 1, 0, and the hold is given up at 0.
  std::unique_ptr<tq::GCRootRC<tq::ScriptObject>> jobEnded();

  // Owned here. Members are destroyed in reverse order, so this one goes last unless it is reset
  // earlier.
  std::unique_ptr<tq::ScriptSqlConnection> connection_;
  tq::GCMemberRC<tq::ScriptObject> schemaResults_;
  tq::GCMemberRC<tq::ScriptObject> currentSchemaResult_;
  int32_t columnNameStyle_ = 0;
  // A statement compares this with its own copy. Prepared at 0, it finds 1 after one style change
  // and is prepared again.
  uint32_t styleGeneration_ = 0;
  int32_t pendingJobs_ = 0;
  // A root on this very object while jobs are pending. Without it a connection that the script no
  // longer references could be collected before its answer arrives.
  std::unique_ptr<tq::GCRootRC<tq::ScriptObject>> selfHold_;

};

class SQLConnectionClass final : public tq::ClassClosure {
 public:
  SQLConnectionClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

class SQLStatementObject final : public EventDispatcherObject, public tq::ScriptSqlStatementListener {
 public:
  SQLStatementObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : EventDispatcherObject(table, delegate) {}
  ~SQLStatementObject() override;
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  api::glint_data::SQLConnection get_sqlConnection();
  void set_sqlConnection(api::glint_data::SQLConnection value);
  tq::pc::ObjectHandle get_itemClass();
  void set_itemClass(tq::pc::ObjectHandle value);
  bool get_prepared();
  api::glint_data::SQLResult getResult();
  void internalCancel();
  void internalExecute(tq::String* sql, tq::pc::Value parameters, bool finalize, int32_t prefetch,
                       api::glint_net::Responder responder);
  // Takes neither text nor parameters: it goes on with the statement that internalExecute started,
  // fetching a further batch of rows.
  void internalNext(int32_t prefetch, api::glint_net::Responder responder);
  bool isSQLComplete(tq::String* sql);
  bool isExecuting();

  // ScriptSqlStatementListener (the player's thread).
  void rowsArrived(const tq::ScriptSqlRows& rows) override;
  // The outcome carries the end of the run, while the rows themselves come through rowsArrived.
  void executed(const tq::ScriptSqlOutcome& outcome) override;

 private:
  // Can return null, notably when `create` is false and no engine statement exists yet, so callers
  // have to check.
  tq::ScriptSqlStatement* statement(bool create);
  void submit(const char16_t* text, std::vector<tq::ScriptSqlParameter> parameters, int32_t prefetch, bool finalize,
              api::glint_net::Responder responder);

  std::unique_ptr<tq::ScriptSqlStatement> statement_;
  // Keeps the connection reachable for as long as the statement is. The connection holds no
  // reference back to its statements.
  tq::GCMemberRC<SQLConnectionObject> connection_;
  tq::GCMemberRC<tq::ScriptObject> itemClass_;
  tq::GCMemberRC<tq::ScriptObject> results_;
  tq::GCMemberRC<tq::ScriptObject> data_;
  // The connection's styleGeneration() at the time of preparing; a difference means the prepared
  // form is out of date.
  uint32_t styleGeneration_ = 0;
  // Same purpose as the connection's hold, but without a job count beside it.
  std::unique_ptr<tq::GCRootRC<tq::ScriptObject>> selfHold_;
};

class SQLStatementClass final : public tq::ClassClosure {
 public:
  SQLStatementClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
