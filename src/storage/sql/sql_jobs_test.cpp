#include "storage/sql/sql_jobs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/test_support.h"
#include "storage/sql/sql_engine.h"
#include "storage/sql/sql_schema.h"
#include "storage/sql/sql_statement.h"

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

// A connection or statement abandoned, as its script object going away
// does, and the test's reference dropped.
template <class T>
void finish(T* x) {
  x->abandon();
  x->release();
}

struct JobTempFolder {
  std::string path;
  JobTempFolder() {
    char pattern[] = "/tmp/tq-sqljob-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~JobTempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char* name) const { return path + "/" + name; }
};

// Names the responder so the report shows which call it answers.
struct NamedResponder : SqlResponder {
  explicit NamedResponder(std::string n) : name(std::move(n)) {}
  std::string name;
};

std::unique_ptr<SqlResponder> responder(const char* name) { return std::make_unique<NamedResponder>(name); }

// A connection whose outcomes are written to a log (main thread only).
class LoggedConnection : public SqlConnectionCore {
 public:
  LoggedConnection(MessageTargetOwner* owner, bool synchronous) : SqlConnectionCore(owner, synchronous) {}
  void reportSuccess(SqlJob& job) override { add(std::string("ok ") + job.operation()); }
  void reportError(SqlJob& job) override {
    std::string line = std::string("error ") + job.operation() + " " + std::to_string(job.resultCode()) + " " +
                       std::to_string(job.detailId());
    if (job.hasDetailText()) line += " " + job.detailText();
    add(line);
    if (throwOnError) throw std::runtime_error(line);
  }
  void reportCancel(SqlResponder* r) override {
    add(std::string("cancel") + (r ? " " + static_cast<NamedResponder*>(r)->name : ""));
  }
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu);
    return log;
  }
  bool throwOnError = false;

 private:
  std::mutex mu;
  std::vector<std::string> log;
};

using Lines = std::vector<std::string>;

struct SqlJobFixture : ::testing::Test {
  AsyncMessageTargetList list;
  FakePlayer player{list};
  JobTempFolder folder;

  ~SqlJobFixture() override {
    // Workers still open are shut down as a closing player would.
    list.forEachOf(&player, [](AsyncMessageTarget* t) {
      t->close();
      t->stopWork();
      return true;
    });
    player.deliverQueuedMessages();
    eventually([&] {
      list.sweep(&player);
      return list.size() == 0;
    });
  }

  LoggedConnection* connect(bool synchronous) { return new LoggedConnection(&player, synchronous); }

  // Waits for the open's report, as script does before its next call.
  void open(LoggedConnection* c, const std::string& path, bool existed = false, std::vector<uint8_t> key = {},
            int flags = 6, bool wait = true) {
    SqlOpenOptions o;
    o.enginePath = path;
    o.existed = existed;
    o.flags = flags;
    o.key = std::move(key);
    const size_t before = c->lines().size();
    c->submit(new SqlOpenJob(c, nullptr, std::move(o)));
    if (wait) await(c, before + 1);
  }
  void command(LoggedConnection* c, const std::string& sql, const char* op = "EXECUTE", int codeVersion = 100) {
    c->submit(new SqlCommandJob(c, nullptr, sql, op, true, codeVersion));
  }
  // Delivers the player's messages until the log has `count` lines.
  Lines await(LoggedConnection* c, size_t count) {
    EXPECT_TRUE(eventually([&] {
      player.deliverQueuedMessages();
      return c->lines().size() >= count;
    })) << c->lines().size();
    return c->lines();
  }
  static std::string one(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::string out = "(none)";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    return out;
  }
};

constexpr const char* kEndless =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c;";

TEST_F(SqlJobFixture, AsyncJobsRunOnTheWorkerAndCompleteInSubmissionOrder) {
  LoggedConnection* c = connect(false);
  open(c, folder.file("a.db"), false, {}, 6, false);
  // A command takes the handle there is when it is made (script cannot
  // start one before the open is reported).
  command(c, "select 1;", "DETACH");
  EXPECT_EQ(await(c, 2), (Lines{"ok OPEN", "error DETACH 1 1002 Database must be open to perform this operation."}));
  command(c, "create table t(a);", "BEGIN");
  command(c, "insert into t values (1); insert into t values (2);", "COMMIT");
  command(c, "insert into nowhere values (1);", "ROLLBACK");
  command(c, "select count(*) from t;", "ANALYZE");
  // Nothing is reported before the main thread delivers.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c->lines().size(), 2u);
  ASSERT_NE(c->worker(false), nullptr);
  EXPECT_EQ(c->worker(false)->waitTimeoutMs(), 10000);
  EXPECT_EQ(await(c, 6), (Lines{"ok OPEN", "error DETACH 1 1002 Database must be open to perform this operation.",
                                "ok BEGIN", "ok COMMIT", "error ROLLBACK 1 -1 no such table: nowhere", "ok ANALYZE"}));
  ASSERT_NE(c->database(), nullptr);
  EXPECT_EQ(one(c->database(), "select group_concat(a) from t"), "1,2");
  EXPECT_EQ(sqlPragmaRead(c->database(), "user_version"), kSqlCreatedUserVersion);
  c->submit(new SqlCloseJob(c, nullptr));
  EXPECT_TRUE(c->connected());  // until the close is delivered
  EXPECT_EQ(await(c, 7).back(), "ok CLOSE");
  EXPECT_FALSE(c->connected());
  finish(c);
}

TEST_F(SqlJobFixture, SynchronousJobsReportInsideTheCallAndThrowToTheCaller) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  command(c, "create table t(a);");
  EXPECT_EQ(c->lines(), (Lines{"ok OPEN", "ok EXECUTE"}));
  EXPECT_EQ(c->worker(true), nullptr);
  EXPECT_EQ(list.size(), 0u);
  // A failure thrown by the report reaches the native's caller; the job is
  // gone either way (the leak check of the sanitized build sees it).
  c->throwOnError = true;
  EXPECT_THROW(command(c, "select * from nowhere;"), std::runtime_error);
  c->throwOnError = false;
  EXPECT_EQ(c->currentJob(), nullptr);
  command(c, "insert into t values (7);");
  EXPECT_EQ(one(c->database(), "select a from t"), "7");
  finish(c);
}

