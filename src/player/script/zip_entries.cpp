// MS-DOS date and time fields and the CRC-32 of zip entries.
#include "player/script/zip_entries.h"

#include <zlib.h>

#include "vm/builtins/date/date_core.h"

namespace tq {

double dosDateTimeToTime(uint32_t dosDate, uint32_t dosTime) {
  double year = double((dosDate >> 9) + 1980);
  double month = double(int32_t((dosDate >> 5) & 15) - 1);
  double day = double(dosDate & 31);
  double hours = double(dosTime >> 11);
  double minutes = double((dosTime >> 5) & 63);
  double seconds = double((dosTime & 31) * 2);
  return date::fromComponents(false, year, month, day, hours, minutes, seconds, 0);
}

uint32_t zipCrc32(const uint8_t* bytes, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GB a call.
  while (length > 0) {
    uInt n = length > 0x40000000u ? 0x40000000u : uInt(length);
    crc = crc32(crc, bytes, n);
    bytes += n;
    length -= n;
  }
  return uint32_t(crc);
}

}  // namespace tq
