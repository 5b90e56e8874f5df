// Any bytes as a VP6 stream: 2-byte big-endian frame lengths, then frames.
// Each frame's header is read against the stream settings; on a key frame
// the coefficient model takes its defaults and update, and every block of
// every macroblock is read with the frame's coder (boolean, in one or two
// partitions, or Huffman) and DC-predicted. Inter frames read the mode and
// vector updates and each macroblock's mode and vectors first, ending the
// frame where a vector leaves the limits.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "media/codecs/h263_bits.h"
#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_huffman.h"
#include "media/codecs/vp6_macroblock_map.h"
#include "media/codecs/vp6_modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  Vp6StreamSettings settings;
  Vp6CoefficientModel model;
  Vp6HuffmanCoefficients huffman;
  Vp6DcPredictor dc;
  Vp6ModeModel modes;
  Vp6VectorModel vectors;
  Vp6MacroblockMap map;
  for (size_t p = 0; p + 2 <= size;) {
    size_t n = size_t(data[p]) << 8 | data[p + 1];
    p += 2;
    if (n > size - p) n = size - p;
    const uint8_t* frame = data + p;
    p += n;
    Vp6FrameHeader header;
    Vp6BoolDecoder first;
    const Vp6HeaderStatus status = readVp6FrameHeader(frame, n, settings, header, first);
    if (status != Vp6HeaderStatus::ok) continue;
    fuzz::check(header.firstPartitionStart <= n);
    fuzz::check(!header.twoPartitions || header.partitionOffset <= n);
    if (header.keyFrame) {
      modes.loadKeyFrameDefaults();
      vectors.loadKeyFrameDefaults();
      model.loadKeyFrameDefaults();
      map.reset(settings.macroblockRows, settings.macroblockColumns);
    } else {
      if (!modes.readUpdate(first)) continue;
      vectors.readUpdate(first);
    }
    model.readUpdate(first, header.keyFrame);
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
    int previousMode = 0;
    bool ended = false;
    for (int y = 0; y < rows && done < limit && !ended; ++y) {
      dc.startRow();
      for (int x = 0; x < columns && done < limit; ++x, ++done) {
        int reference = 0;
        if (!header.keyFrame) {
          const int r = y + Vp6MacroblockMap::kBorder, c = x + Vp6MacroblockMap::kBorder;
          const Vp6MacroblockMotion m = readVp6MacroblockMotion(first, modes, vectors, map, r, c, previousMode);
          fuzz::check(m.mode >= 0 && m.mode < 10);
          if (!m.accepted) {
            ended = true;
            break;
          }
          reference = vp6ModeReference(m.mode);
        }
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
          dc.predict(x, b, reference, coefficients[0]);
        }
      }
    }
  }
  return 0;
}
