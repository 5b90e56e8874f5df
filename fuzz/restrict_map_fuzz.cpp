// Restrict strings into the restrict map: every build finishes and every
// code unit's answer equals the plain reference's; the typing check and
// the case-folding test agree with the single-unit test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ios/text_input/restrict_map.h"
#include "ios/text_input/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200001) return 0;
  bool enabled = data[0] & 1;
  std::u16string restrict;
  for (size_t i = 1; i + 1 < size; i += 2) restrict += char16_t(data[i] | (data[i + 1] << 8));
  tq::ios::RestrictMap map(restrict, enabled);
  std::vector<bool> want = tq::ios::testing_support::naiveAccepted(restrict, enabled);
  std::u16string accepted;
  for (uint32_t c = 0; c < 65536; ++c) {
    bool got = map.isCharAvailable(char16_t(c));
    if (got != want[c]) std::abort();
    if (got && accepted.size() < 64) accepted += char16_t(c);
    bool folded = got;
    if (!got && c >= 'A' && c <= 'Z') folded = want[c + 32];
    if (!got && c >= 'a' && c <= 'z') folded = want[c - 32];
    if (map.isCharAvailable(char16_t(c), true) != folded) std::abort();
  }
  if (!map.acceptsAll(accepted)) std::abort();
  return 0;
}