TEST_F(SqlJobFixture, OpenChecksKeysAndKeepsOrWritesTheUserVersion) {
  const std::vector<uint8_t> key(16, 0x5a), other(16, 0x11);
  {  // a plain file with its own user_version, and a keyed one
    sqlite3* db = nullptr;
    ASSERT_EQ(openSqlDatabase(folder.file("plain.db").c_str(), 6, &db), SQLITE_OK);
    sqlite3_exec(db, "create table t(a); pragma user_version = 42;", nullptr, nullptr, nullptr);
    closeSqlDatabase(db);
    ASSERT_EQ(openSqlDatabase(folder.file("keyed.db").c_str(), 6, &db), SQLITE_OK);
    ASSERT_EQ(keySqlDatabase(db, key.data(), key.size()), SQLITE_OK);
    sqlite3_exec(db, "create table k(a); insert into k values ('secret');", nullptr, nullptr, nullptr);
    closeSqlDatabase(db);
  }
  struct Case {
    std::string path;
    bool existed;
    int flags;
    std::vector<uint8_t> key;
    std::string report;
    std::string userVersion;  // of the open handle, "" when the open failed
  } cases[] = {
      {":memory:", false, 6, {}, "ok OPEN", "5100103"},
      {folder.file("plain.db"), true, 2, {}, "ok OPEN", "42"},
      {folder.file("new.db"), false, 6, {}, "ok OPEN", "5100103"},
      {folder.file("plain.db"), true, 2, key, "error OPEN 14 1011 An encryption key cannot be specified when the "
                                              "database is not encrypted.", ""},
      {folder.file("keyed.db"), true, 2, key, "ok OPEN", "0"},
      {folder.file("keyed.db"), true, 2, other, "error OPEN 26 -1 file is encrypted or is not a database", ""},
      {folder.file("keyed.db"), true, 2, {}, "error OPEN 26 -1 file is encrypted or is not a database", ""},
      {folder.file("missing.db"), false, 1, {}, "error OPEN 14 1001 Connection closed.", ""},
      // Not plain.db (the text before the NUL).
      {folder.file("plain.db") + std::string("\0.x", 3), true, 2, {}, "error OPEN 14 1001 Connection closed.", ""},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.path);
    LoggedConnection* c = connect(true);
    open(c, k.path, k.existed, k.key, k.flags);
    ASSERT_EQ(c->lines().size(), 1u);
    EXPECT_EQ(c->lines()[0], k.report);
    if (k.userVersion.empty()) {
      EXPECT_EQ(c->database(), nullptr);
    } else {
      ASSERT_NE(c->database(), nullptr);
      EXPECT_EQ(std::to_string(sqlPragmaRead(c->database(), "user_version")), k.userVersion);
      EXPECT_EQ(sqlCompatibilityLevel(c->database()), uint32_t(std::stoul(k.userVersion)));
    }
    finish(c);
  }
  // Page size and auto-compact both reach a new file (auto-compact first
  // fixed the page size); a size the engine does not take (1000 passes the
  // natives' check) leaves its default, 4096 in this engine.
  for (int pageSize : {8192, 1000}) {
    SCOPED_TRACE(pageSize);
    LoggedConnection* c = connect(true);
    SqlOpenOptions o;
    o.enginePath = folder.file(("p" + std::to_string(pageSize) + ".db").c_str());
    o.pageSize = pageSize;
    o.autoCompact = true;
    c->submit(new SqlOpenJob(c, nullptr, o));
    EXPECT_EQ(c->lines().back(), "ok OPEN");
    command(c, "create table t(a);");
    EXPECT_EQ(sqlPragmaRead(c->database(), "page_size"), pageSize == 8192 ? 8192 : 4096);
    EXPECT_EQ(sqlPragmaRead(c->database(), "auto_vacuum"), 1);
    finish(c);
  }
}

// Attached files: the path and the name go in as literals (quotes in
// either stay text), the attached file stays plain even under a keyed main
// database, a file made by the attach gets the created files' user_version
// and an existing one keeps its own; a file in another text encoding than
// the connection's UTF-16 is the engine's refusal; a path with a NUL names
// no file.
TEST_F(SqlJobFixture, AttachTakesPathAndNameAsTextAndKeepsTheAttachedFilePlain) {
  const std::vector<uint8_t> key(16, 0x5a);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(openSqlDatabase(folder.file("old.db").c_str(), 6, &db), SQLITE_OK);
    sqlite3_exec(db, "pragma encoding = 'UTF-16'; create table t(a); insert into t values (7); pragma user_version = 42;",
                 nullptr, nullptr, nullptr);
    closeSqlDatabase(db);
    ASSERT_EQ(openSqlDatabase(folder.file("utf8.db").c_str(), 6, &db), SQLITE_OK);
    sqlite3_exec(db, "pragma encoding = 'UTF-8'; create table t(a);", nullptr, nullptr, nullptr);
    closeSqlDatabase(db);
  }
  LoggedConnection* c = connect(true);
  open(c, folder.file("main.db"), false, key);
  const std::string quoted = folder.file("it's.db");
  c->submit(new SqlAttachJob(c, nullptr, quoted, "a'b\"; DROP TABLE x; --", false));
  c->submit(new SqlAttachJob(c, nullptr, folder.file("old.db"), "old", true));
  c->submit(new SqlAttachJob(c, nullptr, folder.file("utf8.db"), "utf8", true));
  c->submit(new SqlAttachJob(c, nullptr, folder.file("old.db") + std::string("\0x", 2), "nul", false));
  c->submit(new SqlAttachJob(c, nullptr, folder.file("no/such/folder.db"), "none", false));
  command(c, "create table \"a'b\"\"; DROP TABLE x; --\".n(v); insert into \"a'b\"\"; DROP TABLE x; --\".n values (1);");
  EXPECT_EQ(c->lines(), (Lines{"ok OPEN", "ok ATTACH", "ok ATTACH",
                               "error ATTACH 14 -1 attached databases must use the same text encoding as main database",
                               "error ATTACH 14 1001 Connection closed.",
                               "error ATTACH 14 -1 unable to open database: " + folder.file("no/such/folder.db"),
                               "ok EXECUTE"}));
  EXPECT_EQ(one(c->database(), "select a from old.t"), "7");
  finish(c);
  sqlite3* db = nullptr;
  ASSERT_EQ(openSqlDatabase(quoted.c_str(), 2, &db), SQLITE_OK);
  EXPECT_EQ(one(db, "select count(*) from n"), "1");
  EXPECT_EQ(sqlPragmaRead(db, "user_version"), 5100103);
  closeSqlDatabase(db);
  ASSERT_EQ(openSqlDatabase(folder.file("old.db").c_str(), 2, &db), SQLITE_OK);
  EXPECT_EQ(sqlPragmaRead(db, "user_version"), 42);
  closeSqlDatabase(db);
}

