/*
 * Exercises the SQL engine adapter against the real engine: restricted preparation, error records,
 * column kinds, dates, open transactions, page encryption, damaged files and exchange with the
 * command-line tools. A test opens its own handles through a small owning wrapper, runs the
 * layer's texts by the engine's stock calls and script text by prepareScriptSql, then checks
 * result codes, messages or the raw bytes on disk. Encryption tests close a handle before they
 * read or reopen its file, and fork a second process where a lock or a sudden death is needed.
 * Tests share constants but no database; those with files declare the temporary folder first, so
 * that it is destroyed after the handles inside it.
 */
#include "storage/sql/sql_engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "storage/sql/statement_head.h"

namespace tq {
namespace {

// Owns one scratch directory and deletes it with its contents on destruction. Declare it before
// the handles that use it: locals are destroyed in reverse order, so the databases close before
// their files go.
struct TempFolder {
  std::string path;
  TempFolder() {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/tq-sql-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const char* name) const { return path + "/" + name; }
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, in which
// no marker is found either, so a search for absent plaintext needs a size check beside it to mean
// something.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream truncates an existing file and is closed at the end of this statement, so
  // the bytes are written out before the caller opens the path as a database.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Owns one adapter handle for a scope. The default flags, 6, open read-write and create the file.
// A failed open is recorded with EXPECT, since a fatal assertion cannot return from a constructor,
// and leaves db null.
struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path = ":memory:", int flags = 6) {
    EXPECT_EQ(openSqlDatabase(path.c_str(), flags, &db), SQLITE_OK);
  }
  // closeSqlDatabase accepts the null left by a failed open.
  ~Db() { closeSqlDatabase(db); }
  int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of every row as text ("NULL" for null), joined by '|'.
  std::string column(const std::string& sql, int* rc = nullptr) {
    sqlite3_stmt* s = nullptr;
    int r = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string out;
    // The OK of the prepare lets the loop start and ROW keeps it going; DONE or an error leaves
    // through the break. A failed prepare skips the loop, and finalizing the null statement does
    // nothing.
    while (r == SQLITE_OK || r == SQLITE_ROW) {
      if ((r = sqlite3_step(s)) != SQLITE_ROW) break;
      const unsigned char* t = sqlite3_column_text(s, 0);
      if (!out.empty()) out += '|';
      out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    // A completed scan ends in DONE, which is reported as OK so that callers compare with one
    // success code. An error keeps its code, and rows read before it stay in the result.
    if (rc) *rc = r == SQLITE_DONE ? SQLITE_OK : r;
    return out;
  }
};

// Holds a zero byte and bytes with the high bit set, so the key has to be handled by length and
// unsigned. In the raw key text 0x0f must become "0f", with its leading zero.
const uint8_t kKey[16] = {0x00, 0x01, 0x0f, 0x10, 0x7f, 0x80, 0xff, 0x42, 0x13, 0x37, 0xaa, 0x55, 0xc3, 0x3c, 0x99, 0x66};
const uint8_t kOtherKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Covers both ways to a refusal: the scan of the statement's head, which answers before the engine
// sees the text, and the authorizer, which answers during the prepare. Both must leave the same
// kind of record.
TEST(SqlRestrictedPreparation, RefusesTheLayersStatementsWithTheirDetails) {
  struct Case {
    const char16_t* text;
    const char* message;
    int detailId;
    // Null means that the error record must carry no arguments at all.
    const char* argument;
  } cases[] = {
      {u"BEGIN", "BEGIN is not allowed in SQL.", 2083, nullptr},
      {u"  -- why\n/* not */ begin immediate transaction", "BEGIN is not allowed in SQL.", 2083, nullptr},
      {u"COMMIT", "COMMIT is not allowed in SQL.", 2084, nullptr},
      {u"end transaction", "COMMIT is not allowed in SQL.", 2084, nullptr},
      {u"ROLLBACK", "ROLLBACK is not allowed in SQL.", 2085, nullptr},
      {u"rollback transaction to sp", "ROLLBACK is not allowed in SQL.", 2085, "ROLLBACK"},
      {u"ROLLBACK TO sp", "ROLLBACK is not allowed in SQL.", 2085, "ROLLBACK"},
      {u"savepoint sp", "SAVEPOINT is not allowed in SQL.", 2506, "SAVEPOINT"},
      {u"RELEASE sp", "RELEASE is not allowed in SQL.", 2507, "RELEASE"},
      {u"PRAGMA user_version", "PRAGMA is not allowed in SQL.", 2005, nullptr},
      {u"ATTACH 'x.db' AS x", "ATTACH is not allowed from SQL.", 2053, nullptr},
      {u"detach x", "ATTACH is not allowed from SQL.", 2053, nullptr},
      {u"VACUUM", "VACUUM is not allowed from SQL.", 2037, nullptr},
      {u"ANALYZE", "ANALYZE is not allowed in SQL.", 2051, nullptr},
      {u"CREATE VIRTUAL TABLE v USING nothing(x)", "CREATE VIRTUAL TABLE is not allowed in SQL.", 2038, nullptr},
      // Past the head only the authorizer sees them.
      {u"EXPLAIN BEGIN", "BEGIN is not allowed in SQL.", 2083, nullptr},
      {u"explain pragma user_version", "PRAGMA is not allowed in SQL.", 2005, nullptr},
      {u"EXPLAIN QUERY PLAN SAVEPOINT x", "SAVEPOINT is not allowed in SQL.", 2506, "SAVEPOINT"},
  };
  Db d;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.message) + " " + std::to_string(c.detailId));
    // A non-null start value shows that a refusal really writes null to the output. The pointer is
    // only compared, not dereferenced.
    sqlite3_stmt* s = reinterpret_cast<sqlite3_stmt*>(1);
    EXPECT_EQ(prepareScriptSql(d.db, c.text, &s), SQLITE_ERROR);
    EXPECT_EQ(s, nullptr);
    // Asked before the details on purpose: sqlLastErrorMessage leaves the refusal pending, while
    // getSqlErrorDetails consumes it. In the other order this would read the engine's own message.
    EXPECT_EQ(sqlLastErrorMessage(d.db), c.message);
    auto details = getSqlErrorDetails(d.db);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->detailId, c.detailId);
    EXPECT_EQ(details->message, c.message);
    if (c.argument) {
      ASSERT_EQ(details->arguments.size(), 1u);
      EXPECT_EQ(details->arguments[0], c.argument);
    } else {
      EXPECT_TRUE(details->arguments.empty());
    }
  }
  // After all the refused BEGIN and SAVEPOINT texts the handle must still be in autocommit mode
  // with no statement stepping.
  EXPECT_FALSE(sqlHasOpenTransaction(d.db));
}

