// Doc: SQL databases in the storage folder, every result, event and error
// traced in the order it comes.
#include "bodies/Doc.bodies.h"

#include "api/glint/display/Sprite.h"
#include "api/glint/events/Event.h"
#include "sqldoc/tq/sqldoc/BenchBuffer.h"
#include "sqldoc/tq/sqldoc/BenchDigest.h"
#include "sqldoc/tq/sqldoc/BenchIdle.h"
#include "sqldoc/tq/sqldoc/BenchInserts.h"
#include "sqldoc/tq/sqldoc/BenchKeyedIdle.h"
#include "sqldoc/tq/sqldoc/BenchKeyedInserts.h"
#include "sqldoc/tq/sqldoc/BenchKeyedSelect.h"
#include "sqldoc/tq/sqldoc/BenchSelect.h"
#include "sqldoc/tq/sqldoc/AttachDoc.h"
#include "sqldoc/tq/sqldoc/BundleDoc.h"
#include "sqldoc/tq/sqldoc/CloseDoc.h"
#include "sqldoc/tq/sqldoc/Doc.h"

namespace sqldoc::impl {

using tq_sqldoc::BenchBuffer;
using tq_sqldoc::BenchDigest;
using tq_sqldoc::BenchIdle;
using tq_sqldoc::BenchInserts;
using tq_sqldoc::BenchKeyedIdle;
using tq_sqldoc::BenchKeyedInserts;
using tq_sqldoc::BenchKeyedSelect;
using tq_sqldoc::BenchSelect;
using tq_sqldoc::AttachDoc;
using tq_sqldoc::BundleDoc;
using tq_sqldoc::CloseDoc;
using tq_sqldoc::Doc;

namespace {

template <class T>
pc::Value obj(NN<T> self) {
  return pc::Value::ofObject(self.p);
}

// An error `body` raises, traced as "<what> caught <errorID> <detailID>
// <details>" (the last two for SQLErrors only).
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  // A body that raises nothing leaves no line here, so a refusal that stops happening shows as a
  // line missing from the trace. Code after the call in the body is skipped once it raises, and
  // the caller then goes on with its next step.
  f.tryCatch([&] { body(); }, pc::on<builtin::Error>([&](NN<builtin::Error> e) {
               pc::Value v = pc::Value::ofObject(e.p);
               pc::Value detail = f.get(v, "detailID"_n);
               // Reading a property the error does not have gives undefined, and that is how a
               // plain Error is told from an SQLError. The plain one is traced with its message in
               // place of the detail fields.
               if (detail.isUndefined())
                 imports::trace(f, what, "caught"_s, f.get(v, "errorID"_n), f.get(v, "message"_n));
               else
                 imports::trace(f, what, "caught"_s, f.get(v, "errorID"_n), detail, f.get(v, "operation"_n),
                                f.get(v, "details"_n));
             }));
}

// The handler is looked up by name on the document, so it must be a method the script class
// exposes. Removing a listener later needs the same lookup, as Doc_onUpdated does for "update".
void listen(pc::Frame& f, pc::Value target, pc::StrLit type, NN<Doc> self, pc::NameLit handler) {
  f.call(target, "addEventListener"_n, f.str(type), f.get(obj(self), handler));
}

pc::Value storageFile(pc::Frame& f, pc::StrLit name) {
  pc::Value dir = f.get(f.getDefinition("glint.filesystem::File"_n), "applicationStorageDirectory"_n);
  return f.call(dir, "resolvePath"_n, f.str(name));
}

// Binds the statement to its connection and text but runs nothing, so callers can still fill in
// parameters or add listeners before the execute.
pc::Value newStatement(pc::Frame& f, pc::Value connection, pc::StrLit text) {
  pc::Value st = f.construct(f.getDefinition("glint.data::SQLStatement"_n));
  f.set(st, "sqlConnection"_n, connection);
  f.set(st, "text"_n, f.str(text));
  return st;
}

// Runs `st` with `prefetch` and answers its result.
pc::Value run(pc::Frame& f, pc::Value st, int32_t prefetch = -1) {
  // The result is fetched straight after the execute, which holds for connections opened with
  // open(). Statements on an openAsync() connection have no result yet at this point, so the
  // asynchronous code calls execute itself and waits for an event or a responder.
  f.call(st, "execute"_n, prefetch);
  return f.call(st, "getResult"_n);
}

// Works on whichever connection it is given, as long as that connection has a table named t. The
// alias n in the SQL becomes the property read from the first row.
pc::Value count(pc::Frame& f, pc::Value connection) {
  pc::Value r = run(f, newStatement(f, connection, "SELECT count(*) AS n FROM t"_s));
  return f.get(f.getIndex(f.get(r, "data"_n), 0), "n"_n);
}

// Makes an array of a wanted size and writes no content. The callers care about the length: 15 and
// 16 bytes for keys, 64 MiB for the digest bench.
pc::Value bytes(pc::Frame& f, int32_t length) {
  pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
  f.set(b, "length"_n, length);
  return b;
}

// The script half's refusals, on a connection that is not open.
void refusals(pc::Frame& f) {
  // One connection serves the whole function. The opens below are all meant to raise, so it should
  // still be closed when the statement at the end is given it.
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  imports::trace(f, "closed"_s, f.get(c, "connected"_n), f.get(c, "columnNameStyle"_n), f.get(c, "lastInsertRowID"_n));
  traced(f, "begin closed"_s, [&] { f.call(c, "begin"_n); });
  traced(f, "detach empty"_s, [&] { f.call(c, "detach"_n, f.str(""_s)); });
  // The key is 15 bytes, one short of the 16 that the other keyed calls pass.
  traced(f, "short key"_s, [&] { f.call(c, "open"_n, storageFile(f, "k.db"_s), f.str("create"_s), false, 1024, bytes(f, 15)); });
  // Here the key has the full 16 bytes, but the null file asks for a database in memory, so the
  // refusal is about the pairing and not the length.
  traced(f, "memory key"_s, [&] { f.call(c, "open"_n, pc::Value::null(), f.str("create"_s), false, 1024, bytes(f, 16)); });
  // The mode words are lower case wherever they are meant to work, so this checks that case
  // counts.
  traced(f, "bad mode"_s, [&] { f.call(c, "open"_n, pc::Value::null(), f.str("CREATE"_s)); });
  traced(f, "read page size"_s, [&] { f.call(c, "open"_n, pc::Value::null(), f.str("read"_s), false, 4096); });
  // The file argument is a plain string here, where the working calls pass the File object that
  // storageFile resolves.
  traced(f, "not a file"_s, [&] { f.call(c, "open"_n, f.str("sync.db"_s)); });
  pc::Value st = f.construct(f.getDefinition("glint.data::SQLStatement"_n));
  // The statement starts with neither text nor connection and gains them one at a time below. Each
  // execute therefore gets past the check before it and meets the next one: no text, no
  // connection, closed connection.
  traced(f, "no text"_s, [&] { f.call(st, "execute"_n); });
  f.set(st, "text"_n, f.str("SELECT 1\r\nFROM x"_s));
  // Splitting on the newline and joining with a bar keeps the trace on one line and shows what
  // became of the line break in the text.
  imports::trace(f, "text"_s, f.call(f.call(f.get(st, "text"_n), "split"_n, f.str("\n"_s)), "join"_n, f.str("|"_s)));
  traced(f, "no connection"_s, [&] { f.call(st, "execute"_n); });
  f.set(st, "sqlConnection"_n, c);
  traced(f, "closed connection"_s, [&] { f.call(st, "execute"_n); });
  traced(f, "next idle"_s, [&] { f.call(st, "next"_n); });
  pc::Value result = f.construct(f.getDefinition("glint.data::SQLResult"_n));
  imports::trace(f, "result defaults"_s, f.get(result, "complete"_n), f.get(result, "data"_n),
                 f.get(result, "rowsAffected"_n), f.get(result, "lastInsertRowID"_n));
}

// Runs to its end inside the constructor, each step building on the rows and settings left by
// those before it. The five rows put into t here must survive the savepoints and rollbacks,
// because the paging and schema steps read them.
void syncConnection(pc::FrameOf<Doc>& f, NN<Doc> self) {
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  // The handler is the one the asynchronous connection uses later. It answers "insert" before
  // looking at its step counter, so these events do not move the asynchronous sequence along.
  listen(f, c, "insert"_s, self, "onAsync"_n);
  f.call(c, "open"_n, storageFile(f, "sync.db"_s));
  imports::trace(f, "sync open"_s, f.get(c, "connected"_n), f.get(c, "pageSize"_n), f.get(c, "inTransaction"_n));
  // There is no IF NOT EXISTS, so sync.db must not hold a table t yet. An error here is not inside
  // traced and would end the constructor.
  run(f, newStatement(f, c, "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL COLLATE NOCASE, score REAL, born DATE, ok BOOLEAN)"_s));
  // One statement is reused for all five rows, with new parameters for each pass, instead of
  // building a statement per row.
  pc::Value insert = newStatement(f, c, "INSERT INTO t (name, score, born, ok) VALUES (:name, :score, :born, :ok)"_s);
  f.call(c, "begin"_n);
  imports::trace(f, "in transaction"_s, f.get(c, "inTransaction"_n));
  const pc::StrLit kNames[] = {"ann"_s, "bo"_s, "x'; DROP TABLE t; --"_s, "dee"_s, "eve"_s};
  for (int32_t i = 0; i < 5; ++i) {
    pc::Value params = f.get(insert, "parameters"_n);
    f.set(params, "name"_n, f.str(kNames[i]));  // without its prefix: refused below
    // Drops the name set without its colon, together with the values left from the pass before, so
    // that the execute sees just the four names its text has.
    f.call(insert, "clearParameters"_n);
    // Fetched again after the clear, so the values go into the parameter object the statement
    // holds now. benchWork does not clear, and so can keep one object for its whole loop.
    params = f.get(insert, "parameters"_n);
    f.setByValue(params, pc::Value::of(f.str(":name"_s)), pc::Value::of(f.str(kNames[i])));
    f.setByValue(params, pc::Value::of(f.str(":score"_s)), f.number(i + 0.5));
    // Months count from 0, so the first row gets 1 January 1998 at noon and the fifth gets 5
    // January.
    f.setByValue(params, pc::Value::of(f.str(":born"_s)),
                 f.construct(f.getDefinition("Date"_n), 1998, 0, 1 + i, 12, 0, 0));
    f.setByValue(params, pc::Value::of(f.str(":ok"_s)), pc::Value::of(i % 2 == 0));
    pc::Value r = run(f, insert);
    // Only the first insert is traced here; the other four show up through their insert events and
    // the count after the commit.
    if (i == 0) imports::trace(f, "inserted"_s, f.get(r, "rowsAffected"_n), f.get(r, "lastInsertRowID"_n));
  }
  f.call(c, "commit"_n);
  imports::trace(f, "committed"_s, count(f, c), f.get(c, "totalChanges"_n), f.get(c, "inTransaction"_n));
  // A parameter name the text does not have, and a count that differs.
  pc::Value wrong = newStatement(f, c, "SELECT * FROM t WHERE name = :n"_s);
  // The text asks for :n and the statement is given :other, so there is a value too many and a
  // value missing. Clearing the parameters afterwards leaves just the missing one for the next
  // trace.
  f.setByValue(f.get(wrong, "parameters"_n), pc::Value::of(f.str(":other"_s)), pc::Value::of(f.str("a"_s)));
  traced(f, "unknown name"_s, [&] { run(f, wrong); });
  f.call(wrong, "clearParameters"_n);
  traced(f, "missing value"_s, [&] { run(f, wrong); });
  // Hostile text reaches the engine only as a bound value.
  f.setByValue(f.get(wrong, "parameters"_n), pc::Value::of(f.str(":n"_s)), pc::Value::of(f.str("x' OR '1'='1"_s)));
  // The whole string is compared with name as one value. Its quotes and OR are not read as SQL, so
  // it matches none of the five rows.
  imports::trace(f, "bound hostile"_s, f.get(run(f, wrong), "data"_n));
  // The name holds a double quote and a second command. Setting and releasing it must both treat
  // it as one name, and the count that follows would fail if t had been dropped.
  f.call(c, "setSavepoint"_n, f.str("x\"; DROP TABLE t; --"_s));
  f.call(c, "releaseSavepoint"_n, f.str("x\"; DROP TABLE t; --"_s));
  imports::trace(f, "after savepoint"_s, count(f, c));
  traced(f, "pragma"_s, [&] { run(f, newStatement(f, c, "  /* hidden */ PRAGMA writable_schema = 1"_s)); });
  traced(f, "missing table"_s, [&] { run(f, newStatement(f, c, "SELECT * FROM nowhere"_s)); });
  // The table declares name NOT NULL, so this raises and adds no row; the later counts still start
  // from five.
  traced(f, "constraint"_s, [&] { run(f, newStatement(f, c, "INSERT INTO t (name) VALUES (NULL)"_s)); });
  // Unnamed savepoints and a rollback.
  f.call(c, "setSavepoint"_n);
  f.call(c, "setSavepoint"_n);
  // The delete takes all the rows, and going back to the newest unnamed savepoint restores them.
  // Without that rollback the counts, pages and join below would have nothing to read.
  run(f, newStatement(f, c, "DELETE FROM t"_s));
  f.call(c, "rollbackToSavepoint"_n);
  f.call(c, "releaseSavepoint"_n);
  traced(f, "no savepoint left"_s, [&] { f.call(c, "releaseSavepoint"_n); });
  f.call(c, "begin"_n, f.str("immediate"_s));
  // The five rows have ids 1 to 5, so this removes 3, 4 and 5. After the rollback the count is
  // back to five.
  run(f, newStatement(f, c, "DELETE FROM t WHERE id > 2"_s));
  f.call(c, "rollback"_n);
  imports::trace(f, "rolled back"_s, count(f, c));
  traced(f, "lock word"_s, [&] { f.call(c, "begin"_n, f.str("DEFERRED"_s)); });
  // Statistics, compaction, a re-key of a plain file, column name styles.
  f.call(c, "analyze"_n);
  f.call(c, "analyze"_n, f.str("main.t"_s));
  f.call(c, "deanalyze"_n);
  f.call(c, "compact"_n);
  // The file was opened without a key, so there is no encryption in place for a new key to
  // replace.
  traced(f, "reencrypt plain"_s, [&] { f.call(c, "reencrypt"_n, bytes(f, 16)); });
  f.set(c, "columnNameStyle"_n, f.str("long"_s));
  pc::Value joined = f.getIndex(
      f.get(run(f, newStatement(f, c, "SELECT t.name, u.id FROM t JOIN t AS u ON u.id = t.id ORDER BY t.id"_s)), "data"_n), 0);
  // The select names the column u.id, while the row is read by t_id: the long style is expected to
  // use the table's own name and not the alias.
  imports::trace(f, "long names"_s, f.get(c, "columnNameStyle"_n), f.get(joined, "t_name"_n), f.get(joined, "t_id"_n));
  // Back to the default, because the code below reads its columns by their bare names, such as
  // born and ok.
  f.set(c, "columnNameStyle"_n, f.str("default"_s));
  // Setting the size and reading it back inside the argument puts the value the connection really
  // holds on the trace line, rather than the number passed in.
  imports::trace(f, "cache"_s, [&] {
    f.set(c, "cacheSize"_n, 500);
    return f.get(c, "cacheSize"_n);
  }(), f.get(c, "autoCompact"_n));
  // Paging, and the values by declared type.
  pc::Value select = newStatement(f, c, "SELECT id, name, score, born, ok FROM t ORDER BY id"_s);
  // Five rows in pages of 2 come as 2, 2 and 1. The first page should be incomplete with the
  // statement still executing; the last one falls short of the page size, which shows the end was
  // reached.
  pc::Value page = run(f, select, 2);
  imports::trace(f, "page"_s, f.get(f.get(page, "data"_n), "length"_n), f.get(page, "complete"_n),
                 f.get(select, "executing"_n));
  pc::Value row = f.getIndex(f.get(page, "data"_n), 0);
  pc::Value born = f.get(row, "born"_n);
  // The first row was stored as ann, 0.5, 1 January 1998 at noon and true. Calling date methods on
  // born checks that a column declared DATE comes back as a Date and not as a number or text.
  imports::trace(f, "row"_s, f.get(row, "name"_n), f.get(row, "score"_n), f.call(born, "getFullYear"_n),
                 f.call(born, "getMonth"_n), f.call(born, "getDate"_n), f.call(born, "getHours"_n), f.get(row, "ok"_n));
  f.call(select, "next"_n, 2);
  page = f.call(select, "getResult"_n);
  imports::trace(f, "page"_s, f.get(f.get(page, "data"_n), "length"_n), f.get(page, "complete"_n));
  f.call(select, "next"_n, 2);
  page = f.call(select, "getResult"_n);
  imports::trace(f, "page"_s, f.get(f.get(page, "data"_n), "length"_n), f.get(page, "complete"_n),
                 f.get(select, "executing"_n));
  // The schema.
  f.call(c, "loadSchema"_n);
  // The synchronous load leaves its result on the connection, to be collected by this call. The
  // asynchronous loads further down hand theirs to a responder instead.
  pc::Value schema = f.call(c, "getSchemaResult"_n);
  pc::Value table = f.getIndex(f.get(schema, "tables"_n), 0);
  // Index 1 is name, the column declared with NOT NULL and COLLATE NOCASE, so both of those
  // settings can be seen in the trace.
  pc::Value column = f.getIndex(f.get(table, "columns"_n), 1);
  imports::trace(f, "schema"_s, f.get(f.get(schema, "tables"_n), "length"_n), f.get(table, "name"_n),
                 f.get(f.get(table, "columns"_n), "length"_n), f.get(column, "name"_n), f.get(column, "dataType"_n),
                 f.get(column, "allowNull"_n), f.get(column, "defaultCollationType"_n));
  traced(f, "schema missing"_s, [&] {
    f.call(c, "loadSchema"_n, f.getDefinition("glint.data::SQLTableSchema"_n), f.str("nope"_s));
  });
  // SQLMode is a real class but does not describe a kind of schema object, so the type argument
  // itself is at fault here, not the name as in the step before.
  traced(f, "schema type"_s, [&] { f.call(c, "loadSchema"_n, f.getDefinition("glint.data::SQLMode"_n)); });
  // Objects by their serialized form, XML by its text; text that is no
  // XML reads back as text.
  run(f, newStatement(f, c, "CREATE TABLE o (v OBJECT, x XML, y XML)"_s));
  pc::Value put = newStatement(f, c, "INSERT INTO o VALUES (:v, :x, :y)"_s);
  pc::Value value = f.construct(f.getDefinition("Object"_n));
  f.set(value, "a"_n, 1);
  f.set(value, "b"_n, f.str("two"_s));
  pc::Value params = f.get(put, "parameters"_n);
  f.setByValue(params, pc::Value::of(f.str(":v"_s)), value);
  f.setByValue(params, pc::Value::of(f.str(":x"_s)), f.construct(f.getDefinition("XML"_n), f.str("<a b='1'/>"_s)));
  // This goes into a column declared XML although it is a plain string that does not parse, to
  // compare with the real XML value in x.
  f.setByValue(params, pc::Value::of(f.str(":y"_s)), pc::Value::of(f.str("not <xml"_s)));
  run(f, put);
  pc::Value back = f.getIndex(f.get(run(f, newStatement(f, c, "SELECT v, x, y FROM o"_s)), "data"_n), 0);
  pc::Value className = f.getDefinition("glint.utils::getQualifiedClassName"_n);
  // XML and a string look alike once traced, so the class names are what tell x and y apart.
  imports::trace(f, "object"_s, f.get(f.get(back, "v"_n), "a"_n), f.get(f.get(back, "v"_n), "b"_n),
                 f.callValue(className, pc::Value::null(), f.get(back, "x"_n)), f.get(back, "x"_n),
                 f.callValue(className, pc::Value::null(), f.get(back, "y"_n)), f.get(back, "y"_n));
  // A second connection meets the first's exclusive lock.
  pc::Value other = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  // Opened before the lock is taken, so that the insert below is what meets the lock and not the
  // opening of the file.
  f.call(other, "open"_n, storageFile(f, "sync.db"_s));
  f.call(c, "begin"_n, f.str("exclusive"_s));
  traced(f, "locked"_s, [&] { run(f, newStatement(f, other, "INSERT INTO t (name) VALUES ('z')"_s)); });
  // Ends the exclusive transaction before either connection is closed.
  f.call(c, "commit"_n);
  f.call(other, "close"_n);
  f.call(c, "close"_n);
  imports::trace(f, "sync closed"_s, f.get(c, "connected"_n));
  // A damaged file and a link out of storage.
  pc::Value d = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  // The same connection is used for all four refused opens and then for the one in memory. That
  // works only while a failed open leaves it closed.
  traced(f, "damaged"_s, [&] { f.call(d, "open"_n, storageFile(f, "damaged.db"_s)); });
  traced(f, "outside"_s, [&] { f.call(d, "open"_n, storageFile(f, "outlink/x.db"_s)); });
  traced(f, "climbing"_s, [&] { f.call(d, "open"_n, storageFile(f, "../outside/y.db"_s)); });
  // Read mode does not create a file, so a missing one is an error here, where the default mode
  // would make it.
  traced(f, "read missing"_s, [&] { f.call(d, "open"_n, storageFile(f, "missing.db"_s), f.str("read"_s)); });
  // A file the stock tool wrote, opened to read.
  pc::Value peer = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  // The file must already be in the storage folder, with a table p of at least two rows, since the
  // loop below reads two by index.
  f.call(peer, "open"_n, storageFile(f, "peer.db"_s), f.str("read"_s));
  pc::Value rows = f.get(run(f, newStatement(f, peer, "SELECT name, n, r FROM p ORDER BY n"_s)), "data"_n);
  for (int32_t i = 0; i < 2; ++i) {
    pc::Value r = f.getIndex(rows, i);
    imports::trace(f, "peer"_s, f.get(r, "name"_n), f.get(r, "n"_n), f.get(r, "r"_n));
  }
  traced(f, "peer write"_s, [&] { run(f, newStatement(f, peer, "DELETE FROM p"_s)); });
  f.call(peer, "close"_n);
  imports::trace(f, "memory"_s, [&] {
    // With no file argument the database lives in memory. It is opened inside the trace argument
    // so that connected is read right after.
    f.call(d, "open"_n);
    return f.get(d, "connected"_n);
  }());
}

}  // namespace

