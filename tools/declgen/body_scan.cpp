#include "body_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

#include "cpp_emit.h"
#include "diagnostics.h"

namespace tq::declgen {
namespace {

// The text with comments, string and character literals blanked (newlines
// kept), so the lint sees only code. Literal texts are collected on the way.
std::string codeOnly(const std::string& s, std::vector<std::pair<std::string, int>>* strs,
                     std::vector<std::pair<std::string, int>>* names) {
  std::string out = s;
  int line = 1;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      while (i < n && !(s[i] == '*' && i + 1 < n && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        else out[i] = ' ';
        ++i;
      }
      if (i < n) out[i] = out[i + 1] = ' ', i += 2;
    } else if (c == '"' || c == '\'') {
      size_t b = i++;
      std::string text;
      while (i < n && s[i] != c && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < n) {
          char e = s[++i];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
          text += s[i];
        }
        ++i;
      }
      size_t e = std::min(i, n - 1);
      for (size_t k = b + 1; k < e; ++k) out[k] = ' ';
      ++i;
      if (c == '"' && i + 1 < n && s[i] == '_' && (s[i + 1] == 's' || s[i + 1] == 'n') &&
          (i + 2 >= n || !(std::isalnum(uint8_t(s[i + 2])) || s[i + 2] == '_'))) {
        (s[i + 1] == 's' ? strs : names)->emplace_back(text, line);
      }
    } else {
      ++i;
    }
  }
  return out;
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

}  // namespace

Literals scanBodies(const std::vector<BodyFile>& files, const std::set<std::string>& handles) {
  Literals lits;
  std::set<std::string> seenS, seenN;
  for (const BodyFile& f : files) {
    std::vector<std::pair<std::string, int>> strs, names;
    std::string code = codeOnly(f.text, &strs, &names);
    for (auto& [t, l] : strs)
      if (seenS.insert(t).second) lits.strings.push_back(t);
    for (auto& [t, l] : names)
      if (seenN.insert(t).second) lits.names.push_back(t);
    std::vector<CodeToken> toks = codeTokens(code);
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
