#include "body_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>

#include "cpp_emit.h"
#include "diagnostics.h"

namespace tq::declgen {
namespace {

bool identChar(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < n; ++k) {
      uint8_t d = uint8_t(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// One string literal of the source as the compiler reads it: its encoding
// prefix, its bytes (escapes decoded as with a UTF-8 execution character
// set), its ud-suffix and whether something in it has no exact reading
// here (`bad` says what).
struct StringPiece {
  std::string prefix;
  std::string bytes;
  std::string suffix;
  std::string bad;
  int line = 0;
};

// The scanner over a body file: comments and literals are blanked in `out`
// (newlines kept) so the lint sees only code; string literals are read
// exactly as C++ reads them, adjacent ones joined as translation does.
class LiteralReader {
 public:
  LiteralReader(const std::string& path, const std::string& s,
                std::vector<std::pair<std::string, int>>* strs,
                std::vector<std::pair<std::string, int>>* names)
      : path_(path), s_(s), out_(s), strs_(strs), names_(names) {}

  std::string run() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (startsComment()) {
        skipComment();
      } else if (c == '"' || c == '\'' || stringPrefixAt(i_)) {
        literalGroup();
      } else if (std::isdigit(uint8_t(c)) ||
                 (c == '.' && i_ + 1 < s_.size() && std::isdigit(uint8_t(s_[i_ + 1])))) {
        ppNumber();
      } else if (identChar(c)) {
        while (i_ < s_.size() && identChar(s_[i_])) ++i_;
      } else {
        ++i_;
      }
    }
    return out_;
  }

 private:
  bool startsComment() const {
    return s_[i_] == '/' && i_ + 1 < s_.size() && (s_[i_ + 1] == '/' || s_[i_ + 1] == '*');
  }
  void skipComment() {
    if (s_[i_ + 1] == '/') {
      while (i_ < s_.size() && s_[i_] != '\n') out_[i_++] = ' ';
      return;
    }
    while (i_ < s_.size() && !(s_[i_] == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == '/')) {
      if (s_[i_] == '\n') ++line_;
      else out_[i_] = ' ';
      ++i_;
    }
    if (i_ < s_.size()) out_[i_] = out_[i_ + 1] = ' ', i_ += 2;
  }
  // The length of an encoding prefix (and R) before a quote at `at`, or 0.
  size_t prefixLength(size_t at) const {
    if (at > 0 && identChar(s_[at - 1])) return 0;  // inside an identifier
    for (const char* p : {"u8R", "uR", "UR", "LR", "u8", "R", "u", "U", "L"}) {
      size_t n = std::strlen(p);
      if (s_.compare(at, n, p) == 0 && at + n < s_.size() &&
          (s_[at + n] == '"' || (s_[at + n] == '\'' && p[n - 1] != 'R')))
        return n;
    }
    return 0;
  }
  bool stringPrefixAt(size_t at) const { return prefixLength(at) > 0; }

  // A pp-number: digits, letters, '.', digit separators and exponent signs.
  void ppNumber() {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (identChar(c) || c == '.') {
        ++i_;
      } else if (c == '\'' && i_ + 1 < s_.size() && identChar(s_[i_ + 1])) {
        i_ += 2;
      } else if ((c == '+' || c == '-') && std::strchr("eEpP", s_[i_ - 1])) {
        ++i_;
      } else {
        break;
      }
    }
  }

  // Whitespace and comments up to the next token; false at the end.
  void skipSpace() {
    while (i_ < s_.size()) {
      if (s_[i_] == '\n') {
        ++line_;
        ++i_;
      } else if (std::isspace(uint8_t(s_[i_]))) {
        ++i_;
      } else if (startsComment()) {
        skipComment();
      } else {
        break;
      }
    }
  }

