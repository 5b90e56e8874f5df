/*
 * Runs script SQL on a prepared statement that outlives each job, so a later job can run it again
 * or go on from the row where the last one paused. A job prepares or reuses the engine statement,
 * binds the parameters, steps it and hands rows over in portions; dispatchResult then settles the
 * statement's state and reports. The statement and its jobs share atomic flags for cancelling,
 * completion and abandonment, while a lock guards the engine pointer. Row messages hold references
 * and a shared counter, which slows the worker when the main thread falls behind.
 */
#include "storage/sql/sql_statement.h"

#include <chrono>
#include <cstdio>

#include "platform/text/utf.h"

namespace tq {

namespace {

// The size a copied row adds to its portion.
size_t cellBytes(const SqlCell& c) {
  // A three-character text counts 12 + 2 * 4 = 20, the same as a number; a null counts the base 12
  // alone.
  switch (c.type) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return 12 + 8;
    case SQLITE_TEXT: return 12 + 2 * (c.text.size() + 1);
    case SQLITE_BLOB: return 12 + c.blob.size();
    default: return 12;
  }
}

}  // namespace

// ------------------------------------------------------------- statement

SqlStatementCore::~SqlStatementCore() {
  // Leaves the connection's list first, so the connection no longer holds a pointer to a statement
  // being destroyed.
  setConnection(nullptr);
  std::lock_guard<std::mutex> lock(lock_);
  sqlite3_finalize(engineStatement_);
}

void SqlStatementCore::release() {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes other threads' earlier writes visible before the delete.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void SqlStatementCore::setConnection(SqlConnectionCore* connection) {
  if (connection == connection_) return;
  // The new connection is retained before the old one is let go. The old one is told to forget
  // this statement before its release, as that release may be the last.
  if (connection) connection->retain();
  if (connection_) {
    connection_->unregisterStatement(this);
    connection_->release();
  }
  connection_ = connection;
  if (connection_) connection_->registerStatement(this);
}

// The pointer is taken out under the lock and finalized outside it, so a thread calling prepared()
// does not wait for the engine. Finalizing null does nothing, which makes a second reset harmless.
// A kind of -1 means not yet known.
void SqlStatementCore::reset() {
  sqlite3_stmt* s;
  {
    std::lock_guard<std::mutex> lock(lock_);
    s = engineStatement_;
    engineStatement_ = nullptr;
  }
  sqlite3_finalize(s);
  cancelRequested_.store(false);
  complete_.store(true);
  kind_.store(-1);
}

void SqlStatementCore::cancel() {
  // With no job queued or running, the statement can be finalized at once. Otherwise the worker
  // may be using it, so only the flag is set and the job resets the statement when it sees it.
  if (!connection_ || connection_->synchronous() || (!currentJob() && !executing())) reset();
  if (executing() || !complete()) cancelRequested_.store(true);
}

void SqlStatementCore::abandon() {
  abandoned_.store(true);  // sequentially consistent with a job's current mark
  cancelRequested_.store(true);
  if (SqlJob* job = currentJob()) {
    // A step runs until it answers: one that never does (an endless
    // query) would hold the main thread in the detach below.
    if (connection_) {
      if (sqlite3* db = connection_->database()) sqlite3_interrupt(db);
    }
    job->detach();
  }
  // Comes after the detach, since the interrupt above still needs the connection's database
  // handle.
  setConnection(nullptr);
  reset();
}

bool SqlStatementCore::prepared() const {
  std::lock_guard<std::mutex> lock(lock_);
  return engineStatement_ != nullptr;
}

// ------------------------------------------------------------ hand-over

struct SqlExecuteJob::Flow {
  std::mutex lock;
  std::condition_variable taken;
  int undelivered = 0;
  void done() {
    std::lock_guard<std::mutex> g(lock);
    --undelivered;
    taken.notify_all();
  }
};