// The refusals and the synchronous part finish here. The asynchronous part is only started: it
// goes on from event to event after the constructor returns, counted by _step, which must start at
// 0.
void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  refusals(f);
  syncConnection(f, self);
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  // Stored before the open, because the handlers take the connection from the field and not from
  // the event.
  set__conn(self, c);
  for (pc::StrLit type : {"open"_s, "begin"_s, "setSavepoint"_s, "commit"_s, "cancel"_s, "close"_s})
    f.call(c, "addEventListener"_n, f.str(type), f.get(obj(self), "onAsync"_n));
  f.call(c, "openAsync"_n, storageFile(f, "async.db"_s));
  // Traced straight after the request, before the open event has been handled, to show what
  // connected says in between.
  imports::trace(f, "async asked"_s, f.get(c, "connected"_n));
}

// One handler takes the events of both connection and statement, and the step counter, not the
// event type, picks the action. Each case starts the work whose event the next case expects, so
// adding or removing a request means renumbering the cases after it. Row changes and savepoints
// come in between and return early, leaving the counter alone.
void Doc_onAsync(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value ev = pc::Value::ofObject(e.p);
  pc::Value type = f.get(ev, "type"_n);
  // Comes from the synchronous connection while the constructor is still running. Falling through
  // to the switch would run case 0 before _conn has been set.
  if (f.strictEquals(type, pc::Value::of(f.str("insert"_s)))) {
    imports::trace(f, "insert event"_s, f.get(ev, "table"_n), f.get(ev, "rowID"_n));
    return;
  }
  if (f.strictEquals(type, pc::Value::of(f.str("update"_s)))) {
    imports::trace(f, "update event"_s, f.get(ev, "table"_n), f.get(ev, "rowID"_n));
    return;
  }
  // This event answers the savepoint queued in case 1, arriving next to the begin event that case
  // 2 is for. Counting it as a step would put all later cases one ahead.
  if (f.strictEquals(type, pc::Value::of(f.str("setSavepoint"_s)))) {
    imports::trace(f, "async"_s, type);
    return;
  }
  pc::Value c = _conn(self);
  pc::Value st = _st(self);
  switch (_step(self)) {
    case 0:
      imports::trace(f, "async"_s, type, f.get(c, "connected"_n));
      st = newStatement(f, c, "CREATE TABLE n (v INTEGER, label TEXT)"_s);
      // The statement is kept because the later steps change its text and run it again, with the
      // listeners added here still in place.
      set__st(self, st);
      listen(f, st, "result"_s, self, "onAsync"_n);
      listen(f, st, "error"_s, self, "onError"_n);
      f.call(st, "execute"_n);
      break;
    case 1:
      imports::trace(f, "async"_s, type);
      f.call(c, "begin"_n);
      // Accepted before the engine reports the transaction.
      f.call(c, "setSavepoint"_n);
      // Both calls have returned and neither event has been handled yet, so this line comes before
      // the one for "begin".
      imports::trace(f, "async begin queued"_s);
      break;
    case 2:
      imports::trace(f, "async"_s, type, f.get(c, "inTransaction"_n));
      // The recursive part starts at 1 and adds a row while x is below 1000, so it yields 1 to
      // 1000 and the next step should trace 1000 rows affected.
      f.set(st, "text"_n, f.str("INSERT INTO n (v, label) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) SELECT x, 'row ' || x FROM c"_s));
      f.call(st, "execute"_n);
      break;
    case 3:
      imports::trace(f, "async"_s, type, f.get(f.call(st, "getResult"_n), "rowsAffected"_n));
      f.call(c, "commit"_n);
      break;
    case 4:
      imports::trace(f, "async"_s, type);
      f.set(st, "text"_n, f.str("SELECT v, label FROM n ORDER BY v"_s));
      f.call(st, "execute"_n, 100);
      break;
    case 5: {
      pc::Value r = f.call(st, "getResult"_n);
      pc::Value data = f.get(r, "data"_n);
      // Empty pages are counted too. With 1,000 rows in pages of 100, ten full pages do not yet
      // show the end, so an eleventh without rows completes the read: 11 pages and 1,000 rows.
      set__pages(self, _pages(self) + 1);
      // The page after the last row holds none: data is null.
      if (!data.isNull()) set__rows(self, _rows(self) + f.toInt32(f.get(data, "length"_n)));
      if (!f.toBoolean(f.get(r, "complete"_n))) {
        f.call(st, "next"_n, 100);
        // Returning instead of breaking keeps the step at 5, so the next page's result event comes
        // back to this case.
        return;
      }
      imports::trace(f, "async paged"_s, _pages(self), _rows(self), data);
      // A cancel with nothing running is answered once the queue drains.
      f.call(c, "cancel"_n);
      break;
    }
    case 6: {
      imports::trace(f, "async"_s, type, f.get(c, "connected"_n));
      pc::Value responder = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onSchema"_n),
                                        f.get(obj(self), "onStatus"_n));
      // Null for type and name asks for everything in main. The answer goes to the responder, so
      // the work now passes through onSchema, onStatus, onUpdated and onError while the step waits
      // at 7 for the close event.
      f.call(c, "loadSchema"_n, pc::Value::null(), pc::Value::null(), f.str("main"_s), true, responder);
      break;
    }
    case 7:
      imports::trace(f, "async"_s, type);
      imports::trace(f, "done"_s);
      break;
    default:
      // The counter stays where it is, and the trace shows both the event and the step at which it
      // came.
      imports::trace(f, "async unexpected"_s, type, _step(self));
      return;
  }
  set__step(self, _step(self) + 1);
}

