/*
 * Builds the SQL text that lists a database's schema objects and runs it as a job, along with
 * small helpers that quote names for statements. The constructor fixes the query and the not-found
 * error from the filters given. execute then steps the rows into portion_, and handOver passes
 * each portion to the connection, directly or by a message to the main thread. dispatchResult
 * reports the outcome from resultCode_, so execute must run first and leave its result there.
 */
#include "storage/sql/sql_schema.h"

#include <cstring>

#include "storage/sql/sql_engine.h"

namespace tq {

namespace {

// Engine objects (sqlite_...) are never listed.
constexpr const char* kNotEngine = "tbl_name not like '%sqlite_%' and name not like '%sqlite_%'";

// The text pointer is fetched before the byte count because the count belongs to the UTF-8 form
// that call produces. An SQL NULL comes back as nullopt, distinct from an empty string.
std::optional<std::string> columnText(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  if (!t) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i)));
}

// Counts two bytes a character plus a terminator, on a base of 12: "table" counts 12 + 2 * 6 = 24,
// an absent text 12.
size_t textBytes(const std::optional<std::string>& t) { return 12 + (t ? 2 * (t->size() + 1) : 0); }

}  // namespace

std::string sqlStringLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Stops at the first NUL, so the closing quote is still added and the literal stays
    // terminated.
    if (c == '\0') break;
    // Doubling keeps a quote inside the literal: o'k becomes 'o''k'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string sqlAnalyzeText(const std::optional<std::string>& resource) {
  if (!resource) return "ANALYZE;";
  std::string out = "ANALYZE ";
  size_t start = 0;
  const std::string name = resource->substr(0, resource->find('\0'));
  for (;;) {
    const size_t dot = name.find('.', start);
    // Each piece between dots is quoted by itself, since quoting "main.t" whole would name one
    // object with a dot in its name.
    out += sqlQuotedIdentifier(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out + ";";
}

std::string sqlDetachText(const std::string& name) { return "DETACH DATABASE " + sqlStringLiteral(name) + ";"; }

// ------------------------------------------------------------------- job

class SqlSchemaJob::RowsMessage final : public NetworkASyncMessageImpl {
 public:
  // Holds a reference to the connection until the message is destroyed, whether it ran or was
  // dropped, so run never meets a deleted connection.
  RowsMessage(SqlConnectionCore* connection, SqlSchemaPortion portion)
      : connection_(connection), portion_(std::move(portion)) {
    connection_->retain();
  }
  ~RowsMessage() override { connection_->release(); }
  void run(AsyncMessageTarget*) override {
    if (!connection_->abandoned()) connection_->schemaRowsArrived(portion_);
  }

 private:
  SqlConnectionCore* connection_;
  SqlSchemaPortion portion_;
};

SqlSchemaJob::SqlSchemaJob(SqlConnectionCore* connection, std::unique_ptr<SqlResponder> responder,
                           std::optional<std::string> type, std::optional<std::string> name, std::string database,
                           bool includeColumns)
    : SqlJob(connection, std::move(responder), true),
      database_(database.substr(0, database.find('\0'))),
      includeColumns_(includeColumns),
      handle_(connection ? connection->database() : nullptr) {
  // The temp database keeps its schema in a table of its own name, so it takes no database prefix.
  const std::string table =
      database_ == "temp" ? "sqlite_temp_master" : sqlQuotedIdentifier(database_) + ".sqlite_master";
  query_ = "select name, sql, tbl_name, type from " + table + " where ";
  auto cut = [](const std::optional<std::string>& s) { return s ? s->substr(0, s->find('\0')) : std::string(); };
  const std::string n = cut(name), t = cut(type);
  // The filters are tested as optionals, not by their text, so an empty name still filters. With
  // type "index" and name "t" this finds an index called t and also the indices on table t.
  if (type && name) {
    query_ += "type = " + sqlStringLiteral(t) + " and (name = " + sqlStringLiteral(n) + " or (tbl_name = " +
              sqlStringLiteral(n) + " and tbl_name not like '%sqlite_%'))";
    notFoundId_ = 1007;
    notFoundText_ = "The schema object with name '" + n + "' of type '" + t + "' in database '" + database_ +
                    "' was not found.";
    notFoundArguments_ = {n, t, database_};
  } else if (name) {
    query_ += "(name = " + sqlStringLiteral(n) + " or tbl_name = " + sqlStringLiteral(n) + ") and " + kNotEngine;
    notFoundId_ = 1008;
    notFoundText_ = "The schema object with name '" + n + "' in database '" + database_ + "' was not found.";
    notFoundArguments_ = {n, database_};
  } else if (type) {
    query_ += "type = " + sqlStringLiteral(t) + " and " + kNotEngine;
    notFoundId_ = 1009;
    notFoundText_ = "No schema objects with type '" + t + "' in database '" + database_ + "' were found.";
    notFoundArguments_ = {t, database_};
  } else {
    query_ += kNotEngine;
    notFoundId_ = 1010;
    notFoundText_ = "No schema objects in database '" + database_ + "' were found.";
    notFoundArguments_ = {database_};
  }
  query_ += ";";
  portion_.database = database_;
}

void SqlSchemaJob::execute(std::atomic<sqlite3*>&) {
  sqlite3* db = handle_;
  if (!db) {
    fail(1, kSqlDetailNotOpen, "Database must be open to perform this operation.");
    return;
  }
  // A failed prepare leaves this null, and finalizing null does nothing, so the error path can
  // finalize without a check.
  sqlite3_stmt* s = nullptr;
  resultCode_ = sqlite3_prepare_v2(db, query_.c_str(), -1, &s, nullptr);
  if (resultCode_ != SQLITE_OK) {
    collectErrorDetails(db);
    sqlite3_finalize(s);
    return;
  }
  size_t found = 0;
  while (!isCancelled()) {
    resultCode_ = sqlite3_step(s);
    if (resultCode_ != SQLITE_ROW) break;
    SqlSchemaRow row;
    row.name = columnText(s, 0);
    row.sql = columnText(s, 1);
    row.table = columnText(s, 2);
    row.type = columnText(s, 3);
    // Indices and triggers have no columns of their own, so their list stays empty.
    if (includeColumns_ && row.type && row.table && (*row.type == "table" || *row.type == "view"))
      row.columns = describe(db, *row.table, *row.type == "view");
    portionSize_ += textBytes(row.name) + textBytes(row.sql) + textBytes(row.table) + textBytes(row.type);
    portion_.rows.push_back(std::move(row));
    ++found;
    // Tested after the row is added, so a portion can pass the limit by its last row. A
    // synchronous job gathers everything into one portion.
    if (portionSize_ >= kPortionBytes && !synchronous()) handOver(false);
  }
  if (resultCode_ != SQLITE_DONE && resultCode_ != SQLITE_ROW) collectErrorDetails(db);
  sqlite3_finalize(s);
  // Rows still held are dropped on a cancel, but portions already posted are not called back.
  if (isCancelled()) {
    portion_.rows.clear();
    resultCode_ = kSqlAborted;
    setCollectDetails(false);
    return;
  }
  if (resultCode_ != SQLITE_DONE) return;
  // Counts rows over the whole run, because portion_ may be empty here when its rows have just
  // been handed over.
  if (found == 0) {
    fail(1, notFoundId_, notFoundText_.c_str());
    for (const std::string& a : notFoundArguments_) addDetailArgument(a);
    return;
  }
  // Sent even with no rows left, since the final mark tells the receiver that the list has ended.
  handOver(true);
}

void SqlSchemaJob::handOver(bool final) {
  portion_.final = final;
  SqlConnectionCore* c = connection();
  if (synchronous() || !worker()) {
    if (c) c->schemaRowsArrived(portion_);
  } else if (c) {
    worker()->postMessage(new RowsMessage(c, std::move(portion_)));
  }
  // The old portion may have been moved from, so a new one is started with the database name set
  // again and the size back at zero.
  portion_ = SqlSchemaPortion();
  portion_.database = database_;
  portionSize_ = 0;
}

// Prepares a select on the table but never steps it, so column names are read without reading
// rows. If the prepare fails, as for a view on a dropped table, the list is empty.
std::vector<SqlColumnInfo> SqlSchemaJob::describe(sqlite3* db, const std::string& table, bool view) {
  std::vector<SqlColumnInfo> out;
  // With full names on, a column could come back as t.id, which the metadata lookup below would
  // not find; the setting is switched off for the read and on again at the end.
  const bool full = sqlPragmaRead(db, "full_column_names") == 1;
  if (full) sqlite3_exec(db, "PRAGMA short_column_names = 1; PRAGMA full_column_names = 0;", nullptr, nullptr, nullptr);
  // The name comes from the file: quoted, so it names a table and nothing
  // more.
  const std::string sql = "select * from " + sqlQuotedIdentifier(database_) + "." + sqlQuotedIdentifier(table) + ";";
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && s) {
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      SqlColumnInfo info;
      info.name = name ? name : "";
      info.collation = "binary";
      // The metadata call works on tables and returns an error for views, so a view's columns keep
      // the default flags and have no declared type.
      if (!view) {
        const char* declared = nullptr;
        const char* collation = nullptr;
        int notNull = 0, primaryKey = 0, autoIncrement = 0;
        if (sqlite3_table_column_metadata(db, database_.c_str(), table.c_str(), info.name.c_str(), &declared,
                                          &collation, &notNull, &primaryKey, &autoIncrement) != SQLITE_OK)
          continue;
        if (declared && *declared) info.dataType = declared;
        // Collations other than NOCASE, RTRIM among them, are reported as binary.
        info.collation = collation && sqlite3_stricmp(collation, "NOCASE") == 0 ? "noCase" : "binary";
        info.primaryKey = primaryKey == 1;
        info.allowNull = !notNull;
        info.autoIncrement = autoIncrement == 1;
      }
      out.push_back(std::move(info));
    }
  }
  sqlite3_finalize(s);
  if (full) sqlite3_exec(db, "PRAGMA short_column_names = 0; PRAGMA full_column_names = 1;", nullptr, nullptr, nullptr);
  return out;
}

// Only SQLITE_DONE is success: a listing that stopped early is reported as an error even if some
// portions were delivered.
void SqlSchemaJob::dispatchResult(sqlite3*) {
  SqlConnectionCore* c = connection();
  if (resultCode_ == SQLITE_DONE)
    c->reportSuccess(*this);
  else
    c->reportError(*this);
}

}  // namespace tq
