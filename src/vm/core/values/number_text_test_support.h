// Test helpers shared by the number text tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tq {

// Every compatibility flag set: the newest behaviour.
inline constexpr uint32_t kAllFlags = 0x3FFFFF;

// The significant digits (trailing zeros dropped; "0" for zero) and the
// decimal exponent of the first digit, of a number text in any layout
// ("0.00012", "1.2e+2", "120.0").
inline std::pair<std::string, int> significand(const std::string& text) {
  std::string body = text[0] == '-' ? text.substr(1) : text;
  size_t e = body.find('e');
  int written = e == std::string::npos ? 0 : std::stoi(body.substr(e + 1));
  std::string mantissa = body.substr(0, e);
  size_t point = mantissa.find('.');
  int integerDigits = static_cast<int>(point == std::string::npos ? mantissa.size() : point);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return {"0", 0};
  int exponent = integerDigits - 1 - static_cast<int>(lead) + written;
  digits = digits.substr(lead);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {digits, exponent};
}

}  // namespace tq