// Takes over from case 6 once the schema has loaded, then asks for an index that is not there so
// that the sequence goes on through onStatus.
void Doc_onSchema(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value result) {
  pc::Value tables = f.get(result, "tables"_n);
  imports::trace(f, "async schema"_s, f.get(tables, "length"_n), f.get(f.getIndex(tables, 0), "name"_n));
  // A failure goes to the responder's status function, no event.
  pc::Value responder = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onSchema"_n),
                                    f.get(obj(self), "onStatus"_n));
  f.call(_conn(self), "loadSchema"_n, f.getDefinition("glint.data::SQLIndexSchema"_n), f.str("none"_s), f.str("main"_s),
         true, responder);
}

// The failed lookup is the expected path here, so this is a link in the sequence and starts the
// next piece of work after tracing the error.
void Doc_onStatus(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value error) {
  imports::trace(f, "async status"_s, f.get(error, "errorID"_n), f.get(error, "detailID"_n),
                 f.get(error, "operation"_n), f.get(error, "detailArguments"_n));
  // Row changes of an asynchronous statement arrive before its result.
  listen(f, _conn(self), "update"_s, self, "onAsync"_n);
  // Matches the rows with v 1 and 2, so two update events reach onAsync before onUpdated hears of
  // 2 rows affected. The listener must be in place before the execute.
  pc::Value change = newStatement(f, _conn(self), "UPDATE n SET label = 'changed' WHERE v <= 2"_s);
  pc::Value responder = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onUpdated"_n));
  // The -1 is the default prefetch, written out because the responder comes after it in the
  // argument list.
  f.call(change, "execute"_n, -1, responder);
}

