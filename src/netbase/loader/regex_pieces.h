// A small regular-expression layer over the runtime's PCRE2 patterns, for
// byte strings (no UTF mode): compile with option letters, match, copy a
// captured group, split, replace all, and escape literal text so that it
// can be put into a pattern.
//
// Option letters: "i" caseless, "m" multiline (with empty classes allowed),
// "s" dot matches all, "x" extended. Any other letter fails the compile.
// A pattern may hold one "%s", replaced by `argument` before compiling;
// callers put only escaped text there (regexEscape), so outside input never
// changes what a pattern means.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

struct RegexMatch {
  // Start and end of each captured pair of the last match (the whole match
  // first).
  std::vector<size_t> offsets;
  int pairs = 0;
};

// -1 for a bad pattern or an engine error, 0 for an empty subject or no
// match, else the number of captured pairs.
int regexMatch(std::string_view subject, const char* pattern, const char* options, RegexMatch& match,
               std::string_view argument = {});
// The group's length (its text in `out`), or -1 when it did not take part.
long regexGroup(std::string_view subject, const RegexMatch& match, int group, std::string& out);
// The texts between successive matches, with the text before the first and
// after the last; an empty subject gives one empty piece. -1 on error.
int regexSplit(std::string_view subject, const char* pattern, const char* options, std::vector<std::string>& out,
               std::string_view argument = {});
// The split pieces joined with the replacement; the number of replacements
// or -1.
int regexReplaceAll(std::string_view subject, const char* pattern, const char* options, std::string_view replacement,
                    std::string& out, std::string_view argument = {});
// ASCII letters, digits and '_' as they are; other bytes 32-126 after a
// backslash; every other byte as "\xHH".
void regexEscape(std::string_view text, std::string& out);

// Whether a POST body could be a file upload or cannot be proven harmless:
// an empty body is harmless; a missing content type or body, a multipart
// body without a usable boundary, with a malformed delimiter structure or
// with a part that names a file, nests multipart content or has malformed
// headers is not. Engine errors count as unsafe.
bool isUnsafeUploadBody(const char* contentType, const char* body, size_t length);

}  // namespace tq
