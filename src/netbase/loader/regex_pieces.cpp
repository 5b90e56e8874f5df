/*
 * Compiles a pattern, runs it over a byte string and hands back offsets, pieces or replaced text,
 * then uses these helpers to judge upload bodies. regexReplaceAll is built on regexSplit, and both
 * regexSplit and regexMatch go through compiled and search, so errors arrive everywhere as -1.
 * isUnsafeUploadBody finds the boundary in the content type, escapes it, checks the delimiters
 * around it, splits the body there and passes each inner part to partPasses. An error on that path
 * leads to the unsafe answer.
 */
#include "netbase/loader/regex_pieces.h"

// Must come before the include: pcre2.h uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

#include "vm/core/regexp/compiled_pattern.h"

namespace tq {

namespace {

bool optionsFor(const char* letters, uint32_t& out) {
  out = 0;
  for (const char* p = letters ? letters : ""; *p; ++p) {
    switch (*p) {
      case 'i': out |= PCRE2_CASELESS; break;
      case 'm': out |= PCRE2_MULTILINE | PCRE2_ALLOW_EMPTY_CLASS; break;
      case 's': out |= PCRE2_DOTALL; break;
      case 'x': out |= PCRE2_EXTENDED; break;
      default: return false;
    }
  }
  return true;
}

// Only the first "%s" is replaced and the inserted text is not scanned again, so a "%s" inside the
// argument stays as it is.
std::string formatted(const char* pattern, std::string_view argument) {
  std::string p = pattern;
  size_t at = p.find("%s");
  if (at != std::string::npos) p.replace(at, 2, argument.data(), argument.size());
  return p;
}

PatternCode compiled(const char* pattern, const char* options, std::string_view argument) {
  uint32_t flags;
  // An unknown letter gives an empty code object, which callers report as -1 just like a pattern
  // that does not compile.
  if (!optionsFor(options, flags)) return PatternCode();
  return PatternCode::compile(formatted(pattern, argument), flags);
}

// Owns the match block for one scope. The allocation can fail and leave data null, which search
// turns into an error; the block is sized from the pattern, with room for every group.
struct MatchData {
  explicit MatchData(const PatternCode& code) : data(pcre2_match_data_create_from_pattern(code.get(), nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  pcre2_match_data* data;
};

// One search from `start`; the pair count, 0 for no match, -1 on error.
int search(const PatternCode& code, MatchData& md, std::string_view subject, size_t start) {
  if (!md.data) return -1;
  // The whole subject is passed with an offset instead of a cut string, so '^' and lookbehind
  // still see the text before the start.
  int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md.data,
                       nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) return -1;
  return rc == 0 ? int(pcre2_get_ovector_count(md.data)) : rc;
}

}  // namespace

int regexMatch(std::string_view subject, const char* pattern, const char* options, RegexMatch& match,
               std::string_view argument) {
  match.offsets.clear();
  match.pairs = 0;
  PatternCode code = compiled(pattern, options, argument);
  if (!code) return -1;
  // Tested after compiling, so a bad pattern gives -1 even for an empty subject.
  if (subject.empty()) return 0;
  MatchData md(code);
  int n = search(code, md, subject, 0);
  if (n <= 0) return n;
  PCRE2_SIZE* v = pcre2_get_ovector_pointer(md.data);
  // Copied out because the block is freed on return. The count ends at the last group that took
  // part, so later optional groups have no pair here.
  match.offsets.assign(v, v + 2 * size_t(n));
  match.pairs = n;
  return n;
}

// The subject must be the text that was matched, as the match holds offsets only. A group that
// matched nothing returns 0, unlike one that took no part, which returns -1.
long regexGroup(std::string_view subject, const RegexMatch& match, int group, std::string& out) {
  out.clear();
  if (group < 0 || group >= match.pairs) return -1;
  size_t a = match.offsets[2 * size_t(group)], b = match.offsets[2 * size_t(group) + 1];
  if (a == PCRE2_UNSET || b < a || b > subject.size()) return -1;
  out.assign(subject.substr(a, b - a));
  return long(out.size());
}

int regexSplit(std::string_view subject, const char* pattern, const char* options, std::vector<std::string>& out,
               std::string_view argument) {
  out.clear();
  PatternCode code = compiled(pattern, options, argument);
  if (!code) return -1;
  MatchData md(code);
  size_t pieceStart = 0, from = 0;
  // "a,b,,c" split at "," gives "a", "b", "" and "c": each match ends a piece and the rest after
  // the loop is the last one. An empty subject skips the loop and yields one empty piece.
  while (from <= subject.size() && !subject.empty()) {
    int n = search(code, md, subject, from);
    if (n < 0) return -1;
    if (n == 0) break;
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(md.data);
    size_t a = v[0], b = v[1];
    if (b == a) {  // an empty match separates nothing; go on one byte later
      if (a >= subject.size()) break;
      // Only the search position moves; pieceStart stays, so the skipped byte remains in the
      // current piece. Without the step the same empty match would be found forever.
      from = a + 1;
      continue;
    }
    out.emplace_back(subject.substr(pieceStart, a - pieceStart));
    pieceStart = from = b;
  }
  out.emplace_back(subject.substr(pieceStart));
  return int(out.size());
}

int regexReplaceAll(std::string_view subject, const char* pattern, const char* options, std::string_view replacement,
                    std::string& out, std::string_view argument) {
  out.clear();
  if (subject.empty()) return 0;
  std::vector<std::string> pieces;
  int n = regexSplit(subject, pattern, options, pieces, argument);
  if (n < 0) return -1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.append(replacement);
    out.append(pieces[i]);
  }
  // n pieces have n - 1 gaps, and each gap took one replacement. The replacement goes in
  // literally, with no group references.
  return n - 1;
}

void regexEscape(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out.clear();
  // Read as unsigned so that a byte such as 0xFF gives the table indexes 15 and 15, not negative
  // ones.
  for (unsigned char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      out += char(c);
    } else if (c >= 32 && c <= 126) {
      // Blanks are escaped as well, since extended mode would otherwise drop them from the
      // pattern.
      out += '\\';
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

namespace {

// 1 pass, 0 fail (engine errors fail).
bool partPasses(std::string_view part) {
  RegexMatch m;
  int r = regexMatch(part, R"( ^ \x0D\x0A )", "sx", m);
  if (r < 0) return false;
  if (r > 0) return true;  // no headers
  // The block runs to the first line break that is followed by an empty line or the end, and keeps
  // that break. A part without such a block fails.
  if (regexMatch(part, R"( ^ ( .+? \x0D\x0A )  ( \x0D\x0A | $ ) )", "sx", m) <= 0) return false;
  std::string block;
  if (regexGroup(part, m, 1, block) < 0) return false;
  // This test and the next refuse a CR or LF standing alone, because another reader could take it
  // as a line end and see different headers.
  if (regexMatch(block, R"( \x0D (?! \x0A) )", "sx", m) != 0) return false;
  if (regexMatch(block, R"( (?<! \x0D) \x0A )", "sx", m) != 0) return false;
  std::string unfolded;
  // Folded lines are joined first, so that a parameter on a continuation line is checked as part
  // of its header.
  if (regexReplaceAll(block, R"(  \x0D\x0A [\ \t]+ )", "sx", " ", unfolded) < 0) return false;
  if (regexMatch(unfolded, R"( \x0D\x0A [^\:\x0D\x0A]+ \x0D\x0A )", "sx", m) != 0) return false;
  std::vector<std::string> lines;
  if (regexSplit(unfolded, "\\x0D\\x0A", "s", lines) < 0) return false;
  for (const std::string& line : lines) {
    // The last piece after the final break is empty; it gives 0 in both matches and passes.
    if (regexMatch(line, "multipart", "i", m) != 0) return false;
    int d = regexMatch(line, R"( ^ \s* Content-Disposition \s* : \s* ( .* ) )", "ix", m);
    if (d < 0) return false;
    if (d > 0) {
      std::string value;
      if (regexGroup(line, m, 1, value) < 0) return false;
      if (regexMatch(value, "filename", "i", m) != 0) return false;
    }
  }
  return true;
}

}  // namespace

bool isUnsafeUploadBody(const char* contentType, const char* body, size_t length) {
  // Tested first, so an empty body is harmless even with a null pointer or no content type.
  if (length == 0) return false;
  if (!contentType || !*contentType || !body) return true;
  std::string_view type(contentType);
  RegexMatch m;
  int multipart = regexMatch(type, "multipart", "i", m);
  if (multipart < 0) return true;
  if (multipart == 0) return false;
  std::string boundary;
  int plain = regexMatch(type, R"( ; \s* boundary \s* = \s*  ( [\'\+\-\.0-9A-Z\_a-z]{1,70} )  ( ; | $ ) )", "ix", m);
  if (plain > 0) {
    regexGroup(type, m, 1, boundary);
  } else {
    int quoted = regexMatch(
        type, R"( ; \s* boundary \s* = \s* " ( [\ \'\(\)\+\,\-\.\/0-9\:\=\?A-Z\_a-z]{1,70} ) " ( ; | $ ) )", "ix", m);
    if (quoted > 0) regexGroup(type, m, 1, boundary);
    // A boundary may not end in a space, so such a value is treated as no boundary at all.
    if (!boundary.empty() && boundary.back() == ' ') boundary.clear();
  }
  if (boundary.empty()) return true;
  std::string escaped;
  regexEscape(boundary, escaped);
  std::string_view subject(body, length);

  int glued = regexMatch(subject, R"( (?<= [^\x0D\x0A] ) -- %s )", "sx", m, escaped);
  if (glued < 0) return true;
  if (glued > 0) {
    // A boundary made only of dashes can match one dash late: with "-", the line "-----" also
    // matches from its second dash, whose neighbour is a dash. That is accepted only when the
    // three bytes before the match are CR, LF and a dash.
    if (boundary.find_first_not_of('-') != std::string::npos) return true;
    size_t at = m.offsets[0];
    if (at < 3 || subject.substr(at - 3, 3) != "\r\n-") return true;
  }
  int after = regexMatch(subject, R"( -- %s ( [\ \t]* [^\x0D\x0A\ \t]+ ) )", "sx", m, escaped);
  if (after < 0) return true;
  if (after > 0) {
    std::string rest;
    // Only the "--" of a closing delimiter may follow directly: "--XyZjunk" gives "junk" and is
    // refused. For "--XyZ-- trailing" the group stops at "--", so the next match has to catch the
    // rest.
    if (regexGroup(subject, m, 1, rest) < 0 || rest != "--") return true;
  }
  int trailing = regexMatch(subject, R"( -- %s -- [\ \t]* [^\x0D\x0A\ \t]+ )", "sx", m, escaped);
  if (trailing != 0) return true;

  std::vector<std::string> pieces;
  int n = regexSplit(subject, R"( ( \x0D\x0A )?  -- %s  ( -- )?  [\ \t]*  ( \x0D\x0A )? )", "sx", pieces, escaped);
  // Three pieces mean at least two delimiters. The first and last pieces lie outside them and are
  // not checked as parts.
  if (n < 3) return true;
  for (size_t i = 1; i + 1 < pieces.size(); ++i)
    if (!partPasses(pieces[i])) return true;
  return false;
}

}  // namespace tq
