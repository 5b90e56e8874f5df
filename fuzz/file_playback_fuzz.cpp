// Fuzzes the file playback source on hostile files: the input's bytes as
// one data-input object (openBytes) or as a URL's data in chunks, with
// seeks and takes between them, on the source's own reading thread. Never
// a crash, a leak or a hang; what the ring holds stays within its slots
// and byte bound and one message; every stop joins the thread.
//
// Input: a first byte (bit 0: URL data, else openBytes; bit 1: a movie
// below version 8; the rest: the chunk size / 16), then the file. After
// each chunk (or once, for openBytes) the source settles, up to 64
// messages are taken, and every fourth round a seek to a time taken from
// the file's bytes is made and answered.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "media/stream/file_playback_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tq::stream::FilePlaybackSource;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data, --size;
  FilePlaybackSource s((mode & 2) ? 7 : 51, true);
  const size_t chunk = std::max<size_t>(size_t(mode >> 2) * 16 + 1, size / 256 + 1);
  uint32_t round = 0;
  auto exercise = [&](size_t fed) {
    s.settle();
    s.takeEvents();
    for (int i = 0; i < 64; ++i) {
      tq::rtmp::MediaMessage* m = nullptr;
      if (s.take(&m) != FilePlaybackSource::Take::kMessage) break;
      tq::fuzz::check(m->length() <= tq::rtmp::kMaxMessageLength);
      m->release();
    }
    tq::fuzz::check(s.queued() < FilePlaybackSource::kRingSlots);
    if (++round % 4 == 0 && fed >= 4) {
      const uint32_t t = uint32_t(data[fed - 1]) << 8 | data[fed - 2];
      s.seek(t * 7);
      s.settle();
      s.takeEvents();
    }
  };
  if (mode & 1) {
    s.openUrl();
    for (size_t fed = 0; fed < size;) {
      const size_t n = std::min(chunk, size - fed);
      s.appendData(data + fed, n, (mode & 0x80) ? int64_t(size) : -1);
      fed += n;
      exercise(fed);
    }
    s.appendData(nullptr, 0, 0);
    exercise(size);
  } else {
    s.openBytes(data, size);
    exercise(size);
  }
  // Drain what is left (bounded: the file's messages come once each).
  for (size_t i = 0; i <= size + 8; ++i) {
    tq::rtmp::MediaMessage* m = nullptr;
    if (s.take(&m) != FilePlaybackSource::Take::kMessage) break;
    m->release();
  }
  return 0;
}
