/*
 * Converts numbers to Strings and back by running the text algorithms of vm/core/values over local
 * buffers or a String's own characters. The makers lay the text out in a stack buffer and copy it
 * into a String before returning; doubleToString can skip the buffer and write into the String
 * itself. The parsers pick the 8-bit or 16-bit view by the string's width.
 */
#include "vm/core/strings/string_numbers.h"

#include "vm/core/values/text_to_number.h"

namespace tq {

namespace {
// Number text is ASCII and never empty; one character goes through the
// core's shared one-character Strings.
String* fromText(StringCore* core, std::string_view text) {
  // Not static: text points into a caller's stack buffer, which a static String would go on
  // pointing at.
  if (text.size() == 1) return String::createLatin1(core, text.data(), 1, 0, false);
  return String::createShortAscii(core->collector(), text.data(), int32_t(text.size()));
}
}  // namespace

String* numberToString(StringCore* core, NumberTextMode mode, int32_t digits, double x,
                       uint32_t compatibilityFlags) {
  NumberTextBuffer buf;
  return fromText(core, numberToText(buf, mode, digits, x, compatibilityFlags));
}

String* doubleToString(StringCore* core, double x) {
  NumberTextBuffer buf;
  ShortestPlan plan;
  if (!planShortestText(x, plan)) return fromText(core, shortestNumberText(buf, x));
  // The common texts go straight into the String: no copy, and no reading
  // back of characters just stored in pieces of other sizes.
  char* chars;
  // The plan gives the exact length before a character is written, which the String needs at
  // creation. If the String cannot hold the text inline, the same plan is laid out in buf.
  if (plan.direct) {
    if (String* s = String::createShortAsciiToFill(core->collector(), plan.length, chars)) {
      writeShortestText(plan, chars);
      return s;
    }
  }
  return fromText(core, layoutShortestText(buf, plan));
}

String* intToString(StringCore* core, int32_t value, bool isUnsigned) {
  IntegerTextBuffer buf;
  return fromText(core, intToText(buf, value, isUnsigned));
}

String* integerToString(StringCore* core, int64_t value, int32_t radix, bool isUnsigned) {
  IntegerTextBuffer buf;
  std::optional<std::string_view> text = integerToText(buf, value, radix, isUnsigned);
  return text ? fromText(core, *text) : nullptr;
}

String* doubleToRadixString(StringCore* core, int32_t radix, double x) {
  RadixTextBuffer buf;
  std::optional<std::string_view> text = doubleToRadixText(buf, radix, x);
  return text ? fromText(core, *text) : nullptr;
}

bool parseDecimal(const String* s, double& value, bool strict, uint32_t compatibilityFlags) {
  bool ok = s->is8Bit() ? parseDecimal(s->latin1View(), value, strict, compatibilityFlags)
                        : parseDecimal(s->utf16View(), value, strict, compatibilityFlags);
  // Comes after the parse, so s stays reachable while the view's raw pointer is read.
  stringKeepAlive(s);
  return ok;
}

double parseInteger(const String* s, int32_t radix, bool strict) {
  double d = s->is8Bit() ? parseInteger(s->latin1View(), radix, strict)
                         : parseInteger(s->utf16View(), radix, strict);
  stringKeepAlive(s);
  return d;
}

}  // namespace tq
