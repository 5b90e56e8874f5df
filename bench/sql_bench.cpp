// The SQL engine adapter and the digest beside their peers.
//
// Rows (items are rows, or bytes for the digest):
// - SqlInserts/0 plain, /1 keyed (4 KB pages, as the adapter pins them),
//   /2 plain in 1 KB pages (the cipher's own default): 100,000 parameterised inserts in one
//   transaction, the statement prepared once through restricted
//   preparation (UTF-16, as script text is) and bound with an integer, a
//   UTF-16 text and a real, on a file in a fresh folder.
// - SqlSelectPaged: 100,000 rows of the same table read in pages of 1,000,
//   each value copied out (integer, UTF-16 text, real) as the row hand-over
//   does.
// - SqlJobInserts, SqlJobSelectPaged/0 (synchronous) and /1 (on the
//   connection's worker, rows handed to the main thread in portions): the
//   same two rows through the job layer as the statement natives use it,
//   one execute job per insert (its three parameters collected as native
//   values) and one execute job per page of 1,000 rows (`next`).
// - Sha256_64MB: the digest of a 64 MB buffer through platform/crypto.
//
// The peers: bench/sql_peer.py does the same rows with Python's sqlite3
// module over Debian's stock SQLite 3.40 (a different build and version of
// the engine: the ratio compares engines as much as adapters), and
// `openssl speed -evp sha256` over one 64 MB buffer; bench/sql_vs_peers.sh
// alternates the arms and prints the ratios. The rows time the adapter and
// the job layer, not script natives over them (not built yet).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/threads/test_support.h"
#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_jobs.h"
#include "storage/sql/sql_statement.h"