void Doc_onUpdated(pc::FrameOf<Doc>& f, NN<Doc> self, pc::Value result) {
  imports::trace(f, "async updated"_s, f.get(result, "rowsAffected"_n));
  f.call(_conn(self), "removeEventListener"_n, f.str("update"_s), f.get(obj(self), "onAsync"_n));
  // Reuses the statement that has an error listener and runs it without a responder, so the
  // missing table is reported as an error event to onError.
  f.set(_st(self), "text"_n, f.str("SELECT * FROM nope"_s));
  f.call(_st(self), "execute"_n);
}

// The last link before closing. It traces the failure raised on purpose by onUpdated, lets a
// second one go unheard, and then asks for the close.
void Doc_onError(pc::FrameOf<Doc>& f, NN<Doc> self, api::glint_events::Event e) {
  pc::Value error = f.get(pc::Value::ofObject(e.p), "error"_n);
  imports::trace(f, "async error"_s, f.get(pc::Value::ofObject(e.p), "errorID"_n), f.get(error, "operation"_n),
                 f.get(error, "details"_n));
  // Nobody hears this one: one trace line.
  pc::Value lone = newStatement(f, _conn(self), "SELECT * FROM nope2"_s);
  f.call(lone, "execute"_n);
  // Set outright rather than counted, so that the close event lands on the case that ends the
  // trace, whatever step the error came at.
  set__step(self, 7);
  f.call(_conn(self), "close"_n);
}

