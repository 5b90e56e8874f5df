#include "storage/sql/script_sql_services.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

#include "platform/threads/async_message_target.h"
#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_jobs.h"
#include "storage/sql/sql_schema.h"
#include "storage/sql/sql_statement.h"

namespace tq::sql {

namespace {

// The job's responder: the script side's (or none) and, for an open, the
// file it names. A job freed off the player's thread (the player closing)
// lets the script side's object go unreleased: its root belongs to the
// collector, which the player's thread tears down.
class ResponderBox final : public SqlResponder {
 public:
  explicit ResponderBox(ScriptSqlResponderPtr inner, std::string path = {})
      : inner_(std::move(inner)), path_(std::move(path)), madeOn_(std::this_thread::get_id()) {}
  ~ResponderBox() override {
    // release() gives up ownership without deleting, so the destructor of inner_ finds null and
    // touches nothing on the wrong thread.
    if (std::this_thread::get_id() != madeOn_) (void)inner_.release();
  }
  ScriptSqlResponder* inner() const { return inner_.get(); }
  const std::string& path() const { return path_; }

 private:
  ScriptSqlResponderPtr inner_;
  std::string path_;
  std::thread::id madeOn_;
};

std::unique_ptr<SqlResponder> box(ScriptSqlResponderPtr responder, std::string path = {}) {
  return std::make_unique<ResponderBox>(std::move(responder), std::move(path));
}

// The downcast holds because box() makes the responders that this code hands to cores and jobs;
// one of another class would be misread.
ScriptSqlResponder* innerOf(SqlResponder* r) { return r ? static_cast<ResponderBox*>(r)->inner() : nullptr; }

ScriptSqlOutcome outcomeOf(SqlJob& job) {
  ScriptSqlOutcome o;
  o.operation = job.operation();
  o.resultCode = job.resultCode();
  o.detailId = job.detailId();
  o.hasDetailText = job.hasDetailText();
  o.detailText = job.detailText();
  o.detailArguments = job.detailArguments();
  // Borrowed: the box keeps ownership, so the pointer is good only as long as the box lives.
  o.responder = innerOf(job.responder());
  if (job.responder()) o.path = static_cast<ResponderBox*>(job.responder())->path();
  return o;
}

// Passes engine events to the listener while there is one. The private destructor rules out delete
// and stack objects from outside, so holders let go through release().
class ConnectionCore final : public SqlConnectionCore {
 public:
  ConnectionCore(MessageTargetOwner* owner, ScriptSqlConnectionListener* listener)
      : SqlConnectionCore(owner, false), listener_(listener) {}
  void forget() { listener_ = nullptr; }

  void reportSuccess(SqlJob& job) override { report(job); }
  void reportError(SqlJob& job) override { report(job); }
  void reportCancel(SqlResponder* responder) override {
    if (listener_) listener_->cancelled(innerOf(responder));
  }
  // Consumes the portion: the strings are moved out of its rows, so they must not be relied on
  // afterwards. With no listener it returns before moving anything.
  void schemaRowsArrived(SqlSchemaPortion& portion) override {
    if (!listener_) return;
    std::vector<ScriptSqlSchemaRow> rows;
    rows.reserve(portion.rows.size());
    for (SqlSchemaRow& r : portion.rows) {
      ScriptSqlSchemaRow out;
      out.name = std::move(r.name);
      out.sql = std::move(r.sql);
      out.table = std::move(r.table);
      out.type = std::move(r.type);
      for (SqlColumnInfo& c : r.columns)
        out.columns.push_back({std::move(c.name), std::move(c.dataType), std::move(c.collation), c.primaryKey,
                               c.allowNull, c.autoIncrement});
      rows.push_back(std::move(out));
    }
    listener_->schemaRows(portion.database, portion.final, rows);
  }
  void rowUpdated(int action, const std::string& table, double rowId) override {
    if (listener_) listener_->rowUpdated(action, table, rowId);
  }