  // A run of adjacent string literals (or one character literal): one
  // literal after translation, its ud-suffix taken from any piece.
  void literalGroup() {
    std::vector<StringPiece> pieces;
    size_t back = i_;
    int backLine = line_;
    for (;;) {
      size_t pre = prefixLength(i_);
      if (s_[i_ + pre] == '\'') {
        if (!pieces.empty()) break;
        i_ += pre;
        characterLiteral();
        return;
      }
      pieces.push_back(stringLiteral(pre));
      back = i_;
      backLine = line_;
      skipSpace();
      if (i_ >= s_.size() || !(s_[i_] == '"' || (stringPrefixAt(i_) && s_[i_ + prefixLength(i_)] == '"')))
        break;
    }
    i_ = back;  // what follows the last piece is code
    line_ = backLine;
    std::string suffix, bytes;
    bool prefixed = false;
    for (const StringPiece& p : pieces) {
      if (!p.suffix.empty()) suffix = p.suffix;
      if (!p.prefix.empty() && p.prefix != "R") prefixed = true;
      bytes += p.bytes;
    }
    if (suffix != "_s" && suffix != "_n") return;
    const StringPiece& first = pieces.front();
    const char* what = suffix == "_s" ? "string literal" : "name literal";
    for (const StringPiece& p : pieces)
      if (!p.bad.empty()) fail(path_, p.line, std::string(what) + " " + p.bad);
    if (prefixed)
      fail(path_, first.line,
           std::string(what) + " with an encoding prefix (u8, u, U, L): the library's literals are plain "
                               "UTF-8 strings");
    if (bytes.find('\0') != std::string::npos)
      fail(path_, first.line, std::string(what) + " holding a NUL character");
    if (!validUtf8(bytes))
      fail(path_, first.line, std::string(what) + " whose bytes are not UTF-8 (a \\x or octal escape above 0x7F?)");
    (suffix == "_s" ? strs_ : names_)->emplace_back(bytes, first.line);
  }

  void characterLiteral() {
    size_t b = i_++;
    while (i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n') i_ += s_[i_] == '\\' ? 2 : 1;
    for (size_t k = b + 1; k < i_ && k < s_.size(); ++k)
      if (s_[k] != '\n') out_[k] = ' ';
    if (i_ < s_.size() && s_[i_] == '\'') ++i_;
  }

  StringPiece stringLiteral(size_t pre) {
    StringPiece p;
    p.line = line_;
    p.prefix = s_.substr(i_, pre);
    bool raw = pre > 0 && p.prefix.back() == 'R';
    i_ += pre;
    size_t open = i_++;  // the quote
    if (raw) {
      size_t paren = s_.find('(', i_);
      std::string delim = paren == std::string::npos ? "" : s_.substr(i_, paren - i_);
      if (paren == std::string::npos || delim.size() > 16 ||
          delim.find_first_of(" ()\\\t\v\f\n\"") != std::string::npos) {
        p.bad = "with a malformed raw-string delimiter";
        i_ = s_.size();
        return p;
      }
      std::string close = ")" + delim + "\"";
      size_t end = s_.find(close, paren + 1);
      if (end == std::string::npos) end = s_.size();
      p.bytes = s_.substr(paren + 1, end - paren - 1);
      for (size_t k = open + 1; k < end; ++k) {
        if (s_[k] == '\n') ++line_;
        else out_[k] = ' ';
      }
      i_ = std::min(s_.size(), end + close.size());
    } else {
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\n') {
        if (s_[i_] == '\\') escape(p);
        else p.bytes += s_[i_++];
      }
      for (size_t k = open + 1; k < i_; ++k)
        if (s_[k] != '\n') out_[k] = ' ';
      if (i_ < s_.size() && s_[i_] == '"') ++i_;
      else if (p.bad.empty()) p.bad = "without its closing quote";
    }
    size_t b = i_;
    while (i_ < s_.size() && identChar(s_[i_])) ++i_;
    p.suffix = s_.substr(b, i_ - b);
    return p;
  }