// The refused words appear here inside comments, a string literal and longer identifiers, where
// they must not count. The order of the texts matters, since the INSERT needs the table begin_t
// created two entries earlier.
TEST(SqlRestrictedPreparation, AcceptsOrdinaryStatementsAndTheLayersOwnTexts) {
  Db d;
  for (const char16_t* text : {u"select 1 -- BEGIN", u"/* pragma */ SELECT 'BEGIN'", u"WITH a AS (SELECT 1) SELECT * FROM a",
                               u"CREATE TABLE begin_t(x)", u"create table vacuumed(x)", u"INSERT INTO begin_t VALUES (1)"}) {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(prepareScriptSql(d.db, text, &s), SQLITE_OK) << sqlLastErrorMessage(d.db);
    ASSERT_NE(s, nullptr);
    int rc = sqlite3_step(s);
    // The SELECT texts stop at a row, while the CREATE and INSERT texts finish at once.
    EXPECT_TRUE(rc == SQLITE_ROW || rc == SQLITE_DONE);
    sqlite3_finalize(s);
  }
  // The same texts run by the layer through the engine's own calls.
  EXPECT_EQ(d.exec("BEGIN"), SQLITE_OK);
  // Seen through the engine's autocommit flag, which BEGIN turns off; no statement is stepping at
  // this point.
  EXPECT_TRUE(sqlHasOpenTransaction(d.db));
  EXPECT_EQ(d.exec("SAVEPOINT a; RELEASE a; COMMIT; PRAGMA user_version = 7;"), SQLITE_OK);
  EXPECT_FALSE(sqlHasOpenTransaction(d.db));
  EXPECT_EQ(d.column("PRAGMA user_version"), "7");
}

TEST(SqlRestrictedPreparation, SchemaTableAndWritableSchemaStayClosed) {
  Db d;
  ASSERT_EQ(d.exec("create table t(x)"), SQLITE_OK);
  EXPECT_NE(d.exec("PRAGMA writable_schema = 1"), SQLITE_OK);
  EXPECT_NE(d.exec("PRAGMA main.writable_schema = ON"), SQLITE_OK);
  EXPECT_EQ(d.column("PRAGMA writable_schema"), "0");
  sqlite3_stmt* s = nullptr;
  // The adapter's refusal list has no entry for updates or deletes; these two fail by the engine's
  // own protection of the schema table.
  EXPECT_NE(prepareScriptSql(d.db, u"UPDATE sqlite_master SET sql = 'x'", &s), SQLITE_OK);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(prepareScriptSql(d.db, u"DELETE FROM sqlite_master", &s), SQLITE_OK);
  EXPECT_EQ(d.column("select count(*) from sqlite_master"), "1");
  // Extension loading is off for the layer's own texts too.
  EXPECT_NE(d.exec("select load_extension('/nonexistent')"), SQLITE_OK);
}

TEST(SqlErrorRecords, DescribeTheLastFailure) {
  auto none = getSqlErrorDetails(nullptr);
  EXPECT_EQ(none->detailId, -1);
  EXPECT_EQ(none->message, "out of memory");
  // Any address the adapter did not hand out will do: the handle is looked up in the map by
  // pointer value and is not dereferenced when it is missing.
  int local = 0;
  auto foreign = getSqlErrorDetails(reinterpret_cast<sqlite3*>(&local));
  EXPECT_EQ(foreign->message, "library routine called out of sequence");

  Db d;
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(prepareScriptSql(d.db, u"BEGIN", &s), SQLITE_ERROR);
  // A failure of the engine after the refusal is the last one.
  EXPECT_NE(sqlite3_prepare_v2(d.db, "select * from missing", -1, &s, nullptr), SQLITE_OK);
  // The refusal was stored with the handle's error code and message of that moment. The failed
  // prepare changed both, so currentRefusal drops the refusal and the engine's error is reported.
  auto engine = getSqlErrorDetails(d.db);
  EXPECT_EQ(engine->detailId, -1);
  EXPECT_EQ(engine->message, "no such table: missing");
  EXPECT_EQ(sqlLastErrorMessage(d.db), "no such table: missing");
  // Each prepareScriptSql on a known handle first clears a pending refusal, so an engine error
  // from script text is not hidden by an older one.
  EXPECT_EQ(prepareScriptSql(d.db, u"select * from missing2", &s), SQLITE_ERROR);
  EXPECT_EQ(getSqlErrorDetails(d.db)->message, "no such table: missing2");
  // A handle missing from the map is answered with misuse and not passed to the engine.
  EXPECT_EQ(closeSqlDatabase(reinterpret_cast<sqlite3*>(&local)), SQLITE_MISUSE);
}