// Rows for the main thread; its destruction (run or dropped) lets the job
// hand over the next portion.
class SqlExecuteJob::RowsMessage final : public NetworkASyncMessageImpl {
 public:
  RowsMessage(SqlStatementCore* statement, SqlRowPortion portion, std::shared_ptr<Flow> flow)
      : statement_(statement), portion_(std::move(portion)), flow_(std::move(flow)) {
    statement_->retain();
  }
  ~RowsMessage() override {
    statement_->release();
    flow_->done();
  }
  // Checked on delivery, not on posting, because the connection may have closed or the statement
  // been abandoned while the message waited.
  void run(AsyncMessageTarget*) override {
    SqlConnectionCore* c = statement_->connection();
    if (c && !c->abandoned() && !statement_->abandoned()) statement_->rowsArrived(portion_);
  }

 private:
  SqlStatementCore* statement_;
  SqlRowPortion portion_;
  std::shared_ptr<Flow> flow_;
};

// A row change for the main thread, queued in order with the rows.
class SqlExecuteJob::UpdateMessage final : public NetworkASyncMessageImpl {
 public:
  UpdateMessage(SqlConnectionCore* connection, int action, std::string table, double rowId)
      : connection_(connection), action_(action), table_(std::move(table)), rowId_(rowId) {
    connection_->retain();
  }
  ~UpdateMessage() override { connection_->release(); }
  void run(AsyncMessageTarget*) override {
    if (!connection_->abandoned()) connection_->rowUpdated(action_, table_, rowId_);
  }

 private:
  SqlConnectionCore* connection_;
  int action_;
  std::string table_;
  double rowId_;
};

// The engine calls this in the middle of a step, so an asynchronous job only posts a message and
// leaves the listeners to the main thread. Row ids become doubles, which are exact up to 2^53.
void SqlExecuteJob::updateHook(void* self, int action, const char*, const char* table, sqlite3_int64 rowId) {
  auto* job = static_cast<SqlExecuteJob*>(self);
  SqlConnectionCore* c = job->connection();
  if (!c) return;
  const std::string name = table ? table : "";
  if (job->synchronous() || !job->worker())
    c->rowUpdated(action, name, double(rowId));
  else
    job->worker()->postMessage(new UpdateMessage(c, action, name, double(rowId)));
}

// ------------------------------------------------------------------- job

SqlExecuteJob::SqlExecuteJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                             SqlStatementCore* statement, const char16_t* text,
                             std::vector<SqlParameter> parameters, int32_t prefetch, bool finalizeFirst)
    : SqlJob(connection, std::move(responder), true),
      statement_(statement),
      hasText_(text != nullptr),
      parameters_(std::move(parameters)),
      prefetch_(prefetch),
      finalizeFirst_(finalizeFirst),
      database_(connection ? connection->database() : nullptr),
      installUpdateHook_(database_ && connection->updateListeners() > 0),
      flow_(std::make_shared<Flow>()) {
  // The job keeps its own reference, given back in releaseScriptObjects.
  if (statement) statement->retain();
  if (text) text_ = text;
}

SqlExecuteJob::~SqlExecuteJob() { releaseScriptObjects(); }

void SqlExecuteJob::releaseScriptObjects() {
  // The exchange lets just one caller take the pointer, so calling this again from the destructor
  // cannot release the statement twice.
  if (SqlStatementCore* s = statement_.exchange(nullptr, std::memory_order_acq_rel)) {
    SqlJob* self = this;
    // Clears the mark only if it still names this job; a later job may already have taken its
    // place.
    s->currentJob_.compare_exchange_strong(self, nullptr);
    s->release();
  }
  SqlJob::releaseScriptObjects();
}

void SqlExecuteJob::setCurrent() {
  SqlJob::setCurrent();
  if (SqlStatementCore* s = statement()) s->currentJob_.store(this);
}

void SqlExecuteJob::clearCurrent() {
  SqlJob::clearCurrent();
  if (SqlStatementCore* s = statement()) s->currentJob_.store(nullptr);
}

// A missing statement counts as a stop, so callers that get false here found a statement to work
// with.
bool SqlExecuteJob::shouldStop() {
  SqlStatementCore* s = statement();
  return !s || s->abandoned() || s->cancelRequested() || isCancelled();
}

void SqlExecuteJob::stopped() {
  if (SqlStatementCore* s = statement()) s->reset();
  parameters_.clear();
  portion_.rows.clear();
  resultCode_ = kSqlAborted;
  setCollectDetails(false);
}

