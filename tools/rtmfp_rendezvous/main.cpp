// tq-rtmfp-rendezvous --key HEX32 [--app APP]: serves connects to
// "rtmfp://127.0.0.1:PORT/APP" (APP "live" unless given) on a free port of
// 127.0.0.1 until it is told to end (SIGTERM or SIGINT). It first prints
// "uri URI peer PEERID" and then, as they come, the lines of its log (the
// commands it heard, each connect's tcUrl).
#include <csignal>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "net/rtmfp/glue/testing/rendezvous_host.h"

namespace {

volatile std::sig_atomic_t gEnd = 0;

void onSignal(int) { gEnd = 1; }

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
  bool haveKey = false;
  std::string app = "live";
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc)
      haveKey = parseKey(argv[++i], key);
    else if (std::strcmp(argv[i], "--app") == 0 && i + 1 < argc && *argv[i + 1])
      app = argv[++i];
    else
      usage = true;
  }
  if (usage || !haveKey) {
    std::fprintf(stderr, "usage: tq-rtmfp-rendezvous --key HEX32 [--app APP] (the key: the clients' RTMFPSessionKey)\n");
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  tq::rtmfp::RendezvousHost host(key, app);
  if (!host.start()) {
    std::fprintf(stderr, "tq-rtmfp-rendezvous: no socket on 127.0.0.1\n");
    return 1;
  }
  std::printf("uri %s peer %s\n", host.uri().c_str(), host.peerIdHex().c_str());
  std::fflush(stdout);
  size_t shown = 0;
  while (!gEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto log = host.log();
    for (; shown < log.size(); ++shown) std::printf("%s\n", log[shown].c_str());
    std::fflush(stdout);
  }
  host.stop();
  return 0;
}
