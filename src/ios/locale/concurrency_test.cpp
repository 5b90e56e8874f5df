// Two threads (a worker's core and the main one) resolve, format, compare and
// case at once, from a cold registry: each gets the same texts as alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ios/locale/collator.h"
#include "ios/locale/date_format.h"
#include "ios/locale/numeric_format.h"

namespace tq::ios {
namespace {

std::vector<std::u16string> workload(const char* locale) {
  std::vector<std::u16string> out;
  LocaleStatus s = 0;
  LocaleRecordPtr req = createLocaleRecord(locale, &s);
  auto nf = createNumericFormatCore(req.get(), kNumberFormatKind, &s);
  auto df = createDateTimeFormatCore(req.get(), kDateStyleMedium, kDateStyleShort, &s);
  auto coll = createCollatorCore(nullptr, &s);
  for (int i = 0; i < 200; ++i) {
    out.push_back(formatDouble(nf.get(), i * 1234.5, &s));
    setNumericProperty(nf.get(), kNumFractionalDigits, i % 4, &s);
    out.push_back(formatDateTime(df.get(), 1.7e12 + i * 3.6e6, true, &s));
    out.push_back(formatDateTime(df.get(), 1.7e12 + i * 3.6e6, false, &s));
    int r = compareStrings(coll.get(), u"\u00E4b", 2, u"az", 2, &s);
    out.push_back(std::u16string(1, static_cast<char16_t>(u'1' + r)));
  }
  return out;
}

TEST(LocaleConcurrency, WorkerAndMainFormatAtOnce) {
  releaseLocaleRegistry();
  std::vector<std::u16string> a, b;
  std::thread worker([&] { a = workload("de-DE"); });
  b = workload("ja-JP");
  worker.join();
  EXPECT_EQ(a, workload("de-DE"));
  EXPECT_EQ(b, workload("ja-JP"));
}

}  // namespace
}  // namespace tq::ios
