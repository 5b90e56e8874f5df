/*
 * Checks the run helpers on fixed units: the space list at the edges of its ranges, the byte and
 * UTF-8 forms of one run, and empty or null runs.
 */
#include "text/fields/run_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::text {
namespace {

TEST(RunTextTest, SpaceCharactersAreTheListedOnes) {
  const struct {
    char16_t unit;
    bool space;
  } cases[] = {{0x20, true},    {0xA0, true},    {0x2000, true},  {0x200A, true},  {0x200B, true},
               {0x200C, false}, {0x202F, true},  {0x205F, true},  {0x3000, true},  {0xFEFF, true},
               {0x09, false},   {0x0A, false},   {0x1FFF, false}, {0x2060, false}, {0xFEFE, false}};
  for (const auto& c : cases) EXPECT_EQ(isSpaceChar(c.unit), c.space) << std::hex << int(c.unit);
}

TEST(RunTextTest, RunsReadBackAsBytesBelowVersionSixAndUtf8From) {
  const char16_t units[] = {0x41, 0x263A};
  // The same two units give three bytes here and four below, where the second takes three in
  // UTF-8.
  EXPECT_EQ(runText(units, 2, 5), std::string("\x41\x26\x3A"));
  EXPECT_EQ(runText(units, 2, 6), std::string("A\xE2\x98\xBA"));
  const char16_t pair[] = {0xD83D, 0xDE00, 0x7A};
  EXPECT_EQ(runText(pair, 3, 10), std::string("\xF0\x9F\x98\x80z"));
  EXPECT_EQ(runText(pair, 0, 10), "");
  EXPECT_EQ(runText(nullptr, 3, 10), "");
  EXPECT_EQ(runUtf16(pair, 3), std::u16string(pair, 3));
  EXPECT_TRUE(isAsciiRun(units, 1));
  // Only the count differs from the line before: it brings in 0x263A.
  EXPECT_FALSE(isAsciiRun(units, 2));
  EXPECT_TRUE(isAsciiRun(units, 0));
}

}  // namespace
}  // namespace tq::text
