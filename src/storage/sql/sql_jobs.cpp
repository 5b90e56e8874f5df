#include "storage/sql/sql_jobs.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_schema.h"
#include "storage/sql/sql_statement.h"

namespace tq {

namespace {

constexpr const char* kNotOpenText = "Database must be open to perform this operation.";

void wipe(std::vector<uint8_t>& bytes) {
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

// Closes a handle the layer is giving up, after finalizing what is left.
void closeHandle(sqlite3* db) {
  if (!db) return;
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  closeSqlDatabase(db);
}

// A job that only closes a handle nobody references any more: the last job
// of an abandoned asynchronous connection.
class AbandonedHandleCloseJob final : public BackgroundJob {
 public:
  explicit AbandonedHandleCloseJob(sqlite3* db) : db_(db) {}
  ~AbandonedHandleCloseJob() override { closeHandle(db_); }
  void run(BackgroundJobContext& context) override {
    auto* worker = static_cast<SqlWorker*>(context.worker());
    worker->setCurrentDatabase(nullptr);
    if (sqlHasOpenTransaction(db_)) sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
    closeHandle(db_);
    db_ = nullptr;
  }
  void complete(MessageTargetOwner*) override {}

 private:
  sqlite3* db_;
};

}  // namespace

// ------------------------------------------------------------------ jobs

SqlJob::SqlJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, bool collectDetails,
               int codeVersion)
    : collectDetails_(collectDetails),
      codeVersion_(codeVersion),
      connection_(connection),
      responder_(std::move(responder)) {
  if (connection) connection->retain();
}

SqlJob::~SqlJob() { releaseScriptObjects(); }

void SqlJob::releaseScriptObjects() {
  SqlConnectionCore* c = connection_.exchange(nullptr, std::memory_order_acq_rel);
  if (c) {
    if (c->currentJob() == this) c->setCurrentJob(nullptr);
    c->release();
  }
  responder_.reset();
}

void SqlJob::run(BackgroundJobContext&) {
  // The last job's completion is posted by now; this job's token goes to
  // the worker when it returns, to be let go after its own is posted.
  if (worker_) worker_->releasePosted();
  struct Handoff {
    SqlJob* job;
    ~Handoff() {
      if (job->worker_)
        job->worker_->keepUntilPosted(std::move(job->busy_));
      else
        job->busy_.release();
    }
  } handoff{this};
  // The connection is looked at under the job lock: a detach on the main
  // thread may drop it at any moment before.
  std::lock_guard<std::recursive_mutex> lock(jobLock_);
  SqlConnectionCore* c = connection();
  if (!c) return;
  // Current first, then the marks: an abandon or a shutdown on the main
  // thread either sees this job (and interrupts and waits for it) or is
  // seen here.
  setCurrent();
  if (worker_) worker_->setExecuting(true);
  if (c->abandoned() || (worker_ && worker_->stopping())) {
    if (worker_) worker_->setExecuting(false);
    clearCurrent();
    releaseScriptObjects();  // a job the shutdown overtook reports nothing
    return;
  }
  execute(c->databaseField());
  if (worker_) worker_->setExecuting(false);
  clearCurrent();
}

void SqlJob::runSynchronously() {
  SqlConnectionCore* c = connection();
  if (!c || c->abandoned()) return;
  setCurrent();
  execute(c->databaseField());
  clearCurrent();
}

void SqlJob::setCurrent() {
  if (SqlConnectionCore* c = connection()) c->setCurrentJob(this);
}

void SqlJob::clearCurrent() {
  if (SqlConnectionCore* c = connection()) c->setCurrentJob(nullptr);
}

void SqlJob::complete(MessageTargetOwner*) { completeOnMainThread(); }

void SqlJob::completeOnMainThread() {
  SqlConnectionCore* c = connection();
  if (c && !c->abandoned()) {
    try {
      dispatchResult(c->database());
    } catch (...) {
      releaseScriptObjects();
      throw;
    }
  }
  releaseScriptObjects();
}

void SqlJob::detach() {
  std::lock_guard<std::recursive_mutex> lock(jobLock_);
  releaseScriptObjects();
}

bool SqlJob::isCancelled() {
  if (cancelSeen_) return true;
  if (!worker_) return false;
  cancelSeen_ = worker_->cancelInProgress();
  return cancelSeen_;
}

void SqlJob::dispatchResult(sqlite3*) {
  SqlConnectionCore* c = connection();
  if (resultCode_ == 0)
    c->reportSuccess(*this);
  else
    c->reportError(*this);
}

void SqlJob::collectErrorDetails(sqlite3* database) {
  if (!database || !collectDetails_ || resultCode_ == 0 || resultCode_ == SQLITE_ROW || resultCode_ == SQLITE_DONE)
    return;
  std::unique_ptr<SqlErrorDetails> d = getSqlErrorDetails(database);
  if (!d) return;
  detailId_ = d->detailId;
  hasDetailText_ = d->hasMessage;
  detailText_ = d->message;
  detailArguments_ = d->arguments;
}

void SqlJob::fail(int code, int detailId, const char* text) {
  resultCode_ = code;
  detailId_ = detailId;
  hasDetailText_ = text != nullptr;
  detailText_ = text ? text : "";
  detailArguments_.clear();
}

void SqlJob::setWorkerDatabase(sqlite3* database) {
  if (worker_) worker_->setCurrentDatabase(database);
}

SqlCommandJob::SqlCommandJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                             std::string sql, const char* operation, bool collectDetails, int codeVersion)
    : SqlJob(connection, std::move(responder), collectDetails, codeVersion),
      sql_(std::move(sql)),
      operation_(operation),
      handle_(connection ? connection->database() : nullptr) {}