TEST_F(SqlJobFixture, CloseRunsAfterQueuedJobsAndEndsAnOpenTransactionByContentVersion) {
  for (int version : {9, 10}) {
    SCOPED_TRACE(version);
    const std::string path = folder.file(("v" + std::to_string(version) + ".db").c_str());
    LoggedConnection* c = connect(false);
    open(c, path);
    command(c, "create table t(a);");
    command(c, "begin; insert into t values (1);");
    c->submit(new SqlCloseJob(c, nullptr, version));
    EXPECT_EQ(c->database(), nullptr);  // taken by the close at once
    command(c, "insert into t values (2);");
    EXPECT_EQ(await(c, 5), (Lines{"ok OPEN", "ok EXECUTE", "ok EXECUTE", "ok CLOSE",
                                  "error EXECUTE 1 1002 Database must be open to perform this operation."}));
    sqlite3* db = nullptr;
    ASSERT_EQ(openSqlDatabase(path.c_str(), 2, &db), SQLITE_OK);
    // Old content's close commits; newer content's rolls back.
    EXPECT_EQ(one(db, "select count(*) from t"), version < 10 ? "1" : "0");
    closeSqlDatabase(db);
    finish(c);
  }
}

TEST_F(SqlJobFixture, CancelInterruptsTheRunningQueryRollsBackAndAnswersOnce) {
  LoggedConnection* c = connect(false);
  open(c, folder.file("c.db"));
  command(c, "create table t(a); begin; insert into t values (1);");
  auto* endless = new SqlCommandJob(c, nullptr, kEndless, "EXECUTE");
  c->submit(endless);
  command(c, "select 1;", "ANALYZE");
  ASSERT_TRUE(eventually([&] { return c->currentJob() == endless; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the endless query is stepping
  c->cancel(responder("first"));
  // The jobs queued behind the cancel run normally; the cancel follows them.
  // (A second cancel here would interrupt whatever runs at that moment,
  // which may already be the next job.)
  const Lines got = await(c, 5);
  EXPECT_EQ(got, (Lines{"ok OPEN", "ok EXECUTE", "error EXECUTE 9 -1 interrupted", "ok ANALYZE", "cancel first"}));
  EXPECT_FALSE(sqlHasOpenTransaction(c->database()));
  EXPECT_EQ(one(c->database(), "select count(*) from t"), "0");
  // A later cancel on an idle connection wakes its worker at once (its
  // wait is 10 s), with no transaction to end.
  const auto before = std::chrono::steady_clock::now();
  c->cancel(responder("idle"));
  c->cancel(responder("second"));  // in progress: answered by the first one's report
  EXPECT_EQ(await(c, 6).back(), "cancel idle");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.deliverQueuedMessages();
  EXPECT_EQ(c->lines().size(), 6u);
  finish(c);
}

TEST_F(SqlJobFixture, CancelWithoutAWorkerRollsBackInlineOrReportsNothing) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  command(c, "create table t(a);");
  c->cancel(responder("none"));
  EXPECT_EQ(c->lines().size(), 2u);  // nothing open: nothing reported
  command(c, "begin; insert into t values (1);");
  c->cancel(responder("open"));
  EXPECT_EQ(c->lines().back(), "ok ROLLBACK");
  EXPECT_FALSE(sqlHasOpenTransaction(c->database()));
  EXPECT_EQ(one(c->database(), "select count(*) from t"), "0");
  finish(c);
}

TEST_F(SqlJobFixture, AnIdleWorkerEndsAndTheNextJobStartsAnotherOnTheSameHandle) {
  LoggedConnection* c = connect(false);
  open(c, ":memory:");
  command(c, "create table t(a); insert into t values (5);");
  await(c, 2);
  SqlWorker* first = c->worker(false);
  ASSERT_NE(first, nullptr);
  const uint64_t firstId = first->id();
  first->setWaitTimeoutMs(20);
  first->wake();  // its current wait was 10 s
  ASSERT_TRUE(eventually([&] {
    player.deliverQueuedMessages();
    return c->worker(false) == nullptr;
  }));
  sqlite3* db = c->database();
  ASSERT_NE(db, nullptr);  // closing the worker left the database open
  command(c, "insert into t values (6);");
  SqlWorker* second = c->worker(false);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->id(), firstId);
  EXPECT_EQ(await(c, 3).back(), "ok EXECUTE");
  EXPECT_EQ(c->database(), db);
  EXPECT_EQ(one(db, "select group_concat(a) from t"), "5,6");
  // The new worker's shutdown still interrupts the old handle's step.
  command(c, kEndless);
  ASSERT_TRUE(eventually([&] { return c->currentJob() != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = std::chrono::steady_clock::now();
  second->close();
  second->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  finish(c);
}

// A player going away shuts its workers down while an endless query runs:
// the query is interrupted first (the running job's detach waits for it),
// queued jobs are dropped unrun and nothing reports.
TEST_F(SqlJobFixture, ShutdownInterruptsAnEndlessQueryAndDropsQueuedJobs) {
  LoggedConnection* c = connect(false);
  open(c, folder.file("s.db"));
  command(c, "create table t(a);");
  await(c, 2);
  command(c, kEndless);
  command(c, "insert into t values (1);");
  ASSERT_TRUE(eventually([&] { return c->currentJob() != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SqlWorker* w = c->worker(false);
  ASSERT_NE(w, nullptr);
  const auto before = std::chrono::steady_clock::now();
  w->close();
  w->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(w->isThreadRunning());
  player.deliverQueuedMessages();
  EXPECT_EQ(c->lines().size(), 2u);
  EXPECT_EQ(one(c->database(), "select count(*) from t"), "0");
  finish(c);
}

// A connection given up while its database is open (its script object was
// collected) closes the handle: a synchronous one at once (committing), an
// asynchronous one on its worker after the queue, whose jobs run nothing and
// report nothing.
TEST_F(SqlJobFixture, AnAbandonedConnectionClosesItsHandleAndReportsNoLateJob) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    const std::string path = folder.file(synchronous ? "ab-sync.db" : "ab-async.db");
    LoggedConnection* c = connect(synchronous);
    open(c, path);
    command(c, "create table t(a); begin; insert into t values (1);");
    await(c, 2);
    if (!synchronous) {
      command(c, "with recursive c(x) as (select 1 union all select x + 1 from c limit 300000) "
                 "select count(*) from c;");
      command(c, "insert into t values (2);");
    }
    c->abandon();
    sqlite3* other = nullptr;
    ASSERT_EQ(openSqlDatabase(path.c_str(), 2, &other), SQLITE_OK);
    // The abandoned handle's write lock is gone once it is closed.
    EXPECT_TRUE(eventually([&] {
      player.deliverQueuedMessages();
      return sqlite3_exec(other, "begin immediate; commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }));
    // A synchronous connection's close commits (as its destruction always
    // did); the asynchronous one rolls back and its queued insert never ran.
    EXPECT_EQ(one(other, "select group_concat(a) from t"), synchronous ? "1" : "NULL");
    closeSqlDatabase(other);
    player.deliverQueuedMessages();
    EXPECT_EQ(c->lines().size(), 2u);
    c->release();
  }
}

TEST_F(SqlJobFixture, ReencryptRekeysKeyedFilesAndRefusesOthers) {
  const std::vector<uint8_t> key(16, 0x01), next(16, 0xfe);
  LoggedConnection* keyed = connect(true);
  open(keyed, folder.file("k.db"), false, key);
  command(keyed, "create table t(a); insert into t values ('x');");
  keyed->submit(new SqlReencryptJob(keyed, nullptr, next));
  LoggedConnection* plain = connect(true);
  open(plain, ":memory:");
  plain->submit(new SqlReencryptJob(plain, nullptr, next));
  LoggedConnection* closed = connect(true);
  closed->submit(new SqlReencryptJob(closed, nullptr, next));
  EXPECT_EQ(keyed->lines().back(), "ok REENCRYPT");
  EXPECT_EQ(plain->lines().back(), "error REENCRYPT 102 -1");
  EXPECT_EQ(closed->lines().back(), "error REENCRYPT 1 1002 Database must be open to perform this operation.");
  keyed->abandon();
  LoggedConnection* again = connect(true);
  open(again, folder.file("k.db"), true, next);
  EXPECT_EQ(again->lines().back(), "ok OPEN");
  EXPECT_EQ(one(again->database(), "select a from t"), "x");
  for (LoggedConnection* c : {keyed, plain, closed, again}) {
    finish(c);
  }
}

// Savepoint names are identifiers: quoted with their inner quotes doubled,
// a name cannot end the statement and run script SQL past the restriction.
TEST_F(SqlJobFixture, SavepointNamesAreQuotedSoTheTableSurvives) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  command(c, "create table t(a); insert into t values (1);");
  const std::string names[] = {"x\"; DROP TABLE t; --", "\"", "a b", "semi;colon", "$zoa_sp$0",
                               std::string("x\0\"y", 4)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const size_t before = c->lines().size();
    command(c, "savepoint " + sqlQuotedIdentifier(name) + ";", "SET_SAVEPOINT");
    command(c, "release savepoint " + sqlQuotedIdentifier(name) + ";", "RELEASE_SAVEPOINT");
    const Lines got = c->lines();
    EXPECT_EQ(Lines(got.begin() + long(before), got.end()),
              (Lines{"ok SET_SAVEPOINT", "ok RELEASE_SAVEPOINT"}));
    EXPECT_EQ(one(c->database(), "select count(*) from t"), "1");
  }
  EXPECT_EQ(sqlQuotedIdentifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(sqlQuotedIdentifier(std::string("x\0\"y", 4)), "\"x\"");
  finish(c);
}

}  // namespace
}  // namespace tq

// ------------------------------------------------------------ statements

namespace tq {
namespace {

// Logs each portion and the outcome into its connection's log.
class LoggedStatement : public SqlStatementCore {
 public:
  explicit LoggedStatement(LoggedConnection* log) : log_(log) {}
  void rowsArrived(SqlRowPortion& p) override {
    portions.push_back(p.bytes);
    for (SqlRow& r : p.rows) rows.push_back(std::move(r));
    if (p.columns) columns = *p.columns;
  }
  void reportResult(SqlExecuteJob& job) override {
    log_->add("result rows=" + std::to_string(rows.size()) + " affected=" + std::to_string(int(job.rowsAffected())) +
              " id=" + std::to_string(int(job.lastInsertRowID())) + " complete=" + (complete() ? "1" : "0"));
  }
  void reportError(SqlExecuteJob& job) override {
    std::string line = "error " + std::to_string(job.resultCode()) + " " + std::to_string(job.detailId());
    if (job.hasDetailText()) line += " " + job.detailText();
    for (const std::string& a : job.detailArguments()) line += " [" + a + "]";
    log_->add(line);
  }
  std::string cell(size_t row, size_t column) const {
    const SqlCell& c = rows.at(row).cells.at(column);
    switch (c.type) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT: {
        char b[40];
        std::snprintf(b, sizeof b, "%g", c.number);
        return b;
      }
      case SQLITE_TEXT: return std::string(c.text.begin(), c.text.end());
      case SQLITE_BLOB: return "blob" + std::to_string(c.blob.size());
      default: return "null";
    }
  }
  std::vector<size_t> portions;
  std::vector<SqlRow> rows;
  std::vector<SqlColumn> columns;

 private:
  LoggedConnection* log_;
};

SqlParameter named(const char* name, int value) {
  SqlParameter p;
  p.named = true;
  p.name = std::u16string(name, name + std::char_traits<char>::length(name));
  p.value.kind = SqlParameterValue::kInt;
  p.value.integer = value;
  return p;
}

SqlParameter indexed(int index, SqlParameterValue value) {
  SqlParameter p;
  p.index = index;
  p.value = std::move(value);
  return p;
}

std::u16string u(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct SqlStatementFixture : SqlJobFixture {
  // finalize: the text changed since the statement's last execution.
  void run(LoggedConnection* c, LoggedStatement* s, const char* text, std::vector<SqlParameter> params = {},
           int prefetch = -1, bool finalize = false) {
    const std::u16string t = text ? u(text) : u"";
    s->setExecuting(true);
    c->submit(new SqlExecuteJob(c, nullptr, s, text ? t.c_str() : nullptr, std::move(params), prefetch, finalize));
  }
};

TEST_F(SqlStatementFixture, ExecutePagesByPrefetchAndCountsByKind) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  auto* create = new LoggedStatement(c);
  create->setConnection(c);
  run(c, create, "create table t(a integer, b text)");
  auto* insert = new LoggedStatement(c);
  insert->setConnection(c);
  for (int i = 1; i <= 5; ++i) {
    SqlParameterValue v;
    v.kind = SqlParameterValue::kText;
    v.text = u("row" + std::to_string(i));
    std::vector<SqlParameter> p;
    p.push_back(named(":a", i * 10));
    SqlParameter b;
    b.named = true;
    b.name = u":b";
    b.value = v;
    p.push_back(b);
    run(c, insert, "insert into t values (:a, :b)", std::move(p));
  }
  EXPECT_TRUE(insert->prepared());
  EXPECT_EQ(c->lines().back(), "result rows=0 affected=1 id=5 complete=1");
  auto* select = new LoggedStatement(c);
  select->setConnection(c);
  run(c, select, "select a, b as \"x.y\" from t order by a", {}, 2);
  EXPECT_EQ(c->lines().back(), "result rows=2 affected=0 id=0 complete=0");
  EXPECT_TRUE(select->executing() || !select->complete());
  run(c, select, nullptr, {}, 2);
  EXPECT_EQ(c->lines().back(), "result rows=4 affected=0 id=0 complete=0");
  run(c, select, nullptr, {}, 2);
  EXPECT_EQ(c->lines().back(), "result rows=5 affected=0 id=0 complete=1");
  EXPECT_EQ(select->cell(4, 0) + " " + select->cell(4, 1), "50 row5");
  // A prefetch of 0 steps nothing.
  run(c, select, nullptr, {}, 0);
  EXPECT_EQ(c->lines().back(), "result rows=5 affected=0 id=0 complete=1");
  ASSERT_EQ(select->columns.size(), 2u);
  EXPECT_EQ(select->columns[1].name, "x_y");
  EXPECT_EQ(select->columns[0].kind, 'd');
  EXPECT_EQ(select->columns[1].kind, 'a');
  for (LoggedStatement* s : {create, insert, select}) {
    finish(s);
  }
  finish(c);
}

TEST_F(SqlStatementFixture, ParametersAreCheckedAndBoundByKind) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  SqlParameterValue five;
  five.kind = SqlParameterValue::kInt;
  five.integer = 5;
  struct Case {
    const char* text;
    std::vector<SqlParameter> params;
    std::string report;
  } cases[] = {
      {"select ?", {indexed(0, five)}, "result rows=1 affected=0 id=0 complete=1"},
      {"select :a, :b", {named(":a", 1)},
       "error 1 1004 Mismatch in parameter count. Found 2 in SQL specified and 1 value(s) set in parameters "
       "property.\nExpecting values for ':a' and ':b' [2] [1] [:a] [:b]"},
      {"select :a", {named(":x", 1)},
       "error 1 1003 ':x' parameter name(s) found in parameters property but not in the SQL specified. [:x]"},
      {"select :a, :b, :c", {named(":x", 1), named(":b", 2), named(":y", 3)},
       "error 1 1003 ':x' and ':y' parameter name(s) found in parameters property but not in the SQL specified. "
       "[:x] [:y]"},
      {"select :a", {[] {
                        SqlParameter p = named(":a", 1);
                        p.name = std::u16string(u":a\0b", 4);
                        return p;
                      }()},
       "error 1 1003 ':a' parameter name(s) found in parameters property but not in the SQL specified. [:a]"},
      // A lone surrogate in a name reaches SQLite and the report as U+FFFD.
      {"select :a", {[] {
                        SqlParameter p = named(":a", 1);
                        p.name = std::u16string(u":a\xD800", 3);
                        return p;
                      }()},
       "error 1 1003 ':a\xEF\xBF\xBD' parameter name(s) found in parameters property but not in the SQL specified. "
       "[:a\xEF\xBF\xBD]"},
      {"select 1", {named("x", 1)},
       "error 1 1003 'x' parameter name(s) found in parameters property but not in the SQL specified. [x]"},
      {"select 1", {indexed(0, five)}, "error 25 -1 bind or column index out of range"},
      {"select ?", {}, "error 1 1004 Mismatch in parameter count. Found 1 in SQL specified and 0 value(s) set in "
                       "parameters property.\n [1] [0]"},
      {"  begin", {}, "error 1 2083 BEGIN is not allowed in SQL."},
      {"explain rollback", {}, "error 1 2085 ROLLBACK is not allowed in SQL."},
      {"select * from nowhere", {}, "error 1 -1 no such table: nowhere"},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.text);
    auto* s = new LoggedStatement(c);
    s->setConnection(c);
    run(c, s, k.text, std::move(k.params));
    EXPECT_EQ(c->lines().back(), k.report);
    finish(s);
  }
  // Every kind binds and reads back as the engine stores it.
  auto* s = new LoggedStatement(c);
  s->setConnection(c);
  std::vector<SqlParameter> all;
  SqlParameterValue v;
  v.kind = SqlParameterValue::kInt, v.integer = -7, all.push_back(indexed(0, v));
  v = {}, v.kind = SqlParameterValue::kDouble, v.number = 2.5, all.push_back(indexed(1, v));
  v = {}, v.kind = SqlParameterValue::kText, v.text = std::u16string(u"a\0b", 3), all.push_back(indexed(2, v));
  v = {}, v.kind = SqlParameterValue::kObject, v.bytes = {1, 2, 3}, all.push_back(indexed(3, v));
  v = {}, v.kind = SqlParameterValue::kNull, all.push_back(indexed(4, v));
  v = {}, v.kind = SqlParameterValue::kBoolean, v.integer = 9, all.push_back(indexed(5, v));
  v = {}, v.kind = SqlParameterValue::kDate, v.dateValid = true, v.date = {2000, 1, 1, 12, 0, 0, 0};
  all.push_back(indexed(6, v));
  v = {}, v.kind = SqlParameterValue::kDate, all.push_back(indexed(7, v));
  run(c, s, "select ?, ?, length(cast(? as blob)), length(?), ?, ?, ?, ?", std::move(all));
  ASSERT_EQ(s->rows.size(), 1u);
  std::string got;
  for (size_t i = 0; i < 8; ++i) got += s->cell(0, i) + "|";
  // The text keeps its NUL (three UTF-16 units in the UTF-16 database).
  EXPECT_EQ(got, "-7|2.5|6|3|null|1|2.45154e+06|null|");
  EXPECT_EQ(s->rows[0].cells[6].number, 2451545.0);
  finish(s);
  finish(c);
}

TEST_F(SqlStatementFixture, AMillionRowsArriveInPortionsBeforeTheResultWithMemoryBounded) {
  LoggedConnection* c = connect(false);
  open(c, ":memory:");
  auto* s = new LoggedStatement(c);
  s->setConnection(c);
  s->setExecuting(true);
  const std::u16string text =
      u"with recursive n(x) as (select 1 union all select x + 1 from n limit 1000000) select x from n";
  auto* job = new SqlExecuteJob(c, nullptr, s, text.c_str(), {}, -1, false);
  c->submit(job);
  // The main thread is busy: the worker hands over one portion, builds the
  // next, and waits; it does not run ahead.
  ASSERT_TRUE(eventually([&] { return job->portionsPosted() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(job->portionsPosted(), 2);
  const Lines got = await(c, 2);
  EXPECT_EQ(got.back(), "result rows=1000000 affected=0 id=0 complete=1");
  // A job waiting for the busy main thread does not hold up a shutdown
  // (the main thread waits in it for the job).
  auto* waiting = new SqlExecuteJob(c, nullptr, s, text.c_str(), {}, -1, true);
  c->submit(waiting);
  ASSERT_TRUE(eventually([&] { return waiting->portionsPosted() >= 2; }));
  SqlWorker* w = c->worker(false);
  ASSERT_NE(w, nullptr);
  const auto before = std::chrono::steady_clock::now();
  w->close();
  w->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  player.deliverQueuedMessages();
  EXPECT_EQ(c->lines().size(), 2u);  // the detached job reports nothing
  ASSERT_EQ(s->rows.size(), 1000000u);
  EXPECT_EQ(s->cell(999999, 0), "1e+06");
  // Each portion closes with the row that reaches 51,200 bytes (20 per row
  // of one number), the last holds the rest.
  ASSERT_EQ(s->portions.size(), (1000000 + 2559) / 2560);
  for (size_t i = 0; i + 1 < s->portions.size(); ++i) ASSERT_EQ(s->portions[i], 51200u) << i;
  EXPECT_EQ(s->portions.back(), (1000000 % 2560) * 20u);
  finish(s);
  finish(c);
}

TEST_F(SqlStatementFixture, CancelStopsAStepWithCodeFourThenAnswers) {
  LoggedConnection* c = connect(false);
  open(c, ":memory:");
  auto* s = new LoggedStatement(c);
  s->setConnection(c);
  // An endless select whose rows keep flowing, and one stepping nothing.
  run(c, s, "with recursive n(x) as (select 1 union all select x + 1 from n) select x from n");
  ASSERT_TRUE(eventually([&] {
    player.deliverQueuedMessages();
    return s->portions.size() >= 3;
  }));
  c->cancel(responder("c"));
  const Lines got = await(c, 3);
  EXPECT_EQ(Lines(got.begin() + 1, got.end()), (Lines{"error 4 -1", "cancel c"}));
  EXPECT_FALSE(s->prepared());
  EXPECT_TRUE(s->complete());
  // The statement's own cancel stops its run between rows the same way.
  run(c, s, "with recursive n(x) as (select 1 union all select x + 1 from n) select x from n");
  ASSERT_TRUE(eventually([&] { return s->currentJob() != nullptr; }));
  s->cancel();
  EXPECT_EQ(await(c, 4).back(), "error 4 -1");
  // A statement given up while one endless step runs interrupts it rather
  // than wait for it.
  run(c, s, "with recursive n(x) as (select 1 union all select x + 1 from n) select count(*) from n");
  ASSERT_TRUE(eventually([&] { return s->currentJob() != nullptr; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = std::chrono::steady_clock::now();
  s->abandon();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  player.deliverQueuedMessages();
  EXPECT_EQ(c->lines().size(), 4u);  // it reports nothing
  s->release();
  finish(c);
}

}  // namespace
}  // namespace tq

// --------------------------------------------------------------- schemas

namespace tq {
namespace {

class SchemaConnection : public LoggedConnection {
 public:
  using LoggedConnection::LoggedConnection;
  void schemaRowsArrived(SqlSchemaPortion& p) override {
    ++portions;
    finals += p.final;
    lastFinal = p.final;
    for (SqlSchemaRow& r : p.rows) rows.push_back(std::move(r));
  }
  void reportError(SqlJob& job) override {
    std::string line = std::string("error ") + job.operation() + " " + std::to_string(job.resultCode()) + " " +
                       std::to_string(job.detailId());
    if (job.hasDetailText()) line += " " + job.detailText();
    for (const std::string& a : job.detailArguments()) line += " [" + a + "]";
    add(line);
  }
  // "type:name" of every row, in order.
  std::string listed() const {
    std::string out;
    for (const SqlSchemaRow& r : rows) out += (out.empty() ? "" : " ") + r.type.value_or("?") + ":" + r.name.value_or("?");
    return out;
  }
  std::vector<SqlSchemaRow> rows;
  int portions = 0, finals = 0;
  bool lastFinal = false;
};

struct SqlSchemaFixture : SqlJobFixture {
  void load(SchemaConnection* c, std::optional<std::string> type, std::optional<std::string> name,
            std::string db = "main", bool columns = false) {
    c->rows.clear();
    c->submit(new SqlSchemaJob(c, nullptr, std::move(type), std::move(name), std::move(db), columns));
  }
};

TEST_F(SqlSchemaFixture, FiltersListTheDatabasesObjectsAndNotFoundGivesTheFiltersDetails) {
  auto* c = new SchemaConnection(&player, true);
  open(c, ":memory:");
  command(c,
          "create table a(x integer primary key autoincrement, y); create table b(z text collate nocase not null "
          "primary key); create index ai on a(y); create view v as select y from a; create trigger tr after "
          "insert on b begin select 1; end; create temp table tt(q);");
  struct Case {
    std::optional<std::string> type, name;
    std::string db;
    std::string listed, report;
  } cases[] = {
      {{}, {}, "main", "table:a table:b index:ai view:v trigger:tr", "ok SCHEMA"},
      {"table", {}, "main", "table:a table:b", "ok SCHEMA"},
      {{}, "a", "main", "table:a index:ai", "ok SCHEMA"},
      {"index", "a", "main", "index:ai", "ok SCHEMA"},
      {{}, std::string("a\0' or 1 --", 12), "main", "table:a index:ai", "ok SCHEMA"},  // a NUL ends the name
      {{}, {}, "temp", "table:tt", "ok SCHEMA"},
      {"table", "nothere", "main", "",
       "error SCHEMA 1 1007 The schema object with name 'nothere' of type 'table' in database 'main' was not found. "
       "[nothere] [table] [main]"},
      {{}, "x' or '1'='1", "main", "",
       "error SCHEMA 1 1008 The schema object with name 'x' or '1'='1' in database 'main' was not found. "
       "[x' or '1'='1] [main]"},
      {"no\"pe", {}, "main", "", "error SCHEMA 1 1009 No schema objects with type 'no\"pe' in database 'main' were "
                                 "found. [no\"pe] [main]"},
      {{}, "sqlite_sequence", "main", "", "error SCHEMA 1 1008 The schema object with name 'sqlite_sequence' in "
                                          "database 'main' was not found. [sqlite_sequence] [main]"},
      {{}, {}, "other\".sqlite_master; --", "", "error SCHEMA 1 -1 no such table: other\".sqlite_master; --.sqlite_master"},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.report);
    load(c, k.type, k.name, k.db);
    EXPECT_EQ(c->listed(), k.listed);
    EXPECT_EQ(c->lines().back(), k.report);
  }
  // Columns: a table's from its declarations, a view's plain.
  load(c, {}, {}, "main", true);
  std::string got;
  for (const SqlSchemaRow& r : c->rows) {
    for (const SqlColumnInfo& i : r.columns)
      got += r.name.value_or("") + "." + i.name + "(" + i.dataType.value_or("null") + "," + i.collation + "," +
             (i.primaryKey ? "pk" : "") + (i.allowNull ? "" : "nn") + (i.autoIncrement ? "ai" : "") + ") ";
  }
  EXPECT_EQ(got, "a.x(integer,binary,pkai) a.y(null,binary,) b.z(text,noCase,pknn) v.y(null,binary,) ");
  finish(c);
}

// Column descriptions name the file's tables as identifiers: a name made to
// read as SQL describes its own table and nothing else, and the long column
// name style is in force again afterwards.
TEST_F(SqlSchemaFixture, HostileTableNamesAreDescribedAsTablesAndTheNameStyleIsKept) {
  auto* c = new SchemaConnection(&player, true);
  open(c, ":memory:");
  command(c, "create table \"t where 0 union select 1, 2 --\"(p, q, r); PRAGMA short_column_names = 0; "
             "PRAGMA full_column_names = 1;");
  load(c, "table", {}, "main", true);
  ASSERT_EQ(c->rows.size(), 1u);
  ASSERT_EQ(c->rows[0].columns.size(), 3u);
  EXPECT_EQ(c->rows[0].columns[2].name, "r");
  EXPECT_EQ(sqlPragmaRead(c->database(), "full_column_names"), 1);
  finish(c);
}

TEST_F(SqlSchemaFixture, AsyncRowsArriveInPortionsWithTheLastMarkedFinal) {
  auto* c = new SchemaConnection(&player, false);
  open(c, ":memory:");
  std::string sql;
  for (int i = 0; i < 300; ++i) sql += "create table table_number_" + std::to_string(i) + "(a, b, c);";
  command(c, sql);
  await(c, 2);
  load(c, "table", {});
  EXPECT_EQ(await(c, 3).back(), "ok SCHEMA");
  EXPECT_EQ(c->rows.size(), 300u);
  EXPECT_GT(c->portions, 1);
  EXPECT_EQ(c->finals, 1);
  EXPECT_TRUE(c->lastFinal);
  finish(c);
}

TEST(SqlTexts, NamesAreQuotedAsIdentifiersOrLiterals) {
  EXPECT_EQ(sqlAnalyzeText(std::nullopt), "ANALYZE;");
  EXPECT_EQ(sqlAnalyzeText(std::string("main.t\"x")), "ANALYZE \"main\".\"t\"\"x\";");
  EXPECT_EQ(sqlAnalyzeText(std::string("a;drop table t")), "ANALYZE \"a;drop table t\";");
  EXPECT_EQ(sqlDetachText("x'; drop table t; --"), "DETACH DATABASE 'x''; drop table t; --';");
  EXPECT_EQ(sqlStringLiteral(std::string("a\0'b", 4)), "'a'");
  // Run, the texts name what they quote and nothing runs past them.
  sqlite3* db = nullptr;
  ASSERT_EQ(openSqlDatabase(":memory:", 6, &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table \"t;x\"(a); create index i on \"t;x\"(a);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sqlAnalyzeText(std::string("main.t;x")).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sqlDetachText("x'; drop table \"t;x\"; --").c_str(), nullptr, nullptr, nullptr),
            SQLITE_ERROR);
  EXPECT_EQ(sqlite3_exec(db, "select count(*) from \"t;x\"", nullptr, nullptr, nullptr), SQLITE_OK);
  closeSqlDatabase(db);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

class UpdateConnection : public LoggedConnection {
 public:
  using LoggedConnection::LoggedConnection;
  void rowUpdated(int action, const std::string& table, double rowId) override {
    add("update " + std::to_string(action) + " " + table + " " + std::to_string(int(rowId)));
  }
};

// Row changes reach the main thread in order before the statement's
// result, only while listeners are registered.
TEST_F(SqlStatementFixture, RowChangesAreReportedWhileListenersAreRegistered) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    auto* c = new UpdateConnection(&player, synchronous);
    open(c, ":memory:");
    auto* s = new LoggedStatement(c);
    s->setConnection(c);
    run(c, s, "create table t(a)");
    await(c, 2);
    c->registerUpdateListener();
    c->registerUpdateListener();
    c->unregisterUpdateListener();
    run(c, s, "insert into t values (1), (2)", {}, -1, true);
    await(c, 5);
    run(c, s, "update t set a = 3 where a = 2", {}, -1, true);
    await(c, 7);
    c->unregisterUpdateListener();
    c->unregisterUpdateListener();  // never below 0
    EXPECT_EQ(c->updateListeners(), 0);
    run(c, s, "delete from t", {}, -1, true);
    const Lines got = await(c, 8);
    EXPECT_EQ(Lines(got.begin() + 2, got.end()),
              (Lines{"update 18 t 1", "update 18 t 2", "result rows=0 affected=2 id=2 complete=1", "update 23 t 2",
                     "result rows=0 affected=1 id=0 complete=1", "result rows=0 affected=2 id=0 complete=1"}));
    finish(s);
    finish(c);
  }
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

std::string fileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string out;
  if (!f) return out;
  char b[4096];
  size_t n;
  while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
  std::fclose(f);
  return out;
}

void putFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Damaged files through the open job and a select: the engine's codes, no
// handle kept after a failed open, and never a row of marked data that the
// file no longer vouches for.
TEST_F(SqlStatementFixture, DamagedFilesGiveTheEnginesCodesThroughOpenAndExecute) {
  const std::vector<uint8_t> key(16, 0x42), other(16, 0x43);
  const std::string good = folder.file("good.db"), keyed = folder.file("keyed.db");
  for (const std::string& path : {good, keyed}) {
    LoggedConnection* c = connect(true);
    open(c, path, false, path == keyed ? key : std::vector<uint8_t>{});
    auto* s = new LoggedStatement(c);
    s->setConnection(c);
    run(c, s, "create table t(s text)");
    run(c, s, "with recursive n(x) as (select 1 union all select x + 1 from n limit 400) "
              "insert into t select 'MARKED ' || x || ' ' || hex(randomblob(20)) from n", {}, -1, true);
    run(c, s, "create table u(x)", {}, -1, true);
    run(c, s, "create trigger tr after insert on u begin select no_such_function(new.x); end", {}, -1, true);
    finish(s);
    finish(c);
  }
  const std::string plain = fileBytes(good), cipher = fileBytes(keyed);
  ASSERT_GT(plain.size(), 8192u);
  std::string lyingPageSize = plain, lyingCount = plain, flipped = cipher;
  lyingPageSize[16] = 0x7f;
  for (int i = 28; i < 32; ++i) lyingCount[i] = '\xff';
  flipped[5000] ^= 1;  // inside page 2: its HMAC fails
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint8_t> key;
    const char* sql;
  } cases[] = {
      {"truncated", plain.substr(0, plain.size() / 2), {}, "select s from t"},
      {"header only", plain.substr(0, 100), {}, "select s from t"},
      {"lying page size", lyingPageSize, {}, "select s from t"},
      {"lying page count", lyingCount, {}, "select s from t"},
      {"garbage", std::string(4096, '\x5a'), {}, "select s from t"},
      {"another key", cipher, other, "select s from t"},
      {"no key", cipher, {}, "select s from t"},
      {"flipped bit", flipped, key, "select s from t"},
      {"trigger calls an unknown function", plain, {}, "insert into u values (1)"},
  };
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = folder.file("case.db");
    putFile(path, k.bytes);
    LoggedConnection* c = connect(true);
    open(c, path, true, k.key, 2);
    const std::string opened = c->lines().at(0);
    if (opened != "ok OPEN") {
      EXPECT_TRUE(opened.rfind("error OPEN 26 ", 0) == 0 || opened.rfind("error OPEN 11 ", 0) == 0) << opened;
      EXPECT_EQ(c->database(), nullptr);
    } else {
      auto* s = new LoggedStatement(c);
      s->setConnection(c);
      run(c, s, k.sql);
      const std::string got = c->lines().back();
      if (std::string(k.name) == "trigger calls an unknown function") {
        EXPECT_EQ(got, "error 1 -1 no such function: no_such_function");
      } else if (got.rfind("result", 0) == 0) {
        // Rows the damaged file still holds whole may be read, as they were
        // written.
        EXPECT_LE(s->rows.size(), 400u);
        for (size_t i = 0; i < s->rows.size(); ++i) ASSERT_EQ(s->cell(i, 0).rfind("MARKED ", 0), 0u) << i;
      } else {
        EXPECT_TRUE(got.rfind("error 11 ", 0) == 0 || got.rfind("error 26 ", 0) == 0) << got;
        if (k.key == key) {
          EXPECT_TRUE(s->rows.empty());  // no page that failed its check
        }
      }
      finish(s);
    }
    finish(c);
  }
}

TEST_F(SqlStatementFixture, HugeTextsAndTooManyParametersAreTheEnginesErrors) {
  LoggedConnection* c = connect(true);
  open(c, ":memory:");
  auto* s = new LoggedStatement(c);
  s->setConnection(c);
  // 1 MB of text is one statement like any other (the engine's limit is
  // far above it); its value comes back whole.
  const std::string big = "select '" + std::string(1u << 20, 'a') + "'";
  run(c, s, big.c_str());
  EXPECT_EQ(c->lines().back(), "result rows=1 affected=0 id=0 complete=1");
  EXPECT_EQ(s->cell(0, 0), std::string(1u << 20, 'a'));
  std::string many = "select ?";
  std::vector<SqlParameter> params;
  for (int i = 0; i < 100000; ++i) {
    if (i) many += ", ?";
    SqlParameterValue v;
    v.kind = SqlParameterValue::kInt;
    params.push_back(indexed(i, v));
  }
  run(c, s, many.c_str(), std::move(params), -1, true);
  EXPECT_EQ(c->lines().back(), "error 1 -1 too many SQL variables");
  finish(s);
  finish(c);
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

// A statement whose job is still queued (behind a slow one): its cancel
// stops the job with code 4 when it starts, and giving it up leaves the job
// running nothing and reporting nothing.
TEST_F(SqlStatementFixture, QueuedJobsOfACancelledOrAbandonedStatementStopUnreported) {
  LoggedConnection* c = connect(false);
  open(c, ":memory:");
  constexpr const char* kSlow =
      "with recursive n(x) as (select 1 union all select x + 1 from n limit 2000000) select count(*) from n;";
  auto* cancelled = new LoggedStatement(c);
  cancelled->setConnection(c);
  auto* abandoned = new LoggedStatement(c);
  abandoned->setConnection(c);
  command(c, kSlow);
  run(c, cancelled, "select 1");
  run(c, abandoned, "select 2");
  ASSERT_EQ(cancelled->currentJob(), nullptr);
  cancelled->cancel();
  abandoned->abandon();
  const Lines got = await(c, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  player.deliverQueuedMessages();
  EXPECT_EQ(c->lines(), (Lines{"ok OPEN", "ok EXECUTE", "error 4 -1"}));
  EXPECT_TRUE(abandoned->rows.empty());
  for (LoggedStatement* s : {cancelled, abandoned}) {
    finish(s);
  }
  finish(c);
}

}  // namespace
}  // namespace tq
