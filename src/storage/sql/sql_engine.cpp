#include "storage/sql/sql_engine.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "storage/sql/statement_head.h"

// The engine exports its page-encryption calls but declares them only for
// builds that define its codec macro; the adapter declares the two it uses.
extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int length);
int sqlite3_rekey(sqlite3* db, const void* key, int length);
}

namespace tq {
namespace {

// Cipher settings pinned on every keyed open, so that a newer engine whose
// defaults differ keeps reading the files written here (README lists them).
constexpr const char* kPinnedCipherSettings =
    "PRAGMA cipher = 'aes-128-cbc';"
    "PRAGMA kdf_iter = 64000;"
    "PRAGMA fast_kdf_iter = 2;"
    "PRAGMA cipher_page_size = 4096;"
    "PRAGMA cipher_use_hmac = ON;"
    "PRAGMA cipher_hmac_pgno = le;"
    "PRAGMA cipher_hmac_salt_mask = \"x'3a'\";"
    "PRAGMA temp_store = MEMORY;";

constexpr size_t kKeyBytes = 16;

struct PendingRefusal {
  const SqlRefusal* refusal = nullptr;
  // The handle's own error state when the refusal was made: a later failure
  // of the engine changes it, and the refusal is then no longer the last.
  int engineCode = 0;
  std::string engineMessage;
};

struct HandleState {
  sqlite3* db = nullptr;
  std::mutex lock;
  uint32_t compatibilityLevel = 0;
  bool keyed = false;
  uint8_t key[kKeyBytes] = {};
  PendingRefusal refusal;
};

std::mutex g_handlesLock;
std::unordered_map<sqlite3*, std::unique_ptr<HandleState>>& handles() {
  static auto* map = new std::unordered_map<sqlite3*, std::unique_ptr<HandleState>>();
  return *map;
}

HandleState* findState(sqlite3* db) {
  if (!db) return nullptr;
  std::lock_guard<std::mutex> guard(g_handlesLock);
  auto it = handles().find(db);
  return it == handles().end() ? nullptr : it->second.get();
}

// Set while this thread prepares script text on that handle: the authorizer
// then refuses the layer's statements, and keeps the first refusal here.
thread_local sqlite3* t_restrictedHandle = nullptr;
thread_local const SqlRefusal* t_authorizerRefusal = nullptr;
// The first action code the authorizer sees while script text is prepared
// (the statement's kind), -1 before.
thread_local int t_firstAction = -1;

bool equalsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

const SqlRefusal* refusalForAction(int action, const char* arg1) {
  switch (action) {
    case SQLITE_ANALYZE: return &kRefuseAnalyze;
    case SQLITE_ATTACH:
    case SQLITE_DETACH: return &kRefuseAttach;
    case SQLITE_PRAGMA: return &kRefusePragma;
    case SQLITE_CREATE_VTABLE: return &kRefuseVirtualTable;
    case SQLITE_TRANSACTION:
      if (equalsNoCase(arg1, "BEGIN")) return &kRefuseBegin;
      if (equalsNoCase(arg1, "COMMIT")) return &kRefuseCommit;
      return &kRefuseRollback;
    case SQLITE_SAVEPOINT:
      if (equalsNoCase(arg1, "BEGIN")) return &kRefuseSavepoint;
      if (equalsNoCase(arg1, "RELEASE")) return &kRefuseRelease;
      return &kRefuseRollbackTo;
    default: return nullptr;
  }
}

// Installed on every handle. The engine of this build has no defensive
// configuration, so setting writable_schema is refused here for every text; the
// schema table itself the engine already refuses to modify without it.
int authorize(void* user, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* state = static_cast<HandleState*>(user);
  if (action == SQLITE_PRAGMA && arg2 && equalsNoCase(arg1, "writable_schema")) return SQLITE_DENY;
  if (t_restrictedHandle != state->db) return SQLITE_OK;
  if (t_firstAction < 0) t_firstAction = action;
  if (const SqlRefusal* r = refusalForAction(action, arg1)) {
    if (!t_authorizerRefusal) t_authorizerRefusal = r;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

void wipe(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  while (n--) *b++ = 0;
}

// "x'<32 hex digits>'": the engine takes such a text as the raw key and
// derives nothing from it.
struct RawKeyText {
  char text[2 + 2 * kKeyBytes + 1 + 1];
  explicit RawKeyText(const uint8_t* key) {
    static const char digits[] = "0123456789abcdef";
    text[0] = 'x';
    text[1] = '\'';
    for (size_t i = 0; i < kKeyBytes; ++i) {
      text[2 + 2 * i] = digits[key[i] >> 4];
      text[3 + 2 * i] = digits[key[i] & 15];
    }
    text[2 + 2 * kKeyBytes] = '\'';
    text[3 + 2 * kKeyBytes] = 0;
  }
  ~RawKeyText() { wipe(text, sizeof text); }
  int length() const { return static_cast<int>(2 + 2 * kKeyBytes + 1); }
};

void recordRefusal(HandleState& state, const SqlRefusal* refusal) {
  std::lock_guard<std::mutex> guard(state.lock);
  state.refusal.refusal = refusal;
  state.refusal.engineCode = sqlite3_errcode(state.db);
  const char* m = sqlite3_errmsg(state.db);
  state.refusal.engineMessage = m ? m : "";
}

// The pending refusal when it is still the handle's last failure.
const SqlRefusal* currentRefusal(HandleState& state) {
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.refusal.refusal) return nullptr;
  const char* m = sqlite3_errmsg(state.db);
  if (sqlite3_errcode(state.db) != state.refusal.engineCode || state.refusal.engineMessage != (m ? m : "")) {
    state.refusal.refusal = nullptr;
    return nullptr;
  }
  return state.refusal.refusal;
}

std::string refusalText(const SqlRefusal& r) {
  char buffer[128];
  formatSqlRefusal(r, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

int openSqlDatabase(const char* path, int flags, sqlite3** out) {
  *out = nullptr;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path ? path : ":memory:", &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return rc;
  }
  auto state = std::make_unique<HandleState>();
  state->db = db;
  sqlite3_enable_load_extension(db, 0);
  sqlite3_set_authorizer(db, authorize, state.get());
  {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    handles()[db] = std::move(state);
  }
  *out = db;
  return SQLITE_OK;
}

int closeSqlDatabase(sqlite3* db) {
  if (!db) return SQLITE_OK;
  std::unique_ptr<HandleState> state;
  {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto it = handles().find(db);
    if (it == handles().end()) return SQLITE_MISUSE;
    state = std::move(it->second);
    handles().erase(it);
  }
  sqlite3_set_authorizer(db, nullptr, nullptr);
  int rc = sqlite3_close_v2(db);
  wipe(state->key, sizeof state->key);
  return rc;
}

int prepareScriptSql(sqlite3* db, const char16_t* text, sqlite3_stmt** out, int* firstAction) {
  *out = nullptr;
  if (firstAction) *firstAction = -1;
  HandleState* state = findState(db);
  if (!state) return SQLITE_MISUSE;
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->refusal.refusal = nullptr;
  }
  if (!text) return SQLITE_MISUSE;
  size_t length = 0;
  while (text[length]) ++length;
  if (const SqlRefusal* r = refusedStatementHead(text, length)) {
    recordRefusal(*state, r);
    return SQLITE_ERROR;
  }
  t_restrictedHandle = db;
  t_authorizerRefusal = nullptr;
  t_firstAction = -1;
  int rc = sqlite3_prepare16_v2(db, text, -1, out, nullptr);
  const SqlRefusal* refused = t_authorizerRefusal;
  if (firstAction) *firstAction = t_firstAction;
  t_restrictedHandle = nullptr;
  t_authorizerRefusal = nullptr;
  t_firstAction = -1;
  if (refused) {
    sqlite3_finalize(*out);
    *out = nullptr;
    recordRefusal(*state, refused);
    return SQLITE_ERROR;
  }
  return rc;
}

std::unique_ptr<SqlErrorDetails> getSqlErrorDetails(sqlite3* db) {
  auto details = std::make_unique<SqlErrorDetails>();
  details->hasMessage = true;
  if (!db) {
    details->message = "out of memory";
    return details;
  }
  HandleState* state = findState(db);
  if (!state) {
    details->message = "library routine called out of sequence";
    return details;
  }
  if (const SqlRefusal* r = currentRefusal(*state)) {
    details->detailId = r->detailId;
    details->message = refusalText(*r);
    if (r->argument) details->arguments.emplace_back(r->argument);
    std::lock_guard<std::mutex> guard(state->lock);
    state->refusal.refusal = nullptr;
    return details;
  }
  if (sqlite3_errcode(db) == SQLITE_MISUSE) {
    details->message = "library routine called out of sequence";
    return details;
  }
  const char* m = sqlite3_errmsg(db);
  details->message = m ? m : "";
  return details;
}

std::string sqlLastErrorMessage(sqlite3* db) {
  HandleState* state = findState(db);
  if (!state) return db ? "library routine called out of sequence" : "out of memory";
  if (const SqlRefusal* r = currentRefusal(*state)) return refusalText(*r);
  const char* m = sqlite3_errmsg(db);
  return m ? m : "";
}

void setSqlCompatibilityLevel(sqlite3* db, uint32_t level) {
  if (HandleState* state = findState(db)) {
    std::lock_guard<std::mutex> guard(state->lock);
    state->compatibilityLevel = level;
  }
}

uint32_t sqlCompatibilityLevel(sqlite3* db) {
  HandleState* state = findState(db);
  if (!state) return 0;
  std::lock_guard<std::mutex> guard(state->lock);
  return state->compatibilityLevel;
}

bool sqlIsEncrypted(sqlite3* db) {
  if (!findState(db)) return false;
  const char* path = sqlite3_db_filename(db, "main");
  if (!path || !*path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char header[16];
  size_t n = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (n == 0) return true;
  return n < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0;
}

int keySqlDatabase(sqlite3* db, const uint8_t* key, size_t length) {
  HandleState* state = findState(db);
  if (!state) return SQLITE_MISUSE;
  if (!key || length != kKeyBytes) return SQLITE_MISUSE;
  RawKeyText raw(key);
  int rc = sqlite3_key(db, raw.text, raw.length());
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_exec(db, kPinnedCipherSettings, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  std::lock_guard<std::mutex> guard(state->lock);
  state->keyed = true;
  std::memcpy(state->key, key, kKeyBytes);
  return SQLITE_OK;
}

int rekeySqlDatabase(sqlite3* db, const uint8_t* key, size_t length) {
  HandleState* state = findState(db);
  if (!state) return SQLITE_MISUSE;
  if (!key || length != kKeyBytes) return SQLITE_MISUSE;
  uint8_t oldKey[kKeyBytes];
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->keyed) return kSqlNotEncrypted;
    std::memcpy(oldKey, state->key, kKeyBytes);
  }
  if (sqlHasOpenTransaction(db)) return SQLITE_BUSY;
  // This engine's rekey answers success even when its commit fails (another
  // reader holds the file), and keeps the new key for later writes either
  // way. So the file is taken exclusively first: a reader answers busy
  // before any page changes, and the rewrite's commit cannot be refused.
  int rc = sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    RawKeyText raw(key);
    rc = sqlite3_rekey(db, raw.text, raw.length());
    if (rc == SQLITE_OK) {
      std::lock_guard<std::mutex> guard(state->lock);
      std::memcpy(state->key, key, kKeyBytes);
    } else {
      // The engine rolled the pages back; the old key makes its reads and
      // writes agree with the file again.
      RawKeyText old(oldKey);
      sqlite3_key(db, old.text, old.length());
      sqlite3_exec(db, kPinnedCipherSettings, nullptr, nullptr, nullptr);
    }
  } else if (!sqlite3_get_autocommit(db)) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  wipe(oldKey, sizeof oldKey);
  // Back to normal locking; the next read gives the exclusive lock up. A
  // cancel's interrupt may land here too: the lock must still go.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (sqlite3_exec(db, "PRAGMA locking_mode = NORMAL; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                     nullptr) != SQLITE_INTERRUPT)
      break;
  }
  return rc;
}

bool sqlHasOpenTransaction(sqlite3* db) {
  if (!db) return false;
  if (!sqlite3_get_autocommit(db)) return true;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) return true;
  }
  return false;
}

