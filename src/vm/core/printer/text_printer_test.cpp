/*
 * Checks the exact bytes TextPrinter produces for value words, Strings, code points, numbers and
 * templates, and the growth of its byte buffer. Most tests are tables of cases, each run through a
 * fresh printer over its own buffer, so no text carries over from one case to the next. The hook
 * test changes process-wide state and puts it back itself. The last two tests drive
 * StringOutputBuffer and the choice of stream directly.
 */
#include "vm/core/printer/text_printer.h"

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "vm/core/names/namespace.h"
#include "vm/core/strings/string_test_support.h"

namespace tq {
namespace {

using testing::StringTest;

class TextPrinterTest : public StringTest {
 protected:
  // The bytes a write produces, through a printer over its own buffer.
  std::string printed(const std::function<void(TextPrinter&)>& write) {
    TextPrinter p(core());
    write(p);
    // text() is only a view into the printer's buffer, so the bytes are copied before p is
    // destroyed.
    return std::string(p.text());
  }
};

TEST_F(TextPrinterTest, ValueWords) {
  const char16_t e16[] = {0xE9};
  Namespace* ns = Namespace::create(c(), kUndefinedAtom, latin1("urn:x"), Namespace::kNamespace, 0);
  struct Case {
    Atom value;
    const char* text;
  };
  // 2^52 + 3 is 4503599627370499, well past 32 bits, and must keep every digit. Negative zero
  // prints without its sign, and a namespace prints as its bare URI, without the quotes a String
  // gets.
  const Case cases[] = {
      {kNullObjectAtom, "null"},
      {kNullStringAtom, "null"},
      {kUndefinedAtom, "undefined"},
      {kTrueAtom, "true"},
      {kFalseAtom, "false"},
      {atomFromInt32(-5), "-5"},
      {atomFromInt64((int64_t(1) << 52) + 3), "4503599627370499"},
      {latin1("abc")->toAtom(), "\"abc\""},
      {utf16(std::u16string(e16, 1))->toAtom(), "\"\xC3\xA9\""},
      {atomBoxDouble(c(), 1.5), "1.5"},
      {atomBoxDouble(c(), -0.0), "0"},
      {atomBoxFloat(c(), 0.25f), "0.25"},
      {ns->toAtom(), "urn:x"},
      {Atom(0x1000), ""},  // tag 0 with an address: nothing
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(printed([&](TextPrinter& p) { p.writeAtom(k.value); }), k.text);
  }
}

TEST_F(TextPrinterTest, ObjectsGoThroughTheHook) {
  // Swaps the String tag for the object tag on the same address. This is no real ScriptObject,
  // which works because neither the placeholder nor the hook installed below reads the object.
  Atom object = latin1("stand-in")->toAtom() - kAtomString + kAtomObject;
  EXPECT_EQ(printed([&](TextPrinter& p) { p.writeAtom(object); }), "[object]");
  printerHooks().writeObject = [](TextPrinter& out, const ScriptObject*) { out.write("obj"); };
  EXPECT_EQ(printed([&](TextPrinter& p) { p.writeAtom(object); }), "obj");
  // The hook table is shared by the whole process, so a hook left installed would change what
  // later tests print.
  printerHooks().writeObject = nullptr;
  EXPECT_EQ(printed([](TextPrinter& p) { p.writeTraits(nullptr); }), "*");
  EXPECT_EQ(printed([](TextPrinter& p) { p.writeMethod(nullptr); }), "null");
}

TEST_F(TextPrinterTest, StringsAndCodePoints) {
  // The two surrogate halves of U+1F600, which the printer encodes separately rather than as one
  // four-byte sequence.
  const char16_t pair[] = {0xD83D, 0xDE00};
  const char16_t e16[] = {0xE9};
  struct Case {
    const char* label;
    std::function<void(TextPrinter&)> write;
    std::string bytes;
  };
  // 0xD83D splits into the bits 1101, 100000 and 111101, which gives ED A0 BD. 0x7FFFFFFF has 31
  // set bits, the most the six-byte form can hold: one in the lead byte FD and six in each of the
  // five BF bytes.
  const Case cases[] = {
      {"16-bit U+00E9", [&](TextPrinter& p) { p.writeString(utf16(std::u16string(e16, 1))); },
       "\xC3\xA9"},
      // Each half of a pair is its own three-byte sequence.
      {"surrogate pair", [&](TextPrinter& p) { p.writeString(utf16(std::u16string(pair, 2))); },
       "\xED\xA0\xBD\xED\xB8\x80"},
      {"8-bit Latin-1", [&](TextPrinter& p) { p.writeString(latin1("caf\xE9")); }, "caf\xC3\xA9"},
      {"null String", [](TextPrinter& p) { p.writeString(nullptr); }, "(null)"},
      {"code point 0", [](TextPrinter& p) { p.writeCodePoint(0); }, ""},
      {"char 0", [](TextPrinter& p) { p.writeChar(0); }, ""},
      {"six-byte form", [](TextPrinter& p) { p.writeCodePoint(0x7FFFFFFF); },
       "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"C string", [](TextPrinter& p) { p.writeCString("plain"); }, "plain"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(printed(k.write), k.bytes);
  }
}

TEST_F(TextPrinterTest, Numbers) {
  struct Case {
    std::function<void(TextPrinter&)> write;
    const char* text;
  };
  // 0 and 1 take the single-character path of the integer writers, while the extremes of each
  // width test the sign and the buffer size. 255 appears in both 64-bit hex forms to show the
  // difference in case and in leading zeros.
  const Case cases[] = {
      {[](TextPrinter& p) { p.writeInt(0); }, "0"},
      {[](TextPrinter& p) { p.writeInt(1); }, "1"},
      {[](TextPrinter& p) { p.writeInt(INT32_MIN); }, "-2147483648"},
      {[](TextPrinter& p) { p.writeUInt(UINT32_MAX); }, "4294967295"},
      {[](TextPrinter& p) { p.writeInt64(INT64_MIN); }, "-9223372036854775808"},
      {[](TextPrinter& p) { p.writeUInt64(UINT64_MAX); }, "18446744073709551615"},
      {[](TextPrinter& p) { p.writeHex64(255); }, "00000000000000FF"},
      {[](TextPrinter& p) { p.writeHex(255); }, "ff"},
      {[](TextPrinter& p) { p.writeHex(0); }, "0"},
      {[](TextPrinter& p) { p.writeHex(UINT64_MAX); }, "ffffffffffffffff"},
      {[](TextPrinter& p) { p.writeHexByte(0x0A); }, "0A"},
      {[](TextPrinter& p) { p.writeHexShort(0xBEEF); }, "BEEF"},
      {[](TextPrinter& p) { p.writeHexDigit(11); }, "B"},
      {[](TextPrinter& p) { p.writeDouble(0.1); }, "0.1"},
      {[](TextPrinter& p) { p.writeDouble(1e21); }, "1e+21"},
      {[](TextPrinter& p) { p.writeDouble(-1.0 / 0.0); }, "-Infinity"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(printed(k.write), k.text);
  }
}

TEST_F(TextPrinterTest, Format) {
  String* a = latin1("a");
  String* b = latin1("b");
  struct Case {
    const char* templ;
    String* s1;
    String* s2;
    const char* text;
  };
  // format gets only two arguments here, so "%3" meets the null default and writes nothing, just
  // as "%1" does when s1 is null. "%%" is not an escape for a percent sign: both characters
  // vanish.
  const Case cases[] = {
      {"%2-%1", a, b, "b-a"},
      {"%x", a, b, ""},
      {"ends in %", a, b, "ends in "},
      {"100%%", a, b, "100"},
      {"<%1><%2><%3>", nullptr, b, "<><b><>"},
      {"no markers", a, b, "no markers"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.templ);
    EXPECT_EQ(printed([&](TextPrinter& p) { p.format(k.templ, k.s1, k.s2); }), k.text);
  }
}

TEST_F(TextPrinterTest, BufferGrowsToTwiceNeededPlusTwoAndStaysTerminated) {
  StringOutputBuffer buf;
  EXPECT_EQ(buf.data(), nullptr);
  buf.writeBytes("x", 1);
  EXPECT_EQ(buf.capacity(), 4u);  // 2 x 1 + 2
  EXPECT_STREQ(buf.data(), "x");
  buf.writeBytes("yz", 2);  // three bytes and the NUL fit in 4
  EXPECT_EQ(buf.capacity(), 4u);
  EXPECT_STREQ(buf.data(), "xyz");
  buf.writeBytes("w", 1);  // needed 4 is not below 4: a block of 10
  EXPECT_EQ(buf.capacity(), 10u);
  EXPECT_STREQ(buf.data(), "xyzw");
  EXPECT_EQ(buf.length(), 4);
  // 4 + 5000 bytes are far beyond the block of 10, so this write grows the buffer in a single step
  // to 2 x 5004 + 2 = 10010 bytes. The old four bytes must stay in front of the new text.
  std::string big(5000, 'q');
  buf.writeBytes(big.data(), big.size());
  EXPECT_EQ(buf.length(), 5004);
  EXPECT_EQ(buf.data()[5004], 0);
  EXPECT_EQ(std::string(buf.data() + 4, 5000), big);
}

TEST_F(TextPrinterTest, StreamsAndToString) {
  // Made without a core, so only text() may be used on it, not toString().
  TextPrinter nowhere;
  nowhere.writeCString("dropped");  // no stream: nothing happens
  EXPECT_TRUE(nowhere.text().empty());

  StringOutputBuffer sink;
  // From here the bytes land in sink, which must outlive the writes; the printer's own buffer
  // stays unused.
  nowhere.setOutputStream(&sink);
  nowhere.writeInt(42);
  nowhere.writeCString(" ok");
  EXPECT_STREQ(sink.data(), "42 ok");

  TextPrinter own(core());
  // Compares pointers: with nothing written, toString returns the core's own empty String.
  EXPECT_EQ(own.toString(), core()->emptyString());
  const char16_t e16[] = {0xE9, 'x'};
  own.writeString(utf16(std::u16string(e16, 2)));
  String* s = own.toString();
  // A round trip: the units E9 and 'x' were printed as the bytes C3 A9 78 and are decoded back to
  // the same two units.
  EXPECT_TRUE(s->equalsUTF16(e16, 2));
}

}  // namespace
}  // namespace tq
