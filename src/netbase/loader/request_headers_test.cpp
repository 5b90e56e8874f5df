#include "netbase/loader/request_headers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "netbase/loader/header_block.h"

namespace tq {
namespace {

RequestHeaderText build(std::vector<RequestHeaderPair> pairs, const char* type = nullptr, bool strict = false) {
  return buildRequestHeaderText(type, pairs, strict, nullptr);
}

TEST(RequestHeaderTextTest, PairsBecomeOneTextInTheirRules) {
  // Repeats keep the first place and the last value; the list comes out
  // newest-first by first appearance; '_' is sent as '-'.
  RequestHeaderText t = build({{"X-A", "1"}, {"X_B", "2"}, {"x-a", "3"}});
  EXPECT_EQ(t.text, "application/x-www-form-urlencoded\r\nX-B: 2\r\nX-A: 3");
  EXPECT_FALSE(t.contentTypeSet);

  // A content-type pair replaces the content type and is no separate line.
  t = build({{"content-TYPE", "text/xml"}, {"X-C", "c"}}, "text/plain");
  EXPECT_EQ(t.text, "text/xml\r\nX-C: c");
  EXPECT_TRUE(t.contentTypeSet);
  EXPECT_EQ(build({}, "text/plain").text, "text/plain");
  EXPECT_EQ(build({}, "").text, "application/x-www-form-urlencoded");

  // Skipped without a toplevel: refused names, "Sec-" names, bad bytes,
  // empty or non-string sides. "Sec" without the hyphen is accepted.
  t = build({{"Referer", "x"}, {"sEC-Fetch", "x"}, {"Secret", "s"}, {"X-Tab", "a\tb"}, {"X-High", "\xc3\xa9"},
             {"Bad:Name", "v"}, {"Sp ace", "v"}, {"", "v"}, {"X-E", ""}, {nullptr, "v"}, {"X-N", nullptr},
             {"User-Agent", "u"}, {"x-glint-version", "1"}, {"Content-Length", "3"}});
  EXPECT_EQ(t.text, "application/x-www-form-urlencoded\r\nSecret: s");
  EXPECT_EQ(build({}, "text/\x01").text, "application/x-www-form-urlencoded");

  // Strict building stops at the first bad text, which the script error names.
  struct Row {
    RequestHeaderPair pair;
    const char* type;
    const char* named;
  } strictRows[] = {{{"X-Ok", "a\tb"}, nullptr, "a\tb"},
                    {{"Bad:Name", "v"}, nullptr, "Bad:Name"},
                    {{"Sec_WebSocket", "v"}, nullptr, "Sec-WebSocket"},
                    {{"X-Ok", "v"}, "text/\x7f", "text/\x7f"}};
  for (const Row& r : strictRows) {
    t = build({r.pair}, r.type, true);
    EXPECT_TRUE(t.refused) << r.named;
    EXPECT_EQ(t.refusedText, r.named);
    EXPECT_TRUE(t.text.empty());
  }

  // A filter (content with header rights) replaces the fixed list.
  HeaderNameFilter onlyHost = [](const char* n) { return std::strcmp(n, "Host") == 0; };
  std::vector<RequestHeaderPair> pairs{{"Referer", "r"}, {"Host", "h"}};
  EXPECT_EQ(buildRequestHeaderText(nullptr, pairs, false, &onlyHost).text,
            "application/x-www-form-urlencoded\r\nReferer: r");
}

TEST(RequestHeaderTextTest, SimpleHeaderSets) {
  struct Row {
    const char* lines;
    bool simple;
    bool multipart;
  } rows[] = {
      {nullptr, true, false},
      {"Accept: */*\r\nAccept-Language: en\r\n", true, false},
      {"content-language: de\r\nX-ZOA-APPID: 7\r\n", true, false},
      {"Content-Type: text/plain\r\n", true, false},
      {"Content-Type: text/plain; charset=utf-8\r\n", true, false},
      {"Content-Type: text/plainx\r\n", false, false},
      {"Content-Type: text/plain.x\r\n", false, false},
      {"Content-Type:\tMultipart/Form-Data; boundary=b\r\n", true, true},
      {"Content-Type: application/x-www-form-urlencoded\r\n", true, false},
      {"Content-Type: text/xml\r\n", false, false},
      {"Accept: a\r\nX-Other: b\r\n", false, false},
      {"Acceptx: a\r\n", false, false},
  };
  for (const Row& r : rows) {
    HttpHeaderBlock block(r.lines, HttpHeaderBlock::kRawLines);
    bool multipart = true;
    EXPECT_EQ(isSimpleHeaderSet(block, &multipart), r.simple) << (r.lines ? r.lines : "(none)");
    if (r.simple) {
      EXPECT_EQ(multipart, r.multipart) << (r.lines ? r.lines : "(none)");
    }
  }
  // A request header text read for its headers only: the content type line
  // is not among them; read as kind 1 the content type decides.
  RequestHeaderText t = build({{"Accept", "x"}}, "text/xml");
  EXPECT_TRUE(isSimpleHeaderSet(HttpHeaderBlock(t.text.c_str(), HttpHeaderBlock::kHeadersOnly), nullptr));
  EXPECT_FALSE(isSimpleHeaderSet(HttpHeaderBlock(t.text.c_str(), HttpHeaderBlock::kContentType), nullptr));
  EXPECT_TRUE(isSimpleHeaderSet(HttpHeaderBlock("", HttpHeaderBlock::kContentType), nullptr));
}

}  // namespace
}  // namespace tq
