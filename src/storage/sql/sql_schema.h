#pragma once
// Schema queries as the job layer runs them: the tables, views, indices and
// triggers of one attached database, engine objects left out, with the
// columns of tables and views when asked. Rows reach the main thread in
// portions (5,200 bytes) with a final mark; nothing found is error 1 with
// the filter's details.
//
// Every name script gives goes into the query as an SQL string literal and
// the database name as a quoted identifier; the table names a database file
// holds are quoted too when its columns are described, so neither script
// nor a file's contents can add SQL of their own.

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/sql/sql_jobs.h"

namespace tq {

struct SqlColumnInfo {
  std::string name;
  std::optional<std::string> dataType;  // the declared type as written
  std::string collation;                // "noCase" or "binary"
  bool primaryKey = false;
  bool allowNull = true;
  bool autoIncrement = false;
};

struct SqlSchemaRow {
  std::optional<std::string> name, sql, table, type;
  std::vector<SqlColumnInfo> columns;  // tables and views, when asked
};

struct SqlSchemaPortion {
  std::string database;
  bool final = false;
  std::vector<SqlSchemaRow> rows;
};

class SqlSchemaJob final : public SqlJob {
 public:
  static constexpr size_t kPortionBytes = 5200;

  // type ("table", "view", "index", "trigger") and name may be absent.
  // Rows go to the connection's schemaRowsArrived.
  SqlSchemaJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder, std::optional<std::string> type, std::optional<std::string> name, std::string database,
               bool includeColumns);
  const char* operation() const override { return "SCHEMA"; }
  const std::string& query() const { return query_; }
  const std::string& database() const { return database_; }

 protected:
  void execute(std::atomic<sqlite3*>& database) override;
  void dispatchResult(sqlite3* database) override;

 private:
  class RowsMessage;
  void handOver(bool final);
  std::vector<SqlColumnInfo> describe(sqlite3* db, const std::string& table, bool view);

  std::string query_;
  std::string database_;
  bool includeColumns_;
  sqlite3* handle_;
  std::string notFoundText_;
  int notFoundId_ = -1;
  std::vector<std::string> notFoundArguments_;
  SqlSchemaPortion portion_;
  size_t portionSize_ = 0;
};

// An SQL string literal: single quotes doubled; a NUL ends the text.
std::string sqlStringLiteral(const std::string& text);
// The engine's analyze statement for a resource ("main.t" gives
// ANALYZE "main"."t";), or for the whole database when absent.
std::string sqlAnalyzeText(const std::optional<std::string>& resource);
// The engine's detach statement for a database name.
std::string sqlDetachText(const std::string& name);

}  // namespace tq
