/*
 * Decides whether one security context may reach another, and reports or offers a dialog when it
 * may not. A check first settles forced verdicts, identical contexts and sandbox kinds, and only
 * then compares domains, policy votes and allow lists. Script calls fill those same allow lists,
 * and the context's version number selects which list is written and which is read. Reporting and
 * the dialog depend on switches in the shared table, which the scope classes at the end set and
 * restore.
 */
#include "netbase/security/access.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "netbase/url/ip_address.h"

namespace tq {

namespace {

// A null text becomes "", so the comparisons and reports that use the result do not have to test
// for null.
const char* textOf(const GlintString& s) { return s.text() ? s.text() : ""; }
const char* urlOf(const SecurityContext* c) { return c ? textOf(c->loadedUrl.url) : ""; }
bool startsWithNoCase(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}
bool isHttps(const SandboxDomain* d) { return startsWithNoCase(d->url.url.text(), "https:"); }

void refusal(SecurityContextTable* table, bool report, int32_t reason, const char* a, const char* b) {
  if (report) reportViolation(table, reason, a, b);
}

// Percent-encodes every byte of a host text but letters, digits, '-', '.'
// and the bytes of multi-byte UTF-8 sequences.
std::string dialogHostText(const char* host) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(host); *p; ++p) {
    unsigned char c = *p;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c >= 0x80;
    if (keep) {
      out += char(c);
    } else {
      // Two hex digits follow the percent sign, high half first: ':' is 0x3A and becomes "%3A".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 5 + 10 = 15.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// A path with its escapes decoded; an escaped NUL ends nothing, it makes
// the text empty (the dialog never names another file than the one meant).
std::string decodedPath(const char* path) {
  std::string out;
  for (const char* p = path; *p; ++p) {
    // The tests run left to right, so a '%' at the end of the text stops at the NUL in p[1] and
    // p[2] is not read. An incomplete escape is copied as it stands.
    if (*p == '%' && hexValue(p[1]) >= 0 && hexValue(p[2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter 'A'. The two digits are skipped here and the loop
      // steps over the '%'.
      char c = char(hexValue(p[1]) * 16 + hexValue(p[2]));
      if (c == 0) return std::string();
      out += c;
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

const char* securityReportKey(int32_t number) {
  switch (number) {
    case kReportSandbox:
      return "IDS_CONSOLE_SANDBOX";
    case kReportNotPermitted:
      return "IDS_CONSOLE_NOT_PERMITTED";
    case kReportSecurityContext:
      return "IDS_CONSOLE_SECURITY_CONTEXT";
    case kReportSecurityNull:
      return "IDS_CONSOLE_SECURITY_NULL";
    case kReportSecurityPlayer:
      return "IDS_CONSOLE_SECURITY_PLAYER";
    case 50:
      return "IDS_CONSOLE_LOCAL_OUTBOUND";
    case 51:
      return "IDS_CONSOLE_LOCAL_INBOUND";
    case 95:
      return "IDS_CONSOLE_QUESTIONABLE_SCRIPTING";
    default:
      return "IDS_<?>";
  }
}

// Writes two traces, the general sandbox line and then the specific reason. Nothing is written
// unless reporting is on and a debugger is connected.
void reportViolation(SecurityContextTable* table, int32_t reason, const char* accessorUrl, const char* targetUrl) {
  SecurityAccessHost* host = table ? table->access.host : nullptr;
  if (!host || !table->access.reporting || !host->debuggerConnected()) return;
  host->trace(kReportSandbox, nullptr, nullptr);
  host->trace(reason, accessorUrl, targetUrl);
}

// Decides whether d may reach e. The order matters: a privileged d passes before any policy is
// asked, refusing votes come before URL matching, and the allow lists are the last chance. Two
// nulls are refused, since the identity test requires d to be set.
bool domainAccess(SecurityContextTable* table, SandboxDomain* d, SandboxDomain* e, const AllowList* first,
                  const AllowList* second, bool report) {
  if (d && d == e) return true;
  if (!e || !d) {
    refusal(table, report, kReportSecurityNull, d ? textOf(d->url.url) : "", nullptr);
    return false;
  }
  const char* dUrl = textOf(d->url.url);
  const char* eUrl = textOf(e->url.url);
  if (d->privileged) return true;
  if (e->privileged) {
    refusal(table, report, kReportSecurityPlayer, dUrl, eUrl);
    return false;
  }
  // A vote of 0 is no opinion and 1 allows. The target's refusal is tested first, so target 2 with
  // accessor 1 is refused; target 1 with accessor 2 is refused as well, because the target's
  // approval is read only after the accessor has abstained.
  int targetVote = e->policy ? e->policy->targetVerdict(d->kind) : 0;
  int accessorVote = d->policy ? d->policy->accessorVerdict(e->kind) : 0;
  if (targetVote >= 2) {
    refusal(table, report, kReportSecurityContext, dUrl, eUrl);
    return false;
  }
  if (accessorVote == 1) return true;
  if (accessorVote != 0) {
    refusal(table, report, kReportSecurityContext, dUrl, eUrl);
    return false;
  }
  if (targetVote == 1) return true;
  const bool dHttps = isHttps(d);
  const bool eHttps = isHttps(e);
  // An exact https domain may reach a matching URL of either scheme. In the other cases the next
  // line also needs both sides to be https or both not.
  if (d->exact && dHttps && table->urlMatches(d, eUrl, true)) return true;
  if (table->urlMatches(d, eUrl, true) && dHttps == eHttps) return true;
  // When an exact domain without https reaches for an https target, only entries added with
  // allowInsecure count, and this applies to the "any" entry too.
  const bool insecureOnly = d->exact && eHttps && !dHttps;
  for (const AllowList* list : {first, second}) {
    if (!list) continue;
    for (const AllowList::Entry* entry = list->first(); entry; entry = entry->next) {
      if (insecureOnly && !entry->allowInsecure) continue;
      if (entry->any) return true;
      // URL entries can match only a remote d; other kinds need an entry that allows any domain.
      if (d->kind == kSandboxRemote && table->urlMatches(d, textOf(entry->url.url), d->exact)) return true;
    }
  }
  refusal(table, report, kReportSecurityContext, dUrl, eUrl);
  return false;
}

// Checks whether a may reach t; the cases run from most to least decisive, so moving one changes
// results. Identical pointers pass, even two nulls. Missing domains are refused without a report.
bool sandboxAccessCheck(SecurityContext* a, SecurityContext* t, bool report) {
  if (a == t) return true;
  if (!t) return false;
  // A non-zero forced verdict settles the matter before a is looked at, so even a null accessor
  // passes when it is 1.
  if (t->forcedVerdict) return t->forcedVerdict == 1;
  if (!a) return false;
  SecurityContextTable* table = t->table() ? t->table() : a->table();
  SandboxDomain* aExact = a->exactDomain.get();
  SandboxDomain* tExact = t->exactDomain.get();
  // The legacy domains are used only when both versions are 6 or lower and neither exact domain is
  // privileged. Versions 6 and 7 together use the exact domains.
  bool legacy = !(aExact && aExact->privileged) && !(tExact && tExact->privileged) && a->version <= 6 && t->version < 7;
  SandboxDomain* ad = legacy ? a->legacyDomain.get() : aExact;
  SandboxDomain* td = legacy ? t->legacyDomain.get() : tExact;
  if (!ad || !td) return false;
  const char* aUrl = urlOf(a);
  const char* tUrl = urlOf(t);
  if (td->kind == kSandboxApplication && table && table->access.host) {
    const char* prefix = table->access.host->applicationPrefixFor(ad);
    // The test for an empty prefix is needed because strncmp over zero characters reports equality
    // and would let every accessor in.
    if (prefix && *prefix && std::strncmp(aUrl, prefix, std::strlen(prefix)) == 0) return true;
  }
  if (ad == td) {
    // Sharing a domain is not enough for a local-with-file context that is still pending and has
    // no scope grant; it is refused and the dialog requested.
    if (ad->kind == kSandboxLocalWithFile && a->pending && !a->scopeGrant) {
      refusal(table, report, kReportSecurityContext, aUrl, tUrl);
      requestLocalSecurityDialog(table, a, t);
      return false;
    }
    return true;
  }
  if (ad->privileged) return true;
  if (td->privileged) {
    refusal(table, report, kReportSecurityPlayer, aUrl, tUrl);
    return false;
  }
  if (t->dataOnly) return true;
  if (ad->kind == kSandboxLocalTrusted) {
    if (td->kind != kSandboxApplication || a->trustedDataAccess) return true;
    refusal(table, report, kReportSecurityContext, aUrl, tUrl);
    return false;
  }
  // This refusal comes before domainAccess, so an allow list on the remote side cannot open it to
  // a local-with-file accessor.
  if (ad->kind == kSandboxLocalWithFile && td->kind == kSandboxRemote) {
    refusal(table, report, kReportSecurityContext, aUrl, tUrl);
    requestLocalSecurityDialog(table, a, t);
    return false;
  }
  if ((ad->kind == kSandboxLocalWithNetwork && td->kind == kSandboxLocalWithFile) ||
      (ad->kind == kSandboxLocalWithFile && td->kind == kSandboxLocalWithNetwork)) {
    refusal(table, report, kReportSecurityContext, aUrl, tUrl);
    return false;
  }
  // Targets up to version 7 also consult the list of their domain, because securityCall stores
  // their URL entries there; from version 8 on only the context's own list counts.
  const AllowList* second = t->version <= 7 ? &td->allowList : nullptr;
  if (!domainAccess(table, ad, td, &t->allowList, second, report)) return false;
  // Even after domainAccess agrees, a remote accessor may not reach a local-with-file target. The
  // two are swapped for the report and the dialog, so the local file is the one shown by its path.
  if (ad->kind == kSandboxRemote && td->kind == kSandboxLocalWithFile) {
    refusal(table, report, kReportSecurityContext, tUrl, aUrl);
    requestLocalSecurityDialog(table, t, a);
    return false;
  }
  return true;
}

bool mayAccessContext(SecurityContextTable* table, SecurityContext* target, bool report) {
  SecurityContext* current = table ? table->currentContext() : nullptr;
  if (!current || !target || current == target) return true;
  if (current->effectiveDomain() && current->effectiveDomain() == target->effectiveDomain()) return true;
  return sandboxAccessCheck(current, target, report);
}

// Refines the yes or no of the sandbox check for data-only targets, where a policy file may still
// grant access. A forced verdict is returned unchanged.
uint32_t contentAccessVerdict(SecurityContext* a, SecurityContext* t) {
  if (!t) return kContentRefusedBySandbox;
  if (t->forcedVerdict) return t->forcedVerdict;
  if (!t->dataOnly) return sandboxAccessCheck(a, t, true) ? kContentAllowed : kContentRefusedBySandbox;
  // Data: no accessor has nothing to ask a policy file for.
  if (!a) return kContentRefusedBySandbox;
  if (a->sandboxType() == kSandboxLocalWithNetwork && t->sandboxType() != kSandboxRemote)
    return kContentRefusedLocalWithNetwork;
  SecurityContextTable* table = t->table() ? t->table() : a->table();
  SecurityAccessHost* host = table ? table->access.host : nullptr;
  uint32_t v = host ? host->dataAccessVerdict(a, urlOf(t)) : kContentNeedsPolicyFile;
  // Any host answer other than allowed or refused by a policy file is turned into "needs a policy
  // file", which is also the result without a host.
  return v == kContentAllowed || v == kContentRefusedByPolicyFile ? v : kContentNeedsPolicyFile;
}

bool accessCheckForCode(SecurityContext* a, SecurityContext* t) {
  // The sandbox check runs only if at least one side has codeFlag set or a version above 8; two
  // older contexts pass unchecked.
  auto checked = [](const SecurityContext* c) { return c && (c->codeFlag || c->version > 8); };
  if (checked(a) || checked(t)) return sandboxAccessCheck(a, t, true);
  return true;
}

bool mayAccessRoot(SecurityContext* context, SecurityContext* root) { return accessCheckForCode(context, root); }

bool rootAccess(SecurityContext* context, SecurityContext* root) {
  // A root with codeFlag is closed to a context without it, whatever their domains, and this
  // refusal is not reported.
  if (root && root->codeFlag && !(context && context->codeFlag)) return false;
  return accessCheckForCode(context, root);
}

void requestLocalSecurityDialog(SecurityContextTable* table, SecurityContext* a, SecurityContext* t) {
  if (!table || !a || !t) return;
  const ParsedUrl& targetRoot = t->rootUrl();
  bool remote = t->sandboxType() == kSandboxRemote;
  const char* other = remote ? textOf(targetRoot.hostName()) : textOf(targetRoot.path);
  showLocalSecurityDialog(table, textOf(a->rootUrl().url), other, !remote, a->version, t->version);
}

void showLocalSecurityDialog(SecurityContextTable* table, const char* accessorUrl, const char* other, bool otherIsPath,
                             int32_t accessorVersion, int32_t targetVersion) {
  SecurityAccessHost* host = table->access.host;
  // dialogState goes from 0 to 1 while the dialog is open and to 2 afterwards, and only 0 gets
  // past this line, so a finished dialog is not offered again.
  if (!host || table->access.dialogState != 0 || !table->access.dialogAllowed) return;
  // Two contexts up to version 7 follow the configured level, where 2 suppresses the dialog and
  // marks it done. With a newer one involved, the dialog needs author mode, and leaving early
  // keeps the state at 0 for a later request.
  if (accessorVersion <= 7 && targetVersion < 8) {
    if (table->configuration() && table->configuration()->localSecurityLevel() == 2) {
      table->access.dialogState = 2;
      return;
    }
  } else if (!host->authorMode()) {
    return;
  }
  if (!host->scriptCoreRunning()) return;
  if (!host->isMainPlayer()) {
    table->access.dialogState = 2;
    return;
  }
  GlintString path;
  fileUrlToPath(nullptr, accessorUrl, path, false, true);
  std::string otherText;
  // The placeholder is kept as it is; host encoding would turn its '<' into "%3C".
  if (strcasecmp(other ? other : "", "<unknown>") == 0)
    otherText = other;
  else if (otherIsPath)
    otherText = decodedPath(other ? other : "");
  else
    otherText = dialogHostText(other ? other : "");
  // The state is set before the host is called, so a request that arrives while the dialog is open
  // is turned away.
  table->access.dialogState = 1;
  int32_t answer = host->showLocalSecurityDialog(textOf(path), otherText.c_str(), otherIsPath);
  if (answer == 2) openLocalSecuritySettings(table, textOf(path));
  table->access.dialogState = 2;
}

void openLocalSecuritySettings(SecurityContextTable* table, const char* path) {
  SecurityAccessHost* host = table->access.host;
  if (!host) return;
  host->storeLocalSecurityPath(path ? path : "");
  // With language code "en" and no author mode, the address ends in "/go/settmgr_locsecy_en_user".
  std::string url = std::string(host->settingsPageBase()) + "/go/settmgr_locsecy_" + host->languageCode() +
                    (host->authorMode() ? "_author" : "_user");
  host->openInNewWindow(url.c_str());
}

// Kind 2 asks the host to load a policy file and needs one non-empty URL. Other kinds add each
// non-null argument to an allow list and return whether anything was added.
bool securityCall(SecurityContextTable* table, int32_t kind, const char* const* arguments, int32_t count) {
  SecurityContext* c = table->scriptContext();
  if (kind == 2) {
    if (count < 1 || !arguments[0] || !*arguments[0]) return false;
    GlintString text(arguments[0]);
    hostTextToUrl(text);
    ParsedUrl url(text.text(), nullptr, false);
    if (c && table->access.host) table->access.host->loadPolicyFile(c, url);
    return true;
  }
  if (!c) return false;
  SandboxDomain* exact = c->exactDomain.get();
  // Kind 1 always permits insecure accessors. Otherwise only contexts below version 7 without a
  // privileged exact domain do: version 6 gives true, version 7 false.
  const bool insecure = kind == 1 || (!(exact && exact->privileged) && c->version < 7);
  bool added = false;
  for (int32_t i = 0; i < count; ++i) {
    const char* arg = arguments[i];
    if (!arg) continue;
    if (std::strcmp(arg, "*") == 0) {
      // The wildcard goes on the context's own list at every version, so it does not open other
      // contexts of the same domain.
      c->allowList.add(nullptr, true, insecure);
      added = true;
      continue;
    }
    GlintString text(arg);
    hostTextToUrl(text);
    ParsedUrl url(text.text(), nullptr, false);
    if (c->version >= 8) {
      c->allowList.add(&url, false, insecure);
    } else {
      // Below version 8 a URL entry goes on both domain lists, because a later check may pick
      // either the exact or the legacy domain. It then applies to every such context sharing the
      // domain.
      if (exact) exact->allowList.add(&url, false, insecure);
      if (SandboxDomain* legacy = c->legacyDomain.get()) legacy->allowList.add(&url, false, insecure);
    }
    added = true;
  }
  return added;
}

// Saves the old switch and restores it on destruction, so scopes nest correctly as long as they
// end in reverse order.
SecurityReportingScope::SecurityReportingScope(SecurityContextTable* table, bool on)
    : table_(table), previous_(table->access.reporting) {
  table->access.reporting = on;
}
SecurityReportingScope::~SecurityReportingScope() { table_->access.reporting = previous_; }

// The runtime context is entered by the scope_ member before the script frame is pushed. On
// destruction the frame is popped first, since members are destroyed after the destructor body.
RuntimeContextScope::RuntimeContextScope(SecurityContextTable* table)
    : table_(table), scope_(table, table->runtimeContext()) {
  if (table_->access.host) table_->access.host->pushScriptFrame();
}
RuntimeContextScope::~RuntimeContextScope() {
  if (table_->access.host) table_->access.host->popScriptFrame();
}

// While this switch is off, dialog requests return without touching dialogState, so the dialog can
// still appear once the scope has ended.
SecurityDialogScope::SecurityDialogScope(SecurityContextTable* table, bool on)
    : table_(table), previous_(table->access.dialogAllowed) {
  table->access.dialogAllowed = on;
}
SecurityDialogScope::~SecurityDialogScope() { table_->access.dialogAllowed = previous_; }

}  // namespace tq
