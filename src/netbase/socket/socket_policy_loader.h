#pragma once
// Socket policy files over TCP: each file the policy manager asks for is
// loaded on a thread of its own, which connects to the file's host and
// port, writes the request and gathers the answer within the exchange's
// size and time limits (socket_policy_exchange.h), holding the host's
// virtual clock still meanwhile (a run on a virtual clock would otherwise
// time the load out in frames rather than in the network's time). A
// "tlssocket://" file is asked over TLS (the shared CA setting; a server
// whose chain or name does not verify gives no file). The answers are
// handed to the manager on the main thread (`poll`, from the manager's
// service pass), with whether the server was reached.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netbase/policy/policy_file_manager.h"
#include "platform/threads/safe_thread.h"

namespace tq {

class PlayerSocketPolicyFetcher final : public SocketPolicyFetcher {
 public:
  // `limitMs` bounds each load (the implicit loads' limit by default).
  explicit PlayerSocketPolicyFetcher(PolicyFileManager* manager, int32_t limitMs = 0);
  // Loads still running are abandoned: their threads end on their own.
  ~PlayerSocketPolicyFetcher() override;
  void fetchSocketPolicy(const std::string& url, const std::string& host, int32_t port) override;
  void poll() override;
  size_t running() const { return jobs_.size(); }

  struct Job;

 private:
  struct Running;
  PolicyFileManager* manager_;
  int32_t limitMs_;
  std::vector<std::unique_ptr<Running>> jobs_;
};

}  // namespace tq
