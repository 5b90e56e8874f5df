// The first stages of a network access check: what the requesting
// content's domain and sandbox decide before any policy file is asked,
// whether a target is a socket, and the user-consent stage that runs when
// policy files did not allow.
//
// These are the decisions the check object (network_access_check.h) takes;
// the consent question itself is never put (no settings store asks a user
// here).
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class SecurityContext;

enum class NetworkStage : int32_t {
  kAllowed,
  kRefused,
  kPolicyFiles,  // only policy files (then the user) can decide
};

// The player's answers the stages need.
class NetworkAccessHost {
 public:
  virtual ~NetworkAccessHost() = default;
  // A target without a scheme resolved against the context's movie.
  virtual std::string resolve(const char* target, SecurityContext* context);
  // The configuration's consent answer: 2 refuses, 3 allows, else unset.
  virtual int32_t configuredConsent() const { return 0; }
  virtual bool shuttingDown() const { return false; }
};

// "xmlsocket://" or "tlssocket://" (case ignored, after white space), a
// host name or IP literal (IPv6 in brackets; returned canonical), ':' and a
// port of 1..65535 with nothing after it.
bool parseSocketPolicyUrl(const char* url, std::string* host, int32_t* port, bool* tls);

// `mode` 1 applies the https rule and compares domains exactly; 2 allows
// the consent stage. `target` is resolved in place when it has no scheme.
NetworkStage evaluateNetworkAccess(SecurityContext* context, const char* requestingUrl, std::string& target,
                                   int32_t mode, NetworkAccessHost& host);

enum class ConsentOutcome : int32_t { kAllowed, kRefused, kWaiting };

// The consent stage of a check that policy files did not allow
// (`policyStageDone`). No question can be put on this platform, so a domain
// never asked is refused at once (and stays refused) rather than waiting
// for an answer that never comes; a configured answer still decides.
ConsentOutcome askConsent(SecurityContext* context, const char* requestingUrl, const char* targetUrl, int32_t mode,
                          bool policyStageDone, NetworkAccessHost& host);

}  // namespace tq
