#include "text/fields/text_renderer.h"

namespace tq::text {

TextMetrics FixedMetricRenderer::metrics(const ECharFormat&, uint32_t) {
  return TextMetrics{ascent_, descent_, nominal_};
}

void FixedMetricRenderer::measure(const ECharFormat&, uint32_t, const char16_t* text, int32_t n,
                                  int32_t* advances64) {
  for (int32_t i = 0; i < n; ++i) {
    // The second unit of a surrogate pair belongs to the first.
    bool low = i > 0 && text[i] >= 0xDC00 && text[i] <= 0xDFFF && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    advances64[i] = low ? 0 : advance64_;
  }
}

}  // namespace tq::text
