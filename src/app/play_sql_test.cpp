// tq-play's SQL databases: a movie works "sync.db" and "async.db" in the
// storage folder (tables, parameters, transactions, savepoints, paging,
// schemas, locks, hostile names and texts, a damaged file and paths out of
// storage) and traces every result and error; the files it leaves are read
// back by the stock sqlite3 tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace sqldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::BodyForm;
using moviewriter::MovieWriter;

class PlaySqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tq-play-sql-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app = root / "app";
    storage = root / "storage";
    fs::create_directories(app);
    fs::create_directories(storage);
    fs::create_directories(root / "outside");
    fs::create_directory_symlink(root / "outside", storage / "outlink");
    // Pages of a database whose header lies about everything.
    std::string damaged = "SQLite format 3";
    damaged.push_back('\0');
    damaged += std::string(4096 * 2 - damaged.size(), '\x7f');
    std::ofstream(storage / "damaged.db", std::ios::binary) << damaged;
    // A database the stock tool wrote.
    EXPECT_EQ(testing::runCommand("sqlite3 '" + (storage / "peer.db").string() +
                                      "' \"CREATE TABLE p (name TEXT, n INTEGER, r REAL); "
                                      "INSERT INTO p VALUES ('\xc3\xa9t\xc3\xa9', 7, 2.5), ('z', -3, NULL);\"",
                                  60)
                  .status,
              0);
    writeMovie("sql.qpv", "tq.sqldoc.Doc", 14);
    writeMovie("close9.qpv", "tq.sqldoc.CloseDoc", 9);
    writeMovie("close14.qpv", "tq.sqldoc.CloseDoc", 14);
    writeMovie("attach.qpv", "tq.sqldoc.AttachDoc", 14);
  }
  void writeMovie(const char* name, const char* documentClass, int version) {
    MovieWriter w(version);
    w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2)
        .fileAttributes(8)
        .doScriptBlock(0, "", testing::recordStubOf(sqldoc::gen::kRecord));
    w.symbolClass({{0, documentClass}});
    w.showFrame().showFrame().end();
    const std::vector<uint8_t> bytes = w.file(BodyForm::kPlain);
    std::ofstream(app / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override {
    if (!std::getenv("TQ_PLAY_KEEP_BUNDLE")) fs::remove_all(root);
  }
  testing::CommandRun play(const char* movie = "app:/sql.qpv") {
    return testing::runCommand(std::string(TQ_PLAY_PATH) + " --headless --frames 400 --storage '" + storage.string() +
                                   "' '" + app.string() + "' " + movie,
                               300);
  }
  // The stock tool's answer to `sql` on a file of the storage folder.
  std::string peer(const char* file, const char* sql) {
    return testing::runCommand("sqlite3 '" + (storage / file).string() + "' \"" + sql + "\"", 60).out;
  }
  fs::path root, app, storage;
};