char sqlKindOfDeclaredType(const char* declaredType) {
  char kind = 'c';
  char w[4] = {0, 0, 0, 0};
  size_t seen = 0;
  auto window = [&](const char* s) { return seen >= 4 && std::memcmp(w, s, 4) == 0; };
  auto last3 = [&](const char* s) { return seen >= 3 && std::memcmp(w + 1, s, 3) == 0; };
  for (const char* p = declaredType ? declaredType : ""; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::memmove(w, w + 1, 3);
    w[3] = c;
    ++seen;
    if (window("clob") || window("text")) kind = 'a';
    else if (window("blob") && (kind == 'c' || kind == 'e')) kind = 'b';
    else if (window("char")) kind = 'a';
    else if ((window("floa") || window("real") || window("doub")) && kind == 'c') kind = 'e';
    else if (window("date") && kind == 'c') kind = 'f';
    else if (window("bool") && kind == 'c') kind = 'g';
    else if (last3("xml")) kind = 'A';
    else if (window("byte")) kind = 'i';
    else if (window("none")) kind = 'b';
    else if (window("obje")) kind = 'h';
    else if (window("stri")) kind = 'a';
    else if (window("xmll")) kind = 'B';
    else if (last3("int")) return 'd';
  }
  return kind;
}

char sqlColumnKind(sqlite3_stmt* statement, int column) {
  if (!statement) return 'b';
  const char* database = sqlite3_column_database_name(statement, column);
  const char* table = sqlite3_column_table_name(statement, column);
  const char* origin = sqlite3_column_origin_name(statement, column);
  if (!database || !table || !origin) return 'b';
  const char* declared = nullptr;
  if (sqlite3_table_column_metadata(sqlite3_db_handle(statement), database, table, origin, &declared, nullptr,
                                    nullptr, nullptr, nullptr) != SQLITE_OK)
    return 'b';
  return sqlKindOfDeclaredType(declared);
}