  // One escape sequence at s_[i_] == '\\'.
  void escape(StringPiece& p) {
    auto hexValue = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    auto bad = [&](const std::string& why) {
      if (p.bad.empty()) p.bad = why;
    };
    ++i_;
    if (i_ >= s_.size()) return bad("ending in a backslash");
    char e = s_[i_++];
    switch (e) {
      case '\'': case '"': case '?': case '\\': p.bytes += e; return;
      case 'a': p.bytes += '\a'; return;
      case 'b': p.bytes += '\b'; return;
      case 'f': p.bytes += '\f'; return;
      case 'n': p.bytes += '\n'; return;
      case 'r': p.bytes += '\r'; return;
      case 't': p.bytes += '\t'; return;
      case 'v': p.bytes += '\v'; return;
      case '\n':
        // A line splice: the literal goes on on the next line.
        ++line_;
        return;
      case 'x': {
        uint32_t v = 0;
        size_t digits = 0;
        while (i_ < s_.size() && hexValue(s_[i_]) >= 0) {
          v = std::min<uint32_t>(0x1000, v * 16 + uint32_t(hexValue(s_[i_++])));
          ++digits;
        }
        if (digits == 0) return bad("with \\x and no hex digit");
        if (v > 0xFF) return bad("with a \\x escape out of the char range");
        p.bytes += char(v);
        return;
      }
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t k = 0; k < n; ++k) {
          if (i_ >= s_.size() || hexValue(s_[i_]) < 0) return bad(std::string("with a \\") + e + " escape of fewer than " + std::to_string(n) + " hex digits");
          cp = cp * 16 + uint32_t(hexValue(s_[i_++]));
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          return bad(std::string("with a \\") + e + " escape that is no Unicode scalar value");
        appendUtf8(p.bytes, cp);
        return;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t v = uint32_t(e - '0');
          for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k)
            v = v * 8 + uint32_t(s_[i_++] - '0');
          if (v > 0xFF) return bad("with an octal escape out of the char range");
          p.bytes += char(v);
          return;
        }
        return bad(std::string("with the escape \\") + e + ", which has no portable reading");
    }
  }

  const std::string& path_;
  const std::string& s_;
  std::string out_;
  std::vector<std::pair<std::string, int>>* strs_;
  std::vector<std::pair<std::string, int>>* names_;
  size_t i_ = 0;
  int line_ = 1;
};

std::string codeOnly(const std::string& path, const std::string& s, std::vector<std::pair<std::string, int>>* strs,
                     std::vector<std::pair<std::string, int>>* names) {
  return LiteralReader(path, s, strs, names).run();
}

struct CodeToken {
  std::string text;
  int line;
};

// Identifiers, numbers and single punctuation characters ("::" as one), with
// preprocessor lines left out.
std::vector<CodeToken> codeTokens(const std::string& code) {
  std::vector<CodeToken> out;
  int line = 1;
  bool lineStart = true;
  for (size_t i = 0; i < code.size();) {
    char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
      lineStart = true;
    } else if (std::isspace(uint8_t(c))) {
      ++i;
    } else if (c == '#' && lineStart) {
      while (i < code.size() && code[i] != '\n') ++i;
    } else if (std::isalnum(uint8_t(c)) || c == '_') {
      size_t b = i;
      while (i < code.size() && (std::isalnum(uint8_t(code[i])) || code[i] == '_')) ++i;
      out.push_back({code.substr(b, i - b), line});
      lineStart = false;
    } else {
      bool scope = c == ':' && i + 1 < code.size() && code[i + 1] == ':';
      out.push_back({scope ? "::" : std::string(1, c), line});
      i += scope ? 2 : 1;
      lineStart = false;
    }
  }
  return out;
}

bool isIdent(const std::string& w) {
  return !w.empty() && (std::isalpha(uint8_t(w[0])) || w[0] == '_');
}

// For each token, whether it is at block scope (inside a function body, a
// lambda or an initializer) rather than at namespace or class scope. A brace
// opens a namespace or class scope when its declaration names namespace,
// struct, class, union or enum outside template brackets, or is extern "C".
std::vector<bool> blockScope(const std::vector<CodeToken>& t) {
  std::vector<bool> out(t.size());
  std::vector<bool> scopes;  // per open brace: block scope
  size_t stmt = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string& w = t[i].text;
    bool inBlock = !scopes.empty() && scopes.back();
    out[i] = inBlock;
    if (w == "{") {
      // A class local to a function still declares static member functions.
      bool block = true;
      int angle = 0;
      for (size_t j = stmt; j < i; ++j) {
        const std::string& x = t[j].text;
        if (x == "<") ++angle;
        else if (x == ">") angle = std::max(0, angle - 1);
        else if (angle == 0 && (x == "namespace" || x == "struct" || x == "class" ||
                                x == "union" || x == "enum" || x == "extern"))
          block = false;
      }
      scopes.push_back(block);
      stmt = i + 1;
    } else if (w == "}") {
      if (!scopes.empty()) scopes.pop_back();
      stmt = i + 1;
    } else if (w == ";" || (w == ":" && i > 0 &&
                            (t[i - 1].text == "public" || t[i - 1].text == "private" ||
                             t[i - 1].text == "protected"))) {
      stmt = i + 1;
    }
  }
  return out;
}

