// The policy log: one line per policy message, the level's prefix key then
// the message's key (on this platform a message's text is its key name, so
// the arguments do not appear), e.g.
// "IDS_CONSOLE_PREFIX_WARNING" "IDS_CONSOLE_POLICY_FILE_SOCK_TIMEOUT" on one
// line. Written to "policyfiles.txt" in the state folder when the player's
// configuration turns the log on; the configuration and the player's
// trace and debugger outputs are the owner's to wire.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "netbase/policy/policy_file.h"

namespace tq {

// The key of a message number; "IDS_<?>" for numbers without one.
const char* policyMessageKey(int32_t number);
// The prefix key of a level (OK 0, warning 2, error 3), "" for others.
const char* policyLevelKey(int32_t level);
// "<prefix key><message key>" as a log line without its line feed.
std::string policyLogLine(int32_t level, int32_t number);

// $XDG_STATE_HOME, else $HOME/.local/state, then "tq/policyfiles.txt";
// empty when neither variable names an absolute folder.
std::string policyLogPath();

// Appends each message's line to a file (the folder is made when missing).
class PolicyLogFile : public PolicyLog {
 public:
  explicit PolicyLogFile(std::string path) : path_(std::move(path)) {}
  void message(int32_t level, int32_t number, const std::vector<std::string>& arguments) override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex lock_;
};

}  // namespace tq