void SqlCommandJob::execute(std::atomic<sqlite3*>&) {
  sqlite3* db = handle_;
  if (!db) {
    fail(1, kSqlDetailNotOpen, kNotOpenText);
    return;
  }
  resultCode_ = sqlite3_exec(db, sql_.c_str(), nullptr, nullptr, nullptr);
  collectErrorDetails(db);
}

SqlOpenJob::SqlOpenJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                       SqlOpenOptions options, int codeVersion)
    : SqlJob(connection, std::move(responder), true, codeVersion), options_(std::move(options)) {}

SqlOpenJob::~SqlOpenJob() { dropKey(); }

void SqlOpenJob::dropKey() { wipe(options_.key); }

void SqlOpenJob::execute(std::atomic<sqlite3*>& database) {
  sqlite3* db = nullptr;
  auto failed = [&](int code, int detail, const char* text) {
    if (code) fail(code, detail, text);
    closeSqlDatabase(db);
    database.store(nullptr, std::memory_order_release);
    dropKey();
  };
  // A path holding a NUL would open the file named by its text before the
  // NUL: it names no file.
  if (options_.enginePath.find('\0') != std::string::npos ||
      openSqlDatabase(options_.enginePath.c_str(), options_.flags, &db) != SQLITE_OK) {
    db = nullptr;
    return failed(kSqlCannotOpen, kSqlDetailConnectionClosed, "Connection closed.");
  }
  setSqlCompatibilityLevel(db, 0);
  if (!options_.key.empty()) {
    if (options_.existed && !sqlIsEncrypted(db))
      return failed(kSqlCannotOpen, kSqlDetailKeyForPlainFile,
                    "An encryption key cannot be specified when the database is not encrypted.");
    if (keySqlDatabase(db, options_.key.data(), options_.key.size()) != SQLITE_OK)
      return failed(kSqlCannotOpen, -1, nullptr);
  }
  if ((resultCode_ = sqlite3_exec(db, "PRAGMA encoding = 'UTF-16'", nullptr, nullptr, nullptr)) != 0) {
    collectErrorDetails(db);
    resultCode_ = kSqlCannotOpen;
    return failed(0, 0, nullptr);
  }
  // The page size first: turning auto-compact on writes the new file's
  // first page, after which its page size is fixed, so the other order
  // drops a page size asked for together with auto-compact.
  if (options_.pageSize != 1024 && sqlPragmaSet(db, "page_size", options_.pageSize) != SQLITE_OK)
    return failed(kSqlCannotOpen, kSqlDetailPageSize, nullptr);
  if (options_.autoCompact && sqlPragmaSet(db, "auto_vacuum", 1) != SQLITE_OK)
    return failed(kSqlCannotOpen, kSqlDetailAutoCompact, nullptr);
  // The probe reads the first page: a wrong key or a damaged header fails
  // here rather than at the first statement.
  sqlite3_stmt* probe = nullptr;
  resultCode_ = sqlite3_prepare_v2(db, "select * from sqlite_master;", 28, &probe, nullptr);
  sqlite3_finalize(probe);
  if (resultCode_ != SQLITE_OK) {
    collectErrorDetails(db);
    return failed(0, 0, nullptr);
  }
  if (!options_.existed) {
    setSqlCompatibilityLevel(db, kSqlCreatedUserVersion);
    sqlPragmaSet(db, "main.user_version", kSqlCreatedUserVersion);
  } else {
    setSqlCompatibilityLevel(db, uint32_t(sqlPragmaRead(db, "user_version")));
  }
  dropKey();
  if (!connection()) {
    // Nobody is left to use or close it.
    closeSqlDatabase(db);
    return;
  }
  database.store(db, std::memory_order_release);
  setWorkerDatabase(db);
}