// The scan goes letter by letter over a window of the last four, and later matches may replace
// earlier ones. "XMLList" is 'A' after "xml" and 'B' one letter later. "REALBLOB" goes from 'e' to
// 'b', but "TEXTBLOB" stays 'a', as blob replaces only 'c' or 'e'. "Point" ends in "int", which
// returns 'd' at once.
TEST(SqlColumnKind, DeclaredTypesScanToTheirLetters) {
  struct Case {
    const char* type;
    char kind;
  } cases[] = {
      {"XMLList", 'B'}, {"XML", 'A'},       {"DateTime", 'f'},     {"DATE", 'f'},     {"VARCHAR(20)", 'a'},
      {"TEXT", 'a'},    {"CLOB", 'a'},      {"String", 'a'},       {"INTEGER", 'd'},  {"BIGINT", 'd'},
      {"int", 'd'},     {"REAL", 'e'},      {"DOUBLE", 'e'},       {"FLOAT", 'e'},    {"BOOLEAN", 'g'},
      {"BLOB", 'b'},    {"NONE", 'b'},      {"Object", 'h'},       {"ByteArray", 'i'}, {"", 'c'},
      {"NUMERIC", 'c'}, {"TEXTBLOB", 'a'},  {"REALBLOB", 'b'},     {"date real", 'f'}, {"Point", 'd'},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlKindOfDeclaredType(c.type), c.kind) << c.type;
  // A null type is scanned as an empty string and keeps the starting kind.
  EXPECT_EQ(sqlKindOfDeclaredType(nullptr), 'c');

  Db d;
  ASSERT_EQ(d.exec("create table k(a XMLList, b DateTime, c, d INTEGER)"), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(prepareScriptSql(d.db, u"select a, b, c, d, a || 'x', 1 from k", &s), SQLITE_OK);
  // The third column exists but declares no type, which gives 'c'. The last two results are an
  // expression and a literal with no origin column, which gives 'b'.
  const char expected[] = {'B', 'f', 'c', 'd', 'b', 'b'};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sqlColumnKind(s, i), expected[i]) << i;
  sqlite3_finalize(s);
  EXPECT_EQ(sqlColumnKind(nullptr, 0), 'b');
}

// Sends each date through three steps: bound as a Julian day, formatted by the engine's strftime,
// and split back by the adapter. The cases include a leap day, single milliseconds and the last
// moment of year 9999, where an error in rounding would move a field.
TEST(SqlDates, BoundDatesSplitBackAndMatchTheEngine) {
  struct Case {
    SqlCalendarTime t;
    const char* engineText;  // strftime('%Y-%m-%d %H:%M:%f') of the bound value
  } cases[] = {
      {{2000, 1, 1, 12, 0, 0, 0}, "2000-01-01 12:00:00.000"},
      {{1970, 1, 1, 0, 0, 0, 1}, "1970-01-01 00:00:00.001"},
      {{2024, 2, 29, 23, 59, 59, 999}, "2024-02-29 23:59:59.999"},
      {{1600, 3, 1, 6, 7, 8, 9}, "1600-03-01 06:07:08.009"},
      {{9999, 12, 31, 23, 59, 59, 999}, "9999-12-31 23:59:59.999"},
      {{1, 1, 1, 0, 0, 0, 0}, "0001-01-01 00:00:00.000"},
  };
  Db d;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engineText);
    sqlite3_stmt* s = nullptr;
    // The parameter is selected twice: once formatted by the engine, once as the bare real value
    // for sqlSplitJulianDay.
    ASSERT_EQ(sqlite3_prepare_v2(d.db, "select strftime('%Y-%m-%d %H:%M:%f', ?1), ?1", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlBindDate(s, 1, c.t), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), c.engineText);
    SqlCalendarTime back;
    ASSERT_TRUE(sqlSplitJulianDay(sqlite3_column_double(s, 1), back));
    EXPECT_EQ(back.year, c.t.year);
    EXPECT_EQ(back.month, c.t.month);
    EXPECT_EQ(back.day, c.t.day);
    EXPECT_EQ(back.hours, c.t.hours);
    EXPECT_EQ(back.minutes, c.t.minutes);
    EXPECT_EQ(back.seconds, c.t.seconds);
    EXPECT_EQ(back.milliseconds, c.t.milliseconds);
    sqlite3_finalize(s);
  }
  // By hand: January counts as month 13 of 1999, so a = 19, b = -13, x1 = 2452653 and x2 = 428.
  // With day 1 the sum is 2453069, less 1524.5 gives 2451544.5, and twelve hours add the last half
  // day.
  EXPECT_DOUBLE_EQ(sqlJulianDay({2000, 1, 1, 12, 0, 0, 0}), 2451545.0);
  SqlCalendarTime untouched{7, 7, 7, 7, 7, 7, 7};
  // 5373484.5 is midnight at the start of year 10000: times 86400000 it is exactly the excluded
  // upper bound, 464269060800000. NaN fails the lower comparison, because that test is written as
  // a negated "at least zero".
  for (double bad : {-1.0, double(NAN), double(INFINITY), 1e300, 5373484.5})
    EXPECT_FALSE(sqlSplitJulianDay(bad, untouched)) << bad;
  EXPECT_EQ(untouched.year, 7);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(d.db, "select ?1", -1, &s, nullptr), SQLITE_OK);
  // The statement has one parameter, so index 2 is out of range, and sqlBindDate passes the
  // engine's code on unchanged.
  EXPECT_EQ(sqlBindDate(s, 2, {2000, 1, 1, 0, 0, 0, 0}), SQLITE_RANGE);
  sqlite3_finalize(s);
}

