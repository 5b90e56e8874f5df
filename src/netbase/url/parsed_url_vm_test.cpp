/*
 * Checks that a VM string parses to the same record as its UTF-8 text, for Latin-1 and UTF-16
 * input, and what null strings and strings with an inner NUL give.
 */
#include <gtest/gtest.h>

#include <string>

#include "netbase/url/parsed_url.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

class ParsedUrlStringTest : public testing::StringTest {};

TEST_F(ParsedUrlStringTest, ParsesVmStringsOfEveryWidth) {
  ParsedUrl u;
  u.parse(latin1("http://www.example.org:8080/a?b"));
  EXPECT_STREQ(u.url.text(), "http://www.example.org:8080/a?b");
  EXPECT_EQ(u.kind, kUrlHttp);
  EXPECT_STREQ(u.server.text(), "www.example.org");
  EXPECT_EQ(u.serverPort, 8080);
  // Wide text arrives as UTF-8, the same as the text form gives.
  std::u16string wide = u"http://b\u00fccher.example/\u65e5";
  u.parse(utf16(wide));
  // The literal is split because a hex escape takes in all hex digits that follow, so the c of
  // "cher" would join \xbc.
  ParsedUrl fromText("http://b\xc3\xbc" "cher.example/\xe6\x97\xa5", nullptr, false);
  EXPECT_STREQ(u.url.text(), fromText.url.text());
  EXPECT_STREQ(u.host.text(), fromText.host.text());
  // Latin-1 bytes above 0x7f are converted, not copied raw.
  u.parse(latin1("app:/caf\xe9.qpv"));
  EXPECT_STREQ(u.url.text(), "app:/caf\xc3\xa9.qpv");
  EXPECT_EQ(u.kind, kUrlApp);
}

TEST_F(ParsedUrlStringTest, EmptyOrNulCarryingStringsGiveTheEmptyRecord) {
  ParsedUrl empty;
  ParsedUrl u("http://old.example/", nullptr, false);
  // No string parses as empty text.
  u.parse(static_cast<const String*>(nullptr));
  EXPECT_STREQ(u.url.text(), ParsedUrl("", nullptr, false).url.text());
  // The explicit lengths, 28 and 18, count the inner NUL and the text after it, which construction
  // from a bare literal would drop.
  for (const std::u16string& text : {std::u16string(u"http://a.example\0.b.example/", 28),
                                     std::u16string(u"file:///tmp/x\0.qpv", 18)}) {
    // Filling the record first shows that rejected text also clears the old fields.
    u.parse("http://old.example/");
    u.parse(utf16(text));
    EXPECT_STREQ(u.url.text(), empty.url.text());
    EXPECT_EQ(u.kind, empty.kind);
    EXPECT_STREQ(u.host.text(), empty.host.text());
  }
}

}  // namespace
}  // namespace tq