size_t matching(const std::vector<CodeToken>& t, size_t open) {
  const std::string& o = t[open].text;
  std::string c = o == "(" ? ")" : o == "[" ? "]" : "}";
  int depth = 0;
  for (size_t j = open; j < t.size(); ++j) {
    if (t[j].text == o) ++depth;
    else if (t[j].text == c && --depth == 0) return j;
  }
  return t.size();
}

// Whether the tokens [b, e) read as one parameter declaration rather than an
// expression. Without types `T(x)` is ambiguous; a lone name counts as an
// expression unless it is a built-in or *_t type, so a prototype of a static
// helper names its parameters.
bool parameterLike(const std::vector<CodeToken>& t, size_t b, size_t e) {
  static constexpr const char* kTypeWords[] = {"void", "bool", "char", "short", "int", "long",
                                               "float", "double", "unsigned", "signed", "auto"};
  static constexpr const char* kQualifiers[] = {"const", "volatile", "typename", "struct",
                                                "class"};
  auto among = [](const std::string& w, const auto& list) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
  };
  int angle = 0, names = 0;
  bool declaratorMark = false, typeWord = false, templ = false;
  for (size_t j = b; j < e; ++j) {
    const std::string& w = t[j].text;
    if (w == "=" && angle == 0) break;  // a default argument may be any expression
    if (w == "<") {
      ++angle, templ = true;
    } else if (w == ">") {
      if (--angle < 0) return false;
    } else if (angle > 0) {
      if (w == "(" || w == "{") j = matching(t, j);
    } else if (w == "*" || w == "&" || w == "[") {
      declaratorMark = true;
      if (w == "[") j = matching(t, j);
    } else if (w == ".") {
      if (!(j + 2 < e && t[j + 1].text == "." && t[j + 2].text == ".")) return false;
      j += 2;
      declaratorMark = true;  // a pack or C variadic parameters
    } else if (w == "(") {
      // decltype(...) is a type; any other name followed by ( is a call.
      if (!(j > b && t[j - 1].text == "decltype")) return false;
      j = matching(t, j);
    } else if (w == "::") {
      --names;  // a qualified name is one name
    } else if (isIdent(w) && !std::isdigit(uint8_t(w[0]))) {
      if (among(w, kTypeWords) || (w.size() > 2 && w.ends_with("_t"))) typeWord = true;
      if (!among(w, kQualifiers) && w != "decltype") ++names;
    } else {
      return false;  // a number, a quote or an operator
    }
  }
  return angle == 0 && (names >= 2 || declaratorMark || typeWord || templ);
}

// Whether the parenthesis at `open`, after a static declaration's name,
// holds a function's parameters (a function declaration) rather than an
// initializer (a variable).
bool functionDeclarator(const std::vector<CodeToken>& t, size_t open) {
  bool named = open > 0 && isIdent(t[open - 1].text);
  for (size_t back = 2; !named && back <= 3 && back <= open; ++back)
    named = t[open - back].text == "operator";  // operator==, operator<<, operator()
  if (!named) return false;
  size_t close = matching(t, open);
  if (close >= t.size()) return false;
  size_t k = close + 1;
  while (k < t.size() && (t[k].text == "const" || t[k].text == "volatile" || t[k].text == "&" ||
                          t[k].text == "override" || t[k].text == "final"))
    ++k;
  if (k + 1 < t.size() && t[k].text == "-" && t[k + 1].text == ">") return true;
  if (k < t.size() && t[k].text == "{") return true;
  if (k + 1 < t.size() && t[k].text == "=")
    return t[k + 1].text == "delete" || t[k + 1].text == "default" || t[k + 1].text == "0";
  if (k >= t.size() || (t[k].text != ";" && t[k].text != ",")) return false;
  if (close == open + 1 || (close == open + 2 && t[open + 1].text == "void")) return true;
  int depth = 0;
  size_t b = open + 1;
  for (size_t j = open + 1; j <= close; ++j) {
    const std::string& w = t[j].text;
    if (w == "<" || w == "(" || w == "[" || w == "{") ++depth;
    else if (w == ">" || w == ")" || w == "]" || w == "}") --depth;
    if ((w == "," && depth == 0) || j == close) {
      if (!parameterLike(t, b, j)) return false;
      b = j + 1;
    }
  }
  return true;
}