SqlAttachJob::SqlAttachJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                           std::string enginePath, std::string name, bool existed)
    // The empty key clause keeps the attached file plain: without one the
    // engine would key it with the main database's key.
    : SqlCommandJob(connection, std::move(responder),
                    "ATTACH DATABASE " + sqlStringLiteral(enginePath) + " AS " + sqlStringLiteral(name) + " KEY x'';",
                    "ATTACH", true),
      path_(std::move(enginePath)),
      name_(std::move(name)),
      existed_(existed) {}

void SqlAttachJob::execute(std::atomic<sqlite3*>& database) {
  // A path holding a NUL would attach the file named by its text before
  // the NUL: it names no file.
  if (path_.find('\0') != std::string::npos) {
    fail(kSqlCannotOpen, kSqlDetailConnectionClosed, "Connection closed.");
    return;
  }
  SqlCommandJob::execute(database);
  if (resultCode_ == SQLITE_OK && !existed_ && handle())
    sqlPragmaSet(handle(), sqlQuotedIdentifier(name_) + ".user_version", kSqlCreatedUserVersion);
}

void SqlAttachJob::dispatchResult(sqlite3* database) {
  // The engine answers a file it cannot attach with its generic error.
  if (resultCode_ == SQLITE_ERROR) resultCode_ = kSqlCannotOpen;
  SqlCommandJob::dispatchResult(database);
}

SqlCloseJob::SqlCloseJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                         int codeVersion)
    : SqlJob(connection, std::move(responder), true, codeVersion),
      handle_(connection ? connection->databaseField().exchange(nullptr, std::memory_order_acq_rel) : nullptr) {
  if (connection) connection->setClosing(true);
}

SqlCloseJob::~SqlCloseJob() {
  // A close that never ran (its worker was shut down) still gives the
  // handle up.
  closeHandle(handle_);
}

void SqlCloseJob::execute(std::atomic<sqlite3*>&) {
  sqlite3* db = handle_;
  if (!db) return;
  setWorkerDatabase(nullptr);
  sqlite3_update_hook(db, nullptr, nullptr);
  if (SqlConnectionCore* c = connection()) c->resetStatements();
  while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
  if (sqlHasOpenTransaction(db))
    sqlite3_exec(db, codeVersion() < 10 ? "commit;" : "rollback;", nullptr, nullptr, nullptr);
  // The record must be read before the handle goes.
  resultCode_ = closeSqlDatabase(db);
  handle_ = nullptr;
}

void SqlCloseJob::dispatchResult(sqlite3* database) {
  if (SqlConnectionCore* c = connection()) c->setClosing(false);
  SqlJob::dispatchResult(database);
}

SqlReencryptJob::SqlReencryptJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                                 std::vector<uint8_t> newKey)
    : SqlJob(connection, std::move(responder), false), key_(std::move(newKey)) {}

SqlReencryptJob::~SqlReencryptJob() { wipe(key_); }

void SqlReencryptJob::execute(std::atomic<sqlite3*>& database) {
  sqlite3* db = database.load(std::memory_order_acquire);
  if (!db) {
    fail(1, kSqlDetailNotOpen, kNotOpenText);
  } else {
    resultCode_ = rekeySqlDatabase(db, key_.data(), key_.size());
  }
  wipe(key_);
}

// ---------------------------------------------------------------- worker

