// The lossless bitmap record of tags 20 and 36 (after the character id):
// format byte, 16-bit width and height, (formats 0-3) the colour count
// minus 1, then one zlib stream holding the colour table (3-byte entries for
// tag 20, 4-byte with alpha for tag 36) and the rows, each padded to four
// bytes. Formats 4 and 5 are big-endian words on file, native in the image.
#pragma once

#include <cstdint>

namespace tq {

struct BitmapDecodeJob;
class BitmapImage;

// The full decode (or header) into job.image; sets job.failed.
void decodeLossless(BitmapDecodeJob& job);
// 1/factor of the record straight into the level (format 5): factor rows
// at a time, reduced 2 x 2 as the mip levels are. False when it cannot.
bool decodeLosslessReduced(BitmapDecodeJob& job, BitmapImage* level, int factor);

}  // namespace tq
