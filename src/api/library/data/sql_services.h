// The seam between the SQL classes' natives and the database engine below
// them (storage/sql/script_sql_services.h fills it; the program installs it
// on the player's script core; without one every open answers 3125, "Unable
// to open the database file.").
//
// Nothing here touches script objects: the natives turn script values into
// the plain values below before a job is made, and the engine side hands
// outcomes and rows back on the player's thread through the listeners, which
// turn them into script values, events, responder calls and errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq {

class MessageTargetOwner;

// What script passed as an operation's responder; owned by the job and
// handed back with its outcome. Destroyed on the player's thread, except
// while the player closes (then it is let go unreleased: see the engine
// side).
class ScriptSqlResponder {
 public:
  virtual ~ScriptSqlResponder() = default;
};
using ScriptSqlResponderPtr = std::unique_ptr<ScriptSqlResponder>;

// One job's outcome: its operation name ("OPEN", "EXECUTE", ...), the
// engine's result code and the details the job collected.
struct ScriptSqlOutcome {
  const char* operation = "";
  int resultCode = 0;
  int detailId = -1;
  bool hasDetailText = false;
  std::string detailText;
  std::vector<std::string> detailArguments;
  ScriptSqlResponder* responder = nullptr;  // still owned by the job
  // An open or attach: the file the job opened (its native path).
  std::string path;
  // An execute: the counts and whether rows are left for next.
  double rowsAffected = 0;
  double lastInsertRowID = 0;
  bool rowsPending = false;
};

// A parameter value by its kind (the statement natives' kinds).
struct ScriptSqlValue {
  enum Kind : int32_t { kInt = 0, kDouble, kText, kObject, kNull, kBoolean, kDate, kXml, kXmlList };
  Kind kind = kNull;
  int32_t integer = 0;
  double number = 0;
  std::u16string text;
  std::vector<uint8_t> bytes;  // an object's serialized form
  // A date's local calendar fields; valid false for an invalid time.
  int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  bool valid = false;
};
struct ScriptSqlParameter {
  bool named = false;
  std::u16string name;  // with its prefix character
  int32_t index = 0;
  ScriptSqlValue value;
};

// Rows of one execution as they reach the player's thread.
class ScriptSqlRows {
 public:
  virtual ~ScriptSqlRows() = default;
  virtual size_t columnCount() const = 0;
  virtual const std::string& columnName(size_t column) const = 0;  // '.' already '_'
  virtual char columnKind(size_t column) const = 0;
  virtual size_t rowCount() const = 0;
  // 1 integer, 2 float, 3 text, 4 blob, 5 null.
  virtual int cellType(size_t row, size_t column) const = 0;
  virtual double cellNumber(size_t row, size_t column) const = 0;
  virtual const std::u16string& cellText(size_t row, size_t column) const = 0;
  virtual const std::vector<uint8_t>& cellBlob(size_t row, size_t column) const = 0;
};

// The Julian day number of a date cell as local calendar fields; false for
// a day outside the engine's range.
struct ScriptSqlCalendar {
  int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
};

struct ScriptSqlColumnInfo {
  std::string name;
  std::optional<std::string> dataType;
  std::string collation;
  bool primaryKey = false;
  bool allowNull = true;
  bool autoIncrement = false;
};
struct ScriptSqlSchemaRow {
  std::optional<std::string> name, sql, table, type;
  std::vector<ScriptSqlColumnInfo> columns;
};

class ScriptSqlStatementListener {
 public:
  virtual ~ScriptSqlStatementListener() = default;
  virtual void rowsArrived(const ScriptSqlRows& rows) = 0;
  virtual void executed(const ScriptSqlOutcome& outcome) = 0;  // success or failure by its code
};

class ScriptSqlStatement {
 public:
  virtual ~ScriptSqlStatement() = default;
  virtual bool prepared() const = 0;
  virtual bool executing() const = 0;
  virtual bool complete() const = 0;
  virtual void setExecuting(bool executing) = 0;
  // Null text continues the prepared statement (next).
  virtual void execute(const char16_t* text, std::vector<ScriptSqlParameter> parameters, int32_t prefetch,
                       bool finalizeFirst, ScriptSqlResponderPtr responder) = 0;
  virtual void cancel() = 0;
  // Registers with the connection's statements (null: none).
  virtual void setConnection(class ScriptSqlConnection* connection) = 0;
};

class ScriptSqlConnectionListener {
 public:
  virtual ~ScriptSqlConnectionListener() = default;
  // Success or failure by the outcome's code.
  virtual void finished(const ScriptSqlOutcome& outcome) = 0;
  virtual void cancelled(ScriptSqlResponder* responder) = 0;
  virtual void schemaRows(const std::string& database, bool final, const std::vector<ScriptSqlSchemaRow>& rows) = 0;
  virtual void rowUpdated(int action, const std::string& table, double rowId) = 0;
};

struct ScriptSqlOpenRequest {
  std::string enginePath;  // ":memory:" for an in-memory database
  bool existed = false;
  int flags = 6;
  bool autoCompact = false;
  int pageSize = 1024;
  std::vector<uint8_t> key;
};

class ScriptSqlConnection {
 public:
  virtual ~ScriptSqlConnection() = default;
  virtual void setSynchronous(bool synchronous) = 0;
  virtual bool synchronous() const = 0;
  virtual bool connected() const = 0;
  virtual void open(ScriptSqlOpenRequest request, ScriptSqlResponderPtr responder, int codeVersion) = 0;
  virtual void close(ScriptSqlResponderPtr responder, int codeVersion) = 0;
  // Text the natives built (transactions, savepoints, analyze, detach,
  // compact), run as the layer's own.
  virtual void command(std::string sql, const char* operation, bool collectDetails,
                       ScriptSqlResponderPtr responder) = 0;
  // Attaches the unkeyed database file at enginePath (":memory:" for an
  // in-memory one) under the schema name; existed tells a file made by it.
  virtual void attach(std::string enginePath, std::string name, bool existed, ScriptSqlResponderPtr responder) = 0;
  virtual void rekey(std::vector<uint8_t> key, ScriptSqlResponderPtr responder) = 0;
  virtual void cancel(ScriptSqlResponderPtr responder) = 0;
  virtual void loadSchema(std::optional<std::string> type, std::optional<std::string> name, std::string database,
                          bool includeColumns, ScriptSqlResponderPtr responder) = 0;
  // Property reads straight from the handle (0 or false without one).
  virtual int64_t pragma(const char* name) = 0;
  virtual int pragmaSet(const std::string& name, int64_t value) = 0;
  // Runs the layer's own text at once on the handle; the engine's code.
  virtual int runNow(const char* sql) = 0;
  virtual bool inTransaction() = 0;
  virtual double totalChanges() = 0;
  virtual double lastInsertRowID() = 0;
  virtual void registerUpdateListener() = 0;
  virtual void unregisterUpdateListener() = 0;
};

class ScriptSqlServices {
 public:
  virtual ~ScriptSqlServices() = default;
  virtual std::unique_ptr<ScriptSqlConnection> newConnection(MessageTargetOwner* owner,
                                                             ScriptSqlConnectionListener* listener) = 0;
  // A statement not yet given a connection.
  virtual std::unique_ptr<ScriptSqlStatement> newStatement(ScriptSqlStatementListener* listener) = 0;
  virtual bool isComplete(const std::u16string& text) = 0;
  virtual bool splitJulianDay(double julianDay, ScriptSqlCalendar* out) = 0;
};

}  // namespace tq
