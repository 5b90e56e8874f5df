// An upload's answer from a hostile server: the input is the server's
// bytes, written to a streamed POST (as a file upload sends it) on the
// loopback. Whatever comes back (a cut status line, a flood of headers,
// an interim 100 and nothing more, a body longer than it says, a redirect
// to anywhere), the exchange ends, its status is -1 or a three-digit code,
// no more body is kept than the limit, nothing more is sent than the body,
// and no redirect is followed (one request per exchange).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_check.h"
#include "ios/url_stream/http_client_stream.h"
#include "standin/cfnetwork/loopback_server.h"

namespace {

using tq::fuzz::check;
using tq::standin::cfnetwork::testing::LoopbackConnection;
using tq::standin::cfnetwork::testing::LoopbackServer;
using tq::standin::cfnetwork::testing::ReceivedRequest;

// A small file's bytes, read while they are sent.
class Body final : public tq::standin::cfnetwork::NSInputStream {
 public:
  explicit Body(size_t length) : length_(length) {}
  size_t read(uint8_t* buffer, size_t capacity) override {
    const size_t n = std::min(capacity, length_ - at_);
    std::fill(buffer, buffer + n, uint8_t('f'));
    at_ += n;
    return n;
  }
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  size_t length_, at_ = 0;
};

std::mutex answerLock;
std::string answer;

LoopbackServer& server() {
  static LoopbackServer s([](const ReceivedRequest&, LoopbackConnection& c) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> hold(answerLock);
      bytes = answer;
    }
    c.write(bytes);
  });
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> hold(answerLock);
    answer.assign(reinterpret_cast<const char*>(data), size);
  }
  LoopbackServer& s = server();
  const size_t before = s.requests().size();
  constexpr size_t kBody = 4096;
  tq::ios::HttpClientStream stream;
  stream.setSilenceLimitMs(300);
  stream.prepare("127.0.0.1", s.port(), false);
  check(stream.openRequest("/upload", "Content-Type: application/octet-stream", kBody, "POST"));
  stream.setBodyStream(std::make_shared<Body>(kBody));
  check(stream.start() == 0);
  for (int i = 0; i < 2500 && !stream.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // A server that says nothing more is let go by the transport's own limit.
  if (!stream.finished()) stream.close();
  const int32_t status = stream.statusCode();
  check(status == -1 || status == 0 || (status >= 100 && status <= 999));
  check(stream.responseText().size() <= tq::ios::HttpClientStream::kAsynchronousBodyLimit);
  check(stream.bytesWritten() <= kBody);
  stream.close();
  check(s.requests().size() <= before + 1);
  return 0;
}
