// Fuzzes the debugger's side of the wire: the bytes a debugger sends, cut
// into reads at points the input chooses, go through reassembly and the
// session routing, and every message that comes out is dispatched to a
// session. Whatever the lengths, types and fields claim: no crash, memory
// bounded by the 16 MB message cap, a broken stream stays broken, and each
// message reaches the queue whole (its payload no longer than announced).
//
// The first byte picks the read size (1-256 bytes); the rest is the stream.
#include <cstdint>
#include <cstring>
#include <memory>

#include "diagnostics/debugger/debug_routing.h"
#include "diagnostics/debugger/debug_session.h"
#include "fuzz_check.h"

namespace {

using tq::fuzz::check;

// A player that answers from defaults and never halts.
class QuietHost : public tq::DebugPlayerHost {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = size_t(data[0]) + 1;
  ++data;
  --size;
  QuietHost host;
  auto group = std::make_shared<tq::DebugSessionGroup>();
  tq::DebugSession session(&host);
  session.attach(group);
  tq::DebugSession worker(&host);
  worker.attach(group);
  tq::DebugRouting& routing = group->connection()->routing();
  bool broken = false;
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    const bool ok = routing.receive(data + at, n);
    check(!(broken && ok));  // once broken, nothing more is cut
    broken = !ok;
    for (tq::DebugSession* s : {&session, &worker}) {
      while (std::unique_ptr<tq::DebugQueueItem> item = s->queue().pop()) {
        check(item->payload.size() <= tq::debugwire::kMaxPayloadBytes);
        s->handleMessage(item->type, item->payload.data(), item->payload.size());
      }
    }
  }
  // Every request also runs with whatever payload the input ends with.
  for (uint32_t type = 0; type <= 60; ++type) session.handleMessage(type, data, size < 64 ? size : 64);
  return 0;
}
