// MS-DOS date and time fields as local times, and the CRC-32 of entry data.
#include "player/script/zip_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "vm/builtins/date/date_core.h"

namespace tq {
namespace {

TEST(ZipEntries, DosDatesAreLocalComponentsThatRollOver) {
  // Date 0, time 0: month -1 of 1980, day 0: 30 November 1979, midnight.
  double t = dosDateTimeToTime(0, 0);
  EXPECT_EQ(t, date::fromComponents(false, 1979, 10, 30, 0, 0, 0, 0));
  EXPECT_EQ(date::component(t, 8), 1979);  // the local year
  // 2026-12-28 04:21:42: ((46 << 9) | (12 << 5) | 28), ((4 << 11) | (21 << 5) | 21).
  uint32_t d = (46u << 9) | (12u << 5) | 28u, tm = (4u << 11) | (21u << 5) | 21u;
  EXPECT_EQ(dosDateTimeToTime(d, tm), date::fromComponents(false, 2026, 11, 28, 4, 21, 42, 0));
}

TEST(ZipEntries, Crc32OfTheBytes) {
  const std::string check = "123456789";
  EXPECT_EQ(zipCrc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
  EXPECT_EQ(zipCrc32(nullptr, 0), 0u);
}

}  // namespace
}  // namespace tq
