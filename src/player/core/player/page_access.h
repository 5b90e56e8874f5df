// Whether a movie may reach beyond the player: script access to the
// hosting page (script URLs, named windows, container commands, external
// calls), the URL prefixes navigation may open for each sandbox kind, and
// the window names a local movie's named targets are sent to.
//
// The decisions are CorePlayer members (page_access.cpp); this header holds
// their constants. The script-access mode is a player setting ("always",
// "never", "sameDomain"; unset behaves as "sameDomain") and the scripting
// switch another; both are set before content runs. The hosting page comes
// from the platform (`PlatformPlayer::hostPageUrl`): this platform has none,
// so page-dependent answers follow the no-page rules unless a platform
// (a test's) gives one.
#pragma once

#include <cstdint>

namespace tq {

enum ScriptAccessMode : int32_t {
  kScriptAccessUnset = 0,
  kScriptAccessAlways = 1,
  kScriptAccessNever = 2,
  kScriptAccessSameDomain = 3,
};

// getPageUrlContext's answers.
enum PageUrlStatus : int32_t {
  kPageUrlGiven = 0,
  kNoHostPage = 1,
  kPageUrlFailed = 2,
};

// "", "always", "never", "sameDomain" for modes 0-3; "" otherwise.
const char* scriptAccessModeText(int32_t mode);
// The mode a configuration word names (case as written); unset for
// anything else.
int32_t scriptAccessModeFromText(const char* text);

// Whether `url` (already resolved) begins, after leading white space and
// ignoring case, with a prefix navigation allows for the sandbox kind
// (user-initiated requests have a list of their own).
bool navigationPrefixAllows(const char* url, int32_t sandboxKind, bool userInitiated);

}  // namespace tq