class SqlWorker::CancelMessage final : public NetworkASyncMessageImpl {
 public:
  CancelMessage(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder)
      : connection_(connection), responder_(std::move(responder)) {
    connection_->retain();
  }
  ~CancelMessage() override { connection_->release(); }
  void run(AsyncMessageTarget* target) override {
    static_cast<SqlWorker*>(target)->finishCancel();
    if (!connection_->abandoned()) connection_->reportCancel(responder_.get());
  }
  SqlConnectionCore* connection() const { return connection_; }

 private:
  SqlConnectionCore* connection_;
  std::unique_ptr<SqlResponder> responder_;
};

SqlWorker::SqlWorker(MessageTargetOwner* owner) : BackgroundWorker(owner) {}

SqlWorker::~SqlWorker() {
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  delete pendingCancel_;
  pendingCancel_ = nullptr;
}

void SqlWorker::requestCancel(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder) {
  {
    std::lock_guard<std::recursive_mutex> lock(cancelLock_);
    if (!cancelInProgress_ && !pendingCancel_) {
      pendingCancel_ = new CancelMessage(connection, std::move(responder));
      // Held until the answer is posted, as a job's is.
      cancelBusy_ = standin::host::BusyToken(standin::host::hostClock());
    }
    cancelInProgress_ = true;
  }
  if (isQueueEmpty()) wake();
}

void SqlWorker::finishCancel() {
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  cancelInProgress_ = false;
}

bool SqlWorker::cancelInProgress() {
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  return cancelInProgress_;
}

void SqlWorker::setCurrentDatabase(sqlite3* database) {
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  currentDatabase_ = database;
}

void SqlWorker::beforeWait() {
  releasePosted();
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  if (!pendingCancel_) return;
  SqlConnectionCore* c = pendingCancel_->connection();
  c->resetStatements();
  if (sqlite3* db = c->database()) {
    if (sqlHasOpenTransaction(db)) sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
  }
  CancelMessage* m = pendingCancel_;
  pendingCancel_ = nullptr;
  postMessage(m);
  cancelBusy_.release();
}

void SqlWorker::shutdown() {
  // The interrupt comes first: the base shutdown waits for the running job
  // (its detach takes the job's lock), and an endless query would hold the
  // player's exit until it ended.
  stopping_.store(true);
  // An interrupt that reaches the handle before a statement's first step is
  // lost (the engine clears it when a statement starts with none active),
  // so it is repeated while a job still executes; jobs not yet started see
  // the mark and run nothing.
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> lock(cancelLock_);
      if (currentDatabase_) sqlite3_interrupt(currentDatabase_);
    }
    if (!executing_.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  BackgroundWorker::shutdown();
  {
    std::lock_guard<std::recursive_mutex> lock(cancelLock_);
    if (currentDatabase_) sqlite3_interrupt(currentDatabase_);
    currentDatabase_ = nullptr;
    delete pendingCancel_;
    pendingCancel_ = nullptr;
  }
  waitForThread();
}

void SqlWorker::closeWhenIdle() {
  sqlite3* saved;
  {
    std::lock_guard<std::recursive_mutex> lock(cancelLock_);
    saved = currentDatabase_;
    currentDatabase_ = nullptr;
  }
  BackgroundWorker::closeWhenIdle();
  std::lock_guard<std::recursive_mutex> lock(cancelLock_);
  currentDatabase_ = saved;
}

// ------------------------------------------------------------ connection

SqlConnectionCore::SqlConnectionCore(MessageTargetOwner* owner, bool synchronous)
    : owner_(owner), synchronous_(synchronous) {}

SqlConnectionCore::~SqlConnectionCore() = default;

void SqlConnectionCore::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SqlConnectionCore::registerStatement(SqlStatementCore* statement) {
  std::lock_guard<std::mutex> lock(statementsLock_);
  for (SqlStatementCore* s : statements_)
    if (s == statement) return;
  statements_.push_back(statement);
}

void SqlConnectionCore::unregisterStatement(SqlStatementCore* statement) {
  std::lock_guard<std::mutex> lock(statementsLock_);
  for (size_t i = 0; i < statements_.size(); ++i) {
    if (statements_[i] == statement) {
      statements_.erase(statements_.begin() + long(i));
      return;
    }
  }
}