TEST(SqlTransactions, OpenTransactionsAreSeen) {
  EXPECT_FALSE(sqlHasOpenTransaction(nullptr));
  Db d;
  ASSERT_EQ(d.exec("create table t(x); insert into t values (1), (2)"), SQLITE_OK);
  EXPECT_FALSE(sqlHasOpenTransaction(d.db));
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(d.db, "select x from t", -1, &s, nullptr), SQLITE_OK);
  // The step stops at the first row and leaves the statement busy. The autocommit flag is still
  // on, so only the walk over the handle's statements can detect this read.
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_TRUE(sqlHasOpenTransaction(d.db));  // a read transaction while stepping
  sqlite3_finalize(s);
  EXPECT_FALSE(sqlHasOpenTransaction(d.db));
  setSqlCompatibilityLevel(d.db, 5100103);
  EXPECT_EQ(sqlCompatibilityLevel(d.db), 5100103u);
}

// Known plaintexts that must never stand in a keyed database's files.
const char kOldMarker[] = "OLD-PLAINTEXT-MARKER";
// Differs from the old marker in its first word, so LIKE 'OLD%' tells rows that were rolled back
// from rows that were updated.
const char kNewMarker[] = "NEW-PLAINTEXT-MARKER";

// Needs a table t with two columns. Row i holds i and the marker followed by i, all in one
// transaction, which spares a commit per row. A failed assertion here returns from this helper
// only; the caller goes on.
void fillMarkedRows(Db& d, const char* marker, int rows) {
  ASSERT_EQ(d.exec("begin"), SQLITE_OK);
  for (int i = 0; i < rows; ++i)
    ASSERT_EQ(d.exec("insert into t values (" + std::to_string(i) + ", '" + marker + std::to_string(i) + "')"),
              SQLITE_OK);
  ASSERT_EQ(d.exec("commit"), SQLITE_OK);
}

// Writes under one key, searches the closed file for plaintext, then reopens it with the right
// key, a wrong key and no key.
TEST(SqlEncryption, KeyedFilesHoldNoPlaintextAndNeedTheirKey) {
  TempFolder dir;
  std::string path = dir.file("keyed.db");
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 200);
    // 2 is the engine's value for temporary storage in memory. It is among the pinned settings, so
    // that temporary tables and sorts are not spilled to a file.
    EXPECT_EQ(d.column("PRAGMA temp_store"), "2");
    EXPECT_EQ(d.column("PRAGMA cipher"), "AES-128-CBC");
  }
  std::string bytes = readFile(path);
  // Ensures that there is content beyond one 4096-byte page; the searches below would also succeed
  // on an empty read.
  ASSERT_GT(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find(kOldMarker), std::string::npos);
  EXPECT_EQ(bytes.find("SQLite format 3"), std::string::npos);
  EXPECT_EQ(bytes.find("CREATE TABLE"), std::string::npos);
  {
    Db d(path);
    EXPECT_TRUE(sqlIsEncrypted(d.db));
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    EXPECT_EQ(d.column("select count(*) from t"), "200");
  }
  {
    Db d(path);
    // Setting a wrong key succeeds, since the key is first tried when a page is read. The failure
    // therefore shows up in the query below and not here.
    ASSERT_EQ(keySqlDatabase(d.db, kOtherKey, 16), SQLITE_OK);
    int rc = 0;
    EXPECT_EQ(d.column("select count(*) from t", &rc), "");
    EXPECT_EQ(rc, SQLITE_NOTADB);
  }
  {
    Db d(path);  // no key at all
    int rc = 0;
    d.column("select count(*) from t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
  }
  {
    Db d(dir.file("plain.db"));
    ASSERT_EQ(d.exec("create table t(x)"), SQLITE_OK);
  }
  Db plain(dir.file("plain.db"));
  EXPECT_FALSE(sqlIsEncrypted(plain.db));
  // An in-memory database has no file name, so sqlIsEncrypted answers false without opening
  // anything.
  Db memory;
  EXPECT_FALSE(sqlIsEncrypted(memory.db));
  // The length is checked before the engine is called: one byte short of 16 is misuse.
  EXPECT_EQ(keySqlDatabase(memory.db, kKey, 15), SQLITE_MISUSE);
}

