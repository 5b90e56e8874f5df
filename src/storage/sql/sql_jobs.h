#pragma once
// The SQL job layer: every operation script starts on a database is one job,
// built on the main thread, executed against the connection's handle and
// completed on the main thread, where its outcome is handed on.
//
// - A synchronous connection runs each job inline inside `submit`; an
//   asynchronous one runs its jobs in submission order on its own
//   `SqlWorker` ("Background work", closed after 10 s without work; the next
//   job starts a new one against the same handle).
// - Cancel is not a job: it interrupts the handle, marks the worker, and is
//   answered once the worker has drained its queue (after a rollback of an
//   open transaction).
// - A connection given up while its handle is open (`abandon`) has the
//   handle closed by its worker after the queue drains, or inline when no
//   worker runs: no handle leaks and no job reports late.
//
// Threads: jobs are created, completed and destroyed on the main thread;
// `execute` runs on the worker (or inline). The connection's handle field is
// atomic because the main thread's property reads and interrupts meet the
// worker's open and close. Locks: the worker's queue lock, its cancel lock,
// each job's lock; never two at once, except that a job's `execute` takes
// the cancel lock (through `isCancelled`, and to set the worker's current
// database) while its job lock is held, and the worker's idle hook takes the
// cancel lock under the queue lock.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/background_worker.h"
#include "standin/host/host_clock.h"

namespace tq {

class SqlConnectionCore;
struct SqlSchemaPortion;
class SqlStatementCore;
class SqlWorker;

// Codes of this layer besides the engine's.
constexpr int kSqlAborted = 4;      // cancelled or stopped
constexpr int kSqlCannotOpen = 14;  // open, attach and their key checks
// Detail ids and texts the jobs give themselves.
constexpr int kSqlDetailConnectionClosed = 1001;
constexpr int kSqlDetailNotOpen = 1002;
constexpr int kSqlDetailAutoCompact = 1005;
constexpr int kSqlDetailPageSize = 1006;
constexpr int kSqlDetailKeyForPlainFile = 1011;
// The user_version a database created here carries.
constexpr int kSqlCreatedUserVersion = 5100103;

// What script passed as the responder of an operation. The script layer
// holds its object through this (a registered root); a job owns it and
// destroys it on the main thread, except while the player closes: a job
// that finishes after its worker's target was closed is freed with its
// completion on the worker thread, so an implementation must not touch
// script objects in its destructor (hand the root back to the main
// thread). The same holds for the cores' last references, which messages
// dropped by a closed target give up on the worker.
class SqlResponder {
 public:
  virtual ~SqlResponder() = default;
};

class SqlJob : public BackgroundJob {
 public:
  // Takes a reference to the connection. codeVersion is the movie version
  // of the content whose script made the job.
  SqlJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, bool collectDetails,
         int codeVersion = 100);
  ~SqlJob() override;

  virtual const char* operation() const = 0;

  // Worker thread: runs the job when it still has its connection.
  void run(BackgroundJobContext& context) final;
  // Main thread: hands the outcome on when the connection is still held,
  // then lets go of the connection and the responder.
  void complete(MessageTargetOwner* owner) final;
  // The worker is shut down: the job reports nothing.
  void cancel() final { detach(); }

  // Inline on the main thread (synchronous connections).
  void runSynchronously();
  void completeOnMainThread();
  // Waits for a running execute, then drops the script's objects; the job
  // still finishes but reports nothing.
  void detach();
  // True once the connection's worker has a cancel in progress (and from
  // then on); false for a synchronous job.
  bool isCancelled();

  int resultCode() const { return resultCode_; }
  int detailId() const { return detailId_; }
  bool hasDetailText() const { return hasDetailText_; }
  const std::string& detailText() const { return detailText_; }
  const std::vector<std::string>& detailArguments() const { return detailArguments_; }
  int codeVersion() const { return codeVersion_; }
  bool synchronous() const { return synchronous_; }
  SqlConnectionCore* connection() const { return connection_.load(std::memory_order_acquire); }
  SqlResponder* responder() const { return responder_.get(); }

 protected:
  // The connection's handle field; worker thread or inline.
  virtual void execute(std::atomic<sqlite3*>& database) = 0;
  // Main thread, only while the connection is held.
  virtual void dispatchResult(sqlite3* database);
  virtual void releaseScriptObjects();
  // The connection's (and a statement job's statement's) current job, set
  // while execute runs.
  virtual void setCurrent();
  virtual void clearCurrent();
  SqlWorker* worker() const { return worker_; }
  void setCollectDetails(bool collect) { collectDetails_ = collect; }
  void addDetailArgument(std::string argument) { detailArguments_.push_back(std::move(argument)); }

