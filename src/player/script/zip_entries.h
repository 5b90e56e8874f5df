// What the zip archive code asks of its entries' data, without the script
// classes: the time value of an MS-DOS date and time (local time, as the
// Date constructor reads components; month and day out of range roll over
// as it does) and the CRC-32 (zlib) of the entry's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tq {

// year = (date >> 9) + 1980, month = ((date >> 5) & 15) - 1, day = date & 31,
// hours = time >> 11, minutes = (time >> 5) & 63, seconds = (time & 31) * 2.
double dosDateTimeToTime(uint32_t dosDate, uint32_t dosTime);
uint32_t zipCrc32(const uint8_t* bytes, size_t length);

}  // namespace tq
