// Fuzzes the number text conversions: any text parses without fault (and the
// same way as Latin-1 and as UTF-16), decimal texts agree with the standard
// library's correctly rounded reader, and any double prints in every mode
// and reads back exactly from its shortest form (by both of its ways).
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vm/core/values/number_to_text.h"
#include "vm/core/values/text_to_number.h"

namespace {

bool sameNumber(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view latin1(reinterpret_cast<const char*>(data), size);
  std::u16string utf16(latin1.begin(), latin1.end());
  for (auto& u : utf16) u = static_cast<unsigned char>(u);

  double a = tq::textToNumber(latin1);
  double b = tq::textToNumber(std::u16string_view(utf16));
  check(sameNumber(a, b));
  for (uint32_t flags : {0u, tq::kCompatParseStopsAtNumberEnd}) {
    double x = 0, y = 0;
    bool okA = tq::parseDecimal(latin1, x, false, flags);
    bool okB = tq::parseDecimal(std::u16string_view(utf16), y, false, flags);
    check(okA == okB && (!okA || sameNumber(x, y)));
  }
  int32_t radix = size ? data[0] % 40 : 10;
  check(sameNumber(tq::parseInteger(latin1, radix, false),
                   tq::parseInteger(std::u16string_view(utf16), radix, false)));

  // Plain decimal texts: the nearest double, as the standard reader finds it.
  if (size && latin1.find_first_not_of("0123456789.eE+-") == std::string_view::npos) {
    double expected = 0;
    auto r = std::from_chars(latin1.data(), latin1.data() + size, expected);
    double ours = 0;
    if (r.ec == std::errc() && r.ptr == latin1.data() + size &&
        tq::parseDecimal(latin1, ours, true, 0)) {
      check(sameNumber(ours, expected));
    }
  }

  if (size >= 9) {
    double x;
    std::memcpy(&x, data + 1, 8);
    tq::NumberTextBuffer buffer;
    std::string shortest(tq::numberToText(buffer, tq::NumberTextMode::kShortest, 15, x, 0));
    if (!std::isnan(x)) check(sameNumber(tq::textToNumber(shortest), x == 0 ? 0.0 : x));
    // The two-step form: the same text, and written in place exactly
    // plan.length characters, none past them or before.
    tq::ShortestPlan plan;
    if (tq::planShortestText(x, plan)) {
      tq::NumberTextBuffer other;
      check(tq::layoutShortestText(other, plan) == shortest);
      if (plan.direct) {
        char place[64];
        std::memset(place, 0x55, sizeof place);
        check(plan.length == int32_t(shortest.size()) && plan.length < 48);
        tq::writeShortestText(plan, place + 8);
        check(std::string_view(place + 8, size_t(plan.length)) == shortest);
        check(place[7] == 0x55 && place[8 + plan.length] == 0x55);
      }
    }
    int32_t digits = data[0] % 21;
    tq::numberToText(buffer, tq::NumberTextMode::kFixed, digits, x, 0);
    tq::numberToText(buffer, tq::NumberTextMode::kFixed, digits, x, 0x3FFFFF);
    tq::numberToText(buffer, tq::NumberTextMode::kPrecision, digits + 1, x, 0);
    tq::numberToText(buffer, tq::NumberTextMode::kExponential, digits, x, 0);
    tq::RadixTextBuffer radixBuffer;
    tq::doubleToRadixText(radixBuffer, 2 + data[0] % 35, x);
  }
  return 0;
}