  // After a failure (and when the job collects them), the handle's
  // extended error record.
  void collectErrorDetails(sqlite3* database);
  void fail(int code, int detailId, const char* text);
  // The worker's current database (the handle a shutdown interrupts).
  void setWorkerDatabase(sqlite3* database);

  int resultCode_ = 0;
  // Held from the hand-over to a worker until the job has done its work
  // (and let go while it waits for the main thread to take rows), so a
  // run on the virtual clock sees each answer at the same point.
  standin::host::BusyToken busy_;

 private:
  friend class SqlConnectionCore;

  SqlWorker* worker_ = nullptr;
  bool synchronous_ = false;
  bool cancelSeen_ = false;
  bool collectDetails_;
  int codeVersion_;
  std::recursive_mutex jobLock_;
  std::atomic<SqlConnectionCore*> connection_;
  std::unique_ptr<SqlResponder> responder_;
  int detailId_ = -1;
  bool hasDetailText_ = false;
  std::string detailText_;
  std::vector<std::string> detailArguments_;
};

// Runs SQL text the layer built (or script built and the layer checked)
// with the engine's exec, which the restriction of script text does not
// apply to. The handle is the connection's when the job is made: jobs
// queued before a close still run on it (the close runs after them).
class SqlCommandJob : public SqlJob {
 public:
  SqlCommandJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, std::string sql,
                const char* operation, bool collectDetails = true, int codeVersion = 100);
  const char* operation() const override { return operation_; }
  const std::string& sql() const { return sql_; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;

  sqlite3* handle() const { return handle_; }

 private:
  std::string sql_;
  const char* operation_;
  sqlite3* handle_;
};

struct SqlOpenOptions {
  std::string enginePath;  // UTF-8; ":memory:" for an in-memory database
  bool existed = false;    // the file existed before the open
  int flags = 6;           // 1 read-only, 2 read-write, 6 read-write and create
  bool autoCompact = false;
  int pageSize = 1024;
  std::vector<uint8_t> key;  // empty: no key (wiped when the job lets go of it)
};

class SqlOpenJob final : public SqlJob {
 public:
  SqlOpenJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, SqlOpenOptions options,
             int codeVersion = 100);
  ~SqlOpenJob() override;
  const char* operation() const override { return "OPEN"; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;

 private:
  void dropKey();
  SqlOpenOptions options_;
};

// Takes the handle from the connection when made (the connection reads
// closed from then on, but stays connected until the job is delivered).
class SqlCloseJob final : public SqlJob {
 public:
  SqlCloseJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, int codeVersion = 100);
  ~SqlCloseJob() override;
  const char* operation() const override { return "CLOSE"; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;
  void dispatchResult(sqlite3* database) override;

 private:
  sqlite3* handle_;
};

// Attaches another database file to the connection's handle under a
// schema name, without a key: the text is built here from the engine path
// and the name, both as SQL string literals. A file it creates gets the
// created files' user_version in the attached schema.
class SqlAttachJob final : public SqlCommandJob {
 public:
  SqlAttachJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, std::string enginePath,
               std::string name, bool existed);
  const std::string& enginePath() const { return path_; }
  const std::string& name() const { return name_; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;
  void dispatchResult(sqlite3* database) override;

 private:
  std::string path_;
  std::string name_;
  bool existed_;
};

class SqlReencryptJob final : public SqlJob {
 public:
  SqlReencryptJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                  std::vector<uint8_t> newKey);
  ~SqlReencryptJob() override;
  const char* operation() const override { return "REENCRYPT"; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;

 private:
  std::vector<uint8_t> key_;
};

// One per asynchronous connection while it has work.
class SqlWorker final : public BackgroundWorker {
 public:
  explicit SqlWorker(MessageTargetOwner* owner);
  ~SqlWorker() override;

  // Main thread. The first cancel makes the message that answers it; a
  // second one while it is in progress is answered by the same message.
  void requestCancel(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder);
  // Main thread, from the cancel message.
  void finishCancel();
  bool cancelInProgress();

  void setCurrentDatabase(sqlite3* database);
  // Set when the shutdown begins: a job waiting for the main thread stops
  // waiting (the main thread is in the shutdown, waiting for the job).
  bool stopping() const { return stopping_.load(); }
  // Worker thread, around each job's execute (see SqlJob::run).
  void setExecuting(bool executing) { executing_.store(executing); }
  // Interrupts the current database, then the base shutdown (the running
  // job detached, queued ones dropped), then waits for the thread.
  void shutdown() override;
  // Closing an idle worker never interrupts the open database.
  void closeWhenIdle() override;
  // Worker thread: a finished job's busy token, kept until its completion
  // is posted (the loop posts it right after the job returns), so the
  // virtual clock cannot run past the answer. Let go when the next job
  // starts or the worker waits.
  void keepUntilPosted(standin::host::BusyToken token) { posted_ = std::move(token); }
  void releasePosted() { posted_.release(); }

