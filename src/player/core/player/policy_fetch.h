// The player's policy-file fetches: each URL policy file its manager asks
// for is loaded through the player's URL loading, on the player's own
// behalf (no content asked for it), into a consumer that hands the
// response (final URL, body, headers) back to the manager.
#pragma once

#include <string>
#include <vector>

#include "netbase/policy/policy_file_manager.h"

namespace tq {

class CorePlayer;
class Collector;
class LoaderUrlRequestHandler;

class PlayerPolicyFetcher final : public PolicyFileFetcher {
 public:
  PlayerPolicyFetcher(Collector* collector, LoaderUrlRequestHandler* loading)
      : collector_(collector), loading_(loading) {}
  void setManager(PolicyFileManager* manager) { manager_ = manager; }
  void fetchPolicyFile(const std::string& url) override;

 private:
  Collector* collector_;
  LoaderUrlRequestHandler* loading_;
  PolicyFileManager* manager_ = nullptr;
};

// The policy log of a player whose configuration turns "PolicyFileLog" on:
// one line per message in "policyfiles.txt" of the player's log folder
// (the file the globals start afresh unless "PolicyFileLogAppend" is on).
class PlayerPolicyLog final : public PolicyLog {
 public:
  explicit PlayerPolicyLog(const CorePlayer* player) : player_(player) {}
  void message(int32_t level, int32_t number, const std::vector<std::string>& arguments) override;

 private:
  const CorePlayer* player_;
};

}  // namespace tq
