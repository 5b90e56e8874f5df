// RegExp and String against Node (skipped without `node`): a seeded
// generator over a small pattern grammar and subject alphabet writes the
// cases, Node computes the expectations at test time, and each case runs
// here through the library's public methods.
//
// Left out by the runtime's own rules (matching runs over UTF-8 positions):
// empty matches in global match, split and function replace (the oracle
// skips those cases), lastIndex after a global match, positions past the
// Basic Multilingual Plane, line terminators, captures inside a repeated
// group (quantifiers apply to atoms only), "$00", named groups, flags u and
// y. A global match that finds nothing answers an empty Array here (the
// oracle maps Node's null to it), and substr with a negative count counts
// the end from the string's end, so only counts of 0 and above are
// compared. \w, \d and \b are generated for ASCII subjects only (the dialect's
// Unicode classes count é as a word character). Among the String methods,
// a negative lastIndexOf start and "$" in a String-pattern replacement.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "vm/library/builtin/string_regexp_test_support.h"

namespace tq {
namespace {

// Makes one text safe for a line of tab-separated fields: tab, newline and the \x01 between array
// elements all come out as %XX. The encoded text is plain ASCII, so narrowing each unit to char
// loses nothing. The input must hold no lone surrogate, as the optional is read without a check.
std::string percent(std::u16string_view u) {
  std::optional<std::u16string> e = encodeUri(u, true);
  return std::string(e->begin(), e->end());
}
// Decodes well-formed UTF-8 of one to three bytes, so each character fits one 16-bit unit. For é,
// bytes C3 A9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 gives 0xE9.
std::u16string utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    uint8_t b = uint8_t(utf8[i]);
    uint32_t cp;
    int n;
    if (b < 0x80) cp = b, n = 1;
    else if (b < 0xE0) cp = b & 0x1F, n = 2;
    else cp = b & 0x0F, n = 3;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(utf8[i + size_t(k)]) & 0x3F);
    out += char16_t(cp);
    i += size_t(n);
  }
  return out;
}

// Fields are text in the column order written for the oracle. What pattern holds depends on op: an
// expression source, a plain search string or delimiter, or a first number. An empty limit means
// no limit argument.
struct Case {
  std::string op, pattern, flags, subject, arg, limit;
};

class Generator {
 public:
  // One engine feeds every choice in sequence, so adding, removing or reordering a pick changes
  // all the cases generated after it.
  explicit Generator(uint32_t seed) : rng_(seed) {}
  int pick(int n) { return int(rng_() % uint32_t(n)); }
  // N is deduced from the table, so repeating an entry raises its odds.
  template <size_t N>
  const char* one(const char* const (&items)[N]) { return items[pick(int(N))]; }

