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

namespace tq {
namespace {

using tq::testing::eventually;
using tq::testing::FakePlayer;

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
  c->abandon();
  c->release();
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
  c->abandon();
  c->release();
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
    c->abandon();
    c->release();
  }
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
    c->abandon();
    c->release();
  }
}

TEST_F(SqlJobFixture, CancelInterruptsTheRunningQueryRollsBackAndAnswersOnce) {
  LoggedConnection* c = connect(false);
  open(c, folder.file("c.db"));
  command(c, "create table t(a); begin; insert into t values (1);");
  command(c, kEndless);
  command(c, "select 1;", "ANALYZE");
  ASSERT_TRUE(eventually([&] { return c->currentJob() != nullptr && !player.queue.empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the endless query is stepping
  c->cancel(responder("first"));
  c->cancel(responder("second"));  // answered by the first one's report
  // The jobs queued behind the cancel run normally; the cancel follows them.
  const Lines got = await(c, 5);
  EXPECT_EQ(got, (Lines{"ok OPEN", "ok EXECUTE", "error EXECUTE 9 -1 interrupted", "ok ANALYZE", "cancel first"}));
  EXPECT_FALSE(sqlHasOpenTransaction(c->database()));
  EXPECT_EQ(one(c->database(), "select count(*) from t"), "0");
  // A later cancel on an idle connection wakes its worker at once (its
  // wait is 10 s), with no transaction to end.
  const auto before = std::chrono::steady_clock::now();
  c->cancel(responder("idle"));
  EXPECT_EQ(await(c, 6).back(), "cancel idle");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  c->abandon();
  c->release();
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
  c->abandon();
  c->release();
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
  c->abandon();
  c->release();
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
  c->abandon();
  c->release();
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
    c->abandon();
    c->release();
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
  c->abandon();
  c->release();
}

}  // namespace
}  // namespace tq
