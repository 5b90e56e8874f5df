// Any bytes as a VP6 stream: 2-byte big-endian frame lengths, then frames.
// Each frame's header is read against the stream settings; on a key frame
// the coefficient model takes its defaults and update, and every block of
// every macroblock is read with the frame's coder (boolean, in one or two
// partitions, or Huffman) and DC-predicted as intra. Inter frames read
// their header only, until the macroblock layer exists.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "media/codecs/h263_bits.h"
#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  Vp6StreamSettings settings;
  Vp6CoefficientModel model;
  Vp6HuffmanCoefficients huffman;
  Vp6DcPredictor dc;
  for (size_t p = 0; p + 2 <= size;) {
    size_t n = size_t(data[p]) << 8 | data[p + 1];
    p += 2;
    if (n > size - p) n = size - p;
    const uint8_t* frame = data + p;
    p += n;
    Vp6FrameHeader header;
    Vp6BoolDecoder first;
    const Vp6HeaderStatus status = readVp6FrameHeader(frame, n, settings, header, first);
    if (status != Vp6HeaderStatus::ok || !header.keyFrame) continue;
    fuzz::check(header.firstPartitionStart <= n);
    fuzz::check(!header.twoPartitions || header.partitionOffset <= n);
    model.loadKeyFrameDefaults();
    model.readUpdate(first, true);
    for (int i = 0; i < 64; ++i) fuzz::check(model.scan()[i] < 64);
    Vp6BoolDecoder second;
    BitReader bits(frame + header.partitionOffset, header.twoPartitions ? n - header.partitionOffset : 0);
    if (header.twoPartitions) second.start(frame + header.partitionOffset, frame + n);
    Vp6BoolDecoder& coder = header.twoPartitions ? second : first;
    if (header.huffman) huffman.startFrame(model);
    dc.startFrame();
    int16_t coefficients[64];
    // Bounded work per frame: the fuzzer's inputs are short, so a grid
    // beyond a few hundred macroblocks only reads zeros.
    const int rows = settings.macroblockRows, columns = settings.macroblockColumns;
    const int limit = 512;
    int done = 0;
    for (int y = 0; y < rows && done < limit; ++y) {
      dc.startRow();
      for (int x = 0; x < columns && done < limit; ++x, ++done) {
        for (int b = 0; b < 6; ++b) {
          const int plane = b < 4 ? 0 : 1;
          int covered;
          if (header.huffman) {
            covered = huffman.readBlock(bits, plane, coefficients);
          } else {
            covered = model.readBlock(coder, plane, dc.context(x, b), coefficients);
            dc.setNonZero(x, b, coefficients[0] != 0);
          }
          fuzz::check(covered >= 0 && covered <= 64);
          dc.predict(x, b, 0, coefficients[0]);
        }
      }
    }
  }
  return 0;
}