// BundleDoc: its phases, each entered by the event that ends the one before.
enum BundlePhase : int32_t {
  kOpened = 0,   // "open": the table made if missing
  kMade = 1,     // "result": the rows counted
  kCounted = 2,  // "result": 1,000 rows in a transaction, or straight to reading
  kBegun = 3,    // "begin": the insert
  kInserted = 4, // "result": the commit
  kCommitted = 5,// "commit": the paged read
  kPaging = 6,   // "result" per page; then the schema through a responder
  kClosed = 7,   // "close"
};

// Reached by two routes: after the commit when the rows were just inserted, or straight from the
// count when an earlier launch left them. The phase is set here so that neither caller can forget
// it.
static void readPages(pc::Frame& f, NN<BundleDoc> self) {
  set__phase(self, kPaging);
  f.set(_query(self), "text"_n, f.str("SELECT v, label FROM n ORDER BY v"_s));
  f.call(_query(self), "execute"_n, 100);
}

void BundleDoc_ctor(pc::FrameOf<BundleDoc>& f, NN<BundleDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value runs = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  f.call(runs, "open"_n, storageFile(f, "runs.db"_s));
  // The file stays between launches, so the table may already be there. Every launch adds one row,
  // and the count traced below goes 1, 2, 3 over successive launches on the same storage.
  run(f, newStatement(f, runs, "CREATE TABLE IF NOT EXISTS runs (at INTEGER)"_s));
  pc::Value add = newStatement(f, runs, "INSERT INTO runs VALUES (:at)"_s);
  f.setByValue(f.get(add, "parameters"_n), pc::Value::of(f.str(":at"_s)), pc::Value::of(int32_t(7)));
  run(f, add);
  pc::Value r = run(f, newStatement(f, runs, "SELECT count(*) AS n FROM runs"_s));
  imports::trace(f, "sync runs"_s, f.get(f.getIndex(f.get(r, "data"_n), 0), "n"_n), f.get(runs, "lastInsertRowID"_n));
  f.call(runs, "close"_n);

  pc::Value els = f.getDefinition("glint.data::EncryptedLocalStore"_n);
  pc::Value kept = f.call(els, "getItem"_n, f.str("note"_s));
  // Null means the item is not stored yet: the first launch writes it, 14 bytes long, and later
  // ones take the other branch and read it back.
  if (kept.isNull()) {
    pc::Value b = f.construct(f.getDefinition("glint.utils::ByteArray"_n));
    f.call(b, "writeUTFBytes"_n, f.str("kept 1000 rows"_s));
    f.call(els, "setItem"_n, f.str("note"_s), b);
    imports::trace(f, "store written"_s, f.get(b, "length"_n));
  } else {
    // Reading starts at the array's position, so it is set to the beginning before the full length
    // is asked for.
    f.set(kept, "position"_n, 0);
    imports::trace(f, "store read"_s, f.call(kept, "readUTFBytes"_n, f.get(kept, "length"_n)));
  }

  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  set__async(self, c);
  // The listeners, the statement and both fields are in place before the open is asked for, since
  // everything after that is driven by events.
  for (pc::StrLit type : {"open"_s, "begin"_s, "commit"_s, "close"_s})
    f.call(c, "addEventListener"_n, f.str(type), f.get(obj(self), "onEvent"_n));
  pc::Value st = f.construct(f.getDefinition("glint.data::SQLStatement"_n));
  f.set(st, "sqlConnection"_n, c);
  f.call(st, "addEventListener"_n, f.str("result"_s), f.get(obj(self), "onEvent"_n));
  set__query(self, st);
  f.call(c, "openAsync"_n, storageFile(f, "rows.db"_s));
}

