#pragma once
// The leading-keyword scanner of script SQL: which statements script text
// may not start with, and what the refusal says. Comments (-- to the end of
// the line, /* to */, an unterminated one running to the end) and white
// space before a keyword are skipped; keywords match case-insensitively and
// must end at a character that cannot continue an identifier.
//
// The scanner is the first of two gates: it gives the refusal its message
// and detail id before the engine sees the text. The engine adapter's
// authorizer is the second and refuses the same actions anywhere in the
// statement (EXPLAIN BEGIN, a PRAGMA the scanner did not see as the head).

#include <cstddef>

namespace tq {

struct SqlRefusal {
  const char* message;   // printf-style when `argument` is set ("%s is not allowed in SQL.")
  const char* argument;  // the one detail argument, or null
  int detailId;
};

// The refusals, one per refused statement kind.
extern const SqlRefusal kRefuseAnalyze;
extern const SqlRefusal kRefuseAttach;
extern const SqlRefusal kRefusePragma;
extern const SqlRefusal kRefuseVacuum;
extern const SqlRefusal kRefuseBegin;
extern const SqlRefusal kRefuseCommit;
extern const SqlRefusal kRefuseRollback;
extern const SqlRefusal kRefuseSavepoint;
extern const SqlRefusal kRefuseRelease;
extern const SqlRefusal kRefuseRollbackTo;
extern const SqlRefusal kRefuseVirtualTable;

// The refusal for a statement whose head is refused, or null. `length` is
// in UTF-16 code units; the scan stops at a NUL or at `length`, whichever
// comes first, and reads nothing past either.
const SqlRefusal* refusedStatementHead(const char16_t* text, size_t length);

// The refusal's text as the engine's message would read ("SAVEPOINT is not
// allowed in SQL.").
void formatSqlRefusal(const SqlRefusal& refusal, char* out, size_t size);

}  // namespace tq