double sqlJulianDay(const SqlCalendarTime& t) {
  // The engine's own rule (its date functions' computeJD), in 64 bits so
  // that no field value overflows.
  int64_t y = t.year, m = t.month, d = t.day;
  if (m <= 2) {
    y--;
    m += 12;
  }
  int64_t a = y / 100;
  int64_t b = 2 - a + (a / 4);
  int64_t x1 = 36525 * (y + 4716) / 100;
  int64_t x2 = 306001 * (m + 1) / 10000;
  double dayMs = (static_cast<double>(x1 + x2 + d + b) - 1524.5) * 86400000.0;
  double ms = dayMs + static_cast<double>(t.hours) * 3600000.0 + static_cast<double>(t.minutes) * 60000.0 +
              static_cast<double>(t.seconds) * 1000.0 + static_cast<double>(t.milliseconds);
  return ms / 86400000.0;
}

int sqlBindDate(sqlite3_stmt* statement, int index, const SqlCalendarTime& t) {
  return sqlite3_bind_double(statement, index, sqlJulianDay(t));
}

bool sqlSplitJulianDay(double julianDay, SqlCalendarTime& out) {
  // The engine's valid range: 0000-01-01 00:00:00 to 9999-12-31 23:59:59.999.
  double ms = julianDay * 86400000.0 + 0.5;
  if (!(ms >= 0.0) || !(ms < 464269060800000.0)) return false;
  int64_t iJD = static_cast<int64_t>(ms);
  int z = static_cast<int>((iJD + 43200000) / 86400000);
  int a = static_cast<int>((z - 1867216.25) / 36524.25);
  a = z + 1 + a - (a / 4);
  int b = a + 1524;
  int c = static_cast<int>((b - 122.1) / 365.25);
  int d = (36525 * (c & 32767)) / 100;
  int e = static_cast<int>((b - d) / 30.6001);
  int x1 = static_cast<int>(30.6001 * e);
  SqlCalendarTime t;
  t.day = b - d - x1;
  t.month = e < 14 ? e - 1 : e - 13;
  t.year = t.month > 2 ? c - 4716 : c - 4715;
  int64_t dayMs = (iJD + 43200000) % 86400000;
  t.hours = static_cast<int>(dayMs / 3600000);
  dayMs -= static_cast<int64_t>(t.hours) * 3600000;
  t.minutes = static_cast<int>(dayMs / 60000);
  dayMs -= static_cast<int64_t>(t.minutes) * 60000;
  t.seconds = static_cast<int>(dayMs / 1000);
  t.milliseconds = static_cast<int>(dayMs % 1000);
  out = t;
  return true;
}

}  // namespace tq
