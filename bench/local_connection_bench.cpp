// One LocalConnection message of 4 KB through the channel beside its
// floor. Ours: the post into the slot (with the receiver's lookup), the
// take (target name, copy out, clear) under the channel's lock, the
// header parse and the AMF0 decode of the arguments (everything delivery
// does before it calls the method). The floor: a POSIX semaphore's wait
// and post around a copy into a slot and out again, and the same AMF0
// decode of the same argument bytes.
//
//   build/bench/tq_bench_local_connection --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <semaphore.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "net/localconnection/local_connection_channel.h"
#include "net/localconnection/local_message_header.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

namespace bench_local_connection {

namespace {

using namespace tq;
using namespace tq::script2;
using namespace tq::amf;
using namespace tq::localconnection;

class BenchHost : public Script2Host {
 public:
  int movieVersion() override { return 8; }
  bool callFunction(Script2Object*, Script2Object*, uint32_t) override { return false; }
  Script2Value boxPrimitive(const Script2Value&) override { return Script2Value(); }
};

struct World {
  World() {
    if (!processHeap()) heapInit(HeapConfig());
    collector = std::make_unique<Collector>();
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    runtime = std::make_unique<Script2Runtime>(collector.get(), &host);
    runtime->setAccessChecked(false);
  }
  ~World() {
    runtime.reset();
    scope.reset();
    collector.reset();
  }
  BenchHost host;
  AmfHost amfHost;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<Script2Runtime> runtime;
};

void putString(std::vector<uint8_t>& out, const std::string& s) {
  out.push_back(2);
  out.push_back(uint8_t(s.size() >> 8));
  out.push_back(uint8_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void putNumber(std::vector<uint8_t>& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  out.push_back(0);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(bits >> shift));
}

// A version-8 header to "_bench", then "say" and two arguments: a number
// and a text that brings the message to 4,096 bytes.
struct Message {
  std::vector<uint8_t> bytes;
  uint32_t argsAt = 0;
  Message() {
    putString(bytes, "_bench");
    putString(bytes, "www.example.com");
    bytes.insert(bytes.end(), {1, 1, 1, 0});
    putNumber(bytes, 0);
    putNumber(bytes, 10);
    putString(bytes, "say");
    argsAt = uint32_t(bytes.size());
    putNumber(bytes, 7);
    putString(bytes, std::string(4096 - bytes.size() - 3, 't'));
  }
};

// Decodes the arguments as delivery does; false on an error.
bool decodeArguments(World& w, const uint8_t* bytes, uint32_t length) {
  AmfSerializer s(bytes, length, *w.runtime, w.amfHost, true);
  int values = 0;
  while (s.stream().position() < int64_t(length)) {
    Script2Value v;
    s.serialize(v, true);
    if (s.stream().error()) return false;
    benchmark::DoNotOptimize(v.word());
    ++values;
  }
  return values == 2;
}

void BM_LocalMessageThroughTheChannel(benchmark::State& state) {
  World w;
  Message m;
  LocalConnectionChannel::Parameters p;
  p.semaphoreName = "bench-local-connection";
  p.key = 0x42454E43;
  p.uid = 1;
  LocalConnectionChannel channel(p, {});
  channel.registerName("_bench", 3, 3, '3');
  std::vector<uint8_t> taken;
  taken.reserve(LocalConnectionChannel::kMessageCapacity);
  for (auto _ : state) {
    channel.lock();
    if (channel.postMessage(m.bytes.data(), uint32_t(m.bytes.size()), 10, 3, 3) != 1) state.SkipWithError("post");
    channel.unlock();
    channel.lock();
    std::string target;
    channel.readTargetName(&target, 1024);
    const uint32_t length = channel.messageLength();
    taken.assign(channel.messageBytes(), channel.messageBytes() + length);
    channel.clearMessage();
    channel.unlock();
    LocalMessageHeader h;
    if (!parseMessageHeader(taken.data(), uint32_t(taken.size()), &h) ||
        !decodeArguments(w, taken.data() + h.end, uint32_t(taken.size() - h.end)))
      state.SkipWithError("deliver");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}
BENCHMARK(BM_LocalMessageThroughTheChannel);

void BM_FloorSemaphoreCopyAndDecode(benchmark::State& state) {
  World w;
  Message m;
  sem_t sem;
  sem_init(&sem, 0, 1);
  std::vector<uint8_t> slot(LocalConnectionChannel::kMessageCapacity);
  std::vector<uint8_t> taken(LocalConnectionChannel::kMessageCapacity);
  for (auto _ : state) {
    sem_wait(&sem);
    std::memcpy(slot.data(), m.bytes.data(), m.bytes.size());
    sem_post(&sem);
    sem_wait(&sem);
    std::memcpy(taken.data(), slot.data(), m.bytes.size());
    sem_post(&sem);
    if (!decodeArguments(w, taken.data() + m.argsAt, uint32_t(m.bytes.size() - m.argsAt)))
      state.SkipWithError("decode");
  }
  sem_destroy(&sem);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.bytes.size()));
}
BENCHMARK(BM_FloorSemaphoreCopyAndDecode);

}  // namespace

}  // namespace bench_local_connection
