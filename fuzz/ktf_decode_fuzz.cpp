// Any bytes as a KTF container (byte 0 picks the admit flag, the version
// used without a marker, the movie version and, with bit 4, a job pool for
// the coded parts' tile rows and index streams), decoded to every target
// under a 16 MB image limit (an all-absent container may rightly ask for
// that much zeroed image). Every decoded image must be as large as its
// header says. The same bytes then go through the container as a bitmap
// (a loaded .ktf file or an embedded image: the sheet of every level) and
// the size a movie wrapping it shows; a sheet must be as large as it says.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitmap/codecs/image_decode_host.h"
#include "surface/image/bitmap_image.h"
#include "fuzz_check.h"
#include "gpu3d/ktf/ktf_bitmap.h"
#include "gpu3d/ktf/ktf_decoder.h"
#include "platform/threads/background_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::ktf;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  KTFDecoder decoder(data, size, mode & 1, (mode >> 1) & 3, (mode & 8) ? 46 : 30, 16u << 20);
  static tq::BackgroundThreadPool pool(4);
  if (mode & 16) decoder.setJobPool(&pool);
  for (int target = 0; target < 8; ++target) {
    if (!decoder.decode(target)) continue;
    uint32_t dataSize;
    std::memcpy(&dataSize, decoder.output() + 20, 4);
    tq::fuzz::check(size_t(dataSize) + kKtfHeaderSize == decoder.outputSize());
    for (int level = 0; level < decoder.levelCount(); ++level) {
      const uint8_t* p = decoder.levelData(level, decoder.cube() ? 5 : 0);
      tq::fuzz::check(p && p + decoder.levelSize(level) <= decoder.output() + decoder.outputSize());
    }
  }
  int32_t width = 0, height = 0;
  if (readTextureSize(data, size, (mode & 8) ? 46 : 30, &width, &height))
    tq::fuzz::check(width > 0 && height > 0);
  tq::FixedImageDecodeHost host(2048, 2048, (mode & 8) ? 46 : 30);
  tq::BitmapImage described;
  if (decodeKtfBitmap(data, size, &described, &host, true)) {
    tq::fuzz::check(host.isBitmapSizeValid(described.width(), described.height()));
    tq::BitmapImage sheet;
    if (decodeKtfBitmap(data, size, &sheet, &host, false)) {
      tq::fuzz::check(sheet.width() == described.width() && sheet.height() == described.height());
      tq::fuzz::check(sheet.bits() != nullptr && sheet.rowBytes() >= sheet.width() * 4);
    }
  }
  return 0;
}
