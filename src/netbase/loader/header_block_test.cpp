#include "netbase/loader/header_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq {
namespace {

TEST(HttpHeaderBlockTest, KindsBuildCompleteLines) {
  struct Row {
    const char* text;
    int kind;
    const char* lines;  // null: no block
  } rows[] = {
      {nullptr, 0, nullptr},
      {"", 1, nullptr},
      {"X-A: 1", 0, "X-A: 1\r\n"},
      {"X-A: 1\n", 0, "X-A: 1\n"},
      {"text/plain", 1, "Content-Type: text/plain\r\n"},
      {"text/plain\r\nX-A: 1", 1, "Content-Type: text/plain\r\nX-A: 1\r\n"},
      {"text/plain\r\nX-A: 1", 2, "X-A: 1\r\n"},
      {"text/plain\r\n\r\nX-A: 1\r\n", 2, "X-A: 1\r\n"},
      {"text/plain", 2, nullptr},      // no second line
      {"text/plain\r\n", 2, nullptr},  // nothing after the break
  };
  for (const Row& row : rows) {
    HttpHeaderBlock block(row.text, row.kind);
    EXPECT_EQ(block.hasHeaders(), row.lines != nullptr) << (row.text ? row.text : "(null)") << " " << row.kind;
    if (row.lines) {
      EXPECT_STREQ(block.text(), row.lines);
    }
  }
}

TEST(HttpHeaderBlockTest, NamesAndValues) {
  HttpHeaderBlock block("Accept: a\r\nX-Tag:  one\r\nx-tag: two\r\nX-Empty:\r\nX-Next: n\r\n", 0);
  EXPECT_EQ(block.headerNames(), (std::vector<std::string>{"Accept", "X-Tag", "x-tag", "X-Empty", "X-Next"}));
  std::string v;
  EXPECT_TRUE(block.findHeaderValue("X-TAG", v));
  EXPECT_EQ(v, "one, two");
  // An empty value adds nothing and never takes the next line as its own.
  v.clear();
  EXPECT_FALSE(block.findHeaderValue("X-Empty", v));
  EXPECT_EQ(v, "");
  // Names match whole: a prefix of a name is not the name.
  v.clear();
  EXPECT_FALSE(block.findHeaderValue("X-Ta", v));
  EXPECT_FALSE(block.findHeaderValue("Missing", v));
  // A line without ':' leaves no names list.
  EXPECT_TRUE(HttpHeaderBlock("X-A: 1\r\nbroken\r\n", 0).headerNames().empty());
  EXPECT_TRUE(HttpHeaderBlock().headerNames().empty());
}

}  // namespace
}  // namespace tq