  std::string subject(bool ascii) {
    static const char* const kAscii[] = {"a", "b", "c", "x", "y", "1", " ", "A", "B", "-"};
    static const char* const kWide[] = {"a", "b", "c", "\u00e9", "\u00c9", "\u03a9", " ", "A", "\u4e2d", "-"};
    std::string s;
    int n = pick(9);
    for (int i = 0; i < n; ++i) s += ascii ? one(kAscii) : one(kWide);
    return s;
  }
  // An atom, maybe quantified; groups are never quantified.
  std::string term(bool ascii, int depth, int& groups) {
    static const char* const kAtoms[] = {"a", "b", "c", ".", "[ab]", "[^a]", "\\s", "x", "A", "\\.", "[a-c]"};
    static const char* const kAsciiAtoms[] = {"\\d", "\\w", "\\W", "\\D", "\\b"};
    static const char* const kQuant[] = {"", "", "", "*", "+", "?", "{1,2}", "*?", "+?", "??", "{2}"};
    // One draw picks the kind of term. At depth 2 the values 0 to 2 fall through to a plain atom,
    // which bounds the nesting; so does 4 while no group has been opened.
    int k = pick(10);
    if (depth < 2 && k == 0) {
      // Counted before the body is generated, because groups are numbered by their opening
      // parenthesis. The body of the first group may therefore already contain \1.
      ++groups;
      return "(" + alternation(ascii, depth + 1, groups) + ")";
    }
    if (depth < 2 && k == 1) return "(?:" + alternation(ascii, depth + 1, groups) + ")";
    if (depth < 2 && k == 2) return std::string(one((const char* const[]){"(?=", "(?!"})) + sequence(ascii, depth + 1, groups) + ")";
    if (k == 3) return std::string(one((const char* const[]){"(?<=a)", "(?<!b)", "(?<=[ab])"}));
    // Refers only to groups opened so far. No term begins with a digit, so what follows cannot
    // lengthen the number.
    if (k == 4 && groups > 0) return "\\" + std::to_string(1 + pick(groups));
    std::string atom = ascii && pick(3) == 0 ? one(kAsciiAtoms) : one(kAtoms);
    // A word boundary is returned bare, without drawing a quantifier.
    if (atom == "\\b") return atom;
    return atom + one(kQuant);
  }
  std::string sequence(bool ascii, int depth, int& groups) {
    std::string s;
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) s += term(ascii, depth, groups);
    return s;
  }
  // The group count runs on across the bar: in (a)|(b) the second branch opens group 2, and a \1
  // there names a group of the other branch.
  std::string alternation(bool ascii, int depth, int& groups) {
    std::string s = sequence(ascii, depth, groups);
    if (pick(4) == 0) s += "|" + sequence(ascii, depth, groups);
    return s;
  }
  std::string flags() {
    static const char* const kFlags[] = {"", "", "g", "i", "gi", "m", "s", "gm", "gis"};
    return one(kFlags);
  }

 private:
  std::mt19937 rng_;
};

