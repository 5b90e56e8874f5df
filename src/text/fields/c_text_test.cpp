#include "text/fields/c_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf.h"

namespace tq::text {
namespace {

std::u16string decoded(const std::string& bytes) {
  std::u16string out(bytes.size(), u'\0');
  out.resize(decodeUtf8Lenient(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data()));
  return out;
}

TEST(DecodeUtf8Lenient, KeepsWhatIsWellFormedAndMarksEachBadSequence) {
  const struct {
    std::string bytes;
    std::u16string units;
  } rows[] = {
      {"abc", u"abc"},
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"ab\xC3", u"ab\uFFFD"},           // a cut last sequence
      {"ab\xE2\x82", u"ab\uFFFD"},       // cut after two of three bytes: one mark
      {"a\x80" "b", u"a\uFFFDb"},        // a stray continuation byte
      {"a\xC0\xAF" "b", u"a\uFFFD\uFFFDb"},  // overlong: neither byte starts a sequence
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xFF" "x", u"\uFFFDx"},
      {"\xE2\x28\xA1", u"\uFFFD(\uFFFD"},
      {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},  // the unit a reference names
      {"\xED\xB0\x80" "a", std::u16string(1, char16_t(0xDC00)) + u"a"},
  };
  for (const auto& row : rows) EXPECT_EQ(decoded(row.bytes), row.units) << row.bytes;
}

// The converter below this one counts nothing for a text whose last sequence
// is cut, which is what lost whole texts before.
TEST(DecodeUtf8Lenient, ACutLastSequenceLosesOnlyItself) {
  const std::string text = "hello \xE2\x82";
  EXPECT_EQ(convertUtf8ToUtf16(reinterpret_cast<const uint8_t*>(text.data()), text.size(), nullptr, 0), 0u);
  EXPECT_EQ(decoded(text), u"hello \uFFFD");
}

}  // namespace
}  // namespace tq::text
