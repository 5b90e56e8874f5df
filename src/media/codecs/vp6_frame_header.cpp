#include "media/codecs/vp6_frame_header.h"

namespace tq {
namespace {

// The motion filter fields, as a key frame carries them and an inter frame
// may repeat them; `shiftThreshold` is the key frame's rule for old versions.
void readFilterFields(Vp6BoolDecoder& d, int version, bool shiftThreshold, Vp6MotionFilter& f) {
  if (d.decide(128)) {
    f.mode = 2;
    f.varianceThreshold = int(d.literal(5));
    if (shiftThreshold && version < 8) f.varianceThreshold <<= 5;
    f.maxVectorLength = int(d.literal(3));
  } else {
    f.mode = d.decide(128) ? 1 : 0;
  }
  f.selector = version < 8 ? 16 : int(d.literal(4));
}

}  // namespace

Vp6HeaderStatus readVp6FrameHeader(const uint8_t* data, size_t size, Vp6StreamSettings& settings,
                                   Vp6FrameHeader& header, Vp6BoolDecoder& first) {
  header = Vp6FrameHeader{};
  if (size < 1) return Vp6HeaderStatus::truncated;
  header.keyFrame = (data[0] & 0x80) == 0;
  header.quantiser = (data[0] >> 1) & 0x3f;
  const bool separated = (data[0] & 1) != 0;
  Vp6StreamSettings next = settings;
  size_t raw = 1;
  if (header.keyFrame) {
    if (size < 2) return Vp6HeaderStatus::truncated;
    next.version = data[1] >> 3;
    next.profile = (data[1] >> 1) & 3;
    if (next.version > 8) return Vp6HeaderStatus::badVersion;
    if (data[1] & 1) return Vp6HeaderStatus::interlaced;
    raw = 2;
  } else if (!settings.haveKeyFrame) {
    return Vp6HeaderStatus::noKeyFrame;
  }
  header.twoPartitions = separated || next.profile == 0;
  if (header.twoPartitions) {
    if (size < raw + 2) return Vp6HeaderStatus::truncated;
    header.partitionOffset = size_t(data[raw]) << 8 | data[raw + 1];
    raw += 2;
    if (header.partitionOffset < raw || header.partitionOffset > size)
      return Vp6HeaderStatus::badPartitionOffset;
  }
  header.firstPartitionStart = raw;
  // Both coders run to the end of the frame; the first does not stop at
  // the partition offset.
  first.start(data + raw, data + size);
  Vp6BoolDecoder& d = first;

  if (header.keyFrame) {
    const int rows = int(d.literal(8));
    const int columns = int(d.literal(8));
    d.literal(8);  // display rows and columns: the packet header's to give
    d.literal(8);
    d.literal(2);  // scaling mode
    if (rows == 0 || columns == 0) return Vp6HeaderStatus::emptyPicture;
    header.resized = !settings.haveKeyFrame || rows != settings.macroblockRows ||
                     columns != settings.macroblockColumns;
    next.macroblockRows = rows;
    next.macroblockColumns = columns;
    next.filter = Vp6MotionFilter{};
    if (next.profile != 0) readFilterFields(d, next.version, true, next.filter);
    header.goldenRefresh = true;
    next.haveKeyFrame = true;
  } else {
    header.goldenRefresh = d.decide(128) != 0;
    if (next.profile != 0) {
      header.loopFilter = d.decide(128) != 0;
      if (header.loopFilter) d.decide(128);  // read; it changes nothing
      if (next.version < 8) {
        next.filter.selector = 16;
      } else if (d.decide(128)) {
        readFilterFields(d, next.version, false, next.filter);
      }
    }
  }
  const bool huffman = d.decide(128) != 0;  // read on every frame
  header.huffman = header.twoPartitions && huffman;
  settings = next;
  return Vp6HeaderStatus::ok;
}

}  // namespace tq