class StringRegExpNodeTest : public StringRegExpTest {
 protected:
  // Our answer in the oracle's form.
  std::string arrayText(Atom a) {
    // Elements are joined by \x01, and undefined becomes "~u" so that it differs from an empty
    // capture: "ab", undefined, "b" gives ab\x01~u\x01b.
    if (a == kNullObjectAtom) return "null";
    uint32_t n = uint32_t(atomToNumber(top()->getPublicProperty(a, "length")));
    auto* o = static_cast<ScriptObject*>(atomPointer(a));
    std::string out;
    for (uint32_t i = 0; i < n; ++i) {
      Atom v = o->getUintProperty(i);
      out += (i ? "\x01" : "") + (v == kUndefinedAtom ? std::string("~u") : text(v));
    }
    return out;
  }
  std::string run(const Case& c) {
    // Builds a new expression for each case, so no lastIndex carries over from an earlier one.
    auto regexpOf = [&] { return regexp(c.pattern.c_str(), c.flags.c_str()); };
    Atom s = str(c.subject.c_str());
    if (c.op == "exec") {
      Atom r = regexpOf();
      Atom m = method(r, "exec", {s});
      if (m == kNullObjectAtom) return "null";
      return arrayText(m) + "@" + text(top()->getPublicProperty(m, "index")) + "@" +
             text(top()->getPublicProperty(r, "lastIndex"));
    }
    if (c.op == "test") {
      Atom r = regexpOf();
      // Kept in a variable so that test has run before lastIndex is read; within a single +
      // expression the order of the two calls would be unspecified.
      std::string found = text(method(r, "test", {s}));
      return found + "@" + text(top()->getPublicProperty(r, "lastIndex"));
    }
    if (c.op == "search") return text(method(s, "search", {regexpOf()}));
    if (c.op == "match") {
      Atom r = regexpOf();
      Atom m = method(s, "match", {r});
      bool g = c.flags.find('g') != std::string::npos;
      // A null result must leave here too, since it has no index to read.
      if (g || m == kNullObjectAtom) return arrayText(m);
      return arrayText(m) + "@" + text(top()->getPublicProperty(m, "index"));
    }
    if (c.op == "replace") return text(method(s, "replace", {regexpOf(), str(c.arg.c_str())}));
    if (c.op == "replacefn") {
      std::vector<std::string> calls;
      // Calls the expression's own method with the recorder. For /b/ on "abc" the answer is
      // a<b>c#b,1,abc: the result, then each call's match, captures, index and subject.
      std::string result = utf8Text(re(regexpOf())->replaceWithFunction(core_->atomToString(s), recorder(&calls)));
      std::string joinedCalls;
      for (size_t i = 0; i < calls.size(); ++i) joinedCalls += (i ? ";" : "") + calls[i];
      return result + "#" + joinedCalls;
    }
    // An absent limit must stay an absent argument: passing 0 instead would ask for no pieces at
    // all.
    auto limited = [&](Atom receiver, Atom delim) {
      return c.limit.empty() ? method(receiver, "split", {delim})
                             : method(receiver, "split", {delim, num(std::atof(c.limit.c_str()))});
    };
    if (c.op == "split") return arrayText(limited(s, regexpOf()));
    Atom p = str(c.pattern.c_str());
    Atom a = num(std::atof(c.arg.c_str()));
    if (c.op == "sindexof") return text(method(s, "indexOf", {p, a}));
    if (c.op == "slastindexof") return text(method(s, "lastIndexOf", {p, a}));
    if (c.op == "ssplit") return arrayText(limited(s, p));
    // The remaining operations take numbers, so pattern is read again as the first one. atof also
    // accepts the NaN and Infinity spellings of the table.
    Atom from = num(std::atof(c.pattern.c_str()));
    if (c.op == "sslice") return text(method(s, "slice", {from, a}));
    if (c.op == "ssubstring") return text(method(s, "substring", {from, a}));
    if (c.op == "ssubstr") return text(method(s, "substr", {from, a}));
    if (c.op == "scharat") return text(method(s, "charAt", {a})) + "|" + text(method(s, "charCodeAt", {a}));
    if (c.op == "scase") return text(method(s, "toUpperCase", {})) + "|" + text(method(s, "toLowerCase", {}));
    return "?";
  }
  // A callable that records its arguments and answers "<match>".
  ScriptObject* recorder(std::vector<std::string>* calls) {
    struct Recorder final : ScriptObject {
      Recorder(DispatchTable* t, ScriptObject* d, std::vector<std::string>* s, ScriptCore* k)
          : ScriptObject(t, d), seen(s), core_(k) {}
      Atom call(int32_t argc, Atom* argv) override {
        std::string line;
        // argv[0] is the receiver; the arguments run from 1 to argc inclusive.
        for (int32_t i = 1; i <= argc; ++i) line += (i > 1 ? "," : "") + utf8Text(core_->atomToString(argv[i]));
        seen->push_back(line);
        return core_->concatStrings(core_->concatStrings(core_->newStringLatin1("<"), core_->atomToString(argv[1])),
                                    core_->newStringLatin1(">"))
            ->toAtom();
      }
      std::vector<std::string>* seen;
      ScriptCore* core_;
    };
    DispatchTable* t = regExpClass()->instanceVTable();
    // The object borrows the RegExp instance table, so it must fit in the space of a RegExpObject.
    // A field added to Recorder counts against this.
    static_assert(sizeof(Recorder) <= sizeof(RegExpObject));
    return ::new (ScriptObject::allocate(t, sizeof(Recorder)))
        Recorder(t, top()->objectClass()->prototype(), calls, core_.get());
  }
};