void SqlExecuteJob::execute(std::atomic<sqlite3*>&) {
  if (!installUpdateHook_) return executeStatement();
  // The engine keeps one hook per connection, with this job as its argument. It is removed on
  // every way out, exceptions included, or a later change would call into a destroyed job.
  sqlite3_update_hook(database_, &SqlExecuteJob::updateHook, this);
  try {
    executeStatement();
  } catch (...) {
    sqlite3_update_hook(database_, nullptr, nullptr);
    throw;
  }
  sqlite3_update_hook(database_, nullptr, nullptr);
}

void SqlExecuteJob::executeStatement() {
  SqlStatementCore* st = statement();
  sqlite3* db = database_;
  if (shouldStop() || !db) return stopped();
  if (finalizeFirst_) st->reset();
  sqlite3_stmt* s;
  {
    std::lock_guard<std::mutex> lock(st->lock_);
    s = st->engineStatement_;
  }
  // Three cases follow: no engine statement prepares the text, a complete one is rewound to run
  // again, and an incomplete one is left alone so stepping goes on after the last row given.
  if (!s) {
    int kind = -1;
    resultCode_ = prepareScriptSql(db, text_.c_str(), &s, &kind);
    if (resultCode_ != SQLITE_OK || !s) {
      // Text with no statement in it (white space, a comment) prepares to
      // nothing: that is done, with no rows.
      st->reset();
      parameters_.clear();
      collectErrorDetails(db);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(st->lock_);
      st->engineStatement_ = s;
    }
    if (st->kind_.load() < 0) st->kind_.store(kind);
    st->complete_.store(false);
  } else if (st->complete()) {
    // Rewinding keeps the earlier bindings, so a job without text can run the statement again with
    // the same values.
    resultCode_ = sqlite3_reset(s);
    st->complete_.store(resultCode_ != SQLITE_OK);
    if (resultCode_ != SQLITE_OK) {
      collectErrorDetails(db);
      return;
    }
  }
  if (hasText_) {
    if (!checkParameters(s)) return;
    if ((resultCode_ = bind(s)) != SQLITE_OK) {
      parameters_.clear();
      collectErrorDetails(db);
      return;
    }
    // The values are no longer needed, since the engine made its own copies while binding.
    parameters_.clear();
  }
  step(s);
  if (shouldStop()) return stopped();
  collectErrorDetails(db);
  // Read before any reset below, which would put it back to -1.
  const int kind = st->kind();
  if (kind == SQLITE_DELETE || kind == SQLITE_INSERT || kind == SQLITE_UPDATE)
    rowsAffected_ = double(sqlite3_changes(db));
  if (kind == SQLITE_INSERT) lastInsertRowID_ = double(sqlite3_last_insert_rowid(db));
  if (resultCode_ != SQLITE_ROW && resultCode_ != SQLITE_DONE) {
    st->reset();
  } else if (resultCode_ == SQLITE_DONE && kind != SQLITE_DELETE && kind != SQLITE_INSERT &&
             kind != SQLITE_SELECT && kind != SQLITE_UPDATE) {
    st->reset();
  }
}

