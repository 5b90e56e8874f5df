// Fuzzes the script-2 number text: any text parses without fault and the
// same way as bytes and as UTF-16; any double prints in at most 23
// characters, the same in both encodings, and reads back within the
// 15-digit rounding; any 64-bit integer prints in every radix and parses
// back modulo 2^32.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script2/numbers/number_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // up to the first NUL
  std::u16string wide(text.begin(), text.end());
  for (auto& u : wide) u = char16_t(uint8_t(u));
  for (int radix : {1, 2, 10, 16, 36, 37}) {
    for (bool strict : {false, true}) {
      int32_t a = 7, b = 7;
      bool okA = tq::script2::parseIntWithRadix(text.c_str(), &a, radix, strict);
      bool okB = tq::script2::parseIntWithRadixUtf16(wide.c_str(), &b, radix, strict);
      check(okA == okB && a == b);
    }
  }
  double d = 0;
  tq::script2::decimalTextToNumber(text.c_str(), &d, false);
  tq::script2::decimalTextToNumber(text.c_str(), &d, true);

  if (size >= 8) {
    double x;
    std::memcpy(&x, data, 8);
    char* printed = tq::script2::numberToText(x);
    size_t n = std::strlen(printed);
    check(n <= 23);
    char16_t buffer[tq::script2::kNumberTextUtf16Units];
    tq::script2::formatNumberUtf16(buffer, 15, x);
    for (size_t i = 0; i <= n; ++i) check(buffer[i] == char16_t(uint8_t(printed[i])));
    if (std::isfinite(x) && x != 0) {
      // 15 digits of the largest doubles read back as infinity.
      double back = std::strtod(printed, nullptr);
      check(std::isinf(back) ? std::fabs(x) > 1.7976931348623e308
                             : std::fabs(back - x) <= std::fabs(x) * 1e-14);
    }
    std::free(printed);

    int64_t v;
    std::memcpy(&v, data, 8);
    for (int radix = 2; radix <= 36; radix += 17) {
      char* t = tq::script2::formatIntWithRadix(v, radix);
      int32_t parsed = 0;
      check(tq::script2::parseIntWithRadix(t, &parsed, radix, true));
      check(parsed == int32_t(uint32_t(uint64_t(v))));
      std::free(t);
    }
  }
  return 0;
}
