// Any bytes as an MP4 file arriving in chunks (byte 0 picks the chunk size,
// at least a 512th of the file):
// parse after each chunk, then walk every sample and build the data messages
// the playback sends, with and without AMF3, and scan for the XMP packet.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "media/file/amf_message_writer.h"
#include "media/file/byte_source.h"
#include "media/file/mp4_box_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq;
  if (size < 1) return 0;
  ++data, --size;
  // Each parse starts over from the first byte (the parser is not resumable),
  // so parses after every byte of a file are quadratic in it: at most 512
  // arrivals an input, and a parse after only a sample of them - the first
  // few (headers cut short), about 8 spread over the rest at a phase the
  // first byte picks, and the last - keep an execution near linear.
  const size_t chunk = std::max(size_t(data[-1]) * 16 + 1, size / 512 + 1);
  const size_t arrivals = (size + chunk - 1) / chunk;
  const size_t stride = std::max<size_t>(1, arrivals / 8);
  const size_t phase = size_t(data[-1]) % stride;
  PagedMemoryByteSource source;
  Mp4BoxParser parser;
  XmpBoxScanner scanner;
  std::atomic<uint8_t> abort{0};
  bool parsed = false;
  int64_t known = -1;  // the size the parser was told when it said whole
  for (size_t fed = 0, arrival = 0; fed < size && !parsed; ++arrival) {
    const size_t n = std::min(chunk, size - fed);
    source.seek(0, MediaByteSource::kFromEnd, nullptr);
    source.write(data + fed, n);
    fed += n;
    if (fed < size && arrival >= 4 && arrival % stride != phase) continue;
    const int64_t expected = fed == size ? int64_t(size) : -1;
    parsed = parser.parse(&source, &abort, expected, -1);
    known = expected;
    scanner.scan(&source, &abort, expected, -1);
    if (parser.structureInvalid()) return 0;
  }
  if (!parsed) return 0;
  fuzz::check(parser.sampleCount() < 16777216);
  std::vector<uint8_t> out;
  for (bool amf3 : {false, true}) {
    AmfMessageWriter w(&parser, amf3);
    fuzz::check(buildMetaData(w, &out));
    buildXmpData(scanner, amf3, &out);
  }
  Mp4SampleRecord r;
  int64_t count = 0;
  while (parser.nextSample(&r)) {
    fuzz::check(++count <= parser.sampleCount() + 1);
    // A sample is bounded by the file's size where the parser knew it; a
    // file it took as whole before its size was known (a closing fragment
    // index read early) has only the sample limit.
    fuzz::check(r.size >= 0 && r.size <= (known >= 0 ? int64_t(size) : int64_t(16777216)));
    if (r.type == Mp4SampleRecord::kText || r.type == Mp4SampleRecord::kImage) {
      // The sample's bytes, where the file has them.
      const size_t at = size_t(std::min<int64_t>(std::max<int64_t>(r.offset, 0), int64_t(size)));
      const size_t n = std::min<size_t>(size_t(r.size), size - at);
      AmfMessageWriter w(&parser, count & 1);
      if (r.type == Mp4SampleRecord::kText) {
        buildTextData(w, r.track, data + at, n, &out);
      } else {
        fuzz::check(buildImageData(w, r.track, data + at, n, &out));
      }
    }
  }
  return 0;
}