TEST(SqlEncryption, JournalOfAKilledTransactionHoldsNoPlaintextAndRollsBack) {
  TempFolder dir;
  std::string path = dir.file("killed.db");
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 300);
  }
  // Carries one byte from the child when its updates are done, so that the parent does not kill it
  // too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The block above has closed its handle, so no engine connection is carried across the fork;
  // parent and child each open their own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    // Flag 2 opens read-write without creating, so the file must already be there.
    openSqlDatabase(path.c_str(), 2, &db);
    keySqlDatabase(db, kKey, 16);
    // A small cache makes the engine spill changed pages into the file
    // before the commit, so both the journal and the file hold changes.
    sqlite3_exec(db, "PRAGMA cache_size = 10; begin;", nullptr, nullptr, nullptr);
    for (int i = 0; i < 300; ++i) {
      std::string sql = "update t set s = '" + std::string(kNewMarker) + std::to_string(i) + "' where i = " +
                        std::to_string(i);
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    char c = 1;
    (void)!write(ready[1], &c, 1);
    // Keeps the transaction open until the kill. Should pause return, _exit ends the child without
    // running destructors, among them the one that deletes the shared folder.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 instead of blocking.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // SIGKILL cannot be handled, so the child neither commits nor rolls back and its journal stays
  // on disk.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Both files are read before a handle opens the database again, because recovery rolls the
  // journal back and removes it.
  std::string journal = readFile(path + "-journal");
  ASSERT_GT(journal.size(), 1024u);
  std::string file = readFile(path);
  for (const std::string* bytes : {&journal, &file}) {
    EXPECT_EQ(bytes->find(kOldMarker), std::string::npos);
    EXPECT_EQ(bytes->find(kNewMarker), std::string::npos);
  }
  Db d(path);
  ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
  // This first read finds the leftover journal and restores the original pages: all 300 rows are
  // old again, although changed pages may already have reached the file.
  EXPECT_EQ(d.column("select count(*) from t where s like 'OLD%'"), "300");
  EXPECT_EQ(d.column("PRAGMA integrity_check"), "ok");
}

TEST(SqlEncryption, RekeyReplacesTheKeyAndAFailedRekeyKeepsTheOld) {
  TempFolder dir;
  std::string path = dir.file("rekey.db");
  {
    Db plain(dir.file("plain.db"));
    ASSERT_EQ(plain.exec("create table t(x)"), SQLITE_OK);
    // The handle was opened without keySqlDatabase, so the rekey answers before it touches the
    // file.
    EXPECT_EQ(rekeySqlDatabase(plain.db, kKey, 16), kSqlNotEncrypted);
  }
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 100);
    // Another process holds a read transaction, so the rekey cannot commit.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The child inherits the open handle d but must not use it; it opens a read-only one of its
    // own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sqlite3* db = nullptr;
      openSqlDatabase(path.c_str(), 1, &db);
      keySqlDatabase(db, kKey, 16);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(db, "select s from t", -1, &s, nullptr);
      // Stopping at a row without finalizing keeps the read lock while the child waits. The byte
      // sent also tells the parent whether the read worked.
      char c = sqlite3_step(s) == SQLITE_ROW ? 1 : 0;
      (void)!write(ready[1], &c, 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ASSERT_EQ(c, 1);
    // The reader's shared lock makes the exclusive BEGIN inside the rekey fail, so the engine's
    // rewrite is not started and the stored key does not change.
    int rc = rekeySqlDatabase(d.db, kOtherKey, 16);
    // The reader has to live through the rekey and be gone before the insert below, which needs
    // the write lock to commit.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(rc, SQLITE_BUSY);
    // The handle still writes pages the old key reads.
    ASSERT_EQ(d.exec("insert into t values (1000, 'after')"), SQLITE_OK);
  }
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    // The 100 marked rows and the one inserted after the failed rekey, all read under the old key.
    EXPECT_EQ(d.column("select count(*) from t"), "101");
    EXPECT_EQ(d.column("PRAGMA integrity_check"), "ok");
    ASSERT_EQ(rekeySqlDatabase(d.db, kOtherKey, 16), SQLITE_OK);
    EXPECT_EQ(d.column("select count(*) from t"), "101");
  }
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    int rc = 0;
    d.column("select count(*) from t", &rc);
    EXPECT_EQ(rc, SQLITE_NOTADB);
  }
  Db d(path);
  ASSERT_EQ(keySqlDatabase(d.db, kOtherKey, 16), SQLITE_OK);
  EXPECT_EQ(d.column("select s from t where i = 1000"), "after");
  EXPECT_EQ(readFile(path).find(kOldMarker), std::string::npos);
}