// Resolves each value to the engine's index, which starts at 1. Equal counts pass to the name
// check, and so do values given to SQL that has no parameters: named ones are then reported as
// missing, while unnamed ones pass here and fail in bind with SQLITE_RANGE.
bool SqlExecuteJob::checkParameters(sqlite3_stmt* s) {
  const int n = sqlite3_bind_parameter_count(s);
  const size_t count = parameters_.size();
  if ((n > 0 && count == size_t(n)) || (n == 0 && count > 0)) {
    std::vector<std::string> missing;
    for (SqlParameter& p : parameters_) {
      if (!p.named) {
        // Unnamed values come with indices from 0, the engine's start at 1.
        p.index = p.index + 1;
      } else {
        const std::string name = utf8OfUtf16(p.name);
        // A name holding a NUL names no parameter (it would match the one
        // spelled as its text before the NUL).
        p.index = name.find('\0') == std::string::npos ? sqlite3_bind_parameter_index(s, name.c_str()) : 0;
        if (p.index == 0) missing.push_back(name.substr(0, name.find('\0')));
      }
    }
    if (missing.empty()) return true;
    std::string text;
    // Joins the names as a phrase: three give 'a', 'b' and 'c', two give 'a' and 'b'.
    for (size_t i = 0; i < missing.size(); ++i) {
      if (i == 0)
        text += "'" + missing[i] + "'";
      else if (i + 1 < missing.size())
        text += ", '" + missing[i] + "'";
      else
        text += " and '" + missing[i] + "'";
    }
    text += " parameter name(s) found in parameters property but not in the SQL specified.";
    fail(1, 1003, text.c_str());
    for (std::string& m : missing) addDetailArgument(std::move(m));
    parameters_.clear();
    return false;
  }
  if (n > 0) {
    char head[200];
    std::snprintf(head, sizeof head,
                  "Mismatch in parameter count. Found %d in SQL specified and %d value(s) set in parameters "
                  "property.\n",
                  n, int(count));
    std::string text = head;
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) {
      const char* name = sqlite3_bind_parameter_name(s, i);
      // A plain ? has no name, so it adds to the count but not to the list.
      if (!name) continue;
      if (i == 1) text += "Expecting values for ";
      if (i == 1)
        text += std::string("'") + name + "'";
      else if (i < n)
        text += std::string(", '") + name + "'";
      else
        text += std::string(" and '") + name + "'";
      names.push_back(name);
    }
    fail(1, 1004, text.c_str());
    addDetailArgument(std::to_string(n));
    addDetailArgument(std::to_string(count));
    for (std::string& name : names) addDetailArgument(std::move(name));
    parameters_.clear();
    return false;
  }
  return true;
}