 private:
  ~ConnectionCore() override = default;
  void report(SqlJob& job) {
    if (listener_) listener_->finished(outcomeOf(job));
  }
  ScriptSqlConnectionListener* listener_;
};

// A view that copies nothing, so it must not outlive the portion. Callers keep r below rowCount()
// and c below columnCount(); a portion without column information counts 0 columns, which keeps
// such callers away from the null pointer in columnName and columnKind.
class Rows final : public ScriptSqlRows {
 public:
  explicit Rows(const SqlRowPortion& p) : p_(p) {}
  size_t columnCount() const override { return p_.columns ? p_.columns->size() : 0; }
  const std::string& columnName(size_t c) const override { return (*p_.columns)[c].name; }
  char columnKind(size_t c) const override { return (*p_.columns)[c].kind; }
  size_t rowCount() const override { return p_.rows.size(); }
  int cellType(size_t r, size_t c) const override { return cell(r, c).type; }
  double cellNumber(size_t r, size_t c) const override { return cell(r, c).number; }
  const std::u16string& cellText(size_t r, size_t c) const override { return cell(r, c).text; }
  const std::vector<uint8_t>& cellBlob(size_t r, size_t c) const override { return cell(r, c).blob; }

 private:
  const SqlCell& cell(size_t r, size_t c) const { return p_.rows[r].cells[c]; }
  const SqlRowPortion& p_;
};

class StatementCore final : public SqlStatementCore {
 public:
  explicit StatementCore(ScriptSqlStatementListener* listener) : listener_(listener) {}
  void forget() { listener_ = nullptr; }
  void rowsArrived(SqlRowPortion& portion) override {
    // The view is a temporary that dies when the call returns; a listener has to copy the cells it
    // wants to keep.
    if (listener_) listener_->rowsArrived(Rows(portion));
  }
  void reportResult(SqlExecuteJob& job) override { report(job); }
  void reportError(SqlExecuteJob& job) override { report(job); }

 private:
  ~StatementCore() override = default;
  void report(SqlExecuteJob& job) {
    if (!listener_) return;
    ScriptSqlOutcome o = outcomeOf(job);
    o.rowsAffected = job.rowsAffected();
    o.lastInsertRowID = job.lastInsertRowID();
    o.rowsPending = job.rowsPending();
    listener_->executed(o);
  }
  ScriptSqlStatementListener* listener_;
};

class Connection;

class Statement final : public ScriptSqlStatement {
 public:
  explicit Statement(ScriptSqlStatementListener* listener) : core_(new StatementCore(listener)) {}
  ~Statement() override {
    // forget() goes first so that nothing reported from abandon() onwards reaches the listener.
    // release() goes last because it gives up this object's hold on the core.
    core_->forget();
    core_->abandon();
    core_->release();
  }
  bool prepared() const override { return core_->prepared(); }
  bool executing() const override { return core_->executing(); }
  bool complete() const override { return core_->complete(); }
  void setExecuting(bool executing) override { core_->setExecuting(executing); }
  void execute(const char16_t* text, std::vector<ScriptSqlParameter> parameters, int32_t prefetch,
               bool finalizeFirst, ScriptSqlResponderPtr responder) override {
    SqlConnectionCore* c = core_->connection();
    // With no connection set, no job is made, the listener hears nothing and the responder is
    // freed on return.
    if (!c) return;
    std::vector<SqlParameter> params;
    params.reserve(parameters.size());
    for (ScriptSqlParameter& p : parameters) {
      SqlParameter q;
      q.named = p.named;
      q.name = std::move(p.name);
      q.index = p.index;
      SqlParameterValue& v = q.value;
      // The number is carried over as it is, so the script side's kinds and
      // SqlParameterValue::Kind must agree value for value. The other fields are copied whatever
      // the kind.
      v.kind = SqlParameterValue::Kind(p.value.kind);
      v.integer = p.value.integer;
      v.number = p.value.number;
      v.text = std::move(p.value.text);
      v.bytes = std::move(p.value.bytes);
      v.date = {p.value.year, p.value.month, p.value.day, p.value.hours, p.value.minutes, p.value.seconds,
                p.value.milliseconds};
      v.dateValid = p.value.valid;
      params.push_back(std::move(q));
    }
    c->submit(new SqlExecuteJob(c, box(std::move(responder)), core_, text, std::move(params), prefetch,
                                finalizeFirst));
  }
  void cancel() override { core_->cancel(); }
  void setConnection(ScriptSqlConnection* connection) override;

