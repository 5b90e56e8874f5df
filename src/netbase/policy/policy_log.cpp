/*
 * Maps policy message numbers and levels to key names and appends them as lines to a log file. One
 * constant table serves both lookups, since a level's prefix is itself an entry in it. A log
 * object's message call builds its line through these helpers, then opens, appends and closes the
 * file under the object's own lock. The path helper only computes a place from the environment;
 * its empty result, given to a log object as the path, turns writing off.
 */
#include "netbase/policy/policy_log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tq {

namespace {

struct MessageKey {
  int32_t number;
  const char* key;
};

// Numbers may be missing (79 and 90 are) because the lookup compares the number field and never
// indexes by position.
constexpr MessageKey kMessageKeys[] = {
    {55, "IDS_CONSOLE_NO_POLICY_FILE"},
    {56, "IDS_CONSOLE_BAD_POLICY_FILE"},
    {57, "IDS_CONSOLE_PREFIX_OK"},
    {58, "IDS_CONSOLE_PREFIX_WARNING"},
    {59, "IDS_CONSOLE_PREFIX_ERROR"},
    {60, "IDS_CONSOLE_GOOD_POLICY_FILE"},
    {61, "IDS_CONSOLE_BAD_POLICY_FILE_TYPE"},
    {62, "IDS_CONSOLE_NO_POLICY_FILE_TYPE"},
    {63, "IDS_CONSOLE_POLICY_FILE_NO_HEADERS"},
    {64, "IDS_CONSOLE_POLICY_FILE_REDIRECT"},
    {65, "IDS_CONSOLE_POLICY_FILE_CROSS_DOMAIN"},
    {66, "IDS_CONSOLE_TOP_URL"},
    {67, "IDS_CONSOLE_META_POLICY_HDR_UNKNOWN"},
    {68, "IDS_CONSOLE_META_POLICY_HDR_FTP"},
    {69, "IDS_CONSOLE_META_POLICY_HDR_CONFLICT"},
    {70, "IDS_CONSOLE_META_POLICY_HDR_PREV"},
    {71, "IDS_CONSOLE_POLICY_FILE_NONE_THIS_RSP"},
    {72, "IDS_CONSOLE_POLICY_FILE_SITE_NONMASTER"},
    {73, "IDS_CONSOLE_META_POLICY_BAD_BY_TYPE"},
    {74, "IDS_CONSOLE_META_POLICY_BAD_BY_FTP"},
    {75, "IDS_CONSOLE_META_POLICY_BAD_THIS_RESPONSE"},
    {76, "IDS_CONSOLE_META_POLICY_FILE_UNKNOWN"},
    {77, "IDS_CONSOLE_META_POLICY_FILE_PREV"},
    {78, "IDS_CONSOLE_META_POLICY_DEFAULT"},
    {80, "IDS_CONSOLE_POLICY_FILE_SOCK_TIMEOUT"},
    {81, "IDS_CONSOLE_META_POLICY_IMPLICIT"},
    {82, "IDS_CONSOLE_META_POLICY_REJECT"},
    {83, "IDS_CONSOLE_POLICY_FILE_TOO_BIG"},
    {84, "IDS_CONSOLE_MASTER_SELF_INVALIDATED"},
    {85, "IDS_CONSOLE_POLICY_FILE_BAD_PORT_SPEC"},
    {86, "IDS_CONSOLE_POLICY_FILE_BAD_ALLOW"},
    {87, "IDS_CONSOLE_REQUEST_ALLOWED_BY_POLICY"},
    {88, "IDS_CONSOLE_REQUEST_DENIED_NO_POLICY"},
    {89, "IDS_CONSOLE_SOCKET_UNAVAILABLE"},
    {91, "IDS_CONSOLE_POLICY_BAD_SECURE_ATTR"},
    {92, "IDS_CONSOLE_POLICY_SOCK_SECURE_ATTR"},
    {93, "IDS_CONSOLE_POLICY_REASON_DATA"},
    {94, "IDS_CONSOLE_POLICY_REASON_HEADERS"},
};

}  // namespace

// The returned pointer refers to a string literal, so it stays valid for the whole run and must
// not be freed.
const char* policyMessageKey(int32_t number) {
  for (const MessageKey& m : kMessageKeys)
    if (m.number == number) return m.key;
  return "IDS_<?>";
}

const char* policyLevelKey(int32_t level) {
  switch (level) {
    case kPolicyLogOk: return policyMessageKey(57);
    case kPolicyLogWarning: return policyMessageKey(58);
    case kPolicyLogError: return policyMessageKey(59);
    default: return "";
  }
}

std::string policyLogLine(int32_t level, int32_t number) {
  return std::string(policyLevelKey(level)) + policyMessageKey(number);
}

std::string policyLogPath() {
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  // Testing the first character rejects relative values and the empty string alike, so both fall
  // through to the home folder.
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = std::string(home) + "/.local/state";
  }
  return base + "/tq/policyfiles.txt";
}

void PolicyLogFile::message(int32_t level, int32_t number, const std::vector<std::string>&) {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> hold(lock_);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  // The error_code overload reports failure without throwing; if the folder could not be made, the
  // fopen below fails and the message is dropped. A bare file name has no parent, so this step is
  // skipped.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  // Append mode keeps earlier lines, and closing after each message makes the line readable as
  // soon as the call returns.
  FILE* f = std::fopen(path_.c_str(), "a");
  if (!f) return;  // a log that cannot be written costs nothing else
  const std::string line = policyLogLine(level, number) + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

}  // namespace tq
