/*
 * Checks the log's key lookups, the lines that reach a real file, and the choice of the log path
 * from the environment. The file part runs a policy parse with the log attached and compares the
 * whole text, so order and line feeds count too. The path part changes a process-wide variable and
 * puts it back at the end.
 */
#include "netbase/policy/policy_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tq {
namespace {

TEST(PolicyLogTest, LinesKeysAndTheFile) {
  EXPECT_EQ(policyLogLine(kPolicyLogWarning, 80), "IDS_CONSOLE_PREFIX_WARNINGIDS_CONSOLE_POLICY_FILE_SOCK_TIMEOUT");
  EXPECT_EQ(policyLogLine(kPolicyLogOk, 60), "IDS_CONSOLE_PREFIX_OKIDS_CONSOLE_GOOD_POLICY_FILE");
  // 79 is a gap in the key table, so the fallback key follows the prefix.
  EXPECT_EQ(policyLogLine(kPolicyLogError, 79), "IDS_CONSOLE_PREFIX_ERRORIDS_<?>");
  EXPECT_STREQ(policyLevelKey(1), "");

  char pattern[] = "/tmp/tq-policylog-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  {
    // Messages of a real policy file go to the log, the folder made on the way.
    PolicyLogFile log(dir + "/state/tq/policyfiles.txt");
    ServerMetaPolicy server;
    PolicyFile f("http://h.example/sub/p.xml", &server, &log);
    // Parsing still succeeds: both faults in this file are logged as warnings.
    ASSERT_TRUE(f.parse("<cross-domain-policy><site-control permitted-cross-domain-policies=\"all\"/>"
                        "<allow-access-from/></cross-domain-policy>"));
    std::ifstream in(log.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text,
              "IDS_CONSOLE_PREFIX_WARNINGIDS_CONSOLE_POLICY_FILE_SITE_NONMASTER\n"
              "IDS_CONSOLE_PREFIX_WARNINGIDS_CONSOLE_POLICY_FILE_BAD_ALLOW\n");
    PolicyLogFile nowhere("/proc/no/such/folder/policyfiles.txt");
    nowhere.message(kPolicyLogError, 83, {"u"});  // unwritable: nothing happens
  }
  const char* oldState = std::getenv("XDG_STATE_HOME");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = oldState ? oldState : "";
  setenv("XDG_STATE_HOME", dir.c_str(), 1);
  EXPECT_EQ(policyLogPath(), dir + "/tq/policyfiles.txt");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: the home folder's
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(policyLogPath(), std::string(home) + "/.local/state/tq/policyfiles.txt");
  }
  if (oldState) setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tq
