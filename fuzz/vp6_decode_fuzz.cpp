// Any bytes as a VP6 stream: 2-byte big-endian frame lengths, then frames.
// Each frame's header is read against the stream settings; on a key frame
// the coefficient model takes its defaults and update, and every block of
// every macroblock is read with the frame's coder (boolean, in one or two
// partitions, or Huffman) and DC-predicted. Inter frames read the mode and
// vector updates and each macroblock's mode and vectors first, ending the
// frame where a vector leaves the limits.
//
// The same frames then go through the decoder adapters with reconstruction
// (transform, bilinear and bicubic prediction, the loop filter, reference
// frames and borders), read from the second byte on: when the first byte
// is even as a colour stream, when it is odd as VP6 with alpha (frames in
// the 3-byte offset form, an alpha adapter linked to the colour one). Every handed-out plane is
// read whole. Pictures above 1,024 macroblocks are skipped to keep runs
// short.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "media/codecs/h263_bits.h"
#include "media/codecs/vp6_coefficients.h"
#include "media/codecs/vp6_decoder.h"
#include "media/codecs/vp6_frame_header.h"
#include "media/codecs/vp6_huffman.h"
#include "media/codecs/vp6_macroblock_map.h"
#include "media/codecs/vp6_modes.h"

namespace {

using namespace tq;

// Whether a key frame's picture is small enough for the fuzzer.
bool smallEnough(const uint8_t* frame, size_t n) {
  Vp6StreamSettings scratch;
  Vp6FrameHeader header;
  Vp6BoolDecoder first;
  if (n == 0 || (frame[0] & 0x80)) return true;  // inter frames keep the size
  if (readVp6FrameHeader(frame, n, scratch, header, first) != Vp6HeaderStatus::ok) return true;
  return scratch.macroblockRows * scratch.macroblockColumns <= 1024;
}

uint32_t readPlanes(const Vp6Decoder* d) {
  uint32_t sum = 0;
  const YuvPlanes& p = d->planes;
  for (int y = 0; y < d->height; ++y) {
    for (int x = 0; x < d->width; ++x) {
      sum += p.y[ptrdiff_t(y) * d->lumaStride + x];
      if (p.alpha) sum += p.alpha[ptrdiff_t(y) * d->alphaStride + x];
    }
    if (p.u)
      for (int x = 0; x < d->width / 2 && y < d->height / 2; ++x)
        sum += p.u[ptrdiff_t(y) * d->chromaStride + x] + p.v[ptrdiff_t(y) * d->chromaStride + x];
  }
  return sum;
}

void reconstruct(const uint8_t* data, size_t size, bool alpha) {
  Vp6Decoder* colour = vp6DecoderCreate(nullptr);
  Vp6Decoder* alphaAdapter = alpha ? vp6DecoderCreate(nullptr) : nullptr;
  fuzz::check(colour != nullptr);
  vp6DecoderSetPostProcessing(colour, -1, false);
  int32_t width = 0, height = 0;
  for (size_t p = 0; p + 2 <= size;) {
    size_t n = size_t(data[p]) << 8 | data[p + 1];
    p += 2;
    if (n > size - p) n = size - p;
    const uint8_t* frame = data + p;
    p += n;
    const uint8_t* colourFrame = frame;
    size_t colourSize = n;
    if (alpha) {
      if (n < 3) continue;
      const size_t offset = size_t(frame[0]) << 16 | size_t(frame[1]) << 8 | frame[2];
      if (offset > n - 3) continue;
      colourFrame = frame + 3;
      colourSize = offset;
      const uint8_t* a = frame + 3 + offset;
      const size_t an = n - 3 - offset;
      if (!smallEnough(a, an)) continue;
      int32_t aw = 0, ah = 0;
      if (an && !(a[0] & 0x80)) vp6DecoderPeekFrameSize(alphaAdapter, a, an, nullptr, &aw, &ah);
      if (vp6DecoderDecode(alphaAdapter, a, an) == 0)
        vp6DecoderOutputFrame(alphaAdapter, nullptr, aw ? aw : width, ah ? ah : height, nullptr, nullptr);
    }
    if (!smallEnough(colourFrame, colourSize)) continue;
    if (colourSize && !(colourFrame[0] & 0x80))
      if (vp6DecoderPeekFrameSize(colour, colourFrame, colourSize, nullptr, &width, &height) != 0) continue;
    vp6DecoderAttachAlpha(colour, alphaAdapter);
    if (vp6DecoderDecode(colour, colourFrame, colourSize) != 0) continue;
    // The display size as a stream's crop byte would give it.
    const int32_t cropX = frame[0] >> 4 & 7, cropY = frame[0] & 7;
    if (vp6DecoderOutputFrame(colour, nullptr, width - cropX, height - cropY, nullptr, nullptr) == 0) {
      fuzz::check(colour->planes.y != nullptr);
      readPlanes(colour);
    }
  }
  vp6DecoderDestroy(colour);
  vp6DecoderDestroy(alphaAdapter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size) reconstruct(data + 1, size - 1, (data[0] & 1) != 0);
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
      modes.readUpdate(first);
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
