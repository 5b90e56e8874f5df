/*
 * Checks the String natives by calling them through native function objects, by class row 251 and
 * method number, and comparing results as text, numbers or joined arrays. Tables of cases pin the
 * edges of ranges, searches and splits, with the host's version switched where the rules depend on
 * it. Long texts are searched and split several times over, because the search path can change
 * between calls on the same string. The last test runs seeded random operations in a peer
 * JavaScript runtime as well and compares the answers line by line.
 */
#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script2/core/node_peer.h"
#include "script2/natives/natives_test_support.h"
#include "script2/natives/string_ranges.h"

namespace tq::script2 {
namespace {

using testing::NativesTest;

class StringNativesTest : public NativesTest {
 protected:
  // Makes the string under version 7 whatever version the host currently reports, so a test can
  // change the host's version without changing how its texts are decoded.
  Script2Value str7(const char* t) { return Script2Value::fromCString(rt(), t, 7); }
  // The elements of an array as text, joined by '|'.
  std::string joined(const Script2Value& v) {
    // An empty array and an array of one empty string both read "[]" here, so a test that must
    // tell them apart has to check the length too.
    Script2Object* a = v.object();
    if (!a) return "<none>";
    std::string r;
    for (int32_t i = 0; i < a->getLength(); ++i) {
      Script2Value e;
      a->getElement(i, &e);
      if (i) r += "|";
      r += text(e);
    }
    return "[" + r + "]";
  }
};

TEST_F(StringNativesTest, Ranges) {
  // The large values probe the sum of start and length: 1 + 2147483647 would be negative in 32
  // bits, clamp to 0 and give an empty text instead of "bcde". The pair (5, 2) for method 11 must
  // be empty because its start lies past the text, while (2, 0) is swapped.
  struct Case {
    int method;
    const char* text;
    std::vector<double> args;
    const char* result;
  } cases[] = {
      {11, "abc", {5, 2}, ""},       {11, "abc", {2, 0}, "ab"},    {10, "abcd", {-2}, "cd"},
      {10, "abcd", {3, 1}, ""},      {13, "abcde", {-3, 2}, "cd"}, {13, "abcde", {1}, "bcde"},
      {13, "abcde", {2147483647, 2147483647}, ""},
      {13, "abcde", {1, 2147483647}, "bcde"},  // start + length must not wrap round
      {10, "abc", {-2147483648.0, 2147483647}, "abc"},
      {11, "abc", {-5, 99}, "abc"},  {5, "abc", {1}, "b"},         {5, "abc", {-1}, ""},
      {5, "abc", {3}, ""},           {5, "abc", {}, "a"},
  };
  for (const Case& k : cases) {
    Script2Value args[8];  // on the stack, where the collector sees them
    int32_t argc = 0;
    for (double x : k.args) args[argc++] = num(x);
    Script2Value f;
    makeNativeFunction(rt(), 251, uint32_t(k.method), false, &f);
    Script2Value r = callNativeFunction(rt(), f.object(), str7(k.text), args, argc, false);
    EXPECT_EQ(s(r), k.result) << k.method << " on " << k.text;
  }
  // Without arguments method 10 gives no value at all, unlike method 5 in the table, which takes a
  // missing position as 0.
  EXPECT_EQ(call(251, 10, str7("abc"), {}).kind(), kKindUndefined);
}

TEST_F(StringNativesTest, SearchAndCodes) {
  // An empty text is found at the starting position itself, but only up to the length: from 10 is
  // past the three units and fails, from 2 succeeds.
  EXPECT_EQ(d(call(251, 8, str7("abc"), {str7(""), num(10)})), -1.0);
  EXPECT_EQ(d(call(251, 8, str7("abc"), {str7(""), num(2)})), 2.0);
  EXPECT_EQ(d(call(251, 8, str7("abcabc"), {str7("bc"), num(2)})), 4.0);
  // A negative start is raised to 0, so the first match, at 1, is found.
  EXPECT_EQ(d(call(251, 8, str7("abcabc"), {str7("bc"), num(-9)})), 1.0);
  EXPECT_EQ(d(call(251, 9, str7("abcabc"), {str7("bc")})), 4.0);
  // The backward search tries 3, then 2, then 1, and so passes over the match at 4.
  EXPECT_EQ(d(call(251, 9, str7("abcabc"), {str7("bc"), num(3)})), 1.0);
  EXPECT_EQ(d(call(251, 9, str7("abc"), {str7("zz")})), -1.0);
  EXPECT_EQ(call(251, 8, str7("abc"), {}).kind(), kKindUndefined);

  host().version = 6;
  EXPECT_TRUE(std::isnan(d(call(251, 6, str7(""), {num(0)}))));
  host().version = 5;
  EXPECT_EQ(d(call(251, 6, str7(""), {num(0)})), 0.0);
  host().version = 7;
  EXPECT_EQ(d(call(251, 6, str7("A"), {})), 65.0);

  host().version = 6;
  Script2Value two = call(251, 14, undef(), {num(0x41), num(0x3042)});
  ASSERT_EQ(two.string()->length(), 2u);
  EXPECT_EQ(two.string()->chars()[1], u'\x3042');
  // The zero ends the text, so the 0x42 after it is dropped.
  EXPECT_EQ(call(251, 14, undef(), {num(0x41), num(0), num(0x42)}).string()->length(), 1u);
  host().version = 5;
  // Under version 5 the second code is split into the bytes 0x30 and 0x42, so three one-byte
  // characters come out where version 6 gave two units.
  Script2Value bytes = call(251, 14, undef(), {num(0x41), num(0x3042)});
  char* t = bytes.string()->toCodePageOrUtf8();
  EXPECT_STREQ(t, "A\x30\x42");
  // The converted text is a buffer the caller owns and must release with free.
  std::free(t);
}

// Long texts are searched in a one-byte form from their second search on;
// every search of a case must answer what std::string's find answers.
TEST_F(StringNativesTest, LongTextSearchesAnswerAlikeEveryTime) {
  // The random part uses only the letters a to f, so "n" and "needle" first occur at 6000, and a
  // search from 6001 must fail. The last needle ends in a character outside ASCII, which cannot
  // occur in this text. The fixed seed keeps every run the same.
  std::string base;
  std::mt19937 rng(8);
  while (base.size() < 6000) base += char('a' + rng() % 6);
  base += "needle";
  struct Case {
    const char* needle;
    double from;
  } cases[] = {{"needle", 0}, {"needle", 5990}, {"needle", 6001}, {"abc", -7},
               {"fed", 3000}, {"n", 0},         {"zz", 0},        {"needl\xC3\xA9", 0}};
  Script2Value text = str7(base.c_str());
  for (const Case& k : cases) {
    size_t at = k.from > double(base.size())
                    ? std::string::npos
                    : base.find(k.needle, size_t(std::max(0.0, k.from)));
    double want = at == std::string::npos ? -1.0 : double(at);
    // The same string value is searched each time, so the later rounds run over whatever form the
    // earlier ones left on it.
    for (int again = 0; again < 3; ++again)
      EXPECT_EQ(d(call(251, 8, text, {str7(k.needle), num(k.from)})), want)
          << k.needle << " from " << k.from << " search " << again;
  }
}

// An undefined separator and a NaN limit stand for arguments left out. In "--" split by "--" the
// match at 0 leaves an empty piece on either side, hence "[|]". A limit of -1 gives no pieces,
// just as 0 does.
TEST_F(StringNativesTest, Split) {
  struct Case {
    const char* text;
    Script2Value separator;  // undefined: none
    double limit;            // NaN: none
    bool oldMode;
    const char* result;
  } cases[] = {
      {"a,b,", str7(","), NAN, false, "[a|b|]"}, {"a,b,", str7(""), NAN, false, "[a|,|b|,]"},
      {"a--b", str7("--"), NAN, false, "[a|b]"}, {"a--b", str7("--"), NAN, true, "[a--b]"},
      {"a,b", undef(), NAN, false, "[a,b]"},     {"a,b", undef(), NAN, true, "[a|b]"},
      {"", str7(""), NAN, false, "[]"},          {"", undef(), NAN, false, "[]"},
      {"a,b,c", str7(","), 0, false, "[]"},      {"a,b,c", str7(","), 2, false, "[a|b]"},
      {"a,b,c", str7(","), -1, false, "[]"},     {"abc", str7(""), NAN, true, "[abc]"},
      {"--", str7("--"), NAN, false, "[|]"},     {"a,,b", str7(","), NAN, true, "[a||b]"},
  };
  testing::FakeNode* movie = level0;
  for (const Case& k : cases) {
    // The old rules apply only when both conditions hold, so an old case sets version 5 here and
    // also passes a timeline to the call below.
    host().version = k.oldMode ? 5 : 7;
    Script2Value args[2];
    int32_t argc = 0;
    // The separator is passed even when undefined if a limit follows, because the limit must stay
    // the second argument.
    if (k.separator.kind() != kKindUndefined || !std::isnan(k.limit)) args[argc++] = k.separator;
    if (!std::isnan(k.limit)) args[argc++] = num(k.limit);
    Script2Value f;
    makeNativeFunction(rt(), 251, 12, false, &f);
    Script2Value r = callNativeFunction(rt(), f.object(), str7(k.text), args, argc, false,
                                        k.oldMode ? testing::TreeHost::timeline(movie) : nullptr);
    EXPECT_EQ(joined(r), k.result) << "'" << k.text << "' old " << k.oldMode;
  }
  // An empty text with no separator: one empty string.
  host().version = 7;
  // The table cannot tell this result from an empty array, as both are joined to "[]", so the
  // length is checked here.
  EXPECT_EQ(call(251, 12, str7(""), {}).object()->getLength(), 1);
}

// A long one-byte text is split over its one-byte form from the second
// split on: every split must give the same pieces, separators at the ends
// and side by side included.
TEST_F(StringNativesTest, LongTextSplitsAlikeEveryTime) {
  // Two of the five letters drawn are commas, so neighbouring separators are common, and the
  // commas added at both ends call for an empty first and last piece.
  std::string base = ",";
  std::mt19937 rng(5);
  while (base.size() < 6000) base += "ab,,c"[rng() % 5];
  base += ",";
  // A plain model of the split: it tests the limit before each piece, takes matches from left to
  // right without overlap, and ends with the rest of the text.
  auto reference = [](const std::string& t, const std::string& sep, double limit) {
    std::string r;
    size_t from = 0, count = 0;
    for (;;) {
      if (!std::isnan(limit) && double(count) >= limit) break;
      size_t at = t.find(sep, from);
      if (count++) r += "|";
      r += t.substr(from, at == std::string::npos ? std::string::npos : at - from);
      if (at == std::string::npos) break;
      from = at + sep.size();
    }
    return "[" + r + "]";
  };
  struct Case {
    const char* separator;
    // The cases cover different search paths: one-unit separators with and without a limit, a
    // two-unit separator that needs the general search, and "z", which never occurs and leaves the
    // text whole.
    double limit;
  } cases[] = {{",", NAN}, {",", 3}, {",", 0}, {"c", NAN}, {",,", NAN}, {"z", NAN}};
  Script2Value text = str7(base.c_str());
  for (const Case& k : cases) {
    std::string want = reference(base, k.separator, k.limit);
    // On the stack, where the collector sees the separator.
    Script2Value args[2] = {str7(k.separator), num(k.limit)};
    // With no limit only the separator is passed, so the NaN in the second slot is never seen by
    // the call.
    const int32_t argc = std::isnan(k.limit) ? 1 : 2;
    for (int again = 0; again < 3; ++again) {
      Script2Value f;
      makeNativeFunction(rt(), 251, 12, false, &f);
      Script2Value r = callNativeFunction(rt(), f.object(), text, args, argc, false);
      EXPECT_EQ(joined(r), want) << k.separator << " split " << again;
    }
  }
}

// Without a limit, split over the one-byte form pushes its pieces in runs
// (made first, held on the stack); with one it pushes them one by one.
// Both must leave the same array to the record: names, values, order,
// room, and what later pushes make of it; the pieces must survive the
// collections their own allocations bring. An attached debugger makes the
// runs decline, which must change nothing either.
TEST_F(StringNativesTest, SplitRunsEqualPushingEachPiece) {
  // Pieces have 0 to 8 letters, so the text splits into tens of thousands of them, many empty.
  // That fills the 64-slot run over and over and allocates heavily while pieces are held on the
  // stack.
  std::string base;
  std::mt19937 rng(17);
  while (base.size() < 400000) {
    const int n = int(rng() % 9);
    for (int i = 0; i < n; ++i) base += char('a' + rng() % 26);
    base += ',';
  }
  base += "tail";
  // Pushes one more element before reading, so it changes the array and must come after the length
  // and joined comparisons. It then lists capacity, names, attributes and values in storage order,
  // which shows differences that reading by index would miss.
  auto records = [&](Script2Object* o) {
    o->push(str7("after"));
    std::string r = "cap " + std::to_string(o->capacity()) + ":";
    for (uint32_t i = 0; i < o->used(); ++i) {
      Script2Member* m = o->memberAt(i);
      Script2String* n = m->name();
      for (uint32_t k = 0; k < n->length(); ++k) r += char(n->chars()[k]);
      r += "/" + std::to_string(m->attributes()) + "=" + text(Script2Value::fromWord(m->value.word())) + ";";
    }
    return r;
  };
  Script2Value text = str7(base.c_str());
  for (bool debugger : {false, true}) {
    rt().debuggerAttached = debugger;
    for (int again = 0; again < 3; ++again) {
      // On the stack, where the collector sees the separator and the limit.
      Script2Value args[2] = {str7(","), num(2147483647.0)};
      Script2Value f;
      makeNativeFunction(rt(), 251, 12, false, &f);
      Script2Value runs = callNativeFunction(rt(), f.object(), text, args, 1, false);
      Script2Value each = callNativeFunction(rt(), f.object(), text, args, 2, false);
      ASSERT_TRUE(runs.object() && each.object());
      EXPECT_EQ(runs.object()->getLength(), each.object()->getLength());
      EXPECT_EQ(joined(runs), joined(each));
      EXPECT_EQ(records(runs.object()), records(each.object())) << "debugger " << debugger;
    }
  }
  rt().debuggerAttached = false;
}

TEST_F(StringNativesTest, ConstructionAndConcat) {
  Script2Value o = newObject();
  // The number 12 becomes the text "12", so the constructed object's length is 2. The call must
  // hand back the same object it was given, now of String kind.
  Script2Value r = call(251, 0, o, {num(12)}, true);
  EXPECT_EQ(r.object(), o.object());
  EXPECT_EQ(o.object()->kind(), kObjectString);
  EXPECT_EQ(get(o.object(), "length").doubleValue(), 2.0);
  EXPECT_EQ(s(call(251, 1, o, {})), "12");
  EXPECT_EQ(s(call(251, 2, o, {})), "12");
  // A bare string is not a String object, so method 2 gives no value for it.
  EXPECT_EQ(call(251, 2, str7("x"), {}).kind(), kKindUndefined);
  Script2Value shared = newObject(4, kObjectSharedData);
  call(251, 0, shared, {str7("x")}, true);
  EXPECT_EQ(shared.object()->kind(), kObjectSharedData);
  EXPECT_EQ(s(call(251, 0, undef(), {num(1.5)})), "1.5");
  EXPECT_EQ(s(call(251, 7, str7("a"), {num(1), str7("b"), Script2Value::null()})), "a1bnull");
  // Upper case must also reach letters beyond ASCII: the two bytes c3 a9 become c3 89.
  EXPECT_EQ(s(call(251, 3, str7("abc\xc3\xa9"), {})), "ABC\xc3\x89");
  EXPECT_EQ(s(call(251, 4, str7("ABC"), {})), "abc");
}

// Against the peer runtime on seeded texts over a small alphabet.
TEST_F(StringNativesTest, DifferentialWithPeer) {
  // The seed fixes the whole list of operations. Neither quotes nor backslashes are in the
  // alphabet, so texts can be put between quotes in the script and compared with JSON output
  // without any escaping.
  std::mt19937 rng(4242);
  const char alphabet[] = "ab,-c";
  struct Op {
    std::string js;
    int method;
    std::string text;
    // The arguments: a String first when `str` is set, then numbers. The
    // String is made at the call, on the stack, where the collector sees it.
    std::vector<double> nums;
    std::optional<std::string> str;
  };
  std::vector<Op> ops;
  auto randomText = [&]() {
    std::string t;
    int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) t += alphabet[rng() % 5];
    return t;
  };
  for (int i = 0; i < 400; ++i) {
    std::string t = randomText();
    int L = int(t.size());
    // Both values run from -6 to 9 while texts have at most 11 units, so positions before the
    // start and past the end come up often.
    int a = int(rng() % 16) - 6, b = int(rng() % 16) - 6;
    std::string q = "'" + t + "'";
    std::string piece = std::string(1, alphabet[rng() % 5]) + (rng() % 2 ? std::string(1, alphabet[rng() % 5]) : "");
    switch (rng() % 8) {
      case 0: ops.push_back({q + ".charAt(" + std::to_string(a) + ")", 5, t, {double(a)}, std::nullopt}); break;
      case 1: ops.push_back({q + ".charCodeAt(" + std::to_string(a) + ")", 6, t, {double(a)}, std::nullopt}); break;
      case 2: ops.push_back({q + ".slice(" + std::to_string(a) + "," + std::to_string(b) + ")", 10, t, {double(a), double(b)}, std::nullopt}); break;
      case 3: {
        int len = int(rng() % 8);
        ops.push_back({q + ".substr(" + std::to_string(a) + "," + std::to_string(len) + ")", 13, t, {double(a), double(len)}, std::nullopt});
        break;
      }
      case 4: {
        // Starts run from -1 to one past the length, which covers both sides of the valid range.
        int from = int(rng() % (L + 3)) - 1;
        ops.push_back({q + ".indexOf('" + piece + "'," + std::to_string(from) + ")", 8, t,
                       {double(from)}, piece});
        break;
      }
      case 5: ops.push_back({q + ".split('" + piece.substr(0, 1) + "')", 12, t, {}, piece.substr(0, 1)}); break;
      case 6: {
        int limit = int(rng() % 4) + 1;
        ops.push_back({q + ".split('" + piece + "'," + std::to_string(limit) + ")", 12, t,
                       {double(limit)}, piece});
        break;
      }
      default: ops.push_back({q + ".concat('" + piece + "', 7)", 7, t, {7}, piece});
    }
  }
  // The script prints one JSON line per operation in list order, so the n-th line of output
  // belongs to the n-th operation.
  std::string script = "const r = [\n";
  for (const Op& op : ops) script += op.js + ",\n";
  script += "];\nfor (const x of r) console.log(JSON.stringify(x));\n";
  auto out = testing::runNode(script);
  if (!out) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*out);
  // Version 7 selects the newer rules, under which a code read from an empty text is NaN and not
  // 0.
  host().version = 7;
  for (Op& op : ops) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want));
    Script2Value f;
    makeNativeFunction(rt(), 251, uint32_t(op.method), false, &f);
    Script2Value args[3];
    int32_t argc = 0;
    if (op.str) args[argc++] = str7(op.str->c_str());
    for (double x : op.nums) args[argc++] = num(x);
    Script2Value r = callNativeFunction(rt(), f.object(), str7(op.text.c_str()), args, argc, false);
    std::string got;
    // Writes the result as JSON.stringify would: arrays as quoted elements without spaces, strings
    // in quotes, and NaN as null.
    if (r.object()) {
      got = "[";
      for (int32_t i = 0; i < r.object()->getLength(); ++i) {
        Script2Value e;
        r.object()->getElement(i, &e);
        got += (i ? ",\"" : "\"") + text(e) + "\"";
      }
      got += "]";
    } else if (r.kind() == kKindString || r.kind() == kKindName) {
      got = "\"" + text(r) + "\"";
    } else {
      double x = r.doubleValue();
      got = std::isnan(x) ? "null" : text(r);
    }
    EXPECT_EQ(got, want) << op.js;
  }
}

}  // namespace
}  // namespace tq::script2
