// The immediate check of a URL that content wants to load, navigate to or
// send to, against the content's security context: user action, the
// player's networking mode, scheme syntax, refused schemes, script URLs,
// blocked ports, the context's policy and its sandbox kind. Checks whose
// answer may have to wait for policy files or the user run afterwards
// (netbase/policy); this one never waits.
//
// The player answers what only it knows through UrlAccessHost. Refusals are
// reported through the table's SecurityAccessHost (only while reporting is
// on and a debugger listens), like every other sandbox refusal.
#pragma once

#include <cstdint>

namespace tq {

class ParsedUrl;
class SecurityContext;

enum UrlAccessVerdict : int32_t {
  kUrlAccessNoDecision = 0,   // no URL, no domain, or a local kind's other request
  kUrlAccessAllowed = 1,
  kUrlAccessLocalInbound = 5,  // local data from a network sandbox, or the policy refuses
  kUrlAccessOutbound = 6,      // refused scheme, or local-with-file content leaving the machine
  kUrlAccessMalformedScheme = 7,
  kUrlAccessNetworkingOff = 8,
  kUrlAccessBlockedPort = 9,
  kUrlAccessScriptUrl = 10,
  kUrlAccessNeedsUserAction = 11,
};

// Networking modes of the player.
enum NetworkingMode : int32_t { kNetworkingAll = 0, kNetworkingInternal = 1, kNetworkingNone = 2 };

// Report reasons (message numbers) that follow a refusal.
enum UrlAccessReason : int32_t {
  kReasonLocalOutbound = 50,
  kReasonLocalInbound = 51,
  kReasonQuestionableScripting = 95,
};

class UrlAccessHost {
 public:
  virtual ~UrlAccessHost() = default;
  // The player handles a user input event, or its configuration treats user
  // action as always present.
  virtual bool userActionPresent() const = 0;
  virtual int32_t networkingMode() const { return kNetworkingAll; }
  // The URL resolved against the context's movie (the player's resolution).
  virtual void resolve(const char* url, SecurityContext* context, ParsedUrl& out);
  // Whether the text starts with a mounted volume's name (none here).
  virtual bool startsWithMountedVolume(const char* url) const { return false; }
};

// True for application content, content with runtime privileges, or while
// the host says a user acted.
bool isUserInitiatedOrPrivileged(const SecurityContext* context, const UrlAccessHost& host);

// `kind`: the request kind (1 data, 2 and 3 level and clip loads, 5
// navigation, ...). `userActionRequired`: the request is refused (11)
// without user action unless the content is privileged.
int32_t checkUrlAccess(const char* url, SecurityContext* context, int32_t kind, bool userActionRequired,
                       UrlAccessHost& host);

}  // namespace tq
