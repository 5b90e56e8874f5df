// The leading-keyword scanner of script SQL over arbitrary UTF-16 text, and
// restricted preparation behind it. The scanner reads nothing past the text
// or its first NUL; whatever script text is prepared and stepped, no
// transaction stays open and the pragmas the layer owns keep their values
// (script may make and drop tables of its own).
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "storage/sql/sql_engine.h"
#include "storage/sql/statement_head.h"

namespace {

using tq::fuzz::check;

int stepBudget = 0;

// Script may fill tables without end: the database is made anew every so
// many inputs, so memory stays bounded.
sqlite3* database() {
  static sqlite3* db = nullptr;
  static int uses = 0;
  if (db && ++uses % 512 == 0) {
    tq::closeSqlDatabase(db);
    db = nullptr;
  }
  if (!db) db = [] {
    sqlite3* d = nullptr;
    tq::openSqlDatabase(":memory:", 6, &d);
    sqlite3_exec(d, "create table t(a, b); insert into t values (1, 'x'); PRAGMA user_version = 7;", nullptr, nullptr,
                 nullptr);
    // Recursive statements end after a bounded amount of work.
    sqlite3_progress_handler(d, 1000, [](void* budget) { return --*static_cast<int*>(budget) < 0 ? 1 : 0; },
                             &stepBudget);
    return d;
  }();
  return db;
}

long long scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  long long v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t units = size / 2;
  // Exactly the input's units on the heap, so a read past them is seen.
  std::unique_ptr<char16_t[]> text(new char16_t[units ? units : 1]);
  std::memcpy(text.get(), data, units * 2);
  const tq::SqlRefusal* refusal = tq::refusedStatementHead(text.get(), units);
  if (refusal) {
    char message[128];
    tq::formatSqlRefusal(*refusal, message, sizeof message);
    check(std::strstr(message, " is not allowed ") != nullptr);
  }
  if (units > 4096) return 0;
  std::unique_ptr<char16_t[]> terminated(new char16_t[units + 1]);
  std::memcpy(terminated.get(), data, units * 2);
  terminated[units] = 0;
  sqlite3* db = database();
  sqlite3_stmt* s = nullptr;
  stepBudget = 2000;
  int rc = tq::prepareScriptSql(db, terminated.get(), &s);
  if (refusal) check(rc == SQLITE_ERROR && s == nullptr);
  if (rc == SQLITE_OK && s) {
    for (int steps = 0; steps < 64 && sqlite3_step(s) == SQLITE_ROW; ++steps) {
    }
    sqlite3_finalize(s);
  }
  check(!tq::sqlHasOpenTransaction(db));
  check(scalar(db, "PRAGMA user_version") == 7);
  check(scalar(db, "PRAGMA writable_schema") == 0);
  return 0;
}
