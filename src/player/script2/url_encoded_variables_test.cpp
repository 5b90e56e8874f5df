// The URL-encoded variables decoder: pairs, escapes and their damaged
// forms, %00 by version, the fragment stop, "useCodepage" anywhere, and
// UTF-8 that is not well-formed (each bad part one U+FFFD, the pair kept).
#include "player/script2/url_encoded_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

// "name=value" of each pair, joined by '|'.
std::string pairs(const char* text, UrlVariablesOptions o = {}) {
  std::string out;
  forEachUrlVariable(
      text, o,
      [](void* context, const std::string& name, const std::string& value) {
        auto* s = static_cast<std::string*>(context);
        if (!s->empty()) *s += '|';
        *s += name + "=" + value;
      },
      &out);
  return out;
}

UrlVariablesOptions version(int v) {
  UrlVariablesOptions o;
  o.version = v;
  return o;
}

TEST(UrlEncodedVariables, PairsAndEscapes) {
  const struct {
    const char* text;
    int version;
    const char* expect;
  } rows[] = {
      {"a=1&b=two+words", 9, "a=1|b=two words"},
      {"x=%41%42", 9, "x=AB"},
      {"x=%zz", 9, "x=z"},
      {"x=%", 9, "x="},
      {"x=%4", 9, "x="},
      {"x=%4z", 9, "x="},
      {"x=%41%4", 9, "x=A"},      // an invalid escape ends the run and goes with it
      {"x=%41%4zB", 9, "x=AB"},
      {"x=%00", 9, "x=%00"},       // kept above version 8
      {"x=%00", 8, "x="},          // decoded (and the NUL ends the value)
      {"x=a%00b", 8, "x=a"},
      {"x=%41%00", 9, "x=A%00"},
      {"flag&=v&k", 9, "flag=|k="},  // no '=': empty value; empty name skipped
      {"a=1&a=2", 9, "a=1|a=2"},
      {"k=v=w", 9, "k=v=w"},
      {"", 9, ""},
      {"&&&", 9, ""},
      {"a=b#c=d", 9, "a=b#c=d"},   // '#' is text without the fragment stop
      {"%E9=%E9", 5, "\xE9=\xE9"},  // below 6: code page bytes as they are
  };
  for (const auto& r : rows) EXPECT_EQ(pairs(r.text, version(r.version)), r.expect) << r.text << " v" << r.version;

  UrlVariablesOptions fragment = version(9);
  fragment.stopAtFragment = true;
  EXPECT_EQ(pairs("a=b#c=d", fragment), "a=b");
  EXPECT_EQ(pairs("a#=b", fragment), "a=");

  EXPECT_EQ(pairs("x=%00", version(8)), "x=");
  EXPECT_EQ(pairs("x=%00", [] { UrlVariablesOptions o = version(8); o.keepNul = true; return o; }()), "x=%00");

  // Keep-reserved (one unit at a time): '+' and escapes of % & + = stay.
  UrlDecodeOptions reserved;
  reserved.version = 9;
  reserved.keepReserved = true;
  std::string out;
  for (const char* p = "a+b%2B%26%41"; *p;) p = appendUrlDecodedChar(p, out, reserved);
  EXPECT_EQ(out, "a+b%2B%26A");
}

// "useCodepage=true" anywhere switches every pair, those before it too;
// a lenient read looks for it only in a text with a '%'.
TEST(UrlEncodedVariables, UseCodepageAnywhereSwitchesEveryPair) {
  EXPECT_EQ(pairs("a=%E9&useCodepage=true", version(9)), "a=\u00e9|useCodepage=true");
  EXPECT_EQ(pairs("a=%C3%A9&USECODEPAGE=TRUE", version(9)), "a=\u00c3\u00a9|USECODEPAGE=TRUE");
  EXPECT_EQ(pairs("a=%C3%A9&useCodepage=false", version(9)), "a=\u00e9|useCodepage=false");
  EXPECT_EQ(pairs("a=\xE9&useCodepage=true", version(9)), "a=\u00e9|useCodepage=true");
  UrlVariablesOptions lenient = version(9);
  lenient.lenient = true;
  EXPECT_EQ(pairs("a=\xC3\xA9&useCodepage=true", lenient), "a=\u00e9|useCodepage=true");  // no '%': UTF-8
  EXPECT_EQ(pairs("a=%C3%A9&useCodepage=true", lenient), "a=\u00c3\u00a9|useCodepage=true");
  UrlVariablesOptions on = version(9);
  on.codePage = true;
  EXPECT_EQ(pairs("a=%80", on), "a=\u20ac");  // Windows-1252's euro sign
  EXPECT_EQ(pairs("a=%80", version(5)), "a=\x80");
}

// From version 6 without the code page, text that is not well-formed UTF-8
// costs one U+FFFD per ill-formed part, literal or escaped, and the rest of
// the pair stays; well-formed text is copied byte for byte.
TEST(UrlEncodedVariables, IllFormedUtf8CostsOneReplacementNotThePair) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string text, expect;
  } rows[] = {
      {"a=\xC0\x80z", "a=" + r + r + "z"},               // overlong lead, then a stray continuation
      {"a=%C0%80z", "a=" + r + r + "z"},
      {"a=\xF8\x88\x80\x80\x80z", "a=" + r + r + r + r + r + "z"},  // a five-byte form
      {"a=x\xE4", "a=x" + r},                              // a lead byte at the end
      {"a=x\xE4&b=1", "a=x" + r + "|b=1"},                 // ...of a pair: the next pair stays
      {"a=%E4%B8", "a=" + r},
      {"a=\xED\xA0\x80", "a=\xED\xA0\x80"},                // a surrogate passes, as in text fields
      {"a=\xF4\x90\x80\x80", "a=" + r + r + r + r},        // above U+10FFFF
      {"a=\xE4\xB8\xAD+%E4%B8%AD\xF0\x9F\x98\x80", "a=\xE4\xB8\xAD \xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"a=\xC3\xA9%C3%A9", "a=\xC3\xA9\xC3\xA9"},
      {"a=\xE4\xB8%41", "a=" + r + "A"},                   // a cut sequence: the escape after it decodes
  };
  for (const auto& row : rows) EXPECT_EQ(pairs(row.text.c_str(), version(9)), row.expect) << row.text;
}

// Hostile sizes: 16 MB of pairs and escapes cut at every byte decode in
// linear time with bounded output.
TEST(UrlEncodedVariables, LargeAndCutTextsStayBounded) {
  const std::string unit = "k=%41%zz+\xE4\xB8\xAD&";
  std::string big;
  while (big.size() < (16u << 20)) big += unit;
  size_t count = 0;
  size_t bytes = 0;
  struct Tally {
    size_t* count;
    size_t* bytes;
  } tally{&count, &bytes};
  forEachUrlVariable(
      big.c_str(), version(9),
      [](void* context, const std::string& name, const std::string& value) {
        auto* t = static_cast<Tally*>(context);
        ++*t->count;
        *t->bytes += name.size() + value.size();
      },
      &tally);
  EXPECT_EQ(count, big.size() / unit.size());
  EXPECT_LE(bytes, big.size());
  const std::string escape = "a=%4%41%C3%A9\xF0\x9F\x98\x80";
  for (size_t cut = 0; cut <= escape.size(); ++cut) pairs(escape.substr(0, cut).c_str(), version(9));
}

}  // namespace
}  // namespace tq
