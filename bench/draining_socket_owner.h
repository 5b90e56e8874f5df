// The owner both socket benchmarks give a script connection: it drains
// every arrival as a script's readBytes would, and says when the stream
// ended or failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netbase/socket/script_socket_connection.h"

namespace tq::bench {

class DrainingOwner : public SocketConnectionOwner {
 public:
  Toplevel* socketToplevel() const override { return nullptr; }
  void checkSocketAccess(const std::string&, const std::string&, int32_t, AccessDone done) override { done(true); }
  void dispatchGateRefusal(const std::string&) override { finished = true; }
  void dispatchConnect() override {}
  void dispatchSocketData(long n) override {
    received += uint64_t(n);
    // What a script's readBytes does with each arrival.
    const uint64_t unread = connection->unreadBytes();
    while (scratch.size() < unread) scratch.resize(scratch.size() * 2 + 65536);
    connection->read(scratch.data(), uint32_t(unread));
  }
  void dispatchClose() override {
    finished = true;
    connection->close();
  }
  void dispatchOutputProgress(uint64_t, uint64_t) override {}
  void dispatchSocketError() override {
    finished = true;
    failed = true;
    connection->close();
  }
  void dispatchTimeout() override {}
  void tlsOutcome(int32_t code) override { outcome = code; }
  void connectionReleased(bool) override { connection = nullptr; }
  void connectionDestroyed() override { connection = nullptr; }

  ScriptSocketConnection* connection = nullptr;
  std::vector<uint8_t> scratch;
  uint64_t received = 0;
  bool finished = false;
  bool failed = false;
  int32_t outcome = -1;  // the TLS outcome, when there is one
};

}  // namespace tq::bench