// On a first launch the phases run in order from kOpened to kClosed. When rows are found they go
// from kCounted straight to kPaging, leaving out the transaction, so the total is the same on
// every launch.
void BundleDoc_onEvent(pc::FrameOf<BundleDoc>& f, NN<BundleDoc> self, api::glint_events::Event e) {
  pc::Value type = f.get(pc::Value::ofObject(e.p), "type"_n);
  pc::Value c = _async(self);
  pc::Value st = _query(self);
  switch (_phase(self)) {
    case kOpened:
      imports::trace(f, "async"_s, type, f.get(c, "connected"_n));
      set__phase(self, kMade);
      f.set(st, "text"_n, f.str("CREATE TABLE IF NOT EXISTS n (v INTEGER, label TEXT)"_s));
      f.call(st, "execute"_n);
      return;
    case kMade:
      set__phase(self, kCounted);
      f.set(st, "text"_n, f.str("SELECT count(*) AS n FROM n"_s));
      f.call(st, "execute"_n);
      return;
    case kCounted: {
      pc::Value n = f.get(f.getIndex(f.get(f.call(st, "getResult"_n), "data"_n), 0), "n"_n);
      imports::trace(f, "async rows before"_s, n);
      // The insert and its commit are one transaction, so a count other than 0 stands for a
      // finished set of rows and they are not added a second time.
      if (f.toInt32(n) != 0) {
        readPages(f, self);
        return;
      }
      set__phase(self, kBegun);
      f.call(c, "begin"_n);
      return;
    }
    case kBegun:
      imports::trace(f, "async"_s, type, f.get(c, "inTransaction"_n));
      set__phase(self, kInserted);
      f.set(st, "text"_n, f.str("INSERT INTO n (v, label) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) SELECT x, 'row ' || x FROM c"_s));
      f.call(st, "execute"_n);
      return;
    case kInserted:
      imports::trace(f, "async inserted"_s, f.get(f.call(st, "getResult"_n), "rowsAffected"_n));
      set__phase(self, kCommitted);
      f.call(c, "commit"_n);
      return;
    case kCommitted:
      // By the commit event the transaction should be over, so inTransaction is traced again to
      // compare with its value at begin.
      imports::trace(f, "async"_s, type, f.get(c, "inTransaction"_n));
      readPages(f, self);
      return;
    case kPaging: {
      pc::Value r = f.call(st, "getResult"_n);
      pc::Value data = f.get(r, "data"_n);
      set__pageCount(self, _pageCount(self) + 1);
      if (!data.isNull()) {
        const int32_t rows = f.toInt32(f.get(data, "length"_n));
        double total = _total(self);
        // Adds up v over all pages to check the content as well as the number of rows: 1 to 1000
        // gives 500500. The sum is kept as a double across events.
        for (int32_t i = 0; i < rows; ++i) total += f.toNumber(f.get(f.getIndex(data, i), "v"_n));
        set__total(self, total);
        set__rowCount(self, _rowCount(self) + rows);
      }
      if (!f.toBoolean(f.get(r, "complete"_n))) {
        f.call(st, "next"_n, 100);
        // The phase is still kPaging, so the next page comes back to this case. The totals live in
        // fields because each page is a separate call of the handler.
        return;
      }
      imports::trace(f, "async paged"_s, _pageCount(self), _rowCount(self), _total(self));
      pc::Value responder = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onTables"_n));
      // The responder gets the schema instead of this handler, so no phase is needed for it;
      // onTables moves the phase on itself.
      f.call(c, "loadSchema"_n, pc::Value::null(), pc::Value::null(), f.str("main"_s), true, responder);
      return;
    }
    case kClosed:
      imports::trace(f, "async"_s, type);
      imports::trace(f, "done"_s);
      return;
    default:
      imports::trace(f, "async unexpected"_s, type, _phase(self));
  }
}

void BundleDoc_onTables(pc::FrameOf<BundleDoc>& f, NN<BundleDoc> self, pc::Value result) {
  pc::Value tables = f.get(result, "tables"_n);
  pc::Value first = f.getIndex(tables, 0);
  imports::trace(f, "async schema"_s, f.get(tables, "length"_n), f.get(first, "name"_n),
                 f.get(f.get(first, "columns"_n), "length"_n));
  // Set before the close is asked for, because the close event is handled by onEvent according to
  // the phase it finds.
  set__phase(self, kClosed);
  f.call(_async(self), "close"_n);
}