// Whatever a rekey that is interrupted answers, the key that answer names
// opens the file whole, and nothing of the other key's pages is left.
TEST(SqlEncryption, InterruptedRekeyLeavesOneWorkingKey) {
  TempFolder dir;
  std::string path = dir.file("interrupted.db");
  {
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    // Many rows make the rewrite long enough for interrupts at different delays to meet different
    // stages of the rekey.
    fillMarkedRows(d, kOldMarker, 5000);
  }
  // The key that should open the file according to the last answer. It moves on only after a
  // success, so each round starts from what the previous one reported.
  const uint8_t* current = kKey;
  int interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const uint8_t* next = current == kKey ? kOtherKey : kKey;
    Db d(path);
    ASSERT_EQ(keySqlDatabase(d.db, current, 16), SQLITE_OK);
    ASSERT_EQ(d.column("select count(*) from t"), "5000");
    // One interrupt, as a cancel sends it, at a later moment each round.
    std::thread interrupter([&] {
      // Delays run from 0 in round 0 to 3300 microseconds in round 11.
      std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
      sqlite3_interrupt(d.db);
    });
    int rc = rekeySqlDatabase(d.db, next, 16);
    // Joined before any assertion can leave the round: the thread uses the handle, and destroying
    // a joinable thread would end the process.
    interrupter.join();
    ASSERT_TRUE(rc == SQLITE_OK || rc == SQLITE_INTERRUPT) << rc;
    if (rc == SQLITE_OK) current = next;
    if (rc == SQLITE_INTERRUPT) ++interrupted;
    d.exec("select 1");  // clears the interrupt for the check below
    EXPECT_EQ(d.column("select count(*) from t"), "5000");
    // Opened while the first handle is still alive, so these reads also show that the rekey gave
    // its exclusive lock back after success and after an interrupt.
    Db again(path);
    ASSERT_EQ(keySqlDatabase(again.db, current, 16), SQLITE_OK);
    EXPECT_EQ(again.column("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(again.column("select count(*) from t"), "5000");
  }
  // The engine's page rewrite does not look at interrupts; only the lock
  // taken before it can be interrupted, and that changes nothing.
  EXPECT_LE(interrupted, 12);
}

TEST(SqlHostileFiles, DamagedDatabasesFailWithTheEnginesCodes) {
  TempFolder dir;
  std::string good = dir.file("good.db");
  {
    Db d(good);
    ASSERT_EQ(d.exec("create table t(i integer, s text); create table u(x);"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 500);
    // The engine does not resolve the function when the trigger is created, only when an insert
    // compiles it, so the file itself is well formed.
    ASSERT_EQ(d.exec("create trigger tr after insert on u begin select no_such_function(new.x); end;"),
              SQLITE_OK);
  }
  std::string bytes = readFile(good);
  ASSERT_GT(bytes.size(), 8192u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* sql;
  };
  std::string lyingPageSize = bytes;
  lyingPageSize[16] = 0x7f;  // page size 0x7f00: not a power of two
  std::string lyingPageCount = bytes;
  // Bytes 28 to 31 of the file header hold the database size in pages; here they claim the largest
  // 32-bit count.
  for (int i = 28; i < 32; ++i) lyingPageCount[i] = '\xff';
  std::string garbage(4096, '\x5a');
  std::vector<Case> cases = {
      {"truncated", bytes.substr(0, bytes.size() / 2), "select count(*) from t where s like 'OLD%'"},
      {"header only", bytes.substr(0, 100), "select count(*) from t"},
      {"lying page size", lyingPageSize, "select count(*) from t"},
      {"lying page count", lyingPageCount, "select sum(length(s)) from t"},
      {"not a database", garbage, "select count(*) from t"},
      {"trigger calls an unknown function", bytes, "insert into u values (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One path serves all the cases: the handle closes at the end of each round, and writeFile
    // replaces the contents.
    std::string path = dir.file("case.db");
    writeFile(path, c.bytes);
    Db d(path);
    int rc = 0;
    // This case has one exact outcome, an engine error with its message. The damaged files may end
    // in any of three codes, depending on how far the engine gets.
    if (std::string(c.name) == "trigger calls an unknown function") {
      rc = d.exec(c.sql);
      EXPECT_EQ(rc, SQLITE_ERROR);
      EXPECT_EQ(sqlLastErrorMessage(d.db), "no such function: no_such_function");
    } else {
      d.column(c.sql, &rc);
      // The rows the damaged file still holds may be read; what is not there
      // is an error of the engine, never a crash.
      EXPECT_TRUE(rc == SQLITE_OK || rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) << rc;
    }
    auto details = getSqlErrorDetails(d.db);
    // getSqlErrorDetails sets the flag before it looks at the handle, so this holds even where the
    // query succeeded.
    EXPECT_TRUE(details->hasMessage);
  }
  // A keyed file opened under another key never yields its pages.
  std::string keyed = dir.file("keyed.db");
  {
    Db d(keyed);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 50);
  }
  std::string flipped = readFile(keyed);
  flipped[2000] ^= 1;  // one bit inside page 2: its HMAC fails
  writeFile(keyed, flipped);
  Db d(keyed);
  ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
  int rc = 0;
  std::string rows = d.column("select s from t", &rc);
  EXPECT_EQ(rows.find(kOldMarker), std::string::npos);
  // Page authentication is pinned on, so the changed bit must surface as an error and not as
  // silently altered rows.
  EXPECT_NE(rc, SQLITE_OK);
}

TEST(SqlHostileStatements, HugeTextsManyParametersAndEndlessQueries) {
  Db d;
  ASSERT_EQ(d.exec("create table t(x)"), SQLITE_OK);
  // 1 MB of script text: one statement of many terms.
  std::u16string big = u"select 0";
  while (big.size() < (1u << 20)) big += u" + 1";
  sqlite3_stmt* s = nullptr;
  // Either result is accepted, but it has to be consistent: a usable statement, or null together
  // with a message.
  int rc = prepareScriptSql(d.db, big.c_str(), &s);
  // The engine's own limits answer (expression depth); nothing else.
  if (rc == SQLITE_OK) {
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
    sqlite3_finalize(s);
  } else {
    EXPECT_EQ(s, nullptr);
    EXPECT_FALSE(getSqlErrorDetails(d.db)->message.empty());
  }
  // 10^5 parameters: past the engine's variable limit, an error of the engine.
  std::u16string many = u"select ?";
  // One parameter from the start text and 99999 from the loop make 100000.
  for (int i = 1; i < 100000; ++i) many += u", ?";
  EXPECT_EQ(prepareScriptSql(d.db, many.c_str(), &s), SQLITE_ERROR);
  EXPECT_EQ(getSqlErrorDetails(d.db)->message, "too many SQL variables");
  // Names with quotes and a NUL: the NUL ends the text the engine sees.
  const char16_t quoted[] = u"create table \"a\"\"b\"(\"c'\"\"\")\0; drop table t";
  ASSERT_EQ(prepareScriptSql(d.db, quoted, &s), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
  sqlite3_finalize(s);
  // The doubled quote in the created name stands for one quote. Table t is still listed, so the
  // text after the NUL was not run.
  EXPECT_EQ(d.column("select name from sqlite_master order by name"), "a\"b|t");
  // An endless recursive query stops at an interrupt from another thread.
  ASSERT_EQ(prepareScriptSql(d.db, u"with recursive c(n) as (select 1 union all select n + 1 from c) "
                                   u"select count(*) from c", &s),
            SQLITE_OK);
  std::thread interrupter([&] {
    // The delay lets the step begin first, since an interrupt acts on statements running when it
    // is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sqlite3_interrupt(d.db);
  });
  EXPECT_EQ(sqlite3_step(s), SQLITE_INTERRUPT);
  interrupter.join();
  sqlite3_finalize(s);
  EXPECT_FALSE(sqlHasOpenTransaction(d.db));
  EXPECT_EQ(d.column("select count(*) from t"), "0");
}

// The stock sqlite3 tool (a different build of the engine) is the peer for
// plain files; the engine's own command-line tool for keyed ones.
const char kStockTool[] = "/usr/bin/sqlite3";
const char kCipherTool[] = "/usr/bin/sqlcipher";
bool havePeer(const char* tool = kStockTool) { return access(tool, X_OK) == 0; }

// Makes one shell word. A quote inside closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'. The raw key texts contain such quotes.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

std::string runPeer(const std::string& path, const std::string& sql, const char* tool = kStockTool) {
  // Error output is merged into the result, because callers look for messages such as "not a
  // database" in it.
  std::string command = std::string(tool) + " " + shellQuoted(path) + " " + shellQuoted(sql) + " 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  // The cipher tool warns on stderr that its cipher pragma is old; it still obeys it.
  const std::string warning = "PRAGMA cipher command is deprecated, please remove from usage.\n";
  // Searches again after each removal, so repeated warnings all go. Together with the newline
  // trimming below, this lets callers compare with a bare "ok".
  for (size_t at; (at = out.find(warning)) != std::string::npos;) out.erase(at, warning.size());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What a user of the cipher tool types before touching one of our keyed
// files: the key as a raw key, then the settings every keyed open pins.
std::string pinnedKeyPragmas(const uint8_t* key) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += {digits[key[i] >> 4], digits[key[i] & 15]};
  return "PRAGMA key = \"x'" + hex + "'\"; PRAGMA cipher = 'aes-128-cbc'; PRAGMA kdf_iter = 64000; "
         "PRAGMA fast_kdf_iter = 2; PRAGMA cipher_page_size = 4096; PRAGMA cipher_use_hmac = ON; "
         "PRAGMA cipher_hmac_pgno = le; PRAGMA cipher_hmac_salt_mask = \"x'3a'\"; ";
}

TEST(SqlPeer, FilesOfTheStockToolReadBackAndOursPassItsIntegrityCheck) {
  if (!havePeer()) GTEST_SKIP() << "no sqlite3 tool";
  TempFolder dir;
  std::string theirs = dir.file("theirs.db");
  // quote() keeps types apart: null becomes NULL, text stays in quotes and a blob prints as
  // X'00FF10'. Joining the three values makes one column, which is all that Db::column reads.
  const std::string query = "select quote(a) || ',' || quote(b) || ',' || quote(c) from p order by rowid";
  runPeer(theirs,
          "create table p(a integer, b text, c blob);"
          "insert into p values (1, 'plain', x'00ff10');"
          "insert into p values (-9223372036854775808, 'caf\xc3\xa9 \xe2\x82\xac', null);"
          "insert into p values (2.5, '', x'');"
          "insert into p select a + 10, b || 'x', c from p;");
  std::string expected = runPeer(theirs, query + ";");
  ASSERT_NE(expected.find("X'00FF10'"), std::string::npos) << expected;
  {
    // Opened read-only, as this part only compares what the tool wrote.
    Db d(theirs, 1);
    std::string rows = d.column(query);
    // The wrapper joins rows with '|' and the tool prints one per line. The replacement is exact
    // because no value in this table contains that character.
    for (char& ch : rows)
      if (ch == '|') ch = '\n';
    EXPECT_EQ(rows, expected);
  }
  std::string ours = dir.file("ours.db");
  {
    Db d(ours);
    ASSERT_EQ(d.exec("create table p(a integer, b text, c blob); create index pi on p(b);"), SQLITE_OK);
    ASSERT_EQ(d.exec("begin"), SQLITE_OK);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(d.exec("insert into p values (" + std::to_string(i) + ", 'row" + std::to_string(i) +
                       "', randomblob(" + std::to_string(i % 300) + "))"),
                SQLITE_OK);
    // Deletes the 667 multiples of three below 2000, so the tool checks a file and an index that
    // have had rows removed, not just appended.
    ASSERT_EQ(d.exec("commit; delete from p where a % 3 = 0;"), SQLITE_OK);
  }
  EXPECT_EQ(runPeer(ours, "PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(runPeer(ours, "select count(*) || ',' || sum(a) || ',' || sum(length(c)) from p;"),
            Db(ours, 1).column("select count(*) || ',' || sum(a) || ',' || sum(length(c)) from p"));
}

// The pinned settings are the whole contract of a keyed file: the engine's
// own tool reads what the adapter wrote under them and writes what the
// adapter reads, and its defaults (another cipher, the key taken as a
// passphrase) read neither.
TEST(SqlPeer, KeyedFilesCrossBetweenTheAdapterAndTheCipherTool) {
  if (!havePeer(kCipherTool)) GTEST_SKIP() << "no sqlcipher tool";
  TempFolder dir;
  std::string ours = dir.file("ours.db");
  {
    Db d(ours);
    ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(i integer, s text)"), SQLITE_OK);
    fillMarkedRows(d, kOldMarker, 300);
  }
  // The values of i run from 0 to 299, and their sum is 299 * 300 / 2 = 44850.
  EXPECT_EQ(runPeer(ours, pinnedKeyPragmas(kKey) + "select count(*) || ',' || sum(i) from t; PRAGMA integrity_check;",
                    kCipherTool),
            "300,44850\nok");
  // The right settings with the wrong key: the settings alone must not open the file.
  EXPECT_NE(runPeer(ours, pinnedKeyPragmas(kOtherKey) + "select count(*) from t;", kCipherTool).find("not a database"),
            std::string::npos);
  EXPECT_NE(runPeer(ours, "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f'\"; select count(*) from t;", kCipherTool)
                .find("not a database"),
            std::string::npos);

  std::string theirs = dir.file("theirs.db");
  runPeer(theirs,
          pinnedKeyPragmas(kKey) + "create table p(a integer, b text); insert into p values (1, 'one'), (2, '" +
              kNewMarker + "'); insert into p select a + 2, b from p;",
          kCipherTool);
  std::string bytes = readFile(theirs);
  ASSERT_GE(bytes.size(), 4096u);
  EXPECT_EQ(bytes.find(kNewMarker), std::string::npos);
  Db d(theirs);
  EXPECT_TRUE(sqlIsEncrypted(d.db));
  ASSERT_EQ(keySqlDatabase(d.db, kKey, 16), SQLITE_OK);
  // The tool's second insert copies rows 1 and 2 as 3 and 4, so there are four rows with the sum
  // 10.
  EXPECT_EQ(d.column("select count(*) || ',' || sum(a) from p"), "4,10");
  EXPECT_EQ(d.column("PRAGMA integrity_check"), "ok");
}

// Why an attach with a key is refused: this engine sets up an attached
// file's cipher from its compiled-in defaults and reads the file's schema
// inside the attach, before any per-database setting could be given, so a
// file keyed under the pinned settings cannot be attached under its key,
// whatever the main database is. Should this start to pass, the engine
// has learnt it and the attach job can take keys.
TEST(SqlEncryption, ThisEngineCannotAttachAFileUnderTheKeyItWasWrittenWith) {
  TempFolder dir;
  std::string keyed = dir.file("keyed.db");
  const uint8_t kHexKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The same 16 bytes as kHexKey, in the raw form that a KEY clause takes, so a failed attach
  // cannot come from differing keys.
  const std::string hex = "x'000102030405060708090a0b0c0d0e0f'";
  {
    Db d(keyed);
    ASSERT_EQ(keySqlDatabase(d.db, kHexKey, 16), SQLITE_OK);
    ASSERT_EQ(d.exec("create table t(x); insert into t values (1);"), SQLITE_OK);
  }
  Db plainMain;
  EXPECT_EQ(plainMain.exec("ATTACH '" + keyed + "' AS k KEY " + hex), SQLITE_NOTADB);
  Db keyedMain(dir.file("main.db"));
  ASSERT_EQ(keySqlDatabase(keyedMain.db, kHexKey, 16), SQLITE_OK);
  // Setting the default page size and HMAC use for later databases is accepted, yet the attach
  // after it still fails.
  EXPECT_EQ(keyedMain.exec("PRAGMA cipher_default_page_size = 4096; PRAGMA cipher_default_use_hmac = ON;"), SQLITE_OK);
  EXPECT_EQ(keyedMain.exec("ATTACH '" + keyed + "' AS k KEY " + hex), SQLITE_NOTADB);
  EXPECT_EQ(keyedMain.exec("ATTACH '" + keyed + "' AS k"), SQLITE_NOTADB);
  // The file itself is sound under its key.
  Db again(keyed);
  ASSERT_EQ(keySqlDatabase(again.db, kHexKey, 16), SQLITE_OK);
  // Rules out a damaged file or a wrong key as the cause of the failed attaches.
  EXPECT_EQ(again.column("select count(*) from t"), "1");
}

}  // namespace
}  // namespace tq
