// One sending and one receiving flow between two instances on the virtual
// clock, driven by fuzzer-chosen writes, fragments and acknowledgements.
//
// Input: a list of steps, each a byte picking the step and its operands:
//   0: write a message (length from the input, optional time limits);
//   1: hand the receiving flow a fragment (flags, sequence and forward
//      numbers as VLUs, payload);
//   2: hand the sending flow an acknowledgement (type, window, cumulative,
//      bitmap bytes or range pairs);
//   3: let time pass (carrying what the ends send, each packet maybe lost);
//   4: change the delivery mode; 5: close the sending flow.
//
// Rules: nothing reads past the input (ASan); stored, undelivered bytes stay
// within the capacity bound; the sender's outstanding bytes never exceed
// what it queued plus the session's count; the window never drops below
// one packet's worth of the floor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "net/rtmfp/flow/testing/flow_pair.h"
#include "net/rtmfp/support/vlu.h"

namespace {

using namespace tq::rtmfp;
using tq::fuzz::check;

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  uint64_t vlu() {
    uint64_t v = 0;
    const int n = decodeVlu(p, &v, end);
    if (n <= 0) {
      p = end;
      return 0;
    }
    p += n;
    return v;
  }
  size_t take(size_t n) {
    n = std::min<size_t>(n, size_t(end - p));
    p += n;
    return n;
  }
};

class FlowWorld {
 public:
  void run(const uint8_t* data, size_t size) {
    auto pair = std::make_unique<VirtualFlowPair>();
    pair->b.listener.keepData = false;
    pair->b.listener.capacity = 4096;
    SendFlow* send = pair->openFlow(1u << 20, 2);
    if (!send || !send->isBound()) {
      RefObject::releaseIfAny(send);
      return;
    }
    auto session = pair->sessionOf(pair->b);
    auto* receive = new ReceiveFlow(pair->b.engine, session.get(), 777, nullptr, nullptr, false);
    receive->accept(4096, 1, 0);
    uint32_t drop = 0;
    pair->filter = [&drop](int, Bytes&) { return ((drop = drop * 1103515245 + 12345) >> 16) % 4 != 0; };
    std::vector<uint8_t> copy(data, data + size);
    Reader r{copy.data(), copy.data() + copy.size()};
    const uint64_t now0 = pair->b.host.getCurrentTime();
    for (int steps = 0; r.p < r.end && steps < 200; ++steps) {
      switch (r.byte() % 6) {
        case 0: {
          const size_t n = std::min<size_t>(r.vlu(), 20000);
          std::vector<uint8_t> message(n, 0x5a);
          MessageLimits limits{int32_t(r.byte()) * 10, int32_t(r.byte() % 4) - 2};
          send->write(message.data(), message.size(), (r.byte() & 1) ? &limits : nullptr);
          break;
        }
        case 1: {
          const uint8_t flags = r.byte();
          const uint64_t sequence = r.vlu();
          const uint64_t back = r.vlu();
          const uint8_t* payload = r.p;
          const size_t n = r.take(r.byte() * 8);
          receive->onData(payload, n, flags, sequence, back > sequence ? 0 : sequence - back,
                          pair->b.host.getCurrentTime());
          break;
        }
        case 2: {
          const uint8_t type = (r.byte() & 1) ? 0x50 : 0x51;
          const uint64_t window = r.vlu();
          const uint64_t cumulative = r.vlu();
          const uint8_t* rest = r.p;
          const size_t n = r.take(r.byte());
          send->onAcknowledgement(type, window, cumulative, rest, rest + n);
          break;
        }
        case 3:
          pair->run(10 * (1 + r.byte() % 50), 10);
          break;
        case 4:
          receive->setDeliveryMode(r.byte() % 3);
          break;
        default:
          send->close();
          break;
      }
      check(receive->storedBytes() <= 4096 + ReceiveFlow::kStoreSlack);
      if (auto sa = pair->sessionOf(pair->a)) {
        check(sa->cwnd >= 1024);
        check(send->outstandingBytes() <= send->queuedBytes() + sa->bytesInFlight());
      }
    }
    (void)now0;
    receive->detach();
    RefObject::release(receive);
    RefObject::release(send);
  }
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(FlowWorld)
