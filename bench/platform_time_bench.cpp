// Reading the clocks and converting dates to local time are on the frame and
// date paths, and events hand work between threads; these measure their cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/threads/safe_thread.h"
#include "platform/time/clock.h"
#include "platform/time/time_zone.h"

namespace bench_platform_time {

namespace {

void BM_TimerMilliseconds(benchmark::State& state) {
  tq::initTimerBase();
  for (auto _ : state) benchmark::DoNotOptimize(tq::getTimerMilliseconds());
}
BENCHMARK(BM_TimerMilliseconds);

void BM_NamedZoneOffset(benchmark::State& state) {
  tq::TimeZoneProvider provider;
  tq::NamedTimeZone* zone = provider.open("Europe/Berlin");
  if (!zone) {
    state.SkipWithError("no zoneinfo");
    return;
  }
  double ms = 1.7e12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zone->offset(ms));
    ms += 3.6e6;
  }
  zone->release();
}
BENCHMARK(BM_NamedZoneOffset);

// One signal and one wake-up between two threads.
void BM_EventPingPong(benchmark::State& state) {
  tq::TEvent ping, pong;
  std::atomic<bool> quit{false};
  std::thread other([&] {
    while (ping.wait(0xFFFFFFFFu) == 0 && !quit.load()) pong.signal();
  });
  for (auto _ : state) {
    ping.signal();
    pong.wait(0xFFFFFFFFu);
  }
  quit = true;
  ping.signal();
  other.join();
}
BENCHMARK(BM_EventPingPong);

}  // namespace

}  // namespace bench_platform_time
