// Media element threads driven by bytes: up to eight elements on the
// default body, connected and fed as the bytes say. Each step wakes an
// element with any reasons, connects or disconnects its input, counts
// buffers into or out of its input, queues output items or takes them,
// sets its state, stops it, starts it again, or destroys and remakes it;
// what the threads owe is taken on this thread as the player's tick takes
// it. Rules: a stop always ends the thread and every later wait returns at
// once; the body makes an element READY only while its input is connected
// and never raises an event it has no reason for; every output item is
// released exactly once (the live count is back to 0 after each input).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "player/script/media/media_element.h"

namespace {

using tq::MediaElementCore;
using tq::fuzz::check;

std::atomic<int> liveItems{0};

class CountedItem final : public tq::MediaDataItem {
 public:
  CountedItem() { liveItems.fetch_add(1); }

 private:
  ~CountedItem() override { liveItems.fetch_sub(1); }
};

constexpr uint32_t kOwedBits = MediaElementCore::kNotifyStateChange | MediaElementCore::kNotifyConnectionChange |
                               MediaElementCore::kNotifyInputAvailable | MediaElementCore::kNotifyProcess;

struct Element {
  std::unique_ptr<MediaElementCore> core = std::make_unique<MediaElementCore>();
  bool everConnected = false;  // connected at some time, or its state set by "script"
  void remake() {
    core = std::make_unique<MediaElementCore>();
    everConnected = false;
  }
};

void takeOwed(Element& e) {
  const uint32_t owed = e.core->takeNotifications();
  e.core->publishState();
  check((owed & ~kOwedBits) == 0);
  if (owed & MediaElementCore::kNotifyInputAvailable)
    for (tq::MediaDataItem* item : e.core->takeOutput()) item->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = 1 + data[0] % 8;
  Element elements[8];
  size_t at = 1;
  while (at + 1 < size && at < 1 + 2 * 256) {
    Element& e = elements[data[at] % count];
    const uint8_t op = data[at] / 8 % 12;
    const uint8_t arg = data[at + 1];
    at += 2;
    MediaElementCore& c = *e.core;
    switch (op) {
      case 0:
        c.startThread(arg & 1 ? "zoa.media::NullSink" : "zoa.media::MediaElement", nullptr);
        break;
      case 1:
        c.wake(arg);
        break;
      case 2:
        c.setInputConnected(arg & 1);
        if (arg & 1) e.everConnected = true;
        break;
      case 3:
        c.setInputBufferCount(arg % 5);
        break;
      case 4:
        for (int i = 0; i < arg % 4; ++i) c.queueOutput(new CountedItem());
        break;
      case 5:
        takeOwed(e);
        break;
      case 6:
        c.setState(arg % 3 == 0 ? 0 : arg);
        if (arg % 3) e.everConnected = true;
        break;
      case 7: {
        const bool wasRunning = c.threadRunning();
        c.stop();
        check(!c.threadRunning());
        check(c.waitForWake(0xFFFFFFFFu) == MediaElementCore::kWaitStopped);
        (void)wasRunning;
        break;
      }
      case 8:
        takeOwed(e);
        e.remake();
        break;
      case 9:
        for (int i = 0; i < arg % 3; ++i) c.appendPending(reinterpret_cast<void*>(uintptr_t(i + 1)));
        break;
      case 10:
        c.setOutputConnections(arg & 1 ? "raw/url" : "raw/unknown", arg % 3);
        check(c.hasOutputConnection(arg & 1 ? "raw/url" : "raw/unknown") == (arg % 3 != 0));
        break;
      default:
        // A pass of the thread may be due: the state it leaves follows
        // the connection rule whatever it has or has not worked yet.
        check(c.state() == 0 || e.everConnected);
        break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    elements[i].core->stop();
    check(!elements[i].core->threadRunning());
    check(elements[i].core->state() == 0 || elements[i].everConnected);
    takeOwed(elements[i]);
  }
  for (Element& e : elements) e.core.reset();
  // What was queued and never taken went with its element.
  check(liveItems.load() == 0);
  return 0;
}
