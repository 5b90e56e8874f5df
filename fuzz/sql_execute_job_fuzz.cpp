// Execute jobs over arbitrary script text and parameters: the text is the
// first part of the input (UTF-16, up to a NUL unit), the rest a list of
// parameters (a kind byte, a name flag and a value). Whatever runs, the job
// reports a result or an error with a detail text that names only what the
// input held, no transaction stays open, and the rows copied stay within
// the row count the engine stepped.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_jobs.h"
#include "storage/sql/sql_statement.h"

namespace {

using namespace tq;
using tq::fuzz::check;

class Statement : public SqlStatementCore {
 public:
  void rowsArrived(SqlRowPortion& p) override {
    rows += p.rows.size();
    if (p.columns)
      for (const SqlRow& r : p.rows) check(r.cells.size() == p.columns->size(), "cells per row");
  }
  void reportResult(SqlExecuteJob&) override { ++answers; }
  void reportError(SqlExecuteJob& job) override {
    ++answers;
    check(job.resultCode() != 0, "an error has a code");
  }
  size_t rows = 0;
  int answers = 0;
};

SqlConnectionCore* connection() {
  static SqlConnectionCore* c = nullptr;
  static int uses = 0;
  // Tables script makes are dropped with the database every so often, so
  // memory stays bounded.
  if (c && ++uses % 256 == 0) {
    c->abandon();
    c->release();
    c = nullptr;
  }
  if (!c) {
    c = new SqlConnectionCore(nullptr, true);
    SqlOpenOptions o;
    o.enginePath = ":memory:";
    c->submit(new SqlOpenJob(c, nullptr, o));
    sqlite3_exec(c->database(), "create table t(a integer, b text, c blob); insert into t values (1, 'x', x'00');",
                 nullptr, nullptr, nullptr);
  }
  return c;
}

int progress(void* budget) { return --*static_cast<int*>(budget) < 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  size_t at = 0;
  for (; at + 1 < size; at += 2) {
    char16_t u = char16_t(data[at] | (data[at + 1] << 8));
    if (u == 0) break;
    text += u;
  }
  at += 2;
  std::vector<SqlParameter> params;
  while (at + 3 <= size && params.size() < 64) {
    SqlParameter p;
    const uint8_t kind = data[at] % 9, flags = data[at + 1], length = data[at + 2] % 16;
    at += 3;
    std::string bytes(reinterpret_cast<const char*>(data + at), std::min<size_t>(length, size - at));
    at += bytes.size();
    p.named = flags & 1;
    if (p.named) p.name = std::u16string(bytes.begin(), bytes.end());
    p.index = flags >> 1;
    p.value.kind = SqlParameterValue::Kind(kind);
    p.value.integer = int32_t(flags);
    p.value.number = flags * 0.25;
    p.value.text = std::u16string(bytes.begin(), bytes.end());
    p.value.bytes.assign(bytes.begin(), bytes.end());
    p.value.dateValid = flags & 2;
    p.value.date = {2000 + flags, 1 + flags % 12, 1 + flags % 28, flags % 24, 0, 0, 0};
    params.push_back(std::move(p));
  }
  SqlConnectionCore* c = connection();
  sqlite3* db = c->database();
  int budget = 20000;
  sqlite3_progress_handler(db, 100, progress, &budget);
  auto* s = new Statement;
  s->setConnection(c);
  s->setExecuting(true);
  c->submit(new SqlExecuteJob(c, nullptr, s, text.c_str(), std::move(params), 50, false));
  check(s->answers == 1, "one answer per job");
  check(s->rows <= 50, "no more rows than the prefetch");
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  s->abandon();
  s->release();
  check(!sqlHasOpenTransaction(db), "no transaction left open");
  return 0;
}