// Whether the identifier at j names a handle or collected-pointer type.
bool handleAt(const std::vector<CodeToken>& t, size_t j, const std::set<std::string>& handles) {
  // A TempValues holds its first values inside itself: anywhere but the
  // stack (a std::deque, a unique_ptr) they would go unseen.
  static const std::set<std::string> kAlways = {"Value",        "String",        "Namespace",
                                                "ScriptObject", "ObjectHandle",  "ClassHandle",
                                                "ScriptHandle", "InterfaceHandle", "TempValues"};
  const std::string& w = t[j].text;
  bool qualifies = j + 1 < t.size() && t[j + 1].text == "::";
  // Any name under the builtin library's namespace or a dependency's is one
  // of its classes (their stand-ins live there too).
  if (qualifies && (w == "builtin" || handles.count(w + "::"))) return true;
  if (w == "NN" && j + 1 < t.size() && t[j + 1].text == "<") return true;
  if (!kAlways.count(w) && !handles.count(w)) return false;
  // `Point::Class` is a class object's handle; `Shapes::kCount` a member.
  return !qualifies || (j + 2 < t.size() && (t[j + 2].text == "Class" || t[j + 2].text == "Ops"));
}

// The first lint finding in a file's tokens, or nullptr.
const char* lint(const std::vector<CodeToken>& t, const std::set<std::string>& handles,
                 size_t& at) {
  auto is = [&](size_t i, const char* s) { return i < t.size() && t[i].text == s; };
  std::vector<bool> block = blockScope(t);
  for (size_t i = 0; i < t.size(); ++i) {
    at = i;
    const std::string& w = t[i].text;
    if (w == "static" || w == "thread_local") {
      // A constexpr table or a static function is fine; anything else
      // declared static is a variable. Only a declarator's parentheses can
      // tell `static Value f(F& f);` from `static Value v(Value::null());`.
      bool constant = false;
      size_t stop = t.size();
      for (size_t j = i + 1; j < t.size(); ++j) {
        const std::string& x = t[j].text;
        if (x == "constexpr") constant = true;
        if (x == "operator") {  // its symbol may hold = or (
          while (j + 1 < t.size() && t[j + 1].text != "(") ++j;
          if (j + 2 < t.size() && t[j + 2].text == ")") j += 2;  // operator()
          continue;
        }
        if (x == ";" || x == "{" || x == "=" || x == "(") {
          stop = j;
          break;
        }
      }
      bool function = w == "static" && !block[i] && is(stop, "(") && functionDeclarator(t, stop);
      if (!constant && !function)
        return "a static or thread-local variable (only constexpr tables may be static: a "
               "core's object must never outlive or cross its core)";
    } else if (w == "std" && is(i + 1, "::") && i + 3 < t.size() && is(i + 3, "<")) {
      // Type traits and aliases (is_same_v, decay_t) hold nothing.
      const std::string& name = t[i + 2].text;
      if (name.ends_with("_v") || name.ends_with("_t")) continue;
      int depth = 0;
      for (size_t j = i + 3; j < t.size() && t[j].text != ";"; ++j) {
        depth += t[j].text == "<" ? 1 : t[j].text == ">" ? -1 : 0;
        if (isIdent(t[j].text) && handleAt(t, j, handles))
          return "a std:: container of Value or handles (the collector does not scan it)";
        if (depth == 0) break;
      }
    } else if (w == "new") {
      return "new (objects come from the frame)";
    } else if (w == "malloc" && is(i + 1, "(")) {
      return "malloc (objects come from the frame)";
    } else if (w == "noexcept") {
      return "noexcept (script exceptions unwind through bodies)";
    } else if (w == "catch" && is(i + 1, "(")) {
      return "catch outside f.tryCatch";
    }
  }
  return nullptr;
}

