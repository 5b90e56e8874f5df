// Access decisions between security contexts: whether content under one
// context (the accessor) may reach content under another (the target),
// the domain comparison with the allow lists content builds with
// `allowDomain`, the verdict for data-only content, the security reports
// sent to the debugger and the one-time local security dialog.
//
// Refusals are answers, not errors; reports (only while reporting is on and
// the debugger is connected) and the dialog are the only side effects. The
// player answers `SecurityAccessHost`; its defaults report nothing, show no
// dialog and leave data access to policy files that are never loaded (3).
#pragma once

#include <cstdint>

#include "netbase/security/context_table.h"

namespace tq {

// Verdicts of contentAccessVerdict.
enum ContentVerdict : uint32_t {
  kContentAllowed = 1,
  kContentRefusedBySandbox = 2,
  kContentNeedsPolicyFile = 3,
  kContentRefusedByPolicyFile = 4,
  kContentRefusedLocalWithNetwork = 5,
};

// Console message numbers of the security reports.
enum SecurityReport : int32_t {
  kReportSandbox = 2,
  kReportNotPermitted = 3,
  kReportSecurityContext = 7,
  kReportSecurityNull = 8,
  kReportSecurityPlayer = 9,
};

class SecurityAccessHost {
 public:
  virtual ~SecurityAccessHost() = default;
  virtual bool debuggerConnected() const { return false; }
  // The player's networking mode (0 all, 1 internal, 2 none).
  virtual int32_t networkingMode() const { return 0; }
  // A console message by number with its arguments (either may be null).
  virtual void trace(int32_t number, const char* first, const char* second) {}
  // The application URL prefix of the player reached through the domain's
  // application object; null when none.
  virtual const char* applicationPrefixFor(const SandboxDomain* domain) { return nullptr; }
  // A network access check for data in synchronous mode, evaluated at once:
  // 1 allowed, 4 refused, 3 a policy file would have to be loaded first.
  virtual uint32_t dataAccessVerdict(SecurityContext* accessor, const char* url) { return kContentNeedsPolicyFile; }
  // The local security dialog and what it needs of the player.
  virtual bool authorMode() { return false; }
  virtual bool scriptCoreRunning() { return true; }
  virtual bool isMainPlayer() { return true; }
  // Shows the dialog; 2 asks for the settings page.
  virtual int32_t showLocalSecurityDialog(const char* path, const char* other, bool otherIsPath) { return 0; }
  // "localSecPath" and "localSecPathTime" in the player settings store.
  virtual void storeLocalSecurityPath(const char* path) {}
  virtual void openInNewWindow(const char* url) {}
  virtual const char* settingsPageBase() { return ""; }
  virtual const char* languageCode() { return "en"; }
  // The policy file manager (loadPolicyFile).
  virtual void loadPolicyFile(SecurityContext* context, const ParsedUrl& url) {}
  // A fresh script-2 execution frame for the runtime's own work, and its end.
  virtual void pushScriptFrame() {}
  virtual void popScriptFrame() {}
};

bool sandboxAccessCheck(SecurityContext* accessor, SecurityContext* target, bool report);
// Whether the table's current context may reach content of `target`: the
// same context or effective domain at once, else the sandbox check. Content
// without a recorded context (the player's own) and player-initiated work
// (no current context) are not checked.
bool mayAccessContext(SecurityContextTable* table, SecurityContext* target, bool report);
uint32_t contentAccessVerdict(SecurityContext* accessor, SecurityContext* target);
// Checked (with reports) when either context has the code flag or a
// version above 8; allowed otherwise.
bool accessCheckForCode(SecurityContext* accessor, SecurityContext* target);
// Against the player's root context.
bool mayAccessRoot(SecurityContext* context, SecurityContext* root);
bool rootAccess(SecurityContext* context, SecurityContext* root);
// `first` and `second` are the target's allow lists (either may be null).
bool domainAccess(SecurityContextTable* table, SandboxDomain* accessor, SandboxDomain* target, const AllowList* first,
                  const AllowList* second, bool report);

void reportViolation(SecurityContextTable* table, int32_t reason, const char* accessorUrl, const char* targetUrl);
// The console message key of a security report number ("IDS_CONSOLE_SANDBOX"
// for 2, ...); on this platform a message's text is its key. "IDS_<?>" for
// numbers that are no report.
const char* securityReportKey(int32_t number);
void requestLocalSecurityDialog(SecurityContextTable* table, SecurityContext* accessor, SecurityContext* target);
void showLocalSecurityDialog(SecurityContextTable* table, const char* accessorUrl, const char* other, bool otherIsPath,
                             int32_t accessorVersion, int32_t targetVersion);
void openLocalSecuritySettings(SecurityContextTable* table, const char* path);

// The shared routine of `allowDomain` (0), `allowInsecureDomain` (1) and
// `loadPolicyFile` (2) on the texts of the arguments (null: an argument
// without text), for the player's current script context.
bool securityCall(SecurityContextTable* table, int32_t kind, const char* const* arguments, int32_t count);

// Restore the previous flag on every exit, unwinding included.
class SecurityReportingScope {
 public:
  SecurityReportingScope(SecurityContextTable* table, bool on);
  ~SecurityReportingScope();
  SecurityReportingScope(const SecurityReportingScope&) = delete;
  SecurityReportingScope& operator=(const SecurityReportingScope&) = delete;

 private:
  SecurityContextTable* table_;
  bool previous_;
};

// The runtime's own context made current, with a fresh script-2 execution
// frame pushed for the scope (through the host) and popped on every exit.
class RuntimeContextScope {
 public:
  explicit RuntimeContextScope(SecurityContextTable* table);
  ~RuntimeContextScope();
  RuntimeContextScope(const RuntimeContextScope&) = delete;
  RuntimeContextScope& operator=(const RuntimeContextScope&) = delete;

 private:
  SecurityContextTable* table_;
  SecurityContextScope scope_;
};

class SecurityDialogScope {
 public:
  SecurityDialogScope(SecurityContextTable* table, bool on);
  ~SecurityDialogScope();
  SecurityDialogScope(const SecurityDialogScope&) = delete;
  SecurityDialogScope& operator=(const SecurityDialogScope&) = delete;

 private:
  SecurityContextTable* table_;
  bool previous_;
};

}  // namespace tq
