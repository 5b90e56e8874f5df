// Hostile bytes through the RTMP chunk stream reader: handshake and chunk
// loop, delivered in pieces whose sizes the input chooses, with the
// acknowledgement check between passes and every event handed to a writer
// (as the connection does), which then writes what it queued.
//
// Input: byte 0 bit 0 prepends a well-formed server handshake (so the chunk
// loop is reached without 3073 bytes of input), bits 1-7 select the piece
// schedule with bytes 1-4; the rest is the stream.
//
// Rules: the reader never holds more partial storage than its cap, returned
// messages stay within the message limit, and every message is released
// (ASan's leak check covers the rest).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "net/rtmp/chunk_reader.h"
#include "net/rtmp/chunk_writer.h"

namespace {

using namespace tq::rtmp;
using tq::fuzz::check;

struct Input {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  uint8_t pieces[4] = {1, 1, 1, 1};
  unsigned turn = 0;
  size_t limit = 0;  // bytes available in this pass

  static int32_t read(void* data, uint8_t* dst, int32_t count, bool* more) {
    auto* in = static_cast<Input*>(data);
    size_t left = in->limit - in->pos;
    size_t piece = size_t(in->pieces[in->turn++ % 4]) * 17 + 1;
    size_t n = std::min({left, size_t(count), piece});
    for (size_t i = 0; i < n; ++i) dst[i] = in->bytes[in->pos + i];
    in->pos += n;
    *more = in->pos < in->limit;
    return int32_t(n);
  }
};

int32_t discard(void*, const uint8_t*, int32_t count) {
  return count;
}

bool toWriter(void* data, const ChunkEvent& e) {
  return static_cast<ChunkWriter*>(data)->handleEvent(e);
}

uint32_t zeroClock(void*) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (64u << 10)) return 0;
  Input in;
  if (data[0] & 1) {
    in.bytes.assign(1 + 2 * kHandshakeBlockSize, 0);
    in.bytes[0] = 3;
  }
  for (int i = 0; i < 4; ++i) in.pieces[i] = data[1 + i];
  in.bytes.insert(in.bytes.end(), data + 5, data + size);

  uint64_t before = mediaMessageBytes();
  {
    ChunkWriter writer(&zeroClock, nullptr);
    writer.setOutput(&discard, nullptr);
    ChunkReader reader(&zeroClock, nullptr);
    reader.setInput(&Input::read, &in);
    reader.setEvents(&toWriter, &writer);
    // Passes over growing prefixes of the input.
    size_t step = (data[0] >> 1) * 37 + 1;
    while (!reader.stopped()) {
      in.limit = std::min(in.bytes.size(), in.limit + step);
      bool more = true;
      while (MediaMessage* m = reader.readMessage(&more)) {
        check(m->length() <= ChunkReader::kMaxMessageBytes);
        check(m->capacity() >= m->length());
        m->release();
      }
      check(reader.partialBytes() <= ChunkReader::kMaxPartialBytes);
      check(mediaMessageBytes() - before <= ChunkReader::kMaxPartialBytes + (1u << 20));
      reader.checkAcknowledgement(1);
      bool progress = true;
      for (int i = 0; i < 8 && progress; ++i) MediaMessage::safeRelease(writer.writeChunks(&progress));
      if (in.limit == in.bytes.size()) break;
    }
  }
  check(mediaMessageBytes() == before);
  return 0;
}