void AttachDoc_ctor(pc::FrameOf<AttachDoc>& f, NN<AttachDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // A shareable key is taken while no other array holds its buffer, and
  // refused (open and attach alike) once a second one shares it.
  pc::Value key = bytes(f, 16);
  f.set(key, "shareable"_n, true);
  pc::Value keyed = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  traced(f, "shareable key"_s, [&] {
    f.call(keyed, "open"_n, storageFile(f, "k.db"_s), f.str("create"_s), false, 1024, key);
    // Reached only if the open did not raise. A refusal would be traced under the same label, but
    // with "caught" after it.
    imports::trace(f, "shareable key"_s, f.get(keyed, "connected"_n));
  });
  f.call(keyed, "close"_n);
  pc::Value worker = f.get(f.getDefinition("glint.system::Worker"_n), "current"_n);
  f.call(worker, "setSharedProperty"_n, f.str("key"_s), key);
  // Sharing a shareable array through the worker gives back a second array over the same buffer.
  // From here on the refusal applies to both arrays: twin is tried on open, and key itself on
  // attach.
  pc::Value twin = f.call(worker, "getSharedProperty"_n, f.str("key"_s));
  traced(f, "shared key"_s, [&] { f.call(keyed, "open"_n, storageFile(f, "k.db"_s), f.str("create"_s), false, 1024, twin); });
  // The connection needs an open database before it can attach one. This one is opened without a
  // key, so the key on the attach below is the only one in question.
  f.call(keyed, "open"_n, storageFile(f, "k2.db"_s));
  traced(f, "shared attach key"_s, [&] { f.call(keyed, "attach"_n, f.str("s"_s), storageFile(f, "s.db"_s), pc::Value::null(), key); });
  f.call(keyed, "close"_n);
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  f.call(c, "open"_n, storageFile(f, "main.db"_s));
  // Without IF NOT EXISTS here or for other.x below, main.db and other.db must not hold these
  // tables from an earlier launch.
  run(f, newStatement(f, c, "CREATE TABLE m (k INTEGER, name TEXT)"_s));
  run(f, newStatement(f, c, "INSERT INTO m VALUES (1, 'one'), (2, 'two')"_s));
  f.call(c, "attach"_n, f.str("other"_s), storageFile(f, "other.db"_s));
  run(f, newStatement(f, c, "CREATE TABLE other.x (k INTEGER, v TEXT)"_s));
  run(f, newStatement(f, c, "INSERT INTO other.x VALUES (1, 'uno'), (2, 'dos')"_s));
  // The join matches k across the two files, giving "one=uno" and then "two=dos", so both files
  // have to be read by the one statement.
  pc::Value joined = f.get(run(f, newStatement(f, c, "SELECT m.name || '=' || x.v AS p FROM m JOIN other.x x USING (k) ORDER BY k"_s)), "data"_n);
  imports::trace(f, "joined"_s, f.get(f.getIndex(joined, 0), "p"_n), f.get(f.getIndex(joined, 1), "p"_n));
  // Names are literals: quotes in them name a schema, nothing runs.
  f.call(c, "attach"_n, f.str("it's \"x\"; DROP TABLE m; --"_s), pc::Value::null());
  // Within a quoted SQL identifier a double quote is written twice, so this names exactly the
  // schema attached above. The create fails if the attach stored any other name.
  run(f, newStatement(f, c, "CREATE TABLE \"it's \"\"x\"\"; DROP TABLE m; --\".t (n INTEGER)"_s));
  pc::Value left = f.get(run(f, newStatement(f, c, "SELECT count(*) AS n FROM m"_s)), "data"_n);
  imports::trace(f, "memory attached, rows kept"_s, f.get(f.getIndex(left, 0), "n"_n));
  // The name "other" is still attached at this point, so the refusal is about the name and not
  // about the file.
  traced(f, "name in use"_s, [&] { f.call(c, "attach"_n, f.str("other"_s), storageFile(f, "third.db"_s)); });
  traced(f, "damaged"_s, [&] { f.call(c, "attach"_n, f.str("bad"_s), storageFile(f, "damaged.db"_s)); });
  traced(f, "outside"_s, [&] { f.call(c, "attach"_n, f.str("out"_s), storageFile(f, "outlink/x.db"_s)); });
  traced(f, "keyed"_s, [&] { f.call(c, "attach"_n, f.str("k"_s), storageFile(f, "keyed.db"_s), pc::Value::null(), bytes(f, 16)); });
  traced(f, "not a file"_s, [&] { f.call(c, "attach"_n, f.str("s"_s), f.str("other.db"_s)); });
  traced(f, "empty name"_s, [&] { f.call(c, "attach"_n, f.str(""_s), storageFile(f, "e.db"_s)); });
  // Opens a transaction just for the attach attempt. The rollback ends it again before the detach
  // that follows.
  f.call(c, "begin"_n);
  traced(f, "in transaction"_s, [&] { f.call(c, "attach"_n, f.str("t"_s), storageFile(f, "t.db"_s)); });
  f.call(c, "rollback"_n);
  f.call(c, "detach"_n, f.str("other"_s));
  // The table is still in its file, but the schema name is gone from this connection, so the
  // select that worked before now fails.
  traced(f, "detached"_s, [&] { run(f, newStatement(f, c, "SELECT * FROM other.x"_s)); });
  f.call(c, "close"_n);

  pc::Value a = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  set__other(self, a);
  pc::Value opened = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onOpened"_n));
  // The synchronous connection to main.db is closed by now. This open gets a responder, so no
  // listeners are added, and the rest happens in onOpened.
  f.call(a, "openAsync"_n, storageFile(f, "main.db"_s), f.str("create"_s), opened);
}

// Sends two attaches for the same name with one shared responder. The first should reach
// onAttached and the second onRefused, so the two outcomes follow in that order.
void AttachDoc_onOpened(pc::FrameOf<AttachDoc>& f, NN<AttachDoc> self, pc::Value result) {
  pc::Value a = _other(self);
  pc::Value responder = f.construct(f.getDefinition("glint.net::Responder"_n), f.get(obj(self), "onAttached"_n),
                                    f.get(obj(self), "onRefused"_n));
  f.call(a, "attach"_n, f.str("other"_s), storageFile(f, "other.db"_s), responder);
  // Queued behind the first: the name is in use by then.
  f.call(a, "attach"_n, f.str("other"_s), storageFile(f, "other.db"_s), responder);
}