 protected:
  void beforeWait() override;

 private:
  class CancelMessage;
  std::recursive_mutex cancelLock_;
  CancelMessage* pendingCancel_ = nullptr;
  bool cancelInProgress_ = false;
  sqlite3* currentDatabase_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> executing_{false};
  standin::host::BusyToken posted_;  // worker thread
  standin::host::BusyToken cancelBusy_;  // under the cancel lock
};

// The native half of a connection as the job layer sees it. Reference
// counted (jobs and messages hold references across threads); the script
// layer holds one and overrides the outcome hooks.
class SqlConnectionCore {
 public:
  SqlConnectionCore(MessageTargetOwner* owner, bool synchronous);

  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // Hands a freshly built job to the connection: queued on the worker, or
  // run and completed inline (a throw from completion destroys the job and
  // passes on).
  void submit(SqlJob* job);
  // The live worker; a new one when create is set. Null for a synchronous
  // connection or while the owner is stopping.
  SqlWorker* worker(bool create);
  // Interrupts the handle; with a worker, marks it and answers with a
  // cancel report once its queue is drained; without one, rolls back an
  // open transaction through a ROLLBACK job (nothing is reported when none
  // is open).
  void cancel(std::unique_ptr<SqlResponder> responder);
  // The script object goes: a running job is detached; the handle is
  // closed (by the worker after its queue when there is one).
  void abandon();

  bool synchronous() const { return synchronous_.load(); }
  void setSynchronous(bool synchronous) { synchronous_.store(synchronous); }
  sqlite3* database() const { return database_.load(std::memory_order_acquire); }
  std::atomic<sqlite3*>& databaseField() { return database_; }
  bool closing() const { return closing_.load(); }
  void setClosing(bool closing) { closing_.store(closing); }
  bool connected() const { return database() || closing(); }
  SqlJob* currentJob() const { return currentJob_.load(); }
  void setCurrentJob(SqlJob* job) { currentJob_.store(job); }
  MessageTargetOwner* owner() const { return owner_.load(); }
  // The owner is going away (its targets are shut down): from now on no
  // worker is made or found, and an abandon closes the handle inline.
  // Main thread.
  void forgetOwner() { owner_.store(nullptr); }
  // Set by abandon: jobs still queued run nothing and report nothing.
  bool abandoned() const { return abandoned_.load(); }

  // Main thread: a job's outcome (the script layer turns it into events or
  // responder calls, or throws it for a synchronous job without responder).
  virtual void reportSuccess(SqlJob& job) {}
  virtual void reportError(SqlJob& job) {}
  virtual void reportCancel(SqlResponder* responder) {}
  // Rows of a schema job, before its outcome.
  virtual void schemaRowsArrived(SqlSchemaPortion& portion) {}
  // A row changed by an execute job made while update listeners were
  // registered (action 9 delete, 18 insert, 23 update); main thread, in
  // order with the job's rows and before its outcome.
  virtual void rowUpdated(int action, const std::string& table, double rowId) {}
  // Counted registrations of update listeners (never below 0). Main thread.
  void registerUpdateListener() { ++updateListeners_; }
  void unregisterUpdateListener() {
    if (updateListeners_ > 0) --updateListeners_;
  }
  int updateListeners() const { return updateListeners_; }
  // The statements whose connection this is (SqlStatementCore::setConnection).
  void registerStatement(SqlStatementCore* statement);
  void unregisterStatement(SqlStatementCore* statement);
  // Every registered statement reset (a cancel, a close): worker thread, or
  // the main thread without a worker.
  void resetStatements();

 protected:
  virtual ~SqlConnectionCore();

 private:
  std::atomic<int> refs_{1};
  std::atomic<MessageTargetOwner*> owner_;  // null once forgotten; read by workers
  std::atomic<bool> synchronous_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<sqlite3*> database_{nullptr};
  std::atomic<SqlJob*> currentJob_{nullptr};
  std::mutex statementsLock_;
  std::vector<SqlStatementCore*> statements_;
  uint64_t workerId_ = 0;  // main thread; 0 until a worker exists
  int updateListeners_ = 0;  // main thread
};

// Runs "PRAGMA <name>" and reads the first column of its row as a decimal
// integer (0 for null or no row).
int64_t sqlPragmaRead(sqlite3* database, const char* name);
// Runs "PRAGMA <name> = <value>"; the engine's code.
int sqlPragmaSet(sqlite3* database, const std::string& name, int64_t value);
// An SQL identifier in double quotes, inner double quotes doubled; a NUL
// ends the name.
std::string sqlQuotedIdentifier(const std::string& name);

}  // namespace tq