namespace tq::bench_sql {
namespace {

constexpr int kRows = 100000;
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Folder {
  std::string path;
  Folder() {
    char pattern[] = "/tmp/tq-sql-bench-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::u16string rowText(int i) {
  std::string s = "row " + std::to_string(i) + " of the benchmark table";
  return std::u16string(s.begin(), s.end());
}

bool insertRows(sqlite3* db, int rows) {
  if (sqlite3_exec(db, "create table t(i integer, s text, r real); begin;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  sqlite3_stmt* s = nullptr;
  if (prepareScriptSql(db, u"insert into t values (?1, ?2, ?3)", &s) != SQLITE_OK) return false;
  for (int i = 0; i < rows; ++i) {
    std::u16string text = rowText(i);
    sqlite3_bind_int(s, 1, i);
    sqlite3_bind_text16(s, 2, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    sqlite3_bind_double(s, 3, i * 0.5);
    if (sqlite3_step(s) != SQLITE_DONE) return false;
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  return sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqlInserts(benchmark::State& state) {
  const bool keyed = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    sqlite3* db = nullptr;
    openSqlDatabase((folder.path + "/bench.db").c_str(), 6, &db);
    if (keyed) keySqlDatabase(db, kKey, 16);
    if (state.range(0) == 2) sqlite3_exec(db, "PRAGMA page_size = 1024", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    if (!insertRows(db, kRows)) state.SkipWithError("insert failed");
    state.PauseTiming();
    closeSqlDatabase(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(keyed ? "keyed" : state.range(0) == 2 ? "plain, 1 KB pages" : "plain");
}
BENCHMARK(SqlInserts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

struct Value {
  int64_t i;
  std::u16string s;
  double r;
};

void SqlSelectPaged(benchmark::State& state) {
  const bool keyed = state.range(0) == 1;
  Folder folder;
  sqlite3* db = nullptr;
  openSqlDatabase((folder.path + "/bench.db").c_str(), 6, &db);
  if (keyed) keySqlDatabase(db, kKey, 16);
  if (state.range(0) == 2) sqlite3_exec(db, "PRAGMA page_size = 1024", nullptr, nullptr, nullptr);
  if (!insertRows(db, kRows)) state.SkipWithError("insert failed");
  std::vector<Value> page;
  page.reserve(1000);
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    prepareScriptSql(db, u"select i, s, r from t", &s);
    int rows = 0, rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
      page.clear();
      while (page.size() < 1000 && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        const char16_t* t = static_cast<const char16_t*>(sqlite3_column_text16(s, 1));
        int bytes = sqlite3_column_bytes16(s, 1);
        page.push_back({sqlite3_column_int64(s, 0), std::u16string(t, t + bytes / 2), sqlite3_column_double(s, 2)});
      }
      rows += static_cast<int>(page.size());
      benchmark::DoNotOptimize(page.data());
    }
    sqlite3_finalize(s);
    if (rows != kRows) state.SkipWithError("wrong row count");
  }
  closeSqlDatabase(db);
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(keyed ? "keyed" : state.range(0) == 2 ? "plain, 1 KB pages" : "plain");
}
BENCHMARK(SqlSelectPaged)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A statement that keeps the copied rows of its last page.
class PageStatement : public SqlStatementCore {
 public:
  void rowsArrived(SqlRowPortion& portion) override {
    rows += portion.rows.size();
    benchmark::DoNotOptimize(portion.rows.data());
  }
  void reportResult(SqlExecuteJob&) override { ++results; }
  void reportError(SqlExecuteJob&) override { failed = true; }
  size_t rows = 0;
  int results = 0;
  bool failed = false;
};

SqlConnectionCore* openJobConnection(MessageTargetOwner* owner, bool synchronous, const std::string& path) {
  auto* c = new SqlConnectionCore(owner, synchronous);
  SqlOpenOptions o;
  o.enginePath = path;
  c->submit(new SqlOpenJob(c, nullptr, o));
  return c;
}

void runJob(SqlConnectionCore* c, PageStatement* s, const char16_t* text, std::vector<SqlParameter> params,
            int prefetch) {
  s->setExecuting(true);
  c->submit(new SqlExecuteJob(c, nullptr, s, text, std::move(params), prefetch, false));
}

bool insertRowsThroughJobs(SqlConnectionCore* c, PageStatement* s) {
  c->submit(new SqlCommandJob(c, nullptr, "create table t(i integer, s text, r real); begin;", "BEGIN"));
  for (int i = 0; i < kRows; ++i) {
    std::vector<SqlParameter> p(3);
    p[0].index = 0, p[0].value.kind = SqlParameterValue::kInt, p[0].value.integer = i;
    p[1].index = 1, p[1].value.kind = SqlParameterValue::kText, p[1].value.text = rowText(i);
    p[2].index = 2, p[2].value.kind = SqlParameterValue::kDouble, p[2].value.number = i * 0.5;
    runJob(c, s, u"insert into t values (?1, ?2, ?3)", std::move(p), -1);
  }
  c->submit(new SqlCommandJob(c, nullptr, "commit;", "COMMIT"));
  return !s->failed && s->results == kRows;
}

void SqlJobInserts(benchmark::State& state) {
  AsyncMessageTargetList list;
  tq::testing::FakePlayer player(list);
  for (auto _ : state) {
    state.PauseTiming();
    Folder folder;
    SqlConnectionCore* c = openJobConnection(&player, true, folder.path + "/bench.db");
    auto* s = new PageStatement;
    s->setConnection(c);
    state.ResumeTiming();
    if (!insertRowsThroughJobs(c, s)) state.SkipWithError("insert failed");
    state.PauseTiming();
    s->abandon();
    s->release();
    c->abandon();
    c->release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(SqlJobInserts)->Unit(benchmark::kMillisecond);

void SqlJobSelectPaged(benchmark::State& state) {
  const bool async = state.range(0) == 1;
  AsyncMessageTargetList list;
  tq::testing::FakePlayer player(list);
  Folder folder;
  const std::string path = folder.path + "/bench.db";
  {
    SqlConnectionCore* c = openJobConnection(&player, true, path);
    auto* s = new PageStatement;
    s->setConnection(c);
    if (!insertRowsThroughJobs(c, s)) state.SkipWithError("insert failed");
    s->abandon();
    s->release();
    c->abandon();
    c->release();
  }
  SqlConnectionCore* c = openJobConnection(&player, !async, path);
  while (async && !c->database()) player.deliverQueuedMessages();
  for (auto _ : state) {
    auto* s = new PageStatement;
    s->setConnection(c);
    runJob(c, s, u"select i, s, r from t", {}, 1000);
    // A page, then next until the last: each waits for its result as a
    // script paging with next does.
    for (int results = 1;; ++results) {
      while (s->results < results && !s->failed) {
        player.deliverQueuedMessages();
        // A main thread idle between messages, not one spinning on them.
        if (async && s->results < results) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      if (s->failed || s->complete()) break;
      runJob(c, s, nullptr, {}, 1000);
    }
    if (s->rows != size_t(kRows)) state.SkipWithError("wrong row count");
    s->abandon();
    s->release();
  }
  c->abandon();
  player.deliverQueuedMessages();
  c->release();
  list.forEachOf(&player, [](AsyncMessageTarget* t) {
    t->close();
    t->stopWork();
    return true;
  });
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetLabel(async ? "on the worker" : "synchronous");
}
// Process CPU: the worker thread's steps count as the peer's do.
BENCHMARK(SqlJobSelectPaged)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void Sha256_64MB(benchmark::State& state) {
  std::vector<uint8_t> data(64u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 13));
  const DigestAlgorithm* sha = findDigestAlgorithm("SHA-256");
  uint8_t out[32];
  for (auto _ : state) {
    if (!computeDigest(*sha, data.data(), data.size(), out)) state.SkipWithError("digest failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(Sha256_64MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_sql
