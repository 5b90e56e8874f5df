// The message channel between two threads, as two workers use it: a round
// trip of an int (one channel each way, blocking receives) and 10^5 ints
// sent in order to a thread that receives them. Link and item only: no
// script, no toplevel (the items' values are read, not materialized).
// worker_channel_peer.js times Node's worker_threads MessageChannel on the
// same two rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

#include "vm/builtins/channel/value_items.h"
#include "vm/exec/workers/message_channel_link.h"

namespace tq::bench_worker_channel {
namespace {

int64_t receiveInt(MessageChannelLink& link) {
  ChannelItem* raw = nullptr;
  if (link.receive(nullptr, true, &raw) != MessageChannelLink::kReceived) return -1;
  std::unique_ptr<ChannelItem> item(raw);
  return static_cast<IntItem*>(item.get())->value();
}

void sendInt(MessageChannelLink& link, int64_t n) {
  link.send(nullptr, -1, [n] { return new IntItem(n); });
}

void BM_ChannelIntRoundTrip(benchmark::State& state) {
  SharedRef<MessageChannelLink> ping(new MessageChannelLink(MessageChannelLink::nextId(), 1, 2));
  SharedRef<MessageChannelLink> pong(new MessageChannelLink(MessageChannelLink::nextId(), 2, 1));
  std::thread echo([&] {
    for (int64_t n; (n = receiveInt(*ping.get())) >= 0;) sendInt(*pong.get(), n + 1);
  });
  int64_t sum = 0;
  for (auto _ : state) {
    sendInt(*ping.get(), 7);
    sum += receiveInt(*pong.get());
  }
  ping->close();
  echo.join();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelIntRoundTrip)->UseRealTime();

void BM_Channel100kInOrder(benchmark::State& state) {
  constexpr int64_t kCount = 100000;
  for (auto _ : state) {
    SharedRef<MessageChannelLink> link(new MessageChannelLink(MessageChannelLink::nextId(), 1, 2));
    bool inOrder = true;
    std::thread receiver([&] {
      for (int64_t i = 0; i < kCount; ++i) inOrder &= receiveInt(*link.get()) == i;
    });
    for (int64_t i = 0; i < kCount; ++i) sendInt(*link.get(), i);
    receiver.join();
    if (!inOrder) state.SkipWithError("out of order");
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Channel100kInOrder)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq::bench_worker_channel
