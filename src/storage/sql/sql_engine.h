#pragma once
// The SQL engine adapter: the one SQL engine of the process (Debian's
// SQLCipher build of SQLite, for plain and keyed databases alike) and what
// the SQL layer needs of it beyond the stock interface.
//
// - Handles are opened through `openSqlDatabase` (serialized threading
//   mode, extension loading off, the adapter's authorizer installed) and
//   closed through `closeSqlDatabase`; the other calls of this file accept
//   only such handles, from any thread, but none may race the handle's
//   close (the engine's own calls may not either). Everything else (step, column reads, binds, exec) is
//   the engine's own interface, used directly.
// - Restricted preparation (`prepareScriptSql`): script text that is, or
//   contains, a statement the layer keeps for itself (transactions,
//   savepoints, PRAGMA, ATTACH/DETACH, ANALYZE, VACUUM, CREATE VIRTUAL
//   TABLE) is refused with result 1, no statement, the refusal as the
//   handle's last message and its detail id in the error record. The
//   layer's own texts go through the engine's `sqlite3_prepare_v2` and
//   `sqlite3_exec`, which accept everything but `writable_schema`.
// - Page encryption is the engine's: `keySqlDatabase` and
//   `rekeySqlDatabase` pass the 16-byte key as a raw key with the cipher
//   settings pinned here (storage/sql/README.md lists them), so a newer
//   engine with other defaults still reads the files.
// - Per-handle error records, the compatibility level, the transaction
//   test, the origin column's kind and the Julian day conversions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tq {

// The extended error record of a handle's last failure.
struct SqlErrorDetails {
  int detailId = -1;             // -1 when the engine has no detail id for the failure
  bool hasMessage = false;
  std::string message;           // UTF-8
  std::vector<std::string> arguments;
};

// Result codes the adapter answers besides the engine's.
constexpr int kSqlNotEncrypted = 102;  // rekey of a database that has no key

// Opens `path` (UTF-8; ":memory:" for an in-memory database) with the
// engine's open flags (1 read-only, 2 read-write, 6 read-write and create).
// On failure *out is null and the engine's code is answered; the handle the
// engine made for the failure is closed here.
int openSqlDatabase(const char* path, int flags, sqlite3** out);

// Closes the handle (statements the engine still holds are finalized when
// their owner finalizes them; the handle is given up either way) and
// forgets its key and records. Null does nothing. Answers the engine's code.
int closeSqlDatabase(sqlite3* db);

// Restricted preparation of script text (UTF-16, NUL-terminated).
// firstAction, when given, receives the first authorizer action code of the
// statement (its kind: 9 delete, 18 insert, 21 select, 23 update...), -1
// when the engine asked none; the restriction's own authorizer records it.
int prepareScriptSql(sqlite3* db, const char16_t* text, sqlite3_stmt** out, int* firstAction = nullptr);

// The record of the handle's last failure. Null handle: detail id -1 and
// "out of memory"; a handle this adapter did not open, or a misuse (21):
// detail id -1 and "library routine called out of sequence". Asked only
// after a failure; a refusal of restricted preparation is answered once.
std::unique_ptr<SqlErrorDetails> getSqlErrorDetails(sqlite3* db);

// The handle's last error message, the refusal's text after a refusal.
std::string sqlLastErrorMessage(sqlite3* db);

// Kept with the handle; changes nothing in the engine (storage/sql/README.md).
void setSqlCompatibilityLevel(sqlite3* db, uint32_t level);
uint32_t sqlCompatibilityLevel(sqlite3* db);

// True when the main database's file does not start with the engine's plain
// header (an empty file counts as encrypted: it has no plain page yet).
// Asked with the key unset; false for in-memory and temporary databases.
bool sqlIsEncrypted(sqlite3* db);

// Sets the 16-byte key of the main database and the pinned cipher settings
// (and temp_store = MEMORY). 21 for another key length; 5 when busy.
int keySqlDatabase(sqlite3* db, const uint8_t* key, size_t length);

// Rewrites every page under the new 16-byte key. kSqlNotEncrypted when the
// handle has no key; on any failure the file and the handle's key stay as
// they were.
int rekeySqlDatabase(sqlite3* db, const uint8_t* key, size_t length);

// True when any attached database has a read or write transaction open
// (an explicit transaction, or a statement still stepping); false for null.
bool sqlHasOpenTransaction(sqlite3* db);

// The kind letter of a declared type ('a' text ... 'B' XMLList; see the
// README) and of a result column's origin column ('b' without one).
char sqlKindOfDeclaredType(const char* declaredType);
char sqlColumnKind(sqlite3_stmt* statement, int column);

struct SqlCalendarTime {
  int year = 0, month = 1, day = 1, hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
};

// The Julian day number of a calendar date and time, as the engine's date
// functions compute it (proleptic Gregorian, milliseconds exact).
double sqlJulianDay(const SqlCalendarTime& t);
// Binds the Julian day number as a real value (parameter index from 1);
// the engine's bind result.
int sqlBindDate(sqlite3_stmt* statement, int index, const SqlCalendarTime& t);
// The calendar fields of a Julian day number, rounded to the millisecond;
// false (fields untouched) outside the engine's date range or for NaN.
bool sqlSplitJulianDay(double julianDay, SqlCalendarTime& out);

}  // namespace tq
