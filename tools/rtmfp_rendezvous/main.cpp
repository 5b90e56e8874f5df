// tq-rtmfp-rendezvous --key HEX32 [--app APP]: serves "rtmfp://127.0.0.1:PORT/APP"
// connects on a free port of 127.0.0.1 until its standard input ends. It
// first prints "port PORT peer PEERID" and then, as they come, the lines of
// its log (the commands it heard, each connect's tcUrl).
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/rtmfp/glue/testing/rendezvous_host.h"

namespace {

bool parseKey(const char* text, uint8_t out[16]) {
  if (!text || std::strlen(text) != 32) return false;
  for (int i = 0; i < 32; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  for (int i = 0; i < 16; ++i) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    out[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint8_t key[16];
  if (argc != 3 || std::strcmp(argv[1], "--key") != 0 || !parseKey(argv[2], key)) {
    std::fprintf(stderr, "usage: tq-rtmfp-rendezvous --key HEX32 (the clients' RTMFPSessionKey)\n");
    return 2;
  }
  tq::rtmfp::RendezvousHost host(key);
  if (!host.start()) {
    std::fprintf(stderr, "tq-rtmfp-rendezvous: no socket on 127.0.0.1\n");
    return 1;
  }
  std::printf("port %u peer %s\n", unsigned(host.port()), host.peerIdHex().c_str());
  std::fflush(stdout);
  size_t shown = 0;
  for (;;) {
    pollfd in{0, POLLIN, 0};
    const int ready = poll(&in, 1, 20);
    const auto log = host.log();
    for (; shown < log.size(); ++shown) std::printf("%s\n", log[shown].c_str());
    std::fflush(stdout);
    if (ready > 0) {
      char buffer[256];
      if (read(0, buffer, sizeof buffer) <= 0) break;
    }
  }
  host.stop();
  return 0;
}