// Every trace line in order: the script half's refusals, the synchronous
// connection (events, errors thrown with the engine's details, hostile
// names and texts kept to bound values and quoted identifiers, a lock, a
// damaged file, paths out of storage), then the asynchronous one (events
// in order, 1,000 rows paged by 100, a cancel, a schema and a failure
// through a responder, row changes heard before their result, an error
// heard and one traced because nobody heard it).
constexpr const char* kTrace =
    "trace: closed false default 0\n"
    "trace: begin closed caught 3104 Error #3104: A SQLConnection must be open to perform this operation.\n"
    "trace: detach empty caught 3102 Error #3102: Name argument specified was invalid. It must not be null or empty.\n"
    "trace: short key caught 3140 Error #3140: The encryption key size specified was not valid for this operation. Keys must be exactly 16 bytes in length\n"
    "trace: memory key caught 3141 Error #3141: The requested database configuration is not supported.\n"
    "trace: bad mode caught 3114 Error #3114: An invalid open mode was specified.\n"
    "trace: read page size caught 3139 Error #3139: The page size specified was not valid for this operation.\n"
    "trace: not a file caught 3113 Error #3113: Reference specified is not of type File.\n"
    "trace: no text caught 3108 Error #3108: Operation is not permitted when the SQLStatement.text property is not set.\n"
    "trace: text SELECT 1||FROM x\n"
    "trace: no connection caught 3109 Error #3109: Operation is not permitted when the SQLStatement.sqlConnection property is not set.\n"
    "trace: closed connection caught 3104 Error #3104: A SQLConnection must be open to perform this operation.\n"
    "trace: next idle caught 3107 Error #3107: SQLStatement.next may not be called unless SQLResult.complete is false.\n"
    "trace: result defaults true null 0 0\n"
    "trace: sync open true 4096 false\n"
    "trace: in transaction true\n"
    "trace: insert event t 1\n"
    "trace: inserted 1 1\n"
    "trace: insert event t 2\n"
    "trace: insert event t 3\n"
    "trace: insert event t 4\n"
    "trace: insert event t 5\n"
    "trace: committed 5 5 false\n"
    "trace: unknown name caught 3115 1003 execute ':other' parameter name(s) found in parameters property but not in the SQL specified.\n"
    "trace: missing value caught 3115 1004 execute Mismatch in parameter count. Found 1 in SQL specified and 0 value(s) set in parameters property.\n"
    "trace: Expecting values for ':n'\n"
    "trace: bound hostile null\n"
    "trace: after savepoint 5\n"
    "trace: pragma caught 3115 2005 execute PRAGMA is not allowed in SQL.\n"
    "trace: missing table caught 3115 -1 execute no such table: nowhere\n"
    "trace: constraint caught 3131 -1 execute NOT NULL constraint failed: t.name\n"
    "trace: no savepoint left caught 3115 -1 releaseSavepoint no such savepoint: \n"
    "trace: rolled back 5\n"
    "trace: lock word caught 3112 Error #3112: An invalid transaction lock type was specified.\n"
    "trace: reencrypt plain caught 3143 -1 reencrypt \n"
    "trace: long names long ann 1\n"
    "trace: cache 500 false\n"
    "trace: page 2 false true\n"
    "trace: row ann 0.5 1998 0 1 12 true\n"
    "trace: page 2 false\n"
    "trace: page 1 true false\n"
    "trace: schema 1 t 5 name TEXT false noCase\n"
    "trace: schema missing caught 3115 1007 schema The schema object with name 'nope' of type 'table' in database 'main' was not found.\n"
    "trace: schema type caught 3111 Error #3111: An invalid schema type was specified.\n"
    "trace: insert event o 1\n"
    "trace: object 1 two XML  String not <xml\n"
    "trace: locked caught 3119 -1 execute database is locked\n"
    "trace: sync closed false\n"
    "trace: damaged caught 3138 -1 open file is encrypted or is not a database\n"
    "trace: outside caught 3001 Error #3001: File or directory access denied.\n"
    "trace: climbing caught 3125 1001 open Connection closed.\n"
    "trace: read missing caught 3125 1001 open Connection closed.\n"
    "trace: peer z -3 null\n"
    "trace: peer \xc3\xa9t\xc3\xa9 7 2.5\n"
    "trace: peer write caught 3122 -1 execute attempt to write a readonly database\n"
    "trace: memory true\n"
    "trace: async asked false\n"
    "trace: async open true\n"
    "trace: async result\n"
    "trace: async begin queued\n"
    "trace: async begin true\n"
    "trace: async setSavepoint\n"
    "trace: async result 1000\n"
    "trace: async commit\n"
    "trace: async paged 11 1000 null\n"
    "trace: async cancel true\n"
    "trace: async schema 1 n\n"
    "trace: async status 3115 1007 schema none,index,main\n"
    "trace: update event n 1\n"
    "trace: update event n 2\n"
    "trace: async updated 2\n"
    "trace: async error 3115 execute no such table: nope\n"
    "trace: Error #2044 errorID=3115, operation=execute , message=Error #3115 , details=no such table: nope2\n"
    "trace: async close\n"
    "trace: done\n"
;