 private:
  StatementCore* core_;
};

// Tells a connection's core that its player is going: the player's target
// list closes and deletes this watch when it shuts down, which may come
// before the script object (and so the connection) is finalized.
struct OwnerLink {
  // Null once the watch is deleted, which tells ~Connection to leave it alone. The link is shared
  // so that a watch deleted after its Connection still has somewhere to write that null.
  class OwnerWatch* watch = nullptr;
};
class OwnerWatch final : public AsyncMessageTarget {
 public:
  OwnerWatch(MessageTargetOwner* owner, SqlConnectionCore* core, std::shared_ptr<OwnerLink> link)
      : AsyncMessageTarget(owner), core_(core), link_(std::move(link)) {
    // A second reference beside the Connection's, given back in onClose().
    core_->retain();
    link_->watch = this;
  }
  ~OwnerWatch() override {
    onClose();
    link_->watch = nullptr;
  }
  void onClose() override {
    if (!core_) return;
    // The owner is cleared while the reference is still held, since release() may end the core.
    // Nulling core_ afterwards lets onClose() run again, as it does from the destructor, without a
    // second release.
    core_->forgetOwner();
    core_->release();
    core_ = nullptr;
  }

 private:
  SqlConnectionCore* core_;
  std::shared_ptr<OwnerLink> link_;
};

class Connection final : public ScriptSqlConnection {
 public:
  Connection(MessageTargetOwner* owner, ScriptSqlConnectionListener* listener)
      : core_(new ConnectionCore(owner, listener)), link_(std::make_shared<OwnerLink>()) {
    new OwnerWatch(owner, core_, link_);  // the owner's target list holds it
  }
  ~Connection() override {
    core_->forget();
    core_->abandon();
    // Once the script object is gone only the owner's shutdown is left to
    // tell; the watch is closed now and deleted by the list.
    if (OwnerWatch* w = link_->watch) {
      // Called directly so that the watch lets go of the core at once, not when the list gets
      // round to deleting it.
      w->onClose();
      w->close();
    }
    // Last, because the steps above still use the core, and the watch may already have given back
    // its own reference.
    core_->release();
  }
  SqlConnectionCore* core() const { return core_; }

