// Chunking 100 MB of interleaved media (audio 417-byte and video 24 KB
// messages) through the RTMP chunk writer and back through the reader, one
// thread, beside a plain memcpy of the same bytes as the ceiling.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "net/rtmp/chunk_reader.h"
#include "net/rtmp/chunk_writer.h"

namespace bench_rtmp_chunks {

namespace {

using namespace tq::rtmp;

constexpr size_t kTotal = 100u << 20;

// Hands out preallocated messages until its byte budget is spent.
struct Pool {
  std::vector<MediaMessage*> messages;
  size_t next = 0;
  size_t budget = 0;
  uint32_t timestamp = 0;
  uint32_t step = 0;
  // The four messages of a pool have different fill bytes, 1 to 4, and keep the reference from
  // create until the pool is destroyed.
  Pool(uint8_t type, uint32_t length, uint32_t stepMs) : step(stepMs) {
    for (int i = 0; i < 4; ++i) {
      MediaMessage* m = MessageBuffer::create(length);
      m->setLength(length);
      std::memset(m->data(), i + 1, length);
      m->setType(type);
      messages.push_back(m);
    }
  }
  ~Pool() {
    for (auto* m : messages) m->release();
  }
  // Pull callback for a chunk stream: hands out the four messages in turn, and null ends the
  // supply once the budget cannot cover a whole message. The audio budget of 10,485,760 bytes
  // gives 25,145 messages of 417 and leaves 295 unused. The timestamp steps before use, so the
  // first audio one is 26.
  static MediaMessage* source(void* data, int32_t, int32_t* streamId, uint32_t* ts) {
    auto* p = static_cast<Pool*>(data);
    MediaMessage* m = p->messages[p->next % p->messages.size()];
    if (p->budget < m->length()) return nullptr;
    p->budget -= m->length();
    ++p->next;
    *streamId = 1;
    *ts = p->timestamp += p->step;
    return m;
  }
};

struct Out {
  std::vector<uint8_t> bytes;
  size_t used = 0;
  static int32_t write(void* data, const uint8_t* b, int32_t n) {
    auto* o = static_cast<Out*>(data);
    // Grows to twice what is needed, so a run of small writes does not copy the bytes so far every
    // time.
    if (o->used + size_t(n) > o->bytes.size()) o->bytes.resize((o->used + size_t(n)) * 2);
    std::memcpy(o->bytes.data() + o->used, b, size_t(n));
    o->used += size_t(n);
    return n;
  }
};

// Writes about kTotal payload bytes (what fits in whole messages); returns
// the payload bytes written.
size_t writeAll(Out& out) {
  size_t payload = 0;
  Pool audio(8, 417, 26), video(9, 24 * 1024, 40);
  audio.budget = kTotal / 10;
  video.budget = kTotal - audio.budget;
  ChunkStreamState* a = new ChunkStreamState;
  ChunkStreamState* v = new ChunkStreamState;
  a->setSource(&Pool::source, &audio);
  v->setSource(&Pool::source, &video);
  {
    // The pools are declared outside this scope, so the writer is gone before they release the
    // messages it was reading from.
    ChunkWriter writer;
    writer.setFlowControl(false);
    writer.setOutput(&Out::write, &out);
    uint8_t block[kHandshakeBlockSize] = {};
    ChunkEvent e;
    // No far end exists here, so the arrival of its first block is reported by hand, before the
    // streams are added.
    e.code = kFirstBlockReceived;
    e.block = block;
    writer.handleEvent(e);
    writer.addStream(a, 100, kKindAudio);
    writer.addStream(v, 1, kKindVideo);
    bool progress = true;
    // The loop goes by the flag and not by the pointer, so a call that returns null but reports
    // progress does not end it.
    while (progress) {
      // Returned messages stay in the pools.
      if (MediaMessage* m = writer.writeChunks(&progress)) payload += m->length();
    }
    writer.closeStream(a);
    writer.closeStream(v);
  }
  return payload;
}

void BM_ChunkWriter(benchmark::State& state) {
  Out out;
  // An eighth above the payload leaves room for chunk headers. The memory is reused between
  // iterations, with used alone set back.
  out.bytes.resize(kTotal + kTotal / 8);
  for (auto _ : state) {
    out.used = 0;
    benchmark::DoNotOptimize(writeAll(out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_ChunkWriter)->Unit(benchmark::kMillisecond);

struct In {
  const uint8_t* bytes;
  size_t size;
  size_t pos = 0;
  static int32_t read(void* data, uint8_t* dst, int32_t count, bool* more) {
    auto* in = static_cast<In*>(data);
    size_t n = std::min(size_t(count), in->size - in->pos);
    std::memcpy(dst, in->bytes + in->pos, n);
    in->pos += n;
    *more = in->pos < in->size;
    return int32_t(n);
  }
};

void BM_ChunkReader(benchmark::State& state) {
  Out out;
  out.bytes.resize(kTotal + kTotal / 8);
  size_t written = writeAll(out);
  size_t payload = 0;
  for (auto _ : state) {
    In in{out.bytes.data(), out.used};
    ChunkReader reader;
    reader.setInput(&In::read, &in);
    payload = 0;
    bool more = true;
    for (;;) {
      // A null message ends the pass. Unlike the writer's, messages from the reader are released
      // here after being counted.
      MediaMessage* m = reader.readMessage(&more);
      if (!m) break;
      payload += m->length();
      m->release();
    }
  }
  // payload restarts per pass, so this compares the last pass with what was encoded.
  if (payload != written) state.SkipWithError("payload mismatch");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_ChunkReader)->Unit(benchmark::kMillisecond);

void BM_MemcpyCeiling(benchmark::State& state) {
  std::vector<uint8_t> a(kTotal, 1), b(kTotal);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kTotal);
    benchmark::DoNotOptimize(b.data());
    // Makes the compiler treat the copied bytes as read, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTotal));
}
BENCHMARK(BM_MemcpyCeiling)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench_rtmp_chunks