// Function definitions outside function bodies: a name, its parenthesised
// parameters and an opening brace. Statements inside bodies (if, for, calls
// followed by blocks) are never at that level, so they are not mistaken for
// definitions; lambdas have no name before their parentheses.
void findPlaces(const std::string& path, const std::vector<CodeToken>& toks,
                std::map<std::string, Literals::Place>& places) {
  static const std::set<std::string> kStatements = {"if", "for", "while", "switch", "catch", "return",
                                                    "sizeof", "decltype", "alignof", "noexcept"};
  struct Open {
    bool function;
    std::string name;
  };
  std::vector<Open> open;
  int inFunction = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    const std::string& t = toks[i].text;
    if (t == "{") {
      open.push_back({false, ""});
      continue;
    }
    if (t == "}") {
      if (open.empty()) continue;
      if (open.back().function) {
        --inFunction;
        auto it = places.find(open.back().name);
        if (it != places.end() && it->second.file == path && it->second.lastLine == 0)
          it->second.lastLine = toks[i].line;
      }
      open.pop_back();
      continue;
    }
    if (inFunction || !isIdent(t) || kStatements.count(t) || i + 1 >= toks.size() || toks[i + 1].text != "(")
      continue;
    // A member call (a.b(...) or a->b(...)), never a definition.
    if (i > 0 && (toks[i - 1].text == "." || (i > 1 && toks[i - 1].text == ">" && toks[i - 2].text == "-")))
      continue;
    size_t j = i + 1;
    for (int depth = 0; j < toks.size(); ++j) {
      if (toks[j].text == "(") ++depth;
      if (toks[j].text == ")" && --depth == 0) break;
    }
    if (j + 1 >= toks.size() || toks[j + 1].text != "{") continue;
    const int bodyLine = j + 2 < toks.size() ? toks[j + 2].line : toks[j + 1].line;
    places.emplace(t, Literals::Place{path, toks[i].line, bodyLine, 0});
    open.push_back({true, t});
    ++inFunction;
    i = j + 1;
  }
}

}  // namespace

Literals scanBodies(const std::vector<BodyFile>& files, const std::set<std::string>& handles) {
  Literals lits;
  std::set<std::string> seenS, seenN;
  for (const BodyFile& f : files) {
    std::vector<std::pair<std::string, int>> strs, names;
    std::string code = codeOnly(f.path, f.text, &strs, &names);
    Literals::OfFile& own = lits.byFile[f.path];
    for (auto& [t, l] : strs) {
      if (seenS.insert(t).second) lits.strings.push_back(t);
      if (std::find(own.strings.begin(), own.strings.end(), t) == own.strings.end()) own.strings.push_back(t);
    }
    for (auto& [t, l] : names) {
      if (seenN.insert(t).second) lits.names.push_back(t);
      if (std::find(own.names.begin(), own.names.end(), t) == own.names.end()) own.names.push_back(t);
    }
    std::vector<CodeToken> toks = codeTokens(code);
    findPlaces(f.path, toks, lits.places);
    size_t at = 0;
    if (const char* why = lint(toks, handles, at))
      fail(f.path, toks[at].line, std::string("body file uses ") + why);
  }
  return lits;
}

}  // namespace tq::declgen

namespace tq::declgen {

std::set<std::string> handleTypeNames(const Library& lib) {
  std::set<std::string> out;
  for (const DeclFile& f : lib.files)
    for (const Definition& d : f.defs) {
      if (!d.isClassLike()) continue;
      out.insert(handleTypeName(d.name));
    }
  for (const ScriptDecl& sc : lib.manifest.scripts) out.insert("Script_" + sc.name);
  // Handles of a dependency's dependencies reach bodies too (as parameter
  // and result types of its calls).
  for (const std::string& dep : lib.manifest.depends) out.insert(dep + "::");
  for (const Dependency& dep : lib.dependencies) out.insert(dep.manifest.name + "::");
  return out;
}

}  // namespace tq::declgen
