/*
 * Answers access, naming and storage questions for one sandbox kind through a shared policy
 * object. A caller picks the object with sandboxPolicyFor and then passes in the other party's
 * kind, or the domain's, since the policies hold no data. Where a policy has no name or folder to
 * give, the base class answers with empty text.
 */
#include "netbase/security/sandbox_policy.h"

#include <strings.h>

#include <cstring>

#include "netbase/security/sandbox.h"

namespace tq {

namespace {

GlintString emptyText() {
  GlintString s;
  s.assign("", 0);
  return s;
}

// Joins the two ids with a dot: "app" and "pub" give "app.pub", and without a publisher the result
// is just "app".
void appendAppId(GlintString& s, const ApplicationIdentity& app) {
  s.append(app.applicationId);
  if (app.publisherId && *app.publisherId) {
    s.appendChar('.');
    s.append(app.publisherId);
  }
}

// Serves three local kinds with one object, so it cannot know which of them it stands for; where
// that matters, the kind is an argument.
class LocalPolicy final : public SandboxPolicy {
 public:
  int loadUrlVerdict() const override { return 0; }
  int networkCheckVerdict() const override { return 0; }
  int contentPlacementError(int32_t timelineKind, int32_t contentKind) const override {
    // Only the pairing of file access with network access is refused, in either direction.
    // Together the two could read local files and send them out. localTrusted mixes with both.
    bool mixed = (timelineKind == kSandboxLocalWithFile && contentKind == kSandboxLocalWithNetwork) ||
                 (timelineKind == kSandboxLocalWithNetwork && contentKind == kSandboxLocalWithFile);
    return mixed ? 2140 : 0;
  }
  int mayForwardReferer() const override { return 0; }
  int accessorVerdict(int32_t) const override { return 0; }
  int targetVerdict(int32_t) const override { return 0; }
  int extraVerdict() const override { return 5; }
  int drawVerdict() const override { return 0; }
  int urlMatch(int32_t, const char*) const override { return 2; }
};

class RuntimePolicy final : public SandboxPolicy {
 public:
  int loadUrlVerdict() const override { return 1; }
  int networkCheckVerdict() const override { return 1; }
  int contentPlacementError(int32_t, int32_t) const override { return 0; }
  int mayForwardReferer() const override { return 1; }
  int accessorVerdict(int32_t) const override { return 1; }
  int targetVerdict(int32_t) const override { return 5; }
  int extraVerdict() const override { return 1; }
  int drawVerdict() const override { return 1; }
  int urlMatch(int32_t, const char*) const override { return 2; }
  // With neither id the name is "runtime##runtime", which differs from what an application id
  // would normally give. With id "app" it is "runtime#app"; with only publisher "pub" it is
  // "runtime#.pub".
  GlintString localConnectionName(int32_t, const ApplicationIdentity& app) const override {
    GlintString s("runtime#");
    bool hasApp = app.applicationId && *app.applicationId;
    bool hasPublisher = app.publisherId && *app.publisherId;
    if (!hasApp && !hasPublisher) {
      s.append("#runtime");
      return s;
    }
    appendAppId(s, app);
    return s;
  }
};

class ApplicationPolicy final : public SandboxPolicy {
 public:
  int loadUrlVerdict() const override { return 1; }
  int networkCheckVerdict() const override { return 1; }
  int contentPlacementError(int32_t timelineKind, int32_t) const override {
    // Application content may be placed only on a timeline of the runtime or of another
    // application context; other timelines get the error code.
    return timelineKind == kSandboxRuntime || timelineKind == kSandboxApplication ? 0 : 2140;
  }
  int mayForwardReferer() const override { return 1; }
  // Not the mirror image of targetVerdict: application content gets 1 only towards its own kind,
  // whereas the runtime gets 1 when it reaches into application content.
  int accessorVerdict(int32_t targetKind) const override { return targetKind == kSandboxApplication ? 1 : 0; }
  int targetVerdict(int32_t accessorKind) const override {
    return accessorKind == kSandboxRuntime || accessorKind == kSandboxApplication ? 1 : 5;
  }
  int extraVerdict() const override { return 1; }
  int drawVerdict() const override { return 1; }
  int urlMatch(int32_t domainKind, const char* url) const override {
    // 2 is given when the domain is of another kind, so callers must not read the result as a
    // plain yes or no.
    if (domainKind != kSandboxApplication) return 2;
    // The colon is part of the comparison, so "APP:/x" matches but "app-storage:/x" does not. A
    // null URL counts as no match.
    return url && strncasecmp(url, "app:", 4) == 0 ? 1 : 0;
  }
  GlintString localConnectionName(int32_t domainKind, const ApplicationIdentity& app) const override {
    GlintString s = emptyText();
    if (domainKind == kSandboxApplication) appendAppId(s, app);
    return s;
  }
  // For directory "/d", id "app" and publisher "pub" this gives "/d/app.pub/Local Store". The ids
  // are part of the path, so a change in either moves the application to another folder.
  GlintString storageFolder(int32_t domainKind, const ApplicationIdentity& app) const override {
    GlintString s = emptyText();
    if (domainKind != kSandboxApplication) return s;
    s.append(app.storageDirectory);
    s.appendChar('/');
    appendAppId(s, app);
    s.append("/Local Store");
    return s;
  }
  GlintString sharedObjectFolder(int32_t domainKind) const override {
    GlintString s = emptyText();
    if (domainKind == kSandboxApplication) s.append("#SharedObjects");
    return s;
  }
  // Gives "#appid/app.pub" for id "app" and publisher "pub", which keeps the shared objects of
  // different applications apart.
  GlintString sharedObjectPrefix(int32_t domainKind, const ApplicationIdentity& app) const override {
    GlintString s = emptyText();
    if (domainKind != kSandboxApplication) return s;
    s.append("#appid/");
    appendAppId(s, app);
    return s;
  }
  PrivacyAnswer privacyQuery(int32_t contextKind, bool privacyPending, const char* name) const override {
    // Comes first, so that a foreign context, a pending privacy state or a null name goes back to
    // the caller before the name is compared.
    if (contextKind != kSandboxApplication || privacyPending || !name) return PrivacyAnswer::kLeaveToCaller;
    // Names are compared with case, so "Allow" is not in the list and ends as kUndefined.
    static const char* const kTrue[] = {"allow", "always", "defaultalways", "p2pallow", "p2palways"};
    for (const char* t : kTrue)
      if (std::strcmp(name, t) == 0) return PrivacyAnswer::kTrue;
    if (std::strcmp(name, "klimit") == 0 || std::strcmp(name, "defaultklimit") == 0) return PrivacyAnswer::kMinusTwo;
    if (std::strcmp(name, "windowlessDisable") == 0) return PrivacyAnswer::kFalse;
    // An unknown name is still answered here and not left to the caller, so a new privacy name
    // must be added above to get a value.
    return PrivacyAnswer::kUndefined;
  }
  int privacyChange() const override { return 1; }
};

}  // namespace

// These defaults serve LocalPolicy for all four texts and RuntimePolicy for all but the connection
// name.
GlintString SandboxPolicy::localConnectionName(int32_t, const ApplicationIdentity&) const { return emptyText(); }
GlintString SandboxPolicy::storageFolder(int32_t, const ApplicationIdentity&) const { return emptyText(); }
GlintString SandboxPolicy::sharedObjectFolder(int32_t) const { return emptyText(); }
GlintString SandboxPolicy::sharedObjectPrefix(int32_t, const ApplicationIdentity&) const { return emptyText(); }

// The result is null for kSandboxRemote and for values outside the enum, so callers must test it
// before use. The objects are static: a pointer stays valid for later calls and must not be
// deleted.
const SandboxPolicy* sandboxPolicyFor(int32_t kind) {
  // Stateless and immutable: one object per kind serves every player.
  static const LocalPolicy local;
  static const RuntimePolicy runtime;
  static const ApplicationPolicy application;
  switch (kind) {
    case kSandboxLocalWithFile:
    case kSandboxLocalWithNetwork:
    case kSandboxLocalTrusted:
      return &local;
    case kSandboxRuntime:
      return &runtime;
    case kSandboxApplication:
      return &application;
    default:
      return nullptr;
  }
}

}  // namespace tq
