#pragma once
// Statement execution as the job layer runs it: one execute job prepares
// script text (restricted), checks and binds the parameters, steps up to
// its prefetch rows and copies them out of the engine; the main thread gets
// the rows in portions that close at 51,200 bytes of row data, always
// before the job's own result.
//
// Values stay native here: the statement natives turn script values into
// `SqlParameter`s before the job is made, and copied cells into script
// values when a portion arrives.
//
// An asynchronous job keeps at most one portion undelivered: it waits for
// the main thread to take the last one before handing over the next, so a
// large result costs memory of about two portions however busy the main
// thread is. The wait ends on cancel, on the statement's cancel request, on
// a detach and when the connection is abandoned or its owner stops.

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_jobs.h"

namespace tq {

class SqlExecuteJob;

// One value given in the statement's parameters, by its kind.
struct SqlParameterValue {
  enum Kind : int32_t {
    kInt = 0,      // an int32 number
    kDouble = 1,   // another number
    kText = 2,
    kObject = 3,   // any other object, as the bytes of its serialized form
    kNull = 4,     // null or undefined
    kBoolean = 5,
    kDate = 6,     // local calendar fields; dateValid false for an invalid time
    kXml = 7,      // its XML text
    kXmlList = 8,
  };
  Kind kind = kNull;
  int32_t integer = 0;
  double number = 0;
  std::u16string text;
  std::vector<uint8_t> bytes;
  SqlCalendarTime date;
  bool dateValid = false;
};

struct SqlParameter {
  bool named = false;
  std::u16string name;  // with its prefix character (":a", "@a", "$a")
  int32_t index = 0;    // an index key (0 binds the first parameter)
  SqlParameterValue value;
};

struct SqlColumn {
  std::string name;  // the engine's column name, '.' replaced by '_'
  char kind = 'b';   // the origin column's declared kind (sqlColumnKind)
};

// One copied cell: its engine type (1 integer, 2 float, 3 text, 4 blob,
// 5 null) and value; numbers as doubles.
struct SqlCell {
  int type = SQLITE_NULL;
  double number = 0;
  std::u16string text;
  std::vector<uint8_t> blob;
};

struct SqlRow {
  std::vector<SqlCell> cells;
};

struct SqlRowPortion {
  std::shared_ptr<const std::vector<SqlColumn>> columns;
  std::vector<SqlRow> rows;
  size_t bytes = 0;  // the row data's size as the hand-over counts it
};

// The native state of one statement object. Reference counted: the script
// object holds one reference, a running execute job another.
class SqlStatementCore {
 public:
  SqlStatementCore() = default;

  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release();

  // Registers with the connection's statements (unregisters from the last);
  // null leaves it unregistered. Main thread.
  void setConnection(SqlConnectionCore* connection);
  SqlConnectionCore* connection() const { return connection_; }

  // Finalizes the prepared statement; complete, no cancel, kind -1.
  void reset();
  // The statement native's cancel: a synchronous connection's statement or
  // one with no job queued or running is reset; a queued or running
  // execution or pending rows are then marked, and the job stops with code
  // 4 (and resets the statement on its own thread: a reset here could
  // finalize the statement under a job just starting).
  void cancel();
  // The script object goes: a running job is marked and detached, the
  // statement leaves its connection and is finalized.
  void abandon();

  bool prepared() const;
  bool complete() const { return complete_.load(); }
  bool executing() const { return executing_.load(); }
  void setExecuting(bool executing) { executing_.store(executing); }
  bool cancelRequested() const { return cancelRequested_.load(); }
  // Set by abandon: jobs still queued for the statement stop at once and
  // report nothing.
  bool abandoned() const { return abandoned_.load(); }
  int kind() const { return kind_.load(); }
  SqlJob* currentJob() const { return currentJob_.load(); }

  // Main thread: rows of the running job, then its outcome.
  virtual void rowsArrived(SqlRowPortion& portion) {}
  virtual void reportResult(SqlExecuteJob& job) {}
  virtual void reportError(SqlExecuteJob& job) {}

 protected:
  virtual ~SqlStatementCore();

 private:
  friend class SqlExecuteJob;
  friend class SqlConnectionCore;

  std::atomic<int> refs_{1};
  SqlConnectionCore* connection_ = nullptr;  // main thread
  mutable std::mutex lock_;                  // the engine statement
  sqlite3_stmt* engineStatement_ = nullptr;
  std::atomic<bool> complete_{true};
  std::atomic<bool> executing_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> abandoned_{false};
  std::atomic<int> kind_{-1};
  std::atomic<SqlJob*> currentJob_{nullptr};
};

class SqlExecuteJob final : public SqlJob {
 public:
  static constexpr int32_t kPortionBytes = 51200;

  // A text starts a new execution (parameters bound); no text continues
  // the prepared statement for `next`. prefetch -1 steps every row.
  SqlExecuteJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                SqlStatementCore* statement, const char16_t* text, std::vector<SqlParameter> parameters,
                int32_t prefetch, bool finalizeFirst);
  ~SqlExecuteJob() override;
  const char* operation() const override { return "EXECUTE"; }

  SqlStatementCore* statement() const { return statement_.load(std::memory_order_acquire); }
  double rowsAffected() const { return rowsAffected_; }
  double lastInsertRowID() const { return lastInsertRowID_; }
  // The statement has rows left for next (the engine answered a row).
  bool rowsPending() const { return resultCode() == SQLITE_ROW; }
  // Portions handed over (the last one included).
  int portionsPosted() const { return portionsPosted_.load(); }

  bool shouldStop();

 protected:
  void execute(std::atomic<sqlite3*>& database) override;
  void dispatchResult(sqlite3* database) override;
  void releaseScriptObjects() override;
  void setCurrent() override;
  void clearCurrent() override;

 private:
  class RowsMessage;
  class UpdateMessage;
  struct Flow;
  static void updateHook(void* self, int action, const char* database, const char* table, sqlite3_int64 rowId);  // the undelivered portion count, shared with the messages

  void executeStatement();
  bool checkParameters(sqlite3_stmt* s);
  int bind(sqlite3_stmt* s);
  void step(sqlite3_stmt* s);
  void handOver(bool last);
  void stopped();

  std::atomic<SqlStatementCore*> statement_;
  std::u16string text_;
  bool hasText_;
  std::vector<SqlParameter> parameters_;
  int32_t prefetch_;
  bool finalizeFirst_;
  sqlite3* database_;
  bool installUpdateHook_;
  double rowsAffected_ = 0;
  double lastInsertRowID_ = 0;
  std::shared_ptr<const std::vector<SqlColumn>> columns_;
  SqlRowPortion portion_;
  std::atomic<int> portionsPosted_{0};
  std::shared_ptr<Flow> flow_;
};

}  // namespace tq
