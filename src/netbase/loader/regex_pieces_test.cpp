/*
 * Tests the regular-expression helpers on short strings and then the upload check on whole bodies.
 * The first test reuses one match, one group string and one output string across calls, which also
 * shows that each call clears what the last one left. The second runs a table in which most bodies
 * differ from a harmless form in one detail, so a failing row points at one rule.
 */
#include "netbase/loader/regex_pieces.h"

#include <gtest/gtest.h>

namespace tq {
namespace {

TEST(RegexPieces, MatchGroupsSplitReplaceAndEscape) {
  RegexMatch m;
  // Three pairs: the whole match and two groups. Group 2 is "value" with length 5, and asking for
  // group 3 falls outside the pairs and gives -1.
  EXPECT_EQ(regexMatch("key=value", "(\\w+)=(\\w+)", "", m), 3);
  std::string g;
  EXPECT_EQ(regexGroup("key=value", m, 2, g), 5);
  EXPECT_EQ(g, "value");
  EXPECT_EQ(regexGroup("key=value", m, 3, g), -1);
  // The pattern could match nothing at all, yet an empty subject is answered with 0 before any
  // search.
  EXPECT_EQ(regexMatch("", "a*", "", m), 0);        // empty subject
  EXPECT_EQ(regexMatch("abc", "x", "", m), 0);
  EXPECT_EQ(regexMatch("abc", "(", "", m), -1);      // bad pattern
  EXPECT_EQ(regexMatch("abc", "a", "q", m), -1);     // unknown option letter
  EXPECT_EQ(regexMatch("ABC", "abc", "i", m), 1);
  EXPECT_EQ(regexMatch("a\nb", "a.b", "s", m), 1);
  EXPECT_EQ(regexMatch("a\nb", "a.b", "", m), 0);
  EXPECT_EQ(regexMatch("ab", " a b ", "x", m), 1);

  std::vector<std::string> pieces;
  // Three commas give four pieces, and the two adjacent commas leave an empty one between them.
  EXPECT_EQ(regexSplit("a,b,,c", ",", "", pieces), 4);
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(regexSplit("", ",", "", pieces), 1);
  EXPECT_EQ(pieces, std::vector<std::string>{""});
  // The pattern matches emptily at offsets 0, 1, 2 and 3; the search steps on each time and stops
  // at the end, leaving "abc" whole.
  EXPECT_EQ(regexSplit("abc", "x*", "", pieces), 1);  // empty matches separate nothing
  std::string out;
  // Both folded line breaks, one followed by a space and one by a tab, shrink to a single space,
  // hence the count of 2.
  EXPECT_EQ(regexReplaceAll("a\r\n b\r\n\tc", "\\x0D\\x0A[ \\t]+", "", " ", out), 2);
  EXPECT_EQ(out, "a b c");
  EXPECT_EQ(regexReplaceAll("", "x", "", "y", out), 0);
  EXPECT_EQ(out, "");

  // Covers the three cases of the escape: word characters stay, printable ones get a backslash,
  // and the bytes 0x01 and 0xFF become two-digit hex in upper case.
  regexEscape(std::string("a_1 .*\x01\xff", 8), out);
  EXPECT_EQ(out, "a_1\\ \\.\\*\\x01\\xFF");
  // Escaped text matches itself literally, in extended mode too.
  std::string hostile = "(?{x}) a|b .*\\";
  regexEscape(hostile, out);
  // Extended mode ignores the blanks written around "%s", while the escaped blanks of the argument
  // must still be present in the subject.
  EXPECT_EQ(regexMatch("pre(?{x}) a|b .*\\post", "pre %s post", "x", m, out), 1);
  EXPECT_EQ(regexMatch("pre a post", "pre %s post", "x", m, out), 0);
}

TEST(UploadTest, Bodies) {
  // The rows that share this type use XyZ as the boundary, so their delimiter lines read "--XyZ"
  // and the closing one "--XyZ--".
  const char* type = "multipart/form-data; boundary=XyZ";
  // The text in what only labels a failure. The row that is not multipart passes despite its file
  // name, because such bodies are not looked into. The row without a closing delimiter splits into
  // two pieces, one short of the three required. The quoted boundary needs its quotes, since the
  // plain form allows neither a space nor a colon.
  struct Row {
    const char* what;
    const char* contentType;
    std::string body;
    bool unsafe;
  } rows[] = {
      {"empty body", type, "", false},
      {"no content type", "", "a=1", true},
      {"not multipart", "application/x-www-form-urlencoded", "--XyZ\r\nfilename=x\r\n", false},
      {"a plain field", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ--\r\n", false},
      {"a file", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"x.txt\"\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"a folded file name", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\";\r\n file\r\nname=\"x\"\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"nested multipart", type,
       "--XyZ\r\nContent-Type: multipart/mixed; boundary=q\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"a part without headers", type, "--XyZ\r\n\r\nfree text\r\n--XyZ--\r\n", false},
      {"a lone LF in the headers", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\nX: y\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"a header line without a colon", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nbare line\r\nX: y\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"text after the closing delimiter", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XyZ-- trailing\r\n", true},
      {"text after a delimiter", type, "--XyZjunk\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"a delimiter glued to text", type, "--XyZ\r\n\r\n1--XyZ\r\n\r\n2\r\n--XyZ--\r\n", true},
      {"no closing delimiter", type, "--XyZ\r\n\r\n1", true},
      {"no boundary", "multipart/form-data", "--XyZ\r\n\r\n1\r\n--XyZ--\r\n", true},
      {"a quoted boundary", "multipart/form-data; boundary=\"a b:c\"",
       "--a b:c\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--a b:c--\r\n", false},
      {"a quoted boundary ending in a space", "multipart/form-data; boundary=\"ab \"",
       "--ab \r\n\r\n1\r\n--ab --\r\n", true},
      {"a boundary of pattern characters", "multipart/form-data; boundary=a.+b",
       "--a.+b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f\"\r\n\r\n1\r\n--a.+b--\r\n", true},
      // Read as a pattern, the boundary would find these delimiters and pass
      // the harmless part; as text it finds none.
      {"a boundary that only looks like one", "multipart/form-data; boundary=a.+b",
       "--aXXb\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--aXXb--\r\n", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(isUnsafeUploadBody(r.contentType, r.body.data(), r.body.size()), r.unsafe) << r.what;
  // A null body with a nonzero length cannot be examined, so it counts as unsafe even though the
  // type is well formed.
  EXPECT_TRUE(isUnsafeUploadBody(type, nullptr, 3));
}

}  // namespace
}  // namespace tq