void AttachDoc_onAttached(pc::FrameOf<AttachDoc>& f, NN<AttachDoc> self, pc::Value result) {
  imports::trace(f, "async attached"_s, f.get(result, "type"_n));
}

void AttachDoc_onRefused(pc::FrameOf<AttachDoc>& f, NN<AttachDoc> self, pc::Value error) {
  imports::trace(f, "async refused"_s, f.get(error, "errorID"_n), f.get(error, "operation"_n), f.get(error, "details"_n));
  // The refusal answers the second and last attach, so the connection can be closed here. Closing
  // in onAttached would come while the second request is still waiting.
  f.call(_other(self), "close"_n);
  imports::trace(f, "attach done"_s);
}

// The bench classes' common work: the table on a fresh file, then as many
// of the two timed phases as asked.
static void benchWork(pc::Frame& f, bool inserts, bool select, bool keyed = false) {
  constexpr int32_t kRows = 100000;
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  pc::Value file = storageFile(f, "bench.db"_s);
  // Removing the old file lets the plain CREATE TABLE succeed and keeps rows, or a different key,
  // from an earlier bench out of this one.
  if (f.toBoolean(f.get(file, "exists"_n))) f.call(file, "deleteFile"_n);
  if (keyed)
    f.call(c, "open"_n, file, f.str("create"_s), false, 1024, bytes(f, 16));
  else
    f.call(c, "open"_n, file);
  run(f, newStatement(f, c, "CREATE TABLE t (i INTEGER, s TEXT, r REAL)"_s));
  if (inserts) {
    // All 100,000 rows go into one transaction. Without it SQLite would commit after each insert,
    // and the bench would mostly measure those commits.
    f.call(c, "begin"_n);
    pc::Value st = newStatement(f, c, "INSERT INTO t VALUES (:i, :s, :r)"_s);
    pc::Value params = f.get(st, "parameters"_n);
    // The parameter names are made once outside the loop, so that building the same three strings
    // is not part of the work for each row.
    pc::Value keyI = pc::Value::of(f.str(":i"_s)), keyS = pc::Value::of(f.str(":s"_s)), keyR = pc::Value::of(f.str(":r"_s));
    for (int32_t i = 0; i < kRows; ++i) {
      f.setByValue(params, keyI, pc::Value::of(i));
      // Adding a number to a string joins them as script does, so row 3 stores 3, "row 3" and 1.5.
      f.setByValue(params, keyS, f.add(pc::Value::of(f.str("row "_s)), pc::Value::of(i)));
      f.setByValue(params, keyR, f.number(i * 0.5));
      f.call(st, "execute"_n);
    }
    f.call(c, "commit"_n);
  }
  if (select) {
    pc::Value st = newStatement(f, c, "SELECT i, s, r FROM t"_s);
    int32_t rows = 0;
    pc::Value r = run(f, st, 1000);
    for (;;) {
      pc::Value data = f.get(r, "data"_n);
      if (!data.isNull()) rows += f.toInt32(f.get(data, "length"_n));
      // Checked after the rows are added, so that a last page with rows still counts. Here 100
      // full pages of 1,000 are followed by an empty one that completes the read, and the total is
      // 100,000.
      if (f.toBoolean(f.get(r, "complete"_n))) break;
      f.call(st, "next"_n, 1000);
      r = f.call(st, "getResult"_n);
    }
    imports::trace(f, "selected"_s, rows);
  }
  f.call(c, "close"_n);
  imports::trace(f, "bench done"_s);
}

void BenchIdle_ctor(pc::FrameOf<BenchIdle>& f, NN<BenchIdle> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchWork(f, false, false);
}

void BenchInserts_ctor(pc::FrameOf<BenchInserts>& f, NN<BenchInserts> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchWork(f, true, false);
}

void BenchSelect_ctor(pc::FrameOf<BenchSelect>& f, NN<BenchSelect> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Inserts are needed too, as benchWork starts from an empty table.
  benchWork(f, true, true);
}

void BenchKeyedIdle_ctor(pc::FrameOf<BenchKeyedIdle>& f, NN<BenchKeyedIdle> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchWork(f, false, false, true);
}

void BenchKeyedInserts_ctor(pc::FrameOf<BenchKeyedInserts>& f, NN<BenchKeyedInserts> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchWork(f, true, false, true);
}

void BenchKeyedSelect_ctor(pc::FrameOf<BenchKeyedSelect>& f, NN<BenchKeyedSelect> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  benchWork(f, true, true, true);
}

// Without the digest this only makes the buffer, so BenchBuffer gives the cost to take off
// BenchDigest's time.
static void digestWork(pc::Frame& f, bool digest) {
  // Shifting 64 left by 20 gives 67,108,864 bytes, which is 64 MiB.
  pc::Value data = bytes(f, 64 << 20);
  if (digest) {
    pc::Value sum = f.call(f.getDefinition("zoa.security::Digest"_n), "hash"_n, f.str("SHA-256"_s), data);
    imports::trace(f, "digest"_s, f.get(sum, "length"_n));
  }
  imports::trace(f, "bench done"_s);
}

void BenchBuffer_ctor(pc::FrameOf<BenchBuffer>& f, NN<BenchBuffer> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  digestWork(f, false);
}

void BenchDigest_ctor(pc::FrameOf<BenchDigest>& f, NN<BenchDigest> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  digestWork(f, true);
}

// Shows what closing does to an open transaction: one row is inserted after begin, the connection
// is closed without a commit, and the same file is opened again and counted.
void CloseDoc_ctor(pc::FrameOf<CloseDoc>& f, NN<CloseDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  pc::Value c = f.construct(f.getDefinition("glint.data::SQLConnection"_n));
  f.call(c, "open"_n, storageFile(f, "close.db"_s));
  run(f, newStatement(f, c, "CREATE TABLE IF NOT EXISTS t (name TEXT)"_s));
  // Clears rows left by an earlier launch, outside the transaction. The count at the end is then 0
  // if the close undid the insert and 1 if it kept it.
  run(f, newStatement(f, c, "DELETE FROM t"_s));
  f.call(c, "begin"_n);
  run(f, newStatement(f, c, "INSERT INTO t VALUES ('kept?')"_s));
  f.call(c, "close"_n);
  // The same connection object is opened a second time, so the count reads what is in the file and
  // not what the first session had pending.
  f.call(c, "open"_n, storageFile(f, "close.db"_s));
  imports::trace(f, "after close"_s, count(f, c));
  f.call(c, "close"_n);
}

}  // namespace sqldoc::impl