void SqlConnectionCore::resetStatements() {
  // Held while resetting: a statement leaving the list waits, so none is
  // freed under the loop.
  std::lock_guard<std::mutex> lock(statementsLock_);
  for (SqlStatementCore* s : statements_) s->reset();
}

SqlWorker* SqlConnectionCore::worker(bool create) {
  MessageTargetOwner* owner = owner_.load();
  if (synchronous() || !owner || owner->isStopping()) return nullptr;
  if (workerId_) {
    if (AsyncMessageTarget* t = findAsyncMessageTarget(owner->asyncTargetList(), workerId_))
      return static_cast<SqlWorker*>(t);
    workerId_ = 0;
  }
  if (!create) return nullptr;
  auto* w = new SqlWorker(owner);
  if (!w->start()) {
    // Without a thread the target is closed and freed by the next sweep.
    w->close();
    return nullptr;
  }
  workerId_ = w->id();
  // A worker made after an idle close serves a handle opened long before:
  // its shutdown must still be able to interrupt that handle.
  w->setCurrentDatabase(database());
  return w;
}

void SqlConnectionCore::submit(SqlJob* job) {
  if (SqlWorker* w = worker(true)) {
    job->worker_ = w;
    job->busy_ = standin::host::BusyToken(standin::host::hostClock());
    w->enqueue(job);
    return;
  }
  job->synchronous_ = true;
  try {
    job->runSynchronously();
    job->completeOnMainThread();
  } catch (...) {
    delete job;
    throw;
  }
  delete job;
}

void SqlConnectionCore::cancel(std::unique_ptr<SqlResponder> responder) {
  if (sqlite3* db = database()) sqlite3_interrupt(db);
  if (SqlWorker* w = worker(false)) {
    {
      std::lock_guard<std::mutex> lock(statementsLock_);
      for (SqlStatementCore* s : statements_) s->cancel();
    }
    w->requestCancel(this, std::move(responder));
    return;
  }
  resetStatements();
  sqlite3* db = database();
  if (db && sqlHasOpenTransaction(db))
    submit(new SqlCommandJob(this, std::move(responder), "rollback;", "ROLLBACK"));
}

void SqlConnectionCore::abandon() {
  abandoned_.store(true);  // sequentially consistent with the job's current mark
  if (SqlJob* job = currentJob()) {
    // As for a statement: an endless step would hold the main thread.
    if (sqlite3* db = database()) sqlite3_interrupt(db);
    job->detach();
  }
  sqlite3* db = database_.exchange(nullptr, std::memory_order_acq_rel);
  resetStatements();
  // The statements are cancelled and let go of the connection.
  std::vector<SqlStatementCore*> left;
  {
    std::lock_guard<std::mutex> lock(statementsLock_);
    left.swap(statements_);
  }
  for (SqlStatementCore* s : left) {
    s->cancel();
    s->connection_ = nullptr;
    release();
  }
  if (!db) return;
  // Jobs still queued see the mark and run nothing; the close goes behind
  // them, so no job meets a closed handle.
  if (SqlWorker* w = synchronous() ? nullptr : worker(false)) {
    w->enqueue(new AbandonedHandleCloseJob(db));
    return;
  }
  sqlite3_update_hook(db, nullptr, nullptr);
  if (sqlHasOpenTransaction(db)) sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  closeHandle(db);
}

// ----------------------------------------------------------------- texts

int64_t sqlPragmaRead(sqlite3* database, const char* name) {
  int64_t value = 0;
  const std::string sql = std::string("PRAGMA ") + name;
  sqlite3_exec(
      database, sql.c_str(),
      [](void* out, int columns, char** values, char**) -> int {
        uint64_t v = 0;  // wraps rather than overflows on a long text
        bool negative = false;
        if (columns > 0 && values[0]) {
          const char* p = values[0];
          negative = *p == '-';
          if (negative) ++p;
          for (; *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint64_t(*p - '0');
        }
        *static_cast<int64_t*>(out) = int64_t(negative ? 0 - v : v);
        return 1;  // the first row is enough
      },
      &value, nullptr);
  return value;
}

int sqlPragmaSet(sqlite3* database, const std::string& name, int64_t value) {
  const std::string sql = "PRAGMA " + name + " = " + std::to_string(value);
  return sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr);
}

std::string sqlQuotedIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0') break;
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace tq
