/*
 * Recognises the statements script SQL may not start with and writes out the refusal's text.
 * refusedStatementHead moves one cursor over the text and tries the refused keywords in turn; a
 * failed try leaves the cursor at the start of the word, so the next try sees the same word. A
 * match yields a pointer to one of the constant refusals, which the caller doesn't own and can
 * hand to formatSqlRefusal.
 */
#include "storage/sql/statement_head.h"

#include <cstdio>

namespace tq {

const SqlRefusal kRefuseAnalyze{"ANALYZE is not allowed in SQL.", nullptr, 2051};
const SqlRefusal kRefuseAttach{"ATTACH is not allowed from SQL.", nullptr, 2053};
const SqlRefusal kRefusePragma{"PRAGMA is not allowed in SQL.", nullptr, 2005};
const SqlRefusal kRefuseVacuum{"VACUUM is not allowed from SQL.", nullptr, 2037};
const SqlRefusal kRefuseBegin{"BEGIN is not allowed in SQL.", nullptr, 2083};
const SqlRefusal kRefuseCommit{"COMMIT is not allowed in SQL.", nullptr, 2084};
const SqlRefusal kRefuseRollback{"ROLLBACK is not allowed in SQL.", nullptr, 2085};
const SqlRefusal kRefuseSavepoint{"%s is not allowed in SQL.", "SAVEPOINT", 2506};
const SqlRefusal kRefuseRelease{"%s is not allowed in SQL.", "RELEASE", 2507};
const SqlRefusal kRefuseRollbackTo{"%s is not allowed in SQL.", "ROLLBACK", 2085};
const SqlRefusal kRefuseVirtualTable{"CREATE VIRTUAL TABLE is not allowed in SQL.", nullptr, 2038};

namespace {

// A cursor over the text that never reads past the end or a NUL.
struct HeadCursor {
  const char16_t* p;
  const char16_t* end;

  bool atEnd() const { return p == end || *p == 0; }
  // Yields 0 at the end or at a NUL on the way, so callers can compare the result without a bounds
  // check.
  char16_t peek(size_t ahead = 0) const {
    const char16_t* q = p;
    for (size_t i = 0; i < ahead; ++i) {
      if (q == end || *q == 0) return 0;
      ++q;
    }
    return q == end ? 0 : *q;
  }

  static bool isSpace(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

  void skipBlank() {
    for (;;) {
      if (atEnd()) return;
      char16_t c = *p;
      if (isSpace(c)) {
        ++p;
      } else if (c == '-' && peek(1) == '-') {
        while (!atEnd() && *p != '\n') ++p;
      } else if (c == '/' && peek(1) == '*') {
        p += 2;
        while (!atEnd() && !(*p == '*' && peek(1) == '/')) ++p;
        // An unterminated comment has left p at the end, where adding 2 would run past the text.
        if (!atEnd()) p += 2;
      } else {
        return;
      }
    }
  }

  // The engine's identifier characters: letters, digits, '_', '$' and any
  // code unit above ASCII.
  static bool continuesWord(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
  }

  // Consumes the keyword (upper-case ASCII) when it is the next word.
  bool takeKeyword(const char* word) {
    skipBlank();
    const char16_t* q = p;
    for (const char* w = word; *w; ++w, ++q) {
      if (q == end || *q == 0) return false;
      char16_t c = *q;
      if (c >= 'a' && c <= 'z') c = static_cast<char16_t>(c - 'a' + 'A');
      if (c != static_cast<unsigned char>(*w)) return false;
    }
    // Without this check "END" would match the start of "END_DATE". Here '_' continues the word,
    // so the match fails and p isn't moved to q.
    if (q != end && *q != 0 && continuesWord(*q)) return false;
    p = q;
    return true;
  }
};

}  // namespace

const SqlRefusal* refusedStatementHead(const char16_t* text, size_t length) {
  if (!text) return nullptr;
  HeadCursor c{text, text + length};
  if (c.takeKeyword("ANALYZE")) return &kRefuseAnalyze;
  if (c.takeKeyword("ATTACH") || c.takeKeyword("DETACH")) return &kRefuseAttach;
  if (c.takeKeyword("PRAGMA")) return &kRefusePragma;
  if (c.takeKeyword("VACUUM")) return &kRefuseVacuum;
  if (c.takeKeyword("BEGIN")) return &kRefuseBegin;
  if (c.takeKeyword("COMMIT") || c.takeKeyword("END")) return &kRefuseCommit;
  if (c.takeKeyword("ROLLBACK")) {
    // The word is optional, so the result is ignored: "ROLLBACK TRANSACTION TO a" and "ROLLBACK TO
    // a" both reach TO.
    c.takeKeyword("TRANSACTION");
    return c.takeKeyword("TO") ? &kRefuseRollbackTo : &kRefuseRollback;
  }
  if (c.takeKeyword("SAVEPOINT")) return &kRefuseSavepoint;
  if (c.takeKeyword("RELEASE")) return &kRefuseRelease;
  // Must stay the last test: CREATE is consumed even when VIRTUAL doesn't follow, as in "CREATE
  // TABLE t".
  if (c.takeKeyword("CREATE") && c.takeKeyword("VIRTUAL")) return &kRefuseVirtualTable;
  return nullptr;
}

void formatSqlRefusal(const SqlRefusal& refusal, char* out, size_t size) {
  if (!out || size == 0) return;
  if (refusal.argument) {
    std::snprintf(out, size, refusal.message, refusal.argument);
  } else {
    std::snprintf(out, size, "%s", refusal.message);
  }
}

}  // namespace tq
