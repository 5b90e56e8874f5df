// The per-frame service of a player's connections: 4 connections with 16
// queued 1 KB commands each ("_result" answers to pending responders and
// "onStatus" events), handled in one serviceAll, against the 16.67 ms of a
// 60 fps frame (goal: under 5 %, 833 us). No network: the transports are
// refused and the commands are queued as the receive thread would.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "net/amf/amf_stream.h"
#include "net/netconnection/net_connection_core.h"

namespace {

using namespace tq;
using namespace tq::netconnection;

class Refused final : public rtmp::RtmpTransportFactory {
 public:
  std::unique_ptr<rtmp::RtmpTransport> create(const rtmp::TransportAttempt&) override { return nullptr; }
};

class Client final : public NetConnectionClient {
 public:
  bool onStatus(const CommandValue& info) override {
    benchmark::DoNotOptimize(info.members.size());
    return true;
  }
  bool invokeClientMethod(const std::string&, const std::vector<CommandValue>&, CommandValue*) override {
    return false;
  }
};

class Responder final : public CallResponder {
 public:
  bool onResult(const CommandValue& v) override {
    benchmark::DoNotOptimize(v.text.size());
    return true;
  }
  bool onStatus(const CommandValue&) override { return true; }
};

std::vector<uint8_t> command(const char* name, double tx, const CommandValue& payload) {
  amf::AmfStream out;
  writeAmf0(out, CommandValue::of(name));
  writeAmf0(out, CommandValue::of(tx));
  writeAmf0(out, CommandValue::null());
  writeAmf0(out, payload);
  return std::vector<uint8_t>(out.buffer(), out.buffer() + out.position());
}

void BM_ServiceAllFourConnections(benchmark::State& state) {
  Refused factory;
  Client client;
  NetConnectionList list;
  ConnectOptions options;
  options.transportFactory = &factory;
  // A core stays listed while its transport is open; a refused one is not,
  // so the measured part runs the per-core work directly, as serviceAll does.
  std::vector<std::shared_ptr<NetConnectionCore>> cores;
  for (int i = 0; i < 4; ++i) {
    bool result = false;
    cores.push_back(list.connect(&client, "rtmp://bench.invalid/app", false, {}, options, &result));
  }
  CommandValue info = CommandValue::status("Bench.Status", "status");
  info.set("description", CommandValue::of(std::string(960, 'd')));
  const std::vector<uint8_t> status = command("onStatus", 0, info);
  auto responder = std::make_shared<Responder>();
  std::vector<int> next(cores.size(), 2);  // the connect took number 1
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < cores.size(); ++i) {
      NetConnectionCore* core = cores[i].get();
      rtmp::RtmpStream* channel = core->commandChannel();
      for (int k = 0; k < 16; ++k) {
        if (k % 2 == 0) {
          channel->appendReceived(channel->createMessage(20, status.data(), uint32_t(status.size()), 0));
        } else {
          // An answer to a call: the responder is registered first.
          core->call("m", responder, {});
          channel->clearOutgoing();
          const std::vector<uint8_t> answer = command("_result", next[i]++, CommandValue::of(std::string(1000, 'r')));
          channel->appendReceived(channel->createMessage(20, answer.data(), uint32_t(answer.size()), 0));
        }
      }
    }
    state.ResumeTiming();
    for (auto& core : cores) {
      core->receiveCommands();
      core->raisePendingStatusCodes();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(BM_ServiceAllFourConnections)->Unit(benchmark::kMicrosecond);

}  // namespace