int SqlExecuteJob::bind(sqlite3_stmt* s) {
  // Stops at the first value the engine refuses and returns its code.
  for (const SqlParameter& p : parameters_) {
    const SqlParameterValue& v = p.value;
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlParameterValue::kInt: rc = sqlite3_bind_int(s, p.index, v.integer); break;
      case SqlParameterValue::kDouble: rc = sqlite3_bind_double(s, p.index, v.number); break;
      case SqlParameterValue::kText:
      case SqlParameterValue::kXml:
      case SqlParameterValue::kXmlList:
        // The length, not the terminator: a text holding a NUL is bound whole.
        rc = sqlite3_bind_text16(s, p.index, v.text.data(), int(v.text.size() * 2), SQLITE_TRANSIENT);
        break;
      case SqlParameterValue::kObject:
        rc = sqlite3_bind_blob(s, p.index, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT);
        break;
      case SqlParameterValue::kBoolean: rc = sqlite3_bind_int(s, p.index, v.integer ? 1 : 0); break;
      case SqlParameterValue::kDate:
        // An invalid date is stored as null.
        rc = v.dateValid ? sqlBindDate(s, p.index, v.date) : sqlite3_bind_null(s, p.index);
        break;
      case SqlParameterValue::kNull:
      default: rc = sqlite3_bind_null(s, p.index); break;
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

void SqlExecuteJob::step(sqlite3_stmt* s) {
  // Any other prefetch steps nothing; the outcome stays the prepare's or
  // the binding's.
  if (prefetch_ <= 0 && prefetch_ != -1) return;
  // A prefetch of -1 takes every row. With 2 and five rows, two are stepped and the result stays
  // SQLITE_ROW, so the statement is left incomplete and the next job starts at the third. With
  // exactly two rows it also ends on SQLITE_ROW, and the next job finds the end.
  int32_t stepped = 0;
  resultCode_ = SQLITE_DONE;
  while (!shouldStop()) {
    resultCode_ = sqlite3_step(s);
    if (resultCode_ != SQLITE_ROW) break;
    const int n = sqlite3_column_count(s);
    // Built from the first row and then shared by the portions, so a query without rows has no
    // column list.
    if (!columns_) {
      auto columns = std::make_shared<std::vector<SqlColumn>>();
      for (int i = 0; i < n; ++i) {
        SqlColumn c;
        const char* name = sqlite3_column_name(s, i);
        c.name = name ? name : "";
        for (char& ch : c.name)
          if (ch == '.') ch = '_';
        c.kind = sqlColumnKind(s, i);
        columns->push_back(std::move(c));
      }
      columns_ = std::move(columns);
    }
    SqlRow row;
    row.cells.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      SqlCell& c = row.cells[size_t(i)];
      c.type = sqlite3_column_type(s, i);
      switch (c.type) {
        case SQLITE_INTEGER:
        // Integers are carried as doubles as well; the cell's type still tells the two apart.
        case SQLITE_FLOAT: c.number = sqlite3_column_double(s, i); break;
        case SQLITE_TEXT: {
          const auto* t = static_cast<const char16_t*>(sqlite3_column_text16(s, i));
          // Asked for after the UTF-16 text, so the byte count is that of the converted form; half
          // of it is the number of units.
          const int bytes = sqlite3_column_bytes16(s, i);
          if (t) c.text.assign(t, size_t(bytes) / 2);
          break;
        }
        case SQLITE_BLOB: {
          const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
          const int bytes = sqlite3_column_bytes(s, i);
          // The engine returns null for an empty blob; the cell then stays empty but keeps its
          // blob type.
          if (b && bytes > 0) c.blob.assign(b, b + bytes);
          break;
        }
        default: c.type = SQLITE_NULL; break;
      }
      portion_.bytes += cellBytes(c);
    }
    portion_.rows.push_back(std::move(row));
    // The stop test comes first because handOver uses the statement without checking it.
    if (portion_.bytes >= size_t(kPortionBytes) && !shouldStop()) handOver(false);
    ++stepped;
    if (prefetch_ != -1 && stepped >= prefetch_) break;
  }
  if (!portion_.rows.empty() && !shouldStop()) handOver(true);
}

void SqlExecuteJob::handOver(bool last) {
  SqlStatementCore* st = statement();
  portion_.columns = columns_;
  if (synchronous() || !worker()) {
    // Inline: the statement takes the rows at once.
    st->rowsArrived(portion_);
    portion_ = SqlRowPortion();
    ++portionsPosted_;
    return;
  }
  {
    std::lock_guard<std::mutex> g(flow_->lock);
    // Raised before posting, since the main thread may run and destroy the message at once and
    // lower the count.
    ++flow_->undelivered;
  }
  worker()->postMessage(new RowsMessage(st, std::move(portion_), flow_));
  portion_ = SqlRowPortion();
  ++portionsPosted_;
  if (last) return;
  // One portion undelivered at most; the checks end the wait for a stop,
  // a shutdown, a detach, or an owner that no longer delivers.
  std::unique_lock<std::mutex> g(flow_->lock);
  // After the first portion the count is 1 and stepping goes on; a second makes it 2, and the
  // worker waits here until the main thread is done with one.
  while (flow_->undelivered > 1) {
    flow_->taken.wait_for(g, std::chrono::milliseconds(10));
    // The lock is let go during the checks so that a message being destroyed can lower the count.
    // The short timed wait is needed because a stop or shutdown does not signal this condition.
    g.unlock();
    SqlConnectionCore* c = connection();
    const bool give = shouldStop() || worker()->stopping() || !c || c->abandoned() || !c->owner() ||
                      c->owner()->isStopping();
    g.lock();
    if (give) break;
  }
}

void SqlExecuteJob::dispatchResult(sqlite3*) {
  SqlStatementCore* st = statement();
  // With the statement gone or abandoned there is nobody to report to.
  if (!st || st->abandoned()) return;
  st->executing_.store(false);
  // Cleared so that a cancel meant for this run does not stop the next one.
  st->cancelRequested_.store(false);
  // An interrupted step is reported as aborted too, without engine details.
  if (shouldStop() || resultCode_ == SQLITE_INTERRUPT) {
    resultCode_ = kSqlAborted;
    setCollectDetails(false);
  }
  if (resultCode_ == SQLITE_ROW || resultCode_ == SQLITE_DONE || resultCode_ == SQLITE_OK) {
    // Only SQLITE_ROW leaves the statement open for more rows; the others let the next run start
    // from the beginning. The flag is set before the report so that code called from it sees the
    // settled state.
    st->complete_.store(resultCode_ != SQLITE_ROW);
    st->reportResult(*this);
  } else {
    st->complete_.store(true);
    st->reportError(*this);
  }
}

}  // namespace tq