  void setSynchronous(bool synchronous) override { core_->setSynchronous(synchronous); }
  bool synchronous() const override { return core_->synchronous(); }
  bool connected() const override { return core_->connected(); }
  void open(ScriptSqlOpenRequest r, ScriptSqlResponderPtr responder, int codeVersion) override {
    SqlOpenOptions o;
    // Copied, not moved: the box takes r.enginePath below, so that the outcome can name the file
    // while the job has its own copy.
    o.enginePath = r.enginePath;
    o.existed = r.existed;
    o.flags = r.flags;
    o.autoCompact = r.autoCompact;
    o.pageSize = r.pageSize;
    o.key = std::move(r.key);
    core_->submit(new SqlOpenJob(core_, box(std::move(responder), std::move(r.enginePath)), std::move(o),
                                 codeVersion));
  }
  void close(ScriptSqlResponderPtr responder, int codeVersion) override {
    core_->submit(new SqlCloseJob(core_, box(std::move(responder)), codeVersion));
  }
  void command(std::string sql, const char* operation, bool collectDetails, ScriptSqlResponderPtr responder) override {
    core_->submit(new SqlCommandJob(core_, box(std::move(responder)), std::move(sql), operation, collectDetails));
  }
  void attach(std::string enginePath, std::string name, bool existed, ScriptSqlResponderPtr responder) override {
    // Copied up front because the order in which constructor arguments are evaluated is
    // unspecified; a copy made inside the call could read enginePath after it was moved from.
    std::string path = enginePath;
    core_->submit(new SqlAttachJob(core_, box(std::move(responder), std::move(path)), std::move(enginePath),
                                   std::move(name), existed));
  }
  void rekey(std::vector<uint8_t> key, ScriptSqlResponderPtr responder) override {
    core_->submit(new SqlReencryptJob(core_, box(std::move(responder)), std::move(key)));
  }
  // No job here: the core takes the box itself, and reportCancel unwraps a responder for the
  // listener.
  void cancel(ScriptSqlResponderPtr responder) override { core_->cancel(box(std::move(responder))); }
  void loadSchema(std::optional<std::string> type, std::optional<std::string> name, std::string database,
                  bool includeColumns, ScriptSqlResponderPtr responder) override {
    core_->submit(new SqlSchemaJob(core_, box(std::move(responder)), std::move(type), std::move(name),
                                   std::move(database), includeColumns));
  }
  int64_t pragma(const char* name) override {
    sqlite3* db = core_->database();
    return db ? sqlPragmaRead(db, name) : 0;
  }
  int pragmaSet(const std::string& name, int64_t value) override {
    sqlite3* db = core_->database();
    return db ? sqlPragmaSet(db, name, value) : SQLITE_MISUSE;
  }
  // No row callback or message pointer is given, so result rows are dropped and only the SQLite
  // code comes back.
  int runNow(const char* sql) override {
    sqlite3* db = core_->database();
    return db ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
  }
  bool inTransaction() override {
    sqlite3* db = core_->database();
    return db && sqlHasOpenTransaction(db);
  }
  double totalChanges() override {
    sqlite3* db = core_->database();
    return db ? double(sqlite3_total_changes(db)) : 0;
  }
  // 0 means no database or no insert yet. A double holds integers exactly up to 2^53, so row id
  // 9007199254740993 comes back as 9007199254740992.
  double lastInsertRowID() override {
    sqlite3* db = core_->database();
    return db ? double(sqlite3_last_insert_rowid(db)) : 0;
  }
  void registerUpdateListener() override { core_->registerUpdateListener(); }
  void unregisterUpdateListener() override { core_->unregisterUpdateListener(); }

 private:
  ConnectionCore* core_;
  std::shared_ptr<OwnerLink> link_;
};

void Statement::setConnection(ScriptSqlConnection* connection) {
  // A null connection is passed on as a null core. The cast relies on the connection having come
  // from newConnection, which makes Connection objects.
  core_->setConnection(connection ? static_cast<Connection*>(connection)->core() : nullptr);
}

class Services final : public ScriptSqlServices {
 public:
  std::unique_ptr<ScriptSqlConnection> newConnection(MessageTargetOwner* owner,
                                                     ScriptSqlConnectionListener* listener) override {
    return std::make_unique<Connection>(owner, listener);
  }
  std::unique_ptr<ScriptSqlStatement> newStatement(ScriptSqlStatementListener* listener) override {
    return std::make_unique<Statement>(listener);
  }
  // Asks whether the text ends a statement, not whether its syntax is right: "SELECT 1;" is
  // complete and "SELECT 1" is not.
  bool isComplete(const std::u16string& text) override { return sqlite3_complete16(text.c_str()) > 0; }
  bool splitJulianDay(double julianDay, ScriptSqlCalendar* out) override {
    SqlCalendarTime t;
    // When the day cannot be split, out keeps its old contents.
    if (!sqlSplitJulianDay(julianDay, t)) return false;
    *out = {t.year, t.month, t.day, t.hours, t.minutes, t.seconds, t.milliseconds};
    return true;
  }
};

}  // namespace

ScriptSqlServices& scriptSqlServices() {
  static Services services;  // stateless: no per-core object
  return services;
}

}  // namespace tq::sql