TEST_F(StringRegExpNodeTest, AgreesWithNode) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  // TQ_DIFF_SEED picks another fixed case set (for a local search).
  const char* seed = std::getenv("TQ_DIFF_SEED");
  Generator gen(seed ? uint32_t(std::strtoul(seed, nullptr, 10)) : 20240611u);
  std::vector<Case> cases;
  static const char* const kRegExpOps[] = {"exec", "test", "search", "match", "replace", "replacefn", "split"};
  static const char* const kReplacements[] = {"-", "[$&]", "$1", "$2$1", "$$", "$`|$'", "$10", "$", "x$"};
  for (int i = 0; i < 900; ++i) {
    // One choice covers pattern and subject, so that \w, \d and \b meet ASCII text only.
    bool ascii = gen.pick(2) == 0;
    int groups = 0;
    Case c;
    c.op = gen.one(kRegExpOps);
    c.pattern = gen.alternation(ascii, 0, groups);
    c.flags = gen.flags();
    c.subject = gen.subject(ascii);
    if (c.op == "replace") c.arg = gen.one(kReplacements);
    if (c.op == "split" && gen.pick(2)) c.limit = std::to_string(gen.pick(4));
    cases.push_back(c);
  }
  static const char* const kStringOps[] = {"sindexof", "slastindexof", "ssplit", "sslice", "ssubstring",
                                          "ssubstr", "scharat", "scase"};
  static const char* const kNumbers[] = {"0", "1", "2", "-1", "-3", "7", "1.5", "-0.5", "NaN", "Infinity", "-Infinity"};
  for (int i = 0; i < 400; ++i) {
    Case c;
    c.op = gen.one(kStringOps);
    c.subject = gen.subject(gen.pick(2) == 0);
    c.arg = gen.one(kNumbers);
    if (c.op == "sindexof" || c.op == "slastindexof" || c.op == "ssplit") {
      // The text is ASCII, so cutting it by bytes cannot split a character. It keeps at most two
      // and may be empty.
      c.pattern = gen.subject(true).substr(0, size_t(gen.pick(3)));
      // Testing the first character catches -0.5 and -Infinity as well as the negative integers.
      if (c.op == "slastindexof" && c.arg[0] == '-') c.arg = "NaN";
      if (c.op == "ssplit" && gen.pick(2)) c.limit = std::to_string(gen.pick(4));
    } else {
      c.pattern = gen.one(kNumbers);
    }
    cases.push_back(c);
  }
  char path[] = "/tmp/tq_regexp_cases_XXXXXX";
  // Creates the file and writes its final name into path, which the stream, the command and the
  // removal below all use.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    // The inner block closes the stream, and so flushes it, before node opens the file.
    std::ofstream out(path);
    for (const Case& c : cases)
      out << percent(utf16(c.op)) << '\t' << percent(utf16(c.pattern)) << '\t' << percent(utf16(c.flags)) << '\t'
          << percent(utf16(c.subject)) << '\t' << percent(utf16(c.arg)) << '\t' << percent(utf16(c.limit)) << '\n';
  }
  std::string command = std::string("node ") + TQ_BUILTIN_TESTDATA + "/regexp_oracle.js " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answers;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) answers.append(buffer, n);
  // The output has been read to its end by now, so node is not left blocked on a full pipe while
  // it is waited for.
  pclose(pipe);
  close(fd);
  std::remove(path);
  std::istringstream lines(answers);
  std::string want;
  size_t compared = 0, index = 0;
  // Answers are paired with cases by position alone, so a skipped case still has to take up one
  // line.
  for (; index < cases.size() && std::getline(lines, want); ++index) {
    if (want == "skip") continue;
    const Case& c = cases[index];
    std::string got = percent(utf16(run(c)));
    EXPECT_EQ(got, want) << c.op << " /" << c.pattern << "/" << c.flags << " on \"" << c.subject << "\" arg \""
                         << c.arg << "\" limit \"" << c.limit << "\"";
    ++compared;
  }
  // Fails when the oracle stopped early and left cases unanswered.
  EXPECT_EQ(index, cases.size());
  // Guards against an oracle that skips nearly everything: of 1300 cases, more than 975 must
  // really be compared.
  EXPECT_GT(compared, cases.size() * 3 / 4);
}

}  // namespace
}  // namespace tq