TEST_F(PlaySqlTest, SyncAndAsyncDatabasesThroughTheDriver) {
  testing::CommandRun run = play();
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.traced(), kTrace);
  // The stock tool reads what was written, and finds both files sound.
  EXPECT_EQ(peer("sync.db", "SELECT count(*), group_concat(name, ',') FROM t; PRAGMA integrity_check; PRAGMA user_version;"),
            "5|ann,bo,x'; DROP TABLE t; --,dee,eve\nok\n5100103\n");
  EXPECT_EQ(peer("async.db", "SELECT count(*), sum(v), max(label) FROM n; PRAGMA integrity_check;"),
            "1000|500500|row 999\nok\n");
  EXPECT_EQ(peer("async.db", "SELECT group_concat(label, ',') FROM n WHERE v <= 3;"), "changed,changed,row 3\n");
  // The damaged file is left as it was.
  EXPECT_EQ(fs::file_size(storage / "damaged.db"), 8192u);
  EXPECT_FALSE(fs::exists(root / "outside" / "x.db"));
  EXPECT_FALSE(fs::exists(root / "outside" / "y.db"));
}

// A close inside a transaction commits it for content before version 10
// and rolls it back from 10 on.
TEST_F(PlaySqlTest, ClosingInsideATransactionFollowsTheContentsVersion) {
  testing::CommandRun old = play("app:/close9.qpv");
  EXPECT_EQ(old.status, 0) << old.out;
  EXPECT_EQ(old.traced(), "trace: after close 1\n");
  testing::CommandRun current = play("app:/close14.qpv");
  EXPECT_EQ(current.status, 0) << current.out;
  EXPECT_EQ(current.traced(), "trace: after close 0\n");
}

// A shareable key refused once another array shares its buffer; other
// files attached to a connection: tables made and joined across
// them, names kept as literals, refusals (a name in use, a damaged file, a
// link out of storage, a key, a transaction, no file), a detach, and an
// asynchronous attach through a responder; the stock tool then reads the
// attached file and finds it made by this layer.
TEST_F(PlaySqlTest, AttachedDatabasesJoinTheirTablesAndRefuseWhatTheyCannotOpen) {
  testing::CommandRun run = play("app:/attach.qpv");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.traced(),
            "trace: shareable key true\n"
            "trace: shared key caught 3735 Error #3735: This API cannot accept shared ByteArrays.\n"
            "trace: shared attach key caught 3735 Error #3735: This API cannot accept shared ByteArrays.\n"
            "trace: joined one=uno two=dos\n"
            "trace: memory attached, rows kept 2\n"
            "trace: name in use caught 3125 -1 attach database other is already in use\n"
            "trace: damaged caught 3138 -1 attach file is encrypted or is not a database\n"
            "trace: outside caught 3001 Error #3001: File or directory access denied.\n"
            "trace: keyed caught 3125 -1 attach \n"
            "trace: not a file caught 3113 Error #3113: Reference specified is not of type File.\n"
            "trace: empty name caught 3102 Error #3102: Name argument specified was invalid. It must not be null or empty.\n"
            "trace: in transaction caught 3103 Error #3103: Operation cannot be performed while there is an open "
            "transaction on this connection.\n"
            "trace: detached caught 3115 -1 execute no such table: other.x\n"
            "trace: async attached attach\n"
            "trace: async refused 3125 attach database other is already in use\n"
            "trace: attach done\n");
  EXPECT_EQ(peer("other.db", "SELECT group_concat(v, ',') FROM x; PRAGMA user_version; PRAGMA integrity_check;"),
            "uno,dos\n5100103\nok\n");
  EXPECT_EQ(peer("main.db", "SELECT count(*) FROM m;"), "2\n");
  EXPECT_EQ(fs::file_size(storage / "damaged.db"), 8192u);
  EXPECT_FALSE(fs::exists(root / "outside" / "x.db"));
  EXPECT_FALSE(fs::exists(storage / "keyed.db"));
  EXPECT_FALSE(fs::exists(storage / "t.db"));
}

}  // namespace
}  // namespace tq
